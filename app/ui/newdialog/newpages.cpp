/*
 * Makes the channel pages of the New dialog (math, sub-channel and average) and the channels they
 * describe. A page fills its source and result combos when it opens, follows the controls through
 * onCommand, and on OK reads them again and passes a small maker function to makeAndAddChannel.
 * That helper checks for a free number, builds the channel and gives it to QxAddNewChannel, which
 * hands it to the system or deletes it. Combo rows carry channel addresses or numbers, so
 * selections are looked up in the active system before use.
 */
#include "app/ui/newdialog/newpages.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QIcon>
#include <QPixmap>
#include <algorithm>
#include <array>
#include <limits>

#include "app/core/helpers.h"
#include "app/model/appcontext.h"
#include "app/model/applicationcore.h"
#include "app/model/channel.h"
#include "app/model/derivedlimits.h"
#include "app/model/system.h"
#include "app/model/systemview.h"
#include "app/res/images.h"
#include "app/res/resource_ids.h"
#include "app/ui/controls/combobox.h"
#include "app/ui/controls/controlkinds.h"
#include "app/ui/newdialog/newfftpage.h"
#include "app/ui/newdialog/newplayback.h"
#include "app/ui/pages/pagetools.h"
#include "platform/ui/controls.h"
#include "platform/ui/dlgtemplate.h"
#include "platform/ui/ids.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"

namespace {

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;

// Bounds for clamping 64-bit input before it is cast to the 32-bit fields.
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();

QComboBox* combo(const QWidget* page, int id) { return qx::ui::item<QComboBox>(page, id); }

// The averaging page passes true for `onlyCardDerived`, the math and sub-channel pages false; the
// other flags are the same for all three.
void fillChannels(QxSystem& system, QComboBox* c, bool onlyCardDerived)
{
    QxComboBoxSink sink(c);
    system.FillChannelCombo(sink, false, onlyCardDerived, true, true, false);
}

// Fills a result combo with rows whose item data resultNumber later reads as the channel number.
void fillNumbers(QxSystem& system, QComboBox* c)
{
    QxComboBoxSink sink(c);
    system.FillFreeChannelNumberCombo(sink);
}

// The number of the result combo's selection; -1 when it offers none.
std::int32_t resultNumber(const QComboBox* c)
{
    if (!c || c->currentIndex() < 0)
        return -1;
    const std::intptr_t n = QxComboBoxSink::ItemData(c, c->currentIndex());
    // Item data outside 1 to kMaxChannels counts as no number, so the value can be handed to
    // SetNumber once makeAndAddChannel has seen that it is not negative.
    return (n >= 1 && n <= QxSystem::kMaxChannels) ? static_cast<std::int32_t>(n) : -1;
}

void setIcon(const QWidget* page, int id, std::uint32_t icon)
{
    auto* b = qx::ui::item<QAbstractButton>(page, id);
    const QImage image = qxres::icon(icon);
    // The text is removed only after an icon was found, so a button whose image is missing keeps
    // its caption.
    if (!b || image.isNull())
        return;
    b->setIcon(QIcon(QPixmap::fromImage(image)));
    b->setText(QString());
}

void showCreateFailure()
{
    qx::ui::messageBox(static_cast<std::int32_t>(IDS_CANNOT_CREATE_CHANNEL), qx::MB_OK | qx::MB_ICONWARNING);
}

// Makes a page's channel with `make` when the result combo offers a free
// number (else says there are too many channels) and adds it to the system,
// shown in `view` (null: the system's choice); a channel without data is
// dropped with the message that it could not be made.
template <class Make>
void makeAndAddChannel(QxSystem& system, std::int32_t number, Make&& make, qx::ui::View* view = nullptr)
{
    // Checked before `make` runs, so no channel is built when there is no number to give it.
    if (number < 0) {
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_TOO_MANY_CHANNELS));
        return;
    }
    QxChannel* channel = make();
    // A maker that returns null ends the attempt without a message.
    if (!channel)
        return;
    // Up to here the channel belongs to this function, which must delete it on failure. The call
    // to QxAddNewChannel below passes that duty on, so the pointer must not be used afterwards.
    if (!channel->HasData()) {
        showCreateFailure();
        delete channel;
        return;
    }
    QxAddNewChannel(system, channel, number, view);
}

// The first row of the pages that derive one channel from another.
constexpr int kSourceId = 1250;
// These two ids are repeated in the id namespaces of the sub-channel and average pages;
// static_asserts there keep them equal, since those pages look the combos up by their own names.
constexpr int kResultId = 1274;
constexpr std::array<qx::ui::ControlDef, 4> kSourceAndResult{{
    {qx::ui::IDC_STATIC, Ctl::Label, "Source:", 2, 4, 30, 8, 0},
    {kSourceId, QxCtl::ChannelsCombo, "", 34, 2, 60, 120, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Result:", 104, 4, 30, 8, 0},
    {kResultId, QxCtl::ChannelsCombo, "", 136, 2, 60, 120, 0},
}};

}  // namespace

// Chooses who builds the channels: the makers of the system's context, or a shared default-built
// set when there is no context or it has none. The caller gets a valid reference either way, but
// must test the member it wants and construct a QxChannel itself when that member is empty.
const QxNewChannelMakers& QxNewChannelMakersOf(const QxSystem& system)
{
    static const QxNewChannelMakers real;
    const QxAppContext* context = system.GetContext();
    const QxNewChannelMakers* makers = context ? context->NewChannelMakers() : nullptr;
    return makers ? *makers : real;
}

// Returns null for an unknown kind, so the caller must check. Math and playback each serve two
// kinds through a flag. The math, sub-channel and average pages also register the control kinds in
// their constructors, so they can be made without this function.
QxNewKindPage* QxMakeNewKindPage(std::uint32_t kind, QWidget* parent)
{
    QxRegisterControlKinds();
    switch (kind) {
        case QxNewKind::kMath:
            return new QxDialogNewChannelMath(false, parent);
        case QxNewKind::kExtendedMath:
            return new QxDialogNewChannelMath(true, parent);
        case QxNewKind::kSubChannel:
            return new QxDialogNewSubChannel(parent);
        case QxNewKind::kAverage:
            return new QxDialogNewAvgChannel(parent);
        case QxNewKind::kFft:
            return QxMakeNewFftPage(parent);
        case QxNewKind::kAutoSave:
            return QxMakeNewPlaybackPage(false, parent);
        case QxNewKind::kSplitFile:
            return QxMakeNewPlaybackPage(true, parent);
        default:
            return nullptr;
    }
}

