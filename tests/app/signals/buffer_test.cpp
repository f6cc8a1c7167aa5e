// A buffer's versions, worker and lock, with real worker
// threads.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/core/helpers.h"
#include "platform/paths/paths.h"
#include "platform/sync/sync.h"
#include "tests/app/signals/support/pipeline_fakes.h"

using namespace std::chrono_literals;
using qxtest::Eventually;
using qxtest::kStopBound;
using qxtest::kWatchdog;
using Clock = std::chrono::steady_clock;

namespace {

// A source-less buffer whose cycles wait for a gate (a stand-in source the
// test opens), and which commits every cycle it publishes.
class GatedBuffer final : public IDirectQuillscanBuffer {
public:
    explicit GatedBuffer(bool start = true)
    {
        if (start)
            StartWorker();
    }
    ~GatedBuffer() override { StopWorker(); }

    const std::shared_ptr<qx::Event> gate = qx::Event::create(qx::Event::Reset::Manual);
    std::atomic<int> sourceRequests{0};

    bool RequestSourceData() override
    {
        IDirectQuillscanBuffer::RequestSourceData();
        m_sourceSet[1] = gate;
        m_sourceCount = 2;
        ++sourceRequests;
        return true;
    }
    bool PublishData() override
    {
        if (Lock(kQxLockExclusive, qx::kInfinite)) {
            CommitResult();
            std::lock_guard lock(m_logLock);
            m_commits.push_back(GetCurrentVersion());
            Unlock(kQxLockExclusive);
        }
        return IDirectQuillscanBuffer::PublishData();
    }
    bool UpdateRequestPending() const { return m_updateRequestEvent->isSet(); }
    std::vector<std::int64_t> Commits()
    {
        std::lock_guard lock(m_logLock);
        return m_commits;
    }
    ITarnBuffer* Object() const { return m_pBuffer.get(); }

private:
    std::mutex m_logLock;
    std::vector<std::int64_t> m_commits;
};

// Records what the helpers tell the user while installed.
struct MessageRecorder {
    MessageRecorder()
    {
        SetHelperMessageSink([this](std::int32_t id, const std::string& text) {
            std::lock_guard lock(mutex);
            messages.emplace_back(id, text);
        });
    }
    ~MessageRecorder() { SetHelperMessageSink({}); }
    std::vector<std::pair<std::int32_t, std::string>> Messages()
    {
        std::lock_guard lock(mutex);
        return messages;
    }
    std::mutex mutex;
    std::vector<std::pair<std::int32_t, std::string>> messages;
};

}  // namespace

TEST(BufferVersions, FirstRequestWakesTheWorkerRepeatsChangeNothing)
{
    struct Case {
        std::int64_t version;
        bool isNew;
    };
    for (const Case c : {Case{-1, true}, Case{0, true}, Case{5, true}, Case{-2, false}}) {
        SCOPED_TRACE(c.version);
        GatedBuffer b;
        auto ready = b.RequestVersion(c.version);
        EXPECT_EQ(ready, b.GetDataReadyEvent());
        EXPECT_FALSE(ready->isSet());
        EXPECT_EQ(b.GetRequestedVersion(), c.version);
        if (!c.isNew) {
            // The version constructed as requested: nothing to do.
            EXPECT_FALSE(b.UpdateRequestPending());
            EXPECT_EQ(b.sourceRequests.load(), 0);
            continue;
        }
        ASSERT_TRUE(Eventually([&] { return b.sourceRequests.load() == 1; }));  // the worker woke
        // Asked again while it is being produced: the same event, no new wake.
        EXPECT_EQ(b.RequestVersion(c.version), ready);
        EXPECT_FALSE(b.UpdateRequestPending());
        EXPECT_FALSE(ready->isSet());
        b.gate->set();
        ASSERT_TRUE(ready->wait(kWatchdog).acquired());
        EXPECT_EQ(b.GetCurrentVersion(), c.version);
        // Asked again once produced: still set, still no wake.
        EXPECT_EQ(b.RequestVersion(c.version), ready);
        EXPECT_TRUE(ready->isSet());
        EXPECT_FALSE(b.UpdateRequestPending());

        // The next version resets the event at once and wakes the worker.
        b.gate->reset();
        EXPECT_EQ(b.RequestVersion(c.version + 1), ready);
        EXPECT_FALSE(ready->isSet());
        ASSERT_TRUE(Eventually([&] { return b.sourceRequests.load() == 2; }));
        b.gate->set();
        ASSERT_TRUE(ready->wait(kWatchdog).acquired());
        EXPECT_EQ(b.GetCurrentVersion(), c.version + 1);
    }
}

TEST(BufferVersions, ARequestDuringACycleIsServedByTheNextCycle)
{
    GatedBuffer b;
    b.RequestVersion(1);
    ASSERT_TRUE(Eventually([&] { return b.sourceRequests.load() == 1; }));  // cycle for 1 waits
    auto ready = b.RequestVersion(2);
    b.gate->set();
    ASSERT_TRUE(ready->wait(kWatchdog).acquired());
    // Data-ready came with version 2's data, and the first cycle was not
    // labelled with a version it did not produce.
    EXPECT_EQ(b.GetCurrentVersion(), 2);
    EXPECT_EQ(b.Commits(), (std::vector<std::int64_t>{1, 2}));
}

