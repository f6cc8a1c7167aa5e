// The settings composite "Channel %02d": what each kind of channel saves,
// the declaration a restore reads into, the restores per kind with their
// progress lines and result codes, and the defaults of card inputs.
#include "app/model/channelsettings.h"
#include "app/model/settingleaves.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <filesystem>
#include <numeric>
#include <optional>
#include <system_error>
#include <utility>

#include <QString>

#include "app/core/helpers.h"
#include "app/core/settings.h"
#include "app/model/appcontext.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/channelfiledialogsink.h"
#include "app/model/multifile.h"
#include "app/model/system.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/signals/avgbuffer.h"
#include "app/signals/subbuffer.h"
#include "hardware/capabilities/boardcap.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

namespace {

// Setting ids of a channel.
namespace ChannelId {
// Ids 0 and 1 are handled by RestoreDefault, 2 to 6 by RestoreInputDefault. All matches each step
// in both.
constexpr std::int32_t EngUnits = 0, Units = 1, Range = 2, Impedance = 3, Coupling = 4, DiffInput = 5, Invert = 6,
                       All = DefaultRestoreRequest::kAllChannel;
}

using qxsettingleaf::loaded;
using qxsettingleaf::put;

std::string compositeName(std::int32_t index) { return qx::format(qxres::loadString(IDS_CHANNEL_SECTION), index); }
std::string channelName(std::int32_t number) { return qx::format(qxres::loadString(IDS_CHANNEL_NAME_FORMAT), number); }

void channelMessage(std::uint32_t id, const std::string& arg = {})
{
    qx::ui::messageBox(QString::fromStdString(qx::format(qxres::loadString(id), arg)));
}

// Declared ahead because RestoreSettings calls it before its definition; the default argument may
// stand only here.
std::int16_t accept(QxSystem& system, std::unique_ptr<QxChannel> ch, const QxCompositeSettingValue& c, QxChannel** out,
                    bool withTrace = true);

}  // namespace

// Returns row indexes, largest span first. Spans of 400, 1000 and 200 give 1, 0, 2. The stable
// sort keeps rows of equal span in table order, so a saved rank leads to the same row each time.
std::vector<std::int32_t> QxRangeRowsBySpan(const std::vector<RangeTableRow>& table)
{
    std::vector<std::int32_t> order(table.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return table[std::size_t(a)].span_uv > table[std::size_t(b)].span_uv;
    });
    return order;
}

// ---------------------------------------------------------------------------
// Save and declare
// ---------------------------------------------------------------------------