// Turns the selected row into a channel by searching the system for the stored address. The
// address is compared and not dereferenced, so a channel removed since the combo was filled yields
// null instead of a dangling pointer. A null combo or system also gives null, which lets callers
// pass QxNewDialogActiveSystem() unchecked.
QxChannel* QxComboChannel(const QComboBox* c, QxSystem* system)
{
    if (!c || !system || c->currentIndex() < 0)
        return nullptr;
    const std::intptr_t data = QxComboBoxSink::ItemData(c, c->currentIndex());
    // 0 and -1 stand for a row without a channel and are sorted out before the search.
    if (data == 0 || data == -1)
        return nullptr;
    for (std::int32_t i = 0; i < system->GetChannelCount(); ++i)
        if (reinterpret_cast<std::intptr_t>(system->GetChannelAt(i)) == data)
            return system->GetChannelAt(i);
    return nullptr;
}

// Takes over the channel whatever the outcome: on false it has already been deleted and the user
// told, so the caller may neither use nor delete it.
bool QxAddNewChannel(QxSystem& system, QxChannel* channel, std::int32_t number, qx::ui::View* view)
{
    channel->SetNumber(number);
    // The record test comes first, so a channel without records is not offered to the system at
    // all.
    if (channel->GetAvailableRecordCount() == 0 || !system.AddChannel(channel, view, true)) {
        delete channel;
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_CANNOT_LOAD_CHANNEL));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Math

namespace {

namespace M = QxNewMathIds;

// The Group flag on the first button starts the radio group that the other three join. The
// "Operand 2" box has an id of its own, unlike the other boxes, because ShowOperand2 hides it
// together with its combo.
constexpr qx::ui::ControlDef kMathControls[] = {
    {qx::ui::IDC_STATIC, Ctl::GroupBox, "Operand 1", 2, 0, 96, 30, 0},
    {M::kOperand1, QxCtl::ChannelsCombo, "", 8, 12, 84, 120, 0},
    {M::kOperand2Group, Ctl::GroupBox, "Operand 2", 104, 0, 96, 30, 0},
    {M::kOperand2, QxCtl::ChannelsCombo, "", 110, 12, 84, 120, 0},
    {qx::ui::IDC_STATIC, Ctl::GroupBox, "Operation", 2, 34, 198, 40, 0},
    {M::kButton1, Ctl::PushLikeRadio, "+", 12, 46, 28, 22, F::Group},
    {M::kButton2, Ctl::PushLikeRadio, "-", 58, 46, 28, 22, 0},
    {M::kButton3, Ctl::PushLikeRadio, "x", 104, 46, 28, 22, 0},
    {M::kButton4, Ctl::PushLikeRadio, "/", 150, 46, 28, 22, 0},
    {qx::ui::IDC_STATIC, Ctl::GroupBox, "Result", 2, 78, 96, 30, 0},
    {M::kResult, QxCtl::ChannelsCombo, "", 8, 90, 84, 120, 0},
};
constexpr qx::ui::DialogTemplate kMathTemplate{M::IDD, "", 202, 150, kMathControls};

// One button in both variants of the page: icon and operation code for basic math, then the same
// for extended math with whether that operation takes a single operand. Basic operations take two,
// so they need no such field.
struct MathButton {
    int id;
    std::uint32_t basicIcon;
    std::int32_t basicOperation;
    std::uint32_t extendedIcon;
    std::int32_t extendedOperation;
    bool extendedSingle;
};
// The third and fourth buttons share extended operation 7. What tells them apart is the second
// operand: the third passes null, the fourth the channel chosen as operand 2.
constexpr MathButton kMathButtons[] = {
    {M::kButton1, 419, 1, 423, 6, true},
    {M::kButton2, 420, 2, 424, 5, true},
    {M::kButton3, 421, 3, 426, 7, true},
    {M::kButton4, 422, 4, 428, 7, false},
};
// Parallel to kMathButtons: onInitDialog uses one index for both, so the rows must keep the same
// order.
const char* const kExtendedTexts[] = {"Integral", "Derivative", "Corr", "Corr 2"};

}  // namespace

// The starting operation and operand count must agree with the first button, which onInitDialog
// checks without going through OnButton: operation 6 with one operand for the extended page, 1
// with two for the basic page.
QxDialogNewChannelMath::QxDialogNewChannelMath(bool extended, QWidget* parent)
    : QxNewKindPage(&kMathTemplate, parent),
      m_extended(extended),
      m_singleOperand(extended),
      m_operation(extended ? 6 : 1)
{
    QxRegisterControlKinds();
}

bool QxDialogNewChannelMath::onInitDialog()
{
    QxNewKindPage::onInitDialog();
    for (std::size_t i = 0; i < std::size(kMathButtons); ++i) {
        const MathButton& b = kMathButtons[i];
        if (m_extended)
            qx::ui::setItemText(this, b.id, QString::fromLatin1(kExtendedTexts[i]));
        // Runs after the text is set, because setIcon clears the caption when it finds an image;
        // in the other order the extended captions would come back beside the icons.
        setIcon(this, b.id, m_extended ? b.extendedIcon : b.basicIcon);
    }
    qx::ui::setItemCheck(this, M::kButton1, 1);
    m_operand1 = m_operand2 = nullptr;
    ShowOperand2();
    if (QxSystem* system = QxNewDialogActiveSystem()) {
        fillChannels(*system, combo(this, M::kOperand1), false);
        fillChannels(*system, combo(this, M::kOperand2), false);
        fillNumbers(*system, combo(this, M::kResult));
        // Reads the number the fill left selected, so m_number is right even if the user does not
        // touch the combo.
        m_number = resultNumber(combo(this, M::kResult));
    }
    return true;
}

void QxDialogNewChannelMath::ShowOperand2()
{
    qx::ui::showItems(this, {M::kOperand2, M::kOperand2Group}, !m_singleOperand);
}

// Sets the operation and the operand count together from the button's row, so the visible combos
// match what OK will build. An id that is not in the table changes nothing.
void QxDialogNewChannelMath::OnButton(int id)
{
    for (const MathButton& b : kMathButtons) {
        if (b.id != id)
            continue;
        m_singleOperand = m_extended ? b.extendedSingle : false;
        ShowOperand2();
        if (m_extended && id == M::kButton3)
            m_operand2 = nullptr;
        m_operation = m_extended ? b.extendedOperation : b.basicOperation;
    }
}

