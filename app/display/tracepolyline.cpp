// QxTrace: the screen points of one drawing pass. The work per paint is
// bounded by the client width: at most W columns, each reduced by one pass
// over its samples, whatever the record length.
//
// Three builders:
//  - samples wider than a pixel column: one point per sample, with a
//    natural cubic spline filling the columns between samples that lie at
//    least 3 pixels apart (Mean style with connected dots);
//  - several samples per column: one point (Mean) or one vertical
//    minimum-maximum segment (Min Max) per column;
//  - minimum/maximum pairs stored per sample (decimated card data): one
//    segment per column, joined into one zig-zag line.
// Every builder writes at most `capacity` columns, whatever the time window
// says, so the point arrays can never be overrun.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "app/display/trace.h"
#include "app/display/tracedisplay.h"
#include "app/display/tracemath.h"
#include "app/display/tracespline.h"
#include "app/model/channel.h"

using qxtrace::TruncToPixel;

// What the builders of one pass share.
struct QxTrace::Pass {
    std::int32_t width = 0;  // W
    double windowStart = 0.0;
    double windowEnd = 0.0;
    double left = 0.0;   // T0
    double span = 0.0;   // Ts
    std::int64_t n = 0;  // N: samples (values for pairs) of the shown data
    double t0 = 0.0;     // time of sample 0
    double t1 = 0.0;     // time of sample N
    std::int32_t shift = 0;
    std::int32_t limit = 0;  // columns the arrays hold

    // x(t) = truncate((t - T0) x W / Ts)
    std::int32_t X(double t) const { return TruncToPixel((t - left) * width / span); }
    // The time at the left edge of column `col`.
    double ColumnTime(std::int64_t col) const { return left + static_cast<double>(col) * span / width; }
};

bool QxTrace::SizeArrays(std::int32_t width)
{
    m_pointBlock.release();
    m_segmentBlock.release();
    m_capacity = 0;
    m_arrayStyle = m_drawStyle;
    if (width <= 0)
        return false;
    const bool minMax = m_drawStyle == kDrawMinMax;
    const std::size_t points = static_cast<std::size_t>(width) * (minMax ? 2 : 1);
    m_pointBlock = qx::PageBlock::allocate(points * sizeof(QPoint));
    if (!m_pointBlock)
        return false;
    if (minMax) {
        m_segmentBlock = qx::PageBlock::allocate(static_cast<std::size_t>(width) * sizeof(std::int32_t));
        if (!m_segmentBlock) {
            m_pointBlock.release();
            return false;
        }
        std::fill_n(m_segmentBlock.as<std::int32_t>(), width, 2);
    }
    m_capacity = width;
    return true;
}

std::int32_t QxTrace::BuildPolyline(const QPoint*& points, const std::int32_t*& segmentCounts, std::int32_t width,
                                    double windowStart, double windowEnd)
{
    points = nullptr;
    segmentCounts = nullptr;
    m_bufferBusy = false;
    if (!m_channel || !m_display || !m_channel->HasData())
        return 0;
    // A paint never waits for the buffer's worker: while the buffer is
    // written, the trace draws what it drew last, and the display paints
    // again soon (IsBufferBusy). A printed page waits a bounded time.
    const QxBufferBracket bracket(m_channel, kQxLockShared, PaintLockWait());
    if (!bracket) {
        m_bufferBusy = true;
        return LastPolyline(points, segmentCounts, width);
    }

    const std::int32_t values = m_channel->GetValuesPerSample();
    if (m_channel->HoldsDecimatedData()) {
        m_drawStyle = values != 1 ? kDrawMinMax : kDrawMean;
        m_connectDots = true;
    }
    m_pointCount = 0;  // whatever happens below, the last polyline is gone
    if ((width != 0 && width != m_capacity) || m_drawStyle != m_arrayStyle) {
        if (!SizeArrays(width))
            return 0;
    }
    if (!m_pointBlock)
        return 0;
    points = m_pointBlock.as<QPoint>();
    segmentCounts = m_arrayStyle == kDrawMinMax ? m_segmentBlock.as<std::int32_t>() : nullptr;

    Pass pass;
    pass.width = width;
    pass.windowStart = windowStart;
    pass.windowEnd = windowEnd;
    pass.left = m_display->GetStartTime();
    pass.span = m_display->GetVisibleDuration();
    pass.limit = std::min(width, m_capacity);
    if (pass.limit <= 0 || !(pass.span > 0.0) || !std::isfinite(pass.span))
        return 0;

    const bool pairs = values > 1;
    std::int32_t result = 0;
    if (Prepare(pass, pairs)) {
        if (pairs) {
            segmentCounts = nullptr;
            result = BuildPairPolyline(pass);
        } else if (m_channel->GetSamplePeriod() > pass.span / width) {
            segmentCounts = nullptr;
            result = BuildSamplePolyline(pass);
        } else {
            result = BuildColumnPolyline(pass);
        }
    }
    m_pointCount = result;
    m_lastWidth = width;
    m_lastSegments = segmentCounts != nullptr;
    return result;
}

