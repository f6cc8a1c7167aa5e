// The main frame: its tool bar, SuperRes list, layout rules, shortcuts,
// command-state rules, full screen, display cycling and the closing loop.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QUrl>

#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/ui/mainframe.h"
#include "platform/shell/shell.h"
#include "platform/ui/actions.h"
#include "platform/ui/strings.h"
#include "tests/support/gui_test.h"

namespace {

using qxtest::messages;

// A system document as the frame sees it.
class FakeSystem : public qx::ui::Document, public IQxFrameSystem {
public:
    std::string name = "Demo";
    // Drives both HasMasterCard and UpdateAcquisitionCommand, so clearing it is enough to disable
    // the acquisition commands this system is asked about.
    bool card = true;
    bool generator = false;
    bool decimated = false;
    int views = 1;
    // Passes of the closing loop the refresh thread needs before it ends.
    int passesToEnd = 0;
    int quitSignals = 0;
    std::vector<std::uint32_t> ran;

    std::string GetFrameSystemName() const override { return name; }
    bool HasMasterCard() const override { return card; }
    bool IsGeneratorSystem() const override { return generator; }
    void RunAcquisitionCommand(std::uint32_t id) override { ran.push_back(id); }
    void UpdateAcquisitionCommand(qx::ui::CmdUI& ui) override { ui.enable(card); }
    bool CanOpenView() const override { return views < 16; }
    bool HasDecimatedDisplay() const override { return decimated; }
    void SignalQuit() override { ++quitSignals; }
    // Ignores the timeout and returns at once. The counter is compared before it drops: from 3 it
    // answers false at 3, 2 and 1, then true at 0, the fourth call. After that it is negative and
    // the answer stays true.
    bool WaitForRefreshThreadEnd(std::chrono::milliseconds) override { return passesToEnd-- <= 0; }
};

class FakeView : public QWidget, public IQxSystemView {
public:
    QxViewKind kind = QxViewKind::ScopeDisplay;
    bool editMode = false;
    QxViewKind GetViewKind() const override { return kind; }
    bool IsInEditMode() const override { return editMode; }
    void Repaint() override {}
    void onUpdate(qx::ui::View*, std::intptr_t, void*) override {}
};

namespace K {
constexpr QxViewKind Scope = QxViewKind::ScopeDisplay;
constexpr QxViewKind Decimated = QxViewKind::DecimatedDisplay;
constexpr QxViewKind Spectrum = QxViewKind::SpectrumView;
}  // namespace K

class MainFrameTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        qx::ui::registerStrings(qxres::stringTable());
    }

    // A frame with one document of the given kind and a view of `viewKind`.
    struct Rig {
        std::unique_ptr<QxMainFrame> frame;
        FakeSystem* system = nullptr;
        FakeView* view = nullptr;
    };
    // Goes through the document template instead of constructing the fakes directly, so the
    // frame's own code joins document, child frame and view. The frame's second constructor flag
    // stays false.
    Rig makeRig(bool demo = false, QxMainFrame::Services services = {})
    {
        Rig r;
        r.frame = std::make_unique<QxMainFrame>(demo, false, std::move(services));
        EXPECT_TRUE(r.frame->Create());
        r.frame->addDocTemplate(std::make_unique<qx::ui::DocTemplate>(
            "Quillscan\nSystem", [] { return std::make_unique<FakeSystem>(); },
            [] { return QxMainFrame::NewChildFrame(); },
            [&r](qx::ui::Document&) {
                r.view = new FakeView;
                return static_cast<QWidget*>(r.view);
            }));
        r.frame->show();
        r.system = dynamic_cast<FakeSystem*>(r.frame->docTemplates()[0]->openNewDocument(*r.frame));
        // ASSERT_ macros need a function returning void, so a failure is only recorded here and
        // the caller still gets the rig.
        EXPECT_NE(r.system, nullptr);
        QApplication::processEvents();
        return r;
    }
};

