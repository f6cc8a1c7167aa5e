/*
 * Draws a scope screen inside a widget with two scroll bars, and the same screen on paper.
 * DrawBackground paints fill, grid and axis ticks into m_screen; OnDraw adds the traces, copies to
 * m_frame, puts the overlays on top and sends the result to the window. With m_directDrawing set,
 * the same methods draw straight onto a printer's painter instead and leave both images alone.
 * ResizeScreen fixes the screen size and must have run before OnDraw, which paintEvent,
 * resizeEvent and PrintPage see to. Printing borrows the view's size and colour fields, so these
 * are put back afterwards.
 */
#include "app/display/scopeview.h"
#include "app/model/applicationcore.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "app/core/helpers.h"
#include "app/display/childframe.h"
#include "app/display/printjob.h"
#include "app/display/printpreview.h"
#include "app/model/appcontext.h"
#include "app/model/modelsinks.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/res/commandids.h"
#include "app/res/resource_ids.h"
#include "app/widgets/corewidgets.h"
#include "platform/gfx/gfx.h"
#include "platform/sync/sync.h"
#include "platform/ui/appfont.h"
#include "platform/ui/dialog.h"
#include "platform/ui/ids.h"
#include "platform/ui/mdi.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/services.h"
#include "platform/ui/widgetservices.h"

namespace {

// Nested painting (a paint started from inside a paint) is skipped.
bool g_painting = false;

// The flag is shared by all views, so a paint of one view inside another's is skipped too. Only
// the guard that found the flag clear resets it; a nested guard leaves it set for the outer paint
// still running.
class PaintingGuard {
public:
    PaintingGuard() : m_entered(!g_painting) { g_painting = true; }
    ~PaintingGuard()
    {
        if (m_entered)
            g_painting = false;
    }
    bool Entered() const { return m_entered; }

private:
    bool m_entered;
};

// Copies a same-sized image over another without sharing or reallocating.
void CopyPixels(QImage& to, const QImage& from)
{
    // Equal size and format give both images the same row stride, which the single memcpy of the
    // whole buffer depends on.
    if (to.size() != from.size() || to.format() != from.format())
        to = QImage(from.size(), from.format());
    // A plain assignment would share the pixels, and the next painter opened on either image would
    // first have to make a deep copy.
    std::memcpy(to.bits(), from.constBits(), static_cast<std::size_t>(from.sizeInBytes()));
}

}  // namespace

// Without a system the context is null as well, and SystemUi and MainFrameSink then return null;
// their callers test for that.
QxView::QxView(QxSystem* system, QWidget* parent)
    : QWidget(parent), m_system(system), m_context(system ? system->GetContext() : nullptr)
{
    // Qt no longer clears the widget before a paint, so paintEvent has to fill the margins and the
    // corner between the bars itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(200, 120);
    m_hBar = new QScrollBar(Qt::Horizontal, this);
    m_vBar = new QScrollBar(Qt::Vertical, this);
    m_hAdapter = new qx::ui::ScrollBarAdapter(m_hBar, [this](int code, int track) { OnHScroll(code, track); });
    m_vAdapter = new qx::ui::ScrollBarAdapter(m_vBar, [this](int code, int track) { OnVScroll(code, track); });
    for (QScrollBar* bar : {m_hBar, m_vBar}) {
        bar->setFocusPolicy(Qt::NoFocus);
        bar->installEventFilter(this);
    }
    PlaceScrollBars();
    addCommand(kCmdPrint, [this] { PrintView(); });
    addCommand(kCmdPrintDirect, [this] { PrintView(); });
    addCommand(kCmdPrintPreview, [this] { OnPrintPreview(); });
    addCommand(kCmdPrintTraceColors, [this] { OnPrintTraceColors(); });
    addUpdate(kCmdPrintTraceColors, [this](qx::ui::CmdUI& ui) { ui.enable(CanChoosePrintColors()); });
    addCommand(kCmdFullScreen, [this] { OnFullScreen(); });
}

QxView::~QxView()
{
    // The remaining windows are tiled again (posted: views closed in one
    // command tile once), and the view's page set leaves the Display
    // Properties bar.
    if (IQxSystemUiSink* ui = SystemUi())
        ui->RemoveViewBar(this);
    if (IQxMainFrameSink* main = MainFrameSink())
        main->TileVertically();
}

