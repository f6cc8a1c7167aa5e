/*
 * Drives the playback page of the New dialog, from a typed folder and prefix to the channels made
 * at OK. The edits are copied to m_folder and m_prefix, a search over these fills m_lines, and row
 * i of the list shows m_lines[i]. A change in either edit empties both the rows and m_lines, so
 * what is ticked belongs to the folder and prefix last searched. At OK the ticked lines are copied
 * and each is turned into a channel of the active system, either from a flat series or from a
 * folder of its own. The split-file flag picks the starting values and adds a question before such
 * a folder is loaded.
 */
#include "app/ui/newdialog/newplayback.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidgetItem>
#include <algorithm>
#include <memory>

#include "app/model/applicationcore.h"
#include "app/model/multifile.h"
#include "app/model/system.h"
#include "app/res/resource_ids.h"
#include "app/ui/controls/controlkinds.h"
#include "app/ui/newdialog/newpages.h"
#include "components/include/bufcore_core.h"
#include "platform/com/com.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/dlgtemplate.h"
#include "platform/ui/ids.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"
#include "platform/ui/widgetservices.h"

namespace {

using qx::ui::Ctl;
namespace I = QxNewPlaybackIds;

// Each row gives id, kind, text, left, top, width, height and flags. The list runs from 2 to 200
// across and from 34 to 146 down, inside the page's 202 by 150.
constexpr qx::ui::ControlDef kPlaybackControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "&Directory", 2, 4, 40, 8, 0},
    {I::kFolder, Ctl::Edit, "", 44, 2, 136, 12, 0},
    {I::kBrowse, Ctl::PushButton, "...", 182, 2, 18, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "File &Prefix", 2, 20, 40, 8, 0},
    {I::kPrefix, Ctl::Edit, "", 44, 18, 60, 12, 0},
    {I::kSearch, Ctl::PushButton, "&Search", 150, 18, 50, 12, 0},
    {I::kList, Ctl::ListView, "", 2, 34, 198, 112, qx::ui::CtlFlag::CheckBoxes},
};
constexpr qx::ui::DialogTemplate kPlaybackTemplate{I::IDD, "", 202, 150, kPlaybackControls};

// The wait cursor for a scope, restored on every way out.
class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    // Qt stacks override cursors, so each set needs exactly one restore; a copy would restore
    // twice.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// An empty folder stays empty: it names no folder (never the root).
std::string withSlash(std::string folder)
{
    // "data" becomes "data/" and "data/" stays as it is. MakeLine appends a line's text directly
    // to the folder and relies on this slash.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// Builds a temporary channel over the folder just to read its first file name and record count,
// then drops it without adding it to the system. With no system the default result is returned;
// MakeLine takes an empty first file as "no series here".
QxSeriesProbe probeFolder(QxSystem* system, const std::string& folder)
{
    QxSeriesProbe p;
    if (!system)
        return p;
    // The probe goes on every path.
    const auto probe = std::make_unique<QxChannelLongNameTree>(system, folder);
    p.firstFile = probe->GetRecordFileName(0, true);
    p.count = probe->GetAvailableRecordCount();
    return p;
}

// The samples of a series' first file; 0 when it cannot be loaded.
std::int64_t firstFileSize(const std::string& file)
{
    IGlobal* global = nullptr;
    if (FAILED(
            CoCreateInstance(CLSID_Global, nullptr, qx::CLSCTX_ALL, IID_IGlobal, reinterpret_cast<void**>(&global))) ||
        !global)
        return 0;
    // attach takes over the reference the call handed out, so it is released on every return
    // below.
    const auto g = qx::ComPtr<IGlobal>::attach(global);
    ITarnBuffer* buffer = nullptr;
    qx::Bstr name = qx::Bstr::fromUtf8(file);
    if (FAILED(g->LoadBuffer(name.get(), &buffer)) || !buffer)
        return 0;
    const auto b = qx::ComPtr<ITarnBuffer>::attach(buffer);
    LONG size = 0;
    return SUCCEEDED(b->get_Size(&size)) ? size : 0;
}

}  // namespace

