// The buffer's drawing and rendering members. Placeholder until the drawing
// code lands.
#include "components/buffers/tarnbuffer.h"

namespace bufcore {

struct RenderState {};
void RenderStateDeleter::operator()(RenderState* s) const { delete s; }

HRESULT TarnBuffer::RenderGraphic(ITarnGraphic*) { return E_NOTIMPL; }
HRESULT TarnBuffer::GetPicture(LONG, LONG, double, double, double, double, LONG, OLE_COLOR,
                               IPictureDisp** pVal) {
    if (pVal) *pVal = nullptr;
    return E_NOTIMPL;
}
HRESULT TarnBuffer::Render(double, double, LONG, ITarnBuffer*) { return E_NOTIMPL; }
HRESULT TarnBuffer::Draw(QPainter*, LONG, LONG, LONG, LONG, LONG) { return E_NOTIMPL; }

}  // namespace bufcore
