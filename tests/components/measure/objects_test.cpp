// The measurement objects through their interfaces, on real buffers.
#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "components/include/bufcore_graphics.h"
#include "components/include/bufcore_measure.h"
#include "tests/components/measure/buffer_fixture.h"

using measure_test::make;
using measure_test::makeBuffer;
using measure_test::param;
using measure_test::squareWave;
using measure_test::trapezoid;
using qx::ComPtr;
using qx::Variant;

namespace {

// The HRESULT is dropped, so ask only for a cookie known to exist. Cookie 0 qualifies, because a
// new buffer already has that range.
ComPtr<IRange> rangeOf(ITarnBuffer* b, LONG cookie = 0)
{
    ComPtr<IRange> r;
    b->get_Range(cookie, r.put());
    return r;
}

// Reads the count through the value Release returns, leaving it unchanged overall. The number
// means something only while no other thread holds or drops references, so tests compare it with
// an earlier reading.
ULONG refCount(IUnknown* u)
{
    u->AddRef();
    return u->Release();
}

}  // namespace

// Add matches its arguments against the cookie and span a range has stored, and creates a range
// when nothing matches. The test covers both outcomes, then lookup by index and by cookie, the
// link to the buffer, and refused references.
TEST(RangesObject, AddFindsOrCreatesByCookieAndSpan)
{
    auto b = makeBuffer({trapezoid({10})});
    ComPtr<IRanges> ranges;
    ASSERT_EQ(b->get_Ranges(ranges.put()), S_OK);
    LONG count = 0;
    ranges->get_Count(&count);
    EXPECT_EQ(count, 1);  // the cookie-0 range over the whole buffer

    ComPtr<IRange> a, a2, c;
    ASSERT_EQ(ranges->Add(7, 0, 0, a.put()), S_OK);
    // Neither starting value is a possible answer here, so a getter that wrote nothing would be
    // noticed.
    double s = -1, f = -1;
    a->get_Start(&s);
    a->get_Finish(&f);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(f, 49);
    // The first call asked for 0 to 0 but the range now holds 0 to 49, so the same request finds
    // no match and makes a second range with cookie 7.
    ASSERT_EQ(ranges->Add(7, 0, 0, a2.put()), S_OK);
    EXPECT_NE(a.get(), a2.get());                     // the stored span is the buffer's, not 0
    ASSERT_EQ(ranges->Add(9, 40, 2, c.put()), S_OK);  // stored as given
    c->get_Start(&s);
    EXPECT_EQ(s, 40);
    ComPtr<IRange> same;
    // Here the stored span equals the requested one, so the search succeeds and the existing
    // object comes back.
    ranges->Add(9, 40, 2, same.put());
    EXPECT_EQ(same.get(), c.get());

    ComPtr<IRange> none;
    // Items count from 1, so both 0 and count + 1 lie outside the collection, and the output
    // pointer stays null.
    EXPECT_EQ(ranges->get_Item(0, none.put()), E_FAIL);
    ranges->get_Count(&count);
    EXPECT_EQ(ranges->get_Item(count + 1, none.put()), E_FAIL);
    EXPECT_EQ(none.get(), nullptr);
    // Unlike Add, get_Range only looks up: an unknown cookie is an error and creates nothing.
    EXPECT_EQ(b->get_Range(12345, none.put()), E_FAIL);
    ASSERT_EQ(b->get_Range(9, none.put()), S_OK);
    EXPECT_EQ(none.get(), c.get());

    // The buffer's Start and Finish carry the cookie-0 range along.
    b->put_Start(-5);
    rangeOf(b.get())->get_Start(&s);
    EXPECT_EQ(s, -5);
    ComPtr<ITarnBuffer> owner;
    ASSERT_EQ(c->get_Buffer(owner.put()), S_OK);
    EXPECT_EQ(owner.get(), b.get());

    // A marker value: it must still be 3 after the calls below, which shows that none of them
    // wrote to the output.
    double keep = 3;
    EXPECT_EQ(c->get_Reference(rtNone, &keep), E_FAIL);
    EXPECT_EQ(c->put_Reference(rtLowHighReference, 0.3), E_FAIL);
    // An unknown reference type: the output as it was, and success.
    EXPECT_EQ(c->get_ReferenceValue(static_cast<enumRefType>(4), &keep), S_OK);
    EXPECT_EQ(keep, 3);
}

