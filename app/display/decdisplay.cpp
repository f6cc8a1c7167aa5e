/*
 * Draws zoom windows over the decimated capture, each tying a time range to a separate zoom
 * display. The windows live in a fixed array of slots, and m_current names the one being placed,
 * hovered or edited. OnDeepMemoryZoom takes a free slot, mouse moves drag its window, and the
 * button release queues a dialog that keeps or frees it. ComputeOverlays turns the slots into bars
 * and labels for DrawOverlays. Time base steps past the minimum or the time extent are undone, and
 * SaveSettings and RestoreZooms carry the windows through a setup.
 */
#include "app/display/decdisplay.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/core/settings.h"
#include "app/display/childframe.h"
#include "app/display/trace.h"
#include "app/model/appcontext.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/settingleaves.h"
#include "app/model/system.h"
#include "app/model/systemframesink.h"
#include "app/model/systemsinks.h"
#include "app/model/systemview.h"
#include "app/res/commandids.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/signals/zoomcondition.h"
#include "platform/gfx/gfx.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

namespace {

// XOR with this value inverts a 24-bit colour, as ComputeOverlays does with the background:
// 0x202020 becomes 0xDFDFDF.
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr int kMinLabelHeight = 10;
constexpr int kLabelInset = 12;
constexpr const char* kZoomChannelsKey = "ZoomChannels";
constexpr std::int32_t kMinZoomLength = 256;

// Texts with the display font's private glyphs, as every label draws them.
QString LabelText(const QString& text)
{
    QString t = text;
    t.replace(QChar(0x00B5), QLatin1Char('<'));
    t.replace(QChar(0x00B1), QLatin1Char('>'));
    return t;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

QxDecDisplay::QxDecDisplay(QxSystem* system, QWidget* parent) : QxDisplay(system, parent)
{
    addCommand(kCmdDeepMemoryZoom, [this] { OnDeepMemoryZoom(); });
    addUpdate(kCmdDeepMemoryZoom, [this](qx::ui::CmdUI& ui) {
        ui.enable(true);
        ui.setCheck(m_placing ? 1 : 0);
    });
    addCommand(kCmdDecimatedMinimumTimeBase, [this] { EnforceMinimumTimeBase(true); });
}

// The queued dialog's callback captures `this`, so its timer must not outlive the display.
QxDecDisplay::~QxDecDisplay() { qx::ui::killTimer(this, kDialogTimer); }

void QxDecDisplay::onInitialUpdate()
{
    QxDisplay::onInitialUpdate();
    QxSystem* system = GetSystem();
    IDirectQuillscanControl* control = system ? system->GetControl() : nullptr;
    if (control && control->IsDecimated())
        if (IQxSystemUiSink* ui = SystemUi())
            ui->UpdateTimebase(this);
}

void QxDecDisplay::onUpdate(qx::ui::View* sender, std::intptr_t hint, void* object)
{
    // A channel added elsewhere gets no trace here: the decimated display
    // shows the card channels it was given.
    if (hint == SystemViewHint::kChannelAdded)
        return;
    QxDisplay::onUpdate(sender, hint, object);
}

// ---------------------------------------------------------------------------
// Slots
// ---------------------------------------------------------------------------

bool QxDecDisplay::IsSlotInUse(int index) const
{
    // A slot is in use while it has a zoom display or is the current one. The second case holds a
    // slot during placing, before it has a display, so clearing m_current is enough to free it
    // then.
    if (index < 0 || index >= kZoomSlots)
        return false;
    return !GetSlot(index).zoomDisplay.isNull() || index == m_current;
}

QxDecDisplay::ZoomSlot* QxDecDisplay::GetCurrentSlot()
{
    if (m_current < 0 || m_current >= kZoomSlots)
        return nullptr;
    return &Slot(m_current);
}

void QxDecDisplay::SetCurrentSlot(int index)
{
    // Any index outside the slot range becomes -1, which stands for no current slot.
    m_current = index >= 0 && index < kZoomSlots ? index : -1;
    update();
}

void QxDecDisplay::SetCurrentSlotTimes(double start, double end, double trigger)
{
    ZoomSlot* s = GetCurrentSlot();
    if (!s)
        return;
    s->start = start;
    s->end = end;
    s->trigger = trigger;
    update();  // queued: one repaint however many values change
}

bool QxDecDisplay::HasSignal() const
{
    for (std::size_t i = 0; i < GetTraceCount(); ++i)
        if (const QxTrace* t = GetTrace(i); t && t->GetChannel() && t->GetChannel()->HasData())
            return true;
    return false;
}

bool QxDecDisplay::WindowOverlapsScreen(const ZoomSlot& s) const
{
    const double a = GetStartTime();
    const double b = a + GetVisibleDuration();
    const auto on = [&](double t) { return t >= a && t <= b; };
    // The third test catches a window wider than the screen: with 0 to 10 ms visible, a window
    // from -5 to 15 ms has neither end on screen yet covers it all. Touching an edge counts as
    // overlap.
    return on(s.start) || on(s.end) || (s.start <= a && s.end >= b);
}

void QxDecDisplay::OnDeepMemoryZoom()
{
    // Given again while placing, the command cancels it. The slot has no display yet, so dropping
    // m_current frees it.
    if (m_placing) {
        m_placing = false;
        m_current = -1;
        update();
        return;
    }
    if (!HasSignal()) {
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_NO_SIGNAL));
        return;
    }
    // Dropped before the search, because IsSlotInUse counts the current slot as used and would
    // pass it over.
    m_current = -1;
    int slot = -1;
    for (int i = 0; i < kZoomSlots && slot < 0; ++i)
        if (!IsSlotInUse(i))
            slot = i;
    if (slot < 0) {
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_TOO_MANY_ZOOMS));
        return;
    }
    const int cx = GetClientWidth() / 2;
    m_placingPoint = QPoint(cx, GetClientHeight() / 2);
    m_placing = true;
    ZoomSlot& s = Slot(slot);
    s.zoomDisplay = nullptr;
    s.start = Time().XToTime(cx);
    s.end = Time().XToTime(cx + kPlacingHalfWidth);
    s.trigger = s.start;
    m_current = slot;
    update();
}

