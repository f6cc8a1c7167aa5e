/*
 * Lists the traces of either a scope display or a spectrum view and lets the user show, hide or
 * remove them. The two Fill methods choose the source and Refill builds the rows, tagging those of
 * a spectrum view so that later code casts the stored pointer to the right type. Clicks run
 * through ToggleRow, and a spectrum view's context menu through RunMenuCommand. A paint compares
 * the rows with the spectrum view's traces and posts a refill when they differ, so the rows are
 * rebuilt after painting and not during it.
 */
#include "app/ui/controls/channelslist.h"

#include <algorithm>

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "app/display/ffttrace.h"
#include "app/display/fftview.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/res/images.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/popupmenu.h"
#include "platform/ui/services.h"

namespace {

constexpr int kTraceRole = Qt::UserRole;
constexpr int kStateRole = Qt::UserRole + 1;
constexpr int kKindRole = Qt::UserRole + 2;
// Decides which type the void pointer under kTraceRole has. Display rows leave it unset, which
// reads as false.
constexpr int kSpectrumRole = Qt::UserRole + 3;  // the item's trace is a spectrum trace
constexpr int kPicture = 16;

const QList<QImage>& StatePictures()
{
    static const QList<QImage> pictures = qxres::imageList(qxres::ImageList::ListStates);
    return pictures;
}

const QList<QImage>& KindPictures()
{
    static const QList<QImage> pictures = qxres::imageList(qxres::ImageList::ChannelList);
    return pictures;
}

// Whether the view still holds the trace (a modal question ran meanwhile).
bool FindSpectrumTraceIn(const QxAxView* view, const CAxTrace* trace)
{
    // Compares addresses without touching the trace, so it can be asked about one that has been
    // deleted in the meantime.
    for (std::size_t i = 0; i < view->GetTraceCount(); ++i)
        if (view->GetTrace(i) == trace)
            return true;
    return false;
}

QImage Picture(const QList<QImage>& list, int index)
{
    // drawImage does nothing with a null image, so an index outside the list simply leaves the
    // place empty.
    return index >= 0 && index < list.size() ? list[index] : QImage();
}

// State picture, kind picture (with the shown overlay), then the text in the
// channel's colour, 2 pixels in from both sides, on the list's background.
class ItemDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        void* data = index.data(kTraceRole).value<void*>();
        if (!data)
            return;
        // White is kept when a display trace has no channel.
        std::uint32_t colour = 0xFFFFFFu;
        // The tag must be read before the cast: the two trace classes share this role, and a cast
        // to the wrong one is undefined behaviour.
        if (index.data(kSpectrumRole).toBool()) {
            colour = static_cast<CAxTrace*>(data)->GetChannelColor();
        } else if (const QxChannel* channel = static_cast<QxTrace*>(data)->GetChannel()) {
            colour = channel->GetColor();
        }
        const QRect r = option.rect;
        const int state = index.data(kStateRole).toInt();
        // A row 20 pixels high places the 16 pixel picture 2 pixels below its top.
        const int top = r.top() + (r.height() - kPicture) / 2;
        p->drawImage(QPoint(r.left(), top), Picture(StatePictures(), state));
        const QPoint kindAt(r.left() + kPicture, top);
        p->drawImage(kindAt, Picture(KindPictures(), index.data(kKindRole).toInt()));
        if (state == QxChannelsListCtrl::kShown)
            p->drawImage(kindAt, Picture(KindPictures(), qxres::ChannelListImage::kShownOverlay));
        p->setPen(qx::colorFromOle(colour));
        // Two pictures and a 2 pixel margin come first: in a cell 100 pixels wide at x = 0 the
        // text starts at 34 and has 64 pixels. A longer name is not clipped to that width.
        const QRect label(r.left() + 2 * kPicture + 2, r.top(), r.width() - 2 * kPicture - 4, r.height());
        p->drawText(label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine | Qt::TextDontClip,
                    index.data(Qt::DisplayRole).toString());
        // The dotted frame marks the focused row while its window is active. Its rectangle is one
        // pixel smaller because the pen draws the right and bottom edges outside it.
        if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active)) {
            p->setPen(QPen(qx::colorFromOle(colour), 1, Qt::DotLine));
            p->drawRect(label.adjusted(0, 0, -1, -1));
        }
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return {QxChannelsListCtrl::kColumnWidth, QxChannelsListCtrl::kItemHeight};
    }
};

}  // namespace

