// The spectrum view's sink: the buffer's worker posts, the view's thread
// runs the handler; a detached sink or a destroyed receiver gets nothing.
#include "app/signals/tracecomputedsink.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <memory>
#include <thread>

namespace {

int g_argc = 1;
char g_name[] = "test";
char* g_argv[] = {g_name, nullptr};

}  // namespace

TEST(TraceComputedSink, DeliversOnTheReceiversThreadAndNeverToAGoneReceiver)
{
    QCoreApplication app(g_argc, g_argv);
    auto receiver = std::make_unique<QObject>();
    std::thread::id ranOn;
    int calls = 0;
    auto* const buffer = reinterpret_cast<QxFFTBuffer*>(std::uintptr_t(0x1000));
    auto* const source = reinterpret_cast<IDirectTarnBuffer*>(std::uintptr_t(0x2000));
    QxQueuedTraceComputedSink sink(receiver.get(), [&](QxFFTBuffer* b, IDirectTarnBuffer* s) {
        EXPECT_EQ(b, buffer);
        EXPECT_EQ(s, source);
        ranOn = std::this_thread::get_id();
        ++calls;
    });

    // Posted from a worker, run by the receiver's event loop.
    std::thread([&] { sink.TraceComputed(buffer, source); }).join();
    EXPECT_EQ(calls, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // A receiver destroyed before delivery: the queued call is dropped.
    std::thread([&] { sink.TraceComputed(buffer, source); }).join();
    sink.Detach();
    receiver.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);

    // After Detach nothing is posted at all.
    sink.TraceComputed(buffer, source);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}
