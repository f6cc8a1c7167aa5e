/*
 * Builds the tabbed property bars of channels and spectrum traces and decides which of them have a
 * tab in the dock. CreateChannelBar makes a bar hidden, ShowView gives it a tab when it rebuilds
 * the row for a view, and OnSelChanged moves the selected bar into place and shows it. A channel
 * or trace reaches its bar through a QxChannelBarHandle, whose destructor takes the bar's tab
 * away. Bars report the page they show through RememberPage, and with smart tabs OnSelChanged
 * reads that number back to open the matching page of the next bar.
 */
#include "app/ui/bars/channelsbar.h"

#include <QMetaObject>
#include <algorithm>

#include "app/display/ffttrace.h"
#include "app/display/fftview.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/applicationcore.h"
#include "app/model/channel.h"
#include "app/model/modelsinks.h"
#include "app/signals/avgbuffer.h"
#include "app/signals/subbuffer.h"
#include "app/ui/controls/tabctrl.h"
#include "app/ui/pages/avgpage.h"
#include "app/ui/pages/channelpages.h"
#include "app/ui/pages/fftpages.h"
#include "app/ui/pages/subchannelpage.h"
#include "platform/ui/document.h"
#include "platform/ui/message.h"

namespace {

constexpr int kMargin = QxChannelsPrprtBar::kMargin;
// Integer division drops the remainder of 5 / 2. Bars are placed at this offset on both axes
// inside the tab control.
constexpr int kHalfMargin = kMargin / 2;  // 2
// Image codes for the tabs that have no scope channel behind them; a scope channel brings its own
// through GetImageCode.
constexpr int kAllImage = 6;
constexpr int kSpectrumImage = 20;

}  // namespace

// ---------------------------------------------------------------------------
// QxChannelPrprtBar
// ---------------------------------------------------------------------------

QxChannelPrprtBar::QxChannelPrprtBar(QxChannel* channel, QWidget* parent)
    : QxPrprtPageBar(kTabCtrlId, parent), m_channel(channel)
{
    // The bar starts hidden because it gets a tab later, in ShowView. A Qt child widget does not
    // paint its own background by default, so the fill is switched on to cover what lies beneath.
    setVisible(false);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
}

QxChannelPrprtBar::QxChannelPrprtBar(CAxTrace* trace, QWidget* parent)
    : QxPrprtPageBar(kTabCtrlId, parent), m_trace(trace)
{
    setVisible(false);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
}

QxChannelPrprtBar::~QxChannelPrprtBar()
{
    // The pages were made with the tab control as parent, and Qt deletes children with their
    // parent. They must go first: deleting m_tabs earlier would leave these pointers dangling and
    // free the pages twice. Pages that Create did not make are null, which delete accepts.
    delete m_spectrumPage;
    delete m_inputPage;
    delete m_subPage;
    delete m_avgPage;
    m_awgPage.reset();
    delete m_tracePage;
    delete m_drawingPage;
    delete m_tabs;
}

void QxChannelPrprtBar::ClearChannel()
{
    // The handle deletes the bar through deleteLater, so the bar outlives its channel until the
    // event loop runs again. Dropping the pointers here makes UpdatePages stop at its channel
    // check in the meantime.
    m_channel = nullptr;
    m_trace = nullptr;
    if (m_spectrumPage)
        m_spectrumPage->ClearTrace();
    if (m_inputPage)
        m_inputPage->ClearChannel();
    if (m_subPage)
        m_subPage->ClearChannel();
    if (m_avgPage)
        m_avgPage->ClearChannel();
    if (m_tracePage)
        m_tracePage->ClearChannel();
    if (m_drawingPage)
        m_drawingPage->ClearChannel();
}

