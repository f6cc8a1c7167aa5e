/*
 * Runs a property page that edits one card's depths, record count and trigger timeout. Card() and
 * Trigger() look the model up anew through the bar on each call, so a page with no system, card or
 * trigger does nothing. Data goes out in two ways: switches and the count arrow write to the card
 * at once in their step methods, while typed values and the depth arrows go through Apply. After a
 * write the Show methods read the card back, so the fields hold what the card accepted. The step
 * methods read the check boxes, so a box must be set before its step runs.
 */
#include "app/ui/pages/depthpage.h"

#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QScopedValueRollback>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/core/helpers.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/model/trigger.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/controls/controlkinds.h"
#include "app/ui/controls/smartedit.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/pagetools.h"
#include "platform/ui/controls.h"

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;
namespace Id = QxDepthPageIds;

namespace {

// Kept as a 64-bit value so that clamps and comparisons with it are done in 64 bits, before
// anything is narrowed.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// The count edit and its spin start hidden; MultipleRecordStep shows them. Each spin begins where
// its edit ends, for example 42 + 50 = 92 for the pre-trigger pair, so a change of an edit's width
// must move its spin too.
constexpr qx::ui::ControlDef kControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Total:", 4, 5, 22, 8, 0},
    {Id::kTotal, Ctl::Label, "1024", 27, 4, 40, 10, F::Border | F::AlignCenter},
    {Id::kUnit, Ctl::ComboDropList, "", 70, 3, 34, 40, 0},
    {Id::kFine, Ctl::PushLikeCheck, "Fine", 108, 3, 34, 12, 0},
    {Id::kPreTrigger, Ctl::PushLikeCheck, "PreTrig", 4, 18, 36, 12, 0},
    {Id::kPre, QxCtl::SmartEdit, "", 42, 18, 50, 12, F::AlignRight},
    {Id::kPreSpin, Ctl::Spin, "", 92, 18, 9, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "PostTrig", 4, 34, 36, 8, 0},
    {Id::kPost, QxCtl::SmartEdit, "", 42, 32, 50, 12, F::AlignRight},
    {Id::kPostSpin, Ctl::Spin, "", 92, 32, 9, 12, 0},
    {Id::kTimeout, Ctl::PushLikeCheck, "Timeout", 108, 18, 36, 12, 0},
    {Id::kTimeoutEdit, QxCtl::SmartEdit, "", 146, 18, 46, 12, F::AlignRight},
    {Id::kMulRec, Ctl::PushLikeCheck, "MulRec", 108, 32, 36, 12, 0},
    {Id::kCount, QxCtl::SmartEdit, "", 146, 32, 37, 12, F::AlignRight | F::Hidden},
    {Id::kCountSpin, Ctl::Spin, "", 183, 32, 9, 12, F::Hidden},
};
constexpr qx::ui::DialogTemplate kTemplate{Id::IDD, nullptr, 196, 48, kControls};

// Narrows by saturation: 3,000,000,000 becomes 2,147,483,647, where a plain cast would turn it
// into a negative depth.
std::int32_t Saturate32(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, kInt32Max));
}

// The table uses the application's own SmartEdit kind, so the kinds are registered before the
// table is handed to the base class. Doing it here puts it ahead of the Page constructor, which
// takes the result as an argument.
const qx::ui::DialogTemplate* Template()
{
    QxRegisterControlKinds();
    return &kTemplate;
}

}  // namespace

QxTriggerDepthPrprtDlg::QxTriggerDepthPrprtDlg(QxSystemPrprtBar& bar, QWidget* parent)
    : Page(Template(), parent), m_bar(bar)
{}

QxSystem* QxTriggerDepthPrprtDlg::System() const { return m_bar.System(); }

// Null while the bar has no system. The pointer is fetched for each use and not kept, so the page
// follows the bar when its system changes.
QxCard* QxTriggerDepthPrprtDlg::Card() const
{
    QxSystem* s = System();
    return s ? s->GetCard() : nullptr;
}

QxTrigger* QxTriggerDepthPrprtDlg::Trigger() const
{
    QxCard* card = Card();
    // The empty test has to come first, since front() on an empty container is undefined.
    return card && !card->GetTriggers().empty() ? card->GetTriggers().front().get() : nullptr;
}

