/*
 * Works out which samples a marker drag changes and which sample indices carry markers, while
 * reaching the screen and the sample buffer through the caller's callbacks. QxBeginMarkerDrag
 * yields the neighbours that bound a drag, and the straight or spline fill then hands rows for the
 * samples between them to the writer. Markers found in a range pass a time check and then an index
 * check before they enter the set. No state is kept between calls, and the set's ascending order
 * is what makes a marker's neighbours one iterator step away.
 */
#include "app/display/freehandfill.h"

#include <cmath>
#include <new>
#include <vector>

#include "app/display/tracespline.h"
#include "components/include/bufcore_measure.h"

QxMarkerDrag QxBeginMarkerDrag(const std::set<std::int32_t>& markers, std::int32_t marker)
{
    QxMarkerDrag d;
    auto it = markers.find(marker);
    if (it == markers.end())
        return d;
    d.dragged = marker;
    // An end marker becomes its own neighbour, which is how draggable is decided: in {10, 20, 30}
    // marker 20 gets 10 and 30, while 10 gets previous 10 and stays fixed.
    d.previous = it == markers.begin() ? marker : *std::prev(it);
    d.next = std::next(it) == markers.end() ? marker : *std::next(it);
    d.draggable = d.previous != marker && d.next != marker;
    return d;
}

void QxStraightFill(const QxEditGeometry& g, std::int32_t previous, std::int32_t dragged, std::int32_t next,
                    const QxRowWriter& write)
{
    const std::int64_t yd = g.sampleToY(dragged), yp = g.sampleToY(previous), yn = g.sampleToY(next);
    // The product is formed in 64 bits and divided last, truncating toward zero: from row 100 at
    // sample 10 to row 110 at 14, sample 11 gets 100 + 10 / 4 = 102. With equal indices the loop
    // is empty, so the divisor is never 0.
    for (std::int32_t i = previous + 1; i < dragged; ++i)
        write(i, static_cast<std::int32_t>(yp + (std::int64_t(i) - previous) * (yd - yp) / (dragged - previous)));
    for (std::int32_t i = dragged + 1; i < next; ++i)
        write(i, static_cast<std::int32_t>(yd + (std::int64_t(i) - dragged) * (yn - yd) / (next - dragged)));
}

