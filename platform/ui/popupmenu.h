#pragma once
// Context menus through one service: the program builds a QMenu whose items
// carry command ids (addMenuCommand) and asks popupMenu for the user's
// choice. The call returns when the user chose an item or dismissed the
// menu; the caller then runs the chosen command. Items are not connected to
// handlers (the chosen one is triggered, which toggles a checkable item, but
// the command runs once, by the caller).
//
// Tests install a scripted service (tests/support/gui_test.h) that names the
// item to choose; a menu the test did not expect fails it.
#include <QPoint>
#include <QString>
#include <cstdint>

class QAction;
class QMenu;

namespace qx::ui {

// Adds an item with a command id; `before` (may be null) places it.
QAction* addMenuCommand(QMenu& menu, const QString& text, std::uint32_t id, QAction* before = nullptr);
// Sets the command id of an item made otherwise.
void setMenuCommand(QAction* action, std::uint32_t id);
// The item of a command id in a menu or its submenus (null when none).
QAction* findMenuCommand(const QMenu& menu, std::uint32_t id);

class PopupMenuService {
public:
    virtual ~PopupMenuService() = default;
    // Shows the menu at `globalPos` and answers the chosen command id, 0
    // when the user dismissed it (or chose an item without id).
    virtual std::uint32_t track(QMenu& menu, const QPoint& globalPos) = 0;
};

// Installs a service (null: the widget one, QMenu::exec) and returns the
// previous one (caller-owned).
PopupMenuService* setPopupMenuService(PopupMenuService* service);
PopupMenuService& popupMenuService();

// How the menu stands against the point: its top-left corner there, or its
// top-right corner (right-aligned tracking).
enum class MenuAlign { Left, Right };
// Shows a context menu and answers the chosen command id (0: none).
std::uint32_t popupMenu(QMenu& menu, const QPoint& globalPos, MenuAlign align = MenuAlign::Left);

}  // namespace qx::ui
