// Whole captures through the real card emulator behind the driver switcher:
// the acquisition thread, both card buffers and a consumer thread playing the
// display refresh; continuous capture under a thread that edits the card all
// the time; a chain of derived channels over a card buffer.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "app/signals/avgbuffer.h"
#include "app/signals/fftbuffer.h"
#include "app/signals/mathbuffer.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/signals/support/derived_fakes.h"
#include "tests/support/waits.h"

using namespace std::chrono_literals;
using qxtest::ConsumerThread;
using qxtest::EmulatorDriver;
using qxtest::FakeCard;
using qxtest::WaitUntil;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kForever = 0xFFFFFFFF;

void OneShot(IDirectQuillscanControl& c)
{
    c.ResetRequestAbort();
    c.SetContinuousMode(0);
    c._SetTriggerTimeout(kForever);
    c.__GetPerformAcqEvent()->set();
    c.__GetDataReadyEvent()->reset();
}

std::vector<IDirectTarnBuffer*> BuffersOf(std::initializer_list<IDirectQuillscanControl*> controls)
{
    std::vector<IDirectTarnBuffer*> out;
    for (IDirectQuillscanControl* c : controls)
        for (int i = 0; i < 2; ++i)
            if (QxCardBuffer* b = c->GetChannelBuffer(i))
                out.push_back(b);
    return out;
}

// Every buffer of `c` holds what a direct read of the emulator gives at its
// record's addresses, offset by the zero code.
void ExpectBuffersMatchTheEmulator(IDirectQuillscanControl& c, EmulatorDriver& emu, int board)
{
    tarn_driver_info_type active = c.GetActiveDesc();
    const std::int32_t pre = c._GetDeltaTrigger();
    const std::int32_t length = c.GetRecordDepth();
    ASSERT_GT(length, 0);
    for (int channel = 1; channel <= 2; ++channel) {
        SCOPED_TRACE(testing::Message() << "board " << board << " channel " << channel);
        QxCardBuffer& b = *c.GetChannelBuffer(channel - 1);
        const QxBufferDescriptor d = qxtest::DescriptorOf(b);
        EXPECT_EQ(d.samplesPerRecord, length);
        EXPECT_EQ(d.records, 1u);
        EXPECT_EQ(d.triggerIndex, pre);
        const std::int64_t m = active.depth;
        const auto start = static_cast<std::uint32_t>((c.GetTriggerAddress(1, channel) + m - pre) % m);
        const std::vector<std::int16_t> raw = emu.Read(board, channel, start, static_cast<std::uint32_t>(length));
        const std::vector<std::int32_t> v = qxtest::ValuesOf(b);
        ASSERT_EQ(v.size(), raw.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            ASSERT_EQ(v[i], raw[i] - active.zero_code) << i;
    }
}

// The control of `card` on the emulator, running, with sixteen records a
// capture, each triggered by channel `source` (5: none) rising through
// `level`.
IDirectQuillscanControl& SixteenRecords(FakeCard& card, std::uint16_t source, std::uint16_t level)
{
    IDirectQuillscanControl& c = card.BuildControl();
    tarn_driver_info_type d{};
    c.GetControlDesc(&d, 1);
    d.multiple_record = 1;
    d.trigger_source = source;
    d.trigger_level = level;
    d.trigger_slope = 1;
    c.SetControlDesc(&d);
    c.SetAcqNum(16);
    EXPECT_EQ(c.GetAcq(), 16);
    c.FinishInit();
    c.StartThread();
    return c;
}

}  // namespace

TEST(EmulatorCapture, HeadlessFullCapturePathThenContinuousThenShutdown)
{
    qxtest::SetRigApplication(true);
    EmulatorDriver emu(false);
    FakeCard card(1);
    IDirectQuillscanControl& c = card.BuildControl();
    c.FinishInit();
    c.StartThread();
    ConsumerThread consumer(BuffersOf({&c}));

    OneShot(c);
    consumer.RequestFrame();
    ASSERT_TRUE(consumer.WaitForFrames(1));
    EXPECT_EQ(emu.StartCount(), 1);
    EXPECT_EQ(c.GetTriggerState() & (Busy | Triggered | Configured), Triggered | Configured);
    // The emulated board's defaults: 4096 samples after the trigger, as many
    // before it.
    EXPECT_EQ(c.GetRecordDepth(), 8192);
    ExpectBuffersMatchTheEmulator(c, emu, 1);

    // The next frame without a start captures nothing.
    consumer.RequestFrame();
    ASSERT_TRUE(WaitUntil([&] { return c.GetFlagAcquiring(); }));
    EXPECT_EQ(emu.StartCount(), 1);
    EXPECT_EQ(consumer.FramesDone(), 1);

    // Continuous: frame after frame.
    c.SetContinuousMode(1);
    c.__GetPerformAcqEvent()->set();
    consumer.SetContinuous(true);
    ASSERT_TRUE(consumer.WaitForFrames(5));
    consumer.SetContinuous(false);
    EXPECT_GE(emu.StartCount(), 4);

    std::shared_ptr<qx::Thread> thread = c.GetThread();
    QxCardBuffer* a = c.GetChannelBuffer(0);
    ASSERT_TRUE(a->IsWorkerRunning());
    c.StopControlThread();  // bounded by its own limit: the thread ended within it
    EXPECT_TRUE(thread->finished());
    EXPECT_FALSE(a->IsWorkerRunning());
}

