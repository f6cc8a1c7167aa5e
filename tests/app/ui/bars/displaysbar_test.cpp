// The "Display Properties" bar in the demo program: a tab per open display,
// the General page (time base and channel list) and the Settings page
// (flags, colours, persistence), and what the user does there reaching the
// display and the Channel Properties bar.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <filesystem>
#include <limits>
#include <memory>

#include "app/display/childframe.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/channel.h"
#include "app/model/gencard.h"
#include "app/model/system.h"
#include "app/res/commandids.h"
#include "app/signals/genbuffer.h"
#include "app/ui/bars/channelsbar.h"
#include "app/ui/bars/displaysbar.h"
#include "app/ui/bars/watchbar.h"
#include "app/ui/controls/channelslist.h"
#include "app/ui/controls/label.h"
#include "app/ui/controls/tabctrl.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/displaypages.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/controls.h"
#include "tests/app/model/support/parameters.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/test_home.h"

namespace {

namespace Id = QxDisplayPageIds;

class DisplaysBarDemo : public qxtest::DemoTest {
protected:
    void SetUp() override
    {
        qxtest::DemoTest::SetUp();
        ASSERT_TRUE(demo().WaitIdle());
        ASSERT_NE(bars(), nullptr);
        ASSERT_NE(bar(), nullptr);
    }
    QxMainFrame* frame() { return demo().Frame(); }
    QxDisplaysPrprtBar* bars() { return frame()->DisplaysPrprtBar(); }
    QxDisplay* display() { return demo().Display(); }
    QxDisplayPrprtBar* bar(QxDisplay* d = nullptr) { return bars()->FindBar(d ? d : display()); }
    QxDisplayGeneralPrprtDlg* general() { return bar()->GeneralPage(); }
    QxDisplaySettingPrprtDlg* settings() { return bar()->SettingsPage(); }
    QxChannelsListCtrl* list() { return general()->List(); }
    std::vector<QxDisplay*> displays()
    {
        std::vector<QxDisplay*> out;
        for (qx::ui::ChildFrame* f : frame()->frames())
            if (auto* v = dynamic_cast<QxDisplay*>(f->viewWidget()))
                out.push_back(v);
        return out;
    }
    QxDisplay* openDisplay()
    {
        const std::vector<QxDisplay*> before = displays();
        EXPECT_TRUE(frame()->routeMainCommand(kCmdNewDisplay));
        QCoreApplication::processEvents();
        for (QxDisplay* d : displays())
            if (std::find(before.begin(), before.end(), d) == before.end())
                return d;
        return nullptr;
    }
    // The user's click on a list row, in its first column.
    void clickRow(int row)
    {
        QxChannelsListCtrl* l = list();
        qxtest::control(general(), Id::kChannelList);  // shown
        const QRect r = l->visualItemRect(l->topLevelItem(row));
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 10, r.center().y()));
    }
};

TEST_F(DisplaysBarDemo, TimeBaseButtonsAndAcceleratorsStepTheDisplayAndTheLabelFollows)
{
    const auto label = [&] { return qx::ui::itemText(general(), Id::kTimeBaseLabel).toStdString(); };
    EXPECT_EQ(label(), display()->GetTimeBaseText() + "/d");
    // A capture in first: the steps allowed depend on the captured data.
    ASSERT_TRUE(demo().OneShot());
    const auto value = [&] { return display()->GetTimeBase().GetValue(); };
    const float start = value();
    qxtest::click(general(), Id::kTimeBaseUp);
    const float up = value();
    EXPECT_GT(up, start);
    EXPECT_EQ(label(), display()->GetTimeBaseText() + "/d");
    qxtest::click(general(), Id::kTimeBaseUp);
    const float twice = value();
    EXPECT_GT(twice, up);
    qxtest::click(general(), Id::kTimeBaseDown);
    EXPECT_EQ(value(), up);
    EXPECT_EQ(label(), display()->GetTimeBaseText() + "/d");

    // Accelerators through the main frame click the visible buttons.
    frame()->activateFrame(display()->GetChildFrame());
    ASSERT_TRUE(frame()->routeMainCommand(kCmdTimeBaseUp));
    EXPECT_EQ(value(), twice);
    EXPECT_EQ(label(), display()->GetTimeBaseText() + "/d");

    // The label takes the inverse of the background colour.
    auto* l = qx::ui::item<CLabel>(general(), Id::kTimeBaseLabel);
    const std::uint32_t back = display()->GetBackgroundColor() & 0xFFFFFFu;
    EXPECT_EQ(l->BkColor(), qx::colorFromOle(back));
    EXPECT_EQ(l->TextColor(), qx::colorFromOle(0xFFFFFFu - back));
}

