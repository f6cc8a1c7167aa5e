// The desktop's default web browser: which mimeapps.list and desktop entry
// name it, and what of its Exec becomes the command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/paths/paths.h"
#include "platform/shell/sendto.h"
#include "platform/shell/shell.h"

namespace fs = std::filesystem;

namespace {

// Checks the command that qx::defaultBrowserCommand builds and how qx::execWords splits an Exec
// value. The fixture points four XDG variables into a temporary folder, so that a test finds just
// the mimeapps.list files and desktop entries it has written there. The steps of the long test
// build on one another: files from earlier steps stay in place, and later ones outrank, hide or
// replace them. The helpers compose file texts and the expected command around one fake
// executable.
void writeFile(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class DefaultBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = qx::makeTempDir("browser");
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
            const char* old = std::getenv(v);
            // A variable that was unset is kept as nullopt, so that TearDown unsets it again
            // instead of leaving it empty. The text is copied because the setenv calls below may
            // invalidate what getenv returned.
            saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (dir / "etc").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", ("relative:" + (dir / "share").string()).c_str(), 1);
        // The blank in the name forces entry() to quote the path, and command() expects it back as
        // a single word.
        browser = dir / "bin" / "web browser";
        writeFile(browser, "#!/bin/sh\n");
        fs::permissions(browser, fs::perms::owner_all);
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved)
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
        fs::remove_all(dir);
    }
    static std::string defaults(const std::string& lines) { return "[Default Applications]\n" + lines; }
    std::string entry(const std::string& exec, const std::string& extra = "") const
    {
        return "[Desktop Entry]\nType=Application\nExec=\"" + browser.string() + "\" " + exec + "\n" + extra;
    }
    QStringList command(std::initializer_list<const char*> args) const
    {
        QStringList c{QString::fromStdString(browser.string())};
        for (const char* a : args)
            c << a;
        return c;
    }

    fs::path dir, browser;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST_F(DefaultBrowser, TheDesktopsHandlerOfWebLinksWithItsExecUpToTheLink)
{
    EXPECT_TRUE(qx::defaultBrowserCommand().isEmpty());  // nothing named

    // The system's list; a missing entry is passed over for the next one.
    writeFile(dir / "etc" / "mimeapps.list",
              defaults("text/plain=text.desktop\nx-scheme-handler/http=gone.desktop;../up.desktop;web.desktop;\n"));
    // The Exec words are the browser, --new-window, %u and --after; the command ends before %u, so
    // --after is dropped as well.
    writeFile(dir / "share" / "applications" / "web.desktop", entry("--new-window %u --after", "Name=Web\n"));
    EXPECT_EQ(qx::defaultBrowserCommand(), command({"--new-window"}));

    // The user's list first; the words of other field codes are left out,
    // "%%" is a percent sign; the user's entry hides the system's.
    writeFile(dir / "config" / "mimeapps.list", defaults("x-scheme-handler/http=user.desktop\n"));
    // The field code %i drops its whole word, --icon= included; 100%% becomes 100%, and %U ends
    // the command.
    writeFile(dir / "data" / "applications" / "user.desktop", entry("--icon=%i %c 100%% %U"));
    EXPECT_EQ(qx::defaultBrowserCommand(), command({"100%"}));
    // The usable web.desktop under share still exists. Falling back to it would give --new-window
    // instead of 100%.
    writeFile(dir / "data" / "applications" / "web.desktop", entry("%u", "Hidden=true\n"));
    writeFile(dir / "config" / "mimeapps.list",
              defaults("x-scheme-handler/http=web.desktop\ntext/html=user.desktop\n"));
    EXPECT_EQ(qx::defaultBrowserCommand(), command({"100%"}));  // the hidden one: the handler of web pages

    // No usable entry: no command.
    for (const char* bad : {"[Desktop Entry]\nType=Link\nExec=/bin/sh %u\n",
                            "[Desktop Entry]\nType=Application\nExec=\"/unterminated %u\n",
                            "[Desktop Entry]\nType=Application\nExec=relative-browser %u\n",
                            "[Desktop Entry]\nType=Application\nExec=%u\n"}) {
        // The text/html line still names user.desktop and web.desktop stays hidden, so each bad
        // text leaves both handlers without a command.
        writeFile(dir / "data" / "applications" / "user.desktop", bad);
        EXPECT_TRUE(qx::defaultBrowserCommand().isEmpty()) << bad;
    }
}

TEST(ExecWords, UnquotedByTheDesktopEntryRules)
{
    using W = std::vector<std::string>;
    // Field codes stay as plain words here; runs of blanks separate words and never yield empty
    // ones.
    EXPECT_EQ(qx::execWords("  /usr/bin/x  --a %u "), (W{"/usr/bin/x", "--a", "%u"}));
    EXPECT_EQ(qx::execWords("\"/opt/my app/run\" \"a \\\"b\\\"\" c"), (W{"/opt/my app/run", "a \"b\"", "c"}));
    // Empty text is valid and gives an empty list, unlike the open quote below, which gives no
    // list at all.
    EXPECT_EQ(qx::execWords(""), W{});
    EXPECT_EQ(qx::execWords("x \"unterminated"), std::nullopt);
}

}  // namespace
