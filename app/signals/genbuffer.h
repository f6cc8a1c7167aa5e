#pragma once
// QxGenBuffer: the samples a generator output plays, computed from a
// waveform description (genwaveform.h): a standard shape, a signal file or
// duration/equation segments, or samples drawn by hand (type 4). The buffer
// is its own producer: it has no sources; its worker rebuilds the samples
// after every setter and publishes them: commit, one redraw token for the
// channel's system and, when the system's generator generates, a download
// request (the download itself runs later on the user-interface thread; the
// worker never downloads and takes nothing of the generator card).
//
// Versions. A consumer's version request never starts a computation: the
// worker's cycle answers it with the samples held. Only a change (a
// setter, new segments, RequestUpdate) builds and publishes, and every
// publication moves the current version on by one; a refused build moves
// nothing.
//
// Refusals (the previous samples, version and downloads stay as they were,
// and the user is told once, through QxTellUser): a value that is not
// finite, a total beyond the generator's memory (kQxMaxWaveformSamples), a
// waveform file that cannot be used, no memory. A segment whose duration
// the parser refuses (also out of range on its own) is no refusal: it
// contributes no samples.
// A standard shape other than sine, square or triangle builds nothing,
// silently.
//
// Locks: the setters and getters of the description (the user-interface
// thread) never take the buffer's lock, which the worker holds for a whole
// build: they change and read the requested description under the edit
// lock (a leaf), and the worker takes it over when it builds, giving back
// the segments as the build laid them out (their lengths) unless a newer
// edit came meanwhile. The build, the descriptor refresh and the commit run
// under the exclusive lock on the worker (the equation parser is only ever
// used under it). Readers of the samples take the shared lock after
// data-ready. The constructor builds once on the creating thread before the
// worker starts.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/signals/freehandtarget.h"
#include "app/signals/genwaveform.h"
#include "app/signals/producerconsumer.h"
#include "platform/com/object.h"

struct IEquationParser;

// What the buffer tells its channel (the channel sets them; they are only
// called while a channel is bound to the buffer, and never with the
// buffer's lock held).
struct QxGenBufferHooks {
    // New samples were published (worker thread): the system's views are
    // redrawn and, when its generator generates, a download is requested.
    // Neither may wait for the user-interface thread.
    std::function<void()> published;
    // New segments were handed over (user-interface thread): a redraw.
    std::function<void()> segmentsSet;
    // The samples became the user's (user-interface thread).
    std::function<void()> edited;
};

class QxGenBuffer final : public QxPCBuffer, public IQxFreehandTarget {
public:
    static constexpr std::string_view kMutexName = "QxGenBuffer_InsideUniqueMutex";

    // Takes the description over, creates its own equation parser (none when
    // the component cannot be created: segment waveforms then have 0
    // samples), builds once and, with `startWorker`, starts the worker
    // (tests without it run the cycles with RunSelfCycle).
    explicit QxGenBuffer(QxGenWaveformInfo description, bool startWorker = true);
    ~QxGenBuffer() override;

    // Each stores its value and has the worker rebuild.
    void SetAmplitude(double fraction);
    void SetOffset(double fraction);
    void SetDuty(double fraction);
    void SetSampleCount(std::int32_t samples);
    void SetFullScaleFactor(std::int32_t factor);
    // Only for a standard shape (type 3) and a shape that differs.
    void SetStandardShape(std::int32_t shape);
    // A copy of the requested segments (with the lengths of the last build
    // once it was made from them).
    std::vector<QxEquationSegment> GetSegments();
    // Takes the segments over and has the worker rebuild; one redraw token.
    void SetSegments(std::vector<QxEquationSegment> segments);
    // A copy of the whole requested description.
    QxGenWaveformInfo GetDescription();
    std::int32_t GetWaveformType();
    // The samples' period in seconds: the object's Finish becomes Size x
    // period. Under the buffer's lock, without limit (not for the
    // user-interface thread).
    void SetSamplePeriod(double seconds);
    double GetSamplePeriod();

    // IQxFreehandTarget. Type 4 from types 1, 2 and 3: the samples are the
    // user's from now on (setters no longer rebuild them) and the channel is
    // told once. RequestUpdate republishes the samples as they are.
    void MarkFreehandEdited(int type) override;
    void RequestUpdate() override;

    // Set by the owning channel before it binds the buffer.
    void SetHooks(QxGenBufferHooks hooks);

    static const char* GetShapeName(std::int32_t shape) { return QxShapeName(shape); }
    bool HasParser() const { return m_parser != nullptr; }
    // Publications so far (the constructor's build is none).
    std::uint64_t GetPublishCount() const { return m_publishCount.load(std::memory_order_acquire); }

    // One worker cycle on the calling thread (tests without a worker):
    // whether it published.
    bool RunSelfCycle();

protected:
    bool Compute() override { return true; }
    bool Publish() override;
    bool Prepare() override { return true; }
    bool SetupOutput() override;

private:
    void InitBufferObject();
    // Under the exclusive lock. False: nothing changed (the user was told
    // when `message` was filled).
    bool BuildWaveform(std::string& message);
    bool BuildFromFile(std::string& message);
    bool BuildFromSegments(std::string& message);
    void RefreshDescriptor();
    // Under the edit lock: `change` (false: nothing changed), then a
    // rebuild is asked for. True when it changed something.
    template <class Change>
    bool Edit(Change&& change);
    // A change waits for the worker's publication: it is woken.
    void AskRebuild();
    // Under the exclusive lock: the requested description becomes the one
    // built when it changed since it was last taken; the segments go back
    // as built while no edit came since.
    void TakeRequested();
    void GiveSegmentsBack();
    // Builds when the description changed since the last build; tells the
    // user once about a refusal. Under the exclusive lock.
    bool BuildIfNeeded();

    qx::ComPtr<IEquationParser> m_parser;
    // Guarded by the buffer's lock: what the worker builds from.
    QxGenWaveformInfo m_info;
    double m_samplePeriod = 1e-8;
    std::int32_t m_fullScaleFactor = 1;
    bool m_dirty = true;             // the description changed since the last build
    bool m_refusalTold = false;      // the last refusal was told; a change clears it
    std::uint64_t m_editsTaken = 0;  // the edit count m_info was taken at
    // Guarded by the edit lock (a leaf): what the setters change.
    std::mutex m_editLock;
    QxGenWaveformInfo m_requested;
    std::int32_t m_requestedFullScale = 1;
    std::uint64_t m_edits = 0;                 // changes of the requested description
    std::atomic<bool> m_publishPending{true};  // a change waits for the worker's publication
    QxGenBufferHooks m_hooks;                  // guarded by the channel mutex
    std::int64_t m_version = 0;                // publications, as the current version
    std::atomic<std::uint64_t> m_publishCount{0};
};