bool QxChannelPrprtBar::Create()
{
    // A spectrum trace's bar has no channel and takes this branch alone. Any failed page ends
    // Create with false; the caller then deletes the bar, and the destructor frees the pages made
    // so far.
    if (m_trace) {
        MakeTabCtrl();
        QSize largest(0, 0);
        m_spectrumPage = new QxFFTTracePrprtDlg(m_tabs);
        m_spectrumPage->hide();
        if (!m_spectrumPage->Create(m_trace))
            return false;
        AddPage(m_spectrumPage, QStringLiteral("Trace"), largest);
        m_tabs->setCurSel(0);
        PlaceTabCtrl(largest);
        ShowCurrentPage(false);
        return true;
    }
    if (!m_channel)
        return false;
    MakeTabCtrl();
    QSize largest(0, 0);
    // The pages that other parts of the program build come from the page
    // table of the channel's system's context.
    IQxSystemSeam* system = m_channel->GetSystem();
    const QxAppContext* context = system ? system->GetContext() : nullptr;
    // The chain picks at most one kind page, and the first match wins: a channel with a card gets
    // "OS Input" without its buffer type being looked at.
    if (m_channel->GetCard()) {
        m_inputPage = new QxChannelParametersPrprtDlg(m_tabs);
        m_inputPage->hide();
        if (!m_inputPage->Create(m_channel))
            return false;
        AddPage(m_inputPage, QStringLiteral("OS Input"), largest);
    } else if (dynamic_cast<QxSubBuffer*>(m_channel->GetBuffer())) {
        m_subPage = new QxSubChannelPrprtPage(m_tabs, m_channel);
        m_subPage->hide();
        if (!m_subPage->Create())
            return false;
        AddPage(m_subPage, QStringLiteral("Subchannel"), largest);
    } else if (dynamic_cast<QxAvgBuffer*>(m_channel->GetBuffer())) {
        m_avgPage = new QxVertAvgDlg(m_tabs, m_channel);
        m_avgPage->hide();
        if (!m_avgPage->Create())
            return false;
        AddPage(m_avgPage, QStringLiteral("Averaging"), largest);
    } else if (m_channel->GetType() == kQxChannelGenerator && QxHasPageFactory(context, QxPageSlot::AwgInput)) {
        QxPageOwner owner;
        owner.channel = m_channel;
        m_awgPage = QxMakeTablePage(context, QxPageSlot::AwgInput, m_tabs, owner);
        // The factory may return nothing. The bar then has no kind page, HasKindPage answers
        // false, and "Trace" becomes tab 0.
        if (m_awgPage) {
            m_awgPage->Widget()->hide();
            AddPage(m_awgPage->Widget(), QStringLiteral("AWG Input"), largest);
        }
    }
    m_tracePage = new QxChannelDisplayPrprtDlg(m_tabs);
    m_tracePage->hide();
    if (!m_tracePage->Create(m_channel))
        return false;
    AddPage(m_tracePage, QStringLiteral("Trace"), largest);
    m_drawingPage = new QxTraceStylesPrprtDlg(m_tabs);
    m_drawingPage->hide();
    if (!m_drawingPage->Create(m_channel))
        return false;
    AddPage(m_drawingPage, QStringLiteral("Drawing"), largest);
    // Selects "Trace" in both layouts: it is tab 1 behind a kind page and tab 0 without one.
    m_tabs->setCurSel(HasKindPage() ? 1 : 0);
    // Sizing waits until the last page is added, because largest grows with each AddPage call.
    PlaceTabCtrl(largest);
    ShowCurrentPage(false);
    return true;
}

void QxChannelPrprtBar::AddPage(QWidget* page, const QString& title, QSize& largest)
{
    m_tabs->InsertPage(m_tabs->count(), page, title);
    // Width and height grow independently: pages of 200 x 300 and 250 x 280 give 250 x 300, so
    // each page fits.
    largest = largest.expandedTo(page->size());
}

void QxChannelPrprtBar::UpdatePages()
{
    // This comes before the channel check because a spectrum trace's bar has a null m_channel and
    // would otherwise never be refreshed.
    if (m_spectrumPage)
        m_spectrumPage->UpdateFromTrace();
    if (!m_channel)
        return;
    if (m_inputPage)
        m_inputPage->Refresh();
    if (m_awgPage)
        m_awgPage->Refresh();
    if (m_tracePage)
        m_tracePage->Refresh();
    if (m_drawingPage)
        m_drawingPage->UpdateControls();
}

