/*
 * Drives the card page of a system's property bar: sample rate, external clock with its divider,
 * capture mode, DSO switch, SuperRes bits and power. User notifications enter through onCommand,
 * while the bar's side calls the Update, Show and Enable methods to bring the controls back in
 * line with the card. A rate change runs from OnRateSelected through ShowExtClock, which fits
 * divider and frequency, to the card's SelectSampleRate and then AfterRateChange for the depth
 * page and scope view. The card is fetched from the bar on use rather than kept, because message
 * boxes run in the middle of these paths and it can be gone afterwards.
 */
#include "app/ui/pages/cardpage.h"

#include <QComboBox>
#include <QPointer>
#include <QSignalBlocker>
#include <algorithm>
#include <bit>
#include <cmath>

#include "app/core/helpers.h"
#include "app/model/card.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/model/systemview.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/controls/combobox.h"
#include "app/ui/controls/controlkinds.h"
#include "app/ui/controls/smartedit.h"
#include "app/ui/frame/appsystem.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/depthpage.h"
#include "app/ui/pages/pagetools.h"
#include "platform/text/text.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;
namespace Id = QxCardPageIds;

namespace {

// Some controls share a place and are swapped at run time: the DSO button lies over the "Sample
// rate:" label, and the external rate label over the rate list. Showing one of a pair therefore
// means hiding the other, as ShowDsoSwitch and ShowExtClock do.
constexpr qx::ui::ControlDef kControls[] = {
    {Id::kSampleRateLabel, Ctl::Label, "Sample rate:", 4, 6, 44, 8, 0},
    {Id::kDsoSwitch, Ctl::PushLikeCheck, "DSO", 4, 4, 36, 12, F::Hidden},
    {Id::kSampleRate, Ctl::ComboDropList, "", 50, 4, 60, 80, 0},
    {Id::kExtRateLabel, Ctl::Label, "1.0 MS/s", 50, 4, 60, 12, F::Border | F::AlignCenter | F::Hidden},
    {Id::kExtClock, Ctl::CheckBox, "", 112, 5, 10, 10, F::Hidden},
    {Id::kSingle, Ctl::RadioButton, "Single", 4, 21, 36, 10, F::Group},
    {Id::kDual, Ctl::RadioButton, "Dual", 4, 33, 36, 10, 0},
    {Id::kPowerOn, Ctl::CheckBox, "PowerOn", 4, 45, 46, 10, F::Hidden},
    {Id::kExtClockGroup, Ctl::GroupBox, "Ext. Clk", 126, 0, 80, 44, F::Hidden},
    {Id::kExtFrequency, QxCtl::SmartEdit, "", 130, 10, 72, 12, F::AlignRight | F::Hidden},
    {Id::kDivByLabel, Ctl::Label, "Div.by", 130, 28, 24, 8, F::Hidden},
    {Id::kDivider, Ctl::Label, "2.0", 156, 28, 22, 8, F::Hidden},
    {Id::kDividerSpin, Ctl::Spin, "", 180, 26, 9, 12, F::Hidden},
    {qx::ui::IDC_STATIC, Ctl::GroupBox, "SuperRes", 50, 18, 72, 28, 0},
    {Id::kSuperRes, Ctl::CheckBox, "", 54, 30, 10, 10, 0},
    {Id::kSuperResBits, Ctl::Label, "", 66, 29, 36, 12, F::Border | F::AlignCenter},
    {Id::kSuperResSpin, Ctl::Spin, "", 102, 29, 9, 12, 0},
};
constexpr qx::ui::DialogTemplate kTemplate{Id::IDD, nullptr, 210, 58, kControls};

// Registers the application's own control kinds before handing out the table, because the table
// uses one of them (QxCtl::SmartEdit) and Page gets the template already in its constructor.
const qx::ui::DialogTemplate* Template()
{
    QxRegisterControlKinds();
    return &kTemplate;
}

bool IsExternalRow(const SRTableRow& row) { return row.multiplier == tarn::kMultExternal; }

// ceil(log2(n)) of a positive integer, in integers.
int CeilLog2(std::uint32_t n) { return n <= 1 ? 0 : static_cast<int>(std::bit_width(n - 1)); }

QString BitsText(std::int32_t bits) { return QString::fromStdString(qx::format("%dbit", bits)); }

}  // namespace

