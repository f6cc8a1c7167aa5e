/*
 * Hosts a COM control inside a Qt widget and drives it by dispatch id. CAxCntrItem owns the
 * control: Create obtains it and its window, ConnectSink joins the caller's sink to its events,
 * and Close undoes both in reverse. CAxTraceletDriver borrows the dispatch pointer without a
 * reference, so it must not outlive the control. Its reads convert the answer to a fixed type and
 * fall back to a default on failure, while its writes and plain calls discard the result.
 */
#include "app/display/fftcontrol.h"

#include <QPainter>
#include <QWidget>

#include "platform/com/dispatch.h"
#include "platform/com/object.h"

namespace d = dispid::tracelet;

// ---------------------------------------------------------------------------
// CAxCntrItem

CAxCntrItem::~CAxCntrItem() { Close(); }

// Gives up an earlier control first, so it can be called again. The members are filled only once
// all interfaces and the window are there; until then the local pointers hold the references and
// release them on a failed return.
bool CAxCntrItem::Create(const CLSID& clsid, QWidget* parent)
{
    Close();
    qx::ComPtr<IUnknown> control;
    if (FAILED(
            CoCreateInstance(clsid, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<IUnknown>(), control.putVoid())) ||
        !control)
        return false;
    qx::ComPtr<IDispatch> dispatch = control.as<IDispatch>();
    qx::ComPtr<IControlWindow> windows = control.as<IControlWindow>();
    QWidget* window = nullptr;
    if (!dispatch || !windows || FAILED(windows->CreateControlWindow(parent, &window)) || !window)
        return false;
    m_control = std::move(control);
    m_dispatch = std::move(dispatch);
    m_window = window;
    // Fills the parent at its present size; nothing in this class follows a later resize.
    if (parent)
        window->setGeometry(parent->rect());
    window->show();
    return true;
}

bool CAxCntrItem::ConnectSink(IUnknown* sink)
{
    // Only one connection point and cookie are kept, and overwriting them would lose what Unadvise
    // needs for the old connection. A null sink therefore just disconnects and answers false.
    DisconnectSink();
    auto container = m_control.as<IConnectionPointContainer>();
    if (!container || !sink)
        return false;
    qx::ComPtr<IConnectionPoint> point;
    if (FAILED(container->FindConnectionPoint(DIID__DTraceletEvents, point.put())) || !point)
        return false;
    std::uint32_t cookie = 0;
    if (FAILED(point->Advise(sink, &cookie)))
        return false;
    // The point is kept with the cookie because a cookie means something only to the point that
    // issued it.
    m_point = std::move(point);
    m_cookie = cookie;
    return true;
}

void CAxCntrItem::DisconnectSink()
{
    // Unadvise makes the control let go of its reference to the sink. Clearing both members
    // afterwards makes a repeated call do nothing.
    if (m_point && m_cookie)
        m_point->Unadvise(m_cookie);
    m_point.reset();
    m_cookie = 0;
}

bool CAxCntrItem::Draw(QPainter& painter, const QRect& bounds)
{
    // The drawing interface is asked for on each call; a control without it, or one that fails to
    // draw, gives false.
    auto view = m_control.as<IViewObject>();
    return view && SUCCEEDED(view->Draw(&painter, bounds));
}

// The order matters: the sink goes first, so that events raised while the window is torn down do
// not reach it, and the window goes before the references, since only the control can destroy it.
// Create and the destructor also run this on an empty item.
void CAxCntrItem::Close()
{
    DisconnectSink();
    if (auto windows = m_control.as<IControlWindow>())
        windows->DestroyControlWindow();
    m_window = nullptr;
    m_dispatch.reset();
    m_control.reset();
}

// ---------------------------------------------------------------------------
// CAxTraceletDriver

