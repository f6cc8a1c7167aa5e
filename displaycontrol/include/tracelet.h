// The spectrum display control Tracelet: a measurement screen that draws a
// background, a grid, axis labels, the traces of a graphics collection of the
// signal-buffer library, two measurement cursors and a zoom rubber band.
//
// A host creates the control by class id (CLSID_Tracelet), creates its window
// through IControlWindow (platform/com/control.h), drives it through the
// dispatch interface _DTracelet by the dispatch ids below and receives the
// events of _DTraceletEvents through a sink connected to the control's
// connection point (a plain IDispatch sink is accepted). The control also
// answers IViewObject: Draw paints the whole control into any painter.
#pragma once

#include "components/include/bufcore_graphics.h"
#include "platform/com/control.h"

// Type library and classes.
inline constexpr GUID LIBID_TRACELETLib = qx::guid("5E7B1622-4F18-11D2-81DC-006097053D74");
inline constexpr IID DIID__DTracelet = qx::guid("5E7B1623-4F18-11D2-81DC-006097053D74");
inline constexpr IID DIID__DTraceletEvents = qx::guid("5E7B1624-4F18-11D2-81DC-006097053D74");
inline constexpr IID DIID_DTraceletCursor = qx::guid("27833180-54E3-11D3-BACD-00500473F56B");
inline constexpr IID IID_ITraceletCursor = qx::guid("D6B3D620-54E0-11D3-BACD-00500473F56B");
inline constexpr CLSID CLSID_Tracelet = qx::guid("FBAAF305-86A7-11D1-A79D-006097053D74");
inline constexpr CLSID CLSID_TraceletCursor = qx::guid("D021F2B0-54E4-11D3-BACD-00500473F56B");
inline constexpr CLSID CLSID_TraceletPropPage = qx::guid("5E7B1625-4F18-11D2-81DC-006097053D74");

// What a left click does.
enum enumMouseMode : std::int16_t { ModeNormal = 0, ModeZoom = 1, ModeDragScreen = 2 };

namespace dispid {
namespace tracelet {
// _DTracelet
inline constexpr DISPID GridColor = 1, NumVertDiv = 2, NumHorDiv = 3, BackColor = 4, GridVisible = 5, Graphics = 6,
                        Start = 7, Finish = 8, HorStep = 9, VertStep = 10, MouseMode = 11, SetVertPosition = 12,
                        SetHorPosition = 13, SetPersistenceTime = 14, AddGraphicFromFile = 15, EnableCursor = 16,
                        IsCursorEnabled = 17, EnableTrackMode = 18, IsTrackModeEnabled = 19, GetCursor = 20,
                        DetachCursorForRemovedChannel = 21, SetPrinting = 22, ReadyState = -525, AboutBox = -552;
// _DTraceletEvents
inline constexpr DISPID ReadyStateChange = -609, HorizontalLabelUpdate = 1, VerticalLabelUpdate = 2,
                        CursorPositionChanged = 3;
}  // namespace tracelet
namespace traceletcursor {
// DTraceletCursor (all read-only)
inline constexpr DISPID Position = 1, PositionString = 2, Value = 3, ValueString = 4, Visible = 5, Color = 6,
                        Graphic = 7;
}  // namespace traceletcursor
}  // namespace dispid

// The control's dispatch interface: members are reached through Invoke only.
struct _DTracelet : IDispatch {
protected:
    ~_DTracelet() = default;
};
QX_DECLARE_INTERFACE(_DTracelet, IDispatch, "5E7B1623-4F18-11D2-81DC-006097053D74");

// The event interface a sink implements (by Invoke).
struct _DTraceletEvents : IDispatch {
protected:
    ~_DTraceletEvents() = default;
};
QX_DECLARE_INTERFACE(_DTraceletEvents, IDispatch, "5E7B1624-4F18-11D2-81DC-006097053D74");

// A measurement cursor of the control (dual: the members below, or Invoke
// with the DTraceletCursor dispatch ids).
struct ITraceletCursor : IDispatch {
    virtual HRESULT get_Position(double* pVal) = 0;
    // "%.3f Hz"
    virtual HRESULT get_PositionString(BSTR* pVal) = 0;
    // The trace level at the cursor's marker; E_FAIL without a graphic.
    virtual HRESULT get_Value(double* pVal) = 0;
    // "%.3f db"
    virtual HRESULT get_ValueString(BSTR* pVal) = 0;
    virtual HRESULT get_Visible(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT get_Color(OLE_COLOR* pVal) = 0;
    // Null and S_FALSE without a graphic.
    virtual HRESULT get_Graphic(ITarnGraphic** pVal) = 0;

protected:
    ~ITraceletCursor() = default;
};
QX_DECLARE_INTERFACE(ITraceletCursor, IDispatch, "D6B3D620-54E0-11D3-BACD-00500473F56B");
