// The deep-memory overview (":Deep", 1000 x 600 in its frame, rendered
// offscreen into an image) over two channels holding the decimated images
// of one record each, as the card buffers' decimated path made them (the
// capture rig's scripted driver, noise codes over the whole 16-bit range):
//
// - BM_DeepOverviewRedraw: the redraw after new data (every column read
//   again from the image: the data's identity changes each frame, as a new
//   capture's does) and the redraws over unchanged data a user causes: a
//   hover, a preview step of the zoom dialog, a time-base step; each beside
//   the same step and redraw of a ":Deep" display without traces
//   (times_empty). Targets over 64 M-sample records: new data at least 30
//   per second (path_ms <= 33), unchanged at least 60 (path_ms <= 16.7).
// - BM_DeepOverviewDeepVsShort: the redraw after new data over 256 M-sample
//   records beside the same over 16 M-sample records (times_16M, target
//   <= 1.25).
// - BM_DeepWholeFrame: one whole frame over 64 M-sample records: a capture
//   started, both channels' decimated reads on their buffers' workers, the
//   frame complete, then the overview's redraw after new data (over copies
//   of the images, published as a new capture's are); frames per second.
#include <benchmark/benchmark.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "app/display/childframe.h"
#include "app/display/decdisplay.h"
#include "app/display/trace.h"
#include "app/model/channel.h"
#include "app/model/tracecolors.h"
#include "app/signals/cardbuffer.h"
#include "bench/demo_app.h"
#include "bench/side_by_side.h"
#include "tests/app/model/support/capture_rig.h"

using qxtest::ConsumerThread;
using qxtest::FakeCard;
using qxtest::ScriptedDriver;