std::chrono::milliseconds QxTrace::PaintLockWait() const
{
    return m_display && m_display->IsDrawingDirectly() ? kPrintLockWait : std::chrono::milliseconds::zero();
}

std::int32_t QxTrace::LastPolyline(const QPoint*& points, const std::int32_t*& segmentCounts, std::int32_t width) const
{
    // Only what still fits this client: a resize drops the last polyline.
    if (m_pointCount <= 0 || !m_pointBlock || width != m_lastWidth || m_drawStyle != m_arrayStyle)
        return 0;
    points = m_pointBlock.as<QPoint>();
    segmentCounts = m_lastSegments && m_segmentBlock ? m_segmentBlock.as<std::int32_t>() : nullptr;
    return m_pointCount;
}

bool QxTrace::Prepare(Pass& pass, bool pairs)
{
    const std::int64_t perRecord =
        static_cast<std::int64_t>(m_channel->GetSamplesPerRecord()) * (pairs ? m_channel->GetValuesPerSample() : 1);
    pass.n = m_currentRecord == -1 ? perRecord * std::max(m_channel->GetRecords(), 0) : perRecord;
    pass.t0 = m_channel->SampleToTime(0);
    pass.t1 = m_channel->SampleToTime(pass.n);
    if (!pairs) {
        const std::int32_t inverted = m_channel->IsInverted() ? 1 : 0;
        if (inverted != m_lastInverted) {
            m_lastInverted = inverted;
            m_display->RequestFullRedraw();
        }
    }
    std::int32_t shift = 0;
    if (m_alignment == kAlignStart || (m_alignment == kAlignSmart && pass.t0 * pass.t1 > 0.0))
        shift = pass.X(pass.t0) - pass.X(0.0);
    pass.shift = shift;
    if (shift != m_alignmentShift) {
        m_alignmentShift = shift;
        m_display->UpdateDrawingPage(*m_channel);
        m_display->RequestFullRedraw();
    }
    PrepareVerticalTransform();
    return pass.n > 0;
}

// ---------------------------------------------------------------------------
// One point per sample

std::int32_t QxTrace::BuildSamplePolyline(Pass& pass)
{
    QPoint* p = m_pointBlock.as<QPoint>();
    const QxChannel& ch = *m_channel;
    std::int64_t s = 0;
    if (pass.shift == 0) {
        if (pass.t0 < pass.windowStart) {
            if (pass.t1 < pass.windowStart)
                return 0;
            s = ch.TimeToSampleUnclamped(pass.windowStart);
            if (s > 0 && SampleToX(s) > 0)
                --s;
        } else {
            if (pass.t0 > pass.windowEnd)
                return 0;
            s = 0;
        }
    } else {
        if (pass.windowStart <= 0.0) {
            s = ch.TimeToSampleUnclamped(pass.left + static_cast<double>(pass.shift) * pass.span / pass.width);
        } else {
            if (pass.t1 - pass.t0 < pass.windowStart)
                return 0;
            s = ch.TimeToSampleUnclamped(pass.t0 + pass.windowStart);
            if (s > 0 && SampleToX(s) - pass.shift > 0)
                --s;
        }
    }
    std::int32_t k = 0;
    std::int32_t lastX = 0;
    bool reachedEdge = false;
    while (k < pass.limit && s < pass.n) {
        const std::int32_t x = SampleToX(s) - pass.shift;
        lastX = x;
        if (x >= pass.width - 1) {
            if (reachedEdge)
                break;
            reachedEdge = true;
        }
        p[k] = QPoint(x, SampleToY(s));
        ++k;
        ++s;
    }
    m_pointCount = k;
    if (m_drawStyle == kDrawMean && m_connectDots)
        FillSplineColumns(std::min(lastX, pass.width));
    return m_pointCount;
}

