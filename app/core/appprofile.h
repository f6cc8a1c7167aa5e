#pragma once
// The application profile: the per-user registry key
// HKEY_CURRENT_USER\Software\<registry key>\<profile name>, below which the
// program keeps its preferences ("Application"), its recent files and the
// last configuration ("Last configuration"). A section name with '\' in it
// is a nested key, as with the profile functions of the window framework.
#include <cstdint>
#include <string>
#include <string_view>

namespace qx {
class Registry;
}

namespace QxAppProfile {

// Set once at start-up, before the profile is used. Until then the registry
// key is the company name and the profile name the program name of the
// string table.
void SetRegistryKey(std::string_view company);
void SetProfileName(std::string_view name);
std::string RegistryKey();
std::string ProfileName();
// "Software\<registry key>\<profile name>"
std::string ProfileRoot();
// ProfileRoot() + "\" + section
std::string SectionKey(std::string_view section);

// The store the profile lives in (the process-wide registry unless a test
// installs another one; nullptr restores the default).
qx::Registry& Store();
void SetStoreForTests(qx::Registry* store);

// String values of the profile; the default when the value is absent or
// holds a number.
std::string GetProfileString(std::string_view section, std::string_view entry, std::string_view defaultValue = {});
// True when the value was stored.
bool WriteProfileString(std::string_view section, std::string_view entry, std::string_view value);
// A number value (or the leading number of a string value), else the default.
std::int32_t GetProfileInt(std::string_view section, std::string_view entry, std::int32_t defaultValue);
bool WriteProfileInt(std::string_view section, std::string_view entry, std::int32_t value);

}  // namespace QxAppProfile
