// The main frame: its tool bar, SuperRes list, layout rules, shortcuts,
// command-state rules, full screen, display cycling and the closing loop.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QToolBar>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/core/helpers.h"
#include "app/model/appcontext.h"
#include "app/model/systemsinks.h"
#include "app/res/commandids.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/ui/bars/watchbar.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/frame/systemui.h"
#include "platform/paths/paths.h"
#include "platform/shell/shell.h"
#include "platform/ui/actions.h"
#include "platform/ui/message.h"
#include "platform/ui/strings.h"
#include "tests/support/gui_test.h"

namespace {

using qxtest::messages;

// A widget and a system view in one, so the frame can host it in a child window and also ask it
// for its kind and edit state. It draws nothing: tests set `kind` and `editMode` directly and read
// back which commands reached it.
class FakeView : public QWidget, public IQxSystemView {
public:
    // `decimatedCommands`: the view answers deep memory zoom and the
    // minimum time base (a decimated display outside the route).
    explicit FakeView(bool decimatedCommands = false)
    {
        // Counted rather than done. DroppedFiles reads the count to see that a drop ends with one
        // Arrange Channels sent to the view.
        addCommand(kCmdArrangeChannels, [this] { ++arranged; });
        // Views made by makeRig() leave this out, so there Deep Memory Zoom has no handler in the
        // active view. An entry in `ran` therefore shows that the frame went to the decimated
        // display itself.
        if (decimatedCommands) {
            addCommand(kCmdDeepMemoryZoom, [this] { ran.push_back(kCmdDeepMemoryZoom); });
            addCommand(33141, [this] { ran.push_back(33141); });
        }
    }
    QxViewKind kind = QxViewKind::ScopeDisplay;
    bool editMode = false;
    int arranged = 0;
    std::vector<std::uint32_t> ran;
    QxViewKind GetViewKind() const override { return kind; }
    bool IsInEditMode() const override { return editMode; }
    void Repaint() override {}
    void onUpdate(qx::ui::View*, std::intptr_t, void*) override {}
};

// A system document as the frame sees it.
class FakeSystem : public qx::ui::Document, public IQxFrameSystem {
public:
    std::string name = "Demo";
    // Also decides the answer of GetSuperResState() and whether acquisition commands are enabled,
    // so clearing it takes the master card away for all three.
    bool card = true;
    bool generator = false;
    bool decimated = false;
    // Feeds CanOpenView() alone and does not follow the document's real views. Its name hides the
    // base class's views(), so tests that want the real list must call qx::ui::Document::views()
    // by its full name.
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
    // Called on each quit signal. A test that closes the frame counts through this into its own
    // variables, because the document and its `quitSignals` are gone afterwards.
    std::function<void()> onQuit;
    void SignalQuit() override
    {
        ++quitSignals;
        if (onQuit)
            onQuit();
    }
    // The old value is tested before the decrement, so 3 gives false, false, false and then true
    // on the fourth call. Later calls go below zero and stay true. The timeout is ignored, so a
    // pass takes no real waiting time.
    bool WaitForRefreshThreadEnd(std::chrono::milliseconds) override { return passesToEnd-- <= 0; }

    // SuperRes: the card's state and what was asked of it.
    SuperResState superRes{8, 256, 1};
    bool superResFlag = false;
    // The history of what was sent to the card, oldest first, as (on, factor). Tests look at
    // back() for the latest change and at the size to prove that nothing was sent.
    std::vector<std::pair<bool, std::uint32_t>> cardSuperRes;
    std::vector<std::pair<bool, bool>> pageRefreshes;  // (toggled, bits)
    bool SuperResOn() const override { return superResFlag; }
    bool GetSuperResState(SuperResState& out) const override
    {
        // The state is written even without a card, so the return value alone tells whether it
        // counts.
        out = superRes;
        return card;
    }
    void SetCardSuperRes(bool on, std::uint32_t factor) override
    {
        cardSuperRes.emplace_back(on, factor);
        // The factor is kept as a card would keep it, so the next fill of the combo box starts
        // from what was applied last.
        superRes.factor = factor;
    }
    void SetSuperResFlag(bool on) override { superResFlag = on; }
    void RefreshCardPage(bool toggled, bool bits) override { pageRefreshes.emplace_back(toggled, bits); }

    // Decimated view, preferences and drops.
    bool decimationMode = false;
    std::vector<std::string> switches;
    bool continuous = false;
    // Stop and check share one list, so a test sees their order as well as their number.
    std::vector<std::string> preferenceSteps;
    std::vector<QString> dropped;
    bool IsDecimationMode() const override { return decimationMode; }
    void EnterDecimatedView() override { switches.push_back("enter"); }
    void LeaveDecimatedView() override { switches.push_back("leave"); }
    bool IsContinuous() const override { return continuous; }
    void StopAcquisition() override { preferenceSteps.push_back("stop"); }
    void CheckDecimationMode(std::int32_t previous) override
    {
        // The previous size goes into the text, which lets one string comparison cover both the
        // call and its argument.
        preferenceSteps.push_back("check " + std::to_string(previous));
    }
    // A member and not a child widget, so it dies with the document. It must not be given a Qt
    // parent, which would try to delete it as a heap object.
    FakeView decimatedView{true};
    qx::ui::View* DecimatedDisplayView() const override
    {
        // Null stands for a system without a decimated display. The cast is needed because the
        // interface hands out a changeable view from a const method.
        return decimated ? const_cast<FakeView*>(&decimatedView) : nullptr;
    }
    bool AddDroppedFile(const QString& path, qx::ui::View*) override
    {
        // Accepts whatever it is given, so a file absent from `dropped` was turned away by the
        // frame before it got here.
        dropped.push_back(path);
        return true;
    }
};

namespace K {
// Short names that keep each row of the command-state table on one line.
constexpr QxViewKind Scope = QxViewKind::ScopeDisplay;
constexpr QxViewKind Decimated = QxViewKind::DecimatedDisplay;
constexpr QxViewKind Spectrum = QxViewKind::SpectrumView;
}  // namespace K

class MainFrameTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // Done in SetUp so that the strings are registered before a test body makes its first
        // frame.
        qx::ui::registerStrings(qxres::stringTable());
    }

    // A member of the fixture, so it outlives the frames the test bodies make. A frame takes its
    // services back out of the context when it is destroyed and needs the context to be there
    // still.
    QxAppContext context;

    // A frame with one document of the given kind and a view of `viewKind`.
    struct Rig {
        // The rig owns the frame. `system` and `view` are plain pointers to objects the frame's
        // document side owns, so they must not be used once the documents have closed.
        std::unique_ptr<QxMainFrame> frame;
        FakeSystem* system = nullptr;
        FakeView* view = nullptr;
    };
    // Builds the frame in the order the tests rely on: create it, add the template, show it, open
    // one document. The result is a visible frame with an active FakeSystem and FakeView. Default
    // services are empty, which leaves the windows behind them unbuilt.
    Rig makeRig(bool demo = false, QxMainFrame::Services services = {})
    {
        Rig r;
        r.frame = std::make_unique<QxMainFrame>(context, demo, false, std::move(services));
        EXPECT_TRUE(r.frame->Create());
        // The template takes three factories, for the document, its child frame and its view. They
        // run again for each new document, so later openNewDocument() calls give further
        // FakeSystem objects.
        r.frame->addDocTemplate(std::make_unique<qx::ui::DocTemplate>(
            "Quillscan\nSystem", [] { return std::make_unique<FakeSystem>(); },
            [] { return QxMainFrame::NewChildFrame(); },
            [&r](qx::ui::Document&) {
                r.view = new FakeView;
                return static_cast<QWidget*>(r.view);
            }));
        r.frame->show();
        r.system = dynamic_cast<FakeSystem*>(r.frame->docTemplates()[0]->openNewDocument(*r.frame));
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // stand in a function that returns a Rig.
        EXPECT_NE(r.system, nullptr);
        // Lets the queued show and activation events run, so the new child window has settled
        // before a test asks for the active one.
        QApplication::processEvents();
        return r;
    }
};

