/*
 * Measures and paints two kinds of tab bar over a base that keeps one slot per tab beside Qt's own
 * tab data. An insertion first makes a blank slot through tabInserted, then SetSlot fills it with
 * the image index or the page. The fit tests and the painting take their text rectangles from the
 * same helpers, and the size hints leave enough room for those rectangles to hold the whole text.
 */
#include "app/ui/controls/tabctrl.h"

#include <QPainter>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QToolButton>
#include <algorithm>

#include "app/res/images.h"
#include "app/ui/controls/displaytext.h"
#include "platform/ui/appfont.h"
#include "platform/ui/controls.h"

namespace {

constexpr int kImageLeft = 3;  // picture offset from the item's left edge
constexpr int kTextLeft = 21;  // text offset from the item's left edge

QFont boldFont(QFont f)
{
    f.setWeight(QFont::Bold);
    return f;
}

// The part of a tab that its owner draws (inside the frame the style draws).
QRect drawnArea(const QRect& tab) { return tab.adjusted(2, 1, -2, -1); }

// Where a main tab's text goes: right of its picture, to the item's right
// edge.
QRect mainTextRect(const QRect& item)
{
    // QRect::right() is the last pixel inside, hence the + 1. An item from x = 2 to 71 gives a
    // text rectangle at 23 that is 72 - 23 = 49 wide and ends at 71 too.
    return QRect(item.left() + kTextLeft, item.top(), std::max(0, item.right() + 1 - (item.left() + kTextLeft)),
                 item.height());
}

// Where a property tab's text goes: one pixel right of and four below the
// tab's box, two pixels in on either side.
QRect prprtTextRect(const QRect& tab)
{
    return QRect(tab.left() + 1, tab.top() + 4, tab.width() - 1, std::max(0, tab.height() - 4));
}
// Used by the fit test only; painting centres the text in the whole rectangle. A text 40 wide asks
// for a tab of 52, whose rectangle is 51 wide and leaves 47 after the inset.
constexpr int kPrprtTextInset = 4;

}  // namespace

const qx::ui::ImageList& QxTabImageList()
{
    // Built on the first call, which must come after the application object exists because pixmaps
    // need it. The list is not destroyed at exit, when the application may already be gone.
    static const qx::ui::ImageList* list = [] {
        auto* l = new qx::ui::ImageList;  // kept for the life of the process
        for (const QImage& image : qxres::imageList(qxres::ImageList::Objects))
            l->add(QPixmap::fromImage(image));
        return l;
    }();
    return *list;
}

// ---------------------------------------------------------------------------
// What both share
// ---------------------------------------------------------------------------

template <class Slot>
QxTabCtrlBase<Slot>::QxTabCtrlBase(QWidget* parent, Slot blank) : TabControl(parent), m_blank(std::move(blank))
{
    setFocusPolicy(Qt::NoFocus);
    setExpanding(false);
    setFont(qx::ui::applicationFont());
}

template <class Slot>
void QxTabCtrlBase<Slot>::DrawTabShape(QStylePainter& p, int index) const
{
    QStyleOptionTab opt;
    initStyleOption(&opt, index);
    opt.text.clear();
    opt.icon = QIcon();
    p.drawControl(QStyle::CE_TabBarTabShape, opt);
}

// ---------------------------------------------------------------------------
// QxMainTabCtrl
// ---------------------------------------------------------------------------

QxMainTabCtrl::QxMainTabCtrl(QWidget* parent) : QxTabCtrlBase<int>(parent, -1), m_images(&QxTabImageList()) {}

int QxMainTabCtrl::InsertTab(int index, const QString& text, int image, void* data)
{
    // The returned index is used from here on, not the requested one. The slot exists only after
    // the insertion, and SetSlot ignores an index that has no slot.
    const int i = insertItem(index, text, QVariant::fromValue(data));
    SetSlot(i, image);
    update();
    return i;
}

void* QxMainTabCtrl::GetItemData(int index) const
{
    return index >= 0 && index < count() ? tabData(index).value<void*>() : nullptr;
}

// An index without a slot gives the blank value -1.
int QxMainTabCtrl::GetItemImage(int index) const { return SlotAt(index); }