QWidget* QxChannelPrprtBar::GetPage(int index) const
{
    return m_tabs && index >= 0 && index < m_tabs->count() ? m_tabs->GetPage(index) : nullptr;
}

void QxChannelPrprtBar::SelectPage(int index)
{
    if (m_spectrumPage)
        return;  // a spectrum trace's bar keeps its only page
    // Without a kind page, remembered 2 (Drawing) becomes tab 1, and both 1 and 0 become tab 0.
    SelectPageIndex(HasKindPage() ? index : std::max(index - 1, 0));
}

void QxChannelPrprtBar::PageShown(QWidget*)
{
    // The reverse of the shift in SelectPage: without a kind page, tab 0 (Trace) is remembered as
    // 1, so a bar with a kind page opens its own Trace page for it.
    if (QxChannelsPrprtBar* bars = QxChannelsPrprtBar::Of(this))
        bars->RememberPage(HasKindPage() ? m_tabs->currentIndex() : m_tabs->currentIndex() + 1);
}

// ---------------------------------------------------------------------------
// QxCompositeChannelPrprtBar
// ---------------------------------------------------------------------------

QxCompositeChannelPrprtBar::QxCompositeChannelPrprtBar(QWidget* parent, QxAppContext* context)
    : QxPrprtPageBar(kTabCtrlId, parent), m_context(context)
{
    setVisible(false);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
}

bool QxCompositeChannelPrprtBar::Create()
{
    MakeTabCtrl();
    m_inputPage = new QxCompositeChannelParametersPrprtDlg(m_tabs, m_context);
    m_inputPage->hide();
    m_tracePage = new QxCompositeChannelDisplayPrprtDlg(m_tabs, m_context);
    m_tracePage->hide();
    // No channel is passed, since this page acts on the shown channels and not on a single one. On
    // failure the caller deletes the bar and clears its pointer.
    if (!m_inputPage->Create(nullptr) || !m_tracePage->Create())
        return false;
    // Both tabs from the start, "Trace" selected: the tab row's height is
    // known when the tab control is sized.
    m_tabs->InsertPage(0, m_inputPage, QStringLiteral("OS Input"));
    m_tabs->InsertPage(1, m_tracePage, QStringLiteral("Trace"));
    m_tabs->setCurSel(1);
    PlaceTabCtrl(m_inputPage->size().expandedTo(m_tracePage->size()));
    return true;
}

void QxCompositeChannelPrprtBar::AddPage(int which)
{
    // Page 1 is refused while there are no tabs at all. The FindPage checks below make repeated
    // calls harmless, which ShowView relies on because it calls this at each rebuild.
    if (which < 0 || which > m_tabs->count())
        return;
    if (which == 0 && m_tabs->FindPage(m_inputPage) < 0)
        m_tabs->InsertPage(0, m_inputPage, QStringLiteral("OS Input"));
    else if (which == 1 && m_tabs->FindPage(m_tracePage) < 0)
        m_tabs->InsertPage(m_tabs->count(), m_tracePage, QStringLiteral("Trace"));
    // An insertion at 0 shifts the tabs, so both pages are hidden first and then the selected one
    // alone is shown.
    for (QWidget* page : {static_cast<QWidget*>(m_inputPage), static_cast<QWidget*>(m_tracePage)})
        page->hide();
    ShowCurrentPage(false);
}

void QxCompositeChannelPrprtBar::RemovePage(int which)
{
    if (which != 0)
        return;
    // Just the tab goes; m_inputPage is kept, and AddPage(0) inserts the same widget again.
    const int at = m_tabs->FindPage(m_inputPage);
    if (at >= 0) {
        m_inputPage->hide();
        m_tabs->deleteItem(at);
    }
    m_tracePage->hide();
    ShowCurrentPage(false);
}

