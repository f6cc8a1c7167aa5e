// The scope display as a user meets it in the demo: its frame maximised with
// the left bar and the status bar, live traces after Continuous, the time
// base moved by Zoom Out and a click and by a rubber band, the trigger
// aligned, a cursor read in the status bar, a second display, a setup saved
// and loaded again, the last display kept, and the end.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMdiArea>
#include <QMenu>
#include <QPageLayout>
#include <QPainter>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QTest>
#include <QTreeView>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "app/core/appprofile.h"
#include "app/display/childframe.h"
#include "app/display/leftbar.h"
#include "app/display/printpreview.h"
#include "app/display/scopedisplay.h"
#include "app/display/statusbar.h"
#include "app/display/trace.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/res/commandids.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/dialogs/sigdialogs.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/cardpage.h"
#include "platform/gfx/gfx.h"
#include "platform/paths/paths.h"
#include "platform/ui/actions.h"
#include "platform/ui/controls.h"
#include "platform/ui/popupmenu.h"
#include "platform/ui/services.h"
#include "platform/ui/widgetservices.h"
#include "platform/usermsg/usermsg.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_home.h"

namespace {

using qxtest::dialogs;
using qxtest::messages;

using qxtest::spinUntil;

std::vector<QxDisplay*> displays(QxMainFrame& frame)
{
    std::vector<QxDisplay*> out;
    for (qx::ui::ChildFrame* f : frame.frames())
        if (auto* d = qobject_cast<QxDisplay*>(f->viewWidget()))
            out.push_back(d);
    return out;
}

class ScopeDisplayDemo : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        qxtest::quietDemoProfile();
        dir = qx::makeTempDir("scopedemo");
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        GuiTest::TearDown();
    }
    std::filesystem::path dir;
};

