// Signal files written by the buffers: from the signal-buffer object (whole
// or cut), from card memory, and as split series.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/helpers.h"
#include "app/res/resource_ids.h"
#include "app/signals/directbuffer.h"
#include "app/signals/sigsave.h"
#include "components/include/bufcore_sigfile.h"
#include "platform/file/atomicfile.h"

namespace fs = std::filesystem;
namespace sig = bufcore::sig;

namespace {

// The process id in the path keeps test processes that run at the same time apart, and `name`
// keeps the tests of one process apart. What an earlier run left under the same path is removed
// first, since several tests check that a file is absent or that the directory is empty.
fs::path FreshDir(const std::string& name)
{
    const fs::path dir = fs::temp_directory_path() / ("qx_sigsave_" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Binary mode keeps the bytes as they are on disk, so sizes and offsets can be compared exactly. A
// file that can't be opened gives an empty string, not an error.
std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file shorter than the header fails the expectation, but the test goes on: the copy stops at
// the bytes there are, and the rest of `raw` stays zero for the decoder.
sig::disk_file_header HeaderOf(const std::string& bytes)
{
    EXPECT_GE(bytes.size(), sig::kHeaderSize);
    std::array<std::uint8_t, sig::kHeaderSize> raw{};
    std::memcpy(raw.data(), bytes.data(), std::min(bytes.size(), raw.size()));
    return sig::decodeHeader(raw);
}

// Messages the savers tell the user.
struct Told {
    std::vector<std::pair<std::int32_t, std::string>> messages;
    // The sink holds `this`, so a Told has to stay where it was built for as long as savers may
    // report. Tests create it after the saves whose messages don't matter, because it collects
    // from its construction on.
    Told()
    {
        SetHelperMessageSink([this](std::int32_t id, const std::string& text) { messages.emplace_back(id, text); });
    }
    // Clearing the sink here keeps a later save from calling into a destroyed object.
    ~Told() { SetHelperMessageSink(nullptr); }
    bool has(const std::string& part) const
    {
        for (const auto& m : messages)
            if (m.second.find(part) != std::string::npos)
                return true;
        return false;
    }
};

// A deep card: channel memory of `memory` 16-bit samples whose value is
// their address (mod 30000), the trigger at `trigger`, the capture ending
// at `end`.
class FakeDeepCard final : public IQxCardControl, public IQxCardMemory {
public:
    // `depth` counts the samples of one record and `pre` those before the trigger, so
    // `trigger_depth` is the part after it: 4000 - 1000 = 3000. `memory` is the size of the whole
    // channel memory, which may be far larger than the capture.
    FakeDeepCard(std::uint32_t memory, std::uint32_t trigger, std::uint32_t end, std::int32_t pre, std::int32_t depth)
        : m_pre(pre), m_depth(depth)
    {
        record.depth = memory;
        record.sample_bits = 12;
        record.mode = 1;
        record.board_type = 0xFFFF;  // the emulated board: channel-separated memory
        record.trigger_depth = std::uint32_t(depth - pre);
        m_trigger = trigger;
        m_end = end;
    }

    tarn_driver_info_type record{};
    bool demuxed = true;
    std::int32_t records = 1;
    // Counts down with each transfer that succeeds and stays at 0 once there, so every later
    // transfer fails too. With 2, two transfers pass and the third returns null.
    int transfersBeforeFailure = -1;  // -1: never fail
    int accessCount = 0;
    // A flag, not a count. The tests look at it after a save, also after a failed or refused one,
    // to see that driver access was given back on that path.
    bool accessHeld = false;

    // --- IQxCardMemory
    bool BeginDriverAccess() override
    {
        ++accessCount;
        accessHeld = true;
        return true;
    }
    void EndDriverAccess() override { accessHeld = false; }
    bool ReadDriverRecord(tarn_driver_info_type* r) override
    {
        *r = record;
        return true;
    }
    // The same answer for any channel or record. The savers' expected first sample doesn't come
    // from the start address 0 given here: it is the trigger less the samples before it, 3000 -
    // 1000 = 2000.
    std::int16_t CalculateAddresses(std::int16_t, std::uint32_t, float, std::uint32_t* trigger, std::uint32_t* start,
                                    std::uint32_t* end) override
    {
        *trigger = m_trigger;
        *start = 0;
        *end = m_end;
        return 1;
    }
    std::int16_t* TransferBuffer2(std::uint32_t address, std::int16_t, std::int16_t* buffer,
                                  std::uint32_t count) override
    {
        if (transfersBeforeFailure == 0)
            return nullptr;
        if (transfersBeforeFailure > 0)
            --transfersBeforeFailure;
        // The address wraps at the end of the memory, as in a ring: with a depth of 10000, address
        // 9999 is followed by value 0. The second modulo keeps values within 16 bits. Each sample
        // is computed from its address, so even a huge `memory` takes no storage, but
        // `record.depth` must not be 0.
        for (std::uint32_t i = 0; i < count; ++i)
            buffer[i] = std::int16_t((address + i) % record.depth % 30000);
        return buffer;
    }
    std::int32_t TransferBuffer3(std::uint32_t address, std::int16_t channel, std::int16_t* buffer,
                                 std::uint32_t count) override
    {
        // Goes through TransferBuffer2, so both calls share one failure countdown; a null pointer
        // there becomes -1 here.
        return TransferBuffer2(address, channel, buffer, count) ? 0 : -1;
    }

    // --- IQxCardControl (what the savers read)
    IQxCardMemory* GetCardMemory() override { return this; }
    std::shared_ptr<qx::Event> RequestVersion(std::int64_t) override { return nullptr; }
    bool LockData(int, std::chrono::milliseconds) override { return true; }
    bool UnlockData(int) override { return true; }
    IQxCardControl* GetMasterControl() override { return this; }
    // Hands out a copy of the public `record` as it is at the time of the call, so a test can
    // change the board type between two saves and the next save sees it.
    std::int32_t GetControlDesc(tarn_driver_info_type* d, int) override
    {
        *d = record;
        return 1;
    }
    // In nanoseconds: a window that starts 1 us after the trigger starts at sample 100.
    double GetSamplePeriod() override { return 10.0; }
    std::uint32_t GetTriggerState() override { return 0; }
    bool IsDecimated() override { return true; }
    std::int32_t _GetDeltaTrigger() override { return m_pre; }
    std::int32_t GetRecordDepth() override { return m_depth; }
    std::int32_t GetCapturedRecordCount() override { return records; }
    // This bounds the chunks in which a save reads the memory. A capture of 4000 samples takes
    // four transfers of 1000, and the failure and cancel tests count on that number.
    std::int32_t GetDmbBufferSize() override { return 1000; }
    std::int32_t ClampReadWindow(std::int32_t&, std::int32_t&, std::int32_t&, std::int32_t&) override { return -1; }
    std::int32_t ReadRecords(int, std::int32_t*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        // The ordinary read calls fail and leave the caller's buffer alone, so the samples that
        // the tests find in a file can't have come from here but from the memory transfers.
        return -1;
    }
    std::int32_t ReadDecimated(int, std::int32_t*, std::int64_t, std::int32_t, std::int32_t, int) override
    {
        return -1;
    }
    QxZoomCondition CopyZoomCondition(const QxZoomCondition& w) override { return w; }
    std::int64_t GetTriggerAddress(std::int32_t record, int) override
    {
        // Records count from 1 and lie one after another: with a depth of 1000 and 100 samples
        // before the trigger, record 1 triggers at 100 and record 4 at 3100. The product is taken
        // in 64 bits because a deep card's addresses could pass 32.
        return std::int64_t(record - 1) * m_depth + m_pre;
    }
    std::int64_t GetRecordWindow(std::int32_t record, int channel, std::int32_t& pre, std::int32_t& length) override
    {
        pre = m_pre;
        length = m_depth;
        return GetTriggerAddress(record, channel);
    }
    std::int32_t ReadTimeStampCount() override { return 0; }
    std::int32_t ReadTimeStamps(int, std::int32_t, void*) override { return -1; }
    bool HasTimeStampBoard() override { return false; }
    void GetTimeStampParameters(double* i, std::int32_t* b) override
    {
        *i = 0;
        *b = 0;
    }
    bool GetHorizontalAveraging(std::int32_t* f) override
    {
        *f = 1;
        return false;
    }
    bool IsChannelInverted(int) override { return false; }
    bool IsNullInputCorrected(int) override { return false; }
    int GetDecimationMethod() override { return 0; }
    void CountCardRead(bool, int) override {}
    std::shared_ptr<qx::Event> GetRecordChangeEvent() override { return nullptr; }

private:
    std::int32_t m_pre, m_depth;
    std::uint32_t m_trigger, m_end;
};

// A buffer without worker: over a card (for the card-memory saves) or
// holding a ramp in its signal-buffer object (for the object saves).
class SaveBuffer final : public IDirectQuillscanBuffer {
public:
    explicit SaveBuffer(IQxCardControl* control = nullptr, int channel = 1)
    {
        // The buffer is given a plain pointer to the card. Each test declares the card before the
        // buffer, so the card is destroyed after it. Null, the default, serves the object saves,
        // which need no card.
        m_control = control;
        m_channelNumber = std::int16_t(channel);
        SetName("CH1");
    }
    // `records` records of `size` samples at 1 us, `pre` before the trigger;
    // value = record * 10000 + index.
    void FillRamp(std::int32_t size, std::int32_t records, std::int32_t pre)
    {
        // An ASSERT in here leaves this function alone, not the test that called it, though the
        // test is still marked as failed. Records count from 0 in the ramp, and a `size` up to
        // 10000 keeps each value unique, so one sample tells which record and index it came from.
        ITarnBuffer* b = GetBufferObject();
        ASSERT_NE(b, nullptr);
        b->put_SampleBits(12);
        b->put_Resolution(2048);
        b->put_Min(-1.0);
        b->put_Max(1.0);
        ASSERT_EQ(b->put_Size(size), S_OK);
        ASSERT_EQ(b->put_Records(records), S_OK);
        // Time 0 is the trigger. With 1000 samples and 200 before it, the object runs from -200 us
        // to 800 us, and the sample at time 0 has index 200.
        b->put_Start(-pre * 1e-6);
        b->put_Finish((size - pre) * 1e-6);
        std::intptr_t base = 0;
        // The address is asked for after size and records are set, since those decide how much
        // memory the samples need.
        b->get_BaseData(&base);
        ASSERT_NE(base, 0);
        auto* data = reinterpret_cast<std::int32_t*>(base);
        for (std::int32_t r = 0; r < records; ++r)
            for (std::int32_t i = 0; i < size; ++i)
                data[std::int64_t(r) * size + i] = r * 10000 + i;
        // The descriptor's period is in picoseconds, so 1,000,000 is 1 us and agrees with the
        // start and finish set above.
        m_desc.samplePeriod = 1000000;  // 1 us
        m_desc.data = data;
        m_desc.samplesPerRecord = size;
        m_desc.records = std::uint32_t(records);
        m_desc.multiSampleCount = 1;
        UpdateHasData();
    }
};

// Loads a file through a fresh signal-buffer object.
struct Loaded {
    qx::ComPtr<ITarnBuffer> b;
    LONG size = 0, records = 0;
    double start = 0, finish = 0;
    std::vector<std::int32_t> data;
    // When the load fails, sizes stay 0 and `data` stays empty. Tests therefore check that `data`
    // isn't empty before they look at its first value.
    explicit Loaded(const fs::path& file)
    {
        EXPECT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, b.putVoid()),
                  S_OK);
        if (FAILED(b->Load(qx::Bstr::fromUtf8(file.string()).get(), 0, 0x7fffffff, 0x7fffffff, 0x7fffffff)))
            return;
        b->get_Size(&size);
        b->get_Records(&records);
        b->get_Start(&start);
        b->get_Finish(&finish);
        std::intptr_t base = 0;
        b->get_BaseData(&base);
        // The samples are copied out, record after record, so `data` holds `size` x `records`
        // values that can be read without the object.
        if (base)
            data.assign(reinterpret_cast<std::int32_t*>(base),
                        reinterpret_cast<std::int32_t*>(base) + std::int64_t(size) * records);
    }
};

// ---------------------------------------------------------------------------
// Header and names

TEST(SigSaveHeader, CardHeaderCarriesTheDriverRecord)
{
    tarn_driver_info_type r{};
    r.board_type = 0x2000;
    r.sample_bits = 12;
    r.trigger_slope = 2;
    r.trigger_source = 1;
    r.trigger_level = 140;
    r.chan1_range = 0x11;
    r.chan2_range = 0x22;
    r.chan2_coupling = 2;
    r.multiple_record = 1;
    r.version = 0x0203;
    r.options = 0x4080;
    r.chan1_range_bit = 16;
    QxBufferDescriptor d;
    d.samplePeriod = 10000;  // 10 ns
    d.dateTime = 0x12345678;
    d.inputSpan = 2000;
    d.impedCoupling = 10;
    sig::disk_file_header h;
    // Channel 2 is saved while the two channels have different ranges, so the range code 0x22
    // below proves that the fields of the right channel were taken.
    ASSERT_TRUE(BuildSignalFileHeader(h, r, d, "A very long name", 2));
    const sig::HeaderBytes bytes = sig::encodeHeader(h);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 9), std::string("Qx V.3.00"));
    // The name field takes nine characters; the longer name is cut, not refused.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 16, 9), "A very lo");
    // The text has 20 characters. The explicit length of 21 makes the comparison include the zero
    // byte after it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 27, 21),
              std::string("Saved from Quillscan\0", 21));
    EXPECT_EQ(bytes[285], 0x1A);
    EXPECT_EQ(bytes[287], 47);
    EXPECT_EQ(h.range_code, 0x22);
    EXPECT_EQ(h.coupling_code, 2);
    EXPECT_EQ(h.trigger1, 2);
    EXPECT_EQ(h.trigger3, 140);
    // The 32-bit date and time is split into two 16-bit halves, the low one in `datetime_low`.
    EXPECT_EQ(h.datetime_low, 0x5678);
    EXPECT_EQ(h.datetime_high, 0x1234);
    EXPECT_EQ(h.probe_code, 1);  // gain 10
    EXPECT_EQ(h.sample_width, 1);
    EXPECT_EQ(h.record_layout, 1);
    EXPECT_EQ(h.impedance_code, 16);
    // The period of 10000 ps becomes an interval of 10 ns, and the rate is its reciprocal, 0.1
    // samples per ns.
    EXPECT_FLOAT_EQ(h.sample_interval, 10.0f);
    EXPECT_FLOAT_EQ(h.sample_rate, 0.1f);
    // The field names don't match their sources: the driver's version goes into `board_options`,
    // and the driver's options go into `record_flags`.
    EXPECT_EQ(h.board_options, 0x0203);
    EXPECT_EQ(h.record_flags, 0x4080u);
    EXPECT_EQ(QxCardHeaderFlags(r), 8);
    r.board_type = 4;
    // Board type 4 adds 16 and 32 to the 8 that was there before. The 16 also depends on the
    // version: going from 0x0203 to 0x200 drops it and keeps the other two.
    EXPECT_EQ(QxCardHeaderFlags(r), 8 | 16 | 32);
    r.version = 0x200;
    EXPECT_EQ(QxCardHeaderFlags(r), 8 | 32);
}

