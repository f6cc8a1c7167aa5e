#pragma once
// A channel buffer whose record the test sets directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "app/signals/directbuffer.h"

namespace qxtest {

// A buffer that serves what the test sets, under its own lock.
class FakeBuffer final : public IDirectQuillscanBuffer {
public:
    struct Shape {
        std::int32_t samples = 4;
        std::uint32_t records = 1;
        std::int64_t pre = 1;
        std::int64_t periodPs = 1000000000;  // 1 ms
        std::uint32_t span = 2000;
        std::uint32_t bits = 12;
        std::uint16_t msc = 1;
        std::uint32_t inversion = 0;
        std::uint32_t dateTime = 0;
        std::int32_t offset = 0;
        std::uint32_t impedCoupling = 0;
    };
    ~FakeBuffer() override { StopWorker(); }

    void Set(const Shape& s, std::vector<std::int32_t> values)
    {
        ASSERT_TRUE(Lock(kQxLockExclusive, qx::kInfinite));
        m_values = std::move(values);
        m_desc.data = m_values.empty() ? nullptr : m_values.data();
        m_desc.samplesPerRecord = s.samples;
        m_desc.records = s.records;
        m_desc.triggerIndex = s.pre * s.msc;
        m_desc.samplePeriod = s.periodPs;
        m_desc.inputSpan = s.span;
        m_desc.sampleBits = s.bits;
        m_desc.multiSampleCount = s.msc;
        m_desc.inversionFlag = s.inversion;
        m_desc.dateTime = s.dateTime;
        m_desc.sampleOffset = s.offset;
        m_desc.impedCoupling = s.impedCoupling;
        m_desc.bytesPerSample = 4;
        UpdateHasData();
        Unlock(kQxLockExclusive);
    }
    // Every later lock fails at once (a stopped buffer).
    void FailLocks() { m_stopEvent->set(); }

    // With `interceptSaves`, a save writes nothing and answers true; the wait
    // window it was given is kept.
    bool SaveToFile(const QxSignalSaveRequest& request) override
    {
        if (!interceptSaves)
            return IDirectQuillscanBuffer::SaveToFile(request);
        savedWith = request.waitRunner;
        return true;
    }
    bool SaveSplitFiles(const QxSplitFileSaveParam& parameters, IQxWaitRunner* waitRunner) override
    {
        if (!interceptSaves)
            return IDirectQuillscanBuffer::SaveSplitFiles(parameters, waitRunner);
        splitWith = waitRunner;
        return true;
    }
    bool interceptSaves = false;
    IQxWaitRunner* savedWith = nullptr;
    IQxWaitRunner* splitWith = nullptr;

private:
    std::vector<std::int32_t> m_values;
};

}  // namespace qxtest
