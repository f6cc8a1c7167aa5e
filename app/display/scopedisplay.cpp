#include "app/display/scopedisplay.h"

#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>

#include "app/core/helpers.h"
#include "app/display/childframe.h"
#include "app/display/decdisplay.h"
#include "app/display/editmode.h"
#include "app/display/leftbar.h"
#include "app/display/statusbar.h"
#include "app/display/trace.h"
#include "app/display/tracemath.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/displayseam.h"
#include "app/model/modelsinks.h"
#include "app/model/system.h"
#include "app/model/systemframesink.h"
#include "app/model/systemsinks.h"
#include "app/model/trigger.h"
#include "app/res/commandids.h"
#include "app/res/resource_ids.h"
#include "app/signals/cardcontrol.h"
#include "app/widgets/corewidgets.h"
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
    setMouseTracking(true);
    // The tracking tooltip, in the application font, on or off by the
    // preference.
    m_tip = CreateTrackingToolTip(this, kTooltipToolId);
    m_tip->setFont(qx::ui::applicationFont());
    m_tip->SetTextProvider([this](std::int32_t) { return OnToolTipNeedText(); });
    SetTooltipsEnabled(QxApp().showToolTips);
    RegisterCommands();
    RegisterEditCommands();
    UpdateHorizontalScrollBar();
}

