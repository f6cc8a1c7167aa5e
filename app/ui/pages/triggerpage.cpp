/*
 * Builds the trigger controls from a fixed template and keeps them in step with the first trigger
 * of the system's card. Model pointers are not stored: System, Card and Trigger look them up
 * through the bar at each use and may give null. User actions arrive in onCommand and go straight
 * to the trigger or card, while UpdateFromTrigger carries the model's state back to the controls.
 * Which groups show depends on the source kind, the capability bits and the Pattern check, so that
 * check has to be right before the groups are switched. Create registers the page with the trigger
 * and Unregister undoes it.
 */
#include "app/ui/pages/triggerpage.h"

#include <QAbstractButton>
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
#include "app/ui/bars/systemsbar.h"
#include "app/ui/controls/channelscombo.h"
#include "app/ui/controls/combobox.h"
#include "app/ui/controls/controlkinds.h"
#include "app/ui/controls/label.h"
#include "app/ui/dialogs/triggerdialogs.h"
#include "app/ui/pages/pagetools.h"
#include "platform/text/text.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;
namespace Id = QxTriggerPageIds;
namespace Code = QxTriggerCode;

namespace {

// The icons of the slope buttons: a rising edge with an up arrow, a falling
// edge with a down arrow.
constexpr std::uint32_t kRisingIcon = 393;
constexpr std::uint32_t kFallingIcon = 392;

// F::Group stands on the first button of each radio set: slope, coupling, range and filter. The
// source list and the "Configure pattern" button start at the same place, so one has to be hidden
// whenever the other shows.
constexpr qx::ui::ControlDef kControls[] = {
    {Id::kSource, QxCtl::ChannelsCombo, "", 4, 4, 62, 80, F::Sorted},
    {Id::kConfigurePattern, Ctl::PushButton, "Configure pattern", 4, 4, 62, 13, F::Hidden},
    {Id::kRising, Ctl::PushLikeRadio, "", 4, 20, 18, 14, F::Group},
    {Id::kFalling, Ctl::PushLikeRadio, "", 24, 20, 18, 14, 0},
    {Id::kAc, Ctl::PushLikeRadio, "AC", 4, 37, 20, 12, F::Group},
    {Id::kDc, Ctl::PushLikeRadio, "DC", 26, 37, 20, 12, 0},
    {Id::kRange1V, Ctl::PushLikeRadio, ">1V", 4, 51, 20, 12, F::Group},
    {Id::kRange5V, Ctl::PushLikeRadio, ">5V", 26, 51, 20, 12, 0},
    {Id::kLevel, Ctl::TrackBar, "", 70, 2, 14, 62, F::Vertical | F::Ticks},
    {Id::kLevelLabel, QxCtl::ColorLabel, "", 88, 4, 50, 12, 0},
    {Id::kLevelReset, Ctl::PushButton, "Level", 88, 20, 32, 13, 0},
    {Id::kLowReject, Ctl::PushLikeRadio, "LoRej", 88, 37, 30, 12, F::Group},
    {Id::kHighReject, Ctl::PushLikeRadio, "HiRej", 120, 37, 30, 12, 0},
    {Id::kFull, Ctl::PushLikeRadio, "Full", 152, 37, 30, 12, 0},
    {Id::kSensitivityLabel, Ctl::Label, "Sensitivity", 142, 4, 44, 8, F::Hidden},
    {Id::kSensitivity, Ctl::Edit, "", 142, 16, 40, 12, F::AlignRight | F::Hidden},
    {Id::kSensitivitySpin, Ctl::Spin, "", 182, 16, 9, 12, F::Hidden},
    {Id::kPattern, Ctl::PushLikeCheck, "Pattern..", 142, 51, 44, 12, F::Hidden},
};
constexpr qx::ui::DialogTemplate kTemplate{Id::IDD, nullptr, 196, 66, kControls};

const qx::ui::DialogTemplate* Template()
{
    // The table uses two of the program's own kinds, ChannelsCombo and ColorLabel, so they are
    // registered before the template is handed to the page. This runs for each page constructed.
    QxRegisterControlKinds();
    return &kTemplate;
}

}  // namespace

