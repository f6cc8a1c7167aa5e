// Hostile setups through Load Setup in the running program on the card
// emulator: every key of the shipped demo setup (and the keys it holds only
// with a switch on) at the ends of its type's range, codes that the card
// does not know, empty and overlong texts. Each one is refused by the setup
// check, or applied as far as the restore applies it (clamped, refused by a
// setter and reset to its default); the sanitizers of the test build stop
// the test on any memory error or overflow on the way. Save Setup after
// each writes a setup that the check accepts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/core/appprofile.h"
#include "app/core/settings.h"
#include "app/core/settingstorage.h"
#include "app/core/setupcheck.h"
#include "app/model/system.h"
#include "app/ui/dialogs/restoredialogs.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/services.h"
#include "platform/usermsg/usermsg.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/gui_test.h"

namespace {

using qxtest::dialogs;

std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every box is recorded and answered with its last button (OK, Cancel, No):
// which boxes a hostile value brings is what the restore decides.
class AnsweringMessages final : public qx::ui::MessageService {
public:
    int show(const qx::ui::MessageBoxRequest& r) override
    {
        texts.push_back(r.text.toStdString());
        int buttons[3] = {};
        return buttons[qx::messageButtons(r.style, buttons) - 1];
    }
    void beep() override {}
    bool saw(const std::string& part) const
    {
        for (const std::string& t : texts)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> texts;
};

// The cases run in groups, each in a program of its own.
std::string groupOf(const std::string& section)
{
    const std::string system = "Application\\System 00";
    if (section.find("\\Card") != std::string::npos)
        return "card";
    if (section.find("\\FFT View") != std::string::npos)
        return "spectrum";
    if (section.find("\\Display ") != std::string::npos)
        return section.find("\\Trace ") != std::string::npos ? "traces" : "display";
    const std::string channel = system + "\\Channel 0";
    // Each derived channel is a group of its own: together they take too
    // long for one program under the sanitizers.
    if (section.rfind(channel, 0) == 0 && section.size() > channel.size() && section[channel.size()] >= '2')
        return "derived" + std::string(1, section[channel.size()]);
    if (section.rfind(system, 0) == 0)
        return "system";
    return "application";
}

struct Case {
    std::string section, key, value;
    // A switch the key needs to be read at all ("MulRec" for
    // "MulRecCount"), set to 1.
    std::string flag;
};

// The hostile texts of a key: the ends of its type's range, 0 (a divisor,
// a count), for unsigned keys the border where a signed reading turns
// negative, for reals the smallest and largest doubles, infinity and NaN,
// for texts empty (read as absent), long and overlong.
std::vector<std::string> hostileValues(const QxBaseSettingValue& leaf)
{
    if (dynamic_cast<const QxTypedSettingValue<bool>*>(&leaf))
        return {"0", "-2147483648"};
    if (dynamic_cast<const QxTypedSettingValue<std::int16_t>*>(&leaf))
        return {"-32768", "32767", "0"};
    if (dynamic_cast<const QxTypedSettingValue<std::uint16_t>*>(&leaf))
        return {"0", "-1"};
    if (dynamic_cast<const QxTypedSettingValue<std::int32_t>*>(&leaf))
        return {"-2147483648", "2147483647", "0"};
    if (dynamic_cast<const QxTypedSettingValue<std::uint32_t>*>(&leaf))
        return {"0", "-1", "2147483647", "2147483648"};
    if (dynamic_cast<const QxTypedSettingValue<double>*>(&leaf) ||
        dynamic_cast<const QxTypedSettingValue<float>*>(&leaf))
        return {"0", "4.9e-324", "1.7976931348623157e308", "-1.7976931348623157e308", "nan", "inf"};
    if (dynamic_cast<const QxTypedSettingValue<std::string>*>(&leaf))
        return {std::string(), std::string(300, 'x'), std::string(200000, 'y')};
    // Rectangles (top, bottom, left, right): the 32-bit ends either way
    // round, whose differences overflow 32 bits; the largest ones the check
    // lets through, far off and far larger than any screen; without area.
    if (dynamic_cast<const QxTypedSettingValue<QxRect>*>(&leaf))
        return {"-2147483648,2147483647,-2147483648,2147483647",
                "2147483647,-2147483648,2147483647,-2147483648",
                "-1048576,1048576,-1048576,1048576",
                "1048576,1048576,1048576,1048576",
                "1000,-1000,1000,-1000",
                "0",
                "-1"};
    return {"0", "-1"};
}

// A leaf of the declared tree by its section path and key.
const QxBaseSettingValue* declaredLeaf(const QxCompositeSettingValue& root, const std::string& section,
                                       const std::string& key)
{
    const QxCompositeSettingValue* c = &root;
    std::string rest = section.substr(std::min(section.size(), root.GetName().size() + 1));
    while (!rest.empty() && c) {
        const std::size_t cut = rest.find('\\');
        c = c->FindComposite(rest.substr(0, cut));
        rest = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
    }
    return c ? c->Find(key) : nullptr;
}

// Every key of the demo setup and the keys it holds only with a switch
// on, each with the hostile values of the type the program reads it as.
std::vector<Case> hostileCases(const qx::ProfileDocument& demo, const QxAppContext& context)
{
    // The tree a restore declares: the systems' keys from the model, the
    // application's own keys as the configuration declares them.
    QxCompositeSettingValue root("Application", nullptr);
    QxSystem::DeclareSettings(root, 0, &context);
    auto* common = new QxCompositeSettingValue("Common", &root);
    for (const char* key : {"UserConfigPath", "DefaultLoadPath", "DefaultSavePath", "EggPath", "AutoSavePath"})
        new QxStringSettingValue(key, common);
    for (const char* key : {"SmartTab", "ResoreFromDeep", "ShowToolTip", "NoDialog", "AlwaysAbort", "FullScreen",
                            "InfoView", "SystemsCtrl", "DisplaysCtrl", "ChannelsCtrl", "Toolbar"})
        new QxBoolSettingValue(key, common, false);
    new QxUIntSettingValue("PlayBackDelay", common, 0xFFFFFFFFu);
    new QxShortSettingValue("DefaultTraceAlignment", common, 0x7fff);
    new QxShortSettingValue("DefaultDecimMethod", common, 0x7fff);
    new QxIntSettingValue("BufferSize", common, 0x7fffffff);
    new QxShortSettingValue("SystemCount", &root, 0x7fff);

    std::vector<Case> cases;
    const auto add = [&](const std::string& section, const std::string& key, const std::string& flag) {
        const QxBaseSettingValue* leaf = declaredLeaf(root, section, key);
        EXPECT_NE(leaf, nullptr) << section << " " << key;
        if (leaf)
            for (const std::string& v : hostileValues(*leaf))
                cases.push_back({section, key, v, flag});
    };
    for (const std::string& section : demo.sectionNames()) {
        if (section == QxSetupConfiguration::kSignatureSection)
            continue;
        // The display's traces share one set of keys and one restore: the
        // first trace stands for all of them.
        const std::size_t trace = section.find("\\Trace ");
        if (trace != std::string::npos && section.compare(trace, std::string::npos, "\\Trace 01") != 0)
            continue;
        for (const std::string& key : demo.keys(section))
            add(section, key, {});
    }
    const std::string card = "Application\\System 00\\Card";
    add(card, "MulRecCount", "MulRec");
    add(card, "ExternalRate", "ExternalClock");
    add(card, "SkipCount", "ExternalClock");
    add(card, "PreTriggerSize", "EnablePreTrigger");
    add(card, "SuperResBits", "SuperResMode");
    return cases;
}

// Whether a saved setup is one that Load Setup accepts.
QxSetupCheckResult checkSaved(const std::filesystem::path& file)
{
    QxSetupConfiguration config(file.string(), "Application");
    auto* storage = dynamic_cast<QxFileSettingStorage*>(config.GetStorage());
    if (!storage)
        return {false, "no file storage", std::nullopt};
    QxSetupCheckResult r = QxSetupCheck::CheckFile(*storage);
    if (!r)
        return r;
    QxSetupCheck::DeclareCheckedKeys(config.Root(), r.systemCount.value_or(1));
    config.Read();
    return QxSetupCheck::CheckTree(config.Root());
}

// The shipped demo setup and a zoom channel over input 1 after its
// channels, so that the zoom channel's keys have their cases too.
qx::ProfileDocument demoWithZoomChannel()
{
    qx::ProfileDocument demo =
        qx::ProfileDocument::parse(slurp(QxApplication::ShippedSetupFolder() / "Demo setup.ini"));
    const std::string zoom = "Application\\System 00\\Channel 07";
    EXPECT_TRUE(demo.keys(zoom).empty()) << "the demo setup has a channel 8 of its own";
    for (const auto& [key, value] : {std::pair<const char*, const char*>{"Name", "8"},
                                     {"Type", "7"},
                                     {"Color", "65280"},
                                     {"EngUnits", "V"},
                                     {"Units", "1.00000000000000000000"},
                                     {"ZoomNumberInCard", "1"},
                                     {"ZoomNumber", "0"}})
        demo.setValue(zoom, key, value);
    return demo;
}

// The setup a case is loaded into: the demo setup's card, its two inputs,
// its file channel and the zoom channel added above, and, for a key of one
// of its other derived channels, that channel alone, fed by the file
// channel (a card channel's data wait while the systems are stopped for the
// restore; a file's are there at once). The spectrum window comes along only for a key of its own:
// it costs a spectrum per load. `section` becomes the section's name in that
// setup.
qx::ProfileDocument baseFor(const qx::ProfileDocument& demo, std::string& section)
{
    const std::string system = "Application\\System 00";
    const std::string channel = system + "\\Channel ";
    const auto channelOf = [&](const std::string& name) -> int {
        if (name.rfind(channel, 0) != 0)
            return -1;
        return std::stoi(name.substr(channel.size(), 2));
    };
    const int derived = channelOf(section) >= 2 && channelOf(section) <= 5 ? channelOf(section) : -1;
    const auto renamed = [&](const std::string& name) -> std::string {
        const int k = channelOf(name);
        if (k < 0 || k <= 1)
            return name;
        const std::string rest = name.substr(channel.size() + 2);
        if (k == 6 || k == 7)
            return channel + (k == 6 ? "02" : "03") + rest;
        return k == derived ? channel + "04" + rest : std::string();
    };
    const bool spectrum = section.find("\\FFT View") != std::string::npos;
    // The display keeps the traces of the two inputs only (each trace costs
    // its restore in every load).
    const auto traceLeftOut = [](const std::string& name) {
        const std::size_t t = name.find("\\Trace ");
        return t != std::string::npos && name.compare(t, std::string::npos, "\\Trace 01") != 0 &&
               name.compare(t, std::string::npos, "\\Trace 02") != 0;
    };
    qx::ProfileDocument out;
    for (const std::string& name : demo.sectionNames()) {
        const std::string to = renamed(name);
        if (to.empty() || (!spectrum && name.find("\\FFT View") != std::string::npos) || traceLeftOut(name))
            continue;
        for (const auto& [key, value] : demo.entries(name)) {
            std::string v = value;
            if (channelOf(name) == derived &&
                (key == "Source" || key == "Source1" || (key == "Source2" && v != "None")))
                v = "Ch 07";
            out.setValue(to, key, v);
        }
    }
    out.setValue(system, "ChannelCnt", derived >= 0 ? "5" : "4");
    section = renamed(section);
    return out;
}

class HostileSetupTest : public qxtest::GuiTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        qxtest::quietDemoProfile();
        dir = qx::makeTempDir("hostilesetup");
        previousMessages = qx::ui::setMessageService(&answers);
        // The restore error dialog asks once and is told not to ask again
        // during any restore: each error then restores that setting's default.
        previousRunner = qx::ui::setModalRunner([this](QDialog& d) {
            ++modals;
            d.show();
            if (auto* errors = dynamic_cast<QxRestoreCfgErrorDlg*>(&d)) {
                qxtest::click(errors, QxRestoreErrorIds::kDoNotShow);
                qxtest::click(errors, QxRestoreErrorIds::kAnyRestore);
                qxtest::click(errors, QxRestoreErrorIds::kRestoreThis);
                d.done(QDialog::Accepted);
            } else {
                d.done(QDialog::Rejected);
            }
            d.hide();
            return d.result();
        });
    }
    void TearDown() override
    {
        qx::ui::setModalRunner(previousRunner);
        qx::ui::setMessageService(previousMessages);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        GuiTest::TearDown();
    }

