#pragma once
// What the property bars share.
//
// QxPrprtPageBar: a bar whose tab control (QxPrprtTabCtrl, tabs on top)
//   carries pages: a system's, a view's or a channel's bar. Exactly one
//   page shows, the current tab's, at (2, tab item height + 5) with its own
//   size; a tab chosen by the user shows its page and gives it the focus.
//   Sizes for the largest page W x H: the tab control at (2, 2) of
//   (W + 5) x (H + item height + 7), the bar (W + 10) x (H + item height +
//   12).
// QxPrprtBarHost: the content of a property dock (systems, displays and
//   channels bars): a tab control (QxMainTabCtrl) whose tabs carry bars.
//   Exactly one bar shows, the current tab's; each tab's data is its bar (a
//   QWidget). The tab control sits at (2, 2) and grows to hold each bar
//   (bar + 5 wide, bar + tab item height + 5 high).
//
// Both answer the layout queries with their tab control's size + 3 pixels
// on every side.
//
// Threads: the GUI thread only.
#include <QSize>
#include <QWidget>

#include "platform/ui/controls.h"

class QxMainFrame;
class QxMainTabCtrl;
class QxPrprtTabCtrl;

namespace qx::ui {
class View;
}

class QxPrprtPageBar : public QWidget, public qx::ui::ControlHost {
    Q_OBJECT
public:
    static constexpr int kMargin = 5;

    QxPrprtTabCtrl* TabCtrl() const { return m_tabs; }
    // The page shown now (null without pages).
    QWidget* CurrentPage() const;
    // Shows the current tab's page at (2, item height + 5); with `focus`
    // (the user chose the tab) the page takes the focus.
    void ShowCurrentPage(bool focus);
    // Hides the current page, selects the tab by code and shows its page
    // (nothing for an index out of range or the current one).
    void SelectPageIndex(int index);

    // The tab control's size + 3 pixels on every side.
    QSize LayoutSize() const;
    QWidget* hostWidget() override { return this; }
    bool onCommand(std::uint32_t id, int code) override;

protected:
    QxPrprtPageBar(int tabCtrlId, QWidget* parent);

    // Makes the tab control (id as given, no base line).
    QxPrprtTabCtrl* MakeTabCtrl();
    // Places the tab control and sizes the bar for the largest page.
    void PlaceTabCtrl(QSize largest);
    // After ShowCurrentPage placed and showed `page`, before the focus.
    virtual void PageShown(QWidget* page) { (void)page; }

    QxPrprtTabCtrl* m_tabs = nullptr;

private:
    int m_tabCtrlId;
};

class QxPrprtBarHost : public QWidget, public qx::ui::ControlHost {
    Q_OBJECT
public:
    static constexpr int kMargin = 5;

    QxMainTabCtrl* TabCtrl() const { return m_tabs; }

    // The tab control's size + 3 pixels on every side.
    QSize LayoutSize() const;
    QSize sizeHint() const override { return LayoutSize(); }
    QSize minimumSizeHint() const override { return LayoutSize(); }
    QWidget* hostWidget() override { return this; }
    bool onCommand(std::uint32_t id, int code) override;

protected:
    QxPrprtBarHost(int tabCtrlId, QWidget* parent);

    // The current tab's bar (null without tabs).
    QWidget* CurrentBarWidget() const;
    void HideCurrentBar();
    // The index of the tab carrying `bar`; -1 when none.
    int FindBarTab(const QWidget* bar) const;
    int InsertBarTab(int index, const QString& text, int image, QWidget* bar);
    // Grows the tab control (never shrinks it) to hold `bar`.
    void GrowFor(const QWidget* bar);
    // Selects a tab by code: the current bar hides, OnSelChanged(false)
    // follows (nothing for an index out of range or the current one).
    void SelectBarIndex(int index);
    // The selection changed; `user`: by the user's choice of a tab.
    virtual void OnSelChanged(bool user) { (void)user; }
    // Brings the frame of `view` to the front, queued (nothing without a
    // frame or when that frame is closing by then).
    static void PostFrameActivation(QxMainFrame* frame, const qx::ui::View* view);

    QxMainTabCtrl* m_tabs = nullptr;
};