// The text comes from integer division and remainder, so 125 shows as 12.5% and 5 as 0.5%.
QString QxSensitivityText(std::int32_t tenths)
{
    if (tenths == 0)
        return QString::fromUtf8(qxres::loadString(IDS_SENSITIVITY_DEFAULT));
    return QString::fromStdString(qx::format("%d.%d%%", tenths / 10, tenths % 10));
}

QColor QxLevelColor(std::int32_t level)
{
    if (level == Code::kLevelZero)
        return QColor(0, 128, 0);
    return level < Code::kLevelZero ? QColor(0, 0, 255) : QColor(255, 0, 0);
}

// The page keeps a reference to the bar and its destructor still asks the bar for the system, so
// the bar must remain usable until the page is destroyed.
QxTriggerSourcePrprtDlg::QxTriggerSourcePrprtDlg(QxSystemPrprtBar& bar, QWidget* parent)
    : Page(Template(), parent), m_bar(bar)
{}

QxTriggerSourcePrprtDlg::~QxTriggerSourcePrprtDlg() { Unregister(); }

// Null while the bar has no system. The result is asked for again at each use, as the bar can
// change or lose its system while the page lives.
QxSystem* QxTriggerSourcePrprtDlg::System() const { return m_bar.System(); }

QxCard* QxTriggerSourcePrprtDlg::Card() const
{
    QxSystem* s = System();
    return s ? s->GetCard() : nullptr;
}

// The pointer is borrowed from the card's list. It is null without a system, a card or a trigger,
// so callers test it before use.
QxTrigger* QxTriggerSourcePrprtDlg::Trigger() const
{
    QxCard* card = Card();
    return card && !card->GetTriggers().empty() ? card->GetTriggers().front().get() : nullptr;
}

QxChannelsComboBox* QxTriggerSourcePrprtDlg::SourceList() const
{
    return qx::ui::item<QxChannelsComboBox>(this, Id::kSource);
}

bool QxTriggerSourcePrprtDlg::Create()
{
    if (!create())
        return false;
    // Registration waits until creation has succeeded, because the trigger can then call
    // UpdateLevel and UpdateSourceCombo, and both look up controls by id.
    if (QxTrigger* t = Trigger())
        t->SetSourcePage(this);
    const auto setIcon = [this](int id, std::uint32_t icon) {
        auto* b = qx::ui::item<QAbstractButton>(this, id);
        b->setIcon(QIcon(QPixmap::fromImage(qxres::icon(icon))));
        // Four pixels less than the button each way leaves two pixels around the icon on each
        // side.
        b->setIconSize(b->size() - QSize(4, 4));
    };
    setIcon(Id::kRising, kRisingIcon);
    setIcon(Id::kFalling, kFallingIcon);
    return true;
}

void QxTriggerSourcePrprtDlg::Unregister()
{
    // The registration is cleared only if it is still this page's own, so a page that registered
    // later keeps its place. A second call does nothing.
    if (QxTrigger* t = Trigger(); t && t->GetSourcePage() == this)
        t->SetSourcePage(nullptr);
}

bool QxTriggerSourcePrprtDlg::onInitDialog()
{
    Page::onInitDialog();
    // These defaults come before the early return, so both pairs have a checked button even
    // without a card. ShowExtControls replaces them with the card's values when the source is
    // external and the board has the setting.
    qx::ui::setItemCheck(this, Id::kRange1V, 1);
    qx::ui::setItemCheck(this, Id::kDc, 1);
    if (auto* label = qx::ui::item<CLabel>(this, Id::kLevelLabel)) {
        label->SetFontBold(true);
        label->SetBkColor(QColor(255, 255, 255));
    }
    QxCard* card = Card();
    QxTrigger* trigger = Trigger();
    if (!card || !trigger)
        return true;
    UpdateSourceCombo();
    ShowGroupsFor(trigger->GetSource());
    // The spin works in tenths of a percent, the unit of the card's limits.
    qx::ui::item<qx::ui::SpinButton>(this, Id::kSensitivitySpin)
        ->setRange(card->m_sensitivityMin, card->m_sensitivityMax);
    // Loaded here as well because UpdateSensitivity reads the value only when its controls show;
    // m_sensitivity is then valid even while they are hidden.
    m_sensitivity = card->GetTriggerSensitivity(trigger);
    UpdateSensitivity();
    m_bandwidth = card->GetTriggerBandwidth(trigger);
    ShowBandwidth(m_bandwidth);
    const bool rising = card->GetTriggerSlope(trigger) == Code::kRising;
    qx::ui::setItemCheck(this, Id::kRising, rising ? 1 : 0);
    qx::ui::setItemCheck(this, Id::kFalling, rising ? 0 : 1);
    UpdateLevel();
    return true;
}

