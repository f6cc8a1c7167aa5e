/*
 * Hosts the display control and keeps its graphics, matched by position, in step with the view's
 * list of traces. Reports of computed spectra and most edits end in a posted pass, and several
 * requests share one. RunPass hands the result of each spectrum buffer it can lock to the control,
 * looks after the horizontal window and asks for a paint only when something changed. A busy
 * buffer is skipped and tried again by a short timer, as are removals that could not be done yet.
 * Flags keep passes from nesting or running inside the control's paint.
 */
#include "app/display/fftview.h"

#include <QFocusEvent>
#include <QMetaObject>
#include <QResizeEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "app/display/fftframe.h"
#include "app/display/fftsink.h"
#include "app/display/printpreview.h"
#include "app/model/appcontext.h"
#include "app/model/channel.h"
#include "app/model/modelsinks.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/signals/fftbuffer.h"
#include "app/signals/tracecomputedsink.h"
#include "platform/com/marshal.h"
#include "platform/gfx/gfx.h"
#include "platform/sync/sync.h"
#include "platform/ui/message.h"
#include "platform/ui/services.h"
#include "platform/ui/widgetservices.h"

namespace {

// A pass of any spectrum view runs at a time (a nested paint skips it).
bool g_inPass = false;

constexpr std::uint32_t kRetryTimer = 1;
// A busy spectrum buffer is tried again after about a frame.
constexpr int kRetryMs = 15;

// The window message that closes a frame.
constexpr std::uint32_t kWmClose = 0x0010;

std::uint32_t Ole(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// Tries the spectrum buffer's lock shared within `wait`, held by `lock`
// (for the caller's scope) when the buffer's descriptor is whole; false,
// with nothing held, otherwise.
bool TryShared(std::optional<QxBufferLock>& lock, QxFFTBuffer& buffer,
               std::chrono::milliseconds wait = std::chrono::milliseconds::zero())
{
    // The lock is built inside the caller's optional, so it lasts until the caller resets it or
    // leaves the optional's scope.
    lock.emplace(&buffer, kQxLockShared, wait);
    if (*lock && buffer.GetDescriptor(nullptr))
        return true;
    lock.reset();
    return false;
}

}  // namespace

QxAxView::QxAxView(QxSystem* system, QWidget* parent)
    : QWidget(parent),
      m_system(system),
      m_context(system ? system->GetContext() : nullptr),
      m_controlClassId(CLSID_Tracelet)
{
    setMinimumSize(200, 120);
    setFocusPolicy(Qt::StrongFocus);
    // One sink serves all traces, which receive it as a weak pointer. Its queue brings the
    // workers' reports to the GUI thread, so OnTraceComputed can touch the view's lists without a
    // lock.
    m_computed = std::make_shared<QxQueuedTraceComputedSink>(
        this, [this](QxFFTBuffer* buffer, IDirectTarnBuffer* source) { OnTraceComputed(buffer, source); });
    RegisterCommands();
}

IQxSystemUiSink* QxAxView::SystemUi() const { return m_context ? m_context->SystemUi() : nullptr; }

IQxMainFrameSink* QxAxView::MainFrameSink() const { return m_context ? m_context->MainFrame() : nullptr; }

QxAxView::~QxAxView()
{
    m_windowExists.store(false, std::memory_order_release);
    qx::ui::killTimer(this, kRetryTimer);
    // No report reaches the view from here on.
    m_computed->Detach();
    // The sink first, then the control.
    m_item.DisconnectSink();
    m_sink.reset();
    m_item.Close();
    // Every visible trace of a live channel gives back its count.
    for (const auto& t : m_traces)
        t->SetVisible(false, false);
    QxSystem* system = document() ? m_system : nullptr;
    m_shownBuffers.clear();
    if (system) {
        system->RemoveViewFromWaitSet(this);
        system->DetachView(this);
    }
    // The bars go while their traces are still whole, since a bar refers to the trace it edits.
    for (const auto& t : m_traces)
        t->SetPropertyBar(nullptr);
    m_pendingRemovals.clear();
    // Cleared here in the body and not left to member destruction: the trace destructor calls back
    // into this view's SystemUi, which needs m_context.
    m_traces.clear();
    if (system) {
        if (IQxMainFrameSink* frame = MainFrameSink())
            frame->TileVertically();
    }
    if (IQxSystemUiSink* ui = SystemUi())
        ui->RemoveViewBar(this);
}

// ---------------------------------------------------------------------------
// Commands

void QxAxView::RegisterCommands()
{
    using qx::ui::CmdUI;
    addCommand(kCmdZoomIn, [this] { OnZoomIn(); });
    addUpdate(kCmdZoomIn, [this](CmdUI& ui) {
        ui.enable(true);
        ui.setCheck(Driver().GetMouseMode() == ModeZoom ? 1 : 0);
    });
    addCommand(kCmdZoomOut, [this] { OnZoomOut(); });
    addUpdate(kCmdZoomOut, [this](CmdUI& ui) {
        ui.enable(true);
        ui.setCheck(Driver().GetMouseMode() == ModeDragScreen ? 1 : 0);
    });
    addCommand(kCmdFftGrid, [this] {
        if (!HasControl())
            return;
        SetGridVisible(!GetGridVisible());
        InvalidateView();
    });
    addCommand(kCmdFftGridColor, [this] { ChooseColour(true); });
    addCommand(kCmdFftBackgroundColor, [this] { ChooseColour(false); });
    addCommand(kCmdCursor1, [this] { OnToggleCursor(0); });
    addUpdate(kCmdCursor1, [this](CmdUI& ui) {
        ui.enable(true);
        ui.setCheck(Driver().IsCursorEnabled(0) ? 1 : 0);
    });
    addCommand(kCmdCursor2, [this] { OnToggleCursor(1); });
    addUpdate(kCmdCursor2, [this](CmdUI& ui) {
        ui.enable(true);
        ui.setCheck(Driver().IsCursorEnabled(1) ? 1 : 0);
    });
    addCommand(kCmdTrackMode, [this] { OnTrackMode(); });
    addUpdate(kCmdTrackMode, [this](CmdUI& ui) {
        const CAxTraceletDriver d = Driver();
        ui.enable(d.IsCursorEnabled(0) && d.IsCursorEnabled(1));
        // The control's booleans may be -1, so they are turned into 0 or 1 for the check mark.
        ui.setCheck(d.IsTrackModeEnabled() ? 1 : 0);
    });
    addCommand(kCmdOverdrawMode, [this] { OnOverdraw(); });
    addUpdate(kCmdOverdrawMode, [this](CmdUI& ui) {
        if (m_system && m_system->GetGenCard()) {
            ui.enable(false);
            return;
        }
        ui.enable(true);
        // A persistence of -1 is the overdraw state and 0 the plain one; OnOverdraw switches
        // between them, and erasing is offered in the -1 state only.
        ui.setCheck(m_persistence == -1 ? 1 : 0);
    });
    addCommand(kCmdEraseDisplay, [this] { OnEraseDisplay(); });
    addUpdate(kCmdEraseDisplay,
              [this](CmdUI& ui) { ui.enable(!(m_system && m_system->GetGenCard()) && m_persistence == -1); });
    addCommand(kCmdPrintTraceColors, [this] {
        if (IQxSystemUiSink* ui = SystemUi())
            ui->ShowPrintTraceColors(this);
        RedrawNow();
    });
    addUpdate(kCmdPrintTraceColors, [this](CmdUI& ui) {
        IQxSystemUiSink* sink = SystemUi();
        ui.enable(m_printColorMode == 2 && sink && sink->HasPrintTraceColorsDialog());
    });
    addCommand(kCmdPrintPreview, [this] { PrintPreview(); });
    addUpdate(kCmdPrintPreview, [](CmdUI& ui) { ui.enable(true); });
    addCommand(kCmdPrint, [this] { PrintView(); });
    addCommand(kCmdPrintDirect, [this] { PrintView(); });
    addUpdate(kCmdPrint, [](CmdUI& ui) { ui.enable(true); });
    addUpdate(kCmdPrintDirect, [](CmdUI& ui) { ui.enable(true); });
}

void QxAxView::PrintPreview()
{
    // The view may go while the preview runs: every hook asks first.
    const QPointer<QxAxView> self(this);
    QxPrintPreview::Hooks hooks;
    hooks.render = [self](QPrinter& printer) { return self && self->PrintTo(printer); };
    hooks.print = [self] {
        if (self)
            self->PrintView();
    };
    hooks.colors = [self] {
        if (IQxSystemUiSink* ui = self ? self->SystemUi() : nullptr)
            ui->ShowPrintTraceColors(self);
        // Asked again, because the view may have gone while ShowPrintTraceColors ran.
        if (self)
            self->RedrawNow();
    };
    hooks.colorsEnabled = [self] {
        IQxSystemUiSink* ui = self ? self->SystemUi() : nullptr;
        return ui && self->m_printColorMode == 2 && ui->HasPrintTraceColorsDialog();
    };
    QxPrintPreview::Run(this, std::move(hooks));
}

void QxAxView::OnZoomIn()
{
    const CAxTraceletDriver d = Driver();
    if (!d.Exists())
        return;
    // A second call leaves zooming again; from any other mode, ModeDragScreen included, the
    // control goes straight to ModeZoom.
    d.SetMouseMode(d.GetMouseMode() == ModeZoom ? ModeNormal : ModeZoom);
}

void QxAxView::OnZoomOut()
{
    const CAxTraceletDriver d = Driver();
    if (!d.Exists())
        return;
    d.SetMouseMode(d.GetMouseMode() == ModeZoom ? ModeNormal : ModeDragScreen);
}

void QxAxView::OnToggleCursor(std::int16_t index)
{
    const CAxTraceletDriver d = Driver();
    if (!d.Exists())
        return;
    // The control answers its booleans as -1 or 0.
    d.EnableCursor(index, !d.IsCursorEnabled(index) ? 1 : 0, nullptr);
}

void QxAxView::OnTrackMode()
{
    const CAxTraceletDriver d = Driver();
    if (!d.Exists())
        return;
    d.EnableTrackMode(!d.IsTrackModeEnabled() ? 1 : 0);
}

void QxAxView::OnOverdraw()
{
    if (!HasControl())
        return;
    // Any value other than 0 counts as on: -1 goes to 0, 0 goes to -1, and a persistence time of 5
    // would go to 0 as well.
    SetPersistenceMode(m_persistence == 0 ? -1 : 0);
    if (IQxSystemUiSink* ui = SystemUi())
        ui->UpdateViewPages(this);
    InvalidateView();
}

void QxAxView::OnEraseDisplay()
{
    const CAxTraceletDriver d = Driver();
    if (!d.Exists())
        return;
    // Persistence is 0 for a single redraw, which drops the curves kept so far. RedrawNow has to
    // stand between the two calls: a merely posted pass would come after the old value was back.
    // The driver is called directly so that m_persistence keeps the value to return to.
    d.SetPersistenceTime(0);
    RedrawNow();
    d.SetPersistenceTime(m_persistence);
    InvalidateView();
}

void QxAxView::SetPersistenceMode(std::int32_t mode)
{
    m_persistence = mode;
    Driver().SetPersistenceTime(mode);
}

void QxAxView::ChooseColour(bool grid)
{
    if (!HasControl())
        return;
    const std::uint32_t current = grid ? GetGridColor() : GetBackColor();
    const QPointer<QxAxView> self(this);
    // The colour dialog gives no value when it is cancelled, and then nothing is changed.
    const std::optional<QColor> chosen = qx::ui::dialogService().color(this, qx::colorFromOle(current));
    // The dialog ran its own event loop: the view may be gone, or have lost
    // its control.
    if (!chosen || !self || !HasControl())
        return;
    const std::uint32_t colour = qx::oleFromColor(*chosen);
    if (grid) {
        SetGridColor(colour);
    } else {
        SetBackColor(colour);
    }
    InvalidateView();
}

// ---------------------------------------------------------------------------
// Control properties

std::uint32_t QxAxView::GetBackColor() const { return Ole(Driver().GetBackColor(0)); }
void QxAxView::SetBackColor(std::uint32_t colour)
{
    if (!HasControl())
        return;
    // The pane colour below is read back from the control, not taken from the argument, so the
    // panes follow what the control accepted.
    Driver().SetBackColor(static_cast<std::int32_t>(colour));
    // The status bar's panes keep the view's background.
    if (CAxStatusBar* bar = StatusBar())
        bar->SetPaneColour(GetBackColor());
}
std::uint32_t QxAxView::GetGridColor() const { return Ole(Driver().GetGridColor(0)); }
void QxAxView::SetGridColor(std::uint32_t colour) { Driver().SetGridColor(static_cast<std::int32_t>(colour)); }
bool QxAxView::GetGridVisible() const { return Driver().GetGridVisible(1) != 0; }
void QxAxView::SetGridVisible(bool visible) { Driver().SetGridVisible(visible ? 1 : 0); }

double QxAxView::GetVerticalMinimum() const
{
    double v = 0.0;
    if (auto g = Driver().GetGraphics())
        g->get_Min(&v);
    return v;
}

double QxAxView::GetVerticalMaximum() const
{
    double v = 1.0;
    if (auto g = Driver().GetGraphics())
        g->get_Max(&v);
    return v;
}

void QxAxView::SetVerticalMinimum(double value)
{
    // A range set by hand ends the wait for a restored window; otherwise a later pass could put
    // the restored one back over it.
    ForgetRestoredWindow();
    if (auto g = Driver().GetGraphics()) {
        g->put_Min(value);
        // Erases instead of only invalidating, because curves kept by overdraw were drawn at the
        // old scale.
        OnEraseDisplay();
    }
}

void QxAxView::SetVerticalMaximum(double value)
{
    ForgetRestoredWindow();
    if (auto g = Driver().GetGraphics()) {
        g->put_Max(value);
        OnEraseDisplay();
    }
}

double QxAxView::GetHorizontalSpan() const
{
    if (!HasControl())
        return 1.0;
    // Without graphics both ends stay at 1, so the span is 0 and the centre 1. Without a control
    // the answers are 1 and 0.5, the window 0..1.
    double s = 1.0, f = 1.0;
    if (auto g = Driver().GetGraphics()) {
        g->get_Start(&s);
        g->get_Finish(&f);
    }
    return f - s;
}

double QxAxView::GetHorizontalCenter() const
{
    if (!HasControl())
        return 0.5;
    double s = 1.0, f = 1.0;
    if (auto g = Driver().GetGraphics()) {
        g->get_Start(&s);
        g->get_Finish(&f);
    }
    return (s + f) / 2.0;
}

double QxAxView::LargestShownSize() const
{
    // The -1 means that no trace is shown; callers test for a value above 0 before they divide by
    // it.
    double n = -1.0;
    for (const auto& t : m_traces)
        if (t->IsShown())
            n = std::max(n, static_cast<double>(t->GetSize()));
    return n;
}

bool QxAxView::ReadWindow(Window& w) const
{
    auto g = Driver().GetGraphics();
    if (!g)
        return false;
    w.s = 1.0;
    w.f = 1.0;
    g->get_Start(&w.s);
    g->get_Finish(&w.f);
    const double width = w.f - w.s;
    double gs = 0.0, gf = 0.0;
    g->get_GraphicsStartPos(&gs);
    g->get_GraphicsFinishPos(&gf);
    // The control gives the ends of the data relative to the window's centre, in window widths;
    // adding 0.5 makes them relative to its start. With a window of 100..200 and positions -1.5
    // and 2.5, lo is -1 * 100 + 100 = 0 and hi is 100 + 100 * 3 = 400.
    w.lo = (gs + 0.5) * width + w.s;
    w.hi = w.s + width * (gf + 0.5);
    // Callers divide by the width, so a window that is empty, reversed or not a number is refused.
    return std::isfinite(width) && width > 0.0;
}

void QxAxView::SetHorizontalSpan(double x)
{
    ForgetRestoredWindow();
    Window w;
    if (!std::isfinite(x) || !ReadWindow(w))
        return;
    const double width = w.f - w.s;
    const double c = (w.f + w.s) / 2.0;
    const double n = LargestShownSize();
    // The centre stays and the span gives way, at one end and then the other. With the window
    // 100..200 in data 0..400 the centre is 150: a wanted 600 is cut to (400 - 150) * 2 = 500 by
    // the upper end and to (150 - 0) * 2 = 300 by the lower one.
    if (c + x / 2.0 > w.hi) {
        qx::ui::beep();
        x = (w.hi - c) * 2.0;
    }
    if (c - x / 2.0 < w.lo) {
        qx::ui::beep();
        x = (c - w.lo) * 2.0;
    }
    // The span never falls below ten steps of the finest shown spectrum
    // (no shown spectrum with data: no such step).
    if (n > 0.0) {
        // Checked last, so this limit wins over the two above. With hi at 400 and 1000 points the
        // least span is 400 * 10 / 1000 = 4.
        const double least = w.hi * 10.0 / n;
        if (least > x) {
            qx::ui::beep();
            x = least;
        }
    }
    if (!std::isfinite(x) || x <= 0.0)
        return;
    // Scale positions count in present window widths from the present centre. For a new span of
    // 300 over a width of 100, k is 1.5 and the window runs from 150 - 150 to 150 + 150, that is
    // 0..300.
    const double k = x / width / 2.0;
    if (auto g = Driver().GetGraphics())
        g->SetHorScalePos(-k, k);
    OnEraseDisplay();
}

void QxAxView::SetHorizontalCenter(double x)
{
    ForgetRestoredWindow();
    Window w;
    if (!std::isfinite(x) || !ReadWindow(w))
        return;
    const double width = w.f - w.s;
    const double c = (w.s + w.f) / 2.0;
    const double n = LargestShownSize();
    if (n > 0.0) {
        // Half the least span of SetHorizontalSpan, so that at least this span fits on both sides
        // of the centre. With data 0..400 and 1000 points m is 2, and the centre stays within
        // 2..398.
        const double m = w.hi * 5.0 / n;
        if (x < m + w.lo) {
            qx::ui::beep();
            x = m + w.lo;
        }
        if (x > w.hi - m) {
            qx::ui::beep();
            x = w.hi - m;
        }
    }
    // Moves the window without changing its width: from 100..200 to centre 250, d is 1 and the
    // positions 0.5 and 1.5 give 200..300. Near an end the following span call narrows it: centre
    // 390 in data up to 400 leaves a span of 20.
    const double d = (x - c) / width;
    if (auto g = Driver().GetGraphics())
        g->SetHorScalePos(d - 0.5, d + 0.5);
    // The span's limits hold at the new place.
    SetHorizontalSpan(GetHorizontalSpan());
    OnEraseDisplay();
}

// ---------------------------------------------------------------------------
// Traces

CAxTrace* QxAxView::FindTrace(const QxChannel* channel) const
{
    // A trace without a source has a null channel too and would match a null argument.
    if (!channel)
        return nullptr;
    for (const auto& t : m_traces)
        if (t->GetChannel() == channel)
            return t.get();
    return nullptr;
}

CAxTrace* QxAxView::FindTraceOfBuffer(const QxFFTBuffer* buffer) const
{
    for (const auto& t : m_traces)
        if (t->GetFFTBuffer() == buffer)
            return t.get();
    return nullptr;
}

std::size_t QxAxView::PositionOf(const CAxTrace* trace) const
{
    // Compares the pointer and never follows it, so deferred work can ask about a trace that may
    // have been deleted meanwhile. The list's size is the answer for a trace that is not there.
    for (std::size_t i = 0; i < m_traces.size(); ++i)
        if (m_traces[i].get() == trace)
            return i;
    return m_traces.size();
}

CAxTrace* QxAxView::AddTrace(IDirectQuillscanBuffer* source, std::int32_t windowType, std::int32_t outputType,
                             std::int32_t points, std::int32_t offset, std::int32_t averageCount, bool runningAverage)
{
    for (const auto& t : m_traces) {
        // A source may be shown once per view. Traces without a source do not clash with each
        // other, so a null source skips the test.
        if (!source || t->GetSource() != source)
            continue;
        QxChannel* channel = t->GetChannel();
        std::string text = channel ? channel->GetDisplayName(false) : std::string();
        text += qxres::loadString(IDS_ALREADY_IN_TARGET);
        text += channel ? channel->GetDescription() : std::string();
        text += " !\n";
        text += qxres::loadString(IDS_SELECT_ANOTHER_TARGET);
        qx::ui::messageBox(QString::fromStdString(text));
        return nullptr;
    }
    // Binding the source in the constructor can start the worker before the trace is in the list.
    // Its report is queued and handled after this method returns to the event loop, when
    // FindTraceOfBuffer can find the trace.
    m_traces.push_back(std::make_unique<CAxTrace>(this, m_computed, source, points, offset, outputType, windowType,
                                                  averageCount, runningAverage));
    CAxTrace* trace = m_traces.back().get();
    PublishShownBuffers();
    IQxSystemUiSink* ui = SystemUi();
    if (ui)
        trace->SetPropertyBar(ui->CreateChannelBar(trace));
    if (ui && m_system && m_system->GetActiveView(QxViewKind::SpectrumView))
        ui->ShowView(this);
    if (ui)
        ui->UpdateViewPages(this);
    InvalidateView();
    return trace;
}

bool QxAxView::HasWindowWidth() const
{
    Window w;
    return ReadWindow(w);
}

bool QxAxView::RestoredWindowPlaced(const RestoredWindow& w)
{
    if (GraphicsMissing() || !HasWindowWidth())
        return false;
    // Placed only where the data left the value whole (kept inside a band
    // narrower than the window, it waits for the next band).
    const auto holds = [](const std::optional<double>& wanted, double shown) {
        // The tolerance is relative for large values and absolute below 1: a wanted 1000000 may
        // differ by 0.001, a wanted 0 by 1e-9. Without the lower bound of 1 a centre of 0 would
        // have to match exactly. A value that was not stored counts as placed.
        return !wanted || std::abs(shown - *wanted) <= 1e-9 * std::max(std::abs(*wanted), 1.0);
    };
    return holds(w.span, GetHorizontalSpan()) && holds(w.centre, GetHorizontalCenter());
}

bool QxAxView::GraphicsMissing()
{
    LONG count = 0;
    const auto g = Driver().GetGraphics();
    if (!g || FAILED(g->get_Count(&count)))
        return !m_traces.empty();
    // Fewer graphics than traces means that a busy or empty buffer kept a trace from getting its
    // graphic.
    return static_cast<std::size_t>(count) < m_traces.size();
}

void QxAxView::ReFit()
{
    auto g = Driver().GetGraphics();
    if (!g)
        return;
    // Compares where the data ends with and without the hidden graphics. If the whole ends at 500
    // and the visible part at 200, the window is fitted again; with equal ends the user's zoom is
    // left alone. The switch to visible graphics serves this one reading and is set back at once.
    double all = 0.0, visible = 0.0;
    g->get_BuffersFinishPos(&all);
    g->put_OnlyVisibleGraphics(1);
    g->get_BuffersFinishPos(&visible);
    g->put_OnlyVisibleGraphics(0);
    if (all != visible)
        g->Revise();
}

void QxAxView::ShowTrace(CAxTrace* trace)
{
    if (!trace || !HasControl() || PositionOf(trace) == m_traces.size())
        return;
    trace->SetVisible(true, true);
    ReFit();
    InvalidateView();
    PublishShownBuffers();
    if (IQxSystemUiSink* ui = SystemUi())
        ui->ShowView(this);
}

void QxAxView::HideTrace(CAxTrace* trace)
{
    if (!trace || !HasControl() || PositionOf(trace) == m_traces.size())
        return;
    trace->SetVisible(false, true);
    ReFit();
    InvalidateView();
    // Cursors on this trace let go of it. The graphic holds the very result
    // object, so a busy buffer is no reason to keep them.
    qx::ComPtr<ITarnBuffer> result;
    // The lock ends with this statement; the counted reference in `result` outlasts it.
    if (std::optional<QxBufferLock> shared; TryShared(shared, *trace->GetFFTBuffer()))
        result = ResultObject(*trace);
    if (!result)
        result = GraphicBuffer(PositionOf(trace));
    if (result)
        Driver().DetachCursorForRemovedChannel(result.get());
    PublishShownBuffers();
    if (IQxSystemUiSink* ui = SystemUi())
        ui->ShowView(this);
}

void QxAxView::RemoveTrace(CAxTrace* trace)
{
    // What hint 10 does, for this view only.
    if (trace && PositionOf(trace) != m_traces.size() && !DropTrace(trace, false, m_closeWhenEmpty)) {
        // Done at the next pass, as it was asked.
        m_pendingRemovals.push_back({trace, m_closeWhenEmpty});
        ScheduleRetry();
    }
    // The flag speaks for one removal and returns to true afterwards, which is why a postponed
    // removal carries its own copy.
    m_closeWhenEmpty = true;
}

qx::ComPtr<ITarnBuffer> QxAxView::ResultObject(CAxTrace& trace) const
{
    // The pointer travels through a marshalling stream, so that the one returned fits the calling
    // thread's apartment, whichever apartment made the object. An empty pointer stands for a
    // failure at either step, and callers then use the control's graphic or leave the work for
    // later.
    IStream* stream = nullptr;
    if (FAILED(trace.GetFFTBuffer()->MarshalBufferObject(&stream)) || !stream)
        return {};
    qx::ComPtr<ITarnBuffer> object;
    if (FAILED(CoGetInterfaceAndReleaseStream(stream, IID_ITarnBuffer, object.putVoid())))
        return {};
    return object;
}

qx::ComPtr<ITarnBuffer> QxAxView::GraphicBuffer(std::size_t position, qx::ComPtr<ITarnGraphic>* graphic) const
{
    auto g = Driver().GetGraphics();
    if (!g)
        return {};
    qx::ComPtr<ITarnGraphic> item;
    // The control counts its graphics from 1: the trace at position 0 has item 1.
    if (FAILED(g->get_Item(static_cast<LONG>(position) + 1, item.put())) || !item)
        return {};
    qx::ComPtr<ITarnBuffer> buffer;
    item->get_Buffer(buffer.put());
    if (graphic)
        *graphic = item;
    return buffer;
}

bool QxAxView::DropTrace(CAxTrace* trace, bool always, bool closeWhenEmpty)
{
    const std::size_t position = PositionOf(trace);
    if (position == m_traces.size())
        return true;
    QxFFTBuffer* fft = trace->GetFFTBuffer();
    std::optional<QxBufferLock> shared;
    const bool locked = TryShared(shared, *fft);
    qx::ComPtr<ITarnBuffer> result = locked ? ResultObject(*trace) : nullptr;
    // Left before anything was changed, so the caller can simply try again. The answer true means
    // that the trace is gone or was not in the list. With `always` the removal goes on even
    // without the lock, the result object or the control.
    if (!always && (!result || !HasControl()))
        return false;
    if (HasControl()) {
        const CAxTraceletDriver d = Driver();
        if (result) {
            d.DetachCursorForRemovedChannel(result.get());
            if (auto g = d.GetGraphics())
                g->Remove(result.get(), nullptr);
        } else {
            // Without the result object the graphic at the trace's place goes
            // (graphics and traces are matched by position).
            qx::ComPtr<ITarnGraphic> graphic;
            qx::ComPtr<ITarnBuffer> held = GraphicBuffer(position, &graphic);
            if (held)
                d.DetachCursorForRemovedChannel(held.get());
            if (graphic)
                graphic->Delete();
        }
    }
    result.reset();
    shared.reset();  // before the trace and its buffer go
    if (m_system)
        m_system->RemoveBufferFromWaitSet(this, fft);
    // Out of the list before the registry forgets it, and before it is deleted.
    std::unique_ptr<CAxTrace> owned = std::move(m_traces[position]);
    m_traces.erase(m_traces.begin() + static_cast<std::ptrdiff_t>(position));
    // Entries are keyed by address. One left behind could be taken for a later trace or buffer
    // that happens to get the same address.
    std::erase_if(m_handedVersions, [trace](const auto& h) { return h.first == trace; });
    std::erase(m_computedSincePass, fft);
    m_pendingRemovals.erase(std::remove_if(m_pendingRemovals.begin(), m_pendingRemovals.end(),
                                           [trace](const PendingRemoval& p) { return p.trace == trace; }),
                            m_pendingRemovals.end());
    PublishShownBuffers();
    owned->SetPropertyBar(nullptr);
    owned.reset();
    if (IQxSystemUiSink* ui = SystemUi())
        ui->UpdateViewPages(this);
    if (m_traces.empty() && closeWhenEmpty) {
        // Posted and not closed here, because RemoveTrace and onUpdate still write to this view
        // after DropTrace returns.
        if (QxAxChildFrm* frame = Frame())
            qx::ui::postMessage(frame, kWmClose);
    } else {
        InvalidateView();
    }
    return true;
}

void QxAxView::onUpdate(qx::ui::View*, std::intptr_t hint, void* object)
{
    // The sender has to pass a QxObject pointer, as the void pointer is cast back to just that
    // type. An object that is no channel gives null, and FindTrace then finds nothing.
    auto* channel = object ? dynamic_cast<QxChannel*>(static_cast<QxObject*>(object)) : nullptr;
    switch (hint) {
        case SystemViewHint::kChannelRemoved:
            // The channel goes right after this: its trace goes now, whatever
            // its buffer is doing.
            if (CAxTrace* trace = FindTrace(channel))
                DropTrace(trace, true, m_closeWhenEmpty);
            m_closeWhenEmpty = true;
            break;
        case kHintRemoveTrace:
            RemoveTrace(FindTrace(channel));
            break;
        case SystemViewHint::kChannelColorChanged:
            if (CAxTrace* trace = FindTrace(channel)) {
                trace->RequestColour();
                RedrawNow();
            }
            break;
        default:
            break;
    }
}

void QxAxView::DoPendingWork()
{
    if (m_pendingRemovals.empty())
        return;
    // Works on a copy, since DropTrace erases the trace's entries from m_pendingRemovals. A
    // removal that fails again keeps its entry for the next pass.
    const std::vector<PendingRemoval> pending = m_pendingRemovals;
    for (const PendingRemoval& p : pending) {
        if (PositionOf(p.trace) == m_traces.size())
            continue;
        if (!DropTrace(p.trace, false, p.closeWhenEmpty))
            ScheduleRetry();
    }
}

void QxAxView::PublishShownBuffers()
{
    std::vector<IDirectTarnBuffer*> shown;
    for (const auto& t : m_traces)
        if (t->IsShown())
            shown.push_back(t->GetFFTBuffer());
    // Called at the end of each completed pass, so the system is told only when the list or its
    // order differs from the one published last.
    if (shown == m_shownBuffers)
        return;
    m_shownBuffers = std::move(shown);
    if (m_system && document())
        m_system->SetShownBuffers(*this, m_shownBuffers);
}

// ---------------------------------------------------------------------------
// Paint synchronisation

void QxAxView::OnTraceComputed(QxFFTBuffer* buffer, IDirectTarnBuffer*)
{
    // A report can still be queued when its trace has been removed; it then finds no owner and is
    // dropped.
    CAxTrace* trace = FindTraceOfBuffer(buffer);
    if (!trace)
        return;
    // New data for the next pass (also a result of the same version, as a
    // changed size or window computes it).
    if (std::find(m_computedSincePass.begin(), m_computedSincePass.end(), buffer) == m_computedSincePass.end())
        m_computedSincePass.push_back(buffer);
    PostPass(true);
    if (IQxChannelPropertyBar* bar = trace->GetPropertyBar())
        bar->PostHideUpdate();
}

void QxAxView::InvalidateView()
{
    // Makes the next pass count as changed even if it finds no new data, for instance after a new
    // grid colour.
    m_windowStale = true;
    PostPass();
}

void QxAxView::PostPass(bool forComputed)
{
    // Stays true only while the requests gathered for the waiting pass all came from computed
    // spectra. A computed report sets it, a request of another kind clears it, and a further
    // report cannot set it again before that pass has started.
    m_passForComputedOnly = (!m_passPosted || m_passForComputedOnly) && forComputed;
    if (m_passPosted)
        return;
    m_passPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the pass runs, so that a request made during the pass posts another
            // one and is not lost.
            m_passPosted = false;
            // Posted for computed spectra only, which a frame's pass took
            // meanwhile: nothing to do.
            if (std::exchange(m_passForComputedOnly, false) && m_computedSincePass.empty())
                return;
            RunPass();
        },
        Qt::QueuedConnection);
}

