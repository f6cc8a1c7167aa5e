/*
 * Builds the names of numbered .sig series and takes them apart again. Composing turns a record
 * counter into folder and file names through Padded. Reading back has two paths: a folder listing
 * is matched against a mask with one '*' and indexed by number, or one long name is parsed into a
 * form from which other names of its series are composed and checked. QxListFolder supplies such
 * listings in a fixed order. The listing counter is the only shared state.
 */
#include "app/signals/seriesnames.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <system_error>

#include "app/core/helpers.h"

namespace {

std::atomic<std::uint64_t> g_listings{0};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string LowerCopy(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = Lower(c);
    return out;
}

// n zero-padded to at least `digits` digits ("%0*lld"); the number is the
// program's own, never a user text used as a format.
std::string Padded(std::int64_t n, std::int32_t digits)
{
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n < 0 ? -n : n);
    std::string text(buf, ec == std::errc() ? end : buf);
    // Padding only widens: Padded(12345, 4) stays 12345. The sign goes on after the zeros and is
    // not counted, so Padded(-5, 4) is -0005.
    if (static_cast<std::int32_t>(text.size()) < digits)
        text.insert(0, std::size_t(digits) - text.size(), '0');
    return n < 0 ? "-" + text : text;
}

bool EndsWithSig(std::string_view name)
{
    return name.size() >= 4 && QxEqualsIgnoreAsciiCase(name.substr(name.size() - 4), ".sig");
}

}  // namespace

std::int32_t QxDecimalDigits(std::int64_t n)
{
    std::uint64_t v = n < 0 ? std::uint64_t(0) - std::uint64_t(n) : std::uint64_t(n);
    std::int32_t digits = 1;
    while (v >= 10) {
        v /= 10;
        ++digits;
    }
    return digits;
}

std::int32_t QxAutoSaveChannelNumber(std::string_view displayName, std::int32_t ownNumber)
{
    const std::int32_t fromName = displayName.size() > 2 ? ParseInt(displayName.substr(2)) : 0;
    if (fromName >= 1 && fromName <= 60)
        return fromName;
    // A negative own number becomes 0, so the result is never taken for the -1 that means a series
    // without channel.
    return std::max(ownNumber, 0);
}

std::string QxAutoSaveFileName(const QxAutoSaveNaming& naming, std::int64_t counter)
{
    if (!naming.longNames) {
        // The largest record number of an 8.3 series, 9999, has four digits.
        std::string name = naming.prefix + Padded(counter, QxDecimalDigits(9999));
        if (naming.channel >= 0)
            name += Padded(naming.channel, 2);
        return name + ".sig";
    }
    std::string name = naming.prefix;
    if (naming.channel >= 0)
        name += "_CH" + Padded(naming.channel, 2);
    // With 1000 records the width is 4: counter 0 gives 0001 and counter 999 gives 1000, so the
    // names of the whole series have one length and sort in number order.
    return name + "-" + Padded(counter + 1, QxDecimalDigits(naming.records)) + ".sig";
}

std::string QxAutoSaveDirectoryName(std::string_view directoryPrefix, std::int32_t channel)
{
    std::string name(directoryPrefix);
    if (channel >= 0)
        name += "_CH" + Padded(channel, 2);
    return name;
}

std::string QxAutoSaveFolderName(const QxAutoSaveNaming& naming, std::int64_t counter)
{
    if (!naming.longNames)
        return {};
    // At least 1, which keeps the division defined. With 10000 per folder, counter 9999 falls in
    // Folder.00001 and counter 10000 in Folder.00002.
    const std::int64_t perFolder = std::max<std::int64_t>(naming.filesPerFolder, 1);
    return QxSeriesFolderName(counter / perFolder + 1) + "/";
}

std::string QxSeriesFolderName(std::int64_t number) { return "Folder." + Padded(number, 5); }

