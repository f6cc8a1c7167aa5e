/*
 * Implements the COM value helpers: GUID formatting, length-prefixed BSTR strings, a per-thread
 * error text, and the copying, clearing and conversion of VARIANTs. The BSTR constructors all end
 * in SysAllocStringLen, which sets the block layout that the length and free functions rely on.
 * VariantCopy and VariantChangeType build their result in a local variant and clear the
 * destination only once nothing can fail, so a failed call leaves it as it was. Conversions to
 * numbers and strings pass through a double, and conversions between interfaces go through
 * QueryInterface.
 */
#include "platform/com/com.h"
#include "platform/com/errortext.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/text/text.h"

namespace qx {

std::string formatGuid(const GUID& g)
{
    static const char* hex = "0123456789ABCDEF";
    std::string s = "{";
    // Writes exactly the requested number of hex digits, highest first, keeping leading zeros:
    // put(0x1A, 4) shifts by 12, 8, 4 and 0 and appends 001A.
    auto put = [&](std::uint64_t v, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            s += hex[(v >> (i * 4)) & 0xF];
    };
    put(g.Data1, 8);
    s += '-';
    put(g.Data2, 4);
    s += '-';
    put(g.Data3, 4);
    s += '-';
    // The first two bytes of Data4 form the fourth group and the other six the last, giving 38
    // characters with braces and dashes.
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    s += '-';
    for (int i = 2; i < 8; ++i)
        put(g.Data4[i], 2);
    s += '}';
    return s;
}

BSTR bstrFromUtf16(std::u16string_view text)
{
    // Checked before the cast to 32 bits, which would otherwise cut a huge size down to a small
    // one and silently shorten the text.
    if (text.size() > std::numeric_limits<std::uint32_t>::max() / 2)
        return nullptr;
    return SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
}

BSTR bstrFromUtf8(std::string_view utf8) { return bstrFromUtf16(utf8ToUtf16(utf8)); }

namespace {
// Each thread has its own text, so no lock is needed and one thread can't read or overwrite
// another's error.
std::string& threadErrorText()
{
    thread_local std::string text;
    return text;
}
}  // namespace

void setErrorText(std::string_view utf8) { threadErrorText().assign(utf8); }

// Reading consumes the text: the swap leaves the thread's slot empty, so a second call without a
// new setErrorText returns an empty string.
std::string takeErrorText()
{
    std::string text;
    text.swap(threadErrorText());
    return text;
}

std::string utf8FromBstr(BSTR text) { return utf16ToUtf8(bstrView(text)); }

}  // namespace qx

// ---------------------------------------------------------------------------
// BSTR: [u32 byte length][chars][NUL], the pointer points at the chars.
namespace {
constexpr std::size_t kPrefix = sizeof(std::uint32_t);
// Largest length whose byte count, prefix and terminator fit the 32-bit field.
constexpr std::uint32_t kMaxBstrChars = (std::numeric_limits<std::uint32_t>::max() - 8) / 2;
}  // namespace

// The length is given, not searched for, so the text may hold NULs. A null text yields a
// zero-filled string of that length for the caller to fill in. Returns null when the length is too
// large or memory runs out; the result is released with SysFreeString.
BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length)
{
    if (length > kMaxBstrChars)
        return nullptr;
    std::size_t bytes = std::size_t(length) * sizeof(OLECHAR);
    auto* raw = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!raw)
        return nullptr;
    std::uint32_t byteLen = static_cast<std::uint32_t>(bytes);
    std::memcpy(raw, &byteLen, kPrefix);
    auto* chars = reinterpret_cast<OLECHAR*>(raw + kPrefix);
    if (text)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    // The terminator is not counted in the stored byte length: three characters store 6 and occupy
    // 4 + 6 + 2 = 12 bytes.
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    std::size_t n = 0;
    while (text[n])
        ++n;
    if (n > kMaxBstrChars)
        return nullptr;
    return SysAllocStringLen(text, static_cast<std::uint32_t>(n));
}

