#include "platform/ui/mdi.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/ui/services.h"

namespace qx::ui {

// ---------------------------------------------------------------------------
// ChildFrame
// ---------------------------------------------------------------------------

ChildFrame::ChildFrame(QWidget* parent) : QMdiSubWindow(parent)
{
    // The frame deletes itself once its close has run (finishClose).
    setAttribute(Qt::WA_DeleteOnClose, false);
}

ChildFrame::~ChildFrame()
{
    // A frame deleted without a close (the documents' or the program's
    // end) lets its view and document go here.
    releaseView();
}

void ChildFrame::releaseView()
{
    // The view goes first, so that the document sees its view list shrink.
    delete viewWidget_.data();
    view_ = nullptr;
    DocTemplate* t = template_;
    Document* d = document_;
    document_ = nullptr;
    if (!t || !d)
        return;
    if (t->owns(d)) {
        if (d->views().empty() && d->autoDelete())
            t->releaseDocument(d);
        else if (main_)
            DocTemplate::updateAllTitles(*main_, d);
        else
            t->updateTitles(d);
    } else if (main_) {
        // A frame of another template on the document (still alive while
        // a template of the main frame owns it): the others renumber.
        const auto& templates = main_->docTemplates();
        if (std::any_of(templates.begin(), templates.end(), [d](const auto& o) { return o->owns(d); }))
            DocTemplate::updateAllTitles(*main_, d);
    }
}

void ChildFrame::finishClose()
{
    guarded("close", WM_CLOSE, [this] { releaseView(); });
    deleteLater();
}

void ChildFrame::setView(QWidget* viewWidget)
{
    viewWidget_ = viewWidget;
    view_ = dynamic_cast<View*>(viewWidget);
    if (view_ && view_->document())
        document_ = view_->document();
    setWidget(viewWidget ? frameContent(viewWidget) : nullptr);
}

View* ChildFrame::view() const { return viewWidget_ ? view_ : nullptr; }

Document* ChildFrame::document() const
{
    if (View* v = view(); v && v->document())
        return v->document();
    return document_;
}

QString ChildFrame::frameTitle() const
{
    const Document* d = document();
    if (!d)
        return windowTitle();
    const auto& views = d->views();
    if (views.size() < 2)
        return d->title();
    const auto it = std::find(views.begin(), views.end(), view());
    const auto index = it == views.end() ? views.size() : static_cast<std::size_t>(it - views.begin()) + 1;
    return d->title() + QLatin1Char(':') + QString::number(index);
}

void ChildFrame::updateFrameTitle() { setWindowTitle(frameTitle()); }

ChildFrame::CloseAnswer ChildFrame::canClose() { return closeHook_ ? closeHook_() : CloseAnswer::Accept; }

void ChildFrame::closeEvent(QCloseEvent* e)
{
    CloseAnswer answer = CloseAnswer::Refuse;
    guarded("close", WM_CLOSE, [&] { answer = canClose(); });
    switch (answer) {
        case CloseAnswer::Accept:
            if (closing_)
                return;
            closing_ = true;
            QMdiSubWindow::closeEvent(e);
            QMetaObject::invokeMethod(
                this, [this] { finishClose(); }, Qt::QueuedConnection);
            return;
        case CloseAnswer::Retry:
            postMessage(this, WM_CLOSE);
            [[fallthrough]];
        case CloseAnswer::Refuse:
            e->ignore();
            return;
    }
}

std::intptr_t ChildFrame::onMessage(std::uint32_t msg, std::uintptr_t, std::intptr_t, bool& handled)
{
    if (msg == WM_CLOSE) {
        close();
        return 0;
    }
    handled = false;
    return 0;
}

bool ChildFrame::event(QEvent* e)
{
    if (dispatchMessageEvent(e, this))
        return true;
    return QMdiSubWindow::event(e);
}

// ---------------------------------------------------------------------------
// DocTemplate
// ---------------------------------------------------------------------------

DocTemplate::DocTemplate(QString docString, DocumentFactory document, FrameFactory frame, ViewFactory view)
    : docString_(std::move(docString)),
      makeDocument_(std::move(document)),
      makeFrame_(std::move(frame)),
      makeView_(std::move(view))
{}

DocTemplate::~DocTemplate() { closeAllDocuments(); }

QString DocTemplate::docString(int part) const { return docString_.section(QLatin1Char('\n'), part, part); }

Document* DocTemplate::openNewDocument(MainFrame& main)
{
    return openDocument(main, [](Document& d) { return d.onNewDocument(); });
}

Document* DocTemplate::openDocumentFile(MainFrame& main, const QString& path)
{
    return openDocument(main, [&path](Document& d) {
        if (!d.onOpenDocument(path))
            return false;
        d.setPathName(path);
        return true;
    });
}

Document* DocTemplate::openDocument(MainFrame& main, const std::function<bool(Document&)>& open)
{
    std::unique_ptr<Document> doc;
    guarded("new document", 0, [&] { doc = makeDocument_ ? makeDocument_() : nullptr; });
    if (!doc)
        return nullptr;
    doc->setDocTemplate(this);
    if (doc->title().isEmpty())
        doc->setTitle(docString(1) + QString::number(documents_.size() + 1));
    bool ok = false;
    guarded("new document", 0, [&] { ok = open(*doc); });
    if (!ok)
        return nullptr;
    Document* d = doc.get();
    documents_.push_back(std::move(doc));
    if (!createFrame(main, *d)) {
        releaseDocument(d);
        return nullptr;
    }
    return d;
}

ChildFrame* DocTemplate::createFrame(MainFrame& main, Document& document)
{
    QWidget* viewWidget = nullptr;
    guarded("new view", 0, [&] { viewWidget = makeView_ ? makeView_(document) : nullptr; });
    View* view = dynamic_cast<View*>(viewWidget);
    if (!view) {
        delete viewWidget;
        return nullptr;
    }
    ChildFrame* frame = nullptr;
    guarded("new frame", 0, [&] { frame = makeFrame_ ? makeFrame_() : new ChildFrame; });
    if (!frame) {
        delete viewWidget;
        return nullptr;
    }
    document.addView(view);
    frame->template_ = this;
    frame->document_ = &document;
    frame->main_ = &main;
    frame->setView(viewWidget);
    frames_.erase(std::remove(frames_.begin(), frames_.end(), nullptr), frames_.end());
    frames_.push_back(frame);
    main.addFrame(frame);
    guarded("initial update", 0, [&] { view->onInitialUpdate(); });
    updateAllTitles(main, &document);
    main.activateFrame(frame);
    return frame;
}

void DocTemplate::updateTitles(const Document* document)
{
    frames_.erase(std::remove(frames_.begin(), frames_.end(), nullptr), frames_.end());
    for (const QPointer<ChildFrame>& f : frames_)
        if (f && f->document_ == document)
            f->updateFrameTitle();
}

void DocTemplate::updateAllTitles(MainFrame& main, const Document* document)
{
    for (ChildFrame* f : main.frames())
        if (f && f->document_ == document)
            f->updateFrameTitle();
}

std::vector<Document*> DocTemplate::documents() const
{
    std::vector<Document*> out;
    for (const auto& d : documents_)
        out.push_back(d.get());
    return out;
}

bool DocTemplate::owns(const Document* document) const
{
    return std::any_of(documents_.begin(), documents_.end(), [document](const auto& d) { return d.get() == document; });
}

void DocTemplate::releaseDocument(Document* document)
{
    auto it =
        std::find_if(documents_.begin(), documents_.end(), [document](const auto& d) { return d.get() == document; });
    if (it == documents_.end())
        return;
    std::unique_ptr<Document> doc = std::move(*it);
    documents_.erase(it);
    guarded("close document", 0, [&] { doc->onCloseDocument(); });
    for (const QPointer<ChildFrame>& f : frames_)
        if (f && f->document_ == document)
            f->document_ = nullptr;
}

void DocTemplate::closeAllDocuments()
{
    const std::vector<QPointer<ChildFrame>> frames = frames_;
    // Frames that are closing already go with their documents here.
    for (const QPointer<ChildFrame>& f : frames)
        delete f.data();
    frames_.clear();
    // So do frames of other templates on these documents (a window of
    // another kind opened on one): no view outlives its document.
    for (const auto& d : documents_) {
        for (bool deleted = true; deleted;) {
            deleted = false;
            for (View* v : d->views()) {
                for (QWidget* w = dynamic_cast<QWidget*>(v); w; w = w->parentWidget())
                    if (auto* f = dynamic_cast<ChildFrame*>(w)) {
                        delete f;
                        deleted = true;
                        break;
                    }
                if (deleted)
                    break;
            }
        }
    }
    while (!documents_.empty())
        releaseDocument(documents_.back().get());
}

// ---------------------------------------------------------------------------
// Tiling
// ---------------------------------------------------------------------------

std::vector<QRect> tileRects(const QRect& area, int n, bool vertical)
{
    std::vector<QRect> out;
    if (n <= 0 || area.isEmpty())
        return out;
    // Work as columns of a "vertical" tiling; transpose for horizontal.
    const int along = vertical ? area.width() : area.height();
    const int across = vertical ? area.height() : area.width();
    const int lines = n <= 3 ? n : static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    const int base = n / lines;
    const int extra = n % lines;
    for (int c = 0; c < lines; ++c) {
        const int c0 = along * c / lines;
        const int c1 = along * (c + 1) / lines;
        const int count = base + (c >= lines - extra ? 1 : 0);
        for (int r = 0; r < count; ++r) {
            const int r0 = across * r / count;
            const int r1 = across * (r + 1) / count;
            if (vertical)
                out.emplace_back(area.left() + c0, area.top() + r0, c1 - c0, r1 - r0);
            else
                out.emplace_back(area.left() + r0, area.top() + c0, r1 - r0, c1 - c0);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// MainFrame
// ---------------------------------------------------------------------------

namespace {

// The main window's accelerator table translates a key before any control
// sees it: a key of the table runs its command (while the command is
// enabled) and is consumed, whatever control has the focus. An edit that
// claims the key for an editing binding of the platform's keyboard scheme
// (Ctrl+U empties the line under X11, Ctrl+A selects all) neither keeps
// the key from its command nor acts on it.
//
// A key reaches the program as a shortcut override, sent to the control
// with the focus before the toolkit's shortcuts are looked at, then as the
// key press. The override of a key of the table runs the command and is
// accepted, so no shortcut of the toolkit runs the command a second time;
// the press that follows (same key, same time stamp) is consumed.
//
// Modal windows keep their own keys: while a modal dialog or box is open,
// or a menu, nothing is translated (the main window's shortcuts are blocked
// there, as the toolkit does), nor while the main window is disabled.
class KeyTranslator final : public QObject {
public:
    explicit KeyTranslator(MainFrame& frame) : QObject(&frame), frame_(&frame) {}

    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::ShortcutOverride) {
            // Every press begins with its override: a press that never came
            // after an earlier one (its window blocked meanwhile) is gone.
            pending_.reset();
            return translate(watched, static_cast<QKeyEvent*>(e));
        }
        if (e->type() == QEvent::KeyPress && pending_) {
            auto* key = static_cast<QKeyEvent*>(e);
            const Pending p = *pending_;
            pending_.reset();
            if (key->keyCombination() == p.key && key->timestamp() == p.timestamp) {
                key->accept();
                return true;
            }
        }
        return false;
    }

private:
    struct Pending {
        QKeyCombination key;
        quint64 timestamp;
    };

    bool translate(QObject* watched, QKeyEvent* key)
    {
        // The override comes to the window first, then to its control with
        // the focus (or the window's widget when none has it).
        if (!watched->isWidgetType() || !frame_ || !frame_->isEnabled())
            return false;
        if (QApplication::activeModalWidget() || QApplication::activePopupWidget() || modalDepth() > 0)
            return false;
        // A window of another main frame has that frame's table.
        for (const QWidget* w = static_cast<QWidget*>(watched); w; w = w->parentWidget())
            if (auto* other = qobject_cast<const MainFrame*>(w); other && other != frame_)
                return false;
        const std::uint32_t id = frame_->actions().commandOfKey(key->keyCombination());
        if (!id)
            return false;
        key->accept();
        const Pending press{key->keyCombination(), key->timestamp()};
        // The command may open a modal window and end the frame meanwhile.
        const QPointer<KeyTranslator> alive(this);
        frame_->actions().triggerIfEnabled(id);
        if (alive)
            pending_ = press;
        return true;
    }

    QPointer<MainFrame> frame_;
    std::optional<Pending> pending_;
};

}  // namespace

MainFrame::MainFrame(QWidget* parent)
    : QMainWindow(parent), mdi_(new QMdiArea(this)), actions_(new CommandActions(this))
{
    setCentralWidget(mdi_);
    // A frame that reaches past the window area stays reachable: the area
    // scrolls, as a desktop's multiple-document window does.
    mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAcceptDrops(true);
    actions_->setRouteProvider([this] { return route(); });
    connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) {
        if (auto* f = dynamic_cast<ChildFrame*>(w)) {
            pendingActive_ = nullptr;
            f->updateFrameTitle();
            if (View* v = f->view())
                guarded("activate view", 0, [v] { v->onActivateView(true); });
        }
        guarded("layout", 0, [this] { recalcLayout(); });
        actions_->requestToolBarUpdate();
    });
    addCommand(ID_WINDOW_CASCADE, [this] { cascade(); });
    addCommand(ID_WINDOW_TILE_HORZ, [this] { tileHorizontally(); });
    addCommand(ID_WINDOW_TILE_VERT, [this] { tileVertically(); });
    addCommand(ID_WINDOW_NEW, [this] { newWindow(); });
    // A second main frame (while the first lives) routes nothing from the
    // model: the installer refuses it.
    routerInstall_ = std::make_unique<MainRouterInstall>(this);
    // Goes with the frame (a deleted filter leaves the application's list).
    qApp->installEventFilter(new KeyTranslator(*this));
}