void QxCompositeChannelPrprtBar::RefreshCurrentPage()
{
    if (m_tabs->count() == 0)
        return;
    QWidget* page = CurrentPage();
    if (!page)
        page = m_tabs->GetPage(0);
    if (page)
        qx::ui::sendMessage(page, kQxMsgRefreshComposite, 1);
}

void QxCompositeChannelPrprtBar::SelectPage(int index) { SelectPageIndex(index); }

void QxCompositeChannelPrprtBar::EnableRangeCombo(bool on)
{
    if (m_inputPage)
        m_inputPage->EnableRangeCombo(on);
}

void QxCompositeChannelPrprtBar::PageShown(QWidget* page)
{
    qx::ui::sendMessage(page, kQxMsgRefreshComposite, 1);
    // The index is stored as it is, without the shift that QxChannelPrprtBar applies.
    if (QxChannelsPrprtBar* bars = QxChannelsPrprtBar::Of(this))
        bars->RememberPage(m_tabs->currentIndex());
}

// ---------------------------------------------------------------------------
// QxChannelsPrprtBar
// ---------------------------------------------------------------------------

QxChannelsPrprtBar::QxChannelsPrprtBar(QWidget* parent, QxAppContext* context)
    : QxPrprtBarHost(kTabCtrlId, parent), m_context(context)
{
    // The tabs below the bars, as in the other two docks: a bar at (2, 2)
    // never covers them.
    m_tabs->SetBottom(true);
}

QxChannelsPrprtBar::~QxChannelsPrprtBar()
{
    // The channel bars go with the tab control (their handles see them
    // gone); the composite bar likewise.
    m_tabs->deleteAllItems();
}

QxChannelsPrprtBar* QxChannelsPrprtBar::Of(const QWidget* widget)
{
    // The walk starts at the parent, so a channels bar is not its own answer, and a null widget
    // gives null at once.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* bars = qobject_cast<QxChannelsPrprtBar*>(w))
            return bars;
    return nullptr;
}

QxChannelPrprtBar* QxChannelsPrprtBar::CreateChannelBar(QxChannel* channel)
{
    if (!channel)
        return nullptr;
    // Made on the first call for a scope channel. After a failure m_composite is null again, so
    // the next call retries and other methods can test the pointer.
    if (!m_composite) {
        m_composite = new QxCompositeChannelPrprtBar(m_tabs, m_context);
        if (!m_composite->Create()) {
            delete m_composite;
            m_composite = nullptr;
            return nullptr;
        }
        m_composite->setGeometry(kHalfMargin, kHalfMargin, m_composite->width(), m_composite->height());
    }
    auto* bar = new QxChannelPrprtBar(channel, m_tabs);
    if (!bar->Create()) {
        delete bar;
        return nullptr;
    }
    bar->hide();
    return bar;
}

QxChannelPrprtBar* QxChannelsPrprtBar::CreateChannelBar(CAxTrace* trace)
{
    if (!trace)
        return nullptr;
    // A spectrum trace does not need the " All " bar, so this overload leaves m_composite alone.
    auto* bar = new QxChannelPrprtBar(trace, m_tabs);
    if (!bar->Create()) {
        delete bar;
        return nullptr;
    }
    bar->hide();
    return bar;
}

void QxChannelsPrprtBar::RemoveChannelBar(QxChannelPrprtBar* bar)
{
    const int index = FindBarTab(bar);
    if (index < 0)
        return;
    bar->hide();
    m_tabs->deleteItem(index);
    // The selection may have changed with the deletion, so whatever bar is current is hidden
    // before tab 0 is chosen. When no tabs remain, nothing is shown.
    HideCurrentBar();
    if (m_tabs->count() > 0) {
        m_tabs->setCurSel(0);
        OnSelChanged(false);
    }
}

void QxChannelsPrprtBar::SelectChannelBar(QxChannelPrprtBar* bar) { SelectBarIndex(FindBarTab(bar)); }

