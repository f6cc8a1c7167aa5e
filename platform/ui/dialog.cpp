#include "platform/ui/dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWindow>
#include <algorithm>
#include <mutex>

#include "platform/ui/appfont.h"
#include "platform/ui/command.h"
#include "platform/ui/services.h"

namespace qx::ui {

namespace {

std::mutex gRunnerLock;
ModalRunner gRunner;

// The window that was active when a modal run began, and its focus widget:
// when the modal window has closed, the program makes that window active
// again and gives the focus back itself. Left to the desktop, a window that
// opens and closes within a moment (a wait window) can leave the toolkit
// with no active window although the desktop gave the keyboard back, and
// then no shortcut reaches the program until the user clicks.
//
// The activation goes back only when the program had the keyboard as the
// modal window opened, or when the desktop's last word before it closed
// gave the keyboard to one of the program's windows (the modal one, say).
// Otherwise another program has the keyboard, and it keeps it: the window
// the modal one belongs to stays inactive until the desktop activates it.
class ActiveWindowKeeper {
public:
    explicit ActiveWindowKeeper(QDialog& modal)
        : modal_(&modal), window_(activeBefore(modal)), wasActive_(hasKeyboard()), keyboard_(wasActive_)
    {
        if (window_)
            focus_ = window_->focusWidget();
        // The toolkit clears its active window at once when the modal window
        // hides, before the desktop has said where the keyboard goes: what
        // counts is the desktop's last word while the modal window was up.
        focusChanges_ = QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged,
                                         [this](QWindow* focus) { keyboard_ = isProgramWindow(focus); });
    }
    ActiveWindowKeeper(const ActiveWindowKeeper&) = delete;
    ActiveWindowKeeper& operator=(const ActiveWindowKeeper&) = delete;

    ~ActiveWindowKeeper()
    {
        QObject::disconnect(focusChanges_);
        QWidget* window = window_.data();
        if (!window || window == modal_ || !window->isVisible() || window->isMinimized())
            return;
        // A window the modal one's work opened and that is active now stays
        // so; the closed modal window (or none at all) gives way.
        QWidget* active = QApplication::activeWindow();
        if (active && active != window && active != modal_ && active->isVisible())
            return;
        if (!wasActive_ && !keyboard_)
            return;
        if (active != window) {
            window->raise();
            // Asks the desktop for the keyboard, and sets the toolkit's own
            // active window at once, which the shortcuts go by: the desktop
            // may send no word back when it counts the window as focused
            // already. (Qt 6.5 makes that setting the toolkit's own affair.)
            window->activateWindow();
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
            QApplication::setActiveWindow(window);
#endif
        }
        // The focus goes back where it was, unless the modal window's work
        // put it elsewhere in the window (a window it opened there).
        QWidget* now = window->focusWidget();
        if (now && now != focus_ && now->isVisible())
            return;
        QWidget* focus = focus_.data();
        if (focus && focus->window() == window && focus->isVisible() && focus->isEnabled())
            focus->setFocus(Qt::ActiveWindowFocusReason);
    }

private:
    // Whether the desktop's keyboard is with a window of the program's
    // widgets: a window that is none of them is another program's.
    static bool isProgramWindow(const QWindow* window)
    {
        if (!window)
            return false;
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::any_of(windows.begin(), windows.end(),
                           [window](const QWidget* w) { return w->windowHandle() == window; });
    }
    static bool hasKeyboard()
    {
        return QApplication::activeWindow() || isProgramWindow(QGuiApplication::focusWindow());
    }

    // The active window, or while none is the window the modal one belongs
    // to: it gets the activation back when the desktop gives the program
    // the keyboard before the modal window closes.
    static QWidget* activeBefore(QDialog& modal)
    {
        QWidget* active = QApplication::activeWindow();
        if (active && active != &modal)
            return active;
        QWidget* parent = modal.parentWidget();
        return parent ? parent->window() : nullptr;
    }

    QPointer<QDialog> modal_;
    QPointer<QWidget> window_;
    QPointer<QWidget> focus_;
    bool wasActive_;
    bool keyboard_;
    QMetaObject::Connection focusChanges_;
};

}  // namespace

