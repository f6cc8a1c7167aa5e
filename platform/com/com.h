// The component layer: the small set of component-object types that the
// component libraries (signal buffers, spectrum, display control) publish
// their interfaces with. Interfaces are C++ abstract classes called through
// the vtable; results are HRESULT codes; texts are BSTRs of char16_t.
//
// The basic types live in the global namespace, as callers of a component
// interface expect them there; helpers (smart pointers, RAII texts) live in
// namespace qx.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#define QX_COM_API __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Scalar types of the interfaces. "long" of the interface language is 32-bit
// here (never the 64-bit C++ long).
using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using BYTE = std::uint8_t;
using DISPID = std::int32_t;
using LCID = std::uint32_t;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using OLE_COLOR = std::uint32_t;
using OLECHAR = char16_t;
using BSTR = char16_t*;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// ---------------------------------------------------------------------------
// Result codes.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT OLE_E_NOCONNECTION = static_cast<HRESULT>(0x80040004u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202u);
inline constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// ---------------------------------------------------------------------------
// GUID with the field layout of the interface language: u32, u16, u16, u8[8].
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i])
                return false;
        return true;
    }
};
static_assert(sizeof(GUID) == 16);
static_assert(offsetof(GUID, Data2) == 4 && offsetof(GUID, Data3) == 6 && offsetof(GUID, Data4) == 8);

using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace qx {

namespace guid_detail {
constexpr int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}  // namespace guid_detail

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces.
// Returns false (out untouched) for anything else.
constexpr bool parseGuid(std::string_view text, GUID& out)
{
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}')
            return false;
        text = text.substr(1, 36);
    }
    if (text.size() != 36)
        return false;
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return false;
    std::uint8_t bytes[16]{};
    int n = 0;
    for (std::size_t i = 0; i < 36;) {
        if (text[i] == '-') {
            ++i;
            continue;
        }
        int hi = guid_detail::hexValue(text[i]);
        int lo = guid_detail::hexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    GUID g{};
    g.Data1 =
        (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) | bytes[3];
    g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = bytes[8 + i];
    out = g;
    return true;
}

// A GUID from a literal; a malformed literal does not compile when used in a
// constant expression.
consteval GUID guid(std::string_view text)
{
    GUID g{};
    if (!parseGuid(text, g))
        throw "malformed GUID literal";
    return g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex digits.
QX_COM_API std::string formatGuid(const GUID& g);

// Interface identity: every interface specialises this trait once (with
// QX_DECLARE_INTERFACE below), naming its id and the interface it derives
// from (void for IUnknown).
template <class T>
struct interface_traits;

template <class T>
constexpr const GUID& uuid_of()
{
    return interface_traits<std::remove_cv_t<T>>::iid;
}

// True when `iid` names T or one of the interfaces T derives from.
template <class T>
constexpr bool interfaceChainHas(const GUID& iid)
{
    if (iid == interface_traits<T>::iid)
        return true;
    using Base = typename interface_traits<T>::base;
    if constexpr (std::is_void_v<Base>)
        return false;
    else
        return interfaceChainHas<Base>(iid);
}

}  // namespace qx

#define QX_DECLARE_INTERFACE(Iface, BaseIface, text) \
    template <>                                      \
    struct qx::interface_traits<Iface> {             \
        static constexpr GUID iid = qx::guid(text);  \
        using base = BaseIface;                      \
    }

// ---------------------------------------------------------------------------
// Standard interfaces.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
QX_DECLARE_INTERFACE(IUnknown, void, "00000000-0000-0000-C000-000000000046");

struct ITypeInfo;  // never served: no type information exists here

struct VARIANT;

struct DISPPARAMS {
    VARIANT* rgvarg;  // arguments in reverse order
    DISPID* rgdispidNamedArgs;
    std::uint32_t cArgs;
    std::uint32_t cNamedArgs;
};

struct EXCEPINFO {
    std::uint16_t wCode;
    std::uint16_t wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    std::uint32_t dwHelpContext;
    void* pvReserved;
    void* pfnDeferredFillIn;
    HRESULT scode;
};

inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_NEWENUM = -4;

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(std::uint32_t* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(std::uint32_t itinfo, LCID lcid, ITypeInfo** pptinfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, OLECHAR** names, std::uint32_t count, LCID lcid, DISPID* dispids) = 0;
    virtual HRESULT Invoke(DISPID dispid, REFIID riid, LCID lcid, std::uint16_t flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepinfo, std::uint32_t* argErr) = 0;

protected:
    ~IDispatch() = default;
};
QX_DECLARE_INTERFACE(IDispatch, IUnknown, "00020400-0000-0000-C000-000000000046");

struct ISupportErrorInfo : IUnknown {
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};
QX_DECLARE_INTERFACE(ISupportErrorInfo, IUnknown, "DF0B3D60-548F-101B-8E65-08002B2BD119");

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};
QX_DECLARE_INTERFACE(IClassFactory, IUnknown, "00000001-0000-0000-C000-000000000046");

struct IEnumVARIANT : IUnknown {
    // Copies up to `celt` items into `rgVar` (each initialised by the callee);
    // S_FALSE when fewer than celt were left.
    virtual HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumVARIANT** ppEnum) = 0;

