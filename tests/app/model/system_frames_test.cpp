// Frames that hold one capture: continuous capture through the emulator with
// both card channels shown, while the test's thread (the GUI thread) creates
// and removes math, averaged, sub-channel and spectrum channels, shown or
// not. Every completed frame has both card buffers at the frame's version
// and every shown buffer computed from them made from that version, the
// card captures once per frame, and a shown averaged channel adds exactly
// the one capture of each frame. Over the life of each averaged channel
// shown from its creation, its sum holds every capture the card made from
// the channel's first frame (the first that asked for it) on: captures made
// while it was being created, before any frame asked for it, never reach
// it. A few seconds of wall time, at most a minute on a slow machine.
#include <gtest/gtest.h>

#include <random>

#include "app/core/commandline.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/signals/avgbuffer.h"
#include "app/signals/fftbuffer.h"
#include "app/signals/subbuffer.h"
#include "tests/app/model/support/model_fakes.h"
#include "tests/app/model/support/system_rig.h"

using namespace std::chrono_literals;
using qxtest::FakeSystemView;
using Clock = std::chrono::steady_clock;

namespace {

// The redraw sink: the refresh thread hands it every completed frame, right
// after the frame's wait (the next frame has not started). It checks the
// card buffers there and queues the redraw for the test's thread.
class FrameCheck final : public IQxRedrawSink {
public:
    FrameCheck(QxSystem& system, std::vector<IDirectTarnBuffer*> cards, const qxtest::EmulatorDriver& emu,
               std::shared_ptr<qxtest::RedrawQueue> queue)
        : m_system(system), m_cards(std::move(cards)), m_emu(emu), m_queue(std::move(queue))
    {}

    // A shown derived buffer the frames check from now on (test thread);
    // Forget before it is hidden or goes.
    void Watch(QxProducerConsumer* buffer)
    {
        std::lock_guard lock(m_watchLock);
        m_watched.push_back({buffer, dynamic_cast<QxAvgBuffer*>(buffer)});
    }
    std::string FirstWrongLife()
    {
        std::lock_guard lock(m_watchLock);
        return m_firstWrongLife;
    }
    void Forget(const QxProducerConsumer* buffer)
    {
        std::lock_guard lock(m_watchLock);
        std::erase_if(m_watched, [&](const Watched& w) { return w.buffer == buffer; });
    }

    void PostRedraw(std::shared_ptr<QxRedrawRequest> request) override
    {
        const auto frame = static_cast<std::int64_t>(m_system.GetFrameCounter());
        for (IDirectTarnBuffer* b : m_cards)
            if (b->GetCurrentVersion() != frame)
                mixed.fetch_add(1);
        CheckDerived(frame);
        const std::int64_t n = frames.fetch_add(1) + 1;
        // Captures less frames: constant when every capture is a frame's
        // (give or take the capture of the frame that starts next).
        const std::int64_t drift = m_emu.StartCount() - n;
        if (n == 1)
            m_firstDrift = drift;
        maxDrift.store(std::max(maxDrift.load(), drift - m_firstDrift));
        minDrift.store(std::min(minDrift.load(), drift - m_firstDrift));
        m_queue->Post(std::move(request));
    }

    std::atomic<std::int64_t> frames{0};
    std::atomic<std::int64_t> mixed{0};
    std::atomic<std::int64_t> maxDrift{0};
    std::atomic<std::int64_t> minDrift{0};
    // Derived buffers of a frame made from another version than the card
    // buffers'; frames in which a shown average added other than one
    // capture; the frames those checks covered.
    std::atomic<std::int64_t> derivedBehind{0};
    std::atomic<std::int64_t> averageMissed{0};
    std::atomic<std::int64_t> derivedChecked{0};
    std::atomic<std::int64_t> averageChecked{0};
    // Averaged channels whose sum, at the end of a frame, did not hold
    // exactly the card's captures since the frame before their first (and
    // the first of them, for the message); the averages so counted.
    std::atomic<std::int64_t> lifeCountWrong{0};
    std::atomic<std::int64_t> lifeCounted{0};

private:
    struct Watched {
        QxProducerConsumer* buffer;
        QxAvgBuffer* average;
        std::int64_t lastFrame = -1;  // the last completed frame it answered
        std::int64_t lastSummed = 0;
        // An average's life: its first frame, and the card's captures when
        // the frame before it ended (those its sum never saw).
        std::int64_t firstFrame = -1;
        std::int64_t capturesBefore = 0;
        std::int64_t heldBefore = 0;  // captures in its sum from before that frame
    };

