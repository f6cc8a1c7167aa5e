// QxCard: settings edits (sample rate, capture mode, external clock, depths,
// multiple record, timeout, power, real-time mode, SuperRes), the
// decimation-mode switch and the per-engine trigger setters.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/displayseam.h"
#include "app/model/modelsinks.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "platform/ui/command.h"
#include "platform/ui/services.h"

namespace {

// Held in 64 bits, so that a depth times the SuperRes factor is compared with it before anything
// is narrowed.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
// The board type whose trigger depth is rounded up to a power of two instead of to the
// granularity.
constexpr std::uint16_t kBoard512 = 512;
// The external trigger input's codes, as the trigger pages offer them.
constexpr std::int32_t kExtRange5V = 1;
constexpr std::int32_t kExtRange1V = 3;
constexpr std::int32_t kExtCouplingDC = 1;
constexpr std::int32_t kExtCouplingAC = 2;

// The process-wide guard of the decimation check (user-interface thread).
bool g_checkingDecimation = false;

void ClampBeep() { qx::ui::beep(); }

bool IsExternalClockRow(const SRTableRow& row) { return row.multiplier == tarn::kMultExternal; }

// Waits for the answer; whatever is not a plain Yes counts as No, so callers treat a closed box as
// a refusal.
bool AskYesNo(std::uint32_t stringId)
{
    return qx::ui::messageBox(QString::fromUtf8(qxres::loadString(stringId)), QString(),
                              qx::MB_YESNO | qx::MB_ICONQUESTION) == qx::IDYES;
}

// Rounds up to a multiple of `step` (step > 0), toward positive infinity.
std::int64_t RoundUp(std::int64_t d, std::int64_t step)
{
    // The remainder takes the sign of d in C++, so both helpers treat negative values apart from
    // positive ones.
    const std::int64_t r = d % step;
    if (r == 0)
        return d;
    // With a step of 8, 10 has remainder 2 and gives 16, while -10 has remainder -2 and gives -8.
    return d > 0 ? d + (step - r) : d - r;
}

// Rounds toward negative infinity, for step > 0: with a step of 8, 10 gives 8 and -10 gives -16.
std::int64_t RoundDown(std::int64_t d, std::int64_t step)
{
    const std::int64_t r = d % step;
    if (r == 0)
        return d;
    return d > 0 ? d - r : d - (step + r);
}

// The rate of a table row into a record.
void SetRate(tarn_driver_info_type& r, const SRTableRow& row)
{
    // Value and multiplier belong together as one rate, so they are written together; a caller
    // holds an open edit on the record.
    r.sample_rate = static_cast<std::uint16_t>(row.rate);
    r.sample_multiplier = static_cast<std::uint16_t>(row.multiplier);
}

// (multiplier, value) pair of a rate in hertz.
std::pair<std::int32_t, std::int64_t> RatePair(double rate)
{
    // The clamp comes before the cast because converting a double outside the 64-bit range is
    // undefined. The fraction is cut off: 2.5e6 becomes {3, 2}, and 999 stays {1, 999}.
    auto cut = [](double v) { return static_cast<std::int64_t>(std::clamp(v, 0.0, 9.0e18)); };
    if (rate >= 1e9)
        return {4, cut(rate / 1e9)};
    if (rate >= 1e6)
        return {3, cut(rate / 1e6)};
    if (rate >= 1e3)
        return {2, cut(rate / 1e3)};
    return {1, cut(rate)};
}

}  // namespace

// True while CheckDecimationMode is at work, its questions and depth changes included.
bool QxCard::IsCheckingDecimation() { return g_checkingDecimation; }

// Applies one change to the record of each slave, each in an edit of its own that is committed
// before the slave's acquisition count is recalculated. Slaves that have no control yet are passed
// over. With `reset`, the null input is reset before the commit, in the same order as on the card
// that calls this.
template <class F>
void QxCard::CopyToSlaves(F&& change, bool reset)
{
    for (auto& slave : m_slaves) {
        IDirectQuillscanControl* c = slave->m_control.get();
        if (!c)
            continue;
        QxCardEdit edit(c);
        change(edit.Record());
        if (reset)
            c->ResetNullInput(3);
        edit.Commit();
        c->RecalculateNumAcq();
    }
}