bool QxTriggerDepthPrprtDlg::AcqCountAvailable() const
{
    QxCard* card = Card();
    if (!card)
        return false;
    return card->IsAcquisitionCountAvailable();
}

bool QxTriggerDepthPrprtDlg::onInitDialog()
{
    Page::onInitDialog();
    // Depths and the record count are whole numbers. The timeout below also takes fractions and
    // units, because its text goes through ParseTimeText.
    for (int id : {Id::kPre, Id::kPost, Id::kCount})
        if (auto* e = qx::ui::item<QxSmartEdit>(this, id))
            e->m_integerOnly = true;
    if (auto* e = qx::ui::item<QxSmartEdit>(this, Id::kTimeoutEdit)) {
        e->m_integerOnly = false;
        e->m_unitsAllowed = true;
    }
    if (auto* unit = qx::ui::item<QComboBox>(this, Id::kUnit)) {
        unit->addItem(QStringLiteral("Smpl"));
        unit->setCurrentIndex(0);
    }
    // Set before the early return below, so that the page has a defined state even without a card.
    m_arrowStep = kFineStep;
    m_countAtMaximum = true;
    m_unit = 0;
    // With -1 nothing counts as saved, so the PreTriggerStep(true) further down leaves the
    // trigger's present depth alone instead of writing a stale one over it.
    m_savedPre = -1;
    QxCard* card = Card();
    QxTrigger* trigger = Trigger();
    if (!card || !trigger)
        return true;
    qx::ui::showItem(this, Id::kMulRec, card->IsMultipleRecordAvailable());
    ShowTimeout();
    qx::ui::setItemCheck(this, Id::kTimeout, 1);
    SetTimeoutText(true);
    qx::ui::setItemCheck(this, Id::kFine, 1);
    qx::ui::setItemText(this, Id::kFine, QString::fromUtf8(qxres::loadString(IDS_DEPTH_FINE)));
    qx::ui::setItemText(this, Id::kTotal, QString::fromStdString(trigger->GetMaxDepthText(m_unit)));
    ShowPost();
    // The check goes on before the step, because PreTriggerStep reads it at its end to decide
    // whether the depth is shown.
    qx::ui::setItemCheck(this, Id::kPreTrigger, 1);
    PreTriggerStep(true);
    return true;
}

// ---------------------------------------------------------------------------
// Showing

void QxTriggerDepthPrprtDlg::ShowPre()
{
    if (QxTrigger* t = Trigger())
        QxShowItemText(this, Id::kPre, QString::fromStdString(t->GetPreTriggerText(m_unit)));
}

void QxTriggerDepthPrprtDlg::ShowPost()
{
    if (QxTrigger* t = Trigger())
        QxShowItemText(this, Id::kPost, QString::fromStdString(t->GetPostTriggerText(m_unit)));
}

void QxTriggerDepthPrprtDlg::ShowCount()
{
    if (QxCard* card = Card())
        QxShowItemInt(this, Id::kCount, card->GetAcquisitionCount());
}

void QxTriggerDepthPrprtDlg::ShowTimeout()
{
    if (QxTrigger* t = Trigger())
        QxShowItemText(this, Id::kTimeoutEdit, QString::fromStdString(t->GetTimeoutText()));
}

void QxTriggerDepthPrprtDlg::SetTimeoutText(bool on)
{
    qx::ui::setItemText(this, Id::kTimeout,
                        QString::fromUtf8(qxres::loadString(on ? IDS_TIMEOUT_AUTO : IDS_TIMEOUT_NORMAL)));
}

void QxTriggerDepthPrprtDlg::OnUnitSelected()
{
    // currentIndex() is -1 when nothing is selected; the lower bound turns that into the first
    // unit, so m_unit is never negative.
    if (auto* unit = qx::ui::item<QComboBox>(this, Id::kUnit))
        m_unit = std::max(unit->currentIndex(), 0);
    ShowPost();
    if (qx::ui::itemCheck(this, Id::kPreTrigger) == 1)
        ShowPre();
    if (QxTrigger* t = Trigger())
        qx::ui::setItemText(this, Id::kTotal, QString::fromStdString(t->GetMaxDepthText(m_unit)));
}

// ---------------------------------------------------------------------------
// Refresh