// ---------------------------------------------------------------------------
// Groups of controls

void QxTriggerSourcePrprtDlg::ShowLevelControls(bool on)
{
    // A checked Pattern button overrides the argument and keeps the group hidden. This branch
    // leaves the range and coupling buttons alone, whereas showing the group for a channel also
    // hides them, as they belong to the external input.
    if (qx::ui::itemCheck(this, Id::kPattern) == 1 || !on) {
        qx::ui::showItems(this, {Id::kLevel, Id::kLevelLabel, Id::kLevelReset, Id::kRising, Id::kFalling}, false);
        return;
    }
    qx::ui::showItems(this, {Id::kLevel, Id::kLevelLabel, Id::kLevelReset, Id::kRising, Id::kFalling}, true);
    qx::ui::showItems(this, {Id::kAc, Id::kDc, Id::kRange1V, Id::kRange5V}, false);
}

void QxTriggerSourcePrprtDlg::ShowExtControls(bool on)
{
    QxCard* card = Card();
    // Hiding covers only range and coupling. Level and slope stay as they are, which is why a
    // disabled source needs ShowLevelControls(false) as well.
    if (qx::ui::itemCheck(this, Id::kPattern) == 1 || !on || !card) {
        qx::ui::showItems(this, {Id::kRange1V, Id::kRange5V, Id::kAc, Id::kDc}, false);
        return;
    }
    const int caps = card->GetExtTriggerCaps();
    const bool range = caps & Code::kExtCapRange;
    qx::ui::showItems(this, {Id::kRange1V, Id::kRange5V}, range);
    if (range) {
        const bool fiveVolt = card->GetExtTriggerRange() == Code::kRange5V;
        qx::ui::setItemCheck(this, Id::kRange5V, fiveVolt ? 1 : 0);
        qx::ui::setItemCheck(this, Id::kRange1V, fiveVolt ? 0 : 1);
    }
    const bool coupling = caps & Code::kExtCapCoupling;
    qx::ui::showItems(this, {Id::kAc, Id::kDc}, coupling);
    if (coupling) {
        const bool dc = card->GetExtTriggerCoupling() == Code::kCouplingDc;
        qx::ui::setItemCheck(this, Id::kDc, dc ? 1 : 0);
        qx::ui::setItemCheck(this, Id::kAc, dc ? 0 : 1);
    }
    // For an external source the level and slope controls follow their own capability bits, so
    // ShowLevelControls is not called for it.
    qx::ui::showItems(this, {Id::kLevel, Id::kLevelLabel, Id::kLevelReset}, caps & Code::kExtCapLevel);
    qx::ui::showItems(this, {Id::kRising, Id::kFalling}, caps & Code::kExtCapSlope);
}

void QxTriggerSourcePrprtDlg::SetSourceEnabled(bool on)
{
    // An empty m_sourceEnabled never counts as equal, so the first call, and the first one after
    // HideForPattern, does the full update.
    if (m_sourceEnabled && *m_sourceEnabled == on)
        return;
    // Stored before UpdateSensitivity runs, because that method reads it to decide whether its
    // controls show.
    m_sourceEnabled = on;
    UpdateSensitivity();
    QxCard* card = Card();
    int caps = 0;
    if (card)
        caps = card->GetTriggerCaps();
    const bool high = on && (caps & Code::kCapHighReject);
    const bool low = on && (caps & Code::kCapLowReject);
    qx::ui::showItem(this, Id::kHighReject, high);
    qx::ui::showItem(this, Id::kLowReject, low);
    // "Full" means no filter, so it is offered only when there is at least one filter to choose
    // instead.
    qx::ui::showItem(this, Id::kFull, high || low);
}

