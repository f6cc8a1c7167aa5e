// Freehand edit mode inside the scope display of a generator system: the
// Edit command and its state, the hit codes and the double clicks, the
// marker drag of mouse mode 30 by mouse, the edit part of the display's
// context menu with Cut, Copy, Paste and the interpolation, a stretch
// dragged beyond the full range pasted back whole, the marker squares on
// the painted image, and the edit trace removed while editing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "app/display/editmode.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/model/tracecolors.h"
#include "app/res/commandids.h"
#include "components/include/bufcore_core.h"
#include "components/include/bufcore_measure.h"
#include "platform/com/object.h"
#include "platform/gfx/gfx.h"
#include "platform/paths/paths.h"
#include "platform/ui/command.h"
#include "platform/ui/popupmenu.h"
#include "tests/app/model/support/buffer_reshaper.h"
#include "tests/app/model/support/system_rig.h"
#include "tests/support/gui_test.h"

namespace {

constexpr std::int32_t kAll = 2147483647;

// 100 samples 1 us apart from time 0: a sine of 40 samples per period and
// 1000 codes (`flat`: every sample 0).
void WriteWave(const std::filesystem::path& path, bool flat)
{
    qx::ComPtr<ITarnBuffer> b;
    ASSERT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, b.putVoid()),
              S_OK);
    b->put_Type(dtInt32);
    b->put_SampleBits(12);
    b->put_Min(-1.0);
    b->put_Max(1.0);
    b->put_Resolution(2048);
    b->put_Records(1);
    b->put_Start(0);
    b->put_Finish(100e-6);
    b->put_Size(100);
    std::intptr_t base = 0;
    b->get_BaseData(&base);
    for (int i = 0; i < 100; ++i)
        reinterpret_cast<std::int32_t*>(base)[i] =
            flat ? 0 : -static_cast<std::int32_t>(std::lround(1000 * std::sin(2 * M_PI * i / 40)));
    ASSERT_EQ(b->SaveAs(qx::Bstr::fromUtf8(path.string()).get()), S_OK);
}

class ScopeEditTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        qxtest::GuiTest::SetUp();
        dir = qx::makeTempDir("scopeedit");
        system = std::make_unique<QxSystem>();
        system->AttachGenCard(&gen);
        sine = AddChannel("sine", false);
        flat = AddChannel("flat", true);
        display = new QxDisplay(system.get());
        system->AttachView(display);
        display->ResizeClient(500, 400);
        sineTrace = display->AddChannelTrace(sine, true);
        flatTrace = display->AddChannelTrace(flat, true);
        ASSERT_TRUE(sineTrace && flatTrace);
        // 100 us on 500 columns: samples 5 pixels apart.
        SetTimeBase(10e-6f);
        display->SetCommandTrace(sineTrace);
        qxtest::grab(display);
    }
    void TearDown() override
    {
        delete display;
        system.reset();
        QxResetTraceColors();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        qxtest::GuiTest::TearDown();
    }
    QxChannel* AddChannel(const std::string& name, bool flatWave)
    {
        const auto path = dir / (name + ".sig");
        WriteWave(path, flatWave);
        auto c = std::make_unique<QxChannel>(system.get(), path.string(), 1, kAll, kAll, kAll);
        c->SetNumber(system->GetChannelCount() + 1);
        EXPECT_TRUE(c->GetBuffer()->RequestVersion(1)->wait(std::chrono::seconds(10)).acquired());
        EXPECT_TRUE(system->AddChannel(c.get(), QxSystem::NoDisplay(), false));
        return c.release();  // the system owns it
    }
    void SetTimeBase(float perDivision)
    {
        display->SetTimeBase(perDivision);
        display->ApplyTimeBase(0.0, false, false);
        display->SetStartTime(0.0);
        ASSERT_DOUBLE_EQ(display->GetStartTime(), 0.0);
    }
    struct CmdState {
        bool enabled = false;
        int check = -1;
    };
    CmdState State(std::uint32_t id)
    {
        qx::ui::RecordingCmdUI ui(id);
        display->runUpdate(ui);
        return {ui.enabled, ui.check};
    }
    std::int32_t Sample(QxChannel* c, std::int32_t i)
    {
        std::int32_t code = 0;
        const QxBufferBracket bracket(c, kQxLockShared, QxChannel::kLockBufferWait);
        EXPECT_TRUE(bracket);
        c->GetSample(0, i, code);
        return code;
    }
    std::int32_t Size(QxChannel* c)
    {
        LONG size = 0;
        c->GetBuffer()->GetBufferObject()->get_Size(&size);
        return size;
    }
    // Every sample of the channel's record, read in a lock bracket.
    std::vector<std::int32_t> Samples(QxChannel* c)
    {
        std::vector<std::int32_t> out;
        const QxBufferBracket bracket(c, kQxLockShared, std::chrono::seconds(1));
        EXPECT_TRUE(bracket);
        for (std::int32_t i = 0; bracket && i < c->GetSamplesPerRecord(); ++i)
            c->GetSample(0, i, out.emplace_back());
        return out;
    }
    // The Scale that covers the codes' values (as the edit reads them) with
    // the channel's Min .. Max: the next integer of their spread over it.
    double Covering(QxChannel* c, const std::vector<std::int32_t>& codes)
    {
        double min = 0, max = 0;
        c->GetBuffer()->GetBufferObject()->get_Min(&min);
        c->GetBuffer()->GetBufferObject()->get_Max(&max);
        double lowest = min, highest = max;
        const QxBufferBracket bracket(c, kQxLockShared, std::chrono::seconds(1));
        EXPECT_TRUE(bracket);
        for (std::int32_t code : codes) {
            const double volts = -static_cast<double>(c->CodeToValue(code)) / 1e6;
            lowest = std::min(lowest, volts);
            highest = std::max(highest, volts);
        }
        return std::ceil((highest - lowest) / (max - min));
    }
    double Scale(QxChannel* c)
    {
        double scale = 0;
        c->GetBuffer()->GetBufferObject()->get_Scale(&scale);
        return scale;
    }
    QPoint PointOf(std::int32_t sample)
    {
        const QxBufferBracket bracket(sine, kQxLockShared, QxChannel::kLockBufferWait);
        EXPECT_TRUE(bracket);
        std::int32_t y = 0;
        sineTrace->GetSampleY(sample, y);
        return QPoint(sineTrace->SampleToX(sample), y);
    }
    // Mouse events delivered at once, as the window system hands them over.
    void Mouse(QEvent::Type type, Qt::MouseButton button, QPoint at)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent e(type, QPointF(at), display->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(display, &e);
    }
    void DoubleClick(Qt::MouseButton button, QPoint at) { Mouse(QEvent::MouseButtonDblClick, button, at); }
    void Press(QPoint at) { Mouse(QEvent::MouseButtonPress, Qt::LeftButton, at); }
    void Release(QPoint at) { Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, at); }
    void MoveTo(QPoint at)
    {
        QMouseEvent e(QEvent::MouseMove, QPointF(at), display->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(display, &e);
    }
    void Enter()
    {
        ASSERT_TRUE(State(kCmdEdit).enabled);
        display->runCommand(kCmdEdit);
        ASSERT_TRUE(display->IsInEditMode());
    }

    std::filesystem::path dir;
    qxtest::FakeGenCard gen;
    std::unique_ptr<QxSystem> system;
    QxChannel* sine = nullptr;
    QxChannel* flat = nullptr;
    QxDisplay* display = nullptr;
    QxTrace* sineTrace = nullptr;
    QxTrace* flatTrace = nullptr;
};

}  // namespace

