// libsy3300ctrl: the Synthora generator board control.
#include "hardware/genctrl/sy3300ctrl.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "hardware/capabilities/cardtables.h"
#include "hardware/genctrl/wavelink.h"
#include "platform/module/moduleversion.h"
#include "platform/sync/sync.h"

namespace {

// Generator sample-rate entry (32 bytes).
struct GenRateEntry {
    int16_t rate;
    // Unit code of the rate: 1 is Hz, 2 kHz, 3 MHz; 5 marks the external clock and 6 single step.
    int16_t multiplier;
    uint32_t mask;  // board types offering it
    // For clocked rows this is 1e9 divided by the rate in Hz: 20 with unit 3 is 20 MHz, hence
    // 50.0.
    double period_ns;
    char name[16];
};
static_assert(sizeof(GenRateEntry) == 32);

// The three board type bits 0x0400, 0x0800 and 0x1000 together.
constexpr uint32_t kAll = 0x1C00;

// GetGenSRTable hands out each row's position in this table, so inserting or reordering rows
// changes the numbers its callers receive.
constexpr GenRateEntry kGenRates[] = {
    {5, 5, kAll, 1000.0, "External"}, {6, 6, kAll, 0.0, "Single Step"}, {1, 1, kAll, 1e9, "1 Hz"},
    {2, 1, kAll, 5e8, "2 Hz"},        {5, 1, kAll, 2e8, "5 Hz"},        {10, 1, kAll, 1e8, "10 Hz"},
    {20, 1, kAll, 5e7, "20 Hz"},      {50, 1, kAll, 2e7, "50 Hz"},      {100, 1, kAll, 1e7, "100 Hz"},
    {200, 1, kAll, 5e6, "200 Hz"},    {500, 1, kAll, 2e6, "500 Hz"},    {1, 2, kAll, 1e6, "1 KHz"},
    {2, 2, kAll, 5e5, "2 KHz"},       {5, 2, kAll, 2e5, "5 KHz"},       {10, 2, kAll, 1e5, "10 KHz"},
    {20, 2, kAll, 5e4, "20 KHz"},     {50, 2, kAll, 2e4, "50 KHz"},     {100, 2, kAll, 1e4, "100 KHz"},
    {200, 2, kAll, 5e3, "200 KHz"},   {500, 2, kAll, 2e3, "500 KHz"},   {1, 3, kAll, 1000.0, "1 MHz"},
    {2, 3, kAll, 500.0, "2 MHz"},     {5, 3, kAll, 200.0, "5 MHz"},     {10, 3, kAll, 100.0, "10 MHz"},
    {20, 3, 0x1400, 50.0, "20 MHz"},  {25, 3, 0x0800, 40.0, "25 MHz"},  {40, 3, 0x1400, 25.0, "40 MHz"},
    {50, 3, 0x0800, 20.0, "50 MHz"},  {80, 3, 0x0400, 12.5, "80 MHz"},
};
static_assert(std::size(kGenRates) == 29);

// Generator range entry (20 bytes).
struct GenRangeEntry {
    int16_t code;
    int16_t zero;
    // Board type bits offering the range. A mask of 0 matches no type, which keeps the 10 V row
    // out of GetGenRangeTable's answer.
    uint32_t mask;
    char name[12];
};
static_assert(sizeof(GenRangeEntry) == 20);

constexpr GenRangeEntry kGenRanges[] = {
    {0, 0, 0, "+/- 10V"},       {1, 0, kAll, "+/- 5V"},     {2, 0, 0x400, "+/- 2V"},    {3, 0, 0x400, "+/- 1V"},
    {4, 0, 0x400, "+/- 500mV"}, {5, 0, 0x400, "+/- 200mV"}, {6, 0, 0x400, "+/- 100mV"},
};

// "No Filter" must stay first: GetGenFilterTable gives TTL boards only the first row. Rows are
// copied out byte for byte.
constexpr GenFilterRow kGenFilters[] = {
    {0, 0, 0, "No Filter"},
    {1, 1, 0, "20 Mhz"},
    {3, 3, 0, "5 Mhz"},
};

// Compares whole type values, unlike the table masks, which are tested bit by bit.
bool ttlType(uint16_t type) { return type == tgen::kBoardSY7700 || type == tgen::kBoardSYK10; }

// Volts from zero to the end of the range. Code 3, the 1 V range, has no case of its own and
// shares the default with unknown codes.
double halfRangeOfCode(int code)
{
    switch (code) {
        case 0:
            return 10.0;
        case 1:
            return 5.0;
        case 2:
            return 2.0;
        case 4:
            return 0.5;
        case 5:
            return 0.2;
        case 6:
            return 0.1;
        default:
            return 1.0;
    }
}

int16_t board16(int board) { return static_cast<int16_t>(board); }

}  // namespace

