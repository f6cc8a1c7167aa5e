/*
 * Fills page slots through scoped registrations and makes pages from the factory a slot holds. A
 * request runs from the context to its table and on to the slot's factory; a missing link at any
 * step gives null, so a caller has one result to check.
 */
#include "app/ui/pages/pagetable.h"

#include "app/model/appcontext.h"

QxPageRegistration::QxPageRegistration(QxPageTable& table, QxPageSlot slot, QxPageFactory factory)
    : m_table(table), m_slot(slot)
{
    QxPageFactory& f = m_table.Slot(slot);
    // An occupied slot or an empty factory leaves m_registered false, and the destructor then
    // leaves the slot alone, so a refused registration cannot remove the earlier one's factory.
    if (f || !factory)
        return;
    f = std::move(factory);
    m_registered = true;
}

QxPageRegistration::~QxPageRegistration()
{
    if (m_registered)
        m_table.Slot(m_slot) = nullptr;
}

bool QxPageTable::Has(QxPageSlot slot) const { return static_cast<bool>(Slot(slot)); }

std::unique_ptr<IQxTablePage> QxPageTable::Make(QxPageSlot slot, QWidget* parent, const QxPageOwner& owner) const
{
    // A copy: a factory that registers or unregisters on the way changes
    // the table, not the call.
    const QxPageFactory f = Slot(slot);
    if (!f)
        return nullptr;
    std::unique_ptr<IQxTablePage> page = f(parent, owner);
    // A page without a widget counts as not made; the unique_ptr destroys it on return.
    if (page && !page->Widget())
        return nullptr;
    return page;
}

bool QxHasPageFactory(const QxAppContext* context, QxPageSlot slot)
{
    const QxPageTable* table = context ? context->PageTable() : nullptr;
    return table && table->Has(slot);
}

std::unique_ptr<IQxTablePage> QxMakeTablePage(const QxAppContext* context, QxPageSlot slot, QWidget* parent,
                                              const QxPageOwner& owner)
{
    const QxPageTable* table = context ? context->PageTable() : nullptr;
    return table ? table->Make(slot, parent, owner) : nullptr;
}
