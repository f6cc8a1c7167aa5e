/*
 * Keeps a list of graphics that share one drawing area and gives them a common value window. Most
 * calls take a snapshot of the list through graphics(), then read from or write to its entries
 * with the object lock released. Add and Remove lead into Revise, which spans one window over the
 * buffers of the considered graphics and passes it back to them, and then invalidate asks the site
 * for a repaint. The lock guards the site pointer, the two rectangles, the window and the
 * visibility flag. Hidden graphics drop out of the considered set when that flag is on, but still
 * take part in selection, hit tests and removal.
 */
#include <QPainter>

#include <algorithm>
#include <cfloat>

#include "components/buffers/graphic.h"
#include "components/buffers/tarnbuffer.h"
#include "platform/gfx/gfx.h"

namespace bufcore {

TarnGraphics::TarnGraphics() : events_(this, DIID__ITarnGraphicsEvents) {}
TarnGraphics::~TarnGraphics() = default;

// Returns counted pointers in list order, so a caller can go on using the entries after the lock
// is gone, even if one is deleted meanwhile. Entries that do not offer ITarnGraphic are skipped.
// With consideredOnly set, hidden graphics are left out too, but only while onlyVisible_ is on;
// with the flag off both modes give the same list.
std::vector<qx::ComPtr<ITarnGraphic>> TarnGraphics::graphics(bool consideredOnly) const
{
    std::vector<qx::ComPtr<ITarnGraphic>> out;
    auto g = lockObject();
    for (IDispatch* d : list().items()) {
        qx::ComPtr<ITarnGraphic> gr;
        if (FAILED(d->QueryInterface(qx::uuid_of<ITarnGraphic>(), gr.putVoid())) || !gr)
            continue;
        if (consideredOnly && onlyVisible_) {
            LONG visible = 0;
            gr->get_Visible(&visible);
            if (!visible)
                continue;
        }
        out.push_back(gr);
    }
    return out;
}

void TarnGraphics::invalidate()
{
    // The site pointer is copied under the lock and called after its release, so a site that calls
    // back into this object does not find the lock held by this call. Without a site there is
    // nothing to repaint and the call does nothing.
    IViewSite* site = nullptr;
    {
        auto g = lockObject();
        site = site_;
    }
    if (site)
        site->invalidateView();
}

HRESULT TarnGraphics::get_Item(LONG Index, ITarnGraphic** pVal) { return itemAt(Index, pVal); }

// --- extents -----------------------------------------------------------------

template <class Get>
HRESULT TarnGraphics::extent(double* pVal, bool smallest, Get get)
{
    if (!pVal)
        return E_POINTER;
    // The start value is the worst possible one for the search, so the first graphic always
    // replaces it: positions -0.5 and -0.8 with smallest set give -0.8. With no graphic considered
    // the start value itself is handed out, DBL_MAX for the smallest and -DBL_MAX for the largest.
    double r = smallest ? DBL_MAX : -DBL_MAX;
    for (const auto& gr : graphics(true)) {
        double v = 0;
        get(gr.get(), &v);
        r = smallest ? std::min(r, v) : std::max(r, v);
    }
    *pVal = r;
    return S_OK;
}

HRESULT TarnGraphics::get_BuffersStartPos(double* pVal)
{
    return extent(pVal, true, [](ITarnGraphic* g, double* v) { g->get_BufferStartPos(v); });
}
HRESULT TarnGraphics::get_BuffersFinishPos(double* pVal)
{
    return extent(pVal, false, [](ITarnGraphic* g, double* v) { g->get_BufferFinishPos(v); });
}
HRESULT TarnGraphics::get_BuffersMinPos(double* pVal)
{
    return extent(pVal, true, [](ITarnGraphic* g, double* v) { g->get_BufferMinPos(v); });
}
HRESULT TarnGraphics::get_BuffersMaxPos(double* pVal)
{
    return extent(pVal, false, [](ITarnGraphic* g, double* v) { g->get_BufferMaxPos(v); });
}
HRESULT TarnGraphics::get_GraphicsStartPos(double* pVal) { return get_BuffersStartPos(pVal); }
HRESULT TarnGraphics::get_GraphicsFinishPos(double* pVal) { return get_BuffersFinishPos(pVal); }
// The screen itself counts: the Min side never lies above -0.5, the Max side
// never below 0.5.
HRESULT TarnGraphics::get_GraphicsMinPos(double* pVal)
{
    // The limit is applied to each graphic before the search. A single graphic at -0.2 therefore
    // yields -0.5, while graphics at -0.2 and -0.7 yield -0.7.
    return extent(pVal, true, [](ITarnGraphic* g, double* v) {
        g->get_BufferMinPos(v);
        *v = std::min(*v, -0.5);
    });
}
HRESULT TarnGraphics::get_GraphicsMaxPos(double* pVal)
{
    // Mirror of the Min side: a lone graphic ending at 0.3 yields 0.5, one ending at 0.9 yields
    // 0.9.
    return extent(pVal, false, [](ITarnGraphic* g, double* v) {
        g->get_BufferMaxPos(v);
        *v = std::max(*v, 0.5);
    });
}

// --- common values -------------------------------------------------------------

template <class Get>
HRESULT TarnGraphics::common(double* pVal, Get get)
{
    if (!pVal)
        return E_POINTER;
    // A flag marks the first graphic, since 0 is a legal value and could not stand for "none yet".
    bool first = true;
    double value = 0;
    for (const auto& gr : graphics(true)) {
        double v = 0;
        get(gr.get(), &v);
        if (first) {
            value = v;
            first = false;
        } else if (v != value) {
            // The comparison is exact, and the first difference ends the search with *pVal
            // untouched. Revise relies on this: it presets its variables and keeps the presets
            // when the graphics disagree.
            return E_FAIL;
        }
    }
    if (!first)
        *pVal = value;  // with no graphic considered, the caller's value stays
    return S_OK;
}

// Applies one setter to the considered graphics. Results of the single calls are dropped, so S_OK
// says only that the round was made. No repaint is requested here; callers that want one call
// invalidate themselves.
template <class Put>
HRESULT TarnGraphics::putEach(Put put)
{
    for (const auto& gr : graphics(true))
        put(gr.get());
    return S_OK;
}

HRESULT TarnGraphics::get_Start(double* pVal)
{
    return common(pVal, [](ITarnGraphic* g, double* v) { g->get_Start(v); });
}
HRESULT TarnGraphics::get_Finish(double* pVal)
{
    return common(pVal, [](ITarnGraphic* g, double* v) { g->get_Finish(v); });
}
HRESULT TarnGraphics::get_Min(double* pVal)
{
    return common(pVal, [](ITarnGraphic* g, double* v) { g->get_Min(v); });
}
HRESULT TarnGraphics::get_Max(double* pVal)
{
    return common(pVal, [](ITarnGraphic* g, double* v) { g->get_Max(v); });
}
HRESULT TarnGraphics::put_Start(double v)
{
    return putEach([v](ITarnGraphic* g) { g->put_Start(v); });
}
HRESULT TarnGraphics::put_Finish(double v)
{
    return putEach([v](ITarnGraphic* g) { g->put_Finish(v); });
}
HRESULT TarnGraphics::put_Min(double v)
{
    return putEach([v](ITarnGraphic* g) { g->put_Min(v); });
}
HRESULT TarnGraphics::put_Max(double v)
{
    return putEach([v](ITarnGraphic* g) { g->put_Max(v); });
}
HRESULT TarnGraphics::put_StartPos(double v)
{
    return putEach([v](ITarnGraphic* g) { g->put_StartPos(v); });
}
HRESULT TarnGraphics::put_FinishPos(double v)
{
    return putEach([v](ITarnGraphic* g) { g->put_FinishPos(v); });
}
HRESULT TarnGraphics::put_MinPos(double v)
{
    return putEach([v](ITarnGraphic* g) { g->put_MinPos(v); });
}
HRESULT TarnGraphics::put_MaxPos(double v)
{
    return putEach([v](ITarnGraphic* g) { g->put_MaxPos(v); });
}

HRESULT TarnGraphics::SetHorScalePos(double a, double b)
{
    return putEach([a, b](ITarnGraphic* g) { g->SetHorScalePos(a, b); });
}
HRESULT TarnGraphics::SetVertScalePos(double a, double b)
{
    return putEach([a, b](ITarnGraphic* g) { g->SetVertScalePos(a, b); });
}

namespace {
// Moves both ends of one axis of a graphic by the same amount, so that
// `value` comes to lie at the normalised `position`.
struct Axis {
    HRESULT (ITarnGraphic::*toValue)(double, double*);
    HRESULT (ITarnGraphic::*getLo)(double*);
    HRESULT (ITarnGraphic::*getHi)(double*);
    HRESULT (ITarnGraphic::*putLo)(double);
    HRESULT (ITarnGraphic::*putHi)(double);
};
// The two tables let alignAxis serve both directions with the same code; the members must stay in
// the order of the struct, lower end before upper end.
constexpr Axis kHorizontal{&ITarnGraphic::HorPosToValue, &ITarnGraphic::get_Start, &ITarnGraphic::get_Finish,
                           &ITarnGraphic::put_Start, &ITarnGraphic::put_Finish};
constexpr Axis kVertical{&ITarnGraphic::VertPosToValue, &ITarnGraphic::get_Min, &ITarnGraphic::get_Max,
                         &ITarnGraphic::put_Min, &ITarnGraphic::put_Max};

void alignAxis(ITarnGraphic* g, const Axis& axis, double value, double position)
{
    // The position's value and both ends are read before anything is written, because a changed
    // end could change what the position maps to.
    double at = 0, lo = 0, hi = 0;
    (g->*axis.toValue)(position, &at);
    (g->*axis.getLo)(&lo);
    (g->*axis.getHi)(&hi);
    // Example: the ends are 0 and 10, the position maps to 5 and the wanted value is 7. Then d is
    // -2 and the ends become 2 and 12, so the span of 10 is kept.
    const double d = at - value;
    (g->*axis.putLo)(lo - d);
    (g->*axis.putHi)(hi - d);
}
}  // namespace

HRESULT TarnGraphics::HorizontalAlign(double Value, double Position)
{
    putEach([&](ITarnGraphic* g) { alignAxis(g, kHorizontal, Value, Position); });
    invalidate();
    return S_OK;
}

HRESULT TarnGraphics::VerticalAlign(double Value, double Position)
{
    putEach([&](ITarnGraphic* g) { alignAxis(g, kVertical, Value, Position); });
    invalidate();
    return S_OK;
}

// --- list ----------------------------------------------------------------------

HRESULT TarnGraphics::Add(ITarnBuffer* pTarnBuffer, ITarnGraphic** ppGraphic)
{
    auto graphic = TarnGraphic::create();
    if (!graphic)
        return E_FAIL;
    // The new graphic starts with an empty window; Revise below gives it the common one if it is
    // considered and has a buffer to measure.
    graphic->put_Start(0);
    graphic->put_Finish(0);
    graphic->put_Min(0);
    graphic->put_Max(0);
    QRect pos, clip;
    {
        // The rectangles are copied in the same locked section that adds the item. The calls on
        // the graphic and Revise come after it, outside this lock.
        auto g = lockObject();
        addItem(graphic.get());  // Parent: this collection; the list holds a reference
        pos = pos_;
        clip = clip_;
    }
    // The buffer has to be set before Revise, which reads the extents from it and passes over
    // graphics without one.
    graphic->put_Buffer(pTarnBuffer);
    Revise();
    graphic->SetObjectRects(pos, clip);
    if (ppGraphic)
        *ppGraphic = qx::ComPtr<ITarnGraphic>(graphic->primary()).detach();
    invalidate();
    return S_OK;
}

HRESULT TarnGraphics::ClearAll()
{
    ClearItems();
    invalidate();
    return S_OK;
}

HRESULT TarnGraphics::AddFromFile(BSTR FileName, ITarnGraphic** ppGraphic)
{
    // Cleared first, so the caller gets a null pointer when creating or loading the buffer fails.
    // The buffer is loaded before Add, so a file that cannot be read leaves the list unchanged.
    if (ppGraphic)
        *ppGraphic = nullptr;
    auto buffer = TarnBuffer::create();
    if (!buffer)
        return E_FAIL;
    const HRESULT hr = buffer->Load(FileName, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF);
    if (FAILED(hr))
        return hr;
    return Add(buffer->primary(), ppGraphic);
}

HRESULT TarnGraphics::GetGraphicByPosition(double HorPos, double VertPos, LONG* Index)
{
    if (!Index)
        return E_POINTER;
    *Index = 0;
    // Places count from 1, which leaves 0 in *Index free to mean that no graphic was hit. The
    // first hit in list order wins, and S_OK is returned either way.
    LONG place = 0;
    for (const auto& gr : graphics(false)) {  // hidden graphics too
        ++place;
        LONG hit = 0;
        gr->TestPoint(HorPos, VertPos, &hit);
        if (hit == 1) {
            *Index = place;
            break;
        }
    }
    return S_OK;
}

HRESULT TarnGraphics::SelectAll()
{
    for (const auto& gr : graphics(false))
        gr->put_Selected(1);
    invalidate();
    return S_OK;
}

HRESULT TarnGraphics::DeselectAll()
{
    for (const auto& gr : graphics(false))
        gr->put_Selected(0);
    invalidate();
    return S_OK;
}

HRESULT TarnGraphics::Remove(ITarnBuffer* pBuffer, ITarnGraphic*)
{
    // Only the first graphic showing this buffer is deleted; a second one with the same buffer
    // stays. The loop runs over a snapshot, so Delete does not disturb it. If nothing matches, the
    // result is still S_OK and no repaint is asked for.
    for (const auto& gr : graphics(false)) {
        qx::ComPtr<ITarnBuffer> b;
        gr->get_Buffer(b.put());
        if (b.get() == pBuffer) {
            gr->Delete();
            Revise();
            invalidate();
            break;
        }
    }
    return S_OK;
}

// Works in two passes: the first joins the buffer extents into one window and hands it out, the
// second derives a ratio for each graphic that has a buffer. Buffers spanning 0 to 10 and 5 to 20
// give the window 0 to 20.
HRESULT TarnGraphics::Revise()
{
    const auto considered = graphics(true);
    bool any = false;
    double s = 0, f = 0, mn = 0, mx = 0;
    for (const auto& gr : considered) {
        qx::ComPtr<ITarnBuffer> b;
        gr->get_Buffer(b.put());
        if (!b)
            continue;
        double bs = 0, bf = 0, bmn = 0, bmx = 0;
        b->get_Start(&bs);
        b->get_Finish(&bf);
        b->get_Min(&bmn);
        b->get_Max(&bmx);
        // The first buffer sets the window outright; starting from the zeros would pull 0 into a
        // window of, say, 5 to 20.
        if (!any) {
            s = bs, f = bf, mn = bmn, mx = bmx;
            any = true;
        } else {
            s = std::min(s, bs);
            f = std::max(f, bf);
            mn = std::min(mn, bmn);
            mx = std::max(mx, bmx);
        }
    }
    if (!any)
        return S_OK;  // nothing considered: window and ratios stay as they are
    {
        // The lock covers only the store of the four members; the setters below are called without
        // it.
        auto g = lockObject();
        start_ = s, finish_ = f, min_ = mn, max_ = mx;
    }
    for (const auto& gr : considered) {
        gr->put_Start(s);
        gr->put_Finish(f);
        gr->put_Min(mn);
        gr->put_Max(mx);
    }
    // Reads the window back from the graphics. If they do not agree on a value, the call fails and
    // the joined start or finish is used.
    double cs = s, cf = f;
    get_Start(&cs);
    get_Finish(&cf);
    // Hidden graphics get a ratio as well. In a window of 0 to 20, a buffer spanning 0 to 10 gets
    // 20 / 10 = 2.
    for (const auto& gr : graphics(false)) {
        qx::ComPtr<ITarnBuffer> b;
        gr->get_Buffer(b.put());
        if (!b)
            continue;
        double bs = 0, bf = 0;
        b->get_Start(&bs);
        b->get_Finish(&bf);
        gr->put_Ratio((cf - cs) / (bf - bs));
    }
    return S_OK;
}

HRESULT TarnGraphics::get_OnlyVisibleGraphics(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    auto g = lockObject();
    *pVal = onlyVisible_;
    return S_OK;
}

HRESULT TarnGraphics::put_OnlyVisibleGraphics(LONG newVal)
{
    // Only stores the flag. The common window follows at the next Revise, which Add and Remove
    // also trigger.
    auto g = lockObject();
    onlyVisible_ = newVal;
    return S_OK;
}

// --- view object -----------------------------------------------------------------

HRESULT TarnGraphics::Draw(QPainter* painter, const QRect& bounds)
{
    if (!painter)
        return E_POINTER;
    IViewSite* site = nullptr;
    {
        auto g = lockObject();
        site = site_;
    }
    // Every visible graphic, in list order, whatever OnlyVisibleGraphics says.
    auto drawAll = [this](QPainter& p, const QRect& r) {
        for (const auto& gr : graphics(false)) {
            LONG visible = 0;
            gr->get_Visible(&visible);
            if (!visible)
                continue;
            qx::ComPtr<IViewObject> view;
            if (SUCCEEDED(gr->QueryInterface(qx::uuid_of<IViewObject>(), view.putVoid())) && view)
                view->Draw(&p, r);
        }
    };
    drawViewContent(site, *painter, bounds, drawAll);
    return S_OK;
}

HRESULT TarnGraphics::GetRect(QRect* rect)
{
    if (!rect)
        return E_POINTER;
    auto g = lockObject();
    *rect = pos_;
    return S_OK;
}

HRESULT TarnGraphics::SetObjectRects(const QRect& pos, const QRect& clip)
{
    {
        // The rectangles are kept as well as passed on, because Add hands them to graphics that
        // join later.
        auto g = lockObject();
        pos_ = pos;
        clip_ = clip;
    }
    for (const auto& gr : graphics(false)) {
        qx::ComPtr<IViewObjectEx> view;
        if (SUCCEEDED(gr->QueryInterface(qx::uuid_of<IViewObjectEx>(), view.putVoid())) && view)
            view->SetObjectRects(pos, clip);
    }
    return S_OK;
}

HRESULT TarnGraphics::SetSite(IViewSite* site)
{
    auto g = lockObject();
    site_ = site;
    return S_OK;
}

// --- connection points ---------------------------------------------------------------

HRESULT TarnGraphics::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    auto e = qx::ConnectionPointEnum::create(std::vector<IConnectionPoint*>{&events_});
    if (!e)
        return E_OUTOFMEMORY;
    *ppEnum = e.detach();
    return S_OK;
}

HRESULT TarnGraphics::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP)
        return E_POINTER;
    *ppCP = nullptr;
    if (riid != DIID__ITarnGraphicsEvents)
        return CONNECT_E_NOCONNECTION;
    // The caller receives a counted reference, so the count goes up before the pointer is handed
    // out.
    events_.AddRef();
    *ppCP = &events_;
    return S_OK;
}

}  // namespace bufcore

using bufcore::TarnGraphics;
QX_COM_CLASS_EX(TarnGraphics, CLSID_TarnGraphics, "Bufcore.TarnGraphics.1", "TarnGraphics Class", nullptr,
                ::qx::ClassControl);
