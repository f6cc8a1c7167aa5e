// The zoom dialog: its template, its refusal without a capture, and over a
// deep record of the scripted driver (pre-trigger 20,000 samples, depth
// 200,000, the control's longest window 4,096) its initial values, clamps,
// bound fields and tooltips, the preview, OK for a new zoom and for an edit,
// Cancel, and the ways a new zoom fails.
#include "app/ui/dialogs/zoomdialog.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QTreeWidgetItem>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/commandline.h"
#include "app/display/trace.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/model/systemframesink.h"
#include "app/res/commandids.h"
#include "app/res/strings.h"
#include "app/signals/zoomcondition.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/strings.h"
#include "tests/app/display/display_frame_fake.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/support/gui_test.h"

namespace {

namespace Z = zoomdlg;

// Each test starts with the program's string table registered, after the base set-up. Fixtures
// that derive from this one must call its SetUp before their own work.
class ZoomDialogTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        qxtest::GuiTest::SetUp();
        qx::ui::registerStrings(qxres::stringTable());
    }
};

}  // namespace

// Two checks together prove the title: no id occurs twice in the whole template, and each listed
// id occurs at least once.
TEST_F(ZoomDialogTest, TemplateHasTheIdsOnceEach)
{
    const qx::ui::DialogTemplate& t = QxDialogZoomDMBChannels::Template();
    EXPECT_EQ(t.id, 465);
    EXPECT_STREQ(t.caption, "Zoom Deep Memory Channels");
    // An empty optional means that no id is repeated.
    EXPECT_FALSE(qx::ui::duplicateControlId(t.controls).has_value());
    for (int id : {1392, 1393, 1394, 1467, 1474, 1492, 1475, 1477, 1478, 1479, 1480, 1481, 1482, 1494, 1495, 1496, 1497,
                   qx::ui::IDOK, qx::ui::IDCANCEL})
        EXPECT_TRUE(std::any_of(t.controls.begin(), t.controls.end(), [id](const auto& c) { return c.id == id; }))
            << id;
}

TEST_F(ZoomDialogTest, WithoutACaptureTheDialogRefusesAndTheSlotIsFreed)
{
    QxDecDisplay display(nullptr);
    display.ResizeClient(400, 200);
    // The display's current slot, as placing leaves it.
    display.Slot(0).start = 0.0;
    display.Slot(0).end = 1e-6;
    // The message must be expected before Run, because it appears during that call and is answered
    // with OK there.
    qxtest::messages().expect(qx::ui::IDOK, QStringLiteral("There is no signal."));
    EXPECT_FALSE(QxDialogZoomDMBChannels::Run(display, false));
    // The refusal comes before any modal loop: the message was shown, but no dialog opened.
    EXPECT_EQ(qxtest::modalCount(), 0);
    qxtest::verifyGuiServices();
}

// ---------------------------------------------------------------------------
// Over a deep record
// ---------------------------------------------------------------------------