void QxTriggerSourcePrprtDlg::ShowGroupsFor(const QxTriggerSource& source)
{
    switch (source.kind) {
        case QxTriggerSource::Kind::External:
            SetSourceEnabled(true);
            ShowExtControls(true);
            break;
        case QxTriggerSource::Kind::Disabled:
            SetSourceEnabled(false);
            ShowExtControls(false);
            ShowLevelControls(false);
            break;
        case QxTriggerSource::Kind::Channel:
            SetSourceEnabled(true);
            ShowLevelControls(true);
            break;
    }
}

// The Pattern check and "Configure pattern" are left out of the list, as they are the controls
// still needed in pattern mode.
void QxTriggerSourcePrprtDlg::HideForPattern()
{
    qx::ui::showItems(this,
                      {Id::kLevel, Id::kLevelLabel, Id::kLevelReset, Id::kRising, Id::kFalling, Id::kAc, Id::kDc,
                       Id::kRange1V, Id::kRange5V, Id::kLowReject, Id::kHighReject, Id::kFull, Id::kSource,
                       Id::kSensitivityLabel, Id::kSensitivity, Id::kSensitivitySpin},
                      false);
    // The filters were hidden here, not by the source: the next source
    // shows them again.
    m_sourceEnabled.reset();
}

// ---------------------------------------------------------------------------
// Sensitivity

std::int32_t QxTriggerSourcePrprtDlg::ClampSensitivity(std::int32_t tenths, bool* clamped) const
{
    // Zero means the board's default and passes unchanged even when the minimum is above it. With
    // limits of 5 and 500, 600 becomes 500 and 0 stays 0. The flag is only ever set to true, so a
    // caller has to start it at false.
    QxCard* card = Card();
    if (!card || tenths == 0)
        return tenths;
    const std::int32_t v = std::clamp<std::int32_t>(tenths, card->m_sensitivityMin, card->m_sensitivityMax);
    if (clamped && v != tenths)
        *clamped = true;
    return v;
}

void QxTriggerSourcePrprtDlg::ShowSensitivity()
{
    // The clamping is for display only; m_sensitivity keeps its value.
    qx::ui::setItemText(this, Id::kSensitivity, QxSensitivityText(ClampSensitivity(m_sensitivity)));
}

void QxTriggerSourcePrprtDlg::UpdateSensitivity()
{
    QxCard* card = Card();
    QxTrigger* trigger = Trigger();
    bool show = false;
    // An unset m_sourceEnabled counts as disabled here, so the sensitivity stays hidden in pattern
    // mode.
    if (card && trigger && m_sourceEnabled.value_or(false) && m_sensitivityAllowed)
        show = card->GetTriggerCaps() & Code::kCapSensitivity;
    qx::ui::showItems(this, {Id::kSensitivity, Id::kSensitivityLabel, Id::kSensitivitySpin}, show);
    if (show) {
        m_sensitivity = card->GetTriggerSensitivity(trigger);
        ShowSensitivity();
    }
}

