// QxTrace: the "Trace %02d" composite of a display's settings, numbered with
// the channel's number: the channel's name, the waveform-parameter choices
// of the display's range, and how the trace is drawn.
#include <cfloat>
#include <cmath>
#include <optional>

#include "app/core/settings.h"
#include "app/display/trace.h"
#include "app/model/channel.h"
#include "app/model/settingleaves.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "platform/text/text.h"

namespace {

using qxsettingleaf::loaded;
using qxsettingleaf::put;

// Writes a display trace's settings into a numbered composite, declares the same keys with not-set
// values, and reads them back onto the trace, its channel and its range. Saving and restoring both
// settle the channel's number first, because it forms the composite's name. Restoring goes key by
// key: a loaded value goes through its setter, and a missing or rejected one goes to
// RestoreDefault. The waveform-parameter keys take a separate path through the display range and
// have no defaults here. A key or value type changed in one of the three paths has to change in
// the others.
constexpr std::int16_t kShortNotSet = 0x7fff;
constexpr std::uint32_t kTraceUIntNotSet = 0xFFFFFFFFu;

std::string CompositeName(std::int32_t index) { return qx::format(qxres::loadString(IDS_TRACE_SECTION), index); }

// A reference fraction (0..1) in hundredths, rounded.
std::int16_t Hundredths(double fraction)
{
    // Adding 0.5 before truncating rounds a fraction to the nearest hundredth: 0.256 gives 25.6,
    // then 26.1, then 26.
    const double v = std::trunc(fraction * 100.0 + 0.5);
    // NaN, infinity and anything too large for the short become 0. The strict bound also keeps out
    // 32767, which is kShortNotSet, so a real level cannot be mistaken for a value that was not
    // set.
    return std::isfinite(v) && std::fabs(v) < 32767.0 ? static_cast<std::int16_t>(v) : std::int16_t{0};
}

// The reference keys and their levels (3 high, 2 middle, 1 low).
struct RefKey {
    const char* key;
    enumRefType level;
};
// Saving, declaring and restoring all loop over this table, which keeps key and level paired the
// same way in each. The strings are the stored names, so settings saved under an old name are not
// found after a rename.
constexpr RefKey kRefKeys[] = {{"WFP Ref High", static_cast<enumRefType>(3)},
                               {"WFP Ref Mid", static_cast<enumRefType>(2)},
                               {"WFP Ref Low", static_cast<enumRefType>(1)}};

qx::ComPtr<ITarnParameters> ParametersOf(IRange* range)
{
    ITarnParameters* p = nullptr;
    if (FAILED(range->get_Parameters(&p)) || !p)
        return nullptr;
    // attach takes over the reference the getter handed out; adding another here would leak the
    // collection. Failure and a null result both come back as an empty pointer, which callers
    // test.
    return qx::ComPtr<ITarnParameters>::attach(p);
}

// Item numbers start at 1, so callers pass their zero-based bit position plus one.
qx::ComPtr<ITarnParameter> ParameterAt(ITarnParameters* parameters, std::int32_t number)
{
    ITarnParameter* p = nullptr;
    if (FAILED(parameters->get_Item(qx::Variant::i4(number), &p)) || !p)
        return nullptr;
    return qx::ComPtr<ITarnParameter>::attach(p);
}

// The channel takes its number on the card when it has none yet.
void EnsureNumber(QxChannel& channel)
{
    // A negative number means none yet. Number 0 counts as already set, and a card number of 0 or
    // less is not taken over.
    if (channel.GetChannelNumber() < 0 && channel.GetNumberOnCard() > 0)
        channel.SetNumber(channel.GetNumberOnCard());
}

}  // namespace

// ---------------------------------------------------------------------------
// Save and declare

