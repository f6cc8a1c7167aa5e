// A graphic: window maths, buffer adoption, drawing on an image, hit tests
// and the pixel lookup used by cursors.
#include <atomic>
#include <cmath>
#include <map>
#include <thread>
#include <vector>

#include "tests/components/render/render_fixture.h"

using namespace rendertest;

namespace {

// 2000 samples of a sine over 0..2000, 12-bit codes, values -1..1.
qx::ComPtr<ITarnBuffer> denseSine()
{
    std::vector<std::int32_t> v(2000);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = std::int32_t(std::lround(1800 * std::sin(double(i) * 0.0157)));
    return int32Buffer(v, 0.0, 2000.0);
}

// 50 samples over 0..49: sparse in a 200-pixel rectangle.
qx::ComPtr<ITarnBuffer> sparseRamp()
{
    std::vector<std::int32_t> v(50);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = std::int32_t(i) * 40 - 1000;
    return int32Buffer(v, 0.0, 49.0);
}

double get(HRESULT (ITarnGraphic::*m)(double*), ITarnGraphic* g)
{
    double v = -99;
    EXPECT_EQ((g->*m)(&v), S_OK);
    return v;
}

}  // namespace

TEST(Graphic, WindowConversions)
{
    auto g = newGraphic();
    g->put_Start(0);
    g->put_Finish(10);
    g->put_Min(-1);
    g->put_Max(1);
    double v = 0;
    g->HorPosToValue(-0.5, &v);
    EXPECT_DOUBLE_EQ(v, 0.0);
    g->HorPosToValue(0, &v);
    EXPECT_DOUBLE_EQ(v, 5.0);
    g->HorValueToPos(10, &v);
    EXPECT_DOUBLE_EQ(v, 0.5);
    g->VertValueToPos(-1, &v);
    EXPECT_DOUBLE_EQ(v, -0.5);

    // Position puts convert; the gets keep answering the screen constants.
    g->put_StartPos(-0.25);
    EXPECT_DOUBLE_EQ(get(&ITarnGraphic::get_Start, g.get()), 2.5);
    EXPECT_DOUBLE_EQ(get(&ITarnGraphic::get_StartPos, g.get()), -0.5);
    EXPECT_DOUBLE_EQ(get(&ITarnGraphic::get_MaxPos, g.get()), 0.5);

    // Both ends from the old window.
    g->put_Start(0);
    g->SetHorScalePos(-0.25, 0.25);
    EXPECT_DOUBLE_EQ(get(&ITarnGraphic::get_Start, g.get()), 2.5);
    EXPECT_DOUBLE_EQ(get(&ITarnGraphic::get_Finish, g.get()), 7.5);

    g->put_Start(0);
    g->put_Finish(10);
    g->Offset(1, 0);
    EXPECT_DOUBLE_EQ(get(&ITarnGraphic::get_Start, g.get()), 1.0);
    EXPECT_DOUBLE_EQ(get(&ITarnGraphic::get_Finish, g.get()), 11.0);

    // Without a buffer the buffer positions are the screen edges.
    EXPECT_DOUBLE_EQ(get(&ITarnGraphic::get_BufferStartPos, g.get()), -0.5);
    EXPECT_DOUBLE_EQ(get(&ITarnGraphic::get_BufferFinishPos, g.get()), 0.5);
    EXPECT_DOUBLE_EQ(get(&ITarnGraphic::get_BufferMinPos, g.get()), -0.5);
    EXPECT_DOUBLE_EQ(get(&ITarnGraphic::get_BufferMaxPos, g.get()), 0.5);
}

TEST(Graphic, BufferPutAdoptsAnEmptyWindowOnly)
{
    auto b = int32Buffer(std::vector<std::int32_t>(10, 0), 0.0, 1e-3, -2, 2);
    auto g = newGraphic();
    ASSERT_EQ(g->put_Buffer(b.get()), S_OK);
    EXPECT_DOUBLE_EQ(get(&ITarnGraphic::get_Finish, g.get()), 1e-3);
    EXPECT_DOUBLE_EQ(get(&ITarnGraphic::get_Min, g.get()), -2.0);

    // Re-putting the same buffer changes nothing; another keeps the window.
    g->put_Finish(5);
    g->put_Buffer(b.get());
    EXPECT_DOUBLE_EQ(get(&ITarnGraphic::get_Finish, g.get()), 5.0);
    auto other = int32Buffer(std::vector<std::int32_t>(10, 0), 0.0, 9.0);
    g->put_Buffer(other.get());
    EXPECT_DOUBLE_EQ(get(&ITarnGraphic::get_Finish, g.get()), 5.0);
    qx::ComPtr<ITarnBuffer> held;
    g->get_Buffer(held.put());
    EXPECT_EQ(held.get(), other.get());
}

