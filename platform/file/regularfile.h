#pragma once
// Opening a file that came from outside (a setup, a signal file, a parameter
// file) for reading.
//
// The name is opened without blocking, so a FIFO or a device named as a file
// is never waited on, and the open descriptor itself is checked to be a
// regular file: nothing can be swapped in between a check and the open.

#include <cstdint>
#include <filesystem>
#include <string>

namespace qx {

enum class OpenStatus : std::uint8_t {
    Ok,
    Missing,     // no such file (or a folder on the way is missing)
    NotRegular,  // a folder, FIFO, socket or device
    Failed,      // any other reason (access rights, ...)
};

// Opens `path` read-only (close-on-exec, never a controlling terminal).
// Returns the descriptor, or -1 with the reason in *status; *size receives
// the file's size at the time of opening.
int openRegularFile(const std::filesystem::path& path, OpenStatus* status = nullptr, std::uint64_t* size = nullptr);

enum class ReadStatus : std::uint8_t { Ok, Missing, NotRegular, TooLarge, Failed };

// Reads a whole regular file of at most maxBytes bytes into `out` (also when
// the file grows while it is read, no more than maxBytes + 1 bytes are ever
// held). On anything but Ok `out` is empty.
ReadStatus readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::string& out);

}  // namespace qx
