#include "app/model/channel.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "app/core/helpers.h"
#include "app/model/appcontext.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/derivedlimits.h"
#include "app/model/directcontrol.h"
#include "app/model/displayseam.h"
#include "app/model/modelsinks.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/signals/cardbuffer.h"
#include "app/signals/genbuffer.h"
#include "app/signals/mathbuffer.h"
#include "app/signals/seriesnames.h"
#include "components/include/bufcore_measure.h"
#include "platform/com/com.h"
#include "platform/text/text.h"
#include "platform/ui/eventcheck.h"
#include "platform/ui/guithread.h"
#include "platform/ui/services.h"

namespace {

constexpr std::int32_t kOk = 0;
constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);  // E_FAIL
constexpr std::uint32_t kNullInputCorrectedBit = 1u << 19;
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

// Sample bits as the conversions use them: within 1..32.
std::int32_t SafeBits(std::int32_t bits) { return std::clamp(bits, 1, 32); }

void ShowOutOfMemory()
{
    qx::ui::MessageBoxRequest r;
    r.text = QString::fromUtf8(qxres::loadString(IDS_OUT_OF_MEMORY));
    r.style = qx::MB_OK | qx::MB_ICONWARNING;
    qx::ui::messageBox(r);
}

void ShowNoData() { qx::ui::messageBox(QString::fromUtf8(qxres::loadString(IDS_NO_DATA_TO_SAVE))); }

}  // namespace

void QxChannel::ShowDataBusy()
{
    qx::ui::messageBox(QStringLiteral("The data of %1 are being updated (a capture is read in).\n"
                                      "Nothing was saved; try again in a moment, or stop the acquisition first.")
                           .arg(QString::fromStdString(GetDisplayName(false))));
}

namespace {}  // namespace

// ---------------------------------------------------------------------------
// Construction

void QxChannel::CommonInit()
{
    m_type = kQxChannelGenerator;
    SetImageIndex(QxImageIndex::kDefaultChannel);
    m_number = -1;
    m_numberOnCard = -1;
    m_zoomNumber = -1;
    m_color = m_previousColor = m_printColor = 0;
    m_unitFactor = 1.0;
    m_units = "V";
    m_samplePeriod = 1.0;
    m_sampleBits = 1;
    m_signedResolution = m_resolution = 1;
    m_records = 1;
    m_valuesPerSample = 1;
    m_resolutionAtomic.store(1);
    m_effectiveResolutionAtomic.store(1);
    m_numberAtomic.store(-1);
}

QxChannel::QxChannel() { CommonInit(); }

QxChannel::QxChannel(QxCard* card, std::int32_t index)
{
    CommonInit();
    m_type = kQxChannelCard;
    SetImageIndex(QxImageIndex::kCardChannel);
    m_fromCard = true;
    m_card = card;
    m_numberOnCard = index + 1;
    m_system = card ? card->GetSystem() : nullptr;
    if (!card)
        return;
    tarn_driver_info_type r{};
    ReadCardRecord(r);
    const std::int32_t bytes = ::GetCardRangeTable(r.board_type, r.options, r.version, nullptr, 0);
    if (bytes > 0) {
        try {
            m_rangeTable.resize(static_cast<std::size_t>(bytes) / sizeof(RangeTableRow));
            if (!m_rangeTable.empty())
                ::GetCardRangeTable(r.board_type, r.options, r.version, m_rangeTable.data(),
                                    static_cast<std::int32_t>(m_rangeTable.size() * sizeof(RangeTableRow)));
        } catch (const std::bad_alloc&) {
            m_rangeTable.clear();
        }
    }
    m_sampleBits = r.sample_bits;
    m_codeOffset = r.sample_offset;
    const std::int32_t resolution = r.half_scale_code ? r.half_scale_code : r.sample_resolution;
    m_resolution = m_signedResolution = resolution;
    m_resolutionAtomic.store(resolution);
    m_effectiveResolutionAtomic.store(resolution);
    const int which = m_numberOnCard;
    m_impedance = which == 1 ? r.chan1_range_bit : r.chan2_range_bit;
    m_coupling = which == 1 ? r.chan1_coupling : r.chan2_coupling;
    m_differential = ((which == 1 ? r.chan1_input : r.chan2_input) & 0x80) != 0;
    const std::uint16_t code = which == 1 ? r.chan1_range : r.chan2_range;
    m_selectedRange = -1;
    for (std::size_t i = 0; i < m_rangeTable.size(); ++i) {
        if (m_rangeTable[i].index == static_cast<std::int16_t>(code))
            m_selectedRange = static_cast<std::int32_t>(i);  // the last match
        m_allowedMasks |= m_rangeTable[i].bits;
    }
    m_fullScaleMv = m_selectedRange >= 0 ? m_rangeTable[std::size_t(m_selectedRange)].span_uv / 1000.0 : 0.0;
    if (IDirectQuillscanControl* control = card->GetControl())
        SetBuffer(control->GetChannelBuffer(index));
}

QxChannel::QxChannel(QxCard* card, std::int32_t cardInput, std::int32_t window)
{
    CommonInit();
    m_type = kQxChannelZoom;
    SetImageIndex(QxImageIndex::kZoomChannel);
    m_isZoom = true;
    m_fromCard = true;
    m_card = card;
    m_numberOnCard = cardInput;
    m_zoomNumber = window;
    if (!card)
        return;
    m_system = card->GetSystem();
    CopySourceInputSettings();
    if (IDirectQuillscanControl* control = card->GetControl()) {
        SetBuffer(control->GetZoomBuffer(cardInput, window));
        if (m_buffer)
            m_buffer->Refresh();
    }
    TakeFirstFreeNumber();
}

