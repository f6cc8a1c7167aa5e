// QxDisplay: the mouse. Hit testing (cursors, zero lines, reference lines,
// the trigger position), the mouse modes (zoom-in armed and its rubber
// band, zoom-out armed, dragging a trace, the time window, a cursor or a
// reference level), the pointer shapes and the tracking tooltip's place.
//
// The rubber band is drawn by the overlays of every paint in band mode; a
// mouse move only stores the point and asks for a repaint.
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>

#include "app/display/childframe.h"
#include "app/display/editmode.h"
#include "app/display/pointers.h"
#include "app/display/scopedisplay.h"
#include "app/display/statusbar.h"
#include "app/display/trace.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/widgets/corewidgets.h"
#include "components/include/bufcore_measure.h"

namespace {}  // namespace

void QxDisplay::SetMouseMode(std::int32_t mode)
{
    m_mouseMode = mode;
    setCursor(PointerShape(m_lastMouseX, m_lastMouseY));
    update();
}

void QxDisplay::SetRubberBand(bool on, std::int32_t startX, std::int32_t lastX)
{
    m_mouseMode = on ? kModeRubberBand : kModeNone;
    m_bandStartX = startX;
    m_lastMouseX = lastX;
    update();
}

// ---------------------------------------------------------------------------
// Hit test
// ---------------------------------------------------------------------------

QxDisplay::Hit QxDisplay::HitTest(std::int32_t x, std::int32_t y)
{
    Hit hit;
    for (const auto& owned : m_traces) {
        QxTrace& t = *owned;
        if (!t.IsVisible())
            continue;
        for (std::int32_t i = 0; i < 2; ++i) {
            const QxGraphicCursor& c = GetCursor(i);
            if (c.IsShown() && std::abs(x - c.GetX()) < 6) {
                hit.code = kHitCursor;
                hit.cursor = i;
                return hit;
            }
        }
        // The edit trace's markers, then its samples, while it has markers.
        if (&t == m_editTrace && IsInEditMode() && m_edit->HasMarkers()) {
            if (const std::int32_t marker = HitEditMarker(t, x, y); marker >= 0) {
                hit.code = kHitEditMarker;
                hit.trace = &t;
                hit.sample = marker;
                return hit;
            }
            if (const std::int32_t sample = HitEditSample(t, x, y); sample >= 0) {
                hit.code = kHitEditSample;
                hit.trace = &t;
                hit.sample = sample;
                return hit;
            }
        }
        QxChannel* channel = t.GetChannel();
        if (m_zeroLines && std::abs(y - t.CodeToY(0, channel->GetSampleBits())) < 5) {
            hit.code = kHitZeroLine;
            hit.trace = &t;
            if (QxSystem* system = GetSystem())
                system->SetSelectedChannel(channel);
            return hit;
        }
        if (t.GetShowReferenceLines()) {
            if (qx::ComPtr<IRange> range = t.GetDisplayRange()) {
                for (const enumRefType level : {rtHighReference, rtLowReference, rtMiddleReference}) {
                    double value = 0.0;
                    if (FAILED(range->get_ReferenceValue(level, &value)))
                        continue;
                    if (std::abs(y - t.ValueToY(value)) < 5) {
                        hit.code = kHitReference;
                        hit.trace = &t;
                        hit.level = static_cast<std::int32_t>(level);
                        return hit;
                    }
                }
            }
        }
    }
    const double w = GetClientWidth();
    const double duration = GetVisibleDuration();
    if (duration > 0.0 && std::isfinite(duration) && w > 0.0) {
        const double trigger = -GetStartTime() * w / duration;
        if (std::isfinite(trigger) && std::fabs(x - std::trunc(std::clamp(trigger, -1e9, 1e9))) < 4.0)
            hit.code = kHitTrigger;
    }
    return hit;
}

