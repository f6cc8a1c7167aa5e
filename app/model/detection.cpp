/*
 * Finds the installed boards, has a builder make systems of them, and fits the application's
 * buffer sizes to the memory at hand. QxConnectSystems drives it: it probes the driver libraries
 * through the hooks, lets QxDetectSystems run the generator and card detection, then applies the
 * memory budget and the working set before FinishInit. The results are shared through the
 * application object, whose demo, driver-loaded and buffer-size fields steer the later steps. When
 * no system is found, the user may switch to the emulator and the same sequence runs once more.
 */
#include "app/model/detection.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

#include "app/core/commandline.h"
#include "app/model/applicationcore.h"
#include "app/model/drivertable.h"
#include "app/res/resource_ids.h"
#include "components/include/bufcore_core.h"
#include "hardware/capabilities/boardcap.h"
#include "hardware/genctrl/wavelink.h"
#include "platform/com/object.h"
#include "platform/memory/pages.h"
#include "platform/memory/physical.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"

namespace {

constexpr std::int64_t kMegabyte = 1024 * 1024;

}  // namespace

std::string QxDriverSettingsKey(int kind)
{
    // Kinds count from 0 but the registry keys from 1, so kind 0 reads System1.
    return "SOFTWARE\\Tarnwell, Inc. - A Korvane Technology Company\\Settings\\System" + std::to_string(kind + 1);
}

bool QxIsSystemEnabled(int kind)
{
    bool enabled = kind == kCardSystemKind;
    if (kind != kCardSystemKind && kind != kGeneratorSystemKind)
        return false;
    const qx::Registry& reg = qx::Registry::instance();
    const std::string key = QxDriverSettingsKey(kind);
    const auto type = reg.getDword(qx::Hive::LocalMachine, key, "Type");
    // A missing Type, or one that names another kind, leaves the default standing, and Enable is
    // then not even read.
    if (type && *type == static_cast<std::uint32_t>(kind)) {
        if (const auto enable = reg.getDword(qx::Hive::LocalMachine, key, "Enable"))
            enabled = *enable != 0;
    }
    return enabled;
}

bool QxReadIndependentMode(int kind)
{
    const auto mode = qx::Registry::instance().getBinary(qx::Hive::LocalMachine, QxDriverSettingsKey(kind), "Mode");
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
    // Code 0 means the library itself passed its load test. The line is shown only after detection
    // has failed, so what is left to report is a missing device.
    return std::string(label) + ": \t" + (code == 0 ? std::string("Device not found.\n") : QxGetConnectErrorText(code));
}

