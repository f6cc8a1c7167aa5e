/*
 * Reads and shows the numeric edits of property pages by control id, and gathers the beeps of one
 * apply. Reading gives a number or nothing, while showing sets the text and clears the underline.
 * QxBeepOnce replaces the message service for its scope and counts beeps there.
 */
#include "app/ui/pages/pagetools.h"

#include <algorithm>

#include "app/core/helpers.h"
#include "app/ui/controls/smartedit.h"
#include "platform/text/text.h"
#include "platform/ui/controls.h"

std::string QxItemText(const QWidget* page, int id) { return qx::ui::itemText(page, id).toStdString(); }

std::optional<std::int64_t> QxReadItemInt(const QWidget* page, int id)
{
    const std::string text = QxItemText(page, id);
    if (!HasLeadingNumber(text))
        return std::nullopt;
    return qx::parseLeadingInt64(text);
}

std::optional<std::int64_t> QxReadItemIntOrBeep(const QWidget* page, int id)
{
    const std::optional<std::int64_t> v = QxReadItemInt(page, id);
    if (!v)
        qx::ui::beep();
    return v;
}

int QxTakeSpinStep(qx::ui::ControlHost& host)
{
    auto* n = host.notifyData<qx::ui::NotifyUpDown>();
    if (!n)
        return 0;
    host.setNotifyResult(1);
    // A delta of 0 also counts as up; a positive delta gives -1.
    return n->delta <= 0 ? 1 : -1;
}

void QxShowItemText(const QWidget* page, int id, const QString& text)
{
    qx::ui::setItemText(page, id, text);
    QxSetItemUnderline(page, id, false);
}

void QxShowItemInt(const QWidget* page, int id, std::int64_t value)
{
    QxShowItemText(page, id, QString::number(value));
}

void QxSetItemUnderline(const QWidget* page, int id, bool underline)
{
    if (auto* edit = qx::ui::findItem<QxSmartEdit>(page, id))
        edit->SetUnderline(underline);
}

bool QxIsItemUnderlined(const QWidget* page, int id)
{
    auto* edit = qx::ui::findItem<QxSmartEdit>(page, id);
    return edit && edit->IsUnderlined();
}

std::int64_t QxClamp(std::int64_t value, std::int64_t lo, std::int64_t hi, bool& clamped)
{
    const std::int64_t v = std::clamp(value, lo, hi);
    // The flag is set but not cleared here, so one flag, started at false, can gather the result
    // of several clamps.
    if (v != value)
        clamped = true;
    return v;
}

// m_outer has to be initialised before m_installed: it takes the service in use before this object
// replaces it, otherwise show() would forward to itself.
QxBeepOnce::QxBeepOnce() : m_outer(qx::ui::messageService()), m_installed(qx::ui::setMessageService(this)) {}

QxBeepOnce::~QxBeepOnce()
{
    // The earlier service goes back first; otherwise the final beep would be counted here and not
    // heard.
    qx::ui::setMessageService(m_installed);
    if (m_beeps > 0)
        qx::ui::beep();
}
