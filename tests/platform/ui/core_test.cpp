// The window-free half of the GUI layer: command routing and the update
// rule, exceptions at the route, documents and views, private messages and
// the string table.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/command.h"
#include "platform/ui/document.h"
#include "platform/ui/message.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"
#include "platform/usermsg/usermsg.h"

namespace {

using qx::ui::CmdTarget;
using qx::ui::RecordingCmdUI;
using qx::ui::UpdateRule;

QCoreApplication& coreApp()
{
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The five stops of a route, each with its own handlers, and a log of which
// one ran.
struct Route {
    CmdTarget view, doc, frame, main, app;
    std::vector<std::string> ran;

    std::vector<CmdTarget*> list() { return {&view, &doc, &frame, &main, &app}; }
    void command(CmdTarget& t, const char* name, std::uint32_t id)
    {
        t.addCommand(id, [this, name] { ran.push_back(name); });
    }
    void update(CmdTarget& t, const char* name, std::uint32_t id, bool enable, int check = -1)
    {
        t.addUpdate(id, [this, name, enable, check](qx::ui::CmdUI& ui) {
            ran.push_back(std::string(name) + ".update");
            ui.enable(enable);
            if (check >= 0)
                ui.setCheck(check);
        });
    }
};

TEST(CommandRoute, FirstHandlerRunsAndTheUpdateRuleDecides)
{
    Route r;
    // 100: the view handles it, the frame rules it (a "rules only" command).
    r.command(r.view, "view", 100);
    r.update(r.frame, "frame", 100, false);
    // 101: handled by the document and the application: the document wins.
    r.command(r.doc, "doc", 101);
    r.command(r.app, "app", 101);
    // 102: only the main frame handles it, nobody rules it: auto-enabled.
    r.command(r.main, "main", 102);
    // 103: an update handler without a command handler decides alone.
    r.update(r.view, "view", 103, true, 1);
    // 104: neither: disabled. 105-107: a range on the frame.
    r.frame.addCommandRange(105, 107, [&r](std::uint32_t id) { r.ran.push_back("frame." + std::to_string(id)); });
    // 108: an update handler on the application is reached last.
    r.command(r.view, "view", 108);
    r.update(r.app, "app", 108, true, 2);

    struct Case {
        std::uint32_t id;
        bool routed;
        const char* runs;  // the handler that runs, "" for none
        UpdateRule rule;
        bool enabled;
        int check;
    } cases[] = {
        {100, true, "view", UpdateRule::Handler, false, -1},
        {101, true, "doc", UpdateRule::AutoEnabled, true, -1},
        {102, true, "main", UpdateRule::AutoEnabled, true, -1},
        {103, false, "", UpdateRule::Handler, true, 1},
        {104, false, "", UpdateRule::Disabled, false, -1},
        {106, true, "frame.106", UpdateRule::AutoEnabled, true, -1},
        {108, true, "view", UpdateRule::Handler, true, 2},
    };
    const auto route = r.list();
    for (const Case& c : cases) {
        r.ran.clear();
        EXPECT_EQ(qx::ui::routeCommand(route, c.id), c.routed) << c.id;
        if (*c.runs) {
            ASSERT_EQ(r.ran.size(), 1u) << c.id;
            EXPECT_EQ(r.ran[0], c.runs) << c.id;
        } else {
            EXPECT_TRUE(r.ran.empty()) << c.id;
        }
        RecordingCmdUI ui(c.id);
        ui.enabled = !c.enabled;  // the pass must set it either way
        EXPECT_EQ(qx::ui::routeUpdate(route, ui), c.rule) << c.id;
        EXPECT_EQ(ui.enabled, c.enabled) << c.id;
        EXPECT_EQ(ui.check, c.check) << c.id;
    }

    // Null stops (no active view, no document) are skipped.
    std::vector<CmdTarget*> partial = {nullptr, nullptr, &r.frame, &r.main, nullptr};
    RecordingCmdUI ui(100);
    EXPECT_EQ(qx::ui::routeUpdate(partial, ui), UpdateRule::Handler);
    RecordingCmdUI ui101(101);
    EXPECT_EQ(qx::ui::routeUpdate(partial, ui101), UpdateRule::Disabled);
}

TEST(CommandRoute, AnExceptionInAHandlerReachesTheInstalledHandler)
{
    struct Caught {
        std::string where;
        std::uint32_t id;
        std::string what;
    };
    std::vector<Caught> caught;
    qx::ui::setExceptionHandler([&caught](const char* where, std::uint32_t id, std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            caught.push_back({where, id, x.what()});
        }
    });
    CmdTarget doc, app;
    doc.addCommand(7, [] { throw std::runtime_error("disk full"); });
    doc.addUpdate(7, [](qx::ui::CmdUI&) { throw std::logic_error("no card"); });
    bool appRan = false;
    app.addCommand(7, [&appRan] { appRan = true; });
    const std::vector<CmdTarget*> route = {&doc, &app};

    EXPECT_TRUE(qx::ui::routeCommand(route, 7));  // handled: it threw, nothing escaped
    EXPECT_FALSE(appRan);                         // and the route stops there
    RecordingCmdUI ui(7);
    EXPECT_EQ(qx::ui::routeUpdate(route, ui), UpdateRule::Handler);
    qx::ui::setExceptionHandler({});

    ASSERT_EQ(caught.size(), 2u);
    EXPECT_EQ(caught[0].where, "command");
    EXPECT_EQ(caught[0].id, 7u);
    EXPECT_EQ(caught[0].what, "disk full");
    EXPECT_EQ(caught[1].where, "update");
    EXPECT_EQ(caught[1].what, "no card");

    // Without a handler the text goes to standard error.
    ::testing::internal::CaptureStderr();
    qx::ui::routeCommand(route, 7);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("disk full"), std::string::npos);
}

