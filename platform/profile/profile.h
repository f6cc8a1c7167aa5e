// The INI engine: setup files (".ini"), AutoSave control files (".asf") and
// the registry hive files are all read and written with these rules, which are
// those of the Windows profile-file functions:
//
//  * "[name]" starts a section; section names match case-sensitively.
//  * "key=value" is an entry; keys match ASCII case-insensitively. Blanks
//    (spaces, tabs) around section names, keys and values are trimmed, and one
//    pair of matching enclosing quotes ("..." or '...') is removed from a value.
//  * Of duplicate sections or keys the first wins.
//  * Lines starting with ';', blank lines and lines without '=' are ignored
//    (but kept, so a rewritten file keeps its comments).
//  * Writing an existing key replaces its line in place; a new key goes to the
//    end of its section, a new section to the end of the file.
//  * Files are read with LF or CRLF line ends, with or without UTF-8 BOMs, as
//    UTF-8 when the bytes are valid UTF-8 and as Windows-1252 otherwise. They
//    are written as UTF-8 without a BOM, with CRLF line ends. CR or LF inside a
//    value cannot be represented and is written as a blank.
//  * There are no length limits on values, keys, sections or section lists,
//    only on the file as a whole (kMaxBytes, kMaxLines): these files are
//    kilobytes in practice, and the bounds keep a crafted file from costing
//    more than a few tens of megabytes of memory.
//  * A file is always replaced as a whole: the new content goes to a temporary
//    file in the same folder, is flushed to disk and renamed over the old one,
//    so a failed save never destroys the previous file.
#pragma once

#include "platform/file/atomicfile.h"
#include "platform/file/regularfile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx {

// An INI file held in memory. All texts are UTF-8. Not thread-safe: one owner
// at a time (the registry store locks around its documents).
class ProfileDocument {
public:
    ProfileDocument();
    ~ProfileDocument();
    ProfileDocument(const ProfileDocument&);
    ProfileDocument& operator=(const ProfileDocument&);
    ProfileDocument(ProfileDocument&&) noexcept;
    ProfileDocument& operator=(ProfileDocument&&) noexcept;

    // Parses file content (any line ends, BOM, UTF-8 or Windows-1252). Never
    // fails: what is not a section or an entry is kept as an ignored line.
    static ProfileDocument parse(std::string_view bytes);

    // The largest file that is read or written: bytes and lines.
    static constexpr std::uint64_t kMaxBytes = 4ull * 1024 * 1024;
    static constexpr std::uint64_t kMaxLines = 32ull * 1024;

    enum class LoadStatus { Ok, Missing, TooLarge, ReadError };
    // Replaces this document with the file's content. The file is opened
    // without blocking and must be a regular file. A missing file gives an
    // empty document and Missing; a file above the bounds, or one that cannot
    // be held in memory, gives TooLarge; an unreadable file or anything but a
    // regular file (a folder, a FIFO) gives ReadError. On anything but Ok the
    // document is empty.
    LoadStatus load(const std::filesystem::path& file);
    // A sentence that says why a load failed ("" for Ok and Missing).
    static std::string loadErrorText(LoadStatus status);
    // Whether file content lies within the bounds.
    static bool withinLimits(std::string_view bytes);

    // The file content: UTF-8, CRLF line ends.
    std::string serialize() const;
    // Writes serialize() atomically (see writeFileAtomically). False on any
    // failure, with a reason in *error; the previous file is then untouched.
    // Content beyond the bounds is refused, so that every file written can be
    // read back.
    bool save(const std::filesystem::path& file, std::string* error = nullptr) const;

    // --- reading -----------------------------------------------------------
    // The value of the first matching key in the first section of that name,
    // trimmed and with one pair of enclosing quotes removed; nothing when the
    // section or key does not exist. An empty value is an empty text, not
    // nothing.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    std::string value(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    // As value(), but without removing the enclosing quotes (only trimmed).
    std::optional<std::string> rawValue(std::string_view section, std::string_view key) const;

    bool hasSection(std::string_view section) const;
    bool hasKey(std::string_view section, std::string_view key) const;
    // Section names in file order, each name once (first occurrence).
    std::vector<std::string> sectionNames() const;
    // Keys of a section in file order as spelled in the file, each once
    // (first occurrence, compared case-insensitively).
    std::vector<std::string> keys(std::string_view section) const;
    // (key, value) pairs as value() reports them, in file order, first wins.
    std::vector<std::pair<std::string, std::string>> entries(std::string_view section) const;
    // The same with raw values (trimmed, quotes kept).
    std::vector<std::pair<std::string, std::string>> rawEntries(std::string_view section) const;
    bool empty() const;

    // --- writing -----------------------------------------------------------
    // Sets a key: replaces the first matching line in place (keeping the key's
    // spelling from the file), or appends "key=value" at the end of the
    // section (after its last entry), creating the section at the end of the
    // document when needed. CR and LF in the value become blanks. The value is
    // written as given (not quoted, not escaped), so blanks at its ends or
    // enclosing quotes do not survive a read; quote it yourself when needed.
    // False (nothing changed) when the key cannot be represented: empty after
    // trimming, containing '=', CR or LF, or starting with ';' or '['; or when
    // the section name is empty or contains CR, LF or ']'.
    bool setValue(std::string_view section, std::string_view key, std::string_view value);
    // Removes every line of that key in the first section of that name.
    bool removeKey(std::string_view section, std::string_view key);
    // Removes every section of that name with all its lines.
    bool removeSection(std::string_view section);
    // Makes sure a section exists (an empty "[name]" at the end when new).
    bool addSection(std::string_view section);
    void clear();

    // Whether a key or section name can be written so that it reads back the
    // same (see setValue).
    static bool isWritableKey(std::string_view key);
    static bool isWritableSection(std::string_view section);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// Whole-file replacement (writeFileAtomically, AtomicFile) lives in
// platform/file/atomicfile.h, included above.

// An advisory, exclusive, cross-process lock for a read-modify-write of a
// file. The lock file lives in the "locks" folder of the settings folder,
// named by a hash of the file's absolute path (never the data file, whose
// inode changes with every atomic replace, and nothing beside it: a setup
// saved into a user's folder leaves no companion file there). flock blocks
// until the lock is granted; released on destruction. owns() is false when
// the lock file cannot be created (no settings folder): the caller may then
// proceed unlocked, since the atomic replace alone keeps the file whole.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool owns() const noexcept { return fd_ >= 0; }
    // The lock file that stands for `file` (empty when there is no settings
    // folder).
    static std::filesystem::path lockFileFor(const std::filesystem::path& file);

private:
    int fd_ = -1;
};

// ---------------------------------------------------------------------------
// One-call profile functions, in the manner of Get/WritePrivateProfileString.
// Each call reads the file (and a write rewrites it, under FileLock): use a
// ProfileDocument to read or write many keys.
// ---------------------------------------------------------------------------

// The value, or defaultValue when the file, section or key is missing.
std::string getPrivateProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                                    std::string_view defaultValue = {});
// The leading decimal number of the value (saturated to 32 bits), or
// defaultValue when the key is missing.
std::int32_t getPrivateProfileInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                                  std::int32_t defaultValue);
// Section names in file order; empty for a missing file.
std::vector<std::string> getPrivateProfileSectionNames(const std::filesystem::path& file);
// Writes a key (creating the file and the section as needed); a missing value
// removes the key; a missing key removes the whole section. True when the
// file was written.
bool writePrivateProfileString(const std::filesystem::path& file, std::string_view section,
                               std::optional<std::string_view> key, std::optional<std::string_view> value,
                               std::string* error = nullptr);

}  // namespace qx
