// The card emulator through its exported card-driver functions.
#include "hardware/cardemu/mockcard_testing.h"
#include "hardware/cardemu/signals.h"
#include "hardware/include/tarn_driver_api.h"
#include "platform/sync/sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// An upper limit for waits on the emulator's threads. A wait that succeeds returns at once, so a
// larger value slows down failing tests alone.
constexpr auto kWatchdog = std::chrono::seconds(5);
// Samples per channel in dual mode, half of the default 0x100000 memory. Addresses wrap at this
// value.
constexpr uint32_t kDepth = 0x80000;

// Polls until `cond` holds; false when the watchdog ran out.
template <class F>
bool eventually(F cond)
{
    // The deadline is taken once, and the condition is tested before the clock, so a condition
    // that already holds succeeds without looking at the time.
    const auto end = Clock::now() + kWatchdog;
    while (!cond()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// tarn_busy also answers 0 before the first capture and without a driver, so success here means
// something only after a start that was accepted.
bool waitIdle()
{
    return eventually([] { return tarn_busy() == 0; });
}

// The trigger search has run (address entries exist): a capture without
// trigger now waits for force or abort.
bool waitSearched()
{
    // The answer alone matters; the three addresses are thrown away. Before the first capture
    // there is no entry and the call answers 0, see AddressArithmetic.
    return eventually([] {
        uint32_t t, s, e;
        return tarn_calculate_addresses(0, 2, 20.0f, &t, &s, &e) == 1;
    });
}

// The low byte of the error word holds the detail: 0x0205 gives 5. The high byte is masked off, so
// the tables compare the detail alone.
uint16_t detail() { return static_cast<uint16_t>(tarn_get_error_code()) & 0xFF; }

// Answers for the board that is current at the time of the call, so tests select a board first.
// The record starts zeroed and holds no stack garbage if the call fills nothing.
tarn_driver_info_type info()
{
    tarn_driver_info_type r{};
    tarn_get_driver_info(&r);
    return r;
}

// Zeros double as "no such record": the driver answers zeros for a record without entry, and the
// defaults look the same.
struct Addresses {
    uint32_t trigger = 0, start = 0, end = 0;
};
// The trigger, start and end of the current board's first record. 20.0 is the sample interval in
// nanoseconds at 50 MHz. The call's answer is ignored, so a missing entry shows up as three zeros.
Addresses addresses()
{
    Addresses a;
    tarn_calculate_addresses(0, 2, 20.0f, &a.trigger, &a.start, &a.end);
    return a;
}

// One noise-free record of a signal at 50 MHz on +/-1 V.
std::vector<int16_t> expectedRecord(int signal)
{
    // This test's own copy of the signal code: noise-free like the emulator's.
    mockcard::forceRandomValue(16383);
    // The forced value must be in place before anything draws a random number, and it is taken
    // back with -1 below. start() forces the emulator's own value separately.
    mockcard::Random rng;
    mockcard::WaveletCounter w;
    // The buffer is sized first because generateRecord gets a bare pointer and no length. A sine
    // at 20 ns takes 1250 samples.
    std::vector<int16_t> r(mockcard::recordLength(signal, 20.0));
    // Code -1 stands for 0 V, and 8192 codes span the 1.0 V range. Voltage is inverted: +0.87 V
    // becomes -1 - 7127 = -7128.
    mockcard::generateRecord(signal, r.data(), 20.0, mockcard::Conversion{-1, 8192, 1.0}, rng, w);
    mockcard::forceRandomValue(-1);
    return r;
}

// For counts above 4 the driver copies count - 4 samples. The helper therefore asks for samples +
// 4 and expects the last four places to keep 0x5A5A. samples must be at least 1, since a count of
// 4 or less is used unchanged.
std::vector<int16_t> transfer(uint32_t address, int16_t channel, uint32_t samples)
{
    std::vector<int16_t> buf(samples + 4, 0x5A5A);
    EXPECT_EQ(tarn_transfer_buffer_2(address, channel, buf.data(), samples + 4), buf.data());
    for (uint32_t i = samples; i < samples + 4; ++i)
        EXPECT_EQ(buf[i], 0x5A5A) << "written past the count at " << i;
    // The canary is cut off, so callers see nothing but card data.
    buf.resize(samples);
    return buf;
}

// Compares each sample with the one a period later. A period as long as the data compares nothing
// and would count as a match; smallestPeriod stops before that.
bool repeatsWith(const std::vector<int16_t>& s, size_t period)
{
    for (size_t i = 0; i + period < s.size(); ++i)
        if (s[i] != s[i + period])
            return false;
    return true;
}

// Tries periods upwards, so the record length is found before its multiples. Callers read at least
// two records: with 2 * 1250 samples, period 1250 is still checked on 1250 pairs. 0 means no
// repetition, or no data.
size_t smallestPeriod(const std::vector<int16_t>& s)
{
    for (size_t p = 1; p < s.size(); ++p)
        if (repeatsWith(s, p))
            return p;
    return 0;
}

// The driver and the forced random value are global to the process, so each test builds the driver
// it needs with start() and TearDown returns both to their initial state. Tests that leave out
// start() run without a driver.
class Emulator : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A test that stopped early may leave a capture waiting for its trigger, so the abort
        // comes before the removal. Without a driver the removal merely answers 0.
        tarn_abort();
        tarn_driver_remove();
        qx_mockcard_force_random(-1);
    }

    // One or two boards, noise-free unless asked otherwise.
    void start(uint16_t option = 0, bool noiseFree = true)
    {
        // Forced before the driver is built, so its draws are fixed from the beginning. With
        // noiseFree false nothing is reset here; that relies on the TearDown of the test before.
        if (noiseFree)
            qx_mockcard_force_random(16383);
        // An all-zero configuration block, as the file reader leaves it when there is no file. The
        // answer is the number of boards built: two for 0xFFFF, one for any other option word.
        char cfg[128] = {};
        ASSERT_EQ(tarn_driver_initialize(cfg, option), option == 0xFFFF ? 2 : 1);
    }

    // A capture without trigger source whose search has run: it now waits
    // for a force or an abort.
    void startWaitingCapture()
    {
        // The arguments are both trigger sources, external coupling and range, both slopes, both
        // levels and the depth. Source 5 in both engines means that no signal can trigger.
        ASSERT_EQ(tarn_trigger_control_2(5, 5, 1, 3, 1, 1, 2048, 2048, 4096, 1, 1), 1);
        ASSERT_EQ(tarn_start_capture(0), 1);
        // Order matters: busy is 1 during the search as well, so only after the search does it
        // prove that the capture is waiting.
        ASSERT_TRUE(waitSearched());
        ASSERT_EQ(tarn_busy(), 1);
    }

    // Sets a trigger depth of 4096 on the current board and runs one capture to its end. The
    // source has to trigger by itself, like 4 (external) or 1 (channel 1); with source 5 the wait
    // would run into the watchdog.
    void captureWithSource(int16_t source)
    {
        ASSERT_EQ(tarn_trigger_control_2(source, 5, 1, 3, 1, 1, 2048, 2048, 4096, 1, 1), 1);
        ASSERT_EQ(tarn_start_capture(0), 1);
        ASSERT_TRUE(waitIdle());
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------
TEST_F(Emulator, WithoutDriverEveryCallAnswersZero)
{
    char text[32] = "x";
    int16_t buf[8] = {};
    EXPECT_EQ(tarn_get_boards_found(), 0);
    EXPECT_EQ(tarn_busy(), 0);
    EXPECT_EQ(tarn_select_board(1), 0);
    EXPECT_EQ(tarn_capture_mode(1, 100, 3), 0);
    EXPECT_EQ(tarn_start_capture(0), 0);
    EXPECT_EQ(tarn_force_capture(0), 0);
    EXPECT_EQ(tarn_transfer_buffer_2(0, 1, buf, 8), nullptr);
    EXPECT_EQ(tarn_mem_read_chan_a(0), 0);
    EXPECT_EQ(tmb_transfer(1, nullptr, 0, 0), 0);
    tmb_board_info_type tmb;
    // The pattern shows whether the call wrote anything. With a driver the same structure is
    // cleared, see DelaysAndSmallEntries.
    std::memset(&tmb, 0xAB, sizeof tmb);
    EXPECT_EQ(tmb_get_board_info(&tmb), 0);
    EXPECT_EQ(tmb.unit_type, 0xABAB);  // untouched
    EXPECT_EQ(tarn_driver_remove(), 0);
    // Texts still answer for board 0, the capability library asks so.
    EXPECT_STREQ(tarn_board_type_size_to_text(text, sizeof text, 3, 0, nullptr, nullptr, nullptr, nullptr), "VEDide1M");

    // A driver that was built and removed must leave the same state as one that never existed.
    start();
    ASSERT_EQ(tarn_driver_remove(), 1);
    EXPECT_EQ(tarn_get_boards_found(), 0);
    EXPECT_EQ(tarn_capture_mode(1, 100, 3), 0);
}

TEST_F(Emulator, BoardsAndSelection)
{
    start();
    EXPECT_EQ(tarn_get_boards_found(), 1);
    EXPECT_EQ(tarn_busy(), 0);  // idle before the first capture
    EXPECT_EQ(tarn_triggered(), 0);

    // A second initialisation replaces the first driver (its threads end).
    start(0xFFFF);
    EXPECT_EQ(tarn_get_boards_found(), 2);
    EXPECT_EQ(tarn_select_board(2), 2);
    // The mode serves as a marker: board 2 gets mode 1 while board 1 keeps the default 2, so
    // info().mode tells which board is current.
    ASSERT_EQ(tarn_capture_mode(1, 100, 3), 1);
    // Boards count from 1. A refused number answers 0 and must leave the selection where it was.
    for (int16_t bad : {0, 3, -1})
        EXPECT_EQ(tarn_select_board(bad), 0);
    EXPECT_EQ(info().mode, 1);  // board 2 is still current
    EXPECT_EQ(tarn_select_board(1), 1);
    EXPECT_EQ(info().mode, 2);

    // Any option word but 0xFFFF builds one board.
    start(0xFFFE);
    EXPECT_EQ(tarn_get_boards_found(), 1);
}

TEST_F(Emulator, DefaultRecordAndDriverStructure)
{
    start();
    uint16_t a = 0, b = 0, type = 0;
    // d starts at 9 because 0 is the expected answer; a call that skipped it would otherwise pass.
    uint32_t d = 9, size = 0;
    ASSERT_NE(tarn_get_driver_info_structure(&a, &b, &type, &d, &size), 0);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 60);
    EXPECT_EQ(type, 0x1006);
    EXPECT_EQ(d, 0u);
    EXPECT_EQ(size, 140u);

    // Every defaulted field, read at its byte offset.
    const tarn_driver_info_type rec = info();
    // Reading raw bytes pins the layout that callers rely on, independent of field names. memcpy
    // avoids misaligned or aliased access.
    unsigned char raw[140];
    std::memcpy(raw, &rec, sizeof raw);
    auto u16 = [&](int off) {
        uint16_t v;
        std::memcpy(&v, raw + off, 2);
        return uint32_t(v);
    };
    auto u32 = [&](int off) {
        uint32_t v;
        std::memcpy(&v, raw + off, 4);
        return v;
    };
    auto f32 = [&](int off) {
        float v;
        std::memcpy(&v, raw + off, 4);
        return v;
    };
    // The width selects a 2-byte or 4-byte read. The two floats and the leftover bytes are checked
    // after the loop, so together the checks cover all 140 bytes.
    const struct {
        int offset;
        int width;
        uint32_t value;
    } golden[] = {
        {0x00, 2, 0},     {0x02, 2, 0},       {0x04, 2, 0xFFFF}, {0x08, 4, 0x100000},   {0x0C, 4, 0x80000},
        {0x10, 2, 0},     {0x12, 2, 2},       {0x14, 2, 1},      {0x16, 2, 1},          {0x18, 2, 50},
        {0x1A, 2, 3},     {0x1C, 2, 2},       {0x1E, 2, 2},      {0x20, 2, 1},          {0x22, 2, 3},
        {0x24, 2, 3},     {0x26, 2, 3},       {0x28, 4, 4096},   {0x2C, 2, 128},        {0x2E, 2, 1},
        {0x30, 2, 1},     {0x32, 2, 64},      {0x34, 2, 0},      {0x36, 2, 0xFFFF},     {0x38, 2, 8192},
        {0x3A, 2, 14},    {0x3C, 2, 0},       {0x48, 4, 0},      {0x4C, 2, 128},        {0x4E, 2, 1},
        {0x50, 2, 5},     {0x52, 2, 0},       {0x54, 2, 0},      {0x56, 2, 0},          {0x58, 2, 6},
        {0x5A, 2, 0x110}, {0x5C, 4, 0x14000}, {0x60, 2, 4},      {0x64, 4, 0xFFFFFFFF}, {0x68, 4, 8192},
        {0x6C, 2, 0},     {0x6E, 2, 0},       {0x70, 4, 1},      {0x74, 4, 0},          {0x78, 2, 1},
        {0x7A, 2, 50},    {0x7C, 2, 0},       {0x7E, 2, 50},     {0x80, 2, 0},          {0x82, 2, 50},
        {0x84, 2, 1},
    };
    for (const auto& g : golden)
        EXPECT_EQ(g.width == 2 ? u16(g.offset) : u32(g.offset), g.value) << "offset 0x" << std::hex << g.offset;
    EXPECT_EQ(f32(0x40), 1000000.0f);
    EXPECT_EQ(f32(0x44), 50000000.0f);
    // The bytes that neither the table nor the floats cover. They must be zero too, so a field
    // that grows or moves into them is noticed.
    for (int off : {0x06, 0x07, 0x3E, 0x3F, 0x62, 0x63, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B})
        EXPECT_EQ(raw[off], 0) << "offset 0x" << std::hex << off;
}

// ---------------------------------------------------------------------------
// Validation: a refused argument is replaced, the detail goes into the
// error word and the call answers 0.
// ---------------------------------------------------------------------------
TEST_F(Emulator, ValidationTable)
{
    // The rows run in order on one board and share its state. A row may start from what earlier
    // ones stored, so moving or removing one can change the expectations of those after it.
    start();
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing. kDepth can still be used in
        // them because it is a compile-time constant.
        int16_t (*call)();
        int16_t result;
        uint16_t detail;  // 0: none recorded
        bool (*check)(const tarn_driver_info_type&);
    };
    // In dual mode depths round down to 64: 100050 becomes 1563 * 64 = 100032, and 100000 becomes
    // 1562 * 64 = 99968. The largest accepted depth is kDepth - 128 = 524160; one more is refused
    // and replaced by 8192. Levels of the two-engine call are clamped to 0..4095 and divided by
    // 16, so 4095 is stored as 255.
    const Case cases[] = {
        {"100 MHz refused in dual mode", [] { return tarn_capture_mode(2, 100, 3); }, 0, 4,
         [](const tarn_driver_info_type& r) { return r.mode == 2 && r.sample_rate == 50 && r.depth == 0x80000; }},
        {"single mode 100 MHz", [] { return tarn_capture_mode(1, 100, 3); }, 1, 0,
         [](const tarn_driver_info_type& r) {
             // Single mode gives the whole memory to one channel, twice the dual depth. The next
             // row returns to dual mode, which the rows after it expect.
             return r.mode == 1 && r.sample_rate == 100 && r.sample_rate_hz == 1e8f && r.depth == 0x100000;
         }},
        {"mode word with flags keeps mode & 3", [] { return tarn_capture_mode(0x0102, 50, 3); }, 1, 0,
         [](const tarn_driver_info_type& r) { return r.mode == 2 && r.sample_rate == 50 && r.depth == 0x80000; }},
        {"bad mode falls back to dual", [] { return tarn_capture_mode(3, 50, 3); }, 0, 2,
         [](const tarn_driver_info_type& r) { return r.mode == 2 && r.sample_rate == 50; }},
        {"unknown rate", [] { return tarn_capture_mode(2, 7, 3); }, 0, 4,
         [](const tarn_driver_info_type& r) { return r.sample_rate == 50 && r.sample_rate_hz == 5e7f; }},
        {"external clock is not offered", [] { return tarn_capture_mode(2, 1, 5); }, 0, 4,
         [](const tarn_driver_info_type& r) { return r.sample_multiplier == 3; }},
        {"range index 0 (+/-10 V)", [] { return tarn_input_control(1, 1, 1, 0); }, 0, 7,
         [](const tarn_driver_info_type& r) { return r.chan1_range == 3 && r.chan1_coupling == 1; }},
        {"range with a high byte", [] { return tarn_input_control(2, 1, 2, 0x0104); }, 0, 7,
         [](const tarn_driver_info_type& r) { return r.chan2_range == 3; }},
        {"channel 3", [] { return tarn_input_control(3, 1, 2, 6); }, 0, 6,
         [](const tarn_driver_info_type& r) { return r.chan1_range == 6; }},
        {"coupling 3", [] { return tarn_input_control(2, 1, 3, 4); }, 0, 5,
         [](const tarn_driver_info_type& r) { return r.chan2_coupling == 1 && r.chan2_range == 4; }},
        {"gain word fields", [] { return tarn_input_control(2, 7, 2, 0x94); }, 1, 0,
         [](const tarn_driver_info_type& r) {
             // 0x94 splits into 0x80 for the impedance, 0x10 for the range bit and 4 for the range
             // index.
             return r.chan2_input == 7 && r.chan2_range == 4 && r.chan2_range_bit == 16 && r.chan2_impedance == 128;
         }},
        {"dual depth rounds to 64", [] { return tarn_trigger_control_2(1, 5, 1, 3, 1, 1, 2048, 2048, 100050, 1, 1); },
         1, 0, [](const tarn_driver_info_type& r) { return r.trigger_depth == 100032; }},
        {"depth 100000", [] { return tarn_trigger_control_2(1, 5, 1, 3, 1, 1, 2048, 2048, 100000, 1, 1); }, 1, 0,
         [](const tarn_driver_info_type& r) { return r.trigger_depth == 99968; }},
        {"depth beyond the memory", [] { return tarn_trigger_control_2(1, 5, 1, 3, 1, 1, 2048, 2048, 600000, 1, 1); },
         0, 8, [](const tarn_driver_info_type& r) { return r.trigger_depth == 8192; }},
        {"depth at the dual limit",
         [] { return tarn_trigger_control_2(1, 5, 1, 3, 1, 1, 2048, 2048, kDepth - 128, 1, 1); }, 1, 0,
         [](const tarn_driver_info_type& r) { return r.trigger_depth == kDepth - 128; }},
        {"depth just past the dual limit",
         [] { return tarn_trigger_control_2(1, 5, 1, 3, 1, 1, 2048, 2048, kDepth - 127, 1, 1); }, 0, 8,
         [](const tarn_driver_info_type& r) { return r.trigger_depth == 8192; }},
        {"levels clamp and divide by 16", [] { return tarn_trigger_control_2(1, 5, 1, 3, 1, 1, 4095, -5, 4096, 1, 1); },
         1, 0, [](const tarn_driver_info_type& r) { return r.trigger_level == 255 && r.trigger2_level == 0; }},
        {"sources out of range", [] { return tarn_trigger_control_2(9, 9, 1, 3, 1, 1, 2048, 2048, 4096, 1, 1); }, 0, 11,
         [](const tarn_driver_info_type& r) { return r.trigger_source == 1 && r.trigger2_source == 5; }},
        {"slope 3", [] { return tarn_trigger_control_2(1, 5, 1, 3, 3, 2, 2048, 2048, 4096, 1, 1); }, 0, 10,
         [](const tarn_driver_info_type& r) { return r.trigger_slope == 1 && r.trigger2_slope == 2; }},
        {"coupling word with sensitivity and filter kept",
         [] { return tarn_trigger_control_2(2, 4, 0x3202, 1, 2, 1, 2048, 2048, 4096, 1, 1); }, 1, 0,
         [](const tarn_driver_info_type& r) {
             // The low byte 2 is a valid coupling, and the word is stored whole, including the
             // bits above it.
             return r.ext_coupling == 0x3202 && r.ext_gain == 1 && r.trigger_source == 2 && r.trigger2_source == 4;
         }},
        {"external coupling 3", [] { return tarn_trigger_control_2(1, 5, 3, 3, 1, 1, 2048, 2048, 4096, 1, 1); }, 0, 5,
         [](const tarn_driver_info_type& r) { return r.ext_coupling == 1; }},
        {"external range 2", [] { return tarn_trigger_control_2(1, 5, 1, 2, 1, 1, 2048, 2048, 4096, 1, 1); }, 0, 7,
         [](const tarn_driver_info_type& r) { return r.ext_gain == 1; }},
        {"one engine: 8-bit level clamps", [] { return tarn_trigger_control(4, 2, 3, 2, 300, 4096); }, 1, 0,
         [](const tarn_driver_info_type& r) {
             // This call takes an 8-bit level that is clamped, not divided: 300 becomes 255.
             // Clamping is no refusal, so the call answers 1 and records no detail.
             return r.trigger_level == 255 && r.trigger_source == 4 && r.trigger_slope == 2;
         }},
        {"one engine: negative level", [] { return tarn_trigger_control(1, 1, 3, 1, -3, 4096); }, 1, 0,
         [](const tarn_driver_info_type& r) { return r.trigger_level == 0; }},
    };
    for (const Case& c : cases) {
        // The error word keeps its last detail, so it is cleared before each row. Otherwise a row
        // that expects 0 would see the refusal of an earlier one.
        tarn_make_error_code(0, 0);
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(detail(), c.detail) << c.what;
        EXPECT_TRUE(c.check(info())) << c.what;
    }
}

