#pragma once
// Folders of the program: the per-user settings folder and private
// temporary folders.
#include <filesystem>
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

}  // namespace qx
