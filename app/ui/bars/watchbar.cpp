/*
 * Shows systems, displays, channels and waveform parameters as a two-column tree and keeps the
 * value column current from a measurer. Rebuild fills the tree, gives each row a key and records a
 * lock, range and cancel flag per channel row. MeasureNow hands the measurer a snapshot of those
 * rows; results come back as posted events and ApplyBatch matches them to rows by key, so a row
 * deleted meanwhile is simply not found. Removals set the cancel flag before deleting rows. The
 * caption widget at the end paints the dock's title and shares no state with the tree.
 */
#include "app/ui/bars/watchbar.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "app/display/scopedisplay.h"
#include "app/display/scopeview.h"
#include "app/display/trace.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/model/systemtree.h"
#include "app/model/systemview.h"
#include "app/res/commandids.h"
#include "app/res/resource_ids.h"
#include "app/signals/directbuffer.h"
#include "app/ui/frame/application.h"
#include "platform/ui/appfont.h"
#include "platform/ui/controls.h"
#include "platform/ui/popupmenu.h"
#include "platform/ui/strings.h"

namespace {

// A batch of texts on its way to the GUI thread.
class BatchEvent final : public QEvent {
public:
    static QEvent::Type type()
    {
        // The static local registers the event number once. Its initialisation is thread-safe,
        // which matters because a batch may be built on the measurer's thread while the GUI thread
        // compares types in QxWatchWnd::event.
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    BatchEvent(std::uint64_t channel, std::vector<QxWatchResult> batch)
        : QEvent(type()), channel(channel), batch(std::move(batch))
    {}
    std::uint64_t channel;
    std::vector<QxWatchResult> batch;
};

// The posted half of a values request.
constexpr std::uint32_t kMsgMeasure = 0x8100;

std::uint64_t keyOf(const QTreeWidgetItem* item)
{
    // Keys start at 1, so 0 stands for a null item as well as for a row that carries no key.
    return item ? item->data(0, QxWatchWnd::kKeyRole).toULongLong() : 0;
}

void walk(QTreeWidgetItem* item, std::vector<QTreeWidgetItem*>& out)
{
    // A parent goes into the list before its children, and item itself is included. Callers that
    // delete rows must allow for the pointers to descendants further down the list going stale.
    out.push_back(item);
    for (int i = 0; i < item->childCount(); ++i)
        walk(item->child(i), out);
}

qx::ComPtr<IRange> displayRange(IQxSystemView& view, QxChannel& channel)
{
    // A view that is not a QxDisplay, or a display without a trace for the channel, gives a null
    // range. parametersOf turns that into an empty list.
    auto* display = dynamic_cast<QxDisplay*>(&view);
    QxTrace* trace = display ? display->FindTrace(&channel) : nullptr;
    return trace ? trace->GetDisplayRange() : qx::ComPtr<IRange>();
}

// Every waveform parameter of a range, in collection order.
std::vector<QxTreeParameter> parametersOf(const qx::ComPtr<IRange>& range)
{
    std::vector<QxTreeParameter> out;
    if (!range)
        return out;
    qx::ComPtr<ITarnParameters> params;
    LONG count = 0;
    // A failed call or an absent collection ends with the empty list, so the channel just has no
    // parameters to offer.
    if (FAILED(range->get_Parameters(params.put())) || !params || FAILED(params->get_Count(&count)))
        return out;
    // The collection counts from 1: with a count of 3 the items asked for are 1, 2 and 3. An item
    // that can't be fetched is skipped and the rest keep their order.
    for (LONG i = 1; i <= count; ++i) {
        qx::ComPtr<ITarnParameter> p;
        if (FAILED(params->get_Item(qx::Variant::i4(i), p.put())) || !p)
            continue;
        QxTreeParameter tp;
        qx::Bstr name;
        p->get_Name(name.out());
        tp.name = name.utf8();
        LONG checked = 0, average = 0;
        p->get_Checked(&checked);
        p->get_IsAverage(&average);
        tp.checked = checked != 0;
        tp.isAverage = average != 0;
        // The row data keeps a counted reference to the parameter itself. Snapshot later queries
        // it back as ITarnParameter to have it measured, and DeleteSelected to untick it.
        tp.object = qx::ComPtr<IUnknown>(p.get());
        out.push_back(std::move(tp));
    }
    return out;
}

// A tree that remembers the row it inserted last (the fill's channel
// callback comes right after the channel's row).
class KeyedTree final : public QxTreeInterface {
public:
    explicit KeyedTree(QxTreeWidgetTree& tree) : m_tree(tree) {}
    Item InsertItem(Item parent, const std::string& text, std::int32_t image, std::int32_t selectedImage) override
    {
        // last is updated on every insertion, whatever the row's level, so it names the channel's
        // row only until the next row goes in. The channel callback in Rebuild has to read it
        // before that.
        last = m_tree.InsertItem(parent, text, image, selectedImage);
        if (auto* w = QxTreeWidgetTree::ToWidgetItem(last)) {
            w->setData(0, QxWatchWnd::kKeyRole, QVariant::fromValue<qulonglong>(nextKey++));
            // Sets the item's own edit permission; QxWatchWnd::edit then narrows editing to the
            // name column.
            w->setFlags(w->flags() | Qt::ItemIsEditable);
        }
        return last;
    }
    void SetItemData(Item item, QxTreeItemData data) override { m_tree.SetItemData(item, std::move(data)); }
    const QxTreeItemData* GetItemData(Item item) const override { return m_tree.GetItemData(item); }
    void DeleteItem(Item item) override { m_tree.DeleteItem(item); }
    void DeleteAllItems() override { m_tree.DeleteAllItems(); }
    bool HasChildren(Item item) const override { return m_tree.HasChildren(item); }
    void Expand(Item item) override { m_tree.Expand(item); }

