#pragma once
// The string table: texts by numeric id, registered by the program (and by
// each library with texts of its own) at start-up, and their formatting.
//
// Texts are UTF-8. formatString fills a text in one of two ways:
// - positional: a text that holds "%1" ... "%9" as placeholders (a digit
//   not followed by another digit, a printf conversion or length letter,
//   or a '.' with a precision or conversion after it) takes argument N for
//   "%N" ("%1." ending a sentence included), "%%" gives "%";
// - otherwise printf forms (%d, %02d, %2d, %s, %.1f, %% ...) through
//   qx::format, in the C locale; %n is never honoured.
// An id without text formats as an empty text.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/text.h"

namespace qx::ui {

struct StringEntry {
    std::int32_t id;
    const char* text;
};

// Adds a table (its texts are kept by pointer: static data). An id
// registered again replaces the earlier text. Thread-safe.
void registerStringTable(std::span<const StringEntry> table);
// The same for a table of another entry type with members `id` and `text`
// (the program's own table, which has no dependency on this layer).
template <class Table>
void registerStrings(const Table& table)
{
    std::vector<StringEntry> entries;
    for (const auto& e : table)
        entries.push_back({static_cast<std::int32_t>(e.id), e.text});
    registerStringTable(entries);
}
// Removes every registered table (tests).
void clearStringTables();

// The text, or null / empty when the id has none.
const char* findString(std::int32_t id);
std::string loadString(std::int32_t id);
QString loadQString(std::int32_t id);

// Fills a text as described at the top.
std::string formatTextArgs(std::string_view text, const qx::FormatArg* args, std::size_t count);
template <class... Args>
std::string formatText(std::string_view text, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) {
        return formatTextArgs(text, nullptr, 0);
    } else {
        const qx::FormatArg list[] = {qx::FormatArg(args)...};
        return formatTextArgs(text, list, sizeof...(Args));
    }
}

template <class... Args>
std::string formatString(std::int32_t id, const Args&... args)
{
    const char* text = findString(id);
    return text ? formatText(text, args...) : std::string();
}

template <class... Args>
QString formatQString(std::int32_t id, const Args&... args)
{
    return QString::fromStdString(formatString(id, args...));
}

}  // namespace qx::ui
