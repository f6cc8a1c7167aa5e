// The display-refresh thread of a system: live-trace gating, the wait for
// every shown buffer, dropped and removed buffers, the queued redraw and its
// skips, and quit from every wait. The test's thread plays the GUI thread;
// no Qt.
#include <gtest/gtest.h>

#include "app/model/displayrefresh.h"
#include "tests/app/model/support/system_rig.h"
#include "tests/support/waits.h"

using namespace std::chrono_literals;
using qxtest::FakeSystemView;
using qxtest::HandBuffer;
using qxtest::PumpUntil;
using Clock = std::chrono::steady_clock;

namespace {

class Refresh : public ::testing::Test {
protected:
    void SetUp() override
    {
        queue = qxtest::UseRedrawQueue(system);
        system.AttachView(&scope);
    }
    void TearDown() override
    {
        system.SignalQuit();
        EXPECT_TRUE(system.WaitForRefreshThread(1s));
    }
    void Start() { QxSystemTestAccess::StartRefresh(system); }
    void Show(FakeSystemView& view, std::vector<IDirectTarnBuffer*> buffers) { view.Show({}, std::move(buffers)); }
    // Serves redraws for `d` (the GUI thread's event loop).
    void PumpFor(std::chrono::milliseconds d)
    {
        PumpUntil(
            system, *queue, [] { return false; }, d);
    }
    template <class Cond>
    bool Until(Cond cond, std::chrono::milliseconds limit = 5s)
    {
        return PumpUntil(system, *queue, cond, limit);
    }

    // Buffers and views outlive the system (its thread ends first).
    std::vector<std::unique_ptr<HandBuffer>> buffers;
    FakeSystemView scope;
    FakeSystemView spectrum{QxViewKind::SpectrumView};
    QxSystem system;
    std::shared_ptr<qxtest::RedrawQueue> queue;

