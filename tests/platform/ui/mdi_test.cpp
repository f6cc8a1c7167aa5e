// The document/view frame: templates, the route from the main frame, New
// Window, tiling, the close veto; actions, menus and their update.
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>
#include <map>
#include <string>

#include "platform/ui/actions.h"
#include "platform/ui/dialog.h"
#include "platform/ui/mdi.h"
#include "tests/support/gui_test.h"

namespace {

using qx::ui::ChildFrame;
using qx::ui::DocTemplate;
using qx::ui::MainFrame;

constexpr std::uint32_t ID_SCOPE_MODE = 32922;
constexpr std::uint32_t ID_CAPTURE = 32944;
constexpr std::uint32_t ID_STOP = 32943;
constexpr std::uint32_t ID_ABOUT = 57664;

struct SystemDoc : qx::ui::Document {
    bool scope = false;
    // Files opened as documents: only ".sig" ones are taken.
    QString opened;
    bool onOpenDocument(const QString& path) override
    {
        opened = path;
        return path.endsWith(".sig");
    }
    SystemDoc()
    {
        addUpdate(ID_SCOPE_MODE, [this](qx::ui::CmdUI& ui) {
            ui.enable(true);
            ui.setCheck(scope ? 1 : 0);
        });
    }
};

struct DisplayView : QWidget, qx::ui::View {
    std::vector<std::intptr_t> hints;
    int toggles = 0;
    DisplayView()
    {
        addCommand(ID_SCOPE_MODE, [this] {
            ++toggles;
            auto* d = static_cast<SystemDoc*>(document());
            d->scope = !d->scope;
            d->updateAllViews(this, 3);
        });
    }
    void onUpdate(View*, std::intptr_t hint, void*) override { hints.push_back(hint); }
};

class Frame : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        main = std::make_unique<MainFrame>();
        main->resize(800, 600);
        main->show();
        templ = addSystemTemplate();
    }
    // A template of system documents whose views are Views; owned by the
    // main frame.
    template <class Views = DisplayView>
    DocTemplate* addSystemTemplate()
    {
        auto t = std::make_unique<DocTemplate>(
            "\nSystem\nSystem", [] { return std::make_unique<SystemDoc>(); }, nullptr,
            [](qx::ui::Document&) { return new Views; });
        DocTemplate* added = t.get();
        main->addDocTemplate(std::move(t));
        return added;
    }
    void TearDown() override
    {
        main.reset();
        GuiTest::TearDown();
    }
    std::unique_ptr<MainFrame> main;
    DocTemplate* templ = nullptr;
};

