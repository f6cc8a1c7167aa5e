#include "platform/registry/registry.h"

#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"

#include <sys/stat.h>

#include <array>
#include <map>
#include <mutex>
#include <utility>

namespace qx {

namespace {

const char* hiveFileName(Hive h)
{
    switch (h) {
        case Hive::CurrentUser:
            return "hkcu.ini";
        case Hive::LocalMachine:
            return "hklm.ini";
        case Hive::ClassesRoot:
            return "hkcr.ini";
    }
    return "hkcu.ini";
}

// "01,00,ff" (blanks around the bytes allowed, "" for none); nothing when
// any part is not a byte of one or two hexadecimal digits.
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view text)
{
    std::vector<std::uint8_t> out;
    std::string_view rest = trimBlanks(text);
    if (rest.empty())
        return out;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view part = trimBlanks(rest.substr(0, comma));
        if (part.empty() || part.size() > 2)
            return std::nullopt;
        const auto n = parseUInt64(part, 16);
        if (!n)
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(*n));
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

std::string formatHexBytes(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out += ',';
        out += formatHex(bytes[i], 2, false);
    }
    return out;
}

// A key path without the '\' at its ends; nothing when it cannot be stored.
// The one rule for the names of keys, applied to what is read from a hive
// file as well as to what is written, so that every key read can be written
// back unchanged: every name along the path is non-empty ("A\\B" has an
// empty one), has no blanks at its ends (the file trims them) and holds no
// ']', CR or LF.
std::optional<std::string> normalizePath(std::string_view path)
{
    while (!path.empty() && path.front() == '\\')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    if (path.empty())
        return std::string();
    if (path.find_first_of("]\r\n") != std::string_view::npos)
        return std::nullopt;
    for (std::string_view rest = path;;) {
        const std::size_t sep = rest.find('\\');
        const std::string_view name = rest.substr(0, sep);
        if (name.empty() || isBlank(name.front()) || isBlank(name.back()))
            return std::nullopt;
        if (sep == std::string_view::npos)
            break;
        rest.remove_prefix(sep + 1);
    }
    return std::string(path);
}

bool isStorableValueName(std::string_view name)
{
    if (name.empty())
        return true;  // the default value, stored as '@'
    if (name == "@" || isBlank(name.front()) || isBlank(name.back()))
        return false;
    return ProfileDocument::isWritableKey(name);
}

bool startsWith(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(0, p.size()) == p; }

// Whether the key `lower` (lower case) is stored, or implied by a key stored
// below it. An exact lookup: a sibling that continues the name with a byte
// that sorts below the separator ("last configuration2", "a0" next to
// "a\b") sits between the name and its subkeys and must not hide them.
template <class Map>
bool keyOrSubkeyStored(const Map& keys, const std::string& lower)
{
    if (keys.count(lower))
        return true;
    const std::string prefix = lower + "\\";
    auto it = keys.lower_bound(prefix);
    return it != keys.end() && startsWith(it->first, prefix);
}

struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const std::filesystem::path& file)
{
    Stamp s;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

}  // namespace

struct Registry::Impl {
    struct Node {
        std::string path;  // as created
        std::vector<RegValue> values;
    };
    struct HiveState {
        bool loaded = false;
        bool readable = true;  // false: the file exists but could not be read; writes refuse
        std::filesystem::path file;
        std::map<std::string, Node> keys;  // lower-case path -> key
        Stamp stamp;
        int batchDepth = 0;
        bool dirty = false;
        std::unique_ptr<FileLock> lock;
    };

    mutable std::recursive_mutex mutex;
    mutable std::array<HiveState, 3> hives;

    HiveState& state(Hive h) const { return hives[static_cast<std::size_t>(h)]; }

    void readFile(HiveState& s) const
    {
        s.keys.clear();
        s.readable = true;
        s.stamp = stampOf(s.file);
        try {
            ProfileDocument doc;
            const auto status = doc.load(s.file);
            if (status == ProfileDocument::LoadStatus::TooLarge || status == ProfileDocument::LoadStatus::ReadError) {
                s.readable = false;
                return;
            }
            for (const std::string& section : doc.sectionNames())
                readSection(s, doc, section);
        } catch (const std::bad_alloc&) {
            // Nothing half-read stays, and nothing can be written over it.
            s.keys.clear();
            s.readable = false;
        }
    }