TEST(Graphic, NameColourAndDataDefaults)
{
    auto g = newGraphic();
    qx::Bstr name;
    g->get_Name(name.out());
    EXPECT_EQ(name.utf8(), "None");
    OLE_COLOR c = 0;
    g->get_Color(&c);
    EXPECT_EQ(c, 12632256u);
    EXPECT_EQ(g->put_Color(0x123456), S_OK);  // no buffer: ignored

    auto b = sparseRamp();
    b->put_Name(qx::Bstr::fromUtf8("Ch1").get());
    g->put_Buffer(b.get());
    g->get_Name(name.out());
    EXPECT_EQ(name.utf8(), "Ch1");
    g->put_Name(qx::Bstr::fromUtf8("Own").get());
    g->get_Name(name.out());
    EXPECT_EQ(name.utf8(), "Own");
    g->put_Color(0x00FF8000);
    b->get_Color(&c);
    EXPECT_EQ(c, 0x00FF8000u);

    // The point array is private: its address reads, nothing else writes.
    std::intptr_t data = 1;
    g->get_Data(&data);
    EXPECT_EQ(g->put_Data(data), S_OK);
    EXPECT_EQ(g->put_Data(data + 64), E_NOTIMPL);
    std::intptr_t after = 0;
    g->get_Data(&after);
    EXPECT_EQ(after, data);
}

TEST(Graphic, RenderGraphicReportsSparseOrDense)
{
    auto g = newGraphic();
    qx::ComPtr<IViewObjectEx> view;
    ASSERT_EQ(g->QueryInterface(qx::uuid_of<IViewObjectEx>(), view.putVoid()), S_OK);
    view->SetObjectRects(QRect(0, 0, 100, 50), QRect(0, 0, 100, 50));

    auto sparse = sparseRamp();
    g->put_Buffer(sparse.get());
    EXPECT_EQ(sparse->RenderGraphic(g.get()), S_FALSE);
    EXPECT_DOUBLE_EQ(get(&ITarnGraphic::get_Ratio, g.get()), 0.1);

    auto dense = denseSine();
    g->put_Start(0);
    g->put_Finish(2000);
    EXPECT_EQ(dense->RenderGraphic(g.get()), S_OK);
    EXPECT_DOUBLE_EQ(get(&ITarnGraphic::get_Ratio, g.get()), 10.0);

    // An empty rectangle, one wider than any device, or a zero span
    // renders nothing and succeeds.
    view->SetObjectRects(QRect(), QRect());
    EXPECT_EQ(dense->RenderGraphic(g.get()), S_OK);
    view->SetObjectRects(QRect(0, 0, 1 << 30, 50), QRect());
    EXPECT_EQ(dense->RenderGraphic(g.get()), S_OK);
    std::intptr_t data = -1;
    g->get_Data(&data);
    EXPECT_EQ(data, 0);  // and allocates no point array for it
    view->SetObjectRects(QRect(0, 0, 100, 50), QRect());
    g->put_Finish(0);
    EXPECT_EQ(dense->RenderGraphic(g.get()), S_OK);
    LONG x = 0, y = 0;
    EXPECT_EQ(g->HorzValueToCoords(0.0, &x, &y), E_FAIL);  // no points

    // Points go only into the library's own graphics: an object that is not
    // one gets nothing written (only its QueryInterface is called).
    EXPECT_EQ(dense->RenderGraphic(nullptr), E_POINTER);
    auto* stranger = reinterpret_cast<ITarnGraphic*>(static_cast<IUnknown*>(sparse.get()));
    EXPECT_EQ(dense->RenderGraphic(stranger), E_FAIL);
}

