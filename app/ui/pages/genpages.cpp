/*
 * Lets the user set up a generator card and its outputs from two property pages, and registers
 * both. The card page gathers mode, trigger source, burst count and sample rate row and hands them
 * to the card in one ApplyGeneration call, while the output page sends source, gain, filter and
 * offset through separate setters that take the output's number. Radio buttons and lists apply as
 * soon as the user picks. The arrows just rewrite an edit's text; the page's onOK then clamps the
 * number, stores it and passes it on.
 */
#include "app/ui/pages/genpages.h"

#include <QComboBox>
#include <QLineEdit>
#include <algorithm>

#include "app/core/helpers.h"
#include "app/model/gencard.h"
#include "app/model/system.h"
#include "app/ui/controls/combobox.h"
#include "app/ui/controls/controlkinds.h"
#include "app/ui/controls/smartedit.h"
#include "app/ui/newdialog/genkindpages.h"
#include "app/ui/pages/pagetools.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/services.h"

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;

namespace {

namespace C = QxGenCardPageIds;
namespace O = QxGenOutputPageIds;

constexpr qx::ui::ControlDef kCardControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Sample rate:", 4, 6, 44, 8, 0},
    {C::kSampleRate, Ctl::ComboDropList, "", 50, 4, 64, 90, 0},
    {qx::ui::IDC_STATIC, Ctl::GroupBox, "Trigger", 4, 20, 84, 32, 0},
    {C::kInt, Ctl::RadioButton, "Int", 8, 30, 28, 10, F::Group},
    {C::kExt, Ctl::RadioButton, "Ext", 8, 40, 28, 10, 0},
    {C::kAt, Ctl::Label, "@", 38, 31, 8, 8, F::Hidden},
    {C::kAtList, Ctl::ComboDropList, "", 46, 29, 40, 40, F::Hidden},
    {C::kTriggered, Ctl::RadioButton, "Triggered", 94, 22, 50, 10, F::Group},
    {C::kContinuous, Ctl::RadioButton, "Continuous", 94, 32, 50, 10, 0},
    {C::kBurst, Ctl::RadioButton, "Burst", 94, 42, 34, 10, 0},
    {C::kBurstCount, QxCtl::SmartEdit, "", 130, 41, 32, 12, F::AlignRight},
    {C::kBurstSpin, Ctl::Spin, "", 162, 41, 9, 12, 0},
    {C::kUnused, Ctl::Edit, "", 120, 4, 30, 12, F::Hidden},
};
constexpr qx::ui::DialogTemplate kCardTemplate{C::IDD, nullptr, 176, 56, kCardControls};

constexpr qx::ui::ControlDef kOutputControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Source", 4, 6, 36, 8, 0},
    {O::kSource, QxCtl::ChannelsCombo, "", 42, 4, 70, 90, F::Sorted},
    {qx::ui::IDC_STATIC, Ctl::Label, "Gain", 4, 22, 36, 8, 0},
    {O::kGain, QxCtl::OwnerDrawCombo, "", 42, 20, 70, 90, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Offset, mV", 118, 6, 40, 8, 0},
    {O::kOffset, QxCtl::SmartEdit, "", 118, 18, 32, 12, F::AlignRight},
    {O::kOffsetSpin, Ctl::Spin, "", 150, 18, 9, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Filter", 4, 38, 36, 8, 0},
    {O::kFilter, Ctl::ComboDropList, "", 42, 36, 70, 90, 0},
};
constexpr qx::ui::DialogTemplate kOutputTemplate{O::IDD, nullptr, 164, 54, kOutputControls};

// The call stands in the argument list of the page constructors, so the control kinds are
// registered before Page receives the template. Both templates use kinds from QxCtl, such as
// SmartEdit, beside the platform's own.
template <const qx::ui::DialogTemplate& T>
const qx::ui::DialogTemplate* Built()
{
    QxRegisterControlKinds();
    return &T;
}

qx::ui::SpinButton* Spin(const QWidget* page, int id) { return qx::ui::item<qx::ui::SpinButton>(page, id); }

// The item data of a list's selected entry; none without a selection.
std::optional<std::intptr_t> SelectedData(const QComboBox* list)
{
    if (!list || list->currentIndex() < 0)
        return std::nullopt;
    return QxComboBoxSink::ItemData(list, list->currentIndex());
}

}  // namespace

// ---------------------------------------------------------------------------
// QxGenPrptPage

QxGenPrptPage::QxGenPrptPage(QxGenCard& card, QWidget* parent) : Page(Built<kCardTemplate>(), parent), m_card(card) {}

