// The whole program in one process on the card emulator, under load: the
// "-demo" start, Continuous for a few seconds while math and averaged
// channels and displays come and go and the windows are resized, then Stop
// and the end. The threads' sanitizer runs it; the GUI thread's blocking
// waits are measured on the way (qx::WaitWatch) and must stay short.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <random>

#include "app/core/appprofile.h"
#include "app/display/scopedisplay.h"
#include "app/model/application.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/signals/avgbuffer.h"
#include "app/ui/application.h"
#include "app/ui/mainframe.h"
#include "platform/sync/sync.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/gui_test.h"

namespace {

using namespace std::chrono_literals;

// The longest the GUI thread may block on anything while the program runs:
// the short swaps of the display refresh's registry and the view list, a
// derived channel's first look at its sources. A frame's wait is 200 ms;
// this is far below it and far above what a loaded machine adds.
constexpr std::chrono::milliseconds kGuiWaitBound{120};

class SmokeThreads : public qxtest::GuiTest {};

template <class F>
bool spinUntil(F done, int ms = 10000)
{
    return qxtest::spinUntil(done, ms);
}

std::vector<QxDisplay*> Displays(QxMainFrame& frame, QxSystem* system)
{
    std::vector<QxDisplay*> out;
    for (qx::ui::ChildFrame* f : frame.frames())
        if (auto* v = dynamic_cast<QxDisplay*>(f->viewWidget()); v && v->document() == system)
            out.push_back(v);
    return out;
}

int DataPaints(QxMainFrame& frame, QxSystem* system)
{
    int n = 0;
    for (QxDisplay* d : Displays(frame, system))
        n += d->DataPaints();
    return n;
}

TEST_F(SmokeThreads, ContinuousWhileChannelsAndDisplaysComeAndGoAndWindowsResize)
{
    qxtest::quietDemoProfile();
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* frame = app.MainFrame();
    ASSERT_NE(frame, nullptr);
    auto* system = dynamic_cast<QxSystem*>(frame->docTemplates()[0]->documents().at(0));
    ASSERT_NE(system, nullptr);
    ASSERT_GE(system->GetChannelCount(), 2);
    QxChannel* ch1 = system->GetChannelAt(0);
    QxChannel* ch2 = system->GetChannelAt(1);

    ASSERT_TRUE(frame->routeMainCommand(QxSystemCommand::kContinuous));
    ASSERT_TRUE(spinUntil([&] { return DataPaints(*frame, system) >= 2; }));

    std::mt19937 random(26);
    std::vector<QxChannel*> derived;
    QxControlVertAvgInfo averaging;
    averaging.NumAcq = 4;
    averaging.Running = true;
    int changes = 0;
    int stalls = 0;
    qx::WaitWatch watch;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 4000) {
        switch (random() % 6) {
            case 0:  // a math channel, shown in the first display
                if (derived.size() < 6) {
                    auto* m = new QxChannel(system, ch1, 1 + static_cast<std::int32_t>(random() % 4), ch2);
                    if (system->AddChannel(m, static_cast<qx::ui::View*>(nullptr), true))
                        derived.push_back(m);
                    else
                        delete m;
                }
                break;
            case 1:  // an averaged channel
                if (derived.size() < 6) {
                    auto* a = new QxChannel(system, random() % 2 ? ch1 : ch2, averaging);
                    if (system->AddChannel(a, static_cast<qx::ui::View*>(nullptr), true))
                        derived.push_back(a);
                    else
                        delete a;
                }
                break;
            case 2:  // the newest derived channel goes (it has no dependants)
                if (!derived.empty()) {
                    system->RemoveChannel(derived.back());
                    derived.pop_back();
                }
                break;
            case 3:  // New Display
                if (Displays(*frame, system).size() < 4) {
                    for (qx::ui::ChildFrame* f : frame->frames())
                        if (f->document() == system)
                            frame->activateFrame(f);
                    frame->routeMainCommand(QxSystemCommand::kNewDisplay);
                }
                break;
            case 4: {  // a display closes, never the last one
                const std::vector<QxDisplay*> displays = Displays(*frame, system);
                if (displays.size() > 1)
                    for (qx::ui::ChildFrame* f : frame->frames())
                        if (f->viewWidget() == displays.back()) {
                            f->close();
                            break;
                        }
                break;
            }
            default:  // the main window and a display change size
                frame->resize(700 + static_cast<int>(random() % 500), 500 + static_cast<int>(random() % 300));
                for (qx::ui::ChildFrame* f : frame->frames())
                    if (f->document() == system) {
                        f->resize(300 + static_cast<int>(random() % 400), 200 + static_cast<int>(random() % 300));
                        break;
                    }
                break;
        }
        ++changes;
        // The event loop between two changes, until the next frame is painted.
        const int painted = DataPaints(*frame, system);
        if (!spinUntil([&] { return DataPaints(*frame, system) > painted; }, 5000))
            ++stalls;
    }
    const std::chrono::nanoseconds longest = watch.longest();
    const std::uint64_t waits = watch.count();

    EXPECT_EQ(stalls, 0) << "changes without a painted frame within 5 s, of " << changes;
    EXPECT_GT(changes, 10);
    EXPECT_LT(longest, kGuiWaitBound) << "the GUI thread's longest wait of " << waits;

    ASSERT_TRUE(frame->routeMainCommand(QxSystemCommand::kStop));
    frame->close();
    ASSERT_TRUE(spinUntil([&] { return !frame->isVisible(); }));
    // The documents went with the window (`system` with them), each
    // system's refresh thread ended within its bound.
    EXPECT_TRUE(frame->frames().empty());
    app.ExitInstance();
}

}  // namespace