    // Every watched buffer that answered this frame: made from the frame's
    // card data; an average added one capture since the frame before, when
    // it answered that one too.
    void CheckDerived(std::int64_t frame)
    {
        std::lock_guard lock(m_watchLock);
        const std::int64_t captures = m_emu.StartCount();
        for (Watched& w : m_watched) {
            if (w.buffer->GetAnsweredVersion() != frame)
                continue;
            if (w.average) {
                const std::int64_t summed = w.average->GetSummedCount();
                CheckLife(w, frame, summed, captures);
                if (w.lastFrame == m_lastFrame) {
                    averageChecked.fetch_add(1);
                    if (summed - w.lastSummed != 1)
                        averageMissed.fetch_add(1);
                }
                w.lastFrame = frame;
                w.lastSummed = summed;
                continue;
            }
            derivedChecked.fetch_add(1);
            for (std::int64_t stamp : w.buffer->GetSourceStamps())
                if (stamp != frame)
                    derivedBehind.fetch_add(1);
        }
        m_lastFrame = frame;
        m_capturesAtLastFrame = captures;
    }

    // From its first frame on, an average holds every capture of the card,
    // each once: at its first frame its sum holds at least the captures
    // made since the frame before (besides what the card held when it
    // came), and from then on it grows by exactly the captures the card
    // makes, across frames it might have failed to answer too.
    void CheckLife(Watched& w, std::int64_t frame, std::int64_t summed, std::int64_t captures)
    {
        if (w.firstFrame < 0) {
            w.firstFrame = frame;
            w.capturesBefore = m_capturesAtLastFrame;
            w.heldBefore = summed - (captures - w.capturesBefore);
            lifeCounted.fetch_add(1);
        }
        const std::int64_t made = captures - w.capturesBefore;
        if (w.heldBefore >= 0 && summed - made == w.heldBefore)
            return;
        if (lifeCountWrong.fetch_add(1) == 0)
            m_firstWrongLife = "summed " + std::to_string(summed) + " captures, the card made " + std::to_string(made) +
                               " from frame " + std::to_string(w.firstFrame) + " to frame " + std::to_string(frame) +
                               " (" + std::to_string(w.heldBefore) + " summed before)";
        w.heldBefore = summed - made;  // one report per loss
    }

    std::mutex m_watchLock;
    std::vector<Watched> m_watched;          // guarded by m_watchLock
    std::int64_t m_lastFrame = -1;           // guarded by m_watchLock
    std::int64_t m_capturesAtLastFrame = 0;  // the same
    std::string m_firstWrongLife;            // the same

