// Test entry point: every test process gets its own temporary settings
// folder, so no test ever reads or writes the real home folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/core/programnames.h"

// Sanitizer defaults of every test process. They are compiled in rather
// than passed through the environment, so every way of starting a test
// (ctest, a debugger, a test that starts another test binary) gets them.
//
// intercept_tls_get_addr=0: the sanitizer runtime of this compiler guesses
// the bounds of a library's thread-local block from the bytes before it
// when the block's address happens to lie 16 bytes into a page. A library
// loaded at run time (the print support and the libraries under it) gets
// its block from the heap, where that guess reads an allocator header: the
// leak check at exit then walks a range that does not exist and its tracer
// dies ("Tracer caught signal 11"), failing a test that passed. Without the
// interception the blocks are still scanned, as heap blocks reachable from
// each thread's own block table.
extern "C" const char* __asan_default_options() { return "detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }
// Caches that system libraries keep until exit are not this program's leaks.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n"
           "leak:libQt6Gui\n"
           "leak:libQt6Core\n"
           "leak:libglib\n"
           // The X11 platform's D-Bus connection attempt (tests on an X
           // server of their own, x_server.h).
           "leak:libdbus-1\n";
}

// Qt and the libraries under it are not built with ThreadSanitizer: their
// own threads (thread pool, font loading) synchronise in ways it cannot see.
// A report with a frame in them is dropped; races between this program's
// own threads in its own code are still reported.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core\n"
           "race:libQt6Gui\n"
           "race:libQt6Widgets\n"
           "race:libfontconfig\n"
           "race:libglib\n";
}

int main(int argc, char** argv)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "qxtest-XXXXXX").string();
    char* dir = mkdtemp(tmpl.data());
    if (!dir)
        return 3;
    setenv(quillscan::kHomeVariable, dir, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The GUI thread's entry points check their thread (platform/ui).
    setenv("QX_CHECK_GUI_THREAD", "1", 1);
    // A read of a channel's samples or their shape outside a lock bracket
    // ends the process (app/model/channel.h).
    setenv("QX_CHECK_BUFFER_BRACKETS", "1", 1);
    unsetenv("XDG_CONFIG_HOME");
    quillscan::namePlatform();

    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
