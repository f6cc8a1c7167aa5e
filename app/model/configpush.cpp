// The card control: sending a changed configuration to the driver, board by
// board, and reading each board's record back.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "app/model/directcontrol.h"
#include "app/model/drivertable.h"

namespace {

// The two trigger engines' source, level and slope fields.
struct EngineFields {
    // Members are named by pointer so that one loop can treat both engines alike in ApplyInversion
    // and KeepUserTrigger.
    std::uint16_t tarn_driver_info_type::*source;
    std::uint16_t tarn_driver_info_type::*level;
    std::uint16_t tarn_driver_info_type::*slope;
};
constexpr EngineFields kEngines[2] = {
    {&tarn_driver_info_type::trigger_source, &tarn_driver_info_type::trigger_level,
     &tarn_driver_info_type::trigger_slope},
    {&tarn_driver_info_type::trigger2_source, &tarn_driver_info_type::trigger2_level,
     &tarn_driver_info_type::trigger2_slope},
};

// The gain word of a channel's input call: impedance, range and range bit.
std::int16_t GainWord(const tarn_driver_info_type& r, int channel)
{
    // The three fields are combined with OR, so they must use separate bits of the word.
    if (channel == 1)
        return static_cast<std::int16_t>(r.chan1_impedance | r.chan1_range | r.chan1_range_bit);
    return static_cast<std::int16_t>(r.chan2_impedance | r.chan2_range_bit | r.chan2_range);
}

// The input calls of both channels from a record; in single-channel mode
// channel 2 gets channel 1's values.
void SendInputs(const TarnDriverTable& drv, const tarn_driver_info_type& r, std::uint16_t mode)
{
    drv.tarn_input_control(1, 1, static_cast<std::int16_t>(r.chan1_coupling), GainWord(r, 1));
    if (mode == 2)
        drv.tarn_input_control(2, 1, static_cast<std::int16_t>(r.chan2_coupling), GainWord(r, 2));
    else
        drv.tarn_input_control(2, 1, static_cast<std::int16_t>(r.chan1_coupling), GainWord(r, 1));
}

// The external-trigger word the driver takes: the coupling code with the low
// byte of the sensitivity and the bandwidth code packed in. Only the copy
// sent is packed; the description keeps the coupling code.
void PackExternalCoupling(tarn_driver_info_type& r)
{
    // With coupling 1, sensitivity 0x20 and bandwidth 0 the word becomes 0x2001. Sensitivity bits
    // above the low byte are dropped.
    r.ext_coupling =
        static_cast<std::uint16_t>(r.ext_coupling | (r.trigger_sensitivity & 0xFF) << 8 | r.trigger_bandwidth);
}

constexpr std::uint32_t kPreTriggerInMultipleRecordOption = 0x400000;

}  // namespace

// Looks at the inversion in effect, not the one requested, so PushConfiguration must store the new
// flags before it turns any trigger. A source other than the two channels is not inverted.
bool IDirectQuillscanControl::IsSourceInverted(std::uint16_t source) const
{
    return (source == tarn::kSourceChannel1 && m_invertInEffect[0].load()) ||
           (source == tarn::kSourceChannel2 && m_invertInEffect[1].load());
}

// Mirrors level and slope of each engine whose source is inverted. A second call undoes the first
// for levels 1 to 255 (100 to 156 and back), which is how a read-back record is turned again.
// Level 0 goes to 255 and comes back as 1, so KeepUserTrigger must follow.
void IDirectQuillscanControl::ApplyInversion(tarn_driver_info_type& record)
{
    // The sources as they were on entry decide, for both engines.
    for (const EngineFields& e : kEngines) {
        if (!IsSourceInverted(record.*e.source))
            continue;
        // 256 - level would be 256 for level 0: the driver's codes end at 255.
        record.*e.level = static_cast<std::uint16_t>(std::clamp(256 - int(record.*e.level), 0, 255));
        record.*e.slope = record.*e.slope == tarn::kSlopePositive ? tarn::kSlopeNegative : tarn::kSlopePositive;
    }
}

