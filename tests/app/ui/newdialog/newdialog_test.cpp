// The New dialog in the program on the card emulator: the tab and kind
// rules, the openers, the cancel chain, and the math, sub-channel and
// averaged-channel pages driven by control id.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "app/display/childframe.h"
#include "app/display/ffttrace.h"
#include "app/display/fftview.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/appcontext.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/derivedlimits.h"
#include "app/model/gencard.h"
#include "app/model/modelsinks.h"
#include "app/model/multifile.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/res/commandids.h"
#include "app/res/images.h"
#include "app/signals/seriesnames.h"
#include "app/ui/bars/channelsbar.h"
#include "app/ui/controls/combobox.h"
#include "app/ui/controls/label.h"
#include "app/ui/controls/smartedit.h"
#include "app/ui/dialogs/autosavedlg.h"
#include "app/ui/dialogs/optionsdlg.h"
#include "app/ui/dialogs/sigdialogs.h"
#include "app/ui/dialogs/waitdialog.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/newdialog/newdialog.h"
#include "app/ui/newdialog/newfftpage.h"
#include "app/ui/newdialog/newpages.h"
#include "app/ui/newdialog/newparameter.h"
#include "app/ui/newdialog/newplayback.h"
#include "app/ui/pages/fftpages.h"
#include "app/ui/pages/pagetable.h"
#include "components/include/bufcore_core.h"
#include "components/wfpfile/wfpfile.h"
#include "platform/file/atomicfile.h"
#include "platform/paths/paths.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/ids.h"
#include "tests/app/model/support/signal_file.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/test_home.h"

namespace {

using qxtest::expectModal;
namespace K = QxNewKind;

QxDialogNew& asNew(QDialog& d)
{
    auto* n = dynamic_cast<QxDialogNew*>(&d);
    EXPECT_NE(n, nullptr);
    return *n;
}

QStringList tabTexts(QxDialogNew& d)
{
    QStringList out;
    for (int i = 0; i < d.Tabs()->count(); ++i)
        out << d.Tabs()->tabText(i);
    return out;
}

QStringList kindTexts(QxDialogNewChannel* page)
{
    QStringList out;
    if (!page)
        return out;
    auto* list = qx::ui::item<QListWidget>(page, QxNewIds::kKindList);
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Selects a combo entry by its text, as the user does (CBN_SELCHANGE).
void choose(QWidget* page, int id, const QString& text)
{
    auto* c = qx::ui::item<QComboBox>(page, id);
    ASSERT_NE(c, nullptr);
    const int index = c->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    c->setCurrentIndex(index);
    emit c->activated(index);
}

void click(QWidget* page, int id)
{
    auto* b = qx::ui::item<QAbstractButton>(page, id);
    ASSERT_NE(b, nullptr);
    b->click();
}

// A spin's arrow: the notification the layer sends before it moves.
void spin(QWidget* page, int id, bool up)
{
    auto* s = qx::ui::item<qx::ui::SpinButton>(page, id);
    ASSERT_NE(s, nullptr);
    up ? s->stepUp() : s->stepDown();
}

// Types a text and leaves the edit.
void type(QWidget* page, int id, const QString& text)
{
    qx::ui::setItemText(page, id, text);
    qx::ui::notifyCommand(qx::ui::item(page, id), qx::ui::EN_KILLFOCUS);
}

QString text(QWidget* page, int id) { return qx::ui::itemText(page, id); }

// A test's channel makers in the system's context while it lives.
class MakersInContext {
public:
    MakersInContext(QxSystem& system, QxNewChannelMakers& makers) : m_context(*system.GetContext())
    {
        m_context.SetNewChannelMakers(&makers);
    }
    ~MakersInContext() { m_context.SetNewChannelMakers(nullptr); }
    MakersInContext(const MakersInContext&) = delete;
    MakersInContext& operator=(const MakersInContext&) = delete;

private:
    QxAppContext& m_context;
};

class NewDialog : public qxtest::DemoTest {
protected:
    QxMainFrame& frame() { return *demo().Frame(); }
    QxSystem& system() { return *demo().System(); }
    // Runs a command whose New dialog the handler drives.
    void run(std::uint32_t command, qxtest::ModalHandler handler)
    {
        expectModal(std::move(handler));
        ASSERT_TRUE(frame().routeMainCommand(command));
        EXPECT_EQ(qxtest::pendingModals(), 0u);
    }
    void open(std::uint32_t tabMask, std::uint32_t kindMask, qxtest::ModalHandler handler)
    {
        expectModal(std::move(handler));
        QxOpenNewDialog(tabMask, kindMask, demo().Frame());
        EXPECT_EQ(qxtest::pendingModals(), 0u);
    }
    // One Shot with the card at `records` records a capture; returns with
    // them in and the card idle.
    void captureRecords(std::int32_t records)
    {
        QxCard* card = demo().Card();
        ASSERT_TRUE(card->IsMultipleRecordAvailable());
        card->SetMultipleRecord(1);
        card->SetAcquisitionCount(records);
        ASSERT_TRUE(frame().routeMainCommand(kCmdOneShot));
        ASSERT_TRUE(qxtest::spinUntil([&] { return system().GetChannelAt(0)->GetAvailableRecordCount() == records; }));
        ASSERT_TRUE(demo().WaitIdle());
    }
};

// A generator kind page for the page table's slots.
class FakeGeneratorPage final : public IQxTablePage, public IQxNewKindPage {
public:
    explicit FakeGeneratorPage(QWidget* parent) : m_widget(new QWidget(parent)) {}
    QWidget* Widget() override { return m_widget; }
    void Refresh() override {}
    bool OnNewOK() override { return true; }

private:
    QWidget* m_widget;
};

// The program with a generator system beside the card system.
class NewDialogGeneratorSystem : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        m_demo = std::make_unique<qxtest::DemoApp>(std::vector<std::string>{"-demo", "-generator"});
        ASSERT_TRUE(m_demo->Started());
    }
    void TearDown() override
    {
        m_demo.reset();
        GuiTest::TearDown();
    }
    std::unique_ptr<qxtest::DemoApp> m_demo;
};

QxPageFactory fakeFactory()
{
    return [](QWidget* parent, const QxPageOwner&) { return std::make_unique<FakeGeneratorPage>(parent); };
}

// The user's click on a line's check box in a report list.
void userCheck(qx::ui::ListView* list, int row, bool on)
{
    list->topLevelItem(row)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    qx::ui::NotifyItem n;
    n.code = qx::ui::LVN_ITEMCHANGED;
    n.row = row;
    qx::ui::notifyHost(list, n);
}

// Selects a kind in the kind list, as OK then takes it.
void selectKind(QxDialogNewChannel* kinds, const QString& text)
{
    auto* list = qx::ui::item<QListWidget>(kinds, QxNewIds::kKindList);
    list->clearSelection();
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    found[0]->setSelected(true);
}

// While it lives, no new channel of a system of `context` gets a property
// bar: the system's AddChannel refuses every channel.
class RefusingChannelBars final : public IQxSystemUiSink {
public:
    explicit RefusingChannelBars(QxAppContext& context) : m_context(context), m_previous(context.SystemUi())
    {
        m_context.SetSystemUi(this);
    }
    ~RefusingChannelBars() override { m_context.SetSystemUi(m_previous); }
    std::unique_ptr<IQxChannelPropertyBar> CreateChannelBar(QxChannel*) override { return nullptr; }

private:
    QxAppContext& m_context;
    IQxSystemUiSink* m_previous;
};

// The Parameter tab's "One Channel" page with the tree item of `channel`
// under the first display selected.
QxDialogNewParameter1* selectParameterChannel(QDialog& d, const QString& channel)
{
    QxDialogNewParameter* parameter = asNew(d).ParameterPage();
    if (!parameter)
        return nullptr;
    auto* tree = qx::ui::item<QTreeWidget>(parameter, QxNewParamIds::kTree);
    QTreeWidgetItem* display = tree->topLevelItem(0)->child(0);
    for (int i = 0; display && i < display->childCount(); ++i)
        if (display->child(i)->text(0).startsWith(channel))
            tree->setCurrentItem(display->child(i));
    return parameter->OneChannel();
}

}  // namespace

TEST(NewDialogRules, TabKindsAndInitialKind)
{
    struct Row {
        std::uint32_t tab, kind, channel, analysis, generator;
    } rows[] = {
        {0x03, 0x001, 0x005, 0, 0},     {0x41, 0x001, 0x020, 0, 0}, {0x18, 0x001, 0, 0x00A, 0},
        {0x1F, 0x001, 0x005, 0x00A, 0}, {0x01, 0x051, 0x051, 0, 0}, {0x02, 0x051, 0x004, 0, 0},
        {0x40, 0x051, 0x020, 0, 0},     {0x04, 0x001, 0, 0, 0},     {0x20, 0x001, 0, 0, 0x380},
        {0x08, 0x001, 0, 0x002, 0},     {0x10, 0x001, 0, 0x008, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(QxNewChannelTabKinds(r.tab, r.kind), r.channel) << r.tab;
        EXPECT_EQ(QxNewAnalysisTabKinds(r.tab), r.analysis) << r.tab;
        EXPECT_EQ(QxNewGeneratorTabKinds(r.tab), r.generator) << r.tab;
    }
    EXPECT_EQ(QxNewInitialKind(0x005), K::kMath);
    EXPECT_EQ(QxNewInitialKind(0x00A), K::kFft);
    EXPECT_EQ(QxNewInitialKind(0x380), K::kEquation);
    EXPECT_EQ(QxNewInitialKind(0x180), K::kPredefined);
    EXPECT_EQ(QxNewInitialKind(0x060), K::kAverage);
    EXPECT_EQ(QxNewInitialKind(0), 0u);
}

TEST(DerivedLimits, PointsStepAverageLimitsAndCountRanges)
{
    // Up from 1024: each step a tenth more, stopping on 2048.
    std::int64_t p = 1024;
    std::vector<std::int64_t> ups;
    for (int i = 0; i < 8; ++i)
        ups.push_back(p = QxSpectrumPointsStep(p, true));
    EXPECT_EQ(ups, (std::vector<std::int64_t>{1126, 1238, 1361, 1497, 1646, 1810, 1991, 2048}));
    EXPECT_EQ(QxSpectrumPointsStep(2048, false), 1861);
    EXPECT_EQ(QxSpectrumPointsStep(1100, false), 1024);  // 1000 crosses 1024: stops there
    EXPECT_EQ(QxSpectrumPointsStep(1, false), 1);

    struct Row {
        QxAverageLimitInputs in;
        QxAverageLimits out;
    } rows[] = {
        // 16 bits, plain average: the application's limit.
        {{10, 100, 900, 16, 500, false, false, 32768}, {32768, 1000, -100, 400}},
        // 24 bits: 2^7; a negative resolution is the polarity.
        {{10, 100, 900, -24, 500, false, false, 32768}, {128, 1000, -100, 400}},
        // Running average: 256 and at most 8192 deep.
        {{10, 0, 20000, 12, 100, false, true, 32768}, {256, 8192, 0, 19900}},
        // Multi-record: the records.
        {{3, 0, 10, 12, 0, true, false, 32768}, {3, 10, 0, 10}},
        // From 31 bits on, 1; pre + post of 0 gives depth 1.
        {{1, 0, 0, 31, 0, false, false, 32768}, {1, 1, 0, 0}},
    };
    for (const Row& r : rows) {
        const QxAverageLimits l = QxComputeAverageLimits(r.in);
        EXPECT_EQ(l.countMax, r.out.countMax);
        EXPECT_EQ(l.depthMax, r.out.depthMax);
        EXPECT_EQ(l.startMin, r.out.startMin);
        EXPECT_EQ(l.startMax, r.out.startMax);
    }
    EXPECT_EQ(QxResolutionBits(8192), 14);
    EXPECT_EQ(QxResolutionBits(-32768), 16);
    EXPECT_EQ(QxResolutionBits(0), 1);
    std::int32_t lo = 7, hi = 7;
    EXPECT_FALSE(QxSubChannelCountRange(4, lo, hi));
    EXPECT_EQ(lo, 7);
    ASSERT_TRUE(QxSubChannelCountRange(3, lo, hi));
    EXPECT_EQ(hi, -1);
}

TEST_F(NewDialog, TabsKindsAndShownPages)
{
    const bool scripting = QxApp().scriptingAvailable;
    struct Row {
        std::uint32_t tab, kind;
        bool scripting, fakes;
        QStringList tabs;
        QStringList kinds;  // of the first kind tab
        std::uint32_t shown;
    } rows[] = {
        {0x03, 0x001, false, false, {"Channel"}, {"Math channel", "AutoSave playback"}, K::kMath},
        {0x41, 0x001, false, false, {"Channel"}, {"SplitFile playback"}, K::kSplitFile},
        {0x18, 0x001, false, false, {"Analysis"}, {"FFT", "Extended math"}, K::kFft},
        {0x01, 0x051, false, false, {"Channel"}, {"Math channel", "Sub Channel", "Average channel"}, K::kMath},
        {0x1F,
         0x001,
         false,
         false,
         {"Channel", "Parameter", "Analysis"},
         {"Math channel", "AutoSave playback"},
         K::kMath},
        {0x04, 0x001, false, false, {"Parameter"}, {}, 0},
        {0x10, 0x001, false, false, {"Analysis"}, {"Extended math"}, K::kExtendedMath},
        {0x20, 0x380, true, true, {"Generator"}, {"Equation", "Predefined", "Standard"}, K::kEquation},
        {0x20, 0x001, false, true, {"Generator"}, {"Predefined"}, 0},
        {0x20, 0x380, true, false, {"Generator"}, {}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tab);
        QxApp().scriptingAvailable = r.scripting;
        std::optional<QxPageRegistration> a, b, c;
        if (r.fakes) {
            QxPageTable& table = *system().GetContext()->PageTable();
            a.emplace(table, QxPageSlot::NewEquation, fakeFactory());
            b.emplace(table, QxPageSlot::NewPredefined, fakeFactory());
            c.emplace(table, QxPageSlot::NewStandard, fakeFactory());
        }
        open(r.tab, r.kind, [&](QDialog& d) {
            QxDialogNew& n = asNew(d);
            EXPECT_EQ(tabTexts(n), r.tabs);
            EXPECT_EQ(n.Tabs()->currentIndex(), 0);
            QxDialogNewChannel* kinds = n.ChannelPage() ? n.ChannelPage() : n.AnalysisPage();
            if (!kinds)
                kinds = n.GeneratorPage();
            EXPECT_EQ(kindTexts(kinds), r.kinds);
            if (kinds) {
                EXPECT_EQ(kinds->ShownKind(), r.shown);
                EXPECT_EQ(kinds->SelectedKind(), r.shown);
            }
            click(&d, qx::IDCANCEL);
        });
    }
    QxApp().scriptingAvailable = scripting;
}

TEST_F(NewDialog, ShowKindPageClampsAndRefusesKindsWithoutPage)
{
    QxPageRegistration standard(*system().GetContext()->PageTable(), QxPageSlot::NewStandard, fakeFactory());
    QxApp().scriptingAvailable = true;
    open(0x01, 0x0D1, [&](QDialog& d) {
        QxDialogNewChannel* page = asNew(d).ChannelPage();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->ShowKindPage(K::kStandard));
        EXPECT_EQ(page->ShownKind(), K::kStandard);
        EXPECT_TRUE(page->ShowKindPage(0x1000));  // clamped to Average
        EXPECT_EQ(page->ShownKind(), K::kAverage);
        EXPECT_TRUE(page->ShowKindPage(0x3));  // no kind: every page hidden
        EXPECT_EQ(page->ShownKind(), 0u);
        EXPECT_TRUE(page->ShowKindPage(K::kSubChannel));
        EXPECT_FALSE(page->ShowKindPage(K::kExtendedMath));  // not made here
        EXPECT_EQ(page->ShownKind(), K::kSubChannel);
        click(&d, qx::IDCANCEL);
    });
    QxApp().scriptingAvailable = false;
}

