/*
 * Builds a two-part parameter page: a tree of the systems' displays and channels, and beside it a
 * tab whose inner page lists the parameters of the selected channel. A tree selection is sent to
 * the inner page as kMsgSelectChannel, carrying the channel's buffer and the display node above
 * it; the inner page combines the two to find the IRange it reads and writes. Check marks, the
 * reference method and the level edits are written to the range as the user changes them, so OK
 * only triggers a refresh. Changes to single check marks are also logged in m_undo, which Cancel
 * plays back before passing IDCANCEL outwards. Two replaceable hooks supply the list of systems
 * and the refresh action.
 */
#include "app/ui/newdialog/newparameter.h"

#include <QComboBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>

#include "app/core/helpers.h"
#include "app/model/displayseam.h"
#include "app/model/systemtree.h"
#include "app/model/systemview.h"
#include "app/res/resource_ids.h"
#include "app/ui/bars/watchbar.h"
#include "app/ui/controls/controlkinds.h"
#include "app/ui/controls/label.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/pagetools.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/dlgtemplate.h"
#include "platform/ui/ids.h"
#include "platform/ui/message.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"

namespace {

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;
namespace P = QxNewParamIds;

constexpr qx::ui::ControlDef kParameterControls[] = {
    {P::kTree, Ctl::TreeView, "", 2, 2, 110, 150, 0},
};
constexpr qx::ui::DialogTemplate kParameterTemplate{P::IDD, "", 284, 158, kParameterControls};

// Group and Method occupy the same spot (labels at 96,36, combos at 96,46), so only one pair may
// be visible at a time. The plain labels all share IDC_STATIC and can't be addressed singly by id,
// which is why ShowNoData walks the child widgets for them.
constexpr qx::ui::ControlDef kOneControls[] = {
    {P::kNoData, QxCtl::ColorLabel, "No data available", 8, 30, 150, 14, F::Hidden},
    {P::kNoDataHint, QxCtl::ColorLabel, "Select a channel to \ndisplay its parameters.", 8, 50, 150, 24, F::Hidden},
    {P::kList, Ctl::ListView, "", 2, 2, 90, 126, F::CheckBoxes},
    {P::kSelectAll, Ctl::PushButton, "Select All", 96, 2, 58, 14, 0},
    {P::kDeselectAll, Ctl::PushButton, "Deselect All", 96, 18, 58, 14, 0},
    {P::kGroupLabel, Ctl::Label, "Group:", 96, 36, 30, 8, F::Hidden},
    {P::kGroup, Ctl::ComboDropList, "", 96, 46, 58, 60, F::Hidden},
    {qx::ui::IDC_STATIC, Ctl::Label, "Method:", 96, 36, 58, 8, 0},
    {P::kMethod, Ctl::ComboDropList, "", 96, 46, 58, 60, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "High", 96, 66, 22, 8, 0},
    {P::kHigh, Ctl::Edit, "", 120, 64, 22, 12, 0},
    {P::kHighSpin, Ctl::Spin, "", 142, 64, 8, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "%", 152, 66, 6, 8, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Middle", 96, 82, 22, 8, 0},
    {P::kMiddle, Ctl::Edit, "", 120, 80, 22, 12, 0},
    {P::kMiddleSpin, Ctl::Spin, "", 142, 80, 8, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "%", 152, 82, 6, 8, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Low", 96, 98, 22, 8, 0},
    {P::kLow, Ctl::Edit, "", 120, 96, 22, 12, 0},
    {P::kLowSpin, Ctl::Spin, "", 142, 96, 8, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "%", 152, 98, 6, 8, 0},
};
constexpr qx::ui::DialogTemplate kOneTemplate{P::IDD_ONE, "", 160, 130, kOneControls};

// Index 0 Low (1040), 1 Middle (1133), 2 High (1132); the range's
// Reference index is index + 1.
constexpr int kLevelEdits[3] = {P::kLow, P::kMiddle, P::kHigh};
// Must stay in the same order as kLevelEdits: onCommand uses one index for both arrays, and that
// index also selects the entry of m_levels.
constexpr int kLevelSpins[3] = {P::kLowSpin, P::kMiddleSpin, P::kHighSpin};

// Returned by reference so that the setter below can exchange the stored function in place. While
// it is empty, DoOK refreshes the main frame's info view instead.
std::function<void()>& refreshHook()
{
    static std::function<void()> f;
    return f;
}

std::function<std::vector<QxSystem*>()>& systemsHook()
{
    static std::function<std::vector<QxSystem*>()> f;
    return f;
}

// Finds the nearest enclosing widget of type T, starting at the parent, so a widget never finds
// itself. The walk is needed because the tab control puts widgets of its own between the inner
// page and the outer one.
template <class T>
T* ancestor(QWidget* w)
{
    for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto* t = dynamic_cast<T*>(p))
            return t;
    return nullptr;
}

}  // namespace

// Hands back the previous hook so that a caller can restore it later; passing an empty function
// brings back the default refresh.
std::function<void()> QxSetNewParameterRefresh(std::function<void()> refresh)
{
    return std::exchange(refreshHook(), std::move(refresh));
}

std::function<std::vector<QxSystem*>()> QxSetNewParameterSystems(std::function<std::vector<QxSystem*>()> systems)
{
    return std::exchange(systemsHook(), std::move(systems));
}

// ---------------------------------------------------------------------------
// QxDialogNewParameter1

QxDialogNewParameter1::QxDialogNewParameter1(QWidget* parent) : Page(&kOneTemplate, parent)
{
    QxRegisterControlKinds();
}

bool QxDialogNewParameter1::onInitDialog()
{
    Page::onInitDialog();
    if (auto* l = qx::ui::item<CLabel>(this, P::kNoData)) {
        l->SetTextColor(QColor(128, 0, 0));
        l->SetFontSize(18);
        l->SetFontBold(true);
    }
    if (auto* l = qx::ui::item<CLabel>(this, P::kNoDataHint)) {
        l->SetTextColor(QColor(0, 0, 128));
        l->SetFontSize(16);
    }
    // The row order is part of the contract: ShowRangeSettings and onCommand cast between this
    // combo's index and CalculateRefMethod.
    if (auto* c = qx::ui::item<QComboBox>(this, P::kMethod))
        c->addItems({QStringLiteral("MinMax"), QStringLiteral("Histogram")});
    if (auto* c = qx::ui::item<QComboBox>(this, P::kGroup))
        c->addItems({QStringLiteral("Basic"), QStringLiteral("Special"), QStringLiteral("Peak/Through")});
    if (auto* list = qx::ui::item<qx::ui::ListView>(this, P::kList)) {
        list->setColumns({QString()});
        list->setHeaderHidden(true);
    }
    // Without a range this fills in the defaults, so the edits hold valid numbers before a first
    // channel is selected.
    ShowRangeSettings(nullptr);
    ShowNoData(true);
    return false;
}

// Switches between the parameter controls and the two coloured hints. The Group pair is hidden in
// both states.
void QxDialogNewParameter1::ShowNoData(bool noData)
{
    qx::ui::showItems(this,
                      {P::kList, P::kSelectAll, P::kDeselectAll, P::kMethod, P::kHigh, P::kHighSpin, P::kMiddle,
                       P::kMiddleSpin, P::kLow, P::kLowSpin},
                      !noData);
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (qx::ui::ctrlId(w) == qx::ui::IDC_STATIC && !qobject_cast<CLabel*>(w))
            w->setVisible(!noData);
    qx::ui::showItems(this, {P::kNoData, P::kNoDataHint}, noData);
    qx::ui::showItems(this, {P::kGroup, P::kGroupLabel}, false);
}

// Looks the range up anew on each call, since it depends on both the buffer and the range key of
// the display. Null when no channel is selected, the display isn't an IQxDisplay or the buffer has
// no range for that key; callers must test for it.
qx::ComPtr<IRange> QxDialogNewParameter1::Range() const
{
    auto* display = dynamic_cast<IQxDisplay*>(m_display);
    if (!m_buffer || !display)
        return nullptr;
    IRange* range = nullptr;
    if (FAILED(m_buffer->get_Range(static_cast<LONG>(display->GetRangeKey()), &range)) || !range)
        return nullptr;
    // get_Range hands over a reference, so it is attached rather than counted a second time.
    return qx::ComPtr<IRange>::attach(range);
}

// Takes any tree object, or null. Only one that answers to ITarnBuffer counts as a channel;
// everything else empties the list and shows the hints. m_undo is left alone, so a later Cancel
// also reverts check marks changed on channels visited earlier.
void QxDialogNewParameter1::SelectChannel(IUnknown* buffer, IQxSystemView* display)
{
    m_buffer = nullptr;
    m_display = display;
    ITarnBuffer* b = nullptr;
    if (buffer && SUCCEEDED(buffer->QueryInterface(IID_ITarnBuffer, reinterpret_cast<void**>(&b))) && b)
        m_buffer = qx::ComPtr<ITarnBuffer>::attach(b);
    if (!m_buffer) {
        if (auto* list = qx::ui::item<qx::ui::ListView>(this, P::kList))
            list->clear();
        ShowNoData(true);
        return;
    }
    ShowNoData(false);
    FillParameterList();
    if (qx::ComPtr<IRange> range = Range())
        ShowRangeSettings(range.get());
}

void QxDialogNewParameter1::FillParameterList()
{
    auto* list = qx::ui::item<qx::ui::ListView>(this, P::kList);
    if (!list)
        return;
    list->clear();
    qx::ComPtr<IRange> range = Range();
    if (!range)
        return;
    qx::ComPtr<ITarnParameters> params;
    LONG count = 0;
    if (FAILED(range->get_Parameters(params.put())) || !params || FAILED(params->get_Count(&count)))
        return;
    // The collection counts from 1 while list rows count from 0, so the last index is count
    // itself.
    for (LONG i = 1; i <= count; ++i) {
        qx::ComPtr<ITarnParameter> p;
        if (FAILED(params->get_Item(qx::Variant::i4(i), p.put())) || !p)
            continue;
        qx::Bstr name;
        p->get_Name(name.out());
        LONG checked = 0;
        p->get_Checked(&checked);
        list->addItem({QString::fromStdString(name.utf8())}, checked != 0);
    }
}

// Loads the method and the three levels into the controls, or the defaults MinMax and 10/50/90
// when range is null. It only reads from the range.
void QxDialogNewParameter1::ShowRangeSettings(IRange* range)
{
    auto* method = qx::ui::item<QComboBox>(this, P::kMethod);
    if (range) {
        CalculateRefMethod m = crmMinMax;
        range->get_CalculateReferencesMethod(&m);
        if (method)
            method->setCurrentIndex(static_cast<int>(m));
        for (int i = 0; i < 3; ++i) {
            double v = 0;
            range->get_Reference(static_cast<enumRefType>(i + 1), &v);
            // The range stores fractions, the edits show whole percents. Rounding matters: 0.29 *
            // 100.0 comes out just below 29 and would be cut to 28.
            m_levels[i] = RoundToInt(v * 100.0);
        }
    } else {
        if (method)
            method->setCurrentIndex(0);
        if (auto* g = qx::ui::item<QComboBox>(this, P::kGroup))
            g->setCurrentIndex(0);
        m_levels[0] = 10;
        m_levels[1] = 50;
        m_levels[2] = 90;
    }
    for (int i = 0; i < 3; ++i)
        qx::ui::setItemInt(this, kLevelEdits[i], m_levels[i]);
}

// Reverse of the conversion in ShowRangeSettings: index 1 with level 50 writes 0.5 to reference 2.
void QxDialogNewParameter1::SetReference(int index)
{
    if (qx::ComPtr<IRange> range = Range())
        range->put_Reference(static_cast<enumRefType>(index + 1), m_levels[index] / 100.0);
}

// Runs when the edit loses focus. With 90 stored, typing 150 leaves m_levels at 90, puts 90 back
// in the edit and writes 0.9 to the range again; text that isn't a number also restores 90 but
// writes nothing.
void QxDialogNewParameter1::OnLevelEdit(int index)
{
    const std::string text = QxItemText(this, kLevelEdits[index]);
    if (text.find_first_not_of(" \t") == std::string::npos)
        return;  // an empty edit changes nothing
    const std::optional<std::int64_t> v = QxReadItemIntOrBeep(this, kLevelEdits[index]);
    if (v && *v >= 0 && *v <= 100)
        m_levels[index] = static_cast<std::int32_t>(*v);
    qx::ui::setItemInt(this, kLevelEdits[index], m_levels[index]);
    if (v && m_buffer)
        SetReference(index);
}

void QxDialogNewParameter1::OnLevelSpin(int index)
{
    const int step = QxTakeSpinStep(*this);
    if (!step)
        return;
    // Stops at the ends instead of wrapping: 98 with a step of 5 gives 100.
    m_levels[index] = std::clamp(m_levels[index] + step, 0, 100);
    qx::ui::setItemInt(this, kLevelEdits[index], m_levels[index]);
    if (m_buffer)
        SetReference(index);
}

bool QxDialogNewParameter1::onCommand(std::uint32_t id, int code)
{
    const int n = static_cast<int>(id);
    if ((n == P::kSelectAll || n == P::kDeselectAll) && code == qx::ui::BN_CLICKED) {
        if (qx::ComPtr<IRange> range = Range()) {
            qx::ComPtr<ITarnParameters> params;
            if (SUCCEEDED(range->get_Parameters(params.put())) && params)
                params->CheckAll(n == P::kSelectAll ? 1 : 0);
            // CheckAll changes the parameters behind the list, so the list is read again to show
            // their new state.
            FillParameterList();
        }
        return true;
    }
    if (n == P::kList && code == qx::ui::LVN_ITEMCHANGED) {
        auto* item = notifyData<qx::ui::NotifyItem>();
        auto* list = qx::ui::item<qx::ui::ListView>(this, P::kList);
        if (!item || !list || item->row < 0 || !m_buffer)
            return true;
        const bool checked = list->isChecked(item->row);
        qx::ComPtr<IRange> range = Range();
        qx::ComPtr<ITarnParameters> params;
        qx::ComPtr<ITarnParameter> p;
        if (!range || FAILED(range->get_Parameters(params.put())) || !params ||
            FAILED(params->get_Item(qx::Variant::i4(item->row + 1), p.put())) || !p)
            return true;
        // The list sends the same notification for selection and check changes. Comparing with the
        // parameter's own state tells them apart and keeps entries without effect out of m_undo.
        LONG before = 0;
        p->get_Checked(&before);
        if ((before != 0) == checked)
            return true;  // a selection change, not a check
        p->put_Checked(checked ? 1 : 0);
        // Stores the state before the change: ticking a box logs false.
        m_undo.emplace_back(p, !checked);
        return true;
    }
    if (n == P::kMethod && code == qx::ui::CBN_SELCHANGE) {
        if (qx::ComPtr<IRange> range = Range())
            range->put_CalculateReferencesMethod(
                static_cast<CalculateRefMethod>(qx::ui::item<QComboBox>(this, P::kMethod)->currentIndex()));
        return true;
    }
    for (int i = 0; i < 3; ++i) {
        if (n == kLevelEdits[i] && code == qx::ui::EN_KILLFOCUS) {
            OnLevelEdit(i);
            return true;
        }
        if (n == kLevelSpins[i] && code == qx::ui::UDN_DELTAPOS) {
            OnLevelSpin(i);
            return true;
        }
    }
    return Page::onCommand(id, code);
}

std::intptr_t QxDialogNewParameter1::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                                               bool& handled)
{
    if (msg == P::kMsgSelectChannel) {
        handled = true;
        // The casts must mirror those in NotifySelection exactly: wParam was made from an
        // IUnknown*, lParam from an IQxSystemView*. A sender passing a pointer to another base or
        // derived type would have it misread here.
        SelectChannel(reinterpret_cast<IUnknown*>(wParam), reinterpret_cast<IQxSystemView*>(lParam));
        return 0;
    }
    return Page::onMessage(msg, wParam, lParam, handled);
}

