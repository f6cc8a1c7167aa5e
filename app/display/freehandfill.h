#pragma once
// The geometry of freehand editing, apart from the display: how a marker
// drag fills the samples between its neighbours (straight lines or a
// natural cubic spline through the screen points), the Scale a drag needs,
// and the marker set's edits by mouse. The display gives the screen
// mapping of its edit trace and a writer; the writer stores a row's code
// as the sample (the negated code, clamped as the channel clamps).
#include <cstdint>
#include <functional>
#include <set>

struct QxEditGeometry {
    // Screen column and row of a sample of the edit trace.
    std::function<std::int32_t(std::int32_t index)> sampleToX;
    std::function<std::int32_t(std::int32_t index)> sampleToY;
    // The sample under a screen column.
    std::function<std::int32_t(std::int32_t x)> xToSampleIndex;
};
// Writes screen row `y` to sample `index`.
using QxRowWriter = std::function<void(std::int32_t index, std::int32_t y)>;

// The marker being dragged with its neighbours: previous is the marker
// before it (itself when first), next the one after (itself when last);
// only a marker that is neither first nor last may be dragged.
struct QxMarkerDrag {
    std::int32_t dragged = -1, previous = -1, next = -1;
    bool draggable = false;
};
QxMarkerDrag QxBeginMarkerDrag(const std::set<std::int32_t>& markers, std::int32_t marker);

// Samples strictly between previous and dragged, and between dragged and
// next, on the straight lines between the markers' rows.
void QxStraightFill(const QxEditGeometry& g, std::int32_t previous, std::int32_t dragged, std::int32_t next,
                    const QxRowWriter& write);

// The spline through every sample of the knot range (from the marker before
// `previous` to the marker after `next`) at or before previous, the dragged
// marker, and every sample at or after next; the columns between previous
// and next are filled from right to left, first between dragged and next,
// then between previous and dragged, the curve's parameter counted from the
// column after each knot. False, with nothing written, when the knots' x do
// not strictly increase or the scratch cannot be allocated.
bool QxSplineFill(const QxEditGeometry& g, const std::set<std::int32_t>& markers, std::int32_t previous,
                  std::int32_t dragged, std::int32_t next, const QxRowWriter& write);

// The Scale after a drag: unchanged while lowest .. highest lies within
// Scale x Min .. Scale x Max (and when Max equals Min); otherwise the next
// integer that covers them (ceiling of the spread over Max - Min), or 1
// when that is larger than a Scale below 1; never lowered.
double QxEditScale(double lowest, double highest, double min, double max, double scale);

// A right double click at sample s of a buffer of `size`: markers at s - 1,
// s and s + 1, each only within 0 .. size - 1.
void QxAddMarkerTriple(std::set<std::int32_t>& markers, std::int32_t s, std::int32_t size);