// Handles the operation buttons and the three combos, and leaves the rest to the base page.
bool QxDialogNewChannelMath::onCommand(std::uint32_t id, int code)
{
    const int i = static_cast<int>(id);
    if (code == qx::ui::BN_CLICKED && (i == M::kButton1 || i == M::kButton2 || i == M::kButton3 || i == M::kButton4)) {
        OnButton(i);
        return true;
    }
    if (code == qx::ui::CBN_SELCHANGE && (i == M::kOperand1 || i == M::kOperand2 || i == M::kResult)) {
        ReadCombos(QxNewDialogActiveSystem());
        return true;
    }
    return QxNewKindPage::onCommand(id, code);
}

// Follows a changed combo. An operand whose combo yields no channel keeps its former value here,
// whereas OnNewOK overwrites it with null; the number is replaced in both.
void QxDialogNewChannelMath::ReadCombos(QxSystem* system)
{
    if (QxChannel* c = QxComboChannel(combo(this, M::kOperand1), system)) {
        m_operand1 = c;
        if (m_singleOperand)
            m_operand2 = nullptr;
    }
    if (!m_singleOperand)
        if (QxChannel* c = QxComboChannel(combo(this, M::kOperand2), system))
            m_operand2 = c;
    m_number = resultNumber(combo(this, M::kResult));
}

// Returns true on each path, so the dialog closes whether or not a channel was made. The combos
// are read afresh because channels may have gone since the last selection change.
bool QxDialogNewChannelMath::OnNewOK()
{
    QxSystem* system = QxNewDialogActiveSystem();
    if (!system)
        return true;
    // The combos as they stand now (the channels looked up in the system).
    m_operand1 = QxComboChannel(combo(this, M::kOperand1), system);
    // A single-operand operation passes null even if the hidden combo still has a selection.
    m_operand2 = m_singleOperand ? nullptr : QxComboChannel(combo(this, M::kOperand2), system);
    m_number = resultNumber(combo(this, M::kResult));
    if (!m_operand1)
        return true;
    // Two-operand operations without operand 2 make nothing, as without
    // operand 1.
    if (!m_singleOperand && !m_operand2)
        return true;
    // The active display unless it is a decimated one (then the system
    // picks its first display that is not).
    qx::ui::View* target = system->GetActiveView(QxViewKind::ScopeDisplay);
    if (target && target->document() != system)
        target = nullptr;
    // The maker captures by reference, which is fine because makeAndAddChannel calls it before
    // returning, and only when m_number is a free number.
    makeAndAddChannel(
        *system, m_number,
        [&] {
            const auto& make = QxNewChannelMakersOf(*system).math;
            return make ? make(system, m_operand1, m_operation, m_operand2)
                        : new QxChannel(system, m_operand1, m_operation, m_operand2);
        },
        target);
    return true;
}

// ---------------------------------------------------------------------------
// Sub-channel

namespace {

namespace S = QxNewSubIds;
// The first row comes from kSourceAndResult, so lookups through the page's own ids find those
// combos only while the values agree.
static_assert(S::kSource == kSourceId && S::kResult == kResultId);

// A limit's group: where it starts and the feature that marks it.
constexpr std::array<qx::ui::ControlDef, 14> limitGroup(const char* title, std::int16_t dx, const S::LimitIds& i)
{
    // Shifts a column by dx. The Finish group is the Start group moved by 100, so its reference
    // combo lands at 108 instead of 8. The sum is an int and is cast back to the 16-bit
    // coordinate.
    const auto x = [dx](int v) { return static_cast<std::int16_t>(v + dx); };
    return {{
        {qx::ui::IDC_STATIC, Ctl::GroupBox, title, x(2), 18, 98, 128, 0},
        {i.ref, Ctl::ComboDropList, "", x(8), 30, 86, 60, 0},
        {i.feature, Ctl::CheckBox, "Feature", x(8), 46, 60, 10, 0},
        {i.peak, Ctl::RadioButton, "Peak", x(8), 58, 40, 10, F::Group},
        {i.trough, Ctl::RadioButton, "Trough", x(50), 58, 44, 10, 0},
        {i.up, Ctl::RadioButton, "Up", x(8), 70, 28, 12, 0},
        {i.down, Ctl::RadioButton, "Down", x(36), 70, 30, 12, 0},
        {i.any, Ctl::RadioButton, "Any", x(66), 70, 28, 12, 0},
        {qx::ui::IDC_STATIC, Ctl::Label, "Count:", x(8), 88, 30, 8, 0},
        {i.count, Ctl::Edit, "", x(40), 86, 44, 12, 0},
        {i.countSpin, Ctl::Spin, "", x(84), 86, 10, 12, 0},
        {qx::ui::IDC_STATIC, Ctl::Label, "Offset:", x(8), 106, 30, 8, 0},
        {i.offset, Ctl::Edit, "", x(40), 104, 44, 12, 0},
        {i.offsetSpin, Ctl::Spin, "", x(84), 104, 10, 12, 0},
    }};
}

// Index 0 is the start and 1 the finish; the same index selects the ids and the entry of m_limits
// throughout the page.
constexpr auto kSubControls = qx::ui::joinControls(kSourceAndResult, limitGroup("Start", 0, S::kLimits[0]),
                                                   limitGroup("Finish", 100, S::kLimits[1]));
constexpr qx::ui::DialogTemplate kSubTemplate{S::IDD, "", 202, 150, kSubControls};

}  // namespace

// Both limits begin relative to the trigger and differ only in their last argument, 0 for the
// start and 100 for the finish. onInitDialog shows these values, so they have to be set here.
QxDialogNewSubChannel::QxDialogNewSubChannel(QWidget* parent) : QxNewKindPage(&kSubTemplate, parent)
{
    QxRegisterControlKinds();
    m_limits[0].limit = QxSubChannelLimit(1, QxSubChannelLimit::kRefTrigger, 0, 0);
    m_limits[1].limit = QxSubChannelLimit(1, QxSubChannelLimit::kRefTrigger, 0, 100);
}

const QxDialogNewSubChannel::Ids& QxDialogNewSubChannel::IdsOf(int which) { return S::kLimits[which]; }