void QxView::onInitialUpdate()
{
    if (IQxSystemUiSink* ui = SystemUi())
        ui->AddViewBar(this);
}

IQxSystemUiSink* QxView::SystemUi() const { return m_context ? m_context->SystemUi() : nullptr; }

IQxMainFrameSink* QxView::MainFrameSink() const { return m_context ? m_context->MainFrame() : nullptr; }

// ---------------------------------------------------------------------------
// Client area and scroll bars
// ---------------------------------------------------------------------------

int QxView::ClientWidth() const { return std::max(0, width() - (m_vBar ? m_vBar->sizeHint().width() : 0)); }

// Taken from the bar's size hint, not its geometry, so the value holds before the bars are placed.
// A widget smaller than its bar gives 0, not a negative size.
int QxView::ClientHeight() const { return std::max(0, height() - (m_hBar ? m_hBar->sizeHint().height() : 0)); }

// The inverse of ClientWidth and ClientHeight: with bars 16 thick, asking for 284 by 184 makes the
// widget 300 by 200.
void QxView::ResizeClient(int w, int h) { resize(w + m_vBar->sizeHint().width(), h + m_hBar->sizeHint().height()); }

// The bars stop short of each other, which leaves a corner at the bottom right that neither
// covers; paintEvent fills it.
void QxView::PlaceScrollBars()
{
    const int cw = ClientWidth();
    const int ch = ClientHeight();
    m_hBar->setGeometry(0, ch, cw, height() - ch);
    m_vBar->setGeometry(cw, 0, width() - cw, ch);
}

void QxView::wheelEvent(QWheelEvent* e)
{
    // Nothing over the screen (and nothing goes to the frame either).
    e->accept();
}