    Item last = nullptr;
    std::uint64_t nextKey = 1;

private:
    QxTreeWidgetTree& m_tree;
};

}  // namespace

// A QxDisplay answers with its own title even if that is empty; the system's name is used for
// other kinds of view. A null view, or a document that is not a QxSystem, gives an empty string.
std::string QxWatchDisplayTitle(qx::ui::View* view)
{
    // The display's own title ("YT1"): its row stands under its system's.
    if (auto* d = dynamic_cast<QxDisplay*>(view))
        return d->GetTitle().toStdString();
    auto* system = view ? dynamic_cast<QxSystem*>(view->document()) : nullptr;
    return system ? system->GetSystemName() : std::string();
}

// ---------------------------------------------------------------------------
// QxWatchWnd

namespace {

// The bar's text: the dock's title.
QString barText(const QWidget* w)
{
    // The search starts at the widget itself and climbs, so the nearest non-empty window title
    // wins. The result is empty if no ancestor has one.
    for (; w; w = w->parentWidget())
        if (!w->windowTitle().isEmpty())
            return w->windowTitle();
    return QString();
}

}  // namespace

QxWatchWnd::QxWatchWnd(QxWatchControlBar* bar, QWidget* parent)
    : QTreeWidget(parent), m_bar(bar), m_images(QxTreeImageList()), m_tree(this, &m_images)
{
    qx::ui::setCtrlId(this, kTreeId);
    setFont(qx::ui::applicationFont());
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
    header()->resizeSection(0, 180);
    header()->resizeSection(1, 70);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setDragDropMode(QAbstractItemView::NoDragDrop);
}

QxWatchWnd::~QxWatchWnd() = default;

int QxWatchWnd::Depth(const QTreeWidgetItem* item)
{
    int d = 0;
    // Counts the item and its ancestors: a top-level row gives 1, and an average row under system,
    // display, channel and parameter gives 5. The removal and snapshot code tells row kinds apart
    // by this number alone.
    for (; item; item = item->parent())
        ++d;
    return d;
}

std::vector<QTreeWidgetItem*> QxWatchWnd::Rows() const
{
    std::vector<QTreeWidgetItem*> out;
    for (int i = 0; i < topLevelItemCount(); ++i)
        walk(topLevelItem(i), out);
    return out;
}

int QxWatchWnd::ColumnTextWidth(int column) const
{
    // Takes the larger of the cells' and the header's needs. With values needing 40 pixels and the
    // header 55, the answer is 55.
    return std::max(sizeHintForColumn(column), header()->sectionSizeHint(column));
}

QTreeWidgetItem* QxWatchWnd::FindRow(std::uint64_t key) const
{
    // Walks the whole tree for each call. ApplyBatch builds its own key map instead, as it looks
    // up many rows at once.
    for (QTreeWidgetItem* item : Rows())
        if (keyOf(item) == key)
            return item;
    return nullptr;
}

bool QxWatchWnd::event(QEvent* e)
{
    // Batches are posted by the measurer but handled here on the tree's own thread, so ApplyBatch
    // can touch the items without a lock. Other events go to the message dispatcher first and to
    // the tree if it does not take them.
    if (e->type() == BatchEvent::type()) {
        auto* b = static_cast<BatchEvent*>(e);
        m_bar->ApplyBatch(b->channel, b->batch);
        return true;
    }
    return qx::ui::dispatchMessageEvent(e, this) || QTreeWidget::event(e);
}

std::intptr_t QxWatchWnd::onMessage(std::uint32_t msg, std::uintptr_t, std::intptr_t, bool& handled)
{
    if (msg == kMsgMeasure) {
        m_bar->MeasureNow();
        return 0;
    }
    handled = false;
    return 0;
}

bool QxWatchWnd::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // Refusing here covers every edit trigger, which the item flag can't do because it applies to
    // the whole row.
    if (index.column() != 0)
        return false;
    return QTreeWidget::edit(index, trigger, event);
}

