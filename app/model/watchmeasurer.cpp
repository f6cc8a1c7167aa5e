/*
 * Turns snapshots of channels and their rows into display texts on a background thread and hands
 * them to a callback, at most one batch per channel. Request fills a single waiting slot; run
 * empties it and calls measure for each channel, which takes the buffer's shared lock, compares a
 * signature with the last stored one, reads the rows and posts. The object and its thread share
 * one State, whose mutex guards the slot. Stop must come before Join, because the loop ends only
 * on the stop flag.
 */
#include "app/model/watchmeasurer.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "app/model/channel.h"

namespace {

constexpr std::chrono::milliseconds kLockSlice{10};

struct Signature {
    std::uint32_t dataId = 0;
    std::int32_t record = 0;
    double start = 0, finish = 0;
    double fractions[3] = {0, 0, 0};
    std::int32_t method = 0;
    std::vector<std::pair<std::uint64_t, std::int32_t>> rows;
    bool operator==(const Signature&) const = default;
};

// The caller must hold the channel's shared lock, so that these values belong to the same data as
// the texts read afterwards. A null buffer or range leaves its fields at zero.
Signature signatureOf(const QxWatchChannel& channel)
{
    Signature s;
    if (channel.buffer) {
        ULONG id = 0;
        LONG record = 0;
        channel.buffer->get_DataID(&id);
        channel.buffer->get_CurrentRecord(&record);
        s.dataId = static_cast<std::uint32_t>(id);
        s.record = static_cast<std::int32_t>(record);
    }
    if (channel.range) {
        channel.range->get_Start(&s.start);
        channel.range->get_Finish(&s.finish);
        for (int i = 0; i < 3; ++i)
            channel.range->get_Reference(static_cast<enumRefType>(i + 1), &s.fractions[i]);
        CalculateRefMethod m = crmMinMax;
        channel.range->get_CalculateReferencesMethod(&m);
        s.method = m;
    }
    // Only key and kind count, in row order; a different parameter object under an old key looks
    // unchanged and needs a forced pass.
    for (const QxWatchRow& r : channel.rows)
        s.rows.emplace_back(r.key, r.kind);
    return s;
}

}  // namespace

// What the thread runs on; it outlives the measurer object when a join
// times out, so the thread never touches freed memory.
struct QxWatchMeasurer::State {
    Poster poster;
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<std::vector<QxWatchChannel>> waiting;  // guarded by mutex
    bool waitingForce = false;                           // guarded by mutex
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> passes{0};
    std::map<std::uint64_t, Signature> last;  // the thread only
    std::mutex hookLock;
    std::function<void(std::uint64_t)> hook;  // guarded by hookLock

    bool cancelled(const QxWatchChannel& c) const { return stop.load() || (c.cancel && c.cancel->load()); }

    // The channel's shared lock in slices; false when stopped, cancelled or
    // refused for good (the buffer's worker stopped, the buffer gone).
    bool takeShared(const QxWatchChannel& c)
    {
        if (!c.lock)
            return false;
        while (!cancelled(c)) {
            if (c.lock->lockShared(kLockSlice))
                return true;
            // A refused slice may be a plain timeout, so the stop event decides between another
            // try and giving up.
            if (c.lock->stopEvent() && c.lock->stopEvent()->isSet())
                return false;
        }
        return false;
    }

    void measure(const QxWatchChannel& c, bool force)
    {
        if (c.rows.empty() || !takeShared(c))
            return;
        struct Unlock {
            qx::SharedExclusiveLock& lock;
            ~Unlock() { lock.unlockShared(); }
        } unlock{*c.lock};

        Signature sig = signatureOf(c);
        if (!force) {
            auto it = last.find(c.key);
            if (it != last.end() && it->second == sig)
                return;
        }
        // Copied under hookLock but called without it, so a hook may itself call SetEngineHook
        // without deadlocking.
        std::function<void(std::uint64_t)> engineHook;
        {
            std::lock_guard g(hookLock);
            engineHook = hook;
        }
        if (engineHook)
            engineHook(c.key);
        std::vector<QxWatchResult> batch;
        batch.reserve(c.rows.size());
        for (const QxWatchRow& r : c.rows) {
            if (cancelled(c))
                return;
            // A failed read still adds an entry without text, so a posted batch has one result per
            // row, in row order.
            batch.push_back(QxWatchResult{r.key, ReadValue(r.parameter.get(), r.kind)});
        }
        if (cancelled(c))
            return;
        // Stored only after all rows were tried, so a channel cancelled midway is not taken for
        // unchanged on the next pass. Rows that failed are not retried until the signature changes
        // or a pass is forced.
        last[c.key] = std::move(sig);
        if (poster)
            poster(c.key, std::move(batch));
    }

