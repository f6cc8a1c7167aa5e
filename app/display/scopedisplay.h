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
// Owned parts: the time window with its 1-2-5 time base, zoom and
// horizontal bar (displaytime.h), the mouse with its hit test and modes
// (displaymouse.h), the measurement cursors with their readouts
// (displaycursors.h), the tracking tooltip (displaytooltip.h), the record
// player (recordplayer.h), the settings table of the printed page
// (displayprintout.h) and the display in setups (displaysettings.h). The
// display keeps the trace list, the drawing pass, the vertical bar
// (scopescroll.cpp), the commands, context menus, update hints and Send To
// (scopecommands.cpp) and the freehand edit mode (scopeedit.cpp).
//
// Threads: the user-interface thread only. Whenever the visible traces
// change (a trace added, removed, shown or hidden; a channel removed or
// switched off by its card's settings), the display tells its system the
// buffers it shows (QxSystem::SetShownBuffers); the system's refresh thread
// reads nothing else of it.
#include <QColor>
#include <QCursor>
#include <QPen>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/display/displaycursors.h"
#include "app/display/displaymouse.h"
#include "app/display/displayprintout.h"
#include "app/display/displaysettings.h"
#include "app/display/displaytime.h"
#include "app/display/displaytooltip.h"
#include "app/display/recordplayer.h"
#include "app/display/scopeview.h"
#include "app/display/steppedvar.h"
#include "app/display/tracedisplay.h"
#include "app/model/systemsinks.h"

class QMenu;
class QxChannel;
class QxChildFrm;
class QxDisplayEditMode;
class QxTrace;
class QxTrackingToolTip;
struct DefaultRestoreRequest;

// The pen a trace draws with (colour 0x00BBGGRR, pen style 0..5, width in
// pixels; wider than 1: round ends and joins). The Format dialog's preview
// draws with it too.
QPen TracePen(std::uint32_t colour, std::int32_t style, std::int32_t width);

class QxDisplay : public QxView, public IQxTraceDisplay {
    Q_OBJECT
public:
    // Mouse modes and hit codes (displaymouse.h).
    static constexpr std::int32_t kModeNone = QxDisplayMouse::kModeNone;
    static constexpr std::int32_t kModeZoomIn = QxDisplayMouse::kModeZoomIn;
    static constexpr std::int32_t kModeRubberBand = QxDisplayMouse::kModeRubberBand;
    static constexpr std::int32_t kModeZoomOut = QxDisplayMouse::kModeZoomOut;
    static constexpr std::int32_t kModeDragTrace = QxDisplayMouse::kModeDragTrace;
    static constexpr std::int32_t kModeDragWindow = QxDisplayMouse::kModeDragWindow;
    static constexpr std::int32_t kModeDragCursor = QxDisplayMouse::kModeDragCursor;
    static constexpr std::int32_t kModeDragLevel = QxDisplayMouse::kModeDragLevel;
    static constexpr std::int32_t kModeDragMarker = QxDisplayMouse::kModeDragMarker;
    static constexpr std::int32_t kHitNone = QxDisplayMouse::kHitNone;
    static constexpr std::int32_t kHitCursor = QxDisplayMouse::kHitCursor;
    static constexpr std::int32_t kHitZeroLine = QxDisplayMouse::kHitZeroLine;
    static constexpr std::int32_t kHitTrigger = QxDisplayMouse::kHitTrigger;
    static constexpr std::int32_t kHitReference = QxDisplayMouse::kHitReference;
    static constexpr std::int32_t kHitEditSample = QxDisplayMouse::kHitEditSample;
    static constexpr std::int32_t kHitEditMarker = QxDisplayMouse::kHitEditMarker;
    // The largest time base (seconds per division).
    static constexpr double kMaxTimeBase = QxDisplayTimeWindow::kMaxTimeBase;

