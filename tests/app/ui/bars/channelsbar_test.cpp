// The "Channel Properties" bar in the demo program: the tabs of the active
// display's traces, a card channel's "OS Input", "Trace" and "Drawing"
// pages, the " All " pages, and what the user does on them reaching the
// channel, the trace and the next capture.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <functional>

#include "app/display/childframe.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/multifile.h"
#include "app/model/system.h"
#include "app/res/commandids.h"
#include "app/signals/seriesnames.h"
#include "app/ui/bars/channelsbar.h"
#include "app/ui/bars/displaysbar.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/controls/combobox.h"
#include "app/ui/controls/label.h"
#include "app/ui/controls/tabctrl.h"
#include "app/ui/dialogs/sigdialogs.h"
#include "app/ui/dialogs/traceformatdlg.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/channelpages.h"
#include "app/ui/pages/displaypages.h"
#include "hardware/capabilities/boardcap.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/controls.h"
#include "platform/ui/mdi.h"
#include "platform/ui/popupmenu.h"
#include "platform/ui/scrollbar.h"
#include "tests/app/model/support/signal_file.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/app/ui/support/edits.h"
#include "tests/support/test_home.h"

namespace {

namespace Id = QxChannelPageIds;

// Starts each test with an idle demo program, its noise off, and the channels bar built for the
// display. The accessors look their object up at every call instead of keeping pointers, so they
// can be used again after a rebuild of the bar.
class ChannelsBarDemo : public qxtest::DemoTest {
protected:
    void SetUp() override
    {
        qxtest::DemoTest::SetUp();
        demo().NoiseFree();
        // A fatal failure in SetUp() keeps the test body from running, so the tests may use bars()
        // without checking it for null again.
        ASSERT_TRUE(demo().WaitIdle());
        ASSERT_NE(bars(), nullptr);
        bars()->ShowView(display());
    }
    QxChannelsPrprtBar* bars() { return demo().Frame()->ChannelsPrprtBar(); }
    QxDisplay* display() { return demo().Display(); }
    QxChannel* channel(int i) { return demo().System()->GetChannelAt(i); }
    QxChannelPrprtBar* barOf(int i) { return QxChannelBarOf(channel(i)); }
    QxTrace* trace(int i) { return display()->FindTrace(channel(i)); }
    // Keeps the display's own trace order, which is also the order of the tabs. Hidden traces are
    // left out, so an index into the result need not be a channel number.
    std::vector<QxTrace*> visibleTraces()
    {
        std::vector<QxTrace*> out;
        for (std::size_t i = 0; i < display()->GetTraceCount(); ++i)
            if (display()->GetTrace(i)->IsVisible())
                out.push_back(display()->GetTrace(i));
        return out;
    }
    // The user chooses a tab of the channels bar.
    void chooseTab(int index) { qxtest::select(bars(), QxChannelsPrprtBar::kTabCtrlId, index); }
    // Gives -1 when the bar has no tab, which is how the tests see that a trace was hidden or a
    // channel's bar dropped.
    int tabOf(const QWidget* bar) { return bars()->TabCtrl()->FindItem(bar); }
};

using qxtest::enter;

QString text(const QWidget* page, int id) { return qx::ui::itemText(page, id); }

TEST_F(ChannelsBarDemo, AllComesFirstThenOneTabPerVisibleTraceWithItsPages)
{
    const std::vector<QxTrace*> shown = visibleTraces();
    ASSERT_FALSE(shown.empty());
    QxMainTabCtrl* tabs = bars()->TabCtrl();
    ASSERT_EQ(tabs->count(), static_cast<int>(shown.size()) + 1);
    EXPECT_EQ(tabs->tabText(0), " All ");
    EXPECT_EQ(tabs->GetItemData(0), bars()->CompositeBar());
    // " All " takes index 0, so visible trace i owns tab i + 1. The item data is the bar that the
    // tab shows, which ties the tab to its channel and not just to a matching name.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(tabs->tabText(int(i) + 1).toStdString(), shown[i]->GetChannelName(false));
        EXPECT_EQ(tabs->GetItemImage(int(i) + 1), 6);
        EXPECT_EQ(tabs->GetItemData(int(i) + 1), QxChannelBarOf(shown[i]->GetChannel()));
    }
    QxPrprtTabCtrl* own = barOf(0)->TabCtrl();
    ASSERT_EQ(own->count(), 3);
    EXPECT_EQ(own->tabText(0), "OS Input");
    EXPECT_EQ(own->tabText(1), "Trace");
    EXPECT_EQ(own->tabText(2), "Drawing");
    QxPrprtTabCtrl* all = bars()->CompositeBar()->TabCtrl();
    ASSERT_EQ(all->count(), 2);
    EXPECT_EQ(all->tabText(0), "OS Input");
    EXPECT_EQ(all->tabText(1), "Trace");
    // Exactly the selected tab's bar shows, its page at (2, item height + 5).
    EXPECT_TRUE(bars()->CompositeBar()->isVisibleTo(bars()));
    EXPECT_FALSE(barOf(0)->isVisibleTo(bars()));
    // Tab 1 belongs to the first visible trace, which the checks below take to be that of channel
    // 0. The two bars swap: the channel's bar appears and the composite one goes.
    chooseTab(1);
    EXPECT_TRUE(barOf(0)->isVisibleTo(bars()));
    EXPECT_FALSE(bars()->CompositeBar()->isVisibleTo(bars()));
    EXPECT_EQ(barOf(0)->CurrentPage()->pos(), QPoint(2, own->itemHeight() + 5));

    // A hidden trace loses its tab at the next rebuild; the tab control
    // keeps its size.
    const QSize size = tabs->size();
    // Hiding alone is not expected to change the tabs, so ShowView() is called to rebuild them.
    // `shown` was read before: with one trace gone and " All " added, the new count equals its old
    // size.
    display()->HideTrace(trace(0));
    bars()->ShowView(display());
    EXPECT_EQ(tabOf(barOf(0)), -1);
    EXPECT_EQ(tabs->count(), static_cast<int>(shown.size()));
    // The tab control may grow in the rebuild but must not shrink, hence the comparison with "at
    // least".
    EXPECT_GE(tabs->width(), size.width());
    EXPECT_GE(tabs->height(), size.height());
}

