/*
 * Keeps one process-wide map from numeric ids to text pointers and fills texts with arguments.
 * Registering and clearing take the lock exclusively, while lookups share it, so threads can read
 * at the same time. Formatting first scans the whole text: a single positional placeholder makes
 * it substitute arguments here, otherwise the text goes to qx::formatArgs as a printf form.
 */
#include "platform/ui/strings.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace qx::ui {

namespace {

std::shared_mutex gLock;
// Callers hold gLock while they use the returned reference. The map is built on first use.
std::unordered_map<std::int32_t, const char*>& table()
{
    static std::unordered_map<std::int32_t, const char*> t;
    return t;
}

// True when the '%' at text[i] starts a positional placeholder.
bool isPositional(std::string_view text, std::size_t i)
{
    if (i + 1 >= text.size() || text[i + 1] < '1' || text[i + 1] > '9')
        return false;
    if (i + 2 >= text.size())
        return true;
    const char next = text[i + 2];
    // "%12d" is a printf width, so "%12" is never argument 1 followed by a 2.
    if (next >= '0' && next <= '9')
        return false;
    if (next == '.') {
        // "%1.2f" and "%1.f" are printf forms; "%1." ending a sentence is
        // the placeholder.
        const char after = i + 3 < text.size() ? text[i + 3] : ' ';
        // strchr also matches the terminating zero, hence the separate test for '\0'.
        return !((after >= '0' && after <= '9') || (after != '\0' && std::strchr("diouxXcsfFeEgG", after)));
    }
    // A letter of this set directly after the digit wins: "%1d" is a printf form, "%1 d" a
    // placeholder.
    return !std::strchr("$diouxXcsfFeEgGphlLzjtI", next);
}

bool hasPositional(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            // Skips the second '%' too, so "%%1" does not count as a placeholder.
            ++i;
            continue;
        }
        if (isPositional(text, i))
            return true;
    }
    return false;
}

std::string argText(const qx::FormatArg& a)
{
    switch (a.kind()) {
        case qx::FormatArg::Kind::Signed:
            return qx::formatInt(a.asSigned());
        case qx::FormatArg::Kind::Unsigned:
            return qx::formatUnsigned(a.asUnsigned());
        case qx::FormatArg::Kind::Floating:
            return qx::formatGeneral(a.asDouble());
        case qx::FormatArg::Kind::Text:
            return std::string(a.asText());
        case qx::FormatArg::Kind::Pointer:
            return qx::formatHex(a.asUnsigned(), 8);
    }
    return {};
}

}  // namespace

void registerStringTable(std::span<const StringEntry> entries)
{
    std::unique_lock<std::shared_mutex> lock(gLock);
    auto& t = table();
    t.reserve(t.size() + entries.size());
    // An entry with null text is passed over and leaves an earlier text of its id in place.
    for (const StringEntry& e : entries)
        if (e.text)
            t[e.id] = e.text;
}

void clearStringTables()
{
    std::unique_lock<std::shared_mutex> lock(gLock);
    table().clear();
}

const char* findString(std::int32_t id)
{
    // The lock covers the lookup only; the returned pointer stays usable because the texts are
    // static data.
    std::shared_lock<std::shared_mutex> lock(gLock);
    const auto& t = table();
    auto it = t.find(id);
    return it == t.end() ? nullptr : it->second;
}

std::string loadString(std::int32_t id)
{
    const char* s = findString(id);
    return s ? std::string(s) : std::string();
}

// An unknown id gives a null QString, since fromUtf8 accepts a null pointer.
QString loadQString(std::int32_t id) { return QString::fromUtf8(findString(id)); }

std::string formatTextArgs(std::string_view text, const qx::FormatArg* args, std::size_t count)
{
    // The choice holds for the whole text: in "%1 of %d" the "%d" is copied as it stands.
    if (!hasPositional(text))
        return qx::formatArgs(text, args, count);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (c == '%' && isPositional(text, i)) {
            // With two arguments "%2" gives index 1, while "%3" gives 2 and stays in the output.
            const std::size_t n = static_cast<std::size_t>(text[i + 1] - '1');
            if (n < count)
                out += argText(args[n]);
            else
                out.append(text.substr(i, 2));  // a missing argument leaves the placeholder
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace qx::ui