bool QxIsSingleNameComponent(std::string_view text)
{
    if (text.empty() || text == "." || text == "..")
        return false;
    // The cast matters where char is signed: without it every byte from 0x80 up would be negative,
    // so below 0x20, and a UTF-8 name would be refused.
    for (const char c : text)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

// ---------------------------------------------------------------------------

bool QxEqualsIgnoreAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

bool QxWildcardMatch(std::string_view mask, std::string_view name)
{
    // Greedy with one back-track point: the last '*' seen.
    std::size_t m = 0, n = 0, starM = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starN = n;
        } else if (m < mask.size() && (mask[m] == '?' || Lower(mask[m]) == Lower(name[n]))) {
            ++m;
            ++n;
        } else if (starM != std::string_view::npos) {
            // Let the last '*' take one more character and try again behind it. Mask a*b on acab:
            // the star takes nothing, then c, then ca, and b meets the last letter. Earlier stars
            // need no retry, as their shortest match leaves the most text.
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

bool QxIsFlatSeriesMask(std::string_view mask)
{
    return std::count(mask.begin(), mask.end(), '*') == 1 && mask.find('/') == mask.npos &&
           mask.find('\\') == mask.npos;
}

QxFlatSeries QxIndexFlatSeries(const std::vector<std::string>& listing, std::string_view mask)
{
    QxFlatSeries series;
    const std::size_t star = mask.find('*');
    if (!QxIsFlatSeriesMask(mask))
        return series;
    // The width of a name whose '*' stands for exactly the four digits.
    const std::size_t exact = mask.size() - 1 + 4;
    std::map<std::int64_t, std::string> found;
    for (const std::string& name : listing) {
        if (name.size() < star + 4 || !QxWildcardMatch(mask, name))
            continue;  // too short to hold the number where the mask has it
        const std::string_view digits = std::string_view(name).substr(star, 4);
        std::int64_t number = 0;
        std::size_t i = 0;
        while (i < digits.size() && digits[i] >= '0' && digits[i] <= '9')
            number = number * 10 + (digits[i++] - '0');
        number = std::clamp<std::int64_t>(number, 0, kQxFlatSeriesLimit - 1);
        auto [it, added] = found.emplace(number, name);
        // Two names can claim one number: under AS*01.sig both AS01.sig and AS000101.sig read as
        // 1. The full-width one (12 characters) replaces the other; otherwise the first listed
        // stays.
        if (!added && it->second.size() != exact && name.size() == exact)
            it->second = name;
    }
    // The position in names is the number itself, so the run must start at 0: a folder holding
    // only 1 and 2 gives an empty series.
    for (std::int64_t n = 0;; ++n) {
        const auto it = found.find(n);
        if (it == found.end())
            break;
        series.names.push_back(it->second);
    }
    return series;
}

std::string QxFlatSeriesName(std::string_view mask, std::int64_t number)
{
    const std::size_t star = mask.find('*');
    if (star == mask.npos)
        return std::string(mask);
    return std::string(mask.substr(0, star)) + Padded(number, QxDecimalDigits(9999)) +
           std::string(mask.substr(star + 1));
}

std::optional<QxLongName> QxParseLongName(std::string_view fileName)
{
    if (!EndsWithSig(fileName))
        return std::nullopt;
    const std::string_view base = fileName.substr(0, fileName.size() - 4);
    const std::size_t dash = base.rfind('-');
    if (dash == base.npos || dash + 1 >= base.size())
        return std::nullopt;
    const std::string_view numberText = base.substr(dash + 1);
    // Eighteen digits stay below 10^18 and cannot overflow the int64 built below.
    if (numberText.size() > 18)
        return std::nullopt;
    QxLongName out;
    for (const char c : numberText) {
        if (c < '0' || c > '9')
            return std::nullopt;
        out.number = out.number * 10 + (c - '0');
    }
    out.digits = static_cast<std::int32_t>(numberText.size());
    const std::string_view head = base.substr(0, dash);
    const std::size_t underscore = head.rfind('_');
    if (underscore == head.npos) {
        out.prefix = std::string(head);
    } else {
        out.prefix = std::string(head.substr(0, underscore));
        // The underscore stays with the channel part, so composing is plain joining:
        // AS_CH01-0001.sig splits into AS, _CH01 and number 1 with 4 digits.
        out.channelPart = std::string(head.substr(underscore));
    }
    return out;
}

std::string QxComposeLongName(const QxLongName& form, std::int64_t number)
{
    return form.prefix + form.channelPart + "-" + Padded(number, form.digits) + ".sig";
}

bool QxMatchesLongName(const QxLongName& form, std::string_view fileName)
{
    const std::optional<QxLongName> parsed = QxParseLongName(fileName);
    // Composing the parsed number again checks prefix, channel part and padding at once: for a
    // form of 4 digits, AS_CH01-01.sig composes to AS_CH01-0001.sig and does not match.
    return parsed && QxEqualsIgnoreAsciiCase(QxComposeLongName(form, parsed->number), fileName);
}

// ---------------------------------------------------------------------------

std::vector<std::string> QxListFolder(const std::string& folder, QxFolderEntries which)
{
    g_listings.fetch_add(1, std::memory_order_relaxed);
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    // The error_code forms report instead of throwing: a folder that cannot be opened skips the
    // loop, and an error on the way ends it with the names read so far.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code kindError;
        const bool wanted =
            which == QxFolderEntries::Files ? it->is_regular_file(kindError) : it->is_directory(kindError);
        if (wanted && !kindError)
            names.push_back(it->path().filename().string());
    }
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    // The original name as second member breaks ties, which fixes the order of names that differ
    // only in case.
    for (std::string& n : names)
        keyed.emplace_back(LowerCopy(n), std::move(n));
    std::sort(keyed.begin(), keyed.end());
    names.clear();
    for (auto& [key, name] : keyed)
        names.push_back(std::move(name));
    return names;
}

std::uint64_t QxFolderListingCount() { return g_listings.load(std::memory_order_relaxed); }
