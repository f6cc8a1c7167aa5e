/*
 * Gives a system a property bar with pages for its card or its generator, and keeps those bars as
 * tabs of one host. Create picks the pages by which card the system reports, measures them, then
 * registers the bar with the system; from then on calls through IQxCardSetupPages are passed on to
 * the pages, or get a fixed answer or no effect where the page is absent. Detach cuts that link
 * and has to run while the pages still exist. Removal therefore finds the bar, detaches it, drops
 * its tab, and deletes it at once or after a page's modal call.
 */
#include "app/ui/bars/systemsbar.h"

#include <QMetaObject>
#include <algorithm>

#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/model/systemview.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/ui/controls/tabctrl.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/cardpage.h"
#include "app/ui/pages/depthpage.h"
#include "app/ui/pages/triggerpage.h"
#include "hardware/include/tarncontrol.h"
#include "platform/ui/mdi.h"
#include "platform/ui/strings.h"

namespace {

constexpr int kHalfMargin = QxSystemPrprtBar::kMargin / 2;  // 2

}  // namespace

// ---------------------------------------------------------------------------
// QxSystemPrprtBar
// ---------------------------------------------------------------------------

QxSystemPrprtBar::QxSystemPrprtBar(QxSystemsPrprtBar& owner, QxSystem& system, QWidget* parent)
    : QxPrprtPageBar(kTabCtrlId, parent), m_owner(owner), m_system(&system)
{
    setVisible(false);
}

// Detach comes first because it still calls the trigger page. After RemoveSystemBar it finds no
// system and returns at once.
QxSystemPrprtBar::~QxSystemPrprtBar()
{
    Detach();
    delete m_cardPage;
    delete m_triggerPage;
    delete m_depthPage;
    delete m_tabs;
    m_genPage.reset();
    m_outputPages.clear();
}

QxMainFrame* QxSystemPrprtBar::Frame() const { return m_owner.Frame(); }

void QxSystemPrprtBar::Detach()
{
    if (!m_system)
        return;
    // Cleared only when it names this bar: a bar whose Create failed never registered and must not
    // remove another bar's entry.
    if (m_system->GetCardSetupPages() == this)
        m_system->SetCardSetupPages(nullptr);
    if (m_triggerPage)
        m_triggerPage->Unregister();
    // Last, since the lines above need the system; pages that ask System() get null from here on,
    // and a second Detach does nothing.
    m_system = nullptr;
}

// A count, not a flag, lets scopes nest: with a dialog that opens a message box it goes to 2, and
// InModal stays true until both have ended.
QxSystemPrprtBar::ModalScope::ModalScope(QxSystemPrprtBar& bar) : m_bar(&bar) { ++bar.m_modalDepth; }

QxSystemPrprtBar::ModalScope::~ModalScope()
{
    // The guarded pointer is null if the bar was deleted during the modal call, and there is then
    // no count to lower.
    if (m_bar)
        --m_bar->m_modalDepth;
}

bool QxSystemPrprtBar::Create()
{
    if (!m_system)
        return false;
    MakeTabCtrl();
    // A system with a card gets card pages even if it also has a generator; only without a card is
    // the generator looked up.
    const bool made = m_system->GetCard() ? CreateCardPages() : CreateGeneratorPages();
    if (!made)
        return false;
    QSize largest(0, 0);
    for (int i = 0; i < m_tabs->count(); ++i)
        if (QWidget* page = m_tabs->GetPage(i))
            largest = largest.expandedTo(page->size());
    if (m_genPage)
        largest = m_genPage->Widget()->size().expandedTo(QSize(0, 0));
    PlaceTabCtrl(largest);
    // Registered only now, when page creation has succeeded, so the system never reaches a
    // half-built bar through the interface.
    m_system->SetCardSetupPages(this);
    ShowCurrentPage(false);
    return true;
}

// The pages are appended in tab order: card, trigger, depth. Each is stored in its member before
// its own Create, so that after a failure the destructor frees it.
bool QxSystemPrprtBar::CreateCardPages()
{
    QxCard* card = m_system->GetCard();
    QSize unused;
    m_cardPage = new QxCardGeneralPrprtDlg(*this, m_tabs);
    m_cardPage->hide();
    if (!m_cardPage->Create())
        return false;
    AddPage(m_cardPage, QString::fromStdString(card->GetName()), unused);

    m_triggerPage = new QxTriggerSourcePrprtDlg(*this, m_tabs);
    m_triggerPage->hide();
    if (QxApp().triggerSense)
        m_triggerPage->SetSensitivityAllowed(true);
    if (!m_triggerPage->Create())
        return false;
    AddPage(m_triggerPage, QString::fromUtf8(qxres::loadString(IDS_TAB_TRIGGER)), unused);

    m_depthPage = new QxTriggerDepthPrprtDlg(*this, m_tabs);
    m_depthPage->hide();
    if (!m_depthPage->Create())
        return false;
    AddPage(m_depthPage, QString::fromUtf8(qxres::loadString(IDS_TAB_DEPTH)), unused);
    return true;
}

