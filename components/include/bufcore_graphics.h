// Graphics of the signal-buffer library: a graphic (ITarnGraphic) is the
// picture of one buffer in a plotting rectangle; the graphics collection
// (ITarnGraphics) keeps the windows of several graphics in step and draws
// them together. Hosts draw them through the small view interface below
// (IViewObject / IViewObjectEx): draw into a painter at a rectangle, report
// the rectangle last drawn into, be told the position rectangle.
#pragma once

#include <QRect>

#include "components/include/bufcore_core.h"

class QImage;
class QPainter;

// HorValueType and VertValueType take ValueType codes (bufcore_measure.h);
// a graphic only stores them.

namespace dispid {
namespace graphic {
inline constexpr DISPID Buffer = 100, Ratio = 99, Start = 1, Finish = 2, Min = 3, Max = 4, RenderType = 5, Data = 6,
                        NumPoints = 7, BufferStartPos = 9, BufferFinishPos = 10, BufferMinPos = 11, BufferMaxPos = 12,
                        Visible = 13, Offset = 14, OffsetPos = 15, HorPosToValue = 16, VertPosToValue = 17,
                        VertValueToPos = 18, HorValueToPos = 19, StartPos = 20, FinishPos = 21, MinPos = 22,
                        MaxPos = 23, SetHorScalePos = 24, SetVertScalePos = 25, Delete = 26, Name = 27, Color = 28,
                        HorValueType = 29, VertValueType = 30, TestPoint = 31, Selected = 32, HorzValueToCoords = 33;
}  // namespace graphic
namespace graphics {
inline constexpr DISPID Item = 0, BuffersStartPos = 3, BuffersFinishPos = 4, BuffersMinPos = 5, BuffersMaxPos = 6,
                        HorizontalAlign = 7, VerticalAlign = 8, StartPos = 9, FinishPos = 10, MinPos = 11, MaxPos = 12,
                        Start = 13, Finish = 14, Min = 15, Max = 16, SetHorScalePos = 17, SetVertScalePos = 18,
                        Add = 19, ClearAll = 20, AddFromFile = 21, GraphicsStartPos = 22, GraphicsFinishPos = 23,
                        GraphicsMinPos = 24, GraphicsMaxPos = 25, GetGraphicByPosition = 26, SelectAll = 27,
                        DeselectAll = 28, Remove = 29, Revise = 30, OnlyVisibleGraphics = 31;
// _ITarnGraphicsEvents (declared; never raised).
inline constexpr DISPID OnAddGraphic = 1, OnRemoveGraphic = 2;
}  // namespace graphics
}  // namespace dispid

// ---------------------------------------------------------------------------
// The view interface. A host gives a view object an optional site for
// redraw requests and the ambient back colour; a view object with a site
// that reports a back colour draws double-buffered onto that colour.
struct IViewSite {
    // Asks the host to repaint the object's area.
    virtual void invalidateView() = 0;
    // The container's back colour (0x00BBGGRR); false when it has none.
    virtual bool ambientBackColor(OLE_COLOR* color) = 0;

protected:
    ~IViewSite() = default;
};

struct IViewObject : IUnknown {
    // Draws the content into the painter at bounds (device pixels).
    virtual HRESULT Draw(QPainter* painter, const QRect& bounds) = 0;
};
QX_DECLARE_INTERFACE(IViewObject, IUnknown, "0000010D-0000-0000-C000-000000000046");

struct IViewObjectEx : IViewObject {
    // The rectangle the object was last drawn into.
    virtual HRESULT GetRect(QRect* rect) = 0;
    // The position and clip rectangles the container gives the object.
    virtual HRESULT SetObjectRects(const QRect& pos, const QRect& clip) = 0;
    // The host's site (not reference counted; the host clears it before it
    // goes away). Null: no site.
    virtual HRESULT SetSite(IViewSite* site) = 0;
};
QX_DECLARE_INTERFACE(IViewObjectEx, IViewObject, "3AF24292-0C96-11CE-A0CF-00AA00600AB8");

