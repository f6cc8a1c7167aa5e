// How the user changes the view: the scroll/zoom panel, the rubber-band
// zoom, the drag-screen clicks, cursor dragging, the context menus and the
// mouse pointers; and the window that hands all of it to the control.
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QToolButton>
#include <cmath>
#include <optional>

#include "displaycontrol/traceletctrl.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/controls.h"
#include "platform/ui/popupmenu.h"
#include "platform/ui/services.h"
#include "platform/ui/widgetservices.h"

namespace tracelet {

namespace {

// trunc(n x v) kept inside the 32-bit range.
std::int64_t scaled(int n, double v)
{
    // Truncates towards zero: n = 10 and v = -1.25 give -12, not -13.
    const double x = std::trunc(double(n) * v);
    // Only NaN differs from itself. It has to be sorted out before the clamp, which would let it
    // through to the integer conversion.
    if (!(x == x))
        return 0;
    return std::int64_t(std::clamp(x, -2147483648.0, 2147483647.0));
}

// Packs a scroll message's first parameter: code in the low word, thumb as a signed 16-bit value
// in the high word. A thumb of -3 travels as 0xFFFD and onMessage widens it back to -3; only
// -32768 to 32767 survives the trip.
std::uintptr_t scrollParam(int code, int thumb)
{
    return std::uintptr_t(std::uint16_t(code)) | (std::uintptr_t(std::uint16_t(std::int16_t(thumb))) << 16);
}

// The pictures of the panel's buttons: a magnifier with a plus or a minus.
QIcon zoomIcon(bool in)
{
    QPixmap pm(16, 16);
    // A new pixmap has undefined contents, so it needs filling before the strokes are drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QPen(Qt::black, 1));
    p.drawEllipse(1, 1, 9, 9);
    p.drawLine(9, 9, 14, 14);
    p.drawLine(10, 9, 14, 13);
    p.drawLine(3, 6, 8, 6);
    // The upright stroke turns the minus into a plus.
    if (in)
        p.drawLine(6, 3, 6, 8);
    return QIcon(pm);
}

}  // namespace

// ---------------------------------------------------------------------------
// View changes.

void TraceletCtrl::keepInView()
{
    // Removes empty space beside the data after a view change. Positions are in screens, with -0.5
    // at the left edge of the plot and 0.5 at the right.
    if (!graphics_)
        return;
    double finish = 0;
    // The data ends before the right edge: shift by a one-screen window that ends where the data
    // ends. A finish of 0.2 gives the window -0.8 to 0.2, which keeps the zoom and brings the end
    // to the edge.
    if (SUCCEEDED(graphics_->get_GraphicsFinishPos(&finish)) && finish < 0.5)
        graphics_->SetHorScalePos(finish - 1, finish);
    double start = 0;
    // Asked after the first shift, which may itself have moved the start below 0. Aligning 0 with
    // the left edge comes last and so wins when both ends cannot be satisfied.
    if (SUCCEEDED(graphics_->get_Start(&start)) && start < 0)
        graphics_->HorizontalAlign(0, -0.5);
}

// Decides whether a horizontal zoom-in may go ahead; beeps when the resolution limit refuses it,
// but not when no graphic is visible.
bool TraceletCtrl::zoomInAllowed()
{
    // The reference: the visible graphic with the largest buffer.
    qx::ComPtr<ITarnGraphic> ref;
    qx::ComPtr<ITarnBuffer> refBuffer;
    LONG refSize = 0;
    LONG count = 0;
    if (graphics_)
        graphics_->get_Count(&count);
    // Items count from 1. Hidden graphics, and those without a buffer, do not take part.
    for (LONG i = 1; i <= count; ++i) {
        qx::ComPtr<ITarnGraphic> g;
        qx::ComPtr<ITarnBuffer> b;
        LONG visible = 0;
        if (FAILED(graphics_->get_Item(i, g.put())) || !g || FAILED(g->get_Buffer(b.put())) || !b ||
            FAILED(g->get_Visible(&visible)) || !visible)
            continue;
        LONG size = 0;
        b->get_Size(&size);
        // With equal sizes the later graphic becomes the reference.
        if (!ref || size >= refSize) {
            ref = g;
            refBuffer = b;
            refSize = size;
        }
    }
    if (!ref)
        return false;
    // gf - gs is the width on screen now, before the zoom. A buffer over 0 to 1000 Hz with 500
    // samples has steps of 2 Hz, so the limit is 1000 * 10 / (2 * 500) = 10 Hz, and a screen
    // showing less than that is not zoomed further.
    double gs = 0, gf = 0, bs = 0, bf = 0;
    ref->get_Start(&gs);
    ref->get_Finish(&gf);
    refBuffer->get_Start(&bs);
    refBuffer->get_Finish(&bf);
    // Never narrower than five sample steps of the largest shown buffer.
    if ((bf - bs) * 10 / (2.0 * refSize) > gf - gs) {
        qx::ui::beep();
        return false;
    }
    return true;
}

void TraceletCtrl::horZoomIn()
{
    if (graphics_) {
        double a0 = 0, b0 = 0;
        if (SUCCEEDED(graphics_->get_GraphicsStartPos(&a0)) && SUCCEEDED(graphics_->get_GraphicsFinishPos(&b0))) {
            // Extent of all the data in screens. The factor of 1.001 below gives a small
            // tolerance: at 0.9995 the data counts as filling the screen and the normal zoom
            // applies.
            const double a = b0 - a0;
            if (a * 1.001 < 1) {
                // All data narrower than the screen: fit it.
                graphics_->SetHorScalePos(-a / 2, a / 2);
                graphics_->HorizontalAlign(0, -0.5);
            } else if (zoomInAllowed()) {
                // The middle half of the screen becomes the whole screen, a zoom by two about the
                // centre. Only this branch asks zoomInAllowed; fitting the data does not.
                graphics_->SetHorScalePos(-0.25, 0.25);
            }
        }
        fireHorizontalLabelUpdate();
    }
    dirty_ = true;
    invalidate();
}

void TraceletCtrl::horZoomOut()
{
    if (graphics_) {
        double a = 0, b = 0;
        if (SUCCEEDED(graphics_->get_GraphicsStartPos(&a)) && SUCCEEDED(graphics_->get_GraphicsFinishPos(&b))) {
            // Two screens are squeezed into one about the centre, but only while the data is wider
            // than the screen by more than about 0.1 percent. At 1.0005 screens the product is
            // below 1 and the scale stays.
            if ((b - a) * 0.999 > 1)
                graphics_->SetHorScalePos(-1, 1);
            // Halving the scale about the centre can leave a gap at either end, which this closes.
            keepInView();
        }
        fireHorizontalLabelUpdate();
    }
    dirty_ = true;
    invalidate();
}

// Zooms by two about the middle: in keeps the central half, out doubles the shown range. Neither
// direction is checked against a limit here.
void TraceletCtrl::vertZoom(bool in)
{
    if (graphics_)
        graphics_->SetVertScalePos(in ? -0.25 : -1, in ? 0.25 : 1);
    invalidate();
}

// Zooms so that the band's horizontal extent fills the plot. r is in window pixels and must be
// normalized, since its width is compared and halved below.
void TraceletCtrl::rubberBandZoom(GRect r)
{
    r.left -= margins_.left;
    r.right -= margins_.left;
    r.top -= margins_.top;
    r.bottom -= margins_.top;
    const GRect b = clientRect();
    const double w = double(b.width() - margins_.left - margins_.right);
    if (graphics_ && w > 0) {
        // The band's centre against the plot's centre, both measured from
        // the plot's left edge.
        const double c = ((r.left + r.right) / 2.0 - (b.left + b.right - margins_.left - margins_.right) / 2.0) / w;
        // Half the band's width in screens: 100 pixels of 400 give 0.125, and so a window from
        // -0.25 to 0. A band of 10 pixels or less is taken as a click and zooms by two about its
        // centre instead.
        const double h = r.width() > 10 ? r.width() * 0.5 / w : 0.25;
        if (zoomInAllowed())
            graphics_->SetHorScalePos(c - h, c + h);
    }
    // Runs even when the zoom was refused; it closes the gap when the band reached past the end of
    // the data.
    keepInView();
    fireHorizontalLabelUpdate();
    dirty_ = true;
    invalidate();
}

// Data wider than the screen: the extent of the data in screens, with room
// for the rounding of the view arithmetic (data that just fits is not wider).
static bool widerThanScreen(double start, double finish) { return finish - start > 1 + 1e-9; }

// One click in drag-screen mode: zooms out by two with the clicked place brought to the centre.
// Returns whether the data is still wider than the screen, which onLButtonDown uses to decide
// whether the mode stays on.
bool TraceletCtrl::dragScreenClick(QPoint pt)
{
    const GRect b = clientRect();
    const double w = double(b.width() - margins_.left - margins_.right);
    bool wider = false;
    if (graphics_) {
        double a = 0, f = 0;
        if (w > 0 && SUCCEEDED(graphics_->get_GraphicsStartPos(&a)) &&
            SUCCEEDED(graphics_->get_GraphicsFinishPos(&f)) && widerThanScreen(a, f)) {
            // The clicked place on the screen's scale (-0.5 .. 0.5 over the
            // plot).
            const double p = (pt.x() - margins_.left) / w - 0.5;
            // Two screens centred on the click. With left margin 38 and w = 400, a click at x =
            // 138 gives p = -0.25 and the window -1.25 to 0.75.
            graphics_->SetHorScalePos(p - 1, p + 1);
            // Must come before the positions are read again, since it can move the view that the
            // result is judged by.
            keepInView();
            if (SUCCEEDED(graphics_->get_GraphicsStartPos(&a)) && SUCCEEDED(graphics_->get_GraphicsFinishPos(&f)))
                wider = widerThanScreen(a, f);
        }
        fireHorizontalLabelUpdate();
    }
    dirty_ = true;
    invalidate();
    return wider;
}

namespace {

// The shift, in screens, that a scroll code asks of a bar of `n` units per
// screen at `current`, over data from a to b; nothing for an unknown code.
// Line steps may leave the data; the others stay inside it.
std::optional<double> scrollShift(int code, int thumb, int n, double a, double b, std::int64_t current)
{
    // q is the target position in bar units. It starts as what the code asks for and is then
    // limited to the data unless it is a line step.
    std::int64_t q = 0;
    bool bounded = true;
    switch (code) {
        case SB_LINELEFT:
            q = current - 1;
            bounded = false;
            break;
        case SB_LINERIGHT:
            q = current + 1;
            bounded = false;
            break;
        case SB_PAGELEFT:
            q = current - n;
            break;
        case SB_PAGERIGHT:
            q = current + n;
            break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
            // The thumb position is absolute, unlike the line and page steps, which count from
            // current.
            q = thumb;
            break;
        case SB_LEFT:
            q = scaled(n, a);
            break;
        case SB_RIGHT:
            // Lies beyond the last allowed position; the bound below brings it back by n - 1
            // units.
            q = scaled(n, b);
            break;
        default:
            return std::nullopt;
    }
    // With n = 10 and data from -1.2 to 2.3 the bounds are -12 and 23. Page right from 10 asks for
    // 20; 20 + 10 exceeds 23, so q becomes 23 - 10 + 1 = 14 and the shift is (14 - 10) / 10 = 0.4
    // screens.
    if (bounded) {
        if (q + n > scaled(n, b))
            q = scaled(n, b) - n + 1;
        // Checked second so that the data's start wins when the data is narrower than a screen.
        if (q < scaled(n, a))
            q = scaled(n, a);
    }
    // Positive shifts go towards the data's end. n must not be 0.
    return double(q - current) / n;
}

}  // namespace

void TraceletCtrl::hScroll(int code, int thumb)
{
    const int n = pageUnits(horStep_);
    // These stand in as the data's extent when there is no collection.
    double a = -1, b = 1;
    if (graphics_) {
        graphics_->get_BuffersStartPos(&a);
        graphics_->get_BuffersFinishPos(&b);
    }
    const std::optional<double> s = scrollShift(code, thumb, n, a, b, hscroll_.pos);
    if (!s)
        return;
    if (graphics_) {
        // A window exactly one screen wide scrolls without zooming: a shift of 0.4 gives -0.1 to
        // 0.9.
        graphics_->SetHorScalePos(*s - 0.5, *s + 0.5);
        // Line steps are not bounded by scrollShift, so this pulls the view back if one left the
        // data.
        keepInView();
        fireHorizontalLabelUpdate();
    }
    dirty_ = true;
    invalidate();
}

void TraceletCtrl::vScroll(int code, int thumb)
{
    if (!graphics_)
        return;
    const int n = pageUnits(vertStep_);
    double a = -1, b = 1;
    graphics_->get_BuffersMinPos(&a);
    graphics_->get_BuffersMaxPos(&b);
    // There is no vertical bar to read: every scroll starts at 0.
    const std::optional<double> s = scrollShift(code, thumb, n, a, b, 0);
    if (!s)
        return;
    // The sign is opposite to hScroll's: a step towards higher scroll positions moves the window
    // to lower values. One line down with n = 10 gives -0.6 to 0.4.
    graphics_->SetVertScalePos(-0.5 - *s, 0.5 - *s);
    invalidate();
}

void TraceletCtrl::onHorScrollAction(int code, int thumb) { hScroll(code, thumb); }

std::intptr_t TraceletCtrl::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t, bool& handled)
{
    // Assumed handled; only the default branch takes it back, so a new message needs just its own
    // case.
    handled = true;
    switch (msg) {
        case kMsgHorZoomIn:
            horZoomIn();
            return 0;
        case kMsgHorZoomOut:
            horZoomOut();
            return 0;
        case kMsgVertZoomIn:
            vertZoom(true);
            return 0;
        case kMsgVertZoomOut:
            vertZoom(false);
            return 0;
        case kMsgHScroll:
        case kMsgVScroll: {
            const int code = int(wParam & 0xFFFF);
            // The cast through 16 signed bits restores negative thumb positions: 0xFFFD becomes -3
            // rather than 65533.
            const int thumb = std::int16_t(std::uint16_t((wParam >> 16) & 0xFFFF));
            if (msg == kMsgHScroll)
                hScroll(code, thumb);
            else
                vScroll(code, thumb);
            return 0;
        }
        default:
            handled = false;
            return 0;
    }
}

