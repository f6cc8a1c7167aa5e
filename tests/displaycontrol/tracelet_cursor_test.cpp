// The measurement cursors: enabling, attaching, reading, events.
#include "tests/displaycontrol/tracelet_fixture.h"

using namespace tracelettest;

namespace {

// Goes through the dispatch interface as a host would, with the index as a 16-bit and the flag as
// a 32-bit integer. Without a graphic a null pointer is sent: switching on then leaves the choice
// of graphic to the control, switching off leaves the attached one in place.
HRESULT enable(TraceletTest& t, int index, bool on, IDispatch* graphic = nullptr)
{
    return qx::dispatchCall(
        t.ctrl.get(), d::EnableCursor,
        {qx::Variant::i2(std::int16_t(index)), qx::Variant::i4(on), qx::Variant::dispatch(graphic)});
}

// EXPECT is used because gtest's fatal ASSERT macros do not compile in a function that returns a
// value; after a failed call the test goes on with whatever the variant holds.
bool enabled(TraceletTest& t, int index)
{
    qx::Variant v;
    EXPECT_EQ(qx::dispatchCall(t.ctrl.get(), d::IsCursorEnabled, {qx::Variant::i2(std::int16_t(index))}, &v), S_OK);
    EXPECT_EQ(v.vt, VT_BOOL);
    return v.boolVal != 0;
}

bool trackMode(TraceletTest& t)
{
    qx::Variant v;
    EXPECT_EQ(qx::dispatchCall(t.ctrl.get(), d::IsTrackModeEnabled, {}, &v), S_OK);
    return v.boolVal != 0;
}

TEST_F(TraceletTest, EnablingACursorAttachesTheFirstVisibleGraphicAtAThirdOfTheWidth)
{
    window();
    auto first = addSpectrum(100, 900);
    auto second = addSpectrum(100, 900);
    auto third = addSpectrum(100, 900);
    // Hiding the outer two leaves the middle one as the only right answer, so picking simply the
    // first or the last added would fail.
    first->put_Visible(0);
    third->put_Visible(0);
    paint();
    ASSERT_EQ(enable(*this, 0, true), S_OK);
    EXPECT_TRUE(enabled(*this, 0));
    qx::ComPtr<ITarnGraphic> g;
    EXPECT_EQ(cursor(0)->get_Graphic(g.put()), S_OK);
    EXPECT_EQ(g.get(), second.get());
    QRect r;
    second.as<IViewObjectEx>()->GetRect(&r);
    double pos = 0;
    cursor(0)->get_Position(&pos);
    // The window is 459 pixels wide, so x is 153. The plot starts further right than the window,
    // hence the shift by its left edge: with a plot at 38 and 400 wide the position would be (153
    // - 38) / 400 * 900 = 258.75 Hz.
    const int x = win->width() / 3;
    EXPECT_NEAR(pos, double(x - r.left()) / r.width() * 900, 1e-9);
    EXPECT_GE(sink->count(d::CursorPositionChanged), 2);
    const auto& e = sink->events.back();
    ASSERT_EQ(e.args.size(), 2u);
    // The event carries the index as a 32-bit integer, although the calls take it as 16 bits; the
    // cursor object follows.
    EXPECT_EQ(e.args[0].vt, VT_I4);
    EXPECT_EQ(e.args[0].lVal, 0);
    EXPECT_EQ(e.args[1].vt, VT_DISPATCH);
}

TEST_F(TraceletTest, DisablingACursorKeepsItsGraphicAndEndsTrackMode)
{
    window();
    auto g = addSpectrum(100, 900);
    paint();
    ASSERT_EQ(enable(*this, 0, true), S_OK);
    // The call returns S_OK even when track mode stays off, so the state has to be read back.
    ASSERT_EQ(call(d::EnableTrackMode, {qx::Variant::i4(1)}), S_OK);
    EXPECT_FALSE(trackMode(*this));  // only one cursor shown
    ASSERT_EQ(enable(*this, 1, true), S_OK);
    // Asked again with both cursors shown, so the test does not depend on the first request being
    // remembered.
    ASSERT_EQ(call(d::EnableTrackMode, {qx::Variant::i4(1)}), S_OK);
    EXPECT_TRUE(trackMode(*this));
    ASSERT_EQ(enable(*this, 1, false), S_OK);
    EXPECT_FALSE(enabled(*this, 1));
    EXPECT_FALSE(trackMode(*this));
    // Cursor 1 got the only graphic when it was switched on without one, and must still report it
    // while hidden.
    qx::ComPtr<ITarnGraphic> kept;
    EXPECT_EQ(cursor(1)->get_Graphic(kept.put()), S_OK);
    EXPECT_EQ(kept.get(), g.get());
}

TEST_F(TraceletTest, OtherIndicesAreIgnored)
{
    // No window has been created here, so these calls have to work without one. The valid indices
    // are 0 and 1.
    EXPECT_FALSE(enabled(*this, 2));
    EXPECT_EQ(enable(*this, 5, true), S_OK);
    EXPECT_FALSE(enabled(*this, 5));
    // A non-null marker that is never dereferenced: it shows that the call itself writes null for
    // a bad index while still returning S_OK.
    IDispatch* p = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(call(d::GetCursor, {qx::Variant::i2(-1), qx::Variant::dispatchOut(&p)}), S_OK);
    EXPECT_EQ(p, nullptr);
}

TEST_F(TraceletTest, AnUnattachedCursorReportsGreyNoGraphicAndNoValue)
{
    auto c = cursor(0);
    ASSERT_TRUE(c);
    OLE_COLOR color = 0;
    EXPECT_EQ(c->get_Color(&color), S_OK);
    EXPECT_EQ(color, 0xC0C0C0u);
    ITarnGraphic* g = reinterpret_cast<ITarnGraphic*>(1);
    // Having no graphic is a success code with a null pointer, whereas having no value below is a
    // failure.
    EXPECT_EQ(c->get_Graphic(&g), S_FALSE);
    EXPECT_EQ(g, nullptr);
    double v = 0;
    EXPECT_EQ(c->get_Value(&v), E_FAIL);
    qx::Bstr text;
    EXPECT_EQ(c->get_ValueString(text.out()), E_FAIL);
    EXPECT_EQ(c->get_Position(nullptr), E_POINTER);
    // The position needs no graphic: it is 0 at first and is written with three decimals.
    EXPECT_EQ(c->get_PositionString(text.out()), S_OK);
    EXPECT_EQ(text.utf8(), "0.000 Hz");
    // 7 is neither of the two usual boolean values, so the 0 expected below must have been written
    // by the call.
    VARIANT_BOOL visible = 7;
    EXPECT_EQ(c->get_Visible(&visible), S_OK);
    EXPECT_EQ(visible, 0);

    // The same through its dispatch interface; puts are refused.
    qx::Variant v2;
    EXPECT_EQ(qx::dispatchGet(c.get(), dispid::traceletcursor::PositionString, &v2), S_OK);
    EXPECT_EQ(v2.vt, VT_BSTR);
    EXPECT_TRUE(FAILED(qx::dispatchPut(c.get(), dispid::traceletcursor::Position, qx::Variant::r8(1))));
    // The getter's own E_FAIL has to come through the dispatch layer unchanged.
    EXPECT_EQ(qx::dispatchGet(c.get(), dispid::traceletcursor::Value, &v2), E_FAIL);
}

TEST_F(TraceletTest, ACursorReadsPositionAndLevelOfItsTrace)
{
    window();
    // A flat trace at 0 (values -1 .. 1), 0 .. 1000 Hz.
    auto g = addSpectrum(1000, 1000, 0);
    g->put_Color(0x000000FF);
    paint();
    ASSERT_EQ(enable(*this, 0, true, g.get()), S_OK);
    // The level is taken from the drawn trace, so the newly attached cursor needs a paint before
    // its value can be read.
    paint();
    auto c = cursor(0);
    OLE_COLOR color = 0;
    c->get_Color(&color);
    // The cursor takes the colour of its graphic; grey is reported only while it has none.
    EXPECT_EQ(color, 0x000000FFu);
    double pos = 0, value = 9;
    c->get_Position(&pos);
    EXPECT_GT(pos, 0);
    EXPECT_LT(pos, 1000);
    ASSERT_EQ(c->get_Value(&value), S_OK);
    EXPECT_NEAR(value, 0, 0.05);  // to pixel resolution
    qx::Bstr text;
    ASSERT_EQ(c->get_ValueString(text.out()), S_OK);
    // Only the unit is checked, as the digits depend on which pixel the trace falls on.
    EXPECT_NE(text.utf8().find(" db"), std::string::npos);

    // Every paint with a visible cursor reports it.
    const int before = sink->count(d::CursorPositionChanged);
    paint();
    EXPECT_EQ(sink->count(d::CursorPositionChanged), before + 1);
}

// A level is read only where the trace is drawn: a cursor on a graphic
// whose buffer holds nothing reads none (and says so at each paint), also
// when it read one before; with data again it reads again.
TEST_F(TraceletTest, ACursorOnAGraphicWithNothingDrawnReadsNoLevel)
{
    window();
    auto g = addSpectrum(1000, 1000, 0);
    qx::ComPtr<ITarnBuffer> buffer;
    ASSERT_EQ(g->get_Buffer(buffer.put()), S_OK);
    // Paints before reading, since a change to the buffer affects the level only once the trace
    // has been drawn again.
    const auto level = [&](double* v) {
        paint();
        return cursor(0)->get_Value(v);
    };
    double v = 9;
    // Emptied before the cursor is attached, so there is no earlier level it could fall back on.
    buffer->put_Size(0);
    ASSERT_EQ(enable(*this, 0, true, g.get()), S_OK);
    EXPECT_EQ(level(&v), E_FAIL);

    buffer->put_Size(1000);
    ASSERT_EQ(level(&v), S_OK);
    EXPECT_NEAR(v, 0, 0.05);

    buffer->put_Size(0);
    // Taken before the call because level() paints once, and that one paint must report the cursor
    // even without a level.
    const int before = sink->count(d::CursorPositionChanged);
    EXPECT_EQ(level(&v), E_FAIL);
    EXPECT_EQ(sink->count(d::CursorPositionChanged), before + 1);
    qx::Bstr text;
    EXPECT_EQ(cursor(0)->get_ValueString(text.out()), E_FAIL);
}

TEST_F(TraceletTest, DetachingForARemovedChannelTouchesOnlyItsCursors)
{
    window();
    auto b1 = rendertest::int32Buffer(std::vector<std::int32_t>(100, 0), 0, 100);
    auto b2 = rendertest::int32Buffer(std::vector<std::int32_t>(100, 0), 0, 100);
    qx::ComPtr<ITarnGraphic> g1, g2;
    graphics()->Add(b1.get(), g1.put());
    graphics()->Add(b2.get(), g2.put());
    paint();
    ASSERT_EQ(enable(*this, 0, true, g1.get()), S_OK);
    ASSERT_EQ(enable(*this, 1, true, g2.get()), S_OK);
    // Belongs to no graphic in the collection, so detaching for it must neither change a cursor
    // nor fire an event of any kind.
    auto other = rendertest::int32Buffer(std::vector<std::int32_t>(10, 0), 0, 100);
    const auto events = sink->events.size();
    EXPECT_EQ(call(d::DetachCursorForRemovedChannel, {qx::Variant::dispatch(other.get())}), S_OK);
    EXPECT_EQ(sink->events.size(), events);
    EXPECT_EQ(call(d::DetachCursorForRemovedChannel, {qx::Variant::dispatch(b1.get())}), S_OK);
    qx::ComPtr<ITarnGraphic> g;
    EXPECT_EQ(cursor(0)->get_Graphic(g.put()), S_FALSE);
    EXPECT_EQ(cursor(1)->get_Graphic(g.put()), S_OK);
    EXPECT_EQ(g.get(), g2.get());
}

TEST_F(TraceletTest, ACursorHeldByTheHostOutlivesTheControl)
{
    window();
    addSpectrum(100, 1000);
    paint();
    ASSERT_EQ(enable(*this, 0, true), S_OK);
    auto c = cursor(0);
    // The same order as TearDown. Resetting point also keeps TearDown from calling Unadvise a
    // second time.
    point->Unadvise(cookie);
    point.reset();
    graphicsColl.reset();
    ctrl.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    double pos = -1;
    EXPECT_EQ(c->get_Position(&pos), S_OK);
    EXPECT_GT(pos, 0);
    VARIANT_BOOL visible = 0;
    EXPECT_EQ(c->get_Visible(&visible), S_OK);
    // Visible reads as 1 here, not as VARIANT_TRUE, which is -1.
    EXPECT_EQ(visible, 1);
}

}  // namespace