void QxChannel::SaveSettings(QxCompositeSettingValue& parent, std::int32_t index)
{
    // The index names the composite, while the channel's number is stored inside under "Name". The
    // two need not agree: RestoreFromSetup finds composites by index and reads the number from the
    // key.
    auto* c = new QxCompositeSettingValue(compositeName(index), &parent);
    put<QxShortSettingValue>(c, "Name", std::int16_t{0x7fff}, static_cast<std::int16_t>(m_number));
    put<QxShortSettingValue>(c, "Type", std::int16_t{0x7fff}, static_cast<std::int16_t>(m_type));
    put<QxUIntSettingValue>(c, "Color", 0xFFFFFFFFu, static_cast<std::uint32_t>(m_color));
    put<QxStringSettingValue>(c, "EngUnits", std::string(), m_units);
    put<QxDoubleSettingValue>(c, "Units", DBL_MAX, m_unitFactor);
    // A missing source is written as the word "None", which RestoreMathChannel reads back as no
    // second operand.
    const auto sourceName = [](QxChannel* s) { return s ? s->GetDisplayName(false) : std::string("None"); };
    switch (m_type) {
        case kQxChannelCard: {
            // The range is saved as the count of rows with a larger span, which does not depend on
            // the order of the table. With spans of 10000, 4000 and 2000 mV and a full scale of
            // 4000 mV the rank is 1. Rows of equal span share a rank, and the restore then takes
            // the first of them.
            std::int16_t rank = 0;
            for (const RangeTableRow& row : m_rangeTable)
                if (row.span_uv / 1000.0 > m_fullScaleMv)
                    ++rank;
            put<QxShortSettingValue>(c, "Range", std::int16_t{0x7fff}, rank);
            put<QxShortSettingValue>(c, "Impedance", std::int16_t{0x7fff}, static_cast<std::int16_t>(m_impedance));
            put<QxShortSettingValue>(c, "Coupling", std::int16_t{0x7fff}, static_cast<std::int16_t>(m_coupling));
            put<QxBoolSettingValue>(c, "DiffInput", false, m_differential);
            // Takes the state requested from the control, which IsInvertRequested replaces with
            // the channel's own state when there is no control.
            put<QxBoolSettingValue>(c, "Invert", false, IsInvertRequested());
            break;
        }
        case kQxChannelSub:
            put<QxStringSettingValue>(c, "Source", std::string(), sourceName(m_source1));
            // A condition that is not set writes no composite.
            if (m_startCondition)
                m_startCondition->SaveSettings(*new QxCompositeSettingValue("StartCond", c));
            if (m_finishCondition)
                m_finishCondition->SaveSettings(*new QxCompositeSettingValue("FinishCond", c));
            break;
        case kQxChannelMath:
            put<QxShortSettingValue>(c, "OpCode", std::int16_t{0x7fff}, static_cast<std::int16_t>(m_mathOperation));
            put<QxStringSettingValue>(c, "Source1", std::string(), sourceName(m_source1));
            put<QxStringSettingValue>(c, "Source2", std::string(), sourceName(m_source2));
            break;
        case kQxChannelFile:
            put<QxStringSettingValue>(c, "Filename", std::string(), m_filePath);
            break;
        case kQxChannelAverage:
            put<QxStringSettingValue>(c, "Source", std::string(), sourceName(m_source1));
            if (auto* avg = dynamic_cast<QxAvgBuffer*>(m_buffer)) {
                // The requested parameters: the active ones lag behind until
                // the next restart (a new channel shows one acquisition first).
                // Only this thread writes them, so it reads them without the
                // buffer's lock, which the worker may hold for long.
                const QxControlVertAvgInfo& requested = avg->GetRequestedParameters();
                requested.SaveSettings(*new QxCompositeSettingValue(std::string(kAvgParamComposite), c));
            }
            break;
        case kQxChannelZoom:
            // RestoreZoomChannel accepts only inputs 1 to 2 and window numbers 0 to 3 from these
            // keys.
            put<QxIntSettingValue>(c, "ZoomNumberInCard", INT_MAX, m_numberOnCard);
            put<QxIntSettingValue>(c, "ZoomNumber", INT_MAX, m_zoomNumber);
            break;
        default:  // generator waveforms: the common keys only; playback kinds add their own
            break;
    }
}