    QxSystem& m_system;
    const std::vector<IDirectTarnBuffer*> m_cards;
    const qxtest::EmulatorDriver& m_emu;
    const std::shared_ptr<qxtest::RedrawQueue> m_queue;
    std::int64_t m_firstDrift = 0;  // refresh thread only
};

enum class Kind { Math, Average, Sub, Spectrum };

struct Derived {
    Kind kind{};
    bool shown = false;
    QxChannel* channel = nullptr;           // math, average, sub-channel
    std::unique_ptr<QxFFTBuffer> spectrum;  // a spectrum view's trace
};

TEST(SystemFrames, DerivedChannelsComingAndGoingNeverMixCapturesInAFrame)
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
    FakeSystemView spectra{QxViewKind::SpectrumView};
    std::vector<Derived> derived;
    {
        QxSystem system;
        auto queue = std::make_shared<qxtest::RedrawQueue>();
        system.AttachCard(&card);
        ASSERT_EQ(system.GetChannelCount(), 2);
        QxChannel* a = system.GetChannelAt(0);
        QxChannel* b = system.GetChannelAt(1);
        auto sink = std::make_unique<FrameCheck>(
            system, std::vector<IDirectTarnBuffer*>{a->GetBuffer(), b->GetBuffer()}, emu, queue);
        FrameCheck& check = *sink;
        system.SetRedrawSink(std::move(sink));
        card.GetControl()->StartThread();
        system.AttachView(&scope);
        system.AttachView(&spectra);
        scope.Show({a, b});
        system.AdjustLiveTraceCount(true);
        system.StartContinuous();
        ASSERT_TRUE(qxtest::PumpUntil(system, *queue, [&] { return check.frames.load() >= 2; }));

        const auto showDerived = [&] {
            std::vector<QxChannel*> channels{a, b};
            std::vector<IDirectTarnBuffer*> spectrumBuffers;
            for (const Derived& d : derived) {
                if (!d.shown)
                    continue;
                if (d.channel)
                    channels.push_back(d.channel);
                else
                    spectrumBuffers.push_back(d.spectrum.get());
            }
            scope.Show(channels);
            spectra.Show({}, spectrumBuffers);
        };
        const auto remove = [&](Derived& d) {
            const bool wasShown = d.shown;
            d.shown = false;
            if (wasShown) {
                check.Forget(d.channel ? dynamic_cast<QxProducerConsumer*>(d.channel->GetBuffer()) : d.spectrum.get());
                showDerived();
            }
            if (d.channel)
                system.RemoveChannel(d.channel);
            d.spectrum.reset();
        };

        std::mt19937 random(38);
        const QxControlVertAvgInfo averaging = [] {
            QxControlVertAvgInfo p;
            p.NumAcq = 100000;  // one block for the whole test
            p.Depth = 256;
            return p;
        }();
        const QxSubChannelLimit start(1, QxSubChannelLimit::kRefStart, QxSubChannelLimit::kCondReference, 0);
        const QxSubChannelLimit finish(1, QxSubChannelLimit::kRefEnd, QxSubChannelLimit::kCondReference, 0);
        int created = 0;
        // A fixed number of rounds however fast the machine (the random
        // choices are the same every run); the minute only ends a hang.
        constexpr int kRounds = 200;
        const auto begin = Clock::now();
        for (int round = 0; round < kRounds; ++round) {
            ASSERT_LT(Clock::now() - begin, 60s) << "only " << round << " rounds of changes in a minute";
            if (derived.size() < 4 && random() % 2) {
                Derived d;
                d.kind = static_cast<Kind>(random() % 4);
                d.shown = random() % 3 != 0;
                QxChannel* source = random() % 2 ? a : b;
                switch (d.kind) {
                    case Kind::Math:
                        d.channel = new QxChannel(&system, a, 1, b);
                        break;
                    case Kind::Average:
                        d.channel = new QxChannel(&system, source, averaging);
                        break;
                    case Kind::Sub:
                        d.channel = new QxChannel(&system, source, start, finish);
                        break;
                    case Kind::Spectrum:
                        d.spectrum = std::make_unique<QxFFTBuffer>();
                        d.spectrum->SetSize(1024);
                        d.spectrum->SetSource(source->GetBuffer());
                        break;
                }
                if (d.channel && !system.AddChannel(d.channel, QxSystem::NoDisplay(), false)) {
                    delete d.channel;
                    continue;
                }
                derived.push_back(std::move(d));
                ++created;
                if (derived.back().shown) {
                    showDerived();
                    const Derived& shown = derived.back();
                    auto* buffer = shown.channel ? dynamic_cast<QxProducerConsumer*>(shown.channel->GetBuffer())
                                                 : shown.spectrum.get();
                    ASSERT_NE(buffer, nullptr);
                    check.Watch(buffer);
                }
            } else if (!derived.empty()) {
                remove(derived.back());
                derived.pop_back();
            }
            // A few frames between two changes, as a user's pace gives them.
            const std::int64_t until = check.frames.load() + 1 + static_cast<std::int64_t>(random() % 3);
            ASSERT_TRUE(qxtest::PumpUntil(system, *queue, [&] { return check.frames.load() >= until; }))
                << "no frame for 5 s after " << created << " channels";
        }
        while (!derived.empty()) {
            remove(derived.back());
            derived.pop_back();
        }
        system.StopAcquisition();
        system.SignalQuit();
        EXPECT_TRUE(system.WaitForRefreshThread(2s));
        queue->Serve(system);

        EXPECT_GT(created, 10);
        EXPECT_GT(check.averageChecked.load(), 0);
        EXPECT_GT(check.derivedChecked.load(), 0);
        EXPECT_GT(check.frames.load(), 20);
        EXPECT_EQ(check.mixed.load(), 0) << "of " << check.frames.load() << " frames";
        EXPECT_EQ(check.derivedBehind.load(), 0) << "of " << check.derivedChecked.load() << " derived buffers";
        EXPECT_EQ(check.averageMissed.load(), 0) << "of " << check.averageChecked.load() << " averages";
        EXPECT_GT(check.lifeCounted.load(), 0);
        EXPECT_EQ(check.lifeCountWrong.load(), 0) << check.FirstWrongLife();
        EXPECT_LE(check.maxDrift.load() - check.minDrift.load(), 1)
            << "captures that no frame asked for: " << check.maxDrift.load();
    }
}

}  // namespace