TEST_F(ScopeEditTest, EditEntersWithMarkersHidesTheOtherTracesAndLeavesThemShown)
{
    qxtest::FakeSystemView other;  // another view of the system: the hints
    system->AttachView(&other);
    EXPECT_EQ(State(kCmdEdit).check, 0);
    Enter();
    EXPECT_EQ(other.hints, std::vector<int>{SystemViewHint::kDecimatedViewOn});  // SuperRes controls off
    EXPECT_EQ(display->GetEditTrace(), sineTrace);
    EXPECT_EQ(State(kCmdEdit).check, 1);
    EXPECT_TRUE(State(kCmdEdit).enabled);
    // Start, the peaks (10, 50 up; 30, 70 down), the middle crossings (0,
    // 20, 40, 60, 80) and the end point.
    const std::set<std::int32_t> markers = display->GetEditMode().Markers();
    for (std::int32_t m : {0, 10, 20, 30, 40, 50, 60, 70, 80, 99})
        EXPECT_TRUE(markers.count(m)) << m;
    EXPECT_TRUE(sineTrace->IsVisible());
    EXPECT_FALSE(flatTrace->IsVisible());
    // The display refuses what edit mode forbids.
    EXPECT_FALSE(State(kCmdZoomIn).enabled);
    EXPECT_FALSE(State(kCmdArrangeChannels).enabled);

    // The marker squares: the outline in the channel's colour around the
    // marker's sample point, its centre left as drawn by the trace.
    const QImage img = qxtest::grab(display);
    const QRgb colour = qx::colorFromOle(sine->GetColor()).rgb();
    const QPoint p = PointOf(30);
    for (const QPoint corner : {QPoint(-2, -2), QPoint(2, -2), QPoint(-2, 2), QPoint(2, 2), QPoint(0, -2)})
        EXPECT_EQ(img.pixel(p + corner), colour) << corner.x() << "," << corner.y();

    display->runCommand(kCmdEdit);
    EXPECT_FALSE(display->IsInEditMode());
    EXPECT_EQ(other.hints.back(), SystemViewHint::kDecimatedViewOff);
    EXPECT_TRUE(display->GetEditMode().Markers().empty());
    EXPECT_TRUE(flatTrace->IsVisible());
    EXPECT_TRUE(State(kCmdZoomIn).enabled);
    const QImage after = qxtest::grab(display);
    EXPECT_NE(after.pixel(p + QPoint(-2, -2)), colour);
}

TEST_F(ScopeEditTest, EditNeedsAGeneratorSystemAndATrace)
{
    system->DetachGenCard();
    EXPECT_FALSE(State(kCmdEdit).enabled);
    display->runCommand(kCmdEdit);
    EXPECT_FALSE(display->IsInEditMode());
    system->AttachGenCard(&gen);
    display->SetCommandTrace(nullptr);
    EXPECT_FALSE(State(kCmdEdit).enabled);
}

TEST_F(ScopeEditTest, CoarseTimeBaseAsksAndNoLeavesEditModeOff)
{
    SetTimeBase(50e-6f);  // samples 1 pixel apart
    qxtest::messages().expect(qx::IDNO, "Only limited Edit mode is allowed");
    display->runCommand(kCmdEdit);
    EXPECT_FALSE(display->IsInEditMode());
    EXPECT_TRUE(flatTrace->IsVisible());
    qxtest::messages().expect(qx::IDYES, "Proceed ?");
    display->runCommand(kCmdEdit);
    EXPECT_TRUE(display->IsInEditMode());
    EXPECT_TRUE(display->GetEditMode().Markers().empty());
    // Without markers there is nothing to hit, drag or interpolate.
    const QPoint p = PointOf(30);
    EXPECT_EQ(display->HitTest(p.x(), p.y()).code, QxDisplay::kHitNone);
    EXPECT_FALSE(State(kCmdSpline).enabled);
    qxtest::messages().verifyAndReset();
}