// Declares the keys of all kinds at once, because the kind is known only after "Type" has been
// read. A key that SaveSettings gains for some kind has to be added here under the same name and
// value type for a restore to see it.
void QxChannel::DeclareSettings(QxCompositeSettingValue& parent, std::int32_t index)
{
    auto* c = new QxCompositeSettingValue(compositeName(index), &parent);
    new QxShortSettingValue("Name", c, 0x7fff);
    new QxShortSettingValue("Type", c, 0x7fff);
    new QxUIntSettingValue("Color", c, 0xFFFFFFFFu);
    new QxStringSettingValue("EngUnits", c);
    new QxDoubleSettingValue("Units", c, DBL_MAX);
    new QxShortSettingValue("Range", c, 0x7fff);
    new QxShortSettingValue("Impedance", c, 0x7fff);
    new QxShortSettingValue("Coupling", c, 0x7fff);
    new QxBoolSettingValue("DiffInput", c, false);
    new QxBoolSettingValue("Invert", c, false);
    new QxStringSettingValue("Filename", c);
    new QxShortSettingValue("OpCode", c, 0x7fff);
    new QxStringSettingValue("Source1", c);
    new QxStringSettingValue("Source2", c);
    new QxIntSettingValue("ZoomNumberInCard", c, INT_MAX);
    new QxIntSettingValue("ZoomNumber", c, INT_MAX);
    new QxStringSettingValue("Source", c);
    // SaveSettings does not write these keys; they are declared for the composite that
    // RestoreSettings hands to the playback restore.
    for (const char* key : {"InitialName", "AsPath", "Mask", "SplitPath", "Seperator"})
        new QxStringSettingValue(key, c);
    // The nested composites carry the names under which SaveSettings writes them and
    // RestoreSubChannel looks them up.
    QxSubChannelLimit::DeclareSettings(*new QxCompositeSettingValue("StartCond", c));
    QxSubChannelLimit::DeclareSettings(*new QxCompositeSettingValue("FinishCond", c));
    QxControlVertAvgInfo::DeclareSettings(*new QxCompositeSettingValue(std::string(kAvgParamComposite), c));
}

// ---------------------------------------------------------------------------
// Defaults and refused values
// ---------------------------------------------------------------------------

void QxChannel::RestoreDefault(const DefaultRestoreRequest& request)
{
    // Handles the two unit settings only; ids of input settings fall through without effect.
    const std::int32_t id = request.settingId;
    if (id == ChannelId::EngUnits || id == ChannelId::All) {
        // The report gets a request of its own naming the single key, so a restore of all settings
        // still announces each one. It goes out before the value changes.
        QxRestoreReport::ShowRestoringDefault(
            DefaultRestoreRequest{request.objectText, "EngUnits", request.composite, 0});
        SetUnits("Volts");
    }
    if (id == ChannelId::Units || id == ChannelId::All) {
        QxRestoreReport::ShowRestoringDefault(DefaultRestoreRequest{request.objectText, "Units", request.composite, 1});
        SetUnitFactor(1.0);
    }
}

// Gets the defaults from the driver library and applies them through the ordinary setters, so they
// pass the same checks as values from the user. The range must come first: SetImpedance and
// SetCoupling test their value against the row selected at that moment.
void QxChannel::RestoreInputDefault(const DefaultRestoreRequest& request)
{
    if (!m_card || m_type != kQxChannelCard)
        return;
    // Works on a copy; the card's own record changes only through the setters below. The flag
    // passed with it is 1 for a card that is its own master.
    tarn_driver_info_type def = m_card->GetRecord();
    ::MakeDefaultSettingsForCard(&def, m_card->GetMaster() == m_card ? 1 : 0);
    const bool first = m_numberOnCard == 1;
    const std::int32_t id = request.settingId;
    // Returns whether the setting was asked for, by its id or by All, and announces it as a side
    // effect before the caller sets it.
    const auto step = [&](std::int32_t step, const char* key) {
        if (id != step && id != ChannelId::All)
            return false;
        QxRestoreReport::ShowRestoringDefault(DefaultRestoreRequest{request.objectText, key, request.composite, step});
        return true;
    };
    if (step(ChannelId::Range, "Range")) {
        const std::uint16_t code = first ? def.chan1_range : def.chan2_range;
        // Starts one past the end, so a default code that no row carries makes SelectRange fall
        // back to the last row.
        std::int32_t row = static_cast<std::int32_t>(m_rangeTable.size());
        for (std::size_t i = 0; i < m_rangeTable.size(); ++i)
            if (m_rangeTable[i].index == static_cast<std::int16_t>(code)) {
                row = static_cast<std::int32_t>(i);
                break;
            }
        SelectRange(row);
    }
    if (step(ChannelId::Impedance, "Impedance"))
        SetImpedance(first ? def.chan1_range_bit : def.chan2_range_bit);
    if (step(ChannelId::Coupling, "Coupling"))
        SetCoupling(first ? def.chan1_coupling : def.chan2_coupling);
    // Only bit 7 of the flag word decides; 0x80 gives true whatever the other bits are.
    if (step(ChannelId::DiffInput, "DiffInput"))
        SetDifferentialInput(((first ? def.chan1_input : def.chan2_input) & 0x80) != 0);
    if (step(ChannelId::Invert, "Invert"))
        SetInvert(false);
}

