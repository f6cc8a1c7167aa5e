// QxCard: construction, channel lookup, queries and the sample-rate table.
#include "app/model/card.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "app/core/helpers.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/drivertable.h"
#include "app/model/modelsinks.h"
#include "platform/text/text.h"

namespace {
constexpr double kDefaultPeriodNs = 1000.0;
constexpr double kDefaultExternalRate = 10000000.0;

// The length is bounded by the array, so a text that fills it without a terminating zero is still
// read correctly.
std::string RowText(const SRTableRow& row) { return std::string(row.text, strnlen(row.text, sizeof(row.text))); }
bool IsExtClkRow(const SRTableRow& row) { return row.multiplier == tarn::kMultExternal; }

// The smallest number of bits whose power of two reaches v: 4 gives 2, 5 gives 3, and both 0 and 1
// give 0. Values above 2^31 stop at 32.
std::uint32_t CeilLog2(std::uint32_t v)
{
    std::uint32_t bits = 0;
    while (bits < 32 && (std::uint64_t(1) << bits) < v)
        ++bits;
    return bits;
}
}  // namespace

// ---------------------------------------------------------------------------
// The locked edit

QxCardEdit::QxCardEdit(IDirectQuillscanControl* control) : m_control(control)
{
    // The argument 1 reads the record and keeps it held until a commit or release; RefreshRecord
    // passes 0 and holds nothing. With a null control nothing is held and every member of the edit
    // does nothing.
    if (m_control) {
        m_control->GetControlDesc(&m_record, 1);
        m_held = true;
    }
}

QxCardEdit::~QxCardEdit()
{
    // An edit that was never committed is given up here, and its changes to the record copy are
    // dropped.
    if (m_held)
        m_control->ReleaseControlDecs();
}

void QxCardEdit::Commit()
{
    if (!m_held)
        return;
    m_control->SetControlDesc(&m_record);
    // Writing the record also ends the hold, so the flag is cleared to keep the destructor from
    // releasing a second time.
    m_held = false;
}

void QxCardEdit::CommitKeep()
{
    // The hold stays, so the caller can go on changing the record and commit again; the destructor
    // still releases it.
    if (m_held)
        m_control->NotReleaseSetControlDesc(&m_record);
}

void QxCardEdit::Release()
{
    if (!m_held)
        return;
    m_control->ReleaseControlDecs();
    m_held = false;
}

// ---------------------------------------------------------------------------
// Construction and destruction

