// The card control: construction, locked editing of the description,
// requests and state, the data lock and the zoom windows.
#include "app/model/directcontrol.h"

#include <QtGlobal>
#include <algorithm>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "app/model/appcontext.h"
#include "app/model/applicationcore.h"
#include "app/model/beepsink.h"
#include "app/model/drivertable.h"
#include "hardware/capabilities/boardcap.h"
#include "platform/paths/paths.h"

namespace {

// The description as the control hands it out: the external-clock and
// independent-trigger marks are shown in its option word.
void Mark(tarn_driver_info_type& d, bool externalClock, bool independentTrigger)
{
    // Bits are only ever added here: a false argument leaves a mark that the record already
    // carries. A copy taken with GetControlDesc and written back with SetControlDesc therefore
    // carries its marks into the stored description.
    if (externalClock)
        d.options |= tarn::kOptionExternalClock;
    if (independentTrigger)
        d.options |= tarn::kOptionSlavePatternTrigger;
}

// The driver's state-change event is one auto-reset event for the whole
// process: a setting of it wakes one waiter. Every capture wait listens
// through a relay event of its own besides it, and the wait that took a
// setting passes it on to the relays of all the others, so that the wait
// of another card (independent boards) never misses a change it sleeps on.
struct DriverChangeRelays {
    std::mutex lock;
    // Shared ownership keeps a relay alive while it is listed. OpenDriverChange adds an entry and
    // CloseDriverChange takes it out again.
    std::vector<std::shared_ptr<qx::Event>> relays;  // guarded by lock
};

DriverChangeRelays& driverChangeRelays()
{
    static auto* const relays = new DriverChangeRelays;  // outlives every thread
    return *relays;
}

// Sets every relay but the taker's own. The taker is awake already, and setting its relay would
// only make its next wait return for a change it has seen.
void passOnDriverChange(const qx::Event* taker)
{
    DriverChangeRelays& r = driverChangeRelays();
    std::lock_guard lock(r.lock);
    // The relays are auto-reset events, so a setting stays pending until its wait takes it. A
    // control that is between two waits at this moment still finds the change at its next one.
    for (const auto& relay : r.relays)
        if (relay.get() != taker)
            relay->set();
}

}  // namespace

void IDirectQuillscanControl::AddressTables::clear()
{
    for (auto* set : {&trigger, &start, &end})
        for (auto& v : *set)
            v.clear();
}

// ---------------------------------------------------------------------------
IDirectQuillscanControl::IDirectQuillscanControl() { CreateSyncObjects(); }

IDirectQuillscanControl::IDirectQuillscanControl(IQxCardFields* card, bool externalClock, std::uint16_t modeOptions,
                                                 const QxAppContext* context)
    : m_card(card), m_context(context)
{
    // The events and locks must exist before Construct runs, which takes the driver lock, counts
    // edits on m_editsClosed and posts requests through m_requestEvent.
    CreateSyncObjects();
    Construct(externalClock, modeOptions);
}

void IDirectQuillscanControl::CreateSyncObjects()
{
    // Created set, so the first wait for a capture passes without anyone having armed it.
    m_performEvent = qx::Event::create(qx::Event::Reset::Auto, true);
    m_reReadEvent = qx::Event::create(qx::Event::Reset::Auto, false);
    m_dataReadyEvent = qx::Event::create(qx::Event::Reset::Manual, false);
    m_updateEvent = qx::Event::create(qx::Event::Reset::Auto, false);
    // Manual reset: once set, the stop stays visible to every wait and poll until StartThread
    // resets it.
    m_stopEvent = qx::Event::create(qx::Event::Reset::Manual, false);
    m_requestEvent = qx::Event::create(qx::Event::Reset::Auto, false);
    // Starts set because no edit is open yet. Manual reset lets one closing edit release all the
    // threads that wait in SnapshotDescs.
    m_editsClosed = qx::Event::create(qx::Event::Reset::Manual, true);
    m_driverMutex = qx::createNamedMutex(kDriverAccessMutexName);
    if (!m_driverMutex)
        throw std::bad_alloc();
    m_configMutex = qx::Mutex::create();
    // The data lock is built on the stop event, so it has to come after m_stopEvent.
    m_dataLock = std::make_unique<qx::SharedExclusiveLock>(m_stopEvent);
}

