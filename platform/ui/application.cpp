/*
 * Brackets each event delivery with a begin and an end call to the event check, when one is
 * installed.
 */
#include "platform/ui/application.h"

#include "platform/ui/eventcheck.h"

namespace qx::ui {

namespace {
// Events the calling thread is delivering now, outermost first.
thread_local int t_delivering = 0;
}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    EventCheck* check = eventCheck();
    if (!check)
        return QApplication::notify(receiver, event);
    // The destructor runs even if delivery throws, keeping both calls paired. The count is read
    // before it is raised, so only nested events report true.
    struct Delivery {
        EventCheck* check;
        std::uint64_t mark;
        ~Delivery()
        {
            --t_delivering;
            check->eventEnds(mark);
        }
    } delivery{check, check->eventBegins(t_delivering > 0)};
    ++t_delivering;
    return QApplication::notify(receiver, event);
}

}  // namespace qx::ui
