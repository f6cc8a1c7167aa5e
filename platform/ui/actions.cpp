/*
 * Turns tables of commands, prompts, keys, menus and buttons into Qt widgets whose entries share
 * one action per command id, so text, shortcuts and state are kept in one place. A triggered
 * action goes through trigger(), which builds the route of the moment and hands the id to
 * routeCommand(). State comes back the other way: an update pass wraps an action or an embedded
 * control in an ActionCmdUI and lets routeUpdate() set it. Order matters in two places: define()
 * takes icons only from images already set, and buildToolBar() embeds only controls already added.
 */
#include "platform/ui/actions.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolBar>
#include <QWidgetAction>
#include <algorithm>

#include "platform/ui/imagelist.h"

namespace qx::ui {

namespace {

constexpr const char* kIdProperty = "qx.commandId";
constexpr const char* kCheckProperty = "qx.check";

// Applies an update handler's settings to an action or an embedded control.
class ActionCmdUI final : public CmdUI {
public:
    ActionCmdUI(std::uint32_t id, QAction* action, QWidget* control) : CmdUI(id), action_(action), control_(control) {}
    void enable(bool on) override
    {
        if (action_)
            action_->setEnabled(on);
        if (control_)
            control_->setEnabled(on);
    }
    // A command becomes checkable only when an update handler first sets its check, so commands
    // without such a handler never show a box. An embedded control alone ignores the call.
    void setCheck(int state) override
    {
        if (!action_)
            return;
        if (!action_->isCheckable())
            action_->setCheckable(true);
        // Qt knows just on and off here, so a state of 2 shows as checked; the property below
        // keeps the exact number.
        action_->setChecked(state != 0);
        action_->setProperty(kCheckProperty, state);
    }
    void setRadio(bool on) override
    {
        setCheck(on ? 1 : 0);
        if (action_)
            action_->setProperty("qx.radio", true);
    }
    void setText(const QString& text) override
    {
        if (action_ && action_->text() != text)
            action_->setText(text);
    }

private:
    QAction* action_;
    QWidget* control_;
};

QString keyText(const QKeySequence& k) { return k.toString(QKeySequence::PortableText); }

// A command's text as a tool tip shows it: without its mnemonic marks, its
// shortcut after the text in parentheses ("&One Shot\tCtrl+1" gives "One
// Shot (Ctrl+1)"), never a tab character, which a tip draws over the text.
QString plainToolTip(const QString& text)
{
    const QString label = text.section(QLatin1Char('\t'), 0, 0);
    const QString keys = text.section(QLatin1Char('\t'), 1).trimmed();
    QString plain;
    for (qsizetype i = 0; i < label.size(); ++i) {
        // A mark drops out and the character after it is kept: "Save && Exit" gives "Save & Exit".
        // A lone "&" at the very end marks nothing and stays.
        if (label[i] == QLatin1Char('&') && i + 1 < label.size())
            ++i;  // "&&" stands for one "&"
        plain += label[i];
    }
    // Trimming follows the removal, so "Open ..." leaves no trailing space; "&Print...\tCtrl+P"
    // ends as "Print (Ctrl+P)".
    plain.remove(QStringLiteral("..."));
    plain = plain.trimmed();
    return keys.isEmpty() ? plain : plain + QStringLiteral(" (") + keys + QLatin1Char(')');
}

}  // namespace

std::uint32_t actionCommandId(const QAction* action) { return action ? action->property(kIdProperty).toUInt() : 0; }

CommandActions::CommandActions(QObject* parent) : QObject(parent) {}

void CommandActions::define(std::span<const CommandDef> commands)
{
    for (const CommandDef& c : commands) {
        // Defining an id again changes the existing action in place, and with it each menu and bar
        // that holds it. A null text or a negative image leaves the old value.
        QAction* a = action(c.id);
        if (c.menuText)
            a->setText(QString::fromUtf8(c.menuText));
        if (images_ && c.image >= 0)
            a->setIcon(images_->icon(c.image));
    }
}

void CommandActions::setPrompts(std::span<const PromptDef> prompts)
{
    for (const PromptDef& p : prompts) {
        // Prompts may come before or after the actions: an existing action is brought up to date
        // here, a later one reads the stored prompt in action(). A null prompt is stored as empty
        // text, which makes the tip fall back to the action's text.
        prompts_.insert(p.id, QString::fromUtf8(p.prompt ? p.prompt : ""));
        if (QAction* a = actions_.value(p.id)) {
            a->setStatusTip(statusPrompt(p.id));
            applyToolTip(a, p.id);
        }
    }
}

QStringList CommandActions::setAccelerators(std::span<const AccelDef> accelerators)
{
    QStringList bad;
    for (const AccelDef& a : accelerators) {
        const QKeySequence k = QKeySequence::fromString(QString::fromUtf8(a.keys), QKeySequence::PortableText);
        // Qt reports a key name it cannot read as Key_unknown rather than as an empty sequence, so
        // both are tested.
        if (k.isEmpty() || k[0].key() == Qt::Key_unknown) {
            bad.append(QString::fromUtf8(a.keys));
            continue;
        }
        keys_[a.id].append(k);
        // The lookup behind commandOfKey() is asked about one key press, so a sequence of several
        // strokes such as "Ctrl+K, Ctrl+C" works only as an action shortcut. The first command to
        // claim a key keeps it.
        if (k.count() == 1 && !keyCommands_.contains(k[0].toCombined()))
            keyCommands_.insert(k[0].toCombined(), a.id);
        // setShortcuts() replaces the whole list, so the keys gathered so far for this id, from
        // earlier calls too, are passed again.
        action(a.id)->setShortcuts(keys_[a.id]);
    }
    return bad;
}

QAction* CommandActions::action(std::uint32_t id)
{
    if (QAction* a = actions_.value(id))
        return a;
    auto* a = new QAction(this);
    a->setProperty(kIdProperty, id);
    // The default context would tie the keys to the window that holds the action; this one lets
    // them work in any window of the program.
    a->setShortcutContext(Qt::ApplicationShortcut);
    if (prompts_.contains(id))
        a->setStatusTip(statusPrompt(id));
    applyToolTip(a, id);
    // A text set later (menus, update handlers) gives the tip again.
    connect(a, &QAction::changed, this, [this, a, id] { applyToolTip(a, id); });
    // The id is captured, not the route: trigger() looks up the targets when the user acts, so one
    // action serves whichever view is active then.
    connect(a, &QAction::triggered, this, [this, id] { trigger(id); });
    actions_.insert(id, a);
    return a;
}

// The part before the first line break: "Prints the page\nPrint" gives "Prints the page" here and
// "Print" from toolTip().
QString CommandActions::statusPrompt(std::uint32_t id) const { return prompts_.value(id).section('\n', 0, 0); }

void CommandActions::applyToolTip(QAction* a, std::uint32_t id) const
{
    QString tip = toolTip(id);
    if (tip.isEmpty())
        tip = plainToolTip(a->text());
    // This also runs on QAction::changed, which setToolTip() emits itself; the comparison ends
    // that loop on the second call.
    if (a->toolTip() != tip)
        a->setToolTip(tip);
}

QString CommandActions::toolTip(std::uint32_t id) const
{
    const QString p = prompts_.value(id);
    return p.contains('\n') ? p.section('\n', 1) : QString();
}

void CommandActions::buildMenu(QMenu* menu, std::span<const MenuDef> items)
{
    if (!menu || items.empty())
        return;
    // Depth is measured from the first entry, so the same code serves a top menu and, by
    // recursion, a popup at any level.
    const int base = items.front().depth;
    // Each popup gets its own connection through the recursion, so its items are updated just
    // before that popup opens, not when its parent does.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { updateMenu(menu); });
    for (std::size_t i = 0; i < items.size(); ++i) {
        const MenuDef& m = items[i];
        if (m.depth != base)
            continue;
        if (!m.text) {
            menu->addSeparator();
        } else if (m.id == 0) {
            // A popup: its items are the deeper entries that follow.
            std::size_t end = i + 1;
            while (end < items.size() && items[end].depth > base)
                ++end;
            // With entries of depth 1 (item), 1 (popup), 2, 2, 1, the popup at index 1 finds end =
            // 4, passes on entries 2 and 3, and sets i to 3; the loop's own step then goes to
            // entry 4.
            QMenu* sub = menu->addMenu(QString::fromUtf8(m.text));
            buildMenu(sub, items.subspan(i + 1, end - i - 1));
            i = end - 1;
        } else {
            QAction* a = action(m.id);
            // Text given by define() or by an earlier menu wins; the menu table only fills in an
            // action that has none.
            if (a->text().isEmpty())
                a->setText(QString::fromUtf8(m.text));
            menu->addAction(a);
        }
    }
}

QList<QMenu*> CommandActions::buildMenu(QMenuBar* bar, std::span<const MenuDef> items)
{
    QList<QMenu*> menus;
    if (!bar)
        return menus;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const MenuDef& m = items[i];
        // A top-level entry with text becomes a menu whatever its id. Deeper entries are consumed
        // below together with their menu, and those without one before them are skipped.
        if (m.depth != 0 || !m.text)
            continue;
        std::size_t end = i + 1;
        while (end < items.size() && items[end].depth > 0)
            ++end;
        QMenu* menu = bar->addMenu(QString::fromUtf8(m.text));
        buildMenu(menu, items.subspan(i + 1, end - i - 1));
        menus.append(menu);
        i = end - 1;
    }
    return menus;
}