void QxChannel::RestoreAllInputDefaults()
{
    RestoreInputDefault(DefaultRestoreRequest{"Channel", "All", nullptr, ChannelId::All});
}

// Lets the report sink decide what happens to a refused value. Returns true only when all input
// defaults were restored, which also replaces settings that had been restored before the refused
// one.
bool QxChannel::ReportRestoreFailure(const DefaultRestoreRequest& request)
{
    const std::int32_t answer = QxRestoreReport::ReportCouldNotReset(request);
    if (answer == QxRestoreReportSink::RestoreThisDefault) {
        RestoreInputDefault(request);
        return false;
    }
    if (answer == QxRestoreReportSink::RestoreAllDefaults) {
        RestoreInputDefault(DefaultRestoreRequest{request.objectText, "All", request.composite, ChannelId::All});
        return true;
    }
    // With any other answer the input keeps the setting it had.
    return false;
}

// ---------------------------------------------------------------------------
// Restore
// ---------------------------------------------------------------------------

QxChannelRestorePass::QxChannelRestorePass(QxSystem& system, QxPlaybackChannelRestore playback)
    : m_system(system), m_playback(playback ? std::move(playback) : QxPlaybackChannelRestore(&QxRestorePlaybackChannel))
{}

// Keeps a plain pointer, so the composite must stay alive until RetryPending has run. A second
// composite under the same name replaces the first.
void QxChannelRestorePass::AddPendingChannelSettings(const std::string& name, QxCompositeSettingValue* composite)
{
    m_pending[name] = composite;
}

QxCompositeSettingValue* QxChannelRestorePass::FindPendingChannelSettings(const std::string& name) const
{
    auto it = m_pending.find(name);
    return it == m_pending.end() ? nullptr : it->second;
}

// The first pass over one composite. A channel whose source does not exist yet is put aside here,
// and RetryPending tries it again once the other channels have been through.
std::int16_t QxChannelRestorePass::RestoreFromSetup(std::int32_t index, QxCompositeSettingValue& systemComposite)
{
    QxCompositeSettingValue* c = systemComposite.FindComposite(compositeName(index));
    // A composite that is absent or was not read counts as incomplete, not as failed.
    if (!c || !c->IsLoaded())
        return kIncomplete;
    const std::int16_t result = RestoreSettings(*c, true);
    // The key has to be the text by which other channels name this one as their source, because
    // Missing searches the map with that text.
    if (result == kDeferred)
        AddPendingChannelSettings(channelName(loaded<std::int16_t>(*c, "Name").value_or(0)), c);
    return result;
}

// Goes round the waiting channels until a whole round restores none. If channel 5 needs 7 and both
// wait, the first round defers 5 and restores 7, and the second restores 5. Two channels that need
// each other are both deferred in a round without progress, which ends the loop.
std::vector<std::string> QxChannelRestorePass::RetryPending()
{
    bool progress = true;
    while (progress && !m_pending.empty()) {
        progress = false;
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            // RestoreSettings does not add to the map itself, so the iterator stays valid across
            // the call.
            const std::int16_t r = RestoreSettings(*it->second, false);
            if (r == kDeferred) {
                ++it;
                continue;
            }
            // Only a restored channel can be the source another one waits for, so a failure brings
            // no further round. The entry is dropped either way.
            progress = progress || r == kRestored;
            it = m_pending.erase(it);
        }
    }
    // Names only the channels still waiting for a source; those that failed outright were erased
    // above and are not in the list.
    std::vector<std::string> left;
    for (const auto& [name, unused] : m_pending)
        left.push_back(name);
    // Leaves no pointers to composites behind once the pass is over.
    m_pending.clear();
    return left;
}