// A range keeps its crossing collection and hands out the same object until something it depends
// on changes: an explicit invalidation, new data, a reference fraction, the current record or the
// reference method.
TEST(RangesObject, KeptCrossingsFollowTheirKey)
{
    auto b = makeBuffer({trapezoid({10, 10}), trapezoid({20, 0})});
    auto r = rangeOf(b.get());
    // Nothing has been computed yet, so there is nothing to drop and the answer is S_FALSE. The
    // same call further down returns S_OK because a collection is then kept.
    EXPECT_EQ(r->InvalidateCrossPoints(), S_FALSE);
    ComPtr<ITarnPoints> p1, p2;
    ASSERT_EQ(r->GetReferenceCrossPoints(p1.put()), S_OK);
    r->GetReferenceCrossPoints(p2.put());
    EXPECT_EQ(p1.get(), p2.get());

    // Compares with the previous step's collection and then takes its place, so the steps depend
    // on their order. p1 holds the old object during the comparison, so a new one cannot turn up
    // at the same address and look unchanged.
    auto fresh = [&](const char* what) {
        ComPtr<ITarnPoints> n;
        r->GetReferenceCrossPoints(n.put());
        EXPECT_NE(n.get(), p1.get()) << what;
        p1 = n;
    };
    EXPECT_EQ(r->InvalidateCrossPoints(), S_OK);
    fresh("invalidated");
    b->BufferChanged();
    fresh("new data");
    r->put_Reference(rtHighReference, 0.8);
    fresh("fraction");
    b->put_CurrentRecord(1);
    fresh("record");
    r->put_CalculateReferencesMethod(crmHistogram);
    fresh("method");
    LONG rec = -1;
    // p1 is by now the collection from the last step, built after the switch to record 1.
    p1->get_Record(&rec);
    EXPECT_EQ(rec, 1);
    ComPtr<ITarnBuffer> none;
    EXPECT_EQ(p1->get_Buffer(none.put()), S_OK);
    EXPECT_EQ(none.get(), nullptr);  // the crossing collection belongs to no buffer
}

// A client may hold a point longer than its collection, and a range or parameter longer than its
// buffer. Such objects must answer with an error or a defined value, not reach into what has gone.
TEST(RangesObject, PointsOfAReplacedCollectionLetGo)
{
    auto b = makeBuffer({trapezoid({10, 10, 10})});
    auto r = rangeOf(b.get());
    ComPtr<ITarnPoint> kept;
    ASSERT_EQ(r->FindPoint(2, ptUp, rtMiddleReference, nullptr, kept.put()), S_OK);
    double pos = 0;
    kept->get_Position(&pos);
    // Positions are fractional: the signal passes the middle level halfway between samples 54 and
    // 55.
    EXPECT_DOUBLE_EQ(pos, 54.5);
    LONG index = 0;
    EXPECT_EQ(kept->get_Index(&index), S_OK);

    // Same record, same object.
    ComPtr<ITarnPoint> again;
    r->FindPoint(2, ptUp, rtMiddleReference, nullptr, again.put());
    EXPECT_EQ(again.get(), kept.get());
    ComPtr<ITarnPoint> next;
    ASSERT_EQ(kept->get_Next(next.put()), S_OK);
    LONG nextIndex = 0;
    next->get_Index(&nextIndex);
    EXPECT_EQ(nextIndex, index + 1);

    // New data followed by a new request replaces the collection that kept came from.
    b->BufferChanged();
    ComPtr<ITarnPoints> rebuilt;
    r->GetReferenceCrossPoints(rebuilt.put());
    // Drops the test's other references to the old points, so that kept is the only one it still
    // holds.
    next = nullptr;
    again = nullptr;
    EXPECT_EQ(kept->get_Index(&index), E_FAIL);
    EXPECT_EQ(kept->get_Next(next.put()), E_FAIL);
    EXPECT_EQ(kept->get_Previous(next.put()), E_FAIL);
    kept->get_Position(&pos);
    EXPECT_DOUBLE_EQ(pos, 54.5);  // the values stay readable
    ComPtr<ITarnBuffer> buf;
    // A detached point reports success with a null buffer, whereas the range further down returns
    // E_FAIL once its buffer has gone. Callers must check the pointer as well as the result.
    EXPECT_EQ(kept->get_Buffer(buf.put()), S_OK);
    EXPECT_EQ(buf.get(), nullptr);

    // A range and a parameter that outlive their buffer.
    auto p = param(r.get(), u"Period");
    // This is the test's last reference to the buffer; neither r nor p is expected to keep it
    // alive.
    b = nullptr;
    Variant v;
    EXPECT_EQ(p->get_Value(pvStandard, Variant::i4(1), &v), E_FAIL);
    double d = 0;
    // With no buffer left the call still succeeds and yields -DBL_MAX, so the HRESULT alone does
    // not tell that a maximum was measured.
    EXPECT_EQ(r->get_MaxValue(&d), S_OK);
    EXPECT_EQ(d, -DBL_MAX);
    EXPECT_EQ(r->get_Buffer(buf.put()), E_FAIL);
}