TEST_F(Emulator, RejectedRateKeepsModeAndDepth)
{
    start();
    ASSERT_EQ(tarn_capture_mode(1, 100, 3), 1);
    // The stored 100 MHz differs from the default 50, so the checks can tell keeping the rate from
    // falling back to the default.
    EXPECT_EQ(tarn_capture_mode(1, 7, 3), 0);
    const tarn_driver_info_type r = info();
    EXPECT_EQ(r.mode, 1);
    EXPECT_EQ(r.sample_rate, 100);
    EXPECT_EQ(r.depth, 0x100000u);  // from the stored mode, not a quarter of the memory
}

TEST_F(Emulator, SingleModeDepthRoundsTo128OnceActive)
{
    start();
    ASSERT_EQ(tarn_capture_mode(1, 100, 3), 1);
    captureWithSource(4);  // makes single mode the active configuration
    EXPECT_EQ(tarn_trigger_control_2(4, 5, 1, 3, 1, 1, 2048, 2048, 100050, 1, 1), 1);
    // 100050 rounds down to 781 * 128 = 99968; with the dual step of 64 it would be 100032.
    EXPECT_EQ(info().trigger_depth, 99968u);
    EXPECT_EQ(tarn_trigger_control_2(4, 5, 1, 3, 1, 1, 2048, 2048, 600000, 1, 1), 1);
    // 600000 is refused in dual mode but fits the single-mode memory of 1048576 samples. It rounds
    // down to 4687 * 128 = 599936.
    EXPECT_EQ(info().trigger_depth, 599936u);
}

