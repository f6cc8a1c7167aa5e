// Zoom windows changed, made and removed on the user-interface thread while
// the acquisition thread captures a deep record without pause and a frame
// consumer asks the card buffers and the zoom buffers for every capture: the
// zoom conditions, the zoom buffers' transfers in the caller's thread and on
// their workers, and the channel list meet there. Bounded in time; no Qt in
// any thread.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/signals/zoomcondition.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/model/support/model_fakes.h"
#include "tests/app/model/support/scripted_driver.h"
#include "tests/support/waits.h"

namespace {

constexpr std::int32_t kPre = 2000;
constexpr std::int32_t kDepth = 20000;
constexpr std::int32_t kMaxWindow = 4096;

QxZoomCondition Window(std::mt19937& random)
{
    std::uniform_int_distribution<std::int32_t> length(256, kMaxWindow);
    QxZoomCondition z;
    z.length = length(random);
    std::uniform_int_distribution<std::int32_t> start(-kPre, kDepth - kPre - z.length);
    z.startAddress = start(random);
    z.virtualTriggerSample = z.startAddress + z.length / 2;
    z.numberOfRecords = 1;
    z.startRecord = 1;
    return z;
}

// A scripted board of kDepth samples with kPre before the trigger, deeper
// than a quarter of the largest buffer, so that its control has zoom
// buffers; windows of at most kMaxWindow samples.
struct DeepBoard {
    qxtest::ModelUi ui;
    bool sized = [] {
        qxtest::SetRigApplication(false);
        QxApp().maxBufferSize.store(0x40000);
        QxApp().bufferSize.store(kMaxWindow * 4);
        return true;
    }();
    qxtest::ScriptedDriver driver{1, 1u << 16};
    QxCommandLineInfo commandLine;
    std::int32_t board = 1;
    std::unique_ptr<QxCard> card;

