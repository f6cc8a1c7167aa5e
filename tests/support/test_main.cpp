// Test entry point: every test process gets its own temporary settings
// folder, so no test ever reads or writes the real home folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "qxtest-XXXXXX").string();
    char* dir = mkdtemp(tmpl.data());
    if (!dir)
        return 3;
    setenv("QUILLSCAN_HOME", dir, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    unsetenv("XDG_CONFIG_HOME");

    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
