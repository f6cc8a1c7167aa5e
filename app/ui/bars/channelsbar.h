#pragma once
// The "Channel Properties" bar and the property bar of each channel.
//
// QxChannelsPrprtBar: the content of the main frame's "Channel Properties"
//   dock. Its tab control (id 33000) holds, for the active scope display,
//   " All " (the composite bar) and one tab per visible trace, in the
//   display's order, with the channel's name and image code; each tab's data
//   is a bar. ShowView rebuilds the tabs; bars of channels not shown stay
//   hidden children of the tab control. The tab control only grows.
// QxChannelPrprtBar: the tab control (id 33024) of one channel's pages: the
//   kind page ("OS Input" for card and zoom channels, "AWG Input" for a
//   generator waveform through the page table), then "Trace" and "Drawing".
//   A spectrum trace's bar has its spectrum "Trace" page only.
//   The channel (or the spectrum trace) owns the bar through a handle
//   (IQxChannelPropertyBar): the handle's end removes the bar's tab and
//   deletes the bar later, unless the bar went with its parent already.
// QxCompositeChannelPrprtBar: the " All " bar: "OS Input" (while a card
//   channel is shown) and "Trace", each acting on every shown channel.
//
// "Smart tabs" (QxApp().smartTab): the page last shown is remembered in the
// numbering of a bar with a kind page (0 kind page, 1 Trace, 2 Drawing) and
// shown again when another channel's tab is chosen; a bar without a kind
// page translates by one (0 - 1 taken as 0).
//
// Sizes: margin 5; a page shows at (2, item height + 5); a channel bar's
// tab control is at (2, 2) of (largest page + 5) x (largest page + item
// height + 7); the bar is 5 larger on each axis. The layout queries answer
// the tab control's size + 3 pixels on every side.
//
// Threads: the GUI thread only.
#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/model/modelsinks.h"
#include "app/ui/bars/prprtbar.h"
#include "app/ui/pages/pagetable.h"

class CAxTrace;
class QxAppContext;
class QxChannel;
class QxFFTTracePrprtDlg;
class QxSubChannelPrprtPage;
class QxVertAvgDlg;
class QxChannelDisplayPrprtDlg;
class QxChannelParametersPrprtDlg;
class QxChannelsPrprtBar;
class QxCompositeChannelDisplayPrprtDlg;
class QxCompositeChannelParametersPrprtDlg;
class QxMainFrame;
class QxMainTabCtrl;
class QxPrprtTabCtrl;
class QxTraceStylesPrprtDlg;

namespace qx::ui {
class View;
}

class QxChannelPrprtBar final : public QxPrprtPageBar {
    Q_OBJECT
public:
    static constexpr int kTabCtrlId = 33024;

    QxChannelPrprtBar(QxChannel* channel, QWidget* parent);
    QxChannelPrprtBar(CAxTrace* trace, QWidget* parent);
    ~QxChannelPrprtBar() override;

    // Makes the tab control and the pages; false when a page cannot be made.
    bool Create();
    QxChannel* Channel() const { return m_channel; }
    CAxTrace* SpectrumTrace() const { return m_trace; }
    // The channel (or spectrum trace) is gone: the pages find none any more.
    void ClearChannel();

    QxChannelParametersPrprtDlg* InputPage() const { return m_inputPage; }
    IQxTablePage* AwgInputPage() const { return m_awgPage.get(); }
    QxChannelDisplayPrprtDlg* TracePage() const { return m_tracePage; }
    QxTraceStylesPrprtDlg* DrawingPage() const { return m_drawingPage; }
    QxFFTTracePrprtDlg* SpectrumPage() const { return m_spectrumPage; }
    QxSubChannelPrprtPage* SubChannelPage() const { return m_subPage; }
    QxVertAvgDlg* AveragingPage() const { return m_avgPage; }
    bool HasKindPage() const { return m_inputPage || m_awgPage || m_subPage || m_avgPage; }

    // Input page, AWG input page, Trace page, Drawing page, spectrum trace
    // page, each refreshed.
    void UpdatePages();
    QWidget* GetPage(int index) const;
    // Selects the page of a remembered index (kind-page numbering).
    void SelectPage(int index);

private:
    // The channels bar remembers the page shown (kind-page numbering).
    void PageShown(QWidget* page) override;
    void AddPage(QWidget* page, const QString& title, QSize& largest);