TEST(Graphic, DrawsTheTraceInsideItsRectangle)
{
    const QRect bounds(20, 10, 200, 100);
    const QRgb yellow = 0xFFFFFF00;  // OLE 0x0000FFFF
    struct Case {
        LONG renderType;
        bool dense;
        int minColumns;
        bool selected;
    } cases[] = {{rgMinMax, true, 190, false},
                 {rgMinMax, false, 150, false},
                 {rgMean, true, 190, false},
                 {3, true, 0, false},
                 {3, true, 0, true}};  // not even the selection outline
    for (const Case& c : cases) {
        auto b = c.dense ? denseSine() : sparseRamp();
        b->put_Color(0x0000FFFF);
        auto g = newGraphic();
        g->put_RenderType(c.renderType);
        g->put_Selected(c.selected ? 1 : 0);
        g->put_Buffer(b.get());
        QImage img = blankImage(240, 120);
        drawView(g.get(), img, bounds);
        const int cols = columnsWith(img, yellow, bounds);
        if (c.minColumns == 0)
            EXPECT_EQ(countPixels(img, 0xFF000000, img.rect()), 240 * 120)
                << "render type " << c.renderType << " selected " << c.selected;
        else
            EXPECT_GE(cols, c.minColumns) << "render type " << c.renderType << " dense " << c.dense;
        EXPECT_EQ(pixelsOutside(img, 0xFF000000, bounds), 0) << "render type " << c.renderType;
        QRect r;
        qx::ComPtr<IViewObjectEx> view;
        g->QueryInterface(qx::uuid_of<IViewObjectEx>(), view.putVoid());
        view->GetRect(&r);
        EXPECT_EQ(r, bounds);
    }
}

// A drawn graphic that holds the last reference to its buffer frees it when
// given another one, and draws the new one (rendering nests the buffer lock
// outside the graphic's, so the old buffer must not be freed under the
// graphic's lock).
TEST(Graphic, ReplacingTheLastBufferReferenceFreesItAndDrawsTheNewOne)
{
    const QRect bounds(0, 0, 200, 100);
    auto g = newGraphic();
    {
        auto first = denseSine();
        first->put_Color(0x000000FF);
        g->put_Buffer(first.get());
        QImage img = blankImage(200, 100);
        drawView(g.get(), img, bounds);
        EXPECT_GE(columnsWith(img, 0xFFFF0000, bounds), 190);
    }
    auto second = denseSine();
    second->put_Color(0x00FF0000);
    EXPECT_EQ(g->put_Buffer(second.get()), S_OK);
    QImage img = blankImage(200, 100);
    drawView(g.get(), img, bounds);
    EXPECT_GE(columnsWith(img, 0xFF0000FF, bounds), 190);
    EXPECT_EQ(countPixels(img, 0xFFFF0000, img.rect()), 0);
}

