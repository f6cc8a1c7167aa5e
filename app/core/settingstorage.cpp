/*
 * Keeps setting texts in an INI-style file or in a registry key, with changes made in groups that
 * nest by a depth counter. The file class edits a parsed copy, m_doc, which is saved under a file
 * lock when the outermost group ends; the registry class writes through a batch and keeps a
 * snapshot to put back. In both, a refused write sets m_failed, which the outermost EndUpdate()
 * turns into a rollback and a false result. BeginUpdate() and EndUpdate() must therefore be
 * paired, while CancelUpdate() ends all open levels at once.
 */
#include "app/core/settingstorage.h"

#include <system_error>

#include "app/core/appprofile.h"

// ---------------------------------------------------------------------------
// File storage
// ---------------------------------------------------------------------------

QxFileSettingStorage::QxFileSettingStorage(const std::string& path) { QxFileSettingStorage::SetName(path); }

QxFileSettingStorage::~QxFileSettingStorage()
{
    // A group left open by an exception is dropped, never half-stored.
    m_lock.reset();
}

void QxFileSettingStorage::load()
{
    // Emptied first, so that setting the name to "" leaves no texts of the former file behind.
    m_doc.clear();
    if (m_name.empty()) {
        m_status = qx::ProfileDocument::LoadStatus::Missing;
        return;
    }
    m_status = m_doc.load(std::filesystem::path(m_name));
    m_lastError = qx::ProfileDocument::loadErrorText(m_status);
}

void QxFileSettingStorage::SetName(const std::string& path)
{
    QxPersistentSettingStorage::SetName(path);
    load();
}

void QxFileSettingStorage::Refresh()
{
    if (m_depth == 0)
        load();
}

bool QxFileSettingStorage::IsAvailable() const
{
    // An open group counts as available, so composites can fill a file that does not exist yet; so
    // does a storage without a name.
    return m_name.empty() || m_status == qx::ProfileDocument::LoadStatus::Ok || m_depth > 0;
}

bool QxFileSettingStorage::HasSection(std::string_view section) const { return m_doc.hasSection(section); }

bool QxFileSettingStorage::store()
{
    m_lastError.clear();
    if (m_name.empty()) {
        m_lastError = "no file name";
        return false;
    }
    const std::filesystem::path file(m_name);
    const bool unreadable =
        m_status == qx::ProfileDocument::LoadStatus::TooLarge || m_status == qx::ProfileDocument::LoadStatus::ReadError;
    if (unreadable && !m_cleared) {
        // Editing what could not be read would lose the rest of it.
        m_lastError = qx::ProfileDocument::loadErrorText(m_status);
        return false;
    }
    // Cleared and nothing written since: the file itself goes instead of staying behind empty.
    // remove() reports no error for a file that is already gone, so that counts as success too.
    if (m_cleared && m_doc.empty()) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        if (ec) {
            m_lastError = ec.message();
            return false;
        }
        m_status = qx::ProfileDocument::LoadStatus::Missing;
        return true;
    }
    if (!m_doc.save(file, &m_lastError))
        return false;
    m_status = qx::ProfileDocument::LoadStatus::Ok;
    return true;
}

void QxFileSettingStorage::BeginUpdate()
{
    if (m_depth++ > 0)
        return;
    m_cleared = false;
    m_failed = false;
    m_groupError.clear();
    // Without a name there is nothing to lock or read. The group still works in memory, but
    // store() refuses it at the end.
    if (!m_name.empty()) {
        m_lock = std::make_unique<qx::FileLock>(std::filesystem::path(m_name));
        // Start from what is in the file now, not from an older copy.
        load();
    }
}

bool QxFileSettingStorage::EndUpdate()
{
    if (m_depth == 0)
        return false;
    // An inner level stores nothing; it only tells whether a write was refused so far in the whole
    // group.
    if (--m_depth > 0)
        return !m_failed;
    // After a refused write store() is not called, so the accepted changes of the group do not
    // reach the file either.
    bool ok = !m_failed && store();
    m_lock.reset();
    if (!ok) {
        // The first failure says why (a refused key, a full disk, a folder
        // that cannot be written); reading the file back must not replace it.
        std::string why = m_failed ? m_groupError : m_lastError;
        if (why.empty())
            why = "the file could not be written";
        load();  // memory never claims what the file does not hold
        m_lastError = std::move(why);
    }
    m_cleared = false;
    m_failed = false;
    m_groupError.clear();
    return ok;
}

void QxFileSettingStorage::CancelUpdate()
{
    if (m_depth == 0)
        return;
    m_depth = 0;
    m_lock.reset();
    m_cleared = false;
    m_failed = false;
    m_groupError.clear();
    load();  // the file keeps its previous content
}

bool QxFileSettingStorage::Clear()
{
    if (m_depth > 0) {
        m_doc.clear();
        m_cleared = true;
        return true;
    }
    // The order matters outside a group: BeginUpdate() resets m_cleared and reads the file again,
    // so clearing before it would be undone.
    BeginUpdate();
    m_doc.clear();
    m_cleared = true;
    return EndUpdate();
}