void CommandActions::buildToolBar(QToolBar* bar, std::span<const std::uint32_t> buttons)
{
    if (!bar)
        return;
    for (std::uint32_t id : buttons) {
        if (id == 0) {
            bar->addSeparator();
        } else if (QWidget* control = controls_.value(id)) {
            // The bar makes a separate action to hold the widget. It is given the command id so
            // that the update passes can match it to the control, and it is not entered in
            // actions_.
            QAction* holder = bar->addWidget(control);
            holder->setProperty(kIdProperty, id);
        } else {
            bar->addAction(action(id));
        }
    }
    // A bar filled in several calls is registered once, so a pass does not update it twice.
    if (!toolBars_.contains(bar))
        toolBars_.append(bar);
}

void CommandActions::addControl(std::uint32_t id, QWidget* control) { controls_.insert(id, control); }

bool CommandActions::trigger(std::uint32_t id)
{
    const std::vector<CmdTarget*> route = currentRoute();
    const bool handled = routeCommand(route, id);
    // Asked for even when nothing handled the command: Qt flips a checkable action's mark on a
    // click, and the update pass puts the true state back.
    requestToolBarUpdate();
    return handled;
}

std::uint32_t CommandActions::commandOfKey(QKeyCombination key) const
{
    // Only the keypad flag is dropped; Ctrl with the keypad's 5 is looked up as Ctrl+5.
    const QKeyCombination plain(key.keyboardModifiers() & ~Qt::KeypadModifier, key.key());
    return keyCommands_.value(plain.toCombined(), 0);
}