QxMemoryBudget QxComputeMemoryBudget(const std::vector<QxMemoryCard>& cards, std::int32_t maxBufferSize,
                                     std::int32_t minBufferSize, const QxMemoryStatus& memory)
{
    QxMemoryBudget out{maxBufferSize, minBufferSize, true};
    std::int64_t channels = 0;
    for (const QxMemoryCard& c : cards) {
        // The loop leaves out.maxBufferSize alone, so the order of the cards does not matter. With
        // a maximum of 64 MB, a card of 8 MB is within the quarter of 16 MB and raises the minimum
        // to 32 MB; a card of 32 MB adds its channels instead.
        if (c.memoryBytes > out.maxBufferSize / 4) {
            channels += c.channels;
        } else {
            const std::int64_t raised =
                std::min<std::int64_t>(c.memoryBytes * 4, std::numeric_limits<std::int32_t>::max());
            out.minBufferSize = std::max<std::int32_t>(out.minBufferSize, static_cast<std::int32_t>(raised));
        }
    }
    // Also guards the division below. When only small cards were found, the maximum stays as it
    // came in and neither memory figure is looked at.
    if (channels != 0) {
        std::int64_t high = out.maxBufferSize;
        if (memory.totalVirtual)
            high = std::min(high, (*memory.totalVirtual - 20 * kMegabyte) / (2 * channels));
        high = std::min(high, memory.totalPhysical / 4);
        // An address-space limit under 20 MB makes the quotient negative. It becomes 0 here, which
        // then fails the comparison with any positive minimum.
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
    // Without a finite limit totalVirtual stays empty, and the budget and the working set then
    // skip that bound.
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        s.totalVirtual = static_cast<std::int64_t>(
            std::min<rlim_t>(lim.rlim_cur, static_cast<rlim_t>(std::numeric_limits<std::int64_t>::max())));
    return s;
}

std::int32_t QxComputeWorkingSet(std::int32_t maxBufferSize, std::optional<std::int64_t> addressSpaceLimit,
                                 std::int64_t pageSize)
{
    std::int64_t size = maxBufferSize;
    // With pages of 4096 bytes, 40960 bytes are held back. A limit smaller than that goes negative
    // and is clamped to 0 below.
    if (addressSpaceLimit)
        size = std::min(size, *addressSpaceLimit - 10 * pageSize);
    size = std::clamp<std::int64_t>(size, 0, std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(size);
}

void QxMakeUniqueNames(std::vector<std::string>& names)
{
    // The names A, B, A become A-1, B, A-2. Entry i is renamed only if a later twin was found, so
    // a name that occurs once keeps its form.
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

// ---------------------------------------------------------------------------
// Detection and connection
// ---------------------------------------------------------------------------

namespace {

// A message box with the error icon, no owner and no title.
void tellError(std::uint32_t stringId, const std::string& text)
{
    qx::ui::MessageBoxRequest r;
    r.text = QString::fromStdString(text);
    r.style = qx::MB_OK | qx::MB_ICONERROR;
    r.ownerless = true;
    (void)stringId;
    qx::ui::messageBox(r);
}

std::string driverFile(const char* name)
{
    // An exception while the path is built becomes an empty string, on which both detection
    // functions give up their kind of system.
    try {
        return (qx::windowsDirectory() / name).string();
    } catch (const std::exception&) {
        return {};
    }
}

void detectGenerators(const QxCommandLineInfo& info, IQxSystemBuilder& builder)
{
    QxApplicationCore& app = QxApp();
    const std::string file = driverFile("tarn_gen.inc");
    if (file.empty())
        return;
    try {
        std::uint8_t config[128] = {};
        const bool independent = QxReadIndependentMode(kGeneratorSystemKind);
        // The mode is set before the driver is initialised, and only if the configuration file
        // could be read. Otherwise initialisation still goes ahead with the buffer as it stands.
        if (wavelink::tgen_read_config_file(file.c_str(), config) >= 0)
            wavelink::tgen_set_independent_operation(independent ? 1 : 0);
        const std::int16_t n = wavelink::tgen_driver_initialize(config, static_cast<std::uint16_t>(info.m_nMemorySize));
        if (n <= 0)
            return;
        app.generatorDriverLoaded = true;
        // Three boards make three systems without slaves in independent mode, otherwise one master
        // with two slaves.
        const int systems = independent ? n : 1;
        const int slaves = independent ? 0 : n - 1;
        std::int32_t first = 1;
        for (int i = 0; i < systems; ++i) {
            bool outOfMemory = false;
            // BuildGenCard takes the board number by value, so it is moved on here past the master
            // and its slaves. BuildCard does this itself through its reference.
            if (builder.BuildGenCard(first, slaves, info, outOfMemory))
                first += slaves + 1;
            else if (outOfMemory)
                tellError(IDS_OUT_OF_MEMORY, qx::ui::loadString(IDS_OUT_OF_MEMORY));
        }
    } catch (const wavelink::DelayLoadError&) {
        // No generator driver: no generator system.
    }
    // Reached after a DelayLoadError too, so a driver that failed halfway is released as long as
    // the builder holds no generator card.
    if (builder.GenCardCount() == 0) {
        wavelink::release();
        app.generatorDriverLoaded = false;
    }
}

void detectCards(const QxCommandLineInfo& info, IQxSystemBuilder& builder)
{
    QxApplicationCore& app = QxApp();
    const TarnDriverTable& drv = QxDriver();
    // This is the registry's wish. It stands if detection stops early, and is overwritten below by
    // the mode the driver reports.
    app.independentOperation = QxReadIndependentMode(kCardSystemKind);
    std::uint8_t config[128] = {};
    const std::string file = driverFile("quillsca.inc");
    if (file.empty() || !drv.tarn_driver_initialize)
        return;
    // The entries of the driver table may be null, so each is tested before its call. As with the
    // generators, the mode must be set before initialisation.
    if (drv.tarn_read_config_file && drv.tarn_read_config_file(file.c_str(), config) >= 0 &&
        drv.tarn_set_independant_operation)
        drv.tarn_set_independant_operation(app.independentOperation ? 1 : 0);
    const auto option = static_cast<std::uint16_t>(info.m_nMemorySize);
    std::int16_t n = drv.tarn_driver_initialize(config, option);
    // The board entries: the low four bits of each entry's third byte.
    std::uint8_t entries = 0;
    // The highest index read is 64 + 4 * 15 + 2 = 126, inside the 128 bytes of config.
    for (int e = 0; e < 16; ++e)
        entries |= config[64 + 4 * e + 2] & 0x0F;
    // Initialisation is tried a second time only if config holds no board entry after the first.
    // With any entry present, the first result stands.
    if (n <= 0 && entries == 0)
        n = drv.tarn_driver_initialize(config, option);
    if (n <= 0)
        return;
    // Set before any card is built, so that QxConnectSystems removes the driver even if the
    // building below fails.
    app.cardDriverLoaded = true;
    // The driver has the last word on the mode. If it cannot be asked, the boards are treated as
    // one master with slaves, whatever the registry said.
    const bool independent = drv.tarn_get_independant_operation && drv.tarn_get_independant_operation() != 0;
    app.independentOperation = independent;
    const int systems = independent ? n : 1;
    const int slaves = independent ? 0 : n - 1;
    if (systems > kMaxCardSystems)
        return;  // no card system; generator systems found before stay
    std::int32_t first = 1;
    for (int i = 0; i < systems; ++i) {
        bool hadControl = false;
        try {
            // The first failure ends the loop, unlike with the generators, and systems built
            // before it are not undone here. The message appears only if the card got as far as
            // its control.
            if (!builder.BuildCard(first, slaves, info, hadControl)) {
                if (hadControl)
                    tellError(IDS_OUT_OF_MEMORY, qx::ui::loadString(IDS_OUT_OF_MEMORY));
                return;
            }
        } catch (const DriverTooOldError&) {
            tellError(IDS_DRIVER_TOO_OLD,
                      qx::ui::formatString(IDS_DRIVER_TOO_OLD, int(QxApplicationCore::kRequiredDriverMajor),
                                           int(QxApplicationCore::kRequiredDriverMinor)));
            return;
        }
    }
}

}  // namespace

QxConnectHooks QxConnectHooks::Default()
{
    QxConnectHooks h;
    h.isDllUsed = [](const char* file) { return IsDllUsed(file); };
    h.setDllMode = [](bool emulator, bool twoBoards) { Set_DllMode(emulator ? 1 : 0, twoBoards ? 1 : 0); };
    // Creates one buffer object as a probe and releases it at once, so that the test keeps no
    // reference.
    h.canCreateBuffer = [] {
        ITarnBuffer* buffer = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_ALL, IID_ITarnBuffer,
                                    reinterpret_cast<void**>(&buffer))) ||
            !buffer)
            return false;
        buffer->Release();
        return true;
    };
    h.memoryStatus = &QxQueryMemoryStatus;
    // The address-space limit is queried at each call, not when the hooks are made.
    h.workingSet = [](std::int32_t maxBufferSize) {
        return QxComputeWorkingSet(maxBufferSize, QxQueryMemoryStatus().totalVirtual,
                                   static_cast<std::int64_t>(qx::pageSize()));
    };
    h.generatorDriverAvailable = [] { return wavelink::available(); };
    h.setGeneratorEmulator = [](int boards) { wavelink::setEmulatorMode(boards); };
    return h;
}