// The bar is held by reference and asked for the system, frame and depth page later on, so it must
// outlive the page.
QxCardGeneralPrprtDlg::QxCardGeneralPrprtDlg(QxSystemPrprtBar& bar, QWidget* parent)
    : Page(Template(), parent), m_bar(bar)
{}

QxSystem* QxCardGeneralPrprtDlg::System() const { return m_bar.System(); }

// Null when the bar has no system or the system has no card; callers test it, and test again after
// anything that may have shown a message box.
QxCard* QxCardGeneralPrprtDlg::Card() const
{
    QxSystem* s = System();
    return s ? s->GetCard() : nullptr;
}

QComboBox* QxCardGeneralPrprtDlg::RateList() const { return qx::ui::item<QComboBox>(this, Id::kSampleRate); }

// Takes the low 16 bits of the record's sample_bits as a signed number. The result is the base for
// the SuperRes range and for the count of extra bits; without a card it is 0.
int QxCardGeneralPrprtDlg::NativeBits() const
{
    QxCard* card = Card();
    return card ? static_cast<std::int16_t>(card->RefreshRecord().sample_bits) : 0;
}

// ---------------------------------------------------------------------------
// Start

bool QxCardGeneralPrprtDlg::onInitDialog()
{
    Page::onInitDialog();
    QxCard* card = Card();
    // Without a card the page still opens, but with SuperRes disabled and the remaining setup
    // skipped.
    if (!card) {
        qx::ui::enableItems(this, {Id::kSuperRes, Id::kSuperResSpin}, false);
        return true;
    }
    // The frequency field has to take fractions and a unit, such as a value in MHz, so both
    // restrictions of the edit are lifted.
    if (auto* edit = qx::ui::item<QxSmartEdit>(this, Id::kExtFrequency)) {
        edit->m_integerOnly = false;
        edit->m_unitsAllowed = true;
    }
    // Must be set before the external clock is shown further down, since UpdateExtClock checks and
    // applies this member.
    m_frequency = kStartFrequency;
    m_rememberedDual = card->m_rememberedRateDual;
    m_rememberedSingle = card->m_rememberedRateSingle;
    const int modes = card->GetBoardModes();

    // ShowDsoSwitch puts the card's present mode into the button first; OnDsoSwitch then reads
    // that button. At start this re-applies the mode the card already has and hands it to the
    // depth page, rather than switching anything.
    ShowDsoSwitch();
    if (card->GetRealTimeAllowed())
        OnDsoSwitch();
    // The low two bits tell which capture modes the board has. With 1 the Dual button goes, with 2
    // the Single button goes, and the one left is disabled as there is nothing to choose; with 3
    // both stay usable.
    if ((modes & 3) == 1) {
        qx::ui::showItem(this, Id::kDual, false);
        qx::ui::enableItem(this, Id::kSingle, false);
    } else if ((modes & 3) == 2) {
        qx::ui::showItem(this, Id::kSingle, false);
        qx::ui::enableItem(this, Id::kDual, false);
    }
    const std::int32_t mode = card->GetCaptureMode();
    qx::ui::setItemCheck(this, Id::kSingle, mode == QxCard::kSingleChannel ? 1 : 0);
    qx::ui::setItemCheck(this, Id::kDual, mode == QxCard::kSingleChannel ? 0 : 1);
    QComboBox* list = RateList();
    QxComboBoxSink sink(list);
    card->FillSampleRateCombo(sink, mode);
    const auto& table = card->GetSampleRateTable();
    // When the single entry is the external row there is no internal rate to return to, so the
    // external clock is shown as current, without the switching notice, and its check box is
    // locked.
    if (list->count() == 1) {
        const auto row = static_cast<std::int32_t>(QxComboBoxSink::ItemData(list, 0));
        if (row >= 0 && static_cast<std::size_t>(row) < table.size() && IsExternalRow(table[std::size_t(row)])) {
            ShowExtClock(row, true);
            qx::ui::enableItem(this, Id::kExtClock, false);
        }
    }
    qx::ui::showItem(this, Id::kPowerOn, false);
    m_powerOnShown = false;
    const QxMainFrame* frame = m_bar.Frame();
    // The factor is turned into whole extra bits, rounded up: 16 gives 4, and 5 gives 3. The floor
    // of 1 is applied while the value is still signed, so a zero or negative factor means no extra
    // bits instead of a huge unsigned number.
    SetSuperResRange(CeilLog2(static_cast<std::uint32_t>(std::max(frame ? frame->MaxSuperResFactor() : 1, 1))));
    // Has to follow SetSuperResRange, because the bits are accepted or refused against the limits
    // stored in the spin.
    UpdateSuperResBits();
    qx::ui::enableItem(this, Id::kSuperResSpin, false);
    return true;
}

