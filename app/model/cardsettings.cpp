// The settings composite "Card" of a card system: its keys with the
// "Trigger%d" composites of every engine, how they are saved, declared and
// restored, and the board's defaults of every setting.
#include <cfloat>
#include <climits>
#include <optional>
#include <string>

#include <QString>

#include "app/core/settings.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/modelsinks.h"
#include "app/model/settingleaves.h"
#include "app/model/setuppages.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "hardware/capabilities/boardcap.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

namespace {

// DeclareSettings declares this many composites and RestoreSettings looks for no more, so both
// loops have to use the same limit. An engine counted past 32 is treated on restore like one whose
// composite is absent.
constexpr std::int32_t kMaxTriggerComposites = 32;
constexpr const char* kTriggerSettings = "Trigger Settings";

// Setting ids of the card.
namespace Id {
// These numbers choose the step that RestoreDefault runs, so each one must match its wants() or id
// test there. 8 and 9 are not named here because RestoreSettings passes them as plain numbers for
// SuperResMode and SuperResBits.
constexpr std::int32_t SampleRate = 0, ExternalClock = 1, ExternalRate = 2, SkipCount = 3, Mode = 4, MulRec = 5,
                       MulRecCount = 6, TriggerTimeout = 7, EnablePreTrigger = 10, PreTriggerSize = 11,
                       PostTriggerSize = 12, TriggerFineMode = 13, TriggerSource = 14, TriggerSlope = 15,
                       TriggerLevel = 16, TriggerCoupling = 17, TriggerRange = 18, TriggerSense = 19,
                       TriggerBandwidth = 20, All = DefaultRestoreRequest::kAllCard;
}  // namespace Id

using qxsettingleaf::loaded;
using qxsettingleaf::put;

// Declaring, saving and restoring all build the key here, so the names cannot drift apart.
// Counting starts at 1: the first engine is "Trigger1".
std::string triggerName(std::int32_t n) { return qx::format("Trigger%d", n); }

std::string cardObjectText(QxCard& card)
{
    return qx::format(qxres::loadString(IDS_CARD_NAME_FORMAT), card.GetBoardNumberValue()) + ' ' + card.GetName();
}

// Every engine of the card system: the master's first, then each slave's.
template <class F>
void forEachEngine(QxCard& master, F&& f)
{
    // The callback gets the card that owns the engine, not the master, since slopes, levels and
    // source codes are read and set through the owning card.
    auto visit = [&](QxCard& card) {
        for (const auto& t : card.GetTriggers())
            f(card, *t);
    };
    // The visiting order gives each engine its number in the saved settings. With two engines on
    // the master and two on one slave, the slave's are "Trigger3" and "Trigger4". Changing the
    // order would restore saved triggers onto other engines.
    visit(master);
    for (const auto& slave : master.GetSlaves())
        visit(*slave);
}

// Turns a saved or default source code back into a source. Channel codes count from 1 within the
// given card, so a slave's code must be resolved with that slave and not with the master.
QxTriggerSource sourceOfCode(QxCard& card, std::int32_t code)
{
    if (code == tarn::kSourceExternal)
        return QxTriggerSource::External();
    if (code == tarn::kSourceNone)
        return QxTriggerSource::Disabled();
    const auto& channels = card.GetChannels();
    // Code 2 gives channels[1]. The lower bound comes first because 0 would pass the size test and
    // then index before the first element. A code above the channel count, such as 5 on a card
    // with two channels, falls through to Disabled.
    if (code >= 1 && static_cast<std::size_t>(code) <= channels.size())
        return QxTriggerSource::Of(channels[static_cast<std::size_t>(code - 1)].get());
    return QxTriggerSource::Disabled();
}

}  // namespace

// ---------------------------------------------------------------------------
// Declare and save
// ---------------------------------------------------------------------------

