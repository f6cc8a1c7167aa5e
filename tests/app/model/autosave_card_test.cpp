// AutoSave straight from card memory, on the scripted card: the capture the
// file is written from stays in card memory until the file is complete,
// even when another channel of the card asks for the next one meanwhile; a
// writer holding the buffer's lock delays the file and never ends the run.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "app/signals/autosave.h"
#include "app/signals/cardbuffer.h"
#include "platform/file/atomicfile.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/signals/support/pipeline_fakes.h"
#include "tests/support/test_home.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Holds the writes of one file until the test lets them go on.
class WriteGate {
public:
    explicit WriteGate(std::string target) : m_target(std::move(target))
    {
        qx::setAtomicWriteErrorHookForTests([this](const fs::path& p, qx::AtomicWriteStep step) {
            if (step == qx::AtomicWriteStep::Write && p.string() == m_target) {
                std::unique_lock lock(m_lock);
                m_writing = true;
                m_changed.notify_all();
                m_changed.wait(lock, [&] { return m_open; });
            }
            return 0;
        });
    }
    ~WriteGate()
    {
        Open();
        qx::setAtomicWriteErrorHookForTests(nullptr);
    }
    bool Writing()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, qxtest::kWatchdog, [&] { return m_writing; });
    }
    void Open()
    {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    const std::string m_target;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_writing = false;
    bool m_open = false;
};

// A scripted card whose control runs Continuous with deep captures (256
// samples a record, 128 before the trigger, shown decimated), its first
// channel's buffer bound to a channel with its own AutoSave state. Going,
// it ends AutoSave, unbinds the buffer and stops the control's thread.
struct DeepCaptureRig {
    DeepCaptureRig() : control(StartControl(card)), saved(*control.GetChannelBuffer(0)) { saved.SetChannel(&channel); }
    ~DeepCaptureRig()
    {
        state->Stop();
        saved.SetChannel(nullptr);
        control.StopControlThread();
    }
    DeepCaptureRig(const DeepCaptureRig&) = delete;
    DeepCaptureRig& operator=(const DeepCaptureRig&) = delete;

    qxtest::ScriptedDriver driver{1, 4096};
    qxtest::FakeCard card{1};
    IDirectQuillscanControl& control;
    QxCardBuffer& saved;
    const std::shared_ptr<ChannelAutoSaveInfo> state = [] {
        auto s = ChannelAutoSaveInfo::Create();
        s->SetChannelNumber(1);
        return s;
    }();
    qxtest::FakeChannel channel{state.get()};

private:
    static IDirectQuillscanControl& StartControl(qxtest::FakeCard& card)
    {
        qxtest::SetRigApplication(false);
        QxApp().bufferSize.store(4 * 100);
        IDirectQuillscanControl& c = card.BuildControl();
        tarn_driver_info_type d{};
        c.GetControlDesc(&d, 1);
        d.trigger_depth = 256;
        c.SetControlDesc(&d);
        c.SetPreTriggerSize(128);
        c.StartThread();
        c.SetContinuousMode(1);
        return c;
    }
};

}  // namespace

