// The signal buffer: defaults, sample memory, rejected values, time stamps,
// GetIndex, versioning.
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "components/buffers/tarnbuffer.h"
#include "components/include/bufcore_measure.h"
#include "platform/com/marshal.h"
#include "platform/memory/pages.h"

namespace {

using bufcore::TarnBuffer;
using qx::ComPtr;

ComPtr<ITarnBuffer> newBuffer()
{
    ComPtr<ITarnBuffer> b;
    EXPECT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, 1, IID_ITarnBuffer, b.putVoid()), S_OK);
    return b;
}

// The result code is ignored on purpose: without a block the call fails and leaves the pointer at
// zero, so 0 means that no samples are committed.
std::intptr_t baseOf(ITarnBuffer* b)
{
    std::intptr_t p = 0;
    b->get_BaseData(&p);
    return p;
}

TEST(TarnBuffer, Defaults)
{
    auto b = newBuffer();
    LONG l = 0;
    SHORT s = 0;
    ULONG u = 0;
    double d = 0;
    b->get_Records(&l);
    EXPECT_EQ(l, 1);
    b->get_SampleBits(&l);
    EXPECT_EQ(l, 12);
    b->get_Scale(&d);
    EXPECT_EQ(d, 1.0);
    b->get_TrigConfig(&u);
    EXPECT_EQ(u, 0x000E8002u);
    b->get_MultiSampleCount(&s);
    EXPECT_EQ(s, 1);
    b->get_TMBEventCount(&u);
    EXPECT_EQ(u, 1u);
    b->get_DataID(&u);
    EXPECT_EQ(u, 0u);
    b->get_Resolution(&l);
    EXPECT_EQ(l, 0);
    b->get_Polarity(&l);
    EXPECT_EQ(l, 1);
    b->get_Size(&l);
    EXPECT_EQ(l, 0);
    // OutUnits treats the string as in/out and frees what it finds there, so the variable has to
    // start as null or as a real BSTR.
    BSTR units = nullptr;
    ASSERT_EQ(b->OutUnits(&units, &d), S_OK);
    EXPECT_EQ(qx::bstrView(units), u"V");
    EXPECT_EQ(d, 1.0);
    SysFreeString(units);
    std::intptr_t p = 7;
    EXPECT_EQ(b->get_Data(&p), E_FAIL);
    EXPECT_EQ(b->get_BaseData(&p), E_FAIL);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(b->get_TMBData(&p), E_FAIL);
    // A buffer that was never named must overwrite the marker with null, which COM callers read as
    // an empty string.
    BSTR name = reinterpret_cast<BSTR>(8);
    b->get_Name(&name);
    EXPECT_EQ(name, nullptr);
}

TEST(TarnBuffer, ColoursCycleThroughSevenEntries)
{
    const OLE_COLOR cycle[7] = {0x0000FFFF, 0x000000FF, 0x0000FF00, 0x00FFFF00, 0x00FF8000, 0x00FF00FF, 0x000080FF};
    std::vector<OLE_COLOR> seen;
    for (int i = 0; i < 8; ++i) {
        OLE_COLOR c = 0;
        // Each temporary buffer is gone before the next one is made, so the colour has to advance
        // with every creation and cannot depend on how many buffers are alive.
        newBuffer()->get_Color(&c);
        seen.push_back(c);
    }
    EXPECT_EQ(seen[7], seen[0]);
    // The position in the cycle depends on how many buffers the process has already created, so
    // the test finds its starting colour first and compares the rest relative to it.
    int start = -1;
    for (int k = 0; k < 7; ++k)
        if (cycle[k] == seen[0])
            start = k;
    ASSERT_GE(start, 0);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(seen[i], cycle[(start + i) % 7]) << i;
}

