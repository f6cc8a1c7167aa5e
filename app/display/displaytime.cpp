/*
 * Keeps the stretch of time a scope display shows, held as a start time and a visible duration,
 * and converts between times and pixel columns. A new time base is set on m_timeBase first and
 * checked against the trace extent or the sample periods; ApplyTimeBase then turns the accepted
 * value into a duration and a start. Apart from scrolling, window changes go through
 * UpdateHorizontalScrollBar, which derives the scroll unit, scale and limits and clamps the start
 * to them. Scrolling reads those stored values back, so they must match the current duration and
 * extent before OnHScroll runs.
 */
#include "app/display/displaytime.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "app/display/childframe.h"
#include "app/display/scopedisplay.h"
#include "app/display/statusbar.h"
#include "app/display/trace.h"
#include "app/model/card.h"
#include "app/model/system.h"
#include "app/res/commandids.h"
#include "platform/text/text.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/services.h"

namespace {

constexpr double kPixelLimit = 1073741824.0;  // 2^30

// A double as an int within +-limit (0 for a value that is not finite).
std::int64_t ClampedTrunc(double v, double limit)
{
    // Tested before the clamp because std::clamp would let a NaN through, and casting NaN or an
    // out-of-range double to an integer is undefined.
    if (!std::isfinite(v))
        return 0;
    return static_cast<std::int64_t>(std::trunc(std::clamp(v, -limit, limit)));
}

}  // namespace

// Only the time base is set here: m_visibleDuration keeps its initial 1.0 until ApplyTimeBase
// first runs.
QxDisplayTimeWindow::QxDisplayTimeWindow(QxDisplay& display) : m_display(display) { m_timeBase.SetValue(5e-6f); }

std::int32_t QxDisplayTimeWindow::TimeToX(double t) const
{
    const double w = m_display.GetClientWidth();
    // Written as !(d > 0.0) so that a NaN duration is caught too.
    if (!(m_visibleDuration > 0.0) || !std::isfinite(m_visibleDuration) || w <= 0.0)
        return 0;
    // With a start of -25 s, a duration of 50 s and a width of 1000, t = 0 gives 25 * 1000 / 50 =
    // column 500. Truncation is toward zero, so times slightly left of the window also give column
    // 0.
    return static_cast<std::int32_t>(ClampedTrunc((t - m_startTime) * w / m_visibleDuration, kPixelLimit));
}

double QxDisplayTimeWindow::XToTime(double x) const
{
    const double w = m_display.GetClientWidth();
    if (w <= 0.0 || !std::isfinite(m_visibleDuration))
        return m_startTime;
    return m_startTime + x * m_visibleDuration / w;
}

// ---------------------------------------------------------------------------
// Time base
// ---------------------------------------------------------------------------

bool QxDisplayTimeWindow::IsTimeBaseAllowed(float timePerDivision, bool upper, bool beep) const
{
    bool allowed = false;
    if (upper) {
        // One division, not the whole screen, is held against the extent: an extent of 100 s still
        // admits 100 s per division. An empty extent refuses every positive value.
        allowed = static_cast<double>(timePerDivision) <= m_extentEnd - m_extentStart;
    } else {
        // The smallest positive double stands in when no visible trace has a finite period, so
        // that any ordinary positive time base then passes.
        double largest = std::numeric_limits<double>::denorm_min();
        for (std::size_t i = 0; i < m_display.GetTraceCount(); ++i)
            if (const QxTrace* t = m_display.GetTrace(i); t->IsVisible()) {
                const double p = t->GetSamplePeriod();
                if (std::isfinite(p))
                    largest = std::max(largest, p);
            }
        // With a largest period of 1 s, 0.5 s per division passes (2 * 0.5 >= 1) and 0.2 s is
        // refused. A negative value fails as well, which ZoomToRectangle relies on for a band
        // drawn backwards.
        allowed = 2.0 * static_cast<double>(timePerDivision) >= largest;
    }
    if (!allowed && beep)
        qx::ui::beep();
    return allowed;
}