// ---------------------------------------------------------------------------
// Mouse.

int TraceletCtrl::hitTest(QPoint p) const
{
    // Only the column counts, so a cursor can be grabbed at any height. The limits are exclusive:
    // a marker at 100 is hit from 95 to 105. Where two markers overlap, the first in the array
    // wins. Both entries must be non-null.
    for (const auto& c : cursors_)
        if (c->visible() && c->markerX() - 6 < p.x() && p.x() < c->markerX() + 6)
            return c->index();
    return -1;
}

void TraceletCtrl::setMouseMode(std::int16_t mode)
{
    mouseMode_ = mode;
    updatePointer();
}

// The mouse mode decides first; the resize pointer over a cursor appears only outside the zoom and
// drag-screen modes, and not while the cursor menu's gesture is active. The hit test uses
// current_, so that has to be up to date before the call.
void TraceletCtrl::updatePointer()
{
    if (!window_)
        return;
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (mouseMode_ == ModeZoom)
        shape = Qt::CrossCursor;
    else if (mouseMode_ == ModeDragScreen)
        shape = Qt::SizeAllCursor;
    else if (gesture_ != Gesture::CursorMenu && hitTest(current_) >= 0)
        shape = Qt::SizeHorCursor;
    // The widget is touched only when the shape really changes, as this runs on every mouse move.
    if (window_->cursor().shape() != shape)
        window_->setCursor(shape);
}