    // One section of the hive file as a key. What the writer could not write
    // back the same (see normalizePath and isStorableValueName) is not read:
    // a later write never changes or drops anything that was read.
    static void readSection(HiveState& s, const ProfileDocument& doc, const std::string& section)
    {
        const std::optional<std::string> p = normalizePath(section);
        if (!p || p->empty())
            return;
        const std::string lower = asciiToLower(*p);
        if (s.keys.count(lower))
            return;  // a second spelling of the same key: the first wins
        Node node;
        node.path = *p;
        for (auto& [key, raw] : doc.rawEntries(section)) {
            RegValue v;
            if (key == "@")
                v.name.clear();
            else if (isStorableValueName(key))
                v.name = key;
            else
                continue;
            if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
                v.text = raw.substr(1, raw.size() - 2);
            } else if (startsWithNoCase(raw, "dword:")) {
                const auto n = parseUInt64(std::string_view(raw).substr(6), 16);
                if (n && *n <= 0xFFFFFFFFu) {
                    v.type = RegType::Dword;
                    v.dword = static_cast<std::uint32_t>(*n);
                } else {
                    v.text = raw;
                }
            } else if (startsWithNoCase(raw, "hex:")) {
                if (auto bytes = parseHexBytes(std::string_view(raw).substr(4))) {
                    v.type = RegType::Binary;
                    v.bytes = std::move(*bytes);
                } else {
                    v.text = raw;
                }
            } else {
                // Hand-written: read as the profile reader does.
                if (raw.size() >= 2 && raw.front() == raw.back() && raw.front() == '\'')
                    raw = raw.substr(1, raw.size() - 2);
                v.text = raw;
            }
            if (v.type == RegType::String)
                v.text = lineBreaksToBlanks(v.text);  // as a string is stored
            node.values.push_back(std::move(v));
        }
        s.keys.emplace(lower, std::move(node));
    }

    void ensureLoaded(Hive h) const
    {
        HiveState& s = state(h);
        if (s.loaded)
            return;
        try {
            s.file = settingsDir() / hiveFileName(h);
        } catch (const std::exception&) {
            // No settings folder (yet): nothing to read, nothing can be
            // written; the next access tries again.
            s.file.clear();
            s.readable = false;
            return;
        }
        s.loaded = true;
        readFile(s);
    }

    void reloadIfChanged(HiveState& s) const
    {
        if (!s.file.empty() && !(stampOf(s.file) == s.stamp))
            readFile(s);
    }

    ProfileDocument toDocument(const HiveState& s) const
    {
        ProfileDocument doc;
        for (auto it = s.keys.begin(); it != s.keys.end(); ++it) {
            const Node& n = it->second;
            if (n.values.empty()) {
                // A key without values needs its own section only when no
                // key below it implies it.
                const std::string below = it->first + "\\";
                auto sub = s.keys.lower_bound(below);
                if (sub != s.keys.end() && startsWith(sub->first, below))
                    continue;
                doc.addSection(n.path);
                continue;
            }
            for (const RegValue& v : n.values) {
                const std::string name = v.name.empty() ? std::string("@") : v.name;
                if (v.type == RegType::Dword)
                    doc.setValue(n.path, name, "dword:" + formatHex(v.dword, 8, false));
                else if (v.type == RegType::Binary)
                    doc.setValue(n.path, name, "hex:" + formatHexBytes(v.bytes));
                else
                    doc.setValue(n.path, name, "\"" + v.text + "\"");
            }
        }
        return doc;
    }

    // Writes the hive (the caller holds the file lock). A file that already
    // holds exactly these bytes is left alone: setting values to what they
    // are neither rewrites nor flushes it. On failure memory is brought back
    // to what the file holds.
    bool save(HiveState& s)
    {
        if (s.file.empty() || !s.readable)
            return false;
        const ProfileDocument doc = toDocument(s);
        std::string present;
        if (readRegularFile(s.file, ProfileDocument::kMaxBytes, present) == ReadStatus::Ok &&
            present == doc.serialize())
            return true;
        if (!doc.save(s.file)) {
            readFile(s);
            return false;
        }
        s.stamp = stampOf(s.file);
        return true;
    }

    // Runs one change: under the file lock, on the file's current content,
    // followed by a write, or as part of a running batch.
    template <class F>
    RegStatus mutate(Hive h, F&& change)
    {
        std::lock_guard guard(mutex);
        ensureLoaded(h);
        HiveState& s = state(h);
        if (!s.readable)
            return RegStatus::WriteFailed;
        if (s.batchDepth > 0) {
            const RegStatus st = change(s);
            if (st == RegStatus::Ok)
                s.dirty = true;
            return st;
        }
        FileLock lock(s.file);
        reloadIfChanged(s);
        if (!s.readable)
            return RegStatus::WriteFailed;
        const RegStatus st = change(s);
        if (st != RegStatus::Ok)
            return st;
        return save(s) ? RegStatus::Ok : RegStatus::WriteFailed;
    }

    // The given path with the spelling of the deepest key that already
    // exists along it (so "SOFTWARE\x" below "Software" stays "Software\x").
    std::string canonical(const HiveState& s, const std::string& path, const std::string& lower) const
    {
        std::size_t end = lower.size();
        for (;;) {
            const std::string prefix = lower.substr(0, end);
            auto it = s.keys.find(prefix);
            if (it == s.keys.end()) {
                it = s.keys.lower_bound(prefix + "\\");
                if (it != s.keys.end() && !startsWith(it->first, prefix + "\\"))
                    it = s.keys.end();
            }
            if (it != s.keys.end())
                return it->second.path.substr(0, end) + path.substr(end);
            const std::size_t cut = lower.rfind('\\', end - 1);
            if (cut == std::string::npos || cut == 0)
                return path;
            end = cut;
        }
    }

    Node& nodeFor(HiveState& s, const std::string& path)
    {
        const std::string lower = asciiToLower(path);
        auto it = s.keys.find(lower);
        if (it != s.keys.end())
            return it->second;
        Node n;
        n.path = canonical(s, path, lower);
        return s.keys.emplace(lower, std::move(n)).first->second;
    }

    static RegValue* findValue(Node& n, std::string_view name)
    {
        for (RegValue& v : n.values)
            if (equalsNoCase(v.name, name))
                return &v;
        return nullptr;
    }

    const Node* findNode(Hive h, std::string_view path) const
    {
        const auto p = normalizePath(path);
        if (!p || p->empty())
            return nullptr;
        ensureLoaded(h);
        const HiveState& s = state(h);
        auto it = s.keys.find(asciiToLower(*p));
        return it == s.keys.end() ? nullptr : &it->second;
    }
};

