/*
 * Shows the state of an acquisition and the readouts of a display in six self-drawn panes. The
 * setters and the idle update draw nothing: they compare the new values with those recorded at the
 * last paint and ask for an update of the pane's rectangle. paintEvent runs Layout first, which
 * fits the pane rectangles to measured texts, then draws the touched panes and records what the
 * text and cursor panes showed for the next comparison. Measuring and drawing have to agree on
 * fonts and margins, or a text no longer fits its pane.
 */
#include "app/display/statusbar.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QStringList>
#include <algorithm>

#include "app/core/helpers.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/res/resource_ids.h"
#include "platform/gfx/font.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/appfont.h"
#include "platform/ui/strings.h"

namespace {

// The standard pane widths, from x = 3 with 6 pixels between panes: state
// 0-75, time base 81-191, position 197-297, the cursor panes 303-398,
// 404-499 and 505-600.
constexpr int kStandardWidth[QxStatusBar::kPaneCount] = {75, 110, 100, 95, 95, 95};
constexpr int kGap = 6;
constexpr int kInset = 3;
// Room beside a centred text, and beside a cursor text (which starts 3
// pixels in), within a pane's sunken edge.
constexpr int kCentredMargin = 8;
constexpr int kCursorTextLeft = 3;
constexpr int kCursorMargin = 4;
constexpr int kMaxWidthFactor = 3;

// The display font's code points for the micro and plus-minus signs.
QString ForDisplayFont(QString text)
{
    // Unicode has two look-alikes for micro, the micro sign (00B5) and the Greek mu (03BC). A unit
    // text may carry either, so both are replaced.
    text.replace(QChar(0x00B5), QLatin1Char('<'));
    text.replace(QChar(0x03BC), QLatin1Char('<'));
    text.replace(QChar(0x00B1), QLatin1Char('>'));
    return text;
}

QColor ButtonFace() { return qx::systemColor(qx::SysColorButtonFace); }

// A missing view, or a view without a system, counts as no generator, so the texts fall back to
// seconds.
bool IsGeneratorSystem(const QxView* view)
{
    const QxSystem* s = view ? view->GetSystem() : nullptr;
    return s && s->GetGenCard() != nullptr;
}

}  // namespace

QxStatusBar::QxStatusBar(QWidget* parent) : QWidget(parent)
{
    // Qt does not erase the background of an opaque widget, so paintEvent has to fill the whole
    // exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedHeight(kHeight);
}

// right() is the last pixel inside the pane, hence the + 1. At the standard widths the last pane
// covers x 508 to 602, and the hint is 602 + 1 + 3 = 606.
QSize QxStatusBar::sizeHint() const { return {PaneLayout(DifferencePane, kHeight).right() + 1 + kInset, kHeight}; }

void QxStatusBar::SetView(QxView* view)
{
    // The guarded pointer turns null when the view is destroyed, so the bar need not be told. The
    // whole bar is repainted because the text and cursor panes take their values from the view.
    m_view = view;
    update();
}

QxView* QxStatusBar::GetView() const { return m_view.data(); }

// Null for no view and also for a view of another kind; callers treat both as "no display".
QxDisplay* QxStatusBar::Display() const { return qobject_cast<QxDisplay*>(m_view.data()); }

// Weight 400 for the cursor panes and 700 for the others. The paint methods ask PaneFont for the
// same weights, so a change here has to be made there too.
QFont QxStatusBar::PaneTextFont(Pane pane) { return PaneFont(pane >= Cursor1Pane ? 400 : 700); }

// Takes one pixel off each side for the sunken edge; a cursor text also starts 3 pixels further
// in. PaintCursorPane draws into this rectangle.
QRect QxStatusBar::TextRoom(Pane pane, const QRect& paneRect)
{
    const QRect inside = paneRect.adjusted(1, 1, -1, -1);
    return pane >= Cursor1Pane ? inside.adjusted(kCursorTextLeft, 0, 0, 0) : inside;
}