void TraceletCtrl::onSize(int cx, int cy)
{
    if (cx <= 0 || cy <= 0)
        return;
    dirty_ = true;
    invalidate();
    if (window_) {
        // The panel takes a 16-pixel strip along the bottom that stops 16 pixels short of the
        // right edge: a 400 by 200 window puts it at (0, 184), 384 wide.
        window_->panel()->setGeometry(0, cy - 16, cx - 16, 16);
        window_->panel()->show();
    }
}

void TraceletCtrl::onLButtonDown(QPoint p)
{
    // Both points start at the press, so a band begins empty rather than reaching to an earlier
    // mouse position.
    press_ = current_ = p;
    if (mouseMode_ == ModeZoom) {
        gesture_ = Gesture::Banding;
    } else if (mouseMode_ == ModeDragScreen) {
        // The mode survives the click as long as there is data off screen; once everything fits,
        // it falls back to normal.
        if (!dragScreenClick(p)) {
            gesture_ = Gesture::Idle;
            setMouseMode(ModeNormal);
        }
    } else {
        const int hit = hitTest(p);
        gesture_ = hit >= 0 ? Gesture::Dragging : Gesture::Idle;
        // Is -1 when no marker was hit, which goes with the Idle gesture.
        dragged_ = hit;
    }
}

