#include "app/ui/waitdialog.h"

#include <QApplication>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/ui/controls.h"
#include "platform/ui/dlgtemplate.h"
#include "platform/ui/ids.h"

namespace {

using qx::ui::Ctl;
namespace W = QxWaitIds;

constexpr qx::ui::ControlDef kWaitControls[] = {
    {W::kText, Ctl::Label, "", 7, 7, 186, 18, 0},
    {W::kProgress, Ctl::Progress, "", 7, 29, 150, 10, 0},
    {W::kPercent, Ctl::Label, "0%", 162, 30, 31, 8, qx::ui::CtlFlag::AlignRight},
    {qx::IDCANCEL, Ctl::PushButton, "Cancel", 72, 46, 56, 14, 0},
};
constexpr qx::ui::DialogTemplate kWaitTemplate{W::IDD, "Working", 200, 66, kWaitControls};

}  // namespace

// The worker's reports, coalesced: the last percentage and text wait in
// here until the dialog's loop takes them (one queued call at a time).
class QxHaldenWaitDialog::WorkerProgress final : public Progress {
public:
    WorkerProgress(QxHaldenWaitDialog& dialog, std::shared_ptr<std::atomic<bool>> cancelled)
        : m_dialog(&dialog), m_cancelled(std::move(cancelled))
    {}
    bool Step(std::int32_t percent) override
    {
        {
            std::lock_guard lock(m_lock);
            m_percent = percent;
        }
        Post();
        return !Cancelled();
    }
    void SetText(const std::string& text) override
    {
        {
            std::lock_guard lock(m_lock);
            m_text = QString::fromStdString(text);
            m_textChanged = true;
        }
        Post();
    }
    bool Cancelled() const override { return m_cancelled->load(); }

private:
    void Post()
    {
        if (m_posted.exchange(true))
            return;
        // The dialog outlives the worker (RunOnWorker joins it); a call
        // still queued when the dialog goes is dropped with it.
        QMetaObject::invokeMethod(
            m_dialog,
            [this] {
                m_posted.store(false);
                std::int32_t percent;
                QString text;
                bool textChanged;
                {
                    std::lock_guard lock(m_lock);
                    percent = m_percent;
                    text = m_text;
                    textChanged = std::exchange(m_textChanged, false);
                }
                if (percent >= 0)
                    m_dialog->SetPercent(percent);
                if (textChanged)
                    m_dialog->SetText(text);
            },
            Qt::QueuedConnection);
    }

    QxHaldenWaitDialog* m_dialog;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    std::atomic<bool> m_posted{false};
    std::mutex m_lock;
    std::int32_t m_percent = -1;
    QString m_text;
    bool m_textChanged = false;
};

QxHaldenWaitDialog::QxHaldenWaitDialog(const QString& caption, const QString& text, QWidget* parent)
    : Dialog(&kWaitTemplate, parent ? parent : QApplication::activeWindow()),
      m_caption(caption.isEmpty() ? QStringLiteral("Working") : caption),
      m_text(text.isEmpty() ? QStringLiteral("Click Cancel to cancel the operation") : text),
      m_cancelled(std::make_shared<std::atomic<bool>>(false))
{
    setWindowFlag(Qt::WindowCloseButtonHint, false);
}

QxHaldenWaitDialog::~QxHaldenWaitDialog() = default;

bool QxHaldenWaitDialog::onInitDialog()
{
    // The template's caption is the default one: the work's replaces it.
    setWindowTitle(m_caption);
    qx::ui::setItemText(this, W::kText, m_text);
    SetPercent(0);
    return Dialog::onInitDialog();
}

void QxHaldenWaitDialog::SetPercent(std::int32_t percent)
{
    const std::int32_t p = std::clamp(percent, 0, 100);
    qx::ui::setItemText(this, W::kPercent, QStringLiteral("%1%").arg(p));
    if (auto* bar = qx::ui::item<QProgressBar>(this, W::kProgress))
        bar->setValue(p);
}

void QxHaldenWaitDialog::SetText(const QString& text)
{
    m_text = text;
    qx::ui::setItemText(this, W::kText, text);
}

void QxHaldenWaitDialog::onCancel()
{
    // The work stops at its next report or step; the dialog ends then.
    m_cancelled->store(true);
    qx::ui::enableItem(this, qx::IDCANCEL, false);
}

bool QxHaldenWaitDialog::RunOnWorker(const std::function<bool(Progress& progress)>& work)
{
    m_cancelled->store(false);
    WorkerProgress progress(*this, m_cancelled);
    std::atomic<bool> result{false};
    std::thread worker([&] {
        result.store(work(progress));
        // The last call: the dialog ends once every report before it is in.
        QMetaObject::invokeMethod(
            this, [this] { done(qx::IDOK); }, Qt::QueuedConnection);
    });
    doModal();
    // Ended otherwise than by the worker (a test's handler): the work is
    // asked to stop, and it ends at its next report.
    m_cancelled->store(true);
    worker.join();
    return result.load();
}

bool QxHaldenWaitDialog::RunSteps(std::function<std::int32_t()> step)
{
    m_cancelled->store(false);
    m_stepsFinished = false;
    m_step = std::move(step);
    QTimer::singleShot(0, this, [this] { RunNextStep(); });
    doModal();
    m_step = nullptr;  // a step timer still queued finds nothing to run
    return m_stepsFinished;
}

void QxHaldenWaitDialog::RunNextStep()
{
    if (!m_step)
        return;
    if (m_cancelled->load()) {
        done(qx::IDCANCEL);
        return;
    }
    const std::int32_t percent = m_step();
    if (!m_step)
        return;  // the dialog ended while the step ran
    if (percent < 0) {
        m_stepsFinished = true;
        done(qx::IDOK);
        return;
    }
    SetPercent(percent);
    QTimer::singleShot(0, this, [this] { RunNextStep(); });
}
