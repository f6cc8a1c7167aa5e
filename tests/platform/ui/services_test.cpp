// The layer's services for windows still to come: context menus, scroll
// bars, state rules of commands served elsewhere, installers, and the
// checks of control ids.
#include <gtest/gtest-spi.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/actions.h"
#include "platform/ui/command.h"
#include "platform/ui/controls.h"
#include "platform/ui/ddx.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dlgtemplate.h"
#include "platform/ui/guithread.h"
#include "platform/ui/popupmenu.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/services.h"
#include "platform/ui/widgetservices.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_home.h"

namespace {

using namespace qx::ui;

class Services : public qxtest::GuiTest {};

// ---------------------------------------------------------------------------
// Context menus
// ---------------------------------------------------------------------------

QMenu* channelMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    addMenuCommand(*menu, QStringLiteral("&Save Channel..."), 32927);
    QAction* hide = addMenuCommand(*menu, QStringLiteral("&Hide"), 32933);
    hide->setEnabled(false);
    QMenu* coupling = menu->addMenu(QStringLiteral("&Coupling"));
    addMenuCommand(*coupling, QStringLiteral("AC"), 33006);
    addMenuCommand(*coupling, QStringLiteral("DC"), 33007);
    return menu;
}

TEST_F(Services, APopupMenuAnswersTheItemTheTestNames)
{
    QWidget owner;
    std::unique_ptr<QMenu> menu(channelMenu(&owner));
    struct Case {
        const char* what;
        std::function<void()> expect;
        std::uint32_t chosen;
    };
    const Case cases[] = {
        {"by text, mnemonic ignored", [] { qxtest::expectPopup(QStringLiteral("Save Channel...")); }, 32927},
        {"in a submenu", [] { qxtest::expectPopup(QStringLiteral("DC")); }, 33007},
        {"by command id", [] { qxtest::expectPopupCommand(33006); }, 33006},
        {"dismissed", [] { qxtest::expectPopup(QString()); }, 0},
    };
    for (const Case& c : cases) {
        c.expect();
        EXPECT_EQ(popupMenu(*menu, QPoint(10, 10)), c.chosen) << c.what;
    }
    EXPECT_EQ(qxtest::shownPopups().size(), std::size(cases));
    EXPECT_EQ(qxtest::shownPopups().front(), (QStringList{"Save Channel...", "Hide", "Coupling"}));
}

TEST_F(Services, AChoiceOfADisabledOrMissingItemFailsAndChoosesNothing)
{
    QWidget owner;
    std::unique_ptr<QMenu> menu(channelMenu(&owner));
    for (const char* item : {"Hide", "Invert"}) {
        qxtest::expectPopup(QString::fromLatin1(item));
        std::uint32_t chosen = 1;
        EXPECT_NONFATAL_FAILURE(chosen = popupMenu(*menu, QPoint()), "context menu");
        EXPECT_EQ(chosen, 0u) << item;
    }
    std::uint32_t chosen = 1;
    EXPECT_NONFATAL_FAILURE(chosen = popupMenu(*menu, QPoint()), "Unexpected context menu");
    EXPECT_EQ(chosen, 0u);
}

// ---------------------------------------------------------------------------
// Scroll bars
// ---------------------------------------------------------------------------

struct ScrollLog {
    std::vector<std::pair<int, int>> heard;  // code, track position
};

