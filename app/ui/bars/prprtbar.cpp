/*
 * Provides the two levels of tab switching that the property bars build on: a page bar that swaps
 * pages and a host that swaps whole bars. A user's click arrives in onCommand as two
 * notifications: the first hides the old content while the current index still points to it, the
 * second shows the new one. Selection by code runs the same hide, select, show sequence itself. A
 * page bar has no tab control until its derived class calls MakeTabCtrl, which has to precede
 * PlaceTabCtrl.
 */
#include "app/ui/bars/prprtbar.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>

#include "app/ui/controls/tabctrl.h"
#include "app/ui/frame/mainframe.h"
#include "platform/ui/mdi.h"

namespace {

constexpr int kMargin = QxPrprtPageBar::kMargin;
constexpr int kHalfMargin = kMargin / 2;  // 2
constexpr int kBorder = 3;                // of the layout queries

}  // namespace

// ---------------------------------------------------------------------------
// QxPrprtPageBar
// ---------------------------------------------------------------------------

QxPrprtPageBar::QxPrprtPageBar(int tabCtrlId, QWidget* parent) : QWidget(parent), m_tabCtrlId(tabCtrlId) {}

QxPrprtTabCtrl* QxPrprtPageBar::MakeTabCtrl()
{
    m_tabs = new QxPrprtTabCtrl(this);
    // onCommand accepts notifications by this id, so without it a click on a tab would switch no
    // page.
    qx::ui::setCtrlId(m_tabs, m_tabCtrlId);
    m_tabs->setDrawBase(false);
    return m_tabs;
}

// For a largest page of 200 x 300 and an item height of 20, the tab control becomes 205 x 327 (3 *
// 5 / 2 is 7 in integers) and the bar 210 x 332.
void QxPrprtPageBar::PlaceTabCtrl(QSize largest)
{
    const int item = m_tabs->itemHeight();
    m_tabs->setGeometry(kHalfMargin, kHalfMargin, largest.width() + kMargin, largest.height() + item + 3 * kMargin / 2);
    m_tabs->show();
    resize(largest.width() + 2 * kMargin, m_tabs->height() + kMargin);
}

QWidget* QxPrprtPageBar::CurrentPage() const { return m_tabs ? m_tabs->GetPage(m_tabs->currentIndex()) : nullptr; }

void QxPrprtPageBar::ShowCurrentPage(bool focus)
{
    QWidget* page = CurrentPage();
    if (!page)
        return;
    page->move(kHalfMargin, m_tabs->itemHeight() + kMargin);
    page->show();
    PageShown(page);
    if (focus)
        page->setFocus(Qt::OtherFocusReason);
}

void QxPrprtPageBar::SelectPageIndex(int index)
{
    if (!m_tabs || index < 0 || index >= m_tabs->count() || index == m_tabs->currentIndex())
        return;
    // Hidden before setCurSel, because CurrentPage follows the current index and would then name
    // the new page.
    if (QWidget* page = CurrentPage())
        page->hide();
    m_tabs->setCurSel(index);
    ShowCurrentPage(false);
}

QSize QxPrprtPageBar::LayoutSize() const
{
    return (m_tabs ? m_tabs->size() : QSize(0, 0)) + QSize(2 * kBorder, 2 * kBorder);
}

bool QxPrprtPageBar::onCommand(std::uint32_t id, int code)
{
    if (static_cast<int>(id) != m_tabCtrlId)
        return false;
    if (code == qx::ui::TCN_SELCHANGING) {
        if (QWidget* page = CurrentPage())
            page->hide();
        // A zero result lets the change go ahead; in Win32 a nonzero answer to this notification
        // refuses it.
        setNotifyResult(0);
        return true;
    }
    if (code == qx::ui::TCN_SELCHANGE) {
        ShowCurrentPage(true);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// QxPrprtBarHost
// ---------------------------------------------------------------------------

QxPrprtBarHost::QxPrprtBarHost(int tabCtrlId, QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    m_tabs = new QxMainTabCtrl(this);
    qx::ui::setCtrlId(m_tabs, tabCtrlId);
    // Starts empty; GrowFor enlarges it from 0 x 0 as bars come.
    m_tabs->setGeometry(kHalfMargin, kHalfMargin, 0, 0);
    m_tabs->show();
}

QWidget* QxPrprtBarHost::CurrentBarWidget() const
{
    return static_cast<QWidget*>(m_tabs->GetItemData(m_tabs->currentIndex()));
}

void QxPrprtBarHost::HideCurrentBar()
{
    if (QWidget* bar = CurrentBarWidget())
        bar->hide();
}

int QxPrprtBarHost::FindBarTab(const QWidget* bar) const { return bar ? m_tabs->FindItem(bar) : -1; }

int QxPrprtBarHost::InsertBarTab(int index, const QString& text, int image, QWidget* bar)
{
    return m_tabs->InsertTab(index, text, image, bar);
}

// A bar of 210 x 332 with tabs 18 high needs 215 x 355; a tab control already larger in either
// direction keeps that dimension.
void QxPrprtBarHost::GrowFor(const QWidget* bar)
{
    const int height = std::max(m_tabs->height(), bar->height() + m_tabs->itemHeight() + kMargin);
    const int width = std::max(m_tabs->width(), bar->width() + kMargin);
    m_tabs->setGeometry(kHalfMargin, kHalfMargin, width, height);
}

void QxPrprtBarHost::SelectBarIndex(int index)
{
    // FindBarTab's -1 for a bar without a tab ends here too.
    if (index < 0 || index >= m_tabs->count() || index == m_tabs->currentIndex())
        return;
    HideCurrentBar();
    m_tabs->setCurSel(index);
    OnSelChanged(false);
}

QSize QxPrprtBarHost::LayoutSize() const { return m_tabs->size() + QSize(2 * kBorder, 2 * kBorder); }

bool QxPrprtBarHost::onCommand(std::uint32_t id, int code)
{
    if (static_cast<int>(id) != qx::ui::ctrlId(m_tabs))
        return false;
    if (code == qx::ui::TCN_SELCHANGING) {
        HideCurrentBar();
        setNotifyResult(0);
        return true;
    }
    if (code == qx::ui::TCN_SELCHANGE) {
        OnSelChanged(true);
        return true;
    }
    return false;
}

void QxPrprtBarHost::PostFrameActivation(QxMainFrame* frame, const qx::ui::View* view)
{
    if (!frame || !view)
        return;
    qx::ui::ChildFrame* target = nullptr;
    for (qx::ui::ChildFrame* f : frame->frames())
        if (f->view() == view)
            target = f;
    if (!target)
        return;
    // Both pointers are guarded because the call runs later from the event loop, when the child
    // frame or the main frame may be gone.
    QPointer<qx::ui::ChildFrame> queued(target);
    QPointer<QxMainFrame> main(frame);
    QMetaObject::invokeMethod(
        frame,
        [queued, main] {
            if (queued && main && !queued->isClosing())
                main->activateFrame(queued);
        },
        Qt::QueuedConnection);
}
