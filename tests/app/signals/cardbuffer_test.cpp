// Card and file buffers against a scripted control: which path a transfer
// takes, what it publishes, how every failure leaves the buffer, and the
// file loads.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "app/signals/cardbuffer.h"
#include "components/buffers/sigfile_header.h"
#include "platform/memory/pages.h"
#include "platform/sync/sync.h"
#include "tests/app/signals/support/pipeline_fakes.h"
#include "tests/support/test_home.h"

using namespace std::chrono_literals;
using qxtest::Eventually;

namespace {

// The card control as the buffers see it: card memory where the value of a
// sample is its address (+ 100000 for channel 2), a capture of `records`
// records of `pre` + `post` samples one after another, and switches for
// every path and failure.
class ScriptedCardControl final : public IQxCardControl {
public:
    std::int32_t pre = 100, post = 300, records = 1;
    std::int32_t mode = 2;
    bool decimated = false;
    std::int32_t dmbLimit = 1 << 20;
    int method = 0;
    std::uint32_t state = 0x24;  // triggered, configured
    bool failRead = false;
    std::int32_t averaging = 1;
    bool inverted = false;
    bool timeStamps = false;
    std::int32_t events = 0;
    // What the buffers did.
    std::atomic<std::int32_t> transfers{0}, decimations{0}, maxReads{0};
    std::atomic<std::int32_t> lastFactor{0}, lastDecimatedRecord{0};
    std::atomic<std::int64_t> lastCapacity{0};
    const std::shared_ptr<qx::Event> recordChange = qx::Event::create(qx::Event::Reset::Auto);

    std::int32_t Value(int channel, std::int64_t address) const
    {
        return static_cast<std::int32_t>(address + (channel == 2 ? 100000 : 0));
    }

    // The data-ready event the buffers wait on (set: the capture is in) and
    // the count of its settings the control reports; the versions asked.
    const std::shared_ptr<qx::Event> ready = qx::Event::create(qx::Event::Reset::Manual, true);
    std::atomic<std::uint64_t> readySets{0};
    std::atomic<std::int32_t> versionRequests{0};

