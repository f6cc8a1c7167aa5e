/*
 * Parses INI text into lines grouped by section, answers lookups from hash indexes over those
 * lines, and writes edits back so that untouched lines keep their text. The indexes hold
 * positions, so code that moves lines or sections must rebuild them. Section names are compared
 * with case, keys without. writePrivateProfileString takes the file's lock, then loads, edits and
 * saves while holding it; the one-call read functions take no lock.
 */
#include "platform/profile/profile.h"

#include "platform/paths/paths.h"
#include "platform/text/text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace qx {

namespace {

// Removes one matching pair only: "a" in double quotes loses them, a value that opens with one
// kind and closes with the other stays whole, and so does a single lone quote, which the length
// test keeps from matching itself.
std::string_view stripQuotes(std::string_view v)
{
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\''))
        return v.substr(1, v.size() - 2);
    return v;
}

// Hashing for lookups by string_view without building a string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// ASCII case-insensitive hashing and equality (FNV-1a over folded bytes).
struct NoCaseHash {
    using is_transparent = void;
    // Keys that compare equal must also hash alike, so each byte is folded before it is mixed in.
    // Without that, "Key" and "KEY" would usually fall into different buckets and never be
    // compared.
    std::size_t operator()(std::string_view s) const noexcept
    {
        std::uint64_t h = 1469598103934665603ull;
        for (char c : s) {
            h ^= static_cast<unsigned char>(asciiToLower(c));
            h *= 1099511628211ull;
        }
        return static_cast<std::size_t>(h);
    }
};
struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return equalsNoCase(a, b); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Document

struct ProfileDocument::Impl {
    // The text is what serialize writes, while key and raw are what lookups read. An edit has to
    // change both sides, or the saved file and the answers drift apart.
    struct Line {
        enum class Kind : std::uint8_t { Other, Entry };
        Kind kind = Kind::Other;
        std::string text;  // the line as it is written (no line end)
        std::string key;   // Entry: trimmed key
        std::string raw;   // Entry: trimmed value, quotes kept
    };
    struct Section {
        bool hasHeader = false;
        std::string name;
        std::string header;  // header line as read (or "[name]")
        std::vector<Line> lines;
        // key (any case) -> first line of that key
        std::unordered_map<std::string, std::size_t, NoCaseHash, NoCaseEqual> keyIndex;

        // emplace leaves an existing key alone, so the first of several duplicates wins: for the
        // lines "a=1" and "A=2" the index holds only the position of "a=1".
        void reindex()
        {
            keyIndex.clear();
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (lines[i].kind == Line::Kind::Entry)
                    keyIndex.emplace(lines[i].key, i);
        }
        // The pointer leads into the lines vector and is good only until a line is inserted or
        // erased.
        const Line* find(std::string_view key) const
        {
            auto it = keyIndex.find(trimBlanks(key));
            return it == keyIndex.end() ? nullptr : &lines[it->second];
        }
        // Line i must be an entry and the index up to date, because the lookup result is used
        // without a check for a missing key.
        bool isFirst(std::size_t i) const { return keyIndex.find(lines[i].key)->second == i; }
    };

    // sections[0] holds the lines before the first header (never readable).
    std::vector<Section> sections{Section{}};
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> sectionIndex;  // name -> first section

    // Starts at 1, so the lines before the first header cannot be reached by any name, not even an
    // empty one. As with keys, the first section of a repeated name wins.
    void reindexSections()
    {
        sectionIndex.clear();
        for (std::size_t i = 1; i < sections.size(); ++i)
            sectionIndex.emplace(sections[i].name, i);
    }
    const Section* findSection(std::string_view name) const
    {
        auto it = sectionIndex.find(trimBlanks(name));
        return it == sectionIndex.end() ? nullptr : &sections[it->second];
    }
    Section* findSection(std::string_view name)
    {
        return const_cast<Section*>(static_cast<const Impl*>(this)->findSection(name));
    }
};

