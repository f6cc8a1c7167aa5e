// The demo setup that ships with the program: the emulated card's settings,
// its triggers and inputs, math channels over one and over two sources, an
// averaged channel, a sub-channel and a file channel, each shown in the
// display, and a spectrum window of channel 1 and of the first math
// channel. Built here on a demo system it saves to exactly the shipped file;
// loaded into a fresh demo system through Load Setup it gives the same
// settings back. Every shipped setup shows each of its channels with data.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QProcess>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <tuple>
#include <vector>

#include "app/core/appprofile.h"
#include "app/core/helpers.h"
#include "app/display/childframe.h"
#include "app/display/fftview.h"
#include "app/display/framegeometry.h"
#include "app/display/leftbar.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/model/trigger.h"
#include "app/res/commandids.h"
#include "app/signals/avgbuffer.h"
#include "app/signals/fftbuffer.h"
#include "app/signals/subbuffer.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "components/include/bufcore_core.h"
#include "platform/com/object.h"
#include "platform/file/atomicfile.h"
#include "platform/paths/paths.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/gui_test.h"

namespace {

using qxtest::dialogs;

constexpr const char* kSetup = "Demo setup.ini";
constexpr const char* kSignal = "User/Demo signal.sig";
constexpr const char* kDeepSetup = "Deep memory demo.ini";

// The emulator's board memory for one test (read when the emulator starts).
class EmulatedMemory {
public:
    explicit EmulatedMemory(const char* value) { ::setenv("QUILLSCAN_EMU_MEMORY", value, 1); }
    ~EmulatedMemory() { ::unsetenv("QUILLSCAN_EMU_MEMORY"); }
    EmulatedMemory(const EmulatedMemory&) = delete;
    EmulatedMemory& operator=(const EmulatedMemory&) = delete;
};

std::string slurpDemo(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Load Setup's restore runs in steps from the event loop: runs it to its
// end (bounded).
bool finishDemoLoad(QxApplication& app)
{
    QElapsedTimer t;
    t.start();
    while (app.IsLoadSetupRunning() && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !app.IsLoadSetupRunning();
}

QxSystem* firstDemoSystem(QxApplication& app)
{
    const auto docs = app.MainFrame()->docTemplates().at(0)->documents();
    return docs.empty() ? nullptr : dynamic_cast<QxSystem*>(docs[0]);
}

// A new channel numbered as the New dialog numbers it.
bool add(QxSystem& system, std::unique_ptr<QxChannel> ch, qx::ui::View* display = nullptr)
{
    ch->SetNumber(system.GetChannelCount() + 1);
    if (ch->GetRecordCount() < 1 || !system.AddChannel(ch.get(), display))
        return false;
    ch.release();  // the system owns it
    return true;
}

// One capture of the card, triggered by hand, so that the card channels
// have samples (the spectra then span the card's band).
void captureOnce(QxMainFrame& frame, QxSystem& system)
{
    IDirectQuillscanBuffer* in1 = system.GetChannelAt(0)->GetBuffer();
    ASSERT_TRUE(frame.routeMainCommand(kCmdOneShot));
    QElapsedTimer waited;
    waited.start();
    while (!in1->HasData() && waited.elapsed() < 20000) {
        frame.routeMainCommand(kCmdForceTrigger);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ASSERT_TRUE(in1->HasData());
    // The card's mode back as the start left it.
    ASSERT_NE(system.GetControl(), nullptr);
    system.GetControl()->SetContinuousMode(1);
}

// Where the demo's windows stand: side by side, filling the window area of
// the main window on a 1600 x 1000 screen (1354 x 683 pixels beside the
// Info View and above the property bars), the display as wide as its status
// bar's panes.
const QxRect kDisplayRect{0, 0, 744, 683};
const QxRect kSpectrumRect{744, 0, 1354, 683};

// The main window large enough for the demo's windows at their places (a
// smaller window area would clamp them).
void roomForDemoWindows(QxMainFrame& frame)
{
    frame.setWindowState(Qt::WindowNoState);
    frame.resize(2000, 1400);
    const QWidget* area = frame.mdiArea()->viewport();
    ASSERT_TRUE(qxtest::spinUntil(
        [&] { return area->width() >= kSpectrumRect.right && area->height() >= kSpectrumRect.bottom; }));
}

// A spectrum window of channel 1 and of the first math channel, with a
// vertical range of its own.
void addSpectrumView(QxMainFrame& frame, QxSystem& system)
{
    QxChannel* in1 = system.GetChannelAt(0);
    QxChannel* math = system.GetChannelAt(2);
    ASSERT_TRUE(in1 && math && math->GetType() == kQxChannelMath);
    const std::string name = system.GetSystemName();
    // Opened and tiled once the main window is laid out, so that the window
    // the setup keeps has room for its plot and its status bar.
    QCoreApplication::processEvents();
    QxAxView* view = frame.OpenSpectrumView(&name);
    ASSERT_NE(view, nullptr);
    for (QxChannel* c : {in1, math})
        ASSERT_NE(view->AddTrace(c->GetBuffer(), 5, 0, 1024, 0, 1, false), nullptr);
    ASSERT_TRUE(view->RunPass(std::chrono::seconds(1)));
    ASSERT_EQ(view->GetTraceCount(), 2u);
    view->SetVerticalMinimum(-120.0);
    view->SetVerticalMaximum(0.0);
    // Zoomed to 2.5 .. 22.5 MHz, as typed into the view bar.
    view->SetHorizontalSpan(20e6);
    view->SetHorizontalCenter(12.5e6);
}

// The setup's model, made by hand on the demo system.
void buildFixture(QxSystem& system)
{
    QxCard& card = *system.GetCard();
    ASSERT_TRUE(card.SetPostTriggerDepth(2048));
    card.SetTriggerTimeout(250);
    QxTrigger* trigger = card.GetTriggers().at(0).get();
    ASSERT_TRUE(card.SetTriggerLevel(trigger, 100));
    ASSERT_TRUE(card.SetTriggerSlope(trigger, 2));
    QxChannel* in1 = system.GetChannelAt(0);
    QxChannel* in2 = system.GetChannelAt(1);
    ASSERT_TRUE(in1 && in2);
    in2->SetUnits("mA");
    in2->SetUnitFactor(2.5);

    ASSERT_TRUE(add(system, std::make_unique<QxChannel>(&system, in1, 6, nullptr)));  // one source
    ASSERT_TRUE(add(system, std::make_unique<QxChannel>(&system, in1, 1, in2)));      // two sources
    // Eight captures of channel 2 averaged over the display's width: two
    // periods of its triangle around the trigger (50 us at 50 MS/s).
    QxControlVertAvgInfo average;
    average.NumAcq = 8;
    average.Start = -1250;
    average.Depth = 2500;
    ASSERT_TRUE(add(system, std::make_unique<QxChannel>(&system, in2, average)));
    const QxSubChannelLimit start(1, QxSubChannelLimit::kRefTrigger, QxSubChannelLimit::kCondReference, -100);
    const QxSubChannelLimit finish(1, QxSubChannelLimit::kRefTrigger, QxSubChannelLimit::kCondReference, 400);
    ASSERT_TRUE(add(system, std::make_unique<QxChannel>(&system, in1, start, finish)));
    std::int32_t records = 0, pre = 0, post = 0;
    ASSERT_TRUE(ProbeSignalFile(kSignal, records, pre, post)) << std::filesystem::current_path();
    ASSERT_TRUE(add(system, std::make_unique<QxChannel>(&system, std::string(kSignal), 0, records, pre, post)));
}

QxDisplay* scopeDisplay(QxSystem& system)
{
    for (qx::ui::View* v : system.views())
        if (auto* d = dynamic_cast<QxDisplay*>(v))
            return d;
    return nullptr;
}

// Arrange Traces from the display's own menu, as a user arranges a setup
// before shipping it.
void arrangeTraces(QxDisplay& display)
{
    display.SetHighlightedTrace(nullptr);
    const QPoint at = qxtest::emptyPoint(display);
    ASSERT_FALSE(at.isNull());
    qxtest::expectPopupCommand(kCmdArrangeChannels);
    display.OnContextMenu(at.x(), at.y());
    ASSERT_EQ(qxtest::pendingPopups(), 0u);
}

// The name labels of the display's visible traces in its left bar, none on
// another: each trace is told apart where it is drawn.
void expectLabelsApart(QxDisplay& display)
{
    QxChildFrm* frame = display.GetChildFrame();
    ASSERT_TRUE(frame && frame->LeftBar());
    display.repaint();
    std::vector<std::pair<QString, QRect>> labels;
    for (std::size_t i = 0; i < display.GetTraceCount(); ++i) {
        const QxTrace& t = *display.GetTrace(i);
        if (!t.IsVisible())
            continue;
        const auto shown = frame->LeftBar()->Labels(t);
        ASSERT_FALSE(shown.empty()) << t.GetChannelName(false);
        labels.emplace_back(shown[0].text, shown[0].rect);
    }
    ASSERT_GE(labels.size(), 7u);
    for (std::size_t a = 0; a < labels.size(); ++a)
        for (std::size_t b = a + 1; b < labels.size(); ++b)
            EXPECT_FALSE(labels[a].second.intersects(labels[b].second))
                << labels[a].first.toStdString() << " and " << labels[b].first.toStdString();
}

std::string kinds(QxSystem& system)
{
    std::string k;
    for (std::int32_t i = 0; i < system.GetChannelCount(); ++i)
        k += std::to_string(system.GetChannelAt(i)->GetType()) + " ";
    return k;
}

class DemoSetupTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        qxtest::quietDemoProfile();
        dir = qx::makeTempDir("demosetup");
    }
    void TearDown() override
    {
        qx::setAtomicWriteFailureHookForTests(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        GuiTest::TearDown();
    }
    std::filesystem::path dir;
};

TEST_F(DemoSetupTest, TheShippedSetupIsTheFixtureBuiltOnADemoSystem)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    // A demo start puts the setup into the user configuration folder.
    const std::filesystem::path user = QDir::current().absoluteFilePath("User").toStdString();
    ASSERT_TRUE(std::filesystem::exists(user / kSetup));
    EXPECT_EQ(slurpDemo(user / kSetup), slurpDemo(QxApplication::ShippedSetupFolder() / kSetup));
    QxSystem* system = firstDemoSystem(app);
    ASSERT_NE(system, nullptr);
    captureOnce(*app.MainFrame(), *system);
    buildFixture(*system);
    addSpectrumView(*app.MainFrame(), *system);
    roomForDemoWindows(*app.MainFrame());
    for (qx::ui::View* v : system->views())
        QxRestoreFrameRect(dynamic_cast<QWidget*>(v), dynamic_cast<QxAxView*>(v) ? kSpectrumRect : kDisplayRect);
    // The new channels' traces come in at the centre, one on another; the
    // shipped setup has them arranged.
    QxDisplay* display = scopeDisplay(*system);
    ASSERT_NE(display, nullptr);
    for (std::size_t i = 2; i < display->GetTraceCount(); ++i)
        EXPECT_EQ(display->GetTrace(i)->GetVerticalPosition(), 0.0f) << i;
    arrangeTraces(*display);
    expectLabelsApart(*display);
    app.ResetPreferences();
    const auto made = dir / kSetup;
    ASSERT_TRUE(app.SaveConfiguration(made.string()));
    if (slurpDemo(made) != slurpDemo(QxApplication::ShippedSetupFolder() / kSetup)) {
        // On an intended change of the fixture, this file replaces the one in
        // app/res/setups.
        const auto kept = std::filesystem::temp_directory_path() /
                          ("quillscan-demo-setup-" + std::to_string(QCoreApplication::applicationPid()) + ".ini");
        std::filesystem::copy_file(made, kept, std::filesystem::copy_options::overwrite_existing);
        ADD_FAILURE() << "the demo setup differs from the fixture built here: " << kept;
    }
    app.MainFrame()->close();
    app.ExitInstance();
}

// The deep-memory demo setup: the demo card on a 32M emulated board with a
// post-trigger depth of 8,000,000 samples (more than a quarter of the 16 MB
// buffer), which the user lets switch to the deep-memory display, showing
// the whole record; no zoom window. Built here it saves to exactly the shipped file, which a demo
// start copies beside the demo setup.
TEST_F(DemoSetupTest, TheShippedDeepSetupIsTheFixtureBuiltOnADeepDemoBoard)
{
    const EmulatedMemory memory("32M");
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    const std::filesystem::path user = QDir::current().absoluteFilePath("User").toStdString();
    ASSERT_TRUE(std::filesystem::exists(user / kDeepSetup));
    EXPECT_EQ(slurpDemo(user / kDeepSetup), slurpDemo(QxApplication::ShippedSetupFolder() / kDeepSetup));
    QxSystem* system = firstDemoSystem(app);
    ASSERT_NE(system, nullptr);
    ASSERT_EQ(system->GetDecimatedDisplay(), nullptr);
    qxtest::messages().expect(qx::ui::IDYES, QStringLiteral("switch Quillscan to the decimation mode"));
    ASSERT_TRUE(system->GetCard()->SetPostTriggerDepth(8000000));
    qxtest::verifyGuiServices();
    auto* deep = dynamic_cast<QxDisplay*>(system->GetDecimatedDisplay());
    ASSERT_NE(deep, nullptr);
    QxCard& card = *system->GetCard();
    EXPECT_EQ(card.GetPostTriggerDepth(), 8000000);
    // It opens on the whole record: the smallest time base whose screen
    // holds it (20 ms/div for 160 ms), the trigger one division from the
    // left. A start that close to the record's first sample would depend on
    // the data held when the setup is saved or loaded: the scroll range
    // keeps a tenth of the screen's width on data.
    // The card's rate as set: the control takes it over only when the
    // acquisition thread prepares the next capture.
    const double period = card.GetSamplePeriodNs() * 1e-9;
    const double record = static_cast<double>(card.GetPreTriggerDepth() + card.GetPostTriggerDepth()) * period;
    deep->SetTimeBase(static_cast<float>(record / deep->GetHorizontalDivisions()));
    deep->ApplyTimeBase(0.0, false, false);
    deep->SetStartTime(-static_cast<double>(deep->GetTimeBase().GetValue()));
    EXPECT_FLOAT_EQ(deep->GetTimeBase().GetValue(), 0.02f);
    EXPECT_DOUBLE_EQ(deep->GetStartTime(), -static_cast<double>(0.02f));
    app.ResetPreferences();
    const auto made = dir / kDeepSetup;
    ASSERT_TRUE(app.SaveConfiguration(made.string()));
    if (slurpDemo(made) != slurpDemo(QxApplication::ShippedSetupFolder() / kDeepSetup)) {
        const auto kept = std::filesystem::temp_directory_path() /
                          ("quillscan-deep-setup-" + std::to_string(QCoreApplication::applicationPid()) + ".ini");
        std::filesystem::copy_file(made, kept, std::filesystem::copy_options::overwrite_existing);
        ADD_FAILURE() << "the deep-memory demo setup differs from the fixture built here: " << kept;
    }
    app.MainFrame()->close();
    app.ExitInstance();
}

// A demo start copies the demo files whole or not at all (a full disk
// leaves no empty setup behind), and copies again at the next demo start
// what is missing or was cut short; a file the user changed stays.
TEST_F(DemoSetupTest, TheDemoFilesAreCopiedWholeAndAgainWhenMissingOrCutShort)
{
    QxApplication::Checks quiet;
    quiet.connectSystems = [](QxApplication&, const QxCommandLineInfo&) { return true; };
    quiet.setDllMode = [](bool, bool) {};
    const std::string shipped = slurpDemo(QxApplication::ShippedSetupFolder() / kSetup);
    const std::string signal = slurpDemo(QxApplication::ShippedSetupFolder() / "Demo signal.sig");
    // The first demo start on the user folder of the start's work folder
    // (an earlier start copied the files already).
    const std::filesystem::path user = qx::settingsDir() / "work" / "User";
    for (const char* name : {kSetup, kDeepSetup, "Demo signal.sig", "Demo records.sig"})
        std::filesystem::remove(user / name);
    const auto start = [&] {
        QxApplication app(quiet);
        ASSERT_TRUE(app.InitInstance({"-demo"}));
        app.MainFrame()->close();
        app.ExitInstance();
    };
    qx::setAtomicWriteFailureHookForTests(
        [](const std::filesystem::path& p) { return p.filename() == kSetup; });  // a full disk
    qxtest::messages().expect(qx::IDOK, QString("could not all be copied"));     // told once
    start();
    qx::setAtomicWriteFailureHookForTests(nullptr);
    EXPECT_FALSE(std::filesystem::exists(user / kSetup));
    EXPECT_EQ(slurpDemo(user / "Demo signal.sig"), signal);
    EXPECT_EQ(slurpDemo(user / "Demo records.sig"),
              slurpDemo(QxApplication::ShippedSetupFolder() / "Demo records.sig"));

    const std::string edited = shipped + "; mine\r\n";
    const struct {
        const char* what;
        std::function<void()> stage;
        std::string expected;
    } starts[] = {
        {"missing after a failed copy", nullptr, shipped},
        {"cut short",
         [&] { std::ofstream(user / kSetup, std::ios::binary | std::ios::trunc) << shipped.substr(0, 100); }, shipped},
        {"empty", [&] { std::ofstream(user / kSetup, std::ios::binary | std::ios::trunc); }, shipped},
        {"changed by the user", [&] { std::ofstream(user / kSetup, std::ios::binary | std::ios::trunc) << edited; },
         edited},
        {"deleted by the user", [&] { std::filesystem::remove(user / kSetup); }, shipped},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.what);
        if (s.stage)
            s.stage();
        start();
        EXPECT_EQ(slurpDemo(user / kSetup), s.expected);
    }
}

// The shipped setup, and the same setup with its numbers in their shortest
// forms (as a setup written by hand or by an earlier version holds them),
// give the same settings; saved again they give the shipped file.
TEST_F(DemoSetupTest, LoadingTheShippedSetupGivesItsSettingsBack)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxSystem* system = firstDemoSystem(app);
    ASSERT_NE(system, nullptr);
    QxCard* card = system->GetCard();
    const std::string before = kinds(*system);
    captureOnce(*app.MainFrame(), *system);

