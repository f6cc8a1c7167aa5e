#pragma once
// QxChannelsListCtrl: the check list of the traces of one scope display
// (the display's General page, list 1114) or of one spectrum view (its
// General page, list 1261).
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
// (UpdateChannelList), never while it paints; a spectrum view's list
// checks its traces at each paint and refills after it when they changed.
//
// A spectrum view's list has a context menu: "&View all channels", the
// trace's show/hide toggle (the channel's name) and "Delete channel " +
// name (greyed during continuous capture; a Yes/No question first).
//
// Threads: the GUI thread only.
#include <QPointer>
#include <QTreeWidget>
#include <cstdint>

class CAxTrace;
class QxAxView;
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

    // Menu commands of a spectrum view's list.
    static constexpr std::uint32_t kCmdViewAll = 32987;
    static constexpr std::uint32_t kCmdToggle = 110;
    static constexpr std::uint32_t kCmdDelete = 111;

    // Remembers the display (or the spectrum view) and refills.
    void FillFromDisplay(QxDisplay* display);
    void FillFromSpectrumView(QxAxView* view);
    void Refill();
    QxDisplay* Display() const { return m_guard ? m_display : nullptr; }
    QxAxView* SpectrumView() const { return m_guard ? m_spectrum : nullptr; }

    QxTrace* Trace(int row) const;
    CAxTrace* SpectrumTrace(int row) const;
    int FindSpectrumTrace(const CAxTrace* trace) const;
    int State(int row) const;
    // The row of a trace; -1 when it has none.
    int FindTrace(const QxTrace* trace) const;
    void SetState(int row, int state);
    // What a user's click on a row does: selected channel, then the trace
    // shown or hidden.
    void ToggleRow(int row);
    // The context menu of a spectrum view's list at a global position (the
    // command chosen, 0 for none), and what each command does.
    std::uint32_t ShowContextMenu(const QPoint& globalPos);
    void RunMenuCommand(std::uint32_t command, int row);

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    // Whether a spectrum view's traces are no longer the items'.
    bool SpectrumItemsStale() const;

    // The display or the spectrum view, valid while its widget lives.
    QxDisplay* m_display = nullptr;
    QxAxView* m_spectrum = nullptr;
    QPointer<QWidget> m_guard;
    bool m_refillPosted = false;
};