// In the first pass every missing source may still come, so the channel waits. Later it waits only
// while the source is itself pending, and fails otherwise.
std::int16_t QxChannelRestorePass::Missing(const std::string& name, bool firstPass) const
{
    return firstPass || FindPendingChannelSettings(name) ? kDeferred : kFailed;
}

// Dispatches on the saved kind, then applies what all kinds share, colour and units, to the
// channel left in m_last. A restore method must set m_last for that second part to run.
std::int16_t QxChannelRestorePass::RestoreSettings(QxCompositeSettingValue& c, bool firstPass)
{
    const std::int16_t number = loaded<std::int16_t>(c, "Name").value_or(0);
    const std::string text = qx::format("Channel %i", number);
    const std::int16_t type = loaded<std::int16_t>(c, "Type").value_or(0x7fff);
    // Indexed by the channel type, with an unused entry at 0. A new kind needs an entry here and a
    // higher bound in the test below.
    static const char* const kinds[] = {nullptr,
                                        ": Restoring hardware channel",
                                        ": Restoring sub-channel",
                                        ": Restoring math channel",
                                        ": Restoring file channel",
                                        ": Restoring average channel",
                                        ": Restoring AutoSave channel",
                                        ": Restoring Zoom channel",
                                        ": Restoring Multi File channel"};
    if (type >= 1 && type <= 8)
        if (QxRestoreReportSink* sink = QxRestoreReport::Sink())
            sink->ShowProgress(text + kinds[type]);
    // Cleared for each composite, so a failure cannot pass this one's colour and units to the
    // channel restored before it.
    m_last = nullptr;
    std::int16_t result = kFailed;
    switch (type) {
        case kQxChannelCard:
            result = RestoreCardChannel(c);
            break;
        case kQxChannelSub:
            result = RestoreSubChannel(c, firstPass, false);
            break;
        case kQxChannelAverage:
            result = RestoreSubChannel(c, firstPass, true);
            break;
        case kQxChannelMath:
            result = RestoreMathChannel(c, firstPass);
            break;
        case kQxChannelFile:
            result = RestoreFileChannel(c);
            break;
        case kQxChannelZoom:
            result = RestoreZoomChannel(c);
            break;
        case kQxChannelAutoSavePlayback:
        case kQxChannelMultiFile: {
            // The playback kinds are made by their own classes.
            QxPlaybackRestoreResult made = m_playback(type, m_system, c);
            if (made.result == kRestored && !made.channel)
                return kRestored;  // the composite names no series
            // On success accept takes over the channel and fills m_last. Results other than
            // restored and incomplete become failed, so a playback channel is not put aside for a
            // retry.
            result = made.result == kRestored     ? accept(m_system, std::move(made.channel), c, &m_last)
                     : made.result == kIncomplete ? std::int16_t{kIncomplete}
                                                  : std::int16_t{kFailed};
            if (result != kRestored) {
                if (QxRestoreReportSink* sink = QxRestoreReport::Sink())
                    sink->ReportError(text + " - Could not restore Multi File channel", &c);
                if (result != kIncomplete)
                    result = kFailed;
            }
            break;
        }
        default:
            result = kFailed;
            break;
    }
    // Without a channel there is nothing to colour or scale, and a result of restored would be
    // untrue, so it turns into failed.
    if (!m_last)
        return result == kRestored ? std::int16_t{kFailed} : result;

    QxChannel& ch = *m_last;
    // A missing colour leaves the channel with the one it already has.
    if (auto color = loaded<std::uint32_t>(c, "Color")) {
        if (QxRestoreReportSink* sink = QxRestoreReport::Sink())
            sink->ShowProgress(text + ": Restoring channel color");
        ch.SetColor(static_cast<QxColorRef>(*color), false);
    }
    if (QxRestoreReportSink* sink = QxRestoreReport::Sink())
        sink->ShowProgress(text + "Units");
    // Unlike the unit text below, a missing factor is set to its default of 1.0 and reported.
    if (auto factor = loaded<double>(c, "Units"))
        ch.SetUnitFactor(*factor);
    else
        ch.RestoreDefault(DefaultRestoreRequest{text, "Units", &c, ChannelId::Units});
    if (QxRestoreReportSink* sink = QxRestoreReport::Sink())
        sink->ShowProgress(text + "EngUnits");
    // A missing unit text keeps the text the channel got at creation (an
    // empty one reads back as missing).
    if (auto units = loaded<std::string>(c, "EngUnits"))
        ch.SetUnits(*units);
    return result;
}