// Builds the candidate texts of the pane and returns the one that measures widest. It returns a
// text and not a width, so PaneWidths can measure it again upright and italic.
QString QxStatusBar::WidestText(Pane pane) const
{
    const QFont font = PaneTextFont(pane);
    const QFontMetrics fm(font);
    QFont italicFont = font;
    italicFont.setItalic(true);
    const QFontMetrics italic(italicFont);
    const auto widest = [&](const QStringList& texts) {
        QString best;
        // Starts below zero so that an empty text, whose width is 0, can still be chosen; of
        // equally wide texts the first one stays.
        int bestWidth = -1;
        for (const QString& t : texts) {
            const int w = std::max(fm.horizontalAdvance(t), pane >= Cursor1Pane ? italic.horizontalAdvance(t) : 0);
            if (w > bestWidth) {
                bestWidth = w;
                best = t;
            }
        }
        return best;
    };
    // Prefixes as the display font shows them (micro is "<").
    static const QStringList prefixes = {"p", "n", "<", "m", "", "k", "M", "G", "T"};
    const QxDisplay* display = Display();
    const bool generator = IsGeneratorSystem(display);
    QStringList texts;
    switch (pane) {
        case StatePane:
            for (std::uint32_t id : {IDS_STATE_TRIGGERED, IDS_STATE_WAITING, IDS_STATE_ARMING, IDS_STATE_DECIMATING,
                                     IDS_STATE_TRANSFERRING, IDS_STATE_STOP, IDS_STATE_READY})
                texts << qx::ui::loadQString(id);
            break;
        case TimeBasePane:
            // The number 500 has as many digits as a stepped variable's text gets at scale 1 (100,
            // 200, 500).
            for (const QString& prefix : prefixes)
                texts << qx::ui::loadQString(IDS_STATUS_TIMEBASE) + QStringLiteral("500 ") + prefix +
                             (generator ? QStringLiteral("S") : QStringLiteral("s"));
            break;
        case PositionPane:
            for (const char* unit : {"ps", "ns", "<s", "ms"})
                texts << qx::ui::loadQString(IDS_STATUS_MIDDLE_POSITION) + QStringLiteral("-888.8") +
                             QLatin1String(unit);
            texts << qx::ui::loadQString(IDS_STATUS_MIDDLE_POSITION) + QStringLiteral("-8888.8s");
            break;
        default: {
            // "-8.88 ms,-8.88 mV": a time and a value, each as wide as an
            // engineering value gets, with the widest prefix and unit.
            QStringList units = Units();
            if (units.isEmpty())
                units << QStringLiteral("V");
            // Prefix and unit are chosen separately and then joined, so the text stands for the
            // widest pairing without trying each combination.
            const QString prefix = widest(prefixes);
            return QStringLiteral("-8.88 ") + prefix + (generator ? QStringLiteral("S") : QStringLiteral("s")) +
                   QStringLiteral(",-8.88 ") + prefix + widest(units);
        }
    }
    return widest(texts);
}

// Collects the units in trace order, already in display font characters. Two channels whose units
// differ just in which micro character they use therefore give one entry.
QStringList QxStatusBar::Units() const
{
    QStringList units;
    const QxDisplay* display = Display();
    for (std::size_t i = 0; display && i < display->GetTraceCount(); ++i)
        if (const QxTrace* t = display->GetTrace(i); t && t->GetChannel())
            units << ForDisplayFont(QString::fromStdString(t->GetChannel()->GetUnits()));
    units.removeDuplicates();
    return units;
}