// Brings the control from nothing to a usable state: driver record, default settings, time-stamp
// board, power, calibration table, first request and the channel buffers. The driver lock is taken
// in several short blocks, not once around everything, because RecalculateNumAcq, called between
// them, takes it itself.
void IDirectQuillscanControl::Construct(bool externalClock, std::uint16_t modeOptions)
{
    const TarnDriverTable& drv = QxDriver();
    QxApplicationCore& app = QxApp();
    m_emulator = app.demoMode.load();

    // Switches and the card's values.
    m_extClockMark = externalClock;
    // A control without a card still gets working values: board 1, a period of 1000 ns and the
    // role of master.
    m_board = m_card ? m_card->GetBoardNumber() : 1;
    m_samplePeriod.store(m_card ? m_card->GetSamplePeriodNs() : 1000.0);
    m_modeOptions = modeOptions;
    const bool master = !m_card || m_card->IsMasterCard();

    tarn_driver_info_type desc{};
    {
        qx::MutexLock driver(m_driverMutex);
        m_independent = drv.tarn_get_independant_operation() != 0;
        // The driver's version decides whether the card is used at all; a
        // refusal leaves the lock free (the guard above) and nothing running.
        std::uint16_t major = 0, minor = 0, type = 0;
        std::uint32_t d = 0, size = 0;
        drv.tarn_get_driver_info_structure(&major, &minor, &type, &d, &size);
        // Kept before the first ReadDriverInfo, which uses this size both for its scratch block
        // and for the length it copies.
        m_driverStructSize = size;
        app.SetDriverVersion(static_cast<std::int32_t>(size), static_cast<std::int16_t>(major),
                             static_cast<std::int16_t>(minor));
        // Selection and read share one hold of the driver lock. Otherwise another control could
        // select its own board between the two calls.
        drv.tarn_select_board(static_cast<std::int16_t>(m_board));
        ReadDriverInfo(&desc, m_driverStructSize);
        m_digital = ::IsDigital(&desc) != 0;
        BindDriverExtensions();
    }

    // Real-time mode: only through the hardware driver's own entry.
    if (m_rtModeFn && m_card && m_card->GetRealTimeAllowed()) {
        qx::MutexLock driver(m_driverMutex);
        // The mode is switched on only to read the record as it looks in that mode, and is
        // switched off before the lock is given up. The max_memory seen meanwhile becomes the
        // limit that GetRTModeMaxSamples reports.
        m_rtModeFn(1);
        tarn_driver_info_type rt{};
        ReadDriverInfo(&rt, m_driverStructSize);
        m_rtDepthLimit = rt.max_memory;
        m_rtModeFn(-1);
    }

    MakeDefaultSettingsForCard(&desc, master ? 1 : 0);
    StoreDesc(desc);
    RecalculateNumAcq();
    // RecalculateNumAcq has written the description back through the edit calls, with its marks
    // applied. It is read again here so that m_active and the later steps start from the stored
    // record, not from the older local one.
    desc = CopyDesc();

    {
        qx::MutexLock driver(m_driverMutex);
        tmb_board_info_type tmb{};
        drv.tmb_get_board_info(&tmb);
        // Both 0 and 0xFFFF as unit type count as no time-stamp board. GetTmbParams is called
        // either way, so the period and the bit count get their values from it in both cases.
        m_tmbPresent = tmb.unit_type != 0 && tmb.unit_type != 0xFFFF;
        GetTmbParams(&tmb, &m_tmbPeriod, &m_tmbBits);
    }
    {
        std::lock_guard lock(m_requestLock);
        m_active = desc;
    }
    // When the card's power-on switch is set, m_power keeps its initial value; otherwise the
    // default is worked out from board type, options and version.
    if (!(m_card && m_card->GetPowerOnSwitch()))
        m_power.store(GetDefaultPowerSetting(desc.board_type, desc.options, desc.version));
    if (master) {
        qx::MutexLock driver(m_driverMutex);
        // The table file is read only if this first call answers zero. A slave skips the whole
        // block, so its two table members keep their initial values.
        m_calTableExists = drv.tarn_use_cal_table(-1) != 0;
        if (!m_calTableExists) {
            // The calibration table lies in the settings folder, whatever the
            // current folder is.
            std::string name;
            try {
                // Finding the settings folder may throw. The control is still built then, only
                // without a table from the file: the empty name skips the read below.
                name = (qx::settingsDir() / "caltable.dac").string();
            } catch (const std::exception&) {
                name.clear();
            }
            if (!name.empty())
                m_calTableExists = drv.tarn_read_cal_table(name.c_str()) != 0;
        }
        if (m_calTableExists)
            m_useCalTable.store(true);
    }

    // The first description is written without closing an edit: nobody
    // opened one for it.
    m_request.fetch_or(PowerChanged);
    StoreDesc(desc);
    ConfChanged();

    if (master) {
        if (IQxAbortDialogFactory* factory = m_context ? m_context->AbortDialogFactory() : nullptr)
            m_abortDialog = factory->CreateAbortDialog(*this);
        // The requested pre-trigger size is set from the description first, so that
        // PrepareAcquisition finds it in place. Slaves do neither step here.
        m_preRequested.store(desc.trigger_depth);
        PrepareAcquisition();
    }

    const tarn_driver_info_type active = GetActiveDesc();
    // Rounds the sample width up to whole bytes: 8 bits give (8 + 7) / 8 = 1, 12 bits give 19 / 8
    // = 2. A width of 0 would give 0, which the lower bound turns into 1.
    m_bytesPerSample.store(std::max((active.sample_bits + 7) / 8, 1));
    m_bufferA = std::make_unique<QxCardBuffer>(*this, false, nullptr);
    // On a board with one channel m_bufferB stays null, and GetChannelBuffer(1) then returns null.
    // Code that goes over both buffers has to test for that.
    if (GetNumChannels(active.board_type, active.options, active.version) > 1)
        m_bufferB = std::make_unique<QxCardBuffer>(*this, true, nullptr);
}

IDirectQuillscanControl::~IDirectQuillscanControl()
{
    if (!StopThreadWithin(kThreadStopLimit)) {
        // Whoever deletes a control makes sure its thread has ended (the
        // application keeps a card whose thread is stuck); this is the last
        // resort, as the parts the thread uses go next.
        qWarning("Deleting a card control whose thread still runs: waiting for it.");
        // StopThreadWithin also returns false when only a buffer worker missed the limit. The
        // thread has ended and m_thread is empty in that case, so there is nothing to join.
        if (std::shared_ptr<qx::Thread> thread = GetThread())
            thread->join();
    }
    // The buffers call into this control from their workers (the abort
    // window too, for long reads): they go while it is whole.
    for (auto& b : m_zoomA)
        b.reset();
    for (auto& b : m_zoomB)
        b.reset();
    m_bufferB.reset();
    m_bufferA.reset();
    // The window may still show: destroying the sink closes it, and it never
    // answers a control that is gone.
    m_abortDialog.reset();
    // The power goes off last, after the thread and the buffers, which may still use the driver,
    // have gone. A control without a card leaves the driver alone.
    if (m_card) {
        qx::MutexLock driver(m_driverMutex);
        QxDriver().tarn_power_control(0);
    }
}

// Reads the record through a scratch block as large as the bigger of the two sizes, then copies
// the smaller. If the driver declares 300 bytes and the struct has 200, it writes into 300 and 200
// are copied. If it declares 150, only 150 are copied and the rest of the caller's record keeps
// its contents, so callers pass a zeroed one. The caller holds the driver lock.
void IDirectQuillscanControl::ReadDriverInfo(tarn_driver_info_type* record, std::uint32_t size)
{
    // The driver writes a whole record whatever size it declares.
    const std::size_t scratch = std::max<std::size_t>(size, sizeof(tarn_driver_info_type));
    std::vector<std::uint8_t> block(scratch, 0);
    QxDriver().tarn_get_driver_info(reinterpret_cast<tarn_driver_info_type*>(block.data()));
    std::memcpy(record, block.data(), std::min<std::size_t>(size, sizeof(tarn_driver_info_type)));
}

void IDirectQuillscanControl::BindDriverExtensions()
{
    // Everything goes back to its plain default first. A null function pointer then means that the
    // entry is absent, and callers test the pointer before the call. The group limit stays at
    // 0xFFFE (65534) unless the 32-bit record count entry is found.
    m_groupLimit = 0xFFFE;
    m_rtModeFn = nullptr;
    m_memReadMasterFn = nullptr;
    m_recordCount32Fn = nullptr;
    m_delayTrigger32Fn = nullptr;
    // Only a hardware driver that is already loaded can answer; nothing is
    // ever loaded for this.
    m_cardlink = qx::Library::attach("Cardlink");
    if (!m_cardlink)
        return;
    m_rtModeFn = m_cardlink.function<tarn_rt_mode_fn>("tarn_rt_mode");
    m_delayTrigger32Fn = m_cardlink.function<tarn_delay_trigger_32_fn>("tarn_delay_trigger_32");
    if (m_delayTrigger32Fn)
        m_maxPreTrig = 0xFFFFFFFF;
    m_memReadMasterFn = m_cardlink.function<tarn_mem_read_master_fn>("tarn_mem_read_master");
    m_recordCount32Fn =
        m_cardlink.function<tarn_multiple_record_acquisitions_32_fn>("tarn_multiple_record_acquisitions_32");
    if (m_recordCount32Fn) {
        const tarn_driver_info_type d = CopyDesc();
        m_groupLimit = GetMaxGroupNum(&d);
    }
}