// The rate list must be filled and the mode, source and count set before Apply, which reads all
// four. Continuous goes with count 0, as in OnMode; kMinBurst and kMaxBurst bound the count in
// Burst mode alone.
bool QxGenPrptPage::onInitDialog()
{
    Page::onInitDialog();
    Spin(this, C::kBurstSpin)->setRange(static_cast<int>(kMinBurst), static_cast<int>(kMaxBurst));
    if (auto* at = qx::ui::item<QComboBox>(this, C::kAtList))
        at->addItems({QStringLiteral("100 us"), QStringLiteral("200 us"), QStringLiteral("500 us")});
    QxComboBoxSink sink(qx::ui::item<QComboBox>(this, C::kSampleRate));
    m_card.FillSampleRateCombo(sink);
    m_burst = 0;
    m_mode = kContinuous;
    qx::ui::enableItems(this, {C::kBurstCount, C::kBurstSpin}, false);
    ShowBurst();
    qx::ui::checkRadioButton(this, C::kTriggered, C::kBurst, C::kContinuous);
    qx::ui::checkRadioButton(this, C::kInt, C::kExt, C::kInt);
    m_source = kInternal;
    Apply();
    return true;
}

void QxGenPrptPage::ShowBurst() { QxShowItemInt(this, C::kBurstCount, m_burst); }

// Hands back the number as typed, without limiting it: OnMode and onOK clamp it themselves.
std::optional<std::int64_t> QxGenPrptPage::ReadBurst()
{
    const std::optional<std::int64_t> value = QxReadItemInt(this, C::kBurstCount);
    if (!value) {
        qx::ui::beep();
        ShowBurst();
    }
    return value;
}

void QxGenPrptPage::Apply()
{
    auto* list = qx::ui::item<QComboBox>(this, C::kSampleRate);
    // Takes the chosen row's item data, else that of the first row, else -1 for a missing or empty
    // list. value_or evaluates its argument even when a row is selected, so the argument needs its
    // own checks before it reads row 0.
    const std::intptr_t row =
        SelectedData(list).value_or(list && list->count() > 0 ? QxComboBoxSink::ItemData(list, 0) : -1);
    const QxGenCard::GenerationMode mode = m_mode == kBurst       ? QxGenCard::GenerationMode::Burst
                                           : m_mode == kTriggered ? QxGenCard::GenerationMode::Triggered
                                                                  : QxGenCard::GenerationMode::Continuous;
    m_card.ApplyGeneration(mode, m_source == kInternal, m_burst, row);
}

// Leaving Burst overwrites the edit with 1 or 0, so the old count is not kept: from a burst of 50
// to Triggered and back, the edit reads 1 and the clamp makes it 2. Without a number in the edit
// the stored count is clamped instead.
void QxGenPrptPage::OnMode(Mode mode)
{
    m_mode = mode;
    if (mode == kBurst) {
        const std::int64_t typed = ReadBurst().value_or(m_burst);
        m_burst = std::clamp(typed, kMinBurst, kMaxBurst);
    } else {
        m_burst = mode == kTriggered ? 1 : 0;
    }
    qx::ui::enableItems(this, {C::kBurstCount, C::kBurstSpin}, mode == kBurst);
    ShowBurst();
    Apply();
}

void QxGenPrptPage::OnSource(Source source)
{
    m_source = source;
    qx::ui::enableItems(this, {C::kAt, C::kAtList}, source == kInternal);
    Apply();
}

void QxGenPrptPage::onOK()
{
    // The count is typed only while Burst is chosen (the edit is disabled
    // otherwise): Enter in another mode keeps the mode's own count.
    if (m_mode != kBurst)
        return;
    const std::optional<std::int64_t> typed = ReadBurst();
    if (!typed)
        return;
    bool clamped = false;
    m_burst = QxClamp(*typed, kMinBurst, kMaxBurst, clamped);
    ShowBurst();
    Apply();
}

// Steps the edit by one whatever the size of delta, and leaves m_burst and the card alone.
// QxReadItemInt, unlike ReadBurst, lets an edit without a number go on from the stored count with
// no beep. Each direction checks its own limit: 65535 up stays 65535, while 70000 down gives
// 69999, which onOK then clamps.
void QxGenPrptPage::OnBurstDelta(int delta)
{
    const std::int64_t value = QxReadItemInt(this, C::kBurstCount).value_or(m_burst);
    const std::int64_t next = delta > 0 ? std::min(value + 1, kMaxBurst) : std::max(value - 1, kMinBurst);
    qx::ui::setItemInt(this, C::kBurstCount, next);
    QxSetItemUnderline(this, C::kBurstCount, true);  // applied by the next OK
}

