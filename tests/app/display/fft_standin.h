#pragma once
// A recording stand-in of the spectrum display control, registered under a
// class id of its own (fft_standin.cpp), for the tests where the order
// of the view's calls is the point: every dispatch call, every paint of its
// window. Properties keep what was put; it has no graphics collection and no
// event connection point. And a cursor whose level cannot be read.
#include <QPaintEvent>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "displaycontrol/include/tracelet.h"
#include "platform/com/dispatch.h"
#include "platform/com/object.h"
#include "platform/text/text.h"

namespace spectrumtest {

inline constexpr CLSID CLSID_StandInTracelet = qx::guid("7A1C5E20-3B44-4F6A-9D21-5C0E7B9A1F02");

// What the stand-ins did, in order ("persist -1", "paint", ...).
inline std::vector<std::string>& StandInLog()
{
    static std::vector<std::string> log;
    return log;
}

class StandInWindow final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { StandInLog().push_back("paint"); }
};

class StandInControl final : public qx::ComObject<StandInControl, IDispatch, IControlWindow> {
public:
    HRESULT Invoke(DISPID dispid, REFIID, LCID, std::uint16_t flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   std::uint32_t*) override
    {
        namespace d = dispid::tracelet;
        const auto arg = [params](std::uint32_t i) -> std::int32_t {
            if (!params || i >= params->cArgs)
                return 0;
            qx::Variant v;
            VariantChangeType(&v, &params->rgvarg[params->cArgs - 1 - i], 0, VT_I4);
            return v.lVal;
        };
        if (flags & DISPATCH_PROPERTYPUT) {
            m_props[dispid] = arg(0);
            StandInLog().push_back(qx::format("put %d %d", dispid, arg(0)));
            return S_OK;
        }
        if (flags & DISPATCH_PROPERTYGET) {
            if (dispid == d::Graphics) {
                if (result) {
                    result->vt = VT_DISPATCH;
                    result->pdispVal = nullptr;
                }
                return S_OK;
            }
            if (result) {
                result->vt = VT_I4;
                result->lVal = m_props.count(dispid) ? m_props[dispid] : 0;
            }
            return S_OK;
        }
        switch (dispid) {
            case d::SetPersistenceTime:
                StandInLog().push_back(qx::format("persist %d", arg(0)));
                return S_OK;
            case d::EnableCursor:
                m_cursor[arg(0) & 1] = arg(1) != 0;
                StandInLog().push_back(qx::format("cursor %d %d", arg(0), arg(1)));
                return S_OK;
            case d::IsCursorEnabled:
                if (result) {
                    result->vt = VT_BOOL;
                    result->boolVal = m_cursor[arg(0) & 1] ? VARIANT_TRUE : VARIANT_FALSE;
                }
                return S_OK;
            case d::SetPrinting:
                StandInLog().push_back(qx::format("printing %d", arg(0)));
                return S_OK;
            default:
                StandInLog().push_back(qx::format("call %d", dispid));
                return S_OK;
        }
    }

    HRESULT CreateControlWindow(QWidget* parent, QWidget** window) override
    {
        m_window = new StandInWindow(parent);
        if (window)
            *window = m_window;
        return S_OK;
    }
    HRESULT GetControlWindow(QWidget** window) override
    {
        *window = m_window;
        return m_window ? S_OK : S_FALSE;
    }
    HRESULT DestroyControlWindow() override
    {
        delete m_window;
        m_window = nullptr;
        return S_OK;
    }

private:
    std::map<DISPID, std::int32_t> m_props;
    bool m_cursor[2] = {false, false};
    QWidget* m_window = nullptr;
};

// A shown cursor at 1.5 kHz whose level cannot be read.
class UnreadableCursor final : public qx::ComObject<UnreadableCursor, ITraceletCursor> {
public:
    HRESULT get_Position(double* v) override { return qx::valueOut(v, 1500.0); }
    HRESULT get_PositionString(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Value(double*) override { return E_FAIL; }
    HRESULT get_ValueString(BSTR*) override { return E_FAIL; }
    HRESULT get_Visible(VARIANT_BOOL* v) override { return qx::valueOut(v, VARIANT_TRUE); }
    HRESULT get_Color(OLE_COLOR* v) override { return qx::valueOut(v, OLE_COLOR(0x0000FF)); }
    HRESULT get_Graphic(ITarnGraphic** v) override
    {
        *v = nullptr;
        return S_FALSE;
    }
};

}  // namespace spectrumtest
