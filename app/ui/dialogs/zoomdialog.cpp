/*
 * Turns a window of a deep-memory record, given as first sample, last sample and virtual trigger,
 * into zoom channels on a display of their own, or changes the window of an existing zoom. Opening
 * converts the slot's times from seconds to sample numbers; from then on the spins and edits
 * change those numbers through three clamping handlers, each of which rewrites the fields,
 * recomputes the shown bounds and sends the window back to the display as a preview. OK hands the
 * numbers to the card controls as a zoom condition. In edit mode the preview has already changed
 * the slot, so Cancel restores it from a copy taken at opening.
 */
#include "app/ui/dialogs/zoomdialog.h"

#include <QLineEdit>
#include <QTreeWidgetItem>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "app/display/trace.h"
#include "app/model/appcontext.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/model/systemframesink.h"
#include "app/model/systemsinks.h"
#include "app/model/systemview.h"
#include "app/res/commandids.h"
#include "app/res/resource_ids.h"
#include "app/signals/zoomcondition.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/services.h"

namespace {

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;
namespace Z = zoomdlg;

// The three positions: a row each of label, edit, spin and two read-only
// fields (the limits, or for the trigger the first and last sample shown).
struct PositionRow {
    const char* label;
    int edit, spin, low, high;
};
// The order sets the layout: positionControls() places row 0 at y 94, row 1 at 110 and row 2 at
// 126, and kOtherControls starts below them at 144. A fourth row would need the later controls
// moved down.
constexpr PositionRow kPositionRows[] = {
    {"First sample:", Z::kFirst, Z::kFirstSpin, Z::kFirstLow, Z::kFirstHigh},
    {"Last sample:", Z::kLast, Z::kLastSpin, Z::kLastLow, Z::kLastHigh},
    {"Virtual Trigger:Position", Z::kTrigger, Z::kTriggerSpin, Z::kFirstShown, Z::kLastShown},
};

// Builds the list and the position rows at compile time: two controls for the list and five for
// each row, so 2 + 5 * 3 = 17. The array size and the offset 2 + 5 * i must change together with
// the number of controls in a row.
constexpr auto positionControls()
{
    std::array<qx::ui::ControlDef, 2 + 5 * std::size(kPositionRows)> out{};
    out[0] = {Z::kListLabel, Ctl::Label, "Deep Memory Channels:", 7, 7, 200, 8, 0};
    out[1] = {Z::kList, Ctl::ListView, "", 7, 17, 330, 70, F::CheckBoxes};
    for (std::size_t i = 0; i < std::size(kPositionRows); ++i) {
        const PositionRow& r = kPositionRows[i];
        const auto y = static_cast<std::int16_t>(94 + 16 * i);
        qx::ui::ControlDef* row = &out[2 + 5 * i];
        // The labels as wide as the longest, "Virtual Trigger:Position".
        row[0] = {qx::ui::IDC_STATIC, Ctl::Label, r.label, 7, static_cast<std::int16_t>(y + 2), 98, 8, 0};
        row[1] = {r.edit, Ctl::Edit, "", 108, y, 62, 12, 0};
        row[2] = {r.spin, Ctl::Spin, "", 170, y, 10, 12, 0};
        row[3] = {r.low, Ctl::Edit, "", 188, y, 70, 12, F::ReadOnly};
        row[4] = {r.high, Ctl::Edit, "", 263, y, 70, 12, F::ReadOnly};
    }
    return out;
}

constexpr qx::ui::ControlDef kOtherControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Number of Samples Selected", 7, 146, 100, 8, 0},
    {Z::kSelected, Ctl::Edit, "", 110, 144, 70, 12, F::ReadOnly},
    {qx::ui::IDC_STATIC, Ctl::Label, "MIN", 190, 146, 20, 8, 0},
    {Z::kMin, Ctl::Edit, "", 212, 144, 40, 12, F::ReadOnly},
    {qx::ui::IDC_STATIC, Ctl::Label, "MAX", 258, 146, 20, 8, 0},
    {Z::kMax, Ctl::Edit, "", 280, 144, 57, 12, F::ReadOnly},
    {qx::ui::IDOK, Ctl::DefPushButton, "OK", 230, 166, 50, 14, 0},
    {qx::ui::IDCANCEL, Ctl::PushButton, "Cancel", 287, 166, 50, 14, 0},
};
constexpr auto kControls = qx::ui::joinControls(positionControls(), std::to_array(kOtherControls));
constexpr qx::ui::DialogTemplate kTemplate{Z::kTemplateId, "Zoom Deep Memory Channels", 344, 188, kControls};

