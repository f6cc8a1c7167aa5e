/*
 * Keeps a display's list of traces and paints them, then the cursors, trigger marks and reference
 * lines on top. Changes to the list run inside a TraceEdit, so the system hears of the shown
 * buffers when the outermost edit ends. A drawing pass first finds the time extent, then draws
 * each visible trace under a shared buffer bracket. On screen the bracket is only tried; a busy
 * buffer keeps older values and asks for another paint, while a printed page waits a bounded time.
 * What changed for the frame's left bar is gathered in m_leftBarDirty and drawn after the traces.
 */
#include "app/display/scopedisplay.h"

#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>

#include "app/core/helpers.h"
#include "app/core/settings.h"
#include "app/display/childframe.h"
#include "app/display/decdisplay.h"
#include "app/display/editmode.h"
#include "app/display/leftbar.h"
#include "app/display/statusbar.h"
#include "app/display/trace.h"
#include "app/display/tracemath.h"
#include "app/model/appcontext.h"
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

// Guards the inverting composition modes, which Qt supports on the raster engine but not on every
// other one. Elsewhere a highlighted trace is drawn in its normal colour.
bool IsRaster(const QPainter& dc)
{
    const QPaintEngine* engine = dc.paintEngine();
    return engine && engine->type() == QPaintEngine::Raster;
}

}  // namespace

// A wide pen of the old geometric kind: round ends and joins.
QPen TracePen(std::uint32_t colour, std::int32_t style, std::int32_t width)
{
    // A style number out of range is pulled to the nearest end: -1 becomes 0 and 9 becomes 5.
    const auto penStyle = static_cast<qx::PenStyle>(std::clamp(style, 0, 5));
    QPen pen = qx::cosmeticPen(colour, penStyle);
    // A width of 1 or less keeps the cosmetic pen, whose thickness ignores the painter's scaling.
    // A wider pen gives that up and grows with the scale.
    if (width > 1) {
        pen.setCosmetic(false);
        pen.setWidth(width);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
    }
    return pen;
}

QxDisplay::QxDisplay(QxSystem* system, QWidget* parent) : QxView(system, parent), m_rangeKey(QxNextDisplayRangeKey())
{
    setMouseTracking(true);
    RegisterCommands();
    RegisterEditCommands();
    UpdateHorizontalScrollBar();
}

