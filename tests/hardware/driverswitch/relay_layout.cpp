/*
 * Builds a throwaway folder with the switcher, its platform library and the chosen drivers, loads
 * the switcher there and binds its exports by name, so tests call through plain function pointers.
 * Whether a driver is loaded is asked of the dynamic loader by full path, which never loads it. On
 * destruction the driver is removed first and the switcher closed after.
 */
#include "tests/hardware/driverswitch/relay_layout.h"

#include "tests/support/test_home.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace relaytest {

namespace {
void copyInto(const std::filesystem::path& from, const std::filesystem::path& dir)
{
    std::filesystem::copy_file(from, dir / from.filename(), std::filesystem::copy_options::overwrite_existing);
}
}  // namespace

Relay::Relay(const char* name, Layout layout) : dir_(qxtest::freshDir(name))
{
    const std::filesystem::path bin = QX_BIN_DIR;
    copyInto(bin / "librelay.so", dir_);
    copyInto(bin / "libqxplatform.so", dir_);
    if (layout.emulator)
        copyInto(bin / "libmockcard.so", dir_);
    if (layout.cardlink)
        copyInto(std::filesystem::path(QX_TESTDRIVERS_DIR) / "libcardlink.so", dir_);
    // A text file under the driver's name makes loading fail on a file that exists, unlike a
    // missing one.
    if (layout.brokenCardlink)
        std::ofstream(dir_ / "libcardlink.so") << "not a library\n";

    // RTLD_LOCAL keeps the switcher's symbols out of the global scope, since the drivers export
    // some of the same names.
    handle_ = dlopen((dir_ / "librelay.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        throw std::runtime_error(std::string("cannot load the switcher: ") + dlerror());
    Set_DllMode = reinterpret_cast<Set_DllMode_fn>(dlsym(handle_, "Set_DllMode"));
#define QX_RELAYTEST_BIND(ret, name, params, args, ordinal, kind) \
    name = reinterpret_cast<name##_fn>(dlsym(handle_, #name));
    // A name the switcher does not export leaves its pointer null, so it must not be called.
    QX_TARN_DRIVER_FUNCTIONS(QX_RELAYTEST_BIND)
#undef QX_RELAYTEST_BIND
#define QX_RELAYTEST_BIND_HW(name, ordinal) name = reinterpret_cast<name##_fn>(dlsym(handle_, #name));
    QX_TARN_HARDWARE_ONLY_FUNCTIONS(QX_RELAYTEST_BIND_HW)
#undef QX_RELAYTEST_BIND_HW
}

Relay::~Relay()
{
    // Leave no driver running behind the test.
    if (tarn_driver_remove)
        tarn_driver_remove();
    if (handle_)
        dlclose(handle_);
}

// RTLD_NOLOAD still adds a reference when it succeeds, hence the dlclose in each caller here.
void* Relay::loaded(const char* file) const { return dlopen((dir_ / file).c_str(), RTLD_NOW | RTLD_NOLOAD); }

bool Relay::isLoaded(const char* file) const
{
    void* h = loaded(file);
    if (h)
        dlclose(h);
    return h != nullptr;
}

int ownBoardsFound(const Relay& relay, const char* file)
{
    void* h = relay.loaded(file);
    if (!h)
        return -1;
    // The reference held in h keeps the library mapped during the call. A library without this
    // symbol also gives -1.
    auto fn = reinterpret_cast<tarn_get_boards_found_fn>(dlsym(h, "tarn_get_boards_found"));
    const int n = fn ? fn() : -1;
    dlclose(h);
    return n;
}

}  // namespace relaytest