void QxTriggerDepthPrprtDlg::UpdateFromCard()
{
    // A refresh is not read-only. PreTriggerStep and MultipleRecordStep write depths and the
    // record mode back to the card, and with multiple record off the second one also notifies the
    // system's views.
    QxCard* card = Card();
    if (!card || !Trigger())
        return;
    if (auto* unit = qx::ui::item<QComboBox>(this, Id::kUnit))
        unit->setCurrentIndex(0);
    OnUnitSelected();

    // The page has no separate on/off state to read from the card: a pre-trigger depth of 0 is
    // shown as switched off.
    const bool pre = card->GetPreTriggerDepth() != 0;
    qx::ui::setItemCheck(this, Id::kPreTrigger, pre ? 1 : 0);
    if (pre)
        ShowPre();
    PreTriggerStep(pre);

    ShowPost();
    // MultipleRecordStep takes the mode from this box and not from the card, so the box has to be
    // set first.
    qx::ui::setItemCheck(this, Id::kMulRec, card->GetMultipleRecord() == 1 ? 1 : 0);
    MultipleRecordStep();

    IDirectQuillscanControl* control = card->GetControl();
    const bool continuous = control && control->GetContinuousMode() != 0;
    // A timeout of -1 means none. "Auto" is shown only when a timeout is set and the card runs in
    // continuous mode. Otherwise the box is unchecked, and outside continuous mode it is disabled
    // as well.
    if (card->GetTriggerTimeout() != -1 && continuous) {
        qx::ui::enableItem(this, Id::kTimeout, true);
        qx::ui::setItemCheck(this, Id::kTimeout, 1);
        SetTimeoutText(true);
        ShowTimeout();
        qx::ui::enableItem(this, Id::kTimeoutEdit, true);
    } else {
        qx::ui::setItemCheck(this, Id::kTimeout, 0);
        SetTimeoutText(false);
        qx::ui::enableItem(this, Id::kTimeoutEdit, false);
        qx::ui::enableItem(this, Id::kTimeout, continuous);
    }
}

void QxTriggerDepthPrprtDlg::SetTimeoutMode(bool on, bool enable)
{
    // A checked box is enabled whatever the caller asked, so the user can switch it off again.
    // This method changes the controls only; the card's timeout is left as it is.
    qx::ui::enableItem(this, Id::kTimeout, on || enable);
    SetTimeoutText(on);
    qx::ui::setItemCheck(this, Id::kTimeout, on ? 1 : 0);
    qx::ui::enableItem(this, Id::kTimeoutEdit, on);
}

// ---------------------------------------------------------------------------
// Pre-trigger and multiple record

void QxTriggerDepthPrprtDlg::PreTriggerStep(bool on)
{
    QxCard* card = Card();
    QxTrigger* trigger = Trigger();
    if (!card || !trigger)
        return;
    // Taken before enableItems below changes it. It tells whether the depth was in use, so a
    // second switch-off cannot save the 0 written by the first. With a depth of 4096, the first
    // call saves 4096 and writes 0; the next finds the edit disabled and keeps 4096.
    const bool wasEnabled = qx::ui::item(this, Id::kPre)->isEnabled();
    // A card without pre-trigger overrides the caller: the box is cleared and locked, and the call
    // goes on as a switch-off.
    if (!card->IsPreTriggerAvailable()) {
        qx::ui::setItemCheck(this, Id::kPreTrigger, 0);
        qx::ui::enableItem(this, Id::kPreTrigger, false);
        on = false;
    }
    qx::ui::enableItems(this, {Id::kPre, Id::kPreSpin}, on);
    if (on) {
        // The saved depth comes back into a pre-trigger depth of 0, or over
        // any depth on a card that keeps pre-trigger with multiple records.
        if (m_savedPre >= 0 && (trigger->GetPreTriggerDepth() == 0 || card->GetPreTriggerInMultipleRecord()))
            trigger->SetPreTriggerDepth(m_savedPre);
        // The post-trigger depth limited anew (the room left changed).
        card->SetPostTriggerDepth(card->GetPostTriggerDepth());
        ShowPost();
    } else {
        if (wasEnabled)
            m_savedPre = trigger->GetPreTriggerDepth();
        trigger->SetPreTriggerDepth(0);
    }
    // The box is read again and not the argument, as it may have been cleared above. While
    // multiple record forces pre-trigger off the box can still be checked, and the field then
    // shows the 0.
    if (qx::ui::itemCheck(this, Id::kPreTrigger) == 1)
        ShowPre();
}