// A factor with a code of its own gives that code, such as 20 giving 2 and 1000 giving 7, while
// one without a code is stored negated, as 3 giving -3. For 0x10001 the result is that of factor
// 1, so the bits above the low 16 don't count.
TEST(SigSaveHeader, GainCodes)
{
    struct Case {
        std::uint32_t span;
        std::uint32_t factor;
        std::int16_t code;
    } cases[] = {{2000, 1, 0},      {2000, 20, 2},   {2000, 1000, 7},
                 {2000, 3, -3},     {4000000, 2, 2},  // half span 2000000: x10 -> 20
                 {2000, 0x10001, 0}};
    for (const Case& c : cases) {
        QxBufferDescriptor d;
        d.inputSpan = c.span;
        d.impedCoupling = c.factor;
        EXPECT_EQ(QxHeaderGainCode(d), c.code) << c.span << " " << c.factor;
    }
}

TEST(SigSaveNames, SplitNamesAndConversions)
{
    QxSplitFileSaveParam p;
    p.baseFolder = "/data/run_CH%02d";
    p.directoryPrefix = "run_CH%02d";
    p.filePrefix = "AA%s%n%02d%x";  // only the first %02d is a conversion
    p.numberOfFiles = 120;
    // The other percent signs must survive as plain text. If the prefix were used as a printf
    // format, `%s` and `%n` would ask for arguments that nobody passes.
    p.FormatForChannel(3);
    EXPECT_EQ(p.baseFolder, "/data/run_CH03");
    EXPECT_EQ(p.directoryPrefix, "run_CH03");
    EXPECT_EQ(p.filePrefix, "AA%s%n03%x");
    p.filePrefix = "AA";
    std::string last, lastSep, number;
    EXPECT_EQ(ComposeSplitName(QxSplitName::Base, p, {}, 0, nullptr, last, lastSep), "/data/run_CH03/");
    EXPECT_EQ(ComposeSplitName(QxSplitName::Folder, p, {}, 1, nullptr, last, lastSep), "/data/run_CH03/Folder.00001");
    // The file number is padded to the digits of the total, here three for 120 files; a series of
    // four files gets names such as R-4. Folder numbers have five digits regardless. The folder
    // passed in already ends with a slash, though the Folder name above comes without one.
    EXPECT_EQ(ComposeSplitName(QxSplitName::File, p, "/data/run_CH03/Folder.00001/", 7, &number, last, lastSep),
              "/data/run_CH03/Folder.00001/AA-007.sig");
    EXPECT_EQ(number, "File 007 of 120");
    p.baseFolder = "/data//x\\";
    // Doubled separators are merged, a backslash becomes a slash, and exactly one slash ends the
    // base.
    EXPECT_EQ(ComposeSplitName(QxSplitName::Base, p, {}, 0, nullptr, last, lastSep), "/data/x/");
    // Sizes are cut down to whole units, not rounded: 1536 / 1024 is 1.5 and gives 1. Below 1024
    // there is no unit letter, but the space stays.
    EXPECT_EQ(QxFormatSaveSize(1536), "1 k");
    EXPECT_EQ(QxFormatSaveSize(3u << 20), "3 M");
    EXPECT_EQ(QxFormatSaveSize(std::uint64_t(5) << 30), "5 G");
    EXPECT_EQ(QxFormatSaveSize(12), "12 ");
}