TEST_F(Frame, CommandsRunThroughTheActiveViewAndDocument)
{
    qx::ui::CmdTarget app;
    app.addCommand(ID_ABOUT, [] {});
    qx::ui::AppTargetInstall install(&app);

    auto* doc = static_cast<SystemDoc*>(templ->openNewDocument(*main));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->title(), "System1");
    auto* view = dynamic_cast<DisplayView*>(main->activeView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(main->activeDocument(), doc);
    EXPECT_EQ(view->hints, std::vector<std::intptr_t>{0});  // the initial update

    // The same command as a menu action, from model code and as WM_COMMAND.
    QAction* scope = main->actions().action(ID_SCOPE_MODE);
    QAction* capture = main->actions().action(ID_CAPTURE);
    QAction* about = main->actions().action(ID_ABOUT);
    main->updateCommandUI();
    EXPECT_TRUE(scope->isEnabled());
    EXPECT_FALSE(scope->isChecked());
    EXPECT_FALSE(capture->isEnabled());  // nobody handles it
    EXPECT_TRUE(about->isEnabled());     // the application handles it
    scope->trigger();
    EXPECT_TRUE(qx::ui::sendMainCommand(ID_SCOPE_MODE));
    EXPECT_TRUE(qx::ui::sendCommand(main.get(), ID_SCOPE_MODE));
    EXPECT_EQ(view->toggles, 3);
    main->updateCommandUI();
    EXPECT_TRUE(scope->isChecked());

    // New Window: a second view of the same document; titles number them and
    // hints from one view reach the other.
    ChildFrame* second = main->newWindow();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(doc->views().size(), 2u);
    EXPECT_EQ(second->windowTitle(), "System1:2");
    auto* view2 = dynamic_cast<DisplayView*>(second->view());
    EXPECT_EQ(main->activeView(), view2);
    view2->hints.clear();
    view->hints.clear();
    qx::ui::sendMainCommand(ID_SCOPE_MODE);  // runs in the active view (view2)
    EXPECT_EQ(view->hints, std::vector<std::intptr_t>{3});
    EXPECT_TRUE(view2->hints.empty());

    // Closing one frame keeps the document; closing the last deletes it.
    second->close();
    qxtest::finishClosing();
    EXPECT_EQ(doc->views().size(), 1u);
    EXPECT_EQ(main->frames().front()->windowTitle(), "System1");
    main->frames().front()->close();
    qxtest::finishClosing();
    EXPECT_TRUE(templ->documents().empty());
    EXPECT_EQ(main->activeFrame(), nullptr);
    main->updateCommandUI();
    EXPECT_FALSE(scope->isEnabled());
}

// A document's views may come from two templates (a system's scope and
// deep displays): opening or closing a frame of either renumbers the
// frames of both.
TEST_F(Frame, FramesOfEveryTemplateOnADocumentRenumberWhenOneComesOrGoes)
{
    DocTemplate* second = addSystemTemplate();
    auto* doc = templ->openNewDocument(*main);
    ASSERT_NE(doc, nullptr);
    ChildFrame* first = main->frames().front();
    EXPECT_EQ(first->windowTitle(), "System1");

    ChildFrame* deep = second->createFrame(*main, *doc);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(first->windowTitle(), "System1:1");
    EXPECT_EQ(deep->windowTitle(), "System1:2");

    first->close();
    qxtest::finishClosing();
    ASSERT_EQ(doc->views().size(), 1u);
    EXPECT_EQ(deep->windowTitle(), "System1");

    ChildFrame* again = templ->createFrame(*main, *doc);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(deep->windowTitle(), "System1:1");
    deep->close();
    qxtest::finishClosing();
    EXPECT_EQ(again->windowTitle(), "System1");
}

// A frame made while a progress window keeps the main window disabled (a
// restore that switches a system to its deep display) is the active one for
// commands at once and becomes active in the window area once the main
// window is enabled again, also when the frame it replaces has closed
// meanwhile; its view hears of it then.
TEST_F(Frame, AFrameActivatedWhileTheMainWindowIsDisabledBecomesActiveWhenItIsEnabled)
{
    struct ActivatedView : DisplayView {
        int activations = 0;
        void onActivateView(bool activate) override { activations += activate ? 1 : 0; }
    };
    DocTemplate* deepTemplate = addSystemTemplate<ActivatedView>();
    auto* doc = templ->openNewDocument(*main);
    ASSERT_NE(doc, nullptr);
    QPointer<ChildFrame> first = main->activeFrame();
    ASSERT_NE(first, nullptr);

    // The progress window takes the activation and disables the main window;
    // the main window is active again (a dialog of the restore closed) while
    // it is still disabled.
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(main.get(), &deactivate);
    main->setEnabled(false);
    ChildFrame* deep = deepTemplate->createFrame(*main, *doc);
    ASSERT_NE(deep, nullptr);
    // Commands go to it at once, and stepping through the frames (as a
    // restore looks for a system's display) works while disabled.
    EXPECT_EQ(main->activeFrame(), deep);
    main->activateNext();
    EXPECT_EQ(main->activeFrame(), first);
    main->activateNext();
    EXPECT_EQ(main->activeFrame(), deep);
    main->activateNext(true);
    main->activateNext(true);
    EXPECT_EQ(main->activeFrame(), deep);
    first->close();
    qxtest::finishClosing();
    ASSERT_FALSE(first);
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(main.get(), &activate);
    main->setEnabled(true);  // at once, not on a later event
    EXPECT_EQ(main->activeFrame(), deep);
    EXPECT_EQ(static_cast<ActivatedView*>(deep->view())->activations, 1);

    // An activation that takes at once leaves nothing for the next enable.
    ChildFrame* again = templ->createFrame(*main, *doc);
    ASSERT_EQ(main->activeFrame(), again);
    main->setEnabled(false);
    main->setEnabled(true);
    EXPECT_EQ(main->activeFrame(), again);
}

