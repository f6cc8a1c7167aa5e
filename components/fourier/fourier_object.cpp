// Spectro: the spectrum object. Property puts store their values (atomics,
// read once per calculation); Calculate runs under the object's own mutex
// on the caller's thread (a buffer worker) and calls into the source and
// result buffers while holding it. Buffer puts take the mutex too, since
// they swap what Calculate uses.
//
// Calculate reads the source's samples and writes the result's through raw
// addresses, so for the whole run it also holds the object locks of both
// buffers when they are Bufcore's own (IBufferLock): no other thread can
// resize, reload or free either block meanwhile. Lock order: the spectrum
// object, then the source, then the result. Nothing in Bufcore calls back
// into a spectrum object, so the order cannot be inverted from there.
#include <atomic>
#include <cmath>
#include <mutex>

#include "components/fourier/fourier_core.h"
#include "components/include/fourier.h"
#include "platform/com/object.h"
#include "platform/com/registrar.h"
#include "platform/module/moduleversion.h"

namespace spectro {
namespace {

double halfRate(ITarnBuffer* source)
{
    double step = 0.0;
    if (source)
        source->get_Step(&step);
    return step == 0.0 ? 1.0 : 1.0 / (2.0 * step);
}

// Holds a buffer's object lock for a scope; a foreign buffer has none.
class BufferLockGuard {
public:
    explicit BufferLockGuard(ITarnBuffer* buffer)
    {
        if (buffer && SUCCEEDED(buffer->QueryInterface(qx::uuid_of<IBufferLock>(), lock_.putVoid())) && lock_)
            lock_->LockBuffer();
    }
    ~BufferLockGuard()
    {
        if (lock_)
            lock_->UnlockBuffer();
    }
    BufferLockGuard(const BufferLockGuard&) = delete;
    BufferLockGuard& operator=(const BufferLockGuard&) = delete;

private:
    qx::ComPtr<IBufferLock> lock_;
};

class Spectro final : public qx::ComObject<Spectro, ISpectro> {
public:
    Spectro() : name_(qx::Bstr::fromUtf8("FFT")) {}
    ~Spectro() override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        engine_.release();
    }

    // --- ITarnComBasic / ITarnRender ---------------------------------------
    HRESULT get_Parent(IDispatch** pVal) override { return qx::valueOut(pVal, nullptr); }
    HRESULT get_Creator(LONG*) override { return S_OK; }
    HRESULT get_Name(BSTR* pVal) override
    {
        if (!pVal)
            return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        *pVal = name_.copy();
        return S_OK;
    }

    // --- stored values -----------------------------------------------------
    HRESULT get_WindowType(LONG* pVal) override { return getAtomic(windowType_, pVal); }
    HRESULT put_WindowType(LONG v) override
    {
        windowType_ = v;
        return S_OK;
    }
    HRESULT get_Type(LONG* pVal) override { return getAtomic(type_, pVal); }
    HRESULT put_Type(LONG v) override
    {
        type_ = v;
        return S_OK;
    }
    HRESULT get_Size(LONG* pVal) override { return getAtomic(size_, pVal); }
    HRESULT put_Size(LONG v) override
    {
        size_ = clampSize(v, running_.load() != 0);
        return S_OK;
    }
    HRESULT get_AverageCount(LONG* pVal) override { return getAtomic(avgCount_, pVal); }
    HRESULT put_AverageCount(LONG v) override
    {
        avgCount_ = clampAvgCount(v, running_.load() != 0);
        return S_OK;
    }
    HRESULT get_AverageRunning(LONG* pVal) override { return getAtomic(running_, pVal); }
    HRESULT put_AverageRunning(LONG v) override
    {
        if (v == running_.load())
            return S_OK;
        running_ = v;
        // Re-clamp count and length to the limits of the new mode (the length
        // as it is: a put of Size + 1 would grow it to the next allowed one).
        put_AverageCount(avgCount_.load());
        put_Size(size_.load());
        return S_OK;
    }
    HRESULT get_MinSize(LONG* pVal) override { return qx::valueOut(pVal, kMinSize); }
    HRESULT get_MaxSize(LONG* pVal) override
    {
        return qx::valueOut(pVal, running_.load() ? kMaxSizeRunning : kMaxSize);
    }
    HRESULT get_MaxAvgCount(LONG* pVal) override
    {
        return qx::valueOut(pVal, running_.load() ? kMaxAvgCountRunning : kMaxAvgCount);
    }
    HRESULT get_Offset(LONG* pVal) override { return getAtomic(offset_, pVal); }
    HRESULT put_Offset(LONG v) override
    {
        offset_ = v < 1 ? 0 : v;
        return S_OK;
    }

