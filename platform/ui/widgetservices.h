#pragma once
// The window services of the running program: message boxes as QMessageBox,
// the beep, the common dialogs (files, folders, colours, printing) and the
// wait cursor. installWidgetServices() makes them current at start-up;
// tests install scripted ones instead (tests/support/gui_test.h).
#include <QColor>
#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/ui/services.h"

class QFileIconProvider;
class QMessageBox;
class QPrinter;
class QWidget;

namespace qx::ui {

// Message boxes owned by the owner window or the active window; while one
// is shown the registered splash window is hidden.
class WidgetMessageService : public MessageService {
public:
    int show(const MessageBoxRequest& request) override;
    void beep() override;
};

// The width a box needs for its title to show whole in the desktop's title
// bar (the title and room for the window's icon and buttons).
int messageBoxTitleRoom(const QString& title);
// Lays out a box before it is shown: at least as wide as its title needs,
// and a text of tab-separated columns ("Path:\t\t/usr/lib/...") as columns
// whose values start at one edge, each line whole while the screen has
// room for it. The box runs through the layer's modal runner (dialog.h).
void fitMessageBox(QMessageBox& box);

// The splash window that boxes hide while they are shown (null: none).
void setSplashWindow(QWidget* splash);
QWidget* splashWindow();

// A window that owns every box shown while it is set and the box names no
// owner (also a box without owner), so that the boxes stand above it: a
// modeless progress window while its work shows boxes (null: none).
void setBoxOwner(QWidget* owner);
QWidget* boxOwner();

// ---------------------------------------------------------------------------
// Common dialogs
// ---------------------------------------------------------------------------

struct FileDialogRequest {
    QWidget* parent = nullptr;
    QString title;
    QString folder;               // initial folder
    QString fileName;             // initial name
    QString filter;               // "Signal files (*.sig);;All files (*)"
    QString defaultExtension;     // added to a name typed without one ("sig")
    bool mustExist = true;        // open: only existing files
    bool multiSelect = false;     // open: several files
    bool overwritePrompt = true;  // save: ask before replacing
    // Open with a preview: a widget shown beside the file list (the dialog
    // is then Qt's own, not the desktop's) and told the current file.
    QWidget* preview = nullptr;
    std::function<void(const QString& path)> onCurrentChanged;
};

class DialogService {
public:
    virtual ~DialogService() = default;
    // Chosen files; empty when cancelled.
    virtual QStringList openFiles(const FileDialogRequest& r) = 0;
    virtual QString saveFile(const FileDialogRequest& r) = 0;
    virtual QString folder(QWidget* parent, const QString& title, const QString& start) = 0;
    virtual std::optional<QColor> color(QWidget* parent, const QColor& initial) = 0;
    // The print dialog (setup = the printer set-up form): false when cancelled.
    virtual bool print(QWidget* parent, QPrinter& printer, bool setup) = 0;
};

// The program's print set-up (File > Print Setup): the printer, the page
// (size, orientation, margins) and the colour mode that every print and
// print preview starts from. GUI thread.
QPrinter& printSetup();
// Starts `printer` from the print set-up.
void applyPrintSetup(QPrinter& printer);

// A file dialog whose file-name field may hold a pattern ("*.sig"): a name
// with a wildcard is never taken as a file. Accepting one selects the filter
// of that pattern when the list has it and keeps the dialog open.
// The file list gives a file that one of the dialog's filters lists by its
// extension the name of that filter as its type ("Setup files" for
// "Setup files (*.ini)"); other files keep the system's type.
class FileDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit FileDialog(QWidget* parent = nullptr, const QString& caption = {}, const QString& directory = {},
                        const QString& filter = {});
    // Whether a text typed as a file name is a pattern ("*" or "?").
    static bool IsPattern(const QString& name);
    // The name of the first of `filters` whose patterns list the extension
    // of `fileName` ("*.sig"), without its patterns; empty when none does.
    static QString FilterTypeOf(const QStringList& filters, const QString& fileName);

protected:
    void accept() override;
    // The detail list's columns: name, size and date as wide as their
    // widest entries, the type in the room left.
    void showEvent(QShowEvent* e) override;

private:
    // The file list's icons and types (see above), once the list exists.
    void useFilterTypes();
    QFileIconProvider* types_ = nullptr;
};

// The folder a file dialog starts in: `folder` when it exists, else its
// nearest existing parent, else the current folder; never a missing folder,
// whose name the dialog would put into its file-name field.
QString existingFolder(const QString& folder);

class WidgetDialogService : public DialogService {
public:
    QStringList openFiles(const FileDialogRequest& r) override;
    QString saveFile(const FileDialogRequest& r) override;
    QString folder(QWidget* parent, const QString& title, const QString& start) override;
    std::optional<QColor> color(QWidget* parent, const QColor& initial) override;
    bool print(QWidget* parent, QPrinter& printer, bool setup) override;
};

// Installs a dialog service (null: the widget one) and returns the previous
// one (caller-owned).
DialogService* setDialogService(DialogService* service);
DialogService& dialogService();

// The window services (message boxes, beep, common dialogs) become current.
void installWidgetServices();

// The wait cursor while an object lives; nests.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    // Number of live wait cursors (tests).
    static int depth();
};

}  // namespace qx::ui
