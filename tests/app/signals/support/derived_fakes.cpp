/*
 * Fills a source buffer with scripted samples, reads buffers back under their shared lock, and
 * drives a three-stage chain until it is idle. A load writes the buffer object and the descriptor
 * together under one exclusive lock, then sets the version, so a reader holding the lock sees
 * data, geometry and version that belong together. The chain is pulled from its last stage, the
 * spectrum.
 */
#include "tests/app/signals/support/derived_fakes.h"

#include <algorithm>

namespace qxtest {

ScriptedSource::~ScriptedSource() { StopWorker(); }

void ScriptedSource::Load(const SourceShape& shape, const std::vector<std::int32_t>& values, std::int64_t version)
{
    if (!Lock(kQxLockExclusive, qx::kInfinite))
        return;
    const std::uint16_t msc = shape.multiSampleCount ? shape.multiSampleCount : 1;
    m_pBuffer->put_Records(static_cast<LONG>(std::max<std::uint32_t>(shape.records, 1)));
    m_pBuffer->put_MultiSampleCount(static_cast<SHORT>(msc));
    std::int32_t* data = nullptr;
    std::intptr_t base = 0;
    if (SUCCEEDED(m_pBuffer->put_Size(shape.samples)) && SUCCEEDED(m_pBuffer->get_BaseData(&base)))
        data = reinterpret_cast<std::int32_t*>(base);
    // Counts values, not samples: 400 samples in 2 records with a multi-sample count of 2 give
    // 1600.
    const std::int64_t count = std::int64_t(shape.samples) * std::max<std::uint32_t>(shape.records, 1) * msc;
    if (data)
        for (std::int64_t i = 0; i < count; ++i)
            data[i] = i < std::int64_t(values.size()) ? values[std::size_t(i)] : 0;
    m_desc.data = shape.samples > 0 ? data : nullptr;
    m_desc.records = std::max<std::uint32_t>(shape.records, 1);
    m_desc.samplesPerRecord = shape.samples;
    m_desc.samplePeriod = shape.period;
    m_desc.inputSpan = shape.span;
    m_desc.sampleBits = shape.bits;
    // The trigger index counts values too: 100 samples before the trigger at a multi-sample count
    // of 2 give 200.
    m_desc.triggerIndex = shape.pre * msc;
    m_desc.multiSampleCount = msc;
    m_desc.scale = shape.scale;
    m_desc.inversionFlag = shape.inversion;
    m_desc.impedCoupling = shape.impedCoupling;
    // Picoseconds become seconds: 400 samples of 1000 ps with 100 before the trigger run from
    // -1e-7 to 3e-7.
    const double period = double(shape.period) * 1e-12;
    const double start = -double(shape.pre) * period;
    m_pBuffer->put_Start(start);
    m_pBuffer->put_Finish(start + double(shape.samples) * period);
    m_pBuffer->put_Min(-double(shape.span) / 2000.0);
    m_pBuffer->put_Max(double(shape.span) / 2000.0);
    m_pBuffer->put_SampleBits(static_cast<LONG>(std::min<std::uint32_t>(shape.bits, 32)));
    m_pBuffer->put_Scale(shape.scale);
    SetCurrentVersion(version);
    SetChanged(false);
    m_pBuffer->BufferChanged();
    UpdateHasData();
    Unlock(kQxLockExclusive);
}

void ScriptedSource::SetLockFails(bool fail)
{
    // The stop event stays set until a call with false.
    if (fail)
        m_stopEvent->set();
    else
        m_stopEvent->reset();
}

void ScriptedSource::SetObjectTimes(double start, double finish)
{
    if (!Lock(kQxLockExclusive, qx::kInfinite))
        return;
    // Only the object's times change; descriptor and version stay as loaded.
    m_pBuffer->put_Start(start);
    m_pBuffer->put_Finish(finish);
    Unlock(kQxLockExclusive);
}

std::vector<std::int32_t> Values(IDirectQuillscanBuffer& buffer)
{
    // A failed lock and a null data pointer both give an empty vector.
    QxBufferDescriptor d;
    if (!buffer.LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite))
        return {};
    std::vector<std::int32_t> v;
    if (d.data)
        v.assign(d.data, d.data + d.valueCount());
    buffer.Unlock(kQxLockShared);
    return v;
}

QxBufferDescriptor Output(IDirectQuillscanBuffer& buffer)
{
    QxBufferDescriptor d;
    if (buffer.LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite))
        buffer.Unlock(kQxLockShared);
    // The lock is already released, so the data pointer in the result is no longer protected by
    // it.
    return d;
}

namespace {
QxControlVertAvgInfo TwoAcquisitions()
{
    QxControlVertAvgInfo params;
    params.NumAcq = 2;
    params.Start = -256;
    params.Depth = 1024;
    return params;
}
}  // namespace

DerivedChain::DerivedChain(IDirectQuillscanBuffer* source)
    : math(QxMathBuffer::kSum, source, nullptr), average(&math, TwoAcquisitions())
{
    spectrum.SetSource(&average);
}

std::int64_t DerivedChain::Settle(std::chrono::milliseconds watchdog)
{
    const auto settled = [](const QxProducerConsumer& b) { return !b.IsRerunPending() && !b.IsChanged(); };
    std::int64_t frame = 0;
    while (!(settled(math) && settled(average) && settled(spectrum))) {
        // The watchdog applies to each frame, not to the whole loop. A chain already settled
        // returns 0 without a request.
        if (frame >= 100 || !spectrum.RequestVersion(++frame)->wait(watchdog).acquired())
            return -1;
    }
    return frame;
}

}  // namespace qxtest
