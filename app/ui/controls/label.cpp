/*
 * Implements a coloured text label and a clickable link. The label rebuilds its font from a stored
 * LogFont, replaces the display signs when it takes a text, and paints from that copy. The link
 * keeps its text and URL as given, resizes itself when either changes, and replaces the signs only
 * while drawing. Mouse release and the space key both lead to FollowLink, and the active and
 * visited flags choose the colour.
 */
#include "app/ui/controls/label.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/ui/controls/displaytext.h"
#include "platform/gfx/gfx.h"
#include "platform/shell/shell.h"
#include "platform/ui/appfont.h"
#include "platform/ui/services.h"

namespace {

// The shell's text for "no application associated": the usual reason here,
// since the desktop only reports that it failed.
constexpr char kNoAssociation[] = "There is no application associated\nwith the given filename extension.";

}  // namespace

// ---------------------------------------------------------------------------
// CLabel
// ---------------------------------------------------------------------------

CLabel::CLabel(QWidget* parent)
    : QWidget(parent),
      m_textColour(palette().color(QPalette::WindowText)),
      m_background(palette().color(QPalette::Button)),
      m_logFont(qx::logFontFromFont(qx::ui::applicationFont()))
{
    ApplyFont();
}

// Delegating first sets the colours and font before the text is stored.
CLabel::CLabel(const QString& text, QWidget* parent) : CLabel(parent) { setText(text); }

void CLabel::setText(const QString& text)
{
    const QString stored = QxDisplayText(text);
    // The comparison follows the replacement, so a micro sign and "<" in the same place count as
    // the same text and cause no repaint.
    if (stored == m_text)
        return;
    m_text = stored;
    updateGeometry();
    update();
}

void CLabel::SetTextColor(const QColor& colour)
{
    if (colour == m_textColour)
        return;  // nothing to paint again (refreshes set the same colour)
    m_textColour = colour;
    repaint();
}

void CLabel::SetTextColor(std::uint32_t oleColour) { SetTextColor(qx::colorFromOle(oleColour)); }

void CLabel::SetBkColor(const QColor& colour) { m_background = colour; }

void CLabel::SetBkColor(std::uint32_t oleColour) { SetBkColor(qx::colorFromOle(oleColour)); }

void CLabel::SetFontBold(bool bold)
{
    // Only the weight changes here and only the height in SetFontSize, so bold and size add up
    // when ApplyFont rebuilds the font from both.
    m_logFont.weight = bold ? 700 : 400;
    ApplyFont();
    repaint();
}

void CLabel::SetFontSize(std::int32_t height)
{
    m_logFont.height = height;
    ApplyFont();
    repaint();
}

void CLabel::ApplyFont()
{
    setFont(qx::fontFromLogFont(m_logFont));
    updateGeometry();
}

QSize CLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    // Without the single-line flag the measurement honours line breaks; a text of 50 by 14 gives
    // 54 by 16.
    return fm.size(0, m_text) + QSize(4, 2);
}

void CLabel::paintEvent(QPaintEvent*)
{
    // A repaint that starts while the label is drawing returns here instead of recursing.
    if (m_painting)
        return;
    m_painting = true;
    QPainter p(this);
    p.fillRect(rect(), m_background);
    p.setFont(font());
    p.setPen(m_textColour);
    // A text of one line stays on one line; a text with line breaks shows
    // its lines, each centred.
    const int lines = m_text.contains(QLatin1Char('\n')) ? 0 : Qt::TextSingleLine;
    p.drawText(rect(), Qt::AlignCenter | lines, QxDisplayText(m_text));
    m_painting = false;
}

void CLabel::mousePressEvent(QMouseEvent* e)
{
    // Only a label the program marked as a link opens anything, and then
    // only an allowed URL; a label's text from data is never run.
    if (m_openOnClick && e->button() == Qt::LeftButton)
        qx::openUrl(m_text);
    // QWidget's handler ignores the press, so Qt offers it to the parent as well.
    QWidget::mousePressEvent(e);
}

// ---------------------------------------------------------------------------
// CHyperLink
// ---------------------------------------------------------------------------

