// Axis label texts and their layout.
#include <gtest/gtest.h>

#include "displaycontrol/traceletctrl.h"

namespace {

using tracelet::GRect;

TEST(TraceletLabels, EngineeringTextPicksThePrefixBySize)
{
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {0, "0.00 Hz"},         {5e-13, "0.00 Hz"},  {2.5e-12, "2.50 pHz"},  {-0.0005, "-500.00 uHz"},
        {0.25, "250.00 mHz"},   {1, "1.00 Hz"},      {999.994, "999.99 Hz"}, {200000, "200.00 KHz"},
        {2e6, "2.00 MHz"},      {3.5e9, "3.50 GHz"}, {1e12, "1.00 THz"},     {-1500, "-1.50 KHz"},
        {-1.5e12, "-1.50 THz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tracelet::engineeringText(c.v, "Hz"), c.text) << c.v;
}

// Every character 6 pixels wide.
int width6(const std::string& s) { return int(s.size()) * 6; }

TEST(TraceletLabels, HorizontalLabelsSpreadOverTheStripFromZero)
{
    const GRect strip{38, 200, 438, 236};
    auto labels = tracelet::horizontalLabels(strip, 0, 2e6, 10, 12, [](const std::string&) { return 30; });
    ASSERT_EQ(labels.size(), 11u);
    EXPECT_EQ(labels[0].text, "0.00 Hz");
    EXPECT_EQ(labels[1].text, "200.00 KHz");
    EXPECT_EQ(labels[2].text, "400.00 KHz");
    EXPECT_EQ(labels[10].text, "2.00 MHz");
    EXPECT_EQ(labels[1].rect.left, 38 + 40 - 15);
    EXPECT_EQ(labels[1].rect.top, 202);

    // A start below a thousandth of the span reads 0.
    labels = tracelet::horizontalLabels(strip, -5, 9995, 10, 12, width6);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels[0].text, "0.00 Hz");

    // Room for fewer labels: every other division.
    labels = tracelet::horizontalLabels(strip, 0, 2e6, 10, 12, [](const std::string&) { return 70; });
    EXPECT_EQ(labels.size(), 6u);
    // Values with more digits than the last one ("800.00 KHz" against
    // "2.00 MHz", 60 against 48 pixels) take fewer labels, none touching.
    labels = tracelet::horizontalLabels({0, 0, 540, 20}, 0, 2e6, 10, 12, width6);
    ASSERT_EQ(labels.size(), 6u);
    EXPECT_EQ(labels[2].text, "800.00 KHz");
    for (std::size_t i = 1; i < labels.size(); ++i)
        EXPECT_GE(labels[i].rect.left - labels[i - 1].rect.right, 4) << labels[i].text;
    // Too narrow for two, or for two apart: none.
    EXPECT_TRUE(tracelet::horizontalLabels({0, 0, 40, 20}, 0, 2e6, 10, 12, width6).empty());
    EXPECT_TRUE(tracelet::horizontalLabels({0, 0, 50, 20}, 0, 2e6, 10, 12, width6).empty());
    EXPECT_TRUE(tracelet::horizontalLabels(strip, 0, 2e6, 0, 12, width6).empty());
}

TEST(TraceletLabels, VerticalLabelsRunFromMaxDownToMin)
{
    const GRect strip{0, 20, 38, 221};
    auto labels = tracelet::verticalLabels(strip, 1, -1, 10, 12);
    // 201 / 16 = 12 labels fit: one per division.
    ASSERT_EQ(labels.size(), 11u);
    EXPECT_EQ(labels[0].text, "1.00");
    EXPECT_EQ(labels[5].text, "0.00");
    EXPECT_EQ(labels[10].text, "-1.00");
    EXPECT_EQ(labels[10].rect.bottom, 221);
    EXPECT_EQ(labels[1].rect.top, 20 + 20 - 6);
    EXPECT_EQ(labels[0].rect.right, 35);

    // Room for four: every fourth division and the minimum.
    labels = tracelet::verticalLabels({0, 20, 38, 84}, 10, 0, 10, 12);
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[1].text, "6.00");
    EXPECT_EQ(labels[2].text, "0.00");
    // Too low for two: none.
    EXPECT_TRUE(tracelet::verticalLabels({0, 0, 38, 30}, 1, -1, 10, 12).empty());
}

}  // namespace
