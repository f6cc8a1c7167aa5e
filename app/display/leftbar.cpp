/*
 * Draws the strip beside the display with its status lines, trigger level marks and trace labels,
 * and lets the mouse change trigger levels and slopes or select a label. Positions are not stored:
 * Marks and Labels compute them from the display's current state on each call, so painting and hit
 * testing agree. Mouse handlers store the pointer in m_lastMouse and, unless a drag is running,
 * call Hover, which picks m_hovered. Dragging then turns bar rows into display rows and those into
 * levels. Changes to a trigger are followed by a refresh of the trigger source page and a repaint.
 */
#include "app/display/leftbar.h"

#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <bit>
#include <cstdlib>

#include "app/core/helpers.h"
#include "app/display/pointers.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/model/trigger.h"
#include "app/res/commandids.h"
#include "app/res/resource_ids.h"
#include "hardware/include/tarn_driver_api.h"
#include "platform/gfx/font.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/appfont.h"
#include "platform/ui/popupmenu.h"
#include "platform/ui/strings.h"

namespace {

constexpr int kBandHeight = 12;
// A step of 17 with a height of 12 leaves 5 empty pixels between lines, whose tops lie at 5, 22,
// 39.
constexpr int kBandStep = 17;
constexpr int kFirstBand = 5;
constexpr int kMarkZone = 24;   // marks are searched from W - 24 on
constexpr int kHoverReach = 8;  // strictly within 8 pixels

QFont BarFont(int weight, bool italic = false, bool strikeOut = false)
{
    QFont f = qx::ui::applicationFont();
    f.setWeight(weight >= 700 ? QFont::Bold : QFont::Normal);
    f.setItalic(italic);
    f.setStrikeOut(strikeOut);
    return f;
}

// Positive slope: the edge rises to the right; negative: it falls.
void DrawSlope(QPainter& p, int w, int y, std::int32_t slope)
{
    // Rows grow downward, so a rising edge starts at the larger y: with slope 1 and y = 50 it runs
    // from row 55 on the left to row 45 on the right. Any value other than 1 is drawn falling.
    const int s = slope == 1 ? 1 : -1;
    const QPoint edge[4] = {{w - 24, y + 5 * s}, {w - 20, y + 5 * s}, {w - 15, y - 5 * s}, {w - 11, y - 5 * s}};
    qx::drawPolyline(p, edge, 4);
}

}  // namespace

QxDisplayBarLeft::QxDisplayBarLeft(QWidget* parent) : QWidget(parent)
{
    // Qt then does not erase the background, so paintEvent has to fill the whole widget in each of
    // its branches.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events would come only while a button is held, and marks could not
    // light up under a free pointer.
    setMouseTracking(true);
    setFixedWidth(kWidth);
    const QFontMetrics fm(BarFont(400));
    // Half the text height, rounded up: a height of 13 gives 7. Labels derives the height and
    // spacing of its rectangles from it, and the minimum of 2 keeps them from collapsing.
    m_labelHalfHeight = (fm.boundingRect(QStringLiteral("Ch 1")).height() + 1) / 2;
    if (m_labelHalfHeight < 2)
        m_labelHalfHeight = 2;
}

void QxDisplayBarLeft::SetDisplay(QxDisplay* display)
{
    m_display = display;
    update();
}

bool QxDisplayBarLeft::SetSamplePeriod(double seconds)
{
    // Reports whether the value changed but requests no repaint, which is left to the caller. The
    // two setters below work the same way.
    const bool changed = seconds != m_samplePeriod;
    m_samplePeriod = seconds;
    return changed;
}

bool QxDisplayBarLeft::SetExternalClock(bool on)
{
    const bool changed = on != m_externalClock;
    m_externalClock = on;
    return changed;
}

bool QxDisplayBarLeft::SetSuperRes(bool on)
{
    const bool changed = on != m_superRes;
    m_superRes = on;
    return changed;
}

