/*
 * Writes and removes the HKEY_CLASSES_ROOT keys that describe a module's classes and type library.
 * Both entry points open a batch on that hive, walk Module::classes() and commit at the end; a
 * failed commit outranks the individual results. They share the helpers versionIndependent and
 * typeLibKey and the "1.0" fallback, so a change to key names on one side must be made on the
 * other, or keys stay behind.
 */
#include "platform/com/registrar.h"

#include <dlfcn.h>

#include <string_view>

#include "platform/registry/registry.h"

namespace qx {

std::string modulePathOf(const void* address)
{
    // dladdr returns 0 when no loaded object contains the address; the path is then empty.
    Dl_info info{};
    if (dladdr(address, &info) != 0 && info.dli_fname)
        return info.dli_fname;
    return {};
}

namespace {

constexpr Hive kRoot = Hive::ClassesRoot;

// "Lib.Thing.1" -> "Lib.Thing".
std::string versionIndependent(std::string_view progId)
{
    // Only an all-digit last part is cut: "Thing.12" becomes "Thing", while "Lib.Thing" and "Lib."
    // come back unchanged.
    auto dot = progId.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < progId.size()) {
        bool digits = true;
        for (char c : progId.substr(dot + 1))
            digits = digits && c >= '0' && c <= '9';
        if (digits)
            return std::string(progId.substr(0, dot));
    }
    return std::string(progId);
}

bool setDefault(Registry& r, const std::string& key, std::string_view text)
{
    return r.setString(kRoot, key, "", text) == RegStatus::Ok;
}

bool registerClass(Registry& r, const ClassEntry& e, const Module& module)
{
    const std::string clsid = formatGuid(e.clsid);
    const std::string clsidKey = "CLSID\\" + clsid;
    const std::string progId = e.progId ? e.progId : "";
    const std::string indep = versionIndependent(progId);
    const std::string desc = e.description ? e.description : "";
    // The address of the create function leads to the file of the binary that holds it.
    const std::string path = modulePathOf(reinterpret_cast<const void*>(e.create));
    bool ok = true;
    if (!progId.empty()) {
        // The &= does not short-circuit, so after a failed write the remaining keys are still
        // attempted. A ProgID without a version equals indep, and both pairs then land on the same
        // key.
        ok &= setDefault(r, progId, desc);
        ok &= setDefault(r, progId + "\\CLSID", clsid);
        ok &= setDefault(r, indep, desc);
        ok &= setDefault(r, indep + "\\CLSID", clsid);
        ok &= setDefault(r, indep + "\\CurVer", progId);
    }
    // ForceRemove: the class key is rebuilt from scratch.
    r.deleteKey(kRoot, clsidKey);
    ok &= setDefault(r, clsidKey, e.clsidDescription ? e.clsidDescription : desc);
    if (!progId.empty()) {
        ok &= setDefault(r, clsidKey + "\\ProgID", progId);
        ok &= setDefault(r, clsidKey + "\\VersionIndependentProgID", indep);
    }
    ok &= r.createKey(kRoot, clsidKey + "\\Programmable") == RegStatus::Ok;
    ok &= setDefault(r, clsidKey + "\\InprocServer32", path);
    ok &= r.setString(kRoot, clsidKey + "\\InprocServer32", "ThreadingModel", "Apartment") == RegStatus::Ok;
    if (e.flags & ClassControl) {
        ok &= r.createKey(kRoot, clsidKey + "\\Control") == RegStatus::Ok;
        ok &= r.createKey(kRoot, clsidKey + "\\Insertable") == RegStatus::Ok;
        ok &= setDefault(r, clsidKey + "\\ToolboxBitmap32", path + ", " + std::to_string(e.toolboxBitmap));
        ok &= setDefault(r, clsidKey + "\\MiscStatus", "0");
        // Written in decimal: the default 0x20191 is stored as 131473.
        ok &= setDefault(r, clsidKey + "\\MiscStatus\\1", std::to_string(e.miscStatus));
        ok &= setDefault(r, clsidKey + "\\Version", "1.0");
    }
    if (module.hasTypeLib())
        ok &= setDefault(r, clsidKey + "\\TypeLib", formatGuid(module.typeLib().libid));
    return ok;
}

std::string typeLibKey(const Module& module) { return "TypeLib\\" + formatGuid(module.typeLib().libid); }

}  // namespace

HRESULT registerModule(const Module& module)
{
    Registry& r = Registry::instance();
    Registry::Batch batch(r, kRoot);
    bool typeLibOk = true;
    if (module.hasTypeLib()) {
        const auto& t = module.typeLib();
        typeLibOk = setDefault(r, typeLibKey(module) + "\\" + (t.version ? t.version : "1.0"),
                               t.helpString ? t.helpString : "");
    }
    bool classesOk = true;
    for (const ClassEntry* e : module.classes())
        classesOk &= registerClass(r, *e, module);
    // Failures rank commit, type library, classes: if a type library write and a class write both
    // fail, SELFREG_E_TYPELIB is returned.
    if (batch.commit() != RegStatus::Ok)
        return SELFREG_E_CLASS;
    if (!typeLibOk)
        return SELFREG_E_TYPELIB;
    return classesOk ? S_OK : SELFREG_E_CLASS;
}

HRESULT unregisterModule(const Module& module)
{
    Registry& r = Registry::instance();
    Registry::Batch batch(r, kRoot);
    // Results of single deletions are ignored, so a key that is already gone does not fail the
    // call; only the commit decides.
    for (const ClassEntry* e : module.classes()) {
        if (e->progId && *e->progId) {
            r.deleteKey(kRoot, e->progId);
            r.deleteKey(kRoot, versionIndependent(e->progId));
        }
        r.deleteKey(kRoot, "CLSID\\" + formatGuid(e->clsid));
    }
    if (module.hasTypeLib()) {
        const auto& t = module.typeLib();
        r.deleteKey(kRoot, typeLibKey(module) + "\\" + (t.version ? t.version : "1.0"));
        // The parent key is shared by all versions under this library id, so it goes only once no
        // version subkey is left.
        if (r.subkeys(kRoot, typeLibKey(module)).empty())
            r.deleteKey(kRoot, typeLibKey(module));
    }
    return batch.commit() == RegStatus::Ok ? S_OK : SELFREG_E_CLASS;
}

}  // namespace qx
