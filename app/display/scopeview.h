#pragma once
// QxView: the base of every oscilloscope screen of the program. A view of a
// system document that paints double-buffered on a cached background image
// holding the graticule (and, with persistence, the accumulated traces).
// It owns the screen geometry (divisions, margins, size), the four screen
// colours and their switches, the persistence time, and the printing of a
// screen with a page header on one page. It draws no trace: the scope
// display fills the DrawTraces / DrawOverlays hooks.
//
// Drawing keeps the old pixel rules (no antialiasing, one-pixel cosmetic
// pens, the last point of a line not painted). Colours are 0x00BBGGRR.
//
// Threads: the GUI thread only. The traces only try their buffers' locks
// (a busy buffer draws what it drew last, and the view paints once more
// soon: PaintAgainSoon). A print job holds the system's redraw
// mutex from its start to its end.
//
// What the view shows, for the system's display refresh: the view tells its
// system the buffers of its visible traces (QxSystem::SetShownBuffers); the
// entry goes with the view (the registration every system view has,
// systemview.h).
//
// Scroll bars: two bars along the right and bottom edges, driven through
// the GUI layer's scroll-bar adapter (range, page and position set
// together; the user's moves arrive as scroll codes in OnHScroll and
// OnVScroll). The client area (the screen's size, painting, mouse
// coordinates) leaves them out. The wheel does nothing over the screen and
// is a line step over a bar.
//
// Commands: Print and Print direct (one page), Print Preview (a window of
// its own, every page render one print job), the print-colours dialog,
// Full Screen. A view posts Tile Vertically to the main window when it
// goes and tells the Display Properties bar when it comes and goes.
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "app/display/printjob.h"
#include "app/model/systemview.h"

class IQxMainFrameSink;
class IQxSystemUiSink;
class QPainter;
class QPrinter;
class QScrollBar;
class QxAppContext;
class QxSystem;

namespace qx {
class Mutex;
}
namespace qx::ui {
class ScrollBarAdapter;
}

// Closes the child frame that holds `view`, once: `closing` is set while
// the close runs and stays set when the frame closed (a frame that refuses
// keeps its view). Nothing without a frame.
void QxCloseViewFrame(QWidget& view, bool& closing);

class QxView : public QWidget, public IQxSystemView {
    Q_OBJECT
public:
    // `system` may be null (a view without document: tests, benchmarks).
    explicit QxView(QxSystem* system, QWidget* parent = nullptr);
    ~QxView() override;

    // While printing (the owned parts of a view draw on the page too):
    // The printable rectangle of the page being printed (1/100 inch).
    const QRect& PrintPageRect() const { return m_printPage; }
    // The application font at `weight`, sized for 1/100 inch units.
    static QFont PrintFont(QPainter& dc, int weight);

    // Which colour ChooseColor edits.
    enum ColorKind : std::int32_t { BackgroundColor = 1, GridColor = 2, XAxisColor = 3, YAxisColor = 4 };

    QxSystem* GetSystem() const { return m_system; }
    // The program's services of the view's system (null: none), kept from
    // construction: a view that outlives its system still reaches them. The
    // user-interface sink and the main frame there (null: none).
    QxAppContext* GetContext() const { return m_context; }
    IQxSystemUiSink* SystemUi() const;
    IQxMainFrameSink* MainFrameSink() const;