protected:
    ~IEnumVARIANT() = default;
};
QX_DECLARE_INTERFACE(IEnumVARIANT, IUnknown, "00020404-0000-0000-C000-000000000046");

struct IPropertyNotifySink : IUnknown {
    virtual HRESULT OnChanged(DISPID dispid) = 0;
    virtual HRESULT OnRequestEdit(DISPID dispid) = 0;

protected:
    ~IPropertyNotifySink() = default;
};
QX_DECLARE_INTERFACE(IPropertyNotifySink, IUnknown, "9BFBBC02-EFF1-101A-84ED-00AA00341D07");

struct IConnectionPointContainer;

struct CONNECTDATA {
    IUnknown* pUnk;
    std::uint32_t dwCookie;
};

struct IEnumConnections : IUnknown {
    virtual HRESULT Next(ULONG count, CONNECTDATA* out, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;

protected:
    ~IEnumConnections() = default;
};
QX_DECLARE_INTERFACE(IEnumConnections, IUnknown, "B196B287-BAB4-101A-B69C-00AA00341D07");

struct IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* piid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    virtual HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) = 0;
    virtual HRESULT Unadvise(std::uint32_t cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;

protected:
    ~IConnectionPoint() = default;
};
QX_DECLARE_INTERFACE(IConnectionPoint, IUnknown, "B196B286-BAB4-101A-B69C-00AA00341D07");

struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT Next(ULONG count, IConnectionPoint** out, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;

protected:
    ~IEnumConnectionPoints() = default;
};
QX_DECLARE_INTERFACE(IEnumConnectionPoints, IUnknown, "B196B285-BAB4-101A-B69C-00AA00341D07");

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;

protected:
    ~IConnectionPointContainer() = default;
};
QX_DECLARE_INTERFACE(IConnectionPointContainer, IUnknown, "B196B284-BAB4-101A-B69C-00AA00341D07");

// ---------------------------------------------------------------------------
// BSTR: char16_t text preceded by its byte length (32-bit) and followed by a
// NUL. A null BSTR is the empty text.
QX_COM_API BSTR SysAllocString(const OLECHAR* text);
QX_COM_API BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length);
QX_COM_API void SysFreeString(BSTR text);
QX_COM_API std::uint32_t SysStringLen(BSTR text);
QX_COM_API std::uint32_t SysStringByteLen(BSTR text);

// ---------------------------------------------------------------------------
// VARIANT, scalar types only.
enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_UI1 = 17,
    // Flag: the variant points to a value the caller owns (an [out]
    // argument); clearing it frees nothing.
    VT_BYREF = 0x4000,
};

struct VARIANT {
    VARTYPE vt;
    std::uint16_t wReserved1;
    std::uint16_t wReserved2;
    std::uint16_t wReserved3;
    union {
        std::int16_t iVal;
        std::int32_t lVal;
        std::uint8_t bVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        IDispatch** ppdispVal;  // VT_BYREF | VT_DISPATCH
    };
};
using VARIANTARG = VARIANT;

QX_COM_API void VariantInit(VARIANT* v);
// Frees what the variant owns (text, interface reference) and makes it empty.
QX_COM_API HRESULT VariantClear(VARIANT* v);
// Deep copy (texts copied, interfaces AddRef'd); dest is cleared first.
QX_COM_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts among the scalar types (numbers are range-checked: DISP_E_OVERFLOW;
// texts parse in the C locale: DISP_E_TYPEMISMATCH). dest may equal src.
QX_COM_API HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t flags, VARTYPE vt);