    // --- buffers -----------------------------------------------------------
    HRESULT get_Buffer(ITarnBuffer** pVal) override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return qx::copyOut(source_.get(), pVal);
    }
    HRESULT put_Buffer(ITarnBuffer* b) override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        source_ = qx::ComPtr<ITarnBuffer>(b);
        if (b) {
            qx::Bstr name;
            b->get_Name(name.out());
            name_ = name;
            if (result_) {
                OLE_COLOR color = 0;
                b->get_Color(&color);
                result_->put_Name(name_.get());
                result_->put_Color(color);
                result_->put_Finish(halfRate(b));
            }
        }
        engine_.restart();
        return S_OK;
    }
    HRESULT get_ResBuffer(ITarnBuffer** pVal) override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return qx::copyOut(result_.get(), pVal);
    }
    HRESULT put_ResBuffer(ITarnBuffer* b) override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        result_ = qx::ComPtr<ITarnBuffer>(b);
        if (b) {
            b->put_Type(dtFloat);
            b->put_Records(1);
            b->put_Name(name_.get());
            b->put_Start(0.0);
            b->put_Max(0.0);
            b->put_Min(kFloorLevel);
            b->put_Finish(source_ ? halfRate(source_.get()) : 500000.0);
        }
        engine_.restart();
        return S_OK;
    }

    // --- the calculation ---------------------------------------------------
    HRESULT Calculate() override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!source_ || !result_)
            return E_FAIL;
        SpectrumEngine::Settings s;
        s.size = size_.load();
        s.window = windowType_.load();
        s.output = type_.load();
        s.offset = offset_.load();
        s.avgCount = avgCount_.load();
        s.running = running_.load() != 0;
        if (s.size < kMinSize)
            return E_FAIL;  // no length was set

        const int N = s.size;
        const LONG bins = N / 2 + 1;
        if (engine_.needsPlan(N))
            resultSized_ = false;
        const auto plan = engine_.prepare(s);
        if (plan != SpectrumEngine::PlanStatus::Ready)
            return planFailed(plan == SpectrumEngine::PlanStatus::NoMemory ? E_OUTOFMEMORY : E_FAIL);

        // The buffers are held only from here: planning a new length may wait
        // while the background planner measures another one.
        // Source, then result (the same buffer twice is fine: the lock is
        // recursive).
        const BufferLockGuard sourceLock(source_.get());
        const BufferLockGuard resultLock(result_.get());

        // The source: record 0 of an integer buffer.
        LONG srcSize = 0, srcType = 0, bits = 0;
        double mn = 0, mx = 0;
        ULONG imped = 0;
        std::intptr_t srcData = 0;
        source_->get_Size(&srcSize);
        source_->get_Type(&srcType);
        source_->get_SampleBits(&bits);
        source_->get_Min(&mn);
        source_->get_Max(&mx);
        source_->get_ImpedCoupling(&imped);
        if (!isSupportedSourceType(srcType) || FAILED(source_->get_BaseData(&srcData)) || !srcData)
            return E_FAIL;

        // The result is made to hold N/2 + 1 floats (whatever was done to it
        // since) only when a spectrum is written into it: while a block
        // average collects, or when the source is too short, it keeps what
        // it holds (the last spectrum, or nothing yet), so that no spectrum
        // is ever shown from values that were not computed.
        const auto output = [&]() -> float* {
            LONG resType = 0, resSize = 0;
            result_->get_Type(&resType);
            if (resType != dtFloat && FAILED(result_->put_Type(dtFloat)))
                return nullptr;
            result_->get_Size(&resSize);
            if (resSize != bins && FAILED(result_->put_Size(bins)))
                return nullptr;
            std::intptr_t resData = 0;
            if (FAILED(result_->get_BaseData(&resData)) || !resData)
                return nullptr;
            return reinterpret_cast<float*>(resData);
        };

        const SourceSamples src{reinterpret_cast<const void*>(srcData), srcType, srcSize};
        const double factor = scaleFactor(s.output, bits, mn, mx, imped);
        OutputRange range;
        switch (engine_.run(src, factor, output, &range)) {
            case SpectrumEngine::RunStatus::TooShort:
                return E_FAIL;
            case SpectrumEngine::RunStatus::Collecting:
                return S_FALSE;
            case SpectrumEngine::RunStatus::NoOutput:
                // A result that cannot take its first spectrum of this
                // length fails the plan; a later failure fails this call.
                return resultSized_ ? E_OUTOFMEMORY : planFailed(E_OUTOFMEMORY);
            case SpectrumEngine::RunStatus::Done:
                break;
        }
        resultSized_ = true;
        result_->put_Min(range.min);
        result_->put_Max(range.max);
        result_->put_Finish(halfRate(source_.get()));
        result_->BufferChanged();
        return S_OK;
    }