QxChannel::QxChannel(IQxSystemSeam* system, const std::string& fileName, std::int32_t firstRecord,
                     std::int32_t recordCount, std::int32_t preSamples, std::int32_t postSamples)
{
    CommonInit();
    m_system = system;
    std::string name = fileName;
    if (!name.empty() && name.front() == '"') {
        // "name": the part between the first and the last quote.
        const auto last = name.find_last_of('"');
        name = last > 0 ? name.substr(1, last - 1) : name.substr(1);
    }
    m_filePath = name;
    m_type = kQxChannelFile;
    SetImageIndex(QxImageIndex::kFileChannel);
    m_ownedBuffer = std::make_unique<QxFileBuffer>(m_filePath, firstRecord, recordCount, preSamples, postSamples);
    SetBuffer(m_ownedBuffer.get());
    if (m_buffer->HasData()) {
        bool block = true;
        if (const QxBufferBracket bracket(this, kQxLockShared, kLockBufferWait); bracket) {
            block = m_data != nullptr;
            LONG res = 0;
            if (ITarnBuffer* object = m_buffer->GetBufferObject())
                object->get_Resolution(&res);
            m_resolution = m_signedResolution = static_cast<std::int32_t>(res);
            m_resolutionAtomic.store(m_resolution);
            m_effectiveResolutionAtomic.store(m_inverted ? -m_resolution : m_resolution);
        }
        // Told once the bracket has ended: no box runs inside one.
        if (!block)
            ShowOutOfMemory();
        m_number = FirstFreeNumber();
        m_numberAtomic.store(m_number);
        m_buffer->Wake();
    } else {
        m_records = m_lastShape.records = 0;
    }
}

QxChannel::QxChannel(IQxSystemSeam* system, std::unique_ptr<IDirectQuillscanBuffer> waveform)
{
    CommonInit();
    m_system = system;
    m_filePath = "AWG";
    SetImageIndex(QxImageIndex::kGeneratorChannel);
    m_ownedBuffer = std::move(waveform);
    if (auto* generator = dynamic_cast<QxGenBuffer*>(m_ownedBuffer.get())) {
        // What the waveform's worker tells the system: new samples are
        // drawn and, while the system's generator generates, downloaded
        // (later, on the user-interface thread); samples drawn by hand.
        QxGenBufferHooks hooks;
        hooks.published = [this] {
            if (auto* s = dynamic_cast<QxSystem*>(m_system)) {
                s->AdjustLiveTraceCount(true);
                if (IQxGenSystemCard* card = s->GetGenCard(); card && card->IsGenerating())
                    card->RequestDownload();
            }
        };
        hooks.segmentsSet = [this] {
            if (auto* s = dynamic_cast<QxSystem*>(m_system))
                s->AdjustLiveTraceCount(true);
        };
        hooks.edited = [this] {
            if (auto* s = dynamic_cast<QxSystem*>(m_system))
                s->NotifyChannelChanged(this);
        };
        generator->SetHooks(std::move(hooks));
    }
    SetBuffer(m_ownedBuffer.get());
    TakeFirstFreeNumber();
    if (m_buffer && m_buffer->HasData()) {
        CheckDataBlock();
        m_buffer->Wake();
    } else {
        m_records = m_lastShape.records = 0;
    }
}

QxChannel::QxChannel(IQxSystemSeam* system, QxChannel* source1, std::int32_t operation, QxChannel* source2)
{
    CommonInit();
    m_system = system;
    m_type = kQxChannelMath;
    SetImageIndex(QxImageIndex::kMathChannel);
    m_source1 = source1;
    m_source2 = source2;
    m_mathOperation = operation;
    m_fromCard = (source1 && source1->m_fromCard) || (source2 && source2->m_fromCard);
    if (operation < 1 || operation > 7 || !source1)
        return;  // no buffer: the channel has no data
    if (operation == 5 || operation == 6) {
        m_resolution = m_signedResolution = source1->m_resolution;
        m_resolutionAtomic.store(m_resolution);
        m_effectiveResolutionAtomic.store(m_resolution);
        m_source2 = nullptr;
    }
    if (operation >= 5)
        m_units.clear();
    m_ownedBuffer =
        std::make_unique<QxMathBuffer>(operation, source1->m_buffer, m_source2 ? m_source2->m_buffer : nullptr);
    SetBuffer(m_ownedBuffer.get());
    CheckDataBlock();
}

QxChannel::QxChannel(IQxSystemSeam* system, QxChannel* source, const QxSubChannelLimit& start,
                     const QxSubChannelLimit& finish)
{
    CommonInit();
    m_system = system;
    m_type = kQxChannelSub;
    SetImageIndex(QxImageIndex::kSubChannel);
    m_source1 = source;
    m_startCondition = std::make_unique<QxSubChannelLimit>(start);
    m_finishCondition = std::make_unique<QxSubChannelLimit>(finish);
    if (!source)
        return;
    m_resolution = m_signedResolution = source->m_resolution;
    m_resolutionAtomic.store(m_resolution);
    m_effectiveResolutionAtomic.store(m_resolution);
    m_units = source->m_units;
    m_unitFactor = source->m_unitFactor;
    m_fromCard = source->m_fromCard;
    m_ownedBuffer = std::make_unique<QxSubBuffer>(source->m_buffer, m_startCondition.get(), m_finishCondition.get());
    SetBuffer(m_ownedBuffer.get());
    CheckDataBlock();
}

