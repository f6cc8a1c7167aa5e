#pragma once
// The "Display Properties" bar and the property bar of each view.
//
// QxDisplaysPrprtBar: the content of the main frame's "Display Properties"
//   dock. Its tab control (id 33001, tabs of 70 x 18 pixels at the bottom)
//   holds one tab per open view (scope display or spectrum view), in the
//   order they opened, with
//   the view's title; a tab's data is the view's bar, which the displays
//   bar owns, keyed by the view (guarded). The view keeps only its tab
//   index: removing a bar renumbers the views behind it. Exactly one bar
//   shows, the current tab's; a tab chosen by the user activates the view's
//   frame (queued) unless it is the active view already. A tab selected by
//   code (SelectTab, as the main frame does on an activation) activates
//   nothing.
// QxDisplayPrprtBar: the tab control (id 33025) of a view's pages: a scope
//   display's "General" and "Settings", a spectrum view's "General".
//
// Sizes follow the channels bar: a view bar is (W + 10) x (H + item + 12)
// with its tab control at (2, 2) of (W + 5) x (H + item + 7) for the
// largest page W x H; the displays bar's tab control grows with each new
// bar and is sized again from the remaining bars when one goes (it may
// shrink). Layout queries answer the tab control's size + 3 on every side.
//
// Threads: the GUI thread only.
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "app/display/scopeview.h"
#include "app/ui/bars/prprtbar.h"

class QxAxView;
class QxDisplayGeneralPrprtDlg;
class QxFFTViewGeneralPrprtDlg;
class QxDisplaySettingPrprtDlg;
class QxMainFrame;
class QxMainTabCtrl;
class QxPrprtTabCtrl;

namespace qx::ui {
class View;
}

class QxDisplayPrprtBar final : public QxPrprtPageBar {
    Q_OBJECT
public:
    static constexpr int kTabCtrlId = 33025;

    // `view`: a scope display (QxView) or a spectrum view (QxAxView).
    QxDisplayPrprtBar(qx::ui::View* view, QWidget* parent);
    ~QxDisplayPrprtBar() override;

    // The tab control and the pages; false when a page cannot be made.
    bool Create();
    // The scope display, or null (a spectrum view's bar, or the view gone).
    QxView* View() const;
    QxAxView* SpectrumView() const;
    // The view while it lives, of either kind.
    qx::ui::View* AnyView() const { return m_guard ? m_view : nullptr; }
    // The view the bar was made for (compared, never used once it went).
    const qx::ui::View* Key() const { return m_view; }
    QxFFTViewGeneralPrprtDlg* SpectrumPage() const { return m_spectrumPage; }
    QxDisplayGeneralPrprtDlg* GeneralPage() const { return m_generalPage; }
    QxDisplaySettingPrprtDlg* SettingsPage() const { return m_settingsPage; }

    // The General page's Refresh, then the Settings page's UpdateFromView;
    // a spectrum view's General page's Refresh.
    void UpdatePages();
    // The view's tab index (each kind of view keeps its own).
    void SetViewTabIndex(int index);

private:
    qx::ui::View* m_view;
    QPointer<QWidget> m_guard;
    QxDisplayGeneralPrprtDlg* m_generalPage = nullptr;
    QxDisplaySettingPrprtDlg* m_settingsPage = nullptr;
    QxFFTViewGeneralPrprtDlg* m_spectrumPage = nullptr;
};

class QxDisplaysPrprtBar final : public QxPrprtBarHost {
    Q_OBJECT
public:
    static constexpr int kTabCtrlId = 33001;
    static constexpr int kItemWidth = 70;
    static constexpr int kItemHeight = 18;

    explicit QxDisplaysPrprtBar(QxMainFrame* frame, QWidget* parent = nullptr);
    ~QxDisplaysPrprtBar() override;

    // Makes the view's bar with a tab at the end (not selected) and stores
    // the tab's index in the view; null (no tab) when the view is neither a
    // scope display nor a spectrum view, or the bar cannot be made.
    QxDisplayPrprtBar* AddViewBar(qx::ui::View* view);
    // Removes the view's tab and deletes its bar; the views behind it get
    // their new tab indexes.
    void RemoveViewBar(const qx::ui::View* view);
    void UpdateViewTitle(const qx::ui::View* view, const std::string& title);
    // Selects a tab by code (nothing when it is selected already).
    void SelectTab(int index);

    QxDisplayPrprtBar* FindBar(const qx::ui::View* view) const;
    QxDisplayPrprtBar* CurrentBar() const;
    QxMainFrame* Frame() const { return m_frame.data(); }

private:
    void OnSelChanged(bool user) override;
    void PostActivation(qx::ui::View* view);

    QPointer<QxMainFrame> m_frame;
    std::vector<QPointer<QxDisplayPrprtBar>> m_bars;
};