TEST_F(Emulator, ErrorWord)
{
    start();
    // The low byte of each argument is kept: 0x102 gives the high byte 02 and 0x305 the low byte
    // 05. Two zeros therefore clear the word.
    EXPECT_EQ(tarn_make_error_code(0x102, 0x305), 0x0205);
    EXPECT_EQ(tarn_get_error_code(), 0x0205);
}

// ---------------------------------------------------------------------------
// Captures
// ---------------------------------------------------------------------------
TEST_F(Emulator, ExternalSourceCompletesAtOnce)
{
    start();
    captureWithSource(4);
    EXPECT_NE(tarn_triggered(), 0);
    // The end is trigger + depth + 1 = 0 + 4096 + 1, and the start is the address after it.
    const Addresses a = addresses();
    EXPECT_EQ(a.trigger, 0u);
    EXPECT_EQ(a.end, 4097u);
    EXPECT_EQ(a.start, 4098u);
}

TEST_F(Emulator, NoSourceWaitsForForce)
{
    start();
    ASSERT_NO_FATAL_FAILURE(startWaitingCapture());
    EXPECT_EQ(tarn_triggered(), 0);
    // The refused start must leave the waiting capture alone: the force below still has to
    // complete it.
    EXPECT_EQ(tarn_start_capture(0), 0);  // no second start while busy
    tarn_force_capture(1);
    ASSERT_TRUE(waitIdle());
    EXPECT_NE(tarn_triggered(), 0);
    EXPECT_EQ(addresses().trigger, 624u);  // t0 of the noise-free draw
}

