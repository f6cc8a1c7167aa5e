/*
 * A QScrollBar's actions become scroll codes for a handler, which decides the resulting position.
 * onAction takes back the move the bar proposed, calls the handler and then aligns the slider with
 * the value the handler left. The handler answers through setPos or setScrollInfo, which block the
 * bar's signals while they write.
 */
#include "platform/ui/scrollbar.h"

#include <QScrollBar>
#include <algorithm>

#include "platform/ui/command.h"

namespace qx::ui {

ScrollBarAdapter::ScrollBarAdapter(QScrollBar* bar, Handler handler)
    : QObject(bar), bar_(bar), handler_(std::move(handler))
{
    if (!bar)
        return;
    bar->setRange(0, 0);
    bar->setPageStep(0);
    bar->setValue(0);
    connect(bar, &QAbstractSlider::actionTriggered, this, [this](int action) { onAction(action); });
    connect(bar, &QAbstractSlider::sliderPressed, this, [this] { dragging_ = true; });
    connect(bar, &QAbstractSlider::sliderReleased, this, [this] {
        // Cleared before the handler runs, so that info() called from it no longer reports a drag.
        dragging_ = false;
        const int track = bar_ ? bar_->sliderPosition() : 0;
        scroll(SB_THUMBPOSITION, track);
        scroll(SB_ENDSCROLL, 0);
    });
}

// For 0 to 99 with page 10 this gives 99 - 9 = 90. A page larger than the range gives min_, so the
// result is never below min_, as std::clamp in setPos requires.
int ScrollBarAdapter::highestPos() const { return std::max(min_, max_ - std::max(page_ - 1, 0)); }

void ScrollBarAdapter::setScrollInfo(int min, int max, int page, int pos)
{
    min_ = min;
    max_ = std::max(min, max);
    page_ = std::max(page, 0);
    if (!bar_)
        return;
    // Changing the range can make the bar adjust its value, so signals stay blocked until the
    // final position is set. The blocker inside setPos restores the blocked state on leaving and
    // does not lift it early.
    const QSignalBlocker block(bar_);
    bar_->setRange(min_, highestPos());
    bar_->setPageStep(page_);
    bar_->setSingleStep(1);
    setPos(pos);
}

void ScrollBarAdapter::setPos(int pos)
{
    if (!bar_)
        return;
    const int p = std::clamp(pos, min_, highestPos());
    // Tells onAction that the handler placed the position, even when the value is the same as
    // before.
    setDuringAction_ = true;
    const QSignalBlocker block(bar_);
    bar_->setValue(p);
    if (!dragging_)
        bar_->setSliderPosition(p);
}

int ScrollBarAdapter::pos() const { return bar_ ? bar_->value() : 0; }

ScrollInfo ScrollBarAdapter::info() const
{
    ScrollInfo i{min_, max_, page_, pos(), pos()};
    if (bar_ && dragging_)
        i.trackPos = bar_->sliderPosition();
    return i;
}

void ScrollBarAdapter::scroll(int code, int trackPos)
{
    if (handler_)
        guarded("scroll", static_cast<std::uint32_t>(code), [&] { handler_(code, trackPos); });
}

void ScrollBarAdapter::onAction(int action)
{
    if (!bar_)
        return;
    int code = -1;
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            code = SB_LINEUP;
            break;
        case QAbstractSlider::SliderSingleStepAdd:
            code = SB_LINEDOWN;
            break;
        case QAbstractSlider::SliderPageStepSub:
            code = SB_PAGEUP;
            break;
        case QAbstractSlider::SliderPageStepAdd:
            code = SB_PAGEDOWN;
            break;
        case QAbstractSlider::SliderToMinimum:
            code = SB_TOP;
            break;
        case QAbstractSlider::SliderToMaximum:
            code = SB_BOTTOM;
            break;
        case QAbstractSlider::SliderMove:
            code = SB_THUMBTRACK;
            break;
        default:
            return;
    }
    // Qt has already moved the slider position but not yet the value. At value 20 with page 10, a
    // page down reads 30 here. It must be read before the reset below puts the slider back to 20.
    const int track = bar_->sliderPosition();
    if (code != SB_THUMBTRACK) {
        // The bar stays where it is: the view sets the new position.
        bar_->setSliderPosition(bar_->value());
    }
    setDuringAction_ = false;
    scroll(code, track);
    // The position the view set (or the old one) is what the bar applies
    // once this action returns; a dragged thumb stays under the mouse
    // unless the view placed it.
    if (bar_ && (code != SB_THUMBTRACK || setDuringAction_))
        bar_->setSliderPosition(bar_->value());
}

}  // namespace qx::ui