// The tool bar "MAINFRAME" as its buttons stand, each with the text of its
// command's prompt (0: a separator).
struct ToolBarEntry {
    // Also the value an action of the bar reports: a separator has command id 0, so one comparison
    // covers buttons and separators.
    std::uint32_t id;
    const char* prompt;
};
// The order is part of what is tested. An entry with a null prompt takes its place in the order
// but its text is not compared, which holds for the separators and the combo box.
constexpr ToolBarEntry kToolBar[] = {
    {kCmdLoadChannel, "Load Channel"},
    {kCmdSaveChannel, "Save Channel"},
    {0, nullptr},
    {kCmdPrint, "Print"},
    {0, nullptr},
    {kCmdScopeMode, "Scope mode"},
    {kCmdOneShot, "One Shot"},
    {kCmdContinuous, "Continuous Mode"},
    {kCmdStop, "Stop Acquisition"},
    {kCmdForceTrigger, "Force trigger"},
    {kCmdAbort, "Abort Acquisition"},
    {0, nullptr},
    {kCmdTriggerLeftAlign, "Trigger Left Align"},
    {kCmdTriggerCenterAlign, "Trigger Center Align"},
    {kCmdTriggerRightAlign, "Trigger Right Align"},
    {0, nullptr},
    {kCmdZoomIn, "Zoom In"},
    {kCmdZoomOut, "Zoom Out"},
    {kCmdDeepMemoryZoom, "Deep Memory Zoom"},
    {0, nullptr},
    {kCmdArrangeChannels, "Arrange Channels"},
    {kCmdOverdrawMode, "Overdraw Mode"},
    {kCmdEraseDisplay, "Erase display"},
    {0, nullptr},
    {kCmdNewChannel, "Math, Averaging, SubChannel, Generator"},
    {kCmdNewFft, "FFT"},
    {kCmdNewExtendedMath, "Integral, derivative, correlation"},
    {kCmdWaveformParameters, "Waveform Parameters"},
    {kCmdAutoSavePlayback, "AutoSave Playback"},
    {0, nullptr},
    {kCmdAlignRecords, "Align Records to 1"},
    {kCmdRunPlayer, "Run Multiple Record Player"},
    {kCmdContinuousPlay, "Continuous play of multiple records."},
    {kCmdPausePlayer, "Pause Multiple Record Player"},
    {kCmdPreviousRecord, "Previous Record"},
    {kCmdNextRecord, "Next Record"},
    {0, nullptr},
    {kCmdCursor1, "Cursor 1"},
    {kCmdCursor2, "Cursor 2"},
    {0, nullptr},
    {kCmdTrackMode, "Track Mode"},
    {0, nullptr},
    {kCmdSuperRes, "SuperRes"},
    {kCmdSuperResBits, nullptr},  // the combo box of the SuperRes bits
    {0, nullptr},
    {kCmdNewDisplay, "New Display"},
    {kCmdFullScreen, "Full Screen"},
};

// The frame provides its services in the context it was made with while it
// lives and takes them back when it goes; a user interface the context has
// already (a test's) is kept, and stays after the frame.
TEST_F(MainFrameTest, TheFrameProvidesItsServicesInItsContextWhileItLives)
{
    {
        // The inner block matters: the frame is destroyed at its closing brace, so the checks
        // after it see the context without a frame.
        Rig r = makeRig();
        EXPECT_NE(dynamic_cast<QxSystemUi*>(context.SystemUi()), nullptr);
        EXPECT_EQ(context.MainFrame(), r.frame.get());
        EXPECT_NE(context.SystemFrame(), nullptr);
        EXPECT_NE(context.ChannelFileDialogs(), nullptr);
    }
    EXPECT_EQ(context.SystemUi(), nullptr);
    EXPECT_EQ(context.MainFrame(), nullptr);
    EXPECT_EQ(context.SystemFrame(), nullptr);
    EXPECT_EQ(context.ChannelFileDialogs(), nullptr);

    struct TestUi final : IQxSystemUiSink {
        std::unique_ptr<IQxChannelPropertyBar> CreateChannelBar(QxChannel*) override { return nullptr; }
    } mine;
    context.SetSystemUi(&mine);
    {
        Rig r = makeRig();
        // A frame that put in its own user interface regardless would fail here; one that cleared
        // the slot when destroyed would fail at the same check after the block.
        EXPECT_EQ(context.SystemUi(), &mine);
    }
    EXPECT_EQ(context.SystemUi(), &mine);
    // `mine` is local while the context belongs to the fixture and lives longer, so the pointer is
    // taken out before it would dangle.
    context.SetSystemUi(nullptr);
}

