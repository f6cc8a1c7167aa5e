// The buffer's descriptor, its copy-out rules and the time-to-index
// mapping; no worker runs here.
#include <gtest/gtest.h>

#include "app/signals/directbuffer.h"
#include "app/signals/zoomcondition.h"

namespace {

// A default buffer whose geometry the test sets.
class GeometryBuffer final : public IDirectQuillscanBuffer {
public:
    // Writes the geometry straight into the descriptor without a lock and leaves the data pointer
    // as it was, so the tests here exercise arithmetic and copying, not sample values.
    void SetGeometry(std::int32_t samples, std::uint32_t records, std::int64_t period, std::int64_t triggerIndex,
                     std::uint16_t multiSampleCount = 1)
    {
        m_desc.samplesPerRecord = samples;
        m_desc.records = records;
        m_desc.samplePeriod = period;
        m_desc.triggerIndex = triggerIndex;
        m_desc.multiSampleCount = multiSampleCount;
    }
    // Any value other than sizeof(QxBufferDescriptor) serves; the copy-out calls must then fail.
    void BreakSizeWord() { m_desc.size = 88; }
    // The pointer is borrowed: the buffer keeps the object, so it must not be used after the
    // buffer is gone.
    ITarnBuffer* Object() const { return m_pBuffer.get(); }
};

}  // namespace

TEST(BufferDescriptor, DefaultBufferHasTheEmptyGeometryAndAnObject)
{
    GeometryBuffer b;
    ASSERT_NE(b.Object(), nullptr);
    QxBufferDescriptor d;
    ASSERT_TRUE(b.GetDescriptor(&d));
    EXPECT_EQ(d.size, sizeof(QxBufferDescriptor));
    EXPECT_EQ(d.sampleBits, 12u);
    EXPECT_EQ(d.bytesPerSample, 4u);
    EXPECT_EQ(d.scale, 1.0);
    EXPECT_EQ(d.records, 1u);
    // One record of one sample is declared although the data pointer is null, so a nonzero
    // geometry does not mean that there are values to read; HasData tells that.
    EXPECT_EQ(d.samplesPerRecord, 1);
    EXPECT_EQ(d.impedCoupling, 1u);
    EXPECT_EQ(d.trigConfig, 0x5000000u);
    EXPECT_EQ(d.multiSampleCount, 1);
    EXPECT_EQ(d.data, nullptr);
    EXPECT_FALSE(b.HasData());
    EXPECT_EQ(b.GetCurrentVersion(), IDirectTarnBuffer::kInitialCurrentVersion);
    EXPECT_EQ(b.GetRequestedVersion(), IDirectTarnBuffer::kInitialRequestedVersion);
    EXPECT_TRUE(b.IsChanged());
    EXPECT_FALSE(b.IsWorkerRunning());

    LONG type = 0;
    EXPECT_EQ(b.Object()->get_Type(&type), S_OK);
    // The object's type agrees with the 4 bytes per sample above, not with the 12 sample bits.
    EXPECT_EQ(type, dtInt32);
    qx::Bstr comment;
    b.Object()->get_Comment(comment.out());
    EXPECT_EQ(comment.utf8(), "Saved from Quillscan");
}

TEST(BufferDescriptor, CopiesOnlyBetweenRecordsOfTheSameSize)
{
    GeometryBuffer b;
    b.SetGeometry(100, 2, 10, 5);

    // No lock flag: copied without locking; nothing to unlock afterwards.
    QxBufferDescriptor d;
    ASSERT_TRUE(b.LockAndGetDescriptor(&d, 0, qx::kInfinite));
    EXPECT_EQ(d.samplesPerRecord, 100);
    // With no record to fill, the call still reports whether the buffer's own size word is right;
    // the same call returns false once that word is broken below.
    EXPECT_TRUE(b.GetDescriptor(nullptr));

    // A caller's record of another size is refused and left alone, and the
    // lock taken for it is given back.
    QxBufferDescriptor foreign;
    // The size word is an input that the caller sets before the call. The -7 is a marker that
    // would change if anything were copied before the refusal.
    foreign.size = 88;
    foreign.samplesPerRecord = -7;
    EXPECT_FALSE(b.LockAndGetDescriptor(&foreign, kQxLockExclusive, qx::kInfinite));
    EXPECT_EQ(foreign.samplesPerRecord, -7);
    EXPECT_FALSE(b.Unlock(kQxLockExclusive));  // nothing was held

    // A buffer whose own size word is wrong copies nothing.
    b.BreakSizeWord();
    QxBufferDescriptor out;
    out.samplesPerRecord = -9;
    EXPECT_FALSE(b.GetDescriptor(&out));
    EXPECT_FALSE(b.GetDescriptor(nullptr));
    EXPECT_EQ(out.samplesPerRecord, -9);
    // The same rule for a shared lock, this time with the fault on the buffer's side: the failed
    // copy must not leave the lock held, which the refused Unlock shows.
    EXPECT_FALSE(b.LockAndGetDescriptor(&out, kQxLockShared, qx::kInfinite));
    EXPECT_FALSE(b.Unlock(kQxLockShared));
}