bool QxSplineFill(const QxEditGeometry& g, const std::set<std::int32_t>& markers, std::int32_t previous,
                  std::int32_t dragged, std::int32_t next, const QxRowWriter& write)
{
    auto p = markers.find(previous);
    auto n = markers.find(next);
    if (p == markers.end() || n == markers.end() || !(previous < dragged && dragged < next))
        return false;
    const std::int32_t first = p == markers.begin() ? previous : *std::prev(p);
    const std::int32_t last = std::next(n) == markers.end() ? next : *std::next(n);
    std::vector<double> x, y, coefficients, scratch;
    try {
        const std::size_t count =
            static_cast<std::size_t>(previous - first + 1) + 1 + static_cast<std::size_t>(last - next + 1);
        // Reserving here keeps every allocation inside the try block, so the push_back calls below
        // cannot throw.
        x.reserve(count);
        y.reserve(count);
        coefficients.resize(4 * count);
        scratch.resize(3 * count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::int32_t i = first; i <= previous; ++i) {
        x.push_back(g.sampleToX(i));
        y.push_back(g.sampleToY(i));
    }
    // Knot k is previous, k + 1 the dragged marker and k + 2 next, so segments k and k + 1 are the
    // two to fill.
    const std::size_t k = x.size() - 1;  // the previous marker's point
    x.push_back(g.sampleToX(dragged));
    y.push_back(g.sampleToY(dragged));
    for (std::int32_t i = next; i <= last; ++i) {
        x.push_back(g.sampleToX(i));
        y.push_back(g.sampleToY(i));
    }
    if (!QxSolveNaturalSpline(x.data(), y.data(), x.size(), coefficients.data(), scratch.data()))
        return false;
    auto fill = [&](std::size_t knot) {
        const auto from = static_cast<std::int32_t>(x[knot + 1]) - 1;
        const auto to = static_cast<std::int32_t>(x[knot]) + 1;
        for (std::int32_t j = from; j >= to; --j) {
            // Between knots at columns 100 and 104 the columns 103, 102, 101 get t = 2, 1, 0.
            const double t = j - (x[knot] + 1);
            const auto row = static_cast<std::int32_t>(QxEvaluateCubic(&coefficients[4 * knot], t));
            const std::int32_t s = g.xToSampleIndex(j);
            // Mapping a column back to a sample can land on a marker or beyond it, and those
            // samples must keep their values. Where several columns give one sample, the leftmost
            // is written last and wins.
            if (previous < s && s < next && s != dragged)
                write(s, row);
        }
    };
    fill(k + 1);
    fill(k);
    return true;
}

double QxEditScale(double lowest, double highest, double min, double max, double scale)
{
    // Also keeps the division below from dividing by zero.
    if (max == min)
        return scale;
    double candidate = 1.0;
    // With Min -100, Max 100, Scale 1 and values from -250 to 250, the spread 500 / 200 = 2.5
    // gives 3.
    if (lowest < scale * min || highest > scale * max)
        candidate = std::ceil(std::fabs(std::max(highest, scale * max) - std::min(lowest, scale * min)) / (max - min));
    return candidate > scale ? candidate : scale;
}

void QxAddMarkerTriple(std::set<std::int32_t>& markers, std::int32_t s, std::int32_t size)
{
    if (s < 0 || s >= size)
        return;
    for (std::int32_t i : {s - 1, s, s + 1})
        if (i >= 0 && i < size)
            markers.insert(i);
}

bool QxAddEditMarkerAtIndex(std::set<std::int32_t>& markers, const QxMarkerWindow& w, std::int32_t index)
{
    if (index < 0)
        return false;
    // The index moves by one step and its column is not checked again. Index 0 right of the screen
    // becomes -1 and is refused below.
    const std::int32_t x = w.sampleToX(index);
    if (x < 0)
        ++index;
    else if (x >= w.width)
        --index;
    if (index < 0)
        return false;
    markers.insert(index);
    return true;
}

bool QxAddEditMarkerAtTime(std::set<std::int32_t>& markers, const QxMarkerWindow& w, double seconds)
{
    if (seconds < w.start || seconds > w.start + w.duration)
        return false;
    return QxAddEditMarkerAtIndex(markers, w, w.timeToSampleIndex(seconds));
}

namespace {

// Adds every point found from `from` on, one after the other.
void addFound(IRange* range, const QxMarkerWindow& w, std::set<std::int32_t>& markers, ITarnPoint* from, PointType type,
              enumRefType ref)
{
    qx::ComPtr<ITarnPoint> previous(from);
    // The cap ends the search even if the range keeps returning points. Otherwise the first failed
    // search or refused marker ends it.
    for (int guard = 0; guard < (1 << 24); ++guard) {
        qx::ComPtr<ITarnPoint> p;
        double pos = 0;
        if (FAILED(range->FindPoint(1, type, ref, previous.get(), p.put())) || !p || FAILED(p->get_Position(&pos)))
            return;
        if (!QxAddEditMarkerAtTime(markers, w, pos))
            return;
        previous = p;
    }
}

}  // namespace

bool QxSeedEditMarkers(IRange* range, const QxMarkerWindow& w, std::set<std::int32_t>& markers)
{
    // Cleared before any check, so a false result leaves no old markers behind.
    markers.clear();
    if (!range)
        return false;
    qx::ComPtr<ITarnPoint> first;
    double pos = 0;
    if (FAILED(range->FindPoint(0, ptStart, rtNone, nullptr, first.put())) || !first ||
        FAILED(first->get_Position(&pos)))
        return false;
    // The result is ignored: a start point outside the window gets no marker but still serves as
    // the origin of both searches.
    QxAddEditMarkerAtTime(markers, w, pos);
    addFound(range, w, markers, first.get(), ptPeak, rtNone);
    addFound(range, w, markers, first.get(), ptCross, rtMiddleReference);
    qx::ComPtr<ITarnPoint> end;
    if (SUCCEEDED(range->FindPoint(0, ptEnd, rtNone, nullptr, end.put())) && end && SUCCEEDED(end->get_Position(&pos)))
        QxAddEditMarkerAtTime(markers, w, pos);
    return true;
}