// For crossings the index counts from 1, and a negative index searches backwards. The fixed points
// accept index 0 and need no crossing at all.
TEST(RangesObject, FindPointKinds)
{
    auto b = makeBuffer({trapezoid({10, 10, 10})});
    auto r = rangeOf(b.get());
    // Moves the start away from 0, so that ptStart (2) and ptTrig (0) give different answers
    // below.
    r->put_Start(2);
    ComPtr<ITarnPoint> p;
    EXPECT_EQ(r->FindPoint(0, ptUp, rtMiddleReference, nullptr, p.put()), E_FAIL);
    EXPECT_EQ(p.get(), nullptr);
    // The record has 130 samples, so the end point is at 129, the last sample and not the count.
    const std::pair<PointType, double> fixed[] = {{ptStart, 2}, {ptTrig, 0}, {ptEnd, 129}};
    for (const auto& [type, want] : fixed) {
        ASSERT_EQ(r->FindPoint(0, type, rtNone, nullptr, p.put()), S_OK);
        double pos = -1;
        p->get_Position(&pos);
        EXPECT_EQ(pos, want);
        LONG i = 0;
        EXPECT_EQ(p->get_Index(&i), E_FAIL);  // belongs to no collection
    }
    EXPECT_EQ(r->FindPoint(1, static_cast<PointType>(5000), rtNone, nullptr, p.put()), E_FAIL);
    ComPtr<ITarnPoint> third, back;
    ASSERT_EQ(r->FindPoint(3, ptUp, rtMiddleReference, nullptr, third.put()), S_OK);
    // The fourth argument is the point to search from. One step back from the third rising
    // crossing is the second, at 54.5, the position the test above finds by counting forwards.
    ASSERT_EQ(r->FindPoint(-1, ptUp, rtMiddleReference, third.get(), back.put()), S_OK);
    double pos = 0;
    back->get_Position(&pos);
    EXPECT_DOUBLE_EQ(pos, 54.5);
}

