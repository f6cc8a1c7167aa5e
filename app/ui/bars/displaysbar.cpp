/*
 * Builds a tabbed property bar for an open scope or spectrum view and keeps these bars as the tabs
 * of one host. AddViewBar makes a bar, lets it create its pages, then stores it both in m_bars,
 * for lookup by view, and as its tab's data, for lookup by position. The view keeps the tab index
 * too, so it has to be rewritten when tabs move. A change of tab ends in OnSelChanged, which shows
 * the new bar but hides none: the old one must be hidden beforehand.
 */
#include "app/ui/bars/displaysbar.h"

#include <QMetaObject>
#include <algorithm>

#include "app/display/fftview.h"
#include "app/display/scopeview.h"
#include "app/ui/controls/tabctrl.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/displaypages.h"
#include "app/ui/pages/fftpages.h"
#include "platform/ui/mdi.h"

namespace {

constexpr int kMargin = QxDisplaysPrprtBar::kMargin;
constexpr int kHalfMargin = kMargin / 2;  // 2

}  // namespace

// ---------------------------------------------------------------------------
// QxDisplayPrprtBar
// ---------------------------------------------------------------------------

QxDisplayPrprtBar::QxDisplayPrprtBar(qx::ui::View* view, QWidget* parent)
    : QxPrprtPageBar(kTabCtrlId, parent), m_view(view), m_guard(dynamic_cast<QWidget*>(view))
{
    setVisible(false);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
}

// The pages are children of the tab control, so they go before it; each one leaves its parent's
// child list as it is deleted and is not deleted twice. Pages never made are null, which delete
// ignores.
QxDisplayPrprtBar::~QxDisplayPrprtBar()
{
    delete m_generalPage;
    delete m_settingsPage;
    delete m_spectrumPage;
    delete m_tabs;
}

QxView* QxDisplayPrprtBar::View() const { return dynamic_cast<QxView*>(AnyView()); }

QxAxView* QxDisplayPrprtBar::SpectrumView() const { return dynamic_cast<QxAxView*>(AnyView()); }

// On failure it cleans up nothing itself: the caller deletes the bar, and the destructor frees
// whatever pages were made by then.
bool QxDisplayPrprtBar::Create()
{
    QxView* scope = View();
    QxAxView* spectrum = SpectrumView();
    if (!scope && !spectrum)
        return false;
    MakeTabCtrl();
    QSize largest(0, 0);
    if (scope) {
        m_generalPage = new QxDisplayGeneralPrprtDlg(m_tabs);
        m_generalPage->hide();
        if (!m_generalPage->Create(scope))
            return false;
        m_tabs->InsertPage(0, m_generalPage, QStringLiteral("General"));
        m_settingsPage = new QxDisplaySettingPrprtDlg(m_tabs);
        m_settingsPage->hide();
        if (!m_settingsPage->Create(scope))
            return false;
        m_tabs->InsertPage(1, m_settingsPage, QStringLiteral("Settings"));
        // Width and height are taken separately: pages of 200 x 300 and 240 x 250 give 240 x 300,
        // so either fits.
        largest = m_generalPage->size().expandedTo(m_settingsPage->size());
    } else {
        m_spectrumPage = new QxFFTViewGeneralPrprtDlg(m_tabs);
        m_spectrumPage->hide();
        if (!m_spectrumPage->Create(spectrum))
            return false;
        m_tabs->InsertPage(0, m_spectrumPage, QStringLiteral("General"));
        largest = m_spectrumPage->size();
    }
    PlaceTabCtrl(largest);
    m_tabs->setCurSel(0);
    ShowCurrentPage(false);
    return true;
}

void QxDisplayPrprtBar::SetViewTabIndex(int index)
{
    if (QxView* scope = View())
        scope->SetTabIndex(index);
    else if (QxAxView* spectrum = SpectrumView())
        spectrum->SetTabIndex(index);
}

void QxDisplayPrprtBar::UpdatePages()
{
    if (m_generalPage)
        m_generalPage->Refresh();
    if (m_settingsPage)
        m_settingsPage->UpdateFromView();
    if (m_spectrumPage)
        m_spectrumPage->Refresh();
}

// ---------------------------------------------------------------------------
// QxDisplaysPrprtBar
// ---------------------------------------------------------------------------

QxDisplaysPrprtBar::QxDisplaysPrprtBar(QxMainFrame* frame, QWidget* parent)
    : QxPrprtBarHost(kTabCtrlId, parent), m_frame(frame)
{
    m_tabs->SetBottom(true);
    m_tabs->SetItemSize(QSize(kItemWidth, kItemHeight));
}

