// The deep-memory overview (":Deep", 1000 x 600 in its frame, rendered
// offscreen into an image) over two channels holding the decimated images
// of one record each, as the card buffers' decimated path made them (the
// capture rig's scripted driver, noise codes over the whole 16-bit range):
//
// - BM_DeepOverviewRedraw: the whole frame rendered into an image (display,
//   bars and scroll bars, all painted again) after new data (every column read
//   again from the image: the data's identity changes each frame, as a new
//   capture's does) and the redraws over unchanged data a user causes: a
//   hover, a preview step of the zoom dialog, a time-base step; each beside
//   the same step and redraw of a ":Deep" display without traces
//   (times_empty). Targets over 64 M-sample records: new data at least 30
//   per second (path_ms <= 33), unchanged at least 60 (path_ms <= 16.7).
// - BM_DeepOverviewRepaint: the same steps with the frame shown (offscreen),
//   each followed by the event loop's paint of what the program asked to
//   repaint (the display, and the bars and scroll bars only where their
//   state changed), as a user sees it; new data is the system's paint of its
//   views. Beside the same on a shown ":Deep" display without traces (which
//   has no time base to step: its time-base step repaints nothing).
// - BM_DeepOverviewDeepVsShort: the redraw after new data over 256 M-sample
//   records beside the same over 16 M-sample records (times_16M, target
//   <= 1.25).
// - BM_ZoomWindowDrawn: a zoom window over a record of 64 M or 256 M samples
//   (the card's memory, read by the zoom buffers), windows of 1 M and 4 M
//   samples: opened as the zoom dialog's OK opens one (window set, the zoom
//   display in its frame, both zoom channels made, read and added, the
//   traces arranged, the zoom display drawn) and edited as its OK edits one
//   (window moved, both channels' buffers read again, the zoom display and
//   the overview drawn), alternately near the start and near the end of the
//   record; each followed by a memcpy of the window's bytes of both channels
//   (memcpy_ms, times_memcpy). Targets: under 50 ms (path_ms); 256 M within 1.25 x of
//   64 M.
// - BM_DeepWholeFrame: one whole frame over 64 M-sample records: a capture
//   started, both channels' decimated reads on their buffers' workers, the
//   frame complete, then the overview's redraw after new data (over copies
//   of the images, published as a new capture's are); frames per second.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "app/display/childframe.h"
#include "app/display/decdisplay.h"
#include "app/display/trace.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/model/tracecolors.h"
#include "app/signals/cardbuffer.h"
#include "app/signals/zoomcondition.h"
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
        if (!card.LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite))
            return;
        const std::size_t values = std::size_t(d.samplesPerRecord) * d.multiSampleCount * d.records;
        for (auto& copy : m_copies)
            copy.assign(d.data, d.data + values);
        card.Unlock(kQxLockShared);
        Lock(kQxLockExclusive, qx::kInfinite);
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
        Lock(kQxLockExclusive, qx::kInfinite);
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
            {
                const QxBufferBracket refresh(ch.get(), kQxLockShared, QxChannel::kLockBufferWait);
            }
            ch->SetColor(colours[i % 2], false);
            display->AddChannelTrace(ch.get(), true);
        }
        image = QImage(frame.widget()->size(), QImage::Format_RGB32);
        Render();  // the pass that finds the time extent
        if (!m_channels.empty()) {
            QxTrace* t = display->GetTrace(0);
            const QxBufferBracket bracket(t->GetChannel(), kQxLockShared, std::chrono::seconds(10));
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
    // Shown on the (offscreen) screen: from now on the event loop paints
    // what the program asks to repaint, and nothing else.
    void Show()
    {
        frame.show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // What a step asked to repaint, painted by the event loop.
    void Repaint() { QCoreApplication::processEvents(); }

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

void BM_DeepOverviewRepaint(benchmark::State& state)
{
    const auto step = static_cast<Step>(state.range(0));
    Images images(64u << 20);
    if (!images.ok) {
        state.SkipWithError("the record was not captured decimated");
        return;
    }
    Overview deep(images.Take());
    Overview empty({});
    deep.Show();
    empty.Show();
    Stepper deepStep(*deep.display), emptyStep(*empty.display);
    // New data: the system's paint of its views (after the refresh thread's
    // redraw request), then what it posted.
    auto run = [&](Overview& o, Stepper& st) {
        if (step == kNewData)
            o.display->Repaint();
        else
            st.Do(step);
        o.Repaint();
    };
    for (int warm = 0; warm < 4; ++warm)
        run(deep, deepStep);
    const int before = deep.display->Paints();
    int steps = 0;
    qxbench::sideBySide(
        state, "times_empty", qxbench::Ratio::TimesBaseline,
        [&] {
            if (step == kNewData)
                images.Publish();
            run(deep, deepStep);
            ++steps;
        },
        [&] { run(empty, emptyStep); });
    if (deep.display->GetDrawnTraceCount() != 2)
        state.SkipWithError("the traces were not drawn");
    if (deep.display->Paints() - before < steps)
        state.SkipWithError("a step was not painted");
    state.counters["groups"] = images.groups;
    state.SetLabel(StepName(step));
}
BENCHMARK(BM_DeepOverviewRepaint)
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

// A card on the scripted driver (noise codes) whose record fills `memory`
// samples, a system over it with the card's zoom buffers, and the zoom
// display of slot 0 while it is open.
class ZoomRig {
public:
    explicit ZoomRig(std::uint32_t memory) : m_driver(1, memory + 4096), m_memory(memory)
    {
        qxtest::SetRigApplication(false);
        m_driver.SetLogging(false);
        m_driver.SetSignal(ScriptedDriver::Signal::Noise);
        m_driver.SetAddresses(kPre, 0, memory - 1);
        std::int32_t board = 1;
        card = std::make_unique<QxCard>(board, 0, m_commandLine);
        system = std::make_unique<QxSystem>();
        system->AttachCard(card.get());
        control = system->GetControl();
        if (!control)
            return;
        tarn_driver_info_type d{};
        control->GetControlDesc(&d, 1);
        d.trigger_depth = memory - kPre;
        control->SetControlDesc(&d);
        control->SetPreTriggerSize(static_cast<int>(kPre));
        control->PrepareAcquisition();
        control->CalcAddr();
        control->FinishInit();  // the zoom buffers
    }
    ~ZoomRig()
    {
        Close();
        system.reset();
        card.reset();
        QxResetTraceColors();
    }
    bool Usable(std::int32_t window) const
    {
        return control && control->IsDecimated() && control->GetZoomBuffer(1, 0) && control->GetZoomBuffer(2, 0) &&
               control->GetDmbBufferSize() >= window;
    }
    // The window of `length` samples near the start of the record or near
    // its end.
    QxZoomCondition Window(std::int32_t length, bool nearEnd) const
    {
        QxZoomCondition z;
        z.length = length;
        z.numberOfRecords = 1;
        z.startRecord = 1;
        z.startAddress = nearEnd ? std::int32_t(m_memory - kPre) - length - 1 : -std::int32_t(kPre);
        z.virtualTriggerSample = z.startAddress + length / 2;
        return z;
    }
    // What the zoom dialog's OK does for a new window, then the first paint.
    bool Open(const QxZoomCondition& z)
    {
        frame = std::make_unique<QxChildFrm>();
        zoom = new QxDisplay(system.get());
        frame->setView(zoom);
        frame->resize(kWidth + 80, kHeight + 40);
        frame->widget()->resize(kWidth + 80, kHeight + 24);
        zoom->ResizeClient(kWidth, kHeight);
        zoom->SetZoomDisplay(true);
        system->AttachView(zoom);
        if (!control->SetZoomCondition(z, 0))
            return false;
        for (std::int32_t input = 1; input <= 2; ++input) {
            auto* c = new QxChannel(card.get(), input, 0);
            if (c->GetRecordCount() < 1 || !system->AddChannel(c, static_cast<qx::ui::View*>(zoom), true)) {
                delete c;
                return false;
            }
            channels.push_back(c);
        }
        zoom->OnArrangeChannels();
        Render();
        return true;
    }
    // What the zoom dialog's OK does for an edited window, then the paint.
    void Edit(const QxZoomCondition& z)
    {
        QxZoomCondition next = *control->GetZoomCondition(0);
        next.length = z.length;
        next.virtualTriggerSample = z.virtualTriggerSample;
        next.startAddress = z.startAddress;
        control->SetZoomCondition(next, 0);
        for (QxChannel* c : channels)
            c->RefreshBuffer();
        Render();
    }
    void Close()
    {
        for (QxChannel* c : channels)
            system->RemoveChannel(c);
        channels.clear();
        if (frame) {
            frame->setView(nullptr);
            delete zoom;
            zoom = nullptr;
            frame.reset();
        }
        if (control)
            control->SetZoomCondition(QxZoomCondition{}, 0);
    }
    // The zoom display painted until it drew what its channels hold: a paint
    // that met a buffer still being read is painted again (the program does
    // so soon after; here after a millisecond).
    void Render()
    {
        if (image.size() != frame->widget()->size())
            image = QImage(frame->widget()->size(), QImage::Format_RGB32);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            image.fill(Qt::black);
            frame->widget()->render(&image);
            ++paints;
            if (!zoom->LastPaintWasIncomplete() || std::chrono::steady_clock::now() > until)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The samples per record the zoom channels hold.
    std::int32_t WindowRead()
    {
        std::int32_t least = -1;
        for (QxChannel* c : channels) {
            const std::int32_t n = c->GetShape().samplesPerRecord;
            least = least < 0 ? n : std::min(least, n);
        }
        return least;
    }

private:
    ScriptedDriver m_driver;
    std::uint32_t m_memory;
    QxCommandLineInfo m_commandLine;

public:
    std::unique_ptr<QxCard> card;
    std::unique_ptr<QxSystem> system;
    IDirectQuillscanControl* control = nullptr;
    std::unique_ptr<QxChildFrm> frame;
    QxDisplay* zoom = nullptr;
    std::vector<QxChannel*> channels;
    QImage image;
    std::int64_t paints = 0;
};

void BM_ZoomWindowDrawn(benchmark::State& state)
{
    const bool edit = state.range(0) != 0;
    const auto memory = static_cast<std::uint32_t>(state.range(1)) << 20;
    const auto window = static_cast<std::int32_t>(state.range(2)) << 20;
    // The overview the edit redraws (its slot 0 marks the window).
    Images images(64u << 20);
    if (!images.ok) {
        state.SkipWithError("the overview's record was not captured decimated");
        return;
    }
    Overview overview(images.Take());
    ZoomRig rig(memory);
    if (!rig.Usable(window)) {
        state.SkipWithError("no zoom buffers for such a window");
        return;
    }
    const std::size_t bytes = std::size_t(window) * 2 * sizeof(std::int16_t);
    std::vector<char> from(bytes, 1), to(bytes, 0);
    bool failed = false;
    std::int64_t i = 0;
    // The driver fills its memory at the first read.
    if (!rig.Open(rig.Window(window, true)))
        failed = true;
    if (!edit)
        rig.Close();
    const std::int64_t paintsBefore = rig.paints;
    const double start = overview.display->GetStartTime();
    const double span = overview.display->GetVisibleDuration();
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::vector<double> paths, copies, ratios;
    for (auto _ : state) {
        if (!edit)
            rig.Close();  // a close is no part of the figure
        const QxZoomCondition z = rig.Window(window, i++ % 2 == 0);
        const auto t0 = Clock::now();
        if (edit) {
            rig.Edit(z);
            if (overview.display->GetCurrentSlotIndex() != 0)
                overview.display->SetCurrentSlot(0);
            const double at = start + span * (i % 2 == 0 ? 0.1 : 0.8);
            overview.display->SetCurrentSlotTimes(at, at + span * 0.01, at + span * 0.005);
            overview.Render();
        } else {
            failed = failed || !rig.Open(z);
        }
        const auto t1 = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        paths.push_back(seconds(t1 - t0));
        copies.push_back(seconds(t2 - t1));
        ratios.push_back(paths.back() / std::max(copies.back(), 1e-9));
        state.SetIterationTime(paths.back());
    }
    state.counters["path_ms"] = qxbench::median(paths) * 1e3;
    state.counters["memcpy_ms"] = qxbench::median(copies) * 1e3;
    state.counters["times_memcpy"] = qxbench::median(ratios);
    state.counters["paints"] = double(rig.paints - paintsBefore) / double(std::max<std::size_t>(paths.size(), 1));
    if (failed) {
        state.SkipWithError("a zoom window was not made");
        return;
    }
    if (!edit && !rig.Open(rig.Window(window, false))) {
        state.SkipWithError("a zoom window was not made");
        return;
    }
    if (rig.WindowRead() != window || rig.zoom->GetDrawnTraceCount() != 2)
        state.SkipWithError("the window was not read and drawn");
    state.SetLabel(edit ? "edit" : "open");
}
BENCHMARK(BM_ZoomWindowDrawn)
    ->ArgNames({"edit", "record_M", "window_M"})
    ->ArgsProduct({{0, 1}, {64, 256}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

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