int QxMainTabCtrl::FindItem(const void* data) const
{
    // The cast gives the QVariant the same type, void*, that InsertTab stores; a const void* would
    // be a different type.
    return findItemData(QVariant::fromValue(const_cast<void*>(data)));
}

void QxMainTabCtrl::SetImageList(const qx::ui::ImageList* images)
{
    // Only the pointer is kept, so the list must outlive its use here. Null means tabs without
    // pictures.
    m_images = images;
    update();
}

void QxMainTabCtrl::SetItemSize(const QSize& size)
{
    m_itemSize = size;
    updateGeometry();
    update();
}

void QxMainTabCtrl::SetBottom(bool bottom)
{
    setShape(bottom ? QTabBar::RoundedSouth : QTabBar::RoundedNorth);
    update();
}

bool QxMainTabCtrl::IsBottom() const { return shape() == QTabBar::RoundedSouth; }

QRect QxMainTabCtrl::itemRect(int index) const
{
    const QRect r = tabRect(index);
    if (!IsBottom() || !r.isValid())
        return r;
    // In a control 100 high with items 20 high, the item moves down by 80. The lower bound of 0
    // keeps it in place when the control is lower than an item.
    return r.translated(0, std::max(0, height() - itemHeight()));
}

QColor QxMainTabCtrl::TextColor() { return QColor(0, 0, 170); }

void QxMainTabCtrl::resizeEvent(QResizeEvent* e)
{
    // Qt positions the scroll buttons in its own layout, so the base call comes first and the
    // buttons are moved afterwards.
    QxTabCtrlBase<int>::resizeEvent(e);
    PlaceScrollButtons();
}

void QxMainTabCtrl::tabLayoutChange()
{
    QxTabCtrlBase<int>::tabLayoutChange();
    PlaceScrollButtons();
}

void QxMainTabCtrl::PlaceScrollButtons()
{
    if (!IsBottom() || count() == 0)
        return;
    const int top = itemRect(0).top();
    // Only y and height change; x and width stay as Qt laid them out. Buttons already in place are
    // skipped, which avoids needless geometry events.
    for (QToolButton* button : findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        if (button->y() != top || button->height() != itemHeight())
            button->setGeometry(button->x(), top, button->width(), itemHeight());
}

QSize QxMainTabCtrl::tabSizeHint(int index) const
{
    // Wide enough for the text in bold (the selected item's font).
    const QFontMetrics fm(boldFont(qx::ui::applicationFont()));
    const QString text = QxDisplayText(tabText(index));
    const int imageHeight = m_images ? m_images->imageSize().height() : 0;
    // With a text 30 wide, a font 13 high and pictures 16 high this gives 21 + 30 + 10 = 61 by
    // max(18, 17, 18) = 18. An item size of 70 x 18 then widens it to 70, while a text 60 wide
    // keeps its 91.
    const QSize natural(kTextLeft + fm.horizontalAdvance(text) + 10, std::max({18, fm.height() + 4, imageHeight + 2}));
    return m_itemSize.isValid() && !m_itemSize.isEmpty() ? natural.expandedTo(m_itemSize) : natural;
}

// Items never shrink below their text: the bar scrolls instead.
QSize QxMainTabCtrl::minimumTabSizeHint(int index) const { return tabSizeHint(index); }

bool QxMainTabCtrl::tabTextFits(int index) const
{
    if (index < 0 || index >= count())
        return true;
    const QFontMetrics fm(boldFont(qx::ui::applicationFont()));
    // A tab of the natural width, text + 31, loses 4 to the drawn area and 21 to the picture
    // column, which leaves text + 6.
    return fm.horizontalAdvance(QxDisplayText(tabText(index))) <= mainTextRect(drawnArea(tabRect(index))).width();
}

void QxMainTabCtrl::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    // Tabs below the pages: the same drawing, moved to the bottom edge.
    if (IsBottom() && count() > 0)
        p.translate(0, itemRect(0).top() - tabRect(0).top());
    const QFont normal = qx::ui::applicationFont();
    const QFont bold = boldFont(normal);
    for (int i = 0; i < count(); ++i) {
        DrawTabShape(p, i);
        const QRect item = drawnArea(tabRect(i));
        const bool selected = i == currentIndex();
        p.save();
        // Keeps picture and text inside the frame. Without the restore at the end of the loop this
        // clip would cut off the frame of the next tab.
        p.setClipRect(item);
        p.fillRect(item, palette().color(QPalette::Button));
        if (m_images) {
            const int image = GetItemImage(i);
            // A selected item with image 4 shows picture 5. An item without an image keeps -1,
            // since adding 1 would give it picture 0.
            const QPixmap picture = m_images->pixmap(image >= 0 && selected ? image + 1 : image);
            if (!picture.isNull())
                p.drawPixmap(item.left() + kImageLeft, item.top(), picture);
        }
        const QString text = QxDisplayText(tabText(i));
        if (!text.isEmpty()) {
            p.setFont(selected ? bold : normal);
            p.setPen(TextColor());
            p.drawText(mainTextRect(item), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text);
        }
        p.restore();
    }
}

