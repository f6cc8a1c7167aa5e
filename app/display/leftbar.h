#pragma once
// QxDisplayBarLeft: the information bar on the left of a display frame,
// 80 pixels wide. It shows the sample rate, "Ext Clk", the SuperRes bits
// and "Scope Mode" at its top, one mark per trigger engine whose source is
// a visible trace of the display (level, slope), and three labels beside
// each visible trace (name, record, record count). A mark is dragged to set
// its trigger's level, double-clicked to flip its slope, right-clicked for
// the slope menu.
//
// The display sets the sample period and the two flags after each drawing
// pass and repaints the bar when one of them changed.
//
// Threads: the GUI thread only.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <vector>

class QxDisplay;
class QxTrace;
class QxTrigger;
class QxCard;

class QxDisplayBarLeft : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 80;

    explicit QxDisplayBarLeft(QWidget* parent = nullptr);

    void SetDisplay(QxDisplay* display);
    QxDisplay* GetDisplay() const { return m_display.data(); }

    // Each stores the value and answers whether it changed.
    bool SetSamplePeriod(double seconds);
    bool SetExternalClock(bool on);
    bool SetSuperRes(bool on);
    double GetSamplePeriod() const { return m_samplePeriod; }
    bool GetExternalClock() const { return m_externalClock; }
    bool GetSuperRes() const { return m_superRes; }

    // The display removes a trace: the bar forgets it.
    void RemoveTrace(QxTrace* trace);

    // --- What the bar shows (tests read them; painting uses them) ---------
    // The lines at its top.
    std::vector<QString> InfoLines() const;
    // The trigger marks in the order they are searched (master card first,
    // then each slave): the trigger, the source trace, the y in the bar.
    struct Mark {
        QxTrigger* trigger = nullptr;
        QxCard* card = nullptr;
        QxTrace* trace = nullptr;
        int y = 0;
    };
    std::vector<Mark> Marks() const;
    // The three labels of a visible trace: their rectangles in the bar and
    // texts (empty: not drawn).
    struct Label {
        QRect rect;
        QString text;
    };
    std::vector<Label> Labels(const QxTrace& trace) const;
    // The level whose mark lies at display row `displayY` on `trace`: the
    // exact inverse of the mark's placement; of the levels drawn at the same
    // row, the one nearest `current`; beyond the row of level 0 or 255, that
    // level.
    static std::int32_t LevelAtY(const QxTrace& trace, int displayY, std::int32_t current);
    // Bar and display rows.
    int DisplayToBarY(int y) const;
    int BarToDisplayY(int y) const;

    QxTrigger* GetHoveredTrigger() const { return m_hovered; }
    bool IsDragging() const { return m_dragging; }
    QxTrace* GetSelectedLabelTrace() const { return m_selectedTrace; }
    std::int32_t GetSelectedLabelIndex() const { return m_selectedLabel; }
    int LabelHalfHeight() const { return m_labelHalfHeight; }

    QSize sizeHint() const override { return {kWidth, 400}; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void SetSlope(QxTrigger* trigger, std::int32_t slope);
    void SetLevelFromBarY(int barY);
    void RefreshSourcePage();
    void Hover(int y);

    QPointer<QxDisplay> m_display;
    QxTrigger* m_hovered = nullptr;
    QxTrigger* m_lastHovered = nullptr;
    int m_dragOffset = 0;
    bool m_dragging = false;
    QxTrace* m_selectedTrace = nullptr;
    std::int32_t m_selectedLabel = -1;
    QPoint m_lastMouse;
    double m_samplePeriod = 0.0;
    bool m_externalClock = false;
    bool m_superRes = false;
    int m_labelHalfHeight = 7;
};