TEST_F(MainFrameTest, TheToolBarOfEachModeShowsItsCommandsWithTheirPrompts)
{
    std::vector<std::uint32_t> expected;
    for (const ToolBarEntry& e : kToolBar)
        expected.push_back(e.id);
    EXPECT_EQ(QxMainFrame::ToolBarButtons(false, false), expected);
    EXPECT_EQ(QxMainFrame::ToolBarButtons(true, true), expected);  // advanced demo: as the full program
    // Plain demo: Deep Memory Zoom gives way to a separator and "Launch
    // advanced demo".
    std::vector<std::uint32_t> demo;
    // One entry becomes two, so the demo list has 48 entries against 47. Deep Memory Zoom stands
    // at index 18; in the demo, 18 is a separator, 19 the launch button and 20 the separator that
    // was at 19.
    for (std::uint32_t id : expected) {
        if (id != kCmdDeepMemoryZoom) {
            demo.push_back(id);
            continue;
        }
        demo.push_back(0);
        demo.push_back(kCmdLaunchAdvancedDemo);
    }
    EXPECT_EQ(QxMainFrame::ToolBarButtons(true, false), demo);

    for (bool plainDemo : {false, true}) {
        QxMainFrame frame(context, plainDemo, false);
        ASSERT_TRUE(frame.Create());
        QToolBar* bar = frame.GetCustomToolBar();
        ASSERT_NE(bar, nullptr);
        const QList<QAction*> shown = bar->actions();
        const std::vector<std::uint32_t>& list = plainDemo ? demo : expected;
        // An ASSERT, since the loop below indexes `list` by the bar's own count and would run past
        // its end if the two differed.
        ASSERT_EQ(shown.size(), qsizetype(list.size()));
        for (qsizetype i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i]->isSeparator(), list[std::size_t(i)] == 0) << i;
            EXPECT_EQ(qx::ui::actionCommandId(shown[i]), list[std::size_t(i)]) << i;
        }
        // The button's text: the tool-tip part of the prompt where it has
        // one ("status\ntip"), else the whole prompt.
        for (const ToolBarEntry& e : kToolBar) {
            // The texts come from the frame's action table and not from the bar, so the prompt of
            // Deep Memory Zoom is checked in the plain demo too, where it has no button.
            if (!e.prompt)
                continue;
            const QString tip = frame.actions().toolTip(e.id);
            EXPECT_EQ(tip.isEmpty() ? frame.actions().statusPrompt(e.id) : tip, QString::fromLatin1(e.prompt)) << e.id;
        }
        EXPECT_EQ(qx::ui::ctrlId(frame.SuperResCombo()), kIdSuperResCombo);
        EXPECT_EQ(frame.ClassName(), plainDemo ? "QxMainFrame Quillscan Demo" : "QxMainFrame");
    }
}

TEST_F(MainFrameTest, SuperResEntries)
{
    struct Case {
        int bits;
        std::int64_t depth;
        QStringList entries;
    };
    // Each doubling of the depth beyond 32 adds one bit, and a part of a doubling counts as a
    // whole one. A depth of 64 is one doubling, so 8 and 9 bits; 65 is just over, so 10 bits come
    // in as well. Up to 32, including 0, only the native entry is left. From 12 bits a depth of
    // 2^30 would allow 25 more, but the list stops at 24 bits.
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
    QxMainFrame frame(context, false, false);
    ASSERT_TRUE(frame.Create());
    // The combo box is still empty, so its index is -1. That must give the neutral factor 1 and
    // not a power of a negative index.
    EXPECT_EQ(frame.GetSuperResFactor(), 1);  // no selection
    frame.SuperResCombo()->addItems(QxMainFrame::SuperResEntries(8, 1024));
    frame.SuperResCombo()->setCurrentIndex(2);
    // The factor is 2 to the power of the index. A depth of 1024 lists six entries, 8 to 13 bits:
    // index 2 gives 4, and the last index, 5, gives the maximum of 32.
    EXPECT_EQ(frame.GetSuperResFactor(), 4);
    EXPECT_EQ(frame.GetMaxSuperResFactor(), 32u);

    // Entry of a factor: the nearest and the ceiling of log2, in integers.
    const std::pair<std::uint32_t, int> nearest[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 2}, {6, 3}, {64, 6}};
    // Nearest is meant on the log2 scale: log2(3) is about 1.58 and goes up to 2, log2(5) is about
    // 2.32 and goes down to 2, log2(6) is about 2.58 and goes up to 3. Factor 0 has no logarithm
    // and gives entry 0.
    for (auto [f, i] : nearest)
        EXPECT_EQ(QxMainFrame::SuperResIndexNearest(f), i) << f;
    // Differs from the nearest entry at 5, which gives 3 here and 2 above. The row for 2^20 checks
    // that a large exact power does not slip to the next entry.
    const std::pair<std::uint32_t, int> ceil[] = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {1u << 20, 20}};
    for (auto [f, i] : ceil)
        EXPECT_EQ(QxMainFrame::SuperResIndexCeil(f), i) << f;
}

TEST_F(MainFrameTest, SuperResFillApplyAndToggleReachTheCard)
{
    Rig r = makeRig();
    QComboBox* combo = r.frame->SuperResCombo();
    // 8 bits over 256 samples: 8..11 bits; the card's factor 4 is entry 2.
    r.system->superRes = {8, 256, 4};
    // Null names no particular system, and the frame then reads the active one, here the rig's. A
    // depth of 256 is 32 doubled three times, which makes three entries above the native one.
    r.frame->FillSuperResCombo(nullptr);
    ASSERT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_TRUE(r.system->cardSuperRes.empty());  // the current factor is listed: nothing applied

    // A user's choice goes to the card; the card page's bits follow it
    // (the choice did not come from the page's own arrows).
    combo->setCurrentIndex(3);
    // Setting the index from code raises the same change signal as a user's choice. Exactly one
    // call must follow, with factor 2^3 = 8.
    ASSERT_EQ(r.system->cardSuperRes.size(), 1u);
    EXPECT_EQ(r.system->cardSuperRes.back(), std::make_pair(true, 8u));
    // Read as (toggled, bits): the bits of the page are refreshed, but SuperRes was not switched
    // on or off.
    EXPECT_EQ(r.system->pageRefreshes.back(), std::make_pair(false, true));

    // A factor beyond the list: entry 0 and the change applied (factor 1).
    r.system->superRes = {8, 64, 16};
    // A depth of 64 lists factors 1 and 2 only, so 16 has no entry. Unlike the first fill, this
    // one must reach the card, or the card would stay at a factor the combo box does not show.
    r.frame->FillSuperResCombo(nullptr);
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentIndex(), 0);
    // Factor 1 is sent with `on` false: the native resolution counts as SuperRes being off.
    EXPECT_EQ(r.system->cardSuperRes.back(), std::make_pair(false, 1u));

    // A depth below 33 gives the native entry alone.
    r.system->superRes = {12, 0, 1};
    r.frame->FillSuperResCombo(nullptr);
    EXPECT_EQ(combo->count(), 1);

    // Apply with selection selects ceil(log2(factor)).
    r.system->superRes = {8, 1024, 1};
    r.frame->FillSuperResCombo(nullptr);
    // The card gets the 3 itself, while the combo box can only show entry 2, whose own factor is
    // 4. Selecting that entry must not send a second change, or the last call would be (true, 4).
    r.frame->ApplySuperResFactor(3, r.system, true);
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(r.system->cardSuperRes.back(), std::make_pair(true, 3u));

    // Toggle on: flag, combo enabled, the card at 2^index; off: factor 1, entry 0.
    combo->setEnabled(false);
    // The flag is still off here, so this toggles it on. The factor now comes from the selected
    // entry, 2^2 = 4, and no longer from the 3 that was applied before.
    r.frame->routeMainCommand(kCmdSuperRes);
    EXPECT_TRUE(r.system->superResFlag);
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_EQ(r.system->cardSuperRes.back(), std::make_pair(true, 4u));
    // Switching off moves the combo box back to entry 0, so the choice of entry 2 is not kept for
    // the next time.
    r.frame->routeMainCommand(kCmdSuperRes);
    EXPECT_FALSE(r.system->superResFlag);
    EXPECT_FALSE(combo->isEnabled());
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(r.system->cardSuperRes.back(), std::make_pair(false, 1u));

    // Without a master card nothing is filled or applied.
    const std::size_t applied = r.system->cardSuperRes.size();
    // GetSuperResState() now returns false, although it still writes the old state.
    r.system->card = false;
    r.frame->FillSuperResCombo(nullptr);
    r.frame->ApplySuperResFactor(4, r.system, true);
    EXPECT_EQ(r.system->cardSuperRes.size(), applied);
    // The list is left as it was and not cleared: the six entries come from the fill at depth
    // 1024, which is 32 doubled five times, plus the native entry.
    EXPECT_EQ(combo->count(), 6);
}

