// The application's dialogs and start-up windows: the abort window and its
// thread-safe front (fed by a fake acquisition thread), the closing window,
// the About box and its driver report, the splash, the system-requirements
// dialog and the emulator notice.
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "app/core/appprofile.h"
#include "app/res/images.h"
#include "app/ui/controls/label.h"
#include "app/ui/dialogs/abortdialog.h"
#include "app/ui/dialogs/appdialogs.h"
#include "app/ui/frame/startupwindows.h"
#include "platform/ui/appfont.h"
#include "platform/ui/controls.h"
#include "platform/ui/widgetservices.h"
#include "tests/support/gui_test.h"

namespace {

namespace Id = QxAbortIds;

// Drives the application's dialogs through their real controls and checks texts, states and what
// they report back. Modal dialogs are scripted first with expectModal and then run with doModal,
// while modeless windows are created or shown directly. The abort front only posts its work, so
// its tests alternate calls to Show, Update and Close with ProcessEventsUntil, which lets the
// window catch up. FakeOwner records what the front reports, and FakeModules supplies the module,
// memory and disk figures of the About box.
class AppDialogs : public qxtest::GuiTest {};

// Runs posted work until `done` holds or a watchdog of five seconds ends.
template <class Pred>
bool ProcessEventsUntil(Pred done)
{
    // The steady clock keeps the five seconds independent of changes to the system time. The
    // condition is tested before any event runs, so one that already holds returns at once with
    // the queue untouched.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // The 20 milliseconds cap one pass, so a steady stream of events cannot keep the loop from
        // testing the condition and the deadline again.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Abort window: progress, options, handshake
// ---------------------------------------------------------------------------

TEST_F(AppDialogs, AbortProgressTextAndAnswer)
{
    const QString prefix = "Time remaining: ";
    struct Case {
        // With a positive total both figures are tenths of a second. A total of -100 turns elapsed
        // into a percentage, and -1 stands for a duration that is not known.
        std::int32_t total, elapsed;
        const char* text;
        bool answer;
    };
    // In the first row 36605 - 5 leaves 36600 tenths, or 3660 seconds: 1 h 1 min 0 sec. Five
    // tenths left are shown as 1 sec. but no longer offer an abort, whereas ten tenths show the
    // same text and still do. An elapsed time beyond the total, as in 50 and 80, counts as nothing
    // left instead of going negative.
    const Case cases[] = {
        {36605, 5, "Time remaining: 1 h 1 min 0 sec.", true},
        {100, 95, "Time remaining: 1 sec.", false},
        {50, 80, "Time remaining: 0 sec.", false},
        {-100, 37, "Percent completed: 37 %", true},
        {-100, 100, "Percent completed: 100 %", true},
        {-1, 0, "Time remaining: Undefined", true},  // may never end: offered
        {-1, 123456, "Time remaining: Undefined", true},
        {110, 100, "Time remaining: 1 sec.", true},
        {600, 0, "Time remaining: 1 min 0 sec.", true},
        {2147483647, 2147483647, "Time remaining: 0 sec.", false},  // no overflow
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QxAbortProgressText(c.total, c.elapsed, prefix), c.text) << c.total << " " << c.elapsed;
        EXPECT_EQ(QxAbortProgressAnswer(c.total, c.elapsed), c.answer) << c.total << " " << c.elapsed;
    }

    // The window shows the same line and moves its bar; percent mode changes
    // caption and question.
    QxAbortDialog window;
    // Set before create(), when the controls do not exist yet: the window has to keep the mode and
    // apply it to caption, question and bar once they do.
    window.SetProgressTotal(-100, 0);
    ASSERT_TRUE(window.create());
    // The return value is the same answer as QxAbortProgressAnswer gives: true while an abort is
    // still worth offering.
    EXPECT_TRUE(window.UpdateProgress(37));
    EXPECT_EQ(qx::ui::itemText(&window, Id::kTimeLine), "Percent completed: 37 %");
    EXPECT_EQ(window.windowTitle(), "Decimation in progress");
    EXPECT_EQ(qx::ui::itemText(&window, Id::kQuestion), "Do you want to abort current decimation ?");
    EXPECT_EQ(qx::ui::item<QProgressBar>(&window, Id::kProgress)->value(), 37);
    EXPECT_TRUE(qx::ui::item(&window, Id::kQuestion)->font().bold());
    // The mode can change while the window is open. The bar takes the new total of 100 as its
    // maximum, and the 5 tenths left give the answer false.
    EXPECT_FALSE(window.SetProgressTotal(100, 95));
    EXPECT_EQ(qx::ui::itemText(&window, Id::kTimeLine), "Time remaining: 1 sec.");
    EXPECT_EQ(qx::ui::item<QProgressBar>(&window, Id::kProgress)->maximum(), 100);
    // Without a known end the bar has nothing to measure against, so it is disabled, yet the abort
    // stays on offer.
    EXPECT_TRUE(window.SetProgressTotal(-1, 50));
    EXPECT_FALSE(qx::ui::item<QProgressBar>(&window, Id::kProgress)->isEnabled());
    EXPECT_EQ(qx::ui::itemText(&window, Id::kTimeLine), "Time remaining: Undefined");
    window.done(Id::kContinue);
}

TEST_F(AppDialogs, AbortOptionsAndDefaultAction)
{
    struct Case {
        // Bit 0x10 belongs to the kNotThisMode box and bit 0x01 to kNotThisAcquisition.
        std::uint8_t bits;
        bool defaultAbort;
        const char* clicks;  // control ids clicked after opening, comma separated
        bool notThisAcquisitionEnabled;
        bool groupEnabled;
        bool defaultAbortAfter;
        std::uint8_t bitsAfter;
    };
    // The default-action group is enabled as soon as either bit is set, and a disabled group reads
    // as wait. Bit 0x10 also disables the box for this acquisition. In the last row, clicking 1004
    // sets 0x01 and enables the group, and 1143 then picks abort, which ends with bits 0x01 and
    // DefaultAbort true.
    const Case cases[] = {
        // "Always abort" is checked at opening, so bit 0x10 reads abort
        // whatever the default action was.
        {0x10, false, "", false, true, true, 0x10},
        {0x10, true, "", false, true, true, 0x10},
        // No bit: group disabled, default wait.
        {0x00, true, "", true, false, false, 0x00},
        // Only this acquisition: group enabled, default wait.
        {0x01, true, "", true, true, false, 0x01},
        // 1011 off: no bit left, group disabled, wait.
        {0x10, false, "1011", true, false, false, 0x00},
        // 1011 on, then "Always wait".
        {0x00, false, "1011,1138", false, true, false, 0x10},
        // 1004 on, then "Always abort".
        {0x00, false, "1004,1143", true, true, true, 0x01},
    };
    for (const Case& c : cases) {
        QxAbortDialog window;
        // The options go in before create() because the boxes take their opening state from them,
        // as the two checks after it show.
        window.SetOptions(c.bits, c.defaultAbort);
        window.SetProgressTotal(1000, 0);
        ASSERT_TRUE(window.create());
        EXPECT_EQ(qx::ui::itemCheck(&window, Id::kNotThisMode), (c.bits & 0x10) ? 1 : 0);
        EXPECT_EQ(qx::ui::itemCheck(&window, Id::kNotThisAcquisition), (c.bits & 0x01) ? 1 : 0);
        // SkipEmptyParts matters for the rows without clicks: an empty string would otherwise
        // yield one empty part, which toInt() turns into a click on control 0.
        for (const QString& id : QString(c.clicks).split(',', Qt::SkipEmptyParts))
            qxtest::click(&window, id.toInt());
        const std::string what = std::to_string(c.bits) + " " + c.clicks;
        EXPECT_EQ(qx::ui::item(&window, Id::kNotThisAcquisition)->isEnabled(), c.notThisAcquisitionEnabled) << what;
        EXPECT_EQ(qx::ui::item(&window, Id::kDefaultGroup)->isEnabled(), c.groupEnabled) << what;
        EXPECT_EQ(qx::ui::item(&window, Id::kAlwaysAbort)->isEnabled(), c.groupEnabled) << what;
        EXPECT_EQ(window.DefaultAbort(), c.defaultAbortAfter) << what;
        EXPECT_EQ(window.OptionBits(), c.bitsAfter) << what;
        // The two choices are compared only while the group is enabled. In a disabled group
        // DefaultAbort() already answers false, and which button is checked is left open.
        if (c.groupEnabled) {
            EXPECT_EQ(qx::ui::itemCheck(&window, Id::kAlwaysAbort), c.defaultAbortAfter ? 1 : 0) << what;
            EXPECT_EQ(qx::ui::itemCheck(&window, Id::kAlwaysWait), c.defaultAbortAfter ? 0 : 1) << what;
        }
        window.done(Id::kContinue);
    }
}

// The owner's side of the front: what the card control hears.
struct FakeOwner {
    std::atomic<int> aborts{0};
    std::atomic<int> closed{0};
    std::atomic<bool> noAbortDialog{false};
    std::atomic<bool> alwaysAbort{false};
    // Starts at a value that no test expects, so a callback that never came cannot pass for a
    // correct one.
    std::uint8_t lastBits = 0xFF;
    bool lastDefaultAbort = false;
    // The callback captures this and the front receives pointers to the two flags, so the
    // FakeOwner must outlive the front. The tests declare it first, which destroys it last.
    QxAbortDialogFront::Owner Make()
    {
        QxAbortDialogFront::Owner o;
        o.closed = [this](bool abort, std::uint8_t bits, bool defaultAbort) {
            aborts += abort ? 1 : 0;
            ++closed;
            lastBits = bits;
            lastDefaultAbort = defaultAbort;
        };
        o.noAbortDialog = &noAbortDialog;
        o.alwaysAbort = &alwaysAbort;
        return o;
    }
};

TEST_F(AppDialogs, AbortFrontClosedBeforeTheWindowStartsClosesItOnStart)
{
    FakeOwner owner;
    QxAbortDialogFront front(owner.Make());
    front.Show(-1, 0);
    front.Close();  // before the user-interface thread made the window
    // The state changes inside Close() itself, while the owner's callback is awaited through the
    // event loop. A caller may therefore read the state at once but must not expect the owner to
    // have been told yet.
    EXPECT_EQ(front.WindowState(), kAbortWindowClosed);
    ASSERT_TRUE(ProcessEventsUntil([&] { return owner.closed.load() == 1; }));
    // A close by the front counts as Continue, so the owner hears of it without an abort.
    EXPECT_EQ(owner.aborts.load(), 0);
    EXPECT_EQ(front.Window(), nullptr);
    EXPECT_EQ(front.WindowState(), kAbortWindowClosed);

    // The next capture's showing is its own: the close of the one before,
    // still on its way, does not close it.
    front.Show(1000, 0);
    ASSERT_TRUE(ProcessEventsUntil([&] { return front.Window() && front.Window()->isVisible(); }));
    front.Close();
    // No events run between this Show and the Close before it, so both are pending together. The
    // close has to end the showing of 1000 only, which brings the owner's count to 2, and leave
    // the new one open.
    front.Show(2000, 0);
    ASSERT_TRUE(ProcessEventsUntil([&] { return owner.closed.load() == 2; }));
    ASSERT_TRUE(ProcessEventsUntil([&] { return front.Window() && front.Window()->isVisible(); }));
    EXPECT_EQ(front.WindowState(), kAbortWindowShowing);
    // The total tells the showings apart: 2000 proves that the visible window belongs to the
    // second Show and is not the first one left open.
    EXPECT_EQ(front.Window()->Total(), 2000);
    front.Close();
    ASSERT_TRUE(ProcessEventsUntil([&] { return owner.closed.load() == 3; }));
    EXPECT_EQ(front.WindowState(), kAbortWindowClosed);
}

TEST_F(AppDialogs, AbortFrontFedByAnAcquisitionThreadNeverBlocksIt)
{
    FakeOwner owner;
    QxAbortDialogFront front(owner.Make());
    // The preferences are stored before Show so that the window opens with them; the check of
    // kNotThisMode further down relies on this.
    front.OptionBits().store(0x10);  // the no-abort-dialog preference
    front.DefaultAbort().store(false);

    // The thread's calls return while nobody serves the user-interface
    // thread: it finishes although the window does not even exist yet.
    std::future<void> thread = std::async(std::launch::async, [&] {
        front.Show(36605, 5);
        for (int tenths = 10; tenths <= 3000; tenths += 10)
            front.Update(tenths);
    });
    // No events are processed during this wait. A Show or Update that waited for the window would
    // run into the five seconds and fail here.
    ASSERT_EQ(thread.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    thread.get();
    EXPECT_EQ(front.Window(), nullptr);

    // The user-interface thread now shows the window with the latest figures.
    ASSERT_TRUE(ProcessEventsUntil([&] { return front.Window() && front.Window()->isVisible(); }));
    QxAbortDialog* window = front.Window();
    EXPECT_EQ(front.WindowState(), kAbortWindowShowing);
    // Being visible does not mean that all the posted updates have arrived, so the test waits for
    // the last of them, 3000, before it reads the controls.
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->Elapsed() == 3000; }));
    // 36605 - 3000 leaves 33605 tenths, or 3360.5 seconds. The half second is rounded up to 3361
    // seconds, which is 56 min 1 sec.
    EXPECT_EQ(qx::ui::itemText(window, Id::kTimeLine), "Time remaining: 56 min 1 sec.");
    EXPECT_EQ(qx::ui::item<QProgressBar>(window, Id::kProgress)->value(), 3000);
    EXPECT_EQ(qx::ui::itemCheck(window, Id::kNotThisMode), 1);

    // The thread closes it while it is open; again it does not wait.
    thread = std::async(std::launch::async, [&] { front.Close(); });
    ASSERT_EQ(thread.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_TRUE(ProcessEventsUntil([&] { return owner.closed.load() == 1; }));
    // Closed as Continue: no abort; its choices went back to the owner and
    // the preferences.
    EXPECT_EQ(owner.aborts.load(), 0);
    EXPECT_EQ(front.OptionBits().load(), 0x10);
    // Stored as false before the showing, it comes back true because bit 0x10 opens the window
    // with "Always abort" checked, and closing writes that choice back even though nobody clicked.
    EXPECT_TRUE(front.DefaultAbort().load());
    EXPECT_EQ(owner.lastBits, 0x10);
    EXPECT_TRUE(owner.lastDefaultAbort);
    EXPECT_TRUE(owner.noAbortDialog.load());
    EXPECT_TRUE(owner.alwaysAbort.load());
    EXPECT_EQ(front.WindowState(), kAbortWindowClosed);
}

