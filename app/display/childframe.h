#pragma once
// QxChildFrm: the child frame of every scope display and decimated display.
// Its content holds the status bar across the bottom, the 80-pixel left
// bar above it on the left and the view in the rest; the bars exist only
// when the view is a scope display (QxDisplay).
//
// Title: "<system>:YT<n>", with ":Deep" for a decimated display; n is the
// frame's number among its document's views (1 while it is the only one).
// The first activation shows the frame maximised when it is its document's
// only view; otherwise the windows are tiled once (posted, coalesced).
//
// Closing (the GUI layer's close hook): the redraw mutex of the system is
// tried for 50 ms; while it is busy the close is posted again (once: a
// pending close refuses further ones) and closes on a later pass. A
// capturing system keeps its last display ("You can't close last
// display!"); a system without card or generator card closes with it. A
// decimated display refuses ("You can't close the decimated display!")
// unless its system leaves the decimated view or restores a setup. A view
// with a print job or preview running is asked again later, without
// trying the mutex (only the GUI thread takes it, and it is recursive).
//
// Files dropped on a display frame activate it, then go to the main
// window's drop handling (added to the active display).
//
// Threads: the GUI thread only.
#include <QPointer>
#include <QString>
#include <memory>

#include "platform/ui/mdi.h"

class QxDisplay;
class QxDisplayBarLeft;
class QxStatusBar;
class QxView;
class IQxSystemView;
class QxSystem;
class QxAcquisitionStateWatch;

class QxChildFrm : public qx::ui::ChildFrame {
    Q_OBJECT
public:
    explicit QxChildFrm(QWidget* parent = nullptr);
    ~QxChildFrm() override;

    // The frame of a view (null when it has none or another kind).
    static QxChildFrm* Of(const QWidget* view);

    QxDisplayBarLeft* LeftBar() const;
    QxStatusBar* StatusBar() const;
    // The view as a scope display, or null.
    QxDisplay* Display() const;

    // Repaints the left bar when it exists.
    void InvalidateLeftBar();
    // The idle update after a drawing pass, and after every change of the
    // state of the system's capture (a wait paints nothing), posted once
    // however often it is asked for before it runs: the tool bars' command
    // states, then the status bar's cursor panes and state.
    void RequestIdleUpdate();
    bool IsIdleUpdatePending() const { return m_idlePending; }
    // "YT%d" with the frame's window number (1 while it has none).
    QString GetFrameNumberText() const;
    // The frame's number: its view's place (1-based) among its document's
    // views while there are several, else -1.
    int WindowNumber() const;
    // Shows or hides the caption and border of the sub-window.
    void ToggleCaption();
    bool HasCaption() const;

    QString frameTitle() const override;
    QWidget* frameContent(QWidget* viewWidget) override;

    // Whether a close is posted and not yet delivered, and whether a close
    // that waited for the redraw mutex was confirmed.
    bool IsClosePending() const { return m_closePending; }
    bool IsCloseConfirmed() const { return m_closeConfirmed; }
    bool IsArranged() const { return m_arranged; }

    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;

    // How long a close tries the redraw mutex.
    static constexpr int kCloseTryMs = 50;

protected:
    CloseAnswer canClose() override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void OnFirstActivation();
    void ToggleBar(QWidget* bar);
    CloseAnswer AskAgainLater();

    QPointer<QxDisplayBarLeft> m_leftBar;
    QPointer<QxStatusBar> m_statusBar;
    // A display frame's watch of its system's capture state.
    std::unique_ptr<QxAcquisitionStateWatch> m_stateWatch;
    bool m_arranged = false;
    bool m_closeConfirmed = false;
    bool m_closePending = false;
    bool m_idlePending = false;
};

// The displays of a system that close rules count: its scope and decimated
// displays whose windows exist, `except` left out (a frame asking whether
// its system keeps another display).
int QxCountSystemDisplays(const QxSystem& system, const IQxSystemView* except = nullptr);