TEST_F(Services, AScrollBarReportsCodesAndMovesOnlyWhereTheViewPutsIt)
{
    QWidget host;
    auto* bar = new QScrollBar(Qt::Horizontal, &host);
    ScrollLog log;
    ScrollBarAdapter* adapter = nullptr;
    // The view's rule: lines and pages move by 1 and 10, top and bottom to
    // the ends, the thumb where it is dragged; position clamped by the bar.
    adapter = new ScrollBarAdapter(bar, [&](int code, int track) {
        log.heard.emplace_back(code, track);
        const ScrollInfo i = adapter->info();
        switch (code) {
            case SB_LINELEFT:
                adapter->setPos(i.pos - 1);
                break;
            case SB_LINERIGHT:
                adapter->setPos(i.pos + 1);
                break;
            case SB_PAGELEFT:
                adapter->setPos(i.pos - 10);
                break;
            case SB_PAGERIGHT:
                adapter->setPos(i.pos + 10);
                break;
            case SB_THUMBTRACK:
                adapter->setPos(track);
                break;
            case SB_LEFT:
                adapter->setPos(i.min);
                break;
            case SB_RIGHT:
                adapter->setPos(i.max);
                break;
            default:
                break;
        }
    });
    // Range -50..149 with a page of 20: the thumb reaches 149 - 19 = 130.
    adapter->setScrollInfo(-50, 149, 20, 0);
    EXPECT_EQ(bar->minimum(), -50);
    EXPECT_EQ(bar->maximum(), 130);
    EXPECT_EQ(bar->pageStep(), 20);
    EXPECT_TRUE(log.heard.empty());  // setting is silent

    struct Step {
        QAbstractSlider::SliderAction action;
        int code;
        int pos;
    };
    const Step steps[] = {
        {QAbstractSlider::SliderSingleStepAdd, SB_LINERIGHT, 1},
        {QAbstractSlider::SliderPageStepAdd, SB_PAGERIGHT, 11},
        {QAbstractSlider::SliderSingleStepSub, SB_LINELEFT, 10},
        {QAbstractSlider::SliderToMaximum, SB_RIGHT, 130},  // clamped to the thumb's end
        {QAbstractSlider::SliderPageStepSub, SB_PAGELEFT, 120},
        {QAbstractSlider::SliderToMinimum, SB_LEFT, -50},
    };
    for (const Step& s : steps) {
        log.heard.clear();
        bar->triggerAction(s.action);
        ASSERT_EQ(log.heard.size(), 1u);
        EXPECT_EQ(log.heard[0].first, s.code);
        EXPECT_EQ(bar->value(), s.pos) << "code " << s.code;
        EXPECT_EQ(adapter->pos(), s.pos);
    }

    // A view that ignores a code leaves the bar where it was.
    ScrollLog quiet;
    auto* still = new QScrollBar(Qt::Vertical, &host);
    ScrollBarAdapter stillAdapter(still, [&](int code, int track) { quiet.heard.emplace_back(code, track); });
    stillAdapter.setScrollInfo(0, 99, 10, 40);
    still->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(quiet.heard, (std::vector<std::pair<int, int>>{{SB_PAGEDOWN, 50}}));
    EXPECT_EQ(still->value(), 40);
    stillAdapter.setPos(500);
    EXPECT_EQ(stillAdapter.pos(), 90);
}

TEST_F(Services, DraggingTheThumbTracksThenReportsItsPosition)
{
    QWidget host;
    host.resize(300, 40);
    auto* bar = new QScrollBar(Qt::Horizontal, &host);
    bar->setGeometry(0, 0, 300, 20);
    std::vector<std::pair<int, int>> heard;
    ScrollBarAdapter adapter(bar, [&](int code, int track) {
        heard.emplace_back(code, track);
        if (code == SB_THUMBTRACK)
            adapter.setPos(track);
    });
    adapter.setScrollInfo(0, 109, 10, 0);
    bar->setSliderDown(true);
    emit bar->sliderPressed();
    bar->setSliderPosition(37);
    bar->setSliderDown(false);
    emit bar->sliderReleased();
    ASSERT_GE(heard.size(), 3u);
    EXPECT_EQ(heard.front(), (std::pair<int, int>{SB_THUMBTRACK, 37}));
    EXPECT_EQ(heard[heard.size() - 2], (std::pair<int, int>{SB_THUMBPOSITION, 37}));
    EXPECT_EQ(heard.back().first, SB_ENDSCROLL);
    EXPECT_EQ(adapter.pos(), 37);
}

// ---------------------------------------------------------------------------
// State rules, installers
// ---------------------------------------------------------------------------

