#pragma once
// Commands: numeric ids, command targets with their handler tables, and the
// route that finds the handler of a command and the state of its menu item
// or button.
//
// A command target (the application, a frame, a document, a view) declares
// per command id a command handler, optionally per id range, and an update
// handler that sets the state of the command's user-interface items.
//
// The route is the ordered list of targets that a command passes: the active
// view, its document, its child frame, the main frame and the application
// (null entries are skipped). A command runs the first command handler on
// the route. The state of a command's items is decided by the first update
// handler on the route; without one, a command handler anywhere on the route
// enables the item; with neither the item is disabled. A state rule (an
// update handler added with addStateRule) decides only while some target on
// the route handles the command: a command that nobody handles stays
// disabled whatever its rule says, so a rule may be written before the
// window that serves its command exists.
//
// An exception that leaves a command or update handler is caught on the
// route and handed to the exception handler the program installs; it never
// reaches the event loop.
#include <QLoggingCategory>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace qx::ui {

// The state of one command's user-interface item (menu item, tool-bar
// button, embedded control) as update handlers set it.
class CmdUI {
public:
    explicit CmdUI(std::uint32_t id) : id_(id) {}
    virtual ~CmdUI() = default;
    CmdUI(const CmdUI&) = delete;
    CmdUI& operator=(const CmdUI&) = delete;

    std::uint32_t id() const { return id_; }
    virtual void enable(bool on = true) = 0;
    // 0 unchecked, 1 checked, 2 indeterminate.
    virtual void setCheck(int state = 1) = 0;
    // A radio mark instead of a check mark.
    virtual void setRadio(bool on = true) = 0;
    virtual void setText(const QString& text) = 0;

private:
    std::uint32_t id_;
};

// A CmdUI that only records what the handlers set (tests, model code).
class RecordingCmdUI : public CmdUI {
public:
    using CmdUI::CmdUI;
    void enable(bool on = true) override { enabled = on; }
    void setCheck(int state = 1) override { check = state; }
    void setRadio(bool on = true) override
    {
        radio = true;
        check = on ? 1 : 0;
    }
    void setText(const QString& t) override { text = t; }

    bool enabled = false;
    int check = -1;  // -1: not set
    bool radio = false;
    QString text;
};

class CmdTarget {
public:
    using Handler = std::function<void()>;
    using RangeHandler = std::function<void(std::uint32_t id)>;
    using UpdateHandler = std::function<void(CmdUI&)>;

    CmdTarget() = default;
    virtual ~CmdTarget() = default;
    CmdTarget(const CmdTarget&) = delete;
    CmdTarget& operator=(const CmdTarget&) = delete;

    // Table entries; a later entry for the same id replaces the earlier one.
    void addCommand(std::uint32_t id, Handler h);
    void addCommandRange(std::uint32_t first, std::uint32_t last, RangeHandler h);
    void addUpdate(std::uint32_t id, UpdateHandler h);
    void addUpdateRange(std::uint32_t first, std::uint32_t last, UpdateHandler h);
    // An update handler that applies only while the command is handled on
    // the route (see the top of this header).
    void addStateRule(std::uint32_t id, UpdateHandler h);

    bool hasCommandHandler(std::uint32_t id) const;
    // The update handler of an id (null when this target has none);
    // `stateRule` tells whether it was added as a state rule.
    const UpdateHandler* updateHandler(std::uint32_t id, bool* stateRule = nullptr) const
    {
        return findUpdate(id, stateRule);
    }

    // Runs this target's handler for `id` (no route, no exception guard):
    // false when it has none.
    bool runCommand(std::uint32_t id);
    bool runUpdate(CmdUI& ui);

private:
    struct Entry {
        std::uint32_t id;
        Handler fn;
    };
    struct UpdateEntry {
        std::uint32_t id;
        UpdateHandler fn;
        bool stateRule = false;
    };
    struct Range {
        std::uint32_t first, last;
        RangeHandler fn;
    };
    struct UpdateRange {
        std::uint32_t first, last;
        UpdateHandler fn;
    };
    const Entry* findCommand(std::uint32_t id) const;
    const Range* findCommandRange(std::uint32_t id) const;
    const UpdateHandler* findUpdate(std::uint32_t id, bool* stateRule = nullptr) const;