    std::shared_ptr<qx::Event> RequestVersion(std::int64_t) override
    {
        ++versionRequests;
        return ready;
    }
    std::uint64_t GetDataReadyCount() override { return readySets.load(); }
    bool LockData(int flags, std::chrono::milliseconds timeout) override
    {
        if (flags & kQxLockShared)
            return m_lock.lockShared(timeout);
        if (flags & kQxLockExclusive)
            return m_lock.lockExclusive(timeout);
        return true;
    }
    bool UnlockData(int flags) override
    {
        if (flags & kQxLockShared)
            return m_lock.unlockShared();
        if (flags & kQxLockExclusive)
            return m_lock.unlockExclusive();
        return true;
    }
    IQxCardControl* GetMasterControl() override { return this; }
    std::int32_t GetControlDesc(tarn_driver_info_type* d, int) override
    {
        *d = tarn_driver_info_type{};
        d->mode = static_cast<std::uint16_t>(mode);
        d->sample_bits = 14;
        d->depth = 1 << 20;
        d->chan1_range = d->chan2_range = 3;
        d->chan1_coupling = 2;
        d->board_type = 0xFFFF;
        d->trigger_source = 1;
        d->trigger_level = 128;
        d->trigger_slope = 1;
        d->sample_offset = -3;
        return 0;
    }
    double GetSamplePeriod() override { return 20.0; }
    std::uint32_t GetTriggerState() override { return state; }
    bool IsDecimated() override { return decimated; }
    std::int32_t _GetDeltaTrigger() override { return pre; }
    std::int32_t GetRecordDepth() override { return pre + post; }
    std::int32_t GetCapturedRecordCount() override { return records; }
    std::int32_t GetDmbBufferSize() override { return dmbLimit; }
    std::int32_t ClampReadWindow(std::int32_t& s, std::int32_t& f, std::int32_t& l, std::int32_t& k) override
    {
        const std::int32_t s0 = s, f0 = f, l0 = l, k0 = k;
        f = std::clamp(f, 1, records);
        k = std::min(f + std::max(k, 1) - 1, records) - f + 1;
        const std::int32_t end = std::clamp(s0 + l0 - 1, -pre, post - 1);
        s = std::clamp(s0, -pre, post - 1);
        if (end <= s) {
            s = f = l = 0;
            k = 1;
            return -1;
        }
        l = end - s + 1;
        if (averaging > 1) {
            s /= averaging;
            l /= averaging;
        }
        return (s != s0 || f != f0 || l != l0 || k != k0) ? 1 : 0;
    }
    std::int32_t ReadRecords(int channel, std::int32_t* out, std::int32_t start, std::int32_t first,
                             std::int32_t length, std::int32_t count) override
    {
        Track();
        if (failRead)
            return -1;
        for (std::int32_t r = 0; r < count; ++r)
            for (std::int32_t i = 0; i < length; ++i)
                out[std::size_t(r) * std::size_t(length) + std::size_t(i)] =
                    Value(channel, Trigger(first + r) + std::int64_t(start) + i);
        return 0;
    }
    std::int32_t ReadDecimated(int channel, std::int32_t* out, std::int64_t capacity, std::int32_t record,
                               std::int32_t factor, int m) override
    {
        Track();
        lastFactor = factor;
        lastCapacity = capacity;
        lastDecimatedRecord = record;
        if (failRead)
            return -1;
        std::int64_t w = 0;
        for (std::int64_t g = 0; g * factor < pre + post && w < capacity; ++g) {
            const std::int64_t first = Trigger(record) - pre + g * factor;
            const std::int64_t last = std::min<std::int64_t>(first + factor, Trigger(record) + post) - 1;
            out[w++] = Value(channel, first);
            if (m == 0 && w < capacity)
                out[w++] = Value(channel, last);
        }
        return 0;
    }
    QxZoomCondition CopyZoomCondition(const QxZoomCondition& w) override { return w; }
    std::int64_t GetTriggerAddress(std::int32_t record, int) override { return Trigger(record); }
    std::int64_t GetRecordWindow(std::int32_t record, int, std::int32_t& usablePre, std::int32_t& length) override
    {
        usablePre = pre;
        length = pre + post;
        return Trigger(record);
    }
    std::int32_t ReadTimeStampCount() override { return events; }
    std::int32_t ReadTimeStamps(int, std::int32_t, void*) override { return -1; }
    bool HasTimeStampBoard() override { return timeStamps; }
    void GetTimeStampParameters(double* inc, std::int32_t* bits) override
    {
        *inc = 5e-8;
        *bits = 40;
    }
    bool GetHorizontalAveraging(std::int32_t* factor) override
    {
        *factor = averaging;
        return averaging > 1;
    }
    bool IsChannelInverted(int) override { return inverted; }
    bool IsNullInputCorrected(int channel) override { return channel == 1; }
    int GetDecimationMethod() override { return method; }
    void CountCardRead(bool decimating, int delta) override { (decimating ? decimations : transfers) += delta; }
    std::shared_ptr<qx::Event> GetRecordChangeEvent() override { return recordChange; }

private:
    std::int64_t Trigger(std::int32_t record) const { return std::int64_t(record - 1) * (pre + post) + 10000 + pre; }
    void Track()
    {
        const std::int32_t now = transfers.load() + decimations.load();
        std::int32_t seen = maxReads.load();
        while (now > seen && !maxReads.compare_exchange_weak(seen, now)) {}
    }
    const std::shared_ptr<qx::Event> m_stop = qx::Event::create(qx::Event::Reset::Manual);
    qx::SharedExclusiveLock m_lock{m_stop};
};

QxBufferDescriptor Descriptor(IDirectQuillscanBuffer& b)
{
    QxBufferDescriptor d;
    EXPECT_TRUE(b.LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite));
    b.Unlock(kQxLockShared);
    return d;
}

