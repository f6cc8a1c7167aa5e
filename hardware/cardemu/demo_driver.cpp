/*
 * Simulates a digitizer card in software: each board channel has a worker thread that synthesises
 * sample records, and one channel per capture also searches for the trigger. Setters change only a
 * board's requested record; startCapture copies it to the active record, empties the queues and
 * then wakes the workers. Once the other channels report their data ready, the channel picked by
 * the trigger source searches each record and hands the position to all channels. Transfers then
 * read the samples under a named mutex shared by driver and channels. Boards must be initialised
 * before a capture, and workers joined before the driver goes away.
 */
#include "hardware/cardemu/demo_driver.h"
#include "platform/debug/debug.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace mockcard {

namespace {

// The C++ remainder keeps the sign of x, so a second step lifts negatives: modPositive(-70, 1000)
// goes -70, 930, 930. A modulus of zero or less gives 0 instead of a division by zero.
int64_t modPositive(int64_t x, int64_t m) { return m > 0 ? ((x % m) + m) % m : 0; }

// The moving wavelet's centre belongs to the process, not to one driver: it
// carries on across initialisations. Used under the demo mutex only.
WaveletCounter& processWavelet()
{
    static WaveletCounter counter;
    return counter;
}

// Relaxed access is enough because the number stands alone and no other data is published through
// it.
std::atomic<uint32_t> g_boardMemory{kBoardMemory};

// The state-change event under its name; an unnamed one should the name be
// taken by an object of another kind (nobody then sleeps on it).
std::shared_ptr<qx::Event> stateChangeEvent()
{
    if (auto e = qx::createNamedEvent(tarn::kStateChangeEventName, qx::Event::Reset::Auto))
        return e;
    return qx::Event::create(qx::Event::Reset::Auto);
}

}  // namespace

uint32_t boardMemory() { return g_boardMemory.load(std::memory_order_relaxed); }

// Returns the memory in samples, or 0 for text that is refused. "32M", "32m" and "32" all give 32
// << 20 = 33554432; "48" is refused as no power of two, and "32MB" for its suffix.
uint32_t parseMemoryOption(const char* text)
{
    if (!text)
        return 0;
    // Built only after the null test, since a string_view may not be made from a null pointer.
    const std::string_view t(text);
    std::size_t digits = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9')
        ++digits;
    // At most three digits also keeps the sum below from overflowing.
    if (digits == 0 || digits > 3)
        return 0;
    const std::string_view rest = t.substr(digits);
    if (!(rest.empty() || rest == "M" || rest == "m"))
        return 0;
    uint32_t mebi = 0;
    for (std::size_t i = 0; i < digits; ++i)
        mebi = mebi * 10 + static_cast<uint32_t>(t[i] - '0');
    // A power of two has a single bit set, so clearing its lowest bit leaves 0: 64 & 63 is 0, but
    // 48 & 47 is 32. The upper bound of 256 keeps the shift within 32 bits.
    if (mebi < 1 || mebi > 256 || (mebi & (mebi - 1)) != 0)
        return 0;
    return mebi << 20;
}

// Boards copy this value into their records in initialize(), so a change reaches only boards
// initialised afterwards. An unset variable selects the default silently; an unusable one selects
// it with a message.
void readMemoryOption()
{
    const char* text = std::getenv(kMemoryVariable);
    uint32_t memory = kBoardMemory;
    if (text) {
        if (const uint32_t asked = parseMemoryOption(text))
            memory = asked;
        else
            std::fprintf(stderr,
                         "%s: \"%s\" is not a board memory; use a power of two from 1 to 256 "
                         "mebisamples (\"32M\", \"64m\", \"128\"); the 1M board is used\n",
                         kMemoryVariable, text);
    }
    g_boardMemory.store(memory, std::memory_order_relaxed);
}

// Multiplier 1, like any code not listed, takes the rate as plain hertz. 50 with multiplier 3
// gives 50e6.
double rateToHz(uint16_t rate, uint16_t multiplier)
{
    switch (multiplier) {
        case 2:
            return rate * 1e3;
        case 3:
            return rate * 1e6;
        case 4:
            return rate * 1e9;
        default:
            return rate;
    }
}

