#pragma once
// The Send To submenu of a channel's context menu, filled from the
// application's Send To list (app/model/sendto.h).
#include <QMenu>

class QxSendToList;

// Fills a channel menu's Send To submenu: removes the placeholder at
// position 0 (when there is one), then inserts the names (a "&" doubled,
// so it shows as written) with commands 5011 + position, building the list
// first when it is not. 1 when the list is built, 0 when it could not be.
int BuildSendToMenu(QMenu& submenu, QxSendToList& list);