// ---------------------------------------------------------------------------
// From the signal-buffer object

TEST(SigSaveObject, WholeAndCutSaves)
{
    const fs::path dir = FreshDir("object");
    SaveBuffer buffer;
    buffer.FillRamp(1000, 3, 200);
    ITarnBuffer* object = buffer.GetBufferObject();
    // Record 1 is made the current one, so its samples start at 10000. A cut that took record 0 by
    // mistake would start below that.
    object->put_CurrentRecord(1);

    QxSignalSaveRequest whole;
    whole.fileName = (dir / "whole.sig").string();
    ASSERT_TRUE(buffer.SaveToFile(whole));
    Loaded all(dir / "whole.sig");
    EXPECT_EQ(all.size, 1000);
    EXPECT_EQ(all.records, 3);

    // The object spans -200 us to 800 us at 1 us per sample. "window" therefore takes 100 samples
    // from index 200 of record 1, the first being 10200, and "clamped" gets all 1000 samples of
    // the record. "current" has its start after its finish, which, together with
    // `currentRecordOnly`, means the full record.
    struct Case {
        const char* name;
        double start, finish;
        bool currentOnly;
        LONG size;
        std::int32_t firstValue;
    } cases[] = {
        {"window", 0.0, 100e-6, false, 100, 10000 + 200},  // record 1 from the trigger
        {"current", 1.0, -1.0, true, 1000, 10000},         // the current record alone
        {"clamped", -1.0, 1.0, false, 1000, 10000},        // clamped to the record
        {"outside", 5.0, 6.0, false, 1000, 0},             // empty after clamping: whole object
    };
    for (const Case& c : cases) {
        QxSignalSaveRequest rq;
        rq.fileName = (dir / (std::string(c.name) + ".sig")).string();
        rq.start = c.start;
        rq.finish = c.finish;
        rq.currentRecordOnly = c.currentOnly;
        ASSERT_TRUE(buffer.SaveToFile(rq)) << c.name;
        Loaded l(rq.fileName);
        EXPECT_EQ(l.size, c.size) << c.name;
        ASSERT_FALSE(l.data.empty()) << c.name;
        EXPECT_EQ(l.data.front(), c.firstValue) << c.name;
        // A cut file holds one record. The window that is empty after clamping falls back to the
        // whole object and so keeps all three.
        EXPECT_EQ(l.records, std::string(c.name) == "outside" ? 3 : 1) << c.name;
    }
    // The live object is untouched.
    LONG size = 0, records = 0, current = 0;
    // A cut save must not leave the live object resized or on another record, since the buffer
    // goes on using it.
    object->get_Size(&size);
    object->get_Records(&records);
    object->get_CurrentRecord(&current);
    EXPECT_EQ(size, 1000);
    EXPECT_EQ(records, 3);
    EXPECT_EQ(current, 1);
}