// Start-up settings for one board. Several fields depend on each other and must be changed
// together: the depth on the mode, and the rate in hertz on the rate and its multiplier.
tarn_driver_info_type defaultRecord(int boardNumber)
{
    tarn_driver_info_type r{};
    r.board_type = tarn::kBoardTypeEmulated;
    r.max_memory = boardMemory();
    // Dual mode (2) gives each channel half of the memory, the same split that captureMode()
    // computes.
    r.depth = boardMemory() >> 1;
    r.mode = 2;
    r.chan1_input = 1;
    r.chan2_input = 1;
    r.sample_rate = 50;
    r.sample_multiplier = 3;
    r.chan1_coupling = 2;
    r.chan2_coupling = 2;
    r.ext_coupling = 1;
    r.chan1_range = 3;
    r.chan2_range = 3;
    r.ext_gain = 3;
    r.trigger_depth = 4096;
    r.trigger_level = 128;
    r.trigger_slope = 1;
    r.trigger_source = 1;
    r.depth_granularity = 64;
    r.multiple_record = 0;
    r.sample_offset = -1;  // 0xFFFF
    r.sample_resolution = 8192;
    r.sample_bits = 14;
    r.reserved_rate = 1000000.0f;
    // Must equal rateToHz(50, 3), because the generator takes its sample period from this field
    // and not from the rate and multiplier.
    r.sample_rate_hz = 50000000.0f;
    r.trigger2_level = 128;
    r.trigger2_slope = 1;
    r.trigger2_source = 5;
    r.reserved8 = 6;
    r.version = 0x110;
    r.options = 0x00014000;
    r.reserved9 = 4;
    r.zero_code = -1;
    r.half_scale_code = 8192;
    r.record_count = 1;
    r.reserved10 = 1;
    r.trigger_sensitivity = 50;
    r.trigger2_sensitivity = 50;
    r.reserved11 = 50;
    // The multiple-record address refinement decodes the board from this
    // word; board 1 keeps the documented default of 1.
    r.board_number = static_cast<uint16_t>(boardNumber);
    return r;
}

// ---------------------------------------------------------------------------
// Channel
// ---------------------------------------------------------------------------
DemoChannel::DemoChannel(DemoDriver& driver, DemoBoard& board, int index)
    : start(qx::Event::create(qx::Event::Reset::Auto, false)),
      dataReady(qx::Event::create(qx::Event::Reset::Manual, false)),
      // Idle until the first capture: the busy test answers 0 before it.
      done(qx::Event::create(qx::Event::Reset::Manual, true)),
      driver_(driver),
      board_(board),
      index_(index),
      signal_(signalFor(board.number(), driver.twoBoards, index)),
      demoMutex_(qx::createNamedMutex(kDemoMutexName))
{}

// Blocks until the worker has left run(), so the driver's shutdown event must be set before a
// channel with a running worker is destroyed.
DemoChannel::~DemoChannel() { joinWorker(); }

// The conversion codes are read once, before the thread exists, so the board's active record must
// be filled in first.
void DemoChannel::startWorker()
{
    zero_ = board_.active.zero_code;
    halfScale_ = board_.active.half_scale_code;
    thread_ = qx::Thread::start([this] { run(); }, qx::ThreadPriority::BelowNormal, "demo channel");
}

// Dropping the thread after the join makes a second call do nothing; shutdownWorkers() and the
// destructor both come through here.
void DemoChannel::joinWorker()
{
    if (thread_) {
        thread_->join();
        thread_.reset();
    }
}

// One start signal gives one capture. The worker sleeps between captures and ends only through the
// shutdown event.
void DemoChannel::run()
{
    char text[64];
    std::snprintf(text, sizeof text, "\tDemo thread [%08x] is started\n",
                  static_cast<unsigned>(qx::currentThreadNumber()));
    qx::debugOutput(text);
    for (;;) {
        const qx::WaitResult r = qx::waitAny({driver_.shutdown, start});
        if (!r.acquired() || r.index == 0)
            return;
        capture();
        // Set even when the capture ended early, otherwise busy() would stay true. It comes before
        // the state change so that a woken client already sees this channel as idle.
        done->set();
        driver_.stateChange->set();
    }
}

