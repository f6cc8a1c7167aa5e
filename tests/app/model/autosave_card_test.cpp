// AutoSave straight from card memory, on the scripted card: the capture the
// file is written from stays in card memory until the file is complete,
// even when another channel of the card asks for the next one meanwhile.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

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

}  // namespace

TEST(AutoSaveFromCardMemory, TheNextCaptureWaitsUntilTheFileIsComplete)
{
    qxtest::SetRigApplication(false);
    QxApp().bufferSize.store(4 * 100);  // a deep capture: shown decimated
    qxtest::ScriptedDriver driver{1, 4096};
    qxtest::FakeCard card{1};
    IDirectQuillscanControl& c = card.BuildControl();
    tarn_driver_info_type d{};
    c.GetControlDesc(&d, 1);
    d.trigger_depth = 256;
    c.SetControlDesc(&d);
    c.SetPreTriggerSize(128);
    c.StartThread();
    c.SetContinuousMode(1);

    QxCardBuffer& saved = *c.GetChannelBuffer(0);
    QxCardBuffer& other = *c.GetChannelBuffer(1);
    auto state = ChannelAutoSaveInfo::Create();
    state->SetChannelNumber(1);
    qxtest::FakeChannel channel(state.get());
    saved.SetChannel(&channel);
    struct Unbind {
        QxCardBuffer& buffer;
        IDirectQuillscanControl& control;
        ~Unbind()
        {
            buffer.SetChannel(nullptr);
            control.StopControlThread();
        }
    } unbind{saved, c};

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
    const std::int32_t starts = driver.StartCount();
    // The other channel asks for the next capture: it does not start while
    // the file is being written.
    otherConsumer.RequestFrame();
    EXPECT_FALSE(qxtest::WaitUntil([&] { return driver.StartCount() > starts; }, 300ms));
    gate.Open();
    ASSERT_TRUE(qxtest::WaitUntil([&] { return !state->IsBusy(); }));
    ASSERT_TRUE(otherConsumer.WaitForFrames(3));
    // Then the next capture starts. The other channel's frame may have been
    // served by the saved capture, which it had not read yet, so the start
    // may come a moment after that frame.
    EXPECT_TRUE(qxtest::WaitUntil([&] { return driver.StartCount() > starts; }));
    const QxAutoSaveReport report = state->TakeReport();
    EXPECT_EQ(report.filesWritten, 1) << report.failure;

    // The file is what a save from card memory of that capture writes (the
    // scripted memory holds the same samples for every capture; the header's
    // date and time may differ).
    c.SetContinuousMode(0);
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
