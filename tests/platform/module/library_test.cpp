/*
 * Checks how module names become library file names and how libraries are loaded, queried,
 * attached to and closed. The tests work on small modules that lie beside the test program. The
 * probe module raises a counter in the environment whenever its initialisation runs, and comparing
 * that counter before and after shows whether a call really loaded it. What is loaded is shared by
 * the whole process, so a test that expects a module to be absent relies on all earlier references
 * having been dropped.
 */
#include "platform/module/library.h"

#include "tests/support/test_home.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// How often the probe module's initialisation ran in this process.
int loadsSoFar()
{
    // The variable does not exist until the first load, which counts as zero.
    const char* v = std::getenv("QX_MODPROBE_LOADS");
    return v ? std::atoi(v) : 0;
}

// Restores the working directory at the end of a test.
struct WorkingDirGuard {
    // Saved when the guard is built, so the guard must be declared before the directory is
    // changed.
    fs::path saved = fs::current_path();
    ~WorkingDirGuard() { fs::current_path(saved); }
};

}  // namespace

TEST(ModuleName, MapsWindowsNamesAndRejectsPaths)
{
    struct Case {
        const char* name;
        const char* file;
    };
    // Accepted names come out in lower case, without one .dll ending of any case, between "lib"
    // and ".so". An empty file name means refusal: separators, colons, spaces and any remaining
    // dot are not allowed. "a.dll.dll" loses one ending and still has a dot.
    const Case cases[] = {
        {"Cardlink", "libcardlink.so"},
        {"cardlink.dll", "libcardlink.so"},
        {"MOCKCARD.DLL", "libmockcard.so"},
        {"Relay.Dll", "librelay.so"},
        {"qx_gen-ctrl", "libqx_gen-ctrl.so"},
        {"", ""},
        {".dll", ""},
        {"../evil", ""},
        {"dir/lib", ""},
        {"dir\\lib.dll", ""},
        {"C:cardlink", ""},
        {"libx.so", ""},
        {"a.dll.dll", ""},
        {"card link", ""},
        {"/abs/libx.so", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qx::moduleFileName(c.name), c.file) << '"' << c.name << '"';
}

TEST(ModuleLibrary, DirectoryIsWhereThePlatformLibraryLies)
{
    // The tests and the libraries share one output folder.
    auto exe = fs::canonical("/proc/self/exe");
    // Resolving the link to the running program makes the check independent of the working
    // directory.
    EXPECT_EQ(qx::libraryDirectory(), exe.parent_path());
    EXPECT_TRUE(fs::exists(qx::libraryDirectory() / "libqxplatform.so"));
}

TEST(ModuleLibrary, LoadsByModuleNameAndQueriesWithoutLoading)
{
    const int loads = loadsSoFar();
    EXPECT_FALSE(qx::isLoaded("QxModProbe"));
    EXPECT_TRUE(qx::loadedModulePath("QxModProbe").empty());
    // Attaching only joins a module that is already loaded, and otherwise gives an empty library.
    EXPECT_FALSE(qx::Library::attach("qxmodprobe.dll"));
    EXPECT_EQ(loadsSoFar(), loads) << "a query loaded the module";

    auto lib = qx::Library::load("QxModProbe.dll");
    ASSERT_TRUE(lib) << lib.errorText();
    EXPECT_EQ(lib.error(), qx::Library::Error::None);
    EXPECT_EQ(loadsSoFar(), loads + 1);
    // The template argument must match the real signature, as the symbol lookup knows only the
    // name. The probe exports it as extern "C", so the name is not mangled.
    auto fn = lib.function<int (*)()>("qx_modprobe_value");
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), 42);
    EXPECT_EQ(lib.symbol("no_such_symbol"), nullptr);

    const auto expected = qx::libraryDirectory() / "libqxmodprobe.so";
    EXPECT_EQ(lib.path(), expected);
    EXPECT_TRUE(qx::isLoaded("qxmodprobe"));
    EXPECT_EQ(qx::loadedModulePath("QXMODPROBE.DLL"), expected);

    // Attaching takes a reference of the same module.
    auto attached = qx::Library::attach("qxmodprobe");
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached.nativeHandle(), lib.nativeHandle());

    // Moving hands the reference over; the source is closed.
    qx::Library moved = std::move(lib);
    EXPECT_FALSE(lib);
    EXPECT_TRUE(moved);
    EXPECT_EQ(moved.function<int (*)()>("qx_modprobe_value")(), 42);

    // The second close has no effect.
    moved.close();
    moved.close();
    // Assigning an empty library drops the last reference. The module counts as loaded until both
    // the moved and the attached one are gone.
    attached = qx::Library();
    EXPECT_FALSE(qx::isLoaded("qxmodprobe"));
}

