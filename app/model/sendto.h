#pragma once
// The Send To targets of a channel's context menu: read from the Send To
// folder at the first opening of a channel menu and kept by the application
// (QxApplicationCore::sendToList) until the program ends, so the entry a
// menu shows is the entry its command starts; entries added to the folder
// later appear after a restart. A folder that is missing, unreadable or
// without a readable entry builds nothing, and the next opening reads it
// again.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/sendto.h"

// One target; its index is its place in the list (0 to 31), which gives
// its command 5011 + index.
class SendToEntry {
public:
    SendToEntry(int index, std::string name, std::string targetPath, std::string workingDirectory)
        : m_index(index),
          m_name(std::move(name)),
          m_target(std::move(targetPath)),
          m_workingDirectory(std::move(workingDirectory))
    {}
    int GetIndex() const { return m_index; }
    const std::string& Name() const { return m_name; }
    const std::string& TargetPath() const { return m_target; }
    const std::string& WorkingDirectory() const { return m_workingDirectory; }

private:
    int m_index;
    std::string m_name, m_target, m_workingDirectory;
};

// GUI thread only.
class QxSendToList {
public:
    static constexpr int kMaxEntries = 32;
    // The folder reader (the program installs the Send To folder's; tests
    // their own). Without one nothing is read.
    using Reader = std::function<std::optional<std::vector<qx::SendToTarget>>()>;
    explicit QxSendToList(Reader reader = {});

    // Reads the folder unless the list is built; true when it is built.
    bool Build();
    bool IsBuilt() const { return m_entries.has_value(); }
    std::size_t Count() const { return m_entries ? m_entries->size() : 0; }
    // The entry of an index, or null.
    const SendToEntry* FindByIndex(int index) const;
    // False when no entry has that index (`out` is then unchanged).
    bool GetTargetPath(int index, std::string& out) const;
    bool GetWorkingDirectory(int index, std::string& out) const;
    bool GetName(int index, std::string& out) const;
    // Reads of the folder so far (tests).
    int Reads() const { return m_reads; }

private:
    Reader m_reader;
    std::optional<std::vector<SendToEntry>> m_entries;
    int m_reads = 0;
};
