#pragma once
// CAxSink: the spectrum view's receiver of the display control's events. A
// small component object answering IUnknown and IDispatch only, connected to
// the control's connection point for _DTraceletEvents (which takes a plain
// dispatch sink). It answers HorizontalLabelUpdate (the frame's status bar
// shows the new span and centre) and CursorPositionChanged (the cursor's
// reading in the status bar); any other event is DISP_E_MEMBERNOTFOUND.
//
// It holds the view through a guarded pointer: events after the view went
// do nothing. Threads: the GUI thread (the control fires there).
#include <QPointer>
#include <cstdint>

#include "platform/com/object.h"

class QxAxView;

class CAxSink final : public qx::ComObject<CAxSink, IDispatch> {
public:
    explicit CAxSink(QxAxView* view);

    HRESULT Invoke(DISPID dispid, REFIID riid, LCID lcid, std::uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepinfo, std::uint32_t* argErr) override;

    void OnHorizontalLabelUpdate();
    void OnCursorPositionChanged(std::int32_t index, IDispatch* cursor);

    // Cursor colours of the status bar: a cursor whose level cannot be read,
    // and one that is not shown.
    static constexpr std::uint32_t kUnreadableColour = 0xC0C0C0u;
    static constexpr std::uint32_t kHiddenColour = 0xFF000000u;

private:
    QPointer<QxAxView> m_view;
};
