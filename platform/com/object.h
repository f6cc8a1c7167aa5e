// Object model of the component layer: reference-counted objects, the module
// object of each component library, the process-wide class table, and
// creation by class id (through the serving library of a component class,
// see below, or the class table).
//
// Writing a class:
//
//   class Thing final : public qx::ComObject<Thing, IThing> { ... members ... };
//   QX_COM_CLASS(Thing, CLSID_Thing, "Lib.Thing.1", "Thing Class");
//
// ComObject implements IUnknown (atomic count, delete at zero), answers the
// ids of the primary interface and of every interface it derives from, then
// ISupportErrorInfo and the further interfaces listed, and counts the object
// in a module (for DllCanUnloadNow): Derived::objectModule(), by default the
// module of the shared object that compiled the constructor. A library whose
// objects may be constructed by inline code compiled elsewhere (a test, a
// client) gives its classes an objectModule() returning its own module from a
// non-inline function. When the primary interface
// derives from IDispatch it also answers GetTypeInfoCount with 0 and the
// other IDispatch members with E_NOTIMPL (a class that really dispatches
// overrides them). QX_COM_CLASS adds the class to its module and to the class
// table when the library is loaded, from whichever source file holds it; the
// module answers the library's DllGetClassObject.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/com.h"

namespace qx {

// ---------------------------------------------------------------------------
// Module object: one per component library.
struct ClassEntry;

class QX_COM_API Module {
public:
    Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    void objectCreated() { live_.fetch_add(1, std::memory_order_relaxed); }
    void objectDestroyed() { live_.fetch_sub(1, std::memory_order_acq_rel); }
    void lock() { locks_.fetch_add(1, std::memory_order_relaxed); }
    void unlock() { locks_.fetch_sub(1, std::memory_order_acq_rel); }
    std::int64_t liveObjects() const { return live_.load(); }
    std::int64_t lockCount() const { return locks_.load(); }

    // S_OK when no object of the module is alive and no lock is held.
    HRESULT canUnloadNow() const;
    // The class factory of a class of this module.
    HRESULT getClassObject(REFCLSID clsid, REFIID iid, void** ppv);

    void addClass(const ClassEntry* entry);
    std::vector<const ClassEntry*> classes() const;

