/*
 * Runs the modal New dialog, from its tab and kind masks to the OK or Cancel that ends it. The
 * opener creates the dialog unless one is open; its constructor turns the masks into parentless
 * tab pages, which join the tab window when the dialog initialises. A kind page list then builds a
 * page for the kinds in its mask and shows the one selected. OK travels down from the dialog to
 * the active tab and its selected kind's page, whose answer decides whether the dialog closes,
 * while Cancel climbs from a page through its parents to the dialog. File-wide state holds the
 * open flag, the replaceable query for the active system and the kind that is made to fail.
 */
#include "app/ui/newdialog/newdialog.h"

#include <QIcon>
#include <QListWidget>
#include <QPixmap>
#include <QTabWidget>
#include <new>

#include "app/model/applicationcore.h"
#include "app/model/system.h"
#include "app/res/images.h"
#include "app/res/resource_ids.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/newdialog/newpages.h"
#include "app/ui/newdialog/newparameter.h"
#include "app/ui/pages/pagetable.h"
#include "platform/ui/appfont.h"
#include "platform/ui/controls.h"
#include "platform/ui/dlgtemplate.h"
#include "platform/ui/ids.h"
#include "platform/ui/strings.h"

namespace {

using qx::ui::Ctl;
using qx::ui::CtlFlag::Group;

constexpr qx::ui::ControlDef kNewControls[] = {
    {qx::IDOK, Ctl::DefPushButton, "OK", 202, 182, 50, 14, Group},
    {qx::IDCANCEL, Ctl::PushButton, "Cancel", 260, 182, 50, 14, 0},
};
constexpr qx::ui::DialogTemplate kNewTemplate{QxNewIds::IDD, "New", 316, 200, kNewControls};

constexpr qx::ui::ControlDef kKindControls[] = {
    {QxNewIds::kKindList, Ctl::ListBox, "", 4, 4, 92, 150, 0},
};
// The list wide enough for "AutoSave playback" and "SplitFile playback"
// beside their pictures; the kind pages (202 units) fit beside it.
constexpr qx::ui::DialogTemplate kKindTemplate{QxNewIds::IDD_KINDS, "", 306, 160, kKindControls};

// Used as a flag, 0 or 1: set when a dialog's construction begins, cleared by its destructor or by
// a construction that throws.
int g_openCount = 0;
std::uint32_t g_failingKind = 0;

QxNewSystemQuery& systemQuery()
{
    // A local static is built on first use, so a query can be installed whatever the order in
    // which other globals are initialised.
    static QxNewSystemQuery query;
    return query;
}

// Ties one kind bit to its label and its picture. The image number also serves as the key stored
// in list items, so it must stay unique and nonzero: 0 means no kind.
struct KindRow {
    std::uint32_t kind;
    std::uint32_t text;
    int image;
};
// Ordered by image number, not by list position; kQxNewKindListOrder decides the latter. A kind
// added there needs a row here too, because the list reads its row without a null check.
constexpr KindRow kKinds[] = {
    {QxNewKind::kMath, IDS_KIND_MATH, 1},
    {QxNewKind::kFft, IDS_KIND_FFT, 2},
    {QxNewKind::kAutoSave, IDS_KIND_AUTOSAVE_PLAYBACK, 3},
    {QxNewKind::kExtendedMath, IDS_KIND_EXTENDED_MATH, 4},
    {QxNewKind::kSubChannel, IDS_KIND_SUB_CHANNEL, 5},
    {QxNewKind::kAverage, IDS_KIND_AVERAGE, 6},
    {QxNewKind::kEquation, IDS_KIND_EQUATION, 7},
    {QxNewKind::kPredefined, IDS_KIND_PREDEFINED, 8},
    {QxNewKind::kStandard, IDS_KIND_STANDARD, 9},
    {QxNewKind::kSplitFile, IDS_KIND_SPLITFILE_PLAYBACK, 10},
};

// Matches one exact bit. A combined mask such as kGenerator (0x380) finds no row and gives null.
const KindRow* rowOf(std::uint32_t kind)
{
    for (const KindRow& r : kKinds)
        if (r.kind == kind)
            return &r;
    return nullptr;
}

QIcon tabIcon(std::uint32_t id)
{
    const QImage image = qxres::icon(id);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

}  // namespace

// ---------------------------------------------------------------------------
// Rules

std::uint32_t QxNewChannelTabKinds(std::uint32_t tabMask, std::uint32_t kindMask)
{
    using namespace QxNewTab;
    // The order of these tests is the rule. Channel with AutoSave adds playback to the caller's
    // kinds: tabs 0x03 with kinds 0x041 give 0x045.
    if ((tabMask & kChannel) && (tabMask & kAutoSave))
        return kindMask | QxNewKind::kAutoSave;
    // Without the Channel bit the caller's kind mask is ignored, and AutoSave wins over SplitFile
    // when both are set.
    if (tabMask & kAutoSave)
        return QxNewKind::kAutoSave;
    // SplitFile is tested before plain Channel, so tabs 0x41 give kind 0x020 alone, whatever the
    // kind mask holds.
    if (tabMask & kSplitFile)
        return QxNewKind::kSplitFile;
    if (tabMask & kChannel)
        return kindMask;
    return 0;
}

std::uint32_t QxNewAnalysisTabKinds(std::uint32_t tabMask)
{
    // Tab bits and kind bits have different values, so they are translated one by one: tabs 0x18
    // become kinds 0x00A.
    std::uint32_t kinds = 0;
    if (tabMask & QxNewTab::kFft)
        kinds |= QxNewKind::kFft;
    if (tabMask & QxNewTab::kExtendedMath)
        kinds |= QxNewKind::kExtendedMath;
    return kinds;
}

std::uint32_t QxNewGeneratorTabKinds(std::uint32_t tabMask)
{
    return (tabMask & QxNewTab::kGenerator) ? QxNewKind::kGenerator : 0;
}

std::uint32_t QxNewInitialKind(std::uint32_t kindMask)
{
    using namespace QxNewKind;
    // Neither bit order nor list order: a mask of 0x006 gives AutoSave (0x004), although FFT has
    // the lower bit and stands higher in the list.
    for (std::uint32_t k :
         {kMath, kAutoSave, kFft, kExtendedMath, kSubChannel, kAverage, kEquation, kPredefined, kStandard, kSplitFile})
        if (kindMask & k)
            return k;
    return 0;
}

int QxNewKindImage(std::uint32_t kind)
{
    const KindRow* r = rowOf(kind);
    return r ? r->image : 0;
}

std::uint32_t QxNewKindOfImage(int image)
{
    for (const KindRow& r : kKinds)
        if (r.image == image)
            return r.kind;
    return 0;
}

QxNewSystemQuery QxSetNewDialogSystemQuery(QxNewSystemQuery query)
{
    // The old query is handed back so that the caller can restore it later; installing an empty
    // one brings back the main window lookup.
    return std::exchange(systemQuery(), std::move(query));
}

QxSystem* QxNewDialogActiveSystem()
{
    // An installed query has the last word: when it answers null, the main window is not asked.
    if (const QxNewSystemQuery& q = systemQuery())
        return q();
    QxApplication* app = QxGetApp();
    QxMainFrame* frame = app ? app->MainFrame() : nullptr;
    // Null also when the active document is of another type, so callers must cope with having no
    // system.
    return frame ? dynamic_cast<QxSystem*>(frame->GetActiveSystemDocument()) : nullptr;
}

void QxSetNewDialogFailingKind(std::uint32_t kind) { g_failingKind = kind; }

// ---------------------------------------------------------------------------
// QxNewKindPage

void QxNewKindPage::onCancel()
{
    // The parent is the kind list page, whose own onCancel passes the command on to the dialog.
    if (parentWidget())
        qx::ui::sendCommand(parentWidget(), qx::IDCANCEL);
}

// ---------------------------------------------------------------------------
// QxDialogNewChannel

QxDialogNewChannel::QxDialogNewChannel(std::uint32_t kindMask, QWidget* parent)
    : Page(&kKindTemplate, parent), m_kindMask(kindMask), m_initialKind(QxNewInitialKind(kindMask))
{
    // Thrown before any kind page exists. The exception passes through QxDialogNew's constructor,
    // which tidies up and rethrows, and ends in QxOpenNewDialog.
    if (g_failingKind && (kindMask & g_failingKind))
        throw std::bad_alloc();
}

QxDialogNewChannel::~QxDialogNewChannel()
{
    // The table's pages first: their widgets are children of this page.
    for (Slot& s : m_pages)
        s.tablePage.reset();
}

int QxDialogNewChannel::SlotIndex(std::uint32_t kind)
{
    // The index found here also addresses m_pages, which runs parallel to the list order:
    // kSplitFile gives 3. Zero or a combination of bits gives -1.
    for (int i = 0; i < static_cast<int>(kQxNewKindListOrder.size()); ++i)
        if (kQxNewKindListOrder[static_cast<std::size_t>(i)] == kind)
            return i;
    return -1;
}

QListWidget* QxDialogNewChannel::KindList() const { return qx::ui::findItem<QListWidget>(this, QxNewIds::kKindList); }

void QxDialogNewChannel::MakePage(std::uint32_t kind)
{
    // Fills the kind's slot, or leaves it empty when no page can be made; onInitDialog then omits
    // the kind from the list.
    const int index = SlotIndex(kind);
    if (index < 0)
        return;
    Slot& slot = m_pages[static_cast<std::size_t>(index)];
    // Pages from the table are owned by the slot's tablePage; widget and page merely point into
    // it. Without an active system the page is still requested, with a null context.
    auto fromTable = [&](QxPageSlot tableSlot) {
        QxPageOwner owner;
        owner.system = QxNewDialogActiveSystem();
        slot.tablePage = QxMakeTablePage(owner.system ? owner.system->GetContext() : nullptr, tableSlot, this, owner);
        if (!slot.tablePage)
            return;
        // Null when the table's page does not implement the interface; DoOK then simply lets the
        // dialog close.
        slot.page = dynamic_cast<IQxNewKindPage*>(slot.tablePage.get());
        slot.widget = slot.tablePage->Widget();
        slot.widget->hide();
    };
    switch (kind) {
        case QxNewKind::kEquation:
            // Equation and Standard depend on scripting being available, while Predefined below
            // does not. Returning with the slot empty is what keeps the kind out of the list.
            if (QxApp().scriptingAvailable)
                fromTable(QxPageSlot::NewEquation);
            return;
        case QxNewKind::kStandard:
            if (QxApp().scriptingAvailable)
                fromTable(QxPageSlot::NewStandard);
            return;
        case QxNewKind::kPredefined:
            fromTable(QxPageSlot::NewPredefined);
            return;
        default:
            break;
    }
    QxNewKindPage* page = QxMakeNewKindPage(kind, this);
    if (!page)
        return;
    // Both pointers name the same object, which belongs to this widget as its Qt child, so
    // tablePage stays empty.
    slot.page = page;
    slot.widget = page;
    page->hide();  // ShowKindPage shows the page of the kind selected
    page->create();
}

bool QxDialogNewChannel::onInitDialog()
{
    Page::onInitDialog();
    QListWidget* list = KindList();
    list->setViewMode(QListView::ListMode);
    list->setIconSize(QSize(16, 16));
    const QList<QImage> images = qxres::imageList(qxres::ImageList::ChannelKinds);
    for (std::uint32_t kind : kQxNewKindListOrder) {
        if (!(m_kindMask & kind))
            continue;
        // The page comes before its list item, because only the filled slot tells whether the kind
        // may be listed.
        MakePage(kind);
        const Slot& slot = m_pages[static_cast<std::size_t>(SlotIndex(kind))];
        if (!slot.widget)
            continue;  // a kind whose page this build cannot make
        const KindRow* row = rowOf(kind);
        auto* item = new QListWidgetItem(qx::ui::loadQString(row->text), list);
        if (row->image < images.size())
            item->setIcon(QIcon(QPixmap::fromImage(images[row->image])));
        // The item carries the image number rather than the kind; SelectedKind turns it back
        // through QxNewKindOfImage.
        item->setData(Qt::UserRole, row->image);
        if (kind == m_initialKind)
            item->setSelected(true), list->setCurrentItem(item);
        slot.widget->raise();
    }
    PlacePages();
    ShowKindPage(m_initialKind);
    return true;
}

void QxDialogNewChannel::PlacePages()
{
    QListWidget* list = KindList();
    if (!list)
        return;
    const QRect l = list->geometry();
    // QRect::right() is the last pixel inside the list, hence the + 1, followed by a gap of 4.
    // With the list's right at 145 and a page width of 460, the area starts at 150 and is 309
    // wide. The lower bound of 1 keeps the width positive on a very narrow page.
    const QRect area(l.right() + 1 + 4, l.top(), std::max(1, width() - 1 - (l.right() + 1 + 4)), l.height());
    for (Slot& s : m_pages)
        if (s.widget)
            s.widget->setGeometry(area);
}

void QxDialogNewChannel::resizeEvent(QResizeEvent* e)
{
    Page::resizeEvent(e);
    // Kind pages have no layout of their own here, so they are fitted again after each resize.
    PlacePages();
}

bool QxDialogNewChannel::ShowKindPage(std::uint32_t kind)
{
    // The generator bits lie above kAverage (0x40) and must escape the clamp, which would turn
    // them into Average. Otherwise 0 becomes Math and 0x400 becomes Average, while 3 stays 3,
    // matches no slot and hides all pages.
    if (kind != QxNewKind::kStandard && kind != QxNewKind::kPredefined && kind != QxNewKind::kEquation)
        kind = std::clamp<std::uint32_t>(kind, 1, QxNewKind::kAverage);
    const int index = SlotIndex(kind);
    // Tested before anything is hidden, so a failed request leaves the current page showing.
    if (index >= 0 && !m_pages[static_cast<std::size_t>(index)].widget)
        return false;
    for (int i = 0; i < static_cast<int>(m_pages.size()); ++i)
        if (QWidget* w = m_pages[static_cast<std::size_t>(i)].widget)
            w->setVisible(i == index);
    return true;
}

QWidget* QxDialogNewChannel::KindPage(std::uint32_t kind) const
{
    const int index = SlotIndex(kind);
    return index < 0 ? nullptr : m_pages[static_cast<std::size_t>(index)].widget.data();
}

std::uint32_t QxDialogNewChannel::ShownKind() const
{
    // isHidden reads the page's own hidden state, so the answer holds even while the dialog or its
    // tab is not on screen.
    for (std::size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i].widget && !m_pages[i].widget->isHidden())
            return kQxNewKindListOrder[i];
    return 0;
}

