// Zoom, scroll and drag with the mouse and the panel, and the context menus.
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "platform/ui/actions.h"
#include "platform/ui/controls.h"
#include "platform/ui/popupmenu.h"
#include "tests/displaycontrol/tracelet_fixture.h"

using namespace tracelettest;

namespace {

TEST_F(TraceletTest, ZoomInStopsWithABeepAtFiveSampleSteps)
{
    QWidget* w = window();
    addSpectrum(1024, 1024);
    auto* zoomIn = qx::ui::item<QToolButton>(w, 59955);
    ASSERT_NE(zoomIn, nullptr);
    // Every click halves the view: 1024 Hz after eight clicks is 1024 / 256 = 4 Hz, with samples 1
    // Hz apart. A view of 8 Hz may still be halved, one of 4 Hz may not.
    for (int i = 0; i < 8; ++i)
        QTest::mouseClick(zoomIn, Qt::LeftButton);
    EXPECT_EQ(qxtest::messages().beeps(), 0);
    EXPECT_NEAR(windowFinish() - windowStart(), 4, 1e-9);
    QTest::mouseClick(zoomIn, Qt::LeftButton);  // the ninth is refused
    EXPECT_EQ(qxtest::messages().beeps(), 1);
    EXPECT_NEAR(windowFinish() - windowStart(), 4, 1e-9);
    // Nine clicks give nine updates: the refused one fires the event as well.
    EXPECT_EQ(sink->count(d::HorizontalLabelUpdate), 9);
    qxtest::messages().verifyAndReset();
}

TEST_F(TraceletTest, ZoomInOnDataNarrowerThanTheScreenFitsIt)
{
    window();
    addSpectrum(256, 1000);
    graphics()->SetHorScalePos(-0.5, 1.5);  // data covers the left half
    qx::ui::sendMessage(win, 0x40B);
    // The view goes to the whole span of the data instead of being halved about its centre.
    EXPECT_NEAR(windowStart(), 0, 1e-9);
    EXPECT_NEAR(windowFinish(), 1000, 1e-6);
}

TEST_F(TraceletTest, ZoomOutStopsWhenTheDataFitsButStillKeepsItInView)
{
    window();
    addSpectrum(256, 1000);
    qx::ui::sendMessage(win, 0x40C);
    EXPECT_NEAR(windowStart(), 0, 1e-9);
    EXPECT_NEAR(windowFinish(), 1000, 1e-6);
    // The view was already 0 .. 1000 Hz and stays so, yet the request still fires one update.
    EXPECT_EQ(sink->count(d::HorizontalLabelUpdate), 1);

    qx::ui::sendMessage(win, 0x40B);
    qx::ui::sendMessage(win, 0x40B);        // 250 Hz wide
    // Puts 900 Hz at the middle of the 250 Hz wide view, which then runs from 775 to 1025 Hz.
    graphics()->HorizontalAlign(900, 0.5);  // the right end beyond the data
    // Doubling about 900 Hz would give 650 .. 1150 Hz; the view is moved back so that it ends with
    // the data, at 500 .. 1000 Hz.
    qx::ui::sendMessage(win, 0x40C);
    EXPECT_NEAR(windowFinish(), 1000, 1e-6);  // the end of the data at the right edge
    EXPECT_NEAR(windowFinish() - windowStart(), 500, 1e-6);
}

TEST_F(TraceletTest, ARubberBandZoomsIntoTheMarkedPartAndEndsZoomMode)
{
    QWidget* w = window();
    paint();
    addSpectrum(1000, 1000);
    paint();  // margins follow the collection
    ASSERT_EQ(put(d::MouseMode, qx::Variant::i2(ModeZoom)), S_OK);
    EXPECT_EQ(w->cursor().shape(), Qt::CrossCursor);
    // The plot as the control lays it out now.
    const double start = windowStart(), finish = windowFinish();
    ASSERT_NEAR(start, 0, 1e-9);
    qx::ComPtr<ITarnGraphic> g;
    // The collection counts from 1.
    graphics()->get_Item(1, g.put());
    QRect plot;
    g.as<IViewObjectEx>()->GetRect(&plot);
    ASSERT_GT(plot.width(), 100);
    // The band runs from a quarter to half of the plot, that is from 250 to 500 Hz. On a plot over
    // 100 pixels wide it is at least 25 pixels, far more than the 5 that count as a small band in
    // the next test.
    const int x1 = plot.left() + plot.width() / 4, x2 = plot.left() + plot.width() / 2;
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(x1, 60));
    QTest::mouseMove(w, QPoint(x2, 80));
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(x2, 80));
    EXPECT_EQ(get(d::MouseMode).iVal, ModeNormal);
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    const double span = finish - start;
    // Two pixels of tolerance, as mouse positions are whole pixels: on a plot 400 wide that is
    // 1000 / 400 * 2 = 5 Hz.
    EXPECT_NEAR(windowStart(), 250, span / plot.width() * 2);
    EXPECT_NEAR(windowFinish(), 500, span / plot.width() * 2);
    // The whole drag counts as one change: pressing and moving fire no update, only the zoom on
    // release does.
    EXPECT_EQ(sink->count(d::HorizontalLabelUpdate), 1);
}