// Load Setup of a setup saved with another time base than the default: the
// General page reads the restored time base, and its arrows step on from it.
// The setup holds every key of its display (both cursors shown, Overdraw
// Mode on), so that no key falls back to its default.
TEST_F(DisplaysBarDemo, LoadSetupShowsTheRestoredTimeBaseAndTheArrowsStepFromIt)
{
    const auto label = [&] { return qx::ui::itemText(general(), Id::kTimeBaseLabel).toStdString(); };
    const auto value = [&] { return display()->GetTimeBase().GetValue(); };
    ASSERT_TRUE(demo().OneShot());
    frame()->activateFrame(display()->GetChildFrame());
    for (const std::uint32_t id : {kCmdCursor1, kCmdCursor2, kCmdOverdrawMode})
        ASSERT_TRUE(frame()->routeMainCommand(id)) << id;
    ASSERT_TRUE(display()->GetCursor(0).IsShown() && display()->GetCursor(1).IsShown());
    ASSERT_EQ(display()->GetPersistence(), -1);
    // Two steps up from the default 5 us: 20 us, saved.
    ASSERT_FLOAT_EQ(value(), 5e-6f);
    qxtest::click(general(), Id::kTimeBaseUp);
    qxtest::click(general(), Id::kTimeBaseUp);
    ASSERT_FLOAT_EQ(value(), 20e-6f);
    const std::filesystem::path dir = qxtest::freshDir("displaysbar_timebase");
    const QString setup = QString::fromStdString((dir / "timebase.ini").string());
    qxtest::dialogs().expectSave(setup);
    ASSERT_TRUE(frame()->routeMainCommand(kCmdSaveSetup));
    // Four steps down (1 us), then the setup again.
    for (int i = 0; i < 4; ++i)
        qxtest::click(general(), Id::kTimeBaseDown);
    ASSERT_FLOAT_EQ(value(), 1e-6f);
    ASSERT_EQ(label(), "1 <s/d");
    qxtest::dialogs().expectOpen({setup});
    ASSERT_TRUE(frame()->routeMainCommand(kCmdLoadSetup));
    ASSERT_TRUE(qxtest::spinUntil([&] { return !demo().App().IsLoadSetupRunning(); }));
    QCoreApplication::processEvents();
    ASSERT_FLOAT_EQ(value(), 20e-6f);
    EXPECT_EQ(label(), "20 <s/d");
    // The arrows step from what the page shows.
    qxtest::click(general(), Id::kTimeBaseUp);
    EXPECT_FLOAT_EQ(value(), 50e-6f);
    EXPECT_EQ(label(), "50 <s/d");
    qxtest::click(general(), Id::kTimeBaseDown);
    qxtest::click(general(), Id::kTimeBaseDown);
    EXPECT_FLOAT_EQ(value(), 10e-6f);
    EXPECT_EQ(label(), "10 <s/d");
}

