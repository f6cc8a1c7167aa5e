// The setup resource library: the installer's "Setup" wizard dialog
// templates, its banner bitmap, and GotoURL, which opens a web address in
// the user's browser. The installer loads the library and calls GotoURL by
// its plain C name; nothing else of the suite loads it.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/dlgtemplate.h"

extern "C" {
// True when a program was started to show the address. Shows nothing.
__attribute__((visibility("default"))) int GotoURL(const char* address);
}

namespace qxres {

inline constexpr int kFirstSetupTemplate = 13030;
inline constexpr int kLastSetupTemplate = 13034;
inline constexpr int kSetupBitmap = 26567;
// The face the templates name; the builder gives them the application font.
inline constexpr char kSetupFontName[] = "MS Sans Serif";

// Control ids of the common frame.
inline constexpr int IDC_SETUP_BACK = 12;
inline constexpr int IDC_SETUP_TITLE = 50;
inline constexpr int IDC_SETUP_SUBTITLE = 51;
inline constexpr int IDC_SETUP_BANNER = 52;
inline constexpr int IDC_SETUP_BANNER_SPEC = 1200;
inline constexpr int IDC_SETUP_SEPARATOR = 1300;
inline constexpr int IDC_SETUP_HIDDEN = 7;

// A template by id (13030 to 13034); null for any other id.
const qx::ui::DialogTemplate* setupTemplate(int id);
// The banner bitmap: 70 x 39 pixels, sixteen colours.
QImage setupBitmap(int id = kSetupBitmap);

// The link opening behind GotoURL.
bool gotoUrl(std::string_view address);

// The open command of web pages cut at its "%1" placeholder (at the opening
// quote of a quoted one), followed by a blank and the address.
std::string composeOpenCommand(std::string_view openCommand, std::string_view address);

// Starts a program with an argument vector (never through a shell); tests
// replace it. The previous starter is returned (empty: the real one).
using ProcessStarter = std::function<bool(const QString& program, const QStringList& args)>;
ProcessStarter setProcessStarter(ProcessStarter starter);

}  // namespace qxres
