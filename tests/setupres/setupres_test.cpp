// The setup resource library: its wizard templates built by the dialog
// builder, and GotoURL through the desktop, the registered open command and
// the library's exported name.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/module/library.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/ui/controls.h"
#include "setupres/setupres.h"
#include "tests/support/gui_test.h"

namespace {

// Builds each page into a real dialog and looks its controls up by id, so a template that is
// registered but lacks a control fails here too.
TEST(SetupTemplates, FiveWizardPagesWithTheCommonFrame)
{
    // The application object must exist before the first widget, and QDialog is one.
    qxtest::guiApp();
    // Page id to the controls that belong to that page alone; the controls every page shares are
    // checked one by one in the loop.
    const std::map<int, std::vector<int>> bodies = {
        {13030, {704, 101, 701, 102, 702, 103, 703}},
        {13031, {701, 702, 101, 703, 102}},
        {13032, {701, 101, 102}},
        {13033, {701, 702, 301}},
        {13034, {701, 702, 703}},
    };
    for (const auto& [id, body] : bodies) {
        // Adds the page id to each failure below, since the same checks run for five pages.
        SCOPED_TRACE(id);
        const qx::ui::DialogTemplate* t = qxres::setupTemplate(id);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->caption, "Setup");
        EXPECT_EQ(t->w, 332);
        EXPECT_EQ(t->h, 218);
        QDialog dlg;
        qx::ui::buildTemplate(&dlg, *t);
        EXPECT_EQ(qx::ui::itemText(&dlg, 1), "&Next >");
        EXPECT_TRUE(qx::ui::item<QPushButton>(&dlg, 1)->isDefault());
        EXPECT_EQ(qx::ui::itemText(&dlg, 2), "Cancel");
        EXPECT_EQ(qx::ui::itemText(&dlg, 12), "< &Back");
        EXPECT_EQ(qx::ui::itemText(&dlg, 1200), "@10550,10551;1;0;;0,128,128");
        EXPECT_EQ(qx::ui::itemText(&dlg, 50), "Dialog Template");
        EXPECT_EQ(qx::ui::itemText(&dlg, 51), "A custom made dialog.");
        EXPECT_NE(qx::ui::item(&dlg, 52), nullptr);
        EXPECT_NE(qx::ui::item(&dlg, 1300), nullptr);
        // The dialog is never shown, so its children are all invisible; isHidden() is true only
        // for a control that was hidden explicitly.
        EXPECT_TRUE(qx::ui::item(&dlg, 7)->isHidden());
        for (int c : body)
            EXPECT_NE(qx::ui::item(&dlg, c), nullptr) << c;
    }
    // The ids on either side of the range 13030 to 13034 must give no template.
    EXPECT_EQ(qxres::setupTemplate(13029), nullptr);
    EXPECT_EQ(qxres::setupTemplate(13035), nullptr);

    const QImage bmp = qxres::setupBitmap();
    EXPECT_EQ(bmp.size(), QSize(70, 39));
    // An image without a colour table has a count of 0, so 16 also proves that the bitmap stays an
    // indexed one.
    EXPECT_EQ(bmp.colorCount(), 16);
}