Dialog::Dialog(const DialogTemplate* t, QWidget* parent) : QDialog(parent), template_(t)
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

void Dialog::ensureBuilt()
{
    if (built_)
        return;
    built_ = true;
    setFont(applicationFont());
    if (template_)
        buildTemplate(this, *template_);
}

int Dialog::doModal()
{
    ensureBuilt();
    bool init = false;
    guarded("init dialog", template_ ? template_->id : 0, [&] { init = onInitDialog(); });
    if (!init)
        return IDCANCEL;
    return runModal(*this);
}

bool Dialog::create()
{
    ensureBuilt();
    bool init = false;
    guarded("init dialog", template_ ? template_->id : 0, [&] { init = onInitDialog(); });
    if (!init)
        return false;
    show();
    return true;
}

bool Dialog::onInitDialog()
{
    updateData(false);
    return true;
}

void Dialog::onOK()
{
    if (updateData(true))
        endDialog(IDOK);
}

void Dialog::onCancel() { endDialog(IDCANCEL); }

bool Dialog::onCommand(std::uint32_t id, int code)
{
    if (code != BN_CLICKED)
        return false;
    if (id == static_cast<std::uint32_t>(IDOK)) {
        onOK();
        return true;
    }
    if (id == static_cast<std::uint32_t>(IDCANCEL)) {
        onCancel();
        return true;
    }
    return false;
}

std::intptr_t Dialog::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t, bool& handled)
{
    if (msg == WM_COMMAND)
        return sendCommand(this, loWord(wParam), static_cast<int>(hiWord(wParam))) ? 1 : 0;
    if (msg == WM_CLOSE) {
        reject();
        return 0;
    }
    handled = false;
    return 0;
}

void Dialog::accept()
{
    guarded("command", IDOK, [this] { onOK(); });
}

void Dialog::reject()
{
    guarded("command", IDCANCEL, [this] { onCancel(); });
}

bool Dialog::event(QEvent* e)
{
    if (dispatchMessageEvent(e, this))
        return true;
    return QDialog::event(e);
}

Page::Page(const DialogTemplate* t, QWidget* parent) : QWidget(parent), template_(t) {}

bool Page::create()
{
    if (created_)
        return true;
    created_ = true;
    setFont(applicationFont());
    if (template_)
        buildTemplate(this, *template_);
    bool init = false;
    guarded("init dialog", template_ ? template_->id : 0, [&] { init = onInitDialog(); });
    return init;
}

bool Page::onInitDialog()
{
    updateData(false);
    return true;
}

bool Page::onCommand(std::uint32_t id, int code)
{
    if (code == 0 && id == static_cast<std::uint32_t>(IDOK)) {
        onOK();
        return true;
    }
    if (code == 0 && id == static_cast<std::uint32_t>(IDCANCEL)) {
        onCancel();
        return true;
    }
    return false;
}

std::intptr_t Page::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t, bool& handled)
{
    if (msg == WM_COMMAND)
        return sendCommand(this, loWord(wParam), static_cast<int>(hiWord(wParam))) ? 1 : 0;
    handled = false;
    return 0;
}

void Page::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            guarded("command", IDOK, [this] { onOK(); });
            e->accept();
            return;
        case Qt::Key_Escape:
            guarded("command", IDCANCEL, [this] { onCancel(); });
            e->accept();
            return;
        default:
            QWidget::keyPressEvent(e);
    }
}

bool Page::event(QEvent* e)
{
    if (dispatchMessageEvent(e, this))
        return true;
    return QWidget::event(e);
}

ModalRunner setModalRunner(ModalRunner runner)
{
    std::lock_guard<std::mutex> lock(gRunnerLock);
    std::swap(gRunner, runner);
    return runner;
}

int runModal(QDialog& dialog)
{
    ModalRunner runner;
    {
        std::lock_guard<std::mutex> lock(gRunnerLock);
        runner = gRunner;
    }
    const ModalScope modal;
    const ActiveWindowKeeper keeper(dialog);
    return runner ? runner(dialog) : dialog.exec();
}

}  // namespace qx::ui
