// Spectrum windows in the running program while it captures continuously:
// opened, given traces, hidden, shown and closed, their channels deleted
// while their spectra compute, for a bounded time. Nothing may hang: a
// watchdog ends the process when the GUI thread stops making progress, and
// the GUI thread's longest blocking wait stays bounded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/core/appprofile.h"
#include "app/display/fftframe.h"
#include "app/display/fftview.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "platform/sync/sync.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/gui_test.h"
#include "tests/support/waits.h"

namespace {

// Ends the process when the GUI thread's heartbeat stops for `limit`.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : m_stop(qx::Event::create(qx::Event::Reset::Manual)), m_thread([this, limit] {
              std::uint64_t seen = m_beat.load();
              while (!m_stop->wait(limit).acquired()) {
                  const std::uint64_t now = m_beat.load();
                  if (now == seen) {
                      std::fprintf(stderr, "spectrum stress: no progress for %lld s\n",
                                   static_cast<long long>(limit.count()));
                      std::abort();
                  }
                  seen = now;
              }
          })
    {}
    ~Watchdog()
    {
        m_stop->set();
        m_thread.join();
    }
    void Beat() { m_beat.fetch_add(1); }

private:
    std::atomic<std::uint64_t> m_beat{0};
    std::shared_ptr<qx::Event> m_stop;
    std::thread m_thread;
};

void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class SpectrumStressTest : public qxtest::GuiTest {};

TEST_F(SpectrumStressTest, WindowsTracesAndChannelsComeAndGoDuringContinuous)
{
    qxtest::quietDemoProfile();
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* frame = app.MainFrame();
    auto* system = dynamic_cast<QxSystem*>(frame->docTemplates().at(0)->documents().at(0));
    ASSERT_NE(system, nullptr);
    QxChannel* in1 = system->GetChannelAt(0);
    ASSERT_TRUE(frame->routeMainCommand(kCmdContinuous));

    Watchdog watchdog(std::chrono::seconds(60));
    qx::WaitWatch waits;
    constexpr int kRounds = 16;
    int rounds = 0;
    while (rounds < kRounds) {
        watchdog.Beat();
        // A derived channel to show and then delete.
        auto math = std::make_unique<QxChannel>(system, in1, 6, nullptr);
        math->SetNumber(system->GetChannelCount() + 1);
        ASSERT_TRUE(system->AddChannel(math.get(), QxSystem::NoDisplay(), false));
        QxChannel* derived = math.release();

        QxAxView* view = frame->OpenSpectrumView(nullptr);
        ASSERT_NE(view, nullptr);
        QPointer<QxAxChildFrm> spectrum = view->Frame();
        CAxTrace* card = view->AddTrace(in1->GetBuffer(), 5, 0, 1024, 0, 1, false);
        ASSERT_NE(card, nullptr);
        ASSERT_NE(view->AddTrace(derived->GetBuffer(), 2, 0, 2048, 0, 4, true), nullptr);
        Pump(60);
        watchdog.Beat();
        view->HideTrace(card);
        Pump(30);
        view->ShowTrace(card);
        Pump(30);
        // The channel goes while its spectrum computes: its trace with it.
        system->RemoveChannel(derived);
        Pump(30);
        ASSERT_NE(spectrum, nullptr);
        EXPECT_EQ(view->GetTraceCount(), 1u);
        spectrum->close();
        Pump(20);
        EXPECT_EQ(spectrum, nullptr);
        ++rounds;
    }
    ASSERT_TRUE(frame->routeMainCommand(kCmdStop));
    // Joins of spectrum workers are the longest waits: a worker sees its stop
    // at its next slice, after the computation under way; a join that waits
    // for anything else would hang.
    EXPECT_LT(waits.longest(), qxtest::kStopBound) << "rounds " << rounds;
    frame->close();
    QElapsedTimer closing;
    closing.start();
    while (frame->isVisible() && closing.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(frame->isVisible());
    app.ExitInstance();
}

TEST_F(SpectrumStressTest, TheProgramEndsWithSpectraComputingDuringContinuous)
{
    // The end of the program closes the spectrum windows while their spectra
    // compute: the workers handed their buffers must be done with the card's
    // data before the cards are freed (AddressSanitizer sees the other way).
    for (int round = 0; round < 3; ++round) {
        qxtest::quietDemoProfile();
        QxApplication app;
        ASSERT_TRUE(app.InitInstance({"-demo"}));
        QxMainFrame* frame = app.MainFrame();
        auto* system = dynamic_cast<QxSystem*>(frame->docTemplates().at(0)->documents().at(0));
        ASSERT_NE(system, nullptr);
        ASSERT_TRUE(frame->routeMainCommand(kCmdContinuous));
        for (int v = 0; v < 3; ++v) {
            QxAxView* view = frame->OpenSpectrumView(nullptr);
            ASSERT_NE(view, nullptr);
            for (int c = 0; c < 2; ++c)
                ASSERT_NE(view->AddTrace(system->GetChannelAt(c)->GetBuffer(), 5, 0, 1 << 20, 0, 4, true), nullptr);
        }
        Pump(150 + 40 * round);
        app.ExitInstance();
    }
}

}  // namespace
