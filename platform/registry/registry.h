// The registry: a typed key/value store with the hives HKEY_CURRENT_USER,
// HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT.
//
// Each hive is one INI file in the settings folder ("hkcu.ini", "hklm.ini",
// "hkcr.ini"), written by the profile engine: one section per key, named with
// the key's full path below the hive ("[Software\Tarnwell\Quillscan]"); string
// values always inside double quotes (so blanks and quotes at their ends come
// back byte-exact); 32-bit values as dword:XXXXXXXX; binary values as
// hex:01,00,ff (their length kept, "hex:" for none); the default value under
// the name '@'; a key without values as an empty section. The parent keys of a
// key exist implicitly (they need no section of their own).
//
// Key paths use '\' between names; leading and trailing '\' are ignored.
// Key and value names are ASCII case-insensitive and keep the case in which
// they were created. An empty value name is the key's default value.
//
// Sharing between processes: a hive is loaded once and kept in memory. Every
// change takes the hive's advisory file lock, re-reads the file when another
// process replaced it since it was last read, applies the change, writes the
// whole file atomically and releases the lock; so two running instances never
// lose each other's writes. A Batch holds the lock and defers the write to its
// end, for callers that write many values at once. Reads are served from
// memory; refresh() picks up changes made by other processes. When a write
// fails, the hive is re-read from its file, so memory never claims what the
// file does not hold, and the change reports WriteFailed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

enum class Hive : std::uint8_t { CurrentUser, LocalMachine, ClassesRoot };

enum class RegStatus : std::uint8_t {
    Ok,
    NotFound,         // no such key or value
    WrongType,        // the value exists with another type
    InvalidArgument,  // a name that cannot be stored (see below)
    WriteFailed,      // the hive file could not be written; nothing changed
};

enum class RegType : std::uint8_t { String, Dword, Binary };

struct RegValue {
    std::string name;  // "" for the default value
    RegType type = RegType::String;
    std::string text;                 // String
    std::uint32_t dword = 0;          // Dword
    std::vector<std::uint8_t> bytes;  // Binary
};

class Registry {
public:
    // The process-wide store.
    static Registry& instance();

    // A key opens when it, or any key below it, exists. The hive root ("")
    // always exists.
    bool keyExists(Hive hive, std::string_view path) const;
    // Creates the key (and, implicitly, its parents). Ok when it already exists.
    RegStatus createKey(Hive hive, std::string_view path);
    // Deletes the key, its values and every key below it. Only whole names are
    // matched: deleting "A\Last configuration" leaves "A\Last configuration2".
    // NotFound when nothing existed.
    RegStatus deleteKey(Hive hive, std::string_view path);

    // Names of the immediate subkeys, sorted case-insensitively, each in the
    // case in which it was created.
    std::vector<std::string> subkeys(Hive hive, std::string_view path) const;
    // A key exactly as it is stored: its path in the case it was created in,
    // and its values in their order.
    struct StoredKey {
        std::string path;
        std::vector<RegValue> values;
    };
    // The key and every key stored below it, exactly as stored, in one
    // bounded pass (a key that exists only through a key below it is not
    // listed: it comes back with that key).
    std::vector<StoredKey> storedSubtree(Hive hive, std::string_view path) const;
    // Replaces the key and everything below it with `keys` (as storedSubtree
    // gave them; keys outside the path are ignored) in one change, spelled
    // exactly as given: the hive then holds what it held when they were
    // taken. InvalidArgument (nothing changed) for a name that cannot be
    // stored.
    RegStatus replaceSubtree(Hive hive, std::string_view path, const std::vector<StoredKey>& keys);
    // Values of the key in the order they were first written.
    std::vector<RegValue> values(Hive hive, std::string_view path) const;

    std::optional<RegValue> value(Hive hive, std::string_view path, std::string_view name) const;
    // The text of a string value; NotFound / WrongType otherwise (out untouched).
    RegStatus getString(Hive hive, std::string_view path, std::string_view name, std::string& out) const;
    RegStatus getDword(Hive hive, std::string_view path, std::string_view name, std::uint32_t& out) const;
    RegStatus getBinary(Hive hive, std::string_view path, std::string_view name, std::vector<std::uint8_t>& out) const;
    // Convenience forms: nothing when absent or of the other type.
    std::optional<std::string> getString(Hive hive, std::string_view path, std::string_view name) const;
    std::optional<std::uint32_t> getDword(Hive hive, std::string_view path, std::string_view name) const;
    std::optional<std::vector<std::uint8_t>> getBinary(Hive hive, std::string_view path, std::string_view name) const;

    // Set a value, creating the key when needed. A string value cannot hold
    // CR or LF in the file: they are stored as blanks. InvalidArgument for the
    // hive root, an empty name inside the path ("A\\B"), a key name with
    // blanks at either end or containing ']', CR or LF, and a value name that
    // the file cannot hold ("@", names containing '=', CR or LF, starting with
    // ';' or '[', or with blanks at either end). Reading a hive file follows
    // the same rules: a section or entry whose name could not be written is
    // not read, and CR in a string reads as a blank, so whatever is read
    // survives any later write unchanged.
    RegStatus setString(Hive hive, std::string_view path, std::string_view name, std::string_view text);
    RegStatus setDword(Hive hive, std::string_view path, std::string_view name, std::uint32_t v);
    // Any number of bytes, none included; the length is kept.
    RegStatus setBinary(Hive hive, std::string_view path, std::string_view name, std::span<const std::uint8_t> bytes);
    RegStatus deleteValue(Hive hive, std::string_view path, std::string_view name);

    // Holds the hive's file lock from construction to commit() (or
    // destruction, which commits) and writes the file once at the end. Nested
    // batches on the same hive join the outer one. Changes made by other
    // threads of this process meanwhile are part of the batch. commit()
    // reports WriteFailed when the file could not be written; then every
    // change of the batch is dropped.
    class Batch {
    public:
        Batch(Registry& registry, Hive hive);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        RegStatus commit();

    private:
        Registry* reg_;
        Hive hive_;
        bool done_ = false;
    };

    // Re-reads every hive whose file another process replaced.
    void refresh();
    // The hive's file.
    std::filesystem::path hiveFile(Hive hive) const;
    // Forgets everything in memory and the settings folder in use; the next
    // access loads the files again (from the settings folder of that moment).
    void reloadForTests();

    // A second, independent store over the same files (what another running
    // instance of the program sees). For tests.
    static std::unique_ptr<Registry> createForTests();

    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

private:
    Registry();
    // Sets a value (creating its key), keeping the spelling of an existing name.
    RegStatus store(Hive hive, std::string_view path, RegValue value);
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace qx
