// The global object: value texts, buffer creation, loading and graphics.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "components/buffers/tarnbuffer.h"
#include "components/buffers/valuetext.h"
#include "components/include/bufcore_graphics.h"
#include "platform/memory/pages.h"
#include "tests/support/test_home.h"

namespace {

using qx::ComPtr;

// The non-fatal EXPECT is needed because the fatal form works only in functions returning void. If
// creation fails, the caller gets an empty pointer.
ComPtr<IGlobal> newGlobal()
{
    ComPtr<IGlobal> g;
    EXPECT_EQ(CoCreateInstance(CLSID_Global, nullptr, 1, IID_IGlobal, g.putVoid()), S_OK);
    return g;
}

// Runs under a comma-decimal locale: the texts must not follow it.
class CommaLocale : public ::testing::Test {
protected:
    // setlocale returns null when the locale is not installed. The fatal check then stops the
    // test, which would otherwise pass under the C locale without proving anything.
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr); }
    // The locale belongs to the whole process, so it is put back for the tests that run later.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(CommaLocale, EngineeringTexts)
{
    auto g = newGlobal();
    using Member = HRESULT (IGlobal::*)(double, BSTR*);
    struct Case {
        Member member;
        double x;
        std::u16string_view expected;
    };
    // The magnitude picks the prefix and the sign is kept: -0.25 falls in the milli range and
    // gives -250.000 mV. Magnitudes below 1e-12, those too large such as 2e12, and NaN all give
    // zero with the bare unit.
    const Case cases[] = {
        {&IGlobal::TimeToString, 0.0000025, u"2.500 \u00B5S"},
        {&IGlobal::FreqToString, 1.5e6, u"1.500 MHz"},
        {&IGlobal::VoltToString, -0.25, u"-250.000 mV"},
        {&IGlobal::VoltToString, 1e-13, u"0.000 V"},
        {&IGlobal::FreqToString, 2e12, u"0.000 Hz"},
        {&IGlobal::VoltToString, -2e12, u"0.000 V"},
        {&IGlobal::VoltToString, 0.0, u"0.000 V"},
        {&IGlobal::VoltToString, std::nan(""), u"0.000 V"},
        // Each boundary belongs to the range above it.
        {&IGlobal::TimeToString, 1e-12, u"1.000 pS"},
        {&IGlobal::TimeToString, 1e-9, u"1.000 nS"},
        {&IGlobal::TimeToString, 1e-3, u"1.000 mS"},
        {&IGlobal::TimeToString, 1.0, u"1.000 S"},
        {&IGlobal::TimeToString, 1000.0, u"1.000 KS"},
        {&IGlobal::FreqToString, 2.5e9, u"2.500 GHz"},
        {&IGlobal::dBToString, -3.01, u"-3.010 dB"},
        {&IGlobal::VoltToString, 999.9996, u"1000.000 V"},  // rounding does not move the prefix
    };
    for (const Case& c : cases) {
        BSTR out = nullptr;
        // The raw pointer is needed because a call through a member pointer does not go through
        // the smart pointer's arrow operator. Each returned string belongs to the caller and is
        // freed below.
        ASSERT_EQ((g.get()->*c.member)(c.x, &out), S_OK);
        EXPECT_EQ(qx::bstrView(out), c.expected) << c.x;
        SysFreeString(out);
    }
    BSTR out = nullptr;
    // The prefix counts in decimal thousands, so 2048 samples read 2.048 K and not 2 K.
    g->SmplToSring(2048, &out);
    EXPECT_EQ(qx::bstrView(out), u"2.048 KSmpl");
    SysFreeString(out);
    EXPECT_EQ(g->VoltToString(1.0, nullptr), E_POINTER);
}

TEST_F(CommaLocale, ShortAndLongTexts)
{
    EXPECT_EQ(bufcore::shortValueText(1e-13), u"0");
    // The tiny negative value must lose its sign as well, giving "0" and not "-0".
    EXPECT_EQ(bufcore::shortValueText(-1e-13), u"0");
    EXPECT_EQ(bufcore::shortValueText(0.0123), u"0.012");
    EXPECT_EQ(bufcore::shortValueText(1234.0), u"1.2e+03");
    EXPECT_EQ(bufcore::longValueText(-42), u"-42");
    // The most negative 32-bit value has no positive counterpart of the same width, so a
    // conversion that simply negates its input would overflow here.
    EXPECT_EQ(bufcore::longValueText(INT32_MIN), u"-2147483648");
    // The short text is "%.2g" as the C library prints it in the C locale.
    const double values[] = {1.0, -1.0, 0.5, 99.5, 100.0, 0.000123, 1e-5, 12345678.0, -9.96e-4, 1e300, 2e-12};
    // snprintf follows the current locale, so the reference texts have to be made under C before
    // the comma locale is set again for the function under test.
    std::setlocale(LC_ALL, "C");
    std::vector<std::string> expected;
    for (double x : values) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2g", x);
        expected.emplace_back(buf);
    }
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    for (std::size_t i = 0; i < std::size(values); ++i) {
        const std::u16string got = bufcore::shortValueText(values[i]);
        EXPECT_EQ(std::string(got.begin(), got.end()), expected[i]) << values[i];
    }
    BSTR b = bufcore::shortValueBstr(2.5);
    EXPECT_EQ(qx::bstrView(b), u"2.5");
    SysFreeString(b);
}