bool QxGenPrptPage::onCommand(std::uint32_t id, int code)
{
    switch (static_cast<int>(id)) {
        case C::kTriggered:
        case C::kContinuous:
        case C::kBurst:
            if (code == qx::ui::BN_CLICKED)
                OnMode(static_cast<int>(id) == C::kBurst       ? kBurst
                       : static_cast<int>(id) == C::kTriggered ? kTriggered
                                                               : kContinuous);
            return true;
        case C::kInt:
        case C::kExt:
            if (code == qx::ui::BN_CLICKED)
                OnSource(static_cast<int>(id) == C::kInt ? kInternal : kExternal);
            return true;
        case C::kSampleRate:
            if (code == qx::ui::CBN_SELCHANGE)
                Apply();
            return true;
        case C::kBurstSpin:
            if (code == qx::ui::UDN_DELTAPOS)
                if (const auto* n = notifyData<qx::ui::NotifyUpDown>()) {
                    OnBurstDelta(n->delta);
                    setNotifyResult(1);  // the edit shows the count, not the arrows
                }
            return true;
        default:
            return Page::onCommand(id, code);
    }
}

// ---------------------------------------------------------------------------
// QxGenChannelPage

QxGenChannelPage::QxGenChannelPage(QxSystem& system, QxGenCard& card, std::int32_t output, QWidget* parent)
    : Page(Built<kOutputTemplate>(), parent), m_system(system), m_card(card), m_output(output)
{}

// The gain and filter lists are filled before FillSourceCombo, because that ends by applying the
// selected rows of both; with empty lists it would have nothing to send.
bool QxGenChannelPage::onInitDialog()
{
    Page::onInitDialog();
    {
        QxComboBoxSink sink(qx::ui::item<QComboBox>(this, O::kSource));
        m_system.FillChannelCombo(sink, false, false, false, false, false);
    }
    QxComboBoxSink gains(qx::ui::item<QComboBox>(this, O::kGain));
    qx::ui::enableItem(this, O::kGain, m_card.FillGainCombo(gains));
    QxComboBoxSink filters(qx::ui::item<QComboBox>(this, O::kFilter));
    qx::ui::enableItem(this, O::kFilter, m_card.FillFilterCombo(filters));
    // Both bounds start at 0, so if the card writes neither they are equal and the offset controls
    // are disabled, which also makes onOK return at once.
    std::int16_t lowest = 0;
    std::int16_t highest = 0;
    m_card.GetOffsetRange(lowest, highest);
    const bool offset = lowest != highest;
    qx::ui::enableItems(this, {O::kOffset, O::kOffsetSpin}, offset);
    if (offset)
        Spin(this, O::kOffsetSpin)->setRange(std::min(lowest, highest), std::max(lowest, highest));
    m_offset = 0;
    QxShowItemInt(this, O::kOffset, 0);
    FillSourceCombo();
    return true;
}

// Takes the card's assignment as the truth and sets m_source from it. A channel that is not in the
// list is shown as None with m_source null, without a SetChannel call; the filter is then skipped,
// while the gain is still sent.
void QxGenChannelPage::FillSourceCombo()
{
    auto* list = qx::ui::item<QComboBox>(this, O::kSource);
    QxComboBoxSink sink(list);
    m_system.FillChannelCombo(sink, false, false, false, false, false);
    // Item data 0 turns into a null channel pointer in OnSourceSelected. The list is sorted, so
    // the row is addressed by the index AddString returns and later found by its data.
    sink.SetItemData(sink.AddString("None"), 0);
    m_source = m_card.GetChannel(m_output);
    const int at = m_source ? QxComboBoxSink::FindItemData(list, reinterpret_cast<std::intptr_t>(m_source)) : -1;
    if (at >= 0) {
        sink.SetCurSel(at);
    } else {
        m_source = nullptr;
        sink.SetCurSel(QxComboBoxSink::FindItemData(list, 0));
    }
    ApplyGain();
    ApplyFilter();
}

// No selection and None both give a null channel. m_source has to change before ApplyFilter, which
// tests it, and the card gets the channel before the gain and filter rows. Picking the same
// channel again sends nothing.
void QxGenChannelPage::OnSourceSelected()
{
    const std::optional<std::intptr_t> data = SelectedData(qx::ui::item<QComboBox>(this, O::kSource));
    auto* channel = data ? reinterpret_cast<QxChannel*>(*data) : nullptr;
    if (channel == m_source)
        return;
    m_source = channel;
    m_card.SetChannel(m_output, channel);
    ApplyGain();
    ApplyFilter();
}

