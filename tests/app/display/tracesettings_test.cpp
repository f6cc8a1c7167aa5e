// The "Trace %02d" composite: a save read back by a restore, the defaults
// of missing keys, the waveform-parameter choices of the display's range.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/core/settings.h"
#include "tests/app/display/trace_fixture.h"
#include "tests/app/model/support/restore_report.h"
#include "tests/support/test_home.h"

namespace {

using namespace qxtest;

struct TraceSettings : TraceFixture {
    // The channel number picks the composite: 3 gives the "Trace 03" section and the "Ch 03" name
    // that the tests' texts use.
    TraceSettings()
    {
        Load({}, {0, 0, 0, 0});
        buffer.GetBufferObject()->put_Start(-0.01);
        buffer.GetBufferObject()->put_Finish(0.01);
        channel.SetNumber(3);
    }

    // Writes the trace's composite into a setup file; returns its text.
    std::string Save()
    {
        // This local configuration hides the member of the same name, so saving leaves alone
        // whatever an earlier Read() holds.
        QxSetupConfiguration config(file.string(), "Application");
        auto* d = new QxCompositeSettingValue("Display 00", &config.Root());
        trace().SaveSettings(*d);
        EXPECT_TRUE(config.Write());
        // Binary mode keeps the "\r\n" line ends that the tests search for.
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Declares 61 trace composites and reads the file (or the given text).
    QxCompositeSettingValue& Read(const std::string* text = nullptr)
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the configuration reads the file.
        if (text)
            std::ofstream(file, std::ios::binary) << *text;
        // Replaces the configuration of an earlier call, so use a returned reference only until
        // the next Read().
        config = std::make_unique<QxSetupConfiguration>(file.string(), "Application");
        auto* d = new QxCompositeSettingValue("Display 00", &config->Root());
        // The composites have to be declared before config->Read(), which fills in what is
        // declared. The bound is inclusive: indices 0 to 60.
        for (std::int32_t i = 0; i <= QxTrace::kMaxTraceIndex; ++i)
            QxTrace::DeclareSettings(*d, i);
        config->Read();
        return *d;
    }
    // Registers a range on the trace and returns it. Tests of the WFP keys call this before saving
    // or restoring, because without a range the trace writes none of those keys.
    qx::ComPtr<IRange> Range()
    {
        trace().RegisterDisplayRange(-0.001, 0.001);
        return trace().GetDisplayRange();
    }
    // Returns -1 when the range has no parameter of that number, so a missing parameter matches
    // neither 0 nor 1.
    LONG Checked(IRange* range, std::int32_t number)
    {
        LONG c = -1;
        if (qx::ComPtr<ITarnParameter> p = Parameter(range, number))
            p->get_Checked(&c);
        return c;
    }

