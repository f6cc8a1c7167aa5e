#include "platform/ui/widgetservices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QScreen>
#include <QSpacerItem>
#include <QTextDocument>
#include <QTreeView>
#include <algorithm>
#include <atomic>

#include "platform/ui/dialog.h"
#include "platform/ui/guithread.h"

namespace qx::ui {

namespace {

QPointer<QWidget> gSplash;
QPointer<QWidget> gBoxOwner;
std::atomic<int> gWaitDepth{0};
WidgetMessageService gWidgetMessages;
WidgetDialogService gWidgetDialogs;
std::atomic<DialogService*> gDialogs{&gWidgetDialogs};

QMessageBox::StandardButton standardButton(int id)
{
    switch (id) {
        case IDOK:
            return QMessageBox::Ok;
        case IDCANCEL:
            return QMessageBox::Cancel;
        case IDABORT:
            return QMessageBox::Abort;
        case IDRETRY:
            return QMessageBox::Retry;
        case IDIGNORE:
            return QMessageBox::Ignore;
        case IDYES:
            return QMessageBox::Yes;
        case IDNO:
            return QMessageBox::No;
        default:
            return QMessageBox::NoButton;
    }
}

QMessageBox::Icon icon(std::uint32_t style)
{
    switch (style & MB_ICONMASK) {
        case MB_ICONERROR:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONWARNING:
            return QMessageBox::Warning;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

// The lines of a text, each cut at its first run of tabs into a caption and
// a value, as a table of two columns: every value starts at one column
// whatever the widths of the captions. A line without a tab spans both
// columns. With `oneLine` no cell breaks its text (a path stays whole).
QString tabbedTable(const QString& text, bool oneLine)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.back().trimmed().isEmpty())
        lines.removeLast();
    // A cell; `style` adds to its style.
    const auto cell = [oneLine](const char* attributes, const char* style, const QString& text) {
        return QStringLiteral("<td %1 style=\"%2%3\">%4</td>")
            .arg(QLatin1String(attributes), QLatin1String(oneLine ? "white-space:pre;" : ""), QLatin1String(style),
                 text.isEmpty() ? QStringLiteral("&nbsp;") : text.toHtmlEscaped());
    };
    QString html = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\">");
    for (const QString& line : lines) {
        html += QStringLiteral("<tr>");
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab < 0) {
            html += cell("colspan=\"2\"", "", line);
        } else {
            qsizetype value = tab;
            while (value < line.size() && line[value] == QLatin1Char('\t'))
                ++value;
            QString rest = line.mid(value);
            rest.replace(QLatin1Char('\t'), QLatin1Char(' '));
            html += cell("", "padding-right:12px", line.left(tab)) + cell("", "", rest);
        }
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table>");
}

}  // namespace

int messageBoxTitleRoom(const QString& title)
{
    // The desktop draws the title in a bold face of about the program's
    // size, between the window's icon and its buttons.
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics fm(font);
    return fm.horizontalAdvance(title) + 8 * fm.height();
}

void fitMessageBox(QMessageBox& box)
{
    // A text of tab-separated columns shows them as columns, each line whole
    // while the screen has room for it.
    const QString text = box.text();
    if (box.textFormat() != Qt::RichText && text.contains(QLatin1Char('\t'))) {
        QTextDocument table;
        table.setDefaultFont(box.font());
        table.setHtml(tabbedTable(text, true));
        const QScreen* screen = box.screen();
        const int room = screen ? screen->availableGeometry().width() * 3 / 4 : 800;
        box.setTextFormat(Qt::RichText);
        box.setText(tabbedTable(text, table.idealWidth() <= room));
    }
    // The box is as wide as its title needs: the toolkit sizes it by its
    // text and buttons only, and a short text would cut the title.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(
            new QSpacerItem(messageBoxTitleRoom(box.windowTitle()), 0, QSizePolicy::Fixed, QSizePolicy::Fixed),
            grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
}