    std::filesystem::path dir;
    AnsweringMessages answers;
    qx::ui::MessageService* previousMessages = nullptr;
    qx::ui::ModalRunner previousRunner;
    int modals = 0;
};

TEST_P(HostileSetupTest, EveryHostileValueIsRefusedOrAppliedAndTheSaveIsAccepted)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* frame = app.MainFrame();
    ASSERT_NE(frame, nullptr);
    const qx::ProfileDocument base = demoWithZoomChannel();
    const std::filesystem::path file = dir / "hostile.ini";
    const std::filesystem::path saved = dir / "saved.ini";
    std::vector<Case> cases = hostileCases(base, app.Context());
    const std::string group = GetParam();
    std::erase_if(cases, [&](const Case& c) { return groupOf(c.section) != group; });
    ASSERT_GT(cases.size(), 10u);

    std::size_t refused = 0;
    for (const Case& c : cases) {
        const std::string what = c.section + " " + c.key + "=" + c.value.substr(0, 40);
        SCOPED_TRACE(what);
        std::string section = c.section;
        qx::ProfileDocument doc = baseFor(base, section);
        if (!c.flag.empty()) {
            ASSERT_TRUE(doc.setValue(section, c.flag, "1"));
        }
        ASSERT_TRUE(doc.setValue(section, c.key, c.value));
        std::ofstream(file, std::ios::binary | std::ios::trunc) << doc.serialize();

        answers.texts.clear();
        dialogs().expectOpen({QString::fromStdString(file.string())});
        ASSERT_TRUE(frame->routeMainCommand(32967));
        // The restore runs in steps from the event loop: to its end (bounded).
        QElapsedTimer steps;
        steps.start();
        while (app.IsLoadSetupRunning() && steps.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(app.IsLoadSetupRunning());
        if (answers.saw("does not have a valid format"))
            ++refused;
        ASSERT_TRUE(frame->isEnabled());

        answers.texts.clear();
        dialogs().expectSave(QString::fromStdString(saved.string()));
        ASSERT_TRUE(frame->routeMainCommand(32966));
        EXPECT_FALSE(answers.saw("could not be saved")) << answers.texts.front();
        const QxSetupCheckResult check = checkSaved(saved);
        EXPECT_TRUE(check.ok) << check.reason;
    }
    // The check refused some (the codes, the counts, rectangles beyond any
    // screen, positions that are no numbers), the restore took the others.
    EXPECT_GT(refused, 0u);
    EXPECT_LT(refused, cases.size());
    frame->close();
    app.ExitInstance();
}

INSTANTIATE_TEST_SUITE_P(Groups, HostileSetupTest,
                         ::testing::Values("application", "card", "system", "display", "traces", "spectrum", "derived2",
                                           "derived3", "derived4", "derived5", "derived6", "derived7"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