TEST_F(TraceletTest, ASmallBandZoomsByTwoAboutItsCentreAndARefusedZoomStillEndsTheMode)
{
    QWidget* w = window();
    addSpectrum(4, 1000);  // so few samples that no zoom is allowed
    paint();
    ASSERT_EQ(put(d::MouseMode, qx::Variant::i2(ModeZoom)), S_OK);
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(200, 60));
    // Five pixels from press to release, with no move between: the band is too small to zoom into
    // directly, and the zoom by two tried instead is refused with a beep.
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(205, 60));
    EXPECT_EQ(get(d::MouseMode).iVal, ModeNormal);
    EXPECT_EQ(qxtest::messages().beeps(), 1);
    EXPECT_NEAR(windowFinish() - windowStart(), 1000, 1e-6);
    qxtest::messages().verifyAndReset();
}

TEST_F(TraceletTest, TheBandIsDrawnWhileDraggingAndNeverKept)
{
    QWidget* w = window();
    EXPECT_EQ(call(d::SetPersistenceTime, {qx::Variant::i4(-1)}), S_OK);
    ASSERT_EQ(put(d::MouseMode, qx::Variant::i2(ModeZoom)), S_OK);
    // Taken after the mode is set, so that the band is the only thing that can differ in the next
    // picture.
    const QImage before = paint();
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(100, 60));
    QTest::mouseMove(w, QPoint(200, 80));
    const QImage banding = paint();
    // The band's left edge: every other pixel inverted, from the top down.
    int changed = 0;
    // 200 rows with every other one inverted make about 100 changes; the bounds leave room for
    // where the band starts and for the pattern's phase.
    for (int y = 0; y < 200; ++y)
        changed += banding.pixel(100, y) != before.pixel(100, y);
    EXPECT_GE(changed, 90);
    EXPECT_LE(changed, 110);
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(200, 80));
    // With persistence set, anything drawn into the kept picture would show up again here, so the
    // band's column must match the first picture in every row.
    const QImage after = paint();
    for (int y = 0; y < 200; ++y)
        ASSERT_EQ(after.pixel(100, y), before.pixel(100, y)) << y;
}

TEST_F(TraceletTest, DragScreenZoomsOutUntilEverythingFitsThenEndsTheMode)
{
    QWidget* w = window();
    addSpectrum(1000, 1000);
    // Two zooms take the view from 1000 to 250 Hz about the centre, 375 .. 625 Hz.
    qx::ui::sendMessage(w, 0x40B);
    qx::ui::sendMessage(w, 0x40B);  // a quarter shown
    paint();
    ASSERT_EQ(put(d::MouseMode, qx::Variant::i2(ModeDragScreen)), S_OK);
    EXPECT_EQ(w->cursor().shape(), Qt::SizeAllCursor);
    // A click in the middle of the plot zooms out about the middle.
    qx::ComPtr<ITarnGraphic> g;
    graphics()->get_Item(1, g.put());
    QRect plot;
    g.as<IViewObjectEx>()->GetRect(&plot);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(plot.left() + plot.width() / 2, 60));
    EXPECT_EQ(get(d::MouseMode).iVal, ModeDragScreen);  // half shown: still wider
    EXPECT_NEAR(windowFinish() - windowStart(), 500, 1e-6);
    // Doubled about 500 Hz the view starts at 250 Hz. The middle of the plot is rounded to a whole
    // pixel, hence the tolerance.
    EXPECT_NEAR(windowStart(), 250, 1000.0 / plot.width());
    // The middle of the window is not that of the plot, but this no longer matters: at 1000 Hz
    // wide the view can only cover the data exactly.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, 60));
    EXPECT_NEAR(windowFinish() - windowStart(), 1000, 1e-6);
    EXPECT_NEAR(windowStart(), 0, 1e-9);
    EXPECT_EQ(get(d::MouseMode).iVal, ModeNormal);
    // Everything fits: the click changes nothing and ends the mode at once.
    ASSERT_EQ(put(d::MouseMode, qx::Variant::i2(ModeDragScreen)), S_OK);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(100, 60));
    EXPECT_EQ(get(d::MouseMode).iVal, ModeNormal);
    EXPECT_NEAR(windowFinish() - windowStart(), 1000, 1e-6);
}