int QxChannelsPrprtBar::ShowView(qx::ui::View* view)
{
    if (!view)
        return 0;
    // The bar on show is noted so that the same channel can be selected again after the rebuild,
    // when its tab index may differ.
    QWidget* noted = CurrentBar();
    if (noted)
        noted->hide();
    m_rebuilding = true;
    m_tabs->deleteAllItems();
    int reselect = -1;
    auto* display = dynamic_cast<QxDisplay*>(view);
    if (display && display->GetTraceCount() > 0) {
        bool card = false;
        int next = 0;
        for (std::size_t i = 0; i < display->GetTraceCount(); ++i) {
            QxTrace* trace = display->GetTrace(i);
            if (!trace || !trace->IsVisible() || !trace->GetChannel())
                continue;
            QxChannel* channel = trace->GetChannel();
            QxChannelPrprtBar* bar = QxChannelBarOf(channel);
            if (!bar)
                continue;  // a channel without a bar gets no tab
            card = card || channel->GetCard() != nullptr;
            bar->UpdatePages();
            InsertBarTab(next++, QString::fromStdString(trace->GetChannelName(false)), channel->GetImageCode(), bar);
            GrowFor(bar);
            bar->setGeometry(kHalfMargin, kHalfMargin, bar->width(), bar->height());
            bar->hide();
            // next was already raised by the insertion, so it equals the bar's final index. The
            // second bar goes in at 1, next becomes 2, and " All " inserted at 0 later pushes that
            // bar to 2.
            if (bar == noted)
                reselect = next;  // " All " comes first
        }
        if (next > 0 && m_composite) {
            // AddPage and RemovePage end in ShowCurrentPage, which can report a page through
            // PageShown. The user's remembered page is therefore saved here and put back
            // afterwards.
            const int remembered = m_rememberedPage;
            if (card)
                m_composite->AddPage(0);
            else
                m_composite->RemovePage(0);
            m_composite->AddPage(1);
            m_rememberedPage = remembered;
            m_composite->RefreshCurrentPage();
            InsertBarTab(0, QStringLiteral(" All "), kAllImage, m_composite);
            GrowFor(m_composite);
            m_composite->setGeometry(kHalfMargin, kHalfMargin, m_composite->width(), m_composite->height());
            m_composite->hide();
            // If the noted bar has no tab in this view, reselect is still -1 and " All " is
            // selected.
            m_tabs->setCurSel(reselect >= 0 ? reselect : 0);
        }
    }
    // For a view of another kind the cast gives null and the loop does not run. Spectrum tabs are
    // appended in trace order, with no " All " tab.
    auto* spectrum = dynamic_cast<QxAxView*>(view);
    for (std::size_t i = 0; spectrum && i < spectrum->GetTraceCount(); ++i) {
        CAxTrace* trace = spectrum->GetTrace(i);
        if (!trace || !trace->IsShown())
            continue;
        auto* handle = dynamic_cast<QxChannelBarHandle*>(trace->GetPropertyBar());
        QxChannelPrprtBar* bar = handle ? handle->Bar() : nullptr;
        if (!bar)
            continue;  // a trace without a bar gets no tab
        bar->UpdatePages();
        InsertBarTab(m_tabs->count(), QString::fromStdString(trace->GetChannelName()), kSpectrumImage, bar);
        GrowFor(bar);
        bar->setGeometry(kHalfMargin, kHalfMargin, bar->width(), bar->height());
        bar->hide();
    }
    m_rebuilding = false;
    OnSelChanged(false);
    // GrowFor may have enlarged the tab control, so the surrounding layout is told to ask for the
    // size again.
    updateGeometry();
    return m_tabs->count();
}

void QxChannelsPrprtBar::OnSelChanged(bool user)
{
    QWidget* current = CurrentBar();
    if (!current)
        return;
    if (QxApp().smartTab) {
        // Selecting a page can overwrite the remembered number with a translated one. Remembered 0
        // on a bar without a kind page opens tab 0, which PageShown records as 1; restoring 0 lets
        // the next card channel open its kind page again.
        const int remembered = m_rememberedPage;
        if (auto* bar = qobject_cast<QxChannelPrprtBar*>(current))
            bar->SelectPage(remembered);
        else if (current == m_composite)
            m_composite->SelectPage(remembered);
        m_rememberedPage = remembered;
    }
    current->move(kHalfMargin, kHalfMargin);
    current->show();
    // Focus moves just for a user's own tab change; a rebuild or a removed bar must not take it
    // from another window.
    if (user)
        current->setFocus(Qt::OtherFocusReason);
}

