/*
 * Picks where a job runs; the fallback dialog lives only until the job returns.
 */
#include "app/core/waitrunner.h"

bool QxRunWithWaitDialog(IQxWaitRunner* runner, const std::string& caption, const std::string& text,
                         const QxWaitJob& job)
{
    if (runner)
        return runner->RunWithWaitDialog(caption, text, job);
    QxNoWaitDialog none;
    return job(none);
}
