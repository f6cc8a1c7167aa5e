// A spectrum view in setups: the composite "FFT View %02d" under its
// system's composite, with the view's keys and a composite "FFT Trace %02d"
// per trace; restore and defaults with their progress lines.
#include <cfloat>
#include <chrono>
#include <cmath>
#include <functional>

#include <QPointer>

#include "app/core/settings.h"
#include "app/display/fftframe.h"
#include "app/display/fftview.h"
#include "app/display/framegeometry.h"
#include "app/model/channel.h"
#include "app/model/settingleaves.h"
#include "app/model/system.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/signals/fftbuffer.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

namespace {

using qxsettingleaf::loaded;
using qxsettingleaf::put;

constexpr std::uint32_t kUIntNotSet = 0xFFFFFFFFu;

// The setting numbers of the view's keys (DefaultRestoreRequest ids).
enum ViewKey : std::int32_t {
    kPersist = 0,
    kCursor1,
    kCursor2,
    kGridLines,
    kGridColor,
    kBackgroundColor,
    kWindowRect,
    kVerticalMinimum,
    kVerticalMaximum,
    kHorizontalSpan,
    kHorizontalCenter,
};
static_assert(kHorizontalCenter + 1 == DefaultRestoreRequest::kAllSpectrumView);

// The values a restore starts a trace with.
constexpr std::int32_t kRestorePoints = 1024;
// An average count the spectrum buffer keeps as it is.
constexpr std::int32_t kOwnAverageCount = 0;
// How long a restore waits for a spectrum buffer that computes.
constexpr std::chrono::milliseconds kRestoreLockWait{500};

}  // namespace

std::string QxAxView::CompositeName(std::int32_t index)
{
    return qx::format(qxres::loadString(IDS_FFT_VIEW_SECTION), index);
}

void QxAxView::SaveSettings(QxCompositeSettingValue& system, std::int32_t index)
{
    auto* c = new QxCompositeSettingValue(CompositeName(index), &system);
    put<QxUIntSettingValue>(c, "Persist", kUIntNotSet, static_cast<std::uint32_t>(m_persistence));
    // The cursor keys exist but are never given a value.
    new QxDoubleSettingValue("Cursor1", c, DBL_MAX);
    new QxDoubleSettingValue("Cursor2", c, DBL_MAX);
    put<QxBoolSettingValue>(c, "GridLines", false, GetGridVisible());
    put<QxUIntSettingValue>(c, "GridColor", kUIntNotSet, GetGridColor());
    put<QxUIntSettingValue>(c, "BackgroundColor", kUIntNotSet, GetBackColor());
    put<QxRectSettingValue>(c, "WindowRect", QxRect{}, QxFrameRectOf(this));
    // A restored window still waiting for a late spectrum is what the user
    // will see: it is saved, not the control's window without that graphic.
    const RestoredWindow pending = m_restoredWindow.value_or(RestoredWindow{});
    put<QxDoubleSettingValue>(c, "VerticalMinimum", DBL_MAX, pending.minimum.value_or(GetVerticalMinimum()));
    put<QxDoubleSettingValue>(c, "VerticalMaximum", DBL_MAX, pending.maximum.value_or(GetVerticalMaximum()));
    put<QxDoubleSettingValue>(c, "HorizontalSpan", DBL_MAX, pending.span.value_or(GetHorizontalSpan()));
    put<QxDoubleSettingValue>(c, "HorizontalCenter", DBL_MAX, pending.centre.value_or(GetHorizontalCenter()));
    for (std::size_t i = 0; i < m_traces.size() && i <= static_cast<std::size_t>(CAxTrace::kMaxPosition); ++i)
        m_traces[i]->SaveSettings(static_cast<std::int32_t>(i), *c);
}

