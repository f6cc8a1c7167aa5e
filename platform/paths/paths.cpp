/*
 * Resolves the per-user settings folder and makes private temporary folders. The two names given
 * to setSettingsNames sit in one mutex-guarded record; settingsDir and makeTempDir copy them out
 * under the lock and do their file work without it. settingsDir reads the environment afresh on
 * each call, so a changed variable counts from the next call on, and it throws until a usable
 * folder name has been set.
 */
#include "platform/paths/paths.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace fs = std::filesystem;

namespace qx {

namespace {

std::string envValue(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

fs::path homeFolder()
{
    std::string h = envValue("HOME");
    if (!h.empty())
        return h;
    // The account database is asked only when HOME is unset or empty.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

struct SettingsNames {
    std::mutex lock;
    std::string homeVariable;
    std::string folderName;
};

SettingsNames& settingsNames()
{
    static auto* names = new SettingsNames;  // never destroyed: used until the very end
    return *names;
}

// The folder name, and the home variable's name; the folder name is empty
// until the program named them.
std::pair<std::string, std::string> namesNow()
{
    SettingsNames& n = settingsNames();
    std::lock_guard g(n.lock);
    return {n.folderName, n.homeVariable};
}
}  // namespace

void setSettingsNames(std::string_view homeVariable, std::string_view folderName)
{
    SettingsNames& n = settingsNames();
    std::lock_guard g(n.lock);
    n.homeVariable = homeVariable;
    n.folderName = folderName;
}

fs::path settingsDir()
{
    const auto [folder, variable] = namesNow();
    // A folder name that could lead elsewhere is no name.
    if (folder.empty() || folder == "." || folder == ".." || folder.find('/') != std::string::npos)
        throw fs::filesystem_error("the program has not named its settings folder",
                                   std::make_error_code(std::errc::invalid_argument));
    fs::path dir;
    // This variable's value is the folder itself, with no folder name added. It may be relative,
    // since the result is made absolute against the working directory below.
    if (std::string q = variable.empty() ? std::string() : envValue(variable.c_str()); !q.empty()) {
        dir = q;
    } else if (std::string x = envValue("XDG_CONFIG_HOME"); !x.empty() && fs::path(x).is_absolute()) {
        // A relative XDG_CONFIG_HOME is ignored and the folder below the home is used.
        dir = fs::path(x) / folder;
    } else {
        fs::path home = homeFolder();
        if (home.empty())
            throw fs::filesystem_error("no home folder for the settings",
                                       std::make_error_code(std::errc::no_such_file_or_directory));
        dir = home / ".config" / folder;
    }
    dir = fs::absolute(dir);
    std::error_code ec;
    // A folder that already exists keeps its mode; 0700 is set only on one created here.
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec)
            throw fs::filesystem_error("cannot create the settings folder", dir, ec);
        ::chmod(dir.c_str(), 0700);
    }
    return dir;
}

fs::path windowsDirectory() { return settingsDir(); }

fs::path makeTempDir(std::string_view prefix, std::error_code& ec)
{
    ec.clear();
    std::string name(prefix);
    if (name.empty())
        name = namesNow().first;
    if (name.empty())
        name = "tmp";
    // The prefix is a file name: nothing in it may lead elsewhere.
    for (char& c : name)
        if (c == '/' || c == '\\')
            c = '_';
    if (name == "." || name == "..")
        name = "tmp";
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        return {};
    // mkdtemp replaces the six X in place, so it needs a writable string of its own. The prefix
    // "a/b" has become "a_b-XXXXXX" here.
    std::string tmpl = (base / (name + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) {
        ec = std::error_code(errno, std::generic_category());
        return {};
    }
    return tmpl;  // mkdtemp creates with mode 0700
}

fs::path makeTempDir(std::string_view prefix)
{
    std::error_code ec;
    return makeTempDir(prefix, ec);
}

}  // namespace qx
