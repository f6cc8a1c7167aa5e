/*
 * Turns desktop entry files into programs that can be started, and builds file names from channel
 * names. A folder scan sorts the entry names and passes each to the entry reader, which loads the
 * file under a size limit, checks its encoding and collects one group's keys in a map. The first
 * word of Exec is then unquoted and resolved to an absolute executable path; an entry that fails
 * at any step is left out of the list. Nothing is kept between calls, so edits to the files or to
 * PATH count from the next call.
 */
#include "platform/shell/sendto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "platform/paths/paths.h"

namespace qx {

namespace {

// Inclusive limit: a file of exactly 65536 bytes is read, while a larger one is refused whole
// rather than cut.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;
constexpr std::string_view kSuffix = ".desktop";

// Decodes each character to its code point, because range errors show only in the decoded value.
// An empty string is valid.
bool validUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length; 0 marks a byte that cannot start a character,
        // such as a stray continuation byte (0x80 to 0xBF) or 0xF8 and above.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for n = 2, 3 or 4. Bytes
        // C3 A9 give 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

// Reads a regular file of at most kMaxEntryBytes without ever opening
// anything else: the type is checked before the open (no FIFO is opened)
// and again on the open descriptor.
std::optional<std::string> readSmallRegularFile(const std::filesystem::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxEntryBytes)
        return std::nullopt;
    // O_NONBLOCK matters if the path became a FIFO after the stat: the open then returns at once
    // instead of waiting for a writer. O_NOCTTY keeps a terminal from becoming the controlling
    // one.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxEntryBytes) {
        char buf[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            out.append(buf, static_cast<std::size_t>(n));
            // Checked again while reading, since the file can grow after fstat reported its size.
            if (out.size() > kMaxEntryBytes) {
                ::close(fd);
                return std::nullopt;
            }
        }
        ::close(fd);
        return out;
    }
    ::close(fd);
    return std::nullopt;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // A carriage return is stripped only at the end, which lets files with CRLF line ends parse
    // like those with LF.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The escapes of a string value: \s \n \t \r \\.
std::string unescapeValue(std::string_view v)
{
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A backslash that is the last character has nothing to escape and is kept as it stands.
        if (v[i] != '\\' || i + 1 == v.size()) {
            out.push_back(v[i]);
            continue;
        }
        const char n = v[++i];
        switch (n) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '\\':
                out.push_back('\\');
                break;
            // An unknown escape keeps both characters, so the quoting backslashes of Exec, as in
            // \" or \$, reach nextExecWord intact.
            default:
                out.push_back('\\');
                out.push_back(n);
        }
    }
    return out;
}

// Changes only A to Z, whatever the locale, so the bytes of multibyte characters stay as they are.
std::string foldAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The regular file test is needed beside X_OK, because a directory with search permission passes
// access() too. Symbolic links are followed.
bool isExecutableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::filesystem::path sendToFolder() { return settingsDir() / "SendTo"; }

namespace {

// End is distinct from Word because a quoted empty argument ("") is a word whose text is empty.
enum class ExecWord { Word, End, Broken };

// The word of `exec` that starts at or after `i` (blanks skipped), unquoted
// by the desktop entry rules, into `out`; `i` moves past it. Broken: a
// quote without its end.
ExecWord nextExecWord(std::string_view exec, std::size_t& i, std::string& out)
{
    out.clear();
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t'))
        ++i;
    if (i == exec.size())
        return ExecWord::End;
    if (exec[i] == '"') {
        // Inside quotes a backslash escapes ", `, $ and itself.
        for (++i; i < exec.size(); ++i) {
            const char c = exec[i];
            if (c == '"') {
                // Steps past the closing quote so that the next call starts behind it.
                ++i;
                return ExecWord::Word;
            }
            if (c == '\\' && i + 1 < exec.size()) {
                const char n = exec[i + 1];
                if (n == '"' || n == '`' || n == '$' || n == '\\') {
                    out.push_back(n);
                    ++i;
                    continue;
                }
            }
            // A backslash before any other character is ordinary text inside quotes: "a\b" keeps
            // its backslash.
            out.push_back(c);
        }
        return ExecWord::Broken;
    }
    while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t')
        out.push_back(exec[i++]);
    return ExecWord::Word;
}

}  // namespace

// Looks no further than the first word, so a quote left open later in the line does not matter
// here, while execWords refuses the whole line for it.
std::string execProgram(std::string_view exec)
{
    std::size_t i = 0;
    std::string word;
    return nextExecWord(exec, i, word) == ExecWord::Word ? word : std::string();
}

