// The deep-memory display over a signal-file channel of 1000 samples, 1 ns
// apart, from -250 ns to 750 ns: the lower bound of the time base, the time
// base and zoom limits, placing and hovering zoom windows, the dialog that
// opens after the mouse handler, the hit test and the overlays.
#include "app/display/decdisplay.h"

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/core/commandline.h"
#include "app/core/settings.h"
#include "app/display/trace.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/model/systemframesink.h"
#include "app/model/tracecolors.h"
#include "app/res/commandids.h"
#include "app/res/strings.h"
#include "app/signals/zoomcondition.h"
#include "components/include/bufcore_core.h"
#include "platform/com/com.h"
#include "platform/gfx/gfx.h"
#include "platform/paths/paths.h"
#include "platform/ui/strings.h"
#include "tests/app/display/display_frame_fake.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/support/gui_test.h"

namespace {

constexpr std::int32_t kAll = 2147483647;
constexpr int kWidth = 400;
constexpr int kHeight = 200;

void WriteSignalFile(const std::filesystem::path& path)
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
    b->put_Records(1);
    b->put_Size(1000);
    std::intptr_t base = 0;
    b->get_BaseData(&base);
    ASSERT_NE(base, 0);
    for (int i = 0; i < 1000; ++i)
        reinterpret_cast<std::int32_t*>(base)[i] = -400;
    ASSERT_EQ(b->SaveAs(qx::Bstr::fromUtf8(path.string()).get()), S_OK);
}

class DecDisplayTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        qxtest::GuiTest::SetUp();
        qx::ui::registerStrings(qxres::stringTable());
        dir = qx::makeTempDir("decdisplay");
        // A system (without a card) only for its context: the zoom dialog
        // runner.
        system = std::make_unique<QxSystem>(&context);
        display = std::make_unique<QxDecDisplay>(system.get());
        system->AttachView(display.get());
        display->ResizeClient(kWidth, kHeight);
        qxtest::grab(display.get());
    }
    void TearDown() override
    {
        context.SetZoomDialogRunner(nullptr);
        display.reset();
        zooms.clear();
        channel.reset();
        system.reset();
        QxResetTraceColors();
        qxtest::GuiTest::TearDown();
    }
    QxTrace* AddChannel()
    {
        const auto path = dir / "c.sig";
        WriteSignalFile(path);
        channel = std::make_unique<QxChannel>(nullptr, path.string(), 1, kAll, kAll, kAll);
        EXPECT_TRUE(channel->GetBuffer()->RequestVersion(1)->wait(std::chrono::seconds(10)).acquired());
        EXPECT_TRUE(QxBufferBracket(channel.get(), kQxLockShared, QxChannel::kLockBufferWait));
        channel->SetColor(0x00FFFF, false);
        QxTrace* t = display->AddChannelTrace(channel.get(), true);
        qxtest::grab(display.get());  // the pass finds the time extent
        return t;
    }
    // Time base (seconds per division) and the left edge.
    void Show(float timeBase, double start)
    {
        display->GetTimeBase().SetValue(timeBase);
        display->ApplyTimeBase(0.0, false, false);
        display->SetStartTime(start);
    }
    void Mouse(QEvent::Type type, int x, int y, Qt::MouseButton button = Qt::NoButton)
    {
        const QPointF p(x, y);
        QMouseEvent e(type, p, display->mapToGlobal(p), button, type == QEvent::MouseMove ? Qt::NoButton : button,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(display.get(), &e);
    }
    // A slot in use over columns x1..x2, shown in a zoom display of its own.
    void UseSlot(int slot, int x1, int x2)
    {
        auto& s = display->Slot(slot);
        s.start = display->TimeOf(x1);
        s.end = display->TimeOf(x2);
        s.trigger = s.start;
        zooms.push_back(std::make_unique<QxDisplay>(nullptr));
        zooms.back()->SetZoomDisplay(true);
        s.zoomDisplay = zooms.back().get();
    }
    // A runner in the system's context that answers OK (giving the slot a
    // zoom display) or Cancel.
    struct Runner final : IQxZoomDialogRunner {
        DecDisplayTest* test = nullptr;
        bool ok = false;
        bool RunZoomDialog(QxDecDisplay& d, bool edit) override
        {
            ++test->runs;
            test->lastEdit = edit;
            EXPECT_TRUE(d.IsDialogOpen());
            if (ok && !edit) {
                test->zooms.push_back(std::make_unique<QxDisplay>(nullptr));
                d.GetCurrentSlot()->zoomDisplay = test->zooms.back().get();
            }
            return ok;
        }
    };
    void InstallRunner(bool ok)
    {
        runner.test = this;
        runner.ok = ok;
        context.SetZoomDialogRunner(&runner);
    }

    std::filesystem::path dir;
    QxAppContext context;
    Runner runner;
    std::unique_ptr<QxSystem> system;
    std::unique_ptr<QxChannel> channel;
    std::unique_ptr<QxDecDisplay> display;
    std::vector<std::unique_ptr<QxDisplay>> zooms;
    int runs = 0;
    bool lastEdit = false;
};

}  // namespace