void QxCard::DeclareSettings(QxCompositeSettingValue& system)
{
    // Declares every key that a load may find, including those SaveSettings writes only under a
    // condition, such as MulRecCount. A key added to the save or the restore needs its declaration
    // here with the same type.
    auto* c = new QxCompositeSettingValue("Card", &system);
    new QxStringSettingValue("Name", c);
    new QxIntSettingValue("SampleRate", c, INT_MAX);
    new QxBoolSettingValue("MulRec", c, false);
    new QxIntSettingValue("MulRecCount", c, INT_MAX);
    new QxBoolSettingValue("ExternalClock", c, false);
    new QxDoubleSettingValue("ExternalRate", c, DBL_MAX);
    new QxIntSettingValue("SkipCount", c, INT_MAX);
    new QxIntSettingValue("PreTriggerSize", c, INT_MAX);
    new QxBoolSettingValue("EnablePreTrigger", c, false);
    new QxIntSettingValue("PostTriggerSize", c, INT_MAX);
    new QxIntSettingValue("TriggerTimeout", c, INT_MAX);
    new QxShortSettingValue("Mode", c, 0x7fff);
    new QxBoolSettingValue("SuperResMode", c, false);
    new QxIntSettingValue("SuperResBits", c, INT_MAX);
    new QxBoolSettingValue("TriggerFineMode", c, false);
    // The composites are declared up to the fixed limit and not per existing engine, so the
    // declared set does not depend on the cards present.
    for (std::int32_t n = 1; n <= kMaxTriggerComposites; ++n) {
        auto* t = new QxCompositeSettingValue(triggerName(n), c);
        for (const char* key : {"TriggerSource", "TriggerSlope", "TriggerLevel", "TriggerCoupling", "TriggerRange",
                                "TriggerSense", "TriggerBandwidth"})
            new QxShortSettingValue(key, t, 0x7fff);
    }
}

void QxCard::SaveSettings(QxCompositeSettingValue& system, IQxCardSetupPages* pages)
{
    // The card-wide values come from the master, so calling this on a slave saves the same set.
    // The engines of the slaves are added by the loop at the end.
    QxCard& master = *m_master;
    auto* c = new QxCompositeSettingValue("Card", &system);
    (new QxStringSettingValue("Name", c))
        ->SetValue(qx::format(qxres::loadString(IDS_CARD_NAME_FORMAT), master.GetBoardNumberValue()) +
                   master.GetName());
    // This is the index of the rate row, not a rate in hertz. RestoreSettings hands it back to
    // SelectSampleRate unchanged.
    put<QxIntSettingValue>(c, "SampleRate", INT_MAX, master.GetSampleRateIndex());
    const bool mulRec = master.GetMultipleRecord() == 1;
    put<QxBoolSettingValue>(c, "MulRec", false, mulRec);
    // The count is written only in multiple-record mode, and RestoreSettings asks for it only when
    // the loaded MulRec is true. The two conditions have to stay matched, or a key that was never
    // saved would be taken for missing and defaulted.
    if (mulRec)
        put<QxIntSettingValue>(c, "MulRecCount", INT_MAX, master.GetAcquisitionCount());
    const bool external = master.IsExternalClock();
    put<QxBoolSettingValue>(c, "ExternalClock", false, external);
    // Rate and skip count belong to the external clock. The restore reads them under the same
    // condition.
    if (external) {
        put<QxDoubleSettingValue>(c, "ExternalRate", DBL_MAX, master.GetExternalRate());
        put<QxIntSettingValue>(c, "SkipCount", INT_MAX, master.GetSkipCount());
    }
    put<QxIntSettingValue>(c, "TriggerTimeout", INT_MAX, master.GetTriggerTimeout());
    put<QxShortSettingValue>(c, "Mode", std::int16_t{0x7fff}, static_cast<std::int16_t>(master.GetCaptureMode()));
    const bool superRes = master.GetSuperResPair().on;
    put<QxBoolSettingValue>(c, "SuperResMode", false, superRes);
    // The bit count is held by the card page and not by the card, so without that page only the
    // mode flag is saved.
    if (superRes && pages && pages->HasCardPage())
        put<QxIntSettingValue>(c, "SuperResBits", INT_MAX, pages->GetSuperResBits());
    // The page pointer may be null, and the depth page may not exist. Either way EnablePreTrigger
    // and TriggerFineMode are saved as false, because their state is read from the check boxes of
    // that page.
    const bool depthPage = pages && pages->HasTriggerDepthPage();
    const bool preTrigger = depthPage && pages->IsPreTriggerChecked();
    put<QxBoolSettingValue>(c, "EnablePreTrigger", false, preTrigger);
    if (preTrigger && master.GetPreTriggerDepth() != 0)
        put<QxIntSettingValue>(c, "PreTriggerSize", INT_MAX, master.GetPreTriggerDepth());
    put<QxIntSettingValue>(c, "PostTriggerSize", INT_MAX, master.GetPostTriggerDepth());
    put<QxBoolSettingValue>(c, "TriggerFineMode", false, depthPage && pages->IsFineMode());

    // Counts engines across all cards, not per card, and is raised before use. RestoreSettings
    // counts in the same way.
    std::int32_t n = 0;
    forEachEngine(master, [&](QxCard& card, QxTrigger& trigger) {
        auto* t = new QxCompositeSettingValue(triggerName(++n), c);
        // The trigger keys are 16-bit settings while the getters' values pass through 32 bits, so
        // only values within -32768..32767 survive the round trip.
        const auto s = [](std::int32_t v) { return static_cast<std::int16_t>(v); };
        const std::int16_t source = s(card.GetTriggerSourceCode(&trigger));
        put<QxShortSettingValue>(t, "TriggerSource", std::int16_t{0x7fff}, source);
        put<QxShortSettingValue>(t, "TriggerSlope", std::int16_t{0x7fff}, s(card.GetTriggerSlope(&trigger)));
        put<QxShortSettingValue>(t, "TriggerLevel", std::int16_t{0x7fff}, s(card.GetTriggerLevel(&trigger)));
        // Coupling and range describe the external trigger input, so they are left out for an
        // engine with another source. The restore tests the loaded source code in the same way.
        if (source == tarn::kSourceExternal) {
            put<QxShortSettingValue>(t, "TriggerCoupling", std::int16_t{0x7fff}, s(card.GetExtTriggerCoupling()));
            put<QxShortSettingValue>(t, "TriggerRange", std::int16_t{0x7fff}, s(card.GetExtTriggerRange()));
        }
        put<QxShortSettingValue>(t, "TriggerSense", std::int16_t{0x7fff}, s(card.GetTriggerSensitivity(&trigger)));
        put<QxShortSettingValue>(t, "TriggerBandwidth", std::int16_t{0x7fff}, s(card.GetTriggerBandwidth(&trigger)));
    });
}