TEST(TarnBuffer, CommitsWholePagesForAllRecords)
{
    struct Case {
        LONG type, size, records;
        SHORT msc;
        std::uint64_t bytes;  // 0: no block
    };
    // The block is size x records x sample bytes x multi-sample count, rounded up to pages: 1000 x
    // 3 x 2 x 2 = 12000 gives 12288. An exact fit such as 2048 x 2 = 4096 takes no extra page, and
    // a zero factor gives no block.
    const Case cases[] = {
        {dtInt16, 1000, 1, 1, 4096}, {dtInt16, 1000, 3, 2, 12288}, {dtInt8, 4097, 1, 1, 8192},
        {dtInt12, 2048, 1, 1, 4096}, {dtDouble, 512, 1, 1, 4096},  {dtFloat, 0, 1, 1, 0},
        {dtInt24, 1000, 1, 1, 0},  // a type without sample memory
        {dtInt32, 100, 2, 0, 0},
    };
    for (const Case& c : cases) {
        auto b = newBuffer();
        b->put_Records(c.records);
        b->put_MultiSampleCount(c.msc);
        EXPECT_EQ(b->put_Type(c.type), S_OK);
        EXPECT_EQ(b->put_Size(c.size), S_OK);
        TarnBuffer* tb = TarnBuffer::fromInterface(b.get());
        ASSERT_NE(tb, nullptr);
        EXPECT_EQ(tb->desc().DataByteCount, c.bytes) << c.type << " " << c.size;
        EXPECT_EQ(baseOf(b.get()) != 0, c.bytes != 0) << c.type << " " << c.size;
    }
}

TEST(TarnBuffer, DataAddressesTheCurrentRecord)
{
    auto b = newBuffer();
    b->put_Records(3);
    ASSERT_EQ(b->CreateEmpty(dtInt32, 100), S_OK);
    ASSERT_EQ(b->put_CurrentRecord(2), S_OK);
    std::intptr_t data = 0;
    ASSERT_EQ(b->get_Data(&data), S_OK);
    // Records count from zero, so record 2 starts after two records of 100 x 4 bytes, at offset
    // 800.
    EXPECT_EQ(data, baseOf(b.get()) + 800);
    // The block is writable end to end.
    std::memset(reinterpret_cast<void*>(data), 0x5A, 400);

    // Records lie back to back, Size x bytes x MultiSampleCount apart, with no
    // rounding between them (only the whole block is rounded to pages).
    auto multi = newBuffer();
    multi->put_Records(3);
    multi->put_MultiSampleCount(3);
    ASSERT_EQ(multi->CreateEmpty(dtInt16, 1001), S_OK);
    EXPECT_EQ(TarnBuffer::fromInterface(multi.get())->desc().DataByteCount, 20480u);  // 18018 rounded
    ASSERT_EQ(multi->put_CurrentRecord(2), S_OK);
    ASSERT_EQ(multi->get_Data(&data), S_OK);
    EXPECT_EQ(data, baseOf(multi.get()) + 2 * 1001 * 2 * 3);
    // Record 2 starts at byte 12012 and is 6006 bytes long, so it ends at 18018, inside the 20480
    // bytes committed.
    std::memset(reinterpret_cast<void*>(data), 0x5A, 1001 * 2 * 3);
}

TEST(TarnBuffer, ShrinkingKeepsTheAddressAndEqualSizesKeepTheSamples)
{
    auto b = newBuffer();
    // 200000 bytes take 49 pages, or 200704 bytes. The next size, 99999, needs 199998 bytes and
    // thus the same 49 pages, which is why the samples survive it.
    ASSERT_EQ(b->CreateEmpty(dtInt16, 100000), S_OK);
    const std::intptr_t base = baseOf(b.get());
    auto* s = reinterpret_cast<std::int16_t*>(base);
    s[0] = 1234;
    // Same page count: only Size changes, contents stay.
    ASSERT_EQ(b->put_Size(99999), S_OK);
    EXPECT_EQ(baseOf(b.get()), base);
    EXPECT_EQ(s[0], 1234);
    // Smaller: the same address (capacity kept), contents not kept.
    ASSERT_EQ(b->put_Size(1000), S_OK);
    EXPECT_EQ(baseOf(b.get()), base);
    TarnBuffer* tb = TarnBuffer::fromInterface(b.get());
    EXPECT_EQ(tb->desc().DataByteCount, 4096u);
    EXPECT_EQ(tb->capacity(), 200704u);
    // Growing within the old capacity, then beyond it.
    ASSERT_EQ(b->put_Size(50000), S_OK);
    EXPECT_EQ(tb->desc().DataByteCount, 102400u);
    // Writing the last sample proves that the pages given up by the shrink are usable again. The
    // address is read anew because a commit may move the block.
    reinterpret_cast<std::int16_t*>(baseOf(b.get()))[49999] = 1;
    // 800000 bytes need 196 pages, more than the old capacity, so a larger block has to be
    // obtained.
    ASSERT_EQ(b->put_Size(400000), S_OK);
    EXPECT_EQ(tb->capacity(), 802816u);
    reinterpret_cast<std::int16_t*>(baseOf(b.get()))[399999] = 1;
    LONG size = 0;
    b->get_Size(&size);
    EXPECT_EQ(size, 400000);
}

