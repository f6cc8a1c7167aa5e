// The card control: record addresses of the last capture and the reads of
// card memory that the card buffers make.
//
// Addresses count samples within one channel's circular memory of `depth`
// samples; every sum of addresses is taken in 64 bits and reduced with a
// non-negative modulo, and a memory size of 0 or an address outside memory
// answers an empty capture instead of a read.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "app/core/helpers.h"
#include "app/model/applicationcore.h"
#include "app/model/directcontrol.h"
#include "app/model/drivertable.h"
#include "hardware/capabilities/boardcap.h"
#include "platform/com/com.h"

namespace {

// Option bit of SetCardModeOptionsEx: multiple-record addresses are refined
// per record.
constexpr std::uint16_t kRefineRecordAddresses = 0x08;
// Slack of a read buffer beyond its samples: the transfer may place the
// first sample past the buffer's start and asks for 4 samples more.
constexpr std::size_t kReadSlack = 2048;
// Chunks of a deep-memory read stay small enough to be read back from the
// processor's cache.
constexpr std::int64_t kDecimationChunkCap = 256 * 1024;

// For m > 0. C++ keeps the sign of a in the remainder, so Mod(-3, 1000) turns -3 into 997, the
// address three samples before the start of a ring of 1000.
std::int64_t Mod(std::int64_t a, std::int64_t m)
{
    const std::int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// Holds a value at the nearest 32-bit limit; a plain cast would wrap and could turn a large length
// negative.
std::int32_t Saturate32(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// The single-capture window: the start is moved so that no more than `pre`
// samples precede the trigger (wrapped or not); answers the usable samples
// before the trigger and after it.
void TrimSingleWindow(std::int64_t m, std::int64_t pre, std::int64_t depth, std::int64_t t, std::int64_t& s,
                      std::int64_t e, std::int64_t& usablePre, std::int64_t& post)
{
    // The trigger lies below the start, so the record runs over the end of memory and m - s + t
    // samples precede the trigger. With m 1000, s 900 and t 100 that makes 200; if `pre` is 50,
    // the start moves to 50.
    if (t < s) {
        if (pre < m - s + t)
            s = Mod(m - pre + t, m);
    } else if (pre < t - s) {
        s = t - pre;
    }
    // Counted from the trimmed start, so it falls short of `pre` when the card captured fewer
    // samples than that.
    usablePre = Mod(m - s + t, m);
    // The trigger sample counts as the first one after the trigger: t 100 and e 400 in a memory of
    // 1000 give 301, before the cap at `depth`.
    post = std::min(Mod(m - t + 1 + e, m), depth);
}

// Group reductions of a decimated read, across chunk boundaries.
struct GroupReducer {
    // The caller's memory; `capacity` counts values, not groups, and method 0 uses up two values
    // for each group.
    std::int32_t* out;
    std::int64_t capacity;
    std::int64_t written = 0;
    std::int64_t group;
    int method;
    // Samples of the current group seen so far. It outlives a chunk, so a group can begin in one
    // chunk and end in the next.
    std::int64_t inGroup = 0;
    // With method 0 the group's extremes; with the other method `lo` holds its first sample.
    std::int32_t lo = 0, hi = 0;

    bool full() const { return written >= capacity; }
    // Writes the finished group and begins a new one. Room is tested before each value, so with an
    // odd capacity method 0 ends on a lone minimum: a capacity of 5 takes two pairs and one
    // minimum.
    void emit()
    {
        if (method == 0) {
            if (written < capacity)
                out[written++] = lo;
            if (written < capacity)
                out[written++] = hi;
        } else if (written < capacity) {
            out[written++] = lo;
        }
        inGroup = 0;
    }
};

// Minimum and maximum of n > 0 codes, as codes. The loop runs on the codes'
// own width so that the compiler vectorises it (16-bit lanes); unsigned
// 16-bit codes are compared as signed ones with the top bit flipped (the
// same order), for which the baseline instruction set has min and max.
// Eight 16-bit lanes (the compiler's vector extension, no instruction set
// beyond the baseline).
using Lanes16 = std::int16_t __attribute__((vector_size(16)));

// memcpy allows addresses that are not aligned to 16 bytes, which LaneMinMax needs for its
// overlapping last load.
inline Lanes16 LoadLanes(const void* p)
{
    Lanes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The smallest lane of `a` and the largest of `b`: the largest is the
// complement of the smallest complement, so both reduce in one vector.
inline void ReduceLanes(Lanes16 a, Lanes16 b, std::int16_t& lo, std::int16_t& hi)
{
    // The complement of v is -v - 1, which reverses the order: a largest value of 7 becomes a
    // smallest one of -8, and complementing again gives 7.
    const Lanes16 nb = ~b;
    // x takes the lower halves of `a` and `nb`, y their upper halves. After the first minimum,
    // lanes 0 to 3 stand for `a` and lanes 4 to 7 for `nb`, and the later shuffles stay within
    // those halves.
    Lanes16 x = __builtin_shufflevector(a, nb, 0, 1, 2, 3, 8, 9, 10, 11);
    Lanes16 y = __builtin_shufflevector(a, nb, 4, 5, 6, 7, 12, 13, 14, 15);
    x = x < y ? x : y;
    // Swaps pairs and then neighbours, halving the candidates each time, until lanes 0 and 4 hold
    // the two results.
    y = __builtin_shufflevector(x, x, 2, 3, 0, 1, 6, 7, 4, 5);
    x = x < y ? x : y;
    y = __builtin_shufflevector(x, x, 1, 0, 3, 2, 5, 4, 7, 6);
    x = x < y ? x : y;
    lo = x[0];
    hi = static_cast<std::int16_t>(~x[4]);
}

// Minimum and maximum of n >= 8 signed 16-bit lanes (`flip`: the codes are
// unsigned and compared with their top bit flipped): whole vectors, then the
// last eight codes again (min and max do not mind the overlap).
inline void LaneMinMax(const std::int16_t* p, std::int64_t n, std::int16_t flip, std::int16_t& lo, std::int16_t& hi)
{
    const Lanes16 f = {flip, flip, flip, flip, flip, flip, flip, flip};
    // Reads eight codes without a test, which is why n must be at least 8.
    Lanes16 a = LoadLanes(p) ^ f;
    Lanes16 b = a;
    std::int64_t i = 8;
    // For n = 20 the vectors at 0 and 8 go through here; the final load covers 12 to 19 and sees
    // 12 to 15 twice.
    for (; i + 8 <= n; i += 8) {
        const Lanes16 v = LoadLanes(p + i) ^ f;
        a = v < a ? v : a;
        b = v > b ? v : b;
    }
    if (i < n) {
        const Lanes16 v = LoadLanes(p + n - 8) ^ f;
        a = v < a ? v : a;
        b = v > b ? v : b;
    }
    ReduceLanes(a, b, lo, hi);
}

template <class T>
inline void CodeMinMax(const T* p, std::int64_t n, std::int32_t& lo, std::int32_t& hi)
{
    if constexpr (sizeof(T) == 2) {
        // Fewer than eight codes cannot fill a vector and take the plain loops below; 8-bit codes
        // use those in any case.
        if (n >= 8) {
            std::int16_t a = 0, b = 0;
            if constexpr (std::is_same_v<T, std::uint16_t>) {
                LaneMinMax(reinterpret_cast<const std::int16_t*>(p), n, std::int16_t(-0x8000), a, b);
                // The cast to unsigned 16 bits comes before the flip, so that a negative lane does
                // not carry sign bits into the 32-bit result. Code 0 was compared as -32768 and
                // returns as 0.
                lo = static_cast<std::int32_t>(static_cast<std::uint16_t>(a) ^ 0x8000u);
                hi = static_cast<std::int32_t>(static_cast<std::uint16_t>(b) ^ 0x8000u);
            } else {
                LaneMinMax(p, n, 0, a, b);
                lo = a;
                hi = b;
            }
            return;
        }
    }
    if constexpr (std::is_same_v<T, std::uint16_t>) {
        // Starting from the opposite extremes lets the first code replace both; with n = 0 they
        // would come out as they are, hence the demand for n > 0.
        std::int16_t a = std::numeric_limits<std::int16_t>::max();
        std::int16_t b = std::numeric_limits<std::int16_t>::min();
        for (std::int64_t i = 0; i < n; ++i) {
            const auto k = static_cast<std::int16_t>(p[i] ^ 0x8000u);
            a = k < a ? k : a;
            b = k > b ? k : b;
        }
        lo = static_cast<std::int32_t>(static_cast<std::uint16_t>(a) ^ 0x8000u);
        hi = static_cast<std::int32_t>(static_cast<std::uint16_t>(b) ^ 0x8000u);
    } else {
        T a = std::numeric_limits<T>::max();
        T b = std::numeric_limits<T>::min();
        for (std::int64_t i = 0; i < n; ++i) {
            a = p[i] < a ? p[i] : a;
            b = p[i] > b ? p[i] : b;
        }
        lo = a;
        hi = b;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
void IDirectQuillscanControl::BufferRealloc()
{
    // Fits the read buffers to the capture in effect. The size follows the master's depths,
    // limited by the buffer setting, so each card of the system can take the same window.
    QxApplicationCore& app = QxApp();
    // The setting is in bytes at four to a sample; a negative one counts as 0. CheckDecimationMode
    // divides by the same four.
    m_dmbLimit.store(std::max<std::int32_t>(app.bufferSize.load(), 0) / 4);
    IDirectQuillscanControl* master = Master();
    const tarn_driver_info_type masterActive = master->GetActiveDesc();
    // The smaller of the limit and the whole capture, before and after the trigger; longer reads
    // are split into chunks by the readers.
    const std::int64_t samples = std::min<std::int64_t>(
        m_dmbLimit.load(), std::int64_t(masterActive.trigger_depth) + master->m_preInEffect.load());
    std::int64_t size = samples * std::max(master->m_bytesPerSample.load(), 1);
    // The slack is added only if there is something to read: 1000 samples of 2 bytes make 4048
    // bytes, while 0 stays 0 and frees the buffer.
    if (size > 0)
        size += kReadSlack;
    else
        size = 0;
    // Works under the buffer's lock, which the reads hold too, so a block is not replaced while
    // samples are taken from it.
    auto resize = [](ReadBuffer& rb, std::int64_t bytes) {
        qx::MutexLock lock(rb.lock);
        if (bytes == 0) {
            rb.block.release();
            rb.size = 0;
            return;
        }
        // An unchanged size keeps its block and avoids a new allocation.
        if (std::size_t(bytes) == rb.size && rb.block)
            return;
        // A buffer that cannot be had leaves reads failing, nothing else.
        rb.size = ReallocPages(rb.block, std::size_t(bytes)) ? std::size_t(bytes) : 0;
    };
    resize(m_readA, size);
    // The second channel has samples of its own in mode 2 only; in other modes its buffer is
    // released.
    resize(m_readB, GetActiveDesc().mode == 2 ? size : 0);
}

bool IDirectQuillscanControl::PrepareRecordAddresses()
{
    // Builds the address tables of a multiple-record capture, one entry per record and channel,
    // and derives one window that fits the records. The tables are kept until the period, mode,
    // depth or record count changes. False means that there are no usable tables for this capture.
    const tarn_driver_info_type active = GetActiveDesc();
    if (!active.multiple_record) {
        m_keyRecords = 1;
        return true;
    }
    // A decimated capture keeps no tables; ComputeRecordWindow asks the driver for each record
    // when it is needed.
    if (m_decimated.load())
        return true;
    const std::int32_t n = std::max(m_recordsSet.load(), 1);
    const double period = m_samplePeriod.load();
    // Same key, same raw addresses: the tables of the earlier capture serve again. A new setting
    // that affects the addresses would have to join this key.
    if (m_keyPeriod == period && m_keyMode == active.mode && m_keyDepth == active.trigger_depth && m_keyRecords == n)
        return true;
    // Every record holds at least one sample of the channel's memory: more
    // records than that are a driver's nonsense, and tables for them could
    // exhaust the machine.
    if (std::int64_t(n) > std::int64_t(active.depth)) {
        m_tables = AddressTables();
        // A count of -1 matches no real one, as n is at least 1, so the next call cannot mistake
        // the emptied tables for valid ones.
        m_keyRecords = -1;
        return false;
    }
    m_keyPeriod = period;
    m_keyMode = active.mode;
    m_keyDepth = active.trigger_depth;
    m_keyRecords = n;
    try {
        m_tables.clear();
        for (int c = 0; c < (active.mode == 2 ? 2 : 1); ++c) {
            // `start` and `end` need their full size now, because the driver writes straight into
            // their elements; `trigger` is filled by appending.
            m_tables.start[c].assign(std::size_t(n), 0);
            m_tables.end[c].assign(std::size_t(n), 0);
            m_tables.trigger[c].reserve(std::size_t(n));
        }
    } catch (const std::bad_alloc&) {
        // A record count whose tables do not fit fails this capture's
        // preparation; the next one tries again.
        m_tables.clear();
        m_tables = AddressTables();
        m_keyRecords = -1;
        return false;
    }
    std::uint16_t options = m_modeOptions;
    SetCardModeOptionsEx(&active, &options);
    const std::int64_t m = active.depth;
    const TarnDriverTable& drv = QxDriver();
    std::int64_t post = active.trigger_depth;
    std::int64_t pre = m_preInEffect.load();
    for (int c = 0; c < (active.mode == 2 ? 2 : 1); ++c) {
        for (std::int32_t r = 1; r <= n; ++r) {
            std::uint32_t t = 0;
            // The driver answers the record number on success; anything else marks a failed
            // record.
            const std::int32_t got = drv.tarn_calculate_mr_addresses(
                r, active.board_type, active.trigger_depth, active.depth, static_cast<std::int16_t>(c),
                std::uint32_t(active.mode) | options, static_cast<float>(period), &t,
                &m_tables.start[c][std::size_t(r - 1)], &m_tables.end[c][std::size_t(r - 1)]);
            if (got == r) {
                m_tables.trigger[c].push_back(t);
                // The first channel alone shapes the window, and the smallest counts win: if one
                // record has 100 samples before the trigger and another 96, the window uses 96.
                if (c == 0 && m > 0) {
                    post = std::min(post, Mod(std::int64_t(m_tables.end[c][std::size_t(r - 1)]) - t + 1, m));
                    pre = std::min(pre, Mod(std::int64_t(t) - m_tables.start[c][std::size_t(r - 1)], m));
                }
            } else if (!m_tables.trigger[c].empty()) {
                // After a good first record, a failed one repeats the first trigger address, so
                // that the index remains the record number less one.
                m_tables.trigger[c].push_back(m_tables.trigger[c].front());
            } else if (c == 0) {
                // Without a first good record there is nothing after the trigger to offer.
                post = 0;
            }
        }
    }
    m_usablePre.store(Saturate32(pre));
    m_captureLength.store(Saturate32(pre + post));
    m_length = m_captureLength.load();
    return true;
}

// Works out the window of the capture just made, by one of three ways: the driver's addresses for
// a single capture, record 1 for a decimated one, or the refinement of each record in the tables.
// In each case it sets the usable samples before the trigger and the total length, from which the
// reads take their bounds.
void IDirectQuillscanControl::CalcAddr()
{
    const TarnDriverTable& drv = QxDriver();
    const tarn_driver_info_type active = GetActiveDesc();
    std::uint16_t options = m_modeOptions;
    SetCardModeOptionsEx(&active, &options);
    drv.tarn_select_board(static_cast<std::int16_t>(m_board));
    const std::int64_t m = active.depth;
    const std::uint32_t mode = std::uint32_t(active.mode) | options;
    const auto period = static_cast<float>(m_samplePeriod.load());
    // The length stored is the sum of both sides of the trigger, so the three values must be
    // changed together.
    auto setWindow = [this](std::int64_t pre, std::int64_t post) {
        m_usablePre.store(Saturate32(pre));
        m_captureLength.store(Saturate32(pre + post));
        m_length = m_captureLength.load();
    };
    if (m <= 0) {
        // A driver without memory: nothing can be read.
        m_tables.clear();
        setWindow(0, 0);
        return;
    }
    if (!active.multiple_record) {
        m_tables.trigger[0].clear();
        m_tables.trigger[1].clear();
        m_recordsSet.store(1);
        m_acqNumCaptured = 1;
        std::uint32_t t = 0, s = 0, e = 0;
        drv.tarn_calculate_addresses(0, mode, period, &t, &s, &e);
        // An address outside memory gives an empty window before a trigger address is stored, so
        // no read starts from it.
        if (t >= m || s >= m || e >= m) {
            setWindow(0, 0);
            return;
        }
        // The moved start is not kept; readers find it again as the trigger address less the
        // usable samples before it.
        std::int64_t start = s, pre = 0, post = 0;
        TrimSingleWindow(m, m_preInEffect.load(), active.trigger_depth, t, start, e, pre, post);
        m_tables.trigger[0].push_back(t);
        setWindow(pre, post);
        if (active.mode == 2) {
            std::uint32_t t2 = 0, s2 = 0, e2 = 0;
            drv.tarn_calculate_addresses(1, mode, period, &t2, &s2, &e2);
            // The second channel adds its trigger address only and shares the window of the first;
            // an address outside memory is replaced by the first channel's.
            m_tables.trigger[1].push_back(t2 < m ? t2 : t);
        }
        return;
    }
    if (m_decimated.load()) {
        // The tables are not kept for a deep capture; the window of record 1
        // stands for the capture until a reader asks for its own record.
        std::int32_t pre = 0, length = 0;
        ComputeRecordWindow(1, 1, pre, length);
        m_usablePre.store(pre);
        m_captureLength.store(length);
        m_length = length;
        return;
    }
    // Without the refinement option the tables and the window from PrepareRecordAddresses stand as
    // they are; an empty capture has nothing to refine.
    if (!(options & kRefineRecordAddresses) || m_captureLength.load() <= 0)
        return;
    std::int64_t post = active.trigger_depth;
    // The upper bound for the samples before the trigger: the setting if it is enforced, otherwise
    // four granularity steps, so 32 samples for a granularity of 8.
    std::int64_t pre =
        m_enforcePre.load() ? std::int64_t(m_preInEffect.load()) : 4 * std::int64_t(active.depth_granularity);
    // The board number goes into the high byte and the channel into the lowest bit: board 3 gives
    // 0x0300 for its first channel and 0x0301 for its second.
    const auto boardChannel = static_cast<std::uint16_t>((active.board_number & 0xFF) << 8);
    // The tables are kept from one capture to the next, and the refinement
    // rewrites them in place: each record starts again from its raw
    // addresses, never from the ones the last capture refined.
    auto raw = [&](int c, std::size_t r) {
        std::uint32_t t = 0, st = 0, e = 0;
        const auto record = static_cast<std::int32_t>(r + 1);
        if (drv.tarn_calculate_mr_addresses(record, active.board_type, active.trigger_depth, active.depth,
                                            static_cast<std::int16_t>(c), mode, period, &t, &st, &e) != record)
            return;
        m_tables.trigger[c][r] = t;
        m_tables.start[c][r] = st;
        m_tables.end[c][r] = e;
    };
    std::int32_t sample = 0;
    auto& t0 = m_tables.trigger[0];
    // The smallest of the three sizes, so that one index is valid in each table.
    const std::size_t n0 = std::min({t0.size(), m_tables.start[0].size(), m_tables.end[0].size()});
    for (std::size_t r = 0; r < n0; ++r) {
        raw(0, r);
        // Must come between the two address calls: the sample is read at the raw trigger address,
        // and the refinement then changes that address in place.
        sample = ReadMasterSample(t0[r]);
        drv.tarn_calculate_mra_addresses(active.board_type, active.version, boardChannel, mode, period, &t0[r],
                                         &m_tables.start[0][r], &m_tables.end[0][r], sample);
        // Refinement can move each record differently, so the common window is narrowed again with
        // the refined addresses.
        post = std::min(post, Mod(std::int64_t(m_tables.end[0][r]) - t0[r] + 1, m));
        pre = std::min(pre, Mod(std::int64_t(t0[r]) - m_tables.start[0][r], m));
    }
    setWindow(pre, post);
    if (active.mode == 2) {
        auto& t1 = m_tables.trigger[1];
        const std::size_t n1 = std::min({t1.size(), m_tables.start[1].size(), m_tables.end[1].size()});
        for (std::size_t r = 0; r < n1; ++r) {
            raw(1, r);
            drv.tarn_calculate_mra_addresses(active.board_type, active.version,
                                             static_cast<std::uint16_t>(boardChannel | 1), mode, period, &t1[r],
                                             &m_tables.start[1][r], &m_tables.end[1][r], sample);
        }
    }
}

// Asks the driver for one record's addresses without using the tables; answers its trigger address
// and sets the window around it. A failure answers 0 with an empty window, and as 0 is also a
// valid address, callers must look at `length`.
std::int64_t IDirectQuillscanControl::ComputeRecordWindow(std::int32_t record, int channel, std::int32_t& usablePre,
                                                          std::int32_t& length)
{
    // Cleared first, so that each early return below leaves an empty window.
    usablePre = 0;
    length = 0;
    const tarn_driver_info_type active = GetActiveDesc();
    const std::int64_t m = active.depth;
    if (m <= 0)
        return 0;
    std::uint16_t options = m_modeOptions;
    SetCardModeOptionsEx(&active, &options);
    const std::uint32_t mode = std::uint32_t(active.mode) | options;
    const auto period = static_cast<float>(m_samplePeriod.load());
    const TarnDriverTable& drv = QxDriver();
    std::uint32_t t = 0, s = 0, e = 0;
    std::int64_t pre = 0, post = 0;
    // Held to the end of the function: the board selection and the calls that depend on it must
    // not be separated by another thread's selection.
    qx::MutexLock driver(m_driverMutex);
    drv.tarn_select_board(static_cast<std::int16_t>(m_board));
    if (active.multiple_record) {
        const std::int32_t n = std::max(Master()->m_recordsSet.load(), 1);
        // A record number out of range is moved to the nearest one captured.
        const std::int32_t r = std::clamp(record, 1, n);
        drv.tarn_calculate_mr_addresses(r, active.board_type, active.trigger_depth, active.depth,
                                        static_cast<std::int16_t>(channel == 1 ? 0 : 1), mode, period, &t, &s, &e);
        if (options & kRefineRecordAddresses) {
            const std::int32_t sample = ReadMasterSample(t);
            const auto boardChannel =
                static_cast<std::uint16_t>((active.board_number & 0xFF) << 8 | (channel == 2 ? 1 : 0));
            drv.tarn_calculate_mra_addresses(active.board_type, active.version, boardChannel, mode, period, &t, &s, &e,
                                             sample);
        }
        // Tested after the refinement, as that may change the addresses too.
        if (t >= m || s >= m || e >= m)
            return 0;
        const std::int64_t limit =
            m_enforcePre.load() ? std::int64_t(m_preInEffect.load()) : 4 * std::int64_t(active.depth_granularity);
        // The modulo handles a record that runs over the end: with m 1000, t 990 and e 89 there
        // are 100 samples from the trigger on.
        post = std::min<std::int64_t>(active.trigger_depth, Mod(std::int64_t(e) - t + 1, m));
        pre = std::min(limit, Mod(std::int64_t(t) - s, m));
    } else {
        drv.tarn_calculate_addresses(static_cast<std::int16_t>(channel == 2 ? 1 : 0), mode, period, &t, &s, &e);
        if (t >= m || s >= m || e >= m)
            return 0;
        std::int64_t start = s;
        TrimSingleWindow(m, m_preInEffect.load(), active.trigger_depth, t, start, e, pre, post);
    }
    usablePre = Saturate32(pre);
    length = Saturate32(pre + post);
    return t;
}

// Answers the address of a record's trigger sample, from the tables or, for a decimated capture,
// from the driver. Records and channels count from 1. One that is not in the tables gets the
// usable count before the trigger, which is the trigger's place in a record that starts at address
// 0.
std::int64_t IDirectQuillscanControl::GetTriggerAddress(std::int32_t record, int channel)
{
    if (m_decimated.load()) {
        std::int32_t pre = 0, length = 0;
        return ComputeRecordWindow(record, channel, pre, length);
    }
    if (channel != 1 && channel != 2)
        return m_usablePre.load();
    const auto& table = m_tables.trigger[std::size_t(channel - 1)];
    if (record < 1 || std::size_t(record) > table.size())
        return m_usablePre.load();
    return table[std::size_t(record - 1)];
}

// Gives address and window together. In the decimated case both come from one calculation;
// otherwise the window is the common one and the address is the record's own.
std::int64_t IDirectQuillscanControl::GetRecordWindow(std::int32_t record, int channel, std::int32_t& usablePre,
                                                      std::int32_t& length)
{
    if (m_decimated.load())
        return ComputeRecordWindow(record, channel, usablePre, length);
    GetRecordExtent(record, channel, usablePre, length);
    return GetTriggerAddress(record, channel);
}

// Outside a decimated capture one window is shared, so `record` and `channel` make no difference
// here.
void IDirectQuillscanControl::GetRecordExtent(std::int32_t record, int channel, std::int32_t& usablePre,
                                              std::int32_t& length)
{
    if (m_decimated.load()) {
        ComputeRecordWindow(record, channel, usablePre, length);
        return;
    }
    usablePre = m_usablePre.load();
    length = m_captureLength.load();
}

// Fits a requested read to what was captured, changing the arguments in place. Answers 0 if the
// request stood, 1 if it was changed, and E_FAIL with an empty window if nothing is left. `start`
// counts from the trigger, so samples before it are negative.
std::int32_t IDirectQuillscanControl::ClampReadWindow(std::int32_t& start, std::int32_t& firstRecord,
                                                      std::int32_t& length, std::int32_t& records)
{
    IDirectQuillscanControl* master = Master();
    const std::int64_t captured = master->m_captureLength.load();
    const std::int64_t pre = master->m_usablePre.load();
    const std::int64_t n = std::max(master->m_recordsSet.load(), 1);
    // Copies of the request, since the arguments are overwritten and are compared with it at the
    // end.
    const std::int32_t s0 = start, f0 = firstRecord, l0 = length, k0 = records;
    auto empty = [&] {
        start = firstRecord = length = 0;
        records = 1;
        return E_FAIL;
    };
    if (captured < 1)
        return empty();
    const std::int64_t f = std::clamp<std::int64_t>(f0, 1, n);
    // Of records 3 to 7 asked for when 4 are held, f is 3 and k is min(7, 4) - 3 + 1 = 2.
    const std::int64_t k = std::min<std::int64_t>(f + std::max<std::int64_t>(k0, 1) - 1, n) - f + 1;
    std::int64_t s = 0, l = 0;
    std::int32_t averaging = 1;
    if (!GetHorizontalAveraging(&averaging) || averaging < 1)
        averaging = 1;
    if (averaging == 1) {
        // The bounds as the reads have always taken them: the window may
        // start up to `pre` before the trigger.
        const std::int64_t hi = pre + captured - 1;
        // With 100 samples before the trigger and 1000 in all, a request from -200 for 500 samples
        // ends at 299; the start becomes -100 and the length 400.
        s = std::clamp<std::int64_t>(s0, -pre, hi);
        const std::int64_t end = std::clamp<std::int64_t>(std::int64_t(s0) + l0 - 1, -pre, hi);
        if (end <= s)
            return empty();
        l = end - s + 1;
    } else {
        const std::int64_t a = averaging;
        const std::int64_t hi = pre - a + captured;
        // With averaging the request comes in single samples and leaves in groups. For a = 4,
        // start -100 and length 400 within the same capture, nothing is cut and the result is
        // start -25 and length 100. ReadRecords multiplies both by the averaging again.
        s = std::clamp<std::int64_t>(s0, -pre, hi);
        l = a - s + std::min<std::int64_t>(std::int64_t(l0) - a + s, hi);
        s /= a;
        l /= a;
        if (l < 1)
            return empty();
    }
    start = Saturate32(s);
    firstRecord = Saturate32(f);
    length = Saturate32(l);
    records = Saturate32(k);
    return (start != s0 || firstRecord != f0 || length != l0 || records != k0) ? 1 : 0;
}

// Reads a run of records and stores them one after another, `length` values each. Start and length
// are in averaged groups, as ClampReadWindow leaves them. The destination must have room for
// length times records values.
std::int32_t IDirectQuillscanControl::ReadRecords(int channel, std::int32_t* destination, std::int32_t start,
                                                  std::int32_t firstRecord, std::int32_t length, std::int32_t records)
{
    const tarn_driver_info_type active = GetActiveDesc();
    // Mode 1 has no second channel; this counts as success and leaves the destination untouched.
    if (channel == 2 && active.mode == 1)
        return 0;
    if (!destination || length < 1 || records < 1)
        return E_FAIL;
    const std::int64_t m = active.depth;
    if (m <= 0)
        return E_FAIL;
    std::int32_t averaging = 1;
    if (!GetHorizontalAveraging(&averaging) || averaging < 1)
        averaging = 1;
    const std::int64_t offset = std::int64_t(start) * averaging;
    const std::int64_t count = std::int64_t(length) * averaging;
    // The count is passed on as 32 bits, so a product beyond that is refused here instead of being
    // cut.
    if (count > std::numeric_limits<std::int32_t>::max())
        return E_FAIL;
    std::int32_t result = 0;
    std::int32_t* out = destination;
    // The first record that fails ends the loop and its result is returned; the records before it
    // are already in the destination.
    for (std::int32_t r = firstRecord; r < firstRecord + records && result >= 0; ++r) {
        // The offset is negative for samples before the trigger: a trigger at 20 and an offset of
        // -50 in a memory of 1000 lead to address 970.
        const std::int64_t address = Mod(GetTriggerAddress(r, channel) + m + offset, m);
        result =
            ReadChannelSamples(channel, static_cast<std::uint32_t>(address), static_cast<std::int32_t>(count), out);
        // Advances by groups, not by samples, because averaging turns the samples read into
        // `length` values.
        out += length;
    }
    return result;
}

namespace {

// Conversion of raw card samples into values relative to the zero code,
// with horizontal averaging (sums of `a` samples) carried across chunks.
struct SampleSink {
    // Moves forward as values are written, so one sink must serve all chunks of a read.
    std::int32_t* out;
    std::int32_t zero;
    std::int64_t a;
    // 64 bits wide, so that a large group does not overflow before the result is saturated.
    std::int64_t sum = 0;
    std::int64_t inGroup = 0;

    template <class T>
    void take(const T* src, std::int64_t k)
    {
        // Without averaging there is no state to carry, so the samples are converted in a plain
        // loop.
        if (a == 1) {
            for (std::int64_t i = 0; i < k; ++i)
                out[i] = std::int32_t(src[i]) - zero;
            out += k;
            return;
        }
        for (std::int64_t i = 0; i < k; ++i) {
            // The value written is the sum of the group, not its mean: 3, 4, 5 and 4 above zero
            // give 16 for a = 4.
            sum += std::int64_t(src[i]) - zero;
            if (++inGroup == a) {
                *out++ = Saturate32(sum);
                sum = 0;
                inGroup = 0;
            }
        }
    }
    // A last partial group of k samples counts as a whole one: its sum x a / k.
    void finish()
    {
        // Three samples with sum 12 in a group of four give 12 * 4 / 3 = 16, so the last value has
        // the same scale as the others.
        if (inGroup > 0)
            *out++ = Saturate32(sum * a / inGroup);
        inGroup = 0;
        sum = 0;
    }
};

// Chooses the sample type at run time. The null pointer carries nothing but its type, from which
// the callable deduces T, and it must not be dereferenced.
template <class F>
void Dispatch(int bytes, bool isSigned, F&& f)
{
    if (bytes == 1) {
        if (isSigned)
            f(static_cast<const std::int8_t*>(nullptr));
        else
            f(static_cast<const std::uint8_t*>(nullptr));
    } else {
        if (isSigned)
            f(static_cast<const std::int16_t*>(nullptr));
        else
            f(static_cast<const std::uint16_t*>(nullptr));
    }
}

}  // namespace

// Reads `count` samples from an address of the circular memory, converts them relative to the zero
// code and sums them in groups if averaging is on. The read goes through the channel's buffer in
// chunks. A count of 0 or less succeeds without a read.
std::int32_t IDirectQuillscanControl::ReadChannelSamples(int channel, std::uint32_t address, std::int32_t count,
                                                         std::int32_t* destination)
{
    if (count <= 0)
        return 0;
    if (!destination)
        return E_FAIL;
    const tarn_driver_info_type active = GetActiveDesc();
    const std::int64_t m = active.depth;
    if (m <= 0)
        return E_FAIL;
    std::int32_t averaging = 1;
    const bool averaged = GetHorizontalAveraging(&averaging) && averaging > 1;
    if (!averaged)
        averaging = 1;
    const int bytes = std::clamp(m_bytesPerSample.load(), 1, 2);
    // A zero code of 0 or below marks signed samples; a positive one, such as 2048, marks unsigned
    // samples centred on it.
    const bool isSigned = active.zero_code < 1;
    const bool transfer = UseTransferBuffer(active.board_type, active.options, active.version, active.mode) != 0;
    const TarnDriverTable& drv = QxDriver();

    ReadBuffer& rb = ReadBufferOf(channel);
    // Taken before the driver mutex, and held while samples are converted as they lie in this
    // buffer. HoldCardReads keeps the same order; reversing it in one place could lock two threads
    // against each other.
    qx::MutexLock bufferLock(rb.lock);
    // A buffer with no more than its slack has no room for samples, and the capacity below would
    // be 0.
    if (!rb.block || rb.size <= kReadSlack)
        return E_FAIL;
    // Reads longer than the buffer go in chunks of its capacity.
    const std::int64_t capacity = std::int64_t(rb.size - kReadSlack) / bytes;
    // Counts the slack as well: a buffer of 4048 bytes with 2-byte samples has a capacity of 1000
    // but 2024 slots, which leaves room for an offset start.
    const std::int64_t slots = std::int64_t(rb.size) / bytes;
    SampleSink sink{destination, active.zero_code, averaging};
    std::int64_t done = 0;
    while (done < count) {
        const std::int64_t k = std::min<std::int64_t>(capacity, count - done);
        // Each chunk's address is wrapped afresh, as a long read can pass the end of memory.
        const std::int64_t at = Mod(std::int64_t(address) + done, m);
        std::int64_t first = 0;
        {
            // Locked for each chunk and released before the conversion, so that others can reach
            // the driver in between. The board has to be selected again each time for the same
            // reason.
            qx::MutexLock driver(m_driverMutex);
            drv.tarn_select_board(static_cast<std::int16_t>(m_board));
            if (transfer) {
                // Answers the index in the buffer at which the first sample lies, which need not
                // be 0.
                first = drv.tarn_transfer_buffer_3(static_cast<std::uint32_t>(at), static_cast<std::int16_t>(channel),
                                                   rb.block.as<std::int16_t>(), static_cast<std::uint32_t>(k + 4));
            } else {
                auto* words = rb.block.as<std::int16_t>();
                auto* raw = rb.block.as<std::uint8_t>();
                // Boards without the buffer transfer are read sample by sample; each address is
                // wrapped on its own, and the samples begin at index 0.
                for (std::int64_t i = 0; i < k; ++i) {
                    const auto a = static_cast<std::uint32_t>(Mod(at + i, m));
                    const std::int16_t v =
                        active.mode == 2 ? (channel == 1 ? drv.tarn_mem_read_chan_a(a) : drv.tarn_mem_read_chan_b(a))
                                         : drv.tarn_mem_read_single(a);
                    if (bytes == 1)
                        raw[i] = static_cast<std::uint8_t>(v);
                    else
                        words[i] = v;
                }
            }
        }
        // A driver that places the samples outside the buffer is not read.
        if (first < 0 || first + k > slots)
            return E_FAIL;
        Dispatch(bytes, isSigned, [&](auto tag) {
            using T = std::remove_cv_t<std::remove_pointer_t<decltype(tag)>>;
            sink.take(rb.block.as<T>() + first, k);
        });
        done += k;
    }
    // Called after the last chunk only, since a group left open at the end of an earlier chunk is
    // completed by the next one.
    sink.finish();
    if (averaged)
        m_derivedWord2.fetch_or(Averaged);
    return 0;
}

// Reduces one whole record to at most `capacity` values while reading it: the minimum and maximum
// of each `factor` samples or, with method 1, the first sample of each group. It starts at the
// earliest usable sample before the trigger and stops at the end of the record or when the
// destination is full.
std::int32_t IDirectQuillscanControl::ReadDecimated(int channel, std::int32_t* destination, std::int64_t capacity,
                                                    std::int32_t record, std::int32_t factor, int method)
{
    const tarn_driver_info_type active = GetActiveDesc();
    if (channel == 2 && active.mode == 1)
        return 0;
    if (!destination || capacity <= 0)
        return E_FAIL;
    const std::int64_t m = active.depth;
    if (m <= 0)
        return E_FAIL;
    std::int32_t pre = 0, length = 0;
    const std::int64_t trigger = GetRecordWindow(record, channel, pre, length);
    if (length < 1)
        return E_FAIL;
    // A factor below 1 counts as 1, as a group needs at least one sample for the loop to advance.
    const std::int64_t g = std::max(factor, 1);
    const int bytes = std::clamp(m_bytesPerSample.load(), 1, 2);
    const bool isSigned = active.zero_code < 1;
    const std::int32_t zero = active.zero_code;
    QxApplicationCore& app = QxApp();
    const TarnDriverTable& drv = QxDriver();

    ReadBuffer& rb = ReadBufferOf(channel);
    qx::MutexLock bufferLock(rb.lock);
    if (!rb.block || rb.size <= kReadSlack)
        return E_FAIL;
    // Chunks: bounded by the working set and the read buffer.
    const std::int64_t workingSet = app.workingSetSize.load();
    const std::int64_t q =
        workingSet > 0 ? std::min<std::int64_t>(workingSet, std::int64_t(rb.size)) : std::int64_t(rb.size);
    // For a buffer of 4048 bytes, 2-byte samples and no working set, this gives 1512; the buffer's
    // capacity then lowers it to 1000.
    std::int64_t chunk = std::max<std::int64_t>((q - 1024) / bytes, 1);
    chunk = std::min({chunk, std::int64_t(rb.size - kReadSlack) / bytes, kDecimationChunkCap});
    // A chunk of 0 would divide by zero below and never finish the read.
    chunk = std::max<std::int64_t>(chunk, 1);
    const std::int64_t chunks = length / chunk + 1;
    // The record's first usable sample lies `pre` samples before the trigger; adding m keeps the
    // sum from going negative when the record wraps.
    const std::int64_t startAddress = Mod(trigger + m - pre, m);
    const std::int64_t slots = std::int64_t(rb.size) / bytes;

    if (m_abortDialog) {
        m_abortOptionBits.fetch_and(static_cast<std::uint8_t>(~0x01u));
        SetAbortDialogTotal(-100);
        if (!m_abortShown.load())
            m_abortWindowState.store(0);
    }
    const auto t0 = std::chrono::steady_clock::now();
    bool showProgress = false;
    GroupReducer reducer{destination, capacity, 0, g, method == 1 ? 1 : 0};
    std::int64_t done = 0;
    std::int32_t result = 0;
    for (std::int64_t i = 0; done < length && !reducer.full(); ++i) {
        // After two chunks, their time multiplied by the number of chunks beyond two is compared
        // with the delay. With 12 chunks and 30 ms that is 300, so a short read shows no progress
        // at all.
        if (i == 2) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
            if ((chunks - 2) * elapsed > app.abortDelay.load())
                showProgress = true;
        }
        if (showProgress)
            UpdateAbortDialog(done * 100 / length * 100);
        // Looked at once per chunk, so the chunk size bounds how long an abort has to wait.
        if (m_request.load(std::memory_order_relaxed) & AbortRequest) {
            result = E_FAIL;
            break;
        }
        const std::int64_t k = std::min(chunk, std::int64_t(length) - done);
        std::int64_t first = 0;
        {
            qx::MutexLock driver(m_driverMutex);
            drv.tarn_select_board(static_cast<std::int16_t>(m_board));
            first = drv.tarn_transfer_buffer_3(static_cast<std::uint32_t>(Mod(startAddress + done, m)),
                                               static_cast<std::int16_t>(channel), rb.block.as<std::int16_t>(),
                                               static_cast<std::uint32_t>(k + 4));
        }
        // Both ends are checked, as the reduction below reads k samples from `first` on.
        if (first < 0 || first + k > slots) {
            result = E_FAIL;
            break;
        }
        // The chunk's groups (an abort is seen between chunks, a few hundred
        // microseconds apart).
        Dispatch(bytes, isSigned, [&](auto tag) {
            using T = std::remove_cv_t<std::remove_pointer_t<decltype(tag)>>;
            const T* src = rb.block.as<T>() + first;
            std::int64_t j = 0;
            while (j < k && !reducer.full()) {
                // The rest of this group inside this chunk.
                const std::int64_t take = std::min(g - reducer.inGroup, k - j);
                if (reducer.method == 0) {
                    std::int32_t lo = 0, hi = 0;
                    CodeMinMax(src + j, take, lo, hi);
                    // The zero code is taken off after the search, which leaves the order of the
                    // codes unchanged and costs two subtractions per part instead of one per
                    // sample.
                    lo -= zero;
                    hi -= zero;
                    // A group may arrive in several parts: with groups of 1000 and chunks of 1500,
                    // the second group gets 500 samples from each of two chunks. The first part
                    // sets the extremes and later parts widen them.
                    if (reducer.inGroup == 0) {
                        reducer.lo = lo;
                        reducer.hi = hi;
                    } else {
                        reducer.lo = std::min(reducer.lo, lo);
                        reducer.hi = std::max(reducer.hi, hi);
                    }
                } else if (reducer.inGroup == 0) {
                    // The first sample stands for the whole group; the rest are merely counted.
                    reducer.lo = reducer.hi = std::int32_t(src[j]) - zero;
                }
                reducer.inGroup += take;
                j += take;
                if (reducer.inGroup == g)
                    reducer.emit();
            }
        });
        done += k;
    }
    // A last, shorter group is still written, but not after a failure or an abort.
    if (result >= 0 && reducer.inGroup > 0)
        reducer.emit();
    if (m_abortDialog)
        CloseAbortDialog();
    m_abortLastShown.store(0);
    return result < 0 ? result : 0;
}

// Keeps the reads of a channel out by taking both of their locks. Each lock may wait for the whole
// timeout, so the call can last twice as long. After true, the caller must call ReleaseCardReads
// for the same channel; after false, neither lock is held.
bool IDirectQuillscanControl::HoldCardReads(int channel, std::chrono::milliseconds timeout)
{
    // The order of the reads: the read buffer, then the driver access.
    ReadBuffer& rb = ReadBufferOf(channel);
    if (!rb.lock->lock(timeout).acquired())
        return false;
    if (!m_driverMutex->lock(timeout).acquired()) {
        // The first lock is given back, or later reads of this channel would wait for a holder
        // that gave up.
        rb.lock->unlock();
        return false;
    }
    return true;
}

// Releases in the reverse order of HoldCardReads, and only after that has answered true.
void IDirectQuillscanControl::ReleaseCardReads(int channel)
{
    m_driverMutex->unlock();
    ReadBufferOf(channel).lock->unlock();
}

// Reads one sample of the master's memory, for the address refinement. A read function, if set,
// comes first, then the emulator's read; otherwise the master's board is selected for the read.
std::int16_t IDirectQuillscanControl::ReadMasterSample(std::uint32_t address)
{
    const TarnDriverTable& drv = QxDriver();
    if (m_memReadMasterFn)
        return m_memReadMasterFn(address);
    if (m_emulator)
        return drv.tarn_mem_read_master(address);
    IDirectQuillscanControl* master = Master();
    const tarn_driver_info_type active = master->GetActiveDesc();
    drv.tarn_select_board(static_cast<std::int16_t>(master->m_board));
    const std::int16_t v = active.mode == 2 ? drv.tarn_mem_read_chan_a(address) : drv.tarn_mem_read_single(address);
    // The callers go on with driver calls for their own board, so the selection must be put back
    // before returning.
    drv.tarn_select_board(static_cast<std::int16_t>(m_board));
    return v;
}

std::int32_t IDirectQuillscanControl::ReadTimeStampCount()
{
    if (!m_tmbPresent)
        return 0;
    const TarnDriverTable& drv = QxDriver();
    std::uint32_t count = 0;
    qx::MutexLock driver(m_driverMutex);
    // The module is stopped before its event counter is read.
    drv.tmb_disable_operation(0);
    drv.tmb_read_event_count(0, &count);
    // Held at the largest signed value, so that a huge count does not turn negative.
    return static_cast<std::int32_t>(std::min<std::uint32_t>(count, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t IDirectQuillscanControl::ReadTimeStamps(int channel, std::int32_t count, void* destination)
{
    (void)channel;
    if (!m_tmbPresent)
        return 0;
    if (!destination || count < 0)
        return E_FAIL;
    const tarn_driver_info_type active = GetActiveDesc();
    const std::int32_t held = std::max(m_recordsSet.load(), 1);
    // In a multiple-record capture there is one stamp per record, so another count is refused, not
    // shortened.
    if (active.multiple_record && count != held)
        return E_FAIL;
    // Never more than the records held: the destination has room for those.
    const std::int32_t n = std::min(count, held);
    if (n == 0)
        return 0;
    qx::MutexLock driver(m_driverMutex);
    // Each stamp takes 8 bytes, so 100 records need 800 bytes at the destination.
    QxDriver().tmb_transfer(0, destination, static_cast<std::uint32_t>(n) * 8u, 0x60000040u);
    return 0;
}