void DemoChannel::capture()
{
    DemoBoard& master = driver_.master();
    // Loop over the records both boards hold, so that a board whose count
    // differs from board 1's never writes past its own buffer.
    const uint32_t records = std::max<uint32_t>(1, std::min(master.active.record_count, board_.active.record_count));
    for (uint32_t i = 0; i < records; ++i) {
        // Each worker clears the master's flags, but does so before it sets its own dataReady. The
        // search waits for the other channels' events, so these clears come before it arms the
        // trigger.
        master.triggers[0].armed = false;
        master.triggers[0].triggered = false;
        generate(i, records);
    }
    // Set once, after the last record. It is a manual-reset event, so the searching channel can
    // wait on it again for each record without blocking.
    dataReady->set();

    // One channel in the whole driver goes on to search: the one on the master board that the
    // trigger source selects. The others are finished here.
    if (!board_.isMaster() || index_ != master.sourceChannelIndex())
        return;

    // The data of all other channels is needed because the search writes address entries for them
    // too, using their record lengths.
    std::vector<qx::WaitablePtr> others;
    for (auto& b : driver_.boards)
        for (int c = 0; c < kChannelsPerBoard; ++c)
            if (&b->channel(c) != this)
                others.push_back(b->channel(c).dataReady);

    for (uint32_t i = 0; i < records; ++i) {
        const qx::WaitResult r = qx::waitAllUnlessStopped(others, driver_.shutdown);
        if (r.status == qx::WaitResult::Status::Stopped)
            return;
        if (!r.acquired()) {
            qx::debugOutput("Total disaster!!!!!\n");
            continue;
        }
        search(i);
        if (driver_.shutdown->isSet())
            return;
    }
}

// Fills one record of the channel's buffer and queues its length. The first record of a capture
// sizes the buffer for all of them. A record that can't be made queues length 0, which keeps the
// record numbers and the queue positions in step.
bool DemoChannel::generate(uint32_t record, uint32_t records)
{
    const double hz = board_.active.sample_rate_hz;
    // 50 MHz gives 20 ns. A rate of zero counts as 1 Hz, which avoids dividing by zero.
    const double periodNs = hz > 0 ? 1e9 / hz : 1e9;
    const uint32_t len = mockcard::recordLength(signal_, periodNs);

    // Keeps readers off the buffer while it is resized or filled, and serialises the random
    // generator and the wavelet counter, which all channels share.
    qx::MutexLock lock(demoMutex_);
    // Widened before multiplying, as length times records can exceed 32 bits.
    const uint64_t want = uint64_t(len) * records;
    if (samples.size() != want) {
        // Swapping with an empty vector really frees the old block, which clear() would not, so
        // the old and new buffers never need memory at the same time.
        std::vector<int16_t>().swap(samples);
        try {
            samples.resize(want);
        } catch (const std::bad_alloc&) {
            std::vector<int16_t>().swap(samples);
        }
    }
    recordLength = len;
    // Also catches a failed allocation, which leaves the buffer empty.
    if (samples.size() < uint64_t(len) * (record + 1) || len == 0) {
        lengths.push_back(0);
        return false;
    }
    Conversion conv{zero_, halfScale_, halfRange_.load()};
    generateRecord(signal_, samples.data() + uint64_t(len) * record, periodNs, conv, driver_.rng, processWavelet(),
                   synthesis_);
    lengths.push_back(len);
    return true;
}

// Finds the trigger in this channel's record, stores the resulting addresses for every channel,
// then reports the trigger. Runs only on the worker chosen in capture(), after all data is ready.
void DemoChannel::search(uint32_t record)
{
    DemoBoard& master = driver_.master();
    const tarn_driver_info_type& act = master.active;

    SearchInput in;
    {
        qx::MutexLock lock(demoMutex_);
        in.length = record < lengths.size() ? lengths[record] : 0;
    }
    // Only this worker writes its own buffer, so it may read it unlocked.
    in.samples = samples.empty() ? nullptr : samples.data();
    in.record = record;
    in.source = act.trigger_source;
    in.slope = act.trigger_slope;
    in.level = act.trigger_level;
    in.sampleBits = act.sample_bits;
    in.randomStart = driver_.rng.next();

    // Lets a force or an abort break off a long search. The flag stays set until the next
    // startCapture(), so it also cuts short the searches of the remaining records.
    auto interrupted = [this] { return driver_.interrupt.load(std::memory_order_acquire); };
    const SearchResult res = searchTrigger(in, interrupted);
    const int64_t p = res.position;
    const bool multiple = act.multiple_record != 0;

    {
        qx::MutexLock lock(demoMutex_);
        for (auto& b : driver_.boards) {
            const uint32_t depth = b->active.trigger_depth;
            for (int c = 0; c < kChannelsPerBoard; ++c) {
                DemoChannel& ch = b->channel(c);
                int64_t q = p;
                uint32_t len = in.length;
                if (&ch != this) {
                    // Channels can have different record lengths, so the position is converted for
                    // each one instead of being copied.
                    len = record < ch.lengths.size() ? ch.lengths[record] : 0;
                    if (len == 0)
                        continue;  // no data in that record
                    q = fanOutPosition(p, len, record);
                }
                AddressEntry e;
                e.trigger = static_cast<uint32_t>(q);
                // With trigger 600 and depth 300, the end is 901. A single record starts right
                // after it at 902, while a multiple record starts at the trigger, 600. The values
                // are not wrapped to the record length here.
                e.start = static_cast<uint32_t>(multiple ? q : q + depth + 2);
                e.end = static_cast<uint32_t>(q + depth + 1);
                e.length = len;
                ch.entries.push_back(e);
                ch.triggerPosition = q;
            }
        }
    }

    master.triggers[0].lastPosition = p;
    // Set whether or not a trigger was found. The address entries are already stored by now, so
    // they can be read while the channel still waits for a force.
    master.triggers[0].armed = true;
    if (!res.found) {
        // Not found (or no source): wait for a forced trigger or an abort
        // (or the end of the driver), asleep until one of them comes.
        qx::waitAny({driver_.shutdown, driver_.force, driver_.abort});
    }
    // Reached after a found trigger as well as after a force, an abort or a shutdown, so the flag
    // alone does not tell these apart.
    master.triggers[0].triggered = true;
    driver_.stateChange->set();
}