TEST(CommandRoute, ModelCodeReachesTheMainRouteAndToleratesItsAbsence)
{
    coreApp();
    EXPECT_FALSE(qx::ui::sendMainCommand(57652));  // no main window: nothing happens
    struct Router : qx::ui::CommandRouter {
        std::vector<std::uint32_t> got;
        bool routeMainCommand(std::uint32_t id) override
        {
            got.push_back(id);
            return true;
        }
    } router;
    auto install = std::make_unique<qx::ui::MainRouterInstall>(&router);
    EXPECT_TRUE(qx::ui::sendMainCommand(57648));
    std::thread worker([] { EXPECT_FALSE(qx::ui::sendMainCommand(57652)); });  // posted
    worker.join();
    EXPECT_EQ(router.got, std::vector<std::uint32_t>{57648});
    QCoreApplication::processEvents();
    EXPECT_EQ(router.got, (std::vector<std::uint32_t>{57648, 57652}));
    install.reset();
    EXPECT_EQ(qx::ui::mainRouter(), nullptr);
}

// ---------------------------------------------------------------------------
// Documents and views
// ---------------------------------------------------------------------------

struct LogView : qx::ui::View {
    std::vector<std::intptr_t> hints;
    std::function<void()> onHint;
    void onUpdate(View* sender, std::intptr_t hint, void*) override
    {
        hints.push_back(hint);
        if (onHint)
            onHint();
    }
};

TEST(Document, UpdateAllViewsReachesEveryViewButTheSender)
{
    qx::ui::Document doc;
    LogView a, b, c;
    doc.addView(&a);
    doc.addView(&b);
    doc.addView(&c);
    doc.updateAllViews(&b, 5);
    EXPECT_EQ(a.hints, std::vector<std::intptr_t>{5});
    EXPECT_TRUE(b.hints.empty());
    EXPECT_EQ(c.hints, std::vector<std::intptr_t>{5});

    // A view that removes another on the way: the removed one is skipped.
    a.onHint = [&] { doc.removeView(&c); };
    doc.updateAllViews(nullptr, 6);
    EXPECT_EQ(b.hints, std::vector<std::intptr_t>{6});
    EXPECT_EQ(c.hints, std::vector<std::intptr_t>{5});
    EXPECT_EQ(c.document(), nullptr);

    // A view leaves its document when it is destroyed, and a document
    // detaches its views when it goes.
    {
        LogView d;
        doc.addView(&d);
        EXPECT_EQ(doc.views().size(), 3u);
    }
    EXPECT_EQ(doc.views().size(), 2u);
    auto doc2 = std::make_unique<qx::ui::Document>();
    doc2->addView(&a);  // moves from doc to doc2
    EXPECT_EQ(doc.views().size(), 1u);
    doc2.reset();
    EXPECT_EQ(a.document(), nullptr);
}

// ---------------------------------------------------------------------------
// Private messages
// ---------------------------------------------------------------------------

class Receiver : public QObject, public qx::ui::MessageReceiver {
public:
    std::vector<std::uint32_t> got;
    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t w, std::intptr_t l, bool& handled) override
    {
        if (msg == 0x8003)
            throw std::runtime_error("refresh failed");
        if (msg != 0x8001 && msg != 0x8002) {
            handled = false;
            return 0;
        }
        got.push_back(msg);
        return static_cast<std::intptr_t>(w) + l;
    }
    bool event(QEvent* e) override { return qx::ui::dispatchMessageEvent(e, this) || QObject::event(e); }
};

