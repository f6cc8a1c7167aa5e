// The component libraries of the program and the classes each serves, and
// the loading of a serving library on first use.
#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/com/object.h"
#include "platform/module/library.h"

namespace qx {

namespace {

struct ServedClass {
    CLSID clsid;
    const char* module;
};

// Every creatable class of the program's component libraries. The test of
// the component libraries checks this table against their class ids.
constexpr ServedClass kServedClasses[] = {
    // The signal-buffer library.
    {guid("1E523EB0-5712-11D2-9578-966404F3F75A"), "bufcore"},  // TarnBuffer
    {guid("1E523EB2-5712-11D2-9578-966404F3F75A"), "bufcore"},  // TarnGraphic
    {guid("1E523ECC-5712-11D2-9578-966404F3F75A"), "bufcore"},  // Global
    {guid("1E523EBE-5712-11D2-9578-966404F3F75A"), "bufcore"},  // TarnGraphics
    {guid("1E523EBC-5712-11D2-9578-966404F3F75A"), "bufcore"},  // TarnBuffers
    {guid("1E523ECA-5712-11D2-9578-966404F3F75A"), "bufcore"},  // TarnPoints
    {guid("1E523EC8-5712-11D2-9578-966404F3F75A"), "bufcore"},  // TarnPoint
    {guid("1E523EC0-5712-11D2-9578-966404F3F75A"), "bufcore"},  // TarnParameter
    {guid("1E523EC2-5712-11D2-9578-966404F3F75A"), "bufcore"},  // TarnParameters
    {guid("1E523EB6-5712-11D2-9578-966404F3F75A"), "bufcore"},  // Cycles
    {guid("1E523EB4-5712-11D2-9578-966404F3F75A"), "bufcore"},  // Cycle
    {guid("1E523EB8-5712-11D2-9578-966404F3F75A"), "bufcore"},  // Range
    {guid("1E523EBA-5712-11D2-9578-966404F3F75A"), "bufcore"},  // Ranges
    {guid("1E523EC4-5712-11D2-9578-966404F3F75A"), "bufcore"},  // Record
    {guid("1E523EC6-5712-11D2-9578-966404F3F75A"), "bufcore"},  // Records
    // The spectrum library.
    {guid("714598CD-558A-11D2-9578-AF8C970BF555"), "spectro"},  // Spectro
    // The spectrum display control library.
    {guid("FBAAF305-86A7-11D1-A79D-006097053D74"), "tracelet"},  // Tracelet control
    {guid("5E7B1625-4F18-11D2-81DC-006097053D74"), "tracelet"},  // its property page
    // The equation parser.
    {guid("0BE43D7F-AA8F-11D4-BCE8-00500473F56B"), "eqparser"},  // EquationParser
};

// A loaded serving library: it is never unloaded (DllCanUnloadNow is
// answered, never acted on), so its entry point stays valid.
struct Server {
    Library library;
    DllGetClassObjectFn getClassObject = nullptr;
};

std::mutex& serversLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// Never destroyed: objects of the libraries may outlive static teardown.
std::map<std::string, Server>& servers()
{
    static auto* map = new std::map<std::string, Server>;
    return *map;
}

// The entry point of the serving library, loading it when needed; null when
// it cannot be loaded or exports none.
DllGetClassObjectFn serverEntry(const char* module)
{
    {
        std::lock_guard g(serversLock());
        auto it = servers().find(module);
        if (it != servers().end())
            return it->second.getClassObject;
    }
    // Loaded outside the lock: the library's initialisation may create
    // components itself.
    Library lib = Library::load(module, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    auto fn = lib.function<DllGetClassObjectFn>("DllGetClassObject");
    if (!fn)
        return nullptr;  // tried again on the next creation
    std::lock_guard g(serversLock());
    auto [it, added] = servers().try_emplace(module);
    if (added) {
        it->second.library = std::move(lib);
        it->second.getClassObject = fn;
    }
    return it->second.getClassObject;
}

}  // namespace

const char* servingModule(REFCLSID clsid)
{
    for (const ServedClass& c : kServedClasses)
        if (c.clsid == clsid)
            return c.module;
    return nullptr;
}

// The class factory of a served class; REGDB_E_CLASSNOTREG when no library
// serves it, CO_E_DLLNOTFOUND when its library cannot be loaded.
HRESULT servedClassObject(REFCLSID clsid, REFIID iid, void** ppv)
{
    const char* module = servingModule(clsid);
    if (!module)
        return REGDB_E_CLASSNOTREG;
    DllGetClassObjectFn entry = serverEntry(module);
    if (!entry)
        return CO_E_DLLNOTFOUND;
    return entry(clsid, iid, ppv);
}

}  // namespace qx
