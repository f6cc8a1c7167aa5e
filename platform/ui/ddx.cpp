/*
 * Moves values between a host's members and its controls, in the direction that
 * DataExchange::saving() gives. ControlHost::updateData() creates the DataExchange and runs the
 * host's doDataExchange(), which calls these helpers field by field. A missing control leaves its
 * member as it was, and a refused strict field is remembered in the DataExchange, so that
 * updateData() answers false.
 */
#include "platform/ui/ddx.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QListWidget>
#include <algorithm>
#include <limits>

#include "platform/text/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dlgtemplate.h"
#include "platform/ui/services.h"

namespace qx::ui {

void DataExchange::fail(int id)
{
    // The first failure wins, so the focus stays on the first bad field. 0 means "no failure", so
    // a field that can fail needs a nonzero id.
    if (failedId_)
        return;
    failedId_ = id;
    if (QWidget* w = item(host_, id))
        w->setFocus(Qt::OtherFocusReason);
}

void ddxText(DataExchange& dx, int id, QString& value)
{
    QWidget* w = item(dx.host(), id);
    // Without this return, saving would replace the member with the empty text that controlText()
    // gives for null.
    if (!w)
        return;
    if (dx.saving())
        value = controlText(w);
    else
        setControlText(w, value);
}

void ddxText(DataExchange& dx, int id, std::string& value)
{
    QString q = QString::fromStdString(value);
    ddxText(dx, id, q);
    if (dx.saving())
        value = q.toStdString();
}

void ddxInt(DataExchange& dx, int id, std::int64_t& value)
{
    if (!dx.saving()) {
        setItemInt(dx.host(), id, value);
        return;
    }
    if (const std::optional<std::int64_t> v = itemInt(dx.host(), id))
        value = *v;
}

void ddxInt(DataExchange& dx, int id, std::int32_t& value)
{
    // Starts from the member, so a missing control brings the same value back.
    std::int64_t v = value;
    ddxInt(dx, id, v);
    // Clamps instead of wrapping: 3000000000 is stored as 2147483647, where a bare cast would give
    // -1294967296.
    if (dx.saving())
        value = static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                   std::numeric_limits<std::int32_t>::max()));
}

void ddxUInt(DataExchange& dx, int id, std::uint32_t& value)
{
    if (!dx.saving()) {
        setItemUInt(dx.host(), id, value);
        return;
    }
    // "-5" is stored as 0 and "5000000000" as 4294967295.
    if (const std::optional<std::int64_t> v = itemInt(dx.host(), id))
        value = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*v, 0, std::numeric_limits<std::uint32_t>::max()));
}

void ddxCheck(DataExchange& dx, int id, int& value)
{
    // itemCheck() answers 0 for a missing control, which would pass for an unchecked box.
    if (!item(dx.host(), id))
        return;
    if (dx.saving())
        value = itemCheck(dx.host(), id);
    else
        setItemCheck(dx.host(), id, value);
}

void ddxCheck(DataExchange& dx, int id, bool& value)
{
    int v = value ? 1 : 0;
    ddxCheck(dx, id, v);
    // An indeterminate box (2) is saved as true.
    if (dx.saving())
        value = v != 0;
}

void ddxRadio(DataExchange& dx, int firstId, int& index)
{
    auto* first = item<QAbstractButton>(dx.host(), firstId);
    if (!first)
        return;
    const QList<QAbstractButton*> buttons = radioGroupOf(first);
    if (dx.saving()) {
        index = -1;
        for (int i = 0; i < buttons.size(); ++i)
            if (buttons[i]->isChecked()) {
                index = i;
                break;
            }
    } else {
        // An index outside the group, such as -1, matches no button and clears them all.
        for (int i = 0; i < buttons.size(); ++i)
            buttons[i]->setChecked(i == index);
    }
}

void ddxCBIndex(DataExchange& dx, int id, int& index)
{
    QWidget* w = item(dx.host(), id);
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        // An index past the end becomes -1, no selection: 5 in a list of 3 entries selects
        // nothing.
        if (dx.saving())
            index = c->currentIndex();
        else
            c->setCurrentIndex(index < c->count() ? index : -1);
    } else if (auto* l = qobject_cast<QListWidget*>(w)) {
        if (dx.saving())
            index = l->currentRow();
        else
            l->setCurrentRow(index < l->count() ? index : -1);
    }
}

void ddxIntStrict(DataExchange& dx, int id, std::int32_t& value, std::int32_t lo, std::int32_t hi,
                  const QString& message)
{
    if (!dx.saving()) {
        setItemInt(dx.host(), id, value);
        return;
    }
    // After one refusal the later strict fields are skipped, so the user sees one message box. The
    // lenient helpers do not test failed() and still store their values.
    if (dx.failed() || !item(dx.host(), id))
        return;
    if (const std::optional<std::int64_t> v = itemIntStrict(dx.host(), id, lo, hi)) {
        // The cast loses nothing, as lo and hi are themselves 32-bit values.
        value = static_cast<std::int32_t>(*v);
        return;
    }
    // The member keeps its old value, and fail() sets the focus only after messageBox() has
    // returned.
    messageBox(message, QString(), MB_OK | MB_ICONERROR, dx.host());
    dx.fail(id);
}

}  // namespace qx::ui