void QxTriggerSourcePrprtDlg::OnSensitivityEntered()
{
    QxTrigger* trigger = Trigger();
    QxCard* card = Card();
    // A field hidden by the page is not applied, even if a focus or OK event still arrives.
    // isVisibleTo looks at hiding within the page, so the answer does not depend on the page
    // itself being on screen.
    if (!trigger || !card || !qx::ui::item(this, Id::kSensitivity)->isVisibleTo(this))
        return;
    const std::string typed = QxItemText(this, Id::kSensitivity);
    const std::string text(qx::trimBlanks(typed));
    std::int32_t value = 0;
    // "default" and an empty field are the board's default, 0, as shown.
    if (!text.empty() && text != qxres::loadString(IDS_SENSITIVITY_DEFAULT)) {
        // Text without a leading number is refused: the last value is shown again and the trigger
        // is left untouched.
        if (!HasLeadingNumber(text)) {
            qx::ui::beep();
            ShowSensitivity();
            return;
        }
        // Tenths of a percent, rounded (0.5 added, truncated), held to the
        // card's limits.
        const double tenths = std::trunc(qx::parseLeadingDouble(text) * 10.0 + 0.5);
        // The limits are applied while the value is still a double, so a huge entry is cut down
        // before the conversion to 32 bits. A typed 0 is also held to the limits, unlike an empty
        // field.
        const double held = std::clamp(tenths, double(card->m_sensitivityMin), double(card->m_sensitivityMax));
        if (held != tenths)
            qx::ui::beep();
        value = static_cast<std::int32_t>(held);
    }
    m_sensitivity = value;
    ShowSensitivity();
    trigger->SetSensitivity(value);
}

void QxTriggerSourcePrprtDlg::OnSensitivityDelta(int delta)
{
    QxTrigger* trigger = Trigger();
    QxCard* card = Card();
    if (!trigger || !card)
        return;
    // The sum is taken in 64 bits so that it cannot overflow before it is clamped. The step starts
    // from m_sensitivity, not from the text in the field. From the default 0 with a minimum of 5,
    // a step of 1 lands on 5 with a beep.
    const std::int64_t next = std::int64_t(m_sensitivity) + delta;
    const std::int64_t limited = std::clamp<std::int64_t>(next, card->m_sensitivityMin, card->m_sensitivityMax);
    if (limited != next)
        qx::ui::beep();
    m_sensitivity = static_cast<std::int32_t>(limited);
    ShowSensitivity();
    trigger->SetSensitivity(m_sensitivity);
}

// ---------------------------------------------------------------------------
// Source list, level, bandwidth

void QxTriggerSourcePrprtDlg::UpdateSourceCombo()
{
    QxCard* card = Card();
    QxTrigger* trigger = Trigger();
    if (!card || !trigger)
        return;
    QxChannelsComboBox* list = SourceList();
    QxComboBoxSink sink(list);
    trigger->FillSourceCombo(sink);
    // The list is sorted: the entry is found by its source, not by where it
    // was added.
    if (!list->SelectSource(trigger->GetSource())) {
        // Clearing the selection is done with signals blocked, so that it is not taken for a
        // choice by the user.
        const QSignalBlocker quiet(list);
        list->setCurrentIndex(-1);
    }
    // A card with a single trigger gets the Pattern button only if it has slave cards and the
    // pattern option.
    const bool pattern = card->GetTriggers().size() > 1 || (!card->GetSlaves().empty() && card->GetPatternOption());
    qx::ui::showItem(this, Id::kPattern, pattern);
}

QxTrigger* QxTriggerSourcePrprtDlg::ShownTrigger() const
{
    QxCard* card = Card();
    QxTrigger* trigger = Trigger();
    if (!card || !trigger)
        return trigger;
    const QxTriggerSource source = trigger->GetSource();
    if (!source.IsChannel() || !source.channel)
        return trigger;
    QxCard* owner = source.channel->GetCard();
    const std::int32_t index = card->GetTriggerIndex(trigger);
    // Without an owner card, or when that card has no engine at this index, the page's own trigger
    // is used. The result is therefore null only when the page has no trigger.
    if (!owner || index < 0 || static_cast<std::size_t>(index) >= owner->GetTriggers().size())
        return trigger;
    return owner->GetTriggers()[std::size_t(index)].get();
}