// ---------------------------------------------------------------------------
// Refresh

std::int32_t QxCardGeneralPrprtDlg::CurrentRow() const
{
    // Gives the table row in effect, or -1 without a card, which ShowExtClock rejects as out of
    // range.
    QxCard* card = Card();
    if (!card)
        return -1;
    const auto& table = card->GetSampleRateTable();
    // The external clock is on in the record even when the row index was
    // not moved to it (a restore switches the clock on by the record).
    if (card->RefreshRecord().sample_multiplier == tarn::kMultExternal && !table.empty() && IsExternalRow(table.back()))
        return static_cast<std::int32_t>(table.size()) - 1;
    return card->GetSampleRateIndex();
}

// Brings the list, the external clock controls and the mode buttons in line with the card; the
// argument is not used. The list entry is found by its text, and a text that is not in the list
// leaves the selection alone.
void QxCardGeneralPrprtDlg::UpdateSampleRate(int)
{
    QxCard* card = Card();
    if (!card)
        return;
    QComboBox* list = RateList();
    const int at = list->findText(QString::fromStdString(card->GetSampleRateText()));
    if (at >= 0) {
        // Signals are blocked because this selection mirrors the card and must not come back as a
        // choice of the user.
        const QSignalBlocker quiet(list);
        list->setCurrentIndex(at);
    }
    const std::int32_t row = CurrentRow();
    // The row counts as current, so no switching notice appears. The range warning in
    // UpdateExtClock may still run, which is why the card is fetched again below.
    if (ShowExtClock(row, true))
        if (QxCard* c = Card())
            c->SelectSampleRate(row, true);  // the kept clock differs from the card's row
    if (QxCard* c = Card()) {
        const std::int32_t mode = c->GetCaptureMode();
        qx::ui::setItemCheck(this, Id::kSingle, mode == QxCard::kSingleChannel ? 1 : 0);
        qx::ui::setItemCheck(this, Id::kDual, mode == QxCard::kDualChannel ? 1 : 0);
    }
}

// Swaps the "Sample rate:" label for the DSO button when the card allows real-time mode. The
// button's check and text both follow the card's mode, so call this again after that mode changes
// elsewhere.
void QxCardGeneralPrprtDlg::ShowDsoSwitch()
{
    QxCard* card = Card();
    const bool offered = card && card->GetRealTimeAllowed();
    qx::ui::showItem(this, Id::kSampleRateLabel, !offered);
    qx::ui::showItem(this, Id::kDsoSwitch, offered);
    if (offered) {
        const bool on = card->IsRealTimeMode();
        qx::ui::setItemCheck(this, Id::kDsoSwitch, on ? 1 : 0);
        qx::ui::setItemText(this, Id::kDsoSwitch,
                            QString::fromUtf8(qxres::loadString(on ? IDS_MODE_DMO : IDS_MODE_DSO)));
    }
}

// The spin needs both the permission given here and a checked SuperRes box; enabling the box alone
// leaves the arrows disabled.
void QxCardGeneralPrprtDlg::EnableSuperRes(bool enable)
{
    qx::ui::enableItem(this, Id::kSuperRes, enable);
    qx::ui::enableItem(this, Id::kSuperResSpin, enable && qx::ui::itemCheck(this, Id::kSuperRes) == 1);
}

void QxCardGeneralPrprtDlg::EnableSampleRateCombo(bool on) { qx::ui::enableItem(this, Id::kSampleRate, on); }

// ---------------------------------------------------------------------------
// Sample rate and external clock

void QxCardGeneralPrprtDlg::OnRateSelected()
{
    QComboBox* list = RateList();
    const int index = list->currentIndex();
    // Stored before the test for an empty selection, so with nothing selected it becomes -1.
    // OnLeaveExternalClock understands that as no known position.
    m_lastSelected = index;
    if (index < 0)
        return;
    // Item data holds the row in the card's rate table, which is what the card's methods expect;
    // the position in the list is not passed on as a row.
    const auto row = static_cast<std::int32_t>(QxComboBoxSink::ItemData(list, index));
    const bool changed = ShowExtClock(row, false);
    QxCard* card = Card();  // looked up again: a message box may have run
    if (!card)
        return;
    card->SelectSampleRate(row, changed);
    AfterRateChange();
}