    DeepBoard()
    {
        driver.SetLogging(false);
        card = std::make_unique<QxCard>(board, 0, commandLine);
        if (!card->IsValid())
            return;
        IDirectQuillscanControl& control = Control();
        control.FinishInit();
        tarn_driver_info_type d{};
        control.GetControlDesc(&d, 1);
        d.trigger_depth = static_cast<std::uint32_t>(kDepth - kPre);
        control.SetControlDesc(&d);
        control.SetPreTriggerSize(kPre);
    }
    IDirectQuillscanControl& Control() { return *card->GetControl(); }
};

TEST(ZoomStress, WindowsMadeMovedAndRemovedWhileTheCardCaptures)
{
    DeepBoard rig;
    ASSERT_TRUE(rig.card->IsValid());
    QxCard& card = *rig.card;
    IDirectQuillscanControl& control = rig.Control();
    std::mt19937 random(33);
    for (int slot = 0; slot < 2; ++slot)
        ASSERT_TRUE(control.SetZoomCondition(Window(random), slot));

    QxSystem system;
    system.AttachCard(&card);
    ASSERT_EQ(system.GetChannelCount(), 2);
    std::vector<IDirectTarnBuffer*> buffers{system.GetChannelAt(0)->GetBuffer(), system.GetChannelAt(1)->GetBuffer()};
    for (int slot = 0; slot < 2; ++slot)
        for (int channel = 1; channel <= 2; ++channel) {
            ASSERT_NE(control.GetZoomBuffer(channel, slot), nullptr);
            buffers.push_back(control.GetZoomBuffer(channel, slot));
        }
    control.SetContinuousMode(1);
    control.StartThread();
    qxtest::ConsumerThread consumer(buffers);
    consumer.SetContinuous(true);
    ASSERT_TRUE(consumer.WaitForFrames(1, std::chrono::seconds(20)));

    const qxtest::StressBound bound;
    // A count of rounds, and of frames captured meanwhile.
    constexpr int kRounds = 30;
    constexpr std::int64_t kFrames = 10;
    int rounds = 0;
    int published = 0;
    while (rounds < kRounds || consumer.FramesDone() < kFrames) {
        ASSERT_FALSE(bound.passed()) << "only " << rounds << " rounds";
        const int slot = rounds % 4;
        ++rounds;
        const QxZoomCondition window = Window(random);
        ASSERT_TRUE(control.SetZoomCondition(window, slot));
        std::vector<QxChannel*> zooms;
        for (int channel = 1; channel <= 2; ++channel) {
            auto* z = new QxChannel(&card, channel, slot);
            ASSERT_NE(z->GetBuffer(), nullptr);
            ASSERT_TRUE(system.AddChannel(z, QxSystem::NoDisplay()));
            zooms.push_back(z);
        }
        for (QxChannel* z : zooms) {
            // Published at once, or left to the worker while a capture
            // holds the data: never a wait without bound.
            z->RefreshBuffer();
            QxBufferDescriptor desc;
            if (z->GetBuffer()->LockAndGetDescriptor(&desc, kQxLockShared, std::chrono::milliseconds(50))) {
                if (desc.data) {
                    ++published;
                    EXPECT_GE(desc.samplesPerRecord, 256);
                    EXPECT_LE(desc.samplesPerRecord, kMaxWindow);
                }
                z->GetBuffer()->Unlock(kQxLockShared);
            }
        }
        if (rounds % 3 == 0) {  // a window moved with its channels in place
            ASSERT_TRUE(control.SetZoomCondition(Window(random), slot));
        }
        for (QxChannel* z : zooms)
            system.RemoveChannel(z);
        if (slot >= 2)
            control.SetZoomCondition(QxZoomCondition{}, slot);
    }
    consumer.SetContinuous(false);
    EXPECT_GT(published, 0);
    // The captures went on throughout: one more frame after the last round.
    const std::int64_t done = consumer.FramesDone();
    EXPECT_GT(done, 1);
    consumer.RequestFrame();
    EXPECT_TRUE(consumer.WaitForFrames(done + 1, std::chrono::seconds(20)));
    EXPECT_EQ(consumer.FramesLost(), 0);
    control.SetContinuousMode(0);
    control.StopControlThread();
}

// A zoom window moved on the user-interface thread while a worker reads card
// memory for as long as its read lasts (a transfer held in the driver, under
// the read buffer and the driver access): the refresh there gives up within
// a few tries, keeps the window it holds, and the zoom buffer's worker reads
// the new window once the read is over, as the reads give it. The deep
// record's buffer alike: its worker reads the same image again.
TEST(ZoomStress, ARefreshLeavesTheWindowToTheWorkerWhileAnotherReadHoldsTheCard)
{
    DeepBoard rig;
    ASSERT_TRUE(rig.card->IsValid());
    qxtest::ScriptedDriver& driver = rig.driver;
    IDirectQuillscanControl& control = rig.Control();
    QxZoomCondition before;
    before.startAddress = -100;
    before.length = 300;
    before.virtualTriggerSample = 0;
    before.startRecord = 1;
    ASSERT_TRUE(control.SetZoomCondition(before, 0));
    QxCardBuffer& zoom = *control.GetZoomBuffer(1, 0);
    QxCardBuffer& deep = *control.GetChannelBuffer(0);
    control.StartThread();
    {
        qxtest::ConsumerThread consumer({&deep, &zoom});
        control.SetContinuousMode(0);
        control.__GetPerformAcqEvent()->set();
        consumer.RequestFrame();
        ASSERT_TRUE(consumer.WaitForFrames(1, std::chrono::seconds(20)));
    }
    ASSERT_TRUE(control.IsDecimated());
    ASSERT_EQ(qxtest::ValuesOf(zoom).size(), 300u);
    const std::vector<std::int32_t> deepHeld = qxtest::ValuesOf(deep);
    ASSERT_FALSE(deepHeld.empty());

    // Channel 1: the reader holds the channel's read buffer and the driver
    // access; channel 2: the driver access alone.
    for (int readerChannel : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "reader on channel " << readerChannel);
        QxZoomCondition after = before;
        after.startAddress = 500 + 100 * readerChannel;
        after.length = 1000;
        after.virtualTriggerSample = after.startAddress + 200;
        driver.HoldTransfers(true);
        std::vector<std::int32_t> sink(std::size_t(after.length));
        std::promise<void> released;
        std::atomic<bool> readEnded{false};
        std::thread reader([&] {
            control.ReadRecords(readerChannel, sink.data(), 0, 1, after.length, 1);
            readEnded = true;
        });
        // The safety net of a refresh that waits for the read after all: the
        // read ends after 20 s, and a refresh that returns only then fails.
        std::thread watchdog([&, done = released.get_future()] {
            done.wait_for(std::chrono::seconds(20));
            driver.HoldTransfers(false);
        });
        ASSERT_TRUE(qxtest::WaitUntil([&] { return driver.HeldTransfers() == 1; }));
        ASSERT_TRUE(control.SetZoomCondition(after, 0));
        // Each woken worker now waits for the reader with its buffer's lock
        // held: only the flag tells that the record held stays.
        for (QxCardBuffer* buffer : {&zoom, &deep}) {
            buffer->Refresh();
            EXPECT_FALSE(readEnded.load()) << "the refresh waited for the read";
            EXPECT_TRUE(buffer->HasData());
        }
        released.set_value();
        watchdog.join();
        reader.join();

        std::vector<std::int32_t> expected(std::size_t(after.length));
        ASSERT_EQ(control.ReadRecords(1, expected.data(), after.startAddress, 1, after.length, 1), 0);
        ASSERT_TRUE(qxtest::WaitUntil([&] { return qxtest::ValuesOf(zoom) == expected; }));
        EXPECT_EQ(qxtest::DescriptorOf(zoom).triggerIndex, 200);
        EXPECT_EQ(qxtest::ValuesOf(deep), deepHeld);
        before = after;
    }

    // An AutoSave step holds the zoom channel's mutex while it waits for
    // the buffer's lock: a refresh that holds that lock only tries the mutex
    // and keeps the record shown. (The window stays, so that no worker is
    // woken to take the buffer's lock before the refresh.)
    const std::vector<std::int32_t> shown = qxtest::ValuesOf(zoom);
    ASSERT_EQ(shown.size(), std::size_t(before.length));
    std::promise<void> held, stepDone;
    std::atomic<bool> stepEnded{false};
    std::thread step([&, done = stepDone.get_future()] {
        zoom.GetChannel(true);
        held.set_value();
        done.wait_for(std::chrono::seconds(20));
        stepEnded = true;
        zoom.ReleaseChannel();
    });
    held.get_future().wait();
    zoom.Refresh();
    EXPECT_FALSE(stepEnded.load()) << "the refresh waited for the step's mutex";
    stepDone.set_value();
    step.join();
    EXPECT_EQ(qxtest::ValuesOf(zoom), shown);
    control.StopControlThread();
}
}  // namespace
