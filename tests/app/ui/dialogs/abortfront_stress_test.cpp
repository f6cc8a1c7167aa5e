// The abort window's front under load: an acquisition thread runs capture
// after capture (show, progress, close) and a buffer worker reads the
// window's answers, while the user-interface thread serves the posted work
// and answers some windows itself. The worker threads never touch Qt: the
// front posts through a plain queue that the user-interface thread drains.
#include <QApplication>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app/ui/dialogs/abortdialog.h"
#include "platform/ui/controls.h"
#include "tests/support/gui_test.h"

namespace {

class PostQueue {
public:
    void Post(std::function<void()> fn)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.push_back(std::move(fn));
    }
    // Runs what was posted so far; the number run.
    std::size_t Drain()
    {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            batch.swap(m_queue);
        }
        for (auto& fn : batch)
            fn();
        return batch.size();
    }

private:
    std::mutex m_lock;
    std::deque<std::function<void()>> m_queue;
};

class AbortFrontStress : public qxtest::GuiTest {};

TEST_F(AbortFrontStress, CapturesShowFeedAndCloseWhileTheInterfaceAnswers)
{
    PostQueue queue;
    std::atomic<int> aborts{0}, closed{0};
    std::atomic<bool> noAbortDialog{false}, alwaysAbort{false};
    QxAbortDialogFront::Owner owner;
    owner.closed = [&](bool abort, std::uint8_t, bool) {
        aborts += abort ? 1 : 0;
        ++closed;
    };
    owner.noAbortDialog = &noAbortDialog;
    owner.alwaysAbort = &alwaysAbort;
    auto front = std::make_unique<QxAbortDialogFront>(owner, nullptr,
                                                      [&](std::function<void()> fn) { queue.Post(std::move(fn)); });

    constexpr int kCaptures = 400;
    std::atomic<bool> done{false};
    std::thread acquisition([&] {
        for (int capture = 0; capture < kCaptures; ++capture) {
            front->OptionBits().fetch_and(static_cast<std::uint8_t>(~kAbortNotThisAcquisition));
            front->Show(capture % 3 == 0 ? kAbortTotalUnknown : 1000, 0);
            for (int tenths = 0; tenths < 200; tenths += 10)
                front->Update(tenths);
            front->Close();
        }
        done.store(true);
    });
    std::thread worker([&] {
        std::uint64_t seen = 0;
        while (!done.load())
            seen += front->OptionBits().load() + alwaysAbort.load() + noAbortDialog.load() +
                    front->DefaultAbort().load() + static_cast<std::uint64_t>(front->WindowState());
        (void)seen;
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int served = 0;
    for (;;) {
        const bool finished = done.load();
        queue.Drain();
        if (QxAbortDialog* window = front->Window(); window && window->isVisible() && ++served % 4 == 0)
            qx::ui::sendCommand(window, static_cast<std::uint32_t>(served % 8 == 0 ? qx::IDOK : qx::IDCANCEL));
        QApplication::processEvents();
        if (finished && queue.Drain() == 0)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the user-interface side did not keep up";
    }
    acquisition.join();
    worker.join();

    // The last capture closed its window: nothing is left open.
    while (queue.Drain() > 0)
        QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(front->Window() == nullptr || !front->Window()->isVisible());
    EXPECT_EQ(front->WindowState(), kAbortWindowClosed);
    EXPECT_GE(closed.load(), 1);
    EXPECT_LE(closed.load(), kCaptures);
    EXPECT_LE(aborts.load(), closed.load());
    front.reset();
    queue.Drain();
}

}  // namespace
