/*
 * Writes queued AutoSave series to disk on one background thread that lives only while it is
 * needed. Attach counts a series in and starts the thread if none is active, Enqueue feeds the
 * queue, and Run takes series out in order and lets each write its own record. The thread leaves
 * once the queue is empty and Detach has brought the count to zero. Queue, count and m_active
 * share m_lock; the replaceable file sink has a lock of its own.
 */
#include "app/signals/autosavewriter.h"

#include <algorithm>
#include <atomic>

#include "app/signals/autosave.h"
#include "platform/file/atomicfile.h"

namespace {

// Files go to disk in pieces of this size.
constexpr std::uint64_t kPiece = std::uint64_t(1) << 20;

class AtomicFileSink final : public IQxAutoSaveFileSink {
public:
    bool WriteFile(const std::filesystem::path& target, const void* data, std::uint64_t bytes,
                   std::string& reason) override
    {
        qx::AtomicFile file(target);
        const auto* p = static_cast<const std::uint8_t*>(data);
        bool ok = file.isOpen();
        // 2.5 MiB goes out as 1, 1 and 0.5 MiB; zero bytes skip the loop and commit an empty file.
        for (std::uint64_t done = 0; ok && done < bytes; done += kPiece)
            ok = file.write(p + done, std::size_t(std::min(kPiece, bytes - done)));
        ok = ok && file.commitNoReplace();
        if (!ok) {
            reason = file.error();
            file.discard();
        }
        return ok;
    }
};

std::mutex g_sinkLock;
std::shared_ptr<IQxAutoSaveFileSink> g_sink;
std::atomic<bool> g_synchronous{false};

}  // namespace

QxAutoSaveWriter& QxAutoSaveWriter::Instance()
{
    // Never destroyed: its thread may still end while statics go away.
    static QxAutoSaveWriter* writer = new QxAutoSaveWriter;
    // At process end the thread that wrote the last series (it has ended,
    // or ends after the file in hand) is joined, never left behind.
    static const struct JoinAtExit {
        ~JoinAtExit() { writer->Shutdown(std::chrono::seconds(10)); }
    } joinAtExit;
    return *writer;
}

void QxAutoSaveWriter::Attach()
{
    std::lock_guard lock(m_lock);
    ++m_attached;
    if (m_active)
        return;
    if (m_thread) {
        // It has left Run (not active): only its return remains.
        m_thread->join();
        m_thread.reset();
    }
    // Set here and not in Run, so that a second Attach arriving before the thread gets going
    // doesn't start another one.
    m_active = true;
    m_thread = qx::Thread::start([this] { Run(); }, qx::ThreadPriority::Normal, "QxAutoSave");
}

void QxAutoSaveWriter::Detach()
{
    {
        std::lock_guard lock(m_lock);
        // Held at zero because Run tests for exactly 0; a negative count would keep the thread
        // waiting for good.
        m_attached = std::max(m_attached - 1, 0);
    }
    m_wake.notify_all();
}

void QxAutoSaveWriter::Enqueue(std::shared_ptr<ChannelAutoSaveInfo> series)
{
    {
        std::lock_guard lock(m_lock);
        m_queue.push_back(std::move(series));
    }
    m_wake.notify_all();
}

void QxAutoSaveWriter::Run()
{
    for (;;) {
        std::shared_ptr<ChannelAutoSaveInfo> series;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_attached == 0; });
            // Reached with an empty queue only when nothing is attached, so records queued before
            // the last Detach are still written.
            if (m_queue.empty()) {
                m_active = false;
                return;
            }
            series = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Called without m_lock, so a slow disk doesn't hold up Enqueue or Detach.
        series->WriteHandedOver();
    }
}

bool QxAutoSaveWriter::Shutdown(std::chrono::milliseconds timeout)
{
    std::shared_ptr<qx::Thread> thread;
    {
        std::lock_guard lock(m_lock);
        thread = m_thread;
    }
    if (!thread)
        return true;
    // Joined without m_lock, which Run needs in order to leave. Nothing here tells the thread to
    // stop: while a series is attached, the wait runs into the timeout.
    if (!thread->join(timeout))
        return false;
    std::lock_guard lock(m_lock);
    // An Attach during the join may have put a new thread in m_thread, and that one must stay.
    if (m_thread == thread && !m_active)
        m_thread.reset();
    return !m_active;
}

bool QxAutoSaveWriter::IsThreadRunning()
{
    std::lock_guard lock(m_lock);
    return m_active;
}

void QxAutoSaveWriter::SetFileSink(std::shared_ptr<IQxAutoSaveFileSink> sink)
{
    std::lock_guard lock(g_sinkLock);
    g_sink = std::move(sink);
}

std::shared_ptr<IQxAutoSaveFileSink> QxAutoSaveWriter::DefaultFileSink()
{
    static const std::shared_ptr<IQxAutoSaveFileSink> sink = std::make_shared<AtomicFileSink>();
    return sink;
}

std::shared_ptr<IQxAutoSaveFileSink> QxAutoSaveWriter::FileSink()
{
    std::lock_guard lock(g_sinkLock);
    return g_sink ? g_sink : DefaultFileSink();
}

void QxAutoSaveWriter::SetSynchronous(bool on) { g_synchronous.store(on); }
bool QxAutoSaveWriter::IsSynchronous() { return g_synchronous.load(); }
