/*
 * Keeps a window of values onto one buffer, has the buffer turn its data into device points for
 * that window, and paints those points. A draw records the rectangle, sizes the point array to its
 * width, calls the buffer's RenderGraphic, then copies the points and paints the copy with no lock
 * held. Hit tests read the points left by the last rendering, so they find nothing before one has
 * run. Normalised positions run from -0.5 to 0.5 across the window, with 0 in the middle. Where
 * the buffer's lock and the graphic's are both held, the buffer's is taken first.
 */
#include "components/buffers/graphic.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "components/buffers/bufnumeric.h"
#include "components/buffers/render_points.h"
#include "components/buffers/tarnbuffer.h"
#include "platform/gfx/gfx.h"

namespace bufcore {

namespace {
// Light grey. Its three colour bytes are equal, so it reads the same in red-green-blue and
// blue-green-red order.
constexpr OLE_COLOR kNoBufferColor = 0xC0C0C0;  // 12632256

// +0.5 then the integer part, clamped into the 32-bit range first.
LONG roundCoord(double v) { return numeric::clampToInt32(v + 0.5); }

// Qt's RasterOp composition modes depend on the paint engine, so the inverted selection outline is
// tried only on the raster engine. An inactive painter has no engine and counts as not raster.
bool drawsOnRaster(QPainter& p) { return p.paintEngine() && p.paintEngine()->type() == QPaintEngine::Raster; }
}  // namespace

void drawViewContent(IViewSite* site, QPainter& painter, const QRect& bounds,
                     const std::function<void(QPainter&, const QRect&)>& paint)
{
    OLE_COLOR back = 0;
    if (!site || !site->ambientBackColor(&back)) {
        paint(painter, bounds);
        return;
    }
    // An empty size would give a null QImage, on which no painter can be opened.
    if (bounds.width() <= 0 || bounds.height() <= 0)
        return;
    QImage img(bounds.size(), QImage::Format_RGB32);
    img.fill(qx::translateOleColor(back));
    {
        // This painter must end before the image is copied, which the enclosing block ensures.
        QPainter ip(&img);
        // The content sees a rectangle at the origin. For bounds at (40, 10) sized 200 by 100 it
        // paints into (0, 0, 200, 100), and the finished image lands at (40, 10).
        paint(ip, QRect(QPoint(0, 0), bounds.size()));
    }
    painter.drawImage(bounds.topLeft(), img);
}

TarnGraphic::TarnGraphic() = default;
TarnGraphic::~TarnGraphic() = default;

// Recognises the library's own class by asking for a private interface id, and gives null for
// other implementations. The result is a borrowed pointer, valid only while the caller keeps its
// own reference to p.
TarnGraphic* TarnGraphic::fromInterface(IUnknown* p)
{
    if (!p)
        return nullptr;
    void* impl = nullptr;
    if (FAILED(p->QueryInterface(IID_TarnGraphicImpl, &impl)) || !impl)
        return nullptr;
    // The cast goes through ITarnGraphic because that is the pointer type queryExtra stored in the
    // void pointer. Casting straight to TarnGraphic could give a wrong address with several base
    // classes.
    auto* g = static_cast<TarnGraphic*>(static_cast<ITarnGraphic*>(impl));
    g->Release();
    return g;
}

// Stores the pointer without adding a reference itself. The stored type must stay ITarnGraphic,
// since fromInterface casts back from exactly that.
bool TarnGraphic::queryExtra(REFIID iid, void** ppv)
{
    if (iid == IID_TarnGraphicImpl) {
        *ppv = static_cast<ITarnGraphic*>(this);
        return true;
    }
    return false;
}

// Returns a counted reference taken under the lock, so callers can use the buffer after the lock
// is gone even if put_Buffer replaces it meanwhile.
qx::ComPtr<ITarnBuffer> TarnGraphic::buffer() const
{
    auto g = lockObject();
    return buffer_;
}

void TarnGraphic::invalidate()
{
    IViewSite* site = nullptr;
    {
        auto g = lockObject();
        site = site_;
    }
    // The site is called with our lock released, so host code does not run under it.
    if (site)
        site->invalidateView();
}

// --- stored values ---------------------------------------------------------

#define QX_GET(member)     \
    if (!pVal)             \
        return E_POINTER;  \
    auto g = lockObject(); \
    *pVal = member;        \
    return S_OK
// Stores the value unchecked and does not ask for a redraw; a caller that wants the change shown
// must trigger one.
#define QX_PUT(member)     \
    auto g = lockObject(); \
    member = newVal;       \
    return S_OK

HRESULT TarnGraphic::get_Ratio(double* pVal) { QX_GET(ratio_); }
HRESULT TarnGraphic::put_Ratio(double newVal) { QX_PUT(ratio_); }
HRESULT TarnGraphic::get_Start(double* pVal) { QX_GET(start_); }
HRESULT TarnGraphic::put_Start(double newVal) { QX_PUT(start_); }
HRESULT TarnGraphic::get_Finish(double* pVal) { QX_GET(finish_); }
HRESULT TarnGraphic::put_Finish(double newVal) { QX_PUT(finish_); }
HRESULT TarnGraphic::get_Min(double* pVal) { QX_GET(min_); }
HRESULT TarnGraphic::put_Min(double newVal) { QX_PUT(min_); }
HRESULT TarnGraphic::get_Max(double* pVal) { QX_GET(max_); }
HRESULT TarnGraphic::put_Max(double newVal) { QX_PUT(max_); }
HRESULT TarnGraphic::get_RenderType(LONG* pVal) { QX_GET(renderType_); }
// The point array is not touched here. ensurePointArray notices the new type at the next rendering
// and rebuilds it.
HRESULT TarnGraphic::put_RenderType(LONG newVal) { QX_PUT(renderType_); }
// Replaces the count set by the last rendering. HorzValueToCoords derives its index span from it,
// limited to the points really written.
HRESULT TarnGraphic::put_NumPoints(LONG newVal) { QX_PUT(numPoints_); }
HRESULT TarnGraphic::get_Visible(LONG* pVal) { QX_GET(visible_); }
HRESULT TarnGraphic::put_Visible(LONG newVal) { QX_PUT(visible_); }
HRESULT TarnGraphic::get_Selected(LONG* pVal) { QX_GET(selected_); }
HRESULT TarnGraphic::put_Selected(LONG newVal) { QX_PUT(selected_); }
HRESULT TarnGraphic::get_HorValueType(LONG* pVal) { QX_GET(horValueType_); }
HRESULT TarnGraphic::put_HorValueType(LONG newVal) { QX_PUT(horValueType_); }
HRESULT TarnGraphic::get_VertValueType(LONG* pVal) { QX_GET(vertValueType_); }
HRESULT TarnGraphic::put_VertValueType(LONG newVal) { QX_PUT(vertValueType_); }

#undef QX_GET
#undef QX_PUT

// The point array is private: its address is handed out for reading only,
// and nothing but that same address is accepted back.
HRESULT TarnGraphic::get_Data(std::intptr_t* pVal)
{
    if (!pVal)
        return E_POINTER;
    // The address holds only until the array is rebuilt for another width or render type. It is 0
    // while there are no points.
    auto g = lockObject();
    *pVal = reinterpret_cast<std::intptr_t>(points());
    return S_OK;
}

HRESULT TarnGraphic::put_Data(std::intptr_t newVal)
{
    auto g = lockObject();
    return newVal == reinterpret_cast<std::intptr_t>(points()) ? S_OK : E_NOTIMPL;
}

HRESULT TarnGraphic::get_Buffer(ITarnBuffer** pVal)
{
    auto g = lockObject();
    return qx::copyOut(buffer_.get(), pVal);
}

HRESULT TarnGraphic::put_Buffer(ITarnBuffer* newVal)
{
    // The old buffer is let go only after our lock is dropped: if this was
    // its last reference, its teardown takes the buffer lock, which rendering
    // takes before ours.
    qx::ComPtr<ITarnBuffer> old;
    {
        auto g = lockObject();
        // Setting the same buffer again changes nothing: no window is adopted and no redraw is
        // requested.
        if (newVal == buffer_.get())
            return S_OK;
        old = std::move(buffer_);
        buffer_ = qx::ComPtr<ITarnBuffer>(newVal);
    }
    // The buffer is queried between two locked sections, because its lock must not be taken while
    // ours is held.
    if (newVal) {
        double s = 0, f = 0, mn = 0, mx = 0;
        newVal->get_Start(&s);
        newVal->get_Finish(&f);
        newVal->get_Min(&mn);
        newVal->get_Max(&mx);
        auto g = lockObject();
        // A window of 0 to 0 counts as not yet set and takes the buffer's range, separately for
        // each axis. With a buffer spanning 0 to 2, a window of 0 to 0 becomes 0 to 2, while one
        // of 1 to 3 stays. An adopted window is likewise kept when another buffer follows.
        if (start_ == 0 && finish_ == 0) {
            start_ = s;
            finish_ = f;
        }
        if (min_ == 0 && max_ == 0) {
            min_ = mn;
            max_ = mx;
        }
    }
    invalidate();
    return S_OK;
}

// --- positions -------------------------------------------------------------
// Conversions divide by the window span without a check (a zero span gives
// infinities here; drawing refuses such a window).

HRESULT TarnGraphic::HorPosToValue(double Pos, double* pVal)
{
    if (!pVal)
        return E_POINTER;
    // With a window from 10 to 30, position -0.5 gives 10, 0 gives 20 and 0.25 gives 25.
    auto g = lockObject();
    *pVal = (finish_ - start_) * Pos + (start_ + finish_) / 2.0;
    return S_OK;
}

HRESULT TarnGraphic::VertPosToValue(double Pos, double* pVal)
{
    if (!pVal)
        return E_POINTER;
    // Min lies at -0.5 and Max at 0.5, so vertical positions grow upwards, against the direction
    // of device rows.
    auto g = lockObject();
    *pVal = (max_ - min_) * Pos + (min_ + max_) / 2.0;
    return S_OK;
}

HRESULT TarnGraphic::HorValueToPos(double Value, double* pVal)
{
    if (!pVal)
        return E_POINTER;
    // The inverse of HorPosToValue: in a window from 10 to 30, 25 gives 15 / 20 - 0.5 = 0.25.
    // Values outside the window are not clamped and give positions beyond 0.5 either way.
    auto g = lockObject();
    *pVal = (Value - start_) / (finish_ - start_) - 0.5;
    return S_OK;
}

HRESULT TarnGraphic::VertValueToPos(double Value, double* pVal)
{
    if (!pVal)
        return E_POINTER;
    auto g = lockObject();
    *pVal = (Value - min_) / (max_ - min_) - 0.5;
    return S_OK;
}

namespace {
// Common path of the four buffer edge positions: reads one edge from the buffer, then converts it
// with our window. Without a buffer the answer is the screen edge passed as none. For a buffer
// starting at 0 in a window from 10 to 30, the start position is -10 / 20 - 0.5 = -1.
template <class Get>
HRESULT bufferPos(const qx::ComPtr<ITarnBuffer>& b, double* pVal, double none, Get get, TarnGraphic* self,
                  HRESULT (TarnGraphic::*toPos)(double, double*))
{
    if (!pVal)
        return E_POINTER;
    if (!b) {
        *pVal = none;
        return S_OK;
    }
    double v = 0;
    get(b.get(), &v);
    return (self->*toPos)(v, pVal);
}
}  // namespace

HRESULT TarnGraphic::get_BufferStartPos(double* pVal)
{
    return bufferPos(
        buffer(), pVal, -0.5, [](ITarnBuffer* b, double* v) { return b->get_Start(v); }, this,
        &TarnGraphic::HorValueToPos);
}
HRESULT TarnGraphic::get_BufferFinishPos(double* pVal)
{
    return bufferPos(
        buffer(), pVal, 0.5, [](ITarnBuffer* b, double* v) { return b->get_Finish(v); }, this,
        &TarnGraphic::HorValueToPos);
}
HRESULT TarnGraphic::get_BufferMinPos(double* pVal)
{
    return bufferPos(
        buffer(), pVal, -0.5, [](ITarnBuffer* b, double* v) { return b->get_Min(v); }, this,
        &TarnGraphic::VertValueToPos);
}
HRESULT TarnGraphic::get_BufferMaxPos(double* pVal)
{
    return bufferPos(
        buffer(), pVal, 0.5, [](ITarnBuffer* b, double* v) { return b->get_Max(v); }, this,
        &TarnGraphic::VertValueToPos);
}

// The amounts are in values, not positions. Both ends of an axis move alike, so the span and thus
// the scale stay the same.
HRESULT TarnGraphic::Offset(double cx, double cy)
{
    auto g = lockObject();
    start_ += cx;
    finish_ += cx;
    min_ += cy;
    max_ += cy;
    return S_OK;
}

HRESULT TarnGraphic::OffsetPos(double cxPos, double cyPos)
{
    double cx = 0, cy = 0;
    HorPosToValue(cxPos, &cx);
    VertPosToValue(cyPos, &cy);
    return Offset(cx, cy);
}

// The position gets answer the screen's own constants; only the puts convert.
namespace {
HRESULT screenEdge(double* pVal, double edge) { return qx::valueOut(pVal, edge); }
}  // namespace

HRESULT TarnGraphic::get_StartPos(double* pVal) { return screenEdge(pVal, -0.5); }
HRESULT TarnGraphic::get_FinishPos(double* pVal) { return screenEdge(pVal, 0.5); }
HRESULT TarnGraphic::get_MinPos(double* pVal) { return screenEdge(pVal, -0.5); }
HRESULT TarnGraphic::get_MaxPos(double* pVal) { return screenEdge(pVal, 0.5); }

// The conversions lock the object again, so this relies on the object lock being recursive. The
// outer lock keeps the window unchanged between reading it and storing the new edge.
HRESULT TarnGraphic::setFromPos(double& member, double pos, bool horizontal)
{
    auto g = lockObject();
    double v = 0;
    if (horizontal)
        HorPosToValue(pos, &v);
    else
        VertPosToValue(pos, &v);
    member = v;
    return S_OK;
}

// Each put converts with the window left by the one before. From 0 to 10, StartPos -1 gives -5,
// and FinishPos 1 then gives 15 + 2.5 = 17.5. SetHorScalePos(-1, 1) gives -5 to 15 instead.
HRESULT TarnGraphic::put_StartPos(double newVal) { return setFromPos(start_, newVal, true); }
HRESULT TarnGraphic::put_FinishPos(double newVal) { return setFromPos(finish_, newVal, true); }
HRESULT TarnGraphic::put_MinPos(double newVal) { return setFromPos(min_, newVal, false); }
HRESULT TarnGraphic::put_MaxPos(double newVal) { return setFromPos(max_, newVal, false); }

HRESULT TarnGraphic::SetHorScalePos(double StartPos, double FinishPos)
{
    auto g = lockObject();
    double s = 0, f = 0;
    HorPosToValue(StartPos, &s);  // both ends from the window as it is
    HorPosToValue(FinishPos, &f);
    start_ = s;
    finish_ = f;
    return S_OK;
}

HRESULT TarnGraphic::SetVertScalePos(double MinPos, double MaxPos)
{
    auto g = lockObject();
    double mn = 0, mx = 0;
    VertPosToValue(MinPos, &mn);
    VertPosToValue(MaxPos, &mx);
    min_ = mn;
    max_ = mx;
    return S_OK;
}

HRESULT TarnGraphic::Delete() { return DeleteItem(); }

// Takes the graphic's own name first, then the buffer's, then the word None. Storing an empty name
// therefore brings the buffer's name back. The caller owns the returned string.
HRESULT TarnGraphic::get_Name(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    qx::ComPtr<ITarnBuffer> b;
    {
        auto g = lockObject();
        if (!name_.empty()) {
            *pVal = name_.copy();
            return S_OK;
        }
        // Only the reference is taken under the lock; the buffer is asked for its name after the
        // lock is dropped.
        b = buffer_;
    }
    if (b) {
        qx::Bstr n;
        b->get_Name(n.out());
        if (!n.empty()) {
            *pVal = n.release();
            return S_OK;
        }
    }
    *pVal = qx::bstrFromUtf8("None");
    return S_OK;
}

HRESULT TarnGraphic::put_Name(BSTR newVal)
{
    auto g = lockObject();
    name_ = qx::Bstr::copyOf(newVal);
    return S_OK;
}

// The graphic stores no colour of its own. Reading and writing both go to the buffer, so graphics
// of one buffer share this source.
HRESULT TarnGraphic::get_Color(OLE_COLOR* pVal)
{
    if (!pVal)
        return E_POINTER;
    const auto b = buffer();
    if (!b) {
        *pVal = kNoBufferColor;
        return S_OK;
    }
    return b->get_Color(pVal);
}

HRESULT TarnGraphic::put_Color(OLE_COLOR newVal)
{
    const auto b = buffer();
    return b ? b->put_Color(newVal) : S_OK;  // without a buffer there is nothing to colour
}

// --- hit tests ---------------------------------------------------------------

HRESULT TarnGraphic::TestPoint(double HorPos, double VertPos, LONG* ThisIs)
{
    if (!ThisIs)
        return E_POINTER;
    *ThisIs = 0;
    auto g = lockObject();
    // In the frame of the points: they carry the rectangle's left and top.
    const std::int64_t x =
        numeric::clampToInt64((HorPos + 0.5) * double(pos_.width()), -(1 << 30), 1 << 30) + pos_.left();
    // Device rows grow downwards, hence 0.5 minus the position. With top 10 and height 100,
    // VertPos 0.25 gives row 35. Clamping before the offset is added keeps extreme positions
    // within range.
    const std::int64_t y =
        numeric::clampToInt64((0.5 - VertPos) * double(pos_.height()), -(1 << 30), 1 << 30) + pos_.top();
    for (std::int64_t i = 0; i < written_; ++i) {
        const QPoint& p = points_[std::size_t(i)];
        // A hit is at most 2 pixels away in each direction from a written point. The lines between
        // points are not tested.
        if (std::llabs(p.x() - x) < 3 && std::llabs(p.y() - y) < 3) {
            *ThisIs = 1;
            break;
        }
    }
    return S_OK;
}

// Finds where a horizontal value lies on the drawn curve by interpolating between the points of
// the last rendering. S_FALSE means the value was moved to the nearest end of the visible range;
// E_FAIL means there is no usable rendering or overlap.
HRESULT TarnGraphic::HorzValueToCoords(double dblValue, LONG* pnX, LONG* pnY)
{
    if (!pnX || !pnY)
        return E_POINTER;
    // The buffer's range is read before our lock is taken, which keeps the lock order.
    const auto b = buffer();
    double bs = 0, bf = 0;
    if (b) {
        b->get_Start(&bs);
        b->get_Finish(&bf);
    }
    auto g = lockObject();
    const std::int64_t n = numPoints_;
    if (n <= 0 || written_ <= 0 || !b)
        return E_FAIL;
    const bool type1 = renderType_ == rgMinMax;
    if (!type1 && renderType_ != rgMean)
        return E_FAIL;
    // The span of indexes, from what the last rendering wrote (not from
    // Ratio, which the collection overwrites).
    const std::int64_t last = written_ - 1;
    // L is the number of index steps the visible range is spread over, and m is the highest index
    // interpolation may start from. With pairs, n counts pairs: for n = 5, L is 8, the first point
    // of the last pair. For a mean rendering of 5 points L is 4.
    std::int64_t L, m;
    if (type1 && pairs_) {
        L = 2 * (n - 1);
        m = 2 * (n - 1);
    } else if (type1) {
        L = n - 2;
        m = n - 1;
    } else {
        L = n - 1;
        m = n - 1;
    }
    // NumPoints can be set from outside, so both limits are cut to the last point written.
    L = std::min(L, last);
    m = std::min(m, last);

    // Points exist only where buffer and window overlap, so the value is scaled over that overlap.
    // The negated comparison below also refuses ranges that are not numbers.
    const double lo = std::max(bs, start_), hi = std::min(bf, finish_);
    if (!(hi > lo) || L <= 0)
        return E_FAIL;
    HRESULT hr = S_OK;
    double v = dblValue;
    // Written as a negation so that a NaN value also ends up at the lower end instead of passing
    // through.
    if (!(v >= lo)) {
        v = lo;
        hr = S_FALSE;
    } else if (v > hi) {
        v = hi;
        hr = S_FALSE;
    }
    // For an overlap of 0 to 2 and L = 4, the value 1.25 gives t = 2.5: halfway between points 2
    // and 3 in a mean rendering.
    double t = (v - lo) * double(L) / (hi - lo);
    if (t < 0)
        return E_FAIL;
    std::int64_t k = numeric::clampToInt64(t, 0, m);
    // If the index was cut to m, t is cut too; otherwise the fraction below could exceed its
    // range.
    if (double(k) < std::trunc(t))
        t = double(k);

    auto at = [&](std::int64_t i) { return points_[std::size_t(std::min(i, last))]; };
    double x, y;
    if (!type1) {
        const double f = t - double(k);
        const QPoint p0 = at(k);
        if (f == 0 || k + 1 > last) {
            x = p0.x();
            y = p0.y();
        } else {
            const QPoint p1 = at(k + 1);
            x = p0.x() * (1 - f) + p1.x() * f;
            y = p0.y() * (1 - f) + p1.y() * f;
        }
    } else {
        // Steps back to the first point of a pair, so that interpolation joins the first points of
        // neighbouring pairs. The fraction then runs from 0 to 2: t = 5.5 gives k = 4 and f = 1.5,
        // which weighs the two points 0.25 and 0.75.
        k -= k % 2;
        const double f = t - double(k);
        const QPoint p0 = at(k);
        if (f == 0 || k + 2 > last) {
            x = p0.x();
            y = p0.y();
        } else {
            const QPoint p2 = at(k + 2);
            x = (p0.x() * (2 - f) + p2.x() * f) / 2;
            y = (p0.y() * (2 - f) + p2.y() * f) / 2;
        }
    }
    *pnX = roundCoord(x);
    *pnY = roundCoord(y);
    return hr;
}

// --- rendering -------------------------------------------------------------

TarnGraphic::RenderInput TarnGraphic::renderInput() const
{
    // All inputs are copied under one lock, so a rendering never mixes an old window with a new
    // one. The order of the values must match the fields of RenderInput.
    auto g = lockObject();
    return {start_, finish_, min_, max_, renderType_, pos_};
}

// Must be called with the object lock held. It keeps the array while width and type are unchanged;
// otherwise it discards the old points, since they belong to another layout. The stored width
// starts at -1, so the first call with a width of 0 also runs through.
void TarnGraphic::ensurePointArray(int width, LONG renderType)
{
    if (width == arrayWidth_ && renderType == arrayType_)
        return;
    points_.clear();
    points_.shrink_to_fit();
    written_ = 0;
    if (width > 0 && (renderType & 3) != 0)
        points_.resize(qx::render::pointCapacityFor(width));
    arrayWidth_ = width;
    arrayType_ = renderType;
}

QPoint* TarnGraphic::pointArray(std::size_t* capacity)
{
    auto g = lockObject();
    // During a draw pos_ already holds the drawing bounds, so this finds the array prepared and
    // the pointer taken by drawContent's rendering stays good.
    ensurePointArray(pos_.width(), renderType_);
    *capacity = points_.size();
    return points_.empty() ? nullptr : points_.data();
}

void TarnGraphic::setRendered(LONG numPoints, bool pairs, std::int64_t written, double ratio, bool setRatio)
{
    auto g = lockObject();
    numPoints_ = numPoints;
    pairs_ = pairs;
    // Readers index the array up to written_, so a count above its size must not get in.
    written_ = std::min<std::int64_t>(written, std::int64_t(points_.size()));
    if (setRatio)
        ratio_ = ratio;
}

// --- drawing ---------------------------------------------------------------

void TarnGraphic::drawContent(QPainter& p, const QRect& bounds)
{
    const qx::ComPtr<ITarnBuffer> b = buffer();
    if (!b)
        return;

    // Sizing the point array, filling it and taking the points out is one
    // step: a draw of this graphic on another thread (at other bounds) may
    // neither resize nor refill the array in between. Our own buffer's lock
    // is taken first, as RenderGraphic takes it; a foreign buffer is called
    // without our lock held.
    TarnBuffer* own = TarnBuffer::fromInterface(b.get());
    ObjectGuard bufferGuard = own ? own->lockObject() : ObjectGuard();
    ObjectGuard g = lockObject();
    // The points are produced in the frame of these bounds, which start at the origin when an
    // image is painted. Recording them here keeps TestPoint in the same frame.
    pos_ = bounds;
    ensurePointArray(bounds.width(), renderType_);
    if (!own) {
        g.unlock();
        b->RenderGraphic(this);
        // The count and the points are read only after relocking, as they may have changed during
        // the unlocked call.
        g.lock();
    } else {
        b->RenderGraphic(this);
    }
    const int count = int(std::min<std::int64_t>(written_, 1 << 30));
    const QPoint* pts = points();
    // Only min/max and mean graphics draw; other types (3 among them) draw
    // nothing at all, not even the selection outline.
    if (!pts || count == 0 || (renderType_ != rgMinMax && renderType_ != rgMean))
        return;
    // The copy lets painting go on after the locks are released, when another draw may rebuild the
    // array.
    const std::vector<QPoint> drawn(pts, pts + count);
    const bool segments = renderType_ == rgMinMax && pairs_;
    const bool selected = selected_ != 0;
    // Our lock goes first and the buffer's second, the reverse of the order in which they were
    // taken.
    g.unlock();
    bufferGuard = ObjectGuard();

    // Painting needs neither lock.
    OLE_COLOR color = kNoBufferColor;
    get_Color(&color);
    p.save();
    qx::prepareAliased(p);
    // Intersecting keeps any clip the host has already set on the painter.
    p.setClipRect(bounds, Qt::IntersectClip);
    p.setBrush(Qt::NoBrush);
    p.setPen(qx::cosmeticPen(color));
    if (selected && drawsOnRaster(p)) {
        // The outline one pixel down and right, inverting what lies below.
        std::vector<QPoint> moved(drawn);
        for (QPoint& q : moved)  // (kept inside the integer range)
            q = QPoint(std::min(q.x(), INT_MAX - 1) + 1, std::min(q.y(), INT_MAX - 1) + 1);
        // This mode ignores the pen colour and inverts the pixels beneath. It runs before the
        // curve is drawn, so the curve stays on top in its own colour.
        p.setCompositionMode(QPainter::RasterOp_NotDestination);
        qx::drawPolyline(p, moved.data(), count);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // Min/max pairs are drawn as separate strokes; everything else is one connected line.
    if (segments)
        qx::drawSegments(p, drawn.data(), count);
    else
        qx::drawPolyline(p, drawn.data(), count);
    p.restore();
}

HRESULT TarnGraphic::Draw(QPainter* painter, const QRect& bounds)
{
    if (!painter)
        return E_POINTER;
    IViewSite* site = nullptr;
    {
        auto g = lockObject();
        // A graphic without a buffer succeeds without touching the painter, not even to fill the
        // background.
        if (!buffer_)
            return S_OK;
        site = site_;
    }
    drawViewContent(site, *painter, bounds, [this](QPainter& p, const QRect& r) { drawContent(p, r); });
    return S_OK;
}

HRESULT TarnGraphic::GetRect(QRect* rect)
{
    if (!rect)
        return E_POINTER;
    auto g = lockObject();
    *rect = pos_;
    return S_OK;
}

HRESULT TarnGraphic::SetObjectRects(const QRect& pos, const QRect&)
{
    auto g = lockObject();
    // The clip rectangle is not used, and the array keeps its size until the next rendering.
    pos_ = pos;
    return S_OK;
}

HRESULT TarnGraphic::SetSite(IViewSite* site)
{
    auto g = lockObject();
    // No reference is taken, so the host must clear or replace the site before destroying it.
    site_ = site;
    return S_OK;
}

}  // namespace bufcore

using bufcore::TarnGraphic;
// The using declaration above makes the bare class name visible here, outside the namespace.
QX_COM_CLASS(TarnGraphic, CLSID_TarnGraphic, "Bufcore.TarnGraphic.1", "TarnGraphic Class");