// The common end of an edit: commit, recount the acquisitions, refresh the source page if asked,
// and release the edit last. The count is taken after the commit so that it follows the new
// settings.
void QxCard::FinishEdit(QxCardEdit& edit, bool refreshSources)
{
    edit.CommitKeep();
    m_control->RecalculateNumAcq();
    if (refreshSources)
        RefreshTriggerSourcePage();
    edit.Release();
}

// Goes through the master, so a slave reaches the same page; answers null where there is no
// system.
IQxCardPage* QxCard::SystemCardPage() const
{
    IQxSystemSeam* system = m_master->m_system;
    return system ? system->GetCardPage() : nullptr;
}

// Refreshes the combo through the master's first trigger, and does nothing if there is no trigger
// or no page.
void QxCard::RefreshTriggerSourcePage()
{
    const auto& triggers = m_master->m_triggers;
    if (!triggers.empty())
        if (IQxTriggerSourcePage* page = triggers.front()->GetSourcePage())
            page->UpdateSourceCombo();
}

// The system belongs to the master, but the hint names this card as its origin, also when it is a
// slave.
void QxCard::SendViewHint(int hint)
{
    if (IQxSystemSeam* system = m_master->m_system)
        system->UpdateAllViews(hint, this);
}

// ---------------------------------------------------------------------------
// Sample rate and capture mode

bool QxCard::SelectSampleRate(std::int32_t row, bool force)
{
    // Chooses a row of the rate table and writes it to this card and its slaves. Row -1 asks for
    // the last row that is not the external clock; other rows outside the table are refused. A row
    // that does not serve the capture mode is replaced by a lower one, so the selected row can
    // differ from the one asked for.
    if (!m_control || m_rateTable.empty())
        return false;
    const auto count = static_cast<std::int32_t>(m_rateTable.size());
    std::int32_t i;
    if (row == -1) {
        i = count - 1;
        // A table whose sole row is the external clock keeps that row, since there is none below
        // it.
        if (IsExternalClockRow(m_rateTable[std::size_t(i)]) && i > 0)
            --i;
    } else {
        if (row < 0 || row >= count)
            return false;
        i = row;
    }
    const std::int32_t mode = GetCaptureMode();
    // If rows 8 and 9 do not serve the mode, a request for row 9 ends at row 7. Row 0 ends the
    // search without being tested.
    while (i > 0 && !RowServesMode(m_rateTable[std::size_t(i)], mode))
        --i;
    // Without `force` a row already selected costs no driver write; `force` writes the same rate
    // again.
    if (i == m_selectedRate && !force)
        return true;

    const SRTableRow& target = m_rateTable[std::size_t(i)];
    const tarn_driver_info_type r = RefreshRecord();
    // Decided from the record as it was before the edit, and applied to the slaves as well.
    const bool reset = ::IsSampleRateChangeNullInput(r.board_type, r.options, r.version) != 0;
    QxCardEdit edit(m_control.get());
    SetRate(edit.Record(), target);
    // The selected row, the cached period and the record's rate change inside one edit. Readers of
    // the period count on it matching the row, so keep these steps together.
    m_selectedRate = i;
    UpdatePeriodCache();
    if (reset)
        m_control->ResetNullInput(3);
    CopyToSlaves([&](tarn_driver_info_type& s) { SetRate(s, target); }, reset);
    for (auto& slave : m_slaves) {
        // A slave with a shorter table keeps its old index, so that the index never points past
        // its last row.
        slave->m_selectedRate = i < static_cast<std::int32_t>(slave->m_rateTable.size()) ? i : slave->m_selectedRate;
        slave->UpdatePeriodCache();
    }
    FinishEdit(edit, true);
    return true;
}

