#pragma once
// Folders of the program: the per-user settings folder and private
// temporary folders.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qx {

// The program's names for its settings folder, which the program hands over
// once at start, before anything uses the folder: the environment variable
// that names the folder outright ("" for none) and the folder's name below
// the user's configuration folder. The platform layer knows no program.
void setSettingsNames(std::string_view homeVariable, std::string_view folderName);

// The per-user settings folder: $<homeVariable> when set and not empty,
// else $XDG_CONFIG_HOME/<folderName>, else ~/.config/<folderName>. Created
// (mode 0700) when missing. Holds the registry hives, the driver
// configuration files and the other per-user files. Throws
// std::filesystem::filesystem_error when it cannot be created, or when the
// program has not named it (setSettingsNames).
std::filesystem::path settingsDir();

// Where driver configuration files live: the settings folder.
std::filesystem::path windowsDirectory();

// Creates a new private folder (mode 0700) below the system's temporary
// folder, named <prefix>-XXXXXX (an empty prefix: the settings folder's
// name, or "tmp" before the program named it). Empty path (and `ec` set) on
// failure.
std::filesystem::path makeTempDir(std::string_view prefix, std::error_code& ec);
std::filesystem::path makeTempDir(std::string_view prefix = {});

}  // namespace qx