QxStatusBar::Widths QxStatusBar::PaneWidths() const
{
    // Measured again only when what they depend on changes: the font, the
    // kind of system, the units of the display's channels.
    const QFont font = PaneFont(400);
    // The separator keeps neighbouring parts apart: the units "V" and "A" give another key than a
    // single unit "VA".
    const QString key = font.key() + QLatin1Char('\x1f') +
                        (IsGeneratorSystem(Display()) ? QStringLiteral("S") : QStringLiteral("s")) +
                        QLatin1Char('\x1f') + Units().join(QLatin1Char('\x1f'));
    if (key == m_widthsKey)
        return m_cachedWidths;
    Widths widths{};
    for (int i = 0; i < kPaneCount; ++i) {
        const auto pane = static_cast<Pane>(i);
        QFont font = PaneTextFont(pane);
        int text = QFontMetrics(font).horizontalAdvance(WidestText(pane));
        // A cursor text turns italic when its trace is shifted, so the pane has to hold the wider
        // of the upright and the italic form.
        if (pane >= Cursor1Pane) {
            font.setItalic(true);
            text = std::max(text, QFontMetrics(font).horizontalAdvance(WidestText(pane)));
        }
        // The 2 is the sunken edge, one pixel on each side. A text of 60 pixels needs 60 + 2 + 8 =
        // 70 in the state pane and is raised to the standard 75; one of 300 needs 310 and is cut
        // to 3 x 75 = 225. A cursor text of 100 needs 100 + 2 + 3 + 4 = 109.
        const int needed = pane >= Cursor1Pane ? text + 2 + kCursorTextLeft + kCursorMargin : text + 2 + kCentredMargin;
        // A unit far longer than a unit is (from a setup) widens its pane
        // only so far.
        widths[std::size_t(i)] = std::clamp(needed, kStandardWidth[i], kMaxWidthFactor * kStandardWidth[i]);
    }
    m_widthsKey = key;
    m_cachedWidths = widths;
    return widths;
}

QRect QxStatusBar::PaneLayout(Pane pane, int height) const
{
    // After the first layout the stored widths are used, not fresh ones. A repaint request then
    // hits the rectangle the pane was last drawn in, even when the units have changed since; the
    // paint itself brings the new layout.
    const Widths widths = m_laidOutHeight > 0 ? m_widths : PaneWidths();
    int from = kInset;
    for (int i = 0; i < pane; ++i)
        from += widths[std::size_t(i)] + kGap;
    // Both corner points lie inside the rectangle, hence the - 1. At the standard widths the time
    // base starts at 3 + 75 + 6 = 84 and ends at 84 + 110 - 1 = 193.
    return QRect(QPoint(from, kInset), QPoint(from + widths[pane] - 1, height - 1));
}

// Called at the start of a paint. It returns early while height and widths are unchanged, so a
// normal paint costs just the key comparison in PaneWidths.
void QxStatusBar::Layout()
{
    // At the first paint with a positive height, and again when the texts
    // need other widths (another font, other units).
    if (height() <= 0)
        return;
    const Widths widths = PaneWidths();
    if (!m_panes[StatePane].isEmpty() && height() == m_laidOutHeight && widths == m_widths)
        return;
    // Taken before the stored widths are overwritten. The first layout does not count as a move,
    // since nothing was drawn at other places yet.
    const bool moved = m_laidOutHeight > 0 && widths != m_widths;
    // Widths and height are stored before the loop because PaneLayout reads both.
    m_widths = widths;
    m_laidOutHeight = height();
    for (int i = 0; i < kPaneCount; ++i)
        m_panes[i] = PaneLayout(static_cast<Pane>(i), height());
    // sizeHint depends on the widths, so the parent layout has to ask for it again.
    updateGeometry();
    if (moved)
        update();  // the panes moved: all of the bar again
}

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

void QxStatusBar::SetState(std::uint32_t word)
{
    if (word == m_state)
        return;
    m_state = word;
    // Before the first layout the stored rectangle is empty, and updating an empty rectangle does
    // nothing; the computed one is used instead.
    update(m_panes[StatePane].isEmpty() ? PaneLayout(StatePane, height()) : m_panes[StatePane]);
}