    std::filesystem::path file = freshDir("tracesettings") / "setup.ini";
    std::unique_ptr<QxSetupConfiguration> config;
    RecordingRestoreReport report;
};

TEST_F(TraceSettings, ASavedTraceIsRestoredAsItWas)
{
    qx::ComPtr<IRange> range = Range();
    ASSERT_TRUE(range);
    // Parameter n is bit n - 1 of the saved mask: 1 and 3 give 1 + 4 = 5, the "WFP Param=5"
    // expected below.
    Parameter(range.get(), 1)->put_Checked(1);
    Parameter(range.get(), 3)->put_Checked(1);
    range->put_CalculateReferencesMethod(crmHistogram);
    // References are fractions here but whole percentages in the file: 0.9 is saved as 90.
    range->put_Reference(rtHighReference, 0.9);
    trace().SetVerticalScale(0.5);
    trace().SetVerticalPosition(1.5f);
    trace().SetDrawStyle(QxTrace::kDrawMean);
    trace().SetConnectDots(false);
    trace().SetPenWidth(2);
    trace().SetPenStyle(3);
    channel.SetColor(0x00123456, false);
    channel.SetPrintColor(0x00654321);
    const std::string text = Save();
    EXPECT_NE(text.find("[Application\\Display 00\\Trace 03]"), std::string::npos);
    EXPECT_NE(text.find("ChannelName=Ch 03"), std::string::npos) << text;
    // The line end is part of the search, so that a longer number such as 50 would not match.
    EXPECT_NE(text.find("WFP Param=5\r\n"), std::string::npos);
    EXPECT_NE(text.find("WFP Method=1\r\n"), std::string::npos);
    EXPECT_NE(text.find("WFP Ref High=90\r\n"), std::string::npos);
    EXPECT_NE(text.find("DrawStyle=0\r\n"), std::string::npos);

    // Everything back to other values, then restored from the file.
    Parameter(range.get(), 1)->put_Checked(0);
    // Each of these differs from its saved value, so a restore that did nothing would fail the
    // checks. RestoreDefault() is called for the trace's own settings; the range and the channel
    // colour are changed by hand.
    Parameter(range.get(), 3)->put_Checked(0);
    range->put_CalculateReferencesMethod(crmMinMax);
    range->put_Reference(rtHighReference, 0.5);
    trace().RestoreDefault({"Trace", "All", nullptr, QxTrace::kIdAll});
    channel.SetColor(0, false);
    QxCompositeSettingValue& d = Read();
    EXPECT_EQ(QxTrace::GetLastSavedTraceIndex(d), 3);
    trace().RestoreSettings(d);
    EXPECT_FLOAT_EQ(static_cast<float>(trace().GetVerticalScale()), 0.5f);
    EXPECT_FLOAT_EQ(trace().GetVerticalPosition(), 1.5f);
    EXPECT_EQ(trace().GetDrawStyle(), QxTrace::kDrawMean);
    EXPECT_FALSE(trace().GetConnectDots());
    EXPECT_EQ(trace().GetPenWidth(), 2);
    EXPECT_EQ(trace().GetPenStyle(), 3);
    EXPECT_EQ(channel.GetColor(), 0x00123456u);
    EXPECT_EQ(channel.GetPrintColor(), 0x00654321u);
    EXPECT_EQ(Checked(range.get(), 1), 1);
    // Parameter 2 was never checked, and its bit in the mask is 0.
    EXPECT_EQ(Checked(range.get(), 2), 0);
    EXPECT_EQ(Checked(range.get(), 3), 1);
    CalculateRefMethod method{};
    range->get_CalculateReferencesMethod(&method);
    EXPECT_EQ(method, crmHistogram);
    double high = 0;
    range->get_Reference(rtHighReference, &high);
    EXPECT_DOUBLE_EQ(high, 0.9);
    EXPECT_TRUE(report.Saw("Trace 03: Restoring VerticalScale"));
    EXPECT_TRUE(report.Saw("Trace 03: Restoring PenStyle"));
}

TEST_F(TraceSettings, MissingKeysRestoreTheirDefaults)
{
    // Neither value is the default, so the checks below show that the restore wrote them rather
    // than left them.
    trace().SetDrawStyle(QxTrace::kDrawMean);
    trace().SetPenWidth(4);
    const std::string text = "[Application\\Display 00\\Trace 03]\r\nChannelName=Ch 03\r\nPenStyle=2\r\n";
    trace().RestoreSettings(Read(&text));
    EXPECT_EQ(trace().GetDrawStyle(), QxTrace::kDrawMinMax);
    EXPECT_EQ(trace().GetPenWidth(), 0);
    EXPECT_EQ(trace().GetPenStyle(), 2);
    EXPECT_TRUE(report.Saw("Trace 03: Restoring default value for DrawStyle"));
    EXPECT_FALSE(report.Saw("Trace 03: Restoring default value for PenStyle"));
}

// A pen width outside what a trace is drawn with is reported and gets the
// default; the widths the format dialog offers are taken as they stand.
TEST_F(TraceSettings, AHostilePenWidthIsReportedAndGetsTheDefault)
{
    // 5 is the widest pen taken and 6 the first refused. The long numbers are the largest 32-bit
    // signed value, the one after it, and one that would turn into -2 if cut to 32 bits.
    const struct {
        const char* text;
        std::int32_t width;
        bool reported;
    } rows[] = {
        {"0", 0, false},         {"5", 5, false},         {"6", 0, true},
        {"2147483647", 0, true}, {"2147483648", 0, true}, {"4294967294", 0, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        // 3 is no row's expected width, so each row proves that the restore set the width.
        trace().SetPenWidth(3);
        // The report gathers over all rows, and the error count below is for one row only.
        report.errors.clear();
        report.progress.clear();
        const std::string text = std::string("[Application\\Display 00\\Trace 03]\r\nChannelName=Ch 03\r\nPenWidth=") +
                                 r.text + "\r\nPenStyle=2\r\n";
        trace().RestoreSettings(Read(&text));
        EXPECT_EQ(trace().GetPenWidth(), r.width);
        EXPECT_EQ(report.errors.size(), r.reported ? 1u : 0u);
        EXPECT_EQ(report.Saw("Trace 03: Restoring default value for PenWidth"), r.reported);
        // The keys after it are still restored.
        EXPECT_EQ(trace().GetPenStyle(), 2);
    }
}

TEST_F(TraceSettings, ATraceWithoutItsCompositeRestoresEveryDefault)
{
    trace().SetVerticalScale(5.0);
    trace().SetVerticalPosition(-2.0f);
    trace().SetActive(false);
    // The file holds only trace 5 while the channel is number 3, so the trace finds no section of
    // its own.
    const std::string text = "[Application\\Display 00\\Trace 05]\r\nChannelName=Ch 05\r\n";
    QxCompositeSettingValue& d = Read(&text);
    // The index comes from the sections in the file, whatever the number of the trace that is
    // restored.
    EXPECT_EQ(QxTrace::GetLastSavedTraceIndex(d), 5);
    trace().RestoreSettings(d);
    // The doubled word belongs to the expected message; the search is for this exact text.
    EXPECT_TRUE(report.Saw("Trace 03: Restoring Restoring default values."));
    EXPECT_TRUE(report.Saw("Trace 03: Restoring default value for Visible"));
    EXPECT_FLOAT_EQ(static_cast<float>(trace().GetVerticalScale()), 1.0f);
    EXPECT_FLOAT_EQ(trace().GetVerticalPosition(), 0.0f);
    EXPECT_TRUE(trace().GetActiveFlag());
}

TEST_F(TraceSettings, AParameterMaskLeavesParametersAboveItsHighestBitAlone)
{
    qx::ComPtr<IRange> range = Range();
    ASSERT_TRUE(range);
    // Both start checked. Mask 5 is binary 101: it sets parameter 1, clears 2 and sets 3, while 4
    // lies above its highest set bit and keeps its state.
    Parameter(range.get(), 2)->put_Checked(1);
    Parameter(range.get(), 4)->put_Checked(1);
    const std::string text = "[Application\\Display 00\\Trace 03]\r\nWFP Param=5\r\nWFP Ref Low=10\r\n";
    trace().RestoreSettings(Read(&text));
    EXPECT_EQ(Checked(range.get(), 1), 1);
    EXPECT_EQ(Checked(range.get(), 2), 0);
    EXPECT_EQ(Checked(range.get(), 3), 1);
    EXPECT_EQ(Checked(range.get(), 4), 1);  // above bit 2: kept
    double low = 0;
    range->get_Reference(rtLowReference, &low);
    EXPECT_DOUBLE_EQ(low, 0.1);
}

TEST_F(TraceSettings, NoTraceCompositesGiveLastIndexZero)
{
    const std::string text = "[Application\\Display 00]\r\n";
    // 0 is also the index of "Trace 00", so the result alone does not tell an empty display from
    // one whose only trace is 0.
    EXPECT_EQ(QxTrace::GetLastSavedTraceIndex(Read(&text)), 0);
}

TEST_F(TraceSettings, WithoutARangeNoParameterKeysAreWritten)
{
    // Range() is not called first, so the trace has no display range when it is saved.
    const std::string text = Save();
    EXPECT_EQ(text.find("WFP"), std::string::npos);
    // Shows that the composite itself was written, so the missing WFP keys are not just the result
    // of an empty file.
    EXPECT_NE(text.find("VerticalScale="), std::string::npos);
}

}  // namespace