// Checks that the range keeps one cycle collection, that items count from 1 to 4, and that
// stepping between neighbours stops with an error at either end.
TEST(CyclesObject, CollectionItemsAndNeighbours)
{
    auto b = makeBuffer({squareWave(11, 10, false)});
    auto r = rangeOf(b.get());
    ComPtr<ICycles> cycles;
    ASSERT_EQ(r->get_Cycles(cycles.put()), S_OK);
    LONG count = 0;
    cycles->get_Count(&count);
    EXPECT_EQ(count, 4);
    ComPtr<ICycles> same;
    r->get_Cycles(same.put());
    EXPECT_EQ(same.get(), cycles.get());
    ULONG dataId = 0;
    LONG cycId = -1;
    b->get_DataID(&dataId);
    cycles->get_DataID(&cycId);
    // The collection carries the data ID of the buffer it was measured on. The cast is needed
    // because one interface returns it signed and the other unsigned.
    EXPECT_EQ(static_cast<ULONG>(cycId), dataId);

    ComPtr<ICycle> c2, next, prev;
    ASSERT_EQ(cycles->get_Item(2, c2.put()), S_OK);
    double s = 0, f = 0;
    c2->get_Start(&s);
    c2->get_Finish(&f);
    EXPECT_DOUBLE_EQ(f - s, 20);
    ASSERT_EQ(c2->get_Next(next.put()), S_OK);
    LONG i = 0;
    next->get_Index(&i);
    EXPECT_EQ(i, 3);
    ASSERT_EQ(c2->get_Previous(prev.put()), S_OK);
    prev->get_Index(&i);
    EXPECT_EQ(i, 1);
    ComPtr<ICycle> first, end;
    cycles->get_Item(1, first.put());
    EXPECT_EQ(first->get_Previous(end.put()), E_FAIL);
    cycles->get_Item(4, end.put());
    EXPECT_EQ(end->get_Next(next.put()), E_FAIL);
    EXPECT_EQ(cycles->get_Item(5, next.put()), E_FAIL);

    // The next falling middle crossing after the cycle's start.
    ComPtr<ITarnPoint> fall;
    // With no point given, the search begins at this cycle's start and not at the range's. The
    // cycle is 20 samples long and falls halfway, hence s + 10 below.
    ASSERT_EQ(c2->FindPoint(ptDown, rtMiddleReference, nullptr, fall.put()), S_OK);
    double pos = 0;
    fall->get_Position(&pos);
    EXPECT_DOUBLE_EQ(pos, s + 10);

    // A constant signal has no crossings and so no cycles; that is an empty collection with S_OK,
    // not a failure.
    auto flat = makeBuffer({std::vector<double>(30, 200.0)});
    ComPtr<ICycles> none;
    ASSERT_EQ(rangeOf(flat.get())->get_Cycles(none.put()), S_OK);
    none->get_Count(&count);
    EXPECT_EQ(count, 0);
}

// Uses a collection created by the client, with no range behind it, and fills it out of order to
// exercise sorting, searching and enumeration. The last part fills another collection from a real
// buffer.
TEST(PointsObject, ClientCollection)
{
    auto pts = make<ITarnPoints>(CLSID_TarnPoints);
    ASSERT_TRUE(pts);
    for (double p : {3.0, 1.0, 2.0})
        EXPECT_EQ(pts->Add(p, p, ptTop, rtNone), S_OK);
    pts->put_DefaultSorting(static_cast<PointSortBy>(7));
    EXPECT_EQ(pts->Add(9, 9, ptTop, rtNone), S_OK);  // an unknown sort order: not stored
    LONG count = 0;
    pts->get_Count(&count);
    // The fourth Add returned S_OK, so only the count shows that its point was dropped.
    EXPECT_EQ(count, 3);
    LONG record = 0;
    pts->get_Record(&record);
    EXPECT_EQ(record, -2);

    ComPtr<ITarnPoint> p, q;
    ASSERT_EQ(pts->FindPoint(0, 1, ptTop, p.put()), S_OK);
    ASSERT_EQ(pts->FindPoint(1, 1, ptTop, q.put()), S_OK);
    EXPECT_EQ(p.get(), q.get());
    double pos = 0;
    p->get_Position(&pos);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(pts->get_Item(4, q.put()), E_FAIL);
    // The backward search leaves out its own starting position: from 3 it finds the point at 2,
    // not the one at 3. It also shows that ptPeak matches points added as ptTop.
    ASSERT_EQ(pts->RFindPointByPosition(3, ptPeak, rtNone, q.put()), S_OK);
    q->get_Position(&pos);
    EXPECT_EQ(pos, 2);

    // The enumerator sees the points in order, as they were at the call.
    ComPtr<IUnknown> unk;
    ASSERT_EQ(pts->get__NewEnum(unk.put()), S_OK);
    ComPtr<IEnumVARIANT> en;
    unk.query(en);
    // A known sort order has to come back first. Under the unknown order 7 the next Add would
    // store nothing, and the count of 3 below would prove nothing about the enumerator.
    pts->put_DefaultSorting(SortByPosition);
    pts->Add(0.5, 0, ptTop, rtNone);
    int n = 0;
    for (;;) {
        Variant v;
        ULONG got = 0;
        if (en->Next(1, &v, &got) != S_OK)
            break;
        ++n;
    }
    EXPECT_EQ(n, 3);

    // The events connection point is there (nothing is ever sent).
    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(pts.query(cpc), S_OK);
    ComPtr<IConnectionPoint> cp;
    EXPECT_EQ(cpc->FindConnectionPoint(DIID__ITarnGraphicsEvents, cp.put()), S_OK);

    // GetCrossPoints needs a range with a buffer that has samples.
    auto range = make<IRange>(CLSID_Range);
    EXPECT_EQ(pts->GetCrossPoints(range.get(), 0, 0.5, 1, 0, 0), E_FAIL);
    auto b = makeBuffer({trapezoid({10, 10})});
    auto fresh = make<ITarnPoints>(CLSID_TarnPoints);
    // The three levels are in the units of the signal, not fractions of its height.
    EXPECT_EQ(fresh->GetCrossPoints(rangeOf(b.get()).get(), 100, 500, 900, 0, 0), S_OK);
    fresh->get_Count(&count);
    EXPECT_GT(count, 8);
}