// Fetches the counts allowed for the limit's current reference and pulls the count into them. It
// must run after Ref changes; ReadCount and the count spin clamp to the min and max stored here.
void QxDialogNewSubChannel::SetRange(int which)
{
    Limit& l = m_limits[which];
    QxSubChannelCountRange(l.limit.Ref, l.min, l.max);
    l.limit.Count = std::clamp(l.limit.Count, l.min, l.max);
}

// The reference and offset controls are left out on purpose of this list: they apply with or
// without a feature.
void QxDialogNewSubChannel::EnableFeature(int which, bool on)
{
    const Ids& i = IdsOf(which);
    qx::ui::enableItems(this, {i.count, i.countSpin, i.peak, i.trough, i.up, i.down, i.any}, on);
}

void QxDialogNewSubChannel::ShowCount(int which)
{
    qx::ui::setItemInt(this, IdsOf(which).count, m_limits[which].limit.Count);
}

// Shows the condition code as a radio button: 4 is up, 5 down, 6 any, 7 peak and 8 trough. Code 0,
// no feature, falls into the default and presets "Up", so switching the feature on for the first
// time gives 4.
void QxDialogNewSubChannel::CheckCondRadio(int which)
{
    const Ids& i = IdsOf(which);
    int id;
    switch (m_limits[which].limit.Cond) {
        case 5:
            id = i.down;
            break;
        case 6:
            id = i.any;
            break;
        case 7:
            id = i.peak;
            break;
        case 8:
            id = i.trough;
            break;
        default:
            id = i.up;
    }
    // Sets all five, clearing the others explicitly, since the buttons are checked from code and
    // not by a click.
    for (int r : {i.peak, i.trough, i.up, i.down, i.any})
        qx::ui::setItemCheck(this, r, r == id ? 1 : 0);
}

bool QxDialogNewSubChannel::onInitDialog()
{
    QxNewKindPage::onInitDialog();
    setIcon(this, S::kStartUp, 393);
    setIcon(this, S::kFinishUp, 393);
    setIcon(this, S::kStartAny, 431);
    setIcon(this, S::kFinishAny, 431);
    setIcon(this, S::kStartDown, 392);
    setIcon(this, S::kFinishDown, 392);
    for (int w = 0; w < 2; ++w) {
        const Ids& i = IdsOf(w);
        Limit& l = m_limits[w];
        QComboBox* ref = combo(this, i.ref);
        ref->addItems({QStringLiteral("Src. Start"), QStringLiteral("Trigger"), QStringLiteral("Src. End")});
        // A condition of 0 means that the limit uses no feature.
        const bool on = l.limit.Cond != 0;
        qx::ui::setItemCheck(this, i.feature, on ? 1 : 0);
        EnableFeature(w, on);
        // Ref counts from 1 and the combo rows from 0, so Ref 1 selects "Src. Start". A reference
        // without a count range selects row 1, "Trigger", and leaves the count alone.
        if (QxSubChannelCountRange(l.limit.Ref, l.min, l.max)) {
            l.limit.Count = std::clamp(l.limit.Count, l.min, l.max);
            ref->setCurrentIndex(l.limit.Ref - 1);
        } else {
            ref->setCurrentIndex(1);
        }
        ShowCount(w);
        qx::ui::setItemInt(this, i.offset, l.limit.Offset);
        CheckCondRadio(w);
    }
    if (QxSystem* system = QxNewDialogActiveSystem()) {
        // The page's source (none from the New dialog) becomes the system's
        // selected channel.
        system->SetSelectedChannel(m_source);
        fillChannels(*system, combo(this, S::kSource), false);
        fillNumbers(*system, combo(this, S::kResult));
        QComboBox* source = combo(this, S::kSource);
        // Picks the first channel only when the fill left nothing selected, so a selection made by
        // the fill is kept.
        if (source->currentIndex() < 0 && source->count() > 0)
            source->setCurrentIndex(0);
        // Read back last, so m_source matches what the combo shows, including a first row chosen
        // just above.
        m_source = QxComboChannel(source, system);
        m_number = resultNumber(combo(this, S::kResult));
    }
    return true;
}

// Switching a feature on derives the condition from the radio buttons, which keep their state
// while disabled. Switching it off sets the condition to 0 but keeps the count, so the count is
// still there when the feature returns.
void QxDialogNewSubChannel::OnFeature(int which)
{
    const Ids& i = IdsOf(which);
    Limit& l = m_limits[which];
    if (qx::ui::itemCheck(this, i.feature)) {
        SetRange(which);
        // 0 is not a usable feature count, so 1 is tried and brought into range; with a range of
        // -10 to -1 the result would be -1.
        if (l.limit.Count == 0)
            l.limit.Count = std::clamp(1, l.min, l.max);
        EnableFeature(which, true);
        if (qx::ui::itemCheck(this, i.peak))
            l.limit.Cond = 7;
        else if (qx::ui::itemCheck(this, i.trough))
            l.limit.Cond = 8;
        else if (qx::ui::itemCheck(this, i.down))
            l.limit.Cond = 5;
        else if (qx::ui::itemCheck(this, i.any))
            l.limit.Cond = 6;
        else
            l.limit.Cond = 4;
    } else {
        EnableFeature(which, false);
        l.limit.Cond = 0;
    }
    ShowCount(which);
}

// Row 0 becomes Ref 1, the reverse of onInitDialog. With a feature the count is fitted to the new
// reference; without one it becomes 0, and OnFeature fetches the range and replaces the 0 when the
// feature is switched on.
void QxDialogNewSubChannel::OnRef(int which)
{
    const Ids& i = IdsOf(which);
    Limit& l = m_limits[which];
    l.limit.Ref = combo(this, i.ref)->currentIndex() + 1;
    if (qx::ui::itemCheck(this, i.feature))
        SetRange(which);
    else
        l.limit.Count = 0;
    ShowCount(which);
}

// Takes the count when the edit loses focus. Text that is not a number beeps and is replaced by
// the last valid count.
void QxDialogNewSubChannel::ReadCount(int which)
{
    const Ids& i = IdsOf(which);
    Limit& l = m_limits[which];
    const std::optional<std::int64_t> v = QxReadItemIntOrBeep(this, i.count);
    if (!v) {
        ShowCount(which);
        return;
    }
    std::int64_t n = *v == 0 ? 1 : *v;
    // Clamped in 64 bits before the cast. With a range of 1 to 100, a typed 0 has become 1 and
    // stays, and 500 becomes 100.
    n = std::clamp<std::int64_t>(n, l.min, l.max);
    l.limit.Count = static_cast<std::int32_t>(n);
    ShowCount(which);
}