QxCard::QxCard(std::int32_t& boardNumber, std::int32_t slaveCount, const QxCommandLineInfo& commandLine, QxCard* master,
               const QxAppContext* context)
    : QxObject(QxImageIndex::kCard)
{
    // A master points at itself, so code can go through m_master on any card without a null test.
    m_master = master ? master : this;
    m_multiCard = master != nullptr || slaveCount > 0;
    m_realTimeAllowed = commandLine.m_bRealTime;
    m_powerOnSwitch = commandLine.m_bPowerOn;
    m_declaredSlaves = master ? 0 : std::max(slaveCount, 0);

    // The loop repeats only to step over digital boards. boardNumber is a reference, so the caller
    // learns which board the card finally took.
    for (;;) {
        m_boardNumber = boardNumber;
        // A master on board 3 has position 1, and its slave on board 4 gets 4 - 3 + 1 = 2.
        m_position = master ? boardNumber - master->m_boardNumber + 1 : 1;
        // The driver answers with the board number when the selection succeeds; any other answer
        // ends the search and leaves the card invalid, without a control.
        if (QxDriver().tarn_select_board(static_cast<std::int16_t>(boardNumber)) != boardNumber) {
            m_valid = false;
            return;
        }
        try {
            m_control = std::make_unique<IDirectQuillscanControl>(this, commandLine.m_bExternalClock,
                                                                  commandLine.m_nModeOptions, context);
        } catch (const std::bad_alloc&) {
            // Only a failed allocation is turned into an invalid card; any other exception from
            // the control leaves this constructor.
            m_control.reset();
            m_valid = false;
            return;
        }
        if (commandLine.m_bBusyTimeout)
            m_control->EnableBusyTimeout();
        if (commandLine.m_bDisplayAborted)
            m_control->DisplayAborted();
        if (commandLine.m_bRemoveEnsuredPreTrigger) {
            m_control->RemoveEnsurePre();
            m_ensurePreTrigger = false;
        }
        if (commandLine.m_bIndependentTrigger)
            m_control->ForceIndTrig();
        if (!commandLine.m_bDigitalBoards && m_control->IsDigital()) {
            // The control of the skipped board goes before the next board is selected. The step
            // covers the whole group: a digital master on board 1 with two slaves moves the search
            // to board 4.
            m_control.reset();
            boardNumber += std::max(slaveCount, 0) + 1;
            continue;
        }
        break;
    }

    // The channel count, the triggers, the rate table and the name below are all derived from this
    // record, so it has to be read first.
    RefreshRecord();
    m_channelsPerCard = std::max(::GetNumChannels(m_record.board_type, m_record.options, m_record.version), 0);
    m_nullInputAvailable = ::IsNullInputAvailable(m_record.board_type, m_record.options, m_record.version) != 0;

    for (std::int32_t n = 0; n < m_channelsPerCard; ++n) {
        auto channel = std::make_unique<QxChannel>(this, n);
        // A channel without a buffer makes the card invalid, but construction goes on, so the
        // channel list keeps its full length and its indexes.
        if (!channel->GetBuffer())
            m_valid = false;
        // The object stays where it is when its owner moves into the list, so the plain pointer
        // remains usable for the numbering that follows.
        QxChannel* c = channel.get();
        m_channels.push_back(std::move(channel));
        c->SetNumber(c->GetSystemChannelNumber());
    }

    // Built after the channels, because GetTriggerSourceByIndex turns a channel source code into a
    // pointer from m_channels.
    for (std::int32_t i = 0; i < ::GetCardTriggerNum(m_record.board_type, m_record.options, m_record.version); ++i)
        m_triggers.push_back(std::make_unique<QxTrigger>(this, GetTriggerSourceByIndex(i)));

    // Slaves take the boards right after the master's: with the master on board 1, two slaves get
    // boards 2 and 3. Each is built with a slave count of 0, so groups do not nest.
    for (std::int32_t k = 0; k < m_declaredSlaves; ++k) {
        std::int32_t slaveBoard = boardNumber + k + 1;
        auto slave = std::make_unique<QxCard>(slaveBoard, 0, commandLine, this, context);
        if (!slave->IsValid()) {
            // One invalid slave ends the construction at once, leaving the rate table and the name
            // of the master unfilled. Callers must test IsValid before using the card.
            m_valid = false;
            return;
        }
        m_slaves.push_back(std::move(slave));
    }

    m_patternOption = (m_record.options & 0x80) != 0;
    m_preTriggerInMultipleRecord = (m_record.options & 0x400000) != 0 || commandLine.m_bTransferMode;

    // The number of cards in the group, 1 for a single card or a slave; the table is requested for
    // that number.
    const std::int32_t tableMode = m_declaredSlaves + 1;
    // The first call has no buffer and yields the size in bytes; the second fills the rows.
    const std::int32_t bytes =
        ::GetCardSRTable(tableMode, m_record.board_type, m_record.options, m_record.version, nullptr, 0);
    if (bytes > 0) {
        try {
            m_rateTable.resize(static_cast<std::size_t>(bytes) / sizeof(SRTableRow));
            if (!m_rateTable.empty()) {
                const std::int32_t got = ::GetCardSRTable(
                    tableMode, m_record.board_type, m_record.options, m_record.version, m_rateTable.data(),
                    static_cast<std::int32_t>(m_rateTable.size() * sizeof(SRTableRow)));
                // Keeps only the rows the second call reports as written. The size can shrink but
                // not grow, and a negative answer counts as no rows.
                m_rateTable.resize(std::min<std::size_t>(
                    m_rateTable.size(), static_cast<std::size_t>(std::max(got, 0)) / sizeof(SRTableRow)));
            }
        } catch (const std::bad_alloc&) {
            m_rateTable.clear();
        }
    }
    if (m_rateTable.empty())
        m_valid = false;  // no table: period 1000 ns, no rate text

    // Needs the finished table. It selects the row that matches the record and fills the cached
    // period and skip count.
    FindCurrentSampleRateRow();
    BuildName(m_declaredSlaves);
    {
        // Selecting a board and querying it are two driver calls, so the named mutex is held
        // across both to keep another holder from selecting a different board in between.
        qx::MutexLock driver(qx::createNamedMutex(kDriverAccessMutexName));
        QxDriver().tarn_select_board(static_cast<std::int16_t>(m_boardNumber));
        m_multipleRecordAvailable = QxDriver().tarn_detect_multiple_record();
    }
}

