// The scope display as a user drives it with the mouse in the demo: the left
// bar's trigger marks (a drag, a double click, the slope menu, nothing for a
// hidden source trace, a mark shown where a new range puts it), a trace dragged by its zero line, the time window,
// the cursors with Track Mode, the reference levels, the cursor readouts and
// the status bar's texts. Each case checks the model and what is painted.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <cmath>
#include <map>
#include <string>

#include "app/core/helpers.h"
#include "app/display/childframe.h"
#include "app/display/leftbar.h"
#include "app/display/scopedisplay.h"
#include "app/display/statusbar.h"
#include "app/display/trace.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/model/trigger.h"
#include "app/res/commandids.h"
#include "app/ui/bars/channelsbar.h"
#include "app/ui/controls/combobox.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/channelpages.h"
#include "app/widgets/corewidgets.h"
#include "components/include/bufcore_measure.h"
#include "platform/gfx/gfx.h"
#include "platform/text/text.h"
#include "platform/ui/command.h"
#include "platform/ui/popupmenu.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/gui_test.h"

namespace {

using qxtest::spinUntil;

void send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A press of the left button at `from`, a move to `to` with `held` buttons
// down, the release there.
void drag(QWidget* w, QPoint from, QPoint to, Qt::MouseButtons held = Qt::LeftButton)
{
    send(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(w, QEvent::MouseMove, to, Qt::NoButton, held);
    send(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, held & ~Qt::LeftButton);
}

void doubleClick(QWidget* w, QPoint at)
{
    send(w, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    send(w, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    send(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    send(w, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    send(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void contextMenu(QWidget* w, QPoint at)
{
    send(w, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &e);
}

// Pixels of `colour` in row y (columns x0..x1) or in column x.
int inRow(const QImage& image, int y, QRgb colour, int x0 = 0, int x1 = -1)
{
    if (x1 < 0)
        x1 = image.width() - 1;
    int n = 0;
    for (int x = std::max(0, x0); x <= std::min(x1, image.width() - 1) && y >= 0 && y < image.height(); ++x)
        n += image.pixel(x, y) == colour ? 1 : 0;
    return n;
}

int inColumn(const QImage& image, int x, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < image.height() && x >= 0 && x < image.width(); ++y)
        n += image.pixel(x, y) == colour ? 1 : 0;
    return n;
}

QRgb rgb(std::uint32_t oleColour) { return qx::colorFromOle(oleColour).rgb(); }

class DisplayMouseDemo : public qxtest::DemoTest {
protected:
    void SetUp() override
    {
        DemoTest::SetUp();
        main = demo().Frame();
        ASSERT_NE(main, nullptr);
        // The demo starts capturing continuously: One Shot ends that with one
        // whole capture, which the screen keeps.
        ASSERT_TRUE(demo().OneShot());
        ASSERT_TRUE(demo().WaitIdle());
        display = demo().Display();
        system = demo().System();
        card = demo().Card();
        ASSERT_TRUE(display && system && card);
        ASSERT_GE(system->GetChannelCount(), 2);
        frame = display->GetChildFrame();
        ASSERT_NE(frame, nullptr);
        bar = frame->LeftBar();
        status = frame->StatusBar();
        ASSERT_TRUE(bar && status);
        first = display->FindTrace(system->GetChannelAt(0));
        second = display->FindTrace(system->GetChannelAt(1));
        ASSERT_TRUE(first && second && first->IsVisible() && second->IsVisible());
        ASSERT_TRUE(display->GetZeroLines());
        ASSERT_GT(display->GetClientWidth(), 300);
        ASSERT_GT(display->GetClientHeight(), 300);
    }

    // The display's screen as a paint draws it (a paint that meets a busy
    // buffer is tried again).
    QImage Screen()
    {
        QImage image(display->width(), display->height(), QImage::Format_RGB32);
        EXPECT_TRUE(spinUntil([&] {
            image.fill(Qt::black);
            QPainter p(&image);
            return display->OnDraw(p);
        }));
        return image;
    }
    QImage Bar() { return bar->grab().toImage(); }
    // The bar as the screen shows it now: its part of the main window's
    // back buffer, which only the bar's own paints change.
    QImage ShownBar()
    {
        QWidget* top = bar->window();
        const QPoint at = bar->mapTo(top, QPoint(0, 0));
        return top->screen()->grabWindow(top->winId(), at.x(), at.y(), bar->width(), bar->height()).toImage();
    }
    QImage StatusPane(QxStatusBar::Pane pane)
    {
        const QImage whole = status->grab().toImage();
        return whole.copy(status->PaneRect(pane));
    }
    // The update pass of a command on the main window's route.
    struct CommandState {
        bool enabled = false;
        int check = -1;
        std::string text;
    };
    CommandState State(std::uint32_t id)
    {
        qx::ui::RecordingCmdUI ui(id);
        qx::ui::routeUpdate(main->route(), ui);
        return {ui.enabled, ui.check, ui.text.toStdString()};
    }
    // The column of the trigger.
    int TriggerColumn() const
    {
        return static_cast<int>(
            std::floor(-display->GetStartTime() * display->GetClientWidth() / display->GetVisibleDuration() + 1e-9));
    }
    int ZeroRow(QxTrace* t) const { return t->CodeToY(0, t->GetChannel()->GetSampleBits()); }

    QxMainFrame* main = nullptr;
    QxDisplay* display = nullptr;
    QxSystem* system = nullptr;
    QxCard* card = nullptr;
    QxChildFrm* frame = nullptr;
    QxDisplayBarLeft* bar = nullptr;
    QxStatusBar* status = nullptr;
    QxTrace* first = nullptr;
    QxTrace* second = nullptr;
};

// ---------------------------------------------------------------------------
// The left bar's trigger marks
// ---------------------------------------------------------------------------

class LeftBarMarks : public DisplayMouseDemo {
protected:
    void SetUp() override
    {
        DisplayMouseDemo::SetUp();
        ASSERT_FALSE(card->GetTriggers().empty());
        trigger = card->GetTriggers().front().get();
        ASSERT_TRUE(trigger->SetSource(QxTriggerSource::Of(system->GetChannelAt(0))));
        ASSERT_TRUE(trigger->SetSlope(1));
        ASSERT_TRUE(trigger->SetLevel(128));
        colour = rgb(system->GetChannelAt(0)->GetColor());
    }
    // The row of the one mark (-1: none).
    int MarkRow() const
    {
        const auto marks = bar->Marks();
        return marks.size() == 1 && marks[0].trigger == trigger ? marks[0].y : -1;
    }
    // The bar row at which the first trace's mark of `level` is drawn.
    int LevelRow(std::int32_t level) const
    {
        return bar->DisplayToBarY(first->CodeToY(first->TriggerLevelToOffset(static_cast<std::int16_t>(level)), 8));
    }
    // The painted mark at `y`: its triangle's tip and its stem in the
    // channel's colour.
    bool MarkPainted(const QImage& image, int y) const
    {
        const int w = QxDisplayBarLeft::kWidth;
        return image.pixel(w - 3, y) == colour && image.pixel(w - 10, y) == colour;
    }
    // The painted slope symbol at `y`: +1 rising (its low step on the
    // left), -1 falling, 0 none or both.
    int PaintedSlope(const QImage& image, int y) const
    {
        const int x = QxDisplayBarLeft::kWidth - 22;
        int below = 0;
        int above = 0;
        for (int dy = 4; dy <= 6; ++dy) {
            below += image.pixel(x, y + dy) == colour ? 1 : 0;
            above += image.pixel(x, y - dy) == colour ? 1 : 0;
        }
        return below && !above ? 1 : above && !below ? -1 : 0;
    }
    QPoint OnMark() const { return {QxDisplayBarLeft::kWidth - 5, MarkRow()}; }

    QxTrigger* trigger = nullptr;
    QRgb colour = 0;
};

TEST_F(LeftBarMarks, ADragSetsTheLevelOfTheRowItReachesWithinTheLevelsRange)
{
    ASSERT_EQ(MarkRow(), LevelRow(128));
    ASSERT_TRUE(MarkPainted(Bar(), MarkRow()));
    const int top = LevelRow(255);
    const int bottom = LevelRow(0);
    ASSERT_LT(top + 20, bottom);
    const struct {
        const char* name;
        int row;
        std::int32_t level;  // -1: the level drawn at that row
    } cases[] = {
        {"up a little", LevelRow(128) - 9, -1},    {"near the top", top + 3, -1},
        {"near the bottom", bottom - 2, -1},       {"the very top", 0, 255},
        {"the very bottom", bar->height() - 1, 0}, {"back to the middle", LevelRow(128), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int from = MarkRow();
        ASSERT_GE(from, 0);
        send(bar, QEvent::MouseButtonPress, OnMark(), Qt::LeftButton, Qt::LeftButton);
        EXPECT_EQ(bar->GetHoveredTrigger(), trigger);
        EXPECT_TRUE(bar->IsDragging());
        send(bar, QEvent::MouseMove, {QxDisplayBarLeft::kWidth - 5, c.row}, Qt::NoButton, Qt::LeftButton);
        send(bar, QEvent::MouseButtonRelease, {QxDisplayBarLeft::kWidth - 5, c.row}, Qt::LeftButton, Qt::NoButton);
        EXPECT_FALSE(bar->IsDragging());

        const std::int32_t level = card->GetTriggerLevel(trigger);
        if (c.level >= 0)
            EXPECT_EQ(level, c.level);
        else
            EXPECT_EQ(LevelRow(level), c.row) << level;
        // The mark is drawn where the level puts it, and gone from where it
        // was.
        const int now = MarkRow();
        EXPECT_EQ(now, LevelRow(level));
        const QImage image = Bar();
        EXPECT_TRUE(MarkPainted(image, now));
        if (std::abs(now - from) > 8) {
            EXPECT_FALSE(MarkPainted(image, from));
        }
    }
}

// A range chosen on the channel's "OS Input" page: once the capture made
// with it is in, the screen shows the mark at the row of the new span, with
// no mouse over the bar.
TEST_F(LeftBarMarks, ARangeChosenOnTheInputPageMovesTheShownMarkWithTheCapture)
{
    QxChannel* c = system->GetChannelAt(0);
    constexpr std::int32_t kLevel = 224;  // well off the zero line
    ASSERT_TRUE(trigger->SetLevel(kLevel));
    const int before = LevelRow(kLevel);
    ASSERT_TRUE(spinUntil([&] { return MarkPainted(ShownBar(), before); }, 10000));

    QxChannelParametersPrprtDlg* page = QxChannelBarOf(c)->InputPage();
    ASSERT_NE(page, nullptr);
    auto* list = qx::ui::item<QComboBox>(page, QxChannelPageIds::kRange);
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->count(), 1);
    // The entries run from the largest span down: the last is the smallest.
    const int smallest = list->count() - 1;
    const auto row = static_cast<std::size_t>(QxComboBoxSink::ItemData(list, smallest));
    const double span = c->GetRangeTable()[row].span_uv / 1000.0;
    ASSERT_LT(span, c->GetSpanMv());
    qxtest::select(page, QxChannelPageIds::kRange, smallest);
    ASSERT_TRUE(demo().OneShot());
    ASSERT_TRUE(spinUntil([&] { return c->GetSpanMv() == span; }, 10000)) << c->GetSpanMv();
    ASSERT_TRUE(demo().WaitIdle());

    const int after = LevelRow(kLevel);
    ASSERT_GT(std::abs(after - before), 8);
    EXPECT_EQ(MarkRow(), after);
    EXPECT_TRUE(spinUntil(
        [&] {
            const QImage shown = ShownBar();
            return MarkPainted(shown, after) && !MarkPainted(shown, before);
        },
        10000))
        << "the mark is shown at row " << before << ", not at " << after;
    EXPECT_EQ(bar->GetHoveredTrigger(), nullptr);
}

TEST_F(LeftBarMarks, ADoubleClickAndTheSlopeMenuSetTheSlope)
{
    ASSERT_EQ(PaintedSlope(Bar(), MarkRow()), 1);
    // A double click flips it, each time.
    for (const std::int32_t expected : {2, 1, 2}) {
        SCOPED_TRACE(expected);
        doubleClick(bar, OnMark());
        EXPECT_EQ(card->GetTriggerSlope(trigger), expected);
        EXPECT_EQ(PaintedSlope(Bar(), MarkRow()), expected == 1 ? 1 : -1);
    }
    // Menu 239: the current slope radio-checked; the chosen item sets it.
    const struct {
        std::int32_t before;
        std::uint32_t chosen;
        std::int32_t after;
    } menus[] = {
        {2, kCmdPositiveSlope, 1}, {1, kCmdNegativeSlope, 2}, {2, kCmdNegativeSlope, 2}, {2, 0, 2},  // dismissed
    };
    for (const auto& m : menus) {
        SCOPED_TRACE(m.chosen);
        ASSERT_EQ(card->GetTriggerSlope(trigger), m.before);
        qxtest::expectPopup([&](QMenu& menu) -> std::uint32_t {
            QAction* positive = qx::ui::findMenuCommand(menu, kCmdPositiveSlope);
            QAction* negative = qx::ui::findMenuCommand(menu, kCmdNegativeSlope);
            EXPECT_TRUE(positive && negative);
            if (!positive || !negative)
                return 0;
            EXPECT_EQ(qxtest::plainMenuText(positive->text()), "Positive Slope");
            EXPECT_EQ(qxtest::plainMenuText(negative->text()), "Negative Slope");
            EXPECT_EQ(positive->isChecked(), m.before == 1);
            EXPECT_EQ(negative->isChecked(), m.before == 2);
            return m.chosen;
        });
        contextMenu(bar, OnMark());
        EXPECT_EQ(qxtest::pendingPopups(), 0u);
        EXPECT_EQ(card->GetTriggerSlope(trigger), m.after);
        EXPECT_EQ(PaintedSlope(Bar(), MarkRow()), m.after == 1 ? 1 : -1);
    }
}

TEST_F(LeftBarMarks, AHiddenSourceTraceHasNoMarkAndTheBarDoesNothingThere)
{
    const int row = MarkRow();
    ASSERT_GE(row, 0);
    // The display's menu hides the channel's trace.
    qxtest::expectPopupCommand(kCmdChannelItemFirst);
    display->OnContextMenu(20, display->GetClientHeight() - 10);
    ASSERT_FALSE(first->IsVisible());

    EXPECT_TRUE(bar->Marks().empty());
    const QImage image = Bar();
    for (int y = 0; y < image.height(); ++y)
        ASSERT_EQ(inRow(image, y, colour, QxDisplayBarLeft::kWidth - 24), 0) << y;
    // Neither a drag nor a double click nor a right click acts on the
    // trigger (a menu would fail the test).
    const QPoint there{QxDisplayBarLeft::kWidth - 5, row};
    drag(bar, there, {QxDisplayBarLeft::kWidth - 5, 0});
    doubleClick(bar, there);
    contextMenu(bar, there);
    EXPECT_EQ(bar->GetHoveredTrigger(), nullptr);
    EXPECT_EQ(card->GetTriggerLevel(trigger), 128);
    EXPECT_EQ(card->GetTriggerSlope(trigger), 1);

    // Shown again: the mark is back where it was.
    qxtest::expectPopupCommand(kCmdChannelItemFirst);
    display->OnContextMenu(20, display->GetClientHeight() - 10);
    ASSERT_TRUE(first->IsVisible());
    EXPECT_EQ(MarkRow(), row);
    EXPECT_TRUE(MarkPainted(Bar(), row));
}

// ---------------------------------------------------------------------------
// Drags on the screen
// ---------------------------------------------------------------------------

TEST_F(DisplayMouseDemo, ATraceDraggedByItsZeroLineWithTheRightButtonAllTraces)
{
    const float divisions = static_cast<float>(display->GetVerticalDivisions());
    const float h = static_cast<float>(display->GetClientHeight());
    const float firstStart = first->GetVerticalPosition();
    const float secondStart = second->GetVerticalPosition();
    const struct {
        const char* name;
        Qt::MouseButtons held;
        int to;
    } cases[] = {
        {"down, the left button", Qt::LeftButton, ZeroRow(first) + 80},
        {"up, the left button", Qt::LeftButton, 40},
        {"down, both buttons", Qt::LeftButton | Qt::RightButton, ZeroRow(first) + 60},
        {"up, both buttons", Qt::LeftButton | Qt::RightButton, ZeroRow(first) - 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        first->SetVerticalPosition(firstStart);
        second->SetVerticalPosition(secondStart);
        system->SetSelectedChannel(system->GetChannelAt(1));
        const int from = ZeroRow(first);
        const int otherFrom = ZeroRow(second);
        send(display, QEvent::MouseButtonPress, {150, from}, Qt::LeftButton, Qt::LeftButton);
        EXPECT_EQ(display->GetMouseMode(), QxDisplay::kModeDragTrace);
        EXPECT_EQ(system->GetSelectedChannel(), system->GetChannelAt(0));
        send(display, QEvent::MouseMove, {150, c.to}, Qt::NoButton, c.held);
        send(display, QEvent::MouseButtonRelease, {150, c.to}, Qt::LeftButton, c.held & ~Qt::LeftButton);
        EXPECT_EQ(display->GetMouseMode(), QxDisplay::kModeNone);
        QEvent leave(QEvent::Leave);  // no trace stays highlighted
        QApplication::sendEvent(display, &leave);

        const float expected = divisions * static_cast<float>(c.to) / h - divisions / 2.0f;
        EXPECT_FLOAT_EQ(first->GetVerticalPosition(), expected);
        const bool all = (c.held & Qt::RightButton) != 0;
        EXPECT_FLOAT_EQ(second->GetVerticalPosition(), all ? secondStart + (expected - firstStart) : secondStart);
        // The zero line is drawn at the row the pointer reached, the other
        // trace's where it moved by as much or where it was; the left bar's
        // name label follows the trace.
        EXPECT_LE(std::abs(ZeroRow(first) - c.to), 1);
        const int otherTo = all ? otherFrom + ZeroRow(first) - from : otherFrom;
        EXPECT_EQ(ZeroRow(second), otherTo);
        const QImage screen = Screen();
        const int w = display->GetClientWidth();
        EXPECT_GT(inRow(screen, ZeroRow(first), rgb(first->GetChannel()->GetColor())), w / 3);
        EXPECT_GT(inRow(screen, ZeroRow(second), rgb(second->GetChannel()->GetColor())), w / 3);
        EXPECT_LT(inRow(screen, from, rgb(first->GetChannel()->GetColor())), w / 3);
        const QRect label = bar->Labels(*first)[0].rect;
        EXPECT_LE(label.top(), bar->DisplayToBarY(ZeroRow(first)));
        EXPECT_GE(label.bottom(), bar->DisplayToBarY(ZeroRow(first)) - bar->LabelHalfHeight());
    }
}

TEST_F(DisplayMouseDemo, TheTimeWindowFollowsThePointerAndTheStatusBarReadsItsMiddle)
{
    const double duration = display->GetVisibleDuration();
    const int w = display->GetClientWidth();
    const int y = (ZeroRow(first) + ZeroRow(second)) / 2;
    ASSERT_NEAR(duration, 50e-6, 1e-11);
    ASSERT_EQ(w % 4, 0) << "the middle times below are exact for a width that four divides";
    const QRgb trigger = rgb(display->GetBackgroundColor() ^ 0xFFFFFFu);
    const struct {
        int x;
        const char* position;
    } cases[] = {
        {w / 4, "M.Pos: 12.5<s"},
        {0, "M.Pos: 25.0<s"},
        {3 * w / 4, "M.Pos: -12.5<s"},
        {w / 2, "M.Pos: 0.0 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        const int from = TriggerColumn();
        send(display, QEvent::MouseButtonPress, {from, y}, Qt::LeftButton, Qt::LeftButton);
        EXPECT_EQ(display->GetMouseMode(), QxDisplay::kModeDragWindow);
        send(display, QEvent::MouseMove, {c.x, y}, Qt::NoButton, Qt::LeftButton);
        // The tooltip reads the middle time while the window moves.
        EXPECT_EQ(display->OnToolTipNeedText().toStdString(), display->GetMiddleTimeText());
        send(display, QEvent::MouseButtonRelease, {c.x, y}, Qt::LeftButton, Qt::NoButton);
        EXPECT_DOUBLE_EQ(display->GetStartTime(), -static_cast<double>(c.x) * duration / w);
        EXPECT_EQ(status->GetPaneText(QxStatusBar::PositionPane).toStdString(), c.position);
        // The trigger's dotted line is painted at the pointer's column.
        const QImage screen = Screen();
        const int x = std::min(c.x, w - 1);
        EXPECT_GT(inColumn(screen, x, trigger), display->GetClientHeight() / 4);
        if (std::abs(x - from) > 2) {
            EXPECT_LT(inColumn(screen, from, trigger), display->GetClientHeight() / 8);
        }
    }
}

// The tracking tooltip shown during a drag tells of the place the drag
// reached with this move, never of the one before: the middle time while
// the time window moves, the cursor's time while a cursor moves.
TEST_F(DisplayMouseDemo, TheDragTooltipShowsThisMovesValue)
{
    display->SetTooltipsEnabled(true);
    QxTrackingToolTip* tip = display->Tooltip().Widget();
    ASSERT_NE(tip, nullptr);
    const int w = display->GetClientWidth();
    const int y = (ZeroRow(first) + ZeroRow(second)) / 2;

    send(display, QEvent::MouseButtonPress, {TriggerColumn(), y}, Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(display->GetMouseMode(), QxDisplay::kModeDragWindow);
    std::string before = display->GetMiddleTimeText();
    for (const int x : {w / 4, 3 * w / 4, w / 2}) {
        SCOPED_TRACE(x);
        send(display, QEvent::MouseMove, {x, y}, Qt::NoButton, Qt::LeftButton);
        const std::string now = display->GetMiddleTimeText();
        ASSERT_NE(now, before);
        EXPECT_EQ(tip->text().toStdString(), now);
        before = now;
    }
    send(display, QEvent::MouseButtonRelease, {w / 2, y}, Qt::LeftButton, Qt::NoButton);

    ASSERT_TRUE(main->routeMainCommand(kCmdCursor1));
    QxGraphicCursor& cursor = display->GetCursor(0);
    cursor.SetTrace(first);
    display->repaint();  // the cursor's column is that of the last drawing
    const int from = cursor.GetX();
    send(display, QEvent::MouseButtonPress, {from, y}, Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(display->GetMouseMode(), QxDisplay::kModeDragCursor);
    for (const int dx : {30, 60, -20}) {
        SCOPED_TRACE(dx);
        const std::string was = cursor.GetTimeText();
        send(display, QEvent::MouseMove, {from + dx, y}, Qt::NoButton, Qt::LeftButton);
        const std::string now = cursor.GetTimeText();
        ASSERT_NE(now, was);
        EXPECT_TRUE(tip->text().startsWith(QString::fromStdString(now))) << tip->text().toStdString();
    }
    send(display, QEvent::MouseButtonRelease, {from - 20, y}, Qt::LeftButton, Qt::NoButton);
}

TEST_F(DisplayMouseDemo, ACursorDragMovesTheOtherCursorInTrackMode)
{
    ASSERT_FALSE(State(kCmdTrackMode).enabled);
    ASSERT_TRUE(main->routeMainCommand(kCmdCursor1));
    ASSERT_FALSE(State(kCmdTrackMode).enabled);  // both cursors are needed
    ASSERT_TRUE(main->routeMainCommand(kCmdCursor2));
    ASSERT_TRUE(State(kCmdTrackMode).enabled);
    QxGraphicCursor& c1 = display->GetCursor(0);
    QxGraphicCursor& c2 = display->GetCursor(1);
    c1.SetTrace(first);
    c2.SetTrace(second);
    const double start1 = c1.GetTime();
    const double start2 = c2.GetTime();
    const double duration = display->GetVisibleDuration();
    const int w = display->GetClientWidth();
    const int y = (ZeroRow(first) + ZeroRow(second)) / 2;
    const struct {
        const char* name;
        bool track;
        int dragged;
        int dx;
    } cases[] = {
        {"cursor 2 alone", false, 1, 40},
        {"cursor 2 in track mode", true, 1, 40},
        {"cursor 1 in track mode", true, 0, -30},
        {"cursor 1 alone", false, 0, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c1.SetTime(start1);
        c2.SetTime(start2);
        if (display->Cursors().GetTrackMode() != c.track) {
            ASSERT_TRUE(main->routeMainCommand(kCmdTrackMode));
        }
        EXPECT_EQ(State(kCmdTrackMode).check, c.track ? 1 : 0);
        display->repaint();  // the cursors' columns are those of the last drawing
        QxGraphicCursor& moved = display->GetCursor(c.dragged);
        QxGraphicCursor& other = display->GetCursor(1 - c.dragged);
        const double otherBefore = other.GetTime();
        const int x = moved.GetX() + c.dx;
        drag(display, {moved.GetX(), y}, {x, y});
        EXPECT_EQ(display->GetMouseMode(), QxDisplay::kModeNone);

        const double t = display->GetStartTime() + x * duration / w;
        EXPECT_DOUBLE_EQ(moved.GetTime(), t);
        const double otherExpected = c.track ? otherBefore + (t - (c.dragged == 0 ? start1 : start2)) : otherBefore;
        EXPECT_NEAR(other.GetTime(), otherExpected, 1e-15);
        // The status bar's panes read the new times; the lines are drawn at
        // the new columns.
        const auto pane = [&](const QxGraphicCursor& cursor) {
            return status->GetCursorPane(&cursor == &c1 ? QxStatusBar::Cursor1Pane : QxStatusBar::Cursor2Pane).text;
        };
        EXPECT_TRUE(pane(moved).startsWith(QString::fromStdString(FormatEngineeringValue(t, "s") + ",")))
            << pane(moved).toStdString();
        const QImage screen = Screen();
        EXPECT_LE(std::abs(moved.GetX() - x), 1);
        const auto colour = [](const QxGraphicCursor& cursor) {
            return rgb(cursor.GetTrace()->GetChannel()->GetColor());
        };
        EXPECT_GT(inColumn(screen, moved.GetX(), colour(moved)), display->GetClientHeight() / 5);
        EXPECT_GT(inColumn(screen, other.GetX(), colour(other)), display->GetClientHeight() / 5);
    }
}

TEST_F(DisplayMouseDemo, AReferenceLevelDraggedPastAnotherIsSortedAndFollowsThePointer)
{
    display->SetHighlightedTrace(first);
    qxtest::expectPopupCommand(kCmdReferenceLines);
    display->OnContextMenu(20, display->GetClientHeight() - 10);
    display->SetHighlightedTrace(nullptr);
    ASSERT_TRUE(first->GetShowReferenceLines());
    qx::ComPtr<IRange> range = first->GetDisplayRange();
    ASSERT_TRUE(range);
    const auto reference = [&](int level) {
        double r = 0.0;
        range->get_Reference(static_cast<enumRefType>(level), &r);
        return r;
    };
    const auto row = [&](int level) {
        double v = 0.0;
        range->get_ReferenceValue(static_cast<enumRefType>(level), &v);
        return first->ValueToY(v);
    };
    const auto place = [&](double low, double middle, double high) {
        range->put_Reference(rtLowReference, low);
        range->put_Reference(rtMiddleReference, middle);
        range->put_Reference(rtHighReference, high);
    };
    // The levels' rows, away from the zero line, which a press would hit
    // first; the range measures what the screen shows once it was drawn.
    place(0.1, 0.7, 0.9);
    Screen();
    ASSERT_GT(row(1), row(2) + 10);
    ASSERT_GT(row(2), row(3) + 10);
    ASSERT_GT(std::abs(row(1) - ZeroRow(first)), 10);
    const int x = 60;
    const struct {
        const char* name;
        int dragged;
        int toBeyond;  // the level whose row the pointer passes (0: none)
        int by;        // pixels past it (up)
        Qt::MouseButtons held;
        int draggedAfter;
    } cases[] = {
        {"low above high", 1, 3, 12, Qt::LeftButton, 3},
        {"low above middle", 1, 2, 4, Qt::LeftButton, 2},
        {"high below low", 3, 1, -12, Qt::LeftButton, 1},
        {"low a little, with the right button all three", 1, 0, 6, Qt::LeftButton | Qt::RightButton, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        place(0.1, 0.7, 0.9);
        const double before[4] = {0.0, reference(1), reference(2), reference(3)};
        const int from = row(c.dragged);
        const int to = (c.toBeyond ? row(c.toBeyond) : from) - c.by;
        send(display, QEvent::MouseButtonPress, {x, from}, Qt::LeftButton, Qt::LeftButton);
        ASSERT_EQ(display->GetMouseMode(), QxDisplay::kModeDragLevel);
        send(display, QEvent::MouseMove, {x, to}, Qt::NoButton, c.held);
        EXPECT_EQ(display->GetDraggedLevel(), c.draggedAfter);
        send(display, QEvent::MouseButtonRelease, {x, to}, Qt::LeftButton, c.held & ~Qt::LeftButton);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(display, &leave);

        // Sorted, the dragged level's line at the pointer.
        EXPECT_LE(reference(1), reference(2));
        EXPECT_LE(reference(2), reference(3));
        EXPECT_LE(std::abs(row(c.draggedAfter) - to), 1);
        if (c.held & Qt::RightButton) {
            const double delta = reference(c.dragged) - before[c.dragged];
            EXPECT_NE(delta, 0.0);
            for (int level = 1; level <= 3; ++level)
                EXPECT_NEAR(reference(level), before[level] + delta, 1e-12) << level;
        }
        // The three lines are painted at their rows, none is left at the
        // dragged level's old row.
        const QImage screen = Screen();
        const QRgb line = qRgb(0xA0, 0xA0, 0xA0);  // the reference lines' colour
        for (int level = 1; level <= 3; ++level)
            EXPECT_GT(inRow(screen, row(level), line), display->GetClientWidth() / 4) << level;
        bool stillThere = false;
        for (int level = 1; level <= 3; ++level)
            stillThere = stillThere || std::abs(row(level) - from) <= 1;
        if (!stillThere) {  // the grid's columns cross every row
            EXPECT_LT(inRow(screen, from, line), display->GetClientWidth() / 8);
        }
    }
}

// ---------------------------------------------------------------------------
// Readouts and the status bar
// ---------------------------------------------------------------------------

TEST_F(DisplayMouseDemo, CursorReadoutsFollowTheCursorsAndTheirTraces)
{
    QxGraphicCursor& c1 = display->GetCursor(0);
    QxGraphicCursor& c2 = display->GetCursor(1);
    const auto readout = [&](int k) { return State(kCmdCursorReadoutFirst + static_cast<std::uint32_t>(k)); };
    const auto expectReadouts = [&](const char* name, const std::string(&texts)[6], const bool(&enabled)[6]) {
        SCOPED_TRACE(name);
        for (int k = 0; k < 6; ++k) {
            const CommandState ui = readout(k);
            EXPECT_EQ(ui.enabled, enabled[k]) << 33008 + k;
            if (!texts[k].empty()) {
                EXPECT_EQ(ui.text, texts[k]) << 33008 + k;
            }
        }
    };
    const std::string none = "none";
    const std::string any;

    // No cursor.
    expectReadouts("no cursor", {any, any, any, none, none, none}, {false, false, false, false, false, false});

    // Cursor 1 shown without a trace; cursor 2 hidden.
    ASSERT_TRUE(main->routeMainCommand(kCmdCursor1));
    display->SetCursorTime(0, -10e-6);
    c1.SetTrace(nullptr);
    expectReadouts("cursor 1 without a trace", {"-10.0 <s", any, any, none, none, none},
                   {true, false, false, false, false, false});

    // Both on traces.
    ASSERT_TRUE(main->routeMainCommand(kCmdCursor2));
    display->SetCursorTime(1, 15e-6);
    c1.SetTrace(first);
    c2.SetTrace(second);
    // The voltages are those of the last drawing that read the samples (a
    // drawing while the buffer is written keeps the rows it had).
    ASSERT_TRUE(qxtest::spinUntil([&] {
        display->repaint();
        return !c1.IsOutside() && !c2.IsOutside();
    }));
    const double mv = std::fabs(c1.GetVoltage() - c2.GetVoltage());
    const std::string difference = mv >= 999.99 ? qx::format("%.2f V", mv / 1000.0) : qx::format("%.2f mV", mv);
    expectReadouts("both on traces",
                   {"-10.0 <s", "15.0 <s", "25.0 <s", c1.GetVoltageText(), c2.GetVoltageText(), difference},
                   {true, true, true, true, true, true});
    EXPECT_EQ(c1.GetVoltageText(), FormatEngineeringValue(c1.GetVoltage() / 1000.0, "V"));

    // Cursor 2's trace hidden: the cursor stays without a trace, so it
    // reads no voltage.
    qxtest::expectPopupCommand(kCmdChannelItemFirst + 1);
    display->OnContextMenu(20, display->GetClientHeight() - 10);
    ASSERT_FALSE(second->IsVisible());
    EXPECT_EQ(c2.GetTrace(), nullptr);
    expectReadouts("cursor 2's trace hidden", {"-10.0 <s", "15.0 <s", "25.0 <s", c1.GetVoltageText(), none, none},
                   {true, true, true, true, false, false});

    // Cursor 1 hidden: only cursor 2's time remains.
    ASSERT_TRUE(main->routeMainCommand(kCmdCursor1));
    expectReadouts("cursor 1 hidden", {any, "15.0 <s", any, none, none, none},
                   {false, true, false, false, false, false});
}

TEST_F(DisplayMouseDemo, TheStatusBarReadsTheTimeBaseAndTheMiddleOfTheScreen)
{
    ASSERT_EQ(display->GetTimeBaseText(), "5 <s");
    const struct {
        std::uint32_t command;
        const char* timeBase;
        const char* position;
    } steps[] = {
        {0, "Timebase: 5 <s", "M.Pos: 0.0 s"},
        {kCmdTriggerLeftAlign, "Timebase: 5 <s", "M.Pos: 25.0<s"},
        {kCmdTimeBaseUp, "Timebase: 10 <s", "M.Pos: 50.0<s"},
        {kCmdTriggerRightAlign, "Timebase: 10 <s", "M.Pos: -50.0<s"},
        {kCmdTimeBaseDown, "Timebase: 5 <s", "M.Pos: -25.0<s"},
        {kCmdTimeBaseDown, "Timebase: 2 <s", "M.Pos: -10.0<s"},
        {kCmdTriggerCenterAlign, "Timebase: 2 <s", "M.Pos: 0.0 s"},
    };
    std::map<std::string, QImage> painted;  // by the pane's text
    for (const auto& s : steps) {
        SCOPED_TRACE(s.timeBase + std::string(", ") + s.position);
        if (s.command) {
            ASSERT_TRUE(main->routeMainCommand(s.command));
        }
        EXPECT_EQ(status->GetPaneText(QxStatusBar::TimeBasePane).toStdString(), s.timeBase);
        EXPECT_EQ(status->GetPaneText(QxStatusBar::PositionPane).toStdString(), s.position);
        // Each text is painted (white on black), the same text the same way,
        // another otherwise.
        for (const auto& [pane, text] :
             {std::pair{QxStatusBar::TimeBasePane, s.timeBase}, std::pair{QxStatusBar::PositionPane, s.position}}) {
            const QImage image = StatusPane(pane);
            int white = 0;
            for (int yy = 0; yy < image.height(); ++yy)
                white += inRow(image, yy, qRgb(255, 255, 255));
            EXPECT_GT(white, 10) << text;
            const auto [it, fresh] = painted.emplace(text, image);
            if (!fresh) {
                EXPECT_EQ(image, it->second) << text;
            }
            for (const auto& [otherText, otherImage] : painted)
                if (otherText != text && otherImage.size() == image.size()) {
                    EXPECT_NE(image, otherImage) << text << " / " << otherText;
                }
        }
    }
}

}  // namespace
