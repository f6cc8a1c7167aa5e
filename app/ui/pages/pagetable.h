#pragma once
// The page table: property pages that a bar shows but another part of the
// program builds. Each named slot holds at most one factory, which makes the
// page for its owner or answers none (the page cannot be made). A bar asks
// the table for the page of a slot; an empty slot answers none as well, so
// a bar treats a missing factory as a page that cannot be made.
//
// Slots:
//   GeneratorCard    the card page of a generator system (owner: the
//                    system and its generator card)
//   GeneratorOutput  the page of one generator output (owner: the system,
//                    its generator card and the output index)
//   AwgInput         the input page of a generator waveform channel (owner:
//                    the channel)
//   NewEquation, NewPredefined, NewStandard
//                    the generator kind pages of the New dialog (owner: the
//                    active system); such a page also implements
//                    IQxNewKindPage (newdialog.h), whose OnNewOK does its work
//
// The table is an object of the program's (the application owns one and
// provides it in its context, `QxAppContext::PageTable`); a bar reaches it
// through its system's context, and without a context (or a table) every
// slot is empty.
//
// A factory is registered by a QxPageRegistration in a table for the
// registration's lifetime: a second registration of a slot that holds one
// is refused (and changes nothing), and the slot is empty again when the
// registration that filled it goes. Tests register fake pages the same way.
//
// Threads: the GUI thread only.
#include <QWidget>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class IQxGenSystemCard;
class QxAppContext;
class QxChannel;
class QxSystem;

enum class QxPageSlot : std::uint8_t {
    GeneratorCard,
    GeneratorOutput,
    AwgInput,
    NewEquation,
    NewPredefined,
    NewStandard,
};

// A page made through the table. The page is a widget of its own (the
// object behind Widget(), usually the page itself), a Qt child of the
// parent the factory got; deleting the page removes its window.
class IQxTablePage {
public:
    virtual ~IQxTablePage() = default;
    virtual QWidget* Widget() = 0;
    // What the bar's refresh asks of the page (a generator card page
    // refreshes, an output page refills its source list).
    virtual void Refresh() = 0;
};

struct QxPageOwner {
    QxSystem* system = nullptr;
    IQxGenSystemCard* generator = nullptr;
    QxChannel* channel = nullptr;
    std::int32_t index = -1;  // the output of a generator output page
};

// Makes the page as a child of `parent`; null when it cannot be made.
using QxPageFactory = std::function<std::unique_ptr<IQxTablePage>(QWidget* parent, const QxPageOwner& owner)>;

class QxPageTable {
public:
    QxPageTable() = default;
    QxPageTable(const QxPageTable&) = delete;
    QxPageTable& operator=(const QxPageTable&) = delete;

    // Whether the slot holds a factory.
    bool Has(QxPageSlot slot) const;
    // The page of the slot for the owner; null without a factory or when
    // the factory made none.
    std::unique_ptr<IQxTablePage> Make(QxPageSlot slot, QWidget* parent, const QxPageOwner& owner) const;

private:
    friend class QxPageRegistration;
    static constexpr std::size_t kSlotCount = 6;
    QxPageFactory& Slot(QxPageSlot slot) { return m_factories[static_cast<std::size_t>(slot)]; }
    const QxPageFactory& Slot(QxPageSlot slot) const { return m_factories[static_cast<std::size_t>(slot)]; }

    std::array<QxPageFactory, kSlotCount> m_factories;
};

// Fills a slot of `table`, which outlives the registration.
class QxPageRegistration {
public:
    QxPageRegistration(QxPageTable& table, QxPageSlot slot, QxPageFactory factory);
    ~QxPageRegistration();
    QxPageRegistration(const QxPageRegistration&) = delete;
    QxPageRegistration& operator=(const QxPageRegistration&) = delete;

    // False when the slot held a factory already (this one was refused).
    bool Registered() const { return m_registered; }

private:
    QxPageTable& m_table;
    QxPageSlot m_slot;
    bool m_registered = false;
};

// The table of `context` asked as above; false and null without a context
// or a table.
bool QxHasPageFactory(const QxAppContext* context, QxPageSlot slot);
std::unique_ptr<IQxTablePage> QxMakeTablePage(const QxAppContext* context, QxPageSlot slot, QWidget* parent,
                                              const QxPageOwner& owner);
