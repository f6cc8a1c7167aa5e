/*
 * Shows the records of a parameter file in a list and exports a chosen range as text. The first
 * paint queues the initial load, from the command line's file or from a file dialog. loadFile()
 * checks the header and fills the range edits, then refresh() reads that range and builds the
 * rows. The edits are the shared state: refresh and export both take the file name and range from
 * them at the moment they run. The arrows change the edits alone, and work once a header has been
 * loaded.
 */
#include "viewer/metrobrowsedlg.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <QTreeWidgetItem>
#include <algorithm>
#include <limits>

#include "platform/text/text.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/dlgtemplate.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"
#include "platform/ui/widgetservices.h"
#include "viewer/resource.h"
#include "viewer/wfpio.h"
#include "viewer/wfpreport.h"

namespace metrobrowse {

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;

namespace {

// Looked up by id when the main dialog starts, so registerViewerStrings() has to run before that.
constexpr qx::ui::StringEntry kStrings[] = {
    {IDS_ABOUTBOX, "&About Metrobrowse..."},
};

constexpr qx::ui::ControlDef kAboutControls[] = {
    {IDC_ABOUT_ICON, Ctl::Picture, "", 11, 14, 21, 20, 0},
    {IDC_ABOUT_VERSION, Ctl::Label, "Metrobrowse Version 1.0", 40, 17, 119, 8, 0},
    {qx::IDOK, Ctl::DefPushButton, "OK", 178, 14, 50, 14, 0},
};
constexpr qx::ui::DialogTemplate kAboutTemplate{IDD_ABOUTBOX, "About Metrobrowse", 235, 48, kAboutControls};

// Position and size follow the text. The spin buttons sit flush against their edits: the start
// edit ends at 168 + 40 = 208, where its spin begins. The save button starts disabled until a
// listing succeeds.
constexpr qx::ui::ControlDef kMainControls[] = {
    {IDC_FILENAME_LABEL, Ctl::Label, "File name:", 7, 7, 330, 8, 0},
    {IDC_FILENAME, Ctl::Edit, "", 7, 17, 330, 13, 0},
    {IDC_SELECT, Ctl::PushButton, "Select ...", 343, 16, 50, 14, 0},
    {qx::ui::IDC_STATIC, Ctl::GroupBox, "Work area", 7, 36, 386, 34, 0},
    {IDC_TOTAL_LABEL, Ctl::Label, "Total records:", 14, 50, 48, 8, 0},
    {IDC_TOTAL, Ctl::Edit, "", 64, 48, 50, 13, F::ReadOnly},
    {IDC_START_LABEL, Ctl::Label, "Start record:", 122, 50, 44, 8, 0},
    {IDC_START, Ctl::Edit, "", 168, 48, 40, 13, F::Number},
    {IDC_START_SPIN, Ctl::Spin, "", 208, 48, 10, 13, 0},
    {IDC_LAST_LABEL, Ctl::Label, "Last record:", 226, 50, 42, 8, 0},
    {IDC_LAST, Ctl::Edit, "", 270, 48, 40, 13, F::Number},
    {IDC_LAST_SPIN, Ctl::Spin, "", 310, 48, 10, 13, 0},
    {IDC_REFRESH, Ctl::PushButton, "Refresh", 336, 47, 50, 14, 0},
    {IDC_LIST, Ctl::ListView, "", 7, 76, 386, 154, 0},
    {IDC_SAVE_TEXT, Ctl::PushButton, "Save as text", 7, 236, 60, 14, F::Disabled},
    {qx::IDCANCEL, Ctl::PushButton, "Close", 343, 236, 50, 14, 0},
};
constexpr qx::ui::DialogTemplate kMainTemplate{IDD_METROBROWSE_DIALOG, "WFP file Viewer", 400, 257, kMainControls};

constexpr char kCaption[] = "WFP file Viewer";
constexpr char kSelectLabel[] = "Select WFP file to view parameters:";
constexpr char kListFailed[] = "Failed to load WFP from file !";
constexpr char kSaveFailed[] = "Failed to save as text file !";
// Limits the range given to the spin controls. The number in the edit is worked out by
// onRecordArrow(), which goes by the record count of the file.
constexpr int kMaxRecordArrow = 32767;
// Caps the range listed right after loading: a file of 2500 records first shows 1 to 1000, one of
// 3 records shows them all. The user can type a larger last record.
constexpr std::uint32_t kDefaultRecords = 1000;

// Names and cell texts hold Windows-1252 bytes, so 0xB5 has to become the micro sign U+00B5 before
// Qt shows it.
QString fromCp1252(std::string_view bytes) { return QString::fromStdU16String(qx::cp1252ToUtf16(bytes)); }

// Plain digits without group separators, so editNumber() can read the text back.
QString decimal(std::uint64_t v) { return QString::number(v); }

}  // namespace

void registerViewerStrings() { qx::ui::registerStringTable(kStrings); }

QIcon programIcon()
{
    // Our own picture: a measuring grid with a waveform and a magnifier.
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        // The picture is drawn in 32-unit coordinates; the 16-pixel size uses a scale of 0.5.
        const qreal s = size / 32.0;
        p.scale(s, s);
        p.setPen(QPen(QColor(0, 0, 128), 2));
        p.setBrush(QColor(255, 255, 224));
        p.drawRect(2, 4, 26, 22);
        p.setPen(QPen(QColor(0, 128, 0), 2));
        p.drawPolyline(QPolygon({QPoint(4, 20), QPoint(9, 20), QPoint(9, 9), QPoint(16, 9), QPoint(16, 20),
                                 QPoint(22, 20), QPoint(22, 9), QPoint(26, 9)}));
        p.setPen(QPen(QColor(128, 0, 0), 3));
        p.drawLine(24, 24, 30, 30);
        // The painter has to let go of the pixmap before the icon takes it.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

// ---------------------------------------------------------------------------

AboutDlg::AboutDlg(QWidget* parent) : qx::ui::Dialog(&kAboutTemplate, parent) {}

bool AboutDlg::onInitDialog()
{
    setWindowTitle(QString::fromUtf8(kAboutTemplate.caption));
    if (auto* pic = qx::ui::item<QLabel>(this, IDC_ABOUT_ICON))
        pic->setPixmap(programIcon().pixmap(32, 32));
    return qx::ui::Dialog::onInitDialog();
}

// ---------------------------------------------------------------------------

MetroBrowseDlg::MetroBrowseDlg(const QString& commandLine, QWidget* parent)
    : qx::ui::Dialog(&kMainTemplate, parent),
      fileName_(QString::fromStdString(commandLineFileName(commandLine.toStdString()))),
      icon_(programIcon())
{}

// Puts the dialog into its empty state and shows the file name, but reads no file: loading waits
// for the first paint, when the window is visible.
bool MetroBrowseDlg::onInitDialog()
{
    qx::ui::Dialog::onInitDialog();
    // The system menu's About item, on the window's own menu.
    const QString about = qx::ui::loadQString(IDS_ABOUTBOX);
    // The check for an existing action keeps a repeated initialisation from adding the menu item
    // twice. The actions belong to the dialog as their parent.
    if (!about.isEmpty() && !aboutAction_) {
        auto* separator = new QAction(this);
        separator->setSeparator(true);
        aboutAction_ = new QAction(about, this);
        connect(aboutAction_, &QAction::triggered, this, [this] { onSysCommand(IDM_ABOUTBOX); });
        addAction(separator);
        addAction(aboutAction_);
        setContextMenuPolicy(Qt::ActionsContextMenu);
    }

    setWindowIcon(icon_);
    setWindowTitle(QString::fromUtf8(kCaption));
    qx::ui::setItemText(this, IDC_FILENAME, QString());
    for (auto [spinId, editId] : {std::pair{IDC_START_SPIN, IDC_START}, std::pair{IDC_LAST_SPIN, IDC_LAST}}) {
        if (auto* spin = qx::ui::item<qx::ui::SpinButton>(this, spinId)) {
            spin->setRange(1, kMaxRecordArrow);
            spin->setBuddy(qx::ui::item<QLineEdit>(this, editId), false);
        }
    }
    // While this is false onRecordArrow() ignores clicks, since there is no record count to stay
    // within.
    loaded_ = false;
    header_ = wfp::Header{};
    header_.headerSize = 0;
    for (int id : {IDC_TOTAL, IDC_START, IDC_LAST})
        qx::ui::setItemText(this, id, QString());
    if (!fileName_.isEmpty())
        qx::ui::setItemText(this, IDC_FILENAME, fileName_);
    else
        qx::ui::setItemText(this, IDC_FILENAME_LABEL, QString::fromUtf8(kSelectLabel));
    return true;
}

void MetroBrowseDlg::paintEvent(QPaintEvent* e)
{
    qx::ui::Dialog::paintEvent(e);
    if (!firstPaint_)
        return;
    // Cleared before the load is queued, so that further paints, such as those while a box is
    // open, do not queue a second one.
    firstPaint_ = false;
    // After the paint, not inside it: the load may show boxes and dialogs.
    QMetaObject::invokeMethod(
        this, [this] { onFirstPaint(); }, Qt::QueuedConnection);
}

void MetroBrowseDlg::onFirstPaint()
{
    if (!fileName_.isEmpty())
        loadFile(fileName_);
    else
        selectFile();
}

// Handles the arrows and three buttons; what is left, including the Close button, goes on to the
// base class.
bool MetroBrowseDlg::onCommand(std::uint32_t id, int code)
{
    if (code == qx::ui::UDN_DELTAPOS && (id == IDC_START_SPIN || id == IDC_LAST_SPIN)) {
        // The step comes with the notification; without that data the edits stay as they are, but
        // the message still counts as handled.
        if (const auto* spin = notifyData<qx::ui::NotifyUpDown>())
            onRecordArrow(static_cast<int>(id), spin->delta);
        setNotifyResult(0);  // the move is always allowed
        return true;
    }
    if (code == qx::ui::BN_CLICKED) {
        switch (static_cast<int>(id)) {
            case IDC_SELECT:
                selectFile();
                return true;
            case IDC_REFRESH:
                refresh();
                return true;
            case IDC_SAVE_TEXT:
                saveAsText();
                return true;
            default:
                break;
        }
    }
    return qx::ui::Dialog::onCommand(id, code);
}

// The whole id range up to IDM_ABOUTBOX_LAST opens the box. False tells the caller that the
// command was not handled here.
bool MetroBrowseDlg::onSysCommand(int id)
{
    if (id < IDM_ABOUTBOX || id > IDM_ABOUTBOX_LAST)
        return false;
    AboutDlg about(this);
    about.doModal();
    return true;
}

// "12" gives 12 and "99999999999" gives 4294967295. Empty text or text that is no number gives 0,
// which is no valid record because records count from 1.
std::uint32_t MetroBrowseDlg::editNumber(int id) const
{
    // Digits only; a value beyond 32 bits reads as the largest, which no
    // range check accepts.
    bool ok = false;
    const qulonglong v = qx::ui::itemText(this, id).trimmed().toULongLong(&ok);
    if (!ok)
        return 0;
    return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(v);
}

bool MetroBrowseDlg::onRecordArrow(int spinId, int delta)
{
    if (!loaded_)
        return false;
    // Signed 64-bit values let a step go below 0 or past 32 bits without wrapping, before the
    // clamp brings it back.
    const std::int64_t start = editNumber(IDC_START);
    const std::int64_t last = editNumber(IDC_LAST);
    if (spinId == IDC_START_SPIN) {
        // With start 2 and last 2, a step of +1 gives 3 and is clamped to 2. An empty last edit
        // reads as 0; the max() then keeps the upper bound at 1, as std::clamp needs a lower bound
        // no greater than the upper.
        const std::int64_t v = std::clamp<std::int64_t>(start + delta, 1, std::max<std::int64_t>(1, last));
        qx::ui::setItemText(this, IDC_START, decimal(static_cast<std::uint64_t>(v)));
    } else {
        const std::int64_t records = header_.records;
        // With 3 records, last 3 and a step of +1, the result stays 3. A start typed beyond the
        // total would put the lower bound above the upper one, hence the min().
        const std::int64_t v = std::clamp<std::int64_t>(last + delta, std::min(start, records), records);
        qx::ui::setItemText(this, IDC_LAST, decimal(static_cast<std::uint64_t>(v)));
    }
    return true;
}

void MetroBrowseDlg::selectFile()
{
    qx::ui::FileDialogRequest r;
    r.parent = this;
    r.fileName = qx::ui::itemText(this, IDC_FILENAME);
    r.filter = QStringLiteral("WaveFormParameter Files (*.wfp)");
    r.defaultExtension = QStringLiteral("wfp");
    // A name that does not exist may come back from the dialog; the read in loadFile() then
    // reports it.
    r.mustExist = false;
    r.overwritePrompt = true;
    // An empty result means that nothing was chosen, and the current file and listing stay
    // untouched.
    const QStringList chosen = qx::ui::dialogService().openFiles(r);
    if (!chosen.isEmpty())
        loadFile(chosen.front());
}

void MetroBrowseDlg::loadFile(const QString& path)
{
    qx::ui::setItemText(this, IDC_FILENAME, path);
    auto* list = qx::ui::item<qx::ui::ListView>(this, IDC_LIST);
    // The old rows and the save button go before the read, so a failed load does not leave the
    // previous file's listing under the new name.
    if (list)
        list->clear();
    qx::ui::enableItem(this, IDC_SAVE_TEXT, false);

    wfp::Header h;
    // With no range object this checks the header and that record 1 exists, so a file without
    // records stops here. The dialog adds no message of its own in this case.
    if (ReadWfpFile(path, &h, nullptr, 1, 1) != 0)
        return;
    header_ = h;
    loaded_ = true;
    // The edits must be filled before refresh(), which takes its range from them.
    qx::ui::setItemText(this, IDC_START, QStringLiteral("1"));
    qx::ui::setItemText(this, IDC_TOTAL, decimal(h.records));
    qx::ui::setItemText(this, IDC_LAST, decimal(std::min(h.records, kDefaultRecords)));
    refresh();
}

// Reads the file anew for the name and range now in the edits, so it also serves names and numbers
// typed by hand.
void MetroBrowseDlg::refresh()
{
    auto* list = qx::ui::item<qx::ui::ListView>(this, IDC_LIST);
    if (!list)
        return;
    // Keeps the list from sending signals while it is rebuilt; the block ends when the method
    // returns.
    const QSignalBlocker block(list);
    // Emptied before the read, so that after a failure no rows or columns of an earlier range
    // remain.
    list->clear();
    list->setColumnCount(0);

    const QString name = qx::ui::itemText(this, IDC_FILENAME);
    const std::uint32_t first = editNumber(IDC_START);
    const std::uint32_t last = editNumber(IDC_LAST);
    wfp::Header h;
    wfp::RecordRange range;
    // kListLimit lets the reader refuse a range with too many values before the list is built from
    // it.
    if (ReadWfpFile(name, &h, &range, first, last, kListLimit) != 0) {
        qx::ui::messageBox(QString::fromUtf8(kListFailed));
        return;
    }
    header_ = h;
    loaded_ = true;

    // Columns: row number, record number, one per parameter.
    const std::uint32_t params = h.parameters;
    const std::uint32_t m = h.valuesPerRecord;
    QStringList titles{QString(), QStringLiteral("Record")};
    // The headings come from the first measurement of the first listed record, so they can differ
    // between ranges if the file's names do.
    for (std::uint32_t p = 0; p < params; ++p)
        titles << fromCp1252(range.entry(first, 0, p).name);
    list->setColumns(titles);
    list->headerItem()->setTextAlignment(0, Qt::AlignCenter);
    list->header()->setStretchLastSection(false);
    // The minimum has to be below 20 before the first column is resized, or the header would widen
    // it to its own minimum.
    list->header()->setMinimumSectionSize(16);
    list->header()->resizeSection(0, 20);
    list->header()->resizeSection(1, 50);
    for (int c = 2; c < titles.size(); ++c)
        list->header()->resizeSection(c, 120);

    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(range.recordCount() * m));
    std::string cell;
    // n counts rows and index counts entries, which lie in the order record, measurement,
    // parameter. With 4 parameters the first row uses entries 0 to 3 and the second 4 to 7. Both
    // start at 0 whatever the first record is.
    std::uint64_t n = 0, index = 0;
    // A 64-bit counter ends the loop even when last is the largest 32-bit number; a 32-bit one
    // would wrap to 0 and go on.
    for (std::uint64_t r = first; r <= last; ++r) {
        for (std::uint32_t k = 0; k < m; ++k, ++n) {
            QStringList texts;
            texts.reserve(static_cast<qsizetype>(params) + 2);
            texts << decimal(n + 1) << decimal(r);
            for (std::uint32_t p = 0; p < params; ++p, ++index) {
                cell.clear();
                appendCellText(cell, range, index);
                texts << fromCp1252(cell);
            }
            auto* item = new QTreeWidgetItem(texts);
            item->setTextAlignment(0, Qt::AlignCenter);
            rows.append(item);
        }
    }
    // The list takes ownership of the items here, and a single call spares it an update per row.
    list->addTopLevelItems(rows);
    // The row and record numbers grow to the right: the last row holds the
    // widest of each, and its column widens to show it (and its heading)
    // whole.
    if (const int count = list->topLevelItemCount(); count > 0)
        for (int c : {0, 1}) {
            const int need = std::max(list->sizeHintForIndex(list->model()->index(count - 1, c)).width(),
                                      list->header()->sectionSizeHint(c));
            // Widens a column but does not narrow it, so 20 and 50 remain the least widths.
            if (need > list->header()->sectionSize(c))
                list->header()->resizeSection(c, need);
        }
    // Frees the memory of the entries; the export reads the file again and does not need them.
    range = wfp::RecordRange{};  // the entries go with the listing
    qx::ui::enableItem(this, IDC_SAVE_TEXT, true);
}

// Exports the range in the edits at this moment, which need not be the range listed. A result
// above 0 means failure and adds this box; success needs no message from here.
void MetroBrowseDlg::saveAsText()
{
    const std::uint32_t first = editNumber(IDC_START);
    const std::uint32_t last = editNumber(IDC_LAST);
    if (ExportWfpText(qx::ui::itemText(this, IDC_FILENAME), first, last) > 0)
        qx::ui::messageBox(QString::fromUtf8(kSaveFailed));
}

}  // namespace metrobrowse