TEST_F(DisplaysBarDemo, ListHoldsTheTracesSortedAndAClickHidesTheTraceAndRemovesItsTab)
{
    ASSERT_GT(list()->topLevelItemCount(), 1);
    for (int row = 1; row < list()->topLevelItemCount(); ++row)
        EXPECT_LE(list()->topLevelItem(row - 1)->text(0), list()->topLevelItem(row)->text(0));
    QxTrace* t = list()->Trace(0);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->IsVisible());
    EXPECT_EQ(list()->State(0), QxChannelsListCtrl::kShown);
    QxChannelsPrprtBar* channels = frame()->ChannelsPrprtBar();
    channels->ShowView(display());
    QxChannelPrprtBar* own = QxChannelBarOf(t->GetChannel());
    ASSERT_NE(channels->TabCtrl()->FindItem(own), -1);

    demo().System()->SetSelectedChannel(nullptr);
    clickRow(0);
    EXPECT_FALSE(t->IsVisible());
    EXPECT_EQ(list()->State(list()->FindTrace(t)), QxChannelsListCtrl::kHidden);
    EXPECT_EQ(channels->TabCtrl()->FindItem(own), -1);
    EXPECT_EQ(demo().System()->GetSelectedChannel(), t->GetChannel());

    // A click right of the first column does nothing.
    const int row = list()->FindTrace(t);
    const QRect r = list()->visualItemRect(list()->topLevelItem(row));
    const int right = list()->columnWidth(0) + 2;
    ASSERT_LT(right, list()->viewport()->width());
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, QPoint(right, r.center().y()));
    EXPECT_FALSE(t->IsVisible());

    clickRow(list()->FindTrace(t));
    EXPECT_TRUE(t->IsVisible());
    EXPECT_EQ(list()->State(list()->FindTrace(t)), QxChannelsListCtrl::kShown);
    EXPECT_NE(channels->TabCtrl()->FindItem(own), -1);

    // Hidden by code: the list follows at once.
    display()->HideTrace(t);
    EXPECT_EQ(list()->State(list()->FindTrace(t)), QxChannelsListCtrl::kHidden);
    display()->ShowTrace(t);
    EXPECT_EQ(list()->State(list()->FindTrace(t)), QxChannelsListCtrl::kShown);
}

TEST_F(DisplaysBarDemo, TabsFollowDisplaysOpenedAndClosedAndAUserTabChoiceActivatesItsDisplay)
{
    QxDisplay* first = display();
    QxDisplay* second = openDisplay();
    ASSERT_NE(second, nullptr);
    QxDisplay* third = openDisplay();
    ASSERT_NE(third, nullptr);
    QxMainTabCtrl* tabs = bars()->TabCtrl();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(first->GetTabIndex(), 0);
    EXPECT_EQ(second->GetTabIndex(), 1);
    EXPECT_EQ(third->GetTabIndex(), 2);
    EXPECT_EQ(tabs->tabText(2), third->GetTitleText());

    // The activation selects the view's tab by code: nothing is posted.
    frame()->activateFrame(first->GetChildFrame());
    QCoreApplication::processEvents();
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(frame()->activeView(), first);

    // Closing the second renumbers the third.
    second->GetChildFrame()->close();
    qxtest::finishClosing();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(third->GetTabIndex(), 1);
    EXPECT_EQ(tabs->GetItemData(1), bar(third));
    bars()->UpdateViewTitle(third, "renamed");
    EXPECT_EQ(tabs->tabText(1), "renamed");
    frame()->SelectViewBars(third);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_TRUE(bar(third)->isVisibleTo(bars()));
    EXPECT_FALSE(bar(first)->isVisibleTo(bars()));

    // The user's choice of the first tab activates the first display.
    qxtest::select(bars(), QxDisplaysPrprtBar::kTabCtrlId, 0);
    ASSERT_TRUE(qxtest::spinUntil([&] { return frame()->activeView() == first; }, 5000));
    EXPECT_EQ(tabs->currentIndex(), 0);
}

