/*
 * Receives the display control's events and passes their content to the status bar of the frame
 * around the spectrum view. Invoke checks and unpacks the arguments, then calls the handler for
 * the event's identifier. The handlers find the frame through the view and do nothing when the
 * view or its frame is gone.
 */
#include "app/display/fftsink.h"

#include "app/display/fftframe.h"
#include "app/display/fftview.h"
#include "displaycontrol/include/tracelet.h"
#include "platform/gfx/gfx.h"

CAxSink::CAxSink(QxAxView* view) : m_view(view) {}

HRESULT CAxSink::Invoke(DISPID dispid, REFIID, LCID, std::uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                        std::uint32_t*)
{
    // Arguments arrive in reverse order.
    const auto arg = [params](std::uint32_t i) -> const VARIANT* {
        if (!params || !params->rgvarg || i >= params->cArgs)
            return nullptr;
        // With two arguments, arg(0) reads rgvarg[1] and arg(1) reads rgvarg[0].
        return &params->rgvarg[params->cArgs - 1 - i];
    };
    switch (dispid) {
        case dispid::tracelet::HorizontalLabelUpdate:
            OnHorizontalLabelUpdate();
            return S_OK;
        case dispid::tracelet::CursorPositionChanged: {
            const VARIANT* index = arg(0);
            const VARIANT* cursor = arg(1);
            if (!index || !cursor)
                return E_INVALIDARG;
            qx::Variant i;
            // Converts into a variant of its own, so an index sent as another convertible type is
            // taken too and the caller's argument stays untouched.
            if (FAILED(VariantChangeType(&i, index, 0, VT_I4)))
                return DISP_E_TYPEMISMATCH;
            // A cursor of another variant type is passed as null; the handler then does nothing
            // and the event still counts as handled.
            OnCursorPositionChanged(i.lVal, cursor->vt == VT_DISPATCH ? cursor->pdispVal : nullptr);
            return S_OK;
        }
        default:
            return DISP_E_MEMBERNOTFOUND;
    }
}

void CAxSink::OnHorizontalLabelUpdate()
{
    // A zoom or scroll of the user's in the control.
    if (m_view)
        m_view->ForgetRestoredWindow();
    if (QxAxChildFrm* frame = m_view ? QxAxChildFrm::Of(m_view) : nullptr)
        frame->StatusBar()->UpdateSpanCenter();
}

void CAxSink::OnCursorPositionChanged(std::int32_t index, IDispatch* dispatch)
{
    if (!dispatch || !m_view)
        return;
    qx::ComPtr<ITraceletCursor> cursor;
    if (FAILED(dispatch->QueryInterface(qx::uuid_of<ITraceletCursor>(), cursor.putVoid())) || !cursor)
        return;
    QxAxChildFrm* frame = QxAxChildFrm::Of(m_view);
    if (!frame)
        return;
    double position = 0.0;
    cursor->get_Position(&position);
    VARIANT_BOOL visible = VARIANT_FALSE;
    cursor->get_Visible(&visible);
    // Stays empty for a hidden cursor as well as for one without a readable level; the colour
    // tells the two apart.
    std::optional<double> value;
    std::uint32_t colour = kHiddenColour;
    if (visible) {
        double level = 0.0;
        if (FAILED(cursor->get_Value(&level))) {
            // No trace to read there: grey, and no level.
            colour = kUnreadableColour;
        } else {
            value = level;
            OLE_COLOR c = 0;
            cursor->get_Color(&c);
            colour = qx::oleFromColor(qx::translateOleColor(c));
        }
    }
    frame->StatusBar()->UpdateCursor(index, position, value, colour);
}