bool QxSystemPrprtBar::CreateGeneratorPages()
{
    IQxGenSystemCard* generator = m_system->GetGenCard();
    if (!generator)
        return true;  // neither card: a bar without pages
    QxPageOwner owner;
    owner.system = m_system;
    owner.generator = generator;
    const QxAppContext* context = m_system->GetContext();
    m_genPage = QxMakeTablePage(context, QxPageSlot::GeneratorCard, m_tabs, owner);
    if (!m_genPage)
        return false;
    QSize unused;
    m_genPage->Widget()->hide();
    AddPage(m_genPage->Widget(), QString::fromStdString(generator->GetName()), unused);
    GenControl* board = generator->GetBoardControl();
    const std::int32_t outputs = board ? board->GetChannelsInSystem() : 0;
    for (std::int32_t i = 0; i < outputs; ++i) {
        // The index counts from 0 and the title from 1: index 0 is shown as output 1.
        owner.index = i;
        std::unique_ptr<IQxTablePage> page = QxMakeTablePage(context, QxPageSlot::GeneratorOutput, m_tabs, owner);
        if (!page)
            continue;  // an output whose page cannot be made gets no tab
        page->Widget()->hide();
        AddPage(page->Widget(),
                QString::fromStdString(qx::ui::formatText(qxres::loadString(IDS_GENERATOR_OUTPUT_FORMAT), i + 1)),
                unused);
        // Positions here can differ from output numbers: if output 1 of 0 to 2 has no page, output
        // 2 stands at position 1.
        m_outputPages.push_back(std::move(page));
    }
    return true;
}

void QxSystemPrprtBar::AddPage(QWidget* page, const QString& title, QSize& largest)
{
    m_tabs->InsertPage(m_tabs->count(), page, title);
    largest = largest.expandedTo(page->size());
}

void QxSystemPrprtBar::UpdatePages(int)
{
    if (!m_system)
        return;
    if (m_depthPage)
        m_depthPage->UpdateFromCard();
    if (m_triggerPage)
        m_triggerPage->UpdateFromTrigger();
    if (m_cardPage)
        m_cardPage->UpdateSampleRate(0);
    if (m_genPage)
        m_genPage->Refresh();
    for (const auto& page : m_outputPages)
        page->Refresh();
}

void QxSystemPrprtBar::SetTriggerTimeoutMode(bool on, bool enable)
{
    if (m_depthPage)
        m_depthPage->SetTimeoutMode(on, enable);
}

// --- IQxCardSetupPages

void QxSystemPrprtBar::ClickCaptureMode(std::uint32_t command)
{
    if (m_cardPage)
        m_cardPage->ClickCaptureMode(static_cast<int>(command));
}

void QxSystemPrprtBar::ToggleSuperRes()
{
    if (m_cardPage)
        m_cardPage->ToggleSuperRes();
}

std::int32_t QxSystemPrprtBar::SetSuperResBits(std::int32_t bits, std::int32_t mode)
{
    // -1 tells the caller that there is no card page to set, while GetSuperResBits answers 0 in
    // that case.
    return m_cardPage ? m_cardPage->SetSuperResBits(bits, mode) : -1;
}

std::int32_t QxSystemPrprtBar::GetSuperResBits() { return m_cardPage ? m_cardPage->GetSuperResBits() : 0; }

bool QxSystemPrprtBar::IsPreTriggerChecked()
{
    // Only check state 1 counts; any other state, or a missing page, reads as not checked.
    return m_depthPage && qx::ui::itemCheck(m_depthPage, QxDepthPageIds::kPreTrigger) == 1;
}

void QxSystemPrprtBar::EnablePreTriggerCheck(bool enable)
{
    if (m_depthPage)
        qx::ui::enableItem(m_depthPage, QxDepthPageIds::kPreTrigger, enable);
}

bool QxSystemPrprtBar::IsFineMode() { return m_depthPage && m_depthPage->IsFineMode(); }

void QxSystemPrprtBar::SetFineMode(bool on)
{
    if (m_depthPage)
        m_depthPage->SetFineMode(on);
}