TEST_F(DecDisplayTest, MinimumTimeBaseKeepsOneSampleIntervalPerPixel)
{
    // No visible trace: the fixed answer.
    EXPECT_DOUBLE_EQ(display->MinimumTimeBase(), 0.001);
    QxTrace* t = AddChannel();
    const int divisions = static_cast<int>(display->GetHorizontalDivisions());
    struct Case {
        int width;
        double expected;
    } cases[] = {
        {kWidth, 5e-8},  // 40 ns per division at 1 ns per pixel: the ladder's 50 ns
        {1000, 1e-7},    // exactly 100 ns
        {1200, 2e-7},    // 120 ns: 200 ns
    };
    ASSERT_EQ(divisions, 10);
    for (const Case& c : cases) {
        display->ResizeClient(c.width, kHeight);
        qxtest::grab(display.get());
        EXPECT_FLOAT_EQ(static_cast<float>(display->MinimumTimeBase()), static_cast<float>(c.expected)) << c.width;
    }
    // A resize wider raises a time base below the new minimum.
    display->ResizeClient(kWidth, kHeight);
    qxtest::grab(display.get());
    Show(5e-8f, -250e-9);
    display->ResizeClient(1200, kHeight);
    qxtest::grab(display.get());
    EXPECT_FLOAT_EQ(display->GetTimeBase().GetValue(), 2e-7f);
    // Hidden: no visible trace again.
    display->HideTrace(t);
    EXPECT_DOUBLE_EQ(display->MinimumTimeBase(), 0.001);
}