// What was shown is recorded by the paint and not here, so calls made before that paint simply ask
// again, and Qt merges the requests.
void QxStatusBar::UpdateCursorPanes()
{
    for (Pane p : {Cursor1Pane, Cursor2Pane, DifferencePane}) {
        // The cursor panes have the values 3, 4 and 5; subtracting Cursor1Pane gives the array
        // index 0, 1 or 2.
        const std::optional<CursorPane>& shown = m_shownCursor[std::size_t(p - Cursor1Pane)];
        if (!shown || *shown != GetCursorPane(p))
            update(PaneLayout(p, height()));
    }
}

void QxStatusBar::DrawTimeBasePane() { UpdateTextPane(TimeBasePane); }

void QxStatusBar::DrawPositionPane() { UpdateTextPane(PositionPane); }

void QxStatusBar::UpdateTextPane(Pane pane)
{
    // Index 0 belongs to the time base and 1 to the position, as in PaintTextPane.
    const std::optional<QString>& shown = m_shownText[pane == TimeBasePane ? 0 : 1];
    if (!shown || *shown != GetPaneText(pane))
        update(PaneLayout(pane, height()));
}

void QxStatusBar::OnIdleUpdate()
{
    UpdateCursorPanes();
    QxSystem* system = m_view ? m_view->GetSystem() : nullptr;
    // Without a system the state pane keeps the word it had.
    if (!system)
        return;
    std::uint32_t word = system->GetAcquisitionState();
    // The extra bit is added to the local copy of the system's word. Without a control the word is
    // used as it came.
    if (IDirectQuillscanControl* control = system->GetControl(); control && !control->GetContinuousMode())
        word |= kNotContinuous;
    SetState(word);
}

// ---------------------------------------------------------------------------
// The state rules
// ---------------------------------------------------------------------------

QString QxStatusBar::StateText(std::uint32_t word)
{
    std::uint32_t id = IDS_STATE_READY;
    if (word & kBusy)
        id = (word & kTriggered) ? IDS_STATE_TRIGGERED : IDS_STATE_WAITING;
    else if (!(word & kConfigured))
        id = IDS_STATE_ARMING;
    else if (word & kDecimateMask)
        id = IDS_STATE_DECIMATING;
    else if (word & kTransferMask)
        id = IDS_STATE_TRANSFERRING;
    else if (word & kNotContinuous)
        id = IDS_STATE_STOP;
    return qx::ui::loadQString(id);
}

// The colour follows its own priority, independent of the text: aborted, timed out, forced, then
// green. Word 0x12 has both the aborted and the timed-out bit and is red.
QColor QxStatusBar::StateColour(std::uint32_t word)
{
    if (word & kAborted)
        return QColor(192, 0, 0);
    if (word & kTimedOut)
        return QColor(255, 255, 0);
    if (word & kForced)
        return QColor(0, 0, 255);
    return QColor(0, 255, 0);
}

QColor QxStatusBar::StateTextColour(std::uint32_t word)
{
    // White only on a colour with a blue component.
    return StateColour(word).blue() != 0 ? QColor(Qt::white) : QColor(Qt::black);
}