MainFrame::~MainFrame()
{
    // Windows that go with the frame's widgets (~QWidget) must not reach the
    // frame's activation handler once the frame is no longer whole.
    disconnect(mdi_, nullptr, this, nullptr);
    routerInstall_.reset();
    // Frames and their documents go before the frame's members (a derived
    // frame closes them in its own destructor, while it is whole).
    closeAllDocuments();
}

void MainFrame::closeAllDocuments()
{
    for (auto& t : templates_)
        t->closeAllDocuments();
}

void MainFrame::closeEvent(QCloseEvent* e)
{
    QMainWindow::closeEvent(e);
    if (e->isAccepted())
        closeAllDocuments();
}

void MainFrame::addDocTemplate(std::unique_ptr<DocTemplate> t)
{
    if (t)
        templates_.push_back(std::move(t));
}

ChildFrame* MainFrame::activeFrame() const
{
    if (pendingActive_ && !pendingActive_->isClosing())
        return pendingActive_;
    auto* f = dynamic_cast<ChildFrame*>(mdi_->currentSubWindow());
    return f && !f->isClosing() ? f : nullptr;
}

View* MainFrame::activeView() const
{
    ChildFrame* f = activeFrame();
    return f ? f->view() : nullptr;
}

Document* MainFrame::activeDocument() const
{
    ChildFrame* f = activeFrame();
    return f ? f->document() : nullptr;
}

