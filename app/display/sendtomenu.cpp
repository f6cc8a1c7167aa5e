#include "app/display/sendtomenu.h"

#include "app/model/sendto.h"
#include "app/res/commandids.h"
#include "platform/ui/popupmenu.h"

int BuildSendToMenu(QMenu& submenu, QxSendToList& list)
{
    const QList<QAction*> actions = submenu.actions();
    if (!actions.isEmpty()) {
        QAction* placeholder = actions.front();
        submenu.removeAction(placeholder);
        if (placeholder->parent() == &submenu)
            delete placeholder;
    }
    if (!list.Build())
        return 0;
    for (int i = 0; const SendToEntry* e = list.FindByIndex(i); ++i) {
        QString text = QString::fromStdString(e->Name());
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        const QList<QAction*> now = submenu.actions();
        QAction* before = i < now.size() ? now[i] : nullptr;
        qx::ui::addMenuCommand(submenu, text, kCmdSendToFirst + static_cast<std::uint32_t>(i), before);
    }
    return 1;
}