TEST_F(Frame, ClosingATemplatesDocumentsClosesFramesOfOtherTemplatesOnThemFirst)
{
    // A window of another kind opened on a document goes before the
    // document: no view keeps a document that is gone.
    struct WatchedView : DisplayView {
        bool* hadDocument;
        explicit WatchedView(bool* seen) : hadDocument(seen) {}
        ~WatchedView() override { *hadDocument = document() != nullptr; }
    };
    bool hadDocument = false;
    auto other = std::make_unique<DocTemplate>(
        "\nSpectrum\nSpectrum", [] { return std::make_unique<SystemDoc>(); }, nullptr,
        [&hadDocument](qx::ui::Document&) { return new WatchedView(&hadDocument); });
    auto* doc = templ->openNewDocument(*main);
    ASSERT_NE(doc, nullptr);
    QPointer<ChildFrame> spectrum = other->createFrame(*main, *doc);
    ASSERT_NE(spectrum, nullptr);
    templ->closeAllDocuments();
    EXPECT_FALSE(spectrum);
    EXPECT_TRUE(hadDocument);
    EXPECT_TRUE(templ->documents().empty());
}

TEST_F(Frame, AVetoedCloseIsAskedAgainLater)
{
    ASSERT_NE(templ->openNewDocument(*main), nullptr);
    ChildFrame* frame = main->activeFrame();
    int asked = 0;
    frame->setCloseHook([&asked] {
        ++asked;
        return asked < 3 ? ChildFrame::CloseAnswer::Retry : ChildFrame::CloseAnswer::Accept;
    });
    QPointer<ChildFrame> alive(frame);
    frame->close();
    EXPECT_TRUE(alive);
    EXPECT_EQ(asked, 1);
    QCoreApplication::processEvents();  // the re-posted close
    QCoreApplication::processEvents();
    qxtest::finishClosing();
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(alive);
    EXPECT_TRUE(templ->documents().empty());
}

TEST(Tiling, RectanglesOfBothTilings)
{
    const QRect area(0, 0, 600, 400);
    struct Case {
        int n;
        bool vertical;
        std::vector<QRect> rects;
    } cases[] = {
        {1, true, {{0, 0, 600, 400}}},
        {2, true, {{0, 0, 300, 400}, {300, 0, 300, 400}}},
        {2, false, {{0, 0, 600, 200}, {0, 200, 600, 200}}},
        {3, false, {{0, 0, 600, 133}, {0, 133, 600, 133}, {0, 266, 600, 134}}},
        // Five windows: three columns; the last two take two windows each.
        {5,
         true,
         {{0, 0, 200, 400}, {200, 0, 200, 200}, {200, 200, 200, 200}, {400, 0, 200, 200}, {400, 200, 200, 200}}},
        {4, false, {{0, 0, 300, 200}, {300, 0, 300, 200}, {0, 200, 300, 200}, {300, 200, 300, 200}}},
        {0, true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qx::ui::tileRects(area, c.n, c.vertical), c.rects)
            << c.n << (c.vertical ? " vertical" : " horizontal");
}

TEST_F(Frame, TileCommandsPlaceTheChildFrames)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(templ->openNewDocument(*main), nullptr);
    main->frames().front()->showMaximized();
    qx::ui::sendMainCommand(qx::ui::ID_WINDOW_TILE_VERT);
    const QRect area = main->mdiArea()->viewport()->rect();
    const std::vector<QRect> expected = qx::ui::tileRects(area, 3, true);
    const auto frames = main->frames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_FALSE(frames[i]->isMaximized());
        EXPECT_EQ(frames[i]->geometry(), expected[i]);
    }
    qx::ui::sendMainCommand(qx::ui::ID_WINDOW_TILE_HORZ);
    EXPECT_EQ(frames[2]->geometry(), qx::ui::tileRects(area, 3, false)[2]);
    // Next child cycles the active frame.
    ChildFrame* before = main->activeFrame();
    main->activateNext();
    EXPECT_NE(main->activeFrame(), before);
}

