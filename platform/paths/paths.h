#pragma once
// Folders of the program and the handling of stored Windows-style paths.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace qx {

// The per-user settings folder: $QUILLSCAN_HOME when set and not empty,
// else $XDG_CONFIG_HOME/quillscan, else ~/.config/quillscan. Created (mode
// 0700) when missing. Holds the registry hives, the driver configuration
// files and the other per-user files. Throws std::filesystem::filesystem_error
// when it cannot be created.
std::filesystem::path settingsDir();

// Where driver configuration files live: the settings folder.
std::filesystem::path windowsDirectory();

// Creates a new private folder (mode 0700) below the system's temporary
// folder, named <prefix>-XXXXXX. Empty path (and `ec` set) on failure.
std::filesystem::path makeTempDir(std::string_view prefix, std::error_code& ec);
std::filesystem::path makeTempDir(std::string_view prefix = "quillscan");

// Bytes available to this user on the file system that holds `path`, or
// would hold it: the nearest existing ancestor is asked. nullopt when not
// even an ancestor can be examined.
std::optional<std::uint64_t> freeDiskSpace(const std::filesystem::path& path);

// Turns a stored path, as written into setups and files (Windows style
// such as ".\Signal Files", "Data\a.sig", "C:\Data\a.sig", "\Data", or a
// native path), into a native path at the point of use; the stored text
// itself is never changed. Rules:
//  - backslashes separate components;
//  - a relative path (also "." / ".\" forms and a drive-relative "C:x")
//    resolves against `base`; an empty one is `base`;
//  - a drive-absolute "C:\x" and a root-relative "\x" become "/x";
//    a UNC name "\\server\share\x" becomes "/server/share/x";
//  - "." components are dropped, ".." is kept for the file system.
std::filesystem::path resolveStoredPath(std::string_view stored, const std::filesystem::path& base);

// Finds an existing file or folder that matches `path` with ASCII case
// ignored component by component (a file written as "QUILLSCA.INC" is
// found as "quillsca.inc"); components that exist as given win. Returns
// `path` unchanged where nothing matches.
std::filesystem::path matchExistingCase(const std::filesystem::path& path);

}  // namespace qx