namespace {

// The averaging parameters within the bounds the Averaging page keeps
// whatever the source: a depth or a count of 0 (a window of no samples, no
// acquisition; a setup may hold them) becomes 1, a count above the
// application's limit that limit, and so on. The channel averages with
// these values, which are the ones its page shows.
QxControlVertAvgInfo WithinAveragingBounds(const QxControlVertAvgInfo& stored)
{
    const QxAvgFields f =
        QxValidateAvgFields({stored.NumAcq, stored.Start, stored.Depth, std::int64_t{stored.RecNum} + 1}, QxAvgSource{},
                            false, false, QxApp().AveragesLimit());
    QxControlVertAvgInfo fitted = stored;
    fitted.NumAcq = static_cast<std::uint32_t>(f.count);
    fitted.Start = static_cast<std::int32_t>(f.start);
    fitted.Depth = static_cast<std::uint32_t>(f.depth);
    fitted.RecNum = static_cast<std::uint32_t>(f.record - 1);
    return fitted;
}

}  // namespace

QxChannel::QxChannel(IQxSystemSeam* system, QxChannel* source, const QxControlVertAvgInfo& parameters)
{
    CommonInit();
    m_system = system;
    m_type = kQxChannelAverage;
    SetImageIndex(QxImageIndex::kAveragedChannel);
    m_source1 = source;
    if (!source)
        return;
    m_resolution = m_signedResolution = source->m_resolution;
    m_resolutionAtomic.store(m_resolution);
    m_effectiveResolutionAtomic.store(m_resolution);
    m_units = source->m_units;
    m_unitFactor = source->m_unitFactor;
    m_fromCard = source->m_fromCard;
    m_ownedBuffer = std::make_unique<QxAvgBuffer>(source->m_buffer, WithinAveragingBounds(parameters));
    SetBuffer(m_ownedBuffer.get());
    CheckDataBlock();
}

QxChannel::~QxChannel()
{
    m_unitsRetry.Cancel();
    // A pause or a slot wait of the AutoSave step ends at once; the page
    // hears nothing more of this channel.
    m_autoSave->Stop();
    m_autoSave->SetOwner(nullptr);
    m_propertyBar.reset();
    if (m_buffer) {
        // Unbound first: a worker that outlives this channel never reaches it.
        m_buffer->SetChannel(nullptr);
        // A card buffer stays with its control, which stops it for good
        // when the card goes; this only must not wait long.
        if (!m_isZoom && !m_ownedBuffer)
            m_buffer->StopWorkerWithin(kQxBufferDisposeLimit);
    }
    m_parameters.clear();
    // The owned buffer (derived, file and generator channels) goes with its
    // owner, which waits for its worker a bounded time; card and zoom
    // buffers belong to the card control.
    m_ownedBuffer.reset();
    m_buffer = nullptr;
}

void QxChannel::CheckDataBlock()
{
    if (!m_buffer)
        return;
    if (!m_buffer->HasData())
        return;
    bool block = true;
    if (const QxBufferBracket bracket(this, kQxLockShared, kLockBufferWait); bracket)
        block = m_data != nullptr;
    if (!block)
        ShowOutOfMemory();
}

void QxChannel::TakeFirstFreeNumber()
{
    m_number = FirstFreeNumber();
    m_numberAtomic.store(m_number);
    if (m_number <= 0)
        return;
    // Named and coloured after its number, as SetNumber does; it is in no
    // system's list yet, so nothing is told.
    m_name = qx::format(qxres::loadString(IDS_CHANNEL_NAME_FORMAT), m_number);
    SetColor(QxTraceColorOf(m_number), false);
    m_printColor = QxPrintColorOf(m_number);
    if (m_buffer)
        m_buffer->SetName(m_name);
}

std::int32_t QxChannel::FirstFreeNumber() const
{
    for (std::int32_t n = 1; n <= kMaxChannels; ++n)
        if (!m_system || !m_system->IsChannelNumberUsed(n))
            return n;
    return -1;
}

bool QxChannel::ReadCardRecord(tarn_driver_info_type& r) const
{
    if (!m_card || !m_card->GetControl())
        return false;
    r = m_card->RefreshRecord();
    return true;
}

const RangeTableRow* QxChannel::GetSelectedRange() const
{
    if (m_selectedRange < 0 || std::size_t(m_selectedRange) >= m_rangeTable.size())
        return nullptr;
    return &m_rangeTable[std::size_t(m_selectedRange)];
}

// ---------------------------------------------------------------------------
// Buffer access

void QxChannel::SetBuffer(IDirectQuillscanBuffer* buffer)
{
    m_buffer = buffer;
    if (m_buffer)
        m_buffer->SetChannel(this);
}

void QxChannel::TakeDescriptor(const QxBufferDescriptor& d, bool all)
{
    m_inverted = d.inversionFlag ? 1 : 0;
    m_signedResolution = m_inverted ? -m_resolution : m_resolution;
    m_effectiveResolutionAtomic.store(m_signedResolution);
    m_samplePeriod = static_cast<double>(d.samplePeriod) * 1e-12;
    m_spanMv = d.inputSpan;
    m_acquisitionTime.store(std::uint64_t{1} << 32 | d.dateTime);
    if (!m_card)
        m_fullScaleMv = m_spanMv;
    m_data = d.data;
    m_timeZero = d.triggerPointer();
    if (d.data || all) {
        m_sampleBits = static_cast<std::int32_t>(d.sampleBits);
        m_codeOffset = d.sampleOffset;
        m_samplesPerRecord = d.samplesPerRecord > 0 ? static_cast<std::uint32_t>(d.samplesPerRecord) : 0;
        m_records = static_cast<std::int32_t>(std::min<std::uint32_t>(d.records, 0x7FFFFFFF));
        m_valuesPerSample = d.multiSampleCount ? d.multiSampleCount : 1;
        m_nullInputCorrected = (d.impedCoupling & kNullInputCorrectedBit) != 0;
    }
    m_preTriggerValues = d.data ? d.triggerIndex : 0;
    QxChannelShape& shape = m_lastShape;
    shape.records = m_records;
    shape.samplesPerRecord = static_cast<std::int32_t>(std::min<std::uint32_t>(m_samplesPerRecord, 0x7FFFFFFF));
    shape.valuesPerSample = m_valuesPerSample;
    shape.sampleBits = m_sampleBits;
    shape.samplePeriod = m_samplePeriod;
    shape.preTrigger = PreTriggerLength();
    shape.postTrigger = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t(m_samplesPerRecord) - shape.preTrigger, kI32Min, kI32Max));
}

