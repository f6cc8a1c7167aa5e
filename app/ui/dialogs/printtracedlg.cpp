/*
 * Lists the traces of a view with their print colors and lets the user change them before
 * printing. QxPrintTraceRows gathers name and channel pairs from whichever kind of view it is
 * given, and QxTraceListCtrl keeps the channel pointer in each row. RowDelegate reads the color
 * from the channel while painting, so a change needs no more than a repaint of the list. Colors
 * are written to the channels at once, and the view is redrawn after the dialog has closed.
 */
#include "app/ui/dialogs/printtracedlg.h"

#include <QHeaderView>
#include <QPainter>

#include "app/display/ffttrace.h"
#include "app/display/fftview.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/channel.h"
#include "app/model/systemview.h"
#include "app/signals/directbuffer.h"
#include "app/ui/controls/controlkinds.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/appfont.h"
#include "platform/ui/controls.h"
#include "platform/ui/widgetservices.h"

namespace {

// The item data role under which AddRow stores the channel pointer and ChannelAt reads it back.
constexpr int kChannelRole = Qt::UserRole + 30;
constexpr qx::ui::Ctl kTraceList = QxCtl::Kind(40);

const qx::ui::ControlDef kControls[] = {
    {QxPrintTraceIds::kList, kTraceList, "", 7, 7, 150, 120, 0},
    {QxPrintTraceIds::kChange, qx::ui::Ctl::PushButton, "Change", 165, 7, 50, 14, 0},
    {QxPrintTraceIds::kContinue, qx::ui::Ctl::DefPushButton, "Continue", 165, 25, 50, 14, 0},
};
const qx::ui::DialogTemplate kTemplate{QxPrintTraceIds::IDD, "Print Trace Colors", 222, 134, kControls};

// Makes the list's control kind known, so that the template can create a QxTraceListCtrl. The
// static local runs the registration once, however many dialogs are opened.
void registerKind()
{
    static const bool once = [] {
        qx::ui::registerControlKind(
            kTraceList, [](QWidget* parent, const qx::ui::ControlDef&) { return new QxTraceListCtrl(parent); });
        return true;
    }();
    (void)once;
}

// Draws the rows as the list's owner.
class RowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cast relies on the delegate being created with the list as its parent, as
        // QxTraceListCtrl's constructor does.
        auto* list = static_cast<const QxTraceListCtrl*>(parent());
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        // The current row is grey as well as the selected ones, so AddRow can mark a row by focus
        // without selecting it.
        const bool focused = list->currentIndex().row() == index.row() && list->currentIndex().isValid();
        p->save();
        p->fillRect(r, (selected || focused) ? QColor(192, 192, 192) : QColor(Qt::white));
        if (index.column() == 0) {
            p->setPen(Qt::black);
            p->drawText(r, Qt::AlignCenter, index.data().toString().left(QxTraceListCtrl::kMaxNameChars));
        } else if (auto* ch = list->ChannelAt(index.row())) {
            QPen pen(qx::colorFromOle(ch->GetPrintColor()), 2);
            pen.setCapStyle(Qt::FlatCap);
            p->setPen(pen);
            const int y = r.top() + r.height() / 2;
            p->drawLine(r.left(), y, r.right() + 1, y);
        }
        p->restore();
    }
};

}  // namespace

// Tries the view's possible types in turn and uses the first that fits. A null view, or one of
// another type, gives an empty list.
std::vector<QxPrintTraceRow> QxPrintTraceRows(qx::ui::View* view)
{
    std::vector<QxPrintTraceRow> rows;
    if (auto* display = dynamic_cast<QxDisplay*>(view)) {
        for (std::size_t i = 0; i < display->GetTraceCount(); ++i) {
            QxTrace* t = display->GetTrace(i);
            // Hidden traces and traces without a channel are left out: the first are not on
            // display, and the second have no print color to change.
            if (t && t->IsVisible() && t->GetChannel())
                rows.push_back({t->GetChannelName(false), t->GetChannel()});
        }
    } else if (auto* spectra = dynamic_cast<QxAxView*>(view)) {
        for (std::size_t i = 0; i < spectra->GetTraceCount(); ++i) {
            const CAxTrace* t = spectra->GetTrace(i);
            // The source is checked before the cast, and a source whose channel is no QxChannel
            // yields null and gets no row.
            IDirectQuillscanBuffer* b = t ? t->GetSource() : nullptr;
            if (auto* ch = b ? dynamic_cast<QxChannel*>(b->GetChannel(false)) : nullptr)
                rows.push_back({ch->GetDisplayName(false), ch});
        }
    } else if (auto* sources = dynamic_cast<IQxTraceSourceView*>(view)) {
        for (IDirectQuillscanBuffer* b : sources->GetTraceSources())
            if (auto* ch = b ? dynamic_cast<QxChannel*>(b->GetChannel(false)) : nullptr)
                rows.push_back({ch->GetDisplayName(false), ch});
    }
    return rows;
}

