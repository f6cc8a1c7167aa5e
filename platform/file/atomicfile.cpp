#include "platform/file/atomicfile.h"

#include "platform/text/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace qx {

namespace {

std::mutex& hookMutex()
{
    static std::mutex m;
    return m;
}

std::function<bool(const std::filesystem::path&)>& hook()
{
    static std::function<bool(const std::filesystem::path&)> h;
    return h;
}

std::function<int(const std::filesystem::path&, AtomicWriteStep)>& errorHook()
{
    static std::function<int(const std::filesystem::path&, AtomicWriteStep)> h;
    return h;
}

thread_local AtomicWriteFailure t_lastFailure;

constexpr std::string_view kTempPrefix = ".qxtmp-";
// Older builds wrote their temporary files without a lock: one of their
// names is left alone until it has not changed for this long.
constexpr std::chrono::minutes kStaleAge{10};
// How often a writer makes a new temporary file when a sweep took the one
// it had just made (before it could lock it).
constexpr int kCreateAttempts = 8;

std::filesystem::path folderOf(const std::filesystem::path& target)
{
    return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

bool isNameChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A name of our temporary files: ".qxtmp-<pid>-XXXXXX", or ".qxtmp-XXXXXX"
// as older builds named them. *pid is the writer's process id, 0 when the
// name has none.
bool isTemporaryName(std::string_view name, pid_t* pid)
{
    if (name.substr(0, kTempPrefix.size()) != kTempPrefix)
        return false;
    name.remove_prefix(kTempPrefix.size());
    *pid = 0;
    const auto dash = name.find('-');
    if (dash != std::string_view::npos) {
        long long v = 0;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, v);
        if (ec != std::errc() || end != name.data() + dash || v <= 0 || v > INT32_MAX)
            return false;
        *pid = static_cast<pid_t>(v);
        name.remove_prefix(dash + 1);
    }
    if (name.size() != 6)
        return false;
    for (char c : name)
        if (!isNameChar(c))
            return false;
    return true;
}

// Removes `name` in the folder `dfd` when it is a temporary file that no
// writer owns any more: nobody holds its lock. A writer holds the lock for
// as long as its file matters, and the system lets go of it when the writer
// ends, also while a killed writer is not yet reaped (its process id still
// answers then, so the id says nothing). The lock is tried without waiting
// and held only while the file is removed; a writer that meets it on a file
// it has just made takes another file.
bool removeWhenStale(int dfd, const char* name, pid_t pid)
{
    const int fd = ::openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // A name without process id (older builds, which wrote without a
        // lock) goes by its age alone.
        const auto age = std::chrono::seconds(std::time(nullptr) - st.st_mtime);
        struct stat now {};
        // Only the file that was locked: the name may have gone meanwhile.
        const bool same =
            ::fstatat(dfd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
        if (same && (pid > 0 || age >= kStaleAge))
            removed = ::unlinkat(dfd, name, 0) == 0;
    }
    ::close(fd);
    return removed;
}

// Locks a temporary file that was just made. False when a sweep got to it
// first (it holds the lock, or has already removed the file): the file is
// then the sweep's to remove and the writer makes another. A file system
// without locks keeps the file unlocked, as a sweep cannot lock it either.
bool lockNewTemporary(int fd)
{
    int locked;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (locked != 0)
        return errno != EWOULDBLOCK;
    struct stat st {};
    return ::fstat(fd, &st) != 0 || st.st_nlink > 0;
}

// The folders this process has already cleaned, and the program's list of
// the folders its writes went to (empty: none kept). Never destroyed: a
// writer on a thread of its own may still write while the process ends.
std::mutex& sweptMutex()
{
    static std::mutex m;
    return m;
}

std::set<std::string>& sweptFolders()
{
    static auto* s = new std::set<std::string>;
    return *s;
}

std::filesystem::path& journalPath()
{
    static auto* p = new std::filesystem::path;
    return *p;
}

// The list, opened and locked against the other running instances (the
// lock is held for an append or a rewrite only); -1 when it cannot be
// opened.
int openJournal(const std::filesystem::path& journal)
{
    const int fd = ::open(journal.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::set<std::string> readJournal(int fd)
{
    std::set<std::string> folders;
    std::string text;
    char chunk[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, std::size_t(n));
    }
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (end > at)
            folders.insert(text.substr(at, end - at));
        at = end + 1;
    }
    return folders;
}

bool writeAll(int fd, const std::string& text)
{
    const char* p = text.data();
    std::size_t n = text.size();
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

// Notes folders in the list (a name that would break its lines is left
// out).
void noteInJournal(const std::filesystem::path& journal, const std::vector<std::string>& folders)
{
    std::string lines;
    for (const std::string& f : folders)
        if (!f.empty() && f.find('\n') == std::string::npos)
            lines += f + '\n';
    if (lines.empty())
        return;
    const int fd = openJournal(journal);
    if (fd < 0)
        return;
    ::lseek(fd, 0, SEEK_END);
    (void)writeAll(fd, lines);
    ::close(fd);
}

bool holdsTemporaries(const std::filesystem::path& folder)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        pid_t pid = 0;
        if (isTemporaryName(it->path().filename().string(), &pid))
            return true;
    }
    return false;
}