// Works out what a cursor pane shows without drawing it, so that UpdateCursorPanes can compare and
// PaintCursorPane can draw from the same result. Without a display, for another pane or for a
// hidden cursor it returns the default, a plain button face. The difference pane needs both
// cursors shown.
QxStatusBar::CursorPane QxStatusBar::GetCursorPane(Pane pane) const
{
    CursorPane out;
    QxDisplay* display = Display();
    if (!display || pane < Cursor1Pane)
        return out;
    out.background = qx::colorFromOle(display->GetBackgroundColor());
    const bool generator = IsGeneratorSystem(display);
    const auto timeText = [generator](double t) {
        // In a generator system a time is multiplied by 1e8 and given the unit "S": 0.000001
        // becomes 100.
        return generator ? FormatEngineeringValue(t * 1e8, "S") : FormatEngineeringValue(t, "s");
    };
    const auto hasData = [](const QxTrace* t) { return t && t->GetChannel() && t->GetChannel()->HasData(); };
    if (pane != DifferencePane) {
        QxGraphicCursor& c = display->GetCursor(pane == Cursor1Pane ? 0 : 1);
        if (!c.IsShown())
            return out;
        out.buttonFace = false;
        const QxTrace* t = c.GetTrace();
        out.colour = t ? qx::colorFromOle(t->GetChannel()->GetColor()) : QColor(192, 192, 192);
        // Shifts of 0 and -1 both count as not shifted; another value is marked by italics.
        out.italic = t && t->GetAlignmentShift() != 0 && t->GetAlignmentShift() != -1;
        out.strikeOut = t && !hasData(t);
        std::string text = timeText(c.GetTime());
        // The value is added when the cursor sits on a trace with data and is not outside it;
        // otherwise the pane shows the time alone.
        if (t && !c.IsOutside() && hasData(t))
            text += "," + c.GetVoltageText();
        out.text = ForDisplayFont(QString::fromStdString(text));
        return out;
    }
    QxGraphicCursor& c1 = display->GetCursor(0);
    QxGraphicCursor& c2 = display->GetCursor(1);
    if (!c1.IsShown() || !c2.IsShown())
        return out;
    out.buttonFace = false;
    // White is for a time alone; it is replaced below when a value difference is shown too.
    out.colour = Qt::white;
    const QxTrace* t1 = c1.GetTrace();
    const QxTrace* t2 = c2.GetTrace();
    const auto shifted = [](const QxTrace* t) {
        return t && t->GetAlignmentShift() != 0 && t->GetAlignmentShift() != -1;
    };
    out.italic = shifted(t1) || shifted(t2);
    out.strikeOut = (t1 && !hasData(t1)) || (t2 && !hasData(t2));
    // The status bar reads t2 - t1 (the readout command and the printed page
    // keep their own signs).
    std::string text = timeText(c2.GetTime() - c1.GetTime());
    // Values are subtracted just when both channels have the same units, as a difference between,
    // say, volts and amperes means nothing.
    if (t1 && t2 && !c1.IsOutside() && !c2.IsOutside() && hasData(t1) && hasData(t2) &&
        t1->GetChannel()->GetUnits() == t2->GetChannel()->GetUnits()) {
        // The voltages are in thousandths of the unit, so a difference of 1500 is formatted as
        // 1.5.
        text +=
            "," + FormatEngineeringValue((c2.GetVoltage() - c1.GetVoltage()) / 1000.0, t1->GetChannel()->GetUnits());
        // The complement of the background: 0x402010 gives 0xBFDFEF, and black gives white.
        out.colour = qx::colorFromOle(display->GetBackgroundColor() ^ 0xFFFFFFu);
    }
    out.text = ForDisplayFont(QString::fromStdString(text));
    return out;
}

QString QxStatusBar::GetPaneText(Pane pane) const
{
    QxDisplay* d = Display();
    if (!d)
        return {};
    if (pane == TimeBasePane)
        return ForDisplayFont(qx::ui::loadQString(IDS_STATUS_TIMEBASE) + QString::fromStdString(d->GetTimeBaseText()));
    if (pane == PositionPane)
        return qx::ui::loadQString(IDS_STATUS_MIDDLE_POSITION) + QString::fromStdString(d->GetMiddleTimeText());
    return {};
}

// ---------------------------------------------------------------------------
// Painting
// ---------------------------------------------------------------------------

QFont QxStatusBar::PaneFont(int weight)
{
    const QFont app = qx::ui::applicationFont();
    if (app.family().isEmpty())
        return QFont();
    qx::LogFont lf;
    lf.face = app.family();
    lf.height = 14;
    lf.weight = weight;
    return qx::fontFromLogFont(lf);
}