TEST(TarnBuffer, FailedOrOversizedCommitsLeaveNoBlock)
{
    auto b = newBuffer();
    ASSERT_EQ(b->CreateEmpty(dtInt16, 1000), S_OK);
    qx::failNextAllocations(1);
    EXPECT_EQ(b->put_Size(100000), E_OUTOFMEMORY);
    qx::failNextAllocations(0);
    std::intptr_t p = 1;
    EXPECT_EQ(b->get_Data(&p), E_FAIL);
    EXPECT_EQ(b->get_BaseData(&p), E_FAIL);
    LONG size = 0;
    b->get_Size(&size);
    EXPECT_EQ(size, 100000);  // Size takes the new value all the same
    // A retry with the same size commits.
    EXPECT_EQ(b->put_Size(100000), S_OK);
    EXPECT_EQ(b->get_BaseData(&p), S_OK);

    // A failed shrink re-commit frees the block instead of leaking it.
    qx::failNextAllocations(1);
    // Shrinking reuses the existing block, so its failure takes another path than the growth
    // above, and the old block must not stay behind half committed.
    EXPECT_EQ(b->put_Size(10), E_OUTOFMEMORY);
    qx::failNextAllocations(0);
    EXPECT_EQ(b->get_BaseData(&p), E_FAIL);

    // Size x Records x bytes x MultiSampleCount far beyond any block.
    auto big = newBuffer();
    // The size is set last so that the other factors are in place when it triggers the commit. The
    // true product is near 2 to the power of 80, so 64-bit arithmetic without a check would wrap
    // to a smaller number.
    big->put_Type(dtDouble);
    big->put_MultiSampleCount(32767);
    big->put_Records(0x7FFFFFFF);
    EXPECT_EQ(big->put_Size(0x7FFFFFFF), E_OUTOFMEMORY);
    EXPECT_EQ(big->get_BaseData(&p), E_FAIL);
    EXPECT_EQ(TarnBuffer::fromInterface(big.get())->desc().DataByteCount, 0u);
    EXPECT_EQ(b->put_Size(-1), E_FAIL);
}

TEST(TarnBuffer, RejectedValuesLeaveTheStoredOne)
{
    auto b = newBuffer();
    b->put_Records(5);
    ASSERT_EQ(b->put_CurrentRecord(4), S_OK);
    LONG v = 0;
    // With five records the valid numbers are 0 to 4, and these two lie just outside. The stored 4
    // must survive each refusal.
    for (LONG bad : {-1, 5}) {
        EXPECT_EQ(b->put_CurrentRecord(bad), E_FAIL) << bad;
        b->get_CurrentRecord(&v);
        EXPECT_EQ(v, 4);
    }
    // Fewer records pull the current record down.
    EXPECT_EQ(b->put_Records(2), S_OK);
    b->get_CurrentRecord(&v);
    EXPECT_EQ(v, 1);
    for (LONG bad : {0, -3}) {
        EXPECT_EQ(b->put_Records(bad), E_FAIL);
        b->get_Records(&v);
        EXPECT_EQ(v, 2);
    }
    b->put_Type(dtInt16);
    EXPECT_EQ(b->put_SampleBits(17), E_FAIL);
    EXPECT_EQ(b->put_SampleBits(16), S_OK);
    b->get_SampleBits(&v);
    EXPECT_EQ(v, 16);
    EXPECT_EQ(b->put_MultiSampleCount(-1), E_FAIL);
}

