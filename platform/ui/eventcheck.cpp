/*
 * Keeps one process-wide check pointer and works out the calling thread's loop depth.
 */
#include "platform/ui/eventcheck.h"

#include <QThread>
#include <atomic>

#include "platform/ui/services.h"

namespace qx::ui {

namespace {
std::atomic<EventCheck*> g_check{nullptr};
}

// Pairs with the acquire load in eventCheck(), so a reader sees a built check.
void setEventCheck(EventCheck* check) { g_check.store(check, std::memory_order_release); }

EventCheck* eventCheck() { return g_check.load(std::memory_order_acquire); }

int eventLoopLevel() { return QThread::currentThread()->loopLevel() + modalDepth(); }

}  // namespace qx::ui
