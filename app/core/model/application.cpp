/*
 * Keeps the process-wide state behind QxApp() and hands out the services that the user interface
 * installs. The message semaphore, the beep sink and the abort-dialog factory share m_lock, while
 * the driver version goes into atomics without it. Installed functions are copied under the lock
 * and called after its release, so one that calls back into this object cannot deadlock on it.
 */
#include "app/core/model/application.h"

#include <string>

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
    // Stored before the check, so the version of a refused driver stays readable after the throw.
    driverStructureSize.store(structureSize);
    driverVersionMajor.store(major);
    driverVersionMinor.store(minor);
    // Only the low byte counts: with major 3, minor 0x010C gives 12 and passes, 0x010B gives 11
    // and throws.
    const int minorNumber = minor & 0xFF;
    if (major < kRequiredDriverMajor || (major == kRequiredDriverMajor && minorNumber < kRequiredDriverMinor))
        throw DriverTooOldError(major, minor);
}

void QxApplicationCore::CreateMessageSemaphore()
{
    std::lock_guard lock(m_lock);
    // A repeated call keeps the existing semaphore and its current count.
    if (!m_messageSemaphore)
        m_messageSemaphore = qx::createNamedSemaphore(kMessageSemaphoreName, 10, 10);
}

std::shared_ptr<qx::Semaphore> QxApplicationCore::GetMessageSemaphore() const
{
    std::lock_guard lock(m_lock);
    return m_messageSemaphore;
}

void QxApplicationCore::Beep()
{
    std::function<void()> beep;
    {
        std::lock_guard lock(m_lock);
        beep = m_beep;
    }
    if (beep)
        beep();
}

void QxApplicationCore::SetBeepSink(std::function<void()> sink)
{
    std::lock_guard lock(m_lock);
    m_beep = std::move(sink);
}

void QxApplicationCore::SetAbortDialogFactory(AbortDialogFactory factory)
{
    std::lock_guard lock(m_lock);
    m_abortDialogFactory = std::move(factory);
}

std::unique_ptr<IQxAbortDialogSink> QxApplicationCore::CreateAbortDialog(IQxAbortDialogOwner& owner)
{
    AbortDialogFactory factory;
    {
        std::lock_guard lock(m_lock);
        factory = m_abortDialogFactory;
    }
    return factory ? factory(owner) : nullptr;
}

QxApplicationCore& QxApp()
{
    static QxApplicationCore app;
    return app;
}