TEST(TarnBuffer, ResolutionKeepsItsSignInPolarity)
{
    auto b = newBuffer();
    LONG v = 0;
    // The magnitude and the sign are stored apart: -2048 reads back as 2048 with polarity 0, and a
    // positive value sets the polarity to 1 again.
    ASSERT_EQ(b->put_Resolution(-2048), S_OK);
    b->get_Resolution(&v);
    EXPECT_EQ(v, 2048);
    b->get_Polarity(&v);
    EXPECT_EQ(v, 0);
    b->put_Resolution(4096);
    b->get_Polarity(&v);
    EXPECT_EQ(v, 1);
    // The most negative value does not overflow.
    b->put_Resolution(INT32_MIN);
    b->get_Resolution(&v);
    // The magnitude 2147483648 does not fit a signed 32-bit value, so it is limited to 2147483647.
    EXPECT_EQ(v, INT32_MAX);
}

TEST(TarnBuffer, TimeStamps)
{
    auto b = newBuffer();
    ULONG bytes = 1, lw = 0, hw = 0;
    EXPECT_EQ(b->put_TMBEventCount(10), S_FALSE);  // no time stamps kept
    b->get_TMBDataByteSize(&bytes);
    EXPECT_EQ(bytes, 0u);
    // Raising TMB afterwards does not commit: reading must not run past the block.
    b->put_TMB(1);
    EXPECT_EQ(b->get_TimeStamp(0, &lw, &hw), E_FAIL);

    ASSERT_EQ(b->put_TMBEventCount(10), S_OK);
    b->get_TMBDataByteSize(&bytes);
    // Each time stamp takes 8 bytes, so ten of them need 80.
    EXPECT_EQ(bytes, 80u);
    std::intptr_t p = 0;
    ASSERT_EQ(b->get_TMBData(&p), S_OK);
    const std::uint64_t stamp = 0x0123456789ABCDEFull;
    // The stamp goes into the last slot, at byte 72, so reading index 9 also checks the upper
    // bound. The low half comes out first and the high half second.
    std::memcpy(reinterpret_cast<char*>(p) + 9 * 8, &stamp, 8);
    ASSERT_EQ(b->get_TimeStamp(9, &lw, &hw), S_OK);
    EXPECT_EQ(lw, 0x89ABCDEFu);
    EXPECT_EQ(hw, 0x01234567u);
    EXPECT_EQ(b->get_TimeStamp(10, &lw, &hw), E_FAIL);
    EXPECT_EQ(b->get_TimeStamp(-1, &lw, &hw), E_FAIL);

    // The count grows while TMB is 0: the old block stays 80 bytes.
    b->put_TMB(0);
    b->put_TMBEventCount(20);
    b->put_TMB(1);
    // Index 15 is below the new count of 20 but beyond the ten stamps in the block, so the bound
    // must come from the block's real size and not from the count.
    EXPECT_EQ(b->get_TimeStamp(15, &lw, &hw), E_FAIL);
    // Exact sizes, not whole pages.
    b->put_TMBEventCount(3);
    b->get_TMBDataByteSize(&bytes);
    EXPECT_EQ(bytes, 24u);
    qx::failNextAllocations(1);
    EXPECT_EQ(b->put_TMBEventCount(5000), E_OUTOFMEMORY);
    qx::failNextAllocations(0);
    EXPECT_EQ(b->get_TMBData(&p), E_FAIL);
    b->get_TMBDataByteSize(&bytes);
    EXPECT_EQ(bytes, 0u);
}