TEST_F(AppDialogs, AbortChosenInTheWindowReachesTheOwner)
{
    FakeOwner owner;
    // Both flags start as true so that the false values at the end can only come from the window's
    // choices being written back.
    owner.noAbortDialog = true;
    owner.alwaysAbort = true;
    QxAbortDialogFront front(owner.Make());
    front.Show(-1, 0);
    ASSERT_TRUE(ProcessEventsUntil([&] { return front.Window() != nullptr; }));
    QxAbortDialog* window = front.Window();
    EXPECT_EQ(qx::ui::itemText(window, Id::kTimeLine), "Time remaining: Undefined");
    // Sets bit 0x01 and leaves the default action at wait. That bit does not turn on
    // noAbortDialog, unlike 0x10 in the test before.
    qxtest::click(window, Id::kNotThisAcquisition);
    qxtest::click(window, Id::kAbort);
    // Checked straight after the click, without ProcessEventsUntil: an abort chosen in the window
    // reaches the owner before the click returns.
    EXPECT_EQ(owner.aborts.load(), 1);
    EXPECT_EQ(owner.closed.load(), 1);
    EXPECT_EQ(front.OptionBits().load(), 0x01);
    EXPECT_FALSE(front.DefaultAbort().load());
    EXPECT_EQ(owner.lastBits, 0x01);
    EXPECT_FALSE(owner.lastDefaultAbort);
    EXPECT_FALSE(owner.noAbortDialog.load());
    EXPECT_FALSE(owner.alwaysAbort.load());

    // A close that comes late finds no window and does nothing.
    front.Close();
    QApplication::processEvents();
    // Still 1: one showing reports its end to the owner once, however many closes follow.
    EXPECT_EQ(owner.closed.load(), 1);
}