    // `system` may be null (a display without document: tests).
    explicit QxDisplay(QxSystem* system, QWidget* parent = nullptr);
    ~QxDisplay() override;

    // --- Frame -----------------------------------------------------------------
    // The display frame that holds the display (null: none).
    QxChildFrm* GetChildFrame() const;
    // "YT%d" of the frame ("YT1" without one).
    QString GetTitle() const;

    // --- traces --------------------------------------------------------------
    QxTrace* FindTrace(const QxChannel* channel) const;
    // A new trace of the channel, shown or hidden; null when the channel has
    // one already. Registers the display's measurement range in the
    // channel's signal-buffer object.
    QxTrace* AddChannelTrace(QxChannel* channel, bool shown);
    void ShowTrace(QxTrace* trace);
    void HideTrace(QxTrace* trace);
    void RemoveTrace(QxChannel* channel);
    void RemoveAllTraces() override;
    // Each of `traces` (this display's, in order) takes the scale `start`
    // and steps it once up or down, as IncreaseVerticalScale and
    // DecreaseVerticalScale on each in turn would leave the scales,
    // positions, scroll bar and position texts, with one beep for each
    // trace that cannot step; the scroll bar and the repaint are done once
    // for all of them.
    void StepVerticalScales(const std::vector<QxTrace*>& traces, bool up, double start);
    // Spreads the shown traces evenly over the vertical divisions.
    void OnArrangeChannels();
    // A shown trace for every channel of the system that has none (decimated
    // card channels excepted), then Arrange.
    void ShowSystemChannels();

    // --- time window (displaytime.h) ------------------------------------------
    QxDisplayTimeWindow& Time() { return m_time; }
    const QxDisplayTimeWindow& Time() const { return m_time; }
    QxSteppedVariable& GetTimeBase() { return m_time.TimeBase(); }
    double GetEndTime() const { return m_time.GetEndTime(); }
    void SetStartTime(double start) { m_time.SetStartTime(start); }
    void ApplyTimeBase(double centre, bool recentre, bool force) { m_time.ApplyTimeBase(centre, recentre, force); }
    double GetTimeExtentStart() const { return m_time.GetExtentStart(); }
    double GetTimeExtentEnd() const { return m_time.GetExtentEnd(); }
    bool IsTimeBaseAllowed(float timePerDivision, bool upper, bool beep) const
    {
        return m_time.IsTimeBaseAllowed(timePerDivision, upper, beep);
    }
    void TimeBaseUp() override { m_time.StepUp(); }
    void TimeBaseDown() override { m_time.StepDown(); }
    bool SetTimeBase(float timePerDivision)
    {
        m_time.TimeBase().SetValue(timePerDivision);
        return true;
    }
    std::string GetTimeBaseText() const { return m_time.GetTimeBaseText(); }
    std::string GetMiddleTimeText() const { return m_time.GetMiddleTimeText(); }
    // Zoom to the columns x1..x2 (a refused step keeps zoom-in armed: the
    // next mouse mode is returned); zoom out one step at a column.
    virtual std::int32_t ZoomToRectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    virtual std::int32_t ZoomOutAt(std::int32_t x, std::int32_t y);
    double MinimumTimeBase() const { return m_time.MinimumTimeBase(); }
    void EnforceMinimumTimeBase(bool flag) { m_time.EnforceMinimumTimeBase(flag); }

