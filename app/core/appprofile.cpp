/*
 * Builds the registry path of the program's per-user profile and reads and writes strings and
 * 32-bit numbers below it. Two name parts and an optional store pointer share one state object
 * behind a mutex. A read or write takes its store from Store() and its path from SectionKey(), and
 * these lock separately, so a name changed later sends the following accesses to another key.
 */
#include "app/core/appprofile.h"

#include <mutex>

#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace QxAppProfile {
namespace {

struct State {
    std::mutex mutex;
    std::string registryKey{qxres::loadString(IDS_COMPANY_NAME)};
    std::string profileName{qxres::loadString(IDS_PROGRAM_NAME)};
    qx::Registry* store = nullptr;
};

State& state()
{
    // Built on the first call, so the string table is read then and not during static
    // initialisation; the language makes this construction thread-safe.
    static State s;
    return s;
}

}  // namespace

void SetRegistryKey(std::string_view company)
{
    std::lock_guard lock(state().mutex);
    state().registryKey = company;
}

void SetProfileName(std::string_view name)
{
    std::lock_guard lock(state().mutex);
    state().profileName = name;
}

std::string RegistryKey()
{
    std::lock_guard lock(state().mutex);
    return state().registryKey;
}

std::string ProfileName()
{
    std::lock_guard lock(state().mutex);
    return state().profileName;
}

std::string ProfileRoot()
{
    std::lock_guard lock(state().mutex);
    return "Software\\" + state().registryKey + "\\" + state().profileName;
}

std::string SectionKey(std::string_view section)
{
    // ProfileRoot() takes the mutex itself, and std::mutex is not recursive, so this must not run
    // with the lock held.
    std::string key = ProfileRoot();
    if (!section.empty()) {
        key += '\\';
        key += section;
    }
    return key;
}

qx::Registry& Store()
{
    std::lock_guard lock(state().mutex);
    // The lock covers only the pointer. The caller uses the reference after it is released, so a
    // test store must outlive the calls that use it.
    return state().store ? *state().store : qx::Registry::instance();
}

void SetStoreForTests(qx::Registry* store)
{
    std::lock_guard lock(state().mutex);
    state().store = store;
}

std::string GetProfileString(std::string_view section, std::string_view entry, std::string_view defaultValue)
{
    std::string out;
    if (Store().getString(qx::Hive::CurrentUser, SectionKey(section), entry, out) == qx::RegStatus::Ok)
        return out;
    return std::string(defaultValue);
}

bool WriteProfileString(std::string_view section, std::string_view entry, std::string_view value)
{
    return Store().setString(qx::Hive::CurrentUser, SectionKey(section), entry, value) == qx::RegStatus::Ok;
}

std::int32_t GetProfileInt(std::string_view section, std::string_view entry, std::int32_t defaultValue)
{
    const auto v = Store().value(qx::Hive::CurrentUser, SectionKey(section), entry);
    if (!v)
        return defaultValue;
    // Undoes the cast in WriteProfileInt: -1 is stored as 0xFFFFFFFF and comes back as -1.
    if (v->type == qx::RegType::Dword)
        return static_cast<std::int32_t>(v->dword);
    return qx::parseLeadingInt32(v->text);
}

bool WriteProfileInt(std::string_view section, std::string_view entry, std::int32_t value)
{
    return Store().setDword(qx::Hive::CurrentUser, SectionKey(section), entry, static_cast<std::uint32_t>(value)) ==
           qx::RegStatus::Ok;
}

}  // namespace QxAppProfile
