#pragma once
// The two tab controls of the property bars.
//
// QxMainTabCtrl: the outer tabs of the systems, displays and channels bars.
//   Each item has a text, an image of the application's shared tab image
//   list (the selected item shows the next picture, image + 1) and a pointer
//   as item data. Items are drawn on the button face: the picture at
//   (left + 3, top), the text from left + 21 to the right edge, centred, in
//   RGB(0, 0, 170), bold on the selected item. An item size can be set (the
//   displays bar uses 70 x 18): items are at least that size, wider when
//   their text needs it.
// QxPrprtTabCtrl: the inner tabs that carry property pages. Each item's data
//   is its page; the text is drawn centred in the button-text colour.
//   Message 0x040C (wParam = index) sends the page at that index the command
//   IDOK.
//
// Every tab shows its whole text; tabs that do not fit the control scroll
// with its arrow buttons (qx::ui::TabControl). Both controls notify
// "changing" (vetoable) and "changed" for the user's choices only
// (qx::ui::TabControl).
#include <QPointer>
#include <QSize>
#include <QStylePainter>
#include <algorithm>
#include <vector>

#include "app/res/commandids.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/ids.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/message.h"

// The application's shared tab image list: the object pictures of the
// program's resources (qxres::ImageList::Objects), made once.
const qx::ui::ImageList& QxTabImageList();

// What both controls share: the application font, no focus, tabs as wide
// as they ask; one value per tab kept beside the tab bar (its image, its
// page) through inserts and removals; the tab's frame drawn by the style
// without its text and icon, which each control draws itself.
template <class Slot>
class QxTabCtrlBase : public qx::ui::TabControl {
protected:
    QxTabCtrlBase(QWidget* parent, Slot blank);

    Slot SlotAt(int index) const
    {
        return index >= 0 && static_cast<std::size_t>(index) < m_slots.size() ? m_slots[std::size_t(index)] : m_blank;
    }
    void SetSlot(int index, Slot value)
    {
        if (index >= 0 && static_cast<std::size_t>(index) < m_slots.size())
            m_slots[std::size_t(index)] = std::move(value);
    }
    const std::vector<Slot>& Slots() const { return m_slots; }
    // Draws the frame of tab `index` as the style does, without its text
    // and icon.
    void DrawTabShape(QStylePainter& painter, int index) const;
    void tabInserted(int index) override
    {
        m_slots.insert(m_slots.begin() + std::clamp<std::ptrdiff_t>(index, 0, std::ssize(m_slots)), m_blank);
        TabControl::tabInserted(index);
    }
    void tabRemoved(int index) override
    {
        if (index >= 0 && static_cast<std::size_t>(index) < m_slots.size())
            m_slots.erase(m_slots.begin() + index);
        TabControl::tabRemoved(index);
    }

private:
    std::vector<Slot> m_slots;
    Slot m_blank;
};

class QxMainTabCtrl : public QxTabCtrlBase<int> {
    Q_OBJECT
public:
    explicit QxMainTabCtrl(QWidget* parent = nullptr);

    // Inserts an item; the index it got.
    int InsertTab(int index, const QString& text, int image, void* data);
    void* GetItemData(int index) const;
    int GetItemImage(int index) const;
    // The index of the item whose data is `data`; -1 when none.
    int FindItem(const void* data) const;

    void SetImageList(const qx::ui::ImageList* images);
    const qx::ui::ImageList* GetImageList() const { return m_images; }
    // Every item at least this size (an empty size: sized to image and
    // text alone).
    void SetItemSize(const QSize& size);
    // Tabs below the pages (true) or above them. Below, the tabs show
    // along the control's bottom edge however high the control is (the
    // pages it carries lie above them).
    void SetBottom(bool bottom);
    bool IsBottom() const;
    QRect itemRect(int index) const override;
    bool tabTextFits(int index) const override;

    static QColor TextColor();

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void tabLayoutChange() override;

private:
    // Tabs below the pages: their scroll buttons beside them, not at the
    // top of the control.
    void PlaceScrollButtons();

    const qx::ui::ImageList* m_images;
    QSize m_itemSize;
};

class QxPrprtTabCtrl : public QxTabCtrlBase<QPointer<QWidget>>, public qx::ui::MessageReceiver {
    Q_OBJECT
public:
    // Sends the page at wParam the command IDOK; answers 0.
    static constexpr std::uint32_t kMsgPageOK = ::kMsgPageOK;

    explicit QxPrprtTabCtrl(QWidget* parent = nullptr);

    // Inserts an item showing `page`; the index it got.
    int InsertPage(int index, QWidget* page, const QString& title);
    // The page of an item; null for an index out of range (or a page that is
    // gone).
    QWidget* GetPage(int index) const;
    // The index of the item showing `page`; -1 when none.
    int FindPage(const QWidget* page) const;

    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;
    bool tabTextFits(int index) const override;

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
    void paintEvent(QPaintEvent* e) override;
    bool event(QEvent* e) override;
};