// The caller must hold the demo mutex, as DemoBoard::readSample() does.
int16_t DemoChannel::readSample(uint32_t address) const
{
    const int64_t len = recordLength;
    if (len == 0 || samples.size() < static_cast<uint64_t>(len))
        return 0;
    const int64_t depth = board_.active.depth;
    int64_t idx = address;
    // The top addresses of the memory stand for the end of the record. With depth 524288 and
    // length 1000, address 524287 becomes 999, the last sample. Lower addresses just repeat the
    // record.
    if (idx > depth - len)
        idx = idx + len - depth;
    return samples[modPositive(idx, len)];
}

// Record numbers start at 1. A number outside the stored entries, as happens before the search has
// run, gives a default entry.
AddressEntry DemoChannel::entry(int64_t record1) const
{
    if (record1 < 1 || record1 > static_cast<int64_t>(entries.size()))
        return AddressEntry{};
    return entries[record1 - 1];
}

// Copies samples from a board address, wrapping around the captured data; with no data it writes
// zeros. The caller must hold the demo mutex.
void DemoChannel::transfer(uint32_t address, int16_t* buffer, uint32_t count) const
{
    // Above four, the last four elements of the buffer are left untouched: a count of 1028 writes
    // 1024 samples.
    int64_t n = count > 4 ? int64_t(count) - 4 : count;
    const int64_t len = recordLength;
    if (len == 0 || samples.size() < static_cast<uint64_t>(len)) {
        std::fill(buffer, buffer + n, int16_t(0));
        return;
    }
    const tarn_driver_info_type& act = board_.active;
    const bool multiple = act.multiple_record != 0;
    // In multiple-record mode the address runs through all whole records laid end to end,
    // otherwise through one.
    const int64_t total = multiple ? static_cast<int64_t>(samples.size() / len) * len : len;
    int64_t a = address;

    // The record that holds the address, bounded by the records captured.
    int64_t e = multiple ? a / len + 1 : 1;
    const AddressEntry ent = entry(e);
    const int64_t depth = act.trigger_depth;
    // With trigger 600, depth 300 and 400 samples asked from address 700, the copy moves to 500
    // and covers 500 to 899.
    if (n > depth && a > static_cast<int64_t>(ent.trigger))
        a = modPositive(int64_t(ent.trigger) + depth - n, total);  // end the copy at the capture's end
    if (!multiple) {
        const int64_t mem = act.depth;
        if (a > mem - len)
            a = a + len - mem;
    }
    int64_t idx = modPositive(a, total);
    // Moving the start back can wrap it to the end of the buffer, beyond the record first chosen;
    // the limit then becomes the end of the buffer, which keeps the first piece from having a
    // negative length.
    int64_t recordEnd = multiple ? std::min(e * len, total) : total;
    if (idx >= recordEnd)
        recordEnd = total;

    int64_t written = std::min(n, recordEnd - idx);
    std::copy_n(samples.data() + idx, written, buffer);
    // Each further piece starts at the first sample and is at most one buffer long, so a request
    // larger than the data repeats it.
    while (written < n) {
        const int64_t piece = std::min(n - written, total);
        std::copy_n(samples.data(), piece, buffer + written);
        written += piece;
    }
}

// Reads relative to the trigger: offset -100 with the trigger at 30 and length 1000 starts at 930.
// Unlike transfer(), it fills the whole count.
void DemoChannel::triggerViewTransfer(int32_t viewOffset, int16_t* buffer, uint32_t count) const
{
    const int64_t len = recordLength;
    if (len == 0 || samples.size() < static_cast<uint64_t>(len)) {
        std::fill(buffer, buffer + count, int16_t(0));
        return;
    }
    int64_t idx = modPositive(int64_t(viewOffset) + triggerPosition, len);
    for (uint32_t k = 0; k < count; ++k) {
        buffer[k] = samples[idx];
        if (++idx == len)
            idx = 0;
    }
}