int QxDecDisplay::LabelHeight(const QString& text) const
{
    QFont font;
    int h = 0;
    // An empty text or a missing font falls back to kMinLabelHeight, so a bar without a title
    // still has a strip that HitTestZoom can hit.
    if (GetAppFont(font) && !text.isEmpty())
        h = QFontMetrics(font).height();
    return std::max(h, kMinLabelHeight);
}

int QxDecDisplay::HitTestZoom(std::int32_t x, std::int32_t y)
{
    const int h = GetClientHeight();
    for (int i = 0; i < kZoomSlots; ++i) {
        if (!IsSlotInUse(i))
            continue;
        const ZoomSlot& s = GetSlot(i);
        // The centre line catches over the full height, within kCentreCatch pixels to either side.
        // The rest of the window catches only in the label strip at the bottom. Where windows
        // overlap, the lowest slot index wins.
        if (std::abs(x - Time().TimeToX((s.start + s.end) / 2.0)) <= kCentreCatch)
            return i;
        const QString label = s.zoomDisplay ? s.zoomDisplay->GetTitle() : QString();
        if (y >= h - LabelHeight(label)) {
            const double t = Time().XToTime(x);
            if (s.start <= t && t <= s.end)
                return i;
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Closing a zoom display
// ---------------------------------------------------------------------------

void QxDecDisplay::CloseZoomDisplay(QxDisplay* zoomDisplay)
{
    if (!zoomDisplay)
        return;
    int slot = -1;
    for (int i = 0; i < kZoomSlots && slot < 0; ++i)
        if (GetSlot(i).zoomDisplay.data() == zoomDisplay)
            slot = i;
    if (slot < 0)
        return;
    // Both the display and the current mark have to go, because either one keeps the slot in use.
    Slot(slot).zoomDisplay = nullptr;
    if (m_current == slot)
        m_current = -1;
    QxSystem* system = GetSystem();
    if (system)
        if (IDirectQuillscanControl* control = system->GetControl())
            control->SetZoomCondition(QxZoomCondition{}, slot);
    // Each zoom channel of the closing display with what derives from it,
    // the derived ones first; after each removal the list is walked again.
    if (system) {
        bool removed = true;
        while (removed) {
            removed = false;
            // One chain goes per pass, since removing channels changes the trace list being
            // indexed. The outer loop ends when no zoom channel is found, so it relies on
            // RemoveChannel taking the trace out of zoomDisplay.
            for (std::size_t i = 0; i < zoomDisplay->GetTraceCount() && !removed; ++i) {
                const QxTrace* t = zoomDisplay->GetTrace(i);
                QxChannel* c = t ? t->GetChannel() : nullptr;
                if (!c || !c->IsZoom())
                    continue;
                std::vector<QxChannel*> chain;
                system->CollectDependentChannels(chain, c);
                for (auto it = chain.rbegin(); it != chain.rend(); ++it)
                    system->RemoveChannel(*it);
                removed = true;
            }
        }
    }
    if (IQxSystemUiSink* ui = SystemUi())
        ui->ShowView(this);
    update();
}

// ---------------------------------------------------------------------------
// Time base
// ---------------------------------------------------------------------------

void QxDecDisplay::TimeBaseUp()
{
    QxSteppedVariable& tb = GetTimeBase();
    const double divisions = GetHorizontalDivisions();
    // The middle of the screen is taken before the step, so that the new time base can be applied
    // around it. With 1 ms per division, 10 divisions and a start at 2 ms it is 1 * 10 / 2 + 2 = 7
    // ms.
    const double centre = static_cast<double>(tb.GetValue()) * divisions / 2.0 + GetStartTime();
    tb.StepUp();
    // A step is undone when eight times the new value exceeds the whole time extent. With an
    // extent of 10 ms, 1 ms passes (8 ms) and 2 ms doesn't (16 ms). The layout is then left alone.
    if (8.0 * static_cast<double>(tb.GetValue()) > GetTimeExtentEnd() - GetTimeExtentStart()) {
        qx::ui::beep();
        tb.StepDown();
        return;
    }
    ApplyTimeBase(centre, true, true);
    UpdateTimebaseLabel();
}

void QxDecDisplay::TimeBaseDown()
{
    QxSteppedVariable& tb = GetTimeBase();
    const double divisions = GetHorizontalDivisions();
    const double centre = static_cast<double>(tb.GetValue()) * divisions / 2.0 + GetStartTime();
    tb.StepDown();
    // The step is tried first and taken back if it falls below the minimum; a value equal to the
    // minimum is kept.
    if (MinimumTimeBase() > static_cast<double>(tb.GetValue())) {
        qx::ui::beep();
        tb.StepUp();
        return;
    }
    ApplyTimeBase(centre, true, true);
    UpdateTimebaseLabel();
}

std::int32_t QxDecDisplay::ZoomToRectangle(std::int32_t x1, std::int32_t, std::int32_t x2, std::int32_t)
{
    QxSteppedVariable& tb = GetTimeBase();
    const double divisions = GetHorizontalDivisions();
    const double t1 = Time().XToTime(x1);
    // The rectangle's width is shared among the divisions: 4 ms over 10 divisions asks for 0.4 ms
    // each. Only the horizontal positions count. A rectangle drawn from right to left gives a
    // negative value.
    const double wanted = divisions > 0.0 ? (Time().XToTime(x2) - t1) / divisions : 0.0;
    std::int32_t result = kModeNone;
    // A width below the minimum becomes a single step down, and that step is taken back if it
    // passes the minimum too. Testing for a finite value first matters because NaN fails every
    // comparison and would otherwise reach SetValue.
    if (!std::isfinite(wanted) || MinimumTimeBase() > wanted) {
        tb.StepDown();
        result = kModeZoomIn;
        if (MinimumTimeBase() > static_cast<double>(tb.GetValue())) {
            tb.StepUp();
            result = kModeNone;
        }
    } else {
        tb.SetValue(static_cast<float>(wanted));
    }
    // The centre is worked out from the time base now in force, not from `wanted`, so the
    // rectangle's left edge becomes the left edge of the screen. With t1 at 3 ms and 0.4 ms over
    // 10 divisions it is 3 + 2 = 5 ms.
    ApplyTimeBase(t1 + static_cast<double>(tb.GetValue()) * divisions / 2.0, true, true);
    UpdateTimebaseLabel();
    return result;
}

std::int32_t QxDecDisplay::ZoomOutAt(std::int32_t x, std::int32_t)
{
    QxSteppedVariable& tb = GetTimeBase();
    const double divisions = GetHorizontalDivisions();
    tb.StepUp();
    // The same limit as in TimeBaseUp, but a refused step is silent and reported as kModeNone.
    if (8.0 * static_cast<double>(tb.GetValue()) > GetTimeExtentEnd() - GetTimeExtentStart()) {
        tb.StepDown();
        return kModeNone;
    }
    const double half = static_cast<double>(tb.GetValue()) * divisions / 2.0;
    // Keeps the screen from starting before the extent. A click at 5 ms with a half width of 10 ms
    // would start at -5 ms; if the extent begins at -2 ms, the start becomes -2 ms and the centre
    // passed on is 8 ms.
    const double start = std::max(Time().XToTime(x) - half, GetTimeExtentStart());
    ApplyTimeBase(start + half, true, true);
    SetStartTime(start);
    UpdateTimebaseLabel();
    return kModeZoomOut;
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void QxDecDisplay::DrawTraces(QPainter& dc)
{
    QxDisplay::DrawTraces(dc);
    // Inside a paint: the raise, its re-layout and the property bar come
    // after it (the raised time base shows from the next paint).
    if (!m_enforceQueued && static_cast<double>(GetTimeBase().GetValue()) < MinimumTimeBase()) {
        // Set while a raise is waiting, so several paints before it runs queue only one. The
        // callback clears it first, which lets a later paint queue another. The display is the
        // call's context object, so nothing runs once it is destroyed.
        m_enforceQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_enforceQueued = false;
                EnforceMinimumTimeBase(true);
            },
            Qt::QueuedConnection);
    }
}

QxDecDisplay::Overlays QxDecDisplay::ComputeOverlays() const
{
    Overlays o;
    const int w = GetClientWidth();
    const int h = GetClientHeight();
    // Without a client area or a positive duration there is nothing to map times onto, so the
    // overlays stay empty.
    if (w <= 0 || h <= 0 || !(GetVisibleDuration() > 0.0))
        return o;
    QFont font;
    o.haveFont = GetAppFont(font);
    const QFontMetrics metrics(font);
    const int textHeight = o.haveFont ? metrics.height() : 0;
    // Lines of off-screen labels are an eighth taller than the text: 16 pixels give 18.
    const int lineHeight = std::max(textHeight * 9 / 8, kMinLabelHeight);
    const std::uint32_t background = GetBackgroundColor();
    const std::uint32_t inverse = background ^ kWhite;
    int leftLines = 0;
    int rightLines = 0;
    for (int i = 0; i < kZoomSlots; ++i) {
        if (!IsSlotInUse(i))
            continue;
        const ZoomSlot& s = GetSlot(i);
        const bool current = i == m_current;
        // The current slot is drawn reversed, with its bar in the inverse of the background and
        // its title in the background colour. Other slots get a grid-coloured bar with a white
        // title.
        const std::uint32_t barColour = current ? inverse : QxView::GetGridColor();
        const std::uint32_t labelColour = current ? background : kWhite;
        const QString text = s.zoomDisplay ? LabelText(s.zoomDisplay->GetTitle()) : QString();
        const int textWidth = o.haveFont && !text.isEmpty() ? metrics.horizontalAdvance(text) : 0;
        if (WindowOverlapsScreen(s)) {
            o.triggerLifted = true;
            // Both ends are cut to the screen: a window from x = -50 to 120 gives a bar from 0 to
            // 120. A window narrower than a pixel still gets a bar one pixel wide.
            const int x1 = std::clamp(Time().TimeToX(s.start), 0, w);
            const int x2 = std::clamp(Time().TimeToX(s.end), 0, w);
            const int barHeight = std::max(text.isEmpty() ? 0 : textHeight, kMinLabelHeight);
            OverlayBar bar;
            bar.slot = i;
            bar.rect = QRect(x1, h - barHeight, std::max(1, x2 - x1), barHeight);
            // Taken from the whole window and not from the cut bar, so for -50 to 120 the line
            // stands at about 35 and not at 60. It can fall outside the screen.
            bar.centreX = Time().TimeToX((s.start + s.end) / 2.0);
            bar.colour = barColour;
            o.bars.push_back(bar);
            // A title wider than the screen is left out. The width test also keeps the upper bound
            // of the clamp below from turning negative, which std::clamp doesn't allow.
            if (o.haveFont && !text.isEmpty() && textWidth <= w) {
                // Centred in the bar, moved inside the screen by the least
                // amount that puts it wholly on it.
                int left = (x1 + x2) / 2 - textWidth / 2;
                // A bar from 0 to 20 with an 80-pixel title would put the text at 10 - 40 = -30;
                // it moves to 0.
                left = std::clamp(left, 0, w - textWidth);
                OverlayLabel label;
                label.slot = i;
                label.text = text;
                label.rect = QRect(left, h - barHeight, textWidth, barHeight);
                label.colour = labelColour;
                o.labels.push_back(label);
            }
            continue;
        }
        // A slot still being placed has no display and so no title; off screen it gets no label.
        if (!s.zoomDisplay)
            continue;
        // The window is known not to overlap the screen, so one that doesn't end before the start
        // lies to the right.
        const bool left = s.end < GetStartTime();
        // Each side counts its own lines, so labels stack downwards from the top without leaving
        // gaps for those of the other side.
        int& line = left ? leftLines : rightLines;
        OverlayLabel label;
        label.slot = i;
        label.text = text;
        label.offscreen = true;
        label.left = left;
        label.colour = inverse;
        // On the right the text width is taken off as well, so the label ends at the inset: with a
        // width of 800 and 60 pixels of text it starts at 800 - 12 - 60 = 728.
        const int x = left ? kLabelInset : w - kLabelInset - textWidth;
        label.rect = QRect(x, line * lineHeight, textWidth, lineHeight);
        ++line;
        o.labels.push_back(label);
    }
    return o;
}

void QxDecDisplay::DrawOverlays(QPainter& dc)
{
    QxDisplay::DrawOverlays(dc);
    const Overlays o = ComputeOverlays();
    const int h = GetClientHeight();
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing, false);
    dc.setBackgroundMode(Qt::TransparentMode);
    for (const OverlayBar& b : o.bars) {
        dc.fillRect(b.rect, qx::colorFromOle(b.colour));
        dc.fillRect(QRect(b.centreX, 0, 1, h), qx::colorFromOle(b.colour));
    }
    QFont font;
    // The same font that ComputeOverlays measured with has to be set, otherwise the titles
    // wouldn't fit their rectangles.
    if (o.haveFont && GetAppFont(font))
        dc.setFont(font);
    for (const OverlayLabel& l : o.labels) {
        if (o.haveFont && !l.text.isEmpty()) {
            dc.setPen(qx::cosmeticPen(l.colour));
            dc.drawText(l.rect, Qt::AlignCenter | Qt::TextSingleLine, l.text);
        }
        if (l.offscreen) {
            // The arrow at the middle of the label's line.
            dc.save();
            dc.setPen(qx::cosmeticPen(l.colour));
            dc.translate(0, l.rect.center().y() - (h - 33));
            DrawOffscreenTriggerArrow(dc, l.left);
            dc.restore();
        }
    }
    dc.restore();
}

void QxDecDisplay::DrawTriggerMark(QPainter& dc, std::int32_t x)
{
    bool lifted = false;
    // This is the condition under which ComputeOverlays puts a bar along the bottom edge, so the
    // mark is raised exactly when a bar is there.
    for (int i = 0; i < kZoomSlots && !lifted; ++i)
        lifted = IsSlotInUse(i) && WindowOverlapsScreen(GetSlot(i));
    if (!lifted) {
        QxDisplay::DrawTriggerMark(dc, x);
        return;
    }
    dc.save();
    dc.translate(0, -kTriggerLift);
    QxDisplay::DrawTriggerMark(dc, x);
    dc.restore();
}

// ---------------------------------------------------------------------------
// Mouse
// ---------------------------------------------------------------------------

void QxDecDisplay::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    if (m_placing) {
        m_placingPoint = p;
        if (ZoomSlot* s = GetCurrentSlot()) {
            // The window keeps a fixed width in pixels around the pointer, so the time it covers
            // depends on the time base. Moves made while placing don't reach the base class.
            s->start = Time().XToTime(p.x() - kPlacingHalfWidth);
            s->end = Time().XToTime(p.x() + kPlacingHalfWidth);
            s->trigger = s->start;
        }
        update();
        return;
    }
    // Hovering chooses the current slot, or -1 where no window is hit. It is held still while the
    // dialog is open, because the dialog works on m_current, and while another mouse mode is
    // active.
    if (!m_dialogOpen && GetMouseMode() == kModeNone) {
        const int slot = HitTestZoom(p.x(), p.y());
        if (slot != m_current) {
            m_current = slot;
            update();
        }
    }
    QxDisplay::mouseMoveEvent(e);
}