// ---------------------------------------------------------------------------
namespace qx {

// UTF-8 / UTF-16 helpers for BSTR texts.
QX_COM_API BSTR bstrFromUtf8(std::string_view utf8);
QX_COM_API BSTR bstrFromUtf16(std::u16string_view text);
QX_COM_API std::string utf8FromBstr(BSTR text);
inline std::u16string_view bstrView(BSTR text)
{
    return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

// Owns one BSTR. Copies are deep; a default Bstr is null (the empty text).
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::u16string_view text) : p_(bstrFromUtf16(text)) {}
    explicit Bstr(const char16_t* text) : p_(text ? SysAllocString(text) : nullptr) {}
    static Bstr fromUtf8(std::string_view utf8) { return attach(bstrFromUtf8(utf8)); }
    static Bstr copyOf(BSTR text) { return Bstr(bstrView(text)); }
    static Bstr attach(BSTR owned)
    {
        Bstr b;
        b.p_ = owned;
        return b;
    }
    ~Bstr() { SysFreeString(p_); }
    Bstr(const Bstr& o) : p_(o.p_ ? SysAllocStringLen(o.p_, SysStringLen(o.p_)) : nullptr) {}
    Bstr(Bstr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Bstr& operator=(const Bstr& o)
    {
        if (this != &o)
            reset(o.p_ ? SysAllocStringLen(o.p_, SysStringLen(o.p_)) : nullptr);
        return *this;
    }
    Bstr& operator=(Bstr&& o) noexcept
    {
        if (this != &o)
            reset(std::exchange(o.p_, nullptr));
        return *this;
    }

    BSTR get() const { return p_; }
    // A new copy for an [out] argument (the caller frees it).
    BSTR copy() const { return p_ ? SysAllocStringLen(p_, SysStringLen(p_)) : nullptr; }
    BSTR release() { return std::exchange(p_, nullptr); }
    void reset(BSTR owned = nullptr)
    {
        if (owned != p_)
            SysFreeString(p_);
        p_ = owned;
    }
    // Frees the held text and hands out the slot for an [out] argument.
    BSTR* out()
    {
        reset();
        return &p_;
    }
    std::uint32_t length() const { return SysStringLen(p_); }
    bool empty() const { return length() == 0; }
    std::u16string_view view() const { return bstrView(p_); }
    std::string utf8() const { return utf8FromBstr(p_); }
    friend bool operator==(const Bstr& a, const Bstr& b) { return a.view() == b.view(); }
    friend bool operator==(const Bstr& a, std::u16string_view b) { return a.view() == b; }

private:
    BSTR p_ = nullptr;
};

// A VARIANT that clears itself.
struct Variant : VARIANT {
    Variant() { VariantInit(this); }
    ~Variant() { VariantClear(this); }
    Variant(const Variant& o)
    {
        VariantInit(this);
        VariantCopy(this, &o);
    }
    Variant& operator=(const Variant& o)
    {
        if (this != &o)
            VariantCopy(this, &o);
        return *this;
    }
    static Variant i4(std::int32_t v)
    {
        Variant r;
        r.vt = VT_I4;
        r.lVal = v;
        return r;
    }
    static Variant i2(std::int16_t v)
    {
        Variant r;
        r.vt = VT_I2;
        r.iVal = v;
        return r;
    }
    static Variant ui1(std::uint8_t v)
    {
        Variant r;
        r.vt = VT_UI1;
        r.bVal = v;
        return r;
    }
    static Variant r4(float v)
    {
        Variant r;
        r.vt = VT_R4;
        r.fltVal = v;
        return r;
    }
    static Variant r8(double v)
    {
        Variant r;
        r.vt = VT_R8;
        r.dblVal = v;
        return r;
    }
    static Variant boolean(bool v)
    {
        Variant r;
        r.vt = VT_BOOL;
        r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
        return r;
    }
    // Holds its own reference on p.
    static Variant dispatch(IDispatch* p)
    {
        Variant r;
        r.vt = VT_DISPATCH;
        r.pdispVal = p;
        if (p)
            p->AddRef();
        return r;
    }
    static Variant text(std::u16string_view t)
    {
        Variant r;
        r.vt = VT_BSTR;
        r.bstrVal = bstrFromUtf16(t);
        return r;
    }
    // An [out] argument: the callee writes an interface pointer with a
    // reference for the caller into *slot.
    static Variant dispatchOut(IDispatch** slot)
    {
        Variant r;
        r.vt = VT_BYREF | VT_DISPATCH;
        r.ppdispVal = slot;
        return r;
    }
};

// Reference-holding interface pointer.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference on p.
    explicit ComPtr(T* p) : p_(p)
    {
        if (p_)
            p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.get()))
    {}
    ~ComPtr() { reset(); }
    ComPtr& operator=(const ComPtr& o)
    {
        ComPtr(o).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept
    {
        ComPtr(std::move(o)).swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t)
    {
        reset();
        return *this;
    }

    // Adopts a reference the caller already owns.
    static ComPtr attach(T* owned)
    {
        ComPtr r;
        r.p_ = owned;
        return r;
    }
    T* detach() { return std::exchange(p_, nullptr); }
    void reset()
    {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    // Releases the held pointer and hands out the slot for an [out] argument.
    T** put()
    {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }
    // Hands out a new reference (for an [out] argument).
    T* copy() const
    {
        if (p_)
            p_->AddRef();
        return p_;
    }

    template <class U>
    ComPtr<U> as() const
    {
        ComPtr<U> r;
        if (p_)
            p_->QueryInterface(uuid_of<U>(), r.putVoid());
        return r;
    }
    template <class U>
    HRESULT query(ComPtr<U>& out) const
    {
        if (!p_)
            return E_POINTER;
        return p_->QueryInterface(uuid_of<U>(), out.putVoid());
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

private:
    T* p_ = nullptr;
};

// Writes an AddRef'd copy of p to an [out] argument; E_POINTER for a null slot.
template <class T, class U>
HRESULT copyOut(T* p, U** out)
{
    if (!out)
        return E_POINTER;
    *out = p;
    if (p)
        p->AddRef();
    return S_OK;
}

// Writes a plain value to an [out] argument; E_POINTER for a null slot.
template <class T, class V>
HRESULT valueOut(T* out, V&& v)
{
    if (!out)
        return E_POINTER;
    *out = std::forward<V>(v);
    return S_OK;
}

// The reference count of an object as AddRef sees it (for tests and asserts).
inline ULONG refCountOf(IUnknown* p)
{
    p->AddRef();
    return p->Release();
}

}  // namespace qx