// Looks parameters up by number and by name, then follows a value through its raw, text and unit
// forms, including a cycle that does not exist, and ends with the checked state and the pictures.
TEST(ParametersObject, ItemsChecksAndTexts)
{
    auto b = makeBuffer({trapezoid({10, 10, 10, 10})});
    auto r = rangeOf(b.get());
    ComPtr<ITarnParameters> ps;
    ASSERT_EQ(r->get_Parameters(ps.put()), S_OK);
    LONG count = 0;
    ps->get_Count(&count);
    EXPECT_EQ(count, 21);

    ComPtr<ITarnParameter> p;
    EXPECT_EQ(ps->get_Item(Variant::i2(7), p.put()), S_OK);
    qx::Bstr name;
    p->get_Name(name.out());
    EXPECT_EQ(name.view(), u"Period");
    // Valid numbers run from 1 to 21. Integer variants of either width are accepted, while a
    // floating-point one is refused even when it holds a valid number.
    EXPECT_EQ(ps->get_Item(Variant::i4(22), p.put()), E_FAIL);
    EXPECT_EQ(ps->get_Item(Variant::r8(1), p.put()), E_FAIL);
    // Names are matched with regard to case, and an empty name finds nothing.
    EXPECT_FALSE(param(r.get(), u"period"));
    EXPECT_FALSE(param(r.get(), u""));

    auto period = param(r.get(), u"Period");
    ASSERT_TRUE(period);
    Variant v;
    ASSERT_EQ(period->get_Value(pvStandard, Variant(), &v), S_OK);  // missing cycle: 1
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_DOUBLE_EQ(v.dblVal, 40);
    qx::Bstr text;
    period->get_String(pvAverage, Variant::i4(1), text.out());
    EXPECT_EQ(text.view(), u"40.000 S");
    // There is no ninth cycle. The text form shows that as dashes, while the call below that
    // returns value and unit reports E_FAIL.
    period->get_String(pvStandard, Variant::i4(9), text.out());
    EXPECT_EQ(text.view(), u"--");
    period->get_UnitName(text.out());
    EXPECT_EQ(text.view(), u"S");
    Variant val;
    qx::Bstr unit;
    EXPECT_EQ(period->get_ValueWithUnitName(Variant::i4(9), &val, unit.out()), E_FAIL);
    ASSERT_EQ(param(r.get(), u"NumCycles")->get_ValueWithUnitName(Variant::i4(1), &val, unit.out()), S_OK);
    EXPECT_EQ(val.vt, VT_I4);
    // Four pulses give three whole cycles. A count comes back as VT_I4, unlike the period, which
    // is VT_R8.
    EXPECT_EQ(val.lVal, 3);
    Variant byRange;
    ASSERT_EQ(r->get_ParameterValue(Variant::i4(13), Variant::i4(2), &byRange), S_OK);
    EXPECT_DOUBLE_EQ(byRange.dblVal, 20);  // PosWidth

    // Checked holds one reference while checked, however often it is set.
    const ULONG base = refCount(period.get());
    period->put_Checked(1);
    EXPECT_EQ(refCount(period.get()), base + 1);
    // Any nonzero value tested here means checked. Setting it again must not add a second
    // reference, or the single release on unchecking would leave one behind.
    period->put_Checked(-1);
    EXPECT_EQ(refCount(period.get()), base + 1);
    period->put_Checked(0);
    EXPECT_EQ(refCount(period.get()), base);
    LONG checked = 5;
    period->get_Checked(&checked);
    EXPECT_EQ(checked, 0);

    LONG icon = 0, avg = -1;
    period->get_Icon(&icon);
    period->get_IsAverage(&avg);
    EXPECT_EQ(icon, 222);
    EXPECT_EQ(avg, 1);
    ComPtr<IPictureDisp> pic, sel;
    ASSERT_EQ(period->get_Picture(0, pic.put()), S_OK);
    ASSERT_EQ(period->get_Picture(1, sel.put()), S_OK);
    const QImage *a = nullptr, *s = nullptr;
    pic->get_Image(&a);
    sel->get_Image(&s);
    EXPECT_EQ(a->size(), QSize(16, 16));
    // Compares the pixels and not the pointers: the two states must really look different.
    EXPECT_NE(*a, *s);

    // Float buffers carry no parameters.
    auto fb = make<ITarnBuffer>(CLSID_TarnBuffer);
    fb->put_Type(dtFloat);
    ComPtr<ITarnParameters> none;
    ASSERT_EQ(rangeOf(fb.get())->get_Parameters(none.put()), S_OK);
    none->get_Count(&count);
    EXPECT_EQ(count, 0);
}

