#pragma once
// Checks that run around every event a thread delivers through the
// program's Qt application (qx::ui::Application). A check answers a mark
// before the event and gets it back after, so that it can tell what the
// event left behind; the program's data model uses it to end the process
// when a lock bracket outlives the event that took it (debug builds and
// tests). One check at a time; none by default.
#include <cstdint>

namespace qx::ui {

class EventCheck {
public:
    // Before an event. `nested`: the thread is delivering another event
    // already (an event sent from a handler, or one of a modal run inside
    // it).
    virtual std::uint64_t eventBegins(bool nested) = 0;
    // After the event, with what eventBegins answered for it.
    virtual void eventEnds(std::uint64_t mark) = 0;

protected:
    ~EventCheck() = default;
};

// The check, or null. Set once at start-up, before events flow.
void setEventCheck(EventCheck* check);
EventCheck* eventCheck();

// How deep the calling thread is in event loops and modal runs of the layer
// (a scripted modal run of a test delivers its events without a loop of its
// own): a modal run inside an event raises it.
int eventLoopLevel();

}  // namespace qx::ui
