// The card control: the acquisition thread and the sequence of one capture,
// with abort, stop, forced trigger, the trigger timeout and the abort window.
//
// The polling loops release the driver-access mutex after every round, so
// that buffer reads and the user interface get their turn, and pause
// between rounds (PausePoll: a few yields, then short sleeps that a request
// or the stop ends at once; with a driver that signals its state changes, a
// sleep until it does), so that a capture waiting for its trigger costs
// next to no processor time; they watch the stop event: once it is
// set a running capture is aborted and the thread leaves within about a
// second whatever the driver answers.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "app/core/helpers.h"
#include "app/model/applicationcore.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/drivertable.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "platform/com/object.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_failComInit{false};

// How long the thread keeps polling a capture after it aborted it for a stop.
constexpr std::chrono::milliseconds kStopGrace{500};
// How often a capture wait that keeps the abort window up to date (a Stop
// that waits for a long capture) looks at it, when nothing else wakes it.
constexpr std::chrono::milliseconds kAbortWindowPace{100};

// `due`, or the abort window's next look when that comes first.
Clock::time_point PacedFor(Clock::time_point due, bool abortWindow)
{
    return abortWindow ? std::min(due, Clock::now() + kAbortWindowPace) : due;
}

std::int64_t ElapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

std::int64_t SaturatedMul(std::int64_t a, std::int64_t b)
{
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r))
        return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return r;
}

}  // namespace

void QxFailAcquisitionComInitForTests(bool fail) { g_failComInit.store(fail); }

// ---------------------------------------------------------------------------
std::uint32_t IDirectQuillscanControl::EstimateCaptureMs(std::uint32_t triggerDepth, double periodNs)
{
    double ms = std::ceil(double(triggerDepth) * periodNs / 1e6);
    if (!std::isfinite(ms) || ms < 0.0)
        ms = 0.0;
    const std::int64_t whole = ms > 4.0e18 ? std::int64_t(4e18) : static_cast<std::int64_t>(ms);
    const std::int64_t estimate = (whole + 167) / 56 * 56;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(estimate, std::numeric_limits<std::uint32_t>::max()));
}

std::int32_t IDirectQuillscanControl::AbortTotalTenths(std::uint32_t estimateMs, bool multipleRecord,
                                                       std::int32_t timeoutMs, std::int32_t records)
{
    std::int64_t ms = estimateMs;
    if (multipleRecord) {
        if (timeoutMs == -1)
            return -1;
        ms = SaturatedMul(std::int64_t(estimateMs) + timeoutMs, std::max(records, 1));
    }
    const std::int64_t tenths = ms / 100 + (ms % 100 >= 50 ? 1 : 0);  // (ms + 50) / 100 without overflow
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(tenths, 0, std::numeric_limits<std::int32_t>::max()));
}

void IDirectQuillscanControl::EstimateCaptureTime()
{
    const tarn_driver_info_type active = GetActiveDesc();
    const std::uint32_t estimate = EstimateCaptureMs(active.trigger_depth, m_samplePeriod.load());
    m_captureEstimate.store(estimate);
    SetAbortDialogTotal(
        AbortTotalTenths(estimate, active.multiple_record != 0, m_triggerTimeout.load(), m_recordsSet.load()));
}

void IDirectQuillscanControl::SetAbortDialogTotal(std::int32_t total) { m_abortTotal.store(total); }

// ---------------------------------------------------------------------------
void IDirectQuillscanControl::EndCaptureStoppedSinceArmLocked()
{
    // The Stop's own request may already have been served by the capture
    // before this one (which ends by clearing it): the count decides.
    if (m_armTaken && m_stops != m_stopsAtTake)
        m_request.fetch_or(StopRequest);
}

void IDirectQuillscanControl::EndCaptureStoppedSinceArm()
{
    std::lock_guard lock(m_requestLock);
    EndCaptureStoppedSinceArmLocked();
}