// Fits the rate to the display in scope mode: the samples of the capture divided by the time the
// screen spans give the rate needed, and the fastest suitable row below that rate is selected. A
// table that begins with the external clock is left alone, because its rate is not chosen here.
void QxCard::SelectAutoSampleRate()
{
    IQxSystemSeam* system = m_master->m_system;
    if (m_rateTable.empty() || !system || !system->IsScopeMode() || IsExternalClockRow(m_rateTable.front()))
        return;
    const IQxDisplay* display = system->GetFirstDisplay();
    if (!display)
        return;
    const double span = static_cast<double>(display->GetHorizontalDivisions()) * display->GetTimePerDivision();
    // Written as a negated comparison so that a NaN span is caught too, along with zero and
    // negative ones.
    if (!(span > 0.0) || !std::isfinite(span))
        return;  // a display without divisions chooses nothing
    // For example, 8000 samples after the trigger and 2000 before it over 0.01 s need 1e6 samples
    // per second, which RatePair turns into {3, 1}.
    const double needed = (static_cast<double>(GetPostTriggerDepth()) + GetPreTriggerDepth()) / span;
    if (!std::isfinite(needed))
        return;
    const auto want = RatePair(needed);
    const std::int32_t mode = GetCaptureMode();
    const auto count = static_cast<std::int32_t>(m_rateTable.size());
    // If no row serves the mode, the last one stands, and SelectSampleRate searches downward from
    // there.
    std::int32_t start = count - 1;
    for (std::int32_t i = 0; i < count; ++i)
        if (RowServesMode(m_rateTable[std::size_t(i)], mode)) {
            start = i;
            break;
        }
    std::int32_t result = start;
    // Relies on the rows being sorted by rising rate, as the search ends at the first suitable row
    // that is not below the wanted one. Pairs compare by multiplier first, so {2, 500} is below
    // {3, 1}. Wanting {3, 2} with rows {2, 500}, {3, 1} and {3, 2} selects {3, 1}. If even the
    // first suitable row is not below, that row is taken.
    for (std::int32_t i = start; i < count; ++i) {
        const SRTableRow& row = m_rateTable[std::size_t(i)];
        if (!RowServesMode(row, mode))
            continue;
        const std::pair<std::int32_t, std::int64_t> have{row.multiplier, row.rate};
        if (have < want)
            result = i;
        else
            break;
    }
    // Not forced, so an unchanged row writes nothing, but the page is told either way.
    SelectSampleRate(result, false);
    if (IQxCardPage* page = SystemCardPage())
        page->UpdateSampleRate(0);
}

// Changes the capture mode together with a rate row that serves it, on this card and its slaves,
// then fits the depths and the rate to the new mode. Every check comes before the first write, so
// a refusal leaves the settings as they were.
bool QxCard::SetCaptureMode(std::int32_t mode, std::int32_t row)
{
    if (!m_control || m_rateTable.empty())
        return false;
    const tarn_driver_info_type r = RefreshRecord();
    // The supported modes form a bit mask, and `mode` is tested as a bit of it.
    if (!(::GetCardModes(r.board_type, r.options, r.version) & mode))
        return false;
    const auto count = static_cast<std::int32_t>(m_rateTable.size());
    // A row outside the table means the last row here, unlike in SelectSampleRate, which refuses
    // it.
    if (row < 0 || row >= count)
        row = count - 1;
    const SRTableRow& target = m_rateTable[std::size_t(row)];
    // No lower row is searched for; a row that does not serve the mode refuses the whole change.
    if (!RowServesMode(target, mode))
        return false;
    // In a mode already set, the row asked for is not applied.
    if (r.mode == mode)
        return true;
    {
        // The block ends this edit before the depth setters below open edits of their own.
        QxCardEdit edit(m_control.get());
        m_control->ResetNullInput(3);
        // Mode and rate go into a record in one change, so no commit carries the new mode with the
        // old rate.
        const auto change = [&](tarn_driver_info_type& r) {
            r.mode = static_cast<std::uint16_t>(mode);
            SetRate(r, target);
        };
        change(edit.Record());
        m_selectedRate = row;
        UpdatePeriodCache();
        CopyToSlaves(change, true);
        // Runs after CopyToSlaves has committed the new rate to the slaves; each slave finds the
        // row in its own table.
        for (auto& slave : m_slaves)
            slave->FindCurrentSampleRateRow();
        FinishEdit(edit, true);
    }
    // Setting each depth to its present value passes it through the limits again, which depend on
    // the mode.
    SetPreTriggerDepth(GetPreTriggerDepth());
    SetPostTriggerDepth(GetPostTriggerDepth());
    SendViewHint(QxViewHint::kCardModeChanged);
    SelectAutoSampleRate();
    return true;
}

