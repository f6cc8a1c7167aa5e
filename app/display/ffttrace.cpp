/*
 * Binds a channel's buffer to a spectrum buffer and keeps the transform parameters, the system's
 * live-trace count and the result object's colour in step with it. The parameter setters store a
 * value, pass it on and refresh the property bar; the matching getters ask the spectrum buffer
 * first and fall back on the stored value. Changes of visibility and source go through
 * SyncLiveCount, which compares the count that should be held with the one that is. The settings
 * methods keep a trace under a composite named by its position, from which only the visibility is
 * read back here.
 */
#include "app/display/ffttrace.h"

#include <cmath>

#include "app/core/settings.h"
#include "app/display/fftview.h"
#include "app/model/channel.h"
#include "app/model/modelsinks.h"
#include "app/model/settingleaves.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/signals/fftbuffer.h"
#include "platform/text/text.h"

namespace {

using qxsettingleaf::loaded;
using qxsettingleaf::put;

// The same default is given in SaveSettings and BuildSettingsSchema; it leaves 0 free as a real
// value, for instance an offset of 0.
constexpr std::uint32_t kFftTraceUIntNotSet = 0xFFFFFFFFu;

}  // namespace

CAxTrace::CAxTrace(QxAxView* view, std::weak_ptr<IQxTraceComputedSink> sink, IDirectQuillscanBuffer* source,
                   std::int32_t points, std::int32_t offset, std::int32_t outputType, std::int32_t windowType,
                   std::int32_t averageCount, bool runningAverage)
    : m_view(view), m_fft(new QxFFTBuffer(std::move(sink)), QxBufferDisposer{})
{
    // A trace without a source still owns a spectrum buffer, so m_fft can be used without a null
    // test until the destructor resets it. The parameters passed in are not taken over in this
    // case.
    if (!source)
        return;
    // The parameters go to the spectrum object before the source starts its
    // worker, so that its first cycle computes with them.
    SetSize(points);
    SetOffset(offset);
    SetWindowType(windowType);
    SetFFTType(outputType);
    if (averageCount > 0)
        m_fft->SetAverageCount(averageCount);
    m_fft->SetAverageRunning(runningAverage ? 1 : 0);
    SetSource(source);
}

CAxTrace::~CAxTrace()
{
    // Done first, because the entries are looked up by the result object, which m_fft can still
    // supply here.
    if (IQxSystemUiSink* ui = m_view ? m_view->SystemUi() : nullptr)
        ui->RemoveBufferEntries(m_fft->GetBufferObject());
    // The live count of the source goes with the trace; the spectrum buffer
    // keeps its source until it goes itself: its owner waits for its worker
    // a bounded time (a long transform is left to end on its own).
    m_visible = false;
    SyncLiveCount();
    m_source = nullptr;
    // The bar edits this trace, so it goes while the spectrum buffer is still there.
    m_bar.reset();
    m_fft.reset();
}

QxChannel* CAxTrace::GetChannel() const
{
    // The cast also gives null for an owner that is not a QxChannel, so callers have to test the
    // result even when a source is bound.
    return m_source ? dynamic_cast<QxChannel*>(m_source->GetChannel(false)) : nullptr;
}

bool CAxTrace::IsLive() const
{
    // The card flag: card channels and their zoom channels (a channel
    // derived from them is not live itself).
    const QxChannel* c = GetChannel();
    return c && (c->GetType() == kQxChannelCard || c->GetType() == kQxChannelZoom);
}

void CAxTrace::SyncLiveCount()
{
    // m_liveHeld remembers whether this trace holds its count, which makes repeated calls
    // harmless: hiding a live trace twice lowers the number once, as the second call finds false
    // wanted and false held.
    const bool want = m_visible && IsLive();
    if (want == m_liveHeld)
        return;
    m_liveHeld = want;
    if (QxSystem* system = m_view ? m_view->GetSystem() : nullptr)
        system->AdjustLiveTraceCount(want);
}

void CAxTrace::SetSource(IDirectQuillscanBuffer* source)
{
    // The count of the old source goes before the rebinding, the new one's
    // comes after it.
    const bool visible = m_visible;
    // Hiding the trace for a moment makes SyncLiveCount give the count back whatever the old
    // source is. A change from one live channel to another therefore lowers the number and raises
    // it again.
    m_visible = false;
    SyncLiveCount();
    m_fft->SetSource(source);
    m_source = source;
    m_visible = visible;
    SyncLiveCount();
    if (source) {
        // The spectrum object took the source buffer's colour, which need
        // not be the channel's display colour.
        m_colourPending = true;
        // The zero wait keeps the GUI thread from blocking on a computing worker. If the lock is
        // not free, m_colourPending stays set and the view's pass applies the colour later.
        if (QxBufferLock shared(m_fft.get(), kQxLockShared, std::chrono::milliseconds::zero());
            shared && m_fft->GetDescriptor(nullptr))
            ApplyColour();
    }
}