bool IDirectQuillscanControl::PrepareAcquisition()
{
    QxApplicationCore& app = QxApp();
    const TarnDriverTable& drv = QxDriver();
    qx::MutexLock config(MasterConfigMutex());
    const std::vector<IDirectQuillscanControl*> slaves = Slaves();
    // Changes from here on are pushed before the next capture at the latest
    // (the requests cleared below may hold them); the records are taken
    // while no edit is under way, before the driver access, which an edit
    // may take.
    const std::uint64_t changes = m_configChanges.load();
    DescSnapshot requested = SnapshotDescs(slaves);
    const auto keepChanges = [&] {
        if (m_configChanges.load() != changes)
            m_request.fetch_or(ConfigChanged);
    };
    qx::MutexLock driver(m_driverMutex);
    m_preparationFailed = false;
    drv.tarn_select_board(static_cast<std::int16_t>(m_board));
    const std::uint32_t request = m_request.load();
    if (request & PowerChanged)
        drv.tarn_power_control(m_power.load() ? 1 : 2);
    if (m_abortDialog) {
        m_abortOptionBits.store(app.noAbortDialog.load() ? 0x10 : 0);
        m_abortDefaultAbort.store(app.alwaysAbort.load());
    }
    __SetupHorizontalAveraging();
    for (IDirectQuillscanControl* s : slaves) {
        s->__SetupHorizontalAveraging();
        drv.tarn_select_board(static_cast<std::int16_t>(s->m_board));
        drv.tarn_need_ram(0);
    }
    if (!(request & ConfigChanged)) {
        // A request outlives no capture: what was asked of the one before
        // (a force, a stop that came after it ended) is gone; a Stop since
        // this capture was armed is asked again.
        m_request.store(0);
        keepChanges();
        EndCaptureStoppedSinceArm();
        StateStore(Configured);
        for (IDirectQuillscanControl* s : slaves) {
            s->m_request.store(0);
            s->StateStore(Configured);
        }
        drv.tarn_select_board(static_cast<std::int16_t>(m_board));
        drv.tarn_need_ram(0);
        return false;
    }

    drv.tarn_use_cal_table(m_useCalTable.load() ? 1 : 0);
    {
        // The real-time switch goes into the record pushed, and into the
        // description unless an edit changed it meanwhile (that one is
        // pushed next).
        tarn_driver_info_type withSwitch = requested.master;
        withSwitch.rt_mode = m_rtMode.load() ? 1 : 0;
        StoreDescIfUnchanged(requested.master, withSwitch);
        requested.master = withSwitch;
    }
    PushConfiguration(m_board, static_cast<std::int32_t>(slaves.size()) + 1, requested);
    const tarn_driver_info_type active = GetActiveDesc();
    m_bytesPerSample.store(std::max((active.sample_bits + 7) / 8, 1));

    // Requests from before the change are dropped, except a pending abort
    // while nobody asked to discard it; a Stop that came after the thread's
    // capture was armed is asked again.
    auto restart = [](IDirectQuillscanControl& c, bool keepAbort) {
        std::lock_guard lock(c.m_requestLock);
        c.m_request.fetch_and(keepAbort ? std::uint32_t(AbortRequest) : 0u);
        c.EndCaptureStoppedSinceArmLocked();
        c.StateStore(0);
        if (c.m_active.mode == 2 && c.m_bufferA && c.m_bufferB)
            c.m_bufferB->RequestVersion(c.m_bufferA->GetRequestedVersion());
    };
    const bool keepAbort = !m_discardPending.load();
    restart(*this, keepAbort);
    for (IDirectQuillscanControl* s : slaves)
        restart(*s, keepAbort);
    keepChanges();

    EstimateCaptureTime();
    m_discardPending.store(false);
    m_rtInEffect.store(active.rt_mode != 0);
    BufferRealloc();
    const std::uint64_t perRecord = std::uint64_t(active.trigger_depth) + m_preInEffect.load();
    const std::uint64_t records = std::uint64_t(std::max(m_recordsSet.load(), 1));
    m_decimated.store(perRecord * records > std::uint64_t(std::max(m_dmbLimit.load(), 0)));
    bool planned = PrepareRecordAddresses();
    for (IDirectQuillscanControl* s : slaves) {
        s->m_decimated.store(m_decimated.load());
        s->m_recordsSet.store(m_recordsSet.load());
        planned = s->PrepareRecordAddresses() && planned;
        s->BufferRealloc();
    }
    drv.tarn_select_board(static_cast<std::int16_t>(m_board));
    drv.tarn_need_ram(0);
    if (!planned) {
        m_preparationFailed = true;
        return true;
    }
    StateOr(Configured);
    return true;
}

// ---------------------------------------------------------------------------
void IDirectQuillscanControl::AbortCapture(const tarn_driver_info_type& active)
{
    const TarnDriverTable& drv = QxDriver();
    if (m_independent)
        drv.tarn_board_abort_capture(static_cast<std::int16_t>(m_board));
    else
        drv.tarn_abort_capture(m_reportAborted.load() ? static_cast<std::int16_t>(active.trigger_source)
                                                      : std::int16_t(-1));
}