TEST(Global, CreateBufferWithValues)
{
    auto g = newGlobal();
    qx::Bstr name(u"Math1");
    ComPtr<ITarnBuffer> b;
    ASSERT_EQ(g->CreateBuffer(-1e-3, 1e-3, -2.0, 2.0, dtInt32, 1000, name.get(), b.put()), S_OK);
    LONG l = 0;
    double d = 0;
    b->get_Size(&l);
    EXPECT_EQ(l, 1000);
    b->get_Records(&l);
    EXPECT_EQ(l, 1);
    b->get_Type(&l);
    EXPECT_EQ(l, dtInt32);
    b->get_Max(&d);
    EXPECT_EQ(d, 2.0);
    b->get_Start(&d);
    EXPECT_EQ(d, -1e-3);
    BSTR n = nullptr;
    b->get_Name(&n);
    EXPECT_EQ(qx::bstrView(n), u"Math1");
    SysFreeString(n);
    // 1000 samples of 4 bytes make 4000 bytes, which are rounded up to one page of 4096.
    EXPECT_EQ(bufcore::TarnBuffer::fromInterface(b.get())->desc().DataByteCount, 4096u);
}

TEST(Global, CreateBufferOutOfMemoryStillReturnsAUsableBuffer)
{
    auto g = newGlobal();
    ComPtr<ITarnBuffer> b;
    qx::failNextAllocations(1);
    EXPECT_EQ(g->CreateBuffer(0, 1, -1, 1, dtInt16, 1000, nullptr, b.put()), E_OUTOFMEMORY);
    // Resets the failure counter so that the later put_Size can allocate even if the armed failure
    // was not used up.
    qx::failNextAllocations(0);
    // CreateBuffer hands out the buffer even when it returns an error, so callers must release it
    // in that case too.
    ASSERT_TRUE(b);
    std::intptr_t p = 0;
    EXPECT_EQ(b->get_BaseData(&p), E_FAIL);
    // The size is the one already asked for, yet the call still commits because no block exists.
    EXPECT_EQ(b->put_Size(1000), S_OK);  // and it can commit later
    EXPECT_EQ(b->get_BaseData(&p), S_OK);

    // A negative size is refused; the buffer is returned with no samples and
    // never carries the negative size.
    ComPtr<ITarnBuffer> neg;
    EXPECT_EQ(g->CreateBuffer(0, 1, -1, 1, dtInt16, -5, nullptr, neg.put()), E_FAIL);
    ASSERT_TRUE(neg);
    LONG size = -1;
    neg->get_Size(&size);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(neg->get_BaseData(&p), E_FAIL);
}