void QxTriggerSourcePrprtDlg::UpdateFromTrigger()
{
    QxCard* card = Card();
    QxTrigger* trigger = Trigger();
    if (!card || !trigger)
        return;
    // In pattern mode the single-source settings are not refreshed at all; they are read again on
    // the first update after the flag is cleared.
    if (m_patternFlag) {
        qx::ui::showItem(this, Id::kConfigurePattern, true);
        HideForPattern();
        qx::ui::setItemCheck(this, Id::kPattern, 1);
        return;
    }
    qx::ui::showItem(this, Id::kConfigurePattern, false);
    qx::ui::showItem(this, Id::kSource, true);
    UpdateSensitivity();
    // Has to come before ShowGroupsFor: while Pattern is checked, ShowLevelControls and
    // ShowExtControls hide their groups whatever they are asked.
    qx::ui::setItemCheck(this, Id::kPattern, 0);
    UpdateSourceCombo();

    // Only slope and level are read from this trigger and its card. Sensitivity and bandwidth come
    // from the page's own trigger.
    QxTrigger* shown = ShownTrigger();
    QxCard* shownCard = shown->GetCard();
    ShowGroupsFor(trigger->GetSource());
    SourceList()->SelectSource(trigger->GetSource());

    m_sensitivity = card->GetTriggerSensitivity(trigger);
    // Called again because SetSourceEnabled returns early when the enabled state has not changed,
    // and would then leave an old value in the field.
    UpdateSensitivity();
    m_bandwidth = card->GetTriggerBandwidth(trigger);
    ShowBandwidth(m_bandwidth);

    const bool rising = shownCard->GetTriggerSlope(shown) == Code::kRising;
    qx::ui::setItemCheck(this, Id::kRising, rising ? 1 : 0);
    qx::ui::setItemCheck(this, Id::kFalling, rising ? 0 : 1);
    // The bar counts from the top, so the level is turned round: level 255 is position 0 and level
    // 128 is position 127.
    qx::ui::item<qx::ui::TrackBar>(this, Id::kLevel)->setPos(Code::kLevelMax - shownCard->GetTriggerLevel(shown));
    ShowLevelLabel(shown);
}

void QxTriggerSourcePrprtDlg::ShowBandwidth(std::int32_t code)
{
    qx::ui::setItemCheck(this, Id::kHighReject, code == Code::kHighReject ? 1 : 0);
    qx::ui::setItemCheck(this, Id::kLowReject, code == Code::kLowReject ? 1 : 0);
    // Any code other than the two filters shows as "Full", so one of the three buttons is always
    // checked.
    qx::ui::setItemCheck(this, Id::kFull, code != Code::kHighReject && code != Code::kLowReject ? 1 : 0);
}

void QxTriggerSourcePrprtDlg::ShowLevelLabel(QxTrigger* trigger)
{
    if (!trigger)
        return;
    auto* label = qx::ui::item<CLabel>(this, Id::kLevelLabel);
    label->SetTextColor(QxLevelColor(trigger->GetCard()->GetTriggerLevel(trigger)));
    label->setText(QString::fromStdString(trigger->GetLevelText()));
}

void QxTriggerSourcePrprtDlg::UpdateLevel()
{
    QxTrigger* trigger = Trigger();
    if (!trigger)
        return;
    auto* bar = qx::ui::item<qx::ui::TrackBar>(this, Id::kLevel);
    bar->setLineSize(1);
    // 255 / 8 gives 31 levels for a page step, and the ticks below use the same spacing.
    bar->setPageSize(Code::kLevelMax / 8);
    {
        // A new range may move the thumb. With signals blocked, that move is not reported as a
        // scroll and cannot change the trigger's level.
        const QSignalBlocker quiet(bar);
        bar->setRange(0, Code::kLevelMax);
    }
    bar->setTicFreq(Code::kLevelMax / 8);
    bar->setPos(Code::kLevelMax - trigger->GetCard()->GetTriggerLevel(trigger));
    ShowLevelLabel(trigger);
}

