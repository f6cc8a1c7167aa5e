#include "platform/paths/paths.h"

#include "platform/text/text.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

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
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

fs::path settingsDir()
{
    fs::path dir;
    if (std::string q = envValue("QUILLSCAN_HOME"); !q.empty()) {
        dir = q;
    } else if (std::string x = envValue("XDG_CONFIG_HOME"); !x.empty() && fs::path(x).is_absolute()) {
        dir = fs::path(x) / "quillscan";
    } else {
        fs::path home = homeFolder();
        if (home.empty())
            throw fs::filesystem_error("no home folder for the settings",
                                       std::make_error_code(std::errc::no_such_file_or_directory));
        dir = home / ".config" / "quillscan";
    }
    dir = fs::absolute(dir);
    std::error_code ec;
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
    std::string name(prefix.empty() ? std::string_view("quillscan") : prefix);
    // The prefix is a file name: nothing in it may lead elsewhere.
    for (char& c : name)
        if (c == '/' || c == '\\')
            c = '_';
    if (name == "." || name == "..")
        name = "quillscan";
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        return {};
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

std::optional<std::uint64_t> freeDiskSpace(const fs::path& path)
{
    std::error_code ec;
    fs::path p = path.empty() ? fs::current_path(ec) : fs::absolute(path, ec);
    if (ec)
        return std::nullopt;
    p = p.lexically_normal();
    for (;;) {
        if (fs::exists(p, ec)) {
            auto info = fs::space(p, ec);
            if (!ec)
                return static_cast<std::uint64_t>(info.available);
        }
        if (!p.has_relative_path())
            return std::nullopt;
        fs::path parent = p.parent_path();
        if (parent == p)
            return std::nullopt;
        p = parent;
    }
}

fs::path resolveStoredPath(std::string_view stored, const fs::path& base)
{
    std::string s(stored);
    for (char& c : s)
        if (c == '\\')
            c = '/';

    fs::path root;  // empty: relative to base
    std::size_t pos = 0;
    if (s.size() >= 2 && isDriveLetter(s[0]) && s[1] == ':') {
        // "C:/x" is absolute on its drive; "C:x" is relative.
        pos = 2;
        if (s.size() > 2 && s[2] == '/')
            root = "/";
    } else if (!s.empty() && s[0] == '/') {
        root = "/";  // root-relative, UNC names and native absolute paths
    }

    fs::path out = root.empty() ? base : root;
    std::size_t i = pos;
    while (i <= s.size()) {
        std::size_t j = s.find('/', i);
        if (j == std::string::npos)
            j = s.size();
        std::string part = s.substr(i, j - i);
        if (!part.empty() && part != ".")
            out /= part;
        i = j + 1;
    }
    return out;
}

fs::path matchExistingCase(const fs::path& path)
{
    std::error_code ec;
    if (fs::exists(path, ec))
        return path;
    fs::path out = path.root_path();
    bool lost = false;  // once a component matches nothing, keep the rest as given
    for (const auto& part : path.relative_path()) {
        if (!lost) {
            fs::path direct = out / part;
            if (fs::exists(direct, ec)) {
                out = direct;
                continue;
            }
            const std::string want = part.string();
            fs::path found;
            fs::path dir = out.empty() ? fs::path(".") : out;
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
                std::string name = it->path().filename().string();
                if (equalsNoCase(name, want)) {
                    // Prefer the lexically smallest of several matches, so
                    // the choice does not depend on directory order.
                    if (found.empty() || name < found.filename().string())
                        found = it->path();
                }
            }
            ec.clear();
            if (!found.empty()) {
                out = out.empty() ? found.filename() : out / found.filename();
                continue;
            }
            lost = true;
        }
        out /= part;
    }
    return out;
}

}  // namespace qx
