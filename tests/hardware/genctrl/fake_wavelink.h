// A stand-in for the generator-card driver: boards with a record each, a log
// of every call, and the last waveform loaded per board. Installed as the
// binding table of the lazy generator-driver binder, so no library is
// loaded.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hardware/include/tgen_driver_api.h"

namespace qxtest {

class FakeWavelink {
public:
    // Installs the fake with `boards` boards of the given type; the
    // destructor uninstalls it. One instance at a time.
    explicit FakeWavelink(int boards = 1, uint16_t boardType = tgen::kBoardSY3300);
    ~FakeWavelink();
    FakeWavelink(const FakeWavelink&) = delete;
    FakeWavelink& operator=(const FakeWavelink&) = delete;

    // Every call so far, e.g. "select 1", "generate_mode 2 20 3".
    std::vector<std::string> calls() const;
    void clearCalls();
    int count(const std::string& call) const;

    // The driver record of a board (1-based).
    tgen_driver_info_type& record(int board);
    std::vector<uint16_t> vram(int board) const;
    int currentBoard() const;

    static const tgen_function_table& table();

    // Used by the table's functions.
    static FakeWavelink* active();
    void log(std::string call);
    mutable std::mutex lock;
    int boards = 0;
    int current = 1;
    std::map<int, tgen_driver_info_type> records;
    std::map<int, std::vector<uint16_t>> loaded;

private:
    std::vector<std::string> calls_;
};

}  // namespace qxtest
