#include "platform/file/atomicfile.h"

#include "platform/text/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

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

void syncFolderOf(const std::filesystem::path& target)
{
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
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
    const std::filesystem::path dir = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    std::string tmpl = (dir / ".qxtmp-XXXXXX").string();
    fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) {
        const int e = errno;
        fail(errnoText("cannot create a temporary file"), e);
        return;
    }
    temp_ = tmpl;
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
    }
    failed_ = true;
    return false;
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
        return false;
    }
    temp_.clear();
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
