// QxDisplay: the vertical scroll bar. Its extent covers the screen and the
// full scale of every visible trace; scrolling moves the visible traces'
// positions, and stepping the scales of several traces updates it once.
#include <algorithm>
#include <cmath>

#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/channel.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/services.h"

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