TEST(Global, LoadBufferFailureGivesNoBuffer)
{
    auto g = newGlobal();
    const auto dir = qxtest::freshDir("load");
    {
        std::FILE* f = std::fopen((dir / "bad.sig").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // The rest of the array is filled with zeros, so the file has 600 bytes and is refused for
        // its content and not for being empty.
        const char junk[600] = "not a signal file";
        std::fwrite(junk, 1, sizeof junk, f);
        std::fclose(f);
    }
    for (const char* name : {"bad.sig", "missing.sig"}) {
        qx::Bstr path = qx::Bstr::fromUtf8((dir / name).string());
        // Unlike CreateBuffer, a failed LoadBuffer must write null here, whether the file is
        // unreadable as a signal or does not exist.
        ITarnBuffer* b = reinterpret_cast<ITarnBuffer*>(8);
        EXPECT_TRUE(FAILED(g->LoadBuffer(path.get(), &b))) << name;
        EXPECT_EQ(b, nullptr);
    }
    EXPECT_EQ(bufcore::DllCanUnloadNow(), S_FALSE);  // only the global object is alive
    g.reset();
    // Reaching S_OK shows that neither failed load left a half-built buffer behind.
    EXPECT_EQ(bufcore::DllCanUnloadNow(), S_OK);
}

TEST(Global, LoadBufferOfAGoodFile)
{
    auto g = newGlobal();
    ComPtr<ITarnBuffer> src;
    qx::Bstr name(u"Ch1");
    ASSERT_EQ(g->CreateBuffer(0.0, 1e-3, -1.0, 1.0, dtInt32, 500, name.get(), src.put()), S_OK);
    src->put_SampleBits(12);
    src->put_Resolution(2048);
    auto* samples = reinterpret_cast<std::int32_t*>(bufcore::TarnBuffer::fromInterface(src.get())->recordData(0));
    // A repeating ramp from -50 to 49, written straight into the sample block of record 0. The
    // test later compares the size and asks for a block, but not these values.
    for (int i = 0; i < 500; ++i)
        samples[i] = (i % 100) - 50;
    const auto path = qxtest::freshDir("good") / "ch1.sig";
    qx::Bstr file = qx::Bstr::fromUtf8(path.string());
    HRESULT saved = src->SaveAs(file.get());
    if (saved == E_NOTIMPL)
        GTEST_SKIP() << "signal files not built in";
    ASSERT_EQ(saved, S_OK);

    ComPtr<ITarnBuffer> loaded;
    ASSERT_EQ(g->LoadBuffer(file.get(), loaded.put()), S_OK);
    ASSERT_TRUE(loaded);
    LONG size = 0;
    loaded->get_Size(&size);
    EXPECT_EQ(size, 500);
    std::intptr_t p = 0;
    EXPECT_EQ(loaded->get_BaseData(&p), S_OK);
}

TEST(Global, CreateGraphicSetsTheWindowAndRendersTheBuffer)
{
    if (!qx::ClassTable::instance().find(CLSID_TarnGraphic))
        GTEST_SKIP() << "graphics not built in";
    auto g = newGlobal();
    ComPtr<ITarnGraphic> graphic;
    ASSERT_EQ(g->CreateGraphic(640, 480, -1.0, 1.0, 2.0, -2.0, nullptr, 1, graphic.put()), S_OK);
    ASSERT_TRUE(graphic);
    double d = 0;
    // The third argument, -1.0, becomes Start. The two vertical arguments are stored as given and
    // not sorted, so Min may end up above Max.
    graphic->get_Start(&d);
    EXPECT_EQ(d, -1.0);
    graphic->get_Min(&d);
    EXPECT_EQ(d, 2.0);  // Min = Top
    graphic->get_Max(&d);
    EXPECT_EQ(d, -2.0);  // Max = Bottom
    ComPtr<ITarnBuffer> attached;
    graphic->get_Buffer(attached.put());
    EXPECT_FALSE(attached);

    // With a buffer and an empty window: no crash, still S_OK.
    ComPtr<ITarnBuffer> b;
    g->CreateBuffer(0, 1, -1, 1, dtInt16, 1000, nullptr, b.put());
    ComPtr<ITarnGraphic> g2;
    // Zero width and height together with a time span from 0.5 to 0.5 leave every horizontal scale
    // without a divisor, which rendering has to survive.
    EXPECT_EQ(g->CreateGraphic(0, 0, 0.5, 0.5, 1.0, -1.0, b.get(), 1, g2.put()), S_OK);
    EXPECT_TRUE(g2);
}

TEST(Global, MembersThatDoNothing)
{
    auto g = newGlobal();
    ITarnBuffers* buffers = reinterpret_cast<ITarnBuffers*>(8);
    // S_OK says nothing about the out pointer here: it keeps its old value, so callers should set
    // it to null first. get_Parent below does write null.
    EXPECT_EQ(g->get_TarnBuffers(&buffers), S_OK);
    EXPECT_EQ(buffers, reinterpret_cast<ITarnBuffers*>(8));
    EXPECT_EQ(g->MathBuffer(nullptr, nullptr, 1), S_OK);
    ITarnRenders* renders = nullptr;
    EXPECT_EQ(g->get_TarnRenders(&renders), S_OK);
    EXPECT_EQ(renders, nullptr);
    // The base members every interface of the library begins with.
    auto basic = g.as<ITarnComBasic>();
    ASSERT_TRUE(basic);
    EXPECT_EQ(static_cast<void*>(basic.get()), static_cast<void*>(g.get()));
    IDispatch* parent = reinterpret_cast<IDispatch*>(8);
    EXPECT_EQ(g->get_Parent(&parent), S_OK);
    EXPECT_EQ(parent, nullptr);
    LONG creator = 77;
    EXPECT_EQ(g->get_Creator(&creator), S_OK);
    EXPECT_EQ(creator, 77);
}

}  // namespace