void QxTriggerDepthPrprtDlg::MultipleRecordStep()
{
    QxCard* card = Card();
    QxTrigger* trigger = Trigger();
    if (!card || !trigger)
        return;
    // Leaving multiple record: the mode is cleared before PreTriggerStep, so the depths are
    // limited for a single record. The pre-trigger box kept its check during multiple record, and
    // that is what brings the saved depth back here.
    if (qx::ui::itemCheck(this, Id::kMulRec) != 1) {
        qx::ui::enableItem(this, Id::kPreTrigger, true);
        card->SetMultipleRecord(0);
        PreTriggerStep(qx::ui::itemCheck(this, Id::kPreTrigger) == 1);
        qx::ui::showItems(this, {Id::kCount, Id::kCountSpin}, false);
        if (QxSystem* system = System())
            system->UpdateAllViews(SystemViewHint::kTriggerDepthPageChanged, nullptr);
        return;
    }
    // Pre-trigger stays usable with multiple records when the card does not insist on ensuring it,
    // or when it supports it in this mode. In the other case it is switched off first, which saves
    // the depth and writes 0, and only then is the mode turned on.
    if (!card->GetEnsurePreTrigger() || card->GetPreTriggerInMultipleRecord()) {
        card->SetMultipleRecord(1);
        // The depth as it is (a local value, not the page's saved one),
        // limited anew for multiple records.
        const std::int32_t pre = card->GetPreTriggerDepth();
        card->SetPreTriggerDepth(pre);
        ShowPre();
    } else {
        qx::ui::enableItem(this, Id::kPreTrigger, false);
        PreTriggerStep(false);
        card->SetMultipleRecord(1);
    }
    const bool counts = AcqCountAvailable();
    std::int32_t count = card->GetAcquisitionCount();
    qx::ui::showItem(this, Id::kCountSpin, counts);
    qx::ui::enableItem(this, Id::kCount, counts);
    // Writing the depth back to itself makes the card limit it for the new mode. This comes before
    // the maximum count is read below, so that the maximum belongs to the depth that is really
    // set.
    card->SetPostTriggerDepth(card->GetPostTriggerDepth());
    ShowPost();
    const std::int32_t maximum = card->GetMaxAcquisitionCount();
    // A card without an adjustable count always runs at its maximum; the edit shows that number
    // but stays disabled, and its spin is hidden.
    if (!counts)
        count = maximum;
    // Tested before the count is cut, so a count above the maximum also counts as being at it.
    // With a count of 100 and a maximum of 64, the flag becomes true and 64 is set.
    m_countAtMaximum = count >= maximum;
    count = std::min(count, maximum);
    card->SetAcquisitionCount(count);
    ShowCount();
    qx::ui::showItem(this, Id::kCount, true);
}

// ---------------------------------------------------------------------------
// Arrows and buttons

void QxTriggerDepthPrprtDlg::OnDepthDelta(bool post, int delta)
{
    QxCard* card = Card();
    QxTrigger* trigger = Trigger();
    if (!card || !trigger)
        return;
    // The step is the card's granularity, divided by the SuperRes factor while that is on. A
    // granularity of 16 with a factor of 32 would give 0 and a dead arrow, so the step is held to
    // at least 1.
    std::int64_t step = card->GetDepthGranularity();
    if (QxMainFrame* frame = m_bar.Frame(); frame && frame->IsSuperResEnabled())
        step /= std::max(frame->GetSuperResFactor(), 1);
    step = std::max<std::int64_t>(step, 1);
    const int id = post ? Id::kPost : Id::kPre;
    // The arrow starts from the number in the field, even one typed but not yet applied. The
    // trigger's depth is used only when the field holds no number.
    const std::int64_t base =
        QxReadItemInt(this, id).value_or(post ? trigger->GetPostTriggerDepth() : trigger->GetPreTriggerDepth());
    std::int64_t value;
    // Only the sign of delta matters, and a negative one means up. The power-of-two board doubles
    // or halves its post-trigger depth: 4096 goes to 8192 or 2048. Other cases move by step times
    // m_arrowStep, so 4096 with a step of 16 in coarse mode goes to 4096 + 160 = 4256.
    if (post && card->RefreshRecord().board_type == kPowerOfTwoBoard)
        value = delta > 0 ? base >> 1 : base * 2;
    else
        value = delta <= 0 ? base + step * m_arrowStep : base - step * m_arrowStep;
    value = std::clamp<std::int64_t>(value, 0, kInt32Max);
    // The result goes into the field and Apply reads it from there, so an arrow meets the same
    // limits and the same capture stop as typing.
    qx::ui::setItemInt(this, id, value);
    Apply();
}