// A frame that reaches past the window area is reached through the area's
// scroll bars; tiling, even while the area is scrolled, places the frames in
// the whole area again and the bars go.
TEST_F(Frame, AFramePastTheWindowAreaIsReachedByScrollingAndTilingBringsItBack)
{
    for (int i = 0; i < 2; ++i)
        ASSERT_NE(templ->openNewDocument(*main), nullptr);
    QMdiArea* area = main->mdiArea();
    qx::ui::sendMainCommand(qx::ui::ID_WINDOW_TILE_VERT);
    QCoreApplication::processEvents();
    const QRect whole = area->viewport()->rect();
    ChildFrame* right = main->frames().back();
    right->setGeometry(whole.width() * 3 / 4, whole.height() * 3 / 4, whole.width() / 2, whole.height() / 2);
    QCoreApplication::processEvents();
    QScrollBar* across = area->horizontalScrollBar();
    QScrollBar* down = area->verticalScrollBar();
    ASSERT_TRUE(across->isVisible());
    ASSERT_TRUE(down->isVisible());
    across->setValue(across->maximum());
    down->setValue(down->maximum());
    QCoreApplication::processEvents();
    EXPECT_TRUE(area->viewport()->rect().contains(right->geometry()));

    qx::ui::sendMainCommand(qx::ui::ID_WINDOW_TILE_VERT);
    QCoreApplication::processEvents();
    EXPECT_FALSE(across->isVisible());
    EXPECT_FALSE(down->isVisible());
    EXPECT_EQ(area->viewport()->rect(), whole);
    const std::vector<QRect> expected = qx::ui::tileRects(whole, 2, true);
    const auto frames = main->frames();
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i]->geometry(), expected[i]);
}