// A picture handed out by ITarnBuffer::GetPicture: it shares the buffer's
// own image, so its pixels stay valid for as long as the picture lives (even
// after the buffer is gone); a later GetPicture of the same size draws over
// them, one of another size makes a new image.
struct IPictureDisp : IDispatch {
    virtual HRESULT get_Image(const QImage** image) = 0;
    virtual HRESULT get_Width(LONG* pVal) = 0;
    virtual HRESULT get_Height(LONG* pVal) = 0;
};
QX_DECLARE_INTERFACE(IPictureDisp, IDispatch, "7BF80981-BF32-101A-8BBB-00AA00300CAB");

// ---------------------------------------------------------------------------
// A graphic.
struct ITarnGraphic : ITarnComBasic {
    virtual HRESULT get_Buffer(ITarnBuffer** pVal) = 0;
    virtual HRESULT put_Buffer(ITarnBuffer* newVal) = 0;
    virtual HRESULT get_Ratio(double* pVal) = 0;
    virtual HRESULT put_Ratio(double newVal) = 0;
    virtual HRESULT get_Start(double* pVal) = 0;
    virtual HRESULT put_Start(double newVal) = 0;
    virtual HRESULT get_Finish(double* pVal) = 0;
    virtual HRESULT put_Finish(double newVal) = 0;
    virtual HRESULT get_Min(double* pVal) = 0;
    virtual HRESULT put_Min(double newVal) = 0;
    virtual HRESULT get_Max(double* pVal) = 0;
    virtual HRESULT put_Max(double newVal) = 0;
    virtual HRESULT get_RenderType(LONG* pVal) = 0;
    virtual HRESULT put_RenderType(LONG newVal) = 0;
    // The address of the graphic's own point array (pairs of 32-bit x, y),
    // for reading only. A put is accepted only with that same address.
    virtual HRESULT get_Data(std::intptr_t* pVal) = 0;
    virtual HRESULT put_Data(std::intptr_t newVal) = 0;
    virtual HRESULT put_NumPoints(LONG newVal) = 0;
    virtual HRESULT get_BufferStartPos(double* pVal) = 0;
    virtual HRESULT get_BufferFinishPos(double* pVal) = 0;
    virtual HRESULT get_BufferMinPos(double* pVal) = 0;
    virtual HRESULT get_BufferMaxPos(double* pVal) = 0;
    virtual HRESULT get_Visible(LONG* pVal) = 0;
    virtual HRESULT put_Visible(LONG newVal) = 0;
    virtual HRESULT Offset(double cx, double cy) = 0;
    virtual HRESULT OffsetPos(double cxPos, double cyPos) = 0;
    virtual HRESULT HorPosToValue(double Pos, double* pVal) = 0;
    virtual HRESULT VertPosToValue(double Pos, double* pVal) = 0;
    virtual HRESULT VertValueToPos(double Value, double* pVal) = 0;
    virtual HRESULT HorValueToPos(double Value, double* pVal) = 0;
    virtual HRESULT get_StartPos(double* pVal) = 0;
    virtual HRESULT put_StartPos(double newVal) = 0;
    virtual HRESULT get_FinishPos(double* pVal) = 0;
    virtual HRESULT put_FinishPos(double newVal) = 0;
    virtual HRESULT get_MinPos(double* pVal) = 0;
    virtual HRESULT put_MinPos(double newVal) = 0;
    virtual HRESULT get_MaxPos(double* pVal) = 0;
    virtual HRESULT put_MaxPos(double newVal) = 0;
    virtual HRESULT SetHorScalePos(double StartPos, double FinishPos) = 0;
    virtual HRESULT SetVertScalePos(double MinPos, double MaxPos) = 0;
    virtual HRESULT Delete() = 0;
    virtual HRESULT get_Name(BSTR* pVal) = 0;
    virtual HRESULT put_Name(BSTR newVal) = 0;
    virtual HRESULT get_Color(OLE_COLOR* pVal) = 0;
    virtual HRESULT put_Color(OLE_COLOR newVal) = 0;
    virtual HRESULT get_HorValueType(LONG* pVal) = 0;
    virtual HRESULT put_HorValueType(LONG newVal) = 0;
    virtual HRESULT get_VertValueType(LONG* pVal) = 0;
    virtual HRESULT put_VertValueType(LONG newVal) = 0;
    virtual HRESULT TestPoint(double HorPos, double VertPos, LONG* ThisIs) = 0;
    virtual HRESULT get_Selected(LONG* pVal) = 0;
    virtual HRESULT put_Selected(LONG newVal) = 0;
    virtual HRESULT HorzValueToCoords(double dblValue, LONG* pnX, LONG* pnY) = 0;
};
QX_DECLARE_INTERFACE_ID(ITarnGraphic, ITarnComBasic, IID_ITarnGraphic);

