/*
 * Reads the Send To targets through the reader it was given and answers lookups by position from
 * the kept list. Build has to succeed first; until then the lookups find nothing.
 */
#include "app/model/sendto.h"

QxSendToList::QxSendToList(Reader reader) : m_reader(std::move(reader)) {}

bool QxSendToList::Build()
{
    if (m_entries)
        return true;
    // Counts attempts: a missing reader or a failed read is counted too.
    ++m_reads;
    std::optional<std::vector<qx::SendToTarget>> targets = m_reader ? m_reader() : std::nullopt;
    if (!targets || targets->empty())
        return false;
    std::vector<SendToEntry> entries;
    for (qx::SendToTarget& t : *targets) {
        // Targets past the 32nd are left out. The index is the size before the append, so the
        // third target gets 2.
        if (static_cast<int>(entries.size()) >= kMaxEntries)
            break;
        entries.emplace_back(static_cast<int>(entries.size()), std::move(t.name), std::move(t.program),
                             std::move(t.workingFolder));
    }
    m_entries = std::move(entries);
    return true;
}

const SendToEntry* QxSendToList::FindByIndex(int index) const
{
    // An unbuilt list, a negative index and one past the end all give null, which the getters turn
    // into false.
    if (!m_entries || index < 0 || index >= static_cast<int>(m_entries->size()))
        return nullptr;
    return &(*m_entries)[static_cast<std::size_t>(index)];
}

bool QxSendToList::GetTargetPath(int index, std::string& out) const
{
    const SendToEntry* e = FindByIndex(index);
    if (e)
        out = e->TargetPath();
    return e != nullptr;
}

bool QxSendToList::GetWorkingDirectory(int index, std::string& out) const
{
    const SendToEntry* e = FindByIndex(index);
    if (e)
        out = e->WorkingDirectory();
    return e != nullptr;
}

bool QxSendToList::GetName(int index, std::string& out) const
{
    const SendToEntry* e = FindByIndex(index);
    if (e)
        out = e->Name();
    return e != nullptr;
}