void CAxTrace::ApplyColour()
{
    m_colourPending = false;
    if (ITarnBuffer* result = m_fft->GetBufferObject())
        result->put_Color(GetChannelColor());
}

void CAxTrace::RefreshBarPages()
{
    if (m_bar)
        m_bar->Refresh();
}

void CAxTrace::SetSize(std::int32_t points)
{
    m_points = points;
    m_fft->SetSize(points);
    RefreshBarPages();
}

void CAxTrace::SetOffset(std::int32_t offset)
{
    m_offset = offset;
    m_fft->SetOffset(offset);
    RefreshBarPages();
}

void CAxTrace::SetWindowType(std::int32_t type)
{
    m_windowType = type;
    m_fft->SetWindowType(type);
    RefreshBarPages();
}

void CAxTrace::SetFFTType(std::int32_t type)
{
    m_outputType = type;
    m_fft->SetType(type);
    RefreshBarPages();
}

std::int32_t CAxTrace::GetSize() const
{
    LONG v = 0;
    return SUCCEEDED(m_fft->GetSize(&v)) ? v : m_points;
}

std::int32_t CAxTrace::GetOffset() const
{
    LONG v = 0;
    return SUCCEEDED(m_fft->GetOffset(&v)) ? v : m_offset;
}

std::int32_t CAxTrace::GetWindowType() const
{
    LONG v = 0;
    return SUCCEEDED(m_fft->GetWindowType(&v)) ? v : m_windowType;
}

std::int32_t CAxTrace::GetFFTType() const
{
    LONG v = 0;
    return SUCCEEDED(m_fft->GetType(&v)) ? v : m_outputType;
}

void CAxTrace::SetVisible(bool visible, bool redraw)
{
    if (visible != m_visible) {
        m_visible = visible;
        SyncLiveCount();
    }
    // Independent of the test above: a requested redraw runs even when the visibility was already
    // as wanted.
    if (redraw && m_view && m_view->WindowExists())
        m_view->RedrawNow();
}

// m_visible keeps the wish while the channel is inactive, so the trace shows again by itself once
// the channel is active.
bool CAxTrace::IsShown() const { return IsChannelAvailable() && m_visible; }

bool CAxTrace::UpdateSize()
{
    // GetSize falls back on m_points when the buffer cannot be asked, which then reads as no
    // change. If 1000 points were set and the buffer reports 1024, the first call stores 1024 and
    // answers true, the next one answers false.
    const std::int32_t size = GetSize();
    if (size == m_points)
        return false;
    m_points = size;
    return true;
}

std::string CAxTrace::GetChannelName() const
{
    const QxChannel* c = GetChannel();
    return c ? c->GetDisplayName(false) : std::string();
}

std::uint32_t CAxTrace::GetChannelColor() const
{
    const QxChannel* c = GetChannel();
    return c ? static_cast<std::uint32_t>(c->GetColor()) : 0u;
}

std::int32_t CAxTrace::GetChannelType() const
{
    const QxChannel* c = GetChannel();
    return c ? c->GetType() : 0;
}

bool CAxTrace::IsChannelAvailable() const
{
    const QxChannel* c = GetChannel();
    return c && c->IsActive();
}

void CAxTrace::SetPropertyBar(std::unique_ptr<IQxChannelPropertyBar> bar)
{
    if (!bar)
        m_bar.reset();
    m_bar = std::move(bar);
}

bool CAxTrace::SetFittedBand(double start, double finish)
{
    // A band that is no number (a source without samples) stays the same.
    const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    // The first call has nothing to compare with and answers false. NaN never equals itself, so
    // without the isnan test an undefined band would count as changed at each pass. Going from
    // NaN..NaN to 0..500 answers true once.
    const bool changed = m_fitted && !(same(start, m_fittedStart) && same(finish, m_fittedFinish));
    m_fitted = true;
    m_fittedStart = start;
    m_fittedFinish = finish;
    return changed;
}

bool CAxTrace::HasTracePage() const { return m_bar && m_bar->HasTracePage(); }