void QxWatchWnd::keyPressEvent(QKeyEvent* e)
{
    // While a name is being edited, Delete and Insert belong to the editor and must not remove
    // rows or open the dialog.
    if (state() == QAbstractItemView::EditingState) {
        QTreeWidget::keyPressEvent(e);
        return;
    }
    if (e->key() == Qt::Key_Delete) {
        // Default handling follows only when DeleteSelected returns true, which is after parameter
        // rows or with nothing selected.
        if (m_bar->DeleteSelected())
            QTreeWidget::keyPressEvent(e);
        return;
    }
    if (e->key() == Qt::Key_Insert) {
        if (m_bar->services().sendCommand)
            m_bar->services().sendCommand(kCmdWaveformParameters);
        setFocus();
    }
    QTreeWidget::keyPressEvent(e);
}

void QxWatchWnd::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu menu(this);
    m_bar->FillContextMenu(menu);
    // FillContextMenu adds nothing unless the active view is a scope view; in that case no empty
    // menu pops up.
    if (menu.actions().isEmpty())
        return;
    const std::uint32_t id = qx::ui::popupMenu(menu, e->globalPos());
    if (id == kCmdWaveformParameters)
        m_bar->EditWaveformParameters();
}

// ---------------------------------------------------------------------------
// QxWatchControlBar

struct QxWatchControlBar::PostTarget {
    // Shared by the bar and the poster's lambda, so the mutex still exists if the measurer's
    // thread outlives the bar.
    std::mutex lock;
    QObject* receiver = nullptr;  // guarded by lock; cleared before it goes
};