TEST_F(MainFrameTest, ToolBarOfEachMode)
{
    const auto normal = QxMainFrame::ToolBarButtons(false, false);
    const auto demo = QxMainFrame::ToolBarButtons(true, false);
    const auto advanced = QxMainFrame::ToolBarButtons(true, true);
    // The demo bar swaps one entry for two: 33140 at index 18 becomes a 0 followed by 33150, so 47
    // - 1 + 2 = 48. With both flags set the normal bar comes back. Sizes are asserted first, as
    // the fixed indexes below would run past a shorter list.
    ASSERT_EQ(normal.size(), 47u);
    ASSERT_EQ(demo.size(), 48u);
    EXPECT_EQ(advanced, normal);
    EXPECT_EQ(normal[18], 33140u);
    EXPECT_EQ(demo[18], 0u);
    EXPECT_EQ(demo[19], 33150u);
    EXPECT_EQ(std::count(demo.begin(), demo.end(), 33140u), 0);
    EXPECT_EQ(normal.back(), 32937u);

    QxMainFrame frame(true, false);
    ASSERT_TRUE(frame.Create());
    QToolBar* bar = frame.GetCustomToolBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->actions().size(), 48);
    EXPECT_EQ(frame.SuperResCombo()->property("ctrlId").toInt(), kSuperResComboId);
    EXPECT_EQ(frame.ClassName(), "QxMainFrame Quillscan Demo");
}

TEST_F(MainFrameTest, SuperResEntries)
{
    struct Case {
        int bits;
        std::int64_t depth;
        QStringList entries;
    };
    // The cases fit one rule: the n-th extra bit is offered when 32 * 2^(n-1) is below the depth.
    // Depth 64 passes 32 but not 64, giving one extra; 65 passes both, giving two; 32 and 0 give
    // none. In the last case the depth would allow more, but the list stops at 24 bits.
    const Case cases[] = {
        {8, 64, {" 8 bits", " 9 bits"}},
        {8, 65, {" 8 bits", " 9 bits", "10 bits"}},
        {8, 32, {" 8 bits"}},
        {8, 0, {" 8 bits"}},
        {12,
         std::int64_t(1) << 30,
         {"12 bits", "13 bits", "14 bits", "15 bits", "16 bits", "17 bits", "18 bits", "19 bits", "20 bits", "21 bits",
          "22 bits", "23 bits", "24 bits"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QxMainFrame::SuperResEntries(c.bits, c.depth), c.entries) << c.bits << " " << c.depth;
    QxMainFrame frame(false, false);
    ASSERT_TRUE(frame.Create());
    EXPECT_EQ(frame.GetSuperResFactor(), 1);  // no selection
    frame.SuperResCombo()->addItems(QxMainFrame::SuperResEntries(8, 1024));
    // Index n stands for n extra bits and a factor of 2^n, so entry 2, "10 bits", gives 4.
    frame.SuperResCombo()->setCurrentIndex(2);
    EXPECT_EQ(frame.GetSuperResFactor(), 4);
    // Follows the list, not the selection: depth 1024 offers 8 to 13 bits, and 2^5 = 32.
    EXPECT_EQ(frame.GetMaxSuperResFactor(), 32);
}

TEST_F(MainFrameTest, LayoutRules)
{
    EXPECT_EQ(QxMainFrame::InfoViewWidth(800), 180);
    EXPECT_EQ(QxMainFrame::InfoViewWidth(801), 240);
    // Inset at 96 dpi: 72 + 60 = 132.
    EXPECT_TRUE(QxMainFrame::CaptionLogoFits(1000, 1000 - 132 - 36, 96));
    // Beyond the inset 36 pixels must stay free. A second argument of 832 leaves 1000 - 832 = 168
    // = 132 + 36 and fits; 833 leaves 167 and does not.
    EXPECT_FALSE(QxMainFrame::CaptionLogoFits(1000, 1000 - 132 - 35, 96));
}

TEST_F(MainFrameTest, AcceleratorsArePresentAndUnambiguous)
{
    QxMainFrame frame(false, false);
    ASSERT_TRUE(frame.Create());
    // Ctrl+F4 is the frame's (33144): the program's child frames give it up.
    QStringList conflicts = frame.actions().ambiguousShortcuts(frame.menuBar());
    // removeAll returns how many entries it took out, so the known clash must be listed exactly
    // once before the rest is required to be empty.
    EXPECT_EQ(conflicts.removeAll("Ctrl+F4: command 33144 and the child windows"), 1);
    EXPECT_TRUE(conflicts.isEmpty()) << conflicts.join("; ").toStdString();
    std::unique_ptr<qx::ui::ChildFrame> child(QxMainFrame::NewChildFrame());
    for (QAction* a : child->systemMenu()->actions())
        EXPECT_FALSE(a->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_F4))) << a->text().toStdString();
    // 37 commands are listed. With one shortcut each and a second one for 32945 and 32925 the sum
    // is 37 + 2 = 39.
    int keys = 0;
    for (std::uint32_t id :
         {32944u, 32974u, 32935u, 32964u, 32966u, 32976u, 32943u, 32967u, 32922u, 32934u, 57607u, 32996u, 32927u,
          33113u, 32945u, 33147u, 32925u, 32924u, 57667u, 33143u, 57669u, 32975u, 33019u, 57651u, 57652u, 33142u,
          33145u, 33144u, 32970u, 32971u, 32992u, 32993u, 32973u, 33146u, 32926u, 33148u, 33149u})
        keys += frame.actions().action(id)->shortcuts().size();
    EXPECT_EQ(keys, 39);
    EXPECT_EQ(frame.actions().action(32945)->shortcuts().size(), 2);  // Ctrl+U and F5
    EXPECT_EQ(frame.actions().action(32925)->shortcuts().size(), 2);  // Alt+End and Alt+Home
}