TEST_F(ScopeEditTest, HitsAndDoubleClicksOnMarkersAndSamples)
{
    Enter();
    const QPoint marker = PointOf(30);
    const QPoint sample = PointOf(33);
    struct Case {
        QPoint at;
        std::int32_t code;
        std::int32_t index;
    } cases[] = {
        {marker, QxDisplay::kHitEditMarker, 30},
        {sample, QxDisplay::kHitEditSample, 33},
        {sample + QPoint(0, 2), QxDisplay::kHitEditSample, 33},
        {sample + QPoint(0, 3), QxDisplay::kHitNone, -1},
    };
    for (const Case& c : cases) {
        const QxDisplay::Hit hit = display->HitTest(c.at.x(), c.at.y());
        EXPECT_EQ(hit.code, c.code) << c.at.x() << "," << c.at.y();
        if (c.code != QxDisplay::kHitNone) {
            EXPECT_EQ(hit.sample, c.index);
        }
    }

    // Left double click: on a sample a marker, on a marker none.
    DoubleClick(Qt::LeftButton, sample);
    EXPECT_TRUE(display->GetEditMode().Markers().count(33));
    DoubleClick(Qt::LeftButton, marker);
    EXPECT_FALSE(display->GetEditMode().Markers().count(30));
    // Right double click on a sample: it and both neighbours; at the last
    // sample only it and the one before.
    const QPoint s45 = PointOf(45);
    DoubleClick(Qt::RightButton, s45);
    for (std::int32_t m : {44, 45, 46})
        EXPECT_TRUE(display->GetEditMode().Markers().count(m)) << m;
    // The context menu stays away from markers and samples.
    qxtest::expectPopup(QString());
    display->OnContextMenu(s45.x(), s45.y());
    EXPECT_EQ(qxtest::pendingPopups(), 1u);
    display->OnContextMenu(250, 5);
    EXPECT_EQ(qxtest::pendingPopups(), 0u);
}

TEST_F(ScopeEditTest, DraggingAMarkerRewritesTheSamplesBetweenItsNeighbours)
{
    Enter();
    display->runCommand(kCmdStraight);
    EXPECT_EQ(State(kCmdStraight).check, 1);
    EXPECT_EQ(State(kCmdSpline).check, 0);
    const std::int32_t before9 = Sample(sine, 9), before21 = Sample(sine, 21);
    const QPoint from = PointOf(15);
    // 15 is no marker yet: a double click makes it one.
    DoubleClick(Qt::LeftButton, from);
    ASSERT_TRUE(display->GetEditMode().Markers().count(15));
    Press(from);
    EXPECT_EQ(display->GetMouseMode(), QxDisplay::kModeDragMarker);
    const int row = PointOf(20).y() + 40;
    MoveTo(QPoint(from.x(), row));
    EXPECT_EQ(Sample(sine, 15), -sineTrace->YToCode(row, sine->GetSampleBits()));
    EXPECT_NEAR(PointOf(15).y(), row, 1);
    // Samples between the neighbours 10 and 20 follow the straight lines;
    // the neighbours and everything beyond stay.
    EXPECT_EQ(Sample(sine, 9), before9);
    EXPECT_EQ(Sample(sine, 21), before21);
    const QPoint p12 = PointOf(12), p10 = PointOf(10);
    EXPECT_NEAR(p12.y(), p10.y() + (2 * (PointOf(15).y() - p10.y())) / 5, 1);
    Release(QPoint(from.x(), row));
    EXPECT_EQ(display->GetMouseMode(), QxDisplay::kModeNone);

    // The first and the last marker are never dragged.
    Press(PointOf(0));
    EXPECT_EQ(display->GetMouseMode(), QxDisplay::kModeNone);
    Release(PointOf(0));
}