bool QxAxView::IsRetryScheduled() const { return qx::ui::clock().hasTimer(const_cast<QxAxView*>(this), kRetryTimer); }

void QxAxView::ScheduleRetry()
{
    if (qx::ui::clock().hasTimer(this, kRetryTimer))
        return;
    qx::ui::setTimer(this, kRetryTimer, kRetryMs, [this] {
        // The timer repeats until it is killed; killing it first makes it fire once and lets the
        // coming pass set it anew if a buffer is still busy.
        qx::ui::killTimer(this, kRetryTimer);
        PostPass();
    });
}

void QxAxView::RedrawNow()
{
    QWidget* window = m_item.Window();
    if (window && window->paintingActive()) {
        // Never inside the control's paint: later.
        InvalidateView();
        return;
    }
    // The pass itself only asks for an update, which Qt may merge and deliver later. The repaint
    // below paints before returning, as OnEraseDisplay needs.
    RunPass();
    if (window && window->isVisible())
        window->repaint();
}

void QxAxView::Repaint()
{
    QWidget* window = m_item.Window();
    if (window && window->paintingActive()) {
        PostPass();
        return;
    }
    // The zero wait takes only buffers that are free at once, and nothing is painted when the pass
    // was refused or found nothing new.
    bool changed = false;
    if (RunPass(std::chrono::milliseconds::zero(), changed) && changed && window && window->isVisible())
        window->repaint();
}