TEST(SigSaveObject, FailedWriteLeavesThePreviousFile)
{
    const fs::path dir = FreshDir("failed");
    SaveBuffer buffer;
    buffer.FillRamp(100, 1, 10);
    QxSignalSaveRequest rq;
    rq.fileName = (dir / "keep.sig").string();
    ASSERT_TRUE(buffer.SaveToFile(rq));
    const std::string before = ReadAll(dir / "keep.sig");
    Told told;
    // The hook answers true for any path, so the next write fails. It stays set until it is
    // cleared, which is why it is reset right after the one save it is meant for.
    qx::setAtomicWriteFailureHookForTests([](const fs::path&) { return true; });
    // With a window set, the second save takes the path for cuts, whereas the file it must not
    // harm came from a whole save.
    rq.start = 0.0;
    rq.finish = 50e-6;
    EXPECT_FALSE(buffer.SaveToFile(rq));
    qx::setAtomicWriteFailureHookForTests(nullptr);
    EXPECT_EQ(ReadAll(dir / "keep.sig"), before);
    EXPECT_TRUE(told.has("Save channel operation failed"));
    // Nothing but the old file may remain, so a temporary file left over from the failed write
    // would show up here.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename(), "keep.sig");
}

// ---------------------------------------------------------------------------
// From card memory