void QxTrace::SaveSettings(QxCompositeSettingValue& displayComposite)
{
    if (!m_channel)
        return;
    EnsureNumber(*m_channel);
    // The composite is handed its parent on construction and is not deleted here; the leaves below
    // are attached to it in the same way.
    auto* c = new QxCompositeSettingValue(CompositeName(m_channel->GetChannelNumber()), &displayComposite);
    put<QxStringSettingValue>(c, "ChannelName", std::string(), m_channel->GetDisplayName(false));
    SaveParameterSettings(*c);
    put<QxDoubleSettingValue>(c, "VerticalScale", DBL_MAX, GetVerticalScale());
    put<QxBoolSettingValue>(c, "Visible", false, m_visible);
    put<QxFloatSettingValue>(c, "VerticalPosition", FLT_MAX, m_verticalPosition);
    put<QxUIntSettingValue>(c, "TraceColor", kTraceUIntNotSet, static_cast<std::uint32_t>(m_channel->GetColor()));
    put<QxUIntSettingValue>(c, "TraceColorForPrint", kTraceUIntNotSet,
                            static_cast<std::uint32_t>(m_channel->GetPrintColor()));
    put<QxBoolSettingValue>(c, "ConnectDots", false, m_connectDots);
    put<QxUIntSettingValue>(c, "DrawStyle", kTraceUIntNotSet, static_cast<std::uint32_t>(m_drawStyle));
    put<QxUIntSettingValue>(c, "PenWidth", kTraceUIntNotSet, static_cast<std::uint32_t>(m_penWidth));
    put<QxUIntSettingValue>(c, "PenStyle", kTraceUIntNotSet, static_cast<std::uint32_t>(m_penStyle));
}

void QxTrace::SaveParameterSettings(QxCompositeSettingValue& traceComposite)
{
    // Without a display range the waveform-parameter keys are left out, while the caller still
    // writes the rest of the trace.
    qx::ComPtr<IRange> range = GetDisplayRange();
    if (!range)
        return;
    if (qx::ComPtr<ITarnParameters> parameters = ParametersOf(range.get())) {
        // Starting at 0 makes a failed count read as an empty collection, which stores a mask of
        // 0.
        LONG count = 0;
        parameters->get_Count(&count);
        std::uint32_t mask = 0;
        // Bit i stands for item i + 1, so checked items 1 and 3 give 1 | 4 = 5. The limit of 32
        // matches the width of the mask and keeps the shift valid; later items are not saved.
        for (std::int32_t i = 0; i < count && i < 32; ++i) {
            // Reset for every item, so one that cannot be fetched counts as unchecked instead of
            // inheriting its neighbour's state.
            LONG checked = 0;
            if (qx::ComPtr<ITarnParameter> p = ParameterAt(parameters.get(), i + 1))
                p->get_Checked(&checked);
            if (checked)
                mask |= 1u << i;
        }
        put<QxUIntSettingValue>(&traceComposite, "WFP Param", kTraceUIntNotSet, mask);
    }
    CalculateRefMethod method{};
    range->get_CalculateReferencesMethod(&method);
    put<QxShortSettingValue>(&traceComposite, "WFP Method", kShortNotSet, static_cast<std::int16_t>(method));
    for (const RefKey& r : kRefKeys) {
        double fraction = 0.0;
        range->get_Reference(r.level, &fraction);
        put<QxShortSettingValue>(&traceComposite, r.key, kShortNotSet, Hundredths(fraction));
    }
}

// Needs no channel: the caller supplies the number, and every leaf starts with the same not-set
// value that saving passes for its key.
void QxTrace::DeclareSettings(QxCompositeSettingValue& displayComposite, std::int32_t index)
{
    auto* c = new QxCompositeSettingValue(CompositeName(index), &displayComposite);
    new QxStringSettingValue("ChannelName", c, std::string());
    new QxUIntSettingValue("WFP Param", c, kTraceUIntNotSet);
    new QxShortSettingValue("WFP Method", c, kShortNotSet);
    for (const RefKey& r : kRefKeys)
        new QxShortSettingValue(r.key, c, kShortNotSet);
    new QxDoubleSettingValue("VerticalScale", c, DBL_MAX);
    new QxBoolSettingValue("Visible", c, false);
    new QxFloatSettingValue("VerticalPosition", c, FLT_MAX);
    new QxUIntSettingValue("TraceColor", c, kTraceUIntNotSet);
    new QxUIntSettingValue("TraceColorForPrint", c, kTraceUIntNotSet);
    new QxBoolSettingValue("ConnectDots", c, false);
    new QxUIntSettingValue("DrawStyle", c, kTraceUIntNotSet);
    new QxUIntSettingValue("PenWidth", c, kTraceUIntNotSet);
    new QxUIntSettingValue("PenStyle", c, kTraceUIntNotSet);
}