TEST_F(ScopeEditTest, TheDisplayMenuCutsAndPastesBetweenTheCursors)
{
    Enter();
    display->SetCursorTime(0, 10e-6);
    display->SetCursorTime(1, 19e-6);
    const std::int32_t s10 = Sample(sine, 10), s20 = Sample(sine, 20);

    // The menu in edit mode: Cut, Copy, Paste (nothing to paste yet) and the
    // interpolation, radio-checked.
    const std::unique_ptr<QMenu> menu = display->BuildDisplayMenu();
    const auto item = [&](std::uint32_t id) {
        QAction* a = qx::ui::findMenuCommand(*menu, id);
        EXPECT_NE(a, nullptr) << id;
        return a ? a : menu->addAction(QString());
    };
    EXPECT_TRUE(item(kCmdCut)->isEnabled());
    EXPECT_TRUE(item(kCmdCopy)->isEnabled());
    EXPECT_FALSE(item(kCmdPaste)->isEnabled());
    EXPECT_TRUE(item(kCmdSpline)->isChecked());
    EXPECT_FALSE(item(kCmdStraight)->isChecked());
    EXPECT_FALSE(item(kCmdNewMathChannel)->isEnabled());
    const std::set<std::int32_t> seeded = display->GetEditMode().Markers();

    qxtest::expectPopupCommand(kCmdCut);
    display->OnContextMenu(250, 5);
    EXPECT_EQ(Size(sine), 90);
    EXPECT_EQ(Sample(sine, 10), s20);
    EXPECT_DOUBLE_EQ(display->GetCursor(0).GetTime(), 10e-6);
    EXPECT_DOUBLE_EQ(display->GetCursor(1).GetTime(), 10e-6);
    // Markers 10 .. 19 gone, the later ones 10 lower.
    std::set<std::int32_t> cut;
    for (std::int32_t m : seeded)
        if (m < 10 || m > 19)
            cut.insert(m < 10 ? m : m - 10);
    EXPECT_EQ(display->GetEditMode().Markers(), cut);

    // Both cursors on one sample: nothing to cut or copy; Paste inserts.
    EXPECT_TRUE(State(kCmdPaste).enabled);
    display->runCommand(kCmdPaste);
    EXPECT_EQ(Size(sine), 100);
    EXPECT_EQ(Sample(sine, 10), s10);
    EXPECT_EQ(Sample(sine, 20), s20);
    // Every marker at or after the insertion point moved by the count.
    std::set<std::int32_t> pasted;
    for (std::int32_t m : cut)
        pasted.insert(m < 10 ? m : m + 10);
    EXPECT_EQ(display->GetEditMode().Markers(), pasted);

    // The edit ends: the buffer published afresh, the other trace back.
    display->runCommand(kCmdEdit);
    EXPECT_TRUE(flatTrace->IsVisible());
    EXPECT_EQ(Size(sine), 100);
}