std::int32_t CAxTraceletDriver::GetInt(DISPID id, std::int32_t fallback) const
{
    // The read and the conversion can each fail, and both answer the fallback. Converting lets the
    // control hold the property in another type: a 16-bit 7 comes back as a 32-bit 7.
    qx::Variant v;
    if (FAILED(qx::dispatchGet(m_control, id, &v)))
        return fallback;
    qx::Variant i;
    if (FAILED(VariantChangeType(&i, &v, 0, VT_I4)))
        return fallback;
    return i.lVal;
}

double CAxTraceletDriver::GetDouble(DISPID id) const
{
    qx::Variant v;
    qx::Variant r;
    // The conversion runs only after a successful read. A failure gives 0.0, which a caller cannot
    // tell from a true zero.
    if (FAILED(qx::dispatchGet(m_control, id, &v)) || FAILED(VariantChangeType(&r, &v, 0, VT_R8)))
        return 0.0;
    return r.dblVal;
}

// The result is dropped, so a refused write goes unnoticed; reading the property back is the way
// to learn whether it took.
void CAxTraceletDriver::Put(DISPID id, const qx::Variant& value) const { qx::dispatchPut(m_control, id, value); }

void CAxTraceletDriver::Call(DISPID id, std::initializer_list<qx::Variant> args) const
{
    qx::dispatchCall(m_control, id, args);
}

qx::ComPtr<ITarnGraphics> CAxTraceletDriver::GetGraphics() const
{
    qx::Variant v;
    qx::ComPtr<ITarnGraphics> graphics;
    // The type tag is checked before the pointer is used, because the variant's fields share
    // storage. QueryInterface gives the result its own reference, independent of the variant's; a
    // control without the interface leaves it empty.
    if (SUCCEEDED(qx::dispatchGet(m_control, d::Graphics, &v)) && v.vt == VT_DISPATCH && v.pdispVal)
        v.pdispVal->QueryInterface(qx::uuid_of<ITarnGraphics>(), graphics.putVoid());
    return graphics;
}

std::int32_t CAxTraceletDriver::GetMouseMode(std::int32_t fallback) const { return GetInt(d::MouseMode, fallback); }
void CAxTraceletDriver::SetMouseMode(std::int32_t mode) const { Put(d::MouseMode, qx::Variant::i4(mode)); }
std::int32_t CAxTraceletDriver::GetGridColor(std::int32_t fallback) const { return GetInt(d::GridColor, fallback); }
void CAxTraceletDriver::SetGridColor(std::int32_t colour) const { Put(d::GridColor, qx::Variant::i4(colour)); }
std::int32_t CAxTraceletDriver::GetBackColor(std::int32_t fallback) const { return GetInt(d::BackColor, fallback); }
void CAxTraceletDriver::SetBackColor(std::int32_t colour) const { Put(d::BackColor, qx::Variant::i4(colour)); }
std::int32_t CAxTraceletDriver::GetGridVisible(std::int32_t fallback) const { return GetInt(d::GridVisible, fallback); }
void CAxTraceletDriver::SetGridVisible(std::int32_t visible) const { Put(d::GridVisible, qx::Variant::i4(visible)); }
void CAxTraceletDriver::SetPersistenceTime(std::int32_t ms) const
{
    Call(d::SetPersistenceTime, {qx::Variant::i4(ms)});
}

void CAxTraceletDriver::EnableCursor(std::int16_t index, std::int32_t enable, IDispatch* graphic) const
{
    // The argument widths, 16 bits for the index and 32 for the flag, follow the control's member.
    Call(d::EnableCursor, {qx::Variant::i2(index), qx::Variant::i4(enable), qx::Variant::dispatch(graphic)});
}

std::int32_t CAxTraceletDriver::IsCursorEnabled(std::int16_t index) const
{
    qx::Variant r;
    qx::Variant i;
    // Needs an argument, so it goes through a call instead of GetInt. A failure reads as 0, the
    // same as a disabled cursor.
    if (FAILED(qx::dispatchCall(m_control, d::IsCursorEnabled, {qx::Variant::i2(index)}, &r)) ||
        FAILED(VariantChangeType(&i, &r, 0, VT_I4)))
        return 0;
    return i.lVal;
}

