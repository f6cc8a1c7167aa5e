#pragma once
// QxAxView: the spectrum view of a system. Its whole client area is the
// spectrum display control, created by class id at the initial update; the
// view draws nothing itself. It keeps a list of spectrum traces (CAxTrace),
// hands each trace's result object to the control's graphics collection at
// every synchronisation pass (graphic k shows trace k: they are matched by
// position), and drives the control's colours, grid, cursors, persistence
// and mouse mode through dispatch calls.
//
// Painting. "Invalidate" (a setting or the trace list changed) posts one
// synchronisation request (a second one before it ran is dropped); the pass
// then updates the control's window. A computed spectrum posts a pass too,
// which updates the window because that trace has new data. "Redraw at
// once" runs the pass now and repaints the control's window synchronously.
// The system's redraw path (a frame) runs a pass and repaints the window
// only when the pass found something new. A pass that found nothing new (no
// computed spectrum, no new version, no visibility, colour, band or window
// change, no invalidation since the last pass) neither updates the window
// nor asks for another pass, so a stopped system's spectrum window is idle.
// A pass never runs inside a paint, never nests, only tries each spectrum
// buffer's shared lock (zero wait), and one more pass follows when a try
// failed: the graphic keeps the buffer it had.
//
// Shown buffers. After every change of the trace list or of a trace's
// visibility the view hands the system the spectrum buffers of its shown
// traces; the refresh thread never calls the view.
//
// Threads: the GUI thread only; spectrum buffers report a computed spectrum
// through a queued sink that the view owns and detaches before it goes.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/display/fftcontrol.h"
#include "app/display/ffttrace.h"
#include "app/display/printjob.h"
#include "app/model/systemview.h"
#include "app/res/commandids.h"

class CAxSink;
class CAxStatusBar;
class IDirectQuillscanBuffer;
class IQxMainFrameSink;
class IQxSystemUiSink;
class IDirectTarnBuffer;
class QPrinter;
class QxAxChildFrm;
class QxChannel;
class QxFFTBuffer;
class QxAppContext;
class QxQueuedTraceComputedSink;
class QxSystem;
struct DefaultRestoreRequest;

// One placed item of a printed spectrum page, in 1/100 inch with y growing
// upwards (the page's top is 0): a text with its reference point at (x, y)
// (the top left of the text, or its top centre) and (x2, y2) the bottom
// right corner of the box it was painted in, a line from (x, y) to
// (x2, y2), or the word mark or the control's picture with (x, y) its top
// left and (x2, y2) its bottom right corner.
struct QxPrintedItem {
    enum class Kind { Text, Line, Logo, Picture } kind = Kind::Text;
    int x = 0, y = 0, x2 = 0, y2 = 0;
    QString text;
    std::uint32_t colour = 0;  // 0x00BBGGRR
    bool bold = false;
    bool centred = false;
    int width = 0;  // line width
};

class QxAxView : public QWidget, public IQxSystemView {
    Q_OBJECT
public:
    // `system` may be null (tests, benchmarks).
    explicit QxAxView(QxSystem* system, QWidget* parent = nullptr);
    ~QxAxView() override;

    QxSystem* GetSystem() const { return m_system; }
    // The program's services of the view's system (null: none), kept from
    // construction: a view that outlives its system still reaches them. The
    // user-interface sink and the main frame there (null: none).
    QxAppContext* GetContext() const { return m_context; }
    IQxSystemUiSink* SystemUi() const;
    IQxMainFrameSink* MainFrameSink() const;

    // The control's class; a test may change it before the initial update.
    void SetControlClassId(const CLSID& clsid) { m_controlClassId = clsid; }
    CAxCntrItem& GetControlItem() { return m_item; }
    bool HasControl() const { return m_item.Exists(); }
    QWidget* GetControlWindow() const { return m_item.Window(); }
    CAxTraceletDriver Driver() const { return CAxTraceletDriver(m_item.Dispatch()); }
    CAxSink* GetSink() const { return m_sink.get(); }

    // --- Traces -------------------------------------------------------------
    // The system's channel-trace call stays visible beside this one (a
    // spectrum view takes its traces through the overload below).
    using IQxSystemView::AddTrace;
    // A new trace of `source` (a channel's buffer); null with the "already in
    // target window" message when a trace shows that buffer already.
    CAxTrace* AddTrace(IDirectQuillscanBuffer* source, std::int32_t windowType, std::int32_t outputType,
                       std::int32_t points, std::int32_t offset, std::int32_t averageCount, bool runningAverage);
    void ShowTrace(CAxTrace* trace);
    void HideTrace(CAxTrace* trace);
    // The update hint that removes the trace of its channel.
    static constexpr std::intptr_t kHintRemoveTrace = 10;
    // Removes the trace (update hint 10 to this view only); while its buffer
    // is busy, at the next pass.
    void RemoveTrace(CAxTrace* trace);
    std::size_t GetTraceCount() const { return m_traces.size(); }
    CAxTrace* GetTrace(std::size_t index) const { return index < m_traces.size() ? m_traces[index].get() : nullptr; }
    CAxTrace* FindTrace(const QxChannel* channel) const;
    // The trace whose spectrum buffer this is (null: none of this view's).
    CAxTrace* FindTraceOfBuffer(const QxFFTBuffer* buffer) const;
    // The spectrum buffers of the shown traces, as the view last handed them
    // to its system (QxSystem::SetShownBuffers).
    const std::vector<IDirectTarnBuffer*>& GetShownBuffers() const { return m_shownBuffers; }