TEST(TarnBuffer, GetIndexConvertsBetweenTimeAndIndex)
{
    auto b = newBuffer();
    b->put_Start(-1.0);
    b->put_Finish(1.0);
    b->CreateEmpty(dtInt16, 201);
    struct Case {
        qx::Variant in;
        VARTYPE outType;
        double out;
    };
    // The input type decides the direction: a real number is a time and gives an index, an integer
    // is an index and gives a time. The two rules differ, so they are not exact inverses: time 0.0
    // gives 101, while index 100 gives -1 + 100 x 2 / 200 = 0.0.
    const Case cases[] = {
        {qx::Variant::r8(1.0), VT_I4, 200},                                         // Finish -> Size - 1
        {qx::Variant::r8(-1.0), VT_I4, 0},    {qx::Variant::r4(0.0f), VT_I4, 101},  // (1 * 201 / 2 + 0.5) = 101
        {qx::Variant::r8(-5.0), VT_I4, 0},                                          // clamped
        {qx::Variant::r8(1e300), VT_I4, 200}, {qx::Variant::i4(0), VT_R8, -1.0},    // index 0 -> Start
        {qx::Variant::i2(200), VT_R8, 1.0},   {qx::Variant::ui1(100), VT_R8, 0.0},
        {qx::Variant::i4(500), VT_R8, 1.0},  // clamped to Finish
    };
    for (const Case& c : cases) {
        qx::Variant out;
        ASSERT_EQ(b->GetIndex(c.in, &out), S_OK);
        // Fatal, because the checks below read the union member that belongs to this type.
        ASSERT_EQ(out.vt, c.outType);
        if (c.outType == VT_I4)
            EXPECT_EQ(out.lVal, LONG(c.out)) << c.in.vt;
        else
            EXPECT_DOUBLE_EQ(out.dblVal, c.out) << c.in.vt;
    }
    // Finish equal to Start: every time is index 0.
    b->put_Finish(-1.0);
    qx::Variant out;
    b->GetIndex(qx::Variant::r8(0.3), &out);
    EXPECT_EQ(out.lVal, 0);
    // Another variant type: a time of 0.
    qx::Variant text;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"3");
    b->GetIndex(text, &out);
    EXPECT_EQ(out.vt, VT_R8);
}

TEST(TarnBuffer, BufferChangedVersionsTheDataAcrossThreads)
{
    auto b = newBuffer();
    std::vector<std::thread> threads;
    // Four threads add 1000 each. An increment that is not atomic would lose some of them and end
    // below 4000.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                b->BufferChanged();
        });
    for (auto& t : threads)
        t.join();
    ULONG id = 0;
    b->get_DataID(&id);
    EXPECT_EQ(id, 4000u);
}

TEST(TarnBuffer, MembersCalledFromSeveralThreadsStayConsistent)
{
    auto b = newBuffer();
    b->put_Type(dtInt32);
    // A handed-over pointer is the same object on the other side.
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_ITarnBuffer, b.get(), &stream), S_OK);
    // The stream is captured by value and released by the unmarshalling call, so it may be used
    // once and nobody else has to free it.
    std::thread writer([stream] {
        ComPtr<ITarnBuffer> mine;
        ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_ITarnBuffer, mine.putVoid()), S_OK);
        for (int i = 0; i < 300; ++i) {
            // The record count cycles through 1 to 4 and the size from 1000 to 19000, so the block
            // keeps growing, shrinking and moving under the reader.
            mine->put_Records(1 + i % 4);
            mine->put_Size(1000 + (i % 7) * 3000);
            mine->put_Name(nullptr);
        }
    });
    for (int i = 0; i < 300; ++i) {
        std::intptr_t p = 0;
        LONG rec = 0;
        b->get_Records(&rec);
        // The writer may lower the record count between these two calls, so this one can fail.
        // That is expected, and the result is ignored.
        b->put_CurrentRecord(rec - 1);
        if (SUCCEEDED(b->get_Data(&p))) {
            // Under the lock the current record always lies inside the block.
            TarnBuffer* tb = TarnBuffer::fromInterface(b.get());
            auto g = tb->lockObject();
            // The block may have vanished or moved since get_Data returned, so it is looked up
            // again under the lock and the earlier pointer is never read.
            if (tb->currentRecordData()) {
                EXPECT_LE(std::uint64_t(tb->currentRecord() + 1) * tb->recordBytes(), tb->sampleBlockBytes());
            }
        }
    }
    writer.join();
}

