#include "app/core/waitrunner.h"

#include <mutex>
#include <utility>

namespace {
std::mutex g_lock;
QxWaitRunner g_runner;
}  // namespace

bool QxRunWithWaitDialog(const std::string& caption, const std::string& text, const QxWaitJob& job)
{
    QxWaitRunner runner;
    {
        std::lock_guard lock(g_lock);
        runner = g_runner;
    }
    if (runner)
        return runner(caption, text, job);
    QxNoWaitDialog none;
    return job(none);
}

QxWaitRunnerScope::QxWaitRunnerScope(QxWaitRunner runner)
{
    std::lock_guard lock(g_lock);
    m_previous = std::exchange(g_runner, std::move(runner));
}

QxWaitRunnerScope::~QxWaitRunnerScope()
{
    std::lock_guard lock(g_lock);
    g_runner = std::move(m_previous);
}
