#pragma once
// Test doubles for the derived buffers (averaged, math, spectrum,
// sub-channel):
//
//   ScriptedSource  a source buffer whose data, geometry, version and lock
//                   failures the test sets; without a worker it answers every
//                   request at once with what it holds.
//   Driven<B>       a derived buffer built without its worker whose cycles
//                   the test runs in its own thread (Cycle), counting the
//                   Compute calls and those that computed.
//   Values, Output  the data and descriptor of a buffer, read under its lock.
//   DerivedChain    sum → average of two → 1024-point spectrum over a
//                   source, with their workers.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "app/signals/avgbuffer.h"
#include "app/signals/directbuffer.h"
#include "app/signals/fftbuffer.h"
#include "app/signals/mathbuffer.h"
#include "app/signals/producerconsumer.h"

namespace qxtest {

// The geometry of a scripted source's data.
struct SourceShape {
    std::int32_t samples = 1024;  // per record
    std::uint32_t records = 1;
    std::int64_t period = 1000;  // picoseconds
    std::uint32_t span = 2000;   // millivolts
    std::uint32_t bits = 16;
    std::int64_t pre = 0;  // samples before the trigger
    std::uint16_t multiSampleCount = 1;
    double scale = 1.0;
    std::uint32_t inversion = 0;
    std::uint32_t impedCoupling = 1;
};

class ScriptedSource final : public IDirectQuillscanBuffer {
public:
    ScriptedSource() = default;
    ~ScriptedSource() override;

    // Replaces data and geometry under the exclusive lock, as a capture
    // would, and labels them `version`. `values` holds records x samples x
    // multi-sample count values (missing ones read 0).
    void Load(const SourceShape& shape, const std::vector<std::int32_t>& values, std::int64_t version);
    // The same with value f(record, index) at each position.
    template <class F>
    void Fill(const SourceShape& shape, std::int64_t version, F f)
    {
        std::vector<std::int32_t> v;
        const std::int64_t per = std::int64_t(shape.samples) * (shape.multiSampleCount ? shape.multiSampleCount : 1);
        v.reserve(std::size_t(per * shape.records));
        for (std::uint32_t r = 0; r < shape.records; ++r)
            for (std::int64_t i = 0; i < per; ++i)
                v.push_back(static_cast<std::int32_t>(f(r, i)));
        Load(shape, v, version);
    }
    // While set, shared locks fail at once (the source is being stopped).
    void SetLockFails(bool fail);
    // Object times that disagree with the data, as a damaged source has.
    void SetObjectTimes(double start, double finish);
};

template <class B>
class Driven : public B {
public:
    using B::B;
    ~Driven() override { this->StopWorker(); }

    // One cycle for `version` as the worker runs it (without the requests
    // to the producers): compute when a producer moved or the buffer is
    // changed, publish, stamp. True when a result was published.
    bool Cycle(std::int64_t version)
    {
        this->RequestVersion(version);
        this->SnapshotRequestedVersion();
        bool published = false;
        if (this->SourcesChanged() && this->Compute())
            published = this->Publish();
        if (published)
            this->StampSourceVersions();
        return published;
    }
    std::int32_t ComputeCalls() const { return m_calls.load(); }
    std::int32_t ComputesDone() const { return m_done.load(); }
    using B::Compute;
    using B::Publish;

protected:
    bool Compute() override
    {
        ++m_calls;
        const bool ok = B::Compute();
        if (ok)
            ++m_done;
        return ok;
    }

private:
    std::atomic<std::int32_t> m_calls{0};
    std::atomic<std::int32_t> m_done{0};
};

// The values of a buffer's data (all records), read under its shared lock.
std::vector<std::int32_t> Values(IDirectQuillscanBuffer& buffer);
// Its descriptor, under the shared lock (a default one when that fails).
QxBufferDescriptor Output(IDirectQuillscanBuffer& buffer);

// The chain a user builds on a card channel: the source summed (alone), the
// sum averaged over two acquisitions (samples -256 to 767), and the
// average's 1024-point spectrum, each with its worker.
struct DerivedChain {
    explicit DerivedChain(IDirectQuillscanBuffer* source);

    // Asks the spectrum for frames until every buffer has run its first
    // cycles (which compute from whatever their producers hold, so a frame
    // may be answered early until then). The last frame asked; -1 when a
    // frame was not answered within `watchdog` or 100 frames did not do.
    std::int64_t Settle(std::chrono::milliseconds watchdog);

    QxMathBuffer math;
    QxAvgBuffer average;
    QxFFTBuffer spectrum;
};

}  // namespace qxtest