// The two classes differ only in the flag they pass to their shared base.
QxNewKindPage* QxMakeNewPlaybackPage(bool splitFile, QWidget* parent)
{
    if (splitFile)
        return new QxDialogNewChannelSplitFile(parent);
    return new QxDialogNewChannelAutoSave(parent);
}

QxDialogNewChannelMultiFileAb::QxDialogNewChannelMultiFileAb(bool splitFile, QWidget* parent)
    : QxNewKindPage(&kPlaybackTemplate, parent), m_splitFile(splitFile)
{
    QxRegisterControlKinds();
    // Starting values only: onInitDialog copies them to the edits, and TakeEdits later overwrites
    // them with what was typed.
    m_folder = splitFile ? QxApp().defaultSavePath : QxApp().autoSavePath;
    m_prefix = splitFile ? "AA" : "AS";
}

bool QxDialogNewChannelMultiFileAb::onInitDialog()
{
    QxNewKindPage::onInitDialog();
    auto* list = qx::ui::item<qx::ui::ListView>(this, I::kList);
    list->setColumns({qx::ui::loadQString(IDS_COLUMN_SOURCE_CHANNEL), qx::ui::loadQString(IDS_COLUMN_DEST_CHANNEL),
                      qx::ui::loadQString(IDS_COLUMN_RECORDS)});
    list->setColumnWidth(0, 90);
    list->setColumnWidth(1, 80);
    list->setColumnWidth(2, 80);
    list->setCheckBoxes(true);
    // Setting the text can raise EN_CHANGE, which onCommand takes as a user's edit and answers by
    // clearing the list; the flag holds that off while the page fills its own edits.
    m_filling = true;
    qx::ui::setItemText(this, I::kFolder, QString::fromStdString(m_folder));
    qx::ui::setItemText(this, I::kPrefix, QString::fromStdString(m_prefix));
    m_filling = false;
    if (QxIsPlaybackPrefix(m_prefix))
        FillSeriesList();
    return true;
}

void QxDialogNewChannelMultiFileAb::ClearList()
{
    // Lines and rows go together, since OnNewOK matches them by index.
    m_lines.clear();
    if (auto* list = qx::ui::findItem<qx::ui::ListView>(this, I::kList))
        list->clear();
}

// The prefix is checked before either member is written, so a refusal leaves m_folder and m_prefix
// as they were. The list is emptied then, and the caller must stop on false.
bool QxDialogNewChannelMultiFileAb::TakeEdits()
{
    const std::string prefix = qx::ui::itemText(this, I::kPrefix).toStdString();
    if (!QxIsPlaybackPrefix(prefix)) {
        ClearList();
        qx::ui::messageBox(QString::fromLatin1(kQxPlaybackPrefixRefused));
        return false;
    }
    m_prefix = prefix;
    m_folder = withSlash(qx::ui::itemText(this, I::kFolder).toStdString());
    return true;
}

void QxDialogNewChannelMultiFileAb::FillSeriesList()
{
    WaitCursor wait;
    ClearList();
    // The first search comes from onInitDialog with the folder as the application holds it, which
    // has not been through TakeEdits and may lack its slash.
    m_folder = withSlash(m_folder);
    QxSystem* system = QxNewDialogActiveSystem();
    // The leading :: is needed: without it the name finds this method, not the free search
    // function. The system may be null here, which probeFolder accepts.
    m_lines = ::FillSeriesList(m_folder, m_prefix, !m_splitFile,
                               [system](const std::string& folder) { return probeFolder(system, folder); });
    auto* list = qx::ui::item<qx::ui::ListView>(this, I::kList);
    for (const QxSeriesLine& line : m_lines) {
        const QString text = QString::fromStdString(line.text);
        // Rows must keep the order of m_lines; sorting the list would make OnNewOK pick the wrong
        // series.
        const int row = list->addItem({text, text, QString::number(line.count)}, true);
        QTreeWidgetItem* item = list->topLevelItem(row);
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        // Info tips: a line's whole text where its column shows only part.
        for (int c = 0; c < 2; ++c)
            item->setToolTip(c, text);
    }
    FitColumns(*list);
}

