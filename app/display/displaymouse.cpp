/*
 * Handles a display's mouse input as a state machine over m_mode. Press turns the result of
 * HitTest into a drag mode, Move carries out that drag, and Release or Leave ends it. With no mode
 * set, Move uses the same hit test for the hover state, which GetTooltipContent and the pointer
 * shape build on. The zoom modes differ: they are armed beforehand, and the display's zoom calls
 * return the mode that follows. ForgetTrace drops the trace pointers that are kept between events.
 */
#include "app/display/displaymouse.h"

#include <QMouseEvent>
#include <algorithm>
#include <cmath>

#include "app/display/editmode.h"
#include "app/display/pointers.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "components/include/bufcore_measure.h"

void QxDisplayMouse::SetMode(std::int32_t mode)
{
    m_mode = mode;
    // No mouse event is at hand here, so the shape is worked out for the last known position.
    m_display.setCursor(PointerShape(m_lastX, m_lastY));
    m_display.update();
}

void QxDisplayMouse::SetRubberBand(bool on, std::int32_t startX, std::int32_t lastX)
{
    // Starts or ends a band without a press; only its horizontal extent is given.
    m_mode = on ? kModeRubberBand : kModeNone;
    m_bandStartX = startX;
    m_lastX = lastX;
    m_display.update();
}

// ---------------------------------------------------------------------------
// Hit test
// ---------------------------------------------------------------------------

QxDisplayMouse::Hit QxDisplayMouse::HitTest(std::int32_t x, std::int32_t y)
{
    // The first match wins, so the order below is the priority: traces in display order, and
    // within a trace the cursors, edit markers, edit samples, zero line and reference lines. The
    // trigger comes last and is found only where nothing else was hit.
    Hit hit;
    for (std::size_t k = 0; k < m_display.GetTraceCount(); ++k) {
        QxTrace& t = *m_display.GetTrace(k);
        if (!t.IsVisible())
            continue;
        // Cursors belong to no single trace, but being tested inside the loop they can be hit only
        // while at least one trace is visible.
        for (std::int32_t i = 0; i < 2; ++i) {
            const QxGraphicCursor& c = m_display.GetCursor(i);
            // A strict limit: up to 5 pixels on either side count.
            if (c.IsShown() && std::abs(x - c.GetX()) < 6) {
                hit.code = kHitCursor;
                hit.cursor = i;
                return hit;
            }
        }
        // The edit trace's markers, then its samples, while it has markers.
        if (&t == m_display.GetEditTrace() && m_display.IsInEditMode() && m_display.GetEditMode().HasMarkers()) {
            // Markers are asked before samples, so a marker lying on a sample can still be
            // grabbed.
            if (const std::int32_t marker = m_display.HitEditMarker(t, x, y); marker >= 0) {
                hit.code = kHitEditMarker;
                hit.trace = &t;
                hit.sample = marker;
                return hit;
            }
            if (const std::int32_t sample = m_display.HitEditSample(t, x, y); sample >= 0) {
                hit.code = kHitEditSample;
                hit.trace = &t;
                hit.sample = sample;
                return hit;
            }
        }
        QxChannel* channel = t.GetChannel();
        // The zero line lies where sample code 0 is drawn; it is catchable only while zero lines
        // are switched on.
        if (m_display.GetZeroLines() && std::abs(y - t.CodeToY(0, channel->GetSampleBits())) < 5) {
            hit.code = kHitZeroLine;
            hit.trace = &t;
            // The hit test has a side effect: merely hovering over a zero line selects its channel
            // in the system.
            if (QxSystem* system = m_display.GetSystem())
                system->SetSelectedChannel(channel);
            return hit;
        }
        if (t.GetShowReferenceLines()) {
            for (const QxTrace::ReferenceLine& line : t.GetReferenceLines()) {
                if (std::abs(y - line.y) < 5) {
                    hit.code = kHitReference;
                    hit.trace = &t;
                    hit.level = static_cast<std::int32_t>(line.level);
                    return hit;
                }
            }
        }
    }
    const double w = m_display.GetClientWidth();
    const double duration = m_display.GetVisibleDuration();
    // An empty window or a display without width has no trigger position, and the division below
    // would fail.
    if (duration > 0.0 && std::isfinite(duration) && w > 0.0) {
        // The trigger is time 0. With a start of -2 s, 10 s visible and a width of 500 it lies at
        // pixel 100, so x from 97 to 103 hits.
        const double trigger = -m_display.GetStartTime() * w / duration;
        if (std::isfinite(trigger) && std::fabs(x - std::trunc(std::clamp(trigger, -1e9, 1e9))) < 4.0)
            hit.code = kHitTrigger;
    }
    return hit;
}

