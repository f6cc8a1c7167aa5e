#pragma once
// QxDisplayTooltip: the tracking tooltip of a scope display. It follows the
// mouse while a mouse mode runs; its text comes from the display each time
// it is shown or moved, and it expires 3000 ms after its last text (timer
// 256 of the display, every 500 ms while a tip lives). On or off by the
// application's preference.
//
// What it needs of its display: the widget it belongs to (its timer is the
// widget's) and the tip's content for what the mouse is on now.
//
// Threads: the user-interface thread only.
#include <QColor>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

class QWidget;
class QxTrackingToolTip;

class QxDisplayTooltip {
public:
    static constexpr std::uint32_t kTimer = 256;
    static constexpr int kPeriodMs = 500;
    static constexpr std::int64_t kExpiryMs = 3000;
    static constexpr std::int32_t kToolId = 57600;

    // A tip's text, its colour (0x00BBGGRR) and width (0: any).
    struct Content {
        std::string text;
        std::uint32_t colour = 0;
        int width = 0;
    };
    // The content for what the mouse is on now; false when it is on nothing
    // a tip tells of.
    using ContentSource = std::function<bool(Content&)>;

    QxDisplayTooltip(QWidget& view, ContentSource content);
    // No timer outlives the tooltip.
    ~QxDisplayTooltip();
    QxDisplayTooltip(const QxDisplayTooltip&) = delete;
    QxDisplayTooltip& operator=(const QxDisplayTooltip&) = delete;

    void SetEnabled(bool on);
    bool IsEnabled() const { return m_enabled; }
    QxTrackingToolTip* Widget() const { return m_tip; }

    // The text the tip asks for (the rules of the tool's callback).
    QString NeedText();
    // A mouse mode begins at a client point: the tip is shown there.
    void Activate(const QPoint& clientPoint);
    // The tip follows the mouse to a client point.
    void Move(const QPoint& clientPoint);
    // The tip is hidden and counts as expired.
    void Deactivate();

    std::int64_t GetStamp() const { return m_stamp; }
    bool IsTimerRunning() const;
    void StopTimer();
    // The colour and width for the current text.
    QColor GetColour() const { return m_colour; }
    int GetWidth() const { return m_width; }

private:
    void OnTimer();
    QPoint GlobalTipPoint(const QPoint& clientPoint) const;

    QWidget& m_view;
    ContentSource m_content;
    QxTrackingToolTip* m_tip = nullptr;
    bool m_enabled = false;
    std::int64_t m_stamp = -1;
    QColor m_colour;
    int m_width = 0;
};
