// The restore error dialog, the restore progress window and the restore
// report they form, under the offscreen platform.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QTest>
#include <QUrl>
#include <fstream>
#include <iterator>

#include "app/core/settings.h"
#include "app/ui/dialogs/restoredialogs.h"
#include "platform/shell/shell.h"
#include "platform/ui/controls.h"
#include "platform/ui/widgetservices.h"
#include "tests/support/gui_test.h"

namespace {

namespace E = QxRestoreErrorIds;

// Tests the error dialog and the progress window each alone, and then the report object that joins
// them as the sink of the restore code. An error is added first and then asked about. Asking opens
// the dialog, or answers silently if the user switched it off, and the choice comes back as a
// return value for going on or as an exception for stopping. Calls that open a dialog block, so
// the handler that plays the user is queued before them.
class RestoreDialogs : public qxtest::GuiTest {
protected:
    // The log test installs an opener that refers to its own local list; replacing it here keeps a
    // later call from reaching a list that is gone.
    void TearDown() override
    {
        qx::setUrlOpener({});
        qxtest::GuiTest::TearDown();
    }
};

// Sent straight to the dialog, so it needs no focus and is handled before the call returns. The
// event can live on the stack because sendEvent does not take it over.
void pressEscape(QDialog& d)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&d, &press);
}

// How the user leaves the dialog.
enum class Leave { Ok, Escape, CloseBox };

// Ends the dialog in the given way. None of the ways touches the radio buttons, so the choice
// clicked before must survive each of them.
void leave(QDialog& d, Leave how)
{
    switch (how) {
        case Leave::Ok:
            qxtest::click(&d, qx::IDOK);
            break;
        case Leave::Escape:
            pressEscape(d);
            break;
        case Leave::CloseBox:
            d.close();
            break;
    }
}

TEST_F(RestoreDialogs, EachChoiceIsTakenHoweverTheDialogCloses)
{
    const struct {
        int radio;
        // The number is not the button's position: the first choice, kRestoreThis, is 2 and
        // kRestoreRelated is 1. Ask returns 1 and 2, but throws 3 and 4.
        std::int32_t choice;
    } choices[] = {{E::kRestoreThis, 2}, {E::kRestoreRelated, 1}, {E::kStopDefaults, 3}, {E::kStopSelect, 4}};
    for (Leave how : {Leave::Ok, Leave::Escape, Leave::CloseBox}) {
        for (const auto& c : choices) {
            SCOPED_TRACE(testing::Message() << "radio " << c.radio << " leave " << static_cast<int>(how));
            QxRestoreCfgErrorDlg dlg;
            dlg.ResetLog();
            dlg.AddError("Card1 Emu - could not reset Mode.", nullptr);
            qxtest::expectModal([&](QDialog& d) {
                EXPECT_EQ(d.windowTitle(), "Restore Configuration Errors");
                EXPECT_EQ(qx::ui::itemText(&d, E::kMessage), "Card1 Emu - could not reset Mode.");
                // At first: the first choice, scope buttons off until the check box is on.
                EXPECT_EQ(qx::ui::itemCheck(&d, E::kRestoreThis), 1);
                EXPECT_FALSE(qx::ui::item(&d, E::kThisRestore)->isEnabled());
                EXPECT_FALSE(qx::ui::item(&d, E::kAnyRestore)->isEnabled());
                qxtest::click(&d, c.radio);
                leave(d, how);
            });
            // Zero is none of the four choices, so an answer that arrives by the wrong path leaves
            // its variable at 0 and fails the check.
            std::int32_t answer = 0;
            std::int32_t thrown = 0;
            try {
                answer = dlg.Ask();
            } catch (const QxRestoreCfgException& e) {
                thrown = e.GetChoice();
            }
            // Nothing left in the queue means that the dialog was really opened and the handler
            // ran.
            EXPECT_EQ(qxtest::pendingModals(), 0u);
            EXPECT_EQ(dlg.GetChoice(), c.choice);
            if (c.choice >= 3) {
                EXPECT_EQ(thrown, c.choice);
            } else {
                EXPECT_EQ(answer, c.choice);
            }
        }
    }
}

