#pragma once
// QxSmartEdit: the numeric edit of the property pages.
//
// It takes only the characters a number needs: digits, "-", backspace and
// tab; "." unless it is integer-only; with units allowed also the blank and
// the unit letters g, h, k, m, n, s, u and z in either case (the character
// is inserted as typed). Any other character is swallowed and changes
// nothing. An accepted character underlines the text until the owner has
// applied the value and calls SetUnderline(false).
//
// The value is committed by sending the parent the command IDOK: when the
// edit loses the focus, or - with commit-on-Enter - only when Enter is
// pressed (which commits at once, without a second commit from the focus
// change or the key).
//
// Owners set the three option flags directly after construction.
#include <QLineEdit>

class QxSmartEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit QxSmartEdit(QWidget* parent = nullptr);

    bool m_unitsAllowed = false;
    bool m_integerOnly = true;
    bool m_commitOnEnter = false;

    // The font with the underline set or cleared.
    void SetUnderline(bool underline);
    bool IsUnderlined() const { return font().underline(); }

    // Whether the filter takes a typed character.
    bool AcceptsChar(QChar c) const;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    // What follows the focus loss: the commit to the parent.
    void OnFocusLost();

    bool m_enterPressed = false;
};
