// Whole captures through a system document, headless: the emulator behind
// the driver switcher, the card attached to the system, its control thread
// started, a live trace, One Shot; then the refresh thread asks for the
// frame, the capture and the transfers run, and the views are redrawn
// through a redraw sink served by the test's thread (no Qt). Also the
// destruction of a system while its refresh thread waits for data.
#include <gtest/gtest.h>

#include "app/core/commandline.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "tests/app/model/support/model_fakes.h"
#include "tests/app/model/support/system_rig.h"

using namespace std::chrono_literals;
using qxtest::EmulatorDriver;
using qxtest::FakeSystemView;
using qxtest::PumpUntil;
using Clock = std::chrono::steady_clock;

namespace {

// Every card buffer of the card holds what a direct read of the emulator
// gives at its record's addresses, offset by the zero code.
void ExpectBuffersMatchTheEmulator(IDirectQuillscanControl& c, EmulatorDriver& emu, int board)
{
    tarn_driver_info_type active = c.GetActiveDesc();
    const std::int32_t pre = c._GetDeltaTrigger();
    const std::int32_t length = c.GetRecordDepth();
    ASSERT_GT(length, 0);
    for (int channel = 1; channel <= 2; ++channel) {
        SCOPED_TRACE(testing::Message() << "board " << board << " channel " << channel);
        QxCardBuffer& b = *c.GetChannelBuffer(channel - 1);
        const std::int64_t m = active.depth;
        const auto start = static_cast<std::uint32_t>((c.GetTriggerAddress(1, channel) + m - pre) % m);
        const std::vector<std::int16_t> raw = emu.Read(board, channel, start, static_cast<std::uint32_t>(length));
        const std::vector<std::int32_t> v = qxtest::ValuesOf(b);
        ASSERT_EQ(v.size(), raw.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            ASSERT_EQ(v[i], raw[i] - active.zero_code) << i;
    }
}

class SystemCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        qxtest::SetRigApplication(true);
        emu = std::make_unique<EmulatorDriver>(false);
        std::int32_t board = 1;
        card = std::make_unique<QxCard>(board, 0, commandLine);
        ASSERT_TRUE(card->IsValid());
        system = std::make_unique<QxSystem>(&context);
        queue = qxtest::UseRedrawQueue(*system);
        system->AttachCard(card.get());
        card->GetControl()->StartThread();
        system->AttachView(&view);
    }
    void TearDown() override
    {
        system.reset();
        card.reset();
    }
    // The view shows every channel of the card: one live trace.
    void ShowCardChannels()
    {
        for (std::int32_t i = 0; i < system->GetChannelCount(); ++i)
            view.channels.push_back(system->GetChannelAt(i));
        view.Publish();
        system->AdjustLiveTraceCount(true);
    }
    template <class Cond>
    bool Until(Cond cond, std::chrono::milliseconds limit = 5s)
    {
        return PumpUntil(*system, *queue, cond, limit);
    }

    qxtest::ModelUi ui;
    QxAppContext context;
    QxCommandLineInfo commandLine;
    std::unique_ptr<EmulatorDriver> emu;
    FakeSystemView view;
    std::unique_ptr<QxCard> card;
    std::unique_ptr<QxSystem> system;
    std::shared_ptr<qxtest::RedrawQueue> queue;
};