QxDisplay::~QxDisplay()
{
    // A zoom display frees its window on the deep-memory display while its
    // traces still exist.
    if (m_zoomDisplay && GetSystem() && document())
        if (auto* deep = dynamic_cast<QxDecDisplay*>(GetSystem()->GetDecimatedDisplay()))
            deep->CloseZoomDisplay(this);
    // No player step and no tooltip timer outlive the display.
    StopPlayer();
    StopTooltipTimer();
    if (IQxSystemUiSink* ui = QxSystemUiSink(); ui && GetSystem())
        ui->RemoveViewFromWatchBar(this);
    QxSystem* system = GetSystem();
    m_editingTraces = true;  // nothing more to tell the registry: the entry goes with the view
    if (document() && system) {
        system->DetachView(this);
        m_highlighted = m_commandTrace = m_editTrace = nullptr;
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
    UpdateChannelList();
    update();
    InvalidateLeftBar();
    return trace;
}

namespace {

// The General page's channel list and the Channel Properties bar for the
// display, the Info View.
void RefreshViewBars(qx::ui::View* view)
{
    if (IQxSystemUiSink* ui = QxSystemUiSink()) {
        ui->UpdateChannelList(view);
        ui->ShowView(view);
    }
    if (IQxSystemFrame* frame = QxSystemFrame())
        frame->RefreshInfoView();
}

}  // namespace

void QxDisplay::ShowTrace(QxTrace* trace)
{
    if (!trace)
        return;
    trace->SetActive(true);
    UpdateTimeExtent();
    UpdateVerticalScrollBar();
    InvalidateLeftBar();
    RefreshViewBars(this);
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
    InvalidateLeftBar();
    RefreshViewBars(this);
}

void QxDisplay::DropTrace(std::size_t index)
{
    TraceEdit edit(*this);
    ForgetEditTrace(index);
    QxTrace* trace = m_traces[index].get();
    HideTrace(trace);
    if (QxChildFrm* frame = GetChildFrame())
        if (QxDisplayBarLeft* bar = frame->LeftBar())
            bar->RemoveTrace(trace);
    if (m_highlighted == trace)
        m_highlighted = nullptr;
    if (m_commandTrace == trace)
        m_commandTrace = nullptr;
    if (m_draggedTrace == trace)
        m_draggedTrace = nullptr;
    if (m_draggedLevelTrace == trace) {
        m_draggedLevelTrace = nullptr;
        m_draggedLevel = 0;
    }
    if (m_sendToChannel == trace->GetChannel())
        m_sendToChannel = nullptr;
    if (m_mouseMode == kModeDragTrace || m_mouseMode == kModeDragLevel)
        m_mouseMode = kModeNone;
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
            InvalidateLeftBar();
            UpdateChannelList();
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
    // From the end of the list: the last visible trace at the top, the first
    // at the bottom, each in the middle of its band (single precision).
    m_vScrollPos = 0;
    const float d = static_cast<float>(GetVerticalDivisions());
    const float band = d / static_cast<float>(shown.size());
    float k = 0.0f;
    for (auto it = shown.rbegin(); it != shown.rend(); ++it, k += 1.0f)
        (*it)->SetVerticalPosition(d / 2.0f - band / 2.0f - k * band);
    UpdateVerticalScrollBar();
    update();
    InvalidateLeftBar();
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
    InvalidateLeftBar();
    QxSystem* system = GetSystem();
    if (!system)
        return;
    for (std::int32_t i = 0; i < system->GetChannelCount(); ++i)
        if (QxChannel* c = system->GetChannelAt(i))
            c->SetColor(c->GetColor(), true);
    if (IQxSystemUiSink* ui = QxSystemUiSink())
        ui->UpdateCompositeColors();
}

// ---------------------------------------------------------------------------
// Frame and pages
// ---------------------------------------------------------------------------

QxChildFrm* QxDisplay::GetChildFrame() const { return QxChildFrm::Of(this); }

QString QxDisplay::GetTitle() const
{
    QxChildFrm* frame = GetChildFrame();
    return frame ? frame->GetFrameNumberText() : qx::ui::formatQString(IDS_DISPLAY_TITLE_FORMAT, 1);
}

bool QxDisplay::WindowExists() const
{
    if (m_closing)
        return false;
    const QxChildFrm* frame = GetChildFrame();
    return !frame || frame->isVisible() || !frame->isHidden();
}

void QxDisplay::InvalidateLeftBar()
{
    m_leftBarDirty = true;
    if (QxChildFrm* frame = GetChildFrame())
        frame->InvalidateLeftBar();
}

void QxDisplay::UpdateChannelList()
{
    if (IQxSystemUiSink* ui = QxSystemUiSink(); ui && GetSystem())
        ui->UpdateChannelList(this);
}

void QxDisplay::UpdateTimebaseLabel()
{
    if (IQxSystemUiSink* ui = QxSystemUiSink(); ui && GetSystem())
        ui->UpdateTimebase(this);
    if (QxChildFrm* frame = GetChildFrame())
        if (QxStatusBar* bar = frame->StatusBar())
            bar->DrawTimeBasePane();
}

void QxDisplay::UpdateSettingsPage()
{
    if (IQxSystemUiSink* ui = QxSystemUiSink(); ui && GetSystem())
        ui->UpdateSettingsFromView(this);
}

void QxDisplay::UpdatePositionText(QxChannel& channel)
{
    if (IQxSystemUiSink* ui = QxSystemUiSink())
        ui->UpdatePositionText(&channel);
}

void QxDisplay::UpdateDrawingPage(QxChannel& channel)
{
    if (IQxSystemUiSink* ui = QxSystemUiSink())
        ui->UpdateDrawingPage(&channel);
}

bool QxDisplay::IsGeneratorSystem() const
{
    const QxSystem* system = GetSystem();
    return system && system->GetGenCard() != nullptr;
}

bool QxDisplay::IsCardContinuousOrBusy() const
{
    const QxSystem* system = GetSystem();
    IDirectQuillscanControl* control = system ? system->GetControl() : nullptr;
    return control && (control->GetBusyState() != 0 || control->GetContinuousMode() != 0);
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
    QxView::onInitialUpdate();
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
    AlignTrigger(kCmdTriggerCenterAlign);
}

// ---------------------------------------------------------------------------
// Time window
// ---------------------------------------------------------------------------

double QxDisplay::UpdateTimeExtent()
{
    const double span = ComputeTimeExtent();
    // A buffer that is being written kept the last extent: the next paint
    // computes it again.
    if (m_extentBusy)
        update();
    return span;
}

double QxDisplay::ComputeTimeExtent()
{
    double start = 0.0;
    double end = 0.0;
    m_extentBusy = false;
    for (const auto& t : m_traces) {
        if (!t->IsVisible())
            continue;
        QxChannel* c = t->GetChannel();
        // Only tried (the GUI thread never waits for a buffer's worker): a
        // buffer that is being written keeps the extent of the last pass. A
        // printed page waits a bounded time.
        const std::chrono::milliseconds wait =
            IsDirectDrawing() ? QxTrace::kPrintLockWait : std::chrono::milliseconds::zero();
        if (!c->TryLockBuffer(kQxLockShared, true, wait)) {
            m_extentBusy = true;
            return m_extentEnd - m_extentStart;
        }
        // A trace whose times are not finite is left out of the extent.
        const double ts = t->GetStartTime();
        const double te = t->GetEndTime();
        if (std::isfinite(ts) && std::isfinite(te)) {
            start = std::min(start, ts);
            end = std::max(end, te);
        }
        c->UnlockBuffer(kQxLockShared);
    }
    if (start != m_extentStart || end != m_extentEnd) {
        m_extentStart = start;
        m_extentEnd = end;
        UpdateHorizontalScrollBar();
    }
    return end - start;
}

void QxDisplay::SetCursorTime(std::int32_t index, double t)
{
    QxGraphicCursor& c = GetCursor(index);
    c.SetTime(t);
    c.Show(true);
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
    m_tracesBusy = false;
    const double span = ComputeTimeExtent();
    UpdateVerticalScrollBar();
    m_drawnTraces = 0;
    bool periodTaken = false;
    double period = 0.0;
    if (span != 0.0) {
        const bool active = IsActiveDisplay();
        for (const auto& owned : m_traces) {
            QxTrace& t = *owned;
            if (!t.IsVisible())
                continue;
            if (active)
                t.RegisterDisplayRange(GetStartTime(), GetEndTime());
            if (!periodTaken) {
                // The first qualifying trace gives the left bar's sample
                // period: decimated card data the control's, any other but
                // an averaged channel the trace's.
                QxChannel* c = t.GetChannel();
                QxChannel* cardSource = c;
                if (c->GetSource1() && !c->GetSource2())
                    cardSource = c->GetSource1();
                IDirectQuillscanControl* control =
                    cardSource->GetCard() ? cardSource->GetCard()->GetControl() : nullptr;
                if (cardSource->IsDecimatedCardChannel() && control) {
                    period = control->GetSamplePeriod() * 1e-9;
                    periodTaken = true;
                } else if (c->GetType() != kQxChannelAverage) {
                    period = t.GetSamplePeriod();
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
    m_shownSamplePeriod = period;
    m_fullRedraw = false;
    if (!IsDirectDrawing()) {
        // The Info View reads its values again (posted, coalesced), then the
        // frame's bars.
        if (IQxMainFrameSink* main = QxMainFrameSink())
            main->PostInfoViewRefresh();
        UpdateFrameBars();
        // One idle update per pass (tool bars, status bar), coalesced.
        if (QxChildFrm* frame = GetChildFrame())
            frame->RequestIdleUpdate();
    }
    if ((m_extentBusy || m_tracesBusy) && !IsDirectDrawing())
        PaintAgainSoon();
    m_paints.fetch_add(1);
    if (m_drawnTraces > 0)
        m_dataPaints.fetch_add(1);
    emit painted();
}

void QxDisplay::UpdateFrameBars()
{
    QxChildFrm* frame = GetChildFrame();
    if (!frame)
        return;
    QxSystem* system = GetSystem();
    const std::uint32_t state = system ? system->GetAcquisitionState() : 0;
    if (QxDisplayBarLeft* bar = frame->LeftBar()) {
        // A generator system's displays count samples (a waveform's period
        // is the sample unit, not the board's rate): no rate is shown.
        bool changed = bar->SetSamplePeriod(IsGeneratorSystem() ? 0.0 : m_shownSamplePeriod);
        changed = bar->SetExternalClock((state & 0x40) != 0) || changed;
        changed = bar->SetSuperRes((state & kAcqHorizontalAveraging) != 0) || changed;
        if (changed || m_leftBarDirty) {
            bar->update();
            m_leftBarDirty = false;
        }
    }
    QxStatusBar* status = frame->StatusBar();
    IDirectQuillscanControl* control = system ? system->GetControl() : nullptr;
    if (status && control) {
        std::uint32_t word = control->GetTriggerState() | (system->GetStatusWord() & 0x1Au);
        if (!control->GetContinuousMode())
            word |= QxStatusBar::kNotContinuous;
        status->SetState(word);
        status->UpdateCursorPanes();
    } else if (status) {
        status->UpdateCursorPanes();
    }
}

void QxDisplay::DrawTrace(QPainter& dc, QxTrace& trace)
{
    QxSystem* system = GetSystem();
    if (system && system->GetAcquisitionState() == 0)
        return;
    QxChannel* channel = trace.GetChannel();

    // The record selector of the channel's Trace page: hidden once for a
    // channel of one record, else showing the record number when it changes.
    QxTraceDrawMemo& memo = trace.drawMemo;
    if (IQxSystemUiSink* ui = QxSystemUiSink(); ui && system) {
        if (channel->GetRecordCount() < 2) {
            if (!memo.recordSelectorHidden) {
                ui->ShowRecordSelector(channel, false);
                memo.recordSelectorHidden = true;
                memo.shownRecord = -2;
            }
        } else {
            if (memo.recordSelectorHidden || memo.shownRecord == -2) {
                ui->ShowRecordSelector(channel, true);
                memo.recordSelectorHidden = false;
            }
            const std::int32_t record = trace.GetCurrentRecord() + 1;
            if (record != memo.shownRecord) {
                ui->SetRecordText(channel, record);
                memo.shownRecord = record;
            }
        }
    }

    // What the frame's left bar shows changed?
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
        else if (!qx::drawThinPolyline(dc, points, n))  // the same pixels, written straight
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
    DrawEditMarkers(dc);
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
    // The columns and where the settings table would centre them; the
    // cursor rows use the columns 1 to 4.
    static const struct {
        int x;
        const char* text;
    } kHeadings[] = {{50, "Name"},         {110, "Time Base"}, {185, "Sample Rate"}, {260, "Input Range"},
                     {335, "Vert. Scale"}, {410, "Coupling"},  {485, "Impedance"},   {570, "Source"},
                     {655, "Trig. Date"},  {740, "Trig. Time"}};
    constexpr std::size_t kColumns = std::size(kHeadings);
    constexpr int kGap = 10;  // between two columns
    const int left = image.left() - 30;
    const QRect page = PrintPageRect().isValid() ? PrintPageRect() : QRect(left, 0, 800, 1000);

    // The rows' texts come first: the columns are laid out to hold them.
    struct Row {
        std::array<QString, kColumns> cells;
        QxTrace* trace = nullptr;  // a trace row
        const QxGraphicCursor* cursor = nullptr;
        bool heading = false;
        bool strikeOut = false;
        bool italic = false;
        QColor colour;
    };
    std::vector<Row> traceRows;
    const double timeBase = m_visibleDuration / GetHorizontalDivisions();
    for (const auto& owned : m_traces) {
        QxTrace& t = *owned;
        QxChannel* c = t.GetChannel();
        if (!c->IsActive() || !t.IsVisible())
            continue;
        Row r;
        r.trace = &t;
        r.colour = qx::colorFromOle(c->GetColor());
        r.strikeOut = !c->HasData();
        r.italic = (t.GetAlignmentShift() & 0xFF) != 0 && t.GetAlignmentShift() != -1;
        const std::string texts[kColumns] = {c->GetDisplayName(false),
                                             FormatEngineeringValue(timeBase, "s") + "/div",
                                             c->GetSampleRateText(),
                                             c->GetRangeText(),
                                             t.GetVerticalScaleText() + "/div",
                                             c->GetInputText(false),
                                             c->GetInputText(true),
                                             c->GetDescription(),
                                             c->GetAcquisitionTimeText(130),
                                             c->GetAcquisitionTimeText(129)};
        for (std::size_t i = 0; i < kColumns; ++i)
            r.cells[i] = QString::fromStdString(texts[i]);
        traceRows.push_back(std::move(r));
    }
    std::vector<Row> cursorRows;
    if (m_cursor1.IsShown() || m_cursor2.IsShown()) {
        Row h;
        h.heading = true;
        h.cells[1] = QStringLiteral("Cursors");
        h.cells[2] = QStringLiteral("Channel");
        h.cells[3] = QStringLiteral("Time");
        h.cells[4] = QStringLiteral("Voltage");
        cursorRows.push_back(h);
        for (const QxGraphicCursor* cur : {&m_cursor1, &m_cursor2}) {
            if (!cur->IsShown())
                continue;
            Row r;
            r.cursor = cur;
            QxTrace* t = cur->GetTrace();
            r.colour = t ? qx::colorFromOle(t->GetChannel()->GetColor()) : QColor(Qt::black);
            r.cells[1] = QString::number(cur->GetIndex() + 1);
            if (t) {
                r.cells[2] = QString::fromStdString(t->GetChannel()->GetDisplayName(true));
                if (t->GetChannel()->HasData())
                    r.cells[4] = QString::fromStdString(cur->GetVoltageText());
            }
            r.cells[3] = QString::fromStdString(cur->GetTimeText());
            cursorRows.push_back(std::move(r));
        }
        if (m_cursor1.IsShown() && m_cursor2.IsShown()) {
            Row r;
            QxTrace* t1 = m_cursor1.GetTrace();
            QxTrace* t2 = m_cursor2.GetTrace();
            r.colour = t1 && t2 ? qx::colorFromOle(t1->GetChannel()->GetColor()) : qx::colorFromOle(lineColour);
            r.cells[1] = QString::fromStdString(qx::ui::loadString(IDS_PRINT_DELTA));
            r.cells[3] = QString::fromStdString(FormatEngineeringValue(m_cursor1.GetTime() - m_cursor2.GetTime(), "s"));
            if (t1 && t2 && t1->GetChannel()->HasData() && t2->GetChannel()->HasData()) {
                const double dv = m_cursor1.GetVoltage() - m_cursor2.GetVoltage();
                char text[64];
                if (std::fabs(dv) >= 999.99)
                    std::snprintf(text, sizeof text, "%.2f V", dv / 1000.0);
                else
                    std::snprintf(text, sizeof text, "%.2f mV", dv);
                r.cells[4] = QString::fromLatin1(text);
            }
            cursorRows.push_back(std::move(r));
        }
    }

    // Column widths at a font size; the fonts shrink until the columns fit
    // the page's width side by side (A4 or Letter, either way round).
    const QFont boldBase = PrintFont(dc, 700);
    const QFont normalBase = PrintFont(dc, 400);
    QFont bold = boldBase;
    QFont normal = normalBase;
    const auto rowFont = [&](const Row& r) {
        QFont f = r.heading ? bold : normal;
        f.setStrikeOut(r.strikeOut);
        f.setItalic(r.italic);
        return f;
    };
    std::array<int, kColumns> widths{};
    for (double scale = 1.0;;) {
        const auto sized = [scale](const QFont& base) {
            QFont f = base;
            f.setPixelSize(std::max(1, static_cast<int>(std::lround(base.pixelSize() * scale))));
            return f;
        };
        bold = sized(boldBase);
        normal = sized(normalBase);
        widths.fill(0);
        dc.setFont(bold);
        for (std::size_t i = 0; i < kColumns; ++i)
            widths[i] = dc.fontMetrics().horizontalAdvance(QString::fromLatin1(kHeadings[i].text));
        for (const std::vector<Row>* rows : {&traceRows, &cursorRows})
            for (const Row& r : *rows) {
                dc.setFont(rowFont(r));
                for (std::size_t i = 0; i < kColumns; ++i)
                    widths[i] = std::max(widths[i], dc.fontMetrics().horizontalAdvance(r.cells[i]));
            }
        int total = kGap * static_cast<int>(kColumns - 1);
        for (int w : widths)
            total += w;
        if (total <= page.width() || bold.pixelSize() <= 4)
            break;
        scale *= 0.97 * page.width() / total;
    }

    // Each column centred where the table puts it, moved right as far as
    // the column before it needs, then left as far as the page's right
    // edge and the column after it need.
    std::array<int, kColumns> from{};  // left edges
    int previousEnd = page.left() - kGap;
    for (std::size_t i = 0; i < kColumns; ++i) {
        from[i] = std::max(left + kHeadings[i].x - widths[i] / 2, previousEnd + kGap);
        previousEnd = from[i] + widths[i];
    }
    int nextFrom = page.left() + page.width() + kGap;
    for (std::size_t i = kColumns; i-- > 0;) {
        from[i] = std::min(from[i], nextFrom - kGap - widths[i]);
        nextFrom = from[i];
    }

    const auto centred = [&](std::size_t column, int y, const QString& text) {
        if (!text.isEmpty())
            qx::drawTextAt(dc, from[column] + widths[column] / 2, y, text, qx::TA_CENTER | qx::TA_TOP);
    };
    const int top = image.bottom() + 1 + 36;
    dc.setFont(bold);
    dc.setPen(Qt::black);
    for (std::size_t i = 0; i < kColumns; ++i)
        centred(i, top, QString::fromLatin1(kHeadings[i].text));
    int bottom = top + dc.fontMetrics().height();
    int y = image.bottom() + 1 + 56;
    for (const Row& r : traceRows) {
        QxTrace& t = *r.trace;
        QxChannel* c = t.GetChannel();
        // The trace's name level with its zero, at the image's left edge.
        dc.setFont(normal);
        dc.setPen(r.colour);
        const int zeroY = image.top() + t.CodeToY(0, c->GetSampleBits());
        qx::drawTextAt(dc, image.left(), zeroY, r.cells[0], qx::TA_LEFT | qx::TA_BOTTOM);
        dc.setFont(rowFont(r));
        for (std::size_t i = 0; i < kColumns; ++i)
            centred(i, y, r.cells[i]);
        bottom = y + dc.fontMetrics().height();
        y += 20;
    }
    if (!cursorRows.empty()) {
        y = image.bottom() + 1 + 56 + 20 * static_cast<int>(traceRows.size()) + 10;
        for (std::size_t k = 0; k < cursorRows.size(); ++k) {
            const Row& r = cursorRows[k];
            if (k > 0)
                y += 20;
            dc.setFont(rowFont(r));
            dc.setPen(r.heading ? QColor(Qt::black) : r.colour);
            for (std::size_t i = 0; i < kColumns; ++i)
                centred(i, y, r.cells[i]);
            bottom = y + dc.fontMetrics().height();
        }
    }
    m_printedColumns.clear();
    for (std::size_t i = 0; i < kColumns; ++i)
        m_printedColumns.emplace_back(from[i], top, widths[i], bottom - top);
}