std::string QxFileSettingStorage::Read(std::string_view section, std::string_view key)
{
    auto v = m_doc.value(section, key);
    return v ? std::move(*v) : std::string();
}

bool QxFileSettingStorage::Write(std::string_view section, std::string_view key, std::string_view value)
{
    if (m_depth == 0) {
        BeginUpdate();
        // The depth is 1 now, so this call takes the path below. Its result can be ignored: a
        // refusal sets m_failed, and EndUpdate() returns false for it.
        Write(section, key, value);
        return EndUpdate();
    }
    if (m_doc.setValue(section, key, value))
        return true;
    if (!m_failed)
        m_groupError =
            "the key \"" + std::string(key) + "\" of the section \"" + std::string(section) + "\" cannot be stored";
    m_failed = true;
    return false;
}

bool QxFileSettingStorage::Exists(std::string_view section, std::string_view key)
{
    return !Read(section, key).empty();
}

// ---------------------------------------------------------------------------
// Registry storage
// ---------------------------------------------------------------------------

QxRegSettingStorage::QxRegSettingStorage(qx::Registry* store)
    : m_store(store ? *store : QxAppProfile::Store()), m_keyPath(QxAppProfile::ProfileRoot())
{}

QxRegSettingStorage::~QxRegSettingStorage()
{
    // A group left open (an exception) is undone, never half-stored.
    if (m_depth > 0)
        CancelUpdate();
}

std::string QxRegSettingStorage::SectionKey(std::string_view section) const
{
    // For "Application\System 00" this gives m_keyPath followed by "\Last
    // configuration\Application\System 00". An empty section gives the key above all sections,
    // which saveTree(), restoreTree() and Clear() work on.
    std::string key = m_keyPath;
    key += '\\';
    key += kSubkey;
    if (!section.empty()) {
        key += '\\';
        key += section;
    }
    return key;
}

void QxRegSettingStorage::saveTree()
{
    // One bounded pass over the keys that exist (never a walk that follows
    // names it builds itself).
    m_saved = m_store.storedSubtree(qx::Hive::CurrentUser, SectionKey({}));
}

void QxRegSettingStorage::restoreTree()
{
    m_store.replaceSubtree(qx::Hive::CurrentUser, SectionKey({}), m_saved);
    m_saved.clear();
}

void QxRegSettingStorage::BeginUpdate()
{
    if (m_depth++ > 0)
        return;
    m_failed = false;
    m_batch = std::make_unique<qx::Registry::Batch>(m_store, qx::Hive::CurrentUser);
    saveTree();
}

bool QxRegSettingStorage::EndUpdate()
{
    if (m_depth == 0)
        return false;
    if (--m_depth > 0)
        return !m_failed;
    const bool failed = m_failed;
    if (failed)
        restoreTree();  // a refused write: the previous tree stays whole
    // commit() stands first so that it runs after a failure too: restoreTree() has put the old
    // content back while the batch was still open, and the batch has to be settled either way.
    const bool ok = m_batch->commit() == qx::RegStatus::Ok && !failed;
    m_batch.reset();
    m_saved.clear();
    m_failed = false;
    return ok;
}

void QxRegSettingStorage::CancelUpdate()
{
    if (m_depth == 0)
        return;
    // One EndUpdate() now ends the group whatever the nesting: a depth of 3 becomes 1 here and 0
    // there, and m_failed sends it through restoreTree().
    m_depth = 1;
    m_failed = true;
    EndUpdate();
}

bool QxRegSettingStorage::Clear()
{
    const qx::RegStatus st = m_store.deleteKey(qx::Hive::CurrentUser, SectionKey({}));
    // A key that is not there is as good as cleared. Any other status marks the group as failed,
    // so that EndUpdate() brings the old tree back.
    if (st == qx::RegStatus::Ok || st == qx::RegStatus::NotFound)
        return true;
    m_failed = true;
    return false;
}

std::string QxRegSettingStorage::Read(std::string_view section, std::string_view key)
{
    std::string out;
    if (m_store.getString(qx::Hive::CurrentUser, SectionKey(section), key, out) == qx::RegStatus::Ok)
        return out;
    return {};
}

bool QxRegSettingStorage::Write(std::string_view section, std::string_view key, std::string_view value)
{
    if (m_store.setString(qx::Hive::CurrentUser, SectionKey(section), key, value) == qx::RegStatus::Ok)
        return true;
    m_failed = true;
    return false;
}

bool QxRegSettingStorage::Exists(std::string_view section, std::string_view key)
{
    std::string out(kNoSuchEntry);
    m_store.getString(qx::Hive::CurrentUser, SectionKey(section), key, out);
    return out != kNoSuchEntry;
}

void QxRegSettingStorage::Refresh()
{
    if (m_depth == 0)
        m_store.refresh();
}