// ---------------------------------------------------------------------------
// Relations

IDirectQuillscanControl* IDirectQuillscanControl::Master()
{
    // Never null: a control without a card, or whose card names no master control, is its own
    // master. Callers use the result without a test.
    IDirectQuillscanControl* master = m_card ? m_card->GetMasterCardControl() : nullptr;
    return master ? master : this;
}

std::shared_ptr<qx::Mutex> IDirectQuillscanControl::MasterConfigMutex() { return Master()->m_configMutex; }

// Lists the other controls of the system, and only for a master card; for a slave or without a
// card the list is empty. Null entries and this control itself are left out, so a loop over master
// and slaves meets the master once. The pointers are not owned.
std::vector<IDirectQuillscanControl*> IDirectQuillscanControl::Slaves()
{
    std::vector<IDirectQuillscanControl*> out;
    if (!m_card || !m_card->IsMasterCard())
        return out;
    const std::int32_t n = m_card->GetSlaveCount();
    for (std::int32_t i = 0; i < n; ++i)
        if (IDirectQuillscanControl* s = m_card->GetSlaveCardControl(i); s && s != this)
            out.push_back(s);
    return out;
}

IQxCardControl* IDirectQuillscanControl::GetMasterControl() { return Master(); }

tarn_driver_info_type IDirectQuillscanControl::CopyDesc()
{
    std::lock_guard lock(m_requestLock);
    return m_desc;
}

void IDirectQuillscanControl::StoreDesc(const tarn_driver_info_type& desc)
{
    std::lock_guard lock(m_requestLock);
    m_desc = desc;
}

bool IDirectQuillscanControl::StoreDescIfUnchanged(const tarn_driver_info_type& expected,
                                                   const tarn_driver_info_type& desc)
{
    std::lock_guard lock(m_requestLock);
    // The records are compared byte for byte, including any padding. The test and the write share
    // one hold of the lock, so no other StoreDesc can slip in between them.
    if (std::memcmp(&m_desc, &expected, sizeof m_desc) != 0)
        return false;
    m_desc = desc;
    return true;
}

tarn_driver_info_type IDirectQuillscanControl::GetActiveDesc()
{
    std::lock_guard lock(m_requestLock);
    return m_active;
}

// ---------------------------------------------------------------------------
// Editing

namespace {
// Edits the calling thread has open, of any control: a thread never waits
// for its own edit to close.
thread_local std::int32_t t_openEdits = 0;
}  // namespace

// Counts edits for the whole system on its master: +1 opens, -1 closes, and 0 only notes that a
// description was written. Two opens and one close leave one edit open and m_editsClosed reset;
// the second close sets it. Open and close must come from the same thread, because t_openEdits is
// kept per thread.
void IDirectQuillscanControl::CountEdit(int delta)
{
    IDirectQuillscanControl* master = Master();
    std::lock_guard lock(master->m_requestLock);
    // Raised on every call, whatever the delta. SnapshotDescs compares this number before and
    // after its copies to learn whether an edit call came in between.
    ++master->m_editCalls;
    if (delta > 0) {
        ++master->m_openEdits;
        ++t_openEdits;
        master->m_editsClosed->reset();
    } else if (delta < 0 && master->m_openEdits > 0) {
        if (--master->m_openEdits == 0)
            master->m_editsClosed->set();
        if (t_openEdits > 0)
            --t_openEdits;
    }
}

std::int32_t IDirectQuillscanControl::GetOpenEditCount()
{
    IDirectQuillscanControl* master = Master();
    std::lock_guard lock(master->m_requestLock);
    return master->m_openEdits;
}

void IDirectQuillscanControl::MarkDesc(tarn_driver_info_type& desc) const
{
    Mark(desc, m_extClockMark, m_indTrigMark.load());
}

std::int32_t IDirectQuillscanControl::GetControlDesc(tarn_driver_info_type* desc, int flags)
{
    // The edit is opened before the record is read, so a snapshot that starts from here on waits
    // for the write that follows. It is opened even for a null record. Each call with bit 0 set
    // needs a closing SetControlDesc or ReleaseControlDecs, or snapshots on other threads wait
    // until a stop.
    if (flags & 1)
        CountEdit(+1);
    if (!desc)
        return 0;
    *desc = CopyDesc();
    MarkDesc(*desc);
    return 0;
}

// Stores the record, announces the change, and only then closes the edit: a thread released by the
// closing finds the request already posted. With a null record the stored description stays as it
// is, but the change is still announced and the edit closed.
std::int32_t IDirectQuillscanControl::SetControlDesc(tarn_driver_info_type* desc)
{
    if (desc)
        StoreDesc(*desc);
    ConfChanged();
    CountEdit(-1);  // closes nothing without an open edit
    return 0;
}

// Stores within an edit and leaves it open, without announcing a change. The call is still
// counted, which makes a snapshot taken at the same time start over.
void IDirectQuillscanControl::NotReleaseSetControlDesc(tarn_driver_info_type* desc)
{
    if (desc)
        StoreDesc(*desc);
    CountEdit(0);
}

// Ends an edit without writing a record, for callers that have already stored theirs with
// NotReleaseSetControlDesc.
void IDirectQuillscanControl::ReleaseControlDecs()
{
    ConfChanged();
    CountEdit(-1);
}

// Copies the descriptions of master and slaves as one consistent set without holding a lock across
// all of them. It notes the edit call count, copies, and repeats if the count has moved: 7 before
// and 8 after means that an edit came in between. Call it on the master, since the counters are
// kept there.
IDirectQuillscanControl::DescSnapshot IDirectQuillscanControl::SnapshotDescs(
    const std::vector<IDirectQuillscanControl*>& slaves)
{
    DescSnapshot snapshot;
    snapshot.slaves.resize(slaves.size());
    for (;;) {
        std::uint64_t calls = 0;
        bool open = false;
        {
            std::lock_guard lock(m_requestLock);
            open = m_openEdits > 0 && t_openEdits == 0;
            calls = m_editCalls;
        }
        // An edit in progress (the user-interface thread, between its read
        // and its write) is waited for; a stop takes the records as they are.
        const bool stopping = StopRequested();
        if (open && !stopping) {
            m_editWaits.fetch_add(1);
            // Waits for the stop event as well, so an edit that is never closed cannot hold up the
            // end of the thread.
            qx::waitAny({m_stopEvent, m_editsClosed});
            continue;
        }
        snapshot.master = CopyDesc();
        for (std::size_t i = 0; i < slaves.size(); ++i)
            snapshot.slaves[i] = slaves[i]->CopyDesc();
        std::lock_guard lock(m_requestLock);
        // A thread with an edit of its own open accepts the first pass, just as a stop does. The
        // others return only when no edit call came during the copies.
        if (stopping || m_editCalls == calls || t_openEdits > 0)
            return snapshot;
    }
}