void QxDisplayBarLeft::RemoveTrace(QxTrace* trace)
{
    // The selection is a plain pointer that is compared during painting, so it must be dropped
    // along with the trace.
    if (m_selectedTrace == trace) {
        m_selectedTrace = nullptr;
        m_selectedLabel = -1;
    }
    if (!trace)
        return;
    // A trigger fed by this trace's channel loses its mark, so neither hover pointer may keep
    // naming it. Clearing m_dragging as well stops a drag that would have no mark to move.
    for (QxTrigger** t : {&m_hovered, &m_lastHovered}) {
        if (!*t)
            continue;
        QxCard* card = (*t)->GetCard();
        const QxTriggerSource source = card ? card->GetTriggerSource(*t) : QxTriggerSource::Disabled();
        if (source.IsChannel() && source.channel == trace->GetChannel()) {
            *t = nullptr;
            m_dragging = false;
        }
    }
}

// ---------------------------------------------------------------------------
// Coordinates and contents
// ---------------------------------------------------------------------------

int QxDisplayBarLeft::DisplayToBarY(int y) const
{
    // Both widgets must be direct children of the same parent for the mapping through it to hold;
    // otherwise the row is returned unchanged. With the display at row 30, the bar at row 10 and a
    // top margin of 5, display row 100 becomes 100 + 5 + 30 - 10 = 125.
    QxDisplay* d = m_display.data();
    QWidget* common = parentWidget();
    if (!d || !common || d->parentWidget() != common)
        return y;
    return mapFrom(common, d->mapTo(common, QPoint(0, y + d->GetTopMargin()))).y();
}

int QxDisplayBarLeft::BarToDisplayY(int y) const
{
    QxDisplay* d = m_display.data();
    QWidget* common = parentWidget();
    if (!d || !common || d->parentWidget() != common)
        return y;
    // Exact inverse of DisplayToBarY: bar row 125 in the same layout gives 125 + 10 - 30 - 5 =
    // 100. A change to one has to be made in the other, or a dragged mark would drift from the
    // pointer.
    return d->mapFrom(common, mapTo(common, QPoint(0, y))).y() - d->GetTopMargin();
}

std::vector<QString> QxDisplayBarLeft::InfoLines() const
{
    std::vector<QString> lines;
    // A period of 0 means that no rate is known, which also avoids dividing by zero. A period of
    // 1e-8 seconds is shown as a rate of 1e8.
    if (m_samplePeriod != 0.0)
        lines.push_back(QString::fromStdString(FormatEngineeringValue(1.0 / m_samplePeriod, "S/s")));
    if (m_externalClock)
        lines.push_back(qx::ui::loadQString(IDS_EXTERNAL_CLOCK_SHORT));
    QxSystem* system = m_display ? m_display->GetSystem() : nullptr;
    QxCard* card = system ? system->GetCard() : nullptr;
    if (m_superRes) {
        std::int32_t native = 0;
        if (IDirectQuillscanControl* control = card ? card->GetControl() : nullptr) {
            // Zeroed first, so fields that the call does not fill read as 0.
            tarn_driver_info_type record{};
            control->GetControlDesc(&record, 0);
            native = record.sample_bits;
        }
        // The factor is a power of two; anything below 1 counts as 1.
        const std::uint32_t factor = card ? std::max<std::uint32_t>(1, card->GetSuperResPair().factor) : 1;
        // The bit width less one is the base 2 logarithm: factor 16 has width 5 and adds 4 bits,
        // so 8 native bits are shown as 12. Factor 1 adds none.
        const int extra = static_cast<int>(std::bit_width(factor)) - 1;
        lines.push_back(QString::asprintf("%d bits", native + extra));
    }
    return lines;
}