// Ask flags x choice: whether the dialog shows, and what the restore gets.
TEST_F(RestoreDialogs, AskFlagsAndLastChoiceAsOneTable)
{
    // One run through two restores: the first dialog sets the scope and the choice, then a second
    // error and the first error of the next restore show what was remembered.
    struct Case {
        const char* what;
        int scope;            // 0: check box left off; else the scope radio
        int radio;            // the choice in the first dialog
        bool secondShown;     // a second error of the same restore shows the dialog
        bool nextShown;       // the first error of the next restore shows the dialog
        std::int32_t second;  // what the second error answers (3, 4: thrown)
    };
    const Case cases[] = {
        {"asking left on (the dialog starts at the first choice)", 0, E::kRestoreRelated, true, true, 2},
        {"not during this restore, this setting", E::kThisRestore, E::kRestoreThis, false, true, 2},
        {"not during this restore, related settings", E::kThisRestore, E::kRestoreRelated, false, true, 1},
        {"not during any restore, this setting", E::kAnyRestore, E::kRestoreThis, false, false, 2},
        {"not during this restore, stop and reset", E::kThisRestore, E::kStopDefaults, false, true, 3},
        {"not during any restore, stop and select", E::kAnyRestore, E::kStopSelect, false, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QxRestoreCfgErrorDlg dlg;
        dlg.ResetLog();
        dlg.AddError("first", nullptr);
        qxtest::expectModal([&](QDialog& d) {
            qxtest::click(&d, c.radio);
            if (c.scope) {
                // The order matters: the scope buttons are disabled until this box is checked, and
                // a click on a disabled button does nothing.
                qxtest::click(&d, E::kDoNotShow);
                EXPECT_TRUE(qx::ui::item(&d, E::kThisRestore)->isEnabled());
                qxtest::click(&d, c.scope);
            }
            qxtest::click(&d, qx::IDOK);
        });
        // Turns a thrown choice into a plain number, so that one table column can hold all four.
        auto ask = [&]() -> std::int32_t {
            try {
                return dlg.Ask();
            } catch (const QxRestoreCfgException& e) {
                return e.GetChoice();
            }
        };
        ask();
        // modalCount keeps counting through the test, so each step compares it with the value
        // taken just before.
        const int before = qxtest::modalCount();
        if (c.secondShown)
            qxtest::expectModal([&](QDialog& d) { qxtest::click(&d, qx::IDOK); });
        dlg.AddError("second", nullptr);
        // Without a dialog the last choice is repeated, and a stop is still thrown: in the fifth
        // row the second error gives 3 with nothing shown. In the first row the dialog opens again
        // at its first choice, so a plain OK gives 2, not the earlier 1.
        EXPECT_EQ(ask(), c.second);
        EXPECT_EQ(qxtest::modalCount() - before, c.secondShown ? 1 : 0);

        // Starts the next restore. This lifts "not during this restore", while "not during any
        // restore" stays in force.
        dlg.ResetLog();
        const int next = qxtest::modalCount();
        if (c.nextShown)
            qxtest::expectModal([&](QDialog& d) { qxtest::click(&d, qx::IDOK); });
        dlg.AddError("next restore", nullptr);
        ask();
        EXPECT_EQ(qxtest::modalCount() - next, c.nextShown ? 1 : 0);
        EXPECT_EQ(dlg.AskDuringAnyRestore(), c.scope != E::kAnyRestore);
    }
}

// Each level of parents adds three spaces: none for the root, three for the system, six for the
// channel. An error without a composite is not indented.
TEST_F(RestoreDialogs, LogIndentsByCompositeDepth)
{
    QxCompositeSettingValue root("Application", nullptr);
    auto* system = new QxCompositeSettingValue("System 00", &root);
    auto* channel = new QxCompositeSettingValue("Channel 02", system);
    QxRestoreCfgErrorDlg dlg;
    dlg.ResetLog();
    dlg.AddError("at the root", &root);
    dlg.AddError("in the system", system);
    dlg.AddError("in a channel", channel);
    dlg.AddError("without composite", nullptr);
    EXPECT_EQ(dlg.GetLog(),
              "The following errors occured during restore of configuration:\n\n"
              "at the root\n"
              "   in the system\n"
              "      in a channel\n"
              "without composite\n");
    // The message holds only the latest error, while the log collects them all.
    EXPECT_EQ(dlg.GetMessage(), "without composite");
    dlg.ResetLog();
    // A reset log is not an empty string: the heading and its blank line remain.
    EXPECT_EQ(dlg.GetLog(), "The following errors occured during restore of configuration:\n\n");
}

TEST_F(RestoreDialogs, ViewLogWritesAPrivateFileAndOpensItWithoutAShell)
{
    std::vector<QUrl> opened;
    // Takes the place of the real opener, so no program is started; the address is only recorded,
    // and true reports success.
    qx::setUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    QxRestoreCfgErrorDlg dlg;
    dlg.ResetLog();
    dlg.AddError("Channel 3 - could not reset Coupling.", nullptr);
    qxtest::expectModal([&](QDialog& d) {
        qxtest::click(&d, E::kViewLog);
        qxtest::click(&d, E::kViewLog);  // again: the file is made anew
        qxtest::click(&d, qx::IDOK);
    });
    // No radio button was clicked, so OK gives the first choice, 2. The handler queued above runs
    // inside this call.
    EXPECT_EQ(dlg.Ask(), 2);
    ASSERT_EQ(opened.size(), 2u);
    ASSERT_TRUE(opened[0].isLocalFile());
    const std::string path = opened[0].toLocalFile().toStdString();
    EXPECT_EQ(std::filesystem::path(path).filename(), "Quillscan Restore Errors.txt");
    std::ifstream in(path, std::ios::binary);
    // Read in binary and compared byte for byte: the file holds exactly the log, with nothing
    // added at the end.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), dlg.GetLog());
    struct stat st {};
    // lstat does not follow links, so a symbolic link in the file's place would show up as one and
    // fail the check for a regular file.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Read and write for the owner and nothing for anybody else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(std::filesystem::path(path).parent_path().c_str(), &st), 0);
    // Only the bits of group and others are tested: a folder with mode 0700 passes, one with 0755
    // leaves 0055 and fails.
    EXPECT_EQ(st.st_mode & 0077, 0u);  // a folder of our own, not the shared one
}

TEST_F(RestoreDialogs, ProgressWindowDisablesTheMainWindowAndIgnoresEscape)
{
    QMainWindow main;
    main.show();
    {
        // The inner block ends the progress window's life before the last check, which makes sure
        // that its destructor leaves the main window enabled.
        QxHaldenRestoreCfgProgressDialog progress(nullptr, &main);
        EXPECT_TRUE(progress.isVisible());
        // The main window is passed in to be disabled, but it does not become the parent.
        EXPECT_EQ(progress.parentWidget(), nullptr);
        EXPECT_EQ(progress.windowTitle(), "Restore Configuration Progress");
        EXPECT_EQ(qx::ui::itemText(&progress, QxRestoreProgressIds::kText), "Restoring...");
        EXPECT_FALSE(main.isEnabled());

        progress.SetText("Card1 Emu: Restoring Mode");
        EXPECT_EQ(qx::ui::itemText(&progress, QxRestoreProgressIds::kText), "Card1 Emu: Restoring Mode");
        pressEscape(progress);
        // This is Qt's close(), which the window refuses just like Escape; the Close() further
        // down is its own method and the one that ends it. Pending events are processed in
        // between, so that a delayed close would show as well.
        progress.close();
        QApplication::processEvents();
        EXPECT_TRUE(progress.isVisible());

        progress.Close();
        EXPECT_TRUE(main.isEnabled());
        EXPECT_FALSE(progress.isVisible());
        progress.SetText("after the end");  // nothing happens
    }
    EXPECT_TRUE(main.isEnabled());
}

TEST_F(RestoreDialogs, ReportWindowsAreTheFrameworksSink)
{
    QMainWindow main;
    QxRestoreReportSink* before = QxRestoreReport::Sink();
    {
        // Constructing the object makes it the sink, so the static calls below reach its windows
        // without being given the object.
        QxRestoreReportWindows report(&main);
        EXPECT_EQ(QxRestoreReport::Sink(), &report);
        // Without a progress window progress goes nowhere.
        QxRestoreReport::ShowRestoring("Channel 1", "Color");
        EXPECT_FALSE(report.HasProgress());

        report.OpenProgress("Preparing to restore settings.");
        auto* first = report.Progress();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(qx::ui::itemText(first, QxRestoreProgressIds::kText), "Preparing to restore settings.");
        report.OpenProgress("another");  // at most one
        EXPECT_EQ(report.Progress(), first);
        EXPECT_FALSE(main.isEnabled());

        QxRestoreReport::ShowRestoring("Card1 Emu", "SampleRate");
        // The text is put together from both arguments: the object's name, ": Restoring " and the
        // setting's name.
        EXPECT_EQ(qx::ui::itemText(first, QxRestoreProgressIds::kText), "Card1 Emu: Restoring SampleRate");

        // Errors go to the dialog; the answer comes back to the object. The
        // dialog and the boxes of the restore are owned by the progress
        // window meanwhile: they stand above it. Escape from the dialog's
        // focused control ends it with the choice made.
        EXPECT_EQ(qx::ui::boxOwner(), first);
        report.ResetLog();
        qxtest::expectModal([&](QDialog& d) {
            EXPECT_EQ(qx::ui::itemText(&d, E::kMessage), "Card - could not reset Mode.");
            // The dialog has a parent and is still a window of its own, so it is not embedded in
            // the progress window.
            EXPECT_EQ(d.parentWidget(), first);
            EXPECT_TRUE(d.isWindow());
            qxtest::click(&d, E::kRestoreRelated);
            // Shown before the focus is set, because a hidden widget does not get the keyboard
            // focus at once.
            d.show();
            QWidget* focused = qx::ui::item(&d, E::kMessage);
            focused->setFocus();
            // Unlike pressEscape, the key goes to a control inside the dialog, so it has to find
            // its way up to the dialog.
            QTest::keyClick(focused, Qt::Key_Escape);
            EXPECT_EQ(d.result(), qx::IDCANCEL);
        });
        DefaultRestoreRequest r{"Card", "Mode", nullptr, 4};
        // The dialog ended with IDCANCEL, yet the clicked radio button decides: kRestoreRelated
        // comes back as RestoreAllDefaults.
        EXPECT_EQ(QxRestoreReport::ReportCouldNotReset(r), QxRestoreReportSink::RestoreAllDefaults);
        // The parent is taken away again after each question. Qt deletes children with their
        // parent, so a dialog left under the progress window would be destroyed along with it.
        EXPECT_EQ(report.ErrorDialog().parentWidget(), nullptr);

        qxtest::expectModal([&](QDialog& d) {
            qxtest::click(&d, E::kStopSelect);
            qxtest::click(&d, qx::IDOK);
        });
        // A stop passes through the static call as an exception, so the code that is restoring
        // must be ready to unwind at this point.
        EXPECT_THROW(QxRestoreReport::ReportCouldNotReset(r), QxRestoreCfgException);

        // Undoes what opening did: the main window is enabled again and message boxes no longer
        // have the progress window as owner.
        report.CloseProgress();
        EXPECT_FALSE(report.HasProgress());
        EXPECT_TRUE(main.isEnabled());
        EXPECT_EQ(qx::ui::boxOwner(), nullptr);
    }
    // The destructor puts back the sink that was there before, so such objects must be destroyed
    // in the reverse order of their creation.
    EXPECT_EQ(QxRestoreReport::Sink(), before);
}

}  // namespace