ProfileDocument::ProfileDocument() : d_(std::make_unique<Impl>()) {}
ProfileDocument::~ProfileDocument() = default;
// Copies the whole content. The indexes store positions, not pointers, so they stay valid in the
// copy.
ProfileDocument::ProfileDocument(const ProfileDocument& o) : d_(std::make_unique<Impl>(*o.d_)) {}
ProfileDocument& ProfileDocument::operator=(const ProfileDocument& o)
{
    if (this != &o)
        d_ = std::make_unique<Impl>(*o.d_);
    return *this;
}
// The source receives a new empty Impl, so d_ is not null afterwards and the methods can use it
// unchecked.
ProfileDocument::ProfileDocument(ProfileDocument&& o) noexcept : d_(std::exchange(o.d_, std::make_unique<Impl>())) {}
ProfileDocument& ProfileDocument::operator=(ProfileDocument&& o) noexcept
{
    // After a move assignment the source holds this document's former content; it is not emptied.
    std::swap(d_, o.d_);
    return *this;
}

ProfileDocument ProfileDocument::parse(std::string_view bytes)
{
    ProfileDocument doc;
    Impl& d = *doc.d_;
    // Every leading byte-order mark goes: a file that collected two must read
    // the same before and after a rewrite (which writes none).
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (bytes.substr(0, kBom.size()) == kBom)
        bytes.remove_prefix(kBom.size());
    const std::string text = decode8BitText(bytes);
    std::string_view rest = text;
    while (!rest.empty()) {
        // Without a further line feed the rest of the text is the last line. "a\n" therefore gives
        // one line, not a second empty one.
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        const std::string_view t = trimBlanks(line);
        if (!t.empty() && t.front() == '[') {
            // The last bracket closes the name, so "[a]b]" names the section "a]b", and text
            // behind the bracket survives only in the header. A line with no closing bracket falls
            // through to the ordinary rules: "[abc=1" becomes an entry with the key "[abc".
            const std::size_t close = t.rfind(']');
            if (close != std::string_view::npos) {
                Impl::Section s;
                s.hasHeader = true;
                s.name = std::string(trimBlanks(t.substr(1, close - 1)));
                s.header = std::string(line);
                d.sections.push_back(std::move(s));
                continue;
            }
        }
        Impl::Line l;
        l.text = std::string(line);
        if (!t.empty() && t.front() != ';') {
            // The first equals sign splits the line: "a = b=c" gives the key "a" and the value
            // "b=c". A line such as "=x" has no key and stays of kind Other, which keeps it in the
            // file though no lookup finds it.
            const std::size_t eq = t.find('=');
            if (eq != std::string_view::npos) {
                const std::string_view key = trimBlanks(t.substr(0, eq));
                if (!key.empty()) {
                    l.kind = Impl::Line::Kind::Entry;
                    l.key = std::string(key);
                    l.raw = std::string(trimBlanks(t.substr(eq + 1)));
                }
            }
        }
        // The section pushed last is the current one; before any header that is sections[0].
        d.sections.back().lines.push_back(std::move(l));
    }
    // The indexes are built once here, after the vectors have stopped growing.
    for (auto& s : d.sections)
        s.reindex();
    d.reindexSections();
    return doc;
}

// Checks size first, then counts line feeds and stops as soon as there are too many. "a\nb" and
// "a\nb\n" both count as two lines.
bool ProfileDocument::withinLimits(std::string_view bytes)
{
    if (bytes.size() > kMaxBytes)
        return false;
    std::uint64_t lines = 0;
    for (const char *p = bytes.data(), *end = p + bytes.size();;) {
        p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!p)
            break;
        if (++lines > kMaxLines)
            return false;
        ++p;
    }
    if (!bytes.empty() && bytes.back() != '\n')
        ++lines;  // a last line without its line end
    return lines <= kMaxLines;
}

// The document is cleared first, so after any status other than Ok it is empty and does not still
// show the previous file.
ProfileDocument::LoadStatus ProfileDocument::load(const std::filesystem::path& file)
{
    clear();
    std::string bytes;
    switch (readRegularFile(file, kMaxBytes, bytes)) {
        case ReadStatus::Ok:
            break;
        case ReadStatus::Missing:
            return LoadStatus::Missing;
        case ReadStatus::TooLarge:
            return LoadStatus::TooLarge;
        case ReadStatus::NotRegular:
        case ReadStatus::Failed:
            return LoadStatus::ReadError;
    }
    if (!withinLimits(bytes))
        return LoadStatus::TooLarge;
    // Lines and indexes take more memory than the bytes they come from, so a file within the
    // limits can still exhaust it. parse fills a separate document, and a half-built one is
    // dropped.
    try {
        *this = parse(bytes);
    } catch (const std::bad_alloc&) {
        clear();
        return LoadStatus::TooLarge;
    }
    return LoadStatus::Ok;
}