QCursor QxDisplay::PointerShape(std::int32_t x, std::int32_t y)
{
    switch (m_mouseMode) {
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
            return IsInEditMode() ? cursor() : QxPointerShape(QxPointer::HorizontalMove);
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

bool QxDisplay::SortReferenceLevels(QxTrace& trace, std::int32_t& dragged)
{
    qx::ComPtr<IRange> range = trace.GetDisplayRange();
    if (!range)
        return false;
    double values[4] = {0.0, 0.0, 0.0, 0.0};  // by level 1..3
    for (std::int32_t level = 1; level <= 3; ++level)
        range->get_Reference(static_cast<enumRefType>(level), &values[level]);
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

void QxDisplay::DragLevel(std::int32_t y, bool allLevels)
{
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
    if (static_cast<std::int32_t>(method) == 1) {
        range->get_MinFlatValue(&low);
        range->get_MaxFlatValue(&high);
    } else {
        range->get_MinValue(&low);
        range->get_MaxValue(&high);
    }
    const double v = static_cast<double>(t->YToMicrovolts(y)) * 1e-6;
    double r = high != low ? (v - low) / (high - low) : 0.0;
    if (!std::isfinite(r))
        r = 0.0;
    const auto dragged = static_cast<enumRefType>(m_draggedLevel);
    if (!allLevels) {
        range->put_Reference(dragged, r);
    } else {
        double old = 0.0;
        range->get_Reference(dragged, &old);
        const double delta = r - old;
        for (std::int32_t level = 3; level >= 1; --level) {
            double value = 0.0;
            range->get_Reference(static_cast<enumRefType>(level), &value);
            range->put_Reference(static_cast<enumRefType>(level), value + delta);
        }
    }
    SortReferenceLevels(*t, m_draggedLevel);
    update();
}

// ---------------------------------------------------------------------------
// Drags
// ---------------------------------------------------------------------------

void QxDisplay::DragTrace(std::int32_t y, bool allTraces)
{
    QxTrace* t = m_draggedTrace;
    const int h = GetClientHeight();
    if (!t || h <= 0)
        return;
    const float divisions = static_cast<float>(GetVerticalDivisions());
    const float position = divisions * static_cast<float>(y) / static_cast<float>(h) - divisions / 2.0f;
    const float delta = position - t->GetVerticalPosition();
    t->SetVerticalPosition(position);
    if (allTraces)
        for (const auto& other : m_traces)
            if (other.get() != t && other->IsVisible())
                other->SetVerticalPosition(other->GetVerticalPosition() + delta);
    update();
    InvalidateLeftBar();
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

void QxDisplay::EndMouseMode()
{
    m_mouseMode = kModeNone;
    m_draggedCursor = -1;
    m_draggedTrace = nullptr;
}

void QxDisplay::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QxView::mousePressEvent(e);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    releaseMouse();
    const QPoint p = e->position().toPoint();
    const std::int32_t x = p.x();
    const std::int32_t y = p.y();
    m_lastMouseX = x;
    m_lastMouseY = y;
    if (m_mouseMode == kModeZoomIn) {
        m_mouseMode = kModeRubberBand;
        m_bandStartX = x;
        m_bandStartY = y;
        update();
        return;
    }
    if (m_mouseMode == kModeZoomOut) {
        SetMouseMode(ZoomOutAt(x, y));
        return;
    }
    const Hit hit = HitTest(x, y);
    switch (hit.code) {
        case kHitCursor:
            m_mouseMode = kModeDragCursor;
            m_draggedCursor = hit.cursor;
            break;
        case kHitZeroLine:
            m_mouseMode = kModeDragTrace;
            m_draggedTrace = hit.trace;
            m_commandTrace = hit.trace;
            if (IQxSystemUiSink* ui = QxSystemUiSink(); ui && hit.trace)
                ui->SelectChannelBar(hit.trace->GetChannel());
            break;
        case kHitTrigger:
            m_mouseMode = IsInEditMode() ? kModeNone : kModeDragWindow;
            break;
        case kHitReference:
            m_mouseMode = kModeDragLevel;
            m_draggedLevel = hit.level;
            m_draggedLevelTrace = hit.trace;
            break;
        case kHitEditMarker:
            // Only a marker with a marker on both sides is dragged.
            if (!m_edit->BeginDrag(hit.sample)) {
                m_mouseMode = kModeNone;
                return;
            }
            m_mouseMode = kModeDragMarker;
            break;
        default:
            m_mouseMode = kModeNone;
            return;
    }
    setCursor(PointerShape(x, y));
    m_tooltip.Activate(p);
}

void QxDisplay::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QxView::mouseReleaseEvent(e);
        return;
    }
    const QPoint p = e->position().toPoint();
    if (m_mouseMode != kModeNone)
        m_tooltip.Deactivate();
    switch (m_mouseMode) {
        case kModeRubberBand: {
            const std::int32_t x1 = std::min(m_bandStartX, p.x());
            const std::int32_t x2 = std::max(m_bandStartX, p.x());
            const std::int32_t y1 = std::min(m_bandStartY, p.y());
            const std::int32_t y2 = std::max(m_bandStartY, p.y());
            m_mouseMode = kModeNone;
            SetMouseMode(ZoomToRectangle(x1, y1, x2, y2));
            return;
        }
        case kModeZoomOut:
        case kModeZoomIn:
            return;
        case kModeDragMarker:
            EndMarkerDrag();
            EndMouseMode();
            break;
        default:
            EndMouseMode();
            break;
    }
    setCursor(PointerShape(p.x(), p.y()));
    update();
}

void QxDisplay::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    const std::int32_t x = p.x();
    const std::int32_t y = p.y();
    if (m_mouseMode != kModeNone && m_tooltip.IsEnabled()) {
        if (m_mouseMode == kModeDragCursor && m_draggedCursor >= 0) {
            const QxGraphicCursor& c = GetCursor(m_draggedCursor);
            const int row = std::clamp(c.GetY() - 5, 0, std::max(0, GetClientHeight()));
            m_tooltip.Move(QPoint(x - 5, row));
        } else {
            m_tooltip.Move(p);
        }
    }
    const bool right = (e->buttons() & Qt::RightButton) != 0;
    switch (m_mouseMode) {
        case kModeRubberBand:
            m_lastMouseX = x;
            m_lastMouseY = y;
            update();
            break;
        case kModeDragTrace:
            DragTrace(y, right);
            break;
        case kModeDragWindow: {
            const double w = GetClientWidth();
            if (w > 0.0)
                m_time.MoveStartTime(-static_cast<double>(x) * GetVisibleDuration() / w);
            break;
        }
        case kModeDragCursor:
            if (m_draggedCursor == 0 || m_draggedCursor == 1) {
                const QxTrace* t = GetCursor(m_draggedCursor).GetTrace();
                const double shift = t && t->GetAlignmentShift() > 0 ? t->GetAlignmentShift() : 0;
                m_cursors.Drag(m_draggedCursor, m_time.XToTime(x + shift));
            }
            break;
        case kModeDragLevel:
            DragLevel(y, right);
            break;
        case kModeDragMarker:
            DragEditMarker(x, y);
            break;
        case kModeNone: {
            const Hit hit = HitTest(x, y);
            QxTrace* under = hit.code == kHitZeroLine ? hit.trace : nullptr;
            const bool changed = under != m_highlighted || hit.code != m_lastHitCode;
            m_highlighted = under;
            m_commandTrace = under;
            m_draggedLevel = hit.code == kHitReference ? hit.level : 0;
            m_draggedLevelTrace = hit.code == kHitReference ? hit.trace : nullptr;
            m_lastHitCode = hit.code;
            if (changed)
                update();
            break;
        }
        default:
            break;
    }
    m_lastMouseX = x;
    m_lastMouseY = y;
    if (m_mouseMode != kModeRubberBand)
        setCursor(PointerShape(x, y));
    m_leaveArmed = true;
}

