/*
 * Shows the property pages of display views in two nested tab controls: an outer one with a tab
 * per view, and inside each bar an inner one with the General and Settings pages. Both levels
 * change tabs in the same two steps: the "changing" notification hides what is current, then the
 * "changed" one shows what has become current. The outer tab's item data points at its bar, while
 * m_bars guards the same bars with QPointers, so adding and removing must keep both in step with
 * the tab index stored in the view. A tab chosen by the user also activates the view's frame, from
 * the event loop.
 */
#include "app/ui/displaysbar.h"

#include <QMetaObject>
#include <algorithm>

#include "app/display/scopeview.h"
#include "app/ui/displaypages.h"
#include "app/ui/mainframe.h"
#include "app/ui/tabctrl.h"
#include "platform/ui/mdi.h"

namespace {

constexpr int kMargin = QxDisplaysPrprtBar::kMargin;
constexpr int kHalfMargin = kMargin / 2;  // 2
constexpr int kBorder = 3;                // of the layout queries

}  // namespace

// ---------------------------------------------------------------------------
// QxDisplayPrprtBar
// ---------------------------------------------------------------------------

QxDisplayPrprtBar::QxDisplayPrprtBar(QxView* view, QWidget* parent) : QWidget(parent), m_view(view)
{
    // Hidden explicitly, so that showing the parent does not bring up a bar whose tab is not
    // current.
    setVisible(false);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
}

QxDisplayPrprtBar::~QxDisplayPrprtBar()
{
    // The pages go before the tab control they were created under; as its children they would
    // otherwise be deleted along with it.
    delete m_generalPage;
    delete m_settingsPage;
    delete m_tabs;
}

// On failure the parts built so far stay in place, and AddViewBar deletes the bar, whose
// destructor removes them.
bool QxDisplayPrprtBar::Create()
{
    if (!m_view)
        return false;
    m_tabs = new QxPrprtTabCtrl(this);
    qx::ui::setCtrlId(m_tabs, kTabCtrlId);
    m_tabs->setDrawBase(false);
    m_generalPage = new QxDisplayGeneralPrprtDlg(m_tabs);
    m_generalPage->hide();
    if (!m_generalPage->Create(m_view))
        return false;
    m_tabs->InsertPage(0, m_generalPage, QStringLiteral("General"));
    m_settingsPage = new QxDisplaySettingPrprtDlg(m_tabs);
    m_settingsPage->hide();
    if (!m_settingsPage->Create(m_view))
        return false;
    m_tabs->InsertPage(1, m_settingsPage, QStringLiteral("Settings"));
    // Both pages are measured after their Create, so that the larger width and the larger height
    // fit either one. With a largest page 300 high and tabs 20 high, the control becomes 327 high
    // and the bar 332.
    const QSize largest = m_generalPage->size().expandedTo(m_settingsPage->size());
    const int item = m_tabs->itemHeight();
    m_tabs->setGeometry(kHalfMargin, kHalfMargin, largest.width() + kMargin, largest.height() + item + 7);
    m_tabs->show();
    resize(largest.width() + 2 * kMargin, largest.height() + item + 12);
    m_tabs->setCurSel(0);
    ShowCurrentPage(false);
    return true;
}

QWidget* QxDisplayPrprtBar::CurrentPage() const { return m_tabs ? m_tabs->GetPage(m_tabs->currentIndex()) : nullptr; }

void QxDisplayPrprtBar::ShowCurrentPage(bool focus)
{
    QWidget* page = CurrentPage();
    if (!page)
        return;
    page->move(kHalfMargin, m_tabs->itemHeight() + kMargin);
    page->show();
    if (focus)
        page->setFocus(Qt::OtherFocusReason);
}

void QxDisplayPrprtBar::UpdatePages()
{
    if (m_generalPage)
        m_generalPage->Refresh();
    if (m_settingsPage)
        m_settingsPage->UpdateFromView();
}

