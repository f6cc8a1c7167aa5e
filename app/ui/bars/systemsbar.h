#pragma once
// The "System Properties" bar and the property bar of each system.
//
// QxSystemsPrprtBar: the content of the main frame's "System Properties"
//   dock. Its tab control (id 5009, tabs of 70 x 18 pixels at the bottom)
//   holds one tab per system, with the system's name and its image (card 4,
//   generator card 26, neither 8); the tab's data is the system's property
//   bar, which the systems bar owns (a Qt child of the tab control, made by
//   AddSystemBar, deleted once, by RemoveSystemBar or with the systems
//   bar). Exactly one system bar shows: the current tab's. Selecting a tab,
//   by the user or by SelectSystemBar, shows that system's bar; a tab chosen
//   by the user also brings the system's first scope display to the front
//   (a queued activation through the main frame), unless the active view
//   already belongs to that system.
// QxSystemPrprtBar: the tab control of one system's pages (id 33024, tabs on
//   top). A card system gets the card page (tab: the card's name), "Trigger"
//   and "Depth"; a generator system gets the generator card page and one
//   "Out %02d" page per output, both from the page table. It registers
//   itself as the system's card setup pages (IQxCardSetupPages), so the
//   card's settings save and restore the page states through it.
//
// Sizes: margin m = 5. A system bar is (largest page width + 2m, tab
// control height + m) with its tab control at (2, 2) of (largest page width
// + m, largest page height + tab item height + 3m/2); each page shows at
// (2, tab item height + 5) with its own size. The systems bar's tab control
// sits at (2, 2) and only grows: at least a system bar's size plus the tab
// item height + m high and + m wide. Both bars answer the layout queries
// with their tab control's size + 3 pixels on every side.
//
// Threads: the GUI thread only.
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/model/setuppages.h"
#include "app/ui/bars/prprtbar.h"
#include "app/ui/pages/pagetable.h"

class QxCardGeneralPrprtDlg;
class QxMainFrame;
class QxMainTabCtrl;
class QxPrprtTabCtrl;
class QxSystem;
class QxSystemsPrprtBar;
class QxTriggerDepthPrprtDlg;
class QxTriggerSourcePrprtDlg;

namespace qx::ui {
class ChildFrame;
}

class QxSystemPrprtBar final : public QxPrprtPageBar, public IQxCardSetupPages {
    Q_OBJECT
public:
    static constexpr int kTabCtrlId = 33024;

    QxSystemPrprtBar(QxSystemsPrprtBar& owner, QxSystem& system, QWidget* parent);
    // Deletes the card, trigger and depth pages, the tab control, the
    // generator card page and the output pages, in that order.
    ~QxSystemPrprtBar() override;

    // Builds the tab control and the pages (hidden); false when the tab
    // control or a page other than an output page cannot be made.
    bool Create();

    // The system; null once the bar was detached from it.
    QxSystem* System() const { return m_system; }
    QxSystemsPrprtBar& Owner() const { return m_owner; }
    // The main frame of the systems bar (null without one).
    QxMainFrame* Frame() const;
    QxCardGeneralPrprtDlg* CardPage() const { return m_cardPage; }
    QxTriggerSourcePrprtDlg* TriggerPage() const { return m_triggerPage; }
    QxTriggerDepthPrprtDlg* DepthPage() const { return m_depthPage; }
    IQxTablePage* GeneratorPage() const { return m_genPage.get(); }
    const std::vector<std::unique_ptr<IQxTablePage>>& OutputPages() const { return m_outputPages; }

    // Refreshes the pages from the model: depth, trigger, card page, then
    // the generator card page and the output pages; absent pages skipped.
    // The code is not used.
    void UpdatePages(int code = 0);
    // The depth page's Timeout check ("Auto" with its edit, or "Normal").
    void SetTriggerTimeoutMode(bool on, bool enable);

    // Leaves the system: every registration with the system and its
    // trigger goes, and the pages find no system any more. The systems bar
    // calls it before it deletes the bar.
    void Detach();
    // Modal work of a page (a message box, a dialog) runs inside a scope,
    // so that a bar removed meanwhile is deleted only afterwards; after it,
    // the page looks its system up again (System() null: gone).
    class ModalScope {
    public:
        explicit ModalScope(QxSystemPrprtBar& bar);
        ~ModalScope();
        ModalScope(const ModalScope&) = delete;
        ModalScope& operator=(const ModalScope&) = delete;

    private:
        QPointer<QxSystemPrprtBar> m_bar;
    };
    bool InModal() const { return m_modalDepth > 0; }

    // --- IQxCardSetupPages
    bool HasCardPage() override { return m_cardPage != nullptr; }
    void ClickCaptureMode(std::uint32_t command) override;
    void ToggleSuperRes() override;
    std::int32_t SetSuperResBits(std::int32_t bits, std::int32_t mode) override;
    std::int32_t GetSuperResBits() override;
    bool HasTriggerDepthPage() override { return m_depthPage != nullptr; }
    bool IsPreTriggerChecked() override;
    void EnablePreTriggerCheck(bool enable) override;
    bool IsFineMode() override;
    void SetFineMode(bool on) override;
    void SetTriggerTimeoutMode(std::int32_t mode, std::int32_t update) override;

private:
    bool CreateCardPages();
    bool CreateGeneratorPages();
    void AddPage(QWidget* page, const QString& title, QSize& largest);

    QxSystemsPrprtBar& m_owner;
    QxSystem* m_system;
    QxCardGeneralPrprtDlg* m_cardPage = nullptr;
    QxTriggerSourcePrprtDlg* m_triggerPage = nullptr;
    QxTriggerDepthPrprtDlg* m_depthPage = nullptr;
    std::unique_ptr<IQxTablePage> m_genPage;
    std::vector<std::unique_ptr<IQxTablePage>> m_outputPages;
    int m_modalDepth = 0;
};

class QxSystemsPrprtBar final : public QxPrprtBarHost {
    Q_OBJECT
public:
    static constexpr int kTabCtrlId = 5009;
    static constexpr int kItemWidth = 70;
    static constexpr int kItemHeight = 18;

    // `frame`: the main frame whose dock shows the bar (null: none, as in
    // tests of the bar alone).
    explicit QxSystemsPrprtBar(QxMainFrame* frame, QWidget* parent = nullptr);
    ~QxSystemsPrprtBar() override;

    // Makes the system's bar with its tab at the end; null (no tab) when
    // the bar cannot be made. The first bar shows; later ones stay hidden.
    QxSystemPrprtBar* AddSystemBar(QxSystem* system);
    // Removes the system's tab and deletes its bar, then shows tab 0's bar.
    void RemoveSystemBar(const QxSystem* system);
    // Makes the bar's tab the current one and shows the bar (nothing when
    // it has no tab or is current already).
    void SelectSystemBar(QxSystemPrprtBar* bar);

    QxSystemPrprtBar* FindBar(const QxSystem* system) const;
    QxSystemPrprtBar* CurrentBar() const;
    QxMainFrame* Frame() const;
    int BarCount() const { return static_cast<int>(m_bars.size()); }

private:
    // The selection-changed handler: the current tab's bar at (2, 2),
    // shown and focused; with `activate`, the queued activation of the
    // system's first scope display.
    void OnSelChanged(bool activate) override;
    void PostDisplayActivation(QxSystem* system);

    QPointer<QxMainFrame> m_frame;
    std::vector<QxSystemPrprtBar*> m_bars;
};
