// Hosting of the program's controls: a control is a component object whose
// window is a widget. A host creates the control by class id, asks it for
// IControlWindow, lets it create its window inside the host's widget and then
// drives it by dispatch id; the control's events reach the host's dispatch
// sink through the control's connection point.
//
// The control object and its window have separate lifetimes: the control
// owns its window and destroys it when the last reference goes; a window
// destroyed with its parent first leaves the control windowless (it then
// paints nowhere and reports an empty client area).
#pragma once

#include "platform/com/com.h"

class QPainter;
class QRect;
class QWidget;

struct IControlWindow : IUnknown {
    // Creates the control's window as a child of `parent` (null: a top-level
    // window) and hands it out (owned by the control); E_UNEXPECTED when the
    // control has a window already.
    virtual HRESULT CreateControlWindow(QWidget* parent, QWidget** window) = 0;
    // The control's window; null and S_FALSE when it has none.
    virtual HRESULT GetControlWindow(QWidget** window) = 0;
    // Destroys the control's window (S_FALSE when it has none).
    virtual HRESULT DestroyControlWindow() = 0;

protected:
    ~IControlWindow() = default;
};
QX_DECLARE_INTERFACE(IControlWindow, IUnknown, "6B0C1E10-7C41-4D2A-9E55-3F0A1C7D2B01");
