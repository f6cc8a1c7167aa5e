// The Preferences dialog over a fake configuration host, driven by control
// id.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/model/applicationcore.h"
#include "app/model/configuration.h"
#include "app/ui/dialogs/optionsdlg.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/ids.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_home.h"

namespace {

namespace O = QxOptionsIds;
namespace fs = std::filesystem;

// Drives the preferences dialog against a host that keeps its settings in memory. A test fills
// host.prefs and the application object, calls run with a handler that works the controls and ends
// the dialog, and then reads back what was stored. The host hands out copies and counts the
// stores, so an edit shows up only if the dialog really sent it back. The application object is
// held by reference and outlasts the fixture, so whatever a test changes there has to be set again
// for the next one.
class FakeHost final : public IQxConfigurationHost {
public:
    std::vector<QxSystem*> OpenSystems() override { return {}; }
    QxCommonSettings GetPreferences() override { return prefs; }
    void SetPreferences(const QxCommonSettings& p) override
    {
        prefs = p;
        ++sets;
    }
    QxWindowState GetWindowState() override { return {}; }
    void ApplyWindowState(const QxWindowState&) override {}
    std::optional<std::string> AskSetupFile(bool) override { return std::nullopt; }

    QxCommonSettings prefs;
    int sets = 0;
};

class Preferences : public qxtest::GuiTest {
protected:
    // The base class is set up first. The range is 1 to 64 MB with 16 MB stored; a test that needs
    // another range must change it before calling run.
    void SetUp() override
    {
        GuiTest::SetUp();
        app.demoMode = false;
        app.minBufferSize = 1 << 20;
        app.maxBufferSize = 64 << 20;
        app.autoRestore = true;
        // The five paths are only named here. The round trip test checks after OK that the save
        // folder exists.
        const fs::path dir = qxtest::freshDir("prefs");
        host.prefs.defaultLoadPath = (dir / "load").string();
        host.prefs.defaultSavePath = (dir / "save").string();
        host.prefs.eggPath = (dir / "eq").string();
        host.prefs.autoSavePath = (dir / "as").string();
        host.prefs.userConfigPath = (dir / "cfg").string();
        host.prefs.bufferSize = 16 << 20;
    }
    // The emulator flag is cleared here because it would stay on in the shared application object.
    // The buffer range and autoRestore are written anew by SetUp.
    void TearDown() override
    {
        app.demoMode = false;
        GuiTest::TearDown();
    }
    // Runs the dialog; the handler drives it and ends it.
    int run(std::function<void(QDialog&)> handler)
    {
        // The handler has to be queued before doModal, which does not return until the handler has
        // ended the dialog.
        qxtest::expectModal(std::move(handler));
        QxWinOptionsDlg dialog(host);
        return dialog.doModal();
    }
    QxApplicationCore& app = QxApp();
    FakeHost host;
};

// Works like a user's click: Qt ignores click() on a disabled button, so a control must be enabled
// before it can change.
void click(QWidget* d, int id) { qx::ui::item<QAbstractButton>(d, id)->click(); }

}  // namespace

