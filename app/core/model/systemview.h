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
#include <vector>

#include "platform/ui/document.h"

class IDirectTarnBuffer;
class IQxDisplay;
class QxChannel;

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

    bool IsScopeDisplay() const
    {
        const QxViewKind k = GetViewKind();
        return k == QxViewKind::ScopeDisplay || k == QxViewKind::DecimatedDisplay;
    }
};

// The kind of any view (Other for a view that is no system view).
QxViewKind QxViewKindOf(const qx::ui::View* view);
