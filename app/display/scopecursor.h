#pragma once
// QxGraphicCursor: one of the two measurement cursors of a scope display:
// a time, optionally the trace it measures on, and a shown flag. It draws
// itself as a vertical line over the screen (dashed for cursor 1, dotted
// for cursor 2) with a 9 x 9 square on the trace's sample point when the
// time lies inside the trace's data.
//
// Threads: the user-interface thread only.
#include <cstdint>
#include <string>

class QPainter;
class QxDisplay;
class QxTrace;

class QxGraphicCursor {
public:
    QxGraphicCursor(QxDisplay* display, std::int32_t index);

    std::int32_t GetIndex() const { return m_index; }
    void SetTime(double t) { m_time = t; }
    double GetTime() const { return m_time; }
    void SetTrace(QxTrace* trace) { m_trace = trace; }
    QxTrace* GetTrace() const { return m_trace; }
    void Show(bool shown) { m_shown = shown; }
    // The shown flag when the cursor has no trace or its trace is drawable.
    bool IsShown() const;
    // Whether the cursor has a trace whose channel is active and shown.
    bool HasDrawableTrace() const;

    // Millivolts at the cursor (of the last drawing); 0 without a trace or
    // outside the trace's data.
    double GetVoltage() const;
    std::string GetVoltageText() const;
    // "%f s" with a prefix; a generator system shows samples at 100 MS/s
    // ("S").
    std::string GetTimeText() const;
    // The last drawing found no sample of the trace at the cursor's time.
    bool IsOutside() const { return m_outside; }
    // The column and row of the last drawing.
    std::int32_t GetX() const { return m_lastX; }
    std::int32_t GetY() const { return m_lastY; }

    // False when the trace's buffer was being written: the square stayed on
    // the row drawn last, and the display paints again soon.
    bool Draw(QPainter& dc);

private:
    QxDisplay* m_display;
    std::int32_t m_index;
    double m_time = 0.0;
    QxTrace* m_trace = nullptr;
    bool m_shown = false;
    bool m_outside = true;
    std::int32_t m_lastX = 0;
    std::int32_t m_lastY = 0;  // y of the last drawing on the trace
};