TEST_F(MainFrameTest, CommandStateTable)
{
    enum class Sys { None, Card, Generator };

    // One situation set on the fakes, the command asked about and the state it should report. An
    // empty text means the text is not checked.
    struct Case {
        Sys sys;
        QxViewKind view;
        bool edit;
        std::uint32_t id;
        bool enabled;
        QString text = {};
    };
    const Case cases[] = {
        {Sys::None, K::Scope, false, 32970, true},
        {Sys::Card, K::Scope, false, 32970, true, "Math..."},
        {Sys::Generator, K::Scope, false, 32970, true, "Generator..."},
        {Sys::Card, K::Decimated, false, 32970, false, "Math..."},
        {Sys::Card, K::Scope, true, 32970, false},
        {Sys::Card, K::Scope, false, 32991, true},
        {Sys::Card, K::Decimated, false, 32991, false},
        {Sys::Generator, K::Scope, false, 32992, true},
        {Sys::Generator, K::Scope, false, 32993, false},
        {Sys::Card, K::Scope, false, 32993, true},
        {Sys::Card, K::Decimated, false, 32971, false},
        {Sys::Generator, K::Scope, false, 32972, false},
        {Sys::Generator, K::Scope, false, 33138, false},
        {Sys::Card, K::Scope, false, 33019, true},
        {Sys::Card, K::Decimated, false, 33019, false},
        {Sys::Generator, K::Scope, false, 33019, false},
        {Sys::Card, K::Scope, true, 32975, false},
        {Sys::Card, K::Scope, false, 32975, true},
        {Sys::Card, K::Decimated, false, 32937, false},
        {Sys::Card, K::Scope, false, 32937, true},
        {Sys::Card, K::Spectrum, false, 32922, false},
        {Sys::None, K::Spectrum, false, 32922, true},
        {Sys::Card, K::Scope, true, 32922, false},
        {Sys::Card, K::Scope, false, 32966, true},
        {Sys::Card, K::Scope, true, 32967, false},
        {Sys::Generator, K::Scope, false, 32968, false},
        {Sys::Card, K::Scope, false, 32968, true},
        {Sys::Generator, K::Scope, false, 33125, false},
        {Sys::Card, K::Scope, false, 33125, true},
        {Sys::Card, K::Scope, false, 33140, false},
        {Sys::Card, K::Scope, false, 32944, true},
        {Sys::Generator, K::Scope, false, 32944, false},
    };
    // One rig serves the rows that have a system. Each pass writes all four fields again, so no
    // row depends on the one before it.
    Rig r = makeRig();
    for (const Case& c : cases) {
        r.system->card = c.sys == Sys::Card;
        r.system->generator = c.sys == Sys::Generator;
        r.view->kind = c.view;
        r.view->editMode = c.edit;
        qx::ui::RecordingCmdUI ui(c.id);
        if (c.sys == Sys::None) {
            // No system: the active document is none.
            r.frame->actions().updateCommandUI();
            // The rig has a document open, so a row without a system asks a second frame that
            // never opened one. The view and edit columns play no part there: 32922 is off for a
            // spectrum view with a card but on here.
            QxMainFrame bare(false, false);
            ASSERT_TRUE(bare.Create());
            std::vector<qx::ui::CmdTarget*> route = bare.route();
            qx::ui::routeUpdate(route, ui);
        } else {
            std::vector<qx::ui::CmdTarget*> route = r.frame->route();
            qx::ui::routeUpdate(route, ui);
        }
        EXPECT_EQ(ui.enabled, c.enabled) << c.id << " sys " << int(c.sys) << " view " << int(c.view) << " edit "
                                         << c.edit;
        if (!c.text.isEmpty())
            EXPECT_EQ(ui.text, c.text) << c.id;
    }
    // Save/Load Setup are off in an emulator mode.
    Rig demo = makeRig(true);
    // The table has 32966 enabled for a card and a scope view. This rig uses the same fakes with
    // their defaults, so only the demo flag can turn it off.
    qx::ui::RecordingCmdUI ui(32966);
    std::vector<qx::ui::CmdTarget*> route = demo.frame->route();
    qx::ui::routeUpdate(route, ui);
    EXPECT_FALSE(ui.enabled);
}