CHyperLink::CHyperLink(QWidget* parent) : QWidget(parent)
{
    // Tab skips the link, so the space key works once a click has given it the focus.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(qx::ui::applicationFont());
}

CHyperLink::~CHyperLink() = default;

QString CHyperLink::OpenFailedText()
{
    return QStringLiteral("Can't open link:\n\n") + QString::fromUtf8(kNoAssociation);
}

void CHyperLink::setText(const QString& text)
{
    m_text = text;
    SizeToText();
    setToolTip(GetURL());
    update();
}

void CHyperLink::SetURL(const QString& url)
{
    m_url = url;
    SizeToText();
    setToolTip(GetURL());
    update();
}

void CHyperLink::SetAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QFont CHyperLink::LinkFont() const
{
    QFont f = font();
    f.setUnderline(true);
    return f;
}

QSize CHyperLink::sizeHint() const
{
    const QFontMetrics fm(LinkFont());
    // A link without text or URL still has a width of 1.
    return {std::max(1, fm.horizontalAdvance(ShownText())), fm.height()};
}

void CHyperLink::SizeToText()
{
    const QRect old = geometry();
    const QSize size = sizeHint();
    // Starts from the old top left corner, which stays put for left and top alignment. With left
    // 10, width 100 and a text 40 wide, centring gives left 40; right alignment gives 109 + 1 - 40
    // = 70, since QRect's right() is left + width - 1.
    QRect r(old.topLeft(), size);
    if (m_alignment & Qt::AlignHCenter)
        r.moveLeft(old.left() + (old.width() - size.width()) / 2);
    else if (m_alignment & Qt::AlignRight)
        r.moveLeft(old.right() + 1 - size.width());
    if (m_alignment & Qt::AlignVCenter)
        r.moveTop(old.top() + (old.height() - size.height()) / 2);
    setGeometry(r);
}

QColor CHyperLink::CurrentColor() const
{
    // Active outranks visited, so a link just opened shows the visited colour only after it loses
    // the focus.
    if (m_active)
        return ActiveColor();
    return m_visited ? VisitedColor() : LinkColor();
}

bool CHyperLink::FollowLink()
{
    // The visited flag is set on success alone; a failure leaves it as it was and returns after
    // the message box closes.
    if (qx::openUrl(GetURL()) == qx::OpenUrlResult::Opened) {
        m_visited = true;
        repaint();
        return true;
    }
    qx::ui::beep();
    qx::ui::messageBox(OpenFailedText(), {}, qx::MB_OK | qx::MB_ICONWARNING, this);
    return false;
}

void CHyperLink::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(LinkFont());
    p.setPen(CurrentColor());
    // The signs are replaced in a copy, because the stored text can itself be the link target.
    p.drawText(rect(), static_cast<int>(m_alignment) | Qt::TextSingleLine, QxDisplayText(ShownText()));
}

void CHyperLink::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        m_active = true;
        update();
    }
    QWidget::mousePressEvent(e);
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* e)
{
    // The base handler runs first, as FollowLink may open a message box.
    QWidget::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton)
        FollowLink();
}

void CHyperLink::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Space) {
        FollowLink();
        // Returning here keeps the space from QWidget's handler, which would ignore it and let it
        // travel on to the parent.
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void CHyperLink::enterEvent(QEnterEvent* e)
{
    // Hovering is reported by IsHovering and does not affect CurrentColor.
    m_hover = true;
    update();
    QWidget::enterEvent(e);
}

void CHyperLink::leaveEvent(QEvent* e)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(e);
}

void CHyperLink::focusInEvent(QFocusEvent* e)
{
    m_active = true;
    update();
    QWidget::focusInEvent(e);
}

void CHyperLink::focusOutEvent(QFocusEvent* e)
{
    // Releasing the button does not clear the active flag; losing the focus does.
    m_active = false;
    m_hover = false;
    update();
    QWidget::focusOutEvent(e);
}

void CHyperLink::changeEvent(QEvent* e)
{
    // A new font changes the text's extent, so the link is fitted again around its aligned edge or
    // centre.
    if (e->type() == QEvent::FontChange)
        SizeToText();
    QWidget::changeEvent(e);
}
