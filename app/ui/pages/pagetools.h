#pragma once
// What the property pages share when they read and show numbers.
//
// - Reading: a field whose text holds no number (HasLeadingNumber) is
//   refused, never read as 0; numbers are read in 64 bits and saturate.
// - Showing: a value shown in a numeric edit is plain (not underlined:
//   nothing typed waits to be applied).
// - QxBeepOnce: for the time of one apply, beeps (the card's clamps, the
//   page's own) are gathered and heard once at the end, however many
//   fields were clamped.
//
// Threads: the GUI thread only.
#include <QString>
#include <cstdint>
#include <optional>

#include "platform/ui/controls.h"
#include "platform/ui/services.h"

class QWidget;

// The text of a control of the page, as UTF-8.
std::string QxItemText(const QWidget* page, int id);
// The integer of an edit (64-bit, saturated, the leading number); none when
// the text holds no number.
std::optional<std::int64_t> QxReadItemInt(const QWidget* page, int id);
// The integer of an edit, or none with one beep when the text holds no
// number (the caller shows the stored value again).
std::optional<std::int64_t> QxReadItemIntOrBeep(const QWidget* page, int id);
// The step of an up-down notification the page handles itself: +1 for the
// up arrow (a negative delta), -1 for the down arrow. The up-down's own
// move is refused (the page writes the edit); 0 when the notification is
// not an up-down's.
int QxTakeSpinStep(qx::ui::ControlHost& host);
// Shows a text in an edit of the page and makes it plain.
void QxShowItemText(const QWidget* page, int id, const QString& text);
void QxShowItemInt(const QWidget* page, int id, std::int64_t value);
// Makes an edit plain (its typed value was applied) or underlined.
void QxSetItemUnderline(const QWidget* page, int id, bool underline);
bool QxIsItemUnderlined(const QWidget* page, int id);
// A value clamped to [lo, hi]; `clamped` set when it was outside.
std::int64_t QxClamp(std::int64_t value, std::int64_t lo, std::int64_t hi, bool& clamped);

class QxBeepOnce final : public qx::ui::MessageService {
public:
    QxBeepOnce();
    // Gives one beep when any was asked for meanwhile.
    ~QxBeepOnce() override;
    QxBeepOnce(const QxBeepOnce&) = delete;
    QxBeepOnce& operator=(const QxBeepOnce&) = delete;

    int show(const qx::ui::MessageBoxRequest& request) override { return m_outer.show(request); }
    void beep() override { ++m_beeps; }
    int Beeps() const { return m_beeps; }

private:
    qx::ui::MessageService& m_outer;
    qx::ui::MessageService* m_installed;
    int m_beeps = 0;
};