// ---------------------------------------------------------------------------
// External clock

bool QxCard::EnableExternalClock(bool on)
{
    // Only switching on writes anything: the master's rate gets the external multiplier, provided
    // the board offers the option. Leaving the external clock takes the choice of another rate
    // row.
    if (!on)
        return true;
    IDirectQuillscanControl* control = m_master->m_control.get();
    if (!control)
        return false;
    QxCardEdit edit(control);
    const bool offered = (edit.Record().options & tarn::kOptionExternalClock) != 0;
    if (offered)
        edit.Record().sample_multiplier = tarn::kMultExternal;
    edit.Commit();
    return offered;
}

// Checks a rate against the board's limits and hands it to the card page. The check gets the rate
// by address, so the page receives the value as the check leaves it. Without a page the answer is
// still true.
bool QxCard::SetExternalRate(double rate)
{
    const tarn_driver_info_type r = RefreshRecord();
    if (!::CheckExtRateLimit(r.board_type, r.options, r.version, &rate))
        return false;
    if (IQxCardPage* page = SystemCardPage())
        page->SetExternalRate(rate);
    return true;
}

// The limits depend on the capture mode and are inclusive; a count outside them is refused, not
// clamped. The cast to 16 bits comes after this test.
bool QxCard::SetSkipCount(std::int32_t count)
{
    const tarn_driver_info_type r = RefreshRecord();
    std::int32_t lowest = 0, highest = 0;
    ::GetSkipLimits(r.board_type, r.options, r.version, r.mode, &lowest, &highest);
    if (count < lowest || count > highest)
        return false;
    if (IQxCardPage* page = SystemCardPage())
        page->SetSkipCount(static_cast<std::int16_t>(count));
    return true;
}

// ---------------------------------------------------------------------------
// Depths

bool QxCard::SetPostTriggerDepth(std::int32_t depth)
{
    // `depth` counts samples of the capture setting, while the record holds it multiplied by the
    // SuperRes factor. The value is rounded up first and then held between the limits; an answer
    // of false means that a limit changed it, yet the limited depth is still written.
    if (!m_control)
        return false;
    bool result = true;
    {
        QxCardEdit edit(m_control.get());
        const std::int64_t step = GetDepthGranularity();
        const std::int64_t factor = ActiveFactor();
        // 64 bits keep the product from overflowing before it is compared.
        std::int64_t d = std::int64_t(depth) * factor;
        if (d > kInt32Max) {
            d = kInt32Max;
            result = false;
        }
        // This board takes powers of two from 32 up: 10 gives 32, 100 gives 128, and 128 stays.
        if (edit.Record().board_type == kBoard512) {
            std::int64_t p = 32;
            while (p < d)
                p *= 2;
            d = p;
        } else if (step > 0) {
            d = RoundUp(d, step);
        }
        const std::int64_t minimum = ::GetMinDepth(&edit.Record());
        // The samples before the trigger share the memory, so they are taken off the card's
        // maximum first.
        std::int64_t maximum = (GetMaxDepth(true) - GetPreTriggerDepth()) * factor;
        // Never above what the board holds unscaled: the rounded-up per-card
        // limit times the factor can exceed it.
        std::int64_t raw = GetMaxDepth(false) - std::int64_t(m_control->GetPreTriggerSmpl());
        // Rounded down, since d may be set to this limit and must remain a multiple of the
        // granularity.
        if (step > 0)
            raw = RoundDown(raw, step);
        maximum = std::min(maximum, raw);
        if (d > maximum) {
            ClampBeep();
            d = maximum;
            result = false;
        }
        // Tested after the maximum, so the minimum wins if the two cross.
        if (d < minimum) {
            ClampBeep();
            d = minimum;
            result = false;
        }
        // A negative value would turn into a huge unsigned depth, hence the clamp before the cast.
        const auto stored = static_cast<std::uint32_t>(std::clamp<std::int64_t>(d, 0, kInt32Max));
        edit.Record().trigger_depth = stored;
        CopyToSlaves([&](tarn_driver_info_type& s) { s.trigger_depth = stored; }, false);
        FinishEdit(edit, false);
    }
    // Both calls come after the block so that the edit is over: the rate selection may open
    // another one. The 0 says that there is no buffer size to put back.
    SelectAutoSampleRate();
    CheckDecimationMode(0);
    return result;
}