TEST_F(Services, AStateRuleDecidesOnlyWhileSomeoneHandlesTheCommand)
{
    constexpr std::uint32_t kCmd = 32968;
    CmdTarget frame;
    CmdTarget system;
    frame.addStateRule(kCmd, [](CmdUI& ui) {
        ui.enable(true);
        ui.setCheck(1);
    });
    CmdTarget* route[] = {&system, &frame};
    RecordingCmdUI before(kCmd);
    before.enabled = true;
    EXPECT_EQ(routeUpdate(route, before), UpdateRule::Disabled);
    EXPECT_FALSE(before.enabled);
    EXPECT_EQ(before.check, -1);  // the rule did not run

    system.addCommand(kCmd, [] {});
    RecordingCmdUI after(kCmd);
    EXPECT_EQ(routeUpdate(route, after), UpdateRule::Handler);
    EXPECT_TRUE(after.enabled);
    EXPECT_EQ(after.check, 1);
}

TEST_F(Services, ASecondInstallIsRefusedAndTheFirstStays)
{
    struct Router : CommandRouter {
        int got = 0;
        bool routeMainCommand(std::uint32_t) override { return ++got > 0; }
    } first, second;
    {
        MainRouterInstall one(&first);
        ASSERT_TRUE(one.installed());
        qxtest::expectUiWarning(QStringLiteral("second install"));
        {
            MainRouterInstall two(&second);
            EXPECT_FALSE(two.installed());
        }
        EXPECT_EQ(mainRouter(), &first);  // the refused one's end changes nothing
        EXPECT_TRUE(sendMainCommand(1));
        EXPECT_EQ(first.got, 1);
        EXPECT_EQ(second.got, 0);
    }
    EXPECT_EQ(mainRouter(), nullptr);

    CmdTarget a, b;
    AppTargetInstall appA(&a);
    qxtest::expectUiWarning(QStringLiteral("second install"));
    AppTargetInstall appB(&b);
    EXPECT_FALSE(appB.installed());
    EXPECT_EQ(appTarget(), &a);
}

// ---------------------------------------------------------------------------
// Control ids
// ---------------------------------------------------------------------------

constexpr ControlDef kTwice[] = {
    {100, Ctl::Edit, "", 4, 4, 40, 12, 0},           {IDC_STATIC, Ctl::Label, "a", 4, 20, 40, 8, 0},
    {IDC_STATIC, Ctl::Label, "b", 4, 30, 40, 8, 0},  {101, Ctl::PushButton, "OK", 4, 40, 40, 14, 0},
    {100, Ctl::CheckBox, "again", 4, 60, 40, 10, 0},
};
constexpr ControlDef kOnce[] = {
    {100, Ctl::Edit, "", 4, 4, 40, 12, 0},
    {IDC_STATIC, Ctl::Label, "a", 4, 20, 40, 8, 0},
    {IDC_STATIC, Ctl::Label, "b", 4, 30, 40, 8, 0},
};

TEST_F(Services, ATemplateThatRepeatsAnIdWarnsWhenBuilt)
{
    EXPECT_EQ(duplicateControlId(kTwice), std::optional<std::int32_t>(100));
    EXPECT_EQ(duplicateControlId(kOnce), std::nullopt);  // statics may repeat
    QWidget page;
    qxtest::expectUiWarning(QStringLiteral("control id 100"));
    buildTemplate(&page, DialogTemplate{7, nullptr, 100, 80, kTwice});
    QWidget clean;
    buildTemplate(&clean, DialogTemplate{8, nullptr, 100, 80, kOnce});
}

// A table joined of parts keeps every row of each, in order (a repeated
// group joined twice repeats its ids, which the check finds).
TEST_F(Services, JoinedTablesKeepEveryRowInOrder)
{
    constexpr auto joined = joinControls(std::to_array(kOnce), std::to_array(kTwice));
    static_assert(joined.size() == std::size(kOnce) + std::size(kTwice));
    for (std::size_t i = 0; i < joined.size(); ++i) {
        const ControlDef& want = i < std::size(kOnce) ? kOnce[i] : kTwice[i - std::size(kOnce)];
        EXPECT_EQ(joined[i].id, want.id) << i;
        EXPECT_EQ(joined[i].kind, want.kind) << i;
        EXPECT_STREQ(joined[i].text, want.text) << i;
        EXPECT_EQ(joined[i].y, want.y) << i;
    }
    EXPECT_EQ(duplicateControlId(joinControls(std::to_array(kOnce), std::to_array(kOnce))),
              std::optional<std::int32_t>(100));
}