void QxStatusBar::paintEvent(QPaintEvent* e)
{
    // The flag keeps a paint from starting inside another one, which would lay out the panes while
    // they are being drawn.
    if (!isVisible() || m_painting)
        return;
    m_painting = true;
    // Has to come before the panes are used, since it fills their rectangles. With no height they
    // stay empty and just the background is drawn.
    Layout();
    QPainter p(this);
    qx::prepareAliased(p);
    // The background: button face with a raised inner edge along the top.
    p.fillRect(e->rect(), ButtonFace());
    qx::drawEdge(p, rect(), qx::BDR_RAISEDINNER, qx::BF_TOP);
    if (!m_panes[StatePane].isEmpty()) {
        // Only the panes the region touches.
        const auto touched = [&](Pane pane) {
            // The count goes up only for a pane that is about to be drawn, so the test is called
            // once per pane and paint.
            if (!e->region().intersects(m_panes[pane]))
                return false;
            ++m_panePaints[pane];
            return true;
        };
        if (touched(StatePane))
            PaintStatePane(p);
        if (touched(TimeBasePane))
            PaintTextPane(p, TimeBasePane, GetPaneText(TimeBasePane));
        if (touched(PositionPane))
            PaintTextPane(p, PositionPane, GetPaneText(PositionPane));
        for (Pane pane : {Cursor1Pane, Cursor2Pane, DifferencePane})
            if (touched(pane))
                PaintCursorPane(p, pane);
    }
    m_painting = false;
}

void QxStatusBar::PaintStatePane(QPainter& p)
{
    // Two state paints never interleave (all callers are on this thread).
    if (m_paintingState)
        return;
    m_paintingState = true;
    const QRect pane = m_panes[StatePane];
    qx::drawEdge(p, pane, qx::BDR_SUNKENOUTER, qx::BF_RECT);
    // The fill starts in the top row of the pane, over the edge drawn there; the other panes keep
    // one pixel free on all four sides.
    const QRect inside = pane.adjusted(1, 0, -1, -1);
    p.fillRect(inside, StateColour(m_state));
    const QFont f = PaneFont(700);
    if (!f.family().isEmpty()) {
        p.setFont(f);
        p.setPen(StateTextColour(m_state));
        p.drawText(inside, Qt::AlignCenter | Qt::TextSingleLine, StateText(m_state));
    }
    ++m_statePaints;
    m_paintingState = false;
}

void QxStatusBar::PaintTextPane(QPainter& p, Pane pane, const QString& text)
{
    // Recorded before the early return, so an empty text also counts as shown and is not asked for
    // again.
    m_shownText[pane == TimeBasePane ? 0 : 1] = text;
    const QRect r = m_panes[pane];
    qx::drawEdge(p, r, qx::BDR_SUNKENOUTER, qx::BF_RECT);
    const QRect inside = r.adjusted(1, 1, -1, -1);
    p.fillRect(inside, Qt::black);
    const QFont f = PaneFont(700);
    if (text.isEmpty() || f.family().isEmpty())
        return;
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(inside, Qt::AlignCenter | Qt::TextSingleLine, text);
}

void QxStatusBar::PaintCursorPane(QPainter& p, Pane pane)
{
    const QRect r = m_panes[pane];
    QxDisplay* display = Display();
    if (!display) {
        // Equals what GetCursorPane returns without a display, so UpdateCursorPanes stops asking
        // for a repaint. The pane keeps the bar's background.
        m_shownCursor[std::size_t(pane - Cursor1Pane)] = CursorPane{};
        return;
    }
    qx::drawEdge(p, r, qx::BDR_SUNKENOUTER, qx::BF_RECT);
    const QRect inside = r.adjusted(1, 1, -1, -1);
    const CursorPane c = GetCursorPane(pane);
    // Recorded before drawing, whichever branch follows. The same copy is drawn, so record and
    // picture cannot differ.
    m_shownCursor[std::size_t(pane - Cursor1Pane)] = c;
    if (c.buttonFace) {
        p.fillRect(inside, ButtonFace());
        return;
    }
    p.fillRect(inside, c.background);
    QFont f = PaneFont(400);
    if (f.family().isEmpty())
        return;
    f.setItalic(c.italic);
    f.setStrikeOut(c.strikeOut);
    p.setFont(f);
    p.setPen(c.colour);
    p.drawText(TextRoom(pane, r), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, c.text);
}