QxWatchControlBar::QxWatchControlBar(Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_target(std::make_shared<PostTarget>())
{
    // The tree is a child widget, deleted by the QWidget base after the bar's own members are
    // gone. The destructor therefore has to cut the measurer's way to it first.
    m_wnd = new QxWatchWnd(this, this);
    // Rows shown by an expansion may be wider than the columns were fitted.
    connect(m_wnd, &QTreeWidget::itemExpanded, this, [this] { FitColumns(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_wnd);
    resize(100, 300);
    m_target->receiver = m_wnd;
    QxWatchMeasurer::Poster poster;
    // A recorder replaces the event route completely: batches then never reach ApplyBatch through
    // this poster.
    if (m_services.recorder) {
        poster = m_services.recorder;
    } else {
        poster = [target = m_target](std::uint64_t channel, std::vector<QxWatchResult> batch) {
            // The lock is held over both the check and the post. Otherwise the receiver could be
            // cleared and destroyed between the two, and the event would go to a dead object.
            std::lock_guard g(target->lock);
            if (target->receiver)
                QCoreApplication::postEvent(target->receiver, new BatchEvent(channel, std::move(batch)));
        };
    }
    m_measurer = std::make_unique<QxWatchMeasurer>(std::move(poster));
    // Has to come last: Rebuild ends in MeasureNow, which uses m_measurer without a null check.
    Rebuild();
}

QxWatchControlBar::~QxWatchControlBar()
{
    {
        // The inner block releases the lock before StopMeasurer. If it were still held, a poster
        // waiting for it could not finish and the join would sit out its time limit.
        std::lock_guard g(m_target->lock);
        m_target->receiver = nullptr;
    }
    StopMeasurer();
}

void QxWatchControlBar::StopMeasurer()
{
    // The flags are raised before Stop so that they are already set while the measurer winds down.
    // The join waits at most two seconds. The destructor calls this too, so it can run a second
    // time after an explicit call.
    for (auto& [key, info] : m_channels)
        info.cancel->store(true);
    if (m_measurer) {
        m_measurer->Stop();
        m_measurer->Join(std::chrono::milliseconds(2000));
    }
}

int QxWatchControlBar::RowCount() const { return static_cast<int>(m_wnd->Rows().size()); }

std::vector<QxSystem*> QxWatchControlBar::Systems() const
{
    if (m_services.systems)
        return m_services.systems();
    if (QxApplication* app = QxGetApp())
        return app->OpenSystems();
    return {};
}

void QxWatchControlBar::Rebuild()
{
    // The flags are shared with snapshots already handed out, so raising them reaches the measurer
    // even though the map entries are dropped right after.
    for (auto& [key, info] : m_channels)
        info.cancel->store(true);
    m_channels.clear();
    KeyedTree tree(m_wnd->Tree());
    // Numbering goes on from the last fill instead of starting at 1. If the old tree used keys 1
    // to 40, the new one begins at 41, and a late batch for row 7 finds nothing rather than
    // landing on an unrelated row.
    tree.nextKey = m_nextKey;
    tree.DeleteAllItems();

    QxSystemTreeOptions options;
    options.withParameters = true;
    std::uint64_t currentChannel = 0;
    options.callback = [&](QxChannel* channel, std::intptr_t) {
        // currentChannel links the two callbacks: this one stores the key of the channel row just
        // inserted, and the parameters callback uses it to find the entry whose range it fills in.
        currentChannel = keyOf(QxTreeWidgetTree::ToWidgetItem(tree.last));
        ChannelInfo info;
        // A channel without a buffer still gets an entry, with a null lock.
        if (IDirectQuillscanBuffer* b = channel ? channel->GetBuffer() : nullptr)
            info.lock = b->GetLockReference();
        info.cancel = std::make_shared<std::atomic<bool>>(false);
        m_channels[currentChannel] = std::move(info);
    };
    options.parameters = [&](IQxSystemView& view, QxChannel& channel) {
        qx::ComPtr<IRange> range = m_services.range ? m_services.range(view, channel) : displayRange(view, channel);
        auto params = parametersOf(range);
        // Uses find instead of the index operator, so that no entry without a cancel flag can
        // arise; the loops that raise the flags dereference it unchecked.
        if (auto it = m_channels.find(currentChannel); it != m_channels.end())
            it->second.range = range;
        return params;
    };
    options.displayTitle = [this](IQxSystemView& view) {
        if (m_services.displayTitle)
            return m_services.displayTitle(&view);
        auto* system = dynamic_cast<QxSystem*>(view.document());
        return system ? system->GetSystemName() : std::string();
    };
    FillSystemTree(tree, Systems(), options);
    // Saved back so that the next fill continues after the keys given out here.
    m_nextKey = tree.nextKey;
    // Channels whose rows the fill dropped again.
    for (auto it = m_channels.begin(); it != m_channels.end();)
        it = m_wnd->FindRow(it->first) ? std::next(it) : m_channels.erase(it);
    m_awaitingValue.clear();
    // Depth 4 and deeper are the rows that show values. Each stays in the set until its first
    // non-empty text arrives, which triggers one more column fit in ApplyBatch.
    for (QTreeWidgetItem* item : m_wnd->Rows())
        if (QxWatchWnd::Depth(item) >= 4)
            m_awaitingValue.insert(keyOf(item));
    FitColumns();
    MeasureNow(true);
}

void QxWatchControlBar::FitColumns()
{
    if (m_wnd->topLevelItemCount() == 0)
        return;  // nothing to fit: the standard widths stay
    // What the texts need, measured from the rows and the header: the last
    // column stretches to the tree's width, so its width says nothing of
    // its texts (and would grow the bar by the frame and scroll bar at
    // every fit).
    int columns = 0;
    for (int column = 0; column < m_wnd->columnCount(); ++column) {
        m_wnd->resizeColumnToContents(column);
        columns += m_wnd->ColumnTextWidth(column);
    }
    // The bar as wide as both columns, with room for the tree's frame and
    // a vertical scroll bar, so that no value is cut when it opens.
    if (m_services.widen) {
        const QMargins margins = layout()->contentsMargins();
        // Example: texts needing 120 and 60 pixels, a frame of 1 and a scroll bar of 17 give 120 +
        // 60 + 2 + 17 = 199. The layout margins, set to zero in the constructor, are added on top.
        const int tree = columns + 2 * m_wnd->frameWidth() + m_wnd->verticalScrollBar()->sizeHint().width();
        m_services.widen(tree + margins.left() + margins.right());
    }
}

void QxWatchControlBar::RequestValues()
{
    // Ten calls before the message is handled post it once; MeasureNow clears the flag and so
    // allows the next post. The flag is a plain bool without a lock, so calls belong on the GUI
    // thread.
    if (m_valuesPending)
        return;
    m_valuesPending = true;
    qx::ui::postMessage(m_wnd, kMsgMeasure);
}

std::vector<QxWatchChannel> QxWatchControlBar::Snapshot() const
{
    // Copies keys and counted references out of the tree, so the measurer works from this list and
    // needs neither the widget items nor m_channels. A channel row without an entry in m_channels
    // is left out.
    std::vector<QxWatchChannel> out;
    for (QTreeWidgetItem* item : m_wnd->Rows()) {
        if (QxWatchWnd::Depth(item) != 3)
            continue;
        auto it = m_channels.find(keyOf(item));
        if (it == m_channels.end())
            continue;
        QxWatchChannel c;
        c.key = it->first;
        c.lock = it->second.lock;
        c.range = it->second.range;
        c.cancel = it->second.cancel;
        if (const QxTreeItemData* d = QxTreeWidgetTree::DataOf(item))
            c.buffer = d->object.as<ITarnBuffer>();
        std::vector<QTreeWidgetItem*> below;
        walk(item, below);
        for (QTreeWidgetItem* row : below) {
            const int depth = QxWatchWnd::Depth(row);
            if (depth < 4)
                continue;
            const QxTreeItemData* d = QxTreeWidgetTree::DataOf(row);
            // An average or deviation row holds only its kind; the parameter object sits on its
            // parent. A parameter with both rows below it thus gives three entries with the same
            // parameter: kind 0 for itself and the stored value for each of the others.
            const QxTreeItemData* owner = depth == 5 ? QxTreeWidgetTree::DataOf(row->parent()) : d;
            if (!d || !owner)
                continue;
            QxWatchRow r;
            r.key = keyOf(row);
            r.kind = depth == 5 ? static_cast<std::int32_t>(d->value) : 0;
            r.parameter = owner->object.as<ITarnParameter>();
            c.rows.push_back(std::move(r));
        }
        out.push_back(std::move(c));
    }
    return out;
}

void QxWatchControlBar::MeasureNow(bool force)
{
    // Cleared before the snapshot is requested, so a later RequestValues posts again instead of
    // being swallowed.
    m_valuesPending = false;
    m_measurer->Request(Snapshot(), force);
}

void QxWatchControlBar::ApplyBatch(std::uint64_t channel, const std::vector<QxWatchResult>& batch)
{
    if (!m_channels.count(channel))
        return;  // the channel's rows are gone
    // Built afresh for each batch, since rows may have been deleted since the measurer took its
    // snapshot. Results for missing keys are skipped.
    std::map<std::uint64_t, QTreeWidgetItem*> rows;
    for (QTreeWidgetItem* item : m_wnd->Rows())
        rows[keyOf(item)] = item;
    bool fit = false;
    for (const QxWatchResult& r : batch) {
        auto it = rows.find(r.row);
        if (it == rows.end())
            continue;
        const QString text = r.text ? QString::fromStdString(*r.text) : QString();
        // Unchanged text is not set again, which spares the tree a change signal and a repaint at
        // every pass.
        if (it->second->text(1) != text)
            it->second->setText(1, text);
        // erase returns 1 only the first time a row shows a value. A row going from empty to "1.5"
        // asks for a fit; going on to "1.6" does not, so widths set by the user survive.
        if (!text.isEmpty() && m_awaitingValue.erase(r.row))
            fit = true;
    }
    if (fit)
        FitColumns();
}

void QxWatchControlBar::CancelChannelsUnder(QTreeWidgetItem* item)
{
    // Must run while the rows still exist, because the channel keys are read from them. It works
    // from any level: for a system row it cancels every channel below.
    std::vector<QTreeWidgetItem*> below;
    walk(item, below);
    for (QTreeWidgetItem* row : below)
        if (auto it = m_channels.find(keyOf(row)); it != m_channels.end()) {
            it->second.cancel->store(true);
            m_channels.erase(it);
        }
}

void QxWatchControlBar::RemoveRowAndEmptyAncestors(QTreeWidgetItem* item)
{
    while (item) {
        // The parent is read before the delete, which also destroys the item's children and
        // detaches it from its parent. Example: deleting the only channel of one of two displays
        // removes the channel and that display, and stops at the system, which still has a child.
        QTreeWidgetItem* parent = item->parent();
        CancelChannelsUnder(item);
        delete item;
        if (!parent || parent->childCount() > 0)
            break;
        item = parent;
    }
}

void QxWatchControlBar::RemoveBufferEntries(IUnknown* buffer)
{
    if (!buffer)
        return;
    // Keys are gathered first and looked up again one by one, because removing one row may take
    // ancestors with it and leave stored item pointers dangling.
    std::vector<std::uint64_t> keys;
    for (QTreeWidgetItem* item : m_wnd->Rows())
        if (QxWatchWnd::Depth(item) == 3)
            if (const QxTreeItemData* d = QxTreeWidgetTree::DataOf(item); d && d->object.get() == buffer)
                keys.push_back(keyOf(item));
    for (std::uint64_t k : keys)
        if (QTreeWidgetItem* item = m_wnd->FindRow(k))
            RemoveRowAndEmptyAncestors(item);
}

void QxWatchControlBar::RemoveChannel(QxChannel* channel)
{
    IDirectQuillscanBuffer* b = channel ? channel->GetBuffer() : nullptr;
    if (ITarnBuffer* object = b ? b->GetBufferObject() : nullptr)
        RemoveBufferEntries(object);
}

void QxWatchControlBar::RemoveView(qx::ui::View* view)
{
    for (QTreeWidgetItem* item : m_wnd->Rows())
        if (QxWatchWnd::Depth(item) == 2)
            if (const QxTreeItemData* d = QxTreeWidgetTree::DataOf(item); d && d->display == view) {
                RemoveRowAndEmptyAncestors(item);
                // The list from Rows() may now hold pointers to deleted items, so the loop must
                // not continue.
                return;
            }
}

void QxWatchControlBar::RefreshViewTitles()
{
    for (QTreeWidgetItem* item : m_wnd->Rows()) {
        if (QxWatchWnd::Depth(item) != 2)
            continue;
        const QxTreeItemData* d = QxTreeWidgetTree::DataOf(item);
        if (!d || !d->display)
            continue;
        // Compared with the live views only: a gone view is never touched.
        for (QxSystem* system : Systems())
            for (qx::ui::View* v : system->views())
                if (v == d->display) {
                    std::string title;
                    if (m_services.displayTitle)
                        title = m_services.displayTitle(v);
                    else
                        title = system->GetSystemName();
                    item->setText(0, QString::fromStdString(title));
                }
    }
}

bool QxWatchControlBar::DeleteSelected()
{
    // Persistent indexes follow the model as rows vanish. With a parameter and its average both
    // selected, deleting the parameter turns the average's index invalid, and the loop skips it.
    std::vector<QPersistentModelIndex> selected;
    for (const QModelIndex& i : m_wnd->selectionModel()->selectedRows(0))
        selected.emplace_back(i);
    if (selected.empty())
        return true;
    for (const QPersistentModelIndex& index : selected) {
        if (!index.isValid())
            continue;  // went with an ancestor
        QTreeWidgetItem* item = m_wnd->itemFromIndex(index);
        const int depth = QxWatchWnd::Depth(item);
        if (depth >= 4) {
            // Only a parameter row unticks its parameter; an average or deviation row goes from
            // the tree alone. The tick must be cleared before the removal, which frees the row
            // data holding the object.
            if (depth == 4)
                if (const QxTreeItemData* d = QxTreeWidgetTree::DataOf(item))
                    if (auto p = d->object.as<ITarnParameter>())
                        p->put_Checked(0);
            RemoveRowAndEmptyAncestors(item);
            continue;
        }
        // A channel or display row ends the loop after its own removal, leaving further selected
        // rows in place. A system row reaches the same return with nothing removed.
        if (depth == 3)
            RemoveRowAndEmptyAncestors(item);
        else if (depth == 2)
            if (const QxTreeItemData* d = QxTreeWidgetTree::DataOf(item))
                RemoveView(static_cast<qx::ui::View*>(d->display));
        return false;
    }
    return true;
}

void QxWatchControlBar::FillContextMenu(QMenu& menu) const
{
    if (!m_services.activeViewIsScope || !m_services.activeViewIsScope())
        return;
    menu.addSeparator();
    qx::ui::addMenuCommand(menu, qx::ui::loadQString(IDS_EDIT_WAVEFORM_PARAMETERS), kCmdWaveformParameters);
}

void QxWatchControlBar::EditWaveformParameters()
{
    QxSystem* system = m_services.activeSystem ? m_services.activeSystem() : nullptr;
    if (!system || !m_services.openNewDialog)
        return;
    if (m_services.newDialogOpen && m_services.newDialogOpen())
        return;
    IDirectQuillscanControl* control = system->GetControl();
    // Remembered before stopping, so that acquisition is started again only if it was running
    // continuously. A null control counts as not continuous.
    const bool continuous = control && control->GetContinuousMode() != 0;
    if (continuous)
        system->StopAcquisition();
    m_services.openNewDialog(0x04, 0x001);
    // Runs as soon as openNewDialog returns, so that service has to block until the dialog closes
    // for acquisition to stay stopped meanwhile.
    if (continuous)
        system->StartContinuous();
}

// ---------------------------------------------------------------------------
// QxWatchCaption

QxWatchCaption::QxWatchCaption(QWidget* parent) : QWidget(parent) {}

const QColor& QxWatchCaption::FaceColor()
{
    static const QColor c(212, 208, 200);
    return c;
}

QSize QxWatchCaption::sizeHint() const { return QSize(100, fontMetrics().height() + 2 + 4); }

QRect QxWatchCaption::BandRect() const
{
    const QFontMetrics fm = fontMetrics();
    const QString text = barText(this);
    const int w = fm.horizontalAdvance(text) + 6;
    const int h = fm.height() + 2;
    // Centres the band: a caption 200 wide with text 54 wide gives a band of 60 starting at x =
    // 70. If the text is wider than the caption, x turns negative and both ends are cut.
    return QRect((width() - w) / 2, 0, w, h);
}

void QxWatchCaption::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect band = BandRect();
    p.fillRect(band, FaceColor());
    const QString text = barText(this);
    p.setPen(QColor(0, 0, 192));
    p.drawText(band, Qt::AlignCenter, text);
    p.setPen(QColor(255, 255, 255));
    // Drawn second, so where the two copies overlap this one lies on top. The shift moves only the
    // text, and the band's fill stays where it is.
    p.drawText(band.translated(1, 1), Qt::AlignCenter, text);
}
