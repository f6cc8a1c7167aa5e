#pragma once
// A scroll bar as the program's views drive it: range, page and position
// set together, and the user's moves reported as scroll codes with the
// thumb's track position. The bar does not move on its own for the line,
// page, top and bottom codes: the view computes the new position and sets
// it (setPos): the position is always the view's decision. While the user drags
// the thumb it follows the mouse and the view hears SB_THUMBTRACK; on
// release SB_THUMBPOSITION and SB_ENDSCROLL.
//
// Range semantics: the range is [min, max] and the page is the visible
// part, so the thumb's highest position is max - page + 1 (max when the
// page is 0). A position outside is clamped.
#include <QObject>
#include <QPointer>
#include <functional>

#include <QScrollBar>

namespace qx::ui {

// Scroll codes (WM_HSCROLL / WM_VSCROLL): one set for both directions.
inline constexpr int SB_LINEUP = 0;
inline constexpr int SB_LINELEFT = 0;
inline constexpr int SB_LINEDOWN = 1;
inline constexpr int SB_LINERIGHT = 1;
inline constexpr int SB_PAGEUP = 2;
inline constexpr int SB_PAGELEFT = 2;
inline constexpr int SB_PAGEDOWN = 3;
inline constexpr int SB_PAGERIGHT = 3;
inline constexpr int SB_THUMBPOSITION = 4;
inline constexpr int SB_THUMBTRACK = 5;
inline constexpr int SB_TOP = 6;
inline constexpr int SB_LEFT = 6;
inline constexpr int SB_BOTTOM = 7;
inline constexpr int SB_RIGHT = 7;
inline constexpr int SB_ENDSCROLL = 8;

struct ScrollInfo {
    int min = 0;
    int max = 0;
    int page = 0;
    int pos = 0;
    int trackPos = 0;  // the thumb's position while it is dragged, else pos
};

class ScrollBarAdapter : public QObject {
    Q_OBJECT
public:
    // The view's handler of the user's moves: a scroll code and the track
    // position (meaningful for SB_THUMBTRACK and SB_THUMBPOSITION).
    using Handler = std::function<void(int code, int trackPos)>;

    // Adapts `bar` (not owned; the adapter is its child and goes with it).
    ScrollBarAdapter(QScrollBar* bar, Handler handler);

    QScrollBar* bar() const { return bar_; }
    // Range, page and position at once.
    void setScrollInfo(int min, int max, int page, int pos);
    void setPos(int pos);
    int pos() const;
    ScrollInfo info() const;

    // The user's move as the bar reports it (the keyboard commands and
    // tests): the handler hears the code; nothing else changes.
    void scroll(int code, int trackPos = 0);

private:
    void onAction(int action);
    int highestPos() const;

    QPointer<QScrollBar> bar_;
    Handler handler_;
    int min_ = 0;
    int max_ = 0;
    int page_ = 0;
    bool dragging_ = false;
    bool setDuringAction_ = false;
};

}  // namespace qx::ui