    const std::string shipped = slurpDemo(QxApplication::ShippedSetupFolder() / kSetup);
    std::string shortest = shipped;
    for (const auto& [now, then] :
         {std::pair<std::string, std::string>{"Units=1.00000000000000000000\r\n", "Units=1\r\n"},
          {"Units=2.50000000000000000000\r\n", "Units=2.5\r\n"},
          {"VerticalPosition=-2.3841858e-07\r\n", "VerticalPosition=-0.00000023841858\r\n"},
          {"TriggerPosition=-0.00002499999936844688\r\n", "TriggerPosition=-2.499999936844688e-05\r\n"}})
        for (std::size_t at = shortest.find(now); at != std::string::npos; at = shortest.find(now, at + then.size()))
            shortest.replace(at, now.size(), then);
    ASSERT_NE(shortest, shipped);
    const auto shortestFile = dir / "shortest.ini";
    std::ofstream(shortestFile, std::ios::binary) << shortest;

    for (const QString& setup :
         {QDir::current().absoluteFilePath(QString("User/") + kSetup), QString::fromStdString(shortestFile.string())}) {
        SCOPED_TRACE(setup.toStdString());
        if (setup != QDir::current().absoluteFilePath(QString("User/") + kSetup)) {
            // The spectrum window the first load made last is active: the
            // restore steps from it to the system's display while its
            // progress window keeps the main window disabled.
            EXPECT_NE(dynamic_cast<QxAxView*>(app.MainFrame()->activeView()), nullptr);
        }
        roomForDemoWindows(*app.MainFrame());
        dialogs().expectOpen({setup});
        EXPECT_TRUE(app.MainFrame()->routeMainCommand(32967));
        ASSERT_TRUE(finishDemoLoad(app));
        EXPECT_EQ(kinds(*system), before + "3 3 5 2 4 ");
        // The windows come back at their saved size and place.
        for (qx::ui::View* v : system->views()) {
            const QxRect rect = QxFrameRectOf(dynamic_cast<QWidget*>(v));
            const QxRect saved = dynamic_cast<QxAxView*>(v) ? kSpectrumRect : kDisplayRect;
            EXPECT_EQ(std::tie(rect.left, rect.top, rect.right, rect.bottom),
                      std::tie(saved.left, saved.top, saved.right, saved.bottom));
        }
        EXPECT_EQ(card->GetTriggerTimeout(), 250);
        EXPECT_EQ(card->GetPostTriggerDepth(), 2048);
        EXPECT_EQ(system->GetChannelAt(1)->GetUnits(), "mA");
        EXPECT_EQ(system->GetChannelAt(1)->GetUnitFactor(), 2.5);
        EXPECT_EQ(system->GetChannelAt(2)->GetUnits(), "");
        // The spectrum window of channel 1 and of the first math channel.
        QxAxView* spectrum = nullptr;
        for (qx::ui::View* v : system->views())
            if (auto* s = dynamic_cast<QxAxView*>(v))
                spectrum = s;
        ASSERT_NE(spectrum, nullptr);
        ASSERT_EQ(spectrum->GetTraceCount(), 2u);
        EXPECT_EQ(spectrum->GetTrace(0)->GetChannel(), system->GetChannelAt(0));
        EXPECT_EQ(spectrum->GetTrace(1)->GetChannel(), system->GetChannelAt(2));
        EXPECT_EQ(spectrum->GetTrace(1)->GetWindowType(), 5);
        EXPECT_EQ(spectrum->GetTrace(1)->GetSize(), 1024);
        EXPECT_EQ(spectrum->GetVerticalMinimum(), -120.0);
        // The traces stand apart, their labels each on a row of its own.
        QxDisplay* display = scopeDisplay(*system);
        ASSERT_NE(display, nullptr);
        expectLabelsApart(*display);

        // Saved again: the shipped file.
        const auto again = dir / "again.ini";
        ASSERT_TRUE(app.SaveConfiguration(again.string()));
        EXPECT_EQ(slurpDemo(again), shipped);
    }
    app.MainFrame()->close();
    app.ExitInstance();
}