// The edit is rewritten in both cases, so it ends up showing the stored offset: the new one, or
// the old one after a beep.
void QxDialogNewSubChannel::ReadOffset(int which)
{
    const Ids& i = IdsOf(which);
    Limit& l = m_limits[which];
    if (const std::optional<std::int64_t> v = QxReadItemIntOrBeep(this, i.offset))
        l.limit.Offset = static_cast<std::int32_t>(std::clamp<std::int64_t>(*v, kI32Min, kI32Max));
    qx::ui::setItemInt(this, i.offset, l.limit.Offset);
}

bool QxDialogNewSubChannel::onCommand(std::uint32_t id, int code)
{
    const int n = static_cast<int>(id);
    QxSystem* system = QxNewDialogActiveSystem();
    if (n == S::kSource && code == qx::ui::CBN_SELCHANGE) {
        // A selection that yields no channel leaves the previous source in place.
        if (QxChannel* c = QxComboChannel(combo(this, S::kSource), system))
            m_source = c;
        return true;
    }
    if (n == S::kResult && code == qx::ui::CBN_SELCHANGE) {
        m_number = resultNumber(combo(this, S::kResult));
        return true;
    }
    // Start and finish share this code; the index decides which controls are compared and which
    // limit changes.
    for (int w = 0; w < 2; ++w) {
        const Ids& i = IdsOf(w);
        Limit& l = m_limits[w];
        if (n == i.feature && code == qx::ui::BN_CLICKED) {
            OnFeature(w);
            return true;
        }
        if (n == i.ref && code == qx::ui::CBN_SELCHANGE) {
            OnRef(w);
            return true;
        }
        if (code == qx::ui::BN_CLICKED) {
            // The codes must match those in CheckCondRadio and OnFeature. The buttons are disabled
            // while the feature is off, so a click does not overwrite the 0 that marks a limit
            // without one.
            const std::pair<int, std::int32_t> radios[] = {
                {i.peak, 7}, {i.trough, 8}, {i.up, 4}, {i.down, 5}, {i.any, 6}};
            for (const auto& [rid, cond] : radios)
                if (n == rid) {
                    l.limit.Cond = cond;
                    return true;
                }
        }
        if (n == i.count && code == qx::ui::EN_KILLFOCUS) {
            ReadCount(w);
            return true;
        }
        if (n == i.offset && code == qx::ui::EN_KILLFOCUS) {
            ReadOffset(w);
            return true;
        }
        if (n == i.countSpin && code == qx::ui::UDN_DELTAPOS) {
            const int step = QxTakeSpinStep(*this);
            // The arrows skip 0: up turns -1 into 1, down 1 into -1; the
            // sum saturates at the 32-bit limits.
            std::int64_t c = l.limit.Count;
            if (step > 0)
                c = (c == -1) ? 1 : c + 1;
            else if (step < 0)
                c = (c == 1) ? -1 : c - 1;
            // The range has the last word over the skipped 0: at 1 with a range of 1 to 100, the
            // down arrow gives -1 and the clamp returns it to 1.
            c = std::clamp<std::int64_t>(c, l.min, l.max);
            l.limit.Count = static_cast<std::int32_t>(c);
            ShowCount(w);
            return true;
        }
        if (n == i.offsetSpin && code == qx::ui::UDN_DELTAPOS) {
            const int step = QxTakeSpinStep(*this);
            // Added in 64 bits, so a step at either end of the 32-bit range stays there instead of
            // wrapping.
            l.limit.Offset = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(std::int64_t{l.limit.Offset} + step, kI32Min, kI32Max));
            qx::ui::setItemInt(this, i.offset, l.limit.Offset);
            return true;
        }
    }
    return QxNewKindPage::onCommand(id, code);
}

// Takes the combos and edits as they stand, then builds the channel from the two limits. An edit
// without a number keeps its last stored value, and no beep is given, unlike on leaving the edit.
bool QxDialogNewSubChannel::OnNewOK()
{
    QxSystem* system = QxNewDialogActiveSystem();
    if (!system)
        return true;
    // A source that is gone becomes null here and ends the attempt further down.
    m_source = QxComboChannel(combo(this, S::kSource), system);
    m_number = resultNumber(combo(this, S::kResult));
    for (int w = 0; w < 2; ++w) {
        // What was typed last, as leaving the edits takes it.
        if (const std::optional<std::int64_t> v = QxReadItemInt(this, IdsOf(w).count)) {
            std::int64_t c = *v == 0 ? 1 : *v;
            // With a feature a typed 0 counts as 1 and the range applies. Without one the typed
            // number is used itself, so 0 stays 0 and only the 32-bit limits hold.
            if (qx::ui::itemCheck(this, IdsOf(w).feature))
                c = std::clamp<std::int64_t>(c, m_limits[w].min, m_limits[w].max);
            else
                c = std::clamp<std::int64_t>(*v, kI32Min, kI32Max);
            m_limits[w].limit.Count = static_cast<std::int32_t>(c);
        }
        if (const std::optional<std::int64_t> v = QxReadItemInt(this, IdsOf(w).offset))
            m_limits[w].limit.Offset = static_cast<std::int32_t>(std::clamp<std::int64_t>(*v, kI32Min, kI32Max));
    }
    if (!m_source)
        return true;
    // No view is passed, so the choice of display is left to the system.
    makeAndAddChannel(*system, m_number, [&] {
        const auto& make = QxNewChannelMakersOf(*system).sub;
        return make ? make(system, m_source, m_limits[0].limit, m_limits[1].limit)
                    : new QxChannel(system, m_source, m_limits[0].limit, m_limits[1].limit);
    });
    return true;
}

// ---------------------------------------------------------------------------
// Averaged channel