TEST_F(ScopeDisplayDemo, TheUserWorksWithTheDisplayFromStartToEnd)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* main = app.MainFrame();
    ASSERT_NE(main, nullptr);
    auto views = displays(*main);
    ASSERT_EQ(views.size(), 1u);
    QxDisplay* display = views[0];
    QxSystem* system = display->GetSystem();
    ASSERT_NE(system, nullptr);
    QxChildFrm* frame = display->GetChildFrame();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(spinUntil([&] { return frame->isMaximized(); }));
    EXPECT_EQ(frame->windowTitle(), QString::fromStdString(system->GetSystemName()) + ":YT1");
    ASSERT_NE(frame->LeftBar(), nullptr);
    ASSERT_NE(frame->StatusBar(), nullptr);
    EXPECT_EQ(frame->LeftBar()->width(), QxDisplayBarLeft::kWidth);
    std::int32_t shown = 0;
    for (std::size_t i = 0; i < display->GetTraceCount(); ++i)
        shown += display->GetTrace(i)->IsVisible() ? 1 : 0;
    EXPECT_EQ(shown, system->GetChannelCount());

    // Continuous: three passes with data; the state pane has left "Arming"
    // and the screen holds each channel's colour.
    const int before = display->DataPaints();
    ASSERT_TRUE(main->routeMainCommand(kCmdContinuous));
    ASSERT_TRUE(spinUntil([&] { return display->DataPaints() >= before + 3; }));
    EXPECT_NE(QxStatusBar::StateText(frame->StatusBar()->GetState()), "Arming");
    // Each pass asks for the frame's idle update (tool bars, status bar),
    // passes before it runs giving one; it runs from the event loop.
    display->repaint();
    display->repaint();
    EXPECT_TRUE(frame->IsIdleUpdatePending());
    EXPECT_TRUE(spinUntil([&] { return !frame->IsIdleUpdatePending(); }));
    QImage screen(display->GetClientWidth(), display->GetClientHeight(), QImage::Format_RGB32);
    {
        QPainter p(&screen);
        display->OnDraw(p);
    }
    for (std::int32_t i = 0; i < system->GetChannelCount(); ++i) {
        const QRgb colour = qx::colorFromOle(system->GetChannelAt(i)->GetColor()).rgb();
        int n = 0;
        for (int y = 0; y < screen.height() && n == 0; ++y)
            for (int x = 0; x < screen.width(); ++x)
                n += screen.pixel(x, y) == colour ? 1 : 0;
        EXPECT_GT(n, 0) << "channel " << i;
    }

    // Zoom Out and a click: one step up; a rubber band: down again.
    const float tb = display->GetTimeBase().GetValue();
    ASSERT_TRUE(main->routeMainCommand(kCmdZoomOut));
    EXPECT_EQ(display->GetMouseMode(), QxDisplay::kModeZoomOut);
    QTest::mouseClick(display, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_FLOAT_EQ(display->GetTimeBase().GetValue(), 2.0f * tb);
    EXPECT_EQ(display->GetTimeBaseText(), "10 <s");
    ASSERT_TRUE(main->routeMainCommand(kCmdZoomIn));
    QTest::mousePress(display, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(display, QPoint(300, 110));
    QTest::mouseRelease(display, Qt::LeftButton, {}, QPoint(300, 110));
    EXPECT_LT(display->GetTimeBase().GetValue(), 2.0f * tb);
    EXPECT_EQ(display->GetMouseMode(), QxDisplay::kModeNone);

    // Trigger Left Align.
    ASSERT_TRUE(main->routeMainCommand(kCmdTriggerLeftAlign));
    EXPECT_EQ(display->GetStartTime(), 0.0);
    EXPECT_EQ(display->GetMiddleTimeText().back(), 's');

    // Cursor 1: its pane reads a time and a voltage.
    ASSERT_TRUE(main->routeMainCommand(kCmdCursor1));
    EXPECT_TRUE(display->GetCursor(0).IsShown());
    display->GetCursor(0).SetTrace(display->GetTrace(0));
    display->repaint();
    const QxStatusBar::CursorPane pane = frame->StatusBar()->GetCursorPane(QxStatusBar::Cursor1Pane);
    EXPECT_FALSE(pane.buttonFace);
    EXPECT_TRUE(pane.text.contains("s")) << pane.text.toStdString();
    EXPECT_TRUE(pane.text.contains("V")) << pane.text.toStdString();

    // New Display: "YT2", and the frames tile.
    ASSERT_TRUE(main->routeMainCommand(kCmdNewDisplay));
    QCoreApplication::processEvents();
    views = displays(*main);
    ASSERT_EQ(views.size(), 2u);
    QxDisplay* second = views[0] == display ? views[1] : views[0];
    ASSERT_NE(second->GetChildFrame(), nullptr);
    EXPECT_TRUE(second->GetChildFrame()->windowTitle().endsWith(":YT2"));
    ASSERT_TRUE(spinUntil([&] { return !frame->isMaximized() && !second->GetChildFrame()->isMaximized(); }));

    // Save Setup, close "YT2", change the time base, Load Setup: both
    // displays with the saved time base and cursor.
    const float savedTb = display->GetTimeBase().GetValue();
    const double savedCursor = display->GetCursor(0).GetTime();
    const QString setup = QString::fromStdString((dir / "saved.ini").string());
    dialogs().expectSave(setup);
    ASSERT_TRUE(main->routeMainCommand(kCmdSaveSetup));
    ASSERT_TRUE(std::filesystem::exists(dir / "saved.ini"));
    second->GetChildFrame()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(displays(*main).size(), 1u);
    main->activateFrame(frame);
    ASSERT_TRUE(main->routeMainCommand(kCmdZoomOut));
    QTest::mouseClick(display, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_NE(display->GetTimeBase().GetValue(), savedTb);
    dialogs().expectOpen({setup});
    ASSERT_TRUE(main->routeMainCommand(kCmdLoadSetup));
    // The restore runs in steps from the event loop.
    ASSERT_TRUE(spinUntil([&] { return !app.IsLoadSetupRunning(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    views = displays(*main);
    ASSERT_EQ(views.size(), 2u);
    for (QxDisplay* d : views)
        ASSERT_NE(d->GetChildFrame(), nullptr);
    QxDisplay* first = views[0]->GetChildFrame()->windowTitle().endsWith(":YT1") ? views[0] : views[1];
    EXPECT_FLOAT_EQ(first->GetTimeBase().GetValue(), savedTb);
    EXPECT_TRUE(first->GetCursor(0).IsShown());
    EXPECT_DOUBLE_EQ(first->GetCursor(0).GetTime(), savedCursor);

    // Closing the last display: refused with its message.
    QxDisplay* other = first == views[0] ? views[1] : views[0];
    other->GetChildFrame()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(displays(*main).size(), 1u);
    messages().expect(qx::IDOK, "You can't close last display!");
    EXPECT_FALSE(first->GetChildFrame()->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(displays(*main).size(), 1u);

    // Stop; the main window closes without a hang and without the message.
    ASSERT_TRUE(main->routeMainCommand(kCmdStop));
    main->close();
    ASSERT_TRUE(spinUntil([&] { return !main->isVisible(); }));
    app.ExitInstance();
}

}  // namespace

namespace {

// A point of the screen where the click hits nothing.
}  // namespace

// The three context menus of the screen: the display's (channels with their
// checks from position 5; a channel item shows or hides its trace), a
// trace's (Reference Lines) and a cursor's (the channel it measures).
TEST_F(ScopeDisplayDemo, ContextMenusToggleTracesAndLinesAndAttachCursors)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* main = app.MainFrame();
    QxDisplay* display = displays(*main).at(0);
    QxSystem* system = display->GetSystem();
    ASSERT_GE(system->GetChannelCount(), 2);
    QxTrace* second = display->FindTrace(system->GetChannelAt(1));
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->IsVisible());
    const QPoint empty = qxtest::emptyPoint(*display);
    ASSERT_FALSE(empty.isNull());

    qxtest::expectPopup([&](QMenu& menu) -> std::uint32_t {
        if (menu.actions().size() < 6) {
            ADD_FAILURE() << "a short display menu";
            return 0;
        }
        QAction* first = menu.actions().at(5);  // separators count
        EXPECT_EQ(first, qx::ui::findMenuCommand(menu, kCmdChannelItemFirst));
        EXPECT_TRUE(first->isChecked());
        EXPECT_TRUE(qx::ui::findMenuCommand(menu, kCmdNewMathChannel)->isEnabled());
        return kCmdChannelItemFirst + 1;
    });
    display->OnContextMenu(empty.x(), empty.y());
    EXPECT_FALSE(second->IsVisible());
    // Chosen again: shown again, and no menu while a mouse mode runs.
    qxtest::expectPopup([&](QMenu& menu) -> std::uint32_t {
        EXPECT_FALSE(qx::ui::findMenuCommand(menu, kCmdChannelItemFirst + 1)->isChecked());
        return kCmdChannelItemFirst + 1;
    });
    display->OnContextMenu(empty.x(), empty.y());
    EXPECT_TRUE(second->IsVisible());
    ASSERT_TRUE(main->routeMainCommand(kCmdZoomIn));
    display->OnContextMenu(empty.x(), empty.y());  // a menu here fails the test
    QEvent leave(QEvent::Leave);                   // the pointer leaves: the mode ends
    QApplication::sendEvent(display, &leave);
    ASSERT_EQ(display->GetMouseMode(), QxDisplay::kModeNone);

    // The trace menu of the highlighted trace: Reference Lines.
    QxTrace* first = display->FindTrace(system->GetChannelAt(0));
    const bool lines = first->GetShowReferenceLines();
    display->SetHighlightedTrace(first);
    qxtest::expectPopup([&](QMenu& menu) -> std::uint32_t {
        EXPECT_NE(qx::ui::findMenuCommand(menu, kCmdInvert), nullptr);
        EXPECT_EQ(qx::ui::findMenuCommand(menu, kCmdReferenceLines)->isChecked(), lines);
        return kCmdReferenceLines;
    });
    display->OnContextMenu(empty.x(), empty.y());
    EXPECT_NE(first->GetShowReferenceLines(), lines);

    // A card channel's trace menu: Delete channel disabled; Coupling and
    // Impedance only as the card's capability word allows (the emulated
    // card offers one input setting: neither), radio-checked by the
    // channel's setting.
    QxChannel* input = system->GetChannelAt(0);
    const QxDisplay::InputChoices choices =
        QxDisplay::GetInputChoices(input->GetAllowedMasks(), input->GetCoupling(), input->GetImpedance());
    qxtest::expectPopup([&](QMenu& menu) -> std::uint32_t {
        EXPECT_FALSE(qx::ui::findMenuCommand(menu, kCmdDeleteChannel)->isEnabled());
        QAction* ac = qx::ui::findMenuCommand(menu, kCmdCouplingAc);
        EXPECT_EQ(ac != nullptr, choices.couplings);
        if (ac) {
            EXPECT_EQ(ac->isChecked(), input->GetCoupling() == 2);
        }
        QAction* fifty = qx::ui::findMenuCommand(menu, kCmdImpedance50);
        EXPECT_EQ(fifty != nullptr, choices.impedances);
        if (fifty) {
            EXPECT_EQ(fifty->isChecked(), input->GetImpedance() == 16);
        }
        return 0;
    });
    display->OnContextMenu(empty.x(), empty.y());
    display->SetHighlightedTrace(nullptr);

    // The cursor menu: the channel of position 1 after None.
    ASSERT_TRUE(main->routeMainCommand(kCmdCursor1));
    display->repaint();
    QxGraphicCursor& cursor = display->GetCursor(0);
    ASSERT_TRUE(cursor.IsShown());
    qxtest::expectPopupCommand(kCmdChannelItemFirst + 1);
    display->OnContextMenu(cursor.GetX(), empty.y());
    EXPECT_EQ(cursor.GetTrace(), second);

    main->close();
    ASSERT_TRUE(spinUntil([&] { return !main->isVisible(); }));
    app.ExitInstance();
}

namespace {

// Load Channel of the shipped "Demo records.sig" (copied into the user's
// folder by the demo start): its ten records, each of its own shape, step
// with Next and Previous, and the left bar reads "1 of" and "10".
TEST_F(ScopeDisplayDemo, TheShippedRecordsPlayThroughTheirTenRecords)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* main = app.MainFrame();
    auto views = displays(*main);
    ASSERT_EQ(views.size(), 1u);
    QxDisplay* display = views[0];
    QxSystem* system = display->GetSystem();
    const QString file = QDir::current().absoluteFilePath("User/Demo records.sig");
    ASSERT_TRUE(QFileInfo::exists(file));
    // The card stopped: the screen changes only as the player plays.
    ASSERT_TRUE(main->routeMainCommand(kCmdStop));
    ASSERT_TRUE(spinUntil([&] { return system->IsBusy() == 0; }));
    const std::int32_t before = system->GetChannelCount();
    qxtest::expectModal([&](QDialog& d) {
        auto& open = dynamic_cast<QxSigOpenDialog&>(d);
        open.fileDialog()->selectFile(file);
        static_cast<QDialog*>(open.fileDialog())->accept();
    });
    ASSERT_TRUE(main->routeMainCommand(kCmdLoadChannel));
    ASSERT_EQ(system->GetChannelCount(), before + 1);
    QxChannel* records = system->GetChannelAt(before);
    ASSERT_EQ(records->GetRecordCount(), 10);
    QxTrace* trace = display->FindTrace(records);
    ASSERT_NE(trace, nullptr);
    ASSERT_TRUE(display->HasMultiRecordTrace());
    QxChildFrm* frame = display->GetChildFrame();
    auto label = [&] {  // the trace's left-bar label texts
        QStringList texts;
        for (const auto& l : frame->LeftBar()->Labels(*trace))
            texts << l.text;
        return texts.join('|');
    };
    auto record = [&] { return trace->GetCurrentRecord(); };

    // Each record has its own shape.
    std::set<std::vector<std::int32_t>> shapes;
    {
        const QxBufferBracket bracket(records, kQxLockShared, std::chrono::seconds(10), true);
        ASSERT_TRUE(bracket);
        ASSERT_EQ(records->GetSamplesPerRecord(), 400);
        for (std::int32_t r = 0; r < 10; ++r) {
            std::vector<std::int32_t> v(400);
            for (std::int32_t i = 0; i < 400; ++i)
                records->GetSample(r, i, v[std::size_t(i)]);
            shapes.insert(v);
        }
    }
    EXPECT_EQ(shapes.size(), 10u);

    trace->SetCurrentRecord(0);
    ASSERT_TRUE(main->routeMainCommand(kCmdNextRecord));
    EXPECT_EQ(record(), 1);
    ASSERT_TRUE(main->routeMainCommand(kCmdPreviousRecord));
    EXPECT_EQ(record(), 0);
    display->repaint();
    EXPECT_TRUE(spinUntil([&] { return label().contains("1 of") && label().contains("10"); })) << label().toStdString();

    // Run steps once per playback delay and stops at the last record;
    // continuous play goes on to record 1 again.
    const std::uint32_t delay = QxApp().playbackDelay.load();
    const auto step = [&] {
        qxtest::clock().advance(delay);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };
    QAction* run = main->actions().action(kCmdRunPlayer);
    ASSERT_TRUE(main->routeMainCommand(kCmdRunPlayer));
    EXPECT_EQ(display->Player().GetMode(), QxRecordPlayer::kRun);
    for (int i = 0; i < 12 && record() != 9; ++i)
        step();
    ASSERT_EQ(record(), 9);
    // On the last record, everything its step asked for done: Run shows
    // checked. The next step finds no record and stops the player.
    display->repaint();
    ASSERT_TRUE(spinUntil([&] { return !frame->IsIdleUpdatePending(); }));
    main->actions().updateToolBars();
    ASSERT_EQ(display->Player().GetMode(), QxRecordPlayer::kRun);
    EXPECT_TRUE(run->isChecked());
    step();
    EXPECT_EQ(display->Player().GetMode(), QxRecordPlayer::kStopped);
    EXPECT_FALSE(display->Player().IsRunning());
    EXPECT_EQ(record(), 9);
    // The tool bar's Run button comes up by itself, with no command, paint
    // or mouse move after the stop.
    EXPECT_TRUE(spinUntil([&] { return !run->isChecked(); }));
    display->repaint();
    EXPECT_TRUE(spinUntil([&] { return label().contains("10 of"); })) << label().toStdString();
    ASSERT_TRUE(main->routeMainCommand(kCmdContinuousPlay));
    step();
    EXPECT_EQ(record(), 0);
    step();
    EXPECT_EQ(record(), 1);
    ASSERT_TRUE(main->routeMainCommand(kCmdPausePlayer));
    EXPECT_FALSE(display->Player().IsRunning());

    // The same on the program's own timers (the clock of `quillscan -demo`),
    // with a short delay: Run reaches the last record and stops.
    trace->SetCurrentRecord(0);
    qx::ui::Clock* manual = qx::ui::setClock(nullptr);
    QxApp().playbackDelay = 10;
    ASSERT_TRUE(main->routeMainCommand(kCmdRunPlayer));
    EXPECT_TRUE(spinUntil([&] { return display->Player().GetMode() == QxRecordPlayer::kStopped; }, 20000));
    EXPECT_FALSE(display->Player().IsRunning());
    EXPECT_EQ(record(), 9);
    QxApp().playbackDelay = delay;
    qx::ui::setClock(manual);

    main->close();
    ASSERT_TRUE(spinUntil([&] { return !main->isVisible(); }));
    app.ExitInstance();
}

// The main window's keys work whichever of its children has the focus: F10
// opens Preferences and Ctrl+F5 the New dialog on its math kind, with the
// display, a docked bar or the main window itself focused.
// The status bar's panes during Continuous: the display hands the bar its
// state and cursor panes with every frame, and a pane is painted again only
// when what it shows changed: the hidden cursors' panes and the time-base
// and position panes stay as painted, frame after frame; a shown cursor's
// pane follows its readout, and the other cursor's stays.
TEST_F(ScopeDisplayDemo, StatusBarPanesArePaintedOnlyWhenTheirTextsChange)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* main = app.MainFrame();
    ASSERT_NE(main, nullptr);
    auto views = displays(*main);
    ASSERT_EQ(views.size(), 1u);
    QxDisplay* display = views[0];
    QxChildFrm* frame = display->GetChildFrame();
    ASSERT_NE(frame, nullptr);
    QxStatusBar* bar = frame->StatusBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(main->routeMainCommand(kCmdContinuous));
    ASSERT_TRUE(spinUntil([&] { return display->DataPaints() >= 3 && bar->PanePaints(QxStatusBar::Cursor1Pane) > 0; }));
    ASSERT_TRUE(spinUntil([&] { return !frame->IsIdleUpdatePending(); }));

    const auto counts = [&] {
        std::vector<int> c;
        for (int p = QxStatusBar::TimeBasePane; p < QxStatusBar::kPaneCount; ++p)
            c.push_back(bar->PanePaints(static_cast<QxStatusBar::Pane>(p)));
        return c;
    };
    const std::vector<int> before = counts();
    const int frames = display->DataPaints();
    ASSERT_TRUE(spinUntil([&] { return display->DataPaints() >= frames + 10; }));
    EXPECT_EQ(counts(), before);

    // Cursor 1 on the first trace: its pane is painted with its readout.
    ASSERT_TRUE(main->routeMainCommand(kCmdCursor1));
    display->GetCursor(0).SetTrace(display->GetTrace(0));
    const int cursor1 = bar->PanePaints(QxStatusBar::Cursor1Pane);
    ASSERT_TRUE(spinUntil([&] { return bar->PanePaints(QxStatusBar::Cursor1Pane) > cursor1; }));
    const int cursor2 = bar->PanePaints(QxStatusBar::Cursor2Pane);
    const int difference = bar->PanePaints(QxStatusBar::DifferencePane);
    const int more = display->DataPaints();
    ASSERT_TRUE(spinUntil([&] { return display->DataPaints() >= more + 10; }));
    EXPECT_EQ(bar->PanePaints(QxStatusBar::Cursor2Pane), cursor2);
    EXPECT_EQ(bar->PanePaints(QxStatusBar::DifferencePane), difference);
    ASSERT_TRUE(main->routeMainCommand(kCmdStop));
    main->close();
    ASSERT_TRUE(spinUntil([&] { return !main->isVisible(); }));
    app.ExitInstance();
}

TEST_F(ScopeDisplayDemo, TheMainWindowsKeysWorkWhicheverChildHasTheFocus)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* main = app.MainFrame();
    ASSERT_NE(main, nullptr);
    auto views = displays(*main);
    ASSERT_EQ(views.size(), 1u);
    QxDisplay* display = views[0];
    main->activateWindow();
    QApplication::setActiveWindow(main);
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == main; }));
    const struct {
        const char* name;
        QWidget* focus;
    } targets[] = {
        {"display", display},
        {"channel bar", main->ChannelsBar()},
        {"main window", main},
    };
    const struct {
        QKeyCombination key;
        const char* dialog;
    } keys[] = {
        {QKeyCombination(Qt::Key_F10), "QxWinOptionsDlg"},
        {QKeyCombination(Qt::CTRL, Qt::Key_F5), "QxDialogNew"},
    };
    for (const auto& t : targets) {
        ASSERT_NE(t.focus, nullptr) << t.name;
        for (const auto& k : keys) {
            SCOPED_TRACE(std::string(t.name) + ", " + k.dialog);
            t.focus->setFocus(Qt::OtherFocusReason);
            QString opened;
            qxtest::expectModal([&](QDialog& d) {
                opened = QString::fromLatin1(d.metaObject()->className());
                d.reject();
            });
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : t.focus, k.key.key(),
                            k.key.keyboardModifiers());
            EXPECT_EQ(opened.toStdString(), k.dialog);
            qxtest::verifyGuiServices();
        }
    }
}

}  // namespace