// ---------------------------------------------------------------------------
// Lock brackets of the calling thread

namespace {

// One bracket the thread holds: `taken` when it took the buffer's lock
// (the outermost of its kind), else it only counts inside another.
// `loopLevel`: the event loops the thread ran when it was taken (see
// BracketEventCheck).
struct HeldBracket {
    const QxChannel* channel;
    int flag;
    bool taken;
    int loopLevel;
    std::uint64_t number;
    QxBracketSite where;
};

// The brackets of this thread, innermost last: a few at a time (a paint
// holds one trace's channel, a reader inside it one more). Plain data, so
// that a check costs a few loads on the sample readers' paths.
constexpr int kMaxHeldBrackets = 64;
thread_local HeldBracket t_brackets[kMaxHeldBrackets];
thread_local int t_bracketCount = 0;
thread_local std::uint64_t t_lastBracket = 0;
// The event loops the thread ran when the event it delivers began (0
// outside events and on threads without an event loop).
thread_local int t_loopLevel = 0;

// The flags this thread holds on `channel` (0: none).
int HeldFlag(const QxChannel* channel)
{
    int flag = 0;
    for (int i = 0; i < t_bracketCount; ++i)
        if (t_brackets[i].channel == channel)
            flag |= t_brackets[i].flag;
    return flag;
}

[[noreturn]] void FailOutsideBracket(const QxChannel& channel, const char* what, const char* reader)
{
    std::fprintf(stderr, "quillscan: QxChannel::%s %s channel \"%s\" without holding a lock bracket on its buffer\n",
                 reader, what, channel.GetName().c_str());
    std::fflush(stderr);
    std::abort();
}

// Ends the process over a bracket that is still held where none may be:
// `why` says where, the bracket's record where it was taken. The channel
// is not read: it may be gone.
[[noreturn]] void FailHeldBracket(const HeldBracket& b, const char* why)
{
    std::fprintf(stderr, "quillscan: a lock bracket taken at %s:%d (%s) %s\n", b.where.file, b.where.line,
                 b.where.function, why);
    std::fflush(stderr);
    std::abort();
}

// The bracket check around the events the user-interface thread (or any
// thread with an event loop) delivers: no bracket may be held when the
// event loop itself delivers an event, none that an event took may outlive
// it, and none may be held into a modal run (an event of a deeper event
// loop than the one that took the bracket).
class BracketEventCheck final : public qx::ui::EventCheck {
public:
    std::uint64_t eventBegins(bool nested) override
    {
        if (!QxChannel::BracketChecks())
            return 0;
        const int loopLevel = qx::ui::eventLoopLevel();
        for (int i = 0; i < t_bracketCount; ++i) {
            if (!nested)
                FailHeldBracket(t_brackets[i], "is still held when the event loop delivers an event");
            if (t_brackets[i].loopLevel < loopLevel)
                FailHeldBracket(t_brackets[i], "is held into a modal run");
        }
        const std::uint64_t mark = (std::uint64_t(std::uint32_t(t_loopLevel)) << 32) | std::uint32_t(t_bracketCount);
        t_loopLevel = loopLevel;
        return mark;
    }
    void eventEnds(std::uint64_t mark) override
    {
        if (!QxChannel::BracketChecks())
            return;
        t_loopLevel = static_cast<int>(mark >> 32);
        const int count = static_cast<int>(mark & 0xFFFFFFFFu);
        if (t_bracketCount > count)
            FailHeldBracket(t_brackets[count], "outlives the event that took it");
    }
};

BracketEventCheck g_bracketEventCheck;
// Every program that has channels checks the brackets of its events.
[[maybe_unused]] const bool g_bracketEventCheckSet = (qx::ui::setEventCheck(&g_bracketEventCheck), true);

}  // namespace

bool QxChannel::BracketChecks()
{
#ifndef NDEBUG
    return true;
#else
    static const bool on = [] {
        const char* value = std::getenv("QX_CHECK_BUFFER_BRACKETS");
        return value && value[0] == '1';
    }();
    return on;
#endif
}

void QxChannel::CheckNoBracketHeld(const char* loop)
{
    if (t_bracketCount > 0 && BracketChecks()) {
        const std::string why = std::string("is still held when the loop of ") + loop + " turns";
        FailHeldBracket(t_brackets[0], why.c_str());
    }
}

bool QxChannel::HoldsBufferLock() const
{
    for (int i = t_bracketCount - 1; i >= 0; --i)
        if (t_brackets[i].channel == this)
            return true;
    return false;
}

bool QxChannel::InBracket(const char* reader) const
{
    if (HoldsBufferLock())
        return true;
    if (BracketChecks())
        FailOutsideBracket(*this, "read", reader);
    return false;
}

std::uint64_t QxChannel::BeginBracket(int flag, bool all, std::chrono::milliseconds wait, const QxBracketSite& where)
{
    if (!m_buffer)
        return 0;
    QxBufferDescriptor d;
    if (t_bracketCount == kMaxHeldBrackets) {
        // A thread that holds this many brackets never ends them.
        if (BracketChecks())
            FailHeldBracket(t_brackets[0], "is among 64 a thread holds when it takes one more");
        return 0;
    }
    // Inside a bracket of this thread that covers the flag the lock is held
    // already: taking it again would queue behind a writer that waits for
    // the outer bracket to end.
    const int held = HeldFlag(this);
    const bool covered = (held & kQxLockExclusive) || (flag == kQxLockShared && (held & kQxLockShared));
    if (covered) {
        if (!m_buffer->GetDescriptor(&d))
            return 0;
    } else if (!m_buffer->LockAndGetDescriptor(&d, flag, wait)) {
        return 0;
    }
    const std::uint64_t number = ++t_lastBracket;
    t_brackets[t_bracketCount++] = {this, flag, !covered, t_loopLevel, number, where};
    TakeDescriptor(d, all);
    return number;
}