TEST_F(Emulator, NoSourceEndsOnAbort)
{
    start();
    ASSERT_NO_FATAL_FAILURE(startWaitingCapture());
    tarn_board_abort_capture(1);
    ASSERT_TRUE(waitIdle());
    EXPECT_NE(tarn_triggered(), 0);  // set on abort too
}

TEST_F(Emulator, ForceIssuedRightAfterStartIsNotLost)
{
    start();
    ASSERT_EQ(tarn_trigger_control_2(5, 5, 1, 3, 1, 1, 2048, 2048, 4096, 1, 1), 1);
    // The force races with the capture thread, and one round could pass by luck of timing. Nothing
    // waits between start and force on purpose.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(tarn_start_capture(0), 1);
        tarn_board_force_capture(1);
        ASSERT_TRUE(waitIdle()) << "round " << round;
    }
    // The next capture starts with the force cleared again.
    ASSERT_EQ(tarn_start_capture(0), 1);
    // Once the search has ended without a trigger, a force left over from the rounds would
    // complete the capture. Busy still being 1 shows it was cleared.
    ASSERT_TRUE(waitSearched());
    EXPECT_EQ(tarn_busy(), 1);
    tarn_abort();
    ASSERT_TRUE(waitIdle());
}

TEST_F(Emulator, EveryChangeOfTriggeredAndBusyIsSignalledOnTheStateChangeEvent)
{
    // A caller that sleeps on the event between its polls sees every change:
    // waiting on it never runs into the watchdog while the state still has
    // to change.
    start();
    // Opened once before the first round, so this one handle has to deliver the signals of all
    // later captures.
    const std::shared_ptr<qx::Event> change = qx::openNamedEvent(tarn::kStateChangeEventName);
    ASSERT_TRUE(change);
    // The state is tested before each wait, so a signal without a relevant change just leads to
    // another test. A wait that gets no signal within the watchdog answers false.
    auto sleepUntil = [&](auto done) {
        while (!done())
            if (!change->wait(std::chrono::duration_cast<std::chrono::milliseconds>(kWatchdog)).acquired())
                return false;
        return true;
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // External source: triggered and done at once.
        ASSERT_EQ(tarn_trigger_control_2(4, 5, 1, 3, 1, 1, 2048, 2048, 4096, 1, 1), 1);
        ASSERT_EQ(tarn_start_capture(0), 1);
        // Triggered and busy change separately, and the event is waited for until each has its
        // final state. Both may already have changed before the first test, in which case nothing
        // sleeps.
        ASSERT_TRUE(sleepUntil([] { return tarn_triggered() != 0; }));
        ASSERT_TRUE(sleepUntil([] { return tarn_busy() == 0; }));
        // No source: the force, then the end.
        ASSERT_NO_FATAL_FAILURE(startWaitingCapture());
        tarn_force_capture(1);
        // startWaitingCapture polls without using the event, so a signal from the start may still
        // be pending. The loop absorbs it by testing again.
        ASSERT_TRUE(sleepUntil([] { return tarn_triggered() != 0 && tarn_busy() == 0; }));
    }
}