// Card inputs already exist in the system, so this adjusts the channel found there and creates
// none. A refused or missing setting does not change the result: it is dealt with on the spot, by
// a question or by its default, and the next setting follows.
std::int16_t QxChannelRestorePass::RestoreCardChannel(QxCompositeSettingValue& c)
{
    const auto number = loaded<std::int16_t>(c, "Name");
    if (!number)
        return kIncomplete;
    // Numbers count from 1 and positions from 0: channel 3 is at position 2. Zero and negative
    // numbers find no channel.
    QxChannel* ch = *number >= 1 ? m_system.GetChannelAt(*number - 1) : nullptr;
    if (!ch || ch->GetType() != kQxChannelCard)
        return kFailed;
    m_last = ch;
    const std::string prefix = m_system.GetSystemName() + ":  Restoring " + channelName(*number) + " ";
    const std::string objectText = qx::format("Channel %i", *number);
    const auto request = [&](const char* key, std::int32_t id) {
        return DefaultRestoreRequest{objectText, key, &c, id};
    };
    const auto show = [&](const char* key) {
        if (QxRestoreReportSink* sink = QxRestoreReport::Sink())
            sink->ShowProgress(prefix + key);
    };

    // The range is restored before impedance and coupling because their setters check against the
    // selected row. In another order, valid saved values could be refused on account of the old
    // range.
    show("Range");
    if (auto rank = loaded<std::int16_t>(c, "Range")) {
        // The key counts the rows with a larger span: the row at that
        // position of the table ordered by span.
        const auto order = QxRangeRowsBySpan(ch->GetRangeTable());
        // The rank is checked before it is used as an index. With spans of 400, 1000 and 200 the
        // order is 1, 0, 2, so rank 1 selects row 0.
        const bool ok =
            *rank >= 0 && static_cast<std::size_t>(*rank) < order.size() && ch->SelectRange(order[std::size_t(*rank)]);
        if (!ok)
            ch->ReportRestoreFailure(request("Range", ChannelId::Range));
    } else {
        ch->RestoreInputDefault(request("Range", ChannelId::Range));
    }
    show("Impedance");
    if (auto v = loaded<std::int16_t>(c, "Impedance")) {
        // A negative number turns into a large unsigned one, -1 into 65535, and SetImpedance
        // refuses it like any other unknown code.
        if (!ch->SetImpedance(static_cast<std::uint16_t>(*v)))
            ch->ReportRestoreFailure(request("Impedance", ChannelId::Impedance));
    } else {
        ch->RestoreInputDefault(request("Impedance", ChannelId::Impedance));
    }
    show("Coupling");
    if (auto v = loaded<std::int16_t>(c, "Coupling")) {
        if (!ch->SetCoupling(static_cast<std::uint16_t>(*v)))
            ch->ReportRestoreFailure(request("Coupling", ChannelId::Coupling));
    } else {
        ch->RestoreInputDefault(request("Coupling", ChannelId::Coupling));
    }
    show("DiffInput");
    if (auto v = loaded<bool>(c, "DiffInput")) {
        if (!ch->SetDifferentialInput(*v))
            ch->ReportRestoreFailure(request("DiffInput", ChannelId::DiffInput));
    } else {
        ch->RestoreInputDefault(request("DiffInput", ChannelId::DiffInput));
    }
    show("Invert");
    // SetInvert reports no result, so this setting has no failure branch.
    if (auto v = loaded<bool>(c, "Invert"))
        ch->SetInvert(*v);
    else
        ch->RestoreInputDefault(request("Invert", ChannelId::Invert));
    // One refresh after all settings, so the bar shows the final state.
    if (IQxChannelPropertyBar* bar = ch->GetPropertyBar())
        bar->Refresh();
    return kRestored;
}

