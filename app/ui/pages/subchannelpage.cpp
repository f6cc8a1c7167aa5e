/*
 * Edits the start and end limits of a sub-channel, each made of a condition, a count, a reference
 * and an offset. A Side holds the codes and count bounds of one limit; the handlers update them
 * from the lists and then call Apply, which joins them with the four edits and writes both limits
 * under the buffer's lock. Refresh goes the other way, from the limits to the sides and controls,
 * and ends a successful apply, so the page shows what was stored. When the lock is busy, the apply
 * is left to the retry.
 */
#include "app/ui/pages/subchannelpage.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QSignalBlocker>
#include <algorithm>
#include <limits>

#include "app/model/channel.h"
#include "app/signals/directbuffer.h"
#include "app/signals/subbuffer.h"
#include "app/ui/controls/controlkinds.h"
#include "app/ui/pages/pagetools.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"

using qx::ui::Ctl;
namespace Id = QxSubPageIds;

namespace {

// The 32-bit limits are held in 64 bits so that a typed number is clamped before it is narrowed:
// an offset of 3000000000 becomes 2147483647 and does not wrap to a negative value.
constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();

// The End group repeats the Start group 75 units to the right (the check box at 4 and 79, for
// example), so a layout change has to be made in both.
constexpr qx::ui::ControlDef kControls[] = {
    {qx::ui::IDC_STATIC, Ctl::GroupBox, "Start", 2, 0, 73, 44, 0},
    {Id::kStartFeature, Ctl::CheckBox, "", 4, 11, 10, 10, 0},
    {Id::kStartCond, Ctl::ComboDropList, "", 15, 10, 36, 60, 0},
    {Id::kStartCount, QxCtl::SmartEdit, "", 51, 10, 14, 12, 0},
    {Id::kStartCountSpin, Ctl::Spin, "", 65, 10, 8, 12, 0},
    {Id::kStartRef, Ctl::ComboDropList, "", 4, 26, 43, 60, 0},
    {Id::kStartOffset, QxCtl::SmartEdit, "", 47, 26, 18, 12, 0},
    {Id::kStartOffsetSpin, Ctl::Spin, "", 65, 26, 8, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::GroupBox, "End", 77, 0, 73, 44, 0},
    {Id::kEndFeature, Ctl::CheckBox, "", 79, 11, 10, 10, 0},
    {Id::kEndCond, Ctl::ComboDropList, "", 90, 10, 36, 60, 0},
    {Id::kEndCount, QxCtl::SmartEdit, "", 126, 10, 14, 12, 0},
    {Id::kEndCountSpin, Ctl::Spin, "", 140, 10, 8, 12, 0},
    {Id::kEndRef, Ctl::ComboDropList, "", 79, 26, 43, 60, 0},
    {Id::kEndOffset, QxCtl::SmartEdit, "", 122, 26, 18, 12, 0},
    {Id::kEndOffsetSpin, Ctl::Spin, "", 140, 26, 8, 12, 0},
};
constexpr qx::ui::DialogTemplate kTemplate{Id::kIDD, nullptr, 152, 45, kControls};

const qx::ui::DialogTemplate* Template()
{
    // The template uses the SmartEdit kind, so the kinds are registered before the base class gets
    // the template from the constructor.
    QxRegisterControlKinds();
    return &kTemplate;
}

void SelectSilently(const QWidget* page, int id, int index)
{
    if (auto* list = qx::ui::item<QComboBox>(page, id)) {
        // With its signals blocked, the list cannot report a selection made by Refresh as a user's
        // choice, which would start another apply.
        const QSignalBlocker quiet(list);
        list->setCurrentIndex(index);
    }
}

int Selected(const QWidget* page, int id)
{
    auto* list = qx::ui::item<QComboBox>(page, id);
    return list ? list->currentIndex() : -1;
}

}  // namespace