void TraceletCtrl::onMouseMove(QPoint p)
{
    // Stored before anything else, as updatePointer below tests this point.
    current_ = p;
    if (gesture_ == Gesture::Banding) {
        invalidate();
    } else if (gesture_ == Gesture::Dragging && (dragged_ == 0 || dragged_ == 1)) {
        const GRect client = clientRect();
        // A cursor follows the mouse only within the plot, both edges included. Outside it stays
        // at its last place, though the drag goes on.
        if (client.left + margins_.left <= p.x() && p.x() <= client.right - margins_.right) {
            TraceletCursor& c = *cursors_[dragged_];
            // Taken before placeAtPixel, because the event fired there can run other code that
            // moves the marker.
            const int before = c.markerX();
            c.placeAtPixel(p.x());
            if (trackMode_) {
                // With two cursors, 1 - dragged_ is the other one. In track mode it moves by the
                // same number of pixels: markers at 100 and 160 with the mouse at 107 send the
                // other to 167.
                TraceletCursor& other = *cursors_[1 - dragged_];
                other.placeAtPixel(other.markerX() + (p.x() - before));
            }
        }
        invalidate();
    }
    leaveTracking_ = true;
    updatePointer();
}

void TraceletCtrl::onLButtonUp(QPoint p)
{
    if (gesture_ == Gesture::Banding) {
        // Normalizing lets the band be drawn in any direction, as rubberBandZoom needs a positive
        // width.
        rubberBandZoom(GRect{press_.x(), press_.y(), p.x(), p.y()}.normalized());
        gesture_ = Gesture::Idle;
        // Zoom mode lasts for one band; the next one needs the mode set again.
        setMouseMode(ModeNormal);
    } else {
        gesture_ = Gesture::Idle;
    }
    dragged_ = -1;
}

