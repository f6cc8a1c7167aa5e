// Self-registration: writes the registration keys of a module's classes and
// type library into the registry store (HKEY_CLASSES_ROOT), and removes them.
// The keys are informational: class ids are created through the class table
// alone and no path read from these keys is ever loaded.
//
// For each class: "<ProgID>" (default: description; CLSID), "<ProgID without
// the version>" (the same plus CurVer), and "CLSID\{clsid}" (removed whole
// before it is written): description, ProgID, VersionIndependentProgID,
// Programmable, InprocServer32 = the module's file path with ThreadingModel
// "Apartment", TypeLib; controls also Control, Insertable, ToolboxBitmap32,
// MiscStatus and Version. The type library: "TypeLib\{libid}\<version>".
#pragma once

#include <string>

#include "platform/com/object.h"

namespace qx {

// The path of the shared object (or program) that holds `address`.
QX_COM_API std::string modulePathOf(const void* address);

// S_OK, or SELFREG_E_CLASS / SELFREG_E_TYPELIB when a key cannot be written.
QX_COM_API HRESULT registerModule(const Module& module);
// Removes what registerModule wrote; S_OK also when nothing was there.
QX_COM_API HRESULT unregisterModule(const Module& module);

}  // namespace qx
