#pragma once
// The version exports of the program's libraries. Each library states its
// version once with QX_DEFINE_MODULE_VERSION in one of its source files;
// GetDllVersion and GetModuleVersionText read it back by module name.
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

// Name of the file-version export: four 16-bit numbers major, minor, build,
// patch.
inline constexpr const char* kQxFileVersionSymbol = "QxFileVersion";

#define QX_DEFINE_FILE_VERSION(major, minor, build, patch) \
    extern "C" __attribute__((visibility("default")))      \
    const std::uint16_t QxFileVersion[4] = {major, minor, build, patch};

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