void QxChannel::EndBracket(std::uint64_t bracket)
{
    for (int i = t_bracketCount - 1; i >= 0; --i) {
        if (t_brackets[i].number != bracket)
            continue;
        const HeldBracket ended = t_brackets[i];
        std::copy(t_brackets + i + 1, t_brackets + t_bracketCount, t_brackets + i);
        --t_bracketCount;
        if (!ended.taken)
            return;
        // A bracket of the same kind that counted inside this one holds the
        // lock on from here.
        for (int j = i; j < t_bracketCount; ++j) {
            if (t_brackets[j].channel == this && t_brackets[j].flag == ended.flag) {
                t_brackets[j].taken = true;
                return;
            }
        }
        if (m_buffer)
            m_buffer->Unlock(ended.flag);
        return;
    }
    // No such bracket of this thread: it was ended already, or another
    // thread took it.
    if (BracketChecks())
        FailOutsideBracket(*this, "ended a bracket of", "EndBracket");
}

bool QxChannel::HasData() const { return m_buffer && m_buffer->HasData(); }

void QxChannel::RefreshBuffer()
{
    if (m_buffer)
        m_buffer->Refresh();
}

std::int32_t QxChannel::GetRecordCount()
{
    if (!m_buffer)
        return 1;
    if (m_card && m_buffer->IsDecimated())
        return m_buffer->GetDecimatedRecordCount();
    return GetAvailableRecordCount();
}

QxChannelShape QxChannel::GetShape(std::chrono::milliseconds wait)
{
    QxBufferBracket bracket(this, kQxLockShared, wait);
    return m_lastShape;  // refreshed by the bracket when it was taken
}

std::int32_t QxChannel::GetAvailableRecordCount()
{
    if (!m_buffer)
        return m_records;
    const QxBufferBracket bracket(this, kQxLockShared, std::chrono::milliseconds::zero());
    return bracket ? m_records : m_lastShape.records;
}

bool QxChannel::SetCurrentRecord(std::int32_t record)
{
    if (!m_buffer)
        return true;  // nothing shown, nothing refused
    if (m_card && !m_isZoom && m_buffer->IsDecimated()) {
        m_buffer->SelectDecimatedRecord(record + 1);
        return true;
    }
    if (ITarnBuffer* object = m_buffer->GetBufferObject())
        object->put_CurrentRecord(record);
    return true;
}

// ---------------------------------------------------------------------------
// Sample access. Pair data (V = 2) hold V x S values per record; records
// follow each other at V x S values.

bool QxChannel::IndexRange(std::int32_t record, std::int64_t& offset, std::int64_t& limit, const char* reader) const
{
    // Without a buffer there is nothing to read and no bracket to take.
    return m_buffer && InBracket(reader) && Limits(record, offset, limit);
}

bool QxChannel::Limits(std::int32_t record, std::int64_t& offset, std::int64_t& limit) const
{
    if (!m_data)
        return false;
    const std::int64_t perRecord = std::int64_t(m_valuesPerSample) * m_samplesPerRecord;
    const std::int64_t records = std::max<std::int32_t>(m_records, 0);
    if (perRecord <= 0 || records <= 0)
        return false;
    if (record == -1) {
        offset = 0;
        limit = perRecord * records - 1;
        return true;
    }
    if (record < 0 || record >= records)
        return false;
    offset = perRecord * record;
    limit = perRecord - 1;
    return true;
}

std::int32_t QxChannel::GetMinMax(std::int32_t record, std::int32_t first, std::int32_t last, std::int32_t& min,
                                  std::int32_t& max)
{
    std::int64_t offset = 0, limit = 0;
    if (!IndexRange(record, offset, limit))
        return kFail;
    ScanMinMax(offset, limit, first, last, min, max);
    return kOk;
}