TEST_F(Frame, MenusUpdateBeforeTheyShowAndShortcutsAreChecked)
{
    static constexpr qx::ui::MenuDef kMenu[] = {
        {0, "&File", 0},
        {1, "&Load Channel...\tCtrl+O", 32922},
        {1, nullptr, 0},
        {1, "E&xit", 57665},
        {0, "&Capture", 0},
        {1, "&One Shot\tCtrl+1", ID_CAPTURE},
        {1, "&Stop\tCtrl+K", ID_STOP},
    };
    static constexpr qx::ui::PromptDef kPrompts[] = {{ID_CAPTURE, "Capture one record\nOne Shot"}};
    static constexpr qx::ui::AccelDef kKeys[] = {
        {"Ctrl+1", ID_CAPTURE}, {"F5", ID_CAPTURE}, {"Ctrl+K", ID_STOP}, {"Alt+C", 33000},
        {"Ctrl+K", 33001},      {"Ctrl+F4", 33002}, {"Nonsense+Key", 1},
    };
    qx::ui::CommandActions& actions = main->actions();
    actions.setPrompts(kPrompts);
    const QStringList bad = actions.setAccelerators(kKeys);
    EXPECT_EQ(bad, QStringList{"Nonsense+Key"});
    const QList<QMenu*> menus = actions.buildMenu(main->menuBar(), kMenu);
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[1]->actions().size(), 2);
    QAction* capture = actions.action(ID_CAPTURE);
    EXPECT_EQ(capture->shortcuts().size(), 2);  // several shortcuts per command
    EXPECT_EQ(capture->toolTip(), "One Shot");
    // Without a tip in its prompt a command's tip is its menu text, the
    // shortcut in parentheses rather than after a tab (which a tip draws
    // over the text); a text set later by an update handler follows.
    QAction* stop = actions.action(ID_STOP);
    EXPECT_EQ(stop->toolTip(), "Stop (Ctrl+K)");
    stop->setText("Stop &&&All...\tCtrl+K");
    EXPECT_EQ(stop->toolTip(), "Stop &All (Ctrl+K)");
    stop->setText("&Stop\tCtrl+K");
    EXPECT_EQ(capture->statusTip(), "Capture one record");

    main->addCommand(ID_STOP, [] {});
    bool canCapture = false;
    main->addUpdate(ID_CAPTURE, [&canCapture](qx::ui::CmdUI& ui) { ui.enable(canCapture); });
    emit menus[1]->aboutToShow();
    EXPECT_FALSE(capture->isEnabled());
    EXPECT_TRUE(actions.action(ID_STOP)->isEnabled());
    canCapture = true;
    emit menus[1]->aboutToShow();
    EXPECT_TRUE(capture->isEnabled());

    const QStringList conflicts = actions.ambiguousShortcuts(main->menuBar());
    EXPECT_EQ(conflicts.size(), 3) << conflicts.join("; ").toStdString();
    EXPECT_TRUE(conflicts.join("\n").contains("Ctrl+K: commands 32943 and 33001"));
    EXPECT_TRUE(conflicts.join("\n").contains("Alt+C: command 33000 and the menu \"&Capture\""));
    EXPECT_TRUE(conflicts.join("\n").contains("Ctrl+F4: command 33002 and the child windows"));

    // A tool bar with an embedded control: its state follows the pass too.
    auto* combo = new QWidget;
    actions.addControl(5010, combo);
    static constexpr std::uint32_t kButtons[] = {ID_CAPTURE, 0, 5010, ID_STOP};
    QToolBar* bar = main->addToolBar("MAINFRAME");
    actions.buildToolBar(bar, kButtons);
    EXPECT_EQ(bar->actions().size(), 4);
    canCapture = false;
    actions.updateToolBars();
    EXPECT_FALSE(capture->isEnabled());
    EXPECT_FALSE(combo->isEnabled());  // no handler for 5010
    main->addCommand(5010, [] {});
    actions.updateToolBars();
    EXPECT_TRUE(combo->isEnabled());
}