std::vector<ChildFrame*> MainFrame::frames() const
{
    std::vector<ChildFrame*> out;
    for (QMdiSubWindow* w : mdi_->subWindowList())
        if (auto* f = dynamic_cast<ChildFrame*>(w); f && !f->isClosing())
            out.push_back(f);
    return out;
}

void MainFrame::addFrame(ChildFrame* frame)
{
    if (!frame)
        return;
    mdi_->addSubWindow(frame);
    frame->show();
}

void MainFrame::activateFrame(ChildFrame* frame)
{
    if (!frame)
        return;
    mdi_->setActiveSubWindow(frame);
    pendingActive_ = !isEnabled() && mdi_->activeSubWindow() != frame ? frame : nullptr;
}

void MainFrame::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
    if (e->type() != QEvent::EnabledChange || !isEnabled() || !pendingActive_)
        return;
    ChildFrame* frame = pendingActive_;
    pendingActive_ = nullptr;
    if (!frame->isClosing())
        mdi_->setActiveSubWindow(frame);
}

void MainFrame::activateNext(bool previous)
{
    if (isEnabled()) {
        if (previous)
            mdi_->activatePreviousSubWindow();
        else
            mdi_->activateNextSubWindow();
        return;
    }
    // The window area activates no disabled window: step through the frames
    // in the same (creation) order from the one that is active for commands.
    std::vector<ChildFrame*> all = frames();
    all.erase(std::remove_if(all.begin(), all.end(), [](ChildFrame* f) { return f->isHidden(); }), all.end());
    if (all.empty())
        return;
    const std::size_t n = all.size();
    const auto at = std::find(all.begin(), all.end(), activeFrame());
    const std::size_t i = at == all.end() ? (previous ? 0 : n - 1) : static_cast<std::size_t>(at - all.begin());
    activateFrame(all[previous ? (i + n - 1) % n : (i + 1) % n]);
}