int WidgetMessageService::show(const MessageBoxRequest& r)
{
    QWidget* owner = qobject_cast<QWidget*>(r.owner);
    if (!owner)
        owner = gBoxOwner.data();
    if (!owner && !r.ownerless)
        owner = QApplication::activeWindow();
    if (owner)
        owner = owner->window();
    QMessageBox box(icon(r.style), r.caption, r.text, QMessageBox::NoButton, owner);
    if (!r.detail.isEmpty())
        box.setDetailedText(r.detail);
    int ids[3] = {};
    const int n = qx::messageButtons(r.style, ids);
    for (int i = 0; i < n; ++i)
        box.addButton(standardButton(ids[i]));
    box.setDefaultButton(standardButton(qx::defaultAnswer(r.style)));
    // Escape answers Cancel where there is one, else the only button.
    for (int i = 0; i < n; ++i)
        if (ids[i] == IDCANCEL || n == 1)
            box.setEscapeButton(standardButton(ids[i]));

    fitMessageBox(box);

    QPointer<QWidget> splash = gSplash;
    const bool hideSplash = splash && splash->isVisible();
    if (hideSplash)
        splash->hide();
    const int shown = runModal(box);
    if (hideSplash && splash)
        splash->show();
    for (int i = 0; i < n; ++i)
        if (standardButton(ids[i]) == shown)
            return ids[i];
    return qx::defaultAnswer(r.style);
}

void WidgetMessageService::beep() { QApplication::beep(); }

void setSplashWindow(QWidget* splash) { gSplash = splash; }
void setBoxOwner(QWidget* owner) { gBoxOwner = owner; }
QWidget* boxOwner() { return gBoxOwner.data(); }
QWidget* splashWindow() { return gSplash; }

namespace {

// The system's icons and types, but a file that one of the dialog's filters
// lists by its extension has that filter's name as its type. The list asks
// on the GUI thread; a child of the dialog, it outlives the dialog's model.
class FilterFileTypes final : public QObject, public QFileIconProvider {
public:
    explicit FilterFileTypes(QFileDialog* dialog) : QObject(dialog), dialog_(dialog) {}

    QString type(const QFileInfo& info) const override
    {
        if (dialog_ && !info.isDir()) {
            const QString name = FileDialog::FilterTypeOf(dialog_->nameFilters(), info.fileName());
            if (!name.isEmpty())
                return name;
        }
        return QFileIconProvider::type(info);
    }

private:
    QPointer<QFileDialog> dialog_;
};

}  // namespace

FileDialog::FileDialog(QWidget* parent, const QString& caption, const QString& directory, const QString& filter)
    : QFileDialog(parent, caption, directory, filter), types_(new FilterFileTypes(this))
{
    useFilterTypes();
}

void FileDialog::useFilterTypes()
{
    // Without its own widgets (a desktop dialog) the dialog has no list yet.
    if (iconProvider() != types_)
        setIconProvider(types_);
}

QString FileDialog::FilterTypeOf(const QStringList& filters, const QString& fileName)
{
    // "Name (*.a *.b)", as the dialog reads its filters.
    static const QRegularExpression kFilter(QStringLiteral("^(.*)\\(([^()]*)\\)$"));
    for (const QString& filter : filters) {
        const QRegularExpressionMatch m = kFilter.match(filter.trimmed());
        const QString name = m.captured(1).trimmed();
        if (!m.hasMatch() || name.isEmpty())
            continue;
        for (const QString& pattern : m.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // Only a plain extension names a type: never "*" or "*.*".
            if (!pattern.startsWith(QLatin1String("*.")))
                continue;
            const QString extension = pattern.mid(1);
            if (extension.size() < 2 || IsPattern(extension.mid(1)) || extension.contains(QLatin1Char('[')))
                continue;
            if (fileName.size() > extension.size() && fileName.endsWith(extension, Qt::CaseInsensitive))
                return name;
        }
    }
    return {};
}

bool FileDialog::IsPattern(const QString& name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

void FileDialog::accept()
{
    const auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString typed = field ? field->text().trimmed() : QString();
    if (!IsPattern(typed)) {
        QFileDialog::accept();
        return;
    }
    for (const QString& filter : nameFilters())
        if (QFileDialog::selectedNameFilter() != filter &&
            filter.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0).split(QLatin1Char(' ')).contains(typed))
            selectNameFilter(filter);
}

