// The headless test support itself: scripted boxes and dialogs, the modal
// hook, the manual clock, and the failures it reports for the unexpected.
#include <gtest/gtest-spi.h>

#include <QDialog>
#include <QLabel>
#include <QObject>
#include <vector>

#include "platform/ui/appfont.h"
#include "platform/ui/dialog.h"
#include "platform/ui/services.h"
#include "platform/ui/widgetservices.h"
#include "platform/usermsg/usermsg.h"
#include "tests/support/gui_test.h"

namespace {

// The tests below count boxes, beeps and modal dialogs from zero, so they need a record that does
// not carry over from one test to the next.
class Support : public qxtest::GuiTest {};

TEST_F(Support, ScriptedBoxesAreAnsweredAndRecorded)
{
    // Answers are taken in the order they are queued. The first is tied to a text, and a part of
    // the box's text is enough to match it; the second names no text and so fits "Done." as well.
    qxtest::messages().expect(qx::IDNO, "Overwrite");
    qxtest::messages().expect(qx::IDOK);
    EXPECT_EQ(qx::ui::messageBox("Overwrite a.sig?", "Save", qx::MB_YESNO | qx::MB_ICONQUESTION), qx::IDNO);
    EXPECT_EQ(qx::ui::messageBox("Done."), qx::IDOK);
    ASSERT_EQ(qxtest::messages().shown().size(), 2u);
    EXPECT_EQ(qxtest::messages().shown()[0].caption, "Save");
    EXPECT_EQ(qxtest::messages().shown()[0].icon(), qx::MB_ICONQUESTION);
    EXPECT_EQ(qxtest::messages().shown()[1].caption, "Quillscan");  // the application's name
    qx::ui::beep();
    qx::ui::beep();
    EXPECT_EQ(qxtest::messages().beeps(), 2);
}

TEST_F(Support, AnUnexpectedBoxFailsTheTestAndAnswersItsDefaultAtOnce)
{
    int answer = 0;
    // The second button of a yes/no box is No, and MB_DEFBUTTON2 makes it the default, hence IDNO.
    // The macro catches the reported failure, so this test itself still passes, and the call
    // returns without waiting for anybody.
    EXPECT_NONFATAL_FAILURE(answer = qx::ui::messageBox("Really?", "Q", qx::MB_YESNO | qx::MB_DEFBUTTON2),
                            "Unexpected message box [Q] Really?");
    EXPECT_EQ(answer, qx::IDNO);
    // An answer never asked for fails the test at its end.
    qxtest::messages().expect(qx::IDYES, "never shown");
    // Calling the end-of-test check by hand lets the macro catch its failure here.
    EXPECT_NONFATAL_FAILURE(qxtest::verifyGuiServices(), "Unused message-box answer");
}

TEST_F(Support, RelayMessageBecomesABoxThroughTheUserMessageHook)
{
    // The driver switcher's missing-component path, as it calls the hook.
    qxtest::messages().expect(qx::IDOK, "Missing critical component.");
    EXPECT_EQ(qx::userMessage("Missing critical component.\n Try to reinstall the application.", "Error",
                              qx::MB_OK | qx::MB_ICONERROR),
              qx::IDOK);
    ASSERT_EQ(qxtest::messages().shown().size(), 1u);
    const qxtest::ShownBox& box = qxtest::messages().shown()[0];
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.icon(), qx::MB_ICONERROR);
    // The hook is given a text, a caption and flags but no window, so the box has no owner.
    EXPECT_TRUE(box.ownerless);
    EXPECT_EQ(box.text, "Missing critical component.\n Try to reinstall the application.");
}

TEST_F(Support, ModalDialogsAreHandedToTheTest)
{
    QDialog outer;
    outer.setWindowTitle("Outer");
    QDialog inner(&outer);
    inner.setWindowTitle("Inner");
    std::vector<QString> order;
    // Both handlers are queued before the first dialog runs, because the inner one is needed while
    // the outer one is still at work. Outer takes the first, starts Inner, which takes the second
    // and ends with 7, and then Outer ends with IDOK.
    qxtest::expectModal([&](QDialog& d) {
        order.push_back(d.windowTitle());
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(qx::ui::runModal(inner), 7);  // a nested modal dialog takes the next handler
        qxtest::endDialog(d, qx::IDOK);
    });
    qxtest::expectModal([&](QDialog& d) {
        order.push_back(d.windowTitle());
        qxtest::endDialog(d, 7);
    });
    EXPECT_EQ(qx::ui::runModal(outer), qx::IDOK);
    EXPECT_EQ(order, (std::vector<QString>{"Outer", "Inner"}));
    EXPECT_EQ(qxtest::modalCount(), 2);

    // Not ended by its handler, or not expected at all: the test fails and
    // the dialog is cancelled.
    qxtest::expectModal([](QDialog&) {});
    // Zero is neither IDCANCEL nor a code used above, so the checks below show that runModal()
    // really returned the cancel code.
    int result = 0;
    EXPECT_NONFATAL_FAILURE(result = qx::ui::runModal(outer), "did not end the modal dialog \"Outer\"");
    EXPECT_EQ(result, qx::IDCANCEL);
    EXPECT_NONFATAL_FAILURE(result = qx::ui::runModal(outer), "Unexpected modal dialog \"Outer\"");
    EXPECT_EQ(result, qx::IDCANCEL);
    // No dialog runs after this, so the handler stays queued and its body is not entered; the
    // check reports it as left over.
    qxtest::expectModal([](QDialog& d) { d.done(1); });
    EXPECT_NONFATAL_FAILURE(qxtest::verifyGuiServices(), "Unused modal-dialog handler");
}

