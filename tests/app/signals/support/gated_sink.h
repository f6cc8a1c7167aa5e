#pragma once
// The disk behind the AutoSave writer, file by file: while the gate is
// closed each file waits until the test lets one (or all) through; every
// target is recorded as it reaches the gate, and the names of the files
// written in the order written.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/signals/autosavewriter.h"

namespace qxtest {

class GatedSink final : public IQxAutoSaveFileSink {
public:
    bool WriteFile(const std::filesystem::path& target, const void* data, std::uint64_t bytes,
                   std::string& reason) override
    {
        {
            std::unique_lock lock(m_lock);
            ++m_waiting;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_open || m_tokens > 0; });
            --m_waiting;
            if (!m_open)
                --m_tokens;
            m_targets.push_back(target.string());
        }
        const bool ok = QxAutoSaveWriter::DefaultFileSink()->WriteFile(target, data, bytes, reason);
        std::lock_guard lock(m_lock);
        if (ok)
            m_written.push_back(target.filename().string());
        m_changed.notify_all();
        return ok;
    }
    void Open(bool open)
    {
        std::lock_guard lock(m_lock);
        m_open = open;
        m_changed.notify_all();
    }
    // Lets `files` files through the closed gate.
    void Let(int files)
    {
        std::lock_guard lock(m_lock);
        m_tokens += files;
        m_changed.notify_all();
    }
    // A file stands at the closed gate now.
    bool Waiting()
    {
        std::lock_guard lock(m_lock);
        return m_waiting > 0;
    }
    // Waits (at most `limit`) until a file stands at the closed gate.
    bool WaitForWaiting(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] { return m_waiting > 0; });
    }
    // Every target that reached the gate (full paths).
    std::vector<std::string> Targets()
    {
        std::lock_guard lock(m_lock);
        return m_targets;
    }
    // The names of the files written.
    std::vector<std::string> Written()
    {
        std::lock_guard lock(m_lock);
        return m_written;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = true;
    int m_tokens = 0;
    int m_waiting = 0;
    std::vector<std::string> m_targets;
    std::vector<std::string> m_written;
};

}  // namespace qxtest