// Keeps the sample buffer, so a capture of the same size reuses its memory. startCapture() calls
// this under the demo mutex while the workers are idle.
void DemoChannel::clearQueues()
{
    lengths.clear();
    entries.clear();
}

// ---------------------------------------------------------------------------
// Board
// ---------------------------------------------------------------------------
DemoBoard::DemoBoard(DemoDriver& driver, int number) : driver_(driver), number_(number)
{
    triggers[0].index = 0;
    triggers[1].index = 1;
    for (int c = 0; c < kChannelsPerBoard; ++c)
        channels_[c] = std::make_unique<DemoChannel>(driver, *this, c);
}

DemoBoard::~DemoBoard() = default;

// The row queries read the active record, so it is set first. Workers start last, when the tables
// are complete; if memory runs out, none is started.
bool DemoBoard::initialize()
{
    requested = defaultRecord(number_);
    active = requested;
    changed = false;
    try {
        // The null call only counts the rows, so the table can be sized before the second call
        // fills it.
        const int nRates = rateRowsQuery(nullptr, 0);
        rateRows.resize(nRates);
        rateRowsQuery(rateRows.data(), nRates);
        const int nRanges = rangeRowsQuery(nullptr, 0);
        rangeRows.resize(nRanges);
        rangeRowsQuery(rangeRows.data(), nRanges);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int c = 0; c < kChannelsPerBoard; ++c)
        channels_[c]->startWorker();
    return true;
}

// Returns the full row count even when fewer rows fit. A negative capacity copies nothing.
int DemoBoard::rateRowsQuery(TableRow* rows, int capacity)
{
    // The emulated board has no external clock.
    active.options &= ~tarn::kOptionExternalClock;
    const std::vector<TableRow> all = offeredRateRows(active.options, active.version);
    const int n = static_cast<int>(all.size());
    if (rows)
        std::copy_n(all.begin(), std::min(n, std::max(capacity, 0)), rows);
    return n;
}

int DemoBoard::rangeRowsQuery(TableRow* rows, int capacity)
{
    const std::vector<TableRow> all = offeredRangeRows(active.options, active.version);
    const int n = static_cast<int>(all.size());
    if (rows)
        std::copy_n(all.begin(), std::min(n, std::max(capacity, 0)), rows);
    return n;
}

// Rate, multiplier and mode must match in the same row; external-clock rows never count.
bool DemoBoard::rateOffered(int mode, int rate, int multiplier) const
{
    for (const TableRow& r : rateRows)
        if (r.rate == rate && r.multiplier == multiplier && r.multiplier != tarn::kMultExternal &&
            maskOffersMode(r.mask, mode))
            return true;
    return false;
}

// Range rows reuse the rate-row layout: the rate field holds the range index and the period field
// the half range in volts. The range must be offered in both capture modes. 0 means not offered,
// which inputControl() treats as a refusal.
double DemoBoard::rangeHalfVolts(int index) const
{
    for (const TableRow& r : rangeRows)
        if (r.rate == index && maskOffersMode(r.mask, 1) && maskOffersMode(r.mask, 2))
            return r.periodNs;
    return 0.0;
}

// Each output pointer may be null. The type reported is the demo type, not the emulated type held
// in the record, and the text buffer is returned unwritten.
char* DemoBoard::typeSizeText(char* text, int16_t length, int16_t flags, uint16_t* type, uint32_t* options,
                              uint16_t* version, uint32_t* memory)
{
    if (type)
        *type = tarn::kBoardTypeDemo;
    if (options)
        *options = requested.options;
    if (version)
        *version = requested.version;
    if (memory)
        *memory = requested.max_memory;
    (void)text;
    (void)length;
    (void)flags;
    return text;
}