void IDirectQuillscanControl::ForceCapture(const tarn_driver_info_type& active)
{
    const TarnDriverTable& drv = QxDriver();
    if (m_independent)
        drv.tarn_board_force_capture(static_cast<std::int16_t>(m_board));
    else
        drv.tarn_force_capture(static_cast<std::int16_t>(active.trigger_source));
}

void IDirectQuillscanControl::MarkAborted()
{
    if (m_reportAborted.load())
        StateOr(Aborted);
    else
        StateClear(Aborted);
}

void IDirectQuillscanControl::AbortOnRequest(const tarn_driver_info_type& active)
{
    AbortCapture(active);
    m_request.fetch_or(ConfigChanged);
    MarkAborted();
}

void IDirectQuillscanControl::ForceOnRequest(std::uint32_t request)
{
    // A stop, a change or an abort without a running capture: the trigger is
    // forced, and a change arms the next capture.
    ForceTrig();
    if (request & ConfigChanged)
        RearmAfterChange();
}

IDirectQuillscanControl::BoardAccess::BoardAccess(IDirectQuillscanControl& control) : m_driver(control.m_driverMutex)
{
    QxDriver().tarn_select_board(static_cast<std::int16_t>(control.m_board));
}

bool IDirectQuillscanControl::CaptureEnded(const tarn_driver_info_type& active, StopState& stop)
{
    if (StopRequested() && !stop.stopped) {
        // The thread ends: the capture is abandoned.
        AbortCapture(active);
        stop.stopped = true;
        stop.at = Clock::now();
    }
    if (!QxDriver().tarn_busy())
        return true;
    return stop.stopped && Clock::now() - stop.at > kStopGrace;
}

std::int32_t IDirectQuillscanControl::PerformAcquisition()
{
    // Without the data lock (the thread stops) there is no capture; waiting
    // consumers still get their answer.
    if (!LockData(kQxLockExclusive)) {
        {
            std::lock_guard lock(m_requestLock);
            m_armTaken = false;
        }
        SignalDataReady();
        return 1;
    }
    bool planned = true;
    try {
        PrepareAcquisition();
        planned = !m_preparationFailed;
    } catch (const std::bad_alloc&) {
        planned = false;
    }
    {
        // From here on a Stop reaches the capture through the request word.
        std::lock_guard lock(m_requestLock);
        m_armTaken = false;
    }
    if (!planned) {
        // The next capture plans again; this one does not run.
        m_request.fetch_or(ConfigChanged);
        StateStore(0);
        if (!m_reportedPlanFailure) {
            m_reportedPlanFailure = true;
            QxTellUser(IDS_OUT_OF_MEMORY, qxres::loadString(IDS_OUT_OF_MEMORY));
        }
        SignalDataReady();
        UnlockData(kQxLockExclusive);
        return 1;
    }
    m_reportedPlanFailure = false;
    const TarnDriverTable& drv = QxDriver();
    const tarn_driver_info_type active = GetActiveDesc();
    StateOr(Busy);
    {
        qx::MutexLock driver(m_driverMutex);
        if (!m_abortShown.load())
            m_abortWindowState.store(0);
        if (m_independent)
            drv.tarn_board_start_capture(static_cast<std::int16_t>(m_board), 0);
        else
            drv.tarn_start_capture(0);
    }
    // Opened anew for every capture and let go after it, so that a driver
    // that goes takes its event with it.
    OpenDriverChange();
    if (!active.multiple_record)
        WaitForTriggerAndEnd();
    else
        WaitWhileBusy();
    CloseDriverChange();
    if (active.sample_multiplier == tarn::kMultExternal)
        StateOr(ExternalClock);
    else
        StateClear(ExternalClock);
    {
        qx::MutexLock driver(m_driverMutex);
        if (!(m_derivedWord2.load() & Aborted)) {
            CalcAddr();
            for (IDirectQuillscanControl* s : Slaves())
                s->CalcAddr();
        }
        drv.tarn_need_ram(1);
        StateClear(Busy);
        m_request.fetch_and(~std::uint32_t(StopRequest));
    }
    SignalDataReady();
    UnlockData(kQxLockExclusive);
    return 1;
}