TEST_F(SystemCapture, OneShotThenContinuousThenStopAndDestroy)
{
    ASSERT_EQ(system->GetChannelCount(), 2);
    EXPECT_EQ(system->GetSystemName(), card->GetName());
    EXPECT_EQ(system->GetImageIndex(), 4);
    // One Shot first: the control of a new card starts in continuous mode,
    // and the first request of a frame would capture at once.
    system->StartOneShot();
    ShowCardChannels();

    // Redrawn within the watchdog: the fake view painted, redraw-done set.
    ASSERT_TRUE(Until([&] { return view.paints.load() >= 1; }));
    ASSERT_TRUE(Until([&] { return system->GetRedrawDoneEvent()->tryWait(); }));
    EXPECT_EQ(emu->StartCount(), 1);
    IDirectQuillscanControl& c = *card->GetControl();
    EXPECT_EQ(system->GetAcquisitionState() & (Busy | Triggered | Configured), Triggered | Configured);
    ExpectBuffersMatchTheEmulator(c, *emu, 1);

    // No second capture without another One Shot.
    const int painted = view.paints.load();
    const auto quiet = Clock::now() + 600ms;
    Until([&] { return Clock::now() > quiet; }, 1s);
    EXPECT_EQ(emu->StartCount(), 1);
    EXPECT_EQ(view.paints.load(), painted);

    // Continuous: frame after frame.
    system->StartContinuous();
    EXPECT_TRUE(c.GetContinuousMode());
    ASSERT_TRUE(Until([&] { return view.paints.load() >= painted + 3; }));
    EXPECT_GE(emu->StartCount(), 3);

    // Stop, then the system goes: both threads end within a second.
    system->StopAcquisition();
    EXPECT_FALSE(c.GetContinuousMode());
    std::shared_ptr<qx::Thread> acquisition = c.GetThread();
    ASSERT_TRUE(acquisition);
    system.reset();  // the thread's stop is bounded: it ended within it
    EXPECT_TRUE(acquisition->finished());
    // The card took its channels back.
    EXPECT_EQ(card->GetSystem(), nullptr);
}

TEST_F(SystemCapture, OneShotWhileContinuousSwitchesContinuousOff)
{
    ShowCardChannels();
    system->StartContinuous();
    ASSERT_TRUE(Until([&] { return view.paints.load() >= 1; }));
    view.hints.clear();
    IDirectQuillscanControl& c = *card->GetControl();
    system->StartOneShot();
    EXPECT_FALSE(c.GetContinuousMode());
    EXPECT_EQ(c._GetTriggerTimeout(), 0xFFFFFFFFu);
    EXPECT_EQ(view.hints, std::vector<int>{SystemViewHint::kAcquisitionModeChanged});
    // Switching continuous off ended the running capture, and the One Shot
    // (prepared after it, so no stop of the earlier capture is left over)
    // captures once: the card settles, idle, with no capture started for
    // 300 ms, which a continuous run never gives.
    int starts = emu->StartCount();
    auto since = Clock::now();
    ASSERT_TRUE(Until([&] {
        if (emu->StartCount() != starts || c.GetBusyState()) {
            starts = emu->StartCount();
            since = Clock::now();
        }
        return Clock::now() - since > 300ms;
    }));
    EXPECT_EQ(c.GetRequestWord() & StopRequest, 0u);

    card->SetTriggerTimeout(300);
    system->StartContinuous();
    EXPECT_EQ(c._GetTriggerTimeout(), 300u);
}

TEST_F(SystemCapture, DestroyingTheSystemWhileItsThreadWaitsForDataEndsTheThread)
{
    // Stopped: at most the first request captures, then the frame waits for
    // the card's data.
    system->StopAcquisition();
    ShowCardChannels();
    IDirectQuillscanControl& c = *card->GetControl();
    ASSERT_TRUE(qxtest::WaitUntil([&] { return system->GetWaitSetSize() == 2; }));
    std::shared_ptr<qx::Thread> acquisition = c.GetThread();
    system.reset();  // the thread's stop is bounded: it ended within it
    EXPECT_TRUE(acquisition->finished());
    EXPECT_LE(emu->StartCount(), 1);
}

}  // namespace

