// The whole program in one process on the card emulator, under load: the
// "-demo" start, Continuous for a few seconds while math and averaged
// channels and displays come and go and the windows are resized, then Stop
// and the end. The threads' sanitizer runs it; the GUI thread's blocking
// waits are measured on the way (qx::WaitWatch) and must stay short.
// The same for a decimated system on a deep emulated board: Continuous
// while zoom displays over card memory are opened and closed. And a split
// save of a card channel's memory written by its job.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QMouseEvent>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "app/core/appprofile.h"
#include "app/core/helpers.h"
#include "app/display/childframe.h"
#include "app/display/decdisplay.h"
#include "app/display/scopedisplay.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/res/commandids.h"
#include "app/signals/avgbuffer.h"
#include "app/ui/dialogs/sigdialogs.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "platform/sync/sync.h"
#include "platform/ui/controls.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_home.h"
#include "tests/support/waits.h"

namespace {

using namespace std::chrono_literals;

// The GUI thread blocks only for the short swaps of the display refresh's
// registry and the view list, and a derived channel's first look at its
// sources: no wait of it may reach a slice (a frame's wait).

class SmokeThreads : public qxtest::GuiTest {};

template <class F>
bool spinUntil(F done, int ms = 10000)
{
    return qxtest::spinUntil(done, ms);
}

std::vector<QxDisplay*> Displays(QxMainFrame& frame, QxSystem* system)
{
    std::vector<QxDisplay*> out;
    for (qx::ui::ChildFrame* f : frame.frames())
        if (auto* v = dynamic_cast<QxDisplay*>(f->viewWidget()); v && v->document() == system)
            out.push_back(v);
    return out;
}

int DataPaints(QxMainFrame& frame, QxSystem* system)
{
    int n = 0;
    for (QxDisplay* d : Displays(frame, system))
        n += d->DataPaints();
    return n;
}

// The demo started, its first capture shown, Continuous run for two frames
// and stopped: the card memory holds a finished capture only between
// captures.
void StartAndRunContinuous(qxtest::DemoApp& demo)
{
    ASSERT_TRUE(demo.Started());
    ASSERT_TRUE(demo.FirstCaptureShown());
    ASSERT_TRUE(demo.Frame()->routeMainCommand(QxSystemCommand::kContinuous));
    ASSERT_TRUE(spinUntil([&] { return DataPaints(*demo.Frame(), demo.System()) >= 2; }));
    ASSERT_TRUE(demo.Frame()->routeMainCommand(QxSystemCommand::kStop));
    ASSERT_TRUE(demo.WaitIdle());
}

// The wait window of a job, expected next: while it shows, the system's
// displays repaint, until the job ends it.
void ExpectTheWaitWindow(QxMainFrame* frame, QxSystem* system)
{
    qxtest::expectModal([frame, system](QDialog& wait) {
        bool ended = false;
        QObject::connect(&wait, &QDialog::finished, [&] { ended = true; });
        const qxtest::StressBound bound;
        while (!ended && !bound.passed()) {
            for (QxDisplay* display : Displays(*frame, system))
                display->update();
            qxtest::deliverPostedEvents();
        }
        EXPECT_TRUE(ended);
    });
}

TEST_F(SmokeThreads, ContinuousWhileChannelsAndDisplaysComeAndGoAndWindowsResize)
{
    qxtest::quietDemoProfile();
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* frame = app.MainFrame();
    ASSERT_NE(frame, nullptr);
    auto* system = dynamic_cast<QxSystem*>(frame->docTemplates()[0]->documents().at(0));
    ASSERT_NE(system, nullptr);
    ASSERT_GE(system->GetChannelCount(), 2);
    QxChannel* ch1 = system->GetChannelAt(0);
    QxChannel* ch2 = system->GetChannelAt(1);

    ASSERT_TRUE(frame->routeMainCommand(QxSystemCommand::kContinuous));
    ASSERT_TRUE(spinUntil([&] { return DataPaints(*frame, system) >= 2; }));

    std::mt19937 random(26);
    std::vector<QxChannel*> derived;
    QxControlVertAvgInfo averaging;
    averaging.NumAcq = 4;
    averaging.Running = true;
    int changes = 0;
    int stalls = 0;
    qx::WaitWatch watch;
    const qxtest::StressBound bound;
    constexpr int kChanges = 12;
    while (changes < kChanges) {
        ASSERT_FALSE(bound.passed()) << "only " << changes << " changes";
        switch (random() % 6) {
            case 0:  // a math channel, shown in the first display
                if (derived.size() < 6) {
                    auto* m = new QxChannel(system, ch1, 1 + static_cast<std::int32_t>(random() % 4), ch2);
                    if (system->AddChannel(m, static_cast<qx::ui::View*>(nullptr), true))
                        derived.push_back(m);
                    else
                        delete m;
                }
                break;
            case 1:  // an averaged channel
                if (derived.size() < 6) {
                    auto* a = new QxChannel(system, random() % 2 ? ch1 : ch2, averaging);
                    if (system->AddChannel(a, static_cast<qx::ui::View*>(nullptr), true))
                        derived.push_back(a);
                    else
                        delete a;
                }
                break;
            case 2:  // the newest derived channel goes (it has no dependants)
                if (!derived.empty()) {
                    system->RemoveChannel(derived.back());
                    derived.pop_back();
                }
                break;
            case 3:  // New Display
                if (Displays(*frame, system).size() < 4) {
                    for (qx::ui::ChildFrame* f : frame->frames())
                        if (f->document() == system)
                            frame->activateFrame(f);
                    frame->routeMainCommand(QxSystemCommand::kNewDisplay);
                }
                break;
            case 4: {  // a display closes, never the last one
                const std::vector<QxDisplay*> displays = Displays(*frame, system);
                if (displays.size() > 1)
                    for (qx::ui::ChildFrame* f : frame->frames())
                        if (f->viewWidget() == displays.back()) {
                            f->close();
                            break;
                        }
                break;
            }
            default:  // the main window and a display change size
                frame->resize(700 + static_cast<int>(random() % 500), 500 + static_cast<int>(random() % 300));
                for (qx::ui::ChildFrame* f : frame->frames())
                    if (f->document() == system) {
                        f->resize(300 + static_cast<int>(random() % 400), 200 + static_cast<int>(random() % 300));
                        break;
                    }
                break;
        }
        ++changes;
        // The event loop between two changes, until the next frame is painted.
        const int painted = DataPaints(*frame, system);
        if (!spinUntil([&] { return DataPaints(*frame, system) > painted; }, 5000))
            ++stalls;
    }
    const std::chrono::nanoseconds longest = watch.longest();
    const std::uint64_t waits = watch.count();

    EXPECT_EQ(stalls, 0) << "changes without a painted frame within 5 s, of " << changes;
    EXPECT_LT(longest, qx::kWaitSlice) << "the GUI thread's longest wait of " << waits;

    ASSERT_TRUE(frame->routeMainCommand(QxSystemCommand::kStop));
    frame->close();
    ASSERT_TRUE(spinUntil([&] { return !frame->isVisible(); }));
    // The documents went with the window (`system` with them), each
    // system's refresh thread ended within its bound.
    EXPECT_TRUE(frame->frames().empty());
    app.ExitInstance();
}

// File > Split File Save of Ch 01 after a Continuous run: the series is
// written by the wait window's job beside the program's threads while the
// displays repaint; every planned file is written, the GUI thread's waits
// stay short, and Continuous runs again afterwards.
TEST_F(SmokeThreads, SplitFileSaveRunsBesideTheProgramsThreads)
{
    namespace P = QxSplitSaveIds;
    qxtest::DemoApp demo;
    ASSERT_NO_FATAL_FAILURE(StartAndRunContinuous(demo));
    QxMainFrame* frame = demo.Frame();
    QxSystem* system = demo.System();

    const std::filesystem::path out = qxtest::freshDir("smoke_split");
    std::int64_t planned = 0;
    qx::WaitWatch watch;
    qxtest::expectModal([&](QDialog& d) {
        qxtest::dialogs().expectFolder(QString::fromStdString(out.string()));
        qxtest::click(&d, P::kBrowse);
        auto* channels = qx::ui::item<QComboBox>(&d, P::kChannel);
        qxtest::select(&d, P::kChannel, channels->findText("Ch 01"));
        qx::ui::setItemText(&d, P::kSamples, "64");
        qx::ui::sendCommand(&d, P::kSamples, qx::ui::EN_KILLFOCUS);
        planned = qx::ui::itemInt(&d, P::kFiles).value_or(0);
        ASSERT_GT(planned, 10);
        ExpectTheWaitWindow(frame, system);
        qxtest::click(&d, qx::IDOK);
    });
    ASSERT_TRUE(frame->routeMainCommand(kCmdSplitFileSave));
    EXPECT_EQ(qxtest::pendingModals(), 0u);
    std::int64_t written = 0;
    for (const std::filesystem::path& f : qxtest::filesBelow(out))
        written += f.extension() == ".sig" ? 1 : 0;
    EXPECT_EQ(written, planned);
    EXPECT_LT(watch.longest(), qx::kWaitSlice) << "the GUI thread's longest wait of " << watch.count();

    // Captures go on after the save.
    ASSERT_TRUE(frame->routeMainCommand(QxSystemCommand::kContinuous));
    const int painted = DataPaints(*frame, system);
    EXPECT_TRUE(spinUntil([&] { return DataPaints(*frame, system) > painted + 1; }, 15000));
    ASSERT_TRUE(frame->routeMainCommand(QxSystemCommand::kStop));
}

// Save Channel of Ch 01 (all its records, as a signal file and as text)
// after a Continuous run: each file is written by the wait window's job
// beside the program's threads while the displays repaint; it holds the
// channel's samples, and the GUI thread's waits stay short.
TEST_F(SmokeThreads, SaveChannelIsWrittenByItsJobBesideTheProgramsThreads)
{
    namespace S = QxSaveSignalIds;
    qxtest::DemoApp demo;
    ASSERT_NO_FATAL_FAILURE(StartAndRunContinuous(demo));
    QxMainFrame* frame = demo.Frame();
    QxSystem* system = demo.System();
    QxChannel* channel = system->GetChannelAt(0);
    ASSERT_EQ(channel->GetDisplayName(false), "Ch 01");

    const std::filesystem::path out = qxtest::freshDir("smoke_save");
    qx::WaitWatch watch;
    for (const char* name : {"ch01.sig", "ch01.asc"}) {
        SCOPED_TRACE(name);
        qxtest::expectModal([&](QDialog& d) {
            auto& save = dynamic_cast<QxSaveSignalDlg&>(d);
            qxtest::select(&save, S::kChannel, qx::ui::item<QComboBox>(&save, S::kChannel)->findText("Ch 01"));
            save.fileDialog()->selectNameFilter(save.fileDialog()->nameFilters().at(name[5] == 'a' ? 0 : 1));
            save.OnTypeChange(name[5] == 'a' ? 1 : 2);
            save.fileDialog()->selectFile(QString::fromStdString((out / name).string()));
            static_cast<QDialog*>(save.fileDialog())->accept();
        });
        ExpectTheWaitWindow(frame, system);
        ASSERT_TRUE(frame->routeMainCommand(kCmdSaveChannel));
        EXPECT_EQ(qxtest::pendingModals(), 0u);
        EXPECT_GT(std::filesystem::file_size(out / name),
                  std::uintmax_t(channel->GetShape(QxChannel::kLockBufferWait).samplesPerRecord));
    }
    std::int32_t records = 0, pre = 0, post = 0;
    ASSERT_TRUE(ProbeSignalFile((out / "ch01.sig").string(), records, pre, post));
    EXPECT_EQ(pre + post, channel->GetShape(QxChannel::kLockBufferWait).samplesPerRecord);
    EXPECT_LT(watch.longest(), qx::kWaitSlice) << "the GUI thread's longest wait of " << watch.count();
}

// A deep emulated board (the variable is read when the emulator starts).
class SmokeThreadsDeep : public SmokeThreads {
protected:
    void SetUp() override
    {
        ::setenv("QUILLSCAN_EMU_MEMORY", "32M", 1);
        SmokeThreads::SetUp();
    }
    void TearDown() override
    {
        SmokeThreads::TearDown();
        ::unsetenv("QUILLSCAN_EMU_MEMORY");
    }
    static void Mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button = Qt::NoButton)
    {
        QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), button,
                      type == QEvent::MouseMove ? Qt::NoButton : button, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }
};

