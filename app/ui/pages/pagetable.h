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
// A factory is registered by a QxPageRegistration for the registration's
// lifetime: a second registration of a slot that holds one is refused (and
// changes nothing), and the slot is empty again when the registration that
// filled it goes. Tests install fake pages the same way.
//
// Threads: the GUI thread only.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

class IQxGenSystemCard;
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

class QxPageRegistration {
public:
    QxPageRegistration(QxPageSlot slot, QxPageFactory factory);
    ~QxPageRegistration();
    QxPageRegistration(const QxPageRegistration&) = delete;
    QxPageRegistration& operator=(const QxPageRegistration&) = delete;

    // False when the slot held a factory already (this one was refused).
    bool Registered() const { return m_registered; }

private:
    QxPageSlot m_slot;
    bool m_registered = false;
};

// Whether the slot holds a factory.
bool QxHasPageFactory(QxPageSlot slot);
// The page of the slot for the owner; null without a factory or when the
// factory made none.
std::unique_ptr<IQxTablePage> QxMakeTablePage(QxPageSlot slot, QWidget* parent, const QxPageOwner& owner);