void QxDisplay::leaveEvent(QEvent* e)
{
    m_leaveArmed = false;
    m_highlighted = nullptr;
    m_draggedLevel = 0;
    m_draggedLevelTrace = nullptr;
    m_tooltip.Deactivate();
    if (m_mouseMode == kModeDragMarker)
        m_edit->EndDrag();
    EndMouseMode();
    update();
    QxView::leaveEvent(e);
}

void QxDisplay::mouseDoubleClickEvent(QMouseEvent* e)
{
    // Double clicks belong to the freehand edit mode; outside it (or off
    // the edit trace) a double click is a press.
    const QPoint p = e->position().toPoint();
    if (EditDoubleClick(e->button(), p.x(), p.y()))
        return;
    mousePressEvent(e);
}

void QxDisplay::contextMenuEvent(QContextMenuEvent* e) { OnContextMenu(e->pos().x(), e->pos().y()); }

bool QxDisplay::GetTooltipContent(QxDisplayTooltip::Content& out)
{
    out.colour = QxView::GetGridColor();
    out.width = 0;
    if (m_highlighted && m_mouseMode != kModeDragMarker) {
        QxTrace& t = *m_highlighted;
        QxChannel* c = t.GetChannel();
        out.text = c->GetDisplayName(false) + ": \n" + c->GetDescription();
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
        out.colour = c->GetColor();
    } else if (m_draggedLevel != 0 && m_draggedLevelTrace) {
        QxChannel* c = m_draggedLevelTrace->GetChannel();
        out.text = c->GetReferenceLevelText(m_draggedLevel, this);
        out.width = 75;
        out.colour = c->GetColor();
    } else if (m_mouseMode == kModeDragCursor && m_draggedCursor >= 0) {
        const QxGraphicCursor& cur = GetCursor(m_draggedCursor);
        out.text = cur.GetTimeText() + ";\n" + cur.GetVoltageText();
        out.width = 75;
    } else if (m_mouseMode == kModeDragWindow) {
        out.text = GetMiddleTimeText();
    } else {
        return false;
    }
    return true;
}