TEST_F(MainFrameTest, LayoutRules)
{
    // 800 is the last width that gets the narrow Info View; one more gets the wide one.
    EXPECT_EQ(QxMainFrame::InfoViewWidth(800), 180);
    EXPECT_EQ(QxMainFrame::InfoViewWidth(801), 240);
    // Inset at 96 dpi: 72 + 60 = 132.
    EXPECT_TRUE(QxMainFrame::CaptionLogoFits(1000, 1000 - 132 - 36, 96));
    // The rule turns on the 36 left after the inset. In the line above, 1000 - 132 - 832 leaves
    // exactly 36 and fits; here 833 leaves 35 and does not.
    EXPECT_FALSE(QxMainFrame::CaptionLogoFits(1000, 1000 - 132 - 35, 96));
}

// The accelerator table: each key and the command it gives.
struct Accelerator {
    // In Qt's portable spelling and parsed as such, so the test does not depend on the language of
    // the machine.
    const char* key;
    std::uint32_t id;
};
// A command may have several keys: Continuous has Ctrl+U and F5, Trigger Center Align has Alt+End
// and Alt+Home. A key stands for one command only, so a new row must not reuse one.
constexpr Accelerator kAccelerators[] = {
    {"Ctrl+1", kCmdOneShot},
    {"Ctrl+A", kCmdAbort},
    {"Alt+A", kCmdArrangeChannels},
    {"Alt+C", kCmdEraseDisplay},
    {"Ctrl+E", kCmdSaveSetup},
    {"Ctrl+F", kCmdForceTrigger},
    {"Ctrl+K", kCmdStop},
    {"Ctrl+L", kCmdLoadSetup},
    {"Ctrl+O", kCmdLoadChannel},
    {"Alt+O", kCmdOverdrawMode},
    {"Ctrl+P", kCmdPrint},
    {"Ctrl+Alt+P", kCmdTogglePowerOn},
    {"Ctrl+S", kCmdSaveChannel},
    {"Ctrl+Alt+T", kCmdTriggerSensitivity},
    {"Ctrl+U", kCmdContinuous},
    {"Ctrl+End", kCmdScrollFarRight},
    {"Alt+End", kCmdTriggerCenterAlign},
    {"Shift+End", kCmdTriggerLeftAlign},
    {"F1", kCmdHelpTopics},  // the framework's help: the manual
    {"Ctrl+F1", kCmdTimeBaseDown},
    {"Shift+F1", kCmdContextHelp},
    {"F10", kCmdPreferences},
    {"Ctrl+F10", kCmdWaveformParameters},
    {"F11", kCmdTileHorizontally},
    {"F12", kCmdTileVertically},
    {"Ctrl+F2", kCmdTimeBaseUp},
    {"Ctrl+F3", kCmdVoltsDown},
    {"Ctrl+F4", kCmdVoltsUp},
    {"F5", kCmdContinuous},
    {"Ctrl+F5", kCmdNewMath},
    {"Ctrl+F6", kCmdNewFft},
    {"Ctrl+F7", kCmdNewSubChannel},
    {"Ctrl+F8", kCmdNewAveraged},
    {"Ctrl+F9", kCmdNewExtendedMath},
    {"Ctrl+Home", kCmdScrollFarLeft},
    {"Alt+Home", kCmdTriggerCenterAlign},
    {"Shift+Home", kCmdTriggerRightAlign},
    {"Ctrl+Left", kCmdScrollPageLeft},
    {"Ctrl+Right", kCmdScrollPageRight},
};

TEST_F(MainFrameTest, EachKeyGivesItsCommandAndNoKeyIsAmbiguous)
{
    QxMainFrame frame(context, false, false);
    ASSERT_TRUE(frame.Create());
    // Ctrl+F4 is the frame's (kCmdVoltsUp): the program's child frames give it up.
    QStringList conflicts = frame.actions().ambiguousShortcuts(frame.menuBar());
    // removeAll() returns how many entries it took out, so this demands the one expected clash
    // exactly once. What is left in the list must then be empty.
    EXPECT_EQ(conflicts.removeAll("Ctrl+F4: command 33144 and the child windows"), 1);
    EXPECT_TRUE(conflicts.isEmpty()) << conflicts.join("; ").toStdString();
    // NewChildFrame() hands out a plain pointer, and with no frame taking the child in, the test
    // has to own it.
    std::unique_ptr<qx::ui::ChildFrame> child(QxMainFrame::NewChildFrame());
    // Qt gives the Close entry of a child window Ctrl+F4 by default. The key would be ambiguous
    // with the frame's command if an entry of this menu still carried it.
    for (QAction* a : child->systemMenu()->actions())
        EXPECT_FALSE(a->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_F4))) << a->text().toStdString();
    // Every key of the table reaches its command's action, and the actions
    // carry no key beyond the table.
    std::map<std::uint32_t, QList<QKeySequence>> wanted;
    // Grouped by command, because an action holds its keys as one list while the table has one row
    // for each key.
    for (const Accelerator& a : kAccelerators)
        wanted[a.id].append(QKeySequence::fromString(QString::fromLatin1(a.key), QKeySequence::PortableText));
    // Goes through the program's whole command list and not just the table, so an action with a
    // key the table does not know is compared with an empty list and fails.
    for (std::uint32_t id : qxcmd::kCommands) {
        if (!frame.actions().hasAction(id))
            continue;
        const QList<QKeySequence> keys = frame.actions().action(id)->shortcuts();
        const QList<QKeySequence> expected = wanted.count(id) ? wanted[id] : QList<QKeySequence>{};
        // Compared as sets: the order of an action's keys does not matter, though Qt treats the
        // first as the primary one.
        EXPECT_EQ(QSet<QKeySequence>(keys.begin(), keys.end()), QSet<QKeySequence>(expected.begin(), expected.end()))
            << "command " << id;
    }
}