namespace {

TEST_F(SystemCapture, ScopeModeKeepsTheActiveDisplayAndLocksTheRanges)
{
    qxtest::FakeSystemUi bars{context};
    FakeSystemView second, third;
    FakeSystemView spectrum{QxViewKind::SpectrumView};
    system->AttachView(&second);
    system->AttachView(&third);
    system->AttachView(&spectrum);
    bars.activeView = &second;
    EXPECT_EQ(system->GetActiveView(), &second);
    EXPECT_EQ(system->GetActiveView(QxViewKind::ScopeDisplay), &second);
    EXPECT_EQ(system->GetActiveView(QxViewKind::SpectrumView), nullptr);
    system->SetScopeMode(true);
    EXPECT_TRUE(system->IsScopeMode());
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(second.closes, 0);
    EXPECT_EQ(third.closes, 1);
    EXPECT_EQ(spectrum.closes, 0);
    EXPECT_EQ(ui.commands, std::vector<std::uint32_t>{QxSystemCommand::kTileVertically});
    EXPECT_FALSE(bars.rateComboEnabled);
    EXPECT_EQ(bars.rangeCombosEnabled, (std::vector<bool>{false, false}));
    EXPECT_FALSE(bars.compositeRange);
    qx::ui::RecordingCmdUI item(QxSystemCommand::kScopeMode);
    system->runUpdate(item);
    EXPECT_EQ(item.check, 1);

    system->ToggleScopeMode();
    EXPECT_FALSE(system->IsScopeMode());
    EXPECT_TRUE(bars.rateComboEnabled);
    EXPECT_EQ(bars.rangeCombosEnabled, (std::vector<bool>{false, false, true, true}));
    EXPECT_TRUE(bars.compositeRange);
    for (FakeSystemView* v : {&second, &third, &spectrum})
        system->DetachView(v);
}

TEST(SystemDocument, ANewDocumentTakesTheNextFreeCardAndStartsItsThread)
{
    qxtest::ModelUi ui;
    QxAppContext context;
    qxtest::FakeSystemUi bars{context};
    qxtest::SetRigApplication(true);
    EmulatorDriver emu(false);
    QxCommandLineInfo commandLine;
    std::int32_t board = 1;
    QxCard card(board, 0, commandLine);
    ASSERT_TRUE(card.IsValid());
    QxApp().detectedCards = {&card};
    {
        QxSystem first{&context};
        ASSERT_TRUE(first.onNewDocument());
        EXPECT_EQ(first.GetCard(), &card);
        EXPECT_EQ(first.title().toStdString(), card.GetName());
        EXPECT_TRUE(card.GetControl()->GetThread());
        EXPECT_TRUE(first.IsRefreshThreadRunning());

        // The card is taken: the next document has none; a system bar that
        // cannot be made refuses the document.
        QxSystem second{&context};
        bars.refuseSystemBar = true;
        EXPECT_FALSE(second.onNewDocument());
        EXPECT_EQ(second.GetCard(), nullptr);
        EXPECT_FALSE(second.IsRefreshThreadRunning());
    }
    EXPECT_EQ(card.GetSystem(), nullptr);
    QxApp().detectedCards.clear();
}

// A close while the acquisition thread hangs in a driver call: the system
// goes within the bound of its joins, the thread is left to end on its own
// (the card, which belongs to the application, stays whole), and it ends
// once the driver returns.
TEST(SystemClose, AThreadHangingInTheDriverHoldsTheCloseNoLongerThanItsBound)
{
    qxtest::ModelUi ui;
    qxtest::SetRigApplication(false);
    qxtest::ScriptedDriver driver(1, 4096);
    driver.SetLogging(false);
    driver.SetTriggerAfterPolls(qxtest::ScriptedDriver::kNever);
    QxCommandLineInfo commandLine;
    std::int32_t board = 1;
    QxCard card(board, 0, commandLine);
    ASSERT_TRUE(card.IsValid());
    IDirectQuillscanControl& control = *card.GetControl();
    FakeSystemView view;
    auto system = std::make_unique<QxSystem>();
    auto queue = qxtest::UseRedrawQueue(*system);
    system->AttachCard(&card);
    control.StartThread();
    system->AttachView(&view);
    view.Show({system->GetChannelAt(0), system->GetChannelAt(1)});
    system->StartOneShot();
    system->AdjustLiveTraceCount(true);
    // The capture waits for a trigger that never comes; then the driver hangs.
    ASSERT_TRUE(qxtest::WaitUntil([&] { return (control.GetTriggerState() & Busy) != 0; }));
    driver.HoldPolls(true);
    ASSERT_TRUE(qxtest::WaitUntil([&] { return driver.HeldPolls() > 0; }));
    std::shared_ptr<qx::Thread> acquisition = control.GetThread();
    ASSERT_TRUE(acquisition);

    // The system goes although its thread never ends: a wait for the
    // thread would never return.
    system.reset();
    EXPECT_EQ(card.GetSystem(), nullptr);
    EXPECT_FALSE(acquisition->finished());

    driver.HoldPolls(false);
    EXPECT_TRUE(acquisition->join(5s));
    // The card starts afresh with a new system.
    control.StartThread();
    EXPECT_TRUE(control.GetThread() && !control.GetThread()->finished());
}

}  // namespace
