#include "app/ui/dialogs/waitdialog.h"

#include <QApplication>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "app/model/channel.h"
#include "platform/sync/sync.h"
#include "platform/ui/controls.h"
#include "platform/ui/dlgtemplate.h"
#include "platform/ui/guithread.h"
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

bool onUiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

QxHaldenWaitDialog* g_running = nullptr;  // user-interface thread only

}  // namespace

// What the job and the window share. The window's side runs on the
// user-interface thread; `ended` tells the job's side that the window is
// gone (reports do nothing, calls run nothing).
struct QxHaldenWaitDialog::Shared {
    std::mutex lock;
    QxContinueFlag flag = std::make_shared<std::atomic<bool>>(true);
    bool running = false;  // a job runs (Run has not returned)
    bool ended = false;    // the window's run is over
    // The newest reports, waiting for one queued call.
    bool posted = false;
    std::int32_t percent = -1;
    QString text;
    bool textChanged = false;
};

// The job's view of the dialog. Calls from the worker are queued to the
// dialog, which outlives the worker (Run joins it before it returns).
class QxHaldenWaitDialog::Reporter final : public IQxWaitDialog {
public:
    Reporter(QxHaldenWaitDialog& dialog, std::shared_ptr<Shared> shared)
        : m_dialog(&dialog), m_shared(std::move(shared))
    {}

    void SetPercent(std::int32_t percent) override
    {
        if (onUiThread()) {
            if (live())
                m_dialog->SetPercent(percent);
            return;
        }
        std::unique_lock lock(m_shared->lock);
        if (m_shared->ended)
            return;
        m_shared->percent = percent;
        PostLocked(lock);
    }

    void SetText(const std::string& text) override
    {
        if (onUiThread()) {
            if (live())
                m_dialog->SetText(QString::fromStdString(text));
            return;
        }
        std::unique_lock lock(m_shared->lock);
        if (m_shared->ended)
            return;
        m_shared->text = QString::fromStdString(text);
        m_shared->textChanged = true;
        PostLocked(lock);
    }

    bool PumpMessages() override
    {
        std::lock_guard lock(m_shared->lock);
        return !m_shared->ended && m_shared->flag->load();
    }

    // The window ends when the job returns: nothing to do before.
    void CloseDialog() override {}

    void SetCancelFlag(QxContinueFlag flag) override
    {
        std::lock_guard lock(m_shared->lock);
        m_shared->flag = flag ? std::move(flag) : std::make_shared<std::atomic<bool>>(true);
    }