QxSubCountBounds QxSubCountBoundsOf(std::int32_t ref)
{
    // Counting from the source's end runs backwards, so its counts are negative; from the trigger
    // both directions are allowed. The trigger's range includes 0, which QxSubCountTyped and
    // QxSubCountStep keep out.
    switch (ref) {
        case QxSubChannelLimit::kRefTrigger:
            return {std::int32_t(kMin), std::int32_t(kMax)};
        case QxSubChannelLimit::kRefEnd:
            return {std::int32_t(kMin), -1};
        default:
            return {1, std::int32_t(kMax)};
    }
}

std::int32_t QxSubCountTyped(std::int64_t typed, QxSubCountBounds b)
{
    // A typed 0 becomes 1 before the bounds apply, so with the end reference, whose upper bound is
    // -1, it ends as -1.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(typed == 0 ? 1 : typed, b.lo, b.hi));
}

std::int32_t QxSubCountStep(std::int64_t count, bool up, QxSubCountBounds b)
{
    // The step jumps over 0: with the trigger reference, up from -1 gives 1 and down from 1 gives
    // -1. With the start reference, down from 1 is clamped back to 1.
    std::int64_t c = count;
    if (up)
        c = c == -1 ? 1 : c + 1;
    else
        c = c == 1 ? -1 : c - 1;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(c, b.lo, b.hi));
}

QxSubChannelPrprtPage::QxSubChannelPrprtPage(QWidget* parent, QxChannel* channel)
    : Page(Template(), parent),
      m_channel(channel),
      m_start{Id::kStartFeature, Id::kStartCount,  Id::kStartCountSpin, Id::kStartCond,
              Id::kStartRef,     Id::kStartOffset, Id::kStartOffsetSpin},
      m_end{Id::kEndFeature, Id::kEndCount,  Id::kEndCountSpin, Id::kEndCond,
            Id::kEndRef,     Id::kEndOffset, Id::kEndOffsetSpin}
{}

bool QxSubChannelPrprtPage::Create() { return create(); }

void QxSubChannelPrprtPage::ClearChannel()
{
    // From here Refresh and Apply return without touching a channel; the pending retry is dropped
    // because it has nothing left to write.
    m_channel = nullptr;
    m_retry.Cancel();
}

bool QxSubChannelPrprtPage::onInitDialog()
{
    Page::onInitDialog();
    for (int id : {Id::kStartCond, Id::kEndCond})
        if (auto* list = qx::ui::item<QComboBox>(this, id)) {
            // Adding the first items to an empty combo box selects entry 0 and signals the change,
            // so the signals are blocked during the fill.
            const QSignalBlocker quiet(list);
            list->addItems({QStringLiteral("Rise"), QStringLiteral("Fall"), QStringLiteral("Edge"),
                            QStringLiteral("Peak"), QStringLiteral("Trough")});
        }
    for (int id : {Id::kStartRef, Id::kEndRef})
        if (auto* list = qx::ui::item<QComboBox>(this, id)) {
            const QSignalBlocker quiet(list);
            list->addItems({QStringLiteral("Src Start"), QStringLiteral("Trigger"), QStringLiteral("Src End")});
        }
    // The stored limits must be shown before OnReference runs: it reads the reference back from
    // the list and applies it, and a list still at its first entry would replace the stored
    // reference with 1.
    Refresh();
    OnReference(m_start);
    OnReference(m_end);
    for (int id : {Id::kStartCount, Id::kStartOffset, Id::kEndCount, Id::kEndOffset})
        QxSetItemUnderline(this, id, false);
    return true;
}