TEST_F(NewDialog, EveryOpenerReachesTheDialogWithItsMasks)
{
    struct Row {
        std::uint32_t command;
        std::uint32_t tab;
        QStringList kinds;
    } rows[] = {
        {kCmdNewMath, 0x01, {"Math channel"}},
        {kCmdNewChannel, 0x01, {"Math channel", "Sub Channel", "Average channel"}},
        {kCmdNewSubChannel, 0x01, {"Sub Channel"}},
        {kCmdNewAveraged, 0x01, {"Average channel"}},
        {kCmdNewExtendedMath, 0x10, {"Extended math"}},
        {kCmdNewFft, 0x08, {"FFT"}},
        {kCmdAutoSavePlayback, 0x02, {"AutoSave playback"}},
        {kCmdSplitFilePlayback, 0x40, {"SplitFile playback"}},
        {kCmdWaveformParameters, 0x04, {}},
        {kCmdNewChannelDisplay, 0x1F, {"Math channel", "AutoSave playback"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.command);
        run(r.command, [&](QDialog& d) {
            QxDialogNew& n = asNew(d);
            EXPECT_EQ(n.TabMask(), r.tab);
            QxDialogNewChannel* kinds = n.ChannelPage() ? n.ChannelPage() : n.AnalysisPage();
            EXPECT_EQ(kindTexts(kinds), r.kinds);
            // A second opener while the dialog is open does nothing.
            QxOpenNewDialog(0x01, 0x001);
            click(&d, qx::IDCANCEL);
        });
    }
    // The system's own opener (a display's new math channel command).
    expectModal([&](QDialog& d) {
        EXPECT_EQ(asNew(d).TabMask(), 0x01u);
        click(&d, qx::IDCANCEL);
    });
    ASSERT_TRUE(frame().routeMainCommand(kCmdNewMathChannel));
    EXPECT_EQ(qxtest::pendingModals(), 0u);
}

TEST_F(NewDialog, AFailedConstructionLeavesNoDialogOpen)
{
    QxSetNewDialogFailingKind(K::kSubChannel);
    QxOpenNewDialog(0x01, 0x010);  // fails: no modal dialog runs
    QxSetNewDialogFailingKind(0);
    EXPECT_FALSE(QxDialogNew::IsOpen());
    open(0x01, 0x010, [](QDialog& d) { click(&d, qx::IDCANCEL); });
}

TEST_F(NewDialog, OkWithoutSelectedKindCreatesNothingAndCloses)
{
    const std::int32_t before = system().GetChannelCount();
    open(0x01, 0x001, [&](QDialog& d) {
        auto* list = qx::ui::item<QListWidget>(asNew(d).ChannelPage(), QxNewIds::kKindList);
        list->clearSelection();
        click(&d, qx::IDOK);
    });
    EXPECT_EQ(system().GetChannelCount(), before);
}

TEST_F(NewDialog, MathButtonsSetOperationAndOperand2)
{
    struct Row {
        std::uint32_t tab;
        int button;
        std::int32_t operation;
        bool operand2;
    } rows[] = {
        {0x01, QxNewMathIds::kButton1, 1, true},  {0x01, QxNewMathIds::kButton2, 2, true},
        {0x01, QxNewMathIds::kButton3, 3, true},  {0x01, QxNewMathIds::kButton4, 4, true},
        {0x10, QxNewMathIds::kButton1, 6, false}, {0x10, QxNewMathIds::kButton2, 5, false},
        {0x10, QxNewMathIds::kButton3, 7, false}, {0x10, QxNewMathIds::kButton4, 7, true},
    };
    for (const Row& r : rows) {
        open(r.tab, 0x001, [&](QDialog& d) {
            QxDialogNewChannel* kinds = r.tab == 0x01 ? asNew(d).ChannelPage() : asNew(d).AnalysisPage();
            auto* page =
                dynamic_cast<QxDialogNewChannelMath*>(kinds->KindPage(r.tab == 0x01 ? K::kMath : K::kExtendedMath));
            ASSERT_NE(page, nullptr);
            click(page, QxNewMathIds::kButton4);
            choose(page, QxNewMathIds::kOperand2, "Ch 02");
            click(page, r.button);
            EXPECT_EQ(page->Operation(), r.operation);
            EXPECT_EQ(!qx::ui::item(page, QxNewMathIds::kOperand2)->isHidden(), r.operand2);
            EXPECT_EQ(!qx::ui::item(page, QxNewMathIds::kOperand2Group)->isHidden(), r.operand2);
            if (r.tab == 0x10 && r.button == QxNewMathIds::kButton3) {
                EXPECT_EQ(page->Operand2(), nullptr);
            }
            click(&d, qx::IDCANCEL);
        });
    }
}

TEST_F(NewDialog, MathOkAddsTheTraceAndReportsFailures)
{
    QxChannel* ch1 = system().GetChannelAt(0);
    QxChannel* ch2 = system().GetChannelAt(1);
    std::vector<std::tuple<QxChannel*, std::int32_t, QxChannel*>> made;
    bool noData = false;
    QxNewChannelMakers spy;
    spy.math = [&](QxSystem* s, QxChannel* a, std::int32_t op, QxChannel* b) -> QxChannel* {
        made.emplace_back(a, op, b);
        if (noData)
            return new QxChannel();
        return new QxChannel(s, a, op, b);
    };
    const MakersInContext installed(system(), spy);
    ASSERT_TRUE(demo().OneShot());
    const std::int32_t before = system().GetChannelCount();
    run(kCmdNewMath, [&](QDialog& d) {
        QWidget* page = asNew(d).ChannelPage()->KindPage(K::kMath);
        choose(page, QxNewMathIds::kOperand1, "Ch 01");
        choose(page, QxNewMathIds::kOperand2, "Ch 02");
        EXPECT_EQ(text(page, QxNewMathIds::kResult), "Ch 03");
        click(&d, qx::IDOK);
    });
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0], std::make_tuple(ch1, 1, ch2));
    ASSERT_EQ(system().GetChannelCount(), before + 1);
    QxChannel* math = system().FindChannelByName("Ch 03");
    ASSERT_NE(math, nullptr);
    EXPECT_EQ(math->GetChannelNumber(), 3);
    EXPECT_EQ(math->GetMathOperation(), 1);

    // A channel without data: the message with the exclamation icon, nothing
    // added.
    noData = true;
    qxtest::messages().expect(qx::IDOK, "Cannot create channel.");
    run(kCmdNewMath, [&](QDialog& d) { click(&d, qx::IDOK); });
    EXPECT_EQ(qxtest::messages().shown().back().icon(), qx::MB_ICONWARNING);
    EXPECT_EQ(system().GetChannelCount(), before + 1);

    // Basic math without operand 2 makes nothing, without a message.
    noData = false;
    made.clear();
    run(kCmdNewMath, [&](QDialog& d) {
        QWidget* page = asNew(d).ChannelPage()->KindPage(K::kMath);
        qx::ui::item<QComboBox>(page, QxNewMathIds::kOperand2)->setCurrentIndex(-1);
        click(&d, qx::IDOK);
    });
    EXPECT_TRUE(made.empty());
}

TEST_F(NewDialog, NoFreeNumberGivesOneMessageAndCreatesNothing)
{
    run(kCmdNewMath, [&](QDialog& d) {
        QWidget* page = asNew(d).ChannelPage()->KindPage(K::kMath);
        qx::ui::item<QComboBox>(page, QxNewMathIds::kResult)->clear();
        qxtest::messages().expect(qx::IDOK, "You can't add any more channels");
        const std::int32_t before = system().GetChannelCount();
        click(&d, qx::IDOK);
        EXPECT_EQ(system().GetChannelCount(), before);
    });
}

