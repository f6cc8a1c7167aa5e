#pragma once
// The geometry of freehand editing, apart from the display: how a marker
// drag fills the samples between its neighbours (straight lines or a
// natural cubic spline through the screen points), the Scale a drag needs,
// and the marker set's edits by mouse. The display gives the screen
// mapping of its edit trace and a writer; the writer stores a row's code
// as the sample (the negated code, held to 32 bits: a row beyond the full
// range gives a code beyond the resolution, which the Scale then covers).
#include <cstdint>
#include <functional>
#include <set>

struct IRange;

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

// Where markers may go: the visible window (seconds) and the edit trace's
// mapping of times to samples and of samples to columns.
struct QxMarkerWindow {
    double start = 0.0;
    double duration = 0.0;
    std::int32_t width = 0;
    std::function<std::int32_t(double seconds)> timeToSampleIndex;
    std::function<std::int32_t(std::int32_t index)> sampleToX;
};

// A marker at a time (a point's position) or at an index (time < 0 not
// used): a time outside the window gives false; a negative index false; an
// index whose column is left of the screen moves one to the right, right of
// the screen one to the left. True when the marker is in the set.
bool QxAddEditMarkerAtTime(std::set<std::int32_t>& markers, const QxMarkerWindow& w, double seconds);
bool QxAddEditMarkerAtIndex(std::set<std::int32_t>& markers, const QxMarkerWindow& w, std::int32_t index);

// The markers of a trace entering edit mode, from its range (whose window
// the caller set): the start point, then from it every peak, then from it
// every middle crossing, then the end point. False, with no marker, when
// the range has no start point: edit mode is not entered.
bool QxSeedEditMarkers(IRange* range, const QxMarkerWindow& w, std::set<std::int32_t>& markers);