TEST_F(MainFrameTest, CommandStateTable)
{
    // None is a frame without an active document. It needs a frame of its own, since the rig
    // always opens one.
    enum class Sys { None, Card, Generator };

    struct Case {
        Sys sys;
        QxViewKind view;
        bool edit;
        std::uint32_t id;
        bool enabled;
        // An empty text means that the text is not checked in this row, not that it should be
        // empty.
        QString text = {};
    };
    // Many rows are the same command with one condition changed, so the pair shows which condition
    // decides. New Math is enabled for a card in a scope display, but not in a decimated display
    // or in edit mode; for a generator it stays enabled and changes its text. Add new rules as
    // such pairs.
    const Case cases[] = {
        {Sys::None, K::Scope, false, kCmdNewMath, true},
        {Sys::Card, K::Scope, false, kCmdNewMath, true, "Math..."},
        {Sys::Generator, K::Scope, false, kCmdNewMath, true, "Generator..."},
        {Sys::Card, K::Decimated, false, kCmdNewMath, false, "Math..."},
        {Sys::Card, K::Scope, true, kCmdNewMath, false},
        {Sys::Card, K::Scope, false, kCmdNewChannel, true},
        {Sys::Card, K::Decimated, false, kCmdNewChannel, false},
        {Sys::Generator, K::Scope, false, kCmdNewSubChannel, true},
        {Sys::Generator, K::Scope, false, kCmdNewAveraged, false},
        {Sys::Card, K::Scope, false, kCmdNewAveraged, true},
        {Sys::Card, K::Decimated, false, kCmdNewFft, false},
        {Sys::Generator, K::Scope, false, kCmdAutoSavePlayback, false},
        {Sys::Generator, K::Scope, false, kCmdSplitFilePlayback, false},
        {Sys::Card, K::Scope, false, kCmdWaveformParameters, kNewDialogHasParameterPage},
        {Sys::Card, K::Decimated, false, kCmdWaveformParameters, false},
        {Sys::Generator, K::Scope, false, kCmdWaveformParameters, false},
        {Sys::Card, K::Scope, true, kCmdPreferences, false},
        {Sys::Card, K::Scope, false, kCmdPreferences, true},
        {Sys::Card, K::Decimated, false, kCmdFullScreen, false},
        {Sys::Card, K::Scope, false, kCmdFullScreen, true},
        {Sys::Card, K::Spectrum, false, kCmdLoadChannel, false},
        {Sys::None, K::Spectrum, false, kCmdLoadChannel, true},
        {Sys::Card, K::Scope, true, kCmdLoadChannel, false},
        {Sys::Card, K::Scope, false, kCmdSaveSetup, true},
        {Sys::Card, K::Scope, true, kCmdLoadSetup, false},
        {Sys::Generator, K::Scope, false, kCmdAutoSaveSetup, false},
        {Sys::Card, K::Scope, false, kCmdAutoSaveSetup, true},
        {Sys::Generator, K::Scope, false, kCmdSplitFileSave, false},
        {Sys::Card, K::Scope, false, kCmdSplitFileSave, true},
        {Sys::Card, K::Scope, false, kCmdDeepMemoryZoom, false},
        {Sys::Card, K::Scope, false, kCmdOneShot, true},
        {Sys::Generator, K::Scope, false, kCmdOneShot, false},
    };
    // The windows behind the rules are there: the "New" dialog, the
    // Preferences, and the commands the system, the application and the
    // Info View serve.
    QxMainFrame::Services services;
    // An empty function body is enough. The commands need a service that is set, and this test
    // never runs them.
    services.openNewDialog = [](std::uint32_t, std::uint32_t) {};
    services.runPreferences = [] {};
    // Gives these commands handlers that do nothing. A command without a handler is disabled in
    // any case, so without them a row expecting `false` would pass even if its rule were wrong.
    auto serveElsewhere = [](qx::ui::CmdTarget& t) {
        for (std::uint32_t id : {kCmdLoadChannel, kCmdSaveSetup, kCmdLoadSetup, kCmdAutoSaveSetup,
                                 kCmdWaveformParameters, kCmdDeepMemoryZoom})
            t.addCommand(id, [] {});
    };
    // The route is asked for again in each case, because it depends on the active view and
    // document at that moment.
    auto check = [](const Case& c, QxMainFrame& frame) {
        qx::ui::RecordingCmdUI ui(c.id);
        std::vector<qx::ui::CmdTarget*> route = frame.route();
        qx::ui::routeUpdate(route, ui);
        EXPECT_EQ(ui.enabled, c.enabled) << c.id << " sys " << int(c.sys) << " view " << int(c.view) << " edit "
                                         << c.edit;
        if (!c.text.isEmpty()) {
            EXPECT_EQ(ui.text, c.text) << c.id;
        }
    };
    {
        // One rig serves all the rows with a system: the rules read the fake's fields at each
        // update, so changing the fields is enough. The block ends before the bare frame is made,
        // so two frames never share the context.
        Rig r = makeRig(false, services);
        serveElsewhere(*r.system);
        for (const Case& c : cases) {
            if (c.sys == Sys::None)
                continue;
            // Card and generator exclude each other in this table: a generator row has no master
            // card.
            r.system->card = c.sys == Sys::Card;
            r.system->generator = c.sys == Sys::Generator;
            r.view->kind = c.view;
            r.view->editMode = c.edit;
            check(c, *r.frame);
        }
    }
    // Without a system (no active document).
    QxMainFrame bare(context, false, false, services);
    ASSERT_TRUE(bare.Create());
    // There is no document to carry the handlers here, so the frame itself does.
    serveElsewhere(bare);
    for (const Case& c : cases)
        if (c.sys == Sys::None)
            check(c, bare);
}