TEST_F(ChannelsBarDemo, SmartTabsCarryThePageChoiceAcrossChannelsAndActivationsKeepTheChannel)
{
    // Two channels are needed: a page is chosen on the first, and the second must open on the same
    // one.
    ASSERT_GE(visibleTraces().size(), 2u);
    QxApp().smartTab = true;
    chooseTab(tabOf(barOf(0)));
    // Page 2 is chosen on channel 0 only. With smartTab on, the outer bar remembers the index and
    // applies it to channel 1 when its tab is chosen.
    qxtest::select(barOf(0), QxChannelPrprtBar::kTabCtrlId, 2);  // "Drawing"
    EXPECT_EQ(bars()->RememberedPage(), 2);
    chooseTab(tabOf(barOf(1)));
    EXPECT_EQ(barOf(1)->CurrentPage(), barOf(1)->DrawingPage());

    // A rebuild (as on an activation) reselects the channel shown before.
    bars()->ShowView(display());
    EXPECT_EQ(bars()->CurrentBar(), barOf(1));

    // Off: each bar keeps its own page.
    QxApp().smartTab = false;
    // Channel 1 goes back to page 0 while smartTab is off. Channel 0 must still show "Drawing",
    // the page it had from the first step, which proves that the choice was not carried over.
    qxtest::select(barOf(1), QxChannelPrprtBar::kTabCtrlId, 0);
    chooseTab(tabOf(barOf(0)));
    EXPECT_EQ(barOf(0)->CurrentPage(), barOf(0)->DrawingPage());
    QxApp().smartTab = true;
}

TEST_F(ChannelsBarDemo, ASmallerRangeChosenOnOsInputReachesTheNextCapture)
{
    QxChannel* c = channel(0);
    QxChannelParametersPrprtDlg* page = barOf(0)->InputPage();
    auto* list = qx::ui::item<QComboBox>(page, Id::kRange);
    // With a single entry the last one would be the range already in use, and the span could not
    // become smaller.
    ASSERT_GT(list->count(), 1);
    const double before = c->GetSpanMv();
    // The entries run from the largest span down: the last is the smallest.
    const int smallest = list->count() - 1;
    // A row of the list is not an index into the range table. The item data holds the table index,
    // which is what the channel reports as selected and what GetRangeTable() is indexed with
    // below.
    const auto row = static_cast<std::size_t>(QxComboBoxSink::ItemData(list, smallest));
    qxtest::select(page, Id::kRange, smallest);
    EXPECT_EQ(c->GetSelectedRangeIndex(), static_cast<std::int32_t>(row));
    // The driver's active record holds the range's code after the capture
    // (One Shot's first answer may be a re-read of the previous capture:
    // the check waits for the record).
    const std::uint16_t code = demo().Card()->GetRecord().chan1_range;
    ASSERT_TRUE(demo().OneShot());
    EXPECT_TRUE(qxtest::spinUntil([&] { return demo().Captured().chan1_range == code; }, 10000))
        << demo().Captured().chan1_range << " captured, " << code << " chosen";
    // The channel's span is the capture's: it takes the range once the
    // capture made with it is in.
    const double span = c->GetRangeTable()[row].span_uv / 1000.0;
    EXPECT_TRUE(qxtest::spinUntil([&] { return c->GetSpanMv() == span; }, 10000)) << c->GetSpanMv();
    // `before` was read ahead of the selection, so this shows that the span really changed and did
    // not just match the table.
    EXPECT_LT(c->GetSpanMv(), before);
    EXPECT_EQ(list->currentIndex(), smallest);
}

TEST_F(ChannelsBarDemo, InvertReachesTheCaptureAndTheModelsInvertShowsSilently)
{
    QxChannel* c = channel(0);
    QxChannelParametersPrprtDlg* page = barOf(0)->InputPage();
    ASSERT_FALSE(c->IsInverted());
    chooseTab(tabOf(barOf(0)));
    qxtest::select(barOf(0), QxChannelPrprtBar::kTabCtrlId, 0);
    // The click changes the page's check at once, while the channel reports the inversion only
    // when a capture made with it has arrived. That is why the check is tested first and the
    // channel after One Shot.
    qxtest::click(page, Id::kInvert);
    EXPECT_EQ(qx::ui::itemCheck(page, Id::kInvert), 1);
    ASSERT_TRUE(demo().OneShot());
    // The One Shot may be answered by a re-read of the capture before; the
    // channel and the capture's descriptor carry the inversion once the
    // capture made with it is in.
    EXPECT_TRUE(qxtest::spinUntil([&] { return c->IsInverted(); }, 10000));
    // The sign of the resolution carries the inversion: an inverted channel reports its bits as a
    // negative number.
    EXPECT_TRUE(qxtest::spinUntil([&] { return c->GetSignedResolution() < 0; }, 10000));

    // The model's own change shows in the check without running a handler.
    c->SetInvert(false);
    EXPECT_EQ(qx::ui::itemCheck(page, Id::kInvert), 0);
}

// Invert from the trace menu while stopped: each choice toggles the setting
// as last made (the data keep theirs until the next capture), the menu's and
// the page's checks follow it, and the next capture is made with it.
TEST_F(ChannelsBarDemo, InvertFromTheTraceMenuTogglesTheSettingAsLastMade)
{
    QxChannel* c = channel(0);
    QxChannelParametersPrprtDlg* page = barOf(0)->InputPage();
    // Acquisition is stopped first, since a running one could bring in a capture made with the new
    // setting, and the checks in the loop need IsInverted() to stay false.
    ASSERT_TRUE(demo().Frame()->routeMainCommand(kCmdStop));
    ASSERT_TRUE(demo().WaitIdle());
    ASSERT_FALSE(demo().Card()->GetControl()->GetContinuousMode());
    ASSERT_FALSE(c->IsInvertRequested());
    ASSERT_FALSE(c->IsInverted());
    // On, off, on: the second round shows that the menu toggles the requested setting and not the
    // state of the data, which stays uninverted throughout. The odd number of rounds leaves invert
    // on for the capture that follows.
    for (const bool want : {true, false, true}) {
        SCOPED_TRACE(want);
        display()->SetHighlightedTrace(trace(0));
        // The handler must be in place before OnContextMenu() opens the menu. It sees the check as
        // it was before the choice, so `!want`, and the command it returns is the one the menu
        // then carries out.
        qxtest::expectPopup([&](QMenu& menu) -> std::uint32_t {
            EXPECT_EQ(qx::ui::findMenuCommand(menu, kCmdInvert)->isChecked(), !want);
            return kCmdInvert;
        });
        display()->OnContextMenu(300, 50);
        // Nothing left pending means that the menu did open and the checks inside the handler ran;
        // otherwise they would be skipped without notice.
        EXPECT_EQ(qxtest::pendingPopups(), 0u);
        EXPECT_EQ(c->IsInvertRequested(), want);
        EXPECT_EQ(qx::ui::itemCheck(page, Id::kInvert), want ? 1 : 0);
        EXPECT_FALSE(c->IsInverted());  // no capture yet
    }
    // A refresh of the page keeps the setting's check.
    c->UpdatePropertyBar();
    // The data are still uninverted here, so a page refreshed from IsInverted() would lose its
    // check. It has to be refreshed from the requested setting.
    EXPECT_EQ(qx::ui::itemCheck(page, Id::kInvert), 1);
    ASSERT_TRUE(demo().OneShot());
    EXPECT_TRUE(qxtest::spinUntil([&] { return c->IsInverted(); }, 10000));
    display()->SetHighlightedTrace(trace(0));
    // Returning 0 closes the menu without a command, so this look at the check leaves the setting
    // alone.
    qxtest::expectPopup([&](QMenu& menu) -> std::uint32_t {
        EXPECT_TRUE(qx::ui::findMenuCommand(menu, kCmdInvert)->isChecked());
        return 0;
    });
    display()->OnContextMenu(300, 50);
    display()->SetHighlightedTrace(nullptr);
}

