#include "app/ui/controls/smartedit.h"

#include <QKeyEvent>

#include "platform/ui/controls.h"

QxSmartEdit::QxSmartEdit(QWidget* parent) : QLineEdit(parent) {}

void QxSmartEdit::SetUnderline(bool underline)
{
    QFont f = font();
    if (f.underline() == underline)
        return;
    f.setUnderline(underline);
    setFont(f);
    update();
}

bool QxSmartEdit::AcceptsChar(QChar c) const
{
    const QChar lower = c.toLower();
    if (lower.isDigit() && lower.unicode() < 0x80)
        return true;
    switch (lower.unicode()) {
        case 0x08:  // backspace
        case 0x09:  // tab
        case '-':
            return true;
        case '.':
            return !m_integerOnly;
        case ' ':
        case 'g':
        case 'h':
        case 'k':
        case 'm':
        case 'n':
        case 's':
        case 'u':
        case 'z':
            return m_unitsAllowed;
        default:
            return false;
    }
}

void QxSmartEdit::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (m_commitOnEnter) {
            // Commits here; the page must not hear the key a second time.
            m_enterPressed = true;
            OnFocusLost();
            e->accept();
            return;
        }
        QLineEdit::keyPressEvent(e);
        return;
    }
    // Key sequences (copy, paste, undo, ...) and keys without a character
    // (arrows, Delete, Home) go their usual way; typed characters pass the
    // filter.
    const QString text = e->text();
    const bool typed = text.size() == 1 && (text[0].isPrint() || text[0] == QChar(0x08)) &&
                       !(e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    if (typed) {
        if (!AcceptsChar(text[0])) {
            e->accept();
            return;
        }
        SetUnderline(true);
    }
    QLineEdit::keyPressEvent(e);
}

void QxSmartEdit::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    // A popup (the edit's own context menu) does not end the editing.
    if (e->reason() != Qt::PopupFocusReason)
        OnFocusLost();
}

void QxSmartEdit::OnFocusLost()
{
    const bool commit = !m_commitOnEnter || m_enterPressed;
    m_enterPressed = false;
    if (!commit)
        return;
    QWidget* target = parentWidget();
    if (!dynamic_cast<qx::ui::ControlHost*>(target))
        if (qx::ui::ControlHost* host = qx::ui::hostOf(this))
            target = host->hostWidget();
    qx::ui::sendCommand(target, static_cast<std::uint32_t>(qx::IDOK));
}