// The first write of the process into a folder removes what earlier,
// crashed writers left there, and notes the folder in the program's list.
void sweepOnce(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::path key = std::filesystem::absolute(folder, ec);
    if (ec)
        key = folder;
    const std::string name = key.lexically_normal().string();
    std::filesystem::path journal;
    {
        std::lock_guard lock(sweptMutex());
        if (!sweptFolders().insert(name).second)
            return;
        journal = journalPath();
    }
    removeStaleTemporaries(folder);
    if (!journal.empty())
        noteInJournal(journal, {name});
}

void syncFolderOf(const std::filesystem::path& target)
{
    const std::filesystem::path dir = folderOf(target);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
}

// The process umask, read without changing it (umask() itself would have to
// set it, racing with other threads that create files). 022 when unknown.
mode_t currentUmask()
{
    std::FILE* f = std::fopen("/proc/self/status", "re");
    if (!f)
        return 022;
    mode_t mask = 022;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "Umask:", 6) == 0) {
            const char* p = line + 6;
            while (*p == ' ' || *p == '\t')
                ++p;
            unsigned v = 0;
            const auto [end, ec] = std::from_chars(p, p + std::strlen(p), v, 8);
            if (ec == std::errc() && end != p && v <= 0777)
                mask = static_cast<mode_t>(v);
            break;
        }
    }
    std::fclose(f);
    return mask;
}

}  // namespace

const AtomicWriteFailure& lastAtomicWriteFailure() { return t_lastFailure; }

void clearLastAtomicWriteFailure() { t_lastFailure = AtomicWriteFailure{}; }

std::size_t removeStaleTemporaries(const std::filesystem::path& folder)
{
    const int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return 0;
    const int listFd = ::dup(dfd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        ::close(dfd);
        return 0;
    }
    std::vector<std::pair<std::string, pid_t>> candidates;
    while (const dirent* e = ::readdir(dir)) {
        pid_t pid = 0;
        if (isTemporaryName(e->d_name, &pid))
            candidates.emplace_back(e->d_name, pid);
    }
    ::closedir(dir);
    std::size_t removed = 0;
    for (const auto& [name, pid] : candidates)
        removed += removeWhenStale(dfd, name.c_str(), pid) ? 1 : 0;
    ::close(dfd);
    return removed;
}

std::size_t useTemporariesJournal(const std::filesystem::path& journal)
{
    std::vector<std::string> own;
    {
        std::lock_guard lock(sweptMutex());
        journalPath() = journal;
        own.assign(sweptFolders().begin(), sweptFolders().end());
    }
    // The folders of this run so far join the list; those of earlier runs
    // are swept (outside the list's lock: a sweep may take a while).
    noteInJournal(journal, own);
    int fd = openJournal(journal);
    if (fd < 0)
        return 0;
    const std::set<std::string> listed = readJournal(fd);
    ::close(fd);
    const std::set<std::string> ownSet(own.begin(), own.end());
    std::size_t removed = 0;
    std::set<std::string> clean;
    for (const std::string& folder : listed) {
        if (ownSet.count(folder))
            continue;  // this run writes there
        removed += removeStaleTemporaries(folder);
        if (!holdsTemporaries(folder))
            clean.insert(folder);
    }
    // A folder with nothing of ours left leaves the list; what other
    // instances noted meanwhile stays.
    fd = openJournal(journal);
    if (fd < 0)
        return removed;
    std::string text;
    for (const std::string& folder : readJournal(fd))
        if (!clean.count(folder))
            text += folder + '\n';
    if (::ftruncate(fd, 0) == 0) {
        ::lseek(fd, 0, SEEK_SET);
        (void)writeAll(fd, text);
    }
    ::close(fd);
    return removed;
}

bool isReadOnlyFile(const std::filesystem::path& file, std::string* reason)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    if ((st.st_mode & 0222) == 0) {
        if (reason)
            *reason = "the file is read-only";
        return true;
    }
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) {
        const int e = errno;
        if (e != EACCES && e != EPERM && e != EROFS)
            return false;
        if (reason)
            *reason = std::strerror(e);
        return true;
    }
    return false;
}

void setAtomicWriteFailureHookForTests(std::function<bool(const std::filesystem::path&)> h)
{
    std::lock_guard lock(hookMutex());
    hook() = std::move(h);
}

void setAtomicWriteErrorHookForTests(std::function<int(const std::filesystem::path&, AtomicWriteStep)> h)
{
    std::lock_guard lock(hookMutex());
    errorHook() = std::move(h);
}