void IDirectQuillscanControl::WaitForTriggerAndEnd()
{
    const TarnDriverTable& drv = QxDriver();
    const tarn_driver_info_type active = GetActiveDesc();
    const auto t0 = Clock::now();
    bool triggered;
    {
        BoardAccess board(*this);
        triggered = drv.tarn_triggered() != 0;
    }
    std::int64_t limit = m_triggerTimeout.load();
    const bool forever = limit == -1;
    if (!forever)
        limit = (limit + 167) / 56 * 56;

    // The first moment at which the elapsed whole milliseconds exceed the
    // limit.
    const Clock::time_point timeoutDue = forever ? Clock::time_point::max() : t0 + std::chrono::milliseconds(limit + 1);
    StopState stop;
    PollBackoff backoff;
    // The requests this wait has answered with a forced trigger (each once),
    // and whether it forces the trigger: from the first force it takes
    // until the trigger comes.
    std::uint32_t answered = 0;
    bool forcing = false;
    while (!triggered) {
        bool leave = false;
        {
            BoardAccess board(*this);
            const std::uint32_t request = m_request.load();
            const std::uint32_t unanswered = request & kForceReasons & ~answered;
            if (StopRequested()) {
                // The thread ends: the capture is abandoned.
                AbortCapture(active);
                stop = {true, Clock::now()};
                leave = true;
            } else if ((request & AbortRequest) && drv.tarn_busy()) {
                AbortOnRequest(active);
                leave = true;
            } else if (TakeForceRequest() || forcing) {
                forcing = true;
                ForceCapture(active);
                StateOr(Forced);
            } else if (unanswered) {
                answered |= unanswered;
                ForceOnRequest(request);
            } else if (!forever && ElapsedMs(t0) > limit) {
                ForceTrig();
                StateOr(TimedOut);
            }
            if (!leave)
                triggered = drv.tarn_triggered() != 0;
        }
        if (leave || triggered)
            break;
        PausePoll(backoff, timeoutDue);
    }

    StateOr(Triggered);
    const std::int64_t busyLimit = 2 * std::int64_t(m_captureEstimate.load());
    const auto t1 = Clock::now();
    backoff = PollBackoff{};
    for (;;) {
        bool done = false, abortWindow = false;
        {
            BoardAccess board(*this);
            done = CaptureEnded(active, stop);
            if (!done && !stop.stopped) {
                const std::uint32_t request = m_request.load();
                if (request & AbortRequest) {
                    AbortOnRequest(active);
                } else if (m_busyTimeout.load() && ElapsedMs(t1) > busyLimit) {
                    Abort();
                } else if (request & StopRequest) {
                    UpdateAbortDialog(ElapsedMs(t1));
                    abortWindow = true;
                }
            }
        }
        if (done)
            break;
        PausePoll(backoff, PacedFor(stop.stopped           ? stop.at + kStopGrace + std::chrono::milliseconds(1)
                                    : m_busyTimeout.load() ? t1 + std::chrono::milliseconds(busyLimit + 1)
                                                           : Clock::time_point::max(),
                                    abortWindow));
    }
    CloseAbortDialog();
}

void IDirectQuillscanControl::ForceRecords(const tarn_driver_info_type& active, Clock::time_point t0)
{
    const TarnDriverTable& drv = QxDriver();
    for (;;) {
        {
            BoardAccess board(*this);
            if (StopRequested() || !drv.tarn_busy() || (m_request.load() & AbortRequest))
                return;
            ForceCapture(active);
        }
        UpdateAbortDialog(ElapsedMs(t0));
        // The forced record runs while the board reports it triggered; the
        // next record waits for its own trigger.
        PollBackoff backoff;
        for (;;) {
            bool busy, triggered;
            {
                BoardAccess board(*this);
                busy = drv.tarn_busy() != 0;
                triggered = drv.tarn_triggered() != 0;
            }
            if (!busy || !triggered || StopRequested() || (m_request.load() & AbortRequest))
                break;
            PausePoll(backoff);
        }
        std::this_thread::yield();
    }
}

void IDirectQuillscanControl::WaitWhileBusy()
{
    const tarn_driver_info_type active = GetActiveDesc();
    const std::int64_t timeout = m_triggerTimeout.load();
    const bool forever = timeout == -1;
    const std::int64_t limit =
        forever ? std::numeric_limits<std::int64_t>::max()
                : SaturatedMul(std::int64_t(m_captureEstimate.load()) + timeout, std::max(m_recordsSet.load(), 1));
    auto t0 = Clock::now();
    StopState stop;
    PollBackoff backoff;
    std::uint32_t answered = 0;  // the requests answered with a forced trigger (each once)
    for (;;) {
        std::uint32_t request = 0;
        bool done = false, aborting = false, abortWindow = false;
        {
            BoardAccess board(*this);
            done = CaptureEnded(active, stop);
            if (!done && !stop.stopped) {
                request = m_request.load();
                if (request & AbortRequest) {
                    AbortOnRequest(active);
                    aborting = true;
                }
            }
        }
        if (done)
            break;
        if (!stop.stopped && !aborting) {
            if (TakeForceRequest()) {
                CloseAbortDialog();
                t0 = Clock::now();
                ForceRecords(active, t0);
                StateOr(Forced);
                // ForceRecords paused on the driver's signals and took
                // them, the capture's end among them: the board is asked
                // again before this wait sleeps.
                continue;
            }
            if (const std::uint32_t unanswered = request & kForceReasons & ~answered) {
                answered |= unanswered;
                ForceOnRequest(request);
            }
            if (ElapsedMs(t0) > limit) {
                ForceTrig();
                StateOr(TimedOut);
            } else if (request & StopRequest) {
                ForceTrig();
                UpdateAbortDialog(ElapsedMs(t0));
                abortWindow = true;
            }
        }
        PausePoll(backoff,
                  PacedFor(stop.stopped ? stop.at + kStopGrace + std::chrono::milliseconds(1)
                           : forever    ? Clock::time_point::max()
                                        : t0 + std::chrono::milliseconds(std::min<std::int64_t>(limit, 1LL << 40) + 1),
                           abortWindow));
    }
    CloseAbortDialog();
    StateOr(Triggered);
}

