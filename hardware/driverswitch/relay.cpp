// The driver switcher: exports the card-driver API under the same names,
// loads the hardware driver (libcardlink.so) or the card emulator
// (libmockcard.so) and forwards every call to the library it loaded.
//
// - Drivers are loaded only from this library's own folder, by absolute
//   path, RTLD_NOW | RTLD_LOCAL: never from the working directory or the
//   search path, and a broken hardware driver fails at load time, where the
//   fall-back to the emulator happens.
// - Only tarn_driver_initialize and tarn_read_config_file load a library.
// - Each entry point is bound by name on first use and cached in an atomic
//   slot (the capability library calls through here from another thread).
//   Unloading clears every slot, and a forwarder whose entry cannot be bound
//   answers 0 (nullptr for pointer results) instead of calling through null.
// - A loaded driver library is never unmapped (RTLD_NODELETE). Forwarders
//   call without a lock, so a call that read its slot just before a removal
//   or a driver switch may still be running in the old library: its code
//   must stay. Removal tears down the driver's state instead (the driver's
//   own remove), after which its entries answer as without a driver. The
//   slots are cleared before the old driver is removed, so no call that
//   starts afterwards reaches it.
#include "hardware/driverswitch/relay_exports.h"
#include "hardware/include/tarn_driver_api.h"
#include "platform/module/library.h"
#include "platform/module/moduleversion.h"
#include "platform/usermsg/usermsg.h"

#include <dlfcn.h>
#include <link.h>

#include <climits>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace {

enum Slot : int {
#define QX_RELAY_SLOT(ret, name, params, args, ordinal, kind) kSlot_##name,
    QX_TARN_DRIVER_FUNCTIONS(QX_RELAY_SLOT)
#undef QX_RELAY_SLOT
#define QX_RELAY_SLOT_HW(name, ordinal) kSlot_##name,
        QX_TARN_HARDWARE_ONLY_FUNCTIONS(QX_RELAY_SLOT_HW)
#undef QX_RELAY_SLOT_HW
            kSlotCount
};

std::atomic<void*> g_slots[kSlotCount];
std::atomic<bool> g_loaded{false};
std::atomic<bool> g_twoBoards{false};
std::atomic<bool> g_emulator{false};

std::mutex g_libLock;  // guards g_library
qx::Library g_library;

void clearSlots()
{
    for (auto& s : g_slots)
        s.store(nullptr, std::memory_order_release);
}

void* bindSlot(int slot, const char* name)
{
    void* p = g_slots[slot].load(std::memory_order_acquire);
    if (p)
        return p;
    std::lock_guard<std::mutex> lock(g_libLock);
    if (!g_library.isOpen())
        return nullptr;
    p = g_library.symbol(name);
    g_slots[slot].store(p, std::memory_order_release);
    return p;
}

void anchor() {}

// What a forwarder answers when its entry cannot be bound: 0 or nullptr.
template <class T>
T zeroResult()
{
    return T{};
}

// The folder this library was loaded from, as the loader recorded it when
// it mapped the file (so a relative load path does not depend on the
// current directory of a later moment).
std::filesystem::path ownDirectory()
{
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(reinterpret_cast<void*>(&anchor), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP))
        return {};
    char origin[PATH_MAX + 1] = {};
    if (map && dlinfo(map, RTLD_DI_ORIGIN, origin) == 0 && origin[0] == '/')
        return origin;
    if (info.dli_fname && info.dli_fname[0] == '/')
        return std::filesystem::path(info.dli_fname).parent_path();
    return {};
}

[[noreturn]] void missingComponent()
{
    // A box without owner through the user-message hook (the program's
    // message service); without a user interface the text goes to the error
    // stream. The process then ends with -1 (status 255).
    qx::userMessage(relay::kMissingComponentText, "Error", qx::MB_OK | qx::MB_ICONERROR);
    std::_Exit(-1);  // immediate, like a process end: no static destructors while workers may run
}

// Driver libraries stay mapped once loaded (see above).
constexpr int kDriverFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