TEST_F(NewDialog, SubChannelDefaultsCountRulesAndOk)
{
    std::vector<std::pair<QxSubChannelLimit, QxSubChannelLimit>> made;
    QxNewChannelMakers spy;
    spy.sub = [&](QxSystem* s, QxChannel* src, const QxSubChannelLimit& a, const QxSubChannelLimit& b) {
        made.emplace_back(a, b);
        return new QxChannel(s, src, a, b);
    };
    const MakersInContext installed(system(), spy);
    ASSERT_TRUE(demo().OneShot());
    system().SetSelectedChannel(system().GetChannelAt(1));
    run(kCmdNewChannel, [&](QDialog& d) {
        QxDialogNewChannel* kinds = asNew(d).ChannelPage();
        QWidget* math = kinds->KindPage(K::kMath);
        QWidget* sub = kinds->KindPage(K::kSubChannel);
        QWidget* avg = kinds->KindPage(K::kAverage);
        // The math page (made first) proposes the user's channel; the later
        // pages, opened after the sub-channel page cleared it, the first.
        EXPECT_EQ(text(math, QxNewMathIds::kOperand1), "Ch 02");
        EXPECT_EQ(text(sub, QxNewSubIds::kSource), "Ch 01");
        EXPECT_EQ(text(avg, QxNewAvgIds::kSource), "Ch 01");
        EXPECT_EQ(system().GetSelectedChannel(), nullptr);

        namespace S = QxNewSubIds;
        struct Step {
            std::function<void()> act;
            QString count;
        };
        // Start reference "Src. End" with the feature on.
        choose(sub, S::kStartRef, "Src. End");
        EXPECT_EQ(text(sub, S::kStartCount), "0");  // feature off: 0
        click(sub, S::kStartFeature);
        EXPECT_EQ(text(sub, S::kStartCount), "-1");
        type(sub, S::kStartCount, "5");
        EXPECT_EQ(text(sub, S::kStartCount), "-1");
        type(sub, S::kStartCount, "-2");
        spin(sub, S::kStartCountSpin, true);
        EXPECT_EQ(text(sub, S::kStartCount), "-1");
        spin(sub, S::kStartCountSpin, true);
        EXPECT_EQ(text(sub, S::kStartCount), "-1");
        // "Trigger": down from 1 gives -1, up from -1 gives 1.
        choose(sub, S::kStartRef, "Trigger");
        type(sub, S::kStartCount, "1");
        spin(sub, S::kStartCountSpin, false);
        EXPECT_EQ(text(sub, S::kStartCount), "-1");
        spin(sub, S::kStartCountSpin, true);
        EXPECT_EQ(text(sub, S::kStartCount), "1");
        // "Src. Start": 0 and -5 become 1.
        choose(sub, S::kStartRef, "Src. Start");
        type(sub, S::kStartCount, "0");
        EXPECT_EQ(text(sub, S::kStartCount), "1");
        type(sub, S::kStartCount, "-5");
        EXPECT_EQ(text(sub, S::kStartCount), "1");
        // Text without a number: one beep, the stored count.
        const int beeps = qxtest::messages().beeps();
        type(sub, S::kStartCount, "abc");
        EXPECT_EQ(qxtest::messages().beeps(), beeps + 1);
        EXPECT_EQ(text(sub, S::kStartCount), "1");
        // Offsets saturate at the 32-bit limit.
        type(sub, S::kFinishOffset, "2147483647");
        spin(sub, S::kFinishOffsetSpin, true);
        EXPECT_EQ(text(sub, S::kFinishOffset), "2147483647");
        // The checked radio gives the condition: trough.
        click(sub, S::kStartTrough);
        auto* page = dynamic_cast<QxDialogNewSubChannel*>(sub);
        EXPECT_EQ(page->StartLimit().Cond, 8);
        // Back to the defaults of the start limit.
        click(sub, S::kStartFeature);
        choose(sub, S::kStartRef, "Trigger");
        type(sub, S::kStartCount, "1");
        type(sub, S::kFinishOffset, "100");
        kinds->ShowKindPage(K::kSubChannel);
        auto* list = qx::ui::item<QListWidget>(kinds, QxNewIds::kKindList);
        list->clearSelection();
        list->item(1)->setSelected(true);
        click(&d, qx::IDOK);
    });
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].first, QxSubChannelLimit(1, 2, 0, 0));
    EXPECT_EQ(made[0].second, QxSubChannelLimit(1, 2, 0, 100));
}

TEST_F(NewDialog, AveragingOpensRunningAndHandsItsParameters)
{
    std::vector<QxControlVertAvgInfo> made;
    QxNewChannelMakers spy;
    spy.average = [&](QxSystem* s, QxChannel* src, const QxControlVertAvgInfo& p) {
        made.push_back(p);
        return new QxChannel(s, src, p);
    };
    const MakersInContext installed(system(), spy);
    ASSERT_TRUE(demo().OneShot());
    namespace A = QxNewAvgIds;
    run(kCmdNewAveraged, [&](QDialog& d) {
        QWidget* page = asNew(d).ChannelPage()->KindPage(K::kAverage);
        EXPECT_EQ(qx::ui::itemCheck(page, A::kRunning), 1);
        EXPECT_FALSE(qx::ui::item(page, A::kCoAdd)->isEnabled());
        EXPECT_FALSE(qx::ui::item(page, A::kMultiRecord)->isEnabled());
        EXPECT_EQ(text(page, A::kCount), "4");
        EXPECT_EQ(text(page, A::kCountMax), "Max: 256");
        // Running off: CoAdd back, the limits recomputed.
        click(page, A::kRunning);
        EXPECT_TRUE(qx::ui::item(page, A::kCoAdd)->isEnabled());
        click(page, A::kCoAdd);
        EXPECT_EQ(text(page, A::kMultiRecord), "CoAdd MulRec");
        EXPECT_FALSE(qx::ui::item(page, A::kRunning)->isEnabled());
        EXPECT_TRUE(qx::ui::item(page, A::kIntermediate)->isEnabled());
        click(page, A::kAverage);
        EXPECT_EQ(text(page, A::kMultiRecord), "Average MulRec");
        type(page, A::kCount, "0");
        EXPECT_EQ(text(page, A::kCount), "1");
        type(page, A::kCount, "8");
        type(page, A::kDepth, "0");  // handed as 1
        click(&d, qx::IDOK);
    });
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].AverageMethod, 0);
    EXPECT_FALSE(made[0].Running);
    EXPECT_FALSE(made[0].AvgOnMulRec);
    EXPECT_EQ(made[0].NumAcq, 8u);
    EXPECT_EQ(made[0].Depth, 1u);
    EXPECT_EQ(made[0].RecNum, 0u);
}

// A running average of a multiple-record source averages one record: the
// number shown from 1, handed from 0, always one of the source's records.
TEST_F(NewDialog, AveragingRecordNumberLiesInTheSourcesRecords)
{
    constexpr std::int32_t kRecords = 5;
    ASSERT_NO_FATAL_FAILURE(captureRecords(kRecords));
    std::vector<QxControlVertAvgInfo> made;
    QxNewChannelMakers spy;
    spy.average = [&](QxSystem*, QxChannel*, const QxControlVertAvgInfo& p) -> QxChannel* {
        made.push_back(p);
        return nullptr;  // recorded only
    };
    const MakersInContext installed(system(), spy);
    namespace A = QxNewAvgIds;
    struct Row {
        std::function<void(QWidget*)> act;
        QString shown;
        std::uint32_t handed;
    } rows[] = {
        {[](QWidget* p) { type(p, A::kRecord, "3"); }, "3", 2},
        {[](QWidget* p) { type(p, A::kRecord, "0"); }, "0", 0},
        {[](QWidget* p) { type(p, A::kRecord, "-1"); }, "-1", 0},
        {[](QWidget* p) { type(p, A::kRecord, "99"); }, "99", kRecords - 1},
        {[](QWidget* p) {
             type(p, A::kRecord, "5");
             spin(p, A::kRecordSpin, true);
         },
         "5", kRecords - 1},
        {[](QWidget* p) {
             type(p, A::kRecord, "1");
             spin(p, A::kRecordSpin, false);
         },
         "1", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.shown.toStdString());
        made.clear();
        run(kCmdNewAveraged, [&](QDialog& d) {
            QWidget* page = asNew(d).ChannelPage()->KindPage(K::kAverage);
            // Running: the record row shows the source's records.
            ASSERT_FALSE(qx::ui::item(page, A::kRecord)->isHidden());
            EXPECT_EQ(text(page, A::kRecordMin), "Min: 1");
            EXPECT_EQ(text(page, A::kRecordMax), QString("Max: %1").arg(kRecords));
            r.act(page);
            EXPECT_EQ(text(page, A::kRecord), r.shown);
            click(&d, qx::IDOK);
        });
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].RecNum, r.handed);
        EXPECT_TRUE(made[0].Running);
    }
    // Running off: the record row goes; averaging over the records is offered.
    run(kCmdNewAveraged, [&](QDialog& d) {
        QWidget* page = asNew(d).ChannelPage()->KindPage(K::kAverage);
        click(page, A::kRunning);
        EXPECT_TRUE(qx::ui::item(page, A::kRecord)->isHidden());
        EXPECT_TRUE(qx::ui::item(page, A::kMultiRecord)->isEnabled());
        click(&d, qx::IDCANCEL);
    });
    demo().Card()->SetMultipleRecord(0);
}

TEST_F(NewDialog, CancelChainUndoesTheParameterChecksOnce)
{
    // A capture registers the display's ranges.
    ASSERT_TRUE(demo().OneShot());
    int refreshes = 0;
    const auto previousRefresh = QxSetNewParameterRefresh([&] { ++refreshes; });
    enum Start { Button, EscapeParameter, EscapeOne, CloseButton };
    for (Start start : {Button, EscapeParameter, EscapeOne, CloseButton}) {
        SCOPED_TRACE(static_cast<int>(start));
        std::vector<bool> before;
        open(0x04, 0x001, [&](QDialog& d) {
            QxDialogNewParameter* parameter = asNew(d).ParameterPage();
            ASSERT_NE(parameter, nullptr);
            QxDialogNewParameter1* one = parameter->OneChannel();
            auto* tree = qx::ui::item<QTreeWidget>(parameter, QxNewParamIds::kTree);
            // Opening: the system item selected, no data.
            EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
            EXPECT_FALSE(qx::ui::item(one, QxNewParamIds::kNoData)->isHidden());
            EXPECT_TRUE(qx::ui::item(one, QxNewParamIds::kList)->isHidden());
            // Channel 1 of the display.
            QTreeWidgetItem* channel = tree->topLevelItem(0)->child(0)->child(0);
            tree->setCurrentItem(channel);
            auto* list = qx::ui::item<qx::ui::ListView>(one, QxNewParamIds::kList);
            ASSERT_FALSE(list->isHidden());
            ASSERT_GE(list->topLevelItemCount(), 2);
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                before.push_back(list->isChecked(i));
            // Two checks by the user; a level meanwhile.
            for (int row : {0, 1}) {
                list->topLevelItem(row)->setCheckState(0, before[row] ? Qt::Unchecked : Qt::Checked);
                qx::ui::NotifyItem n;
                n.code = qx::ui::LVN_ITEMCHANGED;
                n.row = row;
                qx::ui::notifyHost(list, n);
            }
            EXPECT_EQ(one->UndoCount(), 2u);
            type(one, QxNewParamIds::kHigh, "150");
            EXPECT_EQ(text(one, QxNewParamIds::kHigh), "90");
            type(one, QxNewParamIds::kHigh, "80");
            switch (start) {
                case Button:
                    click(&d, qx::IDCANCEL);
                    break;
                case EscapeParameter:
                    qx::ui::sendCommand(parameter, qx::IDCANCEL);
                    break;
                case EscapeOne:
                    qx::ui::sendCommand(one, qx::IDCANCEL);
                    break;
                case CloseButton:
                    d.close();
                    break;
            }
        });
        // The checks are back; the level stays.
        std::vector<bool> after;
        open(0x04, 0x001, [&](QDialog& d) {
            QxDialogNewParameter1* one = asNew(d).ParameterPage()->OneChannel();
            auto* tree = qx::ui::item<QTreeWidget>(asNew(d).ParameterPage(), QxNewParamIds::kTree);
            tree->setCurrentItem(tree->topLevelItem(0)->child(0)->child(0));
            auto* list = qx::ui::item<qx::ui::ListView>(one, QxNewParamIds::kList);
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                after.push_back(list->isChecked(i));
            EXPECT_EQ(text(one, QxNewParamIds::kHigh), "80");
            type(one, QxNewParamIds::kHigh, "90");
            click(&d, qx::IDOK);
        });
        EXPECT_EQ(after, before);
    }
    // Each OK refreshed the Info View once; no Cancel did.
    EXPECT_EQ(refreshes, 4);
    QxSetNewParameterRefresh(previousRefresh);
}