TEST_F(MainFrameTest, CommandsWhoseWindowIsNotBuiltAreDisabled)
{
    // No "New" dialog, no Preferences, no Info View, no print preview:
    // their commands have no handler and so stay disabled, whatever their
    // rule would say.
    Rig r = makeRig();
    for (std::uint32_t id : {kCmdNewMath, kCmdNewChannel, kCmdNewSubChannel, kCmdNewAveraged, kCmdNewFft,
                             kCmdNewExtendedMath, kCmdAutoSavePlayback, kCmdSplitFilePlayback, kCmdWaveformParameters,
                             kCmdPreferences, kCmdPrintPreview, kCmdDeepMemoryZoom}) {
        qx::ui::RecordingCmdUI ui(id);
        // Starts enabled, so a `false` afterwards must come from the routing and not from the
        // initial value.
        ui.enabled = true;
        std::vector<qx::ui::CmdTarget*> route = r.frame->route();
        qx::ui::routeUpdate(route, ui);
        EXPECT_FALSE(ui.enabled) << id;
        // False means that nobody on the route took the command. Being disabled and having no
        // handler go together here.
        EXPECT_FALSE(r.frame->routeMainCommand(id)) << id;
    }
    // Commands the frame serves itself stay as their rules say.
    qx::ui::RecordingCmdUI oneShot(kCmdOneShot);
    std::vector<qx::ui::CmdTarget*> route = r.frame->route();
    qx::ui::routeUpdate(route, oneShot);
    // The counter-check: without it the loop above would also pass if routing disabled every
    // command.
    EXPECT_TRUE(oneShot.enabled);
}

TEST_F(MainFrameTest, NewDialogMasksAndAcquisitionCommands)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> opened;
    QxMainFrame::Services s;
    s.openNewDialog = [&](std::uint32_t tab, std::uint32_t kind) { opened.push_back({tab, kind}); };
    Rig r = makeRig(false, s);
    // Each row is command, then (tab mask, kind mask). New Channel offers several kinds at once:
    // 0x051 is 0x001 | 0x010 | 0x040, the kinds of Math, SubChannel and Averaged together, and all
    // four open on tab 0x01.
    const std::pair<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> table[] = {
        {kCmdNewMath, {0x01, 0x001}},          {kCmdNewChannel, {0x01, 0x051}},
        {kCmdNewSubChannel, {0x01, 0x010}},    {kCmdNewAveraged, {0x01, 0x040}},
        {kCmdNewFft, {0x08, 0x001}},           {kCmdNewExtendedMath, {0x10, 0x001}},
        {kCmdAutoSavePlayback, {0x02, 0x001}}, {kCmdSplitFilePlayback, {0x40, 0x001}},
    };
    for (const auto& [id, masks] : table) {
        // Emptied for each command, so a size of 1 afterwards proves that this command opened the
        // dialog once.
        opened.clear();
        EXPECT_TRUE(r.frame->routeMainCommand(id));
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], masks) << id;
    }
    r.system->generator = true;
    r.system->card = false;
    opened.clear();
    r.frame->routeMainCommand(kCmdNewMath);
    ASSERT_EQ(opened.size(), 1u);
    // The same Math command asks for another tab and three kinds, 0x380 = 0x200 | 0x100 | 0x080,
    // once the system is a generator.
    EXPECT_EQ(opened[0], (std::pair<std::uint32_t, std::uint32_t>{0x20, 0x380}));
    // A sub-channel is made in a generator system too.
    opened.clear();
    r.frame->routeMainCommand(kCmdNewSubChannel);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (std::pair<std::uint32_t, std::uint32_t>{0x01, 0x010}));
    // The system is still a generator here, for which CommandStateTable has One Shot disabled, yet
    // the ids arrive. Routing a command runs its handler without asking for its state first.
    for (std::uint32_t id : {kCmdOneShot, kCmdContinuous, kCmdStop, kCmdForceTrigger, kCmdAbort, kCmdScopeMode})
        r.frame->routeMainCommand(id);
    EXPECT_EQ(r.system->ran, (std::vector<std::uint32_t>{kCmdOneShot, kCmdContinuous, kCmdStop, kCmdForceTrigger,
                                                         kCmdAbort, kCmdScopeMode}));
}