void IDirectQuillscanControl::Beep() const
{
    if (IQxBeepSink* sink = m_context ? m_context->BeepSink() : nullptr)
        sink->Beep();
}

void IDirectQuillscanControl::SetAcqNum(std::int32_t count)
{
    // The count is held between 1 and the largest the memory allows, with a beep when it had to be
    // changed. With a maximum of 100, a request for 0 becomes 1 and one for 150 becomes 100.
    const std::int32_t most = std::max(GetMaxAcq(), 1);
    if (count < 1) {
        count = 1;
        Beep();
    } else if (count > most) {
        count = most;
        Beep();
    }
    m_acqRequested.store(count);
    tarn_driver_info_type d{};
    // The record goes back with nothing changed but its marks. The pair is there for its effect:
    // SetControlDesc announces the change, and the new count takes part in the next configuration.
    GetControlDesc(&d, 1);
    SetControlDesc(&d);
}

// Asks the driver how many records fit at the present settings and lowers the requested count if
// it is above that; it never raises it. Without multiple record both counts stay as they were. The
// edit pair runs in either case, so each call also announces a configuration change.
void IDirectQuillscanControl::RecalculateNumAcq()
{
    tarn_driver_info_type d{};
    GetControlDesc(&d, 1);
    if (d.multiple_record) {
        std::uint16_t options = m_modeOptions;
        const tarn_driver_info_type active = GetActiveDesc();
        SetCardModeOptionsEx(&active, &options);
        const std::int32_t group = GetGroupSize(&d, static_cast<std::int32_t>(m_preRequested.load()));
        const std::uint32_t maxDepth = m_card ? m_card->GetMaxDepth() : d.depth;
        std::uint32_t t = 0, s = 0, e = 0;
        std::int32_t count;
        {
            qx::MutexLock driver(m_driverMutex);
            // Only the returned count is used here; the three addresses are required outputs and
            // are dropped.
            count = QxDriver().tarn_calculate_mr_addresses(-1, d.board_type, static_cast<std::uint32_t>(group),
                                                           maxDepth, 0, std::uint32_t(d.mode) | options,
                                                           static_cast<float>(m_samplePeriod.load()), &t, &s, &e);
        }
        // The driver's count is cut to the group limit and then raised to at least 1. With a limit
        // of 65534 an answer of 70000 becomes 65534, while 0 or a negative answer becomes 1.
        const std::int32_t largest = std::max(std::min(count, m_groupLimit), 1);
        m_maxAcq.store(largest);
        if (m_acqRequested.load() > largest)
            m_acqRequested.store(largest);
    }
    SetControlDesc(&d);
}

void IDirectQuillscanControl::SetPreTriggerSize(int size)
{
    // A negative size is taken as 0, which keeps the unsigned conversion from turning it into a
    // huge count.
    const std::uint32_t pre = size < 0 ? 0u : static_cast<std::uint32_t>(size);
    IDirectQuillscanControl* master = Master();
    tarn_driver_info_type d{};
    master->GetControlDesc(&d, 1);
    master->m_preRequested.store(pre);
    // The new size must be in place on master and slaves before RecalculateNumAcq runs, because
    // the group size is worked out from m_preRequested. The edit opened above spans the whole
    // sequence, so snapshots on other threads wait until all of it is done.
    for (IDirectQuillscanControl* s : master->Slaves())
        s->m_preRequested.store(pre);
    master->RecalculateNumAcq();
    // RecalculateNumAcq wrote its own copy: write back the one read here
    // only where nothing else changed it.
    master->SetControlDesc(&d);
}

std::uint32_t IDirectQuillscanControl::GetPreTriggerSmpl() { return m_preRequested.load(); }

void IDirectQuillscanControl::_SetTriggerTimeout(std::uint32_t timeout)
{
    m_triggerTimeout.store(static_cast<std::int32_t>(timeout));
    // The value -1 is stored without announcing a change. SetContinuousMode uses this when it
    // switches the mode off and has already posted its own stop.
    if (static_cast<std::int32_t>(timeout) != -1)
        ConfChanged();
}

std::uint32_t IDirectQuillscanControl::_GetTriggerTimeout()
{
    return static_cast<std::uint32_t>(m_triggerTimeout.load());
}

std::uint32_t IDirectQuillscanControl::GetRTModeMaxSamples() { return m_rtDepthLimit; }
std::uint32_t IDirectQuillscanControl::GetMemModeMaxSamples() { return static_cast<std::uint32_t>(m_derivedWord3); }
std::uint32_t IDirectQuillscanControl::GetCurrentConfigMaxSamples() { return GetActiveDesc().max_memory; }

void IDirectQuillscanControl::ResetNullInput(int channels)
{
    if (channels & 1)
        m_nullResetWanted[0].store(true);
    if (channels & 2)
        m_nullResetWanted[1].store(true);
}

std::uint32_t IDirectQuillscanControl::GetTriggerState()
{
    const std::uint32_t low = static_cast<std::uint32_t>(m_derivedWord2.load()) & 0xFF;
    // Both counts are capped at 0x3F, so that 70 reads under way are reported as 63 and no count
    // takes more than six bits of the word.
    const std::uint32_t transfers = std::min<std::uint32_t>(m_transfers.load(), 0x3F);
    const std::uint32_t decimations = std::min<std::uint32_t>(m_decimations.load(), 0x3F);
    return low | transfers << kTransferCountShift | decimations << kDecimationCountShift;
}

int IDirectQuillscanControl::GetBusyState() { return (m_derivedWord2.load() & Busy) ? 1 : 0; }

void IDirectQuillscanControl::SetInvert(int on, int channel)
{
    if (channel != 1 && channel != 2)
        return;
    const bool want = on != 0;
    // The exchange makes a repeated request harmless: only a real change stops the capture and
    // reconfigures. This is the wish alone; IsChannelInverted reports what is in effect.
    if (m_invertRequested[channel - 1].exchange(want) != want)
        ConfChanged();
}

void IDirectQuillscanControl::SetPowerOn(int on)
{
    if (m_power.exchange(on) != on)
        PostRequest(PowerChanged);
}

void IDirectQuillscanControl::UseCaltable(bool on) { m_useCalTable.store(on && m_calTableExists); }
bool IDirectQuillscanControl::IsCalTableInUse() { return m_useCalTable.load(); }
int IDirectQuillscanControl::GetPowerOn() { return m_power.load(); }