SY3300Control::SY3300Control() : SY3300Control(1, 1) {}

// The board count and selection must be set before DefaultInit, which uses them to count channels
// and to choose the board each record is read from.
SY3300Control::SY3300Control(int boards, int board)
{
    m_boardsInSystem = boards;
    m_multiBoard = boards > 1;
    m_selectedBoard = board;
    SY3300Control::DefaultInit();
}

SY3300Control::~SY3300Control()
{
    // The worker calls Generate and AbortGeneration on this object: end it
    // before the locks and records it uses go away.
    try {
        // Returns only after the worker has been joined. An exception leaving a destructor would
        // end the program, so it is swallowed here.
        StopControlThread();
    } catch (...) {}
    m_parameters = nullptr;
    m_driverRecords = nullptr;
    m_parameterPages.release();
    m_driverPages.release();
    m_accessMutex.reset();
    m_configMutex.reset();
}

// Counts the channels, creates the two named mutexes and fills both record arrays. The mutexes
// come before the early return, so they are created even when no channel was found.
void SY3300Control::DefaultInit()
{
    int channels = 0;
    for (int b = 1; b <= m_boardsInSystem; ++b)
        channels += GetNumberOfChannelsOnBoard(b);
    m_channelsInSystem = channels;

    m_configMutex = qx::createNamedMutex(kSynthoraConfigMutexName);
    m_accessMutex = qx::createNamedMutex(kSynthoraAccessMutexName);
    if (channels <= 0)
        return;

    const std::size_t bytes = static_cast<std::size_t>(channels) * sizeof(tgen_driver_info_type);
    m_parameterPages = qx::PageBlock::allocate(bytes);
    m_driverPages = qx::PageBlock::allocate(bytes);
    // Both arrays exist or neither does. Setting the channel count to 0 makes the range checks of
    // the other methods refuse every channel.
    if (!m_parameterPages || !m_driverPages) {
        m_parameterPages.release();
        m_driverPages.release();
        m_channelsInSystem = 0;
        return;
    }
    m_parameters = m_parameterPages.as<tgen_driver_info_type>();
    m_driverRecords = m_driverPages.as<tgen_driver_info_type>();
    for (int k = 0; k < channels; ++k) {
        tgen_driver_info_type record{};
        FillUpDriverStructure(k, &record);
        m_parameters[k] = record;
        m_driverRecords[k] = record;
    }
}

void SY3300Control::FillUpDriverStructure(int k, tgen_driver_info_type* record)
{
    {
        // The info call takes no board number and reads the selected board, so selection and
        // reading stay together under one lock.
        qx::MutexLock config(m_configMutex);
        // The driver numbers boards from 1; channel index k is board k + 1.
        wavelink::tgen_select_board(board16(m_multiBoard ? k + 1 : m_selectedBoard));
        wavelink::tgen_get_driver_info(record);
    }
    if (ttlType(record->board_type))
        m_digital = true;
    // From here on the driver's values are replaced by start settings. By the rate table's unit
    // codes the first channel runs at 20 MHz and later ones on the external clock. Trigger source
    // 1 is the one for which Generate fires a software trigger.
    record->generate_mode = 2;
    record->sample_rate = 20;
    record->sample_multiplier = k == 0 ? 3 : 5;
    record->outer_loop_count = 0;
    record->output_gain = 3;
    record->output_filter = 0;
    record->trigger_source = 1;
    record->trigger_word2 = 0;
    record->trigger_word3 = 1;
    record->trigger_word4 = 192;
}

// With several boards channel n is board n; with one, whatever channel is passed leads to the
// selected board.
int SY3300Control::boardOf(int channel) const { return m_multiBoard ? channel : m_selectedBoard; }
int SY3300Control::firstBoard() const { return m_multiBoard ? 1 : m_selectedBoard; }

// Channels count from 1, and one out of range gives nullptr. No lock is taken here, unlike in
// GetChannelStructure.
tgen_driver_info_type* SY3300Control::GetDriverStructure(int channel)
{
    if (!m_driverRecords || channel < 1 || channel > m_channelsInSystem)
        return nullptr;
    return &m_driverRecords[channel - 1];
}

// A non-null result comes with the configuration mutex held, where there is one. The caller edits
// the record and then calls ReleaseChannelStructure on the same thread. The checks come before the
// lock, so nullptr means that nothing was locked.
tgen_driver_info_type* SY3300Control::GetChannelStructure(int channel)
{
    if (!m_parameters || channel < 1 || channel > m_channelsInSystem)
        return nullptr;
    if (m_configMutex)
        m_configMutex->lock();
    return &m_parameters[channel - 1];
}

// The ownership test lets a caller release even after a nullptr result, when this thread holds no
// lock.
void SY3300Control::ReleaseChannelStructure()
{
    if (m_configMutex && m_configMutex->isOwnedByCurrentThread())
        m_configMutex->unlock();
}