TEST_F(Services, ALookupOfAMissingControlWarnsAndAnOptionalOneDoesNot)
{
    QWidget page;
    buildTemplate(&page, DialogTemplate{8, nullptr, 100, 80, kOnce});
    EXPECT_NE(item(&page, 100), nullptr);
    EXPECT_EQ(findItem(&page, 555), nullptr);
    // Every helper that looks a control up says so when it is not there.
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"item", [&] { EXPECT_EQ(item(&page, 555), nullptr); }},
        {"itemText", [&] { EXPECT_TRUE(itemText(&page, 555).isEmpty()); }},
        {"itemCheck", [&] { EXPECT_EQ(itemCheck(&page, 555), 0); }},
        {"enableItem", [&] { enableItem(&page, 555, false); }},
        {"ddxText",
         [&] {
             QString v = QStringLiteral("x");
             DataExchange dx(&page, true);
             ddxText(dx, 555, v);
             EXPECT_EQ(v, "x");
         }},
    };
    for (const Case& c : cases) {
        qxtest::expectUiWarning(QStringLiteral("no control 555"));
        c.call();
        EXPECT_EQ(::testing::Test::HasFailure(), false) << c.what;
    }
    // Without the announcement the warning fails the test.
    EXPECT_NONFATAL_FAILURE(item(&page, 556), "no control 556");
}

}  // namespace

namespace {

// The modal scope: a close or an open that waits for the boxes open now
// runs once the last one has ended, from the event loop, and not with its
// context gone.
TEST_F(Services, WorkAfterModalWaitsForTheLastBoxAndItsContext)
{
    std::vector<std::string> ran;
    {
        qx::ui::ModalScope outer;
        {
            qx::ui::ModalScope inner;
            EXPECT_EQ(qx::ui::modalDepth(), 2);
            qx::ui::afterModal(qApp, [&] { ran.push_back("close"); });
            auto gone = std::make_unique<QObject>();
            qx::ui::afterModal(gone.get(), [&] { ran.push_back("dropped"); });
        }
        qxtest::deliverPostedEvents();
        EXPECT_TRUE(ran.empty());  // a box is still open
    }
    EXPECT_TRUE(ran.empty());  // from the event loop only
    qxtest::deliverPostedEvents();
    EXPECT_EQ(ran, std::vector<std::string>{"close"});
    qx::ui::afterModal(qApp, [&] { ran.push_back("at once"); });
    qxtest::deliverPostedEvents();
    EXPECT_EQ(ran.back(), "at once");
}

void GuiOnlyEntryPoint() { QX_ASSERT_GUI_THREAD(); }

// An entry point of the GUI thread called from another thread ends a test
// process at once, naming the function; on the GUI thread it passes.
TEST_F(Services, AGuiOnlyEntryPointCalledFromAWorkerEndsTheProcess)
{
    ASSERT_TRUE(qx::ui::guiThreadChecks());
    GuiOnlyEntryPoint();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread worker(GuiOnlyEntryPoint);
            worker.join();
        },
        "GuiOnlyEntryPoint belongs to the GUI thread");
}

// ---------------------------------------------------------------------------
// The window service's boxes
// ---------------------------------------------------------------------------

// A box of the window service runs through the modal runner, answers the
// button pressed, and is as wide as the desktop's title bar needs for its
// title (more than the title and its window's icon and three buttons), however
// short its text. A text of tab-separated columns shows as rich text.
TEST_F(Services, AWindowBoxAnswersItsButtonAndIsAsWideAsItsTitleNeeds)
{
    WidgetMessageService widgets;
    MessageService* scripted = setMessageService(&widgets);
    const QString title = QStringLiteral("A title longer than the text");
    int width = 0;
    QString shown;
    qxtest::expectModal([&](QDialog& d) {
        QCoreApplication::processEvents();
        auto& box = dynamic_cast<QMessageBox&>(d);
        width = box.width();
        box.button(QMessageBox::No)->click();
    });
    const int answer = messageBox(QStringLiteral("No."), title, qx::MB_YESNO);
    qxtest::expectModal([&](QDialog& d) {
        QCoreApplication::processEvents();
        auto& box = dynamic_cast<QMessageBox&>(d);
        shown = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
        box.button(QMessageBox::Ok)->click();
    });
    const int ok = messageBox(QStringLiteral("Path:\t\t/lib/a.so\nVersion of the library:\t1.00\n"), title, qx::MB_OK);
    setMessageService(scripted);
    EXPECT_EQ(answer, IDNO);
    EXPECT_EQ(ok, IDOK);
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    EXPECT_GT(messageBoxTitleRoom(title), fm.horizontalAdvance(title) + 4 * fm.height());
    EXPECT_GE(width, messageBoxTitleRoom(title));
    EXPECT_TRUE(Qt::mightBeRichText(shown)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("/lib/a.so"))) << shown.toStdString();
}

