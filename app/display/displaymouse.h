#pragma once
// QxDisplayMouse: the mouse of a scope display. Hit testing (cursors, the
// edit trace's markers and samples, zero lines, reference lines, the
// trigger position), the mouse modes (zoom-in armed and its rubber band,
// zoom-out armed, dragging a trace, the time window, a cursor, a reference
// level or an edit marker), the pointer shapes and what the tracking
// tooltip tells of the mouse's place and mode.
//
// The rubber band is drawn by the display's overlays in band mode; a mouse
// move only stores the point and asks for a repaint.
//
// It reads the display's traces, cursors, time window and edit mode, moves
// traces, the time window, cursors and reference levels, sets the pointer
// and the highlighted trace of the display, and moves its tooltip. A trace
// the display deletes is forgotten first (ForgetTrace).
//
// Threads: the user-interface thread only.
#include <QCursor>
#include <QPoint>
#include <algorithm>
#include <cstdint>

#include "app/display/displaytooltip.h"

class QxDisplay;
class QxTrace;

class QxDisplayMouse {
public:
    // Mouse modes.
    static constexpr std::int32_t kModeNone = 0;
    static constexpr std::int32_t kModeZoomIn = 3;
    static constexpr std::int32_t kModeRubberBand = 4;
    static constexpr std::int32_t kModeZoomOut = 5;
    static constexpr std::int32_t kModeDragTrace = 20;
    static constexpr std::int32_t kModeDragWindow = 22;
    static constexpr std::int32_t kModeDragCursor = 27;
    static constexpr std::int32_t kModeDragLevel = 29;
    static constexpr std::int32_t kModeDragMarker = 30;
    // Hit codes.
    static constexpr std::int32_t kHitNone = 0;
    static constexpr std::int32_t kHitCursor = 8;
    static constexpr std::int32_t kHitZeroLine = 256;
    static constexpr std::int32_t kHitTrigger = 1024;
    static constexpr std::int32_t kHitReference = 2048;
    static constexpr std::int32_t kHitEditSample = 4096;
    static constexpr std::int32_t kHitEditMarker = 8192;

    struct Hit {
        std::int32_t code = kHitNone;
        std::int32_t cursor = -1;  // 8: the cursor's index
        QxTrace* trace = nullptr;  // 256, 2048: the trace
        std::int32_t level = 0;    // 2048: 1 low, 2 middle, 3 high
        std::int32_t sample = -1;  // 4096, 8192: the edit trace's sample
    };

    QxDisplayMouse(QxDisplay& display, QxDisplayTooltip& tooltip) : m_display(display), m_tooltip(tooltip) {}
    QxDisplayMouse(const QxDisplayMouse&) = delete;
    QxDisplayMouse& operator=(const QxDisplayMouse&) = delete;

    std::int32_t GetMode() const { return m_mode; }
    // The mode, its pointer at the last mouse place, a repaint.
    void SetMode(std::int32_t mode);
    // A running marker drag ends (the edit trace is gone).
    void EndMarkerMode();
    // Rubber band from `startX` to `lastX` (mode 4) or none.
    void SetRubberBand(bool on, std::int32_t startX, std::int32_t lastX);
    // The rubber band's columns, left to right.
    std::int32_t BandLeft() const { return std::min(m_bandStartX, m_lastX); }
    std::int32_t BandRight() const { return std::max(m_bandStartX, m_lastX); }
    std::int32_t GetDraggedLevel() const { return m_draggedLevel; }

    Hit HitTest(std::int32_t x, std::int32_t y);
    // The pointer shape for the current mode (or, without one, the hit).
    QCursor PointerShape(std::int32_t x, std::int32_t y);
    // Sorts the three reference levels of a trace's range so that level 3
    // holds the largest value; `dragged` follows its value. False without a
    // range.
    static bool SortReferenceLevels(QxTrace& trace, std::int32_t& dragged);

    // The left button pressed and released, the pointer moved (`right`: the
    // right button held: all traces or levels move), the pointer left.
    void Press(const QPoint& p);
    void Release(const QPoint& p);
    void Move(const QPoint& p, bool right);
    void Leave();
    // A trace leaves the display: no drag holds it any more.
    void ForgetTrace(const QxTrace* trace);
    // What the tooltip tells of the mouse's place and mode.
    bool GetTooltipContent(QxDisplayTooltip::Content& out) const;

private:
    void EndMode();
    void DragTrace(std::int32_t y, bool allTraces);
    void DragLevel(std::int32_t y, bool allLevels);

    QxDisplay& m_display;
    QxDisplayTooltip& m_tooltip;
    std::int32_t m_mode = kModeNone;
    std::int32_t m_bandStartX = 0;
    std::int32_t m_bandStartY = 0;
    std::int32_t m_lastX = 0;
    std::int32_t m_lastY = 0;
    std::int32_t m_lastHitCode = kHitNone;
    std::int32_t m_draggedCursor = -1;
    QxTrace* m_draggedTrace = nullptr;
    std::int32_t m_draggedLevel = 0;
    QxTrace* m_draggedLevelTrace = nullptr;
    bool m_leaveArmed = false;
};