// Only the low two bits of the mode count. Mode 3 is reported as an error and replaced by 2; an
// offered rate is then still stored, but the call returns 0.
int16_t DemoBoard::captureMode(int16_t mode, int16_t rate, int16_t multiplier)
{
    int16_t m = static_cast<int16_t>(mode & 3);
    bool ok = accept(m == 1 || m == 2, tarn::kErrCaptureMode, m, 2);
    if (rateOffered(m, rate, multiplier)) {
        requested.mode = static_cast<uint16_t>(m);
        requested.sample_rate = static_cast<uint16_t>(rate);
        requested.sample_multiplier = static_cast<uint16_t>(multiplier);
        requested.sample_rate_hz = static_cast<float>(rateToHz(requested.sample_rate, requested.sample_multiplier));
    } else {
        // A rate the board does not offer leaves rate and mode as they were.
        setError(tarn::kErrSampleRate);
        ok = false;
    }
    // Taken from the stored mode, which is still the old one if the rate was refused. 1048576
    // samples give 1048576 in single mode and 524288 in dual mode.
    const int stored = (requested.mode == 1) ? 1 : 2;
    requested.depth = requested.max_memory >> (stored - 1);
    changed = true;
    return ok ? 1 : 0;
}

// Refused arguments are replaced by defaults and the rest is still stored, so a return of 0 does
// not mean that nothing changed.
int16_t DemoBoard::inputControl(int16_t channel, int16_t input, int16_t coupling, int16_t gain)
{
    bool ok = accept(channel == 1 || channel == 2, tarn::kErrChannel, channel, 1);
    // The check stands left of && so that it still runs, and replaces a bad value, when an earlier
    // one has failed.
    ok = accept(coupling == 1 || coupling == 2, tarn::kErrCoupling, coupling, 1) && ok;
    const uint16_t g = static_cast<uint16_t>(gain);
    // Gain 0x93 splits into range 3, range bit 0x10 and impedance bit 0x80. The high byte stays in
    // the range, so stray bits there make the lookup fail.
    uint16_t range = g & 0xFF0F;
    double half = rangeHalfVolts(range);
    if (half <= 0.0) {
        setError(tarn::kErrRange);
        ok = false;
        range = 3;
        half = 1.0;
    }
    const uint16_t rangeBit = g & 0x10;
    const uint16_t impedance = g & 0x80;
    if (channel == 1) {
        requested.chan1_input = static_cast<uint16_t>(input);
        requested.chan1_coupling = static_cast<uint16_t>(coupling);
        requested.chan1_range = range;
        requested.chan1_range_bit = rangeBit;
        requested.chan1_impedance = impedance;
    } else {
        requested.chan2_input = static_cast<uint16_t>(input);
        requested.chan2_coupling = static_cast<uint16_t>(coupling);
        requested.chan2_range = range;
        requested.chan2_range_bit = rangeBit;
        requested.chan2_impedance = impedance;
    }
    // The half range goes straight to the channel without waiting for the next start. The channel
    // index is in bounds because a bad channel number was replaced by 1 above.
    channels_[channel - 1]->setHalfRange(half);
    changed = true;
    return ok ? 1 : 0;
}

// Dual mode keeps two granules free and rounds down to 64, single mode one granule and 128. With a
// dual depth of 524288 and granularity 64 the limit is 524160; a depth of 1000 becomes 960, and
// one below 64 becomes 0. ok must not be null.
uint32_t DemoBoard::checkDepth(uint32_t depth, bool* ok) const
{
    const int64_t mem = active.depth;
    const int64_t gran = active.depth_granularity;
    const bool single = active.mode == 1;
    const int64_t limit = single ? mem - gran : mem - 2 * gran;
    if (static_cast<int64_t>(depth) > limit) {
        *ok = false;
        return 8192;
    }
    const uint32_t step = single ? 128 : 64;
    return depth - depth % step;
}

// On a refusal this sets the error word and overwrites the caller's value, so the code after it
// can store the value without testing again.
bool DemoBoard::accept(bool valid, uint16_t detail, int16_t& value, int16_t fallback)
{
    if (valid)
        return true;
    setError(detail);
    value = fallback;
    return false;
}

bool DemoBoard::acceptExternal(int16_t& coupling, int16_t& range)
{
    // Only the low two bits are tested, so a coupling word with higher bits set passes and keeps
    // them.
    bool ok = accept((coupling & 3) == 1 || (coupling & 3) == 2, tarn::kErrCoupling, coupling, 1);
    ok = accept(range == 1 || range == 3, tarn::kErrRange, range, 1) && ok;
    return ok;
}

bool DemoBoard::acceptDepth(uint32_t& depth)
{
    bool ok = true;
    depth = checkDepth(depth, &ok);
    if (!ok)
        setError(tarn::kErrTriggerDepth);
    return ok;
}

namespace {
bool validSource(int16_t s) { return s == 1 || s == 2 || s == 4 || s == 5; }
bool validSlope(int16_t s) { return s == 1 || s == 2; }
}  // namespace

