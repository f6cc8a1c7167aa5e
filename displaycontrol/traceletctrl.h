// The Tracelet control object, its measurement cursors and its window.
//
// TraceletCtrl holds the whole state (properties, painting, gestures,
// cursors) and answers the dispatch interface; TraceletWindow is the widget
// that shows it and hands it paints, mouse events and private messages.
#pragma once

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "displaycontrol/include/tracelet.h"
#include "platform/com/connpoint.h"
#include "platform/com/object.h"
#include "platform/ui/message.h"

class QMenu;
class QScrollBar;

namespace tracelet {

// Private messages of the control window (the scroll/zoom panel sends them).
inline constexpr std::uint32_t kWmUser = 0x400;
inline constexpr std::uint32_t kMsgHorZoomIn = kWmUser + 11;
inline constexpr std::uint32_t kMsgHorZoomOut = kWmUser + 12;
inline constexpr std::uint32_t kMsgVertZoomIn = kWmUser + 13;
inline constexpr std::uint32_t kMsgVertZoomOut = kWmUser + 14;
inline constexpr std::uint32_t kMsgHScroll = 0x114;
inline constexpr std::uint32_t kMsgVScroll = 0x115;

// Scroll codes (low word of the scroll messages' first parameter; the thumb
// position in its high word).
enum ScrollCode : int {
    SB_LINELEFT = 0,
    SB_LINERIGHT = 1,
    SB_PAGELEFT = 2,
    SB_PAGERIGHT = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_LEFT = 6,
    SB_RIGHT = 7,
};

// Control ids of the window's children.
inline constexpr int kIdPanel = 0xE900;
inline constexpr int kIdHorScrollBar = 0xEC00;
inline constexpr int kIdVertScrollBar = 0xECFF;
inline constexpr int kIdZoomIn = 59955;
inline constexpr int kIdZoomOut = 59956;

// Menu commands.
inline constexpr int kCmdCursorNone = 32768;
inline constexpr int kCmdCursorHide = 32769;
inline constexpr int kCmdGrid = 32770;
inline constexpr int kCmdGridColor = 32771;
inline constexpr int kCmdBackColor = 32772;
inline constexpr int kCmdFirstGraphic = 109;
inline constexpr int kCmdLastGraphic = 125;

// A rectangle with the old rules: right and bottom exclusive.
struct GRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    GRect normalized() const
    {
        GRect r = *this;
        if (r.left > r.right)
            std::swap(r.left, r.right);
        if (r.top > r.bottom)
            std::swap(r.top, r.bottom);
        return r;
    }
    QRect toQRect() const { return QRect(left, top, right - left, bottom - top); }
    static GRect fromQRect(const QRect& q) { return {q.x(), q.y(), q.x() + q.width(), q.y() + q.height()}; }
};

// "%.2f <prefix><unit>" with the prefix chosen by the size of the value.
std::string engineeringText(double v, const char* unit);
// "%.2f", whatever the process locale.
std::string fixed2(double v);

// Axis labels: each text with the rectangle it is drawn in (vertical labels
// right-aligned in theirs, horizontal labels centred in theirs).
struct Label {
    GRect rect;
    std::string text;
};
// Vertical labels from max (top) to min (bottom) in strip s; h is the height
// of the label font's text. Empty when fewer than two fit.
std::vector<Label> verticalLabels(const GRect& s, double max, double min, int numVertDiv, int h);
// Horizontal labels from start to finish (hertz) in strip s; `width` measures
// a text, h is the font's text height. As many as fit with a few pixels
// between neighbours; empty when fewer than two fit.
std::vector<Label> horizontalLabels(const GRect& s, double start, double finish, int numHorDiv, int h,
                                    const std::function<int(const std::string&)>& width);
// The dotted screen grid in plot rectangle p of img: single pixels, five per
// division, with crosses where the division lines meet.
void drawScreenGrid(QImage& img, const GRect& p, int numHorDiv, int numVertDiv, QRgb color);

class TraceletCtrl;
class TraceletWindow;

// Shows the about box modally.
void showAboutBox(QWidget* parent);

// ---------------------------------------------------------------------------
class TraceletCursor final : public qx::ComObject<TraceletCursor, ITraceletCursor> {
public:
    TraceletCursor(TraceletCtrl* owner, int index) : owner_(owner), index_(index) {}