TEST_F(DecDisplayTest, TimeBaseAndZoomStayWithinTheDataAndTheMinimum)
{
    AddChannel();
    auto& messages = qxtest::messages();
    enum Op { Up, Down, Rect, Out };
    struct Case {
        const char* name;
        Op op;
        float from;
        int x1, x2;
        float expected;
        std::int32_t mode;
        int beeps;
    };
    const Case cases[] = {
        {"up within 8 x span", Up, 5e-8f, 0, 0, 1e-7f, 0, 0},
        {"up past 8 x span", Up, 1e-7f, 0, 0, 1e-7f, 0, 1},
        {"down to the minimum", Down, 1e-7f, 0, 0, 5e-8f, 0, 0},
        {"down below the minimum", Down, 5e-8f, 0, 0, 5e-8f, 0, 1},
        {"narrow band steps down", Rect, 1e-7f, 100, 110, 5e-8f, QxDisplay::kModeZoomIn, 0},
        {"narrow band at the minimum", Rect, 5e-8f, 100, 110, 5e-8f, QxDisplay::kModeNone, 0},
        {"wide band takes the step above", Rect, 1e-7f, 0, 300, 1e-7f, QxDisplay::kModeNone, 0},
        {"zoom out past the limit", Out, 1e-7f, 200, 0, 1e-7f, QxDisplay::kModeNone, 0},
        {"zoom out", Out, 5e-8f, 0, 0, 1e-7f, QxDisplay::kModeZoomOut, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Show(c.from, -250e-9);
        const int before = messages.beeps();
        std::int32_t mode = 0;
        switch (c.op) {
            case Up:
                display->TimeBaseUp();
                break;
            case Down:
                display->TimeBaseDown();
                break;
            case Rect:
                mode = display->ZoomToRectangle(c.x1, 10, c.x2, 10);
                break;
            case Out:
                mode = display->ZoomOutAt(c.x1, 10);
                break;
        }
        EXPECT_FLOAT_EQ(display->GetTimeBase().GetValue(), c.expected);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(messages.beeps() - before, c.beeps);
        if (c.op == Out) {
            EXPECT_GE(display->GetStartTime(), display->GetTimeExtentStart() - 1e-15);
        }
    }
    qxtest::verifyGuiServices();
}

TEST_F(DecDisplayTest, PlacingOpensTheDialogAfterTheHandlerAndCancelFreesTheSlot)
{
    AddChannel();
    Show(1e-7f, -250e-9);
    InstallRunner(false);

    // 33140 places a window 10 pixels wide at the centre and checks itself.
    ASSERT_TRUE(display->runCommand(kCmdDeepMemoryZoom));
    ASSERT_TRUE(display->IsPlacing());
    ASSERT_EQ(display->GetCurrentSlotIndex(), 0);
    EXPECT_EQ(display->XOf(display->GetSlot(0).end) - display->XOf(display->GetSlot(0).start), 10);
    // A move: 20 pixels centred on the pointer.
    Mouse(QEvent::MouseMove, 100, 50);
    EXPECT_EQ(display->XOf(display->GetSlot(0).start), 90);
    EXPECT_EQ(display->XOf(display->GetSlot(0).end), 110);
    EXPECT_DOUBLE_EQ(display->GetSlot(0).trigger, display->GetSlot(0).start);
    // Button up: the dialog opens only after the handler has returned.
    Mouse(QEvent::MouseButtonPress, 100, 50, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, 100, 50, Qt::LeftButton);
    EXPECT_FALSE(display->IsPlacing());
    EXPECT_EQ(runs, 0);
    qxtest::clock().advance(1);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(lastEdit);
    // Cancel: the slot is free again.
    EXPECT_EQ(display->GetCurrentSlotIndex(), -1);
    EXPECT_FALSE(display->IsSlotInUse(0));
    EXPECT_FALSE(display->IsDialogOpen());

    // 33140 again, or the context menu, leaves placing.
    ASSERT_TRUE(display->runCommand(kCmdDeepMemoryZoom));
    ASSERT_TRUE(display->runCommand(kCmdDeepMemoryZoom));
    EXPECT_FALSE(display->IsPlacing());
    EXPECT_FALSE(display->IsSlotInUse(0));
    ASSERT_TRUE(display->runCommand(kCmdDeepMemoryZoom));
    qxtest::expectPopup(QString());
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(50, 50), display->mapToGlobal(QPoint(50, 50)));
    QCoreApplication::sendEvent(display.get(), &menu);
    EXPECT_FALSE(display->IsPlacing());
    EXPECT_EQ(display->GetCurrentSlotIndex(), -1);
    qxtest::verifyGuiServices();
}

TEST_F(DecDisplayTest, WithoutARunnerInTheContextANewWindowIsFreedAtOnce)
{
    AddChannel();
    Show(1e-7f, -250e-9);
    ASSERT_TRUE(display->runCommand(kCmdDeepMemoryZoom));
    Mouse(QEvent::MouseMove, 100, 50);
    Mouse(QEvent::MouseButtonRelease, 100, 50, Qt::LeftButton);
    qxtest::clock().advance(1);
    EXPECT_FALSE(display->IsSlotInUse(0));
    EXPECT_FALSE(display->IsDialogOpen());
    EXPECT_EQ(display->GetCurrentSlotIndex(), -1);
}