TEST_F(TraceletTest, LeavingTheControlEndsZoomMode)
{
    QWidget* w = window();
    ASSERT_EQ(put(d::MouseMode, qx::Variant::i2(ModeZoom)), S_OK);
    QEvent leave(QEvent::Leave);
    // sendEvent delivers at once and does not take ownership, so an event on the stack will do.
    QApplication::sendEvent(w, &leave);
    EXPECT_EQ(get(d::MouseMode).iVal, ModeNormal);
}

TEST_F(TraceletTest, ScrollCodesMoveTheViewByLinesPagesAndToTheEnds)
{
    QWidget* w = window();
    addSpectrum(1000, 1000);
    qx::ui::sendMessage(w, 0x40B);  // 250 .. 750
    paint();                        // the bar follows the view
    // The scroll code travels as the message's first parameter, as in a horizontal scroll message.
    auto scroll = [&](int code) { qx::ui::sendMessage(w, 0x114, std::uintptr_t(code)); };
    scroll(1);  // line right: a tenth of a screen
    // A tenth of the 500 Hz view is 50 Hz, so the start moves from 250 to 300 Hz.
    EXPECT_NEAR(windowStart(), 300, 1e-6);
    // The bar takes up the new view only when painted; without a paint after each step the next
    // code would start from the old position.
    paint();
    scroll(0);
    EXPECT_NEAR(windowStart(), 250, 1e-6);
    paint();
    scroll(7);  // to the last page of the data
    // The view stays 500 Hz wide and comes to rest at 500 .. 1000 Hz.
    EXPECT_NEAR(windowFinish(), 1000, 1e-6);
    paint();
    scroll(6);  // to the first
    EXPECT_NEAR(windowStart(), 0, 1e-6);
    // The zoom at the start and the four scroll codes each count.
    EXPECT_GE(sink->count(d::HorizontalLabelUpdate), 5);

    // The panel's own bar scrolls too.
    paint();
    auto* bar = qx::ui::item<QScrollBar>(w, 0xEC00);
    ASSERT_NE(bar, nullptr);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // A page is the full width of the view: from 0 it moves on by 500 Hz.
    EXPECT_NEAR(windowStart(), 500, 1e-6);
}

TEST_F(TraceletTest, DraggingACursorMovesItAndTrackModeMovesTheOther)
{
    QWidget* w = window();
    addSpectrum(1000, 1000);
    paint();
    for (int i : {0, 1})
        ASSERT_EQ(call(d::EnableCursor,
                       {qx::Variant::i2(std::int16_t(i)), qx::Variant::i4(1), qx::Variant::dispatch(nullptr)}),
                  S_OK);
    ASSERT_EQ(call(d::EnableTrackMode, {qx::Variant::i4(1)}), S_OK);
    paint();  // markers drawn
    auto c0 = cursor(0), c1 = cursor(1);
    double p0 = 0, p1 = 0;
    c0->get_Position(&p0);
    c1->get_Position(&p1);
    const int x0 = w->width() / 3;
    // Two pixels beside the marker are still close enough to grab it; the pointer's shape shows
    // this before the button is pressed.
    QTest::mouseMove(w, QPoint(x0 + 2, 100));
    EXPECT_EQ(w->cursor().shape(), Qt::SizeHorCursor);
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(x0 + 2, 100));
    QTest::mouseMove(w, QPoint(x0 + 32, 100));
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(x0 + 32, 100));
    double q0 = 0, q1 = 0;
    c0->get_Position(&q0);
    c1->get_Position(&q1);
    EXPECT_GT(q0, p0);
    // The other cursor must move by the same distance. Both positions are tied to pixels, so a
    // tenth and 3 Hz are allowed: 30 pixels on a plot 400 wide are 75 Hz, with a tolerance of 10.5
    // Hz.
    EXPECT_NEAR(q1 - p1, q0 - p0, (q0 - p0) * 0.1 + 3);

    // Left of the plot the cursor stays where it is.
    paint();
    // Where the first drag left the marker, give or take the grab offset: 153 + 30 = 183 in a
    // window 459 wide.
    const int xm = int(std::lround(double(w->width()) / 3)) + 30;
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(xm, 100));
    QTest::mouseMove(w, QPoint(5, 100));
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(5, 100));
    double r0 = 0;
    c0->get_Position(&r0);
    // A position forced to the plot's left edge would read 0.
    EXPECT_GT(r0, 0);
}

