#pragma once
// The Info View: QxWatchControlBar, the inside of the main frame's "Info
// View" dock, and QxWatchWnd, its two-column tree ("Name", "Value") of the
// card systems, their scope displays, the channels shown and the checked
// waveform parameters with their values.
//
// The tree is filled by FillSystemTree (rebuilt only on 33117 and at
// creation) and pruned by the removal operations and the Delete key. Values
// come from the bar's measurer thread (QxWatchMeasurer): 0x8002 only asks
// for a new pass (coalesced, never painting inside a paint); batches arrive
// as posted events and change only the rows whose text changed. Removals
// cancel the rows' channels and never wait for the measurer.
//
// The columns fit their texts when rows come: after a fill and when a row
// added since shows its first value (between those, the user's widths stay).
//
// Rows are keyed: every row has a key, every channel row also a channel key
// with its cancel flag and the channel buffer's lock by counted reference.
// The display pointer of a display row is only compared with live views.
#include <QPointer>
#include <QTreeWidget>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/model/treeinterface.h"
#include "app/model/watchmeasurer.h"
#include "app/ui/controls/treecontrol.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/message.h"

class IQxSystemView;
class QxChannel;
class QxSystem;
class QxWatchControlBar;

namespace qx::ui {
class View;
}

// Whether the New dialog has its waveform-parameter page (33019 opens it).
inline constexpr bool kNewDialogHasParameterPage = true;

// A display's title as the Info View shows it; its system's name when the
// display has none.
std::string QxWatchDisplayTitle(qx::ui::View* view);

class QxWatchWnd : public QTreeWidget, public qx::ui::MessageReceiver {
    Q_OBJECT
public:
    static constexpr int kTreeId = 33020;
    static constexpr int kKeyRole = Qt::UserRole + 20;

    explicit QxWatchWnd(QxWatchControlBar* bar, QWidget* parent = nullptr);
    ~QxWatchWnd() override;

    QxTreeWidgetTree& Tree() { return m_tree; }
    // The row's depth: 1 system, 2 display, 3 channel, 4 parameter, 5
    // average or deviation; 0 for none.
    static int Depth(const QTreeWidgetItem* item);
    // The row of a key (null when gone).
    QTreeWidgetItem* FindRow(std::uint64_t key) const;
    // The rows shown, depth first (tests).
    std::vector<QTreeWidgetItem*> Rows() const;
    // The width a column's texts need (rows shown and header), whatever
    // width the column has now.
    int ColumnTextWidth(int column) const;

    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;

protected:
    bool event(QEvent* e) override;
    // Only the name column is edited (and only the tree's text changes).
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    QxWatchControlBar* m_bar;
    qx::ui::ImageList m_images;
    QxTreeWidgetTree m_tree;
};

class QxWatchControlBar : public QWidget {
    Q_OBJECT
public:
    struct Services {
        // The application's systems, in order; the program's when not given.
        std::function<std::vector<QxSystem*>()> systems;
        // The active system and view, for 33019 and the context menu.
        std::function<QxSystem*()> activeSystem;
        std::function<bool()> activeViewIsScope;
        // The "New" dialog with its masks, and whether one is open.
        std::function<void(std::uint32_t tabMask, std::uint32_t kindMask)> openNewDialog;
        std::function<bool()> newDialogOpen;
        // Sends a command to the main window (Insert: 33019).
        std::function<void(std::uint32_t id)> sendCommand;
        // The measurement range of a channel in a display (the range of the
        // display's trace); the scope display's when not given.
        std::function<qx::ComPtr<IRange>(IQxSystemView&, QxChannel&)> range;
        // A display's title ("YT%d"); the system name when not given.
        std::function<std::string(qx::ui::View*)> displayTitle;
        // Asked to make the bar at least this wide (pixels of the bar
        // itself) when its columns have grown past it; nothing when not
        // given.
        std::function<void(int width)> widen;
        // Receives the measurer's batches instead of the tree (tests
        // without an event loop may use it to watch them).
        QxWatchMeasurer::Poster recorder;
    };

    explicit QxWatchControlBar(Services services, QWidget* parent = nullptr);
    ~QxWatchControlBar() override;

    QxWatchWnd* Wnd() const { return m_wnd; }
    QxWatchMeasurer& Measurer() { return *m_measurer; }

    // 33117: deletes every row and fills the tree again; asks for values.
    void Rebuild();
    // 0x8002: the values are stale; one coalesced pass is asked for.
    void RequestValues();
    // The measurer's pass is asked for now (the posted half of
    // RequestValues; tests call it directly).
    void MeasureNow(bool force = false);
    // Applies a batch of texts (GUI thread).
    void ApplyBatch(std::uint64_t channel, const std::vector<QxWatchResult>& batch);

    // Removals: every row of the channel's buffer (under every display),
    // then each ancestor left empty.
    void RemoveChannel(QxChannel* channel);
    void RemoveBufferEntries(IUnknown* buffer);
    // The display's row with its channels, then its system's row when empty.
    void RemoveView(qx::ui::View* view);
    // Every display row gets its display's title again.
    void RefreshViewTitles();
    // 33019: the waveform-parameter page of the New dialog, Continuous
    // stopped meanwhile.
    void EditWaveformParameters();
    // Stops and joins the measurer (bounded): the main window's close.
    void StopMeasurer();
    // The rows (0: none): the full-screen rule.
    int RowCount() const;

    // Delete on the tree: true when the key's default handling follows.
    bool DeleteSelected();
    // The context menu: adds its entry when the active view is a scope view.
    void FillContextMenu(class QMenu& menu) const;

    const Services& services() const { return m_services; }

private:
    struct ChannelInfo {
        std::shared_ptr<qx::SharedExclusiveLock> lock;
        qx::ComPtr<IRange> range;
        std::shared_ptr<std::atomic<bool>> cancel;
    };
    // Removes a row with everything below it (cancelling its channels),
    // then each ancestor left without children.
    void RemoveRowAndEmptyAncestors(QTreeWidgetItem* item);
    void CancelChannelsUnder(QTreeWidgetItem* item);
    std::vector<QxWatchChannel> Snapshot() const;
    std::vector<QxSystem*> Systems() const;
    // Both columns as wide as their texts, and the bar asked to show them.
    void FitColumns();

    Services m_services;
    QxWatchWnd* m_wnd = nullptr;
    std::map<std::uint64_t, ChannelInfo> m_channels;
    std::uint64_t m_nextKey = 1;
    bool m_valuesPending = false;
    // Rows of the last fill that have not shown a value yet.
    std::set<std::uint64_t> m_awaitingValue;
    // The measurer's way back: cleared before the bar goes.
    struct PostTarget;
    std::shared_ptr<PostTarget> m_target;
    std::unique_ptr<QxWatchMeasurer> m_measurer;
};

// The caption band of the docked bar: the bar's text centred in a band one
// text line + 2 pixels high and the text width + 6 wide, filled with the
// face colour, the text in RGB(0, 0, 192) and again one pixel right and
// down in the shadow colour.
class QxWatchCaption : public QWidget {
public:
    explicit QxWatchCaption(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The band's rectangle for a caption of this width.
    QRect BandRect() const;
    static const QColor& FaceColor();

protected:
    void paintEvent(QPaintEvent*) override;
};