TEST(ModuleLibrary, ReportsNotFoundFailedAndInvalidNames)
{
    auto missing = qx::Library::load("NoSuchModule");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.error(), qx::Library::Error::NotFound);
    EXPECT_NE(missing.errorText().find("not found"), std::string::npos) << missing.errorText();
    EXPECT_NE(missing.errorText().find("libnosuchmodule.so"), std::string::npos);

    // This file exists but needs a function that nobody provides. Binding all symbols at load time
    // makes the load itself fail, and not a later call.
    auto broken = qx::Library::load("QxModBroken");
    EXPECT_FALSE(broken);
    EXPECT_EQ(broken.error(), qx::Library::Error::InitFailed);
    EXPECT_NE(broken.errorText().find("failed to initialise"), std::string::npos) << broken.errorText();

    auto bad = qx::Library::load("../qxmodprobe");
    EXPECT_EQ(bad.error(), qx::Library::Error::InvalidName);
    EXPECT_FALSE(bad.errorText().empty());

    // Only absolute paths are accepted. The dynamic loader would look up a bare file name in its
    // own search path.
    auto relative = qx::Library::loadPath("libqxmodprobe.so");
    EXPECT_EQ(relative.error(), qx::Library::Error::InvalidName);
    auto absolute = qx::Library::loadPath(qx::libraryDirectory() / "libqxmodprobe.so");
    EXPECT_TRUE(absolute) << absolute.errorText();
    auto absentPath = qx::Library::loadPath(qx::libraryDirectory() / "libnothere.so");
    EXPECT_EQ(absentPath.error(), qx::Library::Error::NotFound);
}

TEST(ModuleLibrary, NeverLoadsFromTheWorkingDirectory)
{
    // A library planted in the working directory under a module's file name
    // is not picked up.
    const int loads = loadsSoFar();
    auto dir = qxtest::freshDir("planted");
    // The copy is a working library, so NotFound can only come from where the search looks.
    fs::copy_file(qx::libraryDirectory() / "libqxmodprobe.so", dir / "libqxplanted.so");
    WorkingDirGuard guard;
    fs::current_path(dir);
    auto lib = qx::Library::load("QxPlanted");
    EXPECT_FALSE(lib);
    EXPECT_EQ(lib.error(), qx::Library::Error::NotFound);
    EXPECT_FALSE(qx::isLoaded("QxPlanted"));
    // The unchanged counter shows that the planted copy's initialisation did not run, not even for
    // a moment.
    EXPECT_EQ(loadsSoFar(), loads);
}

TEST(ModuleLibrary, QueriesFindAModuleLoadedFromAnotherFolder)
{
    // A driver the switcher loaded from its own folder is found by module
    // name; a copy that is not loaded, even in the working directory, is not.
    auto dir = qxtest::freshDir("elsewhere");
    // The new file name is the one that the module name QxElsewhere maps to. A copy is also a
    // separate file to the dynamic loader, so it is not taken for the probe itself.
    fs::copy_file(qx::libraryDirectory() / "libqxmodprobe.so", dir / "libqxelsewhere.so");
    WorkingDirGuard guard;
    fs::current_path(dir);
    EXPECT_FALSE(qx::isLoaded("QxElsewhere"));
    EXPECT_FALSE(qx::Library::attach("QxElsewhere"));

    // The full path is needed here, as loading by name would not look in this folder.
    auto lib = qx::Library::loadPath(dir / "libqxelsewhere.so");
    ASSERT_TRUE(lib) << lib.errorText();
    EXPECT_TRUE(qx::isLoaded("QxElsewhere"));
    EXPECT_EQ(qx::loadedModulePath("qxelsewhere.dll"), fs::canonical(dir / "libqxelsewhere.so"));
    auto attached = qx::Library::attach("QxElsewhere");
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached.nativeHandle(), lib.nativeHandle());
}
