// QxDisplay: the time window. The 1-2-5 time base with its validity limits,
// zoom by rectangle and by click, the trigger-align commands, the text of
// the screen's middle time, and the two scroll bars.
//
// Screen mapping: a time t lies at x = (t - start) x width / duration; a
// column x shows start + x x duration / width. Every conversion here guards
// a width or duration of 0 or not finite and clamps to +-2^30 before it
// becomes an integer.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "app/display/childframe.h"
#include "app/display/scopedisplay.h"
#include "app/display/statusbar.h"
#include "app/display/trace.h"
#include "app/model/card.h"
#include "app/model/channel.h"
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
    if (!std::isfinite(v))
        return 0;
    return static_cast<std::int64_t>(std::trunc(std::clamp(v, -limit, limit)));
}

}  // namespace

std::int32_t QxDisplay::TimeToX(double t) const
{
    const double w = GetClientWidth();
    if (!(m_visibleDuration > 0.0) || !std::isfinite(m_visibleDuration) || w <= 0.0)
        return 0;
    return static_cast<std::int32_t>(ClampedTrunc((t - m_startTime) * w / m_visibleDuration, kPixelLimit));
}

double QxDisplay::XToTime(double x) const
{
    const double w = GetClientWidth();
    if (w <= 0.0 || !std::isfinite(m_visibleDuration))
        return m_startTime;
    return m_startTime + x * m_visibleDuration / w;
}

// ---------------------------------------------------------------------------
// Time base
// ---------------------------------------------------------------------------

bool QxDisplay::IsTimeBaseAllowed(float timePerDivision, bool upper, bool beep)
{
    bool allowed = false;
    if (upper) {
        allowed = static_cast<double>(timePerDivision) <= m_extentEnd - m_extentStart;
    } else {
        double largest = std::numeric_limits<double>::denorm_min();
        for (const auto& t : m_traces)
            if (t->IsVisible()) {
                const double p = t->GetSamplePeriod();
                if (std::isfinite(p))
                    largest = std::max(largest, p);
            }
        allowed = 2.0 * static_cast<double>(timePerDivision) >= largest;
    }
    if (!allowed && beep)
        qx::ui::beep();
    return allowed;
}

void QxDisplay::TimeBaseUp()
{
    const double centre = m_startTime + static_cast<double>(m_timeBase.GetValue()) * GetHorizontalDivisions() / 2.0;
    const float before = m_timeBase.GetValue();
    m_timeBase.StepUp();
    // At the top of the ladder nothing moves: that is refused as well.
    if (m_timeBase.GetValue() == before) {
        qx::ui::beep();
        return;
    }
    if (!IsTimeBaseAllowed(m_timeBase.GetValue(), true, true)) {
        m_timeBase.StepDown();
        return;
    }
    ApplyTimeBase(centre, true, false);
    UpdateTimebaseLabel();
}

void QxDisplay::TimeBaseDown()
{
    const double centre = m_startTime + static_cast<double>(m_timeBase.GetValue()) * GetHorizontalDivisions() / 2.0;
    const float before = m_timeBase.GetValue();
    m_timeBase.StepDown();
    if (m_timeBase.GetValue() == before) {
        qx::ui::beep();
        return;
    }
    if (!IsTimeBaseAllowed(m_timeBase.GetValue(), false, true)) {
        m_timeBase.StepUp();
        return;
    }
    ApplyTimeBase(centre, true, false);
    UpdateTimebaseLabel();
}

bool QxDisplay::SetTimeBase(float timePerDivision)
{
    m_timeBase.SetValue(timePerDivision);
    return true;
}

std::string QxDisplay::GetTimeBaseText() const
{
    if (IsGeneratorSystem())
        return m_timeBase.Format(100000000) + "S";
    return m_timeBase.Format(1) + "s";
}

void QxDisplay::ApplyTimeBase(double centre, bool recentre, bool force)
{
    const double old = m_visibleDuration;
    const double duration = static_cast<double>(m_timeBase.GetValue()) * GetHorizontalDivisions();
    if (std::isfinite(duration) && duration > 0.0)
        m_visibleDuration = duration;
    // The trigger keeps its place on the screen.
    if (old > 0.0 && std::isfinite(old))
        m_startTime = m_startTime * m_visibleDuration / old;
    if (recentre) {
        const bool outside = m_startTime > 0.0 || m_startTime < -m_visibleDuration;
        const bool centreOutside = centre < m_startTime || centre > m_startTime + m_visibleDuration;
        if (outside || (force && centreOutside))
            m_startTime = centre - m_visibleDuration / 2.0;
    }
    UpdateHorizontalScrollBar();
    update();
    if (QxSystem* system = GetSystem())
        if (QxCard* card = system->GetCard())
            card->SelectAutoSampleRate();
}

