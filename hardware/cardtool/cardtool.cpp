// cardtool: drives the card-driver API through the driver switcher exactly
// as the main program does: chooses the emulator, reads the driver
// configuration file, initialises the driver, configures each board,
// captures, reads the samples back and prints what it saw, and asks the
// capability library what the board supports.
//
//   cardtool            one emulated board
//   cardtool -advdemo   two emulated boards
//   cardtool -hardware  try the hardware driver first (falls back to the emulator)
//
// Exit status 0 when every board captured and read plausible data.
#include "hardware/capabilities/boardcap.h"
#include "hardware/include/tarn_driver_api.h"
#include "platform/debug/debug.h"
#include "platform/paths/paths.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Smallest p (1..limit) for which the samples repeat with period p.
uint32_t findPeriod(const std::vector<int16_t>& s, uint32_t limit)
{
    // The bound p < s.size() guarantees that at least one pair is compared, so an empty or
    // one-sample buffer gives 0. For 1, 2, 1, 2 the try p = 1 fails on the first pair and p = 2
    // matches; a constant signal gives 1.
    for (uint32_t p = 1; p <= limit && p < s.size(); ++p) {
        bool same = true;
        for (size_t i = 0; i + p < s.size() && same; ++i)
            same = s[i] == s[i + p];
        if (same)
            return p;
    }
    return 0;
}