// Halves away from zero.
std::int64_t RoundSample(double seconds, double periodNs)
{
    // Seconds become nanoseconds and then sample periods: 1e-6 s at a period of 10 ns is sample
    // 100. Apply() does the reverse.
    const double v = seconds * 1e9 / periodNs;
    // A zero period gives infinity or NaN here, for which llround has no defined result, so sample
    // 0 is answered.
    if (!std::isfinite(v))
        return 0;
    // The limit of 4.0e18 stays within the 64-bit range of about 9.2e18, with room left for the
    // additions and subtractions made on the result.
    return std::llround(std::clamp(v, -4.0e18, 4.0e18));
}

// Used in place of std::clamp, which is undefined when the lower bound exceeds the upper. Clamp(5,
// 10, 3) gives 3: min(5, 3) is 3, and the lower bound is itself cut to min(10, 3).
std::int64_t Clamp(std::int64_t v, std::int64_t low, std::int64_t high)
{
    // Never a lower bound above the upper one: the upper wins.
    return std::max(std::min(v, high), std::min(low, high));
}

// Reads a whole decimal number, blanks around it allowed. After a false answer `out` must not be
// used: "12a" has already stored 12 when the leftover letter makes it fail.
bool ParseNumber(const QString& text, std::int64_t& out)
{
    const std::string s = text.trimmed().toStdString();
    if (s.empty())
        return false;
    const char* b = s.data();
    const char* e = s.data() + s.size();
    // from_chars takes a minus sign but no plus sign, so a leading plus is skipped by hand.
    if (*b == '+')
        ++b;
    const auto r = std::from_chars(b, e, out);
    // Both tests are needed: the error code catches text without digits and values beyond 64 bits,
    // the end pointer catches trailing characters.
    return r.ec == std::errc() && r.ptr == e;
}

}  // namespace

QxDialogZoomDMBChannels::QxDialogZoomDMBChannels(QxDecDisplay& display, bool edit, QWidget* parent)
    : qx::ui::Dialog(&kTemplate, parent), m_display(&display), m_edit(edit)
{}

const qx::ui::DialogTemplate& QxDialogZoomDMBChannels::Template() { return kTemplate; }

bool QxDialogZoomDMBChannels::Run(QxDecDisplay& display, bool edit)
{
    QxDialogZoomDMBChannels d(display, edit, display.window());
    return d.doModal() == qx::ui::IDOK;
}

