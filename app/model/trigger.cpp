/*
 * Ties a trigger engine to its card. The trigger itself keeps the chosen source; slope, level,
 * sensitivity and bandwidth go to the card together with the trigger's own pointer, while depths
 * and timeout are asked of the card without it. A depth change saves the old pair when the step is
 * large enough, sets the card, then refreshes the super-resolution controls. The other methods
 * turn this state into texts, combo entries and the captured source. The card pointer is used
 * unchecked, so it must stay valid while the trigger is in use.
 */
#include "app/model/trigger.h"

#include <cmath>

#include "app/core/helpers.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/modelsinks.h"
#include "platform/text/text.h"

// Packs a source into one integer for a combo item: 0 is external, 1 is disabled, and other values
// are a channel's address. An existing channel object never has address 0 or 1, so the codes don't
// collide.
std::intptr_t QxTriggerSource::ToItemData() const
{
    switch (kind) {
        case Kind::External:
            return 0;
        case Kind::Channel:
            return reinterpret_cast<std::intptr_t>(channel);
        default:
            return 1;
    }
}

// Reverses ToItemData. The integer becomes a pointer without a check, so the channel must still
// exist when the source is used.
QxTriggerSource QxTriggerSource::FromItemData(std::intptr_t data)
{
    if (data == 0)
        return External();
    if (data == 1)
        return Disabled();
    return Of(reinterpret_cast<QxChannel*>(data));
}

QxTrigger::QxTrigger(QxCard* card, QxTriggerSource source) : m_card(card), m_source(source) {}

QxTrigger::~QxTrigger() = default;

bool QxTrigger::SetSource(QxTriggerSource source)
{
    const bool ok = m_card->SetTriggerSource(this, source);
    m_source = source;  // kept even when the card refused it
    return ok;
}

bool QxTrigger::SetSlope(std::int32_t slope) { return m_card->SetTriggerSlope(this, slope); }
bool QxTrigger::SetLevel(std::int32_t level) { return m_card->SetTriggerLevel(this, level); }
bool QxTrigger::SetSensitivity(std::int32_t value) { return m_card->SetTriggerSensitivity(this, value); }
bool QxTrigger::SetBandwidth(std::int32_t code) { return m_card->SetTriggerBandwidth(this, code); }

std::int32_t QxTrigger::GetMaxDepth() const
{
    // Capped before narrowing: a maximum of 4294967296 would otherwise turn into 0.
    return static_cast<std::int32_t>(std::min<std::int64_t>(m_card->GetMaxDepth(true), 0x7FFFFFFF));
}
std::int32_t QxTrigger::GetPostTriggerDepth() const { return m_card->GetPostTriggerDepth(); }
std::int32_t QxTrigger::GetPreTriggerDepth() const { return m_card->GetPreTriggerDepth(); }

void QxTrigger::AfterDepthChange()
{
    IQxSystemSeam* system = m_card->GetMaster()->GetSystem();
    IQxMainFrameSink* frame = QxMainFrameOf(system);
    if (frame)
        frame->FillSuperResCombo();
    IQxCardPage* page = system ? system->GetCardPage() : nullptr;
    if (page && frame) {
        const std::uint32_t factor = std::max<std::uint32_t>(frame->GetMaxSuperResFactor(), 1);
        int bits = 0;
        // Finds the smallest power of two that reaches the factor: 1 gives 0 bits, 16 gives 4, 20
        // gives 5. The limit of 32 ends the loop for factors above 2^31.
        while (bits < 32 && (std::uint64_t(1) << bits) < factor)
            ++bits;
        page->SetSuperResRange(bits);
    }
}

bool QxTrigger::SetPostTriggerDepth(std::int32_t depth)
{
    // Both depths are read before the card is touched, because the saved pair must be the one in
    // force before the change.
    const std::int32_t post = m_card->GetPostTriggerDepth();
    const std::int32_t pre = m_card->GetPreTriggerDepth();
    const std::int64_t diff = std::int64_t(depth) - post;
    // A step smaller than the granularity leaves the earlier saved pair alone: with a granularity
    // of 32, going from 1024 to 1030 saves nothing.
    if (std::llabs(diff) >= m_card->GetDepthGranularity())
        SetSavedDepths(pre, post);
    if (diff == 0)
        return true;
    const bool ok = m_card->SetPostTriggerDepth(depth);
    // Also runs when the card refused the depth; only an unchanged depth skips it, by the return
    // above.
    AfterDepthChange();
    return ok;
}

// Same sequence as SetPostTriggerDepth, with the step measured on the pre-trigger depth.
// SetSavedDepths takes pre before post in both.
bool QxTrigger::SetPreTriggerDepth(std::int32_t depth)
{
    const std::int32_t post = m_card->GetPostTriggerDepth();
    const std::int32_t pre = m_card->GetPreTriggerDepth();
    const std::int64_t diff = std::int64_t(depth) - pre;
    if (std::llabs(diff) >= m_card->GetDepthGranularity())
        SetSavedDepths(pre, post);
    if (diff == 0)
        return true;
    const bool ok = m_card->SetPreTriggerDepth(depth);
    AfterDepthChange();
    return ok;
}