    // The type library this module registers (optional).
    struct TypeLibInfo {
        GUID libid{};
        const char* helpString = nullptr;  // "Bufcore 1.0 Type Library"
        const char* version = "1.0";
    };
    void setTypeLib(const TypeLibInfo& info)
    {
        typeLib_ = info;
        hasTypeLib_ = true;
    }
    bool hasTypeLib() const { return hasTypeLib_; }
    const TypeLibInfo& typeLib() const { return typeLib_; }

private:
    std::atomic<std::int64_t> live_{0};
    std::atomic<std::int64_t> locks_{0};
    mutable std::mutex mutex_;
    std::vector<const ClassEntry*> classes_;
    TypeLibInfo typeLib_;
    bool hasTypeLib_ = false;
};

// The module of the library (or program) this code is compiled into. Hidden
// visibility gives every shared object its own instance.
__attribute__((visibility("hidden"))) inline Module& currentModule()
{
    static Module* module = new Module;  // never destroyed: objects may outlive static teardown
    return *module;
}

// ---------------------------------------------------------------------------
// Class table.
using CreateFunction = HRESULT (*)(REFIID iid, void** ppv);

// Flags of a class's registration.
enum ClassFlags : std::uint32_t {
    ClassNone = 0,
    ClassControl = 1,  // also registers the control keys
};

struct ClassEntry {
    CLSID clsid;
    CreateFunction create;
    const char* progId;            // version-dependent ("Lib.Thing.1")
    const char* description;       // ProgID description ("Thing Class")
    const char* clsidDescription;  // CLSID key description; null: same as description
    std::uint32_t flags;
    Module* module;
    // Controls (ClassControl): the miscellaneous status bits and the
    // toolbox bitmap resource registered for the class.
    std::uint32_t miscStatus = 0x20191;
    int toolboxBitmap = 101;
};

class QX_COM_API ClassTable {
public:
    static ClassTable& instance();
    void add(const ClassEntry* entry);
    // Removes an entry (a library going away).
    void remove(const ClassEntry* entry);
    const ClassEntry* find(REFCLSID clsid) const;

private:
    ClassTable() = default;
    mutable std::mutex mutex_;
    std::vector<const ClassEntry*> entries_;
};

// Registers a class in its module and in the process-wide class table for
// the lifetime of the static object.
class QX_COM_API ClassRegistration {
public:
    explicit ClassRegistration(ClassEntry& entry);
    ~ClassRegistration();
    ClassRegistration(const ClassRegistration&) = delete;
    ClassRegistration& operator=(const ClassRegistration&) = delete;

private:
    ClassEntry* entry_;
};

// A class factory over a create function. Factories are not counted as live
// objects; LockServer counts on the module.
QX_COM_API HRESULT createClassFactory(const ClassEntry* entry, REFIID iid, void** ppv);

// ---------------------------------------------------------------------------
// Objects.
// A small object of the layer itself with one interface (class factories,
// marshalling streams): it answers IUnknown and I, counts atomically and
// deletes itself at zero. It is not counted in any module.
template <class I>
class LocalObject : public I {
public:
    HRESULT QueryInterface(REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == uuid_of<IUnknown>() || iid == uuid_of<I>()) {
            *ppv = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override
    {
        ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0)
            delete this;
        return n;
    }

protected:
    LocalObject() = default;
    virtual ~LocalObject() = default;
    LocalObject(const LocalObject&) = delete;
    LocalObject& operator=(const LocalObject&) = delete;

private:
    std::atomic<ULONG> refs_{0};
};

template <class I, bool IsDispatch = std::is_base_of_v<IDispatch, I>>
class DispatchStub : public I {};

// Dual interfaces: no type information is served; nobody invokes these
// objects by dispatch id.
template <class I>
class DispatchStub<I, true> : public I {
public:
    HRESULT GetTypeInfoCount(std::uint32_t* pctinfo) override
    {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(std::uint32_t, LCID, ITypeInfo** pptinfo) override
    {
        if (pptinfo)
            *pptinfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, std::uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, std::uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, std::uint32_t*) override
    {
        return E_NOTIMPL;
    }
};

template <class Derived, class Primary, class... Others>
class ComObject : public DispatchStub<Primary>, public ISupportErrorInfo, public Others... {
public:
    using PrimaryInterface = Primary;