bool QxDialogZoomDMBChannels::onInitDialog()
{
    if (!m_display)
        return false;
    m_system = m_display->GetSystem();
    m_control = m_system ? m_system->GetControl() : nullptr;
    m_slot = m_display->GetCurrentSlotIndex();
    QxDecDisplay::ZoomSlot* slot = m_display->GetCurrentSlot();
    if (m_control) {
        std::int32_t usablePre = 0, recordLength = 0;
        m_control->GetRecordExtent(1, 1, usablePre, recordLength);
        // Sample 0 is the card trigger, so the record covers -m_pre to m_depth - m_pre - 1. With
        // 1000 samples before the trigger and a depth of 4096 that is -1000 to 3095.
        m_pre = usablePre;
        m_depth = m_control->GetRecordDepth();
        m_maxLength = m_control->GetDmbBufferSize();
        m_periodNs = m_control->GetSamplePeriod();
    } else {
        m_maxLength = QxApp().maxBufferSize.load() / 4;
    }
    // No capture (no period, which every rounding divides by), or one
    // shorter than the shortest window.
    if (!slot || !m_control || !(m_periodNs > 0.0) || m_depth < kMinLength) {
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_NO_SIGNAL));
        return false;
    }
    // Keeps the longest window at least as long as the shortest, so that m_first + m_maxLength - 1
    // never falls below m_first + kMinLength - 1 in SpinLast().
    m_maxLength = std::max(m_maxLength, kMinLength);

    for (int id : {Z::kFirstSpin, Z::kLastSpin, Z::kTriggerSpin})
        if (auto* spin = qx::ui::item<qx::ui::SpinButton>(this, id))
            spin->setRange(1, 0x7FFF);
    auto* list = qx::ui::item<qx::ui::ListView>(this, Z::kList);
    list->setColumns({QStringLiteral("Channel"), QStringLiteral("Type"), QStringLiteral("Source")});
    list->setColumnWidth(0, 70);
    list->setColumnWidth(1, 70);
    list->setColumnWidth(2, 180);
    list->setCheckBoxes(true);
    // A new zoom lists the channels of the deep-memory display, an edit those of the slot's zoom
    // display. That one may be null, which leaves the list empty.
    QxDisplay* listed = m_display;
    if (m_edit) {
        qx::ui::setItemText(this, Z::kListLabel, QStringLiteral("Zoom channels to be modified:"));
        // Must be copied before the SpinFirst(0) below, whose preview already writes to the slot.
        m_saved = *slot;
        listed = slot->zoomDisplay;
    } else {
        qx::ui::setItemText(this, Z::kListLabel, QStringLiteral("DMB channels to be zoomed:"));
    }
    for (std::size_t i = 0; listed && i < listed->GetTraceCount(); ++i) {
        const QxTrace* t = listed->GetTrace(i);
        QxChannel* c = t ? t->GetChannel() : nullptr;
        if (!c || (c->GetType() != kQxChannelCard && c->GetType() != kQxChannelZoom))
            continue;
        const int row =
            list->addItem({QString::fromStdString(t->GetChannelName(false)),
                           c->GetType() == kQxChannelCard ? QStringLiteral("Hardware") : QStringLiteral("Zoom"),
                           QString::fromStdString(c->GetDescription())},
                          true);
        if (QTreeWidgetItem* item = list->topLevelItem(row))
            item->setTextAlignment(1, Qt::AlignCenter);
        // One serial goes in for each row added, and skipped traces add neither, so the row number
        // is also the index into m_rows. onOK() relies on this.
        m_rows.push_back(c->GetSerial());
    }
    // Rows are added checked and cannot be unchecked here, so an edit applies to all listed
    // channels.
    if (m_edit)
        list->setEnabled(false);

    const std::int64_t lastPossible = m_depth - m_pre - 1;
    // First and last are fitted to the record one by one, each leaving room for a shortest window.
    // Their distance is settled by SpinFirst(0) below, which keeps the last sample: with 0 to 5000
    // and a maximum of 2048, the first becomes 5000 - 2048 + 1 = 2953.
    m_first = Clamp(RoundSample(slot->start, m_periodNs), -m_pre, lastPossible - kMinLength);
    m_last = Clamp(RoundSample(slot->end, m_periodNs), kMinLength - m_pre, lastPossible);
    m_trigger = RoundSample(slot->trigger, m_periodNs);
    qx::ui::setItemInt(this, Z::kMin, kMinLength);
    qx::ui::setItemInt(this, Z::kMax, m_maxLength);
    // A delta of 0 moves nothing by itself; it clamps, fills the fields and previews. All three
    // values must be set before the first call, because each call reads them all.
    SpinFirst(0);
    SpinLast(0);
    SpinTrigger(0);
    return true;
}

void QxDialogZoomDMBChannels::WriteValues()
{
    qx::ui::setItemInt(this, Z::kFirst, m_first);
    qx::ui::setItemInt(this, Z::kLast, m_last);
    qx::ui::setItemInt(this, Z::kTrigger, m_trigger);
}