TEST_F(Emulator, SineTriggersAndReadsBackExactly)
{
    start();
    // Range index 3 is the +/-1 V that expectedRecord computes with; another index would scale the
    // codes differently.
    ASSERT_EQ(tarn_input_control(1, 1, 2, 3), 1);
    captureWithSource(1);
    ASSERT_NE(tarn_triggered(), 0);
    const Addresses a = addresses();
    EXPECT_EQ(a.trigger, 0u);
    EXPECT_EQ(a.end, a.trigger + 4097);
    EXPECT_EQ(a.start, a.end + 1);

    const auto sine = expectedRecord(mockcard::kSine);
    const auto tri = expectedRecord(mockcard::kTriangle);
    // 1250 samples of 20 ns are a record of 25 microseconds, which the card memory repeats.
    ASSERT_EQ(sine.size(), 1250u);

    // Exactly count - 4 samples, from the start address round the record.
    const auto got = transfer(a.start % kDepth, 1, 3 * 1250);
    // The start address 4098 lies 348 samples into the record (4098 - 3 * 1250), so the first
    // sample read is sine[348].
    for (size_t k = 0; k < got.size(); ++k)
        ASSERT_EQ(got[k], sine[(a.start + k) % 1250]) << k;
    EXPECT_EQ(smallestPeriod(got), 1250u);
    const auto ch2 = transfer(a.start % kDepth, 2, 3 * 1250);
    for (size_t k = 0; k < ch2.size(); ++k)
        ASSERT_EQ(ch2[k], tri[(a.start + k) % 1250]) << k;

    EXPECT_EQ(transfer(a.start, 1, 1000).size(), 1000u);  // 1004 asked, canary checked

    // A rising-voltage crossing at the trigger (codes fall through 0).
    EXPECT_LT(tarn_mem_read_chan_a(a.trigger), 0);
    // kDepth is added before subtracting because addresses are unsigned: trigger 0 gives 524280,
    // eight samples before it round the memory. Positive codes mean negative voltage, so the
    // voltage rises up to the trigger.
    EXPECT_GT(tarn_mem_read_chan_a((a.trigger + kDepth - 8) % kDepth), 0);
    // The top L samples of the memory map onto the record's end.
    EXPECT_EQ(tarn_mem_read_chan_a(kDepth - 1), sine[1249]);
    // Counted back from the end of the memory: 1250 - 1249 = 1. The address modulo 1250 would not
    // do, since 524288 is no multiple of 1250.
    EXPECT_EQ(tarn_mem_read_chan_b(kDepth - 1249), tri[1]);
    EXPECT_EQ(tarn_mem_read_single(5), sine[5]);
    // The first argument selects the channel, here 2, so the value comes from the triangle.
    EXPECT_EQ(tarn_mem_read_dual(2, 7), tri[7]);
    EXPECT_EQ(tarn_mem_read_master(5), 0);
}

TEST_F(Emulator, TransferEdges)
{
    start();
    captureWithSource(1);
    const auto sine = expectedRecord(mockcard::kSine);

    // Longer than the post-trigger depth from an address after the trigger:
    // the copy is moved to end at the capture's end, (t + depth - n) mod L,
    // a negative value normalised.
    const auto moved = transfer(4098, 1, 5000);
    // 0 + 4096 - 5000 = -904. The C++ remainder keeps the sign, so 1250 is added and the remainder
    // taken again, which gives sample 346.
    EXPECT_EQ(moved[0], sine[(((0 + 4096 - 5000) % 1250) + 1250) % 1250]);

    // A count of 4 or less is used unchanged.
    int16_t small[6] = {9, 9, 9, 9, 9, 9};
    // Count 3 copies three samples from addresses 10, 11 and 12 and leaves the fourth place alone;
    // nothing is subtracted from the count.
    ASSERT_EQ(tarn_transfer_buffer_2(10, 1, small, 3), small);
    EXPECT_EQ(small[2], sine[12]);
    EXPECT_EQ(small[3], 9);

    // The third form answers offset 0; a bad channel writes nothing.
    int16_t buf[10];
    std::fill(std::begin(buf), std::end(buf), int16_t(77));
    EXPECT_EQ(tarn_transfer_buffer_3(0, 1, buf, 10), 0);
    EXPECT_EQ(buf[0], sine[0]);
    std::fill(std::begin(buf), std::end(buf), int16_t(77));
    // The buffer is filled with 77 again first, so an untouched buffer can be told from the data
    // of the call before.
    EXPECT_EQ(tarn_transfer_buffer_2(0, 3, buf, 10), nullptr);
    EXPECT_EQ(buf[0], 77);

    // Trigger view: from the trigger plus the view offset.
    EXPECT_EQ(tarn_set_trigger_view_offset(1245), 1245);
    ASSERT_EQ(tarn_trigger_view_transfer_2(1, buf, 10), buf);
    EXPECT_EQ(buf[0], sine[1245]);
    // Count 10 delivers six samples, 1245 to 1249 and then 1250, which wraps to the record's first
    // sample. This is the last place written.
    EXPECT_EQ(buf[5], sine[0]);
    EXPECT_EQ(tarn_trigger_view_transfer_3(1, buf, 10), 0);
}

TEST_F(Emulator, ReconfiguredRateChangesThePeriod)
{
    start();
    // A first capture at the default rate makes sure that the second one has an existing record to
    // replace.
    captureWithSource(4);
    ASSERT_EQ(tarn_capture_mode(1, 100, 3), 1);
    captureWithSource(4);
    // At 100 MHz a sample takes 10 ns, so the same 25 microseconds need 2500 samples.
    EXPECT_EQ(smallestPeriod(transfer(0, 1, 3 * 2500)), 2500u);
}

TEST_F(Emulator, MultipleRecordAddresses)
{
    start();
    ASSERT_EQ(tarn_multiple_record(1), 1);
    EXPECT_EQ(tarn_multiple_record_acquisitions_32(100), 16);  // refused: the limit
    // The count has to be set before the capture, because the capture generates the records.
    EXPECT_EQ(tarn_multiple_record_acquisitions_32(4), 4);
    EXPECT_EQ(info().record_count, 4u);
    captureWithSource(4);

    for (uint32_t r = 1; r <= 4; ++r)
        for (uint16_t channel : {0x100, 0x101}) {
            // t goes in as the record number, counted from 1, and comes back as the trigger
            // address, so it is set anew for each call. The channel word holds the board in its
            // high byte and the channel, counted from 0, in its low byte.
            uint32_t t = r, s = 0, e = 0;
            EXPECT_EQ(tarn_calculate_mra_addresses(0xFFFF, 0x110, channel, 2, 20.0f, &t, &s, &e, 0), 0);
            // Records of 1250 samples follow each other without a gap, so record 3 triggers at
            // 2500.
            EXPECT_EQ(t, (r - 1) * 1250) << "record " << r;
            EXPECT_EQ(s, t);  // multiple-record start = trigger
            EXPECT_EQ(e, t + 4097);
        }
    // A board, channel or record that does not exist answers zeros.
    for (uint16_t word : {0x200, 0x105, 0x000}) {
        // The record number 1 is valid, so the channel word alone is wrong: board 2, channel 5 and
        // board 0. s and e start at 5 to show that they are overwritten.
        uint32_t t = 1, s = 5, e = 5;
        tarn_calculate_mra_addresses(0xFFFF, 0x110, word, 2, 20.0f, &t, &s, &e, 0);
        EXPECT_EQ(t + s + e, 0u) << word;
    }
    // The reverse case: a valid board and channel, but record 9 of four.
    uint32_t t = 9, s = 5, e = 5;
    tarn_calculate_mra_addresses(0xFFFF, 0x110, 0x100, 2, 20.0f, &t, &s, &e, 0);
    EXPECT_EQ(t + s + e, 0u);

    // The data of all four records lie one after the other.
    const auto sine = expectedRecord(mockcard::kSine);
    const auto all = transfer(0, 1, 4 * 1250);
    for (size_t k = 0; k < all.size(); ++k)
        ASSERT_EQ(all[k], sine[k % 1250]);
    // An address far past the records names a record without entry: it
    // counts as trigger 0, and the copy is moved to (0 + 4096 - 5000) mod 5000.
    const auto far = transfer(kDepth - 16, 1, 5000);
    // With four records the copy wraps at 4 * 1250 = 5000, so -904 becomes 4096, which is sample
    // 346 of its record.
    EXPECT_EQ(far[0], sine[4096 % 1250]);
    // 4096 + 904 = 5000 is the wrap point, where the copy goes on with the first record.
    EXPECT_EQ(far[904], sine[0]);

    EXPECT_EQ(tarn_multiple_record(0), 1);
    EXPECT_EQ(info().record_count, 1u);
}

