#pragma once
// IQxSystemView: a view of a system document (scope display, decimated
// display, spectrum view, print preview), as the system and its
// display-refresh thread reach it. It extends the document's view; a scope
// display also implements the data model's display seam (IQxDisplay) and
// hands it out through AsDisplay.
//
// Threads: everything is called on the GUI thread, except
// CollectShownBuffers, which the refresh thread calls under the system's
// wait-set lock and view mutex. A view therefore changes its trace list and
// its traces' visibility only under the system's wait-set lock
// (QxSystem::GetWaitSetLock), and rebuilds the wait set afterwards
// (QxSystem::RebuildWaitSet). A view leaves its document (removeView)
// before its own parts are destroyed.
#include <cstdint>
#include <vector>

#include "platform/ui/document.h"

class IDirectTarnBuffer;
class IQxDisplay;
class QxChannel;
class QxCompositeSettingValue;

enum class QxViewKind : std::uint8_t { Other, ScopeDisplay, DecimatedDisplay, SpectrumView, PrintPreview };

class IQxSystemView : public qx::ui::View {
public:
    virtual QxViewKind GetViewKind() const = 0;
    // Whether the view's window exists (a view being made or closed has none).
    virtual bool WindowExists() const { return true; }
    // Scope displays: the channels of the visible traces, in trace order.
    virtual void CollectVisibleChannels(std::vector<QxChannel*>& out) const {}
    // The buffers a frame waits for: of a scope display, the buffer of every
    // visible trace's channel; of a spectrum view, the spectrum buffer of
    // every shown spectrum trace (with `all`, of every trace).
    virtual void CollectShownBuffers(std::vector<IDirectTarnBuffer*>& out, bool all = false) const;
    // Repaints the window now (GUI thread; the system holds its redraw mutex).
    virtual void Repaint() = 0;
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
};

// The kind of any view (Other for a view that is no system view).
QxViewKind QxViewKindOf(const qx::ui::View* view);

// What a system asks of a view class's setups before any view exists: the
// declaration of one composite and the count of saved ones (1 + the highest
// index whose composite was present, 0 when none). The display layer
// installs one for scope displays (decimated displays share it) and one for
// spectrum views; without one a kind declares nothing and counts 0.
class IQxViewSettingsSchema {
public:
    virtual ~IQxViewSettingsSchema() = default;
    virtual void Declare(QxCompositeSettingValue& system, std::int32_t index) = 0;
    virtual std::int32_t CountSaved(const QxCompositeSettingValue& system) = 0;
};

// `kind`: ScopeDisplay or SpectrumView (DecimatedDisplay means
// ScopeDisplay). Returns the previous schema.
IQxViewSettingsSchema* QxSetViewSettingsSchema(QxViewKind kind, IQxViewSettingsSchema* schema);
IQxViewSettingsSchema* QxViewSettingsSchema(QxViewKind kind);