void QxGenChannelPage::ApplyGain()
{
    if (const std::optional<std::intptr_t> row = SelectedData(qx::ui::item<QComboBox>(this, O::kGain)))
        m_card.SetChannelGainRow(m_output, *row);
}

// Needs a source channel, unlike ApplyGain, which sends its row for an output set to None as well.
void QxGenChannelPage::ApplyFilter()
{
    if (!m_source)
        return;
    if (const std::optional<std::intptr_t> row = SelectedData(qx::ui::item<QComboBox>(this, O::kFilter)))
        m_card.SetChannelFilterRow(m_output, *row);
}

void QxGenChannelPage::onOK()
{
    if (!qx::ui::item(this, O::kOffset)->isEnabled())
        return;  // a board without an offset range
    const std::optional<std::int64_t> typed = QxReadItemInt(this, O::kOffset);
    if (!typed) {
        qx::ui::beep();
        QxShowItemInt(this, O::kOffset, m_offset);
        return;
    }
    bool clamped = false;
    // The limits of -1000 and 1000 fit the 16-bit argument below, so the cast loses nothing: a
    // typed 1500 is sent as 1000.
    m_offset = QxClamp(*typed, -kMaxOffset, kMaxOffset, clamped);
    QxShowItemInt(this, O::kOffset, m_offset);
    m_card.SetChannelOffset(m_output, static_cast<std::int16_t>(m_offset));
}

// Like the burst arrows this changes the text alone, but it clamps to both ends on each step: a
// typed 5000 stepped down gives 4999 and then 1000.
void QxGenChannelPage::OnOffsetDelta(int delta)
{
    const std::int64_t value = QxReadItemInt(this, O::kOffset).value_or(m_offset);
    const std::int64_t next = std::clamp(delta > 0 ? value + 1 : value - 1, -kMaxOffset, kMaxOffset);
    qx::ui::setItemInt(this, O::kOffset, next);
    QxSetItemUnderline(this, O::kOffset, true);  // applied by the next OK
}

bool QxGenChannelPage::onCommand(std::uint32_t id, int code)
{
    switch (static_cast<int>(id)) {
        case O::kSource:
            if (code == qx::ui::CBN_SELCHANGE)
                OnSourceSelected();
            return true;
        case O::kGain:
            if (code == qx::ui::CBN_SELCHANGE)
                ApplyGain();
            return true;
        case O::kFilter:
            if (code == qx::ui::CBN_SELCHANGE)
                ApplyFilter();
            return true;
        case O::kOffsetSpin:
            if (code == qx::ui::UDN_DELTAPOS)
                if (const auto* n = notifyData<qx::ui::NotifyUpDown>()) {
                    OnOffsetDelta(n->delta);
                    setNotifyResult(1);
                }
            return true;
        default:
            return Page::onCommand(id, code);
    }
}

// ---------------------------------------------------------------------------
// Registration

QxGeneratorPages::QxGeneratorPages(QxPageTable& table)
{
    auto add = [this, &table](QxPageSlot slot, QxPageFactory factory) {
        m_registrations.push_back(std::make_unique<QxPageRegistration>(table, slot, std::move(factory)));
    };
    add(QxPageSlot::GeneratorCard, [](QWidget* parent, const QxPageOwner& owner) -> std::unique_ptr<IQxTablePage> {
        auto* card = dynamic_cast<QxGenCard*>(owner.generator);
        if (!card)
            return nullptr;
        // QxMakePageHandle puts the page in its handle before calling create(), so a page whose
        // start fails is deleted with the handle and the factory returns null.
        return QxMakePageHandle(new QxGenPrptPage(*card, parent));
    });
    add(QxPageSlot::GeneratorOutput, [](QWidget* parent, const QxPageOwner& owner) -> std::unique_ptr<IQxTablePage> {
        auto* card = dynamic_cast<QxGenCard*>(owner.generator);
        // The index counts from 0: with two outputs, 0 and 1 pass and 2 gives no page. The card is
        // tested first because the count is read from it.
        if (!card || !owner.system || owner.index < 0 || owner.index >= card->GetOutputCount())
            return nullptr;
        return QxMakePageHandle(new QxGenChannelPage(*owner.system, *card, owner.index, parent));
    });
    QxRegisterGeneratorKindPages(add);
}

QxGeneratorPages::~QxGeneratorPages() = default;