namespace {

constexpr std::uint32_t kPre = 4096;
constexpr int kWidth = 1000;
constexpr int kHeight = 600;

// A card with a record of `samples` samples on the scripted driver, its
// acquisition thread running and a consumer of both channel buffers: each
// Capture() is a whole frame (start, trigger, both decimated reads).
class DeepCard {
public:
    explicit DeepCard(std::uint32_t samples) : m_driver(1, samples + 4096)
    {
        qxtest::SetRigApplication(false);
        m_driver.SetLogging(false);
        m_driver.SetSignal(ScriptedDriver::Signal::Noise);
        m_driver.SetAddresses(kPre, 0, samples - 1);
        m_driver.SetTriggerAfterPolls(1);
        m_driver.SetBusyPollsAfterTrigger(0);
        IDirectQuillscanControl& c = m_card.BuildControl();
        tarn_driver_info_type d{};
        c.GetControlDesc(&d, 1);
        d.trigger_depth = samples - kPre;
        c.SetControlDesc(&d);
        c.SetPreTriggerSize(static_cast<int>(kPre));
        c.StartThread();
        m_consumer = std::make_unique<ConsumerThread>(
            std::vector<IDirectTarnBuffer*>{c.GetChannelBuffer(0), c.GetChannelBuffer(1)}, std::chrono::seconds(60));
    }
    ~DeepCard()
    {
        m_consumer.reset();
        m_card.DestroyControls();
    }
    // One frame; false when it did not complete.
    bool Capture()
    {
        IDirectQuillscanControl& c = m_card.Control();
        c.ResetRequestAbort();
        c.SetContinuousMode(0);
        c._SetTriggerTimeout(0xFFFFFFFF);
        c.RestartRequests();
        m_consumer->RequestFrame();
        return m_consumer->WaitForFrames(++m_frames, std::chrono::seconds(60)) &&
               Buffer(0)->IsLastTransferDecimated() && Buffer(1)->IsLastTransferDecimated();
    }
    QxCardBuffer* Buffer(int index) { return m_card.Control().GetChannelBuffer(index); }

private:
    ScriptedDriver m_driver;
    FakeCard m_card{1};
    std::unique_ptr<ConsumerThread> m_consumer;
    std::int64_t m_frames = 0;
};

// A copy of a decimated image that a channel shows; Publish() hands out the
// other of two identical copies, so that the data's identity changes as it
// does when a card buffer takes a new capture.
class ImageBuffer final : public IDirectQuillscanBuffer {
public:
    explicit ImageBuffer(QxCardBuffer& card)
    {
        QxBufferDescriptor d;
        if (!card.LockAndGetDescriptor(&d, kQxLockShared))
            return;
        const std::size_t values = std::size_t(d.samplesPerRecord) * d.multiSampleCount * d.records;
        for (auto& copy : m_copies)
            copy.assign(d.data, d.data + values);
        card.Unlock(kQxLockShared);
        Lock(kQxLockExclusive);
        m_desc = d;
        m_desc.data = m_copies[0].data();
        m_desc.timeStampFlag = 0;
        m_desc.timeStampData = nullptr;
        UpdateHasData();
        Unlock(kQxLockExclusive);
        groups = d.samplesPerRecord;
    }
    ~ImageBuffer() override { StopWorker(); }
    void Publish()
    {
        Lock(kQxLockExclusive);
        m_current ^= 1;
        m_desc.data = m_copies[m_current].data();
        Unlock(kQxLockExclusive);
    }
    std::int32_t groups = 0;

private:
    std::vector<std::int32_t> m_copies[2];
    int m_current = 0;
};

// The ":Deep" display in its frame over channels of the given images
// (none: no trace), the whole record on screen.
class Overview {
public:
    explicit Overview(std::vector<std::unique_ptr<ImageBuffer>> buffers)
    {
        display = new QxDecDisplay(nullptr);
        frame.setView(display);
        frame.resize(kWidth + 80, kHeight + 40);
        frame.widget()->resize(kWidth + 80, kHeight + 24);
        display->ResizeClient(kWidth, kHeight);
        const std::uint32_t colours[] = {0x00FFFFu, 0xFF00FFu};
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            auto& ch = m_channels.emplace_back(std::make_unique<QxChannel>(nullptr, std::move(buffers[i])));
            ch->LockBuffer(kQxLockShared);
            ch->UnlockBuffer(kQxLockShared);
            ch->SetColor(colours[i % 2], false);
            display->AddChannelTrace(ch.get(), true);
        }
        image = QImage(frame.widget()->size(), QImage::Format_RGB32);
        Render();  // the pass that finds the time extent
        if (!m_channels.empty()) {
            QxTrace* t = display->GetTrace(0);
            display->GetTimeBase().SetValue(static_cast<float>((t->GetEndTime() - t->GetStartTime()) / 10));
            display->ApplyTimeBase(0.0, false, false);
            display->SetStartTime(t->GetStartTime());
        } else {
            display->GetTimeBase().SetValue(0.1f);
            display->ApplyTimeBase(0.0, false, false);
        }
        Render();
    }
    ~Overview()
    {
        frame.setView(nullptr);
        delete display;
        m_channels.clear();
        QxResetTraceColors();
    }
    void Render()
    {
        image.fill(Qt::black);
        frame.widget()->render(&image);
    }

private:
    // The application comes before the frame's widgets.
    struct Application {
        Application() { qxbench::demoApplication("bench_deepview"); }
    } m_application;

public:
    QxChildFrm frame;
    QxDecDisplay* display = nullptr;
    QImage image;

private:
    std::vector<std::unique_ptr<QxChannel>> m_channels;
};

// The decimated images of both channels of a record of `samples` samples
// (made by a card of its own, or by `card`), handed to the overview's
// channels once (Take), published by the bench.
struct Images {
    explicit Images(std::uint32_t samples)
    {
        DeepCard card(samples);
        Copy(card);
    }
    explicit Images(DeepCard& card) { Copy(card); }
    void Copy(DeepCard& card)
    {
        if (!card.Capture())
            return;
        for (int i = 0; i < 2; ++i) {
            owned[i] = std::make_unique<ImageBuffer>(*card.Buffer(i));
            buffers[i] = owned[i].get();
        }
        groups = buffers[0]->groups;
        ok = groups > 0 && buffers[1]->groups > 0;
    }
    std::vector<std::unique_ptr<ImageBuffer>> Take()
    {
        std::vector<std::unique_ptr<ImageBuffer>> v;
        for (auto& b : owned)
            v.push_back(std::move(b));
        return v;
    }
    void Publish()
    {
        buffers[0]->Publish();
        buffers[1]->Publish();
    }
    std::unique_ptr<ImageBuffer> owned[2];
    ImageBuffer* buffers[2] = {nullptr, nullptr};
    std::int32_t groups = 0;
    bool ok = false;
};

enum Step { kNewData, kHover, kPreview, kTimeBase };

