/*
 * Answers the questions that come up while card systems are detected: whether a system is enabled
 * in the registry, what to tell the user about a failed connection, and how large the sample
 * buffers may be. The registry readers share the key built by QxDriverSettingsKey.
 * QxQueryMemoryStatus gathers the machine's limits in the form QxComputeMemoryBudget takes, and
 * the budget and working-set functions compute from their arguments alone.
 */
#include "app/core/model/detection.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

#include "platform/memory/physical.h"
#include "platform/registry/registry.h"

namespace {

constexpr std::int64_t kMegabyte = 1024 * 1024;

}  // namespace

std::string QxDriverSettingsKey(int kind)
{
    // Key numbers start at 1, so kind 0 reads "System1".
    return "SOFTWARE\\Tarnwell, Inc. - A Korvane Technology Company\\Settings\\System" + std::to_string(kind + 1);
}

bool QxIsSystemEnabled(int kind)
{
    // The card system counts as enabled and the generator system as disabled until the registry
    // says otherwise; other kinds are refused without a registry read.
    bool enabled = kind == kCardSystemKind;
    if (kind != kCardSystemKind && kind != kGeneratorSystemKind)
        return false;
    const qx::Registry& reg = qx::Registry::instance();
    const std::string key = QxDriverSettingsKey(kind);
    const auto type = reg.getDword(qx::Hive::LocalMachine, key, "Type");
    // Enable is honoured only when the stored Type matches the kind; otherwise the default above
    // stands.
    if (type && *type == static_cast<std::uint32_t>(kind)) {
        if (const auto enable = reg.getDword(qx::Hive::LocalMachine, key, "Enable"))
            enabled = *enable != 0;
    }
    return enabled;
}

bool QxReadIndependentMode(int kind)
{
    const auto mode = qx::Registry::instance().getBinary(qx::Hive::LocalMachine, QxDriverSettingsKey(kind), "Mode");
    // A missing value, or one that is not exactly one byte long, reads as not independent.
    return mode && mode->size() == 1 && (*mode)[0] != 0;
}

std::string QxGetConnectErrorText(std::int32_t code)
{
    switch (code) {
        case kConnectNotFound:
            return "Driver not found.   \n";
        case kConnectDisabled:
            return "System is disabled.   \n";
        case kConnectInitFailed:
            return "Driver may be in use by another program.   \n";
        default:
            return "Unknown error in connecting system or driver.   \n";
    }
}

std::string QxConnectStatusLine(const char* label, std::int32_t code)
{
    return std::string(label) + ": \t" + (code == 0 ? std::string("Device not found.\n") : QxGetConnectErrorText(code));
}

QxMemoryBudget QxComputeMemoryBudget(const std::vector<QxMemoryCard>& cards, std::int32_t maxBufferSize,
                                     std::int32_t minBufferSize, const QxMemoryStatus& memory)
{
    QxMemoryBudget out{maxBufferSize, minBufferSize, true};
    std::int64_t channels = 0;
    for (const QxMemoryCard& c : cards) {
        // With a 64 MB maximum, a 1 MB card raises the minimum to 4 MB, while a card above 16 MB
        // adds its channels to the divisor below instead. The maximum stays unchanged during the
        // loop, so the order of the cards does not matter.
        if (c.memoryBytes > out.maxBufferSize / 4) {
            channels += c.channels;
        } else {
            const std::int64_t raised =
                std::min<std::int64_t>(c.memoryBytes * 4, std::numeric_limits<std::int32_t>::max());
            out.minBufferSize = std::max<std::int32_t>(out.minBufferSize, static_cast<std::int32_t>(raised));
        }
    }
    // Two channels, 2048 MB of address space and 128 MB of memory give min((2048 - 20) / 4, 128 /
    // 4) = 32 MB. An address space below 20 MB makes the share negative, which ends as 0.
    if (channels != 0) {
        std::int64_t high = out.maxBufferSize;
        if (memory.totalVirtual)
            high = std::min(high, (*memory.totalVirtual - 20 * kMegabyte) / (2 * channels));
        high = std::min(high, memory.totalPhysical / 4);
        out.maxBufferSize = static_cast<std::int32_t>(std::max<std::int64_t>(high, 0));
    }
    out.enough = out.maxBufferSize >= out.minBufferSize;
    return out;
}

QxMemoryStatus QxQueryMemoryStatus()
{
    QxMemoryStatus s;
    s.totalPhysical = static_cast<std::int64_t>(
        std::min<std::uint64_t>(qx::physicalMemoryBytes(), std::numeric_limits<std::int64_t>::max()));
    rlimit lim{};
    // An unlimited address space, or a failed query, leaves totalVirtual unset, and the budget
    // then skips that bound.
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        s.totalVirtual = static_cast<std::int64_t>(
            std::min<rlim_t>(lim.rlim_cur, static_cast<rlim_t>(std::numeric_limits<std::int64_t>::max())));
    return s;
}

std::int32_t QxComputeWorkingSet(std::int32_t maxBufferSize, std::optional<std::int64_t> addressSpaceLimit,
                                 std::int64_t pageSize)
{
    // Ten pages of the address space stay free: a limit of 900000 with 4096-byte pages gives at
    // most 859040.
    std::int64_t size = maxBufferSize;
    if (addressSpaceLimit)
        size = std::min(size, *addressSpaceLimit - 10 * pageSize);
    size = std::clamp<std::int64_t>(size, 0, std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(size);
}

void QxMakeUniqueNames(std::vector<std::string>& names)
{
    // "A", "B", "A", "A" becomes "A-1", "B", "A-2", "A-3". The first of a group is renamed last,
    // once a duplicate has proved that it needs a number. Writing i + 1 < size keeps an empty list
    // from wrapping below zero.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const std::string name = names[i];
        int suffix = 2;
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            if (names[j] == name)
                names[j] = name + "-" + std::to_string(suffix++);
        }
        if (suffix > 2)
            names[i] = name + "-1";
    }
}
