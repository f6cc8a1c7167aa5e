/*
 * Turns the text of an equation file into pairs of duration and equation, and back. Reading goes
 * from the path through a bounded read to the parser, which works on views into the bytes and
 * converts a line to UTF-8 once it is accepted as an entry. Writing formats the entries in memory
 * first and hands the finished bytes to the atomic writer. No state is kept between calls.
 */
#include "app/signals/equationfile.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/file/atomicfile.h"
#include "platform/text/text.h"

namespace {

std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && qx::isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && qx::isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::vector<QxEquationEntry>> QxParseEquationFile(std::string_view bytes)
{
    if (bytes.size() > kQxEquationFileMaxBytes ||
        bytes.substr(0, kQxEquationFileHeader.size()) != kQxEquationFileHeader)
        return std::nullopt;
    std::vector<QxEquationEntry> entries;
    bool inSection = false;
    std::string_view rest = bytes.substr(kQxEquationFileHeader.size());
    bool firstLine = true;  // the rest of the header's line
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (firstLine) {
            firstLine = false;
            continue;
        }
        line = trimBlanks(line);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // Case and blanks inside the brackets do not matter, so "[ awg ]" opens the section
            // too. In "[AWG]" the closing bracket is at 4, so the three characters from 1 are
            // compared; without a "]" the section counts as another one.
            const auto close = line.find(']');
            inSection =
                close != std::string_view::npos && qx::equalsNoCase(trimBlanks(line.substr(1, close - 1)), "AWG");
            continue;
        }
        if (!inSection)
            continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        // Blanks around the "=" stay in the texts: "1 = a=b" gives "1 " and " a=b".
        entries.push_back({qx::cp1252ToUtf8(line.substr(0, eq)), qx::cp1252ToUtf8(line.substr(eq + 1))});
    }
    return entries;
}

std::optional<std::vector<QxEquationEntry>> QxReadEquationFile(const std::filesystem::path& file)
{
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    // One byte over the limit lets the parser recognise an oversized file and refuse it, instead
    // of taking its first part for the whole.
    bytes.resize(kQxEquationFileMaxBytes + 1);
    std::size_t got = 0;
    bool failed = false;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed = true;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (failed)
        return std::nullopt;
    bytes.resize(got);
    return QxParseEquationFile(bytes);
}

std::string QxFormatEquationFile(const std::vector<QxEquationEntry>& entries)
{
    std::string out(kQxEquationFileHeader);
    out += "\r\n\r\n[AWG]\r\n";
    for (const QxEquationEntry& e : entries) {
        if (e.duration.empty())
            continue;
        out += qx::utf8ToCp1252(e.duration);
        out += '=';
        out += qx::utf8ToCp1252(e.equation);
        out += "\r\n";
    }
    return out;
}

bool QxWriteEquationFile(const std::filesystem::path& file, const std::vector<QxEquationEntry>& entries,
                         std::string* error)
{
    return qx::writeFileAtomically(file, QxFormatEquationFile(entries), error);
}
