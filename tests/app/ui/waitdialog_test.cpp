// The wait dialog of long work: run modally while the work goes on in
// steps from zero timers or on a worker thread that reports by queued
// calls; Cancel stops the work, and the dialog ends only when the work has.
#include <QDialog>
#include <QElapsedTimer>
#include <QProgressBar>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/ui/waitdialog.h"
#include "platform/ui/controls.h"
#include "platform/ui/ids.h"
#include "tests/support/gui_test.h"

namespace {

namespace W = QxWaitIds;

class WaitDialogTest : public qxtest::GuiTest {};

// Delivers what the dialog's loop would until the dialog has ended (bounded).
bool deliverUntilEnded(QDialog& d, bool& ended)
{
    QElapsedTimer t;
    t.start();
    while (!ended && t.elapsed() < 20000)
        qxtest::deliverPostedEvents();
    return ended;
}

QString text(QDialog& d, int id) { return qx::ui::itemText(&d, id); }

TEST_F(WaitDialogTest, StepsRunOneAtATimeWithTheLoopBetweenThemAndCancelStopsThem)
{
    struct Case {
        const char* name;
        int cancelAfter;  // steps before Cancel; -1 never
        std::vector<int> ran;
        bool finished;
    };
    const Case cases[] = {
        {"to the end", -1, {0, 1, 2, 3}, true},
        {"cancelled after the second step", 2, {0, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QxHaldenWaitDialog wait(QStringLiteral("Saving split multiple record"), {});
        std::vector<int> ran;
        int step = 0;
        bool loopBetween = true;
        bool posted = false;
        qxtest::expectModal([&](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Saving split multiple record");
            EXPECT_EQ(text(d, W::kText), "Click Cancel to cancel the operation");
            EXPECT_EQ(text(d, W::kPercent), "0%");
            bool ended = false;
            QObject::connect(&d, &QDialog::finished, [&] { ended = true; });
            QElapsedTimer t;
            t.start();
            while (!ended && t.elapsed() < 20000) {
                if (c.cancelAfter >= 0 && static_cast<int>(ran.size()) == c.cancelAfter && d.isVisible())
                    qxtest::click(&d, qx::IDCANCEL);
                qxtest::deliverPostedEvents();
            }
            EXPECT_TRUE(ended);
        });
        const bool finished = wait.RunSteps([&]() -> std::int32_t {
            // Something posted by the step before ran before this one.
            loopBetween = loopBetween && (ran.empty() || posted);
            posted = false;
            QMetaObject::invokeMethod(
                &wait, [&] { posted = true; }, Qt::QueuedConnection);
            if (step == 3) {
                ran.push_back(step++);
                return -1;
            }
            ran.push_back(step++);
            return 25 * step;
        });
        EXPECT_EQ(finished, c.finished);
        EXPECT_EQ(ran, c.ran);
        EXPECT_TRUE(loopBetween);
        qxtest::verifyGuiServices();
    }
}

TEST_F(WaitDialogTest, APercentageIsClampedAndShownWithItsSign)
{
    QxHaldenWaitDialog wait({}, QStringLiteral("Writing"));
    wait.ensureBuilt();
    EXPECT_EQ(wait.windowTitle(), "Working");
    const struct {
        int given;
        const char* shown;
        int bar;
    } cases[] = {{150, "100%", 100}, {-5, "0%", 0}, {37, "37%", 37}};
    for (const auto& c : cases) {
        wait.SetPercent(c.given);
        EXPECT_EQ(qx::ui::itemText(&wait, W::kPercent), c.shown);
        EXPECT_EQ(qx::ui::item<QProgressBar>(&wait, W::kProgress)->value(), c.bar);
    }
}

// A worker that reports while the dialog runs: the reports arrive by queued
// calls; Cancel makes its next report answer false, and the dialog ends
// when the worker has ended.
TEST_F(WaitDialogTest, AWorkerReportsByQueuedCallsAndCancelEndsItThroughItsNextReport)
{
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "to the end");
        QxHaldenWaitDialog wait(QStringLiteral("Saving Undecimated Data"), {});
        std::atomic<int> reported{0};
        std::atomic<bool> sawHalf{false};
        std::mutex lock;
        std::condition_variable released;
        bool release = false;
        qxtest::expectModal([&](QDialog& d) {
            bool ended = false;
            QObject::connect(&d, &QDialog::finished, [&] { ended = true; });
            // The worker's "50" reaches the window while it waits.
            QElapsedTimer t;
            t.start();
            while (qx::ui::itemText(&d, W::kPercent) != "50%" && t.elapsed() < 20000)
                qxtest::deliverPostedEvents();
            sawHalf = qx::ui::itemText(&d, W::kPercent) == "50%";
            if (cancel)
                qxtest::click(&d, qx::IDCANCEL);
            {
                std::lock_guard l(lock);
                release = true;
            }
            released.notify_all();
            EXPECT_TRUE(deliverUntilEnded(d, ended));
        });
        const bool result = wait.RunOnWorker([&](QxHaldenWaitDialog::Progress& progress) {
            if (!progress.Step(50))
                return false;
            {
                // The test lets it go on once it saw the 50 (bounded).
                std::unique_lock l(lock);
                released.wait_for(l, std::chrono::seconds(20), [&] { return release; });
            }
            for (int p = 51; p <= 100; ++p) {
                reported = p;
                if (!progress.Step(p))
                    return false;
            }
            return true;
        });
        EXPECT_TRUE(sawHalf.load());
        EXPECT_EQ(result, !cancel);
        EXPECT_EQ(reported.load(), cancel ? 51 : 100);
        qxtest::verifyGuiServices();
    }
}

}  // namespace