std::int32_t QxTrace::GetLastSavedTraceIndex(const QxCompositeSettingValue& displayComposite)
{
    std::int32_t last = 0;
    // The scan runs through all indices, so gaps do not end it: with 1 and 4 loaded the result is
    // 4. A result of 0 means either that index 0 was the last one loaded or that none was.
    for (std::int32_t i = 0; i <= kMaxTraceIndex; ++i)
        if (const QxCompositeSettingValue* c = displayComposite.FindComposite(CompositeName(i)); c && c->IsLoaded())
            last = i;
    return last;
}

// ---------------------------------------------------------------------------
// Restore

void QxTrace::RestoreSettings(QxCompositeSettingValue& displayComposite)
{
    if (!m_channel)
        return;
    EnsureNumber(*m_channel);
    const std::string name = CompositeName(m_channel->GetChannelNumber());
    QxCompositeSettingValue* c = displayComposite.FindComposite(name);
    // A composite that was declared but never loaded counts as absent. All defaults are then
    // applied and the waveform parameters stay as they are.
    if (!c || !c->IsLoaded()) {
        QxRestoreReport::ShowRestoring(name, "Restoring default values.");
        // The request falls back to the display's composite when the trace has none, so it always
        // carries a valid one.
        RestoreDefault(DefaultRestoreRequest{name, "All", c ? c : &displayComposite, kIdAll});
        return;
    }
    // Set once the user has chosen all defaults; later apply calls then return at once, so stored
    // values cannot overwrite those defaults.
    bool stopped = false;
    // The callback both applies the stored value and tells whether there was one; false restores
    // the default for this key alone.
    const auto apply = [&](const char* key, std::int32_t id, const auto& present) {
        if (stopped)
            return;
        QxRestoreReport::ShowRestoring(name, key);
        if (!present())
            RestoreDefault(DefaultRestoreRequest{name, key, c, id});
    };
    // A value outside its domain: reported; the user's answer restores this
    // default or every default of the trace (its remaining keys keep them).
    const auto reject = [&](const char* key, std::int32_t id) {
        const DefaultRestoreRequest request{name, key, c, id};
        if (QxRestoreReport::ReportCouldNotReset(request) == QxRestoreReportSink::RestoreAllDefaults) {
            RestoreDefault(DefaultRestoreRequest{name, "All", c, kIdAll});
            stopped = true;
        } else {
            RestoreDefault(request);
        }
    };
    apply("VerticalScale", kIdVerticalScale, [&] {
        const auto v = loaded<double>(*c, "VerticalScale");
        if (v)
            SetVerticalScale(*v);
        return v.has_value();
    });
    apply("Visible", kIdVisible, [&] {
        const auto v = loaded<bool>(*c, "Visible");
        if (v)
            SetActive(*v);
        return v.has_value();
    });
    apply("VerticalPosition", kIdVerticalPosition, [&] {
        const auto v = loaded<float>(*c, "VerticalPosition");
        if (v)
            SetVerticalPosition(*v);
        return v.has_value();
    });
    apply("TraceColor", kIdTraceColor, [&] {
        const auto v = loaded<std::uint32_t>(*c, "TraceColor");
        if (v)
            m_channel->SetColor(static_cast<QxColorRef>(*v), true);
        return v.has_value();
    });
    apply("TraceColorForPrint", kIdTraceColorForPrint, [&] {
        const auto v = loaded<std::uint32_t>(*c, "TraceColorForPrint");
        if (v)
            m_channel->SetPrintColor(static_cast<QxColorRef>(*v));
        return v.has_value();
    });
    apply("ConnectDots", kIdConnectDots, [&] {
        const auto v = loaded<bool>(*c, "ConnectDots");
        if (v)
            SetConnectDots(*v);
        return v.has_value();
    });
    apply("DrawStyle", kIdDrawStyle, [&] {
        const auto v = loaded<std::uint32_t>(*c, "DrawStyle");
        if (v)
            SetDrawStyle(static_cast<std::int32_t>(*v));
        return v.has_value();
    });
    apply("PenWidth", kIdPenWidth, [&] {
        const auto v = loaded<std::uint32_t>(*c, "PenWidth");
        // The comparison is unsigned, so a negative width, stored as a very large number, is
        // caught by the same upper bound.
        if (v && *v > static_cast<std::uint32_t>(kMaxPenWidth)) {
            reject("PenWidth", kIdPenWidth);
            // Reports the key as present because reject has already restored a default; returning
            // false would make apply restore it a second time.
            return true;
        }
        if (v)
            SetPenWidth(static_cast<std::int32_t>(*v));
        return v.has_value();
    });
    apply("PenStyle", kIdPenStyle, [&] {
        const auto v = loaded<std::uint32_t>(*c, "PenStyle");
        if (v)
            SetPenStyle(static_cast<std::int32_t>(*v));
        return v.has_value();
    });
    // Runs even after the user chose all defaults, since those do not cover the waveform
    // parameters.
    RestoreParameterSettings(*c);
}