// ---------------------------------------------------------------------------
// Restore
// ---------------------------------------------------------------------------

namespace {

// One restore of the composite: the progress line of each key, the default
// of a key that was not loaded, the report of a refused value.
struct CardRestore {
    // RestoreSettings puts the master here. Defaults and failure reports go through it even when
    // the key belongs to an engine of a slave.
    QxCard& card;
    // May be null; it is passed on to RestoreDefault and ReportRestoreFailure, which hand it
    // around without using it unchecked.
    IQxCardSetupPages* pages;
    std::string objectText;
    // The "Card" composite goes into every request, also for a key that was read from one of the
    // "Trigger%d" composites.
    QxCompositeSettingValue* composite;

    DefaultRestoreRequest Request(const char* key, std::int32_t id) const
    {
        return DefaultRestoreRequest{objectText, key, composite, id};
    }
    // The loaded value of `key` in `from`, after its progress line; the
    // default when it was not loaded.
    template <class T>
    std::optional<T> Key(const QxCompositeSettingValue& from, const char* key, std::int32_t id)
    {
        QxRestoreReport::ShowRestoring(objectText, key);
        std::optional<T> v = loaded<T>(from, key);
        // The default is applied here, so a caller handles only the case of a value present. If
        // "SkipCount" was not loaded, RestoreDefault runs with id 3, only the skip count step
        // acts, and the caller gets an empty optional.
        if (!v)
            card.RestoreDefault(Request(key, id), pages);
        return v;
    }
    void Apply(bool ok, const char* key, std::int32_t id)
    {
        // The setter has already run when this is called, as its result is the argument. Only a
        // refusal leads to the question of what to restore instead.
        if (!ok)
            card.ReportRestoreFailure(Request(key, id), pages);
    }
};

}  // namespace