TEST_F(DecDisplayTest, OkKeepsTheSlotHoverAndDoubleClickFollowItAndAFifthIsRefused)
{
    AddChannel();
    Show(1e-7f, -250e-9);
    InstallRunner(true);
    ASSERT_TRUE(display->runCommand(kCmdDeepMemoryZoom));
    Mouse(QEvent::MouseMove, 100, 50);
    Mouse(QEvent::MouseButtonRelease, 100, 50, Qt::LeftButton);
    qxtest::clock().advance(1);
    ASSERT_TRUE(display->IsSlotInUse(0));
    EXPECT_EQ(display->GetCurrentSlotIndex(), -1);

    // Hover over the centre line sets the current slot; elsewhere clears it.
    Mouse(QEvent::MouseMove, 102, 20);
    EXPECT_EQ(display->GetCurrentSlotIndex(), 0);
    Mouse(QEvent::MouseMove, 300, 20);
    EXPECT_EQ(display->GetCurrentSlotIndex(), -1);
    // A double click on it edits it.
    Mouse(QEvent::MouseButtonDblClick, 100, 20, Qt::LeftButton);
    qxtest::clock().advance(1);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(lastEdit);
    EXPECT_TRUE(display->IsSlotInUse(0));

    // Four in use: the next one is refused at once.
    UseSlot(1, 200, 210);
    UseSlot(2, 250, 260);
    UseSlot(3, 300, 310);
    qxtest::messages().expect(qx::ui::IDOK, QStringLiteral("Too many zooms are already open!"));
    ASSERT_TRUE(display->runCommand(kCmdDeepMemoryZoom));
    EXPECT_FALSE(display->IsPlacing());
    qxtest::verifyGuiServices();
}

TEST_F(DecDisplayTest, NoSignalRefusesAZoomWindow)
{
    qxtest::messages().expect(qx::ui::IDOK, QStringLiteral("There is no signal."));
    ASSERT_TRUE(display->runCommand(kCmdDeepMemoryZoom));
    EXPECT_FALSE(display->IsPlacing());
    qxtest::verifyGuiServices();
}