// The Info View names each display by its own title under its system's
// row, and a title that changes reaches it: closing the first of two
// displays renumbers the second, whose row then reads "YT1".
TEST_F(DisplaysBarDemo, InfoViewRowsCarryTheDisplaysOwnTitlesAndFollowTheirChanges)
{
    QxDisplay* first = display();
    QxDisplay* second = openDisplay();
    ASSERT_NE(second, nullptr);
    const int paints = second->DataPaints();
    ASSERT_TRUE(demo().OneShot());
    ASSERT_TRUE(qxtest::spinUntil([&] { return second->DataPaints() > paints; }));
    QxChannel* ch1 = demo().System()->GetChannelAt(0);
    for (QxDisplay* d : {first, second}) {
        QxTrace* t = d->FindTrace(ch1);
        ASSERT_NE(t, nullptr);
        qx::ComPtr<IRange> range = t->GetDisplayRange();
        ASSERT_TRUE(range);
        qxtest::parameterOf(range.get(), u"Frequency")->put_Checked(1);
    }
    frame()->RefreshInfoView();
    QxWatchWnd& tree = *frame()->InfoView()->Wnd();
    const auto displayRows = [&] {
        std::vector<std::string> out;
        for (QTreeWidgetItem* item : tree.Rows())
            if (QxWatchWnd::Depth(item) == 2)
                out.push_back(item->text(0).toStdString());
        return out;
    };
    EXPECT_EQ(displayRows(), (std::vector<std::string>{"YT1", "YT2"}));

    first->GetChildFrame()->close();
    qxtest::finishClosing();
    ASSERT_EQ(displays(), std::vector<QxDisplay*>{second});
    EXPECT_EQ(displayRows(), std::vector<std::string>{"YT1"});
}

TEST_F(DisplaysBarDemo, PersistenceStatesFollowTheSpinTheTimeCheckAndInfinite)
{
    QxDisplay* d = display();
    d->SetPersistence(0);
    settings()->UpdateFromView();
    const auto caption = [&] { return qx::ui::itemText(settings(), Id::kPersistence).toStdString(); };
    const auto spinShown = [&] { return qxtest::control(settings(), Id::kPersistenceSpin)->isVisibleTo(settings()); };
    EXPECT_EQ(caption(), "none");
    EXPECT_FALSE(spinShown());

    // The time check: 500 ms when nothing was remembered.
    qxtest::click(settings(), Id::kPersistence);
    EXPECT_EQ(d->GetPersistence(), 500);
    EXPECT_EQ(caption(), "0.5 s");
    EXPECT_TRUE(spinShown());
    qxtest::clickSpin(settings(), Id::kPersistenceSpin, true);
    qxtest::clickSpin(settings(), Id::kPersistenceSpin, true);
    EXPECT_EQ(d->GetPersistence(), 1500);
    EXPECT_EQ(caption(), "1.5 s");
    // Unchecked: "none", remembered; checked again: the remembered time.
    qxtest::click(settings(), Id::kPersistence);
    EXPECT_EQ(d->GetPersistence(), 0);
    EXPECT_EQ(caption(), "none");
    EXPECT_FALSE(spinShown());
    qxtest::click(settings(), Id::kPersistence);
    EXPECT_EQ(d->GetPersistence(), 1500);

    // "Infinite" on and off restores the shown time.
    qxtest::click(settings(), Id::kInfinite);
    EXPECT_EQ(d->GetPersistence(), -1);
    EXPECT_FALSE(spinShown());
    EXPECT_FALSE(qxtest::control(settings(), Id::kPersistence)->isVisibleTo(settings()));
    qxtest::click(settings(), Id::kInfinite);
    EXPECT_EQ(d->GetPersistence(), 1500);
    EXPECT_TRUE(spinShown());

    // Stepped down to 0.5 s and below: "none", the spin hidden.
    for (int i = 0; i < 3; ++i)
        qxtest::clickSpin(settings(), Id::kPersistenceSpin, false);
    EXPECT_EQ(d->GetPersistence(), 0);
    EXPECT_EQ(caption(), "none");
    EXPECT_FALSE(spinShown());
    EXPECT_EQ(qx::ui::itemCheck(settings(), Id::kPersistence), 0);

    // The view's own value shows: -1, 0 and a time.
    for (const auto& [ms, shown] : {std::pair{-1, "none"}, std::pair{0, "none"}, std::pair{2500, "2.5 s"}}) {
        d->SetPersistence(ms);
        settings()->UpdateFromView();
        EXPECT_EQ(qx::ui::itemCheck(settings(), Id::kInfinite), ms < 0 ? 1 : 0) << ms;
        if (ms >= 0) {
            EXPECT_EQ(caption(), shown) << ms;
        }
        EXPECT_EQ(spinShown(), ms > 0) << ms;
    }

    // The spin saturates at the view's largest time.
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    d->SetPersistence(kMax - 100);
    settings()->UpdateFromView();
    qxtest::clickSpin(settings(), Id::kPersistenceSpin, true);
    EXPECT_EQ(d->GetPersistence(), kMax);
    qxtest::clickSpin(settings(), Id::kPersistenceSpin, true);
    EXPECT_EQ(d->GetPersistence(), kMax);
    d->SetPersistence(0);
}