TEST_F(Preferences, FieldsRoundTripThroughTheControls)
{
    // One set of stored values with what the dialog makes of it: `radio` is the button expected to
    // be checked for `alignment`, `back` the alignment stored after OK. An unknown alignment falls
    // back to the trigger: 7 checks kByTrigger and comes back as 0.
    struct Row {
        std::int16_t alignment;
        int radio;
        std::int16_t back;
        bool noDialog, alwaysAbort;
        std::uint32_t speed;
        std::int16_t method;
    } rows[] = {
        {1, O::kByStart, 1, true, true, 200, 1},
        {2, O::kSmart, 2, false, false, 2000, 0},
        {0, O::kByTrigger, 0, true, false, 600, 0},
        {7, O::kByTrigger, 0, false, true, 1000, 1},
    };
    for (const Row& r : rows) {
        host.prefs.defaultTraceAlignment = r.alignment;
        host.prefs.noDialog = r.noDialog;
        host.prefs.alwaysAbort = r.alwaysAbort;
        host.prefs.playBackDelay = r.speed;
        host.prefs.defaultDecimMethod = r.method;
        // Left off by every row, so that the single click on the tool tip box at the end of the
        // test turns it on.
        host.prefs.showToolTip = false;
        const QxCommonSettings before = host.prefs;
        EXPECT_EQ(run([&](QDialog& d) {
                      EXPECT_EQ(qx::ui::itemCheck(&d, r.radio), 1);
                      // The abort choice can be used only while noDialog is set, but it keeps its
                      // check when disabled: the last row has noDialog off and alwaysAbort on, and
                      // both come back unchanged.
                      EXPECT_EQ(qx::ui::item(&d, O::kAlwaysAbort)->isEnabled(), r.noDialog);
                      EXPECT_EQ(qx::ui::itemCheck(&d, O::kAlwaysAbort), r.alwaysAbort ? 1 : 0);
                      EXPECT_EQ(qx::ui::item<qx::ui::TrackBar>(&d, O::kSpeed)->pos(), static_cast<int>(r.speed));
                      EXPECT_EQ(qx::ui::item<QComboBox>(&d, O::kDecimation)->currentIndex(), r.method);
                      EXPECT_EQ(qx::ui::itemText(&d, O::kBufferSize), "16");
                      click(&d, qx::IDOK);
                  }),
                  qx::IDOK);
        EXPECT_EQ(host.prefs.defaultTraceAlignment, r.back);
        EXPECT_EQ(host.prefs.noDialog, r.noDialog);
        EXPECT_EQ(host.prefs.alwaysAbort, r.alwaysAbort);
        EXPECT_EQ(host.prefs.playBackDelay, r.speed);
        EXPECT_EQ(host.prefs.defaultDecimMethod, r.method);
        // The edit shows whole megabytes; 16 << 20 is shown as 16 and must come back as the same
        // number of bytes.
        EXPECT_EQ(host.prefs.bufferSize, before.bufferSize);
        EXPECT_TRUE(fs::is_directory(host.prefs.defaultSavePath));
    }
    // 1005 enables the abort choice; Cancel changes nothing.
    const int sets = host.sets;
    run([&](QDialog& d) {
        click(&d, O::kNoAbortDialog);
        EXPECT_EQ(qx::ui::item(&d, O::kAlwaysWait)->isEnabled(), qx::ui::itemCheck(&d, O::kNoAbortDialog) != 0);
        click(&d, O::kToolTips);
        click(&d, qx::IDCANCEL);
    });
    // The store counter is compared, not the values, so that a Cancel which stored unchanged
    // settings would fail too.
    EXPECT_EQ(host.sets, sets);
    // Tool tips go through SetPreferences (whose host sets them through
    // their setter).
    run([&](QDialog& d) {
        click(&d, O::kToolTips);
        click(&d, qx::IDOK);
    });
    // The cancelled run clicked this box as well. Had that click been kept, this second one would
    // have turned it off again.
    EXPECT_TRUE(host.prefs.showToolTip);
}

