/*
 * Maps the program's own control kinds to factory functions, through which the template builder
 * makes the widgets. A factory receives the parent widget and the template's definition, applies
 * the text and flags its kind supports, and returns a new widget that the parent owns.
 * Registration must come before a template naming these kinds is built.
 */
#include "app/ui/controls/controlkinds.h"

#include <mutex>

#include "app/ui/controls/channelscombo.h"
#include "app/ui/controls/channelslist.h"
#include "app/ui/controls/combobox.h"
#include "app/ui/controls/flexgrid.h"
#include "app/ui/controls/label.h"
#include "app/ui/controls/smartbutton.h"
#include "app/ui/controls/smartedit.h"

namespace {

namespace F = qx::ui::CtlFlag;

Qt::Alignment horizontalAlignment(std::uint32_t flags)
{
    // AlignRight wins when both flags are set; with neither, the text is left-aligned.
    if (flags & F::AlignRight)
        return Qt::AlignRight;
    if (flags & F::AlignCenter)
        return Qt::AlignHCenter;
    return Qt::AlignLeft;
}

}  // namespace

void QxRegisterControlKinds()
{
    static std::once_flag once;
    // The factories are registered once per process, even when several callers arrive together.
    std::call_once(once, [] {
        qx::ui::registerControlKind(QxCtl::SmartEdit, [](QWidget* parent, const qx::ui::ControlDef& d) {
            auto* e = new QxSmartEdit(parent);
            e->setText(QString::fromUtf8(d.text ? d.text : ""));
            e->setReadOnly(d.flags & F::ReadOnly);
            e->setAlignment(horizontalAlignment(d.flags) | Qt::AlignVCenter);
            return e;
        });
        qx::ui::registerControlKind(QxCtl::SmartButton, [](QWidget* parent, const qx::ui::ControlDef& d) {
            return new QxSmartButton(QString::fromUtf8(d.text ? d.text : ""), parent);
        });
        qx::ui::registerControlKind(QxCtl::OwnerDrawCombo, [](QWidget* parent, const qx::ui::ControlDef& d) {
            auto* c = new QxComboBox(parent);
            // The flag is left on the widget as a dynamic property before the box is handed out,
            // so it is there before the first entry is added.
            if (d.flags & F::Sorted)
                c->setProperty("qx.sorted", true);
            return c;
        });
        qx::ui::registerControlKind(QxCtl::ColorLabel, [](QWidget* parent, const qx::ui::ControlDef& d) {
            return new CLabel(QString::fromUtf8(d.text ? d.text : ""), parent);
        });
        qx::ui::registerControlKind(QxCtl::HyperLink, [](QWidget* parent, const qx::ui::ControlDef& d) {
            auto* l = new CHyperLink(parent);
            // Alignment comes before the text, because setText sizes the link at once and uses the
            // alignment to choose which edge or centre stays in place.
            l->SetAlignment(horizontalAlignment(d.flags) | Qt::AlignVCenter);
            l->setText(QString::fromUtf8(d.text ? d.text : ""));
            return l;
        });
        qx::ui::registerControlKind(QxCtl::ChannelsCombo, [](QWidget* parent, const qx::ui::ControlDef& d) {
            auto* c = new QxChannelsComboBox(parent);
            if (d.flags & F::Sorted)
                c->setProperty("qx.sorted", true);
            return c;
        });
        qx::ui::registerControlKind(QxCtl::ChannelsList, [](QWidget* parent, const qx::ui::ControlDef&) {
            return new QxChannelsListCtrl(parent);
        });
        qx::ui::registerControlKind(QxCtl::FlexGrid,
                                    [](QWidget* parent, const qx::ui::ControlDef&) { return new CMSFlexGrid(parent); });
    });
}
