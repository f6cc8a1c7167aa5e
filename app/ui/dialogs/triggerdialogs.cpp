/*
 * Lets the user list, add, change and remove the trigger engines of a master card and its slaves.
 * The first dialog keeps engine pointers in step with its list rows; BuildList fills both from the
 * cards and runs again after each nested dialog or removal, so a row is not patched in place. The
 * second dialog picks an engine when a source is chosen, collects the values in its controls and
 * writes them to the model in onOK. No engine is created or destroyed here: adding takes a
 * disabled one, removing disables it. Both dialogs get their clicks and notifications through
 * onCommand.
 */
#include "app/ui/dialogs/triggerdialogs.h"

#include <QComboBox>
#include <QHeaderView>
#include <QPixmap>
#include <QPointer>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>

#include "app/core/helpers.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/res/images.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/ui/controls/combobox.h"
#include "app/ui/controls/controlkinds.h"
#include "platform/text/text.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;
namespace Code = QxTriggerCode;

namespace {

namespace A = QxAdvTrigIds;
namespace S = QxAddTriggerIds;

// The order of the entries matters: F::Group starts a new exclusive row of radios, so >5V/>1V and
// DC/AC switch independently of each other. Positions and sizes are in template units, not pixels.
constexpr qx::ui::ControlDef kAdvControls[] = {
    {A::kList, Ctl::ListView, "", 7, 7, 200, 80, 0},
    {qx::ui::IDOK, Ctl::DefPushButton, "Apply", 213, 7, 50, 14, 0},
    {qx::ui::IDCANCEL, Ctl::PushButton, "Cancel", 213, 24, 50, 14, 0},
    {A::kAdd, Ctl::PushButton, "Add", 213, 46, 50, 14, 0},
    {A::kModify, Ctl::PushButton, "Modify", 213, 63, 50, 14, 0},
    {A::kRemove, Ctl::PushButton, "Remove", 213, 80, 50, 14, 0},
    {A::kRangeGroup, Ctl::GroupBox, "Ext.Range", 7, 91, 96, 28, 0},
    {A::kRange5V, Ctl::PushLikeRadio, ">5V", 12, 102, 40, 12, F::Group},
    {A::kRange1V, Ctl::PushLikeRadio, ">1V", 56, 102, 40, 12, 0},
    {A::kCouplingGroup, Ctl::GroupBox, "Ext.Coupling", 111, 91, 96, 28, 0},
    {A::kDc, Ctl::PushLikeRadio, "DC", 116, 102, 40, 12, F::Group},
    {A::kAc, Ctl::PushLikeRadio, "AC", 160, 102, 40, 12, 0},
};
constexpr qx::ui::DialogTemplate kAdvTemplate{A::IDD, "Advanced Trigger Configuration", 270, 125, kAdvControls};

// Three F::Group entries start three exclusive rows: range, coupling and bandwidth. An entry moved
// across one of them would join the wrong row.
constexpr qx::ui::ControlDef kAddControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Source:", 7, 9, 32, 8, 0},
    {S::kSource, Ctl::ComboDropList, "", 42, 7, 72, 80, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Slope:", 7, 25, 32, 8, 0},
    {S::kSlope, Ctl::ComboDropList, "", 42, 23, 72, 40, 0},
    {S::kLevelGroup, Ctl::GroupBox, "Level", 7, 40, 107, 30, 0},
    {S::kLevelZero, Ctl::PushButton, "\"0\"", 12, 51, 24, 13, 0},
    {S::kPercent, Ctl::Label, "0%", 42, 54, 32, 8, F::AlignCenter},
    {S::kLevelSpin, Ctl::Spin, "", 74, 51, 9, 13, 0},
    {S::kRange5V, Ctl::PushLikeRadio, ">5V", 120, 7, 34, 12, F::Group},
    {S::kRange1V, Ctl::PushLikeRadio, ">1V", 156, 7, 34, 12, 0},
    {S::kDc, Ctl::PushLikeRadio, "DC", 120, 23, 34, 12, F::Group},
    {S::kAc, Ctl::PushLikeRadio, "AC", 156, 23, 34, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::GroupBox, "Bandwidth", 120, 40, 70, 46, 0},
    {S::kFull, Ctl::RadioButton, "Full", 126, 50, 60, 10, F::Group},
    {S::kHighReject, Ctl::RadioButton, "High reject", 126, 61, 60, 10, 0},
    {S::kLowReject, Ctl::RadioButton, "Low reject", 126, 72, 60, 10, 0},
    {S::kSensitivityLabel, Ctl::Label, "Trigger sensitivity:", 7, 76, 80, 8, F::Hidden},
    {S::kSensitivity, Ctl::Edit, "", 7, 87, 40, 12, F::Hidden},
    {S::kSensitivitySpin, Ctl::Spin, "", 47, 87, 9, 12, F::Hidden},
    {qx::ui::IDOK, Ctl::DefPushButton, "OK", 42, 104, 50, 14, 0},
    {qx::ui::IDCANCEL, Ctl::PushButton, "Cancel", 98, 104, 50, 14, 0},
};
constexpr qx::ui::DialogTemplate kAddTemplate{S::IDD, "Trigger source", 197, 125, kAddControls};

// Called while the constructors initialise their Dialog base, so the control kinds are registered
// before the base receives the template.
const qx::ui::DialogTemplate* Template(const qx::ui::DialogTemplate& t)
{
    QxRegisterControlKinds();
    return &t;
}

int ExtCaps(QxCard& card) { return card.GetExtTriggerCaps(); }

int TrigCaps(QxCard& card) { return card.GetTriggerCaps(); }

bool IsDisabled(QxCard& card, QxTrigger* trigger)
{
    return card.GetTriggerSource(trigger).kind == QxTriggerSource::Kind::Disabled;
}

// Any code other than the two rejects reads as full bandwidth, so an unexpected value still gets a
// text.
QString BandwidthText(std::int32_t code)
{
    const std::uint32_t id = code == Code::kHighReject  ? IDS_BANDWIDTH_HIREJ
                             : code == Code::kLowReject ? IDS_BANDWIDTH_LOREJ
                                                        : IDS_BANDWIDTH_FULL;
    return QString::fromUtf8(qxres::loadString(id));
}

// Zero stands for the board's default and gets a word instead of a number. Otherwise the tenths
// are split by division and remainder: 25 gives 2 and 5, shown as " 2.5 %".
QString SensitivityCell(std::int32_t tenths)
{
    if (tenths == 0)
        return QString::fromUtf8(qxres::loadString(IDS_SENSITIVITY_DEFAULT));
    return QString::fromStdString(qx::format("%2d.%d %%", tenths / 10, tenths % 10));
}

}  // namespace

