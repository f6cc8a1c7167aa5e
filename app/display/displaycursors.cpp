/*
 * Moves, shows and hides two cursors and answers the commands bound to them. Toggle and Drag
 * change the cursors, ask for a repaint and call Changed, which reaches the status bar through the
 * display's frame. Readouts work the other way round: command updates pull their text through
 * GetReadout. m_trackMode couples the cursors and may only be on while both are shown, which
 * Toggle and ToggleTrackMode keep true.
 */
#include "app/display/displaycursors.h"

#include <cmath>

#include "app/core/helpers.h"
#include "app/display/childframe.h"
#include "app/display/scopedisplay.h"
#include "app/display/statusbar.h"
#include "app/res/commandids.h"
#include "platform/text/text.h"
#include "platform/ui/command.h"

using qx::ui::CmdUI;

QxDisplayCursors::QxDisplayCursors(QxDisplay& display)
    : m_display(display), m_cursor1(&display, 0), m_cursor2(&display, 1)
{}

// Showing a cursor cannot break the rule that track mode needs both, so m_trackMode stays as it
// is.
void QxDisplayCursors::SetTime(std::int32_t index, double t)
{
    QxGraphicCursor& c = Get(index);
    c.SetTime(t);
    c.Show(true);
    m_display.InvalidateDisplay();
}

void QxDisplayCursors::Toggle(std::int32_t index)
{
    QxGraphicCursor& c = Get(index);
    if (c.IsShown()) {
        c.Show(false);
    } else {
        // For a window from -1 s lasting 4 s, cursor 0 lands at 0 s and cursor 1 at 2 s.
        c.SetTime(m_display.GetStartTime() + m_display.GetVisibleDuration() * (index == 0 ? 0.25 : 0.75));
        c.Show(true);
    }
    // The flag is only and-ed here, so showing a hidden cursor again does not bring track mode
    // back.
    m_trackMode = m_trackMode && BothShown();
    m_display.InvalidateDisplay();
    Changed();
}

void QxDisplayCursors::ToggleTrackMode()
{
    if (BothShown())
        m_trackMode = !m_trackMode;
}

void QxDisplayCursors::Drag(std::int32_t index, double time)
{
    QxGraphicCursor& c = Get(index);
    // Taken before SetTime overwrites the old time. A move from 2 ms to 5 ms takes a partner at 10
    // ms to 13 ms.
    const double delta = time - c.GetTime();
    c.SetTime(time);
    if (m_trackMode) {
        QxGraphicCursor& other = Get(1 - index);
        other.SetTime(other.GetTime() + delta);
    }
    Changed();
    m_display.InvalidateDisplay();
}

void QxDisplayCursors::Changed()
{
    if (QxChildFrm* frame = m_display.GetChildFrame())
        if (QxStatusBar* bar = frame->StatusBar())
            bar->UpdateCursorPanes();
}

std::string QxDisplayCursors::GetReadout(std::uint32_t id, bool& enabled) const
{
    const QxGraphicCursor& c1 = m_cursor1;
    const QxGraphicCursor& c2 = m_cursor2;
    const auto drawable = [](const QxGraphicCursor& c) { return c.IsShown() && c.HasDrawableTrace(); };
    const auto voltageText = [](double mv) {
        // The limit lies just below 1000 so that rounding cannot print "1000.00 mV": 999.98 gives
        // "999.98 mV", 999.99 gives "1.00 V".
        return std::fabs(mv) >= 999.99 ? qx::format("%.2f V", mv / 1000.0) : qx::format("%.2f mV", mv);
    };
    enabled = false;
    // An id below the first wraps to a large unsigned number and ends in the default case: empty
    // text, disabled.
    switch (id - kCmdCursorReadoutFirst) {
        case 0:
            enabled = c1.IsShown();
            return c1.GetTimeText();
        case 1:
            enabled = c2.IsShown();
            return c2.GetTimeText();
        case 2:
            // The readout shows |t1 - t2| (the status bar t2 - t1, the page
            // t1 - t2).
            enabled = c1.IsShown() && c2.IsShown();
            return FormatEngineeringValue(std::fabs(c1.GetTime() - c2.GetTime()), "s");
        case 3:
            // A voltage needs a drawable trace as well as a shown cursor; a time does not.
            enabled = drawable(c1);
            return enabled ? c1.GetVoltageText() : "none";
        case 4:
            enabled = drawable(c2);
            return enabled ? c2.GetVoltageText() : "none";
        case 5:
            enabled = drawable(c1) && drawable(c2);
            return enabled ? voltageText(std::fabs(c1.GetVoltage() - c2.GetVoltage())) : "none";
        default:
            return {};
    }
}

void QxDisplayCursors::AdoptTrace(QxTrace* trace)
{
    for (QxGraphicCursor* c : {&m_cursor1, &m_cursor2})
        if (!c->GetTrace())
            c->SetTrace(trace);
}

void QxDisplayCursors::ForgetTrace(const QxTrace* trace)
{
    for (QxGraphicCursor* c : {&m_cursor1, &m_cursor2})
        if (!trace || c->GetTrace() == trace)
            c->SetTrace(nullptr);
}

bool QxDisplayCursors::Draw(QPainter& dc)
{
    bool current = true;
    // Draw stands left of && so that cursor 2 is still drawn after cursor 1 reported false.
    if (m_cursor1.IsShown())
        current = m_cursor1.Draw(dc) && current;
    if (m_cursor2.IsShown())
        current = m_cursor2.Draw(dc) && current;
    return current;
}

void QxDisplayCursors::RegisterCommands(qx::ui::CmdTarget& target)
{
    // The handlers capture this object, so it must outlive their use by the target.
    target.addCommand(kCmdCursor1, [this] { Toggle(0); });
    target.addCommand(kCmdCursor2, [this] { Toggle(1); });
    target.addUpdate(kCmdCursor1, [this](CmdUI& ui) {
        ui.enable(true);
        ui.setCheck(m_cursor1.IsShown() ? 1 : 0);
    });
    target.addUpdate(kCmdCursor2, [this](CmdUI& ui) {
        ui.enable(true);
        ui.setCheck(m_cursor2.IsShown() ? 1 : 0);
    });
    target.addCommand(kCmdTrackMode, [this] { ToggleTrackMode(); });
    target.addUpdate(kCmdTrackMode, [this](CmdUI& ui) {
        ui.enable(BothShown());
        ui.setCheck(m_trackMode ? 1 : 0);
    });
    target.addUpdateRange(kCmdCursorReadoutFirst, kCmdCursorReadoutLast, [this](CmdUI& ui) {
        bool enabled = false;
        const std::string text = GetReadout(ui.id(), enabled);
        ui.enable(enabled);
        ui.setText(QString::fromStdString(text));
    });
}