    bool PostToUiThread(std::function<void()> work) override
    {
        if (onUiThread()) {
            if (!live())
                return false;
            work();
            return true;
        }
        // Posted under the lock: the window's end (which sets `ended` under
        // it) comes after, and the dialog is there to take the call.
        std::lock_guard lock(m_shared->lock);
        if (m_shared->ended)
            return false;
        QMetaObject::invokeMethod(
            m_dialog,
            [shared = m_shared, work = std::move(work)] {
                {
                    std::lock_guard l(shared->lock);
                    if (shared->ended)
                        return;
                }
                try {
                    work();
                } catch (...) {}
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    bool live() const
    {
        std::lock_guard lock(m_shared->lock);
        return !m_shared->ended;
    }

    // One queued call at a time; it shows the newest reports.
    void PostLocked(std::unique_lock<std::mutex>&)
    {
        if (std::exchange(m_shared->posted, true))
            return;
        // Posted under the lock, as PostToUiThread does.
        QMetaObject::invokeMethod(
            m_dialog,
            [dialog = m_dialog, shared = m_shared] {
                std::int32_t percent;
                QString text;
                bool textChanged;
                {
                    std::lock_guard l(shared->lock);
                    shared->posted = false;
                    if (shared->ended)
                        return;
                    percent = std::exchange(shared->percent, -1);
                    text = shared->text;
                    textChanged = std::exchange(shared->textChanged, false);
                }
                if (percent >= 0)
                    dialog->SetPercent(percent);
                if (textChanged)
                    dialog->SetText(text);
            },
            Qt::QueuedConnection);
    }

    QxHaldenWaitDialog* m_dialog;
    std::shared_ptr<Shared> m_shared;
};

QxHaldenWaitDialog::QxHaldenWaitDialog(const QString& caption, const QString& text, QWidget* parent)
    : Dialog(&kWaitTemplate, parent ? parent : QApplication::activeWindow()),
      m_caption(caption.isEmpty() ? QStringLiteral("Working") : caption),
      m_text(text.isEmpty() ? QStringLiteral("Click Cancel to cancel the operation") : text),
      m_shared(std::make_shared<Shared>())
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
    QX_ASSERT_GUI_THREAD();
    const std::int32_t p = std::clamp(percent, 0, 100);
    qx::ui::setItemText(this, W::kPercent, QStringLiteral("%1%").arg(p));
    if (auto* bar = qx::ui::item<QProgressBar>(this, W::kProgress))
        bar->setValue(p);
}

void QxHaldenWaitDialog::SetText(const QString& text)
{
    QX_ASSERT_GUI_THREAD();
    m_text = text;
    qx::ui::setItemText(this, W::kText, text);
}

QxContinueFlag QxHaldenWaitDialog::ContinueFlag() const
{
    std::lock_guard lock(m_shared->lock);
    return m_shared->flag;
}

void QxHaldenWaitDialog::onCancel()
{
    // The job stops at its next step; the dialog ends when it has returned.
    ContinueFlag()->store(false);
    qx::ui::enableItem(this, qx::IDCANCEL, false);
}

bool QxHaldenWaitDialog::Run(const QxWaitJob& job)
{
    QX_ASSERT_GUI_THREAD();
    {
        std::lock_guard lock(m_shared->lock);
        m_shared->running = true;
        m_shared->ended = false;
    }
    QxHaldenWaitDialog* const outer = std::exchange(g_running, this);
    // What the worker uses it owns: when the window ends before the job
    // (the program quits), the job goes on on its own and ends by itself;
    // its reports and calls then do nothing.
    struct Work {
        QxWaitJob job;
        std::shared_ptr<Reporter> reporter;
        std::atomic<bool> result{false};
    };
    auto work = std::make_shared<Work>();
    work->job = job;
    work->reporter = std::make_shared<Reporter>(*this, m_shared);
    QPointer<QxHaldenWaitDialog> self(this);
    const std::shared_ptr<Shared> shared = m_shared;
    const std::shared_ptr<qx::Thread> worker = qx::Thread::start(
        [work, self, shared] {
            bool r = false;
            try {
                r = work->job(*work->reporter);
            } catch (...) {
                r = false;  // the window ends as after a failure
            }
            QxChannel::CheckNoBracketHeld("a wait window's job");
            work->result.store(r);
            std::lock_guard lock(shared->lock);
            if (shared->ended || !self)
                return;
            // The last call: the dialog ends once every report before it is in.
            QMetaObject::invokeMethod(
                self.data(),
                [self, shared] {
                    bool running;
                    {
                        std::lock_guard l(shared->lock);
                        running = shared->running;
                    }
                    if (running && self)
                        self->done(qx::IDOK);
                },
                Qt::QueuedConnection);
        },
        qx::ThreadPriority::Normal, "wait job");
    if (worker) {
        doModal();
    } else {
        // No thread for it: the job runs here, without the window.
        QxNoWaitDialog none;
        none.SetCancelFlag(ContinueFlag());
        try {
            work->result.store(job(none));
        } catch (...) {}
    }
    // Ended otherwise than by the job (the job still runs only then): its
    // reports and calls now do nothing and PumpMessages answers false, so it
    // returns at its next step, which is not long (long files look at Cancel
    // between their chunks). The wait for it is bounded all the same.
    {
        std::lock_guard lock(m_shared->lock);
        m_shared->ended = true;
        m_shared->running = false;
    }
    bool result = false;
    if (!worker || worker->join(kJobEndLimit)) {
        result = work->result.load();
    } else {
        qWarning("A job of the wait dialog did not end within %lld ms; it ends on its own.",
                 static_cast<long long>(kJobEndLimit.count()));
    }
    g_running = outer;
    if (m_afterRun)
        QTimer::singleShot(0, qApp, std::exchange(m_afterRun, nullptr));
    return result;
}

QxHaldenWaitDialog* QxHaldenWaitDialog::Running() { return g_running; }

bool QxHaldenWaitDialog::StopRunning(std::function<void()> then)
{
    QX_ASSERT_GUI_THREAD();
    if (!g_running)
        return false;
    g_running->ContinueFlag()->store(false);
    qx::ui::enableItem(g_running, qx::IDCANCEL, false);
    g_running->m_afterRun = std::move(then);
    return true;
}

bool QxHaldenWaitRunner::RunWithWaitDialog(const std::string& caption, const std::string& text, const QxWaitJob& job)
{
    // Only the user-interface thread shows windows.
    if (!onUiThread()) {
        QxNoWaitDialog none;
        return job(none);
    }
    QxHaldenWaitDialog wait(QString::fromStdString(caption), QString::fromStdString(text), m_parent.data());
    return wait.Run(job);
}
