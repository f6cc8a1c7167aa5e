#pragma once
// The Send To submenu of a channel's context menu, filled from the
// application's Send To list (app/model/sendto.h), and the folder that the
// files sent to targets are written to.
//
// User-interface thread only.
#include <QMenu>
#include <filesystem>

class QxSendToList;

// Fills a channel menu's Send To submenu: removes the placeholder at
// position 0 (when there is one), then inserts the names (a "&" doubled,
// so it shows as written) with commands 5011 + position, building the list
// first when it is not. 1 when the list is built, 0 when it could not be.
int BuildSendToMenu(QMenu& submenu, QxSendToList& list);

// The private folder of this run that holds the channel files sent to
// targets: made at the first send (a "sendto-XXXXXX" folder in the
// temporary folder), empty when it cannot be made.
std::filesystem::path QxSendToFileFolder();
// Removes that folder with the files in it. The program does so when it
// ends, not when a target starts: a target reads its file whenever it
// wants while the program runs (a program that hands the file on to
// another, or opens it late, still finds it).
void QxRemoveSendToFileFolder();
