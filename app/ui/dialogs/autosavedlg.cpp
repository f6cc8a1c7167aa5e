// The AutoSave dialog and its page (autosavedlg.h).
#include "app/ui/dialogs/autosavedlg.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMetaObject>
#include <QTimeEdit>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "app/core/helpers.h"
#include "app/core/settings.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/model/systemview.h"
#include "app/res/commandids.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/signals/seriesnames.h"
#include "components/buffers/sigfile_writer.h"
#include "platform/paths/paths.h"
#include "platform/ui/appfont.h"
#include "platform/ui/controls.h"
#include "platform/ui/ids.h"
#include "platform/ui/services.h"
#include "platform/ui/widgetservices.h"

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;
namespace A = QxAutoSaveIds;

namespace {

// Texts of the dialog, as the program shows them.
constexpr const char* kTabText = "Autosave";
constexpr const char* kSelectDirectory = "Select Directory";
constexpr const char* kControlFile = "QxWinAS.asf";
constexpr const char* kControlFileProposed = "QxWinAS.Asf";
constexpr const char* kControlFileFilter = "ASF Files (*.asf);;All Files (*.*)";
// The status line is built as channel name, one of these texts, a number and kEllipsis, for
// example "Ch1 Saving record 5...". The blanks at both ends of the text keep the three parts
// apart.
constexpr const char* kPausing = " Pausing before record ";
constexpr const char* kWaiting = " Waiting for trigger # ";
constexpr const char* kSaving = " Saving record ";
constexpr const char* kDone = "Done ";
constexpr const char* kEllipsis = "...";
// This program's own texts.
constexpr const char* kFinishing = "Finishing AutoSave files...";
constexpr const char* kStopped = "AutoSave stopped: a file could not be written.";

// The largest number of files per folder.
constexpr std::int64_t kMaxFilesPerFolder = 16000;
// A timing run's second pass lasts about this long (milliseconds).
constexpr std::int64_t kTimingSpan = 1120;

// All six buttons stand at 0,0 here because SetLayout computes their places, for the tall and for
// the short form of the dialog. The tree, the tab bar and the page are not in this table;
// onInitDialog creates them.
constexpr qx::ui::ControlDef kDialogControls[] = {
    {A::kStart, Ctl::PushButton, "Start", 0, 0, 50, 14, 0},
    {A::kApply, Ctl::PushButton, "Apply", 0, 0, 50, 14, 0},
    {A::kStop, Ctl::PushButton, "Stop", 0, 0, 50, 14, F::Disabled},
    {A::kClose, Ctl::PushButton, "Close", 0, 0, 50, 14, 0},
    {A::kLoadSetup, Ctl::PushButton, "Load Setup", 0, 0, 50, 14, 0},
    {A::kSaveSetup, Ctl::PushButton, "Save Setup", 0, 0, 50, 14, 0},
};
constexpr qx::ui::DialogTemplate kDialogTemplate{A::IDD_DIALOG, "Autosave", 356, 284, kDialogControls};

// Places and sizes are in dialog units, relative to the page. Each Spin entry directly follows the
// Edit whose number it turns, so keep these pairs together. The time picker of the delay
// (A::kDelay) is missing here, since onInitDialog makes it by hand in the row of the delay check
// box.
constexpr qx::ui::ControlDef kPageControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Output Directory:", 7, 5, 100, 8, 0},
    {A::kPath, Ctl::Edit, "", 7, 14, 206, 12, 0},
    {A::kBrowse, Ctl::PushButton, "...", 216, 14, 16, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "File Prefix:", 7, 31, 90, 8, 0},
    {A::kPrefix, Ctl::Edit, "", 100, 29, 60, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "First Sample File Name:", 7, 45, 90, 8, 0},
    {A::kFirstFile, Ctl::Label, "", 100, 45, 135, 8, 0},
    {A::kDelayCheck, Ctl::CheckBox, "Inter acquisition Delay", 7, 58, 90, 10, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Number of Acquisitions:", 7, 74, 90, 8, 0},
    {A::kRecords, Ctl::Edit, "", 100, 72, 60, 12, F::Number},
    {A::kRecordsSpin, Ctl::Spin, "", 160, 72, 10, 12, F::AutoBuddy | F::SetBuddyInt},
    {qx::ui::IDC_STATIC, Ctl::Label, "Disk Space Required:", 7, 88, 90, 8, 0},
    {A::kRequired, Ctl::Label, "", 100, 88, 135, 8, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Disk Free Space:", 7, 99, 90, 8, 0},
    {A::kFree, Ctl::Label, "", 100, 99, 135, 8, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Status:", 7, 111, 90, 8, 0},
    {A::kStatus, Ctl::Label, "", 7, 120, 228, 20, F::Border},
    {A::kAdvanced, Ctl::CheckBox, "Advanced", 7, 145, 90, 10, 0},
    {A::kUndecimated, Ctl::CheckBox, "Save Undecimated", 7, 159, 100, 10, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Single Cycle Time:", 7, 175, 70, 8, 0},
    {A::kCycleTime, Ctl::Label, "", 80, 175, 60, 8, 0},
    {A::kEvaluate, Ctl::PushButton, "Evaluate", 150, 172, 50, 14, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Number of Files per Folder:", 7, 192, 100, 8, 0},
    {A::kPerFolder, Ctl::Edit, "", 110, 190, 50, 12, F::Number},
    {A::kPerFolderSpin, Ctl::Spin, "", 160, 190, 10, 12, F::AutoBuddy | F::SetBuddyInt},
    {qx::ui::IDC_STATIC, Ctl::Label, "Directory Prefix:", 7, 207, 70, 8, 0},
    {A::kDirectoryPrefix, Ctl::Edit, "", 80, 205, 120, 12, 0},
    {A::kLongNames, Ctl::CheckBox, "Use Long File Names", 7, 221, 100, 10, 0},
};
// The page fills the tab window below its tab bar: every control stands
// within the height left there, with room for a taller bar under a larger
// font.
constexpr qx::ui::DialogTemplate kPageTemplate{A::IDD_PAGE, "", 245, 236, kPageControls};

// The controls of the lower (advanced) part of the page.
constexpr int kAdvancedControls[] = {A::kUndecimated,   A::kCycleTime,       A::kEvaluate, A::kPerFolder,
                                     A::kPerFolderSpin, A::kDirectoryPrefix, A::kLongNames};
// The controls a run disables.
constexpr int kEditingControls[] = {
    A::kPath,        A::kBrowse,   A::kPrefix,    A::kDelayCheck,    A::kDelay,           A::kRecords,  A::kRecordsSpin,
    A::kUndecimated, A::kEvaluate, A::kPerFolder, A::kPerFolderSpin, A::kDirectoryPrefix, A::kLongNames};

// Both forms take the bytes as UTF-8, so channel names and paths with other than ASCII letters
// survive the way into Qt.
QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Q(const char* s) { return QString::fromUtf8(s); }

// "1,234,567 bytes" in the user's way of writing numbers.
QString ByteText(std::uint64_t bytes)
{
    return QLocale().toString(static_cast<qulonglong>(bytes)) + QStringLiteral(" bytes");
}

// Adds, but stops at UINT64_MAX instead of wrapping. A wrapped sum would be small, and a far too
// large request would then pass the disk space check.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Multiplies with the same ceiling as SaturatingAdd. The division tells of an overflow before it
// happens.
std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b)
{
    // Also keeps a zero b out of the division below.
    if (a == 0 || b == 0)
        return 0;
    return a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// Local time down to the second, free of characters that a folder name can't hold, and in an order
// that sorts by time. Two calls within one second give the same text; Start handles that case.
std::string NowPrefix()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")).toStdString();
}

// Shows a message with a single OK button; without a second argument it carries the warning icon.
void Tell(const QString& text, std::uint32_t icon = qx::MB_ICONWARNING)
{
    qx::ui::MessageBoxRequest r;
    r.text = text;
    r.style = qx::MB_OK | icon;
    qx::ui::messageBox(r);
}

// Does nothing for a system that has no user interface sink.
void RefreshSystemBar(QxSystem* system)
{
    if (IQxSystemUiSink* ui = QxSystemUiOf(system))
        ui->RefreshSystemBar(system, 0);
}

// A null system and a system without a control both count as not continuous. Start and Evaluate
// ask this to find the systems they must switch on, and so also switch off again afterwards.
bool IsContinuous(QxSystem* system)
{
    IDirectQuillscanControl* control = system ? system->GetControl() : nullptr;
    return control && control->GetContinuousMode() != 0;
}

// Cuts a comma separated list into names, trims blanks at both ends of each and drops empty ones:
// " A, ,B " gives "A" and "B". It reads back the list that SaveToComposite writes. Blanks inside a
// name stay, and the order is kept.
std::vector<std::string> SplitNames(const std::string& text)
{
    std::vector<std::string> names;
    std::size_t at = 0;
    // The comparison includes the end of the text on purpose: after "A," the position equals the
    // size, substr gives an empty name there, and the loop ends at the missing comma. An empty
    // text passes through once and yields no names.
    while (at <= text.size()) {
        const std::size_t comma = text.find(',', at);
        std::string name = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        while (!name.empty() && name.front() == ' ')
            name.erase(name.begin());
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        if (!name.empty())
            names.push_back(name);
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return names;
}

// What one channel needs on disk per record.
QxAutoSaveChannelSize SizeOf(QxChannel* channel, bool undecimated, bool* fromCardMemory)
{
    // Without a channel or a buffer the size keeps its initial values.
    QxAutoSaveChannelSize size;
    if (IDirectQuillscanBuffer* buffer = channel ? channel->GetBuffer() : nullptr) {
        QxBufferDescriptor d;
        // The GUI thread never waits for a worker's lock: a buffer being
        // refilled is sized from what the channel knew last.
        if (buffer->LockAndGetDescriptor(&d, kQxLockShared, std::chrono::milliseconds::zero())) {
            size.samples = d.samplesPerRecord;
            size.records = d.records;
            size.bits = std::int32_t(d.sampleBits);
            size.scale = d.scale;
            // The lock is held only while the four values are copied; everything after this works
            // on the copies.
            buffer->Unlock(kQxLockShared);
        } else {
            const QxChannelShape shape = channel->GetShape();
            size.samples = shape.samplesPerRecord;
            size.records = shape.records;
            size.bits = shape.sampleBits;
        }
    }
    // For a decimated card channel the buffer holds fewer samples than the card took. If the
    // undecimated data is to be saved, the values from the buffer are replaced by the card's own
    // record depth, record count and sample width.
    if (undecimated && channel && channel->IsDecimatedCardChannel())
        if (IDirectQuillscanControl* control = channel->GetCard()->GetControl()) {
            tarn_driver_info_type r{};
            control->GetControlDesc(&r, 0);
            size.samples = control->GetRecordDepth();
            // A card that has captured nothing yet is counted with one record, so the estimate
            // isn't zero before the first acquisition.
            size.records = std::max(control->GetCapturedRecordCount(), 1);
            size.bits = r.sample_bits;
            size.scale = 1.0;
            // Only ever set to true, never reset, so one flag can be passed along for several
            // channels and ends up true if at least one of them is read from card memory. The
            // caller has to start it at false.
            if (fromCardMemory)
                *fromCardMemory = true;
        }
    return size;
}

}  // namespace

// Adds up, for each channel, a fixed 512 bytes plus samples times records times stored width, and
// multiplies the sum by the number of acquisitions. One channel with 1000 samples, one record and
// a width of 2 needs 512 + 2000 = 2512 bytes, so 10 acquisitions need 25120. Negative counts are
// taken as 0, and every step saturates, so a huge request stays huge.
std::uint64_t QxAutoSaveRequiredBytes(std::int64_t records, const std::vector<QxAutoSaveChannelSize>& channels)
{
    std::uint64_t perRecord = 0;
    for (const QxAutoSaveChannelSize& c : channels) {
        const std::uint64_t width = std::uint64_t(bufcore::sig::storedSampleWidth(c.bits, c.scale));
        const std::uint64_t samples = SaturatingMul(std::uint64_t(std::max<std::int64_t>(c.samples, 0)),
                                                    std::uint64_t(std::max<std::int64_t>(c.records, 0)));
        perRecord = SaturatingAdd(perRecord, SaturatingAdd(512, SaturatingMul(samples, width)));
    }
    return SaturatingMul(std::uint64_t(std::max<std::int64_t>(records, 0)), perRecord);
}

// ---------------------------------------------------------------------------
// The tree

QxAutoSaveTreeCtrl::QxAutoSaveTreeCtrl(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    // Items are checked, never selected.
    setSelectionMode(QAbstractItemView::NoSelection);
    // itemChanged fires for changes made by code as well as for clicks, so OnItemChanged has to
    // tell them apart with m_byCode.
    connect(this, &QTreeWidget::itemChanged, this, &QxAutoSaveTreeCtrl::OnItemChanged);
}

// A system's line is only a heading. It can't be checked, and OnItemChanged ignores items without
// the checkable flag, which is why m_byCode isn't needed here.
QTreeWidgetItem* QxAutoSaveTreeCtrl::AddSystem(const QString& name)
{
    auto* item = new QTreeWidgetItem(this, QStringList{name});
    item->setFlags(Qt::ItemIsEnabled);
    item->setExpanded(true);
    return item;
}

// The item carries the id of the channel's AutoSave state, not a pointer to the channel. Users of
// the tree look the channel up again through FindChannel, so an item whose channel has gone simply
// finds nothing.
QTreeWidgetItem* QxAutoSaveTreeCtrl::AddChannel(QTreeWidgetItem* system, const QString& name, std::uint64_t id)
{
    // Setting the flags, the id and the check state each emits itemChanged at once; the flag keeps
    // these from being taken for a click.
    m_byCode = true;
    auto* item = new QTreeWidgetItem(system, QStringList{name});
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setData(0, kIdRole, QVariant::fromValue<qulonglong>(id));
    item->setCheckState(0, Qt::Unchecked);
    m_byCode = false;
    return item;
}

// Checks an item from code, without calling onUserCheck. Null and an item already checked are
// ignored, so m_checked counts each item once even if a name comes twice in a list.
void QxAutoSaveTreeCtrl::Check(QTreeWidgetItem* item)
{
    if (!item || item->checkState(0) == Qt::Checked)
        return;
    m_byCode = true;
    item->setCheckState(0, Qt::Checked);
    ++m_checked;
    m_byCode = false;
}

// The counterpart of Check: only an item that was checked lowers m_checked, so the count can't
// fall below the number of checked items.
void QxAutoSaveTreeCtrl::Uncheck(QTreeWidgetItem* item)
{
    if (!item || item->checkState(0) != Qt::Checked)
        return;
    m_byCode = true;
    item->setCheckState(0, Qt::Unchecked);
    --m_checked;
    m_byCode = false;
}

// The channels in the order shown, system by system. CheckedIds walks this list from its end.
std::vector<QTreeWidgetItem*> QxAutoSaveTreeCtrl::ChannelItems() const
{
    std::vector<QTreeWidgetItem*> items;
    for (int s = 0; s < topLevelItemCount(); ++s)
        for (int c = 0; c < topLevelItem(s)->childCount(); ++c)
            items.push_back(topLevelItem(s)->child(c));
    return items;
}

// Gives 0 for a null item.
std::uint64_t QxAutoSaveTreeCtrl::IdOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, kIdRole).toULongLong() : 0;
}

void QxAutoSaveTreeCtrl::OnItemChanged(QTreeWidgetItem* item, int column)
{
    if (m_byCode || column != 0 || !(item->flags() & Qt::ItemIsUserCheckable))
        return;
    // The user's click on the check box.
    int count = 0;
    // Counted anew rather than stepped up or down, because the signal doesn't say whether the
    // check state or something else of the item changed. The count has to be right before
    // onUserCheck runs, since the dialog sets its buttons by it.
    for (QTreeWidgetItem* i : ChannelItems())
        count += i->checkState(0) == Qt::Checked ? 1 : 0;
    m_checked = count;
    if (onUserCheck)
        onUserCheck();
}

// ---------------------------------------------------------------------------
// The dialog

QxAutoSaveDialog::QxAutoSaveDialog(QxSystem* active, SystemList systems, QWidget* parent)
    : qx::ui::Dialog(&kDialogTemplate, parent), m_active(active), m_systems(std::move(systems))
{}

QxAutoSaveDialog::~QxAutoSaveDialog() = default;

// If a list function was given, its answer is used as it is, even when the active system is no
// longer in it. Only without such a function does the active system stand alone in the list.
std::vector<QxSystem*> QxAutoSaveDialog::Systems() const
{
    std::vector<QxSystem*> systems = m_systems ? m_systems() : std::vector<QxSystem*>{};
    if (m_active && std::find(systems.begin(), systems.end(), m_active) == systems.end() && !m_systems)
        systems.push_back(m_active);
    return systems;
}

// The stored pointer is compared with the open systems before it is handed out, and the result is
// null once the system is no longer listed. Use this instead of m_active wherever the system is to
// be called.
QxSystem* QxAutoSaveDialog::ActiveSystem() const
{
    const std::vector<QxSystem*> systems = Systems();
    return std::find(systems.begin(), systems.end(), m_active) != systems.end() ? m_active : nullptr;
}

// Searches all open systems for the channel whose AutoSave state has this id, and gives null if it
// has gone. The tree, the list of running channels and the posted messages hold ids only, so they
// all come through here.
QxChannel* QxAutoSaveDialog::FindChannel(std::uint64_t id) const
{
    for (QxSystem* system : Systems())
        for (std::int32_t i = 0; i < system->GetChannelCount(); ++i)
            if (QxChannel* c = system->GetChannelAt(i); c && c->GetAutoSaveInfo().GetId() == id)
                return c;
    return nullptr;
}

// Compares addresses and never calls the channel, so a null channel is allowed and finds no system
// as long as no system lists a null one.
QxSystem* QxAutoSaveDialog::SystemOf(const QxChannel* channel) const
{
    for (QxSystem* system : Systems())
        for (std::int32_t i = 0; i < system->GetChannelCount(); ++i)
            if (system->GetChannelAt(i) == channel)
                return system;
    return nullptr;
}

// The ids come in reverse tree order: with A, B and C checked the result is C, B, A.
// ShowFirstFileName and StartRun rely on this when they take back() for the topmost channel, and
// SaveToComposite turns the order round again.
std::vector<std::uint64_t> QxAutoSaveDialog::CheckedIds() const
{
    std::vector<std::uint64_t> ids;
    if (!m_tree)
        return ids;
    const std::vector<QTreeWidgetItem*> items = m_tree->ChannelItems();
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if ((*it)->checkState(0) == Qt::Checked)
            ids.push_back(QxAutoSaveTreeCtrl::IdOf(*it));
    return ids;
}

// Keeps the reverse tree order of CheckedIds and leaves out ids whose channel no longer exists, so
// it can be shorter than the tree's own count.
std::vector<QxChannel*> QxAutoSaveDialog::CheckedChannels() const
{
    std::vector<QxChannel*> channels;
    for (std::uint64_t id : CheckedIds())
        if (QxChannel* c = FindChannel(id))
            channels.push_back(c);
    return channels;
}

// Makes the checks match the list: first everything is unchecked, then one item is checked for
// each name. Names that the tree doesn't hold are skipped. The result is the number of items
// checked afterwards.
int QxAutoSaveDialog::CheckNamed(const std::vector<std::string>& names)
{
    if (!m_tree)
        return 0;
    const std::vector<QTreeWidgetItem*> items = m_tree->ChannelItems();
    for (QTreeWidgetItem* item : items)
        m_tree->Uncheck(item);
    QxSystem* active = ActiveSystem();
    for (const std::string& name : names) {
        QTreeWidgetItem* found = nullptr;
        for (QTreeWidgetItem* item : items) {
            if (item->text(0).toStdString() != name)
                continue;
            QxChannel* channel = FindChannel(QxAutoSaveTreeCtrl::IdOf(item));
            const bool inActive = channel && active && SystemOf(channel) == active;
            // If several systems have a channel of this name, the active system's one wins
            // wherever it stands in the tree. Otherwise the first match stays. With "Ch1" in
            // systems X and Y and Y active, X's item is taken first and then replaced by Y's.
            if (!found || (inActive && SystemOf(FindChannel(QxAutoSaveTreeCtrl::IdOf(found))) != active))
                found = item;
            if (inActive)
                break;
        }
        // Still null if no item has the name; Check ignores that.
        m_tree->Check(found);
    }
    return m_tree->GetCheckedCount();
}

// Lists the channels that can be saved: visible in the system's first view, active, and depending
// on at least one input of its card. A channel without any card input would not follow the
// acquisitions and is left out.
void QxAutoSaveDialog::FillTree()
{
    for (QxSystem* system : Systems()) {
        // Systems with a card whose first view is a scope display.
        IQxSystemView* display = system->GetCard() ? system->GetFirstDisplayView() : nullptr;
        if (!display || system->views().empty() || system->views().front() != display)
            continue;
        std::vector<QxChannel*> visible;
        display->CollectVisibleChannels(visible);
        QTreeWidgetItem* root = nullptr;
        for (QxChannel* channel : visible) {
            if (!channel || !channel->IsActive())
                continue;
            bool fromCard = false;
            for (const auto& input : system->GetCard()->GetChannels())
                fromCard = fromCard || channel->DependsOn(input.get());
            if (!fromCard)
                continue;
            // The heading is added with the first channel that qualifies, so a system without one
            // doesn't appear at all.
            if (!root)
                root = m_tree->AddSystem(Q(system->GetSystemName()));
            m_tree->AddChannel(root, Q(channel->GetDisplayName(false)), channel->GetAutoSaveInfo().GetId());
        }
    }
    m_tree->expandAll();
}

// The order matters. The tree must be filled before settings are loaded, because loading checks
// channels by name; the page must be created before SetLayout shows or hides its controls; and the
// settings applied in the system come after the default control file, so they win.
bool QxAutoSaveDialog::onInitDialog()
{
    m_tree = new QxAutoSaveTreeCtrl(this);
    qx::ui::attachControl(m_tree, A::kTree);
    m_tree->onUserCheck = [this] { OnTreeChecked(); };
    m_tabs = new qx::ui::TabControl(this);
    m_tabs->insertItem(0, Q(kTabText));
    m_page = new QxDlgChannelAutosave(this, this);
    FillTree();
    if (!m_page->create())
        return false;
    SetLayout(true);

    // The control file of the default name, then the settings last applied
    // in this system.
    {
        QxSetupConfiguration defaults(kControlFile, QxAutoSaveKey::kRoot);
        ChannelAutoSaveInfo::DeclareSettings(defaults.Root());
        QxGuardSettingsCommand("AutoSave control file", [&] { defaults.Read(); });
        m_page->LoadFromSettings(&defaults.Root());
    }
    int checked = 0;
    if (QxSystem* system = ActiveSystem()) {
        if (QxCompositeSettingValue* applied = system->GetAutoSaveSettings()) {
            checked = m_page->LoadFromSettings(applied);
        } else {
            // Nothing has been applied in this system yet, so what the page shows now becomes its
            // first set of settings. The disk check is left out: opening the dialog should not
            // create folders or bring up messages.
            auto composite = std::make_unique<QxCompositeSettingValue>(QxAutoSaveKey::kRoot, nullptr);
            ChannelAutoSaveInfo::DeclareSettings(*composite);
            m_page->SaveToComposite(*composite, false);
            system->SetAutoSaveSettings(std::move(composite));
        }
    }
    SetRunningButtons(false);
    qx::ui::enableItems(this, {A::kStart, A::kStop}, checked > 0);
    m_page->Refresh();
    return true;
}

// Places everything for the tall form with the advanced controls or the short form without them.
// Called once from onInitDialog and again at each click on Advanced. The tab area is 245 units
// wide and 258 or 200 units high; the page gets what the tab bar leaves of it.
void QxAutoSaveDialog::SetLayout(bool tall)
{
    m_tall = tall;
    const QRect tab = qx::ui::dialogUnitsToPixels(QRect(104, 2, 349 - 104, (tall ? 260 : 202) - 2));
    const int barHeight = m_tabs->sizeHint().height();
    m_tabs->setGeometry(tab.x(), tab.y(), tab.width(), barHeight);
    m_page->setGeometry(tab.x(), tab.y() + barHeight, tab.width(), tab.height() - barHeight);
    const QRect tree = qx::ui::dialogUnitsToPixels(QRect(2, 2, 98, (tall ? 260 : 202) - 2));
    m_tree->setGeometry(tree);
    for (int id : kAdvancedControls)
        qx::ui::showItem(m_page, id, tall);
    // The buttons along the bottom, right to left, 8 pixels apart.
    const QSize button = qx::ui::dialogUnitsToPixels(QRect(0, 0, 50, 14)).size();
    const int margin = qx::ui::dialogUnitsToPixelsX(7);
    const int y = tab.bottom() + qx::ui::dialogUnitsToPixelsY(6);
    // QRect's right() is the last pixel inside the rectangle, so the 1 is needed to align the
    // right edges of the button and the tab area.
    int x = tab.right() - button.width() + 1;
    for (int id : {A::kStart, A::kApply, A::kStop, A::kClose, A::kLoadSetup, A::kSaveSetup}) {
        if (QWidget* w = qx::ui::item(this, id))
            w->setGeometry(x, y, button.width(), button.height());
        // Moves on even if a button was not found, so the others keep their places.
        x -= button.width() + 8;
    }
    setFixedSize(tab.right() + margin, y + button.height() + margin);
}

// Sets the buttons for an idle or a running dialog. With channels checked, idle means Start on and
// Stop off, and a run means the reverse; without checks both are off. Call it after the checks
// have changed, since it reads the tree's count.
void QxAutoSaveDialog::SetRunningButtons(bool running)
{
    m_running = running;
    const bool checked = m_tree && m_tree->GetCheckedCount() > 0;
    qx::ui::enableItems(this, {A::kApply, A::kLoadSetup, A::kSaveSetup, A::kClose}, !running);
    qx::ui::enableItem(this, A::kClose, true);  // Close always ends AutoSave
    qx::ui::enableItem(this, A::kStart, !running && checked);
    qx::ui::enableItem(this, A::kStop, running && checked);
}

// Used while a closing dialog waits for the running channels to finish. Close is disabled too,
// because the end of the run closes the dialog by itself.
void QxAutoSaveDialog::DisableButtons()
{
    qx::ui::enableItems(this, {A::kStart, A::kApply, A::kStop, A::kClose, A::kLoadSetup, A::kSaveSetup}, false);
}

void QxAutoSaveDialog::OnTreeChecked()
{
    // Start and Stop follow the checks.
    qx::ui::enableItems(this, {A::kStart, A::kStop}, m_tree->GetCheckedCount() > 0);
    m_page->Refresh();
}

// Stores the page in the active system, creating its settings on first use. If the page refuses,
// for example because of a bad name, SaveToComposite returns before it writes, so the values
// stored earlier stay. Evaluate comes through here as well, by way of the Apply command.
void QxAutoSaveDialog::OnApply()
{
    QxSystem* system = ActiveSystem();
    if (!system)
        return;
    if (!system->GetAutoSaveSettings()) {
        auto composite = std::make_unique<QxCompositeSettingValue>(QxAutoSaveKey::kRoot, nullptr);
        ChannelAutoSaveInfo::DeclareSettings(*composite);
        system->SetAutoSaveSettings(std::move(composite));
    }
    m_page->SaveToComposite(*system->GetAutoSaveSettings());
}

// Reads a control file chosen by the user into the page. Both prefixes are tested on a separate
// state first, so a refused file leaves the page and the checks as they were. The page's values go
// to the system only with Apply.
void QxAutoSaveDialog::OnLoadSetup()
{
    qx::ui::FileDialogRequest r;
    r.parent = this;
    r.folder = Q(NormalizePath(QxApp().autoSavePath));
    r.fileName = Q(kControlFile);
    r.filter = Q(kControlFileFilter);
    r.defaultExtension = QStringLiteral("Asf");
    const QStringList chosen = qx::ui::dialogService().openFiles(r);
    if (chosen.isEmpty())
        return;
    QxSetupConfiguration file(std::filesystem::absolute(chosen.front().toStdString()).string(), QxAutoSaveKey::kRoot);
    ChannelAutoSaveInfo::DeclareSettings(file.Root());
    QxGuardSettingsCommand("Load AutoSave setup", [&] { file.Read(); });
    // Names from a file decide where files go: refused unless each is one
    // file name (nothing of the page changes then).
    ChannelAutoSaveInfo probe;
    probe.LoadSettings(&file.Root(), QxApp().autoSavePath);
    if (!QxIsSingleNameComponent(probe.GetPrefix())) {
        Tell(QStringLiteral("The AutoSave setup %1 was not loaded: its file prefix \"%2\" is not a single file name.")
                 .arg(chosen.front(), Q(probe.GetPrefix())));
        return;
    }
    if (!QxIsSingleNameComponent(probe.GetDirectoryPrefix())) {
        Tell(QStringLiteral(
                 "The AutoSave setup %1 was not loaded: its directory prefix \"%2\" is not a single file name.")
                 .arg(chosen.front(), Q(probe.GetDirectoryPrefix())));
        return;
    }
    const int checked = m_page->LoadFromSettings(&file.Root());
    qx::ui::enableItems(this, {A::kStart}, checked > 0 && !m_running);
}

// Writes the page to a file. The disk check is left out, since the setup may be meant for an
// output folder that isn't there now.
void QxAutoSaveDialog::OnSaveSetup()
{
    qx::ui::FileDialogRequest r;
    r.parent = this;
    r.folder = Q(NormalizePath(QxApp().autoSavePath));
    r.fileName = Q(kControlFileProposed);
    r.filter = Q(kControlFileFilter);
    r.defaultExtension = QStringLiteral("Asf");
    r.overwritePrompt = true;
    const QString chosen = qx::ui::dialogService().saveFile(r);
    if (chosen.isEmpty())
        return;
    QxSetupConfiguration file(std::filesystem::absolute(chosen.toStdString()).string(), QxAutoSaveKey::kRoot);
    if (!m_page->SaveToComposite(file.Root(), false))
        return;
    // Starts as false, so the message below also appears if the guarded command ends before Write
    // has given its result.
    bool written = false;
    QxGuardSettingsCommand("Save AutoSave setup", [&] { written = file.Write(); });
    if (!written)
        Tell(QStringLiteral("The AutoSave setup could not be written to %1.").arg(chosen));
}

// Handles clicks on the dialog's own buttons; code 0 is accepted like a click, and other
// notifications go to the base class.
bool QxAutoSaveDialog::onCommand(std::uint32_t id, int code)
{
    if (code != qx::ui::BN_CLICKED && code != 0)
        return qx::ui::Dialog::onCommand(id, code);
    switch (id) {
        case A::kStart:
            // The buttons switch before the start and switch back if it is refused. After a start
            // that worked, the page itself calls SetRunningButtons(false) when the last channel
            // has finished.
            SetRunningButtons(true);
            if (!m_page->Start())
                SetRunningButtons(false);
            return true;
        case A::kStop:
            m_page->Stop();
            return true;
        case A::kApply:
            OnApply();
            return true;
        case A::kLoadSetup:
            OnLoadSetup();
            return true;
        case A::kSaveSetup:
            OnSaveSetup();
            return true;
        case A::kClose:
            onCancel();
            return true;
        default:
            return qx::ui::Dialog::onCommand(id, code);
    }
}

std::intptr_t QxAutoSaveDialog::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled)
{
    // Handled like a click in the tree: the buttons and the page's texts are brought up to date
    // with the checked channels.
    if (msg == kMsgInfoViewRefresh) {
        OnTreeChecked();
        return 0;
    }
    return qx::ui::Dialog::onMessage(msg, wParam, lParam, handled);
}

// If a run is still going, Close only asks it to stop and returns false. The dialog then stays
// open with its buttons disabled until OnRunEnded ends it, so the files being written can be
// finished.
void QxAutoSaveDialog::onCancel()
{
    // Close, Escape and the close box: AutoSave ends with the dialog.
    if (m_page->Close())
        endDialog(A::kClose);
    else
        DisableButtons();
}

// ---------------------------------------------------------------------------
// The page

QxDlgChannelAutosave::QxDlgChannelAutosave(QxAutoSaveDialog* dialog, QWidget* parent)
    : qx::ui::Page(&kPageTemplate, parent), m_dialog(dialog)
{}

QxDlgChannelAutosave::~QxDlgChannelAutosave()
{
    // No state posts to a page that is gone.
    for (const auto& weak : m_owned)
        if (auto state = weak.lock())
            state->DetachOwner(this);
    // The folder remover touches only its own copy of the path.
    if (m_remover)
        m_remover->join(std::chrono::seconds(2));
}

// Remembers, for the destructor, each state that may post to this page. The states are held
// weakly, so this list doesn't keep them alive, and a channel that takes part in several runs is
// entered only once.
void QxDlgChannelAutosave::Own(const std::shared_ptr<ChannelAutoSaveInfo>& state)
{
    for (const auto& weak : m_owned)
        if (weak.lock() == state)
            return;
    m_owned.push_back(state);
}

bool QxDlgChannelAutosave::onInitDialog()
{
    // Set first, because the calls below change control texts, and onCommand drops every
    // notification until the page counts as built.
    m_built = true;
    // The time picker.
    m_delay = new QTimeEdit(this);
    m_delay->setDisplayFormat(QStringLiteral("HH 'h' mm 'm' s 's'"));
    m_delay->setTime(QTime(0, 0, 0));
    m_delay->setGeometry(qx::ui::dialogUnitsToPixels(QRect(100, 57, 90, 12)));
    qx::ui::attachControl(m_delay, A::kDelay);
    // Checked before LoadFromSettings runs, so the stored delay goes into the time picker and not
    // only into the remembered value.
    qx::ui::setItemCheck(this, A::kDelayCheck, 1);

    if (auto* spin = qx::ui::item<qx::ui::SpinButton>(this, A::kPerFolderSpin))
        spin->setRange(1, int(kMaxFilesPerFolder));
    // While this flag is set, a change of the directory prefix doesn't count as the user's.
    // Without it the proposed time would look like a chosen name, and Start would keep it for
    // every run.
    m_settingText = true;
    qx::ui::setItemText(this, A::kDirectoryPrefix, Q(NowPrefix()));
    m_settingText = false;
    qx::ui::enableItem(this, A::kEvaluate, false);
    // Checked although disabled: the check is what RequiredBytes reads, and Refresh enables the
    // box only while a decimated card channel is checked.
    qx::ui::setItemCheck(this, A::kUndecimated, 1);
    qx::ui::enableItem(this, A::kUndecimated, false);
    qx::ui::setItemCheck(this, A::kAdvanced, 1);
    LoadFromSettings(nullptr);
    qx::ui::setItemCheck(this, A::kLongNames, 1);
    ApplyLongNames();
    if (QWidget* evaluate = qx::ui::item(this, A::kEvaluate))
        evaluate->setToolTip(QStringLiteral("<div style=\"width: 300px\">%1</div>")
                                 .arg(Q(qxres::loadString(IDS_AUTOSAVE_EVALUATE_TIP)).toHtmlEscaped()));
    return true;
}

// The most acquisitions the current naming mode allows. With short names it is the application's
// own limit, or 10000 if that is 0 or negative. The result changes with the Use Long File Names
// box, so LimitRecords has to run after each change of it.
std::int64_t QxDlgChannelAutosave::RecordsMaximum() const
{
    if (qx::ui::itemCheck(this, A::kLongNames) == 1)
        return ChannelAutoSaveInfo::kMaxLongNameRecords;
    const std::int32_t limit = QxApp().autoSaveLimit;
    return limit > 0 ? limit : 10000;
}

// The number as typed, not yet limited from above: 1 if the field holds no number, and 0 for a
// negative one.
std::int64_t QxDlgChannelAutosave::RecordsValue() const
{
    return std::max<std::int64_t>(qx::ui::itemInt(this, A::kRecords).value_or(1), 0);
}

// The delay in milliseconds, 0 when its box is not checked. 1 h 2 min 3 s gives 3600000 + 120000 +
// 3000 = 3723000. The largest time of day gives 86399000, which fits 32 bits.
std::int32_t QxDlgChannelAutosave::DelayMs() const
{
    if (qx::ui::itemCheck(this, A::kDelayCheck) != 1 || !m_delay)
        return 0;
    const QTime t = m_delay->time();
    return t.hour() * 3600000 + t.minute() * 60000 + t.second() * 1000;
}

std::string QxDlgChannelAutosave::ResolvedPath() const
{
    return NormalizePath(qx::ui::itemText(this, A::kPath).toStdString());
}

// Puts settings into the page and returns how many channels they checked. The values pass through
// a scratch state, so the page needs no keys of its own for most of them. A null composite is
// allowed: it leaves the checks in the tree alone and returns 0.
int QxDlgChannelAutosave::LoadFromSettings(const QxCompositeSettingValue* composite)
{
    for (int id : {A::kRequired, A::kFirstFile, A::kCycleTime})
        qx::ui::setItemText(this, id, {});
    ChannelAutoSaveInfo scratch;
    scratch.LoadSettings(composite, QxApp().autoSavePath);
    qx::ui::setItemText(this, A::kPath, Q(scratch.GetPathSetting()));
    // The naming mode first: it decides how many records the page takes.
    // Without these keys (older control files) the page keeps its own.
    if (ChannelAutoSaveInfo::HoldsSetting(composite, QxAutoSaveKey::kLongNames)) {
        qx::ui::setItemCheck(this, A::kLongNames, scratch.GetLongNames() ? 1 : 0);
        ApplyLongNames();
    }
    if (ChannelAutoSaveInfo::HoldsSetting(composite, QxAutoSaveKey::kDirectoryPrefix)) {
        m_settingText = true;
        qx::ui::setItemText(this, A::kDirectoryPrefix, Q(scratch.GetDirectoryPrefix()));
        m_settingText = false;
        m_directoryPrefixEdited = true;  // a named one: Start keeps it
    }
    // Records as the current naming mode allows them.
    qx::ui::setItemInt(this, A::kRecords, std::min<std::int64_t>(scratch.GetRecords(), RecordsMaximum()));
    qx::ui::setItemInt(this, A::kPerFolder, std::min<std::int64_t>(scratch.GetFilesPerFolder(), kMaxFilesPerFolder));
    const std::int32_t delay = scratch.GetInterSampleDelay();
    if (m_delay) {
        // With the box off the picker stays at zero, and the delay waits in whole seconds until
        // the box is checked: 2500 ms is remembered as 2 s.
        if (qx::ui::itemCheck(this, A::kDelayCheck) == 1)
            m_delay->setTime(QTime(0, 0, 0).addMSecs(delay));
        else
            m_rememberedDelaySeconds = delay / 1000;
    }
    qx::ui::setItemText(this, A::kPrefix, Q(scratch.GetPrefix()));
    const int checked = composite ? m_dialog->CheckNamed(SplitNames(scratch.GetChannels())) : 0;
    ShowFirstFileName();
    ShowRequiredSpace();
    ShowFreeSpace();
    return checked;
}

// Both names become parts of paths, so each must be a single name that can't lead out of the
// output folder. Shows a message and returns false otherwise. Start, Evaluate and FillFromPage all
// ask it before a file is made.
bool QxDlgChannelAutosave::ValidateNames()
{
    const std::string prefix = qx::ui::itemText(this, A::kPrefix).toStdString();
    const std::string directory = qx::ui::itemText(this, A::kDirectoryPrefix).toStdString();
    if (QxIsSingleNameComponent(prefix) && QxIsSingleNameComponent(directory))
        return true;
    Tell(
        QStringLiteral("The file prefix and the directory prefix must each be a single file name: not empty, "
                       "without \"/\" or \"\\\", and not \".\" or \"..\"."));
    return false;
}

// The bytes needed by the checked channels for this many acquisitions. If fromCardMemory is given,
// it becomes true when at least one channel is read from card memory; it is never set to false
// here.
std::uint64_t QxDlgChannelAutosave::RequiredBytes(std::int64_t records, bool* fromCardMemory) const
{
    const bool undecimated = qx::ui::itemCheck(this, A::kUndecimated) == 1;
    std::vector<QxAutoSaveChannelSize> sizes;
    for (QxChannel* channel : m_dialog->CheckedChannels())
        sizes.push_back(SizeOf(channel, undecimated, fromCardMemory));
    return QxAutoSaveRequiredBytes(records, sizes);
}

// Copies the page into a state and returns false, after a message, if the names or the disk space
// don't allow it. The numbers are limited once more on the way, so an empty or too large field
// can't reach a run. With checkDisk false the output folder is not touched.
bool QxDlgChannelAutosave::FillFromPage(ChannelAutoSaveInfo& state, bool checkDisk)
{
    LimitRecords(false);
    if (!ValidateNames())
        return false;
    bool fromCardMemory = false;
    // Called only for the flag; the size for one acquisition is not used.
    RequiredBytes(1, &fromCardMemory);
    state.SetRecords(std::int32_t(std::clamp<std::int64_t>(RecordsValue(), 1, RecordsMaximum())));
    state.SetPath(ResolvedPath());
    state.SetOwner(this);
    state.SetInterSampleDelay(DelayMs());
    state.SetSavesFromCardMemory(fromCardMemory);
    state.SetPrefix(qx::ui::itemText(this, A::kPrefix).toStdString());
    state.SetDirectoryPrefix(qx::ui::itemText(this, A::kDirectoryPrefix).toStdString());
    state.SetFilesPerFolder(std::int32_t(
        std::clamp<std::int64_t>(qx::ui::itemInt(this, A::kPerFolder).value_or(1), 1, kMaxFilesPerFolder)));
    state.SetLongNameMode(qx::ui::itemCheck(this, A::kLongNames) == 1, false);
    return !checkDisk || CheckDiskSpace(state);
}

// The output folder must exist or be created, and there must be more room than the run needs. It
// reads path and record count from the state, not from the page, so StartTimingPass can check its
// own temporary folder.
bool QxDlgChannelAutosave::CheckDiskSpace(ChannelAutoSaveInfo& state)
{
    std::string folder = state.GetPathSetting();
    bool created = false;
    if (folder.empty() || !CreateDirectoryPath(folder, created)) {
        qx::ui::MessageBoxRequest r;
        r.text = Q(qxres::loadString(IDS_DIRECTORY_MISSING));
        r.style = qx::MB_OK | qx::MB_ICONERROR;
        qx::ui::messageBox(r);
        return false;
    }
    const std::uint64_t required = RequiredBytes(state.GetRecords());
    const std::int64_t free = GetDiskFreeSpace64(folder);
    // A negative value means the free space is not known, and the run is then allowed. An exact
    // fit is refused: with 25120 bytes needed, 25120 free are not enough.
    if (free >= 0 && std::uint64_t(free) <= required) {
        Tell(QStringLiteral("Not enough free disk space: %1 bytes needed, %2 bytes free.")
                 .arg(QLocale().toString(qulonglong(required)), QLocale().toString(qlonglong(free))));
        return false;
    }
    return true;
}

// Stores the page in a composite, together with the checked channels' names as a comma separated
// list. When it returns false the composite has not been written to.
bool QxDlgChannelAutosave::SaveToComposite(QxCompositeSettingValue& composite, bool checkDisk)
{
    ChannelAutoSaveInfo state;
    if (!FillFromPage(state, checkDisk))
        return false;
    // The path as the user wrote it; it is resolved when used.
    state.SetPath(qx::ui::itemText(this, A::kPath).toStdString());
    // A directory prefix is kept only when the user named one; else each
    // Start takes the time of its own.
    if (!m_directoryPrefixEdited)
        state.SetDirectoryPrefix({});
    std::string names;
    const std::vector<QxChannel*> channels = m_dialog->CheckedChannels();
    // CheckedChannels is in reverse tree order, so walking it backwards writes the names from top
    // to bottom.
    for (auto it = channels.rbegin(); it != channels.rend(); ++it)
        names += (names.empty() ? "" : ",") + (*it)->GetDisplayName(false);
    state.SaveSettings(composite, names);
    return true;
}

// Brings the texts and the two dependent controls in line with the checked channels. During a run
// it only keeps Evaluate and Save Undecimated disabled. With clearTexts false the status and the
// cycle time stay, which EnableEditing needs after a run so that its result remains readable.
void QxDlgChannelAutosave::Refresh(bool clearTexts)
{
    const std::vector<QxChannel*> channels = m_dialog->CheckedChannels();
    bool decimated = false;
    for (QxChannel* c : channels)
        decimated = decimated || c->IsDecimatedCardChannel();
    qx::ui::enableItem(this, A::kEvaluate, !channels.empty() && !IsRunning());
    qx::ui::enableItem(this, A::kUndecimated, decimated && !IsRunning());
    if (!IsRunning()) {
        ShowRequiredSpace();
        ShowFirstFileName();
        if (clearTexts) {
            SetStatus({});
            qx::ui::setItemText(this, A::kCycleTime, {});
        }
    }
}

void QxDlgChannelAutosave::ShowRequiredSpace()
{
    const std::vector<QxChannel*> channels = m_dialog->CheckedChannels();
    qx::ui::setItemText(this, A::kRequired,
                        channels.empty() ? QStringLiteral("0K") : ByteText(RequiredBytes(RecordsValue())));
}

// Shows nothing if the folder can't be had or its free space is unknown. It calls
// CreateDirectoryPath on the way, so it isn't a mere display: it belongs where a path is complete,
// not at every typed letter.
void QxDlgChannelAutosave::ShowFreeSpace()
{
    std::string folder = ResolvedPath();
    bool created = false;
    const bool exists = !folder.empty() && CreateDirectoryPath(folder, created);
    const std::int64_t free = exists ? GetDiskFreeSpace64(folder) : -1;
    qx::ui::setItemText(this, A::kFree, free >= 0 ? ByteText(std::uint64_t(free)) : QString());
}

// Shows the name that the topmost checked channel's first file will get. The number of records is
// part of the naming, so this has to run again after the records, the prefix, the naming mode or
// the checks change.
void QxDlgChannelAutosave::ShowFirstFileName()
{
    const std::vector<QxChannel*> channels = m_dialog->CheckedChannels();
    const std::string prefix = qx::ui::itemText(this, A::kPrefix).toStdString();
    if (channels.empty() || prefix.empty()) {
        qx::ui::setItemText(this, A::kFirstFile, {});
        return;
    }
    QxChannel* first = channels.back();  // the first checked in tree order
    QxAutoSaveNaming naming;
    naming.prefix = prefix;
    naming.channel = QxAutoSaveChannelNumber(first->GetDisplayName(false), first->GetChannelNumber());
    naming.longNames = qx::ui::itemCheck(this, A::kLongNames) == 1;
    naming.records = std::max<std::int64_t>(RecordsValue(), 1);
    qx::ui::setItemText(this, A::kFirstFile, Q(QxAutoSaveFileName(naming, 0)));
}

void QxDlgChannelAutosave::SetStatus(const QString& text) { qx::ui::setItemText(this, A::kStatus, text); }

// Switches the delay on or off and keeps the time over the off phase. 5 min 10 s is remembered as
// 310 seconds while the picker shows zero, and comes back when the box is checked again.
void QxDlgChannelAutosave::SetDelayChecked(bool on)
{
    if (!m_delay)
        return;
    // When the user's click arrives here the box has already changed, so its check alone can't
    // tell the earlier state; the picker being enabled does. If the delay was on before, the time
    // in the picker is left as it is.
    const bool was = qx::ui::itemCheck(this, A::kDelayCheck) == 1 && m_delay->isEnabled();
    qx::ui::setItemCheck(this, A::kDelayCheck, on ? 1 : 0);
    if (on) {
        if (!was)
            m_delay->setTime(QTime(0, 0, 0).addSecs(m_rememberedDelaySeconds));
        m_delay->setEnabled(true);
    } else {
        if (m_delay->isEnabled())
            m_rememberedDelaySeconds = QTime(0, 0, 0).secsTo(m_delay->time());
        m_delay->setTime(QTime(0, 0, 0));
        m_delay->setEnabled(false);
    }
}

// Brings the number of acquisitions into 1 to RecordsMaximum and gives the spin the same range.
// The field is rewritten only if the value changes, and the beep is meant for a number the user
// has just typed.
void QxDlgChannelAutosave::LimitRecords(bool beep)
{
    const std::int64_t value = qx::ui::itemInt(this, A::kRecords).value_or(1);
    const std::int64_t limited = std::clamp<std::int64_t>(value, 1, RecordsMaximum());
    if (limited != value) {
        if (beep)
            qx::ui::beep();
        qx::ui::setItemInt(this, A::kRecords, limited);
    }
    if (auto* spin = qx::ui::item<qx::ui::SpinButton>(this, A::kRecordsSpin))
        spin->setRange(1, int(std::min<std::int64_t>(RecordsMaximum(), INT32_MAX)));
}

// The files per folder and the directory prefix can be edited only with long names. The records
// are limited again because the two modes allow different numbers.
void QxDlgChannelAutosave::ApplyLongNames()
{
    const bool longNames = qx::ui::itemCheck(this, A::kLongNames) == 1;
    qx::ui::enableItems(this, {A::kPerFolder, A::kPerFolderSpin, A::kDirectoryPrefix}, longNames && !IsRunning());
    LimitRecords(false);
    ShowFirstFileName();
}

// Locks the page for a run and opens it again afterwards. Opening first enables every control and
// then lets the three calls disable those that don't apply at the moment. Call it with true only
// once no channel is running, because ApplyLongNames and Refresh ask IsRunning.
void QxDlgChannelAutosave::EnableEditing(bool on)
{
    for (int id : kEditingControls)
        qx::ui::enableItem(this, id, on);
    if (on) {
        SetDelayChecked(qx::ui::itemCheck(this, A::kDelayCheck) == 1);
        ApplyLongNames();
        Refresh(false);
    }
}

bool QxDlgChannelAutosave::CheckSeries(const std::vector<QxChannel*>& channels, const ChannelAutoSaveInfo& settingsIn)
{
    // Two checked channels never write one series.
    std::map<std::int32_t, QxChannel*> numbers;
    for (QxChannel* c : channels) {
        // All channels of a run share folder and prefixes, so the channel number is all that keeps
        // their files apart. Channels of two systems can have the same number; then both are named
        // in the message and the start is refused.
        const std::int32_t n = QxAutoSaveChannelNumber(c->GetDisplayName(false), c->GetChannelNumber());
        auto [it, added] = numbers.emplace(n, c);
        if (!added) {
            const auto name = [this](QxChannel* ch) {
                QxSystem* s = m_dialog->SystemOf(ch);
                return Q((s ? s->GetSystemName() + " " : std::string()) + ch->GetDisplayName(false));
            };
            Tell(QStringLiteral("%1 and %2 would write the same AutoSave series. Check only one of them.")
                     .arg(name(it->second), name(c)));
            return false;
        }
    }
    // Nothing is ever written over: the first file of each series must be new.
    const std::string folder = ExistingSeries(channels, const_cast<ChannelAutoSaveInfo&>(settingsIn));
    if (!folder.empty()) {
        Tell(QStringLiteral("The folder %1 already holds this AutoSave series. Choose another directory prefix or "
                            "folder.")
                 .arg(Q(folder)));
        return false;
    }
    return true;
}

// Returns the folder of the first channel whose series already exists, or an empty text. Only the
// first file of the first folder is looked for. Upper and lower case count as equal, so a name
// that differs only in case is also found on disks that keep such names apart.
std::string QxDlgChannelAutosave::ExistingSeries(const std::vector<QxChannel*>& channels,
                                                 ChannelAutoSaveInfo& settings) const
{
    for (QxChannel* c : channels) {
        QxAutoSaveNaming naming;
        naming.prefix = settings.GetPrefix();
        naming.channel = QxAutoSaveChannelNumber(c->GetDisplayName(false), c->GetChannelNumber());
        naming.longNames = settings.GetLongNames();
        naming.records = settings.GetRecords();
        naming.filesPerFolder = settings.GetFilesPerFolder();
        std::string folder = settings.GetPathSetting();
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        folder += QxAutoSaveDirectoryName(settings.GetDirectoryPrefix(), naming.channel) + "/" +
                  QxAutoSaveFolderName(naming, 0);
        const std::string first = QxAutoSaveFileName(naming, 0);
        for (const std::string& name : QxListFolder(folder))
            if (QxEqualsIgnoreAsciiCase(name, first))
                return folder;
    }
    return {};
}

// Starts the channels and notes the ids of those that accepted. One that refuses is skipped, and
// only if none starts is the result false; the page then stays open for editing. The records of
// the previous run are cleared first.
bool QxDlgChannelAutosave::StartRun(const std::vector<QxChannel*>& channels, ChannelAutoSaveInfo& settings)
{
    m_running.clear();
    m_runNames.clear();
    m_filesWritten.clear();
    m_failure.reset();
    for (QxChannel* c : channels) {
        if (!c->StartAutoSave(settings))
            continue;
        const std::uint64_t id = c->GetAutoSaveInfo().GetId();
        Own(c->GetAutoSaveInfoPtr());
        m_running.push_back(id);
        QxSystem* s = m_dialog->SystemOf(c);
        // The name is kept from the start, so a failure can still be reported by name later. The
        // system's name is put in front only if more than one system is open.
        m_runNames[id] =
            (s && m_dialog->Systems().size() > 1 ? s->GetSystemName() + " " : std::string()) + c->GetDisplayName(false);
    }
    if (m_running.empty())
        return false;
    EnableEditing(false);
    SetStatus(Q(channels.back()->GetDisplayName(false) + kWaiting + "1" + kEllipsis));
    return true;
}

// Starts a run from the page. The checks come first and the systems are switched to Continuous
// only after all of them have passed, so a refused start changes no acquisition. Returns false if
// nothing was started.
bool QxDlgChannelAutosave::Start()
{
    if (IsRunning())
        return false;
    SetStatus({});
    if (!ValidateNames())
        return false;
    // A new series folder unless the user named one: the time now, made
    // unique when a series of that name exists (two starts in one second).
    const std::string now = NowPrefix();
    if (!m_directoryPrefixEdited) {
        m_settingText = true;
        qx::ui::setItemText(this, A::kDirectoryPrefix, Q(now));
        m_settingText = false;
    }
    const std::vector<QxChannel*> channels = m_dialog->CheckedChannels();
    auto settings = ChannelAutoSaveInfo::Create();
    if (channels.empty() || !FillFromPage(*settings))
        return false;
    settings->SetPath(ResolvedPath());
    // Only for a name the page made up itself: if the time is taken, "_2" is added to it, then
    // "_3" and so on, until no checked channel finds an existing series. A name the user chose is
    // not changed here; CheckSeries refuses it if it is taken.
    for (int n = 2; !m_directoryPrefixEdited && !ExistingSeries(channels, *settings).empty(); ++n) {
        const std::string unique = now + "_" + std::to_string(n);
        settings->SetDirectoryPrefix(unique);
        m_settingText = true;
        qx::ui::setItemText(this, A::kDirectoryPrefix, Q(unique));
        m_settingText = false;
    }
    if (!CheckSeries(channels, *settings))
        return false;
    // Continuous on every system with a checked channel that was not
    // capturing continuously.
    for (QxChannel* c : channels)
        if (QxSystem* s = m_dialog->SystemOf(c); s && !IsContinuous(s) && !m_continuousStarted.count(s)) {
            s->StartContinuous();
            // Remembered so that the end of the run stops only the systems switched on here; one
            // that was already capturing continuously keeps going. The set also lets a system with
            // several checked channels be started once.
            m_continuousStarted.insert(s);
            RefreshSystemBar(s);
        }
    if (!StartRun(channels, *settings)) {
        RestoreSystems(false);
        return false;
    }
    return true;
}

// Only asks the channels to stop. The ids stay in m_running until each channel has reported that
// it is done, so the run ends in OnStatus and not here.
void QxDlgChannelAutosave::Stop()
{
    for (std::uint64_t id : m_running)
        if (QxChannel* c = m_dialog->FindChannel(id))
            c->StopAutoSave();
}

// Returns true if the dialog may end at once. Otherwise the run has been asked to stop, and
// OnRunEnded ends the dialog later.
bool QxDlgChannelAutosave::Close()
{
    // Set before anything else: from now on OnStatus shows no more progress, OnRunEnded ends the
    // dialog, and a second timing pass waiting for its folder's removal no longer starts.
    m_closing = true;
    if (!IsRunning()) {
        RestoreSystems(true);
        RestoreSystems(false);
        if (!m_timingFolder.empty())
            RemoveFolderLater(m_timingFolder, false);
        return true;
    }
    Stop();
    SetStatus(Q(kFinishing));
    return false;
}

// Undoes what Start (timing false) or Evaluate (timing true) changed in the systems. The lists are
// emptied at the end, so a second call does nothing.
void QxDlgChannelAutosave::RestoreSystems(bool timing)
{
    // A system may have been closed during the run. The stored pointers are compared with the open
    // systems and are used only if they are still among them.
    const std::vector<QxSystem*> open = m_dialog->Systems();
    const auto alive = [&](QxSystem* s) { return std::find(open.begin(), open.end(), s) != open.end(); };
    if (timing) {
        for (const auto& [system, timeout] : m_savedTimeouts)
            if (alive(system) && timeout != -2 && system->GetCard()) {
                system->GetCard()->SetTriggerTimeout(timeout);
                RefreshSystemBar(system);
            }
        m_savedTimeouts.clear();
    }
    std::set<QxSystem*>& started = timing ? m_timingContinuous : m_continuousStarted;
    for (QxSystem* system : started)
        if (alive(system)) {
            system->StopAcquisition();
            RefreshSystemBar(system);
        }
    started.clear();
}

// Only posts the id, so the work is done later from the page's own messages and not inside the
// call of the state that reports. OnStatus then fetches the report itself.
void QxDlgChannelAutosave::AutoSaveStatusPosted(std::uint64_t stateId)
{
    qx::ui::postMessage(this, kMsgPageRefresh, static_cast<std::uintptr_t>(stateId), 0);
}

std::intptr_t QxDlgChannelAutosave::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                                              bool& handled)
{
    if (msg == kMsgPageRefresh) {
        OnStatus(static_cast<std::uint64_t>(wParam));
        return 0;
    }
    return qx::ui::Page::onMessage(msg, wParam, lParam, handled);
}