void QxTrace::RestoreDefault(const DefaultRestoreRequest& request)
{
    const std::int32_t id = request.settingId;
    // Matches one setting or kIdAll, and reports each match under its own key, so a request for
    // everything is announced setting by setting.
    const auto selected = [&](std::int32_t which, const char* key) {
        if (id != which && id != kIdAll)
            return false;
        QxRestoreReport::ShowRestoringDefault(DefaultRestoreRequest{request.objectText, key, request.composite, which});
        return true;
    };
    // Collects the name and colour requests so that the channel is renumbered at most once, at the
    // end. A channel numbered 0 or below keeps its name and colours.
    bool renumber = false;
    // selected stands on the left of || because it also reports. With the operands swapped, a
    // renumber that is already true would skip the reports for the colours below.
    renumber = selected(kIdNameAndColors, "ChannelName") || renumber;
    if (selected(kIdVerticalScale, "VerticalScale"))
        SetVerticalScale(1.0);
    // The defaults applied here are not the not-set values of the leaves: Visible and ConnectDots
    // are declared false but default to true.
    if (selected(kIdVisible, "Visible"))
        SetActive(true);
    if (selected(kIdVerticalPosition, "VerticalPosition"))
        SetVerticalPosition(0.0f);
    renumber = selected(kIdTraceColor, "TraceColor") || renumber;
    renumber = selected(kIdTraceColorForPrint, "TraceColorForPrint") || renumber;
    if (selected(kIdConnectDots, "ConnectDots"))
        SetConnectDots(true);
    if (selected(kIdDrawStyle, "DrawStyle"))
        SetDrawStyle(kDrawMinMax);
    if (selected(kIdPenWidth, "PenWidth"))
        SetPenWidth(0);
    if (selected(kIdPenStyle, "PenStyle"))
        SetPenStyle(0);
    // The channel's own number restores its name, screen and print colours.
    if (renumber && m_channel && m_channel->GetChannelNumber() > 0)
        m_channel->SetNumber(m_channel->GetChannelNumber());
}

// A key that was not loaded leaves the range's current choice alone, with no default and no
// report.
void QxTrace::RestoreParameterSettings(const QxCompositeSettingValue& traceComposite)
{
    qx::ComPtr<IRange> range = GetDisplayRange();
    if (!range)
        return;
    if (const auto mask = loaded<std::uint32_t>(traceComposite, "WFP Param"); mask && *mask != 0) {
        if (qx::ComPtr<ITarnParameters> parameters = ParametersOf(range.get())) {
            // Stops once no set bits remain: a mask of 5 checks item 1, unchecks item 2, checks
            // item 3 and ends. Testing bit < 32 first avoids a shift by the full width, which is
            // undefined.
            for (std::int32_t bit = 0; bit < 32 && (*mask >> bit) != 0; ++bit)
                if (qx::ComPtr<ITarnParameter> p = ParameterAt(parameters.get(), bit + 1))
                    p->put_Checked((*mask >> bit) & 1u);
        }
    }
    if (const auto method = loaded<std::int16_t>(traceComposite, "WFP Method"))
        range->put_CalculateReferencesMethod(static_cast<CalculateRefMethod>(*method));
    // Undoes the hundredths, so 26 becomes 0.26; the divisor must stay a double, as integer
    // division would drop the fraction.
    for (const RefKey& r : kRefKeys)
        if (const auto v = loaded<std::int16_t>(traceComposite, r.key))
            range->put_Reference(r.level, *v / 100.0);
}