TEST(PrivateMessages, SendIsDirectPostIsQueuedAndOtherThreadsNeverWait)
{
    coreApp();
    Receiver r;
    EXPECT_EQ(qx::ui::sendMessage(&r, 0x8002, 40, 2), 42);  // direct, with the answer
    EXPECT_EQ(r.got, std::vector<std::uint32_t>{0x8002});
    EXPECT_EQ(qx::ui::sendMessage(&r, 0x9999), 0);  // unknown to this class

    qx::ui::postMessage(&r, 0x8001, 1, 0);
    std::thread worker([&r] { EXPECT_EQ(qx::ui::sendMessage(&r, 0x8002, 7, 0), 0); });  // becomes a post
    worker.join();
    EXPECT_EQ(r.got.size(), 1u);
    QCoreApplication::processEvents();
    EXPECT_EQ(r.got, (std::vector<std::uint32_t>{0x8002, 0x8001, 0x8002}));

    // A message to a receiver deleted before it arrives is dropped.
    auto gone = std::make_unique<Receiver>();
    qx::ui::postMessage(gone.get(), 0x8001);
    gone.reset();
    QCoreApplication::processEvents();

    // An exception from the receiver stays in the layer.
    std::string what;
    qx::ui::setExceptionHandler([&what](const char* where, std::uint32_t, std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            what = std::string(where) + ": " + x.what();
        }
    });
    EXPECT_EQ(qx::ui::sendMessage(&r, 0x8003), 0);
    qx::ui::setExceptionHandler({});
    EXPECT_EQ(what, "message: refresh failed");
}

// ---------------------------------------------------------------------------
// String table
// ---------------------------------------------------------------------------

TEST(StringTable, LoadAndFormat)
{
    static constexpr qx::ui::StringEntry table[] = {
        {33062, "Cannot open %1 file."},  {33070, "Record %d of %d"}, {33071, "%02d:%02d %s %.1f %%"},
        {33072, "%1 and %2, 100%% sure"}, {33073, "Width %2d"},       {33074, "Outside the range for %1."},
        {33075, "Width %1.2f"},
    };
    qx::ui::registerStringTable(table);
    EXPECT_EQ(qx::ui::loadString(33070), "Record %d of %d");
    EXPECT_EQ(qx::ui::loadString(1), "");
    EXPECT_EQ(qx::ui::loadQString(33062), QString("Cannot open %1 file."));

    EXPECT_EQ(qx::ui::formatString(33062, "a.sig"), "Cannot open a.sig file.");
    EXPECT_EQ(qx::ui::formatString(33070, 3, 10), "Record 3 of 10");
    EXPECT_EQ(qx::ui::formatString(33071, 5, 7, "ms", 2.25), "05:07 ms 2.2 %");
    EXPECT_EQ(qx::ui::formatString(33072, "x", 12), "x and 12, 100% sure");
    EXPECT_EQ(qx::ui::formatString(33073, 5), "Width  5");                                // a width, not a placeholder
    EXPECT_EQ(qx::ui::formatString(33074, "Board 7"), "Outside the range for Board 7.");  // ends a sentence
    EXPECT_EQ(qx::ui::formatString(33075, 2.5), "Width 2.50");                            // a printf form
    EXPECT_EQ(qx::ui::formatString(33062), "Cannot open %1 file.");                       // a missing argument stays
    EXPECT_EQ(qx::ui::formatString(4711, 1, 2), "");                                      // no text: empty
    EXPECT_EQ(qx::ui::formatText("%n%s", "x"), "%nx");                                    // %n is never honoured

    // A later table replaces a text of the same id.
    static constexpr qx::ui::StringEntry patch[] = {{33070, "Rec %d/%d"}};
    qx::ui::registerStringTable(patch);
    EXPECT_EQ(qx::ui::formatString(33070, 1, 2), "Rec 1/2");
    qx::ui::clearStringTables();
    EXPECT_EQ(qx::ui::loadString(33070), "");
}

// ---------------------------------------------------------------------------
// Message service without windows
// ---------------------------------------------------------------------------

TEST(MessageService, TheConsoleServiceAnswersTheDefaultAndOtherThreadsPost)
{
    coreApp();
    QCoreApplication::setApplicationName("Quillscan");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(qx::ui::messageBox("Overwrite?", "", qx::MB_YESNO | qx::MB_DEFBUTTON2), qx::IDNO);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Quillscan: Overwrite?\n");

    struct Counting : qx::ui::MessageService {
        std::atomic<int> shown{0};
        int show(const qx::ui::MessageBoxRequest&) override
        {
            ++shown;
            return qx::IDYES;
        }
        void beep() override {}
    } counting;
    qx::ui::setMessageService(&counting);
    int answer = 0;
    std::thread worker(
        [&answer] { answer = qx::ui::messageBox("From a worker", "", qx::MB_YESNO | qx::MB_DEFBUTTON2); });
    worker.join();
    EXPECT_EQ(answer, qx::IDNO);  // the default, at once
    EXPECT_EQ(counting.shown.load(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(counting.shown.load(), 1);  // shown later on the GUI thread

    // Through the platform's user-message hook from a worker: posted as well,
    // and the text is not lost if the caller ends the process right away.
    ::testing::internal::CaptureStderr();
    std::thread relay([] { qx::userMessage("Missing critical component.", "Error", qx::MB_OK | qx::MB_ICONERROR); });
    relay.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Missing critical component.\n");
    QCoreApplication::processEvents();
    EXPECT_EQ(counting.shown.load(), 2);
    qx::ui::setMessageService(nullptr);
}

}  // namespace
