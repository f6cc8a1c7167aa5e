/*
 * Finds the target on a route that handles a command id and runs its handler, or lets a target set
 * the command's state. Targets hold sorted tables for single ids and lists for id ranges;
 * routeCommand() and routeUpdate() walk the route in order and stop at the first target that
 * answers. The main router and the application target are process-wide slots, filled and emptied
 * by the install objects. Requests from other threads are queued to the GUI thread before they
 * reach the router.
 */
#include "platform/ui/command.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <typeinfo>

#include "platform/ui/guithread.h"

namespace qx::ui {

namespace {

// Keeps the table sorted with one entry per id, which the binary search in findSorted() relies on.
// Adding an id again replaces its handler.
template <class V, class E>
void insertSorted(V& v, E&& e)
{
    auto it = std::lower_bound(v.begin(), v.end(), e.id, [](const auto& a, std::uint32_t id) { return a.id < id; });
    if (it != v.end() && it->id == e.id)
        *it = std::forward<E>(e);
    else
        v.insert(it, std::forward<E>(e));
}

// The pointer leads into the table itself, so it holds only until the next entry is added.
template <class V>
auto findSorted(const V& v, std::uint32_t id) -> decltype(&v.front())
{
    auto it = std::lower_bound(v.begin(), v.end(), id, [](const auto& a, std::uint32_t i) { return a.id < i; });
    return it != v.end() && it->id == id ? &*it : nullptr;
}

std::mutex gHandlerLock;
ExceptionHandler gExceptionHandler;

std::atomic<CommandRouter*> gMainRouter{nullptr};
std::atomic<CmdTarget*> gAppTarget{nullptr};

}  // namespace

void CmdTarget::addCommand(std::uint32_t id, Handler h) { insertSorted(commands_, Entry{id, std::move(h)}); }

void CmdTarget::addCommandRange(std::uint32_t first, std::uint32_t last, RangeHandler h)
{
    // Bounds given in reverse are swapped, and both ends belong to the range. Ranges stay in the
    // order added; where two overlap, the earlier one answers.
    commandRanges_.push_back({std::min(first, last), std::max(first, last), std::move(h)});
}

void CmdTarget::addUpdate(std::uint32_t id, UpdateHandler h)
{
    insertSorted(updates_, UpdateEntry{id, std::move(h), false});
}

void CmdTarget::addStateRule(std::uint32_t id, UpdateHandler h)
{
    // Shares one table with addUpdate(), so for the same id the later of the two calls replaces
    // the earlier.
    insertSorted(updates_, UpdateEntry{id, std::move(h), true});
}

void CmdTarget::addUpdateRange(std::uint32_t first, std::uint32_t last, UpdateHandler h)
{
    updateRanges_.push_back({std::min(first, last), std::max(first, last), std::move(h)});
}

const CmdTarget::Entry* CmdTarget::findCommand(std::uint32_t id) const { return findSorted(commands_, id); }

const CmdTarget::Range* CmdTarget::findCommandRange(std::uint32_t id) const
{
    for (const Range& r : commandRanges_)
        if (id >= r.first && id <= r.last)
            return &r;
    return nullptr;
}

const CmdTarget::UpdateHandler* CmdTarget::findUpdate(std::uint32_t id, bool* stateRule) const
{
    if (stateRule)
        *stateRule = false;
    // An entry for the exact id beats any range around it. A range match leaves stateRule false.
    if (const UpdateEntry* e = findSorted(updates_, id)) {
        if (stateRule)
            *stateRule = e->stateRule;
        return &e->fn;
    }
    for (const UpdateRange& r : updateRanges_)
        if (id >= r.first && id <= r.last)
            return &r.fn;
    return nullptr;
}

bool CmdTarget::hasCommandHandler(std::uint32_t id) const { return findCommand(id) || findCommandRange(id); }

bool CmdTarget::runCommand(std::uint32_t id)
{
    if (const Entry* e = findCommand(id)) {
        // A copy: the handler may replace its own table entry.
        Handler fn = e->fn;
        fn();
        return true;
    }
    if (const Range* r = findCommandRange(id)) {
        // Copied as above: a handler that adds a range may move the list while it runs.
        RangeHandler fn = r->fn;
        fn(id);
        return true;
    }
    return false;
}

// Calls the handler even for a state rule, without asking whether anything handles the command;
// routeUpdate() makes that check.
bool CmdTarget::runUpdate(CmdUI& ui)
{
    const UpdateHandler* fn = findUpdate(ui.id());
    if (!fn)
        return false;
    (*fn)(ui);
    return true;
}

bool routeCommand(Route route, std::uint32_t id)
{
    for (CmdTarget* t : route) {
        // The first target with a handler ends the search, so later targets do not see the
        // command. True tells that a handler was found, not how it fared.
        if (!t || !t->hasCommandHandler(id))
            continue;
        guarded("command", id, [&] { t->runCommand(id); });
        return true;
    }
    return false;
}

bool routeHasCommand(Route route, std::uint32_t id)
{
    for (CmdTarget* t : route)
        if (t && t->hasCommandHandler(id))
            return true;
    return false;
}

UpdateRule routeUpdate(Route route, CmdUI& ui)
{
    for (CmdTarget* t : route) {
        if (!t)
            continue;
        bool stateRule = false;
        if (const CmdTarget::UpdateHandler* fn = t->updateHandler(ui.id(), &stateRule)) {
            // A state rule describes a command that someone must be able to run, so the whole
            // route is asked, targets before this one included. With no taker the command is
            // disabled and the rule is not called.
            if (stateRule && !routeHasCommand(route, ui.id())) {
                ui.enable(false);
                return UpdateRule::Disabled;
            }
            guarded("update", ui.id(), [&] { (*fn)(ui); });
            return UpdateRule::Handler;
        }
    }
    // With no update handler on the route, the command is enabled exactly when some target can run
    // it.
    const bool handled = routeHasCommand(route, ui.id());
    ui.enable(handled);
    return handled ? UpdateRule::AutoEnabled : UpdateRule::Disabled;
}

ExceptionHandler setExceptionHandler(ExceptionHandler handler)
{
    std::lock_guard<std::mutex> lock(gHandlerLock);
    std::swap(gExceptionHandler, handler);
    return handler;
}

void reportException(const char* where, std::uint32_t id) noexcept
{
    // Call this only from within a catch block: the exception being handled is read from there.
    const std::exception_ptr error = std::current_exception();
    ExceptionHandler handler;
    {
        std::lock_guard<std::mutex> lock(gHandlerLock);
        // Copied so that the handler runs without the lock and may itself call
        // setExceptionHandler().
        handler = gExceptionHandler;
    }
    // An exception leaving a noexcept function would end the program, so a failing handler is
    // caught here too.
    try {
        if (handler) {
            handler(where, id, error);
            return;
        }
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Exception in %s handler %u: %s\n", where, id, e.what());
        } catch (...) {
            std::fprintf(stderr, "Exception in %s handler %u\n", where, id);
        }
    } catch (...) {
        // The handler itself failed: nothing more can be done here.
        std::fprintf(stderr, "Exception in the exception handler (%s %u)\n", where, id);
    }
}

