#pragma once
// The wait dialog of long work: a text, the percentage done, a progress bar
// and Cancel. It runs modally (through the GUI layer's modal runner) while
// the work goes on, in one of two ways:
// - RunOnWorker: work that touches no widget and no object of the
//   user-interface thread runs on a worker thread; its progress reaches the
//   dialog by queued calls, and the dialog ends when the worker has ended.
// - RunSteps: work that must change objects of the user-interface thread
//   runs in bounded steps, one per zero timer, with the event loop running
//   between two (the dialog repaints, other events are delivered).
// Nothing pumps events: the dialog's own modal loop does. Cancel (the
// button, Escape, the close box) asks the work to stop; the dialog stays
// until the work has stopped.
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/dialog.h"

namespace QxWaitIds {
inline constexpr int IDD = 5043;
inline constexpr int kProgress = 1381;
inline constexpr int kText = 1382;
inline constexpr int kPercent = 1453;
}  // namespace QxWaitIds

class QxHaldenWaitDialog : public qx::ui::Dialog {
    Q_OBJECT
public:
    // An empty caption shows "Working", an empty text "Click Cancel to
    // cancel the operation".
    QxHaldenWaitDialog(const QString& caption, const QString& text, QWidget* parent = nullptr);
    ~QxHaldenWaitDialog() override;

    // Clamped to 0..100; "%d%%" and the bar's position.
    void SetPercent(std::int32_t percent);
    void SetText(const QString& text);
    bool IsCancelled() const { return m_cancelled->load(); }

    // What the worker reports through; any thread. Step answers false once
    // the user chose Cancel.
    class Progress {
    public:
        virtual ~Progress() = default;
        virtual bool Step(std::int32_t percent) = 0;
        virtual void SetText(const std::string& text) = 0;
        virtual bool Cancelled() const = 0;
    };
    // Runs `work` on a worker thread while the dialog shows modally; answers
    // what `work` answered.
    bool RunOnWorker(const std::function<bool(Progress& progress)>& work);
    // Runs `step` from zero timers while the dialog shows modally, one call
    // at a time: it answers the percentage done, or a negative value when
    // the work is finished. False when the user cancelled (the step is not
    // called again).
    bool RunSteps(std::function<std::int32_t()> step);

protected:
    bool onInitDialog() override;
    void onOK() override {}
    void onCancel() override;

private:
    class WorkerProgress;
    void RunNextStep();

    QString m_caption;
    QString m_text;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    std::function<std::int32_t()> m_step;
    bool m_stepsFinished = false;
};
