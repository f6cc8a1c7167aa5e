#pragma once
// QxApplicationCore: the application-wide values that the model and the
// card controls read, without any window code. There is one per process
// (QxApp()); the program's application object builds on it and fills it at
// start-up, tests set its members directly.
//
// Threads: the user-interface thread writes the preferences and sizes; the
// acquisition thread and the buffer workers read them at any time. Every
// member that a worker reads is an atomic.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/helpers.h"
#include "app/model/sendto.h"
#include "platform/sync/sync.h"

// A card driver older than the program needs: the card under construction
// is refused. Carries the version the driver reported.
class DriverTooOldError : public std::runtime_error {
public:
    DriverTooOldError(std::int16_t major, std::int16_t minor);
    std::int16_t major() const { return m_major; }
    std::int16_t minor() const { return m_minor; }

private:
    std::int16_t m_major;
    std::int16_t m_minor;
};

class QxCard;
class IQxGenSystemCard;

class QxApplicationCore {
public:
    // The oldest card driver the program works with: 3.12.
    static constexpr std::int16_t kRequiredDriverMajor = 3;
    static constexpr std::int16_t kRequiredDriverMinor = 12;

    QxApplicationCore();
    QxApplicationCore(const QxApplicationCore&) = delete;
    QxApplicationCore& operator=(const QxApplicationCore&) = delete;

    // Stores the driver's version and record size (as the first card
    // control reads them); throws DriverTooOldError when the version is below
    // 3.12 (the low byte of `minor` is the minor number).
    void SetDriverVersion(std::int32_t structureSize, std::int16_t major, std::int16_t minor);

    // --- Driver ---------------------------------------------------------------
    std::atomic<std::int16_t> driverVersionMajor{0};
    std::atomic<std::int16_t> driverVersionMinor{0};
    std::atomic<std::int32_t> driverStructureSize{0};
    // The emulator serves the card driver ("demo" / "advdemo"), with two
    // boards in advanced demo mode.
    std::atomic<bool> demoMode{false};
    std::atomic<bool> advancedDemo{false};

    // --- Memory, in bytes ------------------------------------------------------
    // Upper bound of the deep-memory buffer: the sample-buffer limit each
    // card control plans its reads against.
    std::atomic<std::int32_t> maxBufferSize{0x4000000};
    // The current deep-memory buffer (budget of the deep-memory reads).
    std::atomic<std::int32_t> bufferSize{0x1000000};
    std::atomic<std::int32_t> minBufferSize{0x100000};
    // Usable working set; bounds the chunks of deep-memory reads.
    std::atomic<std::int32_t> workingSetSize{0};

    // --- Preferences -------------------------------------------------------------
    // Milliseconds a card-memory read may run before its progress is shown.
    std::atomic<std::int32_t> abortDelay{10000};
    // The abort window is not shown; its default action is abort.
    std::atomic<bool> noAbortDialog{false};
    std::atomic<bool> alwaysAbort{false};
    // How deep records are reduced for display: 0 minimum/maximum, 1 skip.
    std::atomic<std::int32_t> defaultDecimationMethod{0};
    // Milliseconds between two steps of a display's file playback.
    std::atomic<std::uint32_t> playbackDelay{600};
    // Folders (texts as the user gave them; relative ones are relative to the
    // work folder): signal files saved and loaded, equation files, user
    // configurations (also the last folder of Save/Load Setup), AutoSave.
    std::string defaultSavePath;
    std::string defaultLoadPath;
    std::string equationPath;
    std::string userConfigPath;
    std::string autoSavePath;
    std::int16_t defaultTraceAlignment = 2;  // 0 trigger, 1 start, 2 smart
    bool smartTab = true;
    bool showToolTips = true;
    bool autoRestore = true;
    bool restoreFromDeep = false;
    bool showDemoNotice = true;
    // The "trig_sense" switch.
    bool triggerSense = false;
    // Never set here: the program runs on no such system. Kept for readers.
    bool windows9x = false;

    // --- Feature limits (set when the components were checked) ---------------
    std::int32_t derivedLengthLimit = 0;
    std::int32_t fftLengthLimit = 0;
    std::int32_t averagesLimit = 0;
    // The averages limit in effect: the one set, 32768 before the limits are.
    std::int32_t AveragesLimit() const { return averagesLimit > 0 ? averagesLimit : 0x8000; }
    std::int32_t autoSaveLimit = 0;
    char autoSaveSeparator = '.';
    char splitFileSeparator = '_';
    // The waveform parameters the signal-buffer library offers.
    std::int32_t waveformParameterCount = 0;
    // The script engine for generator waveforms (never on this platform).
    bool scriptingAvailable = false;
    // Sets the four limits to their values.
    void SetFeatureLimits();

    // --- Detection -------------------------------------------------------------
    // The boards of the card driver run independently (one system per board).
    std::atomic<bool> independentOperation{false};
    // The card driver initialised at least one board / the generator driver
    // found one: at the end the driver is removed / unloaded.
    bool cardDriverLoaded = false;
    bool generatorDriverLoaded = false;
    // From the creation of the instance lock until the configuration was
    // restored at start-up.
    std::atomic<bool> starting{false};

    // --- Buffer sizes ------------------------------------------------------------
    // Clamps `bytes` into [minimum, maximum]; when that changes the buffer
    // size it becomes the buffer size and the signal-file probe learns it.
    // True on a change: the caller then tells the built cards
    // (QxCardSystemBuilder::BufferSizeChanged).
    bool SetBufferSize(std::int32_t bytes);
    // Raises the minimum to `bytes` when larger, then applies the bounds;
    // true when the buffer size changed.
    bool RaiseMinBufferSize(std::int32_t bytes);

    // --- Detected systems (user-interface thread) ---------------------------------
    // The master cards and generator cards that detection found, in order; a
    // new system document takes the first without a system.
    std::vector<QxCard*> detectedCards;
    std::vector<IQxGenSystemCard*> detectedGenCards;
    // High-water index into detectedGenCards of GetNextFreeGenCard.
    std::int32_t generatorCursor = 0;
    // The first generator card, from the start of the list, without a
    // system; null when every one has one. Raises the cursor to the number
    // of entries examined.
    IQxGenSystemCard* GetNextFreeGenCard();
    // The main window's flag that blocks New Display.
    std::atomic<bool> newDisplayBlocked{false};

    // --- Send To (user-interface thread) -------------------------------------------
    // The targets of the channels' Send To menus, read once per run; the
    // program installs the Send To folder's reader at start-up.
    QxSendToList sendToList;

    // --- The message semaphore ------------------------------------------------
    // Creates the named semaphore "__QxWin_Message_Semaphore" (10 counts,
    // at most 10) that acquisition threads and generator workers pass
    // through; kept until this object ends.
    void CreateMessageSemaphore();
    std::shared_ptr<qx::Semaphore> GetMessageSemaphore() const;

private:
    mutable std::mutex m_lock;  // guards the members below
    std::shared_ptr<qx::Semaphore> m_messageSemaphore;
};

// The application's one object.
QxApplicationCore& QxApp();
// The edition of the running mode (the emulator modes', or the full one),
// as the caption, the About box and the printout name it.
QxEdition QxRunningEdition();