// Maps -100..100 onto 0..256 with integer division: -100 gives 0, 0 gives 128, 50 gives 150 * 256
// / 200 = 192. The caller keeps the percent in range.
std::int32_t QxLevelCodeOfPercent(std::int32_t percent) { return ((percent + 100) * 256) / 200; }

// Not an exact inverse of the function above, since it centres on 127 and truncates toward zero.
// Code 255 gives 100, 128 gives 0 and 192 gives 50, but code 0 gives -12700 / 128 = -99, which
// would be written back as code 1.
std::int32_t QxPercentOfLevelCode(std::int32_t level) { return (level - 127) * 100 / 128; }

// ---------------------------------------------------------------------------
// QxAdvTrigCong
// ---------------------------------------------------------------------------

QxAdvTrigCong::QxAdvTrigCong(QxSystemLookup system, QWidget* parent)
    : Dialog(Template(kAdvTemplate), parent), m_system(std::move(system))
{}

// Null when no lookup was given, when the lookup finds no system, or when the system has no card.
// Callers test for it before they touch any engine pointer they kept.
QxCard* QxAdvTrigCong::Card() const
{
    QxSystem* s = m_system ? m_system() : nullptr;
    return s ? s->GetCard() : nullptr;
}

bool QxAdvTrigCong::onInitDialog()
{
    Dialog::onInitDialog();
    auto* list = qx::ui::item<qx::ui::ListView>(this, A::kList);
    list->setColumns({"Slope", "Source", "Level", "Bandwidth", "Sensitivity"});
    const int widths[] = {40, 48, 55, 65, 60};
    for (int c = 0; c < 5; ++c) {
        // The five widths match the five column titles above by position.
        list->setColumnWidth(c, widths[c]);
        list->headerItem()->setTextAlignment(c, Qt::AlignCenter);
    }
    // Whole rows are selected, always.
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setIconSize(QSize(13, 13));
    BuildList();
    return true;
}

