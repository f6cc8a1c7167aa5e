/*
 * Writes a scope display's state into its own section of the settings tree and brings it back.
 * Save fills one composite per display, BuildSchema declares the keys with their types, and
 * Restore applies what was loaded in a fixed order: time base, cursor times, window, flags and
 * colours, then the traces, then trigger position, persistence and the cursors' traces. A missing
 * key gets its default; a value outside its domain is reported, and the answer decides between
 * this default and all of them. RestoreDefault serves both cases. Key names, value types and the
 * id order of kKeys tie these methods together and have to change together.
 */
#include "app/display/displaysettings.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>

#include "app/core/settings.h"
#include "app/display/childframe.h"
#include "app/display/framegeometry.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/channel.h"
#include "app/model/settingleaves.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/model/systemview.h"
#include "app/res/commandids.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "platform/text/text.h"

namespace {

using qxsettingleaf::loaded;
using qxsettingleaf::put;

// The unset mark of the unsigned leaves. Persistence -1 casts to the same bits, so Restore treats
// this value as a valid stored persistence and turns it back into -1.
constexpr std::uint32_t kScopeUIntNotSet = 0xFFFFFFFFu;
constexpr std::int32_t kZoomNotSet = 0x7FFFFFFF;
constexpr const char* kZoomKeys[] = {"ZoomBufferLength", "ZoomNumberOfRecords", "ZoomStartAddress",
                                     "ZoomStartRecord",  "ZoomTriggerSample",   "ZoomChannels"};

// The key of each setting id (the all-id excepted).
constexpr const char* kKeys[QxDisplaySettings::kIdAll] = {
    "TimeBase", "Persist",   "Cursor1",   "Cursor2",         "TriggerPosition", "TriggerLines", "ZeroLines", "XAxis",
    "YAxis",    "GridLines", "GridColor", "BackgroundColor", "XAxisColor",      "YAxisColor",   "WindowRect"};

QxRect FrameRect(const QWidget* view)
{
    // The frame relative to the MDI client, as setups keep it.
    return QxFrameRectOf(view);
}

}  // namespace

// Save, BuildSchema, CountSaved and Restore all find a display's section by this name, so they
// must go on sharing this one function.
std::string QxDisplaySettings::CompositeName(std::int32_t index)
{
    return qx::format(qxres::loadString(IDS_DISPLAY_SECTION), index);
}

// ---------------------------------------------------------------------------
// Save
// ---------------------------------------------------------------------------

void QxDisplaySettings::Save(QxCompositeSettingValue& system, std::int32_t index)
{
    // The parent argument attaches the new composite to the system's tree. It is not deleted here.
    auto* c = new QxCompositeSettingValue(CompositeName(index), &system);
    put<QxDoubleSettingValue>(c, "TimeBase", DBL_MAX, static_cast<double>(m_display.GetTimeBase().GetValue()));
    put<QxUIntSettingValue>(c, "Persist", kScopeUIntNotSet, static_cast<std::uint32_t>(m_display.GetPersistence()));
    for (std::int32_t i = 0; i < 2; ++i) {
        const QxGraphicCursor& cur = m_display.GetCursor(i);
        // A hidden cursor writes no key at all. Restore then finds the key missing and applies the
        // cursor's default, which is hidden, so the state survives without a flag of its own.
        if (!cur.IsShown())
            continue;
        const std::string key = i == 0 ? "Cursor1" : "Cursor2";
        put<QxDoubleSettingValue>(c, key.c_str(), DBL_MAX, cur.GetTime());
        const QxTrace* t = cur.GetTrace();
        // A shown cursor without a trace is stored as "None". Restore looks for a trace with that
        // channel name and, finding none, clears the cursor's trace.
        put<QxStringSettingValue>(c, (key + "Trace").c_str(), std::string(),
                                  t ? t->GetChannelName(false) : std::string("None"));
    }
    // The key holds the window's start time, and Restore passes it to SetStartTime accordingly.
    put<QxDoubleSettingValue>(c, "TriggerPosition", DBL_MAX, m_display.GetStartTime());
    put<QxBoolSettingValue>(c, "TriggerLines", false, m_display.GetTriggerLines());
    put<QxBoolSettingValue>(c, "ZeroLines", false, m_display.GetZeroLines());
    put<QxBoolSettingValue>(c, "XAxis", false, m_display.IsXAxisOn());
    put<QxBoolSettingValue>(c, "YAxis", false, m_display.IsYAxisOn());
    put<QxBoolSettingValue>(c, "GridLines", false, m_display.IsGridOn());
    put<QxUIntSettingValue>(c, "GridColor", kScopeUIntNotSet, m_display.GetGridColor());
    put<QxUIntSettingValue>(c, "BackgroundColor", kScopeUIntNotSet, m_display.GetBackgroundColor());
    put<QxUIntSettingValue>(c, "XAxisColor", kScopeUIntNotSet, m_display.GetXAxisColor());
    put<QxUIntSettingValue>(c, "YAxisColor", kScopeUIntNotSet, m_display.GetYAxisColor());
    put<QxRectSettingValue>(c, "WindowRect", QxRect{}, FrameRect(&m_display));
    // The traces are written in the display's order, which Restore rebuilds with PutTracesFirst.
    for (std::size_t i = 0; i < m_display.GetTraceCount(); ++i)
        m_display.GetTrace(i)->SaveSettings(*c);
}