Registry::Registry() : d_(std::make_unique<Impl>()) {}
Registry::~Registry() = default;

Registry& Registry::instance()
{
    static Registry registry;
    return registry;
}

std::unique_ptr<Registry> Registry::createForTests() { return std::unique_ptr<Registry>(new Registry()); }

bool Registry::keyExists(Hive hive, std::string_view path) const
{
    const auto p = normalizePath(path);
    if (!p)
        return false;
    if (p->empty())
        return true;
    std::lock_guard guard(d_->mutex);
    d_->ensureLoaded(hive);
    return keyOrSubkeyStored(d_->state(hive).keys, asciiToLower(*p));
}

RegStatus Registry::createKey(Hive hive, std::string_view path)
{
    const auto p = normalizePath(path);
    if (!p || p->empty())
        return RegStatus::InvalidArgument;
    if (keyExists(hive, *p))
        return RegStatus::Ok;
    return d_->mutate(hive, [&](Impl::HiveState& s) {
        d_->nodeFor(s, *p);
        return RegStatus::Ok;
    });
}

RegStatus Registry::deleteKey(Hive hive, std::string_view path)
{
    const auto p = normalizePath(path);
    if (!p || p->empty())
        return RegStatus::InvalidArgument;
    const std::string lower = asciiToLower(*p);
    return d_->mutate(hive, [&](Impl::HiveState& s) {
        // The key itself and the keys below it: [lower + "\", lower + "]")
        // holds exactly the names that continue with a backslash, so a
        // sibling such as "lower2" is never touched.
        std::size_t erased = s.keys.erase(lower);
        auto first = s.keys.lower_bound(lower + "\\");
        auto last = s.keys.lower_bound(lower + "]");
        erased += static_cast<std::size_t>(std::distance(first, last));
        s.keys.erase(first, last);
        return erased ? RegStatus::Ok : RegStatus::NotFound;
    });
}

std::vector<Registry::StoredKey> Registry::storedSubtree(Hive hive, std::string_view path) const
{
    std::vector<StoredKey> out;
    const auto p = normalizePath(path);
    if (!p || p->empty())
        return out;
    std::lock_guard guard(d_->mutex);
    d_->ensureLoaded(hive);
    const auto& keys = d_->state(hive).keys;
    const std::string lower = asciiToLower(*p);
    if (auto it = keys.find(lower); it != keys.end())
        out.push_back({it->second.path, it->second.values});
    for (auto it = keys.lower_bound(lower + "\\"), end = keys.lower_bound(lower + "]"); it != end; ++it)
        out.push_back({it->second.path, it->second.values});
    return out;
}