void IDirectQuillscanControl::SetRTMode(bool on)
{
    m_rtMode.store(on);
    RecalculateNumAcq();
    ConfChanged();
}

bool IDirectQuillscanControl::IsCalTableExist() { return m_calTableExists; }
void IDirectQuillscanControl::ForceTrig() { PostRequest(ForceRequest); }
TarnControl::EventHandle IDirectQuillscanControl::__GetDataReadyEvent() { return m_dataReadyEvent; }
TarnControl::EventHandle IDirectQuillscanControl::__GetPerformAcqEvent() { return m_performEvent; }
bool IDirectQuillscanControl::IsDecimated() { return m_decimated.load(); }
int IDirectQuillscanControl::GetContinuousMode() { return m_continuous.load(); }
void IDirectQuillscanControl::Stop()
{
    {
        std::lock_guard lock(m_requestLock);
        // The stop count tells RearmAfterChange that a Stop came since the last start. If the
        // start noted 4 and this makes it 5, a later configuration change does not arm again.
        ++m_stops;
        // Only an arm made by a configuration change is taken back. One made by a start stays, so
        // a Stop does not swallow a capture that was asked for explicitly.
        if (m_armedByChange) {
            m_performEvent->reset();
            m_armedByChange = false;
        }
    }
    PostRequest(StopRequest);
}
void IDirectQuillscanControl::Abort() { PostRequest(AbortRequest); }

void IDirectQuillscanControl::SetContinuousMode(int on)
{
    if (on) {
        // Only the step from off to on is announced; a second call with the mode already on does
        // nothing.
        if (m_continuous.exchange(1) == 0)
            TellStateNotice();
        return;
    }
    bool was = false;
    {
        // The capture the thread armed after its last one goes with the
        // mode; a start (One Shot) arms its own afterwards.
        std::lock_guard lock(m_requestLock);
        was = m_continuous.exchange(0) != 0;
        if (was) {
            ++m_stops;
            // Unlike Stop, this takes back the pending arm whoever made it. The mode flag is
            // cleared under the same lock, so RearmContinuous either armed before this point and
            // is undone here, or sees the mode off.
            m_performEvent->reset();
            m_armedByChange = false;
        }
    }
    if (was) {
        // Called after the block above has ended, since Stop takes m_requestLock itself.
        Stop();
        _SetTriggerTimeout(static_cast<std::uint32_t>(-1));
        TellStateNotice();
    }
}

void IDirectQuillscanControl::RearmContinuous()
{
    std::lock_guard lock(m_requestLock);
    if (m_continuous.load()) {
        m_stopsAtArm = m_stops;
        m_armedByChange = false;
        m_performEvent->set();
    }
}

void IDirectQuillscanControl::RearmAfterChange()
{
    std::lock_guard lock(m_requestLock);
    // A change may arm the next capture only while no Stop has come since the count was noted.
    // Otherwise altering a setting after a Stop would start the card again.
    if (m_stops != m_stopsAtArm)
        return;
    m_armedByChange = true;
    m_performEvent->set();
}

void IDirectQuillscanControl::TakeArm()
{
    std::lock_guard lock(m_requestLock);
    // Every arm records the Stop count it was made at (a change re-arms
    // only while no Stop came since the start, so the start's count holds).
    m_armTaken = true;
    m_stopsAtTake = m_stopsAtArm;
    // The event is taken: a Stop has nothing left to take back.
    m_armedByChange = false;
}

void IDirectQuillscanControl::SetNullInput(int channels)
{
    if (!(channels & 3))
        return;
    if (channels & 1)
        m_offsetAdjustWanted[0].store(true);
    if (channels & 2)
        m_offsetAdjustWanted[1].store(true);
    ConfChanged();
}

std::int32_t IDirectQuillscanControl::GetMaxAcq() { return m_maxAcq.load(); }
std::int32_t IDirectQuillscanControl::GetAcq() { return m_acqRequested.load(); }
void IDirectQuillscanControl::ResetRequestAbort() { m_discardPending.store(true); }
int IDirectQuillscanControl::GetDecimatingState() { return m_transfers.load() != 0 ? 1 : 0; }

void IDirectQuillscanControl::__SetupHorizontalAveraging()
{
    const QxSuperRes sr = m_card ? m_card->GetSuperRes() : QxSuperRes{};
    m_averagingOn.store(sr.on);
    // The factor is 1 whenever averaging is off, and also when it is on with a factor of 0, so it
    // can be used as a divisor without a test.
    m_averagingFactor.store(sr.on ? static_cast<std::int32_t>(std::max<std::uint32_t>(sr.factor, 1)) : 1);
}

std::int32_t IDirectQuillscanControl::_GetDeltaTrigger() { return m_usablePre.load(); }
std::uint32_t IDirectQuillscanControl::_GetMaxPreTrig() { return m_maxPreTrig; }

std::int16_t IDirectQuillscanControl::GetCaptruredLevel(int engine)
{
    // Read from the active description, not from the one under edit, so a level the user is just
    // changing does not show up here. Every engine number other than 0 means the second trigger.
    const tarn_driver_info_type a = GetActiveDesc();
    return static_cast<std::int16_t>(engine == 0 ? a.trigger_level : a.trigger2_level);
}

std::int16_t IDirectQuillscanControl::GetCaptruredSource(int engine)
{
    const tarn_driver_info_type a = GetActiveDesc();
    return static_cast<std::int16_t>(engine == 0 ? a.trigger_source : a.trigger2_source);
}

void IDirectQuillscanControl::EnableBusyTimeout() { m_busyTimeout.store(true); }
void IDirectQuillscanControl::RemoveEnsurePre() { m_enforcePre.store(false); }
std::int32_t IDirectQuillscanControl::GetDmbBufferSize() { return m_dmbLimit.load(); }
void IDirectQuillscanControl::ForceIndTrig() { m_indTrigMark.store(true); }
void IDirectQuillscanControl::DisplayAborted() { m_reportAborted.store(0); }

// Posts the change to this control and, for a slave, to its master too: only a control that is not
// a slave runs an acquisition thread, so the master's has to be woken. The change counter is kept
// on the master alone. StopRequest goes along with it because a capture under way still runs with
// the old settings.
void IDirectQuillscanControl::ConfChanged()
{
    IDirectQuillscanControl* master = Master();
    master->m_configChanges.fetch_add(1);
    PostRequest(ConfigChanged | StopRequest);
    if (master != this)
        master->PostRequest(ConfigChanged | StopRequest);
}

// ---------------------------------------------------------------------------
// The buffers' view

std::shared_ptr<qx::Event> IDirectQuillscanControl::RequestVersion(std::int64_t version)
{
    std::uint64_t count = 0;
    return RequestVersionCounted(version, count);
}