// Moves the first sample while the last stays put. With a last sample of 2999, a maximum of 2048
// and 1000 samples before the trigger, it may run from 952 (2048 samples selected) to 2744 (256
// selected).
void QxDialogZoomDMBChannels::SpinFirst(int delta)
{
    m_first =
        Clamp(m_first + 100 * std::int64_t{delta}, std::max(m_last - m_maxLength + 1, -m_pre), m_last - kMinLength + 1);
    // The virtual trigger stays inside the window (a window written with it
    // outside could not be restored from a setup).
    m_trigger = Clamp(m_trigger, m_first, m_last);
    WriteValues();
    UpdateBounds();
    Apply();
}

// The counterpart of SpinFirst(): the first sample stays put, and the upper bound is the nearer of
// the longest window's end and the record's end.
void QxDialogZoomDMBChannels::SpinLast(int delta)
{
    const std::int64_t lastPossible = m_depth - m_pre - 1;
    m_last = Clamp(m_last + 100 * std::int64_t{delta}, m_first + kMinLength - 1,
                   std::min(m_first + m_maxLength - 1, lastPossible));
    m_trigger = Clamp(m_trigger, m_first, m_last);
    WriteValues();
    UpdateBounds();
    Apply();
}

void QxDialogZoomDMBChannels::SpinTrigger(int delta)
{
    m_trigger = Clamp(m_trigger + 10 * std::int64_t{delta}, m_first, m_last);
    WriteValues();
    UpdateBounds();
    Apply();
}

void QxDialogZoomDMBChannels::EditLeft(int id)
{
    std::int64_t* target = id == Z::kFirst ? &m_first : id == Z::kLast ? &m_last : &m_trigger;
    std::int64_t v = 0;
    // On failure the target keeps its previous value, and the three calls at the end write that
    // value back over the unreadable text.
    if (ParseNumber(qx::ui::itemText(this, id), v)) {
        *target = v;
        // The typed value first goes into its own bounds, so that a number
        // far outside never drags the other two along.
        if (id == Z::kFirst)
            SpinFirst(0);
        else if (id == Z::kLast)
            SpinLast(0);
    } else {
        qx::ui::beep();
    }
    // Run for every edit, since a changed value shifts the bounds of the others. Suppose the first
    // sample is 0, the maximum 2048 and 999999 is typed as last: SpinLast(0) above has cut it to
    // 2047 at most. Without that, SpinFirst(0) would pull the first sample up to 997952.
    SpinFirst(0);
    SpinLast(0);
    SpinTrigger(0);
}

// The bounds shown repeat the expressions SpinFirst() and SpinLast() clamp with; a change to one
// must be made in the other, or the fields show limits that are not kept.
void QxDialogZoomDMBChannels::UpdateBounds()
{
    const std::int64_t lastPossible = m_depth - m_pre - 1;
    const std::int64_t firstLow = std::max(-m_pre, m_last - m_maxLength + 1);
    const std::int64_t lastHigh = std::min(m_first + m_maxLength - 1, lastPossible);
    qx::ui::setItemInt(this, Z::kFirstLow, firstLow);
    qx::ui::setItemInt(this, Z::kFirstHigh, m_last - kMinLength + 1);
    qx::ui::setItemInt(this, Z::kFirstShown, m_first);
    qx::ui::setItemInt(this, Z::kLastShown, m_last);
    qx::ui::setItemInt(this, Z::kLastLow, m_first + kMinLength - 1);
    qx::ui::setItemInt(this, Z::kLastHigh, lastHigh);
    // Both ends belong to the window, hence the + 1: samples -100 to 155 are 256 samples.
    qx::ui::setItemInt(this, Z::kSelected, m_last - m_first + 1);
    const auto n = [](std::int64_t v) { return QString::number(v); };
    qx::ui::item(this, Z::kFirstLow)
        ->setToolTip(QStringLiteral("Maximum between %1 and %2 [%3 - %4 + 1]")
                         .arg(n(-m_pre), n(m_last - m_maxLength + 1), n(m_last), n(m_maxLength)));
    qx::ui::item(this, Z::kFirstHigh)->setToolTip(QStringLiteral("%1 - (%2 - 1)").arg(n(m_last), n(kMinLength)));
    qx::ui::item(this, Z::kLastLow)->setToolTip(QStringLiteral("%1 + %2 - 1;").arg(n(m_first), n(kMinLength)));
    qx::ui::item(this, Z::kLastHigh)
        ->setToolTip(QStringLiteral("Minimum between %1 and %2 [%3 + %4 - 1]")
                         .arg(n(lastPossible), n(m_first + m_maxLength - 1), n(m_first), n(m_maxLength)));
}