void IDirectQuillscanControl::KeepUserTrigger(tarn_driver_info_type& readBack, const tarn_driver_info_type& before)
{
    // The driver was handed derived values here: the external word with the
    // sensitivity and bandwidth packed in (a driver need not report those
    // back apart) and the inverted levels (clamped). The description keeps
    // the user's.
    readBack.ext_coupling = before.ext_coupling;
    readBack.trigger_sensitivity = before.trigger_sensitivity;
    readBack.trigger_bandwidth = before.trigger_bandwidth;
    for (const EngineFields& e : kEngines) {
        // An engine on a source that is not inverted keeps the level and slope the driver
        // reported.
        if (!IsSourceInverted(before.*e.source))
            continue;
        readBack.*e.level = before.*e.level;
        readBack.*e.slope = before.*e.slope;
    }
}

void IDirectQuillscanControl::SendTriggerControl(const tarn_driver_info_type& r)
{
    // The description holds levels as 8-bit codes; for other sample sizes they are moved up four
    // bits, so 128 is sent as 2048.
    const int shift = r.sample_bits == 8 ? 0 : 4;
    QxDriver().tarn_trigger_control_2(
        static_cast<std::int16_t>(r.trigger_source), static_cast<std::int16_t>(r.trigger2_source),
        static_cast<std::int16_t>(r.ext_coupling), static_cast<std::int16_t>(r.ext_gain),
        static_cast<std::int16_t>(r.trigger_slope), static_cast<std::int16_t>(r.trigger2_slope),
        static_cast<std::int16_t>(r.trigger_level << shift), static_cast<std::int16_t>(r.trigger2_level << shift),
        r.trigger_depth, 1, 1);
}

// Uses the 32-bit call, which takes the count as it is, where there is one or on the emulator.
// Otherwise the count is converted to the 16-bit delay, which needs m_samplePeriod to be up to
// date.
void IDirectQuillscanControl::SetTriggerDelay(std::uint32_t pre)
{
    const TarnDriverTable& drv = QxDriver();
    if (m_emulator || m_delayTrigger32Fn) {
        std::uint32_t delay = pre, zero = 0;
        auto fn = m_delayTrigger32Fn ? m_delayTrigger32Fn : drv.tarn_delay_trigger_32;
        fn(3, &delay, &zero);
        return;
    }
    // Zero is sent apart, because the conversion below would turn it into 2 units.
    if (pre == 0) {
        drv.tarn_set_delay_trigger(1, 0);
        return;
    }
    // The 16-bit delay counts in units of 10 microseconds.
    const double units = std::floor(double(pre) * m_samplePeriod.load() * 0.00001 + 0.5) + 2.0;
    // 100000 samples of 10 ns make 10 units and are sent as 12. Results past 16 bits or not finite
    // are held, since converting them to an integer directly would be undefined.
    const double bounded = std::isfinite(units) ? std::clamp(units, 0.0, 65535.0) : 65535.0;
    drv.tarn_set_delay_trigger(1, static_cast<std::uint16_t>(bounded));
}

// Answers the count in effect: what the 32-bit call reports, or the count after clamping.
// PushConfiguration stores this answer as the number of records set.
std::int32_t IDirectQuillscanControl::SetRecordCount(std::int32_t count)
{
    const TarnDriverTable& drv = QxDriver();
    if (m_emulator || m_recordCount32Fn) {
        auto fn = m_recordCount32Fn ? m_recordCount32Fn : drv.tarn_multiple_record_acquisitions_32;
        return fn(count);
    }
    // The limit is itself held to 1..65535 first, so the outer clamp never gets an upper bound
    // below its lower one.
    const std::int32_t c = std::clamp(count, 1, std::clamp(m_groupLimit, 1, 0xFFFF));
    // The driver's parameter is signed, but the bits are kept: 40000 is passed as -25536.
    drv.tarn_multiple_record_acquisitions(static_cast<std::int16_t>(static_cast<std::uint16_t>(c)));
    return c;
}

