#pragma once
// QxDisplay: the time-domain (YT) display of a system document. A scope
// view that shows a list of traces (one QxTrace per shown channel) against
// a time window measured from the trigger, with two measurement cursors,
// zero lines, trigger-level lines, reference lines and the trigger-position
// marks.
//
// Drawing pass (DrawTraces, then DrawOverlays, on the view's off-screen
// copy): the time extent of the shown traces is recomputed; each visible
// trace gets its measurement range set to what is on screen (when this is
// the main window's active display), its points built by the trace and
// drawn with one polyline or one multi-segment call; the highlighted trace
// is drawn by inverting whatever lies below. Overlays never persist.
//
// Threads: the user-interface thread only. Whenever the visible traces
// change (a trace added, removed, shown or hidden; a channel removed or
// switched off by its card's settings), the display tells its system the
// buffers it shows (QxSystem::SetShownBuffers); the system's refresh thread
// reads nothing else of it.
#include <QPen>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/display/scopecursor.h"
#include "app/display/scopeview.h"
#include "app/display/steppedvar.h"
#include "app/display/tracedisplay.h"

class QxChannel;
class QxTrace;

// The pen a trace draws with (colour 0x00BBGGRR, pen style 0..5, width in
// pixels; wider than 1: round ends and joins). The Format dialog's preview
// draws with it too.
QPen TracePen(std::uint32_t colour, std::int32_t style, std::int32_t width);

class QxDisplay : public QxView, public IQxTraceDisplay {
    Q_OBJECT
public:
    // Mouse modes (the mouse itself is handled elsewhere).
    static constexpr std::int32_t kModeNone = 0;
    static constexpr std::int32_t kModeRubberBand = 4;

    // `system` may be null (a display without document: tests).
    explicit QxDisplay(QxSystem* system, QWidget* parent = nullptr);
    ~QxDisplay() override;

    // --- traces --------------------------------------------------------------
    QxTrace* FindTrace(const QxChannel* channel) const;
    QxTrace* FindTraceOfChannel(const QxChannel* channel) const { return channel ? FindTrace(channel) : nullptr; }
    // A new trace of the channel, shown or hidden; null when the channel has
    // one already. Registers the display's measurement range in the
    // channel's signal-buffer object. Takes the system's wait-set lock.
    QxTrace* AddChannelTrace(QxChannel* channel, bool shown);
    void ShowTrace(QxTrace* trace);
    void HideTrace(QxTrace* trace);
    void RemoveTrace(QxChannel* channel);
    void RemoveAllTraces() override;
    // Spreads the shown traces evenly over the vertical divisions.
    void OnArrangeChannels();
    // A shown trace for every channel of the system that has none (decimated
    // card channels excepted); the wait set is rebuilt.
    void ShowSystemChannels();

    // --- time window -------------------------------------------------------
    QxSteppedVariable& GetTimeBase() { return m_timeBase; }
    double GetEndTime() const { return m_startTime + m_visibleDuration; }
    void SetStartTime(double start);
    // visible duration = time base x divisions; the trigger keeps its place
    // on the screen; with `recentre` a start after the trigger or more than
    // a screen before it moves the window round `centre`.
    void ApplyTimeBase(double centre, bool recentre, bool force);
    double GetTimeExtentStart() const { return m_extentStart; }
    double GetTimeExtentEnd() const { return m_extentEnd; }

    // --- overlays and switches ---------------------------------------------
    bool GetZeroLines() const { return m_zeroLines; }
    void SetZeroLines(bool on)
    {
        m_zeroLines = on;
        update();
    }
    bool GetTriggerLines() const { return m_triggerLines; }
    void SetTriggerLines(bool on)
    {
        m_triggerLines = on;
        update();
    }
    QxTrace* GetHighlightedTrace() const { return m_highlighted; }
    void SetHighlightedTrace(QxTrace* trace)
    {
        m_highlighted = trace;
        update();
    }
    QxTrace* GetCommandTrace() const { return m_commandTrace; }
    QxGraphicCursor& GetCursor(std::int32_t index) { return index == 0 ? m_cursor1 : m_cursor2; }
    // The cursor gets t and is shown.
    void SetCursorTime(std::int32_t index, double t);
    std::int32_t GetMouseMode() const { return m_mouseMode; }
    // Rubber band from `startX` to `lastX` (mode 4) or none.
    void SetRubberBand(bool on, std::int32_t startX, std::int32_t lastX);
    // The sample period shown in the frame's left bar after the last pass.
    double GetShownSamplePeriod() const { return m_shownSamplePeriod; }
    // Traces that drew points in the last drawing pass.
    std::int32_t GetDrawnTraceCount() const { return m_drawnTraces; }
    // Drawing passes, and those that drew at least one trace.
    int Paints() const { return m_paints.load(); }
    int DataPaints() const { return m_dataPaints.load(); }

    // --- drawing -----------------------------------------------------------
    void DrawTraces(QPainter& dc) override;
    void DrawOverlays(QPainter& dc) override;
    virtual void DrawSuperResBanner(std::uint32_t colour, QPainter& dc);
    virtual void DrawTriggerMark(QPainter& dc, std::int32_t x);
    void DrawTrace(QPainter& dc, QxTrace& trace);
    void DrawTriggerPosition(QPainter& dc);
    void DrawOffscreenTriggerArrow(QPainter& dc, bool left);