TEST_F(TraceletTest, TheGridMenuTogglesTheGridAndPicksColours)
{
    QWidget* w = window();
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(100, 100), w->mapToGlobal(QPoint(100, 100)));
    // The answer has to be in place before the event is sent, because the menu opens and closes
    // while the event is handled. The returned command id is the choice, and 0 chooses nothing.
    qxtest::expectPopup([](QMenu& menu) -> std::uint32_t {
        EXPECT_EQ(menu.actions().size(), 3);
        QAction* grid = qx::ui::findMenuCommand(menu, 32770);
        EXPECT_NE(grid, nullptr);
        if (!grid)
            return 0;
        EXPECT_EQ(grid->text(), "&Grid");
        EXPECT_TRUE(grid->isChecked());
        return 32770;
    });
    QApplication::sendEvent(w, &e);
    EXPECT_EQ(get(d::GridVisible).boolVal, VARIANT_FALSE);

    qxtest::expectPopup(QStringLiteral("Background color..."));
    // Both answers are queued first: choosing the entry opens the colour dialog within the same
    // sendEvent.
    qxtest::dialogs().expectColor(QColor(0, 0, 255));
    QApplication::sendEvent(w, &e);
    // The control keeps blue in the third byte from the bottom, while a QImage pixel has it in the
    // lowest, below an opaque alpha; both values mean pure blue.
    EXPECT_EQ(get(d::BackColor).lVal, 0x00FF0000);
    EXPECT_EQ(paint().pixel(3, 3), 0xFF0000FF);

    // Dismissed: nothing changes.
    qxtest::expectPopup(QString());
    QApplication::sendEvent(w, &e);
    EXPECT_EQ(get(d::GridVisible).boolVal, VARIANT_FALSE);
}

TEST_F(TraceletTest, TheCursorMenuListsVisibleGraphicsAndAttachesTheChosenOne)
{
    QWidget* w = window();
    auto a = addSpectrum(100, 1000);
    // Added between the two others so that a hidden graphic would disturb the menu's order and its
    // ids if it were counted.
    auto hidden = addSpectrum(100, 1000);
    auto b = addSpectrum(100, 1000);
    a->put_Name(qx::Bstr(u"Ch A").get());
    b->put_Name(qx::Bstr(u"Ch B").get());
    hidden->put_Visible(0);
    paint();
    ASSERT_EQ(call(d::EnableCursor, {qx::Variant::i2(1), qx::Variant::i4(1), qx::Variant::dispatch(nullptr)}), S_OK);
    paint();
    // Cursor 1 starts at two thirds of the width, 306 of 459 pixels, so the click lands at 309.
    const QPoint at(w->width() * 2 / 3 + 3, 230);  // within 6 pixels, on the panel's height
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    qxtest::expectPopup([](QMenu& menu) -> std::uint32_t {
        const auto actions = menu.actions();
        EXPECT_EQ(actions.size(), 5);  // None, Ch A, Ch B, separator, Hide
        if (actions.size() != 5)
            return 0;
        EXPECT_EQ(actions[1]->text(), "Ch A");
        EXPECT_EQ(qx::ui::actionCommandId(actions[1]), 109u);
        EXPECT_TRUE(actions[1]->isChecked());  // the cursor sits on the first visible graphic
        // The ids count the listed entries, not places in the collection: the hidden graphic takes
        // no number, so Ch B follows Ch A directly.
        EXPECT_EQ(qx::ui::actionCommandId(actions[2]), 110u);
        // This first round only inspects the menu; the choice is made when it opens a second time.
        return 0;
    });
    QApplication::sendEvent(w, &e);
    qxtest::expectPopup(QStringLiteral("Ch B"));
    QApplication::sendEvent(w, &e);
    qx::ComPtr<ITarnGraphic> attached;
    EXPECT_EQ(cursor(1)->get_Graphic(attached.put()), S_OK);
    EXPECT_EQ(attached.get(), b.get());

    // "Hide" hides it; track mode is left alone.
    qxtest::expectPopup(QStringLiteral("Hide"));
    QApplication::sendEvent(w, &e);
    qx::Variant enabled;
    EXPECT_EQ(call(d::IsCursorEnabled, {qx::Variant::i2(1)}, &enabled), S_OK);
    EXPECT_EQ(enabled.boolVal, VARIANT_FALSE);
}

}  // namespace