void QxTrace::FillSplineColumns(std::int32_t rightEdge)
{
    QPoint* p = m_pointBlock.as<QPoint>();
    std::int32_t n = m_pointCount;
    if (n < 2)
        return;
    // Left end: a point left of the screen moves onto column 0 along the
    // line to its neighbour, or is dropped when the neighbour is off screen
    // as well.
    if (p[0].x() < 0) {
        if (p[1].x() > 0) {
            const std::int64_t x0 = p[0].x(), y0 = p[0].y(), x1 = p[1].x(), y1 = p[1].y();
            p[0] = QPoint(0, static_cast<std::int32_t>(y0 + (y0 - y1) * x0 / (x1 - x0)));
        } else {
            std::copy(p + 1, p + n, p);
            --n;
            m_pointCount = n;
        }
    }
    if (n < 3 || p[0].x() < 0)
        return;
    const std::int32_t e = rightEdge;
    if ((e - p[0].x()) / n < 3)
        return;
    // Right end: a point beyond the edge moves onto it along the line from
    // its neighbour, or is dropped when the neighbour is beyond it as well.
    if (p[n - 1].x() > e) {
        if (p[n - 2].x() < e) {
            const std::int64_t xl = p[n - 1].x(), yl = p[n - 1].y(), xp = p[n - 2].x(), yp = p[n - 2].y();
            p[n - 1] = QPoint(e, static_cast<std::int32_t>(yl - (yl - yp) * (xl - e) / (xl - xp)));
        } else {
            --n;
            m_pointCount = n;
        }
    }
    if (n < 3)
        return;
    const std::int32_t x0 = p[0].x();
    const std::int32_t lastX = p[n - 1].x();
    // One point per column from the first sample's column; the last slot
    // holds the last sample itself.
    const std::int32_t columns = std::min(e - x0, lastX - x0 + 1);
    if (columns <= n || columns > m_capacity)
        return;
    std::vector<double> xs, ys, coefficients, scratch;
    try {
        xs.resize(std::size_t(n));
        ys.resize(std::size_t(n));
        coefficients.resize(std::size_t(n) * 4);
        scratch.resize(std::size_t(n) * 3);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        xs[std::size_t(i)] = p[i].x();
        ys[std::size_t(i)] = p[i].y();
    }
    if (!QxSolveNaturalSpline(xs.data(), ys.data(), std::size_t(n), coefficients.data(), scratch.data()))
        return;
    const std::int32_t lastIndex = columns - 1;
    const QPoint last = p[n - 1];
    for (std::int32_t k = n - 2; k >= 0; --k) {
        const auto xk = static_cast<std::int32_t>(xs[std::size_t(k)]);
        const auto xk1 = static_cast<std::int32_t>(xs[std::size_t(k + 1)]);
        const double* c = coefficients.data() + 4 * std::size_t(k);
        for (std::int32_t x = xk1 - 1; x > xk; --x) {
            const std::int32_t i = x - x0;
            if (i < lastIndex)
                p[i] = QPoint(x, TruncToPixel(QxEvaluateCubic(c, x - xk)));
        }
        const std::int32_t i = xk - x0;
        if (i < lastIndex)
            p[i] = QPoint(xk, static_cast<std::int32_t>(ys[std::size_t(k)]));
    }
    p[lastIndex] = last;
    m_pointCount = columns;
}

// ---------------------------------------------------------------------------
// Column builders

bool QxTrace::StartColumn(const Pass& pass, std::int32_t& column) const
{
    if (pass.shift == 0) {
        if (pass.t0 < pass.windowStart) {
            if (pass.t1 < pass.windowStart)
                return false;
            column = 0;
        } else {
            column = pass.X(pass.t0);
        }
    } else {
        if (pass.windowStart <= 0.0) {
            column = pass.X(pass.t0);
        } else {
            if (pass.t1 - pass.t0 < pass.windowStart)
                return false;
            column = pass.shift;
        }
    }
    return true;
}

void QxTrace::GetColumnCodes(std::int64_t first, std::int64_t last, std::int32_t& lo, std::int32_t& hi) const
{
    const std::int32_t record = SourceRecord();
    const auto a = static_cast<std::int32_t>(std::clamp<std::int64_t>(first, 0, INT32_MAX));
    const auto b = static_cast<std::int32_t>(std::clamp<std::int64_t>(last, 0, INT32_MAX));
    lo = hi = 0;
    if (m_drawStyle == kDrawMinMax) {
        m_channel->GetColumnMinMax(record, a, b, lo, hi);
    } else {
        m_channel->GetColumnMean(record, a, b, lo);
        hi = lo;
    }
}