    ComObject() : module_(&Derived::objectModule()) { module_->objectCreated(); }
    virtual ~ComObject() { module_->objectDestroyed(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT QueryInterface(REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (interfaceChainHas<Primary>(iid)) {
            *ppv = static_cast<Primary*>(this);
        } else if (iid == uuid_of<ISupportErrorInfo>()) {
            *ppv = static_cast<ISupportErrorInfo*>(this);
        } else if (!(queryOther<Others>(iid, ppv) || ...)) {
            if (!static_cast<Derived*>(this)->queryExtra(iid, ppv))
                return E_NOINTERFACE;
        }
        static_cast<IUnknown*>(*ppv)->AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override
    {
        ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override { return iid == uuid_of<Primary>() ? S_OK : S_FALSE; }

    // The object's identity (IUnknown) and its primary interface, not AddRef'd.
    IUnknown* identity() { return static_cast<Primary*>(this); }
    Primary* primary() { return static_cast<Primary*>(this); }

    // Creates an object (count 0) and queries `iid` from it; the object is
    // destroyed again when the query fails.
    template <class... Args>
    static HRESULT createInstance(REFIID iid, void** ppv, Args&&... args)
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        Derived* obj = new (std::nothrow) Derived(std::forward<Args>(args)...);
        if (!obj)
            return E_OUTOFMEMORY;
        obj->AddRef();
        HRESULT hr = obj->QueryInterface(iid, ppv);
        obj->Release();
        return hr;
    }
    // Creates an object and returns it with one reference.
    template <class... Args>
    static ComPtr<Derived> create(Args&&... args)
    {
        Derived* obj = new (std::nothrow) Derived(std::forward<Args>(args)...);
        if (!obj)
            return {};
        return ComPtr<Derived>(obj);
    }
    // The create function of the class table.
    static HRESULT classCreate(REFIID iid, void** ppv) { return createInstance(iid, ppv); }

    // The module the object is counted in. A library's classes name their
    // library's module here (through a base class of the library) so that an
    // object counts there whichever shared object instantiated this code.
    static Module& objectModule() { return currentModule(); }
    // Moves the object's count to another module.
    void countIn(Module& m)
    {
        if (&m == module_)
            return;
        m.objectCreated();
        module_->objectDestroyed();
        module_ = &m;
    }

    // Hook for interfaces answered in another way: a class declares its own
    // public queryExtra and returns true with *ppv set (not AddRef'd).
    bool queryExtra(REFIID, void**) { return false; }

private:
    template <class O>
    bool queryOther(REFIID iid, void** ppv)
    {
        if (!interfaceChainHas<O>(iid))
            return false;
        *ppv = static_cast<O*>(this);
        return true;
    }

    std::atomic<ULONG> refs_{0};
    Module* module_;
};

// ---------------------------------------------------------------------------
// Creation by class id.
//
// A class of one of the program's component libraries is served by that
// library, whether or not the calling binary was linked with it: the layer
// knows from a built-in table which library serves the class, loads that
// library on first use from the program's library folder by absolute path
// (it then stays loaded), and asks the library's DllGetClassObject for the
// class factory. Any other class id is looked up in the class table, which
// holds the classes registered by the binaries already loaded. The registry
// is never consulted and no library is loaded by a registered path.
inline constexpr std::uint32_t CLSCTX_INPROC_SERVER = 1;
inline constexpr std::uint32_t CLSCTX_ALL = 0x17;

// Module name of the component library that serves `clsid` ("bufcore"), or
// null when no library of the program serves it.
QX_COM_API const char* servingModule(REFCLSID clsid);
// The class object of a class that servingModule names, from its library's
// DllGetClassObject (the library is loaded when needed). REGDB_E_CLASSNOTREG
// for any other class id, CO_E_DLLNOTFOUND when the library cannot be loaded
// or exports no DllGetClassObject.
QX_COM_API HRESULT servedClassObject(REFCLSID clsid, REFIID iid, void** ppv);

// The server entry points every component library exports under these plain
// C names (looked up with dlsym on that library's own handle; inside a
// library, calls bind to its own definitions).
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

}  // namespace qx

QX_COM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t clsctx, REFIID iid, void** ppv);
QX_COM_API HRESULT CoGetClassObject(REFCLSID clsid, std::uint32_t clsctx, void* reserved, REFIID iid, void** ppv);

// Apartments do not exist here: these only count per thread, so that every
// CoUninitialize matches an initialisation.
inline constexpr std::uint32_t COINIT_MULTITHREADED = 0;
inline constexpr std::uint32_t COINIT_APARTMENTTHREADED = 2;
QX_COM_API HRESULT CoInitialize(void* reserved);
QX_COM_API HRESULT CoInitializeEx(void* reserved, std::uint32_t coinit);
QX_COM_API void CoUninitialize();
QX_COM_API HRESULT OleInitialize(void* reserved);
QX_COM_API void OleUninitialize();
namespace qx {
// Initialisations of the calling thread not yet matched by an uninitialise.
QX_COM_API int comInitCount();
}  // namespace qx

#define QX_COM_CONCAT2(a, b) a##b
#define QX_COM_CONCAT(a, b) QX_COM_CONCAT2(a, b)

// Registers class `Class` (a ComObject) under `clsid`. Optional trailing
// arguments: the CLSID key's description (when it differs) and ClassFlags.
#define QX_COM_CLASS(Class, clsid, progId, description) \
    QX_COM_CLASS_EX(Class, clsid, progId, description, nullptr, ::qx::ClassNone)

#define QX_COM_CLASS_EX(Class, clsid, progId, description, clsidDescription, flags)                                \
    namespace {                                                                                                    \
    ::qx::ClassEntry QX_COM_CONCAT(qxClassEntry_, Class){                                                          \
        clsid, &Class::classCreate, progId, description, clsidDescription, flags, &::qx::currentModule()};         \
    const ::qx::ClassRegistration QX_COM_CONCAT(qxClassRegistration_, Class){QX_COM_CONCAT(qxClassEntry_, Class)}; \
    }
