/*
 * Checks which folder the settings go to and how private temporary folders are made. The program's
 * own home variable wins, then XDG_CONFIG_HOME, then .config below HOME, and the chosen folder is
 * created on the way. Environment variables and the configured names belong to the whole process,
 * so each test has to put back what it changed.
 */
#include "platform/paths/paths.h"

#include "app/core/programnames.h"

#include "tests/support/test_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Sets or clears an environment variable for one scope.
class EnvGuard {
public:
    // A null value clears the variable, while an empty string sets it to empty. The old value is
    // copied because the pointer from getenv may not survive the change.
    EnvGuard(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard()
    {
        // An empty optional means that the variable was unset before, which differs from having
        // been empty.
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

unsigned modeOf(const fs::path& p)
{
    // Zeroed first, so a failed stat gives mode 0 and cannot pass for 0700.
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST(PathsSettingsDir, FollowsTheEnvironmentAndIsCreated)
{
    EXPECT_EQ(qx::settingsDir(), qxtest::home());
    EXPECT_EQ(qx::windowsDirectory(), qxtest::home());

    auto root = qxtest::freshDir("env");
    {
        EnvGuard q("QUILLSCAN_HOME", nullptr);
        EnvGuard x("XDG_CONFIG_HOME", (root / "xdg").c_str());
        auto dir = qx::settingsDir();
        EXPECT_EQ(dir, root / "xdg" / "quillscan");
        EXPECT_TRUE(fs::is_directory(dir));
        EXPECT_EQ(modeOf(dir), 0700u);
    }
    {
        EnvGuard q("QUILLSCAN_HOME", "");  // empty counts as unset
        EnvGuard x("XDG_CONFIG_HOME", nullptr);
        EnvGuard h("HOME", (root / "home").c_str());
        EXPECT_EQ(qx::settingsDir(), root / "home" / ".config" / "quillscan");
        EXPECT_TRUE(fs::is_directory(root / "home" / ".config" / "quillscan"));
    }
    {
        // Nothing here creates a or b, so the call has to make both levels.
        EnvGuard q("QUILLSCAN_HOME", (root / "a" / "b").c_str());
        EXPECT_EQ(qx::windowsDirectory(), root / "a" / "b");
        EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
    }
}

TEST(PathsSettingsDir, TakesItsNamesFromTheProgram)
{
    auto root = qxtest::freshDir("names");
    EnvGuard x("XDG_CONFIG_HOME", (root / "xdg").c_str());
    EnvGuard o("QXTEST_OTHER_HOME", nullptr);
    qx::setSettingsNames("QXTEST_OTHER_HOME", "otherprog");
    EXPECT_EQ(qx::settingsDir(), root / "xdg" / "otherprog");
    {
        EnvGuard set("QXTEST_OTHER_HOME", (root / "o").c_str());
        EXPECT_EQ(qx::settingsDir(), root / "o");
    }
    // Unnamed, or named so that it could lead elsewhere: a clear failure,
    // never some folder of nobody's choosing.
    for (const char* folder : {"", ".", "..", "a/b"}) {
        // XDG_CONFIG_HOME is still set, so the folder name alone causes the failure.
        qx::setSettingsNames("", folder);
        EXPECT_THROW(qx::settingsDir(), fs::filesystem_error) << folder;
    }
    // Restores the program's own names. Without this, later tests would meet the last refused
    // name.
    quillscan::namePlatform();
    EXPECT_EQ(qx::settingsDir(), qxtest::home());
}

TEST(PathsTempDir, IsNewPrivateAndInsideTheTempFolder)
{
    std::error_code ec;
    auto a = qx::makeTempDir("qxpaths", ec);
    ASSERT_FALSE(ec) << ec.message();
    auto b = qx::makeTempDir("qxpaths");
    ASSERT_FALSE(a.empty());
    // The same prefix was used twice, so the rest of the name must differ.
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::is_directory(a));
    EXPECT_EQ(modeOf(a), 0700u);
    EXPECT_EQ(a.parent_path(), fs::temp_directory_path());
    // Finding the prefix at position 0 means that the name starts with it.
    EXPECT_EQ(a.filename().string().rfind("qxpaths-", 0), 0u);

    // A prefix cannot lead out of the temporary folder.
    auto c = qx::makeTempDir("../../escape");
    EXPECT_EQ(c.parent_path(), fs::temp_directory_path());
    // The folders outlive the calls that made them, so the test removes them itself.
    for (const auto& d : {a, b, c})
        fs::remove_all(d);
}
