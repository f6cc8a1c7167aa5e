/*
 * Creates components by class id and keeps the two lists behind that: a class list per module and
 * one process-wide table, both filled by ClassRegistration objects. Creation asks first whether a
 * component library serves the id and goes through that library's class factory; other ids are
 * looked up in the table and their create function is called. Both lists hold bare pointers, so an
 * entry must stay valid while it is listed. Mutexes guard the lists, while initialisation counts
 * are per thread.
 */
#include "platform/com/object.h"

#include <algorithm>

namespace qx {

Module::Module() = default;

HRESULT Module::canUnloadNow() const { return live_.load() == 0 && locks_.load() == 0 ? S_OK : S_FALSE; }

void Module::addClass(const ClassEntry* entry)
{
    std::lock_guard g(mutex_);
    classes_.push_back(entry);
}

std::vector<const ClassEntry*> Module::classes() const
{
    // Returns a copy, so callers walk the list without holding the mutex while they create
    // factories or write keys.
    std::lock_guard g(mutex_);
    return classes_;
}

// Takes the first match in registration order, whereas ClassTable::find takes the last.
HRESULT Module::getClassObject(REFCLSID clsid, REFIID iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (const ClassEntry* e : classes())
        if (e->clsid == clsid)
            return createClassFactory(e, iid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

ClassTable& ClassTable::instance()
{
    static ClassTable* table = new ClassTable;  // outlives every static registration
    return *table;
}

void ClassTable::add(const ClassEntry* entry)
{
    std::lock_guard g(mutex_);
    entries_.push_back(entry);
}

void ClassTable::remove(const ClassEntry* entry)
{
    std::lock_guard g(mutex_);
    // Compares entry addresses, not class ids: if two entries share an id, removing the newer
    // makes find return the older again.
    entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
}

const ClassEntry* ClassTable::find(REFCLSID clsid) const
{
    std::lock_guard g(mutex_);
    // The most recent registration of a class id wins.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if ((*it)->clsid == clsid)
            return *it;
    return nullptr;
}

ClassRegistration::ClassRegistration(ClassEntry& entry) : entry_(&entry)
{
    if (entry.module)
        entry.module->addClass(&entry);
    ClassTable::instance().add(&entry);
}

ClassRegistration::~ClassRegistration() { ClassTable::instance().remove(entry_); }

namespace {

class ClassFactory final : public LocalObject<IClassFactory> {
public:
    explicit ClassFactory(const ClassEntry* entry) : entry_(entry) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return entry_->create(iid, ppv);
    }
    // An entry without a module has nothing to count on, yet the call still succeeds.
    HRESULT LockServer(bool lock) override
    {
        if (entry_->module) {
            if (lock)
                entry_->module->lock();
            else
                entry_->module->unlock();
        }
        return S_OK;
    }

private:
    const ClassEntry* entry_;
};

thread_local int tlsComInit = 0;

}  // namespace

HRESULT createClassFactory(const ClassEntry* entry, REFIID iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!entry)
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* f = new (std::nothrow) ClassFactory(entry);
    if (!f)
        return E_OUTOFMEMORY;
    // The count starts at zero. With this temporary reference a successful query leaves the caller
    // one (0, 1, 2, 1), and after a failed query Release deletes the factory (0, 1, 0).
    f->AddRef();
    HRESULT hr = f->QueryInterface(iid, ppv);
    f->Release();
    return hr;
}

int comInitCount() { return tlsComInit; }

}  // namespace qx

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t, REFIID iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // A served id never falls back to the class table, even when its library cannot be loaded.
    // Aggregation is refused before the library is asked for anything.
    if (qx::servingModule(clsid)) {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        qx::ComPtr<IClassFactory> factory;
        const HRESULT hr = qx::servedClassObject(clsid, qx::uuid_of<IClassFactory>(), factory.putVoid());
        if (FAILED(hr))
            return hr;
        return factory->CreateInstance(nullptr, iid, ppv);
    }
    const qx::ClassEntry* e = qx::ClassTable::instance().find(clsid);
    if (!e)
        return REGDB_E_CLASSNOTREG;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    return e->create(iid, ppv);
}

HRESULT CoGetClassObject(REFCLSID clsid, std::uint32_t, void*, REFIID iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (qx::servingModule(clsid))
        return qx::servedClassObject(clsid, iid, ppv);
    const qx::ClassEntry* e = qx::ClassTable::instance().find(clsid);
    if (!e)
        return REGDB_E_CLASSNOTREG;
    return qx::createClassFactory(e, iid, ppv);
}

// The first initialisation of a thread answers S_OK, later ones S_FALSE.
HRESULT CoInitialize(void*) { return qx::tlsComInit++ == 0 ? S_OK : S_FALSE; }
HRESULT CoInitializeEx(void*, std::uint32_t) { return CoInitialize(nullptr); }
// Stops at zero, so a surplus call cannot make a later first initialisation answer S_FALSE. Two
// initialisations give S_OK and S_FALSE, and two calls here bring the count back to 0.
void CoUninitialize()
{
    if (qx::tlsComInit > 0)
        --qx::tlsComInit;
}
HRESULT OleInitialize(void*) { return CoInitialize(nullptr); }
void OleUninitialize() { CoUninitialize(); }
