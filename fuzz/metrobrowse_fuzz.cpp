// Parameter-file viewer: any bytes as a file, read as the viewer reads it
// (header, then a range of records from a file that may end anywhere) and
// written out as its text export.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "components/wfpfile/wfpfile.h"
#include "viewer/wfpreport.h"

namespace {

const std::filesystem::path& scratch()
{
    static const std::filesystem::path p = [] {
        const char* home = std::getenv("QUILLSCAN_HOME");
        const std::filesystem::path dir = home ? home : std::filesystem::temp_directory_path().string();
        return dir / ("metrobrowse-fuzz-" + std::to_string(::getpid()) + ".wfp");
    }();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        std::ofstream f(scratch(), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    wfp::Header h;
    if (!wfp::readHeader(scratch(), h).ok() || h.records == 0)
        return 0;
    // The list's default range, kept small enough to print here.
    const std::uint32_t last = h.records < 4 ? h.records : 4;
    wfp::RecordRange range;
    if (!wfp::readRecordRange(scratch(), 1, last, range).ok())
        return 0;
    if (range.bytes.size() > size || range.first != 1 || range.last != last)
        __builtin_trap();
    if (range.entryCount() <= (std::uint64_t{1} << 16) && std::uint64_t{last} * h.valuesPerRecord <= (1u << 16)) {
        const std::string text = metrobrowse::exportText(range, "out.txt", "in.wfp");
        if (text.size() < 77)
            __builtin_trap();
    }
    return 0;
}
