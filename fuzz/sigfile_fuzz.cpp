// Signal-file reader: any bytes as a file, both passes, with and without a
// window, every record layout. The first four bytes pick the request; the
// rest is the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "components/buffers/sigfile_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace bufcore::sig;
    if (size < 4)
        return 0;
    LoadRequest rq;
    if (data[0] & 1) {
        rq.pre = static_cast<std::int8_t>(data[1]) * 7;
        rq.post = static_cast<std::int8_t>(data[2]) * 7;
    }
    rq.startRecord = data[3] & 7;
    rq.records = (data[3] >> 3) ? (data[3] >> 3) : kAllSamples;
    MemorySource src({data + 4, size - 4});
    SignalFileReader reader(src, AddressFunctions{});
    SignalDescription d;
    if (!reader.readHeader(rq, d))
        return 0;
    if (d.size < 1 || d.records < 1 || reader.valueCount() != std::uint64_t(d.size) * std::uint64_t(d.records))
        __builtin_trap();
    // Only load what the bytes could hold, as the buffer does.
    if (!reader.dataWithinSource() || reader.valueCount() > (std::uint64_t{1} << 22))
        return 0;
    std::vector<std::int32_t> out(reader.valueCount());
    if (!reader.readData(out.data(), out.size()))
        __builtin_trap();  // planned inside the source: the data pass cannot fail
    return 0;
}
