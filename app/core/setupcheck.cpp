/*
 * Decides whether a setup may be used, in two stages, and reports the first problem found as a
 * readable reason. CheckFile() looks at the raw storage: load status, signature, system count and
 * the sections that count promises. CheckTree() judges values in a settings tree, and
 * DeclareCheckedKeys() declares the keys it looks at, so a tree built that way must be declared
 * and loaded before it is checked. Inside, each check returns nullopt for "no objection", and a
 * key that was not loaded is passed over rather than refused. RestorableSystems() stands apart and
 * matches stored systems with the open ones by name.
 */
#include "app/core/setupcheck.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/core/settings.h"
#include "app/core/settingstorage.h"
#include "platform/text/text.h"

namespace {

QxSetupCheckResult refuse(std::string reason)
{
    QxSetupCheckResult r;
    r.ok = false;
    r.reason = std::move(reason);
    return r;
}

// Puts one number into a section name: "Channel %02lld" with 7 gives "Channel 07". The format must
// take exactly one long long, which is why n is cast; a result of more than 63 characters would be
// cut.
std::string numbered(const char* format, std::int64_t n)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, static_cast<long long>(n));
    return buf;
}

// Null covers three cases alike: no such key, a key that was not loaded, and a composite of that
// name. Callers treat all of them as "nothing to check".
const QxBaseSettingValue* loadedLeaf(const QxCompositeSettingValue& c, const char* key)
{
    const QxBaseSettingValue* n = c.Find(key);
    if (!n || !n->IsLoaded() || dynamic_cast<const QxCompositeSettingValue*>(n))
        return nullptr;
    return n;
}

// The value of a loaded integer or bool leaf, whatever its width.
std::optional<std::int64_t> loadedInt(const QxCompositeSettingValue& c, const char* key)
{
    const QxBaseSettingValue* n = loadedLeaf(c, key);
    if (!n)
        return std::nullopt;
    // dynamic_cast matches only the exact leaf type, so each width needs its own attempt. All of
    // them widen to 64 bits without loss, and an unsigned 4294967295 stays positive. A leaf type
    // that is not listed gives nullopt, and the range checks would then pass over it silently.
    if (auto* v = dynamic_cast<const QxTypedSettingValue<std::int16_t>*>(n))
        return v->Value();
    if (auto* v = dynamic_cast<const QxTypedSettingValue<std::int32_t>*>(n))
        return v->Value();
    if (auto* v = dynamic_cast<const QxTypedSettingValue<std::uint32_t>*>(n))
        return v->Value();
    if (auto* v = dynamic_cast<const QxTypedSettingValue<std::uint16_t>*>(n))
        return v->Value();
    if (auto* v = dynamic_cast<const QxTypedSettingValue<std::uint8_t>*>(n))
        return v->Value();
    if (auto* v = dynamic_cast<const QxTypedSettingValue<bool>*>(n))
        return v->Value() ? 1 : 0;
    return std::nullopt;
}

// A loaded 32-bit leaf whose value is used signed whatever its stored type
// (a sub-channel's "Count" and "Offset" are stored unsigned).
std::optional<std::int64_t> loadedSigned32(const QxCompositeSettingValue& c, const char* key)
{
    const auto v = loadedInt(c, key);
    if (!v)
        return std::nullopt;
    // Keeps the low 32 bits and reads them as signed: a stored 4294967196 becomes -100, and a
    // value that was already signed comes back unchanged.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
}

std::optional<double> loadedReal(const QxCompositeSettingValue& c, const char* key)
{
    const QxBaseSettingValue* n = loadedLeaf(c, key);
    if (!n)
        return std::nullopt;
    if (auto* v = dynamic_cast<const QxTypedSettingValue<double>*>(n))
        return v->Value();
    if (auto* v = dynamic_cast<const QxTypedSettingValue<float>*>(n))
        return v->Value();
    // Integer leaves are accepted as real numbers too, so a factor or position declared as an
    // integer is still checked.
    if (auto i = loadedInt(c, key))
        return static_cast<double>(*i);
    return std::nullopt;
}