namespace {

class ScopeDisplayPageAndFrames : public qxtest::DemoTest {
protected:
    // The display frames of the main window.
    std::vector<QxChildFrm*> Frames()
    {
        std::vector<QxChildFrm*> out;
        for (QxDisplay* d : displays(*demo().Frame()))
            out.push_back(d->GetChildFrame());
        return out;
    }
};

// File > Print on A4 across (a page whose height limits the screen image)
// with both cursors shown: the settings table, the cursor rows and their
// difference row end on the printable area, on the page printed and on the
// same page painted.
TEST_F(ScopeDisplayPageAndFrames, ThePrintedCursorRowsStayOnALandscapePage)
{
    QxMainFrame* main = demo().Frame();
    QxDisplay* display = demo().Display();
    ASSERT_GE(display->GetTraceCount(), 2u);
    ASSERT_TRUE(main->routeMainCommand(kCmdCursor1));
    ASSERT_TRUE(main->routeMainCommand(kCmdCursor2));
    ASSERT_TRUE(display->GetCursor(0).IsShown() && display->GetCursor(1).IsShown());
    display->SetCursorTime(1, display->GetCursor(0).GetTime() + display->GetVisibleDuration() / 4);
    display->GetCursor(0).SetTrace(display->GetTrace(0));
    display->GetCursor(1).SetTrace(display->GetTrace(1));
    ASSERT_TRUE(demo().WaitIdle());

    const QPageLayout landscape(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(6.35, 6.35, 6.35, 6.35),
                                QPageLayout::Millimeter);
    const QString pdf = QString::fromStdString((qx::settingsDir() / "landscape.pdf").string());
    int pageHeight = 0;  // of the printable area, 1/100 inch
    dialogs().expectPrintOn([&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setColorMode(QPrinter::Color);
        printer.setPageLayout(landscape);
        pageHeight = static_cast<int>(printer.pageLayout().paintRectPixels(printer.resolution()).height() /
                                      (printer.resolution() / 100.0));
    });
    ASSERT_TRUE(main->routeMainCommand(kCmdPrint));
    ASSERT_GT(pageHeight, 0);
    EXPECT_GT(QFileInfo(pdf).size(), 1000);
    const std::vector<QRect>& columns = display->PrintedTableColumns();
    ASSERT_EQ(columns.size(), 10u);
    int bottom = 0;
    for (const QRect& c : columns)
        bottom = std::max(bottom, c.bottom());
    EXPECT_LE(bottom, pageHeight) << "a table row ends below the page";

    // The page painted at 2 pixels a unit on paper longer than it: nothing
    // lands below the printable area, and the difference row is there.
    constexpr int kUnit = 2;
    const QRect page(QPoint(0, 0), landscape.paintRectPixels(100).size());  // 1/100 inch
    QImage img(page.width() * kUnit, (page.height() + 200) * kUnit, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter dc(&img);
        dc.scale(kUnit, kUnit);
        display->PrintPageOnto(dc, page, true);
    }
    const auto inkRows = [&](int from, int to) {
        int rows = 0;
        for (int y = from; y < to; ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixel(x, y) != qRgb(255, 255, 255)) {
                    ++rows;
                    break;
                }
        return rows;
    };
    EXPECT_EQ(inkRows(page.height() * kUnit, img.height()), 0) << "ink below the printable area";
    const QRect last = display->PrintedTableColumns()[1];  // "Delta" ends the cursors' column
    EXPECT_GT(inkRows((last.bottom() - 20) * kUnit, last.bottom() * kUnit), 4);
}

// File > Print Setup chooses the page that Print and Print Preview start
// from: A5 landscape there gives A5 landscape in the print dialog and in
// the preview.
TEST_F(ScopeDisplayPageAndFrames, PrintAndPrintPreviewStartFromThePrintSetup)
{
    QxMainFrame* main = demo().Frame();
    // The set-up lives as long as the program: the next tests get it back.
    struct Restore {
        QPageLayout layout = qx::ui::printSetup().pageLayout();
        ~Restore() { qx::ui::printSetup().setPageLayout(layout); }
    } restore;
    const QPageLayout a5(QPageSize(QPageSize::A5), QPageLayout::Landscape, QMarginsF(10, 10, 10, 10),
                         QPageLayout::Millimeter);
    dialogs().expectPrintOn([&](QPrinter& printer) { printer.setPageLayout(a5); });
    ASSERT_TRUE(main->routeMainCommand(qx::ui::ID_FILE_PRINT_SETUP));

    QPageLayout offered;
    dialogs().expectPrintOn([&](QPrinter& printer) {
        offered = printer.pageLayout();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString((qx::settingsDir() / "setup.pdf").string()));
    });
    ASSERT_TRUE(main->routeMainCommand(kCmdPrint));
    EXPECT_EQ(offered.orientation(), QPageLayout::Landscape);
    EXPECT_EQ(offered.pageSize().id(), QPageSize::A5);