// Rebuilds the rows, m_rows, m_external and m_maximumRows together from the cards' present state,
// then sets the external input's buttons and Add to match. Without a card it leaves an empty list
// and returns before the buttons are touched.
void QxAdvTrigCong::BuildList()
{
    auto* list = qx::ui::item<qx::ui::ListView>(this, A::kList);
    {
        // Signals are held while the list empties, because m_rows still holds the old engines at
        // that point.
        const QSignalBlocker quiet(list);
        list->clear();
    }
    m_rows.clear();
    m_external = nullptr;
    m_maximumRows = 0;
    QxCard* card = Card();
    if (!card)
        return;
    const QList<QImage> slopes = qxres::imageList(qxres::ImageList::Slopes);
    // Adds one list row and one m_rows entry per call. Selected relies on both having the same
    // index, so neither may be sorted or filtered alone.
    const auto addRow = [&](QxCard& owner, QxTrigger* trigger) {
        const QxTriggerSource source = owner.GetTriggerSource(trigger);
        const bool external = source.kind == QxTriggerSource::Kind::External;
        // Stays in place for every source that is not a channel with a valid pointer.
        QString sourceText = QStringLiteral("External");
        if (source.IsChannel() && source.channel)
            sourceText = QString::fromStdString(source.channel->GetDisplayName(false));
        QString level = QString::fromStdString(trigger->GetLevelText());
        // An external input without an adjustable level shows TTL in place of the engine's stored
        // level.
        if (external && !(ExtCaps(owner) & Code::kExtCapLevel))
            level = QStringLiteral("TTL");
        const int row = list->addItem({QString(), sourceText, level, BandwidthText(owner.GetTriggerBandwidth(trigger)),
                                       SensitivityCell(owner.GetTriggerSensitivity(trigger))});
        QTreeWidgetItem* it = list->topLevelItem(row);
        const int image =
            owner.GetTriggerSlope(trigger) == Code::kRising ? qxres::SlopeImage::kRising : qxres::SlopeImage::kFalling;
        // With a shorter image list the slope cell stays without an icon, as its text is empty.
        if (image < slopes.size())
            it->setIcon(0, QIcon(QPixmap::fromImage(slopes[image])));
        for (int c = 0; c < 5; ++c)
            it->setTextAlignment(c, Qt::AlignCenter);
        // The engine stays owned by its card; only its address is kept, and only until the next
        // rebuild.
        m_rows.push_back(trigger);
        if (external)
            m_external = trigger;
    };
    const auto& engines = card->GetTriggers();
    // The limit counts disabled engines too, although they get no row. That difference is what Add
    // can still fill.
    m_maximumRows = static_cast<int>(engines.size());
    for (const auto& t : engines)
        if (!IsDisabled(*card, t.get()))
            addRow(*card, t.get());
    // Slave engines are listed only when they are sourced from a channel. An external source
    // therefore comes from the master alone, and m_external is always one of the master's engines.
    if (card->GetPatternOption()) {
        for (const auto& slave : card->GetSlaves())
            for (const auto& t : slave->GetTriggers())
                if (slave->GetTriggerSource(t.get()).IsChannel())
                    addRow(*slave, t.get());
        // Assumes as many engines on each slave as on the master: two slaves and two engines per
        // card allow (2 + 1) * 2 = 6 rows.
        m_maximumRows = static_cast<int>((card->GetSlaves().size() + 1) * engines.size());
    }
    // Each rebuild selects the first row, so Modify and Remove have a target at once; the earlier
    // selection is not restored.
    if (!m_rows.empty()) {
        const QSignalBlocker quiet(list);
        list->setCurrentItem(list->topLevelItem(0));
        list->topLevelItem(0)->setSelected(true);
    }

    // The external input's settings, while an engine uses it.
    const int caps = m_external ? ExtCaps(*card) : 0;
    // Without an external engine the caps are 0, and both button rows are hidden.
    const bool range = m_external && (caps & Code::kExtCapRange);
    const bool coupling = m_external && (caps & Code::kExtCapCoupling);
    qx::ui::showItems(this, {A::kRangeGroup, A::kRange5V, A::kRange1V}, range);
    qx::ui::showItems(this, {A::kCouplingGroup, A::kDc, A::kAc}, coupling);
    // The checks are read from the card only for buttons that are shown. Both buttons of a row are
    // set, so exactly one ends up checked.
    if (range) {
        const bool five = card->GetExtTriggerRange() == Code::kRange5V;
        qx::ui::setItemCheck(this, A::kRange5V, five ? 1 : 0);
        qx::ui::setItemCheck(this, A::kRange1V, five ? 0 : 1);
    }
    if (coupling) {
        const bool dc = card->GetExtTriggerCoupling() == Code::kCouplingDc;
        qx::ui::setItemCheck(this, A::kDc, dc ? 1 : 0);
        qx::ui::setItemCheck(this, A::kAc, dc ? 0 : 1);
    }
    qx::ui::enableItem(this, A::kAdd, static_cast<int>(m_rows.size()) < m_maximumRows);
}