// Copied under the shared lock: the worker's next transfer writes the same memory.
std::vector<std::int32_t> Values(IDirectQuillscanBuffer& b)
{
    QxBufferDescriptor d;
    if (!b.LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite)) {
        ADD_FAILURE() << "the buffer's shared lock was refused";
        return {};
    }
    std::vector<std::int32_t> v =
        d.data ? std::vector<std::int32_t>(d.data, d.data + d.valueCount()) : std::vector<std::int32_t>{};
    b.Unlock(kQxLockShared);
    return v;
}

// Runs one worker cycle: a new version, then its data-ready event.
bool Cycle(QxCardBuffer& b, std::int64_t version) { return b.RequestVersion(version)->wait(10s).acquired(); }

}  // namespace

TEST(CardBuffer, PathSelectionTable)
{
    struct Case {
        const char* what;
        std::function<void(ScriptedCardControl&, QxZoomCondition&)> setup;
        std::int32_t samples;  // per record
        std::uint32_t records;
        std::uint16_t msc;
        std::int64_t triggerIndex;
        bool decimatedFlag;
        std::int32_t factor;  // of the decimated read (0: none)
    };
    const std::vector<Case> cases = {
        {"whole, three records", [](ScriptedCardControl& c, QxZoomCondition&) { c.records = 3; }, 400, 3, 1, 100, false,
         0},
        {"zoom window",
         [](ScriptedCardControl&, QxZoomCondition& z) {
             z.startAddress = -50;
             z.length = 120;
             z.virtualTriggerSample = 10;
             z.numberOfRecords = 1;
             z.startRecord = 1;
         },
         120, 1, 1, 60, false, 0},
        {"decimated, record fits", [](ScriptedCardControl& c, QxZoomCondition&) { c.decimated = true; }, 400, 1, 1, 100,
         false, 0},
        {"decimated, every n-th",
         [](ScriptedCardControl& c, QxZoomCondition&) {
             c.decimated = true;
             c.dmbLimit = 200;
             c.method = 1;
         },
         400 / 3 + 1, 1, 1, 100 / 3, true, 3},
        {"decimated, min/max",
         [](ScriptedCardControl& c, QxZoomCondition&) {
             c.decimated = true;
             c.dmbLimit = 200;
         },
         400 / 5 + 1, 1, 2, 2 * 100 / 5, true, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ScriptedCardControl control;
        QxZoomCondition zoom;
        k.setup(control, zoom);
        QxCardBuffer b(control, false, zoom.length ? &zoom : nullptr);
        ASSERT_TRUE(Cycle(b, 1));
        const QxBufferDescriptor d = Descriptor(b);
        EXPECT_EQ(d.samplesPerRecord, k.samples);
        EXPECT_EQ(d.records, k.records);
        EXPECT_EQ(d.multiSampleCount, k.msc);
        EXPECT_EQ(d.triggerIndex, k.triggerIndex);
        EXPECT_EQ(b.IsLastTransferDecimated(), k.decimatedFlag);
        EXPECT_EQ(control.lastFactor, k.factor);
        EXPECT_EQ(b.GetCurrentVersion(), 1);
        EXPECT_EQ(control.transfers.load() + control.decimations.load(), 0);
        EXPECT_EQ(control.maxReads.load(), 1);
        if (k.factor) {
            EXPECT_EQ(control.decimations.load(), 0);
            EXPECT_EQ(control.lastCapacity, std::int64_t(k.samples) * k.msc);
            EXPECT_EQ(d.samplePeriod, 20000 * k.factor);
        }
        const std::vector<std::int32_t> v = Values(b);
        ASSERT_FALSE(v.empty());
        if (!k.factor) {
            // Time zero is the trigger, or the zoom window's virtual trigger sample.
            const std::int64_t zero = zoom.length ? zoom.virtualTriggerSample : 0;
            EXPECT_EQ(v[std::size_t(k.triggerIndex)], 10000 + 100 + zero);
        }
    }
}

TEST(CardBuffer, PublishedGeometryCarriesTheCardsRecordAndFlags)
{
    ScriptedCardControl control;
    control.inverted = true;
    QxCardBuffer b(control, false, nullptr);
    ASSERT_TRUE(Cycle(b, 1));
    const QxBufferDescriptor d = Descriptor(b);
    EXPECT_EQ(d.sampleBits, 14u);
    EXPECT_EQ(d.sampleOffset, -3);
    EXPECT_EQ(d.inputSpan, 2000u);  // +/-1 V
    EXPECT_EQ(d.inversionFlag, 1u);
    EXPECT_EQ(d.impedCoupling & 0x80000, 0x80000u);  // channel 1 is null-input corrected
    EXPECT_EQ(d.impedCoupling & 1, 1u);
    EXPECT_NE(d.dateTime, 0u);

    // Horizontal averaging: a coarser period, more bits, time zero at the
    // clamped start.
    control.averaging = 4;
    ASSERT_TRUE(Cycle(b, 2));
    const QxBufferDescriptor a = Descriptor(b);
    EXPECT_EQ(a.samplesPerRecord, 100);
    EXPECT_EQ(a.sampleBits, 16u);
    EXPECT_EQ(a.samplePeriod, 80000);
    EXPECT_EQ(a.triggerIndex, 25);
}

TEST(CardBuffer, EveryFailureLeavesAnEmptyRecordAnswersAndCountsBack)
{
    struct Case {
        const char* what;
        bool secondChannel;
        std::function<void(ScriptedCardControl&)> setup;
        bool failAllocation;
    };
    const std::vector<Case> cases = {
        {"channel 2 of a single-channel capture", true, [](ScriptedCardControl& c) { c.mode = 1; }, false},
        {"aborted capture", false, [](ScriptedCardControl& c) { c.state |= kQxStateAborted; }, false},
        {"running capture", false, [](ScriptedCardControl& c) { c.state |= kQxStateBusy; }, false},
        {"failing read", false, [](ScriptedCardControl& c) { c.failRead = true; }, false},
        {"failing decimated read", false,
         [](ScriptedCardControl& c) {
             c.decimated = true;
             c.dmbLimit = 100;
             c.failRead = true;
         },
         false},
        {"no memory for the samples", false, [](ScriptedCardControl& c) { c.records = 20; }, true},
        {"nothing captured", false, [](ScriptedCardControl& c) { c.post = -c.pre; }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ScriptedCardControl control;
        QxCardBuffer b(control, k.secondChannel, nullptr);
        ASSERT_TRUE(Cycle(b, 1));  // a good capture first
        ASSERT_TRUE(b.HasData());
        k.setup(control);
        if (k.failAllocation)
            qx::failNextAllocations(1);
        ASSERT_TRUE(Cycle(b, 2));  // data-ready comes all the same
        qx::failNextAllocations(0);
        const QxBufferDescriptor d = Descriptor(b);
        EXPECT_EQ(d.samplesPerRecord, 0);
        EXPECT_EQ(d.records, 1u);
        EXPECT_FALSE(b.HasData());
        EXPECT_EQ(b.GetCurrentVersion(), 1);
        EXPECT_EQ(control.transfers.load(), 0);
        EXPECT_EQ(control.decimations.load(), 0);
        EXPECT_FALSE(b.IsTransferInProgress());
    }
}

TEST(CardBuffer, SelectingADecimatedRecordWakesOnlyForAnotherRecordAndClamps)
{
    ScriptedCardControl control;
    control.decimated = true;
    control.dmbLimit = 100;
    control.records = 3;
    QxCardBuffer b(control, false, nullptr);
    ASSERT_TRUE(Cycle(b, 1));
    EXPECT_EQ(b.GetDecimatedRecordCount(), 3);
    EXPECT_TRUE(b.IsDecimated());
    EXPECT_EQ(control.lastDecimatedRecord.load(), 1);

    b.SelectDecimatedRecord(1);  // the record already asked for
    EXPECT_FALSE(control.recordChange->isSet());
    struct Step {
        std::int32_t asked, read;
    };
    for (const Step k : {Step{7, 3}, Step{0, 1}, Step{2, 2}}) {
        SCOPED_TRACE(k.asked);
        control.lastDecimatedRecord.store(-1);
        b.SelectDecimatedRecord(k.asked);
        EXPECT_TRUE(control.recordChange->tryWait());
        // The worker reads that record without a new version.
        ASSERT_TRUE(Eventually([&] { return control.lastDecimatedRecord.load() == k.read; }));
        ASSERT_TRUE(b.Lock(kQxLockShared, qx::kInfinite));  // after the transfer's exclusive lock
        b.Unlock(kQxLockShared);
        EXPECT_EQ(b.GetCurrentDecimatedRecord(), k.read);
        EXPECT_EQ(b.GetCurrentVersion(), 1);
    }
    // A buffer that is not decimated ignores the choice.
    control.decimated = false;
    b.SelectDecimatedRecord(3);
    EXPECT_FALSE(control.recordChange->isSet());
    EXPECT_EQ(b.GetDecimatedRecordCount(), 1);
}

TEST(CardBuffer, ZoomTextsAndARefreshOffTheWorkerNeverWaitForACapture)
{
    ScriptedCardControl control;
    QxZoomCondition zoom;
    zoom.startAddress = -20;
    zoom.length = 50;
    zoom.virtualTriggerSample = 5;
    zoom.startRecord = 1;
    QxCardBuffer z(control, true, &zoom);
    EXPECT_EQ(z.GetZoomTriggerText(), "5");
    EXPECT_EQ(z.GetZoomFirstSampleText(), "-20");
    EXPECT_EQ(z.GetZoomLastSampleText(), "30");
    EXPECT_EQ(z.GetZoomLengthText(), "50");
    EXPECT_FALSE(z.IsDecimated());
    QxCardBuffer plain(control, false, nullptr);
    EXPECT_EQ(plain.GetZoomLengthText(), "");

    // Free: a refresh reads the window in this thread. The worker may hold
    // the buffer's own lock for a moment on a loaded machine, so a caller
    // tries again.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do
        z.Refresh();
    while (!z.HasData() && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(z.HasData());
    std::vector<std::int32_t> v = Values(z);
    ASSERT_EQ(v.size(), 50u);
    EXPECT_EQ(v[0], 100000 + 10000 + 100 - 20);
    EXPECT_EQ(Descriptor(z).triggerIndex, 25);

    // A capture holds the data lock while the window moves: a refresh on
    // this thread tries the lock briefly, publishes nothing (the record held
    // stays) and leaves the new window to the worker, which reads it once
    // the capture lets go.
    std::promise<void> locked, release;
    std::thread capture([&] {
        control.LockData(kQxLockExclusive, qx::kInfinite);
        zoom.startAddress = 10;
        zoom.length = 60;
        zoom.virtualTriggerSample = 30;
        locked.set_value();
        release.get_future().wait();
        control.UnlockData(kQxLockExclusive);
    });
    locked.get_future().wait();
    {
        qx::WaitWatch watch;
        z.Refresh();
        EXPECT_LT(watch.longest(), qx::kWaitSlice / 2);
    }
    EXPECT_TRUE(z.HasData());
    release.set_value();
    capture.join();
    ASSERT_TRUE(Eventually([&] { return Values(z).size() == 60u; }));
    v = Values(z);
    EXPECT_EQ(v[0], 100000 + 10000 + 100 + 10);
    EXPECT_EQ(Descriptor(z).triggerIndex, 30 - 10);
}

// A trace shown, another record or a moved zoom window wakes a card buffer
// that no consumer has asked yet: it reads what the card holds and asks the
// card for no capture (a One Shot would be spent on a version no frame
// asked for).
TEST(CardBuffer, AWakeBeforeAnyRequestReadsTheCardWithoutAskingForACapture)
{
    ScriptedCardControl control;
    QxCardBuffer b(control, false, nullptr);
    b.Wake();
    ASSERT_TRUE(Eventually([&] { return b.HasData(); }));
    EXPECT_EQ(control.versionRequests.load(), 0);
    EXPECT_EQ(Values(b).size(), 400u);

    // Once asked, a wake repeats the version asked (the card captures no
    // more for it) and the request is made.
    ASSERT_TRUE(Cycle(b, 1));
    EXPECT_GE(control.versionRequests.load(), 1);
}

// The card's data-ready event is shared by the card buffers of a system: a
// capture ends, another buffer asks for the next version and resets the
// event before this buffer's worker got to look. The control's count of
// settings tells the worker that the capture it waited for is in; a count
// that moved before its request tells it nothing.
TEST(CardBuffer, ACaptureWhoseDataReadyWasResetBeforeTheWorkerLookedAnswersItsCycle)
{
    ScriptedCardControl control;
    control.ready->reset();
    control.readySets = 3;  // earlier captures
    QxCardBuffer b(control, false, nullptr);
    const std::shared_ptr<qx::Event> answered = b.RequestVersion(1);
    ASSERT_TRUE(Eventually([&] { return control.versionRequests.load() >= 1; }));
    // Two slices and more: the worker keeps waiting for a capture.
    EXPECT_FALSE(answered->wait(2 * qx::kWaitSlice + 50ms).acquired());
    EXPECT_FALSE(b.HasData());

    // The capture ends; its data-ready event is set and reset at once.
    control.readySets.fetch_add(1);
    EXPECT_TRUE(answered->wait(10s).acquired());
    EXPECT_EQ(b.GetAnsweredVersion(), 1);
    EXPECT_EQ(b.GetCurrentVersion(), 1);
    EXPECT_TRUE(b.HasData());
}

namespace {

qx::ComPtr<ITarnBuffer> NewObject()
{
    qx::ComPtr<ITarnBuffer> b;
    EXPECT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, b.putVoid()),
              S_OK);
    return b;
}

// A signal file of `size` samples per record from `start` to `finish`.
std::string WriteSignal(const char* name, LONG size, double start, double finish, LONG records = 1)
{
    const auto dir = qxtest::freshDir(name);
    auto b = NewObject();
    b->put_Type(dtInt32);
    b->put_SampleBits(12);
    b->put_Min(-1.0);
    b->put_Max(1.0);
    b->put_Start(start);
    b->put_Finish(finish);
    b->put_Resolution(2048);
    b->put_Records(records);
    b->put_Size(size);
    std::intptr_t base = 0;
    b->get_BaseData(&base);
    for (LONG i = 0; base && i < size * records; ++i)
        reinterpret_cast<std::int32_t*>(base)[i] = i;
    const std::string file = (dir / "signal.sig").string();
    b->SaveAs(qx::Bstr::fromUtf8(file).get());
    return file;
}

// A copy of `file` with `bytes` written over its header at `offset`.
std::string WithHeaderBytes(const std::string& file, const char* name, std::size_t offset, const std::string& bytes)
{
    const std::string copy = (qxtest::freshDir(name) / "signal.sig").string();
    std::filesystem::copy_file(file, copy);
    std::fstream f(copy, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    f.write(bytes.data(), std::streamsize(bytes.size()));
    EXPECT_TRUE(f.good()) << copy;
    return copy;
}

constexpr std::int32_t kAll = 0x7FFFFFFF;

}  // namespace

TEST(FileBuffer, LoadsTheFileAndPublishesItOnEveryRequest)
{
    const std::string file = WriteSignal("load", 100, -25e-9, 75e-9, 2);
    QxFileBuffer b(file, 1, kAll, kAll, kAll);
    ASSERT_TRUE(b.HasData());
    EXPECT_TRUE(b.IsWorkerRunning());
    const QxBufferDescriptor d = Descriptor(b);
    EXPECT_EQ(d.samplesPerRecord, 100);
    EXPECT_EQ(d.records, 2u);
    EXPECT_EQ(d.triggerIndex, 25);
    EXPECT_EQ(d.samplePeriod, 1000);
    EXPECT_EQ(d.inputSpan, 2000u);
    EXPECT_EQ(Values(b)[150], 150);
    EXPECT_TRUE(b.RequestVersion(1)->wait(10s).acquired());
    EXPECT_TRUE(b.RequestVersion(2)->wait(10s).acquired());
}

TEST(FileBuffer, ALoadNeverWaitsForTheLockAndABadFileLeavesItEmpty)
{
    const std::string good = WriteSignal("good", 64, 0.0, 64e-9);
    QxFileBuffer b(good, 1, kAll, kAll, kAll);
    ASSERT_TRUE(b.HasData());
    // Another thread reads: the load is refused at once, nothing changes.
    std::promise<void> locked, release;
    std::thread reader([&] {
        b.Lock(kQxLockShared, qx::kInfinite);
        locked.set_value();
        release.get_future().wait();
        b.Unlock(kQxLockShared);
    });
    locked.get_future().wait();
    {
        qx::WaitWatch watch;
        EXPECT_FALSE(b.LoadFromFile(WriteSignal("other", 10, 0.0, 10e-9), 1, kAll, kAll, kAll));
        EXPECT_LT(watch.longest(), qx::kWaitSlice);
    }
    release.set_value();
    reader.join();
    EXPECT_EQ(Descriptor(b).samplesPerRecord, 64);

    struct Case {
        const char* what;
        std::string file;
    };
    const std::vector<Case> bad = {
        {"missing", (qxtest::freshDir("missing") / "none.sig").string()},
        {"no duration", WriteSignal("flat", 10, 1e-6, 1e-6)},
        {"no samples", WriteSignal("empty", 0, 0.0, 1e-6)},
        {"header without its marker",
         WithHeaderBytes(good, "nomarker", bufcore::sig::off::marker, std::string(2, '\0'))},
        {"header of an unknown version",
         WithHeaderBytes(good, "version", bufcore::sig::off::version, std::string("Qx V.9.99\0", 10))},
    };
    for (const Case& k : bad) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(b.LoadFromFile(good, 1, kAll, kAll, kAll));
        EXPECT_FALSE(b.LoadFromFile(k.file, 1, kAll, kAll, kAll));
        const QxBufferDescriptor d = Descriptor(b);
        EXPECT_EQ(d.samplesPerRecord, 0);
        EXPECT_EQ(d.records, 1u);
        EXPECT_EQ(d.data, nullptr);
        EXPECT_FALSE(b.HasData());
    }
    QxFileBuffer never((qxtest::freshDir("never") / "none.sig").string(), 1, kAll, kAll, kAll);
    EXPECT_FALSE(never.HasData());
    EXPECT_FALSE(never.IsWorkerRunning());
}

TEST(FileBuffer, TriggerPositionsFromOutsideTimesStayBounded)
{
    EXPECT_EQ(QxTriggerIndexFromTimes(-25e-9, 75e-9, 100, 1), 25);
    EXPECT_EQ(QxTriggerIndexFromTimes(1.0, 1.0, 100, 1), 0);
    EXPECT_EQ(QxTriggerIndexFromTimes(-1.0, 1.0, 0, 1), 0);
    EXPECT_EQ(QxTriggerIndexFromTimes(5.0, 6.0, 10, 3), -30);  // time zero far before the data
    EXPECT_EQ(QxTriggerIndexFromTimes(std::nan(""), 1.0, 10, 1), 0);
}
