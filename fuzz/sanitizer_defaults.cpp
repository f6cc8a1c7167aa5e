// Compiled into every fuzz target: caches that system libraries keep until
// exit are not this program's leaks (the same list as the tests' entry point).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n"
           "leak:libQt6Gui\n"
           "leak:libQt6Core\n"
           "leak:libglib\n";
}