// Takes one channel's report. While the channel works it only updates the status text; when it is
// done its files are counted and its id leaves m_running. The last one to leave ends the run.
void QxDlgChannelAutosave::OnStatus(std::uint64_t id)
{
    QxChannel* channel = m_dialog->FindChannel(id);
    if (!channel)
        return;
    const QxAutoSaveReport report = channel->GetAutoSaveInfo().TakeReport();
    const auto running = std::find(m_running.begin(), m_running.end(), id);
    if (running == m_running.end())
        return;  // a channel of no run of this page
    if (!report.done) {
        const char* text = report.status == kAutoSavePausing   ? kPausing
                           : report.status == kAutoSaveWaiting ? kWaiting
                           : report.status == kAutoSaveSaving  ? kSaving
                                                               : nullptr;
        // The counter starts at 0, so the fifth record has counter 4 and is shown as 5.
        if (text && !m_closing)
            SetStatus(Q(channel->GetDisplayName(false) + text + std::to_string(std::int64_t(report.counter) + 1) +
                        kEllipsis));
        return;
    }
    m_filesWritten[id] = report.filesWritten;
    // Removed before Stop below, so the channel that failed isn't asked to stop again. A late
    // message from it is then ignored, because its id is no longer in the list.
    m_running.erase(running);
    // Only the first failure is kept; others that follow while the run stops don't replace it.
    if (!report.failure.empty() && !m_failure) {
        // The run stops as a whole; the message comes once it has ended.
        m_failure = Failure{m_runNames[id], report.failedFile, report.failure};
        Stop();
    }
    if (m_running.empty())
        OnRunEnded();
}