void QxChannelsPrprtBar::RefreshCompositeBar()
{
    if (m_composite && CurrentBar() == m_composite)
        if (QWidget* page = m_composite->CurrentPage())
            qx::ui::sendMessage(page, kQxMsgRefreshComposite, 1);
}

void QxChannelsPrprtBar::UpdateCompositeColors()
{
    if (QxCompositeChannelDisplayPrprtDlg* page = GetCompositeDisplayPage())
        page->UpdateLabelColors();
}

void QxChannelsPrprtBar::EnableCompositeRange(bool on)
{
    if (m_composite)
        m_composite->EnableRangeCombo(on);
}

QxCompositeChannelDisplayPrprtDlg* QxChannelsPrprtBar::GetCompositeDisplayPage() const
{
    // Null until a scope channel's bar has been asked for, so callers check the result.
    return m_composite ? m_composite->TracePage() : nullptr;
}

// ---------------------------------------------------------------------------
// The channel's handle
// ---------------------------------------------------------------------------

QxChannelBarHandle::~QxChannelBarHandle()
{
    QxChannelPrprtBar* bar = m_bar.data();
    if (!bar)
        return;  // gone with its parent
    // The channel is cleared before the tab goes, because removing the tab shows another bar and
    // can run page code.
    bar->ClearChannel();
    if (QxChannelsPrprtBar* bars = QxChannelsPrprtBar::Of(bar))
        bars->RemoveChannelBar(bar);
    // RemoveChannelBar returns early for a bar without a tab, so the bar is hidden here as well.
    // deleteLater waits for the event loop, which lets a handler of one of the bar's widgets
    // finish first.
    bar->hide();
    bar->deleteLater();
}

void QxChannelBarHandle::Refresh()
{
    // The QPointer turns null when the bar is destroyed with its parent, so a call through the
    // handle then does nothing.
    if (QxChannelPrprtBar* bar = m_bar.data())
        bar->UpdatePages();
}

void QxChannelBarHandle::SetInvertCheck(bool on)
{
    if (QxChannelPrprtBar* bar = m_bar.data())
        if (QxChannelParametersPrprtDlg* page = bar->InputPage())
            page->SetInvertCheck(on);
}

void QxChannelBarHandle::RefreshDisplayPage()
{
    if (QxChannelPrprtBar* bar = m_bar.data())
        if (QxChannelDisplayPrprtDlg* page = bar->TracePage())
            page->UpdateLabelColors();
}

bool QxChannelBarHandle::HasTracePage()
{
    QxChannelPrprtBar* bar = m_bar.data();
    // True for a spectrum trace's bar alone; the "Trace" page of a scope channel does not count.
    return bar && bar->SpectrumPage();
}

void QxChannelBarHandle::UpdateFromTrace()
{
    if (QxChannelPrprtBar* bar = m_bar.data())
        if (QxFFTTracePrprtDlg* page = bar->SpectrumPage())
            page->UpdateFromTrace();
}

void QxChannelBarHandle::PostHideUpdate()
{
    if (QxChannelPrprtBar* bar = m_bar.data())
        if (QxFFTTracePrprtDlg* page = bar->SpectrumPage())
            page->PostHideUpdate();
}

QxChannelPrprtBar* QxChannelBarOf(const QxChannel* channel)
{
    // A property bar of another kind fails the cast and gives null, just as a missing one does.
    // ShowView skips such channels.
    auto* handle = channel ? dynamic_cast<QxChannelBarHandle*>(channel->GetPropertyBar()) : nullptr;
    return handle ? handle->Bar() : nullptr;
}