TEST_F(MainFrameTest, NewDialogMasksAndAcquisitionCommands)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> opened;
    QxMainFrame::Services s;
    s.openNewDialog = [&](std::uint32_t tab, std::uint32_t kind) { opened.push_back({tab, kind}); };
    Rig r = makeRig(false, s);
    const std::pair<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> table[] = {
        {32970, {0x01, 0x001}}, {32991, {0x01, 0x051}}, {32992, {0x01, 0x010}}, {32993, {0x01, 0x040}},
        {32971, {0x08, 0x001}}, {32973, {0x10, 0x001}}, {32972, {0x02, 0x001}}, {33138, {0x40, 0x001}},
    };
    for (const auto& [id, masks] : table) {
        opened.clear();
        EXPECT_TRUE(r.frame->routeMainCommand(id));
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], masks) << id;
    }
    // The same command 32970 gives other masks for a generator system: tab 0x20 instead of 0x01
    // and kind 0x380 instead of 0x001.
    r.system->generator = true;
    r.system->card = false;
    opened.clear();
    r.frame->routeMainCommand(32970);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (std::pair<std::uint32_t, std::uint32_t>{0x20, 0x380}));
    for (std::uint32_t id : {32944u, 32945u, 32943u, 32976u, 32974u, 33112u})
        r.frame->routeMainCommand(id);
    // The full comparison also shows that none of the dialog commands above reached the system.
    // The fake's card is off by now, so delivery does not depend on the state
    // UpdateAcquisitionCommand would report.
    EXPECT_EQ(r.system->ran, (std::vector<std::uint32_t>{32944, 32945, 32943, 32976, 32974, 33112}));
}

TEST_F(MainFrameTest, FullScreenRemembersTheBars)
{
    int rows = 0;
    Rig r = makeRig();
    r.frame->SetInfoViewRowsQuery([&] { return rows; });
    // Hidden beforehand, so the test can tell restoring the earlier state from simply showing
    // every bar.
    r.frame->ChannelsBar()->hide();
    ASSERT_TRUE(r.frame->SystemsBar()->isVisible());
    // A toggle that returns the new state: true on entering, false on leaving.
    EXPECT_TRUE(r.frame->OnFullScreen());
    EXPECT_FALSE(r.frame->SystemsBar()->isVisible());
    EXPECT_FALSE(r.frame->InfoViewBar()->isVisible());  // no rows
    EXPECT_TRUE(r.frame->isMaximized());
    EXPECT_FALSE(r.frame->OnFullScreen());
    EXPECT_TRUE(r.frame->SystemsBar()->isVisible());
    EXPECT_TRUE(r.frame->DisplaysBar()->isVisible());
    EXPECT_TRUE(r.frame->InfoViewBar()->isVisible());
    EXPECT_FALSE(r.frame->ChannelsBar()->isVisible());
    EXPECT_TRUE(r.frame->isMaximized());
    rows = 3;  // an Info View with rows stays
    r.frame->OnFullScreen();
    EXPECT_TRUE(r.frame->InfoViewBar()->isVisible());
    r.frame->OnFullScreen();
}