void QxDisplayTimeWindow::StepUp() { Step(true); }

void QxDisplayTimeWindow::StepDown() { Step(false); }

void QxDisplayTimeWindow::Step(bool up)
{
    // Taken before the ladder moves, since the middle of the old window is what ApplyTimeBase may
    // centre on.
    const double centre =
        m_startTime + static_cast<double>(m_timeBase.GetValue()) * m_display.GetHorizontalDivisions() / 2.0;
    const float before = m_timeBase.GetValue();
    up ? m_timeBase.StepUp() : m_timeBase.StepDown();
    // At an end of the ladder nothing moves: that is refused as well.
    if (m_timeBase.GetValue() == before) {
        qx::ui::beep();
        return;
    }
    // Only the bound in the direction of the step is tested, so a time base already beyond the
    // other bound can still be stepped back towards it. The refusal is undone before
    // ApplyTimeBase, leaving the window untouched.
    if (!IsTimeBaseAllowed(m_timeBase.GetValue(), up, true)) {
        up ? m_timeBase.StepDown() : m_timeBase.StepUp();
        return;
    }
    ApplyTimeBase(centre, true, false);
    m_display.UpdateTimebaseLabel();
}

std::string QxDisplayTimeWindow::GetTimeBaseText() const
{
    if (m_display.IsGeneratorSystem())
        return m_timeBase.Format(100000000) + "S";
    return m_timeBase.Format(1) + "s";
}

void QxDisplayTimeWindow::ApplyTimeBase(double centre, bool recentre, bool force)
{
    // The old duration is needed below for the ratio that rescales the start, so it is saved
    // before being replaced. If the new duration is unusable the old one stays and the ratio is 1.
    const double old = m_visibleDuration;
    const double duration = static_cast<double>(m_timeBase.GetValue()) * m_display.GetHorizontalDivisions();
    if (std::isfinite(duration) && duration > 0.0)
        m_visibleDuration = duration;
    // The trigger keeps its place on the screen.
    if (old > 0.0 && std::isfinite(old))
        m_startTime = m_startTime * m_visibleDuration / old;
    if (recentre) {
        // The trigger is at time 0, so it is off the screen when the start is above 0 or more than
        // one duration below it. For example, a start of -20 s with the duration going from 50 to
        // 100 s becomes -40 s: the trigger stays at 40 % of the width and, without force, `centre`
        // is ignored.
        const bool outside = m_startTime > 0.0 || m_startTime < -m_visibleDuration;
        const bool centreOutside = centre < m_startTime || centre > m_startTime + m_visibleDuration;
        if (outside || (force && centreOutside))
            m_startTime = centre - m_visibleDuration / 2.0;
    }
    // This can still move the start, as it clamps it to the limits of the new duration.
    UpdateHorizontalScrollBar();
    m_display.update();
    if (QxSystem* system = m_display.GetSystem())
        if (QxCard* card = system->GetCard())
            card->SelectAutoSampleRate();
}

void QxDisplayTimeWindow::SetStartTime(double start)
{
    if (std::isfinite(start))
        m_startTime = start;
    // Comes before the loop because it may clamp the start; the traces must get the range that is
    // really shown.
    UpdateHorizontalScrollBar();
    for (std::size_t i = 0; i < m_display.GetTraceCount(); ++i)
        if (QxTrace* t = m_display.GetTrace(i); t->IsVisible())
            t->RegisterDisplayRange(m_startTime, GetEndTime());
    m_display.update();
}

// Unlike SetStartTime, this leaves the traces' registered ranges alone. The bar update still
// clamps the start to the scroll limits.
void QxDisplayTimeWindow::MoveStartTime(double start)
{
    m_startTime = start;
    UpdateHorizontalScrollBar();
    m_display.update();
}

void QxDisplayTimeWindow::SetExtent(double start, double end)
{
    // An unchanged extent ends here, which spares the bar and the position pane a needless update.
    if (start == m_extentStart && end == m_extentEnd)
        return;
    m_extentStart = start;
    m_extentEnd = end;
    UpdateHorizontalScrollBar();
}