void QxDisplay::SetStartTime(double start)
{
    if (std::isfinite(start))
        m_startTime = start;
    UpdateHorizontalScrollBar();
    for (const auto& t : m_traces)
        if (t->IsVisible())
            t->RegisterDisplayRange(GetStartTime(), GetEndTime());
    update();
}

std::int32_t QxDisplay::ZoomToRectangle(std::int32_t x1, std::int32_t, std::int32_t x2, std::int32_t)
{
    const double divisions = GetHorizontalDivisions();
    const double t1 = XToTime(x1);
    const auto g = static_cast<float>((XToTime(x2) - t1) / divisions);
    std::int32_t result = kModeNone;
    if (std::isfinite(g) && IsTimeBaseAllowed(g, false, false)) {
        m_timeBase.SetValue(g);
    } else {
        // Too short a band (a click, too): one notch down, zoom-in stays
        // armed.
        m_timeBase.StepDown();
        result = kModeZoomIn;
    }
    if (!IsTimeBaseAllowed(m_timeBase.GetValue(), false, true)) {
        m_timeBase.StepUp();
        result = kModeNone;
    }
    ApplyTimeBase(t1 + static_cast<double>(m_timeBase.GetValue()) * divisions / 2.0, true, true);
    UpdateTimebaseLabel();
    return result;
}

std::int32_t QxDisplay::ZoomOutAt(std::int32_t x, std::int32_t)
{
    const float before = m_timeBase.GetValue();
    m_timeBase.StepUp();
    if (m_timeBase.GetValue() == before) {
        qx::ui::beep();
        return kModeNone;
    }
    if (!IsTimeBaseAllowed(m_timeBase.GetValue(), true, true)) {
        m_timeBase.StepDown();
        return kModeNone;
    }
    // The trigger keeps its column whatever column was clicked (the centre
    // is worked out, as before, but these flags do not use it).
    const double duration = static_cast<double>(m_timeBase.GetValue()) * GetHorizontalDivisions();
    const double centre = std::max(XToTime(x) - duration / 2.0, m_extentStart) + duration / 2.0;
    ApplyTimeBase(centre, false, false);
    UpdateTimebaseLabel();
    return kModeZoomOut;
}

void QxDisplay::AlignTrigger(std::uint32_t command)
{
    const double duration = static_cast<double>(m_timeBase.GetValue()) * GetHorizontalDivisions();
    if (command == kCmdTriggerLeftAlign)
        m_startTime = 0.0;
    else if (command == kCmdTriggerCenterAlign)
        m_startTime = -duration / 2.0;
    else if (command == kCmdTriggerRightAlign)
        m_startTime = -duration;
    else
        return;
    UpdateHorizontalScrollBar();
    update();
}

