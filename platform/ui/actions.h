#pragma once
// One QAction per command id, and menus and tool bars built from tables.
//
// Each command id has one action: menu text, prompt (status-bar text and
// tool tip from the separate prompt table, "prompt\ntip"), picture index
// into the tool-bar image list, and any number of shortcuts from the
// accelerator table. Triggering an action routes its command (command.h).
//
// States are set by the update pass: menus just before they show
// (aboutToShow), tool bars on a coalesced timer, and everything at once
// with updateCommandUI() (tests call it directly).
#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/ui/command.h"

class QAction;
class QMenu;
class QMenuBar;
class QToolBar;
class QWidget;

namespace qx::ui {

class ImageList;

struct CommandDef {
    std::uint32_t id;
    const char* menuText;  // "&Print...\tCtrl+P" (the part after the tab shows the shortcut)
    int image;             // index into the tool-bar images, -1 none
};
struct PromptDef {
    std::uint32_t id;
    const char* prompt;  // "status text\ntool tip"
};
struct AccelDef {
    const char* keys;  // "Ctrl+P", "F12", "Alt+O" (portable text form)
    std::uint32_t id;
};
// A menu as a table: a popup is {depth, "&File", 0}, its items follow with
// depth + 1; {depth, nullptr, 0} is a separator.
struct MenuDef {
    int depth;
    const char* text;
    std::uint32_t id;
};

class CommandActions : public QObject {
    Q_OBJECT
public:
    // The route of the moment, first target first (nulls allowed).
    using RouteProvider = std::function<std::vector<CmdTarget*>()>;

    explicit CommandActions(QObject* parent = nullptr);

    void setRouteProvider(RouteProvider provider) { route_ = std::move(provider); }
    void setImages(const ImageList* images) { images_ = images; }

    void define(std::span<const CommandDef> commands);
    void setPrompts(std::span<const PromptDef> prompts);
    // Adds the shortcuts; a key text that Qt cannot read is skipped and
    // returned.
    QStringList setAccelerators(std::span<const AccelDef> accelerators);

    // The action of a command (made on first use).
    QAction* action(std::uint32_t id);
    bool hasAction(std::uint32_t id) const { return actions_.contains(id); }
    QString statusPrompt(std::uint32_t id) const;
    QString toolTip(std::uint32_t id) const;

    // Builds menus into a menu bar or a menu; returns the top-level menus.
    QList<QMenu*> buildMenu(QMenuBar* bar, std::span<const MenuDef> items);
    void buildMenu(QMenu* menu, std::span<const MenuDef> items);
    // Fills a tool bar from a button list (0 = separator). A button whose id
    // has an embedded control (addControl) shows the control.
    void buildToolBar(QToolBar* bar, std::span<const std::uint32_t> buttons);
    // An embedded control for a command id (the combo of a tool bar); its
    // enabled state follows the update pass.
    void addControl(std::uint32_t id, QWidget* control);

    // Runs the command of an action through the route.
    bool trigger(std::uint32_t id);

    // The accelerator table: the command of a key (0: none). A key of the
    // numeric keypad stands for the same key elsewhere; a key given to two
    // commands stands for the first.
    std::uint32_t commandOfKey(QKeyCombination key) const;
    // Runs a command as a key of the table does: only while its update rule
    // (asked now) leaves it enabled; true when it ran.
    bool triggerIfEnabled(std::uint32_t id);

    // Update pass over the given actions, over a menu, over the tool bars.
    void updateActions(const QList<QAction*>& actions);
    void updateMenu(QMenu* menu);
    void updateToolBars();
    // Every action and control.
    void updateCommandUI();
    // Coalesces requests into one tool-bar update on the next event loop pass.
    void requestToolBarUpdate();

    // Shortcut conflicts: a key given to two commands, a key equal to the
    // Alt+letter of a menu title's mnemonic, or a key the MDI windows use
    // themselves (closing and switching child windows). One text per
    // conflict; empty when there is none.
    QStringList ambiguousShortcuts(const QMenuBar* menuBar = nullptr) const;

private:
    // The prompt's tip, else the action's own text as a tip shows it.
    void applyToolTip(QAction* a, std::uint32_t id) const;
    std::vector<CmdTarget*> currentRoute() const;
    void updateOne(std::uint32_t id, QAction* action, QWidget* control, const std::vector<CmdTarget*>& route);

    RouteProvider route_;
    const ImageList* images_ = nullptr;
    QHash<std::uint32_t, QAction*> actions_;
    QHash<std::uint32_t, QString> prompts_;
    QHash<std::uint32_t, QList<QKeySequence>> keys_;
    QHash<int, std::uint32_t> keyCommands_;  // QKeyCombination::toCombined() -> command
    QHash<std::uint32_t, QPointer<QWidget>> controls_;
    QList<QPointer<QToolBar>> toolBars_;
    bool updatePending_ = false;
};

// The command id an action stands for (0 for none).
std::uint32_t actionCommandId(const QAction* action);

}  // namespace qx::ui