void QxDialogNewParameter1::DoOK()
{
    if (refreshHook())
        refreshHook()();
    else if (QxApplication* app = QxGetApp(); app && app->MainFrame())
        app->MainFrame()->RefreshInfoView();
}

// Restores the logged check marks, then cancels the outer page. The flag is set first because that
// page's DoCancel calls back into this one; the second call must return at once.
void QxDialogNewParameter1::DoCancel()
{
    if (m_cancelling)
        return;
    m_cancelling = true;
    // Newest first, so a box toggled twice ends where it began: unticked, then ticked (logs
    // false), then unticked (logs true) is played back as true, then false.
    for (auto it = m_undo.rbegin(); it != m_undo.rend(); ++it)
        it->first->put_Checked(it->second ? 1 : 0);
    m_undo.clear();
    if (auto* page = ancestor<QxDialogNewParameter>(this))
        qx::ui::sendCommand(page, qx::IDCANCEL);
}

void QxDialogNewParameter1::onCancel() { DoCancel(); }

// ---------------------------------------------------------------------------
// QxDialogNewParameter

QxDialogNewParameter::QxDialogNewParameter(QWidget* parent) : Page(&kParameterTemplate, parent)
{
    QxRegisterControlKinds();
    // Created without a parent; addTab in onInitDialog gives it one.
    m_one = new QxDialogNewParameter1(nullptr);
}