void QxChannel::ScanMinMax(std::int64_t offset, std::int64_t limit, std::int32_t first, std::int32_t last,
                           std::int32_t& min, std::int32_t& max) const
{
    const std::int64_t a = std::clamp<std::int64_t>(first, 0, limit) + offset;
    const std::int64_t b = std::clamp<std::int64_t>(last, 0, limit) + offset;
    std::int32_t lo = m_data[a], hi = m_data[a];
    for (std::int64_t i = a + 1; i <= b; ++i) {
        const std::int32_t v = m_data[i];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    min = lo;
    max = hi;
}

std::int32_t QxChannel::GetMean(std::int32_t record, std::int32_t first, std::int32_t last, std::int32_t& mean)
{
    std::int64_t offset = 0, limit = 0;
    if (!IndexRange(record, offset, limit))
        return kFail;
    ScanMean(offset, limit, first, last, mean);
    return kOk;
}

void QxChannel::ScanMean(std::int64_t offset, std::int64_t limit, std::int32_t first, std::int32_t last,
                         std::int32_t& mean) const
{
    const std::int64_t a = std::clamp<std::int64_t>(first, 0, limit) + offset;
    const std::int64_t b = std::clamp<std::int64_t>(last, 0, limit) + offset;
    std::int64_t sum = m_data[a];
    std::int64_t count = 1;
    for (std::int64_t i = a + 1; i < b; ++i) {
        sum += m_data[i];
        ++count;
    }
    mean = static_cast<std::int32_t>(sum / count);
}

std::int32_t QxChannel::GetSample(std::int32_t record, std::int32_t index, std::int32_t& code)
{
    std::int64_t offset = 0, limit = 0;
    if (!IndexRange(record, offset, limit))
        return kFail;
    code = m_data[std::clamp<std::int64_t>(index, 0, limit) + offset];
    return kOk;
}

std::int32_t QxChannel::SetSample(std::int32_t record, std::int32_t index, std::int32_t code)
{
    std::int64_t offset = 0, limit = 0;
    if (!IndexRange(record, offset, limit))
        return kFail;
    if (index < 0 || index > limit)
        return kFail;
    const std::int32_t bits = SafeBits(m_sampleBits);
    const std::int64_t top = (std::int64_t(1) << (bits - 1)) - 1;
    const std::int64_t bottom = -(std::int64_t(1) << (bits - 1));
    m_data[offset + index] = static_cast<std::int32_t>(std::clamp<std::int64_t>(code, bottom, top));
    m_ownWrites.fetch_add(1, std::memory_order_relaxed);
    return kOk;
}

namespace {
std::atomic<bool> g_columnShortcuts{true};
}  // namespace

void QxChannel::SetColumnShortcutsForBenchmarks(bool on) { g_columnShortcuts.store(on); }
bool QxChannel::ColumnShortcuts() { return g_columnShortcuts.load(std::memory_order_relaxed); }

namespace {
// Below these sizes a plain scan is as quick as the summary.
constexpr std::int64_t kSummaryMinValues = std::int64_t(1) << 16;
constexpr std::int64_t kSummaryMinRange = 256;
}  // namespace

QxSampleSummary::Key QxChannel::GetDataKey() const { return InBracket(__func__) ? DataKey() : QxSampleSummary::Key{}; }

QxSampleSummary::Key QxChannel::DataKey() const
{
    QxSampleSummary::Key key;
    if (m_buffer)
        if (ITarnBuffer* o = m_buffer->GetBufferObject()) {
            ULONG id = 0;
            if (o->get_DataID(&id) == S_OK)
                key.dataId = static_cast<std::uint32_t>(id);
        }
    key.data = m_data;
    std::int64_t offset = 0, limit = -1;
    key.values = Limits(-1, offset, limit) ? limit + 1 : 0;
    key.writes = m_ownWrites.load(std::memory_order_relaxed);
    return key;
}

// The summary of the current data, when it is built or due; null when a
// plain scan answers (small data, a range of a few values, memory short,
// or another reader using it now). `rangeValues`: the values the caller
// scans plainly when null is answered.
QxSampleSummary* QxChannel::ColumnSummary(std::int64_t rangeValues, std::unique_lock<std::mutex>& lock)
{
    std::int64_t offset = 0, limit = 0;
    if (rangeValues < kSummaryMinRange || !ColumnShortcuts() || !Limits(-1, offset, limit) ||
        limit + 1 < kSummaryMinValues)
        return nullptr;
    lock = std::unique_lock<std::mutex>(m_summaryMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return nullptr;
    const QxSampleSummary::Key key = DataKey();
    if (m_summary && m_summary->Matches(key))
        return m_summary.get();
    if (!(key == m_summaryCandidate)) {
        m_summaryCandidate = key;
        m_summaryScanned = 0;
        if (m_summary)
            m_summary->Clear();
    }
    m_summaryScanned += rangeValues;
    if (m_summaryScanned <= key.values + key.values / 2)
        return nullptr;
    if (!m_summary)
        m_summary = std::make_unique<QxSampleSummary>();
    return m_summary->Build(key) ? m_summary.get() : nullptr;
}

std::int32_t QxChannel::GetColumnMinMax(std::int32_t record, std::int32_t first, std::int32_t last, std::int32_t& min,
                                        std::int32_t& max)
{
    if (HasOwnSampleAccess())
        return GetMinMax(record, first, last, min, max);
    std::int64_t offset = 0, limit = 0;
    if (!IndexRange(record, offset, limit))
        return kFail;
    const std::int64_t a = std::clamp<std::int64_t>(first, 0, limit) + offset;
    const std::int64_t b = std::max(std::clamp<std::int64_t>(last, 0, limit) + offset, a);
    std::unique_lock<std::mutex> lock;
    if (QxSampleSummary* summary = ColumnSummary(b - a + 1, lock)) {
        summary->MinMax(m_data, a, b, min, max);
        return kOk;
    }
    ScanMinMax(offset, limit, first, last, min, max);
    return kOk;
}

std::int32_t QxChannel::GetColumnMean(std::int32_t record, std::int32_t first, std::int32_t last, std::int32_t& mean)
{
    if (HasOwnSampleAccess())
        return GetMean(record, first, last, mean);
    std::int64_t offset = 0, limit = 0;
    if (!IndexRange(record, offset, limit))
        return kFail;
    const std::int64_t a = std::clamp<std::int64_t>(first, 0, limit) + offset;
    const std::int64_t e = std::max(std::clamp<std::int64_t>(last, 0, limit) + offset, a + 1);
    std::unique_lock<std::mutex> lock;
    if (QxSampleSummary* summary = ColumnSummary(e - a, lock)) {
        mean = static_cast<std::int32_t>(summary->Sum(m_data, a, e) / (e - a));
        return kOk;
    }
    ScanMean(offset, limit, first, last, mean);
    return kOk;
}

// ---------------------------------------------------------------------------
// Conversions

std::int64_t QxChannel::CodeToValue(std::int32_t code) const
{
    return CodeToValueOf(code, {m_spanMv, m_sampleBits, m_unitFactor, m_signedResolution});
}

std::int64_t QxChannel::CodeToValueOf(std::int32_t code, const QxCodeConversion& c)
{
    const double spanMicro = c.spanMv * 1000.0;
    const std::int64_t m =
        std::isfinite(spanMicro) && std::fabs(spanMicro) < 9.0e15 ? static_cast<std::int64_t>(spanMicro) : 0;
    const std::int64_t shifted = (std::int64_t(code) * m) >> SafeBits(c.sampleBits);
    std::int64_t v = RoundToInt(static_cast<double>(shifted) * c.unitFactor);
    return c.signedResolution > 0 ? v : -v;
}

std::int32_t QxChannel::GetPreTriggerLength() const
{
    CheckShapeRead(__func__);
    return PreTriggerLength();
}

std::int32_t QxChannel::PreTriggerLength() const
{
    // The trigger may lie outside a zoom window's data: its index still
    // says where.
    if (!m_data)
        return 0;
    // A record's lengths are 32-bit: an index beyond them is held at the
    // nearest one rather than cut to its low bits.
    const std::int64_t pre = m_preTriggerValues / std::max<std::int32_t>(m_valuesPerSample, 1);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(pre, kI32Min, kI32Max));
}

std::int32_t QxChannel::GetPostTriggerLength() const
{
    CheckShapeRead(__func__);
    const std::int64_t post = std::int64_t(m_samplesPerRecord) - GetPreTriggerLength();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(post, kI32Min, kI32Max));
}

