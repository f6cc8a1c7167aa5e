// A generator waveform feeding a generating card on the emulator core:
// the buffer's worker asks for downloads, a "GUI" thread runs them, and
// meanwhile edits the output (which downloads while it holds the
// configuration lock). No thread waits for another in a cycle, and the
// board ends with the last waveform. Force Trigger of a generator system
// runs on the board control's worker, never on the GUI thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/commandline.h"
#include "app/core/helpers.h"
#include "app/model/channel.h"
#include "app/model/gencard.h"
#include "app/model/system.h"
#include "app/signals/genbuffer.h"
#include "components/include/eqparser.h"
#include "hardware/capabilities/boardcap.h"
#include "hardware/genctrl/sy3300ctrl.h"
#include "platform/sync/sync.h"
#include "tests/hardware/genemu/core_table.h"

namespace {

using namespace std::chrono_literals;

// Ends the process when the test does not finish in time (a deadlock
// cannot be recovered from).
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : m_thread([this, limit] {
              std::unique_lock lock(m_lock);
              if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                  std::fprintf(stderr, "watchdog: the generator threads did not finish (deadlock?)\n");
                  std::abort();
              }
          })
    {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_lock);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

// The "GUI" thread's queue of posted tasks.
class TaskQueue {
public:
    void post(std::function<void()> task)
    {
        std::lock_guard lock(m_lock);
        m_tasks.push_back(std::move(task));
    }
    int runAll()
    {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_lock);
            tasks.swap(m_tasks);
        }
        for (auto& t : tasks)
            t();
        return static_cast<int>(tasks.size());
    }

private:
    std::mutex m_lock;
    std::deque<std::function<void()>> m_tasks;
};

std::vector<std::int32_t> samples(QxGenBuffer& b)
{
    QxBufferDescriptor d;
    if (!b.LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite))
        return {};
    std::vector<std::int32_t> out(d.data, d.data + (d.data ? d.samplesPerRecord : 0));
    b.Unlock(kQxLockShared);
    return out;
}

std::vector<std::uint16_t> vram()
{
    std::vector<std::uint16_t> codes(1 << 16);
    const std::int32_t n = qxtest::genCore().readVram(1, codes.data(), static_cast<std::int32_t>(codes.size()));
    codes.resize(static_cast<std::size_t>(std::max(n, 0)));
    return codes;
}

TEST(GenBufferWithCard, NoWaveformIsLongerThanTheGeneratorMemory)
{
    qxtest::GenCoreBinding binding(1);
    QxCommandLineInfo info;
    QxGenCard card(1, 0, info);
    ASSERT_NE(card.GetControl(), nullptr);
    EXPECT_EQ(card.GetControl()->GetDmbBufferSize(), kQxMaxWaveformSamples);
    EXPECT_EQ(kMaxWaveformSamples, kQxMaxWaveformSamples) << "the parser's limit";
}

// Segment waveforms of every duration form with lengths around the board's
// download step (even on the first output, whole groups of four), through
// the generator card on the emulated board. A duration refused on its own
// (negative, not finite, beyond the memory) contributes nothing; a total
// beyond the memory is refused with its message, and the buffer and the
// board keep the previous waveform. The board plays the samples the buffer
// holds: a waveform shorter than one step repeated whole, none at all as
// an output without a source, a longer one as the download rounds it.
TEST(GenBufferWithCard, EveryDurationFormAndShortWaveformPlaysWhatTheBufferHolds)
{
    qxtest::GenCoreBinding binding(1);
    QxCommandLineInfo info;
    QxGenCard card(1, 0, info);
    ASSERT_TRUE(card.IsValid());
    std::vector<std::string> told;
    SetHelperMessageSink([&](std::int32_t, const std::string& text) { told.push_back(text); });
    QxGenWaveformInfo wave;
    wave.waveformType = kWaveformEquation;
    QxChannel channel(nullptr, std::make_unique<QxGenBuffer>(std::move(wave), false));
    auto* buffer = dynamic_cast<QxGenBuffer*>(channel.GetBuffer());
    ASSERT_NE(buffer, nullptr);
    card.SetChannel(0, &channel);

    struct Case {
        std::vector<const char*> durations;
        std::size_t shown;   // samples in the buffer
        std::size_t played;  // codes on the board
        const char* refusal = nullptr;
    };
    const Case cases[] = {
        {{"1"}, 1, 4},
        {{"2"}, 2, 4},
        {{"For_( 3 )"}, 3, 12},
        {{"Until_( 4 )"}, 4, 4},
        {{"5"}, 5, 4},
        {{"3", "Until_( 7 )"}, 7, 4},
        {{"For_( 4 )", "Ramp_( 4 )"}, 8, 8},
        {{"9"}, 9, 8},
        {{"-3", "2"}, 2, 4},
        {{"1/0", "For_( 16777217 )", "Until_( 0 )", "3"}, 3, 12},
        {{"16777216", "1"}, 3, 12, "The waveform is longer than the generator memory (16777216 samples)."},
        {{"For_( -1 )"}, 0, 40},
    };
    for (const Case& k : cases) {
        std::string name;
        for (const char* d : k.durations)
            name += std::string(d) + "; ";
        SCOPED_TRACE(name);
        std::vector<QxEquationSegment> segments;
        for (const char* d : k.durations)
            segments.push_back({0, "X + 1", d, false});
        told.clear();
        buffer->SetSegments(std::move(segments));
        EXPECT_EQ(buffer->RunSelfCycle(), k.refusal == nullptr);
        EXPECT_EQ(told, k.refusal ? std::vector<std::string>{k.refusal} : std::vector<std::string>{});
        const std::vector<std::int32_t> held = samples(*buffer);
        ASSERT_EQ(held.size(), k.shown);
        ASSERT_TRUE(card.Download());
        const std::vector<std::uint16_t> board = vram();
        ASSERT_EQ(board.size(), k.played);
        for (std::size_t i = 0; i < board.size(); ++i) {
            const std::int32_t sample = held.empty() ? 0 : held[i % held.size()];
            ASSERT_EQ(board[i], std::clamp(sample + 2047, 0, 4095)) << "code " << i;
        }
    }
    card.SetChannel(0, nullptr);
    SetHelperMessageSink(nullptr);
}