QxChannelsListCtrl::QxChannelsListCtrl(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(1);
    setHeaderLabels({QStringLiteral("Channel Name")});
    // The column is never narrower than its heading.
    header()->resizeSection(0, std::max(kColumnWidth, header()->sectionSizeHint(0)));
    // Stretching would let the column fill the list and leave no area at the right for
    // mousePressEvent to ignore.
    header()->setStretchLastSection(false);
    setRootIsDecorated(false);
    // Lets the view measure one row and use that height for the others, which suits the delegate's
    // fixed size hint.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new ItemDelegate(this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSortingEnabled(false);
}

void QxChannelsListCtrl::FillFromDisplay(QxDisplay* display)
{
    m_display = display;
    // The list has one source at a time. The other pointer is cleared, because Refill and
    // ToggleRow choose their branch by which source is set.
    m_spectrum = nullptr;
    m_guard = display;
    Refill();
}

void QxChannelsListCtrl::FillFromSpectrumView(QxAxView* view)
{
    m_display = nullptr;
    m_spectrum = view;
    // One guard serves both kinds of source and follows the widget set last.
    m_guard = view;
    Refill();
}

void QxChannelsListCtrl::Refill()
{
    // Removes the items and with them the selection; pointers to old items are invalid from here
    // on.
    clear();
    QxDisplay* display = Display();
    QxAxView* spectrum = SpectrumView();
    if (!display && !spectrum) {
        viewport()->update();
        return;
    }
    std::vector<QTreeWidgetItem*> items;
    // At least one source is set here, and the Fill methods see to it that it is just one, so one
    // of the two loops below runs.
    const std::size_t traces = display ? display->GetTraceCount() : spectrum->GetTraceCount();
    for (std::size_t i = 0; spectrum && i < traces; ++i) {
        CAxTrace* trace = spectrum->GetTrace(i);
        if (!trace || !trace->IsChannelAvailable())
            continue;
        const QxChannel* channel = trace->GetChannel();
        auto* item = new QTreeWidgetItem({QString::fromStdString(trace->GetChannelName())});
        item->setData(0, kTraceRole, QVariant::fromValue(static_cast<void*>(trace)));
        item->setData(0, kSpectrumRole, true);
        item->setData(0, kStateRole, trace->IsShown() ? kShown : kHidden);
        // Unlike the display loop, this one lets a trace without a channel through and gives it
        // picture 0. Otherwise a code of 8 gives (8 - 6) / 2 = 1.
        item->setData(0, kKindRole, channel ? (channel->GetImageCode() - 6) / 2 : 0);
        items.push_back(item);
    }
    for (std::size_t i = 0; display && i < traces; ++i) {
        QxTrace* trace = display->GetTrace(i);
        QxChannel* channel = trace ? trace->GetChannel() : nullptr;
        // An inactive channel's trace gets no row, so a row number is not an index into the
        // display's traces.
        if (!channel || !channel->IsActive())
            continue;
        auto* item = new QTreeWidgetItem({QString::fromStdString(trace->GetChannelName(false))});
        item->setData(0, kTraceRole, QVariant::fromValue(static_cast<void*>(trace)));
        item->setData(0, kStateRole, trace->IsVisible() ? kShown : kHidden);
        item->setData(0, kKindRole, (channel->GetImageCode() - 6) / 2);
        items.push_back(item);
    }
    // Sorts by text before insertion, and traces of equal name stay in the order of their source.
    std::stable_sort(items.begin(), items.end(),
                     [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return a->text(0) < b->text(0); });
    for (QTreeWidgetItem* item : items)
        addTopLevelItem(item);
    // The scroll bar shows exactly when the display's traces outnumber the
    // rows that fit.
    const int fit = std::max(1, viewport()->height() / kItemHeight);
    // The count is that of the source, including traces that got no row. If 10 rows fit, 11 traces
    // turn the bar on. The lower limit of 1 keeps it off for a single trace in a very low
    // viewport.
    setVerticalScrollBarPolicy(static_cast<int>(traces) > fit ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    viewport()->update();
}

QxTrace* QxChannelsListCtrl::Trace(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    // Null for a spectrum row as well as for a missing one, so code for displays cannot get hold
    // of a trace of the other type.
    return item && !item->data(0, kSpectrumRole).toBool()
               ? static_cast<QxTrace*>(item->data(0, kTraceRole).value<void*>())
               : nullptr;
}

CAxTrace* QxChannelsListCtrl::SpectrumTrace(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    // The counterpart of Trace: it yields a pointer for tagged rows and null for display rows.
    return item && item->data(0, kSpectrumRole).toBool()
               ? static_cast<CAxTrace*>(item->data(0, kTraceRole).value<void*>())
               : nullptr;
}

int QxChannelsListCtrl::FindSpectrumTrace(const CAxTrace* trace) const
{
    for (int row = 0; row < topLevelItemCount(); ++row)
        if (SpectrumTrace(row) == trace)
            return row;
    return -1;
}

bool QxChannelsListCtrl::SpectrumItemsStale() const
{
    QxAxView* view = SpectrumView();
    // Without a spectrum view there is nothing to compare, so display lists never count as stale
    // here.
    if (!view)
        return false;
    if (view->GetTraceCount() != static_cast<std::size_t>(topLevelItemCount()))
        return true;
    // Equal counts can hide an exchange: with rows A and B and a view holding A and C, B is not
    // found and the list is stale. Pointers are compared, not followed.
    for (int row = 0; row < topLevelItemCount(); ++row) {
        bool found = false;
        for (std::size_t i = 0; i < view->GetTraceCount() && !found; ++i)
            found = view->GetTrace(i) == SpectrumTrace(row);
        if (!found)
            return true;
    }
    return false;
}

int QxChannelsListCtrl::State(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->data(0, kStateRole).toInt() : 0;
}

int QxChannelsListCtrl::FindTrace(const QxTrace* trace) const
{
    for (int row = 0; row < topLevelItemCount(); ++row)
        if (Trace(row) == trace)
            return row;
    return -1;
}

void QxChannelsListCtrl::SetState(int row, int state)
{
    if (QTreeWidgetItem* item = topLevelItem(row))
        item->setData(0, kStateRole, state);
}

void QxChannelsListCtrl::ToggleRow(int row)
{
    // A spectrum view takes this branch and returns before the display part, so a click there
    // leaves the system's selected channel alone.
    if (QxAxView* view = SpectrumView()) {
        CAxTrace* trace = SpectrumTrace(row);
        if (!trace)
            return;
        if (State(row) == kHidden) {
            SetState(row, kShown);
            view->ShowTrace(trace);
        } else {
            SetState(row, kHidden);
            view->HideTrace(trace);
        }
        viewport()->update();
        return;
    }
    QxDisplay* display = Display();
    // Fetched before the selection and the display are changed, because after a refill the same
    // row may hold another trace.
    QxTrace* trace = Trace(row);
    if (!display || !trace)
        return;
    QxChannel* channel = trace->GetChannel();
    // Selection comes before showing or hiding, and is skipped when there is no system or no
    // channel.
    if (QxSystem* system = display->GetSystem(); system && channel)
        system->SetSelectedChannel(channel);
    // The display's notification refills the list: the state is set first
    // and the row looked up again only through the trace.
    if (State(row) == kHidden) {
        SetState(row, kShown);
        display->ShowTrace(trace);
    } else {
        SetState(row, kHidden);
        display->HideTrace(trace);
    }
    viewport()->update();
}

void QxChannelsListCtrl::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        // A right press goes to the tree, which selects the row under the pointer; ShowContextMenu
        // then works on that selection.
        QTreeWidget::mousePressEvent(e);
        return;
    }
    const QPoint at = e->position().toPoint();
    if (at.x() >= header()->sectionSize(0))
        return;  // right of the first column
    const QModelIndex index = indexAt(at);
    if (!index.isValid()) {
        QTreeWidget::mousePressEvent(e);
        return;
    }
    // The press is not passed on to the base class, so the row has to be selected here.
    setCurrentIndex(index);
    ToggleRow(index.row());
}