// Two threads drawing one graphic at different widths: each draw resizes and
// refills the graphic's point array, so each must size, fill and take out
// its points in one step. Every image must equal the one a single thread
// draws at the same bounds.
TEST(Graphic, ConcurrentDrawsOfOneGraphicAtDifferentWidths)
{
    auto b = denseSine();
    auto g = newGraphic();
    g->put_Buffer(b.get());
    constexpr int kShapes = 7;
    auto boundsOf = [](int w, int i) { return QRect(0, 0, w - (i % kShapes), 50); };
    // The single-threaded references.
    std::map<std::pair<int, int>, QImage> reference;
    for (int w : {200, 120})
        for (int i = 0; i < kShapes; ++i) {
            QImage img = blankImage(w, 50);
            drawView(g.get(), img, boundsOf(w, i));
            reference[{w, i}] = img;
        }
    std::atomic<int> mismatches{0};
    auto run = [&](int w) {
        for (int i = 0; i < 200; ++i) {
            QImage img = blankImage(w, 50);
            drawView(g.get(), img, boundsOf(w, i));
            if (img != reference.at({w, i % kShapes}))
                ++mismatches;
        }
    };
    std::thread t1(run, 200), t2(run, 120);
    t1.join();
    t2.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(Graphic, SelectedInvertsBelowTheOutline)
{
    // A flat line at the middle row: the selected outline one pixel lower
    // inverts the white background there.
    auto b = int32Buffer(std::vector<std::int32_t>(1000, 0), 0.0, 1000.0);
    b->put_Color(0x000000FF);
    auto g = newGraphic();
    g->put_Buffer(b.get());
    g->put_Selected(1);
    QImage img = blankImage(100, 50, 0xFFFFFFFF);
    drawView(g.get(), img, QRect(0, 0, 100, 50));
    // Pairs of a flat column: rows 25 and 26; the outline at 26..27 inverts
    // row 27 (white -> black) where the trace itself does not paint.
    EXPECT_GT(countPixels(img, 0xFF000000, QRect(1, 27, 90, 1)), 80);
    EXPECT_GT(countPixels(img, 0xFFFF0000, QRect(0, 25, 90, 1)), 80);
}

TEST(Graphic, TestPointFindsDrawnPointsAcrossTheWholeTrace)
{
    // A flat trace at value 0 in a rectangle offset from the origin: rows
    // 25/26 of 50. A hit anywhere along it, including the right half.
    auto b = int32Buffer(std::vector<std::int32_t>(4000, 0), 0.0, 4000.0);
    auto g = newGraphic();
    g->put_Buffer(b.get());
    QImage img = blankImage(400, 200);
    const QRect bounds(100, 50, 200, 50);
    drawView(g.get(), img, bounds);
    LONG hit = -1;
    EXPECT_EQ(g->TestPoint(0.0, 0.0, &hit), S_OK);  // centre: x 100, y 25
    EXPECT_EQ(hit, 1);
    g->TestPoint(0.4, 0.0, &hit);  // right half of a dense trace
    EXPECT_EQ(hit, 1);
    g->TestPoint(0.0, 0.0 + 3.5 / 50.0, &hit);  // 3 pixels above the line
    EXPECT_EQ(hit, 0);
    g->TestPoint(0.0, 0.0 + 2.0 / 50.0, &hit);  // 2 pixels: still a hit
    EXPECT_EQ(hit, 1);
    EXPECT_EQ(g->TestPoint(0, 0, nullptr), E_POINTER);
}

TEST(Graphic, HorzValueToCoordsStaysInsideThePoints)
{
    auto g = newGraphic();
    LONG x = 0, y = 0;
    EXPECT_EQ(g->HorzValueToCoords(1.0, nullptr, &y), E_POINTER);
    EXPECT_EQ(g->HorzValueToCoords(1.0, &x, &y), E_FAIL);  // nothing rendered

    for (bool dense : {true, false}) {
        auto b = dense ? denseSine() : sparseRamp();
        auto graphic = newGraphic();
        graphic->put_Buffer(b.get());
        QImage img = blankImage(200, 100);
        drawView(graphic.get(), img, QRect(0, 0, 200, 100));
        double hi = 0;
        graphic->get_Finish(&hi);
        // At the end of the window (under ASan: no read past the array).
        EXPECT_EQ(graphic->HorzValueToCoords(hi, &x, &y), S_OK) << dense;
        EXPECT_GE(x, 190);
        EXPECT_LE(x, 200);
        // Outside: clamped, S_FALSE.
        EXPECT_EQ(graphic->HorzValueToCoords(hi * 2, &x, &y), S_FALSE);
        EXPECT_GE(x, 190);
        EXPECT_EQ(graphic->HorzValueToCoords(-hi, &x, &y), S_FALSE);
        EXPECT_EQ(x, 0);
        // A ratio set by the collection does not change how points are read.
        graphic->put_Ratio(2.0);
        EXPECT_EQ(graphic->HorzValueToCoords(hi / 2, &x, &y), S_OK);
        EXPECT_NEAR(x, 100, 3) << dense;
    }

    // The sparse ramp: the middle sample's pixel.
    auto b = sparseRamp();
    auto graphic = newGraphic();
    graphic->put_Buffer(b.get());
    QImage img = blankImage(200, 100);
    drawView(graphic.get(), img, QRect(0, 0, 200, 100));
    ASSERT_EQ(graphic->HorzValueToCoords(24.0, &x, &y), S_OK);
    // Sample 24 sits at column trunc(24 * 200 / 49 + 0.5) = 98; its code
    // -40 is a value just above 0: the row just above 50.
    EXPECT_NEAR(x, 98, 1);
    EXPECT_NEAR(y, 50, 1);
}

TEST(Graphic, CreateGraphicWithoutAWindowDoesNotRender)
{
    // The global object renders into a brand-new graphic: no rectangle and,
    // here, no time span. Nothing is written anywhere.
    qx::ComPtr<IGlobal> global;
    ASSERT_EQ(
        CoCreateInstance(CLSID_Global, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<IGlobal>(), global.putVoid()),
        S_OK);
    auto b = denseSine();
    qx::ComPtr<ITarnGraphic> g;
    ASSERT_EQ(global->CreateGraphic(100, 50, 5.0, 5.0, 1.0, -1.0, b.get(), rgMinMax, g.put()), S_OK);
    ASSERT_TRUE(g);
    std::intptr_t data = -1;
    g->get_Data(&data);
    EXPECT_EQ(data, 0);  // no rectangle yet: no point array
    LONG x = 0, y = 0;
    EXPECT_EQ(g->HorzValueToCoords(5.0, &x, &y), E_FAIL);
}