TEST_F(DecDisplayTest, HitTestCatchesTheCentreLineAndTheBar)
{
    AddChannel();
    Show(1e-7f, -250e-9);
    UseSlot(0, 100, 140);  // centre at 120
    UseSlot(1, 110, 200);  // overlaps the first
    const int h = kHeight;
    struct Case {
        int x, y, slot;
    } cases[] = {
        {124, 5, 0},       {116, 5, 0},      {125, 5, -1},    {115, 5, -1},  // 4 pixels, anywhere in the height
        {130, h - 1, 0},   {105, h - 1, 0},  {150, h - 1, 1},  // the bars; the first wins where they overlap
        {150, h - 40, -1}, {250, h - 1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(display->HitTestZoom(c.x, c.y), c.slot) << c.x << "," << c.y;
}

TEST_F(DecDisplayTest, OverlaysMarkWindowsOnAndOffTheScreenAndLiftTheTriggerGlyph)
{
    AddChannel();
    Show(1e-7f, -250e-9);  // the trigger at column 100
    const QImage plain = qxtest::grab(display.get());

    UseSlot(0, 200, 240);
    const QImage marked = qxtest::grab(display.get());
    const QRgb grid = qx::colorFromOle(display->GetGridColor()).rgb();
    // The bar along the bottom and the centre column in the grid colour.
    EXPECT_EQ(marked.pixel(205, kHeight - 1), grid);
    EXPECT_EQ(marked.pixel(220, 5), grid);
    EXPECT_NE(marked.pixel(245, kHeight - 1), grid);
    // The trigger glyph 10 pixels higher (its stem column 108).
    for (int y = kHeight - 15; y <= kHeight - 5; ++y)
        EXPECT_EQ(marked.pixel(108, y - 10), plain.pixel(108, y)) << y;

    // The current slot draws in the inverse of the background.
    Mouse(QEvent::MouseMove, 220, 20);
    ASSERT_EQ(display->GetCurrentSlotIndex(), 0);
    const QImage current = qxtest::grab(display.get());
    EXPECT_EQ(current.pixel(205, kHeight - 1), qx::colorFromOle(display->GetBackgroundColor() ^ 0xFFFFFFu).rgb());
    Mouse(QEvent::MouseMove, 380, 20);

    // Windows wholly left and right of the screen: label lines at the top
    // corners with their arrows; a window without zoom display gives none.
    auto& left = display->Slot(0);
    left.start = -1e-3;
    left.end = -0.9e-3;
    UseSlot(1, 0, 10);
    display->Slot(1).start = 1e-3;
    display->Slot(1).end = 1.1e-3;
    const QxDecDisplay::Overlays o = display->ComputeOverlays();
    EXPECT_TRUE(o.bars.empty());
    EXPECT_FALSE(o.triggerLifted);
    ASSERT_EQ(o.labels.size(), 2u);
    EXPECT_TRUE(o.labels[0].offscreen && o.labels[0].left);
    EXPECT_EQ(o.labels[0].rect.left(), 12);
    EXPECT_EQ(o.labels[0].rect.top(), 0);
    EXPECT_EQ(o.labels[0].text, QStringLiteral("YT1"));
    EXPECT_TRUE(o.labels[1].offscreen && !o.labels[1].left);
    EXPECT_EQ(o.labels[1].rect.right() + 1, kWidth - 12);
    const QImage off = qxtest::grab(display.get());
    const int mid = o.labels[0].rect.center().y();
    const QRgb inverse = qx::colorFromOle(display->GetBackgroundColor() ^ 0xFFFFFFu).rgb();
    EXPECT_EQ(off.pixel(1, mid), inverse);           // the left arrow's tip
    EXPECT_EQ(off.pixel(kWidth - 1, mid), inverse);  // the right arrow's tip
    // The trigger glyph is back at its place.
    for (int y = kHeight - 15; y <= kHeight - 5; ++y)
        EXPECT_EQ(off.pixel(108, y), plain.pixel(108, y)) << y;

    // Without a zoom display an off-screen window shows nothing.
    display->Slot(1).zoomDisplay = nullptr;
    EXPECT_EQ(display->ComputeOverlays().labels.size(), 1u);
}

// ---------------------------------------------------------------------------
// Over a deep card system (the scripted driver; the application's buffers
// small enough that the card control makes zoom buffers).
// ---------------------------------------------------------------------------

namespace {

class DeepSystemTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        qxtest::GuiTest::SetUp();
        qx::ui::registerStrings(qxres::stringTable());
        qxtest::SetRigApplication(false);
        QxApp().maxBufferSize.store(0x40000);
        QxApp().bufferSize.store(0x4000);
        std::int32_t one = 1;
        card = std::make_unique<QxCard>(one, 0, commandLine);
        system = std::make_unique<QxSystem>(&context);
        system->AttachCard(card.get());
        // The zoom buffers come with the control's completion.
        if (IDirectQuillscanControl* control = system->GetControl())
            control->FinishInit();
        deep = std::make_unique<QxDecDisplay>(system.get());
        system->AttachView(deep.get());
    }
    void TearDown() override
    {
        zoom.reset();
        deep.reset();
        system.reset();
        card.reset();
        qxtest::SetRigApplication(false);
        qxtest::GuiTest::TearDown();
    }

    qxtest::ScriptedDriver driver{1, 1u << 20};
    QxCommandLineInfo commandLine;
    QxAppContext context;
    std::unique_ptr<QxCard> card;
    std::unique_ptr<QxSystem> system;
    std::unique_ptr<QxDecDisplay> deep;
    std::unique_ptr<QxDisplay> zoom;
};

}  // namespace

TEST_F(DeepSystemTest, ClosingAZoomDisplayFreesItsSlotAndRemovesItsChannelsDerivedFirst)
{
    IDirectQuillscanControl* control = system->GetControl();
    ASSERT_NE(control, nullptr);
    ASSERT_NE(control->GetZoomBuffer(1, 2), nullptr);
    QxZoomCondition window;
    window.startAddress = -100;
    window.length = 512;
    window.numberOfRecords = 1;
    window.startRecord = 1;
    ASSERT_TRUE(control->SetZoomCondition(window, 2));

    zoom = std::make_unique<QxDisplay>(system.get());
    zoom->SetZoomDisplay(true);
    system->AttachView(zoom.get());
    const auto asView = [](QxDisplay* d) { return static_cast<qx::ui::View*>(d); };
    auto* z1 = new QxChannel(card.get(), 1, 2);
    auto* z2 = new QxChannel(card.get(), 2, 2);
    ASSERT_TRUE(system->AddChannel(z1, asView(zoom.get()), true));
    ASSERT_TRUE(system->AddChannel(z2, asView(zoom.get()), true));
    // A math channel over both: it must go before its sources.
    auto* math = new QxChannel(system.get(), z1, 1, z2);
    ASSERT_TRUE(system->AddChannel(math, asView(zoom.get()), true));
    const std::int32_t before = system->GetChannelCount();
    deep->Slot(2).zoomDisplay = zoom.get();
    ASSERT_TRUE(deep->IsSlotInUse(2));

    // A display that shows no slot changes nothing.
    QxDisplay other(system.get());
    deep->CloseZoomDisplay(&other);
    EXPECT_EQ(system->GetChannelCount(), before);
    EXPECT_EQ(*control->GetZoomCondition(2), window);

    // The zoom display's own end closes its window.
    zoom.reset();
    EXPECT_EQ(system->GetChannelCount(), before - 3);
    EXPECT_EQ(system->FindZoomChannel(1, 2), nullptr);
    EXPECT_EQ(system->FindZoomChannel(2, 2), nullptr);
    const QxZoomCondition reset;
    EXPECT_EQ(*control->GetZoomCondition(2), reset);
    EXPECT_FALSE(deep->IsSlotInUse(2));
    EXPECT_TRUE(deep->ComputeOverlays().bars.empty());
}