TEST_F(AppDialogs, AbortFrontGoneFirstClosesTheWindowSilently)
{
    FakeOwner owner;
    // A QPointer turns null when its object is destroyed, so the test can ask about the window
    // after the front has gone without touching a dead pointer.
    QPointer<QxAbortDialog> window;
    {
        QxAbortDialogFront front(owner.Make());
        front.Show(100, 0);
        ASSERT_TRUE(ProcessEventsUntil([&] { return front.Window() != nullptr; }));
        window = front.Window();
        front.Update(50);  // still posted when the front goes
    }
    // Runs whatever is still queued, the update to 50 included. It must neither reach the
    // destroyed front nor bring the window back.
    QApplication::processEvents();
    EXPECT_TRUE(window.isNull());
    // Destroying the front is not a Close(): the window disappears, but the owner's callback stays
    // silent.
    EXPECT_EQ(owner.closed.load(), 0);
    EXPECT_EQ(owner.aborts.load(), 0);
}

// ---------------------------------------------------------------------------
// Closing window
// ---------------------------------------------------------------------------

TEST_F(AppDialogs, ClosingWindowIsMadeOnceAndPaintedInItsColours)
{
    std::unique_ptr<CClosingDlg> slot;
    QxShowClosingDialog(slot);
    ASSERT_TRUE(slot);
    CClosingDlg* first = slot.get();
    EXPECT_TRUE(first->isVisible());
    QxShowClosingDialog(slot);
    // A filled slot is left alone: the second call keeps the same window instead of replacing it.
    EXPECT_EQ(slot.get(), first);
    EXPECT_EQ(qxtest::modalCount(), 0);  // modeless
    EXPECT_TRUE(first->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(first->windowFlags() & Qt::WindowStaysOnTopHint);
    // Without a parent no other widget deletes the window, so the unique_ptr in the slot is its
    // sole owner.
    EXPECT_EQ(first->parentWidget(), nullptr);

    auto* wait = qx::ui::item<CLabel>(first, QxClosingIds::kPleaseWait);
    auto* moments = qx::ui::item<CLabel>(first, QxClosingIds::kFewMoments);
    ASSERT_TRUE(wait && moments);
    EXPECT_EQ(wait->text(), "Please wait while Quillscan is closing...");
    EXPECT_EQ(wait->TextColor(), QColor(0, 0, 128));
    EXPECT_EQ(wait->LogFont().height, 16);
    EXPECT_EQ(wait->LogFont().weight, 700);
    EXPECT_EQ(moments->TextColor(), QColor(0, 128, 0));
    EXPECT_EQ(moments->LogFont().height, 14);
    EXPECT_EQ(moments->LogFont().weight, 400);
}

// ---------------------------------------------------------------------------
// About box
// ---------------------------------------------------------------------------

struct FakeModules {
    std::map<std::string, std::pair<std::string, std::string>> loaded;  // name -> (path, version)
    std::uint64_t memory = 0;
    // A negative figure means that the free space could not be found and is shown as
    // "Unavailable".
    std::int64_t freeDisk = -1;
    // The functions capture this and read the fields when called, so the FakeModules must outlive
    // the dialog that receives them.
    QxAboutSources Make() const
    {
        QxAboutSources s;
        s.isLoaded = [this](std::string_view m) { return loaded.count(std::string(m)) > 0; };
        s.modulePath = [this](std::string_view m) {
            auto it = loaded.find(std::string(m));
            return it == loaded.end() ? std::string() : it->second.first;
        };
        // Returns false and leaves out untouched if the module is not loaded or has no version.
        // The report then says "Unknown".
        s.moduleVersion = [this](std::string& out, std::string_view m) {
            auto it = loaded.find(std::string(m));
            if (it == loaded.end() || it->second.second.empty())
                return false;
            out = it->second.second;
            return true;
        };
        s.physicalMemory = [this] { return memory; };
        s.freeDiskSpace = [this] { return freeDisk; };
        return s;
    }
};

TEST_F(AppDialogs, AboutDriverReport)
{
    const std::string boardcap = "Boardcap path:\t\t/opt/qx/libboardcap.so\nBoardcap version:\t\t1.00.07\n\n";
    struct Case {
        std::map<std::string, std::pair<std::string, std::string>> loaded;
        std::string report;
    };
    const Case cases[] = {
        // The emulator: its path under the driver's; versions agree.
        {{{"Boardcap", {"/opt/qx/libboardcap.so", "1.00.07"}}, {"mockcard", {"/opt/qx/libmockcard.so", "3.12.05"}}},
         boardcap + "Ostrasense driver path:\t/opt/qx/libmockcard.so\nOstrasense driver version:\t3.12.05\n\n"},
        // The hardware driver wins over the emulator; its file version
        // differs from what it reported, which follows in parentheses.
        {{{"Boardcap", {"/opt/qx/libboardcap.so", "1.00.07"}},
          {"cardlink", {"/opt/qx/libcardlink.so", "3.14.00"}},
          {"mockcard", {"/opt/qx/libmockcard.so", "3.12.05"}}},
         boardcap + "Ostrasense driver path:\t/opt/qx/libcardlink.so\nOstrasense driver version:\t3.14.00 "
                    "(3.12.05)\n\n"},
        // Unknown path and version; the generator driver last.
        {{{"Boardcap", {"/opt/qx/libboardcap.so", "1.00.07"}},
          {"mockcard", {"", ""}},
          {"wavelink", {"/opt/qx/libwavelink.so", "2.01.00"}}},
         boardcap + "Ostrasense driver path:\tUnknown\nOstrasense driver version:\tUnknown (3.12.05)\n\n"
                    "Synthora driver path:\t/opt/qx/libwavelink.so\nSynthora driver version:\t2.01.00\n"},
        // No card driver at all.
        {{{"Boardcap", {"/opt/qx/libboardcap.so", "1.00.07"}}}, boardcap},
    };
    for (const Case& c : cases) {
        FakeModules modules;
        modules.loaded = c.loaded;
        CAboutDlg about(nullptr, modules.Make());
        // The low byte 0x0C is the 12 and the high byte 0x05 the build, which gives 3.12.05. The
        // report adds this in parentheses only when the module's own version differs from it or is
        // unknown.
        about.SetDriverVersion(3, 0x050C);  // 3, minor 12, build 5
        EXPECT_EQ(about.DriverReport().toStdString(), c.report);
    }

    // The button shows the report in a box.
    FakeModules modules;
    modules.loaded = cases[0].loaded;
    // 6 << 30 bytes divided by 1024 are the 6291456 kB expected below. The ull suffix is needed
    // because the shift would overflow a 32-bit int.
    modules.memory = 6ull << 30;  // more than 32 bits can count
    modules.freeDisk = -1;
    CAboutDlg about(nullptr, modules.Make());
    about.SetDriverVersion(3, 0x050C);
    // The script is registered before doModal(), which does not return until the dialog closes. It
    // therefore has to end with a click that closes it.
    qxtest::expectModal([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "About Quillscan");
        EXPECT_EQ(qx::ui::itemText(&d, QxAboutIds::kPhysicalMemory), "6291456 kB");
        EXPECT_EQ(qx::ui::itemText(&d, QxAboutIds::kFreeDiskSpace), "Unavailable");
        EXPECT_FALSE(qx::ui::itemText(&d, QxAboutIds::kVersion).isEmpty());
        // The answer is queued before the click because the message box opens and is answered
        // while the click is still running.
        qxtest::messages().expect(qx::IDOK, "Ostrasense driver path:\t/opt/qx/libmockcard.so");
        qxtest::click(&d, QxAboutIds::kDriverInformation);
        qxtest::click(&d, QxAboutIds::kSystemInformation);  // no action
        qxtest::click(&d, qx::IDOK);
    });
    EXPECT_EQ(about.doModal(), qx::IDOK);
    // Exactly one box: the driver button opened it, and the system button added none.
    ASSERT_EQ(qxtest::messages().shown().size(), 1u);
    EXPECT_EQ(qxtest::messages().shown()[0].text.toStdString(), cases[0].report);
}

