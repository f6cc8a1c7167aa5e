// Global: the library's application object.
#include "components/buffers/tarnbuffer.h"
#include "components/buffers/valuetext.h"
#include "components/include/bufcore_graphics.h"
#include "platform/com/object.h"

namespace bufcore {

// It holds no state, so nothing here takes a lock. The calls that return an object or string
// refuse a null out pointer with E_POINTER, and those that build a buffer or graphic set the
// result to null before doing any work.
class Global final : public qx::ComObject<Global, IGlobal> {
public:
    static qx::Module& objectModule() { return bufcore::module(); }
    // The application object has no parent; Creator writes nothing.
    HRESULT get_Parent(IDispatch** pVal) override
    {
        if (!pVal)
            return E_POINTER;
        *pVal = nullptr;
        return S_OK;
    }
    HRESULT get_Creator(LONG*) override { return S_OK; }
    HRESULT LoadBuffer(BSTR FileName, ITarnBuffer** pVal) override
    {
        if (!pVal)
            return E_POINTER;
        *pVal = nullptr;
        auto buffer = TarnBuffer::create();
        if (!buffer)
            return E_OUTOFMEMORY;
        // The buffer stays in the local smart pointer until loading has succeeded. Only then does
        // detach pass its single reference to the caller.
        HRESULT hr = buffer->Load(FileName, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF);
        if (FAILED(hr))
            return hr;  // the new buffer is released
        *pVal = buffer.detach();
        // The code from Load is returned rather than a plain S_OK, so a success code other than
        // S_OK reaches the caller.
        return hr;
    }
    HRESULT MathBuffer(ITarnBuffer*, ITarnBuffer*, LONG) override { return S_OK; }
    HRESULT get_TarnBuffers(ITarnBuffers**) override { return S_OK; }
    HRESULT CreateGraphic(LONG, LONG, double Left, double Right, double Top, double Bottom, ITarnBuffer* pTarnBuffer,
                          LONG, ITarnGraphic** ppTarnGraphic) override
    {
        if (!ppTarnGraphic)
            return E_POINTER;
        *ppTarnGraphic = nullptr;
        qx::ComPtr<ITarnGraphic> graphic;
        HRESULT hr = CoCreateInstance(CLSID_TarnGraphic, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<ITarnGraphic>(),
                                      graphic.putVoid());
        // A success code with no object is turned into E_FAIL, so the calls below can rely on a
        // valid pointer.
        if (FAILED(hr) || !graphic)
            return FAILED(hr) ? hr : E_FAIL;
        // The window has to be in place before the buffer renders, because rendering works from
        // the window stored in the graphic.
        graphic->put_Start(Left);
        graphic->put_Finish(Right);
        graphic->put_Min(Top);
        graphic->put_Max(Bottom);
        // A null buffer is allowed: the caller then gets a graphic with its window set and nothing
        // rendered.
        if (pTarnBuffer)
            pTarnBuffer->RenderGraphic(graphic.get());
        *ppTarnGraphic = graphic.detach();
        return S_OK;
    }
    HRESULT TimeToString(double Time, BSTR* pTimeString) override { return text(Time, u"S", pTimeString); }
    HRESULT VoltToString(double Volt, BSTR* pVoltString) override { return text(Volt, u"V", pVoltString); }
    HRESULT FreqToString(double Freq, BSTR* pFreqString) override { return text(Freq, u"Hz", pFreqString); }
    HRESULT dBToString(double dB, BSTR* pdbString) override { return text(dB, u"dB", pdbString); }
    // Each 32-bit integer fits a double exactly, so the conversion loses nothing.
    HRESULT SmplToSring(LONG Smpl, BSTR* pSmplString) override { return text(double(Smpl), u"Smpl", pSmplString); }
    HRESULT CreateBuffer(double Start, double Finish, double Min, double Max, LONG Type, LONG Size, BSTR Name,
                         ITarnBuffer** ppNewTarnBuffer) override
    {
        if (!ppNewTarnBuffer)
            return E_POINTER;
        *ppNewTarnBuffer = nullptr;
        auto buffer = TarnBuffer::create();
        if (!buffer)
            return E_OUTOFMEMORY;
        HRESULT hr = buffer->initWithValues(Start, Finish, Min, Max, Type, Size, Name);
        // Returned also when its sample block could not be committed.
        *ppNewTarnBuffer = buffer.detach();
        // A failure code can therefore arrive together with a live object. The caller must release
        // the buffer whenever the pointer is not null, unlike LoadBuffer, which leaves null on
        // failure.
        return hr;
    }
    HRESULT get_TarnRenders(ITarnRenders**) override { return S_OK; }

private:
    // Shared by the five string conversions, which differ only in the unit they pass.
    static HRESULT text(double x, std::u16string_view unit, BSTR* out)
    {
        if (!out)
            return E_POINTER;
        *out = engineeringBstr(x, unit);
        return S_OK;
    }
};

QX_COM_CLASS(Global, CLSID_Global, "Bufcore.Global.1", "Global Class")

}  // namespace bufcore