void QxCard::RestoreSettings(QxCompositeSettingValue& system, IQxCardSetupPages* pages)
{
    QxCard& master = *m_master;
    const std::string objectText = cardObjectText(master);
    QxCompositeSettingValue* c = system.FindComposite("Card");
    // Two cases end in full defaults: no "Card" composite at all, and one that is declared but was
    // not loaded. Only the second has a composite to pass along in the request.
    if (!c) {
        master.RestoreAllDefaults(pages);
        return;
    }
    if (!c->IsLoaded()) {
        // The sink is optional, so the progress line is skipped when none is set.
        if (QxRestoreReportSink* sink = QxRestoreReport::Sink())
            sink->ShowProgress(objectText + ": Restoring default values.");
        master.RestoreDefault(DefaultRestoreRequest{objectText, "All", c, Id::All}, pages);
        return;
    }
    CardRestore r{master, pages, objectText, c};

    // Sample rate and capture mode: the row is read first, the mode is set
    // with it, then the row itself.
    const auto row = r.Key<std::int32_t>(*c, "SampleRate", Id::SampleRate);
    // A row that was not loaded is passed as -1, the same value the default step gives to
    // SelectSampleRate.
    if (auto mode = r.Key<std::int16_t>(*c, "Mode", Id::Mode))
        r.Apply(master.SetCaptureMode(*mode, row.value_or(-1)), "Mode", Id::Mode);
    // The key is read a second time instead of reusing the first result, so a missing row gets its
    // default again, now in the capture mode just set.
    if (auto again = r.Key<std::int32_t>(*c, "SampleRate", Id::SampleRate))
        r.Apply(master.SelectSampleRate(*again, false), "SampleRate", Id::SampleRate);
    if (pages && pages->HasCardPage()) {
        // The button follows the mode the card reports after the restore, not the loaded one, so a
        // refused mode is not shown as selected. Modes other than single and dual click nothing.
        const std::int32_t mode = master.GetCaptureMode();
        if (mode == kSingleChannel)
            pages->ClickCaptureMode(IQxCardSetupPages::kSingleButton);
        else if (mode == kDualChannel)
            pages->ClickCaptureMode(IQxCardSetupPages::kDualButton);
    }

    if (auto external = r.Key<bool>(*c, "ExternalClock", Id::ExternalClock)) {
        // The clock is switched before its rate and skip count are read, because their defaults
        // depend on it: a missing ExternalRate becomes 10 MHz within the board's limits while the
        // external clock is on, but 0 while it is off.
        r.Apply(master.EnableExternalClock(*external), "ExternalClock", Id::ExternalClock);
        if (*external) {
            if (auto rate = r.Key<double>(*c, "ExternalRate", Id::ExternalRate))
                r.Apply(master.SetExternalRate(*rate), "ExternalRate", Id::ExternalRate);
            if (auto skip = r.Key<std::int32_t>(*c, "SkipCount", Id::SkipCount))
                r.Apply(master.SetSkipCount(*skip), "SkipCount", Id::SkipCount);
        }
    }

    if (auto superRes = r.Key<bool>(*c, "SuperResMode", 8); superRes && *superRes) {
        if (pages && pages->HasCardPage()) {
            pages->ToggleSuperRes();
            if (auto bits = r.Key<std::int32_t>(*c, "SuperResBits", 9)) {
                // Zero bits are set directly, with no comparison and no message.
                if (*bits == 0) {
                    pages->SetSuperResBits(0, 0);
                } else if (pages->SetSuperResBits(*bits, 2) != *bits) {
                    const std::int32_t taken = pages->SetSuperResBits(*bits, 1);
                    qx::ui::messageBox(QString::fromStdString(qx::format(
                        "SuperRes cannot be reset to: \t  %dbits.\nResetting to: \t\t  %dbits.\nThis will affect "
                        "your Post-Trigger depth.",
                        *bits, taken)));
                }
            }
        }
    }

    // The multiple-record mode before the depths: it limits the pre-trigger
    // depth, so the depths are set in the mode they were saved in, whatever
    // the mode before the load. The count follows the post-trigger depth.
    const auto mulRec = r.Key<bool>(*c, "MulRec", Id::MulRec);
    if (mulRec)
        r.Apply(master.SetMultipleRecord(*mulRec ? 1 : 0), "MulRec", Id::MulRec);

    // This key does not go through Key(): its default step would tick the box wherever the board
    // allows a pre-trigger, while a missing flag here has to mean no pre-trigger, that is, a depth
    // of 0.
    QxRestoreReport::ShowRestoring(objectText, "EnablePreTrigger");
    if (auto pre = loaded<bool>(*c, "EnablePreTrigger")) {
        // The record is fetched after the multiple-record mode was applied, so the check sees the
        // card as it is now.
        const tarn_driver_info_type rec = master.RefreshRecord();
        const bool allowed = ::GetEnablePreTrig(rec.board_type, rec.options, rec.version, 0) != 0;
        const bool page = pages && pages->HasTriggerDepthPage();
        if (allowed) {
            if (page)
                pages->EnablePreTriggerCheck(*pre);
        } else if (*pre) {
            // Only a saved true can conflict with a board that has no pre-trigger. A saved false
            // is no failure and just clears the box.
            r.Apply(false, "EnablePreTrigger", Id::EnablePreTrigger);
        } else if (page) {
            pages->EnablePreTriggerCheck(false);
        }
        if (*pre) {
            if (auto size = r.Key<std::int32_t>(*c, "PreTriggerSize", Id::PreTriggerSize))
                r.Apply(master.SetPreTriggerDepth(*size), "PreTriggerSize", Id::PreTriggerSize);
        } else {
            // A cleared flag also resets the depth, so that a depth set before the load does not
            // stay in force.
            master.SetPreTriggerDepth(0);
        }
    } else {
        master.SetPreTriggerDepth(0);
    }

    if (auto post = r.Key<std::int32_t>(*c, "PostTriggerSize", Id::PostTriggerSize))
        r.Apply(master.SetPostTriggerDepth(*post), "PostTriggerSize", Id::PostTriggerSize);
    // The count needs the mode loaded as true. If MulRec was missing, Key() has already applied
    // the default mode and no count is read.
    if (mulRec && *mulRec)
        if (auto count = r.Key<std::int32_t>(*c, "MulRecCount", Id::MulRecCount))
            r.Apply(master.SetAcquisitionCount(*count), "MulRecCount", Id::MulRecCount);
    if (auto timeout = r.Key<std::int32_t>(*c, "TriggerTimeout", Id::TriggerTimeout))
        master.SetTriggerTimeout(*timeout);
    // The key is read before the page is checked, so its progress line appears with or without a
    // page.
    if (auto fine = r.Key<bool>(*c, "TriggerFineMode", Id::TriggerFineMode))
        if (pages && pages->HasTriggerDepthPage())
            pages->SetFineMode(*fine);

    // The engines, each from the next "Trigger%d".
    std::int32_t n = 0;
    forEachEngine(master, [&](QxCard& card, QxTrigger& trigger) {
        // The number is raised for each engine, also for one that ends in the early return below,
        // so an absent composite does not shift the engines after it.
        const QxCompositeSettingValue* t = ++n <= kMaxTriggerComposites ? c->FindComposite(triggerName(n)) : nullptr;
        if (!t || !t->IsLoaded()) {
            QxRestoreReport::ShowRestoring(objectText, kTriggerSettings);
            master.RestoreDefault(DefaultRestoreRequest{objectText, kTriggerSettings, c, Id::ExternalClock}, pages);
            return;
        }
        std::optional<std::int16_t> source;
        // The loaded code is kept beyond this condition because it decides further down whether
        // coupling and range are read. The engine's own card resolves it, as channel codes count
        // per card.
        if ((source = r.Key<std::int16_t>(*t, "TriggerSource", Id::TriggerSource)))
            r.Apply(trigger.SetSource(sourceOfCode(card, *source)), "TriggerSource", Id::TriggerSource);
        if (auto v = r.Key<std::int16_t>(*t, "TriggerSlope", Id::TriggerSlope))
            r.Apply(card.SetTriggerSlope(&trigger, *v), "TriggerSlope", Id::TriggerSlope);
        if (auto v = r.Key<std::int16_t>(*t, "TriggerLevel", Id::TriggerLevel))
            r.Apply(card.SetTriggerLevel(&trigger, *v), "TriggerLevel", Id::TriggerLevel);
        if (source && *source == tarn::kSourceExternal) {
            if (auto v = r.Key<std::int16_t>(*t, "TriggerCoupling", Id::TriggerCoupling))
                r.Apply(card.SetExtTriggerCoupling(&trigger, *v), "TriggerCoupling", Id::TriggerCoupling);
            if (auto v = r.Key<std::int16_t>(*t, "TriggerRange", Id::TriggerRange))
                r.Apply(card.SetExtTriggerRange(&trigger, *v), "TriggerRange", Id::TriggerRange);
        }
        if (auto v = r.Key<std::int16_t>(*t, "TriggerSense", Id::TriggerSense))
            r.Apply(card.SetTriggerSensitivity(&trigger, *v), "TriggerSense", Id::TriggerSense);
        if (auto v = r.Key<std::int16_t>(*t, "TriggerBandwidth", Id::TriggerBandwidth))
            r.Apply(card.SetTriggerBandwidth(&trigger, *v), "TriggerBandwidth", Id::TriggerBandwidth);
    });

    // The pattern flag: any of the master's engines after the first in use.
    const auto& engines = master.GetTriggers();
    if (!engines.empty()) {
        if (IQxTriggerSourcePage* page = engines.front()->GetSourcePage()) {
            bool pattern = false;
            // Starts at 1 because the first engine's page receives the flag. With engines on
            // channel 1 and Disabled the flag is false; with channel 1 and External it is true. A
            // single engine gives false.
            for (std::size_t i = 1; i < engines.size(); ++i)
                pattern = pattern || !(engines[i]->GetSource() == QxTriggerSource::Disabled());
            page->SetPatternFlag(pattern);
        }
    }
    // One refresh at the end covers all the values set above. A card without a system has no
    // property bar to refresh.
    if (IQxSystemSeam* s = master.GetSystem())
        s->RefreshPropertyBar(0);
}