    QxChannel* m_channel = nullptr;
    CAxTrace* m_trace = nullptr;
    QxFFTTracePrprtDlg* m_spectrumPage = nullptr;
    QxChannelParametersPrprtDlg* m_inputPage = nullptr;
    QxSubChannelPrprtPage* m_subPage = nullptr;
    QxVertAvgDlg* m_avgPage = nullptr;
    std::unique_ptr<IQxTablePage> m_awgPage;
    QxChannelDisplayPrprtDlg* m_tracePage = nullptr;
    QxTraceStylesPrprtDlg* m_drawingPage = nullptr;
};

class QxCompositeChannelPrprtBar final : public QxPrprtPageBar {
    Q_OBJECT
public:
    static constexpr int kTabCtrlId = 33024;

    // `context` names the active display its pages show (null: none).
    QxCompositeChannelPrprtBar(QWidget* parent, QxAppContext* context);

    bool Create();
    // 0: "OS Input" as tab 0 (when not there); 1: "Trace" at the end.
    void AddPage(int which);
    // 0: removes "OS Input".
    void RemovePage(int which);
    // Asks the selected page (the first when none) for its refresh.
    void RefreshCurrentPage();
    void SelectPage(int index);
    void EnableRangeCombo(bool on);

    QxCompositeChannelParametersPrprtDlg* InputPage() const { return m_inputPage; }
    QxCompositeChannelDisplayPrprtDlg* TracePage() const { return m_tracePage; }

private:
    // A page shown refreshes itself; the channels bar remembers it.
    void PageShown(QWidget* page) override;

    QxAppContext* m_context;
    QxCompositeChannelParametersPrprtDlg* m_inputPage = nullptr;
    QxCompositeChannelDisplayPrprtDlg* m_tracePage = nullptr;
};

class QxChannelsPrprtBar final : public QxPrprtBarHost {
    Q_OBJECT
public:
    static constexpr int kTabCtrlId = 33000;

    // `context`: the program's services, through which the " All " bar
    // finds the active display (null: none).
    explicit QxChannelsPrprtBar(QWidget* parent = nullptr, QxAppContext* context = nullptr);
    ~QxChannelsPrprtBar() override;

    // The channels bar a widget lies in (null when none).
    static QxChannelsPrprtBar* Of(const QWidget* widget);

    // The channel's bar (hidden, no tab); null when it cannot be made. The
    // first call makes the composite bar too.
    QxChannelPrprtBar* CreateChannelBar(QxChannel* channel);
    QxChannelPrprtBar* CreateChannelBar(CAxTrace* trace);
    // Removes the bar's tab (a bar without one is left alone), then shows
    // tab 0's bar.
    void RemoveChannelBar(QxChannelPrprtBar* bar);
    // Rebuilds the tabs for the view; the number of tabs.
    int ShowView(qx::ui::View* view);
    void SelectChannelBar(QxChannelPrprtBar* bar);
    // While " All " is selected: the composite's selected page refreshes.
    void RefreshCompositeBar();
    void UpdateCompositeColors();
    void EnableCompositeRange(bool on);

    QxCompositeChannelPrprtBar* CompositeBar() const { return m_composite; }
    QxCompositeChannelDisplayPrprtDlg* GetCompositeDisplayPage() const;
    QWidget* CurrentBar() const { return CurrentBarWidget(); }
    int RememberedPage() const { return m_rememberedPage; }
    // A bar showed its page p (its own numbering translated).
    void RememberPage(int index) { m_rememberedPage = index; }

private:
    // Shows the selected tab's bar (with Smart tabs, the remembered page).
    void OnSelChanged(bool user) override;

    QxAppContext* m_context;
    QxCompositeChannelPrprtBar* m_composite = nullptr;
    int m_rememberedPage = 1;
    bool m_rebuilding = false;
};

// The handle a channel owns for its bar.
class QxChannelBarHandle final : public IQxChannelPropertyBar {
public:
    explicit QxChannelBarHandle(QxChannelPrprtBar* bar) : m_bar(bar) {}
    // Clears the bar's channel, removes its tab and deletes it later (when
    // it has not gone with its parent already).
    ~QxChannelBarHandle() override;

    QxChannelPrprtBar* Bar() const { return m_bar.data(); }
    void Refresh() override;
    void SetInvertCheck(bool on) override;
    void RefreshDisplayPage() override;
    bool HasTracePage() override;
    void UpdateFromTrace() override;
    void PostHideUpdate() override;

private:
    QPointer<QxChannelPrprtBar> m_bar;
};

// The bar of a channel (null when it has none, or one of another kind).
QxChannelPrprtBar* QxChannelBarOf(const QxChannel* channel);
