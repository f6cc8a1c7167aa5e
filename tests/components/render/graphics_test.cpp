// The graphics collection: extents, common values, scale sharing, list
// members, hit tests and drawing in list order.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tests/components/render/render_fixture.h"

using namespace rendertest;

namespace {

// All n samples hold the same code, so the trace is a horizontal line from time 0 to finish. With
// the default 12 bits a code of 2048 reads as min and -2048 as max, so code 0 lies halfway:
// flat(2.0, -3, 0.5) is a line at -1.25.
qx::ComPtr<ITarnBuffer> flat(double finish, double min = -1, double max = 1, std::int32_t code = 0, int n = 1000)
{
    return int32Buffer(std::vector<std::int32_t>(std::size_t(n), code), 0.0, finish, min, max);
}

// The result may be dropped, because the collection keeps its own hold on the graphic. The status
// check does not stop the test, so a failed Add shows up again in whatever uses the result.
qx::ComPtr<ITarnGraphic> add(ITarnGraphics* gs, ITarnBuffer* b)
{
    qx::ComPtr<ITarnGraphic> g;
    EXPECT_EQ(gs->Add(b, g.put()), S_OK);
    return g;
}

// The status is ignored here, so a getter that fails without writing reads as 0. An expected 0
// therefore does not prove that the call succeeded.
double value(ITarnGraphic* g, HRESULT (ITarnGraphic::*m)(double*))
{
    double v = 0;
    (g->*m)(&v);
    return v;
}

// The tests create this site on the stack after the collection, so it is destroyed first. They
// call SetSite(nullptr) before leaving, or the collection would be left with a dangling site
// pointer.
struct CountingSite : IViewSite {
    int invalidations = 0;
    bool hasBack = false;
    OLE_COLOR back = 0;
    void invalidateView() override { ++invalidations; }
    // The colour is written even when the answer is false, so only the return value tells whether
    // it applies.
    bool ambientBackColor(OLE_COLOR* c) override
    {
        *c = back;
        return hasBack;
    }
};

}  // namespace

TEST(Graphics, EmptyCollection)
{
    auto gs = newGraphics();
    double v = 0;
    gs->get_BuffersStartPos(&v);
    // With nothing to measure the extents come back inverted, start above finish. These are the
    // neutral values of a running minimum and maximum: the first real position replaces either.
    EXPECT_EQ(v, DBL_MAX);
    gs->get_BuffersFinishPos(&v);
    EXPECT_EQ(v, -DBL_MAX);
    // The marker 42 shows that success does not imply a written value: with no graphics there is
    // no common start, and the caller's variable keeps what it held.
    v = 42;
    EXPECT_EQ(gs->get_Start(&v), S_OK);
    EXPECT_EQ(v, 42);  // untouched
    EXPECT_EQ(gs->Revise(), S_OK);
    LONG count = -1;
    gs->get_Count(&count);
    EXPECT_EQ(count, 0);
    qx::ComPtr<ITarnGraphic> none;
    EXPECT_EQ(gs->get_Item(1, none.put()), E_FAIL);
}

TEST(Graphics, ReviseSharesTheUnionWindow)
{
    auto gs = newGraphics();
    auto b1 = flat(1.0, -1, 1);
    auto b2 = flat(2.0, -3, 0.5);
    // Revise is not called here, so the shared window checked below has to come from Add itself.
    // It takes the lowest start and min and the highest finish and max: 0..2 in time, -3..1 in
    // value.
    auto g1 = add(gs.get(), b1.get());
    auto g2 = add(gs.get(), b2.get());
    for (auto* g : {g1.get(), g2.get()}) {
        EXPECT_DOUBLE_EQ(value(g, &ITarnGraphic::get_Start), 0.0);
        EXPECT_DOUBLE_EQ(value(g, &ITarnGraphic::get_Finish), 2.0);
        EXPECT_DOUBLE_EQ(value(g, &ITarnGraphic::get_Min), -3.0);
        EXPECT_DOUBLE_EQ(value(g, &ITarnGraphic::get_Max), 1.0);
    }
    // The ratio is the shared time span over the buffer's own: 2 / 1 for the first buffer, 2 / 2
    // for the second.
    EXPECT_DOUBLE_EQ(value(g1.get(), &ITarnGraphic::get_Ratio), 2.0);
    EXPECT_DOUBLE_EQ(value(g2.get(), &ITarnGraphic::get_Ratio), 1.0);

    // Common values agree now; they disagree after one graphic moves.
    double v = 0;
    EXPECT_EQ(gs->get_Finish(&v), S_OK);
    EXPECT_DOUBLE_EQ(v, 2.0);
    // Only one member moves, so the finishes are 2 and 7 and there is no single value to report.
    g2->put_Finish(7);
    EXPECT_EQ(gs->get_Finish(&v), E_FAIL);

    // The buffer extents use each graphic's own window.
    gs->put_Finish(4);
    gs->get_BuffersFinishPos(&v);
    // The put on the collection gave both graphics the window 0..4. The buffers end at 1 / 4 - 0.5
    // = -0.25 and 2 / 4 - 0.5 = 0, and the larger is reported.
    EXPECT_DOUBLE_EQ(v, 0.0);  // 2 on a 0..4 window
    gs->get_BuffersStartPos(&v);
    EXPECT_DOUBLE_EQ(v, -0.5);
}

