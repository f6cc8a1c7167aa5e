/*
 * Turns parameter entries into text and builds the export from them. Each cell is formatted by
 * appendValueText with its unit added, and produceExport strings the cells into lines, passing its
 * buffer on in chunks. The flush function decides where the chunks go: exportText gathers them in
 * a string, writeExport sends them to a file that is committed only after the last chunk.
 */
#include "viewer/wfpreport.h"

#include <array>
#include <charconv>
#include <cstring>

#include "platform/file/atomicfile.h"

namespace metrobrowse {

namespace {

// Puts the lowest byte first whatever the host's byte order: 2C 01 00 00 gives 300. The casts come
// before the shifts because a byte would otherwise promote to int, where a shift by 24 can reach
// the sign bit.
std::uint32_t get32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

template <class T>
void appendNumber(std::string& out, T v)
{
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void appendFixed3(std::string& out, double v)
{
    // Fixed notation of the largest double has 309 integer digits.
    char buf[330];
    // The longest result is a sign, 309 digits, the point and 3 decimals, 314 characters, so the
    // conversion fits the buffer. No terminator is written; res.ptr marks the end.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    out.append(buf, res.ptr);
}

}  // namespace

void appendValueText(std::string& out, const wfp::Entry& e)
{
    const std::uint32_t lo = get32(e.value.data());
    switch (e.kind) {
        case wfp::kKindUInt32:
            appendNumber(out, lo);
            break;
        case wfp::kKindInt32:
            appendNumber(out, static_cast<std::int32_t>(lo));
            break;
        case wfp::kKindFloat: {
            float f;
            // Copies the bits rather than converting the number: 0x3FC00000 becomes 1.5 and prints
            // as "1.500".
            std::memcpy(&f, &lo, sizeof f);
            appendFixed3(out, static_cast<double>(f));
            break;
        }
        case wfp::kKindDouble:
            appendFixed3(out, *e.number());
            break;
        default:
            out += "Unknown";
            break;
    }
}

void appendCellText(std::string& out, const wfp::Entry& e)
{
    appendValueText(out, e);
    out += ' ';
    out += e.unit;
}

std::string cellText(const wfp::Entry& e)
{
    std::string s;
    appendCellText(s, e);
    return s;
}

// Must give the same text as the overload for an entry, since both paths serve one range. In the
// raw entry the kind is at byte 0, the value at byte 8 and the unit at byte 48.
void appendCellText(std::string& out, const wfp::RecordRange& range, std::uint64_t index)
{
    if (const std::uint8_t* p = range.rawAt(index)) {
        // The common case straight from the block, without building an entry.
        wfp::Entry e;
        e.kind = get32(p);
        std::memcpy(e.value.data(), p + 8, 8);
        appendValueText(out, e);
        out += ' ';
        const char* unit = reinterpret_cast<const char*>(p + 48);
        // The unit may fill its whole field with no zero byte, so the search for its end stops at
        // the field's width.
        out.append(unit, strnlen(unit, wfp::kUnitWidth));
        return;
    }
    appendCellText(out, range.entryAt(index));
}

std::string exportFileName(std::string_view inputName)
{
    const std::size_t at = inputName.find(".wfp");
    std::string out(inputName);
    // The npos test has to come first: npos + 4 wraps to 3 and would match a three-letter name.
    // "a.wfp.wfp" becomes "a.wfp.wfp.txt", as its first ".wfp" is not at the end.
    if (at != std::string_view::npos && at + 4 == inputName.size())
        out.replace(at, 4, ".txt");
    else
        out += ".txt";
    return out;
}

std::string commandLineFileName(std::string_view commandLine)
{
    if (commandLine.size() <= 1)
        return {};
    std::string out;
    for (char c : commandLine)
        if (c != '"')
            out += c;
    return out;
}

namespace {

// Produces the export text into `t`, handing it to `flush` whenever it has
// grown past a chunk (and once at the end); false from flush stops.
template <class Flush>
bool produceExport(const wfp::RecordRange& range, std::string_view outputName, std::string_view inputName,
                   std::string& t, Flush&& flush)
{
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    const wfp::Header& h = range.header;
    const std::uint32_t m = h.valuesPerRecord;
    const std::uint32_t params = h.parameters;
    const char* nl = "\r\n";

    t.append(kRule).append(nl).append("\t").append(outputName);
    t.append(nl).append("\tis ASCII representation of data from").append(nl).append("\t").append(inputName);
    t.append(nl).append(kRule).append(nl);

    t.append("Source: ").append(h.name).append("\tRecords: ");
    appendNumber(t, h.records);
    t.append("\tParameters: ");
    appendNumber(t, h.parameters);
    t.append("\tMeasurements per record:  ");
    appendNumber(t, h.valuesPerRecord);
    t.append(nl).append(kRule).append(nl);

    // No line end follows the column names, because each row below begins with its own.
    t.append("Record#");
    for (std::uint32_t p = 0; p < params; ++p) {
        t.append("\t").append(range.entry(range.first, 0, p).name);
        if (t.size() >= kChunk && !flush(t))
            return false;
    }

    // Counts entries by record, then measurement, then parameter. With 2 measurements and 3
    // parameters, the second record's first measurement starts at index 6.
    std::uint64_t index = 0;
    // r has 64 bits so that the loop still ends when last is the largest 32-bit number. A range
    // starting at 0 writes no rows.
    for (std::uint64_t r = range.first; r != 0 && r <= range.last; ++r) {
        for (std::uint32_t k = 0; k < m; ++k) {
            t.append(nl);
            appendNumber(t, r);
            for (std::uint32_t p = 0; p < params; ++p, ++index) {
                t += '\t';
                appendCellText(t, range, index);
            }
            if (t.size() >= kChunk && !flush(t))
                return false;
        }
    }
    t.append(nl).append(kRule).append(nl);
    return flush(t);
}

}  // namespace

std::string exportText(const wfp::RecordRange& range, std::string_view outputName, std::string_view inputName)
{
    std::string all, t;
    produceExport(range, outputName, inputName, t, [&all](std::string& chunk) {
        all += chunk;
        chunk.clear();
        return true;
    });
    return all;
}

bool writeExport(const std::filesystem::path& path, const wfp::RecordRange& range, std::string_view outputName,
                 std::string_view inputName, std::string* error)
{
    qx::AtomicFile file(path);
    if (!file.isOpen()) {
        if (error)
            *error = file.error();
        return false;
    }
    std::string t;
    // The size is tested only after a whole row, so the buffer runs past the chunk by up to a row;
    // the extra 4096 bytes often spare a reallocation.
    t.reserve((std::size_t{1} << 20) + 4096);
    // commit is reached only if every chunk was written; otherwise the && skips it and the target
    // keeps its former state.
    const bool ok = produceExport(range, outputName, inputName, t,
                                  [&file](std::string& chunk) {
                                      const bool written = file.write(chunk);
                                      chunk.clear();
                                      return written;
                                  }) &&
                    file.commit();
    if (!ok && error)
        *error = file.error();
    return ok;
}

}  // namespace metrobrowse
