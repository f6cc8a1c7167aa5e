/*
 * Finds child widgets by a numeric id kept in a Qt property, reads and writes their state through
 * that id, and turns Qt signals into integer notification codes. attachControl() stores the id and
 * connects the signals; when one fires, notifyCommand() or notifyHost() looks up the nearest
 * ControlHost ancestor and calls its onCommand() inside guarded(). Notifications with data pass
 * through deliverNotify(), which keeps a pointer to the data in the host for the length of the
 * call. The item helpers build on item(), so an id that is not found gives a warning and a neutral
 * result.
 */
#include "platform/ui/controls.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QThread>
#include <QTreeWidget>

#include "platform/text/text.h"
#include "platform/ui/command.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/ddx.h"
#include "platform/ui/message.h"

namespace qx::ui {

namespace {

// Focus changes of edits and combos become EN_/CBN_ SETFOCUS and KILLFOCUS.
class FocusNotifier : public QObject {
public:
    // Watches without consuming: the result is false on each path, so the widget still handles its
    // own focus event.
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() != QEvent::FocusIn && e->type() != QEvent::FocusOut)
            return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w)
            return false;
        // An editable combo's line edit reports for the combo.
        QWidget* control = w;
        if (auto* combo = qobject_cast<QComboBox*>(w->parentWidget()); combo && combo->lineEdit() == w)
            control = combo;
        const bool in = e->type() == QEvent::FocusIn;
        if (qobject_cast<QComboBox*>(control))
            notifyCommand(control, in ? CBN_SETFOCUS : CBN_KILLFOCUS);
        else
            notifyCommand(control, in ? EN_SETFOCUS : EN_KILLFOCUS);
        return false;
    }
};

FocusNotifier* focusNotifier()
{
    // One filter serves the controls that attachControl() sets up. It can be shared because it
    // keeps no state and works out the control from the watched object on each event.
    static auto* f = new FocusNotifier;  // lives as long as the process
    return f;
}

// Tests a child before going down into it, so with duplicate ids the first match in this order
// wins. The parent itself is not tested, and the search does not stop at nested hosts: controls of
// an embedded page are found from the outer window too.
const QWidget* findById(const QObject* parent, int id)
{
    for (const QObject* child : parent->children()) {
        // Layouts and other plain objects are children as well; skipping them is what makes the
        // static_cast below valid.
        if (!child->isWidgetType())
            continue;
        const auto* w = static_cast<const QWidget*>(child);
        // A widget without an id counts as IDC_STATIC, so a search for -1 returns the first widget
        // that was never given one.
        if (ctrlId(w) == id)
            return w;
        if (const QWidget* deeper = findById(w, id))
            return deeper;
    }
    return nullptr;
}

}  // namespace

void setCtrlId(QWidget* control, int id)
{
    if (control)
        control->setProperty(kCtrlIdProperty, id);
}

int ctrlId(const QObject* control)
{
    if (!control)
        return IDC_STATIC;
    const QVariant v = control->property(kCtrlIdProperty);
    // An unset property gives an invalid QVariant, whose toInt() would be 0. The test keeps "no
    // id" (-1) apart from a real id of 0.
    return v.isValid() ? v.toInt() : IDC_STATIC;
}

QWidget* findItem(const QWidget* parent, int id)
{
    if (!parent)
        return nullptr;
    return const_cast<QWidget*>(findById(parent, id));
}

QWidget* item(const QWidget* parent, int id)
{
    QWidget* w = findItem(parent, id);
    // A null parent gives null without a warning; only a failed search below a real parent is
    // logged.
    if (!w && parent)
        qCWarning(uiLog).nospace() << "no control " << id << " in " << parent->metaObject()->className() << " \""
                                   << parent->objectName() << "\"";
    return w;
}

bool ControlHost::deliverNotify(int id, Notify& data)
{
    // Notifications can nest: a handler may do something that sends another one to the same host.
    // Saving the outer pointer lets notifyData() and setNotifyResult() refer to the outer data
    // again once the inner call is over.
    Notify* outer = currentNotify_;
    currentNotify_ = &data;
    bool handled = false;
    try {
        handled = onCommand(static_cast<std::uint32_t>(id), data.code);
    } catch (...) {
        // The data belongs to the caller, so the pointer must be put back on this path too, or it
        // would dangle after the caller's frame is gone. The exception then travels on to
        // guarded() in notifyHost().
        currentNotify_ = outer;
        throw;
    }
    currentNotify_ = outer;
    return handled;
}

bool ControlHost::updateData(bool save)
{
    DataExchange dx(hostWidget(), save);
    // There is no rollback: members saved before a field failed or threw keep their new values,
    // even though the answer is false.
    const bool ran = guarded("data exchange", 0, [&] { doDataExchange(dx); });
    return ran && !dx.failed();
}

