#pragma once
// The wait dialog of long work, as the core sees it: a runner
// (IQxWaitRunner) runs a job while a window shows its percentage, a text and
// Cancel; QxRunWithWaitDialog runs a job through the runner it is given.
//
// The user interface provides the runner in the application context, and
// the model hands it down to the work it starts: it starts the job on a
// worker thread, shows the window modally (the main window is disabled, the
// program keeps drawing) and returns on the calling thread once the job has
// returned. Without a runner (model tests, a caller without a context), or
// when called off the user-interface thread (an AutoSave on a buffer
// worker), the job runs at once on the calling thread with a dialog that
// shows nothing and never cancels.
//
// The job gets the dialog and reports through it; it never touches a
// widget. The dialog's calls are safe from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The continue flag shared by the caller, the job and the window: true while
// the work may go on; Cancel clears it. Counted, so a late Cancel writes
// into live memory.
using QxContinueFlag = std::shared_ptr<std::atomic<bool>>;

class IQxWaitDialog {
public:
    // Clamped to 0..100. From a worker the newest percentage and text wait
    // for one queued call; on the user-interface thread they show at once.
    // Nothing once the window is gone.
    virtual void SetPercent(std::int32_t percent) = 0;
    virtual void SetText(const std::string& text) = 0;
    // True while the work may go on; false once the user chose Cancel or
    // the program is closing. Pumps nothing (the window's own loop runs).
    virtual bool PumpMessages() = 0;
    // Ends the window when the job has returned (the runner does it anyway).
    virtual void CloseDialog() = 0;
    // Replaces the continue flag (null: a fresh one, set).
    virtual void SetCancelFlag(QxContinueFlag flag) = 0;
    // Queues `work` to run later on the user-interface thread (for a change
    // of an object of that thread) and returns at once: the job never waits
    // for that thread, and its own work (files) stays on the worker. False,
    // queuing nothing, once the window has ended; queued work that finds the
    // window ended runs nothing.
    virtual bool PostToUiThread(std::function<void()> work) = 0;

protected:
    ~IQxWaitDialog() = default;
};

using QxWaitJob = std::function<bool(IQxWaitDialog& dialog)>;

class IQxWaitRunner {
public:
    // Runs `job` while the window shows; answers what `job` answered. An
    // empty caption shows "Working", an empty text "Click Cancel to cancel
    // the operation".
    virtual bool RunWithWaitDialog(const std::string& caption, const std::string& text, const QxWaitJob& job) = 0;

protected:
    ~IQxWaitRunner() = default;
};

// Runs `job` through `runner`, or at once with QxNoWaitDialog when there is
// none; answers what `job` answered.
bool QxRunWithWaitDialog(IQxWaitRunner* runner, const std::string& caption, const std::string& text,
                         const QxWaitJob& job);

// Runs the job on the calling thread; shows nothing, never cancels unless
// the given flag is cleared.
class QxNoWaitDialog final : public IQxWaitDialog {
public:
    void SetPercent(std::int32_t) override {}
    void SetText(const std::string&) override {}
    bool PumpMessages() override { return m_continue->load(); }
    void CloseDialog() override {}
    void SetCancelFlag(QxContinueFlag flag) override
    {
        m_continue = flag ? std::move(flag) : std::make_shared<std::atomic<bool>>(true);
    }
    bool PostToUiThread(std::function<void()> work) override
    {
        work();
        return true;
    }

private:
    QxContinueFlag m_continue = std::make_shared<std::atomic<bool>>(true);
};

// The runner for work that runs inside the job of a window already shown:
// a nested job reports into that window (its text, percentage and Cancel)
// and runs at once on the calling thread. The caption is the outer
// window's.
class QxNestedWaitRunner final : public IQxWaitRunner {
public:
    explicit QxNestedWaitRunner(IQxWaitDialog& outer) : m_outer(outer) {}
    bool RunWithWaitDialog(const std::string&, const std::string& text, const QxWaitJob& job) override
    {
        if (!text.empty())
            m_outer.SetText(text);
        return job(m_outer);
    }

private:
    IQxWaitDialog& m_outer;
};