TEST(BufferDescriptor, TriggerPointerOnlyInsideTheData)
{
    std::int32_t values[8] = {};
    QxBufferDescriptor d;
    d.data = values;
    d.records = 2;
    d.samplesPerRecord = 2;
    d.multiSampleCount = 2;
    // 2 records of 2 samples with 2 values each make 8 values, so the valid trigger indices are 0
    // to 7.
    EXPECT_EQ(d.valueCount(), 8);
    // One before the first value, one past the last, and far beyond.
    for (std::int64_t index : {-1, 8, 1000}) {
        d.triggerIndex = index;
        EXPECT_EQ(d.triggerPointer(), nullptr) << index;
    }
    d.triggerIndex = 7;
    EXPECT_EQ(d.triggerPointer(), values + 7);
    // The plain product would be -12; a negative geometry counts as no values instead.
    d.samplesPerRecord = -3;
    EXPECT_EQ(d.valueCount(), 0);
}

TEST(BufferDescriptor, TimeToSampleIndex)
{
    // 100 positions per record, 3 records, 10 ps apart, the trigger 20
    // positions into record 0: t' = 200 ps + t from the start of record 0.
    struct Case {
        const char* what;
        std::int32_t samples;
        std::int64_t period;
        std::int64_t triggerIndex;
        std::uint16_t multiSampleCount;
        std::int64_t time;
        // Counted across the whole buffer: record * samples per record + position in the record.
        std::int32_t index;
    };
    // A record lasts 1000 ps here. Time 1234 gives t' = 1434: record 1, 434 ps into it, position
    // 43, index 143. Only the record number is limited at the end, the position still comes from
    // the remainder: 1'000'000 gives t' = 1'000'200, record 2, 200 ps, index 220. Negative
    // remainders give position 0. With pairs, the trigger index 40 is halved to position 20.
    const Case cases[] = {
        {"no samples per record", 0, 10, 20, 1, 0, 0},
        {"no sample period", 100, 0, 20, 1, 0, 0},
        {"the trigger", 100, 10, 20, 1, 0, 20},
        {"inside record 1", 100, 10, 20, 1, 1234, 143},
        {"truncated toward zero", 100, 10, 20, 1, 9, 20},
        {"past the last record: the last record", 100, 10, 20, 1, 1'000'000, 220},
        {"before the record start: position 0", 100, 10, 20, 1, -300, 0},
        {"negative t' inside record 0", 100, 10, 20, 1, -201, 0},
        {"before the first record: record 0", 100, 10, 20, 1, -1700, 0},
        {"minimum/maximum pairs count positions", 100, 10, 40, 2, 0, 20},
        {"far out of range stays in the last record", 100, 10, 20, 1, INT64_MAX / 2, 210},
    };
    for (const Case& c : cases) {
        GeometryBuffer b;
        b.SetGeometry(c.samples, 3, c.period, c.triggerIndex, c.multiSampleCount);
        EXPECT_EQ(b.TimeToSampleIndex(c.time), c.index) << c.what;
    }
}

TEST(ZoomCondition, DefaultsCopiesAndReset)
{
    QxZoomCondition z;
    EXPECT_EQ(z.virtualTriggerSample, 0);
    EXPECT_EQ(z.numberOfRecords, 1);
    EXPECT_EQ(z.startRecord, 0);
    EXPECT_EQ(z.length, 0);
    EXPECT_EQ(z.startAddress, 0);

    z = {};
    // Each field gets a value unlike its default, so one that a copy or Reset missed would differ
    // from what is expected.
    z.virtualTriggerSample = 40;
    z.numberOfRecords = 3;
    z.startRecord = 1;
    z.length = 500;
    z.startAddress = -60;
    QxZoomCondition copy;
    copy = z;
    EXPECT_EQ(copy, z);
    // The reference names the same object, so the next line is a self-assignment, which must leave
    // the values intact.
    auto& self = copy;
    copy = self;
    EXPECT_EQ(copy, z);
    // Reset must restore the defaults rather than zero everything: numberOfRecords goes back to 1.
    copy.Reset();
    EXPECT_EQ(copy, QxZoomCondition());
}
