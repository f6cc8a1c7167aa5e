// TarnParameter and TarnParameters, and the parameters' small pictures.
#include <QImage>
#include <QPainter>

#include <optional>

#include "components/buffers/range_objects.h"
#include "components/include/bufcore_graphics.h"

namespace bufcore {

namespace {

// The cycle index of a request: 1 when the argument is missing, else the
// argument as a 4-byte integer (1 when it does not convert).
constexpr VARTYPE kVtError = 10;  // a missing optional argument

std::int32_t cycleOf(const VARIANT& v)
{
    // OLE conversion turns an empty VARIANT into 0, so it has to be caught before the conversion
    // for a request without an index to mean cycle 1.
    if (v.vt == VT_EMPTY || v.vt == kVtError)
        return 1;
    VARIANT c;
    VariantInit(&c);
    // The converted copy is a plain integer that owns no memory, so c needs no VariantClear. A
    // string "3" gives 3, while text that is not a number gives 1.
    if (FAILED(VariantChangeType(&c, &v, 0, VT_I4)))
        return 1;
    return c.lVal;
}

// Overwrites out without freeing what it held, so callers must pass a VARIANT that owns nothing.
// The getters below reach it only after the engine succeeded, so a failed request leaves the
// caller's VARIANT as it was.
void putValue(const measure::ParamValue& v, VARIANT* out)
{
    VariantInit(out);
    if (v.isInt) {
        out->vt = VT_I4;
        out->lVal = v.i;
    } else {
        out->vt = VT_R8;
        out->dblVal = v.d;
    }
}

// A picture that owns its image.
class ParameterPicture final : public qx::ComObject<ParameterPicture, IPictureDisp> {
public:
    explicit ParameterPicture(QImage image) : image_(std::move(image)) {}
    // Gives out a pointer to the member, not a copy; it is good only while the caller keeps a
    // reference on this picture.
    HRESULT get_Image(const QImage** image) override { return qx::valueOut(image, &image_); }
    HRESULT get_Width(LONG* pVal) override
    {
        *pVal = image_.width();
        return S_OK;
    }
    HRESULT get_Height(LONG* pVal) override
    {
        *pVal = image_.height();
        return S_OK;
    }

private:
    QImage image_;
};

// The 16 x 16 picture of a parameter: a pulse in grey with the measured
// feature in colour; the selected form on a highlight background.
QImage parameterImage(int index, bool selected)
{
    // A new QImage has undefined pixels, so the fill must come before any drawing.
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(selected ? QColor(0, 0, 128) : QColor(255, 255, 255));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor wave = selected ? QColor(255, 255, 255) : QColor(96, 96, 96);
    const QColor mark = selected ? QColor(255, 255, 0) : QColor(192, 0, 0);
    // The pulse: low 1..4, rise 4..6, high 6..10, fall 10..12, low 12..15.
    const QPoint pulse[] = {{0, 12}, {3, 12}, {5, 3}, {10, 3}, {12, 12}, {15, 12}};
    p.setPen(QPen(wave, 1));
    p.drawPolyline(pulse, 6);
    // The mark is drawn after the pulse so that it covers the pulse where they cross. An index
    // with no case below leaves the bare pulse.
    p.setPen(QPen(mark, 1));
    switch (index) {
        case 1:
            p.drawLine(0, 2, 15, 2);
            break;  // Top
        case 2:
            p.drawLine(0, 13, 15, 13);
            break;  // Bottom
        case 3:
            // Six dots, at x = 0, 3, 6, 9, 12 and 15, so that the line reads as dotted beside the
            // solid one of case 1.
            for (int x = 0; x < 16; x += 3)
                p.drawPoint(x, 8);
            break;  // Mean
        case 4:
            p.drawLine(0, 7, 15, 7);
            p.drawLine(0, 9, 15, 9);
            break;  // RMS
        case 5:
            p.drawLine(14, 3, 14, 12);
            p.drawLine(13, 4, 15, 4);
            p.drawLine(13, 11, 15, 11);
            break;  // Amplitude
        case 6:
            p.drawLine(7, 1, 7, 14);
            p.drawLine(6, 1, 8, 1);
            p.drawLine(6, 14, 8, 14);
            break;  // PeakToPeak
        case 7:
            p.drawLine(4, 15, 15, 15);
            p.drawLine(4, 14, 4, 15);
            p.drawLine(15, 14, 15, 15);
            break;  // Period
        case 8:
            for (int x = 1; x < 16; x += 4)
                p.drawLine(x, 14, x, 15);
            break;  // Frequency
        case 9:
            p.drawEllipse(9, 9, 6, 6);
            p.drawLine(12, 12, 12, 10);
            break;  // TimeStamp
        case 10:
            p.drawLine(2, 14, 13, 14);
            p.drawLine(2, 13, 2, 15);
            p.drawLine(13, 13, 13, 15);
            break;  // TimeInterval
        case 11:
            p.drawLine(10, 3, 12, 12);
            p.drawLine(9, 3, 11, 12);
            break;  // FallTime
        case 12:
            p.drawLine(3, 12, 5, 3);
            p.drawLine(4, 12, 6, 3);
            break;  // RiseTime
        case 13:
            p.drawLine(4, 7, 11, 7);
            p.drawLine(5, 6, 5, 8);
            p.drawLine(10, 6, 10, 8);
            break;  // PosWidth
        case 14:
            p.drawLine(11, 14, 15, 14);
            p.drawLine(0, 14, 3, 14);
            break;  // NegWidth
        case 15:
            // Covers x 6..9 and y 4..11, the inside of the pulse: below its top at y 3 and above
            // the base line at y 12.
            p.fillRect(6, 4, 4, 8, mark);
            break;  // PosDuty
        case 16:
            p.fillRect(0, 13, 3, 3, mark);
            p.fillRect(12, 13, 4, 3, mark);
            break;  // NegDuty
        case 17:
            p.drawLine(6, 3, 7, 0);
            p.drawLine(7, 0, 8, 3);
            break;  // PosOvershoot
        case 18:
            p.drawLine(1, 12, 2, 15);
            p.drawLine(2, 15, 3, 12);
            break;  // NegOvershoot
        case 19:
            p.fillRect(7, 2, 2, 2, mark);
            break;  // Peak
        case 20:
            p.fillRect(13, 11, 2, 2, mark);
            break;  // Trough
        case 21:
            for (int x = 1; x < 16; x += 3)
                p.drawLine(x, 0, x, 1);
            break;  // NumCycles
        default:
            break;
    }
    return img;
}

}  // namespace

// ---------------------------------------------------------------------------
// TarnParameter

Range* TarnParameter::range() const { return collection_ ? collection_->range() : nullptr; }

// A client may still hold the parameter after this. With collection_ null, range() gives null, and
// every getter that needs the engine takes its detached path instead of reaching a range that may
// be gone.
void TarnParameter::detach()
{
    ItemCore::detach();
    collection_ = nullptr;
}

HRESULT TarnParameter::get_Buffer(ITarnBuffer** pVal) { return GetOwnerBuffer(pVal); }

// An index of 0 stands for no table entry and gives a null string.
HRESULT TarnParameter::get_Name(BSTR* pVal)
{
    return readLocked(*this, pVal,
                      [&] { return index_ ? qx::bstrFromUtf16(measure::parameterInfo(index_).name) : nullptr; });
}

// The object lock is held through the whole calculation, so the range cannot be detached under the
// engine. On failure the engine's own code is returned and pVal is not written.
HRESULT TarnParameter::get_Value(ParameterValue Type, VARIANT varIndex, VARIANT* pVal)
{
    if (!pVal)
        return E_POINTER;
    auto g = lockObject();
    Range* r = range();
    if (!r || !index_)
        return E_FAIL;
    measure::ParamValue v;
    const std::int32_t hr = r->engine().parameterValue(index_, Type, cycleOf(varIndex), v);
    if (!measure::succeeded(hr))
        return hr;
    putValue(v, pVal);
    return S_OK;
}

HRESULT TarnParameter::get_Checked(LONG* pVal)
{
    return readLocked(*this, pVal, [&] { return checked_; });
}

HRESULT TarnParameter::put_Checked(LONG newVal)
{
    // A checked parameter holds one reference on itself: taken when it
    // becomes checked, given back when it becomes unchecked (a change from
    // one non-zero value to another takes nothing).
    bool take = false, drop = false;
    {
        // The decision and the new value belong under one lock, or two callers could both see the
        // change from 0 and take two references. Going 0, 1, 2, 0 takes one at the first step,
        // nothing at the second and gives it back at the third.
        auto g = lockObject();
        take = checked_ == 0 && newVal != 0;
        drop = checked_ != 0 && newVal == 0;
        checked_ = newVal;
    }
    if (take)
        AddRef();
    // This may be the last reference and destroy the object, so it runs after the lock guard has
    // gone, and no member may be touched after it.
    if (drop)
        Release();
    return S_OK;
}

HRESULT TarnParameter::get_Index(LONG* pVal) { return GetItemIndex(pVal); }

// There is no text to give: a null BSTR counts as an empty string in COM.
HRESULT TarnParameter::get_Commentary(BSTR* pVal) { return qx::valueOut(pVal, nullptr); }

// Unlike get_Value, a detached parameter is no failure here: the text stays "--" and the call
// returns S_OK. Only an error from the engine is passed on, with *pVal left null.
HRESULT TarnParameter::get_String(ParameterValue Type, VARIANT Cycle, BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    auto g = lockObject();
    Range* r = range();
    std::u16string text = u"--";
    if (r && index_) {
        const std::int32_t hr = r->engine().parameterString(index_, Type, cycleOf(Cycle), text);
        if (!measure::succeeded(hr))
            return hr;
    }
    *pVal = qx::bstrFromUtf16(text);
    return S_OK;
}

HRESULT TarnParameter::get_IsAverage(LONG* pVal)
{
    return qx::valueOut(pVal, index_ ? measure::parameterInfo(index_).isAverage : 0);
}

HRESULT TarnParameter::get_Icon(LONG* pVal)
{
    return qx::valueOut(pVal, index_ ? measure::parameterInfo(index_).icon : 0);
}

// Any non-zero bSel picks the selected form. Each call draws a new picture, and detach() hands its
// reference to the caller, who must release it.
HRESULT TarnParameter::get_Picture(LONG bSel, IPictureDisp** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    if (!index_)
        return E_FAIL;
    auto pic = ParameterPicture::create(parameterImage(index_, bSel != 0));
    if (!pic)
        return E_OUTOFMEMORY;
    *pVal = pic.detach();
    return S_OK;
}

// The string can be set even when the call fails: a detached parameter gives "N/A" together with
// E_FAIL. Callers must therefore free *pVal whatever the result.
HRESULT TarnParameter::get_UnitName(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    auto g = lockObject();
    Range* r = range();
    if (!r || !index_) {
        *pVal = qx::bstrFromUtf16(u"N/A");
        return E_FAIL;
    }
    std::u16string unit;
    // The unit text goes out whether or not the engine succeeded; hr alone tells which.
    const std::int32_t hr = r->engine().parameterUnitName(index_, unit);
    *pVal = qx::bstrFromUtf16(unit);
    return hr;
}

// Value and unit come from one engine call under one lock, so they describe the same state of the
// buffer, which two separate calls could not promise.
HRESULT TarnParameter::get_ValueWithUnitName(VARIANT varIndex, VARIANT* pValue, BSTR* pUnit)
{
    if (!pValue || !pUnit)
        return E_POINTER;
    *pUnit = nullptr;
    auto g = lockObject();
    Range* r = range();
    if (!r || !index_)
        return E_FAIL;
    measure::ParamValue v;
    std::u16string unit;
    // A value that cannot be computed is a failure here, so that a file
    // never records it as a measurement of 0.
    const std::int32_t hr = r->engine().parameterValueWithUnit(index_, cycleOf(varIndex), v, unit);
    if (!measure::succeeded(hr))
        return hr;
    putValue(v, pValue);
    *pUnit = qx::bstrFromUtf16(unit);
    return S_OK;
}

// ---------------------------------------------------------------------------
// TarnParameters

TarnParameter* TarnParameters::parameterAt(int index) const
{
    // The index counts from 1, as in get_Item. The downcast relies on this list holding nothing
    // but TarnParameter objects.
    ItemCore* c = list().coreAt(index);
    return c ? static_cast<TarnParameter*>(c) : nullptr;
}

void TarnParameters::detach()
{
    range_ = nullptr;
    CollectionObject::detach();
}

HRESULT TarnParameters::get_Buffer(ITarnBuffer** pVal) { return GetOwnerBuffer(pVal); }

// Takes a position counted from 1 or a name. Only the three VARIANT types below are accepted and
// nothing is converted, so a position passed as VT_R8 fails.
HRESULT TarnParameters::get_Item(VARIANT Index, ITarnParameter** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    auto g = lockObject();
    switch (Index.vt) {
        case VT_I2:
            return itemAt(Index.iVal, pVal);
        case VT_I4:
            return itemAt(Index.lVal, pVal);
        case VT_BSTR: {
            // Exact, case-sensitive names.
            const int i = measure::parameterIndex(qx::bstrView(Index.bstrVal));
            if (!i)
                return E_FAIL;
            // A name leads to a table index, which need not be the parameter's place in this list,
            // so the place is searched for. A known name that is not in the list fails like an
            // unknown one.
            for (LONG k = 1; k <= list().count(); ++k) {
                TarnParameter* p = parameterAt(k);
                if (p && p->tableIndex() == i)
                    return itemAt(k, pVal);
            }
            return E_FAIL;
        }
        default:
            return E_FAIL;
    }
}

HRESULT TarnParameters::CheckAll(LONG Check)
{
    auto g = lockObject();
    // Hold every parameter while their self-references change.
    std::vector<qx::ComPtr<IDispatch>> held;
    for (IDispatch* d : list().items())
        held.emplace_back(d);
    // put_Checked compares with the present state, so repeating CheckAll with the same value takes
    // no second reference.
    for (auto& d : held)
        static_cast<ITarnParameter*>(d.get())->put_Checked(Check);
    return S_OK;
}

// Always asks for the pvStandard value; any failure to find the parameter becomes E_FAIL.
HRESULT TarnParameters::get_Value(VARIANT Index, VARIANT Cycle, VARIANT* pVal)
{
    // get_Item locks this object again, so lockObject() has to admit a thread that already holds
    // the lock.
    auto g = lockObject();
    qx::ComPtr<ITarnParameter> p;
    if (FAILED(get_Item(Index, p.put())) || !p)
        return E_FAIL;
    return p->get_Value(pvStandard, Cycle, pVal);
}

QX_COM_CLASS(TarnParameter, CLSID_TarnParameter, "Bufcore.TarnParameter.1", "TarnParameter Class")
QX_COM_CLASS(TarnParameters, CLSID_TarnParameters, "Bufcore.TarnParameters.1", "TarnParameters Class")

// ---------------------------------------------------------------------------
// A parameter's text outside the object lock.

namespace {

// The buffer as a range saw it when its inputs were taken. The samples stay
// where they are (the caller keeps them in place); time stamps are read
// through the buffer, which locks itself for the read.
class TakenState final : public measure::MeasureSource {
public:
    // Must run under the object lock, in the same hold that read st, so that units, time stamp
    // step and state belong together.
    void take(Range& r, const measure::BufferState& st)
    {
        state_ = st;
        hasState_ = r.buffer() != nullptr;
        hasUnits_ = r.voltUnits(impedCoupling_, unit_, factor_);
        stampInc_ = r.timeStampInc();
        counterBits_ = r.counterBits();
        // The buffer itself goes along because time stamps are fetched only later, when the object
        // lock is no longer held.
        buffer_ = qx::ComPtr<ITarnBuffer>(r.ownerBuffer());
    }
    bool state(measure::BufferState& out) override
    {
        out = state_;
        return hasState_;
    }
    std::int32_t timeStamp(std::int32_t index, std::uint64_t& stamp) override
    {
        if (!buffer_)
            return E_FAIL;
        ULONG lo = 0, hi = 0;
        const HRESULT hr = buffer_->get_TimeStamp(index, &lo, &hi);
        if (FAILED(hr))
            return hr;
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. With hi = 1 and lo = 2 the stamp is 4294967298.
        stamp = (static_cast<std::uint64_t>(hi) << 32) | lo;
        return S_OK;
    }
    double timeStampInc() override { return stampInc_; }
    std::int32_t counterBits() override { return counterBits_; }
    bool voltUnits(std::uint32_t& impedCoupling, std::u16string& unit, double& factor) override
    {
        if (!hasUnits_)
            return false;
        impedCoupling = impedCoupling_;
        unit = unit_;
        factor = factor_;
        return true;
    }

private:
    measure::BufferState state_;
    bool hasState_ = false;
    bool hasUnits_ = false;
    std::uint32_t impedCoupling_ = 1;
    std::u16string unit_;
    double factor_ = 1.0;
    double stampInc_ = 0.0;
    std::int32_t counterBits_ = 0;
    qx::ComPtr<ITarnBuffer> buffer_;
};

}  // namespace

// Works in three steps: copy the inputs under the lock, calculate without it, then lock again to
// store the result. The samples are not copied, so the caller must keep them in place until the
// return. held is called once the lock is free, and only when a calculation follows; the early
// returns never call it.
HRESULT ParameterStringUnlocked(ITarnParameter* parameter, ParameterValue type, std::int32_t cycle, BSTR* text,
                                void (*held)(void*), void* context)
{
    if (!parameter || !text)
        return E_POINTER;
    *text = nullptr;
    // Another implementation of the interface has no engine to copy from, so it answers through
    // its own get_String.
    auto* tp = dynamic_cast<TarnParameter*>(parameter);
    if (!tp) {
        VARIANT c;
        VariantInit(&c);
        c.vt = VT_I4;
        c.lVal = cycle;
        return parameter->get_String(type, c, text);
    }
    // Another thread may release the parameter during the unlocked calculation; this reference
    // keeps it alive for the second lock.
    qx::ComPtr<TarnParameter> keep(tp);
    TakenState taken;
    // Built on taken, so it is declared after it and destroyed before it.
    std::optional<measure::RangeEngine> work;
    measure::RangeEngine::Inputs inputs{};
    Range* range = nullptr;
    int index = 0;
    {
        auto g = tp->lockObject();
        range = tp->range();
        index = tp->tableIndex();
        std::u16string answer = u"--";
        measure::BufferState st;
        if (range && index)
            range->state(st);
        // A detached parameter, or a value the engine already holds, is quick to answer and is
        // finished under this lock.
        if (!range || !index || range->engine().holdsValue(index, type, cycle, st)) {
            if (range && index) {
                const std::int32_t hr = range->engine().parameterString(index, type, cycle, answer);
                if (!measure::succeeded(hr))
                    return hr;
            }
            *text = qx::bstrFromUtf16(answer);
            return S_OK;
        }
        taken.take(*range, st);
        work.emplace(taken, range->engine(), st, index);
        // Recorded in the same hold as the copy, as the measure for whether anything moved
        // meanwhile.
        inputs = range->engine().inputs(st);
    }
    if (held)
        held(context);
    std::u16string answer;
    // The crossing scratch of this thread: no allocation per request.
    static thread_local measure::CrossScratch scratch;
    std::swap(work->crossScratch(), scratch);
    const std::int32_t hr = work->parameterString(index, type, cycle, answer);
    // Swapped back before the result is checked, so that a failed calculation also returns the
    // scratch memory to the thread.
    std::swap(work->crossScratch(), scratch);
    if (!measure::succeeded(hr))
        return hr;
    {
        // Kept only when the range is the same and its inputs did not move.
        auto g = tp->lockObject();
        // The old range pointer is only compared here; it may be used again only once it proves to
        // be the parameter's present range.
        if (tp->range() == range && range) {
            measure::BufferState st;
            range->state(st);
            // When the inputs moved, the result is not stored, yet the caller still gets the text,
            // which is right for the moment the inputs were taken.
            if (measure::RangeEngine::sameInputs(range->engine().inputs(st), inputs))
                range->engine().adopt(*work, st, index);
        }
    }
    *text = qx::bstrFromUtf16(answer);
    return S_OK;
}

}  // namespace bufcore
