#pragma once
// The spectrum window: the child frame QxAxChildFrm holds the spectrum view
// above its own status bar CAxStatusBar, which shows the view's frequency
// centre and span, the readings of the two cursors and their difference,
// each in a sunken pane filled with the view's background colour.
//
// Threads: the GUI thread only. The bar's updates arrive from inside the
// control's paint (the cursor events), so the bar only asks for a paint of
// its own (update).
#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/res/commandids.h"
#include "platform/sync/sync.h"
#include "platform/ui/mdi.h"

class QxAxView;

class CAxStatusBar : public QWidget {
    Q_OBJECT
public:
    // The framework's control id of a frame's status bar.
    static constexpr int kControlId = kIdStatusBar;
    // A cursor colour whose top byte is not 0: the cursor is not shown.
    static constexpr std::uint32_t kHidden = 0xFF000000u;

    explicit CAxStatusBar(QWidget* parent = nullptr);
    ~CAxStatusBar() override;

    // Index 0 or 1: the cursor's text "<frequency>,<level> dB" and colour;
    // with both cursors shown, the difference. A cursor without a level (no
    // trace to read at its place) shows its frequency alone, and the
    // difference then shows the frequencies' alone. Other indices store
    // nothing.
    void UpdateCursor(std::int32_t index, double position, std::optional<double> value, std::uint32_t colour);
    // Span and centre of the frame's spectrum view.
    void UpdateSpanCenter();
    void SetPaneColour(std::uint32_t colour);

    // One pane as the next paint draws it: the filled rectangle, the text
    // after the display font's sign replacement, its colour (0x00BBGGRR),
    // and whether it is in the bold font.
    struct Pane {
        QRect edge;  // the sunken edge
        QRect fill;  // inside the edge
        QString text;
        std::uint32_t textColour = 0;
        bool bold = false;
    };
    std::vector<Pane> Panes() const;

    QString SpanText() const;
    QString CenterText() const;
    QString CursorText(int index) const;
    QString DifferenceText() const;
    std::uint32_t CursorColour(int index) const;
    std::uint32_t PaneColour() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QFont PaneFont(bool bold) const;

    QString m_span;
    QString m_centre;
    QString m_cursor[2];
    QString m_difference;
    std::uint32_t m_cursorColour[2] = {kHidden, kHidden};
    // The control's first background is black.
    std::uint32_t m_paneColour = 0;
    bool m_painting = false;
    std::optional<double> m_value[2];
    double m_position[2] = {0.0, 0.0};
};

class QxAxChildFrm : public qx::ui::ChildFrame {
    Q_OBJECT
public:
    explicit QxAxChildFrm(QWidget* parent = nullptr);
    ~QxAxChildFrm() override;

    CAxStatusBar* StatusBar() const { return m_statusBar; }
    QxAxView* SpectrumView() const;

    // "<system name>:FFT<n>", n the window number (1 while it is the only
    // view of its system).
    QString frameTitle() const override;
    // Sets the frame's title; a changed one goes to the view and to the
    // view's tab in the Display Properties bar.
    void UpdateTitle();

    // The close rule: busy while a print job or preview holds the system's
    // redraw mutex; a busy close is asked again a little later.
    CloseAnswer CloseRule();
    bool IsClosePending() const { return m_closePending; }

    // The frame and the spectrum view of a widget inside it (null: none).
    static QxAxChildFrm* Of(const QWidget* widget);

protected:
    QWidget* frameContent(QWidget* viewWidget) override;

private:
    CAxStatusBar* m_statusBar = nullptr;
    QWidget* m_content = nullptr;
    bool m_closePending = false;
};
