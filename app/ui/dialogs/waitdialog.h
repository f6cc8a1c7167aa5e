#pragma once
// The wait dialog of long work: a text, the percentage done, a progress bar
// and Cancel. Run() starts a job on a worker thread and shows the dialog
// modally (through the GUI layer's modal runner) until the job's completion
// arrives by a queued call; the job reports through IQxWaitDialog (queued
// and coalesced calls), the program keeps drawing, and nothing pumps
// events. Cancel (the button, Escape) clears the continue flag; the dialog
// ends when the job has returned, at the latest one step later.
//
// QxHaldenWaitRunner is the runner of QxRunWithWaitDialog that shows it; the
// main frame provides one in the application context.
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/core/waitrunner.h"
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
    // The continue flag Cancel clears (counted: it outlives the dialog).
    QxContinueFlag ContinueFlag() const;

    // Runs `job` on a worker thread while the dialog shows modally; answers
    // what `job` answered (false when it threw). User-interface thread.
    // When the dialog ends before the job returned (the program quits), the
    // job is waited for kJobEndLimit at most; one that has not returned by
    // then goes on on its own thread (with its own copy of `job`) and false
    // is answered.
    static constexpr std::chrono::milliseconds kJobEndLimit{1000};
    bool Run(const QxWaitJob& job);

    // The dialog of the job running now (user-interface thread), or null.
    static QxHaldenWaitDialog* Running();
    // Asks the running job to stop; `then` runs on the user-interface
    // thread once it has returned and the dialog has closed. False (and
    // `then` dropped) when no job runs.
    static bool StopRunning(std::function<void()> then);

protected:
    bool onInitDialog() override;
    void onOK() override {}
    void onCancel() override;

private:
    struct Shared;
    class Reporter;

    QString m_caption;
    QString m_text;
    std::shared_ptr<Shared> m_shared;
    std::function<void()> m_afterRun;
};

// Runs a job in a QxHaldenWaitDialog; windows get `parent` (null: the
// active window). Called off the user-interface thread it runs the job at
// once without window.
class QxHaldenWaitRunner final : public IQxWaitRunner {
public:
    explicit QxHaldenWaitRunner(QWidget* parent) : m_parent(parent) {}
    bool RunWithWaitDialog(const std::string& caption, const std::string& text, const QxWaitJob& job) override;

private:
    QPointer<QWidget> m_parent;
};