// A checked parameter holds a reference to itself, so the range has to break that cycle when it is
// destroyed. The kept parameter then has to cope without its range.
TEST(ParametersObject, RangeDestructionReleasesCheckedParameters)
{
    auto b = makeBuffer({trapezoid({10, 10})});
    ComPtr<ITarnParameter> kept;
    {
        ComPtr<IRanges> ranges;
        b->get_Ranges(ranges.put());
        ComPtr<IRange> r;
        ranges->Add(42, 0, 0, r.put());
        kept = param(r.get(), u"Top");
        kept->put_Checked(1);
        // No pointer to this one is kept, so nothing in the test releases it later; that is left
        // to the range's destruction.
        param(r.get(), u"Mean")->put_Checked(1);
    }
    b = nullptr;  // the ranges go; checked parameters must not keep themselves alive forever
    LONG index = 0;
    EXPECT_EQ(kept->get_Index(&index), E_FAIL);
    Variant v;
    EXPECT_EQ(kept->get_Value(pvStandard, Variant::i4(1), &v), E_FAIL);
    qx::Bstr text;
    // As with a missing cycle, the text form succeeds and shows dashes where get_Value fails.
    EXPECT_EQ(kept->get_String(pvStandard, Variant::i4(1), text.out()), S_OK);
    EXPECT_EQ(text.view(), u"--");
}

// The signal alternates between -900 and 900 every 100 samples: index 99 gives 99 / 100 = 0 and so
// -900, index 100 gives 1 and so 900. One period is therefore 200 samples.
TEST(RangesObject, Int16BufferMeasuredWithinItsBlock)
{
    std::vector<double> v(10000);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = (i / 100) % 2 ? 900.0 : -900.0;
    auto b = makeBuffer({v}, dtInt16);
    auto r = rangeOf(b.get());
    double mx = 0, mn = 0;
    r->get_MaxValue(&mx);
    r->get_MinValue(&mn);
    EXPECT_EQ(mx, 900);
    EXPECT_EQ(mn, -900);
    auto period = param(r.get(), u"Period");
    Variant val;
    ASSERT_EQ(period->get_Value(pvAverage, Variant(), &val), S_OK);
    // The factors cancel, so the expected value is 200, with one sample of tolerance.
    EXPECT_NEAR(val.dblVal, 200 * 9999.0 / 10000 * 10000 / 9999, 1.0);
}