ControlHost* hostOf(const QWidget* control)
{
    // Starts at the parent, so a control that is itself a ControlHost reports to the host above
    // it, not to itself.
    for (QWidget* w = control ? control->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* h = dynamic_cast<ControlHost*>(w))
            return h;
    return nullptr;
}

bool notifyCommand(QWidget* control, int code)
{
    ControlHost* host = hostOf(control);
    if (!host)
        return false;
    const int id = ctrlId(control);
    bool handled = false;
    // The handler may delete the control, so the id is read beforehand and the control is not
    // touched afterwards. If the handler throws, handled stays false.
    guarded("notification", static_cast<std::uint32_t>(id), [&] { handled = host->onCommand(id, code); });
    return handled;
}

// Returns the answer left in data.result, not whether onCommand() handled the notification. A host
// that never calls setNotifyResult() leaves the caller's initial value, 0 by default.
std::intptr_t notifyHost(QWidget* control, Notify& data)
{
    ControlHost* host = hostOf(control);
    if (!host)
        return 0;
    const int id = ctrlId(control);
    guarded("notification", static_cast<std::uint32_t>(id), [&] { host->deliverNotify(id, data); });
    return data.result;
}

// Call it once per control: a second call would connect the signals again and send each
// notification twice. The lambdas look up id and host when they fire, so a later setCtrlId() or a
// new parent takes effect. The order of the casts matters for ListView, which is also a
// QTreeWidget and must be tested first.
void attachControl(QWidget* control, int id)
{
    if (!control)
        return;
    setCtrlId(control, id);
    if (auto* b = qobject_cast<QAbstractButton*>(control)) {
        // clicked is not emitted by setChecked(), which keeps setItemCheck() silent.
        QObject::connect(b, &QAbstractButton::clicked, b, [b] { notifyCommand(b, BN_CLICKED); });
    } else if (auto* c = qobject_cast<QComboBox*>(control)) {
        // activated also fires when the user picks the entry that is already current, so
        // CBN_SELCHANGE does not prove that the index changed.
        QObject::connect(c, &QComboBox::activated, c, [c] { notifyCommand(c, CBN_SELCHANGE); });
        c->installEventFilter(focusNotifier());
        // The line edit exists only while the combo is editable, so editability must be set before
        // attaching. textEdited, unlike the textChanged used for plain edits below, ignores text
        // set by code.
        if (QLineEdit* le = c->lineEdit()) {
            QObject::connect(le, &QLineEdit::textEdited, c, [c] { notifyCommand(c, CBN_EDITCHANGE); });
            le->installEventFilter(focusNotifier());
        }
    } else if (auto* e = qobject_cast<QLineEdit*>(control)) {
        QObject::connect(e, &QLineEdit::textChanged, e, [e] { notifyCommand(e, EN_CHANGE); });
        e->installEventFilter(focusNotifier());
    } else if (auto* t = qobject_cast<QTextEdit*>(control)) {
        QObject::connect(t, &QTextEdit::textChanged, t, [t] { notifyCommand(t, EN_CHANGE); });
        t->installEventFilter(focusNotifier());
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(control)) {
        QObject::connect(p, &QPlainTextEdit::textChanged, p, [p] { notifyCommand(p, EN_CHANGE); });
        p->installEventFilter(focusNotifier());
    } else if (auto* lv = qobject_cast<ListView*>(control)) {
        // Gives the index among top-level items; a null item or a nested one gives -1.
        auto rowOf = [lv](QTreeWidgetItem* it) { return it ? lv->indexOfTopLevelItem(it) : -1; };
        QObject::connect(lv, &QTreeWidget::itemChanged, lv, [lv, rowOf](QTreeWidgetItem* it, int col) {
            // itemChanged also fires for changes made by code; these are dropped unless userInput_
            // is above zero at that moment.
            if (lv->userInput_ > 0) {
                NotifyItem n;
                n.code = LVN_ITEMCHANGED;
                n.row = rowOf(it);
                n.column = col;
                notifyHost(lv, n);
            }
        });
        // Column stays -1 here, which tells a change of the current item from a change inside a
        // cell. When the current item is cleared, the row is -1 too.
        QObject::connect(lv, &QTreeWidget::currentItemChanged, lv, [lv, rowOf](QTreeWidgetItem* it) {
            if (lv->userInput_ > 0) {
                NotifyItem n;
                n.code = LVN_ITEMCHANGED;
                n.row = rowOf(it);
                notifyHost(lv, n);
            }
        });
        // Clicks need no userInput_ test, since setting the current item by code does not emit
        // them.
        QObject::connect(lv, &QTreeWidget::itemClicked, lv, [lv, rowOf](QTreeWidgetItem* it, int col) {
            NotifyItem n;
            n.code = NM_CLICK;
            n.row = rowOf(it);
            n.column = col;
            notifyHost(lv, n);
        });
        QObject::connect(lv, &QTreeWidget::itemDoubleClicked, lv, [lv, rowOf](QTreeWidgetItem* it, int col) {
            NotifyItem n;
            n.code = NM_DBLCLK;
            n.row = rowOf(it);
            n.column = col;
            notifyHost(lv, n);
        });
    } else if (auto* tv = qobject_cast<QTreeWidget*>(control)) {
        // Sends a plain Notify, so notifyData<NotifyItem>() is null in the handler and the host
        // has to ask the tree for its current item. Changes made by code are reported as well.
        QObject::connect(tv, &QTreeWidget::currentItemChanged, tv, [tv] {
            Notify n;
            n.code = TVN_SELCHANGED;
            notifyHost(tv, n);
        });
        QObject::connect(tv, &QTreeWidget::itemClicked, tv, [tv] {
            Notify n;
            n.code = NM_CLICK;
            notifyHost(tv, n);
        });
        QObject::connect(tv, &QTreeWidget::itemDoubleClicked, tv, [tv] {
            Notify n;
            n.code = NM_DBLCLK;
            notifyHost(tv, n);
        });
    } else if (auto* lb = qobject_cast<QListWidget*>(control)) {
        // Clicks and keys of the user (a selection set by code is silent).
        QObject::connect(lb, &QListWidget::itemPressed, lb, [lb] { notifyCommand(lb, LBN_SELCHANGE); });
        QObject::connect(lb, &QListWidget::itemDoubleClicked, lb, [lb] { notifyCommand(lb, LBN_DBLCLK); });
    }
}