double QxChannel::SampleToTime(std::int64_t index) const
{
    CheckShapeRead(__func__);
    return static_cast<double>(index - PreTriggerLength()) * m_samplePeriod;
}

std::int64_t QxChannel::TimeToSampleUnclamped(double seconds) const
{
    CheckShapeRead(__func__);
    std::int64_t index = PreTriggerLength();
    const double q = seconds / m_samplePeriod;
    // A period of 0, a quotient that is no number or lies outside 64 bits
    // adds nothing.
    if (m_samplePeriod != 0.0 && std::isfinite(q) && std::fabs(q) < 9.2e18)
        index += static_cast<std::int64_t>(q);
    return std::max<std::int64_t>(index, 0);
}

std::int32_t QxChannel::TimeToSampleIndex(double seconds) const
{
    CheckShapeRead(__func__);
    const std::int64_t last = std::max<std::int64_t>(std::int64_t(m_samplesPerRecord) - 1, 0);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(TimeToSampleUnclamped(seconds), 0, last));
}

// ---------------------------------------------------------------------------
// Source tree

bool QxChannel::IsActive() const
{
    // A zoom channel reads its card input's memory: active with that input.
    if ((m_type == kQxChannelCard || m_type == kQxChannelZoom) && m_card)
        return m_card->UsesChannel(this);
    if (!m_filePath.empty())
        return true;
    if (m_source1) {
        if (!m_source1->IsActive())
            return false;
        return !m_source2 || m_source2->IsActive();
    }
    return false;
}

bool QxChannel::DependsOn(const QxChannel* channel) const
{
    if (!channel)
        return false;
    if (channel == this)
        return true;
    if (m_source1 && m_source1->DependsOn(channel))
        return true;
    if (m_source2 && m_source2->DependsOn(channel))
        return true;
    if (m_isZoom && channel->m_card && !channel->m_isZoom && channel->m_numberOnCard == m_numberOnCard)
        return true;
    return false;
}

IQxSystemSeam* QxChannel::GetSystem() const
{
    if (m_card)
        return m_card->GetMaster()->GetSystem();
    return m_system;
}

std::int32_t QxChannel::GetSystemChannelNumber() const
{
    if (!m_card)
        return m_numberOnCard;
    if (!m_card->IsMultiCard())
        return m_numberOnCard;
    return m_numberOnCard + m_card->GetChannelsPerCard() * (m_card->GetPosition() - 1);
}

// ---------------------------------------------------------------------------
// Numbering, colours, units