// Sets the samples before the trigger, scaled by the SuperRes factor, through the control's
// SetPreTriggerSize instead of an edit of the record. The depth after the trigger is taken as
// fixed and leaves the room for this one.
bool QxCard::SetPreTriggerDepth(std::int32_t depth)
{
    if (!m_control)
        return false;
    bool result = true;
    const tarn_driver_info_type r = RefreshRecord();
    const std::int64_t step = GetDepthGranularity();
    const std::int64_t factor = ActiveFactor();
    std::int64_t d = std::int64_t(depth) * factor;
    if (d > kInt32Max) {
        d = kInt32Max;
        result = false;
    }
    const std::int64_t maximum = (GetMaxDepth(true) - GetPostTriggerDepth()) * factor;
    if (d > maximum) {
        ClampBeep();
        d = maximum;
        result = false;
    }
    if (d < 0) {
        ClampBeep();
        d = 0;
        result = false;
    }
    // Without a granularity no samples before the trigger are kept; the branch also keeps a step
    // of 0 away from RoundUp, which divides by it.
    if (step == 0) {
        ClampBeep();
        d = 0;
        result = false;
    } else {
        // The control's limit counts tenths of a millisecond: 5000 means 0.5 s, which at a period
        // of 1 microsecond allows 500000 samples. A cut by this limit, or by the one for multiple
        // record below, does not make the answer false.
        const double limitSeconds = m_control->_GetMaxPreTrig() * 0.0001;
        const double period = GetSamplePeriod();
        if (period > 0.0 && std::isfinite(period) && limitSeconds < static_cast<double>(d) * period) {
            const double samples = limitSeconds / period;
            d = std::isfinite(samples) ? static_cast<std::int64_t>(std::clamp(samples, 0.0, double(kInt32Max))) : d;
        }
        // The time limit can give any number of samples, so rounding to the granularity follows
        // it.
        d = RoundUp(d, step);
        if (r.multiple_record)
            d = std::min<std::int64_t>(d, ::GetMaxPreMulRec(&r));
        // The limit in stored (SuperRes-scaled) samples, as d is.
        const std::int64_t limit = (GetMaxDepth(true) - step) * factor;
        // Leaves at least one granularity step of the memory for the samples after the trigger.
        if (d > limit) {
            d = limit;
            result = false;
        }
    }
    m_control->SetPreTriggerSize(static_cast<int>(std::clamp<std::int64_t>(d, 0, kInt32Max)));
    SelectAutoSampleRate();
    CheckDecimationMode(0);
    return result;
}

// ---------------------------------------------------------------------------
// Decimation mode