void MainFrame::cascade() { mdi_->cascadeSubWindows(); }
void MainFrame::tileHorizontally() { tile(false); }
void MainFrame::tileVertically() { tile(true); }

void MainFrame::tile(bool vertical)
{
    std::vector<QMdiSubWindow*> windows;
    for (QMdiSubWindow* w : mdi_->subWindowList())
        if (w->isVisible() && !w->isMinimized())
            windows.push_back(w);
    // The whole area, scrolled back to its origin and without scroll bars:
    // the tiled frames leave none.
    mdi_->horizontalScrollBar()->setValue(0);
    mdi_->verticalScrollBar()->setValue(0);
    const QRect area(QPoint(0, 0), mdi_->maximumViewportSize());
    const std::vector<QRect> rects = tileRects(area, static_cast<int>(windows.size()), vertical);
    for (std::size_t i = 0; i < windows.size() && i < rects.size(); ++i) {
        if (windows[i]->isMaximized())
            windows[i]->showNormal();
        windows[i]->setGeometry(rects[i]);
    }
}

ChildFrame* MainFrame::newWindow()
{
    Document* d = activeDocument();
    if (!d || !d->docTemplate())
        return nullptr;
    return d->docTemplate()->createFrame(*this, *d);
}

std::vector<CmdTarget*> MainFrame::route() const
{
    ChildFrame* f = activeFrame();
    View* v = f ? f->view() : nullptr;
    Document* d = f ? f->document() : nullptr;
    return {v, d, f, const_cast<MainFrame*>(this), appTarget()};
}