TEST(SigSaveCard, UndecimatedWholeAndWindow)
{
    const fs::path dir = FreshDir("undecimated");
    // 10000 samples of memory, trigger at 3000, capture 2000..5999 (the
    // end address is the first address after it).
    FakeDeepCard card(10000, 3000, 6000, 1000, 4000);
    SaveBuffer buffer(&card, 1);
    Told told;

    QxUndecimatedSaveRequest whole;
    whole.fileName = (dir / "whole.sig").string();
    ASSERT_TRUE(buffer.SaveUndecimated(whole));
    EXPECT_FALSE(card.accessHeld);
    const std::string bytes = ReadAll(dir / "whole.sig");
    const sig::disk_file_header h = HeaderOf(bytes);
    // The header counts from the start of the saved part, not from the card's address 0: the
    // trigger is at 3000 - 2000 = 1000, and the last of the 4000 samples is at 3999. `depth` holds
    // the 3000 samples after the trigger.
    EXPECT_EQ(h.memory_size, 4000);
    EXPECT_EQ(h.trigger_address, 1000);
    EXPECT_EQ(h.end_address, 3999);
    EXPECT_EQ(h.depth, 3000);
    EXPECT_EQ(h.channel_mode, 2);
    EXPECT_EQ(h.record_layout, 0);
    ASSERT_EQ(bytes.size(), 512u + 4000 * 2);
    std::int16_t firstSample = 0, lastSample = 0;
    std::memcpy(&firstSample, bytes.data() + 512, 2);
    std::memcpy(&lastSample, bytes.data() + bytes.size() - 2, 2);
    EXPECT_EQ(firstSample, 2000);
    EXPECT_EQ(lastSample, 5999);

    // A window passing the end of the capture ends at its last sample.
    buffer.GetBufferObject()->put_Start(-10e-6);
    buffer.GetBufferObject()->put_Finish(100e-6);
    QxUndecimatedSaveRequest window;
    window.fileName = (dir / "window.sig").string();
    window.start = 1e-6;  // sample 100
    window.finish = 1.0;  // clamped to the object's finish, then to the capture
    ASSERT_TRUE(buffer.SaveUndecimated(window));
    const sig::disk_file_header w = HeaderOf(ReadAll(dir / "window.sig"));
    // The window starts 100 samples after the trigger, so the trigger lies before the first saved
    // sample and its address is negative.
    EXPECT_EQ(w.trigger_address, -100);
    EXPECT_EQ(w.memory_size, 2900);  // samples 100 .. 2999: 100 us at 10 ns passes the capture's end

    // Interleaved memory: each half padded to the 8192-byte block.
    card.record.board_type = 0x2000;
    ASSERT_TRUE(buffer.SaveUndecimated(whole));
    const std::string interleaved = ReadAll(dir / "whole.sig");
    EXPECT_EQ(HeaderOf(interleaved).channel_mode, 1);
    // The 4000 samples are split into two halves of 2000, which is 4000 bytes each. With 96 bytes
    // of padding a half has 4096, and the two together fill one block of 8192 bytes after the
    // header.
    EXPECT_EQ(interleaved.size(), 512u + 2 * (2000 * 2 + 96));

    // A name typed without its extension gets it, as every signal file does.
    QxUndecimatedSaveRequest bare;
    bare.fileName = (dir / "bare").string();
    ASSERT_TRUE(buffer.SaveUndecimated(bare));
    EXPECT_FALSE(fs::exists(dir / "bare"));
    // The card hasn't changed since the interleaved save, so the two files must be equal byte for
    // byte.
    EXPECT_EQ(ReadAll(dir / "bare.sig"), interleaved);
}