// ---------------------------------------------------------------------------
// Zoom windows in a setup: saved for the slots in use, restored into a
// display over the same capture (its zoom display opened from the first
// template), and refused when a window does not lie in the capture.
// ---------------------------------------------------------------------------

namespace {

using ZoomFrame = qxtest::DisplayFrameFake<QxDisplay>;

class RestoreErrors final : public QxRestoreReportSink {
public:
    RestoreErrors() { QxRestoreReport::SetSink(this); }
    ~RestoreErrors() override { QxRestoreReport::SetSink(nullptr); }
    void ShowProgress(const std::string&) override {}
    std::int32_t ReportError(const std::string& text, QxCompositeSettingValue*) override
    {
        errors.push_back(text);
        return RestoreThisDefault;
    }
    std::vector<std::string> errors;
};

constexpr std::int32_t kRecordPre = 20000;
constexpr std::int32_t kRecordDepth = 200000;

class ZoomSetupTest : public DeepSystemTest {
protected:
    void SetUp() override
    {
        DeepSystemTest::SetUp();
        control = system->GetControl();
        ASSERT_NE(control, nullptr);
        tarn_driver_info_type d{};
        control->GetControlDesc(&d, 1);
        d.trigger_depth = static_cast<std::uint32_t>(kRecordDepth - kRecordPre);
        control->SetControlDesc(&d);
        control->SetPreTriggerSize(kRecordPre);
        control->PrepareAcquisition();
        control->CalcAddr();
        ASSERT_EQ(control->GetDmbBufferSize(), 4096);
        dir = qx::makeTempDir("zoomsetup");
        file = dir / "zoom.ini";
    }
    void TearDown() override
    {
        restored.reset();
        frame.displays.clear();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        DeepSystemTest::TearDown();
    }
    // The card channels with the capture's data, as traces of `display`.
    void ShowCardChannels(QxDecDisplay& display, bool withData = true)
    {
        for (int i = 0; i < 2; ++i) {
            QxChannel* c = system->GetChannelAt(i);
            if (withData) {
                // Read in here, or by the buffer's worker when it is busy.
                c->RefreshBuffer();
                ASSERT_TRUE(qxtest::spinUntil([&] { return c->HasData(); }));
            }
            display.AddChannelTrace(c, true);
        }
    }
    static QxZoomCondition Window(std::int32_t start, std::int32_t length, std::int32_t trigger)
    {
        QxZoomCondition z;
        z.startAddress = start;
        z.length = length;
        z.virtualTriggerSample = trigger;
        z.numberOfRecords = 1;
        z.startRecord = 1;
        return z;
    }
    std::string Save()
    {
        {
            QxSetupConfiguration config(file.string(), "Application");
            auto* s = new QxCompositeSettingValue("System 00", &config.Root());
            deep->SaveSettings(*s, 0);
            EXPECT_TRUE(config.Write());
        }
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A new deep display over the same capture restores `text`.
    void Restore(const std::string& text, bool withData = true)
    {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        restored = std::make_unique<QxDecDisplay>(system.get());
        system->AttachView(restored.get());
        restored->ResizeClient(400, 200);
        ShowCardChannels(*restored, withData);
        QxSetupConfiguration config(file.string(), "Application");
        auto* s = new QxCompositeSettingValue("System 00", &config.Root());
        QxDisplay::BuildSettingsSchema(0, *s);
        config.Read();
        restored->RestoreSettings(*s, 0);
    }

    IDirectQuillscanControl* control = nullptr;
    ZoomFrame frame{context};
    std::filesystem::path dir;
    std::filesystem::path file;
    std::unique_ptr<QxDecDisplay> restored;
};

}  // namespace

TEST_F(ZoomSetupTest, AZoomWindowComesBackWithItsChannelsAsTheyWereShown)
{
    deep->ResizeClient(400, 200);
    ShowCardChannels(*deep);
    const QxZoomCondition window = Window(-1000, 2000, 250);
    ASSERT_TRUE(control->SetZoomCondition(window, 1));
    // Slot 1: channel 1's zoom hidden, channel 2's shown, a math channel
    // over channel 2's zoom in front of it.
    zoom = std::make_unique<QxDisplay>(system.get());
    zoom->SetZoomDisplay(true);
    system->AttachView(zoom.get());
    const auto asView = [](QxDisplay* d) { return static_cast<qx::ui::View*>(d); };
    auto* z1 = new QxChannel(card.get(), 1, 1);
    auto* z2 = new QxChannel(card.get(), 2, 1);
    auto* math = new QxChannel(system.get(), z2, 6, nullptr);
    ASSERT_TRUE(system->AddChannel(math, QxSystem::NoDisplay()));
    ASSERT_TRUE(system->AddChannel(z1, asView(zoom.get()), true));
    ASSERT_TRUE(system->AddChannel(z2, asView(zoom.get()), true));
    zoom->AddChannelTrace(math, true);
    zoom->HideTrace(zoom->FindTrace(z1));
    ASSERT_EQ(zoom->GetTraceCount(), 3u);
    ASSERT_TRUE(zoom->FindTrace(z2)->IsVisible());
    deep->Slot(1).zoomDisplay = zoom.get();
    // Slot 2 is current (being placed) but has no window in the control.
    deep->SetCurrentSlot(2);

    const std::string text = Save();
    const std::size_t at = text.find("[Application\\System 00\\Display 00\\Zoom 01]");
    ASSERT_NE(at, std::string::npos) << text;
    SCOPED_TRACE(text.substr(at));
    EXPECT_EQ(text.find("Zoom 00]"), std::string::npos);
    EXPECT_EQ(text.find("Zoom 02]"), std::string::npos);
    for (const char* key : {"ZoomBufferLength=2000", "ZoomNumberOfRecords=1", "ZoomStartAddress=-1000",
                            "ZoomStartRecord=1", "ZoomTriggerSample=250", "ZoomChannels=2"})
        EXPECT_NE(text.find(key, at), std::string::npos) << key;

    // The window comes back over the same capture in a zoom display of
    // its own: channel 1's zoom hidden, channel 2's and the math shown.
    const QxZoomCondition other = Window(0, 300, 0);
    ASSERT_TRUE(control->SetZoomCondition(other, 1));
    RestoreErrors errors;
    Restore(text);
    EXPECT_TRUE(errors.errors.empty());
    ASSERT_EQ(frame.displays.size(), 1u);
    QxDisplay* back = frame.displays[0].get();
    EXPECT_TRUE(back->IsZoomDisplay());
    EXPECT_EQ(restored->GetSlot(1).zoomDisplay.data(), back);
    EXPECT_EQ(*control->GetZoomCondition(1), window);
    ASSERT_NE(back->FindTrace(z1), nullptr);
    ASSERT_NE(back->FindTrace(z2), nullptr);
    ASSERT_NE(back->FindTrace(math), nullptr);
    EXPECT_FALSE(back->FindTrace(z1)->IsVisible());
    EXPECT_TRUE(back->FindTrace(z2)->IsVisible());
    EXPECT_TRUE(back->FindTrace(math)->IsVisible());
    const double period = control->GetSamplePeriod() * 1e-9;
    EXPECT_DOUBLE_EQ(restored->GetSlot(1).start, -1000 * period);
    EXPECT_DOUBLE_EQ(restored->GetSlot(1).end, 999 * period);
    EXPECT_DOUBLE_EQ(restored->GetSlot(1).trigger, 250 * period);
    EXPECT_FALSE(restored->IsSlotInUse(0));
    EXPECT_FALSE(restored->IsSlotInUse(2));

    // Windows that do not lie in the capture are refused and named; a
    // group without one of its keys is passed over in silence.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> edits;
        bool reported;
    } hostile[] = {
        {"too short", {{"ZoomBufferLength=2000", "ZoomBufferLength=10"}}, true},
        {"longer than the buffer", {{"ZoomBufferLength=2000", "ZoomBufferLength=4097"}}, true},
        {"before the record", {{"ZoomStartAddress=-1000", "ZoomStartAddress=-20001"}}, true},
        {"past the record", {{"ZoomStartAddress=-1000", "ZoomStartAddress=178001"}}, true},
        {"trigger before", {{"ZoomTriggerSample=250", "ZoomTriggerSample=-1001"}}, true},
        {"trigger after", {{"ZoomTriggerSample=250", "ZoomTriggerSample=1000"}}, true},
        {"no records", {{"ZoomNumberOfRecords=1", "ZoomNumberOfRecords=0"}}, true},
        {"a thousand records", {{"ZoomNumberOfRecords=1", "ZoomNumberOfRecords=1000"}}, true},
        {"start record 0", {{"ZoomStartRecord=1", "ZoomStartRecord=0"}}, true},
        {"near the top", {{"ZoomStartAddress=-1000", "ZoomStartAddress=2147483000"}}, true},
        {"near the bottom",
         {{"ZoomStartAddress=-1000", "ZoomStartAddress=-2147483647"},
          {"ZoomTriggerSample=250", "ZoomTriggerSample=-2147483647"}},
         true},
        {"the 32-bit ends",
         {{"ZoomBufferLength=2000", "ZoomBufferLength=2147483647"},
          {"ZoomStartAddress=-1000", "ZoomStartAddress=2147483647"},
          {"ZoomTriggerSample=250", "ZoomTriggerSample=-2147483648"},
          {"ZoomNumberOfRecords=1", "ZoomNumberOfRecords=-2147483648"}},
         true},
        {"a negative length", {{"ZoomBufferLength=2000", "ZoomBufferLength=-2147483648"}}, true},
        {"a key missing", {{"ZoomChannels=2\r\n", ""}}, false},
    };
    for (const auto& h : hostile) {
        SCOPED_TRACE(h.name);
        std::string edited = text;
        for (const auto& [from, to] : h.edits) {
            const std::size_t p = edited.find(from, at);
            ASSERT_NE(p, std::string::npos) << from;
            edited.replace(p, from.size(), to);
        }
        ASSERT_TRUE(control->SetZoomCondition(other, 1));
        errors.errors.clear();
        frame.displays.clear();
        Restore(edited);
        EXPECT_TRUE(frame.displays.empty());
        EXPECT_EQ(*control->GetZoomCondition(1), other);
        EXPECT_FALSE(restored->IsSlotInUse(1));
        ASSERT_EQ(errors.errors.size(), h.reported ? 1u : 0u);
        if (h.reported) {
            EXPECT_NE(errors.errors[0].find("Zoom 01 - not restored"), std::string::npos) << errors.errors[0];
        }
    }
}

// Zoom windows of a setup loaded before any capture: message 1005, no zoom
// display, the control's windows unchanged.
TEST_F(ZoomSetupTest, ZoomWindowsBeforeAnyCaptureAreNotRestored)
{
    const std::string text =
        "[Application\\System 00\\Display 00\\Zoom 00]\r\nZoomBufferLength=2000\r\nZoomNumberOfRecords=1\r\n"
        "ZoomStartAddress=-1000\r\nZoomStartRecord=1\r\nZoomTriggerSample=0\r\nZoomChannels=3\r\n";
    qxtest::messages().expect(qx::ui::IDOK,
                              QStringLiteral("Derivative windows cannot be restored as no capture has occurred."));
    Restore(text, false);
    EXPECT_TRUE(frame.displays.empty());
    EXPECT_FALSE(restored->IsSlotInUse(0));
    EXPECT_EQ(*control->GetZoomCondition(0), QxZoomCondition());
    qxtest::verifyGuiServices();
}