std::string ProfileDocument::loadErrorText(LoadStatus status)
{
    switch (status) {
        case LoadStatus::Ok:
        case LoadStatus::Missing:
            return {};
        case LoadStatus::TooLarge:
            return "The file is too large: a settings file holds at most " + std::to_string(kMaxBytes / (1024 * 1024)) +
                   " MB in at most " + std::to_string(kMaxLines) + " lines.";
        case LoadStatus::ReadError:
            return "The file cannot be read, or is not a regular file.";
    }
    return {};
}

// Each line gets CR LF, the last one too, whatever line ends were read. A file with bare line
// feeds therefore changes throughout on its first save.
std::string ProfileDocument::serialize() const
{
    std::string out;
    for (const auto& s : d_->sections) {
        if (s.hasHeader) {
            out += s.header;
            out += "\r\n";
        }
        for (const auto& l : s.lines) {
            out += l.text;
            out += "\r\n";
        }
    }
    return out;
}

bool ProfileDocument::save(const std::filesystem::path& file, std::string* error) const
{
    // The limits apply to the bytes to be written, not to those read: a file of 1000 lines ending
    // in bare line feeds grows by 1000 bytes here. Refusing before the write leaves the existing
    // file untouched and avoids producing one that load would reject.
    const std::string bytes = serialize();
    if (!withinLimits(bytes)) {
        if (error)
            *error = loadErrorText(LoadStatus::TooLarge);
        return false;
    }
    return writeFileAtomically(file, bytes, error);
}

// No value means that the section or key is absent; "key=" gives an empty string instead.
std::optional<std::string> ProfileDocument::rawValue(std::string_view section, std::string_view key) const
{
    const Impl::Section* s = d_->findSection(section);
    if (!s)
        return std::nullopt;
    const Impl::Line* l = s->find(key);
    if (!l)
        return std::nullopt;
    return l->raw;
}

std::optional<std::string> ProfileDocument::value(std::string_view section, std::string_view key) const
{
    auto raw = rawValue(section, key);
    if (raw)
        *raw = std::string(stripQuotes(*raw));
    return raw;
}

std::string ProfileDocument::value(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    auto v = value(section, key);
    return v ? std::move(*v) : std::string(defaultValue);
}

bool ProfileDocument::hasSection(std::string_view section) const { return d_->findSection(section) != nullptr; }

bool ProfileDocument::hasKey(std::string_view section, std::string_view key) const
{
    const Impl::Section* s = d_->findSection(section);
    return s && s->find(key);
}

// Names come in file order, and a repeated section is listed once, at its first place.
std::vector<std::string> ProfileDocument::sectionNames() const
{
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (std::size_t i = 1; i < d_->sections.size(); ++i)
        if (seen.insert(d_->sections[i].name).second)
            names.push_back(d_->sections[i].name);
    return names;
}

std::vector<std::string> ProfileDocument::keys(std::string_view section) const
{
    std::vector<std::string> out;
    for (auto& entry : rawEntries(section))
        out.push_back(std::move(entry.first));
    return out;
}