TEST(EmulatorCapture, TwoBoardsCaptureTogetherIntoFourBuffers)
{
    qxtest::SetRigApplication(true);
    QxApp().advancedDemo.store(true);
    EmulatorDriver emu(true);
    ASSERT_EQ(emu.Boards(), 2);
    FakeCard card(1);
    card.AddSlave();
    IDirectQuillscanControl& master = card.BuildAll();
    IDirectQuillscanControl& slave = card.Slave(0).Control();
    master.FinishInit();
    slave.FinishInit();
    master.StartThread();
    ConsumerThread consumer(BuffersOf({&master, &slave}));
    OneShot(master);
    consumer.RequestFrame();
    ASSERT_TRUE(consumer.WaitForFrames(1));
    EXPECT_EQ(emu.StartCount(), 1);
    ExpectBuffersMatchTheEmulator(master, emu, 1);
    ExpectBuffersMatchTheEmulator(slave, emu, 2);
}

TEST(EmulatorCapture, ContinuousCaptureWhileTheCardIsEditedAllTheTime)
{
    qxtest::SetRigApplication(true);
    // Deep captures come and go with the depths: a 4096-sample budget.
    QxApp().bufferSize.store(4 * 4096);
    QxApp().CreateMessageSemaphore();
    EmulatorDriver emu(false);
    FakeCard card(1);
    IDirectQuillscanControl& c = card.BuildControl();
    c.FinishInit();
    c.StartThread();
    // Ends before the controls go: a frame it asked for last may still be
    // under way when it is switched off.
    std::optional<ConsumerThread> consumerThread(std::in_place, BuffersOf({&c}), 5s);
    ConsumerThread& consumer = *consumerThread;
    c.SetContinuousMode(1);
    c._SetTriggerTimeout(10);
    consumer.SetContinuous(true);

    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> edits{0};
    std::thread ui([&] {
        std::mt19937 random(7);
        while (!stop.load()) {
            tarn_driver_info_type d{};
            switch (random() % 5) {
                case 0:  // depths
                    c.GetControlDesc(&d, 1);
                    d.trigger_depth = 64u * (1 + random() % 96);
                    c.SetControlDesc(&d);
                    c.SetPreTriggerSize(static_cast<int>(64 * (random() % 64)));
                    break;
                case 1:  // capture mode
                    c.GetControlDesc(&d, 1);
                    d.mode = static_cast<std::uint16_t>(1 + random() % 2);
                    c.SetControlDesc(&d);
                    break;
                case 2: {  // the SuperRes pair, as the card changes it
                    const bool on = random() % 2;
                    card.SetSuperRes(on, on ? 1u << (1 + random() % 3) : 1u);
                    c.ConfChanged();
                    break;
                }
                case 3:  // another record of a deep capture
                    c.GetChannelBuffer(0)->SelectDecimatedRecord(1 + static_cast<std::int32_t>(random() % 3));
                    break;
                default:  // the state the status bar shows
                    (void)c.GetTriggerState();
                    (void)c.GetDecimatingState();
                    break;
            }
            ++edits;
            std::this_thread::sleep_for(1ms);  // the pace of a user, not a synchronisation
        }
    });

    // A count of frames and of edits; every thread must keep moving (the
    // time without progress only tells a hang).
    constexpr std::int64_t kFrames = 20;
    constexpr std::int64_t kEdits = 500;
    auto lastProgress = Clock::now();
    const std::int64_t firstFrame = consumer.FramesDone();
    std::int64_t frames = firstFrame, edited = edits.load();
    bool stuck = false;
    while ((frames < firstFrame + kFrames || edited < kEdits) && !stuck) {
        std::this_thread::sleep_for(50ms);  // the pace of the look, not a synchronisation
        const std::int64_t f = consumer.FramesDone(), e = edits.load();
        if (f != frames && e != edited) {
            frames = f;
            edited = e;
            lastProgress = Clock::now();
        }
        stuck = Clock::now() - lastProgress > qxtest::kWatchdog || consumer.FramesLost() > 0;
    }
    stop.store(true);
    ui.join();
    consumer.SetContinuous(false);
    EXPECT_FALSE(stuck) << "frames " << consumer.FramesDone() << ", lost " << consumer.FramesLost() << ", edits "
                        << edits.load();
    EXPECT_GT(consumer.FramesDone(), 3);
    consumerThread.reset();
    std::shared_ptr<qx::Thread> thread = c.GetThread();
    ASSERT_TRUE(thread);
    card.DestroyControls();  // its stop is bounded: the thread ended within it
    EXPECT_TRUE(thread->finished());
    EXPECT_EQ(QxApp().GetMessageSemaphore()->count(), 10);
}