// The allocation starts at the prefix, so the pointer is moved back before it is freed. Null is
// ignored.
void SysFreeString(BSTR text)
{
    if (text)
        std::free(reinterpret_cast<unsigned char*>(text) - kPrefix);
}

// Reads the stored prefix, so embedded NULs count towards the length; a null string has length 0.
std::uint32_t SysStringByteLen(BSTR text)
{
    if (!text)
        return 0;
    std::uint32_t n;
    std::memcpy(&n, reinterpret_cast<unsigned char*>(text) - kPrefix, kPrefix);
    return n;
}

std::uint32_t SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

// ---------------------------------------------------------------------------
// VARIANT
void VariantInit(VARIANT* v)
{
    // The old content is overwritten, not released, so a variant that owns a string or interface
    // must go through VariantClear instead.
    if (!v)
        return;
    std::memset(v, 0, sizeof(VARIANT));
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v)
{
    if (!v)
        return E_POINTER;
    // Only these exact types own something. A VT_BYREF combination matches no case, so the
    // caller's referenced value is left alone.
    switch (v->vt) {
        case VT_BSTR:
            SysFreeString(v->bstrVal);
            break;
        case VT_DISPATCH:
            if (v->pdispVal)
                v->pdispVal->Release();
            break;
        case VT_UNKNOWN:
            if (v->punkVal)
                v->punkVal->Release();
            break;
        default:
            break;
    }
    // Leaves VT_EMPTY behind, so clearing the same variant again releases nothing twice.
    VariantInit(v);
    return S_OK;
}

namespace {
bool knownType(VARTYPE vt)
{
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_BOOL:
        case VT_UNKNOWN:
        case VT_UI1:
            return true;
        default:
            return false;
    }
}
}  // namespace

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src)
{
    if (!dest || !src)
        return E_POINTER;
    // A reference to a caller's value is copied as the reference.
    if (!knownType(src->vt) && !((src->vt & VT_BYREF) && knownType(static_cast<VARTYPE>(src->vt & ~VT_BYREF))))
        return DISP_E_BADVARTYPE;
    if (dest == src)
        return S_OK;
    // The bitwise copy is enough for plain numbers, references and null pointers. A non-null
    // string is duplicated below, and a non-null interface gains a reference.
    VARIANT tmp = *src;
    if (src->vt == VT_BSTR && src->bstrVal) {
        tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!tmp.bstrVal)
            return E_OUTOFMEMORY;
    } else if (src->vt == VT_DISPATCH && src->pdispVal) {
        src->pdispVal->AddRef();
    } else if (src->vt == VT_UNKNOWN && src->punkVal) {
        src->punkVal->AddRef();
    }
    // Cleared only after the copy holds its own string or reference, because releasing the old
    // content could otherwise destroy what the source points to.
    VariantClear(dest);
    *dest = tmp;
    return S_OK;
}

namespace {
// The value of a numeric variant as a double; false when not numeric.
bool numericValue(const VARIANT& v, double& out)
{
    switch (v.vt) {
        case VT_EMPTY:
            out = 0;
            return true;
        case VT_I2:
            out = v.iVal;
            return true;
        case VT_I4:
            out = v.lVal;
            return true;
        case VT_UI1:
            out = v.bVal;
            return true;
        case VT_R4:
            out = v.fltVal;
            return true;
        case VT_R8:
            out = v.dblVal;
            return true;
        case VT_BOOL:
            // Any nonzero boolVal becomes -1, the numeric value of VARIANT_TRUE, so true converts
            // to the integer -1 and the string "-1".
            out = v.boolVal ? -1.0 : 0.0;
            return true;
        case VT_BSTR: {
            auto parsed = qx::parseDouble(qx::utf16ToUtf8(qx::bstrView(v.bstrVal)));
            if (!parsed)
                return false;
            out = *parsed;
            return true;
        }
        default:
            return false;
    }
}

// Rounds to the nearest integer, halves to even, and checks the range.
template <class T>
HRESULT toInteger(double d, T& out)
{
    if (std::isnan(d))
        return DISP_E_OVERFLOW;
    // Rounding precedes the range check: 2.5 gives 2 and 3.5 gives 4, while 32767.5 becomes 32768
    // and overflows VT_I2. Infinities fail the range check, but NaN compares false with everything
    // and needs its own test above.
    double r = std::nearbyint(d);
    if (r < double(std::numeric_limits<T>::min()) || r > double(std::numeric_limits<T>::max()))
        return DISP_E_OVERFLOW;
    out = static_cast<T>(r);
    return S_OK;
}
}  // namespace