TEST(Graphics, OnlyVisibleGraphicsLimitsTheWindowMembers)
{
    auto gs = newGraphics();
    auto b1 = flat(10.0);
    auto b2 = flat(10.0);
    auto g1 = add(gs.get(), b1.get());
    auto g2 = add(gs.get(), b2.get());
    g2->put_Visible(0);
    gs->put_OnlyVisibleGraphics(1);
    // Positions -0.25 and 0.25 on the window 0..10 are the times 2.5 and 7.5. Only the visible
    // graphic takes them; the hidden one still starts at 0.
    gs->SetHorScalePos(-0.25, 0.25);
    EXPECT_DOUBLE_EQ(value(g1.get(), &ITarnGraphic::get_Start), 2.5);
    EXPECT_DOUBLE_EQ(value(g2.get(), &ITarnGraphic::get_Start), 0.0);
    // Selection is not subject to the visible-only limit, so the hidden graphic is selected too.
    gs->SelectAll();
    LONG sel = 0;
    g2->get_Selected(&sel);
    EXPECT_EQ(sel, 1);

    // With every graphic hidden, Revise leaves windows and ratios finite.
    g1->put_Visible(0);
    // No visible member means no union to share. Spreading the inverted DBL_MAX extents instead
    // would ruin each window and the ratios derived from it.
    EXPECT_EQ(gs->Revise(), S_OK);
    for (auto* g : {g1.get(), g2.get()})
        EXPECT_TRUE(std::isfinite(value(g, &ITarnGraphic::get_Ratio)));
    double v = 0;
    gs->get_BuffersStartPos(&v);
    EXPECT_EQ(v, DBL_MAX);
}

TEST(Graphics, ExtentsIncludeTheScreen)
{
    auto gs = newGraphics();
    auto b = flat(10.0, -1, 1);
    auto g = add(gs.get(), b.get());
    g->put_Min(-2);  // the buffer's Min now lies inside the screen
    g->put_Max(2);
    double v = 0;
    gs->get_BuffersMinPos(&v);
    // The buffer's -1 on the window -2..2 is (-1 + 2) / 4 - 0.5 = -0.25. The Graphics positions
    // below also take in the screen edges, so they cannot shrink inside -0.5..0.5.
    EXPECT_DOUBLE_EQ(v, -0.25);
    gs->get_GraphicsMinPos(&v);
    EXPECT_DOUBLE_EQ(v, -0.5);
    gs->get_GraphicsMaxPos(&v);
    EXPECT_DOUBLE_EQ(v, 0.5);
}

TEST(Graphics, AlignMovesValueToPosition)
{
    auto gs = newGraphics();
    auto b = flat(20.0);
    auto g = add(gs.get(), b.get());
    // Position 0 is the centre, which showed 10 on the window 0..20. Bringing 5 there shifts both
    // ends by -5 and keeps the span; the vertical case shifts -1..1 by 0.5 in the same way.
    EXPECT_EQ(gs->HorizontalAlign(5, 0), S_OK);
    EXPECT_DOUBLE_EQ(value(g.get(), &ITarnGraphic::get_Start), -5.0);
    EXPECT_DOUBLE_EQ(value(g.get(), &ITarnGraphic::get_Finish), 15.0);
    EXPECT_EQ(gs->VerticalAlign(0.5, 0), S_OK);
    EXPECT_DOUBLE_EQ(value(g.get(), &ITarnGraphic::get_Min), -0.5);
    EXPECT_DOUBLE_EQ(value(g.get(), &ITarnGraphic::get_Max), 1.5);
}