void QxCard::CheckDecimationMode(std::int32_t bufferSize)
{
    // Compares the capture with the buffer and, when it no longer suits the present mode, asks the
    // user to switch. The depth setters call this at their end, and restoreSaved calls them in
    // turn; the flag makes those inner calls return at once instead of asking again.
    if (g_checkingDecimation)
        return;
    g_checkingDecimation = true;
    // Clears the flag on every way out, early returns included.
    struct Guard {
        ~Guard() { g_checkingDecimation = false; }
    } guard;

    QxCard* master = m_master;
    IDirectQuillscanControl* control = master->m_control.get();
    if (!control)
        return;
    // Added in 64 bits, since two large depths could exceed 32.
    const std::uint64_t total = std::uint64_t(control->GetPreTriggerSmpl()) + RefreshRecord().trigger_depth;
    // The buffer size is in bytes, at four bytes a sample: 4194304 bytes hold 1048576 samples, and
    // a capture of exactly that many still counts as normal.
    const std::uint64_t limit = static_cast<std::uint32_t>(QxApp().bufferSize.load()) / 4u;
    const bool decimated = total > limit;
    IQxSystemSeam* system = master->m_system;

    // Undoes what led here after the user says no: the depths return to those saved with the
    // master's first trigger, and a `bufferSize` other than 0 is stored again as the buffer size.
    const auto restoreSaved = [&] {
        if (!master->m_triggers.empty()) {
            const QxTrigger& first = *master->m_triggers.front();
            SetPreTriggerDepth(first.GetSavedPreTriggerDepth());
            SetPostTriggerDepth(first.GetSavedPostTriggerDepth());
        }
        if (bufferSize)
            QxApp().bufferSize.store(bufferSize);
    };

    // The mode already suits the capture, so nobody is asked; a capture that stays decimated has
    // its minimum time base brought up to date.
    if (decimated == master->m_decimationMode) {
        if (master->m_decimationMode)
            qx::ui::sendMainCommand(QxModelCommand::kDecimatedMinimumTimeBase);
        return;
    }
    if (decimated) {
        // The mode changes after a Yes only; a No goes back to the saved depths, with which the
        // question should not arise again.
        if (AskYesNo(IDS_SWITCH_TO_DECIMATION)) {
            if (system)
                system->SwitchDecimatedView();
            master->m_decimationMode = true;
            if (system) {
                system->SetScopeMode(false);
                system->ClearSuperRes();
            }
            SendViewHint(QxViewHint::kEnteredDecimation);
        } else {
            restoreSaved();
        }
        return;
    }

    // Leaving: stop a capture that runs (continuous, busy or reading) and
    // wait for it, aborting it when it does not end, within a bound.
    const int wasContinuous = control->GetContinuousMode();
    using Clock = std::chrono::steady_clock;
    // A steady clock, so that setting the system time neither shortens nor lengthens the wait.
    const auto begin = Clock::now();
    bool aborted = false;
    // Each turn asks for the stop again and then sleeps for 200 ms. After kLeaveStopSeconds the
    // capture is aborted, once, and a second later the loop gives up even if the card still
    // reports activity.
    while (control->GetContinuousMode() || control->GetBusyState() || control->GetDecimatingState()) {
        control->SetContinuousMode(0);
        control->Stop();
        const auto waited = Clock::now() - begin;
        if (!aborted && waited >= std::chrono::seconds(kLeaveStopSeconds)) {
            control->Abort();
            aborted = true;
        }
        if (waited >= std::chrono::seconds(kLeaveStopSeconds + 1))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Asked after the capture was stopped, so a No has to start it again.
    if (AskYesNo(IDS_SWITCH_TO_NORMAL)) {
        if (system)
            system->SwitchDecimatedView();
        master->m_decimationMode = false;
        SendViewHint(QxViewHint::kLeftDecimation);
    } else {
        restoreSaved();
        // A continuous capture resumes with the setting it had; a single one that was stopped is
        // not repeated.
        if (wasContinuous) {
            control->SetContinuousMode(wasContinuous);
            master->StartAcquisition();
        }
    }
}

// ---------------------------------------------------------------------------
// Multiple record, counts, timeout, power, real-time mode, SuperRes

bool QxCard::SetMultipleRecord(std::int16_t on)
{
    // Switching on needs the master's permission, while switching off is always possible where
    // there is a control.
    if (!m_control)
        return false;
    if (on && !m_master->m_multipleRecordAvailable)
        return false;
    if (RefreshRecord().multiple_record == static_cast<std::uint16_t>(on))
        return true;
    {
        // Closed before CheckDecimationMode, which may set depths and so open further edits.
        QxCardEdit edit(m_control.get());
        edit.Record().multiple_record = static_cast<std::uint16_t>(on);
        CopyToSlaves([&](tarn_driver_info_type& s) { s.multiple_record = static_cast<std::uint16_t>(on); }, false);
        edit.Commit();
        m_control->RecalculateNumAcq();
    }
    CheckDecimationMode(0);
    return true;
}

// Sets the count on the master's control. A count outside 1 to the maximum is refused and the old
// one kept. A board without a selectable count gets its maximum, and the answer is false because
// the request was not followed.
bool QxCard::SetAcquisitionCount(std::int32_t count)
{
    IDirectQuillscanControl* control = m_master->m_control.get();
    if (!control)
        return false;
    const tarn_driver_info_type r = RefreshRecord();
    bool result;
    if (::AcqCountAvailable(r.board_type, r.options, r.version)) {
        if (count < 1 || count > control->GetMaxAcq())
            return false;
        control->SetAcqNum(count);
        result = true;
    } else {
        control->SetAcqNum(control->GetMaxAcq());
        result = false;
    }
    CheckDecimationMode(0);
    return result;
}

// The value is kept in any case, but handed to the control only during a continuous capture.
void QxCard::SetTriggerTimeout(std::int32_t ms)
{
    if (ms == m_triggerTimeout)
        return;
    m_triggerTimeout = ms;
    if (m_control && m_control->GetContinuousMode())
        m_control->_SetTriggerTimeout(static_cast<std::uint32_t>(ms));
}

// Answers the state read back from the control, which may differ from the one asked for; 0 without
// a control.
std::int32_t QxCard::SetPowerOn(std::int32_t state)
{
    if (!m_control)
        return 0;
    m_control->SetPowerOn(state);
    return m_control->GetPowerOn();
}

// The permission is this card's own, but the switch is made on the master's control.
void QxCard::SetRealTimeMode(bool on)
{
    if (!m_realTimeAllowed || !m_master->m_control)
        return;
    m_master->m_control->SetRTMode(on);
    m_realTimeMode = on;
}

void QxCard::SetSuperRes(bool on, std::uint32_t factor)
{
    // Refused before any card is touched, since the depths are multiplied by the factor.
    if (factor == 0)
        return;
    // The acquisition thread reads the pair while it pushes a configuration
    // (GetSuperRes: the master's switch, then the card's factor): the
    // factors go first and the master's switch last, so that it never finds
    // the switch on with a factor from before.
    for (auto& slave : m_slaves)
        slave->SetSuperRes(on, factor);
    m_superResFactor.store(factor);
    m_superResOn.store(on);
}

// ---------------------------------------------------------------------------
// Trigger setters

bool QxCard::EditTriggerField(const QxTrigger* trigger, int field, std::uint16_t value)
{
    // EngineField finds the word of the record for this trigger and field number; if there is
    // none, nothing is committed.
    QxCardEdit edit(m_control.get());
    std::uint16_t* f = EngineField(edit.Record(), trigger, field);
    if (!f)
        return false;
    *f = value;
    edit.Commit();
    return true;
}

// Writes one trigger field if it differs from `current`. The field numbers in use are 0 source, 1
// slope, 2 level, 3 sensitivity and 4 bandwidth, and they must agree with EngineField. With `hint`
// the views are told and the answer is true in any case; without it, the answer is whether the
// field was written.
bool QxCard::ChangeTriggerField(const QxTrigger* trigger, int field, std::int32_t current, std::int32_t value,
                                bool hint)
{
    if (current == value)
        return true;
    const bool edited = EditTriggerField(trigger, field, static_cast<std::uint16_t>(value));
    if (hint)
        SendViewHint(QxViewHint::kCardSettingsChanged);
    return edited || hint;
}

// The shared path of range and coupling: `field` names the word of the record, `offered` the codes
// allowed, and `rule` the capability bit and what happens without it.
bool QxCard::SetExtTriggerField(QxTrigger* trigger, std::uint16_t tarn_driver_info_type::*field, std::int32_t code,
                                std::initializer_list<std::int32_t> offered, const ExtTriggerRule& rule)
{
    if (!m_control || GetTriggerIndex(trigger) < 0)
        return false;
    // Tested before the capability, so an unknown code is refused even where a missing control
    // would answer true.
    if (std::find(offered.begin(), offered.end(), code) == offered.end())
        return false;
    const tarn_driver_info_type r = RefreshRecord();
    if (!(::GetExtTrigCaps(r.board_type, r.options, r.version) & rule.capability))
        return !rule.refusedWithoutControl;
    if (r.*field == code)
        return true;
    {
        QxCardEdit edit(m_control.get());
        edit.Record().*field = static_cast<std::uint16_t>(code);
        edit.Commit();
    }
    if (rule.tellsViews)
        SendViewHint(QxViewHint::kCardSettingsChanged);
    return true;
}

// Turns the source into the driver's code and writes it as field 0. A channel is accepted only if
// the board can trigger on channels.
bool QxCard::SetTriggerSource(QxTrigger* trigger, QxTriggerSource source)
{
    if (!m_control || GetTriggerIndex(trigger) < 0)
        return false;
    const tarn_driver_info_type r = RefreshRecord();
    std::uint16_t code = tarn::kSourceNone;
    switch (source.kind) {
        case QxTriggerSource::Kind::External:
            code = tarn::kSourceExternal;
            break;
        case QxTriggerSource::Kind::Disabled:
            code = tarn::kSourceNone;
            break;
        case QxTriggerSource::Kind::Channel:
            if (!source.channel || !::GetCardTriggerChannelSource(r.board_type, r.options, r.version))
                return false;
            // The channel's number on its card serves as the source code, so numbers other than
            // those of the two channel sources are refused.
            code = static_cast<std::uint16_t>(source.channel->GetNumberOnCard());
            if (code != tarn::kSourceChannel1 && code != tarn::kSourceChannel2)
                return false;
            break;
    }
    return ChangeTriggerField(trigger, 0, GetTriggerSourceCode(trigger), code, true);
}

bool QxCard::SetTriggerSlope(QxTrigger* trigger, std::int32_t slope)
{
    if (!m_control || GetTriggerIndex(trigger) < 0)
        return false;
    return ChangeTriggerField(trigger, 1, GetTriggerSlope(trigger), slope, true);
}

// The level is clamped to 0 to 255 and written even if it was out of range: 300 stores 255 and
// answers false.
bool QxCard::SetTriggerLevel(QxTrigger* trigger, std::int32_t level)
{
    if (!m_control || GetTriggerIndex(trigger) < 0)
        return false;
    const bool inRange = level >= 0 && level <= 255;
    level = std::clamp(level, 0, 255);
    ChangeTriggerField(trigger, 2, GetTriggerLevel(trigger), level, true);
    return inRange;
}

// A value of 0 needs no capability; for others one matching bit of the mask is enough.
bool QxCard::TriggerCapsAllow(const QxTrigger* trigger, std::int32_t value, int capability)
{
    if (!m_control || GetTriggerIndex(trigger) < 0)
        return false;
    const tarn_driver_info_type r = RefreshRecord();
    return value == 0 || (::GetTrigCaps(r.board_type, r.options, r.version) & capability);
}

bool QxCard::SetTriggerSensitivity(QxTrigger* trigger, std::int32_t value)
{
    if (!TriggerCapsAllow(trigger, value, 0x1))
        return false;
    // 0 is the board's default; anything else lies within the card's limits.
    if (value != 0 && (value < m_sensitivityMin || value > m_sensitivityMax))
        return false;
    return ChangeTriggerField(trigger, 3, GetTriggerSensitivity(trigger), value, false);
}

// The mask 0xE covers bits 1 to 3, so a board with one of them takes a code other than 0.
bool QxCard::SetTriggerBandwidth(QxTrigger* trigger, std::int32_t code)
{
    if (!TriggerCapsAllow(trigger, code, 0xE))
        return false;
    return ChangeTriggerField(trigger, 4, GetTriggerBandwidth(trigger), code, false);
}

bool QxCard::SetExtTriggerRange(QxTrigger* trigger, std::int32_t code)
{
    // Refused on a board without range control; a change is told to the views
    // (the level's text depends on the range).
    return SetExtTriggerField(trigger, &tarn_driver_info_type::ext_gain, code, {kExtRange5V, kExtRange1V},
                              {.capability = 0x8, .refusedWithoutControl = true, .tellsViews = true});
}

bool QxCard::SetExtTriggerCoupling(QxTrigger* trigger, std::int32_t code)
{
    // Met without an edit on a board without coupling control; a change is
    // written quietly.
    return SetExtTriggerField(trigger, &tarn_driver_info_type::ext_coupling, code, {kExtCouplingDC, kExtCouplingAC},
                              {.capability = 0x4, .refusedWithoutControl = false, .tellsViews = false});
}

void QxCard::DisableAllTriggers()
{
    // Through each trigger, so that the source it keeps says "disabled" too.
    for (auto& t : m_triggers)
        t->SetSource(QxTriggerSource::Disabled());
    // On a master this reaches the triggers of its slaves as well.
    for (auto& slave : m_slaves)
        slave->DisableAllTriggers();
}
