/*
 * Shows a display's traces as rows and lets a click switch them on and off. FillFromDisplay sets
 * the source and Refill builds the rows, storing the trace pointer, state and picture index in
 * item data roles. The delegate paints from those roles and asks the trace's channel for its
 * current colour. A click goes through ToggleRow to the display, whose notification leads back to
 * Refill, so row numbers and item pointers must not be kept across such a call.
 */
#include "app/ui/channelslist.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/res/images.h"
#include "platform/gfx/gfx.h"

namespace {

// The trace is stored as a void pointer, so reader and writer of this role must agree on QxTrace.
constexpr int kTraceRole = Qt::UserRole;
constexpr int kStateRole = Qt::UserRole + 1;
constexpr int kKindRole = Qt::UserRole + 2;
constexpr int kPicture = 16;

const QList<QImage>& StatePictures()
{
    // Loaded on the first call and then kept, so painting a row does not load the pictures again.
    static const QList<QImage> pictures = qxres::imageList(qxres::ImageList::ListStates);
    return pictures;
}

const QList<QImage>& KindPictures()
{
    static const QList<QImage> pictures = qxres::imageList(qxres::ImageList::ChannelList);
    return pictures;
}

QImage Picture(const QList<QImage>& list, int index)
{
    // An index out of range gives a null image, which draws nothing: an unknown state or kind
    // leaves a gap instead of reading past the list.
    return index >= 0 && index < list.size() ? list[index] : QImage();
}

// State picture, kind picture (with the shown overlay), then the text in the
// channel's colour, 2 pixels in from both sides, on the list's background.
class ItemDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        auto* trace = static_cast<QxTrace*>(index.data(kTraceRole).value<void*>());
        if (!trace)
            return;
        const QRect r = option.rect;
        const int state = index.data(kStateRole).toInt();
        // Centres the picture in the row. With 15 pixel rows, (15 - 16) / 2 truncates to 0, so the
        // picture starts at the row's top and reaches one pixel below it.
        const int top = r.top() + (r.height() - kPicture) / 2;
        p->drawImage(QPoint(r.left(), top), Picture(StatePictures(), state));
        const QPoint kindAt(r.left() + kPicture, top);
        p->drawImage(kindAt, Picture(KindPictures(), index.data(kKindRole).toInt()));
        if (state == QxChannelsListCtrl::kShown)
            p->drawImage(kindAt, Picture(KindPictures(), qxres::ChannelListImage::kShownOverlay));
        const QxChannel* channel = trace->GetChannel();
        p->setPen(qx::colorFromOle(channel ? channel->GetColor() : 0xFFFFFFu));
        // In a cell 80 pixels wide at x = 0 the label starts at 34 and is 44 wide, which leaves 2
        // pixels free at the right.
        const QRect label(r.left() + 2 * kPicture + 2, r.top(), r.width() - 2 * kPicture - 4, r.height());
        p->drawText(label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine | Qt::TextDontClip,
                    index.data(Qt::DisplayRole).toString());
        if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active)) {
            p->setPen(QPen(qx::colorFromOle(channel ? channel->GetColor() : 0xFFFFFFu), 1, Qt::DotLine));
            // A one pixel pen draws the right and bottom edges just outside the given rectangle;
            // the -1 keeps the frame within the label.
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
    header()->resizeSection(0, kColumnWidth);
    // The column keeps its own width, which leaves an area to its right that mousePressEvent can
    // tell apart.
    header()->setStretchLastSection(false);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The view does not take ownership of a delegate; the parent passed here deletes it.
    setItemDelegate(new ItemDelegate(this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Refill puts the items in order itself.
    setSortingEnabled(false);
}

void QxChannelsListCtrl::FillFromDisplay(QxDisplay* display)
{
    m_display = display;
    // The guard turns null when the display is destroyed. Display() tests it, so the plain pointer
    // beside it is not handed out afterwards.
    m_guard = display;
    Refill();
}

void QxChannelsListCtrl::Refill()
{
    // Deletes the items, so item pointers taken before a refill are invalid after it.
    clear();
    QxDisplay* display = Display();
    if (!display) {
        viewport()->update();
        return;
    }
    std::vector<QTreeWidgetItem*> items;
    for (std::size_t i = 0; i < display->GetTraceCount(); ++i) {
        QxTrace* trace = display->GetTrace(i);
        QxChannel* channel = trace ? trace->GetChannel() : nullptr;
        if (!channel || !channel->IsActive())
            continue;
        auto* item = new QTreeWidgetItem({QString::fromStdString(trace->GetChannelName(false))});
        item->setData(0, kTraceRole, QVariant::fromValue(static_cast<void*>(trace)));
        item->setData(0, kStateRole, trace->IsVisible() ? kShown : kHidden);
        // An image code of 10 gives picture 2. A code that leads outside the picture list draws no
        // kind picture.
        item->setData(0, kKindRole, (channel->GetImageCode() - 6) / 2);
        items.push_back(item);
    }
    // Traces of equal name keep the display's order. QString compares by character code, so "B"
    // comes before "a".
    std::stable_sort(items.begin(), items.end(),
                     [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return a->text(0) < b->text(0); });
    for (QTreeWidgetItem* item : items)
        addTopLevelItem(item);
    // The scroll bar shows exactly when the display's traces outnumber the
    // rows that fit.
    const int fit = std::max(1, viewport()->height() / kItemHeight);
    // A viewport 150 pixels high fits 150 / 15 = 10 rows: 10 traces leave the bar off, 11 turn it
    // on. Traces skipped above for an inactive channel count too.
    setVerticalScrollBarPolicy(static_cast<int>(display->GetTraceCount()) > fit ? Qt::ScrollBarAlwaysOn
                                                                                : Qt::ScrollBarAlwaysOff);
    viewport()->update();
}

QxTrace* QxChannelsListCtrl::Trace(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    // topLevelItem gives null for a row out of range, so callers can pass an unchecked row and
    // test the result.
    return item ? static_cast<QxTrace*>(item->data(0, kTraceRole).value<void*>()) : nullptr;
}

int QxChannelsListCtrl::State(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    // 0 is neither kHidden nor kShown and stands for a row that does not exist.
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
    // Changes the drawn state alone; showing or hiding the trace itself is ToggleRow's work.
    if (QTreeWidgetItem* item = topLevelItem(row))
        item->setData(0, kStateRole, state);
}

void QxChannelsListCtrl::ToggleRow(int row)
{
    QxDisplay* display = Display();
    // Taken before the calls below, because a refill may give the row to another trace.
    QxTrace* trace = Trace(row);
    if (!display || !trace)
        return;
    QxChannel* channel = trace->GetChannel();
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
        QTreeWidget::mousePressEvent(e);
        return;
    }
    const QPoint at = e->position().toPoint();
    // With a column of 80 pixels, x = 79 still hits a row and x = 80 is ignored, even though a
    // row's height covers it.
    if (at.x() >= header()->sectionSize(0))
        return;  // right of the first column
    const QModelIndex index = indexAt(at);
    if (!index.isValid()) {
        QTreeWidget::mousePressEvent(e);
        return;
    }
    // The base class does not see this press, so the row is made current here. The rows have no
    // children, so index.row() is the top-level row ToggleRow expects.
    setCurrentIndex(index);
    ToggleRow(index.row());
}

// Qt delivers the second press of a fast pair as a double click; without this override that press
// would not toggle the row.
void QxChannelsListCtrl::mouseDoubleClickEvent(QMouseEvent* e)
{
    // A double click is two clicks.
    mousePressEvent(e);
}

void QxChannelsListCtrl::paintEvent(QPaintEvent* e)
{
    {
        // The inner block ends this painter before the base class opens its own on the same
        // viewport, since a widget allows one active painter at a time.
        QPainter p(viewport());
        p.fillRect(viewport()->rect(), qx::colorFromOle(Display() ? Display()->GetBackgroundColor() : 0));
    }
    QTreeWidget::paintEvent(e);
}