// Driver calls go to the board selected last, so the order matters: record mode on each board,
// then the master's capture and inputs, then each slave in full, and last the master's trigger.
// The master is left selected. The snapshot is worked on throughout and later compared with the
// live description to detect edits.
void IDirectQuillscanControl::PushConfiguration(std::int32_t firstBoard, std::int32_t boardCount,
                                                const DescSnapshot& requested)
{
    const TarnDriverTable& drv = QxDriver();
    tarn_driver_info_type desc = requested.master;
    const tarn_driver_info_type before = desc;

    if (m_rtModeFn)
        m_rtModeFn(desc.rt_mode ? 1 : -1);
    const bool ptm = m_card && m_card->GetPreTriggerInMultipleRecord();
    std::int16_t mr = desc.multiple_record ? 1 : 0;
    // Joined only to an active multiple-record mode, giving 0x4001; alone the flag is not sent.
    if (ptm && mr == 1)
        mr |= 0x4000;
    const std::uint32_t requestedPre = m_preRequested.load();
    // The pre-trigger count goes to the driver only while it is enforced; otherwise the delay is
    // set to zero.
    const std::uint32_t pre = m_enforcePre.load() && requestedPre ? requestedPre : 0;
    const std::int32_t records = mr ? m_acqRequested.load() : 1;

    for (std::int32_t b = firstBoard; b < firstBoard + boardCount; ++b) {
        drv.tarn_select_board(static_cast<std::int16_t>(b));
        drv.tarn_multiple_record(mr);
        SetRecordCount(records);
    }
    drv.tarn_select_board(static_cast<std::int16_t>(firstBoard));
    // Must come before SetTriggerDelay, which reads this period for the 16-bit delay.
    if (m_card)
        m_samplePeriod.store(m_card->GetSamplePeriodNs());
    const double period = m_samplePeriod.load();

    if (desc.sample_multiplier == tarn::kMultExternal && period > 0.0 && std::isfinite(period)) {
        const std::int32_t skip = m_card ? m_card->GetSkipCount() : 1000;
        // The skip count is in thousandths, so 1000 leaves the rate alone: 10 ns with a skip of
        // 2000 gives 2e8 Hz.
        const float clock = static_cast<float>(1e9 / period) * float(skip) / 1000.0f;
        drv.tarn_set_ext_clock_variables(desc.mode, 0xFFFF, clock);
    }

    // The exchange takes each request exactly once; one made after it stays set for the next push.
    for (int c = 0; c < 2; ++c)
        if (m_nullResetWanted[c].exchange(false))
            m_offsetAdjusted[c].store(false);
    drv.tarn_capture_mode(static_cast<std::int16_t>(desc.mode), static_cast<std::int16_t>(desc.sample_rate),
                          static_cast<std::int16_t>(desc.sample_multiplier));
    SendInputs(drv, desc, desc.mode);
    // Comes after the inputs are set, so the adjustment is made on the new range and coupling. In
    // mode 1 channel 2 carries channel 1's settings and is adjusted along with it.
    if (m_offsetAdjustWanted[0].exchange(false)) {
        drv.tarn_offset_adjust(1, 0);
        if (desc.mode == 1)
            drv.tarn_offset_adjust(2, 0);
        m_offsetAdjusted[0].store(true);
    }
    if (m_offsetAdjustWanted[1].exchange(false) && desc.mode == 2) {
        drv.tarn_offset_adjust(2, 0);
        m_offsetAdjusted[1].store(true);
    }
    // Has to precede the ApplyInversion calls for the slaves and the master, which go by these
    // flags.
    for (int c = 0; c < 2; ++c)
        m_invertInEffect[c].store(m_invertRequested[c].load());

    // The slave boards.
    const std::vector<IDirectQuillscanControl*> slaves = Slaves();
    for (std::int32_t i = 0; i + 1 < boardCount && std::size_t(i) < slaves.size(); ++i) {
        IDirectQuillscanControl* s = slaves[std::size_t(i)];
        if (std::size_t(i) >= requested.slaves.size())
            break;
        tarn_driver_info_type r = requested.slaves[std::size_t(i)];
        s->MarkDesc(r);
        // Copied before the packing and the inversion change r, so that KeepUserTrigger can put
        // the user's values back.
        const tarn_driver_info_type slaveBefore = r;
        drv.tarn_select_board(static_cast<std::int16_t>(firstBoard + i + 1));
        for (int c = 0; c < 2; ++c)
            if (s->m_nullResetWanted[c].exchange(false))
                s->m_offsetAdjusted[c].store(false);
        // Boards within this type mask get the master's rate and multiplier; the others are set to
        // rate 0 with the external multiplier.
        if (desc.board_type & 0x302A)
            drv.tarn_capture_mode(static_cast<std::int16_t>(desc.mode), static_cast<std::int16_t>(desc.sample_rate),
                                  static_cast<std::int16_t>(desc.sample_multiplier));
        else
            drv.tarn_capture_mode(static_cast<std::int16_t>(desc.mode), 0, tarn::kMultExternal);
        s->m_samplePeriod.store(period);
        SendInputs(drv, r, desc.mode);
        if (s->m_offsetAdjustWanted[0].exchange(false)) {
            drv.tarn_offset_adjust(1, 0);
            if (desc.mode == 1)
                drv.tarn_offset_adjust(2, 0);
            s->m_offsetAdjusted[0].store(true);
        }
        if (s->m_offsetAdjustWanted[1].exchange(false) && desc.mode == 2) {
            drv.tarn_offset_adjust(2, 0);
            s->m_offsetAdjusted[1].store(true);
        }
        // Runs on the master's control, so the master's sample period and 32-bit entry points
        // serve the slave board too.
        SetTriggerDelay(pre);
        for (int c = 0; c < 2; ++c)
            s->m_invertInEffect[c].store(s->m_invertRequested[c].load());
        PackExternalCoupling(r);
        ApplyInversion(r);
        SendTriggerControl(r);
        SetRecordCount(records);
        s->m_preInEffect.store(requestedPre);
        ReadDriverInfo(&r, m_driverStructSize);
        // Set again after the read, which has just filled the record from the driver.
        if (ptm)
            r.options |= kPreTriggerInMultipleRecordOption;
        ApplyInversion(r);
        KeepUserTrigger(r, slaveBefore);
        // An edit made during the push keeps its record (and is pushed next).
        s->StoreDescIfUnchanged(requested.slaves[std::size_t(i)], r);
        // Held to the end of this pass of the loop, so that readers under the same lock do not see
        // a half-copied active record.
        std::lock_guard lock(s->m_requestLock);
        s->m_active = r;
    }

    // The slave loop leaves the last slave selected; without this the master's trigger settings
    // would go to that board.
    drv.tarn_select_board(static_cast<std::int16_t>(firstBoard));
    SetTriggerDelay(pre);
    // A copy is packed and turned, while desc keeps the requested values.
    tarn_driver_info_type m = desc;
    PackExternalCoupling(m);
    ApplyInversion(m);
    SendTriggerControl(m);
    const std::int32_t set = SetRecordCount(records);
    m_recordsSet.store(set);
    m_acqNumCaptured = set;
    if (m_tmbPresent)
        drv.tmb_set_index_event_polarity(0, 1, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ReadDriverInfo(&m, m_driverStructSize);
    if (ptm)
        m.options |= kPreTriggerInMultipleRecordOption;
    ApplyInversion(m);
    KeepUserTrigger(m, before);
    // One lock covers the comparison and the store, so an edit cannot slip in between and be
    // overwritten.
    std::lock_guard lock(m_requestLock);
    if (std::memcmp(&m_desc, &requested.master, sizeof m_desc) == 0)
        m_desc = m;  // an edit made during the push keeps its record (and is pushed next)
    m_preInEffect.store(requestedPre);
    // Takes the read-back record even when m_desc kept a newer edit: this is what the board runs
    // with now.
    m_active = m;
}