bool sendCommand(QObject* window, std::uint32_t id, int code)
{
    // A null window also ends here, as the cast of null gives null.
    auto* host = dynamic_cast<ControlHost*>(window);
    if (!host)
        return false;
    // Handlers run on the window's own thread. From another thread the command is queued and false
    // is returned at once, so false does not prove that the command went unhandled.
    if (window->thread() != QThread::currentThread()) {
        postCommand(window, id, code);
        return false;
    }
    bool handled = false;
    guarded("command", id, [&] { handled = host->onCommand(id, code); });
    return handled;
}

void postCommand(QObject* window, std::uint32_t id, int code)
{
    if (!window)
        return;
    // The command is queued even when the caller is on the window's thread, so it runs after the
    // current handler returns to the event loop. The window may be destroyed in the meantime; the
    // command is then dropped. The handler's answer is lost.
    QPointer<QObject> target(window);
    QMetaObject::invokeMethod(
        window,
        [target, id, code] {
            if (target)
                sendCommand(target.data(), id, code);
        },
        Qt::QueuedConnection);
}

void showItem(const QWidget* parent, int id, bool show)
{
    if (QWidget* w = item(parent, id))
        w->setVisible(show);
}

void enableItem(const QWidget* parent, int id, bool enable)
{
    if (QWidget* w = item(parent, id))
        w->setEnabled(enable);
}

void showItems(const QWidget* parent, std::initializer_list<int> ids, bool show)
{
    for (int id : ids)
        showItem(parent, id, show);
}

void enableItems(const QWidget* parent, std::initializer_list<int> ids, bool enable)
{
    for (int id : ids)
        enableItem(parent, id, enable);
}

// Offsets are relative to the current position and add up: a control at (10, 50) moved by (0, -20)
// goes to (10, 30), and a second call takes it to (10, 10). An id listed twice moves twice.
void moveItems(const QWidget* parent, std::initializer_list<int> ids, int dx, int dy)
{
    for (int id : ids)
        if (QWidget* w = item(parent, id))
            w->move(w->pos() + QPoint(dx, dy));
}

QString controlText(const QWidget* w)
{
    if (!w)
        return {};
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->text();
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w))
        return g->title();
    if (auto* c = qobject_cast<const QComboBox*>(w))
        return c->currentText();
    if (auto* t = qobject_cast<const QTextEdit*>(w))
        return t->toPlainText();
    if (auto* p = qobject_cast<const QPlainTextEdit*>(w))
        return p->toPlainText();
    // Tested after the control kinds, so a label shown as its own window still gives its label
    // text, not its title.
    if (w->isWindow())
        return w->windowTitle();
    // Other widgets answer through a property named "text", the one setControlText() writes;
    // without it the result is empty.
    return w->property("text").toString();
}