// ---------------------------------------------------------------------------
// Settings

std::string CAxTrace::CompositeName(std::int32_t position)
{
    // Saving, schema, counting and restoring all build the name here and so meet in the same
    // composite; position 3 gives the number 03.
    return qx::format(qxres::loadString(IDS_FFT_TRACE_SECTION), position);
}

void CAxTrace::SaveSettings(std::int32_t position, QxCompositeSettingValue& view)
{
    auto* c = new QxCompositeSettingValue(CompositeName(position), &view);
    LONG count = 0;
    LONG running = 0;
    m_fft->GetAverageCount(&count);
    m_fft->GetAverageRunning(&running);
    put<QxStringSettingValue>(c, "ChannelName", std::string(), GetChannelName());
    put<QxUIntSettingValue>(c, "NumPoint", kFftTraceUIntNotSet, static_cast<std::uint32_t>(GetSize()));
    put<QxUIntSettingValue>(c, "Offset", kFftTraceUIntNotSet, static_cast<std::uint32_t>(GetOffset()));
    put<QxUIntSettingValue>(c, "FFT_Type", kFftTraceUIntNotSet, static_cast<std::uint32_t>(GetFFTType()));
    put<QxUIntSettingValue>(c, "WindowType", kFftTraceUIntNotSet, static_cast<std::uint32_t>(GetWindowType()));
    put<QxUIntSettingValue>(c, "FftAverageCount", kFftTraceUIntNotSet, static_cast<std::uint32_t>(count));
    put<QxBoolSettingValue>(c, "FftRunningAverage", false, running != 0);
    // Saves IsShown, not m_visible: a visible trace whose channel is inactive is stored as hidden.
    put<QxBoolSettingValue>(c, "Visible", false, IsShown());
}

void CAxTrace::BuildSettingsSchema(std::int32_t position, QxCompositeSettingValue& view)
{
    // Leaf names, types and defaults have to agree with those in SaveSettings, so change them in
    // both places together.
    auto* c = new QxCompositeSettingValue(CompositeName(position), &view);
    new QxStringSettingValue("ChannelName", c, std::string());
    new QxUIntSettingValue("NumPoint", c, kFftTraceUIntNotSet);
    new QxUIntSettingValue("Offset", c, kFftTraceUIntNotSet);
    new QxUIntSettingValue("StartPos", c, kFftTraceUIntNotSet);
    new QxUIntSettingValue("FFT_Type", c, kFftTraceUIntNotSet);
    new QxUIntSettingValue("WindowType", c, kFftTraceUIntNotSet);
    new QxUIntSettingValue("FftAverageCount", c, kFftTraceUIntNotSet);
    new QxBoolSettingValue("FftRunningAverage", c, false);
    new QxBoolSettingValue("Visible", c, false);
}

std::int32_t CAxTrace::CountSavedTraces(const QxCompositeSettingValue& view)
{
    std::int32_t count = 0;
    // Gaps count too: with only positions 0 and 3 loaded the result is 4, and RestoreSettings
    // gives positions 1 and 2 the default.
    for (std::int32_t p = 0; p <= kMaxPosition; ++p)
        if (const QxCompositeSettingValue* c = view.FindComposite(CompositeName(p)); c && c->IsLoaded())
            count = p + 1;
    return count;
}

void CAxTrace::RestoreSettings(std::int32_t position, QxCompositeSettingValue& view)
{
    const std::string name = CompositeName(position);
    QxCompositeSettingValue* c = view.FindComposite(name);
    // A composite that is declared but was not loaded is treated like a missing one.
    if (!c || !c->IsLoaded()) {
        QxRestoreReport::ShowRestoring(name, "Restoring default values.");
        ApplyDefaultSetting(
            DefaultRestoreRequest{name, "All", c ? c : &view, DefaultRestoreRequest::kAllSpectrumTrace});
        return;
    }
    // Without a loaded leaf the present visibility stays.
    if (const auto visible = loaded<bool>(*c, "Visible"))
        SetVisible(*visible, true);
}

void CAxTrace::RestoreDefaultSettings()
{
    ApplyDefaultSetting(DefaultRestoreRequest{"Trace", "All", nullptr, DefaultRestoreRequest::kAllSpectrumTrace});
}

void CAxTrace::ApplyDefaultSetting(const DefaultRestoreRequest& request)
{
    // The default covers visibility only; the transform parameters stay as the constructor or the
    // setters left them.
    QxRestoreReport::ShowRestoringDefault(request);
    SetVisible(true, true);
}
