#pragma once
// The Send To folder: `SendTo` in the settings folder holds the user's
// targets as desktop entries ("Notes.desktop"). Each readable entry names a
// program (the first word of its Exec key, a name without "/" looked up in
// PATH) and a working folder (its Path key); the rest of Exec (arguments,
// field codes) is never used: the file sent is the program's one argument,
// and nothing of an entry is ever run through a shell.
//
// An entry is read only when it is a regular file of at most 64 KiB (a FIFO
// or a device is never opened), valid UTF-8, with a [Desktop Entry] group of
// Type "Application", not Hidden, with an Exec whose program is an
// executable regular file. Others are skipped.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

struct SendToTarget {
    std::string name;           // the file name without ".desktop" (UTF-8)
    std::string program;        // an executable regular file
    std::string workingFolder;  // empty: the current one
};

// The settings folder's SendTo.
std::filesystem::path sendToFolder();

// At most `maxTargets` targets of `folder`, in file-name order (bytes after
// ASCII case folding); none (nullopt) when the folder is missing or cannot
// be listed.
std::optional<std::vector<SendToTarget>> readSendToFolder(const std::filesystem::path& folder,
                                                          std::size_t maxTargets = 32);

// One desktop entry's target; nullopt when the entry is skipped. `name` is
// the target's menu name.
std::optional<SendToTarget> readDesktopEntry(const std::filesystem::path& file, const std::string& name);

// The keys of one group of a desktop entry file (or of a file of that form,
// such as mimeapps.list), read under the rules of the Send To entries: a
// regular file of at most 64 KiB in UTF-8, the group's first occurrence,
// the first of duplicate keys, string escapes undone. nullopt when the file
// cannot be read so or has no such group.
std::optional<std::map<std::string, std::string>> readDesktopFileGroup(const std::filesystem::path& file,
                                                                       std::string_view group);

// The program of an Exec value: its first word unquoted by the desktop
// entry rules (empty when there is none or the quoting is broken).
std::string execProgram(std::string_view exec);
// All words of an Exec value, unquoted so (field codes left as they are);
// nullopt when the quoting is broken.
std::optional<std::vector<std::string>> execWords(std::string_view exec);

// The executable a program name stands for: a path with "/" as it is, a
// bare name looked up in PATH; empty when it is no executable regular file.
std::string resolveProgram(const std::string& program);

// The file name a channel is sent as: "QxW_" + the name with every
// character outside [A-Za-z0-9_.-] replaced by "_" + ".sig", cut to 255
// bytes keeping the prefix and the extension.
std::string sendToFileName(std::string_view channelName);

}  // namespace qx