TEST_F(DisplaysBarDemo, SettingsChecksSetTheFlagsAndBackColorRecoloursTheLabels)
{
    QxDisplay* d = display();
    struct Case {
        int id;
        bool (*get)(QxDisplay*);
    };
    const Case cases[] = {
        {Id::kGrid, [](QxDisplay* v) { return v->IsGridOn(); }},
        {Id::kXAxis, [](QxDisplay* v) { return v->IsXAxisOn(); }},
        {Id::kYAxis, [](QxDisplay* v) { return v->IsYAxisOn(); }},
        {Id::kTriggerLines, [](QxDisplay* v) { return v->GetTriggerLines(); }},
        {Id::kZeroLines, [](QxDisplay* v) { return v->GetZeroLines(); }},
    };
    for (const Case& c : cases) {
        const bool before = c.get(d);
        EXPECT_EQ(qx::ui::itemCheck(settings(), c.id), before ? 1 : 0) << c.id;
        qxtest::click(settings(), c.id);
        EXPECT_NE(c.get(d), before) << c.id;
        qxtest::click(settings(), c.id);
        EXPECT_EQ(c.get(d), before) << c.id;
    }

    qxtest::dialogs().expectColor(QColor(0, 0, 128));
    qxtest::click(settings(), Id::kBackColor);
    EXPECT_EQ(d->GetBackgroundColor() & 0xFFFFFFu, 0x800000u);
    QCoreApplication::processEvents();  // the label follows within one turn
    auto* l = qx::ui::item<CLabel>(general(), Id::kTimeBaseLabel);
    EXPECT_EQ(l->BkColor(), QColor(0, 0, 128));
    qxtest::dialogs().expectColor(QColor(0, 255, 0));
    qxtest::click(settings(), Id::kGridColor);
    EXPECT_EQ(d->GetGridColor() & 0xFFFFFFu, 0x00FF00u);
}

TEST_F(DisplaysBarDemo, AViewDeletedWithoutACloseStillLeavesTheBar)
{
    QxMainTabCtrl* tabs = bars()->TabCtrl();
    const int before = tabs->count();
    // A display of the system outside any frame, deleted directly.
    auto* extra = new QxDisplay(demo().System());
    demo().System()->AttachView(extra);
    extra->onInitialUpdate();
    const qx::ui::View* key = extra;
    ASSERT_NE(bars()->FindBar(key), nullptr);
    ASSERT_EQ(tabs->count(), before + 1);
    EXPECT_EQ(extra->GetTabIndex(), before);
    delete extra;
    EXPECT_EQ(bars()->FindBar(key), nullptr);
    EXPECT_EQ(tabs->count(), before);
    // The remaining tabs still reach their displays.
    ASSERT_NE(bar(), nullptr);
    EXPECT_EQ(tabs->FindItem(bar()), display()->GetTabIndex());
    bars()->SelectTab(display()->GetTabIndex());
    EXPECT_EQ(bars()->CurrentBar(), bar());
}

