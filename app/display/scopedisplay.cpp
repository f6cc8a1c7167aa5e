#include "app/display/scopedisplay.h"

#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/core/displayseam.h"
#include "app/core/helpers.h"
#include "app/core/modelsinks.h"
#include "app/display/trace.h"
#include "app/display/tracemath.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/model/trigger.h"
#include "app/res/resource_ids.h"
#include "app/signals/cardcontrol.h"
#include "platform/gfx/font.h"
#include "platform/gfx/gfx.h"
#include "platform/sync/sync.h"
#include "platform/ui/appfont.h"
#include "platform/ui/mdi.h"
#include "platform/ui/strings.h"

namespace {

constexpr std::uint32_t kAcqHorizontalAveraging = 0x80;
constexpr std::uint32_t kReferenceLineColour = 0xA0A0A0;

bool IsRaster(const QPainter& dc)
{
    const QPaintEngine* engine = dc.paintEngine();
    return engine && engine->type() == QPaintEngine::Raster;
}

}  // namespace

// A wide pen of the old geometric kind: round ends and joins.
QPen TracePen(std::uint32_t colour, std::int32_t style, std::int32_t width)
{
    const auto penStyle = static_cast<qx::PenStyle>(std::clamp(style, 0, 5));
    QPen pen = qx::cosmeticPen(colour, penStyle);
    if (width > 1) {
        pen.setCosmetic(false);
        pen.setWidth(width);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
    }
    return pen;
}

QxDisplay::QxDisplay(QxSystem* system, QWidget* parent)
    : QxView(system, parent), m_rangeKey(QxNextDisplayRangeKey()), m_cursor1(this, 0), m_cursor2(this, 1)
{
    m_timeBase.SetValue(5e-6f);
}

QxDisplay::~QxDisplay()
{
    QxSystem* system = GetSystem();
    m_editingTraces = true;  // nothing more to tell the registry: the entry goes with the view
    if (document() && system) {
        system->DetachView(this);
        m_highlighted = m_commandTrace = nullptr;
        m_cursor1.SetTrace(nullptr);
        m_cursor2.SetTrace(nullptr);
        m_traces.clear();  // each trace gives back its live-trace count
    } else if (system) {
        // The system (and its channels) went first: the traces cannot reach
        // their channels any more.
        for (auto& t : m_traces)
            (void)t.release();
    } else {
        m_traces.clear();
    }
}

// ---------------------------------------------------------------------------
// Trace list
// ---------------------------------------------------------------------------

QxTrace* QxDisplay::FindTrace(const QxChannel* channel) const
{
    for (const auto& t : m_traces)
        if (t->GetChannel() == channel)
            return t.get();
    return nullptr;
}

void QxDisplay::CollectVisibleChannels(std::vector<QxChannel*>& out) const
{
    for (const auto& t : m_traces)
        if (t->IsVisible())
            out.push_back(t->GetChannel());
}

bool QxDisplay::AddTrace(QxChannel* channel, bool shown) { return AddChannelTrace(channel, shown) != nullptr; }

QxTrace* QxDisplay::AddChannelTrace(QxChannel* channel, bool shown)
{
    if (!channel || FindTrace(channel))
        return nullptr;
    QxTrace* trace = nullptr;
    {
        TraceEdit edit(*this);
        m_traces.push_back(std::make_unique<QxTrace>(channel, this));
        trace = m_traces.back().get();
        shown ? ShowTrace(trace) : HideTrace(trace);
        for (QxGraphicCursor* c : {&m_cursor1, &m_cursor2})
            if (!c->GetTrace())
                c->SetTrace(trace);
    }
    // The channel's measurement range keyed by this display.
    trace->RegisterDisplayRange(GetStartTime(), GetEndTime());
    update();
    return trace;
}

void QxDisplay::ShowTrace(QxTrace* trace)
{
    if (!trace)
        return;
    trace->SetActive(true);
    UpdateTimeExtent();
    UpdateVerticalScrollBar();
    m_leftBarDirty = true;
}

void QxDisplay::HideTrace(QxTrace* trace)
{
    if (!trace)
        return;
    trace->SetActive(false);
    for (QxGraphicCursor* c : {&m_cursor1, &m_cursor2})
        if (c->GetTrace() == trace)
            c->SetTrace(nullptr);
    UpdateTimeExtent();
    UpdateVerticalScrollBar();
    m_leftBarDirty = true;
}

