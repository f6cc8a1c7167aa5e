#pragma once
// IQxSystemView: a view of a system document (scope display, decimated
// display, spectrum view, print preview), as the system reaches it. It
// extends the document's view; a scope display also implements the data
// model's display seam (IQxDisplay) and hands it out through AsDisplay.
//
// Threads: everything is called on the GUI thread. The display-refresh
// thread never calls a view: it reads only the system's registry of shown
// buffers. A view therefore tells its system what it shows:
//
//   system->SetShownBuffers(*this, buffers)
//
// with the buffers of its visible traces, whenever they change (a trace
// added, removed, shown or hidden, a channel deleted or switched off). That
// is all a view kind does for the refresh: the scope display, the
// placeholder view and every later kind (the spectrum view with the spectrum
// buffers of its shown traces, the deep-memory display with its card and
// zoom buffers) only call SetShownBuffers; no view copies a locking protocol.
// The registry holds the buffers by counted handle, so a buffer deleted
// while a frame waits for it never blocks the thread, and the entry is
// removed by the view's registration (m_shownBuffers, below) when the view
// goes, whatever its own destructor does.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/document.h"

class IDirectTarnBuffer;
class IQxDisplay;
class QxChannel;
class QxCompositeSettingValue;
class QxDisplayRefresh;
class QxSystem;

// A view's entry in its system's registry of shown buffers, for the view's
// lifetime: bound by QxSystem::SetShownBuffers, the entry removed when the
// registration goes (or is released). It holds the registry by counted
// reference, so it is safe also after the system has gone. GUI thread.
class QxShownBuffersRegistration {
public:
    QxShownBuffersRegistration() = default;
    ~QxShownBuffersRegistration() { Release(); }
    QxShownBuffersRegistration(const QxShownBuffersRegistration&) = delete;
    QxShownBuffersRegistration& operator=(const QxShownBuffersRegistration&) = delete;

    // Binds to `registry` under the key `view`; a binding to another
    // registry or key releases the old one first.
    void Bind(const std::shared_ptr<QxDisplayRefresh>& registry, const void* view);
    // Removes the entry; nothing when unbound.
    void Release();
    bool IsBound() const { return m_registry != nullptr; }

private:
    std::shared_ptr<QxDisplayRefresh> m_registry;
    const void* m_view = nullptr;
};

enum class QxViewKind : std::uint8_t { Other, ScopeDisplay, DecimatedDisplay, SpectrumView, PrintPreview };

class IQxSystemView : public qx::ui::View {
public:
    virtual QxViewKind GetViewKind() const = 0;
    // Whether the view's window exists (a view being made or closed has
    // none): the system repaints and restores only views with a window.
    virtual bool WindowExists() const { return true; }
    // Scope displays: the channels of the visible traces, in trace order.
    virtual void CollectVisibleChannels(std::vector<QxChannel*>& out) const {}
    // Repaints the window now (GUI thread; the system holds its redraw mutex).
    virtual void Repaint() = 0;
    // The last paint drew a trace it had drawn before, because the trace's
    // buffer was being written (a paint follows soon).
    virtual bool LastPaintWasIncomplete() const { return false; }
    // Closes the view's frame.
    virtual void CloseFrame() {}
    // Scope displays: adds a trace of the channel; false when it is shown
    // already or the view shows no channels.
    virtual bool AddTrace(QxChannel* channel, bool shown) { return false; }
    // A display in freehand edit mode.
    virtual bool IsInEditMode() const { return false; }
    // The data model's facet of a scope display; null for other views.
    virtual IQxDisplay* AsDisplay() { return nullptr; }
    // Scope displays: removes every trace (a restore clears the displays
    // before it rebuilds the channels); spreads the shown traces over the
    // vertical divisions.
    virtual void RemoveAllTraces() {}
    virtual void ArrangeTraces() {}

    // Setups: scope displays write and read "Display %02d", spectrum views
    // "FFT View %02d", each under the system's composite and numbered by the
    // system among the views of its kind.
    virtual void SaveSettings(QxCompositeSettingValue& system, std::int32_t index) {}
    virtual void RestoreSettings(QxCompositeSettingValue& system, std::int32_t index) {}
    virtual void RestoreDefaultSettings() {}

    bool IsScopeDisplay() const
    {
        const QxViewKind k = GetViewKind();
        return k == QxViewKind::ScopeDisplay || k == QxViewKind::DecimatedDisplay;
    }

private:
    friend class QxSystem;
    // The entry of this view in its system's registry of shown buffers.
    QxShownBuffersRegistration m_shownBuffers;
};

// The buffers of the channels of `view`'s visible traces (each once, in
// trace order): what a scope display shows.
std::vector<IDirectTarnBuffer*> QxVisibleChannelBuffers(const IQxSystemView& view);

// The kind of any view (Other for a view that is no system view).
QxViewKind QxViewKindOf(const qx::ui::View* view);

// What a system asks of a view class's setups before any view exists: the
// declaration of one composite and the count of saved ones (1 + the highest
// index whose composite was present, 0 when none). The display layer has
// one for scope displays (decimated displays share it) and one for spectrum
// views, which the application provides in its context; without one a kind
// declares nothing and counts 0.
class IQxViewSettingsSchema {
public:
    virtual ~IQxViewSettingsSchema() = default;
    virtual void Declare(QxCompositeSettingValue& system, std::int32_t index) = 0;
    virtual std::int32_t CountSaved(const QxCompositeSettingValue& system) = 0;
};
