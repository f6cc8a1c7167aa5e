// The buffer's drawing and rendering members: RenderGraphic (points into a
// graphic), Draw (into a painter), GetPicture (into the buffer's own image)
// and Render (resampling into another buffer, or its value histogram).
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "components/buffers/bufnumeric.h"
#include "components/buffers/graphic.h"
#include "components/buffers/render_points.h"
#include "components/buffers/tarnbuffer.h"
#include "platform/gfx/gfx.h"

namespace bufcore {

namespace render = qx::render;

// The image GetPicture draws into; shared with the pictures handed out, so a
// picture never outlives its pixels.
struct RenderState {
    std::shared_ptr<QImage> picture;
};
void RenderStateDeleter::operator()(RenderState* s) const { delete s; }

namespace {

// Largest picture GetPicture makes (pixels per side).
constexpr LONG kMaxPictureSide = 16384;
// Most bins a value histogram gets.
constexpr double kMaxHistogramBins = double(1 << 24);

class Picture final : public qx::ComObject<Picture, IPictureDisp> {
public:
    explicit Picture(std::shared_ptr<QImage> image) : image_(std::move(image)) {}
    HRESULT get_Image(const QImage** image) override { return qx::valueOut(image, image_.get()); }
    HRESULT get_Width(LONG* pVal) override { return qx::valueOut(pVal, image_->width()); }
    HRESULT get_Height(LONG* pVal) override { return qx::valueOut(pVal, image_->height()); }

private:
    std::shared_ptr<QImage> image_;
};

render::SampleView viewOf(const TarnBuffer& b)
{
    const BufferDesc& d = b.desc();
    render::SampleView s;
    s.data = b.currentRecordData();
    s.type = d.Type;
    s.size = s.data ? d.Size : 0;
    s.start = d.Start;
    s.finish = d.Finish;
    s.min = d.Min;
    s.max = d.Max;
    s.sampleBits = d.SampleBits;
    return s;
}

numeric::SampleSpan spanOf(const TarnBuffer& b)
{
    const void* data = b.currentRecordData();
    return {data, b.desc().Type, data ? std::int64_t(b.desc().Size) : 0};
}

numeric::CodeScale scaleOf(const TarnBuffer& b) { return {b.desc().SampleBits, b.desc().Min, b.desc().Max}; }

// Strokes the points as one polyline in the buffer's colour, clipped to the
// rectangle.
void strokePoints(QPainter& p, const QRect& clip, OLE_COLOR color, const QPoint* pts, std::int64_t n)
{
    if (n < 2)
        return;
    p.save();
    qx::prepareAliased(p);
    p.setClipRect(clip, Qt::IntersectClip);
    p.setBrush(Qt::NoBrush);
    p.setPen(qx::cosmeticPen(color));
    qx::drawPolyline(p, pts, int(std::min<std::int64_t>(n, 1 << 30)));
    p.restore();
}

}  // namespace

// --- RenderGraphic -------------------------------------------------------------

HRESULT TarnBuffer::RenderGraphic(ITarnGraphic* pTarnGraphic)
{
    TarnGraphic* graphic = TarnGraphic::fromInterface(pTarnGraphic);
    if (!graphic)
        return pTarnGraphic ? E_FAIL : E_POINTER;  // points go only into our own graphics
    auto g = lockObject();
    // The graphic stays locked while its point array is filled, so a draw of
    // it elsewhere cannot resize the array under us (always buffer first,
    // graphic second).
    auto graphicGuard = graphic->lockObject();
    const TarnGraphic::RenderInput in = graphic->renderInput();
    std::size_t capacity = 0;
    QPoint* pts = graphic->pointArray(&capacity);
    if (!pts || capacity == 0 || (in.renderType & 3) == 0) {
        graphic->setRendered(0, false, 0, 0, false);
        return S_OK;
    }
    render::PointRequest r;
    r.x = in.rect.left();
    r.y = in.rect.top();
    r.width = in.rect.width();
    r.height = in.rect.height();
    r.t0 = in.start;
    r.t1 = in.finish;
    r.vTop = in.max;
    r.vBottom = in.min;
    r.mode = (in.renderType & 2) ? render::PointMode::Mean : render::PointMode::MinMax;
    const render::PointResult res = render::computePoints(viewOf(*this), r, pts, capacity);
    if (res.points == 0) {
        graphic->setRendered(0, false, 0, 0, false);
        return S_OK;
    }
    const bool pairs = res.perColumn && r.mode == render::PointMode::MinMax;
    graphic->setRendered(LONG(res.count), pairs, res.points, res.perColumn ? 10.0 : 0.1, true);
    return res.perColumn ? S_OK : S_FALSE;
}

// --- Draw ----------------------------------------------------------------------------

HRESULT TarnBuffer::Draw(QPainter* hdc, LONG x, LONG y, LONG Width, LONG Height, LONG bbPatchForPreview)
{
    // Nothing to draw into: no painter, an empty or impossibly wide
    // rectangle, or one that runs past the end of the coordinate range.
    if (!hdc || Width <= 0 || Height <= 0 || render::pointCapacityFor(Width) == 0 ||
        std::int64_t(x) + Width > INT32_MAX || std::int64_t(y) + Height > INT32_MAX)
        return S_OK;
    std::vector<QPoint> pts;
    render::PointResult res;
    OLE_COLOR color = 0;
    {
        auto g = lockObject();
        const BufferDesc& d = desc();
        render::PointRequest r;
        r.x = x;
        r.y = y;
        r.width = Width;
        r.height = Height;
        r.t0 = d.Start;
        r.t1 = d.Finish;
        // Max at the top unless the polarity is inverted.
        r.vTop = polarity() ? d.Max : d.Min;
        r.vBottom = polarity() ? d.Min : d.Max;
        r.mode = render::PointMode::MinMax;
        r.preview = bbPatchForPreview != 0;
        pts.resize(render::pointCapacityFor(Width));
        res = render::computePoints(viewOf(*this), r, pts.data(), pts.size());
        color = d.Color;
    }
    // Every point written is stroked (both points of each column's pair).
    strokePoints(*hdc, QRect(x, y, Width, Height), color, pts.data(), res.points);
    return S_OK;
}

// --- GetPicture ------------------------------------------------------------------------

HRESULT TarnBuffer::GetPicture(LONG Width, LONG Height, double Left, double Right, double Top, double Bottom,
                               LONG OpCode, OLE_COLOR, IPictureDisp** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    if (Width <= 0 || Height <= 0 || Width > kMaxPictureSide || Height > kMaxPictureSide)
        return E_FAIL;

    auto g = lockObject();
    auto& state = renderState();
    if (!state)
        state.reset(new RenderState);
    // A new size gets a new image (an image of the old size would be wrong).
    if (!state->picture || state->picture->width() != Width || state->picture->height() != Height) {
        state->picture = std::make_shared<QImage>(Width, Height, QImage::Format_RGB32);
        if (state->picture->isNull()) {
            state->picture.reset();
            return E_OUTOFMEMORY;
        }
    }
    QImage& img = *state->picture;
    img.fill(qx::systemColor(qx::SysColorHighlightText));

    if (OpCode & 3) {
        render::PointRequest r;
        r.width = Width;
        r.height = Height;
        r.t0 = Left;
        r.t1 = Right;
        r.vTop = Top;
        r.vBottom = Bottom;
        r.mode = (OpCode & 1) ? render::PointMode::MinMax : render::PointMode::Mean;
        std::vector<QPoint> pts(render::pointCapacityFor(Width));
        const auto res = render::computePoints(viewOf(*this), r, pts.data(), pts.size());
        QPainter p(&img);
        strokePoints(p, img.rect(), desc().Color, pts.data(), res.points);
    }
    auto pic = Picture::create(state->picture);
    if (!pic)
        return E_OUTOFMEMORY;
    *pVal = pic->primary();
    pic.detach();
    return S_OK;
}

// --- Render ------------------------------------------------------------------------------

namespace {

struct DestInfo {
    LONG type = 0, size = 0, bits = 0;
    double start = 0, finish = 0, min = 0, max = 0;
    void* data = nullptr;
};

DestInfo readDest(ITarnBuffer* d)
{
    DestInfo i;
    d->get_Type(&i.type);
    d->get_Size(&i.size);
    d->get_SampleBits(&i.bits);
    d->get_Start(&i.start);
    d->get_Finish(&i.finish);
    d->get_Min(&i.min);
    d->get_Max(&i.max);
    std::intptr_t base = 0;
    if (SUCCEEDED(d->get_BaseData(&base)))
        i.data = reinterpret_cast<void*>(base);
    return i;
}

// The integer part of a * b / span + 0.5, or 0 for a zero span.
std::int64_t scaledIndex(double a, double b, double span)
{
    if (span == 0)
        return 0;
    return numeric::clampToInt64(a * b / span + 0.5, INT32_MIN, INT32_MAX);
}

// The buffer being rendered: its description, samples and code scale.
struct RenderSource {
    const BufferDesc& desc;
    numeric::SampleSpan span;
    numeric::CodeScale scale;
};

// The value histogram of the source over the destination's time span, as a
// double buffer of 2 x |Resolution| bins spanning Scale x Min .. Scale x Max.
HRESULT renderHistogram(const RenderSource& src, ITarnBuffer* pDest)
{
    const BufferDesc& s = src.desc;
    const double nBins = 2.0 * std::fabs(s.Resolution);
    if (!(nBins >= 1.0) || nBins > kMaxHistogramBins)
        return E_FAIL;
    const LONG n = LONG(nBins);
    const double b = (s.Max - s.Min) * s.Scale / double(n);
    if (!(b > 0.0) || !std::isfinite(b))
        return E_FAIL;
    pDest->put_Type(dtDouble);
    if (FAILED(pDest->put_Size(n)))
        return E_OUTOFMEMORY;
    const DestInfo d = readDest(pDest);
    if (!d.data || d.type != dtDouble || d.size != n)
        return E_OUTOFMEMORY;
    auto* counts = static_cast<double*>(d.data);
    std::fill(counts, counts + n, 0.0);
    double smallest = DBL_MAX, largest = -DBL_MAX;
    const std::int64_t k0 = numeric::timeToIndex(d.start, s.Size, s.Start, s.Finish);
    const std::int64_t k1 = numeric::timeToIndex(d.finish, s.Size, s.Start, s.Finish);
    const double base = s.Scale * s.Min;
    for (std::int64_t k = k0; k < k1 && k < src.span.count; ++k) {
        const double v = numeric::sampleValue(src.span, k, src.scale);
        const std::int64_t bin = numeric::clampToInt64(std::floor((b / 2 + v - base) / b), 0, std::int64_t(n) - 1);
        const double before = counts[bin];
        smallest = std::min(smallest, before);
        largest = std::max(largest, before);
        counts[bin] = before + 1.0;
    }
    pDest->put_Resolution(numeric::clampToInt32(largest - smallest, 0, INT32_MAX));
    pDest->put_Start(s.Scale * s.Min);
    pDest->put_Finish(s.Scale * s.Max);
    pDest->put_Min(smallest);
    pDest->put_Max(largest);
    return S_OK;
}

// Values into a floating destination: sample w + i of the source (0 past
// its end), converted to a value unless the source is floating itself.
void resampleValues(const RenderSource& src, const DestInfo& d, std::int64_t w)
{
    const bool srcFloating = src.desc.Type == dtFloat || src.desc.Type == dtDouble;
    for (LONG i = 0; i < d.size; ++i) {
        const std::int64_t j = w + i;
        double v = 0.0;
        if (j < src.span.count) {
            const double raw = numeric::sampleRaw(src.span, j);
            v = srcFloating ? raw : numeric::codeToValueResample(raw, src.scale);
        }
        if (d.type == dtFloat)
            static_cast<float*>(d.data)[i] = float(v);
        else
            static_cast<double*>(d.data)[i] = v;
    }
}

// Codes into an integer destination: the source sample at each destination
// sample's time, taken as it is (rgOriginal), or re-expressed in the
// destination's code scale; clamped to the destination's type.
void resampleCodes(const RenderSource& src, const DestInfo& d, std::int64_t w, LONG opCode)
{
    const BufferDesc& s = src.desc;
    const bool srcFloating = s.Type == dtFloat || s.Type == dtDouble;
    const numeric::CodeScale dstScale{d.bits, d.min, d.max};
    for (LONG i = 0; i < d.size; ++i) {
        const double t = numeric::indexToTime(double(w + i), d.size, d.start, d.finish);
        const std::int64_t j = numeric::timeToIndex(t, s.Size, s.Start, s.Finish);
        std::int64_t code = 0;
        if (j < src.span.count) {
            const double raw = numeric::sampleRaw(src.span, j);
            if (opCode == rgOriginal)
                code = numeric::clampToInt64(raw, INT32_MIN, INT32_MAX);
            else if (srcFloating)
                code = numeric::valueToCode(raw, dstScale);
            else
                code = numeric::reexpressCode(std::int64_t(raw), src.scale, dstScale);
        }
        switch (d.type) {
            case dtInt8:
                static_cast<std::uint8_t*>(d.data)[i] = std::uint8_t(std::clamp<std::int64_t>(code, -128, 127) + 128);
                break;
            case dtInt32:
                static_cast<std::int32_t*>(d.data)[i] =
                    std::int32_t(std::clamp<std::int64_t>(code, INT32_MIN, INT32_MAX));
                break;
            default:
                static_cast<std::int16_t*>(d.data)[i] =
                    std::int16_t(std::clamp<std::int64_t>(code, INT16_MIN, INT16_MAX));
                break;
        }
    }
}

// Resampling into the destination (a float buffer of 1024 samples when it
// has none), from the window where the destination's span starts.
void resample(const RenderSource& src, LONG opCode, ITarnBuffer* pDest)
{
    const BufferDesc& s = src.desc;
    LONG size = 0;
    pDest->get_Size(&size);
    if (size == 0) {
        pDest->put_Type(dtFloat);
        pDest->put_Size(1024);
    }
    const DestInfo d = readDest(pDest);
    std::int64_t w =
        scaledIndex(d.start, d.size, d.finish - d.start) + scaledIndex(-s.Start, s.Size, s.Finish - s.Start);
    // The window may not start before the source, and starts at most at
    // S.Size - D.Size - 1 (it never reaches the source's last sample); a
    // destination at least as long as the source starts at 0 and gets 0
    // where the source has no samples.
    w = std::max<std::int64_t>(0, std::min<std::int64_t>(w, std::int64_t(s.Size) - d.size - 1));
    if (!d.data)
        return;
    if (d.type == dtFloat || d.type == dtDouble)
        resampleValues(src, d, w);
    else if (d.type == dtInt8 || d.type == dtInt12 || d.type == dtInt16 || d.type == dtInt32)
        resampleCodes(src, d, w, opCode);
}

// rgOriginal leaves the destination with the full code range of its sample
// bits as its scale, so that a code r reads as the value -r.
void putOriginalScale(ITarnBuffer* pDest)
{
    LONG bits = 0;
    pDest->get_SampleBits(&bits);
    const double half = std::ldexp(1.0, bits - 1);
    pDest->put_Resolution(numeric::clampToInt32(half));
    pDest->put_Min(-half);
    pDest->put_Max(half);
}

}  // namespace

HRESULT TarnBuffer::Render(double StartSrc, double FinishSrc, LONG OpCode, ITarnBuffer* pDest)
{
    if (!pDest)
        return E_POINTER;
    TarnBuffer* dest = TarnBuffer::fromInterface(pDest);
    if (dest == this)
        return E_FAIL;  // a buffer cannot be resampled into itself
    // Both object locks, taken together so that two buffers rendering into
    // each other cannot deadlock.
    std::unique_lock<ObjectLock> own(*lockPtr(), std::defer_lock);
    std::unique_lock<ObjectLock> other;
    if (dest) {
        other = std::unique_lock<ObjectLock>(*dest->lockPtr(), std::defer_lock);
        std::lock(own, other);
    } else {
        own.lock();
    }

    const BufferDesc& s = desc();
    if (s.Size == 0)
        return E_FAIL;
    pDest->put_Start(StartSrc);
    pDest->put_Finish(FinishSrc);
    pDest->put_Min(s.Min);
    pDest->put_Max(s.Max);
    LONG resolution = 0;
    get_Resolution(&resolution);
    const RenderSource src{s, spanOf(*this), scaleOf(*this)};

    if (OpCode >= rgDerivative && OpCode <= rgExtractLevel) {
        pDest->put_Resolution(resolution);
        return OpCode == rgHistogram ? renderHistogram(src, pDest) : S_OK;
    }

    pDest->put_SampleBits(s.SampleBits);
    pDest->put_Resolution(resolution);
    resample(src, OpCode, pDest);
    if (OpCode == rgOriginal)
        putOriginalScale(pDest);
    return S_OK;
}

}  // namespace bufcore
