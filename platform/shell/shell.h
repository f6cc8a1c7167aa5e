#pragma once
// The shell's "open" and the start of programs. "Open": web links and
// local documents (the manual) are handed to the desktop's handler. Only the schemes http, https and file are
// opened; anything else (a command, another scheme, a text without scheme)
// is refused without being looked at further, so no text from a file or a
// control can start a program. Tests replace the opener.
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace qx {

enum class OpenUrlResult {
    Opened,
    NotAllowed,  // empty, not a URL, or a scheme outside the allow-list
    Failed,      // allowed, but the desktop could not open it
};

// http, https or file (compared without letter case), with something to open.
bool isAllowedUrl(const QUrl& url);

// Opens an allowed URL through the opener (QDesktopServices::openUrl unless
// replaced). The text form is parsed strictly; a local path is not taken as
// a file URL: pass QUrl::fromLocalFile for that.
OpenUrlResult openUrl(const QUrl& url);
OpenUrlResult openUrl(const QString& text);

// Replaces the opener (an empty one restores the desktop's) and returns the
// previous one. The opener answers whether the URL could be opened.
using UrlOpener = std::function<bool(const QUrl&)>;
UrlOpener setUrlOpener(UrlOpener opener);

// The desktop's default web browser as an argument vector, its program
// first (an absolute path): the handler that the desktop's mimeapps.list
// files name for "x-scheme-handler/http" (else for "text/html"), with the
// Exec of its desktop entry up to its first field code of a URL or file
// (%u, %U, %f, %F) and without its other field codes. Empty when none is
// named or its entry or program cannot be used. The caller appends the
// address as one argument of its own.
QStringList defaultBrowserCommand();

// The program a name stands for: a path with a '/' as it is, else the
// executable of that name on the search path; empty when it is no
// executable file.
QString findProgram(const QString& program);

// Starts a program detached from this one: `arguments` reach it one by one
// as given (an argument vector, never a shell command line), in
// `workingFolder` (empty: the current folder), in a session of its own and
// with no descriptor of this process besides standard input, output and
// error. False when the program or the folder is missing or the program
// could not be started; `error` (when given) then receives the system's
// text of the reason.
bool startDetached(const QString& program, const QStringList& arguments, const QString& workingFolder = {},
                   QString* error = nullptr);

}  // namespace qx