TEST_F(Emulator, AddressArithmetic)
{
    start();
    // The expected value is the second argument minus the first, wrapped at the third: 5 - 10 =
    // -5, plus 100 gives 95. A size of 0 answers 0 instead of dividing.
    EXPECT_EQ(tarn_normalize_address(10, 5, 100), 95u);
    EXPECT_EQ(tarn_normalize_address(0, 0xFFFFFFFFu, 0xFFFFFFFFu), 0u);  // no 32-bit overflow
    EXPECT_EQ(tarn_normalize_address(3, 4, 0), 0u);
    uint32_t t = 0, s = 0, e = 0;
    // Record -1 asks how many records fit. 524288 / 4096 = 128 is capped at 16, 524288 / 65536
    // gives 8, and depth 0 answers 0 without a division.
    EXPECT_EQ(tarn_calculate_mr_addresses(-1, 0xFFFF, 4096, kDepth, 0, 2, 20.0f, &t, &s, &e), 16);
    EXPECT_EQ(tarn_calculate_mr_addresses(-1, 0xFFFF, 65536, kDepth, 0, 2, 20.0f, &t, &s, &e), 8);
    EXPECT_EQ(tarn_calculate_mr_addresses(-1, 0xFFFF, 0, kDepth, 0, 2, 20.0f, &t, &s, &e), 0);
    EXPECT_EQ(tarn_calculate_mr_addresses(3, 0xFFFF, 4096, kDepth, 0, 2, 20.0f, &t, &s, &e), 3);
    EXPECT_EQ(t + s + e, 9u);
    // No capture yet: no entry.
    EXPECT_EQ(tarn_calculate_addresses(0, 2, 20.0f, &t, &s, &e), 0);
    EXPECT_EQ(t + s + e, 0u);
}

TEST_F(Emulator, TwoBoards)
{
    // With noise, a record never repeats inside itself: the smallest period
    // of the read-back data is the record length.
    start(0xFFFF, /*noiseFree=*/false);
    ASSERT_EQ(tarn_trigger_control_2(1, 5, 1, 3, 1, 1, 2048, 2048, 4096, 1, 1), 1);
    // One start runs both boards, and the wait below covers both.
    ASSERT_EQ(tarn_start_capture(0), 1);
    ASSERT_TRUE(waitIdle());
    ASSERT_NE(tarn_triggered(), 0);

    ASSERT_EQ(tarn_select_board(1), 1);
    // Read while board 1 is current, because addresses() answers for the selected board. The
    // values are needed again after the switch to board 2.
    const Addresses b1 = addresses();
    // 2100 samples hold more than four records of 493 and three of 688, so both periods are
    // compared over whole records.
    EXPECT_EQ(smallestPeriod(transfer(0, 1, 3 * 700)), 493u);  // AM carrier
    EXPECT_EQ(smallestPeriod(transfer(0, 2, 3 * 700)), 688u);  // bursts

    ASSERT_EQ(tarn_select_board(2), 2);
    EXPECT_EQ(smallestPeriod(transfer(0, 1, 3 * 1000)), 523u);   // FM carrier
    EXPECT_EQ(smallestPeriod(transfer(0, 2, 3 * 3000)), 3000u);  // composite
    // Board 2 takes its addresses from board 1's trigger.
    const Addresses b2 = addresses();
    // Board 2's record has its own length, 523, so board 1's trigger is wrapped to it. End and
    // start follow from the wrapped value.
    EXPECT_EQ(b2.trigger, b1.trigger % 523);
    EXPECT_EQ(b2.end, b2.trigger + 4097);
    EXPECT_EQ(b2.start, b2.trigger + 4098);
}

TEST_F(Emulator, BoardsWithDifferentRecordCountsCaptureSafely)
{
    // Board 2's deep trigger allows one record only, board 1 keeps four: each
    // board generates no more records than its own buffer holds.
    start(0xFFFF);
    ASSERT_EQ(tarn_multiple_record(1), 1);
    ASSERT_EQ(tarn_select_board(2), 2);
    // 524160 samples fit once into the 524288 of a channel, so board 2 can hold a single record.
    ASSERT_EQ(tarn_trigger_control_2(4, 5, 1, 3, 1, 1, 2048, 2048, kDepth - 128, 1, 1), 1);
    ASSERT_EQ(tarn_multiple_record_acquisitions_32(4), 4);  // board 1's answer
    EXPECT_EQ(info().record_count, 1u);
    ASSERT_EQ(tarn_select_board(1), 1);
    EXPECT_EQ(info().record_count, 4u);
    // This sets depth 4096 on board 1, the current one; board 2 keeps its deep trigger and is
    // captured along with it.
    captureWithSource(4);

    // Hands the record number over in the trigger field, which the call replaces by the address.
    // Three zeros come back for a record that does not exist.
    auto mra = [](uint16_t boardChannel, uint32_t record) {
        Addresses a;
        a.trigger = record;
        tarn_calculate_mra_addresses(0xFFFF, 0x110, boardChannel, 2, 20.0f, &a.trigger, &a.start, &a.end, 0);
        return a;
    };
    for (uint32_t r = 1; r <= 4; ++r) {
        const Addresses a = mra(0x100, r);
        EXPECT_EQ(a.trigger, (r - 1) * 493) << "record " << r;  // the AM carrier's records
        EXPECT_EQ(a.end, a.trigger + 4097);
    }
    for (uint16_t channel : {0x200, 0x201}) {
        const Addresses one = mra(channel, 1);
        EXPECT_EQ(one.trigger, 0u);
        // Trigger 0 plus the depth of 524160 plus 1, the same rule as for board 1 but with board
        // 2's own depth.
        EXPECT_EQ(one.end, kDepth - 128 + 1);
        const Addresses two = mra(channel, 2);
        EXPECT_EQ(two.trigger + two.start + two.end, 0u);  // no second record
    }
    ASSERT_EQ(tarn_select_board(2), 2);
    // Two records are enough: period 523 is compared over one whole record.
    EXPECT_EQ(smallestPeriod(transfer(0, 1, 2 * 523)), 523u);
}