std::uint32_t QxDialogNewChannel::SelectedKind() const
{
    QListWidget* list = KindList();
    if (!list)
        return 0;
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty())
        return 0;
    return QxNewKindOfImage(selected.front()->data(Qt::UserRole).toInt());
}

bool QxDialogNewChannel::onCommand(std::uint32_t id, int code)
{
    if (id == static_cast<std::uint32_t>(QxNewIds::kKindList) && code == qx::ui::LBN_SELCHANGE) {
        // A click on a kind shows its page; an item without kind changes
        // nothing.
        if (const std::uint32_t kind = SelectedKind())
            ShowKindPage(kind);
        return true;
    }
    return Page::onCommand(id, code);
}

bool QxDialogNewChannel::DoOK()
{
    const std::uint32_t kind = SelectedKind();
    const int index = SlotIndex(kind);
    if (index < 0)
        return true;  // nothing selected: nothing made, the dialog closes
    // A selected kind without a page interface counts as done, so the dialog closes.
    IQxNewKindPage* page = m_pages[static_cast<std::size_t>(index)].page;
    return page ? page->OnNewOK() : true;
}

void QxDialogNewChannel::onCancel()
{
    // Cancel goes to the New dialog (the tab window's parent).
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* dialog = qobject_cast<QxDialogNew*>(w)) {
            // addTab places the page inside the tab window's inner widgets, so the dialog is
            // several parents up and has to be searched for by type.
            qx::ui::sendCommand(dialog, qx::IDCANCEL);
            return;
        }
}