// Stops what could still call into the display before the traces go: the zoom display, the player,
// the tooltip timer and the watch bar. What happens to the traces then depends on whether the
// document and the system are still there.
QxDisplay::~QxDisplay()
{
    // A zoom display frees its window on the deep-memory display while its
    // traces still exist.
    if (m_zoomDisplay && GetSystem() && document())
        if (auto* deep = dynamic_cast<QxDecDisplay*>(GetSystem()->GetDecimatedDisplay()))
            deep->CloseZoomDisplay(this);
    // No player step and no tooltip timer outlive the display.
    m_player.Stop();
    m_tooltip.StopTimer();
    if (IQxSystemUiSink* ui = SystemUi())
        ui->RemoveViewFromWatchBar(this);
    QxSystem* system = GetSystem();
    m_editingTraces = true;  // nothing more to tell the registry: the entry goes with the view
    if (document() && system) {
        system->DetachView(this);
        // These raw pointers point into the list, so they are cleared before the traces are
        // destroyed.
        m_highlighted = m_commandTrace = m_editTrace = nullptr;
        m_cursors.ForgetTrace(nullptr);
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
    // Appends in list order and does not empty the vector first, so a caller can gather channels
    // from several displays.
    for (const auto& t : m_traces)
        if (t->IsVisible())
            out.push_back(t->GetChannel());
}

bool QxDisplay::AddTrace(QxChannel* channel, bool shown) { return AddChannelTrace(channel, shown) != nullptr; }

QxTrace* QxDisplay::AddChannelTrace(QxChannel* channel, bool shown)
{
    // Keeps the list at one trace per channel. FindTrace, RemoveTrace and the scale lookup stop at
    // the first match and rely on this.
    if (!channel || FindTrace(channel))
        return nullptr;
    QxTrace* trace = nullptr;
    {
        // The edit ends with the inner block, after the new trace has its visibility, so the
        // system is not told of a half-made entry. The range and the channel list follow once the
        // list is settled.
        TraceEdit edit(*this);
        m_traces.push_back(std::make_unique<QxTrace>(channel, this));
        trace = m_traces.back().get();
        shown ? ShowTrace(trace) : HideTrace(trace);
        m_cursors.AdoptTrace(trace);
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
void RefreshViewBars(qx::ui::View* view, const QxSystem* system)
{
    if (IQxSystemUiSink* ui = QxSystemUiOf(system)) {
        ui->UpdateChannelList(view);
        ui->ShowView(view);
    }
    QxAppContext* context = system ? system->GetContext() : nullptr;
    if (IQxSystemFrame* frame = context ? context->SystemFrame() : nullptr)
        frame->RefreshInfoView();
}

}  // namespace

void QxDisplay::ShowTrace(QxTrace* trace)
{
    if (!trace)
        return;
    // Comes before the extent is computed, because ComputeTimeExtent leaves out traces that are
    // not visible.
    trace->SetActive(true);
    UpdateTimeExtent();
    UpdateVerticalScrollBar();
    InvalidateLeftBar();
    RefreshViewBars(this, GetSystem());
}

void QxDisplay::HideTrace(QxTrace* trace)
{
    if (!trace)
        return;
    trace->SetActive(false);
    // The cursors let go of a hidden trace. ShowTrace does not hand it back to them;
    // AddChannelTrace offers a trace to the cursors once, when it is added.
    m_cursors.ForgetTrace(trace);
    UpdateTimeExtent();
    UpdateVerticalScrollBar();
    InvalidateLeftBar();
    RefreshViewBars(this, GetSystem());
}

// Clears the references to the trace held by the display and its helpers, then frees it. The index
// must be below m_traces.size(); it is not checked here.
void QxDisplay::DropTrace(std::size_t index)
{
    // Declared first and therefore destroyed last: the shown buffers are published after the trace
    // has left the list and is gone.
    TraceEdit edit(*this);
    // Takes an index, so it must run while the list still has its old order; the erase below moves
    // later traces down by one.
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
    m_mouse.ForgetTrace(trace);
    if (m_sendToChannel == trace->GetChannel())
        m_sendToChannel = nullptr;
    std::unique_ptr<QxTrace> gone = std::move(m_traces[index]);
    m_traces.erase(m_traces.begin() + static_cast<std::ptrdiff_t>(index));
    gone.reset();  // the list is whole again when the trace goes
}

void QxDisplay::RemoveTrace(QxChannel* channel)
{
    for (std::size_t i = 0; i < m_traces.size(); ++i)
        if (m_traces[i]->GetChannel() == channel) {
            // The list is one shorter after this call, so the loop must not go on with its index.
            // One trace per channel means there is no second match to look for.
            DropTrace(i);
            update();
            InvalidateLeftBar();
            UpdateChannelList();
            return;
        }
}

void QxDisplay::TraceVisibilityChanged(QxTrace&)
{
    // During an edit the change is left to the end of the edit, which publishes the final state
    // once.
    if (!m_editingTraces)
        PublishShownBuffers();
}

void QxDisplay::PublishShownBuffers()
{
    if (QxSystem* system = GetSystem())
        system->SetShownBuffers(*this, QxVisibleChannelBuffers(*this));
}

// Only the edit that finds the flag clear becomes the outer one. ShowSystemChannels opens an edit
// and AddChannelTrace opens another inside it: the inner one ends without effect, and the outer
// one clears the flag and publishes. m_outer must be read before the body sets the flag.
QxDisplay::TraceEdit::TraceEdit(QxDisplay& display) : m_display(display), m_outer(!display.m_editingTraces)
{
    m_display.m_editingTraces = true;
}

QxDisplay::TraceEdit::~TraceEdit()
{
    // An inner edit leaves the flag set, since the changes around it are not finished. The same
    // holds while the destructor of the display has set the flag: nothing is published then.
    if (!m_outer)
        return;
    m_display.m_editingTraces = false;
    m_display.PublishShownBuffers();
}

// Moves the named traces to the front in the given order and leaves the others in their old order
// behind them. For a list A B C D and the order C, A the partition gives A C B D and the sort C A
// B D. A pointer that is not in the list has no effect.
void QxDisplay::PutTracesFirst(const std::vector<QxTrace*>& order)
{
    const auto rank = [&](const std::unique_ptr<QxTrace>& t) { return std::find(order.begin(), order.end(), t.get()); };
    const auto firstOthers = std::stable_partition(
        m_traces.begin(), m_traces.end(), [&](const std::unique_ptr<QxTrace>& t) { return rank(t) != order.end(); });
    // Sorts only the front part. The traces behind it all have the rank order.end() and are
    // already in place.
    std::stable_sort(
        m_traces.begin(), firstOthers,
        [&](const std::unique_ptr<QxTrace>& a, const std::unique_ptr<QxTrace>& b) { return rank(a) < rank(b); });
}

// Uses the columns alone; the rows of the rectangle are ignored, so this zooms in time and not in
// voltage.
std::int32_t QxDisplay::ZoomToRectangle(std::int32_t x1, std::int32_t, std::int32_t x2, std::int32_t)
{
    return m_time.ZoomToRectangle(x1, x2);
}

std::int32_t QxDisplay::ZoomOutAt(std::int32_t x, std::int32_t) { return m_time.ZoomOutAt(x); }

void QxDisplay::RestoreDefaultSettings()
{
    m_settings.RestoreDefault(DefaultRestoreRequest{"Display", "All", nullptr, QxDisplaySettings::kIdAll});
}

void QxDisplay::RemoveAllTraces()
{
    // Each call removes one trace, so the loop ends. Every removal is an edit of its own and
    // publishes the shown buffers, unless a caller has opened an edit around the loop.
    while (!m_traces.empty())
        RemoveTrace(m_traces.back()->GetChannel());
}

void QxDisplay::ShowSystemChannels()
{
    QxSystem* system = GetSystem();
    if (!system)
        return;
    {
        // One edit around the loop, so adding eight channels publishes once and not eight times.
        TraceEdit edit(*this);
        // A channel that already has a trace is passed over, even when that trace is hidden: this
        // does not make it visible again.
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
    // Returns before the scroll position is reset, and avoids a division by zero for the band.
    if (shown.empty())
        return;
    // From the end of the list: the last visible trace at the top, the first
    // at the bottom, each in the middle of its band (single precision).
    m_vScrollPos = 0;
    const float d = static_cast<float>(GetVerticalDivisions());
    const float band = d / static_cast<float>(shown.size());
    float k = 0.0f;
    // Positions count divisions from the middle of the screen. With 8 divisions and two visible
    // traces a band is 4 high: the last trace goes to 4 - 2 - 0 = 2 and the first to 4 - 2 - 4 =
    // -2.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it, k += 1.0f)
        (*it)->SetVerticalPosition(d / 2.0f - band / 2.0f - k * band);
    UpdateVerticalScrollBar();
    update();
    InvalidateLeftBar();
}

bool QxDisplay::FindTraceScale(const QxChannel* channel, double& unitsPerDivision) const
{
    const QxTrace* t = FindTrace(channel);
    // The scale is left untouched when the channel has no trace here, so the caller must look at
    // the result.
    if (!t)
        return false;
    unitsPerDivision = t->GetVerticalScale();
    return true;
}

bool QxDisplay::GetVisibleTimeWindow(const QxChannel* channel, double& start, double& finish) const
{
    start = m_time.GetStartTime();
    finish = m_time.GetEndTime();
    const QxTrace* t = FindTrace(channel);
    const std::int32_t width = GetClientWidth();
    // The shift is in pixels of the client: the record's first sample is
    // drawn that far left of where its time puts it. A trace not drawn yet
    // (-1) shows nothing shifted.
    const std::int32_t pixels = t ? t->GetAlignmentShift() : 0;
    if (t && t->GetAlignment() != QxTrace::kAlignNone && pixels != -1 && width > 0) {
        // A shift of 50 pixels in a client 500 wide that shows 10 ms is 1 ms, added to both ends
        // so that the length of the window stays the same.
        const double shift = static_cast<double>(pixels) * m_time.GetVisibleDuration() / width;
        start += shift;
        finish += shift;
    }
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
    if (IQxSystemUiSink* ui = SystemUi())
        ui->UpdateCompositeColors();
}

// ---------------------------------------------------------------------------
// Frame and pages
// ---------------------------------------------------------------------------

QxChildFrm* QxDisplay::GetChildFrame() const { return QxChildFrm::Of(this); }

QString QxDisplay::GetTitle() const
{
    QxChildFrm* frame = GetChildFrame();
    // A display without a frame takes the title with number 1.
    return frame ? frame->GetFrameNumberText() : qx::ui::formatQString(IDS_DISPLAY_TITLE_FORMAT, 1);
}

bool QxDisplay::WindowExists() const
{
    if (m_closing)
        return false;
    const QxChildFrm* frame = GetChildFrame();
    // A frame whose parent is not shown is not visible but not hidden either, and still counts as
    // existing. So does a display without a frame, unless it is closing.
    return !frame || frame->isVisible() || !frame->isHidden();
}

void QxDisplay::InvalidateLeftBar()
{
    // The flag is set even without a frame; UpdateFrameBars repaints the bar when one is there.
    m_leftBarDirty = true;
    if (QxChildFrm* frame = GetChildFrame())
        frame->InvalidateLeftBar();
}

void QxDisplay::UpdateChannelList()
{
    if (IQxSystemUiSink* ui = SystemUi())
        ui->UpdateChannelList(this);
}

void QxDisplay::UpdateTimebaseLabel()
{
    if (IQxSystemUiSink* ui = SystemUi())
        ui->UpdateTimebase(this);
    if (QxChildFrm* frame = GetChildFrame())
        if (QxStatusBar* bar = frame->StatusBar())
            bar->DrawTimeBasePane();
}

void QxDisplay::UpdateSettingsPage()
{
    if (IQxSystemUiSink* ui = SystemUi())
        ui->UpdateSettingsFromView(this);
}

void QxDisplay::UpdatePositionText(QxChannel& channel)
{
    if (IQxSystemUiSink* ui = SystemUi())
        ui->UpdatePositionText(&channel);
}

void QxDisplay::UpdateDrawingPage(QxChannel& channel)
{
    if (IQxSystemUiSink* ui = SystemUi())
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
    // Without a control the answer is false, so a system with no card never counts as busy here.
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
        if (IQxMainFrameSink* frame = MainFrameSink())
            active = dynamic_cast<QxDisplay*>(frame->GetActiveDisplay());
        // When this display is the active one there is no other to copy from, and its own list is
        // just being filled.
        if (active == this)
            active = nullptr;
        std::vector<QxChannel*> channels;
        for (std::int32_t i = 0; i < system->GetChannelCount(); ++i)
            if (QxChannel* c = system->GetChannelAt(i); c && !c->IsDecimatedCardChannel())
                channels.push_back(c);
        // Lives until the end of the block, so the whole set of traces is published once, before
        // the time base is applied.
        TraceEdit edit(*this);
        for (QxChannel* c : channels) {
            bool shown = true;
            if (active)
                if (const QxTrace* other = active->FindTrace(c))
                    shown = other->GetActiveFlag();
            // Copies the active flag of the other display's trace. A channel without a trace there
            // is shown.
            AddChannelTrace(c, shown);
        }
    }
    ApplyTimeBase(0.0, false, false);
    // Runs after the traces are in, as it spreads the visible ones over the screen.
    OnArrangeChannels();
    m_time.AlignTrigger(kCmdTriggerCenterAlign);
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

// Joins the time ranges of the visible traces and returns the length. It does not ask for a
// repaint itself: DrawTraces calls it in the middle of a paint and looks at m_extentBusy later,
// while UpdateTimeExtent asks at once.
double QxDisplay::ComputeTimeExtent()
{
    // Both ends start at 0, so the extent holds the trigger time even when no record reaches it: a
    // single trace from -3 ms to -1 ms gives -3 ms to 0.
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
        const QxBufferBracket bracket(c, kQxLockShared, wait, true);
        if (!bracket) {
            // One busy buffer gives up the whole pass. The ends gathered so far are dropped and
            // SetExtent is not called, so the old extent stays complete instead of losing a trace.
            m_extentBusy = true;
            return m_time.GetExtentEnd() - m_time.GetExtentStart();
        }
        // A trace whose times are not finite is left out of the extent.
        const double ts = t->GetStartTime();
        const double te = t->GetEndTime();
        if (std::isfinite(ts) && std::isfinite(te)) {
            start = std::min(start, ts);
            end = std::max(end, te);
        }
    }
    m_time.SetExtent(start, end);
    return end - start;
}

bool QxDisplay::IsActiveDisplay()
{
    IQxMainFrameSink* frame = MainFrameSink();
    // Without a main frame the display counts as active, so its traces still register their ranges
    // while drawing.
    return !frame || frame->GetActiveDisplay() == static_cast<IQxDisplay*>(this);
}

// ---------------------------------------------------------------------------
// Traces
// ---------------------------------------------------------------------------

void QxDisplay::DrawSuperResBanner(std::uint32_t colour, QPainter& dc)
{
    QxSystem* system = GetSystem();
    // Drawn only while the averaging bit is set in the acquisition state; the left bar's flag in
    // UpdateFrameBars follows the same bit.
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
    // A length of 0 means there is no time to draw over, as with no visible trace. The sample
    // period then stays 0 and m_drawnTraces stays 0.
    if (span != 0.0) {
        const bool active = IsActiveDisplay();
        for (const auto& owned : m_traces) {
            QxTrace& t = *owned;
            if (!t.IsVisible())
                continue;
            // Only the active display renews the ranges on each pass. Another display keeps what
            // AddChannelTrace registered until it becomes active and paints.
            if (active)
                t.RegisterDisplayRange(GetStartTime(), GetEndTime());
            if (!periodTaken) {
                // The first qualifying trace gives the left bar's sample
                // period: decimated card data the control's, any other but
                // an averaged channel the trace's.
                QxChannel* c = t.GetChannel();
                QxChannel* cardSource = c;
                // A channel computed from exactly one source is judged by that source, so a
                // function of decimated card data still takes the control's period. With two
                // sources the channel stands for itself.
                if (c->GetSource1() && !c->GetSource2())
                    cardSource = c->GetSource1();
                IDirectQuillscanControl* control =
                    cardSource->GetCard() ? cardSource->GetCard()->GetControl() : nullptr;
                if (cardSource->IsDecimatedCardChannel() && control) {
                    // Brings the control's figure to seconds: 10 becomes 1e-8 s.
                    period = control->GetSamplePeriod() * 1e-9;
                    periodTaken = true;
                } else if (c->GetType() != kQxChannelAverage) {
                    // An averaged channel gets here neither flag nor period, so the next visible
                    // trace is asked.
                    period = t.GetSamplePeriod();
                    periodTaken = true;
                }
            }
            // DrawTrace changes pen, brush and background mode, and a highlighted trace the
            // composition mode as well. The restore keeps these from reaching the next trace.
            dc.save();
            if (&t == m_highlighted && IsRaster(dc))
                dc.setCompositionMode(QPainter::RasterOp_NotDestination);
            DrawTrace(dc, t);
            dc.restore();
        }
    }
    m_shownSamplePeriod = period;
    m_fullRedraw = false;
    // A direct drawing, such as a printed page, leaves the screen's bars and the Info View alone.
    if (!IsDirectDrawing()) {
        // The Info View reads its values again (posted, coalesced), then the
        // frame's bars.
        if (IQxMainFrameSink* main = MainFrameSink())
            main->PostInfoViewRefresh();
        UpdateFrameBars();
        // One idle update per pass (tool bars, status bar), coalesced.
        if (QxChildFrm* frame = GetChildFrame())
            frame->RequestIdleUpdate();
    }
    // A trace or the extent was drawn from older values. Only the screen gets another pass; a
    // direct drawing has already had its bounded wait.
    if ((m_extentBusy || m_tracesBusy) && !IsDirectDrawing())
        PaintAgainSoon();
    // Counts each pass, also an empty one; m_dataPaints below counts only passes in which at least
    // one trace had points to draw.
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
        // The setter stands before the "or" on purpose of evaluation: with changed first, a true
        // value would skip the call and the bar would keep an old clock state.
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
        // From the status word only bits 1, 3 and 4 (0x1A) are merged into the trigger state.
        std::uint32_t word = control->GetTriggerState() | (system->GetStatusWord() & 0x1Au);
        if (!control->GetContinuousMode())
            word |= QxStatusBar::kNotContinuous;
        status->SetState(word);
        status->UpdateCursorPanes();
    } else if (status) {
        // Cursor readings do not depend on a control, so they are renewed without one too.
        status->UpdateCursorPanes();
    }
}

void QxDisplay::DrawTrace(QPainter& dc, QxTrace& trace)
{
    QxSystem* system = GetSystem();
    // With an acquisition state of 0 the trace is neither drawn nor counted, and its memo stays as
    // it was.
    if (system && system->GetAcquisitionState() == 0)
        return;
    QxChannel* channel = trace.GetChannel();

    // The record selector of the channel's Trace page: hidden once for a
    // channel of one record, else showing the record number when it changes.
    QxTraceDrawMemo& memo = trace.drawMemo;
    if (IQxSystemUiSink* ui = system ? SystemUi() : nullptr) {
        if (channel->GetRecordCount() < 2) {
            if (!memo.recordSelectorHidden) {
                ui->ShowRecordSelector(channel, false);
                memo.recordSelectorHidden = true;
                // -2 marks the record text as not sent. A number shown below is the current record
                // plus one, so it is 0 or more for records from -1 up and cannot match -2; the
                // text goes out again when the selector returns.
                memo.shownRecord = -2;
            }
        } else {
            if (memo.recordSelectorHidden || memo.shownRecord == -2) {
                ui->ShowRecordSelector(channel, true);
                memo.recordSelectorHidden = false;
            }
            // Records count from 0 inside and from 1 on the page: record 0 shows as 1, and -1,
            // which draws the whole capture with separators, shows as 0.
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
    // The bar shows scale and position. Both are compared with the values of the last pass, so a
    // change repaints the bar once and an unchanged trace costs nothing.
    const double scale[2] = {trace.GetVerticalScale(), static_cast<double>(trace.GetVerticalPosition())};
    if (scale[0] != memo.scaleValues[0] || scale[1] != memo.scaleValues[1]) {
        memo.scaleValues[0] = scale[0];
        memo.scaleValues[1] = scale[1];
        m_leftBarDirty = true;
    }

    // One bracket for the polyline and the record marks: both read the
    // samples' shape (a paint never waits; a printed page a bounded time).
    const std::chrono::milliseconds wait =
        IsDirectDrawing() ? QxTrace::kPrintLockWait : std::chrono::milliseconds::zero();
    // Must be held before the span is read and the polyline is built, and stays until the marks
    // are drawn. Otherwise a capture arriving in between could put marks of the new data on a line
    // of the old.
    const QxBufferBracket bracket(channel, kQxLockShared, wait);
    // The span arrives with the capture made in a newly chosen range: the
    // bracket has just taken it, and this pass may be the last one.
    if (const double span = channel->GetSpanMv(); span != memo.spanMv) {
        memo.spanMv = span;
        m_leftBarDirty = true;
    }
    const QPoint* points = nullptr;
    const std::int32_t* counts = nullptr;
    // Called even when the bracket was not obtained; what comes back is then the polyline of an
    // earlier pass, and the trace is noted as busy.
    const std::int32_t n = trace.BuildPolyline(points, counts, GetClientWidth(), GetStartTime(), GetEndTime());
    m_tracesBusy = m_tracesBusy || trace.IsBufferBusy();
    if (n <= 0 || !points)
        return;
    // Reached only with points to draw, so m_drawnTraces does not count an empty trace.
    ++m_drawnTraces;
    const std::uint32_t colour = channel->GetColor();
    const std::int32_t width = trace.GetPenWidth();
    dc.setBackgroundMode(Qt::TransparentMode);
    if (trace.GetConnectDots()) {
        dc.setPen(TracePen(colour, trace.GetPenStyle(), width));
        // When counts is set, the points come in pairs, one segment per pair: n = 300 means 600
        // points. Without it they form one line through n points.
        if (counts)
            qx::drawSegments(dc, points, 2 * n);
        else if (!qx::drawThinPolyline(dc, points, n))  // the same pixels, written straight
            qx::drawPolyline(dc, points, n);
    } else {
        // Dots: single pixels, 2 x 2 blocks for wide pens.
        const std::int32_t total = counts ? 2 * n : n;
        QPen dot(qx::colorFromOle(colour), 0);
        // The blocks are filled without an outline, because a pen would make a 2 x 2 rectangle one
        // pixel larger each way.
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
    if (!bracket)
        m_tracesBusy = true;  // the last polyline, without its marks
    else if (trace.GetCurrentRecord() == -1)
        trace.DrawRecordSeparators(dc, GetStartTime(), GetEndTime());
    else
        trace.DrawTimeStampMarks(dc, GetStartTime(), GetEndTime());
}

// ---------------------------------------------------------------------------
// Overlays
// ---------------------------------------------------------------------------

void QxDisplay::BeginTraceOverlay(QPainter& dc, const QxTrace& trace, std::uint32_t colour, bool dotted, bool dashDot)
{
    // Dotted wins when both flags are set.
    const qx::PenStyle style = dotted ? qx::PenStyle::Dot : dashDot ? qx::PenStyle::DashDot : qx::PenStyle::Solid;
    dc.setPen(qx::cosmeticPen(colour, style));
    // Set on every call, also back to normal: the overlays share one painter state, and the
    // inverting mode of a highlighted trace would otherwise carry over to the next one.
    dc.setCompositionMode(&trace == m_highlighted && IsRaster(dc) ? QPainter::RasterOp_NotDestination
                                                                  : QPainter::CompositionMode_SourceOver);
}

void QxDisplay::DrawOverlays(QPainter& dc)
{
    const int w = GetClientWidth();
    const int h = GetClientHeight();
    m_overlaysBusy = false;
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
            // The zero line is code 0 at the channel's own sample width, so it moves with the
            // trace's position and scale.
            const int y = t.CodeToY(0, c->GetSampleBits());
            dc.drawLine(0, y, w, y);
        }
        if (m_triggerLines && c->IsFromCard() && c->GetCard()) {
            for (const auto& trigger : c->GetCard()->GetTriggers()) {
                const QxTriggerSource source = trigger->GetCapturedSource();
                // A trigger belongs to the trace whose channel is its source. External and other
                // sources get no line.
                if (source.kind != QxTriggerSource::Kind::Channel || source.channel != c)
                    continue;
                const std::int16_t level = static_cast<std::int16_t>(trigger->GetCapturedLevel());
                // The converted level is an 8-bit code whatever the sample width of the channel,
                // so the width is fixed here, unlike for the zero line.
                const int y = t.CodeToY(t.TriggerLevelToOffset(level), 8);
                BeginTraceOverlay(dc, t, colour, true, false);
                dc.drawLine(0, y, w, y);
            }
        }
        if (t.GetShowReferenceLines()) {
            for (const QxTrace::ReferenceLine& line : t.GetReferenceLines()) {
                BeginTraceOverlay(dc, t, kReferenceLineColour, true, false);
                dc.drawLine(0, line.y, w, line.y);
            }
        }
    }
    // The last trace may have left the inverting mode on; cursors and trigger marks are drawn
    // normally.
    dc.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // False means that a cursor could not read its trace's buffer and kept its old row, so the
    // overlays are painted again.
    if (!m_cursors.Draw(dc))
        m_overlaysBusy = true;
    DrawTriggerPosition(dc);
    if (m_mouse.GetMode() == kModeRubberBand) {
        // A focus rectangle: dotted, inverting what lies below.
        QPen band = qx::cosmeticPen(0xFFFFFFu, qx::PenStyle::Dot);
        dc.setPen(band);
        if (IsRaster(dc))
            dc.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        const int x1 = m_mouse.BandLeft();
        const int x2 = m_mouse.BandRight();
        // The rows -1 and below h lie outside the client, so only the two vertical edges show.
        // QRect includes its second corner and the outline runs at left plus width: for 100 and
        // 200 the edges are at columns 100 and 200.
        dc.drawRect(QRect(QPoint(x1, -1), QPoint(x2 - 1, h)));
        dc.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    DrawEditMarkers(dc);
    dc.restore();
    if (m_overlaysBusy && !IsDirectDrawing())
        PaintAgainSoon();
}

void QxDisplay::DrawTriggerPosition(QPainter& dc)
{
    const int w = GetClientWidth();
    const int h = GetClientHeight();
    const double duration = m_time.GetVisibleDuration();
    if (duration <= 0.0 || w <= 0)
        return;
    // The trigger is at time 0. A window that starts at -2 ms and lasts 10 ms over 500 pixels puts
    // it at column 100.
    const std::int32_t x0raw = qxtrace::TruncToPixel(-m_time.GetStartTime() * w / duration);
    // Flipping all colour bits keeps the marks apart from the background: white gives black.
    const std::uint32_t inverse = GetBackgroundColor() ^ 0xFFFFFFu;
    if (x0raw >= 0 && x0raw <= w) {
        // Column w is one past the last. A trigger exactly at the right edge is drawn in the last
        // column instead of vanishing.
        const int x0 = x0raw == w ? w - 1 : x0raw;
        dc.setPen(qx::cosmeticPen(inverse, qx::PenStyle::Dot));
        dc.drawLine(x0, 0, x0, h);
        dc.setPen(qx::cosmeticPen(inverse));
        const QPoint top[3] = {{x0 - 4, 0}, {x0, 4}, {x0 + 4, 0}};
        const QPoint bottom[3] = {{x0 - 4, h}, {x0, h - 4}, {x0 + 4, h}};
        qx::drawPolyline(dc, top, 3);
        qx::drawPolyline(dc, bottom, 3);
        // Keeps room for 18 columns: at a width of 500 a trigger at 490 has its mark at 482. The
        // inner max keeps the upper limit from falling below 0 in a narrower client, where
        // std::clamp would have no valid range.
        DrawTriggerMark(dc, std::clamp(x0, 0, std::max(0, w - 18)));
    } else {
        dc.setPen(qx::cosmeticPen(inverse));
        // A negative column means that the window starts after the trigger, so the arrow points
        // left.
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
        // Mirrors the left arrow at the other edge: its tip is in column w - 1 and the shaft ends
        // 11 columns inside.
        const int r = w - 1;
        const QPoint shaft[2] = {{r - 11, y}, {r - 5, y}};
        const QPoint head[4] = {{r - 5, y + 3}, {r, y}, {r - 5, y - 3}, {r - 5, y}};
        qx::drawPolyline(dc, shaft, 2);
        qx::drawPolyline(dc, head, 4);
    }
}

// Draws a small T on a foot near the lower edge. x is the left end of its space, not its middle:
// the stem stands at x + 8 and the bar runs from x + 3 to x + 13.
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
    // Gives the plain window, without the alignment shift that GetVisibleTimeWindow adds for a
    // channel.
    start = m_time.GetStartTime();
    duration = m_time.GetVisibleDuration();
    return true;
}

std::int32_t QxDisplay::CountPrintRows() const { return m_printout.CountRows(); }

bool QxDisplay::PrintsCursorRows() const { return Cursors().AnyShown(); }

void QxDisplay::ApplyPrintColors(bool monochrome) { m_printout.ApplyColors(monochrome); }

void QxDisplay::RestoreScreenColors() { m_printout.RestoreColors(); }

void QxDisplay::PrintTable(QPainter& dc, const QRect& image, std::uint32_t lineColour)
{
    m_printout.PrintTable(dc, image, lineColour);
}
