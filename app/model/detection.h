#pragma once
// The parts of system detection that need no driver: the driver settings of
// the registry, the texts of connection codes, the memory budget, the
// working set and the unique names of the detected boards.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Kinds of systems (registry "System1" / "System2").
inline constexpr int kCardSystemKind = 0;
inline constexpr int kGeneratorSystemKind = 1;
// DetectSystems' kinds mask.
inline constexpr int kDetectCards = 0x01;
inline constexpr int kDetectGenerators = 0x10;
// Connection codes.
inline constexpr std::int32_t kConnectNotFound = 126;
inline constexpr std::int32_t kConnectDisabled = 130;
inline constexpr std::int32_t kConnectInitFailed = 1114;
// At most this many card systems (independent boards) are built.
inline constexpr int kMaxCardSystems = 16;

// The driver settings key of a kind, below HKEY_LOCAL_MACHINE.
std::string QxDriverSettingsKey(int kind);
// Whether a kind of system is enabled: by default cards yes, generators no
// (any other kind no); when the key exists and its "Type" equals the kind,
// a readable "Enable" decides.
bool QxIsSystemEnabled(int kind);
// "Mode" of the kind's key: true (independent boards) only for one non-zero
// byte; absent, of another type or longer: master and slaves.
bool QxReadIndependentMode(int kind);
// The text of a connection code (each ends in three blanks and a line feed).
std::string QxGetConnectErrorText(std::int32_t code);
// "Ostrasense: \t" / "Synthora: \t" followed by the code's text, or
// "Device not found.\n" for code 0.
std::string QxConnectStatusLine(const char* label, std::int32_t code);

// The memory budget of the detected cards.
struct QxMemoryCard {
    std::int64_t memoryBytes = 0;  // the board's sample memory
    std::int32_t channels = 0;     // the system's total channel count
};
struct QxMemoryStatus {
    std::int64_t totalPhysical = 0;
    std::optional<std::int64_t> totalVirtual;  // none: unlimited
};
struct QxMemoryBudget {
    std::int32_t maxBufferSize = 0;
    std::int32_t minBufferSize = 0;
    bool enough = true;  // the maximum did not fall below the minimum
};
// A card whose memory is at most a quarter of the maximum raises the
// minimum to four times its memory; the others' channels bound the maximum
// by (virtual - 20 MB) / (2 x channels) and by a quarter of physical memory.
// All in 64 bits; the results never exceed the bounds they started from.
QxMemoryBudget QxComputeMemoryBudget(const std::vector<QxMemoryCard>& cards, std::int32_t maxBufferSize,
                                     std::int32_t minBufferSize, const QxMemoryStatus& memory);
// The machine's memory status (physical memory, a finite RLIMIT_AS).
QxMemoryStatus QxQueryMemoryStatus();

// The working set the deep-memory reads may count on: the maximum buffer
// size, bounded by a finite address-space limit (less ten pages) and by
// INT32_MAX. There is no resident-memory cap to reserve against here.
std::int32_t QxComputeWorkingSet(std::int32_t maxBufferSize, std::optional<std::int64_t> addressSpaceLimit,
                                 std::int64_t pageSize);

// Makes the names unique in place: every later entry named exactly as entry
// i becomes "N-2", "N-3", ...; entry i then becomes "N-1".
void QxMakeUniqueNames(std::vector<std::string>& names);

// ---------------------------------------------------------------------------
// Detection and connection
// ---------------------------------------------------------------------------

class QxCommandLineInfo;

// Builds the systems detection finds and keeps them (in the application's
// lists, in detection order). The program's builder makes QxCard and
// generator cards; tests hand in their own.
class IQxSystemBuilder {
public:
    virtual ~IQxSystemBuilder() = default;
    // The card system whose master is `firstBoard`, with `slaves` slave
    // boards; the board number moves on past the boards it took. Throws
    // DriverTooOldError when the driver is refused (nothing is kept then).
    // False when the card failed; `hadControl` tells whether it got as far as
    // its control.
    virtual bool BuildCard(std::int32_t& firstBoard, std::int32_t slaves, const QxCommandLineInfo& info,
                           bool& hadControl) = 0;
    // A generator system; false when it failed (`outOfMemory`: with the
    // control's out-of-memory code).
    virtual bool BuildGenCard(std::int32_t firstBoard, std::int32_t slaves, const QxCommandLineInfo& info,
                              bool& outOfMemory)
    {
        return false;
    }
    virtual std::size_t CardCount() const = 0;
    virtual std::size_t GenCardCount() const { return 0; }
    // Names of the generator cards, then of the cards; SetNames takes them
    // back in the same order.
    virtual std::vector<std::string> Names() const = 0;
    virtual void SetNames(const std::vector<std::string>& names) = 0;
    // Each master card's memory and its system's channel count.
    virtual std::vector<QxMemoryCard> MemoryCards() const = 0;
    // FinishInit on every master card's control, then on its slaves'.
    virtual void FinishInit() = 0;
    // The buffer size changed after the cards were built: each master
    // card's control plans its reads again.
    virtual void BufferSizeChanged() {}
};

// The parts of connection that reach the machine, replaceable in tests.
struct QxConnectHooks {
    // The load test of a driver library (0 usable, 126 absent, 1114 failed).
    std::function<std::int32_t(const char* file)> isDllUsed;
    // The driver switcher's mode.
    std::function<void(bool emulator, bool twoBoards)> setDllMode;
    // The signal-buffer test object can be created.
    std::function<bool()> canCreateBuffer;
    std::function<QxMemoryStatus()> memoryStatus;
    std::function<std::int32_t(std::int32_t maxBufferSize)> workingSet;
    // The generator driver can be reached at all.
    std::function<bool()> generatorDriverAvailable;
    // Emulated generator boards in place of the generator driver (0: the
    // driver itself).
    std::function<void(int boards)> setGeneratorEmulator;
    static QxConnectHooks Default();
};

// Finds the systems of the kinds (kDetectCards, kDetectGenerators); true
// when any card or generator card was added.
bool QxDetectSystems(const QxCommandLineInfo& info, int kinds, IQxSystemBuilder& builder);
// Connects to the hardware, offering the emulator when that fails; true
// when at least one system was built and the memory suffices. Shows its own
// messages.
bool QxConnectSystems(const QxCommandLineInfo& info, IQxSystemBuilder& builder, const QxConnectHooks& hooks);
