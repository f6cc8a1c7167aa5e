// QxTrace: lifetime, visibility, appearance, vertical scale and position,
// time, coordinate transforms, record choice and the display's measurement
// range.
#include "app/display/trace.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/core/helpers.h"
#include "app/display/steppedvar.h"
#include "app/display/tracedisplay.h"
#include "app/display/tracemath.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

using qxtrace::SafeBits;
using qxtrace::TruncToPixel;

namespace {

// The signal-buffer object's Min, Max, Scale and Resolution.
struct BufferScale {
    // The defaults stand for a channel without a buffer: an empty span, and resolution 0 for
    // "unknown".
    double min = 0.0;
    double max = 0.0;
    double scale = 1.0;
    LONG resolution = 0;
};

BufferScale ReadBufferScale(const QxChannel* channel)
{
    BufferScale s;
    IDirectQuillscanBuffer* buffer = channel ? channel->GetBuffer() : nullptr;
    ITarnBuffer* object = buffer ? buffer->GetBufferObject() : nullptr;
    if (!object)
        return s;
    object->get_Min(&s.min);
    object->get_Max(&s.max);
    object->get_Scale(&s.scale);
    object->get_Resolution(&s.resolution);
    return s;
}

// The channel's span in mV x 1000, truncated, as a 64-bit factor.
std::int64_t SpanMicroTruncated(const QxChannel& channel)
{
    // Below 9.0e15 a double still holds whole numbers exactly. A span that is larger or not finite
    // counts as 0, which puts each code at the zero line.
    const double m = channel.GetSpanMv() * 1000.0;
    return std::isfinite(m) && std::fabs(m) < 9.0e15 ? static_cast<std::int64_t>(m) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lifetime

QxTrace::QxTrace(QxChannel* channel, IQxTraceDisplay* display)
    : QxObject(channel ? channel->GetImageIndex() : QxImageIndex::kNone),
      m_channel(channel),
      m_verticalScale(std::make_unique<QxSteppedVariable>(kInitialScaleStep)),
      m_display(display),
      m_alignment(QxApp().defaultTraceAlignment)
{
    // Goes through SetActive and not just the flag, so that the display hears of the trace; the
    // destructor takes it back the same way.
    SetActive(true);
}

QxTrace::~QxTrace()
{
    // The range is looked up through the channel's buffer and the display, so its parameters are
    // cleared while the trace still has both. get_Parameters hands over a reference, which is
    // released here.
    if (qx::ComPtr<IRange> range = GetDisplayRange()) {
        ITarnParameters* parameters = nullptr;
        if (SUCCEEDED(range->get_Parameters(&parameters)) && parameters) {
            parameters->CheckAll(0);
            parameters->Release();
        }
    }
    // The display is called with this trace during the call, while its members still exist. It
    // must not keep the reference.
    SetActive(false);
}

// ---------------------------------------------------------------------------
// Channel, display, visibility

void QxTrace::SetActive(bool active)
{
    if (active != m_visible) {
        m_visible = active;
        IDirectQuillscanBuffer* buffer = m_channel ? m_channel->GetBuffer() : nullptr;
        if (active && buffer)
            buffer->Wake();
        // Just channels fed by a card count as live; their input range is chosen again when the
        // trace is switched on.
        if (m_channel && m_channel->IsFromCard() && m_display) {
            m_display->AdjustLiveTraceCount(active);
            if (active)
                m_channel->AutoSelectRange();
        }
        if (m_display)
            m_display->TraceVisibilityChanged(*this);
    }
    RedrawDisplay();
}

// The flag of the trace is not enough: a trace switched on stays hidden while its channel is
// missing or inactive.
bool QxTrace::IsVisible() const { return m_visible && m_channel && m_channel->IsActive(); }

std::string QxTrace::GetChannelName(bool decorate) const
{
    return m_channel ? m_channel->GetDisplayName(decorate) : std::string();
}

// ---------------------------------------------------------------------------
// Appearance

void QxTrace::RedrawDisplay()
{
    // A display without a window, or no display at all, is passed over, so the setters below may
    // be called before there is something to draw on.
    if (m_display && m_display->HasWindow())
        m_display->RedrawNow();
}

void QxTrace::SetDrawStyle(std::int32_t style)
{
    m_drawStyle = style;
    RedrawDisplay();
}

void QxTrace::SetConnectDots(bool on)
{
    m_connectDots = on;
    RedrawDisplay();
}

void QxTrace::SetPenStyle(std::int32_t style)
{
    m_penStyle = style;
    RedrawDisplay();
}

void QxTrace::SetPenWidth(std::int32_t width)
{
    m_penWidth = width;
    RedrawDisplay();
}

// ---------------------------------------------------------------------------
// Vertical scale and position

double QxTrace::GetVerticalScale() const { return m_verticalScale->GetValue(); }

// The value is snapped up to the 1-2-5 ladder: 0.3 becomes 0.5. GetVerticalScale may therefore
// return another value than the one set.
void QxTrace::SetVerticalScale(double value) { m_verticalScale->SetValue(static_cast<float>(value)); }

std::string QxTrace::GetVerticalScaleText() const
{
    // The formatted text ends in its prefix, so the units follow directly: "50 m" and "V" give "50
    // mV".
    return m_verticalScale->Format(1) + (m_channel ? m_channel->GetUnits() : std::string());
}

bool QxTrace::CanStepVerticalScale(bool up) const
{
    const BufferScale b = ReadBufferScale(m_channel);
    const double factor = m_channel ? m_channel->GetUnitFactor() : 1.0;
    // The scale may grow while one division is less than twice the full range. For a range of -1
    // to 1 with factors of 1 the limit is 4: from 2 it still steps to 5, where it stops.
    if (up)
        return GetVerticalScale() < (b.max * factor - b.min * factor) * b.scale * 2.0;
    // Without a display there are 0 divisions, the test below fails and the scale cannot shrink.
    const double divisions = m_display ? m_display->GetVerticalDivisions() : 0;
    // One code step in units; without a resolution the step is unknown and
    // the scale stays.
    const double codeStep = b.resolution != 0
                                ? (b.max * factor - b.min * factor) / std::fabs(static_cast<double>(b.resolution))
                                : std::numeric_limits<double>::infinity();
    // One code step has to stay below a quarter of the screen height. A range of 2 with resolution
    // 256 has a step of 0.0078; with 8 divisions a scale of 0.005 passes (0.01) and steps to
    // 0.002, which does not (0.004).
    return codeStep < GetVerticalScale() * divisions * 0.25;
}

void QxTrace::IncreaseVerticalScale()
{
    if (CanStepVerticalScale(true)) {
        m_verticalScale->StepUp();
        if (m_display) {
            m_display->UpdateVerticalScrollBar();
            // The limits are read after the step, as they may depend on the new scale, and are
            // then applied to the display's other traces as well.
            const double upper = m_display->GetUpperPositionLimit();
            const double lower = m_display->GetLowerPositionLimit();
            for (std::size_t i = 0; i < m_display->GetTraceCount(); ++i) {
                QxTrace* trace = m_display->GetTrace(i);
                if (!trace)
                    continue;
                // The stored position has the opposite sign of the shown one. With a lower limit
                // of -2, a stored 3 is shown as -3 and is set to 2.
                const double shown = -trace->GetVerticalPosition();
                if (shown > upper)
                    trace->SetVerticalPosition(static_cast<float>(-upper));
                else if (shown < lower)
                    trace->SetVerticalPosition(static_cast<float>(-lower));
            }
            m_display->InvalidateDisplay();
            m_display->InvalidateLeftBar();
        }
    } else {
        qx::ui::beep();
    }
    // Runs after a refused step as well.
    if (m_channel)
        m_channel->AutoSelectRange();
}

void QxTrace::DecreaseVerticalScale()
{
    if (!CanStepVerticalScale(false)) {
        qx::ui::beep();
    } else {
        // Unlike the larger scale, this step leaves the positions of the traces as they are.
        m_verticalScale->StepDown();
        if (m_display) {
            m_display->UpdateVerticalScrollBar();
            m_display->InvalidateDisplay();
            m_display->InvalidateLeftBar();
        }
    }
    if (m_channel)
        m_channel->AutoSelectRange();
}

// How many divisions the buffer's whole range covers: -1 to 1 at 0.5 per division gives 4.
double QxTrace::GetFullScaleDivisions() const
{
    const BufferScale b = ReadBufferScale(m_channel);
    return (b.max - b.min) * b.scale / GetVerticalScale();
}

// Stores the position as given. Callers that need it inside the display's limits check it first,
// as IncreaseVerticalScale does, or use ClampVerticalPosition.
void QxTrace::SetVerticalPosition(float position)
{
    m_verticalPosition = position;
    if (m_display) {
        m_display->UpdateVerticalScrollBar();
        if (m_channel)
            m_display->UpdatePositionText(*m_channel);
    }
}

// Applies the same limits to this trace alone. It writes the position directly, so the scroll bar
// is not updated, and returns true when the position was changed.
bool QxTrace::ClampVerticalPosition(double upper, double lower)
{
    const double shown = -GetVerticalPosition();
    float position = 0.0f;
    if (shown > upper)
        position = static_cast<float>(-upper);
    else if (shown < lower)
        position = static_cast<float>(-lower);
    else
        return false;
    m_verticalPosition = position;
    if (m_display && m_channel)
        m_display->UpdatePositionText(*m_channel);
    return true;
}

void QxTrace::StepVerticalPositionUp()
{
    const double p = static_cast<double>(m_verticalPosition) + 0.1;
    // Moves up to the next tenth. The + 0.1 absorbs float error: a stored 0.7 is really
    // 0.69999999, so p x 10 is 7.9999999, which floor alone would turn into 7, and the position
    // would stick. A position off the grid lands on it: 0.25 becomes 0.3.
    m_verticalPosition = static_cast<float>(std::floor(p * 10.0 + 0.1) / 10.0);
    if (m_display) {
        m_display->InvalidateLeftBar();
        m_display->InvalidateDisplay();
    }
}

void QxTrace::StepVerticalPositionDown()
{
    const double p = static_cast<double>(m_verticalPosition) - 0.1;
    // The mirror image: a stored 0.3 is really 0.30000001, and without the - 0.1 ceil would return
    // 3 and keep it there. 0.25 becomes 0.2.
    m_verticalPosition = static_cast<float>(std::ceil(p * 10.0 - 0.1) / 10.0);
    if (m_display) {
        m_display->InvalidateLeftBar();
        m_display->InvalidateDisplay();
    }
}

std::string QxTrace::GetVerticalPositionText() const
{
    // + 0.0 turns a negative zero into zero: the centre reads "0.0 div".
    return qx::format("%.1f div", -static_cast<double>(m_verticalPosition) + 0.0);
}

// The result is in thousandths of the channel's unit: 2 divisions at 0.5 give 1000.
double QxTrace::ScaleDivisions(double divisions) const { return divisions * GetVerticalScale() * 1000.0; }

std::int64_t QxTrace::DivisionsToMicrovolts(double divisions) const
{
    const double factor = m_channel ? m_channel->GetUnitFactor() : 1.0;
    const double v = divisions * GetVerticalScale() * 1.0e6 / factor;
    // A unit factor of 0 would end here as infinity or NaN, which has no integer value.
    if (!std::isfinite(v))
        return 0;
    // The limits lie just inside the 64-bit range, so the rounded value still fits. 2 divisions at
    // 0.5 with factor 1 give 1,000,000.
    return RoundToInt(std::clamp(v, -9.0e18, 9.0e18));
}

// ---------------------------------------------------------------------------
// Time

double QxTrace::GetSamplePeriod() const { return m_channel ? m_channel->GetSamplePeriod() : 0.0; }

double QxTrace::GetStartTime() const
{
    if (!m_channel)
        return 0.0;
    // Time 0 is the trigger, so the samples before it have negative times: 100 samples of 1e-6 s
    // start at -1e-4 s.
    return -(static_cast<double>(m_channel->GetPreTriggerLength()) * m_channel->GetSamplePeriod());
}

double QxTrace::GetEndTime() const
{
    if (!m_channel)
        return 0.0;
    const double period = m_channel->GetSamplePeriod();
    const double post = static_cast<double>(m_channel->GetPostTriggerLength()) * period;
    if (m_currentRecord != -1)
        return post;
    const double records = m_channel->GetRecords();
    const double pre = static_cast<double>(m_channel->GetPreTriggerLength()) * period;
    // Record -1 stands for all records end to end. The part before the first trigger lies below 0
    // and is not counted: 3 records of 100 samples before and 400 after the trigger end at 3 x 400
    // + 2 x 100 = 1400 periods.
    return records * post + (records - 1.0) * pre;
}

// ---------------------------------------------------------------------------
// Coordinates

std::int32_t QxTrace::SampleToX(std::int64_t index) const
{
    if (!m_channel || !m_display)
        return 0;
    const double t = m_channel->SampleToTime(index);
    // The time is taken relative to the left edge of the display: 1 s into a visible 10 s on 1000
    // pixels is x = 100.
    return TruncToPixel((t - m_display->GetStartTime()) * m_display->GetClientWidth() /
                        m_display->GetVisibleDuration());
}

std::int32_t QxTrace::CodeToY(std::int32_t code, std::int32_t bits) const
{
    if (!m_channel || !m_display)
        return 0;
    std::int64_t m = SpanMicroTruncated(*m_channel);
    // The sign decides the direction, because y grows downwards: with a negated span, positive
    // codes lie above the zero line.
    if (m_channel->GetSignedResolution() <= 0)
        m = -m;
    // Code 64 of 8 bits with a span of 2000 mV, negated here, gives 64 x -2,000,000 >> 8 =
    // -500,000, so v is -500. At 0.5 per division, 8 divisions, 400 pixels and position 0, y is
    // (2000 - 500) x 400 / 4000 = 150, one division above the centre.
    const double v =
        static_cast<double>((std::int64_t(code) * m) >> SafeBits(bits)) / 1000.0 * m_channel->GetUnitFactor();
    const double s = GetVerticalScale();
    const double d = m_display->GetVerticalDivisions();
    const double full = d * s * 1000.0;
    return TruncToPixel((m_verticalPosition * s * 1000.0 + full / 2.0 + v) * m_display->GetClientHeight() / full);
}

std::int32_t QxTrace::ValueToY(double value) const
{
    if (!m_display)
        return 0;
    const double s = GetVerticalScale();
    const double full = m_display->GetVerticalDivisions() * s * 1000.0;
    // Takes a value in the channel's unit and not a code; the minus sign turns larger values
    // upwards. With the numbers used in CodeToY, 0.5 also gives y = 150.
    return TruncToPixel((-1000.0 * value + m_verticalPosition * s * 1000.0 + full / 2.0) *
                        m_display->GetClientHeight() / full);
}

std::int64_t QxTrace::YToMicrovolts(std::int32_t y) const
{
    if (!m_display)
        return 0;
    const auto d = static_cast<float>(m_display->GetVerticalDivisions());
    const auto h = static_cast<float>(m_display->GetClientHeight());
    // A display without height would divide by zero below.
    if (h == 0.0f)
        return 0;
    // The distance from the zero line in divisions: for y = 150 of 400 pixels with 8 divisions at
    // position 0 it is 4 - 3 = 1.
    const float divisions = d / 2.0f + m_verticalPosition - static_cast<float>(y) * d / h;
    return DivisionsToMicrovolts(divisions);
}

std::int32_t QxTrace::YToCode(std::int32_t y, std::int32_t bits) const
{
    if (!m_channel)
        return 0;
    std::int64_t m = SpanMicroTruncated(*m_channel);
    if (m_channel->GetSignedResolution() <= 0)
        m = -m;
    // An empty or unusable span would divide by zero below.
    if (m == 0)
        return 0;
    // The microvolt value can reach 9.0e18, near the end of 64 bits, so the shifted product needs
    // 128; the result is then clamped to what the return type holds.
    const __int128 shifted = static_cast<__int128>(YToMicrovolts(y)) * (__int128(1) << SafeBits(bits));
    const __int128 code = shifted / m;
    return static_cast<std::int32_t>(
        std::clamp<__int128>(code, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Takes a snapshot of scale, position, span and display height for CodeToYCached, so that
// converting many samples does not ask for them again. It has to be called again after one of
// these changes, before SampleToY is used.
void QxTrace::PrepareVerticalTransform()
{
    Transform t;
    if (m_channel) {
        const double span = m_channel->GetSpanMv() * 1000.0;
        // Rounded here, whereas CodeToY truncates, so the two spans can differ by one unit.
        t.signedSpanMicro = std::isfinite(span) && std::fabs(span) < 9.0e15 ? std::llround(span) : 0;
        if (m_channel->GetSignedResolution() <= 0)
            t.signedSpanMicro = -t.signedSpanMicro;
        t.bits = m_channel->GetSampleBits();
        t.unitFactor = m_channel->GetUnitFactor();
    }
    const double s = GetVerticalScale();
    const double f = (m_display ? m_display->GetVerticalDivisions() : 0) * s * 1000.0;
    const double q = m_verticalPosition * s * 1000.0;
    // The values at the lower and upper edge of the screen: with 4000 from edge to edge and a
    // position worth 500 they are -2500 and 1500.
    t.bottomMilli = f / -2.0 - q;
    t.topMilli = f / 2.0 - q;
    t.offsetMilli = q + f / 2.0;
    t.pixelsPerMilli = (m_display ? m_display->GetClientHeight() : 0) / f;
    m_transform = t;
}

std::int32_t QxTrace::CodeToYCached(std::int32_t code) const
{
    const Transform& t = m_transform;
    const double v =
        static_cast<double>((std::int64_t(code) * t.signedSpanMicro) >> SafeBits(t.bits)) / 1000.0 * t.unitFactor;
    // The formula of CodeToY with its factors prepared: (-500 + 2000) x 0.1 = 150.
    return TruncToPixel((v + t.offsetMilli) * t.pixelsPerMilli);
}

// The record to read samples from: a decimated card channel is read at record 0, whichever record
// the trace has selected.
std::int32_t QxTrace::SourceRecord() const
{
    return m_channel && m_channel->IsDecimatedCardChannel() ? 0 : m_currentRecord;
}

// Uses the snapshot, so it needs PrepareVerticalTransform first. Without a channel the code stays
// 0 and the result is the zero line.
std::int32_t QxTrace::SampleToY(std::int64_t index) const
{
    std::int32_t code = 0;
    if (m_channel)
        m_channel->GetSample(
            SourceRecord(),
            static_cast<std::int32_t>(std::clamp<std::int64_t>(index, -1, std::numeric_limits<std::int32_t>::max())),
            code);
    return CodeToYCached(code);
}

// Like SampleToY, but with the current scale and position, so it needs no preparation.
std::int32_t QxTrace::GetSampleY(std::int64_t index, std::int32_t& y) const
{
    std::int32_t code = 0;
    if (m_channel)
        m_channel->GetSample(
            SourceRecord(),
            static_cast<std::int32_t>(std::clamp<std::int64_t>(index, -1, std::numeric_limits<std::int32_t>::max())),
            code);
    y = CodeToY(code, m_channel ? m_channel->GetSampleBits() : 0);
    return y;
}

// Tells a missing sample apart: an index out of range is refused instead of clamped, and y keeps
// its value when false is returned.
bool QxTrace::TryGetSampleY(std::int64_t index, std::int32_t& y) const
{
    if (!m_channel || index < 0 || index > std::numeric_limits<std::int32_t>::max())
        return false;
    std::int32_t code = 0;
    if (FAILED(m_channel->GetSample(SourceRecord(), static_cast<std::int32_t>(index), code)))
        return false;
    y = CodeToY(code, m_channel->GetSampleBits());
    return true;
}

// The distance of a trigger level from the centre code 128: level 100 gives 28. A negative
// resolution mirrors the level to 156 and gives -28, and the result is negated when the two
// resolutions disagree in sign. Without a channel the level is taken as it is.
std::int32_t QxTrace::TriggerLevelToOffset(std::int16_t level) const
{
    if (!m_channel)
        return 128 - level;
    std::int32_t l = level;
    if (m_channel->GetResolution() < 0)
        l = 256 - l;
    std::int32_t offset = 128 - l;
    if ((m_channel->GetSignedResolution() > 0) != (m_channel->GetResolution() > 0))
        offset = -offset;
    return offset;
}

// ---------------------------------------------------------------------------
// Record choice

bool QxTrace::SetCurrentRecord(std::int32_t record)
{
    if (!m_channel)
        return false;
    const std::int32_t previous = m_currentRecord;
    std::int32_t last = 0;
    IDirectQuillscanBuffer* buffer = m_channel->GetBuffer();
    if (buffer && m_channel->IsDecimatedCardChannel()) {
        last = buffer->GetDecimatedRecordCount() - 1;
        // A decimated card channel cannot show all records at once, so it falls back to its first
        // one with a beep.
        if (record == -1) {
            qx::ui::beep();
            record = 0;
        }
    } else {
        last = m_channel->GetRecordCount() - 1;
    }
    // A channel without records still shows record 0 (never "all").
    last = std::max(last, 0);
    bool changed = false;
    if (last != m_lastRecord) {
        // Stored even if the channel refuses the record below, since the count has changed
        // regardless.
        m_lastRecord = last;
        changed = true;
    }
    // With last = 4, a request for 9 becomes 4; a number below -1 also ends at the last record.
    if (record > last || record < -1) {
        record = last;
        qx::ui::beep();
    }
    // A channel that cannot show the record (a playback file that does not
    // load, a busy buffer) stays on the one it had: so does the trace, and
    // the next paint asks for that one again, not for the refused one.
    if (!m_channel->SetCurrentRecord(record))
        return changed;
    m_currentRecord = record;
    changed = changed || record != previous;
    // Showing all records lengthens the time span (see GetEndTime), so the display has to take it
    // up again.
    if (record == -1 && m_display)
        m_display->UpdateTimeExtent();
    return changed;
}

// ---------------------------------------------------------------------------
// Measurement range

LONG QxTrace::RangeKey() const { return m_display ? static_cast<LONG>(m_display->GetRangeKey()) : 0; }

qx::ComPtr<IRange> QxTrace::GetDisplayRange() const
{
    IDirectQuillscanBuffer* buffer = m_channel ? m_channel->GetBuffer() : nullptr;
    ITarnBuffer* object = buffer ? buffer->GetBufferObject() : nullptr;
    if (!object || !m_display)
        return nullptr;
    IRange* range = nullptr;
    if (FAILED(object->get_Range(RangeKey(), &range)) || !range)
        return nullptr;
    // get_Range has already counted a reference for the caller; attach takes it over without
    // adding another, and the pointer releases it.
    return qx::ComPtr<IRange>::attach(range);
}

std::vector<QxTrace::ReferenceLine> QxTrace::GetReferenceLines() const
{
    std::vector<ReferenceLine> lines;
    if (qx::ComPtr<IRange> range = GetDisplayRange()) {
        for (const enumRefType level : {rtHighReference, rtLowReference, rtMiddleReference}) {
            double value = 0.0;
            // A level that cannot be read is left out, so fewer than three lines may come back.
            if (SUCCEEDED(range->get_ReferenceValue(level, &value)))
                lines.push_back({level, ValueToY(value)});
        }
    }
    return lines;
}

// Moves the range when the buffer has one under this display's key, and adds it otherwise, so
// repeated calls do not pile up ranges.
bool QxTrace::RegisterDisplayRange(double start, double finish)
{
    if (qx::ComPtr<IRange> range = GetDisplayRange()) {
        range->put_Start(start);
        range->put_Finish(finish);
        return true;
    }
    IDirectQuillscanBuffer* buffer = m_channel ? m_channel->GetBuffer() : nullptr;
    ITarnBuffer* object = buffer ? buffer->GetBufferObject() : nullptr;
    if (!object || !m_display)
        return false;
    IRanges* ranges = nullptr;
    if (FAILED(object->get_Ranges(&ranges)) || !ranges)
        return false;
    IRange* added = nullptr;
    const bool ok = SUCCEEDED(ranges->Add(RangeKey(), start, finish, &added)) && added;
    // The new range is not needed here, so the reference handed out is given back; later calls
    // find it by its key.
    if (added)
        added->Release();
    ranges->Release();
    return ok;
}

// ---------------------------------------------------------------------------
// Card queries

bool QxTrace::HasTimeStampBoard() const
{
    QxCard* card = m_channel ? m_channel->GetCard() : nullptr;
    IDirectQuillscanControl* control = card ? card->GetControl() : nullptr;
    return control && control->HasTimeStampBoard();
}

// The slope of the first trigger in the card's list; 1 when there is no card or no trigger.
std::int32_t QxTrace::GetFirstTriggerSlope() const
{
    QxCard* card = m_channel ? m_channel->GetCard() : nullptr;
    if (!card || card->GetTriggers().empty())
        return 1;
    return card->GetTriggerSlope(card->GetTriggers().front().get());
}
