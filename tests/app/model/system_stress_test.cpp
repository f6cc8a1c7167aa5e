// A system under load: continuous capture through the emulator while the
// test's thread, playing the GUI thread, adds and deletes derived channels,
// shows and hides them, raises and lowers the live-trace count and opens and
// closes views, each view telling the system what it shows. A few
// seconds of wall time; a watchdog fails the test when frames or GUI work
// stop moving.
#include <gtest/gtest.h>

#include <random>

#include "app/core/commandline.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "tests/app/model/support/model_fakes.h"
#include "tests/app/model/support/system_rig.h"
#include "tests/support/waits.h"

using namespace std::chrono_literals;
using qxtest::FakeSystemView;
using Clock = std::chrono::steady_clock;

namespace {

TEST(SystemStress, ContinuousCaptureWhileTheGuiChangesChannelsTracesAndViews)
{
    qxtest::ModelUi ui;
    qxtest::SetRigApplication(true);
    QxApp().CreateMessageSemaphore();
    qxtest::EmulatorDriver emu(false);
    QxCommandLineInfo commandLine;
    std::int32_t board = 1;
    QxCard card(board, 0, commandLine);
    ASSERT_TRUE(card.IsValid());
    FakeSystemView scope;
    std::vector<std::unique_ptr<FakeSystemView>> extraViews;
    {
        QxSystem system;
        auto queue = qxtest::UseRedrawQueue(system);
        system.AttachCard(&card);
        card.GetControl()->StartThread();
        system.AttachView(&scope);
        ASSERT_EQ(system.GetChannelCount(), 2);
        QxChannel* a = system.GetChannelAt(0);
        QxChannel* b = system.GetChannelAt(1);
        scope.Show({a, b});
        system.AdjustLiveTraceCount(true);  // the card channels' traces
        system.StartContinuous();

        std::mt19937 random(11);
        std::vector<QxChannel*> derived;  // in the system, shown in `scope`
        int extraLive = 0;
        std::int64_t guiSteps = 0;
        auto lastPaints = scope.paints.load();
        auto lastProgress = Clock::now();
        constexpr std::int64_t kGuiSteps = 1500;
        bool stuck = false;
        while (guiSteps < kGuiSteps && !stuck) {
            switch (random() % 6) {
                case 0:  // a new math channel of the card channels, shown
                    if (derived.size() < 6) {
                        auto* m = new QxChannel(&system, a, 0, derived.empty() ? b : derived.back());
                        if (!system.AddChannel(m, QxSystem::NoDisplay(), false)) {
                            delete m;
                            break;
                        }
                        scope.channels.push_back(m);
                        scope.Publish();
                        derived.push_back(m);
                    }
                    break;
                case 1:  // the newest derived channel goes (dependants first)
                    if (!derived.empty()) {
                        QxChannel* m = derived.back();
                        std::erase(scope.channels, m);
                        scope.Publish();
                        for (auto& v : extraViews) {
                            std::erase(v->channels, m);
                            v->Publish();
                        }
                        derived.pop_back();
                        system.RemoveChannel(m);
                    }
                    break;
                case 2:  // one more or one less live trace
                    if (extraLive < 3 && random() % 2) {
                        system.AdjustLiveTraceCount(true);
                        ++extraLive;
                    } else if (extraLive > 0) {
                        system.AdjustLiveTraceCount(false);
                        --extraLive;
                    }
                    break;
                case 3:  // a view opens, showing the card's first channel
                    if (extraViews.size() < 4) {
                        auto v = std::make_unique<FakeSystemView>();
                        system.AttachView(v.get());
                        v->Show({a});
                        extraViews.push_back(std::move(v));
                    }
                    break;
                case 4:  // a view closes
                    if (!extraViews.empty()) {
                        system.DetachView(extraViews.front().get());
                        extraViews.erase(extraViews.begin());
                    }
                    break;
                default:  // the status the status bar shows
                    (void)system.GetAcquisitionState();
                    (void)system.GetCommandInputs();
                    break;
            }
            ++guiSteps;
            queue->Serve(system);
            const auto paints = scope.paints.load();
            if (paints != lastPaints) {
                lastPaints = paints;
                lastProgress = Clock::now();
            } else if (Clock::now() - lastProgress > qxtest::kWatchdog) {
                stuck = true;  // a hang bound: frames keep coming while the GUI works
            }
            std::this_thread::sleep_for(1ms);  // the pace of a user, not a synchronisation
        }
        EXPECT_FALSE(stuck) << "no frame for " << qxtest::kWatchdog.count() << " s; GUI steps " << guiSteps;
        EXPECT_GT(scope.paints.load(), 5);
        EXPECT_GT(guiSteps, 100);

        system.StopAcquisition();
        scope.Show({});
        for (auto& v : extraViews)
            v->Show({});
        for (auto it = derived.rbegin(); it != derived.rend(); ++it)
            system.RemoveChannel(*it);
        system.SignalQuit();  // ends the refresh thread's wait at once
        EXPECT_TRUE(system.WaitForRefreshThread(qxtest::kStopBound));
        extraViews.clear();
    }
}

}  // namespace