// The graphics collection.
struct ITarnGraphics : ITarnComCollection {
    virtual HRESULT get_Item(LONG Index, ITarnGraphic** pVal) = 0;
    virtual HRESULT get_BuffersStartPos(double* pVal) = 0;
    virtual HRESULT get_BuffersFinishPos(double* pVal) = 0;
    virtual HRESULT get_BuffersMinPos(double* pVal) = 0;
    virtual HRESULT get_BuffersMaxPos(double* pVal) = 0;
    virtual HRESULT HorizontalAlign(double Value, double Position) = 0;
    virtual HRESULT VerticalAlign(double Value, double Position) = 0;
    virtual HRESULT put_StartPos(double newVal) = 0;
    virtual HRESULT put_FinishPos(double newVal) = 0;
    virtual HRESULT put_MinPos(double newVal) = 0;
    virtual HRESULT put_MaxPos(double newVal) = 0;
    virtual HRESULT get_Start(double* pVal) = 0;
    virtual HRESULT put_Start(double newVal) = 0;
    virtual HRESULT get_Finish(double* pVal) = 0;
    virtual HRESULT put_Finish(double newVal) = 0;
    virtual HRESULT get_Min(double* pVal) = 0;
    virtual HRESULT put_Min(double newVal) = 0;
    virtual HRESULT get_Max(double* pVal) = 0;
    virtual HRESULT put_Max(double newVal) = 0;
    virtual HRESULT SetHorScalePos(double StartPos, double FinishPos) = 0;
    virtual HRESULT SetVertScalePos(double MinPos, double MaxPos) = 0;
    virtual HRESULT Add(ITarnBuffer* pTarnBuffer, ITarnGraphic** ppGraphic) = 0;
    virtual HRESULT ClearAll() = 0;
    virtual HRESULT AddFromFile(BSTR FileName, ITarnGraphic** ppGraphic) = 0;
    virtual HRESULT get_GraphicsStartPos(double* pVal) = 0;
    virtual HRESULT get_GraphicsFinishPos(double* pVal) = 0;
    virtual HRESULT get_GraphicsMinPos(double* pVal) = 0;
    virtual HRESULT get_GraphicsMaxPos(double* pVal) = 0;
    virtual HRESULT GetGraphicByPosition(double HorPos, double VertPos, LONG* Index) = 0;
    virtual HRESULT SelectAll() = 0;
    virtual HRESULT DeselectAll() = 0;
    virtual HRESULT Remove(ITarnBuffer* pBuffer, ITarnGraphic* pGraphic) = 0;
    virtual HRESULT Revise() = 0;
    virtual HRESULT get_OnlyVisibleGraphics(LONG* pVal) = 0;
    virtual HRESULT put_OnlyVisibleGraphics(LONG newVal) = 0;
};
QX_DECLARE_INTERFACE_ID(ITarnGraphics, ITarnComCollection, IID_ITarnGraphics);

// The collection's event interface (sinks may connect; nothing is raised).
struct _ITarnGraphicsEvents : IDispatch {};
QX_DECLARE_INTERFACE_ID(_ITarnGraphicsEvents, IDispatch, DIID__ITarnGraphicsEvents);
