#pragma once
// The versions of the program's libraries, read back by module name (the
// application core's GetDllVersion and GetModuleVersionText). Each shipped
// library states its version once, in one of its sources: its file version
// (QX_DEFINE_FILE_VERSION, the stand-in of a version resource), and, where
// it answers the question itself, DllGetVersion (QX_DEFINE_MODULE_VERSION
// states both). The suite's libraries state the suite's version
// (QX_DEFINE_SUITE_FILE_VERSION); a library that stands in for a driver
// states the driver version it reports.
#include <cstdint>

// The record "DllGetVersion" fills (five 32-bit fields, 20 bytes).
struct QxDllVersionInfo {
    std::uint32_t cbSize;
    std::uint32_t dwMajorVersion;
    std::uint32_t dwMinorVersion;
    std::uint32_t dwBuildNumber;
    std::uint32_t dwPlatformID;
};
static_assert(sizeof(QxDllVersionInfo) == 20);
using QxDllGetVersionFn = std::int32_t (*)(QxDllVersionInfo*);

// Name of the file-version export: a function that returns the library's
// four 16-bit numbers major, minor, build, patch. A function, not an
// exported array: every library exports the name, and a data symbol of one
// library would take the place of the others' in a process that loads
// several of them.
inline constexpr const char* kQxFileVersionSymbol = "QxFileVersion";
using QxFileVersionFn = const std::uint16_t* (*)();

#define QX_DEFINE_FILE_VERSION(major, minor, build, patch)                                 \
    extern "C" __attribute__((visibility("default"))) const std::uint16_t* QxFileVersion() \
    {                                                                                      \
        static constexpr std::uint16_t kVersion[4] = {major, minor, build, patch};         \
        return kVersion;                                                                   \
    }

#define QX_DEFINE_DLL_GET_VERSION(major, minor, build)                                                   \
    extern "C" __attribute__((visibility("default"))) std::int32_t DllGetVersion(QxDllVersionInfo* info) \
    {                                                                                                    \
        if (!info || info->cbSize != sizeof(QxDllVersionInfo))                                           \
            return static_cast<std::int32_t>(0x80070057u); /* invalid argument */                        \
        info->dwMajorVersion = major;                                                                    \
        info->dwMinorVersion = minor;                                                                    \
        info->dwBuildNumber = build;                                                                     \
        info->dwPlatformID = 1;                                                                          \
        return 0;                                                                                        \
    }

#define QX_DEFINE_MODULE_VERSION(major, minor, build, patch) \
    QX_DEFINE_FILE_VERSION(major, minor, build, patch)       \
    QX_DEFINE_DLL_GET_VERSION(major, minor, build)

// The version of the suite's own libraries: major, minor, build, patch.
#define QX_DEFINE_SUITE_FILE_VERSION() QX_DEFINE_FILE_VERSION(1, 0, 1, 0)