void FileDialog::showEvent(QShowEvent* e)
{
    // Name, size and date whole; the type, the least needed, takes the
    // room that is left.
    constexpr int kTypeColumn = 2;
    if (auto* list = findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = list->header();
        header->setStretchLastSection(false);
        for (int column = 0; column < header->count(); ++column)
            header->setSectionResizeMode(column,
                                         column == kTypeColumn ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    }
    useFilterTypes();
    QFileDialog::showEvent(e);
}

QString existingFolder(const QString& folder)
{
    QDir dir(folder.isEmpty() ? QDir::currentPath() : QDir::cleanPath(QDir::current().absoluteFilePath(folder)));
    while (!dir.exists())
        if (!dir.cdUp())
            return QDir::currentPath();
    return dir.absolutePath();
}

QStringList WidgetDialogService::openFiles(const FileDialogRequest& r)
{
    FileDialog dlg(r.parent, r.title, existingFolder(r.folder), r.filter);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(r.multiSelect ? QFileDialog::ExistingFiles
                    : r.mustExist ? QFileDialog::ExistingFile
                                  : QFileDialog::AnyFile);
    dlg.setDefaultSuffix(r.defaultExtension);
    if (!r.fileName.isEmpty())
        dlg.selectFile(r.fileName);
    if (r.preview) {
        // A side widget needs Qt's own dialog.
        dlg.setOption(QFileDialog::DontUseNativeDialog, true);
        if (auto* grid = dlg.layout()) {
            auto* side = new QWidget(&dlg);
            auto* box = new QHBoxLayout(side);
            box->setContentsMargins(0, 0, 0, 0);
            box->addWidget(r.preview);
            grid->addWidget(side);
        }
        if (r.onCurrentChanged)
            QObject::connect(&dlg, &QFileDialog::currentChanged, &dlg, r.onCurrentChanged);
    }
    if (runModal(dlg) != QDialog::Accepted)
        return {};
    return dlg.selectedFiles();
}

QString WidgetDialogService::saveFile(const FileDialogRequest& r)
{
    FileDialog dlg(r.parent, r.title, existingFolder(r.folder), r.filter);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setDefaultSuffix(r.defaultExtension);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, !r.overwritePrompt);
    if (!r.fileName.isEmpty())
        dlg.selectFile(r.fileName);
    if (runModal(dlg) != QDialog::Accepted)
        return {};
    const QStringList files = dlg.selectedFiles();
    return files.isEmpty() ? QString() : files.front();
}

QString WidgetDialogService::folder(QWidget* parent, const QString& title, const QString& start)
{
    QFileDialog dlg(parent, title, existingFolder(start));
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    if (runModal(dlg) != QDialog::Accepted)
        return {};
    const QStringList files = dlg.selectedFiles();
    return files.isEmpty() ? QString() : files.front();
}

std::optional<QColor> WidgetDialogService::color(QWidget* parent, const QColor& initial)
{
    QColorDialog dlg(initial, parent);
    if (runModal(dlg) != QDialog::Accepted)
        return std::nullopt;
    return dlg.selectedColor();
}

bool WidgetDialogService::print(QWidget* parent, QPrinter& printer, bool setup)
{
    if (setup) {
        QPageSetupDialog dlg(&printer, parent);
        return runModal(dlg) == QDialog::Accepted;
    }
    QPrintDialog dlg(&printer, parent);
    return runModal(dlg) == QDialog::Accepted;
}

QPrinter& printSetup()
{
    QX_ASSERT_GUI_THREAD();
    // Never destroyed: a print may still be set up while the program ends.
    static auto* printer = new QPrinter(QPrinter::HighResolution);
    return *printer;
}

void applyPrintSetup(QPrinter& printer)
{
    const QPrinter& setup = printSetup();
    if (!setup.printerName().isEmpty())
        printer.setPrinterName(setup.printerName());
    printer.setPageLayout(setup.pageLayout());
    printer.setColorMode(setup.colorMode());
}

DialogService* setDialogService(DialogService* service)
{
    DialogService* previous = gDialogs.exchange(service ? service : &gWidgetDialogs);
    return previous == &gWidgetDialogs ? nullptr : previous;
}

DialogService& dialogService() { return *gDialogs.load(); }

void installWidgetServices()
{
    setMessageService(&gWidgetMessages);
    setDialogService(nullptr);
}

WaitCursor::WaitCursor()
{
    ++gWaitDepth;
    if (qApp)
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor()
{
    --gWaitDepth;
    if (qApp)
        QApplication::restoreOverrideCursor();
}

int WaitCursor::depth() { return gWaitDepth.load(); }

}  // namespace qx::ui