// ---------------------------------------------------------------------------
// Defaults
// ---------------------------------------------------------------------------

void QxCard::RestoreDefault(const DefaultRestoreRequest& request, IQxCardSetupPages* pages)
{
    QxCard& master = *m_master;
    const std::int32_t id = request.settingId;
    const bool all = id == Id::All;
    // A step runs for its own id or for All. The steps stand in order of dependence, since later
    // ones read back what earlier ones set on the card.
    const auto wants = [&](std::int32_t step) { return all || id == step; };
    QxRestoreReport::ShowRestoringDefault(request);

    // Two copies of the record are needed: this one is overwritten with the board's defaults,
    // while rec below keeps the card's present state for the capability and limit queries.
    tarn_driver_info_type def = master.RefreshRecord();
    ::MakeDefaultSettingsForCard(&def, 1);
    const tarn_driver_info_type rec = master.RefreshRecord();
    const auto preAllowed = [&] { return ::GetEnablePreTrig(rec.board_type, rec.options, rec.version, 0) != 0; };

    if (wants(Id::SampleRate))
        master.SelectSampleRate(-1, false);
    // Uses the rate index the card holds now, which in a full restore is the one the step before
    // has just chosen.
    if (wants(Id::Mode))
        master.SetCaptureMode(def.mode, master.GetSampleRateIndex());
    if (wants(Id::ExternalClock))
        master.EnableExternalClock(false);
    // In a full restore the clock step has already asked for the internal clock, so once that is
    // in force both the external rate and the skip count become 0. The limited 10 MHz applies when
    // the rate alone is restored with the external clock on.
    if (wants(Id::ExternalRate)) {
        double rate = 10'000'000.0;
        if (master.IsExternalClock()) {
            ::CheckExtRateLimit(rec.board_type, rec.options, rec.version, &rate);
            master.SetExternalRate(rate);
        } else {
            master.SetExternalRate(0);
        }
    }
    if (wants(Id::SkipCount)) {
        // Both limits start at 0, so a query that fills in nothing gives a skip count of 0. Only
        // the first limit is used.
        std::int32_t first = 0, second = 0;
        if (master.IsExternalClock())
            ::GetSkipLimits(rec.board_type, rec.options, rec.version, master.GetCaptureMode(), &first, &second);
        master.SetSkipCount(master.IsExternalClock() ? first : 0);
    }
    if (wants(Id::PostTriggerSize))
        master.SetPostTriggerDepth(static_cast<std::int32_t>(def.trigger_depth));
    if (wants(Id::MulRec))
        master.SetMultipleRecord(static_cast<std::int16_t>(def.multiple_record));
    // Must follow the post-trigger and multiple-record steps: the mode is read back from the card,
    // and the count becomes the card's maximum only in mode 1 on a board that offers acquisition
    // counts, else 0.
    if (wants(Id::MulRecCount)) {
        const bool available = ::AcqCountAvailable(rec.board_type, rec.options, rec.version) != 0;
        master.SetAcquisitionCount(master.GetMultipleRecord() == 1 && available ? master.GetMaxAcquisitionCount() : 0);
    }
    if (wants(Id::TriggerTimeout)) {
        master.SetTriggerTimeout(10);
        if (pages)
            pages->SetTriggerTimeoutMode(1, 1);
    }
    if (wants(Id::EnablePreTrigger) && pages && pages->HasTriggerDepthPage())
        pages->EnablePreTriggerCheck(preAllowed());
    // The default pre-trigger depth equals the default post-trigger depth, except that it is 0 in
    // multiple-record mode or where the board allows no pre-trigger. It reads the mode back, so it
    // has to come after the MulRec step.
    if (wants(Id::PreTriggerSize))
        master.SetPreTriggerDepth(
            master.GetMultipleRecord() == 1 || !preAllowed() ? 0 : static_cast<std::int32_t>(def.trigger_depth));
    if (wants(Id::TriggerFineMode) && pages && pages->HasTriggerDepthPage())
        pages->SetFineMode(true);

    // Adds the engine's index on its own card. Index 0 therefore occurs once per card, unlike the
    // running number in the saved names.
    const auto engines = [&](auto&& f) {
        forEachEngine(master, [&](QxCard& card, QxTrigger& trigger) {
            const std::int32_t index = card.GetTriggerIndex(&trigger);
            f(card, trigger, index);
        });
    };
    if (wants(Id::TriggerSource))
        engines([&](QxCard& card, QxTrigger& trigger, std::int32_t index) {
            // Only the first engine of the master gets the board's default source, and only if
            // that is channel 1, channel 2 or external. Every other engine, the first of each
            // slave included, is disabled.
            if (&card == &master && index == 0)
                trigger.SetSource(def.trigger_source == tarn::kSourceChannel1 ||
                                          def.trigger_source == tarn::kSourceChannel2 ||
                                          def.trigger_source == tarn::kSourceExternal
                                      ? sourceOfCode(master, def.trigger_source)
                                      : QxTriggerSource::Disabled());
            else
                trigger.SetSource(QxTriggerSource::Disabled());
        });
    if (wants(Id::TriggerSlope))
        engines([&](QxCard& card, QxTrigger& trigger, std::int32_t index) {
            // Each card's first engine takes the first trigger's slope, and its remaining engines
            // share the second trigger's. Levels are dealt out in the same way.
            card.SetTriggerSlope(&trigger, index == 0 ? def.trigger_slope : def.trigger2_slope);
        });
    if (wants(Id::TriggerLevel))
        engines([&](QxCard& card, QxTrigger& trigger, std::int32_t index) {
            card.SetTriggerLevel(&trigger, index == 0 ? def.trigger_level : def.trigger2_level);
        });
    // Tested against the id alone, not through wants(), so a restore of all settings leaves
    // coupling, and likewise range below, as they are.
    if (id == Id::TriggerCoupling)
        engines([&](QxCard& card, QxTrigger& trigger, std::int32_t) {
            card.SetExtTriggerCoupling(&trigger, def.ext_coupling);
        });
    if (id == Id::TriggerRange)
        engines(
            [&](QxCard& card, QxTrigger& trigger, std::int32_t) { card.SetExtTriggerRange(&trigger, def.ext_gain); });
    if (wants(Id::TriggerSense))
        engines([&](QxCard& card, QxTrigger& trigger, std::int32_t) {
            card.SetTriggerSensitivity(&trigger, def.trigger_sensitivity);
        });
    if (wants(Id::TriggerBandwidth))
        engines([&](QxCard& card, QxTrigger& trigger, std::int32_t) {
            card.SetTriggerBandwidth(&trigger, def.trigger_bandwidth);
        });
    if (IQxSystemSeam* s = master.GetSystem())
        s->RefreshPropertyBar(0);
}

void QxCard::RestoreAllDefaults(IQxCardSetupPages* pages)
{
    RestoreDefault(DefaultRestoreRequest{"Card", "All", nullptr, Id::All}, pages);
}

bool QxCard::ReportRestoreFailure(const DefaultRestoreRequest& request, IQxCardSetupPages* pages)
{
    // RestoreDefault ignores the results of its setters, so it cannot lead back here and the user
    // is asked once per refused value.
    const std::int32_t answer = QxRestoreReport::ReportCouldNotReset(request);
    if (answer == QxRestoreReportSink::RestoreThisDefault) {
        RestoreDefault(request, pages);
        return false;
    }
    if (answer == QxRestoreReportSink::RestoreAllDefaults) {
        RestoreDefault(DefaultRestoreRequest{"", "", nullptr, Id::All}, pages);
        // True tells the caller that all settings were replaced by defaults. Restoring the one
        // default, or any other answer, gives false.
        return true;
    }
    return false;
}