// The channels a setup file defines, by system: the number of its
// "Application\System NN\Channel NN" sections.
std::map<int, int> definedChannels(const std::filesystem::path& setup)
{
    static const std::regex section(R"(^\[Application\\System (\d+)\\Channel \d+\]\r?$)");
    std::map<int, int> channels;
    std::ifstream in(setup, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (std::smatch m; std::regex_match(line, m, section))
            ++channels[std::stoi(m[1])];
    return channels;
}

// Every setup that ships with the program (each file of the folder, so that
// a setup added later is covered too), loaded with Load Setup on the demo
// card: each channel it defines comes back, is shown by a visible trace of
// a display and has samples after One Shot. The board is deep enough for
// every shipped setup (the deep-memory demo needs 32 M samples).
TEST_F(DemoSetupTest, EveryChannelOfEveryShippedSetupHasDataAfterACapture)
{
    std::vector<std::filesystem::path> setups;
    for (const auto& e : std::filesystem::directory_iterator(QxApplication::ShippedSetupFolder()))
        if (e.path().extension() == ".ini")
            setups.push_back(e.path());
    std::sort(setups.begin(), setups.end());
    ASSERT_GE(setups.size(), 2u);
    for (const std::filesystem::path& setup : setups) {
        SCOPED_TRACE(setup.filename().string());
        const std::map<int, int> defined = definedChannels(setup);
        ASSERT_FALSE(defined.empty());
        const EmulatedMemory memory("32M");
        QxApplication app;
        ASSERT_TRUE(app.InitInstance({"-demo"}));
        QxSystem* system = firstDemoSystem(app);
        ASSERT_NE(system, nullptr);
        // A setup of the deep-memory display asks to switch to it: Yes, as
        // the user answers.
        if (slurpDemo(setup).find("\r\nDecDisplay=1\r\n") != std::string::npos)
            qxtest::messages().expect(qx::IDYES, QStringLiteral("switch Quillscan to the decimation mode"));
        dialogs().expectOpen({QString::fromStdString(setup.string())});
        EXPECT_TRUE(app.MainFrame()->routeMainCommand(kCmdLoadSetup));
        ASSERT_TRUE(finishDemoLoad(app));
        qxtest::verifyGuiServices();
        ASSERT_EQ(defined.size(), 1u);
        ASSERT_EQ(system->GetChannelCount(), defined.begin()->second);
        captureOnce(*app.MainFrame(), *system);
        for (std::int32_t i = 0; i < system->GetChannelCount(); ++i) {
            QxChannel* channel = system->GetChannelAt(i);
            bool shown = false;
            for (qx::ui::View* v : system->views())
                if (auto* display = dynamic_cast<QxDisplay*>(v))
                    if (const QxTrace* trace = display->FindTrace(channel))
                        shown = shown || trace->IsVisible();
            EXPECT_TRUE(shown) << channel->GetName();
            EXPECT_TRUE(qxtest::spinUntil(
                [&] { return channel->HasData() && channel->GetShape(kQxGuiLockWait).samplesPerRecord > 0; }, 10000))
                << channel->GetName();
        }
        app.MainFrame()->close();
        app.ExitInstance();
    }
}

// The demo signal that ships with the setup: it loads, and its samples lie
// inside its resolution (the codes of its declared 12 bits) and draw a
// signal, not a flat line.
TEST_F(DemoSetupTest, TheShippedDemoSignalLoadsAndItsSamplesFitItsFormat)
{
    qx::ComPtr<ITarnBuffer> buffer;
    ASSERT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, buffer.putVoid()),
              S_OK);
    const auto file = QxApplication::ShippedSetupFolder() / "Demo signal.sig";
    ASSERT_EQ(buffer->Load(qx::Bstr::fromUtf8(file.string()).get(), 1, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF), S_OK);
    LONG bits = 0, resolution = 0, size = 0;
    buffer->get_SampleBits(&bits);
    buffer->get_Resolution(&resolution);
    buffer->get_Size(&size);
    EXPECT_EQ(bits, 12);
    EXPECT_EQ(resolution, 2048);
    ASSERT_EQ(size, 1000);
    std::intptr_t base = 0;
    buffer->get_BaseData(&base);
    ASSERT_NE(base, 0);
    const auto* samples = reinterpret_cast<const std::int32_t*>(base);
    const auto [low, high] = std::minmax_element(samples, samples + size);
    EXPECT_GE(*low, -resolution);
    EXPECT_LT(*high, resolution);
    EXPECT_GT(*high - *low, resolution / 2);
}

// The shipped multiple-record example is what its generator writes, byte
// for byte, on every run.
TEST_F(DemoSetupTest, TheShippedDemoRecordsAreTheirGeneratorsOutput)
{
    const std::string shipped = slurpDemo(QxApplication::ShippedSetupFolder() / "Demo records.sig");
    ASSERT_FALSE(shipped.empty());
    for (const char* name : {"a.sig", "b.sig"}) {
        const auto out = dir / name;
        ASSERT_EQ(QProcess::execute(QX_DEMO_RECORDS_TOOL, {QString::fromStdString(out.string())}), 0);
        EXPECT_EQ(slurpDemo(out), shipped) << name;
    }
}

}  // namespace