// Asks for data of the given version and returns the event to wait on. Only a version other than
// the last one resets the event and sets the update event, so several readers of one version share
// one request. The count is taken under the lock that SignalDataReady uses; a later signal shows
// as a higher count even if the event was reset since.
std::shared_ptr<qx::Event> IDirectQuillscanControl::RequestVersionCounted(std::int64_t version,
                                                                          std::uint64_t& readyCount)
{
    std::lock_guard lock(m_requestLock);
    if (version != m_lastRequestedVersion) {
        m_lastRequestedVersion = version;
        m_dataReadyEvent->reset();
        m_updateEvent->set();
    }
    readyCount = m_dataReadyCount;
    return m_dataReadyEvent;
}

std::uint64_t IDirectQuillscanControl::GetDataReadyCount()
{
    std::lock_guard lock(m_requestLock);
    return m_dataReadyCount;
}

void IDirectQuillscanControl::RestartRequests()
{
    std::lock_guard lock(m_requestLock);
    m_stopsAtArm = m_stops;
    m_armedByChange = false;
    m_performEvent->set();
}

bool IDirectQuillscanControl::LockData(int flags, std::chrono::milliseconds timeout)
{
    // If both flags are given, shared wins; with neither, nothing is locked and the answer is
    // true. UnlockData decides in the same order, so pass it the same flags.
    if (flags & kQxLockShared)
        return m_dataLock->lockShared(timeout);
    if (flags & kQxLockExclusive)
        return m_dataLock->lockExclusive(timeout);
    return true;
}

bool IDirectQuillscanControl::UnlockData(int flags)
{
    if (flags & kQxLockShared)
        return m_dataLock->unlockShared();
    if (flags & kQxLockExclusive)
        return m_dataLock->unlockExclusive();
    return true;
}

double IDirectQuillscanControl::GetSamplePeriod() { return m_samplePeriod.load(); }
std::int32_t IDirectQuillscanControl::GetRecordDepth() { return m_captureLength.load(); }
std::int32_t IDirectQuillscanControl::GetCapturedRecordCount() { return Master()->m_recordsSet.load(); }
bool IDirectQuillscanControl::HasTimeStampBoard() { return m_tmbPresent; }

void IDirectQuillscanControl::GetTimeStampParameters(double* increment, std::int32_t* counterBits)
{
    if (increment)
        *increment = m_tmbPeriod;
    if (counterBits)
        *counterBits = m_tmbBits;
}

bool IDirectQuillscanControl::GetHorizontalAveraging(std::int32_t* factor)
{
    const bool on = m_averagingOn.load();
    if (factor)
        *factor = on ? m_averagingFactor.load() : 1;
    return on;
}

bool IDirectQuillscanControl::IsChannelInverted(int channel)
{
    // The range test comes first and guards the index: channels 1 and 2 map to entries 0 and 1,
    // and any other number gives false.
    return (channel == 1 || channel == 2) && m_invertInEffect[channel - 1].load();
}

bool IDirectQuillscanControl::IsInvertRequested(int channel) const
{
    return (channel == 1 || channel == 2) && m_invertRequested[channel - 1].load();
}

bool IDirectQuillscanControl::IsNullInputCorrected(int channel)
{
    return (channel == 1 || channel == 2) && m_offsetAdjusted[channel - 1].load();
}

int IDirectQuillscanControl::GetDecimationMethod() { return QxApp().defaultDecimationMethod.load() == 1 ? 1 : 0; }

// Keeps the number of reads or decimations under way, which GetTriggerState and GetDecimatingState
// report. Each count up needs its count down, or the display goes on showing a read.
void IDirectQuillscanControl::CountCardRead(bool decimating, int delta)
{
    std::atomic<std::uint32_t>& counter = decimating ? m_decimations : m_transfers;
    // The state display tells reads under way apart from none: a count
    // that leaves or reaches zero is news for it.
    if (delta >= 0) {
        if (counter.fetch_add(static_cast<std::uint32_t>(delta)) == 0 && delta > 0)
            TellStateNotice();
        return;
    }
    // Never below zero: an unbalanced decrement would borrow.
    std::uint32_t v = counter.load();
    const auto down = static_cast<std::uint32_t>(-delta);
    // A failed exchange reloads v, so each try works on the current value, and after the loop v
    // holds the count before the change. From 2, a decrement of 3 stores 0 and tells the display;
    // from 0 it stores 0 again and stays quiet.
    while (!counter.compare_exchange_weak(v, v >= down ? v - down : 0)) {}
    if (v != 0 && v <= down)
        TellStateNotice();
}

std::shared_ptr<qx::Event> IDirectQuillscanControl::GetRecordChangeEvent() { return m_reReadEvent; }

QxZoomCondition IDirectQuillscanControl::CopyZoomCondition(const QxZoomCondition& window)
{
    std::lock_guard lock(m_requestLock);
    return window;
}

// ---------------------------------------------------------------------------
// Further operations

void IDirectQuillscanControl::LockDriverAccess(bool take)
{
    // Every call with true needs one with false, from the same thread. No guard releases the mutex
    // if the caller leaves early.
    if (take)
        m_driverMutex->lock();
    else
        m_driverMutex->unlock();
}

void IDirectQuillscanControl::SignalDataReady()
{
    std::lock_guard lock(m_requestLock);
    // Count and event change under one lock, so RequestVersionCounted never sees one without the
    // other.
    ++m_dataReadyCount;
    m_dataReadyEvent->set();
}

QxCardBuffer* IDirectQuillscanControl::GetChannelBuffer(int index)
{
    // Channels are numbered from 0 here, but from 1 in GetZoomBuffer.
    if (index == 0)
        return m_bufferA.get();
    if (index == 1)
        return m_bufferB.get();
    return nullptr;
}

bool IDirectQuillscanControl::SetZoomCondition(const QxZoomCondition& condition, int window)
{
    if (window < 0 || window >= kZoomSlots)
        return false;
    std::lock_guard lock(m_requestLock);
    m_zoom[static_cast<std::size_t>(window)] = condition;
    return true;
}

QxZoomCondition* IDirectQuillscanControl::GetZoomCondition(int window)
{
    if (window < 0 || window >= kZoomSlots)
        return nullptr;
    // Points into the array itself, not to a copy, and the lock is not held for the caller.
    // SetZoomCondition may write the entry at any time; CopyZoomCondition gives a coherent copy.
    return &m_zoom[static_cast<std::size_t>(window)];
}

QxCardBuffer* IDirectQuillscanControl::GetZoomBuffer(int channel, int window)
{
    if (window < 0 || window >= kZoomSlots)
        return nullptr;
    const auto w = static_cast<std::size_t>(window);
    // The result is null for a valid window too, as long as FinishInit has not made zoom buffers,
    // and for channel 2 of a board with one channel.
    if (channel == 1)
        return m_zoomA[w].get();
    if (channel == 2)
        return m_zoomB[w].get();
    return nullptr;
}