// Must run after the card has taken the new rate: the depth page applies its values again, and a
// scope view that is active is shown anew. A view found here implies that ui is not null, so the
// last call needs no test of its own.
void QxCardGeneralPrprtDlg::AfterRateChange()
{
    if (QxTriggerDepthPrprtDlg* depth = m_bar.DepthPage())
        depth->Apply();
    IQxSystemUiSink* ui = QxSystemUiOf(System());
    qx::ui::View* active = ui ? ui->GetActiveView() : nullptr;
    if (auto* view = dynamic_cast<IQxSystemView*>(active); view && view->IsScopeDisplay())
        ui->ShowView(active);
}

// Switches the page between the rate list and the external clock controls for a table row. With
// current set, the row is taken as already in use and the switching notice is skipped. True means
// that UpdateExtClock wrote a new divider or period to the card, and callers pass this on to
// SelectSampleRate; an internal row, a bad row or a vanished card gives false.
bool QxCardGeneralPrprtDlg::ShowExtClock(std::int32_t row, bool current)
{
    QxCard* card = Card();
    if (!card || row < 0 || static_cast<std::size_t>(row) >= card->GetSampleRateTable().size())
        return false;
    if (!IsExternalRow(card->GetSampleRateTable()[std::size_t(row)])) {
        qx::ui::showItems(
            this,
            {Id::kDividerSpin, Id::kExtClockGroup, Id::kExtFrequency, Id::kDivByLabel, Id::kDivider, Id::kExtRateLabel},
            false);
        qx::ui::setItemCheck(this, Id::kExtClock, 0);
        qx::ui::showItem(this, Id::kExtClock, false);
        qx::ui::showItem(this, Id::kSampleRate, true);
        return false;
    }
    qx::ui::showItems(this, {Id::kExtClockGroup, Id::kExtFrequency, Id::kDivByLabel, Id::kDivider}, true);
    if (!current && row != card->GetSampleRateIndex()) {
        // Row and mode are read before the box opens, as the card may not exist once it closes.
        // The row left behind is stored per capture mode, so that clearing the external clock box
        // can return to it.
        const std::int32_t previous = card->GetSampleRateIndex();
        const bool dual = card->GetCaptureMode() == QxCard::kDualChannel;
        {
            // The inner block ends the modal scope as soon as the box is closed, before the page
            // goes on working with the card.
            QxSystemPrprtBar::ModalScope modal(m_bar);
            qx::ui::messageBox(QString::fromUtf8(qxres::loadString(IDS_EXTERNAL_CLOCK_NOTICE)), {}, qx::MB_OK);
        }
        if (!Card())
            return false;
        (dual ? m_rememberedDual : m_rememberedSingle) = previous;
    }
    qx::ui::showItem(this, Id::kSampleRate, false);
    qx::ui::showItem(this, Id::kExtClock, true);
    qx::ui::setItemCheck(this, Id::kExtClock, 1);
    qx::ui::showItem(this, Id::kExtRateLabel, true);
    // Comes before UpdateExtClock because it clamps m_divider, which the calculations there divide
    // by.
    ShowDivider();
    return UpdateExtClock(row);
}

// m_divider counts in thousandths: 2000 is shown as "2.0". The upper limit is applied first and
// the lower limit and 1 last, so the result is at least 1 whatever limits the card reports, and
// dividing by it cannot hit zero. If both limits are equal there is nothing to step and the spin
// is hidden.
void QxCardGeneralPrprtDlg::ShowDivider()
{
    QxCard* card = Card();
    if (!card)
        return;
    std::int32_t lowest = 0, highest = 0;
    card->GetSkipLimits(&lowest, &highest);
    m_divider = std::min(m_divider, highest);
    m_divider = std::max({m_divider, lowest, std::int32_t{1}});
    qx::ui::showItem(this, Id::kDividerSpin, lowest != highest);
    qx::ui::setItemText(this, Id::kDivider, QString::fromStdString(qx::format("%.1f", m_divider / 1000.0)));
}

// Shows the clock frequency and the resulting sample rate. The factor 1000 undoes the divider's
// thousandths: 10 MHz with a divider of 2000 gives 5,000,000 S/s.
void QxCardGeneralPrprtDlg::ShowFrequency()
{
    QxShowItemText(this, Id::kExtFrequency, QString::fromStdString(FormatEngineeringValue(m_frequency, "Hz")));
    qx::ui::setItemText(this, Id::kExtRateLabel,
                        QString::fromStdString(FormatEngineeringValue(m_frequency * 1000.0 / m_divider, "S/s")));
}