void QxAxView::StoreLastValues()
{
    m_lastMin = GetVerticalMinimum();
    m_lastMax = GetVerticalMaximum();
    m_lastSpan = GetHorizontalSpan();
    m_lastCentre = GetHorizontalCenter();
}

bool QxAxView::RunPass(std::chrono::milliseconds lockWait)
{
    bool changed = false;
    return RunPass(lockWait, changed);
}

bool QxAxView::RunPass(std::chrono::milliseconds lockWait, bool& changed)
{
    changed = false;
    if (m_printing)
        return false;
    if (QWidget* window = m_item.Window(); window && window->paintingActive()) {
        PostPass();
        return false;
    }
    // Done before the loop, since dropping a trace shifts the positions that tie traces to
    // graphics.
    DoPendingWork();

    if (g_inPass)
        return false;
    // The flag is shared by all spectrum views. A return added between here and the place that
    // clears it would stop the passes of every view.
    g_inPass = true;
    m_inPass = true;
    ++m_passes;
    const auto began = std::chrono::steady_clock::now();

    bool retry = false;
    bool refit = false;
    bool added = false;
    std::vector<CAxTrace*> pages;
    const CAxTraceletDriver d = Driver();
    if (qx::ComPtr<ITarnGraphics> graphics = d.GetGraphics()) {
        for (std::size_t i = 0; i < m_traces.size(); ++i) {
            CAxTrace& trace = *m_traces[i];
            QxFFTBuffer& fft = *trace.GetFFTBuffer();
            std::optional<QxBufferLock> shared;
            if (!TryShared(shared, fft, lockWait)) {
                retry = true;  // its graphic keeps what it had (and its news)
                continue;
            }
            // New data: a computed spectrum reported since the last pass,
            // or another version than the control was handed.
            const std::int64_t version = fft.GetCurrentVersion();
            const auto computed = std::find(m_computedSincePass.begin(), m_computedSincePass.end(), &fft);
            if (computed != m_computedSincePass.end()) {
                m_computedSincePass.erase(computed);
                changed = true;
            }
            auto handed = std::find_if(m_handedVersions.begin(), m_handedVersions.end(),
                                       [&trace](const auto& h) { return h.first == &trace; });
            if (handed == m_handedVersions.end()) {
                // The first pass that can lock a new trace's buffer always counts as a change.
                m_handedVersions.emplace_back(&trace, version);
                changed = true;
            } else if (handed->second != version) {
                handed->second = version;
                changed = true;
            }
            if (qx::ComPtr<ITarnBuffer> result = ResultObject(trace)) {
                if (trace.IsColourPending()) {
                    trace.ApplyColour();
                    changed = true;
                }
                const LONG shown = trace.IsShown() ? 1 : 0;
                double start = 0.0, finish = 0.0;
                result->get_Start(&start);
                result->get_Finish(&finish);
                qx::ComPtr<ITarnGraphic> graphic;
                if (SUCCEEDED(graphics->get_Item(static_cast<LONG>(i) + 1, graphic.put())) && graphic) {
                    // Preset to the wanted state, so that a query left unanswered does not read as
                    // a change.
                    LONG wasShown = shown;
                    graphic->get_Visible(&wasShown);
                    // Compared as zero or not zero, because the control may answer -1 where 1 was
                    // set.
                    changed = changed || (wasShown != 0) != (shown != 0);
                    graphic->put_Visible(shown);
                    graphic->put_Buffer(result.get());
                    // A spectrum whose band changed (its first data after a
                    // start without samples) may give the window a width.
                    refit = trace.SetFittedBand(start, finish) || refit;
                } else if (LONG count = 0; FAILED(graphics->get_Count(&count)) || count != static_cast<LONG>(i)) {
                    // Graphics and traces are matched by position: a trace
                    // before this one has no graphic yet (its buffer was
                    // busy, and the retry is set), so this one waits for the
                    // pass that adds that one first.
                } else if (SUCCEEDED(graphics->Add(result.get(), graphic.put())) && graphic) {
                    // Add is reached only when the count equals i, which puts the graphic at the
                    // trace's own place. If traces 0 and 1 are new and buffer 0 is busy, trace 1
                    // finds a count of 0 and waits; in a later pass 0 is added, the count becomes
                    // 1 and trace 1 can follow at once.
                    added = true;
                    graphic->put_Visible(shown);
                    // The answer is not needed, as `added` already reports the change; the call
                    // sets the band that later passes compare with.
                    trace.SetFittedBand(start, finish);
                }
            }
            // UpdateSize stands first because it also stores the new size, which has to happen for
            // a trace without a page too.
            if (trace.UpdateSize() && trace.HasTracePage() && trace.GetSource())
                pages.push_back(&trace);
        }
        if (refit && !HasWindowWidth()) {
            // The window is fitted again only when it has no width to show
            // (every band was undefined when the graphics came): the user's
            // zoom and a restored one stay.
            graphics->Revise();
        }
        if (m_restoredWindow) {
            // A late graphic, or a first band, came in: the restored window
            // comes back over the fit the control made for it. Kept until
            // every trace has its graphic, no buffer is busy and the window
            // has a width to place it in (a spectrum that could not be
            // calculated yet has none).
            const RestoredWindow window = *m_restoredWindow;
            if (added || refit) {
                ApplyRestoredWindow(window);
                changed = true;
            }
            if (!retry && RestoredWindowPlaced(window))
                m_restoredWindow.reset();
        }
        const double mn = GetVerticalMinimum();
        const double mx = GetVerticalMaximum();
        const double span = GetHorizontalSpan();
        const double centre = GetHorizontalCenter();
        // Catches changes of range and window from any side, a zoom in the control or a fit by the
        // control included, and brings the pages and status bar up to date in one place.
        if (mn != m_lastMin || mx != m_lastMax || span != m_lastSpan || centre != m_lastCentre) {
            changed = true;
            if (IQxSystemUiSink* ui = SystemUi())
                ui->UpdateViewPages(this);
            if (CAxStatusBar* bar = StatusBar())
                bar->UpdateSpanCenter();
            m_lastMin = mn;
            m_lastMax = mx;
            m_lastSpan = span;
            m_lastCentre = centre;
        }
    }
    // m_windowStale adds the requests that the comparisons above cannot see.
    changed = changed || added || refit || m_windowStale;
    if (changed) {
        // Only what changed is shown again: a pass that found nothing new
        // asks for no paint, no Info View refresh and no other pass.
        m_windowStale = false;
        ++m_changedPasses;
        if (QWidget* window = m_item.Window())
            window->update();
        if (IQxMainFrameSink* frame = MainFrameSink())
            frame->PostInfoViewRefresh();
        if (QxAxChildFrm* frame = Frame())
            frame->UpdateTitle();
    }

    m_inPass = false;
    g_inPass = false;
    m_longestPass = std::max(
        m_longestPass, std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began));

    // A channel's availability may have changed the shown set.
    PublishShownBuffers();
    // The trace pages read their trace after the pass.
    for (CAxTrace* trace : pages) {
        // Queued, so the bar's own calls cannot run into this pass. The trace may be removed
        // before the call arrives, hence the test of its position first.
        QMetaObject::invokeMethod(
            this,
            [this, trace] {
                if (PositionOf(trace) != m_traces.size())
                    if (IQxChannelPropertyBar* bar = trace->GetPropertyBar())
                        bar->UpdateFromTrace();
            },
            Qt::QueuedConnection);
    }
    // Set last, when the locks of this pass have been released; the timer gives a busy worker time
    // to finish.
    if (retry)
        ScheduleRetry();
    return true;
}