TEST(TarnBuffer, StartAndFinishCarryTheWholeSpanRange)
{
    auto b = newBuffer();
    ASSERT_EQ(b->put_Start(-0.5), S_OK);  // creates the range collection
    ComPtr<IRange> whole;
    ASSERT_EQ(b->get_Range(0, whole.put()), S_OK);
    ASSERT_TRUE(whole);
    double d = 0;
    whole->get_Start(&d);
    EXPECT_EQ(d, -0.5);
    ASSERT_EQ(b->put_Finish(2.0), S_OK);
    // The range was fetched before this change, so seeing 2.0 through the old pointer shows that
    // the buffer updates the existing range and does not replace it.
    whole->get_Finish(&d);
    EXPECT_EQ(d, 2.0);
    ASSERT_EQ(b->put_Start(0.25), S_OK);
    whole->get_Start(&d);
    EXPECT_EQ(d, 0.25);
    ComPtr<IRanges> ranges;
    ASSERT_EQ(b->get_Ranges(ranges.put()), S_OK);
    LONG count = 0;
    ranges->get_Count(&count);
    // Three writes to Start and Finish must still leave a single range, because they share entry
    // 0.
    EXPECT_EQ(count, 1);
    IRange* none = reinterpret_cast<IRange*>(8);
    EXPECT_EQ(b->get_Range(7, &none), E_FAIL);
    EXPECT_EQ(none, nullptr);
}

TEST(TarnBuffer, TextsAndUnits)
{
    auto b = newBuffer();
    qx::Bstr name(u"Ch1");
    b->put_Name(name.get());
    name.reset();  // the buffer keeps its own copy
    BSTR out = nullptr;
    b->get_Name(&out);
    EXPECT_EQ(qx::bstrView(out), u"Ch1");
    SysFreeString(out);

    qx::Bstr unit(u"mA");
    b->InUnits(unit.get(), 0.001);
    BSTR io = SysAllocString(u"old text");  // in/out: replaced, old one freed
    double f = 0;
    b->OutUnits(&io, &f);
    EXPECT_EQ(qx::bstrView(io), u"mA");
    EXPECT_EQ(f, 0.001);
    SysFreeString(io);
    EXPECT_EQ(b->OutUnits(nullptr, &f), E_POINTER);
    EXPECT_EQ(b->get_Name(nullptr), E_POINTER);
}

TEST(TarnBuffer, InterfacesItAnswers)
{
    auto b = newBuffer();
    EXPECT_TRUE(b.as<ITarnComBasic>());
    EXPECT_TRUE(b.as<IDispatch>());
    auto cpc = b.as<IConnectionPointContainer>();
    ASSERT_TRUE(cpc);
    ComPtr<IConnectionPoint> cp;
    EXPECT_EQ(cpc->FindConnectionPoint(qx::uuid_of<IPropertyNotifySink>(), cp.put()), S_OK);
    // No data-object interface.
    void* p = nullptr;
    EXPECT_EQ(b->QueryInterface(qx::guid("0000010E-0000-0000-C000-000000000046"), &p), E_NOINTERFACE);
    // Both interface pointers have to lead back to the same object, whichever one the caller
    // happens to hold.
    EXPECT_EQ(TarnBuffer::fromInterface(cpc.get()), TarnBuffer::fromInterface(b.get()));
    double step = 0;
    b->put_Finish(1.0);
    b->CreateEmpty(dtInt16, 4);
    b->get_Step(&step);
    // Step divides the span by Size: 1.0 / 4 = 0.25. Dividing by Size - 1, as the conversion from
    // index to time does, would give a third instead.
    EXPECT_EQ(step, 0.25);
}

}  // namespace