// Tools > Waveform Parameters with a second display open: the Parameter
// tab's tree names each display node by the display's own title, under
// its system's node.
TEST_F(NewDialog, TheParameterTreeNamesEachDisplayByItsTitle)
{
    ASSERT_TRUE(demo().OneShot());
    ASSERT_TRUE(frame().routeMainCommand(kCmdNewDisplay));
    QStringList titles;
    for (qx::ui::View* v : system().views())
        if (auto* d = dynamic_cast<QxDisplay*>(v))
            titles << d->GetTitle();
    ASSERT_EQ(titles, (QStringList{"YT1", "YT2"}));
    run(kCmdWaveformParameters, [&](QDialog& d) {
        QxDialogNewParameter* parameter = asNew(d).ParameterPage();
        ASSERT_NE(parameter, nullptr);
        auto* tree = qx::ui::item<QTreeWidget>(parameter, QxNewParamIds::kTree);
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        QTreeWidgetItem* top = tree->topLevelItem(0);
        EXPECT_EQ(top->text(0).toStdString(), system().GetSystemName());
        QStringList shown;
        for (int i = 0; i < top->childCount(); ++i)
            shown << top->child(i)->text(0);
        EXPECT_EQ(shown, titles);
        click(&d, qx::IDCANCEL);
    });
}

// Tools > Waveform Parameters (Ctrl+F10), Ch 01 with Top, Mean and
// Frequency checked, OK: the Info View widens with its parameters and the
// display frame reaches past the window area. The area then scrolls: its
// scroll bar shows, and scrolled to its end the frame's right edge (its
// buttons) lies inside the area.
TEST_F(NewDialog, AFrameTheInfoViewPushesPastTheWindowAreaCanBeScrolledTo)
{
    QMdiArea* area = frame().mdiArea();
    QxChildFrm* display = demo().Display()->GetChildFrame();
    // The display fills the window area, tiled again once the main window
    // took the size its bars need.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(frame().routeMainCommand(kCmdTileVertically));
        QCoreApplication::processEvents();
    }
    ASSERT_FALSE(display->isMaximized());
    ASSERT_EQ(display->geometry().right(), area->viewport()->rect().right());
    const int before = frame().InfoViewBar()->width();
    run(kCmdWaveformParameters, [&](QDialog& d) {
        QxDialogNewParameter1* one = selectParameterChannel(d, "Ch 01");
        ASSERT_NE(one, nullptr);
        auto* list = qx::ui::item<qx::ui::ListView>(one, QxNewParamIds::kList);
        click(one, QxNewParamIds::kDeselectAll);
        QStringList checked;
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            if (const QString name = list->topLevelItem(row)->text(0);
                name == "Top" || name == "Mean" || name == "Frequency") {
                userCheck(list, row, true);
                checked << name;
            }
        EXPECT_EQ(checked.size(), 3) << checked.join(", ").toStdString();
        click(&d, qx::IDOK);
    });
    ASSERT_TRUE(qxtest::spinUntil([&] { return frame().InfoViewBar()->width() > before; }));
    QCoreApplication::processEvents();
    ASSERT_GT(display->geometry().right(), area->viewport()->rect().right());
    QScrollBar* bar = area->horizontalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    ASSERT_GT(bar->maximum(), bar->minimum());
    // The bar's end follows the Info View while its values still come in.
    EXPECT_TRUE(qxtest::spinUntil([&] {
        bar->setValue(bar->maximum());
        return display->geometry().right() <= area->viewport()->rect().right();
    }));
}

// The Parameter tab's tree shows each node in its picture of the program's
// tree pictures, normal and selected: the system's, the display's and each
// channel's by its kind (a card channel and a math channel differ). While
// no channel is chosen the page says so, its hint on two lines.
TEST_F(NewDialog, TheParameterTreeShowsEachNodesPictureAndItsHintOnTwoLines)
{
    QxChannel* in1 = system().GetChannelAt(0);
    {
        auto math = std::make_unique<QxChannel>(&system(), in1, 6, nullptr);
        math->SetNumber(system().GetChannelCount() + 1);
        ASSERT_TRUE(system().AddChannel(math.get(), static_cast<qx::ui::View*>(demo().Display())));
        math.release();
    }
    const QList<QImage> pictures = qxres::imageList(qxres::ImageList::Tree);
    ASSERT_GE(pictures.size(), 16);
    const auto shows = [&](const QTreeWidgetItem* node, int picture, QIcon::Mode mode) {
        const QImage want = pictures.at(picture).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage shown =
            node->icon(0).pixmap(want.size(), mode).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        return !shown.isNull() && shown == want;
    };
    run(kCmdWaveformParameters, [&](QDialog& d) {
        QxDialogNewParameter* parameter = asNew(d).ParameterPage();
        ASSERT_NE(parameter, nullptr);
        auto* tree = qx::ui::item<QTreeWidget>(parameter, QxNewParamIds::kTree);
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        const QTreeWidgetItem* top = tree->topLevelItem(0);
        EXPECT_TRUE(shows(top, 14, QIcon::Normal));
        EXPECT_TRUE(shows(top, 15, QIcon::Selected));
        ASSERT_EQ(top->childCount(), 1);
        const QTreeWidgetItem* display = top->child(0);
        EXPECT_TRUE(shows(display, 12, QIcon::Normal));
        EXPECT_TRUE(shows(display, 13, QIcon::Selected));
        ASSERT_EQ(display->childCount(), system().GetChannelCount());
        std::set<int> kinds;
        for (int i = 0; i < display->childCount(); ++i) {
            const QTreeWidgetItem* node = display->child(i);
            QxChannel* channel = system().GetChannelAt(i);
            ASSERT_EQ(node->text(0).toStdString(), channel->GetDisplayName(true));
            const int picture = channel->GetImageIndex() - 6;
            EXPECT_TRUE(shows(node, picture, QIcon::Normal)) << node->text(0).toStdString();
            EXPECT_TRUE(shows(node, picture + 1, QIcon::Selected)) << node->text(0).toStdString();
            kinds.insert(picture);
        }
        // The card channels' picture and the math channel's, which differ.
        ASSERT_EQ(kinds.size(), 2u);
        EXPECT_NE(pictures.at(*kinds.begin()), pictures.at(*kinds.rbegin()));

        // The system's node is chosen: no data, and the hint in two lines
        // of text, one below the other.
        auto* hint = qx::ui::item<CLabel>(parameter->OneChannel(), QxNewParamIds::kNoDataHint);
        ASSERT_NE(hint, nullptr);
        ASSERT_TRUE(hint->isVisible());
        const QImage painted = hint->grab().toImage();
        int bands = 0;
        bool inText = false;
        for (int y = 0; y < painted.height(); ++y) {
            bool text = false;
            for (int x = 0; x < painted.width() && !text; ++x) {
                const QColor c = painted.pixelColor(x, y);
                text = c.blue() - c.red() > 60;  // the hint's navy
            }
            bands += text && !inText ? 1 : 0;
            inText = text;
        }
        EXPECT_EQ(bands, 2);
        click(&d, qx::IDCANCEL);
    });
}

// A parameter chosen on the Parameter tab, alone, is the one parameter of
// the parameter file Save Channel writes beside the signal file, in the
// file's layout: a 332-byte header, then one 56-byte entry per parameter
// and measurement, little-endian, names zero-padded.
TEST_F(NewDialog, TheChosenParameterIsTheParameterFilesOnlyEntry)
{
    ASSERT_TRUE(demo().OneShot());
    ASSERT_TRUE(demo().WaitIdle());
    namespace P = QxNewParamIds;
    QString chosen;
    open(0x04, 0x001, [&](QDialog& d) {
        QxDialogNewParameter* parameter = asNew(d).ParameterPage();
        QxDialogNewParameter1* one = parameter->OneChannel();
        auto* tree = qx::ui::item<QTreeWidget>(parameter, P::kTree);
        tree->setCurrentItem(tree->topLevelItem(0)->child(0)->child(0));  // Ch 01 under the display
        auto* list = qx::ui::item<qx::ui::ListView>(one, P::kList);
        ASSERT_GE(list->topLevelItemCount(), 3);
        click(one, P::kDeselectAll);
        const int row = 2;
        chosen = list->topLevelItem(row)->text(0);
        list->topLevelItem(row)->setCheckState(0, Qt::Checked);
        qx::ui::NotifyItem n;
        n.code = qx::ui::LVN_ITEMCHANGED;
        n.row = row;
        qx::ui::notifyHost(list, n);
        click(&d, qx::IDOK);
    });
    ASSERT_FALSE(chosen.isEmpty());

    const std::filesystem::path dir = qxtest::freshDir("newdlg_wfp");
    expectModal([&](QDialog& d) {
        auto& save = dynamic_cast<QxSaveSignalDlg&>(d);
        click(&save, QxSaveSignalIds::kParameterFile);  // "Save wfp file"
        ASSERT_TRUE(save.GetParameterFile());
        save.fileDialog()->selectFile(QString::fromStdString((dir / "p.sig").string()));
        static_cast<QDialog*>(save.fileDialog())->accept();
    });
    qxtest::expectModalEndingItself();
    system().SaveChannel(system().GetChannelAt(0));
    EXPECT_EQ(qxtest::pendingModals(), 0u);
    ASSERT_TRUE(std::filesystem::exists(dir / "p.sig"));

    std::ifstream in(dir / "p.wfp", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GE(bytes.size(), wfp::kHeaderSize + wfp::kEntrySize);
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
               std::uint32_t(bytes[at + 3]) << 24;
    };
    EXPECT_EQ(u32(0), 332u);  // header size
    EXPECT_EQ(u32(4), 0u);
    EXPECT_EQ(u32(8), 1u);  // version
    const std::uint32_t records = u32(316), parameters = u32(320), values = u32(324);
    EXPECT_EQ(records, 1u);
    EXPECT_EQ(parameters, 1u);
    EXPECT_GE(values, 1u);
    EXPECT_EQ(u32(328), 0u);
    EXPECT_EQ(bytes.size(), 332u + std::size_t{records} * values * parameters * 56u);
    // Every entry is the chosen parameter: kind, a blank word, the value,
    // then its name and unit in zero-padded fields.
    std::vector<char> name(32, '\0');
    const QByteArray latin = chosen.toLatin1();
    std::copy(latin.begin(), latin.end(), name.begin());
    for (std::size_t e = 332; e + 56 <= bytes.size(); e += 56) {
        SCOPED_TRACE(e);
        EXPECT_NE(u32(e), 0u);  // a numeric kind
        EXPECT_EQ(u32(e + 4), 0u);
        EXPECT_TRUE(std::equal(name.begin(), name.end(), bytes.begin() + std::ptrdiff_t(e + 16)));
        const auto unitEnd =
            std::find(bytes.begin() + std::ptrdiff_t(e + 48), bytes.begin() + std::ptrdiff_t(e + 56), 0);
        EXPECT_TRUE(
            std::all_of(unitEnd, bytes.begin() + std::ptrdiff_t(e + 56), [](std::uint8_t b) { return b == 0; }));
    }
    // The landed codec reads the same.
    wfp::Header header;
    std::vector<wfp::Entry> entries;
    ASSERT_TRUE(wfp::readFile(dir / "p.wfp", header, entries));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].name, latin.toStdString());
    EXPECT_TRUE(entries[0].number().has_value());
}