std::uint32_t IDirectQuillscanControl::GetCaptureTimeEstimate() { return m_captureEstimate.load(); }

std::shared_ptr<qx::Thread> IDirectQuillscanControl::GetThread() const
{
    // The caller gets its own share of the thread object. It can join without holding
    // m_threadLock, and the object stays valid if m_thread is cleared meanwhile.
    std::lock_guard lock(m_threadLock);
    return m_thread;
}

// Checks that the largest read fits the address space and makes the zoom buffers for deep memory.
// All that can throw comes before the first member is changed, so a failure leaves the control as
// it was.
void IDirectQuillscanControl::FinishInit()
{
    const tarn_driver_info_type d = CopyDesc();
    QxApplicationCore& app = QxApp();
    const std::int64_t appLimit = std::max<std::int32_t>(app.maxBufferSize.load(), 0);
    const std::int64_t limit = std::min<std::int64_t>(appLimit, d.max_memory);
    const std::int64_t bytes = std::max(m_bytesPerSample.load(), 1);
    const bool twoChannels = GetNumChannels(d.board_type, d.options, d.version) > 1;
    // The address space of the largest read of each channel must exist;
    // the pages are committed per capture (BufferRealloc).
    const auto need = static_cast<std::size_t>(limit * bytes + 4096);
    for (int channel = 0; channel < (twoChannels ? 2 : 1); ++channel) {
        // Each probe lives for one pass of the loop only; nothing of it is kept.
        qx::PageBlock probe = qx::PageBlock::reserve(need);
        if (!probe)
            throw std::bad_alloc();
    }
    std::array<std::unique_ptr<QxCardBuffer>, kZoomSlots> zoomA, zoomB;
    // Zoom buffers are made when the card's memory exceeds a quarter of the application's limit:
    // with a limit of 8,000,000 samples, from 2,000,001 on. Once made they are kept, and a second
    // call does not replace them.
    const bool deep = std::int64_t(d.max_memory) > appLimit / 4;
    if (deep && !m_zoomCreated) {
        for (std::size_t i = 0; i < kZoomSlots; ++i) {
            zoomA[i] = std::make_unique<QxCardBuffer>(*this, false, &m_zoom[i]);
            if (twoChannels)
                zoomB[i] = std::make_unique<QxCardBuffer>(*this, true, &m_zoom[i]);
        }
    }
    m_derivedWord3 = static_cast<std::int32_t>(limit);
    if (deep && !m_zoomCreated) {
        m_zoomA = std::move(zoomA);
        m_zoomB = std::move(zoomB);
        m_zoomCreated = true;
    }
}

// ---------------------------------------------------------------------------
// The thread

void IDirectQuillscanControl::StartThread()
{
    // Slaves have no acquisition thread of their own; the master's serves them.
    if (m_card && !m_card->IsMasterCard())
        return;
    std::lock_guard lock(m_threadLock);
    if (m_thread && !m_thread->finished()) {
        if (!m_stopEvent->isSet())
            return;  // it runs
        // A thread stopped a moment ago is still on its way out.
        if (!m_thread->join(kThreadStopLimit)) {
            qWarning("The acquisition thread that was asked to stop still runs; no new thread starts.");
            return;
        }
    }
    if (m_thread) {
        // The thread has finished at this point, so the join returns at once and only completes
        // its end before the object goes.
        m_thread->join();
        m_thread.reset();
    }
    // A control that was stopped before (its card left a system) starts
    // afresh: its stop event and its buffers' workers too.
    m_stopEvent->reset();
    if (m_bufferA)
        m_bufferA->StartWorker();
    if (m_bufferB)
        m_bufferB->StartWorker();
    // Written straight into the word, without a wake: no thread is waiting yet, and the new one
    // finds the bit when it looks.
    m_request.fetch_or(ConfigChanged);
    m_thread = qx::Thread::start([this] { AcquisitionThread(); }, qx::ThreadPriority::BelowNormal, "QxAcquisition");
}

void IDirectQuillscanControl::StopControlThread() { StopThreadWithin(kThreadStopLimit); }

void IDirectQuillscanControl::StopBufferWorkers()
{
    for (QxCardBuffer* b : {m_bufferA.get(), m_bufferB.get()})
        if (b)
            b->StopWorker();
    for (auto* zooms : {&m_zoomA, &m_zoomB})
        for (auto& b : *zooms)
            if (b)
                b->StopWorker();
}

// Stops the thread and the channel buffers' workers under one common deadline. With a limit of
// 5000 ms, a worker that takes 2000 leaves 3000 for the rest. Without a thread it returns true at
// once and does not touch the workers. False means that the thread or a worker did not end in
// time.
bool IDirectQuillscanControl::StopThreadWithin(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    const auto left = [&end] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()),
                        std::chrono::milliseconds::zero());
    };
    std::shared_ptr<qx::Thread> thread = GetThread();
    if (!thread)
        return true;
    // The capture is abandoned first: the thread then sets data-ready at
    // once, so that the buffers' workers, which wait for it in slices, end
    // without waiting out their slice.
    Abort();
    m_stopEvent->set();
    WakeCaptureWaits();
    bool stopped = true;
    for (QxCardBuffer* b : {m_bufferA.get(), m_bufferB.get()})
        if (b)
            stopped = b->StopWorkerWithin(left()) && stopped;
    // Every wait and poll of the thread watches the stop event, so it ends
    // within about a second even with a driver that stays busy; only a
    // driver call that never returns holds it longer.
    if (!thread->join(left())) {
        qWarning(
            "The acquisition thread did not end within %lld ms of its stop (a driver call that does not "
            "return?); it ends on its own.",
            static_cast<long long>(limit.count()));
        return false;
    }
    std::lock_guard lock(m_threadLock);
    // Cleared only if it is still the thread that was joined; StartThread may have put a new one
    // there in the meantime.
    if (m_thread == thread)
        m_thread.reset();
    return stopped;
}

bool IDirectQuillscanControl::StopRequested() const { return m_stopEvent->isSet(); }

bool IDirectQuillscanControl::TakeForceRequest()
{
    // Reading and clearing are one atomic step, so a forced trigger is served once and one posted
    // right afterwards is not lost.
    return (m_request.fetch_and(~std::uint32_t(ForceRequest)) & ForceRequest) != 0;
}

void IDirectQuillscanControl::StateOr(std::uint32_t bits)
{
    // The old word comes from the atomic operation itself. Two threads that change different bits
    // at once each see their own transition, and neither notice is missed.
    const auto before = static_cast<std::uint32_t>(m_derivedWord2.fetch_or(static_cast<std::int32_t>(bits)));
    StateChanged(before, before | bits);
}