std::uint64_t QxChannel::NextSerial()
{
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

void QxChannel::SetNumber(std::int32_t number)
{
    m_number = number;
    m_numberAtomic.store(number);
    m_name = qx::format(qxres::loadString(IDS_CHANNEL_NAME_FORMAT), number);
    SetColor(QxTraceColorOf(number), true);
    m_printColor = QxPrintColorOf(number);
    if (m_buffer)
        m_buffer->SetName(m_name);
    if (IQxSystemSeam* system = GetSystem())
        system->NotifyChannelRenamed(this);
}

void QxChannel::SetColor(QxColorRef color, bool notify)
{
    if (m_buffer)
        m_buffer->SetColor(color);
    m_previousColor = m_color;
    m_color = color;
    if (notify) {
        if (m_propertyBar)
            m_propertyBar->RefreshDisplayPage();
        if (IQxSystemSeam* system = GetSystem())
            system->UpdateAllViews(QxViewHint::kChannelColorChanged, this);
    }
}

void QxChannel::PassUnits()
{
    m_unitsRetry.Cancel();
    if (!m_buffer || !m_buffer->GetBufferObject())
        return;
    // Away from the application's thread there is no event loop to retry
    // from: wait (bounded).
    const QCoreApplication* app = QCoreApplication::instance();
    const bool canRetry = app && QThread::currentThread() == app->thread();
    const QxBufferLock held(m_buffer, kQxLockExclusive, canRetry ? kQxGuiLockTry : std::chrono::milliseconds(2000));
    if (!held) {
        if (canRetry)
            m_unitsRetry.Schedule();
        return;
    }
    qx::Bstr text = qx::Bstr::fromUtf8(m_units);
    m_buffer->GetBufferObject()->InUnits(text.get(), m_unitFactor);
}

bool QxChannel::IsUnitsPending() const { return m_unitsRetry.IsPending(); }

void QxChannel::SetUnits(const std::string& units)
{
    m_units = units;
    PassUnits();
}

void QxChannel::SetUnitFactor(double factor)
{
    m_unitFactor = factor;
    PassUnits();
}

void QxChannel::UpdatePropertyBar()
{
    if (m_propertyBar)
        m_propertyBar->Refresh();
    if (IQxMainFrameSink* frame = QxMainFrameOf(GetSystem()))
        frame->RefreshChannelsBar();
}

void QxChannel::SetPropertyBar(std::unique_ptr<IQxChannelPropertyBar> bar) { m_propertyBar = std::move(bar); }

// ---------------------------------------------------------------------------
// Saving

IQxWaitRunner* QxChannel::WaitRunner() const
{
    // A card channel reaches its system through its card (it is made
    // before the card joins one).
    IQxSystemSeam* system = GetSystem();
    QxAppContext* context = system ? system->GetContext() : nullptr;
    return context ? context->WaitRunner() : nullptr;
}

std::int32_t QxChannel::SaveToFile(const QxChannelSaveRequest& request)
{
    QX_ASSERT_GUI_THREAD();
    if (!HasData()) {
        ShowNoData();
        return 0;
    }
    QxSignalSaveRequest save;
    save.fileName = request.fileName;
    save.start = request.start;
    save.finish = request.finish;
    save.undecimated = request.undecimated;
    save.currentRecordOnly = request.currentRecordOnly || request.visibleOnly;
    save.withParameterFile = request.withParameterFile;
    save.parameterFileOnly = request.parameterFileOnly;
    save.comment = request.comment;
    save.waitRunner = WaitRunner();
    if (request.undecimated && IsDecimatedCardChannel()) {
        // Card memory is written by the wait window's job, which holds the
        // buffer's lock itself while it reads; no bracket of this thread is
        // held while the window runs.
        if (const QxBufferBracket probe(this, kQxLockShared, kLockBufferWait); !probe) {
            ShowDataBusy();
            return 0;
        }
        return m_buffer->SaveToFile(save) ? 1 : 0;
    }
    // The signal-buffer object is written here, at once, under the
    // exclusive bracket; a failure is told once the bracket has ended.
    const QxDeferredTelling afterTheBracket;
    const QxBufferBracket bracket(this, kQxLockExclusive, kLockBufferWait);
    if (!bracket) {
        ShowDataBusy();
        return 0;
    }
    const bool ok = m_buffer->SaveToFile(save);
    // A bracket inside the exclusive one refreshes the cache.
    {
        const QxBufferBracket refresh(this, kQxLockExclusive, std::chrono::milliseconds::zero());
    }
    return ok ? 1 : 0;
}

std::int32_t QxChannel::SaveSplitFiles(const QxSplitFileSaveParam& parameters)
{
    QX_ASSERT_GUI_THREAD();
    if (!HasData()) {
        ShowNoData();
        return 0;
    }
    // A buffer being written now is told at once; the series' job then
    // holds the buffer's lock shared itself while it writes, so that no
    // capture is read in under way while the channel's readers go on.
    if (const QxBufferBracket probe(this, kQxLockShared, kLockBufferWait); !probe) {
        ShowDataBusy();
        return 0;
    }
    return m_buffer->SaveSplitFiles(parameters, WaitRunner()) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// AutoSave

bool QxChannel::StartAutoSave(const ChannelAutoSaveInfo& settings)
{
    m_autoSave->SetChannelNumber(QxAutoSaveChannelNumber(GetDisplayName(false), m_number));
    return m_autoSave->Start(settings);
}

bool QxChannel::StopAutoSave()
{
    m_autoSave->Stop();
    return true;
}

// ---------------------------------------------------------------------------
// IQxBufferChannel

int QxChannel::GetInputPolarity() { return m_resolutionAtomic.load(std::memory_order_relaxed) < 0 ? -1 : 1; }

std::int32_t QxChannel::GetEffectiveResolution() { return m_effectiveResolutionAtomic.load(std::memory_order_relaxed); }

void QxChannel::CopySourceInputSettings()
{
    if (!m_isZoom || !m_card)
        return;
    const std::int32_t index = m_numberOnCard - 1;
    if (index < 0 || std::size_t(index) >= m_card->GetChannels().size())
        return;
    const QxChannel* source = m_card->GetChannels()[std::size_t(index)].get();
    if (!source || source == this)
        return;
    if (std::this_thread::get_id() != m_ownerThread) {
        // A card buffer's worker before a zoom transfer: only what the
        // buffer reads (the signed resolution); the rest belongs to the
        // user-interface thread.
        m_resolutionAtomic.store(source->m_resolutionAtomic.load());
        m_effectiveResolutionAtomic.store(source->m_effectiveResolutionAtomic.load());
        return;
    }
    m_rangeTable = source->m_rangeTable;
    m_selectedRange = source->m_selectedRange;
    m_allowedMasks = source->m_allowedMasks;
    m_fullScaleMv = source->m_fullScaleMv;
    m_impedance = source->m_impedance;
    m_coupling = source->m_coupling;
    m_differential = source->m_differential;
    m_sampleBits = source->m_sampleBits;
    m_codeOffset = source->m_codeOffset;
    m_resolution = source->m_resolution;
    m_signedResolution = source->m_signedResolution;
    m_resolutionAtomic.store(m_resolution);
    m_effectiveResolutionAtomic.store(m_signedResolution);
}

bool QxChannel::IsDecimatedCardChannel() const { return m_card && m_buffer && !m_isZoom && m_buffer->IsDecimated(); }

bool QxChannel::HoldsDecimatedData() const
{
    return m_card && m_buffer && m_buffer->IsDecimated() && m_buffer->IsLastTransferDecimated();
}