std::vector<std::pair<std::string, std::string>> ProfileDocument::rawEntries(std::string_view section) const
{
    std::vector<std::pair<std::string, std::string>> out;
    const Impl::Section* s = d_->findSection(section);
    if (!s)
        return out;
    // Later duplicates are skipped so that the list agrees with single lookups: "a=1" followed by
    // "A=2" yields only a with 1.
    for (std::size_t i = 0; i < s->lines.size(); ++i) {
        const auto& l = s->lines[i];
        if (l.kind == Impl::Line::Kind::Entry && s->isFirst(i))
            out.emplace_back(l.key, l.raw);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> ProfileDocument::entries(std::string_view section) const
{
    auto out = rawEntries(section);
    for (auto& e : out)
        e.second = std::string(stripQuotes(e.second));
    return out;
}

// A file of nothing but comments or blank lines is not empty, since those lines are kept.
bool ProfileDocument::empty() const { return d_->sections.size() == 1 && d_->sections[0].lines.empty(); }

// A written key must parse back as the same key. A leading semicolon would turn the line into a
// comment, a leading bracket could make it a header, an equals sign would end the key early, and a
// line break would split the line.
bool ProfileDocument::isWritableKey(std::string_view key)
{
    key = trimBlanks(key);
    if (key.empty() || key.front() == ';' || key.front() == '[')
        return false;
    return key.find_first_of("=\r\n") == std::string_view::npos;
}

// This is narrower than parse, which accepts "[a]b]". Such a section can be read and removed, but
// setValue and addSection refuse its name.
bool ProfileDocument::isWritableSection(std::string_view section)
{
    section = trimBlanks(section);
    return !section.empty() && section.find_first_of("]\r\n") == std::string_view::npos;
}

bool ProfileDocument::addSection(std::string_view section)
{
    if (!isWritableSection(section))
        return false;
    if (d_->findSection(section))
        return true;
    Impl::Section s;
    s.hasHeader = true;
    s.name = std::string(trimBlanks(section));
    s.header = "[" + s.name + "]";
    d_->sections.push_back(std::move(s));
    // The new section is last and moves no other, so adding one index entry is enough.
    d_->sectionIndex.emplace(d_->sections.back().name, d_->sections.size() - 1);
    return true;
}

bool ProfileDocument::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    // The key is checked before addSection runs, so a refused key leaves no new empty section
    // behind.
    if (!isWritableKey(key) || !addSection(section))
        return false;
    // Looked up only after addSection, whose push_back may move the sections and invalidate
    // earlier pointers.
    Impl::Section& s = *d_->findSection(section);
    const std::string v = lineBreaksToBlanks(value);
    auto it = s.keyIndex.find(trimBlanks(key));
    if (it != s.keyIndex.end()) {
        // The line keeps its place and the spelling of its key, but blanks around the equals sign
        // are not kept. With the value " x " the text becomes "k= x " while raw holds "x", just as
        // parse would read it back. Later duplicates stay as they are, hidden behind this line.
        Impl::Line& l = s.lines[it->second];
        l.raw = std::string(trimBlanks(v));
        l.text = l.key + "=" + v;
        return true;
    }
    // After the last entry of the section, so that blank lines or comments
    // that separate it from the next section stay where they are.
    std::size_t pos = 0;
    // Finds the position just behind the last entry: for "a=1", a blank line and a comment, the
    // result is 1.
    for (std::size_t i = s.lines.size(); i > 0; --i) {
        if (s.lines[i - 1].kind == Impl::Line::Kind::Entry) {
            pos = i;
            break;
        }
    }
    if (pos == 0) {
        // No entry yet: after the header, before any trailing blank lines.
        pos = s.lines.size();
        // Only blank lines are stepped over, so a comment stays above the new entry: "; note"
        // followed by two blank lines gives position 1.
        while (pos > 0 && trimBlanks(s.lines[pos - 1].text).empty())
            --pos;
    }
    Impl::Line l;
    l.kind = Impl::Line::Kind::Entry;
    l.key = std::string(trimBlanks(key));
    l.raw = std::string(trimBlanks(v));
    l.text = l.key + "=" + v;
    s.lines.insert(s.lines.begin() + static_cast<std::ptrdiff_t>(pos), std::move(l));
    // A line added at the very end shifts no other, so one index entry will do; after an insertion
    // further up, the stored positions behind it are off by one.
    if (pos + 1 == s.lines.size())
        s.keyIndex.emplace(s.lines.back().key, pos);
    else
        s.reindex();  // the lines after it moved
    return true;
}

bool ProfileDocument::removeKey(std::string_view section, std::string_view key)
{
    Impl::Section* s = d_->findSection(section);
    if (!s || !s->find(key))
        return false;
    const std::string_view k = trimBlanks(key);
    // Removes each duplicate as well; if only the first went, the next one would become visible
    // and the key would seem to have changed its value.
    std::erase_if(s->lines,
                  [&](const Impl::Line& l) { return l.kind == Impl::Line::Kind::Entry && equalsNoCase(l.key, k); });
    s->reindex();
    return true;
}

bool ProfileDocument::removeSection(std::string_view section)
{
    if (!d_->findSection(section))
        return false;
    const std::string name(trimBlanks(section));
    // Starts behind sections[0], which must remain for the lines before the first header. Sections
    // that repeat the name go too: removing "a" from [a], [b], [a] leaves [b].
    d_->sections.erase(std::remove_if(d_->sections.begin() + 1, d_->sections.end(),
                                      [&](const Impl::Section& s) { return s.name == name; }),
                       d_->sections.end());
    d_->reindexSections();
    return true;
}

void ProfileDocument::clear() { d_ = std::make_unique<Impl>(); }

// ---------------------------------------------------------------------------
// Files

std::filesystem::path FileLock::lockFileFor(const std::filesystem::path& file)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir;
    try {
        dir = settingsDir() / "locks";
    } catch (const std::exception&) {
        // The constructor takes an empty path to mean that there is no place for a lock file, and
        // returns without opening one.
        return {};
    }
    // One name for one file however it is spelled: the absolute path with the
    // links of its folder resolved.
    fs::path abs = fs::absolute(file, ec);
    if (ec)
        abs = file;
    // weakly_canonical also accepts a folder that does not exist yet. "/a/x/../b.ini" and
    // "/a/b.ini" end up as the same key when x is an ordinary folder.
    fs::path folder = fs::weakly_canonical(abs.parent_path(), ec);
    if (ec)
        folder = abs.parent_path().lexically_normal();
    const std::string key = (folder / abs.filename()).string();
    // The path contains slashes and cannot serve as a file name itself, so its hash does. Changing
    // the hash or the key would stop processes running different builds from excluding one
    // another.
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return dir / (formatHex(h, 16, false) + ".lock");
}

