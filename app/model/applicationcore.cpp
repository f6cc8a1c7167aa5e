/*
 * Keeps the process-wide values that the model and the card controls share, and applies the rules
 * that tie some of them together. QxApp() builds the one object on its first call, and the edition
 * is worked out from its two demo flags. A change of buffer size passes through SetBufferSize,
 * which clamps it and reports it onward, and raising the minimum ends there too. The mutex guards
 * the semaphore pointer alone, so the search for a free generator card relies on staying on one
 * thread.
 */
#include "app/model/applicationcore.h"

#include <algorithm>
#include <string>

#include "app/core/helpers.h"
#include "app/model/systemsinks.h"
#include "hardware/include/tarncontrol.h"

DriverTooOldError::DriverTooOldError(std::int16_t major, std::int16_t minor)
    : std::runtime_error("card driver " + std::to_string(major) + "." + std::to_string(minor & 0xFF) +
                         " is older than " + std::to_string(QxApplicationCore::kRequiredDriverMajor) + "." +
                         std::to_string(QxApplicationCore::kRequiredDriverMinor)),
      m_major(major),
      m_minor(minor)
{}

QxApplicationCore::QxApplicationCore() = default;

void QxApplicationCore::SetDriverVersion(std::int32_t structureSize, std::int16_t major, std::int16_t minor)
{
    // Stored before the check, so the reported version can still be read after the throw.
    driverStructureSize.store(structureSize);
    driverVersionMajor.store(major);
    driverVersionMinor.store(minor);
    const int minorNumber = minor & 0xFF;
    // With major 3, a minor of 0x010C counts as 12 and passes, while 11 throws; major 4 passes
    // with any minor.
    if (major < kRequiredDriverMajor || (major == kRequiredDriverMajor && minorNumber < kRequiredDriverMinor))
        throw DriverTooOldError(major, minor);
}

void QxApplicationCore::SetFeatureLimits()
{
    derivedLengthLimit = 2147483647;
    fftLengthLimit = 0x400000;
    averagesLimit = 0x8000;
    autoSaveLimit = 10000;
}

bool QxApplicationCore::SetBufferSize(std::int32_t bytes)
{
    const std::int32_t low = minBufferSize.load();
    const std::int32_t high = maxBufferSize.load();
    // The minimum wins when the bounds cross (the memory budget reports that
    // case before it can arise).
    const std::int32_t size = std::max(low, std::min(bytes, high));
    if (size == bufferSize.load())
        return false;
    bufferSize.store(size);
    SetDeepMemoryBufferBytes(static_cast<std::uint64_t>(size));
    return true;
}

bool QxApplicationCore::RaiseMinBufferSize(std::int32_t bytes)
{
    if (bytes > minBufferSize.load())
        minBufferSize.store(bytes);
    // Applied even when the minimum stays, so a size outside the bounds is still pulled in.
    return SetBufferSize(bufferSize.load());
}

void QxApplicationCore::CreateMessageSemaphore()
{
    std::lock_guard lock(m_lock);
    if (!m_messageSemaphore)
        m_messageSemaphore = qx::createNamedSemaphore(kMessageSemaphoreName, 10, 10);
}

std::shared_ptr<qx::Semaphore> QxApplicationCore::GetMessageSemaphore() const
{
    std::lock_guard lock(m_lock);
    return m_messageSemaphore;
}

IQxGenSystemCard* QxApplicationCore::GetNextFreeGenCard()
{
    IQxGenSystemCard* found = nullptr;
    std::int32_t examined = 0;
    for (IQxGenSystemCard* g : detectedGenCards) {
        ++examined;
        if (g && !g->GetSystem()) {
            found = g;
            break;
        }
    }
    // Null entries count as examined, and the cursor never moves back.
    generatorCursor = std::max(generatorCursor, examined);
    return found;
}

QxApplicationCore& QxApp()
{
    static QxApplicationCore app;
    return app;
}

QxEdition QxRunningEdition()
{
    const QxApplicationCore& app = QxApp();
    // Tested first, so advanced demo wins when both flags are set.
    if (app.advancedDemo.load())
        return QxEdition::AdvancedDemo;
    return app.demoMode.load() ? QxEdition::Demo : QxEdition::Professional;
}