bool QxDetectSystems(const QxCommandLineInfo& info, int kinds, IQxSystemBuilder& builder)
{
    // Counts from before, so that the result tells whether this call added a system and not
    // whether one exists.
    const std::size_t cards = builder.CardCount();
    const std::size_t gens = builder.GenCardCount();
    if (kinds & kDetectGenerators)
        detectGenerators(info, builder);
    if (kinds & kDetectCards)
        detectCards(info, builder);
    std::vector<std::string> names = builder.Names();
    const std::size_t genCount = builder.GenCardCount();
    // Names() lists generators first, so the list is cut at their count; the min keeps the
    // iterators in range if fewer names come back. The groups are made unique separately, so a
    // generator and a card may still share a name. They are joined again in the order SetNames
    // expects.
    std::vector<std::string> genNames(names.begin(), names.begin() + std::min(genCount, names.size()));
    std::vector<std::string> cardNames(names.begin() + std::min(genCount, names.size()), names.end());
    QxMakeUniqueNames(genNames);
    QxMakeUniqueNames(cardNames);
    genNames.insert(genNames.end(), cardNames.begin(), cardNames.end());
    builder.SetNames(genNames);
    return builder.CardCount() > cards || builder.GenCardCount() > gens;
}

bool QxConnectSystems(const QxCommandLineInfo& info, IQxSystemBuilder& builder, const QxConnectHooks& hooks)
{
    QxApplicationCore& app = QxApp();
    // Comes before anything else, and its failure does not lead to the demo offer.
    if (!hooks.canCreateBuffer()) {
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_COMPONENTS_MISSING));
        return false;
    }
    // Another pass follows only a Yes to the question below, which sets demoMode. In demo mode
    // every path through the body returns.
    while (true) {
        std::string status;
        int kinds = kDetectCards;
        // In demo mode the "generator" switch adds the emulated generator
        // boards (one, two in advanced demo); outside it only the driver
        // itself is ever loaded.
        const int emulatedGenerators = app.demoMode.load() && info.m_bGenerator ? (app.advancedDemo.load() ? 2 : 1) : 0;
        // Called with 0 as well, which selects the driver itself. This hook may be left empty; the
        // others used here are called untested, and an empty std::function throws.
        if (hooks.setGeneratorEmulator)
            hooks.setGeneratorEmulator(emulatedGenerators);
        if (emulatedGenerators > 0)
            kinds |= kDetectGenerators;
        // In demo mode the probes are skipped, status stays empty and the kinds chosen above
        // stand.
        if (!app.demoMode.load()) {
            const std::int32_t cardCode =
                QxIsSystemEnabled(kCardSystemKind) ? hooks.isDllUsed("Cardlink.dll") : kConnectDisabled;
            status += QxConnectStatusLine("Ostrasense", cardCode);
            std::int32_t genCode = kConnectDisabled;
            // Without the command-line switch the library is not probed, and the generator is
            // reported as disabled.
            if (info.m_bGenerator && QxIsSystemEnabled(kGeneratorSystemKind))
                genCode = hooks.isDllUsed("Wavelink.dll");
            status += QxConnectStatusLine("Synthora", genCode);
            // Replaces the earlier mask: a card code of 126 with a generator code of 0 leaves only
            // kDetectGenerators. If both fail, the mask is 0 and detection is skipped.
            kinds = (cardCode == 0 ? kDetectCards : 0) | (genCode == 0 ? kDetectGenerators : 0);
        }
        bool succeeded = false;
        if (kinds != 0 && QxDetectSystems(info, kinds, builder)) {
            // The budget needs the memory and channels of cards already built, so these were made
            // with the old sizes. That is why the builder must hear of each change.
            const QxMemoryBudget budget = QxComputeMemoryBudget(builder.MemoryCards(), app.maxBufferSize.load(),
                                                                app.minBufferSize.load(), hooks.memoryStatus());
            app.maxBufferSize = budget.maxBufferSize;
            bool resized = app.RaiseMinBufferSize(budget.minBufferSize);
            if (resized)
                builder.BufferSizeChanged();
            if (!budget.enough) {
                tellError(IDS_OUT_OF_MEMORY, qx::ui::loadString(IDS_OUT_OF_MEMORY));
                return false;
            }
            // Puts the current size through SetBufferSize again now that both bounds may have
            // moved.
            resized = app.SetBufferSize(app.bufferSize.load());
            if (resized)
                builder.BufferSizeChanged();
            app.workingSetSize = hooks.workingSet(app.maxBufferSize.load());
            // The working set must hold at least the smallest buffer. As with the budget, failure
            // here ends the connection without offering the emulator.
            if (app.workingSetSize.load() < app.minBufferSize.load()) {
                tellError(IDS_OUT_OF_MEMORY, qx::ui::loadString(IDS_OUT_OF_MEMORY));
                return false;
            }
            // Comes last, once the buffer sizes and the working set are settled.
            builder.FinishInit();
            succeeded = true;
        }
        if (succeeded)
            return true;
        if (app.demoMode.load()) {
            // The emulator yielded no system: never end without a word.
            qx::ui::messageBox(static_cast<std::int32_t>(IDS_COMPONENTS_MISSING));
            return false;
        }
        const QString question = qx::ui::formatQString(IDS_CONNECT_FAILED_RUN_DEMO, status);
        if (qx::ui::messageBox(question, {}, qx::MB_YESNO | qx::MB_ICONQUESTION) != qx::IDYES)
            return false;
        // A hardware driver that was initialised goes before the emulator comes.
        if (app.cardDriverLoaded) {
            if (const auto remove = QxDriver().tarn_driver_remove)
                remove();
            app.cardDriverLoaded = false;
        }
        // Both the flag and the switcher must change before the loop repeats: the flag makes the
        // next pass skip the probes, and the mode selects the emulator with a single board.
        app.demoMode = true;
        hooks.setDllMode(true, false);
    }
}
