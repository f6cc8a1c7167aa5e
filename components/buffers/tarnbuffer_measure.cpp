// The buffer's measurement members (range collection). Placeholder until the
// measurement objects land.
#include "components/buffers/tarnbuffer.h"

namespace bufcore {

struct MeasureState {};
void MeasureStateDeleter::operator()(MeasureState* s) const { delete s; }

HRESULT TarnBuffer::get_Ranges(IRanges** pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    return E_NOTIMPL;
}

HRESULT TarnBuffer::get_Range(LONG, IRange** pRange) {
    if (!pRange) return E_POINTER;
    *pRange = nullptr;
    return E_NOTIMPL;
}

HRESULT TarnBuffer::onStartChanged(double) { return S_OK; }
HRESULT TarnBuffer::onFinishChanged(double) { return S_OK; }

}  // namespace bufcore
