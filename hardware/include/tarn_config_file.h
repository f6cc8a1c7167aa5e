// Driver configuration files ("quillsca.inc" for the card driver,
// "tarn_gen.inc" for the generator driver): the small binary file that a
// driver reads from the settings folder (the folder that stands in for the
// Windows directory) and receives back in tarn_driver_initialize.
//
// Shared by every library that serves the driver API, so that the card
// emulator, the hardware-driver stand-in and the generator driver agree on
// the name rules and the bounded read.
#pragma once

#include "hardware/include/tarn_driver_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace tarn {

// Builds "<directory>/<file name>" into `out`, which must hold at least
// kConfigNameBufferBytes (260 + 13) bytes. A separator is added unless the
// directory already ends with one. Returns the length of the directory part
// including the separator; a directory that is empty or longer than
// kConfigDirMax characters is refused: the result is 0 and `out` holds an
// empty text.
inline int16_t buildConfigFileName(std::string_view directory, const char* fileName, char* out)
{
    if (!out)
        return 0;
    out[0] = '\0';
    if (directory.empty() || directory.size() > kConfigDirMax || !fileName)
        return 0;
    size_t nameLen = std::strlen(fileName);
    if (nameLen > 12)
        return 0;
    size_t n = directory.size();
    std::memcpy(out, directory.data(), n);
    if (out[n - 1] != '/')
        out[n++] = '/';
    std::memcpy(out + n, fileName, nameLen + 1);
    return static_cast<int16_t>(n);
}

// Reads a driver configuration file into `buffer`, which must hold at least
// kConfigBufferBytes (128) bytes: the buffer is first zeroed, then a file of
// at most 64 bytes whose length is a multiple of 4 is read whole. Returns the
// number of 32-bit words read, or kCfgAbsent (-1), kCfgOpenFailed (-2, also
// for something that is not a regular file), kCfgLengthUnknown (-3),
// kCfgNotWordMultiple (-4), kCfgTooLong (-5), kCfgReadFailed (-6) or
// kCfgCloseFailed (-7). The name is opened without blocking (a FIFO is never
// waited on) and every check is made on the open descriptor, so nothing can
// be swapped in between a check and the read; the read itself never takes
// more than 64 bytes, even when the file grew after its length was checked.
inline int16_t readConfigFile(const char* name, void* buffer)
{
    if (!buffer)
        return kCfgOpenFailed;
    std::memset(buffer, 0, kConfigBufferBytes);
    if (!name || !*name)
        return kCfgAbsent;

    const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? kCfgAbsent : kCfgOpenFailed;
    struct stat st {};
    int16_t result = 0;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        result = kCfgOpenFailed;
    else if (st.st_size < 0)
        result = kCfgLengthUnknown;
    else if (st.st_size % 4 != 0)
        result = kCfgNotWordMultiple;
    else if (st.st_size > static_cast<off_t>(kConfigFileMaxBytes))
        result = kCfgTooLong;
    unsigned char local[kConfigFileMaxBytes];
    size_t got = 0;
    while (result == 0 && got < sizeof local) {
        const ssize_t n = ::read(fd, local + got, sizeof local - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            result = kCfgReadFailed;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && result == 0)
        return kCfgCloseFailed;
    if (result != 0)
        return result;
    got -= got % 4;
    std::memcpy(buffer, local, got);
    return static_cast<int16_t>(got / 4);
}

}  // namespace tarn