    // --- Control properties (defaults without a control) -----------------------
    std::uint32_t GetBackColor() const;
    void SetBackColor(std::uint32_t colour);
    std::uint32_t GetGridColor() const;
    void SetGridColor(std::uint32_t colour);
    bool GetGridVisible() const;
    void SetGridVisible(bool visible);
    double GetVerticalMinimum() const;
    double GetVerticalMaximum() const;
    void SetVerticalMinimum(double value);
    void SetVerticalMaximum(double value);
    double GetHorizontalSpan() const;
    double GetHorizontalCenter() const;
    // Kept inside the data with a beep; a request that is no number, or a
    // view window without width, changes nothing.
    void SetHorizontalSpan(double span);
    void SetHorizontalCenter(double centre);
    // The window was set by the user (the four setters above, or a zoom or
    // scroll in the control): a restored window that still waits for its
    // data is not put back over it.
    void ForgetRestoredWindow() { m_restoredWindow.reset(); }

    std::int32_t GetPersistenceMode() const { return m_persistence; }
    // The mode, given to the control as well.
    void SetPersistenceMode(std::int32_t mode);
    std::int32_t GetPrintColorMode() const { return m_printColorMode; }
    bool IsPrinting() const { return m_printing; }
    bool GetCloseWhenEmpty() const { return m_closeWhenEmpty; }
    void SetCloseWhenEmpty(bool on) { m_closeWhenEmpty = on; }
    std::int32_t GetTabIndex() const { return m_tabIndex; }
    void SetTabIndex(std::int32_t index) { m_tabIndex = index; }

    // --- Titles ------------------------------------------------------------------
    const QString& GetTitle() const { return m_title; }
    const QString& GetShortTitle() const { return m_shortTitle; }
    void SetTitles(const QString& title, const QString& shortTitle);

    // --- Paint synchronisation ---------------------------------------------------
    // A spectrum buffer computed a spectrum (the queued report).
    void OnTraceComputed(QxFFTBuffer* buffer, IDirectTarnBuffer* source);
    void InvalidateView();
    void RedrawNow();
    // One pass now; false when it was skipped (printing, inside a paint,
    // nested). Each spectrum buffer's lock is
    // tried for at most `lockWait`.
    bool RunPass(std::chrono::milliseconds lockWait = std::chrono::milliseconds::zero());
    int PassCount() const { return m_passes; }
    // Passes that found something new and updated the control's window.
    int ChangedPassCount() const { return m_changedPasses; }
    // The longest pass since the view was made (or the last reset).
    std::chrono::nanoseconds LongestPass() const { return m_longestPass; }
    void ResetPassStats() { m_longestPass = std::chrono::nanoseconds::zero(); }
    // A pass waits for a busy spectrum buffer (it runs on a timer).
    bool IsRetryScheduled() const;
    bool IsPassPosted() const { return m_passPosted; }

    // --- Commands -----------------------------------------------------------------
    void OnZoomIn();
    void OnZoomOut();
    void OnToggleCursor(std::int16_t index);
    void OnTrackMode();
    void OnOverdraw();
    void OnEraseDisplay();

    // --- Printing -----------------------------------------------------------------
    void PrintView();
    // File > Print Preview: the page in the preview window, each render one
    // print job.
    void PrintPreview();
    // One print job on `printer` (PDF in tests).
    bool PrintTo(QPrinter& printer);
    // The page painted onto `dc`, whose logical unit is 1/100 inch, as a job
    // on a colour or monochrome printer paints it (tests paint into images).
    void PrintPageOnto(QPainter& dc, const QRect& page, bool colour);
    // The page of the last job, as placed.
    const std::vector<QxPrintedItem>& PrintedPage() const { return m_printed; }

    // --- Settings (the system's composite) -----------------------------------------
    void SaveSettings(QxCompositeSettingValue& system, std::int32_t index) override;
    void RestoreSettings(QxCompositeSettingValue& system, std::int32_t index) override;
    void RestoreDefaultSettings() override;
    void ApplyDefaultSettings(const DefaultRestoreRequest& request);
    static void BuildSettingsSchema(QxCompositeSettingValue& system, std::int32_t index);
    static std::int32_t CountSavedViews(const QxCompositeSettingValue& system);
    static std::string CompositeName(std::int32_t index);
    static constexpr std::int32_t kMaxIndex = 15;

    // --- IQxSystemView ---------------------------------------------------------------
    QxViewKind GetViewKind() const override { return QxViewKind::SpectrumView; }
    bool WindowExists() const override { return m_windowExists.load(std::memory_order_acquire); }
    // A frame: a pass, and a repaint only when it found something new.
    void Repaint() override;
    void CloseFrame() override;
    void onUpdate(qx::ui::View* sender, std::intptr_t hint, void* object) override;
    void onInitialUpdate() override;
    void onActivateView(bool active) override;