TEST_F(SmokeThreadsDeep, ContinuousOnTheDeepDisplayWhileZoomDisplaysOpenAndClose)
{
    qxtest::quietDemoProfile();
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* frame = app.MainFrame();
    ASSERT_NE(frame, nullptr);
    auto* system = dynamic_cast<QxSystem*>(frame->docTemplates()[0]->documents().at(0));
    ASSERT_NE(system, nullptr);

    qxtest::dialogs().expectOpen({QDir::current().absoluteFilePath("User/Deep memory demo.ini")});
    qxtest::messages().expect(qx::IDYES, QStringLiteral("switch Quillscan to the decimation mode"));
    ASSERT_TRUE(frame->routeMainCommand(kCmdLoadSetup));
    ASSERT_TRUE(spinUntil([&] { return !app.IsLoadSetupRunning(); }, 60000));
    auto* deep = dynamic_cast<QxDecDisplay*>(system->GetDecimatedDisplay());
    ASSERT_NE(deep, nullptr);
    IDirectQuillscanControl* control = system->GetControl();
    ASSERT_NE(control, nullptr);

    ASSERT_TRUE(frame->routeMainCommand(QxSystemCommand::kContinuous));
    ASSERT_TRUE(spinUntil([&] { return deep->DataPaints() >= 2; }, 60000));

    std::mt19937 random(33);
    int opened = 0;
    int stalls = 0;
    qx::WaitWatch watch;
    const qxtest::StressBound bound;
    constexpr int kOpened = 8;
    while (opened < kOpened) {
        ASSERT_FALSE(bound.passed()) << "zoom displays opened: " << opened;
        // New Display places a window where the mouse is; a click opens the
        // dialog, whose OK opens the zoom display over that window.
        frame->activateFrame(deep->GetChildFrame());
        ASSERT_TRUE(frame->routeMainCommand(kCmdNewDisplay));
        ASSERT_TRUE(deep->IsPlacing());
        const QPoint at(20 + static_cast<int>(random() % static_cast<unsigned>(deep->GetClientWidth() - 40)),
                        deep->GetClientHeight() / 2);
        Mouse(deep, QEvent::MouseMove, at);
        Mouse(deep, QEvent::MouseButtonPress, at, Qt::LeftButton);
        Mouse(deep, QEvent::MouseButtonRelease, at, Qt::LeftButton);
        qxtest::expectModal([](QDialog& d) { qxtest::click(&d, qx::IDOK); });
        qxtest::clock().advance(1);
        QPointer<QxDisplay> zoom = deep->GetSlot(0).zoomDisplay;
        ASSERT_NE(zoom, nullptr);
        ASSERT_TRUE(zoom->IsZoomDisplay());
        ++opened;
        // Both displays keep painting new captures while the zoom is open,
        // and meanwhile the windows change size.
        const int zoomPainted = zoom->DataPaints();
        const int deepPainted = deep->DataPaints();
        zoom->GetChildFrame()->resize(300 + static_cast<int>(random() % 300), 200 + static_cast<int>(random() % 200));
        if (!spinUntil([&] { return zoom && zoom->DataPaints() > zoomPainted && deep->DataPaints() > deepPainted; },
                       15000))
            ++stalls;
        ASSERT_FALSE(zoom.isNull());
        zoom->GetChildFrame()->close();
        qxtest::finishClosing();
        ASSERT_TRUE(spinUntil([&] { return zoom.isNull(); }));
        EXPECT_FALSE(deep->IsSlotInUse(0));
        EXPECT_EQ(system->FindZoomChannel(1, 0), nullptr);
        EXPECT_EQ(control->GetZoomCondition(0)->length, 0);
        // The overview goes on after its zoom went.
        const int painted = deep->DataPaints();
        if (!spinUntil([&] { return deep->DataPaints() > painted; }, 15000))
            ++stalls;
    }
    const std::chrono::nanoseconds longest = watch.longest();
    const std::uint64_t waits = watch.count();
    EXPECT_EQ(stalls, 0) << "zoom displays opened: " << opened;
    EXPECT_LT(longest, qx::kWaitSlice) << "the GUI thread's longest wait of " << waits;

    ASSERT_TRUE(frame->routeMainCommand(QxSystemCommand::kStop));
    frame->close();
    ASSERT_TRUE(spinUntil([&] { return !frame->isVisible(); }));
    QStringList left;
    for (qx::ui::ChildFrame* f : frame->frames())
        left << f->windowTitle();
    EXPECT_TRUE(left.isEmpty()) << left.join(QStringLiteral(", ")).toStdString();
    app.ExitInstance();
}

}  // namespace
