/*
 * Finds series of signal files below a folder and turns a chosen one into the folder, mask and
 * first file of a flat playback. FillSeriesList groups matching names by the two digits before
 * ".sig" and counts each group, then offers the sub-folders to the caller's probe.
 * QxFlatPlaybackOf reads folder and number back out of a line's text, so both must agree on the
 * form of that text. QxPlaybackNumber then settles on a free channel number. Nothing is kept
 * between calls; folders are listed anew.
 */
#include "app/model/playbacksearch.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "app/signals/seriesnames.h"

namespace fs = std::filesystem;

namespace {

bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() &&
           QxEqualsIgnoreAsciiCase(std::string_view(text).substr(0, prefix.size()), prefix);
}

bool endsWithNoCase(const std::string& text, const std::string& suffix)
{
    // The size check must come first: for a text shorter than the suffix the unsigned subtraction
    // would wrap and substr would throw.
    return text.size() >= suffix.size() &&
           QxEqualsIgnoreAsciiCase(std::string_view(text).substr(text.size() - suffix.size()), suffix);
}

std::string twoDigitNumber(std::int32_t n)
{
    // Two is the least width, not the greatest: 3 gives "03", 100 gives "100". Sixteen characters
    // hold any 32-bit number with sign and terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

struct Listing {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

// One listing of a folder, sorted by case-insensitive name; "." and ".."
// are never listed by the library.
Listing listFolder(const std::string& folder)
{
    Listing out;
    std::error_code ec;
    // With the error code the constructor does not throw; a folder that cannot be opened gives the
    // same empty listing as an empty one.
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec)
        return out;
    for (const fs::directory_entry& e : it) {
        const std::string name = e.path().filename().string();
        if (name == "." || name == "..")
            continue;
        // An entry whose type cannot be read is neither kind and is left out, without an
        // exception.
        std::error_code tec;
        if (e.is_directory(tec))
            out.folders.push_back(name);
        else if (e.is_regular_file(tec))
            out.files.push_back(name);
    }
    // The casts are needed because std::tolower is undefined for negative values, which a plain
    // char can hold for non-ASCII bytes.
    auto byName = [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
    };
    std::sort(out.files.begin(), out.files.end(), byName);
    std::sort(out.folders.begin(), out.folders.end(), byName);
    return out;
}

// The names of the flat series of the prefix (literal, case ignored).
std::vector<std::string> flatNames(const std::vector<std::string>& names, const std::string& prefix)
{
    // Six is two digits plus ".sig", so prefix and ending cannot overlap. Whether those two
    // characters are digits is left to the callers.
    std::vector<std::string> out;
    for (const std::string& n : names)
        if (n.size() >= prefix.size() + 6 && startsWithNoCase(n, prefix) && endsWithNoCase(n, ".sig"))
            out.push_back(n);
    return out;
}

// Only the last two characters count: "Folder.00012" and "Folder.00112" both give 12. Text without
// two final digits gives 0, a number QxPlaybackNumber never hands out.
std::int32_t numberOfText(const std::string& text)
{
    if (text.size() < 2)
        return 0;
    const char a = text[text.size() - 2];
    const char b = text[text.size() - 1];
    if (!std::isdigit(static_cast<unsigned char>(a)) || !std::isdigit(static_cast<unsigned char>(b)))
        return 0;
    return (a - '0') * 10 + (b - '0');
}

// The flat series files of the prefix by channel number (the two digits
// before ".sig"), in one pass over the names.
std::vector<std::vector<std::string>> flatNamesByNumber(const std::vector<std::string>& names,
                                                        const std::string& prefix)
{
    // Two digits reach 99 at most, so the index below needs no range check. With prefix "AS",
    // "AS000203.Sig" lands in bucket 3; each bucket keeps the order of the names.
    std::vector<std::vector<std::string>> out(100);
    for (const std::string& n : names) {
        if (n.size() < prefix.size() + 6 || !startsWithNoCase(n, prefix) || !endsWithNoCase(n, ".sig"))
            continue;
        const char a = n[n.size() - 6];
        const char b = n[n.size() - 5];
        if (!std::isdigit(static_cast<unsigned char>(a)) || !std::isdigit(static_cast<unsigned char>(b)))
            continue;
        out[static_cast<std::size_t>((a - '0') * 10 + (b - '0'))].push_back(n);
    }
    return out;
}

std::int64_t countSeries(const std::vector<std::string>& series, const std::string& prefix, std::int32_t number)
{
    // The prefix is matched already; the mask's prefix is then any text of
    // its length, so that characters of the prefix are never a pattern.
    const std::string mask = std::string(prefix.size(), '?') + "*" + twoDigitNumber(number) + ".Sig";
    return QxIndexFlatSeries(series, mask).Count();
}

}  // namespace

// The mask adds its own '*' after the prefix, so a star here would make a second one. A '/' could
// never match, as prefixes are compared with bare file names. An empty prefix is accepted and fits
// every name.
bool QxIsPlaybackPrefix(const std::string& prefix)
{
    return prefix.find('*') == std::string::npos && prefix.find('/') == std::string::npos;
}