// Polls the driver every 2 ms. The deadline is looked at only while the driver is still busy, so
// an idle driver gives true even when the limit has passed.
bool waitIdle(std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (tarn_busy()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Selects, describes and configures one board. It does not start the capture: main does that once,
// after this has run for each board.
bool captureBoard(int board)
{
    // The driver answers the selected board's number, so a different answer means the selection
    // was refused. The calls below carry on with this selection.
    if (tarn_select_board(static_cast<int16_t>(board)) != board) {
        std::printf("board %d: cannot be selected\n", board);
        return false;
    }
    tarn_driver_info_type rec{};
    tarn_get_driver_info(&rec);
    char name[64] = {};
    tarn_board_type_size_to_text(name, sizeof name, 3, static_cast<int16_t>(board), nullptr, nullptr, nullptr, nullptr);
    std::printf("board %d: %s, type 0x%04X, memory %" PRIu32 ", depth %" PRIu32 ", rate %u x%u (%.0f Hz)\n", board,
                name, rec.board_type, rec.max_memory, rec.depth, rec.sample_rate, rec.sample_multiplier,
                static_cast<double>(rec.sample_rate_hz));

    char card[64] = {};
    CreateCardName(rec.board_type, rec.options, rec.version, card, sizeof card);
    // A null buffer of size 0 asks only for the table's size in bytes; dividing by the row size
    // below gives the row count.
    const int32_t rateBytes = GetCardSRTable(rec.mode, rec.board_type, rec.options, rec.version, nullptr, 0);
    const int32_t rangeBytes = GetCardRangeTable(rec.board_type, rec.options, rec.version, nullptr, 0);
    std::printf("board %d: card \"%s\", %d sample-rate rows, %d range rows\n", board, card,
                rateBytes / static_cast<int32_t>(sizeof(SRTableRow)),
                rangeBytes / static_cast<int32_t>(sizeof(RangeTableRow)));

    // The answers are joined with &= rather than &&, so each call is made even after a refusal,
    // and ok stays 1 only if every answer has its lowest bit set.
    int ok = 1;
    ok &= tarn_capture_mode(2, 50, 3);
    ok &= tarn_input_control(1, 1, 2, 3);
    ok &= tarn_input_control(2, 1, 2, 3);
    ok &= tarn_trigger_control_2(1, 5, 1, 3, 1, 1, 2048, 2048, 4096, 1, 1);
    ok &= tarn_multiple_record(0);
    if (!ok) {
        std::printf("board %d: configuration refused\n", board);
        return false;
    }
    return true;
}

bool readBoard(int board)
{
    tarn_select_board(static_cast<int16_t>(board));
    tarn_driver_info_type rec{};
    tarn_get_driver_info(&rec);
    // A depth of 0 would make the modulo below a division by zero, so 1 stands in for it.
    const uint32_t depth = rec.depth ? rec.depth : 1;

    uint32_t t = 0, s = 0, e = 0;
    // The third argument is the sample period in nanoseconds: at 100 MHz, 1e9 / 1e8 = 10.
    tarn_calculate_addresses(0, rec.mode, 1e9f / rec.sample_rate_hz, &t, &s, &e);
    std::printf("board %d: trigger %" PRIu32 ", start %" PRIu32 ", end %" PRIu32 "\n", board, t, s, e);

    bool good = true;
    // Three times the longest period searched for, so even a period of 3000 is confirmed over 9000
    // - 3000 = 6000 pairs.
    const uint32_t n = 3 * 3000;
    for (int16_t ch = 1; ch <= 2; ++ch) {
        std::vector<int16_t> buf(n + 4, 0x5A5A);
        // Success is recognised by getting the buffer's own address back. The start address is
        // wrapped into the board's memory by the modulo.
        if (tarn_transfer_buffer_2(s % depth, ch, buf.data(), n + 4) != buf.data()) {
            std::printf("board %d channel %d: transfer failed\n", board, ch);
            good = false;
            continue;
        }
        const bool canary = std::all_of(buf.begin() + n, buf.end(), [](int16_t v) { return v == 0x5A5A; });
        // The four extra elements must go before the minimum and maximum are taken: their fill
        // value 0x5A5A is 23130, far above the 8191 accepted below.
        buf.resize(n);
        const auto [lo, hi] = std::minmax_element(buf.begin(), buf.end());
        const uint32_t period = findPeriod(buf, 3000);
        std::printf("board %d channel %d: %" PRIu32 " samples, min %d, max %d, period %" PRIu32 "%s\n", board, ch, n,
                    *lo, *hi, period, canary ? "" : ", BUFFER OVERRUN");
        // Plausible samples lie in the signed 14-bit range. A flat line passes the period test
        // with period 1, so *lo < *hi is needed to reject it.
        good = good && canary && period > 0 && *lo >= -8192 && *hi <= 8191 && *lo < *hi;
    }
    return good;
}

}  // namespace

int main(int argc, char** argv)
{
    // The settings folder (driver configuration files) is the program's:
    // the same names the main program gives the platform layer.
    qx::setSettingsNames("QUILLSCAN_HOME", "quillscan");
    qx::setDebugVariable("QUILLSCAN_DEBUG");
    bool twoBoards = false;
    bool hardware = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-advdemo")
            twoBoards = true;
        else if (a == "-hardware")
            hardware = true;
        else if (a == "-h" || a == "--help") {
            std::printf("usage: cardtool [-advdemo] [-hardware]\n");
            return 0;
        } else {
            std::fprintf(stderr, "cardtool: unknown argument \"%s\"\n", argv[i]);
            return 2;
        }
    }

    // This must come before the first driver call, because tarn_read_config_file below already
    // loads the chosen library. The switcher drops the two-board wish when hardware is asked for,
    // so -hardware with -advdemo does not give two emulated boards.
    Set_DllMode(hardware ? 0 : 1, twoBoards ? 1 : 0);

    char buf[tarn::kConfigBufferBytes];
    std::string cfg;
    try {
        cfg = (qx::windowsDirectory() / tarn::kCardConfigFileName).string();
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "cardtool: no settings folder: %s\n", ex.what());
        return 1;
    }
    const int16_t words = tarn_read_config_file(cfg.c_str(), buf);
    std::printf("configuration file %s: %d\n", cfg.c_str(), words);

    // The option stays 0 here even for two boards: the switcher puts in its own two-board option
    // when Set_DllMode asked for it.
    const int16_t boards = tarn_driver_initialize(buf, 0);
    std::printf("driver initialised: %d board(s), %d found\n", boards, tarn_get_boards_found());
    if (boards <= 0)
        return 1;

    uint16_t a = 0, b = 0, type = 0;
    uint32_t d = 0, size = 0;
    tarn_get_driver_info_structure(&a, &b, &type, &d, &size);
    std::printf("driver structure: %u.%u, type 0x%04X, record %" PRIu32 " bytes\n", a, b, type, size);

    bool good = true;
    // The call stands before good, so a failed board does not keep the later ones from being
    // configured.
    for (int board = 1; board <= boards; ++board)
        good = captureBoard(board) && good;

    // A capture that ends only after the forced trigger still counts as good. If the second wait
    // runs out too, the capture is aborted and the run fails, but the boards are still read and
    // reported.
    tarn_start_capture(0);
    if (!waitIdle(std::chrono::seconds(5))) {
        std::printf("capture did not complete; forcing the trigger\n");
        tarn_force_capture(0);
        if (!waitIdle(std::chrono::seconds(5))) {
            tarn_abort();
            good = false;
        }
    }
    std::printf("capture complete, triggered %d\n", tarn_triggered());
    for (int board = 1; board <= boards; ++board)
        good = readBoard(board) && good;

    // Must follow the last read: removal clears the switcher's entry points, and forwarded calls
    // then answer 0 until a driver is loaded again.
    tarn_driver_remove();
    std::printf("%s\n", good ? "cardtool: OK" : "cardtool: FAILED");
    return good ? 0 : 1;
}