QCursor QxDisplayMouse::PointerShape(std::int32_t x, std::int32_t y)
{
    // An active mode decides the shape wherever the mouse is. No mode, and a cursor drag, fall
    // through to the hit test.
    switch (m_mode) {
        case kModeZoomIn:
        case kModeRubberBand:
            return QxPointerShape(QxPointer::ZoomIn);
        case kModeZoomOut:
            return QxPointerShape(QxPointer::ZoomOut);
        case kModeDragWindow:
            return QxPointerShape(QxPointer::HorizontalMove);
        case kModeDragTrace:
        case kModeDragLevel:
            return QxPointerShape(QxPointer::VerticalMove);
        case kModeDragMarker:
            return QCursor(Qt::SizeAllCursor);
        default:
            break;
    }
    switch (HitTest(x, y).code) {
        case kHitZeroLine:
        case kHitReference:
            return QxPointerShape(QxPointer::VerticalMove);
        case kHitTrigger:
            // In edit mode a press on the trigger starts no drag, so the display's present pointer
            // is kept rather than promising a move.
            return m_display.IsInEditMode() ? m_display.cursor() : QxPointerShape(QxPointer::HorizontalMove);
        case kHitCursor:
            return QxPointerShape(QxPointer::HorizontalMove);
        case kHitEditSample:
            return QCursor(Qt::CrossCursor);
        case kHitEditMarker:
            return QCursor(Qt::SizeAllCursor);
        default:
            return QCursor(Qt::ArrowCursor);
    }
}

// ---------------------------------------------------------------------------
// Reference levels
// ---------------------------------------------------------------------------

bool QxDisplayMouse::SortReferenceLevels(QxTrace& trace, std::int32_t& dragged)
{
    // Keeps levels 1 to 3 in ascending order and reports through `dragged` where the dragged value
    // ended up. Without a display range nothing is changed and the result is false.
    qx::ComPtr<IRange> range = trace.GetDisplayRange();
    if (!range)
        return false;
    // Indexed by level, so element 0 is unused.
    double values[4] = {0.0, 0.0, 0.0, 0.0};  // by level 1..3
    for (std::int32_t level = 1; level <= 3; ++level)
        range->get_Reference(static_cast<enumRefType>(level), &values[level]);
    // Remembered before sorting. With levels 0.1, 0.5 and 0.9, dragging level 1 to 0.6 sorts to
    // 0.5, 0.6, 0.9 and `dragged` becomes 2. The exact comparison below works because sorting
    // moves values without recomputing them.
    const double draggedValue = dragged >= 1 && dragged <= 3 ? values[dragged] : 0.0;
    double sorted[3] = {values[1], values[2], values[3]};
    std::sort(sorted, sorted + 3);
    for (std::int32_t level = 1; level <= 3; ++level)
        range->put_Reference(static_cast<enumRefType>(level), sorted[level - 1]);
    if (dragged >= 1 && dragged <= 3) {
        // The dragged index follows its value (the same level when a tie
        // leaves it in place).
        if (sorted[dragged - 1] != draggedValue)
            for (std::int32_t level = 1; level <= 3; ++level)
                if (sorted[level - 1] == draggedValue) {
                    dragged = level;
                    break;
                }
    }
    return true;
}