TEST_F(Emulator, RemovalDuringAWaitingCaptureReturns)
{
    start(0xFFFF);
    ASSERT_NO_FATAL_FAILURE(startWaitingCapture());
    // The removal runs on its own thread so that the wait for it can be timed; a direct call that
    // blocks would stop the test without a message.
    auto removed = std::async(std::launch::async, [] { return tarn_driver_remove(); });
    ASSERT_EQ(removed.wait_for(kWatchdog), std::future_status::ready) << "tarn_driver_remove hangs";
    EXPECT_EQ(removed.get(), 1);
    EXPECT_EQ(tarn_busy(), 0);
}

TEST_F(Emulator, RealNoiseCaptures)
{
    start(0, /*noiseFree=*/false);
    ASSERT_EQ(tarn_trigger_control_2(1, 5, 1, 3, 1, 1, 2048, 2048, 4096, 1, 1), 1);
    // The start is drawn anew for each capture, so several rounds meet different positions of the
    // trigger edge.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(tarn_start_capture(0), 1);
        // A random start inside the edge itself misses the trigger, as on a
        // card; the search has then ended and a forced trigger completes it.
        ASSERT_TRUE(waitSearched());
        // The answer is ignored, since the capture may already have triggered and ended by itself.
        tarn_force_capture(1);
        ASSERT_TRUE(waitIdle());
        const auto data = transfer(0, 1, 2 * 1250);
        // Noise is drawn once per record, and the memory repeats that record, so the samples still
        // repeat exactly after 1250.
        EXPECT_EQ(smallestPeriod(data), 1250u);
        const auto [lo, hi] = std::minmax_element(data.begin(), data.end());
        // 0.87 V on +/-1 V is trunc(8192 * 0.87 + 0.5) = 7127 codes either side of -1, which gives
        // -7128 and 7126. The 40 codes leave room for the noise.
        EXPECT_NEAR(*lo, -7128, 40);
        EXPECT_NEAR(*hi, 7126, 40);
    }
}

