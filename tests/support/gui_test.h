#pragma once
// Headless GUI test support: the one QApplication of a test process under
// the offscreen platform, with every modal thing answerable by the test.
//
// guiApp() (or the GuiTest fixture) creates the application once per
// process: XDG_CACHE_HOME and XDG_RUNTIME_DIR point into the test's
// temporary folder, the display font "QxArial" is added from the Qt
// resource ":/fonts/QxArial.ttf" when the test links the program's resources
// (app/res; else DejaVu Sans stands in) and set as the application font, and scripted services replace the real ones:
// - messages(): message boxes answered from a queue and recorded; a box
//   without a queued answer fails the test and answers its default button
//   at once, never blocking; also counts beeps;
// - dialogs(): the common dialogs (files, folder, colour, print), answered
//   from queues; an unexpected one fails the test and is cancelled;
// - expectModal(): the modal runner hands the next modal dialog, built and
//   initialised and shown, to the test's handler, which drives it by
//   control id and ends it; the code under test sees that result. A dialog
//   without a handler, or one the handler does not end, fails the test.
//   While a scripted box or dialog is "open", deliverPostedEvents() runs
//   what the real one's event loop would run meanwhile (posted events,
//   zero timers, deferred deletes), so reentrancy is testable;
// - clock(): a manual clock; advance(ms) fires due timers in time order,
//   so no test sleeps;
// - expectPopup(): context menus answered by the item the test names; an
//   unexpected menu fails the test and is dismissed;
// - warnings of the GUI layer's log category "qx.ui" (a control id looked
//   up that is not there, a duplicate control id in a template, a second
//   install of a router or target) fail the test unless expectUiWarning()
//   announced them.
// Answers left unused when the test ends fail it (GuiTest's TearDown, or
// verifyGuiServices(); a process-wide check runs at the end as well).
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/ui/popupmenu.h"
#include "platform/ui/services.h"
#include "platform/ui/widgetservices.h"

class QApplication;
class QDialog;
class QMenu;
class QWidget;

