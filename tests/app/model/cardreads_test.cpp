// Record addresses and card-memory reads against the scripted driver: a
// small circular memory (1024 samples) so that wrap-around is easy to reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "platform/com/com.h"
#include "tests/app/model/support/capture_rig.h"

using qxtest::FakeCard;
using qxtest::ScriptedDriver;

namespace {

constexpr std::uint32_t kDepth = 1024;

class ReadsTest : public ::testing::Test {
protected:
    void SetUp() override { qxtest::SetRigApplication(false); }

    // The control with `post` samples after the trigger and `pre` before.
    IDirectQuillscanControl& Build(std::uint32_t post = 200, std::uint32_t pre = 100, bool multipleRecord = false)
    {
        IDirectQuillscanControl& c = card.BuildControl();
        Edit(c, [&](tarn_driver_info_type& d) {
            d.trigger_depth = post;
            d.multiple_record = multipleRecord ? 1 : 0;
        });
        c.SetPreTriggerSize(static_cast<int>(pre));
        c.PrepareAcquisition();
        return c;
    }
    template <class F>
    static void Edit(IDirectQuillscanControl& c, F&& edit)
    {
        tarn_driver_info_type d{};
        c.GetControlDesc(&d, 1);
        edit(d);
        c.SetControlDesc(&d);
    }
    // A single capture whose addresses the driver answers.
    void Capture(IDirectQuillscanControl& c, std::uint32_t t, std::uint32_t s, std::uint32_t e)
    {
        driver.SetAddresses(t, s, e);
        c.CalcAddr();
    }
    // The ramp value (relative to the zero code -1) of channel 1 at an address.
    std::int32_t Ramp(std::int64_t address, int channel = 1) const
    {
        return driver.SampleAt(1, channel, static_cast<std::uint32_t>(address)) + 1;
    }

    ScriptedDriver driver{1, kDepth};
    QxAppContext context;
    std::unique_ptr<qxtest::AbortSinkLog> log;  // outlives the controls' windows
    FakeCard card{1, &context};
};

}  // namespace

TEST_F(ReadsTest, SingleCaptureWindowsAreTrimmedToThePreTriggerDepthAcrossTheWrap)
{
    IDirectQuillscanControl& c = Build(200, 100);
    struct Case {
        std::uint32_t t, s, e;
        std::int32_t pre, length;
    };
    const Case cases[] = {
        {500, 100, 700, 100, 300},   // start far before the trigger: trimmed to 100
        {500, 450, 700, 50, 250},    // start within 100: kept
        {50, 900, 250, 100, 300},    // wrapped, far: trimmed across the wrap
        {50, 1000, 250, 74, 274},    // wrapped, within
        {500, 400, 549, 100, 150},   // the end comes before the post-trigger depth
        {1023, 1000, 1022, 23, 23},  // ends at the trigger: (m - t + 1 + e) mod m = 0
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.t << " " << k.s << " " << k.e);
        Capture(c, k.t, k.s, k.e);
        EXPECT_EQ(c._GetDeltaTrigger(), k.pre);
        EXPECT_EQ(c.GetRecordDepth(), k.length);
        EXPECT_EQ(c.GetTriggerAddress(1, 1), k.t);
        EXPECT_EQ(c.GetCapturedRecordCount(), 1);
    }
    // Beyond the table: the usable pre-trigger length, as the reads always had it.
    EXPECT_EQ(c.GetTriggerAddress(2, 1), c._GetDeltaTrigger());
    EXPECT_EQ(c.GetTriggerAddress(1, 3), c._GetDeltaTrigger());
}

TEST_F(ReadsTest, ANonsenseDriverGivesAnEmptyCaptureNeverARead)
{
    IDirectQuillscanControl& c = Build();
    Capture(c, 5000, 100, 300);  // a trigger outside memory
    EXPECT_EQ(c.GetRecordDepth(), 0);
    std::int32_t s = -100, f = 1, l = 300, k = 1;
    EXPECT_EQ(c.ClampReadWindow(s, f, l, k), E_FAIL);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(k, 1);

    // A transfer that places the samples outside the read buffer.
    Capture(c, 500, 400, 700);
    driver.SetTransferOffset(1 << 20);
    std::vector<std::int32_t> out(300);
    EXPECT_LT(c.ReadRecords(1, out.data(), -100, 1, 300, 1), 0);
    driver.SetTransferOffset(0);

    // No memory at all.
    driver.SetDepth(0);
    c.ConfChanged();
    c.PrepareAcquisition();
    Capture(c, 0, 0, 0);
    EXPECT_EQ(c.GetRecordDepth(), 0);
    EXPECT_LT(c.ReadRecords(1, out.data(), 0, 1, 10, 1), 0);
    EXPECT_LT(c.ReadChannelSamples(1, 0, 10, out.data()), 0);
}

