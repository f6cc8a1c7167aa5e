// libFuzzer target over the signal-file reader: any bytes, both passes, with
// and without a window. Built only with clang; not run by CI.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "components/buffers/sigfile_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace bufcore::sig;
    // The first four bytes pick the request; the rest is the file.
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
    // Only load what the bytes could hold, like the buffer does.
    if (!reader.dataWithinSource() || reader.valueCount() > (std::uint64_t{1} << 22))
        return 0;
    std::vector<std::int32_t> out(reader.valueCount());
    reader.readData(out.data(), out.size());
    return 0;
}