// A current item alone is not enough: Qt can keep one that is not selected. The row is also
// checked against m_rows, and null means that there is nothing to act on.
QxTrigger* QxAdvTrigCong::Selected() const
{
    const auto* list = qx::ui::item<qx::ui::ListView>(this, A::kList);
    QTreeWidgetItem* it = list->currentItem();
    const int row = it ? list->indexOfTopLevelItem(it) : -1;
    if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size() || !it->isSelected())
        return nullptr;
    return m_rows[std::size_t(row)];
}

void QxAdvTrigCong::OnAddOrModify(QxTrigger* modified)
{
    // The nested dialog runs its own event loop, in which this dialog may be deleted. The guarded
    // pointer then reads null and the rebuild is skipped.
    QPointer<QxAdvTrigCong> self(this);
    {
        QxAddTriggerSource dialog(m_system, modified, this);
        dialog.doModal();
    }
    if (self)
        BuildList();  // the cards looked up again
}

// Setting the source to disabled hands the engine back for a later Add. The rebuild then drops its
// row and enables Add again if the list was full.
void QxAdvTrigCong::OnRemove()
{
    if (QxTrigger* t = Selected())
        t->SetSource(QxTriggerSource::Disabled());
    BuildList();
}

// Takes effect at the click, not at Apply. The id is not needed: the two buttons exclude each
// other, so the state of >5V tells which one is down.
void QxAdvTrigCong::OnRange(int)
{
    QxCard* card = Card();
    // The card is looked up first because m_external dangles once the system is gone; the pointer
    // itself cannot show that.
    if (!card || !m_external)
        return;
    m_external->GetCard()->SetExtTriggerRange(
        m_external, qx::ui::itemCheck(this, A::kRange5V) == 1 ? Code::kRange5V : Code::kRange1V);
}

// Works as OnRange does, with the state of the DC button deciding between the two codes.
void QxAdvTrigCong::OnCoupling(int)
{
    QxCard* card = Card();
    if (!card || !m_external)
        return;
    m_external->GetCard()->SetExtTriggerCoupling(
        m_external, qx::ui::itemCheck(this, A::kDc) == 1 ? Code::kCouplingDc : Code::kCouplingAc);
}

bool QxAdvTrigCong::onCommand(std::uint32_t id, int code)
{
    const bool click = code == qx::ui::BN_CLICKED;
    switch (static_cast<int>(id)) {
        case A::kAdd:
            // The limit is tested here again, so a command that arrives despite the disabled
            // button opens nothing.
            if (click && static_cast<int>(m_rows.size()) < m_maximumRows)
                OnAddOrModify(nullptr);
            return true;
        case A::kModify:
            if (click)
                if (QxTrigger* t = Selected())
                    OnAddOrModify(t);
            return true;
        case A::kList:
            // A double click takes the same path as Modify, and does nothing when no row is
            // selected.
            if (code == qx::ui::NM_DBLCLK)
                if (QxTrigger* t = Selected())
                    OnAddOrModify(t);
            return true;
        case A::kRemove:
            if (click && Selected())
                OnRemove();
            return true;
        case A::kRange5V:
        case A::kRange1V:
            if (click)
                OnRange(static_cast<int>(id));
            return true;
        case A::kDc:
        case A::kAc:
            if (click)
                OnCoupling(static_cast<int>(id));
            return true;
        default:
            // Apply and Cancel have no case here and go to the base class.
            return Dialog::onCommand(id, code);
    }
}

// ---------------------------------------------------------------------------
// QxAddTriggerSource
// ---------------------------------------------------------------------------