// Measurements, record switches and new data from several threads at once:
// every member holds the buffer's object lock, so nothing tears or crashes.
TEST(RangesObject, NullOutPointersAreRefused)
{
    // Real objects with data come first, so that E_POINTER below can only come from the null
    // argument and not from a missing point or cycle.
    auto b = makeBuffer({trapezoid({10, 10, 10})});
    auto r = rangeOf(b.get());
    ComPtr<ITarnPoint> pt;
    ASSERT_EQ(r->FindPoint(1, ptUp, rtMiddleReference, nullptr, pt.put()), S_OK);
    ComPtr<ITarnPoints> pts;
    r->GetReferenceCrossPoints(pts.put());
    ComPtr<ICycles> cycles;
    ComPtr<ICycle> cycle;
    r->get_Cycles(cycles.put());
    ASSERT_EQ(cycles->get_Item(1, cycle.put()), S_OK);
    auto p = param(r.get(), u"Period");
    ASSERT_TRUE(p);
    // The failure message prints a position in this list, counted from 0, so inserting an entry
    // shifts the numbers after it.
    const HRESULT results[] = {
        r->get_Start(nullptr),
        r->get_Finish(nullptr),
        r->get_MaxFlatValue(nullptr),
        r->get_MinFlatValue(nullptr),
        r->get_MinValue(nullptr),
        r->get_MaxValue(nullptr),
        r->get_RMS(nullptr),
        r->get_Mean(nullptr),
        r->get_ReferenceValue(rtMiddleReference, nullptr),
        r->get_CalculateReferencesMethod(nullptr),
        r->get_Cookie(nullptr),
        r->get_Reference(rtLowReference, nullptr),
        pt->get_Position(nullptr),
        pt->get_Type(nullptr),
        pt->get_Index(nullptr),
        pt->get_Value(nullptr),
        pt->get_ReferenceType(nullptr),
        pts->get_DefaultSorting(nullptr),
        pts->get_Record(nullptr),
        pts->get_DataID(nullptr),
        cycle->get_Start(nullptr),
        cycle->get_Finish(nullptr),
        cycles->get_DataID(nullptr),
        p->get_Name(nullptr),
        p->get_Checked(nullptr),
        p->get_Commentary(nullptr),
        p->get_IsAverage(nullptr),
        p->get_Icon(nullptr),
    };
    for (std::size_t i = 0; i < std::size(results); ++i)
        EXPECT_EQ(results[i], E_POINTER) << "member " << i;
}

// One thread formats a value, one switches records and announces new data, and one walks points
// and cycles. Results depend on timing, so the test asserts only that formatting never fails and
// that the run completes.
TEST(RangesObject, ConcurrentUseIsSerialised)
{
    // The two records have different shapes, so each switch really changes what the other threads
    // measure.
    auto b = makeBuffer({trapezoid({10, 10, 10, 10}), squareWave(17, 10, false)});
    auto r = rangeOf(b.get());
    auto period = param(r.get(), u"Period");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            qx::Bstr text;
            if (FAILED(period->get_String(pvAverage, Variant::i4(1), text.out())))
                ++failures;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            b->put_CurrentRecord(i % 2);
            b->BufferChanged();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            ComPtr<ITarnPoint> p, next;
            // Success is not required, since the record may change at any moment. The point may
            // also lose its collection before get_Next, whose result is ignored for that reason.
            if (SUCCEEDED(r->FindPoint(1 + i % 3, ptCross, rtMiddleReference, nullptr, p.put()))) {
                double pos = 0;
                p->get_Position(&pos);
                p->get_Next(next.put());
            }
            ComPtr<ICycles> c;
            r->get_Cycles(c.put());
        }
    });
    // The threads capture locals by reference, so they must end before those go out of scope.
    // Destroying a thread that was not joined would also terminate the program.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}