std::int32_t QxDisplayTimeWindow::ZoomToRectangle(std::int32_t x1, std::int32_t x2)
{
    const double divisions = m_display.GetHorizontalDivisions();
    // Both columns are converted while the old window still holds; once ApplyTimeBase has run, the
    // same columns would mean other times.
    const double t1 = XToTime(x1);
    const auto g = static_cast<float>((XToTime(x2) - t1) / divisions);
    std::int32_t result = QxDisplay::kModeNone;
    if (std::isfinite(g) && IsTimeBaseAllowed(g, false, false)) {
        m_timeBase.SetValue(g);
    } else {
        // Too short a band (a click, too): one notch down, zoom-in stays
        // armed.
        m_timeBase.StepDown();
        result = QxDisplay::kModeZoomIn;
    }
    // Checks the value m_timeBase now holds, whether it came from the band or from the step down.
    // This check beeps; the one above is silent because its refusal only selects the fallback.
    if (!IsTimeBaseAllowed(m_timeBase.GetValue(), false, true)) {
        m_timeBase.StepUp();
        result = QxDisplay::kModeNone;
    }
    // This centre makes the window begin at t1 if ApplyTimeBase recentres. With 10 divisions and a
    // window of -50 to 50 s, a band from 10 to 30 s gives 2 s per division. Scaling alone would
    // show -10 to 10 s; the centre, 20 s, lies outside that, so force moves the start to 10 s.
    ApplyTimeBase(t1 + static_cast<double>(m_timeBase.GetValue()) * divisions / 2.0, true, true);
    m_display.UpdateTimebaseLabel();
    return result;
}

std::int32_t QxDisplayTimeWindow::ZoomOutAt(std::int32_t x)
{
    const float before = m_timeBase.GetValue();
    m_timeBase.StepUp();
    // The top of the ladder needs its own beep, because IsTimeBaseAllowed only beeps for a value
    // beyond the extent. Both refusals return kModeNone, which ends zooming out.
    if (m_timeBase.GetValue() == before) {
        qx::ui::beep();
        return QxDisplay::kModeNone;
    }
    if (!IsTimeBaseAllowed(m_timeBase.GetValue(), true, true)) {
        m_timeBase.StepDown();
        return QxDisplay::kModeNone;
    }
    // The trigger keeps its column whatever column was clicked (the centre
    // is worked out, as before, but these flags do not use it).
    const double duration = static_cast<double>(m_timeBase.GetValue()) * m_display.GetHorizontalDivisions();
    const double centre = std::max(XToTime(x) - duration / 2.0, m_extentStart) + duration / 2.0;
    ApplyTimeBase(centre, false, false);
    m_display.UpdateTimebaseLabel();
    return QxDisplay::kModeZoomOut;
}

// Sets the start so that time 0 falls on the wanted edge or the middle. Another command returns
// without touching the window. The bar update then clamps the start, so the extent can hold the
// trigger short of the edge.
void QxDisplayTimeWindow::AlignTrigger(std::uint32_t command)
{
    const double duration = static_cast<double>(m_timeBase.GetValue()) * m_display.GetHorizontalDivisions();
    if (command == kCmdTriggerLeftAlign)
        m_startTime = 0.0;
    else if (command == kCmdTriggerCenterAlign)
        m_startTime = -duration / 2.0;
    else if (command == kCmdTriggerRightAlign)
        m_startTime = -duration;
    else
        return;
    UpdateHorizontalScrollBar();
    m_display.update();
}

std::string QxDisplayTimeWindow::GetMiddleTimeText() const
{
    const double m = m_startTime + m_visibleDuration / 2.0;
    // The magnitude picks the unit while the signed value is printed: -0.0015 s falls in the
    // millisecond branch and reads "-1.5ms".
    const double a = std::fabs(m);
    if (!std::isfinite(m) || a < 1e-11)
        return "0.0 s";
    if (a < 1e-9)
        return qx::format("%.1fps", m / 1e-12);
    if (a < 1e-6)
        return qx::format("%.1fns", m / 1e-9);
    if (a < 1e-3)
        return qx::format("%.1f<s", m / 1e-6);
    if (a < 1.0)
        return qx::format("%.1fms", m / 1e-3);
    return qx::format("%.1fs", m);
}