// A generator system's display on "-demo -generator".
class GeneratorDisplayBar : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        qxtest::GuiTest::SetUp();
        demo = std::make_unique<qxtest::DemoApp>(std::vector<std::string>{"-demo", "-generator"});
        ASSERT_TRUE(demo->Started());
        system = demo->GeneratorSystem();
        ASSERT_NE(system, nullptr);
        display = dynamic_cast<QxDisplay*>(system->GetFirstDisplay());
        ASSERT_NE(display, nullptr);
        bar = demo->Frame()->DisplaysPrprtBar()->FindBar(display);
        ASSERT_NE(bar, nullptr);
    }
    void TearDown() override
    {
        demo.reset();
        qxtest::GuiTest::TearDown();
    }

    std::unique_ptr<qxtest::DemoApp> demo;
    QxSystem* system = nullptr;
    QxDisplay* display = nullptr;
    QxDisplayPrprtBar* bar = nullptr;
};

TEST_F(GeneratorDisplayBar, SettingsOffersNoInfinitePersistenceAndEditModeDisablesGeneral)
{
    // No persistence for a generator's display: "Infinite" unchecked and
    // disabled, the time check disabled.
    bar->UpdatePages();
    QxDisplaySettingPrprtDlg* settings = bar->SettingsPage();
    EXPECT_EQ(qx::ui::itemCheck(settings, Id::kInfinite), 0);
    EXPECT_FALSE(qxtest::control(settings, Id::kInfinite)->isEnabled());
    EXPECT_FALSE(qxtest::control(settings, Id::kPersistence)->isEnabled());

    // Edit mode on a waveform: the channel list and the time-base buttons
    // are disabled until it ends.
    QxGenWaveformInfo info;
    info.waveformType = kWaveformStandard;
    info.shape = kShapeSquare;
    info.sampleCount = 100;
    auto channel = std::make_unique<QxChannel>(system, std::make_unique<QxGenBuffer>(std::move(info)));
    ASSERT_TRUE(system->AddChannel(channel.get(), static_cast<qx::ui::View*>(display), true));
    QxChannel* wave = channel.release();  // the system owns it
    auto* buffer = dynamic_cast<QxGenBuffer*>(wave->GetBuffer());
    ASSERT_TRUE(qxtest::spinUntil([&] { return !buffer->IsChanged(); }));
    QxTrace* trace = display->FindTrace(wave);
    ASSERT_NE(trace, nullptr);
    // 100 samples of 10 ns on the width: full edit mode.
    display->ResizeClient(500, 400);
    display->SetTimeBase(100e-9f);
    display->ApplyTimeBase(0.0, false, false);
    display->SetStartTime(0.0);
    display->SetCommandTrace(trace);
    QxDisplayGeneralPrprtDlg* general = bar->GeneralPage();
    const int ids[] = {Id::kChannelList, Id::kTimeBaseDown, Id::kTimeBaseUp};
    for (int id : ids)
        ASSERT_TRUE(qxtest::control(general, id)->isEnabled()) << id;
    display->runCommand(kCmdEdit);
    ASSERT_TRUE(display->IsInEditMode());
    QCoreApplication::processEvents();
    for (int id : ids)
        EXPECT_FALSE(qxtest::control(general, id)->isEnabled()) << id;
    display->runCommand(kCmdEdit);
    ASSERT_FALSE(display->IsInEditMode());
    QCoreApplication::processEvents();
    for (int id : ids)
        EXPECT_TRUE(qxtest::control(general, id)->isEnabled()) << id;
}

}  // namespace