// Cuts GotoURL off from the machine: the opener and the process starter only record what they are
// given, and the registry and the desktop's folders hold just what a test puts there.
class GotoUrl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No open command registered for web pages (an earlier test of the
        // process may have left one).
        qx::Registry::instance().deleteKey(qx::Hive::ClassesRoot, ".htm");
        qx::Registry::instance().deleteKey(qx::Hive::ClassesRoot, "htmlfile");
        // The desktop's association files: only the test's own.
        dir = qx::makeTempDir("gotourl");
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
            const char* old = std::getenv(v);
            // The old value is copied into a string before setenv runs, because the pointer from
            // getenv may not outlive the change. An unset variable is kept as nullopt, so that it
            // can be told from an empty one.
            saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(v, (dir / v).c_str(), 1);
        }
        qx::setUrlOpener([this](const QUrl& url) {
            opened.push_back(url.toString());
            return desktopOpens;
        });
        // Reports success without starting a program; the recorded list has the program first and
        // its arguments after it.
        qxres::setProcessStarter([this](const QString& program, const QStringList& args) {
            started.push_back(QStringList{program} + args);
            return true;
        });
    }
    void TearDown() override
    {
        // Both callbacks hold this fixture's address, so they have to go before the fixture does.
        qx::setUrlOpener({});
        qxres::setProcessStarter({});
        // A variable that was not set before is removed again, not left behind as an empty string.
        for (const auto& [name, value] : saved)
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
        std::filesystem::remove_all(dir);
    }
    // A default browser of the desktop: its program and desktop entry.
    QString installBrowser()
    {
        // The program is a real file with execute permission, though the process starter of the
        // fixture never lets it run.
        const std::filesystem::path program = dir / "bin" / "browser";
        std::filesystem::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(dir / "XDG_DATA_HOME" / "applications");
        std::filesystem::create_directories(dir / "XDG_CONFIG_HOME");
        // Only the http scheme gets a default program. The tests expect the same browser for bare
        // addresses and for an https one.
        std::ofstream(dir / "XDG_CONFIG_HOME" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=web.desktop\n";
        // The %u in the Exec line marks the place of the address; the tests expect it replaced by
        // the address as a single argument.
        std::ofstream(dir / "XDG_DATA_HOME" / "applications" / "web.desktop")
            << "[Desktop Entry]\nType=Application\nExec=" << program.string() << " --new-window %u\n";
        return QString::fromStdString(program.string());
    }
    // Writes the two registry steps from a file type to its command: .htm names the class
    // htmlfile, and that class holds the open command. A failed ASSERT here leaves only this
    // helper, not the calling test.
    void registerOpenCommand(const std::string& command)
    {
        auto& reg = qx::Registry::instance();
        ASSERT_EQ(reg.setString(qx::Hive::ClassesRoot, ".htm", "", "htmlfile"), qx::RegStatus::Ok);
        ASSERT_EQ(reg.setString(qx::Hive::ClassesRoot, "htmlfile\\shell\\open\\command", "", command),
                  qx::RegStatus::Ok);
    }
    // What the recording opener answers; false sends GotoURL on to its next way of opening the
    // address.
    bool desktopOpens = true;
    std::vector<QString> opened;
    std::vector<QStringList> started;
    std::filesystem::path dir;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST_F(GotoUrl, TheDesktopOpensTheAddress)
{
    // A success of the desktop ends the matter: the result is 1 and no process is started.
    EXPECT_EQ(GotoURL("https://www.tarnwell.example/download"), 1);
    EXPECT_EQ(opened, std::vector<QString>{"https://www.tarnwell.example/download"});
    EXPECT_TRUE(started.empty());
}

TEST_F(GotoUrl, WhenTheDesktopFailsTheRegisteredOpenCommandGetsTheAddressAsOneArgument)
{
    desktopOpens = false;
    EXPECT_EQ(GotoURL("https://a.example/x"), 0);  // nothing registered
    EXPECT_TRUE(started.empty());

    // The cases show a quoted program path with a space kept whole, an argument after the
    // placeholder dropped ("%1 --new" loses "--new"), and the address appended when there is no
    // placeholder.
    struct Case {
        std::string command;
        QStringList argv;
    } cases[] = {
        {"\"/opt/web browser/run\" -nohome \"%1\"", {"/opt/web browser/run", "-nohome", "https://a.example/x"}},
        {"/usr/bin/browse %1 --new", {"/usr/bin/browse", "https://a.example/x"}},
        {"/usr/bin/browse", {"/usr/bin/browse", "https://a.example/x"}},
    };
    for (const Case& c : cases) {
        registerOpenCommand(c.command);
        started.clear();
        EXPECT_EQ(GotoURL("https://a.example/x"), 1) << c.command;
        // Stops the test when nothing was started, since front() of an empty vector is undefined.
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started.front(), c.argv);
    }
    registerOpenCommand(std::string(260, 'x'));  // longer than the value buffer
    started.clear();
    EXPECT_EQ(GotoURL("https://a.example/x"), 0);
    EXPECT_TRUE(started.empty());
}

