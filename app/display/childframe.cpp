/*
 * Hosts a document's view in an MDI sub-window, puts two bars around a scope display and decides
 * whether the window may close. Commands, title changes and activation arrive through the handlers
 * and connections set up in the constructor. The bars come later, in frameContent, so their
 * pointers are null until then and stay null for other kinds of view. A close runs from onMessage
 * through the close hook to canClose, and m_closePending and m_closeConfirmed carry its state from
 * one try to the next.
 */
#include "app/display/childframe.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QMdiArea>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <chrono>

#include "app/display/leftbar.h"
#include "app/display/scopedisplay.h"
#include "app/display/statusbar.h"
#include "app/model/modelsinks.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/model/systemview.h"
#include "app/res/commandids.h"
#include "app/res/resource_ids.h"
#include "platform/sync/sync.h"
#include "platform/ui/command.h"
#include "platform/ui/ids.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"

namespace {

IQxSystemView* SystemViewOf(const qx::ui::ChildFrame& frame) { return dynamic_cast<IQxSystemView*>(frame.view()); }

QxSystem* SystemOf(const qx::ui::ChildFrame& frame) { return dynamic_cast<QxSystem*>(frame.document()); }

qx::ui::MainFrame* MainOf(const QWidget* w)
{
    for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto* m = qobject_cast<qx::ui::MainFrame*>(p))
            return m;
    return nullptr;
}

}  // namespace

// The cast skips views that aren't system views, and WindowExists leaves out those whose window is
// gone. canClose passes its own view as `except`: of two open displays each gets 1, and a last one
// gets 0.
int QxCountSystemDisplays(const QxSystem& system, const IQxSystemView* except)
{
    int n = 0;
    for (qx::ui::View* v : system.views())
        if (auto* sv = dynamic_cast<IQxSystemView*>(v);
            sv && sv != except && sv->IsScopeDisplay() && sv->WindowExists())
            ++n;
    return n;
}

QxChildFrm::QxChildFrm(QWidget* parent) : qx::ui::ChildFrame(parent)
{
    setAcceptDrops(true);
    connect(this, &QMdiSubWindow::aboutToActivate, this, [this] { OnFirstActivation(); });
    connect(this, &QMdiSubWindow::windowStateChanged, this, [this](Qt::WindowStates, Qt::WindowStates now) {
        if ((now & Qt::WindowActive) && viewWidget())
            viewWidget()->setFocus(Qt::ActiveWindowFocusReason);
    });
    connect(this, &QWidget::windowTitleChanged, this, [this](const QString& title) {
        // The title goes to the view and to its tab in the Display
        // Properties bar.
        if (auto* v = qobject_cast<QxView*>(viewWidget()))
            v->SetTitle(title);
        if (IQxSystemUiSink* ui = QxSystemUiOf(SystemOf(*this)); ui && view())
            ui->UpdateViewTitle(view(), title.toStdString());
    });
    setCloseHook([this] { return canClose(); });

    addCommand(kCmdLeftBar, [this] { ToggleBar(m_leftBar); });
    addCommand(kCmdStatusBar, [this] { ToggleBar(m_statusBar); });
    addUpdate(kCmdLeftBar, [this](qx::ui::CmdUI& ui) {
        ui.enable(m_leftBar != nullptr);
        // isHidden tells whether the bar itself was hidden; isVisible would also be false while
        // the frame isn't shown, and the check mark would be lost.
        ui.setCheck(m_leftBar && !m_leftBar->isHidden() ? 1 : 0);
    });
    addUpdate(kCmdStatusBar, [this](qx::ui::CmdUI& ui) {
        ui.enable(m_statusBar != nullptr);
        ui.setCheck(m_statusBar && !m_statusBar->isHidden() ? 1 : 0);
    });
}

// Defaulted here because the header only declares QxAcquisitionStateWatch, and destroying the
// unique_ptr needs the complete type.
QxChildFrm::~QxChildFrm() = default;

// The walk starts at the parent, so the widget passed in is never its own answer.
QxChildFrm* QxChildFrm::Of(const QWidget* view)
{
    for (QWidget* p = view ? view->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto* f = qobject_cast<QxChildFrm*>(p))
            return f;
    return nullptr;
}

QxDisplayBarLeft* QxChildFrm::LeftBar() const { return m_leftBar.data(); }

