/*
 * Menu items carry a command id as a property on their QAction, and popupMenu returns the id of
 * the chosen one through the installed service. The service pointer is never null, because the
 * widget service takes the place of null.
 */
#include "platform/ui/popupmenu.h"

#include <QAction>
#include <QMenu>
#include <atomic>

#include "platform/ui/actions.h"
#include "platform/ui/command.h"

namespace qx::ui {

namespace {

constexpr const char* kCommandIdProperty = "qx.commandId";  // as the command actions carry it

class WidgetPopupMenuService final : public PopupMenuService {
public:
    std::uint32_t track(QMenu& menu, const QPoint& globalPos) override
    {
        QAction* chosen = menu.exec(globalPos);
        return chosen ? actionCommandId(chosen) : 0;
    }
};

WidgetPopupMenuService gWidgetPopups;
std::atomic<PopupMenuService*> gPopups{&gWidgetPopups};

}  // namespace

QAction* addMenuCommand(QMenu& menu, const QString& text, std::uint32_t id, QAction* before)
{
    auto* a = new QAction(text, &menu);
    setMenuCommand(a, id);
    if (before)
        menu.insertAction(before, a);
    else
        menu.addAction(a);
    return a;
}

void setMenuCommand(QAction* action, std::uint32_t id)
{
    if (action)
        action->setProperty(kCommandIdProperty, id);
}

QAction* findMenuCommand(const QMenu& menu, std::uint32_t id)
{
    // Depth first: an item that opens a submenu is searched through but never matches itself.
    for (QAction* a : menu.actions()) {
        if (a->menu()) {
            if (QAction* inner = findMenuCommand(*a->menu(), id))
                return inner;
        } else if (!a->isSeparator() && actionCommandId(a) == id) {
            return a;
        }
    }
    return nullptr;
}

PopupMenuService* setPopupMenuService(PopupMenuService* service)
{
    PopupMenuService* previous = gPopups.exchange(service ? service : &gWidgetPopups);
    // The built-in service is reported as null, so a caller can pass the result back here to
    // restore what was installed before.
    return previous == &gWidgetPopups ? nullptr : previous;
}

PopupMenuService& popupMenuService() { return *gPopups.load(); }

std::uint32_t popupMenu(QMenu& menu, const QPoint& globalPos, MenuAlign align)
{
    // For Right, a point at x 500 and a hinted width of 180 put the left edge at 320.
    const QPoint at = align == MenuAlign::Right ? globalPos - QPoint(menu.sizeHint().width(), 0) : globalPos;
    // Stays 0 if the service throws, which the caller sees as a dismissed menu.
    std::uint32_t chosen = 0;
    guarded("popup menu", 0, [&] { chosen = popupMenuService().track(menu, at); });
    return chosen;
}

}  // namespace qx::ui