QxDialogNewParameter::~QxDialogNewParameter()
{
    // Once the page sits in the tab control, Qt deletes it with its parent. Only a page that never
    // got there, because the dialog was not initialised, is deleted here.
    if (m_one && !m_one->parent())
        delete m_one.data();
}

bool QxDialogNewParameter::onInitDialog()
{
    Page::onInitDialog();
    auto* tree = qx::ui::item<QTreeWidget>(this, P::kTree);
    tree->setHeaderHidden(true);
    m_images = QxTreeImageList();
    m_tree = std::make_unique<QxTreeWidgetTree>(tree, &m_images);
    m_tree->DeleteAllItems();
    std::vector<QxSystem*> systems;
    // A hook replaces the application's open systems entirely. With neither hook nor application
    // the tree stays empty.
    if (systemsHook())
        systems = systemsHook()();
    else if (QxApplication* app = QxGetApp())
        systems = app->OpenSystems();
    // Display nodes read the display's title ("YT1"), as in the Info View.
    QxSystemTreeOptions options;
    options.displayTitle = [](IQxSystemView& view) { return QxWatchDisplayTitle(&view); };
    FillSystemTree(*m_tree, systems, options);
    tree->expandAll();
    // The tabs are made after the tree is filled, and the first selection follows last:
    // NotifySelection does nothing until there is a current tab to receive the message.
    m_tabs = new QTabWidget(this);
    qx::ui::setCtrlId(m_tabs, P::kInnerTab);
    m_tabs->addTab(m_one, qx::ui::loadQString(IDS_TAB_ONE_CHANNEL));
    m_one->create();
    m_tabs->setCurrentIndex(0);
    Place();
    m_tabs->show();
    // The first item is selected (the selection notifies, so the page
    // starts with no data).
    if (tree->topLevelItemCount() > 0)
        tree->setCurrentItem(tree->topLevelItem(0));
    else
        NotifySelection();
    return true;
}

