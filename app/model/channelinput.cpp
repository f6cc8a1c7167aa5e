// QxChannel: the input settings of a card input. Each setter checks the
// setting against the selected range row, writes this input's field of the
// own card's driver record through the locked edit and remembers it.
#include <cmath>
#include <limits>

#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/displayseam.h"
#include "app/model/modelsinks.h"

namespace {
// Every number other than 2 counts as the first input; the result, 1 or 2, is the input mask
// handed to SetNullInput and ResetNullInput.
int InputBit(std::int32_t numberOnCard) { return numberOnCard == 2 ? 2 : 1; }
}  // namespace

// Returns a pointer into the record passed in, so it is valid only as long as that record. The
// setters write through it inside an edit, while SelectRangeFromDriver reads through it from a
// local copy.
std::uint16_t* QxChannel::InputField(tarn_driver_info_type& r, int which) const
{
    const bool second = m_numberOnCard == 2;
    switch (which) {
        case 0:
            return second ? &r.chan2_range_bit : &r.chan1_range_bit;  // impedance: 16 = 50 ohm
        case 1:
            return second ? &r.chan2_coupling : &r.chan1_coupling;
        case 2:
            return second ? &r.chan2_input : &r.chan1_input;  // flag word: bit 7 differential
        default:
            return second ? &r.chan2_range : &r.chan1_range;
    }
}

bool QxChannel::SetImpedance(std::uint16_t impedance)
{
    if (!m_card || !m_card->GetControl())
        return false;
    // Only the two codes the input page offers reach the card's record.
    const RangeTableRow* row = GetSelectedRange();
    if (impedance != 16 && impedance != 0)
        return false;
    // With no selected row both codes are refused, so a range has to be selected before the
    // impedance can change.
    if (impedance == 16 && !(row && (row->bits & QxRangeMask::kFiftyOhm)))
        return false;
    if (impedance == 0 && !(row && (row->bits & QxRangeMask::kOneMegOhm)))
        return false;
    // This comes after the row checks, so even the value already set returns false when the
    // selected row does not allow it.
    if (impedance == m_impedance)
        return true;
    QxCardEdit edit(m_card->GetControl());
    *InputField(edit.Record(), 0) = impedance;
    edit.Commit();
    // Only a real switch between the two codes gets here, so the toggle tracks the difference
    // since the last null correction: 0 to 16 sets the bit, and going back to 0 clears it again.
    m_changedSinceCorrection ^= 2u;
    m_impedance = impedance;
    return true;
}

bool QxChannel::SetCoupling(std::uint16_t coupling)
{
    if (!m_card || !m_card->GetControl())
        return false;
    const RangeTableRow* row = GetSelectedRange();
    if (coupling != 1 && coupling != 2)
        return false;
    if (coupling == 2 && !(row && (row->bits & QxRangeMask::kAC)))
        return false;
    if (coupling == 1 && !(row && (row->bits & QxRangeMask::kDC)))
        return false;
    if (coupling == m_coupling)
        return true;
    QxCardEdit edit(m_card->GetControl());
    *InputField(edit.Record(), 1) = coupling;
    edit.Commit();
    m_changedSinceCorrection ^= 1u;
    m_coupling = coupling;
    return true;
}

// Tells which couplings the selected row offers under the present impedance. A row with bits
// 0x0500 gives kDC at impedance 0 (0x0500 & 0x0505) but nothing at 16 (0x0500 & 0x5050).
std::uint32_t QxChannel::GetCouplingMask() const
{
    const RangeTableRow* row = GetSelectedRange();
    if (!row)
        return 0;
    const bool fifty = m_impedance == 16;
    std::uint32_t mask = 0;
    if (row->bits & (fifty ? 0x5050u : 0x0505u))
        mask |= QxRangeMask::kDC;
    if (row->bits & (fifty ? 0xA0A0u : 0x0A0Au))
        mask |= QxRangeMask::kAC;
    return mask;
}

bool QxChannel::SetDifferentialInput(bool on)
{
    if (!m_card || !m_card->GetControl())
        return false;
    // Only switching on depends on the board, so switching off is accepted without asking the
    // driver's record.
    if (on) {
        const tarn_driver_info_type& r = m_card->RefreshRecord();
        if (!::IsDiffInputAvailable(r.board_type, r.options, r.version))
            return false;
    }
    if (on == m_differential)
        return true;
    QxCardEdit edit(m_card->GetControl());
    *InputField(edit.Record(), 2) = on ? 0x80 : 0;
    edit.Commit();
    m_differential = on;
    return true;
}

// Goes straight to the control, without a card edit and without comparing first, so repeating a
// value still redraws the active display and sets the check mark.
void QxChannel::SetInvert(bool on)
{
    if (!m_card || !m_card->GetControl())
        return;
    m_card->GetControl()->SetInvert(on ? 1 : 0, m_numberOnCard);
    if (IQxMainFrameSink* frame = QxMainFrameOf(GetSystem()))
        if (IQxDisplay* display = frame->GetActiveDisplay())
            display->RequestFullRedraw();
    if (m_propertyBar)
        m_propertyBar->SetInvertCheck(on);
}