    void run()
    {
        for (;;) {
            QxChannel::CheckNoBracketHeld("the watch measurer");
            std::vector<QxWatchChannel> channels;
            bool force = false;
            {
                // Idle without a slice: a request and the stop are both
                // written under `mutex` and then notified, so the test below
                // sees every one of them before the thread sleeps.
                std::unique_lock g(mutex);
                wake.wait(g, [&] { return stop.load() || waiting.has_value(); });
                if (stop)
                    return;
                channels = std::move(*waiting);
                force = waitingForce;
                // Moving the vector out leaves the optional engaged; without the reset the next
                // wait would return at once with the moved-from list.
                waiting.reset();
                waitingForce = false;
            }
            for (const QxWatchChannel& c : channels) {
                if (stop)
                    return;
                measure(c, force);
            }
            // Channels no longer shown are forgotten.
            std::map<std::uint64_t, Signature> kept;
            for (const QxWatchChannel& c : channels)
                if (auto it = last.find(c.key); it != last.end())
                    kept.insert(*it);
            last.swap(kept);
            ++passes;
        }
    }
};

QxWatchMeasurer::QxWatchMeasurer(Poster poster) : m_state(std::make_shared<State>())
{
    m_state->poster = std::move(poster);
    // The lambda holds its own counted reference instead of `this`. The poster is set before the
    // thread starts, so the thread reads it without a lock.
    std::shared_ptr<State> state = m_state;
    m_thread = qx::Thread::start([state] { state->run(); }, qx::ThreadPriority::BelowNormal, "watch measurer");
}

QxWatchMeasurer::~QxWatchMeasurer()
{
    Stop();
    // A pass ends at its next row; when even that takes longer, the thread
    // finishes on its own state (its poster must cope: see the watch bar).
    Join(std::chrono::milliseconds(2000));
}

void QxWatchMeasurer::SetEngineHook(std::function<void(std::uint64_t)> hook)
{
    std::lock_guard g(m_state->hookLock);
    m_state->hook = std::move(hook);
}

std::uint64_t QxWatchMeasurer::Passes() const { return m_state->passes.load(); }

void QxWatchMeasurer::Request(std::vector<QxWatchChannel> channels, bool force)
{
    {
        std::lock_guard g(m_state->mutex);
        if (m_state->stop)
            return;
        // Must run before the slot is overwritten. When an unforced request replaces a forced one,
        // true || false keeps the force, but only the new channels are measured; with an empty
        // slot the old flag is ignored.
        m_state->waitingForce = m_state->waiting ? (m_state->waitingForce || force) : force;
        m_state->waiting = std::move(channels);
    }
    m_state->wake.notify_one();
}

// Drops the waiting request and returns without waiting for the thread, which sees the flag at its
// next check. Later requests are ignored.
void QxWatchMeasurer::Stop()
{
    {
        std::lock_guard g(m_state->mutex);
        m_state->stop = true;
        m_state->waiting.reset();
    }
    m_state->wake.notify_one();
}

bool QxWatchMeasurer::Join(std::chrono::milliseconds timeout) { return !m_thread || m_thread->join(timeout); }

bool QxWatchMeasurer::IsRunning() const { return m_thread && !m_thread->finished(); }

// Replaces character by character, so "5 µV ±1" becomes "5 <V >1"; a "<" already in the text stays
// and looks the same as a micro sign.
std::string QxWatchMeasurer::DisplayText(std::u16string_view text)
{
    std::u16string t(text);
    for (char16_t& c : t) {
        if (c == u'\u00B5')
            c = u'<';
        else if (c == u'\u00B1')
            c = u'>';
    }
    return qx::Bstr(t).utf8();
}

std::optional<std::string> QxWatchMeasurer::ReadValue(ITarnParameter* parameter, std::int32_t kind)
{
    if (!parameter)
        return std::nullopt;
    qx::Bstr text;
    if (FAILED(bufcore::ParameterStringUnlocked(parameter, static_cast<ParameterValue>(kind), 1, text.out())))
        return std::nullopt;
    return DisplayText(text.view());
}
