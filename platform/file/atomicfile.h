#pragma once
// Whole-file replacement that never leaves a half-written file behind.
//
// Content goes to a temporary file in the target's folder; commit() flushes
// it to disk, renames it over the target and syncs the folder. Until commit()
// succeeds the target keeps its previous content, and a file that is
// discarded (or never committed) is removed. The temporary name is short
// (".qxtmp-<process id>-XXXXXX"), so a target whose name nearly fills the
// file-system limit can still be written.
//
// A file the user may not write is never replaced: neither one without
// write permission for the user nor one whose permissions hold no write bit
// at all (read-only for everybody, also for the administrator). The write
// then fails at once with the file and the reason.
//
// The writer holds an exclusive lock (flock) on its temporary file from
// before its first byte until it is named or removed; the system frees the
// lock when the writer ends, however it ends. A temporary file that a crash
// left behind is removed when the program next writes into that folder (the
// first write of the process there) or by removeStaleTemporaries() at
// start: one whose lock is free (a name of older builds, which wrote
// without a lock, once it has not changed for a long time);
// useTemporariesJournal() makes the program's start sweep every folder that
// an earlier run wrote into. Nothing but names of this pattern is ever
// removed.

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
    // Flushes and gives the file the target's name only when no file of that
    // name exists (an existing one is an error: nothing is replaced, the
    // temporary file is removed), then syncs the folder. Where the file
    // system cannot rename without replacing, a hard link to the target name
    // followed by removing the temporary name does the same.
    bool commitNoReplace();

    // Removes the temporary file; the target is untouched.
    void discard();

    const std::string& error() const { return error_; }
    // The system's error number of the first failure; 0 when there was none
    // or it had none.
    int errorNumber() const { return errno_; }

private:
    bool fail(std::string why, int number = 0);
    // Fails when the target is a file the user may not write.
    bool refuseReadOnly();
    bool flushAndClose();
    int injected(int stage);
    // Lets go of the temporary file's lock (once it is named or removed).
    void releaseLock();

    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::string error_;
    int fd_ = -1;
    int lock_ = -1;  // holds the temporary file's lock until it is named
    bool failed_ = false;
    bool simulateFailure_ = false;
    std::size_t written_ = 0;
    int errno_ = 0;
};

// The last failure of an atomic write on the calling thread (as a system's
// last-error value): the file and the reason. Set by every failure, never
// cleared by a success: read it right after a write reported failure, or
// clear it before the work whose failure it is to tell.
struct AtomicWriteFailure {
    std::filesystem::path file;
    std::string reason;
    int number = 0;  // the system's error number, 0 when none
};
const AtomicWriteFailure& lastAtomicWriteFailure();
void clearLastAtomicWriteFailure();

// Removes the temporary files of atomic writes in `folder` that no writer
// owns any more (see above); answers how many went. The program calls it at
// start for the folders it owns.
std::size_t removeStaleTemporaries(const std::filesystem::path& folder);

// Keeps the program's list of the folders its atomic writes go to in the
// file `journal`: from now on the first write of the process into a folder
// notes that folder there, and the folders that earlier runs (or other
// instances) noted are swept now as removeStaleTemporaries does; a folder
// with no temporary file of ours left leaves the list. So a temporary file
// of a crashed save outlives no later start, wherever it was written.
// Answers how many temporary files went.
std::size_t useTemporariesJournal(const std::filesystem::path& journal);

// Whether a file of that name exists that an atomic write would refuse to
// replace (see above); *reason says why.
bool isReadOnlyFile(const std::filesystem::path& file, std::string* reason = nullptr);

// Replaces a file with new content in one step (see AtomicFile). False on any
// failure, with *error saying why; the target then keeps its previous content.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, std::string* error = nullptr);

// Test hook: called when an atomic write starts, with the target path;
// returning true makes that write fail after part of the content went to the
// temporary file (a crash or a full disk in the middle of a save). Pass
// nullptr to remove it.
void setAtomicWriteFailureHookForTests(std::function<bool(const std::filesystem::path&)> hook);

// Test hook: a system error at one step of an atomic write. Called with the
// target path before each write(), before the flush and before the naming
// step; a non-zero answer makes that step fail with that error number (ENOSPC
// for a full disk), exactly as the system's failure would. The hook counts
// calls itself to fail the n-th write. Pass nullptr to remove it.
enum class AtomicWriteStep { Write, Flush, Name };
void setAtomicWriteErrorHookForTests(std::function<int(const std::filesystem::path&, AtomicWriteStep)> hook);

}  // namespace qx