// ---------------------------------------------------------------------------
// QxDialogNew

QxDialogNew::QxDialogNew(std::uint32_t tabMask, std::uint32_t kindMask, QWidget* parent)
    : Dialog(&kNewTemplate, parent), m_tabMask(tabMask), m_kindMask(kindMask)
{
    // Set before the pages are made, so Create already refuses a second dialog while this one is
    // being built.
    g_openCount = 1;
    try {
        if (const std::uint32_t kinds = QxNewChannelTabKinds(tabMask, kindMask))
            m_channelPage = new QxDialogNewChannel(kinds, nullptr);
        if (tabMask & QxNewTab::kParameter)
            m_parameterPage = new QxDialogNewParameter(nullptr);
        if (const std::uint32_t kinds = QxNewAnalysisTabKinds(tabMask))
            m_analysisPage = new QxDialogNewChannel(kinds, nullptr);
        if (const std::uint32_t kinds = QxNewGeneratorTabKinds(tabMask))
            m_generatorPage = new QxDialogNewChannel(kinds, nullptr);
    } catch (...) {
        // A construction that fails halfway leaves no dialog open.
        delete m_channelPage.data();
        // The destructor does not run for a constructor that throws, so the pages are deleted by
        // hand. The generator page is made last; if it fails, there is no pointer to delete.
        delete m_parameterPage.data();
        delete m_analysisPage.data();
        g_openCount = 0;
        throw;
    }
}

