// Freehand edit mode against a fake display over a file channel of 100
// samples, 5 pixels apart on a 500-pixel screen: entering and leaving, the
// coarse-time-base question, marker drags with a straight fill, the cut's
// cursor moves and the marker squares.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>

#include "app/display/editmode.h"
#include "app/model/channel.h"
#include "app/signals/cutpaste.h"
#include "components/include/bufcore_core.h"
#include "components/include/bufcore_measure.h"
#include "platform/com/object.h"
#include "platform/paths/paths.h"

namespace {

constexpr std::int32_t kAll = 2147483647;

// A sine of 100 samples (40 per period, amplitude 1000 codes), 1 us apart.
void writeSine(const std::filesystem::path& path)
{
    qx::ComPtr<ITarnBuffer> b;
    ASSERT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, b.putVoid()),
              S_OK);
    b->put_Type(dtInt32);
    b->put_SampleBits(12);
    b->put_Min(-2048);
    b->put_Max(2048);
    b->put_Resolution(2048);
    b->put_Records(1);
    b->put_Start(0);
    b->put_Finish(100e-6);
    b->put_Size(100);
    std::intptr_t base = 0;
    b->get_BaseData(&base);
    for (int i = 0; i < 100; ++i)
        reinterpret_cast<std::int32_t*>(base)[i] =
            -static_cast<std::int32_t>(std::lround(1000 * std::sin(2 * M_PI * i / 40)));
    ASSERT_EQ(b->SaveAs(qx::Bstr::fromUtf8(path.string()).get()), S_OK);
}

class FakeHost final : public IQxEditModeHost {
public:
    QxChannel* channel = nullptr;
    qx::ComPtr<IRange> range;
    double duration = 99.5e-6;  // 100 samples over 500 pixels
    bool generator = true;
    bool answer = true;
    std::vector<std::string> log;
    std::vector<bool> visible{true, true, false};
    std::optional<double> cursors[3];
    // Called as the Scale is fitted to edited values (the buffer held).
    std::function<void()> onCodeToVolts;

    double WindowStart() const override { return 0.0; }
    double WindowDuration() const override { return duration; }
    std::int32_t ClientWidth() const override { return 500; }
    QxChannel* EditChannel() const override { return channel; }
    IRange* EditRange() const override { return range.get(); }
    std::int32_t SampleToX(std::int32_t i) const override
    {
        return static_cast<std::int32_t>(std::lround(i * 1e-6 * 500 / duration));
    }
    // Rows: 300 - code / 10 (codes are stored negated: values read -code).
    std::int32_t SampleToY(std::int32_t i) const override { return 300 + sample(i) / 10; }
    std::int32_t YToCode(std::int32_t y) const override { return (y - 300) * 10 * -1; }
    std::int32_t TimeToSampleIndex(double t) const override
    {
        return std::clamp<std::int32_t>(static_cast<std::int32_t>(std::lround(t / 1e-6)), 0, size() - 1);
    }
    double CodeToVolts(std::int32_t code) const override
    {
        if (onCodeToVolts)
            onCodeToVolts();
        return -code / 1000.0;
    }
    double SamplePeriod() const override { return 1e-6; }
    bool IsGeneratorSystem() const override { return generator; }
    std::vector<bool> TraceVisibility() const override { return visible; }
    void HideOtherTraces() override
    {
        log.push_back("hide");
        visible = {true, false, false};
    }
    void RestoreTraceVisibility(const std::vector<bool>& v) override
    {
        log.push_back("restore");
        visible = v;
    }
    std::optional<double> CursorTime(int c) const override { return cursors[c]; }
    void SetCursorTime(int c, double t) override { cursors[c] = t; }
    bool AskYesNo(const std::string& text) override
    {
        log.push_back("ask " + text);
        return answer;
    }
    void ShowMessage(const std::string& text) override { log.push_back("message " + text); }
    void EditModeChanged(bool on) override { log.push_back(on ? "hint 29" : "hint 30"); }
    void MarkFreehandEdited() override { log.push_back("freehand 4"); }
    void RequestUpdate() override { log.push_back("update"); }

    std::int32_t sample(std::int32_t i) const
    {
        QxBufferDescriptor d;
        if (!channel->GetBuffer()->GetDescriptor(&d) || !d.data || i < 0 || i >= d.samplesPerRecord)
            return 0;
        return d.data[i];
    }
    std::int32_t size() const
    {
        QxBufferDescriptor d;
        return channel->GetBuffer()->GetDescriptor(&d) ? d.samplesPerRecord : 0;
    }
};

class EditMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = qx::makeTempDir("editmode");
        writeSine(dir / "sine.sig");
        channel = std::make_unique<QxChannel>(nullptr, (dir / "sine.sig").string(), 1, kAll, kAll, kAll);
        ASSERT_TRUE(channel->GetBuffer()->RequestVersion(1)->wait(std::chrono::seconds(10)).acquired());
        host.channel = channel.get();
        qx::ComPtr<IRanges> ranges;
        channel->GetBuffer()->GetBufferObject()->get_Ranges(ranges.put());
        ranges->Add(3, 0.0, 99e-6, host.range.put());
    }
    std::filesystem::path dir;
    std::unique_ptr<QxChannel> channel;
    FakeHost host;
    QxDisplayEditMode edit{host};
};

}  // namespace

TEST_F(EditMode, EntersWithMarkersAndLeavesRestoringTheTraces)
{
    ASSERT_TRUE(edit.IsFineEditable());
    EXPECT_TRUE(edit.Toggle());
    EXPECT_TRUE(edit.IsOn());
    EXPECT_TRUE(edit.HasMarkers());
    // Start, peaks, middle crossings and end (a point's time may fall one
    // sample later than its peak's index).
    for (std::int32_t m : {0, 10, 20, 30, 40, 50, 60, 70, 80, 99})
        EXPECT_TRUE(edit.Markers().count(m) || edit.Markers().count(m + 1)) << m;
    EXPECT_LE(edit.Markers().size(), 11u);
    EXPECT_EQ(host.visible, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(host.log, (std::vector<std::string>{"hide", "freehand 4", "hint 29"}));

    ULONG before = 0, after = 0;
    channel->GetBuffer()->GetBufferObject()->get_DataID(&before);
    host.log.clear();
    EXPECT_FALSE(edit.Toggle());
    channel->GetBuffer()->GetBufferObject()->get_DataID(&after);
    EXPECT_NE(before, after);  // BufferChanged
    EXPECT_FALSE(edit.IsOn());
    EXPECT_TRUE(edit.Markers().empty());
    EXPECT_EQ(host.visible, (std::vector<bool>{true, true, false}));  // exactly those come back
    EXPECT_EQ(host.log, (std::vector<std::string>{"update", "restore", "hint 30"}));
}

TEST_F(EditMode, CoarseTimeBaseAsksWithTheLimit)
{
    host.duration = 1e-3;  // samples half a pixel apart
    ASSERT_FALSE(edit.IsFineEditable());
    host.answer = false;
    EXPECT_FALSE(edit.Toggle());
    EXPECT_FALSE(edit.IsOn());
    ASSERT_EQ(host.log.size(), 1u);
    const std::string& q = host.log[0];
    EXPECT_EQ(q.rfind("ask Only limited Edit mode is allowed for the current timebase.\nThe maximum timebase to enter "
                      "Edit mode is ",
                      0),
              0u);
    EXPECT_NE(q.find("S/d.\nProceed ?"), std::string::npos);  // "S" for a generator system
    host.answer = true;
    EXPECT_TRUE(edit.Toggle());
    EXPECT_TRUE(edit.IsOn());
    EXPECT_FALSE(edit.HasMarkers());
}

// Drags: the first and last markers stay; past a neighbour nothing moves; a
// straight fill writes the rows between the neighbours; a row far above the
// screen raises the Scale, and a cut and paste keep that sample.
TEST_F(EditMode, DragsWithAStraightFill)
{
    ASSERT_TRUE(edit.Toggle());
    EXPECT_FALSE(edit.BeginDrag(0));
    EXPECT_FALSE(edit.BeginDrag(99));
    edit.SetInterpolation(1);
    const std::int32_t mid = *edit.Markers().lower_bound(45);
    ASSERT_TRUE(edit.BeginDrag(mid));
    const QxMarkerDrag d = edit.Drag();
    ASSERT_LT(d.previous, mid);
    ASSERT_GT(d.next, mid);
    const std::int32_t before = host.sample(d.previous + 1);
    edit.DragTo(host.SampleToX(d.next + 1), 100);  // past the next marker
    EXPECT_EQ(host.sample(d.previous + 1), before);
    EXPECT_EQ(edit.Drag().dragged, mid);

    edit.DragTo(host.SampleToX(mid), 200);
    EXPECT_EQ(host.sample(mid), -host.YToCode(200));
    const std::int32_t yp = host.SampleToY(d.previous), yd = host.SampleToY(mid);
    for (std::int32_t i = d.previous + 1; i < mid; ++i)
        EXPECT_EQ(host.SampleToY(i), yp + (i - d.previous) * (yd - yp) / (mid - d.previous)) << i;

    // Far above the screen: the code beyond the resolution is written as it
    // is, and the Scale grows to the next integer that covers its 10,003 V
    // (the other values lie within Min .. Max).
    ITarnBuffer* object = channel->GetBuffer()->GetBufferObject();
    double min = 0, max = 0, scale = 0;
    object->get_Min(&min);
    object->get_Max(&max);
    ASSERT_LT(max, 10003.0);
    edit.DragTo(host.SampleToX(mid), -1000000);
    EXPECT_EQ(host.sample(mid), -host.YToCode(-1000000));
    object->get_Scale(&scale);
    EXPECT_EQ(scale, std::ceil((10003.0 - min) / (max - min))) << min << " .. " << max;
    EXPECT_GT(scale, 1.0);

    // A cut of samples 0 .. 4 and their paste back keep that sample as it
    // is, one place after the other.
    QxCutPasteBuffer clip;
    host.cursors[1] = 0.0;
    host.cursors[2] = 4e-6;
    edit.Cut(clip);
    ASSERT_EQ(host.size(), 95);
    EXPECT_EQ(host.sample(mid - 5), -host.YToCode(-1000000));
    edit.Paste(clip);
    ASSERT_EQ(host.size(), 100);
    EXPECT_EQ(host.sample(mid), -host.YToCode(-1000000));
}

// A save plans on the buffer's count of data changes: every edit in place
// counts, so a save planned before it sees the change. A drag writes
// samples (and may raise the Scale); a paste of values beyond the channel's
// full range raises the Scale after the paste itself has counted.
TEST_F(EditMode, EditsInPlaceCountAsChangesOfTheData)
{
    IDirectQuillscanBuffer* buffer = channel->GetBuffer();
    ITarnBuffer* object = buffer->GetBufferObject();
    ASSERT_TRUE(edit.Toggle());
    edit.SetInterpolation(1);
    const std::int32_t mid = *edit.Markers().lower_bound(45);
    ASSERT_TRUE(edit.BeginDrag(mid));
    for (const std::int32_t row : {200, -1000000}) {  // within the range; far above it
        SCOPED_TRACE(row);
        const std::uint64_t planned = buffer->GetDataChangeCount();
        edit.DragTo(host.SampleToX(mid), row);
        ASSERT_EQ(host.sample(mid), -host.YToCode(row));
        EXPECT_GT(buffer->GetDataChangeCount(), planned);
    }

    // Cut the far sample out, put the Scale back, paste it again: the Scale
    // rises once more, after the count the paste's resize left.
    QxCutPasteBuffer clip;
    host.cursors[1] = (mid - 1) * 1e-6;
    host.cursors[2] = (mid + 1) * 1e-6;
    edit.Cut(clip);
    ASSERT_TRUE(buffer->Lock(kQxLockExclusive, std::chrono::seconds(10)));
    object->put_Scale(1.0);
    buffer->Unlock(kQxLockExclusive);
    std::optional<std::uint64_t> pasted;
    host.onCodeToVolts = [&] {
        if (!pasted)
            pasted = buffer->GetDataChangeCount();
    };
    edit.Paste(clip);
    host.onCodeToVolts = nullptr;
    double scale = 0;
    object->get_Scale(&scale);
    ASSERT_GT(scale, 1.0);
    ASSERT_TRUE(pasted.has_value());
    EXPECT_GT(buffer->GetDataChangeCount(), *pasted) << "the Scale's raise did not count";
}

TEST_F(EditMode, CutMovesBothCursorsToTheEarlierTime)
{
    ASSERT_TRUE(edit.Toggle());
    QxCutPasteBuffer clip;
    host.cursors[1] = 19e-6;
    host.cursors[2] = 10e-6;
    std::set<std::int32_t> expected;
    for (std::int32_t m : edit.Markers())
        if (m < 10 || m > 19)
            expected.insert(m > 19 ? m - 10 : m);  // the cut range's markers go, later ones move back
    edit.Cut(clip);
    EXPECT_EQ(host.size(), 90);
    EXPECT_EQ(*host.cursors[1], 10e-6);
    EXPECT_EQ(*host.cursors[2], 10e-6);
    EXPECT_EQ(edit.Markers(), expected);
    host.cursors[2].reset();
    edit.Paste(clip);  // at cursor 1
    EXPECT_EQ(host.size(), 100);
    EXPECT_EQ(*host.cursors[2], host.SampleToX(20) * host.duration / 500);
}

TEST_F(EditMode, MarkersDrawAsSquaresInTheChannelColour)
{
    ASSERT_TRUE(edit.Toggle());
    QImage img(500, 600, QImage::Format_RGB32);
    img.fill(Qt::black);
    {
        QPainter p(&img);
        edit.DrawMarkers(p, QColor(0, 255, 0));
    }
    const std::int32_t m = 30;
    const int x = host.SampleToX(m), y = host.SampleToY(m);
    for (auto [dx, dy] : {std::pair{-2, -2}, {-2, 2}, {2, 2}, {2, -2}, {0, -2}, {-2, 0}})
        EXPECT_EQ(QColor(img.pixel(x + dx, y + dy)), QColor(0, 255, 0)) << dx << " " << dy;
    EXPECT_EQ(QColor(img.pixel(x, y)), QColor(Qt::black));  // an outline
}