namespace {

// Numbers the new channel and hands it to the system with a trace; the
// channel is deleted when it has no record or the system refuses it.
std::int16_t accept(QxSystem& system, std::unique_ptr<QxChannel> ch, const QxCompositeSettingValue& c, QxChannel** out,
                    bool withTrace)
{
    // Checked before anything else: a channel without a saved number is dropped before the system
    // hears of it.
    const auto number = loaded<std::int16_t>(c, "Name");
    if (!number)
        return QxChannelRestorePass::kIncomplete;
    ch->SetNumber(*number);
    // The record count is tested first, so an empty channel is never offered to the system.
    // AddChannel gets the plain pointer while ch still owns the channel; release follows only on
    // success, so a refused channel is deleted once, on return.
    if (ch->GetRecordCount() < 1 || !system.AddChannel(ch.get(), withTrace ? nullptr : QxSystem::NoDisplay()))
        return QxChannelRestorePass::kFailed;
    *out = ch.release();
    return QxChannelRestorePass::kRestored;
}

}  // namespace

// Shared by sub-channels and averages, which differ only in the parameters they are built from.
// The source must exist first, since the constructor takes a pointer to it.
std::int16_t QxChannelRestorePass::RestoreSubChannel(QxCompositeSettingValue& c, bool firstPass, bool average)
{
    const auto sourceName = loaded<std::string>(c, "Source");
    if (!sourceName)
        return kIncomplete;
    QxChannel* source = m_system.FindChannel(*sourceName);
    if (!source)
        return Missing(*sourceName, firstPass);
    // accept checks this too, but testing it here avoids building a channel that would be thrown
    // away.
    if (!loaded<std::int16_t>(c, "Name"))
        return kIncomplete;
    std::unique_ptr<QxChannel> ch;
    if (average) {
        const QxCompositeSettingValue* p = c.FindComposite(std::string(kAvgParamComposite));
        // Without the parameter composite the average gets default parameters; the start and
        // finish conditions below are treated likewise.
        const QxControlVertAvgInfo info = p ? QxControlVertAvgInfo(*p) : QxControlVertAvgInfo();
        ch = std::make_unique<QxChannel>(&m_system, source, info);
    } else {
        const QxCompositeSettingValue* s = c.FindComposite("StartCond");
        const QxCompositeSettingValue* f = c.FindComposite("FinishCond");
        const QxSubChannelLimit start = s ? QxSubChannelLimit(*s) : QxSubChannelLimit();
        const QxSubChannelLimit finish = f ? QxSubChannelLimit(*f) : QxSubChannelLimit();
        ch = std::make_unique<QxChannel>(&m_system, source, start, finish);
    }
    return accept(m_system, std::move(ch), c, &m_last);
}

std::int16_t QxChannelRestorePass::RestoreMathChannel(QxCompositeSettingValue& c, bool firstPass)
{
    // A missing code becomes 0, which the range test below rejects.
    const std::int16_t op = loaded<std::int16_t>(c, "OpCode").value_or(0);
    const auto name1 = loaded<std::string>(c, "Source1");
    if (!name1)
        return kIncomplete;
    QxChannel* source1 = m_system.FindChannel(*name1);
    if (!source1)
        return Missing(*name1, firstPass);
    const auto name2 = loaded<std::string>(c, "Source2");
    if (!name2)
        return kIncomplete;
    // The word "None" is a valid second operand and gives a null source; any other name that is
    // not found makes the channel wait or fail.
    QxChannel* source2 = *name2 == "None" ? nullptr : m_system.FindChannel(*name2);
    if (!source2 && *name2 != "None")
        return Missing(*name2, firstPass);
    // Tested after the sources, so a channel with a bad code and a missing source is first put
    // aside and fails only once the source is there.
    if (op < 1 || op > 7)
        return kFailed;
    return accept(m_system, std::make_unique<QxChannel>(&m_system, source1, op, source2), c, &m_last);
}

