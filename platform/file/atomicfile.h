#pragma once
// Whole-file replacement that never leaves a half-written file behind.
//
// Content goes to a temporary file in the target's folder; commit() flushes
// it to disk, renames it over the target and syncs the folder. Until commit()
// succeeds the target keeps its previous content, and a file that is
// discarded (or never committed) is removed. The temporary name is short and
// fixed in length, so a target whose name nearly fills the file-system limit
// can still be written.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qx {

class AtomicFile {
public:
    // Creates the temporary file beside target. The folder must exist; on
    // failure isOpen() is false and error() says why.
    explicit AtomicFile(std::filesystem::path target);
    ~AtomicFile();  // discards unless committed

    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    // Appends bytes. A failure is sticky: later writes and commit() fail.
    bool write(const void* data, std::size_t n);
    bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }

    // Flushes, renames over the target and syncs the folder. A replaced file
    // keeps its permissions; a new one gets 0666 less the umask.
    bool commit();

    // Removes the temporary file; the target is untouched.
    void discard();

    const std::string& error() const { return error_; }

private:
    bool fail(std::string why);

    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::string error_;
    int fd_ = -1;
    bool failed_ = false;
    bool simulateFailure_ = false;
    std::size_t written_ = 0;
};

// Replaces a file with new content in one step (see AtomicFile). False on any
// failure, with *error saying why; the target then keeps its previous content.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, std::string* error = nullptr);

// Test hook: called when an atomic write starts, with the target path;
// returning true makes that write fail after part of the content went to the
// temporary file (a crash or a full disk in the middle of a save). Pass
// nullptr to remove it.
void setAtomicWriteFailureHookForTests(std::function<bool(const std::filesystem::path&)> hook);

}  // namespace qx