std::optional<std::string> loadedText(const QxCompositeSettingValue& c, const char* key)
{
    const QxBaseSettingValue* n = loadedLeaf(c, key);
    if (!n)
        return std::nullopt;
    if (auto* v = dynamic_cast<const QxTypedSettingValue<std::string>*>(n))
        return v->Value();
    return std::nullopt;
}

std::optional<QxRect> loadedRect(const QxCompositeSettingValue& c, const char* key)
{
    // loadedLeaf() may return null; dynamic_cast passes a null pointer on as null, so no separate
    // test is needed.
    if (auto* v = dynamic_cast<const QxTypedSettingValue<QxRect>*>(loadedLeaf(c, key)))
        return v->Value();
    return std::nullopt;
}

// A composite that exists in the tree but was not loaded counts as absent. This lets a tree
// declare far more sections than a setup holds.
const QxCompositeSettingValue* loadedComposite(const QxCompositeSettingValue& c, const std::string& name)
{
    const QxCompositeSettingValue* sub = c.FindComposite(name);
    return sub && sub->IsLoaded() ? sub : nullptr;
}

// A problem in composite `where`: "<path>: <what>".
QxSetupCheckResult refuseAt(const QxCompositeSettingValue& where, const std::string& what)
{
    return refuse("Section \"" + where.GetPath() + "\": " + what);
}

QxSetupCheckResult refuseValue(const QxCompositeSettingValue& where, const char* key, const std::string& value,
                               const char* allowed)
{
    // Gives for example: "AverageMethod" is 2, expected 0 to 1. The final period is added here, so
    // the text in `allowed` must come without one.
    return refuseAt(where, std::string("\"") + key + "\" is " + value + ", " + allowed + ".");
}

// An integer key, when loaded, lies within [lo, hi].
std::optional<QxSetupCheckResult> checkRange(const QxCompositeSettingValue& c, const char* key, std::int64_t lo,
                                             std::int64_t hi)
{
    // Both limits are allowed values. The text behind c_str() is a temporary that lives until
    // refuseValue() has returned, and refuseValue() has copied it into the reason by then.
    if (auto v = loadedInt(c, key); v && (*v < lo || *v > hi))
        return refuseValue(c, key, qx::formatInt(*v),
                           ("expected " + qx::formatInt(lo) + " to " + qx::formatInt(hi)).c_str());
    return std::nullopt;
}

std::optional<QxSetupCheckResult> checkOneOf(const QxCompositeSettingValue& c, const char* key,
                                             std::initializer_list<std::int64_t> codes)
{
    auto v = loadedInt(c, key);
    if (!v)
        return std::nullopt;
    // The list for the message grows while the codes are compared and is dropped on a match. With
    // the codes 1 and 2, a value of 3 ends as "expected one of 1 2".
    std::string allowed = "expected one of";
    for (std::int64_t code : codes) {
        if (*v == code)
            return std::nullopt;
        allowed += ' ' + qx::formatInt(code);
    }
    return refuseValue(c, key, qx::formatInt(*v), allowed.c_str());
}

std::optional<QxSetupCheckResult> checkCommon(const QxCompositeSettingValue& root)
{
    const QxCompositeSettingValue* common = loadedComposite(root, "Common");
    if (!common)
        return std::nullopt;
    if (auto r = checkRange(*common, "PlayBackDelay", QxSetupCheck::kMinPlayBackDelay, QxSetupCheck::kMaxPlayBackDelay))
        return r;
    // Only the two lowest bits are judged: 3 and 7 are refused, while 4 passes because its low
    // bits are 0.
    if (auto v = loadedInt(*common, "DefaultTraceAlignment"); v && (*v & 3) == 3)
        return refuseValue(*common, "DefaultTraceAlignment", qx::formatInt(*v), "no alignment of that code");
    return checkRange(*common, "DefaultDecimMethod", 0, 1);
}