TEST_F(NewDialog, FftPageStepsThroughTheSpectrumObjectAndAddsATrace)
{
    namespace I = QxNewFftIds;
    ASSERT_TRUE(demo().OneShot());
    run(kCmdNewFft, [&](QDialog& d) {
        auto* page = dynamic_cast<QxDialogNewChannelFFT*>(asNew(d).AnalysisPage()->KindPage(K::kFft));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(text(page, I::kTarget), "New");
        EXPECT_EQ(text(page, I::kScale), "Full Scale (dBfs)");
        EXPECT_EQ(text(page, I::kWindow), "ExactBlackman");
        EXPECT_EQ(text(page, I::kPoints), "1024");
        // Up: a tenth more, as the spectrum object accepts it, and exactly
        // 2048 when a step crosses it.
        // Each value is the object's nearest accepted size at or below the
        // step's (1126 -> 1125).
        for (const char* expected : {"1125", "1232", "1350", "1485", "1625", "1782", "1960", "2048"}) {
            spin(page, I::kPointsSpin, true);
            EXPECT_EQ(text(page, I::kPoints), expected);
        }
        EXPECT_EQ(page->Points(), 2048);
        // Count 1 up to 2 enables "Running"; the offset does not go below 0.
        EXPECT_FALSE(qx::ui::item(page, I::kRunning)->isEnabled());
        spin(page, I::kCountSpin, true);
        EXPECT_EQ(text(page, I::kCount), "2");
        EXPECT_TRUE(qx::ui::item(page, I::kRunning)->isEnabled());
        spin(page, I::kOffsetSpin, false);
        EXPECT_EQ(text(page, I::kOffset), "0");
        choose(page, I::kSource, "Ch 01");
        click(&d, qx::IDOK);
    });
    // "New": a spectrum view of the system holds the trace.
    QxAxView* view = nullptr;
    for (qx::ui::View* v : system().views())
        if (auto* ax = dynamic_cast<QxAxView*>(v))
            view = ax;
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetTraceCount(), 1u);
    EXPECT_NE(view->FindTrace(system().GetChannelAt(0)), nullptr);
    // The same source again: the view refuses it (its own message) and the
    // dialog stays open.
    run(kCmdNewFft, [&](QDialog& d) {
        QWidget* page = asNew(d).AnalysisPage()->KindPage(K::kFft);
        choose(page, I::kSource, "Ch 01");
        auto* target = qx::ui::item<QComboBox>(page, I::kTarget);
        target->setCurrentIndex(target->count() - 1);
        qxtest::messages().expect(qx::IDOK);
        click(&d, qx::IDOK);
        EXPECT_TRUE(d.isVisible());
        choose(page, I::kSource, "Ch 02");
        click(&d, qx::IDOK);
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_EQ(view->GetTraceCount(), 2u);
}

TEST_F(NewDialog, AutoSavePlaybackListsSeriesAndMakesChannels)
{
    namespace I = QxNewPlaybackIds;
    const std::filesystem::path dir = qxtest::freshDir("newdlg_playback");
    auto touch = [](const std::filesystem::path& p) { std::ofstream(p).put('\0'); };
    for (int i = 0; i < 10; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "AS%04d01.Sig", i);
        touch(dir / name);
    }
    touch(dir / "AS000002.Sig");
    const std::string savedFolder = QxApp().autoSavePath;
    QxApp().autoSavePath = dir.string();
    std::vector<std::tuple<std::string, std::string, std::string>> made;
    QxNewChannelMakers spy;
    spy.flat = [&](QxSystem*, const std::string& initial, const std::string& mask, const std::string& folder) {
        made.emplace_back(initial, mask, folder);
        return nullptr;  // recorded only
    };
    const MakersInContext installed(system(), spy);
    run(kCmdAutoSavePlayback, [&](QDialog& d) {
        auto* page = dynamic_cast<QxDialogNewChannelMultiFileAb*>(asNew(d).ChannelPage()->KindPage(K::kAutoSave));
        ASSERT_NE(page, nullptr);
        auto* list = qx::ui::item<qx::ui::ListView>(page, I::kList);
        ASSERT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(list->topLevelItem(0)->text(0), QString::fromStdString(dir.string() + "/Ch 01"));
        EXPECT_EQ(list->topLevelItem(0)->text(2), "10");
        EXPECT_EQ(list->topLevelItem(1)->text(2), "1");
        // The record counts stay inside the list; a long folder name shown
        // in part carries its whole text as an info tip.
        const int inside = list->width() - 2 * list->frameWidth();
        EXPECT_LE(list->columnWidth(0) + list->columnWidth(1) + list->columnWidth(2), inside);
        EXPECT_GE(list->columnWidth(2), 80);
        for (int column : {0, 1})
            EXPECT_EQ(list->topLevelItem(0)->toolTip(column), list->topLevelItem(0)->text(column)) << column;
        // A prefix holding '*' is refused with one message.
        qx::ui::setItemText(page, I::kPrefix, "A*");
        EXPECT_EQ(list->topLevelItemCount(), 0);
        qxtest::messages().expect(qx::IDOK, kQxPlaybackPrefixRefused);
        click(page, I::kSearch);
        // Back to "AS": an unchecked line makes nothing.
        qx::ui::setItemText(page, I::kPrefix, "AS");
        click(page, I::kSearch);
        ASSERT_EQ(list->topLevelItemCount(), 2);
        list->setChecked(1, false);
        click(&d, qx::IDOK);
    });
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(std::get<0>(made[0]), dir.string() + "/AS000001.Sig");
    EXPECT_EQ(std::get<1>(made[0]), "AS*01.Sig");
    EXPECT_EQ(std::get<2>(made[0]), dir.string() + "/");
    QxApp().autoSavePath = savedFolder;
}

// A long-name series whose files went away between the search and OK: its
// line gives the "no record set" message; the other checked lines are
// still made.
TEST_F(NewDialog, AutoSavePlaybackMakesTheOtherLinesWhenASeriesLostItsFirstFile)
{
    namespace I = QxNewPlaybackIds;
    const std::filesystem::path dir = qxtest::freshDir("newdlg_nofirst");
    std::ofstream(dir / "AS000001.Sig").put('\0');
    for (const int channel : {2, 3}) {
        const QxAutoSaveNaming naming{"AS", channel, true, 3, 10000};
        const std::filesystem::path series = dir / QxAutoSaveDirectoryName("Run", channel);
        for (int r = 0; r < 3; ++r) {
            const std::filesystem::path file = series / QxAutoSaveFolderName(naming, r) / QxAutoSaveFileName(naming, r);
            std::filesystem::create_directories(file.parent_path());
            qxtest::WriteSignalFile(file, 1, 32);
        }
    }
    const std::string savedFolder = QxApp().autoSavePath;
    QxApp().autoSavePath = dir.string();
    std::vector<std::string> flat, longName;
    QxNewChannelMakers spy;
    spy.flat = [&](QxSystem*, const std::string& initial, const std::string&, const std::string&) {
        flat.push_back(initial);
        return nullptr;  // recorded only
    };
    spy.longName = [&](QxSystem*, const std::string& folder, const std::string&) {
        longName.push_back(folder);
        return nullptr;
    };
    const MakersInContext installed(system(), spy);
    run(kCmdAutoSavePlayback, [&](QDialog& d) {
        QWidget* page = asNew(d).ChannelPage()->KindPage(K::kAutoSave);
        auto* list = qx::ui::item<qx::ui::ListView>(page, I::kList);
        ASSERT_EQ(list->topLevelItemCount(), 3);
        EXPECT_EQ(list->topLevelItem(1)->text(0), "Run_CH02");
        EXPECT_EQ(list->topLevelItem(1)->text(2), "3");
        // Run_CH02 loses its files meanwhile.
        for (const auto& e : std::filesystem::directory_iterator(dir / "Run_CH02"))
            std::filesystem::remove_all(e.path());
        qxtest::messages().expect(qx::IDOK, "This folder does not contain a Multi File record set.");
        click(&d, qx::IDOK);
    });
    EXPECT_EQ(qxtest::messages().pending(), 0u);
    EXPECT_EQ(flat, std::vector<std::string>{dir.string() + "/AS000001.Sig"});
    EXPECT_EQ(longName, std::vector<std::string>{dir.string() + "/Run_CH03"});
    QxApp().autoSavePath = savedFolder;
}