TEST_F(ReadsTest, ClampReadWindowBoundsRecordsAndWindowAndTellsWhetherItChanged)
{
    IDirectQuillscanControl& c = Build(200, 100);
    std::int32_t s = 0, f = 1, l = 10, k = 1;
    // Nothing captured yet.
    EXPECT_EQ(c.ClampReadWindow(s, f, l, k), E_FAIL);
    Capture(c, 500, 100, 700);  // 100 before, 200 after
    s = -100, f = 1, l = 300, k = 1;
    EXPECT_EQ(c.ClampReadWindow(s, f, l, k), 0);
    s = -100, f = 0, l = 300, k = 1;
    EXPECT_EQ(c.ClampReadWindow(s, f, l, k), 1);
    EXPECT_EQ(f, 1);
    s = -150, f = 1, l = 100, k = 5;
    EXPECT_EQ(c.ClampReadWindow(s, f, l, k), 1);
    EXPECT_EQ(s, -100);
    EXPECT_EQ(l, 50);  // the window's end (-51) stays; its start moves up
    EXPECT_EQ(k, 1);
    s = 50, f = 1, l = 1, k = 1;  // a one-sample window is empty by the rule
    EXPECT_EQ(c.ClampReadWindow(s, f, l, k), E_FAIL);
}

TEST_F(ReadsTest, HorizontalAveragingSumsGroupsAndScalesTheLastPartialGroup)
{
    IDirectQuillscanControl& c = Build();
    card.SetSuperRes(true, 4);
    c.__SetupHorizontalAveraging();
    std::vector<std::int32_t> out(4, -7);
    ASSERT_EQ(c.ReadChannelSamples(1, 100, 10, out.data()), 0);
    const std::int32_t a = Ramp(100);
    EXPECT_EQ(out[0], 4 * a + 6);             // a + (a+1) + (a+2) + (a+3)
    EXPECT_EQ(out[1], 4 * a + 22);            // samples 4..7
    EXPECT_EQ(out[2], (2 * a + 17) * 4 / 2);  // samples 8 and 9, doubled
    EXPECT_EQ(out[3], -7);                    // nothing past the groups
    EXPECT_EQ(c.GetTriggerState() & Averaged, Averaged);

    // Clamping with averaging counts in groups.
    Capture(c, 500, 100, 700);
    std::int32_t s = -100, f = 1, l = 300, k = 1;
    c.ClampReadWindow(s, f, l, k);
    EXPECT_EQ(s, -25);
    EXPECT_EQ(l, 75);
}

TEST_F(ReadsTest, ReadRecordsWritesRecordsOneAfterAnotherAndChannelTwoOfASingleChannelCaptureNothing)
{
    driver.SetRecordLayout(300, 50, 150);
    driver.SetRecordsFitting(3);
    IDirectQuillscanControl& c = Build(150, 50, true);
    c.SetAcqNum(3);
    c.PrepareAcquisition();
    c.CalcAddr();
    ASSERT_EQ(c.GetCapturedRecordCount(), 3);
    EXPECT_EQ(c.GetRecordDepth(), 200);
    std::vector<std::int32_t> out(3 * 20);
    ASSERT_EQ(c.ReadRecords(1, out.data(), -10, 1, 20, 3), 0);
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(out[std::size_t(r * 20 + i)], Ramp(r * 300 + 50 - 10 + i)) << r << " " << i;

    Edit(c, [](tarn_driver_info_type& d) { d.mode = 1; });
    c.PrepareAcquisition();
    std::vector<std::int32_t> untouched(20, 99);
    EXPECT_EQ(c.ReadRecords(2, untouched.data(), 0, 1, 20, 1), 0);
    EXPECT_EQ(untouched, std::vector<std::int32_t>(20, 99));
}