// Runs once the last channel has reported, and takes one of four ways: a failure, the next step of
// a timing run, the end of a closing dialog, or a normal end. In each case the systems are put
// back before the page or the dialog goes on.
void QxDlgChannelAutosave::OnRunEnded()
{
    if (m_failure) {
        std::string counts;
        for (const auto& [id, files] : m_filesWritten)
            counts += "\n" + m_runNames[id] + ": " + std::to_string(files);
        // The text is put together before m_failure is cleared, and the message is shown only
        // after systems, buttons and page are back in order, because the box waits for the user.
        const std::string text = "AutoSave stopped: the file " + m_failure->file + " (" + m_failure->channel +
                                 ") could not be written: " + m_failure->reason + ".\n\nFiles written:" + counts;
        SetStatus(Q(kStopped));
        if (m_timing != Timing::None) {
            m_timing = Timing::None;
            RestoreSystems(true);
        }
        RestoreSystems(false);
        EnableEditing(true);
        m_dialog->SetRunningButtons(false);
        m_failure.reset();
        if (!m_closing)
            Tell(Q(text), qx::MB_ICONERROR);
        if (!m_timingFolder.empty())
            RemoveFolderLater(m_timingFolder, false);
        if (m_closing)
            m_dialog->EndDialog();
        return;
    }
    // A timing pass has ended. FinishTimingPass decides whether another follows, so the systems
    // and the locked page stay as they are for now.
    if (m_timing != Timing::None && !m_closing) {
        FinishTimingPass();
        return;
    }
    if (m_timing != Timing::None) {
        m_timing = Timing::None;
        RestoreSystems(true);
        if (!m_timingFolder.empty())
            RemoveFolderLater(m_timingFolder, false);
    }
    RestoreSystems(false);
    if (m_closing) {
        m_dialog->EndDialog();
        return;
    }
    EnableEditing(true);
    m_dialog->SetRunningButtons(false);
    SetStatus(Q(std::string(kDone) + kEllipsis));
}