QxDialogNew::~QxDialogNew()
{
    // Pages not yet given to the tab window belong to no widget.
    for (QWidget* w : {static_cast<QWidget*>(m_channelPage.data()), static_cast<QWidget*>(m_parameterPage.data()),
                       static_cast<QWidget*>(m_analysisPage.data()), static_cast<QWidget*>(m_generatorPage.data())})
        if (w && !w->parent())
            delete w;
    g_openCount = 0;
}

std::unique_ptr<QxDialogNew> QxDialogNew::Create(std::uint32_t tabMask, std::uint32_t kindMask, QWidget* parent)
{
    // Tested before construction, since the constructor sets the flag unconditionally and a
    // refused dialog must not disturb the open one.
    if (g_openCount != 0)
        return nullptr;
    return std::unique_ptr<QxDialogNew>(new QxDialogNew(tabMask, kindMask, parent));
}

bool QxDialogNew::IsOpen() { return g_openCount != 0; }

bool QxDialogNew::onInitDialog()
{
    Dialog::onInitDialog();
    m_tabs = new QTabWidget(this);
    qx::ui::setCtrlId(m_tabs, QxNewIds::kTabWindow);
    m_tabs->setIconSize(QSize(16, 16));
    // In dialog units the tab window covers 2 to 177 downwards, which leaves the buttons at 182
    // uncovered.
    m_tabs->setGeometry(qx::ui::dialogUnitsToPixels(QRect(2, 2, 312 - 2, 177 - 2)));
    auto add = [this](QWidget* page, std::uint32_t label, std::uint32_t icon) {
        if (!page)
            return;
        // From here the tab window owns the page, and the destructor's parent test passes over it.
        m_tabs->addTab(page, tabIcon(icon), qx::ui::loadQString(label));
    };
    add(m_channelPage, IDS_TAB_CHANNEL, IDI_TAB_CHANNEL);
    add(m_parameterPage, IDS_TAB_PARAMETER, IDI_TAB_PARAMETER);
    add(m_analysisPage, IDS_TAB_ANALYSIS, IDI_TAB_ANALYSIS);
    add(m_generatorPage, IDS_TAB_GENERATOR, IDI_TAB_GENERATOR);
    m_tabs->show();
    m_tabs->raise();
    // The pages open in tab order; the first tab is active.
    for (int i = 0; i < m_tabs->count(); ++i) {
        QWidget* page = m_tabs->widget(i);
        // Sized before create(), so the page has the tab window's size when it is built.
        page->resize(m_tabs->size());
        if (auto* kinds = qobject_cast<QxDialogNewChannel*>(page))
            kinds->create();
        else if (auto* parameter = qobject_cast<QxDialogNewParameter*>(page))
            parameter->create();
    }
    if (m_tabs->count() > 0)
        m_tabs->setCurrentIndex(0);
    return true;
}