void QxDialogNewChannelMultiFileAb::FitColumns(qx::ui::ListView& list)
{
    // The record counts stay in sight: their column as wide as its heading
    // and numbers need; the two name columns share what is left, each as
    // wide as its texts when they fit, else in the page's proportion of 90
    // to 80 with the middle of a long name elided.
    list.setTextElideMode(Qt::ElideMiddle);
    // The list's inside, less a vertical scroll bar when the lines need
    // one (the page may not be laid out yet: its size is the template's).
    int room = list.width() - 2 * list.frameWidth();
    // sizeHintForRow gives -1 for an empty list; the floor of 1 keeps the product at 0 then.
    const int rowsHeight = list.topLevelItemCount() * std::max(1, list.sizeHintForRow(0));
    if (rowsHeight > list.height() - 2 * list.frameWidth() - list.header()->sizeHint().height())
        room -= list.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &list);
    // The width a column needs to show its heading and its widest cell uncut.
    const auto natural = [&list](int c) {
        int widest = list.header()->sectionSizeHint(c);
        for (int row = 0; row < list.topLevelItemCount(); ++row)
            widest = std::max(widest, list.sizeHintForIndex(list.model()->index(row, c)).width());
        return widest;
    };
    const int records = std::max(80, natural(2));
    const int names = std::max(0, room - records);
    const int source = natural(0);
    const int dest = natural(1);
    // With room 400, records 80 and names needing 100 each, 200 fits in 320: the names get 100 and
    // 100, and the record column takes the remaining 200.
    if (source + dest <= names) {
        list.setColumnWidth(0, std::max(90, source));
        list.setColumnWidth(1, std::max(80, dest));
        list.setColumnWidth(2, std::max(records, room - list.columnWidth(0) - list.columnWidth(1)));
        return;
    }
    // The destination column is promised its text width, up to 80/170 of the space, and the source
    // column may take what that leaves. With names 170, source 200 and dest 60, the shares are 90
    // and 80; dest needs only 60, so first becomes 110 and the second column 60. With source 50
    // and dest 300, first stays at its share of 90.
    const int first = std::max(names * 90 / 170, std::min(source, names - std::min(dest, names * 80 / 170)));
    list.setColumnWidth(0, first);
    list.setColumnWidth(1, std::max(0, names - first));
    list.setColumnWidth(2, records);
}

bool QxDialogNewChannelMultiFileAb::onCommand(std::uint32_t id, int code)
{
    const int n = static_cast<int>(id);
    if (n == I::kBrowse && code == qx::ui::BN_CLICKED) {
        const QString chosen =
            qx::ui::dialogService().folder(this, QStringLiteral("Select Directory"), QString::fromStdString(m_folder));
        if (!chosen.isEmpty()) {
            m_folder = withSlash(chosen.toStdString());
            qx::ui::setItemText(this, I::kFolder, QString::fromStdString(m_folder));
            // The lines shown came from the previous folder; the new one is listed by a search.
            ClearList();
        }
        return true;
    }
    if (n == I::kSearch && code == qx::ui::BN_CLICKED) {
        if (TakeEdits())
            FillSeriesList();
        return true;
    }
    if ((n == I::kFolder || n == I::kPrefix) && code == qx::ui::EN_CHANGE) {
        if (!m_filling)
            ClearList();
        return true;
    }
    if ((n == I::kFolder || n == I::kPrefix) && code == qx::ui::EN_KILLFOCUS) {
        const std::string folder = m_folder;
        const std::string prefix = m_prefix;
        const std::string typed = qx::ui::itemText(this, I::kPrefix).toStdString();
        // Tested here first because TakeEdits would open a message box while the user is merely
        // leaving the edit.
        if (!QxIsPlaybackPrefix(typed))
            return true;  // refused at Search and OK
        // Compared after TakeEdits has added the slash, so leaving an edit with its values
        // unchanged starts no new search.
        if (TakeEdits() && (folder != m_folder || prefix != m_prefix))
            FillSeriesList();
        return true;
    }
    return QxNewKindPage::onCommand(id, code);
}