// A box gives the window that was active when it opened its activation and
// its focus back when it closes, whatever the desktop did meanwhile; a
// window that the box's answer opened and activated stays active.
TEST_F(Services, AWindowBoxGivesTheActiveWindowAndItsFocusBackWhenItCloses)
{
    WidgetMessageService widgets;
    MessageService* scripted = setMessageService(&widgets);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QLineEdit(&window);
    auto* second = new QLineEdit(&window);
    layout->addWidget(first);
    layout->addWidget(second);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(qxtest::spinUntil([&] { return QApplication::activeWindow() == &window; }));
    second->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), second);

    const auto answerOk = [](QDialog& d, const std::function<void()>& meanwhile) {
        // The box is the active window while it is shown.
        EXPECT_TRUE(qxtest::spinUntil([&] { return QApplication::activeWindow() == &d; }));
        if (meanwhile)
            meanwhile();
        dynamic_cast<QMessageBox&>(d).button(QMessageBox::Ok)->click();
    };
    qxtest::expectModal([&](QDialog& d) { answerOk(d, {}); });
    EXPECT_EQ(messageBox(QStringLiteral("Saved.")), IDOK);
    EXPECT_TRUE(qxtest::spinUntil([&] { return QApplication::activeWindow() == &window; }))
        << "no window of the program is active after the box";
    EXPECT_EQ(QApplication::focusWidget(), second);

    QWidget opened;
    qxtest::expectModal([&](QDialog& d) {
        answerOk(d, [&] {
            opened.show();
            opened.activateWindow();
            EXPECT_TRUE(qxtest::spinUntil([&] { return QApplication::activeWindow() == &opened; }));
        });
    });
    EXPECT_EQ(messageBox(QStringLiteral("Opened.")), IDOK);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &opened);
    setMessageService(scripted);
}