std::optional<QxSetupCheckResult> checkCard(const QxCompositeSettingValue& system)
{
    const QxCompositeSettingValue* card = loadedComposite(system, "Card");
    if (!card)
        return std::nullopt;
    // -1 is the one negative value with a meaning, so the test has a lower bound only.
    if (auto v = loadedInt(*card, "TriggerTimeout"); v && *v < -1)
        return refuseValue(*card, "TriggerTimeout", qx::formatInt(*v), "expected -1 (none) or a time");
    // Triggers count from 1 and their names are not padded ("Trigger1"), unlike channels and
    // views. A gap does not end the loop; later triggers are still checked.
    for (std::int32_t t = 1; t <= QxSetupCheck::kMaxTriggers; ++t) {
        const QxCompositeSettingValue* trigger = loadedComposite(*card, numbered("Trigger%lld", t));
        if (!trigger)
            continue;
        if (auto r = checkOneOf(*trigger, "TriggerSource", {1, 2, 4, 5}))
            return r;
        if (auto r = checkOneOf(*trigger, "TriggerSlope", {1, 2}))
            return r;
        if (auto r = checkOneOf(*trigger, "TriggerBandwidth", {0, 32, 64}))
            return r;
        if (auto r = checkOneOf(*trigger, "TriggerCoupling", {1, 2}))
            return r;
        if (auto r = checkOneOf(*trigger, "TriggerRange", {1, 3}))
            return r;
        if (auto r = checkRange(*trigger, "TriggerSense", 0, QxSetupCheck::kMaxTriggerSensitivity))
            return r;
    }
    return std::nullopt;
}