TEST(AutoSaveFromCardMemory, TheNextCaptureWaitsUntilTheFileIsComplete)
{
    DeepCaptureRig rig;
    QxCardBuffer& saved = rig.saved;
    QxCardBuffer& other = *rig.control.GetChannelBuffer(1);
    ChannelAutoSaveInfo* const state = rig.state.get();

    const fs::path folder = qxtest::freshDir("fromcard");
    auto settings = ChannelAutoSaveInfo::Create();
    settings->LoadSettings(nullptr, folder.string());
    settings->SetRecords(1);
    settings->SetSavesFromCardMemory(true);
    const fs::path file = folder / "DATE_TIME_CH01" / "AS000001.sig";
    WriteGate gate(file.string());
    qxtest::ConsumerThread savedConsumer({&saved});
    qxtest::ConsumerThread otherConsumer({&other});
    // The other channel reads two captures first (versions 0 and 1).
    for (int frames = 1; frames <= 2; ++frames) {
        otherConsumer.RequestFrame();
        ASSERT_TRUE(otherConsumer.WaitForFrames(frames));
    }
    ASSERT_TRUE(state->Start(*settings));

    savedConsumer.RequestFrame();  // a new capture, saved from card memory
    ASSERT_TRUE(savedConsumer.WaitForFrames(1));
    ASSERT_TRUE(saved.IsDecimated());
    ASSERT_TRUE(gate.Writing()) << state->TakeReport().failure;  // the step writes from card memory
    const std::int32_t starts = rig.driver.StartCount();
    // The other channel asks for the next capture: it does not start while
    // the file is being written.
    otherConsumer.RequestFrame();
    EXPECT_FALSE(qxtest::WaitUntil([&] { return rig.driver.StartCount() > starts; }, 300ms));
    gate.Open();
    ASSERT_TRUE(qxtest::WaitUntil([&] { return !state->IsBusy(); }));
    ASSERT_TRUE(otherConsumer.WaitForFrames(3));
    // Then the next capture starts. The other channel's frame may have been
    // served by the saved capture, which it had not read yet, so the start
    // may come a moment after that frame.
    EXPECT_TRUE(qxtest::WaitUntil([&] { return rig.driver.StartCount() > starts; }));
    const QxAutoSaveReport report = state->TakeReport();
    EXPECT_EQ(report.filesWritten, 1) << report.failure;

    // The file is what a save from card memory of that capture writes (the
    // scripted memory holds the same samples for every capture; the header's
    // date and time may differ).
    rig.control.SetContinuousMode(0);
    std::string expected;
    {
        ASSERT_TRUE(saved.Lock(kQxLockExclusive, qx::kInfinite));
        QxUndecimatedSaveRequest whole;
        whole.fileName = (folder / "reference.sig").string();
        EXPECT_TRUE(saved.SaveUndecimated(whole));
        saved.Unlock(kQxLockExclusive);
        expected = ReadFile(folder / "reference.sig");
    }
    std::string written = ReadFile(file);
    ASSERT_EQ(written.size(), expected.size());
    ASSERT_GT(written.size(), 512u);
    for (std::size_t at : {325u, 326u, 327u, 328u})
        written[at] = expected[at];
    EXPECT_EQ(written, expected);
}

namespace {

// The page as far as this test needs it: the moment the AutoSave step begins
// a record (its "saving" status, after the capture was read in and before
// card memory is written), another thread takes the buffer's lock
// exclusively, as a writer of the channel does, and holds it until the test
// lets it go.
class LockAtSaving final : public IQxAutoSaveOwner {
public:
    LockAtSaving(ChannelAutoSaveInfo& state, IDirectQuillscanBuffer& buffer) : m_state(state), m_buffer(buffer) {}
    ~LockAtSaving()
    {
        m_state.DetachOwner(this);
        Release();
    }
    LockAtSaving(const LockAtSaving&) = delete;
    LockAtSaving& operator=(const LockAtSaving&) = delete;

    // On the buffer's worker, under the state's lock.
    void AutoSaveStatusPosted(std::uint64_t) override
    {
        if (m_state.TakeReport().status != kAutoSaveSaving || m_holder.joinable())
            return;
        m_holder = std::thread([this] {
            m_held.store(m_buffer.Lock(kQxLockExclusive, qxtest::kWatchdog));
            m_taken->set();
            m_release->wait(6 * qxtest::kWatchdog);
            if (m_held.load())
                m_buffer.Unlock(kQxLockExclusive);
        });
        m_taken->wait(qxtest::kWatchdog);
    }
    bool Held() const { return m_held.load(); }
    void Release()
    {
        m_release->set();
        if (m_holder.joinable() && std::this_thread::get_id() != m_holder.get_id())
            m_holder.join();
    }

private:
    ChannelAutoSaveInfo& m_state;
    IDirectQuillscanBuffer& m_buffer;
    std::thread m_holder;
    std::atomic<bool> m_held{false};
    const std::shared_ptr<qx::Event> m_taken = qx::Event::create(qx::Event::Reset::Manual);
    const std::shared_ptr<qx::Event> m_release = qx::Event::create(qx::Event::Reset::Manual);
};

// The wait slices of the AutoSave step's lock waits, short for a scope.
struct ShortLockSlices {
    ShortLockSlices() { IDirectQuillscanBuffer::SetAutoSaveLockSliceForTests(5ms); }
    ~ShortLockSlices() { IDirectQuillscanBuffer::SetAutoSaveLockSliceForTests(0ms); }
};

}  // namespace