void QxSubChannelPrprtPage::RefreshSide(Side& side, std::int32_t cond, std::int32_t count, bool start)
{
    // The stored code is kept as it is, so an apply writes back even a code that the list cannot
    // show.
    side.condCode = cond;
    if (cond != 0) {
        qx::ui::setItemCheck(this, side.feature, 1);
        QxShowItemInt(this, side.count, count);
        qx::ui::enableItems(this, {side.count, side.countSpin, side.cond}, true);
        // Codes 4 to 8 stand for list entries 0 to 4, so 5 selects "Fall"; another nonzero code
        // shows the first entry.
        SelectSilently(this, side.cond, cond >= 5 && cond <= 8 ? cond - 4 : 0);
    } else {
        qx::ui::setItemCheck(this, side.feature, 0);
        qx::ui::enableItems(this, {side.count, side.countSpin, side.cond}, false);
        SelectSilently(this, side.cond, 0);
        // This text becomes the count when the feature is switched on, because Apply then reads
        // the box: 1 for the start and 2 for the end, within the side's bounds.
        QxShowItemText(this, side.count, start ? QStringLiteral("1") : QStringLiteral("2"));
    }
}

void QxSubChannelPrprtPage::Refresh()
{
    if (!m_channel)
        return;
    const QxSubChannelLimit* start = m_channel->GetStartCondition();
    const QxSubChannelLimit* end = m_channel->GetFinishCondition();
    if (!start || !end)
        return;
    m_start.refCode = start->Ref;
    m_end.refCode = end->Ref;
    RefreshSide(m_start, start->Cond, start->Count, true);
    RefreshSide(m_end, end->Cond, end->Count, false);
    // Codes 2 and 3 are entries 1 and 2, and any other code shows as "Src Start". OnReference
    // holds the reverse mapping, so the two must change together.
    SelectSilently(this, Id::kStartRef, start->Ref == 2 ? 1 : start->Ref == 3 ? 2 : 0);
    SelectSilently(this, Id::kEndRef, end->Ref == 2 ? 1 : end->Ref == 3 ? 2 : 0);
    QxShowItemInt(this, Id::kStartOffset, start->Offset);
    QxShowItemInt(this, Id::kEndOffset, end->Offset);
}

void QxSubChannelPrprtPage::Apply()
{
    // This apply reads the current fields and so replaces a waiting one; if the lock is busy
    // again, a new retry is scheduled below.
    m_retry.Cancel();
    // The channel owns its two limits (not const objects); the buffer reads
    // them under its lock, which the page takes to write them.
    auto* start = m_channel ? const_cast<QxSubChannelLimit*>(m_channel->GetStartCondition()) : nullptr;
    auto* end = m_channel ? const_cast<QxSubChannelLimit*>(m_channel->GetFinishCondition()) : nullptr;
    IDirectQuillscanBuffer* buffer = m_channel ? m_channel->GetBuffer() : nullptr;
    if (!start || !end || !buffer)
        return;
    // Every field is read first; a field without a number refuses the
    // apply (one beep, the limits shown again).
    const auto startCount = QxReadItemInt(this, Id::kStartCount);
    const auto startOffset = QxReadItemInt(this, Id::kStartOffset);
    const auto endCount = QxReadItemInt(this, Id::kEndCount);
    const auto endOffset = QxReadItemInt(this, Id::kEndOffset);
    if (!startCount || !startOffset || !endCount || !endOffset) {
        qx::ui::beep();
        Refresh();
        return;
    }
    // Without its feature a side's count box shows a fixed text that is not
    // the limit's count: the stored count stays.
    const auto count = [](const Side& side, std::int64_t typed, const QxSubChannelLimit& stored) {
        return side.condCode != 0 ? QxSubCountTyped(typed, side.bounds) : stored.Count;
    };
    // Both limits are complete before the lock is requested, so it is held just for the copies and
    // the change mark.
    const QxSubChannelLimit newStart(count(m_start, *startCount, *start), m_start.refCode, m_start.condCode,
                                     static_cast<std::int32_t>(std::clamp(*startOffset, kMin, kMax)));
    const QxSubChannelLimit newEnd(count(m_end, *endCount, *end), m_end.refCode, m_end.condCode,
                                   static_cast<std::int32_t>(std::clamp(*endOffset, kMin, kMax)));
    // A worker holding the lock: nothing is written now, the typed values
    // stay, the apply runs again from the event loop.
    {
        // The inner block ends the lock before Wake and Refresh run.
        QxBufferLock lock(buffer, kQxLockExclusive, kQxGuiLockTry);
        if (!lock) {
            m_retry.Schedule();
            return;
        }
        *start = newStart;
        *end = newEnd;
        if (auto* sub = dynamic_cast<QxSubBuffer*>(buffer))
            sub->MarkChanged();
    }
    buffer->Wake();
    for (int id : {Id::kStartCount, Id::kStartOffset, Id::kEndCount, Id::kEndOffset})
        QxSetItemUnderline(this, id, false);
    // Shows the values as stored, so a typed count of 0 now reads 1 where the bounds allow it.
    Refresh();
}