std::vector<QxDisplayBarLeft::Mark> QxDisplayBarLeft::Marks() const
{
    std::vector<Mark> out;
    QxDisplay* d = m_display.data();
    QxSystem* system = d ? d->GetSystem() : nullptr;
    QxCard* master = system ? system->GetCard() : nullptr;
    if (!master)
        return out;
    // The master's triggers come first, then those of each slave. This order matters where marks
    // overlap, because Hover takes the first one in reach.
    std::vector<QxCard*> cards{master};
    for (const auto& s : master->GetSlaves())
        cards.push_back(s.get());
    for (QxCard* card : cards) {
        for (const auto& trigger : card->GetTriggers()) {
            const QxTriggerSource source = card->GetTriggerSource(trigger.get());
            if (!source.IsChannel())
                continue;
            // A level is drawn on its source's trace, so a trigger whose channel has no visible
            // trace gets no mark and cannot be grabbed.
            QxTrace* trace = d->FindTrace(source.channel);
            if (!trace || !trace->IsVisible())
                continue;
            const auto level = static_cast<std::int16_t>(card->GetTriggerLevel(trigger.get()));
            // The level is placed as an 8-bit code whatever the channel's own resolution. LevelAtY
            // must use this same mapping, or a drag would set a level other than the one under the
            // pointer.
            const int y = DisplayToBarY(trace->CodeToY(trace->TriggerLevelToOffset(level), 8));
            out.push_back(Mark{trigger.get(), card, trace, y});
        }
    }
    return out;
}

std::vector<QxDisplayBarLeft::Label> QxDisplayBarLeft::Labels(const QxTrace& trace) const
{
    std::vector<Label> out(3);
    QxChannel* c = trace.GetChannel();
    const int h = m_labelHalfHeight;
    const int y0 = DisplayToBarY(trace.CodeToY(0, c->GetSampleBits()));
    const int step = 3 * h / 2;
    // QRect built from two corners includes both, hence the - 1. With h = 8 and y0 = 100 the step
    // is 12 and the rectangles cover rows 92 to 103, 104 to 115 and 116 to 127. They end one
    // column before the mark zone, so a point never hits both a label and a mark.
    for (int i = 0; i < 3; ++i)
        out[i].rect = QRect(QPoint(0, y0 - h + i * step), QPoint(kWidth - kMarkZone - 1, y0 - h + (i + 1) * step - 1));
    out[0].text = QString::fromStdString(trace.GetChannelName(true));
    const std::int32_t records = c->GetRecordCount();
    if (records > 1) {
        const std::int32_t current = trace.GetCurrentRecord();
        // Record numbers count from 0 and are shown from 1, with -1 standing for all records:
        // record 0 of 5 reads "1 of" above "5". With a single record both texts stay empty and are
        // not drawn.
        out[1].text = current == -1 ? QStringLiteral("All of")
                                    : QString::asprintf("%lld of", static_cast<long long>(current) + 1);
        out[2].text = QString::asprintf("%d", records);
    }
    return out;
}