void CAxTraceletDriver::EnableTrackMode(std::int32_t enable) const
{
    Call(d::EnableTrackMode, {qx::Variant::i4(enable)});
}

std::int32_t CAxTraceletDriver::IsTrackModeEnabled() const
{
    qx::Variant r;
    qx::Variant i;
    if (FAILED(qx::dispatchCall(m_control, d::IsTrackModeEnabled, {}, &r)) ||
        FAILED(VariantChangeType(&i, &r, 0, VT_I4)))
        return 0;
    return i.lVal;
}

qx::ComPtr<IDispatch> CAxTraceletDriver::GetCursor(std::int16_t index) const
{
    IDispatch* cursor = nullptr;
    // The control returns the cursor through a pointer argument that already carries a reference.
    // Attaching takes that reference over; adding another would leak the cursor.
    if (FAILED(qx::dispatchCall(m_control, d::GetCursor, {qx::Variant::i2(index), qx::Variant::dispatchOut(&cursor)})))
        return {};
    return qx::ComPtr<IDispatch>::attach(cursor);
}

void CAxTraceletDriver::DetachCursorForRemovedChannel(IDispatch* buffer) const
{
    Call(d::DetachCursorForRemovedChannel, {qx::Variant::dispatch(buffer)});
}

void CAxTraceletDriver::SetPrinting(std::int32_t printing) const { Call(d::SetPrinting, {qx::Variant::i4(printing)}); }

// The getters from here on offer no fallback of the caller's choosing: 0 also stands for a failed
// read, so a caller that divides by a step or a division count must test it first.
std::int32_t CAxTraceletDriver::GetReadyState() const { return GetInt(d::ReadyState, 0); }
double CAxTraceletDriver::GetStart() const { return GetDouble(d::Start); }
double CAxTraceletDriver::GetFinish() const { return GetDouble(d::Finish); }
double CAxTraceletDriver::GetHorStep() const { return GetDouble(d::HorStep); }
void CAxTraceletDriver::SetHorStep(double step) const { Put(d::HorStep, qx::Variant::r8(step)); }
double CAxTraceletDriver::GetVertStep() const { return GetDouble(d::VertStep); }
void CAxTraceletDriver::SetVertStep(double step) const { Put(d::VertStep, qx::Variant::r8(step)); }
std::int32_t CAxTraceletDriver::GetNumVertDiv() const { return GetInt(d::NumVertDiv, 0); }
void CAxTraceletDriver::SetNumVertDiv(std::int32_t n) const { Put(d::NumVertDiv, qx::Variant::i4(n)); }
std::int32_t CAxTraceletDriver::GetNumHorDiv() const { return GetInt(d::NumHorDiv, 0); }
void CAxTraceletDriver::SetNumHorDiv(std::int32_t n) const { Put(d::NumHorDiv, qx::Variant::i4(n)); }
// Positions are set through methods of the control, not properties, so these two use Call where
// the steps use Put.
void CAxTraceletDriver::SetVertPosition(double position) const
{
    Call(d::SetVertPosition, {qx::Variant::r8(position)});
}
void CAxTraceletDriver::SetHorPosition(double position) const { Call(d::SetHorPosition, {qx::Variant::r8(position)}); }

std::int32_t CAxTraceletDriver::AddGraphicFromFile(const std::string& fileName) const
{
    qx::Variant r;
    qx::Variant name;
    // The tag and the string are set together, because the receiver reads the string only by its
    // tag.
    name.vt = VT_BSTR;
    name.bstrVal = qx::bstrFromUtf8(fileName);
    if (FAILED(qx::dispatchCall(m_control, d::AddGraphicFromFile, {name}, &r)))
        return 0;
    qx::Variant i;
    // A failed call and an answer that is not convertible to a number both give 0.
    return SUCCEEDED(VariantChangeType(&i, &r, 0, VT_I4)) ? i.lVal : 0;
}

void CAxTraceletDriver::AboutBox() const { Call(d::AboutBox, {}); }
