// Frames of a system document: the emulated card attached to a system,
// Continuous, the display-refresh thread waiting for every card buffer of the system,
// then a redraw of fake views that costs nothing. What limits the frame
// rate is the capture engine and the refresh machinery, not drawing.
//
// Each case first measures, in the same process and on the same boards, the
// emulator's own capture + transfer of the same records (every card buffer
// asked for a new version, all data-ready events awaited, no system), then
// the system's frames. Counters: "fps", "median_ms" and "max_ms" of the
// system's frames, "direct_ms" the median of the direct captures, and
// "over_direct_ms" the difference of the medians.
// Targets: at 1 k samples over_direct_ms <= 1; no frame of 200 ms or more
// (a lost wake-up served by a time-out slice; reported as an error).
// Args: samples per record, boards (1 or 2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/core/commandline.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "platform/ui/services.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/model/support/system_rig.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qxtest::EmulatorDriver;

namespace {

double Median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

template <class F>
void Edit(IDirectQuillscanControl& c, F&& edit)
{
    tarn_driver_info_type d{};
    c.GetControlDesc(&d, 1);
    edit(d);
    c.SetControlDesc(&d);
}

// Redraws answered at once on the asking thread: the views paint nothing.
class InstantRedraw final : public IQxRedrawSink {
public:
    explicit InstantRedraw(qxtest::FakeSystemView& view) : m_view(view) {}
    void PostRedraw(std::shared_ptr<QxRedrawRequest> request) override
    {
        m_view.Repaint();
        request->Answer(true);
    }

private:
    qxtest::FakeSystemView& m_view;
};

// Message boxes answered with their default button, silently.
class QuietMessages final : public qx::ui::MessageService {
public:
    int show(const qx::ui::MessageBoxRequest& r) override { return qx::defaultAnswer(r.style); }
    void beep() override {}
} g_quietMessages;

// One frame without a system: every buffer asked, all awaited.
bool DirectFrame(const std::vector<IDirectTarnBuffer*>& buffers, std::int64_t version)
{
    std::vector<qx::WaitablePtr> events;
    for (IDirectTarnBuffer* b : buffers)
        events.push_back(b->RequestVersion(version));
    return qx::waitAll(events, 10s).acquired();
}

}  // namespace

static void BM_SystemFrames(benchmark::State& state)
{
    const auto samples = static_cast<std::uint32_t>(state.range(0));
    const bool two = state.range(1) == 2;
    // The whole channel memory of a dual-mode board leaves a little room
    // before the trigger; smaller records are split half and half.
    const std::uint32_t pre = samples >= 524288 ? 128 : samples / 2;
    const std::uint32_t post = samples - pre;

    qx::ui::MessageService* previousMessages = qx::ui::setMessageService(&g_quietMessages);
    qxtest::SetRigApplication(true);
    QxApp().advancedDemo.store(two);
    EmulatorDriver emu(two);
    QxCommandLineInfo commandLine;
    std::int32_t board = 1;
    QxCard card(board, two ? 1 : 0, commandLine);
    if (!card.IsValid()) {
        state.SkipWithError("the emulated card is not valid");
        return;
    }
    qxtest::FakeSystemView view;
    std::vector<double> direct, ms;
    double record = 0;
    std::vector<IDirectTarnBuffer*> buffers;
    {
        QxSystem system;
        system.SetRedrawSink(std::make_unique<InstantRedraw>(view));
        system.AttachCard(&card);
        IDirectQuillscanControl& c = *card.GetControl();
        c.StartThread();
        std::vector<QxChannel*> channels;
        for (std::int32_t i = 0; i < system.GetChannelCount(); ++i) {
            channels.push_back(system.GetChannelAt(i));
            buffers.push_back(channels.back()->GetBuffer());
        }
        // Capture mode first (with one capture), then the depths.
        system.StartContinuous();
        Edit(c, [](tarn_driver_info_type& d) { d.mode = 2; });
        std::int64_t version = 1LL << 40;  // far from the system's frame numbers
        DirectFrame(buffers, ++version);
        Edit(c, [&](tarn_driver_info_type& d) { d.trigger_depth = post; });
        c.SetPreTriggerSize(static_cast<int>(pre));
        for (int i = 0; i < 3; ++i)
            DirectFrame(buffers, ++version);

        // The emulator's own capture + transfer, no system in between.
        for (int i = 0; i < 30; ++i) {
            const auto t0 = Clock::now();
            if (!DirectFrame(buffers, ++version)) {
                state.SkipWithError("a direct capture never completed");
                break;
            }
            direct.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }

        // The same through the system: a fake view shows every channel.
        system.AttachView(&view);
        view.Show(channels);
        system.AdjustLiveTraceCount(true);
        const std::shared_ptr<qx::Event>& done = system.GetRedrawDoneEvent();
        if (direct.size() == 30 && !done->wait(10s).acquired())  // the first frame
            state.SkipWithError("no frame completed");
        auto last = Clock::now();
        for (auto _ : state) {
            if (!done->wait(10s).acquired()) {
                state.SkipWithError("a frame never completed");
                break;
            }
            const auto now = Clock::now();
            const double d = std::chrono::duration<double, std::milli>(now - last).count();
            last = now;
            state.SetIterationTime(d * 1e-3);
            ms.push_back(d);
        }
        if (auto* b = dynamic_cast<IDirectQuillscanBuffer*>(buffers.front()))
            record = double(qxtest::DescriptorOf(*b).samplesPerRecord);
        system.StopAcquisition();
        system.DetachView(&view);
    }
    qx::ui::setMessageService(previousMessages);
    if (ms.empty() || direct.empty())
        return;
    const double median = Median(ms);
    const double directMedian = Median(direct);
    state.SetItemsProcessed(static_cast<std::int64_t>(ms.size()) * samples * static_cast<std::int64_t>(buffers.size()));
    state.counters["fps"] = 1000.0 / median;
    state.counters["median_ms"] = median;
    state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
    state.counters["direct_ms"] = directMedian;
    state.counters["over_direct_ms"] = median - directMedian;
    state.counters["channels"] = double(buffers.size());
    state.counters["record"] = record;
    if (*std::max_element(ms.begin(), ms.end()) >= 200.0)
        state.SkipWithError("a frame took 200 ms or more");
    else if (samples <= 1024 && median - directMedian > 1.0)
        state.SkipWithError("a frame exceeds the direct capture by more than 1 ms");
}
BENCHMARK(BM_SystemFrames)
    ->ArgsProduct({{1024, 65536, 524288}, {1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
