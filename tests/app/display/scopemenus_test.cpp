// The scope display's three context menus (display, trace, cursor) with
// every entry's command, enable and check state; the channel items and
// what choosing one does; the update hints it answers; the tooltip's texts,
// colours, widths and expiry. Over file channels of a generator system (and
// of a system without card), in a display frame.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <filesystem>

#include "app/core/commandline.h"
#include "app/display/childframe.h"
#include "app/display/leftbar.h"
#include "app/display/scopedisplay.h"
#include "app/display/statusbar.h"
#include "app/display/trace.h"
#include "app/model/appcontext.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/sendto.h"
#include "app/model/system.h"
#include "app/model/tracecolors.h"
#include "app/res/commandids.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "components/include/bufcore_core.h"
#include "components/include/bufcore_measure.h"
#include "platform/gfx/gfx.h"
#include "platform/paths/paths.h"
#include "platform/ui/popupmenu.h"
#include "platform/ui/strings.h"
#include "tests/app/display/card_display_fixture.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/model/support/system_rig.h"
#include "tests/support/gui_test.h"

namespace {

constexpr std::int32_t kAll = 2147483647;

// `records` records of 1000 samples from -250 ns to 750 ns, record r all
// `code` + r (12 bits, +-1 V).
void WriteRamp(const std::filesystem::path& path, std::int32_t code, std::int32_t records)
{
    qx::ComPtr<ITarnBuffer> b;
    ASSERT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, b.putVoid()),
              S_OK);
    b->put_Type(dtInt32);
    b->put_SampleBits(12);
    b->put_Min(-1.0);
    b->put_Max(1.0);
    b->put_Start(-250e-9);
    b->put_Finish(750e-9);
    b->put_Resolution(2048);
    b->put_Records(records);
    b->put_Size(1000);
    std::intptr_t base = 0;
    b->get_BaseData(&base);
    ASSERT_NE(base, 0);
    for (int i = 0; i < 1000 * records; ++i)
        reinterpret_cast<std::int32_t*>(base)[i] = code + i / 1000;
    ASSERT_EQ(b->SaveAs(qx::Bstr::fromUtf8(path.string()).get()), S_OK);
}

// The system's user interface as the menus reach it: channel bars, the Send
// To list, the colour dialog; that of `context` while it lives.
class MenuUi final : public IQxSystemUiSink {
public:
    explicit MenuUi(QxAppContext& context) : m_context(context), m_previous(context.SystemUi())
    {
        m_context.SetSystemUi(this);
    }
    ~MenuUi() override { m_context.SetSystemUi(m_previous); }
    MenuUi(const MenuUi&) = delete;
    MenuUi& operator=(const MenuUi&) = delete;
    class Bar final : public IQxChannelPropertyBar {
    public:
        explicit Bar(MenuUi& ui) : m_ui(ui) {}
        void Refresh() override {}
        void SetInvertCheck(bool on) override { m_ui.invertChecks.push_back(on); }
        void RefreshDisplayPage() override {}

    private:
        MenuUi& m_ui;
    };
    std::unique_ptr<IQxChannelPropertyBar> CreateChannelBar(QxChannel*) override
    {
        return std::make_unique<Bar>(*this);
    }
    void UpdateChannelList(qx::ui::View*) override { ++channelLists; }
    void ShowFreehandNotice(QxChannel* channel) override { notices.push_back(channel); }
    int channelLists = 0;
    std::vector<QxChannel*> notices;
    std::vector<bool> invertChecks;  // what the channels' input pages were told

private:
    QxAppContext& m_context;
    IQxSystemUiSink* m_previous;
};

// One menu entry as the user sees it: its text without '&', its command
// (0: a separator or a submenu), enabled, checked (-1: not checkable).
struct Entry {
    QString text;
    std::uint32_t id;
    bool enabled;
    int check;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e)
{
    return os << "{\"" << e.text.toStdString() << "\", " << e.id << ", " << e.enabled << ", " << e.check << "}";
}

std::vector<Entry> Entries(const QMenu& menu)
{
    std::vector<Entry> out;
    for (QAction* a : menu.actions()) {
        if (a->isSeparator()) {
            out.push_back({"-", 0, true, -1});
            continue;
        }
        // The command id as the GUI layer's menu items carry it.
        const std::uint32_t id = a->menu() ? 0 : a->property("qx.commandId").toUInt();
        out.push_back({qxtest::plainMenuText(a->text()), id, a->isEnabled(), a->isCheckable() ? a->isChecked() : -1});
    }
    return out;
}

const QMenu* Submenu(const QMenu& menu, const QString& text)
{
    for (QAction* a : menu.actions())
        if (a->menu() && qxtest::plainMenuText(a->text()) == text)
            return a->menu();
    return nullptr;
}

class ScopeMenusTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        dir = qx::makeTempDir("scopemenus");
        qx::ui::registerStrings(qxres::stringTable());
        QxApp().showToolTips = true;
    }
    void TearDown() override
    {
        frame.reset();
        system.reset();
        QxResetTraceColors();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        GuiTest::TearDown();
    }
    // A system (with a generator card or none) of three channels "A", "B",
    // "C" (`records` records each) and a display in its frame with A, B, C
    // shown.
    void Build(bool generator, std::int32_t records = 1)
    {
        system = std::make_unique<QxSystem>(&context);
        if (generator)
            system->AttachGenCard(&gen);
        for (const char* name : {"A", "B", "C"})
            channels.push_back(AddChannel(name, records));
        display = qxtest::OpenDisplayInFrame(*system, frame);
        for (QxChannel* c : channels)
            traces.push_back(display->AddChannelTrace(c, true));
        display->ResizeClient(600, 400);
        display->SetTimeBase(100e-9f);
        display->ApplyTimeBase(0.0, false, false);
        display->SetStartTime(-250e-9);
        qxtest::grab(display);
    }
    QxChannel* AddChannel(const std::string& name, std::int32_t records)
    {
        const auto path = dir / (name + ".sig");
        WriteRamp(path, 100 * (static_cast<std::int32_t>(channels.size()) + 1), records);
        auto c = std::make_unique<QxChannel>(system.get(), path.string(), 1, kAll, kAll, kAll);
        c->SetNumber(system->GetChannelCount() + 1);
        EXPECT_TRUE(c->GetBuffer()->RequestVersion(1)->wait(std::chrono::seconds(10)).acquired());
        EXPECT_TRUE(system->AddChannel(c.get(), QxSystem::NoDisplay(), false));
        return c.release();  // the system owns it
    }
    // The pointer moved there without a button.
    void Hover(QPoint at)
    {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), display->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(display, &move);
    }
    QString Name(int i) const
    {
        return QString::fromStdString(traces.at(static_cast<std::size_t>(i))->GetChannelName(false));
    }
    // The command chosen from the next menu runs on the display's route.
    void Choose(std::uint32_t id, QPoint at = {300, 50})
    {
        qxtest::expectPopupCommand(id);
        display->OnContextMenu(at.x(), at.y());
        EXPECT_EQ(qxtest::pendingPopups(), 0u);
    }

    std::filesystem::path dir;
    QxAppContext context;
    MenuUi ui{context};
    qxtest::FakeGenCard gen;
    std::unique_ptr<QxSystem> system;
    std::unique_ptr<QxChildFrm> frame;  // owns the display
    QxDisplay* display = nullptr;
    std::vector<QxChannel*> channels;
    std::vector<QxTrace*> traces;
};

// ---------------------------------------------------------------------------
// Display menu
// ---------------------------------------------------------------------------

TEST_F(ScopeMenusTest, DisplayMenuEntriesFollowTheDisplaysState)
{
    Build(true);
    display->HideTrace(traces[1]);
    display->SetGridOn(false);
    display->SetZeroLines(true);
    display->SetTriggerLines(false);
    frame->StatusBar()->hide();
    const std::unique_ptr<QMenu> menu = display->BuildDisplayMenu();
    const std::vector<Entry> want = {
        {"New math channel...", kCmdNewMathChannel, true, -1},
        {"Load Channel...", kCmdLoadChannel, true, -1},
        {"-", 0, true, -1},
        {"Arrange Traces", kCmdArrangeChannels, true, -1},
        {"-", 0, true, -1},
        // From position 5: the channels in system order, checked while shown.
        {Name(0), kCmdChannelItemFirst, true, 1},
        {Name(1), kCmdChannelItemFirst + 1, true, 0},
        {Name(2), kCmdChannelItemFirst + 2, true, 1},
        {"-", 0, true, -1},
        {"Grid", kCmdGrid, true, 0},
        {"Zero Line", kCmdZeroLine, true, 1},
        {"Trigger Line", kCmdTriggerLine, true, 0},
        {"-", 0, true, -1},
        {"Left Bar", kCmdLeftBar, true, 1},
        {"Status Bar", kCmdStatusBar, true, 0},
        {"-", 0, true, -1},
        {"Color", 0, true, -1},
        {"-", 0, true, -1},
        {"Full Screen", kCmdFullScreen, true, 0},
    };
    EXPECT_EQ(Entries(*menu), want);
    const QMenu* colour = Submenu(*menu, "Color");
    ASSERT_NE(colour, nullptr);
    const std::vector<Entry> colours = {{"Background...", kCmdBackgroundColor, true, -1},
                                        {"Grid...", kCmdGridColor, true, -1}};
    EXPECT_EQ(Entries(*colour), colours);
}

