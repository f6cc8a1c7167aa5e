// QxTrace: the marks drawn after the polyline: record separators with
// record numbers or time stamps when all records are shown side by side,
// and time-stamp marks on the trigger-slope crossings of one record.
//
// Both draw in the display's grid and text colour with a solid one-pixel
// pen and the application's font, labels centred on their x, from a base
// line just above the trace's zero; the painter's state is restored.
// Values that cannot be had (ranges, points, parameters) end the marks or
// keep the previous label; nothing is reported.
#include <QFontMetrics>
#include <QPainter>
#include <string>

#include "app/core/helpers.h"
#include "app/display/trace.h"
#include "app/display/tracedisplay.h"
#include "app/model/channel.h"
#include "platform/gfx/font.h"
#include "platform/gfx/gfx.h"
#include "platform/text/text.h"

namespace {

constexpr LONG kWholeBufferRangeKey = 0;
constexpr int kLongMark = 20;
constexpr int kShortMark = 10;

// The "TimeStamp" parameter of a range for `index`, in seconds.
bool TimeStamp(IRange* range, std::int32_t index, double& seconds)
{
    qx::Variant name;
    name.vt = VT_BSTR;
    name.bstrVal = qx::bstrFromUtf8("TimeStamp");
    qx::Variant value;
    if (FAILED(range->get_ParameterValue(name, qx::Variant::i4(index), &value)))
        return false;
    if (value.vt != VT_R8 && FAILED(VariantChangeType(&value, &value, 0, VT_R8)))
        return false;
    seconds = value.dblVal;
    return true;
}

std::string SecondsText(double seconds) { return FormatEngineeringValue(seconds, "s"); }

// The painter state of the marks, restored when it ends.
class MarkPainter {
public:
    MarkPainter(QPainter& dc, const IQxTraceDisplay& display) : m_dc(dc)
    {
        m_dc.save();
        QFont font;
        if (display.GetAppFont(font))
            m_dc.setFont(font);
        m_dc.setPen(qx::cosmeticPen(display.GetGridColor()));
        m_dc.setBackgroundMode(Qt::TransparentMode);
    }
    ~MarkPainter() { m_dc.restore(); }
    MarkPainter(const MarkPainter&) = delete;
    MarkPainter& operator=(const MarkPainter&) = delete;

    int TextWidth(const std::string& text) const
    {
        return QFontMetrics(m_dc.font()).horizontalAdvance(QString::fromStdString(text));
    }
    // A vertical line of `length` pixels down from (x, y0) (its last point
    // not painted) and, when given, the label centred under it.
    void Mark(int x, int y0, int length, const std::string* label)
    {
        const QPoint line[2] = {QPoint(x, y0), QPoint(x, y0 + length)};
        qx::drawPolyline(m_dc, line, 2);
        if (label)
            qx::drawTextAt(m_dc, x, y0 + length, QString::fromStdString(*label), qx::TA_CENTER | qx::TA_TOP);
    }

private:
    QPainter& m_dc;
};

}  // namespace

void QxTrace::DrawRecordSeparators(QPainter& dc, double windowStart, double windowEnd)
{
    if (!m_channel || !m_display)
        return;
    // The record shape in a bracket, taken as the polyline takes it (the
    // display's own, when it drew the polyline in one).
    const QxBufferBracket bracket(m_channel, kQxLockShared, PaintLockWait());
    if (!bracket)
        return;
    const std::int64_t samples = m_channel->GetSamplesPerRecord();
    const std::int64_t records = m_channel->GetRecords();
    if (samples <= 0 || records <= 0)
        return;
    const double period = m_channel->GetSamplePeriod();
    const double left = m_display->GetStartTime();
    const double span = m_display->GetVisibleDuration();
    const std::int32_t width = m_display->GetClientWidth();
    if (width <= 0 || !(span > 0.0))
        return;
    MarkPainter painter(dc, *m_display);
    const std::int32_t y0 = CodeToY(1, m_channel->GetSampleBits());

    const double t0 = m_channel->SampleToTime(0);
    const std::int32_t column = t0 < windowStart ? 0 : SampleToX(0);
    const std::int64_t u = m_channel->TimeToSampleUnclamped(left + column * span / width);
    std::int64_t k = samples * (u / samples);
    std::int64_t n = u / samples + 1;

    // Time-stamp labels need the display's range; without it the labels
    // are record numbers spaced by an empty sample.
    const bool stampsWanted = m_showTimeStamps && HasTimeStampBoard();
    qx::ComPtr<IRange> range = stampsWanted ? GetDisplayRange() : nullptr;
    const bool stamps = range != nullptr;
    std::string sample;
    if (stamps) {
        double seconds = 0.0;
        if (TimeStamp(range.get(), static_cast<std::int32_t>(records), seconds))
            sample = SecondsText(seconds);
    } else if (!stampsWanted) {
        sample = qx::format("%d", static_cast<std::int32_t>(records));
    }
    const int w = painter.TextWidth(sample);

    IDirectQuillscanBuffer* buffer = m_channel->GetBuffer();
    ITarnBuffer* object = buffer ? buffer->GetBufferObject() : nullptr;
    LONG savedRecord = 0;
    if (stamps && object)
        object->get_CurrentRecord(&savedRecord);

    std::int32_t x = SampleToX(k);
    const std::int32_t recordWidth = SampleToX(k + samples) - x;
    std::int64_t lastLabel = -1 - static_cast<std::int64_t>(w);
    std::string label;
    while (static_cast<double>(k) * period < windowEnd && k < samples * records && n <= records) {
        if (stamps) {
            if (object)
                object->put_CurrentRecord(static_cast<LONG>(n - 1));
            double seconds = 0.0;
            if (TimeStamp(range.get(), static_cast<std::int32_t>(n), seconds))
                label = SecondsText(seconds);
        } else {
            label = qx::format("%d", static_cast<std::int32_t>(n));
        }
        ++n;
        if (lastLabel + w < x) {
            painter.Mark(x, y0, kLongMark, &label);
            lastLabel = x;
        } else if (recordWidth > 2) {
            painter.Mark(x, y0, kShortMark, nullptr);
        }
        k += samples;
        x = SampleToX(k);
    }
    if (stamps && object)
        object->put_CurrentRecord(savedRecord);
}