    bool previewed = false;
    qxtest::expectModal([&](QDialog& d) {
        auto* page = d.findChild<QPrintPreviewWidget*>();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->orientation(), QPageLayout::Landscape);
        previewed = true;
        qxtest::click(&d, QxPrintPreview::kIdClose);
    });
    ASSERT_TRUE(main->routeMainCommand(kCmdPrintPreview));
    EXPECT_TRUE(previewed);
}

// Load Channel and Save Channel list the program's own files under the
// names of the program's filters, whole, never under a type the system
// gives their extensions (a .sig file is no OpenPGP signature).
TEST_F(ScopeDisplayPageAndFrames, TheChannelFileDialogsNameTheProgramsFilesByItsFilters)
{
    QxMainFrame* main = demo().Frame();
    const std::filesystem::path dir = qxtest::freshDir("channel_file_types");
    for (const char* name : {"run.sig", "run.asc", "run.wfp"})
        std::ofstream(dir / name) << "x";
    // The type the dialog's file list shows for `name`.
    const auto typeIn = [&](QFileDialog* files, const QString& name) {
        auto* list = files->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!list)
            return QString();
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
            const QModelIndex at = list->model()->index(row, 0, list->rootIndex());
            if (at.data().toString() == name)
                return at.siblingAtColumn(2).data().toString();
        }
        return QString();
    };
    const struct {
        std::uint32_t command;
        const char* filter;  // chosen in the dialog; none: as it opens
        const char* file;
        const char* type;
    } cases[] = {
        {kCmdLoadChannel, nullptr, "run.sig", "Quillscan signal file"},
        {kCmdSaveChannel, nullptr, "run.sig", "Quillscan signal file"},
        {kCmdSaveChannel, "ASCII file (*.asc)", "run.asc", "ASCII file"},
        {kCmdSaveChannel, "Quillscan waveform parameters file (*.wfp)", "run.wfp",
         "Quillscan waveform parameters file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QString shown;
        qxtest::expectModal([&](QDialog& d) {
            QFileDialog* files = nullptr;
            if (auto* open = dynamic_cast<QxSigOpenDialog*>(&d))
                files = open->fileDialog();
            else if (auto* save = dynamic_cast<QxSaveSignalDlg*>(&d))
                files = save->fileDialog();
            ASSERT_NE(files, nullptr);
            files->setDirectory(QString::fromStdString(dir.string()));
            if (c.filter)
                files->selectNameFilter(QString::fromLatin1(c.filter));
            const QString name = QString::fromLatin1(c.file);
            EXPECT_TRUE(qxtest::spinUntil([&] { return !typeIn(files, name).isEmpty(); }));
            shown = typeIn(files, name);
            // Whole, not cut.
            const auto* list = files->findChild<QTreeView*>(QStringLiteral("treeView"));
            EXPECT_GT(list->header()->sectionSize(2), list->fontMetrics().horizontalAdvance(shown));
            qxtest::endDialog(d, qx::IDCANCEL);
        });
        ASSERT_TRUE(main->routeMainCommand(c.command));
        EXPECT_EQ(qxtest::pendingModals(), 0u);
        EXPECT_EQ(shown.toStdString(), c.type);
    }
}