// Converts the samples back to seconds and gives them to the display's current slot. It runs after
// every clamp, so the display is given only fitted values.
void QxDialogZoomDMBChannels::Apply()
{
    if (!m_display)
        return;
    const double p = m_periodNs * 1e-9;
    m_display->SetCurrentSlotTimes(static_cast<double>(m_first) * p, static_cast<double>(m_last) * p,
                                   static_cast<double>(m_trigger) * p);
}

bool QxDialogZoomDMBChannels::onCommand(std::uint32_t id, int code)
{
    switch (static_cast<int>(id)) {
        case Z::kFirstSpin:
        case Z::kLastSpin:
        case Z::kTriggerSpin:
            if (code == qx::ui::UDN_DELTAPOS)
                if (const auto* n = notifyData<qx::ui::NotifyUpDown>()) {
                    const int delta = n->delta;
                    setNotifyResult(1);  // the spins hold no value of their own
                    if (static_cast<int>(id) == Z::kFirstSpin)
                        SpinFirst(delta);
                    else if (static_cast<int>(id) == Z::kLastSpin)
                        SpinLast(delta);
                    else
                        SpinTrigger(delta);
                }
            return true;
        case Z::kFirst:
        case Z::kLast:
        case Z::kTrigger:
            // The number is read when the edit loses focus, not at each key: a half-typed 3000
            // would otherwise be clamped as 3 and overwritten. Other notifications of these edits
            // are swallowed.
            if (code == qx::ui::EN_KILLFOCUS)
                EditLeft(static_cast<int>(id));
            return true;
        default:
            return qx::ui::Dialog::onCommand(id, code);
    }
}