QxCard::~QxCard()
{
    // The master's acquisition thread reads the slave controls: stop it
    // before anything goes.
    if (m_master == this && m_control)
        m_control->StopControlThread();
    // The workers of the control's buffers ask this card for the master's
    // control: they end before the card lets its control go.
    if (m_control)
        m_control->StopBufferWorkers();
    m_channels.clear();  // their buffers belong to the control
    m_triggers.clear();
    // The slaves go while the master's control still exists, since their buffer workers ask for
    // that control until they have ended.
    m_slaves.clear();
    m_control.reset();
    m_rateTable.clear();
}

bool QxCard::StopThreadsWithin(std::chrono::milliseconds limit)
{
    // A card without a control, or a slave, has no control thread of its own to stop here and
    // counts as stopped.
    bool stopped = !m_control || m_master != this || m_control->StopThreadWithin(limit);
    for (auto& slave : m_slaves)
        if (IDirectQuillscanControl* c = slave->m_control.get())
            for (int i = 0; i < 2; ++i)
                if (QxCardBuffer* b = c->GetChannelBuffer(i))
                    stopped = b->StopWorkerWithin(limit) && stopped;
    return stopped;
}

// A slave on board 2 gets "-2" after the card name, a master with two slaves gets "(3)" for the
// size of the group, and a single card keeps the plain name.
void QxCard::BuildName(std::int32_t slaveCount)
{
    char buffer[20] = {};
    ::CreateCardName(m_record.board_type, m_record.options, m_record.version, buffer, 20);
    // Forces an end within the buffer, which limits the library's part of the name to 19
    // characters.
    buffer[19] = 0;
    m_name.assign(buffer, strnlen(buffer, sizeof(buffer)));
    if (m_master != this)
        m_name += qx::format("-%d", m_boardNumber);
    else if (slaveCount > 0)
        m_name += qx::format("(%d)", slaveCount + 1);
}

// Overwrites m_record and returns a copy of it; without a control the last record is returned
// unchanged. Because the member is written, a query that may run on another thread reads into a
// local record, as GetMaxDepth() does.
tarn_driver_info_type QxCard::RefreshRecord()
{
    if (m_control)
        m_control->GetControlDesc(&m_record, 0);
    return m_record;
}

std::int32_t QxCard::GetBoardModes()
{
    // This and the following queries refresh the record first, so the answers follow the current
    // settings. The leading :: selects the library function; without it the member of the same
    // name would hide it.
    const tarn_driver_info_type r = RefreshRecord();
    return ::GetCardModes(r.board_type, r.options, r.version);
}

void QxCard::GetSkipLimits(std::int32_t* lowest, std::int32_t* highest)
{
    const tarn_driver_info_type r = RefreshRecord();
    ::GetSkipLimits(r.board_type, r.options, r.version, r.mode, lowest, highest);
}

bool QxCard::CheckExtClockRate(double* rate)
{
    const tarn_driver_info_type r = RefreshRecord();
    return ::CheckExtRateLimit(r.board_type, r.options, r.version, rate) != 0;
}

std::int32_t QxCard::GetDefaultPowerSetting()
{
    const tarn_driver_info_type r = RefreshRecord();
    return ::GetDefaultPowerSetting(r.board_type, r.options, r.version);
}

bool QxCard::IsAcquisitionCountAvailable()
{
    const tarn_driver_info_type r = RefreshRecord();
    return ::AcqCountAvailable(r.board_type, r.options, r.version) != 0;
}

bool QxCard::IsPreTriggerAvailable()
{
    const tarn_driver_info_type r = RefreshRecord();
    return ::GetEnablePreTrig(r.board_type, r.options, r.version, 0) != 0;
}

std::int32_t QxCard::GetTriggerCaps()
{
    const tarn_driver_info_type r = RefreshRecord();
    return ::GetTrigCaps(r.board_type, r.options, r.version);
}

std::int32_t QxCard::GetExtTriggerCaps()
{
    const tarn_driver_info_type r = RefreshRecord();
    return ::GetExtTrigCaps(r.board_type, r.options, r.version);
}

// ---------------------------------------------------------------------------
// Channel lookup

std::int32_t QxCard::GetChannelsPerCard() const { return m_master->m_channelsPerCard; }