TEST(BufferVersions, ABufferWithoutWorkerAnswersAtOnce)
{
    MessageRecorder recorder;
    IDirectTarnBuffer::FailComInitForTests(true);
    GatedBuffer failed;
    ASSERT_TRUE(Eventually([&] { return !failed.IsWorkerRunning(); }));
    IDirectTarnBuffer::FailComInitForTests(false);
    EXPECT_EQ(failed.GetWorkerExitCode(), kWorkerExitInitFailed);
    const auto messages = recorder.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, static_cast<std::int32_t>(IDS_OLE_INIT_FAILED));
    EXPECT_EQ(messages[0].second, "OLE INIT FAILED.\nProgram will shut down.");

    auto ready = failed.RequestVersion(7);
    EXPECT_TRUE(ready->isSet());  // nobody would ever set it otherwise
    EXPECT_EQ(failed.GetCurrentVersion(), IDirectTarnBuffer::kInitialCurrentVersion);

    GatedBuffer neverStarted(false);
    EXPECT_TRUE(neverStarted.RequestVersion(3)->isSet());

    // Started again, the worker serves the version requested meanwhile.
    failed.gate->set();
    ASSERT_TRUE(failed.StartWorker());
    ASSERT_TRUE(Eventually([&] { return failed.GetCurrentVersion() == 7; }));
    EXPECT_TRUE(ready->wait(kWatchdog).acquired());
}

TEST(BufferWorker, FileBufferPublishesOnEveryWakeWithoutVersionChange)
{
    qxtest::RampFileBuffer file(16);
    auto ready = file.RequestVersion(1);
    ASSERT_TRUE(ready->wait(kWatchdog).acquired());
    ASSERT_TRUE(Eventually([&] { return file.PublishCount() == 1; }));
    for (int n = 2; n <= 4; ++n) {
        file.Wake();
        ASSERT_TRUE(Eventually([&] { return file.PublishCount() == n; }));
    }
    EXPECT_EQ(file.GetCurrentVersion(), IDirectTarnBuffer::kInitialCurrentVersion);  // a file never moves
    EXPECT_TRUE(file.HasData());
}

TEST(BufferWorker, StopEndsAWaitForSourcesAndAStoppedBufferRefusesLocks)
{
    GatedBuffer b;
    b.gate->set();
    ASSERT_TRUE(b.RequestVersion(1)->wait(kWatchdog).acquired());
    QxBufferDescriptor before;
    ASSERT_TRUE(b.GetDescriptor(&before));

    b.gate->reset();
    b.RequestVersion(2);
    ASSERT_TRUE(Eventually([&] { return b.sourceRequests.load() == 2; }));  // waiting for its source
    const auto t0 = Clock::now();
    b.StopWorker();
    EXPECT_LT(Clock::now() - t0, kStopBound);
    EXPECT_FALSE(b.IsWorkerRunning());
    EXPECT_TRUE(b.GetDataReadyEvent()->isSet());  // a worker that ended answers

    // The stop stays set: every lock fails at once (without a wait) and
    // nothing changes.
    QxBufferDescriptor d;
    {
        qx::WaitWatch watch;
        EXPECT_FALSE(b.Lock(kQxLockShared, qx::kInfinite));
        EXPECT_FALSE(b.Lock(kQxLockExclusive, qx::kInfinite));
        EXPECT_FALSE(b.LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite));
        EXPECT_EQ(watch.count(), 0u);
    }
    ASSERT_TRUE(b.GetDescriptor(&d));
    EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);
    EXPECT_EQ(b.GetCurrentVersion(), 1);
    IStream* stream = nullptr;
    EXPECT_EQ(b.MarshalBufferObject(&stream), E_FAIL);
    EXPECT_EQ(stream, nullptr);

    // Started again it runs, and readers get in.
    ASSERT_TRUE(b.StartWorker());
    EXPECT_TRUE(b.Lock(kQxLockShared, qx::kInfinite));
    EXPECT_TRUE(b.Unlock(kQxLockShared));
    b.gate->set();
    auto ready = b.RequestVersion(3);
    ASSERT_TRUE(ready->wait(kWatchdog).acquired());
    EXPECT_EQ(b.GetCurrentVersion(), 3);
}

// A worker whose source never answers waits on it and on its stop
// together: the stop ends that wait at once, not at the end of a slice, so
// a close that stops every worker one after another never waits out their
// slices.
TEST(BufferWorker, AStopEndsAWaitForASourceThatNeverAnswersAtOnce)
{
    GatedBuffer b;
    b.RequestVersion(1);
    ASSERT_TRUE(Eventually([&] { return b.gate->waiterCount() == 1 && b.GetStopEvent()->waiterCount() == 1; }));
    {
        qx::WaitWatch watch;
        b.StopWorker();
        EXPECT_TRUE(qxtest::NoWaitReachedASlice(watch));
    }
    EXPECT_FALSE(b.IsWorkerRunning());
    EXPECT_EQ(b.gate->waiterCount(), 0u);
    EXPECT_TRUE(b.Commits().empty());  // stopped, it published nothing
    EXPECT_TRUE(b.GetDataReadyEvent()->isSet());
}

TEST(BufferWorker, SignalBufferObjectIsHandedToAnotherThreadUnderTheLock)
{
    GatedBuffer b(false);
    IStream* stream = nullptr;
    ASSERT_EQ(b.MarshalBufferObject(&stream), S_OK);
    ITarnBuffer* received = nullptr;
    std::thread([&] {
        CoGetInterfaceAndReleaseStream(stream, IID_ITarnBuffer, reinterpret_cast<void**>(&received));
    }).join();
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received, b.Object());
    received->Release();
    EXPECT_EQ(b.MarshalBufferObject(nullptr), E_POINTER);
}