void QxTriggerSourcePrprtDlg::OnLevelScrolled(int scrollCode, int pos)
{
    QxTrigger* trigger = Trigger();
    // The end of a scroll brings no new position; the level was already set by the codes before
    // it.
    if (!trigger || scrollCode == qx::ui::TB_ENDTRACK)
        return;
    // Only the two thumb codes carry a position. For line and page steps the position is read from
    // the bar itself.
    const bool reported = scrollCode == qx::ui::TB_THUMBTRACK || scrollCode == qx::ui::TB_THUMBPOSITION;
    const int at = reported ? pos : qx::ui::item<qx::ui::TrackBar>(this, Id::kLevel)->pos();
    trigger->SetLevel(Code::kLevelMax - at);
    ShowLevelLabel(trigger);
}

void QxTriggerSourcePrprtDlg::OnSourceSelected()
{
    QxTrigger* trigger = Trigger();
    QxChannelsComboBox* list = SourceList();
    m_lastSource = list->currentIndex();
    // Empty when the list has no usable selection; the controls and the trigger then stay as they
    // are.
    const std::optional<QxTriggerSource> source = list->CurrentSource();
    if (!trigger || !source)
        return;
    switch (source->kind) {
        case QxTriggerSource::Kind::External:
            ShowExtControls(true);
            SetSourceEnabled(true);
            break;
        case QxTriggerSource::Kind::Disabled:
            ShowExtControls(false);
            ShowLevelControls(false);
            SetSourceEnabled(false);
            break;
        case QxTriggerSource::Kind::Channel:
            ShowLevelControls(true);
            SetSourceEnabled(true);
            break;
    }
    trigger->SetSource(*source);
    // The label is filled after SetSource so that colour and text are read with the new source in
    // place.
    ShowLevelLabel(trigger);
}

// ---------------------------------------------------------------------------
// Pattern

void QxTriggerSourcePrprtDlg::OnPatternClicked()
{
    // The click has already toggled the button, so 1 means that pattern mode was just switched on.
    if (qx::ui::itemCheck(this, Id::kPattern) == 1) {
        qx::ui::showItem(this, Id::kConfigurePattern, true);
        HideForPattern();
        // The modal dialog runs its own event loop, in which this page may be deleted. The guarded
        // pointer is tested before any member is used again.
        QPointer<QxTriggerSourcePrprtDlg> self(this);
        const bool applied = RunAdvancedDialog();
        if (!self || !System())
            return;  // the system went meanwhile
        if (applied) {
            // Only OK in the dialog sets the flag. Cancel falls through to LeavePatternMode, the
            // same path as unchecking the button.
            m_patternFlag = true;
            return;
        }
    }
    LeavePatternMode();
}

bool QxTriggerSourcePrprtDlg::RunAdvancedDialog()
{
    if (!System())
        return false;
    // The dialog asks for the system through a guarded bar pointer each time, so it gets null once
    // the bar or its system is gone. The dialog is declared after the modal scope and is therefore
    // destroyed before that scope ends.
    QPointer<QxSystemPrprtBar> bar(&m_bar);
    QxSystemPrprtBar::ModalScope modal(m_bar);
    QxAdvTrigCong dialog([bar] { return bar ? bar->System() : nullptr; }, window());
    return dialog.doModal() == qx::ui::IDOK;
}

void QxTriggerSourcePrprtDlg::LeavePatternMode()
{
    QxCard* card = Card();
    QxTrigger* trigger = Trigger();
    if (!card || !trigger)
        return;
    // The check and the flag are cleared before OnSourceSelected, because the group methods it
    // calls keep everything hidden while Pattern is checked.
    qx::ui::setItemCheck(this, Id::kPattern, 0);
    qx::ui::showItem(this, Id::kConfigurePattern, false);
    m_patternFlag = false;
    // Comes before OnSourceSelected, which then gives the page's trigger the source still selected
    // in the list. In the opposite order that source would be set first and the triggers disabled
    // after it.
    card->DisableAllTriggers();
    qx::ui::showItem(this, Id::kSource, true);
    OnSourceSelected();
    // The page's own choices, as far as they show, go to the engine again.
    const auto shown = [this](int id) { return qx::ui::item(this, id)->isVisibleTo(this); };
    // One button stands for its whole pair in these tests, since both are shown and hidden
    // together. A pair that is hidden does not apply to the source and is not sent.
    if (shown(Id::kRising))
        trigger->SetSlope(qx::ui::itemCheck(this, Id::kRising) == 1 ? Code::kRising : Code::kFalling);
    if (shown(Id::kRange5V))
        card->SetExtTriggerRange(trigger, qx::ui::itemCheck(this, Id::kRange5V) == 1 ? Code::kRange5V : Code::kRange1V);
    if (shown(Id::kDc))
        card->SetExtTriggerCoupling(trigger,
                                    qx::ui::itemCheck(this, Id::kDc) == 1 ? Code::kCouplingDc : Code::kCouplingAc);
    UpdateLevel();
    UpdateSensitivity();
}

