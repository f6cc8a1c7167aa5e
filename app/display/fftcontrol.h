#pragma once
// How the spectrum view holds and drives its display control.
//
// CAxCntrItem holds the control: created by class id through the component
// layer (which loads the control's library beside the program; the program
// never links it), its window made through IControlWindow as a child of
// the view, its event connection (the view's sink on the control's
// connection point for _DTraceletEvents) and its closing. "Active" means
// the control's window exists.
//
// CAxTraceletDriver calls the control's dispatch interface by dispatch id
// with the types of its members. It is a thin object over a borrowed
// pointer: make one for an operation and drop it. A call that fails (no
// control, a control that lacks the member) changes nothing and a getter
// answers the default it is given.
//
// Threads: the GUI thread only.
#include <QPointer>
#include <QRect>
#include <cstdint>
#include <string>

#include "displaycontrol/include/tracelet.h"
#include "platform/com/com.h"

class QPainter;
class QWidget;

class CAxCntrItem {
public:
    CAxCntrItem() = default;
    ~CAxCntrItem();
    CAxCntrItem(const CAxCntrItem&) = delete;
    CAxCntrItem& operator=(const CAxCntrItem&) = delete;

    // Creates the control of class `clsid` and its window inside `parent`,
    // filling it. False, holding nothing, when the class, its library, its
    // dispatch interface or its window cannot be had.
    bool Create(const CLSID& clsid, QWidget* parent);
    bool Exists() const { return static_cast<bool>(m_dispatch); }
    // The control's window exists (the view's "in-place active" state).
    bool IsActive() const { return !m_window.isNull(); }
    IDispatch* Dispatch() const { return m_dispatch.get(); }
    QWidget* Window() const { return m_window.data(); }

    // Connects `sink` to the control's events; false when the control has
    // no such connection point or refuses the sink.
    bool ConnectSink(IUnknown* sink);
    void DisconnectSink();
    bool IsSinkConnected() const { return m_cookie != 0; }

    // The control paints itself into `painter` at `bounds` (device pixels).
    bool Draw(QPainter& painter, const QRect& bounds);

    // Disconnects the sink, destroys the window and releases the control.
    void Close();

private:
    qx::ComPtr<IUnknown> m_control;
    qx::ComPtr<IDispatch> m_dispatch;
    QPointer<QWidget> m_window;
    qx::ComPtr<IConnectionPoint> m_point;
    std::uint32_t m_cookie = 0;
};

class CAxTraceletDriver {
public:
    explicit CAxTraceletDriver(IDispatch* control) : m_control(control) {}
    bool Exists() const { return m_control != nullptr; }

    // The members the program calls.
    qx::ComPtr<ITarnGraphics> GetGraphics() const;
    std::int32_t GetMouseMode(std::int32_t fallback = 0) const;
    void SetMouseMode(std::int32_t mode) const;
    std::int32_t GetGridColor(std::int32_t fallback = 0) const;
    void SetGridColor(std::int32_t colour) const;
    std::int32_t GetBackColor(std::int32_t fallback = 0) const;
    void SetBackColor(std::int32_t colour) const;
    // Booleans of the control arrive as -1 or 0.
    std::int32_t GetGridVisible(std::int32_t fallback = 1) const;
    void SetGridVisible(std::int32_t visible) const;
    void SetPersistenceTime(std::int32_t ms) const;
    void EnableCursor(std::int16_t index, std::int32_t enable, IDispatch* graphic) const;
    std::int32_t IsCursorEnabled(std::int16_t index) const;
    void EnableTrackMode(std::int32_t enable) const;
    std::int32_t IsTrackModeEnabled() const;
    // The cursor's dispatch interface with a reference for the caller, or
    // null.
    qx::ComPtr<IDispatch> GetCursor(std::int16_t index) const;
    void DetachCursorForRemovedChannel(IDispatch* buffer) const;
    void SetPrinting(std::int32_t printing) const;

    // Members the program does not call.
    std::int32_t GetReadyState() const;
    double GetStart() const;
    double GetFinish() const;
    double GetHorStep() const;
    void SetHorStep(double step) const;
    double GetVertStep() const;
    void SetVertStep(double step) const;
    std::int32_t GetNumVertDiv() const;
    void SetNumVertDiv(std::int32_t n) const;
    std::int32_t GetNumHorDiv() const;
    void SetNumHorDiv(std::int32_t n) const;
    void SetVertPosition(double position) const;
    void SetHorPosition(double position) const;
    std::int32_t AddGraphicFromFile(const std::string& fileName) const;
    void AboutBox() const;

private:
    std::int32_t GetInt(DISPID id, std::int32_t fallback) const;
    double GetDouble(DISPID id) const;
    void Put(DISPID id, const qx::Variant& value) const;
    void Call(DISPID id, std::initializer_list<qx::Variant> args) const;

    IDispatch* m_control;
};