// A marker dragged below the full range (-1 .. 1 V; the screen shows twice
// that), and a stretch through it cut and pasted back: the channel is as
// it was after the drag, sample by sample, its Scale still covering it.
// The stretch pasted into another channel arrives whole too, and raises
// that channel's Scale as the drag did.
TEST_F(ScopeEditTest, AStretchDraggedBeyondTheFullRangeIsPastedBackWhole)
{
    sineTrace->SetVerticalScale(0.5);
    sineTrace->SetVerticalPosition(0.0f);
    qxtest::grab(display);
    ASSERT_EQ(Scale(sine), 1.0);
    Enter();
    ASSERT_TRUE(display->GetEditMode().Markers().count(30));
    const QPoint bottom(PointOf(30).x(), 395);
    Press(PointOf(30));
    ASSERT_EQ(display->GetMouseMode(), QxDisplay::kModeDragMarker);
    MoveTo(bottom);
    Release(bottom);
    const std::vector<std::int32_t> dragged = Samples(sine);
    ASSERT_EQ(dragged.size(), 100u);
    const std::vector<std::int32_t> stretch(dragged.begin() + 25, dragged.begin() + 46);  // 25 .. 45
    ASSERT_TRUE(std::any_of(stretch.begin(), stretch.end(), [](std::int32_t c) { return std::abs(c) > 2048; }))
        << "beyond the 12-bit resolution";
    const double scale = Scale(sine);
    ASSERT_GE(scale, 2.0);
    EXPECT_EQ(scale, Covering(sine, dragged));

    // Cut 25 .. 45, then Paste at 25 (both cursors moved there).
    display->SetCursorTime(0, 25e-6);
    display->SetCursorTime(1, 45e-6);
    display->runCommand(kCmdCut);
    ASSERT_EQ(Size(sine), 79);
    display->runCommand(kCmdPaste);
    EXPECT_EQ(Samples(sine), dragged);
    EXPECT_EQ(Scale(sine), scale);

    // Copy the stretch; Paste it at 10 of the flat channel (Scale 1).
    display->SetCursorTime(0, 25e-6);
    display->SetCursorTime(1, 45e-6);
    display->runCommand(kCmdCopy);
    display->runCommand(kCmdEdit);
    ASSERT_FALSE(display->IsInEditMode());
    display->SetCommandTrace(flatTrace);
    Enter();
    ASSERT_EQ(Scale(flat), 1.0);
    display->SetCursorTime(0, 10e-6);
    display->SetCursorTime(1, 10e-6);
    display->runCommand(kCmdPaste);
    const std::vector<std::int32_t> pasted = Samples(flat);
    ASSERT_EQ(pasted.size(), 121u);
    EXPECT_EQ(std::vector<std::int32_t>(pasted.begin() + 10, pasted.begin() + 31), stretch);
    EXPECT_EQ(Scale(flat), Covering(flat, stretch));
    EXPECT_GE(Scale(flat), 2.0);
}

TEST_F(ScopeEditTest, RemovingTheEditTraceEndsEditMode)
{
    Enter();
    display->RemoveTrace(sine);
    EXPECT_FALSE(display->IsInEditMode());
    EXPECT_TRUE(flatTrace->IsVisible());
    EXPECT_TRUE(State(kCmdZoomIn).enabled);
    qxtest::grab(display);  // paints without the gone trace
}

// A worker that gives the edit channel's buffer a deeper shape (its data
// block moves) holds the buffer while the user points at a marker, double
// clicks a sample, cuts between the cursors and the display paints: nothing
// reads the old block or waits for the worker, nothing is hit or changed,
// and the display paints again soon. Once the worker lets go, the edit
// mode works on the new data.
TEST_F(ScopeEditTest, EditModeKeepsOffABufferThatAWorkerReshapes)
{
    Enter();
    display->SetCursorTime(0, 10e-6);
    display->SetCursorTime(1, 19e-6);
    const QPoint marker = PointOf(30), sample = PointOf(33);
    ASSERT_EQ(display->HitTest(marker.x(), marker.y()).code, QxDisplay::kHitEditMarker);
    const std::set<std::int32_t> markers = display->GetEditMode().Markers();
    const QPoint dragged = PointOf(50) + QPoint(0, 40);
    Press(PointOf(50));  // a marker drag begins before the worker comes
    ASSERT_EQ(display->GetMouseMode(), QxDisplay::kModeDragMarker);
    {
        qxtest::BufferReshaper worker(sine->GetBuffer(), [](ITarnBuffer& b) { b.put_Size(200000); });
        ASSERT_TRUE(worker.Holding());
        MoveTo(dragged);
        Release(dragged);
        EXPECT_EQ(display->HitTest(marker.x(), marker.y()).code, QxDisplay::kHitNone);
        DoubleClick(Qt::LeftButton, sample);
        display->runCommand(kCmdCut);
        EXPECT_EQ(display->GetEditMode().Markers(), markers);
        qxtest::grab(display);
        EXPECT_TRUE(display->LastPaintWasIncomplete());
        EXPECT_TRUE(display->IsPaintAgainPending());
    }
    EXPECT_EQ(Size(sine), 200000);
    qxtest::grab(display);
    EXPECT_FALSE(display->LastPaintWasIncomplete());
    display->runCommand(kCmdCut);  // 10 us .. 19 us of the new data
    EXPECT_LT(Size(sine), 200000);
}