TEST_F(ChannelsBarDemo, FiftyOhmForcesDcAndARefreshWritesNothingOnAConsistentModel)
{
    QxChannel* c = channel(0);
    QxChannelParametersPrprtDlg* page = barOf(0)->InputPage();
    // The channel must offer both 50 Ohm and AC, or there would be no change of coupling to force.
    if (!(c->GetAllowedMasks() & QxRangeMask::kFiftyOhm) || !(c->GetAllowedMasks() & QxRangeMask::kAC))
        GTEST_SKIP() << "the emulated input offers no 50 Ohm or no AC";
    // The test starts from 1 MOhm with AC so that the effect can be seen: the click on 50 Ohm has
    // to move the coupling from 2 (AC) to 1 (DC) without a click on the DC button.
    qxtest::click(page, Id::kOneMegOhm);
    qxtest::click(page, Id::kAC);
    if (c->GetCoupling() != 2)
        GTEST_SKIP() << "the range allows no AC at 1 MOhm";
    qxtest::click(page, Id::kFiftyOhm);
    EXPECT_EQ(c->GetImpedance(), 16);
    EXPECT_EQ(c->GetCoupling(), 1);
    EXPECT_EQ(qx::ui::itemCheck(page, Id::kDC), 1);
    EXPECT_EQ(qx::ui::itemCheck(page, Id::kAC), 0);

    // Comparing the whole record byte by byte covers every setting at once: a refresh that writes
    // a changed value back into any field of it fails here.
    const tarn_driver_info_type before = demo().Card()->GetRecord();
    page->Refresh();
    const tarn_driver_info_type after = demo().Card()->GetRecord();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST_F(ChannelsBarDemo, TraceScaleAndPositionStepsMoveTheTraceAndTheLabelsFollow)
{
    // The scale's upper limit comes from the captured data: a capture first
    // (on a loaded machine the start's first one may not have come yet).
    ASSERT_TRUE(demo().OneShot());
    QxTrace* t = trace(0);
    QxChannelDisplayPrprtDlg* page = barOf(0)->TracePage();
    // The page is brought up to date with the capture before the first step, so that the labels
    // compared below start from the trace's present values.
    page->Refresh();
    const double scale = t->GetVerticalScale();
    qxtest::click(page, Id::kScaleUp);
    // A step up means a larger scale. The label is compared with the trace's own text, so the test
    // does not depend on the format or on the size of a step.
    EXPECT_GT(t->GetVerticalScale(), scale);
    EXPECT_EQ(text(page, Id::kScaleLabel).toStdString(), t->GetVerticalScaleText());
    const float position = t->GetVerticalPosition();
    qxtest::click(page, Id::kPositionUp);
    // Only a change is required, whichever way the number moves; the label check below then ties
    // the page to the new position.
    EXPECT_NE(t->GetVerticalPosition(), position);
    EXPECT_EQ(text(page, Id::kPositionLabel).toStdString(), t->GetVerticalPositionText());
    // The labels take the channel's colour on the display's background.
    auto* label = qx::ui::item<CLabel>(page, Id::kScaleLabel);
    EXPECT_EQ(label->TextColor(), qx::colorFromOle(channel(0)->GetColor()));
    EXPECT_EQ(label->BkColor(), qx::colorFromOle(display()->GetBackgroundColor()));
}

TEST_F(ChannelsBarDemo, ModelChangesMadeByCodeShowInThePagesAfterOneTurn)
{
    QxTrace* t = trace(0);
    QxChannelDisplayPrprtDlg* page = barOf(0)->TracePage();
    page->Refresh();
    t->SetVerticalPosition(t->GetVerticalPosition() + 1.5f);
    // The page follows changes made by code through the event loop, not inside the setter. Without
    // this turn the label could still show the old position.
    QCoreApplication::processEvents();
    EXPECT_EQ(text(page, Id::kPositionLabel).toStdString(), t->GetVerticalPositionText());

    channel(0)->SetColor(0x0000FF00u, true);
    QCoreApplication::processEvents();
    // The colour number has red in its lowest byte, then green, then blue, so 0x0000FF00 is pure
    // green.
    EXPECT_EQ(qx::ui::item<CLabel>(page, Id::kScaleLabel)->TextColor(), QColor(0, 255, 0));
}

TEST_F(ChannelsBarDemo, UnitsDialogSetsFactorAndTextAndRefusesAFactorWithoutANumber)
{
    QxChannel* c = channel(0);
    QxChannelDisplayPrprtDlg* page = barOf(0)->TracePage();
    const double factor = c->GetUnitFactor();
    const std::string units = c->GetUnits();
    // The script is registered before the click because the dialog runs modally inside it: click()
    // comes back only after the script has closed the dialog.
    qxtest::expectModal([](QDialog& d) {
        qx::ui::setItemText(&d, QxEngUnitsIds::kFactor, "abc");
        qx::ui::sendCommand(&d, qx::ui::IDOK);  // refused: the dialog stays
        // The minus sign is dropped: -2.5 typed here is stored as 2.5.
        qx::ui::setItemText(&d, QxEngUnitsIds::kFactor, "-2.5");
        // Spaces are trimmed before the text is cut to four characters: "  volts " becomes "volts"
        // and then "volt". The cut is announced by a message, which must be expected before OK is
        // sent.
        qx::ui::setItemText(&d, QxEngUnitsIds::kUnits, "  volts ");
        qxtest::messages().expect(qx::IDOK, "truncated");
        qx::ui::sendCommand(&d, qx::ui::IDOK);
    });
    qxtest::click(page, Id::kUnits);
    // The one beep comes from refusing "abc"; the second OK, with a valid factor, adds none.
    EXPECT_EQ(qxtest::messages().beeps(), 1);
    EXPECT_DOUBLE_EQ(c->GetUnitFactor(), 2.5);
    EXPECT_EQ(c->GetUnits(), "volt");

    // The second run cancels after an edit: the units must stay "volt", so nothing typed may reach
    // the channel before OK.
    qxtest::expectModal([](QDialog& d) {
        qx::ui::setItemText(&d, QxEngUnitsIds::kUnits, "x");
        qxtest::endDialog(d, qx::ui::IDCANCEL);
    });
    qxtest::click(page, Id::kUnits);
    EXPECT_EQ(c->GetUnits(), "volt");
    // Puts back the factor and the units read at the start.
    c->SetUnitFactor(factor);
    c->SetUnits(units);
}

TEST_F(ChannelsBarDemo, DrawingPageSetsMethodDotsColourAndFormat)
{
    QxTrace* t = trace(0);
    QxTraceStylesPrprtDlg* page = barOf(0)->DrawingPage();
    page->UpdateControls();
    // A choice made as the user would make it runs the page's handler and reaches the trace. The
    // later change goes the other way, from the trace to the list, through UpdateControls().
    qxtest::select(page, Id::kMethod, 1);
    EXPECT_EQ(t->GetDrawStyle(), 1);
    const bool dots = t->GetConnectDots();
    qxtest::click(page, Id::kConnectDots);
    // The click toggles, so the test compares with the state read before and works from either
    // start.
    EXPECT_NE(t->GetConnectDots(), dots);
    // A selection made by code runs nothing.
    t->SetDrawStyle(0);
    page->UpdateControls();
    EXPECT_EQ(t->GetDrawStyle(), 0);
    // The list has followed the trace back to entry 0, and the check before it shows that moving
    // the selection did not set the style again.
    EXPECT_EQ(qx::ui::item<QComboBox>(page, Id::kMethod)->currentIndex(), 0);

    // "Color..." with a scripted colour recolours the trace's pixels.
    qxtest::dialogs().expectColor(QColor(255, 0, 255));
    qxtest::click(page, Id::kColor);
    EXPECT_EQ(channel(0)->GetColor(), 0x00FF00FFu);
    display()->repaint();
    // The picture is searched for a single pixel of the exact colour, as the trace's place depends
    // on the signal. Both loops end at the first hit.
    const QImage shot = qxtest::grab(display());
    bool magenta = false;
    for (int y = 0; y < shot.height() && !magenta; ++y)
        for (int x = 0; x < shot.width() && !magenta; ++x)
            magenta = shot.pixelColor(x, y) == QColor(255, 0, 255);
    EXPECT_TRUE(magenta);

    // "Format...": width 1 for a pen width 0, style 0 for style 5; "Apply"
    // with width 3 and style 2 sets both.
    t->SetPenWidth(0);
    t->SetPenStyle(5);
    qxtest::expectModal([](QDialog& d) {
        EXPECT_EQ(qx::ui::itemCheck(&d, QxTraceFormatIds::kWidths[0]), 1);
        EXPECT_EQ(qx::ui::itemCheck(&d, QxTraceFormatIds::kStyles[0]), 1);
        // The widths start at 1 and the styles at 0, so index 2 means width 3 in the first list
        // and style 2 in the second.
        qxtest::click(&d, QxTraceFormatIds::kWidths[2]);
        qxtest::click(&d, QxTraceFormatIds::kStyles[2]);
        // The styles exclude each other: choosing style 2 must clear the check of style 0.
        EXPECT_EQ(qx::ui::itemCheck(&d, QxTraceFormatIds::kStyles[0]), 0);
        qx::ui::sendCommand(&d, qx::ui::IDOK);
    });
    qxtest::click(page, Id::kFormat);
    EXPECT_EQ(t->GetPenWidth(), 3);
    EXPECT_EQ(t->GetPenStyle(), 2);
}

TEST_F(ChannelsBarDemo, FormatPreviewDrawsTheTracesLineOnTheBackground)
{
    // The dialog is built directly, without a page or a trace, so the preview can depend only on
    // the four members set here.
    QxTraceFormatDlg dlg;
    dlg.m_background = 0x000000;
    dlg.m_penColor = 0x0000FF;  // red
    dlg.m_width = 3;
    dlg.m_style = 0;
    qxtest::expectModal([](QDialog& d) {
        QWidget* preview = qxtest::control(&d, QxTraceFormatIds::kPreview);
        const QImage shot = qxtest::grab(preview);
        const int mid = shot.height() / 2;
        EXPECT_EQ(shot.pixelColor(shot.width() / 2, mid), QColor(255, 0, 0));
        EXPECT_EQ(shot.pixelColor(shot.width() / 2, 2), QColor(0, 0, 0));
        qxtest::endDialog(d, qx::ui::IDCANCEL);
    });
    EXPECT_EQ(dlg.doModal(), qx::ui::IDCANCEL);
}

TEST_F(ChannelsBarDemo, AllScaleStepFirstEqualisesThenStepsEveryVisibleTrace)
{
    std::vector<QxTrace*> shown = visibleTraces();
    ASSERT_GE(shown.size(), 2u);
    // Makes the first two scales differ in a known way: both are set equal, then the first goes
    // one step down. The largest is then the scale that the composite step has to start from.
    shown[0]->SetVerticalScale(shown[1]->GetVerticalScale());
    shown[0]->DecreaseVerticalScale();
    const double largest = std::max(shown[0]->GetVerticalScale(), shown[1]->GetVerticalScale());
    QxCompositeChannelDisplayPrprtDlg* page = bars()->GetCompositeDisplayPage();
    chooseTab(0);
    qxtest::select(bars()->CompositeBar(), QxCompositeChannelPrprtBar::kTabCtrlId, 1);
    demo().Frame()->RefreshChannelsBar();
    // A single blank stands for values that differ, here and in the record field of the " All "
    // page.
    EXPECT_EQ(text(page, Id::kScaleLabel), " ");  // the scales differ
    qxtest::click(page, Id::kScaleUp);
    // The probe works out the expected result through the trace's own code: set to the largest
    // scale, then stepped up once. Every visible trace must land there, including the one that
    // began a step lower.
    QxTrace probe(shown[0]->GetChannel(), display());
    probe.SetVerticalScale(largest);
    probe.IncreaseVerticalScale();
    for (QxTrace* t : shown) {
        EXPECT_DOUBLE_EQ(t->GetVerticalScale(), probe.GetVerticalScale());
        // Each channel's own page must follow as well, although the click was made on the
        // composite page.
        QxChannelDisplayPrprtDlg* own = QxChannelBarOf(t->GetChannel())->TracePage();
        EXPECT_EQ(text(own, Id::kScaleLabel).toStdString(), t->GetVerticalScaleText());
    }
    EXPECT_EQ(text(page, Id::kScaleLabel).toStdString(), shown[0]->GetVerticalScaleText());
}

// What a scale step leaves of a display: each trace's scale and position
// (in channel order), the scroll bar, the position limits and the beeps.
struct ScaleStepResult {
    std::vector<std::pair<double, float>> traces;
    qx::ui::ScrollInfo bar;
    std::int32_t scrollPosition = 0;
    double upper = 0.0;
    double lower = 0.0;
    int beeps = 0;
};

// The caller passes the beeps as a difference, because the message recorder counts on through the
// whole test. Traces are looked up by channel, so results from two displays line up index by
// index.
ScaleStepResult resultOf(QxDisplay* d, const std::vector<QxChannel*>& channels, int beeps)
{
    ScaleStepResult r;
    for (QxChannel* c : channels)
        r.traces.emplace_back(d->FindTrace(c)->GetVerticalScale(), d->FindTrace(c)->GetVerticalPosition());
    r.bar = d->VerticalBar().info();
    r.scrollPosition = d->GetVerticalScrollPosition();
    r.upper = d->GetUpperPositionLimit();
    r.lower = d->GetLowerPositionLimit();
    r.beeps = beeps;
    return r;
}

// Two displays show the same channels. One is stepped trace by trace and serves as the reference,
// the other goes through StepVerticalScales() in one call, and both must end in the same state. A
// change to the batch path that skips a limit, a beep or a scroll bar update shows up as a
// difference.
TEST_F(ChannelsBarDemo, AllScaleStepInOneBatchLeavesWhatSteppingEachTraceInTurnLeaves)
{
    std::vector<QxChannel*> channels;
    for (QxTrace* t : visibleTraces())
        channels.push_back(t->GetChannel());
    ASSERT_GE(channels.size(), 2u);
    QxDisplay* alone = display();
    ASSERT_TRUE(demo().Frame()->routeMainCommand(kCmdNewDisplay));
    QCoreApplication::processEvents();
    QxDisplay* batched = nullptr;
    // Picks the display that is not the first one, which is the display the command has just
    // created.
    for (qx::ui::ChildFrame* f : demo().Frame()->frames())
        if (auto* v = dynamic_cast<QxDisplay*>(f->viewWidget()); v && v != alone)
            batched = v;
    ASSERT_NE(batched, nullptr);
    // The new display must show the same traces as the old one, or the two results could not be
    // compared.
    for (QxChannel* c : channels)
        if (QxTrace* t = batched->FindTrace(c); t && !t->IsVisible())
            batched->ShowTrace(t);

    // Where each trace starts: n >= 0 steps below the top end of its range,
    // or -1 - n steps above its bottom end; and how far off screen.
    constexpr int kTop = 0;
    // Negative numbers count from the bottom end: -1 is the end itself, and -5 lies -1 - (-5) = 4
    // steps above it.
    constexpr int kBottom = -1;
    struct Case {
        const char* name;
        bool up;
        // The list repeats when there are more channels than entries: with {4, 12}, the third
        // channel starts 4 steps below its top again.
        std::vector<int> start;  // per channel, cycled
        float position;
    };
    const Case cases[] = {
        {"up, the largest scale at its top: every trace beeps", true, {kTop, 3}, -40.0f},
        {"up, the first trace steps, the last, far below, beeps when set above its top", true, {4, 12}, 40.0f},
        {"up, every trace steps, one to its top", true, {14, 1}, -40.0f},
        {"down, at the bottom: every trace beeps", false, {kBottom, kBottom}, 0.0f},
        {"down, the first trace beeps, the last steps", false, {kBottom, -5}, 30.0f},
        {"down, every trace steps", false, {-3, -12}, -30.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (QxDisplay* d : {alone, batched}) {
            for (std::size_t i = 0; i < channels.size(); ++i) {
                QxTrace* t = d->FindTrace(channels[i]);
                ASSERT_NE(t, nullptr);
                const int start = k.start[i % k.start.size()];
                const bool fromTop = start >= 0;
                // The end of the range is found by stepping until no step is possible. The limit
                // of 80 keeps the test from hanging if that never happens.
                for (int n = 0; n < 80 && t->CanStepVerticalScale(fromTop); ++n)
                    fromTop ? t->GetScaleStepper().StepUp() : t->GetScaleStepper().StepDown();
                // From the end, go back into the range: a start of 12 makes 12 steps down from the
                // top, and -3 makes two steps up from the bottom.
                for (int n = 0; n < (fromTop ? start : -1 - start); ++n)
                    fromTop ? t->GetScaleStepper().StepDown() : t->GetScaleStepper().StepUp();
                // Neighbouring traces go to opposite sides: with -40, the first is set to -40 and
                // the second to 20. Some of them thus lie far from the centre when the scales
                // change.
                t->SetVerticalPosition(i % 2 == 0 ? k.position : -k.position / 2);
            }
            // Both displays begin with limits worked out for their new traces and scrolled to the
            // same end, so a later difference can come only from the scale step.
            d->UpdateVerticalScrollBar();
            d->OnVScroll(qx::ui::SB_BOTTOM, 0);
        }
        std::vector<QxTrace*> inTurn;
        std::vector<QxTrace*> inBatch;
        for (QxChannel* c : channels) {
            inTurn.push_back(alone->FindTrace(c));
            inBatch.push_back(batched->FindTrace(c));
        }
        // The common starting scale is the largest one for a step up and the smallest for a step
        // down. Both displays get this same value.
        double start = inTurn[0]->GetVerticalScale();
        for (QxTrace* t : inTurn)
            start = k.up ? std::max(start, t->GetVerticalScale()) : std::min(start, t->GetVerticalScale());

        int beeps = qxtest::messages().beeps();
        // The reference: each trace is set to the common scale and then stepped, with whatever
        // beeps these two calls give. The batch must give the same number of beeps.
        for (QxTrace* t : inTurn) {
            t->SetVerticalScale(start);
            k.up ? t->IncreaseVerticalScale() : t->DecreaseVerticalScale();
        }
        const ScaleStepResult expected = resultOf(alone, channels, qxtest::messages().beeps() - beeps);
        // The counter is read again here, so that the beeps of the reference run are not charged
        // to the batch.
        beeps = qxtest::messages().beeps();
        batched->StepVerticalScales(inBatch, k.up, start);
        const ScaleStepResult got = resultOf(batched, channels, qxtest::messages().beeps() - beeps);

        // Exact equality is wanted, not closeness: the batch has to arrive at the very same
        // numbers as the single steps.
        for (std::size_t i = 0; i < channels.size(); ++i) {
            EXPECT_EQ(got.traces[i].first, expected.traces[i].first) << "scale of trace " << i;
            EXPECT_EQ(got.traces[i].second, expected.traces[i].second) << "position of trace " << i;
        }
        EXPECT_EQ(got.bar.min, expected.bar.min);
        EXPECT_EQ(got.bar.max, expected.bar.max);
        EXPECT_EQ(got.bar.page, expected.bar.page);
        EXPECT_EQ(got.bar.pos, expected.bar.pos);
        EXPECT_EQ(got.scrollPosition, expected.scrollPosition);
        EXPECT_EQ(got.upper, expected.upper);
        EXPECT_EQ(got.lower, expected.lower);
        EXPECT_EQ(got.beeps, expected.beeps);
    }

    // Through the page on the active display, the labels follow each trace.
    demo().Frame()->activateFrame(batched->GetChildFrame());
    // The activation gets a turn of the event loop before the composite page is fetched and used.
    QCoreApplication::processEvents();
    QxCompositeChannelDisplayPrprtDlg* page = bars()->GetCompositeDisplayPage();
    chooseTab(0);
    qxtest::select(bars()->CompositeBar(), QxCompositeChannelPrprtBar::kTabCtrlId, 1);
    // The known position gives the click something to act on. Afterwards both labels of each
    // channel's own page are compared with its trace in the second display.
    for (QxTrace* t : visibleTraces())
        t->SetVerticalPosition(-40.0f);
    qxtest::click(page, Id::kScaleUp);
    for (QxChannel* c : channels) {
        QxChannelDisplayPrprtDlg* own = QxChannelBarOf(c)->TracePage();
        QxTrace* t = batched->FindTrace(c);
        EXPECT_EQ(text(own, Id::kScaleLabel).toStdString(), t->GetVerticalScaleText());
        EXPECT_EQ(text(own, Id::kPositionLabel).toStdString(), t->GetVerticalPositionText());
    }
}

TEST_F(ChannelsBarDemo, AllInputShowsTheCommonStateAndEditsEveryCardChannel)
{
    std::vector<QxTrace*> shown = visibleTraces();
    ASSERT_GE(shown.size(), 2u);
    QxChannel* a = shown[0]->GetChannel();
    QxChannel* b = shown[1]->GetChannel();
    // One channel inverted and one not gives the third state of the check, 2, on the composite
    // page.
    a->SetInvert(true);
    b->SetInvert(false);
    QxCompositeChannelParametersPrprtDlg* page = bars()->CompositeBar()->InputPage();
    chooseTab(0);
    qxtest::select(bars()->CompositeBar(), QxCompositeChannelPrprtBar::kTabCtrlId, 0);
    demo().Frame()->RefreshChannelsBar();
    EXPECT_EQ(qx::ui::itemCheck(page, Id::kInvert), 2);  // mixed
    // A click on a mixed check clears it, so both channels end with invert off; it does not flip
    // each channel on its own.
    qxtest::click(page, Id::kInvert);
    for (QxChannel* c : {a, b})
        EXPECT_EQ(qx::ui::itemCheck(QxChannelBarOf(c)->InputPage(), Id::kInvert), 0);
    EXPECT_EQ(qx::ui::itemCheck(page, Id::kInvert), 0);

    // Different ranges: the list holds only common ranges, the field is
    // empty; a choice reaches both channels.
    auto* list = qx::ui::item<QComboBox>(page, Id::kRange);
    // With ranges 0 and 1 selected there is no common choice to show, hence the index -1, although
    // the list still offers the ranges the channels share.
    a->SelectRange(0);
    b->SelectRange(1);
    page->RefreshComposite();
    EXPECT_EQ(list->currentIndex(), -1);
    ASSERT_GT(list->count(), 0);
    // The text is kept before the selection, because the list may be refreshed by it: the entry
    // shown afterwards must be the same range.
    const QString chosen = list->itemText(list->count() - 1);
    qxtest::select(page, Id::kRange, list->count() - 1);
    EXPECT_EQ(a->GetSelectedRangeIndex(), b->GetSelectedRangeIndex());
    EXPECT_EQ(list->currentText(), chosen);
}

TEST_F(ChannelsBarDemo, AllImpedanceButtonsShowWhatTheChannelsTookNotTheClick)
{
    QxCompositeChannelParametersPrprtDlg* page = bars()->CompositeBar()->InputPage();
    chooseTab(0);
    qxtest::select(bars()->CompositeBar(), QxCompositeChannelPrprtBar::kTabCtrlId, 0);
    std::vector<QxChannel*> channels;
    for (QxTrace* t : visibleTraces())
        channels.push_back(t->GetChannel());
    ASSERT_FALSE(channels.empty());
    // The masks are joined with OR, so a button stays visible as soon as one of the shown channels
    // offers its impedance.
    std::uint32_t masks = 0;
    for (QxChannel* c : channels)
        masks |= c->GetAllowedMasks();
    // A choice no shown input offers is hidden.
    EXPECT_EQ(qxtest::control(page, Id::kOneMegOhm)->isVisibleTo(page), (masks & QxRangeMask::kOneMegOhm) != 0);
    EXPECT_EQ(qxtest::control(page, Id::kFiftyOhm)->isVisibleTo(page), (masks & QxRangeMask::kFiftyOhm) != 0);
    // Each input takes the impedance clicked when its range offers it (the
    // emulated card's inputs offer 50 Ohm only: 1 MOhm is refused); the
    // buttons show the channels' common impedance, not the click.
    for (const bool fifty : {false, true, false}) {
        // The order 1 MOhm, 50 Ohm, 1 MOhm also tests the way back after 50 Ohm was taken.
        qxtest::click(page, fifty ? Id::kFiftyOhm : Id::kOneMegOhm);
        for (QxChannel* c : channels) {
            const RangeTableRow* row = c->GetSelectedRange();
            ASSERT_NE(row, nullptr);
            // Only a channel whose selected range offers the impedance has to take it. One that
            // refuses is not checked here, but its state counts in the comparison of the buttons
            // below.
            if (row->bits & (fifty ? QxRangeMask::kFiftyOhm : QxRangeMask::kOneMegOhm)) {
                EXPECT_EQ(c->GetImpedance(), fifty ? 16 : 0) << "channel " << c->GetChannelNumber();
            }
        }
        // Impedance 0 is 1 MOhm and a value other than 0 is 50 Ohm. When the channels disagree,
        // `same` is false and neither button may be checked.
        const std::uint16_t first = channels.front()->GetImpedance();
        const bool same =
            std::all_of(channels.begin(), channels.end(), [&](QxChannel* c) { return c->GetImpedance() == first; });
        EXPECT_EQ(qx::ui::itemCheck(page, Id::kFiftyOhm), same && first != 0 ? 1 : 0) << "50 Ohm clicked: " << fifty;
        EXPECT_EQ(qx::ui::itemCheck(page, Id::kOneMegOhm), same && first == 0 ? 1 : 0) << "50 Ohm clicked: " << fifty;
    }
}

TEST_F(ChannelsBarDemo, RecordEditRefusesTextWithoutANumberAndAllMeansEveryRecord)
{
    QxChannelDisplayPrprtDlg* page = barOf(0)->TracePage();
    QxTrace* t = trace(0);
    // The record field is made available by hand, so the test does not need a capture with several
    // records.
    page->ShowRecordSelector(true);
    struct Case {
        const char* typed;
        const char* shown;
        int beeps;
    };
    // "All" in either case and "0" mean every record, which the trace holds as -1. "x" is refused:
    // it beeps, and the field returns to "All" with the record unchanged.
    for (const Case& k : {Case{"All", "All", 0}, Case{"all", "All", 0}, Case{"0", "All", 0}, Case{"x", "All", 1}}) {
        // Clears the recorder before each case, so the beep count compared below belongs to that
        // case alone.
        qxtest::messages().verifyAndReset();
        enter(page, Id::kRecord, k.typed);
        EXPECT_EQ(text(page, Id::kRecord), k.shown) << k.typed;
        EXPECT_EQ(qxtest::messages().beeps(), k.beeps) << k.typed;
        EXPECT_EQ(t->GetCurrentRecord(), -1) << k.typed;
    }
}

// A folder-tree series shows one record at a time: "0" and "All" typed on
// its Trace page select record 1 and read "1"; on " All " they show every
// record of the card channels, record 1 of the series, and the field reads
// " ".
TEST_F(ChannelsBarDemo, ZeroOrAllOnAFolderTreeSeriesSelectsRecordOne)
{
    const std::filesystem::path series = qxtest::freshDir("tree") / "DATE_TIME_CH01";
    const QxAutoSaveNaming naming{"AS", 1, true, 3, 2};
    // Writes one signal file for each of three records, each in the folder the naming gives it, so
    // the series must report three available records.
    for (int c = 0; c < 3; ++c) {
        const std::filesystem::path file = series / QxAutoSaveFolderName(naming, c) / QxAutoSaveFileName(naming, c);
        std::filesystem::create_directories(file.parent_path());
        qxtest::WriteSignalFile(file, 1, 100);
    }
    QxSystem* system = demo().System();
    // The series has to be opened by the name of its first record's file. A temporary object
    // without a system is used just to work that name out.
    const std::string first = QxChannelLongNameTree(nullptr, series.string()).GetRecordFileName(0, true);
    auto* tree = new QxChannelLongNameTree(system, series.string(), first);
    ASSERT_EQ(tree->GetAvailableRecordCount(), 3);
    ASSERT_TRUE(system->AddChannel(tree, static_cast<qx::ui::View*>(display()), true));
    bars()->ShowView(display());
    QxTrace* t = display()->FindTrace(tree);
    ASSERT_NE(t, nullptr);
    QxChannelDisplayPrprtDlg* page = QxChannelBarOf(tree)->TracePage();
    page->ShowRecordSelector(true);
    struct Case {
        const char* typed;
        std::int32_t record;
        const char* shown;
    };
    // A typed number n selects index n - 1, so "2" gives 1 and "3" gives 2. The cases with "0" and
    // "All" each follow one that moved away from the first record, so going back to index 0 is a
    // real change.
    for (const Case& k : {Case{"2", 1, "2"}, Case{"0", 0, "1"}, Case{"3", 2, "3"}, Case{"All", 0, "1"}}) {
        SCOPED_TRACE(k.typed);
        enter(page, Id::kRecord, k.typed);
        EXPECT_EQ(t->GetCurrentRecord(), k.record);
        EXPECT_EQ(text(page, Id::kRecord), k.shown);
    }
    EXPECT_EQ(tree->GetCurrentRecord(), 0);

    QxCompositeChannelDisplayPrprtDlg* all = bars()->GetCompositeDisplayPage();
    // Moves the series to its third record first; otherwise "0" on the composite page would find
    // it at the first record already.
    enter(page, Id::kRecord, "3");
    for (const char* typed : {"0", "All"}) {
        SCOPED_TRACE(typed);
        enter(all, Id::kRecord, typed);
        // One entry has two results: the series goes to index 0, while the card channel goes to -1
        // for every record. As these differ, the composite field shows the blank.
        EXPECT_EQ(t->GetCurrentRecord(), 0);
        EXPECT_EQ(trace(0)->GetCurrentRecord(), -1);
        EXPECT_EQ(text(all, Id::kRecord), " ");
        EXPECT_EQ(text(page, Id::kRecord), "1");
        // Leaves the first record again, so that the next round has something to reset.
        enter(page, Id::kRecord, "2");
    }
    EXPECT_EQ(qxtest::messages().shown().size(), 0u);
}

// The user's road to a series played back: File > Split File Save > OK,
// Tools > SplitFile play back... > OK > Yes, then " All ": its Trace page
// offers the record selector although no channel of the display holds
// several records of its own capture; "0" and "All" there select record 1
// of the series, shown as " ".
TEST_F(ChannelsBarDemo, AllOffersTheRecordSelectorForASeriesPlayedBack)
{
    const std::filesystem::path out = qxtest::freshDir("all_split_playback");
    const std::string savedFolder = QxApp().defaultSavePath;
    QxApp().defaultSavePath = out.string();
    QxMainFrame* frame = demo().Frame();
    // Checks the starting point: no channel has several records of its own, so if the selector is
    // offered later, the series must be the reason.
    for (std::size_t i = 0; i < display()->GetTraceCount(); ++i)
        ASSERT_LE(display()->GetTrace(i)->GetChannel()->GetShape().records, 1);

    // The two scripts are nested because the dialogs are: the wait dialog opens from the click on
    // OK, while the split dialog's script is still running, so its script has to be registered
    // just before that click.
    qxtest::expectModal([&](QDialog& d) {
        ASSERT_GE(qx::ui::itemInt(&d, QxSplitSaveIds::kFiles).value_or(0), 2);
        qxtest::expectModal([&](QDialog& wait) {
            bool ended = false;
            QObject::connect(&wait, &QDialog::finished, [&] { ended = true; });
            QElapsedTimer t;
            t.start();
            // Delivers posted events until the dialog reports that it has finished, which lets the
            // save go on while this script holds the modal loop. The limit of 60000 ms turns a
            // save that hangs into a failure.
            while (!ended && t.elapsed() < 60000)
                qxtest::deliverPostedEvents();
            EXPECT_TRUE(ended);
        });
        qxtest::click(&d, qx::IDOK);
    });
    ASSERT_TRUE(frame->routeMainCommand(kCmdSplitFileSave));
    // Shows that both scripts were used: a dialog that did not open would leave its script
    // pending.
    ASSERT_EQ(qxtest::pendingModals(), 0u);

    const std::int32_t before = demo().System()->GetChannelCount();
    qxtest::expectModal([&](QDialog& d) {
        // The question about the set that was found is answered with Yes, and it has to be
        // expected before OK brings it up.
        qxtest::messages().expect(qx::IDYES, "This set of SplitFiles contains:");
        qxtest::click(&d, qx::IDOK);
    });
    ASSERT_TRUE(frame->routeMainCommand(kCmdSplitFilePlayback));
    ASSERT_EQ(qxtest::pendingModals(), 0u);
    ASSERT_EQ(demo().System()->GetChannelCount(), before + 1);
    // The count taken before the playback is also the index of the channel that it added.
    QxChannel* series = channel(before);
    ASSERT_GE(series->GetRecordCount(), 2);
    QxTrace* t = display()->FindTrace(series);
    ASSERT_NE(t, nullptr);
    // Starts on the second record, as the loop below does again after each round, so that a return
    // to index 0 can be seen.
    t->SetCurrentRecord(1);

    bars()->ShowView(display());
    chooseTab(0);
    qxtest::select(bars()->CompositeBar(), QxCompositeChannelPrprtBar::kTabCtrlId, 1);
    QxCompositeChannelDisplayPrprtDlg* all = bars()->GetCompositeDisplayPage();
    ASSERT_TRUE(all->isVisibleTo(bars()));
    // The label, the field and the spin button have to appear together, or the selector would be
    // of no use.
    for (const int id : {Id::kRecordLabel, Id::kRecord, Id::kRecordSpin})
        EXPECT_TRUE(qx::ui::item(all, id)->isVisibleTo(all)) << id;
    for (const char* typed : {"0", "All"}) {
        SCOPED_TRACE(typed);
        enter(all, Id::kRecord, typed);
        EXPECT_EQ(t->GetCurrentRecord(), 0);
        EXPECT_EQ(text(all, Id::kRecord), " ");
        t->SetCurrentRecord(1);
    }
    QxApp().defaultSavePath = savedFolder;
}

TEST_F(ChannelsBarDemo, RemovingAChannelRemovesItsTabAndDeletesItsBarOnce)
{
    QxChannel* c = channel(1);
    // A QPointer turns null when its object is destroyed, so the test can follow the bar past its
    // deletion without a dangling pointer.
    QPointer<QxChannelPrprtBar> bar = barOf(1);
    ASSERT_NE(tabOf(bar), -1);
    // The tab about to go is made the current one, which is the harder case: the bar must then
    // fall back to " All ", index 0.
    chooseTab(tabOf(bar));
    c->SetPropertyBar(nullptr);  // the channel drops its bar
    EXPECT_EQ(bars()->TabCtrl()->FindItem(bar.data()), -1);
    EXPECT_EQ(bars()->TabCtrl()->currentIndex(), 0);
    // The tab goes at once, but the bar itself is deleted through a DeferredDelete event. Sending
    // these events here makes the deletion happen before the last check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(bar.isNull());
}

// The part of `r` (in `w`'s coordinates) that shows through every parent
// up to `top`, in `top`'s coordinates.
QRect ShownPart(const QWidget* w, QRect r, const QWidget* top)
{
    // Each turn cuts the rectangle to the widget and moves it into the parent's coordinates. A
    // rectangle 100 wide and 20 high, in a widget 80 wide and 20 high at (10, 5), becomes 80 by 20
    // at (10, 5).
    for (const QWidget* x = w; x && x != top; x = x->parentWidget())
        r = r.intersected(x->rect()).translated(x->pos());
    return r.intersected(top->rect());
}

bool WhollyShown(const QWidget* w, const QRect& r, const QWidget* top)
{
    // Comparing sizes is enough, since cutting can only make the rectangle smaller: equal size
    // means that no parent hid a part of it. A hidden widget fails even when its geometry would
    // fit.
    return w->isVisibleTo(top) && ShownPart(w, r, top).size() == r.size();
}

TEST_F(ChannelsBarDemo, TheDocksShowTheirTabRowsAndWholePagesAtTheirStartingSizeAndNoTextIsCut)
{
    QxMainFrame* frame = demo().Frame();
    QCoreApplication::processEvents();
    struct Dock {
        qx::ui::DockingBar* dock;
        QxMainTabCtrl* tabs;
        // The bar and its page are functions and not pointers, because they change with every tab
        // chosen in the loop below.
        std::function<QWidget*()> bar;
        std::function<QWidget*()> page;
    };
    const Dock docks[] = {
        {frame->SystemsBar(), frame->SystemsPrprtBar()->TabCtrl(),
         [&] { return frame->SystemsPrprtBar()->CurrentBar(); },
         [&] { return frame->SystemsPrprtBar()->CurrentBar()->CurrentPage(); }},
        {frame->DisplaysBar(), frame->DisplaysPrprtBar()->TabCtrl(),
         [&] { return frame->DisplaysPrprtBar()->CurrentBar(); },
         [&] { return frame->DisplaysPrprtBar()->CurrentBar()->CurrentPage(); }},
        {frame->ChannelsBar(), bars()->TabCtrl(), [&] { return bars()->CurrentBar(); },
         [&]() -> QWidget* {
             // The channels dock can show a channel's bar or the composite one. The cast tells
             // which, and a null result means that " All " is selected.
             if (auto* one = qobject_cast<QxChannelPrprtBar*>(bars()->CurrentBar()))
                 return one->CurrentPage();
             return bars()->CompositeBar()->CurrentPage();
         }},
    };
    for (const Dock& d : docks) {
        SCOPED_TRACE(d.dock->windowTitle().toStdString());
        QWidget* inner = d.dock->inner();
        ASSERT_GT(d.tabs->count(), 0);
        // Every tab of the outer row, with the bar of each and that bar's
        // page, shows whole; the bar never covers the tab row.
        for (int tab = 0; tab < d.tabs->count(); ++tab) {
            qxtest::select(inner, qx::ui::ctrlId(d.tabs), tab);
            QCoreApplication::processEvents();
            // Fetched after the event loop has run, so that the geometry measured belongs to the
            // tab just chosen.
            QWidget* bar = d.bar();
            QWidget* page = d.page();
            ASSERT_NE(bar, nullptr);
            ASSERT_NE(page, nullptr);
            EXPECT_TRUE(WhollyShown(bar, bar->rect(), d.dock)) << "tab " << tab;
            EXPECT_TRUE(WhollyShown(page, page->rect(), d.dock)) << "tab " << tab;
            // The whole tab row is checked again after each choice, because a newly shown bar
            // could cover tabs other than its own or push them out of the dock.
            for (int i = 0; i < d.tabs->count(); ++i) {
                EXPECT_TRUE(WhollyShown(d.tabs, d.tabs->itemRect(i), d.dock)) << "tab " << i;
                EXPECT_FALSE(d.tabs->itemRect(i).intersects(bar->geometry())) << "tab " << i;
            }
        }
        // The cut texts are joined and compared with an empty string instead of being counted, so
        // a failure names the texts that do not fit.
        EXPECT_EQ(qxtest::cutTexts(inner).join(QStringLiteral(", ")).toStdString(), "");
    }
}

}  // namespace