// While another program has the keyboard (no window of this one was active
// when the box opened, and the desktop activated none while it was up), the
// closing box leaves the activation alone: no window of the program claims
// it. When the desktop gave the program the box meanwhile, the window the
// box belongs to gets the activation and its focus back.
TEST_F(Services, AWindowBoxLeavesTheKeyboardWithTheProgramThatHasIt)
{
    WidgetMessageService widgets;
    MessageService* scripted = setMessageService(&widgets);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    layout->addWidget(edit);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(qxtest::spinUntil([&] { return QApplication::activeWindow() == &window; }));
    edit->setFocus();
    // Another program's window: the desktop gives it the keyboard.
    QWindow other;
    other.resize(100, 100);
    other.show();
    const auto keyboardElsewhere = [&] {
        other.requestActivate();
        return qxtest::spinUntil([&] { return QGuiApplication::focusWindow() == &other; });
    };

    ASSERT_TRUE(keyboardElsewhere());
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    qxtest::expectModal([&](QDialog& d) {
        // The desktop does not give the box the keyboard either.
        EXPECT_TRUE(keyboardElsewhere());
        dynamic_cast<QMessageBox&>(d).button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(messageBox(QStringLiteral("Saved."), QString(), qx::MB_OK, &window), IDOK);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), nullptr);
    EXPECT_EQ(QGuiApplication::focusWindow(), &other);

    qxtest::expectModal([&](QDialog& d) {
        EXPECT_TRUE(qxtest::spinUntil([&] { return QApplication::activeWindow() == &d; }));
        dynamic_cast<QMessageBox&>(d).button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(messageBox(QStringLiteral("Saved again."), QString(), qx::MB_OK, &window), IDOK);
    EXPECT_TRUE(qxtest::spinUntil([&] { return QApplication::activeWindow() == &window; }));
    EXPECT_EQ(QApplication::focusWidget(), edit);
    setMessageService(scripted);
}

// A file list: each file's name, size and date show whole, whatever widths
// the columns were left with; the type takes the room that is left.
TEST_F(Services, AFileListShowsNameSizeAndDateWhole)
{
    const std::filesystem::path dir = qxtest::freshDir("file_list_columns");
    std::ofstream(dir / "a file whose name is longer than any column a file list makes before it knows its files.sig")
        << std::string(130000, 'x');
    FileDialog files(nullptr, QStringLiteral("Open"), QString::fromStdString(dir.string()));
    files.setOption(QFileDialog::DontUseNativeDialog, true);
    files.setViewMode(QFileDialog::Detail);
    files.resize(520, 360);
    auto* list = files.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(list, nullptr);
    // Columns as narrow as the toolkit's remembered state of an earlier,
    // smaller dialog may make them.
    for (int column = 0; column < 4; ++column)
        list->header()->resizeSection(column, 20);
    files.show();
    const auto cell = [&](int column) { return list->model()->index(0, column, list->rootIndex()).data().toString(); };
    ASSERT_TRUE(
        qxtest::spinUntil([&] { return list->model()->rowCount(list->rootIndex()) == 1 && !cell(3).isEmpty(); }));
    QCoreApplication::processEvents();
    QHeaderView* header = list->header();
    for (const int column : {0, 1, 3})
        EXPECT_GT(header->sectionSize(column), list->fontMetrics().horizontalAdvance(cell(column)))
            << cell(column).toStdString();
    EXPECT_GT(header->sectionSize(2), 0);
}

// A file list names the type of a file that one of the dialog's filters
// lists by its extension as that filter does, whatever the case of the
// extension; other files and folders keep the system's type.
TEST_F(Services, AFileListNamesTheFilesOfItsFiltersByTheFilterName)
{
    const std::filesystem::path dir = qxtest::freshDir("file_list_types");
    for (const char* name : {"a.sig", "b.SIG", "c.wfp", "d.txt", "sig"})
        std::ofstream(dir / name) << "x";
    std::filesystem::create_directory(dir / "e.sig");
    FileDialog files(nullptr, QStringLiteral("Open"), QString::fromStdString(dir.string()),
                     QStringLiteral("Quillscan signal file (*.sig);;Parameters (*.txt *.wfp);;All files (*)"));
    files.setOption(QFileDialog::DontUseNativeDialog, true);
    files.setViewMode(QFileDialog::Detail);
    files.selectNameFilter(QStringLiteral("All files (*)"));
    files.show();
    auto* list = files.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(list, nullptr);
    const auto typeOf = [&](const QString& name) {
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
            const QModelIndex at = list->model()->index(row, 0, list->rootIndex());
            if (at.data().toString() == name)
                return at.siblingAtColumn(2).data().toString();
        }
        return QString();
    };
    ASSERT_TRUE(qxtest::spinUntil([&] { return !typeOf(QStringLiteral("sig")).isEmpty(); }));
    const QFileIconProvider system;
    const auto systemType = [&](const char* name) {
        return system.type(QFileInfo(QString::fromStdString((dir / name).string())));
    };
    const struct {
        const char* name;
        QString type;
    } cases[] = {
        {"a.sig", QStringLiteral("Quillscan signal file")},
        {"b.SIG", QStringLiteral("Quillscan signal file")},
        {"c.wfp", QStringLiteral("Parameters")},
        {"d.txt", QStringLiteral("Parameters")},
        {"sig", systemType("sig")},
        {"e.sig", systemType("e.sig")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(typeOf(QString::fromLatin1(c.name)).toStdString(), c.type.toStdString()) << c.name;
    EXPECT_NE(systemType("sig"), QStringLiteral("Quillscan signal file"));
}

}  // namespace