std::string QxDisplay::GetMiddleTimeText() const
{
    const double m = m_startTime + m_visibleDuration / 2.0;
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

void QxDisplay::ClampStartTime()
{
    const double high = m_highestEnd - m_visibleDuration;
    if (m_startTime < m_lowestStart)
        m_startTime = m_lowestStart;
    if (m_startTime > high)
        m_startTime = high;
}

void QxDisplay::UpdateHorizontalScrollBar()
{
    const double duration = m_visibleDuration;
    const double divisions = GetHorizontalDivisions();
    if (!(duration > 0.0) || !std::isfinite(duration) || divisions <= 0.0) {
        HorizontalBar().setScrollInfo(0, 0, 0, 0);
        return;
    }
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
    while (std::isfinite(reach) && reach / scale > kScrollLimit)
        scale *= 2.0;
    m_hScrollScale = scale;
    const auto toBar = [scale](double units) { return static_cast<int>(ClampedTrunc(units / scale, kScrollLimit)); };
    const int barPage = scale > 1.0 ? std::max(1, toBar(page)) : toBar(page);
    HorizontalBar().setScrollInfo(toBar(minimum), toBar(maximum), barPage, toBar(m_startTime / u));
    if (QxChildFrm* frame = GetChildFrame())
        if (QxStatusBar* bar = frame->StatusBar())
            bar->DrawPositionPane();
}

void QxDisplay::SetHorizontalStart(double start)
{
    if (std::isfinite(start))
        m_startTime = start;
    ClampStartTime();
    const double u = m_hScrollUnit;
    if (u > 0.0)
        HorizontalBar().setPos(static_cast<int>(ClampedTrunc(m_startTime / u / m_hScrollScale, kScrollLimit)));
    if (QxChildFrm* frame = GetChildFrame())
        if (QxStatusBar* bar = frame->StatusBar())
            bar->DrawPositionPane();
    update();
}

void QxDisplay::OnHScroll(int code, int trackPos)
{
    if (IsInEditMode())
        return;
    const double u = m_hScrollUnit;
    if (!(u > 0.0))
        return;
    const double divisions = GetHorizontalDivisions();
    switch (code) {
        case qx::ui::SB_LINELEFT:
            SetHorizontalStart(m_startTime - u);
            break;
        case qx::ui::SB_LINERIGHT:
            SetHorizontalStart(m_startTime + u);
            break;
        case qx::ui::SB_PAGELEFT:
            SetHorizontalStart(m_startTime - divisions * u);
            break;
        case qx::ui::SB_PAGERIGHT:
            SetHorizontalStart(m_startTime + divisions * u);
            break;
        case qx::ui::SB_THUMBTRACK:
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
// Vertical scroll bar
// ---------------------------------------------------------------------------

void QxDisplay::GetVerticalExtent(double& top, double& bottom)
{
    // Extents in divisions, kept so that tenths stay well inside an int.
    constexpr double kLimit = 1.0e8;
    const double half = GetVerticalDivisions() / 2.0;
    top = half;
    bottom = -half;
    for (const auto& t : m_traces) {
        if (!t->IsVisible())
            continue;
        const double f = t->GetFullScaleDivisions();
        if (std::isfinite(f)) {
            top = std::max(top, f);
            bottom = std::min(bottom, -f);
        }
    }
    top = std::min(top + half, kLimit);
    bottom = std::max(bottom - half, -kLimit);
    m_vScrollPos = std::clamp<std::int32_t>(m_vScrollPos, static_cast<std::int32_t>(bottom * 10.0),
                                            static_cast<std::int32_t>(top * 10.0));
}

void QxDisplay::UpdateVerticalScrollBar()
{
    double top = 0.0;
    double bottom = 0.0;
    GetVerticalExtent(top, bottom);
    m_extentTop = top;
    m_extentBottom = bottom;
    if (top == m_vBarTop && bottom == m_vBarBottom && m_vScrollPos == m_vBarPos)
        return;
    m_vBarTop = top;
    m_vBarBottom = bottom;
    m_vBarPos = m_vScrollPos;
    const int page = GetVerticalDivisions() * 10;
    const int minimum = static_cast<int>(bottom * 10.0);
    const int maximum = static_cast<int>(top * 10.0);
    VerticalBar().setScrollInfo(minimum, maximum, page, m_vScrollPos + (maximum - minimum - page) / 2 + minimum);
}

void QxDisplay::StepVerticalScales(const std::vector<QxTrace*>& traces, bool up, double start)
{
    // Which traces step, each from `start`. The scales are ladder values,
    // so setting the one before back restores it exactly.
    const std::size_t n = traces.size();
    std::vector<char> steps(n, 0);
    std::size_t first = n;
    std::size_t last = n;
    for (std::size_t i = 0; i < n; ++i) {
        QxTrace* t = traces[i];
        const double before = t->GetVerticalScale();
        t->SetVerticalScale(start);
        steps[i] = t->CanStepVerticalScale(up) ? 1 : 0;
        t->SetVerticalScale(before);
        if (steps[i]) {
            first = std::min(first, i);
            last = i;
        }
    }
    // One trace's own part: its scale, the beep when it cannot step and its
    // channel's choice of input range (which may refresh the channel's
    // pages, and so the scroll bar, from the scales of that moment).
    auto apply = [&](std::size_t i) {
        QxTrace* t = traces[i];
        t->SetVerticalScale(start);
        if (!steps[i])
            qx::ui::beep();
        else if (up)
            t->GetScaleStepper().StepUp();
        else
            t->GetScaleStepper().StepDown();
        if (QxChannel* c = t->GetChannel())
            c->AutoSelectRange();
    };
    // Stepped one at a time, each step that is taken updates the scroll bar
    // from the scales of that moment: the traces before it stepped, those
    // after it not yet set. Up, the extent only shrinks, so the last such
    // update decides the scroll position and the position limits; down, it
    // only grows, so the first update's clamp of the scroll position is the
    // only one that can move it and the last one decides the extent.
    std::size_t i = 0;
    if (first < n) {
        if (!up) {
            for (; i <= first; ++i)
                apply(i);
            double top = 0.0;
            double bottom = 0.0;
            GetVerticalExtent(top, bottom);
        }
        for (; i <= last; ++i)
            apply(i);
        UpdateVerticalScrollBar();
        if (up) {
            const double upper = GetUpperPositionLimit();
            const double lower = GetLowerPositionLimit();
            for (const auto& t : m_traces)
                t->ClampVerticalPosition(upper, lower);
        }
        InvalidateDisplay();
        InvalidateLeftBar();
    }
    for (; i < n; ++i)
        apply(i);
}

void QxDisplay::OnVScroll(int code, int trackPos)
{
    const double top = m_vBarTop;
    const double bottom = m_vBarBottom;
    const int divisions = GetVerticalDivisions();
    const int offset = static_cast<int>((top - bottom - divisions) * 5.0 + bottom * 10.0);
    const std::int32_t old = m_vScrollPos;
    std::int32_t pos = old;
    switch (code) {
        case qx::ui::SB_LINEUP:
            pos -= 1;
            break;
        case qx::ui::SB_LINEDOWN:
            pos += 1;
            break;
        case qx::ui::SB_PAGEUP:
            pos -= divisions * 10;
            break;
        case qx::ui::SB_PAGEDOWN:
            pos += divisions * 10;
            break;
        case qx::ui::SB_THUMBPOSITION:
        case qx::ui::SB_THUMBTRACK:
            pos = trackPos - offset;
            break;
        case qx::ui::SB_TOP:
            pos = static_cast<std::int32_t>(top * 10.0);
            break;
        case qx::ui::SB_BOTTOM:
            pos = static_cast<std::int32_t>(bottom * 10.0);
            break;
        default:
            return;
    }
    const auto low = static_cast<std::int32_t>(bottom * 10.0 + divisions * 5);
    const auto high = static_cast<std::int32_t>(top * 10.0 - divisions * 5);
    pos = std::max(low, std::min(pos, high));
    m_vScrollPos = pos;
    m_vBarPos = pos;
    VerticalBar().setPos(offset + pos);
    if (pos != old) {
        const double shift = (old - pos) / 10.0;
        for (const auto& t : m_traces)
            if (t->IsVisible())
                t->SetVerticalPosition(static_cast<float>(t->GetVerticalPosition() + shift));
    }
    update();
    InvalidateLeftBar();
}

// ---------------------------------------------------------------------------
// The lower bound of a display over decimated data
// ---------------------------------------------------------------------------

double QxDisplay::MinimumTimeBase() const
{
    const QxTrace* first = nullptr;
    for (const auto& t : m_traces)
        if (t->IsVisible()) {
            first = t.get();
            break;
        }
    if (!first || !first->GetChannel())
        return 0.001;
    const double period = first->GetSamplePeriod();
    const std::int32_t width = GetClientWidth();
    const auto divisions = static_cast<std::int32_t>(GetHorizontalDivisions());
    if (width <= 0 || divisions <= 0 || !std::isfinite(period) || !(period > 0.0))
        return 0.0;
    // Computed on a stepper of its own: the display's time base is left as
    // it is. The ladder has 75 values, so the loop ends at its top.
    QxSteppedVariable v(QxSteppedVariable::kLowestStep);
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

void QxDisplay::EnforceMinimumTimeBase(bool flag)
{
    if (!flag)
        return;
    if (const QxChildFrm* frame = GetChildFrame(); frame && frame->isMinimized())
        return;
    if (GetClientWidth() <= 0)
        return;
    const double minimum = MinimumTimeBase();
    if (!(static_cast<double>(m_timeBase.GetValue()) < minimum))
        return;
    const double centre = m_startTime + m_visibleDuration / 2.0;
    m_timeBase.SetValue(static_cast<float>(minimum));
    ApplyTimeBase(centre, true, false);
    UpdateTimebaseLabel();
}
