#pragma once
// QxDisplayTimeWindow: the time window of a scope display. The 1-2-5 time
// base per division with its validity limits, the start time (the time at
// the left edge, measured from the trigger) and the visible duration, the
// time extent of the shown traces, zoom by rectangle and by click, the
// trigger-align commands, the text of the screen's middle time, and the
// horizontal scroll bar.
//
// Screen mapping: a time t lies at x = (t - start) x width / duration; a
// column x shows start + x x duration / width. Every conversion here guards
// a width or duration of 0 or not finite and clamps to +-2^30 before it
// becomes an integer.
//
// It reads the display's width, divisions and visible traces, sets the
// display's horizontal bar, repaints the display and its frame's position
// pane, and asks the card of the display's system for its automatic sample
// rate when the window changes.
//
// Threads: the user-interface thread only.
#include <cstdint>
#include <string>

#include "app/display/steppedvar.h"

class QxDisplay;

class QxDisplayTimeWindow {
public:
    // The largest time base (seconds per division).
    static constexpr double kMaxTimeBase = 5e12;
    // A scroll range in bar units stays within +-2^30; a wider one counts in
    // a coarser unit.
    static constexpr double kScrollLimit = 1073741824.0;

    explicit QxDisplayTimeWindow(QxDisplay& display);
    QxDisplayTimeWindow(const QxDisplayTimeWindow&) = delete;
    QxDisplayTimeWindow& operator=(const QxDisplayTimeWindow&) = delete;

    QxSteppedVariable& TimeBase() { return m_timeBase; }
    const QxSteppedVariable& TimeBase() const { return m_timeBase; }
    double GetStartTime() const { return m_startTime; }
    double GetVisibleDuration() const { return m_visibleDuration; }
    double GetEndTime() const { return m_startTime + m_visibleDuration; }

    // The pixel column of a time, guarded (width or duration 0 or not
    // finite give 0) and clamped to +-2^30; the time of a column.
    std::int32_t TimeToX(double t) const;
    double XToTime(double x) const;

    // Start time set (a value not finite is ignored), horizontal bar
    // updated, the visible traces' measurement ranges moved, view
    // invalidated.
    void SetStartTime(double start);
    // Start time set as it is (a drag of the window), horizontal bar
    // updated, view invalidated.
    void MoveStartTime(double start);
    // visible duration = time base x divisions; the trigger keeps its place
    // on the screen; with `recentre` a start after the trigger or more than
    // a screen before it (or, with `force`, a centre outside the window)
    // moves the window round `centre`. Then the horizontal bar, and the
    // card's automatic sample rate.
    void ApplyTimeBase(double centre, bool recentre, bool force);
    // Upper: not above the time extent; lower: twice the value at least the
    // largest sample period of the visible traces. A refusal beeps when
    // asked to.
    bool IsTimeBaseAllowed(float timePerDivision, bool upper, bool beep) const;
    // One step of the ladder up or down round the screen's middle; a step
    // at the end of the ladder or outside the limits beeps and is undone.
    void StepUp();
    void StepDown();
    // "5 <s" and the like ("S" per division for a generator system).
    std::string GetTimeBaseText() const;
    // The time at the middle of the screen ("0.0 s", "-1.5ms", ...).
    std::string GetMiddleTimeText() const;
    // Zoom to the columns x1..x2 (a refused step keeps zoom-in armed: the
    // next mouse mode is returned); zoom out one step at a column.
    std::int32_t ZoomToRectangle(std::int32_t x1, std::int32_t x2);
    std::int32_t ZoomOutAt(std::int32_t x);
    // The align commands: the trigger at the left edge, centre, right edge.
    void AlignTrigger(std::uint32_t command);

    // The time extent of the shown traces; a changed one updates the bar.
    double GetExtentStart() const { return m_extentStart; }
    double GetExtentEnd() const { return m_extentEnd; }
    void SetExtent(double start, double end);

    // The horizontal bar: the unit (seconds per position), the bar's scale
    // (1, or the power of two a deep range is counted in) and the limits of
    // the window's start and end.
    void UpdateHorizontalScrollBar();
    void OnHScroll(int code, int trackPos);
    double GetHorizontalScrollUnit() const { return m_hScrollUnit; }
    double GetHorizontalScrollScale() const { return m_hScrollScale; }
    double GetLowestStart() const { return m_lowestStart; }
    double GetHighestEnd() const { return m_highestEnd; }

    // The smallest time base at which one pixel spans at least one sample
    // interval of the first visible trace (0.001 without one).
    double MinimumTimeBase() const;
    // With `flag`, and unless the frame is minimised: a time base below the
    // minimum is raised to it, the view re-laid and the property bar told.
    void EnforceMinimumTimeBase(bool flag);

private:
    void Step(bool up);
    void ClampStartTime();
    void SetHorizontalStart(double start);
    void DrawPositionPane();

    QxDisplay& m_display;
    QxSteppedVariable m_timeBase{15};
    double m_visibleDuration = 1.0;
    double m_extentStart = 0.0;
    double m_extentEnd = 0.0;
    double m_startTime = 0.0;
    double m_hScrollUnit = 0.0;
    double m_hScrollScale = 1.0;
    double m_lowestStart = 0.0;
    double m_highestEnd = 0.0;
};
