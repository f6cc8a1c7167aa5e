#pragma once
// QxDisplayCursors: the two measurement cursors of a scope display with
// their track mode (dragging one moves the other by as much) and their
// readouts (the texts of the cursor panes and the readout commands 33008
// to 33013).
//
// It reads the display's time window, repaints the display and refreshes
// the cursor panes of the display's frame; the cursors' traces are the
// display's (it forgets a trace before the display deletes it).
//
// Threads: the user-interface thread only.
#include <cstdint>
#include <string>

#include "app/display/scopecursor.h"

class QPainter;
class QxDisplay;
class QxTrace;
namespace qx::ui {
class CmdTarget;
}

class QxDisplayCursors {
public:
    explicit QxDisplayCursors(QxDisplay& display);
    QxDisplayCursors(const QxDisplayCursors&) = delete;
    QxDisplayCursors& operator=(const QxDisplayCursors&) = delete;

    QxGraphicCursor& Get(std::int32_t index) { return index == 0 ? m_cursor1 : m_cursor2; }
    const QxGraphicCursor& Get(std::int32_t index) const { return index == 0 ? m_cursor1 : m_cursor2; }
    bool AnyShown() const { return m_cursor1.IsShown() || m_cursor2.IsShown(); }
    bool BothShown() const { return m_cursor1.IsShown() && m_cursor2.IsShown(); }

    // The cursor gets t and is shown.
    void SetTime(std::int32_t index, double t);
    // Cursor 1 and 2 commands: a hidden cursor is shown a quarter (cursor
    // 2: three quarters) into the window, a shown one hidden; track mode
    // ends unless both are shown.
    void Toggle(std::int32_t index);
    bool GetTrackMode() const { return m_trackMode; }
    // Track mode on or off; only with both cursors shown.
    void ToggleTrackMode();
    // One step of a cursor drag to `time`; in track mode the other cursor
    // moves by as much.
    void Drag(std::int32_t index, double time);
    // A cursor readout (33008 to 33013): its text and whether it is enabled.
    std::string GetReadout(std::uint32_t id, bool& enabled) const;

    // A cursor without a trace takes `trace`.
    void AdoptTrace(QxTrace* trace);
    // A cursor on `trace` (null: any trace) leaves it.
    void ForgetTrace(const QxTrace* trace);
    // The shown cursors, over the traces.
    // False when a cursor found its trace's buffer busy (it drew its last row).
    bool Draw(QPainter& dc);

    // The cursor commands, their states and the readouts.
    void RegisterCommands(qx::ui::CmdTarget& target);

private:
    void Changed();

    QxDisplay& m_display;
    QxGraphicCursor m_cursor1;
    QxGraphicCursor m_cursor2;
    bool m_trackMode = false;
};