// ---------------------------------------------------------------------------
// Horizontal scroll bar
// ---------------------------------------------------------------------------

void QxDisplayTimeWindow::ClampStartTime()
{
    // m_highestEnd limits the right edge of the window, so the duration comes off to give the
    // highest start. The upper limit is applied last and would win if the two ever crossed.
    const double high = m_highestEnd - m_visibleDuration;
    if (m_startTime < m_lowestStart)
        m_startTime = m_lowestStart;
    if (m_startTime > high)
        m_startTime = high;
}

void QxDisplayTimeWindow::DrawPositionPane()
{
    if (QxChildFrm* frame = m_display.GetChildFrame())
        if (QxStatusBar* bar = frame->StatusBar())
            bar->DrawPositionPane();
}

void QxDisplayTimeWindow::UpdateHorizontalScrollBar()
{
    const double duration = m_visibleDuration;
    const double divisions = m_display.GetHorizontalDivisions();
    // Without a usable duration the bar is emptied, and the unit, scale and limits keep their
    // earlier values.
    if (!(duration > 0.0) || !std::isfinite(duration) || divisions <= 0.0) {
        m_display.HorizontalBar().setScrollInfo(0, 0, 0, 0);
        return;
    }
    // One bar position is a tenth of a division. With 10 divisions and a duration of 100 s, u is 1
    // s, and an extent of 0 to 1000 s gives a lowest start of -91 s and a highest of 991 s: nine
    // units of the extent stay in view at either end.
    const double u = duration / (10.0 * divisions);
    m_hScrollUnit = u;
    m_lowestStart = m_extentStart - duration + (divisions - 1.0) * u;
    m_highestEnd = m_extentEnd + duration - (divisions - 1.0) * u;
    const double page = std::trunc(duration / u);
    const double minimum = std::trunc(m_lowestStart / u - 0.5);
    const double maximum = std::trunc(m_highestEnd / u + 0.5);
    // The page covers the whole range: a trigger off the screen comes back
    // to its middle.
    if (page > maximum - minimum && (m_startTime > 0.0 || m_startTime < -duration))
        m_startTime = -static_cast<double>(m_timeBase.GetValue()) * divisions / 2.0;
    ClampStartTime();
    // A range beyond +-2^30 units (deep records at small time bases) is
    // counted in a coarser unit; the start time itself stays exact.
    double scale = 1.0;
    const double reach = std::max(std::fabs(minimum), std::fabs(maximum));
    // Doubles until the range fits: a reach of 3e9 units ends at scale 4, or 7.5e8 positions. The
    // finite test keeps an infinite reach from looping for ever.
    while (std::isfinite(reach) && reach / scale > kScrollLimit)
        scale *= 2.0;
    m_hScrollScale = scale;
    const auto toBar = [scale](double units) { return static_cast<int>(ClampedTrunc(units / scale, kScrollLimit)); };
    // In a coarse scale the page could truncate to 0, so it is held at 1 or more.
    const int barPage = scale > 1.0 ? std::max(1, toBar(page)) : toBar(page);
    m_display.HorizontalBar().setScrollInfo(toBar(minimum), toBar(maximum), barPage, toBar(m_startTime / u));
    DrawPositionPane();
}

// The path for scrolling: duration and extent have not changed, so the stored limits still hold
// and only the bar's position is set, not its range.
void QxDisplayTimeWindow::SetHorizontalStart(double start)
{
    if (std::isfinite(start))
        m_startTime = start;
    ClampStartTime();
    const double u = m_hScrollUnit;
    if (u > 0.0)
        m_display.HorizontalBar().setPos(
            static_cast<int>(ClampedTrunc(m_startTime / u / m_hScrollScale, kScrollLimit)));
    DrawPositionPane();
    m_display.update();
}