TEST_F(AppDialogs, AboutWithoutCapabilityLibraryDisablesTheDriverButton)
{
    FakeModules modules;
    modules.loaded = {{"mockcard", {"/opt/qx/libmockcard.so", "3.12.05"}}};
    modules.memory = 512ull << 20;
    // 1572864 bytes, one and a half times 1024 * 1024, to check that the display keeps a decimal:
    // "1.5 MB".
    modules.freeDisk = 3 * 1024 * 1024 / 2;
    CAboutDlg about(nullptr, modules.Make());
    qxtest::expectModal([&](QDialog& d) {
        EXPECT_EQ(qx::ui::itemText(&d, QxAboutIds::kPhysicalMemory), "524288 kB");
        EXPECT_EQ(qx::ui::itemText(&d, QxAboutIds::kFreeDiskSpace), "1.5 MB");
        // The button is still clickable at opening. Without Boardcap among the loaded modules the
        // click disables it and shows no box, although mockcard is loaded.
        qxtest::click(&d, QxAboutIds::kDriverInformation);
        EXPECT_FALSE(qx::ui::item(&d, QxAboutIds::kDriverInformation)->isEnabled());
        auto* link = qx::ui::item<CHyperLink>(&d, QxAboutIds::kWebLink);
        EXPECT_TRUE(link && link->GetURL().startsWith("https://"));
        qxtest::endDialog(d, qx::IDOK);
    });
    EXPECT_EQ(about.doModal(), qx::IDOK);
    EXPECT_TRUE(qxtest::messages().shown().empty());
}