void QxTrace::DrawTimeStampMarks(QPainter& dc, double windowStart, double windowEnd)
{
    if (!m_channel || !m_display || !m_showTimeStamps || m_channel->GetRecordCount() > 1 || !HasTimeStampBoard())
        return;
    IDirectQuillscanBuffer* buffer = m_channel->GetBuffer();
    ITarnBuffer* object = buffer ? buffer->GetBufferObject() : nullptr;
    if (!object)
        return;
    const QxBufferBracket bracket(m_channel, kQxLockShared, PaintLockWait());
    if (!bracket)
        return;
    IRange* rawWhole = nullptr;
    if (FAILED(object->get_Range(kWholeBufferRangeKey, &rawWhole)) || !rawWhole)
        return;
    const qx::ComPtr<IRange> whole = qx::ComPtr<IRange>::attach(rawWhole);
    // Crossings measured with the display's references.
    if (qx::ComPtr<IRange> own = GetDisplayRange()) {
        CalculateRefMethod method{};
        if (SUCCEEDED(own->get_CalculateReferencesMethod(&method)))
            whole->put_CalculateReferencesMethod(method);
        for (const int level : {3, 2, 1}) {
            double fraction = 0.0;
            if (SUCCEEDED(own->get_Reference(static_cast<enumRefType>(level), &fraction)))
                whole->put_Reference(static_cast<enumRefType>(level), fraction);
        }
    }
    ITarnPoint* rawTrigger = nullptr;
    if (FAILED(whole->FindPoint(0, ptTrig, rtNone, nullptr, &rawTrigger)) || !rawTrigger)
        return;
    const qx::ComPtr<ITarnPoint> trigger = qx::ComPtr<ITarnPoint>::attach(rawTrigger);
    double triggerAt = 0.0;
    trigger->get_Position(&triggerAt);
    trigger->put_Position(triggerAt - 2.0 * m_channel->GetSamplePeriod());

    const PointType crossing = GetFirstTriggerSlope() == 2 ? ptDown : ptUp;
    MarkPainter painter(dc, *m_display);
    const std::int32_t y0 = CodeToY(1, m_channel->GetSampleBits());
    std::int32_t counted = 0;
    for (std::int32_t n = 1;; ++n) {
        ITarnPoint* rawPoint = nullptr;
        if (FAILED(whole->FindPoint(n, crossing, rtMiddleReference, trigger.get(), &rawPoint)) || !rawPoint)
            break;
        const qx::ComPtr<ITarnPoint> point = qx::ComPtr<ITarnPoint>::attach(rawPoint);
        double position = 0.0;
        if (FAILED(point->get_Position(&position)))
            break;
        if (position < 0.0)
            continue;
        ++counted;
        if (position < windowStart)
            continue;
        if (position > windowEnd)
            break;
        double seconds = 0.0;
        if (!TimeStamp(whole.get(), counted, seconds))
            continue;
        const std::string label = SecondsText(seconds);
        painter.Mark(SampleToX(m_channel->TimeToSampleIndex(position)), y0, kLongMark, &label);
    }
}