RegStatus Registry::replaceSubtree(Hive hive, std::string_view path, const std::vector<StoredKey>& keys)
{
    const auto p = normalizePath(path);
    if (!p || p->empty())
        return RegStatus::InvalidArgument;
    const std::string lower = asciiToLower(*p);
    std::vector<std::pair<std::string, Impl::Node>> nodes;
    for (const StoredKey& k : keys) {
        const auto kp = normalizePath(k.path);
        if (!kp)
            return RegStatus::InvalidArgument;
        std::string kl = asciiToLower(*kp);
        if (kl != lower && !startsWith(kl, lower + "\\"))
            continue;  // outside the subtree
        for (const RegValue& v : k.values)
            if (!isStorableValueName(v.name))
                return RegStatus::InvalidArgument;
        Impl::Node n;
        n.path = *kp;
        n.values = k.values;
        for (RegValue& v : n.values)
            if (v.type == RegType::String)
                v.text = lineBreaksToBlanks(v.text);
        nodes.emplace_back(std::move(kl), std::move(n));
    }
    return d_->mutate(hive, [&](Impl::HiveState& s) {
        s.keys.erase(lower);
        s.keys.erase(s.keys.lower_bound(lower + "\\"), s.keys.lower_bound(lower + "]"));
        for (auto& [kl, n] : nodes)
            s.keys.insert_or_assign(kl, n);
        return RegStatus::Ok;
    });
}

std::vector<std::string> Registry::subkeys(Hive hive, std::string_view path) const
{
    std::vector<std::string> out;
    const auto p = normalizePath(path);
    if (!p)
        return out;
    std::lock_guard guard(d_->mutex);
    d_->ensureLoaded(hive);
    const auto& keys = d_->state(hive).keys;
    const std::string prefix = p->empty() ? std::string() : asciiToLower(*p) + "\\";
    std::map<std::string, std::string> children;  // lower -> as created
    auto it = keys.lower_bound(prefix);
    while (it != keys.end() && startsWith(it->first, prefix)) {
        const std::size_t sep = it->first.find('\\', prefix.size());
        const std::size_t len = (sep == std::string::npos ? it->first.size() : sep) - prefix.size();
        const std::string lower = it->first.substr(prefix.size(), len);
        if (!lower.empty())  // never stored (see normalizePath); never listed
            children.emplace(lower, it->second.path.substr(prefix.size(), len));
        if (sep == std::string::npos)
            ++it;
        else  // skip the rest of that child's subtree
            it = keys.lower_bound(prefix + lower + "]");
    }
    out.reserve(children.size());
    for (auto& [lower, name] : children)
        out.push_back(std::move(name));
    return out;
}

std::vector<RegValue> Registry::values(Hive hive, std::string_view path) const
{
    std::lock_guard guard(d_->mutex);
    const Impl::Node* n = d_->findNode(hive, path);
    return n ? n->values : std::vector<RegValue>{};
}

std::optional<RegValue> Registry::value(Hive hive, std::string_view path, std::string_view name) const
{
    std::lock_guard guard(d_->mutex);
    const Impl::Node* n = d_->findNode(hive, path);
    if (!n)
        return std::nullopt;
    for (const RegValue& v : n->values)
        if (equalsNoCase(v.name, name))
            return v;
    return std::nullopt;
}

namespace {

// The typed read: `out` is written only when the value has that type.
template <class T>
RegStatus readTyped(const std::optional<RegValue>& v, RegType type, T RegValue::*field, T& out)
{
    if (!v)
        return RegStatus::NotFound;
    if (v->type != type)
        return RegStatus::WrongType;
    out = (*v).*field;
    return RegStatus::Ok;
}

}  // namespace

RegStatus Registry::getString(Hive hive, std::string_view path, std::string_view name, std::string& out) const
{
    return readTyped(value(hive, path, name), RegType::String, &RegValue::text, out);
}

RegStatus Registry::getDword(Hive hive, std::string_view path, std::string_view name, std::uint32_t& out) const
{
    return readTyped(value(hive, path, name), RegType::Dword, &RegValue::dword, out);
}

RegStatus Registry::getBinary(Hive hive, std::string_view path, std::string_view name,
                              std::vector<std::uint8_t>& out) const
{
    return readTyped(value(hive, path, name), RegType::Binary, &RegValue::bytes, out);
}

std::optional<std::vector<std::uint8_t>> Registry::getBinary(Hive hive, std::string_view path,
                                                             std::string_view name) const
{
    std::vector<std::uint8_t> v;
    if (getBinary(hive, path, name, v) != RegStatus::Ok)
        return std::nullopt;
    return v;
}