// Fetches the board's values from the driver into the caller's record; the stored channel records
// stay as they are.
void SY3300Control::GetConfiguration(int channel, tgen_driver_info_type* record)
{
    if (!record)
        return;
    qx::MutexLock config(m_configMutex);
    wavelink::tgen_select_board(board16(boardOf(channel)));
    wavelink::tgen_get_driver_info(record);
}

// Sends one channel's stored record to its board. The configuration lock is taken before the
// access lock, the order Generate names, and is kept to the end because p refers into the shared
// records.
bool SY3300Control::ConfigureGenerator(int channel)
{
    if (!m_parameters || channel < 1 || channel > m_channelsInSystem)
        return false;
    qx::MutexLock config(m_configMutex);
    qx::MutexLock access(m_accessMutex);
    const tgen_driver_info_type& p = m_parameters[channel - 1];
    wavelink::tgen_select_board(board16(boardOf(channel)));
    wavelink::tgen_abort();
    wavelink::tgen_generate_mode(p.generate_mode, p.sample_rate, p.sample_multiplier);
    wavelink::tgen_output_control(p.output_gain, p.output_filter);
    wavelink::tgen_trigger_control(p.trigger_source, p.trigger_word2, p.trigger_word3, p.trigger_word4);
    wavelink::tgen_set_outer_loop_counter(p.outer_loop_count);
    wavelink::tgen_set_sync_out(p.sync_out);
    // Leaves board 1 selected, the one firstBoard gives when there are several.
    if (m_multiBoard)
        wavelink::tgen_select_board(1);
    return true;
}

// start counts samples within the caller's buffer, not an address on the board. The samples are
// turned into codes in a temporary block, which is freed on return.
bool SY3300Control::TransferData(int channel, void* samples, int32_t start, int32_t count)
{
    if (!samples || count <= 0 || start < 0)
        return false;
    // Clearing the two lowest bits rounds down: 10 samples become 8 and the last two are dropped.
    const int32_t n = count & ~int32_t{3};  // the driver loads whole groups of four
    qx::MutexLock access(m_accessMutex);
    // Counts of 1 to 3 round down to 0; the minimum of 4 keeps the request from being for zero
    // bytes.
    qx::PageBlock codesBlock = qx::PageBlock::allocate(static_cast<std::size_t>(std::max(n, 4)) * sizeof(uint16_t));
    if (!codesBlock)
        return false;
    auto* codes = codesBlock.as<uint16_t>();
    SY3300SamplesToCodes(static_cast<const int32_t*>(samples) + start, codes, n);
    wavelink::tgen_select_board(board16(boardOf(channel)));
    wavelink::tgen_load_vram_from_buffer(n, codes, 1, 1);
    return true;
}

// Maps samples to 12-bit codes: -2047 gives 0, 0 gives 2047 and 2048 gives 4095. Limiting comes
// before the cast, since a value such as -3000 would otherwise wrap to a large code.
void SY3300SamplesToCodes(const int32_t* samples, uint16_t* codes, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const int32_t s = samples[i];
        const int32_t limited = s < -2047 ? -2047 : (s > 2048 ? 2048 : s);
        codes[i] = static_cast<uint16_t>(limited + 2047);
    }
}

bool SY3300Control::StopGeneration()
{
    qx::MutexLock access(m_accessMutex);
    wavelink::tgen_select_board(board16(firstBoard()));
    wavelink::tgen_abort();
    return true;
}

// Runs on the worker for an abort action and on the thread that calls StopControlThread, so the
// access lock must hold selection and abort together.
bool SY3300Control::AbortGeneration()
{
    qx::MutexLock access(m_accessMutex);
    wavelink::tgen_select_board(board16(firstBoard()));
    wavelink::tgen_abort();
    return true;
}

bool SY3300Control::Generate()
{
    // The trigger source is read under the configuration lock, which the
    // user interface holds while it edits the records (lock order:
    // configuration, then access).
    uint16_t source = 0;
    {
        // This lock is released before the access lock is taken. Without records the source stays
        // 0 and no software trigger follows.
        qx::MutexLock config(m_configMutex);
        if (m_parameters && m_channelsInSystem > 0)
            source = m_parameters[0].trigger_source;
    }
    qx::MutexLock access(m_accessMutex);
    if (m_multiBoard) {
        for (int b = 1; b <= m_boardsInSystem; ++b) {
            wavelink::tgen_select_board(board16(b));
            wavelink::tgen_dump_data();
        }
    } else {
        wavelink::tgen_select_board(board16(m_selectedBoard));
        wavelink::tgen_dump_data();
    }
    // The trigger comes after each board has had its dump call, and goes to the first board only.
    // The first channel's record alone decides whether it is sent.
    if (source == 1) {
        wavelink::tgen_select_board(board16(firstBoard()));
        wavelink::tgen_software_trigger();
    }
    return true;
}