// Fits the frequency to the card's limits and writes the external row if it changed. True is
// returned just for that write; an unusable frequency, a bad row, a lost card or equal values give
// false.
bool QxCardGeneralPrprtDlg::UpdateExtClock(std::int32_t row)
{
    QxCard* card = Card();
    if (!card)
        return false;
    // A local copy is checked, and the card may replace it with the limit that was broken. The
    // page shows that value before the warning opens, so the user sees the corrected frequency
    // behind the message.
    double frequency = m_frequency;
    if (!card->CheckExtClockRate(&frequency)) {
        m_frequency = frequency;  // the violated limit
        ShowFrequency();
        // Fetched before the modal scope starts, so the message text does not depend on the card
        // while the box is open.
        const std::string name = card->GetName();
        {
            QxSystemPrprtBar::ModalScope modal(m_bar);
            qx::ui::messageBox(
                QString::fromStdString(qx::ui::formatText(qxres::loadString(IDS_EXTERNAL_CLOCK_OUT_OF_RANGE), name)),
                {}, qx::MB_OK | qx::MB_ICONWARNING);
        }
        if (!(card = Card()))
            return false;
    }
    // A frequency that is still no positive number leaves the row as it is.
    if (!(frequency > 0.0) || !std::isfinite(frequency))
        return false;
    m_frequency = frequency;
    ShowFrequency();
    const auto& table = card->GetSampleRateTable();
    if (row < 0 || static_cast<std::size_t>(row) >= table.size())
        return false;
    // The row gets the whole part of the divider and a period in nanoseconds. For 10 MHz and a
    // divider of 2000 the value is 2 and the period is 1e6 / (10e6 / 2000) = 200 ns, which matches
    // 5 MS/s. The thousandths in m_divider are why the constant is 1e6 and not 1e9.
    const auto value = static_cast<std::int16_t>(m_divider / 1000);
    const double period = 1e6 / (m_frequency / m_divider);
    const SRTableRow& current = table[std::size_t(row)];
    // The period is compared as well as the divider, since a new frequency alone leaves the value
    // equal, and so does a divider moving from 2000 to 2500.
    if (current.rate == value && current.period_ns == period)
        return false;
    card->SetExternalClockRow(value, period);
    return true;
}

// Goes back to an internal rate after the external clock box was cleared. The remembered rate of
// the present capture mode is tried first, then a neighbouring list position.
void QxCardGeneralPrprtDlg::OnLeaveExternalClock()
{
    QxCard* card = Card();
    if (!card)
        return;
    QComboBox* list = RateList();
    const std::int32_t remembered =
        (card->GetCaptureMode() & QxCard::kDualChannel) ? m_rememberedDual : m_rememberedSingle;
    int target = -1;
    // The last entry is left out of the search because it is taken to be the external clock, the
    // one being left.
    for (int i = 0; i + 1 < list->count(); ++i)
        if (QxComboBoxSink::ItemData(list, i) == remembered) {
            target = i;
            break;
        }
    // Falls back to the entry before the last selected one, or to the last but one if no position
    // is known. With five entries and the external one selected at index 4 this gives 3; a last
    // position of 0 gives -1, which is handled below.
    if (target < 0)
        target = m_lastSelected >= 0 ? m_lastSelected - 1 : list->count() - 2;
    if (target < 0) {
        // No internal entry to go to: the external clock stays.
        qx::ui::setItemCheck(this, Id::kExtClock, 1);
        return;
    }
    {
        // With the list's signals blocked, the new selection is handled once, by the explicit call
        // that follows.
        const QSignalBlocker quiet(list);
        list->setCurrentIndex(target);
    }
    OnRateSelected();
}

// A negative delta doubles the divider and a positive one halves it, so 2000 becomes 4000 or 1000.
// Doubling is done in 64 bits and capped, as the 32-bit product could overflow. The card's limits
// are not applied here but in ShowDivider, which OnRateSelected reaches for an external row.
void QxCardGeneralPrprtDlg::OnDividerDelta(int delta)
{
    if (delta < 0)
        m_divider = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t(m_divider) * 2, INT32_MAX));
    else if (delta > 0)
        m_divider >>= 1;
    OnRateSelected();
}