void QxDisplay::DropTrace(std::size_t index)
{
    TraceEdit edit(*this);
    QxTrace* trace = m_traces[index].get();
    HideTrace(trace);
    if (m_highlighted == trace)
        m_highlighted = nullptr;
    if (m_commandTrace == trace)
        m_commandTrace = nullptr;
    std::unique_ptr<QxTrace> gone = std::move(m_traces[index]);
    m_traces.erase(m_traces.begin() + static_cast<std::ptrdiff_t>(index));
    gone.reset();  // the list is whole again when the trace goes
}

void QxDisplay::RemoveTrace(QxChannel* channel)
{
    for (std::size_t i = 0; i < m_traces.size(); ++i)
        if (m_traces[i]->GetChannel() == channel) {
            DropTrace(i);
            update();
            return;
        }
}

void QxDisplay::TraceVisibilityChanged(QxTrace&)
{
    if (!m_editingTraces)
        PublishShownBuffers();
}

void QxDisplay::PublishShownBuffers()
{
    if (QxSystem* system = GetSystem())
        system->SetShownBuffers(*this, QxVisibleChannelBuffers(*this));
}

QxDisplay::TraceEdit::TraceEdit(QxDisplay& display) : m_display(display), m_outer(!display.m_editingTraces)
{
    m_display.m_editingTraces = true;
}

QxDisplay::TraceEdit::~TraceEdit()
{
    if (!m_outer)
        return;
    m_display.m_editingTraces = false;
    m_display.PublishShownBuffers();
}

void QxDisplay::RemoveAllTraces()
{
    while (!m_traces.empty())
        RemoveTrace(m_traces.back()->GetChannel());
}

void QxDisplay::ShowSystemChannels()
{
    QxSystem* system = GetSystem();
    if (!system)
        return;
    {
        TraceEdit edit(*this);
        for (std::int32_t i = 0; i < system->GetChannelCount(); ++i)
            if (QxChannel* c = system->GetChannelAt(i); c && !c->IsDecimatedCardChannel() && !FindTrace(c))
                AddChannelTrace(c, true);
    }
    OnArrangeChannels();
    update();
}

void QxDisplay::CloseFrame() { QxCloseViewFrame(*this, m_closing); }

void QxDisplay::OnArrangeChannels()
{
    std::vector<QxTrace*> shown;
    for (const auto& t : m_traces)
        if (t->IsVisible())
            shown.push_back(t.get());
    if (shown.empty())
        return;
    // Evenly spaced: n traces at the centres of n equal bands.
    const double divs = GetVerticalDivisions();
    const double band = divs / static_cast<double>(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const double centre = band * (static_cast<double>(i) + 0.5) - divs / 2.0;
        shown[i]->SetVerticalPosition(static_cast<float>(std::round(centre * 10.0) / 10.0));
    }
    update();
}

bool QxDisplay::FindTraceScale(const QxChannel* channel, double& unitsPerDivision) const
{
    const QxTrace* t = FindTrace(channel);
    if (!t)
        return false;
    unitsPerDivision = t->GetVerticalScale();
    return true;
}

void QxDisplay::AdjustLiveTraceCount(bool up)
{
    if (QxSystem* system = GetSystem())
        system->AdjustLiveTraceCount(up);
}

void QxDisplay::OnBackgroundColorChanged()
{
    m_leftBarDirty = true;
    if (QxSystem* system = GetSystem())
        for (std::int32_t i = 0; i < system->GetChannelCount(); ++i)
            if (QxChannel* c = system->GetChannelAt(i))
                c->SetColor(c->GetColor(), true);
}

bool QxDisplay::GetAppFont(QFont& font) const
{
    font = qx::ui::applicationFont();
    return true;
}

// ---------------------------------------------------------------------------
// Document
// ---------------------------------------------------------------------------