int16_t DemoBoard::triggerControl2(int16_t source1, int16_t source2, int16_t extCoupling, int16_t extRange,
                                   int16_t slope1, int16_t slope2, int16_t level1, int16_t level2, uint32_t depth)
{
    // Every check runs, in this order, so the error word holds the last
    // refused argument.
    bool ok = accept(validSource(source1), tarn::kErrTriggerSource, source1, 1);
    ok = accept(validSource(source2), tarn::kErrTriggerSource, source2, 5) && ok;
    ok = acceptExternal(extCoupling, extRange) && ok;
    ok = accept(validSlope(slope1), tarn::kErrTriggerSlope, slope1, 1) && ok;
    ok = accept(validSlope(slope2), tarn::kErrTriggerSlope, slope2, 1) && ok;
    ok = acceptDepth(depth) && ok;
    // Levels arrive as 12-bit codes and are kept as 8-bit codes.
    auto level8 = [](int16_t l) { return static_cast<uint16_t>(std::clamp<int>(l, 0, 4095) / 16); };
    requested.trigger_source = static_cast<uint16_t>(source1);
    requested.trigger2_source = static_cast<uint16_t>(source2);
    // The coupling word may carry sensitivity and filter bits: kept as given.
    requested.ext_coupling = static_cast<uint16_t>(extCoupling);
    requested.ext_gain = static_cast<uint16_t>(extRange);
    requested.trigger_slope = static_cast<uint16_t>(slope1);
    requested.trigger2_slope = static_cast<uint16_t>(slope2);
    requested.trigger_level = level8(level1);
    requested.trigger2_level = level8(level2);
    requested.trigger_depth = depth;
    changed = true;
    return ok ? 1 : 0;
}

int16_t DemoBoard::triggerControl(int16_t source, int16_t extCoupling, int16_t extRange, int16_t slope, int16_t level,
                                  uint32_t depth)
{
    bool ok = accept(validSource(source), tarn::kErrTriggerSource, source, 1);
    ok = acceptExternal(extCoupling, extRange) && ok;
    ok = accept(validSlope(slope), tarn::kErrTriggerSlope, slope, 1) && ok;
    ok = acceptDepth(depth) && ok;
    requested.trigger_source = static_cast<uint16_t>(source);
    requested.ext_coupling = static_cast<uint16_t>(extCoupling);
    requested.ext_gain = static_cast<uint16_t>(extRange);
    requested.trigger_slope = static_cast<uint16_t>(slope);
    requested.trigger_level = static_cast<uint16_t>(std::clamp<int>(level, 0, 255));  // an 8-bit code here
    requested.trigger_depth = depth;
    changed = true;
    return ok ? 1 : 0;
}

// Source 2 selects the second channel. Every other source, 4 and 5 included, leaves the search to
// the first.
int DemoBoard::sourceChannelIndex() const { return active.trigger_source == 2 ? 1 : 0; }

int16_t DemoBoard::readSample(int channelIndex, uint32_t address) const
{
    if (channelIndex < 0 || channelIndex >= kChannelsPerBoard)
        return 0;
    qx::MutexLock lock(driver_.demoMutex);
    return channels_[channelIndex]->readSample(address);
}

// The common path of the three transfer calls, which differ only in what they return. Channels are
// numbered from 1.
bool DemoBoard::copyOut(uint32_t address, int16_t channel, int16_t* buffer, uint32_t count)
{
    if (!buffer || channel < 1 || channel > kChannelsPerBoard)
        return false;
    qx::MutexLock lock(driver_.demoMutex);
    channels_[channel - 1]->transfer(address, buffer, count);
    return true;
}

int16_t DemoBoard::transfer(uint32_t address, int16_t channel, int16_t* buffer, uint32_t count)
{
    return copyOut(address, channel, buffer, count) ? 1 : 0;
}

int16_t* DemoBoard::transfer2(uint32_t address, int16_t channel, int16_t* buffer, uint32_t count)
{
    return copyOut(address, channel, buffer, count) ? buffer : nullptr;
}

int32_t DemoBoard::transfer3(uint32_t address, int16_t channel, int16_t* buffer, uint32_t count)
{
    copyOut(address, channel, buffer, count);
    return 0;  // the samples start at the buffer's first byte
}

int16_t DemoBoard::triggerViewTransfer(int16_t channel, int16_t* buffer, uint32_t count)
{
    if (!buffer || channel < 1 || channel > kChannelsPerBoard)
        return 0;
    qx::MutexLock lock(driver_.demoMutex);
    channels_[channel - 1]->triggerViewTransfer(viewOffset, buffer, count);
    return 1;
}

int16_t* DemoBoard::triggerViewTransfer2(int16_t channel, int16_t* buffer, uint32_t count)
{
    return triggerViewTransfer(channel, buffer, count) ? buffer : nullptr;
}