void QxDecDisplay::mouseReleaseEvent(QMouseEvent* e)
{
    QxDisplay::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton || !m_placing)
        return;
    // Ends the dragging but leaves m_current alone: that alone keeps the new slot in use until the
    // dialog has run.
    m_placing = false;
    QueueDialog(false);
}

void QxDecDisplay::mouseDoubleClickEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton && !m_placing && !m_dialogOpen) {
        const int slot = HitTestZoom(p.x(), p.y());
        // Only a window that already has a zoom display can be edited; elsewhere the double click
        // goes to the base class.
        if (slot >= 0 && GetSlot(slot).zoomDisplay) {
            m_current = slot;
            QueueDialog(true);
            return;
        }
    }
    QxDisplay::mouseDoubleClickEvent(e);
}

void QxDecDisplay::leaveEvent(QEvent* e)
{
    // Leaving ends hovering only. During placing or the dialog m_current is what holds the slot,
    // so it must survive the pointer going outside.
    if (!m_placing && !m_dialogOpen && m_current >= 0) {
        m_current = -1;
        update();
    }
    QxDisplay::leaveEvent(e);
}

void QxDecDisplay::contextMenuEvent(QContextMenuEvent* e)
{
    // A context menu request cancels placing first, so the window doesn't go on following the
    // pointer after the menu closes.
    if (m_placing) {
        m_placing = false;
        m_current = -1;
        update();
    }
    QxDisplay::contextMenuEvent(e);
}

