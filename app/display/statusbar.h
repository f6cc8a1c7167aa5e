#pragma once
// QxStatusBar: the self-drawn status bar along the bottom of a display
// frame. Six panes: the acquisition state (coloured), the time base per
// division, the time at the middle of the screen, the two cursor readouts
// and their difference. Each pane is as wide as the widest text it can show
// in its font (the cursor panes with the units of the display's channels),
// and never narrower than its standard width.
//
// The display hands it the state word after each drawing pass and asks for
// the cursor panes while a cursor moves; the frame's idle update does both
// as well. Nothing is drawn outside a paint: a request to repaint a pane
// "at once" repaints that pane (update of its rectangle), and only when what
// it would show differs from what it shows (the state word, a cursor pane's
// text, colours and font); a paint draws the panes its region touches.
//
// Threads: the GUI thread only.
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>

class QxView;
class QxDisplay;

class QxStatusBar : public QWidget {
    Q_OBJECT
public:
    enum Pane : int { StatePane, TimeBasePane, PositionPane, Cursor1Pane, Cursor2Pane, DifferencePane, kPaneCount };

    // State-word bits read by the bar.
    static constexpr std::uint32_t kBusy = 0x01;
    static constexpr std::uint32_t kAborted = 0x02;
    static constexpr std::uint32_t kTriggered = 0x04;
    static constexpr std::uint32_t kForced = 0x08;
    static constexpr std::uint32_t kTimedOut = 0x10;
    static constexpr std::uint32_t kConfigured = 0x20;
    static constexpr std::uint32_t kTransferMask = 0x3F00;
    static constexpr std::uint32_t kDecimateMask = 0xFC000;
    static constexpr std::uint32_t kNotContinuous = 0x80000000u;

    explicit QxStatusBar(QWidget* parent = nullptr);

    // The view whose values the panes show (null: none).
    void SetView(QxView* view);
    QxView* GetView() const;

    // Stores the word and repaints the state pane when it differs (the word
    // starts with all bits set, so the first call always repaints).
    void SetState(std::uint32_t word);
    std::uint32_t GetState() const { return m_state; }
    // Repaints those of the three cursor panes whose text, colours or font
    // changed since they were painted.
    void UpdateCursorPanes();
    // Repaint the time-base and the position pane when their texts changed.
    void DrawTimeBasePane();
    void DrawPositionPane();
    // The idle update: the cursor panes, then the state of the view's system
    // (with bit 31 while its card does not capture continuously).
    void OnIdleUpdate();

    // The pane's rectangle in the bar (empty before the first layout).
    QRect PaneRect(Pane pane) const { return m_panes[pane]; }
    // The rectangles for a client of `height` pixels, at the widths the
    // view's texts need now.
    QRect PaneLayout(Pane pane, int height) const;
    // The widest text the pane can show for the view, and the font it is
    // drawn in (the cursor panes: upright; italic is measured as well).
    QString WidestText(Pane pane) const;
    static QFont PaneTextFont(Pane pane);
    // The room a pane's inside leaves for its text.
    static QRect TextRoom(Pane pane, const QRect& paneRect);

    // The state pane's text, fill colour and text colour for a word.
    static QString StateText(std::uint32_t word);
    static QColor StateColour(std::uint32_t word);
    static QColor StateTextColour(std::uint32_t word);

    // What a cursor pane shows: its text (empty: the pane is only filled),
    // whether it is filled with the button face, its text colour and font.
    struct CursorPane {
        bool buttonFace = true;
        QString text;
        QColor colour;
        bool italic = false;
        bool strikeOut = false;
        // The fill of a pane that is not the button face: the view's
        // background.
        QColor background;
        bool operator==(const CursorPane&) const = default;
    };
    CursorPane GetCursorPane(Pane pane) const;
    // The text of the time-base or the position pane as it is drawn
    // ("Timebase: 5 <s", "M.Pos: 0.0 s"); empty without a display or for
    // another pane.
    QString GetPaneText(Pane pane) const;

    // Paint passes that drew the state pane, and that drew a pane (tests).
    int StatePaints() const { return m_statePaints; }
    int PanePaints(Pane pane) const { return m_panePaints[pane]; }

    QSize sizeHint() const override;
    static constexpr int kHeight = 22;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QxDisplay* Display() const;
    using Widths = std::array<int, kPaneCount>;
    Widths PaneWidths() const;
    // The unit texts of the display's channels, each once.
    QStringList Units() const;
    void Layout();
    void PaintStatePane(QPainter& p);
    void PaintTextPane(QPainter& p, Pane pane, const QString& text);
    // Repaints the time-base or the position pane when its text changed.
    void UpdateTextPane(Pane pane);
    void PaintCursorPane(QPainter& p, Pane pane);
    static QFont PaneFont(int weight);

    QPointer<QxView> m_view;
    QRect m_panes[kPaneCount];
    Widths m_widths{};
    mutable QString m_widthsKey;  // what the cached widths were measured for
    mutable Widths m_cachedWidths{};
    int m_laidOutHeight = 0;
    std::uint32_t m_state = 0xFFFFFFFFu;
    bool m_painting = false;
    bool m_paintingState = false;
    int m_statePaints = 0;
    std::array<int, kPaneCount> m_panePaints{};
    // What each cursor pane showed at its last paint (none: not painted
    // since the bar was laid out).
    std::array<std::optional<CursorPane>, 3> m_shownCursor;
    // The texts the time-base and the position pane showed at their last
    // paint.
    std::array<std::optional<QString>, 2> m_shownText;
};