void QxDisplay::onInitialUpdate()
{
    QxSystem* system = GetSystem();
    if (system) {
        // A trace is shown unless the active display has one of the same
        // channel, whose visibility is copied.
        QxDisplay* active = nullptr;
        if (IQxMainFrameSink* frame = QxMainFrameSink())
            active = dynamic_cast<QxDisplay*>(frame->GetActiveDisplay());
        if (active == this)
            active = nullptr;
        std::vector<QxChannel*> channels;
        for (std::int32_t i = 0; i < system->GetChannelCount(); ++i)
            if (QxChannel* c = system->GetChannelAt(i); c && !c->IsDecimatedCardChannel())
                channels.push_back(c);
        TraceEdit edit(*this);
        for (QxChannel* c : channels) {
            bool shown = true;
            if (active)
                if (const QxTrace* other = active->FindTrace(c))
                    shown = other->GetActiveFlag();
            AddChannelTrace(c, shown);
        }
    }
    ApplyTimeBase(0.0, false, false);
    OnArrangeChannels();
    SetStartTime(-static_cast<double>(m_timeBase.GetValue()) * GetHorizontalDivisions() / 2.0);
}

void QxDisplay::onUpdate(qx::ui::View*, std::intptr_t hint, void* object)
{
    if (hint == SystemViewHint::kChannelRemoved && object)
        if (auto* channel = dynamic_cast<QxChannel*>(static_cast<QxObject*>(object)))
            RemoveTrace(channel);
    // A channel's activity follows its card's settings and mode: whatever
    // the change, the shown buffers are told again (nothing happens when
    // they are the same).
    PublishShownBuffers();
    update();
}

// ---------------------------------------------------------------------------
// Time window
// ---------------------------------------------------------------------------

void QxDisplay::SetStartTime(double start)
{
    m_startTime = start;
    for (const auto& t : m_traces)
        t->RegisterDisplayRange(GetStartTime(), GetEndTime());
    update();
}

void QxDisplay::ApplyTimeBase(double centre, bool recentre, bool force)
{
    const double old = m_visibleDuration;
    m_visibleDuration = static_cast<double>(m_timeBase.GetValue()) * GetHorizontalDivisions();
    if (old > 0.0)
        m_startTime = m_startTime * m_visibleDuration / old;
    if (recentre) {
        const bool outside = m_startTime > 0.0 || m_startTime < -m_visibleDuration;
        const bool centreOutside = centre < m_startTime || centre > m_startTime + m_visibleDuration;
        if (outside || (force && centreOutside))
            m_startTime = centre - m_visibleDuration / 2.0;
    }
    update();
}

double QxDisplay::UpdateTimeExtent() { return ComputeTimeExtent(false); }

double QxDisplay::ComputeTimeExtent(bool painting)
{
    double start = 0.0;
    double end = 0.0;
    for (const auto& t : m_traces) {
        if (!t->IsVisible())
            continue;
        QxChannel* c = t->GetChannel();
        if (painting) {
            // A paint only tries: a buffer that is being written keeps the
            // extent of the last pass, and the view paints once more.
            if (!c->TryLockBuffer(kQxLockShared, true)) {
                m_extentBusy = true;
                return m_extentEnd - m_extentStart;
            }
        } else {
            if (!c->WaitLockBuffer(kQxLockShared)) {
                start = end = 0.0;  // an aborted buffer: no extent this pass
                break;
            }
            c->UnlockBuffer(kQxLockShared);
            if (!c->LockBuffer(kQxLockShared))
                continue;
        }
        start = std::min(start, t->GetStartTime());
        end = std::max(end, t->GetEndTime());
        c->UnlockBuffer(kQxLockShared);
    }
    m_extentStart = start;
    m_extentEnd = end;
    return end - start;
}

void QxDisplay::UpdateVerticalScrollBar()
{
    // The vertical extent: the screen plus what the shown traces need.
    const double half = GetVerticalDivisions() / 2.0;
    double top = half;
    double bottom = -half;
    for (const auto& t : m_traces) {
        if (!t->IsVisible())
            continue;
        const double f = t->GetFullScaleDivisions();
        if (std::isfinite(f)) {
            top = std::max(top, f);
            bottom = std::min(bottom, -f);
        }
    }
    m_extentTop = top + half;
    m_extentBottom = bottom - half;
}

void QxDisplay::SetCursorTime(std::int32_t index, double t)
{
    QxGraphicCursor& c = GetCursor(index);
    c.SetTime(t);
    c.Show(true);
    update();
}

void QxDisplay::SetRubberBand(bool on, std::int32_t startX, std::int32_t lastX)
{
    m_mouseMode = on ? kModeRubberBand : kModeNone;
    m_bandStartX = startX;
    m_lastMouseX = lastX;
    update();
}