TEST_F(MainFrameTest, FullScreenRemembersTheBars)
{
    int rows = 0;
    Rig r = makeRig();
    // The query is kept by the frame and reads `rows` anew each time, so the test can change the
    // answer later. `rows` is declared before the rig and so outlives the frame that holds the
    // reference.
    r.frame->SetInfoViewRowsQuery([&] { return rows; });
    // Hidden beforehand so that one bar has a state of its own to remember. A frame that simply
    // showed all bars on leaving would fail on it.
    r.frame->ChannelsBar()->hide();
    ASSERT_TRUE(r.frame->SystemsBar()->isVisible());
    // The return value is the new state: true when full screen has been entered, false when it has
    // been left.
    EXPECT_TRUE(r.frame->OnFullScreen());
    EXPECT_FALSE(r.frame->SystemsBar()->isVisible());
    EXPECT_FALSE(r.frame->InfoViewBar()->isVisible());  // no rows
    EXPECT_TRUE(r.frame->isMaximized());
    EXPECT_FALSE(r.frame->OnFullScreen());
    EXPECT_TRUE(r.frame->SystemsBar()->isVisible());
    EXPECT_TRUE(r.frame->DisplaysBar()->isVisible());
    EXPECT_TRUE(r.frame->InfoViewBar()->isVisible());
    EXPECT_FALSE(r.frame->ChannelsBar()->isVisible());
    // Leaving full screen brings the bars back but does not undo the maximizing.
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
    // Which child is active after the second document opened is not taken for granted. The start
    // is noted, and the other system's name is worked out from it below.
    qx::ui::ChildFrame* start = r.frame->activeFrame();
    ASSERT_NE(start, nullptr);
    // An unknown name makes the search go round without a match, and it must end on the window it
    // started from.
    EXPECT_FALSE(r.frame->ActivateSystemDisplay("Nobody"));
    EXPECT_EQ(r.frame->activeFrame(), start);
    const std::string other = start->document() == second ? "First" : "Second";
    EXPECT_TRUE(r.frame->ActivateSystemDisplay(other));
    EXPECT_NE(r.frame->activeFrame(), start);
    // An empty name matches nothing, rather than standing for any system.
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
    r.system->passesToEnd = 3;  // a thread that needs more than one pass's wait
    // The documents go with the accepted close: what they saw is kept here.
    int slowQuits = 0, quickQuits = 0;
    // Counted outside the document, since `quitSignals` can no longer be read after the close.
    r.system->onQuit = [&] { ++slowQuits; };
    quick->onQuit = [&] { ++quickQuits; };
    r.frame->close();
    // The first close request is turned down because a thread still runs. The frame stays open and
    // goes on trying from the event loop.
    EXPECT_TRUE(r.frame->isVisible());
    QElapsedTimer t;
    t.start();
    // The later passes need events, so the test has to keep the loop turning. The limit of 5
    // seconds makes a frame that never closes fail the test instead of hanging it.
    while (r.frame->isVisible() && t.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(r.frame->isVisible());
    // `passesToEnd` of 3 means three passes that find the thread running and a fourth that finds
    // it ended.
    EXPECT_EQ(r.frame->ClosePasses(), 4);
    // The notice and the saving belong to the close as a whole and must not be repeated in each of
    // the four passes.
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(saves, 1);
    // The slow system is signalled again in each pass. A pass stops at the first system still
    // running, so the quick one gets its single signal in the fourth.
    EXPECT_EQ(slowQuits, 4);
    EXPECT_EQ(quickQuits, 1);                                      // reached only once the first had ended
    EXPECT_TRUE(r.frame->docTemplates()[0]->documents().empty());  // closed with the frame
}

TEST_F(MainFrameTest, HelpWithoutReaderAndPrivateMessages)
{
    Rig r = makeRig();
    // Stands for a machine on which nothing opens the manual. The opener is shared by the whole
    // process, so the previous one is kept and put back below.
    auto previous = qx::setUrlOpener([](const QUrl&) { return false; });
    // The manual beside the program: missing, it is named with its path;
    // there without a reader, the reader is missing.
    const QString manual = QDir(QCoreApplication::applicationDirPath()).filePath("Quillscan3.pdf");
    // Decides whether the test may create the manual and delete it again. One that was there
    // already is neither overwritten nor removed.
    const bool shipped = QFileInfo::exists(manual);
    if (!shipped) {
        // The expected message is announced before the command that raises it, since the answer
        // must be ready when the box comes up.
        messages().expect(qx::IDOK, "The help file is missing:\n" + QDir::toNativeSeparators(manual));
        r.frame->routeMainCommand(kCmdHelpTopics);
        // Local to this block, so the file is closed and written out before the command is tried
        // the second time.
        QFile file(manual);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
    }
    messages().expect(qx::IDOK, "Cannot find a PDF reader.");
    r.frame->routeMainCommand(kCmdHelpTopics);
    if (!shipped)
        QFile::remove(manual);
    qx::setUrlOpener(previous);
    int refreshes = 0;
    QObject::connect(r.frame.get(), &QxMainFrame::infoViewValuesRequested, [&] { ++refreshes; });
    // Sent and not posted: the frame handles it before the call returns, so the count can be
    // checked without running events. The message below is posted and needs processEvents().
    qx::ui::sendMessage(r.frame.get(), kMsgInfoViewRefresh);
    EXPECT_EQ(refreshes, 1);
    qx::ui::postMessage(r.frame.get(), kMsgHidePendingUpdate, 0x1234);  // no page behind it: nothing happens
    QApplication::processEvents();

    // "Hide the pending update" goes to the page itself: a page closed
    // before the message arrives never gets it.
    struct Page : QObject, qx::ui::MessageReceiver {
        int got = 0;
        // The dispatcher gets each event first; what it does not take goes to QObject as usual.
        bool event(QEvent* e) override { return qx::ui::dispatchMessageEvent(e, this) || QObject::event(e); }
        std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t, std::intptr_t, bool&) override
        {
            got += msg == kMsgHidePendingUpdate ? 1 : 0;
            return 0;
        }
    };
    Page live;
    auto* gone = new Page;
    QxMainFrame::PostHidePendingUpdate(&live);
    QxMainFrame::PostHidePendingUpdate(gone);
    // Both messages are still queued here. Qt drops the events waiting for an object when it is
    // deleted, so this page's message disappears with it and the other page's is still delivered.
    delete gone;
    QApplication::processEvents();
    EXPECT_EQ(live.got, 1);
}

TEST_F(MainFrameTest, NewDisplayAndDecimatedView)
{
    Rig r = makeRig();
    FakeView* first = r.view;
    r.frame->routeMainCommand(kCmdNewDisplay);  // no decimated display: another frame on the document
    // Called by its full name because the fake's own `views` counter hides it. Two means the first
    // view and the new one on the same document.
    EXPECT_EQ(r.system->qx::ui::Document::views().size(), 2u);
    EXPECT_NE(r.view, first);
    r.system->decimated = true;  // with one: a deep memory zoom of the decimated display
    r.frame->routeMainCommand(kCmdNewDisplay);
    EXPECT_EQ(r.system->qx::ui::Document::views().size(), 2u);
    // The view count stayed at 2, so the command was turned into a zoom and did not also open a
    // frame.
    EXPECT_EQ(r.system->decimatedView.ran, std::vector<std::uint32_t>{kCmdDeepMemoryZoom});

    r.frame->routeMainCommand(kCmdDecimatedView);
    // The fake does not change its mode when entered, so the test sets it. The frame picks enter
    // or leave by what the system reports, not by what it did last.
    r.system->decimationMode = true;
    r.frame->routeMainCommand(kCmdDecimatedView);
    EXPECT_EQ(r.system->switches, (std::vector<std::string>{"enter", "leave"}));
    r.system->card = false;
    messages().expect(qx::IDOK, "Command failed.");
    r.frame->routeMainCommand(kCmdDecimatedView);
    // Still 2: without a card the message comes in place of the switch, not after it.
    EXPECT_EQ(r.system->switches.size(), 2u);
}

TEST_F(MainFrameTest, OpenSpectrumViewFailsWithoutAnActiveSystemWindow)
{
    // No child window at all: "Command failed." and no view (an unknown
    // system name is tried in the running program).
    QxMainFrame bare(context, false, false, {});
    ASSERT_TRUE(bare.Create());
    messages().expect(qx::IDOK, "Command failed.");
    EXPECT_EQ(bare.OpenSpectrumView(nullptr), nullptr);
    EXPECT_TRUE(bare.frames().empty());
}

