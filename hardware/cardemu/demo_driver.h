// The card emulator's driver, boards, channels and triggers. One driver per
// process, created by tarn_driver_initialize and destroyed by
// tarn_driver_remove; the exported functions (mockcard.cpp) call into it
// under the emulator's API lock.
#pragma once

#include "hardware/cardemu/demo_tables.h"
#include "hardware/cardemu/signals.h"
#include "hardware/include/tarn_driver_api.h"
#include "platform/sync/sync.h"

#include <atomic>
#include <memory>
#include <vector>

namespace mockcard {

inline constexpr uint32_t kBoardMemory = 0x100000;
inline constexpr int kChannelsPerBoard = 2;
inline constexpr uint32_t kMemoryPerChannel = kBoardMemory / kChannelsPerBoard;
inline constexpr const char* kMemoryVariable = "QUILLSCAN_EMU_MEMORY";

// The emulated board's memory in samples: kBoardMemory, unless the last
// initialisation found QUILLSCAN_EMU_MEMORY asking for a deeper (or smaller)
// board. The emulator never holds that memory: addresses map onto its
// generated records.
uint32_t boardMemory();
// The memory a text of the variable asks for: a power of two from 1 to 256
// mebisamples written "64M", "64m" or "64"; 0 for any other text.
uint32_t parseMemoryOption(const char* text);
// Reads the variable once (tarn_driver_initialize): unset gives kBoardMemory;
// a text that is not accepted gives kBoardMemory and one line on standard
// error.
void readMemoryOption();
inline constexpr const char* kDemoMutexName = "QxDEMO_MUTEX";

// One entry per record of a capture: where the record's trigger, start and
// end lie in the channel memory, and the record length.
struct AddressEntry {
    uint32_t trigger = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t length = 4096;
};

// The default configuration record of the emulated board.
tarn_driver_info_type defaultRecord(int boardNumber);

// Sample rate in hertz of a (rate, multiplier) pair.
double rateToHz(uint16_t rate, uint16_t multiplier);

class DemoDriver;
class DemoBoard;

struct DemoTrigger {
    int index = 0;
    uint16_t baseLevel = 2048;
    std::atomic<bool> armed{false};
    std::atomic<bool> triggered{false};
    std::atomic<int64_t> lastPosition{0};
};

class DemoChannel {
public:
    DemoChannel(DemoDriver& driver, DemoBoard& board, int index);
    ~DemoChannel();

    void startWorker();
    // Waits for the worker to end (after the driver's shutdown was set).
    void joinWorker();

    // Under the demo mutex.
    int16_t readSample(uint32_t address) const;
    void transfer(uint32_t address, int16_t* buffer, uint32_t count) const;
    void triggerViewTransfer(int32_t viewOffset, int16_t* buffer, uint32_t count) const;
    AddressEntry entry(int64_t record1) const;  // 1-based; missing -> {0,0,0,4096}
    void clearQueues();

    int index() const { return index_; }
    int signal() const { return signal_; }
    void setHalfRange(double volts) { halfRange_.store(volts); }
    double halfRange() const { return halfRange_.load(); }

    std::shared_ptr<qx::Event> start;      // auto reset
    std::shared_ptr<qx::Event> dataReady;  // manual reset
    std::shared_ptr<qx::Event> done;       // manual reset, created set: idle

    // Guarded by the demo mutex.
    std::vector<int16_t> samples;
    uint32_t recordLength = 0;
    std::vector<uint32_t> lengths;
    std::vector<AddressEntry> entries;
    int64_t triggerPosition = 0;

private:
    void run();
    void capture();
    bool generate(uint32_t record, uint32_t records);
    void search(uint32_t record);

    DemoDriver& driver_;
    DemoBoard& board_;
    const int index_;
    const int signal_;
    int32_t zero_ = -1;
    int32_t halfScale_ = 8192;
    std::atomic<double> halfRange_{1.0};
    std::shared_ptr<qx::Mutex> demoMutex_;
    std::shared_ptr<qx::Thread> thread_;
    SynthesisCache synthesis_;  // the worker's
};

// The operations every emulated board offers.
class DemoBoardBase {
public:
    virtual ~DemoBoardBase() = default;
    virtual bool initialize() = 0;
    virtual int rateRowsQuery(TableRow* rows, int capacity) = 0;
    virtual int rangeRowsQuery(TableRow* rows, int capacity) = 0;
    virtual char* typeSizeText(char* text, int16_t length, int16_t flags, uint16_t* type, uint32_t* options,
                               uint16_t* version, uint32_t* memory) = 0;
    virtual int16_t captureMode(int16_t mode, int16_t rate, int16_t multiplier) = 0;
    virtual int16_t inputControl(int16_t channel, int16_t input, int16_t coupling, int16_t gain) = 0;
    virtual int16_t triggerControl(int16_t source, int16_t extCoupling, int16_t extRange, int16_t slope, int16_t level,
                                   uint32_t depth) = 0;
    virtual int16_t triggerControl2(int16_t source1, int16_t source2, int16_t extCoupling, int16_t extRange,
                                    int16_t slope1, int16_t slope2, int16_t level1, int16_t level2, uint32_t depth) = 0;
    virtual int16_t multipleRecordSupported() = 0;
    virtual int16_t triggerViewTransfer(int16_t channel, int16_t* buffer, uint32_t count) = 0;
    virtual int16_t* triggerViewTransfer2(int16_t channel, int16_t* buffer, uint32_t count) = 0;
    virtual int16_t transfer(uint32_t address, int16_t channel, int16_t* buffer, uint32_t count) = 0;
    virtual int16_t* transfer2(uint32_t address, int16_t channel, int16_t* buffer, uint32_t count) = 0;
    virtual int32_t triggerViewTransfer3(int16_t channel, int16_t* buffer, uint32_t count) = 0;
    virtual int32_t transfer3(uint32_t address, int16_t channel, int16_t* buffer, uint32_t count) = 0;
};

class DemoBoard final : public DemoBoardBase {
public:
    DemoBoard(DemoDriver& driver, int number);
    ~DemoBoard() override;

