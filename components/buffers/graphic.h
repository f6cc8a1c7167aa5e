// TarnGraphic: the picture of one buffer in a plotting rectangle, and
// TarnGraphics: the collection that keeps several graphics in step and
// draws them together. Both are used on the thread of the host that draws
// them (the user-interface thread).
#pragma once

#include <QPoint>
#include <QRect>

#include <functional>
#include <vector>

#include "components/buffers/framework.h"
#include "components/include/bufcore_graphics.h"
#include "platform/com/connpoint.h"

namespace bufcore {

// Draws a view object's content: straight into the painter at bounds, or,
// when the site reports a back colour, into an image of that colour with
// the bounds moved to the origin, which is then copied to the bounds.
void drawViewContent(IViewSite* site, QPainter& painter, const QRect& bounds,
                     const std::function<void(QPainter&, const QRect&)>& paint);

// Internal identity of the library's TarnGraphic.
inline constexpr IID IID_TarnGraphicImpl = qx::guid("9C41B2E7-53D0-4A8E-8F61-2B7D4C0E9A12");

class TarnGraphic final : public ItemObject<TarnGraphic, ITarnGraphic, IViewObjectEx> {
public:
    TarnGraphic();
    ~TarnGraphic() override;

    static TarnGraphic* fromInterface(IUnknown* p);
    bool queryExtra(REFIID iid, void** ppv);

    // --- ITarnGraphic ------------------------------------------------------
    HRESULT get_Buffer(ITarnBuffer** pVal) override;
    HRESULT put_Buffer(ITarnBuffer* newVal) override;
    HRESULT get_Ratio(double* pVal) override;
    HRESULT put_Ratio(double newVal) override;
    HRESULT get_Start(double* pVal) override;
    HRESULT put_Start(double newVal) override;
    HRESULT get_Finish(double* pVal) override;
    HRESULT put_Finish(double newVal) override;
    HRESULT get_Min(double* pVal) override;
    HRESULT put_Min(double newVal) override;
    HRESULT get_Max(double* pVal) override;
    HRESULT put_Max(double newVal) override;
    HRESULT get_RenderType(LONG* pVal) override;
    HRESULT put_RenderType(LONG newVal) override;
    HRESULT get_Data(std::intptr_t* pVal) override;
    HRESULT put_Data(std::intptr_t newVal) override;
    HRESULT put_NumPoints(LONG newVal) override;
    HRESULT get_BufferStartPos(double* pVal) override;
    HRESULT get_BufferFinishPos(double* pVal) override;
    HRESULT get_BufferMinPos(double* pVal) override;
    HRESULT get_BufferMaxPos(double* pVal) override;
    HRESULT get_Visible(LONG* pVal) override;
    HRESULT put_Visible(LONG newVal) override;
    HRESULT Offset(double cx, double cy) override;
    HRESULT OffsetPos(double cxPos, double cyPos) override;
    HRESULT HorPosToValue(double Pos, double* pVal) override;
    HRESULT VertPosToValue(double Pos, double* pVal) override;
    HRESULT VertValueToPos(double Value, double* pVal) override;
    HRESULT HorValueToPos(double Value, double* pVal) override;
    HRESULT get_StartPos(double* pVal) override;
    HRESULT put_StartPos(double newVal) override;
    HRESULT get_FinishPos(double* pVal) override;
    HRESULT put_FinishPos(double newVal) override;
    HRESULT get_MinPos(double* pVal) override;
    HRESULT put_MinPos(double newVal) override;
    HRESULT get_MaxPos(double* pVal) override;
    HRESULT put_MaxPos(double newVal) override;
    HRESULT SetHorScalePos(double StartPos, double FinishPos) override;
    HRESULT SetVertScalePos(double MinPos, double MaxPos) override;
    HRESULT Delete() override;
    HRESULT get_Name(BSTR* pVal) override;
    HRESULT put_Name(BSTR newVal) override;
    HRESULT get_Color(OLE_COLOR* pVal) override;
    HRESULT put_Color(OLE_COLOR newVal) override;
    HRESULT get_HorValueType(LONG* pVal) override;
    HRESULT put_HorValueType(LONG newVal) override;
    HRESULT get_VertValueType(LONG* pVal) override;
    HRESULT put_VertValueType(LONG newVal) override;
    HRESULT TestPoint(double HorPos, double VertPos, LONG* ThisIs) override;
    HRESULT get_Selected(LONG* pVal) override;
    HRESULT put_Selected(LONG newVal) override;
    HRESULT HorzValueToCoords(double dblValue, LONG* pnX, LONG* pnY) override;

    // --- view object -------------------------------------------------------
    HRESULT Draw(QPainter* painter, const QRect& bounds) override;
    HRESULT GetRect(QRect* rect) override;
    HRESULT SetObjectRects(const QRect& pos, const QRect& clip) override;
    HRESULT SetSite(IViewSite* site) override;