// Handles wheel events meant for the two bars and swallows them, so that QScrollBar does not also
// scroll by its own step.
bool QxView::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::Wheel && (watched == m_hBar || watched == m_vBar)) {
        // Over a bar the wheel is one line step.
        const auto* w = static_cast<QWheelEvent*>(e);
        const QPoint d = w->angleDelta();
        // The vertical angle wins and the horizontal one is used only when it is 0. Just the sign
        // counts: a delta of 120 and one of 360 both move one line.
        const int delta = d.y() != 0 ? d.y() : d.x();
        if (delta != 0) {
            qx::ui::ScrollBarAdapter& a = watched == m_hBar ? *m_hAdapter : *m_vAdapter;
            a.scroll(delta > 0 ? qx::ui::SB_LINEUP : qx::ui::SB_LINEDOWN);
        }
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

namespace {
constexpr std::uint32_t kPaintAgainTimer = 0x7101;
}

// Requests made while the timer runs are dropped, not added, so a burst of calls ends in one
// repaint and cannot push it back.
void QxView::PaintAgainSoon()
{
    if (qx::ui::clock().hasTimer(this, kPaintAgainTimer))
        return;
    qx::ui::setTimer(this, kPaintAgainTimer, kPaintAgainMs, [this] {
        // Killing the timer on its first tick makes it a one-shot, and doing so before update()
        // lets a later request arm it again.
        qx::ui::killTimer(this, kPaintAgainTimer);
        update();
    });
}

bool QxView::IsPaintAgainPending() const
{
    return qx::ui::clock().hasTimer(const_cast<QxView*>(this), kPaintAgainTimer);
}

// Walks up the parents to the nearest child frame and closes it. The flag is raised before close()
// so that a call arriving during the close returns at once; afterwards it holds the result, so a
// refused close can be tried again.
void QxCloseViewFrame(QWidget& view, bool& closing)
{
    if (closing)
        return;
    for (QWidget* w = view.parentWidget(); w; w = w->parentWidget()) {
        if (auto* frame = qobject_cast<qx::ui::ChildFrame*>(w)) {
            closing = true;
            closing = frame->close();
            return;
        }
    }
}

// The images are the client area less the margins, so new margins rebuild them at once; persisted
// traces are lost with the old image.
void QxView::SetMargins(int left, int right, int top, int bottom)
{
    m_marginLeft = std::max(0, left);
    m_marginRight = std::max(0, right);
    m_marginTop = std::max(0, top);
    m_marginBottom = std::max(0, bottom);
    ResizeScreen(ClientWidth(), ClientHeight());
}

// ---------------------------------------------------------------------------
// Background
// ---------------------------------------------------------------------------

void QxView::ResizeScreen(int cx, int cy, QPainter* dc)
{
    // With cx 500 and side margins of 40 and 10 the screen is 450 wide.
    const int w = cx - m_marginLeft - m_marginRight;
    const int h = cy - m_marginTop - m_marginBottom;
    // When the margins leave no pixel, the previous size and images stay as they are, so the
    // stored width and height are not overwritten with 0 or less.
    if (w < 1 || h < 1)
        return;
    m_screenWidth = static_cast<std::uint32_t>(w);
    m_screenHeight = static_cast<std::uint32_t>(h);
    // On paper only the stored width and height change. The window's images survive a print job,
    // but the stored size no longer matches them until ResizeScreen runs again.
    if (!m_directDrawing) {
        m_screen = QImage(w, h, QImage::Format_RGB32);
        m_frame = QImage(w, h, QImage::Format_RGB32);
    }
    // New images hold undefined pixels. This fills m_screen; m_frame gets its content from the
    // copy in OnDraw.
    DrawBackground(dc);
    OnScreenResized();
}

void QxView::DrawBackground(QPainter* dc)
{
    // Declared out here because p may point to it until the end of the method; its destructor then
    // ends painting on m_screen.
    QPainter own;
    QPainter* p = nullptr;
    if (m_directDrawing) {
        p = dc ? dc : m_directDc;
    } else {
        if (m_screen.isNull() || !own.begin(&m_screen)) {
            update();  // the image could not be had: paint again later
            return;
        }
        p = &own;
    }
    if (!p)
        return;
    qx::prepareAliased(*p);
    const int w = static_cast<int>(m_screenWidth);
    const int h = static_cast<int>(m_screenHeight);
    // With persistence on, the traces live in m_screen itself, so this fill is also what wipes
    // them.
    p->fillRect(0, 0, w, h, qx::colorFromOle(m_backColor));
    if (m_gridOn)
        DrawGrid(*p);
    DrawAxisLine(*p, 0, 0, w, 0);
    DrawAxisLine(*p, 0, h, w, h);
    if (m_xAxisOn) {
        // The integer half puts the axis on a division line: 8 divisions on 400 pixels give 50 x 4
        // = 200, the middle, while 5 divisions give 80 x 2 = 160, not 200.
        const int y = static_cast<int>(static_cast<float>(h) / static_cast<float>(m_vertDivs) *
                                       static_cast<float>(m_vertDivs / 2));
        DrawAxisLine(*p, 0, y, w, y);
    }
    DrawAxisLine(*p, 0, 0, 0, h);
    DrawAxisLine(*p, w, 0, w, h);
    if (m_yAxisOn) {
        const int x = static_cast<int>(static_cast<float>(w) / static_cast<float>(m_horzDivs) *
                                       static_cast<float>(m_horzDivs / 2));
        DrawAxisLine(*p, x, 0, x, h);
    }
    // Restarts the interval after which OnDraw wipes persisted traces.
    m_lastBackgroundMs = qx::ui::clock().nowMs();
}

// Sets dots along the division lines only, five steps to a division, with a small plus where two
// lines cross. For 10 by 8 divisions, column 0 gets a dot in all 40 rows and column 1 only in rows
// 0, 5, 10 and so on, 8 in all.
void QxView::DrawGrid(QPainter& dc)
{
    const float dx = static_cast<float>(m_screenWidth) / static_cast<float>(m_horzDivs) / 5.0f;
    const float dy = static_cast<float>(m_screenHeight) / static_cast<float>(m_vertDivs) / 5.0f;
    const std::int32_t columns = 5 * static_cast<std::int32_t>(m_horzDivs);
    const std::int32_t rows = 5 * m_vertDivs;
    const QColor colour = qx::colorFromOle(m_gridColor);

    if (m_directDrawing) {
        // On paper each dot is a one-unit line, each plus two short lines.
        dc.setPen(qx::cosmeticPen(colour));
        for (std::int32_t i = 0; i < columns; ++i) {
            const int x = static_cast<int>(static_cast<float>(i) * dx);
            const bool major_i = i % 5 == 0;
            for (std::int32_t j = 0; j < rows; j += major_i ? 1 : 5) {
                const bool major_j = j % 5 == 0;
                if (!major_i && !major_j)
                    continue;
                const int y = static_cast<int>(static_cast<float>(j) * dy);
                if (major_i && major_j) {
                    const QPoint plus[4] = {{x - 1, y}, {x + 2, y}, {x, y - 1}, {x, y + 2}};
                    qx::drawSegments(dc, plus, 4);
                } else {
                    const QPoint dot[2] = {{x, y}, {x + 1, y}};
                    qx::drawSegments(dc, dot, 2);
                }
            }
        }
        return;
    }

    // Single pixels: collected and set in one call.
    std::vector<QPoint> dots;
    try {
        // An upper bound, so the vector does not grow inside the loop. For 10 by 8 divisions it
        // reserves 1520 points, while the loop adds 400 + 320 dots and 4 x 80 arm pixels, 1040
        // together.
        dots.reserve(static_cast<std::size_t>(columns) * 2 + static_cast<std::size_t>(rows) * 2 +
                     static_cast<std::size_t>(columns / 5 + 1) * static_cast<std::size_t>(rows) +
                     static_cast<std::size_t>(rows / 5 + 1) * static_cast<std::size_t>(columns) * 2);
        for (std::int32_t i = 0; i < columns; ++i) {
            const int x = static_cast<int>(static_cast<float>(i) * dx);
            const bool major_i = i % 5 == 0;
            for (std::int32_t j = 0; j < rows; j += major_i ? 1 : 5) {
                const bool major_j = j % 5 == 0;
                if (!major_i && !major_j)
                    continue;
                const int y = static_cast<int>(static_cast<float>(j) * dy);
                dots.emplace_back(x, y);
                if (major_i && major_j) {
                    dots.emplace_back(x - 1, y);
                    dots.emplace_back(x + 1, y);
                    dots.emplace_back(x, y - 1);
                    dots.emplace_back(x, y + 1);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory costs the grid alone; DrawBackground goes on to the axis lines.
        return;
    }
    QPen pen(colour, 0);  // square caps: a point paints its pixel
    dc.setPen(pen);
    dc.drawPoints(dots.data(), static_cast<int>(dots.size()));
}

// Draws only the ticks across the line, not the line itself. The end points give the direction and
// the fixed coordinate; the length comes from the stored screen size.
void QxView::DrawAxisLine(QPainter& dc, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    const bool vertical = x1 == x2;
    const std::int32_t n = vertical ? 5 * m_vertDivs : 5 * static_cast<std::int32_t>(m_horzDivs);
    if (n <= 0)
        return;
    const std::int64_t extent = vertical ? m_screenHeight : m_screenWidth;
    std::vector<QPoint> ticks;
    try {
        ticks.resize(static_cast<std::size_t>(n) * 2);
    } catch (const std::bad_alloc&) {
        return;  // this line only is dropped
    }
    for (std::int32_t k = 0; k < n; ++k) {
        // Half the tick's length: ticks on a division reach 4 to each side, the four between them
        // 2.
        const int l = k % 5 == 0 ? 4 : 2;
        // Each position is computed from k afresh, so rounding does not add up: over 401 pixels
        // with n = 40, tick 5 lies at 2005 / 40 = 50 and tick 39 at 390. The 64-bit extent keeps
        // the product from overflowing.
        const int at = static_cast<int>(k * extent / n);
        QPoint* seg = &ticks[static_cast<std::size_t>(k) * 2];
        if (vertical) {
            seg[0] = QPoint(x1 - l, at);
            seg[1] = QPoint(x1 + l, at);
        } else {
            seg[0] = QPoint(at, y1 - l);
            seg[1] = QPoint(at, y1 + l);
        }
    }
    dc.setPen(qx::cosmeticPen(vertical ? m_yAxisColor : m_xAxisColor));
    qx::drawSegments(dc, ticks.data(), static_cast<int>(ticks.size()));
}

// ---------------------------------------------------------------------------
// Painting
// ---------------------------------------------------------------------------

bool QxView::OnDraw(QPainter& target)
{
    PaintingGuard guard;
    if (!guard.Entered())
        return false;

    // A persistence of 0 keeps nothing and -1 is exempt from the timed wipe. With 500, traces pile
    // up until a paint comes more than 500 ms after the last background; the wipe happens in that
    // paint, not by itself.
    const bool timedWipe =
        m_persistence != 0 && m_persistence != -1 && qx::ui::clock().nowMs() - m_lastBackgroundMs > m_persistence;
    if (m_backgroundInvalid || timedWipe) {
        DrawBackground(nullptr);
        m_backgroundInvalid = false;
    }

    if (m_directDrawing) {
        DrawTraces(target);
        DrawOverlays(target);
    } else {
        if (m_screen.isNull()) {
            update();
            return false;
        }
        // With persistence the traces are drawn into m_screen and stay there for the next paint.
        // Without it they go into m_frame over a fresh copy of the background, and m_screen stays
        // free of traces.
        const bool persistent = m_persistence != 0;
        if (!persistent)
            CopyPixels(m_frame, m_screen);
        {
            // The inner block ends this painter before the pixels are copied and before the
            // overlay painter opens; a QImage takes one active painter at a time.
            QPainter traces(persistent ? &m_screen : &m_frame);
            if (!traces.isActive()) {
                update();
                return false;
            }
            qx::prepareAliased(traces);
            DrawTraces(traces);
        }
        if (persistent)
            CopyPixels(m_frame, m_screen);  // overlays never persist
        QPainter overlays(&m_frame);
        qx::prepareAliased(overlays);
        DrawOverlays(overlays);
    }

    const int w = static_cast<int>(m_screenWidth);
    const int h = static_cast<int>(m_screenHeight);
    if (m_marginTop > 0)
        target.fillRect(0, 0, m_marginLeft + w + m_marginRight, m_marginTop, Qt::black);
    if (m_marginRight > 0)
        target.fillRect(m_marginLeft + w, 0, m_marginRight, m_marginTop + h + m_marginBottom, Qt::black);
    if (m_marginLeft > 0)
        DrawLeftMargin(target, 0, m_marginTop, m_marginLeft, h);
    if (m_marginBottom > 0)
        DrawBottomMargin(target, m_marginLeft, m_marginTop + h, w, m_marginBottom);

    // Drawn after the margins, so anything the margin methods paint into the screen area is
    // covered. On paper the traces are already on the target.
    if (!m_directDrawing)
        target.drawImage(m_marginLeft, m_marginTop, m_frame);
    return true;
}

void QxView::paintEvent(QPaintEvent* e)
{
    // A window that was never shown has had no size message yet.
    const int cw = ClientWidth();
    const int ch = ClientHeight();
    // Only under a scroll bar (a bar repaints over its parent): nothing of
    // the screen to draw.
    if (e && !e->region().intersects(QRect(0, 0, cw, ch))) {
        // This path returns before the usual corner fill, so a corner inside the region has to be
        // painted here.
        if (cw < width() && ch < height() && e->region().intersects(QRect(cw, ch, width() - cw, height() - ch))) {
            QPainter p(this);
            p.fillRect(cw, ch, width() - cw, height() - ch, qx::systemColor(qx::SysColorButtonFace));
        }
        return;
    }
    // Rebuilding wipes persisted traces, so it is done only when the image is absent or does not
    // match the client area less the margins.
    if (m_screen.isNull() ||
        m_screen.size() != QSize(cw - m_marginLeft - m_marginRight, ch - m_marginTop - m_marginBottom))
        ResizeScreen(cw, ch);
    QPainter p(this);
    qx::prepareAliased(p);
    // The corner between the two bars.
    if (cw < width() && ch < height())
        p.fillRect(cw, ch, width() - cw, height() - ch, qx::systemColor(qx::SysColorButtonFace));
    // Keeps OnDraw off the scroll bars and the corner just filled.
    p.setClipRect(0, 0, cw, ch);
    OnDraw(p);
}

void QxView::resizeEvent(QResizeEvent* e)
{
    PlaceScrollBars();
    // A resize to the same size (Qt sends them, for example when a hidden
    // window is grabbed) keeps the screen, and with it persisted traces.
    const int cw = ClientWidth();
    const int ch = ClientHeight();
    const QSize screen(cw - m_marginLeft - m_marginRight, ch - m_marginTop - m_marginBottom);
    // The comparison is with the image, not the old widget size, so the margins count too.
    if (!m_screen.isNull() && m_screen.size() == screen && !m_directDrawing) {
        QWidget::resizeEvent(e);
        return;
    }
    ResizeScreen(cw, ch);
    QWidget::resizeEvent(e);
}

// ---------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------

void QxView::SetBackgroundColor(std::uint32_t colour, bool redraw)
{
    // The old colour goes into the same field that SaveScreenColors fills for printing. Without
    // redraw the new colour is stored only and shows at the next background.
    m_prevBackColor = m_backColor;
    m_backColor = colour;
    if (redraw) {
        DrawBackground(nullptr);
        OnBackgroundColorChanged();
    }
}

void QxView::SetLineColor(ColorKind which, std::uint32_t colour)
{
    switch (which) {
        case GridColor:
            m_prevGridColor = m_gridColor;
            m_gridColor = colour;
            break;
        case XAxisColor:
            m_prevXAxisColor = m_xAxisColor;
            m_xAxisColor = colour;
            break;
        case YAxisColor:
            m_prevYAxisColor = m_yAxisColor;
            m_yAxisColor = colour;
            break;
        // Leaves early because SetBackgroundColor redraws by itself; falling through would draw
        // the background twice.
        case BackgroundColor:
            SetBackgroundColor(colour, true);
            return;
    }
    DrawBackground(nullptr);
}

void QxView::ChooseColor(ColorKind which)
{
    std::uint32_t current = 0;
    switch (which) {
        case BackgroundColor:
            current = m_backColor;
            break;
        case GridColor:
            current = m_gridColor;
            break;
        case XAxisColor:
            current = m_xAxisColor;
            break;
        case YAxisColor:
            current = m_yAxisColor;
            break;
        default:
            return;
    }
    const std::optional<QColor> chosen = qx::ui::dialogService().color(this, qx::colorFromOle(current));
    // A cancelled dialog yields the current colour, which is then set like a chosen one: the
    // previous colour becomes equal to it and the background is redrawn.
    const std::uint32_t colour = chosen ? qx::oleFromColor(*chosen) : current;
    if (which == BackgroundColor) {
        SetBackgroundColor(colour, true);
        // The General page's time-base label uses the background colour.
        if (IQxSystemUiSink* ui = SystemUi())
            ui->UpdateTimebase(this);
    } else {
        SetLineColor(which, colour);
    }
    update();
}

// ---------------------------------------------------------------------------
// Printing
// ---------------------------------------------------------------------------

void QxView::PrintView()
{
    ScreenPrintClient client(*this);
    QxPrintJob::Print(this, m_system, client);
}

QFont QxView::PrintFont(QPainter&, int weight) { return QxPrintFont(weight); }

QString QxView::PrintHeaderText() { return QxPrintHeaderText(); }

// Returns the height used, which PrintPage takes off the top of the page. With a text height of 30
// the rule lies at 80 and the result is 105, leaving 25 units below the rule.
int QxView::PrintPageHeader(QPainter& dc, const QRect& page)
{
    const bool mono = m_printerColorMode == 1;
    const QColor colour = mono ? QColor(Qt::black) : QColor(255, 0, 0);
    const QFont bold = PrintFont(dc, 700);
    dc.setFont(bold);
    const QFontMetrics fm = dc.fontMetrics();
    const int textHeight = fm.height();

    QPen line(colour, 2);
    line.setCapStyle(Qt::FlatCap);
    dc.setPen(line);
    const int lineY = page.top() + textHeight + 50;
    dc.drawLine(page.left(), lineY, page.right(), lineY);

    const QString text = PrintHeaderText();
    const int markLeft = page.right() - 150;
    dc.setPen(colour);
    // The text may run up to 10 units before the mark. Its baseline still comes from the unshrunk
    // font's metrics, so a smaller font sits on the same line above the rule.
    dc.setFont(QxFitPrintFont(bold, text, markLeft - 10 - page.left(), dc.device()));
    dc.drawText(page.left(), page.top() + 50 + fm.ascent(), text);
    dc.setFont(bold);
    DrawLogoMark(colour, QRect(QPoint(markLeft, page.top() + 26), QPoint(page.right() - 11, page.top() + 60)), &dc);
    return textHeight + 75;
}

void QxView::SaveScreenColors()
{
    // Only screen colours become "previous": a second render in a row finds
    // the print colours still set and keeps what was saved.
    if (m_printColorsSet)
        return;
    m_prevBackColor = m_backColor;
    m_prevGridColor = m_gridColor;
    m_prevXAxisColor = m_xAxisColor;
    m_prevYAxisColor = m_yAxisColor;
    m_printColorsSet = true;
}

void QxView::PutBackScreenColors()
{
    // PrintPage gets here on every exit, also for pages after the first, where no colours were
    // saved and the previous ones must not be copied back.
    if (!m_printColorsSet)
        return;
    RestoreScreenColors();
    m_backColor = m_prevBackColor;
    m_gridColor = m_prevGridColor;
    m_xAxisColor = m_prevXAxisColor;
    m_yAxisColor = m_prevYAxisColor;
    m_printColorsSet = false;
}

void QxView::PrintPage(QPainter& dc, const QRect& pageIn, std::int32_t pageNumber)
{
    // Whatever happens on the page, the view leaves it drawing on the screen
    // in its own colours.
    struct PageEnd {
        QxView& view;
        ~PageEnd()
        {
            view.PutBackScreenColors();
            view.m_directDrawing = false;
            view.m_directDc = nullptr;
        }
    } pageEnd{*this};
    m_directDrawing = true;
    // OnDraw redraws an outdated background without passing a painter; DrawBackground then finds
    // the page through this pointer.
    m_directDc = &dc;
    m_printPage = pageIn;
    QRect page = pageIn;
    page.setTop(page.top() + PrintPageHeader(dc, page));
    // Further pages carry the header alone.
    if (pageNumber != 1)
        return;

    // The screen image keeps the proportion 5:4 within what is left under
    // the header once the table's rows (and the room of its cursor rows)
    // are taken off.
    const std::int32_t rows = CountPrintRows();
    double availW = page.width() - 30;
    double availH = page.height() - 56 - 20.0 * rows - (PrintsCursorRows() ? 30 : 0);
    // Many table rows can push the height below zero. The floor of 10 by 8 is itself 5:4 and keeps
    // the image from being empty.
    if (availW < 10 || availH < 8) {
        availW = std::max(availW, 10.0);
        availH = std::max(availH, 8.0);
    }
    int imageW = static_cast<int>(availW);
    int imageH = static_cast<int>(availH);
    // The tighter side decides. With 970 by 644 available the ratio is about 1.51, so the height
    // stays and the width becomes 805; a narrower area keeps its width and gets width / 1.25.
    if (availW / availH >= 1.25)
        imageW = static_cast<int>(availH * 1.25);
    else
        imageH = static_cast<int>(availW / 1.25);
    const QRect image(page.left() + 30, page.top(), imageW, imageH);

    // Print colours.
    const bool mono = m_printerColorMode == 1;
    const std::uint32_t lineColour = mono ? 0x000000u : 0x808080u;
    // Must come before the assignments below, or the print colours would be saved as the screen's.
    SaveScreenColors();
    m_backColor = 0xFFFFFF;
    m_gridColor = m_xAxisColor = m_yAxisColor = lineColour;
    ApplyPrintColors(mono);

    dc.save();
    dc.translate(image.topLeft());
    dc.setClipRect(QRect(-5, -5, imageW + 10, imageH + 10));
    // ResizeScreen takes the margins off again, so the stored screen is exactly imageW by imageH.
    // It also lays the background on the page, which OnDraw does not normally repeat.
    ResizeScreen(imageW + m_marginLeft + m_marginRight, imageH + m_marginTop + m_marginBottom, &dc);
    dc.translate(m_marginLeft, m_marginTop);
    OnDraw(dc);
    dc.restore();

    // Time labels under the image, each centred under its division line
    // but never past the page's edges; the font shrinks until no label runs
    // into its neighbour.
    double start = 0.0;
    double duration = 0.0;
    if (GetPrintTimeWindow(start, duration) && m_horzDivs > 0) {
        std::vector<QString> labels;
        // Both ends are labelled, so 10 divisions give 11 labels.
        for (std::uint32_t i = 0; i <= m_horzDivs; ++i)
            labels.push_back(QString::fromStdString(FormatEngineeringValue(start + i * (duration / m_horzDivs), "s")));
        constexpr int kLabelGap = 4;
        const QFont base = PrintFont(dc, 700);
        QFont font = base;
        std::vector<int> from(labels.size());
        for (double scale = 1.0;; scale *= 0.9) {
            // Scaled from the base size each time, so rounding does not build up: 20 becomes 18,
            // then 16. The floor of 4 ends the loop even when the labels still touch.
            font.setPixelSize(std::max(4, static_cast<int>(std::lround(base.pixelSize() * scale))));
            dc.setFont(font);
            const QFontMetrics fm = dc.fontMetrics();
            bool apart = true;
            for (std::size_t i = 0; i < labels.size(); ++i) {
                const int x = image.left() + static_cast<int>(static_cast<std::int64_t>(i) * imageW / m_horzDivs);
                const int w = fm.horizontalAdvance(labels[i]);
                // Centred on the division line, then held within the page. A first label 80 wide,
                // 30 units in from the page's left edge, would start 10 units outside it and is
                // moved to the edge.
                from[i] = std::max(page.left(), std::min(x - w / 2, page.left() + page.width() - w));
                if (i > 0 && from[i - 1] + fm.horizontalAdvance(labels[i - 1]) + kLabelGap > from[i])
                    apart = false;
            }
            if (apart || font.pixelSize() <= 4)
                break;
        }
        dc.setPen(qx::colorFromOle(lineColour));
        // QRect's bottom() is the last row inside the image, hence the 1 before the gap of 6.
        const int baseline = image.bottom() + 1 + 6 + dc.fontMetrics().ascent();
        for (std::size_t i = 0; i < labels.size(); ++i)
            dc.drawText(from[i], baseline, labels[i]);
    }
    PrintTable(dc, image, lineColour);
}

// Draws the first page without a print job. The mode stays set afterwards: 2 for colour, 1 for
// black, as PrintPage and CanChoosePrintColors read it.
void QxView::PrintPageOnto(QPainter& dc, const QRect& page, bool colour)
{
    m_printerColorMode = colour ? 2 : 1;
    qx::prepareAliased(dc);
    PrintPage(dc, page, 1);
}

bool QxView::PrintTo(QPrinter& printer)
{
    ScreenPrintClient client(*this);
    return QxPrintJob::PrintTo(printer, m_system, client);
}

void QxView::ScreenPrintClient::BeginPrinting(std::int32_t colorMode)
{
    m_view.m_printerColorMode = colorMode;
    ++m_view.m_printJobs;
}

void QxView::ScreenPrintClient::PrintPage(QPainter& dc, const QRect& page, std::int32_t pageNumber)
{
    m_view.PrintPage(dc, page, pageNumber);
}

void QxView::ScreenPrintClient::EndPrinting()
{
    // The screen image becomes the window's again.
    --m_view.m_printJobs;
    // Printing left the stored screen size at the paper's. This sets the window's size and builds
    // new images, so persisted traces start afresh.
    m_view.ResizeScreen(m_view.ClientWidth(), m_view.ClientHeight());
    m_view.update();
}

bool QxView::OnPrintPreview()
{
    if (m_previewOpen)
        return false;
    if (!CanOpenPreview()) {
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_COMMAND_FAILED));
        return false;
    }
    // The view may go while the preview runs: every hook asks first.
    const QPointer<QxView> self(this);
    QxPrintPreview::Hooks hooks;
    hooks.render = [self](QPrinter& printer) { return self && self->PrintTo(printer); };
    hooks.print = [self] {
        if (self)
            self->PrintView();
    };
    hooks.colors = [self] {
        if (self)
            self->OnPrintTraceColors();
    };
    hooks.colorsEnabled = [self] { return self && self->CanChoosePrintColors(); };
    m_previewOpen = true;
    // Clears the flag however Run ends, so the preview can be opened again, and touches nothing if
    // the view has gone meanwhile.
    struct PreviewEnd {
        QPointer<QxView> view;
        ~PreviewEnd()
        {
            if (view) {
                view->m_previewOpen = false;
                view->update();
            }
        }
    } previewEnd{self};
    return QxPrintPreview::Run(this, std::move(hooks));
}

// The mode is the one left by the last print or preview, so the choice becomes available only
// after a colour one.
bool QxView::CanChoosePrintColors() const
{
    IQxSystemUiSink* ui = SystemUi();
    return m_printerColorMode == 2 && ui && ui->HasPrintTraceColorsDialog();
}

void QxView::OnPrintTraceColors()
{
    if (!CanChoosePrintColors())
        return;
    // The view may be destroyed while the dialog is open, so it is tested before the repaint.
    const QPointer<QxView> self(this);
    SystemUi()->ShowPrintTraceColors(this);
    if (self)
        self->repaint();
}

void QxView::OnFullScreen()
{
    IQxMainFrameSink* main = MainFrameSink();
    // The child frame is maximised only when the toggle reports true.
    if (!main || !main->ToggleFullScreen())
        return;
    if (QxChildFrm* frame = QxChildFrm::Of(this))
        frame->showMaximized();
}