    bool initialize() override;
    int rateRowsQuery(TableRow* rows, int capacity) override;
    int rangeRowsQuery(TableRow* rows, int capacity) override;
    char* typeSizeText(char* text, int16_t length, int16_t flags, uint16_t* type, uint32_t* options, uint16_t* version,
                       uint32_t* memory) override;
    int16_t captureMode(int16_t mode, int16_t rate, int16_t multiplier) override;
    int16_t inputControl(int16_t channel, int16_t input, int16_t coupling, int16_t gain) override;
    int16_t triggerControl(int16_t source, int16_t extCoupling, int16_t extRange, int16_t slope, int16_t level,
                           uint32_t depth) override;
    int16_t triggerControl2(int16_t source1, int16_t source2, int16_t extCoupling, int16_t extRange, int16_t slope1,
                            int16_t slope2, int16_t level1, int16_t level2, uint32_t depth) override;
    int16_t multipleRecordSupported() override { return 1; }
    int16_t triggerViewTransfer(int16_t channel, int16_t* buffer, uint32_t count) override;
    int16_t* triggerViewTransfer2(int16_t channel, int16_t* buffer, uint32_t count) override;
    int16_t transfer(uint32_t address, int16_t channel, int16_t* buffer, uint32_t count) override;
    int16_t* transfer2(uint32_t address, int16_t channel, int16_t* buffer, uint32_t count) override;
    int32_t triggerViewTransfer3(int16_t channel, int16_t* buffer, uint32_t count) override;
    int32_t transfer3(uint32_t address, int16_t channel, int16_t* buffer, uint32_t count) override;

    int number() const { return number_; }
    bool isMaster() const { return number_ == 1; }
    DemoChannel& channel(int index) { return *channels_[index]; }
    const DemoChannel& channel(int index) const { return *channels_[index]; }
    void setError(uint16_t detail) { error = tarn::makeErrorWord(0, detail); }

    // Index of the channel that searches for the trigger (source 2 -> 1,
    // every other source -> 0).
    int sourceChannelIndex() const;
    int16_t readSample(int channelIndex, uint32_t address) const;

    tarn_driver_info_type requested{};
    tarn_driver_info_type active{};
    bool changed = false;
    std::vector<TableRow> rateRows;
    std::vector<TableRow> rangeRows;
    uint16_t error = 0;
    int32_t viewOffset = 0;
    uint16_t delay16 = 0;
    uint32_t delay32 = 0;
    DemoTrigger triggers[2];

private:
    // Replaces a refused argument by its fallback and records the detail;
    // true when the argument was accepted.
    bool accept(bool valid, uint16_t detail, int16_t& value, int16_t fallback);
    // The checks both trigger calls share: external coupling (& 3 must be 1
    // or 2) and external range (1 or 3).
    bool acceptExternal(int16_t& coupling, int16_t& range);
    // The post-trigger depth against the active memory; a refused depth
    // becomes 8192.
    bool acceptDepth(uint32_t& depth);
    bool rateOffered(int mode, int rate, int multiplier) const;
    double rangeHalfVolts(int index) const;  // 0 when not offered in both modes
    uint32_t checkDepth(uint32_t depth, bool* ok) const;
    bool copyOut(uint32_t address, int16_t channel, int16_t* buffer, uint32_t count);

    DemoDriver& driver_;
    const int number_;
    std::unique_ptr<DemoChannel> channels_[kChannelsPerBoard];
};

class DemoDriver {
public:
    explicit DemoDriver(bool twoBoards);
    ~DemoDriver();
    DemoDriver(const DemoDriver&) = delete;
    DemoDriver& operator=(const DemoDriver&) = delete;

    // Builds the boards and starts the workers; returns the boards that
    // initialised.
    int initialize();
    // Signals shutdown and waits for every worker.
    void shutdownWorkers();

    int boardCount() const { return static_cast<int>(boards.size()); }
    DemoBoard* board(int number)
    {
        return (number >= 1 && number <= boardCount()) ? boards[number - 1].get() : nullptr;
    }
    DemoBoard& master() { return *boards.front(); }

    bool busy() const;
    int16_t startCapture();

    std::vector<std::unique_ptr<DemoBoard>> boards;
    DemoBoard* current = nullptr;
    int currentNumber = 0;
    const bool twoBoards;

    std::shared_ptr<qx::Event> force;
    std::shared_ptr<qx::Event> abort;
    // Force or abort set since the capture started: what the trigger search
    // tests at every step (without a lock).
    std::atomic<bool> interrupt{false};
    void signalForce();
    void signalAbort();
    std::shared_ptr<qx::Event> shutdown;
    // Set after every change of what tarn_triggered and tarn_busy answer
    // (tarn::kStateChangeEventName), so that a caller sleeps between polls.
    std::shared_ptr<qx::Event> stateChange;
    std::shared_ptr<qx::Mutex> demoMutex;
    Random rng;
};

}  // namespace mockcard