    // --- rendering (the buffer's RenderGraphic) ----------------------------
    struct RenderInput {
        double start, finish, min, max;
        LONG renderType;
        QRect rect;
    };
    RenderInput renderInput() const;
    // The point array and its capacity in points (none for render types
    // without bit 0 or 1).
    QPoint* pointArray(std::size_t* capacity);
    // What the last rendering produced: NumPoints as reported, whether the
    // points are min/max pairs, and the number of points written.
    void setRendered(LONG numPoints, bool pairs, std::int64_t written, double ratio, bool setRatio);
    std::int64_t pointsWritten() const { return written_; }
    bool renderedPairs() const { return pairs_; }
    LONG numPoints() const { return numPoints_; }
    const QPoint* points() const { return points_.empty() ? nullptr : points_.data(); }

private:
    void invalidate();
    // Sets a window member to the value at a normalised position.
    HRESULT setFromPos(double& member, double pos, bool horizontal);
    void ensurePointArray(int width, LONG renderType);
    void drawContent(QPainter& p, const QRect& bounds);
    qx::ComPtr<ITarnBuffer> buffer() const;

    qx::ComPtr<ITarnBuffer> buffer_;
    double start_ = 0, finish_ = 0, min_ = 0, max_ = 0;
    double ratio_ = 1.0;
    LONG renderType_ = rgMinMax;
    LONG numPoints_ = 0;
    LONG visible_ = 1;
    LONG selected_ = 0;
    LONG horValueType_ = 0;
    LONG vertValueType_ = 0;
    qx::Bstr name_;
    QRect pos_;
    IViewSite* site_ = nullptr;

    std::vector<QPoint> points_;
    int arrayWidth_ = -1;
    LONG arrayType_ = -1;
    std::int64_t written_ = 0;
    bool pairs_ = false;
};

class TarnGraphics final
    : public CollectionObject<TarnGraphics, ITarnGraphics, ITarnGraphic, IViewObjectEx, IConnectionPointContainer> {
public:
    TarnGraphics();
    ~TarnGraphics() override;

    // --- ITarnGraphics -----------------------------------------------------
    HRESULT get_Item(LONG Index, ITarnGraphic** pVal) override;
    HRESULT get_BuffersStartPos(double* pVal) override;
    HRESULT get_BuffersFinishPos(double* pVal) override;
    HRESULT get_BuffersMinPos(double* pVal) override;
    HRESULT get_BuffersMaxPos(double* pVal) override;
    HRESULT HorizontalAlign(double Value, double Position) override;
    HRESULT VerticalAlign(double Value, double Position) override;
    HRESULT put_StartPos(double newVal) override;
    HRESULT put_FinishPos(double newVal) override;
    HRESULT put_MinPos(double newVal) override;
    HRESULT put_MaxPos(double newVal) override;
    HRESULT get_Start(double* pVal) override;
    HRESULT put_Start(double newVal) override;
    HRESULT get_Finish(double* pVal) override;
    HRESULT put_Finish(double newVal) override;
    HRESULT get_Min(double* pVal) override;
    HRESULT put_Min(double newVal) override;
    HRESULT get_Max(double* pVal) override;
    HRESULT put_Max(double newVal) override;
    HRESULT SetHorScalePos(double StartPos, double FinishPos) override;
    HRESULT SetVertScalePos(double MinPos, double MaxPos) override;
    HRESULT Add(ITarnBuffer* pTarnBuffer, ITarnGraphic** ppGraphic) override;
    HRESULT ClearAll() override;
    HRESULT AddFromFile(BSTR FileName, ITarnGraphic** ppGraphic) override;
    HRESULT get_GraphicsStartPos(double* pVal) override;
    HRESULT get_GraphicsFinishPos(double* pVal) override;
    HRESULT get_GraphicsMinPos(double* pVal) override;
    HRESULT get_GraphicsMaxPos(double* pVal) override;
    HRESULT GetGraphicByPosition(double HorPos, double VertPos, LONG* Index) override;
    HRESULT SelectAll() override;
    HRESULT DeselectAll() override;
    HRESULT Remove(ITarnBuffer* pBuffer, ITarnGraphic* pGraphic) override;
    HRESULT Revise() override;
    HRESULT get_OnlyVisibleGraphics(LONG* pVal) override;
    HRESULT put_OnlyVisibleGraphics(LONG newVal) override;

    // --- view object -------------------------------------------------------
    HRESULT Draw(QPainter* painter, const QRect& bounds) override;
    HRESULT GetRect(QRect* rect) override;
    HRESULT SetObjectRects(const QRect& pos, const QRect& clip) override;
    HRESULT SetSite(IViewSite* site) override;

    // --- connection points (_ITarnGraphicsEvents; nothing is raised) -------
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

private:
    // The graphics of the list (all of them, or only the visible ones while
    // OnlyVisibleGraphics is set), each with a reference.
    std::vector<qx::ComPtr<ITarnGraphic>> graphics(bool consideredOnly) const;
    template <class Get>
    HRESULT extent(double* pVal, bool smallest, Get get);
    template <class Get>
    HRESULT common(double* pVal, Get get);
    template <class Put>
    HRESULT putEach(Put put);
    void invalidate();

    double start_ = 1.0, finish_ = -1.0, min_ = 1.0, max_ = -1.0;
    LONG onlyVisible_ = 0;
    QRect pos_;
    QRect clip_;
    IViewSite* site_ = nullptr;
    qx::ConnectionPoint events_;
};

}  // namespace bufcore