TEST_F(Support, CommonDialogsAreScripted)
{
    // Each kind of dialog is given its answer before the code asks for it. An empty file name
    // stands for the user's cancel.
    qxtest::dialogs().expectOpen({"/data/a.sig", "/data/b.sig"});
    qxtest::dialogs().expectSave("");  // cancelled
    qxtest::dialogs().expectColor(QColor(255, 0, 0));
    qx::ui::FileDialogRequest r;
    r.title = "Load Channel";
    r.filter = "Signal files (*.sig)";
    r.multiSelect = true;
    EXPECT_EQ(qx::ui::dialogService().openFiles(r), (QStringList{"/data/a.sig", "/data/b.sig"}));
    EXPECT_TRUE(qx::ui::dialogService().saveFile(r).isEmpty());
    EXPECT_EQ(qx::ui::dialogService().color(nullptr, Qt::black), QColor(255, 0, 0));
    EXPECT_EQ(qxtest::dialogs().fileRequests().front().title, "Load Channel");
    // The non-empty start value shows that an unexpected request still returns, and returns an
    // empty string.
    QString folder = "unchanged";
    EXPECT_NONFATAL_FAILURE(folder = qx::ui::dialogService().folder(nullptr, "Pick", "/"), "Unexpected common dialog");
    EXPECT_TRUE(folder.isEmpty());
}

TEST_F(Support, AGrabShowsWhatIsPainted)
{
    QLabel label("Trigger level");
    label.setFont(qx::ui::applicationFont());
    label.resize(120, 20);
    QImage image = qxtest::grab(&label);
    ASSERT_EQ(image.size(), QSize(120, 20));
    int ink = 0;
    // Counts the dark pixels: the comparison adds 1 where the grey value, from 0 to 255, is below
    // 100, so pale edges of smoothed letters do not count.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += qGray(image.pixel(x, y)) < 100;
    EXPECT_GT(ink, 20);
    // The same label without text must give no dark pixel, which proves that the ink counted
    // before came from the letters and not from a frame or the background.
    label.setText("");
    image = qxtest::grab(&label);
    ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += qGray(image.pixel(x, y)) < 100;
    EXPECT_EQ(ink, 0);
}

TEST_F(Support, TheManualClockFiresDueTimersInOrder)
{
    QObject a, b;
    std::vector<std::string> fired;
    // Timers are told apart by receiver and id together, so a and b can both use id 1. Inside a
    // callback nowMs() gives the time the timer was due, not the end of the whole advance.
    qx::ui::setTimer(&a, 1, 250, [&] { fired.push_back("a" + std::to_string(qxtest::clock().nowMs())); });
    qx::ui::setTimer(&b, 1, 100, [&] { fired.push_back("b" + std::to_string(qxtest::clock().nowMs())); });
    // With its period of 250 it would be due again at 500; it appears once in the list because it
    // kills itself.
    qx::ui::setTimer(&b, 2, 250, [&] {
        fired.push_back("b2");
        qx::ui::killTimer(&b, 2);  // a timer may end itself
    });
    qxtest::clock().advance(99);
    EXPECT_TRUE(fired.empty());
    // 99 + 401 makes 500, so one call has to step through several due times. Timers due together
    // fire in the order they were set: a before b2 at 250, and a before b at 500.
    qxtest::clock().advance(401);
    EXPECT_EQ(fired, (std::vector<std::string>{"b100", "b200", "a250", "b2", "b300", "b400", "a500", "b500"}));
    {
        // Due at 510, inside the next advance, but its receiver is destroyed at the end of this
        // block, before the clock moves.
        QObject gone;
        qx::ui::setTimer(&gone, 1, 10, [&] { fired.push_back("gone"); });
    }
    fired.clear();
    qxtest::clock().advance(100);
    EXPECT_EQ(fired, (std::vector<std::string>{"b600"}));  // the deleted receiver's timer went with it
    EXPECT_TRUE(qx::ui::clock().hasTimer(&a, 1));
    EXPECT_FALSE(qx::ui::clock().hasTimer(&b, 2));
}

}  // namespace