TEST_F(MainFrameTest, ActivateSystemDisplayCyclesOnce)
{
    Rig r = makeRig();
    r.system->name = "First";
    auto* second = dynamic_cast<FakeSystem*>(r.frame->docTemplates()[0]->openNewDocument(*r.frame));
    ASSERT_NE(second, nullptr);
    second->name = "Second";
    QApplication::processEvents();
    qx::ui::ChildFrame* start = r.frame->activeFrame();
    ASSERT_NE(start, nullptr);
    // A name no system has must return false and leave the active display as it was, so the search
    // has to stop after one round.
    EXPECT_FALSE(r.frame->ActivateSystemDisplay("Nobody"));
    EXPECT_EQ(r.frame->activeFrame(), start);
    // Which display is active after opening is not assumed: the target is the system the current
    // frame does not show, so success must change the active frame.
    const std::string other = start->document() == second ? "First" : "Second";
    EXPECT_TRUE(r.frame->ActivateSystemDisplay(other));
    EXPECT_NE(r.frame->activeFrame(), start);
    EXPECT_FALSE(r.frame->ActivateSystemDisplay(""));
}

TEST_F(MainFrameTest, CloseWaitsForEveryRefreshThread)
{
    int notices = 0, saves = 0;
    QxMainFrame::Services s;
    s.showClosingDialog = [&] { ++notices; };
    s.saveLastConfiguration = [&] { ++saves; };
    Rig r = makeRig(false, s);
    auto* quick = dynamic_cast<FakeSystem*>(r.frame->docTemplates()[0]->openNewDocument(*r.frame));
    ASSERT_NE(quick, nullptr);
    r.system->passesToEnd = 3;  // a thread that needs more than one 200 ms wait
    r.frame->close();
    // close() has only begun: the first pass found a thread still running, so the frame stays up
    // and later passes come with the event loop.
    EXPECT_TRUE(r.frame->isVisible());
    QElapsedTimer t;
    t.start();
    // The 5 second limit turns a close that never finishes into a failed check instead of a hang.
    while (r.frame->isVisible() && t.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(r.frame->isVisible());
    // A passesToEnd of 3 fails three waits and passes the fourth, so there are four passes. Each
    // signals the first system again, while the notice and the save happen once.
    EXPECT_EQ(r.frame->ClosePasses(), 4);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(r.system->quitSignals, 4);
    EXPECT_EQ(quick->quitSignals, 1);  // reached only once the first had ended
}

TEST_F(MainFrameTest, HelpWithoutReaderAndPrivateMessages)
{
    Rig r = makeRig();
    // Refuses every address, as if no reader were installed. The opener is shared by the whole
    // process, so the previous one is kept and put back after the command.
    auto previous = qx::setUrlOpener([](const QUrl&) { return false; });
    messages().expect(qx::IDOK, "Cannot find a PDF reader.");
    r.frame->routeMainCommand(57667);
    qx::setUrlOpener(previous);
    int refreshes = 0;
    QObject::connect(r.frame.get(), &QxMainFrame::infoViewRefreshRequested, [&] { ++refreshes; });
    // Sent, not posted: the handler has run when the call returns, so the count can be checked
    // without pumping events.
    qx::ui::sendMessage(r.frame.get(), kMsgInfoViewRefresh);
    EXPECT_EQ(refreshes, 1);
    qx::ui::postMessage(r.frame.get(), kMsgHidePendingUpdate, 0x1234);  // no page behind it: nothing happens
    QApplication::processEvents();
}

}  // namespace