    // --- drawing hooks -----------------------------------------------------
    // Repaints the screen image (dc: the target while drawing directly;
    // null: the view's own image).
    virtual void DrawBackground(QPainter* dc);
    virtual void DrawGrid(QPainter& dc);
    // One row of tick marks along (x1, y1)-(x2, y2); the line itself is not
    // stroked.
    virtual void DrawAxisLine(QPainter& dc, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    virtual void TimeBaseUp() {}
    virtual void TimeBaseDown() {}
    virtual void DrawTraces(QPainter& dc) {}
    virtual void DrawOverlays(QPainter& dc) {}
    // After the screen image was re-created.
    virtual void OnScreenResized() {}
    virtual void DrawLeftMargin(QPainter& dc, int x, int y, int cx, int cy) {}
    virtual void DrawBottomMargin(QPainter& dc, int x, int y, int cx, int cy) {}
    // The print command: the print dialog, then one page.
    virtual void PrintView();
    virtual double GetMarkerTime() const { return 0.0; }

    // --- painting ------------------------------------------------------------
    // One paint pass onto `target` (the window, or a printer page while
    // drawing directly). Returns false when the pass was skipped.
    bool OnDraw(QPainter& target);
    // Sets the screen size from a client size (less the margins), re-creates
    // the screen image, redraws the background (onto `dc` while drawing
    // directly) and calls OnScreenResized. Sizes below 1 do nothing.
    void ResizeScreen(int cx, int cy, QPainter* dc = nullptr);

    // --- geometry and colours ------------------------------------------------
    std::uint32_t GetScreenWidth() const { return m_screenWidth; }
    std::uint32_t GetScreenHeight() const { return m_screenHeight; }
    std::int32_t GetVerticalDivisions() const { return m_vertDivs; }
    std::uint32_t GetHorizontalDivisions() const { return m_horzDivs; }
    void SetMargins(int left, int right, int top, int bottom);
    int GetLeftMargin() const { return m_marginLeft; }
    int GetTopMargin() const { return m_marginTop; }
    // The client area: the widget without its scroll bars.
    int ClientWidth() const;
    int ClientHeight() const;
    // Resizes the widget so that its client area is w x h.
    void ResizeClient(int w, int h);
    // A repaint of the view asks for its client area only: the scroll bars,
    // children over the rest, repaint when their own state changes (their
    // styled painting costs as much as a screen of traces). What the view
    // itself calls, and what is called on it as a view, comes here; a
    // call through QWidget repaints the whole widget.
    using QWidget::repaint;
    using QWidget::update;
    void update() { QWidget::update(0, 0, ClientWidth(), ClientHeight()); }
    void repaint() { QWidget::repaint(0, 0, ClientWidth(), ClientHeight()); }

    // --- Scroll bars ---------------------------------------------------------
    qx::ui::ScrollBarAdapter& HorizontalBar() const { return *m_hAdapter; }
    qx::ui::ScrollBarAdapter& VerticalBar() const { return *m_vAdapter; }
    QScrollBar* HorizontalScrollBar() const { return m_hBar; }
    QScrollBar* VerticalScrollBar() const { return m_vBar; }
    // The user's moves of a bar (scroll codes of platform/ui/scrollbar.h).
    virtual void OnHScroll(int code, int trackPos) {}
    virtual void OnVScroll(int code, int trackPos) {}

    void SetTitle(const QString& title) { m_title = title; }
    // The title its frame gave it.
    const QString& GetTitleText() const { return m_title; }
    void SetTabIndex(std::int32_t index) { m_tabIndex = index; }
    std::int32_t GetTabIndex() const { return m_tabIndex; }

    std::uint32_t GetBackgroundColor() const { return m_backColor; }
    std::uint32_t GetGridColor() const { return m_gridColor; }
    std::uint32_t GetXAxisColor() const { return m_xAxisColor; }
    std::uint32_t GetYAxisColor() const { return m_yAxisColor; }
    bool IsGridOn() const { return m_gridOn; }
    bool IsXAxisOn() const { return m_xAxisOn; }
    bool IsYAxisOn() const { return m_yAxisOn; }
    void SetGridOn(bool on)
    {
        m_gridOn = on;
        InvalidateBackground();
    }
    void SetXAxisOn(bool on)
    {
        m_xAxisOn = on;
        InvalidateBackground();
    }
    void SetYAxisOn(bool on)
    {
        m_yAxisOn = on;
        InvalidateBackground();
    }

    // previous = current, current = colour; with redraw the background is
    // redrawn and OnBackgroundColorChanged runs.
    void SetBackgroundColor(std::uint32_t colour, bool redraw);
    // The line colours (grid, X axis, Y axis): previous kept, background
    // redrawn.
    void SetLineColor(ColorKind which, std::uint32_t colour);
    // The colour dialog for one of the four colours, initialised with the
    // current colour; cancel keeps it. The whole view is invalidated.
    void ChooseColor(ColorKind which);

    // Persistence in ms: 0 off, -1 infinite, else the wipe interval.
    std::int32_t GetPersistence() const { return m_persistence; }
    void SetPersistence(std::int32_t ms)
    {
        m_persistence = ms;
        InvalidateBackground();
    }
    // The background (and persisted traces) is redrawn at the next paint.
    void InvalidateBackground() { m_backgroundInvalid = true; }
    bool IsDirectDrawing() const { return m_directDrawing; }
    // 1 monochrome, 2 colour: of the last print job.
    std::int32_t GetPrinterColorMode() const { return m_printerColorMode; }
    // A print job or the print preview of this view runs.
    bool IsPrintJobRunning() const { return m_printJobs > 0 || m_previewOpen; }

    // The screen image (background and persisted traces).
    const QImage& ScreenImage() const { return m_screen; }

    // A paint found a buffer busy and drew what it drew last: one more paint
    // follows soon (one at a time; a frame's paint may come first).
    void PaintAgainSoon();
    bool IsPaintAgainPending() const;
    static constexpr int kPaintAgainMs = 15;

    // --- printing ------------------------------------------------------------
    // One print job onto `printer` (a PDF printer in tests): the redraw
    // mutex is held for the job, one page is printed; print colours and the
    // screen size are put back on every way out, also when drawing throws.
    // False when the printer cannot be painted on.
    bool PrintTo(QPrinter& printer);
    // Print Preview: the preview window, run modally; every render is one
    // print job, and between renders the view paints live in its own
    // colours. A preview that cannot start shows the command-failure
    // message. False when it did not open.
    bool OnPrintPreview();
    // The print-colours dialog (enabled only after a job that found a colour
    // printer, while the dialog exists); the view is redrawn afterwards.
    void OnPrintTraceColors();
    bool CanChoosePrintColors() const;
    // The Full Screen command: the main window's toggle, and the frame
    // maximised when full screen was entered.
    void OnFullScreen();
    // The page itself onto `dc`, scaled to 1/100 inch with y downwards and
    // `page` the printable rectangle in those units (PrintTo's page; tests
    // paint it onto an image). `colour`: a colour device.
    void PrintPageOnto(QPainter& dc, const QRect& page, bool colour);
    // The page header's text: the program's long version text with the
    // edition of the running mode, then the date and the time.
    static QString PrintHeaderText();

    QSize sizeHint() const override { return {640, 400}; }

    // IQxSystemView
    void Repaint() override { repaint(); }
    void onUpdate(qx::ui::View* sender, std::intptr_t hint, void* object) override { update(); }

    // The main window is told about the view's bars (initial update).
    void onInitialUpdate() override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    // Whether the preview can open (a test hook: false gives the failure
    // message).
    virtual bool CanOpenPreview() const { return true; }

    // A background-colour change with redraw (the scope display repaints its
    // left bar and channel colours).
    virtual void OnBackgroundColorChanged() {}

    // Printing hooks of the scope display.
    // The time window shown (start at the left edge, visible duration);
    // false: no time labels.
    virtual bool GetPrintTimeWindow(double& start, double& duration) const { return false; }
    // Rows the trace table takes under the image (heading and cursor rows
    // included).
    virtual std::int32_t CountPrintRows() const { return 0; }
    // Whether the table has cursor rows: they take 30 more units below the
    // image.
    virtual bool PrintsCursorRows() const { return false; }
    // Gives every shown channel its print colour (monochrome: black).
    virtual void ApplyPrintColors(bool monochrome) {}
    // Puts the screen colours of the channels back.
    virtual void RestoreScreenColors() {}
    // The trace table; `image` is the screen image's rectangle on the page
    // in 1/100 inch, y downwards; `bold` and `font` the header fonts.
    virtual void PrintTable(QPainter& dc, const QRect& image, std::uint32_t lineColour) {}

    // Page header in 1/100 inch (y downwards from the page rectangle's top);
    // returns its height.
    int PrintPageHeader(QPainter& dc, const QRect& page);

private:
    // The view's side of a print job (printjob.h).
    class ScreenPrintClient final : public QxPrintJob::Client {
    public:
        explicit ScreenPrintClient(QxView& view) : m_view(view) {}
        void BeginPrinting(std::int32_t colorMode) override;
        void PrintPage(QPainter& dc, const QRect& page, std::int32_t pageNumber) override;
        void EndPrinting() override;

    private:
        QxView& m_view;
    };
    void PrintPage(QPainter& dc, const QRect& page, std::int32_t pageNumber);
    void PlaceScrollBars();
    // The screen colours saved before a page's print colours, and put back.
    void SaveScreenColors();
    void PutBackScreenColors();

    QxSystem* m_system = nullptr;
    QxAppContext* m_context = nullptr;
    bool m_directDrawing = false;
    QPainter* m_directDc = nullptr;
    std::int32_t m_printerColorMode = 2;
    QRect m_printPage;
    int m_marginLeft = 0;
    int m_marginRight = 0;
    int m_marginTop = 0;
    int m_marginBottom = 0;
    std::int32_t m_tabIndex = -1;
    QString m_title;
    std::int32_t m_vertDivs = 8;
    std::uint32_t m_horzDivs = 10;
    QImage m_screen;  // background: graticule, axes, persisted traces
    QImage m_frame;   // the copy traces and overlays are drawn into
    std::uint32_t m_screenWidth = 0;
    std::uint32_t m_screenHeight = 0;
    bool m_gridOn = true;
    std::uint32_t m_gridColor = 0xA0A0A0;
    std::uint32_t m_prevGridColor = 0xA0A0A0;
    bool m_xAxisOn = true;
    std::uint32_t m_xAxisColor = 0xA0A0A0;
    std::uint32_t m_prevXAxisColor = 0xA0A0A0;
    bool m_yAxisOn = true;
    std::uint32_t m_yAxisColor = 0xA0A0A0;
    std::uint32_t m_prevYAxisColor = 0xA0A0A0;
    std::uint32_t m_backColor = 0;
    std::uint32_t m_prevBackColor = 0;
    bool m_backgroundInvalid = false;
    std::int64_t m_lastBackgroundMs = 0;
    std::int32_t m_persistence = 0;
    QScrollBar* m_hBar = nullptr;
    QScrollBar* m_vBar = nullptr;
    qx::ui::ScrollBarAdapter* m_hAdapter = nullptr;
    qx::ui::ScrollBarAdapter* m_vAdapter = nullptr;
    int m_printJobs = 0;
    bool m_previewOpen = false;
    bool m_printColorsSet = false;
};
