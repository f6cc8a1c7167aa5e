// A driver switcher loaded from a folder of its own, next to a chosen set of
// driver libraries, with every export bound through dlsym.
#pragma once

#include "hardware/include/tarn_driver_api.h"

#include <filesystem>
#include <string>

namespace relaytest {

struct Layout {
    bool emulator = false;        // libmockcard.so next to the switcher
    bool cardlink = false;        // the hardware-driver stand-in next to it
    bool brokenCardlink = false;  // a file named libcardlink.so that is no library
};

class Relay {
public:
    // Builds the folder `name` below the test's home and loads the switcher.
    Relay(const char* name, Layout layout);
    ~Relay();

    const std::filesystem::path& dir() const { return dir_; }
    // Handle of a library of the folder when it is loaded, else nullptr
    // (never loads it). The caller closes it.
    void* loaded(const char* file) const;
    bool isLoaded(const char* file) const;

    Set_DllMode_fn Set_DllMode = nullptr;
#define QX_RELAYTEST_MEMBER(ret, name, params, args, ordinal, kind) name##_fn name = nullptr;
    QX_TARN_DRIVER_FUNCTIONS(QX_RELAYTEST_MEMBER)
#undef QX_RELAYTEST_MEMBER
#define QX_RELAYTEST_MEMBER_HW(name, ordinal) name##_fn name = nullptr;
    QX_TARN_HARDWARE_ONLY_FUNCTIONS(QX_RELAYTEST_MEMBER_HW)
#undef QX_RELAYTEST_MEMBER_HW

    void* handle() const { return handle_; }

private:
    std::filesystem::path dir_;
    void* handle_ = nullptr;
};

// tarn_get_boards_found of a driver library of the switcher's folder, called
// on the library itself (not through the switcher); -1 when it is not loaded.
int ownBoardsFound(const Relay& relay, const char* file);

}  // namespace relaytest