// ---------------------------------------------------------------------------
// The timing run

void QxDlgChannelAutosave::Evaluate()
{
    // Measures the time of one cycle with two runs into temporary folders: a first one with a
    // single record, then one with as many records as fill about kTimingSpan. Both start from
    // StartTimingPass and end in FinishTimingPass. The path, the delay and the records typed on
    // the page are not used for them.
    if (IsRunning())
        return;
    m_dialog->onCommand(A::kApply, qx::ui::BN_CLICKED);
    qx::ui::setItemText(this, A::kCycleTime, {});
    qx::ui::enableItems(m_dialog, {A::kStart, A::kStop}, false);
    if (!ValidateNames()) {
        m_dialog->SetRunningButtons(false);
        return;
    }
    QxSystem* active = m_dialog->ActiveSystem();
    const std::vector<QxChannel*> channels = m_dialog->CheckedChannels();
    if (!active || !active->GetCard() || channels.empty()) {
        m_dialog->SetRunningButtons(false);
        return;
    }
    // Every system of a checked channel: no trigger timeout, Continuous on.
    for (QxChannel* c : channels) {
        QxSystem* s = m_dialog->SystemOf(c);
        // The map also marks the systems already handled. Without this test a second checked
        // channel of the same system would save the 0 set below as its timeout, and the real value
        // would be lost.
        if (!s || !s->GetCard() || m_savedTimeouts.count(s))
            continue;
        m_savedTimeouts[s] = s->GetCard()->GetTriggerTimeout();
        s->GetCard()->SetTriggerTimeout(0);
        if (!IsContinuous(s)) {
            s->StartContinuous();
            m_timingContinuous.insert(s);
        }
        RefreshSystemBar(s);
    }
    m_timing = Timing::First;
    StartTimingPass(1);
}