// Points typed on the FFT page (Tools > FFT...): the new spectrum has the
// size the spectrum trace page gives the same text (the spectrum object's
// accepted size at or below it, from 32 up); an edit without a number is
// refused with a beep, keeps the dialog open and shows the last size again.
TEST_F(NewDialog, FftPageTakesTypedPointsAsTheTracePageDoes)
{
    namespace I = QxNewFftIds;
    ASSERT_TRUE(demo().OneShot());
    const struct {
        const char* typed;
        std::int32_t size;
        bool emptiedFirst;  // OK once with the edit emptied
    } cases[] = {
        {"8192", 8192, true}, {"5000", 5000, false}, {"5001", 5000, false}, {"65536", 65536, false}, {"10", 32, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QxAxView* before = nullptr;
        run(kCmdNewFft, [&](QDialog& d) {
            QWidget* page = asNew(d).AnalysisPage()->KindPage(K::kFft);
            auto* points = qx::ui::item<QLineEdit>(page, I::kPoints);
            ASSERT_NE(points, nullptr);
            if (c.emptiedFirst) {
                // Nothing typed: refused, the size shown again.
                points->selectAll();
                QTest::keyClick(points, Qt::Key_Delete);
                ASSERT_EQ(text(page, I::kPoints), "");
                const int beeps = qxtest::messages().beeps();
                click(&d, qx::IDOK);
                EXPECT_TRUE(d.isVisible());
                EXPECT_EQ(qxtest::messages().beeps(), beeps + 1);
                EXPECT_EQ(text(page, I::kPoints), "1024");
            }
            points->selectAll();
            QTest::keyClicks(points, QString::fromLatin1(c.typed));
            ASSERT_EQ(text(page, I::kPoints), c.typed);
            choose(page, I::kSource, "Ch 01");
            choose(page, I::kTarget, "New");
            click(&d, qx::IDOK);
            EXPECT_FALSE(d.isVisible());
        });
        QxAxView* view = dynamic_cast<QxAxView*>(frame().activeView());
        ASSERT_NE(view, nullptr);
        ASSERT_NE(view, before);
        ASSERT_EQ(view->GetTraceCount(), 1u);
        EXPECT_EQ(view->GetTrace(0)->GetSize(), c.size);

        // The spectrum trace page takes the same text to the same size.
        CAxTrace* trace = view->GetTrace(0);
        trace->SetSize(1024);
        auto* handle = dynamic_cast<QxChannelBarHandle*>(trace->GetPropertyBar());
        ASSERT_TRUE(handle && handle->Bar());
        QxFFTTracePrprtDlg* tracePage = handle->Bar()->SpectrumPage();
        ASSERT_NE(tracePage, nullptr);
        auto* edit = qx::ui::item<QxSmartEdit>(tracePage, QxFFTPageIds::kPoints);
        ASSERT_NE(edit, nullptr);
        edit->setText(QString::fromLatin1(c.typed));
        edit->SetUnderline(true);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(trace->GetSize(), c.size);
        before = view;
    }
}

// "Running" limits the points to what the spectrum object averages while
// running (4096); the limit stays after "Running" is switched off again.
TEST_F(NewDialog, FftRunningLimitsThePointsAndTheLimitStays)
{
    namespace I = QxNewFftIds;
    ASSERT_TRUE(demo().OneShot());
    run(kCmdNewFft, [&](QDialog& d) {
        auto* page = dynamic_cast<QxDialogNewChannelFFT*>(asNew(d).AnalysisPage()->KindPage(K::kFft));
        ASSERT_NE(page, nullptr);
        for (int i = 0; i < 64 && page->Points() <= 4096; ++i)
            spin(page, I::kPointsSpin, true);
        ASSERT_GT(page->Points(), 4096);
        spin(page, I::kCountSpin, true);
        ASSERT_TRUE(qx::ui::item(page, I::kRunning)->isEnabled());
        click(page, I::kRunning);
        EXPECT_EQ(qx::ui::itemCheck(page, I::kRunning), 1);
        EXPECT_EQ(text(page, I::kPoints), "4096");
        click(page, I::kRunning);
        EXPECT_EQ(qx::ui::itemCheck(page, I::kRunning), 0);
        EXPECT_EQ(text(page, I::kPoints), "4096");
        // Count back to 1: "Running" unchecked and disabled.
        spin(page, I::kCountSpin, false);
        EXPECT_FALSE(qx::ui::item(page, I::kRunning)->isEnabled());
        click(&d, qx::IDCANCEL);
    });
}

// With the system's 16 views open, "New" is not offered and OK without a
// target view gives the limit's message and closes the dialog; no view and
// no trace is made.
TEST_F(NewDialog, FftForANewViewBeyondTheViewLimitGivesItsMessage)
{
    namespace I = QxNewFftIds;
    ASSERT_TRUE(demo().OneShot());
    for (int i = 0; i < 32 && system().CanOpenView(); ++i)
        ASSERT_TRUE(frame().routeMainCommand(kCmdNewDisplay));
    ASSERT_FALSE(system().CanOpenView());
    const std::size_t views = system().views().size();
    EXPECT_EQ(views, 16u);
    const auto spectrumTraces = [&] {
        std::size_t n = 0;
        for (qx::ui::View* v : system().views())
            if (auto* ax = dynamic_cast<QxAxView*>(v))
                n += ax->GetTraceCount();
        return n;
    };
    const std::size_t tracesBefore = spectrumTraces();
    run(kCmdNewFft, [&](QDialog& d) {
        QWidget* page = asNew(d).AnalysisPage()->KindPage(K::kFft);
        // No "New" to offer: the target list holds no view.
        EXPECT_EQ(qx::ui::item<QComboBox>(page, I::kTarget)->findText("New"), -1);
        choose(page, I::kSource, "Ch 01");
        qxtest::messages().expect(qx::IDOK,
                                  "Sorry, you have reached the maximum \nnumber of allowed displays for this system "
                                  "\nand are not allowed to create any more.");
        click(&d, qx::IDOK);
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_EQ(system().views().size(), views);
    EXPECT_EQ(spectrumTraces(), tracesBefore);
}

// SplitFile playback: each checked series is asked about once, with its
// file count and the samples of its first file; No skips it, Yes makes its
// long-name channel on the series' first file.
TEST_F(NewDialog, SplitFilePlaybackAsksOncePerSeriesAndMakesTheAnsweredOnes)
{
    namespace I = QxNewPlaybackIds;
    const std::filesystem::path dir = qxtest::freshDir("newdlg_splitfile");
    for (const std::string channel : {"01", "02"}) {
        const std::filesystem::path sub = dir / ("Run_CH" + channel) / "Folder.00001";
        std::filesystem::create_directories(sub);
        for (int n = 1; n <= 3; ++n)
            qxtest::WriteSignalFile(sub / ("AA_CH" + channel + "-" + std::to_string(n) + ".sig"), 1, 48);
    }
    const std::string savedFolder = QxApp().defaultSavePath;
    QxApp().defaultSavePath = dir.string();
    std::vector<std::pair<std::string, std::string>> made;
    QxNewChannelMakers spy;
    spy.longName = [&](QxSystem*, const std::string& folder, const std::string& first) {
        made.emplace_back(folder, first);
        return nullptr;  // recorded only
    };
    const MakersInContext installed(system(), spy);
    run(kCmdSplitFilePlayback, [&](QDialog& d) {
        auto* page = dynamic_cast<QxDialogNewChannelMultiFileAb*>(asNew(d).ChannelPage()->KindPage(K::kSplitFile));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(text(page, I::kPrefix), "AA");
        auto* list = qx::ui::item<qx::ui::ListView>(page, I::kList);
        ASSERT_EQ(list->topLevelItemCount(), 2);
        const QString question = "This set of SplitFiles contains:  \n\n3\tFiles \n48\tSamples per file";
        qxtest::messages().expect(qx::IDNO, question);
        qxtest::messages().expect(qx::IDYES, question);
        click(&d, qx::IDOK);
    });
    EXPECT_EQ(qxtest::messages().pending(), 0u);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].first, dir.string() + "/Run_CH02");
    EXPECT_EQ(made[0].second, (dir / "Run_CH02" / "Folder.00001" / "AA_CH02-1.sig").string());
    QxApp().defaultSavePath = savedFolder;
}

// The openers of a generator system ("-demo -generator"): every command
// that opens the New dialog there opens the Generator tab alone with the
// three generator kinds, but SubChannel, which offers its own page; the
// card system's commands are disabled; the same
// program's card system still gets its three tabs, and the Parameter tab's
// tree lists the card system only.
TEST_F(NewDialogGeneratorSystem, OpenersOfferTheGeneratorTabAndCardCommandsAreDisabled)
{
    ASSERT_TRUE(QxApp().scriptingAvailable);
    auto* gen = dynamic_cast<QxGenCard*>(QxApp().detectedGenCards.at(0));
    ASSERT_NE(gen, nullptr);
    QxSystem* genSystem = gen->GetSystem();
    ASSERT_NE(genSystem, nullptr);
    QxMainFrame& frame = *m_demo->Frame();
    ASSERT_TRUE(frame.ActivateSystemDisplay(genSystem->GetSystemName()));

    struct Row {
        std::uint32_t command;
        std::uint32_t kindMask;
    } rows[] = {
        {kCmdNewMath, 0x380},
        {kCmdNewChannel, 0x380},
        {kCmdNewChannelDisplay, 0x001},
        {kCmdLoadChannel, 0x100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.command);
        expectModal([&](QDialog& d) {
            QxDialogNew& n = asNew(d);
            EXPECT_EQ(n.TabMask(), 0x20u);
            EXPECT_EQ(n.KindMask(), r.kindMask);
            EXPECT_EQ(tabTexts(n), QStringList{"Generator"});
            EXPECT_EQ(n.ChannelPage(), nullptr);
            EXPECT_EQ(n.ParameterPage(), nullptr);
            QStringList kinds = kindTexts(n.GeneratorPage());
            for (QString& k : kinds)
                k = k.trimmed();
            EXPECT_EQ(kinds, (QStringList{"Equation", "Predefined", "Standard"}));
            EXPECT_EQ(n.GeneratorPage()->ShownKind(), K::kEquation);
            click(&d, qx::IDCANCEL);
        });
        frame.routeMainCommand(r.command);
        EXPECT_EQ(qxtest::pendingModals(), 0u);
    }
    // SubChannel cuts a piece of a waveform: the Channel tab with the Sub
    // Channel page, as in a card system.
    expectModal([&](QDialog& d) {
        QxDialogNew& n = asNew(d);
        EXPECT_EQ(n.TabMask(), 0x01u);
        EXPECT_EQ(n.KindMask(), 0x010u);
        EXPECT_EQ(tabTexts(n), QStringList{"Channel"});
        ASSERT_NE(n.ChannelPage(), nullptr);
        QStringList kinds = kindTexts(n.ChannelPage());
        for (QString& k : kinds)
            k = k.trimmed();
        EXPECT_EQ(kinds, QStringList{"Sub Channel"});
        EXPECT_EQ(n.ChannelPage()->ShownKind(), K::kSubChannel);
        click(&d, qx::IDCANCEL);
    });
    frame.routeMainCommand(kCmdNewSubChannel);
    EXPECT_EQ(qxtest::pendingModals(), 0u);
    // The card system's kinds have no command here; Math becomes "Generator...".
    const auto state = [&](std::uint32_t id) {
        qx::ui::RecordingCmdUI ui(id);
        std::vector<qx::ui::CmdTarget*> route = frame.route();
        qx::ui::routeUpdate(route, ui);
        return std::make_pair(ui.enabled, ui.text);
    };
    for (std::uint32_t id : {kCmdNewAveraged, kCmdNewFft, kCmdNewExtendedMath, kCmdAutoSavePlayback,
                             kCmdSplitFilePlayback, kCmdWaveformParameters})
        EXPECT_FALSE(state(id).first) << id;
    EXPECT_EQ(state(kCmdNewMath), std::make_pair(true, QString("Generator...")));

    // The card system of the same program.
    QxSystem* cardSystem = m_demo->System();
    ASSERT_NE(cardSystem, genSystem);
    ASSERT_TRUE(frame.ActivateSystemDisplay(cardSystem->GetSystemName()));
    expectModal([&](QDialog& d) {
        QxDialogNew& n = asNew(d);
        EXPECT_EQ(tabTexts(n), (QStringList{"Channel", "Parameter", "Analysis"}));
        EXPECT_EQ(n.GeneratorPage(), nullptr);
        auto* tree = qx::ui::item<QTreeWidget>(n.ParameterPage(), QxNewParamIds::kTree);
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        EXPECT_EQ(tree->topLevelItem(0)->text(0), QString::fromStdString(cardSystem->GetSystemName()));
        click(&d, qx::IDCANCEL);
    });
    frame.routeMainCommand(kCmdNewChannelDisplay);
    EXPECT_EQ(qxtest::pendingModals(), 0u);
}

// Without an active system the math, sub-channel and averaging pages stay
// empty and OK on each makes nothing (and closes).
TEST_F(NewDialog, PagesWithoutAnActiveSystemAreEmptyAndMakeNothing)
{
    const QxNewSystemQuery previous = QxSetNewDialogSystemQuery([] { return static_cast<QxSystem*>(nullptr); });
    const std::int32_t before = system().GetChannelCount();
    struct Row {
        QString kind;
        std::uint32_t id;
        std::vector<int> combos;
    } rows[] = {
        {"Math channel", K::kMath, {QxNewMathIds::kOperand1, QxNewMathIds::kOperand2, QxNewMathIds::kResult}},
        {"Sub Channel", K::kSubChannel, {QxNewSubIds::kSource, QxNewSubIds::kResult}},
        {"Average channel", K::kAverage, {QxNewAvgIds::kSource, QxNewAvgIds::kResult}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind.toStdString());
        open(0x01, 0x051, [&](QDialog& d) {
            QxDialogNewChannel* kinds = asNew(d).ChannelPage();
            QWidget* page = kinds->KindPage(r.id);
            ASSERT_NE(page, nullptr);
            for (int id : r.combos)
                EXPECT_EQ(qx::ui::item<QComboBox>(page, id)->count(), 0) << id;
            selectKind(kinds, r.kind);
            click(&d, qx::IDOK);
            EXPECT_FALSE(d.isVisible());
        });
    }
    EXPECT_EQ(qxtest::messages().shown().size(), 0u);
    EXPECT_EQ(system().GetChannelCount(), before);
    QxSetNewDialogSystemQuery(previous);
}

// The system refusing the new channel (its property bar cannot be made):
// "Cannot load channel." once, the channel gone, the system as it was;
// the same for a channel without an available record.
TEST_F(NewDialog, MathChannelTheSystemRefusesGivesItsMessage)
{
    ASSERT_TRUE(demo().OneShot());
    const std::int32_t before = system().GetChannelCount();
    {
        RefusingChannelBars refusing{demo().App().Context()};
        qxtest::messages().expect(qx::IDOK, "Cannot load channel.");
        run(kCmdNewMath, [&](QDialog& d) { click(&d, qx::IDOK); });
    }
    EXPECT_EQ(qxtest::messages().pending(), 0u);
    EXPECT_EQ(system().GetChannelCount(), before);
    EXPECT_EQ(system().FindChannelByName("Ch 03"), nullptr);
    // Accepted again once the bars can be made.
    run(kCmdNewMath, [&](QDialog& d) { click(&d, qx::IDOK); });
    EXPECT_EQ(system().GetChannelCount(), before + 1);
}

// The averaging page's method buttons, from the opening state (Running
// Average over a source of five records), one sequence of clicks a row.
TEST_F(NewDialog, AveragingButtonsSetChecksEnablesAndTheRecordsText)
{
    constexpr std::int32_t kRecords = 5;
    ASSERT_NO_FATAL_FAILURE(captureRecords(kRecords));
    namespace A = QxNewAvgIds;
    struct State {
        int average, coAdd, running, multiRecord;                // checked
        bool runningOn, coAddOn, multiRecordOn, intermediateOn;  // enabled
        const char* multiRecordText;
        bool recordShown;
    };
    struct Row {
        std::vector<int> clicks;
        State state;
    } rows[] = {
        {{}, {1, 0, 1, 0, true, false, false, false, "Average MulRec", true}},
        {{A::kRunning}, {1, 0, 0, 0, true, true, true, false, "Average MulRec", false}},
        {{A::kRunning, A::kCoAdd}, {0, 1, 0, 0, false, true, true, true, "CoAdd MulRec", false}},
        {{A::kRunning, A::kCoAdd, A::kAverage}, {1, 0, 0, 0, true, true, true, false, "Average MulRec", false}},
        {{A::kRunning, A::kMultiRecord}, {1, 0, 0, 1, false, true, true, false, "Average MulRec", false}},
        {{A::kRunning, A::kMultiRecord, A::kMultiRecord},
         {1, 0, 0, 0, true, true, true, false, "Average MulRec", false}},
        {{A::kRunning, A::kMultiRecord, A::kCoAdd, A::kAverage},
         {1, 0, 0, 1, false, true, true, false, "Average MulRec", false}},
        {{A::kRunning, A::kCoAdd, A::kMultiRecord, A::kMultiRecord},
         {0, 1, 0, 0, false, true, true, true, "CoAdd MulRec", false}},
        {{A::kRunning, A::kRunning}, {1, 0, 1, 0, true, false, false, false, "Average MulRec", true}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.clicks.size());
        run(kCmdNewAveraged, [&](QDialog& d) {
            QWidget* page = asNew(d).ChannelPage()->KindPage(K::kAverage);
            for (int id : r.clicks) {
                ASSERT_TRUE(qx::ui::item(page, id)->isEnabled()) << id;
                click(page, id);
            }
            const State& s = r.state;
            EXPECT_EQ(qx::ui::itemCheck(page, A::kAverage), s.average);
            EXPECT_EQ(qx::ui::itemCheck(page, A::kCoAdd), s.coAdd);
            EXPECT_EQ(qx::ui::itemCheck(page, A::kRunning), s.running);
            EXPECT_EQ(qx::ui::itemCheck(page, A::kMultiRecord), s.multiRecord);
            EXPECT_EQ(qx::ui::item(page, A::kRunning)->isEnabled(), s.runningOn);
            EXPECT_EQ(qx::ui::item(page, A::kCoAdd)->isEnabled(), s.coAddOn);
            EXPECT_EQ(qx::ui::item(page, A::kMultiRecord)->isEnabled(), s.multiRecordOn);
            EXPECT_EQ(qx::ui::item(page, A::kIntermediate)->isEnabled(), s.intermediateOn);
            EXPECT_EQ(text(page, A::kMultiRecord), s.multiRecordText);
            EXPECT_EQ(!qx::ui::item(page, A::kRecord)->isHidden(), s.recordShown);
            click(&d, qx::IDCANCEL);
        });
    }
    demo().Card()->SetMultipleRecord(0);
}

// OK stopping early (no source) leaves nothing behind: leaving the depth
// edit afterwards recomputes the limits.
TEST_F(NewDialog, AveragingLimitsFollowTheDepthEditAfterAnOkWithoutSource)
{
    ASSERT_TRUE(demo().OneShot());
    namespace A = QxNewAvgIds;
    int made = 0;
    QxNewChannelMakers spy;
    spy.average = [&](QxSystem*, QxChannel*, const QxControlVertAvgInfo&) -> QxChannel* {
        ++made;
        return nullptr;
    };
    const MakersInContext installed(system(), spy);
    run(kCmdNewAveraged, [&](QDialog& d) {
        auto* page = dynamic_cast<QxDialogNewAvgChannel*>(asNew(d).ChannelPage()->KindPage(K::kAverage));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(text(page, A::kCountMax), "Max: 256");
        auto* source = qx::ui::item<QComboBox>(page, A::kSource);
        source->setCurrentIndex(-1);
        EXPECT_TRUE(page->OnNewOK());
        EXPECT_EQ(made, 0);
        // Silently back to a source and a plain average: only leaving the
        // depth edit tells the page.
        source->setCurrentIndex(0);
        qx::ui::setItemCheck(page, A::kRunning, 0);
        type(page, A::kDepth, "100");
        EXPECT_NE(text(page, A::kCountMax), "Max: 256");
        click(&d, qx::IDCANCEL);
    });
}

// Each condition radio gives its condition; checking the feature box
// takes the checked radio's condition, upward when none is checked.
TEST_F(NewDialog, SubChannelRadiosGiveTheirConditions)
{
    namespace S = QxNewSubIds;
    struct Side {
        int feature, peak, trough, up, down, any;
        const QxSubChannelLimit& (QxDialogNewSubChannel::*limit)() const;
    } sides[] = {
        {S::kStartFeature, S::kStartPeak, S::kStartTrough, S::kStartUp, S::kStartDown, S::kStartAny,
         &QxDialogNewSubChannel::StartLimit},
        {S::kFinishFeature, S::kFinishPeak, S::kFinishTrough, S::kFinishUp, S::kFinishDown, S::kFinishAny,
         &QxDialogNewSubChannel::FinishLimit},
    };
    run(kCmdNewSubChannel, [&](QDialog& d) {
        auto* page = dynamic_cast<QxDialogNewSubChannel*>(asNew(d).ChannelPage()->KindPage(K::kSubChannel));
        ASSERT_NE(page, nullptr);
        for (const Side& side : sides) {
            SCOPED_TRACE(side.feature);
            const auto cond = [&] { return (page->*side.limit)().Cond; };
            EXPECT_EQ(cond(), 0);
            EXPECT_FALSE(qx::ui::item(page, side.peak)->isEnabled());
            click(page, side.feature);
            EXPECT_EQ(cond(), 4);  // the default radio: upward
            const std::pair<int, std::int32_t> radios[] = {
                {side.peak, 7}, {side.trough, 8}, {side.up, 4}, {side.down, 5}, {side.any, 6}};
            for (const auto& [radio, expected] : radios) {
                click(page, radio);
                EXPECT_EQ(cond(), expected) << radio;
                // Off and on again: the checked radio's condition.
                click(page, side.feature);
                EXPECT_EQ(cond(), 0);
                EXPECT_FALSE(qx::ui::item(page, radio)->isEnabled());
                click(page, side.feature);
                EXPECT_EQ(cond(), expected) << radio;
            }
            // No radio checked: upward.
            click(page, side.feature);
            for (const auto& radio : radios)
                qx::ui::setItemCheck(page, radio.first, 0);
            click(page, side.feature);
            EXPECT_EQ(cond(), 4);
        }
        click(&d, qx::IDCANCEL);
    });
}

// The New dialog clears the system's selected channel: Delete Channel and
// Channel Color then do nothing and show nothing, until a channel is
// selected again.
TEST_F(NewDialog, ChannelCommandsDoNothingAfterTheDialogClearedTheSelection)
{
    ASSERT_TRUE(demo().OneShot());
    QxChannel* ch2 = system().GetChannelAt(1);
    system().SetSelectedChannel(ch2);
    run(kCmdNewChannel, [&](QDialog& d) { click(&d, qx::IDCANCEL); });
    ASSERT_EQ(system().GetSelectedChannel(), nullptr);
    const std::int32_t channels = system().GetChannelCount();
    const std::uint32_t color = ch2->GetColor();
    const std::size_t boxes = qxtest::messages().shown().size();
    for (std::uint32_t command : {kCmdDeleteChannel, kCmdChannelColor})
        frame().routeMainCommand(command);
    EXPECT_EQ(qxtest::messages().shown().size(), boxes);
    EXPECT_EQ(qxtest::pendingModals(), 0u);
    EXPECT_EQ(system().GetChannelCount(), channels);
    EXPECT_EQ(ch2->GetColor(), color);
    // Selected again: Delete Channel answers (a card channel stays).
    system().SetSelectedChannel(ch2);
    qxtest::messages().expect(qx::IDOK);
    frame().routeMainCommand(kCmdDeleteChannel);
    EXPECT_EQ(qxtest::messages().pending(), 0u);
    EXPECT_EQ(qxtest::messages().shown().size(), boxes + 1);
    EXPECT_EQ(system().GetChannelCount(), channels);
}

// The "One Channel" page's levels and method act on the channel's range in
// the display at once, and Cancel does not take them back.
TEST_F(NewDialog, ParameterLevelsAndMethodReachTheRange)
{
    ASSERT_TRUE(demo().OneShot());
    ASSERT_TRUE(demo().WaitIdle());
    namespace P = QxNewParamIds;
    QxTrace* trace = demo().Display()->FindTrace(system().GetChannelAt(0));
    ASSERT_NE(trace, nullptr);
    const qx::ComPtr<IRange> range = trace->GetDisplayRange();
    ASSERT_TRUE(range);
    range->put_Reference(rtLowReference, 0.125);
    range->put_Reference(rtMiddleReference, 0.5);
    range->put_Reference(rtHighReference, 0.9);
    range->put_CalculateReferencesMethod(crmMinMax);
    const auto reference = [&](enumRefType r) {
        double v = 0;
        range->get_Reference(r, &v);
        return v;
    };
    open(0x04, 0x001, [&](QDialog& d) {
        QxDialogNewParameter1* one = selectParameterChannel(d, "Ch 01");
        ASSERT_NE(one, nullptr);
        ASSERT_FALSE(qx::ui::item(one, P::kList)->isHidden());
        EXPECT_EQ(text(one, P::kLow), "13");  // 12.5 rounds half up
        EXPECT_EQ(text(one, P::kMiddle), "50");
        EXPECT_EQ(text(one, P::kMethod), "MinMax");
        // Text without a number: one beep, the previous level, the range
        // untouched.
        const int beeps = qxtest::messages().beeps();
        type(one, P::kMiddle, "abc");
        EXPECT_EQ(qxtest::messages().beeps(), beeps + 1);
        EXPECT_EQ(text(one, P::kMiddle), "50");
        EXPECT_DOUBLE_EQ(reference(rtMiddleReference), 0.5);
        // The up arrow at 100 stays 100.
        type(one, P::kHigh, "100");
        EXPECT_DOUBLE_EQ(reference(rtHighReference), 1.0);
        spin(one, P::kHighSpin, true);
        EXPECT_EQ(text(one, P::kHigh), "100");
        EXPECT_DOUBLE_EQ(reference(rtHighReference), 1.0);
        spin(one, P::kLowSpin, false);
        EXPECT_EQ(text(one, P::kLow), "12");
        EXPECT_DOUBLE_EQ(reference(rtLowReference), 0.12);
        choose(one, P::kMethod, "Histogram");
        CalculateRefMethod method = crmMinMax;
        range->get_CalculateReferencesMethod(&method);
        EXPECT_EQ(method, crmHistogram);
        click(&d, qx::IDCANCEL);
    });
    CalculateRefMethod method = crmMinMax;
    range->get_CalculateReferencesMethod(&method);
    EXPECT_EQ(method, crmHistogram);
    EXPECT_DOUBLE_EQ(reference(rtHighReference), 1.0);
}

// The parameters, method and High level chosen on the Parameter tab come
// back with a saved setup ("WFP Param", "WFP Method", "WFP Ref High").
TEST_F(NewDialog, ChosenParametersComeBackWithASavedSetup)
{
    ASSERT_TRUE(demo().OneShot());
    ASSERT_TRUE(demo().WaitIdle());
    namespace P = QxNewParamIds;
    const auto choose3 = [&](std::vector<int> rows, const QString& method, const QString& high) {
        open(0x04, 0x001, [&](QDialog& d) {
            QxDialogNewParameter1* one = selectParameterChannel(d, "Ch 01");
            ASSERT_NE(one, nullptr);
            auto* list = qx::ui::item<qx::ui::ListView>(one, P::kList);
            ASSERT_GE(list->topLevelItemCount(), 5);
            click(one, P::kDeselectAll);
            for (int row : rows)
                userCheck(list, row, true);
            choose(one, P::kMethod, method);
            type(one, P::kHigh, high);
            click(&d, qx::IDOK);
        });
    };
    const auto shown = [&] {
        std::vector<int> checked;
        QString method, high;
        open(0x04, 0x001, [&](QDialog& d) {
            QxDialogNewParameter1* one = selectParameterChannel(d, "Ch 01");
            ASSERT_NE(one, nullptr);
            auto* list = qx::ui::item<qx::ui::ListView>(one, P::kList);
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                if (list->isChecked(i))
                    checked.push_back(i);
            method = text(one, P::kMethod);
            high = text(one, P::kHigh);
            click(&d, qx::IDCANCEL);
        });
        return std::make_tuple(checked, method, high);
    };
    choose3({1, 4}, "Histogram", "80");
    ASSERT_EQ(shown(), std::make_tuple(std::vector<int>{1, 4}, QString("Histogram"), QString("80")));
    const std::string saved = (qx::settingsDir() / "newdlg_parameters.ini").string();
    ASSERT_TRUE(demo().App().SaveConfiguration(saved));
    choose3({2}, "MinMax", "70");
    qxtest::dialogs().expectOpen({QString::fromStdString(saved)});
    ASSERT_TRUE(frame().routeMainCommand(kCmdLoadSetup));
    ASSERT_TRUE(qxtest::spinUntil([&] { return !demo().App().IsLoadSetupRunning(); }));
    EXPECT_EQ(shown(), std::make_tuple(std::vector<int>{1, 4}, QString("Histogram"), QString("80")));
    std::filesystem::remove(saved);
}

// A channel removed while the Parameter tab is open: its item still holds
// its buffer, so selecting it again shows its parameters or no data.
TEST_F(NewDialog, AChannelRemovedWhileTheParameterTabIsOpenIsSafeToSelect)
{
    ASSERT_TRUE(demo().OneShot());
    ASSERT_TRUE(demo().WaitIdle());
    run(kCmdNewMath, [&](QDialog& d) { click(&d, qx::IDOK); });
    QxChannel* math = system().FindChannelByName("Ch 03");
    ASSERT_NE(math, nullptr);
    ASSERT_NE(demo().Display()->FindTrace(math), nullptr);
    namespace P = QxNewParamIds;
    open(0x04, 0x001, [&](QDialog& d) {
        QxDialogNewParameter1* one = selectParameterChannel(d, "Ch 03");
        ASSERT_NE(one, nullptr);
        auto* tree = qx::ui::item<QTreeWidget>(asNew(d).ParameterPage(), P::kTree);
        QTreeWidgetItem* item = tree->currentItem();
        ASSERT_TRUE(item && item->text(0).startsWith("Ch 03"));
        tree->setCurrentItem(tree->topLevelItem(0));
        system().RemoveChannel(math);
        ASSERT_EQ(system().FindChannelByName("Ch 03"), nullptr);
        tree->setCurrentItem(item);
        auto* list = qx::ui::item<qx::ui::ListView>(one, P::kList);
        if (!list->isHidden() && list->topLevelItemCount() > 0) {
            userCheck(list, 0, !list->isChecked(0));
            click(one, P::kSelectAll);
        }
        type(one, P::kHigh, "70");
        click(&d, qx::IDCANCEL);
    });
}

// An AutoSave run of the emulated card, played back through the New
// dialog: the series is listed with its record count; the system refusing
// the channel gives "Cannot load channel." and adds nothing; the playback
// channel made then shows the third file as its record 3.
TEST_F(NewDialog, AnAutoSaveRunIsListedAndPlayedBack)
{
    namespace I = QxNewPlaybackIds;
    constexpr std::int32_t kRecords = 4;
    const std::filesystem::path out = qxtest::freshDir("newdlg_autosave_run");
    const std::string savedFolder = QxApp().autoSavePath;
    QxApp().autoSavePath = out.string();
    {
        QxAutoSaveDialog dialog(&system(), [&] { return std::vector<QxSystem*>{&system()}; });
        ASSERT_TRUE(dialog.create());
        QxDlgChannelAutosave* page = dialog.Page();
        for (QTreeWidgetItem* item : dialog.Tree()->ChannelItems())
            if (item->text(0) == "Ch 01")
                item->setCheckState(0, Qt::Checked);
        ASSERT_EQ(dialog.Tree()->GetCheckedCount(), 1);
        qx::ui::setItemText(page, QxAutoSaveIds::kRecords, QString::number(kRecords));
        click(&dialog, QxAutoSaveIds::kStart);
        ASSERT_TRUE(qxtest::spinUntil([&] { return !page->IsRunning(); }, 60000));
        ASSERT_TRUE(text(page, QxAutoSaveIds::kStatus).startsWith("Done "))
            << text(page, QxAutoSaveIds::kStatus).toStdString();
    }
    // The run's last capture may still be read back; the files are complete once "Done" shows.
    (void)demo().WaitIdle();
    std::filesystem::path third;
    std::size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out))
        if (e.is_regular_file() && e.path().extension() == ".sig") {
            ++files;
            if (e.path().filename().string().ends_with("-3.sig"))
                third = e.path();
        }
    ASSERT_EQ(files, std::size_t{kRecords});
    ASSERT_FALSE(third.empty());

    const std::int32_t before = system().GetChannelCount();
    run(kCmdAutoSavePlayback, [&](QDialog& d) {
        auto* page = dynamic_cast<QxDialogNewChannelMultiFileAb*>(asNew(d).ChannelPage()->KindPage(K::kAutoSave));
        ASSERT_NE(page, nullptr);
        auto* list = qx::ui::item<qx::ui::ListView>(page, I::kList);
        ASSERT_EQ(list->topLevelItemCount(), 1);
        EXPECT_TRUE(list->topLevelItem(0)->text(0).endsWith("_CH01")) << list->topLevelItem(0)->text(0).toStdString();
        EXPECT_EQ(list->topLevelItem(0)->text(2), QString::number(kRecords));
        {
            RefusingChannelBars refusing{demo().App().Context()};
            qxtest::messages().expect(qx::IDOK, "Cannot load channel.");
            EXPECT_TRUE(page->OnNewOK());
        }
        EXPECT_EQ(qxtest::messages().pending(), 0u);
        EXPECT_EQ(system().GetChannelCount(), before);
        click(&d, qx::IDOK);
    });
    ASSERT_EQ(system().GetChannelCount(), before + 1);
    auto* playback = dynamic_cast<QxChannelLongNameTree*>(system().GetChannelAt(before));
    ASSERT_NE(playback, nullptr);
    EXPECT_NE(playback->GetChannelNumber(), 1);  // card channel 1 keeps its number
    ASSERT_EQ(playback->GetAvailableRecordCount(), kRecords);

    // The third file, through the signal-buffer library.
    qx::ComPtr<ITarnBuffer> file;
    ASSERT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, 1, IID_ITarnBuffer, file.putVoid()), S_OK);
    ASSERT_EQ(file->Load(qx::Bstr::fromUtf8(third.string()).get(), 0, 0x7fffffff, 0x7fffffff, 0x7fffffff), S_OK);
    std::intptr_t base = 0;
    LONG size = 0;
    file->get_BaseData(&base);
    file->get_Size(&size);
    ASSERT_GT(size, 0);
    ASSERT_TRUE(playback->SetCurrentRecord(2));
    for (LONG i = 0; i < size; i += 7) {
        std::int32_t code = 0;
        ASSERT_EQ(playback->GetSample(2, i, code), 0) << i;
        ASSERT_EQ(code, reinterpret_cast<const std::int32_t*>(base)[i]) << i;
    }
    QxApp().autoSavePath = savedFolder;
}

