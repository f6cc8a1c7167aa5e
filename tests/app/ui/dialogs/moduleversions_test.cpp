// The versions of the program's libraries: each shipped library states its
// own, and Help > About > Driver information on the demo program shows the
// capability library's and the emulator's.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QDialog>
#include <string>

#include "app/core/helpers.h"
#include "app/res/commandids.h"
#include "app/ui/dialogs/appdialogs.h"
#include "app/ui/frame/mainframe.h"
#include "platform/module/library.h"
#include "platform/ui/ids.h"
#include "tests/app/ui/support/demo_app.h"

namespace {

constexpr char kSuiteVersion[] = "1.00.01";
// The emulator states the driver version it reports.
constexpr char kEmulatorVersion[] = "3.60.00";

TEST(ModuleVersions, EveryShippedLibraryStatesItsVersion)
{
    struct Case {
        const char* module;
        const char* version;
    };
    const Case cases[] = {
        {"Boardcap", kSuiteVersion},  {"relay", kSuiteVersion},      {"mockcard", kEmulatorVersion},
        {"qxgenctrl", kSuiteVersion}, {"sy3300ctrl", kSuiteVersion}, {"mockgen", kSuiteVersion},
        {"bufcore", kSuiteVersion},   {"spectro", kSuiteVersion},    {"eqparser", kSuiteVersion},
        {"tracelet", kSuiteVersion},  {"qxresdll", kSuiteVersion},
    };
    for (const Case& c : cases) {
        // Loaded for good, as the program's own libraries are: a library
        // unloaded again would take the memory its statics hold with it
        // and leave it to the leak check.
        const qx::Library kept = qx::Library::load(c.module, qx::Library::kDefaultFlags | RTLD_NODELETE);
        ASSERT_TRUE(kept) << c.module;
        std::string text;
        EXPECT_TRUE(GetModuleVersionText(text, c.module)) << c.module;
        EXPECT_EQ(text, c.version) << c.module;
        EXPECT_NE(GetDllVersion(c.module), 0u) << c.module;
    }
}

class ModuleVersionsDemo : public qxtest::DemoTest {};

TEST_F(ModuleVersionsDemo, DriverInformationShowsTheVersionsOfTheLoadedLibraries)
{
    const std::string boardcap = qx::loadedModulePath("Boardcap").string();
    const std::string emulator = qx::loadedModulePath("mockcard").string();
    ASSERT_FALSE(boardcap.empty());
    ASSERT_FALSE(emulator.empty());
    qxtest::expectModal([](QDialog& d) {
        qxtest::messages().expect(qx::IDOK, QStringLiteral("Boardcap version:"));
        qxtest::click(&d, QxAboutIds::kDriverInformation);
        qxtest::endDialog(d, qx::IDOK);
    });
    ASSERT_TRUE(demo().Frame()->routeMainCommand(kCmdAbout));
    ASSERT_EQ(qxtest::messages().shown().size(), 1u);
    const std::string text = qxtest::messages().shown()[0].text.toStdString();
    EXPECT_EQ(text.find("Unknown"), std::string::npos) << text;
    // The emulator's own version is the one it reports: no second one.
    EXPECT_NE(text.find("Boardcap path:\t\t" + boardcap + "\nBoardcap version:\t\t" + kSuiteVersion + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find("Ostrasense driver path:\t" + emulator + "\nOstrasense driver version:\t" + kEmulatorVersion + "\n"),
        std::string::npos)
        << text;
}

}  // namespace