    // ITraceletCursor
    HRESULT get_Position(double* pVal) override;
    HRESULT get_PositionString(BSTR* pVal) override;
    HRESULT get_Value(double* pVal) override;
    HRESULT get_ValueString(BSTR* pVal) override;
    HRESULT get_Visible(VARIANT_BOOL* pVal) override;
    HRESULT get_Color(OLE_COLOR* pVal) override;
    HRESULT get_Graphic(ITarnGraphic** pVal) override;
    // DTraceletCursor
    HRESULT Invoke(DISPID dispid, REFIID riid, LCID lcid, std::uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepinfo, std::uint32_t* argErr) override;
    bool queryExtra(REFIID iid, void** ppv);

    // Used by the control.
    void attach(ITarnGraphic* graphic);
    void setVisible(bool visible);
    void setPosition(double position);
    void placeAtPixel(int x);
    int dragMarkerX() const { return visible_ ? markerX_ : -1; }
    void orphan() { owner_ = nullptr; }

    int index() const { return index_; }
    bool visible() const { return visible_; }
    double position() const { return position_; }
    ITarnGraphic* graphic() const { return graphic_.get(); }
    int markerX() const { return markerX_; }
    int markerY() const { return markerY_; }
    // The marker drawn on the trace of the cursor's graphic.
    void setMarker(int x, int y)
    {
        markerX_ = x;
        markerY_ = y;
        onTrace_ = true;
    }
    void setMarkerX(int x) { markerX_ = x; }
    // The graphic has no trace at the cursor's position (nothing drawn):
    // until the marker is drawn on it again, the cursor reads no level.
    void setOffTrace() { onTrace_ = false; }
    // The graphic's colour, light grey without one.
    OLE_COLOR colorValue() const;
    // Beyond the end of the graphic's buffer.
    bool beyondBufferFinish() const;

private:
    HRESULT valueOf(double* v) const;

    TraceletCtrl* owner_;
    int index_;
    qx::ComPtr<ITarnGraphic> graphic_;
    double position_ = 0;
    int markerX_ = 0;
    int markerY_ = 0;
    // Whether markerY_ was drawn on the trace of graphic_ (a level can be
    // read from it).
    bool onTrace_ = false;
    bool visible_ = false;
};

// ---------------------------------------------------------------------------
class TraceletCtrl final
    : public qx::ComObject<TraceletCtrl, _DTracelet, IConnectionPointContainer, IControlWindow, IViewObject> {
public:
    TraceletCtrl();
    ~TraceletCtrl() override;

    // IDispatch
    HRESULT GetTypeInfoCount(std::uint32_t* pctinfo) override;
    HRESULT Invoke(DISPID dispid, REFIID riid, LCID lcid, std::uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepinfo, std::uint32_t* argErr) override;
    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;
    // IControlWindow
    HRESULT CreateControlWindow(QWidget* parent, QWidget** window) override;
    HRESULT GetControlWindow(QWidget** window) override;
    HRESULT DestroyControlWindow() override;
    // IViewObject: paints the whole control.
    HRESULT Draw(QPainter* painter, const QRect& bounds) override;

    // --- used by the window, the panel and the cursors ----------------------
    void paint(QPainter& target, const QRect& bounds);
    void onSize(int cx, int cy);
    void onLButtonDown(QPoint p);
    void onLButtonUp(QPoint p);
    void onMouseMove(QPoint p);
    void onMouseLeave();
    void onContextMenu(QPoint global);
    void onCommand(int id);
    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled);
    void onHorScrollAction(int code, int thumb);
    void windowGone() { window_ = nullptr; }

    void invalidate();  // invalidate with erase
    void redrawNow();   // invalidate, erase, update at once
    void fireCursorPositionChanged(TraceletCursor& c);
    ITarnGraphics* graphics();  // created on first use; null when it cannot be
    ITarnGraphics* existingGraphics() const { return graphics_.get(); }
    GRect clientRect() const;
    int topMargin() const { return margins_.top; }