void TraceletCtrl::onMouseLeave()
{
    // Leaving the window gives up the zoom or drag-screen mode as well as a band or cursor drag in
    // progress.
    mouseMode_ = ModeNormal;
    // The cursor menu's gesture is kept, since the pointer can leave the window for the open menu.
    if (gesture_ != Gesture::CursorMenu)
        gesture_ = Gesture::Idle;
    updatePointer();
    leaveTracking_ = false;
}

// ---------------------------------------------------------------------------
// Context menus and commands.

void TraceletCtrl::onContextMenu(QPoint global)
{
    if (!window_)
        return;
    // A watched copy on the stack: it becomes null if the window is destroyed while the menu or
    // the command runs, and can be tested without touching the control.
    QPointer<TraceletWindow> w = window_;
    const QPoint client = w->mapFromGlobal(global);
    const int hit = hitTest(client);
    // On the heap and watched: the window (its parent) may go while the
    // menu is open.
    QPointer<QMenu> menu = new QMenu(w);
    if (hit >= 0) {
        // Set before setMouseMode, whose updatePointer then shows the arrow instead of the resize
        // pointer.
        gesture_ = Gesture::CursorMenu;
        setMouseMode(ModeNormal);
        // Remembered for onCommand, which gets only the command id and not the cursor it is meant
        // for.
        menuCursor_ = hit;
        menu->setTitle(QStringLiteral("MENU_POPUP_CURSOR"));
        QAction* none = qx::ui::addMenuCommand(*menu, QStringLiteral("None"), kCmdCursorNone);
        QAction* separator = menu->addSeparator();
        qx::ui::addMenuCommand(*menu, QStringLiteral("Hide"), kCmdCursorHide);
        none->setCheckable(true);
        ITarnGraphic* current = cursors_[hit]->graphic();
        none->setChecked(current == nullptr);
        int n = 0;
        for (const auto& g : visibleGraphics()) {
            ++n;
            qx::Bstr name;
            g->get_Name(name.out());
            // The first visible graphic gets 109 and the seventeenth 125. onCommand turns the id
            // back into an index, so both must go through visibleGraphics() in the same order.
            const int id = kCmdFirstGraphic - 1 + n;
            // Graphics past the last command id are listed without one.
            QAction* a = qx::ui::addMenuCommand(*menu, QString::fromStdString(name.utf8()),
                                                id <= kCmdLastGraphic ? std::uint32_t(id) : 0u, separator);
            a->setCheckable(true);
            a->setChecked(current && g.get() == current);
        }
    } else {
        menu->setTitle(QStringLiteral("TRACELET"));
        QAction* grid = qx::ui::addMenuCommand(*menu, QStringLiteral("&Grid"), kCmdGrid);
        grid->setCheckable(true);
        grid->setChecked(gridVisible_);
        grid->setStatusTip(QStringLiteral("Disable/Enable grid./nDisable/Enable grid."));
        qx::ui::addMenuCommand(*menu, QStringLiteral("Grid &Color..."), kCmdGridColor)
            ->setStatusTip(QStringLiteral("Redifines grid color./nRedifines grid color."));
        qx::ui::addMenuCommand(*menu, QStringLiteral("&Background color..."), kCmdBackColor)
            ->setStatusTip(QStringLiteral("Redefines background color./nRedefines background color."));
    }
    // Right-aligned at the point.
    const std::uint32_t chosen = qx::ui::popupMenu(*menu, global, qx::ui::MenuAlign::Right);
    // If the window went and took the menu with it, data() is null and the delete does nothing.
    delete menu.data();
    // Without the window, nothing of the control is touched from here on.
    if (!w)
        return;
    // Goes through the window rather than straight to onCommand, because command() checks that the
    // control is still attached and holds it during the call.
    if (chosen != 0)
        w->command(int(chosen));
    // Tested again: the command can open a dialog or fire events, during which the window may go.
    if (w)
        w->update();
}