bool QxDisplay::IsActiveDisplay()
{
    IQxMainFrameSink* frame = QxMainFrameSink();
    return !frame || frame->GetActiveDisplay() == static_cast<IQxDisplay*>(this);
}

// ---------------------------------------------------------------------------
// Traces
// ---------------------------------------------------------------------------

void QxDisplay::DrawSuperResBanner(std::uint32_t colour, QPainter& dc)
{
    QxSystem* system = GetSystem();
    if (!system || !(system->GetAcquisitionState() & kAcqHorizontalAveraging))
        return;
    QFont f = qx::ui::applicationFont();
    f.setWeight(QFont::Bold);
    dc.setFont(f);
    dc.setPen(qx::colorFromOle(colour));
    qx::drawTextAt(dc, 2, 5, qx::ui::loadQString(IDS_SUPERRES), qx::TA_LEFT | qx::TA_TOP);
}

void QxDisplay::DrawTraces(QPainter& dc)
{
    // What is shown, told again: nothing happens when it did not change.
    PublishShownBuffers();
    DrawSuperResBanner(QxView::GetGridColor(), dc);
    m_extentBusy = false;
    m_tracesBusy = false;
    const double span = ComputeTimeExtent(true);
    UpdateVerticalScrollBar();
    m_drawnTraces = 0;
    bool periodTaken = false;
    if (span != 0.0) {
        const bool active = IsActiveDisplay();
        for (const auto& owned : m_traces) {
            QxTrace& t = *owned;
            if (!t.IsVisible())
                continue;
            if (active)
                t.RegisterDisplayRange(GetStartTime(), GetEndTime());
            if (!periodTaken) {
                QxChannel* c = t.GetChannel();
                if (c->GetType() != kQxChannelAverage) {
                    m_shownSamplePeriod = t.GetSamplePeriod();
                    periodTaken = true;
                }
            }
            dc.save();
            if (&t == m_highlighted && IsRaster(dc))
                dc.setCompositionMode(QPainter::RasterOp_NotDestination);
            DrawTrace(dc, t);
            dc.restore();
        }
    }
    m_fullRedraw = false;
    if ((m_extentBusy || m_tracesBusy) && !IsDirectDrawing())
        PaintAgainSoon();
    m_paints.fetch_add(1);
    if (m_drawnTraces > 0)
        m_dataPaints.fetch_add(1);
}

void QxDisplay::DrawTrace(QPainter& dc, QxTrace& trace)
{
    QxSystem* system = GetSystem();
    if (system && system->GetAcquisitionState() == 0)
        return;
    QxChannel* channel = trace.GetChannel();

    // What the frame's left bar shows changed?
    QxTraceDrawMemo& memo = trace.drawMemo;
    if (trace.SetCurrentRecord(trace.GetCurrentRecord()))
        m_leftBarDirty = true;
    const bool hasData = channel->HasData();
    if (hasData != memo.hadData) {
        memo.hadData = hasData;
        m_leftBarDirty = true;
    }
    const double scale[2] = {trace.GetVerticalScale(), static_cast<double>(trace.GetVerticalPosition())};
    if (scale[0] != memo.scaleValues[0] || scale[1] != memo.scaleValues[1]) {
        memo.scaleValues[0] = scale[0];
        memo.scaleValues[1] = scale[1];
        m_leftBarDirty = true;
    }

    const QPoint* points = nullptr;
    const std::int32_t* counts = nullptr;
    const std::int32_t n = trace.BuildPolyline(points, counts, GetClientWidth(), GetStartTime(), GetEndTime());
    m_tracesBusy = m_tracesBusy || trace.IsBufferBusy();
    if (n <= 0 || !points)
        return;
    ++m_drawnTraces;
    const std::uint32_t colour = channel->GetColor();
    const std::int32_t width = trace.GetPenWidth();
    dc.setBackgroundMode(Qt::TransparentMode);
    if (trace.GetConnectDots()) {
        dc.setPen(TracePen(colour, trace.GetPenStyle(), width));
        if (counts)
            qx::drawSegments(dc, points, 2 * n);
        else
            qx::drawPolyline(dc, points, n);
    } else {
        // Dots: single pixels, 2 x 2 blocks for wide pens.
        const std::int32_t total = counts ? 2 * n : n;
        QPen dot(qx::colorFromOle(colour), 0);
        dc.setPen(Qt::NoPen);
        dc.setBrush(qx::colorFromOle(colour));
        if (width >= 2) {
            for (std::int32_t i = 0; i < total; ++i)
                dc.drawRect(QRect(points[i].x(), points[i].y(), 2, 2));
        } else {
            dc.setPen(dot);
            dc.drawPoints(points, total);
        }
        dc.setBrush(Qt::NoBrush);
    }
    if (trace.GetCurrentRecord() == -1)
        trace.DrawRecordSeparators(dc, GetStartTime(), GetEndTime());
    else
        trace.DrawTimeStampMarks(dc, GetStartTime(), GetEndTime());
}