// The user's road with Continuous running: a math, a sub-channel and an
// averaged channel made from the New dialog by their commands appear in
// the display and publish a new version with the frames that follow; the
// Preferences' Apply changes the program's fields, Cancel nothing.
TEST_F(NewDialog, ChannelsMadeWhileContinuousRunsFollowTheFrames)
{
    ASSERT_TRUE(demo().OneShot());
    ASSERT_TRUE(frame().routeMainCommand(kCmdContinuous));
    const std::int32_t before = system().GetChannelCount();
    run(kCmdNewMath, [&](QDialog& d) {
        QWidget* page = asNew(d).ChannelPage()->KindPage(K::kMath);
        choose(page, QxNewMathIds::kOperand1, "Ch 01");
        choose(page, QxNewMathIds::kOperand2, "Ch 02");
        click(page, QxNewMathIds::kButton1);
        click(&d, qx::IDOK);
    });
    run(kCmdNewSubChannel, [&](QDialog& d) { click(&d, qx::IDOK); });
    run(kCmdNewAveraged, [&](QDialog& d) { click(&d, qx::IDOK); });
    ASSERT_EQ(system().GetChannelCount(), before + 3);
    QxChannel* made[3] = {system().GetChannelAt(before), system().GetChannelAt(before + 1),
                          system().GetChannelAt(before + 2)};
    EXPECT_EQ(made[0]->GetMathOperation(), 1);
    // Each is shown in the display and follows the captures.
    std::int64_t versions[3];
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(demo().Display()->FindTrace(made[i]), nullptr);
        ASSERT_NE(made[i]->GetBuffer(), nullptr);
        versions[i] = made[i]->GetBuffer()->GetCurrentVersion();
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(qxtest::spinUntil([&] { return made[i]->GetBuffer()->GetCurrentVersion() >= versions[i] + 3; }))
            << "channel " << i;
    ASSERT_TRUE(frame().routeMainCommand(kCmdStop));
    ASSERT_TRUE(demo().WaitIdle());

    // Preferences: Apply takes the alignment, Cancel leaves it.
    namespace O = QxOptionsIds;
    const std::int16_t alignment = QxApp().defaultTraceAlignment;
    const int target = alignment == 1 ? O::kSmart : O::kByStart;
    const std::int16_t expected = alignment == 1 ? 2 : 1;
    run(kCmdPreferences, [&](QDialog& d) {
        click(&d, target);
        click(&d, qx::IDCANCEL);
    });
    EXPECT_EQ(QxApp().defaultTraceAlignment, alignment);
    run(kCmdPreferences, [&](QDialog& d) {
        click(&d, target);
        click(&d, qx::IDOK);
    });
    EXPECT_EQ(QxApp().defaultTraceAlignment, expected);
}

