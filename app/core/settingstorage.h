#pragma once
// Where a settings tree keeps its texts: a setup file (".ini", ".asf") or
// the registry key "Last configuration" of the application profile.
//
// Sections are the paths of composite settings ("Application\System 00"),
// keys are setting names, values are the text forms of the leaves, stored
// without escaping.
//
// Changes can be grouped between BeginUpdate() and EndUpdate(): nothing of
// the group reaches the file or the registry before EndUpdate(), which
// replaces the stored content in one step and reports whether it succeeded.
// A failed group leaves the previous content intact. Outside a group every
// Clear() and Write() is stored at once.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile/profile.h"
#include "platform/registry/registry.h"

class QxPersistentSettingStorage {
public:
    QxPersistentSettingStorage() = default;
    QxPersistentSettingStorage(const QxPersistentSettingStorage&) = delete;
    QxPersistentSettingStorage& operator=(const QxPersistentSettingStorage&) = delete;
    virtual ~QxPersistentSettingStorage() = default;

    // Removes everything this storage holds. False when that failed.
    virtual bool Clear() = 0;
    // The stored text, or "" when there is none.
    virtual std::string Read(std::string_view section, std::string_view key) = 0;
    // Stores the text; true on success (inside a group: the change was
    // accepted, EndUpdate() tells whether it was stored).
    virtual bool Write(std::string_view section, std::string_view key, std::string_view value) = 0;
    // True when a non-empty value is stored for the key.
    virtual bool Exists(std::string_view section, std::string_view key) = 0;
    virtual void SetName(const std::string& name) { m_name = name; }

    virtual void BeginUpdate() = 0;
    virtual bool EndUpdate() = 0;
    // Ends a group that failed half-way (an exception): what the group
    // changed is dropped where the storage can do so, else stored as
    // EndUpdate() would.
    virtual void CancelUpdate() { EndUpdate(); }
    // Picks up changes that others made to the stored content since it was
    // last read (a new file, another instance's registry writes).
    virtual void Refresh() {}
    // False for a named storage whose file does not exist: reading it gives
    // nothing, and composites skip it.
    virtual bool IsAvailable() const { return true; }

    const std::string& GetName() const noexcept { return m_name; }

protected:
    std::string m_name;
};

// An INI-style file in the profile-file format. The file is parsed once
// when the name is set (and again by Refresh() and at the start of a
// group), and reads are answered from that copy: sections match
// case-sensitively, keys case-insensitively, values come back whole.
class QxFileSettingStorage : public QxPersistentSettingStorage {
public:
    explicit QxFileSettingStorage(const std::string& path);
    ~QxFileSettingStorage() override;

    bool Clear() override;
    std::string Read(std::string_view section, std::string_view key) override;
    bool Write(std::string_view section, std::string_view key, std::string_view value) override;
    bool Exists(std::string_view section, std::string_view key) override;
    void SetName(const std::string& path) override;
    void BeginUpdate() override;
    bool EndUpdate() override;
    void CancelUpdate() override;
    void Refresh() override;
    bool IsAvailable() const override;

    // How the last read of the file went (TooLarge / ReadError: the file is
    // not a usable setup; files beyond the profile engine's bounds are not
    // read). A file that could not be read is only ever replaced as a whole
    // (a group that begins with Clear()), never edited.
    qx::ProfileDocument::LoadStatus GetLoadStatus() const noexcept { return m_status; }
    // Why the last read or store failed; after a failed group, the first
    // failure of the group (kept also though the file is read again).
    const std::string& GetLastError() const noexcept { return m_lastError; }
    // Whether a section of this name is in the file (case-sensitive).
    bool HasSection(std::string_view section) const;

private:
    void load();
    bool store();

    qx::ProfileDocument m_doc;
    qx::ProfileDocument::LoadStatus m_status = qx::ProfileDocument::LoadStatus::Missing;
    std::unique_ptr<qx::FileLock> m_lock;
    int m_depth = 0;
    bool m_cleared = false;
    bool m_failed = false;
    std::string m_groupError;  // the first refused write of the group
    std::string m_lastError;
};

// The registry key "Last configuration" of the application profile:
// section P, key K is the string value K of the key
// HKEY_CURRENT_USER\Software\<registry key>\<profile name>\Last configuration\P.
// Its name stays empty, so composites always read it.
class QxRegSettingStorage : public QxPersistentSettingStorage {
public:
    static constexpr std::string_view kSubkey = "Last configuration";
    static constexpr std::string_view kNoSuchEntry = "No such entry";

    // `store` defaults to the application profile's store.
    explicit QxRegSettingStorage(qx::Registry* store = nullptr);
    ~QxRegSettingStorage() override;

    bool Clear() override;
    std::string Read(std::string_view section, std::string_view key) override;
    bool Write(std::string_view section, std::string_view key, std::string_view value) override;
    bool Exists(std::string_view section, std::string_view key) override;
    void SetName(const std::string&) override {}
    void BeginUpdate() override;
    // Stores the group; when a write of the group was refused, the key
    // "Last configuration" gets back what it held before the group.
    bool EndUpdate() override;
    // Drops the group's changes: the key gets back its previous content.
    void CancelUpdate() override;
    void Refresh() override;

    // "Software\<registry key>\<profile name>"
    const std::string& GetKeyPath() const noexcept { return m_keyPath; }
    // The full key of a section.
    std::string SectionKey(std::string_view section) const;

private:
    // The content of the key "Last configuration" when a group began:
    // every key below it with its values, so that a failed group can be
    // undone exactly.
    void saveTree();
    void restoreTree();

    qx::Registry& m_store;
    std::string m_keyPath;
    std::unique_ptr<qx::Registry::Batch> m_batch;
    std::vector<qx::Registry::StoredKey> m_saved;
    int m_depth = 0;
    bool m_failed = false;
};