// Load Setup of a setup whose display frames have no rectangle or one wider
// than the main window, loaded while the bars are hidden: the setup shows
// them again, and every frame ends inside the client area they leave.
TEST_F(ScopeDisplayPageAndFrames, RestoredFramesStayInsideTheMainWindow)
{
    QxMainFrame* main = demo().Frame();
    ASSERT_TRUE(main->routeMainCommand(kCmdNewDisplay));
    ASSERT_TRUE(spinUntil([&] { return Frames().size() == 2u; }));
    const auto saved = qx::settingsDir() / "frames.ini";
    dialogs().expectSave(QString::fromStdString(saved.string()));
    ASSERT_TRUE(main->routeMainCommand(kCmdSaveSetup));
    std::string text;
    {
        std::ifstream in(saved, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const QMdiArea* area = main->mdiArea();
    const struct {
        const char* name;
        const char* rects[2];  // top, bottom, left, right of each display
    } setups[] = {
        {"no rectangles", {"0,0,0,0", "0,0,0,0"}},
        {"wider than the main window", {"0,300,0,20000", "-50,200,-4000,100"}},
    };
    for (const auto& setup : setups) {
        SCOPED_TRACE(setup.name);
        std::string edited = text;
        std::size_t at = 0;
        for (const char* rect : setup.rects) {
            at = edited.find("WindowRect=", at);
            ASSERT_NE(at, std::string::npos);
            at += std::strlen("WindowRect=");
            edited.replace(at, edited.find("\r\n", at) - at, rect);
        }
        const auto file = qx::settingsDir() / "edited.ini";
        std::ofstream(file, std::ios::binary) << edited;
        // The client area is larger while the bars are hidden.
        for (QWidget* bar : {main->InfoViewBar(), main->SystemsBar(), main->DisplaysBar(), main->ChannelsBar()})
            bar->hide();
        QCoreApplication::processEvents();
        const QSize larger = area->viewport()->size();
        dialogs().expectOpen({QString::fromStdString(file.string())});
        ASSERT_TRUE(main->routeMainCommand(kCmdLoadSetup));
        ASSERT_TRUE(spinUntil([&] { return !demo().App().IsLoadSetupRunning(); }));
        QCoreApplication::processEvents();
        const QRect client(QPoint(0, 0), area->viewport()->size());
        ASSERT_TRUE(main->InfoViewBar()->isVisible());
        ASSERT_TRUE(client.width() < larger.width() || client.height() < larger.height());
        const std::vector<QxChildFrm*> frames = Frames();
        ASSERT_EQ(frames.size(), 2u);
        for (QxChildFrm* f : frames) {
            ASSERT_FALSE(f->isMaximized());
            const QRect g = f->geometry();
            EXPECT_TRUE(client.contains(g))
                << qPrintable(f->windowTitle()) << ": " << g.left() << "," << g.top() << " " << g.width() << "x"
                << g.height() << " in " << client.width() << "x" << client.height();
            EXPECT_GT(g.width(), 0);
            EXPECT_GT(g.height(), 0);
        }
    }
}

}  // namespace

namespace {

namespace CardId = QxCardPageIds;

bool shown(QWidget* page, int id) { return qxtest::control(page, id)->isVisibleTo(page); }
bool enabled(QWidget* page, int id) { return qxtest::control(page, id)->isEnabled(); }

class ScopeDisplayCardPage : public qxtest::DemoTest {};

// What the display's update hints do to the card page of its system: a
// change of acquisition mode pauses the record player and shows the
// real-time switch as the card offers it; entering and leaving the
// decimated view disable and enable the SuperRes controls.
TEST_F(ScopeDisplayCardPage, AcquisitionAndDecimationHintsReachTheCardPage)
{
    QxMainFrame* main = demo().Frame();
    QxDisplay* display = demo().Display();
    QxSystem* system = demo().System();
    QxCard* card = demo().Card();
    ASSERT_TRUE(main && display && system && card);
    ASSERT_NE(demo().SystemBar(), nullptr);
    QxCardGeneralPrprtDlg* page = demo().SystemBar()->CardPage();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(system->GetCardPage(), page);
    ASSERT_TRUE(demo().WaitIdle());

    // The page shows the wrong one of label and switch, and the player
    // runs: Continuous fixes the one and stops the other.
    const bool offered = card->GetRealTimeAllowed();
    qx::ui::showItem(page, CardId::kSampleRateLabel, offered);
    qx::ui::showItem(page, CardId::kDsoSwitch, !offered);
    display->Player().SetMode(QxRecordPlayer::kContinuous);
    ASSERT_TRUE(display->Player().IsRunning());
    ASSERT_TRUE(main->routeMainCommand(kCmdContinuous));
    EXPECT_EQ(display->Player().GetMode(), QxRecordPlayer::kStopped);
    EXPECT_FALSE(display->Player().IsRunning());
    EXPECT_EQ(shown(page, CardId::kSampleRateLabel), !offered);
    EXPECT_EQ(shown(page, CardId::kDsoSwitch), offered);

    // Stop does the same.
    display->Player().SetMode(QxRecordPlayer::kRun);
    qx::ui::showItem(page, CardId::kSampleRateLabel, offered);
    ASSERT_TRUE(main->routeMainCommand(kCmdStop));
    EXPECT_EQ(display->Player().GetMode(), QxRecordPlayer::kStopped);
    EXPECT_FALSE(display->Player().IsRunning());
    EXPECT_EQ(shown(page, CardId::kSampleRateLabel), !offered);
    ASSERT_TRUE(demo().WaitIdle());

    // The decimated view: SuperRes off limits while it is on.
    ASSERT_TRUE(enabled(page, CardId::kSuperRes));
    system->UpdateAllViews(SystemViewHint::kDecimatedViewOn, nullptr);
    EXPECT_FALSE(enabled(page, CardId::kSuperRes));
    EXPECT_FALSE(enabled(page, CardId::kSuperResSpin));
    system->UpdateAllViews(SystemViewHint::kDecimatedViewOff, nullptr);
    EXPECT_TRUE(enabled(page, CardId::kSuperRes));
    EXPECT_EQ(enabled(page, CardId::kSuperResSpin), qx::ui::itemCheck(page, CardId::kSuperRes) == 1);
}

}  // namespace
