#pragma once
// QxBufferDescriptor: what a buffer's data look like. Every buffer keeps one
// and hands out copies under its lock (IDirectQuillscanBuffer::
// LockAndGetDescriptor); readers find the samples through it.
//
// The record never leaves the process (no file holds it), so it takes its
// natural layout. Its size word is the size of this structure: a buffer
// copies its descriptor only into a record whose size word matches, so a
// caller built against another layout gets a refusal, never a torn copy.
#include <cstdint>

struct QxBufferDescriptor {
    // The record's own size in bytes; set by construction.
    std::uint32_t size = sizeof(QxBufferDescriptor);
    // Resolution of the samples in bits.
    std::uint32_t sampleBits = 0;
    // The card's signed sample offset (0 when not read from a card).
    std::int32_t sampleOffset = 0;
    // Always 4: samples are 32-bit signed integers.
    std::uint32_t bytesPerSample = 0;
    // Time between two sample positions, in picoseconds.
    std::int64_t samplePeriod = 0;
    // Full-scale input range, peak to peak, in millivolts: the values span
    // -span/2000 .. +span/2000 volts.
    std::uint32_t inputSpan = 0;
    // Multiplier applied to the values.
    double scale = 0.0;
    // First sample of the first record, inside the signal-buffer object's
    // data; null without data.
    std::int32_t* data = nullptr;
    // The sample at time zero of the first record, in values from `data`
    // (pre-trigger samples x multi-sample count). It may lie before the data
    // or past its end, for windows that do not contain the trigger; use
    // triggerPointer() only where it points into the data.
    std::int64_t triggerIndex = 0;
    // Number of records held.
    std::uint32_t records = 0;
    // Sample positions per record.
    std::int32_t samplesPerRecord = 0;
    // Capture time: DOS date in the high 16 bits, DOS time in the low 16.
    std::uint32_t dateTime = 0;
    // The signal-buffer object's ImpedCoupling word (bit 19: the data are
    // null-input corrected).
    std::uint32_t impedCoupling = 0;
    // The signal-buffer object's TrigConfig word.
    std::uint32_t trigConfig = 0;
    // Values per sample position: 1, or 2 for a minimum/maximum pair.
    std::uint16_t multiSampleCount = 0;
    // Nonzero when the buffer carries one time stamp per record.
    std::uint32_t timeStampFlag = 0;
    // 8 bytes per record, inside the signal-buffer object.
    void* timeStampData = nullptr;
    // Nonzero when the channel's input is inverted.
    std::uint32_t inversionFlag = 0;

    // Values the data hold: records x samples per record x multi-sample
    // count (0 for a negative sample count).
    std::int64_t valueCount() const
    {
        if (samplesPerRecord <= 0)
            return 0;
        return std::int64_t(records) * samplesPerRecord * (multiSampleCount ? multiSampleCount : 1);
    }
    // The time-zero sample of record 0 when it lies inside the data, else
    // null (the index alone still says where it lies).
    std::int32_t* triggerPointer() const
    {
        if (!data || triggerIndex < 0 || triggerIndex >= valueCount())
            return nullptr;
        return data + triggerIndex;
    }
};