// ---------------------------------------------------------------------------
// Notifications

void QxTriggerSourcePrprtDlg::onOK() { OnSensitivityEntered(); }

// Drops what was typed by writing m_sensitivity back into the field; the trigger is not touched.
void QxTriggerSourcePrprtDlg::onCancel()
{
    if (qx::ui::item(this, Id::kSensitivity)->isVisibleTo(this))
        ShowSensitivity();
}

// The page's own ids return true even when the notification code is ignored or there is no
// trigger. Only unknown ids go on to the base class.
bool QxTriggerSourcePrprtDlg::onCommand(std::uint32_t id, int code)
{
    QxCard* card = Card();
    QxTrigger* trigger = Trigger();
    const bool click = code == qx::ui::BN_CLICKED;
    switch (static_cast<int>(id)) {
        case Id::kSource:
            if (code == qx::ui::CBN_SELCHANGE)
                OnSourceSelected();
            return true;
        case Id::kRising:
        case Id::kFalling:
            if (click && trigger)
                trigger->SetSlope(static_cast<int>(id) == Id::kRising ? Code::kRising : Code::kFalling);
            return true;
        case Id::kLevel:
            if (const auto* n = notifyData<qx::ui::NotifyScroll>())
                OnLevelScrolled(n->scrollCode, n->pos);
            return true;
        case Id::kLevelReset:
            if (click && trigger) {
                trigger->SetLevel(Code::kLevelZero);
                // Setting the level does not move the thumb, so the bar and label are refreshed
                // here.
                UpdateLevel();
            }
            return true;
        case Id::kRange1V:
        case Id::kRange5V:
            if (click && card && trigger) {
                card->SetExtTriggerRange(trigger,
                                         static_cast<int>(id) == Id::kRange5V ? Code::kRange5V : Code::kRange1V);
                // The same level code can stand for another voltage in the new range, so the label
                // is written again.
                UpdateLevel();
            }
            return true;
        case Id::kAc:
        case Id::kDc:
            if (click && card && trigger)
                card->SetExtTriggerCoupling(trigger,
                                            static_cast<int>(id) == Id::kDc ? Code::kCouplingDc : Code::kCouplingAc);
            return true;
        case Id::kLowReject:
        case Id::kHighReject:
        case Id::kFull:
            if (click && trigger) {
                m_bandwidth = static_cast<int>(id) == Id::kLowReject    ? Code::kLowReject
                              : static_cast<int>(id) == Id::kHighReject ? Code::kHighReject
                                                                        : Code::kBandwidthFull;
                trigger->SetBandwidth(m_bandwidth);
            }
            return true;
        case Id::kSensitivity:
            // Typed text is applied when the field loses focus, and also through onOK.
            if (code == qx::ui::EN_KILLFOCUS)
                OnSensitivityEntered();
            return true;
        case Id::kSensitivitySpin:
            if (code == qx::ui::UDN_DELTAPOS)
                if (const auto* n = notifyData<qx::ui::NotifyUpDown>())
                    OnSensitivityDelta(n->delta);
            return true;
        case Id::kPattern:
            if (click)
                OnPatternClicked();
            return true;
        // The dialog's result is not needed here: the page is already in pattern mode and stays
        // there after a cancel.
        case Id::kConfigurePattern:
            if (click)
                RunAdvancedDialog();
            return true;
        default:
            return Page::onCommand(id, code);
    }
}
