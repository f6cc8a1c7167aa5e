#include "app/ui/pages/pagetable.h"

#include <array>
#include <cstddef>

namespace {

constexpr std::size_t kSlotCount = 6;

std::array<QxPageFactory, kSlotCount>& table()
{
    static std::array<QxPageFactory, kSlotCount> factories;
    return factories;
}

QxPageFactory& slotOf(QxPageSlot slot) { return table()[static_cast<std::size_t>(slot)]; }

}  // namespace

QxPageRegistration::QxPageRegistration(QxPageSlot slot, QxPageFactory factory) : m_slot(slot)
{
    QxPageFactory& f = slotOf(slot);
    if (f || !factory)
        return;
    f = std::move(factory);
    m_registered = true;
}

QxPageRegistration::~QxPageRegistration()
{
    if (m_registered)
        slotOf(m_slot) = nullptr;
}

bool QxHasPageFactory(QxPageSlot slot) { return static_cast<bool>(slotOf(slot)); }

std::unique_ptr<IQxTablePage> QxMakeTablePage(QxPageSlot slot, QWidget* parent, const QxPageOwner& owner)
{
    // A copy: a factory that registers or unregisters on the way changes
    // the table, not the call.
    const QxPageFactory f = slotOf(slot);
    if (!f)
        return nullptr;
    std::unique_ptr<IQxTablePage> page = f(parent, owner);
    if (page && !page->Widget())
        return nullptr;
    return page;
}