// Starts one timing pass in a new temporary folder. Each step runs only if those before it worked,
// and a failure at any point ends the whole timing run and puts systems, buttons and page back.
void QxDlgChannelAutosave::StartTimingPass(std::int64_t records)
{
    const std::vector<QxChannel*> channels = m_dialog->CheckedChannels();
    std::error_code ec;
    const std::filesystem::path folder = qx::makeTempDir("autosave-timing", ec);
    auto settings = ChannelAutoSaveInfo::Create();
    bool ok = !ec && !folder.empty() && !channels.empty() && FillFromPage(*settings, false);
    if (ok) {
        m_timingFolder = folder.string();
        // FillFromPage took path, records and delay from the page, so these have to be replaced
        // after it. The disk check follows, because it must see the temporary folder and the
        // records of this pass.
        settings->SetPath(m_timingFolder);
        settings->SetRecords(std::int32_t(std::clamp<std::int64_t>(records, 1, INT32_MAX)));
        settings->SetInterSampleDelay(0);
        ok = CheckDiskSpace(*settings);
    }
    if (ok) {
        m_timingRecords = records;
        // Taken before the start, so the time the channels need to get going is part of the
        // measurement. With many records in the second pass it weighs less on each of them.
        m_startTick = qx::ui::clock().nowMs();
        ok = StartRun(channels, *settings);
    }
    if (!ok) {
        m_timing = Timing::None;
        RestoreSystems(true);
        if (!m_timingFolder.empty())
            RemoveFolderLater(m_timingFolder, false);
        m_dialog->SetRunningButtons(false);
        EnableEditing(true);
        return;
    }
    m_dialog->SetRunningButtons(true);
}