QxStatusBar* QxChildFrm::StatusBar() const { return m_statusBar.data(); }

void QxChildFrm::RequestIdleUpdate()
{
    if (m_idlePending)
        return;
    m_idlePending = true;
    // The frame is the timer's context object, so a pass still queued when the frame is destroyed
    // doesn't run.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work, so a request made during the update posts another pass instead
        // of being lost.
        m_idlePending = false;
        qx::ui::commandStatesChanged();
        if (m_statusBar)
            m_statusBar->OnIdleUpdate();
    });
}

QxDisplay* QxChildFrm::Display() const { return qobject_cast<QxDisplay*>(viewWidget()); }

QWidget* QxChildFrm::frameContent(QWidget* viewWidget)
{
    auto* display = qobject_cast<QxDisplay*>(viewWidget);
    if (!display)
        return viewWidget;
    auto* content = new QWidget;
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    m_leftBar = new QxDisplayBarLeft(content);
    m_statusBar = new QxStatusBar(content);
    grid->addWidget(m_leftBar, 0, 0);
    grid->addWidget(viewWidget, 0, 1);
    grid->addWidget(m_statusBar, 1, 0, 1, 2);
    // Spare space goes to the view's cell at row 0, column 1, so resizing the frame resizes the
    // view and not the bars.
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);
    // Focus given to the container passes on to the view, so keys reach the display.
    content->setFocusProxy(viewWidget);
    m_leftBar->SetDisplay(display);
    m_statusBar->SetView(display);
    if (QxSystem* system = SystemOf(*this)) {
        // Held as a member so that the watch goes with the frame, whose `this` the callback
        // captures.
        m_stateWatch = std::make_unique<QxAcquisitionStateWatch>();
        system->WatchAcquisitionState(*m_stateWatch, [this] { RequestIdleUpdate(); });
    }
    return content;
}

void QxChildFrm::InvalidateLeftBar()
{
    if (m_leftBar)
        m_leftBar->update();
}

// With three views the last one gets 3. A single view gets -1, as does a frame without a document
// or view.
int QxChildFrm::WindowNumber() const
{
    const qx::ui::Document* d = document();
    const qx::ui::View* v = view();
    if (!d || !v || d->views().size() < 2)
        return -1;
    const auto& views = d->views();
    for (std::size_t i = 0; i < views.size(); ++i)
        if (views[i] == v)
            return static_cast<int>(i) + 1;
    return -1;
}

QString QxChildFrm::GetFrameNumberText() const
{
    const int n = WindowNumber();
    return qx::ui::formatQString(IDS_DISPLAY_TITLE_FORMAT, n > 1 ? n : 1);
}

QString QxChildFrm::frameTitle() const
{
    QxSystem* system = SystemOf(*this);
    if (!system)
        return qx::ui::ChildFrame::frameTitle();
    const int views = static_cast<int>(system->views().size());
    const int number = WindowNumber();
    int w = number > 1 ? number : 1;
    // For a single view the number is -1 and w becomes the view count, 1. The count also caps the
    // number, so the title can't show one above it.
    if (number == -1 || views < w)
        w = views;
    QString title = QString::fromStdString(system->GetSystemName()) + QLatin1Char(':') +
                    qx::ui::formatQString(IDS_DISPLAY_TITLE_FORMAT, w);
    if (IQxSystemView* v = SystemViewOf(*this); v && v->GetViewKind() == QxViewKind::DecimatedDisplay)
        title += QStringLiteral(":Deep");
    return title;
}

void QxChildFrm::ToggleCaption()
{
    // HasCaption is read before the change: a captioned window gains the frameless flag, a
    // frameless one loses it. Qt can hide a widget when its window flags change, hence the show()
    // afterwards.
    setWindowFlag(Qt::FramelessWindowHint, HasCaption());
    show();
}

bool QxChildFrm::HasCaption() const { return !(windowFlags() & Qt::FramelessWindowHint); }

void QxChildFrm::ToggleBar(QWidget* bar)
{
    if (bar)
        bar->setVisible(bar->isHidden());
}

void QxChildFrm::OnFirstActivation()
{
    // The signal comes with later activations too; the flag lets the arranging run only once, so a
    // window the user has moved stays where it is.
    if (m_arranged)
        return;
    m_arranged = true;
    const qx::ui::Document* d = document();
    if (d && d->views().size() == 1) {
        showMaximized();
        return;
    }
    // Every further display re-tiles the windows once (posted: several
    // frames opened in one command tile once).
    if (IQxMainFrameSink* main = QxMainFrameOf(SystemOf(*this)))
        main->TileVertically();
}