TEST_F(Preferences, DeepMemorySize)
{
    // Setting the text does not move the focus, so the notification for leaving the edit is sent
    // by hand; that is what makes the dialog check the size.
    auto type = [](QDialog& d, const QString& text) {
        qx::ui::setItemText(&d, O::kBufferSize, text);
        qx::ui::notifyCommand(qx::ui::item(&d, O::kBufferSize), qx::ui::EN_KILLFOCUS);
    };
    // 1000 in 1..64 gives 64 on leaving the edit; "abc" beeps and keeps it.
    run([&](QDialog& d) {
        type(d, "1000");
        EXPECT_EQ(qx::ui::itemText(&d, O::kBufferSize), "64");
        // Only the difference counts, so beeps from earlier steps do not matter.
        const int beeps = qxtest::messages().beeps();
        type(d, "abc");
        EXPECT_EQ(qxtest::messages().beeps(), beeps + 1);
        EXPECT_EQ(qx::ui::itemText(&d, O::kBufferSize), "64");
        click(&d, qx::IDOK);
    });
    EXPECT_EQ(host.prefs.bufferSize, 64 << 20);
    // Typed and confirmed with Enter (the edit keeps the focus): the typed
    // size is stored, clamped into the range.
    for (const auto& size : {std::pair{"2", 2 << 20}, {"1000", 64 << 20}, {"0", 1 << 20}}) {
        // Named members: the lambda below captures the text (clang before 16
        // refuses a structured binding there).
        const char* const typed = size.first;
        const int stored = size.second;
        SCOPED_TRACE(typed);
        // No focus notification is sent and OK is not clicked. Return alone has to take over the
        // typed text, clamp it and close the dialog: "0" is stored as 1 MB.
        run([&](QDialog& d) {
            auto* edit = qx::ui::item<QLineEdit>(&d, O::kBufferSize);
            edit->setFocus();
            edit->setText(QString::fromLatin1(typed));
            QTest::keyClick(edit, Qt::Key_Return);
        });
        EXPECT_EQ(host.prefs.bufferSize, stored);
    }
    // The top of a range ending at 2047 MB, exactly.
    app.maxBufferSize = 2047 << 20;
    run([&](QDialog& d) {
        type(d, "5000");
        EXPECT_EQ(qx::ui::itemText(&d, O::kBufferSize), "2047");
        click(&d, qx::IDOK);
    });
    // 2047 << 20 is 2146435072, the last whole megabyte that fits a 32-bit int; 2048 << 20 would
    // overflow.
    EXPECT_EQ(host.prefs.bufferSize, 2047 << 20);
    // Minimum equal to maximum: not editable, the maximum shown.
    app.minBufferSize = 32 << 20;
    app.maxBufferSize = 32 << 20;
    run([&](QDialog& d) {
        EXPECT_FALSE(qx::ui::item(&d, O::kBufferSize)->isEnabled());
        EXPECT_FALSE(qx::ui::item(&d, O::kBufferSpin)->isEnabled());
        // The stored size is still 2047 MB from the run before, yet the edit shows 32, the only
        // size the range allows.
        EXPECT_EQ(qx::ui::itemText(&d, O::kBufferSize), "32");
        click(&d, qx::IDCANCEL);
    });
}

TEST_F(Preferences, EmulatorModeClearsTheRestoreChecks)
{
    // Both settings start on, autoRestore from SetUp and restoreFromDeep from the next line, so
    // the cleared checks come from the emulator mode and not from the stored values.
    app.demoMode = true;
    host.prefs.restoreFromDeep = true;
    run([&](QDialog& d) {
        for (int id : {O::kRestoreStart, O::kRestoreDecimation}) {
            EXPECT_FALSE(qx::ui::item(&d, id)->isEnabled());
            EXPECT_EQ(qx::ui::itemCheck(&d, id), 0);
        }
        click(&d, qx::IDOK);
    });
    // OK stores the cleared checks: one setting lands in the host's preferences, the other
    // directly in the application object.
    EXPECT_FALSE(host.prefs.restoreFromDeep);
    EXPECT_FALSE(app.autoRestore);
    app.autoRestore = true;
}

TEST_F(Preferences, AFolderThatCannotBeCreatedKeepsItsValue)
{
    const fs::path dir = qxtest::freshDir("prefs_file");
    // A plain file stands where the path needs a folder, so creating "file/sub" fails whatever
    // rights the user running the test has.
    std::ofstream(dir / "file").put('x');
    const std::string before = host.prefs.defaultSavePath;
    const std::string blocked = (dir / "file" / "sub").string();
    // Announced before the run, because the message box opens while OK is being handled; its text
    // must contain the refused path.
    qxtest::messages().expect(qx::IDOK, QString::fromStdString(blocked));
    run([&](QDialog& d) {
        qx::ui::setItemText(&d, O::kSaveFolder, QString::fromStdString(blocked));
        qx::ui::setItemText(&d, O::kLoadFolder, QString::fromStdString((dir / "new").string()));
        click(&d, qx::IDOK);
    });
    // Each folder is judged by itself: the refused one keeps its old value, the good one is still
    // stored, and the dialog closes with a single message.
    EXPECT_EQ(host.prefs.defaultSavePath, before);
    EXPECT_EQ(host.prefs.defaultLoadPath, (dir / "new").string());
    ASSERT_EQ(qxtest::messages().shown().size(), 1u);
}