void QxDlgChannelAutosave::FinishTimingPass()
{
    // Every pass counts at least one millisecond.
    const std::int64_t elapsed = std::max<std::int64_t>(qx::ui::clock().nowMs() - m_startTick, 1);
    if (m_timing == Timing::First) {
        m_timing = Timing::Second;
        // Rounded up: if one record took 100 ms, (1120 + 99) / 100 gives 12 records; if it took
        // 1120 ms or more, the second pass has one record again. At 1 ms the result is its
        // largest, 1120.
        const std::int64_t records = (kTimingSpan + elapsed - 1) / elapsed;
        // The first pass's folder goes on a worker; the second pass starts
        // when it is gone.
        m_timingRecords = records;
        RemoveFolderLater(m_timingFolder, true);
        return;
    }
    m_timing = Timing::None;
    char text[64];
    // The whole second pass divided by its records, in full milliseconds: 1150 ms for 12 records
    // is shown as 95 ms.
    std::snprintf(text, sizeof text, "%ld ms", static_cast<long>(elapsed / std::max<std::int64_t>(m_timingRecords, 1)));
    qx::ui::setItemText(this, A::kCycleTime, Q(text));
    RemoveFolderLater(m_timingFolder, false);
    RestoreSystems(true);
    EnableEditing(true);
    m_dialog->SetRunningButtons(false);
    SetStatus(Q(std::string(kDone) + kEllipsis));
}