// The channel number a source text names ("Ch %02d"), 0 for anything else.
std::int32_t sourceNumber(const std::string& text)
{
    // "Ch 07" and "Ch 7" both give 7; "Ch " without a digit and "Ch 7a" give 0. Since 0 also
    // stands for "no channel", "Ch 00" is treated like any other text.
    if (text.size() < 4 || text.compare(0, 3, "Ch ") != 0)
        return 0;
    std::int32_t n = 0;
    for (std::size_t i = 3; i < text.size(); ++i) {
        // The size of n is tested before the next digit is added, so a long row of digits ends
        // here instead of growing n further.
        if (text[i] < '0' || text[i] > '9' || n > QxSetupCheck::kMaxChannelNumber)
            return 0;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

// Checks one channel by itself. What depends on several channels, such as double numbers and
// source loops, is left to checkSystem(), which relies on the range of "Name" having been checked
// here first.
std::optional<QxSetupCheckResult> checkChannel(const QxCompositeSettingValue& channel)
{
    if (auto r = checkRange(channel, "Type", 0, QxSetupCheck::kMaxChannelType))
        return r;
    if (auto r = checkRange(channel, "Name", 1, QxSetupCheck::kMaxChannelNumber))
        return r;
    if (auto r = checkRange(channel, "OpCode", 1, QxSetupCheck::kMaxOpCode))
        return r;
    // The comparison with 0.0 does not catch a NaN or an infinity, so isfinite() is needed as
    // well.
    if (auto u = loadedReal(channel, "Units"); u && (*u == 0.0 || !std::isfinite(*u)))
        return refuseAt(channel, "\"Units\" is no usable unit factor.");
    if (auto r = checkRange(channel, "ZoomNumberInCard", 1, QxSetupCheck::kCardInputs))
        return r;
    if (auto r = checkRange(channel, "ZoomNumber", 0, QxSetupCheck::kZoomWindows - 1))
        return r;
    if (auto r = checkOneOf(channel, "Impedance", {0, 16}))
        return r;
    if (auto r = checkOneOf(channel, "Coupling", {1, 2}))
        return r;
    for (const char* name : {"StartCond", "FinishCond"}) {
        const QxCompositeSettingValue* limit = loadedComposite(channel, name);
        if (!limit)
            continue;
        // Read through loadedSigned32() because a negative count or offset is stored as a large
        // unsigned number. Compared as stored, -100 would be 4294967196 instead of a small step
        // back.
        for (const char* key : {"Count", "Offset"})
            if (auto v = loadedSigned32(*limit, key);
                v && (*v < -QxSetupCheck::kMaxRecordSamples || *v > QxSetupCheck::kMaxRecordSamples))
                return refuseValue(*limit, key, qx::formatInt(*v), "beyond what a record can hold");
    }
    // The averaging limits apply whenever the section was loaded, whatever the channel's "Type"
    // is.
    if (const QxCompositeSettingValue* avg = loadedComposite(channel, "AvgParam")) {
        if (auto r = checkRange(*avg, "NumAcq", 1, QxSetupCheck::kMaxAverageCount))
            return r;
        if (auto r = checkRange(*avg, "AverageMethod", 0, 1))
            return r;
    }
    return std::nullopt;
}

// Whether the sources of the derived channels lead back to a channel.
bool hasSourceCycle(const std::map<std::int32_t, std::vector<std::int32_t>>& sources, std::int32_t* where)
{
    // 0 unvisited, 1 on the current path, 2 done.
    std::map<std::int32_t, int> state;
    // A walk starts from every channel that has sources, since the channels need not be connected.
    // Those already finished by an earlier walk are skipped, so each source entry is followed only
    // once.
    for (const auto& [start, unused] : sources) {
        if (state[start] != 0)
            continue;
        // Iterative depth-first walk: (node, next source index).
        std::vector<std::pair<std::int32_t, std::size_t>> stack{{start, 0}};
        state[start] = 1;
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            auto it = sources.find(node);
            // A channel without an entry in `sources` is an end point. It becomes done (2) only
            // after all its sources are, so a channel reached again by a second route is not
            // mistaken for a loop.
            if (it == sources.end() || next >= it->second.size()) {
                state[node] = 2;
                stack.pop_back();
                continue;
            }
            // The index must be advanced before emplace_back() below: growing the vector can move
            // its elements and leave `node` and `next` dangling. The reference `s` is not
            // affected, as a std::map keeps its elements in place.
            const std::int32_t src = it->second[next++];
            int& s = state[src];
            // The source is still on the current path, so the path closes here. With 5 fed by 6
            // and 6 fed by 5, the walk goes 5, 6, then meets 5 again and reports 5. A channel that
            // names itself is found at its first step.
            if (s == 1) {
                *where = src;
                return true;
            }
            if (s == 0) {
                s = 1;
                stack.emplace_back(src, 0);
            }
        }
    }
    return false;
}

// Positions and spans of a view or trace: numbers (a setup written by the
// program never holds an infinity or a NaN there).
std::optional<QxSetupCheckResult> checkFinite(const QxCompositeSettingValue& c, std::initializer_list<const char*> keys)
{
    // Missing keys pass, and integer leaves do too, since loadedReal() turns them into finite
    // numbers.
    for (const char* key : keys)
        if (auto v = loadedReal(c, key); v && !std::isfinite(*v))
            return refuseValue(c, key, qx::formatRoundTrip(*v), "expected a number");
    return std::nullopt;
}

// The frame rectangle of a view: coordinates a screen could have; its
// positions, and those of its traces, numbers.
std::optional<QxSetupCheckResult> checkViews(const QxCompositeSettingValue& system)
{
    // Both kinds of view go through the same checks, numbered from 00, and a missing number does
    // not end the search.
    for (const char* format : {"Display %02lld", "FFT View %02lld"})
        for (std::int32_t i = 0; i < QxSetupCheck::kMaxViews; ++i) {
            const QxCompositeSettingValue* view = loadedComposite(system, numbered(format, i));
            if (!view)
                continue;
            if (auto r = checkFinite(*view, {"TriggerPosition", "Cursor1", "Cursor2", "HorizontalCenter",
                                             "HorizontalSpan", "VerticalMinimum", "VerticalMaximum"}))
                return r;
            // Traces count from 1. They are looked up under both kinds of view, although
            // DeclareCheckedKeys() declares them under "Display" views only.
            for (std::int32_t t = 1; t <= QxSetupCheck::kMaxTraceIndex; ++t)
                if (const QxCompositeSettingValue* trace = loadedComposite(*view, numbered("Trace %02lld", t)))
                    if (auto r = checkFinite(*trace, {"VerticalPosition"}))
                        return r;
            const auto rect = loadedRect(*view, "WindowRect");
            if (!rect)
                continue;
            // Each edge is tested alone, and negative coordinates are allowed down to the same
            // distance. The order of the edges is not judged, so a rectangle with left beyond
            // right passes.
            for (const std::int32_t v : {rect->left, rect->top, rect->right, rect->bottom})
                if (v < -QxSetupCheck::kMaxWindowCoordinate || v > QxSetupCheck::kMaxWindowCoordinate)
                    return refuseValue(
                        *view, "WindowRect", QxSettingText::FormatRect(*rect),
                        ("expected coordinates from " + qx::formatInt(-QxSetupCheck::kMaxWindowCoordinate) + " to " +
                         qx::formatInt(QxSetupCheck::kMaxWindowCoordinate))
                            .c_str());
        }
    return std::nullopt;
}

// The card and the views are checked on their own first. The channels follow in one pass that also
// gathers their numbers and sources, because the count and the loops can only be judged once all
// of them are known.
std::optional<QxSetupCheckResult> checkSystem(const QxCompositeSettingValue& system)
{
    if (auto r = checkCard(system))
        return r;
    if (auto r = checkViews(system))
        return r;

    std::int32_t present = 0;
    std::set<std::int64_t> names;
    std::map<std::int32_t, std::vector<std::int32_t>> sources;
    // Runs over the full range instead of stopping at the first gap, so `present` is the number of
    // loaded channels and not the highest index.
    for (std::int32_t i = 0; i < QxSetupCheck::kMaxChannelComposites; ++i) {
        const QxCompositeSettingValue* channel = loadedComposite(system, numbered("Channel %02lld", i));
        if (!channel)
            continue;
        ++present;
        if (auto r = checkChannel(*channel))
            return r;
        const auto name = loadedInt(*channel, "Name");
        // insert() reports false in `second` when the number is already in the set, which makes
        // the later of the two channels the one named in the message.
        if (name && !names.insert(*name).second)
            return refuseAt(*channel, "channel number " + qx::formatInt(*name) + " is used twice.");
        const auto type = loadedInt(*channel, "Type");
        // Without a number or a type the channel adds no sources, but it has been counted in
        // `present` already.
        if (!name || !type)
            continue;
        // The type decides which source keys count: one for 2 and 5, two for 3. Texts left in the
        // source keys of any other type are ignored and cannot cause a refusal.
        std::vector<const char*> keys;
        if (*type == 2 || *type == 5)
            keys = {"Source"};
        else if (*type == 3)
            keys = {"Source1", "Source2"};
        for (const char* key : keys)
            if (auto text = loadedText(*channel, key))
                if (std::int32_t n = sourceNumber(*text))
                    sources[static_cast<std::int32_t>(*name)].push_back(n);
    }
    if (auto count = loadedInt(system, "ChannelCnt")) {
        if (*count > QxSetupCheck::kMaxChannelComposites)
            return refuseValue(system, "ChannelCnt", qx::formatInt(*count), "expected at most 61");
        // With "Channel 00" and "Channel 02" loaded, `present` is 2: a count of 2 passes and 3 is
        // refused. More channels than the count promises are accepted.
        if (*count > present)
            return refuseAt(system, "\"ChannelCnt\" promises " + qx::formatInt(*count) + " channels, the setup holds " +
                                        qx::formatInt(present) + ".");
    }
    std::int32_t loop = 0;
    // Has to wait until the loop above is over, as a channel may name a source that is stored
    // after it.
    if (hasSourceCycle(sources, &loop))
        return refuseAt(system, "the sources of channel " + qx::formatInt(loop) + " lead back to itself.");
    return std::nullopt;
}

}  // namespace