void QxTriggerDepthPrprtDlg::OnCountDelta(int delta)
{
    QxCard* card = Card();
    if (!card)
        return;
    // The arrow's up direction is negative, hence the subtraction. It is done in 64 bits, so a
    // count near the 32-bit limit saturates instead of overflowing.
    card->SetAcquisitionCount(Saturate32(std::int64_t(card->GetAcquisitionCount()) - delta));
    // Stepping down ends the following of the maximum, or the next change of the post-trigger
    // depth would pull the count back up. Stepping up leaves the flag alone; Apply works it out
    // again.
    if (delta > 0)
        m_countAtMaximum = false;
    ShowCount();
}

void QxTriggerDepthPrprtDlg::OnFine()
{
    const bool fine = qx::ui::itemCheck(this, Id::kFine) == 1;
    m_arrowStep = fine ? kFineStep : kCoarseStep;
    qx::ui::setItemText(this, Id::kFine,
                        QString::fromUtf8(qxres::loadString(fine ? IDS_DEPTH_FINE : IDS_DEPTH_COARSE)));
}

bool QxTriggerDepthPrprtDlg::IsFineMode() const { return qx::ui::itemCheck(this, Id::kFine) == 1; }

void QxTriggerDepthPrprtDlg::SetFineMode(bool on)
{
    // The handler is run by hand so that the arrow step and the caption follow the check.
    qx::ui::setItemCheck(this, Id::kFine, on ? 1 : 0);
    OnFine();
}

namespace {

// Milliseconds of a time in seconds, truncated and held to 0 .. 2^31 - 1.
std::int32_t TimeoutMs(double seconds, bool& clamped)
{
    // Part milliseconds are dropped: 0.0015 s gives 1 ms. A time such as -0.0004 s truncates to
    // negative zero, which passes the next test and gives 0 without being reported as clamped.
    const double ms = std::trunc(seconds * 1000.0);
    if (!(ms >= 0.0)) {  // negative (NaN cannot come from a number)
        clamped = true;
        return 0;
    }
    // Checked before the cast, because converting a double that does not fit the integer type is
    // undefined. 3,000,000 s is 3,000,000,000 ms and ends at 2,147,483,647.
    if (ms > static_cast<double>(kInt32Max)) {
        clamped = true;
        return static_cast<std::int32_t>(kInt32Max);
    }
    return static_cast<std::int32_t>(ms);
}

}  // namespace

void QxTriggerDepthPrprtDlg::OnTimeout()
{
    QxCard* card = Card();
    if (!card)
        return;
    if (qx::ui::itemCheck(this, Id::kTimeout) == 1) {
        const std::string text = QxItemText(this, Id::kTimeoutEdit);
        // Text without a number undoes the click: the box is unchecked and the card's timeout
        // shown again, with nothing written to the card.
        if (!HasLeadingNumber(text)) {
            qx::ui::beep();
            qx::ui::setItemCheck(this, Id::kTimeout, 0);
            ShowTimeout();
            return;
        }
        bool clamped = false;
        const std::int32_t ms = TimeoutMs(ParseTimeText(text), clamped);
        if (clamped)
            qx::ui::beep();
        card->SetTriggerTimeout(ms);
        SetTimeoutText(true);
        qx::ui::enableItem(this, Id::kTimeoutEdit, true);
        ShowTimeout();
    } else {
        card->SetTriggerTimeout(-1);
        SetTimeoutText(false);
        qx::ui::enableItem(this, Id::kTimeoutEdit, false);
    }
}