std::int16_t QxChannelRestorePass::RestoreFileChannel(QxCompositeSettingValue& c)
{
    const auto file = loaded<std::string>(c, "Filename");
    if (!file)
        return kIncomplete;
    if (file->empty())
        return kFailed;
    // Only regular files are probed: a pipe or a device is never opened.
    std::error_code ec;
    // Filled in by the probe. They stay 0 when the file is not regular, because the probe is then
    // skipped.
    std::int32_t records = 0, pre = 0, post = 0;
    // The overload with an error code does not throw; a path that cannot be examined counts as not
    // regular.
    const bool regular = std::filesystem::is_regular_file(std::filesystem::path(*file), ec);
    const bool fits = regular && ProbeSignalFile(*file, records, pre, post);
    // The record count separates the two reasons for a failed probe: below 1 the file is no signal
    // file, while 1 or more means it is readable but does not fit.
    if (!regular || records < 1) {
        channelMessage(IDS_NOT_A_SIGNAL_FILE, *file);
        return kFailed;
    }
    std::int32_t first = 0;
    if (!fits) {
        // Too large for the memory limit: the part the user chooses, or none.
        QxAppContext* context = m_system.GetContext();
        IQxChannelFileDialogs* dialogs = context ? context->ChannelFileDialogs() : nullptr;
        // Without a context or a dialog provider there is no selection, and the channel fails just
        // as when the user declines.
        const std::optional<QxPartialLoadSelection> part =
            dialogs ? dialogs->PartialLoad(*file, records, pre, post) : std::nullopt;
        if (!part)
            return kFailed;
        // The user's part replaces the probed counts as a whole; a file that fits is loaded from
        // record 0 with the counts of the probe.
        first = part->firstRecord;
        records = part->recordCount;
        pre = part->preSamples;
        post = part->postSamples;
    }
    return accept(m_system, std::make_unique<QxChannel>(&m_system, *file, first, records, pre, post), c, &m_last);
}

// A zoom channel is built from the card, not from another channel, so it never has to wait for a
// source and is not deferred.
std::int16_t QxChannelRestorePass::RestoreZoomChannel(QxCompositeSettingValue& c)
{
    // The fallbacks 0 and -1 lie outside the ranges tested below, so a missing key ends in the
    // failure message.
    const std::int32_t input = loaded<std::int32_t>(c, "ZoomNumberInCard").value_or(0);
    const std::int32_t window = loaded<std::int32_t>(c, "ZoomNumber").value_or(-1);
    QxCard* card = m_system.GetCard();
    const bool valid = card && input >= 1 && input <= 2 && window >= 0 && window <= 3;
    std::unique_ptr<QxChannel> ch = valid ? std::make_unique<QxChannel>(card, input, window) : nullptr;
    // The channel is added without a trace. As in accept, it is released only after the system has
    // taken it, and otherwise deleted on return.
    if (ch && ch->GetRecordCount() >= 1 && m_system.AddChannel(ch.get(), QxSystem::NoDisplay())) {
        // The number is optional here: without one the channel keeps the number it has after being
        // added.
        if (auto number = loaded<std::int16_t>(c, "Name"))
            ch->SetNumber(*number);
        m_last = ch.release();
        return kRestored;
    }
    channelMessage(IDS_CANNOT_LOAD_CHANNEL);
    return kFailed;
}