TEST(SigSaveCard, TooLargeIsRefusedAndNothingWritten)
{
    const fs::path dir = FreshDir("large");
    // 2^31 - 512 bytes of 16-bit samples fit; one more sample does not.
    const std::int32_t fits = (std::int32_t(1) << 30) - 256;
    // The limit includes the 512-byte header: 2^30 - 256 samples of two bytes plus the header make
    // exactly 2^31 bytes. The memory is larger than the record, so it is the file size that stops
    // this save.
    FakeDeepCard card(0x7fffffff, 0, 0, 0, fits + 1);
    SaveBuffer buffer(&card, 1);
    Told told;
    QxUndecimatedSaveRequest rq;
    rq.fileName = (dir / "big.sig").string();
    EXPECT_FALSE(buffer.SaveUndecimated(rq));
    EXPECT_TRUE(told.has("4 GS limit"));
    EXPECT_FALSE(fs::exists(dir / "big.sig"));
    EXPECT_FALSE(card.accessHeld);
}

// A transfer that fails keeps the previous file, and the user is told
// that the save failed.
TEST(SigSaveCard, FailedTransferKeepsThePreviousFileAndSaysSo)
{
    const fs::path dir = FreshDir("transfer");
    FakeDeepCard card(10000, 3000, 6000, 1000, 4000);
    SaveBuffer buffer(&card, 1);
    Told told;
    QxUndecimatedSaveRequest rq;
    rq.fileName = (dir / "keep.sig").string();
    ASSERT_TRUE(buffer.SaveUndecimated(rq));
    // The good save must be silent; otherwise the count of one message after the failed save would
    // prove nothing.
    ASSERT_TRUE(told.messages.empty());
    const std::string before = ReadAll(dir / "keep.sig");
    card.transfersBeforeFailure = 2;  // the chunk limit is 1000: the third chunk fails
    EXPECT_FALSE(buffer.SaveUndecimated(rq));
    EXPECT_EQ(ReadAll(dir / "keep.sig"), before);
    ASSERT_EQ(told.messages.size(), 1u);
    EXPECT_EQ(told.messages[0].first, IDS_SAVE_CHANNEL_FAILED);
}

// A wait dialog whose user cancels at the n-th look at Cancel.
struct CancelAfter : IQxWaitDialog {
    int steps;
    explicit CancelAfter(int n) : steps(n) {}
    void SetPercent(std::int32_t) override {}
    void SetText(const std::string&) override {}
    // False means Cancel. With n = 2 the first look leaves 1 and goes on, the second reaches 0 and
    // cancels, and any later look cancels too.
    bool PumpMessages() override { return --steps > 0; }
    void CloseDialog() override {}
    void SetCancelFlag(QxContinueFlag) override {}
    bool PostToUiThread(std::function<void()> work) override
    {
        work();
        return true;
    }
};

// A wait window whose user cancels at the given report.
struct CancellingRunner final : IQxWaitRunner {
    int cancelAt;
    explicit CancellingRunner(int n) : cancelAt(n) {}
    bool RunWithWaitDialog(const std::string&, const std::string&, const QxWaitJob& job) override
    {
        // Each job gets a fresh countdown and runs on the calling thread, so the looks at Cancel
        // fall at the same points in every run. The job's own result is passed on, which makes a
        // cancelled save return false.
        CancelAfter progress(cancelAt);
        return job(progress);
    }
};

TEST(SigSaveCard, CancelDiscardsTheFile)
{
    const fs::path dir = FreshDir("cancel");
    FakeDeepCard card(10000, 3000, 6000, 1000, 4000);
    SaveBuffer buffer(&card, 1);
    // The user cancels at the second report.
    CancellingRunner runner(2);
    QxUndecimatedSaveRequest rq;
    rq.fileName = (dir / "cancelled.sig").string();
    rq.showProgress = true;
    rq.waitRunner = &runner;
    Told told;
    EXPECT_FALSE(buffer.SaveUndecimated(rq));
    // Not even a temporary file may stay behind, although some of the four chunks had been read by
    // the time of the cancel.
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_TRUE(told.messages.empty()) << "the user chose Cancel: nothing to tell";
}

TEST(SigSaveCard, AllRecordsAndOneRecord)
{
    const fs::path dir = FreshDir("records");
    // Trigger and end are 0 here because with several records the addresses come from the record
    // number, through GetTriggerAddress.
    FakeDeepCard card(20000, 0, 0, 100, 1000);
    card.record.multiple_record = 1;
    card.records = 4;
    SaveBuffer buffer(&card, 1);
    QxUndecimatedSaveRequest all;
    all.fileName = (dir / "all.sig").string();
    ASSERT_TRUE(buffer.SaveUndecimated(all));
    const sig::disk_file_header h = HeaderOf(ReadAll(dir / "all.sig"));
    // Last trigger 3100 + 2 x step 0 + depth 1000.
    EXPECT_EQ(h.memory_size, 4101);
    // The end address is 3100 + 1000 = 4100. It counts as the last sample, so the size is one
    // more, 4101.
    EXPECT_EQ(h.end_address, 4100);
    EXPECT_EQ(h.record_layout, 1);
    EXPECT_EQ(h.channel_mode, 2);
    EXPECT_EQ(h.depth, 1000);

    QxUndecimatedSaveRequest one;
    one.fileName = (dir / "one.sig").string();
    one.currentRecordOnly = true;
    ASSERT_TRUE(buffer.SaveUndecimated(one));
    const std::string bytes = ReadAll(dir / "one.sig");
    const sig::disk_file_header r = HeaderOf(bytes);
    EXPECT_EQ(r.memory_size, 1000);
    EXPECT_EQ(r.trigger_address, 100);
    // A single record is written like a plain capture: `depth` is the part after the trigger, 1000
    // - 100 = 900, whereas the file with all records holds the full 1000.
    EXPECT_EQ(r.depth, 900);
    EXPECT_EQ(r.record_layout, 0);
    std::int16_t first = 0;
    std::memcpy(&first, bytes.data() + 512, 2);
    EXPECT_EQ(first, 100);  // record 1's trigger address
}