void QxCardGeneralPrprtDlg::onOK()
{
    // Applying can open a message box, and its event loop could deliver another OK while the first
    // is still at work; that second call is dropped. The guard object clears the flag on each way
    // out, including the early return for a bad number.
    if (m_busy)
        return;
    m_busy = true;
    struct Done {
        bool& busy;
        ~Done() { busy = false; }
    } done{m_busy};
    // isVisibleTo asks whether the field itself is shown within the page, so the answer holds even
    // while the page is hidden. With an internal rate the text is ignored and the selected rate is
    // simply applied again.
    if (qx::ui::item(this, Id::kExtFrequency)->isVisibleTo(this)) {
        const std::string text = QxItemText(this, Id::kExtFrequency);
        // Text without a number at its start is refused with a beep, and the frequency in use is
        // shown again instead of being replaced by a parse of nothing.
        if (!HasLeadingNumber(text)) {
            qx::ui::beep();
            ShowFrequency();
            return;
        }
        m_frequency = ParseFrequencyText(text);
        QxSetItemUnderline(this, Id::kExtFrequency, false);
    }
    OnRateSelected();
}

// ---------------------------------------------------------------------------
// Capture mode and real-time switch

void QxCardGeneralPrprtDlg::ClickCaptureMode(int id)
{
    // Selects a mode from code: both buttons are set here, then the change takes the same path as
    // a click. Other ids are ignored.
    if (id != Id::kSingle && id != Id::kDual)
        return;
    qx::ui::setItemCheck(this, id, 1);
    qx::ui::setItemCheck(this, id == Id::kSingle ? Id::kDual : Id::kSingle, 0);
    OnCaptureMode(id == Id::kDual ? QxCard::kDualChannel : QxCard::kSingleChannel);
}

void QxCardGeneralPrprtDlg::OnCaptureMode(std::int32_t mode)
{
    QxCard* card = Card();
    if (!card)
        return;
    const std::int32_t other = mode == QxCard::kDualChannel ? QxCard::kSingleChannel : QxCard::kDualChannel;
    const int newButton = mode == QxCard::kDualChannel ? Id::kDual : Id::kSingle;
    const int oldButton = mode == QxCard::kDualChannel ? Id::kSingle : Id::kDual;
    QComboBox* list = RateList();
    // Has to happen before the list is refilled, because filling it for the new mode replaces the
    // position that belongs to the old one.
    if (card->GetCaptureMode() == other)
        (other == QxCard::kSingleChannel ? card->m_rememberedRateSingle : card->m_rememberedRateDual) =
            list->currentIndex();
    QxComboBoxSink sink(list);
    // A mode without rates is turned down before SetCaptureMode is reached, so this path leaves
    // the card's mode alone. The list is filled again for the other mode, the refused button
    // disappears and the remaining one is locked.
    if (!card->FillSampleRateCombo(sink, mode)) {
        // No rate for that mode: the board offers the other one only.
        card->FillSampleRateCombo(sink, other);
        qx::ui::showItem(this, newButton, false);
        qx::ui::enableItem(this, oldButton, false);
        qx::ui::setItemCheck(this, newButton, 0);
        qx::ui::setItemCheck(this, oldButton, 1);
        return;
    }
    // A list without a selection reports -1; the first entry is used then, so that a valid item is
    // read.
    const int index = std::max(list->currentIndex(), 0);
    card->SetCaptureMode(mode, static_cast<std::int32_t>(QxComboBoxSink::ItemData(list, index)));
    const std::int32_t row = card->GetSampleRateIndex();
    // The row was just read from the card, so it equals the card's index and the switching notice
    // stays away even though current is false. The range warning can still appear, hence the new
    // lookup of the card.
    const bool changed = ShowExtClock(row, false);
    if (!(card = Card()))
        return;
    card->SelectSampleRate(row, changed);
    AfterRateChange();
}

void QxCardGeneralPrprtDlg::OnDsoSwitch()
{
    QxCard* card = Card();
    if (!card)
        return;
    const bool requested = qx::ui::itemCheck(this, Id::kDsoSwitch) == 1;
    if (card->GetRealTimeAllowed()) {
        // The mode must be set before the list is filled, because the card's rates depend on it.
        // If none exist in the requested mode, the mode, the list and the button's check all go
        // back, while the button's text was not touched yet.
        card->SetRealTimeMode(requested);
        QxComboBoxSink sink(RateList());
        if (card->FillSampleRateCombo(sink, card->GetCaptureMode())) {
            qx::ui::setItemText(this, Id::kDsoSwitch,
                                QString::fromUtf8(qxres::loadString(requested ? IDS_MODE_DMO : IDS_MODE_DSO)));
        } else {
            // No rate in that mode: back to the other one.
            card->SetRealTimeMode(!requested);
            card->FillSampleRateCombo(sink, card->GetCaptureMode());
            qx::ui::setItemCheck(this, Id::kDsoSwitch, requested ? 0 : 1);
        }
    }
    // The depth page is told the mode the card ended up with, not the requested one, since the
    // switch may have been taken back above.
    if (QxTriggerDepthPrprtDlg* depth = m_bar.DepthPage())
        depth->SetRealTimeMode(card->IsRealTimeMode());
}