// ---------------------------------------------------------------------------
// Start-up windows
// ---------------------------------------------------------------------------

TEST_F(AppDialogs, SplashIsTheBitmapCentredAndHiddenByBoxes)
{
    // A fixed screen of 1600 by 1200 makes the centred position independent of the machine: a
    // bitmap 400 wide, for example, would start at x = 600.
    qx::ui::setScreenQuery([] { return qx::ui::ScreenInfo{1600, 1200, 32, 96, 96}; });
    {
        QxSplashWnd splash;
        ASSERT_TRUE(splash.CreateSplash());
        const QImage bitmap = qxres::splashImage();
        ASSERT_FALSE(bitmap.isNull());
        EXPECT_EQ(splash.size(), bitmap.size());
        EXPECT_EQ(splash.pos(), QPoint((1600 - bitmap.width()) / 2, (1200 - bitmap.height()) / 2));
        EXPECT_TRUE(splash.isVisible());
        // The splash registers itself as the current splash window while it lives, and its
        // destruction at the end of the block clears the entry again.
        EXPECT_EQ(qx::ui::splashWindow(), &splash);
        QImage expected(bitmap.size(), QImage::Format_RGB32);
        // The window colour goes under the bitmap so that any transparent pixels match what the
        // widget shows behind them.
        expected.fill(splash.palette().color(QPalette::Window));
        // The temporary painter is destroyed at the end of this statement, so the drawing is
        // finished before the image is compared.
        QPainter(&expected).drawImage(0, 0, bitmap);
        // Both images are brought to RGB32 first, since QImage also compares the format and not
        // just the visible pixels.
        EXPECT_EQ(qxtest::grab(&splash).convertToFormat(QImage::Format_RGB32), expected);
    }
    EXPECT_EQ(qx::ui::splashWindow(), nullptr);
    QxSplashWnd none;
    // A null image leaves nothing to show: CreateSplash returns false and the window stays hidden.
    EXPECT_FALSE(none.CreateSplash(QImage()));
    EXPECT_FALSE(none.isVisible());
    qx::ui::setScreenQuery({});
}

