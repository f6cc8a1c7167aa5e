/*
 * Places a cursor's time on the screen and reads a voltage back from where it landed. Draw works
 * out the column, finds the trace's row between two neighbouring samples and keeps column, row and
 * outside flag. GetVoltage converts the kept row back instead of reading the samples again, so
 * after a change of time or trace it can still use the old row until the next Draw. A buffer that
 * is being written leaves the kept row and flag as they were.
 */
#include "app/display/scopecursor.h"

#include <QPainter>
#include <chrono>
#include <cmath>

#include "app/core/helpers.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/display/tracemath.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "platform/gfx/gfx.h"

QxGraphicCursor::QxGraphicCursor(QxDisplay* display, std::int32_t index) : m_display(display), m_index(index) {}

bool QxGraphicCursor::HasDrawableTrace() const
{
    return m_trace && m_trace->GetChannel()->IsActive() && m_trace->IsVisible();
}

bool QxGraphicCursor::IsShown() const { return m_shown && (!m_trace || HasDrawableTrace()); }

double QxGraphicCursor::GetVoltage() const
{
    if (!m_trace)
        return 0.0;
    // The trace's times in a bracket taken without waiting; while the
    // buffer is written, whether the last drawing found the time inside.
    bool inside = !m_outside;
    if (QxBufferBracket bracket(m_trace->GetChannel(), kQxLockShared, std::chrono::milliseconds::zero()); bracket)
        inside = m_trace->GetStartTime() < m_time && m_time < m_trace->GetEndTime();
    if (!inside)
        return 0.0;
    // The voltage is only as fine as a pixel row: two times whose samples fall on the same row
    // read the same. The division turns microvolts into millivolts.
    return static_cast<double>(m_trace->YToMicrovolts(m_lastY)) / 1000.0;
}

std::string QxGraphicCursor::GetVoltageText() const
{
    if (!m_trace)
        return {};
    // The formatter is handed volts, so 250 mV goes in as 0.25.
    return FormatEngineeringValue(GetVoltage() / 1000.0, m_trace->GetChannel()->GetUnits());
}

std::string QxGraphicCursor::GetTimeText() const
{
    const QxSystem* system = m_display ? m_display->GetSystem() : nullptr;
    // Seconds times 1e8 is a sample count at 100 MS/s: 2 us becomes 200 samples.
    if (system && system->GetGenCard())
        return FormatEngineeringValue(m_time * 1e8, "S");
    return FormatEngineeringValue(m_time, "s");
}

bool QxGraphicCursor::Draw(QPainter& dc)
{
    std::uint32_t colour = 0xC0C0C0;
    if (HasDrawableTrace())
        colour = m_trace->GetChannel()->GetColor();
    else if (m_display)
        colour = m_display->QxView::GetGridColor();
    const QPen line = qx::cosmeticPen(colour, m_index == 0 ? qx::PenStyle::Dash : qx::PenStyle::Dot);
    const QPen solid = qx::cosmeticPen(colour);
    // Nothing can be placed without a display, and a repaint would not help, so this does not ask
    // for one.
    if (!m_display)
        return true;
    const double start = m_display->GetStartTime();
    const double duration = m_display->GetVisibleDuration();
    const int width = m_display->GetClientWidth();
    const int height = m_display->GetClientHeight();
    if (duration <= 0.0)
        return true;

    bool outside = true;
    bool current = true;
    // Time 2 ms in a window that starts at 0 and lasts 10 ms over 500 pixels gives column 100.
    int x = qxtrace::TruncToPixel((m_time - start) * width / duration);
    int y = 0;
    QxChannel* c = HasDrawableTrace() ? m_trace->GetChannel() : nullptr;
    // The samples are read in a bracket, taken as the traces take theirs
    // (a paint never waits; a printed page a bounded time). While the
    // buffer is written the square stays on the row drawn last.
    const std::chrono::milliseconds wait =
        m_display->IsDrawingDirectly() ? QxTrace::kPrintLockWait : std::chrono::milliseconds::zero();
    QxBufferBracket bracket(c, kQxLockShared, wait);
    if (c && !bracket) {
        // Moves the line left with the aligned trace. The -1 of a trace not drawn yet counts as no
        // shift.
        x -= m_trace->GetAlignmentShift() > 0 ? m_trace->GetAlignmentShift() : 0;
        outside = m_outside;
        y = m_lastY;
        current = false;
    } else if (c) {
        x -= m_trace->GetAlignmentShift() > 0 ? m_trace->GetAlignmentShift() : 0;
        if (m_trace->GetStartTime() < m_time && m_time < m_trace->GetEndTime()) {
            const double period = c->GetSamplePeriod();
            const std::int64_t i =
                c->TimeToSampleUnclamped(m_time) * std::max<std::uint16_t>(1, c->GetValuesPerSample());
            // The part of a sample period past the sample. fmod keeps the sign, so -2.25 periods
            // give -0.25 and take the branch with the earlier neighbour.
            const double frac = period > 0.0 ? std::fmod(m_time / period, 1.0) : 0.0;
            std::int32_t yi = 0;
            m_trace->GetSampleY(i, yi);
            // At the record's ends the neighbour lies outside it: the
            // sample's own row is used there.
            std::int32_t neighbour = yi;
            if (frac > 0.0) {
                if (!m_trace->TryGetSampleY(i + 1, neighbour))
                    neighbour = yi;
                // With rows 100 and 110 and a fraction of 0.25 this is 102.5 before the cut to a
                // pixel.
                y = qxtrace::TruncToPixel(yi + frac * (neighbour - yi));
            } else {
                if (!m_trace->TryGetSampleY(i - 1, neighbour))
                    neighbour = yi;
                // The fraction is zero or negative here: rows 100 and 90 (earlier) with -0.25 give
                // 97.5, a step towards the earlier sample.
                y = qxtrace::TruncToPixel(yi + frac * (yi - neighbour));
            }
            outside = false;
        } else {
            // Outside the record the zero row is kept as the last row, but no square is drawn
            // there.
            y = m_trace->ValueToY(0.0);
        }
        m_lastY = y;
    }
    m_lastX = x;
    m_outside = outside;
    dc.setBackgroundMode(Qt::TransparentMode);
    if (!outside) {
        dc.setPen(solid);
        const QPoint square[5] = {{x - 4, y - 4}, {x - 4, y + 4}, {x + 4, y + 4}, {x + 4, y - 4}, {x - 4, y - 4}};
        qx::drawPolyline(dc, square, 5);
    }
    dc.setPen(line);
    dc.drawLine(x, 0, x, height);
    return current;
}