// A bare web address, which the desktop's handler does not take, goes to
// the open command of web pages: the registered one, else the desktop's
// default browser, with the address as one argument; without either,
// nothing is started.
TEST_F(GotoUrl, ABareWebAddressGoesToTheOpenCommandOfWebPages)
{
    // The desktop would accept anything here, yet the result is 0: a bare address is not offered
    // to it, and neither a command nor a default browser exists so far.
    EXPECT_EQ(GotoURL("www.tarnwell.example/download"), 0);
    EXPECT_TRUE(started.empty());
    const QString browser = installBrowser();
    // Spaces around the address are trimmed before it is passed on, while a port, path, query and
    // fragment arrive untouched.
    for (const char* address :
         {"www.tarnwell.example/download", " www.tarnwell.example ", "tarnwell.example:8080/a?b=c#d"}) {
        started.clear();
        EXPECT_EQ(GotoURL(address), 1) << address;
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started.front(), (QStringList{browser, "--new-window", QString::fromUtf8(address).trimmed()}));
    }
    // The desktop fails an allowed address: the same browser.
    desktopOpens = false;
    started.clear();
    EXPECT_EQ(GotoURL("https://a.example/x"), 1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started.front(), (QStringList{browser, "--new-window", "https://a.example/x"}));
    // The one recorded entry proves that none of the bare addresses above went through the
    // desktop's opener.
    EXPECT_EQ(opened, std::vector<QString>{"https://a.example/x"});

    // With both a registered command and a default browser present, the registered command wins.
    registerOpenCommand("/usr/bin/browse \"%1\"");
    started.clear();
    EXPECT_EQ(GotoURL("www.tarnwell.example"), 1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started.front(), (QStringList{"/usr/bin/browse", "www.tarnwell.example"}));
}

TEST_F(GotoUrl, TextsThatAreNoWebLinksReachNothing)
{
    desktopOpens = false;
    // The desktop refuses and a command is registered, so an address that passed the check would
    // show up in the started list.
    registerOpenCommand("/usr/bin/browse \"%1\"");
    // Among the refused texts are option-like ones with a leading dash, inner spaces or a line
    // break, other schemes, a user part before the host and a port that is not a number.
    for (const char* address : {"", "; rm -rf ~", "javascript:alert(1)", "/etc/passwd", "-e evil", "www",
                                "-www.a.example", "www.a.example evil", "mailto:a@b.example", "user@www.a.example",
                                "www.a.example:8x", ".www.a.example", "www.a.example/\n--flag"})
        EXPECT_EQ(GotoURL(address), 0) << address;
    EXPECT_EQ(GotoURL(nullptr), 0);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(started.empty());
}

// The command is cut where the placeholder begins, its opening quote included, and a space and the
// address are added. The blank before the placeholder stays, which is why two spaces stand there
// in the expected text.
TEST(GotoUrlCommand, CutAtThePlaceholder)
{
    EXPECT_EQ(qxres::composeOpenCommand("browse -nohome", "http://h/"), "browse -nohome http://h/");
    EXPECT_EQ(qxres::composeOpenCommand("\"b.exe\" \"%1\"", "http://h/"), "\"b.exe\"  http://h/");
    EXPECT_EQ(qxres::composeOpenCommand("b.exe %1 -x", "http://h/"), "b.exe  http://h/");
}

TEST(SetupLibrary, ExportsGotoUrlUnderItsPlainName)
{
    auto lib = qx::Library::load("QxResDll");
    // Without an open library the symbol lookup below would have nothing to work on.
    ASSERT_TRUE(lib.isOpen());
    using Fn = int (*)(const char*);
    const auto gotoUrl = lib.function<Fn>("GotoURL");
    ASSERT_NE(gotoUrl, nullptr);
    std::vector<QString> opened;
    // The opener is set in the test program, yet the call through the looked-up function reaches
    // it, so both sides use the same one.
    qx::setUrlOpener([&](const QUrl& url) {
        opened.push_back(url.toString());
        return true;
    });
    EXPECT_EQ(gotoUrl("http://tarnwell.example/"), 1);
    EXPECT_EQ(gotoUrl("not a link"), 0);
    // The opener refers to the local vector and must be removed before that vector is destroyed.
    qx::setUrlOpener({});
    EXPECT_EQ(opened, std::vector<QString>{"http://tarnwell.example/"});
    // Nothing else is exported by name.
    EXPECT_EQ(lib.symbol("_ZN5qxres6gotoUrlESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);
}

}  // namespace
