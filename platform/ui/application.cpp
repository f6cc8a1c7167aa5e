#include "platform/ui/application.h"

#include <QThread>

#include "platform/ui/eventcheck.h"
#include "platform/ui/services.h"

namespace qx::ui {

namespace {
// Events the calling thread is delivering now, outermost first.
thread_local int t_delivering = 0;

// The event loops the thread runs, and the modal runs of the layer (a
// scripted modal run of a test delivers its events without a loop of its
// own).
int loopLevel() { return QThread::currentThread()->loopLevel() + modalDepth(); }

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    EventCheck* check = eventCheck();
    if (!check)
        return QApplication::notify(receiver, event);
    struct Delivery {
        EventCheck* check;
        std::uint64_t mark;
        ~Delivery()
        {
            --t_delivering;
            check->eventEnds(mark);
        }
    } delivery{check, check->eventBegins(t_delivering > 0, loopLevel())};
    ++t_delivering;
    return QApplication::notify(receiver, event);
}

}  // namespace qx::ui
