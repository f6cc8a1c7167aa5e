#pragma once
// The program's string table and its command-prompt table: plain data, no Qt,
// so that the core libraries and the GUI layer read the same texts.
//
// Every text is stored once, byte for byte as the program shows or writes it
// (printf forms such as "%d" and positional "%1" stay in the text; the caller
// formats). Ids are listed in resource_ids.h.
#include <cstdint>
#include <span>
#include <string_view>

namespace qxres {

struct StringEntry {
    std::uint32_t id;
    const char* text;
};

// The whole string table, sorted by id, each id once. The program hands it to
// the GUI layer's string registration at start-up.
std::span<const StringEntry> stringTable() noexcept;

// The text of a string id; "" when the table has none.
const char* loadString(std::uint32_t id) noexcept;
// The entry of a string id, or nullptr when the table has none.
const StringEntry* findString(std::uint32_t id) noexcept;

// The prompts of commands, keyed by command id, sorted, each id once. A
// prompt is "status-bar text\ntool tip"; a prompt without a line break serves
// as both.
std::span<const StringEntry> promptTable() noexcept;
// The prompt of a command id; "" when it has none.
const char* loadPrompt(std::uint32_t commandId) noexcept;

}  // namespace qxres