void QxDecDisplay::resizeEvent(QResizeEvent* e)
{
    QxDisplay::resizeEvent(e);
    const int w = GetClientWidth();
    // A change of height alone skips the minimum check; the width is remembered so that it runs
    // once for each new one.
    if (w != m_lastWidth) {
        m_lastWidth = w;
        EnforceMinimumTimeBase(true);
    }
    update();
}

// ---------------------------------------------------------------------------
// The dialog
// ---------------------------------------------------------------------------

void QxDecDisplay::QueueDialog(bool edit)
{
    m_dialogOpen = true;  // hover keeps the slot until the dialog has run
    // The zero timer lets the calling mouse handler return before the modal dialog starts. The
    // callback kills the timer first, so it can't fire again from the dialog's event loop.
    qx::ui::setTimer(this, kDialogTimer, 0, [this, edit] {
        qx::ui::killTimer(this, kDialogTimer);
        RunZoomDialog(edit);
    });
}

void QxDecDisplay::RunZoomDialog(bool edit)
{
    // Kept in a local, because m_current may change while the dialog runs and the clean-up must
    // reach the slot it started with.
    const int slot = m_current;
    if (slot < 0 || slot >= kZoomSlots) {
        m_dialogOpen = false;
        return;
    }
    bool ok = false;
    // The display can be destroyed while the dialog's event loop runs. Once `self` is null, no
    // member may be touched.
    QPointer<QxDecDisplay> self(this);
    m_dialogOpen = true;
    QxSystem* system = GetSystem();
    QxAppContext* context = system ? system->GetContext() : nullptr;
    if (IQxZoomDialogRunner* runner = context ? context->ZoomDialogRunner() : nullptr)
        ok = runner->RunZoomDialog(*this, edit);
    if (!self)
        return;
    m_dialogOpen = false;
    // A new window that wasn't confirmed gives up its slot, while a cancelled edit keeps its
    // display. With no context or runner `ok` stays false, so a new window is dropped in the same
    // way.
    if (!ok && !edit)
        Slot(slot).zoomDisplay = nullptr;  // free again
    m_current = -1;
    update();
}