bool SY3300Control::ForceTrigger()
{
    qx::MutexLock access(m_accessMutex);
    wavelink::tgen_select_board(board16(firstBoard()));
    // Switches the driver to trigger source 1 with the same words as the start settings, so that
    // the software trigger applies whatever source was configured. The stored record is unchanged,
    // and the next ConfigureGenerator sends its source again.
    wavelink::tgen_trigger_control(1, 0, 1, 192);
    wavelink::tgen_software_trigger();
    return true;
}

void SY3300Control::CreateCardName(uint16_t type, char* text, uint32_t length)
{
    if (!text || length == 0)
        return;
    const char* name = type == tgen::kBoardSY3300   ? "SY3300"
                       : type == tgen::kBoardSY7700 ? "SY7700"
                       : type == tgen::kBoardSYK10  ? "SYK10"
                                                    : "NOTHING";
    // length includes the terminator, so longer names are cut: a length of 4 gives "SY3". The
    // check for 0 above keeps length - 1 from wrapping.
    const std::size_t n = std::min<std::size_t>(std::strlen(name), length - 1);
    std::memcpy(text, name, n);
    text[n] = '\0';
}

// With null rows this answers the bytes needed; otherwise it writes the rows that fit and answers
// the bytes written. Walking the table backwards puts the fastest rate first and the external
// clock last; the index is signed so that the loop can end below 0.
uint32_t SY3300Control::GetGenSRTable(uint16_t type, void* rows, uint32_t size)
{
    auto* out = static_cast<unsigned char*>(rows);
    uint32_t written = 0;
    uint32_t needed = 0;
    constexpr uint32_t kRow = sizeof(SRTableRow);
    for (int i = static_cast<int>(std::size(kGenRates)) - 1; i >= 0; --i) {
        const GenRateEntry& e = kGenRates[i];
        // Rates in Hz and single step are left out. A type with only bit 0x0800 gets 16 rows: 50
        // and 25 MHz, the thirteen kHz and MHz rates common to the three types, and the external
        // clock.
        if (!(e.mask & type) || e.multiplier == 1 || e.multiplier == 6)
            continue;
        needed += kRow;
        if (!out || written + kRow > size)
            continue;
        char text[sizeof SRTableRow::text] = "ExtClk";
        if (e.multiplier != 5)
            cardtables::formatRateText(e.rate, e.multiplier, text, sizeof text);
        cardtables::writeRateRow(out + written, e.rate, e.multiplier, static_cast<int16_t>(i), 0, e.period_ns, text);
        written += kRow;
    }
    return out ? written : needed;
}

// Works like GetGenSRTable: size query with null rows, otherwise whole rows as far as they fit. A
// type of 0x0400 gets codes 1 to 6, the other two type bits only code 1.
uint32_t SY3300Control::GetGenRangeTable(uint16_t type, void* rows, uint32_t size)
{
    auto* out = static_cast<unsigned char*>(rows);
    uint32_t written = 0;
    uint32_t needed = 0;
    constexpr uint32_t kRow = sizeof(RangeTableRow);
    for (const GenRangeEntry& e : kGenRanges) {
        if (!(e.mask & type))
            continue;
        needed += kRow;
        if (!out || written + kRow > size)
            continue;
        // Full span in microvolts, twice the half range: code 4 gives 0.5 * 2000000 = 1000000,
        // which is 1 V.
        const double span = halfRangeOfCode(e.code) * 2000000.0;
        char text[sizeof RangeTableRow::text] = "TTL";
        if (!ttlType(type))
            cardtables::formatRangeText(span, text, sizeof text, cardtables::UnitStyle::Generator);
        cardtables::writeRangeRow(out + written, e.code, 0, span, text);
        written += kRow;
    }
    return out ? written : needed;
}

void SY3300Control::GetGenRangeOffset(uint16_t, int16_t, int16_t& offset1, int16_t& offset2)
{
    offset1 = 0;
    offset2 = 0;
}

uint32_t SY3300Control::GetGenFilterTable(uint16_t type, void* rows, uint32_t size)
{
    const uint32_t count = ttlType(type) ? 1 : static_cast<uint32_t>(std::size(kGenFilters));
    constexpr uint32_t kRow = sizeof(GenFilterRow);
    if (!rows)
        return count * kRow;
    auto* out = static_cast<unsigned char*>(rows);
    uint32_t written = 0;
    // Stops before a row that would not fit whole, so a size smaller than one row writes nothing
    // and answers 0.
    for (uint32_t i = 0; i < count && written + kRow <= size; ++i) {
        std::memcpy(out + written, &kGenFilters[i], kRow);
        written += kRow;
    }
    return written;
}

// The library's version.
QX_DEFINE_SUITE_FILE_VERSION()
