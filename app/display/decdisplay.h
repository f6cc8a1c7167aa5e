#pragma once
// QxDecDisplay: the deep-memory display (":Deep"). A scope display over the
// decimated images of a system's card channels, with a lower bound on the
// time base (one pixel never covers less than one decimated group) and up
// to four zoom windows: stretches of card memory, each marked on the screen
// (a bar along the bottom, a centre line, the zoom display's title) and
// shown at full resolution in its own zoom display.
//
// A zoom slot holds the window's times for drawing (seconds from the
// trigger) and a guarded pointer to its zoom display; the window itself
// (samples, records, virtual trigger) lives in the card control's zoom slot
// of the same index. A slot is in use while it has a zoom display or is the
// current slot (hovered, being placed, or being edited).
//
// The zoom dialog lives above this layer: it is reached through the runner
// in the system's application context (IQxZoomDialogRunner, which the
// application provides). It opens after the mouse handler returned (a
// zero-delay call through the GUI layer's clock); without a runner (or a
// system, or a context) a new window is freed at once.
//
// Threads: the user-interface thread only.
#include <QPointer>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/display/scopedisplay.h"

class QxDecDisplay;

class IQxZoomDialogRunner {
public:
    // Runs the zoom dialog for the display's current slot, modally: true
    // for OK. `edit`: the slot has a zoom display whose window is edited.
    virtual bool RunZoomDialog(QxDecDisplay& display, bool edit) = 0;

protected:
    ~IQxZoomDialogRunner() = default;
};

class QxDecDisplay : public QxDisplay {
    Q_OBJECT
public:
    static constexpr int kZoomSlots = 4;
    static constexpr std::int32_t kHitZoom = 0x3000;
    // Half the width of a window that follows the mouse, and of a new one.
    static constexpr int kPlacingHalfWidth = 10;
    // The centre line catches the mouse within this many pixels.
    static constexpr int kCentreCatch = 4;
    // The trigger glyph rises by this much over the zoom bars.
    static constexpr int kTriggerLift = 10;
    static constexpr std::uint32_t kDialogTimer = 0x3140;

    struct ZoomSlot {
        double start = 0.0;
        double end = 0.0;
        double trigger = 0.0;
        QPointer<QxDisplay> zoomDisplay;
    };

    // What DrawOverlays paints, computed first (tests read it).
    struct OverlayBar {
        int slot = -1;
        QRect rect;  // bar, right and bottom exclusive
        int centreX = 0;
        std::uint32_t colour = 0;
    };
    struct OverlayLabel {
        int slot = -1;
        QString text;
        QRect rect;
        std::uint32_t colour = 0;
        bool offscreen = false;
        bool left = false;  // off screen: left of it (else right)
    };
    struct Overlays {
        std::vector<OverlayBar> bars;
        std::vector<OverlayLabel> labels;
        bool triggerLifted = false;
        bool haveFont = false;
    };

    explicit QxDecDisplay(QxSystem* system, QWidget* parent = nullptr);
    ~QxDecDisplay() override;

    QxViewKind GetViewKind() const override { return QxViewKind::DecimatedDisplay; }

    // --- slots -----------------------------------------------------------------
    const ZoomSlot& GetSlot(int index) const { return m_slots[static_cast<std::size_t>(index)]; }
    ZoomSlot& Slot(int index) { return m_slots[static_cast<std::size_t>(index)]; }
    // The current slot (hovered, placed or edited), or null.
    ZoomSlot* GetCurrentSlot();
    int GetCurrentSlotIndex() const { return m_current; }
    bool IsPlacing() const { return m_placing; }
    bool IsSlotInUse(int index) const;
    bool IsDialogOpen() const { return m_dialogOpen; }
    // Makes a slot the current one (-1: none), as placing, hovering or a
    // double click does.
    void SetCurrentSlot(int index);
    // The dialog's preview: the current slot's times, one coalesced repaint.
    void SetCurrentSlotTimes(double start, double end, double trigger);
    // Pixel position of a time, and time of a pixel (guarded).
    std::int32_t XOf(double t) const { return Time().TimeToX(t); }
    double TimeOf(double x) const { return Time().XToTime(x); }

    // Command 33140: starts (or stops) placing a new window.
    void OnDeepMemoryZoom();
    // The slot under a client point, or -1.
    int HitTestZoom(std::int32_t x, std::int32_t y);
    // A zoom display is going: its slot is freed, the card control's zoom
    // condition reset, its zoom channels and what derives from them removed.
    void CloseZoomDisplay(QxDisplay* zoomDisplay);
    // Opens the dialog for the current slot now (what the zero-delay call
    // runs).
    void RunZoomDialog(bool edit);

    // --- overrides -------------------------------------------------------------
    void onInitialUpdate() override;
    void onUpdate(qx::ui::View* sender, std::intptr_t hint, void* object) override;
    void TimeBaseUp() override;
    void TimeBaseDown() override;
    void DrawTraces(QPainter& dc) override;
    void DrawOverlays(QPainter& dc) override;
    void DrawTriggerMark(QPainter& dc, std::int32_t x) override;
    std::int32_t ZoomToRectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override;
    std::int32_t ZoomOutAt(std::int32_t x, std::int32_t y) override;
    void SaveSettings(QxCompositeSettingValue& system, std::int32_t index) override;
    void RestoreSettings(QxCompositeSettingValue& system, std::int32_t index) override;

    Overlays ComputeOverlays() const;

protected:
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    bool HasSignal() const;
    bool WindowOverlapsScreen(const ZoomSlot& s) const;
    void QueueDialog(bool edit);
    void RestoreZooms(QxCompositeSettingValue& display);
    // The label height (at least 10) of a text in the display font.
    int LabelHeight(const QString& text) const;

    std::array<ZoomSlot, kZoomSlots> m_slots{};
    int m_current = -1;
    bool m_placing = false;
    QPoint m_placingPoint;
    bool m_dialogOpen = false;
    bool m_enforceQueued = false;
    int m_lastWidth = -1;
};