// Loads the chosen driver when no library is loaded yet.
void ensureLoaded()
{
    if (g_loaded.load())
        return;
    std::lock_guard<std::mutex> lock(g_libLock);
    if (g_loaded.load())
        return;
    const std::filesystem::path dir = ownDirectory();
    qx::Library lib;
    if (!g_emulator.load()) {
        if (!dir.empty())
            lib = qx::Library::loadPath(dir / "libcardlink.so", kDriverFlags);
        if (!lib.isOpen()) {
            g_emulator = true;
            g_twoBoards = false;
        }
    }
    if (g_emulator.load()) {
        if (!dir.empty())
            lib = qx::Library::loadPath(dir / "libmockcard.so", kDriverFlags);
        if (!lib.isOpen())
            missingComponent();
    }
    // No call that starts from here on may reach the old library.
    clearSlots();
    // The same library chosen again keeps its state: its own initialisation
    // then replaces its previous driver. A different library replaces the
    // old one, whose driver is removed first so that none of its threads
    // runs on.
    if (g_library.isOpen() && lib.nativeHandle() != g_library.nativeHandle()) {
        if (auto remove = g_library.function<tarn_driver_remove_fn>("tarn_driver_remove"))
            remove();
    }
    g_library = std::move(lib);
    g_loaded = true;
}

void unload()
{
    std::lock_guard<std::mutex> lock(g_libLock);
    clearSlots();
    g_library.close();  // drops our reference; the code stays mapped
    g_loaded = false;
}

}  // namespace

extern "C" {

int16_t QX_STDCALL Set_DllMode(int32_t emulator, int32_t twoBoards)
{
    g_loaded = false;
    const bool emu = (emulator & 0xFF) != 0;
    g_emulator = emu;
    g_twoBoards = emu && (twoBoards & 0xFF) != 0;
    return g_twoBoards.load() ? 1 : 0;
}

// Forwarders of every entry that is passed on unchanged.
#define QX_RELAY_FORWARD_F(ret, name, params, args, ordinal)                  \
    ret QX_STDCALL name params                                                \
    {                                                                         \
        auto fn = reinterpret_cast<name##_fn>(bindSlot(kSlot_##name, #name)); \
        if (!fn)                                                              \
            return zeroResult<ret>();                                         \
        return fn args;                                                       \
    }
#define QX_RELAY_FORWARD_S(ret, name, params, args, ordinal)
#define QX_RELAY_FORWARD_N(ret, name, params, args, ordinal)
#define QX_RELAY_FORWARD(ret, name, params, args, ordinal, kind) \
    QX_RELAY_FORWARD_##kind(ret, name, params, args, ordinal)
QX_TARN_DRIVER_FUNCTIONS(QX_RELAY_FORWARD)
#undef QX_RELAY_FORWARD

#define QX_RELAY_FORWARD_HW(name, ordinal)                                    \
    intptr_t QX_STDCALL name QX_TARN_HW_PARAMS                                \
    {                                                                         \
        auto fn = reinterpret_cast<name##_fn>(bindSlot(kSlot_##name, #name)); \
        if (!fn)                                                              \
            return 0;                                                         \
        return fn QX_TARN_HW_ARGS;                                            \
    }
QX_TARN_HARDWARE_ONLY_FUNCTIONS(QX_RELAY_FORWARD_HW)
#undef QX_RELAY_FORWARD_HW

int16_t QX_STDCALL tarn_driver_initialize(void* config, uint16_t option)
{
    ensureLoaded();
    // Two emulated boards are asked for through the option word.
    if (g_twoBoards.load())
        option = tarn::kTwoBoardOption;
    auto fn =
        reinterpret_cast<tarn_driver_initialize_fn>(bindSlot(kSlot_tarn_driver_initialize, "tarn_driver_initialize"));
    return fn ? fn(config, option) : int16_t{0};
}

int16_t QX_STDCALL tarn_read_config_file(const char* name, void* buffer)
{
    ensureLoaded();
    auto fn =
        reinterpret_cast<tarn_read_config_file_fn>(bindSlot(kSlot_tarn_read_config_file, "tarn_read_config_file"));
    return fn ? fn(name, buffer) : int16_t{0};
}

int16_t QX_STDCALL tarn_driver_remove(void)
{
    auto fn = reinterpret_cast<tarn_driver_remove_fn>(bindSlot(kSlot_tarn_driver_remove, "tarn_driver_remove"));
    const int16_t result = fn ? fn() : int16_t{0};
    // No cached entry may outlive the library it points into.
    unload();
    return result;
}

}  // extern "C"

// The library's version.
QX_DEFINE_SUITE_FILE_VERSION()
