#pragma once
// QxChannelsListCtrl: the check list of the traces of one scope display
// (the display's General page, list 1114).
//
// One item per trace whose channel is active, sorted by text (the trace's
// channel name); each item keeps its trace, a state (2 shown, 1 hidden)
// and the picture of the channel's kind ((image code - 6) / 2). The items
// are drawn on the display's background: the state picture, the kind
// picture and the text in the channel's colour.
//
// A left click on an item makes its channel the system's selected channel
// and shows or hides its trace; a click right of the first column does
// nothing. The list refills from the display's trace notifications
// (UpdateChannelList), never while it paints.
//
// Threads: the GUI thread only.
#include <QPointer>
#include <QTreeWidget>

class QxDisplay;
class QxTrace;

class QxChannelsListCtrl final : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 80;
    static constexpr int kItemHeight = 15;
    // The item's state (StateImage numbering).
    static constexpr int kHidden = 1;
    static constexpr int kShown = 2;

    explicit QxChannelsListCtrl(QWidget* parent = nullptr);

    // Remembers the display and refills.
    void FillFromDisplay(QxDisplay* display);
    void Refill();
    QxDisplay* Display() const { return m_guard ? m_display : nullptr; }

    QxTrace* Trace(int row) const;
    int State(int row) const;
    // The row of a trace; -1 when it has none.
    int FindTrace(const QxTrace* trace) const;
    void SetState(int row, int state);
    // What a user's click on a row does: selected channel, then the trace
    // shown or hidden.
    void ToggleRow(int row);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    // The display, valid while its widget lives.
    QxDisplay* m_display = nullptr;
    QPointer<QWidget> m_guard;
};