// The returns before the base call leave the dialog open, so the user can check a channel or
// cancel. Once the channel loop has run, the dialog ends whatever came of it.
void QxDialogZoomDMBChannels::onOK()
{
    if (!m_display || !m_system || !m_control)
        return;
    QxDecDisplay::ZoomSlot* slot = m_display->GetCurrentSlot();
    if (!slot)
        return;
    auto* list = qx::ui::item<qx::ui::ListView>(this, Z::kList);
    std::vector<QxChannel*> checked;
    for (int row = 0; row < static_cast<int>(m_rows.size()); ++row)
        if (list->isChecked(row))
            if (QxChannel* c = m_system->FindChannelBySerial(m_rows[static_cast<std::size_t>(row)]))
                checked.push_back(c);
    if (checked.empty()) {
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_SELECT_ZOOM_CHANNEL));
        return;
    }
    QxDisplay* target = nullptr;
    if (m_edit) {
        target = slot->zoomDisplay;
    } else {
        // Counts the zoom displays among all views of the system; a new one is opened only while
        // there are fewer than kZoomSlots. A missing frame or a view that fails to open ends in
        // the same message.
        int zooms = 0;
        for (qx::ui::View* v : m_system->views())
            if (auto* d = dynamic_cast<QxDisplay*>(v); d && d->IsZoomDisplay())
                ++zooms;
        QxAppContext* context = m_system->GetContext();
        IQxSystemFrame* frame = context ? context->SystemFrame() : nullptr;
        if (zooms < QxDecDisplay::kZoomSlots && frame)
            target = dynamic_cast<QxDisplay*>(frame->OpenView(*m_system, QxViewKind::ScopeDisplay));
        if (!target) {
            qx::ui::messageBox(static_cast<std::int32_t>(IDS_TOO_MANY_ZOOMS));
            return;
        }
        target->SetZoomDisplay(true);
        target->RemoveAllTraces();
    }
    if (!target)
        return;
    // The display may be destroyed during the calls and message boxes below; the guard then turns
    // null, and later steps test it instead of using `target`.
    QPointer<QxDisplay> guard(target);
    QxZoomCondition condition;
    condition.startAddress = static_cast<std::int32_t>(m_first);
    condition.length = static_cast<std::int32_t>(m_last - m_first + 1);
    condition.virtualTriggerSample = static_cast<std::int32_t>(m_trigger);
    condition.numberOfRecords = 1;
    condition.startRecord = 1;
    int handled = 0;
    for (QxChannel* c : checked) {
        if (m_edit) {
            if (QxZoomCondition* z = m_control->GetZoomCondition(m_slot)) {
                // Starts from the slot's present condition so that only the window changes and its
                // other fields, such as the records chosen, are kept.
                QxZoomCondition next = *z;
                next.length = condition.length;
                next.virtualTriggerSample = condition.virtualTriggerSample;
                next.startAddress = condition.startAddress;
                m_control->SetZoomCondition(next, m_slot);
            }
            c->RefreshBuffer();
            ++handled;
            continue;
        }
        // Each channel's own card control gets the condition, as the checked channels may sit on
        // different cards. It is written before the zoom channel is built on the same slot.
        IDirectQuillscanControl* control = c->GetCard() ? c->GetCard()->GetControl() : nullptr;
        if (!control || !control->SetZoomCondition(condition, m_slot)) {
            qx::ui::messageBox(static_cast<std::int32_t>(IDS_TOO_MANY_ZOOMS));
            // Ends the loop rather than trying the next channel; zoom channels added before this
            // one stay and still count as handled.
            break;
        }
        auto* zoom = new QxChannel(c->GetCard(), c->GetNumberOnCard(), m_slot);
        if (!zoom->GetBuffer()) {
            qx::ui::messageBox(static_cast<std::int32_t>(IDS_CANNOT_CREATE_CHANNEL), qx::MB_ICONWARNING);
            delete zoom;
            continue;
        }
        // The record count is tested first, so a channel without records is never handed to the
        // system. Until AddChannel() succeeds the channel belongs to this loop, which deletes it
        // on either failure.
        if (zoom->GetRecordCount() < 1 || !m_system->AddChannel(zoom, static_cast<qx::ui::View*>(target), true)) {
            qx::ui::messageBox(static_cast<std::int32_t>(IDS_CANNOT_LOAD_CHANNEL));
            delete zoom;
            continue;
        }
        ++handled;
    }
    if (handled == 0) {
        // Nothing made: the new frame goes, the bars follow the overview,
        // and the dialog ends with the slot left without a zoom display
        // (free again), each failure having had its message.
        if (!m_edit && guard)
            guard->CloseFrame();
        if (IQxSystemUiSink* ui = QxSystemUiOf(m_system)) {
            ui->SelectViewBars(m_display);
            ui->ShowView(m_display);
        }
    } else {
        if (!m_edit && guard) {
            // The slot is tied to the new display only here, after at least one channel was added,
            // so a failed attempt leaves no link behind.
            slot->zoomDisplay = guard.data();
            guard->OnArrangeChannels();
        }
        if (IQxSystemUiSink* ui = QxSystemUiOf(m_system); ui && guard)
            ui->UpdateChannelList(guard.data());
        if (guard)
            guard->update();
    }
    qx::ui::Dialog::onOK();
}

void QxDialogZoomDMBChannels::onCancel()
{
    // m_saved is filled in edit mode only, so cancelling a new zoom restores nothing. The display
    // is repainted because the preview had drawn the changed window.
    if (m_edit && m_display)
        if (QxDecDisplay::ZoomSlot* slot = m_display->GetCurrentSlot()) {
            slot->start = m_saved.start;
            slot->end = m_saved.end;
            slot->trigger = m_saved.trigger;
            slot->zoomDisplay = m_saved.zoomDisplay;
            m_display->update();
        }
    qx::ui::Dialog::onCancel();
}
