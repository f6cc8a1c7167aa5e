// The profile engine (setup files, control files, hive files): any bytes as
// a file. Everything read survives a rewrite, and an edit reads back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/profile/profile.h"

namespace {

using qx::ProfileDocument;

// Sections and entries as the reader reports them.
std::string view(const ProfileDocument& doc)
{
    std::string out;
    for (const std::string& s : doc.sectionNames()) {
        out += "[" + s + "]\n";
        for (const auto& [k, v] : doc.rawEntries(s))
            out += k + "=" + v + "\n";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)ProfileDocument::withinLimits(bytes);
    ProfileDocument doc = ProfileDocument::parse(bytes);
    const std::string before = view(doc);

    // A rewrite keeps everything that was read.
    const std::string written = doc.serialize();
    if (view(ProfileDocument::parse(written)) != before || ProfileDocument::parse(written).serialize() != written)
        __builtin_trap();

    // An edit of the first section (or a new one) reads back, before and
    // after a rewrite; the other sections stay as they were.
    const auto names = doc.sectionNames();
    const std::string section = names.empty() ? std::string("Fuzz") : names.front();
    const std::string key = size > 0 && data[0] < 0x80 ? std::string(1, static_cast<char>(data[0])) + "Key" : "Key";
    // Texts given to the engine are UTF-8: printable ASCII from the input.
    std::string value = " v\r\n";
    for (std::size_t i = 0; i < size && i < 8; ++i)
        value += static_cast<char>(0x20 + data[i] % 0x5F);
    if (doc.setValue(section, key, value)) {
        const auto got = doc.rawValue(section, key);
        const ProfileDocument back = ProfileDocument::parse(doc.serialize());
        if (!got || back.rawValue(section, key) != got)
            __builtin_trap();
    } else if (ProfileDocument::isWritableKey(key) && ProfileDocument::isWritableSection(section)) {
        __builtin_trap();
    }
    for (std::size_t i = 1; i < names.size(); ++i)
        if (doc.rawEntries(names[i]) != ProfileDocument::parse(written).rawEntries(names[i]) && names[i] != section)
            __builtin_trap();
    doc.removeKey(section, key);
    if (names.size() > 1)
        doc.removeSection(names.back());
    (void)doc.serialize();
    return 0;
}
