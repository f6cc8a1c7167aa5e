// Parameter-file reader: any bytes as a file. What decodes encodes back to
// bytes that decode to the same.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "components/wfpfile/wfpfile.h"

namespace {

// The kind is compared as well as the value, so an integer that came back as a double counts as a
// change.
bool sameEntry(const wfp::Entry& a, const wfp::Entry& b)
{
    return a.kind == b.kind && a.value == b.value && a.name == b.name && a.unit == b.unit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    wfp::Header h;
    std::vector<wfp::Entry> entries;
    if (!wfp::decodeFile({data, size}, h, entries))
        return 0;
    // Every decoded entry must be backed by bytes of the input. The unsigned subtraction relies on
    // decodeFile refusing anything shorter than a header.
    if (entries.size() * wfp::kEntrySize > size - wfp::kHeaderSize)
        __builtin_trap();
    // The number itself is dropped; the call only runs the conversion on whatever kinds the input
    // produced.
    for (const wfp::Entry& e : entries)
        (void)e.number();

    // Sized exactly, with entry i at kHeaderSize + i * kEntrySize.
    std::vector<std::uint8_t> bytes(wfp::kHeaderSize + entries.size() * wfp::kEntrySize);
    wfp::encodeHeader(h, std::span<std::uint8_t, wfp::kHeaderSize>(bytes.data(), wfp::kHeaderSize));
    for (std::size_t i = 0; i < entries.size(); ++i)
        wfp::encodeEntry(entries[i], std::span<std::uint8_t, wfp::kEntrySize>(
                                         bytes.data() + wfp::kHeaderSize + i * wfp::kEntrySize, wfp::kEntrySize));
    wfp::Header h2;
    std::vector<wfp::Entry> again;
    // The decoded fields are compared, not the bytes with the input. The entry counts must agree
    // before the loop below may index both lists.
    if (!wfp::decodeFile(bytes, h2, again) || again.size() != entries.size() || h2.name != h.name ||
        h2.fileName != h.fileName || h2.records != h.records || h2.parameters != h.parameters ||
        h2.valuesPerRecord != h.valuesPerRecord)
        __builtin_trap();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!sameEntry(entries[i], again[i]))
            __builtin_trap();
    return 0;
}