bool MainFrame::routeMainCommand(std::uint32_t id)
{
    const bool handled = routeCommand(route(), id);
    actions_->requestToolBarUpdate();
    return handled;
}

void MainFrame::requestCommandUpdate() { actions_->requestToolBarUpdate(); }

void MainFrame::updateCommandUI() { actions_->updateCommandUI(); }

// Code 0 comes from a menu, 1 from an accelerator: both are commands.
bool MainFrame::onCommand(std::uint32_t id, int code) { return (code == 0 || code == 1) && routeMainCommand(id); }

std::intptr_t MainFrame::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t, bool& handled)
{
    if (msg == WM_COMMAND)
        return onCommand(loWord(wParam), static_cast<int>(hiWord(wParam))) ? 1 : 0;
    handled = false;
    return 0;
}

bool MainFrame::event(QEvent* e)
{
    if (dispatchMessageEvent(e, this))
        return true;
    return QMainWindow::event(e);
}

void MainFrame::dragEnterEvent(QDragEnterEvent* e)
{
    if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

void MainFrame::dropEvent(QDropEvent* e)
{
    QStringList paths;
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile())
            paths.append(u.toLocalFile());
    if (!paths.isEmpty()) {
        dropFiles(paths);
        e->acceptProposedAction();
    }
}

void MainFrame::dropFiles(const QStringList& paths)
{
    guarded("drop files", 0, [&] { onDropFiles(paths); });
}

// ---------------------------------------------------------------------------
// DockingBar
// ---------------------------------------------------------------------------

DockingBar::DockingBar(const QString& title, QWidget* parent) : QDockWidget(title, parent)
{
    setAllowedAreas(Qt::AllDockWidgetAreas);
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
    layout->setSpacing(0);
    setWidget(box);
}

void DockingBar::setInner(QWidget* inner)
{
    auto* layout = widget()->layout();
    if (inner_)
        layout->removeWidget(inner_);
    inner_ = inner;
    if (inner)
        layout->addWidget(inner);
}

}  // namespace qx::ui