std::int32_t QxDisplayBarLeft::LevelAtY(const QxTrace& trace, int displayY, std::int32_t current)
{
    // The marks lie at CodeToY(TriggerLevelToOffset(level), 8): the level of
    // a row is the one drawn nearest to it (several levels may share a row).
    const auto rowOf = [&trace](std::int32_t level) {
        return trace.CodeToY(trace.TriggerLevelToOffset(static_cast<std::int16_t>(level)), 8);
    };
    // A row beyond the mark of either end gives that end's level, also where
    // the last levels share their row: a mark dragged to the very top or
    // bottom reaches 0 or 255.
    const int lowest = rowOf(0);
    const int highest = rowOf(255);
    // Which end lies higher depends on the trace's mapping. With level 0 at row 300 and 255 at row
    // 45, row 30 gives 255 and row 310 gives 0. If both ends share a row there is no direction to
    // go by, and the search below decides.
    if (lowest != highest) {
        const bool highUp = highest < lowest;
        if (highUp ? displayY < highest : displayY > highest)
            return 255;
        if (highUp ? displayY > lowest : displayY < lowest)
            return 0;
    }
    std::int32_t best = std::clamp(current, 0, 255);
    long long bestDistance = -1;
    // Trying all 256 levels needs no inverse of CodeToY. On a tie the level closest to the current
    // one wins: if 100 and 101 share a row and 101 is set, it stays 101, so a grab without
    // movement changes nothing.
    for (std::int32_t level = 0; level <= 255; ++level) {
        const int y = rowOf(level);
        const long long distance = std::llabs(static_cast<long long>(y) - displayY);
        if (bestDistance < 0 || distance < bestDistance ||
            (distance == bestDistance && std::abs(level - current) < std::abs(best - current))) {
            best = level;
            bestDistance = distance;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// Painting
// ---------------------------------------------------------------------------

void QxDisplayBarLeft::paintEvent(QPaintEvent*)
{
    QxDisplay* d = m_display.data();
    QPainter p(this);
    if (!d) {
        p.fillRect(rect(), Qt::black);
        return;
    }
    // Drawn off screen and copied at once.
    QImage image(size(), QImage::Format_RGB32);
    QPainter m(&image);
    qx::prepareAliased(m);
    const std::uint32_t back = d->GetBackgroundColor();
    m.fillRect(image.rect(), qx::colorFromOle(back));
    m.setBackgroundMode(Qt::TransparentMode);

    // The lines at the top.
    m.setFont(BarFont(700));
    // The text takes the inverse of the background, so black 0x000000 gives white 0xFFFFFF. The
    // mask clears the top byte, which is not part of the colour.
    m.setPen(qx::colorFromOle(~back & 0xFFFFFFu));
    int band = kFirstBand;
    for (const QString& line : InfoLines()) {
        m.drawText(QRect(0, band, kWidth, kBandHeight), Qt::AlignCenter | Qt::TextSingleLine, line);
        band += kBandStep;
    }
    if (QxSystem* s = d->GetSystem(); s && s->IsScopeMode()) {
        band += 8;
        m.drawText(QRect(0, band, kWidth, kBandHeight), Qt::AlignCenter | Qt::TextSingleLine,
                   qx::ui::loadQString(IDS_SCOPE_MODE_FIRST_LINE));
        band += kBandStep;
        m.drawText(QRect(0, band, kWidth, kBandHeight), Qt::AlignCenter | Qt::TextSingleLine,
                   qx::ui::loadQString(IDS_SCOPE_MODE_SECOND_LINE));
    }

    // Trigger marks.
    const int w = kWidth;
    for (const Mark& mark : Marks()) {
        const QColor colour = qx::colorFromOle(mark.trace->GetChannel()->GetColor());
        const int y = mark.y;
        m.setPen(qx::cosmeticPen(colour));
        // The first point is repeated at the end to close the outline, since a polyline does not
        // close itself.
        const QPoint triangle[4] = {{w - 8, y - 3}, {w - 3, y}, {w - 8, y + 3}, {w - 8, y - 3}};
        qx::drawPolyline(m, triangle, 4);
        const QPoint stem[2] = {{w - 8, y}, {w - 15, y}};
        qx::drawPolyline(m, stem, 2);
        QPen wide(colour, 2);
        wide.setCapStyle(Qt::FlatCap);
        m.setPen(wide);
        DrawSlope(m, w, y, mark.card->GetTriggerSlope(mark.trigger));
        // The frame is raised under a free pointer and sunken during a drag, so changes to
        // m_hovered or m_dragging need an update to show.
        if (mark.trigger == m_hovered)
            qx::drawEdge(m, QRect(QPoint(w - 25, y - 8), QPoint(w - 1, y + 11)),
                         m_dragging ? qx::EDGE_SUNKEN : qx::EDGE_RAISED, qx::BF_RECT);
    }

    // Trace labels.
    for (std::size_t i = 0; i < d->GetTraceCount(); ++i) {
        QxTrace* t = d->GetTrace(i);
        if (!t || !t->IsVisible())
            continue;
        QxChannel* c = t->GetChannel();
        const QColor colour = qx::colorFromOle(c->GetColor());
        // Italic marks a trace with an alignment shift, where both 0 and -1 count as none.
        // Strikeout marks a channel without data.
        const bool italic = t->GetAlignmentShift() != 0 && t->GetAlignmentShift() != -1;
        m.setFont(BarFont(400, italic, !c->HasData()));
        const std::vector<Label> labels = Labels(*t);
        for (int k = 0; k < 3; ++k) {
            if (labels[k].text.isEmpty())
                continue;
            // The name is drawn in the background colour on a filled box for null-corrected
            // channels of these two types; the record labels are never filled.
            const bool opaque = k == 0 && c->IsNullInputCorrected() &&
                                (c->GetType() == kQxChannelCard || c->GetType() == kQxChannelZoom);
            if (opaque) {
                m.fillRect(labels[k].rect, colour);
                m.setPen(qx::colorFromOle(back));
            } else {
                m.setPen(colour);
            }
            m.drawText(labels[k].rect, Qt::AlignCenter | Qt::TextSingleLine, labels[k].text);
        }
        if (t == m_selectedTrace && m_selectedLabel >= 0 && m_selectedLabel < 3)
            qx::drawEdge(m, labels[m_selectedLabel].rect, qx::BDR_SUNKENOUTER, qx::BF_RECT);
    }
    // The painter has to let go of the image before it is copied to the widget.
    m.end();
    p.drawImage(0, 0, image);
}

// ---------------------------------------------------------------------------
// Mouse
// ---------------------------------------------------------------------------

void QxDisplayBarLeft::Hover(int y)
{
    QxTrigger* found = nullptr;
    // The column is read from m_lastMouse and only the row is passed in, so callers must store the
    // pointer position before calling.
    if (m_lastMouse.x() >= kWidth - kMarkZone) {
        for (const Mark& mark : Marks())
            if (std::abs(mark.y - y) < kHoverReach) {
                found = mark.trigger;
                // Keeps the distance at which the mark was caught, so it does not jump to the
                // pointer: a mark at row 100 caught at 103 gives -3, and moving to row 110 puts it
                // at 107.
                m_dragOffset = mark.y - y;
                break;
            }
    }
    if (found) {
        // Unlike m_hovered, this stays set after the pointer leaves the mark, because the context
        // menu needs it once it closes.
        m_lastHovered = found;
        if (found != m_hovered) {
            m_hovered = found;
            setCursor(QxPointerShape(QxPointer::TriggerLevel));
            update();
        }
    } else if (m_hovered) {
        m_hovered = nullptr;
        unsetCursor();
        update();
    }
}

void QxDisplayBarLeft::SetLevelFromBarY(int barY)
{
    if (!m_hovered)
        return;
    // The mark is looked up afresh for each move, so a trigger that has lost its visible trace
    // during the drag is left alone.
    for (const Mark& mark : Marks()) {
        if (mark.trigger != m_hovered)
            continue;
        const std::int32_t current = mark.card->GetTriggerLevel(mark.trigger);
        const std::int32_t level = LevelAtY(*mark.trace, BarToDisplayY(barY), current);
        // SetLevel is skipped when the row still maps to the current level, though the redraw
        // below happens either way.
        if (level != current)
            mark.trigger->SetLevel(level);
        if (m_display)
            m_display->RedrawNow();
        RefreshSourcePage();
        update();
        return;
    }
}

void QxDisplayBarLeft::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    m_lastMouse = pos;
    // No hover search runs during a drag, so the mark stays held even when the pointer moves out
    // of reach or out of the mark zone.
    if (m_dragging && m_hovered)
        SetLevelFromBarY(pos.y() + m_dragOffset);
    else
        Hover(pos.y());
}

void QxDisplayBarLeft::mousePressEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    m_lastMouse = pos;
    if (e->button() != Qt::LeftButton)
        return;
    // Searched again at the press position, so that m_hovered and m_dragOffset belong to this
    // press and not to an earlier move.
    Hover(pos.y());
    if (m_hovered) {
        m_dragging = true;
        update();
        m_hovered->OnMarkerClick();
    }
    // Labels: a hit selects, a miss clears a previous selection.
    QxTrace* hitTrace = nullptr;
    std::int32_t hitLabel = -1;
    if (QxDisplay* d = m_display.data()) {
        // The first visible trace with a hit wins where labels overlap. A press on a mark lies
        // outside all labels and so clears the selection.
        for (std::size_t i = 0; i < d->GetTraceCount() && !hitTrace; ++i) {
            QxTrace* t = d->GetTrace(i);
            if (!t || !t->IsVisible())
                continue;
            const std::vector<Label> labels = Labels(*t);
            for (int k = 0; k < 3; ++k)
                if (labels[k].rect.contains(pos)) {
                    hitTrace = t;
                    hitLabel = k;
                    break;
                }
        }
    }
    if (hitTrace != m_selectedTrace || hitLabel != m_selectedLabel) {
        m_selectedTrace = hitTrace;
        m_selectedLabel = hitLabel;
        update();
    }
}

void QxDisplayBarLeft::mouseReleaseEvent(QMouseEvent*)
{
    // Releasing any button ends the drag. m_hovered is kept, so the mark's frame goes back to
    // raised.
    m_dragging = false;
    m_dragOffset = 0;
    update();
}

void QxDisplayBarLeft::leaveEvent(QEvent*)
{
    m_dragging = false;
    m_dragOffset = 0;
    if (m_hovered) {
        // m_lastHovered is left alone, so a leave event that arrives while the context menu is
        // open does not take away its target.
        m_hovered = nullptr;
        unsetCursor();
    }
    update();
}

void QxDisplayBarLeft::mouseDoubleClickEvent(QMouseEvent* e)
{
    m_lastMouse = e->position().toPoint();
    Hover(m_lastMouse.y());
    if (!m_hovered || !m_hovered->GetCard())
        return;
    const std::int32_t slope = m_hovered->GetCard()->GetTriggerSlope(m_hovered);
    // Toggles between 1 and 2, and any value other than 1 becomes 1.
    SetSlope(m_hovered, slope == 1 ? 2 : 1);
}

void QxDisplayBarLeft::contextMenuEvent(QContextMenuEvent* e)
{
    m_lastMouse = e->pos();
    Hover(m_lastMouse.y());
    QxTrigger* trigger = m_hovered;
    if (!trigger || !trigger->GetCard())
        return;
    QMenu menu;
    QAction* positive = qx::ui::addMenuCommand(menu, QStringLiteral("Positive Slope"), kCmdPositiveSlope);
    QAction* negative = qx::ui::addMenuCommand(menu, QStringLiteral("Negative Slope"), kCmdNegativeSlope);
    for (QAction* a : {positive, negative})
        a->setCheckable(true);
    (trigger->GetCard()->GetTriggerSlope(trigger) == 1 ? positive : negative)->setChecked(true);
    // The bar may be destroyed while the menu is open, so no member may be touched afterwards
    // until this pointer has been checked.
    const QPointer<QxDisplayBarLeft> self(this);
    const std::uint32_t chosen = qx::ui::popupMenu(menu, e->globalPos());
    if (!self)
        return;
    // The menu acts on the last hovered trigger, when it is still shown.
    bool shown = false;
    // Compares pointers without following m_lastHovered, which may no longer be valid after the
    // menu. A null one matches no mark.
    for (const Mark& mark : Marks())
        shown = shown || mark.trigger == m_lastHovered;
    if (shown && chosen == kCmdPositiveSlope)
        SetSlope(m_lastHovered, 1);
    else if (shown && chosen == kCmdNegativeSlope)
        SetSlope(m_lastHovered, 2);
    update();
}

void QxDisplayBarLeft::SetSlope(QxTrigger* trigger, std::int32_t slope)
{
    if (!trigger)
        return;
    // The trigger has to change before the page is refreshed, so that the page can pick up the new
    // slope.
    trigger->SetSlope(slope);
    RefreshSourcePage();
    update();
}

void QxDisplayBarLeft::RefreshSourcePage()
{
    QxSystem* system = m_display ? m_display->GetSystem() : nullptr;
    // Without a sink for the system there is no page to refresh, and the call does nothing.
    if (IQxSystemUiSink* ui = QxSystemUiOf(system))
        ui->RefreshTriggerSourcePage(system);
}