// Declares each leaf with its unset value, before any setup is read. Name and type must agree with
// Save and with the loaded calls in Restore. Both cursors are declared here, although Save may
// leave them out.
void QxDisplaySettings::BuildSchema(std::int32_t index, QxCompositeSettingValue& system)
{
    auto* c = new QxCompositeSettingValue(CompositeName(index), &system);
    new QxDoubleSettingValue("TimeBase", c, DBL_MAX);
    new QxUIntSettingValue("Persist", c, kScopeUIntNotSet);
    new QxDoubleSettingValue("Cursor1", c, DBL_MAX);
    new QxStringSettingValue("Cursor1Trace", c, std::string());
    new QxDoubleSettingValue("Cursor2", c, DBL_MAX);
    new QxStringSettingValue("Cursor2Trace", c, std::string());
    new QxDoubleSettingValue("TriggerPosition", c, DBL_MAX);
    new QxBoolSettingValue("TriggerLines", c, false);
    new QxBoolSettingValue("ZeroLines", c, false);
    new QxBoolSettingValue("XAxis", c, false);
    new QxBoolSettingValue("YAxis", c, false);
    new QxBoolSettingValue("GridLines", c, false);
    new QxUIntSettingValue("GridColor", c, kScopeUIntNotSet);
    new QxUIntSettingValue("BackgroundColor", c, kScopeUIntNotSet);
    new QxUIntSettingValue("XAxisColor", c, kScopeUIntNotSet);
    new QxUIntSettingValue("YAxisColor", c, kScopeUIntNotSet);
    new QxRectSettingValue("WindowRect", c, QxRect{});
    // The upper bound is inclusive: kMaxTraceIndex is itself a usable index.
    for (std::int32_t i = 0; i <= QxTrace::kMaxTraceIndex; ++i)
        QxTrace::DeclareSettings(*c, i);
    for (std::int32_t z = 0; z < 4; ++z) {
        auto* zoom = new QxCompositeSettingValue(qx::format(qxres::loadString(IDS_ZOOM_SECTION), z), c);
        for (const char* key : kZoomKeys)
            new QxIntSettingValue(key, zoom, kZoomNotSet);
    }
}

// Returns the highest loaded index plus one, not the number of loaded sections. With displays 0
// and 2 loaded the answer is 3, and restoring index 1 then ends in the defaults.
std::int32_t QxDisplaySettings::CountSaved(const QxCompositeSettingValue& system)
{
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < kMaxSavedDisplays; ++i)
        if (const QxCompositeSettingValue* c = system.FindComposite(CompositeName(i)); c && c->IsLoaded())
            count = i + 1;
    return count;
}

// ---------------------------------------------------------------------------
// Restore
// ---------------------------------------------------------------------------