TEST(EmulatorCapture, AChainCardMathAverageSpectrumAnswersEveryFrame)
{
    constexpr int kFrames = 60;
    constexpr auto kWatchdog = 10s;
    qxtest::SetRigApplication(true);
    EmulatorDriver emu(false);
    FakeCard card(1);
    IDirectQuillscanControl& c = card.BuildControl();
    // Records of 1024 samples, 256 of them before the trigger.
    tarn_driver_info_type d{};
    c.GetControlDesc(&d, 1);
    d.trigger_depth = 768;
    c.SetControlDesc(&d);
    c.SetPreTriggerSize(256);
    c.FinishInit();
    c.StartThread();
    c.SetContinuousMode(1);
    c._SetTriggerTimeout(10);
    c.__GetPerformAcqEvent()->set();

    QxCardBuffer& cardBuffer = *c.GetChannelBuffer(0);
    qxtest::DerivedChain chain(&cardBuffer);
    QxMathBuffer& math = chain.math;
    QxAvgBuffer& average = chain.average;
    QxFFTBuffer& spectrum = chain.spectrum;
    ASSERT_EQ(spectrum.SetSize(1024), S_OK);
    std::int64_t frame = chain.Settle(kWatchdog);
    ASSERT_GE(frame, 0) << "the chain did not settle";
    const std::int32_t startsBefore = emu.StartCount();
    std::int64_t computed = 0;
    const std::int64_t first = frame + 1;
    for (frame = first; frame < first + kFrames; ++frame) {
        ASSERT_TRUE(spectrum.RequestVersion(frame)->wait(kWatchdog).acquired()) << frame;
        ASSERT_EQ(cardBuffer.GetCurrentVersion(), frame);
        ASSERT_EQ(math.GetCurrentVersion(), frame);
        if (spectrum.GetCurrentVersion() == frame)
            ++computed;
    }
    // Every frame is a capture of its own; the average publishes every
    // second one, the spectrum follows it.
    EXPECT_GE(emu.StartCount() - startsBefore, kFrames);
    EXPECT_GE(computed, kFrames / 2 - 2);
    EXPECT_LE(computed, kFrames / 2 + 2);
    EXPECT_GE(average.GetCurrentVersion(), first + kFrames - 2);
    EXPECT_EQ(qxtest::DescriptorOf(average).samplesPerRecord, 1024);
    EXPECT_TRUE(spectrum.IsWorkerRunning());
}

// Sixteen records without a trigger source: every record waits for a force.
// Each round starts a capture (or meets the next one of Continuous) and
// forces it at a random moment; the capture must end at once, whatever the
// force met (the first record's trigger wait, a record in between, the end).
// A capture still running a second after its force has stalled: it is
// counted and ended with Abort. Continuous has a trigger time-out of 10 ms,
// which would end a stalled capture only after 2.8 s.
TEST(EmulatorCapture, ForcedMultipleRecordCapturesEndEveryTime)
{
    constexpr auto kStall = 1s;
    struct Case {
        const char* what;
        bool continuous;
        int rounds;
    };
    const Case cases[] = {{"one shot", false, 200}, {"continuous", true, 120}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        qxtest::SetRigApplication(true);
        EmulatorDriver emu(false);
        FakeCard card(1);
        IDirectQuillscanControl& c = SixteenRecords(card, 5, 128);
        ConsumerThread consumer(BuffersOf({&c}), 30s);
        if (k.continuous) {
            c.SetContinuousMode(1);
            c._SetTriggerTimeout(10);
            c.RestartRequests();
            consumer.SetContinuous(true);
        }
        std::mt19937 random(k.continuous ? 3 : 5);
        qxtest::StressBound bound;
        int stalls = 0;
        for (int round = 0; round < k.rounds && !bound.passed(); ++round) {
            const std::uint64_t ready = c.GetDataReadyCount();
            if (!k.continuous) {
                // One Shot, as the card starts it.
                c.ResetRequestAbort();
                c.SetContinuousMode(0);
                c._SetTriggerTimeout(kForever);
                c.RestartRequests();
                consumer.RequestFrame();
            }
            ASSERT_TRUE(WaitUntil([&] { return c.GetBusyState() != 0 && c.GetDataReadyCount() == ready; }))
                << "round " << round;
            // Where in the capture the force lands: the scenario's spread,
            // not a synchronisation.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
            c.ForceTrig();
            if (!WaitUntil([&] { return c.GetDataReadyCount() > ready; }, kStall)) {
                ++stalls;
                c.Abort();
                ASSERT_TRUE(WaitUntil([&] { return c.GetDataReadyCount() > ready; })) << "round " << round;
            }
        }
        EXPECT_EQ(stalls, 0);
        if (k.continuous)
            consumer.SetContinuous(false);
        card.DestroyControls();
    }
}