std::optional<std::string> Registry::getString(Hive hive, std::string_view path, std::string_view name) const
{
    std::string s;
    if (getString(hive, path, name, s) != RegStatus::Ok)
        return std::nullopt;
    return s;
}

std::optional<std::uint32_t> Registry::getDword(Hive hive, std::string_view path, std::string_view name) const
{
    std::uint32_t v = 0;
    if (getDword(hive, path, name, v) != RegStatus::Ok)
        return std::nullopt;
    return v;
}

RegStatus Registry::store(Hive hive, std::string_view path, RegValue value)
{
    const std::optional<std::string> p = normalizePath(path);
    if (!p || p->empty() || !isStorableValueName(value.name))
        return RegStatus::InvalidArgument;
    return d_->mutate(hive, [&](Impl::HiveState& s) {
        Impl::Node& n = d_->nodeFor(s, *p);
        if (RegValue* v = Impl::findValue(n, value.name)) {
            value.name = v->name;  // the name keeps the case it was created in
            *v = std::move(value);
        } else {
            n.values.push_back(std::move(value));
        }
        return RegStatus::Ok;
    });
}

RegStatus Registry::setString(Hive hive, std::string_view path, std::string_view name, std::string_view text)
{
    return store(hive, path, RegValue{std::string(name), RegType::String, lineBreaksToBlanks(text), 0, {}});
}

RegStatus Registry::setDword(Hive hive, std::string_view path, std::string_view name, std::uint32_t value)
{
    return store(hive, path, RegValue{std::string(name), RegType::Dword, {}, value, {}});
}

RegStatus Registry::setBinary(Hive hive, std::string_view path, std::string_view name,
                              std::span<const std::uint8_t> bytes)
{
    return store(
        hive, path,
        RegValue{std::string(name), RegType::Binary, {}, 0, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
}

RegStatus Registry::deleteValue(Hive hive, std::string_view path, std::string_view name)
{
    const auto p = normalizePath(path);
    if (!p || p->empty())
        return RegStatus::InvalidArgument;
    const std::string lower = asciiToLower(*p);
    return d_->mutate(hive, [&](Impl::HiveState& s) {
        auto it = s.keys.find(lower);
        if (it == s.keys.end())
            return RegStatus::NotFound;
        auto& vals = it->second.values;
        const auto before = vals.size();
        std::erase_if(vals, [&](const RegValue& v) { return equalsNoCase(v.name, name); });
        return vals.size() == before ? RegStatus::NotFound : RegStatus::Ok;
    });
}

void Registry::refresh()
{
    std::lock_guard guard(d_->mutex);
    for (auto& s : d_->hives)
        if (s.loaded && s.batchDepth == 0)
            d_->reloadIfChanged(s);
}

std::filesystem::path Registry::hiveFile(Hive hive) const
{
    std::lock_guard guard(d_->mutex);
    d_->ensureLoaded(hive);
    return d_->state(hive).file;
}

void Registry::reloadForTests()
{
    std::lock_guard guard(d_->mutex);
    for (auto& s : d_->hives)
        s = Impl::HiveState{};
}

// ---------------------------------------------------------------------------

Registry::Batch::Batch(Registry& registry, Hive hive) : reg_(&registry), hive_(hive)
{
    Impl& d = *reg_->d_;
    std::lock_guard guard(d.mutex);
    d.ensureLoaded(hive_);
    Impl::HiveState& s = d.state(hive_);
    if (s.batchDepth++ == 0) {
        s.dirty = false;
        if (!s.file.empty()) {
            s.lock = std::make_unique<FileLock>(s.file);
            d.reloadIfChanged(s);
        }
    }
}

Registry::Batch::~Batch() { commit(); }

RegStatus Registry::Batch::commit()
{
    if (done_)
        return RegStatus::Ok;
    done_ = true;
    Impl& d = *reg_->d_;
    std::lock_guard guard(d.mutex);
    Impl::HiveState& s = d.state(hive_);
    if (--s.batchDepth > 0)
        return RegStatus::Ok;  // the outer batch writes
    RegStatus status = RegStatus::Ok;
    if (s.dirty && !s.lock && !s.file.empty())
        s.lock = std::make_unique<FileLock>(s.file);  // the hive was loaded during the batch
    if (s.dirty && !d.save(s))
        status = RegStatus::WriteFailed;
    s.dirty = false;
    s.lock.reset();
    return status;
}

}  // namespace qx
