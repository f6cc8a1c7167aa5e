#pragma once
// The AutoSave writer: one thread for every running AutoSave series of the
// process (they share a disk), writing the records the buffers' workers
// hand over, in hand-over order. It starts with the first running series
// and ends when none runs.
//
// A record reaches the disk through the file sink: by default a hidden
// temporary file in the target folder, written in 1 MiB pieces, flushed and
// only then given its series name, never replacing a file
// (qx::AtomicFile::commitNoReplace). Tests install a sink of their own
// (a gate per file, a failure).
//
// The writer holds no buffer, channel or card lock; it takes only a
// series' state lock, to read names and post.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sync/sync.h"

class ChannelAutoSaveInfo;

class IQxAutoSaveFileSink {
public:
    virtual ~IQxAutoSaveFileSink() = default;
    // Writes `bytes` bytes as the file `target`, complete and flushed before
    // it carries that name, never replacing a file. False with the system's
    // reason; no file of that name is then left by this call.
    virtual bool WriteFile(const std::filesystem::path& target, const void* data, std::uint64_t bytes,
                           std::string& reason) = 0;
};

class QxAutoSaveWriter {
public:
    static QxAutoSaveWriter& Instance();

    // A series starts (the thread runs from now on) / has ended.
    void Attach();
    void Detach();
    // A series' slot holds a record to write.
    void Enqueue(std::shared_ptr<ChannelAutoSaveInfo> series);
    // Program end: waits at most `timeout` for the thread to end (after the
    // file in hand); true when no thread runs afterwards.
    bool Shutdown(std::chrono::milliseconds timeout);
    bool IsThreadRunning();

    // The sink files go through (null: the atomic no-replace file).
    static void SetFileSink(std::shared_ptr<IQxAutoSaveFileSink> sink);
    static std::shared_ptr<IQxAutoSaveFileSink> FileSink();
    static std::shared_ptr<IQxAutoSaveFileSink> DefaultFileSink();
    // Synchronous mode: a worker's hand-over returns only when its record is
    // on disk, as a save inside the worker's cycle would (for comparisons).
    static void SetSynchronous(bool on);
    static bool IsSynchronous();

private:
    QxAutoSaveWriter() = default;
    void Run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<ChannelAutoSaveInfo>> m_queue;
    std::int32_t m_attached = 0;
    bool m_active = false;  // the thread is inside Run
    std::shared_ptr<qx::Thread> m_thread;
};