std::int32_t QxCard::GetTotalChannelCount() const
{
    // Slaves are counted as having as many channels as this card: two channels and two slaves give
    // 6. For a slave the list is empty, so the result is its own count.
    return m_channelsPerCard * (static_cast<std::int32_t>(m_slaves.size()) + 1);
}

// Maps a zero-based index over the whole group to a card and rewrites it as the index on that
// card. With two channels per card and two slaves, index 5 passes the master (0 and 1) and the
// first slave (2 and 3), and becomes index 1 on the second slave. When no card is found the index
// keeps its value.
QxCard* QxCard::FindCardOfChannel(std::int32_t& index)
{
    if (index < 0)
        return nullptr;
    const std::int32_t perCard =
        m_multiCard ? m_master->GetTotalChannelCount() / (static_cast<std::int32_t>(m_master->m_slaves.size()) + 1)
                    : GetTotalChannelCount();
    // The master's channels come first, so the index is already local. This holds on a slave too:
    // index 0 means the master's first channel, whichever card is asked.
    if (index < perCard)
        return m_master;
    if (!m_multiCard)
        return nullptr;
    std::int32_t start = perCard;
    for (auto& slave : m_master->m_slaves) {
        const std::int32_t total = slave->GetTotalChannelCount();
        if (index - start < total) {
            index -= start;
            return slave.get();
        }
        start += total;
    }
    return nullptr;
}

QxChannel* QxCard::GetChannel(std::int32_t index)
{
    // The index is a by-value copy, so its rewriting to a local index stays inside this method.
    QxCard* card = FindCardOfChannel(index);
    if (!card || index < 0 || std::size_t(index) >= card->m_channels.size())
        return nullptr;
    return card->m_channels[std::size_t(index)].get();
}

std::int32_t QxCard::GetTriggerChannelCount()
{
    const tarn_driver_info_type r = m_master->RefreshRecord();
    // Without a channel trigger source the count is 0; otherwise it follows the master's capture
    // mode, since a slave's own record is not consulted.
    if (!::GetCardTriggerChannelSource(r.board_type, r.options, r.version))
        return 0;
    return r.mode == kDualChannel ? 2 : 1;
}

std::int32_t QxCard::DetectMultipleRecord()
{
    qx::MutexLock driver(qx::createNamedMutex(kDriverAccessMutexName));
    QxDriver().tarn_select_board(static_cast<std::int16_t>(m_boardNumber));
    // Asks the driver again and returns the answer without updating m_multipleRecordAvailable,
    // which keeps the value found at construction.
    return static_cast<std::int16_t>(QxDriver().tarn_detect_multiple_record());
}

void QxCard::AttachToSystem(IQxSystemSeam* system)
{
    if (system) {
        // A card that left a system before gets its thread and buffers back.
        if (m_control && m_master == this && m_detachedOnce && m_control->GetThread() == nullptr)
            m_control->StartThread();
        const std::int32_t total = GetTotalChannelCount();
        // GetChannel covers the whole group, so attaching a master also adds the channels of its
        // slaves. A refused channel ends the loop, yet the card still joins the system with those
        // added so far.
        for (std::int32_t i = 0; i < total; ++i) {
            QxChannel* c = GetChannel(i);
            if (c && !system->AddChannel(c, nullptr, true))
                break;
        }
        m_system = system;
        return;
    }
    if (m_system) {
        // The channels leave while m_system is still set, and a missing one is skipped instead of
        // ending the loop.
        const std::int32_t total = GetTotalChannelCount();
        for (std::int32_t i = 0; i < total; ++i)
            if (QxChannel* c = GetChannel(i))
                m_system->RemoveChannel(c);
    }
    m_system = nullptr;
    if (m_control) {
        m_control->StopControlThread();
        // Marks that the thread was stopped here, which lets the next attach start it again; a
        // first attach does not start one.
        m_detachedOnce = true;
    }
}

// ---------------------------------------------------------------------------
// Record and control queries

std::int32_t QxCard::GetCaptureMode() { return RefreshRecord().mode; }
std::int32_t QxCard::GetMultipleRecord() { return RefreshRecord().multiple_record; }

std::int32_t QxCard::GetDepthGranularity()
{
    const tarn_driver_info_type r = RefreshRecord();
    std::int32_t g = r.depth_granularity;
    // On a card with several channels, single-channel mode doubles the step: a granularity of 16
    // in the record becomes 32.
    if (r.mode == kSingleChannel && m_channelsPerCard > 1)
        g *= 2;
    return g;
}