QxDisplaysPrprtBar::~QxDisplaysPrprtBar()
{
    // Each bar once, while the tab control that is its parent exists.
    const std::vector<QPointer<QxDisplayPrprtBar>> bars = std::move(m_bars);
    // m_bars was emptied first, so FindBar finds nothing while the bars are being deleted. A guard
    // that is already null makes its delete do nothing.
    for (const QPointer<QxDisplayPrprtBar>& bar : bars)
        delete bar.data();
}

// Asking twice for one view gives the bar it already has. The bar is created completely before the
// view or the tabs learn of it, so a failed Create leaves no trace in either.
QxDisplayPrprtBar* QxDisplaysPrprtBar::AddViewBar(qx::ui::View* view)
{
    auto* scope = dynamic_cast<QxView*>(view);
    auto* spectrum = dynamic_cast<QxAxView*>(view);
    if (!scope && !spectrum)
        return nullptr;
    if (QxDisplayPrprtBar* present = FindBar(view))
        return present;
    auto* bar = new QxDisplayPrprtBar(view, m_tabs);
    if (!bar->Create()) {
        delete bar;
        return nullptr;
    }
    // The new tab goes to the end, so the count before the insertion is its index: with three tabs
    // it becomes 3.
    const int index = m_tabs->count();
    bar->SetViewTabIndex(index);
    // Hidden here and shown again by OnSelChanged below, if its tab is still the current one.
    HideCurrentBar();
    m_bars.emplace_back(bar);
    InsertBarTab(index, scope ? scope->GetTitleText() : spectrum->GetTitle(), 0, bar);
    GrowFor(bar);
    bar->setGeometry(kHalfMargin, kHalfMargin, bar->width(), bar->height());
    bar->hide();
    updateGeometry();
    // The main frame may have chosen the bars for this view before the view
    // asked for its bar (a new window is activated before its first
    // update): its tab is selected now, by code.
    if (QxMainFrame* frame = Frame(); frame && frame->SelectedBarsView() == view)
        m_tabs->setCurSel(index);
    OnSelChanged(false);
    return bar;
}

void QxDisplaysPrprtBar::RemoveViewBar(const qx::ui::View* view)
{
    QxDisplayPrprtBar* bar = FindBar(view);
    if (!bar)
        return;
    // Both are read before deleteItem, which shifts the tabs and may change the current index.
    const int index = FindBarTab(bar);
    const bool current = index == m_tabs->currentIndex();
    bar->hide();
    // Guards gone null are dropped as well, so the size loop below can use each remaining pointer
    // unchecked.
    std::erase_if(m_bars, [bar](const QPointer<QxDisplayPrprtBar>& b) { return b.data() == bar || !b; });
    if (index >= 0) {
        m_tabs->deleteItem(index);
        // Removing tab 1 of tabs 0 to 3 moves tabs 2 and 3 to 1 and 2, and their views are told
        // the new numbers.
        for (int i = index; i < m_tabs->count(); ++i)
            if (auto* behind = static_cast<QxDisplayPrprtBar*>(m_tabs->GetItemData(i)))
                behind->SetViewTabIndex(i);
    }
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
    // The tab that moved into the gap is selected, or else the new last one: after tab 3 of four
    // goes, min(3, 2) selects 2.
    if (current && m_tabs->count() > 0)
        m_tabs->setCurSel(std::min(index, m_tabs->count() - 1));
    OnSelChanged(false);
}

void QxDisplaysPrprtBar::UpdateViewTitle(const qx::ui::View* view, const std::string& title)
{
    QxDisplayPrprtBar* bar = FindBar(view);
    const int index = FindBarTab(bar);
    if (index >= 0)
        m_tabs->setTabText(index, QString::fromStdString(title));
    update();
}

void QxDisplaysPrprtBar::SelectTab(int index) { SelectBarIndex(index); }

QxDisplayPrprtBar* QxDisplaysPrprtBar::FindBar(const qx::ui::View* view) const
{
    if (!view)
        return nullptr;
    for (const QPointer<QxDisplayPrprtBar>& bar : m_bars)
        if (bar && bar->Key() == view)
            return bar.data();
    return nullptr;
}

QxDisplayPrprtBar* QxDisplaysPrprtBar::CurrentBar() const
{
    return static_cast<QxDisplayPrprtBar*>(CurrentBarWidget());
}

void QxDisplaysPrprtBar::OnSelChanged(bool user)
{
    QxDisplayPrprtBar* bar = CurrentBar();
    if (!bar)
        return;
    bar->move(1, 1);
    bar->show();
    if (user) {
        bar->setFocus(Qt::OtherFocusReason);
        PostActivation(bar->AnyView());
    }
}

// A view destroyed meanwhile arrives as null from AnyView and is ignored.
void QxDisplaysPrprtBar::PostActivation(qx::ui::View* view)
{
    QxMainFrame* frame = Frame();
    if (!frame || !view || frame->activeView() == view)
        return;
    PostFrameActivation(frame, view);
}