namespace qxtest {

// Runs the event loop until `done` holds or `ms` milliseconds have passed;
// whether it holds.
template <class F>
bool spinUntil(F done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    // The answer is the condition as last seen: asked once more, a
    // condition that holds only at moments (a card idle between captures)
    // could answer false without any wait.
    for (;;) {
        if (done())
            return true;
        if (t.elapsed() >= ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

QApplication& guiApp();
// The Qt platform guiApp() starts the application on ("offscreen" unless
// chosen here, before the first guiApp(): x_server.h); false once the
// application runs.
bool setGuiPlatform(const char* name);
// The family the application font uses: "QxArial" or "DejaVu Sans".
QString displayFontFamily();
// Texts of buttons, labels, list entries and tabs under `root` (shown or
// not) that their control is too small to show whole (a label that breaks
// its lines at words in its width and height; a label whose lines, with
// their descenders, are higher than it).
QStringList cutTexts(const QWidget* root);
// The spin buttons under `root` that show no text field whole: a spin's
// field is its buddy or the edit, label or button just left of it, and it
// must show its text and, for a spin that writes its position there, both
// ends of its range. A spin whose left neighbour is another spin steps
// that spin's field too and needs none of its own. One line per problem.
QStringList spinFieldProblems(const QWidget* root);

struct ShownBox {
    QString text;
    QString caption;
    std::uint32_t style = 0;
    bool ownerless = false;
    QString detail;
    std::uint32_t icon() const { return style & qx::MB_ICONMASK; }
};

class ScriptedMessages final : public qx::ui::MessageService {
public:
    // The answer to the next box; with `textPart` its text must contain it.
    // `whileShown` runs while the box is shown, before it is answered (it
    // may call deliverPostedEvents()).
    void expect(int answer, const QString& textPart = {}, std::function<void()> whileShown = {});
    const std::vector<ShownBox>& shown() const { return shown_; }
    int beeps() const { return beeps_; }
    std::size_t pending() const { return answers_.size(); }
    // Fails the test for unused answers; clears everything.
    void verifyAndReset();

    int show(const qx::ui::MessageBoxRequest& request) override;
    void beep() override { ++beeps_; }

private:
    struct Answer {
        int answer;
        QString textPart;
        std::function<void()> whileShown;
    };
    std::deque<Answer> answers_;
    std::vector<ShownBox> shown_;
    int beeps_ = 0;
};
ScriptedMessages& messages();

class ScriptedDialogs final : public qx::ui::DialogService {
public:
    enum class Kind { Open, Save, Folder, Color, Print };
    // Empty: the user cancels.
    void expectOpen(const QStringList& files);
    void expectSave(const QString& file);
    void expectFolder(const QString& folder);
    void expectColor(std::optional<QColor> color);
    void expectPrint(bool accepted);
    // Accepted, with the printer the user chose: `choose` sets it up (a PDF
    // file, the paper, its orientation).
    void expectPrintOn(std::function<void(QPrinter&)> choose);
    // What was asked, in order (the request of file dialogs kept).
    const std::vector<Kind>& asked() const { return asked_; }
    const std::vector<qx::ui::FileDialogRequest>& fileRequests() const { return fileRequests_; }
    void verifyAndReset();

    QStringList openFiles(const qx::ui::FileDialogRequest& r) override;
    QString saveFile(const qx::ui::FileDialogRequest& r) override;
    QString folder(QWidget* parent, const QString& title, const QString& start) override;
    std::optional<QColor> color(QWidget* parent, const QColor& initial) override;
    bool print(QWidget* parent, QPrinter& printer, bool setup) override;

private:
    struct Answer {
        Kind kind;
        QStringList files;
        std::optional<QColor> color;
        bool accepted = false;
        std::function<void(QPrinter&)> choosePrinter;
    };
    std::optional<Answer> next(Kind kind);
    std::deque<Answer> answers_;
    std::vector<Kind> asked_;
    std::vector<qx::ui::FileDialogRequest> fileRequests_;
};
ScriptedDialogs& dialogs();

// The handler of the next modal dialog; it ends the dialog (a click on its
// OK button, or endDialog) and may open nested ones, which take the next
// handlers.
using ModalHandler = std::function<void(QDialog& dialog)>;
void expectModal(ModalHandler handler);
std::size_t pendingModals();
// The next modal dialog is one that its own work ends (a wait window): the
// handler delivers its events until it has ended (bounded, a failure when it
// does not end), after `check` looked at it as it opened.
void expectModalEndingItself(std::function<void(QDialog& dialog)> check = {});
// Modal dialogs run so far.
int modalCount();
void endDialog(QDialog& dialog, int result);
// What the event loop of an open modal dialog or box delivers meanwhile:
// the events posted so far (other threads' among them), zero timers that
// are due, and deferred deletes. For handlers of scripted dialogs and boxes.
void deliverPostedEvents();

// ---------------------------------------------------------------------------
// Context menus
// ---------------------------------------------------------------------------

// The next context menu chooses the item with this text (the '&' of a
// mnemonic and a "\t..." shortcut ignored; submenus searched too); an empty
// text dismisses the menu. Choosing an item that is missing, disabled or a
// submenu fails the test and dismisses the menu.
void expectPopup(const QString& itemText);
// The next menu chooses the item of this command id.
void expectPopupCommand(std::uint32_t id);
// The next menu goes to the handler, which may look at it and answers the
// command chosen (0: dismissed).
using PopupHandler = std::function<std::uint32_t(QMenu& menu)>;
void expectPopup(PopupHandler handler);
std::size_t pendingPopups();
// The texts of the menus shown so far (top level, '&' removed), in order.
const std::vector<QStringList>& shownPopups();
// The text of a menu item as expectPopup compares it.
QString plainMenuText(const QString& text);

// A warning of the GUI layer that the test expects (its text contains
// `part`); each announcement covers one warning.
void expectUiWarning(const QString& part);

class ManualClock final : public qx::ui::Clock {
public:
    std::int64_t nowMs() const override { return now_; }
    void setTimer(QObject* receiver, std::uint32_t id, int ms, std::function<void()> fire) override;
    void killTimer(QObject* receiver, std::uint32_t id) override;
    bool hasTimer(QObject* receiver, std::uint32_t id) const override;
    // Moves time on by `ms`, firing every timer that falls due on the way,
    // earliest first (equal times in the order they were set).
    void advance(std::int64_t ms);
    std::size_t timerCount() const;
    void reset();

private:
    struct Timer {
        QPointer<QObject> receiver;
        const QObject* key;
        std::uint32_t id;
        std::int64_t interval;
        std::int64_t due;
        std::uint64_t order;
        std::function<void()> fire;
    };
    Timer* find(const QObject* receiver, std::uint32_t id);
    std::vector<Timer> timers_;
    std::int64_t now_ = 0;
    std::uint64_t order_ = 0;
};
ManualClock& clock();

// Fails the test for unused answers of every scripted service and resets
// them (beeps, boxes, clock included).
void verifyGuiServices();

// ---------------------------------------------------------------------------
// Driving controls by id (the control must exist: a missing one fails)
// ---------------------------------------------------------------------------

QWidget* control(const QWidget* root, int id);
// A left click in the middle of the control, as the user does (the window
// is shown first when it is not).
void click(const QWidget* root, int id);
// A click on the up (increase) or down arrow of a spin button.
void clickSpin(const QWidget* root, int id, bool up);
// Types the text into the control with the keyboard.
void type(const QWidget* root, int id, const QString& text);
// The user's choice of an entry: combo box, list box, list view, tab control.
void select(const QWidget* root, int id, int index);
// The widget's pixels as painted now.
QImage grab(QWidget* widget);
// Runs the queued calls and then the deferred deletions posted so far: a
// closed child frame lets its view and document go, then goes itself.
void finishClosing();

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace qxtest