void setControlText(QWidget* w, const QString& text)
{
    if (!w)
        return;
    if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(text);
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(text);
    else if (auto* c = qobject_cast<QComboBox*>(w)) {
        // On a drop-down list the match ignores letter case, so "com1" selects "COM1"; a text that
        // is not in the list leaves the selection as it was. Neither branch emits textEdited or
        // activated, so the host gets no CBN_ code for the change.
        if (c->isEditable())
            c->setEditText(text);
        else if (const int i = c->findText(text, Qt::MatchFixedString); i >= 0)
            c->setCurrentIndex(i);
    } else if (auto* t = qobject_cast<QTextEdit*>(w))
        t->setPlainText(text);
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        p->setPlainText(text);
    else if (w->isWindow())
        w->setWindowTitle(text);
    else
        w->setProperty("text", text);
}

// A missing control gives an empty string, the same as an empty one; use findItem() first where
// the difference matters.
QString itemText(const QWidget* parent, int id) { return controlText(item(parent, id)); }

void setItemText(const QWidget* parent, int id, const QString& text) { setControlText(item(parent, id), text); }

void setItemInt(const QWidget* parent, int id, std::int64_t value)
{
    setItemText(parent, id, QString::fromStdString(qx::formatInt(value)));
}

void setItemUInt(const QWidget* parent, int id, std::uint64_t value)
{
    setItemText(parent, id, QString::fromStdString(qx::formatUnsigned(value)));
}

std::optional<std::int64_t> itemInt(const QWidget* parent, int id)
{
    const QWidget* w = item(parent, id);
    if (!w)
        return std::nullopt;
    // An optional with a value does not prove that the user typed a number: by the lenient rule
    // "12 px" gives 12 and an empty edit gives 0.
    return qx::parseLeadingInt64(controlText(w).toStdString());
}

std::optional<std::int64_t> itemIntStrict(const QWidget* parent, int id, std::int64_t lo, std::int64_t hi)
{
    const QWidget* w = item(parent, id);
    if (!w)
        return std::nullopt;
    const std::optional<std::int64_t> v = qx::parseInt64(controlText(w).trimmed().toStdString());
    // Both bounds are allowed: with 1 and 10, "10" passes and "11" does not. Missing control, bad
    // text and out of range give the same nullopt.
    if (!v || *v < lo || *v > hi)
        return std::nullopt;
    return v;
}

int itemCheck(const QWidget* parent, int id)
{
    QWidget* w = item(parent, id);
    // QCheckBox is a QAbstractButton too, so it must be tested first: isChecked() cannot express
    // the third state. A missing control falls through to 0.
    if (auto* c = qobject_cast<QCheckBox*>(w))
        return c->checkState() == Qt::Checked ? 1 : c->checkState() == Qt::PartiallyChecked ? 2 : 0;
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->isChecked() ? 1 : 0;
    return 0;
}

void setItemCheck(const QWidget* parent, int id, int state)
{
    QWidget* w = item(parent, id);
    if (auto* c = qobject_cast<QCheckBox*>(w)) {
        // The third state is switched on when needed and not switched off by a later 0 or 1.
        // States outside 0 to 2 differ by kind: 3 clears a check box but checks a radio button.
        if (state == 2)
            c->setTristate(true);
        c->setCheckState(state == 1 ? Qt::Checked : state == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        // Radio buttons of templates are not auto-exclusive (their group
        // object unchecks the others on a click), so code may clear them all.
        b->setChecked(state != 0);
    }
}

int addComboString(QComboBox* combo, const QString& text)
{
    if (!combo)
        return -1;
    // A combo without the property reads as false and gets the entry at its end.
    if (!combo->property("qx.sorted").toBool()) {
        combo->addItem(text);
        return combo->count() - 1;
    }
    int i = 0;
    // Relies on the entries being in order already. Equal texts are passed over, so duplicates go
    // after the existing ones: adding "beta" to "alpha", "Beta", "delta" returns 2. A later
    // insertion can shift indexes returned earlier.
    while (i < combo->count() && QString::compare(combo->itemText(i), text, Qt::CaseInsensitive) <= 0)
        ++i;
    combo->insertItem(i, text);
    return i;
}

// With 100 to 103 and checkId 102, it clears 100, 101 and 103, then checks 102. A checkId outside
// the range is still checked, and one that no control carries gives the warning of item().
void checkRadioButton(const QWidget* parent, int firstId, int lastId, int checkId)
{
    // The range may hold ids that no control carries: they are skipped.
    for (int id = firstId; id <= lastId; ++id)
        if (id != checkId && findItem(parent, id))
            setItemCheck(parent, id, 0);
    setItemCheck(parent, checkId, 1);
}

}  // namespace qx::ui
