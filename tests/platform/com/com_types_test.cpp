// GUIDs, BSTRs and VARIANTs of the component layer.
#include <clocale>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/com/com.h"

namespace {

// The constexpr parse happens during compilation, and the same text must come back from
// formatGuid, braces and upper case included.
TEST(Guid, ParsesFormatsAndKeepsTheFieldLayout)
{
    constexpr GUID g = qx::guid("{1E523EAF-5712-11D2-9578-966404F3F75A}");
    EXPECT_EQ(g.Data1, 0x1E523EAFu);
    EXPECT_EQ(g.Data2, 0x5712);
    EXPECT_EQ(g.Data3, 0x11D2);
    const std::uint8_t tail[8] = {0x95, 0x78, 0x96, 0x64, 0x04, 0xF3, 0xF7, 0x5A};
    EXPECT_EQ(0, std::memcmp(g.Data4, tail, 8));
    // Memory image: Data1..3 little-endian, Data4 as bytes.
    std::uint8_t bytes[16];
    std::memcpy(bytes, &g, 16);
    // Data1 is 0x1E523EAF, so its lowest byte 0xAF comes first in memory and 0x1E fourth, while
    // Data4 begins unswapped at offset 8.
    EXPECT_EQ(bytes[0], 0xAF);
    EXPECT_EQ(bytes[3], 0x1E);
    EXPECT_EQ(bytes[8], 0x95);
    EXPECT_EQ(qx::formatGuid(g), "{1E523EAF-5712-11D2-9578-966404F3F75A}");
    // Lower-case and brace-less forms read the same.
    GUID h{};
    ASSERT_TRUE(qx::parseGuid("1e523eaf-5712-11d2-9578-966404f3f75a", h));
    EXPECT_EQ(g, h);
}

TEST(Guid, RejectsMalformedTextAndLeavesTheOutputAlone)
{
    // Apart from the empty text, each entry has a single defect: a missing closing brace, a digit
    // too few, a wrong separator, a non-hex letter, or the wrong kind of bracket.
    for (const char* bad : {"", "{1E523EAF-5712-11D2-9578-966404F3F75A", "1E523EAF-5712-11D2-9578-966404F3F75",
                            "1E523EAF+5712-11D2-9578-966404F3F75A", "1E523EAG-5712-11D2-9578-966404F3F75A",
                            "(1E523EAF-5712-11D2-9578-966404F3F75A)"}) {
        GUID g = GUID_NULL;
        // A mark that would be lost if the parser wrote fields before it had accepted the whole
        // text.
        g.Data1 = 7;
        EXPECT_FALSE(qx::parseGuid(bad, g)) << bad;
        EXPECT_EQ(g.Data1, 7u) << bad;
    }
}

TEST(Bstr, LengthPrefixTerminatorAndNullAsEmpty)
{
    const char16_t text[] = {u'a', 0, u'b'};
    BSTR b = SysAllocStringLen(text, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);  // an embedded NUL is part of the text
    EXPECT_EQ(SysStringByteLen(b), 6u);
    // The terminator lies after the counted text: index 3 is readable although the length is 3.
    EXPECT_EQ(b[3], 0);
    SysFreeString(b);

    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);

    BSTR z = SysAllocStringLen(nullptr, 4);  // zero-filled
    EXPECT_EQ(SysStringLen(z), 4u);
    EXPECT_EQ(z[0], 0);
    SysFreeString(z);
}

TEST(Bstr, WrapperCopiesDeeplyAndConvertsUtf8)
{
    // The two UTF-8 bytes C2 B5 become the single unit U+00B5, and utf8() must turn it back into
    // the same two bytes.
    qx::Bstr a = qx::Bstr::fromUtf8("2.500 \xC2\xB5S");
    EXPECT_EQ(a.view(), std::u16string_view(u"2.500 \u00B5S"));
    qx::Bstr b = a;
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a, b);
    EXPECT_EQ(b.utf8(), "2.500 \xC2\xB5S");
    // The copy belongs to the caller: it outlives the reset of b and has to be freed by hand.
    BSTR out = b.copy();
    b.reset();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(qx::bstrView(out), a.view());
    SysFreeString(out);
    qx::Bstr nullText;
    EXPECT_EQ(nullText, qx::Bstr(u""));  // null equals ""
}