namespace QxSetupCheck {

QxSetupCheckResult CheckFile(QxFileSettingStorage& storage)
{
    using LoadStatus = qx::ProfileDocument::LoadStatus;
    switch (storage.GetLoadStatus()) {
        case LoadStatus::Ok:
            break;
        case LoadStatus::Missing:
            return refuse("The file does not exist.");
        case LoadStatus::TooLarge:
            return refuse("The file is larger than a setup can be (" +
                          qx::formatInt(static_cast<std::int64_t>(qx::ProfileDocument::kMaxBytes / 1024)) + " KB or " +
                          qx::formatInt(static_cast<std::int64_t>(qx::ProfileDocument::kMaxLines)) + " lines).");
        case LoadStatus::ReadError: {
            std::error_code ec;
            // The overload with an error code does not throw. It tells a folder or device apart
            // from a file that exists but cannot be read; if the status itself fails, the general
            // message is used.
            const auto st = std::filesystem::status(std::filesystem::path(storage.GetName()), ec);
            if (!ec && !std::filesystem::is_regular_file(st))
                return refuse("The file is not a regular file.");
            return refuse("The file cannot be read.");
        }
    }

    std::string signature = storage.Read(QxSetupConfiguration::kSignatureSection, QxSetupConfiguration::kSignatureKey);
    // Only the first kSignatureReadLength characters are compared, so whatever follows them in the
    // stored text has no influence.
    if (signature.size() > QxSetupConfiguration::kSignatureReadLength)
        signature.resize(QxSetupConfiguration::kSignatureReadLength);
    if (signature != QxSetupConfiguration::kSignatureValue)
        return refuse("The file is not a Quillscan setup.");

    QxSetupCheckResult result;
    const std::string text = storage.Read("Application", "SystemCount");
    // A setup without a "SystemCount" is accepted, and the result keeps its default system count.
    if (text.empty())
        return result;
    const std::int64_t count = qx::parseLeadingInt64(text);
    if (count < 0 || count > kMaxSystems)
        return refuse("\"SystemCount\" is " + qx::formatInt(count) + ", expected 0 to " + qx::formatInt(kMaxSystems) +
                      ".");
    // A count of 2 needs the sections "Application\System 00" and "Application\System 01". The
    // lookup is case-sensitive, and further system sections beyond the count are not looked at.
    for (std::int64_t i = 0; i < count; ++i)
        if (!storage.HasSection("Application\\" + numbered("System %02lld", i)))
            return refuse("\"SystemCount\" promises " + qx::formatInt(count) + " systems, the section \"" +
                          numbered("System %02lld", i) + "\" is missing.");
    result.systemCount = static_cast<std::int32_t>(count);
    return result;
}

QxSetupCheckResult CheckTree(const QxCompositeSettingValue& root)
{
    if (auto r = checkCommon(root))
        return *r;
    for (std::int32_t i = 0; i < root.GetCount(); ++i) {
        auto* system = dynamic_cast<const QxCompositeSettingValue*>(root.GetAt(i));
        // rfind() with position 0 is a test for the prefix. The blank belongs to it, so only names
        // like "System 00" are checked as systems and other composites are left alone.
        if (!system || !system->IsLoaded() || system->GetName().rfind("System ", 0) != 0)
            continue;
        if (auto r = checkSystem(*system))
            return *r;
    }
    return {};
}

// Returns the indices of stored systems that have an open counterpart, in stored order. The list
// of open names is taken by value because the matches are removed from it.
std::vector<std::int32_t> RestorableSystems(QxPersistentSettingStorage& storage, const std::string& rootName,
                                            std::int32_t count, std::vector<std::string> openSystems)
{
    std::vector<std::int32_t> taken;
    for (std::int32_t i = 0; i < count && !openSystems.empty(); ++i) {
        // The name as its leaf reads it: absent or empty names no system.
        const std::string name = storage.Read(rootName + '\\' + numbered("System %02lld", i), "CardName");
        if (name.empty())
            continue;
        const auto open = std::find(openSystems.begin(), openSystems.end(), name);
        if (open == openSystems.end())
            continue;
        // Each open system can be used once. With the stored names A, B, A and two open systems
        // named A, the result is 0 and 2; with a single A open it is 0 only, and the loop ends
        // early.
        openSystems.erase(open);
        taken.push_back(i);
    }
    return taken;
}

// Declares the systems 0 to systems - 1: a value of 3 stands for the list 0, 1, 2. With 0 the list
// is empty and only the keys outside the systems are declared.
void DeclareCheckedKeys(QxCompositeSettingValue& root, std::int32_t systems)
{
    std::vector<std::int32_t> all;
    for (std::int32_t s = 0; s < systems; ++s)
        all.push_back(s);
    DeclareCheckedKeys(root, all);
}

// The names here must match those the checks look up. A key that is checked but not declared is
// not found in a tree built here, and the check then passes without a word. Leaf types matter as
// well: they have to be among those that loadedInt() and its relatives know.
void DeclareCheckedKeys(QxCompositeSettingValue& root, const std::vector<std::int32_t>& systems)
{
    // Every node is tied to the tree through the parent given to its constructor; no pointer to it
    // is kept here, so the tree is reached through `root` afterwards.
    auto* common = new QxCompositeSettingValue("Common", &root);
    new QxUIntSettingValue("PlayBackDelay", common, 0xFFFFFFFFu);
    new QxShortSettingValue("DefaultTraceAlignment", common, 0x7fff);
    new QxShortSettingValue("DefaultDecimMethod", common, 0x7fff);
    new QxShortSettingValue("SystemCount", &root, 0x7fff);
    for (const std::int32_t s : systems) {
        auto* system = new QxCompositeSettingValue(numbered("System %02lld", s), &root);
        auto* card = new QxCompositeSettingValue("Card", system);
        new QxIntSettingValue("TriggerTimeout", card, 0x7fffffff);
        for (std::int32_t t = 1; t <= kMaxTriggers; ++t) {
            auto* trigger = new QxCompositeSettingValue(numbered("Trigger%lld", t), card);
            for (const char* key : {"TriggerSource", "TriggerSlope", "TriggerCoupling", "TriggerRange", "TriggerSense",
                                    "TriggerBandwidth"})
                new QxShortSettingValue(key, trigger, 0x7fff);
        }
        // All possible channels are declared, not just as many as "ChannelCnt" says, so that
        // checkSystem() can count which of them were really loaded.
        for (std::int32_t c = 0; c < kMaxChannelComposites; ++c) {
            auto* channel = new QxCompositeSettingValue(numbered("Channel %02lld", c), system);
            new QxShortSettingValue("Name", channel, 0x7fff);
            new QxShortSettingValue("Type", channel, 0x7fff);
            new QxDoubleSettingValue("Units", channel, DBL_MAX);
            new QxShortSettingValue("Impedance", channel, 0x7fff);
            new QxShortSettingValue("Coupling", channel, 0x7fff);
            new QxShortSettingValue("OpCode", channel, 0x7fff);
            // All three source keys are declared for every channel, because the type that decides
            // which of them count is known only after loading.
            new QxStringSettingValue("Source1", channel);
            new QxStringSettingValue("Source2", channel);
            new QxIntSettingValue("ZoomNumberInCard", channel, 0x7fffffff);
            new QxIntSettingValue("ZoomNumber", channel, 0x7fffffff);
            new QxStringSettingValue("Source", channel);
            auto* avg = new QxCompositeSettingValue("AvgParam", channel);
            new QxUIntSettingValue("NumAcq", avg, 0xFFFFFFFFu);
            new QxShortSettingValue("AverageMethod", avg, 0x7fff);
            for (const char* name : {"StartCond", "FinishCond"}) {
                auto* limit = new QxCompositeSettingValue(name, channel);
                new QxUIntSettingValue("Count", limit, 0xFFFFFFFFu);
                new QxUIntSettingValue("Offset", limit, 0xFFFFFFFFu);
            }
        }
        new QxUIntSettingValue("ChannelCnt", system, 0xFFFFFFFFu);
        for (const char* format : {"Display %02lld", "FFT View %02lld"})
            for (std::int32_t v = 0; v < kMaxViews; ++v) {
                auto* view = new QxCompositeSettingValue(numbered(format, v), system);
                new QxRectSettingValue("WindowRect", view, QxRect{});
                for (const char* key : {"TriggerPosition", "Cursor1", "Cursor2", "HorizontalCenter", "HorizontalSpan",
                                        "VerticalMinimum", "VerticalMaximum"})
                    new QxDoubleSettingValue(key, view, DBL_MAX);
                // The first letter tells the two formats apart: 'D' is "Display %02lld". Views of
                // the other format get their own positions and rectangle but no traces.
                if (format[0] == 'D')
                    for (std::int32_t t = 1; t <= kMaxTraceIndex; ++t)
                        new QxFloatSettingValue("VerticalPosition",
                                                new QxCompositeSettingValue(numbered("Trace %02lld", t), view),
                                                FLT_MAX);
            }
    }
}

}  // namespace QxSetupCheck