bool CommandActions::triggerIfEnabled(std::uint32_t id)
{
    // An update handler that does not decide leaves the command enabled.
    RecordingCmdUI state(id);
    state.enabled = true;
    // The rule is asked afresh because the action's own enabled flag may date from the last time
    // its menu opened. The answer goes into a local object, so no widget changes.
    routeUpdate(currentRoute(), state);
    return state.enabled && trigger(id);
}

std::vector<CmdTarget*> CommandActions::currentRoute() const
{
    std::vector<CmdTarget*> route = route_ ? route_() : std::vector<CmdTarget*>{};
    // The application target comes last, as the fallback for commands no other target handles. It
    // is null while none is installed, which the routing functions skip.
    if (route.empty() || route.back() != appTarget())
        route.push_back(appTarget());
    return route;
}

// Callers pass either an action or a control and null for the other, so a control's state does not
// spill over to the shared action.
void CommandActions::updateOne(std::uint32_t id, QAction* action, QWidget* control,
                               const std::vector<CmdTarget*>& route)
{
    ActionCmdUI ui(id, action, control);
    routeUpdate(route, ui);
}

void CommandActions::updateActions(const QList<QAction*>& list)
{
    // The route is built once, so all items of the list are judged against the same targets.
    const std::vector<CmdTarget*> route = currentRoute();
    for (QAction* a : list) {
        const std::uint32_t id = actionCommandId(a);
        if (!id || a->isSeparator() || a->menu())
            continue;
        // An embedded control is reached through the action that holds it; the widget is updated,
        // not the holder.
        if (auto* holder = qobject_cast<QWidgetAction*>(a))
            updateOne(id, nullptr, holder->defaultWidget(), route);
        else if (QWidget* control = controls_.value(id); control && actions_.value(id) != a)
            updateOne(id, nullptr, control, route);
        else
            updateOne(id, a, nullptr, route);
    }
}