std::string QxTrigger::GetLevelText() const
{
    const QxTriggerSource source = m_source;
    const double span = m_card->GetSourceSpan(source) / 1000.0;
    // Stretches level 0 to 255 onto 0 to 256, so that both ends reach half the span. With a span
    // of 2000, level 0 gives -1 V, 128 gives 0 V and 255 gives +1 V.
    const std::int32_t n = (m_card->GetTriggerLevel(this) * 256) / 255;
    double value = (n - 128) / 256.0 * span;
    std::string unit = "V";
    // Only a channel brings its own factor and unit; other sources stay in volts.
    if (source.IsChannel() && source.channel) {
        value *= source.channel->GetUnitFactor();
        unit = source.channel->GetUnits();
    }
    return FormatEngineeringValue(value, unit);
}

std::string QxTrigger::GetTimeoutText() const
{
    const std::int32_t ms = m_card->GetTriggerTimeout();
    // A timeout of -1 is shown as 0.01 s; other values are milliseconds, so 500 gives 0.5 s.
    return FormatEngineeringValue(ms == -1 ? 0.01 : ms / 1000.0, "s");
}

std::int32_t QxTrigger::GetCapturedLevel() const
{
    IDirectQuillscanControl* c = m_card->GetControl();
    const std::int32_t engine = m_card->GetTriggerIndex(this);
    // Without a control or an engine index the answer is 0, which a caller can't tell from a
    // captured level of 0.
    return c && engine >= 0 ? c->GetCaptruredLevel(engine) : 0;
}

QxTriggerSource QxTrigger::GetCapturedSource() const
{
    IDirectQuillscanControl* c = m_card->GetControl();
    const std::int32_t engine = m_card->GetTriggerIndex(this);
    if (!c || engine < 0)
        return QxTriggerSource::Disabled();
    const std::int16_t code = c->GetCaptruredSource(engine);
    if (code == 1 || code == 2) {
        QxCard* master = m_card->GetMaster();
        // Codes 1 and 2 count within one board, while the master numbers channels across boards.
        // With two channels per card, code 2 on the board two above the master gives 2 * 2 + 2 - 1
        // = 5.
        const std::int32_t index =
            (m_card->GetBoardNumberValue() - master->GetBoardNumberValue()) * m_card->GetChannelsPerCard() + code - 1;
        return QxTriggerSource::Of(master->GetChannel(index));
    }
    return code == 4 ? QxTriggerSource::External() : QxTriggerSource::Disabled();
}

void QxTrigger::FillSourceCombo(IQxComboSink& combo) const
{
    combo.ResetContent();
    // Stays -1, no selection, when the current source is not among the entries, such as a channel
    // outside this card's list.
    int selected = -1;
    // The engine's own card's channels: choosing one sources this card's
    // input of that number.
    const std::int32_t count = m_card->GetTriggerChannelCount();
    const auto& channels = m_card->GetChannels();
    for (std::int32_t i = 0; i < count && std::size_t(i) < channels.size(); ++i) {
        QxChannel* c = channels[std::size_t(i)].get();
        const int item = combo.AddString(c->GetDisplayName(true));
        combo.SetItemData(item, QxTriggerSource::Of(c).ToItemData());
        if (m_source.IsChannel() && m_source.channel == c)
            selected = item;
    }
    // Only engine 0 is offered the external input. The item data 0 here and 1 below are the codes
    // of ToItemData.
    if (m_card->GetTriggerIndex(this) == 0) {
        const int item = combo.AddString("External");
        combo.SetItemData(item, 0);
        if (m_source.kind == QxTriggerSource::Kind::External)
            selected = item;
    }
    const int item = combo.AddString("Disable");
    combo.SetItemData(item, 1);
    if (m_source.kind == QxTriggerSource::Kind::Disabled)
        selected = item;
    combo.SetCurSel(selected);
}

// Unit 0 gives the plain count, 1 the percentage of the card's maximum, 2 the duration; other
// units give an empty text. A depth of 2048 with a maximum of 8192 reads 25.00 in unit 1, and a
// maximum of 0 reads 0.00 instead of dividing by it.
std::string QxTrigger::DepthText(std::int64_t depth, std::int32_t unit) const
{
    switch (unit) {
        case 0:
            return qx::format("%d", depth);
        case 1: {
            const std::int64_t most = m_card->GetMaxDepth(true);
            return qx::format("%.2f", most > 0 ? static_cast<double>(depth) * 100.0 / static_cast<double>(most) : 0.0);
        }
        case 2:
            return FormatEngineeringValue(static_cast<double>(depth) * m_card->GetSamplePeriod(), "s");
        default:
            return {};
    }
}

std::string QxTrigger::GetPostTriggerText(std::int32_t unit) const { return DepthText(GetPostTriggerDepth(), unit); }
std::string QxTrigger::GetPreTriggerText(std::int32_t unit) const { return DepthText(GetPreTriggerDepth(), unit); }

std::string QxTrigger::GetMaxDepthText(std::int32_t unit) const
{
    // Taken from the card in 64 bits, since GetMaxDepth would cap it at 0x7FFFFFFF.
    const std::int64_t most = m_card->GetMaxDepth(true);
    switch (unit) {
        case 0:
            // The clamp keeps the cast to 32 bits from wrapping: 5000000000 is shown as
            // 4294967295, a negative value as 0.
            return FormatMemorySize(static_cast<std::uint32_t>(std::clamp<std::int64_t>(most, 0, 0xFFFFFFFF)));
        case 1:
            return qx::format("%.2f", 100.0);
        case 2:
            return DepthText(most, 2);
        default:
            return {};
    }
}