    // The frame and its status bar (null outside a spectrum frame).
    QxAxChildFrm* Frame() const;
    CAxStatusBar* StatusBar() const;

    QSize sizeHint() const override { return {640, 400}; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;

private:
    class PagePrinter;
    friend class PagePrinter;
    struct PendingRemoval {
        CAxTrace* trace;
        bool closeWhenEmpty;
    };

    // Removes a trace (hints 4 and 10). With `always` it goes on every path;
    // otherwise false (nothing removed) when its buffer is busy.
    bool DropTrace(CAxTrace* trace, bool always, bool closeWhenEmpty);
    void RemoveTracesForRestore();
    void DoPendingWork();
    void PublishShownBuffers();
    void ReFit();
    std::size_t PositionOf(const CAxTrace* trace) const;
    // The result object of a trace, marshalled under its buffer's shared
    // lock, which the caller holds.
    qx::ComPtr<ITarnBuffer> ResultObject(CAxTrace& trace) const;
    // The buffer the collection's graphic at the trace's position holds.
    qx::ComPtr<ITarnBuffer> GraphicBuffer(std::size_t position, qx::ComPtr<ITarnGraphic>* graphic = nullptr) const;
    void ScheduleRetry();
    // Posts one pass (folded into one already posted) without marking the
    // window changed: the pass updates it only when it finds something new.
    // One posted for computed spectra only is dropped when another pass took
    // them first (a frame's).
    void PostPass(bool forComputed = false);
    // One pass; `changed` tells whether it found something new (and
    // updated the window).
    bool RunPass(std::chrono::milliseconds lockWait, bool& changed);
    void ChooseColour(bool grid);
    void StoreLastValues();
    double LargestShownSize() const;
    struct Window {
        double s = 1.0, f = 1.0, lo = 0.0, hi = 0.0;
    };
    bool ReadWindow(Window& w) const;
    void RegisterCommands();
    void TellAppliedMode(std::int32_t mode);

    QxSystem* m_system;
    QxAppContext* const m_context;
    CLSID m_controlClassId;
    CAxCntrItem m_item;
    qx::ComPtr<CAxSink> m_sink;
    std::shared_ptr<QxQueuedTraceComputedSink> m_computed;
    std::vector<std::unique_ptr<CAxTrace>> m_traces;
    std::vector<PendingRemoval> m_pendingRemovals;
    // What the view last told its system it shows.
    std::vector<IDirectTarnBuffer*> m_shownBuffers;
    double m_lastMin = 0.0, m_lastMax = 0.0, m_lastSpan = 0.0, m_lastCentre = 0.0;
    // The window a setup restored while a trace's buffer was still busy, its
    // spectrum had no band yet, or its band (still from data taken before
    // the restore) could not hold the window: the control fits its window to
    // a graphic handed over later, so the pass that hands over the last one
    // (or a new band) puts this window back.
    struct RestoredWindow {
        std::optional<double> span, centre, minimum, maximum;
    };
    std::optional<RestoredWindow> m_restoredWindow;
    void ApplyRestoredWindow(const RestoredWindow& w);
    // Whether a trace has no graphic in the control yet.
    bool GraphicsMissing();
    // Whether the control's window has a width (a band to show).
    bool HasWindowWidth() const;
    // Whether a restored window can be dropped: every trace has its graphic
    // and the window shows its span and centre.
    bool RestoredWindowPlaced(const RestoredWindow& w);
    QString m_title;
    QString m_shortTitle;
    bool m_printing = false;
    std::int32_t m_printColorMode = 1;
    std::int32_t m_persistence = 0;
    bool m_closeWhenEmpty = true;
    bool m_notRegisteredShown = false;
    bool m_passPosted = false;
    bool m_passForComputedOnly = false;  // the posted pass has no other reason
    bool m_inPass = false;
    // The window shows less than it should: a setting or the trace list
    // changed since the last pass that updated it.
    bool m_windowStale = true;
    // Spectrum buffers that reported a computed spectrum since the last
    // pass that read them.
    std::vector<const QxFFTBuffer*> m_computedSincePass;
    // The data version of each trace's buffer as the last pass handed it
    // to the control.
    std::vector<std::pair<const CAxTrace*, std::int64_t>> m_handedVersions;
    int m_passes = 0;
    int m_changedPasses = 0;
    std::chrono::nanoseconds m_longestPass{0};
    std::int32_t m_tabIndex = -1;
    std::atomic<bool> m_windowExists{true};
    std::vector<QxPrintedItem> m_printed;
};

// The spectrum views' part of setups before any view exists: the
// declaration of one "FFT View %02d" composite and the count of saved ones
// (the application provides one in its context).
class QxSpectrumViewSchema final : public IQxViewSettingsSchema {
public:
    void Declare(QxCompositeSettingValue& system, std::int32_t index) override
    {
        QxAxView::BuildSettingsSchema(system, index);
    }
    std::int32_t CountSaved(const QxCompositeSettingValue& system) override
    {
        return QxAxView::CountSavedViews(system);
    }
};