// ---------------------------------------------------------------------------
// Closing
// ---------------------------------------------------------------------------

std::intptr_t QxChildFrm::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled)
{
    // Cleared before the base class handles the message: if canClose finds the system busy again,
    // AskAgainLater must be free to queue another try, otherwise it would refuse and the close
    // would be dropped.
    if (msg == qx::ui::WM_CLOSE)
        m_closePending = false;  // the close posted earlier arrives
    return qx::ui::ChildFrame::onMessage(msg, wParam, lParam, handled);
}

QxChildFrm::CloseAnswer QxChildFrm::AskAgainLater()
{
    if (m_closePending)
        return CloseAnswer::Refuse;  // one close is queued already
    m_closePending = true;
    return CloseAnswer::Retry;
}

QxChildFrm::CloseAnswer QxChildFrm::canClose()
{
    IQxSystemView* view = SystemViewOf(*this);
    QxSystem* system = SystemOf(*this);
    // Other views, and frames without a system, close without any of the rules below.
    if (!view || !system || !view->IsScopeDisplay())
        return CloseAnswer::Accept;
    const bool decimated = view->GetViewKind() == QxViewKind::DecimatedDisplay;

    // A print job or preview of this view keeps view and painter alive: ask
    // again later (the recursive redraw mutex would let this thread in).
    if (auto* v = qobject_cast<QxView*>(viewWidget()); v && v->IsPrintJobRunning())
        return AskAgainLater();

    // The bounded wait keeps a long drawing pass from freezing the GUI thread. The flags and
    // counts below are read with the mutex held.
    qx::MutexLock redraw(system->GetRedrawMutex(), std::chrono::milliseconds(kCloseTryMs));
    if (!redraw) {
        if (decimated) {
            // The restore may be over when the close comes back, so its consent is noted now; the
            // later pass accepts on m_closeConfirmed alone.
            if (system->m_restoring)
                m_closeConfirmed = true;
        } else if (QxCountSystemDisplays(*system, view) > 0) {
            // This doesn't settle the later pass, which counts the displays again.
            m_closeConfirmed = true;
        }
        return AskAgainLater();
    }

    // Tested before both refusals, so while this flag is set even the last display or the
    // decimated one may go.
    if (system->m_viewSwitchInProgress)
        return CloseAnswer::Accept;
    std::uint32_t refusal = 0;
    if (decimated) {
        // A restore closes surplus displays and expects them to go.
        if (m_closeConfirmed || system->m_restoring)
            return CloseAnswer::Accept;
        refusal = IDS_CANT_CLOSE_DECIMATED_DISPLAY;
    } else {
        // Checked again now: two closes confirmed in one busy spell must not
        // leave the system without a display.
        const bool another = QxCountSystemDisplays(*system, view) > 0;
        const bool capturing = system->GetCard() != nullptr || system->GetGenCard() != nullptr;
        if (another || !capturing)
            return CloseAnswer::Accept;
        refusal = IDS_CANT_CLOSE_LAST_DISPLAY;
    }
    // A refusal withdraws any earlier confirmation. The mutex is released before the modal box,
    // since holding it would block other threads that need it until the user answers.
    m_closeConfirmed = false;
    redraw.unlock();
    qx::ui::messageBox(static_cast<std::int32_t>(refusal), qx::MB_OK | qx::MB_ICONWARNING);
    return CloseAnswer::Refuse;
}

// ---------------------------------------------------------------------------
// Drops
// ---------------------------------------------------------------------------

void QxChildFrm::dragEnterEvent(QDragEnterEvent* e)
{
    // Any URL is accepted at this stage; dropEvent picks out the local files.
    if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

void QxChildFrm::dropEvent(QDropEvent* e)
{
    QStringList paths;
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile())
            paths.append(u.toLocalFile());
    qx::ui::MainFrame* main = MainOf(this);
    // Activation comes before dropFiles because the files go to the active display. It happens
    // even when no URL names a local file.
    if (main)
        main->activateFrame(this);
    if (paths.isEmpty())
        return;
    e->acceptProposedAction();
    if (main)
        main->dropFiles(paths);
}