void QxDialogNew::onOK()
{
    if (m_ended)
        return;
    // Only the tab in front acts on OK; choices made on the other tabs are not carried out.
    QWidget* active = m_tabs ? m_tabs->currentWidget() : nullptr;
    bool close = true;
    if (auto* kinds = qobject_cast<QxDialogNewChannel*>(active))
        close = kinds->DoOK();
    else if (auto* parameter = qobject_cast<QxDialogNewParameter*>(active))
        parameter->DoOK();
    // The page's work may itself have ended the dialog, so m_ended is tested again to avoid ending
    // it twice.
    if (!close || m_ended)
        return;
    m_ended = true;
    endDialog(qx::IDOK);
}

void QxDialogNew::onCancel()
{
    if (!m_cancelling) {
        // Set before DoCancel runs, so a further Cancel, even one arriving from inside that call,
        // does not repeat the parameter page's cancelling.
        m_cancelling = true;
        if (m_parameterPage)
            m_parameterPage->DoCancel();
    }
    if (m_ended)
        return;
    m_ended = true;
    endDialog(qx::IDCANCEL);
}

void QxOpenNewDialog(std::uint32_t tabMask, std::uint32_t kindMask, QWidget* parent)
{
    std::unique_ptr<QxDialogNew> dialog;
    try {
        dialog = QxDialogNew::Create(tabMask, kindMask, parent);
    } catch (const std::exception&) {
        // A page that could not be made means no dialog and no message. Only creation is covered;
        // exceptions thrown while the dialog runs pass through.
        return;
    }
    if (!dialog)
        return;
    // Blocks until the dialog ends; dialog's destructor then clears the open flag and the next
    // opener can succeed.
    dialog->doModal();
}