void QxTriggerDepthPrprtDlg::SetRealTimeMode(bool on)
{
    if (on) {
        qx::ui::enableItems(this, {Id::kPreTrigger, Id::kPre, Id::kPreSpin}, false);
    } else {
        qx::ui::enableItem(this, Id::kPreTrigger, true);
        // When real-time mode ends, the edit and its spin follow the box, so a pre-trigger that
        // was off stays disabled.
        qx::ui::enableItems(this, {Id::kPre, Id::kPreSpin}, qx::ui::itemCheck(this, Id::kPreTrigger) == 1);
    }
    Apply();
}

void QxTriggerDepthPrprtDlg::RefreshDepths()
{
    QxTrigger* trigger = Trigger();
    if (!trigger)
        return;
    // The fields are filled from the card before Apply, which would otherwise read their older
    // text and write it back.
    if (qx::ui::itemCheck(this, Id::kPreTrigger) == 1)
        ShowPre();
    ShowPost();
    qx::ui::setItemText(this, Id::kTotal, QString::fromStdString(trigger->GetMaxDepthText(m_unit)));
    Apply();
}

// ---------------------------------------------------------------------------
// Apply

bool QxTriggerDepthPrprtDlg::Apply()
{
    QxCard* card = Card();
    QxTrigger* trigger = Trigger();
    QxSystem* system = System();
    // An apply never runs inside another: what it calls (the stop of a
    // capture, a question of the card) can move the focus, and an edit
    // losing it asks for an apply of values the running one already reads.
    if (!card || !trigger || !system || m_applying)
        return false;
    // Puts the flag back on each way out, including the refusal below, so one failed apply cannot
    // block later ones.
    QScopedValueRollback<bool> applying(m_applying, true);
    QxBeepOnce once;

    // Every field first: one without a number refuses the whole apply.
    const bool preOn = qx::ui::itemCheck(this, Id::kPreTrigger) == 1;
    const bool timeoutOn = qx::ui::itemCheck(this, Id::kTimeout) == 1;
    const bool mulRec = qx::ui::itemCheck(this, Id::kMulRec) == 1;
    const bool counts = mulRec && AcqCountAvailable();
    bool refused = false;
    std::optional<std::int64_t> pre;
    // The value is read only while pre-trigger is on, so pre stays empty otherwise and may be
    // dereferenced only under preOn. A refusal does not return here: the remaining fields are
    // still checked, so each bad one is shown again in the same pass.
    if (preOn && !(pre = QxReadItemInt(this, Id::kPre))) {
        refused = true;
        ShowPre();
    }
    const std::optional<std::int64_t> post = QxReadItemInt(this, Id::kPost);
    if (!post) {
        refused = true;
        ShowPost();
    }
    // The text is kept, and step 5 parses this copy. Whatever happens to the edit while a capture
    // is being stopped, the time used is the one checked here.
    const std::string timeoutText = QxItemText(this, Id::kTimeoutEdit);
    if (timeoutOn && !HasLeadingNumber(timeoutText)) {
        refused = true;
        ShowTimeout();
    }
    std::optional<std::int64_t> count;
    if (counts && !(count = QxReadItemInt(this, Id::kCount))) {
        refused = true;
        ShowCount();
    }
    if (refused) {
        qx::ui::beep();
        return false;
    }

    // 1. Depths beyond a quarter of the deep-memory buffer stop a continuous
    // capture first (pre- and post-trigger depth together, as the card's own
    // decimation test counts them). What counts is what the card will take:
    // never more than its memory holds, however much was typed. The stop
    // leaves the focus where it was.
    const std::int64_t preDepth = preOn ? std::clamp<std::int64_t>(*pre, 0, kInt32Max) : card->GetPreTriggerDepth();
    const std::int64_t postDepth = std::clamp<std::int64_t>(*post, 0, kInt32Max);
    if (IDirectQuillscanControl* control = card->GetControl(); control && control->GetContinuousMode()) {
        const QxSuperRes sr = card->GetSuperResPair();
        const std::int64_t factor = sr.on ? std::max<std::uint32_t>(sr.factor, 1) : 1;
        // The quarter is compared with the depth times the SuperRes factor. A buffer of 67,108,864
        // gives a limit of 16,777,216; a total depth of 8,000,000 stays below it, but with a
        // factor of 4 it counts as 32,000,000 and stops the capture.
        const std::int64_t limit = static_cast<std::uint32_t>(QxApp().bufferSize.load()) / 4u;
        const std::int64_t taken = std::min(preDepth + postDepth, card->GetMaxDepth(true));
        if (taken * factor > limit) {
            // A guarded pointer, since the stop may destroy the widget; it then reads as null. The
            // focus is given back only if it was inside this page and has really moved.
            const QPointer<QWidget> focus = QApplication::focusWidget();
            system->StopAcquisition();
            if (focus && isAncestorOf(focus) && QApplication::focusWidget() != focus)
                focus->setFocus(Qt::OtherFocusReason);
        }
    }

    // 2.-4. The depths, as the card limits them.
    qx::ui::setItemText(this, Id::kTotal, QString::fromStdString(trigger->GetMaxDepthText(m_unit)));
    if (preOn) {
        QxSetItemUnderline(this, Id::kPre, false);
        trigger->SetPreTriggerDepth(Saturate32(*pre));
    }
    QxSetItemUnderline(this, Id::kPost, false);
    // Must be worked out before the next line overwrites the trigger's depth. Step 6 needs it to
    // decide whether the count follows a new maximum.
    const bool postChanged = Saturate32(*post) != trigger->GetPostTriggerDepth();
    trigger->SetPostTriggerDepth(Saturate32(*post));
    ShowPost();
    if (preOn)
        ShowPre();

    // 5. The timeout.
    QxSetItemUnderline(this, Id::kTimeoutEdit, false);
    if (timeoutOn) {
        bool clamped = false;
        card->SetTriggerTimeout(TimeoutMs(ParseTimeText(timeoutText), clamped));
        if (clamped)
            qx::ui::beep();
    } else {
        card->SetTriggerTimeout(-1);
    }
    ShowTimeout();

    // 6. The record count.
    if (mulRec) {
        // Read after the depths were written, because the maximum in force has to be the one for
        // the new depths.
        const std::int32_t maximum = card->GetMaxAcquisitionCount();
        if (counts) {
            QxSetItemUnderline(this, Id::kCount, false);
            std::int64_t c = maximum;
            // A count that stood at the maximum moves with it when the post-trigger depth changes,
            // and the number in the field is passed over. If count and maximum were 64 and the new
            // depth allows 128, the count becomes 128.
            if (!(postChanged && m_countAtMaximum)) {
                bool clamped = false;
                // The upper bound is raised to 1 when the card reports a maximum of 0, which keeps
                // the range from turning upside down.
                c = QxClamp(*count, 1, std::max(maximum, 1), clamped);
                if (clamped)
                    qx::ui::beep();
            }
            card->SetAcquisitionCount(static_cast<std::int32_t>(c));
            // Compared with what the card took and not with what was asked, so the flag matches
            // the count on show.
            m_countAtMaximum = card->GetAcquisitionCount() == maximum;
        } else {
            card->SetAcquisitionCount(maximum);
        }
        ShowCount();
    }
    return true;
}

