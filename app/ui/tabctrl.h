#pragma once
// The two tab controls of the property bars.
//
// QxMainTabCtrl: the outer tabs of the systems, displays and channels bars.
//   Each item has a text, an image of the application's shared tab image
//   list (the selected item shows the next picture, image + 1) and a pointer
//   as item data. Items are drawn on the button face: the picture at
//   (left + 3, top), the text from left + 21 to the right edge, centred, in
//   RGB(0, 0, 170), bold on the selected item. A fixed item size can be set
//   (the displays bar uses 70 x 18).
// QxPrprtTabCtrl: the inner tabs that carry property pages. Each item's data
//   is its page; the text is drawn centred in the button-text colour.
//   Message 0x040C (wParam = index) sends the page at that index the command
//   IDOK.
//
// Long texts are kept whole and elided when drawn. Both controls notify
// "changing" (vetoable) and "changed" for the user's choices only
// (qx::ui::TabControl).
#include <QPointer>
#include <QSize>
#include <vector>

#include "platform/ui/commonctrls.h"
#include "platform/ui/ids.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/message.h"

// The application's shared tab image list: the object pictures of the
// program's resources (qxres::ImageList::Objects), made once.
const qx::ui::ImageList& QxTabImageList();

class QxMainTabCtrl : public qx::ui::TabControl {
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
    // Every item this size (an empty size: sized to image and text).
    void SetItemSize(const QSize& size);
    // Tabs below the pages (true) or above them.
    void SetBottom(bool bottom);

    static QColor TextColor();

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
    void tabInserted(int index) override;
    void tabRemoved(int index) override;
    void paintEvent(QPaintEvent* e) override;

private:
    const qx::ui::ImageList* m_images;
    std::vector<int> m_itemImages;
    QSize m_itemSize;
};

class QxPrprtTabCtrl : public qx::ui::TabControl, public qx::ui::MessageReceiver {
    Q_OBJECT
public:
    // Sends the page at wParam the command IDOK; answers 0.
    static constexpr std::uint32_t kMsgPageOK = qx::ui::WM_USER + 12;  // 0x040C

    explicit QxPrprtTabCtrl(QWidget* parent = nullptr);

    // Inserts an item showing `page`; the index it got.
    int InsertPage(int index, QWidget* page, const QString& title);
    // The page of an item; null for an index out of range (or a page that is
    // gone).
    QWidget* GetPage(int index) const;
    // The index of the item showing `page`; -1 when none.
    int FindPage(const QWidget* page) const;

    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
    void tabInserted(int index) override;
    void tabRemoved(int index) override;
    void paintEvent(QPaintEvent* e) override;
    bool event(QEvent* e) override;

private:
    std::vector<QPointer<QWidget>> m_pages;
};