QxAddTriggerSource::QxAddTriggerSource(QxSystemLookup system, QxTrigger* modified, QWidget* parent)
    : Dialog(Template(kAddTemplate), parent), m_system(std::move(system)), m_modified(modified)
{}

QxCard* QxAddTriggerSource::Card() const
{
    QxSystem* s = m_system ? m_system() : nullptr;
    return s ? s->GetCard() : nullptr;
}

// Looks at the first two engines only, even if the card has more. The modified engine counts as
// free, so its own card still offers its sources; when adding, m_modified is null and only a
// disabled engine matches.
QxTrigger* QxAddTriggerSource::FreeEngineOf(QxCard& card) const
{
    const auto& engines = card.GetTriggers();
    for (std::size_t i = 0; i < engines.size() && i < 2; ++i) {
        QxTrigger* t = engines[i].get();
        if (t == m_modified || IsDisabled(card, t))
            return t;
    }
    return nullptr;
}

// The order matters: the defaults come first, FillSources may replace them with the modified
// engine's values, and the percent is shown last because FillSources may have changed it.
bool QxAddTriggerSource::onInitDialog()
{
    Dialog::onInitDialog();
    m_percent = 0;
    qx::ui::setItemCheck(this, S::kRange5V, 1);
    qx::ui::setItemCheck(this, S::kDc, 1);
    auto* slope = qx::ui::item<QComboBox>(this, S::kSlope);
    slope->addItems({QStringLiteral("Positive"), QStringLiteral("Negative")});
    slope->setCurrentIndex(0);
    QxCard* card = Card();
    // Without a card the dialog still opens, with an empty source list, and onOK then ends it as
    // cancelled.
    if (!card)
        return true;
    FillSources();
    qx::ui::item<qx::ui::SpinButton>(this, S::kSensitivitySpin)
        ->setRange(card->m_sensitivityMin, card->m_sensitivityMax);
    qx::ui::showItems(this, {S::kSensitivityLabel, S::kSensitivity, S::kSensitivitySpin}, false);
    const int caps = TrigCaps(*card);
    qx::ui::enableItem(this, S::kHighReject, caps & Code::kCapHighReject);
    qx::ui::enableItem(this, S::kLowReject, caps & Code::kCapLowReject);
    // The engine's bandwidth is read from its own card, which may be a slave, while the
    // capabilities are the master's. A reject that the master lacks falls back to full, so that a
    // disabled button is never the checked one.
    std::int32_t bandwidth = m_modified ? m_modified->GetCard()->GetTriggerBandwidth(m_modified) : 0;
    if ((bandwidth == Code::kHighReject && !(caps & Code::kCapHighReject)) ||
        (bandwidth == Code::kLowReject && !(caps & Code::kCapLowReject)))
        bandwidth = Code::kBandwidthFull;
    qx::ui::setItemCheck(this, S::kFull, bandwidth == Code::kBandwidthFull ? 1 : 0);
    qx::ui::setItemCheck(this, S::kHighReject, bandwidth == Code::kHighReject ? 1 : 0);
    qx::ui::setItemCheck(this, S::kLowReject, bandwidth == Code::kLowReject ? 1 : 0);
    SetPercent(m_percent);
    return true;
}