void QxSubChannelPrprtPage::OnFeature(Side& side)
{
    if (qx::ui::itemCheck(this, side.feature) == 1) {
        const int index = Selected(this, side.cond);
        // The reverse of the mapping in RefreshSide: entry 2, "Edge", gives 6. A checked box with
        // no list selection gives 0, which is the feature switched off.
        side.condCode = index >= 0 && index <= 4 ? 4 + index : 0;
    } else {
        side.condCode = 0;
    }
    Apply();
}

void QxSubChannelPrprtPage::OnReference(Side& side)
{
    const int index = Selected(this, side.ref);
    side.refCode = index == 1 ? 2 : index == 2 ? 3 : 1;
    // The bounds must follow the new reference before Apply clamps the count with them: with the
    // feature on, a count of 3 moved from "Src Start" to "Src End" becomes -1.
    side.bounds = QxSubCountBoundsOf(side.refCode);
    Apply();
}

QxSubChannelPrprtPage::Side* QxSubChannelPrprtPage::SideOf(int id)
{
    for (Side* side : {&m_start, &m_end})
        if (id == side->feature || id == side->count || id == side->countSpin || id == side->cond || id == side->ref ||
            id == side->offset || id == side->offsetSpin)
            return side;
    // An id of neither side gives null, and onCommand passes it to the base page.
    return nullptr;
}

bool QxSubChannelPrprtPage::onCommand(std::uint32_t id, int code)
{
    const int control = static_cast<int>(id);
    Side* side = SideOf(control);
    if (!side)
        return Page::onCommand(id, code);
    if (code == qx::ui::UDN_DELTAPOS) {
        // The spins keep their reversed default range (the increase arrow
        // reports -1); the page applies each step itself.
        const auto* n = notifyData<qx::ui::NotifyUpDown>();
        // The up-down's own move is refused even when the notification carries no data, since the
        // page writes the edit itself.
        setNotifyResult(1);
        if (!n)
            return true;
        const bool up = n->delta < 0;
        if (control == side->countSpin) {
            // A box without a number steps from 1, and an offset from 0 below, so an arrow also
            // repairs an unreadable field: up on an empty offset shows 1.
            const std::int64_t c = QxReadItemInt(this, side->count).value_or(1);
            QxShowItemInt(this, side->count, QxSubCountStep(c, up, side->bounds));
        } else {
            const std::int64_t o = QxReadItemInt(this, side->offset).value_or(0);
            QxShowItemInt(this, side->offset, std::clamp<std::int64_t>(o + (up ? 1 : -1), kMin, kMax));
        }
        Apply();
        return true;
    }
    if (control == side->feature && code == qx::ui::BN_CLICKED) {
        OnFeature(*side);
        return true;
    }
    if (control == side->cond && code == qx::ui::CBN_SELCHANGE) {
        // With the box unchecked the choice is not applied; OnFeature reads the list when the box
        // is checked.
        if (qx::ui::itemCheck(this, side->feature) == 1)
            OnFeature(*side);
        return true;
    }
    if (control == side->ref && code == qx::ui::CBN_SELCHANGE) {
        OnReference(*side);
        return true;
    }
    return Page::onCommand(id, code);
}
