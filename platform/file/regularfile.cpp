/*
 * Opens a path for reading only when it is a regular file, and reads such a file whole into a
 * string under a byte limit. The reader goes through the opener and uses the size found there to
 * refuse early and to reserve memory, then checks the limit again as bytes arrive.
 */
#include "platform/file/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace qx {

int openRegularFile(const std::filesystem::path& path, OpenStatus* status, std::uint64_t* size)
{
    auto result = [&](OpenStatus s) {
        if (status)
            *status = s;
    };
    if (size)
        *size = 0;
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before fstat can
    // reject it; O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        result(errno == ENOENT || errno == ENOTDIR ? OpenStatus::Missing : OpenStatus::Failed);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        const bool notRegular = !S_ISREG(st.st_mode);
        ::close(fd);
        result(notRegular ? OpenStatus::NotRegular : OpenStatus::Failed);
        return -1;
    }
    if (size)
        *size = static_cast<std::uint64_t>(st.st_size);
    result(OpenStatus::Ok);
    return fd;
}

ReadStatus readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::string& out)
{
    out.clear();
    OpenStatus os = OpenStatus::Failed;
    std::uint64_t size = 0;
    const int fd = openRegularFile(path, &os, &size);
    switch (os) {
        case OpenStatus::Ok:
            break;
        case OpenStatus::Missing:
            return ReadStatus::Missing;
        case OpenStatus::NotRegular:
            return ReadStatus::NotRegular;
        case OpenStatus::Failed:
            return ReadStatus::Failed;
    }
    ReadStatus st = ReadStatus::Ok;
    try {
        if (size > maxBytes) {
            st = ReadStatus::TooLarge;
        } else {
            out.reserve(static_cast<std::size_t>(size));
            char buf[65536];
            for (;;) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    st = ReadStatus::Failed;
                    break;
                }
                if (n == 0)
                    break;
                // out never exceeds maxBytes, so the subtraction cannot wrap: with a limit of 10
                // and 8 bytes held, a read of 3 exceeds the remaining 2.
                if (static_cast<std::uint64_t>(n) > maxBytes - out.size()) {  // grew while we read
                    st = ReadStatus::TooLarge;
                    break;
                }
                out.append(buf, static_cast<std::size_t>(n));
            }
        }
    } catch (const std::bad_alloc&) {
        // Caught here so that the descriptor is still closed below.
        st = ReadStatus::TooLarge;
    }
    ::close(fd);
    // Swapping gives the partial content's memory back, which clear() need not do.
    if (st != ReadStatus::Ok)
        std::string().swap(out);
    return st;
}

}  // namespace qx