// ---------------------------------------------------------------------------
// Split series

TEST(SigSaveSplit, SeriesNumbersAndComments)
{
    const fs::path dir = FreshDir("split");
    // 1200 samples captured: 120 files of 10 samples, 50 per folder.
    FakeDeepCard card(100000, 5000, 5900, 300, 1200);
    SaveBuffer buffer(&card, 1);
    QxSplitFileSaveParam p;
    p.baseFolder = (dir / "base").string() + "/";
    p.filePrefix = "AA";
    // File n goes to folder (n - 1) / 50 + 1, so file 50 is the last in the first folder, file 51
    // opens the second and file 120 lands in the third.
    p.filesPerFolder = 50;
    p.samplesPerFile = 10;
    p.numberOfFiles = 120;
    p.comment = "run";
    p.addFileNumber = true;
    ASSERT_TRUE(buffer.SaveSplitFiles(p, nullptr));
    EXPECT_TRUE(fs::exists(dir / "base/Folder.00001/AA-001.sig"));
    EXPECT_TRUE(fs::exists(dir / "base/Folder.00002/AA-051.sig"));
    EXPECT_TRUE(fs::exists(dir / "base/Folder.00003/AA-120.sig"));
    EXPECT_FALSE(fs::exists(dir / "base/Folder.00004"));
    const sig::disk_file_header h7 = HeaderOf(ReadAll(dir / "base/Folder.00001/AA-007.sig"));
    EXPECT_EQ(std::string(sig::fieldText(h7.comment)), "run, File 007 of 120");
    // File 7 starts 240 samples before the trigger, so the trigger lies at 240 in a file of 10
    // samples. The address may point past the file's own end.
    EXPECT_EQ(h7.trigger_address, 300 - 60);  // first = -300 + 6 x 10
    EXPECT_EQ(h7.memory_size, 10);

    // The same base again: the earlier series stays whole; the save stops
    // before it writes anything and says why.
    Told told;
    // The new comment serves as a marker: any file that the second series overwrote would read
    // "again" instead of "run".
    p.comment = "again";
    EXPECT_FALSE(buffer.SaveSplitFiles(p, nullptr));
    ASSERT_EQ(told.messages.size(), 1u);
    EXPECT_EQ(told.messages[0].second, "Could not create folder " + (dir / "base/Folder.00001").string() +
                                           ": it exists already (an earlier series, which is kept). Abandoning save.");
    EXPECT_EQ(std::string(sig::fieldText(HeaderOf(ReadAll(dir / "base/Folder.00003/AA-120.sig")).comment)),
              "run, File 120 of 120");
    EXPECT_EQ(std::string(sig::fieldText(HeaderOf(ReadAll(dir / "base/Folder.00001/AA-001.sig")).comment)),
              "run, File 001 of 120");

    // A folder that truly cannot be made: the message names it and says why;
    // the files written before stay.
    p.baseFolder = (dir / "other").string() + "/";
    // The base folder may exist already; what must be new are the numbered folders inside it.
    // Folder.00002 is taken by a plain file, so the first 50 files are written before the save
    // stops.
    fs::create_directories(dir / "other");
    std::ofstream(dir / "other/Folder.00002", std::ios::binary) << "in the way";
    EXPECT_FALSE(buffer.SaveSplitFiles(p, nullptr));
    ASSERT_EQ(told.messages.size(), 2u);
    EXPECT_EQ(told.messages[1].second, "Could not create folder " + (dir / "other/Folder.00002").string() +
                                           ": a file of that name is in the way. Abandoning save.");
    EXPECT_TRUE(fs::exists(dir / "other/Folder.00001/AA-050.sig"));

    // A base folder below a file: the system's reason.
    p.baseFolder = (dir / "other/Folder.00002/deeper").string() + "/";
    EXPECT_FALSE(buffer.SaveSplitFiles(p, nullptr));
    ASSERT_EQ(told.messages.size(), 3u);
    // This part of the message is the POSIX text for a path that runs through a file.
    EXPECT_EQ(told.messages[2].second, "Could not create folder " +
                                           (dir / "other/Folder.00002/deeper/Folder.00001").string() +
                                           ": Not a directory. Abandoning save.");
}

// Cancel while a long file of a series is written (between two of its
// chunks): the save stops at once, that file is not left behind, and
// nothing is told (the user chose it).
TEST(SigSaveSplit, CancelInsideALongFileStopsAndLeavesNoPartOfIt)
{
    const fs::path dir = FreshDir("splitcancel");
    FakeDeepCard card(10000, 3000, 6000, 1000, 4000);
    SaveBuffer buffer(&card, 1);
    // Once before the file, once after its first chunk, then Cancel.
    CancellingRunner runner(3);
    QxSplitFileSaveParam p;
    p.baseFolder = (dir / "base").string() + "/";
    p.filePrefix = "L";
    p.filesPerFolder = 5;
    // A file of 3000 samples takes three chunks of at most 1000, so the third look at Cancel falls
    // inside the first file, not between two files.
    p.samplesPerFile = 3000;
    p.numberOfFiles = 2;
    Told told;
    EXPECT_FALSE(buffer.SaveSplitFiles(p, &runner));
    EXPECT_TRUE(told.messages.empty());
    // The numbered folder itself was made before the cancel and stays, but it holds neither the
    // file nor a temporary one.
    EXPECT_TRUE(fs::is_empty(dir / "base/Folder.00001"));
    EXPECT_FALSE(card.accessHeld);
}