// ---------------------------------------------------------------------------
// SuperRes

void QxCardGeneralPrprtDlg::SetSuperResRange(int extra)
{
    // The lower end is the native resolution, meaning no extra bits: a 12-bit card with 4 extra
    // bits gets 12 to 16. A negative extra counts as 0, which keeps the range from being reversed.
    auto* spin = qx::ui::item<qx::ui::SpinButton>(this, Id::kSuperResSpin);
    const int native = NativeBits();
    spin->setRange(native, native + std::max(extra, 0));
}

// Turns a total bit count into a factor, a power of two: 14 bits on a 12-bit card are 2 extra bits
// and a factor of 4. The clamp to 0..30 keeps the shift valid for a 32-bit value. Label and spin
// are updated even when no frame or system takes the factor, and range checks are the caller's
// task.
void QxCardGeneralPrprtDlg::TakeSuperResBits(std::int32_t bits)
{
    m_superResBits = bits;
    const int extra = std::clamp(bits - NativeBits(), 0, 30);
    QxMainFrame* frame = m_bar.Frame();
    if (auto* system = dynamic_cast<IQxFrameSystem*>(System()); frame && system)
        frame->ApplySuperResFactor(1u << extra, system, true);
    qx::ui::setItemText(this, Id::kSuperResBits, BitsText(bits));
    qx::ui::item<qx::ui::SpinButton>(this, Id::kSuperResSpin)->setPos(bits);
}

// Chooses by how: 2 takes the given bits, 1 the upper limit, anything else the lower one. With how
// 2 the native value counts as outside: for a range of 12 to 16, 14 is taken, while 12 and 17
// return -1 and change nothing.
std::int32_t QxCardGeneralPrprtDlg::SetSuperResBits(std::int32_t bits, std::int32_t how)
{
    const auto* spin = qx::ui::item<qx::ui::SpinButton>(this, Id::kSuperResSpin);
    const int lower = spin->lower(), upper = spin->upper();
    std::int32_t chosen = lower;
    if (how == 2) {
        if (!(lower < bits && bits <= upper))
            return -1;
        chosen = bits;
    } else if (how == 1) {
        chosen = upper;
    }
    TakeSuperResBits(chosen);
    return chosen;
}

void QxCardGeneralPrprtDlg::UpdateSuperResBits()
{
    QxCard* card = Card();
    if (!card)
        return;
    const std::int32_t bits = card->GetResolutionBits();
    // The label is written separately because SetSuperResBits refuses the native resolution with
    // how 2 and would then leave an old text standing.
    qx::ui::setItemText(this, Id::kSuperResBits, BitsText(bits));
    SetSuperResBits(bits, 2);
}

void QxCardGeneralPrprtDlg::OnSuperResDelta(int delta)
{
    QxCard* card = Card();
    const auto* spin = qx::ui::item<qx::ui::SpinButton>(this, Id::kSuperResSpin);
    // The sum is formed in 64 bits so that a large delta cannot overflow before the limits are
    // tested. In a range of 12 to 16, a step down from 13 is refused and a step up from 12 gives
    // 13.
    const std::int64_t bits = card ? std::int64_t(card->GetResolutionBits()) + delta : 0;
    if (!card || bits <= spin->lower() || bits > spin->upper()) {
        setNotifyResult(1);  // refused: the arrows never reach the native bits
        return;
    }
    TakeSuperResBits(static_cast<std::int32_t>(bits));
    setNotifyResult(1);  // the arrows were placed on the bits taken: no second step
}

void QxCardGeneralPrprtDlg::SetSuperResCheck(bool on)
{
    qx::ui::setItemCheck(this, Id::kSuperRes, on ? 1 : 0);
    qx::ui::enableItem(this, Id::kSuperResSpin, on);
}