// Deletes a timing folder on a worker thread, so a long removal doesn't hold up the dialog, and
// can start the second pass afterwards. The folder is taken by value on purpose: callers pass
// m_timingFolder, which is cleared here before the worker gets its copy.
void QxDlgChannelAutosave::RemoveFolderLater(std::string folder, bool continueTiming)
{
    if (m_remover)
        m_remover->join(std::chrono::seconds(5));  // the previous folder is gone first
    m_timingFolder.clear();
    QPointer<QxDlgChannelAutosave> self(this);
    m_remover = qx::Thread::start(
        [folder, continueTiming, self] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);  // the private folder and nothing else
            if (continueTiming && self)
                QMetaObject::invokeMethod(
                    self.data(),
                    [self] {
                        // Checked again on the page's own thread, since the dialog may have been
                        // closed, or the timing run ended, while the folder was being removed.
                        if (self && self->m_timing == Timing::Second && !self->m_closing)
                            self->StartTimingPass(self->m_timingRecords);
                    },
                    Qt::QueuedConnection);
        },
        qx::ThreadPriority::Normal, "QxAutoSaveTiming");
}

// ---------------------------------------------------------------------------

bool QxDlgChannelAutosave::onCommand(std::uint32_t id, int code)
{
    // Notifications of the controls while the template still builds them
    // (a spin giving its buddy its text) find the page half made.
    if (!m_built)
        return true;
    switch (id) {
        case A::kDelayCheck:
            SetDelayChecked(qx::ui::itemCheck(this, A::kDelayCheck) == 1);
            return true;
        case A::kRecords:
            // The typed number is limited only when the field is left. Limiting at each change
            // would rewrite the field while the user is still typing.
            if (code == qx::ui::EN_CHANGE)
                ShowRequiredSpace();
            else if (code == qx::ui::EN_KILLFOCUS) {
                LimitRecords(true);
                ShowFirstFileName();
            }
            return true;
        case A::kLongNames:
            ApplyLongNames();
            return true;
        case A::kPrefix:
            if (code == qx::ui::EN_CHANGE)
                ShowFirstFileName();
            return true;
        case A::kDirectoryPrefix:
            if (code == qx::ui::EN_CHANGE && !m_settingText)
                m_directoryPrefixEdited = true;
            return true;
        case A::kPath:
            // Waits until the field is left, because ShowFreeSpace may create the folder; at each
            // letter it would do so for every unfinished path.
            if (code == qx::ui::EN_KILLFOCUS)
                ShowFreeSpace();
            return true;
        case A::kBrowse: {
            const QString chosen = qx::ui::dialogService().folder(this, Q(kSelectDirectory), Q(ResolvedPath()));
            if (!chosen.isEmpty()) {
                qx::ui::setItemText(this, A::kPath, chosen);
                // Called directly, since setting the text from code doesn't take the focus from
                // the field.
                ShowFreeSpace();
            }
            return true;
        }
        case A::kAdvanced: {
            const bool tall = qx::ui::itemCheck(this, A::kAdvanced) == 1;
            if (!tall)
                qx::ui::setItemText(this, A::kCycleTime, {});
            m_dialog->SetLayout(tall);
            return true;
        }
        case A::kEvaluate:
            Evaluate();
            return true;
        default:
            return qx::ui::Page::onCommand(id, code);
    }
}

// ---------------------------------------------------------------------------

void QxShowAutoSaveDialog(QxSystem* system, QxAutoSaveDialog::SystemList systems, QWidget* parent)
{
    // Without a system there is nothing to save, and no dialog appears. Otherwise the call returns
    // only when the dialog has ended; the dialog lives on the stack, so its page goes with it and
    // detaches itself from the channels' states.
    if (!system)
        return;
    QxAutoSaveDialog dialog(system, std::move(systems), parent);
    dialog.doModal();
}