void QxDisplayMouse::DragLevel(std::int32_t y, bool allLevels)
{
    // Turns the mouse row into a voltage, then into a fraction of the range's span, which is what
    // a reference level stores.
    QxTrace* t = m_draggedLevelTrace;
    if (!t || m_draggedLevel < 1 || m_draggedLevel > 3)
        return;
    qx::ComPtr<IRange> range = t->GetDisplayRange();
    if (!range)
        return;
    CalculateRefMethod method{};
    range->get_CalculateReferencesMethod(&method);
    double low = 0.0;
    double high = 0.0;
    // The fraction must be measured against the pair of limits that the range's method selects:
    // the flat values for method 1, the plain minimum and maximum otherwise.
    if (static_cast<std::int32_t>(method) == 1) {
        range->get_MinFlatValue(&low);
        range->get_MaxFlatValue(&high);
    } else {
        range->get_MinValue(&low);
        range->get_MaxValue(&high);
    }
    const double v = static_cast<double>(t->YToMicrovolts(y)) * 1e-6;
    // With limits of -1 V and 3 V, a row at 2 V gives 0.75. Equal limits have no span and give 0
    // instead of a division by zero.
    double r = high != low ? (v - low) / (high - low) : 0.0;
    if (!std::isfinite(r))
        r = 0.0;
    const auto dragged = static_cast<enumRefType>(m_draggedLevel);
    if (!allLevels) {
        range->put_Reference(dragged, r);
    } else {
        double old = 0.0;
        range->get_Reference(dragged, &old);
        // The shift is fixed before any level is written, so all three move by the same amount.
        // With levels 0.1, 0.5 and 0.9, dragging level 2 to 0.6 gives 0.2, 0.6 and 1.0.
        const double delta = r - old;
        for (std::int32_t level = 3; level >= 1; --level) {
            double value = 0.0;
            range->get_Reference(static_cast<enumRefType>(level), &value);
            range->put_Reference(static_cast<enumRefType>(level), value + delta);
        }
    }
    // m_draggedLevel is passed by reference: when the line crosses a neighbour it takes the new
    // index, and the next move goes on with the same line.
    SortReferenceLevels(*t, m_draggedLevel);
    m_display.update();
}

// ---------------------------------------------------------------------------
// Drags
// ---------------------------------------------------------------------------