// The second press of a fast pair arrives as this event, so a double click toggles twice and ends
// in the state it began with.
void QxChannelsListCtrl::mouseDoubleClickEvent(QMouseEvent* e)
{
    // A double click is two clicks.
    mousePressEvent(e);
}

void QxChannelsListCtrl::paintEvent(QPaintEvent* e)
{
    // A spectrum view's traces that changed since the fill: the list refills
    // after this paint (never while it paints).
    if (!m_refillPosted && SpectrumItemsStale()) {
        // Further paints before the queued call runs post nothing more. The call belongs to this
        // list and is dropped if the list is destroyed first.
        m_refillPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the refill, so a later paint can post again.
                m_refillPosted = false;
                Refill();
            },
            Qt::QueuedConnection);
    }
    {
        // This painter must end with its block, as the base class opens another on the viewport.
        // The fill comes first because the rows are drawn over it.
        QPainter p(viewport());
        std::uint32_t back = 0;
        if (QxDisplay* display = Display())
            back = display->GetBackgroundColor();
        else if (QxAxView* view = SpectrumView())
            back = view->GetBackColor();
        p.fillRect(viewport()->rect(), qx::colorFromOle(back));
    }
    QTreeWidget::paintEvent(e);
}

std::uint32_t QxChannelsListCtrl::ShowContextMenu(const QPoint& globalPos)
{
    QxAxView* view = SpectrumView();
    const QList<QTreeWidgetItem*> selected = selectedItems();
    // Without a selection the row is -1, for which SpectrumTrace gives null, and the method
    // returns 0 without opening a menu.
    const int row = selected.isEmpty() ? -1 : indexOfTopLevelItem(selected.first());
    CAxTrace* trace = SpectrumTrace(row);
    if (!view || !trace)
        return 0;
    const QString name = QString::fromStdString(trace->GetChannelName());
    QMenu menu(this);
    qx::ui::addMenuCommand(menu, QStringLiteral("&View all channels"), kCmdViewAll);
    menu.addSeparator();
    QAction* toggle = qx::ui::addMenuCommand(menu, name, kCmdToggle);
    toggle->setCheckable(true);
    toggle->setChecked(trace->IsShown());
    QAction* remove = qx::ui::addMenuCommand(menu, QStringLiteral("Delete channel ") + name, kCmdDelete);
    const QxSystem* system = view->GetSystem();
    IDirectQuillscanControl* control = system ? system->GetControl() : nullptr;
    // Deleting is barred while the control reports a continuous mode other than 0. Without a
    // system or a control the entry stays enabled.
    remove->setEnabled(!(control && control->GetContinuousMode() != 0));
    const std::uint32_t chosen = qx::ui::popupMenu(menu, globalPos, qx::ui::MenuAlign::Right);
    // Gets the row and not the trace; RunMenuCommand looks up view and trace afresh, since the
    // menu has run its own event loop in between.
    RunMenuCommand(chosen, row);
    viewport()->update();
    return chosen;
}