std::uint32_t QxCard::ActiveFactor() const
{
    // The switch is the master's but the factor is this card's own. The floor of 1 keeps the
    // divisions by this value valid when the factor is 0.
    if (!m_master->m_superResOn.load())
        return 1;
    return std::max<std::uint32_t>(m_superResFactor.load(), 1);
}

std::uint32_t QxCard::MasterFactor() const { return m_master->ActiveFactor(); }

std::int32_t QxCard::GetPostTriggerDepth()
{
    const std::uint32_t depth = RefreshRecord().trigger_depth;
    // The record counts samples before the SuperRes reduction: 8192 at factor 4 is reported as
    // 2048. The cap keeps an unsigned depth from turning negative in the signed result.
    return static_cast<std::int32_t>(std::min<std::uint32_t>(depth / ActiveFactor(), 0x7FFFFFFF));
}

std::int32_t QxCard::GetPreTriggerDepth()
{
    if (!m_control)
        return 0;
    const std::uint32_t pre = m_control->GetPreTriggerSmpl();
    // Divided by the master's factor, unlike the post-trigger depth, which uses this card's own.
    return static_cast<std::int32_t>(std::min<std::uint32_t>(pre / MasterFactor(), 0x7FFFFFFF));
}

// Starts from the limit of the running mode, halves it in dual-channel mode, keeps two granules
// back and never goes below 0. A limit of 1048576 in dual mode with a granularity of 32 gives
// 524288 - 64 = 524224. With perCard and SuperRes on, the result is divided by the factor,
// rounding up: factor 3 gives 174742.
std::int64_t QxCard::GetMaxDepth(bool perCard)
{
    if (!m_control)
        return 0;
    const tarn_driver_info_type r = RefreshRecord();
    std::int64_t limit =
        m_master->m_realTimeMode ? m_control->GetRTModeMaxSamples() : m_control->GetCurrentConfigMaxSamples();
    if (r.mode == kDualChannel)
        limit /= 2;
    limit -= 2 * std::int64_t(GetDepthGranularity());
    limit = std::max<std::int64_t>(limit, 0);
    if (perCard && m_master->m_superResOn.load()) {
        const std::int64_t f = std::max<std::uint32_t>(m_superResFactor.load(), 1);
        limit = (limit + f - 1) / f;
    }
    return limit;
}

std::int32_t QxCard::GetResolutionBits()
{
    std::int32_t bits = RefreshRecord().sample_bits;
    // SuperRes adds the rounded-up base-2 logarithm of the factor: 14 bits become 16 at factor 4
    // and 17 at factor 5.
    if (m_master->m_superResOn.load())
        bits += static_cast<std::int32_t>(CeilLog2(m_superResFactor.load()));
    return bits;
}

bool QxCard::UsesChannel(const QxChannel* channel)
{
    // Only the second channel of a card can be idle, and it is in single-channel mode. A null
    // channel counts as used.
    if (!channel || channel->GetNumberOnCard() != 2)
        return true;
    return m_master->RefreshRecord().mode != kSingleChannel;
}

std::uint32_t QxCard::GetTriggerState() { return m_control ? m_control->GetTriggerState() : 4; }
std::int32_t QxCard::GetBusyState() { return m_control ? m_control->GetBusyState() : 0; }
std::int32_t QxCard::GetPowerOn() { return m_control ? m_control->GetPowerOn() : 0; }

// The acquisition counts come from the master's control, so a slave reports the group's values;
// without that control they are 0.
std::int32_t QxCard::GetMaxAcquisitionCount() { return m_master->m_control ? m_master->m_control->GetMaxAcq() : 0; }

std::int32_t QxCard::GetAcquisitionCount() { return m_master->m_control ? m_master->m_control->GetAcq() : 0; }

void QxCard::StartAcquisition()
{
    if (m_control)
        m_control->RestartRequests();
}

// ---------------------------------------------------------------------------
// IQxCardFields

IDirectQuillscanControl* QxCard::GetMasterCardControl() { return m_master->m_control.get(); }

// A slave reports 0 even though it belongs to a group, so a loop over slave controls runs only on
// the master.
std::int32_t QxCard::GetSlaveCount() { return m_master == this ? static_cast<std::int32_t>(m_slaves.size()) : 0; }

IDirectQuillscanControl* QxCard::GetSlaveCardControl(std::int32_t index)
{
    if (index < 0 || std::size_t(index) >= m_slaves.size())
        return nullptr;
    return m_slaves[std::size_t(index)]->m_control.get();
}

