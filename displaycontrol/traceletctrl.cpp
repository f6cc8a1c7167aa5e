// The control object: properties and methods of the dispatch interface, the
// events, the window's lifetime and the cursor members.
#include "displaycontrol/traceletctrl.h"

#include <QApplication>
#include <QScrollBar>
#include <cmath>
#include <limits>

#include "platform/com/dispatch.h"
#include "platform/text/text.h"

namespace tracelet {

namespace {

// The framework's error for a put of a read-only property.
constexpr HRESULT CTL_E_SETNOTSUPPORTED = static_cast<HRESULT>(0x800A017Fu);
constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);

// Argument i (in the member's own order) converted to vt.
HRESULT argument(const DISPPARAMS* params, std::uint32_t i, VARTYPE vt, qx::Variant& out)
{
    if (!params || i >= params->cArgs || !params->rgvarg)
        return DISP_E_PARAMNOTFOUND;
    // The array holds the arguments last first: with three arguments, argument 0 is rgvarg[2] and
    // argument 2 is rgvarg[0].
    const VARIANT& v = params->rgvarg[params->cArgs - 1 - i];
    return VariantChangeType(&out, &v, 0, vt);
}

// Writes out on success only, so after a failure the caller's variable keeps its earlier value.
HRESULT argInt(const DISPPARAMS* params, std::uint32_t i, std::int32_t& out)
{
    qx::Variant v;
    HRESULT hr = argument(params, i, VT_I4, v);
    if (SUCCEEDED(hr))
        out = v.lVal;
    return hr;
}

HRESULT argDouble(const DISPPARAMS* params, std::uint32_t i, double& out)
{
    qx::Variant v;
    HRESULT hr = argument(params, i, VT_R8, v);
    if (SUCCEEDED(hr))
        out = v.dblVal;
    return hr;
}

// An interface argument: null for an empty or null variant.
HRESULT argDispatch(const DISPPARAMS* params, std::uint32_t i, qx::ComPtr<IDispatch>& out)
{
    // Cleared first, so that a null pointer together with S_OK means the caller passed a null and
    // not that something was left over from before.
    out.reset();
    if (!params || i >= params->cArgs || !params->rgvarg)
        return DISP_E_PARAMNOTFOUND;
    const VARIANT& v = params->rgvarg[params->cArgs - 1 - i];
    if (v.vt == VT_EMPTY || v.vt == VT_NULL)
        return S_OK;
    if (v.vt == VT_DISPATCH) {
        out = qx::ComPtr<IDispatch>(v.pdispVal);
        return S_OK;
    }
    if (v.vt == VT_UNKNOWN) {
        if (v.punkVal)
            v.punkVal->QueryInterface(qx::uuid_of<IDispatch>(), out.putVoid());
        return S_OK;
    }
    if ((v.vt == VT_I4 && v.lVal == 0) || (v.vt == VT_I2 && v.iVal == 0))
        return S_OK;  // a literal null
    return DISP_E_TYPEMISMATCH;
}

// A caller that wants no return value passes a null result. VariantCopy clears its target before
// writing, so the target must already be a valid variant; Invoke initialises it for that reason.
void setResult(VARIANT* result, const qx::Variant& v)
{
    if (result)
        VariantCopy(result, &v);
}

// Converting an out-of-range double to an integer is undefined, so the value is clamped to the
// 32-bit limits before the cast. NaN is the one value that differs from itself; it would pass
// through the clamp and is turned into 0 first.
LONG longOf(double v)
{
    if (!(v == v))
        return 0;
    return static_cast<LONG>(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

// ---------------------------------------------------------------------------
TraceletCtrl::TraceletCtrl() : events_(static_cast<IConnectionPointContainer*>(this), DIID__DTraceletEvents, true)
{
    // Both cursors are created with the control, which is why the members below use cursors_[0]
    // and cursors_[1] without a null check. Each is given a plain pointer back to the control,
    // which the destructor takes away again through orphan.
    for (int i = 0; i < 2; ++i)
        cursors_[i] = TraceletCursor::create(this, i);
}

TraceletCtrl::~TraceletCtrl()
{
    // A client may still hold a cursor: it stays a valid object without an
    // owner.
    for (auto& c : cursors_)
        if (c)
            c->orphan();
    if (window_) {
        // The member is cleared before the window is detached, so that code reached from here
        // already finds the control without a window. Deletion is left to the event loop because
        // the last reference may be released while one of the window's own event handlers is still
        // running.
        TraceletWindow* w = window_;
        window_ = nullptr;
        w->detach();
        w->hide();
        w->deleteLater();
    }
}

// A count of 0 tells clients that there is no type information to ask for; they have to know the
// dispatch ids.
HRESULT TraceletCtrl::GetTypeInfoCount(std::uint32_t* pctinfo) { return qx::valueOut(pctinfo, 0u); }

HRESULT TraceletCtrl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    return qx::enumConnectionPoints({&events_}, ppEnum);
}

HRESULT TraceletCtrl::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    return qx::findConnectionPoint({&events_}, riid, ppCP);
}

// --- window -------------------------------------------------------------------

HRESULT TraceletCtrl::CreateControlWindow(QWidget* parent, QWidget** window)
{
    // The caller's pointer is cleared before the first check, so it is null on the failure path
    // too.
    if (window)
        *window = nullptr;
    // A control has at most one window at a time; after DestroyControlWindow a new one can be
    // created.
    if (window_)
        return E_UNEXPECTED;
    auto* w = new TraceletWindow(this, parent);
    window_ = w;
    // Yellow, as colours are stored as 0x00BBGGRR. Each new window sets this again, so a host that
    // wants another grid colour has to put it after creating the window.
    gridColor_ = 0x0000FFFF;
    if (window)
        *window = w;
    return S_OK;
}

HRESULT TraceletCtrl::GetControlWindow(QWidget** window)
{
    if (!window)
        return E_POINTER;
    *window = window_.data();
    return window_ ? S_OK : S_FALSE;
}

HRESULT TraceletCtrl::DestroyControlWindow()
{
    if (!window_)
        return S_FALSE;
    // Unlike the destructor, this deletes the window at once, so it must not be called from inside
    // one of that window's event handlers.
    TraceletWindow* w = window_;
    window_ = nullptr;
    w->detach();
    delete w;
    return S_OK;
}

GRect TraceletCtrl::clientRect() const
{
    // Without a window the rectangle is empty, so a width taken from it is 0.
    if (!window_)
        return {};
    return {0, 0, window_->width(), window_->height()};
}

// Only queues a paint; Qt merges several requests into one, so members can call this freely after
// each change.
void TraceletCtrl::invalidate()
{
    if (window_)
        window_->update();
}

// Paints before returning, unlike invalidate, and does nothing for a hidden window.
void TraceletCtrl::redrawNow()
{
    if (window_ && window_->isVisible())
        window_->repaint();
}

// Needs no window: the picture goes into the caller's painter within the bounds given.
HRESULT TraceletCtrl::Draw(QPainter* painter, const QRect& bounds)
{
    if (!painter)
        return E_POINTER;
    paint(*painter, bounds);
    return S_OK;
}

// --- graphics collection --------------------------------------------------------

ITarnGraphics* TraceletCtrl::graphics()
{
    // The collection is created on first use. If that fails the pointer stays null and the next
    // call tries again, so callers that use the result must check it.
    if (!graphics_)
        CoCreateInstance(CLSID_TarnGraphics, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<ITarnGraphics>(),
                         graphics_.putVoid());
    return graphics_.get();
}

// Keeps the order of the collection, which enableCursor relies on when it takes the first entry.
// It does not create a collection: without one the list is empty.
std::vector<qx::ComPtr<ITarnGraphic>> TraceletCtrl::visibleGraphics() const
{
    std::vector<qx::ComPtr<ITarnGraphic>> out;
    if (!graphics_)
        return out;
    LONG count = 0;
    graphics_->get_Count(&count);
    // The items are numbered from 1, so the loop includes count. An item that cannot be fetched,
    // or whose visibility cannot be read, is left out without ending the loop.
    for (LONG i = 1; i <= count; ++i) {
        qx::ComPtr<ITarnGraphic> g;
        if (FAILED(graphics_->get_Item(i, g.put())) || !g)
            continue;
        LONG visible = 0;
        if (SUCCEEDED(g->get_Visible(&visible)) && visible)
            out.push_back(g);
    }
    return out;
}

// --- events -----------------------------------------------------------------------

namespace {
// Sends one event to every connected sink. The arguments must already be in reversed order, as
// DISPPARAMS wants them. What a sink returns is ignored, so one that fails does not keep the event
// from the others.
void fire(const qx::ConnectionPoint& point, DISPID dispid, VARIANT* args, std::uint32_t count)
{
    DISPPARAMS params{args, nullptr, count, 0};
    point.forEach<IDispatch>([&](IDispatch* sink) {
        sink->Invoke(dispid, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    });
}
}  // namespace

void TraceletCtrl::fireHorizontalLabelUpdate()
{
    // The control's own dispatch interface, without a reference of its own.
    VARIANT arg;
    VariantInit(&arg);
    // The variant merely borrows the pointer, so it must not be cleared afterwards: VariantClear
    // would release a reference that was never taken.
    arg.vt = VT_DISPATCH;
    arg.pdispVal = primary();
    fire(events_, dispid::tracelet::HorizontalLabelUpdate, &arg, 1);
}

void TraceletCtrl::fireCursorPositionChanged(TraceletCursor& c)
{
    VARIANT args[2];  // reversed: cursor, index
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_DISPATCH;
    args[0].pdispVal = c.primary();
    args[1].vt = VT_I4;
    args[1].lVal = c.index();
    // The arguments borrow the cursor without a reference. A sink may release the control, and
    // with it the control's own reference to the cursor, while later sinks are still to be called.
    qx::ComPtr<TraceletCursor> keep(&c);
    fire(events_, dispid::tracelet::CursorPositionChanged, args, 2);
}

// --- dispatch -------------------------------------------------------------------

HRESULT TraceletCtrl::Invoke(DISPID dispid, REFIID, LCID, std::uint16_t flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* excepinfo, std::uint32_t* argErr)
{
    // Done before any member runs, so that a method without a return value leaves an empty variant
    // and setResult finds a valid one to overwrite.
    if (result)
        VariantInit(result);
    // The control may be released by a sink while a member runs.
    qx::ComPtr<TraceletCtrl> keep(this);
    HRESULT hr = DISP_E_MEMBERNOTFOUND;
    // C++ exceptions must not cross the interface boundary, so they are turned into error codes
    // here.
    try {
        // Many automation clients set the method and property-get flags together because they
        // cannot tell which one a name is. The property is tried first and the method only if the
        // id is no property: GetCursor called with both flags fails the first step with
        // DISP_E_MEMBERNOTFOUND and runs in the second. Any other property error is final.
        if (flags & (DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT))
            hr = invokeProperty(dispid, flags, params, result);
        if (hr == DISP_E_MEMBERNOTFOUND && (flags & DISPATCH_METHOD))
            hr = invokeMethod(dispid, params, result);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    if (hr == CTL_E_SETNOTSUPPORTED && excepinfo) {
        *excepinfo = {};
        excepinfo->scode = hr;
    }
    (void)argErr;
    return hr;
}

HRESULT TraceletCtrl::invokeProperty(DISPID dispid, std::uint16_t flags, DISPPARAMS* params, VARIANT* result)
{
    namespace d = dispid::tracelet;
    // If a caller sets both property flags, the call counts as a put.
    const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    // A put's value is the last argument handed over (the first in the array).
    auto putValue = [&](VARTYPE vt, qx::Variant& out) -> HRESULT {
        if (!params || params->cArgs < 1 || !params->rgvarg)
            return DISP_E_BADPARAMCOUNT;
        return VariantChangeType(&out, &params->rgvarg[0], 0, vt);
    };
    // Shared by the properties that cannot be written: a put is refused whatever its value, a get
    // hands the value over.
    auto readOnly = [&](qx::Variant value) -> HRESULT {
        if (put)
            return CTL_E_SETNOTSUPPORTED;
        setResult(result, value);
        return S_OK;
    };
    qx::Variant v;
    HRESULT hr = S_OK;
    switch (dispid) {
        case d::GridColor:
        case d::BackColor:
        case d::NumVertDiv:
        case d::NumHorDiv: {
            if (!put) {
                const std::int32_t value = dispid == d::GridColor    ? std::int32_t(gridColor_)
                                           : dispid == d::BackColor  ? std::int32_t(backColor_)
                                           : dispid == d::NumVertDiv ? numVertDiv_
                                                                     : numHorDiv_;
                setResult(result, qx::Variant::i4(value));
                return S_OK;
            }
            if (FAILED(hr = putValue(VT_I4, v))) {
                // Colours above 0x7FFFFFFF (system colours) arrive as doubles.
                qx::Variant d8;
                if (dispid != d::GridColor && dispid != d::BackColor)
                    return hr;
                // The test is written as a negation so that NaN, which fails both comparisons, is
                // refused as well. The error returned is the one from the first conversion.
                if (FAILED(putValue(VT_R8, d8)) || !(d8.dblVal >= 0 && d8.dblVal <= 4294967295.0))
                    return hr;
                // Goes through the unsigned type to keep the bit pattern: 2147483653 becomes
                // 0x80000005, is held as a negative 32-bit number, and turns back into 0x80000005
                // when stored as OLE_COLOR.
                v = qx::Variant::i4(std::int32_t(std::uint32_t(d8.dblVal)));
            }
            if (dispid == d::GridColor)
                gridColor_ = OLE_COLOR(v.lVal);
            else if (dispid == d::BackColor)
                backColor_ = OLE_COLOR(v.lVal);
            else if (dispid == d::NumVertDiv)
                numVertDiv_ = v.lVal;
            else
                numHorDiv_ = v.lVal;
            propertyChanged();
            return S_OK;
        }
        case d::GridVisible:
            if (!put) {
                setResult(result, qx::Variant::boolean(gridVisible_));
                return S_OK;
            }
            if (FAILED(hr = putValue(VT_BOOL, v)))
                return hr;
            gridVisible_ = v.boolVal != 0;
            propertyChanged();
            return S_OK;
        // Reading this creates the collection if there is none yet, unlike Start and Finish, which
        // report 0 in that case.
        case d::Graphics:
            if (put)
                return CTL_E_SETNOTSUPPORTED;
            setResult(result, qx::Variant::dispatch(graphics()));
            return S_OK;
        case d::Start:
        case d::Finish: {
            double value = 0;
            if (graphics_) {
                if (dispid == d::Start)
                    graphics_->get_BuffersStartPos(&value);
                else
                    graphics_->get_BuffersFinishPos(&value);
            }
            return readOnly(qx::Variant::r8(value));
        }
        case d::HorStep:
        case d::VertStep: {
            // A new step neither repaints nor moves the scroll bar by itself; the horizontal one
            // is picked up by the next setHorPosition, through pageUnits.
            double& step = dispid == d::HorStep ? horStep_ : vertStep_;
            if (!put) {
                setResult(result, qx::Variant::r8(step));
                return S_OK;
            }
            if (FAILED(hr = putValue(VT_R8, v)))
                return hr;
            step = v.dblVal;
            modified_ = true;
            return S_OK;
        }
        case d::MouseMode:
            if (!put) {
                setResult(result, qx::Variant::i2(mouseMode_));
                return S_OK;
            }
            if (FAILED(hr = putValue(VT_I2, v)))
                return hr;
            setMouseMode(v.iVal);
            modified_ = true;
            return S_OK;
        case d::ReadyState:
            return readOnly(qx::Variant::i4(1));
        default:
            return DISP_E_MEMBERNOTFOUND;
    }
}

HRESULT TraceletCtrl::invokeMethod(DISPID dispid, DISPPARAMS* params, VARIANT* result)
{
    namespace d = dispid::tracelet;
    HRESULT hr = S_OK;
    std::int32_t i0 = 0, i1 = 0;
    double x = 0;
    qx::ComPtr<IDispatch> disp;
    switch (dispid) {
        case d::SetVertPosition:
            if (FAILED(hr = argDouble(params, 0, x)))
                return hr;
            setVertPosition(x);
            return S_OK;
        case d::SetHorPosition:
            if (FAILED(hr = argDouble(params, 0, x)))
                return hr;
            setHorPosition(x);
            return S_OK;
        case d::SetPersistenceTime:
            if (FAILED(hr = argInt(params, 0, i0)))
                return hr;
            persistence_ = i0;
            return S_OK;
        case d::AddGraphicFromFile: {
            qx::Variant name;
            if (FAILED(hr = argument(params, 0, VT_BSTR, name)))
                return hr;
            setResult(result, qx::Variant::i4(addGraphicFromFile(name.bstrVal)));
            return S_OK;
        }
        case d::EnableCursor:
            if (FAILED(hr = argInt(params, 0, i0)) || FAILED(hr = argInt(params, 1, i1)))
                return hr;
            // The graphic is optional; when it is left out disp stays null and enableCursor
            // chooses one itself. Reading params here is valid because argInt has already
            // succeeded, which it cannot do with null params.
            if (params->cArgs > 2 && FAILED(hr = argDispatch(params, 2, disp)))
                return hr;
            enableCursor(std::int16_t(i0), i1 != 0, disp.get());
            return S_OK;
        case d::IsCursorEnabled:
            if (FAILED(hr = argInt(params, 0, i0)))
                return hr;
            setResult(result, qx::Variant::boolean(isCursorEnabled(std::int16_t(i0))));
            return S_OK;
        case d::EnableTrackMode:
            if (FAILED(hr = argInt(params, 0, i0)))
                return hr;
            enableTrackMode(i0 != 0);
            return S_OK;
        case d::IsTrackModeEnabled:
            setResult(result, qx::Variant::boolean(trackMode_));
            return S_OK;
        case d::GetCursor: {
            if (FAILED(hr = argInt(params, 0, i0)))
                return hr;
            if (params->cArgs < 2)
                return DISP_E_PARAMNOTFOUND;
            // The second argument is where the cursor goes, and in the reversed array that is
            // index cArgs - 2. It must be a reference to an interface pointer, since a plain value
            // could not carry anything back.
            const VARIANT& out = params->rgvarg[params->cArgs - 2];
            if (out.vt != (VT_BYREF | VT_DISPATCH) || !out.ppdispVal)
                return DISP_E_TYPEMISMATCH;
            *out.ppdispVal = nullptr;
            const int index = std::int16_t(i0);
            // detach passes the reference on to the caller, who has to release it. For any other
            // index the caller gets null and still S_OK.
            if (index == 0 || index == 1)
                *out.ppdispVal = qx::ComPtr<IDispatch>(cursors_[index]->primary()).detach();
            return S_OK;
        }
        case d::DetachCursorForRemovedChannel:
            if (FAILED(hr = argDispatch(params, 0, disp)))
                return hr;
            detachCursorForRemovedChannel(disp.get());
            return S_OK;
        case d::SetPrinting:
            if (FAILED(hr = argInt(params, 0, i0)))
                return hr;
            printing_ = i0 != 0;
            return S_OK;
        case d::AboutBox:
            showAboutBox(window_);
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
    }
}

// For puts that change the picture: besides noting the modification it marks the drawing dirty and
// asks for a repaint.
void TraceletCtrl::propertyChanged()
{
    dirty_ = true;
    invalidate();
    modified_ = true;
}

void TraceletCtrl::setVertPosition(double)
{
    // The control has no vertical scroll bar: the range is only read.
    if (!graphics_)
        return;
    double lo = 0, hi = 0;
    graphics_->get_GraphicsMinPos(&lo);
    graphics_->get_GraphicsMaxPos(&hi);
}

// Rounds 1 / step to the nearest whole number: a step of 0.1 gives 10 units to a screen, 0.3 gives
// 3.
int TraceletCtrl::pageUnits(double step) const
{
    // One screen in scroll units; a step that is not a positive fraction of
    // a screen still gives a usable page.
    const double n = std::trunc(1.0 / step + 0.5);
    // Catches negative steps, steps above 2, which round to 0, and NaN, which fails every
    // comparison. A step of 0 gives infinity and ends at the upper limit below.
    if (!(n >= 1))
        return 1;
    return n > 1e6 ? 1000000 : int(n);
}

void TraceletCtrl::setHorPosition(double pos)
{
    if (!graphics_)
        return;
    double a = 0, b = 0;
    // If either extent cannot be read, the scroll state and the bar stay as they were.
    if (FAILED(graphics_->get_GraphicsStartPos(&a)) || FAILED(graphics_->get_GraphicsFinishPos(&b)))
        return;
    const int n = pageUnits(horStep_);
    hscroll_.page = n;
    // Both extents are converted to scroll units. With 10 units to a screen, extents 0 and 5
    // become 0 and 50.
    hscroll_.min = longOf(std::trunc(n * a + 0.5));
    hscroll_.max = longOf(std::trunc(n * b + 0.5));
    // In 64 bits: the extents may lie at the ends of the 32-bit range (a
    // collection of hidden graphics has no extent at all).
    const auto clamp32 = [](std::int64_t v) {
        return int(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    };
    // Puts pos in the middle of the page. With n = 10 and pos = 2 this is 20 - 5 + 1 = 16, so the
    // page of ten units runs from 16 to 25.
    const std::int64_t wanted = std::int64_t{longOf(std::trunc(n * pos))} - n / 2 + 1;
    // The scroll bar keeps its position within what its page allows.
    const int maxPos = clamp32(std::max<std::int64_t>(hscroll_.min, std::int64_t{hscroll_.max} - n + 1));
    // std::clamp needs its lower bound not to exceed the upper one, which the std::max above
    // ensures. For min 0, max 50 and n 10 the last position is 41; for max 5 the difference would
    // be -4, so it becomes 0 and the position is fixed there.
    hscroll_.pos = clamp32(std::clamp<std::int64_t>(wanted, hscroll_.min, maxPos));
    if (window_) {
        // The bar repaints itself when one of these changes, and only then:
        // every paint of the control sets them, so a paint asked for here
        // would ask for the next paint for ever.
        QScrollBar* bar = window_->panel()->scrollBar();
        // Without the blocker, setRange and setValue would report a scroll to whatever listens to
        // the bar, as if the user had moved it.
        const QSignalBlocker block(bar);
        // The range has to be set before the value, because the bar limits a new value to the
        // range it has at that moment.
        bar->setRange(hscroll_.min, maxPos);
        bar->setPageStep(n);
        bar->setSingleStep(1);
        bar->setValue(hscroll_.pos);
    }
}

LONG TraceletCtrl::addGraphicFromFile(BSTR name)
{
    if (ITarnGraphics* g = graphics())
        g->AddFromFile(name, nullptr);
    invalidate();
    return 0;
}

// --- cursor members ----------------------------------------------------------------

void TraceletCtrl::enableCursor(int index, bool enable, IDispatch* graphic)
{
    // An index other than 0 or 1 changes no cursor and merely asks for a repaint.
    if (index != 0 && index != 1) {
        invalidate();
        return;
    }
    TraceletCursor& c = *cursors_[index];
    if (enable) {
        if (graphic) {
            qx::ComPtr<ITarnGraphic> g;
            // An object that is not a graphic is ignored, so the cursor keeps the graphic it had.
            if (SUCCEEDED(graphic->QueryInterface(qx::uuid_of<ITarnGraphic>(), g.putVoid())) && g)
                c.attach(g.get());
        } else {
            // Makes sure that the collection exists, since visibleGraphics does not create it. If
            // nothing is visible, the cursor keeps what it was attached to.
            graphics();
            const auto shown = visibleGraphics();
            if (!shown.empty())
                c.attach(shown.front().get());
        }
        // Spreads the cursors over the screen: at a width of 600, cursor 0 goes to pixel 200 and
        // cursor 1 to 400. Enabling a cursor that is already shown moves it back there.
        c.placeAtPixel(clientRect().width() * (index + 1) / 3);
    }
    c.setVisible(enable);
    // Track mode needs both cursors, so hiding either one ends it. Showing the cursor again does
    // not bring it back.
    if (!enable)
        trackMode_ = false;
    invalidate();
}

bool TraceletCtrl::isCursorEnabled(int index) const { return (index == 0 || index == 1) && cursors_[index]->visible(); }

void TraceletCtrl::enableTrackMode(bool enable)
{
    // Turning the mode on while a cursor is hidden has no effect and gives no error; a host can
    // ask IsTrackModeEnabled for the outcome.
    if (!enable)
        trackMode_ = false;
    else if (cursors_[0]->visible() && cursors_[1]->visible())
        trackMode_ = true;
    invalidate();
}

void TraceletCtrl::detachCursorForRemovedChannel(IDispatch* buffer)
{
    if (!buffer)
        return;
    // Compared by identity: the same object, whichever interface it came as.
    qx::ComPtr<IUnknown> removed;
    buffer->QueryInterface(qx::uuid_of<IUnknown>(), removed.putVoid());
    // Goes on after a match, because both cursors may sit on graphics of the same buffer.
    for (auto& c : cursors_) {
        if (!c->graphic())
            continue;
        qx::ComPtr<ITarnBuffer> b;
        if (FAILED(c->graphic()->get_Buffer(b.put())) || !b)
            continue;
        qx::ComPtr<IUnknown> identity;
        b->QueryInterface(qx::uuid_of<IUnknown>(), identity.putVoid());
        // The null check matters: if neither object gave an identity, two null pointers would
        // compare equal and the cursor would be detached wrongly.
        if (identity && identity == removed)
            c->attach(nullptr);
    }
}

// ---------------------------------------------------------------------------
// Engineering text.
std::string engineeringText(double v, const char* unit)
{
    // The prefix is chosen by magnitude alone, and the signed value is scaled afterwards, so
    // -0.002 with unit V reads "-2.00 mV".
    const double a = std::fabs(v);
    struct Step {
        double below;
        const char* prefix;
        double scale;
    };
    // The limits must rise, since the first one above the magnitude wins, and each is exclusive:
    // 999 stays without a prefix while 1000 reads "1.00 K". The scale of 0 in the first entry
    // marks values too small to show, which print as 0.00 and are not divided.
    static constexpr Step steps[] = {
        {1e-12, "", 0}, {1e-9, "p", 1e-12}, {1e-6, "n", 1e-9}, {0.001, "u", 1e-6}, {1, "m", 0.001},
        {1000, "", 1},  {1e6, "K", 1000},   {1e9, "M", 1e6},   {1e12, "G", 1e9},
    };
    for (const Step& s : steps) {
        if (a < s.below)
            return qx::format("%.2f %s%s", s.scale == 0 ? 0.0 : v / s.scale, s.prefix, unit);
    }
    // Terahertz and beyond read as terahertz, the sign kept.
    if (a >= 1e12)
        return qx::format("%.2f T%s", v / 1e12, unit);
    // Reached only by NaN, which fails every comparison above; infinity is already caught by the
    // terahertz branch.
    return qx::format("%.2f %s", 0.0, unit);
}

}  // namespace tracelet
