#pragma once
// IQxDisplay: what the data model reads of a scope display and asks of it.
// The scope display implements it; tests use QxFakeDisplay (below is the
// interface only).
//
// Every display carries a measurement-range key: a 32-bit id under which it
// registers its ranges in the signal-buffer objects. Keys are handed out by
// QxNextDisplayRangeKey, from 0x10000 up, one counter for the process;
// a key is never a pointer.
//
// Threads: the user-interface thread only.
#include <cstdint>

class QxChannel;

class IQxDisplay {
public:
    virtual ~IQxDisplay() = default;

    // The display's measurement-range key.
    virtual std::uint32_t GetRangeKey() const = 0;
    // Number of vertical and horizontal divisions of the grid.
    virtual std::int32_t GetVerticalDivisions() const = 0;
    virtual std::uint32_t GetHorizontalDivisions() const = 0;
    // Seconds per horizontal division (the time base).
    virtual double GetTimePerDivision() const = 0;
    // The vertical scale (channel units per division) of the display's
    // trace of `channel`; false when the display does not show it.
    virtual bool FindTraceScale(const QxChannel* channel, double& unitsPerDivision) const = 0;
    // Asks the next paint for a full redraw.
    virtual void RequestFullRedraw() = 0;
    // The time window the display shows (seconds from the trigger), shifted
    // by the time of the channel's horizontal offset when its trace here is
    // aligned by offset; false when the display cannot tell.
    virtual bool GetVisibleTimeWindow(const QxChannel* channel, double& start, double& finish) const { return false; }
};

// The next display range key: 0x10000, 0x10001, ... (thread-safe).
std::uint32_t QxNextDisplayRangeKey();