// Makes one channel for a line and adds it to the system. Each way out before the channel is built
// leaves the system untouched, and the caller goes on with the next line.
void QxDialogNewChannelMultiFileAb::MakeLine(QxSystem& system, const QxSeriesLine& line)
{
    const auto used = [&system](std::int32_t n) { return system.IsChannelNumberUsed(n); };
    const QxNewChannelMakers& makers = QxNewChannelMakersOf(system);
    QxChannel* channel = nullptr;
    std::int32_t lineNumber = line.number;
    if (line.flat) {
        const QxFlatPlayback flat = QxFlatPlaybackOf(line, m_prefix);
        if (flat.folder.empty())
            return;
        // A flat series brings its own number, which replaces the line's as the one to start from.
        lineNumber = flat.number;
        // A negative result means no channel number is left; asking before construction avoids
        // building a channel that could not be numbered.
        if (QxPlaybackNumber(lineNumber, used) < 0) {
            qx::ui::messageBox(static_cast<std::int32_t>(IDS_TOO_MANY_CHANNELS));
            return;
        }
        channel = makers.flat ? makers.flat(&system, flat.initialFile, flat.mask, flat.folder)
                              : new QxChannel83DosFlat(&system, flat.initialFile, flat.mask, flat.folder);
    } else {
        const std::string path = m_folder + line.text;
        // Probed again rather than trusting the search, as the files may have changed since the
        // list was filled.
        const QxSeriesProbe probe = probeFolder(&system, path);
        if (probe.firstFile.empty()) {
            qx::ui::messageBox(static_cast<std::int32_t>(IDS_NO_MULTIFILE_SET));
            return;
        }
        if (m_splitFile) {
            // The question shows the record count and the samples of the first file; a file that
            // fails to load shows 0 and the question is still asked.
            const std::string question =
                qx::ui::formatText(qx::ui::loadString(static_cast<std::int32_t>(IDS_SPLITFILE_SET_CONFIRM)),
                                   probe.count, firstFileSize(probe.firstFile));
            if (qx::ui::messageBox(QString::fromStdString(question), {}, qx::MB_YESNO) != qx::IDYES)
                return;
        }
        // Checked after the question, because channels may have been added while it was open.
        if (QxPlaybackNumber(lineNumber, used) < 0) {
            qx::ui::messageBox(static_cast<std::int32_t>(IDS_TOO_MANY_CHANNELS));
            return;
        }
        channel = makers.longName ? makers.longName(&system, path, probe.firstFile)
                                  : new QxChannelLongNameTree(&system, path, probe.firstFile);
    }
    if (!channel)
        return;
    channel->SetNumber(QxPlaybackNumber(lineNumber, used));
    // When the system refuses the channel it is still owned here, so it must be deleted.
    if (!system.AddChannel(channel, static_cast<qx::ui::View*>(nullptr), true)) {
        delete channel;
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_CANNOT_LOAD_CHANNEL));
    }
}

// Returns true on every path, also when the prefix is refused or no system is open, so the result
// does not tell whether a channel was made.
bool QxDialogNewChannelMultiFileAb::OnNewOK()
{
    if (!TakeEdits())
        return true;
    auto* list = qx::ui::item<qx::ui::ListView>(this, I::kList);
    // The checked lines, taken before any question is asked.
    std::vector<QxSeriesLine> checked;
    // Copies, not references: a message box in MakeLine can let the edits change, which clears or
    // refills m_lines.
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        if (list->isChecked(static_cast<int>(i)))
            checked.push_back(m_lines[i]);
    for (const QxSeriesLine& line : checked) {
        // Looked up again: a question may have let the program run.
        QxSystem* system = QxNewDialogActiveSystem();
        if (!system)
            return true;
        MakeLine(*system, line);
    }
    return true;
}
