// The setup resource library: its wizard templates built by the dialog
// builder, and GotoURL through the desktop, the registered open command and
// the library's exported name.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "platform/module/library.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/ui/controls.h"
#include "setupres/setupres.h"
#include "tests/support/gui_test.h"

namespace {

TEST(SetupTemplates, FiveWizardPagesWithTheCommonFrame)
{
    qxtest::guiApp();
    const std::map<int, std::vector<int>> bodies = {
        {13030, {704, 101, 701, 102, 702, 103, 703}},
        {13031, {701, 702, 101, 703, 102}},
        {13032, {701, 101, 102}},
        {13033, {701, 702, 301}},
        {13034, {701, 702, 703}},
    };
    for (const auto& [id, body] : bodies) {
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
        EXPECT_TRUE(qx::ui::item(&dlg, 7)->isHidden());
        for (int c : body)
            EXPECT_NE(qx::ui::item(&dlg, c), nullptr) << c;
    }
    EXPECT_EQ(qxres::setupTemplate(13029), nullptr);
    EXPECT_EQ(qxres::setupTemplate(13035), nullptr);

    const QImage bmp = qxres::setupBitmap();
    EXPECT_EQ(bmp.size(), QSize(70, 39));
    EXPECT_EQ(bmp.colorCount(), 16);
}

class GotoUrl : public ::testing::Test {
protected:
    void SetUp() override
    {
        qx::setUrlOpener([this](const QUrl& url) {
            opened.push_back(url.toString());
            return desktopOpens;
        });
        qxres::setProcessStarter([this](const QString& program, const QStringList& args) {
            started.push_back(QStringList{program} + args);
            return true;
        });
    }
    void TearDown() override
    {
        qx::setUrlOpener({});
        qxres::setProcessStarter({});
    }
    void registerOpenCommand(const std::string& command)
    {
        auto& reg = qx::Registry::instance();
        ASSERT_EQ(reg.setString(qx::Hive::ClassesRoot, ".htm", "", "htmlfile"), qx::RegStatus::Ok);
        ASSERT_EQ(reg.setString(qx::Hive::ClassesRoot, "htmlfile\\shell\\open\\command", "", command),
                  qx::RegStatus::Ok);
    }
    bool desktopOpens = true;
    std::vector<QString> opened;
    std::vector<QStringList> started;
};

TEST_F(GotoUrl, TheDesktopOpensTheAddress)
{
    EXPECT_EQ(GotoURL("https://www.tarnwell.example/download"), 1);
    EXPECT_EQ(opened, std::vector<QString>{"https://www.tarnwell.example/download"});
    EXPECT_TRUE(started.empty());
}

TEST_F(GotoUrl, WhenTheDesktopFailsTheRegisteredOpenCommandGetsTheAddressAsOneArgument)
{
    desktopOpens = false;
    EXPECT_EQ(GotoURL("https://a.example/x"), 0);  // nothing registered
    EXPECT_TRUE(started.empty());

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
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started.front(), c.argv);
    }
    registerOpenCommand(std::string(260, 'x'));  // longer than the value buffer
    started.clear();
    EXPECT_EQ(GotoURL("https://a.example/x"), 0);
    EXPECT_TRUE(started.empty());
}

TEST_F(GotoUrl, TextsThatAreNoWebLinksReachNothing)
{
    desktopOpens = false;
    registerOpenCommand("/usr/bin/browse \"%1\"");
    for (const char* address : {"", "; rm -rf ~", "javascript:alert(1)", "/etc/passwd", "-e evil"})
        EXPECT_EQ(GotoURL(address), 0) << address;
    EXPECT_EQ(GotoURL(nullptr), 0);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(started.empty());
}

TEST(GotoUrlCommand, CutAtThePlaceholder)
{
    EXPECT_EQ(qxres::composeOpenCommand("browse -nohome", "http://h/"), "browse -nohome http://h/");
    EXPECT_EQ(qxres::composeOpenCommand("\"b.exe\" \"%1\"", "http://h/"), "\"b.exe\"  http://h/");
    EXPECT_EQ(qxres::composeOpenCommand("b.exe %1 -x", "http://h/"), "b.exe  http://h/");
}

TEST(SetupLibrary, ExportsGotoUrlUnderItsPlainName)
{
    auto lib = qx::Library::load("QxResDll");
    ASSERT_TRUE(lib.isOpen());
    using Fn = int (*)(const char*);
    const auto gotoUrl = lib.function<Fn>("GotoURL");
    ASSERT_NE(gotoUrl, nullptr);
    std::vector<QString> opened;
    qx::setUrlOpener([&](const QUrl& url) {
        opened.push_back(url.toString());
        return true;
    });
    EXPECT_EQ(gotoUrl("http://tarnwell.example/"), 1);
    EXPECT_EQ(gotoUrl("not a link"), 0);
    qx::setUrlOpener({});
    EXPECT_EQ(opened, std::vector<QString>{"http://tarnwell.example/"});
    // Nothing else is exported by name.
    EXPECT_EQ(lib.symbol("_ZN5qxres6gotoUrlESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);
}

}  // namespace