// ---------------------------------------------------------------------------
// Setups
// ---------------------------------------------------------------------------

void QxDecDisplay::SaveSettings(QxCompositeSettingValue& system, std::int32_t index)
{
    // The base class goes first, because the zoom groups are added below the display's composite,
    // which is looked up afterwards.
    QxDisplay::SaveSettings(system, index);
    QxSystem* s = GetSystem();
    IDirectQuillscanControl* control = s ? s->GetControl() : nullptr;
    QxCompositeSettingValue* display = system.FindComposite(QxDisplaySettings::CompositeName(index));
    if (!control || !display || !control->IsDecimated())
        return;
    for (int i = 0; i < kZoomSlots; ++i) {
        const ZoomSlot& slot = GetSlot(i);
        const QxZoomCondition* z = control->GetZoomCondition(i);
        // A slot that is unused, has no condition or has length 0 writes no group, and
        // RestoreZooms then passes over it.
        if (!IsSlotInUse(i) || !z || z->length == 0)
            continue;
        auto* c = new QxCompositeSettingValue(qx::format(qxres::loadString(IDS_ZOOM_SECTION), i), display);
        // Bit k: the zoom channel of this display's k-th trace is visible in
        // the zoom display.
        std::int32_t mask = 0;
        // Stops after bit 30 so that the mask never turns negative. With traces 0 and 2 visible it
        // is 1 + 4 = 5.
        if (slot.zoomDisplay)
            for (std::size_t k = 0; k < GetTraceCount() && k < 31; ++k) {
                const QxTrace* t = GetTrace(k);
                const QxChannel* source = t ? t->GetChannel() : nullptr;
                QxChannel* zoom = source ? s->FindZoomChannel(source->GetNumberOnCard(), i) : nullptr;
                const QxTrace* shown = zoom ? slot.zoomDisplay->FindTrace(zoom) : nullptr;
                if (shown && shown->IsVisible())
                    mask |= std::int32_t{1} << k;
            }
        (new QxIntSettingValue(kZoomBufferLengthKey, c, 0x7FFFFFFF))->SetValue(z->length);
        (new QxIntSettingValue(kZoomNumberOfRecordsKey, c, 0x7FFFFFFF))->SetValue(z->numberOfRecords);
        (new QxIntSettingValue(kZoomStartAddressKey, c, 0x7FFFFFFF))->SetValue(z->startAddress);
        (new QxIntSettingValue(kZoomStartRecordKey, c, 0x7FFFFFFF))->SetValue(z->startRecord);
        (new QxIntSettingValue(kZoomTriggerSampleKey, c, 0x7FFFFFFF))->SetValue(z->virtualTriggerSample);
        (new QxIntSettingValue(kZoomChannelsKey, c, 0x7FFFFFFF))->SetValue(mask);
    }
}