void QxDisplayTimeWindow::OnHScroll(int code, int trackPos)
{
    if (m_display.IsInEditMode())
        return;
    const double u = m_hScrollUnit;
    if (!(u > 0.0))
        return;
    const double divisions = m_display.GetHorizontalDivisions();
    switch (code) {
        case qx::ui::SB_LINELEFT:
            SetHorizontalStart(m_startTime - u);
            break;
        case qx::ui::SB_LINERIGHT:
            SetHorizontalStart(m_startTime + u);
            break;
        case qx::ui::SB_PAGELEFT:
            // A page step is divisions * u, a tenth of the visible duration, although the page
            // given to the bar spans the whole screen.
            SetHorizontalStart(m_startTime - divisions * u);
            break;
        case qx::ui::SB_PAGERIGHT:
            SetHorizontalStart(m_startTime + divisions * u);
            break;
        case qx::ui::SB_THUMBTRACK:
            // Reverses the conversion made for the bar, so the scale must be multiplied back in or
            // deep records would jump to the wrong time. The view follows the thumb while it is
            // dragged.
            SetHorizontalStart(static_cast<double>(trackPos) * u * m_hScrollScale);
            break;
        case qx::ui::SB_LEFT:
            SetHorizontalStart(m_lowestStart);
            break;
        case qx::ui::SB_RIGHT:
            SetHorizontalStart(m_highestEnd - m_visibleDuration);
            break;
        default:  // thumb position, end of scrolling: nothing
            break;
    }
}

// ---------------------------------------------------------------------------
// The lower bound of a display over decimated data
// ---------------------------------------------------------------------------

double QxDisplayTimeWindow::MinimumTimeBase() const
{
    const QxTrace* first = nullptr;
    for (std::size_t i = 0; i < m_display.GetTraceCount() && !first; ++i)
        if (const QxTrace* t = m_display.GetTrace(i); t->IsVisible())
            first = t;
    if (!first || !first->GetChannel())
        return 0.001;
    const double period = first->GetSamplePeriod();
    const std::int32_t width = m_display.GetClientWidth();
    const auto divisions = static_cast<std::int32_t>(m_display.GetHorizontalDivisions());
    // A result of 0 means no lower bound, as no positive time base is below it.
    if (width <= 0 || divisions <= 0 || !std::isfinite(period) || !(period > 0.0))
        return 0.0;
    // Computed on a stepper of its own: the display's time base is left as
    // it is. The ladder has 75 values, so the loop ends at its top.
    QxSteppedVariable v(QxSteppedVariable::kLowestStep);
    // The integer division drops the leftover pixels, so this first guess can be too small and the
    // loop steps it up. With 1005 pixels, 10 divisions and a period of 1 ms it starts at 0.1 s; a
    // pixel then spans 0.995 ms, less than a sample, so it moves on to 0.2 s.
    v.SetValue(static_cast<float>(static_cast<double>(width / divisions) * period));
    for (int i = 0; i < 75; ++i) {
        if (!(period > static_cast<double>(v.GetValue()) * divisions / width))
            break;
        const float before = v.GetValue();
        v.StepUp();
        if (v.GetValue() == before)
            break;
    }
    return static_cast<double>(v.GetValue());
}

void QxDisplayTimeWindow::EnforceMinimumTimeBase(bool flag)
{
    if (!flag)
        return;
    if (const QxChildFrm* frame = m_display.GetChildFrame(); frame && frame->isMinimized())
        return;
    // Without a width there are no pixels to measure samples against, so the time base is left
    // alone until the view has a size.
    if (m_display.GetClientWidth() <= 0)
        return;
    const double minimum = MinimumTimeBase();
    if (!(static_cast<double>(m_timeBase.GetValue()) < minimum))
        return;
    // Uses the window as it is before the change; ApplyTimeBase needs this middle only if the
    // trigger is off the screen.
    const double centre = m_startTime + m_visibleDuration / 2.0;
    m_timeBase.SetValue(static_cast<float>(minimum));
    ApplyTimeBase(centre, true, false);
    m_display.UpdateTimebaseLabel();
}
