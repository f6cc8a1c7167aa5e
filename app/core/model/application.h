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
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "app/core/abortdialogsink.h"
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

    // --- Detected systems (user-interface thread) ---------------------------------
    // The master cards and generator cards that detection found, in order; a
    // new system document takes the first without a system.
    std::vector<QxCard*> detectedCards;
    std::vector<IQxGenSystemCard*> detectedGenCards;
    // The main window's flag that blocks New Display.
    std::atomic<bool> newDisplayBlocked{false};

    // --- The message semaphore ------------------------------------------------
    // Creates the named semaphore "__QxWin_Message_Semaphore" (10 counts,
    // at most 10) that acquisition threads and generator workers pass
    // through; kept until this object ends.
    void CreateMessageSemaphore();
    std::shared_ptr<qx::Semaphore> GetMessageSemaphore() const;

    // --- Services the user interface installs ----------------------------------
    // The short beep of a clamped value. Without a sink nothing sounds.
    void Beep();
    void SetBeepSink(std::function<void()> sink);
    // Makes the abort window of a card system (one per master card control).
    // Without a factory a control has no abort window.
    using AbortDialogFactory = std::function<std::unique_ptr<IQxAbortDialogSink>(IQxAbortDialogOwner&)>;
    void SetAbortDialogFactory(AbortDialogFactory factory);
    std::unique_ptr<IQxAbortDialogSink> CreateAbortDialog(IQxAbortDialogOwner& owner);

private:
    mutable std::mutex m_lock;  // guards the members below
    std::shared_ptr<qx::Semaphore> m_messageSemaphore;
    std::function<void()> m_beep;
    AbortDialogFactory m_abortDialogFactory;
};

// The application's one object.
QxApplicationCore& QxApp();