QxSuperRes QxCard::GetSuperRes()
{
    QxSuperRes s;
    s.on = m_master->m_superResOn.load();
    // The factor is 1 whenever SuperRes is off, so a reader can divide by it without testing the
    // switch.
    s.factor = s.on ? std::max<std::uint32_t>(m_superResFactor.load(), 1) : 1;
    return s;
}

std::uint32_t QxCard::GetMaxDepth()
{
    // Read by the control on any thread: a copy of the record, not ours.
    if (!m_control)
        return 0;
    tarn_driver_info_type r{};
    m_control->GetControlDesc(&r, 0);
    return r.depth;
}

// ---------------------------------------------------------------------------
// Trigger queries

std::int32_t QxCard::GetTriggerIndex(const QxTrigger* trigger) const
{
    // The record has fields for two engines, so a trigger beyond the second gets -1, like one that
    // is not on this card.
    for (std::size_t i = 0; i < m_triggers.size() && i < 2; ++i)
        if (m_triggers[i].get() == trigger)
            return static_cast<std::int32_t>(i);
    return -1;
}

// Returns a pointer into the caller's record, which must outlive its use; the getters therefore
// keep a local copy. Fields 0 to 4 are source, slope, level, sensitivity and bandwidth, and null
// means the trigger has no engine here.
std::uint16_t* QxCard::EngineField(tarn_driver_info_type& r, const QxTrigger* trigger, int field)
{
    const std::int32_t engine = GetTriggerIndex(trigger);
    if (engine < 0)
        return nullptr;
    const bool second = engine == 1;
    switch (field) {
        case 0:
            return second ? &r.trigger2_source : &r.trigger_source;
        case 1:
            return second ? &r.trigger2_slope : &r.trigger_slope;
        case 2:
            return second ? &r.trigger2_level : &r.trigger_level;
        case 3:
            return second ? &r.trigger2_sensitivity : &r.trigger_sensitivity;
        default:
            return second ? &r.trigger2_bandwidth : &r.trigger_bandwidth;
    }
}

std::int32_t QxCard::GetTriggerSourceCode(const QxTrigger* trigger)
{
    tarn_driver_info_type r = RefreshRecord();
    const std::uint16_t* f = EngineField(r, trigger, 0);
    return f ? *f : tarn::kSourceNone;
}

QxTriggerSource QxCard::GetTriggerSourceByIndex(std::int32_t engine)
{
    const tarn_driver_info_type r = RefreshRecord();
    const std::uint16_t code = engine == 0 ? r.trigger_source : engine == 1 ? r.trigger2_source : tarn::kSourceNone;
    if (code == tarn::kSourceChannel1 || code == tarn::kSourceChannel2) {
        // The code less one is the channel's index. A code for a channel the card does not have,
        // or has not built yet, gives a disabled source instead of a read past the list.
        const std::size_t i = code - 1u;
        return i < m_channels.size() ? QxTriggerSource::Of(m_channels[i].get()) : QxTriggerSource::Disabled();
    }
    if (code == tarn::kSourceExternal)
        return QxTriggerSource::External();
    return QxTriggerSource::Disabled();
}

QxTriggerSource QxCard::GetTriggerSource(const QxTrigger* trigger)
{
    const std::int32_t engine = GetTriggerIndex(trigger);
    return engine < 0 ? QxTriggerSource::Disabled() : GetTriggerSourceByIndex(engine);
}

std::int32_t QxCard::GetTriggerSlope(const QxTrigger* trigger)
{
    tarn_driver_info_type r = RefreshRecord();
    const std::uint16_t* f = EngineField(r, trigger, 1);
    return f ? *f : 0;
}

std::int32_t QxCard::GetTriggerLevel(const QxTrigger* trigger)
{
    tarn_driver_info_type r = RefreshRecord();
    const std::uint16_t* f = EngineField(r, trigger, 2);
    return f ? *f : 0;
}

std::int32_t QxCard::GetTriggerLevelByIndex(std::int32_t engine)
{
    const tarn_driver_info_type r = RefreshRecord();
    // An engine other than 0 or 1 reads as level 0, which cannot be told apart from a real level
    // of 0.
    return engine == 0 ? r.trigger_level : engine == 1 ? r.trigger2_level : 0;
}

std::int32_t QxCard::GetTriggerSensitivity(const QxTrigger* trigger)
{
    tarn_driver_info_type r = RefreshRecord();
    const std::uint16_t* f = EngineField(r, trigger, 3);
    return f ? *f : 0;
}