int AtomicFile::injected(int stage)
{
    std::lock_guard lock(hookMutex());
    return errorHook() ? errorHook()(target_, static_cast<AtomicWriteStep>(stage)) : 0;
}

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target))
{
    if (!target_.has_filename()) {
        fail("no file name");
        return;
    }
    {
        std::lock_guard lock(hookMutex());
        if (hook())
            simulateFailure_ = hook()(target_);
    }
    if (refuseReadOnly())
        return;
    const std::filesystem::path dir = folderOf(target_);
    sweepOnce(dir);
    // Owned through its lock from before the first byte until after it is
    // named (a second descriptor keeps the lock while the file is closed
    // and named): a sweep never takes a file being written.
    const std::string pattern = (dir / (std::string(kTempPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    for (int attempt = 1;; ++attempt) {
        std::string tmpl = pattern;
        const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            fail(errnoText("cannot create a temporary file"), e);
            return;
        }
        if (lockNewTemporary(fd)) {
            lock_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (lock_ < 0) {
                const int e = errno;
                ::unlink(tmpl.c_str());
                ::close(fd);
                errno = e;
                fail(errnoText("cannot create a temporary file"), e);
                return;
            }
            fd_ = fd;
            temp_ = tmpl;
            break;
        }
        ::close(fd);
        if (attempt == kCreateAttempts) {
            errno = EAGAIN;
            fail(errnoText("cannot create a temporary file"), EAGAIN);
            return;
        }
    }
    struct stat st {};
    const mode_t mode = ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~currentUmask());
    (void)::fchmod(fd_, mode);
}

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::fail(std::string why, int number)
{
    if (!failed_) {
        error_ = std::move(why);
        errno_ = number;
        t_lastFailure = AtomicWriteFailure{target_, error_, errno_};
    }
    failed_ = true;
    return false;
}

bool AtomicFile::refuseReadOnly()
{
    std::string reason;
    if (!isReadOnlyFile(target_, &reason))
        return false;
    fail("cannot replace the file: " + reason, EACCES);
    return true;
}

bool AtomicFile::write(const void* data, std::size_t n)
{
    if (failed_ || fd_ < 0)
        return false;
    if (const int e = injected(int(AtomicWriteStep::Write))) {
        errno = e;
        return fail(errnoText("cannot write the temporary file"), e);
    }
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            return fail(errnoText("cannot write the temporary file"), e);
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        written_ += static_cast<std::size_t>(w);
    }
    return true;
}

bool AtomicFile::flushAndClose()
{
    if (fd_ < 0)
        return fail(error_.empty() ? "no temporary file" : error_);
    if (simulateFailure_)
        fail("write failed (simulated)");
    if (!failed_) {
        if (const int e = injected(int(AtomicWriteStep::Flush))) {
            errno = e;
            fail(errnoText("cannot flush the temporary file"), e);
        } else if (::fsync(fd_) != 0) {
            const int e = errno;
            fail(errnoText("cannot flush the temporary file"), e);
        }
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && !failed_) {
        const int e = errno;
        fail(errnoText("cannot close the temporary file"), e);
    }
    return !failed_;
}

bool AtomicFile::commit()
{
    // The target may have become read-only while the content was written.
    if (!failed_)
        refuseReadOnly();
    if (flushAndClose()) {
        if (const int e = injected(int(AtomicWriteStep::Name))) {
            errno = e;
            fail(errnoText("cannot replace the file"), e);
        } else if (::rename(temp_.c_str(), target_.c_str()) != 0) {
            const int e = errno;
            fail(errnoText("cannot replace the file"), e);
        }
    }
    if (failed_) {
        if (!temp_.empty())
            ::unlink(temp_.c_str());
        temp_.clear();
        releaseLock();
        return false;
    }
    temp_.clear();
    releaseLock();
    // Make the rename itself durable.
    syncFolderOf(target_);
    return true;
}

bool AtomicFile::commitNoReplace()
{
    if (flushAndClose()) {
        if (const int e = injected(int(AtomicWriteStep::Name))) {
            errno = e;
            fail(errnoText("cannot name the file"), e);
        } else if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) {
            temp_.clear();
        } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
            // The file system renames only with replacing: a link refuses an
            // existing name as well.
            if (::link(temp_.c_str(), target_.c_str()) != 0) {
                const int e = errno;
                fail(e == EEXIST ? std::string("a file of that name exists") : errnoText("cannot name the file"), e);
            }
        } else {
            const int e = errno;
            fail(e == EEXIST ? std::string("a file of that name exists") : errnoText("cannot name the file"), e);
        }
    }
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
    releaseLock();
    if (failed_)
        return false;
    syncFolderOf(target_);
    return true;
}

void AtomicFile::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    releaseLock();
}

void AtomicFile::releaseLock()
{
    if (lock_ >= 0) {
        ::close(lock_);
        lock_ = -1;
    }
}

bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, std::string* error)
{
    AtomicFile f(file);
    const bool ok = f.write(bytes) && f.commit();
    if (!ok && error)
        *error = f.error();
    return ok;
}

}  // namespace qx
