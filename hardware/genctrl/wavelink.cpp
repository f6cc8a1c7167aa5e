/*
 * Routes each generator driver call to a function pointer that is looked up by name once and then
 * cached. All state sits in one Binding behind one mutex. A call goes through resolve, which takes
 * an installed table first, then the cached slot, and otherwise loads a library and looks the
 * entry up; the lock is dropped before the driver function itself runs. Cached pointers and
 * library are dropped together, so the next call binds afresh.
 */
#include "hardware/genctrl/wavelink.h"

#include <mutex>
#include <string>

#include "platform/module/library.h"

namespace wavelink {
namespace {

constexpr const char* kModuleName = "Wavelink";
constexpr const char* kEmulatorModuleName = "Mockgen";

struct Binding {
    std::mutex lock;
    qx::Library library;
    // A null slot means not looked up yet; a failed lookup stays null and is tried again on the
    // next call.
    tgen_function_table resolved;
    const tgen_function_table* installed = nullptr;
    int emulatorBoards = 0;  // > 0: the emulator stands in for the driver
};

Binding& binding()
{
    static Binding b;
    return b;
}

// Loads the driver on first use; throws when it cannot be loaded.
void loadLocked(Binding& b)
{
    if (b.library)
        return;
    if (b.emulatorBoards > 0) {
        qx::Library lib = qx::Library::load(kEmulatorModuleName);
        using SetBoards = void (*)(int32_t, const uint16_t*);
        const auto setBoards = lib.function<SetBoards>("qx_mockgen_set_boards");
        if (!lib || !setBoards)
            throw DelayLoadError("The generator emulator could not be loaded: " + lib.errorText());
        setBoards(b.emulatorBoards, nullptr);
        // Stored only after the board count is set, so a failed attempt leaves no library bound
        // and the next call starts over.
        b.library = std::move(lib);
        return;
    }
    b.library = qx::Library::load(kModuleName);
    if (!b.library)
        throw DelayLoadError("The generator driver could not be loaded: " + b.library.errorText());
}

template <class Fn>
Fn resolve(Fn tgen_function_table::*member, const char* name)
{
    Binding& b = binding();
    std::lock_guard guard(b.lock);
    if (b.installed) {
        Fn fn = b.installed->*member;
        if (!fn)
            throw DelayLoadError(std::string("The generator driver has no entry ") + name);
        return fn;
    }
    Fn& slot = b.resolved.*member;
    if (!slot) {
        loadLocked(b);
        slot = b.library.function<Fn>(name);
        if (!slot)
            throw DelayLoadError(std::string("The generator driver has no entry ") + name);
    }
    return slot;
}

}  // namespace

#define QX_WAVELINK_DEFINE(ret, name, params, args) \
    ret name params { return resolve<name##_fn>(&tgen_function_table::name, #name) args; }
QX_TGEN_DRIVER_FUNCTIONS(QX_WAVELINK_DEFINE)
#undef QX_WAVELINK_DEFINE

bool available()
{
    Binding& b = binding();
    std::lock_guard guard(b.lock);
    if (b.installed)
        return true;
    try {
        // Loads the library for real but looks up no tgen_ entry, so a later call can still throw
        // for a missing one.
        loadLocked(b);
        return true;
    } catch (const DelayLoadError&) {
        return false;
    }
}

void release()
{
    Binding& b = binding();
    std::lock_guard guard(b.lock);
    b.resolved = tgen_function_table{};
    b.library.close();
}

void setEmulatorMode(int boards)
{
    Binding& b = binding();
    std::lock_guard guard(b.lock);
    boards = boards < 0 ? 0 : boards;
    // An unchanged count keeps the binding; going from 2 to 3 drops it, and the next call loads
    // the emulator with 3 boards.
    if (boards == b.emulatorBoards)
        return;
    b.emulatorBoards = boards;
    b.resolved = tgen_function_table{};
    b.library.close();
}

int emulatorMode()
{
    Binding& b = binding();
    std::lock_guard guard(b.lock);
    return b.emulatorBoards;
}

void installFunctionTable(const tgen_function_table* table)
{
    Binding& b = binding();
    std::lock_guard guard(b.lock);
    b.installed = table;
}

}  // namespace wavelink