namespace {

// Sample numbers count from the trigger at 0, so the record runs from -kPre = -20000 to kDepth -
// kPre - 1 = 179999. The expected values below use both ends as clamps.
constexpr std::int64_t kPre = 20000;
constexpr std::int64_t kDepth = 200000;
constexpr std::int64_t kMax = 4096;

// A scope display whose frame closing is recorded (the test has no frames).
class FramelessDisplay : public QxDisplay {
public:
    using QxDisplay::QxDisplay;
    // Only notes the request. The object stays in the frame's list, so a test can still inspect a
    // display that was closed.
    void CloseFrame() override { closed = true; }
    bool closed = false;
};

using DisplayFrame = qxtest::DisplayFrameFake<FramelessDisplay>;

// Builds a card, its system and a scope display with two traces over a record of known size. A
// test calls Place to put times into a slot and make it current, then Run with a handler that
// works the open dialog and must end it.
class DeepDialogTest : public ZoomDialogTest {
protected:
    void SetUp() override
    {
        ZoomDialogTest::SetUp();
        qxtest::SetRigApplication(false);
        // A buffer of 16 KiB: windows of at most 4,096 samples, and the
        // board deep enough for zoom buffers.
        QxApp().maxBufferSize.store(maxBuffer);
        QxApp().bufferSize.store(0x4000);
        std::int32_t one = 1;
        card = std::make_unique<QxCard>(one, 0, commandLine);
        system = std::make_unique<QxSystem>(&context);
        system->AttachCard(card.get());
        control = system->GetControl();
        ASSERT_NE(control, nullptr);
        control->FinishInit();
        // The record: pre-trigger and depth as a capture leaves them.
        tarn_driver_info_type d{};
        // The descriptor is read, changed in one field and written back, so that its other values
        // stay as the control had them.
        control->GetControlDesc(&d, 1);
        // The samples after the trigger: 200000 - 20000 = 180000. With the pre-trigger samples set
        // below they make up the depth that is asserted afterwards.
        d.trigger_depth = static_cast<std::uint32_t>(kDepth - kPre);
        control->SetControlDesc(&d);
        control->SetPreTriggerSize(static_cast<int>(kPre));
        // The sizes must be set before these two calls; the record window, depth and buffer size
        // are read only after them.
        control->PrepareAcquisition();
        control->CalcAddr();
        std::int32_t pre = 0, length = 0;
        control->GetRecordWindow(1, 1, pre, length);
        // The tables of expected values are worked out from kPre, kDepth and kMax. If the control
        // came to other sizes, SetUp stops here and the test body does not run.
        ASSERT_EQ(pre, kPre);
        ASSERT_EQ(control->GetRecordDepth(), kDepth);
        ASSERT_EQ(control->GetDmbBufferSize(), kMax);
        periodNs = control->GetSamplePeriod();
        ASSERT_GT(periodNs, 0.0);

        deep = std::make_unique<QxDecDisplay>(system.get());
        system->AttachView(deep.get());
        deep->ResizeClient(400, 200);
        for (int i = 0; i < 2; ++i)
            deep->AddChannelTrace(system->GetChannelAt(i), true);
    }
    // gtest calls this even when an assertion ended SetUp early, so some pointers may still be
    // null; reset and clear accept that.
    void TearDown() override
    {
        // Taken down in the reverse order of building: the displays made by the dialog, then the
        // deep display that was given the system, then the system that was given the card.
        frame.displays.clear();
        deep.reset();
        system.reset();
        card.reset();
        qxtest::SetRigApplication(false);
        ZoomDialogTest::TearDown();
    }
    // The current slot over samples first..last with its virtual trigger.
    void Place(int slot, double first, double last, double trigger)
    {
        // Slots hold seconds, while the period is in nanoseconds. Sample numbers may be fractions,
        // which the rounding cases need: 2.5 stands for a time halfway between samples 2 and 3.
        const double p = periodNs * 1e-9;
        auto& s = deep->Slot(slot);
        s.start = first * p;
        s.end = last * p;
        s.trigger = trigger * p;
        SetCurrent(slot);
    }
    // The current slot, as placing or a double click leaves it.
    void SetCurrent(int slot) { deep->SetCurrentSlot(slot); }
    // Runs the dialog; the handler drives it and ends it.
    bool Run(bool edit, std::function<void(QxDialogZoomDMBChannels&)> handler)
    {
        // Registered first, since Run returns only when the handler has ended the dialog. The
        // handler is captured by reference, so it must run within this call. Casting to a
        // reference throws if some other dialog opens.
        qxtest::expectModal([&](QDialog& d) { handler(dynamic_cast<QxDialogZoomDMBChannels&>(d)); });
        return QxDialogZoomDMBChannels::Run(*deep, edit);
    }
    // A window as the dialog writes it: one record from the first.
    static QxZoomCondition Window(std::int32_t start, std::int32_t length, std::int32_t trigger)
    {
        // The length counts both end samples: a window from -1000 to 999 has 999 + 1000 + 1 =
        // 2000.
        QxZoomCondition z;
        z.startAddress = start;
        z.length = length;
        z.virtualTriggerSample = trigger;
        z.numberOfRecords = 1;
        z.startRecord = 1;
        return z;
    }
    // Text that is not a whole number reads as 0, so a blank field cannot be told from a zero
    // here.
    static std::int64_t Int(QWidget& d, int id) { return qx::ui::itemText(&d, id).toLongLong(); }
    static std::vector<std::int64_t> Values(QxDialogZoomDMBChannels& d)
    {
        // The order of every expected list below: first, last, trigger, count. The first three
        // come from the dialog's own values, the count from the field on the screen.
        return {d.First(), d.Last(), d.Trigger(), Int(d, Z::kSelected)};
    }

