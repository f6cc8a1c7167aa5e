// The registry store over any bytes as its hive file: read, walk, an
// unrelated write, and the last-configuration group (a refused group and a
// whole save). What was read survives every write that does not touch it,
// and a refused group leaves the hive file byte for byte as it was.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/appprofile.h"
#include "app/core/programnames.h"
#include "app/core/settingstorage.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

namespace fs = std::filesystem;
using qx::Hive;
using qx::RegStatus;

constexpr Hive kHive = Hive::CurrentUser;

// A private settings folder for the whole run: $QUILLSCAN_HOME when set
// (scripts/fuzz-smoke gives one), else a new folder, in memory where there
// is one, since every write of the store is flushed to disk.
const fs::path& home()
{
    static const fs::path dir = [] {
        if (const char* given = std::getenv(quillscan::kHomeVariable); given && *given)
            return fs::path(given);
        std::error_code ec;
        fs::path base = "/dev/shm";
        if (!fs::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0)
            base = fs::temp_directory_path();
        std::string tmpl = (base / "qxfuzz-registry-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            __builtin_trap();
        ::setenv(quillscan::kHomeVariable, tmpl.c_str(), 1);
        return fs::path(tmpl);
    }();
    return dir;
}

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, std::string_view bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool within(const std::string& path, const std::string& top)
{
    return qx::equalsNoCase(path, top) || (path.size() > top.size() && path[top.size()] == '\\' &&
                                           qx::equalsNoCase(std::string_view(path).substr(0, top.size()), top));
}

// Every stored key with its values, except those below `skip...`; the
// number of stored keys and of the names along their paths in *names.
std::string dump(qx::Registry& r, const std::vector<std::string>& skip, std::size_t* names = nullptr)
{
    std::string out;
    std::size_t n = 0;
    for (const std::string& top : r.subkeys(kHive, "")) {
        const auto keys = r.storedSubtree(kHive, top);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto& [path, values] = keys[i];
            n += 1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\'));
            bool skipped = false;
            // A key without values that has keys below it exists through
            // them, stored or not: one and the same key. So does one above
            // a skipped key (a write there may have given it keys below).
            for (const std::string& s : skip)
                skipped = skipped || within(path, s) || (values.empty() && within(s, path));
            for (std::size_t j = 0; !skipped && values.empty() && j < keys.size(); ++j)
                skipped = j != i && within(keys[j].path, path);
            if (skipped)
                continue;
            out += "[" + path + "]\n";
            for (const qx::RegValue& v : values)
                out += v.name + (v.type == qx::RegType::Dword ? "=#" + std::to_string(v.dword) : "=\"" + v.text) + "\n";
        }
    }
    if (names)
        *names = n;
    return out;
}

// A walk by subkeys from the root: every name listed is non-empty and opens,
// and the walk visits no more keys than the stored paths name.
void walk(qx::Registry& r, std::size_t bound)
{
    std::vector<std::string> pending{""};
    std::size_t visited = 0;
    while (!pending.empty()) {
        const std::string path = std::move(pending.back());
        pending.pop_back();
        if (++visited > bound + 1)
            __builtin_trap();
        for (const std::string& sub : r.subkeys(kHive, path)) {
            const std::string child = path.empty() ? sub : path + "\\" + sub;
            if (sub.empty() || !r.keyExists(kHive, child))
                __builtin_trap();
            pending.push_back(child);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path hive = home() / "hkcu.ini";
    const std::string input(reinterpret_cast<const char*>(data), size);
    spit(hive, input);

    auto store = qx::Registry::createForTests();
    const std::string root = QxAppProfile::ProfileRoot();
    const std::string last = root + "\\" + std::string(QxRegSettingStorage::kSubkey);
    std::size_t names = 0;
    const std::string read = dump(*store, {"Fuzz"}, &names);
    walk(*store, names);

    // An unrelated write keeps everything that was read.
    const RegStatus st = store->setString(kHive, "Fuzz\\Unrelated", "v", "1");
    if (st == RegStatus::WriteFailed) {
        if (slurp(hive) != input)
            __builtin_trap();  // a hive that cannot be read is never replaced
        return 0;
    }
    if (st != RegStatus::Ok || dump(*qx::Registry::createForTests(), {"Fuzz"}) != read ||
        dump(*store, {"Fuzz"}) != read)
        __builtin_trap();

    // A group with a refused write leaves the hive byte for byte.
    const std::string canonical = slurp(hive);
    {
        QxRegSettingStorage s(store.get());
        s.BeginUpdate();
        s.Clear();
        s.Write("Application", "SystemCount", "4");
        s.Write("Application", "Bad=Name", "x");
        if (s.EndUpdate() || slurp(hive) != canonical)
            __builtin_trap();
    }
    // A whole save replaces the last configuration and nothing else.
    const std::string others = dump(*store, {"Fuzz", last});
    {
        QxRegSettingStorage s(store.get());
        s.BeginUpdate();
        s.Clear();
        s.Write("Application", "SystemCount", "5");
        std::string name;  // texts given to the store are UTF-8: printable ASCII
        for (std::size_t i = 0; i < size && i < 16; ++i)
            name += static_cast<char>(0x20 + data[i] % 0x5F);
        s.Write("Application\\System 00", "CardName", name);
        if (!s.EndUpdate())
            return 0;  // the new content is beyond the bounds of a hive file
    }
    auto fresh = qx::Registry::createForTests();
    if (fresh->getString(kHive, last + "\\Application", "SystemCount") != "5" || dump(*fresh, {"Fuzz", last}) != others)
        __builtin_trap();
    return 0;
}
