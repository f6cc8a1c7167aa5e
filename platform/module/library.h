#pragma once
// Loading of the program's own shared libraries by module name.
//
// A Windows-style module name ("Cardlink", "cardlink.dll", "MOCKCARD.DLL")
// maps to lib<lowercase name>.so in the program's library directory, the
// folder that holds libqxplatform.so. Libraries are never searched for in
// the working directory or along the search path, and a module name that
// could carry a path is rejected.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace qx {

// Folder of the program's libraries (where libqxplatform.so lies), absolute.
std::filesystem::path libraryDirectory();

// "Cardlink" / "cardlink.dll" -> "libcardlink.so". Empty when the name is
// not a plain module name (empty, a path, or characters other than
// letters, digits, '_' and '-' before an optional ".dll").
std::string moduleFileName(std::string_view moduleName);

// True when the module is loaded in this process; never loads it.
bool isLoaded(std::string_view moduleName);
// Full path of a loaded module; empty when it is not loaded.
std::filesystem::path loadedModulePath(std::string_view moduleName);

class Library {
public:
    static constexpr int kDefaultFlags = RTLD_NOW | RTLD_LOCAL;

    enum class Error : unsigned char {
        None,
        InvalidName,  // not a plain module name / not an absolute path
        NotFound,     // no such file, or (for attach) not loaded
        InitFailed    // the file exists but could not be loaded / initialised
    };

    Library() = default;
    ~Library();
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads a module of the library directory by module name.
    static Library load(std::string_view moduleName, int flags = kDefaultFlags);
    // Loads a library by absolute path (relative paths are rejected).
    static Library loadPath(const std::filesystem::path& path, int flags = kDefaultFlags);
    // Takes a reference to an already loaded module without loading it
    // (NotFound when absent).
    static Library attach(std::string_view moduleName);

    bool isOpen() const { return handle_ != nullptr; }
    explicit operator bool() const { return isOpen(); }
    // Unloads (drops this reference). Safe to call repeatedly.
    void close();

    // Address of an exported symbol; nullptr when absent or not open.
    void* symbol(const char* name) const;
    template <class Fn>
    Fn function(const char* name) const
    {
        return reinterpret_cast<Fn>(symbol(name));
    }

    // Full path of the loaded file; empty when not open.
    std::filesystem::path path() const;
    Error error() const { return error_; }
    // Readable reason of the last failure, e.g.
    // "Library \"cardlink.dll\" not found (/opt/qx/bin/libcardlink.so)" or
    // "Library \"mockcard.dll\" failed to initialise: <loader message>".
    const std::string& errorText() const { return errorText_; }
    void* nativeHandle() const { return handle_; }

private:
    static void openFile(Library& lib, const std::filesystem::path& file, const std::string& shown,
                         const std::string& where, int flags);
    // Records a failure: `why` follows the quoted name in the error text.
    void fail(Error error, const std::string& shown, const std::string& why);

    void* handle_ = nullptr;
    Error error_ = Error::None;
    std::string errorText_;
};

}  // namespace qx