void QxAxView::BuildSettingsSchema(QxCompositeSettingValue& system, std::int32_t index)
{
    auto* c = new QxCompositeSettingValue(CompositeName(index), &system);
    new QxUIntSettingValue("Persist", c, kUIntNotSet);
    new QxDoubleSettingValue("Cursor1", c, DBL_MAX);
    new QxDoubleSettingValue("Cursor2", c, DBL_MAX);
    new QxBoolSettingValue("GridLines", c, false);
    new QxUIntSettingValue("GridColor", c, kUIntNotSet);
    new QxUIntSettingValue("BackgroundColor", c, kUIntNotSet);
    new QxRectSettingValue("WindowRect", c, QxRect{});
    new QxDoubleSettingValue("VerticalMinimum", c, DBL_MAX);
    new QxDoubleSettingValue("VerticalMaximum", c, DBL_MAX);
    new QxDoubleSettingValue("HorizontalSpan", c, DBL_MAX);
    new QxDoubleSettingValue("HorizontalCenter", c, DBL_MAX);
    for (std::int32_t p = 0; p <= CAxTrace::kMaxPosition; ++p)
        CAxTrace::BuildSettingsSchema(p, *c);
}

std::int32_t QxAxView::CountSavedViews(const QxCompositeSettingValue& system)
{
    std::int32_t count = 0;
    for (std::int32_t i = 0; i <= kMaxIndex; ++i)
        if (const QxCompositeSettingValue* c = system.FindComposite(CompositeName(i)); c && c->IsLoaded())
            count = i + 1;
    return count;
}

void QxAxView::RemoveTracesForRestore()
{
    // A restore replaces the traces: each goes now, and the frame stays.
    while (!m_traces.empty())
        DropTrace(m_traces.back().get(), true, false);
    m_closeWhenEmpty = true;
}

void QxAxView::RestoreSettings(QxCompositeSettingValue& system, std::int32_t index)
{
    const std::string name = CompositeName(index);
    QxCompositeSettingValue* c = system.FindComposite(name);
    if (!c || !c->IsLoaded()) {
        QxRestoreReport::ShowRestoring(name, "Restoring default values.");
        ApplyDefaultSettings(
            DefaultRestoreRequest{name, "All", c ? c : &system, DefaultRestoreRequest::kAllSpectrumView});
        return;
    }
    RemoveTracesForRestore();

    // The traces, by the names of their channels.
    const std::int32_t traces = CAxTrace::CountSavedTraces(*c);
    for (std::int32_t p = 0; p < traces; ++p) {
        const QxCompositeSettingValue* tc = c->FindComposite(CAxTrace::CompositeName(p));
        if (!tc || !tc->IsLoaded())
            continue;
        const auto channelName = loaded<std::string>(*tc, "ChannelName");
        if (!channelName || !m_system)
            continue;
        QxChannel* channel = m_system->FindChannelByName(*channelName);
        if (!channel || !channel->GetBuffer())
            continue;
        const auto number = [&](const char* key, std::int32_t fallback) {
            const auto v = loaded<std::uint32_t>(*tc, key);
            return v ? static_cast<std::int32_t>(*v) : fallback;
        };
        const std::int32_t points = number("NumPoint", kRestorePoints);
        const std::int32_t offset = number("Offset", 0);
        const std::int32_t type = number("FFT_Type", 0);
        const std::int32_t window = number("WindowType", 0);
        const std::int32_t count = number("FftAverageCount", kOwnAverageCount);
        const bool running = loaded<bool>(*tc, "FftRunningAverage").value_or(false);
        // A modal box (the channel is shown already) may run: the view
        // asks after it whether it still exists.
        const QPointer<QxAxView> self(this);
        CAxTrace* trace = AddTrace(channel->GetBuffer(), window, type, points, offset, count, running);
        if (!self)
            return;
        if (trace)
            trace->RestoreSettings(p, *c);
    }
    qx::ui::beep();
    // The view keys act on the traces' graphics: they are handed to the
    // control first, each buffer waited for a little if it computes.
    RunPass(kRestoreLockWait);

    const auto finite = [&](const char* key, std::int32_t id, const std::function<void(double)>& apply) {
        const auto v = loaded<double>(*c, key);
        if (!v)
            return;
        if (std::isfinite(*v))
            apply(*v);
        else
            QxRestoreReport::ReportCouldNotReset(DefaultRestoreRequest{name, key, c, id});
    };
    if (const auto persist = loaded<std::uint32_t>(*c, "Persist"); persist && *persist != 0)
        SetPersistenceMode(static_cast<std::int32_t>(*persist));
    (void)loaded<double>(*c, "Cursor1");
    (void)loaded<double>(*c, "Cursor2");
    if (const auto grid = loaded<bool>(*c, "GridLines"))
        SetGridVisible(*grid);
    if (const auto colour = loaded<std::uint32_t>(*c, "GridColor"))
        SetGridColor(*colour);
    if (const auto colour = loaded<std::uint32_t>(*c, "BackgroundColor"))
        SetBackColor(*colour);
    if (const auto rect = loaded<QxRect>(*c, "WindowRect"))
        QxRestoreFrameRect(this, *rect);
    RestoredWindow window;
    finite("HorizontalSpan", kHorizontalSpan, [&](double v) { window.span = v; });
    finite("HorizontalCenter", kHorizontalCenter, [&](double v) { window.centre = v; });
    finite("VerticalMinimum", kVerticalMinimum, [&](double v) { window.minimum = v; });
    finite("VerticalMaximum", kVerticalMaximum, [&](double v) { window.maximum = v; });
    // A trace whose buffer was busy gets its graphic at a later pass, which
    // may run while the window is applied (a redraw): each pass that adds a
    // graphic applies the restored window again over the control's fit.
    ApplyRestoredWindow(window);
    if (!RestoredWindowPlaced(window))
        m_restoredWindow = window;
    InvalidateView();
}