TEST(GenBufferWithCard, DownloadsRunOnTheGuiThreadWithoutDeadlock)
{
    Watchdog watchdog(60s);
    qxtest::GenCoreBinding binding(1);
    QxCommandLineInfo info;
    QxGenCard card(1, 0, info);
    ASSERT_TRUE(card.IsValid());
    TaskQueue gui;
    card.SetPoster([&](std::function<void()> task) { gui.post(std::move(task)); });

    QxGenWaveformInfo wave;
    wave.waveformType = kWaveformStandard;
    wave.shape = kShapeSine;
    wave.sampleCount = 1000;
    QxChannel channel(nullptr, std::make_unique<QxGenBuffer>(std::move(wave)));
    auto* buffer = dynamic_cast<QxGenBuffer*>(channel.GetBuffer());
    ASSERT_NE(buffer, nullptr);
    // A system's hooks without a system: the worker asks the card.
    QxGenBufferHooks hooks;
    hooks.published = [&] { card.RequestDownload(); };
    buffer->SetHooks(std::move(hooks));
    card.SetChannel(0, &channel);
    card.SetGenerating(true);

    // The setters and the "GUI" loop overlap: each starts once the other
    // runs, and the loop edits the output a few times at least.
    std::atomic<bool> settersDone{false};
    std::atomic<bool> guiRunning{false};
    constexpr int kRounds = 200;
    std::thread setters([&] {
        while (!guiRunning.load())
            std::this_thread::yield();
        for (int i = 1; i <= kRounds; ++i)
            buffer->SetAmplitude(0.5 + 0.5 * double(i % 7) / 7.0);
        buffer->SetAmplitude(0.75);
        settersDone = true;
    });
    const std::uint16_t gains[] = {static_cast<std::uint16_t>(card.RangeRows().front().index),
                                   static_cast<std::uint16_t>(card.RangeRows().back().index)};
    int edits = 0;
    do {
        gui.runAll();
        card.SetChannelGain(0, gains[edits++ % 2]);  // downloads inside the configuration lock
        guiRunning = true;
    } while (!settersDone.load() || edits < 20);
    setters.join();

    // The last waveform reaches the board in bounded time.
    std::vector<std::uint16_t> expected;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool matched = false;
    while (!matched && std::chrono::steady_clock::now() < deadline) {
        gui.runAll();
        buffer->GetDataReadyEvent()->wait(20ms);
        if (buffer->IsChanged())
            continue;
        expected.clear();
        for (const std::int32_t s : samples(*buffer))
            expected.push_back(static_cast<std::uint16_t>(std::clamp(s + 2047, 0, 4095)));
        matched = !expected.empty() && vram() == expected;
    }
    EXPECT_TRUE(matched) << "the board holds the last waveform";
    EXPECT_EQ(expected.size(), 1000u);
    EXPECT_EQ(buffer->GetDescription().amplitude, 0.75);
    EXPECT_GT(edits, 0);
    card.SetGenerating(false);
    card.SetChannel(0, nullptr);
}

// Force Trigger of a generator system leaves a request for the board
// control's worker: the GUI thread returns while another thread holds the
// driver's access lock, and the board waiting for its trigger starts once
// the lock is free.
TEST(GenBufferWithCard, ForceTriggerRunsOnTheWorkerNotUnderTheGuiThread)
{
    Watchdog watchdog(60s);
    qxtest::GenCoreBinding binding(1);
    QxCommandLineInfo info;
    QxGenCard card(1, 0, info);
    ASSERT_TRUE(card.IsValid());
    QxSystem system;
    system.AttachGenCard(&card);
    GenControl* control = card.GetBoardControl();
    control->StartThread();
    {
        // External trigger: the started board waits, armed.
        QxGenRecordGuard record(control, 1);
        ASSERT_TRUE(record);
        record.get()->trigger_source = 0;
        record.get()->generation_kind = 0;
    }
    system.StartOneShot();
    const genemu::BoardState armed = binding.state(1);
    ASSERT_EQ(armed.state, genemu::RunState::Armed);

    const std::shared_ptr<qx::Mutex> access = qx::createNamedMutex(kSynthoraAccessMutexName);
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, back = false, released = false;
    std::thread holder([&] {
        qx::MutexLock hold(access);
        std::unique_lock l(lock);
        held = true;
        changed.notify_all();
        // Held until the GUI thread is back, or long past any brief wait.
        changed.wait_for(l, 10s, [&] { return back; });
        released = true;
    });
    {
        std::unique_lock l(lock);
        changed.wait(l, [&] { return held; });
    }
    system.ForceTrigger();
    {
        std::lock_guard l(lock);
        EXPECT_FALSE(released) << "the GUI thread waited for the access lock";
        back = true;
    }
    changed.notify_all();
    holder.join();

    // The worker triggers the board (read under the access lock the driver
    // calls are made under).
    const auto triggered = [&] {
        qx::MutexLock hold(access);
        return binding.state(1).triggers == armed.triggers + 1;
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!triggered() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    {
        qx::MutexLock hold(access);
        EXPECT_EQ(binding.state(1).triggers, armed.triggers + 1);
        EXPECT_EQ(binding.state(1).state, genemu::RunState::Running);
    }
    system.DetachGenCard();
}

}  // namespace