void QxDisplayMouse::DragTrace(std::int32_t y, bool allTraces)
{
    QxTrace* t = m_draggedTrace;
    const int h = m_display.GetClientHeight();
    if (!t || h <= 0)
        return;
    const float divisions = static_cast<float>(m_display.GetVerticalDivisions());
    // Positions count in divisions from the middle, negative upwards. With 8 divisions and a
    // height of 400, row 100 gives -2.
    const float position = divisions * static_cast<float>(y) / static_cast<float>(h) - divisions / 2.0f;
    // Must be read before the new position is set, or the other traces would get no shift.
    const float delta = position - t->GetVerticalPosition();
    t->SetVerticalPosition(position);
    // Hidden traces keep their place, so their distance to the visible ones changes.
    if (allTraces)
        for (std::size_t k = 0; k < m_display.GetTraceCount(); ++k)
            if (QxTrace* other = m_display.GetTrace(k); other != t && other->IsVisible())
                other->SetVerticalPosition(other->GetVerticalPosition() + delta);
    m_display.update();
    m_display.InvalidateLeftBar();
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

void QxDisplayMouse::EndMode()
{
    // The dragged level is left alone; the next Move without a mode sets it anew from the hit
    // test.
    m_mode = kModeNone;
    m_draggedCursor = -1;
    m_draggedTrace = nullptr;
}

// Resets the mode alone and leaves other modes running; it does not tell the edit mode that the
// drag is over.
void QxDisplayMouse::EndMarkerMode()
{
    if (m_mode == kModeDragMarker)
        m_mode = kModeNone;
}

void QxDisplayMouse::ForgetTrace(const QxTrace* trace)
{
    // Drops the pointers that would otherwise dangle once the trace is deleted.
    if (m_draggedTrace == trace)
        m_draggedTrace = nullptr;
    if (m_draggedLevelTrace == trace) {
        m_draggedLevelTrace = nullptr;
        m_draggedLevel = 0;
    }
    // A trace or level drag ends whichever trace is forgotten, not just when it is the dragged
    // one.
    if (m_mode == kModeDragTrace || m_mode == kModeDragLevel)
        m_mode = kModeNone;
}

void QxDisplayMouse::Press(const QPoint& p)
{
    const std::int32_t x = p.x();
    const std::int32_t y = p.y();
    m_lastX = x;
    m_lastY = y;
    // An armed zoom-in waits for this press to fix the band's first corner; Release supplies the
    // opposite one.
    if (m_mode == kModeZoomIn) {
        m_mode = kModeRubberBand;
        m_bandStartX = x;
        m_bandStartY = y;
        m_display.update();
        return;
    }
    if (m_mode == kModeZoomOut) {
        // Zooming out acts on the press itself, and the display's answer decides whether the mode
        // stays armed.
        SetMode(m_display.ZoomOutAt(x, y));
        return;
    }
    const Hit hit = HitTest(x, y);
    switch (hit.code) {
        case kHitCursor:
            m_mode = kModeDragCursor;
            m_draggedCursor = hit.cursor;
            break;
        case kHitZeroLine:
            m_mode = kModeDragTrace;
            m_draggedTrace = hit.trace;
            m_display.SetCommandTrace(hit.trace);
            if (IQxSystemUiSink* ui = m_display.SystemUi(); ui && hit.trace)
                ui->SelectChannelBar(hit.trace->GetChannel());
            break;
        case kHitTrigger:
            // The time window cannot be dragged by the trigger in edit mode.
            m_mode = m_display.IsInEditMode() ? kModeNone : kModeDragWindow;
            break;
        case kHitReference:
            m_mode = kModeDragLevel;
            m_draggedLevel = hit.level;
            m_draggedLevelTrace = hit.trace;
            break;
        case kHitEditMarker:
            // Only a marker with a marker on both sides is dragged.
            if (!m_display.EditMode().BeginDrag(hit.sample)) {
                m_mode = kModeNone;
                return;
            }
            m_mode = kModeDragMarker;
            break;
        default:
            m_mode = kModeNone;
            return;
    }
    // Set after the mode, because PointerShape looks at the mode first.
    m_display.setCursor(PointerShape(x, y));
    m_tooltip.Activate(p);
}

void QxDisplayMouse::Release(const QPoint& p)
{
    if (m_mode != kModeNone)
        m_tooltip.Deactivate();
    switch (m_mode) {
        case kModeRubberBand: {
            // Sorting the corners lets the band be drawn in any direction.
            const std::int32_t x1 = std::min(m_bandStartX, p.x());
            const std::int32_t x2 = std::max(m_bandStartX, p.x());
            const std::int32_t y1 = std::min(m_bandStartY, p.y());
            const std::int32_t y2 = std::max(m_bandStartY, p.y());
            // The mode is cleared first so that the band is over while the display zooms; the
            // returned mode then takes its place.
            m_mode = kModeNone;
            SetMode(m_display.ZoomToRectangle(x1, y1, x2, y2));
            return;
        }
        // An armed zoom mode outlives a button release, for instance the one after a zoom-out
        // press that left it armed.
        case kModeZoomOut:
        case kModeZoomIn:
            return;
        case kModeDragMarker:
            // The display closes the marker drag before EndMode clears the state here.
            m_display.EndMarkerDrag();
            EndMode();
            break;
        default:
            EndMode();
            break;
    }
    m_display.setCursor(PointerShape(p.x(), p.y()));
    m_display.update();
}

// `right` widens a trace drag to all visible traces and a level drag to all three levels; the
// other modes ignore it.
void QxDisplayMouse::Move(const QPoint& p, bool right)
{
    const std::int32_t x = p.x();
    const std::int32_t y = p.y();
    switch (m_mode) {
        case kModeRubberBand:
            m_lastX = x;
            m_lastY = y;
            m_display.update();
            break;
        case kModeDragTrace:
            DragTrace(y, right);
            break;
        case kModeDragWindow: {
            const double w = m_display.GetClientWidth();
            // The start is chosen so that time 0 lies under the mouse, the reverse of the trigger
            // formula in HitTest: x 100 of 500 with 10 s visible gives -2 s.
            if (w > 0.0)
                m_display.Time().MoveStartTime(-static_cast<double>(x) * m_display.GetVisibleDuration() / w);
            break;
        }
        case kModeDragCursor:
            if (m_draggedCursor == 0 || m_draggedCursor == 1) {
                const QxTrace* t = m_display.GetCursor(m_draggedCursor).GetTrace();
                // A trace's positive alignment shift is added to the pixel before it becomes a
                // time; a missing trace or a negative shift counts as 0.
                const double shift = t && t->GetAlignmentShift() > 0 ? t->GetAlignmentShift() : 0;
                m_display.Cursors().Drag(m_draggedCursor, m_display.Time().XToTime(x + shift));
            }
            break;
        case kModeDragLevel:
            DragLevel(y, right);
            break;
        case kModeDragMarker:
            m_display.DragEditMarker(x, y);
            break;
        case kModeNone: {
            const Hit hit = HitTest(x, y);
            QxTrace* under = hit.code == kHitZeroLine ? hit.trace : nullptr;
            // Compared before the hover trace and last code are overwritten. Without this test
            // every mouse move would repaint the display.
            const bool changed = under != m_display.GetHighlightedTrace() || hit.code != m_lastHitCode;
            m_display.SetHoverTrace(under);
            // The level fields also serve as hover state: the tooltip reads them, and a position
            // off the reference lines clears them.
            m_draggedLevel = hit.code == kHitReference ? hit.level : 0;
            m_draggedLevelTrace = hit.code == kHitReference ? hit.trace : nullptr;
            m_lastHitCode = hit.code;
            if (changed)
                m_display.update();
            break;
        }
        default:
            break;
    }
    // The tip follows once the drag has moved what it tells of, so its
    // text is this move's.
    if (m_mode != kModeNone && m_tooltip.IsEnabled()) {
        if (m_mode == kModeDragCursor && m_draggedCursor >= 0) {
            const QxGraphicCursor& c = m_display.GetCursor(m_draggedCursor);
            // The tip rides along the trace at the cursor's row, kept within the client area. The
            // inner max keeps the upper bound from falling below 0, which clamp requires.
            const int row = std::clamp(c.GetY() - 5, 0, std::max(0, m_display.GetClientHeight()));
            m_tooltip.Move(QPoint(x - 5, row));
        } else {
            m_tooltip.Move(p);
        }
    }
    m_lastX = x;
    m_lastY = y;
    // The band shares its pointer with the armed zoom-in mode, so there is nothing to change while
    // it is drawn.
    if (m_mode != kModeRubberBand)
        m_display.setCursor(PointerShape(x, y));
    m_leaveArmed = true;
}

void QxDisplayMouse::Leave()
{
    // Leaving abandons the current mode, an armed zoom included, and a half-drawn band is dropped
    // without zooming.
    m_leaveArmed = false;
    m_draggedLevel = 0;
    m_draggedLevelTrace = nullptr;
    m_tooltip.Deactivate();
    // Has to come before EndMode, which erases the mode tested here.
    if (m_mode == kModeDragMarker)
        m_display.EditMode().EndDrag();
    EndMode();
    m_display.update();
}

bool QxDisplayMouse::GetTooltipContent(QxDisplayTooltip::Content& out) const
{
    // Defaults for the branches that set no colour or width of their own, such as the window drag.
    out.colour = m_display.GetGridColor();
    out.width = 0;
    // The hover trace is not updated during a drag, so a trace dragged by its zero line keeps
    // showing its channel's text. A marker drag skips this branch.
    if (m_display.GetHighlightedTrace() && m_mode != kModeDragMarker) {
        QxTrace& t = *m_display.GetHighlightedTrace();
        QxChannel* c = t.GetChannel();
        out.text = c->GetDisplayName(false) + ": \n" + c->GetDescription();
        // A zoom channel is described by its stretch of samples, any other by its scale, input
        // range and acquisition time.
        if (c->IsZoom()) {
            out.text += "\nVirtual Trigger: " + c->GetZoomTriggerText();
            out.text += "\nFirst sample: " + c->GetZoomFirstSampleText();
            out.text += "\nLast sample: " + c->GetZoomLastSampleText();
            out.text += "\nTotal Length:" + c->GetZoomLengthText();
        } else {
            out.text += "\nV.Scale: " + t.GetVerticalScaleText();
            out.text += "\nInput Range: " + c->GetRangeText();
            out.text += "\nTrig at: " + c->GetAcquisitionTimeText(3);
        }
        out.width = 135;
        // Covers both hovering over a reference line and dragging it, since both fill the same two
        // fields.
        out.colour = c->GetColor();
    } else if (m_draggedLevel != 0 && m_draggedLevelTrace) {
        QxChannel* c = m_draggedLevelTrace->GetChannel();
        out.text = c->GetReferenceLevelText(m_draggedLevel, &m_display);
        out.width = 75;
        out.colour = c->GetColor();
    } else if (m_mode == kModeDragCursor && m_draggedCursor >= 0) {
        const QxGraphicCursor& cur = m_display.GetCursor(m_draggedCursor);
        out.text = cur.GetTimeText() + ";\n" + cur.GetVoltageText();
        out.width = 75;
    } else if (m_mode == kModeDragWindow) {
        out.text = m_display.GetMiddleTimeText();
    } else {
        // False means there is nothing to show; colour and width have been written by then, the
        // text has not.
        return false;
    }
    return true;
}