TEST_F(ReadsTest, AWindowLongerThanTheReadBufferIsReadInChunksThatEqualADirectRead)
{
    // A deep-memory budget of 100 samples: the read buffers hold 100.
    QxApp().bufferSize.store(400);
    IDirectQuillscanControl& c = Build(300, 200);
    Capture(c, 300, 1000, 600);  // wrapped: 200 before the trigger, 300 after
    ASSERT_EQ(c.GetRecordDepth(), 500);
    std::vector<std::int32_t> out(500);
    ASSERT_EQ(c.ReadRecords(1, out.data(), -200, 1, 500, 1), 0);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(out[std::size_t(i)], Ramp(100 + i)) << i;
}

TEST_F(ReadsTest, DecimatedReadsGiveMinimumAndMaximumPerGroupAcrossChunks)
{
    QxApp().bufferSize.store(400);  // chunks of at most 100 samples
    IDirectQuillscanControl& c = Build(300, 200);
    ASSERT_TRUE(c.IsDecimated());
    driver.SetAddresses(300, 1000, 600);
    c.CalcAddr();
    std::int32_t pre = 0, length = 0;
    EXPECT_EQ(c.GetRecordWindow(1, 1, pre, length), 300);
    ASSERT_EQ(pre, 200);
    ASSERT_EQ(length, 500);

    struct Case {
        std::int32_t group;
        int method;
    };
    for (const Case k : {Case{7, 0}, Case{7, 1}, Case{250, 0}, Case{1000, 0}, Case{0, 0}}) {
        SCOPED_TRACE(testing::Message() << "group " << k.group << " method " << k.method);
        const std::int64_t g = std::max(k.group, 1);
        const std::int64_t groups = (500 + g - 1) / g;
        const int per = k.method == 0 ? 2 : 1;
        std::vector<std::int32_t> out(std::size_t(groups * per + 3), -1);
        ASSERT_EQ(c.ReadDecimated(1, out.data(), groups * per, 1, k.group, k.method), 0);
        for (std::int64_t i = 0; i < groups; ++i) {
            const std::int64_t first = 100 + i * g;
            const std::int64_t last = std::min<std::int64_t>(first + g, 600) - 1;
            if (k.method == 0) {
                EXPECT_EQ(out[std::size_t(2 * i)], Ramp(first)) << i;
                EXPECT_EQ(out[std::size_t(2 * i + 1)], Ramp(last)) << i;
            } else {
                EXPECT_EQ(out[std::size_t(i)], Ramp(first)) << i;
            }
        }
        EXPECT_EQ(out[std::size_t(groups * per)], -1);  // the capacity holds
    }
    // A short capacity stops the read there.
    std::vector<std::int32_t> small(5, -1);
    ASSERT_EQ(c.ReadDecimated(1, small.data(), 3, 1, 7, 0), 0);
    EXPECT_EQ(small[3], -1);
    // An abort ends the read.
    c.Abort();
    std::vector<std::int32_t> out(200);
    EXPECT_EQ(c.ReadDecimated(1, out.data(), 200, 1, 7, 0), E_FAIL);
}

// The minimum/maximum (and every n-th) read gives what a plain loop over the
// record's codes gives, for codes over the whole range of their width
// (signed and unsigned 16-bit, unsigned 8-bit), every group size around the
// vector width and the chunk size, and groups running across chunks.
TEST_F(ReadsTest, DecimatedReadsEqualAPlainLoopOverTheCodes)
{
    QxApp().bufferSize.store(400);  // chunks of at most 100 samples
    driver.SetSignal(ScriptedDriver::Signal::Noise);
    const struct {
        std::uint16_t bits;
        std::int32_t zero;
    } formats[] = {{16, -1}, {16, 0}, {16, 32768}, {8, 128}};
    for (const auto& f : formats) {
        SCOPED_TRACE(testing::Message() << f.bits << " bits, zero code " << f.zero);
        driver.SetSampleBits(f.bits);
        driver.SetZeroCode(f.zero);
        IDirectQuillscanControl& c = Build(300, 200);
        ASSERT_TRUE(c.IsDecimated());
        Capture(c, 300, 1000, 600);
        std::int32_t pre = 0, length = 0;
        ASSERT_EQ(c.GetRecordWindow(1, 1, pre, length), 300);
        ASSERT_EQ(length, 500);
        // The record's codes as the card holds them, less the zero code.
        std::vector<std::int32_t> codes;
        for (std::uint32_t a = 100; a < 600; ++a) {
            const std::int16_t raw = driver.SampleAt(1, 1, a);
            const std::int32_t code = f.bits <= 8  ? std::int32_t(std::uint8_t(raw))
                                      : f.zero < 1 ? std::int32_t(raw)
                                                   : std::int32_t(std::uint16_t(raw));
            codes.push_back(code - f.zero);
        }
        for (const std::int32_t group : {1, 2, 7, 8, 9, 15, 16, 17, 33, 99, 100, 101, 499, 500, 501}) {
            for (const int method : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "group " << group << " method " << method);
                std::vector<std::int32_t> expected;
                for (std::size_t i = 0; i < codes.size(); i += std::size_t(group)) {
                    const auto b = codes.begin() + std::ptrdiff_t(i);
                    const auto e = codes.begin() + std::ptrdiff_t(std::min(codes.size(), i + std::size_t(group)));
                    if (method == 0) {
                        expected.push_back(*std::min_element(b, e));
                        expected.push_back(*std::max_element(b, e));
                    } else {
                        expected.push_back(*b);
                    }
                }
                std::vector<std::int32_t> out(expected.size() + 1, -7);
                ASSERT_EQ(c.ReadDecimated(1, out.data(), std::int64_t(expected.size()), 1, group, method), 0);
                EXPECT_EQ(out.back(), -7);
                out.pop_back();
                ASSERT_EQ(out, expected);
            }
        }
        card.DestroyControls();
    }
}