    // --- scroll bars -------------------------------------------------------
    void UpdateHorizontalScrollBar() { m_time.UpdateHorizontalScrollBar(); }
    void OnHScroll(int code, int trackPos) override { m_time.OnHScroll(code, trackPos); }
    void OnVScroll(int code, int trackPos) override;
    // The vertical extent (divisions) and scroll position (tenths).
    void GetVerticalExtent(double& top, double& bottom);
    std::int32_t GetVerticalScrollPosition() const { return m_vScrollPos; }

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
        m_commandTrace = trace ? trace : m_commandTrace;
        update();
    }
    QxTrace* GetCommandTrace() const { return m_commandTrace; }
    void SetCommandTrace(QxTrace* trace) { m_commandTrace = trace; }
    QxDisplayCursors& Cursors() { return m_cursors; }
    const QxDisplayCursors& Cursors() const { return m_cursors; }
    QxGraphicCursor& GetCursor(std::int32_t index) { return m_cursors.Get(index); }
    const QxGraphicCursor& GetCursor(std::int32_t index) const { return m_cursors.Get(index); }
    void SetCursorTime(std::int32_t index, double t) { m_cursors.SetTime(index, t); }
    std::int32_t GetMouseMode() const { return m_mouse.GetMode(); }
    void SetMouseMode(std::int32_t mode) { m_mouse.SetMode(mode); }
    // The sample period shown in the frame's left bar after the last pass.
    double GetShownSamplePeriod() const { return m_shownSamplePeriod; }
    // Traces that drew points in the last drawing pass.
    std::int32_t GetDrawnTraceCount() const { return m_drawnTraces; }
    // Drawing passes, and those that drew at least one trace.
    int Paints() const { return m_paints.load(); }
    int DataPaints() const { return m_dataPaints.load(); }
    bool IsZoomDisplay() const { return m_zoomDisplay; }
    // Marks the display as the zoom display of a deep-memory window.
    void SetZoomDisplay(bool on) { m_zoomDisplay = on; }

    // --- mouse (displaymouse.h) -------------------------------------------------
    using Hit = QxDisplayMouse::Hit;
    QxDisplayMouse& Mouse() { return m_mouse; }
    const QxDisplayMouse& Mouse() const { return m_mouse; }
    Hit HitTest(std::int32_t x, std::int32_t y) { return m_mouse.HitTest(x, y); }
    std::int32_t GetDraggedLevel() const { return m_mouse.GetDraggedLevel(); }
    static bool SortReferenceLevels(QxTrace& trace, std::int32_t& dragged)
    {
        return QxDisplayMouse::SortReferenceLevels(trace, dragged);
    }
    // The trace under the pointer: highlighted, and the trace of the
    // commands (null: none).
    void SetHoverTrace(QxTrace* trace)
    {
        m_highlighted = trace;
        m_commandTrace = trace;
    }

    // --- commands and readouts ---------------------------------------------------
    // The context menus as they would be shown (tests read them); null when
    // none is shown there. The channel items carry 40000 + k.
    std::unique_ptr<QMenu> BuildCursorMenu(std::int32_t cursor);
    std::unique_ptr<QMenu> BuildTraceMenu(QxTrace& trace);
    std::unique_ptr<QMenu> BuildDisplayMenu();
    // Which input submenus the trace menu of a card channel offers: Coupling
    // when the card's input-capability word, taken at the channel's
    // impedance (16: 50 ohm), has an AC and a DC bit; Impedance when the
    // word, taken at its coupling (1: DC), has a 50-ohm and a 1-megohm bit.
    struct InputChoices {
        bool couplings = false;
        bool impedances = false;
    };
    static InputChoices GetInputChoices(std::uint32_t word, std::uint16_t coupling, std::uint16_t impedance);
    // The context menu at a client point (nothing while a mouse mode runs).
    void OnContextMenu(std::int32_t x, std::int32_t y);
    std::int32_t GetCursorMenuIndex() const { return m_cursorMenu; }
    // Channel items 40000 + k.
    void OnChannelItem(std::uint32_t id);
    // Persistence 0 <-> -1; Erase display.
    void OnOverdrawMode();
    void OnEraseDisplay();

    // --- record player -------------------------------------------------------------
    QxRecordPlayer& Player() { return m_player; }
    const QxRecordPlayer& Player() const { return m_player; }
    bool HasMultiRecordTrace() const { return m_player.HasMultiRecordTrace(); }
    bool StepAllRecords(bool forward) { return m_player.StepAllRecords(forward); }

    // --- tooltip -----------------------------------------------------------------
    QxDisplayTooltip& Tooltip() { return m_tooltip; }
    const QxDisplayTooltip& Tooltip() const { return m_tooltip; }
    void SetTooltipsEnabled(bool on) { m_tooltip.SetEnabled(on); }
    // Whether the left bar was asked to repaint since the last drawing pass.
    bool IsLeftBarInvalid() const { return m_leftBarDirty; }
    // The text the tip asks for (the rules of the tool's callback).
    QString OnToolTipNeedText() { return m_tooltip.NeedText(); }
    // The tip's colour and width for its current text.

    // --- freehand edit mode (scopeedit.cpp) ---------------------------------------
    // Edit mode runs from one Edit command (112) to the next: the edit trace
    // is the trace being edited, its markers are sample indices of its
    // current record.
    bool IsInEditMode() const override { return m_editTrace != nullptr; }
    QxTrace* GetEditTrace() const { return m_editTrace; }
    const QxDisplayEditMode& GetEditMode() const { return *m_edit; }
    QxDisplayEditMode& EditMode() { return *m_edit; }
    // Neighbouring samples of the trace (null: the edit trace) lie more than
    // 4 pixels apart.
    bool IsFineEditable(const QxTrace* trace = nullptr) const;
    // The sample under column x (the trace visible), or -1; a hit when the
    // sample's row is less than 3 pixels from y; a marker hit only on a
    // marker.
    std::int32_t XToSampleIndex(const QxTrace& trace, std::int32_t x) const;
    std::int32_t HitEditSample(const QxTrace& trace, std::int32_t x, std::int32_t y) const;
    std::int32_t HitEditMarker(const QxTrace& trace, std::int32_t x, std::int32_t y) const;
    // Commands 112 to 115.
    void OnEdit();
    void OnCut();
    void OnCopy();
    void OnPaste();
    // One step of the marker drag (mouse mode 30).
    void DragEditMarker(std::int32_t x, std::int32_t y);
    // Mode 30 ends: the pointer on the dragged marker's sample point.
    void EndMarkerDrag();
    // The marker squares, last of the overlays.
    void DrawEditMarkers(QPainter& dc);

    // --- Send To -----------------------------------------------------------------
    // Sends the Send To channel to the target of the command: a signal
    // file "QxW_<name>.sig" in a private temporary folder, the target's one
    // argument. Any failure is told and leaves no file.
    void OnSendTo(std::uint32_t command);
    QxChannel* GetSendToChannel() const { return m_sendToChannel; }

    // --- setups (displaysettings.h) -----------------------------------------
    static constexpr std::int32_t kMaxSavedDisplays = QxDisplaySettings::kMaxSavedDisplays;
    void SaveSettings(QxCompositeSettingValue& system, std::int32_t index) override { m_settings.Save(system, index); }
    void RestoreSettings(QxCompositeSettingValue& system, std::int32_t index) override
    {
        m_settings.Restore(system, index);
    }
    void RestoreDefaultSettings() override;
    void RestoreDefault(const DefaultRestoreRequest& request) { m_settings.RestoreDefault(request); }
    static std::int32_t CountSavedDisplays(const QxCompositeSettingValue& system)
    {
        return QxDisplaySettings::CountSaved(system);
    }
    static void BuildSettingsSchema(std::int32_t index, QxCompositeSettingValue& system)
    {
        QxDisplaySettings::BuildSchema(index, system);
    }
    // The traces of `order` (this display's) come first, in that order; the
    // others keep theirs after them.
    void PutTracesFirst(const std::vector<QxTrace*>& order);
    // The General page's channel list, the settings page of the view, the
    // time base on the property bar and the status bar.
    void UpdateChannelList();
    void UpdateSettingsPage();
    void UpdateTimebaseLabel();
    bool IsGeneratorSystem() const;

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
    bool WindowExists() const override;
    void CollectVisibleChannels(std::vector<QxChannel*>& out) const override;
    bool AddTrace(QxChannel* channel, bool shown) override;
    IQxDisplay* AsDisplay() override { return this; }
    void ArrangeTraces() override { OnArrangeChannels(); }
    void CloseFrame() override;
    void onInitialUpdate() override;
    void onActivateView(bool active) override;
    void onUpdate(qx::ui::View* sender, std::intptr_t hint, void* object) override;
    void Repaint() override { repaint(); }
    bool LastPaintWasIncomplete() const override { return m_extentBusy || m_tracesBusy || m_overlaysBusy; }

    // --- IQxDisplay ----------------------------------------------------------
    std::uint32_t GetRangeKey() const override { return m_rangeKey; }
    std::int32_t GetVerticalDivisions() const override { return QxView::GetVerticalDivisions(); }
    std::uint32_t GetHorizontalDivisions() const override { return QxView::GetHorizontalDivisions(); }
    double GetTimePerDivision() const override { return m_time.TimeBase().GetValue(); }
    bool FindTraceScale(const QxChannel* channel, double& unitsPerDivision) const override;
    void RequestFullRedraw() override { m_fullRedraw = true; }
    // The start and end time of the window; when the channel's trace here
    // draws its record shifted by its alignment, both move by the time of
    // that shift, so that the window holds the samples the trace shows.
    bool GetVisibleTimeWindow(const QxChannel* channel, double& start, double& finish) const override;

    // --- IQxTraceDisplay -----------------------------------------------------
    std::int32_t GetClientWidth() const override { return static_cast<std::int32_t>(GetScreenWidth()); }
    std::int32_t GetClientHeight() const override { return static_cast<std::int32_t>(GetScreenHeight()); }
    double GetStartTime() const override { return m_time.GetStartTime(); }
    double GetVisibleDuration() const override { return m_time.GetVisibleDuration(); }
    std::uint32_t GetGridColor() const override { return QxView::GetGridColor(); }
    double GetUpperPositionLimit() const override { return m_extentTop - GetVerticalDivisions() / 2.0; }
    double GetLowerPositionLimit() const override { return m_extentBottom + GetVerticalDivisions() / 2.0; }
    bool HasWindow() const override { return true; }
    bool IsDrawingDirectly() const override { return IsDirectDrawing(); }
    void RedrawNow() override { update(); }
    void InvalidateDisplay() override { update(); }
    void InvalidateLeftBar() override;
    void UpdateVerticalScrollBar() override;
    double UpdateTimeExtent() override;
    std::size_t GetTraceCount() const override { return m_traces.size(); }
    QxTrace* GetTrace(std::size_t index) const override
    {
        return index < m_traces.size() ? m_traces[index].get() : nullptr;
    }
    void AdjustLiveTraceCount(bool up) override;
    void TraceVisibilityChanged(QxTrace& trace) override;
    void UpdatePositionText(QxChannel& channel) override;
    void UpdateDrawingPage(QxChannel& channel) override;
    bool GetAppFont(QFont& font) const override;
    // The columns of the settings table last printed, in 1/100 inch: each
    // the rectangle its heading and its cells took (the cursor rows'
    // cells in the columns they share). None overlaps another or leaves
    // the page.
    const std::vector<QRect>& PrintedTableColumns() const { return m_printout.PrintedColumns(); }