void QxAxView::ApplyRestoredWindow(const RestoredWindow& w)
{
    // The setters forget a waiting window, as a user's change does: it is
    // still waiting after this.
    const std::optional<RestoredWindow> waiting = m_restoredWindow;
    if (w.span)
        SetHorizontalSpan(*w.span);
    if (w.centre)
        SetHorizontalCenter(*w.centre);
    if (w.minimum)
        SetVerticalMinimum(*w.minimum);
    if (w.maximum)
        SetVerticalMaximum(*w.maximum);
    m_restoredWindow = waiting;
}

void QxAxView::RestoreDefaultSettings()
{
    ApplyDefaultSettings(DefaultRestoreRequest{"View", "All", nullptr, DefaultRestoreRequest::kAllSpectrumView});
}

void QxAxView::ApplyDefaultSettings(const DefaultRestoreRequest& request)
{
    RemoveTracesForRestore();
    QxChannel* first = m_system && m_system->GetChannelCount() > 0 ? m_system->GetChannelAt(0) : nullptr;
    if (!first || !first->GetBuffer())
        return;
    const QPointer<QxAxView> self(this);
    CAxTrace* trace = AddTrace(first->GetBuffer(), 5, 0, kRestorePoints, 0, 1, false);
    if (!self || !trace)
        return;
    trace->RestoreDefaultSettings();
    const DefaultRestoreRequest all{request.objectText, "All", request.composite, request.settingId};
    const auto step = [&](const std::function<void()>& reset) {
        QxRestoreReport::ShowRestoringDefault(all);
        reset();
    };
    step([this] { SetPersistenceMode(0); });
    step([this] { Driver().EnableCursor(0, 0, nullptr); });
    step([this] { Driver().EnableCursor(1, 0, nullptr); });
    step([this] { SetGridVisible(true); });
    step([this] { SetGridColor(0xFFFF); });
    step([this] { SetBackColor(0); });
    step([this] {
        if (QxAxChildFrm* frame = Frame())
            frame->showNormal();
    });
    InvalidateView();
}