// Waits until the lock is free. flock ties the lock to this one open call, so threads of the same
// process exclude each other too, and a second FileLock for the same file in the same thread would
// wait for ever.
FileLock::FileLock(const std::filesystem::path& file)
{
    const std::filesystem::path name = lockFileFor(file);
    if (name.empty())
        return;
    std::error_code ec;
    // settingsDir has already made the parent, so one level is enough. The result is true only for
    // a newly made folder, so an existing one keeps its mode.
    if (std::filesystem::create_directory(name.parent_path(), ec))
        ::chmod(name.parent_path().c_str(), 0700);
    // Close-on-exec matters for the lock: a program started meanwhile would otherwise inherit the
    // descriptor and keep the lock held after this object is gone. O_NOFOLLOW makes the open fail
    // if the name is a symbolic link.
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
        return;
    // A signal can interrupt the wait, which is then started again; other errors give up and leave
    // no descriptor open.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

FileLock::~FileLock()
{
    // The lock file itself stays. If it were deleted, a process waiting on the old file and
    // another creating a new one could both hold a lock.
    if (fd_ >= 0)
        ::close(fd_);  // closing releases the lock
}

// ---------------------------------------------------------------------------
// One-call functions

std::string getPrivateProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                                    std::string_view defaultValue)
{
    ProfileDocument doc;
    // The status is not looked at: after a failed load the document is empty, so the caller gets
    // the default.
    doc.load(file);
    return doc.value(section, key, defaultValue);
}

std::int32_t getPrivateProfileInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                                  std::int32_t defaultValue)
{
    ProfileDocument doc;
    doc.load(file);
    const auto v = doc.value(section, key);
    // The default is for an absent key only; a value that is present goes through
    // parseLeadingInt32 even if it holds no number.
    return v ? parseLeadingInt32(*v) : defaultValue;
}

std::vector<std::string> getPrivateProfileSectionNames(const std::filesystem::path& file)
{
    ProfileDocument doc;
    doc.load(file);
    return doc.sectionNames();
}

bool writePrivateProfileString(const std::filesystem::path& file, std::string_view section,
                               std::optional<std::string_view> key, std::optional<std::string_view> value,
                               std::string* error)
{
    // Taken before the load and held until return. Two writers that both loaded first would each
    // save their own copy, and the later save would drop the other's change.
    FileLock lock(file);
    ProfileDocument doc;
    // A missing file counts as an empty document, so the first value written creates it.
    switch (doc.load(file)) {
        case ProfileDocument::LoadStatus::Ok:
        case ProfileDocument::LoadStatus::Missing:
            break;
        case ProfileDocument::LoadStatus::TooLarge:
            if (error)
                *error = ProfileDocument::loadErrorText(ProfileDocument::LoadStatus::TooLarge);
            return false;
        case ProfileDocument::LoadStatus::ReadError:
            // Never replace a file that could not be read with a new one.
            if (error)
                *error = ProfileDocument::loadErrorText(ProfileDocument::LoadStatus::ReadError);
            return false;
    }
    // No key removes the whole section, a key without a value removes that key, and both together
    // set the value.
    if (!key) {
        if (!doc.removeSection(section))
            return true;  // nothing to remove: the file stays as it is
    } else if (!value) {
        if (!doc.removeKey(section, *key))
            return true;
    } else if (!doc.setValue(section, *key, *value)) {
        if (error)
            *error = "the section or key name cannot be written";
        return false;
    }
    return doc.save(file, error);
}

}  // namespace qx
