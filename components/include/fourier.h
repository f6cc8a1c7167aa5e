// The spectrum object of the spectrum library (Spectro): windowed, averaged
// spectra of a signal buffer written into a result buffer.
#pragma once

#include "components/include/bufcore_core.h"

enum FFTWindowType : std::int32_t {
    fft_Rect = 0,
    fft_Parzen = 1,
    fft_Hanning = 2,
    fft_Welch = 3,
    fft_Hamming = 4,
    fft_ExactBlackman = 5,
    fft_BlackmanHarris = 6,
};

enum FFTType : std::int32_t { fft_dBfs = 0, fft_dBm = 1, fft_dBV = 2, fft_Rad = 3, fft_Deg = 4 };

namespace dispid {
namespace spectro {
inline constexpr DISPID Name = 0, WindowType = 1, ResBuffer = 2, Size = 3, Type = 4, Buffer = 100, AverageRunning = 107,
                        AverageCount = 109, MinSize = 110, MaxSize = 111, MaxAvgCount = 112, Offset = 113,
                        Calculate = 114;
}
}  // namespace dispid

struct ISpectro : ITarnRender {
    virtual HRESULT get_WindowType(LONG* pVal) = 0;
    virtual HRESULT put_WindowType(LONG newVal) = 0;
    virtual HRESULT get_ResBuffer(ITarnBuffer** pVal) = 0;
    virtual HRESULT put_ResBuffer(ITarnBuffer* newVal) = 0;
    virtual HRESULT get_Size(LONG* pVal) = 0;
    virtual HRESULT put_Size(LONG newVal) = 0;
    virtual HRESULT get_Type(LONG* pVal) = 0;
    virtual HRESULT put_Type(LONG newVal) = 0;
    virtual HRESULT get_Buffer(ITarnBuffer** pVal) = 0;
    virtual HRESULT put_Buffer(ITarnBuffer* newVal) = 0;
    virtual HRESULT get_AverageRunning(LONG* pVal) = 0;
    virtual HRESULT put_AverageRunning(LONG newVal) = 0;
    virtual HRESULT get_AverageCount(LONG* pVal) = 0;
    virtual HRESULT put_AverageCount(LONG newVal) = 0;
    virtual HRESULT get_MinSize(LONG* pVal) = 0;
    virtual HRESULT get_MaxSize(LONG* pVal) = 0;
    virtual HRESULT get_MaxAvgCount(LONG* pVal) = 0;
    virtual HRESULT get_Offset(LONG* pVal) = 0;
    virtual HRESULT put_Offset(LONG newVal) = 0;
    // S_OK: a result was written; S_FALSE: a block average is still
    // collecting; E_FAIL: no source or result buffer, no length set, or fewer
    // than 32 samples from the offset; E_OUTOFMEMORY: no memory for the
    // transform or the result. The result buffer is sized and written only
    // with S_OK; otherwise it keeps what it held (a failed plan empties it).
    virtual HRESULT Calculate() = 0;
};
QX_DECLARE_INTERFACE_ID(ISpectro, ITarnRender, IID_ISpectro);
