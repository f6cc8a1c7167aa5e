// The redraw of a system's views through the real Qt proxy: the refresh
// thread posts, the GUI thread's event loop paints and answers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <thread>

#include "app/model/redrawproxy.h"
#include "tests/app/model/support/system_rig.h"

using namespace std::chrono_literals;
using qxtest::FakeSystemView;

namespace {

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "system_qt_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until `cond` holds; false after `limit`.
template <class Cond>
bool LoopUntil(Cond cond, std::chrono::milliseconds limit = 5s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(SystemQtProxy, TheRefreshThreadsRedrawIsPaintedOnTheGuiThread)
{
    App();
    FakeSystemView view;
    FakeSystemView preview{QxViewKind::PrintPreview};
    FakeSystemView after;
    QxSystem system;  // a Qt application exists: the proxy is its sink
    system.AttachView(&view);
    system.AttachView(&preview);
    system.AttachView(&after);
    system.AdjustLiveTraceCount(true);
    QxSystemTestAccess::StartRefresh(system);

    ASSERT_TRUE(LoopUntil([&] { return view.paints.load() >= 2; }));
    ASSERT_TRUE(LoopUntil([&] { return system.GetRedrawDoneEvent()->tryWait(); }));
    // The walk stops at a print preview.
    EXPECT_EQ(after.paints.load(), 0);

    // A print job of the GUI thread holds the redraw mutex: frames are
    // skipped, not painted, and nothing waits for anything.
    {
        qx::MutexLock printing(system.GetRedrawMutex());
        const int before = view.paints.load();
        const std::uint64_t frame = system.GetFrameCounter();
        ASSERT_TRUE(LoopUntil([&] { return system.GetFrameCounter() >= frame + 3; }));
        EXPECT_EQ(view.paints.load(), before);
    }
    ASSERT_TRUE(LoopUntil([&] { return system.GetRedrawDoneEvent()->tryWait(); }));

    system.SignalQuit();
    EXPECT_TRUE(system.WaitForRefreshThread(1s));
}

TEST(SystemQtProxy, RequestsWhileAPaintIsPendingAreFoldedIntoIt)
{
    App();
    int paints = 0;
    auto proxy = std::make_unique<QxRedrawProxy>([&] { return ++paints, true; });
    const auto done = qx::Event::create(qx::Event::Reset::Auto);
    auto first = std::make_shared<QxRedrawRequest>(done);
    auto second = std::make_shared<QxRedrawRequest>(done);
    proxy->PostRedraw(first);
    proxy->PostRedraw(second);
    ASSERT_TRUE(LoopUntil([&] { return second->GetResult() != QxRedrawRequest::Result::None; }));
    EXPECT_EQ(first->GetResult(), QxRedrawRequest::Result::Painted);
    EXPECT_EQ(second->GetResult(), QxRedrawRequest::Result::Painted);
    EXPECT_EQ(paints, 1);
    EXPECT_TRUE(done->tryWait());

    auto left = std::make_shared<QxRedrawRequest>();
    proxy->PostRedraw(left);
    proxy.reset();  // its queued message goes with it
    EXPECT_EQ(left->GetResult(), QxRedrawRequest::Result::Skipped);
    QCoreApplication::processEvents();
    EXPECT_EQ(paints, 1);
}

TEST(SystemQtProxy, AnIncompletePaintKeepsItsRequestsForTheNextPaint)
{
    App();
    int paints = 0;
    auto proxy = std::make_unique<QxRedrawProxy>(std::function<QxPaintResult()>(
        [&] { return ++paints == 1 ? QxPaintResult::Incomplete : QxPaintResult::Painted; }));
    auto request = std::make_shared<QxRedrawRequest>();
    proxy->PostRedraw(request);
    ASSERT_TRUE(LoopUntil([&] { return request->GetResult() != QxRedrawRequest::Result::None; }));
    EXPECT_EQ(request->GetResult(), QxRedrawRequest::Result::Painted);
    EXPECT_EQ(paints, 2);
}

TEST(SystemQtProxy, ARequestDuringAPaintGetsAPaintOfItsOwnOneScreenRefreshLater)
{
    App();
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> starts;
    std::shared_ptr<QxRedrawRequest> during;
    QxRedrawProxy* self = nullptr;
    auto proxy = std::make_unique<QxRedrawProxy>([&] {
        starts.push_back(Clock::now());
        if (!during) {
            // A frame completed while the views are being painted.
            during = std::make_shared<QxRedrawRequest>();
            self->PostRedraw(during);
        }
        return true;
    });
    self = proxy.get();
    auto first = std::make_shared<QxRedrawRequest>();
    // The first paint starts no sooner than this.
    const Clock::time_point posted = Clock::now();
    proxy->PostRedraw(first);
    ASSERT_TRUE(LoopUntil([&] { return during && during->GetResult() != QxRedrawRequest::Result::None; }));
    EXPECT_EQ(first->GetResult(), QxRedrawRequest::Result::Painted);
    EXPECT_EQ(during->GetResult(), QxRedrawRequest::Result::Painted);
    ASSERT_EQ(starts.size(), 2u);
    // Not painted before the screen shows the first paint: one screen
    // refresh from the start of the first, which began after `posted`. The
    // paint function's own first clock reading is no bound for that start:
    // it comes later by whatever a first page fault or a preemption costs.
    EXPECT_GE(starts[1] - posted, QxRedrawProxy::kPaintInterval - 1ms);
}

// A view that never completes, painted slower than the screen's pace: each
// next paint comes from the event loop, one screen refresh after the last
// one ended, so that what was posted meanwhile is served in between and the
// paints keep the pace; the request waits, kept, all along.
TEST(SystemQtProxy, APaintThatNeverCompletesKeepsThePaceAndLeavesTheEventLoopRunning)
{
    App();
    using Clock = std::chrono::steady_clock;
    // A marker posted while a paint runs, served by the event loop.
    class Marker : public QObject {
    public:
        std::vector<Clock::time_point> served;
        bool event(QEvent* e) override
        {
            if (e->type() != QEvent::User)
                return QObject::event(e);
            served.push_back(Clock::now());
            return true;
        }
    } marker;
    constexpr auto kPaint = QxRedrawProxy::kPaintInterval * 3 / 2;
    std::vector<Clock::time_point> starts, ends;
    int depth = 0;
    int deepest = 0;
    auto proxy = std::make_unique<QxRedrawProxy>(std::function<QxPaintResult()>([&] {
        deepest = std::max(deepest, ++depth);
        starts.push_back(Clock::now());
        QCoreApplication::postEvent(&marker, new QEvent(QEvent::User));
        std::this_thread::sleep_for(kPaint);  // a slow paint
        ends.push_back(Clock::now());
        --depth;
        return QxPaintResult::Incomplete;
    }));
    auto request = std::make_shared<QxRedrawRequest>();
    proxy->PostRedraw(request);
    constexpr std::size_t kPaints = 8;
    ASSERT_TRUE(LoopUntil([&] { return starts.size() >= kPaints && marker.served.size() >= kPaints; }, 10s));
    EXPECT_EQ(deepest, 1);
    for (std::size_t k = 0; k + 1 < kPaints; ++k) {
        // The marker of paint k was served before paint k + 1 began.
        EXPECT_LT(marker.served[k], starts[k + 1]) << "paint " << k;
        EXPECT_GT(marker.served[k], ends[k]) << "paint " << k;
        // One screen refresh between an incomplete paint and the next.
        EXPECT_GE(starts[k + 1] - ends[k], QxRedrawProxy::kPaintInterval - 1ms) << "paint " << k;
    }
    EXPECT_EQ(request->GetResult(), QxRedrawRequest::Result::None);
    EXPECT_TRUE(proxy->IsRetryPending());
    EXPECT_EQ(proxy->PaintCount(), static_cast<int>(starts.size()));
    proxy.reset();
    EXPECT_EQ(request->GetResult(), QxRedrawRequest::Result::Skipped);
}

// Frames that come in faster than slow paints: each paint is answered, the
// next one comes from the event loop (a marker posted during a paint is
// served before the next), never from inside the last.
TEST(SystemQtProxy, FramesDuringSlowPaintsArePaintedFromTheEventLoop)
{
    App();
    using Clock = std::chrono::steady_clock;
    class Marker : public QObject {
    public:
        int served = 0;
        bool event(QEvent* e) override
        {
            if (e->type() != QEvent::User)
                return QObject::event(e);
            ++served;
            return true;
        }
    } marker;
    QxRedrawProxy* self = nullptr;
    std::vector<std::shared_ptr<QxRedrawRequest>> requests;
    std::vector<int> servedAtStart;
    std::vector<Clock::time_point> starts;
    auto proxy = std::make_unique<QxRedrawProxy>([&] {
        servedAtStart.push_back(marker.served);
        starts.push_back(Clock::now());
        QCoreApplication::postEvent(&marker, new QEvent(QEvent::User));
        // The next frame is asked for while this one is painted.
        requests.push_back(std::make_shared<QxRedrawRequest>());
        self->PostRedraw(requests.back());
        std::this_thread::sleep_for(QxRedrawProxy::kPaintInterval * 2);
        return true;
    });
    self = proxy.get();
    requests.push_back(std::make_shared<QxRedrawRequest>());
    proxy->PostRedraw(requests.back());
    ASSERT_TRUE(LoopUntil([&] { return starts.size() >= 6; }, 10s));
    for (std::size_t k = 1; k < starts.size(); ++k)
        EXPECT_EQ(servedAtStart[k], static_cast<int>(k)) << "paint " << k;
    for (std::size_t k = 0; k + 1 < starts.size(); ++k)
        EXPECT_EQ(requests[k]->GetResult(), QxRedrawRequest::Result::Painted) << "request " << k;
}

}  // namespace