TEST(Graphics, AddRemoveAndRedrawRequests)
{
    auto gs = newGraphics();
    qx::ComPtr<IViewObjectEx> view;
    ASSERT_EQ(gs->QueryInterface(qx::uuid_of<IViewObjectEx>(), view.putVoid()), S_OK);
    CountingSite site;
    // The site and rectangle are set while the list is still empty, so that both Adds are counted
    // and the rectangle has to reach graphics that come later.
    view->SetSite(&site);
    view->SetObjectRects(QRect(5, 5, 50, 20), QRect(5, 5, 50, 20));

    auto b1 = flat(1.0);
    auto b2 = flat(2.0);
    auto g1 = add(gs.get(), b1.get());
    EXPECT_EQ(gs->Add(b2.get(), nullptr), S_OK);
    EXPECT_GE(site.invalidations, 2);
    LONG count = 0;
    gs->get_Count(&count);
    EXPECT_EQ(count, 2);

    // A graphic added after the position was set receives it.
    QRect r;
    qx::ComPtr<IViewObjectEx> gv;
    g1->QueryInterface(qx::uuid_of<IViewObjectEx>(), gv.putVoid());
    gv->GetRect(&r);
    EXPECT_EQ(r, QRect(5, 5, 50, 20));

    // The parent of a graphic is the collection.
    qx::ComPtr<IDispatch> parent;
    g1->get_Parent(parent.put());
    // COM guarantees one pointer per object only for IUnknown, so both sides are converted before
    // they are compared.
    qx::ComPtr<IUnknown> a = parent.as<IUnknown>(), c = gs.as<IUnknown>();
    EXPECT_EQ(a.get(), c.get());

    auto stranger = flat(3.0);
    // Removing a buffer that is not in the list succeeds and changes nothing.
    EXPECT_EQ(gs->Remove(stranger.get(), nullptr), S_OK);
    gs->get_Count(&count);
    EXPECT_EQ(count, 2);

    // The count is compared with a snapshot, because one call may ask for more than one redraw.
    const int before = site.invalidations;
    EXPECT_EQ(gs->Remove(b2.get(), nullptr), S_OK);
    gs->get_Count(&count);
    EXPECT_EQ(count, 1);
    EXPECT_GT(site.invalidations, before);
    // Revise ran: the remaining graphic shows its own buffer only.
    EXPECT_DOUBLE_EQ(value(g1.get(), &ITarnGraphic::get_Finish), 1.0);

    EXPECT_EQ(gs->ClearAll(), S_OK);
    gs->get_Count(&count);
    EXPECT_EQ(count, 0);
    view->SetSite(nullptr);
}