// Each entry carries its source encoded as item data, from which OnSourceSelected and onOK decode
// it again; the visible name is never parsed. For a modified engine this also loads slope, level,
// range and coupling.
void QxAddTriggerSource::FillSources()
{
    QxCard* master = Card();
    auto* list = qx::ui::item<QComboBox>(this, S::kSource);
    QxComboBoxSink sink(list);
    sink.ResetContent();
    if (!master)
        return;
    // A card whose first two engines are both in use by others contributes no entries, since a
    // choice from it would have no engine to go to.
    const auto offers = [this](QxCard& card) { return FreeEngineOf(card) != nullptr; };
    const auto addChannels = [&sink](QxCard& card) {
        const std::int32_t count = card.GetTriggerChannelCount();
        const auto& channels = card.GetChannels();
        // Bounded by both the card's trigger channel count and the channels that exist, whichever
        // is smaller.
        for (std::int32_t i = 0; i < count && static_cast<std::size_t>(i) < channels.size(); ++i) {
            QxChannel* c = channels[std::size_t(i)].get();
            const int at = sink.AddString(c->GetDisplayName(true));
            sink.SetItemData(at, QxTriggerSource::Of(c).ToItemData());
        }
    };
    // External is offered once, for the master; slaves add only their channels.
    if (offers(*master)) {
        addChannels(*master);
        const int at = sink.AddString("External");
        sink.SetItemData(at, QxTriggerSource::External().ToItemData());
    }
    if (master->GetPatternOption())
        for (const auto& slave : master->GetSlaves())
            if (offers(*slave))
                addChannels(*slave);

    // Nothing is chosen until the user chooses, or the modified engine's
    // source is taken over.
    sink.SetCurSel(-1);
    QxTriggerSource shown = QxTriggerSource::Disabled();
    if (m_modified) {
        QxCard& owner = *m_modified->GetCard();
        const QxTriggerSource source = owner.GetTriggerSource(m_modified);
        if (source.kind != QxTriggerSource::Kind::Disabled) {
            sink.SetCurSel(QxComboBoxSink::FindItemData(list, source.ToItemData()));
            // Preset so that OK without a new choice of source writes back to the same engine.
            m_target = m_modified;
            shown = source;
            qx::ui::item<QComboBox>(this, S::kSlope)
                ->setCurrentIndex(owner.GetTriggerSlope(m_modified) == Code::kRising ? 0 : 1);
            m_percent = std::clamp(QxPercentOfLevelCode(owner.GetTriggerLevel(m_modified)), -100, 100);
            // Loaded even when the engine uses a channel. The buttons are hidden then, but show
            // the input's present settings if the user switches to External.
            const bool five = master->GetExtTriggerRange() == Code::kRange5V;
            qx::ui::setItemCheck(this, S::kRange5V, five ? 1 : 0);
            qx::ui::setItemCheck(this, S::kRange1V, five ? 0 : 1);
            const bool dc = master->GetExtTriggerCoupling() == Code::kCouplingDc;
            qx::ui::setItemCheck(this, S::kDc, dc ? 1 : 0);
            qx::ui::setItemCheck(this, S::kAc, dc ? 0 : 1);
        }
    }
    ShowExtControlsFor(shown);
}

// For a channel or no source, slope and level are shown and the external buttons hidden. For
// External each part depends on its own capability bit of the master, so an input with none of
// them shows neither slope nor level.
void QxAddTriggerSource::ShowExtControlsFor(const QxTriggerSource& source)
{
    QxCard* master = Card();
    const bool external = source.kind == QxTriggerSource::Kind::External;
    const int caps = external && master ? ExtCaps(*master) : 0;
    qx::ui::showItems(this, {S::kRange1V, S::kRange5V}, external && (caps & Code::kExtCapRange));
    qx::ui::showItems(this, {S::kAc, S::kDc}, external && (caps & Code::kExtCapCoupling));
    qx::ui::showItem(this, S::kSlope, !external || (caps & Code::kExtCapSlope));
    qx::ui::showItems(this, {S::kLevelGroup, S::kLevelZero, S::kPercent, S::kLevelSpin},
                      !external || (caps & Code::kExtCapLevel));
}

void QxAddTriggerSource::OnSourceSelected()
{
    QxCard* master = Card();
    auto* list = qx::ui::item<QComboBox>(this, S::kSource);
    // Index -1 means that nothing is chosen, and the earlier target is kept.
    if (!master || list->currentIndex() < 0)
        return;
    const QxTriggerSource source = QxTriggerSource::FromItemData(QxComboBoxSink::ItemData(list, list->currentIndex()));
    // A channel can only be served by an engine of its own card, so the card follows from the
    // channel; External belongs to the master.
    QxCard* owner = source.IsChannel() && source.channel ? source.channel->GetCard() : master;
    ShowExtControlsFor(source);
    // The target can differ from the modified engine. If the second engine is being modified while
    // the first is disabled, the first is found first and takes over the settings.
    if (owner)
        if (QxTrigger* engine = FreeEngineOf(*owner))
            m_target = engine;
}

// Keeps m_percent and the label in step and holds the value at the ends: a step up from 100 stays
// at 100. Nothing reaches the engine before onOK.
void QxAddTriggerSource::SetPercent(std::int32_t percent)
{
    m_percent = std::clamp(percent, -100, 100);
    qx::ui::setItemText(this, S::kPercent, QString::number(m_percent) + QLatin1Char('%'));
}