// ---------------------------------------------------------------------------
// Overlays
// ---------------------------------------------------------------------------

void QxDisplay::BeginTraceOverlay(QPainter& dc, const QxTrace& trace, std::uint32_t colour, bool dotted, bool dashDot)
{
    const qx::PenStyle style = dotted ? qx::PenStyle::Dot : dashDot ? qx::PenStyle::DashDot : qx::PenStyle::Solid;
    dc.setPen(qx::cosmeticPen(colour, style));
    dc.setCompositionMode(&trace == m_highlighted && IsRaster(dc) ? QPainter::RasterOp_NotDestination
                                                                  : QPainter::CompositionMode_SourceOver);
}

void QxDisplay::DrawOverlays(QPainter& dc)
{
    const int w = GetClientWidth();
    const int h = GetClientHeight();
    dc.save();
    dc.setBackgroundMode(Qt::TransparentMode);
    for (const auto& owned : m_traces) {
        QxTrace& t = *owned;
        if (!t.IsVisible())
            continue;
        QxChannel* c = t.GetChannel();
        const std::uint32_t colour = c->GetColor();
        if (m_zeroLines) {
            BeginTraceOverlay(dc, t, colour, false, true);
            const int y = t.CodeToY(0, c->GetSampleBits());
            dc.drawLine(0, y, w, y);
        }
        if (m_triggerLines && c->IsFromCard() && c->GetCard()) {
            for (const auto& trigger : c->GetCard()->GetTriggers()) {
                const QxTriggerSource source = trigger->GetCapturedSource();
                if (source.kind != QxTriggerSource::Kind::Channel || source.channel != c)
                    continue;
                const std::int16_t level = static_cast<std::int16_t>(trigger->GetCapturedLevel());
                const int y = t.CodeToY(t.TriggerLevelToOffset(level), 8);
                BeginTraceOverlay(dc, t, colour, true, false);
                dc.drawLine(0, y, w, y);
            }
        }
        if (t.GetShowReferenceLines()) {
            if (qx::ComPtr<IRange> range = t.GetDisplayRange()) {
                for (const enumRefType level : {rtHighReference, rtLowReference, rtMiddleReference}) {
                    double value = 0.0;
                    if (FAILED(range->get_ReferenceValue(level, &value)))
                        continue;
                    const int y = t.ValueToY(value);
                    BeginTraceOverlay(dc, t, kReferenceLineColour, true, false);
                    dc.drawLine(0, y, w, y);
                }
            }
        }
    }
    dc.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (m_cursor1.IsShown())
        m_cursor1.Draw(dc);
    if (m_cursor2.IsShown())
        m_cursor2.Draw(dc);
    DrawTriggerPosition(dc);
    if (m_mouseMode == kModeRubberBand) {
        // A focus rectangle: dotted, inverting what lies below.
        QPen band = qx::cosmeticPen(0xFFFFFFu, qx::PenStyle::Dot);
        dc.setPen(band);
        if (IsRaster(dc))
            dc.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        const int x1 = std::min(m_bandStartX, m_lastMouseX);
        const int x2 = std::max(m_bandStartX, m_lastMouseX);
        dc.drawRect(QRect(QPoint(x1, -1), QPoint(x2 - 1, h)));
        dc.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    dc.restore();
}

void QxDisplay::DrawTriggerPosition(QPainter& dc)
{
    const int w = GetClientWidth();
    const int h = GetClientHeight();
    if (m_visibleDuration <= 0.0 || w <= 0)
        return;
    const std::int32_t x0raw = qxtrace::TruncToPixel(-m_startTime * w / m_visibleDuration);
    const std::uint32_t inverse = GetBackgroundColor() ^ 0xFFFFFFu;
    if (x0raw >= 0 && x0raw <= w) {
        const int x0 = x0raw == w ? w - 1 : x0raw;
        dc.setPen(qx::cosmeticPen(inverse, qx::PenStyle::Dot));
        dc.drawLine(x0, 0, x0, h);
        dc.setPen(qx::cosmeticPen(inverse));
        const QPoint top[3] = {{x0 - 4, 0}, {x0, 4}, {x0 + 4, 0}};
        const QPoint bottom[3] = {{x0 - 4, h}, {x0, h - 4}, {x0 + 4, h}};
        qx::drawPolyline(dc, top, 3);
        qx::drawPolyline(dc, bottom, 3);
        DrawTriggerMark(dc, std::clamp(x0, 0, std::max(0, w - 18)));
    } else {
        dc.setPen(qx::cosmeticPen(inverse));
        DrawOffscreenTriggerArrow(dc, x0raw < 0);
    }
}

void QxDisplay::DrawOffscreenTriggerArrow(QPainter& dc, bool left)
{
    const int y = GetClientHeight() - 33;
    const int w = GetClientWidth();
    if (left) {
        const QPoint shaft[2] = {{12, y}, {6, y}};
        const QPoint head[4] = {{6, y + 3}, {1, y}, {6, y - 3}, {6, y}};
        qx::drawPolyline(dc, shaft, 2);
        qx::drawPolyline(dc, head, 4);
    } else {
        const int r = w - 1;
        const QPoint shaft[2] = {{r - 11, y}, {r - 5, y}};
        const QPoint head[4] = {{r - 5, y + 3}, {r, y}, {r - 5, y - 3}, {r - 5, y}};
        qx::drawPolyline(dc, shaft, 2);
        qx::drawPolyline(dc, head, 4);
    }
}

void QxDisplay::DrawTriggerMark(QPainter& dc, std::int32_t x)
{
    const int h = GetClientHeight();
    const QPoint stem[2] = {{x + 8, h - 5}, {x + 8, h - 15}};
    const QPoint bar[4] = {{x + 3, h - 12}, {x + 3, h - 15}, {x + 13, h - 15}, {x + 13, h - 12}};
    const QPoint foot[2] = {{x + 6, h - 5}, {x + 11, h - 5}};
    qx::drawPolyline(dc, stem, 2);
    qx::drawPolyline(dc, bar, 4);
    qx::drawPolyline(dc, foot, 2);
}

// ---------------------------------------------------------------------------
// Printing
// ---------------------------------------------------------------------------

bool QxDisplay::GetPrintTimeWindow(double& start, double& duration) const
{
    start = m_startTime;
    duration = m_visibleDuration;
    return true;
}

std::int32_t QxDisplay::CountPrintRows() const
{
    std::int32_t rows = static_cast<std::int32_t>(m_traces.size());
    const bool c1 = m_cursor1.IsShown();
    const bool c2 = m_cursor2.IsShown();
    if (c1 || c2)
        rows += 1 + (c1 ? 1 : 0) + (c2 ? 1 : 0) + (c1 && c2 ? 1 : 0);
    return rows;
}

void QxDisplay::ApplyPrintColors(bool monochrome)
{
    for (const auto& t : m_traces)
        if (t->IsVisible()) {
            QxChannel* c = t->GetChannel();
            c->SetColor(monochrome ? 0u : c->GetPrintColor(), false);
        }
}

void QxDisplay::RestoreScreenColors()
{
    for (const auto& t : m_traces)
        if (t->IsVisible()) {
            QxChannel* c = t->GetChannel();
            c->SetColor(c->GetPreviousColor(), false);
        }
}

void QxDisplay::PrintTable(QPainter& dc, const QRect& image, std::uint32_t lineColour)
{
    static const struct {
        int x;
        const char* text;
    } kHeadings[] = {{50, "Name"},         {110, "Time Base"}, {185, "Sample Rate"}, {260, "Input Range"},
                     {335, "Vert. Scale"}, {410, "Coupling"},  {485, "Impedance"},   {570, "Source"},
                     {655, "Trig. Date"},  {740, "Trig. Time"}};
    const auto centred = [&dc](int x, int y, const std::string& text) {
        qx::drawTextAt(dc, x, y, QString::fromStdString(text), qx::TA_CENTER | qx::TA_TOP);
    };
    const QFont bold = PrintFont(dc, 700);
    const QFont normal = PrintFont(dc, 400);
    const int left = image.left() - 30;
    dc.setFont(bold);
    dc.setPen(Qt::black);
    for (const auto& h : kHeadings)
        centred(left + h.x, image.bottom() + 1 + 36, h.text);

    const double timeBase = m_visibleDuration / GetHorizontalDivisions();
    int y = image.bottom() + 1 + 56;
    std::int32_t printed = 0;
    for (const auto& owned : m_traces) {
        QxTrace& t = *owned;
        QxChannel* c = t.GetChannel();
        if (!c->IsActive() || !t.IsVisible())
            continue;
        const QColor colour = qx::colorFromOle(c->GetColor());
        // The trace's name level with its zero, at the image's left edge.
        dc.setFont(normal);
        dc.setPen(colour);
        const int zeroY = image.top() + t.CodeToY(0, c->GetSampleBits());
        qx::drawTextAt(dc, image.left(), zeroY, QString::fromStdString(c->GetDisplayName(false)),
                       qx::TA_LEFT | qx::TA_BOTTOM);

        QFont rowFont = normal;
        rowFont.setStrikeOut(!c->HasData());
        rowFont.setItalic((t.GetAlignmentShift() & 0xFF) != 0 && t.GetAlignmentShift() != -1);
        dc.setFont(rowFont);
        std::string range = c->GetRangeText();
        centred(left + 50, y, c->GetDisplayName(false));
        centred(left + 110, y, FormatEngineeringValue(timeBase, "s") + "/div");
        centred(left + 185, y, c->GetSampleRateText());
        centred(left + 260, y, range);
        centred(left + 335, y, t.GetVerticalScaleText() + "/div");
        centred(left + 410, y, c->GetInputText(false));
        centred(left + 485, y, c->GetInputText(true));
        centred(left + 570, y, c->GetDescription());
        centred(left + 655, y, c->GetAcquisitionTimeText(130));
        centred(left + 740, y, c->GetAcquisitionTimeText(129));
        y += 20;
        ++printed;
    }

    // Cursors.
    if (!m_cursor1.IsShown() && !m_cursor2.IsShown())
        return;
    y = image.bottom() + 1 + 56 + 20 * printed + 10;
    dc.setFont(bold);
    dc.setPen(Qt::black);
    centred(left + 110, y, "Cursors");
    centred(left + 185, y, "Channel");
    centred(left + 260, y, "Time");
    centred(left + 335, y, "Voltage");
    dc.setFont(normal);
    for (QxGraphicCursor* cur : {&m_cursor1, &m_cursor2}) {
        if (!cur->IsShown())
            continue;
        y += 20;
        QxTrace* t = cur->GetTrace();
        dc.setPen(t ? qx::colorFromOle(t->GetChannel()->GetColor()) : QColor(Qt::black));
        centred(left + 110, y, std::to_string(cur->GetIndex() + 1));
        if (t) {
            centred(left + 185, y, t->GetChannel()->GetDisplayName(true));
            if (t->GetChannel()->HasData())
                centred(left + 335, y, cur->GetVoltageText());
        }
        centred(left + 260, y, cur->GetTimeText());
    }
    if (m_cursor1.IsShown() && m_cursor2.IsShown()) {
        y += 20;
        QxTrace* t1 = m_cursor1.GetTrace();
        QxTrace* t2 = m_cursor2.GetTrace();
        dc.setPen(t1 && t2 ? qx::colorFromOle(t1->GetChannel()->GetColor()) : qx::colorFromOle(lineColour));
        centred(left + 110, y, qx::ui::loadString(IDS_PRINT_DELTA));
        centred(left + 260, y, FormatEngineeringValue(m_cursor1.GetTime() - m_cursor2.GetTime(), "s"));
        if (t1 && t2 && t1->GetChannel()->HasData() && t2->GetChannel()->HasData()) {
            const double dv = m_cursor1.GetVoltage() - m_cursor2.GetVoltage();
            char text[64];
            if (std::fabs(dv) >= 999.99)
                std::snprintf(text, sizeof text, "%.2f V", dv / 1000.0);
            else
                std::snprintf(text, sizeof text, "%.2f mV", dv);
            centred(left + 335, y, text);
        }
    }
}