TEST(Graphics, AddFromFilePassesTheLoadError)
{
    const auto dir = qxtest::freshDir("graphics");
    const std::string bad = (dir / "corrupt.sig").string();
    {
        FILE* f = std::fopen(bad.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a signal file", f);
        // Closing the file flushes the text to disk before the collection opens it.
        std::fclose(f);
    }
    auto gs = newGraphics();
    qx::ComPtr<ITarnGraphic> g;
    EXPECT_TRUE(FAILED(gs->AddFromFile(qx::Bstr::fromUtf8(bad).get(), g.put())));
    // A failed load leaves neither a graphic for the caller nor an entry in the list.
    EXPECT_FALSE(g);
    LONG count = -1;
    gs->get_Count(&count);
    EXPECT_EQ(count, 0);

    // A file written by a buffer loads and is added.
    auto b = int32Buffer(std::vector<std::int32_t>(100, 5), 0.0, 1e-6);
    const std::string good = (dir / "small.sig").string();
    ASSERT_EQ(b->SaveAs(qx::Bstr::fromUtf8(good).get()), S_OK);
    EXPECT_EQ(gs->AddFromFile(qx::Bstr::fromUtf8(good).get(), g.put()), S_OK);
    EXPECT_TRUE(g);
    gs->get_Count(&count);
    EXPECT_EQ(count, 1);
}

TEST(Graphics, HitTestsFindTheGraphicUnderThePoint)
{
    auto gs = newGraphics();
    auto top = flat(1000.0, -1, 1, -1024);    // value 0.5: row 25 of 100
    auto bottom = flat(1000.0, -1, 1, 1024);  // value -0.5: row 75
    add(gs.get(), top.get());
    add(gs.get(), bottom.get());
    QImage img = blankImage(200, 100);
    // Drawing comes first, since it gives both graphics the rectangle and screen points that a
    // position is tested against.
    drawView(gs.get(), img, QRect(0, 0, 200, 100));
    LONG index = -1;
    gs->GetGraphicByPosition(0.0, 0.25, &index);
    // Value 0.5 on the window -1..1 is position 0.25. Indexes count from 1 in the order of adding,
    // and 0 means no hit: the centre, row 50, is 25 rows from either line.
    EXPECT_EQ(index, 1);
    gs->GetGraphicByPosition(0.3, -0.25, &index);
    EXPECT_EQ(index, 2);
    gs->GetGraphicByPosition(0.0, 0.0, &index);
    EXPECT_EQ(index, 0);
}

TEST(Graphics, DrawsVisibleGraphicsInListOrder)
{
    auto gs = newGraphics();
    auto red = flat(1000.0);
    auto blue = flat(1000.0);
    // This line runs at row 25, away from the other two at the middle, so green would show if it
    // were drawn. Red and blue share their rows, so the later one must cover the earlier
    // completely.
    auto hidden = flat(1000.0, -1, 1, -1024);
    // OLE colours keep red in the low byte while QRgb keeps blue there, so 0x00FF0000 is looked up
    // in the image as 0xFF0000FF.
    red->put_Color(0x000000FF);
    blue->put_Color(0x00FF0000);
    hidden->put_Color(0x0000FF00);
    add(gs.get(), red.get());
    add(gs.get(), blue.get());
    auto h = add(gs.get(), hidden.get());
    h->put_Visible(0);  // not drawn, with OnlyVisibleGraphics 0 as well

    QImage img = blankImage(200, 100);
    drawView(gs.get(), img, QRect(0, 0, 200, 100));
    EXPECT_GT(countPixels(img, 0xFF0000FF, img.rect()), 150);  // blue on top
    EXPECT_EQ(countPixels(img, 0xFFFF0000, img.rect()), 0);
    EXPECT_EQ(countPixels(img, 0xFF00FF00, img.rect()), 0);

    // Sited with a back colour: drawn double-buffered onto that colour.
    qx::ComPtr<IViewObjectEx> view;
    gs->QueryInterface(qx::uuid_of<IViewObjectEx>(), view.putVoid());
    CountingSite site;
    site.hasBack = true;
    site.back = 0x00FFFFFF;
    view->SetSite(&site);
    // The image leaves a margin of 10 pixels around the bounds, so a fill that spills over would
    // be seen. Pixel (12, 12) is inside but far from the trace at the middle row.
    QImage img2 = blankImage(220, 120);
    drawView(gs.get(), img2, QRect(10, 10, 200, 100));
    EXPECT_EQ(img2.pixel(12, 12), 0xFFFFFFFFu);  // back colour inside
    EXPECT_EQ(img2.pixel(5, 5), 0xFF000000u);    // untouched outside
    EXPECT_GT(countPixels(img2, 0xFF0000FF, img2.rect()), 150);
    view->SetSite(nullptr);
}

TEST(Graphics, ConnectionPointAcceptsNoRaise)
{
    auto gs = newGraphics();
    qx::ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(gs->QueryInterface(qx::uuid_of<IConnectionPointContainer>(), cpc.putVoid()), S_OK);
    qx::ComPtr<IConnectionPoint> cp;
    EXPECT_EQ(cpc->FindConnectionPoint(DIID__ITarnGraphicsEvents, cp.put()), S_OK);
    EXPECT_TRUE(cp);
    // ITarnBuffer is a real interface but not an event set of the collection, so the lookup is
    // refused.
    EXPECT_EQ(cpc->FindConnectionPoint(IID_ITarnBuffer, cp.put()), CONNECT_E_NOCONNECTION);
}
