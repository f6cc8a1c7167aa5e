#include "platform/module/library.h"

#include "platform/text/text.h"

#include <link.h>

#include <system_error>

namespace qx {

namespace {

bool plainNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string loaderMessage()
{
    const char* e = dlerror();
    return e ? std::string(e) : std::string("unknown loader error");
}

std::filesystem::path pathOfHandle(void* handle)
{
    if (!handle)
        return {};
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name)
        return {};
    // A library found through a program's run path is recorded as
    // ".../bin/../lib/quillscan/lib<name>.so": shown resolved.
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(map->l_name, ec);
    return ec ? std::filesystem::path(map->l_name) : resolved;
}

// Path of a loaded object whose file is named `file`, as the loader
// recorded it; empty when there is none. Walks the loaded objects only: no
// folder is searched.
std::string loadedObjectNamed(const std::string& file)
{
    struct Search {
        const std::string* file;
        std::string found;
    } search{&file, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            if (!info->dlpi_name || !*info->dlpi_name)
                return 0;
            const std::string_view name(info->dlpi_name);
            const auto slash = name.rfind('/');
            if (slash == std::string_view::npos || name.substr(slash + 1) != *s->file)
                return 0;
            s->found = name;
            return 1;
        },
        &search);
    return search.found;
}

// Handle of an already loaded module, taking a reference; nullptr when the
// module is not in the process. Tries the file of the library directory,
// then any loaded object of that file name (a driver loaded from the driver
// switcher's folder). With RTLD_NOLOAD nothing is ever loaded, and the names
// given are paths (never bare names), so no folder is searched either.
void* noLoadHandle(const std::string& file)
{
    if (file.empty())
        return nullptr;
    const int flags = RTLD_NOW | RTLD_NOLOAD;
    if (void* h = dlopen((libraryDirectory() / file).c_str(), flags))
        return h;
    dlerror();
    const std::string loaded = loadedObjectNamed(file);
    if (loaded.empty())
        return nullptr;
    void* h = dlopen(loaded.c_str(), flags);
    if (!h)
        dlerror();
    return h;
}

}  // namespace

std::filesystem::path libraryDirectory()
{
    static const std::filesystem::path dir = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&libraryDirectory), &info) == 0 || !info.dli_fname)
            return std::filesystem::path();
        std::error_code ec;
        auto file = std::filesystem::canonical(info.dli_fname, ec);
        if (ec)
            return std::filesystem::path();
        return file.parent_path();
    }();
    return dir;
}

std::string moduleFileName(std::string_view name)
{
    constexpr std::string_view dll = ".dll";
    if (name.size() > dll.size() && equalsNoCase(name.substr(name.size() - dll.size()), dll))
        name.remove_suffix(dll.size());
    if (name.empty())
        return {};
    std::string out = "lib";
    for (char c : name) {
        if (!plainNameChar(c))
            return {};
        out += asciiToLower(c);
    }
    out += ".so";
    return out;
}

bool isLoaded(std::string_view moduleName)
{
    void* h = noLoadHandle(moduleFileName(moduleName));
    if (!h)
        return false;
    dlclose(h);
    return true;
}

std::filesystem::path loadedModulePath(std::string_view moduleName)
{
    void* h = noLoadHandle(moduleFileName(moduleName));
    if (!h)
        return {};
    auto p = pathOfHandle(h);
    dlclose(h);
    return p;
}

// ---------------------------------------------------------------------------
Library::~Library() { close(); }

Library::Library(Library&& other) noexcept
    : handle_(other.handle_), error_(other.error_), errorText_(std::move(other.errorText_))
{
    other.handle_ = nullptr;
    other.error_ = Error::None;
}

Library& Library::operator=(Library&& other) noexcept
{
    if (this != &other) {
        close();
        handle_ = other.handle_;
        error_ = other.error_;
        errorText_ = std::move(other.errorText_);
        other.handle_ = nullptr;
        other.error_ = Error::None;
    }
    return *this;
}

void Library::close()
{
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

void Library::fail(Error error, const std::string& shown, const std::string& why)
{
    error_ = error;
    errorText_ = "Library \"" + shown + "\"" + why;
}

Library Library::load(std::string_view moduleName, int flags)
{
    Library lib;
    const std::string shown(moduleName);
    const std::string file = moduleFileName(moduleName);
    if (file.empty()) {
        lib.fail(Error::InvalidName, shown, " is not a valid module name");
        return lib;
    }
    const auto dir = libraryDirectory();
    if (dir.empty()) {
        lib.fail(Error::NotFound, shown, " not found (library directory unknown)");
        return lib;
    }
    const auto full = dir / file;
    openFile(lib, full, shown, " (" + full.string() + ")", flags);
    return lib;
}

Library Library::loadPath(const std::filesystem::path& path, int flags)
{
    Library lib;
    const std::string shown = path.string();
    if (!path.is_absolute()) {
        lib.fail(Error::InvalidName, shown, " is not an absolute path");
        return lib;
    }
    openFile(lib, path, shown, {}, flags);
    return lib;
}

// Opens an absolute library file that the caller has vetted. Only the
// ordinary binding and scope flags are honoured.
void Library::openFile(Library& lib, const std::filesystem::path& file, const std::string& shown,
                       const std::string& where, int flags)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        lib.fail(Error::NotFound, shown, " not found" + where);
        return;
    }
    flags &= (RTLD_LAZY | RTLD_NOW | RTLD_GLOBAL | RTLD_LOCAL | RTLD_NODELETE);
    if (!(flags & (RTLD_LAZY | RTLD_NOW)))
        flags |= RTLD_NOW;
    dlerror();
    lib.handle_ = dlopen(file.c_str(), flags);
    if (!lib.handle_) {
        lib.fail(Error::InitFailed, shown, " failed to initialise: " + loaderMessage());
    }
}

Library Library::attach(std::string_view moduleName)
{
    Library lib;
    const std::string shown(moduleName);
    const std::string file = moduleFileName(moduleName);
    if (file.empty()) {
        lib.fail(Error::InvalidName, shown, " is not a valid module name");
        return lib;
    }
    lib.handle_ = noLoadHandle(file);
    if (!lib.handle_) {
        lib.fail(Error::NotFound, shown, " is not loaded");
    }
    return lib;
}

void* Library::symbol(const char* name) const
{
    if (!handle_ || !name)
        return nullptr;
    return dlsym(handle_, name);
}

std::filesystem::path Library::path() const { return pathOfHandle(handle_); }

}  // namespace qx