std::int32_t QxCard::GetTriggerBandwidth(const QxTrigger* trigger)
{
    tarn_driver_info_type r = RefreshRecord();
    const std::uint16_t* f = EngineField(r, trigger, 4);
    return f ? *f : 0;
}

std::int32_t QxCard::GetExtTriggerRange() { return RefreshRecord().ext_gain; }
std::int32_t QxCard::GetExtTriggerCoupling() { return RefreshRecord().ext_coupling; }

// The span is 0 for a disabled source, a missing channel or an external gain code other than 1 and
// 3, so a caller that divides by it has to test it first.
std::int32_t QxCard::GetSourceSpan(QxTriggerSource source)
{
    switch (source.kind) {
        case QxTriggerSource::Kind::Channel:
            return source.channel ? static_cast<std::int32_t>(source.channel->GetFullScaleMv()) : 0;
        case QxTriggerSource::Kind::External: {
            const std::uint16_t gain = RefreshRecord().ext_gain;
            return gain == 3 ? 2000 : gain == 1 ? 10000 : 0;
        }
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------
// Sample rates

bool QxCard::RowServesMode(const SRTableRow& row, std::int32_t mode, bool realTime)
{
    // The upper half of the availability bits belongs to single-channel mode, the lower half to
    // the other modes. Real time narrows each half to its upper byte, so a row with 0x00FF0000
    // serves single-channel capture but not in real time.
    std::uint32_t mask = mode == kSingleChannel ? 0xFFFF0000u : 0x0000FFFFu;
    if (realTime)
        mask &= mode == kSingleChannel ? 0xFF000000u : 0x0000FF00u;
    return (row.availability & mask) != 0;
}

// Has to run after each change of the selected row or its values, since GetSamplePeriodNs,
// GetSamplePeriod and GetSkipCount read only these two atomics and not the table.
void QxCard::UpdatePeriodCache()
{
    double period = kDefaultPeriodNs;
    if (!m_rateTable.empty()) {
        const std::size_t i =
            std::size_t(std::clamp<std::int32_t>(m_selectedRate, 0, static_cast<std::int32_t>(m_rateTable.size()) - 1));
        period = m_rateTable[i].period_ns;
    }
    m_samplePeriodNs.store(period);
    m_skipCount.store(ComputeSkipCount());
}

// The last matching row wins: with rates 1, 2 and 5 under the same multiplier and 3 in the record,
// the row with 2 is selected. If none matches, row 0 is. The return value is the number of rows,
// not the selection.
std::int32_t QxCard::FindCurrentSampleRateRow()
{
    const tarn_driver_info_type r = RefreshRecord();
    std::int32_t found = 0;
    for (std::size_t i = 0; i < m_rateTable.size(); ++i) {
        const SRTableRow& row = m_rateTable[i];
        if (RowServesMode(row, r.mode) && row.multiplier == static_cast<std::int16_t>(r.sample_multiplier) &&
            row.rate <= static_cast<std::int16_t>(r.sample_rate))
            found = static_cast<std::int32_t>(i);
    }
    m_selectedRate = found;
    UpdatePeriodCache();
    return static_cast<std::int32_t>(m_rateTable.size());
}

const SRTableRow* QxCard::SelectedRow() const
{
    if (m_rateTable.empty() || m_selectedRate < 0 || std::size_t(m_selectedRate) >= m_rateTable.size())
        return nullptr;
    return &m_rateTable[std::size_t(m_selectedRate)];
}

double QxCard::GetSamplePeriodNs() { return m_samplePeriodNs.load(); }

// The period in seconds as seen after SuperRes: 10 ns at factor 4 gives 4e-8. GetSamplePeriodNs
// leaves the factor out.
double QxCard::GetSamplePeriod() { return m_samplePeriodNs.load() / 1e9 * MasterFactor(); }

std::string QxCard::GetSampleRateText()
{
    const SRTableRow* row = SelectedRow();
    if (!row)
        return {};
    // With SuperRes on, the table's text no longer fits the effective rate, so it is computed: 10
    // ns at factor 4 gives 1e9 / 40, or 25 million samples per second.
    if (m_master->m_superResOn.load() && row->period_ns > 0)
        return FormatEngineeringValue(1e9 / (MasterFactor() * row->period_ns), "S/s");
    return RowText(*row);
}

bool QxCard::FillSampleRateCombo(IQxComboSink& combo, std::int32_t captureMode)
{
    const bool realTime = m_master->m_realTimeMode;
    // Each combination of mode and real time has its own byte. Outside real time this is stricter
    // than RowServesMode, which then accepts both bytes of the half.
    std::uint32_t mask =
        captureMode == kSingleChannel ? (realTime ? 0xFF000000u : 0x00FF0000u) : (realTime ? 0x0000FF00u : 0x000000FFu);
    combo.ResetContent();
    combo.UseDisplayFont();
    const tarn_driver_info_type r = RefreshRecord();
    const bool superRes = m_master->m_superResOn.load();
    const std::uint32_t factor = MasterFactor();
    int count = 0, found = -1;
    std::vector<bool> extClk;
    for (std::size_t i = 0; i < m_rateTable.size(); ++i) {
        const SRTableRow& row = m_rateTable[i];
        if (!(row.availability & mask))
            continue;
        std::string text = RowText(row);
        if (superRes && text != "ExtClk" && row.period_ns > 0)
            text = FormatEngineeringValue(1e9 / (factor * row.period_ns), "S/s");
        const int item = combo.AddString(text);
        // Rows can be left out, so an item's position differs from its table index; the item data
        // carries the index back to the table.
        combo.SetItemData(item, static_cast<std::intptr_t>(i));
        // Indexed by item position below, which requires the combo to append items in the order
        // they are added.
        extClk.push_back(IsExtClkRow(row));
        // Same rule as in FindCurrentSampleRateRow, so the last fitting item is kept.
        if (row.multiplier == static_cast<std::int16_t>(r.sample_multiplier) &&
            static_cast<std::int16_t>(r.sample_rate) >= row.rate)
            found = item;
        ++count;
    }
    if (count == 0)
        return false;
    int select = captureMode == kSingleChannel ? m_rememberedRateSingle : m_rememberedRateDual;
    // -1 means no choice is remembered for this mode. The current rate is used then, or the last
    // item when none fits.
    if (select == -1) {
        select = found >= 0 ? found : count - 1;
        // Steps from the external clock to the item before it. If it is the only item this gives
        // -1, which the clamp below turns into 0.
        if (extClk[std::size_t(select)])
            select -= 1;
    }
    // A remembered position can come from a longer list, so it is limited to the items present
    // now.
    combo.SetCurSel(std::clamp(select, 0, count - 1));
    return true;
}

bool QxCard::IsExternalClock()
{
    if (!m_master->m_control)
        return false;
    // A local record leaves m_record untouched, and the master's control decides for the whole
    // group.
    tarn_driver_info_type r{};
    m_master->m_control->GetControlDesc(&r, 0);
    return r.sample_multiplier == tarn::kMultExternal;
}

double QxCard::GetExternalRate()
{
    const SRTableRow* row = SelectedRow();
    if (!row || !IsExtClkRow(*row) || !(row->period_ns > 0))
        return kDefaultExternalRate;
    // A row with rate 2 and a period of 100 ns gives 2e7. Without a selected external-clock row
    // that has a positive period, the default of 1e7 is returned.
    return row->rate * 1e9 / row->period_ns;
}

std::int32_t QxCard::ComputeSkipCount() const
{
    const SRTableRow* row = SelectedRow();
    if (!row || !IsExtClkRow(*row))
        return 1000;
    // The row's rate counts in thousands: 2 gives 2000, while 0 stands for 500. Rows on the
    // internal clock give 1000.
    return row->rate == 0 ? 500 : 1000 * row->rate;
}

std::int32_t QxCard::GetSkipCount() { return m_skipCount.load(); }

void QxCard::SetExternalClockRow(std::int16_t value, double periodNs)
{
    // Only the last row can be changed, so the external clock has to be the final entry of the
    // table; otherwise the call does nothing.
    if (m_rateTable.empty() || !IsExtClkRow(m_rateTable.back()))
        return;
    IDirectQuillscanControl* control = m_master->m_control.get();
    // The edit serves purely as a lock: nothing is committed, and its destructor releases the hold
    // after the cache has been updated.
    QxCardEdit edit(control);  // the acquisition thread reads the period under it
    m_rateTable.back().rate = value;
    m_rateTable.back().period_ns = periodNs;
    // Still inside the hold, so the row and the cached values change together. The cached period
    // changes only if this row is the selected one.
    UpdatePeriodCache();
}