std::vector<bool> ScanChannelNumbers(const std::vector<std::string>& names, const std::string& prefix)
{
    // The index is the channel number. Entries 0 to 64 exist even without names; a higher number
    // grows the vector, 72 to 73 entries.
    std::vector<bool> flags(65, false);
    for (const std::string& n : flatNames(names, prefix)) {
        const std::string digits = n.substr(n.size() - 6, 2);
        if (!std::isdigit(static_cast<unsigned char>(digits[0])) ||
            !std::isdigit(static_cast<unsigned char>(digits[1])))
            continue;
        const std::size_t number = static_cast<std::size_t>((digits[0] - '0') * 10 + (digits[1] - '0'));
        if (number >= flags.size())
            flags.resize(number + 1, false);
        flags[number] = true;
    }
    return flags;
}

std::int64_t CountChannelFiles(const std::vector<std::string>& names, const std::string& prefix, std::int32_t number)
{
    const std::string tail = twoDigitNumber(number) + ".sig";
    std::vector<std::string> series;
    for (const std::string& n : flatNames(names, prefix))
        if (endsWithNoCase(n, tail))
            series.push_back(n);
    return countSeries(series, prefix, number);
}

std::vector<QxSeriesLine> FillSeriesList(const std::string& folder, const std::string& prefix, bool flatSeries,
                                         const QxSeriesProber& probe)
{
    std::vector<QxSeriesLine> lines;
    if (!QxIsPlaybackPrefix(prefix))
        return lines;
    std::error_code ec;
    if (!fs::is_directory(fs::path(folder), ec))
        return lines;
    const Listing top = listFolder(folder);
    if (flatSeries) {
        // The folder itself first, then each sub-folder (files find nothing).
        std::vector<std::string> folders{folder};
        // Names are appended directly, so `folder` must come with its final '/'.
        for (const std::string& sub : top.folders)
            folders.push_back(folder + sub + "/");
        for (const std::string& f : folders) {
            // ScanChannelNumbers and CountChannelFiles in one pass over the
            // folder's names.
            const std::vector<std::vector<std::string>> numbers =
                flatNamesByNumber(f == folder ? top.files : listFolder(f).files, prefix);
            for (std::size_t n = 0; n < numbers.size(); ++n) {
                if (numbers[n].empty())
                    continue;
                const std::int64_t count = countSeries(numbers[n], prefix, static_cast<std::int32_t>(n));
                // A group can hold files and still count 0, since a series runs from number 0 to
                // its first gap.
                if (count <= 0)
                    continue;
                QxSeriesLine line;
                line.text = f + "Ch " + twoDigitNumber(static_cast<std::int32_t>(n));
                line.count = count;
                line.number = static_cast<std::int32_t>(n);
                line.flat = true;
                lines.push_back(std::move(line));
            }
        }
    }
    if (probe)
        for (const std::string& sub : top.folders) {
            // The probe runs whether or not flat series were asked for, so its lines follow any
            // flat ones.
            const QxSeriesProbe p = probe(folder + sub);
            if (p.count <= 0)
                continue;
            const std::string first = fs::path(p.firstFile).filename().string();
            if (!startsWithNoCase(first, prefix))
                continue;
            QxSeriesLine line;
            line.text = sub;
            line.count = p.count;
            line.number = numberOfText(sub);
            lines.push_back(std::move(line));
        }
    return lines;
}

QxFlatPlayback QxFlatPlaybackOf(const QxSeriesLine& line, const std::string& prefix)
{
    QxFlatPlayback out;
    const std::size_t slash = line.text.rfind('/');
    // Lines from the probe stop here and give a default result; only flat lines carry a folder in
    // their text.
    if (!line.flat || slash == std::string::npos)
        return out;
    out.folder = line.text.substr(0, slash + 1);
    const std::size_t blank = line.text.rfind(' ');
    // The number comes from the text, not from line.number: "D/AS/Ch 03" gives folder "D/AS/" and
    // 3, and with prefix "AS" the mask "AS*03.Sig" and first file "AS000003.Sig".
    const std::int32_t n = blank == std::string::npos ? 0 : std::atoi(line.text.c_str() + blank + 1);
    out.number = n;
    out.mask = prefix + "*" + twoDigitNumber(n) + ".Sig";
    // 10,000 files per folder: four digits of the record counter.
    const std::string built = prefix + "0000" + twoDigitNumber(n) + ".Sig";
    // The spelling found on disk wins, as a case-sensitive file system would not open
    // "as000003.sig" under the built name. Without a match the built name stays, so the result
    // does not prove that the file exists.
    std::string name = built;
    for (const std::string& f : listFolder(out.folder).files)
        if (QxEqualsIgnoreAsciiCase(f, built)) {
            name = f;
            break;
        }
    out.initialFile = out.folder + name;
    return out;
}

// Keeps the line's own number if it is within 1 to 60 and free, else takes the lowest free one: 0
// or 75 with 1 and 2 used gives 3. The answer is -1 when all 60 are used.
std::int32_t QxPlaybackNumber(std::int32_t lineNumber, const std::function<bool(std::int32_t)>& used)
{
    if (lineNumber >= 1 && lineNumber <= 60 && !used(lineNumber))
        return lineNumber;
    for (std::int32_t n = 1; n <= 60; ++n)
        if (!used(n))
            return n;
    return -1;
}
