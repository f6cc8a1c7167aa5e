// A measurement cursor: a horizontal position on one graphic, read back by
// the host as position and level.
#include <QRect>
#include <new>

#include "displaycontrol/traceletctrl.h"
#include "platform/text/text.h"

namespace tracelet {

namespace {

// Red, green and blue are equal, so the value reads the same in either byte order.
constexpr OLE_COLOR kNoGraphicColor = 0xC0C0C0;
// Invoke's answer to a property put: the dispatch members of a cursor can only be read.
constexpr HRESULT kSetNotSupported = static_cast<HRESULT>(0x800A017Fu);

// Runs a member inside an exception guard: nothing leaves an interface call.
template <class F>
HRESULT guarded(F&& f)
{
    // bad_alloc has to be caught ahead of the catch-all, or running out of memory would be
    // reported as E_UNEXPECTED.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Asks the graphic for its view interface and converts the rectangle to exclusive right and bottom
// edges. False for a null graphic or a failed call, with r left as it was.
bool graphicRect(ITarnGraphic* g, GRect& r)
{
    qx::ComPtr<IViewObjectEx> view;
    QRect q;
    if (!g || FAILED(g->QueryInterface(qx::uuid_of<IViewObjectEx>(), view.putVoid())) || !view ||
        FAILED(view->GetRect(&q)))
        return false;
    r = GRect::fromQRect(q);
    return true;
}

}  // namespace

// True means the id was answered and *ppv set; for other ids *ppv is not touched.
bool TraceletCursor::queryExtra(REFIID iid, void** ppv)
{
    if (iid == DIID_DTraceletCursor) {
        *ppv = primary();
        return true;
    }
    return false;
}

// --- used by the control ----------------------------------------------------------

void TraceletCursor::attach(ITarnGraphic* graphic)
{
    graphic_ = qx::ComPtr<ITarnGraphic>(graphic);
    // markerY_ still belongs to the old graphic's trace, so valueOf must refuse it until setMarker
    // is called again.
    onTrace_ = false;  // until drawn on the new graphic's trace
    // The redraw comes before the event, so that a marker drawn by it can already be read as a
    // level by the host's handler. owner_ is tested again afterwards because orphan() may have
    // cleared it meanwhile.
    if (owner_)
        owner_->redrawNow();
    if (owner_)
        owner_->fireCursorPositionChanged(*this);
}

// Fires the event even when the state does not change, and leaves the repaint to others.
void TraceletCursor::setVisible(bool visible)
{
    visible_ = visible;
    if (owner_)
        owner_->fireCursorPositionChanged(*this);
}

// Takes the position as given, without limiting it to the graphic's range. The marker's pixel is
// not moved here; that is left to setMarker and setMarkerX.
void TraceletCursor::setPosition(double position)
{
    position_ = position;
    if (owner_)
        owner_->fireCursorPositionChanged(*this);
}

// Turns a pixel column into a position on the graphic's horizontal scale and reports it through
// setPosition. If the graphic is hidden or no scale can be found, the cursor stays where it is and
// no event is fired.
void TraceletCursor::placeAtPixel(int x)
{
    qx::ComPtr<ITarnGraphic> g = graphic_;
    if (g) {
        LONG visible = 0;
        if (FAILED(g->get_Visible(&visible)) || !visible)
            return;
    } else {
        // A cursor without a graphic borrows the scale of the first one in the collection (items
        // count from 1). It is held only for this call and not attached.
        ITarnGraphics* all = owner_ ? owner_->existingGraphics() : nullptr;
        if (!all || FAILED(all->get_Item(1, g.put())) || !g)
            return;
    }
    GRect r;
    if (!graphicRect(g.get(), r) || r.width() == 0)
        return;
    double s = 0, f = 0;
    g->get_Start(&s);
    g->get_Finish(&f);
    // Linear between start and finish; the cast keeps the division out of integers. With left 38,
    // width 400 and a range of 0 to 1000, x = 138 gives 100 / 400 * 1000 = 250. A pixel outside
    // the rectangle extrapolates.
    setPosition(s + double(x - r.left) / r.width() * (f - s));
}

// A failing graphic counts as no graphic here, whereas get_Color passes its error on.
OLE_COLOR TraceletCursor::colorValue() const
{
    OLE_COLOR c = kNoGraphicColor;
    if (!graphic_ || FAILED(graphic_->get_Color(&c)))
        return kNoGraphicColor;
    return c;
}

// Looks only at the upper end. If the buffer or its finish cannot be had, the position counts as
// not beyond it.
bool TraceletCursor::beyondBufferFinish() const
{
    qx::ComPtr<ITarnBuffer> b;
    double finish = 0;
    if (!graphic_ || FAILED(graphic_->get_Buffer(b.put())) || !b || FAILED(b->get_Finish(&finish)))
        return false;
    return position_ > finish;
}

// Reads the level back from the marker's pixel row, so its resolution is that of the screen. On
// failure *v is left untouched.
HRESULT TraceletCursor::valueOf(double* v) const
{
    // No level without a marker drawn on the trace: a graphic with nothing
    // drawn (an empty buffer) has none to read.
    if (!graphic_ || !onTrace_)
        return E_FAIL;
    // Past the buffer's end the level is 0 with S_OK, whatever the vertical scale.
    if (beyondBufferFinish()) {
        *v = 0;
        return S_OK;
    }
    GRect r;
    if (!graphicRect(graphic_.get(), r) || r.height() == 0)
        return E_FAIL;
    double mn = 0, mx = 0;
    graphic_->get_Min(&mn);
    graphic_->get_Max(&mx);
    // Distance of the marker below the top of the plot, where the level is the maximum. With a
    // range of -100 to 0, top 20, height 200 and the marker at 70, d is 50 and the level is -100 +
    // 100 - 100 * 50 / 200 = -25.
    const int top = owner_ ? owner_->topMargin() : r.top;
    const double d = markerY_ - top;
    *v = mn + (mx - mn) - (mx - mn) * d / r.height();
    return S_OK;
}

// --- ITraceletCursor ------------------------------------------------------------------

HRESULT TraceletCursor::get_Position(double* pVal)
{
    return guarded([&] { return qx::valueOut(pVal, position_); });
}

HRESULT TraceletCursor::get_PositionString(BSTR* pVal)
{
    return guarded([&]() -> HRESULT {
        if (!pVal)
            return E_POINTER;
        *pVal = qx::bstrFromUtf8(qx::format("%.3f Hz", position_));
        return S_OK;
    });
}

HRESULT TraceletCursor::get_Value(double* pVal)
{
    return guarded([&]() -> HRESULT {
        if (!pVal)
            return E_POINTER;
        return valueOf(pVal);
    });
}

// The string is made only once a level is known, so *pVal is untouched on E_FAIL. A level of -25
// reads "-25.000 db".
HRESULT TraceletCursor::get_ValueString(BSTR* pVal)
{
    return guarded([&]() -> HRESULT {
        if (!pVal)
            return E_POINTER;
        double v = 0;
        if (FAILED(valueOf(&v)))
            return E_FAIL;
        *pVal = qx::bstrFromUtf8(qx::format("%.3f db", v));
        return S_OK;
    });
}

HRESULT TraceletCursor::get_Visible(VARIANT_BOOL* pVal)
{
    // True goes out as 1 here; Invoke turns it into VARIANT_TRUE for dispatch callers.
    return guarded([&] { return qx::valueOut(pVal, VARIANT_BOOL(visible_ ? 1 : 0)); });
}

HRESULT TraceletCursor::get_Color(OLE_COLOR* pVal)
{
    return guarded([&]() -> HRESULT {
        if (!pVal)
            return E_POINTER;
        if (!graphic_) {
            *pVal = kNoGraphicColor;
            return S_OK;
        }
        return graphic_->get_Color(pVal);
    });
}

HRESULT TraceletCursor::get_Graphic(ITarnGraphic** pVal)
{
    return guarded([&]() -> HRESULT {
        if (!pVal)
            return E_POINTER;
        *pVal = graphic_.copy();
        // S_FALSE is a success code, so through Invoke a cursor without a graphic still gives a
        // VT_DISPATCH result instead of an error.
        return graphic_ ? S_OK : S_FALSE;
    });
}

HRESULT TraceletCursor::Invoke(DISPID dispid, REFIID, LCID, std::uint16_t flags, DISPPARAMS*, VARIANT* result,
                               EXCEPINFO*, std::uint32_t*)
{
    namespace d = dispid::traceletcursor;
    // The ids are checked as one range; a new member outside Position to Graphic would be refused
    // here before reaching the switch.
    if (dispid < d::Position || dispid > d::Graphic)
        return DISP_E_MEMBERNOTFOUND;
    // Refused as soon as the put flag is present, even together with a get flag.
    if (flags & DISPATCH_PROPERTYPUT)
        return kSetNotSupported;
    qx::Variant v;
    HRESULT hr = S_OK;
    switch (dispid) {
        case d::Position:
            v.vt = VT_R8;
            hr = get_Position(&v.dblVal);
            break;
        case d::PositionString:
            v.vt = VT_BSTR;
            hr = get_PositionString(&v.bstrVal);
            break;
        case d::Value:
            v.vt = VT_R8;
            hr = get_Value(&v.dblVal);
            break;
        case d::ValueString:
            v.vt = VT_BSTR;
            // Cleared first because get_ValueString leaves it alone when there is no level, while
            // v is already marked as holding a string.
            v.bstrVal = nullptr;
            hr = get_ValueString(&v.bstrVal);
            break;
        case d::Visible: {
            VARIANT_BOOL b = 0;
            hr = get_Visible(&b);
            v.vt = VT_BOOL;
            v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        }
        case d::Color:
            v.vt = VT_I4;
            // The colour's 32 bits are written straight into the signed field, since the result is
            // typed VT_I4.
            hr = get_Color(reinterpret_cast<OLE_COLOR*>(&v.lVal));
            break;
        case d::Graphic: {
            ITarnGraphic* g = nullptr;
            hr = get_Graphic(&g);
            v.vt = VT_DISPATCH;
            // Stored without a further AddRef: v takes over the reference that get_Graphic handed
            // out.
            v.pdispVal = g;
            break;
        }
        default:
            break;
    }
    if (FAILED(hr))
        return hr;
    // VariantCopy gives the caller its own string or reference, independent of v. On failure,
    // above, result has not been touched.
    if (result)
        VariantCopy(result, &v);
    return S_OK;
}

}  // namespace tracelet