bool onGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    // Before the application object exists there is no GUI thread to compare with, and any thread
    // passes.
    return !app || app->thread() == QThread::currentThread();
}

bool guiThreadChecks()
{
#ifndef NDEBUG
    return true;
#else
    // Read once, on the first call; later changes of the variable have no effect. Only a leading
    // "1" turns the checks on.
    static const bool on = [] {
        const char* value = std::getenv("QX_CHECK_GUI_THREAD");
        return value && value[0] == '1';
    }();
    return on;
#endif
}

void failOffGuiThread(const char* function)
{
    std::fprintf(stderr, "quillscan: %s belongs to the GUI thread and was called from another thread\n", function);
    // abort() need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

CommandRouter* mainRouter() { return gMainRouter.load(); }

const QLoggingCategory& uiLog()
{
    static const QLoggingCategory category("qx.ui");
    return category;
}

MainRouterInstall::MainRouterInstall(CommandRouter* router)
{
    CommandRouter* expected = nullptr;
    if (!router)
        return;
    // Fills the slot only if it is empty, in one atomic step. A refused install leaves before
    // router_ is assigned, so its destructor does not remove the router that was there first.
    if (!gMainRouter.compare_exchange_strong(expected, router)) {
        qCWarning(uiLog) << "a main router is installed already: the second install is refused";
        return;
    }
    router_ = router;
}

MainRouterInstall::~MainRouterInstall()
{
    CommandRouter* expected = router_;
    if (router_)
        gMainRouter.compare_exchange_strong(expected, nullptr);
}

AppTargetInstall::AppTargetInstall(CmdTarget* target)
{
    CmdTarget* expected = nullptr;
    if (!target)
        return;
    // Same rule as for the main router: the first install stays until its own object is destroyed.
    if (!gAppTarget.compare_exchange_strong(expected, target)) {
        qCWarning(uiLog) << "an application target is installed already: the second install is refused";
        return;
    }
    target_ = target;
}

AppTargetInstall::~AppTargetInstall()
{
    CmdTarget* expected = target_;
    if (target_)
        gAppTarget.compare_exchange_strong(expected, nullptr);
}

void commandStatesChanged()
{
    // From another thread the call queues itself and runs again on the GUI thread; without an
    // application object it is dropped.
    if (!onGuiThread()) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app)
            QMetaObject::invokeMethod(
                app, [] { commandStatesChanged(); }, Qt::QueuedConnection);
        return;
    }
    if (CommandRouter* r = gMainRouter.load())
        r->requestCommandUpdate();
}

bool sendMainCommand(std::uint32_t id)
{
    if (!onGuiThread()) {
        postMainCommand(id);
        // False here means that the command has not run yet, not that it was refused.
        return false;
    }
    CommandRouter* r = gMainRouter.load();
    return r ? r->routeMainCommand(id) : false;
}

void postMainCommand(std::uint32_t id)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Queued even when called on the GUI thread, so the command runs after the current handler has
    // returned.
    QMetaObject::invokeMethod(
        app,
        [id] {
            // The router is looked up on delivery, so one uninstalled in the meantime is not
            // called.
            if (CommandRouter* r = gMainRouter.load())
                r->routeMainCommand(id);
        },
        Qt::QueuedConnection);
}

CmdTarget* appTarget() { return gAppTarget.load(); }

}  // namespace qx::ui