// A writer holds the buffer's lock right after the transfer, when the
// AutoSave step is about to write the record from card memory, for many
// more of the step's wait slices than any give-up would allow: the step
// waits as the transfer does, AutoSave keeps running, and the record is
// written once the lock is free. A series into a folder that cannot be
// made still stops AutoSave with the reason.
TEST(AutoSaveFromCardMemory, ALockHeldLongDelaysTheRecordAndARealFailureStillStops)
{
    const ShortLockSlices slices;
    DeepCaptureRig rig;
    QxCardBuffer& saved = rig.saved;
    ChannelAutoSaveInfo* const state = rig.state.get();

    const fs::path folder = qxtest::freshDir("fromcardlocked");
    LockAtSaving writer(*state, saved);
    auto settings = ChannelAutoSaveInfo::Create();
    settings->SetOwner(&writer);
    settings->LoadSettings(nullptr, folder.string());
    settings->SetRecords(2);
    settings->SetSavesFromCardMemory(true);
    ASSERT_TRUE(state->Start(*settings));
    const fs::path first = folder / "DATE_TIME_CH01" / "AS000001.sig";

    qxtest::ConsumerThread consumer({&saved});
    consumer.RequestFrame();
    ASSERT_TRUE(consumer.WaitForFrames(1));
    ASSERT_TRUE(qxtest::WaitUntil([&] { return writer.Held(); }));
    const std::uint64_t before = saved.GetAutoSaveLockWaits();
    ASSERT_TRUE(qxtest::WaitUntil(
        [&] { return saved.GetAutoSaveLockWaits() >= before + 4 * std::uint64_t(QxJobLock::kSlices); }));
    EXPECT_TRUE(state->IsRunning());
    EXPECT_FALSE(fs::exists(first));
    writer.Release();
    ASSERT_TRUE(qxtest::WaitUntil([&] { return state->GetRecordCounter() == 1; }));
    EXPECT_TRUE(state->IsRunning());
    EXPECT_TRUE(fs::exists(first));
    QxAutoSaveReport report = state->TakeReport();
    EXPECT_EQ(report.failure, "");
    EXPECT_EQ(report.filesWritten, 1);
    state->Stop();
    ASSERT_TRUE(qxtest::WaitUntil([&] { return !state->IsBusy(); }));
    state->DetachOwner(&writer);

    // A folder below a file: the next record fails, AutoSave stops and says
    // which file and why.
    std::ofstream(folder / "in the way") << "a file";
    settings->SetOwner(nullptr);
    settings->LoadSettings(nullptr, (folder / "in the way" / "below").string());
    settings->SetRecords(2);
    settings->SetSavesFromCardMemory(true);
    ASSERT_TRUE(state->Start(*settings));
    consumer.RequestFrame();
    ASSERT_TRUE(consumer.WaitForFrames(2));
    ASSERT_TRUE(qxtest::WaitUntil([&] { return !state->IsBusy(); }));
    report = state->TakeReport();
    EXPECT_FALSE(state->IsRunning());
    EXPECT_NE(report.failure.find(std::strerror(ENOTDIR)), std::string::npos) << report.failure;
    EXPECT_NE(report.failedFile.find("AS000001.sig"), std::string::npos) << report.failedFile;
    EXPECT_EQ(report.filesWritten, 0);
}
