// The wait dialog and its runner: a job on a worker reporting by queued,
// coalesced calls; Cancel and the program's close stop it at its next step;
// the dialog ends on every way out of the job.
#include <QDialog>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/core/waitrunner.h"
#include "app/ui/dialogs/waitdialog.h"
#include "platform/ui/controls.h"
#include "platform/ui/ids.h"
#include "tests/support/gui_test.h"

namespace {

namespace W = QxWaitIds;

class WaitDialogTest : public qxtest::GuiTest {};

// Delivers what the dialog's loop would until `until` holds (bounded).
template <class F>
bool deliverUntil(F until)
{
    QElapsedTimer t;
    t.start();
    while (!until() && t.elapsed() < 20000)
        qxtest::deliverPostedEvents();
    return until();
}

QString text(QDialog& d, int id) { return qx::ui::itemText(&d, id); }

// A latch the test opens once it has seen what it waits for (bounded).
struct Latch {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    void Open()
    {
        {
            std::lock_guard l(lock);
            open = true;
        }
        opened.notify_all();
    }
    void Wait()
    {
        std::unique_lock l(lock);
        opened.wait_for(l, std::chrono::seconds(20), [&] { return open; });
    }
};

TEST_F(WaitDialogTest, APercentageIsClampedAndShownWithItsSign)
{
    QxHaldenWaitDialog wait({}, QStringLiteral("Writing"));
    wait.ensureBuilt();
    EXPECT_EQ(wait.windowTitle(), "Working");
    const struct {
        int given;
        const char* shown;
        int bar;
    } cases[] = {{150, "100%", 100}, {-5, "0%", 0}, {42, "42%", 42}};
    for (const auto& c : cases) {
        wait.SetPercent(c.given);
        EXPECT_EQ(qx::ui::itemText(&wait, W::kPercent), c.shown);
        EXPECT_EQ(qx::ui::item<QProgressBar>(&wait, W::kProgress)->value(), c.bar);
    }
}

// The job's reports reach the window while it waits; Cancel clears the
// continue flag, the job sees it at its next PumpMessages, and the window
// ends when the job has returned. Every way out of the job ends the window
// and answers what the job answered (false when it threw).
TEST_F(WaitDialogTest, EveryWayOutOfTheJobEndsTheWindowWithTheJobsAnswer)
{
    enum class Way { Succeeds, Fails, Throws, Cancelled };
    const struct {
        const char* name;
        Way way;
        bool result;
    } cases[] = {
        {"succeeds", Way::Succeeds, true},
        {"fails", Way::Fails, false},
        {"throws", Way::Throws, false},
        {"cancelled", Way::Cancelled, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QxHaldenWaitDialog wait(QStringLiteral("Saving Undecimated Data"), {});
        const QxContinueFlag flag = wait.ContinueFlag();
        Latch seen;
        bool sawHalf = false;
        std::atomic<int> reported{0};
        qxtest::expectModal([&](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Saving Undecimated Data");
            EXPECT_EQ(text(d, W::kText), "Click Cancel to cancel the operation");
            EXPECT_EQ(QxHaldenWaitDialog::Running(), &wait);
            bool ended = false;
            QObject::connect(&d, &QDialog::finished, [&] { ended = true; });
            sawHalf = deliverUntil([&] { return text(d, W::kPercent) == "50%" && text(d, W::kText) == "Half"; });
            if (c.way == Way::Cancelled)
                qxtest::click(&d, qx::IDCANCEL);
            seen.Open();
            EXPECT_TRUE(deliverUntil([&] { return ended; }));
        });
        const bool result = wait.Run([&](IQxWaitDialog& dialog) {
            EXPECT_NE(QThread::currentThread(), qApp->thread());
            dialog.SetPercent(50);
            dialog.SetText("Half");
            seen.Wait();
            for (int p = 51; p <= 100; ++p) {
                if (!dialog.PumpMessages())
                    return false;
                reported = p;
                dialog.SetPercent(p);
            }
            if (c.way == Way::Throws)
                throw std::runtime_error("disk gone");
            return c.way != Way::Fails;
        });
        EXPECT_TRUE(sawHalf);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(reported.load(), c.way == Way::Cancelled ? 0 : 100);
        EXPECT_EQ(flag->load(), c.way != Way::Cancelled);
        EXPECT_EQ(QxHaldenWaitDialog::Running(), nullptr);
        qxtest::verifyGuiServices();
    }
}

// Reports from the worker are coalesced: a flood of them ends with the last
// one shown and never more than one queued call at a time.
TEST_F(WaitDialogTest, AFloodOfReportsEndsWithTheLastOneShown)
{
    QxHaldenWaitDialog wait({}, {});
    QString lastPercent, lastText;
    qxtest::expectModal([&](QDialog& d) {
        bool ended = false;
        QObject::connect(&d, &QDialog::finished, [&] {
            ended = true;
            lastPercent = text(d, W::kPercent);
            lastText = text(d, W::kText);
        });
        EXPECT_TRUE(deliverUntil([&] { return ended; }));
    });
    EXPECT_TRUE(wait.Run([](IQxWaitDialog& dialog) {
        for (int i = 0; i < 100000; ++i) {
            dialog.SetPercent(i % 101);
            dialog.SetText("File " + std::to_string(i));
        }
        dialog.SetPercent(73);
        return true;
    }));
    EXPECT_EQ(lastPercent, "73%");
    EXPECT_EQ(lastText, "File 99999");
}

// A job posts what must change objects of the user-interface thread and
// goes on at once; the posts run there, in order, while the window shows;
// once the window has ended a post queues nothing and answers false. A job
// that does not return when the window ends otherwise is waited for a
// bounded time, and then ends on its own.
TEST_F(WaitDialogTest, PostsRunOnTheUserInterfaceThreadAndAJobThatStaysIsNotWaitedFor)
{
    QxHaldenWaitDialog wait({}, {});
    std::vector<int> ran;  // user-interface thread only
    std::atomic<bool> onUiOnly{true};
    std::atomic<bool> answeredFalse{false};
    std::atomic<bool> jobEnded{false};
    Latch posted, released;
    qxtest::expectModal([&](QDialog& d) {
        posted.Wait();
        EXPECT_TRUE(deliverUntil([&] { return ran.size() == 3; }));
        d.done(qx::IDCANCEL);  // ended otherwise than by the job
    });
    const bool result = wait.Run([&](IQxWaitDialog& dialog) {
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(dialog.PostToUiThread([&, i] {
                onUiOnly = onUiOnly && QThread::currentThread() == qApp->thread();
                ran.push_back(i);
            }));
        posted.Open();
        released.Wait();  // looks at nothing: stays past the window's end
        answeredFalse =
            !dialog.PostToUiThread([] { ADD_FAILURE() << "ran after the window ended"; }) && !dialog.PumpMessages();
        jobEnded = true;
        return true;
    });
    EXPECT_FALSE(result);
    // The job stays until it is released below: Run ended without it.
    EXPECT_FALSE(jobEnded.load());
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(onUiOnly);
    released.Open();
    EXPECT_TRUE(deliverUntil([&] { return jobEnded.load(); }));
    EXPECT_TRUE(answeredFalse);
    qxtest::deliverPostedEvents();
}

// The program's close while a job runs: the job stops at its next step and
// the close runs again after the window has closed.
TEST_F(WaitDialogTest, StoppingForTheProgramsCloseEndsTheJobAndThenRunsTheClose)
{
    EXPECT_FALSE(QxHaldenWaitDialog::StopRunning([] { ADD_FAILURE() << "no job runs"; }));
    QxHaldenWaitDialog wait({}, {});
    bool closeRan = false;
    bool jobReturned = false;
    qxtest::expectModal([&](QDialog& d) {
        bool ended = false;
        QObject::connect(&d, &QDialog::finished, [&] { ended = true; });
        EXPECT_TRUE(QxHaldenWaitDialog::StopRunning([&] { closeRan = jobReturned; }));
        EXPECT_TRUE(deliverUntil([&] { return ended; }));
    });
    EXPECT_FALSE(wait.Run([&](IQxWaitDialog& dialog) {
        while (dialog.PumpMessages())
            dialog.SetPercent(1);
        jobReturned = true;
        return false;
    }));
    EXPECT_FALSE(closeRan);  // not before the runner returned
    EXPECT_TRUE(deliverUntil([&] { return closeRan; }));
}

// The runner: on the user-interface thread it shows the window; off it the
// job runs at once on the calling thread without one; without a runner the
// job runs at once with a dialog that never cancels.
TEST_F(WaitDialogTest, TheRunnerShowsAWindowOnlyOnTheUserInterfaceThread)
{
    EXPECT_TRUE(QxRunWithWaitDialog(nullptr, "Saving", "", [](IQxWaitDialog& d) { return d.PumpMessages(); }));
    QxHaldenWaitRunner runner(nullptr);
    std::thread::id ranOn;
    std::thread other([&] {
        EXPECT_TRUE(QxRunWithWaitDialog(&runner, "AutoSave", "", [&](IQxWaitDialog& d) {
            ranOn = std::this_thread::get_id();
            bool ran = false;
            return d.PumpMessages() && d.PostToUiThread([&] { ran = true; }) && ran;
        }));
        EXPECT_EQ(ranOn, std::this_thread::get_id());
    });
    other.join();

    QString caption;
    qxtest::expectModal([&](QDialog& d) {
        caption = d.windowTitle();
        bool ended = false;
        QObject::connect(&d, &QDialog::finished, [&] { ended = true; });
        EXPECT_TRUE(deliverUntil([&] { return ended; }));
    });
    EXPECT_TRUE(QxRunWithWaitDialog(&runner, "", "", [](IQxWaitDialog&) { return true; }));
    EXPECT_EQ(caption, "Working");
}

}  // namespace
