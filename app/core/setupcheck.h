#pragma once
// The check of a setup before it is restored.
//
// A setup (a setup file or the registry's last configuration) is outside
// input: its numbers serve as loop bounds, indices, codes and divisors. The
// check refuses what the program itself could never have written, before
// anything of the running program changes; everything the restores answer
// with a default or a documented result (absent keys and sections, unknown
// keys, values in range that this machine's card refuses, sources that name
// no channel) is let through.
//
// It runs in two steps over the one read of the setup:
//  * CheckFile: on a setup file as its storage read it, before the tree is
//    declared: a regular file, within the storage's size limit, readable,
//    with the signature, and an "Application"/"SystemCount" that neither
//    exceeds kMaxSystems nor promises more "System %02d" sections than the
//    file holds (the restore declares, among those sections, the ones its
//    open systems take: RestorableSystems).
//  * CheckTree: on the tree after Read(), the tree the restore then uses.
//
// It reads texts and leaves only and knows nothing of the model objects:
// leaves are compared by name whatever their type. Codes that go into the
// card's record (input impedance and coupling, the external trigger's
// coupling and range, the trigger sensitivity) are held to the values the
// card pages offer. The views' frame rectangles are held to coordinates a
// screen could have, their positions and spans (and their traces'
// positions) to numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QxCompositeSettingValue;
class QxFileSettingStorage;
class QxPersistentSettingStorage;

struct QxSetupCheckResult {
    bool ok = true;
    // Why the setup was refused (one sentence for the user), "" when ok.
    std::string reason;
    // Set by CheckFile when the file holds "Application"/"SystemCount".
    std::optional<std::int32_t> systemCount;

    explicit operator bool() const noexcept { return ok; }
};

namespace QxSetupCheck {

// More systems than detection can build, with room for generator systems.
inline constexpr std::int32_t kMaxSystems = 32;
// Channel composites a system declares.
inline constexpr std::int32_t kMaxChannelComposites = 61;
inline constexpr std::int32_t kMaxChannelNumber = 60;
inline constexpr std::int32_t kMaxChannelType = 8;
inline constexpr std::int32_t kMaxOpCode = 7;
inline constexpr std::int32_t kCardInputs = 2;
inline constexpr std::int32_t kZoomWindows = 4;
inline constexpr std::int32_t kMaxTriggers = 32;
inline constexpr std::int64_t kMaxAverageCount = 32768;
inline constexpr std::int64_t kMinPlayBackDelay = 200;
inline constexpr std::int64_t kMaxPlayBackDelay = 2000;
// A record counts its samples in a signed 32-bit field: a sub-channel's
// offsets and feature counts lie within that many samples either way.
inline constexpr std::int64_t kMaxRecordSamples = 2147483647;
// Scope displays and spectrum views a system declares, each kind; traces
// of a display, from 1.
inline constexpr std::int32_t kMaxViews = 16;
inline constexpr std::int32_t kMaxTraceIndex = 60;
// A view's frame rectangle ("WindowRect") lies within this many pixels of
// the main window's area either way: far beyond any screen, and differences
// of two coordinates stay far from the 32-bit ends.
inline constexpr std::int32_t kMaxWindowCoordinate = 1 << 20;
// Trigger sensitivity in tenths of a percent: 0 is the board's default,
// else the card's limits.
inline constexpr std::int64_t kMaxTriggerSensitivity = 100;

// The file as the storage read it (the storage was named with the file and
// has not been written since).
QxSetupCheckResult CheckFile(QxFileSettingStorage& storage);

// The read tree below the root composite "Application".
QxSetupCheckResult CheckTree(const QxCompositeSettingValue& root);

// The "System %02d" sections below `count` (in the storage's root section
// `rootName`) that a restore gives to the open card systems named
// `openSystems` (one name per open system), in section order: a section
// goes to the first open system of its stored "CardName" not yet given one,
// as the restore hands them out. Only these are declared and read: no open
// system takes any other, and each declared section is a tree of thousands
// of settings, so that a small file promising many systems was slow to load.
std::vector<std::int32_t> RestorableSystems(QxPersistentSettingStorage& storage, const std::string& rootName,
                                            std::int32_t count, std::vector<std::string> openSystems);

// Declares the keys that CheckTree reads, with the types the model objects
// give them, for the system composites `systems` (their indices), or for
// the first `systems` ones: for readers of a setup that have no model
// (tests, the fuzz target). The program itself declares the whole tree
// through its model objects.
void DeclareCheckedKeys(QxCompositeSettingValue& root, const std::vector<std::int32_t>& systems);
void DeclareCheckedKeys(QxCompositeSettingValue& root, std::int32_t systems);

}  // namespace QxSetupCheck