void QxDisplaySettings::Restore(QxCompositeSettingValue& system, std::int32_t index)
{
    const std::string name = CompositeName(index);
    QxCompositeSettingValue* c = system.FindComposite(name);
    // A section that was declared but never loaded counts as absent, too. If there is no composite
    // at all, the request carries the system's composite instead, so that it is never null.
    if (!c || !c->IsLoaded()) {
        QxRestoreReport::ShowRestoring(name, "Restoring default values.");
        RestoreDefault(DefaultRestoreRequest{name, "All", c ? c : &system, kIdAll});
        return;
    }
    // Lives until the function returns, so all changes to the traces below, and every early
    // return, fall within its scope.
    QxDisplay::TraceEdit edit(m_display);
    // Set once all defaults have been restored. From then on each key call returns at once, so no
    // later saved value can overwrite the defaults.
    bool stopped = false;
    // A value outside its domain: reported; the user's answer restores this
    // default or every default (which ends the restore).
    const auto reject = [&](std::int32_t id) {
        const DefaultRestoreRequest request{name, kKeys[id], c, id};
        // Any answer other than RestoreAllDefaults restores just the rejected setting, and the
        // restore goes on with the next key.
        const std::int32_t answer = QxRestoreReport::ReportCouldNotReset(request);
        if (answer == QxRestoreReportSink::RestoreAllDefaults) {
            RestoreDefault(DefaultRestoreRequest{name, "All", c, kIdAll});
            stopped = true;
        } else {
            RestoreDefault(request);
        }
    };
    // Each key: progress, then the value, its default when missing, or the
    // rejection.
    const auto key = [&](std::int32_t id, const auto& apply) {
        if (stopped)
            return;
        // Progress is reported before the value is looked at, so a missing or rejected key is
        // announced as well.
        QxRestoreReport::ShowRestoring(name, kKeys[id]);
        const std::optional<bool> result = apply();
        if (!result)
            RestoreDefault(DefaultRestoreRequest{name, kKeys[id], c, id});
        else if (!*result)
            reject(id);
    };
    // The apply functions answer nothing (missing), false (rejected) or true.
    key(kIdTimeBase, [&]() -> std::optional<bool> {
        const auto v = loaded<double>(*c, "TimeBase");
        if (!v)
            return std::nullopt;
        // Tested as a double, before the cast to float. Zero, negative and non-finite values are
        // rejected, while kMaxTimeBase itself is accepted.
        if (!std::isfinite(*v) || !(*v > 0.0) || *v > QxDisplayTimeWindow::kMaxTimeBase)
            return false;
        m_display.SetTimeBase(static_cast<float>(*v));
        m_display.ApplyTimeBase(0.0, false, false);
        m_display.UpdateVerticalScrollBar();
        return true;
    });
    // Only the times are restored here. The cursors' traces have to wait until the traces exist,
    // at the end of the function.
    for (std::int32_t i = 0; i < 2; ++i)
        key(i == 0 ? kIdCursor1 : kIdCursor2, [&]() -> std::optional<bool> {
            const auto v = loaded<double>(*c, i == 0 ? "Cursor1" : "Cursor2");
            if (!v)
                return std::nullopt;
            if (!std::isfinite(*v))
                return false;
            m_display.SetCursorTime(i, *v);
            return true;
        });
    key(kIdWindowRect, [&]() -> std::optional<bool> {
        const auto v = loaded<QxRect>(*c, "WindowRect");
        if (!v)
            return std::nullopt;
        QxRestoreFrameRect(&m_display, *v);
        return true;
    });
    // A missing flag does not mean off: it takes the default from RestoreDefault, which is on for
    // all five flags, although the leaves are declared with false.
    const auto flag = [&](std::int32_t id, const char* k, auto set) {
        key(id, [&]() -> std::optional<bool> {
            const auto v = loaded<bool>(*c, k);
            if (!v)
                return std::nullopt;
            set(*v);
            return true;
        });
    };
    flag(kIdTriggerLines, "TriggerLines", [this](bool on) {
        m_display.SetTriggerLines(on);
        m_display.UpdateSettingsPage();
    });
    flag(kIdZeroLines, "ZeroLines", [this](bool on) {
        m_display.SetZeroLines(on);
        m_display.UpdateSettingsPage();
    });
    flag(kIdXAxis, "XAxis", [this](bool on) {
        m_display.SetXAxisOn(on);
        m_display.DrawBackground(nullptr);
    });
    flag(kIdYAxis, "YAxis", [this](bool on) {
        m_display.SetYAxisOn(on);
        m_display.DrawBackground(nullptr);
    });
    flag(kIdGridLines, "GridLines", [this](bool on) {
        m_display.SetGridOn(on);
        m_display.DrawBackground(nullptr);
    });
    // A colour uses the low 24 bits. Anything above 0xFFFFFF is rejected, which includes the unset
    // mark 0xFFFFFFFF.
    const auto colour = [&](std::int32_t id, const char* k, auto set) {
        key(id, [&]() -> std::optional<bool> {
            const auto v = loaded<std::uint32_t>(*c, k);
            if (!v)
                return std::nullopt;
            if (*v > 0xFFFFFFu)
                return false;
            set(*v);
            return true;
        });
    };
    colour(kIdGridColor, "GridColor", [this](std::uint32_t v) { m_display.SetLineColor(QxView::GridColor, v); });
    colour(kIdXAxisColor, "XAxisColor", [this](std::uint32_t v) { m_display.SetLineColor(QxView::XAxisColor, v); });
    colour(kIdYAxisColor, "YAxisColor", [this](std::uint32_t v) { m_display.SetLineColor(QxView::YAxisColor, v); });
    colour(kIdBackgroundColor, "BackgroundColor", [this](std::uint32_t v) { m_display.SetBackgroundColor(v, true); });
    // After a full default restore the saved traces must not be applied, so the function ends
    // here.
    if (stopped)
        return;
    m_display.UpdateSettingsPage();

    // Traces by channel name: the saved ones only (the system's restore made
    // the channels; none is added here that was not saved).
    if (QxSystem* s = m_display.GetSystem()) {
        std::vector<QxTrace*> restored;
        const std::int32_t last = QxTrace::GetLastSavedTraceIndex(*c);
        // Trace sections are numbered from 1, and gaps are allowed: a section that was not loaded,
        // or has no channel name, is skipped without a report.
        for (std::int32_t i = 1; i <= last; ++i) {
            const QxCompositeSettingValue* tc = c->FindComposite(qx::format(qxres::loadString(IDS_TRACE_SECTION), i));
            if (!tc || !tc->IsLoaded())
                continue;
            const auto channelName = loaded<std::string>(*tc, "ChannelName");
            if (!channelName)
                continue;
            QxChannel* channel = s->FindChannelByName(*channelName);
            if (!channel)
                continue;  // a channel the system lacks: skipped
            // A trace that already shows the channel is reused; one is added only if there is
            // none.
            QxTrace* t = m_display.FindTrace(channel);
            if (!t)
                t = m_display.AddChannelTrace(channel, true);
            if (t) {
                // Receives the display's composite, not the trace's own section tc.
                t->RestoreSettings(*c);
                restored.push_back(t);
            }
        }
        // The restored traces come first, in the saved order (a card's
        // restore may have switched channels off and on, which moves their
        // traces to the end), so that the display draws and saves them as
        // it did.
        m_display.PutTracesFirst(restored);
    }

    key(kIdTriggerPosition, [&]() -> std::optional<bool> {
        const auto v = loaded<double>(*c, "TriggerPosition");
        if (!v)
            return std::nullopt;
        // Any finite start time is accepted, negative ones included.
        if (!std::isfinite(*v))
            return false;
        m_display.SetStartTime(*v);
        return true;
    });
    key(kIdPersist, [&]() -> std::optional<bool> {
        const auto v = loaded<std::uint32_t>(*c, "Persist");
        // Zero counts as missing, because zero is the default. It goes through RestoreDefault, and
        // OnOverdrawMode is not called for it.
        if (!v || *v == 0)
            return std::nullopt;  // 0: the default
        // Values from 0x80000000 to 0xFFFFFFFE do not fit the signed persistence and are rejected.
        // 0xFFFFFFFF is let through, as it stands for -1.
        if (*v > 0x7FFFFFFFu && *v != kScopeUIntNotSet)
            return false;
        // Overdraw Mode once, then the stored time.
        m_display.OnOverdrawMode();
        // Set after the mode switch, so that the stored value is the one that remains.
        m_display.SetPersistence(*v == kScopeUIntNotSet ? -1 : static_cast<std::int32_t>(*v));
        return true;
    });
    // The trigger position or the persistence may have ended the restore as well. Leaving here
    // keeps the cursors as the defaults set them.
    if (stopped)
        return;
    // Needs the restored traces, as it matches them by the channel name that Save wrote. A missing
    // key leaves the cursor's trace alone, while a name without a match clears it. If several
    // traces match, the last one wins.
    for (std::int32_t i = 0; i < 2; ++i) {
        const auto text = loaded<std::string>(*c, i == 0 ? "Cursor1Trace" : "Cursor2Trace");
        if (!text)
            continue;
        QxTrace* found = nullptr;
        for (std::size_t k = 0; k < m_display.GetTraceCount(); ++k)
            if (QxTrace* t = m_display.GetTrace(k); t->GetChannelName(false) == *text)
                found = t;
        m_display.GetCursor(i).SetTrace(found);
    }
    m_display.UpdateChannelList();
    // The view's pages show what was restored (the General page its time
    // base, from which its arrows step on).
    if (IQxSystemUiSink* ui = m_display.SystemUi())
        ui->UpdateViewPages(&m_display);
    m_display.update();
}