bool QxTriggerDepthPrprtDlg::onCommand(std::uint32_t id, int code)
{
    // The page's own controls return true for other notification codes as well, so those do not go
    // on to the base class. A spin message without its data is dropped.
    switch (static_cast<int>(id)) {
        case Id::kUnit:
            if (code == qx::ui::CBN_SELCHANGE)
                OnUnitSelected();
            return true;
        case Id::kPreTrigger:
            if (code == qx::ui::BN_CLICKED)
                PreTriggerStep(qx::ui::itemCheck(this, Id::kPreTrigger) == 1);
            return true;
        case Id::kPreSpin:
        case Id::kPostSpin:
            if (code == qx::ui::UDN_DELTAPOS)
                if (const auto* n = notifyData<qx::ui::NotifyUpDown>())
                    OnDepthDelta(static_cast<int>(id) == Id::kPostSpin, n->delta);
            return true;
        case Id::kCountSpin:
            if (code == qx::ui::UDN_DELTAPOS)
                if (const auto* n = notifyData<qx::ui::NotifyUpDown>())
                    OnCountDelta(n->delta);
            return true;
        case Id::kFine:
            if (code == qx::ui::BN_CLICKED)
                OnFine();
            return true;
        case Id::kTimeout:
            if (code == qx::ui::BN_CLICKED)
                OnTimeout();
            return true;
        case Id::kMulRec:
            if (code == qx::ui::BN_CLICKED)
                MultipleRecordStep();
            return true;
        default:
            return Page::onCommand(id, code);
    }
}