// One step of a user (or of a capture) on a display, before its redraw.
class Stepper {
public:
    explicit Stepper(QxDecDisplay& d) : m_d(d), m_start(d.GetStartTime()), m_span(d.GetVisibleDuration()) {}
    void Do(Step step)
    {
        switch (step) {
            case kNewData:
                break;
            case kHover:  // the mouse moves over the traces: a repaint, nothing else
                m_d.update();
                break;
            case kPreview: {  // the dialog moves the window by one spin step
                if (m_d.GetCurrentSlotIndex() != 0)
                    m_d.SetCurrentSlot(0);
                const double at = m_start + m_span * (0.3 + 0.002 * (m_i % 100));
                m_d.SetCurrentSlotTimes(at, at + m_span * 0.02, at + m_span * 0.01);
                break;
            }
            case kTimeBase:  // down one step, then up again
                if (m_i % 2 == 0)
                    m_d.TimeBaseDown();
                else
                    m_d.TimeBaseUp();
                break;
        }
        ++m_i;
    }

private:
    QxDecDisplay& m_d;
    double m_start, m_span;
    int m_i = 0;
};

const char* StepName(Step s)
{
    return s == kNewData ? "new data" : s == kHover ? "hover" : s == kPreview ? "preview step" : "time-base step";
}

void BM_DeepOverviewRedraw(benchmark::State& state)
{
    const auto step = static_cast<Step>(state.range(0));
    Images images(64u << 20);
    if (!images.ok) {
        state.SkipWithError("the record was not captured decimated");
        return;
    }
    Overview deep(images.Take());
    Overview empty({});
    Stepper deepStep(*deep.display), emptyStep(*empty.display);
    for (int warm = 0; warm < 4; ++warm) {
        deepStep.Do(step);
        deep.Render();
    }
    qxbench::sideBySide(
        state, "times_empty", qxbench::Ratio::TimesBaseline,
        [&] {
            if (step == kNewData)
                images.Publish();
            deepStep.Do(step);
            deep.Render();
        },
        [&] {
            emptyStep.Do(step);
            empty.Render();
        });
    if (deep.display->GetDrawnTraceCount() != 2)
        state.SkipWithError("the traces were not drawn");
    state.counters["groups"] = images.groups;
    state.SetLabel(StepName(step));
}
BENCHMARK(BM_DeepOverviewRedraw)
    ->DenseRange(kNewData, kTimeBase)
    ->ArgName("step")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(60);

void BM_DeepOverviewDeepVsShort(benchmark::State& state)
{
    Images deepImages(256u << 20);
    Images shortImages(16u << 20);
    if (!deepImages.ok || !shortImages.ok) {
        state.SkipWithError("the records were not captured decimated");
        return;
    }
    Overview deep(deepImages.Take());
    Overview shorter(shortImages.Take());
    qxbench::sideBySide(
        state, "times_16M", qxbench::Ratio::TimesBaseline,
        [&] {
            deepImages.Publish();
            deep.Render();
        },
        [&] {
            shortImages.Publish();
            shorter.Render();
        });
    if (deep.display->GetDrawnTraceCount() != 2 || shorter.display->GetDrawnTraceCount() != 2)
        state.SkipWithError("the traces were not drawn");
    state.counters["groups_256M"] = deepImages.groups;
    state.counters["groups_16M"] = shortImages.groups;
}
BENCHMARK(BM_DeepOverviewDeepVsShort)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

void BM_DeepWholeFrame(benchmark::State& state)
{
    DeepCard card(64u << 20);
    Images images(card);
    if (!images.ok) {
        state.SkipWithError("the record was not captured decimated");
        return;
    }
    Overview deep(images.Take());
    using Clock = std::chrono::steady_clock;
    std::vector<double> frames, captures;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!card.Capture()) {
            state.SkipWithError("a frame did not complete");
            break;
        }
        const auto t1 = Clock::now();
        images.Publish();
        deep.Render();
        const auto t2 = Clock::now();
        frames.push_back(std::chrono::duration<double>(t2 - t0).count());
        captures.push_back(std::chrono::duration<double>(t1 - t0).count());
        state.SetIterationTime(frames.back());
    }
    if (frames.empty())
        return;
    if (deep.display->GetDrawnTraceCount() != 2)
        state.SkipWithError("the traces were not drawn");
    const double frame = qxbench::median(frames);
    state.counters["frames_per_s"] = 1.0 / frame;
    state.counters["capture_ms"] = qxbench::median(captures) * 1e3;
    state.counters["frame_ms"] = frame * 1e3;
}
BENCHMARK(BM_DeepWholeFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

}  // namespace