TEST_F(AppDialogs, SystemRequirementsShowTheirDetailsAndLink)
{
    CIEDlg dlg;
    // Details and link are set before the dialog has controls, so it must hold them until
    // doModal() creates these.
    dlg.SetDetails("comctl32.dll 4.70 (4.71 needed)");
    dlg.SetLink("https://www.tarnwell.example/support/system-libraries");
    qxtest::expectModal([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "System requirements");
        EXPECT_EQ(qx::ui::itemText(&d, QxSystemRequirementsIds::kDetails), "comctl32.dll 4.70 (4.71 needed)");
        auto* label = qx::ui::item<CLabel>(&d, QxSystemRequirementsIds::kMessage);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->LogFont().weight, 700);
        auto* link = qx::ui::item<CHyperLink>(&d, QxSystemRequirementsIds::kLink);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->GetURL(), "https://www.tarnwell.example/support/system-libraries");
        // Set while it is open: shown at once.
        dlg.SetDetails("shell32.dll 4.00");
        EXPECT_EQ(qx::ui::itemText(&d, QxSystemRequirementsIds::kDetails), "shell32.dll 4.00");
        qxtest::click(&d, qx::IDOK);
    });
    EXPECT_EQ(dlg.doModal(), qx::IDOK);
}

TEST_F(AppDialogs, DemoNoticeStoresWhetherToShowItAgain)
{
    // The order matters: the first pass stores "false", and the second has to overwrite it with
    // "true". This shows that OK writes the setting even when the box is left unchecked.
    for (const bool dontShow : {true, false}) {
        CShowOpenDemoDialog dlg;
        qxtest::expectModal([&](QDialog& d) {
            if (dontShow)
                qxtest::click(&d, QxDemoNoticeIds::kDontShowAgain);
            qxtest::click(&d, qx::IDOK);
        });
        EXPECT_EQ(dlg.doModal(), qx::IDOK);
        // The stored value is the opposite of the box: it says whether to show the notice, so a
        // checked box gives "false".
        EXPECT_EQ(QxAppProfile::GetProfileString("Application", "ShowDemoOpenDialog"), dontShow ? "false" : "true");
    }
}

}  // namespace