    // --- IQxSystemView -------------------------------------------------------
    QxViewKind GetViewKind() const override { return QxViewKind::ScopeDisplay; }
    void CollectVisibleChannels(std::vector<QxChannel*>& out) const override;
    bool AddTrace(QxChannel* channel, bool shown) override;
    IQxDisplay* AsDisplay() override { return this; }
    void ArrangeTraces() override { OnArrangeChannels(); }
    // The display's own keys are not kept in setups yet: a restore shows the
    // system's channels again, spread over the screen.
    void RestoreSettings(QxCompositeSettingValue&, std::int32_t) override { ShowSystemChannels(); }
    void RestoreDefaultSettings() override { ShowSystemChannels(); }
    void CloseFrame() override;
    void onInitialUpdate() override;
    void onUpdate(qx::ui::View* sender, std::intptr_t hint, void* object) override;
    void Repaint() override { repaint(); }

    // --- IQxDisplay ----------------------------------------------------------
    std::uint32_t GetRangeKey() const override { return m_rangeKey; }
    std::int32_t GetVerticalDivisions() const override { return QxView::GetVerticalDivisions(); }
    std::uint32_t GetHorizontalDivisions() const override { return QxView::GetHorizontalDivisions(); }
    double GetTimePerDivision() const override { return m_timeBase.GetValue(); }
    bool FindTraceScale(const QxChannel* channel, double& unitsPerDivision) const override;
    void RequestFullRedraw() override { m_fullRedraw = true; }

    // --- IQxTraceDisplay -----------------------------------------------------
    std::int32_t GetClientWidth() const override { return static_cast<std::int32_t>(GetScreenWidth()); }
    std::int32_t GetClientHeight() const override { return static_cast<std::int32_t>(GetScreenHeight()); }
    double GetStartTime() const override { return m_startTime; }
    double GetVisibleDuration() const override { return m_visibleDuration; }
    std::uint32_t GetGridColor() const override { return QxView::GetGridColor(); }
    double GetUpperPositionLimit() const override { return m_extentTop - GetVerticalDivisions() / 2.0; }
    double GetLowerPositionLimit() const override { return m_extentBottom + GetVerticalDivisions() / 2.0; }
    bool HasWindow() const override { return true; }
    void RedrawNow() override { update(); }
    void InvalidateDisplay() override { update(); }
    void InvalidateLeftBar() override { m_leftBarDirty = true; }
    void UpdateVerticalScrollBar() override;
    double UpdateTimeExtent() override;
    std::size_t GetTraceCount() const override { return m_traces.size(); }
    QxTrace* GetTrace(std::size_t index) const override
    {
        return index < m_traces.size() ? m_traces[index].get() : nullptr;
    }
    void AdjustLiveTraceCount(bool up) override;
    void TraceVisibilityChanged(QxTrace& trace) override;
    bool GetAppFont(QFont& font) const override;

protected:
    // Every channel of the system takes its colour again, with notification
    // (the pages repaint their labels on the new background).
    void OnBackgroundColorChanged() override;
    bool GetPrintTimeWindow(double& start, double& duration) const override;
    std::int32_t CountPrintRows() const override;
    void ApplyPrintColors(bool monochrome) override;
    void RestoreScreenColors() override;
    void PrintTable(QPainter& dc, const QRect& image, std::uint32_t lineColour) override;

private:
    // Whether this display is the main window's active scope display (no
    // main window: true).
    bool IsActiveDisplay();
    // Sets the pen of `trace`'s overlays: the channel colour, or inverting
    // the destination for the highlighted trace (raster devices only).
    void BeginTraceOverlay(QPainter& dc, const QxTrace& trace, std::uint32_t colour, bool dotted, bool dashDot);
    void DropTrace(std::size_t index);
    // The time extent of the visible traces; a paint only tries the
    // buffers' locks (m_extentBusy when one was busy).
    double ComputeTimeExtent(bool painting);
    // Tells the system the buffers of the visible traces.
    void PublishShownBuffers();
    // Marks a change of the trace list; the outermost one tells the system
    // what is shown at its end (a trace's own visibility calls wait for it).
    class TraceEdit {
    public:
        explicit TraceEdit(QxDisplay& display);
        ~TraceEdit();
        TraceEdit(const TraceEdit&) = delete;
        TraceEdit& operator=(const TraceEdit&) = delete;

    private:
        QxDisplay& m_display;
        const bool m_outer;
    };

    std::uint32_t m_rangeKey;
    QxGraphicCursor m_cursor1;
    QxGraphicCursor m_cursor2;
    QxTrace* m_highlighted = nullptr;
    QxTrace* m_commandTrace = nullptr;
    bool m_zeroLines = true;
    bool m_triggerLines = true;
    double m_extentTop = 4.0;
    double m_extentBottom = -4.0;
    QxSteppedVariable m_timeBase{15};
    double m_visibleDuration = 1.0;
    double m_extentStart = 0.0;
    double m_extentEnd = 0.0;
    double m_startTime = 0.0;
    std::int32_t m_mouseMode = kModeNone;
    std::int32_t m_bandStartX = 0;
    std::int32_t m_lastMouseX = 0;
    bool m_leftBarDirty = false;
    bool m_fullRedraw = false;
    bool m_closing = false;
    bool m_editingTraces = false;
    bool m_extentBusy = false;
    bool m_tracesBusy = false;
    double m_shownSamplePeriod = 0.0;
    std::int32_t m_drawnTraces = 0;
    std::atomic<int> m_paints{0};
    std::atomic<int> m_dataPaints{0};
    std::vector<std::unique_ptr<QxTrace>> m_traces;
};