QSize QxDisplayPrprtBar::LayoutSize() const
{
    return (m_tabs ? m_tabs->size() : QSize(0, 0)) + QSize(2 * kBorder, 2 * kBorder);
}

// While the selection is changing, the current index still names the page being left; at
// TCN_SELCHANGE it names the new one. The result 0 lets the change go ahead.
bool QxDisplayPrprtBar::onCommand(std::uint32_t id, int code)
{
    if (static_cast<int>(id) != kTabCtrlId)
        return false;
    if (code == qx::ui::TCN_SELCHANGING) {
        if (QWidget* page = CurrentPage())
            page->hide();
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
// QxDisplaysPrprtBar
// ---------------------------------------------------------------------------

QxDisplaysPrprtBar::QxDisplaysPrprtBar(QxMainFrame* frame, QWidget* parent) : QWidget(parent), m_frame(frame)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    m_tabs = new QxMainTabCtrl(this);
    qx::ui::setCtrlId(m_tabs, kTabCtrlId);
    m_tabs->SetBottom(true);
    m_tabs->SetItemSize(QSize(kItemWidth, kItemHeight));
    m_tabs->setGeometry(kHalfMargin, kHalfMargin, 0, 0);
    m_tabs->show();
}

// Moving m_bars out first leaves it empty, so a lookup made while a bar is being deleted finds
// nothing.
QxDisplaysPrprtBar::~QxDisplaysPrprtBar()
{
    // Each bar once, while the tab control that is its parent exists.
    const std::vector<QPointer<QxDisplayPrprtBar>> bars = std::move(m_bars);
    for (const QPointer<QxDisplayPrprtBar>& bar : bars)
        delete bar.data();
}

// Returns null for a view that is no QxView or whose pages cannot be created, and the existing bar
// when the view already has one.
QxDisplayPrprtBar* QxDisplaysPrprtBar::AddViewBar(qx::ui::View* view)
{
    auto* scope = dynamic_cast<QxView*>(view);
    if (!scope)
        return nullptr;
    if (QxDisplayPrprtBar* present = FindBar(view))
        return present;
    auto* bar = new QxDisplayPrprtBar(scope, m_tabs);
    if (!bar->Create()) {
        delete bar;
        return nullptr;
    }
    const int index = m_tabs->count();
    scope->SetTabIndex(index);
    // Must run before the insertion, while the current index still leads to the bar on show.
    HideCurrentBar();
    m_bars.emplace_back(bar);
    m_tabs->InsertTab(index, scope->GetTitleText(), 0, bar);
    // The control only grows here, so earlier, larger bars keep their room; RemoveViewBar works
    // the size out afresh.
    const int height = std::max(m_tabs->height(), bar->height() + m_tabs->itemHeight() + kMargin);
    const int width = std::max(m_tabs->width(), bar->width() + kMargin);
    m_tabs->setGeometry(kHalfMargin, kHalfMargin, width, height);
    bar->setGeometry(kHalfMargin, kHalfMargin, bar->width(), bar->height());
    bar->hide();
    updateGeometry();
    // Shows whichever bar is current after the insertion, which need not be the new one, without
    // moving the focus or activating a frame.
    OnSelChanged(false);
    return bar;
}

void QxDisplaysPrprtBar::RemoveViewBar(const qx::ui::View* view)
{
    QxDisplayPrprtBar* bar = FindBar(view);
    if (!bar)
        return;
    const int index = m_tabs->FindItem(bar);
    // Read before the tab is deleted, since the deletion can change the current index.
    const bool current = index == m_tabs->currentIndex();
    bar->hide();
    // Entries already null go too: the size loop below dereferences what remains without a check.
    std::erase_if(m_bars, [bar](const QPointer<QxDisplayPrprtBar>& b) { return b.data() == bar || !b; });
    if (index >= 0) {
        m_tabs->deleteItem(index);
        // The tabs behind move up by one, and their views must learn the new index: with tabs 0,
        // 1, 2, removing 1 makes the last view's index 1.
        for (int i = index; i < m_tabs->count(); ++i)
            if (auto* behind = static_cast<QxDisplayPrprtBar*>(m_tabs->GetItemData(i)); behind && behind->View())
                behind->View()->SetTabIndex(i);
    }
    // Deleted after its tab is gone, so that no item data points at a dead bar.
    delete bar;
    // The tab control from the remaining bars alone: it may shrink.
    int height = 0;
    int width = 0;
    for (const QPointer<QxDisplayPrprtBar>& b : m_bars) {
        height = std::max(height, b->height() + m_tabs->itemHeight() + kMargin);
        width = std::max(width, b->width() + kMargin);
    }
    m_tabs->setGeometry(kHalfMargin, kHalfMargin, width, height);
    m_tabs->show();
    updateGeometry();
    // The tab that moved into the gap is selected, or the new last one: removing 2 of 0 to 2 gives
    // min(2, 1) = 1.
    if (current && m_tabs->count() > 0)
        m_tabs->setCurSel(std::min(index, m_tabs->count() - 1));
    OnSelChanged(false);
}

void QxDisplaysPrprtBar::UpdateViewTitle(const qx::ui::View* view, const std::string& title)
{
    QxDisplayPrprtBar* bar = FindBar(view);
    const int index = bar ? m_tabs->FindItem(bar) : -1;
    if (index >= 0)
        m_tabs->setTabText(index, QString::fromStdString(title));
    update();
}

// Selection from code: it hides the old bar itself before the index changes, and passes false so
// that no frame activation is posted in return.
void QxDisplaysPrprtBar::SelectTab(int index)
{
    if (index < 0 || index >= m_tabs->count() || index == m_tabs->currentIndex())
        return;
    HideCurrentBar();
    m_tabs->setCurSel(index);
    OnSelChanged(false);
}

QxDisplayPrprtBar* QxDisplaysPrprtBar::FindBar(const qx::ui::View* view) const
{
    // Without this test, a null view would match a bar whose own view is null.
    if (!view)
        return nullptr;
    for (const QPointer<QxDisplayPrprtBar>& bar : m_bars)
        if (bar && static_cast<const qx::ui::View*>(bar->View()) == view)
            return bar.data();
    return nullptr;
}

QxDisplayPrprtBar* QxDisplaysPrprtBar::CurrentBar() const
{
    return static_cast<QxDisplayPrprtBar*>(m_tabs->GetItemData(m_tabs->currentIndex()));
}

void QxDisplaysPrprtBar::HideCurrentBar()
{
    if (QxDisplayPrprtBar* bar = CurrentBar())
        bar->hide();
}

QSize QxDisplaysPrprtBar::LayoutSize() const { return m_tabs->size() + QSize(2 * kBorder, 2 * kBorder); }

bool QxDisplaysPrprtBar::onCommand(std::uint32_t id, int code)
{
    if (static_cast<int>(id) != kTabCtrlId)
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

// Only a user's choice takes the focus and activates the frame; calls from code just bring the bar
// on show.
void QxDisplaysPrprtBar::OnSelChanged(bool user)
{
    QxDisplayPrprtBar* bar = CurrentBar();
    if (!bar)
        return;
    bar->move(1, 1);
    bar->show();
    if (user) {
        bar->setFocus(Qt::OtherFocusReason);
        PostActivation(bar->View());
    }
}

void QxDisplaysPrprtBar::PostActivation(QxView* view)
{
    QxMainFrame* frame = Frame();
    // Nothing is posted for the view that is active already, so a selection that follows an
    // activation does not cause another.
    if (!frame || !view || frame->activeView() == view)
        return;
    qx::ui::ChildFrame* target = nullptr;
    for (qx::ui::ChildFrame* f : frame->frames())
        if (f->view() == view)
            target = f;
    if (!target)
        return;
    // The call runs later from the event loop, when either window may be gone; the QPointers turn
    // null in that case, and a frame that has begun closing is left alone.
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