// ---------------------------------------------------------------------------
// Texts, record table, delays
// ---------------------------------------------------------------------------
TEST_F(Emulator, BoardTexts)
{
    start(0xFFFF);
    struct Case {
        // In the flags, 1 adds the board name, 2 the memory size, 4 selects the longer name and 8
        // turns the text to capitals: 0xB is 8 + 2 + 1. A board that does not exist gives the
        // "Absent" text, while board 0 is answered.
        int16_t flags, board;
        const char* text;
    } cases[] = {
        {3, 1, "VEDide1M"}, {0xB, 1, "VEDIDE1M"}, {7, 2, "Ostrasense Demo1M"}, {1, 0, "VEDide"}, {2, 1, "1M"},
        {0, 1, ""},         {3, 3, "Absent"},     {0xB, -1, "ABSENT"},
    };
    for (const Case& c : cases) {
        char text[32];
        EXPECT_STREQ(
            tarn_board_type_size_to_text(text, sizeof text, c.flags, c.board, nullptr, nullptr, nullptr, nullptr),
            c.text)
            << c.flags << "/" << c.board;
    }

    // A valid board becomes current and fills the outputs; board 0 fills none.
    uint16_t type = 1, version = 1;
    uint32_t options = 1, memory = 1;
    char text[32];
    tarn_board_type_size_to_text(text, sizeof text, 3, 0, &type, &options, &version, &memory);
    // The four outputs were preset to 1, so a sum of 4 means that none was written.
    EXPECT_EQ(type + options + version + memory, 4u);
    tarn_board_type_size_to_text(text, sizeof text, 3, 2, &type, &options, &version, &memory);
    // 4102 is 0x1006, the type that the driver structure reports as well.
    EXPECT_EQ(type, 4102);
    EXPECT_EQ(options, 0x14000u);
    EXPECT_EQ(version, 0x110);
    EXPECT_EQ(memory, 0x100000u);
    // Sets the mode without selecting a board, so it lands on the board that the text call made
    // current.
    ASSERT_EQ(tarn_capture_mode(1, 100, 3), 1);
    EXPECT_EQ(tarn_select_board(1), 1);
    EXPECT_EQ(info().mode, 2);  // the mode went to board 2

    // Short buffers: cut to length - 1 and terminated; length 0 writes nothing.
    char small[4] = {'x', 'x', 'x', 'x'};
    tarn_board_type_size_to_text(small, 1, 3, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(small[1], 'x');
    small[0] = 'x';
    tarn_board_type_size_to_text(small, 0, 3, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(small[0], 'x');
    // Four bytes hold three characters and the terminator.
    tarn_board_type_size_to_text(small, 4, 3, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(small, "VED");
}

TEST_F(Emulator, SupportText)
{
    char text[40];
    EXPECT_STREQ(tarn_support_to_text(text, sizeof text, 0x1006), " OS-105 Demo,.");
    // 0x0002 is one of the bits of 0x1006 and is enough for the same text; 0x0020 is none of them.
    EXPECT_STREQ(tarn_support_to_text(text, sizeof text, 0x0002), " OS-105 Demo,.");
    EXPECT_STREQ(tarn_support_to_text(text, sizeof text, 0x0020), " Driver supports no boards. ");
    char small[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    // The call is told 5 of the 6 bytes, so the last one is a canary behind the terminator.
    tarn_support_to_text(small, 5, 0x1006);
    EXPECT_STREQ(small, " OS-");
    EXPECT_EQ(small[5], 'x');
}

TEST_F(Emulator, RecordTable)
{
    // Room for 16 records of four words. Words 1 and 2 of record r lie at 2r and 2r + 1, words 3
    // and 4 at 32 + 2r and 33 + 2r, so record 3 uses 6, 7, 38 and 39. The caller owns the table,
    // and no driver is needed.
    uint16_t table[64];
    std::fill(std::begin(table), std::end(table), uint16_t(0xEEEE));
    EXPECT_EQ(tarn_set_records(table, 3, 1, 2, 3, 4), 1);
    EXPECT_EQ(table[6], 1);
    EXPECT_EQ(table[7], 2);
    EXPECT_EQ(table[38], 3);
    EXPECT_EQ(table[39], 4);
    // A copy of the whole table shows that a refused index, on either side of 0..15, changes no
    // word at all.
    uint16_t before[64];
    std::memcpy(before, table, sizeof table);
    EXPECT_EQ(tarn_set_records(table, -1, 9, 9, 9, 9), 0);
    EXPECT_EQ(tarn_set_records(table, 16, 9, 9, 9, 9), 0);
    EXPECT_EQ(std::memcmp(before, table, sizeof table), 0);
    uint16_t a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(tarn_get_records(table, 3, &a, &b, &c, &d), 1);
    EXPECT_EQ(a + b + c + d, 10);
    EXPECT_EQ(tarn_get_records(table, 16, &a, &b, &c, &d), 0);
}

TEST_F(Emulator, DelaysAndSmallEntries)
{
    start();
    EXPECT_EQ(tarn_set_delay_trigger(1, 77), 77);
    // With 0 as the first argument the call reports the stored delay and ignores the 5.
    EXPECT_EQ(tarn_set_delay_trigger(0, 5), 77);
    uint32_t delay = 123456;
    EXPECT_EQ(tarn_delay_trigger_32(3, &delay, nullptr), 123456);
    EXPECT_EQ(tarn_use_cal_table(-1), -1);
    EXPECT_EQ(tarn_get_independant_operation(), 0);
    EXPECT_EQ(tarn_detect_multiple_record(), 1);
    tmb_board_info_type tmb;
    // The pattern has to be gone afterwards, at the start and far into the structure, unlike in
    // the test without a driver.
    std::memset(&tmb, 0xAB, sizeof tmb);
    tmb_get_board_info(&tmb);
    EXPECT_EQ(tmb.unit_type, 0);
    EXPECT_EQ(tmb.rest[77], 0);
    EXPECT_EQ(tmb_transfer(1, nullptr, 0, 0), -1);
    EXPECT_EQ(tmb_verify_memory_size(1), 0);
}

TEST_F(Emulator, ZeroTriggerDepthIsGuarded)
{
    start();
    // A depth below the step rounds to 0: nothing may divide by it.
    ASSERT_EQ(tarn_trigger_control_2(4, 5, 1, 3, 1, 1, 2048, 2048, 10, 1, 1), 1);
    EXPECT_EQ(info().trigger_depth, 0u);
    ASSERT_EQ(tarn_multiple_record(1), 1);
    // The number of records follows from memory divided by depth, which is impossible for depth 0,
    // so the limit is 1.
    EXPECT_EQ(tarn_multiple_record_acquisitions(2), 1);  // refused: the limit is 1
    EXPECT_EQ(tarn_multiple_record_acquisitions_32(1), 1);
    ASSERT_EQ(tarn_start_capture(0), 1);
    ASSERT_TRUE(waitIdle());
    const auto sine = expectedRecord(mockcard::kSine);
    const auto got = transfer(4098, 1, 3000);
    // With depth 0 the copy ends at the trigger: -3000 leaves a remainder of -500, and adding 1250
    // gives sample 750.
    EXPECT_EQ(got[0], sine[((0 + 0 - 3000) % 1250 + 1250) % 1250]);
}

TEST_F(Emulator, OfferedRatesAndRanges)
{
    start();
    struct Rate {
        int16_t rate, multiplier;
    };
    // The pairs that both modes accept. Rate 100 with multiplier 3 is missing because dual mode
    // refuses it; it is tested separately below.
    const Rate both[] = {{1, 2},   {2, 2}, {5, 2}, {10, 2}, {20, 2}, {50, 2}, {100, 2}, {200, 2},
                         {500, 2}, {1, 3}, {2, 3}, {5, 3},  {10, 3}, {25, 3}, {50, 3}};
    for (const Rate& r : both)
        for (int16_t mode : {1, 2})
            EXPECT_EQ(tarn_capture_mode(mode, r.rate, r.multiplier), 1)
                << r.rate << "x" << r.multiplier << " mode " << mode;
    EXPECT_EQ(tarn_capture_mode(1, 100, 3), 1);
    EXPECT_EQ(tarn_capture_mode(2, 100, 3), 0);
    // Rate and multiplier are judged as a pair: 20 and 200 are offered with multiplier 2 but not
    // with 3.
    for (const Rate& r : {Rate{200, 3}, Rate{1, 4}, Rate{500, 1}, Rate{20, 3}})
        EXPECT_EQ(tarn_capture_mode(1, r.rate, r.multiplier), 0) << r.rate << "x" << r.multiplier;

    for (int16_t index = 1; index <= 6; ++index)
        EXPECT_EQ(tarn_input_control(1, 1, 2, index), 1) << "range " << index;
    // Indices just outside 1..6 and further up, to the largest value that four bits can hold.
    for (int16_t index : {0, 7, 8, 12, 15})
        EXPECT_EQ(tarn_input_control(1, 1, 2, index), 0) << "range " << index;
}

TEST_F(Emulator, InputRangeScalesTheSignal)
{
    start();
    // 0.87 V on +/-5 V and on +/-100 mV (saturated).
    ASSERT_EQ(tarn_input_control(1, 1, 2, 1), 1);
    ASSERT_EQ(tarn_input_control(2, 1, 2, 6), 1);
    // The external source does not depend on the signal, so the capture completes whatever the
    // ranges do to it.
    captureWithSource(4);
    const auto ch1 = transfer(0, 1, 1250);
    const auto ch2 = transfer(0, 2, 1250);
    // 8192 * 0.87 / 5 + 0.5 = 1425.9, cut to 1425. The positive peak is the minimum because codes
    // are inverted.
    EXPECT_EQ(*std::min_element(ch1.begin(), ch1.end()), -1 - 1425);  // trunc(8192 * 0.87 / 5 + 0.5)
    // 0.87 V on +/-100 mV would need about 71270 codes, so both peaks stop at the 14-bit limits.
    EXPECT_EQ(*std::min_element(ch2.begin(), ch2.end()), -8192);
    EXPECT_EQ(*std::max_element(ch2.begin(), ch2.end()), 8191);
}

// The opt-in memory size: read once at initialisation from the variable; a
// text that is not accepted keeps the 1M board and says so on standard
// error. A capture on the deepest board reads back like on the small one.
TEST_F(Emulator, MemoryOptionOfTheVariable)
{
    struct Case {
        // Accepted are the listed sizes, with or without an M in either case. Another number,
        // another unit, extra letters and an empty text keep the 1M board.
        const char* value;  // null: unset
        uint32_t memory;
        const char* model;
        bool complains;
    } cases[] = {
        {nullptr, 0x100000, "VEDide1M", false}, {"32M", 32u << 20, "VEDide32M", false},
        {"64m", 64u << 20, "VEDide64M", false}, {"256", 256u << 20, "VEDide256M", false},
        {"1", 1u << 20, "VEDide1M", false},     {"0", 0x100000, "VEDide1M", true},
        {"3M", 0x100000, "VEDide1M", true},     {"512M", 0x100000, "VEDide1M", true},
        {"64K", 0x100000, "VEDide1M", true},    {"x", 0x100000, "VEDide1M", true},
        {"", 0x100000, "VEDide1M", true},       {"64MB", 0x100000, "VEDide1M", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            ::setenv("QUILLSCAN_EMU_MEMORY", c.value, 1);
        else
            ::unsetenv("QUILLSCAN_EMU_MEMORY");
        // Standard error is captured around the initialisation alone, where the variable is read,
        // so other output cannot disturb the line count.
        testing::internal::CaptureStderr();
        start();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("QUILLSCAN_EMU_MEMORY") != std::string::npos, c.complains) << err;
        // A refused text gives exactly one line, an accepted or unset one none.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.complains ? 1 : 0);
        const tarn_driver_info_type rec = info();
        EXPECT_EQ(rec.max_memory, c.memory);
        // The board starts in dual mode, so each channel gets half of the memory.
        EXPECT_EQ(rec.depth, c.memory / 2);
        char text[32];
        EXPECT_STREQ(tarn_board_type_size_to_text(text, sizeof text, 3, 1, nullptr, nullptr, nullptr, nullptr),
                     c.model);
        EXPECT_STREQ(tarn_board_type_size_to_text(text, sizeof text, 3, 0, nullptr, nullptr, nullptr, nullptr),
                     c.model);
        // The size is read at initialisation, so each row builds its own driver after setting the
        // variable.
        tarn_driver_remove();
    }
    ::unsetenv("QUILLSCAN_EMU_MEMORY");
}