void QxDialogNewParameter::Place()
{
    auto* tree = qx::ui::findItem(this, P::kTree);
    if (!tree || !m_tabs)
        return;
    const QRect t = tree->geometry();
    // QRect::right() is the last column inside the tree, hence the + 1; the 4 is the gap. A tree
    // at x 3 with width 165 ends at 167, so the tabs start at 172. In a page 426 wide they get 426
    // - 1 - 172 = 253 columns, and std::max keeps the width positive when the page is narrower
    // than the tree.
    const int left = t.right() + 1 + 4;
    m_tabs->setGeometry(left, t.top(), std::max(1, width() - 1 - left), t.height());
}

void QxDialogNewParameter::resizeEvent(QResizeEvent* e)
{
    Page::resizeEvent(e);
    // Can run before onInitDialog has made the tabs; Place returns early then.
    Place();
}

// The channel comes from the selected node, the display from its parent node. With no selection,
// or a node without an object, the buffer is null and the inner page shows its hints.
void QxDialogNewParameter::NotifySelection()
{
    if (!m_tabs || !m_tabs->currentWidget())
        return;
    auto* tree = qx::ui::item<QTreeWidget>(this, P::kTree);
    QTreeWidgetItem* item = tree ? tree->currentItem() : nullptr;
    const QxTreeItemData* data = item ? QxTreeWidgetTree::DataOf(item) : nullptr;
    const QxTreeItemData* parentData = item && item->parent() ? QxTreeWidgetTree::DataOf(item->parent()) : nullptr;
    IUnknown* buffer = data && data->object ? data->object.get() : nullptr;
    void* display = parentData ? parentData->display : nullptr;
    qx::ui::sendMessage(m_tabs->currentWidget(), P::kMsgSelectChannel, reinterpret_cast<std::uintptr_t>(buffer),
                        reinterpret_cast<std::intptr_t>(static_cast<IQxSystemView*>(display)));
}

bool QxDialogNewParameter::onCommand(std::uint32_t id, int code)
{
    if (static_cast<int>(id) == P::kTree && code == qx::ui::TVN_SELCHANGED) {
        setNotifyResult(0);
        NotifySelection();
        return true;
    }
    return Page::onCommand(id, code);
}

void QxDialogNewParameter::DoOK()
{
    if (m_one)
        m_one->DoOK();
}

// Cancels from the inside out: the inner page reverts its check marks first, then the enclosing
// dialog gets IDCANCEL. The flag stops the recursion when either step sends the cancel back here.
void QxDialogNewParameter::DoCancel()
{
    if (m_cancelling)
        return;
    m_cancelling = true;
    if (m_one)
        m_one->DoCancel();
    if (auto* dialog = ancestor<qx::ui::Dialog>(this))
        qx::ui::sendCommand(dialog, qx::IDCANCEL);
}