// The enable rules that depend on what the display holds.
TEST_F(ScopeMenusTest, DisplayMenuGreysWhatCannotRun)
{
    Build(false);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool newMath, load, arrangeTraces;
        int channelItems;
    };
    const Case cases[] = {
        {"all shown", [] {}, true, true, true, 3},
        {"none shown",
         [&] {
             for (QxTrace* t : traces)
                 display->HideTrace(t);
         },
         true, true, false, 3},
        // A channel without a trace here has no item; with none left New
        // math channel is greyed.
        {"no trace",
         [&] {
             for (QxChannel* c : channels)
                 display->RemoveTrace(c);
         },
         false, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::unique_ptr<QMenu> menu = display->BuildDisplayMenu();
        EXPECT_EQ(qx::ui::findMenuCommand(*menu, kCmdNewMathChannel)->isEnabled(), c.newMath);
        EXPECT_EQ(qx::ui::findMenuCommand(*menu, kCmdLoadChannel)->isEnabled(), c.load);
        EXPECT_EQ(qx::ui::findMenuCommand(*menu, kCmdArrangeChannels)->isEnabled(), c.arrangeTraces);
        int items = 0;
        for (std::uint32_t id = kCmdChannelItemFirst; id <= kCmdChannelItemLast; ++id)
            items += qx::ui::findMenuCommand(*menu, id) != nullptr;
        EXPECT_EQ(items, c.channelItems);
    }
}

// Choosing a channel item toggles that channel's trace, counted with the
// menu's own filter; the line switches and the bars follow their items.
TEST_F(ScopeMenusTest, DisplayMenuCommandsDoWhatTheySay)
{
    Build(false);
    display->RemoveTrace(channels[0]);  // no item: B is item 0, C item 1
    Choose(kCmdChannelItemFirst + 1);
    EXPECT_FALSE(traces[2]->IsVisible());
    EXPECT_TRUE(traces[1]->IsVisible());
    Choose(kCmdChannelItemFirst + 1);
    EXPECT_TRUE(traces[2]->IsVisible());

    const bool grid = display->IsGridOn();
    Choose(kCmdGrid);
    EXPECT_NE(display->IsGridOn(), grid);
    const bool zero = display->GetZeroLines();
    Choose(kCmdZeroLine);
    EXPECT_NE(display->GetZeroLines(), zero);
    const bool trigger = display->GetTriggerLines();
    Choose(kCmdTriggerLine);
    EXPECT_NE(display->GetTriggerLines(), trigger);
    Choose(kCmdLeftBar);
    EXPECT_TRUE(frame->LeftBar()->isHidden());
    Choose(kCmdStatusBar);
    EXPECT_TRUE(frame->StatusBar()->isHidden());
    Choose(kCmdLeftBar);
    EXPECT_FALSE(frame->LeftBar()->isHidden());

    // No menu while a mouse mode runs (a menu here would fail the test).
    display->SetMouseMode(QxDisplay::kModeZoomIn);
    display->OnContextMenu(300, 50);
    display->SetMouseMode(QxDisplay::kModeNone);
}

// ---------------------------------------------------------------------------
// Trace menu
// ---------------------------------------------------------------------------

TEST_F(ScopeMenusTest, TraceMenuEntriesFollowTheChannelAndTheSystem)
{
    Build(true);
    traces[0]->SetShowReferenceLines(false);
    const std::unique_ptr<QMenu> menu = display->BuildTraceMenu(*traces[0]);
    // No Send To targets: no submenu and no separator of its own.
    const std::vector<Entry> want = {
        {"Save Channel...", kCmdSaveChannel, true, -1},
        {"-", 0, true, -1},
        {"Hide", kCmdHideTrace, true, -1},
        {"Delete channel", kCmdDeleteChannel, true, -1},
        {"-", 0, true, -1},
        // A file channel's inversion is its data's: shown, not changed.
        {"Invert", kCmdInvert, false, 0},
        {"Reference Lines", kCmdReferenceLines, true, 0},
        {"Color...", kCmdChannelColor, true, -1},
        {"-", 0, true, -1},
        {"Edit", kCmdEdit, true, 0},
    };
    EXPECT_EQ(Entries(*menu), want);

    // Send To at position 5, one item per target from 5011, then a separator.
    // The application's list, read at this first menu that finds targets.
    QxApp().sendToList = QxSendToList([] {
        return std::optional(
            std::vector<qx::SendToTarget>{{"Viewer", "/usr/bin/true", ""}, {"R&D", "/usr/bin/true", ""}});
    });
    const std::unique_ptr<QMenu> withTargets = display->BuildTraceMenu(*traces[0]);
    ASSERT_GE(withTargets->actions().size(), 7);
    EXPECT_EQ(qxtest::plainMenuText(withTargets->actions().at(5)->text()), "Send To");
    EXPECT_TRUE(withTargets->actions().at(6)->isSeparator());
    const std::vector<Entry> targets = {{"Viewer", kCmdSendToFirst, true, -1}, {"R&D", kCmdSendToFirst + 1, true, -1}};
    EXPECT_EQ(Entries(*Submenu(*withTargets, "Send To")), targets);
}