TEST_F(MainFrameTest, PageButtonsAndScrollShortcuts)
{
    Rig r = makeRig();
    // Puts a button with a given control id on a bar, where the frame looks for it. The bar's
    // widget owns the button, and the counter shows whether it was clicked.
    auto addButton = [](qx::ui::DockingBar* bar, int id, int& clicks) {
        auto* b = new QPushButton(bar->widget());
        b->setProperty("ctrlId", id);
        QObject::connect(b, &QPushButton::clicked, [&clicks] { ++clicks; });
    };
    int up = 0, down = 0, vUp = 0, vDown = 0;
    addButton(r.frame->DisplaysBar(), 1177, up);
    addButton(r.frame->DisplaysBar(), 1176, down);
    addButton(r.frame->ChannelsBar(), 1179, vUp);
    addButton(r.frame->ChannelsBar(), 1178, vDown);
    // The keys work by clicking the page's own buttons. Time Base Down is sent twice so that a
    // mix-up of the two time-base buttons would show as 2, 1 instead of 1, 2.
    for (std::uint32_t id : {kCmdTimeBaseUp, kCmdTimeBaseDown, kCmdTimeBaseDown, kCmdVoltsUp, kCmdVoltsDown})
        r.frame->routeMainCommand(id);
    EXPECT_EQ(std::vector<int>({up, down, vUp, vDown}), std::vector<int>({1, 2, 1, 1}));

    // A child of the active view, where the frame finds the bar to scroll. With a page step of 100
    // from 500 in the middle, a page in either direction stays clear of the ends.
    auto* bar = new QScrollBar(Qt::Horizontal, r.view);
    bar->setRange(0, 1000);
    bar->setPageStep(100);
    bar->setValue(500);
    r.frame->routeMainCommand(kCmdScrollPageRight);  // page right, focus or not
    EXPECT_EQ(bar->value(), 600);
    r.frame->routeMainCommand(kCmdScrollPageLeft);
    EXPECT_EQ(bar->value(), 500);
    r.frame->routeMainCommand(kCmdScrollFarLeft);  // far left only with the focus
    EXPECT_EQ(bar->value(), 500);
    // A plain widget takes no focus by default, which is why the far scroll above did nothing.
    r.view->setFocusPolicy(Qt::StrongFocus);
    r.frame->activateWindow();
    r.view->setFocus();
    QApplication::processEvents();
    // Whether a window gets the focus depends on the platform the tests run on, so the far scrolls
    // are checked only if it did.
    if (r.view->hasFocus()) {
        r.frame->routeMainCommand(kCmdScrollFarLeft);
        EXPECT_EQ(bar->value(), 0);
        r.frame->routeMainCommand(kCmdScrollFarRight);
        EXPECT_EQ(bar->value(), 1000);
    }

    // 33141 reaches the decimated display only.
    r.frame->routeMainCommand(33141);
    // DecimatedDisplayView() still returns null here, so the command has nowhere to go. After
    // `decimated` is set, the same command arrives exactly once.
    EXPECT_TRUE(r.system->decimatedView.ran.empty());
    r.system->decimated = true;
    r.frame->routeMainCommand(33141);
    EXPECT_EQ(r.system->decimatedView.ran, std::vector<std::uint32_t>{33141});
}

TEST_F(MainFrameTest, PreferencesStopsAndChecksTheActiveSystemOnASizeChange)
{
    std::int32_t size = 0x1000000;
    // What the Preferences will set. runPreferences copies it into `size`, as if the user had
    // changed the buffer size in the dialog, and the frame compares the size before and after.
    std::int32_t next = size;
    QxMainFrame::Services s;
    s.bufferSize = [&] { return size; };
    s.runPreferences = [&] { size = next; };
    Rig r = makeRig(false, s);
    r.frame->routeMainCommand(kCmdPreferences);  // unchanged: nothing
    EXPECT_TRUE(r.system->preferenceSteps.empty());
    next = 0x2000000;
    r.system->continuous = true;
    r.frame->routeMainCommand(kCmdPreferences);
    // 16777216 is 0x1000000, the size before the dialog and not the new one. The running
    // acquisition is stopped first, so the check never meets a system still filling its buffers.
    EXPECT_EQ(r.system->preferenceSteps, (std::vector<std::string>{"stop", "check 16777216"}));
    next = 0x1000000;
    r.system->continuous = false;
    r.frame->routeMainCommand(kCmdPreferences);
    EXPECT_EQ(r.system->preferenceSteps.back(), "check 33554432");
    // Two steps from the change before and one now: a system that is not in continuous mode is
    // checked without being stopped.
    EXPECT_EQ(r.system->preferenceSteps.size(), 3u);
}

TEST_F(MainFrameTest, DroppedFiles)
{
    std::vector<std::int32_t> told;
    // The sink is shared by the process and refers to the local `told`, so it must be reset before
    // this test returns.
    SetHelperMessageSink([&](std::int32_t id, const std::string&) { told.push_back(id); });
    const std::filesystem::path dir = qx::makeTempDir("drop");
    auto write = [](const std::filesystem::path& p, const char* head) {
        std::ofstream f(p, std::ios::binary);
        // Exactly 14 bytes, given as a length because the signal header contains zeros: "Qx
        // V.3.00" is 9 characters and five zero bytes follow. The text of the other file is 14
        // characters long too.
        f.write(head, 14);
    };
    // A folder path far beyond 260 characters.
    std::filesystem::path deep = dir;
    // Six folders of 60 characters, each with its separator, add 366 characters to the temporary
    // path. That is well over the classic Windows path limit of 260, which the assertion below
    // makes sure of.
    for (int i = 0; i < 6; ++i)
        deep /= std::string(60, char('a' + i));
    std::filesystem::create_directories(deep);
    const auto one = deep / "one.sig", two = dir / "two.txt", three = dir / "three.sig";
    write(one, "Qx V.3.00\0\0\0\0\0");
    write(two, "not a signal!!");
    write(three, "Qx V.3.00\0\0\0\0\0");
    ASSERT_GT(one.string().size(), 260u);

    Rig r = makeRig();
    // Sends the enter event before the drop, as a real drag would. Both only point to `mime`,
    // which is fine on the stack because sendEvent() returns after the frame has handled them.
    auto drop = [&r](const std::vector<std::filesystem::path>& files) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const auto& f : files)
            urls << QUrl::fromLocalFile(QString::fromStdString(f.string()));
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(r.frame.get(), &enter);
        QDropEvent e(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(r.frame.get(), &e);
    };
    // The file that is no signal stands in the middle, so the test shows that a refused file does
    // not stop the ones after it.
    drop({one, two, three});
    EXPECT_EQ(r.system->dropped,
              (std::vector<QString>{QString::fromStdString(one.string()), QString::fromStdString(three.string())}));
    // Once for the whole drop and not once for each added file.
    EXPECT_EQ(r.view->arranged, 1);
    EXPECT_EQ(told, std::vector<std::int32_t>{IDS_NOT_A_SIGNAL_FILE});

    // No active display: nothing is added.
    r.view->kind = K::Spectrum;
    // The active view now reports itself as a spectrum, so there is no display to receive the
    // file, and the count stays at the two from the first drop.
    drop({three});
    EXPECT_EQ(r.system->dropped.size(), 2u);
    SetHelperMessageSink(nullptr);
    std::filesystem::remove_all(dir);
}

}  // namespace
