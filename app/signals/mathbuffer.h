#pragma once
// The math channel's buffer: on every new data version of its sources a new
// signal computed from one or two source buffers.
//
// Operations (fixed integer routines; no expression parser):
//   1 sum, 2 difference, 3 product, 4 quotient   sample-wise in microvolts
//       (with each source's polarity sign) on the coarser time grid over
//       the overlap of the two sources, the smaller record count; a source
//       used twice when there is one;
//   5 derivative   the slope of a 5-point least-squares line, in source codes
//       per sample, placed at the centre of its 5 samples;
//   6 integral     a running sum of the codes (with the polarity sign),
//       saturated to 32 bits when stored;
//   7 correlation  the normalised correlation of every window of source 1
//       with the start of source 2's first record (source 2 defaults to
//       source 1); it watches the stop event and abandons a cycle when the
//       buffer is stopped.
// The output declares 16 sample bits (operations 1 and 2: the smaller bits
// of the sources) and stores 32-bit values, saturated.
//
// Construction (the math channel): QxMathBuffer(operation, source 1,
// source 2 or null). The channel drops the second source for operations 5
// and 6 itself; a source given twice is one source. The constructor
// computes once when the sources can be read (HasData then tells whether
// there is data), then starts the worker. Bind the owning channel with
// SetChannel: its effective resolution gives the sign of the output's
// Resolution; the sources' channels (their buffers' SetChannel) give the
// polarity signs.
//
// Locks: own exclusive, source 1 shared, source 2 shared, then the class
// mutex "QxMathBuffer_InsideUniqueMutex" for the whole computation (all
// math buffers of the process compute one at a time).
#include <atomic>
#include <cstdint>
#include <string_view>

#include "app/signals/producerconsumer.h"

class QxMathBuffer : public QxPCBuffer {
public:
    static constexpr std::string_view kMutexName = "QxMathBuffer_InsideUniqueMutex";

    enum Operation : std::int32_t {
        kSum = 1,
        kDifference = 2,
        kProduct = 3,
        kQuotient = 4,
        kDerivative = 5,
        kIntegral = 6,
        kCorrelation = 7,
    };

    // The sources are not owned and outlive the buffer. Without
    // `startWorker` the worker is not started (tests drive the cycles).
    QxMathBuffer(std::int32_t operation, IDirectQuillscanBuffer* source1, IDirectQuillscanBuffer* source2 = nullptr,
                 bool startWorker = true);
    ~QxMathBuffer() override;

    // Under the exclusive lock: the operation and its routine; operation 7
    // also sets the output span to 2000 mV. A code outside 1..7 changes
    // nothing and returns false. A new operation marks the buffer changed.
    bool SelectOperation(std::int32_t operation);
    std::int32_t GetOperation();

    // Operations 1-4: whether the last computation took the fast path
    // (equal periods, both index runs inside the data); its output equals
    // the per-sample path's. For tests and benchmarks: disables it.
    bool LastComputationWasFast() const { return m_lastFast.load(std::memory_order_acquire); }
    void SetFastPathEnabled(bool on) { m_fastPathEnabled.store(on, std::memory_order_release); }

protected:
    bool Compute() override;
    bool Publish() override;
    // AlignSources: fixes the output's time axis; false when there is
    // nothing to compute (the empty output is still published).
    bool Prepare() override;
    // Fixes the output's geometry and scaling (operations 5-7 may exchange
    // the producers so that the longer source comes first).
    bool SetupOutput() override;

private:
    enum class Result { Computed, Nothing, Abandoned };

    IDirectQuillscanBuffer* Source1() const;
    IDirectQuillscanBuffer* Source2() const;
    Result RunRoutine();
    Result ComputeSampleWise();
    Result ComputeDerivative();
    Result ComputeIntegral();
    Result ComputeCorrelation();

    std::int32_t m_operation = 0;
    std::int32_t m_correlationLength = 0;
    std::int32_t m_correlationWindow = 0;
    std::int32_t m_halfWindow = 0;
    std::atomic<bool> m_lastFast{false};
    std::atomic<bool> m_fastPathEnabled{true};
};