TEST_F(ReadsTest, EightBitSamplesAreReadAsUnsignedBytesAgainstTheirZeroCode)
{
    driver.SetSampleBits(8);
    driver.SetZeroCode(128);
    IDirectQuillscanControl& c = Build();
    std::vector<std::int32_t> out(300);
    ASSERT_EQ(c.ReadChannelSamples(1, 250, 300, out.data()), 0);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(out[std::size_t(i)], ((250 + i) & 0xFF) - 128) << i;
}

TEST_F(ReadsTest, BoardsWithoutTransferBufferAreReadSampleBySample)
{
    driver.SetBoardType(512);
    IDirectQuillscanControl& c = Build();
    std::vector<std::int32_t> out(40);
    ASSERT_EQ(c.ReadChannelSamples(2, kDepth - 20, 40, out.data()), 0);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(out[std::size_t(i)], Ramp((kDepth - 20 + i) % kDepth, 2)) << i;
    EXPECT_EQ(driver.CallsOf("tarn_transfer_buffer_3").size(), 0u);
}

TEST_F(ReadsTest, TimeStampReadsAreBoundedByTheRecordsHeld)
{
    driver.SetTimeStampUnit(1, 5);
    driver.SetRecordLayout(300, 50, 150);
    driver.SetRecordsFitting(3);
    IDirectQuillscanControl& c = Build(150, 50, false);
    ASSERT_TRUE(c.HasTimeStampBoard());
    EXPECT_EQ(c.ReadTimeStampCount(), 5);
    std::vector<std::uint8_t> stamps(5 * 8);
    // Single record: five events, but one record held.
    ASSERT_EQ(c.ReadTimeStamps(1, 5, stamps.data()), 0);
    EXPECT_EQ(driver.LastTimeStampBytes(), 8u);

    Edit(c, [](tarn_driver_info_type& d) { d.multiple_record = 1; });
    c.SetAcqNum(3);
    c.PrepareAcquisition();
    EXPECT_EQ(c.ReadTimeStamps(1, 2, stamps.data()), E_FAIL);
    ASSERT_EQ(c.ReadTimeStamps(1, 3, stamps.data()), 0);
    EXPECT_EQ(driver.LastTimeStampBytes(), 24u);
}

TEST_F(ReadsTest, ALongDecimatedReadShowsItsProgressInPercentAndClosesTheWindow)
{
    log = std::make_unique<qxtest::AbortSinkLog>(context, qxtest::AbortSinkLog::Answer::WaitForClose);
    QxApp().bufferSize.store(400);  // chunks of 100 samples: five for the record
    QxApp().abortDelay.store(-1);   // progress from the third chunk on
    IDirectQuillscanControl& c = Build(300, 200);
    Capture(c, 300, 1000, 600);
    std::vector<std::int32_t> out(200);
    ASSERT_EQ(c.ReadDecimated(1, out.data(), 200, 1, 5, 0), 0);
    EXPECT_EQ(log->Shows(), 1);
    EXPECT_EQ(log->LastTotal(), -100);
    EXPECT_GE(log->LastElapsed(), 40);  // percent done when it was shown
    ASSERT_TRUE(qxtest::WaitUntil([&] { return log->Answers() == 1; }));
    EXPECT_GE(log->Closes() + log->RefusedOpens(), 1);
}