void IDirectQuillscanControl::StateClear(std::uint32_t bits)
{
    const auto before = static_cast<std::uint32_t>(m_derivedWord2.fetch_and(~static_cast<std::int32_t>(bits)));
    StateChanged(before, before & ~bits);
}

void IDirectQuillscanControl::StateStore(std::uint32_t word)
{
    const auto before = static_cast<std::uint32_t>(m_derivedWord2.exchange(static_cast<std::int32_t>(word)));
    StateChanged(before, word);
}

void IDirectQuillscanControl::StateChanged(std::uint32_t before, std::uint32_t after)
{
    // The exclusive or leaves the bits that differ: from 0x5 to 0x4 that is 0x1. Setting a bit
    // that is already set gives 0 and no notice.
    if ((before ^ after) & kNoticedStates)
        TellStateNotice();
}

void IDirectQuillscanControl::TellStateNotice()
{
    std::lock_guard lock(m_stateNoticeLock);
    if (m_stateNotice)
        m_stateNotice();
}

void IDirectQuillscanControl::SetStateNotice(StateNotice notice)
{
    // The old notice goes outside the lock: whatever it holds is let go
    // without the lock held.
    StateNotice old;
    {
        std::lock_guard lock(m_stateNoticeLock);
        old = std::exchange(m_stateNotice, std::move(notice));
    }
}

void IDirectQuillscanControl::PostRequest(std::uint32_t bits)
{
    // Only a change is news: the waits serve the word as it stands, and
    // their own repeated forcing must not keep waking them.
    const std::uint32_t before = m_request.fetch_or(bits);
    // With StopRequest already pending, another StopRequest wakes nobody, while ConfigChanged
    // together with StopRequest does, as one of the two bits is new.
    if ((before & bits) != bits)
        WakeCaptureWaits();
}

void IDirectQuillscanControl::WakeCaptureWaits() { m_requestEvent->set(); }

void IDirectQuillscanControl::OpenDriverChange()
{
    m_driverChange = qx::openNamedEvent(tarn::kStateChangeEventName);
    // Without the driver's event no relay is made either, and PausePoll falls back to yielding and
    // sleeping.
    if (!m_driverChange)
        return;
    m_driverRelay = qx::Event::create(qx::Event::Reset::Auto);
    DriverChangeRelays& r = driverChangeRelays();
    std::lock_guard lock(r.lock);
    r.relays.push_back(m_driverRelay);
}

void IDirectQuillscanControl::CloseDriverChange()
{
    if (m_driverRelay) {
        DriverChangeRelays& r = driverChangeRelays();
        std::lock_guard lock(r.lock);
        // The relay leaves the list before the pointer is dropped. A stale entry would be kept
        // alive and set at every driver change.
        std::erase(r.relays, m_driverRelay);
    }
    m_driverRelay.reset();
    m_driverChange.reset();
}

// Waits between two looks at the driver, until `due` at the latest. With the driver's event it
// sleeps until something happens; without it, it yields a few times and then sleeps for growing
// spells.
void IDirectQuillscanControl::PausePoll(PollBackoff& backoff, std::chrono::steady_clock::time_point due)
{
    using std::chrono::microseconds;
    const auto now = std::chrono::steady_clock::now();
    const auto left = [&](microseconds most) {
        // Gives the shorter of the spell and the time to the deadline, and zero once that has
        // passed: with a spell of 500 µs and 200 µs to go, it is 200. Rounding up keeps a
        // remainder below one microsecond from becoming a wait of zero.
        return due - now > most ? most : std::max(std::chrono::ceil<microseconds>(due - now), microseconds::zero());
    };
    if (m_driverChange) {
        // Nothing to poll for until the driver, a request or `due` says so.
        const std::array<qx::WaitablePtr, 3> wake{m_requestEvent, m_driverChange, m_driverRelay};
        const qx::WaitResult r =
            due == std::chrono::steady_clock::time_point::max()
                ? qx::waitAny(wake)
                : qx::waitAnyFor(wake, std::max(std::chrono::ceil<microseconds>(due - now), microseconds::zero()));
        // Index 1 is the driver's own event. A wake through the relay, index 2, is not passed on
        // again: whoever took the event has set all the relays already, and the waits would
        // otherwise keep waking each other.
        if (r.acquired() && r.index == 1)
            passOnDriverChange(m_driverRelay.get());
        return;
    }
    if (backoff.round < kPollYields) {
        ++backoff.round;
        std::this_thread::yield();
        return;
    }
    const std::array<qx::WaitablePtr, 1> wake{m_requestEvent};
    if (qx::waitAnyFor(wake, left(backoff.sleep)).acquired()) {
        // A request came: poll again at once, then back off anew.
        backoff = PollBackoff{};
        return;
    }
    // Each idle round doubles the sleep up to the longest one allowed: 100, 200, 400 µs and so on.
    // A quiet card costs little time that way, while a request still ends the sleep at once.
    backoff.sleep = std::min(backoff.sleep * 2, microseconds(kLongestPollSleep));
}

// ---------------------------------------------------------------------------
// The abort window's answers

bool IDirectQuillscanControl::AbortDialogOpened()
{
    std::int32_t expected = 0;
    // Moves the window state from 0 to 2. If that fails, expected holds the state found: 2 means
    // the window is already open and is accepted too, while 1, left by AbortDialogClosed, gives
    // false.
    if (m_abortWindowState.compare_exchange_strong(expected, 2))
        return true;
    return expected == 2;
}

void IDirectQuillscanControl::AbortDialogClosed(bool abort, std::uint8_t optionBits, bool defaultAbort)
{
    if (abort) {
        Abort();
        for (IDirectQuillscanControl* s : Slaves())
            s->Abort();
    }
    m_abortOptionBits.store(optionBits);
    m_abortDefaultAbort.store(defaultAbort);
    QxApplicationCore& app = QxApp();
    // Two of the answers also go to the application, so they hold beyond this control. Only bit
    // 0x10 decides the first: option bits of 0x30 set it, 0x20 clears it.
    app.noAbortDialog.store((optionBits & 0x10) != 0);
    app.alwaysAbort.store(defaultAbort);
    // Only the StopRequest bit is taken out of the word; an abort posted above stays pending.
    m_request.fetch_and(~std::uint32_t(StopRequest));
    // Set after the answers are stored, so a thread that sees state 1 reads the new option bits
    // and default.
    m_abortWindowState.store(1);
    m_abortShown.store(false);
}

std::uint8_t IDirectQuillscanControl::GetAbortDialogOptionBits() { return m_abortOptionBits.load(); }
bool IDirectQuillscanControl::GetAbortDialogDefaultAbort() { return m_abortDefaultAbort.load(); }