// Goes through all settings in turn and acts on those that selected picks: the requested one, or
// each of them for kIdAll. Restore uses it for a missing section, a missing key and a rejected
// value.
void QxDisplaySettings::RestoreDefault(const DefaultRestoreRequest& request)
{
    const std::int32_t id = request.settingId;
    const auto selected = [&](std::int32_t which) {
        if (id != which && id != kIdAll)
            return false;
        // Every setting is announced under its own key and id, even when the request was for all
        // of them.
        QxRestoreReport::ShowRestoringDefault(
            DefaultRestoreRequest{request.objectText, kKeys[which], request.composite, which});
        return true;
    };
    if (selected(kIdTimeBase)) {
        m_display.GetTimeBase().SetValue(5e-6f);
        m_display.ApplyTimeBase(0.0, false, false);
    }
    if (selected(kIdPersist)) {
        // Zero is also what Restore takes as a request for this default, so the two must stay in
        // step.
        m_display.SetPersistence(0);
        m_display.DrawBackground(nullptr);
    }
    if (selected(kIdCursor1))
        m_display.GetCursor(0).Show(false);
    if (selected(kIdCursor2))
        m_display.GetCursor(1).Show(false);
    // This default is no stored number but the alignment command for the centre, so the resulting
    // start time is worked out when it runs.
    if (selected(kIdTriggerPosition))
        m_display.Time().AlignTrigger(kCmdTriggerCenterAlign);
    if (selected(kIdTriggerLines)) {
        m_display.SetTriggerLines(true);
        m_display.UpdateSettingsPage();
    }
    if (selected(kIdZeroLines)) {
        m_display.SetZeroLines(true);
        m_display.UpdateSettingsPage();
    }
    if (selected(kIdXAxis)) {
        m_display.SetXAxisOn(true);
        m_display.DrawBackground(nullptr);
    }
    if (selected(kIdYAxis)) {
        m_display.SetYAxisOn(true);
        m_display.DrawBackground(nullptr);
    }
    if (selected(kIdGridLines)) {
        m_display.SetGridOn(true);
        m_display.DrawBackground(nullptr);
    }
    // Grid and axis lines share one grey. Its three colour bytes are equal, so their order does
    // not matter. The background default, 0, is black.
    if (selected(kIdGridColor))
        m_display.SetLineColor(QxView::GridColor, 0xA0A0A0);
    if (selected(kIdBackgroundColor))
        m_display.SetBackgroundColor(0, true);
    if (selected(kIdXAxisColor))
        m_display.SetLineColor(QxView::XAxisColor, 0xA0A0A0);
    if (selected(kIdYAxisColor))
        m_display.SetLineColor(QxView::YAxisColor, 0xA0A0A0);
    if (selected(kIdWindowRect))
        if (QxChildFrm* frame = m_display.GetChildFrame())
            frame->showMaximized();
    // Runs for a single setting as well, so the view's pages follow each default and not just a
    // full restore.
    if (IQxSystemUiSink* ui = m_display.SystemUi())
        ui->UpdateViewPages(&m_display);
    // Only a full default restore brings in the system's channels. With a saved section, Restore
    // adds just the traces that were saved.
    if (id == kIdAll)
        m_display.ShowSystemChannels();
    m_display.update();
}

// ---------------------------------------------------------------------------
// The schema the system's restore asks
// ---------------------------------------------------------------------------

void QxDisplaySettingsSchema::Declare(QxCompositeSettingValue& system, std::int32_t index)
{
    // The two arguments change places here: BuildSchema takes the index first.
    QxDisplaySettings::BuildSchema(index, system);
}

std::int32_t QxDisplaySettingsSchema::CountSaved(const QxCompositeSettingValue& system)
{
    return QxDisplaySettings::CountSaved(system);
}
