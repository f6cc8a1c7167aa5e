/*
 * Lets the user reshape one trace by hand: double clicks set and remove markers, dragging a marker
 * rewrites the samples between its neighbours, and the clipboard commands work on the span between
 * the measurement cursors. Toggle enters either fine mode, with markers seeded from the visible
 * window, or limited mode after a question; HasMarkers tells the two apart. A drag runs from
 * BeginDrag through DragTo steps to EndDrag, with m_drag holding the marker and its neighbours.
 * Screen mapping, cursors and messages go through the host, while a drag writes straight into the
 * channel's buffer under its exclusive lock.
 */
#include "app/display/editmode.h"

#include <algorithm>
#include <cfloat>

#include "app/display/steppedvar.h"
#include "app/model/channel.h"
#include "app/model/freehandedit.h"
#include "app/signals/cutpaste.h"
#include "components/include/bufcore_measure.h"

namespace {

// Bounds the wait for the buffer in a drag step and in the rescaling after a paste; when it runs
// out, that step is skipped.
constexpr std::chrono::milliseconds kEditLockWait = kQxGuiLockWait;

// The Scale of the edit channel's buffer (held exclusively) raised to the
// next integer that covers samples from .. to - 1 of `data` (volts in the
// sample convention), as a drag and a paste leave them; never lowered.
// Whether it was raised.
bool RaiseScaleToCover(const IQxEditModeHost& host, IDirectQuillscanBuffer& buffer, const std::int32_t* data,
                       std::int32_t from, std::int32_t to)
{
    ITarnBuffer* o = buffer.GetBufferObject();
    if (!o)
        return false;
    // The extremes start inverted so that the first sample replaces both. A drag always passes at
    // least one sample, because its marker lies strictly between the two neighbours.
    double lowest = DBL_MAX, highest = -DBL_MAX;
    for (std::int32_t s = from; s < to; ++s) {
        const double v = host.CodeToVolts(data[s]);
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    double min = 0, max = 0, scale = 1;
    o->get_Min(&min);
    o->get_Max(&max);
    o->get_Scale(&scale);
    const double wanted = QxEditScale(lowest, highest, min, max, scale);
    // Written as a negated comparison so that a NaN result also ends here and is never stored as
    // the Scale.
    if (!(wanted > scale))
        return false;
    o->put_Scale(wanted);
    return true;
}

}  // namespace

// The functions capture this object, so the result must not outlive it; DragTo uses it within a
// single call.
QxEditGeometry QxDisplayEditMode::Geometry() const
{
    QxEditGeometry g;
    g.sampleToX = [this](std::int32_t i) { return m_host.SampleToX(i); };
    g.sampleToY = [this](std::int32_t i) { return m_host.SampleToY(i); };
    g.xToSampleIndex = [this](std::int32_t x) { return m_host.XToSampleIndex(x); };
    return g;
}

// Start, duration and width are taken once, while the two functions ask the host at each call.
// Like Geometry, the result must not outlive this object.
QxMarkerWindow QxDisplayEditMode::Window() const
{
    QxMarkerWindow w;
    w.start = m_host.WindowStart();
    w.duration = m_host.WindowDuration();
    w.width = m_host.ClientWidth();
    w.timeToSampleIndex = [this](double t) { return TimeToIndex(t); };
    w.sampleToX = [this](std::int32_t i) { return m_host.SampleToX(i); };
    return w;
}

std::int32_t QxDisplayEditMode::TimeToIndex(double seconds) const { return m_host.TimeToSampleIndex(seconds); }

bool QxDisplayEditMode::IsFineEditable() const
{
    // Sample spacing in pixels is period * width / duration. With 800 pixels showing 10 ms the
    // limit is 4 * 10 ms / 800 = 50 us: a period of 100 us (8 pixels) passes, one of exactly 50 us
    // does not. The width is tested before it divides.
    const double width = m_host.ClientWidth();
    return m_host.EditChannel() && width > 0 && m_host.SamplePeriod() > 4 * m_host.WindowDuration() / width;
}

std::string QxDisplayEditMode::LimitQuestion() const
{
    const bool generator = m_host.IsGeneratorSystem();
    const double width = m_host.ClientWidth();
    QxSteppedVariable limit(15);
    // Samples 4 pixels apart make the window period * width / 4 long, and a tenth of that is one
    // division. With 800 pixels and 100 us the value is 2 ms. A generator leaves the period out
    // and counts in samples: 800 / 40 = 20.
    limit.SetValue(static_cast<float>(generator ? width / 40 : m_host.SamplePeriod() * width / 40));
    limit.StepDown();
    return "Only limited Edit mode is allowed for the current timebase.\nThe maximum timebase to enter Edit mode is " +
           limit.Format(1) + (generator ? "S" : "s") + "/d.\nProceed ?";
}

// Entering can fail for want of an edit channel, of a start point or of a Yes. Each of these
// returns before m_on is set and before other traces are hidden, so there is nothing to undo
// there.
bool QxDisplayEditMode::Toggle()
{
    if (m_on) {
        if (QxChannel* c = m_host.EditChannel())
            if (IDirectQuillscanBuffer* b = c->GetBuffer())
                if (ITarnBuffer* o = b->GetBufferObject())
                    o->BufferChanged();
        m_host.RequestUpdate();
        // Must come before m_savedVisibility is cleared below. The host hears of the change last,
        // when IsOn already answers false.
        m_host.RestoreTraceVisibility(m_savedVisibility);
        m_on = false;
        m_fine = false;
        m_drag = QxMarkerDrag{};
        m_markers.clear();
        m_savedVisibility.clear();
        m_host.EditModeChanged(false);
        return false;
    }
    if (!m_host.EditChannel())
        return false;
    if (IsFineEditable()) {
        IRange* range = m_host.EditRange();
        if (range) {
            range->put_Start(m_host.WindowStart());
            range->put_Finish(m_host.WindowStart() + m_host.WindowDuration());
        }
        // Seeded into a local set, so a failed seeding leaves m_markers as it was.
        std::set<std::int32_t> markers;
        if (!QxSeedEditMarkers(range, Window(), markers))
            return false;  // no start point: silently off
        m_markers = std::move(markers);
        m_fine = true;
    } else {
        // In limited mode m_fine stays false, which rules out dragging and drawing markers; Copy,
        // Cut and Paste test only m_on and still work.
        if (!m_host.AskYesNo(LimitQuestion()))
            return false;
        m_markers.clear();
        m_fine = false;
    }
    m_on = true;
    // Taken before the others are hidden, otherwise the hidden state would be what leaving
    // restores.
    m_savedVisibility = m_host.TraceVisibility();
    m_host.HideOtherTraces();
    m_host.MarkFreehandEdited();
    m_host.EditModeChanged(true);
    return true;
}

std::vector<bool> QxDisplayEditMode::Abandon()
{
    std::vector<bool> saved = std::move(m_savedVisibility);
    m_on = false;
    m_fine = false;
    m_drag = QxMarkerDrag{};
    m_markers.clear();
    // A moved-from vector has no guaranteed content, so it is cleared explicitly.
    m_savedVisibility.clear();
    return saved;
}

void QxDisplayEditMode::ForgetTrace(std::size_t index)
{
    // The list is empty outside edit mode, and then nothing happens. Erasing closes the gap, so
    // later traces keep matching their entries: dropping index 1 from {shown, hidden, shown}
    // leaves {shown, shown}.
    if (index < m_savedVisibility.size())
        m_savedVisibility.erase(m_savedVisibility.begin() + static_cast<std::ptrdiff_t>(index));
}

void QxDisplayEditMode::LeftDoubleClickSample(std::int32_t index)
{
    if (m_on)
        QxAddEditMarkerAtIndex(m_markers, Window(), index);
}

void QxDisplayEditMode::LeftDoubleClickMarker(std::int32_t index)
{
    if (m_on)
        m_markers.erase(index);
}

void QxDisplayEditMode::RightDoubleClickSample(std::int32_t index, std::int32_t size)
{
    if (HasMarkers())
        QxAddMarkerTriple(m_markers, index, size);
}

bool QxDisplayEditMode::BeginDrag(std::int32_t marker)
{
    if (!HasMarkers())
        return false;
    // Finds the neighbours that bound the drag. A marker that cannot be dragged has its result
    // wiped, so Drag() shows no leftovers.
    m_drag = QxBeginMarkerDrag(m_markers, marker);
    if (!m_drag.draggable)
        m_drag = QxMarkerDrag{};
    return m_drag.draggable;
}

void QxDisplayEditMode::DragTo(std::int32_t x, std::int32_t y)
{
    if (!HasMarkers() || !m_drag.draggable)
        return;
    const std::int32_t i = m_host.XToSampleIndex(x);
    // Strict on both sides: on a neighbour's index the two markers would merge in the set. With
    // neighbours 10 and 20, a move to 17 is taken and a move to 20 is ignored.
    if (!(m_drag.previous < i && i < m_drag.next))
        return;
    QxChannel* channel = m_host.EditChannel();
    // The edit channel's buffer held exclusively, within a bounded wait.
    IDirectQuillscanBuffer* buffer = channel ? channel->GetBuffer() : nullptr;
    // Held to the end of the step, so that the samples, the Scale and the edit count change
    // together for others that take the lock.
    const QxBufferLock lock(buffer, kQxLockExclusive, kEditLockWait);
    if (!lock)
        return;
    QxBufferDescriptor d;
    // The neighbours were found when the drag began; a record that no longer reaches the right one
    // is left alone.
    if (!buffer->GetDescriptor(&d) || !d.data || d.samplesPerRecord <= m_drag.next)
        return;
    // The marker moves before the fill, because the spline reads both m_markers and
    // m_drag.dragged.
    if (i != m_drag.dragged) {
        m_markers.erase(m_drag.dragged);
        m_markers.insert(i);
        m_drag.dragged = i;
    }
    // A row beyond the channel's full range writes a code beyond its
    // resolution (held to 32 bits only): the Scale below grows to cover it.
    const auto write = [&](std::int32_t index, std::int32_t row) {
        // Samples are stored with the opposite sign of the row's code. Widening to 64 bits first
        // matters because the negative of -2147483648 does not fit in 32 bits.
        d.data[index] = QxClampCode(-std::int64_t(m_host.YToCode(row)), 32);
    };
    // The dragged sample takes the pointer's row before the fill, which asks the host for sample
    // positions.
    write(i, y);
    if (m_interpolation == 1)
        QxStraightFill(Geometry(), m_drag.previous, m_drag.dragged, m_drag.next, write);
    else
        QxSplineFill(Geometry(), m_markers, m_drag.previous, m_drag.dragged, m_drag.next, write);
    // The Scale covers the values between the neighbours.
    RaiseScaleToCover(m_host, *buffer, d.data, m_drag.previous + 1, m_drag.next);
    // Counted while the lock is held: a save planned before the drag sees
    // the change.
    buffer->NoteEditedInPlace();
}

void QxDisplayEditMode::Copy(QxCutPasteBuffer& clip)
{
    const auto t1 = m_host.CursorTime(1), t2 = m_host.CursorTime(2);
    QxChannel* c = m_host.EditChannel();
    if (!m_on || !c || !t1 || !t2)
        return;
    // Ordering the two times lets either cursor be the left one.
    QxFreehandEdit::Copy(*c, clip, TimeToIndex(std::min(*t1, *t2)), TimeToIndex(std::max(*t1, *t2)));
}

void QxDisplayEditMode::Cut(QxCutPasteBuffer& clip)
{
    const auto t1 = m_host.CursorTime(1), t2 = m_host.CursorTime(2);
    QxChannel* c = m_host.EditChannel();
    if (!m_on || !c || !t1 || !t2)
        return;
    const std::int32_t lo = TimeToIndex(std::min(*t1, *t2)), hi = TimeToIndex(std::max(*t1, *t2));
    const QxEditOutcome r = QxFreehandEdit::Cut(*c, clip, lo, hi);
    // Both outcomes are reported alike; other failures end silently. Markers and cursors move only
    // after Done.
    if (r == QxEditOutcome::ResizeFailed || r == QxEditOutcome::Lost)
        m_host.ShowMessage("Failed to resize buffer !");
    if (r != QxEditOutcome::Done)
        return;
    if (HasMarkers())
        QxFreehandEdit::ShiftMarkersAfterCut(m_markers, lo, hi);
    // Both cursors collapse onto the cut point, so a Paste that follows inserts there.
    const double t = std::min(*t1, *t2);
    m_host.SetCursorTime(1, t);
    m_host.SetCursorTime(2, t);
}

void QxDisplayEditMode::Paste(QxCutPasteBuffer& clip)
{
    const auto t1 = m_host.CursorTime(1), t2 = m_host.CursorTime(2);
    QxChannel* c = m_host.EditChannel();
    if (!m_on || !c || (!t1 && !t2))
        return;
    // One cursor is enough here; with two, the earlier one marks the insertion point.
    const double t = t1 && t2 ? std::min(*t1, *t2) : (t1 ? *t1 : *t2);
    const std::int32_t at = TimeToIndex(t);
    std::int32_t inserted = 0;
    const QxEditOutcome r = QxFreehandEdit::Paste(*c, clip, at, &inserted);
    if (r == QxEditOutcome::ResizeFailed || r == QxEditOutcome::Lost)
        m_host.ShowMessage("Failed to resize buffer !");
    if (r != QxEditOutcome::Done)
        return;
    // The pasted samples came as they were cut or copied, maybe beyond this
    // channel's full range: the Scale covers them as after a drag.
    if (IDirectQuillscanBuffer* buffer = c->GetBuffer()) {
        const QxBufferLock lock(buffer, kQxLockExclusive, kEditLockWait);
        QxBufferDescriptor d;
        // The lock is new, taken after the paste, so the record length is checked again. If the
        // wait runs out, the pasted samples stay and only the Scale is left as it was.
        if (lock && buffer->GetDescriptor(&d) && d.data && at + inserted <= d.samplesPerRecord &&
            RaiseScaleToCover(m_host, *buffer, d.data, at, at + inserted))
            buffer->NoteEditedInPlace();
    }
    if (HasMarkers())
        QxFreehandEdit::ShiftMarkersAfterPaste(m_markers, at, inserted);
    const double width = std::max<std::int32_t>(m_host.ClientWidth(), 1);
    m_host.SetCursorTime(1, t);
    // Places the second cursor at the end of the inserted block by way of its pixel column: in a
    // 10 ms window 800 pixels wide, column 400 lies 5 ms after the start. The width is at least 1,
    // which keeps the division defined.
    m_host.SetCursorTime(2, m_host.WindowStart() + m_host.SampleToX(at + inserted) * m_host.WindowDuration() / width);
}

void QxDisplayEditMode::DrawMarkers(QPainter& p, const QColor& color) const
{
    if (!HasMarkers())
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    // A pen of width 0 is cosmetic, one pixel wide under any transform.
    p.setPen(QPen(color, 0));
    p.setBrush(Qt::NoBrush);
    for (std::int32_t m : m_markers) {
        const std::int32_t x = m_host.SampleToX(m), y = m_host.SampleToY(m);
        // The first corner is repeated because a polyline does not close itself.
        const QPoint pts[] = {{x - 2, y - 2}, {x - 2, y + 2}, {x + 2, y + 2}, {x + 2, y - 2}, {x - 2, y - 2}};
        p.drawPolyline(pts, 5);
    }
    p.restore();
}