// Save Channel of the shipped ten records with one file per record: ten
// files through the wait dialog; a Cancel at 30 % stops after the file
// under way, and the files written stay, each complete.
TEST_F(NewDialog, ASplitSaveOfTheShippedRecordsWritesTenFilesAndCancelKeepsTheWrittenOnes)
{
    const QString shipped = QDir::current().absoluteFilePath("User/Demo records.sig");
    ASSERT_TRUE(QFileInfo::exists(shipped));
    const std::int32_t before = system().GetChannelCount();
    expectModal([&](QDialog& d) {
        auto& open = dynamic_cast<QxSigOpenDialog&>(d);
        open.fileDialog()->selectFile(shipped);
        static_cast<QDialog*>(open.fileDialog())->accept();
    });
    ASSERT_TRUE(frame().routeMainCommand(kCmdLoadChannel));
    ASSERT_EQ(system().GetChannelCount(), before + 1);
    QxChannel* records = system().GetChannelAt(before);
    ASSERT_EQ(records->GetRecordCount(), 10);

    const auto filesIn = [](const std::filesystem::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto recordFile = [](int n) {
        char name[32];
        std::snprintf(name, sizeof name, "rec%02d.sig", n);
        return std::string(name);
    };
    // Saves `records` split into `dir`; `whileWaiting` drives the wait
    // dialog.
    const auto save = [&](const std::filesystem::path& dir, qxtest::ModalHandler whileWaiting) {
        expectModal([&](QDialog& d) {
            auto& dialog = dynamic_cast<QxSaveSignalDlg&>(d);
            ASSERT_FALSE(qx::ui::item(&dialog, QxSaveSignalIds::kSplitRecords)->isHidden());
            click(&dialog, QxSaveSignalIds::kSplitRecords);
            dialog.fileDialog()->selectFile(QString::fromStdString((dir / "rec.sig").string()));
            static_cast<QDialog*>(dialog.fileDialog())->accept();
        });
        expectModal(std::move(whileWaiting));
        system().SaveChannel(records);
        EXPECT_EQ(qxtest::pendingModals(), 0u);
    };

    // The records are written between the window's events: the test
    // delivers them until `done` holds (bounded).
    const auto deliverUntil = [](const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 20000)
            qxtest::deliverPostedEvents();
        return done();
    };
    const auto untilEnded = [&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Saving split multiple record");
        bool ended = false;
        QObject::connect(&d, &QDialog::finished, [&] { ended = true; });
        EXPECT_TRUE(deliverUntil([&] { return ended; }));
    };
    const std::filesystem::path whole = qxtest::freshDir("newdlg_split_whole");
    save(whole, untilEnded);
    std::vector<std::string> ten;
    for (int n = 1; n <= 10; ++n)
        ten.push_back(recordFile(n));
    ASSERT_EQ(filesIn(whole), ten);

    // Cancel as the fourth file starts, the window showing 30 %: that file
    // is finished, no other is begun. The files are written on the job's
    // worker: the user's click reaches the window on the GUI thread while
    // the worker holds the fourth file open.
    const std::filesystem::path part = qxtest::freshDir("newdlg_split_cancel");
    int writes = 0;  // the worker's
    QString shownAtCancel;
    std::mutex clickLock;
    std::condition_variable clicked;
    bool done = false;
    qx::setAtomicWriteFailureHookForTests([&](const std::filesystem::path& target) {
        if (target.parent_path() != part || ++writes != 4)
            return false;
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                if (QxHaldenWaitDialog* wait = QxHaldenWaitDialog::Running()) {
                    shownAtCancel = qx::ui::itemText(wait, QxWaitIds::kPercent);
                    click(wait, qx::IDCANCEL);
                }
                std::lock_guard lock(clickLock);
                done = true;
                clicked.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(clickLock);
        clicked.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
        return false;
    });
    save(part, untilEnded);
    qx::setAtomicWriteFailureHookForTests(nullptr);
    EXPECT_EQ(shownAtCancel, "30%");
    const std::vector<std::string> written = filesIn(part);
    ASSERT_EQ(written, std::vector<std::string>(ten.begin(), ten.begin() + 4));
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(written[i]);
        EXPECT_EQ(std::filesystem::file_size(part / written[i]), std::filesystem::file_size(whole / written[i]));
    }
}