    HandBuffer& NewBuffer()
    {
        buffers.push_back(std::make_unique<HandBuffer>());
        return *buffers.back();
    }
};

TEST_F(Refresh, WithoutAVisibleLiveTraceNoFrameStarts)
{
    HandBuffer& b = NewBuffer();
    Show(scope, {&b});
    Start();
    PumpFor(1s);
    EXPECT_EQ(b.Requests(), 0);
    EXPECT_EQ(scope.paints.load(), 0);
    EXPECT_EQ(queue->Posted(), 0);
}

TEST_F(Refresh, ViewsWithoutBuffersGetAFrameAboutEverySlice)
{
    system.AdjustLiveTraceCount(true);
    Start();
    // A frame without buffers waits one 200 ms slice: frames keep coming,
    // never two within a slice. (How many come in a given time depends on
    // how much of the processor a loaded machine leaves the thread.)
    ASSERT_TRUE(Until([&] { return scope.paints.load() >= 1; }));
    const auto first = Clock::now();
    ASSERT_TRUE(Until([&] { return scope.paints.load() >= 4; }, 10s));
    EXPECT_GE(Clock::now() - first, 3 * qx::kWaitSlice - 5ms);
    PumpFor(300ms);
    EXPECT_LE(scope.paints.load(), 6);
}

TEST_F(Refresh, AFrameWaitsForEveryShownBufferWithOneFrameNumber)
{
    HandBuffer& a = NewBuffer();
    HandBuffer& b = NewBuffer();
    Show(scope, {&a, &b});
    system.AdjustLiveTraceCount(true);
    Start();
    ASSERT_TRUE(Until([&] { return a.Requests() == 1 && b.Requests() == 1; }));
    EXPECT_EQ(a.LastVersion(), b.LastVersion());
    EXPECT_EQ(static_cast<std::uint64_t>(a.LastVersion()), system.GetFrameCounter());

    a.Ready();
    PumpFor(300ms);
    EXPECT_EQ(scope.paints.load(), 0);
    EXPECT_FALSE(system.GetRedrawDoneEvent()->isSet());

    b.Ready();
    ASSERT_TRUE(Until([&] { return scope.paints.load() == 1; }));
    ASSERT_TRUE(Until([&] { return system.GetRedrawDoneEvent()->tryWait(); }));
    // The next frame asks both again, for the next number.
    ASSERT_TRUE(Until([&] { return a.Requests() == 2 && b.Requests() == 2; }));
    EXPECT_EQ(a.LastVersion(), b.LastVersion());
}

TEST_F(Refresh, ABufferDeletedDuringTheWaitIsDroppedAndTheFrameCompletes)
{
    HandBuffer& kept = NewBuffer();
    auto doomed = std::make_unique<HandBuffer>();
    Show(scope, {&kept, doomed.get()});
    system.AdjustLiveTraceCount(true);
    Start();
    ASSERT_TRUE(Until([&] { return kept.Requests() == 1 && doomed->Requests() == 1; }));
    kept.Ready();
    // The buffer goes while the view still shows it: the frame holds only a
    // counted handle, which answers at once.
    doomed.reset();
    ASSERT_TRUE(Until([&] { return scope.paints.load() >= 1; }));
}

TEST_F(Refresh, ClosingASpectrumViewTakesItsEventsOutOfTheRunningWait)
{
    HandBuffer& card = NewBuffer();
    HandBuffer& shown = NewBuffer();
    system.AttachView(&spectrum);
    Show(spectrum, {&shown});
    Show(scope, {&card});
    system.AdjustLiveTraceCount(true);
    Start();
    ASSERT_TRUE(Until([&] { return card.Requests() == 1 && shown.Requests() == 1; }));
    EXPECT_EQ(system.GetWaitSetSize(), 2u);
    card.Ready();

    // The running wait loses interest in the closed view's buffer, which
    // never answers: the frame completes without it.
    system.RemoveViewFromWaitSet(&spectrum);
    EXPECT_EQ(system.GetShownBufferCount(spectrum), 0u);
    ASSERT_TRUE(Until([&] { return scope.paints.load() >= 1; }));
    EXPECT_EQ(system.GetWaitSetSize(), 1u);
    EXPECT_EQ(shown.Requests(), 1);
}

TEST_F(Refresh, ManyShownBuffersStillCompleteFrames)
{
    std::vector<IDirectTarnBuffer*> shown;
    for (int i = 0; i < 130; ++i)
        shown.push_back(&NewBuffer());
    Show(scope, shown);
    system.AdjustLiveTraceCount(true);
    Start();
    ASSERT_TRUE(
        Until([&] { return std::all_of(buffers.begin(), buffers.end(), [](auto& b) { return b->Requests() == 1; }); }));
    EXPECT_EQ(system.GetWaitSetSize(), 130u);
    for (auto& b : buffers)
        b->Ready();
    ASSERT_TRUE(Until([&] { return scope.paints.load() >= 1; }));
}

TEST_F(Refresh, APrintJobOfTheGuiThreadSkipsTheRedrawAndFramesGoOn)
{
    system.AdjustLiveTraceCount(true);
    {
        qx::MutexLock printing(system.GetRedrawMutex());
        Start();
        const std::uint64_t first = system.GetFrameCounter();
        ASSERT_TRUE(Until([&] { return system.GetFrameCounter() >= first + 3 && queue->Posted() >= 2; }));
        EXPECT_EQ(scope.paints.load(), 0);
        EXPECT_FALSE(system.GetRedrawDoneEvent()->isSet());
    }
    ASSERT_TRUE(Until([&] { return scope.paints.load() >= 1; }));
    ASSERT_TRUE(Until([&] { return system.GetRedrawDoneEvent()->tryWait(); }));
}

TEST_F(Refresh, ARedrawMutexHeldByAnotherThreadSkipsTheRedraw)
{
    system.AdjustLiveTraceCount(true);
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    std::thread printer([&] {
        qx::MutexLock printing(system.GetRedrawMutex());
        held.store(true);
        while (!release.load())
            std::this_thread::yield();
    });
    while (!held.load())
        std::this_thread::yield();
    Start();
    ASSERT_TRUE(Until([&] { return queue->Posted() >= 2; }));
    EXPECT_EQ(scope.paints.load(), 0);
    release.store(true);
    printer.join();
    ASSERT_TRUE(Until([&] { return scope.paints.load() >= 1; }));
}

TEST_F(Refresh, ADecrementWhileTheThreadHoldsTheOnlyTokenIsApplied)
{
    system.AdjustLiveTraceCount(true);
    {
        // The thread takes the token, then waits for the wait-set lock.
        qx::MutexLock set(system.GetWaitSetLock());
        Start();
        ASSERT_TRUE(qxtest::WaitUntil([&] { return system.GetWaitSetLock()->waiterCount() > 0; }));
        system.AdjustLiveTraceCount(false);
    }
    ASSERT_TRUE(Until([&] { return system.GetLiveTraceCount() == 0; }));
    // The frame that held the token ends; then no frame starts any more.
    ASSERT_TRUE(Until([&] { return scope.paints.load() == 1; }));
    const std::uint64_t frames = system.GetFrameCounter();
    PumpFor(600ms);
    EXPECT_EQ(scope.paints.load(), 1);
    // At most the number of the frame that waits for a token.
    EXPECT_LE(system.GetFrameCounter(), frames + 1);
}

// A view that tells its system what it shows and nothing else: its entry
// goes with it, whatever it calls or does not call.
class SilentView final : public IQxSystemView {
public:
    QxViewKind GetViewKind() const override { return QxViewKind::ScopeDisplay; }
    void Repaint() override {}
    void onUpdate(qx::ui::View*, std::intptr_t, void*) override {}
};

TEST_F(Refresh, AViewThatGoesWithoutCallingAnythingLeavesNoEntry)
{
    HandBuffer& kept = NewBuffer();
    HandBuffer& gone = NewBuffer();
    Show(scope, {&kept});
    auto silent = std::make_unique<SilentView>();
    system.AttachView(silent.get());
    system.SetShownBuffers(*silent, {&gone, &gone, nullptr});
    EXPECT_EQ(system.GetShownBufferCount(*silent), 1u);
    EXPECT_EQ(system.GetShownViewCount(), 2u);
    system.AdjustLiveTraceCount(true);
    Start();
    ASSERT_TRUE(Until([&] { return kept.Requests() == 1 && gone.Requests() == 1; }));
    silent.reset();  // no DetachView, no SetShownBuffers
    EXPECT_EQ(system.GetShownViewCount(), 1u);
    // The running frame no longer waits for the buffer of the view that went.
    kept.Ready();
    ASSERT_TRUE(Until([&] { return scope.paints.load() >= 1; }));
    EXPECT_EQ(gone.Requests(), 1);
}

TEST(RefreshRegistry, AViewThatOutlivesItsSystemLetsGoOfTheRegistryAlone)
{
    HandBuffer b;
    auto view = std::make_unique<SilentView>();
    {
        QxSystem system;
        system.AttachView(view.get());
        system.SetShownBuffers(*view, {&b});
        EXPECT_EQ(system.GetShownViewCount(), 1u);
    }
    view.reset();
}

// A buffer whose worker holds its lock and never answers: a capture that
// waits for its trigger while a transfer holds the buffer.
class StuckBuffer final : public IDirectQuillscanBuffer {
public:
    StuckBuffer() { StartWorker(); }
    ~StuckBuffer() override { StopWorker(); }
    bool Holding() const { return m_holding.load(); }

protected:
    void WorkerThread() override
    {
        if (!Lock(kQxLockExclusive, qx::kInfinite))
            return;
        m_holding.store(true);
        m_stopEvent->wait();
        Unlock(kQxLockExclusive);
    }

private:
    std::atomic<bool> m_holding{false};
};

TEST_F(Refresh, AStuckBufferNeverHoldsTheGuiThreadsRegistryChangesOrPaints)
{
    StuckBuffer stuck;
    HandBuffer& other = NewBuffer();
    ASSERT_TRUE(qxtest::WaitUntil([&] { return stuck.Holding(); }));
    system.AttachView(&spectrum);
    Show(scope, {&stuck});
    system.AdjustLiveTraceCount(true);
    Start();
    ASSERT_TRUE(Until([&] { return system.GetFrameCounter() >= 1 && system.GetWaitSetSize() == 1; }));
    // The refresh thread waits for the stuck buffer all along; the GUI
    // thread changes what is shown and serves redraws meanwhile.
    qx::WaitWatch watch;
    for (int i = 0; i < 200; ++i) {
        Show(spectrum, i % 2 ? std::vector<IDirectTarnBuffer*>{&other} : std::vector<IDirectTarnBuffer*>{});
        Show(scope, i % 3 ? std::vector<IDirectTarnBuffer*>{&stuck} : std::vector<IDirectTarnBuffer*>{&stuck, &other});
        system.RemoveBufferFromWaitSet(&spectrum, &other);
        queue->Serve(system);
        system.PaintViews();
    }
    // Only the short swaps of the registry: nothing like a wait slice.
    EXPECT_LT(watch.longest(), qx::kWaitSlice) << "over " << watch.count() << " waits";
    EXPECT_EQ(scope.paints.load(), 200);
}

// Without the wait's safety slice every frame still completes: the buffers
// answer at random moments, another consumer's requests reset their
// data-ready events between the thread's looks, and the GUI thread changes
// the registry meanwhile. A wake-up that got lost would leave the thread
// asleep for ever, which the bound tells from an end.
TEST_F(Refresh, WithoutASafetySliceEveryFrameCompletesWhileAnswersRace)
{
    struct NoSlice {
        NoSlice() { QxDisplayRefresh::SetFrameWaitSafetySliceForTests(qx::kInfinite); }
        ~NoSlice() { QxDisplayRefresh::SetFrameWaitSafetySliceForTests(2000ms); }
    } noSlice;
    HandBuffer& a = NewBuffer();
    HandBuffer& b = NewBuffer();
    HandBuffer& c = NewBuffer();
    system.AttachView(&spectrum);
    Show(scope, {&a, &b});
    system.AdjustLiveTraceCount(true);
    Start();

    constexpr int kFrames = 600;
    std::atomic<bool> done{false};
    // The card: answers whatever each buffer was asked last, in turn.
    std::thread card([&] {
        while (!done.load()) {
            for (HandBuffer* h : {&a, &b, &c}) {
                h->Ready();
                std::this_thread::yield();
            }
        }
    });
    // Another consumer: asks versions of its own during the first half.
    std::thread consumer([&] {
        std::int64_t version = 1'000'000;
        int turn = 0;
        while (!done.load() && scope.paints.load() < kFrames / 2) {
            HandBuffer* h = (turn++ % 2) ? &a : &c;
            h->RequestVersion(++version);
            for (int i = 0; i < 50; ++i)
                std::this_thread::yield();
        }
    });
    qxtest::StressBound bound(std::chrono::seconds(60));
    int round = 0;
    bool complete = false;
    while (!bound.passed()) {
        queue->Serve(system);
        if (scope.paints.load() >= kFrames) {
            complete = true;
            break;
        }
        // The registry changes: a spectrum's buffer comes and goes.
        if (++round % 64 == 0)
            Show(spectrum, (round / 64) % 2 ? std::vector<IDirectTarnBuffer*>{&c} : std::vector<IDirectTarnBuffer*>{});
        std::this_thread::yield();
    }
    done.store(true);
    card.join();
    consumer.join();
    EXPECT_TRUE(complete) << scope.paints.load() << " of " << kFrames << " frames, frame " << system.GetFrameCounter();
}

enum class Waiting { ForData, ForPainted, ForALiveTrace };

struct QuitCase {
    const char* name;
    Waiting waiting;
};

class RefreshQuit : public Refresh, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(RefreshQuit, QuitEndsTheThreadsWait)
{
    HandBuffer& b = NewBuffer();
    const Waiting waiting = GetParam().waiting;
    if (waiting == Waiting::ForData)
        Show(scope, {&b});
    if (waiting != Waiting::ForALiveTrace)
        system.AdjustLiveTraceCount(true);
    Start();
    switch (waiting) {
        case Waiting::ForData:
            ASSERT_TRUE(qxtest::WaitUntil([&] { return b.Requests() == 1; }));
            break;
        case Waiting::ForPainted:  // nobody serves the redraw
            ASSERT_TRUE(qxtest::WaitUntil([&] { return queue->Posted() == 1; }));
            break;
        case Waiting::ForALiveTrace:
            ASSERT_TRUE(qxtest::WaitUntil([&] { return system.GetFrameCounter() == 1; }));
            break;
    }
    std::this_thread::sleep_for(50ms);  // well inside a slice
    // The quit is one of the objects the thread waits for: it ends the wait
    // at once. The bound only tells that from a thread that stays.
    system.SignalQuit();
    EXPECT_TRUE(system.WaitForRefreshThread(qxtest::kStopBound));
    // The thread signals redraw-done when it ends.
    EXPECT_TRUE(system.GetRedrawDoneEvent()->isSet());
}

INSTANTIATE_TEST_SUITE_P(Waits, RefreshQuit,
                         ::testing::Values(QuitCase{"data", Waiting::ForData}, QuitCase{"painted", Waiting::ForPainted},
                                           QuitCase{"token", Waiting::ForALiveTrace}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