private:
    template <typename A>
    static HRESULT getAtomic(const A& a, LONG* pVal)
    {
        return qx::valueOut(pVal, a.load());
    }

    // A failed plan step leaves nothing planned and an empty result.
    HRESULT planFailed(HRESULT hr)
    {
        engine_.release();
        result_->put_Size(0);
        size_ = 0;
        offset_ = 0;
        return hr;
    }

    std::recursive_mutex mutex_;
    qx::Bstr name_;
    qx::ComPtr<ITarnBuffer> source_;
    qx::ComPtr<ITarnBuffer> result_;
    std::atomic<LONG> windowType_{0};
    std::atomic<LONG> type_{0};
    std::atomic<LONG> size_{0};
    std::atomic<LONG> offset_{0};
    std::atomic<LONG> avgCount_{1};
    std::atomic<LONG> running_{0};
    SpectrumEngine engine_;
    // The result took a spectrum of the current plan's length.
    bool resultSized_ = false;
};

}  // namespace
}  // namespace spectro

using spectro::Spectro;
QX_COM_CLASS(Spectro, CLSID_Spectro, "Spectro.Spectro.1", "Spectro Class");

namespace spectro {
namespace {
void describeTypeLib() { qx::currentModule().setTypeLib({LIBID_SPECTROLib, "Spectro 1.0 Type Library", "1.0"}); }
}  // namespace

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv)
{
    return qx::currentModule().getClassObject(clsid, iid, ppv);
}
HRESULT DllCanUnloadNow() { return qx::currentModule().canUnloadNow(); }
HRESULT DllRegisterServer()
{
    describeTypeLib();
    return qx::registerModule(qx::currentModule());
}
HRESULT DllUnregisterServer()
{
    describeTypeLib();
    return qx::unregisterModule(qx::currentModule());
}
}  // namespace spectro

// The server entry points under their plain names, as the component layer
// and a registration tool look them up in this library.
extern "C" {
QX_COM_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv)
{
    return spectro::DllGetClassObject(clsid, iid, ppv);
}
QX_COM_API HRESULT DllCanUnloadNow() { return spectro::DllCanUnloadNow(); }
QX_COM_API HRESULT DllRegisterServer() { return spectro::DllRegisterServer(); }
QX_COM_API HRESULT DllUnregisterServer() { return spectro::DllUnregisterServer(); }
}

// The library's version.
QX_DEFINE_SUITE_FILE_VERSION()