// Carries out a menu choice. Cursor commands act on menuCursor_, left by the last cursor menu, and
// end its gesture; the others concern the grid and the background.
void TraceletCtrl::onCommand(int id)
{
    // menuCursor_ starts at -1, which must not be used as an index.
    const bool haveMenuCursor = menuCursor_ == 0 || menuCursor_ == 1;
    auto pickColor = [this](OLE_COLOR& color) {
        // The dialog opens with the present colour. Without a choice the colour stays as it was,
        // but propertyChanged() runs either way.
        if (auto c = qx::ui::dialogService().color(window_, qx::translateOleColor(color)))
            color = qx::oleFromColor(*c);
        propertyChanged();
    };
    switch (id) {
        case kCmdCursorNone:
            if (haveMenuCursor)
                cursors_[menuCursor_]->attach(nullptr);
            gesture_ = Gesture::Idle;
            return;
        case kCmdCursorHide:
            if (haveMenuCursor)
                cursors_[menuCursor_]->setVisible(false);
            gesture_ = Gesture::Idle;
            return;
        case kCmdGrid:
            gridVisible_ = !gridVisible_;
            propertyChanged();
            return;
        case kCmdGridColor:
            pickColor(gridColor_);
            return;
        case kCmdBackColor:
            pickColor(backColor_);
            return;
        default:
            break;
    }
    if (id >= kCmdFirstGraphic && id <= kCmdLastGraphic) {
        gesture_ = Gesture::Idle;
        if (!haveMenuCursor)
            return;
        // The list is built afresh and may be shorter than when the menu was filled, hence the
        // bounds check; an index past its end changes nothing. It also keeps the graphics
        // referenced during attach.
        const auto shown = visibleGraphics();
        const std::size_t k = std::size_t(id - kCmdFirstGraphic);
        if (k < shown.size())
            cursors_[menuCursor_]->attach(shown[k].get());
    }
}