std::int32_t QxTrace::BuildColumnPolyline(Pass& pass)
{
    std::int32_t c = 0;
    if (!StartColumn(pass, c))
        return 0;
    QPoint* p = m_pointBlock.as<QPoint>();
    const QxChannel& ch = *m_channel;
    const bool minMax = m_drawStyle == kDrawMinMax && m_arrayStyle == kDrawMinMax;
    ColumnKey key;
    key.left = pass.left;
    key.span = pass.span;
    key.windowStart = pass.windowStart;
    key.windowEnd = pass.windowEnd;
    key.t0 = pass.t0;
    key.t1 = pass.t1;
    key.n = pass.n;
    key.width = pass.width;
    key.shift = pass.shift;
    key.record = SourceRecord();
    key.style = m_drawStyle;
    key.minMax = minMax;
    key.data = m_channel->GetDataKey();
    const bool reuse =
        m_columnKeyValid && key == m_columnKey && !m_channel->HasOwnSampleAccess() && QxChannel::ColumnShortcuts();
    if (!reuse) {
        m_columnKeyValid = false;
        m_columnCodes.clear();
    }
    auto point = [&](std::int32_t k, std::int64_t col, std::int32_t lo, std::int32_t hi) {
        const auto x = static_cast<std::int32_t>(col - pass.shift);
        const std::int32_t y1 = CodeToYCached(lo);
        std::int32_t y2 = minMax ? CodeToYCached(hi) : y1;
        if (minMax) {
            if (y2 == y1)
                ++y2;
            p[2 * k] = QPoint(x, y1);
            p[2 * k + 1] = QPoint(x, y2);
        } else {
            p[k] = QPoint(x, y1);
        }
    };
    if (reuse) {
        const auto columns = static_cast<std::int32_t>(
            std::min<std::size_t>(m_columnCodes.size() / 2, static_cast<std::size_t>(pass.limit)));
        for (std::int32_t k = 0; k < columns; ++k)
            point(k, c + k, m_columnCodes[2 * std::size_t(k)], m_columnCodes[2 * std::size_t(k) + 1]);
        return columns;
    }
    std::int64_t s = ch.TimeToSampleUnclamped(pass.ColumnTime(c));
    std::int32_t k = 0;
    for (std::int64_t col = c; col < std::int64_t(pass.shift) + pass.width && k < pass.limit; ++col) {
        const std::int64_t e = ch.TimeToSampleUnclamped(pass.ColumnTime(col + 1));
        std::int32_t lo = 0, hi = 0;
        GetColumnCodes(s, e, lo, hi);
        point(k, col, lo, hi);
        m_columnCodes.push_back(lo);
        m_columnCodes.push_back(hi);
        ++k;
        s = e;
        if (s >= pass.n)
            break;
    }
    m_columnKey = key;
    m_columnKeyValid = true;
    return k;
}

std::int32_t QxTrace::BuildPairPolyline(Pass& pass)
{
    std::int32_t c = 0;
    if (!StartColumn(pass, c))
        return 0;
    QPoint* p = m_pointBlock.as<QPoint>();
    const QxChannel& ch = *m_channel;
    const bool minMax = m_drawStyle == kDrawMinMax && m_arrayStyle == kDrawMinMax;
    std::int32_t written = 0;
    std::int32_t columns = 0;
    for (std::int64_t col = c; col < std::int64_t(pass.shift) + pass.width && columns < pass.limit; ++col) {
        const std::int64_t s0 = 2 * ch.TimeToSampleUnclamped(pass.ColumnTime(col));
        if (s0 >= pass.n)
            break;
        const std::int64_t s1 = 2 * ch.TimeToSampleUnclamped(pass.ColumnTime(col + 1));
        std::int32_t lo = 0, hi = 0;
        GetColumnCodes(s0, std::max(s1, s0 + 2) - 1, lo, hi);
        const std::int32_t y1 = CodeToYCached(lo);
        std::int32_t y2 = CodeToYCached(hi);
        const auto x = static_cast<std::int32_t>(col - pass.shift);
        if (minMax) {
            if (y2 == y1)
                ++y2;
            p[written++] = QPoint(x, y1);
            p[written++] = QPoint(x, y2);
        } else {
            p[written++] = QPoint(x, y1);
        }
        ++columns;
    }
    return written;
}
