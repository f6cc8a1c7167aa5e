// The Tracelet library as a component server: its classes (the control and
// its property page), self-registration, the about box and the property
// page.
#include "displaycontrol/traceletctrl.h"
#include "platform/com/registrar.h"
#include "platform/module/moduleversion.h"
#include "platform/ui/dialog.h"

namespace tracelet {

namespace {

constexpr qx::ui::ControlDef kPageControls[] = {
    {201, qx::ui::Ctl::CheckBox, "Grid", 14, 15, 60, 10, 0},
};
constexpr qx::ui::DialogTemplate kPropPage{200, "General", 250, 62, kPageControls};

// The property page: one check box that no property is bound to, so that
// applying the page changes nothing.
class PropPageWindow final : public qx::ui::Page {
public:
    explicit PropPageWindow(QWidget* parent) : Page(&kPropPage, parent) {}
};

}  // namespace

// ---------------------------------------------------------------------------
class TraceletPropPage final : public qx::ComObject<TraceletPropPage, IControlWindow> {
public:
    ~TraceletPropPage() override { DestroyControlWindow(); }

    HRESULT CreateControlWindow(QWidget* parent, QWidget** window) override
    {
        if (window)
            *window = nullptr;
        if (window_)
            return E_UNEXPECTED;
        auto* page = new PropPageWindow(parent);
        page->create();
        window_ = page;
        if (window)
            *window = page;
        return S_OK;
    }
    HRESULT GetControlWindow(QWidget** window) override
    {
        if (!window)
            return E_POINTER;
        *window = window_.data();
        return window_ ? S_OK : S_FALSE;
    }
    HRESULT DestroyControlWindow() override
    {
        if (!window_)
            return S_FALSE;
        delete window_.data();
        return S_OK;
    }

private:
    QPointer<QWidget> window_;
};

}  // namespace tracelet

// ---------------------------------------------------------------------------
// Classes.

namespace {
using tracelet::TraceletCtrl;
using tracelet::TraceletPropPage;

// Recompose on resize, can't link inside, inside-out, activate when visible,
// set client site first, ignore activate-when-visible.
constexpr std::uint32_t kControlMiscStatus = 0xA0191;

qx::ClassEntry controlEntry{CLSID_Tracelet,
                            &TraceletCtrl::classCreate,
                            "TRACELET.TraceletCtrl.1",
                            "Tracelet Control",
                            nullptr,
                            qx::ClassControl,
                            &qx::currentModule(),
                            kControlMiscStatus,
                            1};
const qx::ClassRegistration controlRegistration{controlEntry};

qx::ClassEntry pageEntry{CLSID_TraceletPropPage,
                         &TraceletPropPage::classCreate,
                         "TRACELET.TraceletPropPage.1",
                         "Tracelet Property Page",
                         nullptr,
                         qx::ClassNone,
                         &qx::currentModule()};
const qx::ClassRegistration pageRegistration{pageEntry};

void describeTypeLib()
{
    qx::currentModule().setTypeLib({LIBID_TRACELETLib, "Tracelet ActiveX Control module", "1.0"});
}
}  // namespace

// The server entry points under their plain names.
extern "C" {
QX_COM_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv)
{
    return qx::currentModule().getClassObject(clsid, iid, ppv);
}
QX_COM_API HRESULT DllCanUnloadNow() { return qx::currentModule().canUnloadNow(); }
QX_COM_API HRESULT DllRegisterServer()
{
    describeTypeLib();
    return qx::registerModule(qx::currentModule());
}
QX_COM_API HRESULT DllUnregisterServer()
{
    describeTypeLib();
    return qx::unregisterModule(qx::currentModule());
}
}

// The library's version.
QX_DEFINE_SUITE_FILE_VERSION()