// The box is set from the system's state after the toggle, not from the click, so it falls back to
// the real state when nothing could be toggled.
void QxCardGeneralPrprtDlg::ToggleSuperRes()
{
    QxMainFrame* frame = m_bar.Frame();
    if (auto* system = dynamic_cast<IQxFrameSystem*>(System()); frame && system)
        frame->ToggleSuperRes(system);
    QxSystem* system = System();
    SetSuperResCheck(system && system->GetSuperRes());
}

// Fills the list again for the present mode and selects the card's rate by its text, with signals
// blocked so that no rate change is triggered. If the text is missing, the selection stays as the
// filling left it.
void QxCardGeneralPrprtDlg::RefillRates()
{
    QxCard* card = Card();
    if (!card)
        return;
    QComboBox* list = RateList();
    QxComboBoxSink sink(list);
    card->FillSampleRateCombo(sink, card->GetCaptureMode());
    const int at = list->findText(QString::fromStdString(card->GetSampleRateText()));
    if (at >= 0) {
        const QSignalBlocker quiet(list);
        list->setCurrentIndex(at);
    }
}

// ---------------------------------------------------------------------------
// PowerOn

void QxCardGeneralPrprtDlg::ShowPowerOn(bool show)
{
    // Showing and hiding are not symmetric: showing checks the box by the card's default power
    // setting without changing the card, while hiding writes that default to the card, which drops
    // a choice made through the box.
    QxCard* card = Card();
    if (!card)
        return;
    const std::int32_t power = card->GetDefaultPowerSetting();
    if (show) {
        qx::ui::showItem(this, Id::kPowerOn, true);
        qx::ui::setItemCheck(this, Id::kPowerOn, power ? 1 : 0);
    } else {
        card->SetPowerOn(power);
        qx::ui::showItem(this, Id::kPowerOn, false);
    }
    m_powerOnShown = show;
}

void QxCardGeneralPrprtDlg::OnPowerOn()
{
    QxCard* card = Card();
    if (!card)
        return;
    // The new state is the opposite of the card's, not what the box says; the box is then set to
    // match, so the two agree even if they differed before.
    const std::int32_t on = card->GetPowerOn() ? 0 : 1;
    qx::ui::setItemCheck(this, Id::kPowerOn, on);
    card->SetPowerOn(on);
}

// ---------------------------------------------------------------------------
// Notifications

bool QxCardGeneralPrprtDlg::onCommand(std::uint32_t id, int code)
{
    // A notification of a listed control counts as handled even when its code is of no interest;
    // other ids go to the base class.
    switch (static_cast<int>(id)) {
        case Id::kSampleRate:
            // Gaining focus records the position before the user picks another entry, as a
            // fallback for leaving the external clock; an actual selection then overwrites it in
            // OnRateSelected.
            if (code == qx::ui::CBN_SELCHANGE)
                OnRateSelected();
            else if (code == qx::ui::CBN_SETFOCUS)
                m_lastSelected = RateList()->currentIndex();
            return true;
        case Id::kExtClock:
            // A click that leaves the box checked needs no action, because the box is shown while
            // the external clock is already on; clearing it is what leaves that clock.
            if (code == qx::ui::BN_CLICKED && qx::ui::itemCheck(this, Id::kExtClock) != 1)
                OnLeaveExternalClock();
            return true;
        case Id::kSingle:
        case Id::kDual:
            if (code == qx::ui::BN_CLICKED)
                OnCaptureMode(static_cast<int>(id) == Id::kDual ? QxCard::kDualChannel : QxCard::kSingleChannel);
            return true;
        case Id::kDsoSwitch:
            if (code == qx::ui::BN_CLICKED)
                OnDsoSwitch();
            return true;
        case Id::kDividerSpin:
            if (code == qx::ui::UDN_DELTAPOS)
                if (const auto* n = notifyData<qx::ui::NotifyUpDown>())
                    OnDividerDelta(n->delta);
            return true;
        case Id::kSuperRes:
            if (code == qx::ui::BN_CLICKED)
                ToggleSuperRes();
            return true;
        case Id::kSuperResSpin:
            if (code == qx::ui::UDN_DELTAPOS)
                if (const auto* n = notifyData<qx::ui::NotifyUpDown>())
                    OnSuperResDelta(n->delta);
            return true;
        case Id::kPowerOn:
            if (code == qx::ui::BN_CLICKED)
                OnPowerOn();
            return true;
        default:
            return Page::onCommand(id, code);
    }
}