void QxSystemPrprtBar::SetTriggerTimeoutMode(std::int32_t mode, std::int32_t update)
{
    // The comparisons yield bool, which selects the overload that drives the depth page; passing
    // the integers on would call this method again without end.
    SetTriggerTimeoutMode(mode != 0, update != 0);
}

// ---------------------------------------------------------------------------
// QxSystemsPrprtBar
// ---------------------------------------------------------------------------

QxSystemsPrprtBar::QxSystemsPrprtBar(QxMainFrame* frame, QWidget* parent)
    : QxPrprtBarHost(kTabCtrlId, parent), m_frame(frame)
{
    m_tabs->SetBottom(true);
    m_tabs->SetItemSize(QSize(kItemWidth, kItemHeight));
}

QxSystemsPrprtBar::~QxSystemsPrprtBar()
{
    // Bars of systems still open go first, each once, while the tab control
    // that is their parent exists.
    const std::vector<QxSystemPrprtBar*> bars = std::move(m_bars);
    for (QxSystemPrprtBar* bar : bars)
        delete bar;
}

QxSystemPrprtBar* QxSystemsPrprtBar::AddSystemBar(QxSystem* system)
{
    if (!system)
        return nullptr;
    if (QxSystemPrprtBar* present = FindBar(system))
        return present;
    auto* bar = new QxSystemPrprtBar(*this, *system, m_tabs);
    if (!bar->Create()) {
        delete bar;
        return nullptr;
    }
    HideCurrentBar();
    m_bars.push_back(bar);
    InsertBarTab(m_tabs->count(), QString::fromStdString(system->GetSystemName()), system->GetImageIndex(), bar);
    GrowFor(bar);
    bar->setGeometry(kHalfMargin, kHalfMargin, bar->width(), bar->height());
    bar->hide();
    updateGeometry();
    // Shows the bar of whichever tab is current, as the current one was hidden above; the new bar
    // appears only if its own tab is current.
    OnSelChanged(false);
    return bar;
}

void QxSystemsPrprtBar::RemoveSystemBar(const QxSystem* system)
{
    QxSystemPrprtBar* bar = FindBar(system);
    if (!bar)
        return;
    const int index = FindBarTab(bar);
    bar->hide();
    // Detached before the tab goes, so a page still inside a modal call finds no system when it
    // returns. FindBar matches by system and could no longer find the bar after this.
    bar->Detach();
    std::erase(m_bars, bar);
    if (index >= 0)
        m_tabs->deleteItem(index);
    // A page may be inside a modal call (a message box, a dialog) right now:
    // the bar then goes once that call has returned.
    if (bar->InModal())
        bar->deleteLater();
    else
        delete bar;
    if (m_tabs->count() > 0) {
        m_tabs->setCurSel(0);
        OnSelChanged(false);
    }
}

void QxSystemsPrprtBar::SelectSystemBar(QxSystemPrprtBar* bar) { SelectBarIndex(FindBarTab(bar)); }

QxMainFrame* QxSystemsPrprtBar::Frame() const { return m_frame.data(); }

QxSystemPrprtBar* QxSystemsPrprtBar::FindBar(const QxSystem* system) const
{
    if (!system)
        return nullptr;
    for (QxSystemPrprtBar* bar : m_bars)
        if (bar->System() == system)
            return bar;
    return nullptr;
}

QxSystemPrprtBar* QxSystemsPrprtBar::CurrentBar() const { return static_cast<QxSystemPrprtBar*>(CurrentBarWidget()); }

// Only shows: the previous bar was hidden by HideCurrentBar before the index changed, on the
// user's path and in SelectBarIndex alike.
void QxSystemsPrprtBar::OnSelChanged(bool activate)
{
    QxSystemPrprtBar* bar = CurrentBar();
    if (!bar)
        return;
    bar->move(kHalfMargin, kHalfMargin);
    bar->show();
    // The user's choice of a tab takes the focus there; a bar selected for
    // an active view leaves the focus with the view.
    if (activate) {
        bar->setFocus(Qt::OtherFocusReason);
        PostDisplayActivation(bar->System());
    }
}

void QxSystemsPrprtBar::PostDisplayActivation(QxSystem* system)
{
    QxMainFrame* frame = Frame();
    if (!frame || !system)
        return;
    // A system without a display view has nothing to bring forward.
    IQxSystemView* first = system->GetFirstDisplayView();
    if (!first)
        return;
    // Nothing when a view of this system is active already (its first
    // display or any other): selecting the tab never moves the user away
    // from the system's view they are in.
    qx::ui::View* active = frame->activeView();
    if (active && active->document() == system)
        return;
    PostFrameActivation(frame, first);
}