QxTraceListCtrl::QxTraceListCtrl(QWidget* parent) : qx::ui::ListView(parent)
{
    setColumns({QStringLiteral("Trace"), QStringLiteral("Color")});
    header()->resizeSection(0, 72);
    header()->resizeSection(1, 70);
    header()->setDefaultAlignment(Qt::AlignCenter);
    header()->setStretchLastSection(false);
    setItemDelegate(new RowDelegate(this));
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
}

bool QxTraceListCtrl::AddRow(const std::string& name, QxChannel* channel, bool selected, bool focused)
{
    // The second column's text stays empty because RowDelegate draws the color line there.
    const int row = addItem({QString::fromStdString(name), QString()});
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item)
        return false;
    // The pointer is kept as a plain integer, which owns nothing: the channel has to outlive the
    // row.
    item->setData(0, kChannelRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(channel)));
    item->setSelected(selected);
    // NoUpdate makes the row current without touching the selection that was set just before.
    if (focused)
        setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    return true;
}

// Gives null for a row that does not exist, since topLevelItem returns null outside the list; the
// delegate and ChangeSelected rely on it.
QxChannel* QxTraceListCtrl::ChannelAt(int row) const
{
    QTreeWidgetItem* item = topLevelItem(row);
    return item ? reinterpret_cast<QxChannel*>(item->data(0, kChannelRole).value<quintptr>()) : nullptr;
}

int QxTraceListCtrl::SelectedRow() const
{
    const QList<QTreeWidgetItem*> s = selectedItems();
    return s.isEmpty() ? -1 : indexOfTopLevelItem(s.front());
}

// The comma expression registers the control kinds before the base constructor receives the
// template that names them.
QxPrintTraceDlg::QxPrintTraceDlg(qx::ui::View* view, QWidget* parent)
    : Dialog((QxRegisterControlKinds(), registerKind(), &kTemplate), parent), m_view(view)
{}

QxTraceListCtrl* QxPrintTraceDlg::List() const { return qx::ui::item<QxTraceListCtrl>(this, QxPrintTraceIds::kList); }

bool QxPrintTraceDlg::onInitDialog()
{
    if (QxTraceListCtrl* list = List())
        for (const QxPrintTraceRow& r : QxPrintTraceRows(m_view))
            list->AddRow(r.name, r.channel);
    return Dialog::onInitDialog();
}

// Changes the color of the selected row's channel directly. There is no pending state, so closing
// the dialog by any route keeps the colors chosen so far.
void QxPrintTraceDlg::ChangeSelected()
{
    QxTraceListCtrl* list = List();
    // A missing list, an empty selection (-1) and a row without a channel all end in a null
    // channel and a quiet return.
    const int row = list ? list->SelectedRow() : -1;
    QxChannel* channel = row >= 0 ? list->ChannelAt(row) : nullptr;
    if (!channel)
        return;
    const std::optional<QColor> chosen =
        qx::ui::dialogService().color(this, qx::colorFromOle(channel->GetPrintColor()));
    // A cancelled color dialog gives no value and leaves the channel as it was; the conversions go
    // between the stored OLE color and QColor.
    if (chosen && chosen->isValid())
        channel->SetPrintColor(qx::oleFromColor(*chosen));
    list->viewport()->repaint();
}

bool QxPrintTraceDlg::onCommand(std::uint32_t id, int code)
{
    if (id == QxPrintTraceIds::kChange && code == qx::ui::BN_CLICKED) {
        ChangeSelected();
        return true;
    }
    if (id == QxPrintTraceIds::kList && code == qx::ui::NM_DBLCLK) {
        ChangeSelected();
        return true;
    }
    if (id == QxPrintTraceIds::kContinue && code == qx::ui::BN_CLICKED) {
        // Nothing has to be saved here, because ChangeSelected has already written the colors.
        endDialog(QxPrintTraceIds::kContinue);
        return true;
    }
    return Dialog::onCommand(id, code);
}

void QxShowPrintTraceColors(qx::ui::View* view, QWidget* parent)
{
    {
        // The inner scope destroys the dialog before the view is redrawn.
        QxPrintTraceDlg dialog(view, parent);
        dialog.doModal();
    }
    // A system view is asked to repaint through its own interface; any other view that is a widget
    // gets a normal Qt update.
    if (auto* v = dynamic_cast<IQxSystemView*>(view))
        v->Repaint();
    else if (auto* w = dynamic_cast<QWidget*>(view))
        w->update();
}
