// The redraw of a system's views through the real Qt proxy: the refresh
// thread posts, the GUI thread's event loop paints and answers.
#include <gtest/gtest.h>

#include <QCoreApplication>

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
    proxy->PostRedraw(first);
    ASSERT_TRUE(LoopUntil([&] { return during && during->GetResult() != QxRedrawRequest::Result::None; }));
    EXPECT_EQ(first->GetResult(), QxRedrawRequest::Result::Painted);
    EXPECT_EQ(during->GetResult(), QxRedrawRequest::Result::Painted);
    ASSERT_EQ(starts.size(), 2u);
    // Not painted before the screen shows the first paint: one screen
    // refresh from the start of the first (a load only makes it longer).
    EXPECT_GE(starts[1] - starts[0], QxRedrawProxy::kPaintInterval - 1ms);
}

}  // namespace