// ---------------------------------------------------------------------------
// The scroll/zoom panel.

ScrollZoomPanel::ScrollZoomPanel(QWidget* parent, bool horizontal) : QWidget(parent), horizontal_(horizontal)
{
    // The bar and the buttons are children of the panel, so Qt deletes them with it.
    bar_ = new QScrollBar(horizontal ? Qt::Horizontal : Qt::Vertical, this);
    qx::ui::setCtrlId(bar_, horizontal ? kIdHorScrollBar : kIdVertScrollBar);
    auto makeButton = [this](int id, bool in) {
        auto* b = new QToolButton(this);
        qx::ui::setCtrlId(b, id);
        b->setIcon(zoomIcon(in));
        b->setAutoRaise(false);
        // With this policy Qt leaves a right click to the parent, so it can reach the control
        // window's own menu.
        b->setContextMenuPolicy(Qt::NoContextMenu);
        // A placeholder size; resizeEvent does the real layout.
        b->resize(1, 1);
        // `in` is captured by value, since it is a parameter of makeButton and gone by the time of
        // a click.
        QObject::connect(b, &QToolButton::clicked, this, [this, in]() {
            const std::uint32_t msg =
                horizontal_ ? (in ? kMsgHorZoomIn : kMsgHorZoomOut) : (in ? kMsgVertZoomIn : kMsgVertZoomOut);
            qx::ui::sendMessage(parentWidget(), msg);
        });
        return b;
    };
    zoomIn_ = makeButton(kIdZoomIn, true);
    zoomOut_ = makeButton(kIdZoomOut, false);
    bar_->setContextMenuPolicy(Qt::NoContextMenu);
    bar_->resize(1, 1);
    // Translates Qt's slider actions into scroll codes. The panel moves nothing itself; its parent
    // acts on the message.
    QObject::connect(bar_, &QScrollBar::actionTriggered, this, [this](int action) {
        int code = -1;
        switch (action) {
            case QAbstractSlider::SliderSingleStepSub:
                code = SB_LINELEFT;
                break;
            case QAbstractSlider::SliderSingleStepAdd:
                code = SB_LINERIGHT;
                break;
            case QAbstractSlider::SliderPageStepSub:
                code = SB_PAGELEFT;
                break;
            case QAbstractSlider::SliderPageStepAdd:
                code = SB_PAGERIGHT;
                break;
            case QAbstractSlider::SliderToMinimum:
                code = SB_LEFT;
                break;
            case QAbstractSlider::SliderToMaximum:
                code = SB_RIGHT;
                break;
            case QAbstractSlider::SliderMove:
                code = SB_THUMBTRACK;
                break;
            // An action without a scroll code sends no message.
            default:
                return;
        }
        // Qt emits this signal after sliderPosition is adjusted but before value follows, so
        // value() would still give the old place.
        qx::ui::sendMessage(parentWidget(), horizontal_ ? kMsgHScroll : kMsgVScroll,
                            scrollParam(code, bar_->sliderPosition()));
    });
}