// ---------------------------------------------------------------------------
// QxPrprtTabCtrl
// ---------------------------------------------------------------------------

QxPrprtTabCtrl::QxPrprtTabCtrl(QWidget* parent) : QxTabCtrlBase<QPointer<QWidget>>(parent, nullptr) {}

int QxPrprtTabCtrl::InsertPage(int index, QWidget* page, const QString& title)
{
    const int i = insertItem(index, title, QVariant::fromValue<QObject*>(page));
    // The slot holds a QPointer, which turns null by itself when the page is destroyed, so GetPage
    // does not return a dangling pointer.
    SetSlot(i, page);
    update();
    return i;
}

QWidget* QxPrprtTabCtrl::GetPage(int index) const { return index < count() ? SlotAt(index).data() : nullptr; }

int QxPrprtTabCtrl::FindPage(const QWidget* page) const
{
    // Slots of destroyed pages hold null, so a search for null would otherwise match one of them.
    if (!page)
        return -1;
    const auto& pages = Slots();
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i] == page)
            return static_cast<int>(i);
    return -1;
}

std::intptr_t QxPrprtTabCtrl::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t, bool& handled)
{
    if (msg != kMsgPageOK) {
        handled = false;
        return 0;
    }
    // Checked before the narrowing cast, so that a huge wParam cannot wrap round to a valid index.
    // An index without a page sends nothing and still answers 0.
    if (wParam <= static_cast<std::uintptr_t>(INT32_MAX))
        if (QWidget* page = GetPage(static_cast<int>(wParam)))
            qx::ui::sendCommand(page, static_cast<std::uint32_t>(qx::IDOK));
    return 0;
}

QSize QxPrprtTabCtrl::tabSizeHint(int index) const
{
    const QFontMetrics fm(qx::ui::applicationFont());
    return {fm.horizontalAdvance(QxDisplayText(tabText(index))) + 12, fm.height() + 8};
}

QSize QxPrprtTabCtrl::minimumTabSizeHint(int index) const { return tabSizeHint(index); }

bool QxPrprtTabCtrl::tabTextFits(int index) const
{
    if (index < 0 || index >= count())
        return true;
    const QFontMetrics fm(qx::ui::applicationFont());
    return fm.horizontalAdvance(QxDisplayText(tabText(index))) <=
           prprtTextRect(tabRect(index)).width() - kPrprtTextInset;
}

void QxPrprtTabCtrl::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    p.setFont(qx::ui::applicationFont());
    p.setPen(palette().color(QPalette::ButtonText));
    for (int i = 0; i < count(); ++i) {
        DrawTabShape(p, i);
        const QRect tab = tabRect(i);
        p.save();
        p.setClipRect(tab);
        p.drawText(prprtTextRect(tab), Qt::AlignCenter | Qt::TextSingleLine, QxDisplayText(tabText(i)));
        p.restore();
    }
}

bool QxPrprtTabCtrl::event(QEvent* e)
{
    // Events that carry a message are consumed here and reach onMessage; the rest take the normal
    // tab bar path.
    if (qx::ui::dispatchMessageEvent(e, this))
        return true;
    return TabControl::event(e);
}

// The base's constructor and DrawTabShape are defined in this file, so each Slot type used
// elsewhere needs its instantiation here.
template class QxTabCtrlBase<int>;
template class QxTabCtrlBase<QPointer<QWidget>>;
