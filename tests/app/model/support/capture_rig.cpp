/*
 * Puts together what capture tests need in place of hardware and user interface: the card emulator
 * behind a driver table that counts starts, master and slave cards that own their controls, an
 * abort dialog answered by script, and a thread that requests frames as a display would. A test
 * sets the application values, starts the emulator, then builds the cards, and takes them down in
 * reverse. The dialog and the consumer each run on a thread of their own and report through atomic
 * counters, which the test polls. Two helpers read a buffer under its shared lock.
 */
#include "tests/app/model/support/capture_rig.h"

#include <dlfcn.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <stdexcept>

#include "app/model/drivertable.h"
#include "hardware/cardemu/mockcard_testing.h"
#include "hardware/include/tarn_driver_api.h"
#include "platform/paths/paths.h"

namespace qxtest {

// The values are stored in the application object and stay there after the test, so a test that
// depends on them calls this itself and does not rely on an earlier one.
void SetRigApplication(bool emulator)
{
    QxApplicationCore& app = QxApp();
    app.maxBufferSize.store(0x4000000);
    app.bufferSize.store(0x1000000);
    app.minBufferSize.store(0x100000);
    app.workingSetSize.store(0x4000000);
    app.abortDelay.store(10000);
    app.defaultDecimationMethod.store(0);
    app.noAbortDialog.store(false);
    app.alwaysAbort.store(false);
    app.demoMode.store(emulator);
    app.advancedDemo.store(false);
}

// ---------------------------------------------------------------------------
namespace {
// At file level because the driver table holds plain function pointers, which cannot carry an
// object. Each EmulatorDriver sets it back to 0.
std::atomic<std::int32_t> g_emulatorStarts{0};
// Counts before forwarding, so a start the driver turns down is counted too.
std::int16_t QX_STDCALL CountedStart(std::int16_t mode)
{
    ++g_emulatorStarts;
    return tarn_start_capture(mode);
}
std::int16_t QX_STDCALL CountedBoardStart(std::int16_t board, std::int16_t mode)
{
    ++g_emulatorStarts;
    return tarn_board_start_capture(board, mode);
}
}  // namespace

// The two start entries are replaced before the table is installed, so starts made through the
// table are counted from the first one on. The installed pointer refers to this object's member,
// which is why the destructor withdraws it.
EmulatorDriver::EmulatorDriver(bool twoBoards, bool noiseFree) : m_table(tarn::switcherDriverTable())
{
    g_emulatorStarts.store(0);
    m_table.tarn_start_capture = &CountedStart;
    m_table.tarn_board_start_capture = &CountedBoardStart;
    QxInstallDriverTable(&m_table);
    Set_DllMode(1, twoBoards ? 1 : 0);
    char buffer[tarn::kConfigBufferBytes] = {};
    const std::string config = (qx::windowsDirectory() / tarn::kCardConfigFileName).string();
    tarn_read_config_file(config.c_str(), buffer);
    m_boards = tarn_driver_initialize(buffer, 0);
    // The driver returns the number of boards; zero or less leaves nothing to test against.
    if (m_boards <= 0)
        throw std::runtime_error("the card emulator did not start");
    if (noiseFree) {
        // The emulator is loaded by the switcher, privately: found by name.
        if (void* lib = dlopen("libmockcard.so", RTLD_NOW | RTLD_NOLOAD)) {
            // RTLD_NOLOAD yields a handle only if the library is already in the process, and dlsym
            // yields null if it lacks the function. In either case the noise stays as it is.
            if (auto force = reinterpret_cast<qx_mockcard_force_random_fn>(dlsym(lib, "qx_mockcard_force_random")))
                force(16383);
            // Gives back only the reference dlopen added; the emulator stays loaded for the
            // switcher.
            dlclose(lib);
        }
    }
}

EmulatorDriver::~EmulatorDriver()
{
    tarn_driver_remove();
    QxInstallDriverTable(nullptr);
}

std::int32_t EmulatorDriver::StartCount() const { return g_emulatorStarts.load(); }

std::vector<std::int16_t> EmulatorDriver::Read(int board, int channel, std::uint32_t address, std::uint32_t count) const
{
    // Four values more than asked for, because the transfer returns the index of the first valid
    // one. For count 100 and a first of 2, 104 are read, 2 dropped and the remaining 102 cut to
    // 100. A negative result drops nothing.
    std::vector<std::int16_t> out(count + 4, 0);
    // Held until the return: the selected board is state of the driver, and another user of it
    // could select a different one between the selection and the transfer.
    qx::MutexLock driver(qx::createNamedMutex(kDriverAccessMutexName));
    tarn_select_board(static_cast<std::int16_t>(board));
    const std::int32_t first =
        tarn_transfer_buffer_3(address, static_cast<std::int16_t>(channel), out.data(), count + 4);
    out.erase(out.begin(), out.begin() + std::max(first, 0));
    out.resize(count);
    return out;
}

// ---------------------------------------------------------------------------
FakeCard::FakeCard(std::int32_t board, const QxAppContext* context)
    : m_board(board), m_master(nullptr), m_context(context)
{}

FakeCard::FakeCard(std::int32_t board, FakeCard* master)
    : m_board(board), m_master(master), m_context(master ? master->m_context : nullptr)
{}

FakeCard::~FakeCard() { DestroyControls(); }

FakeCard& FakeCard::AddSlave()
{
    // Numbers follow the master's: for board 1 the first slave is 2, the next 3. The cards are
    // held by pointer, so a returned reference stays good when the vector grows.
    m_slaves.push_back(std::unique_ptr<FakeCard>(new FakeCard(m_board + std::int32_t(m_slaves.size()) + 1, this)));
    return *m_slaves.back();
}

IDirectQuillscanControl& FakeCard::BuildControl(bool externalClock, std::uint16_t modeOptions)
{
    m_control = std::make_unique<IDirectQuillscanControl>(this, externalClock, modeOptions, m_context);
    // Published only once the control is complete. A control asking for its card's control from
    // within its own constructor gets what was there before, null the first time.
    m_controlPtr.store(m_control.get());
    return *m_control;
}

IDirectQuillscanControl& FakeCard::BuildAll()
{
    // The master comes first, so that a slave's control finds it through GetMasterCardControl
    // while being built.
    BuildControl();
    for (auto& s : m_slaves)
        s->BuildControl();
    return *m_control;
}

void FakeCard::DestroyControls()
{
    // The master is stopped before the slaves go, since it can reach their controls through
    // GetSlaveCardControl. The published pointer is cleared before the control is deleted, so a
    // later lookup gets null and not a dead object.
    if (m_control)
        m_control->StopControlThread();
    for (auto& s : m_slaves)
        s->DestroyControls();
    m_controlPtr.store(nullptr);
    m_control.reset();
}

void FakeCard::SetSuperRes(bool on, std::uint32_t factor)
{
    // The lock keeps the pair together: a reader never sees the switch on with the factor of the
    // off state, which is always 1. On a slave the pair is stored but not seen, as GetSuperRes
    // asks the master.
    std::lock_guard lock(m_superResLock);
    m_superRes.on = on;
    m_superRes.factor = on ? factor : 1;
}

IDirectQuillscanControl* FakeCard::GetMasterCardControl()
{
    // A card without a master is its own master. Null until the control in question is built.
    return m_master ? m_master->m_controlPtr.load() : m_controlPtr.load();
}

IDirectQuillscanControl* FakeCard::GetSlaveCardControl(std::int32_t index)
{
    // Null for an index out of range, and also for a slave whose control is not built yet.
    if (index < 0 || std::size_t(index) >= m_slaves.size())
        return nullptr;
    return m_slaves[std::size_t(index)]->m_controlPtr.load();
}

QxSuperRes FakeCard::GetSuperRes()
{
    // Every card of a system carries the master's pair.
    if (m_master)
        return m_master->GetSuperRes();
    std::lock_guard lock(m_superResLock);
    return m_superRes;
}

std::uint32_t FakeCard::GetMaxDepth()
{
    // A value set by the test wins, and 0 means none is set. Then the control's own description
    // decides, and without a control the depth is 0.
    const std::uint32_t d = maxDepth.load();
    if (d)
        return d;
    IDirectQuillscanControl* c = m_controlPtr.load();
    tarn_driver_info_type r{};
    if (c)
        c->GetControlDesc(&r, 0);
    return r.depth;
}

// ---------------------------------------------------------------------------
class AbortSinkLog::Sink final : public IQxAbortDialogSink {
public:
    Sink(AbortSinkLog& log, IQxAbortDialogOwner& owner) : m_log(log), m_owner(owner)
    {
        // Started in the constructor's body, when the lock, the queue and the flags Run uses are
        // all in place.
        m_thread = std::thread([this] { Run(); });
    }
    ~Sink() override
    {
        {
            std::lock_guard lock(m_lock);
            // Set under the lock, so the thread cannot miss it between testing the condition and
            // falling asleep. Steps still queued are dropped, because Run looks at the flag before
            // the queue.
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void Show(std::int32_t total, std::int32_t elapsed) override
    {
        // The values first: a test that sees the count sees what was shown.
        m_log.m_lastTotal.store(total);
        m_log.m_lastElapsed.store(elapsed);
        ++m_log.m_shows;
        Post([this] { Open(); });
    }
    void Update(std::int32_t elapsed) override
    {
        m_log.m_lastElapsed.store(elapsed);
        ++m_log.m_updates;
    }
    void Close() override
    {
        ++m_log.m_closes;
        // Queued behind the Open of an earlier Show, so the order is kept. It answers only when
        // the dialog is still open; one already answered by Continue or Abort gets no second
        // answer.
        Post([this] {
            if (m_open) {
                m_open = false;
                Answer(false);
            }
        });
    }

private:
    void Post(std::function<void()> f)
    {
        {
            std::lock_guard lock(m_lock);
            m_queue.push_back(std::move(f));
        }
        m_wake.notify_all();
    }
    void Open()
    {
        // The owner may turn the dialog down, which counts as refused and is answered as not
        // aborted.
        if (!m_owner.AbortDialogOpened()) {
            ++m_log.m_refused;
            Answer(false);
            return;
        }
        switch (m_log.m_answer.load()) {
            case AbortSinkLog::Answer::Continue:
                Answer(false);
                break;
            case AbortSinkLog::Answer::Abort:
                Answer(true);
                break;
            case AbortSinkLog::Answer::WaitForClose:
                // No answer yet: it comes from Close, or never if the sink is destroyed first.
                m_open = true;
                break;
        }
    }
    void Answer(bool abort)
    {
        // Counted before the owner is told, so whoever is woken by the answer already finds it in
        // the count.
        ++m_log.m_answers;
        m_owner.AbortDialogClosed(abort, m_log.m_optionBits, m_log.m_defaultAbort);
    }
    void Run()
    {
        for (;;) {
            std::function<void()> f;
            {
                std::unique_lock lock(m_lock);
                m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
                if (m_quit)
                    return;
                f = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Runs without the lock, so the owner can call Show or Close from inside the step
            // without a deadlock.
            f();
        }
    }

    AbortSinkLog& m_log;
    IQxAbortDialogOwner& m_owner;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_quit = false;
    bool m_open = false;  // the "user-interface" thread only
    std::thread m_thread;
};

AbortSinkLog::AbortSinkLog(QxAppContext& context, Answer answer, std::uint8_t optionBits, bool defaultAbort)
    : m_context(context), m_answer(answer), m_optionBits(optionBits), m_defaultAbort(defaultAbort)
{
    m_context.SetAbortDialogFactory(this);
}

AbortSinkLog::~AbortSinkLog() { m_context.SetAbortDialogFactory(nullptr); }

std::unique_ptr<IQxAbortDialogSink> AbortSinkLog::CreateAbortDialog(IQxAbortDialogOwner& owner)
{
    // The sink keeps a reference to this log and writes its counters there, so the log must
    // outlive the sinks it creates.
    return std::make_unique<Sink>(*this, owner);
}

// ---------------------------------------------------------------------------
ConsumerThread::ConsumerThread(std::vector<IDirectTarnBuffer*> buffers, std::chrono::milliseconds watchdog)
    : m_buffers(std::move(buffers)),
      m_watchdog(watchdog),
      m_stop(qx::Event::create(qx::Event::Reset::Manual)),
      m_request(qx::Event::create(qx::Event::Reset::Auto))
{
    // The stop event resets by hand and stays set for whichever wait comes next. The request event
    // resets itself, so several requests made before the thread wakes merge into one frame.
    m_thread = qx::Thread::start([this] { Run(); }, qx::ThreadPriority::BelowNormal, "QxRefresh");
}

ConsumerThread::~ConsumerThread()
{
    m_stop->set();
    m_thread->join();
}

void ConsumerThread::RequestFrame() { m_request->set(); }

void ConsumerThread::SetContinuous(bool on)
{
    m_continuous.store(on);
    // The thread may be asleep waiting for a request and would not notice the flag alone.
    // Switching off needs no wake-up: the frame under way is finished first.
    if (on)
        m_request->set();
}

bool ConsumerThread::WaitForFrames(std::int64_t frames, std::chrono::milliseconds limit)
{
    // A lost frame ends the wait early and makes the result false, even if enough other frames
    // came through.
    return WaitUntil([&] { return m_done.load() >= frames || m_lost.load() > 0; }, limit) && m_lost.load() == 0;
}

void ConsumerThread::Run()
{
    for (;;) {
        if (!m_continuous.load()) {
            const qx::WaitResult r = qx::waitAny({m_stop, m_request});
            // Index 0 is the stop event, the first in the list.
            if (!r.acquired() || r.index == 0)
                return;
        } else if (m_stop->isSet()) {
            return;
        }
        // The frame is counted before its requests: a capture a request
        // starts never belongs to a frame LastFrame does not show yet.
        const std::int64_t frame = m_frame.load() + 1;
        m_frame.store(frame);
        const auto begin = std::chrono::steady_clock::now();
        std::vector<qx::WaitablePtr> ready;
        for (IDirectTarnBuffer* b : m_buffers)
            ready.push_back(b->RequestVersion(frame));
        // The frame counts only when every buffer has its version. Stopping ends the thread
        // without counting; running out the watchdog makes the frame a lost one.
        const qx::WaitResult r = qx::waitSliced(qx::WaitMode::All, ready, m_stop, m_watchdog);
        if (r.status == qx::WaitResult::Status::Stopped)
            return;
        if (r.acquired()) {
            // Stored before the count goes up, so a test that sees the frame done also sees its
            // latency.
            m_latencyNs.store(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count());
            ++m_done;
        } else {
            ++m_lost;
        }
    }
}

// ---------------------------------------------------------------------------
QxBufferDescriptor DescriptorOf(IDirectQuillscanBuffer& buffer)
{
    // The lock is gone on return, so only the shape may be used, not the data pointer. If the lock
    // is refused the descriptor stays as constructed.
    QxBufferDescriptor d;
    if (buffer.LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite))
        buffer.Unlock(kQxLockShared);
    return d;
}

std::vector<std::int32_t> ValuesOf(IDirectQuillscanBuffer& buffer)
{
    QxBufferDescriptor d;
    std::vector<std::int32_t> out;
    if (!buffer.LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite))
        return out;
    // Copied while the lock is held, so the result stays good whatever happens to the buffer
    // later. It is empty when the lock is refused or there is no data.
    if (d.data)
        out.assign(d.data, d.data + d.valueCount());
    buffer.Unlock(kQxLockShared);
    return out;
}

}  // namespace qxtest