signals:
    // A drawing pass ended (tests, the benchmark).
    void painted();

protected:
    // Every channel of the system takes its colour again, with notification
    // (the pages repaint their labels on the new background).
    void OnBackgroundColorChanged() override;
    bool GetPrintTimeWindow(double& start, double& duration) const override;
    std::int32_t CountPrintRows() const override;
    bool PrintsCursorRows() const override;
    void ApplyPrintColors(bool monochrome) override;
    void RestoreScreenColors() override;
    void PrintTable(QPainter& dc, const QRect& image, std::uint32_t lineColour) override;

    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    // Whether this display is the main window's active scope display (no
    // main window: true).
    bool IsActiveDisplay();
    // Sets the pen of `trace`'s overlays: the channel colour, or inverting
    // the destination for the highlighted trace (raster devices only).
    void BeginTraceOverlay(QPainter& dc, const QxTrace& trace, std::uint32_t colour, bool dotted, bool dashDot);
    void DropTrace(std::size_t index);
    // The time extent of the visible traces; the buffers' locks are only
    // tried (m_extentBusy when one was busy: the last extent stays).
    double ComputeTimeExtent();
    // Tells the system the buffers of the visible traces.
    void PublishShownBuffers();
    // After a drawing pass: the left bar's values and the status word.
    void UpdateFrameBars();
    bool IsCardContinuousOrBusy() const;

    // Commands (scopecommands.cpp).
    void RegisterCommands();
    QxChannel* CommandChannel() const;
    // The channels the menus list from position 5 / 1 on, in system order.
    std::vector<QxTrace*> MenuTraces(bool visibleOnly) const;
    void ChooseChannelColor();

    // Edit mode (scopeedit.cpp).
    class EditHost;
    struct EditHostDeleter {
        void operator()(EditHost* host) const;
    };
    void RegisterEditCommands();
    void AppendEditMenu(QMenu& menu);
    // The edit trace is removed from the list (index): edit mode ends.
    void ForgetEditTrace(std::size_t index);
    // Double clicks in edit mode; false when the click is not one of them.
    bool EditDoubleClick(Qt::MouseButton button, std::int32_t x, std::int32_t y);

    std::uint32_t m_rangeKey;
    QxDisplayCursors m_cursors{*this};
    QxTrace* m_highlighted = nullptr;
    QxTrace* m_commandTrace = nullptr;
    bool m_zeroLines = true;
    bool m_triggerLines = true;
    double m_extentTop = 4.0;
    double m_extentBottom = -4.0;
    QxDisplayTimeWindow m_time{*this};
    // Vertical bar: the extent set last and the position (tenths).
    double m_vBarTop = 0.0;
    double m_vBarBottom = 0.0;
    std::int32_t m_vBarPos = 0x7FFFFFFF;
    std::int32_t m_vScrollPos = 0;
    std::int32_t m_cursorMenu = -1;
    bool m_zoomDisplay = false;
    // Frame bars.
    bool m_leftBarDirty = false;
    bool m_fullRedraw = false;
    bool m_closing = false;
    bool m_editingTraces = false;
    bool m_extentBusy = false;
    bool m_tracesBusy = false;
    // A cursor or the edit markers found their buffer busy: drawn as last time.
    bool m_overlaysBusy = false;
    double m_shownSamplePeriod = 0.0;
    bool m_shownExternalClock = false;
    bool m_shownSuperRes = false;
    std::int32_t m_drawnTraces = 0;
    std::atomic<int> m_paints{0};
    std::atomic<int> m_dataPaints{0};
    QxRecordPlayer m_player{*this, *this, *this};
    QxDisplayPrintout m_printout{*this};
    QxDisplaySettings m_settings{*this};
    QxDisplayTooltip m_tooltip{*this,
                               [this](QxDisplayTooltip::Content& out) { return m_mouse.GetTooltipContent(out); }};
    QxDisplayMouse m_mouse{*this, m_tooltip};
    // Send To.
    QxChannel* m_sendToChannel = nullptr;
    // Edit mode.
    QxTrace* m_editTrace = nullptr;
    std::unique_ptr<EditHost, EditHostDeleter> m_editHost;
    std::unique_ptr<QxDisplayEditMode> m_edit;
    std::vector<std::unique_ptr<QxTrace>> m_traces;
};