// The states of Hide, Delete channel and Edit by system and mode.
TEST_F(ScopeMenusTest, TraceMenuStates)
{
    struct Case {
        const char* name;
        bool generator;
        bool generating;  // the channel is an output being generated
        bool editMode;
        bool hide, deletable, edit;
        int editCheck;
    };
    const Case cases[] = {
        {"generator system", true, false, false, true, true, true, 0},
        {"output being generated", true, true, false, true, false, true, 0},
        {"edit mode", true, false, true, false, false, true, 1},
        // A system without cards has no live trace, and lets its channels go.
        {"system without card", false, false, false, true, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(c.generator);
        if (c.generating) {
            gen.SetOutputChannel(0, channels[0]);
            gen.generating = true;
        }
        if (c.editMode) {
            // Above the edit time base only limited editing: accepted.
            qxtest::messages().expect(qx::IDYES, "limited Edit");
            display->SetCommandTrace(traces[0]);
            display->runCommand(kCmdEdit);
            ASSERT_TRUE(display->IsInEditMode());
        }
        const std::unique_ptr<QMenu> menu = display->BuildTraceMenu(*traces[0]);
        EXPECT_EQ(qx::ui::findMenuCommand(*menu, kCmdHideTrace)->isEnabled(), c.hide);
        EXPECT_EQ(qx::ui::findMenuCommand(*menu, kCmdDeleteChannel)->isEnabled(), c.deletable);
        QAction* edit = qx::ui::findMenuCommand(*menu, kCmdEdit);
        EXPECT_EQ(edit->isEnabled(), c.edit);
        EXPECT_EQ(edit->isChecked() ? 1 : 0, c.editCheck);
        if (c.editMode)
            display->runCommand(kCmdEdit);
        gen.SetOutputChannel(0, nullptr);
        gen.generating = false;
        frame.reset();
        channels.clear();
        traces.clear();
        system.reset();
    }
}

// The Coupling and Impedance submenus of a card channel, from the card's
// input-capability word: bits 0x0F0F are 1 megohm, 0xF0F0 50 ohm; odd bits
// (0xAAAAAAAA) AC, even bits (0x55555555) DC.
TEST(ScopeTraceMenuInputs, CouplingAndImpedanceNeedBothChoicesAtTheOtherSetting)
{
    struct Case {
        std::uint32_t word;
        std::uint16_t coupling, impedance;  // 1 DC / 2 AC; 0 1 MOhm / 16 50 Ohm
        bool couplings, impedances;
    };
    const Case cases[] = {
        {0x0000, 1, 0, false, false},  {0x0003, 1, 0, true, false},   // AC and DC at 1 MOhm only
        {0x0003, 1, 16, false, false},                                // ... but the channel is at 50 Ohm
        {0x0030, 1, 16, true, false},                                 // AC and DC at 50 Ohm
        {0x0011, 1, 0, false, true},                                  // DC at both impedances
        {0x0011, 2, 0, false, false},                                 // ... but the channel is on AC
        {0x0022, 2, 16, false, true},                                 // AC at both impedances
        {0x0033, 1, 0, true, true},                                   // everything
        {0x0033, 2, 16, true, true},   {0x0100, 1, 0, false, false},  // one choice only
        {0x8000, 2, 16, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word << std::dec << " " << c.coupling << " " << c.impedance);
        const QxDisplay::InputChoices got = QxDisplay::GetInputChoices(c.word, c.coupling, c.impedance);
        EXPECT_EQ(got.couplings, c.couplings);
        EXPECT_EQ(got.impedances, c.impedances);
    }
}

TEST_F(ScopeMenusTest, TraceMenuCommandsActOnTheHighlightedTrace)
{
    Build(false);
    display->SetHighlightedTrace(traces[1]);
    const bool lines = traces[1]->GetShowReferenceLines();
    Choose(kCmdReferenceLines);
    EXPECT_NE(traces[1]->GetShowReferenceLines(), lines);
    Choose(kCmdHideTrace);
    EXPECT_FALSE(traces[1]->IsVisible());
    EXPECT_TRUE(traces[0]->IsVisible());
    EXPECT_TRUE(traces[2]->IsVisible());
}

// A file document's channel deleted from its trace menu: the zero line
// under the pointer selects it, Delete channel is offered and removes it.
TEST_F(ScopeMenusTest, DeleteChannelRemovesTheChannelOfASystemWithoutCard)
{
    Build(false);
    display->SetZeroLines(true);
    display->runCommand(kCmdArrangeChannels);
    qxtest::grab(display);
    QxChannel* const gone = channels[2];
    const QPoint at(300, traces[2]->CodeToY(0, gone->GetSampleBits()));
    Hover(at);
    ASSERT_EQ(display->GetHighlightedTrace(), traces[2]);
    ASSERT_EQ(system->GetSelectedChannel(), gone);
    qxtest::messages().expect(qx::IDYES, "from the System");
    Choose(kCmdDeleteChannel, at);
    channels.pop_back();
    traces.pop_back();
    EXPECT_EQ(system->GetChannelCount(), 2);
    EXPECT_EQ(display->FindTrace(gone), nullptr);
    EXPECT_EQ(display->GetTraceCount(), 2u);
}

// The input submenus of a card whose inputs offer AC and DC at 1 megohm and
// DC at 50 ohm (the scripted driver's board of type 0x1006): what is chosen
// reaches the card, and the submenus follow the new setting.
class ScopeMenusCardTest : public qxtest::CardDisplayTest<MenuUi> {
protected:
    std::unique_ptr<QMenu> Menu() { return display->BuildTraceMenu(*trace); }
    void Choose(std::uint32_t id)
    {
        display->SetHighlightedTrace(trace);
        qxtest::expectPopupCommand(id);
        display->OnContextMenu(300, 50);
        EXPECT_EQ(qxtest::pendingPopups(), 0u);
    }
    // The card's configuration record as its control holds it (the driver
    // gets it with the next capture).
    tarn_driver_info_type Record() { return card->RefreshRecord(); }
};

TEST_F(ScopeMenusCardTest, CouplingAndImpedanceChosenFromTheTraceMenuReachTheCard)
{
    ASSERT_EQ(input->GetType(), kQxChannelCard);
    ASSERT_EQ(input->GetAllowedMasks() & 0xFFFFu, 0x13u);
    // Start at DC, 1 megohm: both submenus.
    if (input->GetImpedance() != 0) {
        ASSERT_TRUE(input->SetImpedance(0));
    }
    if (input->GetCoupling() != 1) {
        ASSERT_TRUE(input->SetCoupling(1));
    }
    {
        const std::unique_ptr<QMenu> menu = Menu();
        ASSERT_NE(Submenu(*menu, "Coupling"), nullptr);
        ASSERT_NE(Submenu(*menu, "Impedance"), nullptr);
        EXPECT_TRUE(qx::ui::findMenuCommand(*menu, kCmdCouplingDc)->isChecked());
        EXPECT_FALSE(qx::ui::findMenuCommand(*menu, kCmdCouplingAc)->isChecked());
        EXPECT_TRUE(qx::ui::findMenuCommand(*menu, kCmdImpedance1M)->isChecked());
        // A hardware channel stays; its input's inversion can be set.
        EXPECT_FALSE(qx::ui::findMenuCommand(*menu, kCmdDeleteChannel)->isEnabled());
        EXPECT_TRUE(qx::ui::findMenuCommand(*menu, kCmdInvert)->isEnabled());
    }

    struct Step {
        const char* name;
        std::uint32_t command;
        std::uint16_t coupling, impedance;  // the channel's and the card's after it
        bool couplings, impedances;         // the submenus offered then
    };
    const Step steps[] = {
        // AC exists at 1 megohm only: the impedance is fixed while on AC.
        {"AC", kCmdCouplingAc, 2, 0, true, false},
        {"DC", kCmdCouplingDc, 1, 0, true, true},
        // DC alone at 50 ohm: the coupling is fixed there.
        {"50 ohm", kCmdImpedance50, 1, 16, false, true},
        {"1 megohm", kCmdImpedance1M, 1, 0, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Choose(step.command);
        EXPECT_EQ(input->GetCoupling(), step.coupling);
        EXPECT_EQ(input->GetImpedance(), step.impedance);
        EXPECT_EQ(Record().chan1_coupling, step.coupling);
        EXPECT_EQ(Record().chan1_range_bit, step.impedance);
        const std::unique_ptr<QMenu> menu = Menu();
        EXPECT_EQ(Submenu(*menu, "Coupling") != nullptr, step.couplings);
        EXPECT_EQ(Submenu(*menu, "Impedance") != nullptr, step.impedances);
        if (QAction* ac = qx::ui::findMenuCommand(*menu, kCmdCouplingAc)) {
            EXPECT_EQ(ac->isChecked(), step.coupling == 2);
        }
        if (QAction* fifty = qx::ui::findMenuCommand(*menu, kCmdImpedance50)) {
            EXPECT_EQ(fifty->isChecked(), step.impedance == 16);
        }
    }

    // Invert goes to the card's input (in effect from the next capture) and
    // its page's check.
    ui.invertChecks.clear();
    const bool inverted = input->IsInverted();
    Choose(kCmdInvert);
    EXPECT_EQ(ui.invertChecks, std::vector<bool>{!inverted});
}

// A card with a time-stamp board: the card channel's trace menu ends with
// "Time stamp" after a separator, checked by the trace's switch, which the
// item toggles. Without the board the item is absent.
class ScopeMenusTimeStampTest : public ScopeMenusCardTest {
protected:
    void SetUp() override
    {
        driver.SetTimeStampUnit(1, 5);
        ScopeMenusCardTest::SetUp();
    }
};

TEST_F(ScopeMenusTimeStampTest, TimeStampItemTogglesTheTracesMarks)
{
    ASSERT_TRUE(card->GetControl()->HasTimeStampBoard());
    ASSERT_FALSE(trace->GetShowTimeStamps());
    for (const bool shown : {false, true, false}) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(trace->GetShowTimeStamps(), shown);
        const std::unique_ptr<QMenu> menu = Menu();
        const std::vector<Entry> entries = Entries(*menu);
        ASSERT_GE(entries.size(), 2u);
        const std::vector<Entry> tail(entries.end() - 2, entries.end());
        const std::vector<Entry> want = {{"-", 0, true, -1}, {"Time stamp", kCmdDisplayTimeStamp, true, shown ? 1 : 0}};
        EXPECT_EQ(tail, want);
        Choose(kCmdDisplayTimeStamp);
    }
}

TEST_F(ScopeMenusCardTest, NoTimeStampItemWithoutATimeStampBoard)
{
    ASSERT_FALSE(card->GetControl()->HasTimeStampBoard());
    const std::unique_ptr<QMenu> menu = Menu();
    EXPECT_EQ(qx::ui::findMenuCommand(*menu, kCmdDisplayTimeStamp), nullptr);
}

// ---------------------------------------------------------------------------
// Cursor menu
// ---------------------------------------------------------------------------

TEST_F(ScopeMenusTest, CursorMenuListsTheShownChannelsAndAttachesTheChosenOne)
{
    Build(false);
    display->HideTrace(traces[1]);
    display->SetCursorTime(0, 0.0);
    display->GetCursor(0).SetTrace(nullptr);
    QxTrace* const other = display->GetCursor(1).GetTrace();
    qxtest::grab(display);
    const std::unique_ptr<QMenu> menu = display->BuildCursorMenu(0);
    std::vector<Entry> want = {
        {"None", kCmdCursorNone, true, 1},
        // From position 1: the shown channels only.
        {Name(0), kCmdChannelItemFirst, true, 0},
        {Name(2), kCmdChannelItemFirst + 1, true, 0},
        {"Hide", kCmdCursorHide, true, -1},
    };
    EXPECT_EQ(Entries(*menu), want);

    // Item 1 is C (B is hidden): chosen on the cursor, it attaches C.
    const QPoint onCursor(display->GetCursor(0).GetX(), 50);
    Choose(kCmdChannelItemFirst + 1, onCursor);
    EXPECT_EQ(display->GetCursor(0).GetTrace(), traces[2]);
    EXPECT_EQ(display->GetCursorMenuIndex(), -1);
    want[0].check = 0;
    want[2].check = 1;
    EXPECT_EQ(Entries(*display->BuildCursorMenu(0)), want);
    // The other cursor is untouched by the menu of the first.
    EXPECT_EQ(display->GetCursor(1).GetTrace(), other);

    Choose(kCmdCursorNone, onCursor);
    EXPECT_EQ(display->GetCursor(0).GetTrace(), nullptr);
    EXPECT_TRUE(display->GetCursor(0).IsShown());
    Choose(kCmdCursorHide, onCursor);
    EXPECT_FALSE(display->GetCursor(0).IsShown());
    // With the cursor gone the same point opens the display menu, whose
    // item 1 toggles B (the display menu counts hidden traces too).
    Choose(kCmdChannelItemFirst + 1, onCursor);
    EXPECT_TRUE(traces[1]->IsVisible());
}

// ---------------------------------------------------------------------------
// Update hints
// ---------------------------------------------------------------------------

TEST_F(ScopeMenusTest, HintsAddRemoveAlignAndSwitchTooltips)
{
    Build(false, 10);
    // A fourth channel without a trace here.
    QxChannel* d = AddChannel("D", 1);
    ASSERT_EQ(display->FindTrace(d), nullptr);
    qxtest::FakeSystemView other;

    // Hint 3 from another view adds a hidden trace; from none, a shown one.
    display->onUpdate(&other, SystemViewHint::kChannelAdded, static_cast<QxObject*>(d));
    ASSERT_NE(display->FindTrace(d), nullptr);
    EXPECT_FALSE(display->FindTrace(d)->IsVisible());
    display->onUpdate(nullptr, SystemViewHint::kChannelRemoved, static_cast<QxObject*>(d));
    EXPECT_EQ(display->FindTrace(d), nullptr);
    display->onUpdate(nullptr, SystemViewHint::kChannelAdded, static_cast<QxObject*>(d));
    ASSERT_NE(display->FindTrace(d), nullptr);
    EXPECT_TRUE(display->FindTrace(d)->IsVisible());

    // Hint 22 takes every multi-record trace back to record 1.
    ASSERT_TRUE(display->StepAllRecords(true));
    ASSERT_TRUE(display->StepAllRecords(true));
    EXPECT_EQ(traces[0]->GetCurrentRecord(), 2);
    display->onUpdate(nullptr, SystemViewHint::kTriggerDepthPageChanged, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(traces[static_cast<std::size_t>(i)]->GetCurrentRecord(), 0);

    // Hint 25 follows the preference.
    QxApp().showToolTips = false;
    display->onUpdate(nullptr, SystemViewHint::kToolTipsChanged, nullptr);
    EXPECT_FALSE(display->Tooltip().IsEnabled());
    QxApp().showToolTips = true;
    display->onUpdate(nullptr, SystemViewHint::kToolTipsChanged, nullptr);
    EXPECT_TRUE(display->Tooltip().IsEnabled());
}

// What each hint does beside its own work: the left bar repainted (all but
// 25 and 28; 3, 4 and 22 through the change of traces or records they
// make), the General page's channel list refreshed, the freehand notice.
TEST_F(ScopeMenusTest, HintsRepaintTheLeftBarRefreshTheChannelListAndShowNotices)
{
    Build(false);
    QxChannel* d = AddChannel("D", 1);
    struct Case {
        int hint;
        bool leftBar, channelList, notice;
    };
    const Case cases[] = {
        {SystemViewHint::kSystemRestored, true, false, false},
        {SystemViewHint::kChannelAdded, true, true, false},
        {SystemViewHint::kChannelRemoved, true, true, false},
        {SystemViewHint::kCardModeChanged, true, true, false},
        {SystemViewHint::kChannelRenamed, true, true, false},
        {SystemViewHint::kChannelColorChanged, true, false, false},
        {SystemViewHint::kTriggerDepthPageChanged, true, false, false},
        {SystemViewHint::kToolTipsChanged, false, false, false},
        {SystemViewHint::kChannelDataEdited, false, false, true},
        {1, true, false, false},
        {17, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        qxtest::grab(display);  // a drawing pass clears the request
        ASSERT_FALSE(display->IsLeftBarInvalid());
        const int lists = ui.channelLists;
        ui.notices.clear();
        display->onUpdate(nullptr, c.hint, static_cast<QxObject*>(d));
        EXPECT_EQ(display->IsLeftBarInvalid(), c.leftBar);
        EXPECT_EQ(ui.channelLists > lists, c.channelList);
        EXPECT_EQ(ui.notices, c.notice ? std::vector<QxChannel*>{d} : std::vector<QxChannel*>{});
    }
}

// ---------------------------------------------------------------------------
// Tooltip
// ---------------------------------------------------------------------------

TEST_F(ScopeMenusTest, TooltipTextsColoursAndWidths)
{
    Build(false);
    const QString fallback = qx::ui::loadQString(IDS_NEW_SYSTEM_TIP);
    ASSERT_FALSE(fallback.isEmpty());

    // Nothing to tell: the tool's own text, no timer, time stamp 0.
    EXPECT_EQ(display->OnToolTipNeedText(), fallback);
    EXPECT_FALSE(display->Tooltip().IsTimerRunning());
    EXPECT_EQ(display->Tooltip().GetStamp(), 0);

    // A highlighted trace: name, description and the three lines of a
    // channel that is no zoom channel, 135 pixels, the channel's colour.
    QxChannel* b = channels[1];
    display->SetHighlightedTrace(traces[1]);
    const std::string want = traces[1]->GetChannelName(false) + ": \n" + b->GetDescription() +
                             "\nV.Scale: " + traces[1]->GetVerticalScaleText() + "\nInput Range: " + b->GetRangeText() +
                             "\nTrig at: " + b->GetAcquisitionTimeText(3);
    EXPECT_EQ(display->OnToolTipNeedText().toStdString(), want);
    EXPECT_EQ(display->Tooltip().GetWidth(), 135);
    EXPECT_EQ(display->Tooltip().GetColour(), qx::colorFromOle(b->GetColor()));
    EXPECT_TRUE(display->Tooltip().IsTimerRunning());
    display->SetHighlightedTrace(nullptr);

    // A zoom channel: its zoom texts in place of the scale, range and
    // trigger lines.
    {
        QxChannel zoom(static_cast<QxCard*>(nullptr), 0, 1);
        ASSERT_TRUE(zoom.IsZoom());
        QxTrace* z = display->AddChannelTrace(&zoom, true);
        ASSERT_NE(z, nullptr);
        display->SetHighlightedTrace(z);
        const std::string zoomWant =
            z->GetChannelName(false) + ": \n" + zoom.GetDescription() +
            "\nVirtual Trigger: " + zoom.GetZoomTriggerText() + "\nFirst sample: " + zoom.GetZoomFirstSampleText() +
            "\nLast sample: " + zoom.GetZoomLastSampleText() + "\nTotal Length:" + zoom.GetZoomLengthText();
        EXPECT_EQ(display->OnToolTipNeedText().toStdString(), zoomWant);
        EXPECT_EQ(display->Tooltip().GetWidth(), 135);
        display->SetHighlightedTrace(nullptr);
        display->RemoveTrace(&zoom);
    }

    // Hovering a reference line: the level's text, 75 pixels, the channel's
    // colour.
    display->SetZeroLines(false);
    traces[0]->SetShowReferenceLines(true);
    qxtest::grab(display);
    qx::ComPtr<IRange> range = traces[0]->GetDisplayRange();
    ASSERT_TRUE(range);
    double high = 0.0;
    ASSERT_EQ(range->get_ReferenceValue(rtHighReference, &high), S_OK);
    const QPoint onLine(300, traces[0]->ValueToY(high));
    Hover(onLine);
    ASSERT_EQ(display->HitTest(onLine.x(), onLine.y()).code, QxDisplay::kHitReference);
    ASSERT_EQ(display->GetHighlightedTrace(), nullptr);
    const std::int32_t level = display->HitTest(onLine.x(), onLine.y()).level;
    EXPECT_EQ(display->OnToolTipNeedText().toStdString(), channels[0]->GetReferenceLevelText(level, display));
    EXPECT_EQ(display->Tooltip().GetWidth(), 75);
    EXPECT_EQ(display->Tooltip().GetColour(), qx::colorFromOle(channels[0]->GetColor()));
    traces[0]->SetShowReferenceLines(false);
    display->SetZeroLines(true);

    // A cursor dragged: its time and voltage, 75 pixels, the grid colour.
    display->SetCursorTime(0, 100e-9);
    display->GetCursor(0).SetTrace(traces[0]);
    qxtest::grab(display);
    const QxGraphicCursor& cursor = display->GetCursor(0);
    Hover(QPoint(cursor.GetX(), 20));
    QTest::mousePress(display, Qt::LeftButton, {}, QPoint(cursor.GetX(), 20));
    ASSERT_EQ(display->GetMouseMode(), QxDisplay::kModeDragCursor);
    EXPECT_EQ(display->OnToolTipNeedText().toStdString(), cursor.GetTimeText() + ";\n" + cursor.GetVoltageText());
    EXPECT_EQ(display->Tooltip().GetWidth(), 75);
    EXPECT_EQ(display->Tooltip().GetColour(), qx::colorFromOle(display->GetGridColor()));
    QTest::mouseRelease(display, Qt::LeftButton, {}, QPoint(cursor.GetX(), 20));
    display->GetCursor(0).Show(false);

    // The time window dragged by its trigger mark: the middle time.
    const int triggerX = static_cast<int>(250.0 / 1000.0 * display->GetClientWidth());
    ASSERT_EQ(display->HitTest(triggerX, 20).code, QxDisplay::kHitTrigger);
    Hover(QPoint(triggerX, 20));
    QTest::mousePress(display, Qt::LeftButton, {}, QPoint(triggerX, 20));
    ASSERT_EQ(display->GetMouseMode(), QxDisplay::kModeDragWindow);
    EXPECT_EQ(display->OnToolTipNeedText().toStdString(), display->GetMiddleTimeText());
    QTest::mouseRelease(display, Qt::LeftButton, {}, QPoint(triggerX, 20));
}

// A tip lives 3000 ms after its last request; then the timer stops and the
// next request gets the tool's own text.
TEST_F(ScopeMenusTest, TooltipExpiresAfterThreeSeconds)
{
    Build(false);
    const QString fallback = qx::ui::loadQString(IDS_NEW_SYSTEM_TIP);
    display->SetHighlightedTrace(traces[0]);
    // A tip that never lived or expired answers the tool's own text once,
    // which arms it again.
    EXPECT_EQ(display->OnToolTipNeedText(), fallback);
    EXPECT_EQ(display->Tooltip().GetStamp(), 0);
    ASSERT_NE(display->OnToolTipNeedText(), fallback);
    ASSERT_TRUE(display->Tooltip().IsTimerRunning());
    qxtest::clock().advance(2500);
    EXPECT_TRUE(display->Tooltip().IsTimerRunning());
    display->OnToolTipNeedText();  // asked again: lives on from here
    qxtest::clock().advance(2500);
    EXPECT_TRUE(display->Tooltip().IsTimerRunning());
    EXPECT_GE(display->Tooltip().GetStamp(), 0);
    qxtest::clock().advance(1000);
    EXPECT_FALSE(display->Tooltip().IsTimerRunning());
    EXPECT_EQ(display->Tooltip().GetStamp(), -1);
    EXPECT_EQ(display->OnToolTipNeedText(), fallback);
    EXPECT_FALSE(display->Tooltip().IsTimerRunning());
    EXPECT_NE(display->OnToolTipNeedText(), fallback);
    // Tips switched off: the window is deactivated and the stamp expired.
    display->SetTooltipsEnabled(false);
    EXPECT_EQ(display->Tooltip().GetStamp(), -1);
}

}  // namespace