    // The board (1 M samples) is deep when it exceeds a quarter of this.
    std::int32_t maxBuffer = 0x40000;
    qxtest::ScriptedDriver driver{1, 1u << 20};
    QxCommandLineInfo commandLine;
    // Must be declared before the frame, which is constructed from it; members are initialised in
    // the order of declaration.
    QxAppContext context;
    DisplayFrame frame{context};
    std::unique_ptr<QxCard> card;
    std::unique_ptr<QxSystem> system;
    IDirectQuillscanControl* control = nullptr;
    std::unique_ptr<QxDecDisplay> deep;
    double periodNs = 0.0;
};

}  // namespace

// Reads the values as the dialog opens, before any input. With a window of the wrong length the
// last sample stays and the first one moves: for -1000 to 9000 it becomes 9000 - 4096 + 1 = 4905,
// and for 100 to 110 it becomes 110 - 256 + 1 = -145. The trigger is then brought inside, so 0
// becomes 4905 in the former case.
TEST_F(DeepDialogTest, InitialValuesRoundHalvesAwayFromZeroAndAreClamped)
{
    struct Case {
        const char* name;
        double first, last, trigger;  // the slot's times in periods
        // In the order of Values(). For the first case 2.5 becomes 3 and 500.5 becomes 501, and
        // the count is 1000 - 3 + 1 = 998.
        std::vector<std::int64_t> expected;
    } cases[] = {
        {"halves away from zero", 2.5, 1000.0, 500.5, {3, 1000, 501, 998}},
        {"a negative half", -2000.0, 1000.0, -2.5, {-2000, 1000, -3, 3001}},
        {"first below the pre-trigger", -30000.0, -19000.0, -19500.0, {-20000, -19000, -19500, 1001}},
        {"last past the record", 179000.0, 250000.0, 179000.0, {179000, 179999, 179000, 1000}},
        // The first sample follows the last (the order of the re-clamping).
        {"longer than the maximum", -1000.0, 9000.0, 0.0, {4905, 9000, 4905, 4096}},
        {"shorter than the minimum", 100.0, 110.0, 100.0, {-145, 110, 100, 256}},
        {"trigger outside", 0.0, 999.0, 5000.0, {0, 999, 999, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Place(0, c.first, c.last, c.trigger);
        Run(false, [&](QxDialogZoomDMBChannels& d) {
            EXPECT_EQ(Values(d), c.expected);
            EXPECT_EQ(Int(d, Z::kMin), 256);
            EXPECT_EQ(Int(d, Z::kMax), kMax);
            // Cancel, so that no case makes a zoom display and the next one starts from its own
            // Place.
            qxtest::endDialog(d, qx::IDCANCEL);
        });
    }
    qxtest::verifyGuiServices();
}

// The edited end moves and the other end stays, so the limits depend on the fixed end. With last
// at 999, first goes no lower than 999 - 4096 + 1 = -3096; with last at -18000 that sum gives
// -22095 and the record's start at -20000 wins. A trigger left outside the window is pulled to the
// nearer end.
TEST_F(DeepDialogTest, TypedValuesAndSpinStepsAreClampedIntoTheirBounds)
{
    // Type fills an edit and leaves it, Click presses an arrow of the spin control, and Spin calls
    // the dialog's method directly, which allows several steps at once.
    enum How { Type, Spin, Click };
    struct Case {
        const char* name;
        std::vector<std::int64_t> from;  // first, last, trigger
        How how;
        int id;
        QString text;  // typed
        // In steps, not samples: from the window -1000 to 999, one step moves first or last by 100
        // and the trigger by 10. Steps are clamped too: from -1000 to -600, three steps up stop
        // first at -600 - 255 = -855. Click uses only the sign.
        int delta;     // spun
        std::vector<std::int64_t> expected;
        // Text that is no number, or none at all, beeps once and changes nothing. A number out of
        // range is clamped silently, even 999999999999, which does not fit in 32 bits.
        int beeps;
    } cases[] = {
        {"first below the pre-trigger",
         {-19000, -18000, -19000},
         Type,
         Z::kFirst,
         "-50000",
         0,
         {-20000, -18000, -19000, 2001},
         0},
        {"first cut by the maximum", {-1000, 999, 0}, Type, Z::kFirst, "-50000", 0, {-3096, 999, 0, 4096}, 0},
        {"last too close", {-1000, 999, 0}, Type, Z::kLast, "-900", 0, {-1000, -745, -745, 256}, 0},
        {"last cut by the maximum", {-1000, 999, 0}, Type, Z::kLast, "100000", 0, {-1000, 3095, 0, 4096}, 0},
        {"last past the record",
         {179000, 179500, 179000},
         Type,
         Z::kLast,
         "999999999999",
         0,
         {179000, 179999, 179000, 1000},
         0},
        {"trigger after the window", {-1000, 999, 0}, Type, Z::kTrigger, "5000", 0, {-1000, 999, 999, 2000}, 0},
        {"trigger before the window", {-1000, 999, 0}, Type, Z::kTrigger, "-5000", 0, {-1000, 999, -1000, 2000}, 0},
        {"a plus sign", {-1000, 999, 0}, Type, Z::kTrigger, "+12", 0, {-1000, 999, 12, 2000}, 0},
        {"no number", {-1000, 999, 0}, Type, Z::kFirst, "12a", 0, {-1000, 999, 0, 2000}, 1},
        {"empty", {-1000, 999, 0}, Type, Z::kLast, "", 0, {-1000, 999, 0, 2000}, 1},
        {"first up", {-1000, 999, 0}, Click, Z::kFirstSpin, {}, 1, {-900, 999, 0, 1900}, 0},
        {"first down", {-1000, 999, 0}, Click, Z::kFirstSpin, {}, -1, {-1100, 999, 0, 2100}, 0},
        {"last up", {-1000, 999, 0}, Click, Z::kLastSpin, {}, 1, {-1000, 1099, 0, 2100}, 0},
        {"trigger down", {-1000, 999, 0}, Click, Z::kTriggerSpin, {}, -1, {-1000, 999, -10, 2000}, 0},
        {"first +3", {-1000, 999, 0}, Spin, Z::kFirstSpin, {}, 3, {-700, 999, 0, 1700}, 0},
        {"last -3", {-1000, 999, 0}, Spin, Z::kLastSpin, {}, -3, {-1000, 699, 0, 1700}, 0},
        {"trigger +3", {-1000, 999, 0}, Spin, Z::kTriggerSpin, {}, 3, {-1000, 999, 30, 2000}, 0},
        {"the trigger follows the first sample",
         {-1000, -600, -1000},
         Spin,
         Z::kFirstSpin,
         {},
         3,
         {-855, -600, -855, 256},
         0},
        {"the trigger follows the last sample",
         {-1000, 999, 999},
         Click,
         Z::kLastSpin,
         {},
         -1,
         {-1000, 899, 899, 1900},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Place(0, double(c.from[0]), double(c.from[1]), double(c.from[2]));
        Run(false, [&](QxDialogZoomDMBChannels& d) {
            // The count runs on through all cases, so each one compares against its own start.
            const int beeps = qxtest::messages().beeps();
            switch (c.how) {
                case Type:
                    qx::ui::setItemText(&d, c.id, c.text);
                    // Setting the text alone is not the whole input: the dialog is also told that
                    // the edit lost the focus, as when a user leaves it.
                    d.onCommand(static_cast<std::uint32_t>(c.id), qx::ui::EN_KILLFOCUS);
                    break;
                case Click:
                    qxtest::clickSpin(&d, c.id, c.delta > 0);
                    break;
                case Spin:
                    if (c.id == Z::kFirstSpin)
                        d.SpinFirst(c.delta);
                    else if (c.id == Z::kLastSpin)
                        d.SpinLast(c.delta);
                    else
                        d.SpinTrigger(c.delta);
                    break;
            }
            EXPECT_EQ(Values(d), c.expected);
            EXPECT_EQ(qxtest::messages().beeps() - beeps, c.beeps);
            // The edits show the values, the preview the slot's times.
            EXPECT_EQ(Int(d, Z::kFirst), d.First());
            // After refused input this shows that the edit was put back: for the empty text, Int
            // would read 0 and not 999.
            EXPECT_EQ(Int(d, Z::kLast), d.Last());
            EXPECT_EQ(Int(d, Z::kTrigger), d.Trigger());
            const double p = periodNs * 1e-9;
            // The slot already follows while the dialog is open, before OK. The comparison allows
            // for rounding in the last bits of the product.
            EXPECT_DOUBLE_EQ(deep->GetSlot(0).start, double(d.First()) * p);
            EXPECT_DOUBLE_EQ(deep->GetSlot(0).end, double(d.Last()) * p);
            EXPECT_DOUBLE_EQ(deep->GetSlot(0).trigger, double(d.Trigger()) * p);
            qxtest::endDialog(d, qx::IDCANCEL);
        });
    }
    qxtest::verifyGuiServices();
}

// The bounds shown are those that the clamping cases above reach for the same window: first from
// -3096 to 744, last from -745 to 3095. Each tooltip spells out the sum with the window's current
// numbers.
TEST_F(DeepDialogTest, BoundFieldsAndTooltipsFollowTheWindow)
{
    Place(0, -1000, 999, 0);
    Run(false, [&](QxDialogZoomDMBChannels& d) {
        const struct {
            int id;
            std::int64_t value;
            // Null where the case checks no tooltip.
            const char* tip;
        } fields[] = {
            {Z::kFirstLow, -3096, "Maximum between -20000 and -3096 [999 - 4096 + 1]"},
            {Z::kFirstHigh, 744, "999 - (256 - 1)"},
            {Z::kLastLow, -745, "-1000 + 256 - 1;"},
            {Z::kLastHigh, 3095, "Minimum between 179999 and 3095 [-1000 + 4096 - 1]"},
            {Z::kFirstShown, -1000, nullptr},
            {Z::kLastShown, 999, nullptr},
            {Z::kSelected, 2000, nullptr},
        };
        for (const auto& f : fields) {
            EXPECT_EQ(Int(d, f.id), f.value) << f.id;
            if (f.tip) {
                EXPECT_EQ(qx::ui::item(&d, f.id)->toolTip(), QString::fromLatin1(f.tip)) << f.id;
            }
        }
        EXPECT_EQ(qx::ui::itemText(&d, Z::kListLabel), QStringLiteral("DMB channels to be zoomed:"));
        // Every label whole, "Virtual Trigger:Position" among them.
        EXPECT_EQ(qxtest::cutTexts(&d).join(QStringLiteral(", ")).toStdString(), "");
        qxtest::endDialog(d, qx::IDCANCEL);
    });
    qxtest::verifyGuiServices();
}

// Three stages build on each other: a new zoom is made, then an edit moves its window, then a
// second edit is cancelled. The later stages compare with the display and the channel count that
// the first one left.
TEST_F(DeepDialogTest, OkMakesAZoomDisplayAndAnEditMovesOnlyItsWindow)
{
    // OK with nothing checked: the dialog stays.
    Place(0, -1000, 999, 0);
    qxtest::messages().expect(qx::IDOK, QStringLiteral("Select a channel to zoom or cancel !"));
    ASSERT_TRUE(Run(false, [&](QxDialogZoomDMBChannels& d) {
        auto* list = qx::ui::item<qx::ui::ListView>(&d, Z::kList);
        // One row for each of the two channels whose traces SetUp added.
        ASSERT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("Hardware"));
        for (int row = 0; row < 2; ++row)
            list->setChecked(row, false);
        // The message expected above answers this click. The same dialog then takes a second OK
        // with both rows checked, and that one ends it.
        qxtest::click(&d, qx::IDOK);
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(frame.displays.empty());
        for (int row = 0; row < 2; ++row)
            list->setChecked(row, true);
        qxtest::click(&d, qx::IDOK);
    }));
    // A new zoom display with both channels' zoom channels over the window.
    ASSERT_EQ(frame.displays.size(), 1u);
    // The frame keeps the display, so this pointer can be compared again after the edits.
    FramelessDisplay* zoom = frame.displays[0].get();
    EXPECT_TRUE(zoom->IsZoomDisplay());
    EXPECT_FALSE(zoom->closed);
    EXPECT_EQ(deep->GetSlot(0).zoomDisplay.data(), zoom);
    const QxZoomCondition expected = Window(-1000, 2000, 0);
    EXPECT_EQ(*control->GetZoomCondition(0), expected);
    ASSERT_EQ(zoom->GetTraceCount(), 2u);
    // Channel numbers start at 1 here, while GetChannelAt counts from 0; the second argument is
    // the slot's index.
    for (int channel = 1; channel <= 2; ++channel) {
        QxChannel* z = system->FindZoomChannel(channel, 0);
        ASSERT_NE(z, nullptr) << channel;
        EXPECT_EQ(z->GetType(), kQxChannelZoom);
        EXPECT_NE(zoom->FindTrace(z), nullptr);
    }
    // Counted with the two zoom channels in, so that an edit which added or removed one would
    // show.
    const std::int32_t channels = system->GetChannelCount();

    // An edit: the listed zoom channels cannot be changed, only the window.
    Place(0, -500, 1499, 100);
    ASSERT_TRUE(Run(true, [&](QxDialogZoomDMBChannels& d) {
        EXPECT_EQ(qx::ui::itemText(&d, Z::kListLabel), QStringLiteral("Zoom channels to be modified:"));
        EXPECT_FALSE(qx::ui::item(&d, Z::kList)->isEnabled());
        EXPECT_EQ(qx::ui::item<qx::ui::ListView>(&d, Z::kList)->topLevelItem(0)->text(1), QStringLiteral("Zoom"));
        qxtest::click(&d, qx::IDOK);
    }));
    // Samples -500 to 1499 are again 2000, now with the trigger at 100.
    const QxZoomCondition moved = Window(-500, 2000, 100);
    EXPECT_EQ(*control->GetZoomCondition(0), moved);
    EXPECT_EQ(frame.displays.size(), 1u);
    EXPECT_EQ(system->GetChannelCount(), channels);
    EXPECT_EQ(deep->GetSlot(0).zoomDisplay.data(), zoom);

    // Cancel of an edit puts the window's times back.
    const QxDecDisplay::ZoomSlot before = deep->GetSlot(0);
    // Not Place, which would write new times: the slot must keep those of the last edit, since
    // they are what Cancel has to bring back.
    SetCurrent(0);
    EXPECT_FALSE(Run(true, [&](QxDialogZoomDMBChannels& d) {
        d.SpinFirst(5);
        // Proves that the spin did change the slot, so the checks after Cancel cannot pass just
        // because nothing had moved.
        EXPECT_NE(deep->GetSlot(0).start, before.start);
        qxtest::click(&d, qx::IDCANCEL);
    }));
    // Compared exactly, unlike the preview's times: Cancel must restore the very same doubles, not
    // values worked out again from rounded samples.
    EXPECT_EQ(deep->GetSlot(0).start, before.start);
    EXPECT_EQ(deep->GetSlot(0).end, before.end);
    EXPECT_EQ(deep->GetSlot(0).trigger, before.trigger);
    EXPECT_EQ(deep->GetSlot(0).zoomDisplay.data(), zoom);
    EXPECT_EQ(*control->GetZoomCondition(0), moved);
    qxtest::verifyGuiServices();
}

// A new zoom whose every channel is refused: each gets its message, the
// dialog ends with OK, the new display is closed with no trace, no channel
// is left, the slot has no zoom display.
class RefusedZoomTest : public DeepDialogTest {
protected:
    // The caller first arranges why channels are refused, then names the message this gives.
    // Nothing may remain afterwards but the closed, empty display.
    void Expect(const QString& message)
    {
        const std::int32_t channels = system->GetChannelCount();
        Place(0, -1000, 999, 0);
        // Expected twice, once for each of the two listed channels: the first refusal does not
        // stop the second attempt.
        qxtest::messages().expect(qx::IDOK, message);
        qxtest::messages().expect(qx::IDOK, message);
        // True although no channel was made: the dialog was ended with OK, and the result does not
        // tell of the refusals.
        EXPECT_TRUE(Run(false, [&](QxDialogZoomDMBChannels& d) { qxtest::click(&d, qx::IDOK); }));
        ASSERT_EQ(frame.displays.size(), 1u);
        EXPECT_TRUE(frame.displays[0]->closed);
        EXPECT_EQ(frame.displays[0]->GetTraceCount(), 0u);
        // The count is back where it was before the dialog, so a zoom channel that could not be
        // used was not left in the system.
        EXPECT_EQ(system->GetChannelCount(), channels);
        EXPECT_EQ(system->FindZoomChannel(1, 0), nullptr);
        EXPECT_TRUE(deep->GetSlot(0).zoomDisplay.isNull());
        qxtest::verifyGuiServices();
    }
};

class ShallowBoardZoomTest : public RefusedZoomTest {
protected:
    void SetUp() override
    {
        // Must come before the base SetUp, which stores it in the application. A quarter of it is
        // 268435456 samples, far above the board's 1048576; with the usual 0x40000 the quarter is
        // 65536 and the board counts as deep.
        maxBuffer = 0x40000000;  // the board is no longer deep: no zoom buffers
        RefusedZoomTest::SetUp();
    }
};

TEST_F(ShallowBoardZoomTest, AZoomChannelWithoutBufferIsRefused)
{
    // Makes sure the refusal has the intended cause before the message is checked.
    ASSERT_EQ(control->GetZoomBuffer(1, 0), nullptr);
    Expect(QStringLiteral("Cannot create channel."));
}

// The board is deep here, so what stops the zoom is the full channel list, and the message differs
// from that of the missing buffer.
TEST_F(RefusedZoomTest, ASystemOfSixtyChannelsTakesNoZoomChannel)
{
    QxChannel* in1 = system->GetChannelAt(0);
    // Fills the system to its limit with further channels on the first input. The assertion also
    // ends the loop if one is not accepted, as the count would then never reach the limit.
    while (system->GetChannelCount() < QxSystem::kMaxChannels)
        ASSERT_TRUE(system->AddChannel(new QxChannel(system.get(), in1, 6, nullptr), QxSystem::NoDisplay()));
    Expect(QStringLiteral("Cannot load channel."));
}
