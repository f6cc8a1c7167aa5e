#pragma once
// IQxTraceDisplay: what a trace reads of the scope display that owns it and
// asks of it. The scope display implements it (together with the data
// model's display seam, which it extends); tests use a fake.
//
// Quantities: the client area in pixels, the time window (the time at the
// left edge and the time span of the client width, seconds relative to the
// trigger), the grid and text colour, the limits of a trace's shown vertical
// position (divisions), and the display's trace list.
//
// Lifetime: a trace calls its display from its constructor and destructor
// (live-trace count, redraw), so a display creates its traces once it is
// whole and deletes them in its destructor's body, never from a member
// destroyed after it. A trace tells its display when its visibility
// changes (TraceVisibilityChanged), so that the display can tell its system
// which buffers it shows.
//
// Threads: the user-interface thread only.
#include <QFont>
#include <cstddef>
#include <cstdint>

#include "app/model/displayseam.h"

class QxChannel;
class QxTrace;

class IQxTraceDisplay : public IQxDisplay {
public:
    // --- Geometry and time window
    virtual std::int32_t GetClientWidth() const = 0;
    virtual std::int32_t GetClientHeight() const = 0;
    // Seconds relative to the trigger at the left edge; seconds across the
    // client width.
    virtual double GetStartTime() const = 0;
    virtual double GetVisibleDuration() const = 0;
    // The grid and text colour (0x00BBGGRR).
    virtual std::uint32_t GetGridColor() const = 0;
    // The highest and lowest shown vertical position (divisions, shown
    // position = -trace position) a trace may take.
    virtual double GetUpperPositionLimit() const = 0;
    virtual double GetLowerPositionLimit() const = 0;

    // --- Window
    // Whether the display has its window.
    virtual bool HasWindow() const = 0;
    // Whether the display draws straight onto a printer page: the traces
    // then wait a bounded time for a buffer that is being written (a screen
    // paint only tries).
    virtual bool IsDrawingDirectly() const { return false; }
    // Redraws the window at once (update now, erase, invalidate).
    virtual void RedrawNow() = 0;
    // Invalidates the window (the next paint draws it).
    virtual void InvalidateDisplay() = 0;
    // Repaints the left bar of the display's frame.
    virtual void InvalidateLeftBar() = 0;
    virtual void UpdateVerticalScrollBar() = 0;
    // Recomputes the time extent of the shown traces; returns its length.
    virtual double UpdateTimeExtent() = 0;

    // --- Traces and system
    virtual std::size_t GetTraceCount() const = 0;
    virtual QxTrace* GetTrace(std::size_t index) const = 0;
    // One live trace with card data more (true) or less (false) for the
    // system's display refresh.
    virtual void AdjustLiveTraceCount(bool up) = 0;
    // The trace was shown or hidden (also from its constructor and
    // destructor).
    virtual void TraceVisibilityChanged(QxTrace& trace) {}

    // --- Pages of the channel's property bar
    // The position text of the channel's trace page.
    virtual void UpdatePositionText(QxChannel& channel) {}
    // The channel's drawing page (draw method, alignment).
    virtual void UpdateDrawingPage(QxChannel& channel) {}

    // The application's display font; false when the application has none.
    virtual bool GetAppFont(QFont& font) const { return false; }
};