void QxChannelsListCtrl::RunMenuCommand(std::uint32_t command, int row)
{
    QxAxView* view = SpectrumView();
    if (!view)
        return;
    if (command == kCmdViewAll) {
        // Touches the hidden rows alone, so shown traces get no second ShowTrace. The row argument
        // plays no part in this command.
        for (int r = 0; r < topLevelItemCount(); ++r)
            if (State(r) == kHidden)
                if (CAxTrace* trace = SpectrumTrace(r)) {
                    SetState(r, kShown);
                    view->ShowTrace(trace);
                }
        return;
    }
    CAxTrace* trace = SpectrumTrace(row);
    if (!trace)
        return;
    if (command == kCmdToggle) {
        // Takes the same path as a left click, so menu and mouse change state and trace in the
        // same order.
        ToggleRow(row);
    } else if (command == kCmdDelete) {
        const QString text = QStringLiteral("Remove channel ") + QString::fromStdString(trace->GetChannelName()) +
                             QStringLiteral(" from FFT view ?");
        // The question runs an event loop in which the list, the view or the trace may go away.
        // The two guards are tested before anything is used, and the trace is looked up in the
        // view again.
        QPointer<QxChannelsListCtrl> self(this);
        QPointer<QxAxView> guard(view);
        const int answer = qx::ui::messageBox(text, QString(), qx::MB_YESNO | qx::MB_ICONWARNING);
        // The list's own rows are not changed here; a later paint finds them stale and posts the
        // refill.
        if (answer != qx::IDNO && self && guard && FindSpectrumTraceIn(guard, trace))
            guard->RemoveTrace(trace);
    }
}

void QxChannelsListCtrl::contextMenuEvent(QContextMenuEvent* e)
{
    // The menu's commands act on spectrum traces, so a display list keeps the tree's standard
    // handling.
    if (!SpectrumView()) {
        QTreeWidget::contextMenuEvent(e);
        return;
    }
    ShowContextMenu(e->globalPos());
}