// Full is the answer when neither reject is checked, so its own button need not be read.
std::int32_t QxAddTriggerSource::Bandwidth() const
{
    if (qx::ui::itemCheck(this, S::kHighReject) == 1)
        return Code::kHighReject;
    if (qx::ui::itemCheck(this, S::kLowReject) == 1)
        return Code::kLowReject;
    return Code::kBandwidthFull;
}

std::int32_t QxAddTriggerSource::Sensitivity() const
{
    // Tenths of a percent of the edit's number, rounded (0.5 added,
    // truncated); anything but 0 held to the card's limits. An edit without
    // a number (it starts empty) is the board's default, 0.
    QxCard* card = Card();
    const std::string text = qx::ui::itemText(this, S::kSensitivity).trimmed().toStdString();
    if (!card || !HasLeadingNumber(text))
        return 0;
    // An entry of 2.34 becomes trunc(23.4 + 0.5) = 23 tenths, and 0.04 becomes trunc(0.9) = 0,
    // which selects the default.
    const double tenths = std::trunc(qx::parseLeadingDouble(text) * 10.0 + 0.5);
    // Written as a negated comparison so that NaN, which fails every comparison, also returns 0
    // and never reaches the integer cast.
    if (!(std::fabs(tenths) >= 1.0))
        return 0;
    // Clamped while still a double: a huge entry is brought within the card's limits before the
    // cast, which would otherwise be undefined.
    return static_cast<std::int32_t>(
        std::clamp(tenths, double(card->m_sensitivityMin), double(card->m_sensitivityMax)));
}

// The one place where this dialog writes to the model. The card is looked up anew, and without one
// the dialog ends as cancelled with no engine touched.
void QxAddTriggerSource::onOK()
{
    QxCard* master = Card();
    auto* list = qx::ui::item<QComboBox>(this, S::kSource);
    if (!master) {
        endDialog(qx::ui::IDCANCEL);
        return;
    }
    QxTrigger* target = m_target;
    // Done before the target is set, so the order must stay. If the target is another engine, the
    // old one ends up disabled; if it is the same, SetSource below enables it again. The other way
    // round would switch off the engine just set up.
    if (m_modified)
        m_modified->SetSource(QxTriggerSource::Disabled());
    // When adding without having chosen a source, the target is null and the index -1, and the
    // cards stay as they were.
    if (target && list->currentIndex() >= 0) {
        const QxTriggerSource source =
            QxTriggerSource::FromItemData(QxComboBoxSink::ItemData(list, list->currentIndex()));
        // The target's own card, which is a slave when one of its channels was chosen.
        QxCard& owner = *target->GetCard();
        target->SetSource(source);
        target->SetSlope(qx::ui::item<QComboBox>(this, S::kSlope)->currentIndex() == 1 ? Code::kFalling
                                                                                       : Code::kRising);
        // The level is the percent's code (the card holds it to 255); a
        // modified engine's own level went into the percent at the start.
        target->SetLevel(QxLevelCodeOfPercent(m_percent));
        // Range and coupling belong to the external input, shared by the
        // engines: written for an external source only.
        if (source.kind == QxTriggerSource::Kind::External) {
            owner.SetExtTriggerCoupling(target,
                                        qx::ui::itemCheck(this, S::kDc) == 1 ? Code::kCouplingDc : Code::kCouplingAc);
            owner.SetExtTriggerRange(target,
                                     qx::ui::itemCheck(this, S::kRange5V) == 1 ? Code::kRange5V : Code::kRange1V);
        }
        // Bandwidth and sensitivity are written for both kinds of source, unlike the range and
        // coupling above.
        target->SetBandwidth(Bandwidth());
        target->SetSensitivity(Sensitivity());
    }
    endDialog(qx::ui::IDOK);
}

bool QxAddTriggerSource::onCommand(std::uint32_t id, int code)
{
    switch (static_cast<int>(id)) {
        case S::kSource:
            if (code == qx::ui::CBN_SELCHANGE)
                OnSourceSelected();
            return true;
        case S::kLevelZero:
            if (code == qx::ui::BN_CLICKED)
                SetPercent(0);
            return true;
        case S::kLevelSpin:
            if (code == qx::ui::UDN_DELTAPOS)
                if (const auto* n = notifyData<qx::ui::NotifyUpDown>())
                    SetPercent(m_percent + (n->delta < 0 ? 1 : -1));
            return true;
        default:
            return Dialog::onCommand(id, code);
    }
}
