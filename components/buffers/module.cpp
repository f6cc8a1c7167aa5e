// The Bufcore module: its type library and the server entry points.
#include "components/buffers/framework.h"
#include "platform/com/object.h"
#include "platform/com/registrar.h"
#include "platform/module/moduleversion.h"

namespace bufcore {

namespace {
struct TypeLibSetup {
    TypeLibSetup() { qx::currentModule().setTypeLib({LIBID_Bufcore, "Bufcore 1.0 Type Library", "1.0"}); }
} typeLibSetup;
}  // namespace

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv)
{
    return qx::currentModule().getClassObject(clsid, iid, ppv);
}

// Answered, never acted on: a component library is not unloaded while the
// process runs.
HRESULT DllCanUnloadNow() { return qx::currentModule().canUnloadNow(); }

HRESULT DllRegisterServer() { return qx::registerModule(qx::currentModule()); }

HRESULT DllUnregisterServer() { return qx::unregisterModule(qx::currentModule()); }

}  // namespace bufcore

// The server entry points under their plain names, as the component layer
// and a registration tool look them up in this library.
extern "C" {
QX_COM_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv)
{
    return bufcore::DllGetClassObject(clsid, iid, ppv);
}
QX_COM_API HRESULT DllCanUnloadNow() { return bufcore::DllCanUnloadNow(); }
QX_COM_API HRESULT DllRegisterServer() { return bufcore::DllRegisterServer(); }
QX_COM_API HRESULT DllUnregisterServer() { return bufcore::DllUnregisterServer(); }
}

// The library's version.
QX_DEFINE_SUITE_FILE_VERSION()