// ---------------------------------------------------------------------------
// Window

QxAxChildFrm* QxAxView::Frame() const { return QxAxChildFrm::Of(this); }

CAxStatusBar* QxAxView::StatusBar() const
{
    QxAxChildFrm* frame = Frame();
    return frame ? frame->StatusBar() : nullptr;
}

void QxAxView::SetTitles(const QString& title, const QString& shortTitle)
{
    m_title = title;
    m_shortTitle = shortTitle;
}

void QxAxView::onInitialUpdate()
{
    // Can run more than once: an existing control and sink are kept, and a control that could not
    // be made is tried again, with the message shown the first time only.
    if (!m_item.Exists()) {
        if (!m_item.Create(m_controlClassId, this)) {
            if (!m_notRegisteredShown) {
                m_notRegisteredShown = true;
                qx::ui::messageBox(QString::fromLatin1(qxres::loadString(IDS_TRACELET_NOT_REGISTERED)));
            }
            return;
        }
        if (QWidget* window = m_item.Window()) {
            window->setGeometry(rect());
            // Focus given to the view goes on to the control's window, which then receives the
            // keys.
            setFocusProxy(window);
        }
    }
    if (!m_sink) {
        m_sink = CAxSink::create(this);
        m_item.ConnectSink(m_sink->identity());
    }
    // Has to follow the creation of the control, because SetBackColor does nothing without one.
    SetBackColor(0);
    if (IQxSystemUiSink* ui = SystemUi())
        ui->AddViewBar(this);
    if (CAxStatusBar* bar = StatusBar()) {
        bar->SetPaneColour(GetBackColor());
        bar->UpdateSpanCenter();
    }
    // Records the starting range and window, so that the first pass reports only what has changed
    // since.
    StoreLastValues();
    if (QxAxChildFrm* frame = Frame())
        frame->UpdateTitle();
}

void QxAxView::onActivateView(bool active)
{
    if (!active)
        return;
    if (IQxSystemUiSink* ui = SystemUi()) {
        ui->SelectViewBars(this);
        ui->ShowView(this);
    }
}

void QxAxView::CloseFrame()
{
    if (QxAxChildFrm* frame = Frame())
        frame->close();
}

void QxAxView::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // No layout manages the control's window, so it has to be fitted to the view by hand here and
    // once at its creation.
    if (QWidget* window = m_item.Window())
        window->setGeometry(0, 0, e->size().width(), e->size().height());
}

void QxAxView::focusInEvent(QFocusEvent* e)
{
    if (QWidget* window = m_item.Window()) {
        window->setFocus(e->reason());
        return;
    }
    QWidget::focusInEvent(e);
}
