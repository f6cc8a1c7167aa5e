#pragma once
// Crafted signal files for the tests: a header with sensible defaults plus a
// data area whose stored values identify their address.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "components/buffers/sigfile_header.h"
#include "components/buffers/sigfile_reader.h"

namespace sigtest {

using bufcore::sig::disk_file_header;

// A current-version header: one ring record of M samples, 4-byte samples
// without offset, external rate with a 10 ns interval.
inline disk_file_header baseHeader(std::int32_t m, std::int32_t s, std::int32_t e, std::int32_t t, int width = 4)
{
    disk_file_header h = bufcore::sig::makeHeader();
    bufcore::sig::setFieldText(h.name, "ch1");
    bufcore::sig::setFieldText(h.comment, "crafted");
    h.rate_index = 47;
    h.sample_interval = 10.0f;
    h.memory_size = m;
    h.start_address = s;
    h.end_address = e;
    h.trigger_address = t;
    h.sample_width = static_cast<std::int16_t>(width - 1);
    h.sample_bits = 12;
    h.code_scale = 2048;
    h.board_type = 0x1006;
    h.range_code = 3;
    h.sample_offset = width == 1 ? 127 : 0;
    return h;
}

struct SigBytes {
    disk_file_header header;
    std::vector<std::uint8_t> data;

    // Stores value `v` at sample slot `slot` of the data area (plain layout).
    void put(std::size_t slot, std::uint32_t v)
    {
        const std::size_t w = std::size_t(header.sample_width) + 1;
        if (data.size() < (slot + 1) * w)
            data.resize((slot + 1) * w);
        for (std::size_t i = 0; i < w; ++i)
            data[slot * w + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    // Fills slots 0..n-1 with f(slot).
    template <class F>
    void fill(std::size_t n, F f)
    {
        for (std::size_t i = 0; i < n; ++i)
            put(i, static_cast<std::uint32_t>(f(i)));
    }
    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> out(bufcore::sig::kHeaderSize);
        bufcore::sig::encodeHeader(
            header, std::span<std::uint8_t, bufcore::sig::kHeaderSize>(out.data(), bufcore::sig::kHeaderSize));
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
};

// A ring file whose sample at address a reads back as a * 10.
inline SigBytes ringFile(std::int32_t m, std::int32_t s, std::int32_t e, std::int32_t t)
{
    SigBytes f{baseHeader(m, s, e, t), {}};
    f.fill(std::size_t(m), [](std::size_t a) { return a * 10; });
    return f;
}

struct Loaded {
    bufcore::sig::SignalDescription desc;
    std::vector<std::int32_t> values;
};

// Header pass and data pass over bytes in memory; nullopt when either fails.
inline std::optional<Loaded> load(const std::vector<std::uint8_t>& bytes, bufcore::sig::LoadRequest rq = {},
                                  const bufcore::sig::AddressFunctions& fns = bufcore::sig::AddressFunctions{})
{
    bufcore::sig::MemorySource src(bytes);
    bufcore::sig::SignalFileReader reader(src, fns);
    Loaded out;
    if (!reader.readHeader(rq, out.desc))
        return std::nullopt;
    out.values.assign(reader.valueCount(), 0);
    if (!reader.readData(out.values.data(), out.values.size()))
        return std::nullopt;
    return out;
}

inline std::vector<std::int32_t> times10(std::initializer_list<std::int32_t> addresses)
{
    std::vector<std::int32_t> v;
    for (auto a : addresses)
        v.push_back(a * 10);
    return v;
}

}  // namespace sigtest