    std::vector<Entry> commands_;  // sorted by id
    std::vector<Range> commandRanges_;
    std::vector<UpdateEntry> updates_;  // sorted by id
    std::vector<UpdateRange> updateRanges_;
};

using Route = std::span<CmdTarget* const>;

// Runs the first command handler on the route; false when there is none
// (an exception counts as handled: it went to the exception handler).
bool routeCommand(Route route, std::uint32_t id);
// True when some target on the route has a command handler for the id.
bool routeHasCommand(Route route, std::uint32_t id);

// How an update pass decided an item's state.
enum class UpdateRule { Handler, AutoEnabled, Disabled };
// Sets the item's state by the update rule (see the top of this header).
UpdateRule routeUpdate(Route route, CmdUI& ui);

// ---------------------------------------------------------------------------
// Exceptions from handlers
// ---------------------------------------------------------------------------

// `where` names the kind of handler ("command", "update", "message",
// "notification", "timer"), `id` its command, message or control id.
using ExceptionHandler = std::function<void(const char* where, std::uint32_t id, std::exception_ptr error)>;
// Installs the handler and returns the previous one; without one the
// exception's text is written to standard error.
ExceptionHandler setExceptionHandler(ExceptionHandler handler);
// Hands the current exception (call inside a catch block) to the handler.
void reportException(const char* where, std::uint32_t id) noexcept;

// Runs fn and reports whatever it throws; true when it returned normally.
template <class F>
bool guarded(const char* where, std::uint32_t id, F&& fn) noexcept
{
    try {
        std::forward<F>(fn)();
        return true;
    } catch (...) {
        reportException(where, id);
        return false;
    }
}

// ---------------------------------------------------------------------------
// The main window's route, for code without windows
// ---------------------------------------------------------------------------

// What routes a command from the main window (the main frame implements
// it): model code reaches it through sendMainCommand without knowing any
// window, and nothing happens while there is none (tests of the model).
class CommandRouter {
public:
    virtual ~CommandRouter() = default;
    virtual bool routeMainCommand(std::uint32_t id) = 0;
    // The tool bars' states are to be updated (coalesced).
    virtual void requestCommandUpdate() {}
};

CommandRouter* mainRouter();
// On the GUI thread routes the command at once (true when handled); from
// another thread posts it to the GUI thread and answers false.
bool sendMainCommand(std::uint32_t id);
// Routes the command later on the GUI thread (any thread may post).
void postMainCommand(std::uint32_t id);

// The application's command target, the last one of every route.
CmdTarget* appTarget();

// Installs the main router / the application's target for the installer's
// lifetime. A second install while one is in place is refused: it warns and
// changes nothing (installed() is false), so the first one stays in force.
class MainRouterInstall {
public:
    explicit MainRouterInstall(CommandRouter* router);
    ~MainRouterInstall();
    MainRouterInstall(const MainRouterInstall&) = delete;
    MainRouterInstall& operator=(const MainRouterInstall&) = delete;
    bool installed() const { return router_ != nullptr; }

private:
    CommandRouter* router_ = nullptr;
};

class AppTargetInstall {
public:
    explicit AppTargetInstall(CmdTarget* target);
    ~AppTargetInstall();
    AppTargetInstall(const AppTargetInstall&) = delete;
    AppTargetInstall& operator=(const AppTargetInstall&) = delete;
    bool installed() const { return target_ != nullptr; }

private:
    CmdTarget* target_ = nullptr;
};

// The state of the commands may have changed (a model change, a command
// ran): the main router refreshes its tool bars once on the next pass of
// the event loop. Any thread may call it; nothing happens without a router.
void commandStatesChanged();

// The layer's log category "qx.ui": misuse of the layer (a control id
// looked up that is not there, a second install, a duplicate control id)
// is a warning of this category. Test builds fail a test on such a warning.
const QLoggingCategory& uiLog();

// True on the thread of the application object (or when there is none).
bool onGuiThread();

}  // namespace qx::ui

using QxCmdUI = qx::ui::CmdUI;