// While a series is written, the channel's readers (the displays'
// brackets, a derived channel's worker) take the buffer shared at once, and
// the worker's transfer, which takes it exclusively, is kept out until the
// series is written: every file is of one capture.
TEST(SigSaveSplit, ReadersGoOnWhileTheSeriesKeepsTheTransferOut)
{
    const fs::path dir = FreshDir("splitreaders");
    FakeDeepCard card(100000, 5000, 5900, 300, 1200);
    SaveBuffer buffer(&card, 1);
    // Between two files the series' window looks at Cancel: there another
    // thread takes the buffer as a reader and as the transfer would.
    struct Probing final : IQxWaitRunner {
        SaveBuffer& buffer;
        std::vector<std::pair<bool, bool>> taken;  // shared, exclusive
        explicit Probing(SaveBuffer& b) : buffer(b) {}
        bool RunWithWaitDialog(const std::string&, const std::string&, const QxWaitJob& job) override
        {
            struct Window final : CancelAfter {
                Probing& owner;
                // The countdown of the base class plays no part here, since PumpMessages is
                // replaced and never cancels; the number is only what its constructor asks for.
                explicit Window(Probing& o) : CancelAfter(1 << 30), owner(o) {}
                bool PumpMessages() override
                {
                    std::pair<bool, bool> got;
                    // The tries must come from another thread, because the series itself runs on
                    // this one and holds the lock. They wait zero time: a blocking try would hang,
                    // as the series can't go on to release the lock until this thread is joined.
                    std::thread([&] {
                        got.first = owner.buffer.Lock(kQxLockShared, std::chrono::milliseconds::zero());
                        // The shared lock is given back before the exclusive one is tried, or the
                        // probe would be kept out by its own hold.
                        if (got.first)
                            owner.buffer.Unlock(kQxLockShared);
                        got.second = owner.buffer.Lock(kQxLockExclusive, std::chrono::milliseconds::zero());
                        if (got.second)
                            owner.buffer.Unlock(kQxLockExclusive);
                    }).join();
                    owner.taken.push_back(got);
                    return true;
                }
            } window(*this);
            return job(window);
        }
    } runner(buffer);
    QxSplitFileSaveParam p;
    p.baseFolder = (dir / "base").string() + "/";
    p.filePrefix = "R";
    p.filesPerFolder = 2;
    p.samplesPerFile = 100;
    p.numberOfFiles = 4;
    Told told;
    ASSERT_TRUE(buffer.SaveSplitFiles(p, &runner));
    EXPECT_TRUE(told.messages.empty());
    EXPECT_TRUE(fs::exists(dir / "base/Folder.00002/R-4.sig"));
    // The first look comes as the job takes its lock, the others while it
    // holds it.
    ASSERT_GE(runner.taken.size(), 5u);
    for (std::size_t i = 1; i < runner.taken.size(); ++i) {
        EXPECT_TRUE(runner.taken[i].first) << "look " << i;
        EXPECT_FALSE(runner.taken[i].second) << "look " << i;
    }
    // The series over, the transfer gets the buffer.
    bool transfer = false;
    std::thread([&] {
        transfer = buffer.Lock(kQxLockExclusive, std::chrono::milliseconds::zero());
        if (transfer)
            buffer.Unlock(kQxLockExclusive);
    }).join();
    EXPECT_TRUE(transfer);
}

TEST(SigSaveSplit, HostileParameters)
{
    const fs::path dir = FreshDir("hostile");
    FakeDeepCard card(100000, 5000, 5900, 300, 1200);
    SaveBuffer buffer(&card, 1);
    struct Case {
        const char* name;
        std::int32_t perFolder, samples, files;
        bool ok;
    } cases[] = {
        {"nofiles", 5, 10, 0, false},
        {"negativefiles", 5, 10, -4, false},
        {"zerosamples", 5, 0, 3, false},
        {"zeroperfolder", 0, 10, 3, true},  // taken as 1 per folder
    };
    Told told;
    for (const Case& c : cases) {
        QxSplitFileSaveParam p;
        // This base has no slash at its end, unlike in the other split tests; the path checked
        // after the loop shows that one is added.
        p.baseFolder = (dir / c.name).string();
        p.filePrefix = "F";
        p.filesPerFolder = c.perFolder;
        p.samplesPerFile = c.samples;
        p.numberOfFiles = c.files;
        EXPECT_EQ(buffer.SaveSplitFiles(p, nullptr), c.ok) << c.name;
        EXPECT_FALSE(card.accessHeld) << c.name;
    }
    // With one file per folder, the third file gets a third folder. The zero has to be replaced
    // before the folder number is worked out, which divides by the files per folder.
    EXPECT_TRUE(fs::exists(dir / "zeroperfolder/Folder.00003/F-3.sig"));
}

}  // namespace