namespace {

namespace A = QxNewAvgIds;

// Same condition as on the sub-channel page: the shared first row must carry the ids this page
// looks up.
static_assert(A::kSource == kSourceId && A::kResult == kResultId);
// The record row starts hidden and is shown by ShowRecordNumber. Its edit is preset to 1, so a
// record number can be read even if the row was not shown.
constexpr qx::ui::ControlDef kAvgOwnControls[] = {
    {A::kAverage, Ctl::RadioButton, "Average", 4, 20, 50, 10, F::Group},
    {A::kCoAdd, Ctl::RadioButton, "CoAdd", 58, 20, 50, 10, 0},
    {A::kMultiRecord, Ctl::CheckBox, "Average MulRec", 112, 20, 88, 10, 0},
    {A::kRunning, Ctl::CheckBox, "Running Average", 4, 32, 90, 10, 0},
    {A::kIntermediate, Ctl::CheckBox, "Display intermediate\n results", 112, 32, 88, 18, 0},
    // The limit texts show every value they may take whole ("Max:
    // -2147483647"): each has a line of its own, the start's two one below
    // the other.
    {qx::ui::IDC_STATIC, Ctl::Label, "Count:", 4, 56, 50, 8, 0},
    {A::kCount, Ctl::Edit, "", 56, 54, 54, 12, 0},
    {A::kCountSpin, Ctl::Spin, "", 110, 54, 10, 12, 0},
    {A::kCountMax, Ctl::Label, "", 124, 56, 76, 8, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Start:", 4, 74, 50, 8, 0},
    {A::kStart, Ctl::Edit, "", 56, 72, 54, 12, 0},
    {A::kStartSpin, Ctl::Spin, "", 110, 72, 10, 12, 0},
    {A::kStartMin, Ctl::Label, "", 124, 74, 76, 8, 0},
    {A::kStartMax, Ctl::Label, "", 124, 83, 76, 8, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Depth:", 4, 98, 50, 8, 0},
    {A::kDepth, Ctl::Edit, "", 56, 96, 54, 12, 0},
    {A::kDepthSpin, Ctl::Spin, "", 110, 96, 10, 12, 0},
    {A::kDepthMax, Ctl::Label, "", 124, 98, 76, 8, 0},
    {A::kRecordLabel, Ctl::Label, "Records number:", 4, 116, 60, 8, F::Hidden},
    {A::kRecord, Ctl::Edit, "1", 64, 114, 46, 12, F::Hidden},
    {A::kRecordSpin, Ctl::Spin, "", 110, 114, 10, 12, F::Hidden},
    {A::kRecordMin, Ctl::Label, "", 124, 116, 76, 8, F::Hidden},
    {A::kRecordMax, Ctl::Label, "", 124, 125, 76, 8, F::Hidden},
};
// joinControls is given std::array values, as kSourceAndResult is one, hence the conversion of the
// plain array.
constexpr auto kAvgControls = qx::ui::joinControls(kSourceAndResult, std::to_array(kAvgOwnControls));
constexpr qx::ui::DialogTemplate kAvgTemplate{A::IDD, "", 202, 150, kAvgControls};

// Loads a text resource and puts the value into it, as for the "Min" and "Max" labels.
QString formatted(std::uint32_t id, std::int64_t value)
{
    return QString::fromStdString(qx::ui::formatText(qx::ui::loadString(static_cast<std::int32_t>(id)), value));
}

// An edit without a number reads as 0. Callers clamp the result, so an empty count or record
// becomes 1.
std::int64_t readInt(const QWidget* page, int id) { return QxReadItemInt(page, id).value_or(0); }

}  // namespace

QxDialogNewAvgChannel::QxDialogNewAvgChannel(QWidget* parent) : QxNewKindPage(&kAvgTemplate, parent)
{
    QxRegisterControlKinds();
}

// Looked up anew on each call instead of being kept in a member, so a channel that has left the
// system gives null. Callers must check for that.
QxChannel* QxDialogNewAvgChannel::Source() const
{
    return QxComboChannel(combo(this, A::kSource), QxNewDialogActiveSystem());
}

// Changes the labels only; bringing the edits into these limits is up to the caller.
void QxDialogNewAvgChannel::WriteLimits(std::int32_t countMax, std::int32_t depthMax, std::int32_t startMin,
                                        std::int32_t startMax)
{
    qx::ui::setItemText(this, A::kCountMax, formatted(IDS_MAX_FORMAT, countMax));
    qx::ui::setItemText(this, A::kDepthMax, formatted(IDS_MAX_FORMAT, depthMax));
    qx::ui::setItemText(this, A::kStartMin, formatted(IDS_MIN_FORMAT, startMin));
    qx::ui::setItemText(this, A::kStartMax, formatted(IDS_MAX_FORMAT, startMax));
}

// Showing the row also fits its number to the source: 5 becomes 3 for a source with three records,
// and 1 is used without a source. Hiding it leaves the number untouched.
void QxDialogNewAvgChannel::ShowRecordNumber(bool show)
{
    qx::ui::showItems(this, {A::kRecordLabel, A::kRecord, A::kRecordSpin, A::kRecordMin, A::kRecordMax}, show);
    if (!show)
        return;
    QxChannel* source = Source();
    const std::int64_t records = source ? std::max(1, source->GetAvailableRecordCount()) : 1;
    qx::ui::setItemInt(this, A::kRecord, std::clamp<std::int64_t>(readInt(this, A::kRecord), 1, records));
    qx::ui::setItemText(this, A::kRecordMin, formatted(IDS_MIN_FORMAT, 1));
    qx::ui::setItemText(this, A::kRecordMax, formatted(IDS_MAX_FORMAT, records));
}

// Presets the controls from m_parameters, then works out limits and default values for the first
// source. It sets the edits directly, because RecalcAverageLimits works from what the edits
// already contain.
bool QxDialogNewAvgChannel::onInitDialog()
{
    QxNewKindPage::onInitDialog();
    // Kept in a member because RecalcAverageLimits needs it for each later calculation.
    m_appLimit = QxApp().AveragesLimit();
    QxSystem* system = QxNewDialogActiveSystem();
    if (!system)
        return true;
    fillChannels(*system, combo(this, A::kSource), true);
    fillNumbers(*system, combo(this, A::kResult));
    QComboBox* sourceCombo = combo(this, A::kSource);
    if (sourceCombo->currentIndex() < 0 && sourceCombo->count() > 0)
        sourceCombo->setCurrentIndex(0);
    std::int32_t countMax = m_appLimit;
    std::int32_t depthMax = 2147483647;
    // Co-adding may show intermediate results and average multiple
    // records; averaging runs, and then cannot turn into co-adding.
    const bool coAdd = m_parameters.AverageMethod == 1;
    qx::ui::setItemCheck(this, A::kCoAdd, coAdd ? 1 : 0);
    qx::ui::setItemCheck(this, A::kAverage, coAdd ? 0 : 1);
    qx::ui::setItemCheck(this, A::kIntermediate, 0);
    qx::ui::enableItem(this, A::kIntermediate, coAdd);
    qx::ui::setItemCheck(this, A::kMultiRecord, 0);
    qx::ui::enableItem(this, A::kMultiRecord, coAdd);
    qx::ui::setItemCheck(this, A::kRunning, coAdd ? 0 : 1);
    qx::ui::enableItem(this, A::kRunning, !coAdd);
    // The page opens with the running average checked in this case, so co-adding is locked until
    // that box is cleared, and the tighter limits of 256 averages and a depth of 8192 apply.
    if (!coAdd) {
        qx::ui::enableItem(this, A::kCoAdd, false);
        countMax = 256;
        depthMax = 8192;
    }
    std::int32_t startMin = 0;
    std::int32_t startMax = 4096;
    std::int32_t defaultDepth = 4096;
    QxChannel* source = Source();
    if (!source) {
        countMax = 256;
        depthMax = 4096;
    } else {
        QxAverageLimitInputs in;
        in.resolution = QxResolutionBits(source->GetResolution());
        const QxChannelShape shape = source->GetShape(kQxGuiLockWait);
        in.pre = shape.preTrigger;
        in.post = shape.postTrigger;
        // countMax is already 256 for a running average, so the calculation starts from the
        // smaller limit.
        in.appLimit = countMax;
        const QxAverageLimits sum = QxComputeAverageLimits(in);
        countMax = std::min(countMax, sum.countMax);
        depthMax = std::min(depthMax, sum.depthMax);
        defaultDepth = std::min(depthMax, 4096);
        // The last start that still leaves room for the default depth: 10000 samples after the
        // trigger and a depth of 4096 give 5904, while 1000 samples give -3096. The subtraction is
        // done in 64 bits.
        startMax = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(std::int64_t{in.post} - defaultDepth, -2147483647, 2147483647));
        startMin = sum.startMin;
        // Averaging over records needs at least two of them, so the box is disabled and the record
        // row hidden for a single one.
        if (source->GetAvailableRecordCount() < 2) {
            qx::ui::enableItem(this, A::kMultiRecord, false);
            ShowRecordNumber(false);
        } else {
            ShowRecordNumber(qx::ui::itemCheck(this, A::kRunning) != 0);
        }
    }
    // Four averages by default, or fewer if the limit is lower.
    const std::int32_t count = std::min(4, countMax);
    const std::int32_t depth = std::min(depthMax, defaultDepth);
    // Starts at 0 where possible: a minimum of -500 gives 0, a positive minimum is used itself,
    // and a maximum below that wins, such as -3096.
    const std::int32_t start = std::min(startMin < 0 ? 0 : startMin, startMax);
    qx::ui::setItemInt(this, A::kCount, count);
    qx::ui::setItemInt(this, A::kDepth, depth);
    qx::ui::setItemInt(this, A::kStart, start);
    WriteLimits(countMax, depthMax, startMin, startMax);
    return true;
}

// Reads the controls, computes the limits for the current source and writes edits and labels back.
// Boxes, spins, edits that lose focus and OK come through here, so they share one set of rules.
// Without a source nothing is changed.
void QxDialogNewAvgChannel::RecalcAverageLimits()
{
    QxChannel* source = Source();
    if (!source)
        return;
    const std::int32_t records = source->GetAvailableRecordCount();
    // A record is chosen just for a running average over a source with several; the call also fits
    // the number in that edit to the source.
    ShowRecordNumber(records > 1 && qx::ui::itemCheck(this, A::kRunning));
    QxAverageLimitInputs in;
    in.records = records;
    const QxChannelShape shape = source->GetShape(kQxGuiLockWait);
    in.pre = shape.preTrigger;
    in.post = shape.postTrigger;
    in.resolution = QxResolutionBits(source->GetResolution());
    // The depth is fitted to 32 bits only and goes into the calculation as typed. Its own maximum
    // is shown here and applied in OnNewOK.
    in.depth = static_cast<std::int32_t>(std::clamp<std::int64_t>(readInt(this, A::kDepth), -2147483647, 2147483647));
    in.multiRecord = qx::ui::itemCheck(this, A::kMultiRecord) != 0;
    in.averageRunning = qx::ui::itemCheck(this, A::kAverage) && qx::ui::itemCheck(this, A::kRunning);
    in.appLimit = m_appLimit;
    const QxAverageLimits l = QxComputeAverageLimits(in);
    // The upper bound is raised to startMin when the computed maximum lies below it, because
    // std::clamp requires its bounds in order. With a minimum of 0 and a maximum of -50 the start
    // becomes 0.
    const std::int64_t start =
        std::clamp<std::int64_t>(readInt(this, A::kStart), l.startMin, std::max(l.startMin, l.startMax));
    const std::int64_t count = std::clamp<std::int64_t>(readInt(this, A::kCount), 1, l.countMax);
    qx::ui::setItemInt(this, A::kCount, count);
    qx::ui::setItemInt(this, A::kDepth, in.depth);
    qx::ui::setItemInt(this, A::kStart, start);
    WriteLimits(l.countMax, l.depthMax, l.startMin, l.startMax);
}

// Serves all four spins. The step is added to the number in the edit, and RecalcAverageLimits then
// enforces the limits: stepping up from record 3 of 3 writes 4, which ShowRecordNumber sets back
// to 3.
void QxDialogNewAvgChannel::Spin(int edit)
{
    const int step = QxTakeSpinStep(*this);
    const std::optional<std::int64_t> v = QxReadItemIntOrBeep(this, edit);
    if (!v)
        return;
    qx::ui::setItemInt(this, edit, std::clamp<std::int64_t>(*v + step, -2147483647, 2147483647));
    RecalcAverageLimits();
}

// Keeps the boxes consistent: a running average excludes co-adding and multiple records, and
// intermediate results belong to co-adding. Conflicting boxes are disabled, so the user first has
// to clear the one that blocks them.
bool QxDialogNewAvgChannel::onCommand(std::uint32_t id, int code)
{
    const int n = static_cast<int>(id);
    if (code == qx::ui::BN_CLICKED) {
        switch (n) {
            case A::kAverage:
            case A::kCoAdd: {
                const bool coAdd = n == A::kCoAdd;
                qx::ui::setItemCheck(this, A::kAverage, coAdd ? 0 : 1);
                qx::ui::setItemCheck(this, A::kCoAdd, coAdd ? 1 : 0);
                qx::ui::setItemText(this, A::kMultiRecord,
                                    qx::ui::loadQString(coAdd ? IDS_COADD_MULREC : IDS_AVERAGE_MULREC));
                qx::ui::setItemCheck(this, A::kIntermediate, 0);
                qx::ui::enableItem(this, A::kIntermediate, coAdd);
                // Running is offered for averaging, and then only while multiple records are not
                // selected.
                qx::ui::enableItem(this, A::kRunning, !coAdd && !qx::ui::itemCheck(this, A::kMultiRecord));
                return true;
            }
            case A::kRunning:
                if (qx::ui::itemCheck(this, A::kRunning)) {
                    // Cleared as well as disabled, since OnNewOK reads the box without asking
                    // whether it is enabled.
                    qx::ui::setItemCheck(this, A::kMultiRecord, 0);
                    qx::ui::enableItem(this, A::kMultiRecord, false);
                    qx::ui::enableItem(this, A::kCoAdd, false);
                    ShowRecordNumber(true);
                } else {
                    QxChannel* source = Source();
                    // Multiple records become available again only if the source has more than
                    // one; co-adding below returns in either case.
                    if (source && source->GetAvailableRecordCount() > 1) {
                        ShowRecordNumber(false);
                        qx::ui::enableItem(this, A::kMultiRecord, true);
                    }
                    qx::ui::enableItem(this, A::kCoAdd, true);
                }
                RecalcAverageLimits();
                return true;
            case A::kMultiRecord:
                // Selecting multiple records locks the running box. Clearing it unlocks that box
                // under averaging alone, as co-adding has no running average.
                if (qx::ui::itemCheck(this, A::kMultiRecord))
                    qx::ui::enableItem(this, A::kRunning, false);
                else if (qx::ui::itemCheck(this, A::kAverage))
                    qx::ui::enableItem(this, A::kRunning, true);
                RecalcAverageLimits();
                return true;
            default:
                break;
        }
    }
    if (n == A::kSource && code == qx::ui::CBN_SELCHANGE) {
        RecalcAverageLimits();
        return true;
    }
    if ((n == A::kCount || n == A::kStart) && code == qx::ui::EN_KILLFOCUS) {
        RecalcAverageLimits();
        return true;
    }
    if (n == A::kDepth && code == qx::ui::EN_KILLFOCUS) {
        // While OnNewOK runs, the depth edit may lose focus, for example to a message box. The
        // flag keeps that from rewriting the edits in the middle of it.
        if (!m_okInProgress)
            RecalcAverageLimits();
        return true;
    }
    if (code == qx::ui::UDN_DELTAPOS) {
        // Pairs each spin with the edit it changes, so Spin needs to know nothing but the edit.
        const std::pair<int, int> spins[] = {{A::kCountSpin, A::kCount},
                                             {A::kStartSpin, A::kStart},
                                             {A::kDepthSpin, A::kDepth},
                                             {A::kRecordSpin, A::kRecord}};
        for (const auto& [spin, edit] : spins)
            if (n == spin) {
                Spin(edit);
                return true;
            }
    }
    return QxNewKindPage::onCommand(id, code);
}

bool QxDialogNewAvgChannel::OnNewOK()
{
    // The flag is cleared on every way out.
    struct Flag {
        // Sets the flag on construction and clears it on destruction. It holds a reference to
        // m_okInProgress, so the member itself changes.
        bool& f;
        explicit Flag(bool& flag) : f(flag) { f = true; }
        ~Flag() { f = false; }
    } flag(m_okInProgress);
    // Runs first, so that count and start are within the limits of the current source before they
    // are read below.
    RecalcAverageLimits();
    QxSystem* system = QxNewDialogActiveSystem();
    QxChannel* source = Source();
    if (!system || !source)
        return true;
    m_parameters.AverageMethod = qx::ui::itemCheck(this, A::kAverage) ? 0 : 1;
    // Running has two sources: the running box for averaging, and the intermediate results box for
    // co-adding.
    m_parameters.Running = m_parameters.AverageMethod == 0 ? qx::ui::itemCheck(this, A::kRunning) != 0
                                                           : qx::ui::itemCheck(this, A::kIntermediate) != 0;
    m_parameters.AvgOnMulRec = qx::ui::itemCheck(this, A::kMultiRecord) != 0;
    const std::int32_t records = std::max(1, source->GetAvailableRecordCount());
    const std::int64_t count = std::clamp<std::int64_t>(readInt(this, A::kCount), 1, 2147483647);
    const std::int64_t start = std::clamp<std::int64_t>(readInt(this, A::kStart), -2147483647, 2147483647);
    // The depth lies in 1 .. its maximum (0 would give a channel that never
    // shows data).
    QxAverageLimitInputs in;
    const QxChannelShape shape = source->GetShape(kQxGuiLockWait);
    in.pre = shape.preTrigger;
    in.post = shape.postTrigger;
    in.resolution = QxResolutionBits(source->GetResolution());
    in.averageRunning = m_parameters.AverageMethod == 0 && m_parameters.Running;
    // Just the depth limit is taken from this calculation, so the count and record inputs are left
    // at their defaults.
    const std::int32_t depthMax = QxComputeAverageLimits(in).depthMax;
    // An empty edit reads as 0 and becomes 1; with a maximum of 8192, a typed 10000 becomes 8192.
    const std::int64_t depth = std::clamp<std::int64_t>(readInt(this, A::kDepth), 1, depthMax);
    const std::int64_t record = std::clamp<std::int64_t>(readInt(this, A::kRecord), 1, records);
    m_parameters.NumAcq = static_cast<std::uint32_t>(count);
    m_parameters.Start = static_cast<std::int32_t>(start);
    m_parameters.Depth = static_cast<std::uint32_t>(depth);
    // The edit counts records from 1 and RecNum from 0, so record 1 is stored as 0. The clamp
    // above keeps the difference from going below 0 before the unsigned cast.
    m_parameters.RecNum = static_cast<std::uint32_t>(record - 1);
    // The number is read from the combo at this moment, as this page follows no changes of the
    // result combo.
    makeAndAddChannel(*system, resultNumber(combo(this, A::kResult)), [&] {
        const auto& make = QxNewChannelMakersOf(*system).average;
        return make ? make(system, source, m_parameters) : new QxChannel(system, source, m_parameters);
    });
    return true;
}