// ---------------------------------------------------------------------------
// The abort window

void IDirectQuillscanControl::UpdateAbortDialog(std::int64_t ms)
{
    if (!m_abortDialog)
        return;
    if (m_abortOptionBits.load()) {
        // The user answered for this acquisition or operation mode already.
        if (m_abortDefaultAbort.load())
            Abort();
        m_request.fetch_and(~std::uint32_t(StopRequest));
        return;
    }
    const auto tenths = static_cast<std::int32_t>(std::clamp<std::int64_t>(ms / 100, 0, 0x7FFFFFFF));
    if (m_abortShown.load()) {
        if (tenths > m_abortLastShown.load() + 2) {
            m_abortLastShown.store(tenths);
            m_abortDialog->Update(tenths);
        }
        return;
    }
    // Offered while at least a second remains, in percent mode, and for
    // captures of unknown length.
    const std::int32_t total = m_abortTotal.load();
    const bool offer = total == -100 || total == -1 || total >= std::int64_t(tenths) + 10;
    if (!offer) {
        m_request.fetch_and(~std::uint32_t(StopRequest));
        return;
    }
    {
        std::lock_guard lock(m_requestLock);
        bool expected = false;
        if (!m_abortShown.compare_exchange_strong(expected, true))
            return;  // another reader showed it just now
        m_abortWindowState.store(0);
        m_abortLastShown.store(tenths);
    }
    m_abortDialog->Show(total, tenths);
}

void IDirectQuillscanControl::CloseAbortDialog()
{
    if (!m_abortDialog || !m_abortShown.load())
        return;
    std::lock_guard lock(m_requestLock);
    std::int32_t state = m_abortWindowState.load();
    for (;;) {
        if (state == 2) {
            // Showing: closed through a queued Continue.
            m_abortDialog->Close();
            return;
        }
        if (state == 1)
            return;
        // Not yet shown: it closes as soon as it starts.
        if (m_abortWindowState.compare_exchange_weak(state, 1))
            return;
    }
}

// ---------------------------------------------------------------------------
void IDirectQuillscanControl::AcquisitionThread()
{
    if (g_failComInit.load() || FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        QxTellUser(IDS_OLE_INIT_FAILED, qxres::loadString(IDS_OLE_INIT_FAILED));
        return;
    }
    // Taken and given back at once: the semaphore paces, it never runs dry.
    const std::shared_ptr<qx::Semaphore> semaphore = qx::openNamedSemaphore(kMessageSemaphoreName);
    for (;;) {
        const qx::WaitResult update = qx::waitAny({m_stopEvent, m_updateEvent});
        if (!update.acquired() || update.index == 0)
            break;
        if (semaphore) {
            const qx::WaitResult token = qx::waitAny({m_stopEvent, semaphore}, std::chrono::milliseconds(1));
            if (token.acquired() && token.index == 0)
                break;
            if (token.acquired())
                semaphore->release(1);
        }
        SetFlagAcquiring(true);
        const qx::WaitResult work = qx::waitAny({m_stopEvent, m_performEvent, m_reReadEvent});
        if (!work.acquired() || work.index == 0) {
            SetFlagAcquiring(false);
            break;
        }
        m_reReadEvent->reset();
        if (work.index == 1) {
            TakeArm();
            m_capturing.store(true);
            PerformAcquisition();
            m_capturing.store(false);
        } else {
            SignalDataReady();
        }
        SetFlagAcquiring(false);
        RearmContinuous();
        QxChannel::CheckNoBracketHeld("the acquisition thread");
    }
    CoUninitialize();
}