int32_t DemoBoard::triggerViewTransfer3(int16_t channel, int16_t* buffer, uint32_t count)
{
    triggerViewTransfer(channel, buffer, count);
    return 0;
}

// ---------------------------------------------------------------------------
// Driver
// ---------------------------------------------------------------------------
DemoDriver::DemoDriver(bool two)
    : twoBoards(two),
      force(qx::Event::create(qx::Event::Reset::Manual, false)),
      abort(qx::Event::create(qx::Event::Reset::Manual, false)),
      shutdown(qx::Event::create(qx::Event::Reset::Manual, false)),
      stateChange(stateChangeEvent()),
      demoMutex(qx::createNamedMutex(kDemoMutexName))
{}

// The workers use the driver's events, boards and random generator, so they must have ended before
// those members are destroyed.
DemoDriver::~DemoDriver() { shutdownWorkers(); }

// Returns how many boards came up. All boards are created before the first one starts its workers,
// so the list no longer grows once a thread can read it.
int DemoDriver::initialize()
{
    rng.seed(static_cast<uint32_t>(std::time(nullptr)));
    const int count = twoBoards ? 2 : 1;
    for (int b = 1; b <= count; ++b)
        boards.push_back(std::make_unique<DemoBoard>(*this, b));
    int ok = 0;
    for (auto& b : boards)
        if (b->initialize())
            ++ok;
    current = boards.front().get();
    currentNumber = 1;
    return ok;
}

void DemoDriver::shutdownWorkers()
{
    // The event is manual-reset, so one set wakes every worker. It must precede the joins, which
    // would otherwise wait forever.
    shutdown->set();
    for (auto& b : boards)
        for (int c = 0; c < kChannelsPerBoard; ++c)
            b->channel(c).joinWorker();
}

// The flag stops a search that is running; the event wakes a worker already asleep after finding
// nothing. The event stays set, so a force that arrives during the search is not lost.
void DemoDriver::signalForce()
{
    interrupt.store(true, std::memory_order_release);
    force->set();
}

void DemoDriver::signalAbort()
{
    interrupt.store(true, std::memory_order_release);
    abort->set();
}

// A channel counts as busy from startCapture() until its worker sets done, so one unfinished
// channel keeps the whole driver busy.
bool DemoDriver::busy() const
{
    for (const auto& b : boards)
        for (int c = 0; c < kChannelsPerBoard; ++c)
            if (!b->channel(c).done->isSet())
                return true;
    return false;
}

int16_t DemoDriver::startCapture()
{
    // The workers own the active records and the queues while they run:
    // a start during a capture is refused.
    if (busy())
        return 0;
    for (auto& b : boards)
        for (int c = 0; c < kChannelsPerBoard; ++c) {
            // Reset here and not in the worker, so that busy() is true at once and a second start
            // is refused. A dataReady left set would let the search run before the new data
            // exists.
            b->channel(c).done->reset();
            b->channel(c).dataReady->reset();
        }
    // Once per capture, before any worker runs: a channel that finishes
    // early must not wipe a force meant for the searching channel.
    force->reset();
    abort->reset();
    interrupt.store(false, std::memory_order_release);

    for (auto& b : boards) {
        b->triggers[0].armed = false;
        b->triggers[0].triggered = false;
        // A count of 0 in multiple-record mode means as many as fit: 1048576 samples over two
        // channels at depth 4096 give 128. The inner max avoids a division by zero, the outer one
        // ensures at least one record.
        if (b->requested.multiple_record && b->requested.record_count < 1) {
            const uint32_t td = b->active.trigger_depth;
            b->requested.record_count =
                std::max<uint32_t>(1, (boardMemory() / kChannelsPerBoard) / std::max<uint32_t>(td, 1));
        }
        // Catches multiple-record settings written to the requested record without the changed
        // flag being set.
        if (b->requested.multiple_record != b->active.multiple_record ||
            b->requested.record_count != b->active.record_count)
            b->changed = true;
        qx::MutexLock lock(demoMutex);
        if (b->changed) {
            b->active = b->requested;
            b->changed = false;
        }
        for (int c = 0; c < kChannelsPerBoard; ++c)
            b->channel(c).clearQueues();
    }
    // A separate loop, because a worker reads the master's active record and the searching one
    // writes to every channel's queue. All boards must be ready before the first worker wakes.
    for (auto& b : boards)
        for (int c = 0; c < kChannelsPerBoard; ++c)
            b->channel(c).start->set();
    return 1;
}

}  // namespace mockcard
