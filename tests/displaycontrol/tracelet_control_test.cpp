// The control's automation surface and its painting, driven as a host
// drives it: created by class id, called by dispatch id, events through a
// sink, the painted window read back as pixels.
#include <QScrollBar>

#include "platform/module/library.h"
#include "platform/ui/controls.h"
#include "tests/displaycontrol/tracelet_fixture.h"

using namespace tracelettest;

namespace {

// Pixels are read as 0xAARRGGBB, while the control's colour properties keep red in the lowest
// byte. The default GridColor 0x0000FFFF is therefore this same yellow.
constexpr QRgb kYellow = 0xFFFFFF00;
constexpr QRgb kBlack = 0xFF000000;

TEST_F(TraceletTest, AFreshControlReportsItsDefaults)
{
    EXPECT_EQ(get(d::GridColor).lVal, 0x0000FFFF);
    EXPECT_EQ(get(d::BackColor).lVal, 0);
    EXPECT_EQ(get(d::NumVertDiv).lVal, 10);
    EXPECT_EQ(get(d::NumHorDiv).lVal, 10);
    // The type is checked before the value because a Variant is a union. VARIANT_TRUE is -1, so a
    // plain 1 would not compare equal.
    qx::Variant visible = get(d::GridVisible);
    EXPECT_EQ(visible.vt, VT_BOOL);
    EXPECT_EQ(visible.boolVal, VARIANT_TRUE);
    EXPECT_EQ(get(d::HorStep).dblVal, 0.1);
    EXPECT_EQ(get(d::VertStep).dblVal, 0.1);
    EXPECT_EQ(get(d::MouseMode).iVal, ModeNormal);
    EXPECT_EQ(get(d::ReadyState).lVal, 1);
    qx::Variant track;
    EXPECT_EQ(call(d::IsTrackModeEnabled, {}, &track), S_OK);
    EXPECT_EQ(track.vt, VT_BOOL);
    EXPECT_EQ(track.boolVal, VARIANT_FALSE);
}

TEST_F(TraceletTest, StoredPropertiesReadBackAndReadOnlyOnesRefuseAPut)
{
    EXPECT_EQ(put(d::GridColor, qx::Variant::i4(0x00123456)), S_OK);
    EXPECT_EQ(get(d::GridColor).lVal, 0x00123456);
    EXPECT_EQ(put(d::NumHorDiv, qx::Variant::i4(8)), S_OK);
    EXPECT_EQ(get(d::NumHorDiv).lVal, 8);
    EXPECT_EQ(put(d::GridVisible, qx::Variant::boolean(false)), S_OK);
    EXPECT_EQ(get(d::GridVisible).boolVal, VARIANT_FALSE);
    EXPECT_EQ(put(d::MouseMode, qx::Variant::i2(ModeZoom)), S_OK);
    EXPECT_EQ(get(d::MouseMode).iVal, ModeZoom);
    // These puts need only fail; no particular error code is promised for them, unlike the two
    // calls below.
    for (DISPID id : {d::Graphics, d::Start, d::Finish, d::ReadyState})
        EXPECT_TRUE(FAILED(put(id, qx::Variant::i4(1)))) << id;
    EXPECT_EQ(put(d::GridColor, qx::Variant::text(u"yellow")), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(call(1234), DISP_E_MEMBERNOTFOUND);
}

TEST_F(TraceletTest, TheCollectionIsCreatedOnFirstReadOfGraphicsOnly)
{
    EXPECT_EQ(get(d::Start).dblVal, 0);
    EXPECT_EQ(get(d::Finish).dblVal, 0);
    // This has to be checked before the first read of Graphics, since the point is that Start and
    // Finish answer 0 with no collection behind them.
    EXPECT_FALSE(qx::isLoaded("bufcore"));  // Start did not create the collection
    qx::Variant a = get(d::Graphics), b = get(d::Graphics);
    ASSERT_EQ(a.vt, VT_DISPATCH);
    ASSERT_NE(a.pdispVal, nullptr);
    // Two reads hand out the same object, so graphics added through one reference are seen through
    // the other.
    EXPECT_EQ(a.pdispVal, b.pdispVal);
    EXPECT_TRUE(a.pdispVal->QueryInterface(qx::uuid_of<ITarnGraphics>(), qx::ComPtr<ITarnGraphics>().putVoid()) ==
                S_OK);
    addSpectrum(64, 1000);
    EXPECT_LT(get(d::Start).dblVal, get(d::Finish).dblVal);
}

TEST_F(TraceletTest, AddGraphicFromFileReturnsZeroForAMissingFile)
{
    // A missing file is not an error of the call: it still returns S_OK, and the host learns of
    // the failure from the 0 in the result.
    qx::Variant r;
    EXPECT_EQ(call(d::AddGraphicFromFile, {qx::Variant::text(u"/nonexistent/file.sig")}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 0);
    // Starts at -1 so that the 0 expected below can only come from get_Count.
    LONG count = -1;
    graphics()->get_Count(&count);
    EXPECT_EQ(count, 0);
}

TEST_F(TraceletTest, SetHorPositionSetsThePanelScrollBarFromTheDataExtent)
{
    QWidget* w = window();
    auto* bar = qx::ui::item<QScrollBar>(w, 0xEC00);
    ASSERT_NE(bar, nullptr);
    addSpectrum(64, 1000);  // the data fills the screen: -0.5 .. 0.5
    EXPECT_EQ(call(d::SetHorPosition, {qx::Variant::r8(0)}), S_OK);
    // The page is the data extent divided by HorStep: 1.0 / 0.1 = 10 here, and 1.0 / 0.25 = 4
    // after the change below.
    EXPECT_EQ(bar->pageStep(), 10);
    EXPECT_EQ(bar->minimum(), -4);
    EXPECT_EQ(bar->value(), -4);

    // A new step is used from the next call on, without a repaint.
    EXPECT_EQ(put(d::HorStep, qx::Variant::r8(0.25)), S_OK);
    // Storing HorStep leaves the scroll bar alone; the next SetHorPosition call recalculates the
    // page.
    EXPECT_EQ(bar->pageStep(), 10);
    EXPECT_EQ(call(d::SetHorPosition, {qx::Variant::r8(0)}), S_OK);
    EXPECT_EQ(bar->pageStep(), 4);

    // A step that makes no page (0, negative) is harmless.
    EXPECT_EQ(put(d::HorStep, qx::Variant::r8(0)), S_OK);
    EXPECT_EQ(call(d::SetHorPosition, {qx::Variant::r8(0)}), S_OK);
    EXPECT_GE(bar->pageStep(), 1);
    EXPECT_EQ(put(d::HorStep, qx::Variant::r8(-2)), S_OK);
    EXPECT_EQ(call(d::SetHorPosition, {qx::Variant::r8(0)}), S_OK);
    EXPECT_EQ(bar->pageStep(), 1);
    // Scrolling and painting run while the negative step is still set, so the code behind both has
    // to cope with it too.
    qx::ui::sendMessage(w, 0x114, 3);
    EXPECT_FALSE(paint().isNull());
}

TEST_F(TraceletTest, TheScreenGridHasCrossesAtDivisionsAndDotsBetween)
{
    // Plot of 401 x 201 pixels at (38, 20): crosses every 40 and 20 pixels,
    // dots every 8 and 4 pixels along the division lines.
    const QImage img = paint();
    // 38 pixels of left margin, 401 of plot and 20 on the right make 459. The fixed offsets below
    // mean nothing at another width, hence the ASSERT.
    ASSERT_EQ(img.width(), 459);
    const int x0 = 38, y0 = 20;
    EXPECT_EQ(img.pixel(x0 + 40, y0 + 20), kYellow);
    EXPECT_EQ(img.pixel(x0 + 41, y0 + 20), kYellow);  // arm of the cross
    EXPECT_EQ(img.pixel(x0 + 40, y0 + 21), kYellow);
    // The arm of a cross is one pixel long, so the second pixel from the centre is background
    // again.
    EXPECT_EQ(img.pixel(x0 + 42, y0 + 20), kBlack);
    EXPECT_EQ(img.pixel(x0 + 48, y0 + 20), kYellow);  // dot on a horizontal line
    EXPECT_EQ(img.pixel(x0 + 40, y0 + 24), kYellow);  // dot on a vertical line
    // Halfway between the cross at 40 and the next dot at 48.
    EXPECT_EQ(img.pixel(x0 + 44, y0 + 20), kBlack);
    EXPECT_EQ(img.pixel(x0 + 48, y0 + 24), kBlack);  // between the lines
    // Ten divisions of 40 and 20 pixels end at offset (400, 200), the last pixel of the 401 x 201
    // plot, so the closing lines are drawn as well.
    EXPECT_EQ(img.pixel(x0 + 400, y0 + 200), kYellow);

    // Hidden grid: the plot is plain background.
    EXPECT_EQ(put(d::GridVisible, qx::Variant::boolean(false)), S_OK);
    EXPECT_EQ(paint().pixel(x0 + 40, y0 + 20), kBlack);
}

TEST_F(TraceletTest, APrintedGridIsDrawnAsDottedLines)
{
    EXPECT_EQ(call(d::SetPrinting, {qx::Variant::i4(1)}), S_OK);
    const QImage img = paint();
    // Along a division line the dots alternate.
    const int x = 38 + 40, y0 = 20 + 1;
    int yellow = 0;
    for (int y = y0; y < y0 + 20; ++y)
        yellow += img.pixel(x, y) == kYellow;
    // Alternating dots give about 10 of 20 pixels; the margin allows for the phase and for
    // crossing lines. The screen grid, with dots 4 pixels apart and cross arms, would give only
    // about 7.
    EXPECT_GE(yellow, 8);
    EXPECT_LE(yellow, 12);
}

TEST_F(TraceletTest, ColourChangesRedrawTheBackgroundEvenWithEndlessPersistence)
{
    EXPECT_EQ(call(d::SetPersistenceTime, {qx::Variant::i4(-1)}), S_OK);
    // This first paint matters: it puts a black background on the screen that endless persistence
    // would otherwise keep. Pixel (5, 5) lies outside the plot, so no grid or trace touches it.
    EXPECT_EQ(paint().pixel(5, 5), kBlack);
    EXPECT_EQ(put(d::BackColor, qx::Variant::i4(0x000000FF)), S_OK);  // red
    EXPECT_EQ(paint().pixel(5, 5), 0xFFFF0000);
    EXPECT_EQ(put(d::NumHorDiv, qx::Variant::i4(5)), S_OK);
    const QImage img = paint();
    // Five divisions over 400 pixels are 80 apart. Offset 40 was a cross with ten divisions, so it
    // also shows that the old grid is gone.
    EXPECT_EQ(img.pixel(38 + 80, 20), kYellow);
    EXPECT_NE(img.pixel(38 + 40, 20), kYellow);
}

TEST_F(TraceletTest, DivisionCountsOfZeroOrLessDrawNoGridAndDoNotFail)
{
    // The puts accept such counts, so painting has to guard against dividing by them. The spectrum
    // makes the paint go on past the grid to a trace.
    EXPECT_EQ(put(d::NumHorDiv, qx::Variant::i4(0)), S_OK);
    EXPECT_EQ(put(d::NumVertDiv, qx::Variant::i4(-3)), S_OK);
    addSpectrum(64, 1000);
    const QImage img = paint();
    EXPECT_FALSE(img.isNull());
}

// Counts pixels of a colour inside the plot area.
int countIn(const QImage& img, QRgb colour)
{
    // The rectangle is inset from the plot's edges, which keeps labels and margins out of the
    // count.
    return rendertest::countPixels(img, colour, QRect(40, 25, img.width() - 80, img.height() - 80));
}

TEST_F(TraceletTest, TracesAccumulateWithEndlessPersistenceUntilTheBackgroundIsDirty)
{
    // Without the grid, no grid pixels mix with the trace, and the counts depend on the traces
    // alone.
    EXPECT_EQ(put(d::GridVisible, qx::Variant::boolean(false)), S_OK);
    EXPECT_EQ(call(d::SetPersistenceTime, {qx::Variant::i4(-1)}), S_OK);
    auto low = rendertest::int32Buffer(std::vector<std::int32_t>(256, 1500), 0, 1000);
    qx::ComPtr<ITarnGraphic> g;
    ASSERT_EQ(graphics()->Add(low.get(), g.put()), S_OK);
    g->put_Color(0x0000FF00);
    const int one = countIn(paint(), 0xFF00FF00);
    // Guards the comparisons below: with nothing drawn, one would be 0 and they would pass without
    // proving anything.
    ASSERT_GT(one, 100);

    // Other data in the same buffer: both traces stay on the screen.
    std::intptr_t data = 0;
    // The samples are overwritten in place through the buffer's own pointer, so BufferChanged has
    // to follow to announce the new data.
    low->get_Data(&data);
    auto* codes = reinterpret_cast<std::int32_t*>(data);
    std::fill(codes, codes + 256, -1500);
    low->BufferChanged();
    // Two flat lines at different levels share no pixels, so the count doubles; 4 pixels are
    // allowed for differences at the ends.
    EXPECT_GE(countIn(paint(), 0xFF00FF00), 2 * one - 4);

    // A property change clears them.
    EXPECT_EQ(put(d::GridColor, qx::Variant::i4(0x00FF0000)), S_OK);
    EXPECT_LE(countIn(paint(), 0xFF00FF00), one + 4);
}

TEST_F(TraceletTest, TracesAccumulateOnlyWithinThePersistenceTime)
{
    EXPECT_EQ(put(d::GridVisible, qx::Variant::boolean(false)), S_OK);
    EXPECT_EQ(call(d::SetPersistenceTime, {qx::Variant::i4(1000)}), S_OK);
    auto buffer = rendertest::int32Buffer(std::vector<std::int32_t>(256, 1500), 0, 1000);
    qx::ComPtr<ITarnGraphic> g;
    ASSERT_EQ(graphics()->Add(buffer.get(), g.put()), S_OK);
    g->put_Color(0x0000FF00);
    auto setLevel = [&](std::int32_t code) {
        std::intptr_t data = 0;
        buffer->get_Data(&data);
        std::fill(reinterpret_cast<std::int32_t*>(data), reinterpret_cast<std::int32_t*>(data) + 256, code);
        buffer->BufferChanged();
    };
    // This paint also lays the background from which the persistence time of 1000 ms is counted.
    const int one = countIn(paint(), 0xFF00FF00);
    qxtest::clock().advance(500);
    setLevel(-1500);
    const int two = countIn(paint(), 0xFF00FF00);
    EXPECT_GE(two, 2 * one - 4);
    // More than a second after the last background: a clean start.
    qxtest::clock().advance(600);
    // 500 + 600 = 1100 ms since the background, but only 600 since the last paint. If a paint
    // restarted the time, the old traces would still be here.
    setLevel(0);
    EXPECT_LE(countIn(paint(), 0xFF00FF00), one + 4);
}

TEST_F(TraceletTest, CursorsNeverAccumulate)
{
    EXPECT_EQ(call(d::SetPersistenceTime, {qx::Variant::i4(-1)}), S_OK);
    addSpectrum(256, 1000);
    paint();
    ASSERT_EQ(call(d::EnableCursor, {qx::Variant::i2(0), qx::Variant::i4(1), qx::Variant::dispatch(nullptr)}), S_OK);
    // Both images contain the same grid and trace, so the pixels that differ near x belong to the
    // cursor.
    const QImage withCursor = paint();
    const QRgb grey = 0xFFC0C0C0;
    auto c = cursor(0);
    const int x = win->width() / 3;
    (void)c;
    ASSERT_EQ(call(d::EnableCursor, {qx::Variant::i2(0), qx::Variant::i4(0), qx::Variant::dispatch(nullptr)}), S_OK);
    const QImage without = paint();
    int before = 0, after = 0;
    for (int y = 30; y < 200; ++y) {
        for (int dx = -2; dx <= 2; ++dx) {
            before += withCursor.pixel(x + dx, y) != without.pixel(x + dx, y);
        }
    }
    // Under endless persistence a trace would have stayed; no cursor grey may be left once the
    // cursor is off.
    after = countIn(without, grey);
    EXPECT_GT(before, 20);
    EXPECT_EQ(after, 0);
}

TEST_F(TraceletTest, HorizontalZoomFiresTheLabelUpdateWithTheControlItself)
{
    QWidget* w = window();
    addSpectrum(1024, 1024);
    qx::ui::sendMessage(w, 0x40B);
    // An ASSERT, because events.back() on an empty list is undefined.
    ASSERT_EQ(sink->count(d::HorizontalLabelUpdate), 1);
    const auto& e = sink->events.back();
    ASSERT_EQ(e.args.size(), 1u);
    EXPECT_EQ(e.args[0].vt, VT_DISPATCH);
    EXPECT_EQ(e.args[0].pdispVal, ctrl.get());
    // 512 is half of the 1024 given to addSpectrum: one message halves the visible span.
    EXPECT_NEAR(windowFinish() - windowStart(), 512, 1e-9);
}

TEST_F(TraceletTest, ZoomMessagesWithoutACollectionChangeNothingAndFireNothing)
{
    // Graphics is never read in this test, so the messages reach a control that has no collection
    // to zoom.
    QWidget* w = window();
    for (std::uint32_t msg : {0x40Bu, 0x40Cu, 0x40Du, 0x40Eu})
        qx::ui::sendMessage(w, msg);
    qx::ui::sendMessage(w, 0x114, 3);
    EXPECT_EQ(sink->count(d::HorizontalLabelUpdate), 0);
    EXPECT_FALSE(paint().isNull());
}

TEST_F(TraceletTest, TheControlDrawsIntoAnyPainterThroughItsViewObject)
{
    auto view = ctrl.as<IViewObject>();
    ASSERT_TRUE(view);
    QImage img(300, 150, QImage::Format_RGB32);
    // Filled with white first, so the black pixel checked below proves that Draw painted the
    // background itself.
    img.fill(0xFFFFFFFF);
    {
        // The inner scope ends the painter before the image is read.
        QPainter p(&img);
        EXPECT_EQ(view->Draw(&p, QRect(0, 0, 300, 150)), S_OK);
    }
    EXPECT_EQ(img.pixel(5, 5), kBlack);
    // The plot starts at (38, 20) in this smaller picture too, with a grid cross on its corner.
    EXPECT_EQ(img.pixel(38, 20), kYellow);
}

TEST_F(TraceletTest, TheWindowIsCreatedOnceAndMayGoFirst)
{
    auto cw = ctrl.as<IControlWindow>();
    QWidget* w = nullptr;
    ASSERT_EQ(cw->CreateControlWindow(nullptr, &w), S_OK);
    QWidget* again = nullptr;
    // A second window is refused while the first one exists.
    EXPECT_EQ(cw->CreateControlWindow(nullptr, &again), E_UNEXPECTED);
    EXPECT_NE(qx::ui::item(w, 0xE900), nullptr);
    EXPECT_NE(qx::ui::item(w, 59955), nullptr);
    EXPECT_NE(qx::ui::item(w, 59956), nullptr);
    // The window is destroyed from outside, as a host's parent window may do, so the control must
    // drop its pointer to it.
    delete w;
    // Preset to a non-null value, so that the null below must have been written by the call.
    // S_FALSE counts as success in SUCCEEDED, so callers have to test the pointer as well.
    QWidget* none = reinterpret_cast<QWidget*>(1);
    EXPECT_EQ(cw->GetControlWindow(&none), S_FALSE);
    EXPECT_EQ(none, nullptr);
    // Windowless, the control still answers.
    EXPECT_EQ(call(d::EnableCursor, {qx::Variant::i2(1), qx::Variant::i4(1), qx::Variant::dispatch(nullptr)}), S_OK);
    EXPECT_EQ(put(d::GridColor, qx::Variant::i4(1)), S_OK);
}

}  // namespace
