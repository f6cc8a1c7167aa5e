#pragma once
// The coloured label and the hyperlink.
//
// CLabel: a static text drawn centred on one line (each of its lines, when
//   the text breaks them with "\n") in its own font (the application font
//   at construction, with bold and size variants) and text colour on its
//   background colour (button face). Before it stores a text,
//   micro and plus-minus signs become "<" and ">" (the display font shows
//   them). A label opens nothing when clicked, unless the program marks it as
//   a link (SetOpenOnClick): then a click opens its text as a URL through the
//   shell's allow-list, and a failure is silent.
// CHyperLink: a link drawn underlined in the link colours (link, active
//   while pressed or focused, visited after it was opened), sized to its
//   text, with the URL as tool tip and the hand cursor. A release of the
//   mouse button or the space key follows the link through the shell's
//   "open" (http, https and file only, never a command line); when it cannot
//   be opened the user hears a beep and reads "Can't open link:" and why.
//
// Both keep their text as the "text" property, so the layer's
// controlText/setControlText and template texts reach them.
#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "platform/gfx/font.h"

class CLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    explicit CLabel(QWidget* parent = nullptr);
    CLabel(const QString& text, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    // Stores the text with the micro and plus-minus signs replaced.
    void setText(const QString& text);

    // Colours as QColor or 0x00BBGGRR. A new text colour repaints at once
    // (the same colour again paints nothing); the background takes effect
    // with the next paint.
    void SetTextColor(const QColor& colour);
    void SetTextColor(std::uint32_t oleColour);
    void SetBkColor(const QColor& colour);
    void SetBkColor(std::uint32_t oleColour);
    // Weight 700 or 400; the logical height (positive: cell height, negative:
    // character height). Both repaint at once.
    void SetFontBold(bool bold);
    void SetFontSize(std::int32_t height);

    // Marks the label as a link: a click opens its text (allowed schemes
    // only). Off by default.
    void SetOpenOnClick(bool on) { m_openOnClick = on; }
    bool OpensOnClick() const { return m_openOnClick; }

    QColor TextColor() const { return m_textColour; }
    QColor BkColor() const { return m_background; }
    const qx::LogFont& LogFont() const { return m_logFont; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void ApplyFont();

    QString m_text;
    QColor m_textColour;
    QColor m_background;
    qx::LogFont m_logFont;
    bool m_openOnClick = false;
    bool m_painting = false;
};

class CHyperLink : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    // The class-wide link colours.
    static QColor LinkColor() { return QColor(0, 0, 255); }
    static QColor ActiveColor() { return QColor(0, 128, 128); }
    static QColor VisitedColor() { return QColor(128, 0, 128); }

    explicit CHyperLink(QWidget* parent = nullptr);
    ~CHyperLink() override;

    // The shown text; without one the URL is shown.
    QString text() const { return m_text; }
    void setText(const QString& text);
    // Stores the link target (without one the shown text is the target),
    // sizes the control to its text and updates the tool tip.
    void SetURL(const QString& url);
    QString GetURL() const { return m_url.isEmpty() ? m_text : m_url; }
    QString ShownText() const { return m_text.isEmpty() ? m_url : m_text; }

    // How the text sits in the control's place when it is sized to it:
    // left (default), centred or right-aligned, optionally centred
    // vertically.
    void SetAlignment(Qt::Alignment alignment);
    Qt::Alignment Alignment() const { return m_alignment; }

    // Follows the link as a click does. True when it was opened.
    bool FollowLink();
    // Fits the control to its text, keeping its place: the left edge, the
    // centre or the right edge as it is aligned (and the vertical centre when
    // centred vertically). Dialogs call it once the control is placed.
    void SizeToText();

    bool IsVisited() const { return m_visited; }
    bool IsActive() const { return m_active; }
    bool IsHovering() const { return m_hover; }
    // The colour the text is drawn in now.
    QColor CurrentColor() const;
    QSize sizeHint() const override;

    // The message shown when a link cannot be opened.
    static QString OpenFailedText();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    QFont LinkFont() const;

    QString m_text;
    QString m_url;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignTop;
    bool m_active = false;
    bool m_hover = false;
    bool m_visited = false;
};