// The unnamed flags argument is ignored. Source and destination may be the same variant, since the
// source is read completely before the destination is cleared. By-reference types are rejected
// here, although VariantCopy accepts them.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t, VARTYPE vt)
{
    if (!dest || !src)
        return E_POINTER;
    if (!knownType(src->vt) || !knownType(vt))
        return DISP_E_BADVARTYPE;
    VARIANT result;
    VariantInit(&result);
    if (src->vt == vt) {
        HRESULT hr = VariantCopy(&result, src);
        if (FAILED(hr))
            return hr;
    } else if (vt == VT_EMPTY) {
        // nothing
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        IUnknown* unk = src->vt == VT_DISPATCH ? src->pdispVal : src->vt == VT_UNKNOWN ? src->punkVal : nullptr;
        if (src->vt != VT_DISPATCH && src->vt != VT_UNKNOWN)
            return DISP_E_TYPEMISMATCH;
        if (!unk)
            return DISP_E_TYPEMISMATCH;
        void* p = nullptr;
        // A successful query hands back a reference already counted for the caller; result takes
        // it over, so there is no AddRef here.
        HRESULT hr = unk->QueryInterface(vt == VT_DISPATCH ? qx::uuid_of<IDispatch>() : qx::uuid_of<IUnknown>(), &p);
        if (FAILED(hr))
            return DISP_E_TYPEMISMATCH;
        result.vt = vt;
        if (vt == VT_DISPATCH)
            result.pdispVal = static_cast<IDispatch*>(p);
        else
            result.punkVal = static_cast<IUnknown*>(p);
    } else if (vt == VT_BSTR) {
        double d = 0;
        if (!numericValue(*src, d))
            return DISP_E_TYPEMISMATCH;
        std::string text;
        // Floating-point sources keep their fraction; the others print as integers. A double holds
        // every 32-bit integer exactly, so the detour loses no digits.
        if (src->vt == VT_R4 || src->vt == VT_R8)
            text = qx::formatRoundTrip(d);
        else
            text = qx::formatInt(static_cast<std::int64_t>(d));
        result.vt = VT_BSTR;
        result.bstrVal = qx::bstrFromUtf8(text);
        if (!result.bstrVal)
            return E_OUTOFMEMORY;
    } else {
        double d = 0;
        if (!numericValue(*src, d))
            return DISP_E_TYPEMISMATCH;
        HRESULT hr = S_OK;
        result.vt = vt;
        switch (vt) {
            case VT_I2:
                hr = toInteger(d, result.iVal);
                break;
            case VT_I4:
                hr = toInteger(d, result.lVal);
                break;
            case VT_UI1:
                hr = toInteger(d, result.bVal);
                break;
            case VT_R4:
                // Finite values beyond the float range are refused before the cast, while
                // infinities and NaN pass through as they are.
                if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max()))
                    hr = DISP_E_OVERFLOW;
                else
                    result.fltVal = static_cast<float>(d);
                break;
            case VT_R8:
                result.dblVal = d;
                break;
            case VT_BOOL:
                result.boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
                break;
            case VT_NULL:
                break;
            default:
                hr = DISP_E_TYPEMISMATCH;
                break;
        }
        if (FAILED(hr))
            return hr;
    }
    // Every failure has returned by now. The assignment moves ownership of any string or interface
    // to dest, so result must not be cleared afterwards.
    VariantClear(dest);
    *dest = result;
    return S_OK;
}