void CommandActions::updateMenu(QMenu* menu)
{
    if (menu)
        updateActions(menu->actions());
}

void CommandActions::updateToolBars()
{
    // Cleared first: a queued timer then finds nothing to do, while a request made by an update
    // handler during this pass queues a new one.
    updatePending_ = false;
    const std::vector<CmdTarget*> route = currentRoute();
    for (const QPointer<QToolBar>& bar : toolBars_) {
        if (!bar)
            continue;
        for (QAction* a : bar->actions()) {
            const std::uint32_t id = actionCommandId(a);
            if (!id || a->isSeparator())
                continue;
            QWidget* control = controls_.value(id);
            if (control && actions_.value(id) != a)
                updateOne(id, nullptr, control, route);
            else
                updateOne(id, a, nullptr, route);
        }
    }
}

void CommandActions::updateCommandUI()
{
    const std::vector<CmdTarget*> route = currentRoute();
    // Covers commands that are on no menu or bar. Update handlers must not create actions or
    // controls during this walk, since an insert into the hash invalidates its iterators.
    for (auto it = actions_.cbegin(); it != actions_.cend(); ++it)
        updateOne(it.key(), it.value(), nullptr, route);
    for (auto it = controls_.cbegin(); it != controls_.cend(); ++it)
        if (it.value())
            updateOne(it.key(), nullptr, it.value(), route);
    updatePending_ = false;
}

void CommandActions::requestToolBarUpdate()
{
    if (updatePending_)
        return;
    updatePending_ = true;
    // The zero timer fires once control is back in the event loop, so several commands run in one
    // go cost one pass. Having this object as context drops the call if it is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (updatePending_)
            updateToolBars();
    });
}

QStringList CommandActions::ambiguousShortcuts(const QMenuBar* menuBar) const
{
    QStringList out;
    QHash<QString, std::uint32_t> owner;  // key text -> first command
    std::vector<std::uint32_t> ids(keys_.keyBegin(), keys_.keyEnd());
    // Hash order varies between runs; sorting keeps the report stable and makes the lowest id the
    // owner of a shared key.
    std::sort(ids.begin(), ids.end());
    for (std::uint32_t id : ids) {
        for (const QKeySequence& k : keys_.value(id)) {
            const QString t = keyText(k);
            auto it = owner.find(t);
            // Ctrl+P on commands 10, 20 and 30 gives two texts, 10 with 20 and 10 with 30, as the
            // owner is not replaced. The same key listed twice for one command is no conflict.
            if (it != owner.end() && it.value() != id)
                out.append(QStringLiteral("%1: commands %2 and %3").arg(t).arg(it.value()).arg(id));
            else
                owner.insert(t, id);
        }
    }
    if (menuBar) {
        for (QAction* menu : menuBar->actions()) {
            const QString text = menu->text();
            const qsizetype amp = text.indexOf('&');
            // "&File" claims Alt+F. A title without a mark, with the mark at its end, or starting
            // its marks with a literal "&&" claims no key.
            if (amp < 0 || amp + 1 >= text.size() || text[amp + 1] == '&')
                continue;
            const QString t = keyText(QKeySequence(QStringLiteral("Alt+") + text[amp + 1].toUpper()));
            if (owner.contains(t))
                out.append(QStringLiteral("%1: command %2 and the menu \"%3\"").arg(t).arg(owner.value(t)).arg(text));
        }
    }
    // The child windows' own keys: close and switch.
    QList<QKeySequence> mdiKeys = QKeySequence::keyBindings(QKeySequence::Close);
    mdiKeys << QKeySequence(Qt::CTRL | Qt::Key_Tab) << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab);
    for (const QKeySequence& k : mdiKeys) {
        const QString t = keyText(k);
        if (owner.contains(t))
            out.append(QStringLiteral("%1: command %2 and the child windows").arg(t).arg(owner.value(t)));
    }
    return out;
}

}  // namespace qx::ui