// A minimal counted object for the variant tests.
struct Counted final : IDispatch {
    // The first reference stands for the test's own local variable, so a balanced run ends at 1.
    int refs = 1;
    HRESULT QueryInterface(REFIID iid, void** ppv) override
    {
        if (iid == qx::uuid_of<IUnknown>() || iid == qx::uuid_of<IDispatch>()) {
            *ppv = this;
            ++refs;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Never deletes, because the object lives on the stack and the test reads refs after the
    // variants are gone.
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(std::uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, std::uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, std::uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, std::uint32_t*) override
    {
        return E_NOTIMPL;
    }
};

TEST(Variant, CopyTakesReferencesAndClearDropsThem)
{
    Counted obj;
    {
        qx::Variant a;
        a.vt = VT_DISPATCH;
        a.pdispVal = &obj;
        // The pointer was stored by hand, so the reference that a will drop on destruction must be
        // added by hand too. The copy then brings the count to 3.
        obj.AddRef();
        qx::Variant b = a;
        EXPECT_EQ(obj.refs, 3);
        qx::Variant t;
        t.vt = VT_BSTR;
        t.bstrVal = SysAllocString(u"x");
        qx::Variant u = t;
        // Texts have no reference count, so a copied variant needs its own string; sharing it
        // would free it twice.
        EXPECT_NE(u.bstrVal, t.bstrVal);
        EXPECT_EQ(qx::bstrView(u.bstrVal), u"x");
    }
    EXPECT_EQ(obj.refs, 1);
    VARIANT bad;
    VariantInit(&bad);
    bad.vt = 0x2000 | VT_I4;  // arrays are not supported
    VARIANT dst;
    VariantInit(&dst);
    EXPECT_EQ(VariantCopy(&dst, &bad), DISP_E_BADVARTYPE);
}

TEST(Variant, ChangeTypeToFourByteInteger)
{
    struct Case {
        qx::Variant in;
        HRESULT hr;
        std::int32_t out;
    };
    qx::Variant text;
    text.vt = VT_BSTR;
    // Blanks around a number are accepted, whereas trailing letters as in "12x" are a type
    // mismatch.
    text.bstrVal = SysAllocString(u" 12 ");
    qx::Variant badText;
    badText.vt = VT_BSTR;
    badText.bstrVal = SysAllocString(u"12x");
    const Case cases[] = {
        {qx::Variant::i2(-3), S_OK, -3},
        {qx::Variant::ui1(200), S_OK, 200},
        {qx::Variant::r8(2.5), S_OK, 2},  // halves go to even
        {qx::Variant::r8(3.5), S_OK, 4},
        {qx::Variant::r4(-1.4f), S_OK, -1},
        {qx::Variant::r8(3e9), DISP_E_OVERFLOW, 0},
        {qx::Variant::r8(std::nan("")), DISP_E_OVERFLOW, 0},
        {text, S_OK, 12},
        {badText, DISP_E_TYPEMISMATCH, 0},
    };
    // 3e9 exceeds the largest 32-bit value, 2147483647, and NaN has no integer value, so both
    // count as overflow. A failed conversion must leave the output empty, not half filled.
    for (const Case& c : cases) {
        qx::Variant out;
        EXPECT_EQ(VariantChangeType(&out, &c.in, 0, VT_I4), c.hr) << c.in.vt;
        if (c.hr == S_OK) {
            EXPECT_EQ(out.vt, VT_I4);
            EXPECT_EQ(out.lVal, c.out) << c.in.vt;
        } else {
            EXPECT_EQ(out.vt, VT_EMPTY);
        }
    }
    // In place, freeing the text it replaces.
    qx::Variant inPlace;
    inPlace.vt = VT_BSTR;
    inPlace.bstrVal = SysAllocString(u"7");
    // Source and target are the same variant, so the text must be read before it is freed.
    EXPECT_EQ(VariantChangeType(&inPlace, &inPlace, 0, VT_I4), S_OK);
    EXPECT_EQ(inPlace.lVal, 7);
}

TEST(Variant, TextsAreReadAndWrittenInTheCLocale)
{
    // German writes the decimal separator as a comma, so a conversion that followed the process
    // locale would misread "1.5". The test needs this locale installed.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    qx::Variant text;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"1.5");
    qx::Variant d;
    EXPECT_EQ(VariantChangeType(&d, &text, 0, VT_R8), S_OK);
    EXPECT_EQ(d.dblVal, 1.5);
    qx::Variant back;
    EXPECT_EQ(VariantChangeType(&back, &d, 0, VT_BSTR), S_OK);
    EXPECT_EQ(qx::bstrView(back.bstrVal), u"1.5");
    // The locale is process-wide, so it is put back for later tests. Only EXPECT is used after the
    // switch, so this line is reached even when a check fails.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