bool QxChannel::IsInvertRequested() const
{
    if (!m_card || !m_card->GetControl())
        return IsInverted();
    return m_card->GetControl()->IsInvertRequested(m_numberOnCard);
}

void QxChannel::CorrectNullInput()
{
    if (!m_card || !m_card->GetControl() || !m_card->IsNullInputAvailable())
        return;
    // The edit spans the correction. Clearing the change bits afterwards makes the present
    // impedance and coupling the reference for later toggles.
    QxCardEdit edit(m_card->GetControl());
    m_card->GetControl()->SetNullInput(InputBit(m_numberOnCard));
    edit.Commit();
    m_changedSinceCorrection = 0;
}

bool QxChannel::SelectRange(std::int32_t row)
{
    if (!m_card || !m_card->GetControl() || m_rangeTable.empty())
        return false;
    const auto count = static_cast<std::int32_t>(m_rangeTable.size());
    // A row outside the table selects the last one; RestoreInputDefault relies on this when no row
    // matches the default code.
    if (row < 0 || row >= count)
        row = count - 1;
    if (row == m_selectedRange)
        return true;
    {
        // The block ends the edit before the members change and the trigger page is called.
        QxCardEdit edit(m_card->GetControl());
        *InputField(edit.Record(), 3) = static_cast<std::uint16_t>(m_rangeTable[std::size_t(row)].index);
        m_card->GetControl()->ResetNullInput(InputBit(m_numberOnCard));
        edit.Commit();
    }
    m_selectedRange = row;
    // Microvolts to millivolts: a span of 2000000 becomes 2000.0.
    m_fullScaleMv = m_rangeTable[std::size_t(row)].span_uv / 1000.0;
    const auto& triggers = m_card->GetTriggers();
    if (!triggers.empty()) {
        QxTrigger* first = triggers.front().get();
        if (first->GetSource().IsChannel() && first->GetSource().channel == this)
            if (IQxTriggerSourcePage* page = first->GetSourcePage())
                page->UpdateLevel();
    }
    return true;
}

// Several rows may share a driver code, so the mask decides between them and the first match wins.
// Without a match the selection stays as it is.
bool QxChannel::SelectRangeFromDriver(std::uint32_t mask)
{
    tarn_driver_info_type r{};
    if (!ReadCardRecord(r))
        return false;
    const std::uint16_t code = *InputField(r, 3);
    for (std::size_t i = 0; i < m_rangeTable.size(); ++i)
        if (m_rangeTable[i].index == static_cast<std::int16_t>(code) && (m_rangeTable[i].bits & mask))
            return SelectRange(static_cast<std::int32_t>(i));
    return false;
}

// Picks the tightest allowed range that still covers the height of the screen. With spans of
// 10000, 4000 and 2000 mV and a screen of 3000 mV it selects the 4000 mV row.
void QxChannel::AutoSelectRange()
{
    if (!m_card || m_type != kQxChannelCard || m_rangeTable.empty())
        return;
    IQxSystemSeam* system = GetSystem();
    if (!system || !system->IsScopeMode())
        return;
    const IQxDisplay* display = system->GetFirstDisplay();
    double scale = 0.0;
    if (!display || !display->FindTraceScale(this, scale))
        return;
    if (!std::isfinite(m_unitFactor) || !(m_unitFactor > 0.0))
        return;
    // Screen height in millivolts: 0.5 per division, 8 divisions and a unit factor of 1.0 give
    // 4000.
    const double screen = scale * display->GetVerticalDivisions() / m_unitFactor * 1000.0;
    // The limit keeps the cast to a 64-bit integer defined.
    if (!std::isfinite(screen) || std::fabs(screen) > 9.0e15)
        return;
    const auto screenMv = static_cast<std::int64_t>(screen);
    // The intersection leaves only bits that belong to both the present impedance and the present
    // coupling.
    const std::uint32_t allowed = (m_impedance != 0 ? QxRangeMask::kFiftyOhm : QxRangeMask::kOneMegOhm) &
                                  (m_coupling == 1 ? QxRangeMask::kDC : QxRangeMask::kAC);
    const auto count = static_cast<std::int32_t>(m_rangeTable.size());
    std::int32_t start = count - 1;
    for (std::int32_t i = 0; i < count; ++i)
        if (m_rangeTable[std::size_t(i)].bits & allowed) {
            start = i;
            break;
        }
    std::int32_t remembered = -1;
    for (std::int32_t i = start; i < count; ++i) {
        const RangeTableRow& row = m_rangeTable[std::size_t(i)];
        if (!(row.bits & allowed))
            continue;
        const auto spanMv = static_cast<std::int64_t>(std::trunc(row.span_uv / 1000.0 + 0.5));
        // Stopping here relies on the allowed rows being ordered from large to small span; a
        // larger one further down would not be found.
        if (spanMv < screenMv)
            break;
        remembered = i;
    }
    // When even the first allowed row is too small, that row is used; when no row is allowed,
    // start is still the last row.
    SelectRange(remembered >= 0 ? remembered : start);
    UpdatePropertyBar();
}