// A key of the accelerator table runs its command before the control with
// the focus sees it, and is consumed, even where an edit claims the key for
// a binding of its own (select all, select to the end, a word to the left);
// a disabled command's key is consumed and runs nothing. Other keys reach
// the edit, and while a modal window is open its controls keep every key.
TEST_F(Frame, AKeyOfTheAcceleratorTableRunsItsCommandWhateverControlHasTheFocus)
{
    constexpr std::uint32_t ID_ABORT = 32974, ID_ALIGN = 32924, ID_PAGE_LEFT = 33148, ID_CONTINUOUS = 32945;
    static constexpr qx::ui::AccelDef kKeys[] = {
        {"Ctrl+A", ID_ABORT}, {"Shift+End", ID_ALIGN}, {"Ctrl+Left", ID_PAGE_LEFT}, {"Ctrl+U", ID_CONTINUOUS}};
    main->actions().setAccelerators(kKeys);
    std::map<std::uint32_t, int> runs;
    for (const qx::ui::AccelDef& k : kKeys)
        main->addCommand(k.id, [&runs, id = k.id] { ++runs[id]; });
    main->addUpdate(ID_CONTINUOUS, [](qx::ui::CmdUI& ui) { ui.enable(false); });
    auto* bar = new qx::ui::DockingBar(QStringLiteral("Bar"), main.get());
    auto* edit = new QLineEdit;
    bar->setInner(edit);
    main->addDockWidget(Qt::LeftDockWidgetArea, bar);
    main->activateWindow();
    ASSERT_TRUE(qxtest::spinUntil([&] { return QApplication::activeWindow() == main.get(); }));
    const auto reset = [&] {
        edit->setText(QStringLiteral("hello world"));
        edit->setCursorPosition(8);
        edit->setFocus();
    };
    const auto untouched = [&] {
        return edit->text() == "hello world" && edit->cursorPosition() == 8 && !edit->hasSelectedText();
    };

    struct Case {
        QKeyCombination key;
        std::uint32_t id;
        int runs;
    };
    const Case cases[] = {
        {Qt::CTRL | Qt::Key_A, ID_ABORT, 1},
        {Qt::SHIFT | Qt::Key_End, ID_ALIGN, 1},
        {Qt::CTRL | Qt::Key_Left, ID_PAGE_LEFT, 1},
        {Qt::CTRL | Qt::Key_U, ID_CONTINUOUS, 0},
    };
    for (const Case& c : cases) {
        const std::string name = QKeySequence(c.key).toString().toStdString();
        reset();
        ASSERT_EQ(QApplication::focusWidget(), edit);
        QTest::keyClick(edit, c.key.key(), c.key.keyboardModifiers());
        EXPECT_EQ(runs[c.id], c.runs) << name;
        EXPECT_TRUE(untouched()) << name << ": \"" << edit->text().toStdString() << "\" at " << edit->cursorPosition()
                                 << " selected \"" << edit->selectedText().toStdString() << "\"";
    }
    runs.clear();
    reset();
    QTest::keyClick(edit, Qt::Key_End);
    EXPECT_EQ(edit->cursorPosition(), 11);

    qx::ui::Dialog dialog(nullptr, main.get());
    auto* own = new QLineEdit(QStringLiteral("mine"), &dialog);
    qxtest::expectModal([&](QDialog& d) {
        own->setFocus();
        QTest::keyClick(own, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(own->selectedText(), "mine");
        qxtest::endDialog(d, qx::IDOK);
    });
    EXPECT_EQ(qx::ui::runModal(dialog), qx::IDOK);
    EXPECT_TRUE(runs.empty());
}

TEST_F(Frame, AFileOpensAsADocumentOnlyWhenTheDocumentTakesIt)
{
    auto* doc = static_cast<SystemDoc*>(templ->openDocumentFile(*main, "/data/run.sig"));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->opened, "/data/run.sig");
    EXPECT_EQ(doc->pathName(), "/data/run.sig");
    EXPECT_EQ(main->activeDocument(), doc);
    EXPECT_EQ(templ->documents().size(), 1u);
    EXPECT_EQ(templ->openDocumentFile(*main, "/data/notes.txt"), nullptr);
    EXPECT_EQ(templ->documents().size(), 1u);
    // A document kind that opens no files refuses them.
    qx::ui::Document plain;
    EXPECT_FALSE(plain.onOpenDocument("/data/run.sig"));
}

}  // namespace

TEST_F(Frame, AShownFrameGoesWithChildFramesThatNoTemplateOwns)
{
    // Frames added directly go with the main frame's widgets: their
    // activation changes must not reach the frame being destroyed.
    for (int i = 0; i < 3; ++i) {
        auto* f = new ChildFrame;
        f->setWidget(new QWidget);
        main->addFrame(f);
        f->show();
    }
    main->mdiArea()->activateNextSubWindow();
    QCoreApplication::processEvents();
    ASSERT_TRUE(main->isVisible());
    main.reset();  // ends the process without the disconnect
}
