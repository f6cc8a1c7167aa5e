/*
 * Fills a submenu with one command per Send To entry, and keeps the path of one temporary folder
 * in a file-wide variable until it is removed.
 */
#include "app/display/sendtomenu.h"

#include "app/model/sendto.h"
#include "app/res/commandids.h"
#include "platform/paths/paths.h"
#include "platform/ui/popupmenu.h"

namespace {

// The folder of this run, once made.
std::filesystem::path g_sendToFolder;

}  // namespace

int BuildSendToMenu(QMenu& submenu, QxSendToList& list)
{
    const QList<QAction*> actions = submenu.actions();
    if (!actions.isEmpty()) {
        QAction* placeholder = actions.front();
        submenu.removeAction(placeholder);
        // removeAction only detaches the action; it is deleted here just when the submenu is its
        // parent, as another owner may still use it.
        if (placeholder->parent() == &submenu)
            delete placeholder;
    }
    if (!list.Build())
        return 0;
    for (int i = 0; const SendToEntry* e = list.FindByIndex(i); ++i) {
        QString text = QString::fromStdString(e->Name());
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // Read again for each entry, since the insert before it has shifted what the submenu still
        // holds.
        const QList<QAction*> now = submenu.actions();
        QAction* before = i < now.size() ? now[i] : nullptr;
        qx::ui::addMenuCommand(submenu, text, kCmdSendToFirst + static_cast<std::uint32_t>(i), before);
    }
    return 1;
}

std::filesystem::path QxSendToFileFolder()
{
    // A failed creation leaves the path empty, so the next call tries again.
    if (g_sendToFolder.empty())
        g_sendToFolder = qx::makeTempDir("sendto");
    return g_sendToFolder;
}

void QxRemoveSendToFileFolder()
{
    if (g_sendToFolder.empty())
        return;
    std::error_code ec;
    // With the error code a failed delete does not throw, and the path is forgotten either way.
    std::filesystem::remove_all(g_sendToFolder, ec);
    g_sendToFolder.clear();
}