void ScrollZoomPanel::resizeEvent(QResizeEvent* e)
{
    const int cx = width(), cy = height();
    if (cx > 0 && cy > 0) {
        // The buttons take 25 pixels each at the start and the bar gets the rest: a panel 384 wide
        // leaves 334 for the bar.
        if (horizontal_) {
            bar_->setGeometry(50, 0, cx - 50, cy);
            zoomIn_->setGeometry(0, 0, 25, cy);
            zoomOut_->setGeometry(25, 0, 25, cy);
        } else {
            bar_->setGeometry(0, 50, cx, cy - 50);
            zoomIn_->setGeometry(0, 0, cx, 25);
            zoomOut_->setGeometry(0, 25, cx, 25);
        }
        bar_->show();
        zoomIn_->show();
        zoomOut_->show();
    }
    QWidget::resizeEvent(e);
}

// ---------------------------------------------------------------------------
// The window.

TraceletWindow::TraceletWindow(TraceletCtrl* ctrl, QWidget* parent) : QWidget(parent), ctrl_(ctrl)
{
    // Qt then does not clear the background before a paint, so the control's paint has to cover
    // the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Delivers moves without a button held, which the pointer change over a cursor depends on.
    setMouseTracking(true);
    panel_ = new ScrollZoomPanel(this, true);
    qx::ui::setCtrlId(panel_, kIdPanel);
    panel_->show();
    resize(400, 200);
}

TraceletWindow::~TraceletWindow()
{
    // Null after detach(); otherwise the control must drop its pointer to this window.
    if (ctrl_)
        ctrl_->windowGone();
}

namespace {
// Holds the control alive while one of its handlers runs (a sink may
// release it from inside an event).
class Keep {
public:
    // Takes a reference for the lifetime of the object. A null control gives a Keep that tests
    // false, so handlers of a detached window do nothing.
    explicit Keep(TraceletCtrl* c) : c_(c) {}
    TraceletCtrl* operator->() const { return c_.get(); }
    explicit operator bool() const { return bool(c_); }

private:
    qx::ComPtr<TraceletCtrl> c_;
};
}  // namespace

void TraceletWindow::command(int id)
{
    if (Keep c{ctrl_})
        c->onCommand(id);
}

std::intptr_t TraceletWindow::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled)
{
    if (Keep c{ctrl_})
        return c->onMessage(msg, wParam, lParam, handled);
    // With no control attached, the message is reported as not handled.
    handled = false;
    return 0;
}

bool TraceletWindow::event(QEvent* e)
{
    // Private messages arrive as events; they are offered to onMessage first, and what is not
    // taken goes on to QWidget.
    if (qx::ui::dispatchMessageEvent(e, this))
        return true;
    return QWidget::event(e);
}

void TraceletWindow::paintEvent(QPaintEvent*)
{
    if (Keep c{ctrl_}) {
        // Declared after the Keep, so the painter ends before the control's reference is given up.
        QPainter p(this);
        c->paint(p, rect());
    }
}

void TraceletWindow::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (Keep c{ctrl_})
        c->onSize(width(), height());
}

void TraceletWindow::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        if (Keep c{ctrl_})
            c->onLButtonDown(e->position().toPoint());
    QWidget::mousePressEvent(e);
}

void TraceletWindow::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        if (Keep c{ctrl_})
            c->onLButtonUp(e->position().toPoint());
    QWidget::mouseReleaseEvent(e);
}

void TraceletWindow::mouseMoveEvent(QMouseEvent* e)
{
    if (Keep c{ctrl_})
        c->onMouseMove(e->position().toPoint());
    QWidget::mouseMoveEvent(e);
}

void TraceletWindow::leaveEvent(QEvent* e)
{
    if (Keep c{ctrl_})
        c->onMouseLeave();
    QWidget::leaveEvent(e);
}

void TraceletWindow::contextMenuEvent(QContextMenuEvent* e)
{
    if (Keep c{ctrl_})
        c->onContextMenu(e->globalPos());
    // Accepted even without a control, so that the request does not travel on to the parent
    // widget.
    e->accept();
}

}  // namespace tracelet