void QxDecDisplay::RestoreSettings(QxCompositeSettingValue& system, std::int32_t index)
{
    // RestoreZooms matches zoom channels to this display's traces by index, so the base class has
    // to restore first.
    QxDisplay::RestoreSettings(system, index);
    if (QxCompositeSettingValue* display = system.FindComposite(QxDisplaySettings::CompositeName(index));
        display && display->IsLoaded())
        RestoreZooms(*display);
}

void QxDecDisplay::RestoreZooms(QxCompositeSettingValue& display)
{
    QxSystem* system = GetSystem();
    IDirectQuillscanControl* control = system ? system->GetControl() : nullptr;
    if (!control)
        return;
    // One trace whose channel has no data is enough to set this. It takes effect only when a
    // complete zoom group turns up below, so a setup without zooms brings no message.
    bool noCapture = false;
    for (std::size_t k = 0; k < GetTraceCount(); ++k)
        if (const QxTrace* t = GetTrace(k); t && t->GetChannel() && !t->GetChannel()->HasData())
            noCapture = true;
    for (int slot = 0; slot < kZoomSlots; ++slot) {
        QxCompositeSettingValue* c = display.FindComposite(qx::format(qxres::loadString(IDS_ZOOM_SECTION), slot));
        if (!c || !c->IsLoaded())
            continue;
        const auto value = [&](const char* key) { return qxsettingleaf::loaded<std::int32_t>(*c, key); };
        const auto length = value(kZoomBufferLengthKey);
        const auto records = value(kZoomNumberOfRecordsKey);
        const auto start = value(kZoomStartAddressKey);
        const auto startRecord = value(kZoomStartRecordKey);
        const auto trigger = value(kZoomTriggerSampleKey);
        const auto mask = value(kZoomChannelsKey);
        if (!length || !records || !start || !startRecord || !trigger || !mask)
            continue;  // a group without all six keys is skipped
        if (noCapture) {
            qx::ui::messageBox(static_cast<std::int32_t>(IDS_DERIVATIVE_NOT_RESTORED));
            for (qx::ui::View* v : system->views())
                if (auto* sv = dynamic_cast<IQxSystemView*>(v); sv && sv->GetViewKind() == QxViewKind::SpectrumView)
                    sv->CloseFrame();
            return;
        }
        // The window must lie in the capture this display shows: it directs
        // reads of card memory.
        std::int32_t usablePre = 0, recordLength = 0;
        control->GetRecordExtent(1, 1, usablePre, recordLength);
        // The limits are widened to 64 bits so that the sums below can't overflow: a start of
        // 2147483000 and a length of 1000 already pass the 32-bit range.
        const std::int64_t pre = usablePre;
        const std::int64_t depth = control->GetRecordDepth();
        const std::int64_t maximum = control->GetDmbBufferSize();
        const std::int64_t first = *start;
        const std::int64_t last = first + *length - 1;
        // Samples run from -pre to depth - pre - 1: with pre 1000 and depth 10000 that is -1000 to
        // 8999. The tests form one chain, so the report names the first rule broken.
        const char* reason = nullptr;
        if (*length < kMinZoomLength || *length > maximum)
            reason = "length outside the allowed range";
        else if (first < -pre || last > depth - pre - 1)
            reason = "window outside the capture";
        else if (*trigger < first || *trigger > last)
            reason = "virtual trigger outside the window";
        else if (*records != 1 || *startRecord != 1)
            reason = "records other than one from the first";
        if (reason) {
            if (QxRestoreReportSink* sink = QxRestoreReport::Sink())
                sink->ReportError(c->GetName() + " - not restored: " + reason + ".", c);
            // Only this slot is given up; the following ones are still tried.
            continue;
        }
        QxAppContext* context = system->GetContext();
        IQxSystemFrame* frame = context ? context->SystemFrame() : nullptr;
        auto* zoom = frame ? dynamic_cast<QxDisplay*>(frame->OpenView(*system, QxViewKind::ScopeDisplay)) : nullptr;
        if (!zoom)
            continue;
        zoom->SetZoomDisplay(true);
        // Starts from an empty list, so the display ends up with this slot's zoom channels and
        // what derives from them.
        zoom->RemoveAllTraces();
        QxZoomCondition condition;
        condition.startAddress = *start;
        condition.length = *length;
        condition.virtualTriggerSample = *trigger;
        condition.numberOfRecords = *records;
        condition.startRecord = *startRecord;
        std::vector<QxChannel*> zooms;
        for (std::size_t k = 0; k < GetTraceCount(); ++k) {
            const QxTrace* t = GetTrace(k);
            const QxChannel* source = t ? t->GetChannel() : nullptr;
            QxChannel* z = source ? system->FindZoomChannel(source->GetNumberOnCard(), slot) : nullptr;
            if (!z)
                continue;
            // Set before RefreshBuffer below, so that the refresh doesn't run against the slot's
            // previous window.
            control->SetZoomCondition(condition, slot);
            // Reads back the bits written by SaveSettings: with a mask of 5, traces 0 and 2 are
            // visible and trace 1 is hidden. Traces from 31 on have no bit and are shown.
            const bool visible = k >= 31 || ((*mask >> k) & 1) != 0;
            zoom->AddTrace(z, visible);
            z->RefreshBuffer();
            zooms.push_back(z);
        }
        // A second pass adds channels without a card that depend on a zoom channel added above.
        // FindTrace and the break keep a channel that derives from two of them from being added
        // twice.
        for (std::int32_t i = 0; i < system->GetChannelCount(); ++i) {
            QxChannel* c2 = system->GetChannelAt(i);
            if (!c2 || c2->GetCard() || zoom->FindTrace(c2))
                continue;
            for (QxChannel* z : zooms) {
                std::vector<QxChannel*> chain;
                system->CollectDependentChannels(chain, z);
                if (std::find(chain.begin(), chain.end(), c2) != chain.end()) {
                    zoom->AddTrace(c2, true);
                    break;
                }
            }
        }
        zoom->OnArrangeChannels();
        // The factor turns nanoseconds into seconds: sample 1000 at a period of 10 lies at 1000 *
        // 1e-8 = 0.00001 s.
        const double period = control->GetSamplePeriod() * 1e-9;
        ZoomSlot& s = Slot(slot);
        s.start = static_cast<double>(*start) * period;
        // The end is the time of the last sample, not one past it: 4096 samples from 1000 end at
        // 5095.
        s.end = static_cast<double>(last) * period;
        s.trigger = static_cast<double>(*trigger) * period;
        // Links the slot to its display, which from here on marks it as in use and lets
        // CloseZoomDisplay find it.
        s.zoomDisplay = zoom;
    }
    update();
}