std::optional<std::vector<std::string>> execWords(std::string_view exec)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    // Only End or Broken leaves the loop. A blank line gives an empty list, not nullopt.
    for (std::string word;;) {
        switch (nextExecWord(exec, i, word)) {
            case ExecWord::Word:
                words.push_back(word);
                break;
            case ExecWord::End:
                return words;
            case ExecWord::Broken:
                return std::nullopt;
        }
    }
}

std::string resolveProgram(const std::string& program)
{
    if (program.empty())
        return {};
    // A name with a slash is never searched for in PATH. It must be absolute, as a relative one
    // such as "bin/tool" would depend on the current folder.
    if (program.find('/') != std::string::npos)
        return program.front() == '/' && isExecutableFile(program) ? program : std::string();
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        if (dir.empty() || dir.front() != '/')
            continue;  // only absolute folders: never the current one
        const std::string candidate = std::string(dir) + "/" + program;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return {};
}

// Returns nullopt when the file is unreadable, is not UTF-8 or lacks the group; a group that is
// present without entries gives an empty map.
std::optional<std::map<std::string, std::string>> readDesktopFileGroup(const std::filesystem::path& file,
                                                                       std::string_view group)
{
    const std::optional<std::string> text = readSmallRegularFile(file);
    if (!text || !validUtf8(*text))
        return std::nullopt;
    const std::string header = "[" + std::string(group) + "]";
    bool inGroup = false, seenGroup = false;
    std::map<std::string, std::string> values;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = trim(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Only the first group of that name counts: a repeated header turns inGroup off again,
            // so its entries are skipped.
            inGroup = line == header && !seenGroup;
            seenGroup = seenGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        // Splits at the first '=', so "Exec=env A=1 tool" gives the key "Exec" and the value "env
        // A=1 tool".
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        // The first of duplicate keys wins.
        values.try_emplace(std::string(trim(line.substr(0, eq))), unescapeValue(trim(line.substr(eq + 1))));
    }
    if (!seenGroup)
        return std::nullopt;
    return values;
}

std::optional<SendToTarget> readDesktopEntry(const std::filesystem::path& file, const std::string& name)
{
    const auto entry = readDesktopFileGroup(file, "Desktop Entry");
    if (!entry)
        return std::nullopt;
    const auto value = [&](const char* key) -> std::optional<std::string> {
        const auto it = entry->find(key);
        return it == entry->end() ? std::nullopt : std::optional(it->second);
    };
    const std::optional<std::string> exec = value("Exec");
    // A missing key is nullopt, which equals no text: without Type the entry is refused, without
    // Hidden it is accepted.
    if (value("Type") != "Application" || value("Hidden") == "true" || !exec)
        return std::nullopt;
    std::string program = resolveProgram(execProgram(*exec));
    if (program.empty())
        return std::nullopt;
    return SendToTarget{name, std::move(program), value("Path").value_or(std::string())};
}

std::optional<std::vector<SendToTarget>> readSendToFolder(const std::filesystem::path& folder, std::size_t maxTargets)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return std::nullopt;
    // Sorting by folded name puts "a.desktop" before "B.desktop"; the real name breaks ties, so
    // the result does not depend on directory order.
    std::vector<std::pair<std::string, std::string>> files;  // folded, name
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return std::nullopt;
        const std::string file = it->path().filename().string();
        // The size test also drops a file called just ".desktop", which would leave an empty name.
        if (file.size() <= kSuffix.size() || file.compare(file.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
            continue;
        files.emplace_back(foldAscii(file), file);
    }
    std::sort(files.begin(), files.end());
    std::vector<SendToTarget> targets;
    for (const auto& [folded, file] : files) {
        // Counts accepted targets, not files, so refused entries do not use up the limit.
        if (targets.size() >= maxTargets)
            break;
        const std::string name = file.substr(0, file.size() - kSuffix.size());
        if (auto t = readDesktopEntry(folder / file, name); t && validUtf8(name))
            targets.push_back(std::move(*t));
    }
    return targets;
}

// Replaces each character outside the kept ASCII set with one '_', however many bytes it has:
// "Grün/1" becomes "QxW_Gr_n_1.sig". Different channel names can therefore give the same file
// name.
std::string sendToFileName(std::string_view channelName)
{
    constexpr std::string_view prefix = "QxW_", ext = ".sig";
    constexpr std::size_t kMax = 255;
    std::string body;
    for (char c : channelName) {
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80)
            continue;  // the rest of a character already replaced
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '.' || c == '-';
        body.push_back(keep ? c : '_');
    }
    // Leaves 255 - 4 - 4 = 247 bytes for the body. By now it is pure ASCII, so the cut cannot
    // split a character, and the extension always survives.
    const std::size_t room = kMax - prefix.size() - ext.size();
    if (body.size() > room)
        body.resize(room);
    return std::string(prefix) + body + std::string(ext);
}

}  // namespace qx