private:
    struct Margins {
        int left = 38, right = 20, top = 20, bottom = 36;
    };
    struct ScrollInfo {
        int min = 0, max = 0, page = 0, pos = 0;
    };
    enum class Gesture { Idle, Banding, CursorMenu, Dragging };

    // dispatch helpers
    HRESULT invokeProperty(DISPID dispid, std::uint16_t flags, DISPPARAMS* params, VARIANT* result);
    HRESULT invokeMethod(DISPID dispid, DISPPARAMS* params, VARIANT* result);
    void propertyChanged();
    void setBackColor(OLE_COLOR c);

    // members of _DTracelet
    void setVertPosition(double pos);
    void setHorPosition(double pos);
    LONG addGraphicFromFile(BSTR name);
    void enableCursor(int index, bool enable, IDispatch* graphic);
    bool isCursorEnabled(int index) const;
    void enableTrackMode(bool enable);
    void detachCursorForRemovedChannel(IDispatch* buffer);

    // painting
    bool redrawBackground(QPainter& target, const GRect& r);
    void drawGrid(QImage& img, QPainter& p, const GRect& plot);
    void drawVertLabels(QPainter& p, const QFont& font, const GRect& s);
    void drawHorLabels(QPainter& p, const QFont& font, const GRect& s);
    void drawTraces(QPainter& p, const GRect& plot);
    void drawCursor(QPainter& p, TraceletCursor& c);
    void drawBand(QImage& img, const GRect& bounds);
    void recomputeMargins(const QFont& font, QPaintDevice* device);
    QFont labelFont(QPaintDevice* device);
    GRect plotRect(const GRect& r) const;
    void paintFailed(const char* what);

    // view changes
    void horZoomIn();
    void horZoomOut();
    void vertZoom(bool in);
    void keepInView();
    bool zoomInAllowed();
    void rubberBandZoom(GRect r);
    bool dragScreenClick(QPoint p);
    void hScroll(int code, int thumb);
    void vScroll(int code, int thumb);
    void fireHorizontalLabelUpdate();
    int hitTest(QPoint p) const;
    void updatePointer();
    void setMouseMode(std::int16_t mode);
    int pageUnits(double step) const;
    // The visible graphics of the collection, in order.
    std::vector<qx::ComPtr<ITarnGraphic>> visibleGraphics() const;

    // state
    OLE_COLOR gridColor_ = 0x0000FFFF;
    OLE_COLOR backColor_ = 0;
    LONG numVertDiv_ = 10;
    LONG numHorDiv_ = 10;
    bool gridVisible_ = true;
    double horStep_ = 0.1;
    double vertStep_ = 0.1;
    std::int16_t mouseMode_ = ModeNormal;
    std::int32_t persistence_ = 0;
    std::uint32_t lastRedraw_ = 0;
    bool dirty_ = true;
    bool printing_ = false;
    bool trackMode_ = false;
    bool modified_ = false;
    Margins margins_;
    qx::ComPtr<ITarnGraphics> graphics_;
    std::array<qx::ComPtr<TraceletCursor>, 2> cursors_;

    QImage background_;
    QImage work_;
    int labelDpi_ = -1;
    QFont labelFont_;

    Gesture gesture_ = Gesture::Idle;
    QPoint press_;
    QPoint current_;
    int dragged_ = -1;
    int menuCursor_ = -1;
    bool leaveTracking_ = false;
    ScrollInfo hscroll_;

    QPointer<TraceletWindow> window_;
    qx::ConnectionPoint events_;
};

// ---------------------------------------------------------------------------
// The scroll/zoom panel: a scroll bar and the zoom-in and zoom-out buttons.
class ScrollZoomPanel : public QWidget {
public:
    ScrollZoomPanel(QWidget* parent, bool horizontal);
    QScrollBar* scrollBar() const { return bar_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    bool horizontal_;
    QScrollBar* bar_;
    QWidget* zoomIn_;
    QWidget* zoomOut_;
};

// ---------------------------------------------------------------------------
class TraceletWindow : public QWidget, public qx::ui::MessageReceiver {
public:
    TraceletWindow(TraceletCtrl* ctrl, QWidget* parent);
    ~TraceletWindow() override;
    ScrollZoomPanel* panel() const { return panel_; }
    void detach() { ctrl_ = nullptr; }
    // A menu command for the control.
    void command(int id);
    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    TraceletCtrl* ctrl_;
    ScrollZoomPanel* panel_;
};

}  // namespace tracelet
