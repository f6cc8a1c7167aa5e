// A spectrum window in the demo program and its bars: its "General" tab in
// the Display Properties bar (trace list, dB and span steps), one Channel
// Properties tab per shown spectrum trace with the spectrum "Trace" page,
// and the list's context menu.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>

#include "app/display/childframe.h"
#include "app/display/fftframe.h"
#include "app/display/ffttrace.h"
#include "app/display/fftview.h"
#include "app/display/scopedisplay.h"
#include "app/model/channel.h"
#include "app/model/derivedlimits.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/res/commandids.h"
#include "app/signals/fftbuffer.h"
#include "app/ui/bars/channelsbar.h"
#include "app/ui/bars/displaysbar.h"
#include "app/ui/controls/channelslist.h"
#include "app/ui/controls/tabctrl.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/fftpages.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/app/ui/support/edits.h"

namespace {

namespace Id = QxFFTPageIds;
using qxtest::spinUntil;

class SpectrumBarsDemo : public qxtest::DemoTest {
protected:
    void SetUp() override
    {
        qxtest::DemoTest::SetUp();
        ASSERT_TRUE(demo().WaitIdle());
        m_view = demo().Frame()->OpenSpectrumView(nullptr);
        ASSERT_NE(m_view, nullptr);
        for (int i = 0; i < 2; ++i)
            ASSERT_NE(m_view->AddTrace(channel(i)->GetBuffer(), 5, 0, 1024, 0, 1, false), nullptr);
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // The window closes before the program ends.
        if (m_view) {
            m_view->Frame()->close();
            EXPECT_TRUE(spinUntil([&] { return !m_view; }));
        }
        qxtest::DemoTest::TearDown();
    }
    QxAxView* view() { return m_view.data(); }
    QxChannel* channel(int i) { return demo().System()->GetChannelAt(i); }
    QxChannelsPrprtBar* channelsBar() { return demo().Frame()->ChannelsPrprtBar(); }
    QxDisplayPrprtBar* viewBar() { return demo().Frame()->DisplaysPrprtBar()->FindBar(view()); }
    static QxChannelPrprtBar* barOf(CAxTrace* trace)
    {
        auto* handle = dynamic_cast<QxChannelBarHandle*>(trace->GetPropertyBar());
        return handle ? handle->Bar() : nullptr;
    }
    QxFFTTracePrprtDlg* pageOf(int i) { return barOf(view()->GetTrace(std::size_t(i)))->SpectrumPage(); }
    QxChannelsListCtrl* list() { return viewBar()->SpectrumPage()->List(); }
    void enter(QWidget* page, int id, const QString& text) { qxtest::replaceAndReturn(page, id, text); }

private:
    QPointer<QxAxView> m_view;
};

TEST_F(SpectrumBarsDemo, TheWindowHasItsGeneralTabAndEachShownTraceItsTracePage)
{
    QxDisplaysPrprtBar* displays = demo().Frame()->DisplaysPrprtBar();
    QxDisplayPrprtBar* bar = viewBar();
    ASSERT_NE(bar, nullptr);
    const int tab = displays->TabCtrl()->FindItem(bar);
    ASSERT_GE(tab, 0);
    EXPECT_EQ(view()->GetTabIndex(), tab);
    EXPECT_EQ(displays->TabCtrl()->tabText(tab), view()->GetTitle());
    ASSERT_EQ(bar->TabCtrl()->count(), 1);
    EXPECT_EQ(bar->TabCtrl()->tabText(0), "General");
    ASSERT_NE(bar->SpectrumPage(), nullptr);
    EXPECT_EQ(bar->GeneralPage(), nullptr);
    EXPECT_EQ(list()->topLevelItemCount(), 2);

    // One tab per shown trace, picture 20, no " All "; each bar has the
    // spectrum "Trace" page alone.
    QxMainTabCtrl* tabs = channelsBar()->TabCtrl();
    ASSERT_EQ(channelsBar()->ShowView(view()), 2);
    for (int i = 0; i < 2; ++i) {
        CAxTrace* trace = view()->GetTrace(std::size_t(i));
        EXPECT_EQ(tabs->tabText(i).toStdString(), trace->GetChannelName());
        EXPECT_EQ(tabs->GetItemImage(i), 20);
        EXPECT_EQ(tabs->GetItemData(i), barOf(trace));
        ASSERT_EQ(barOf(trace)->TabCtrl()->count(), 1);
        EXPECT_EQ(barOf(trace)->TabCtrl()->tabText(0), "Trace");
        EXPECT_TRUE(trace->HasTracePage());
    }

    // A click on a list row hides its trace and its tab goes.
    CAxTrace* first = view()->GetTrace(0);
    const int row = list()->FindSpectrumTrace(first);
    ASSERT_GE(row, 0);
    list()->ToggleRow(row);
    EXPECT_FALSE(first->IsVisible());
    EXPECT_EQ(list()->State(row), QxChannelsListCtrl::kHidden);
    channelsBar()->ShowView(view());
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->FindItem(barOf(first)), -1);

    // Closing the window takes its tab from the Display Properties bar.
    const int before = displays->TabCtrl()->count();
    QPointer<QxAxView> gone(view());
    view()->Frame()->close();
    ASSERT_TRUE(spinUntil([&] { return !gone; }));
    EXPECT_EQ(displays->TabCtrl()->count(), before - 1);
    EXPECT_EQ(displays->FindBar(gone.data()), nullptr);
}

TEST_F(SpectrumBarsDemo, ThePagesInTheirDocksCutNoText)
{
    // The trace's page shown in the Channel Properties dock, the window's
    // in the Display Properties dock; every entry of the lists included.
    channelsBar()->ShowView(view());
    channelsBar()->SelectChannelBar(barOf(view()->GetTrace(0)));
    QCoreApplication::processEvents();
    const std::pair<const char*, QWidget*> pages[] = {{"Trace", pageOf(0)}, {"General", viewBar()->SpectrumPage()}};
    for (const auto& [name, page] : pages) {
        ASSERT_NE(page, nullptr) << name;
        EXPECT_TRUE(page->isVisible()) << name;
        EXPECT_EQ(qxtest::cutTexts(page).join(QStringLiteral(", ")).toStdString(), "") << name;
    }
}

TEST_F(SpectrumBarsDemo, TheDisplayPropertiesBarShowsTheActiveWindowsPage)
{
    // A new spectrum window is active at once: its page shows, not the
    // scope display's, without a click on its tab.
    QxDisplaysPrprtBar* displays = demo().Frame()->DisplaysPrprtBar();
    ASSERT_EQ(demo().Frame()->activeView(), view());
    EXPECT_EQ(displays->CurrentBar(), viewBar());
    EXPECT_EQ(displays->TabCtrl()->currentIndex(), view()->GetTabIndex());
    EXPECT_TRUE(viewBar()->isVisibleTo(displays));
    QxDisplayPrprtBar* scopeBar = displays->FindBar(demo().Display());
    ASSERT_NE(scopeBar, nullptr);
    EXPECT_FALSE(scopeBar->isVisibleTo(displays));

    // Activations go back and forth.
    demo().Frame()->activateFrame(demo().Display()->GetChildFrame());
    EXPECT_EQ(displays->CurrentBar(), scopeBar);
    EXPECT_FALSE(viewBar()->isVisibleTo(displays));
    demo().Frame()->activateFrame(view()->Frame());
    EXPECT_EQ(displays->CurrentBar(), viewBar());
    EXPECT_TRUE(viewBar()->isVisibleTo(displays));
}

TEST_F(SpectrumBarsDemo, TheListsMenuShowsAllAndDeletesATraceOnlyAfterYes)
{
    for (int i = 0; i < 2; ++i)
        view()->HideTrace(view()->GetTrace(std::size_t(i)));
    list()->Refill();
    // The list refills as traces come and go: the row is chosen anew each
    // time.
    auto menuOnFirstRow = [&] {
        list()->setCurrentItem(list()->topLevelItem(0));
        return list()->ShowContextMenu(QPoint(10, 10));
    };
    qxtest::expectPopupCommand(QxChannelsListCtrl::kCmdViewAll);
    EXPECT_EQ(menuOnFirstRow(), QxChannelsListCtrl::kCmdViewAll);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(view()->GetTrace(std::size_t(i))->IsVisible());

    // "Delete channel …" is greyed while the card captures continuously.
    CAxTrace* doomed = list()->SpectrumTrace(0);
    const std::string name = doomed->GetChannelName();
    auto deleteItem = [&](bool enabled) {
        qxtest::expectPopup([&, enabled](QMenu& menu) -> std::uint32_t {
            QAction* remove = qx::ui::findMenuCommand(menu, QxChannelsListCtrl::kCmdDelete);
            EXPECT_NE(remove, nullptr);
            EXPECT_EQ(remove ? remove->text().toStdString() : std::string(), "Delete channel " + name);
            EXPECT_EQ(remove && remove->isEnabled(), enabled);
            return enabled ? QxChannelsListCtrl::kCmdDelete : 0;
        });
    };
    IDirectQuillscanControl* control = demo().System()->GetControl();
    if (control->GetContinuousMode() == 0) {
        ASSERT_TRUE(demo().Frame()->routeMainCommand(kCmdContinuous));
    }
    ASSERT_TRUE(spinUntil([&] { return control->GetContinuousMode() != 0; }));
    deleteItem(false);
    menuOnFirstRow();
    ASSERT_TRUE(demo().Frame()->routeMainCommand(kCmdStop));
    ASSERT_TRUE(spinUntil([&] { return control->GetContinuousMode() == 0; }));
    deleteItem(true);
    qxtest::messages().expect(qx::IDNO, QString::fromStdString("Remove channel " + name + " from FFT view ?"));
    menuOnFirstRow();
    EXPECT_EQ(view()->GetTraceCount(), 2u);

    qxtest::expectPopupCommand(QxChannelsListCtrl::kCmdDelete);
    qxtest::messages().expect(qx::IDYES, QStringLiteral("from FFT view ?"));
    menuOnFirstRow();
    ASSERT_TRUE(spinUntil([&] { return view()->GetTraceCount() == 1u; }));
    // The list follows after the next paint.
    list()->viewport()->repaint();
    ASSERT_TRUE(spinUntil([&] { return list()->topLevelItemCount() == 1; }));
}

TEST_F(SpectrumBarsDemo, TraceEditsApplyAtOnceAndShowPendingUntilTheNextComputation)
{
    CAxTrace* trace = view()->GetTrace(0);
    QxFFTTracePrprtDlg* page = pageOf(0);
    ASSERT_NE(page, nullptr);
    // Opening the page posted its own report: nothing pending.
    ASSERT_TRUE(spinUntil([&] { return !page->IsPending(); }));
    EXPECT_FALSE(qxtest::control(page, Id::kUpdate)->isVisibleTo(page));

    // A window chosen by the user reaches the trace; "Update" and "*" show
    // until the view reports the next computation.
    qxtest::select(page, Id::kWindow, 2);
    EXPECT_EQ(trace->GetWindowType(), 2);
    EXPECT_TRUE(page->IsPending());
    EXPECT_TRUE(qxtest::control(page, Id::kUpdate)->isVisibleTo(page));
    EXPECT_TRUE(qxtest::control(page, Id::kComputeNow)->isEnabled());
    trace->GetPropertyBar()->PostHideUpdate();
    ASSERT_TRUE(spinUntil([&] { return !page->IsPending(); }));
    EXPECT_FALSE(qxtest::control(page, Id::kComputeNow)->isVisibleTo(page));

    // Averaging switched on with no kept count applies 2.
    qxtest::click(page, Id::kAverage);
    LONG count = 0;
    ASSERT_TRUE(SUCCEEDED(trace->GetFFTBuffer()->GetAverageCount(&count)));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(qx::ui::itemText(page, Id::kAverage), "2");

    // Points without a number: one beep, nothing applied; an offset below
    // 0 is clamped with one beep.
    const std::int32_t size = trace->GetSize();
    const int beeps = qxtest::messages().beeps();
    enter(page, Id::kPoints, QStringLiteral("abc"));
    EXPECT_EQ(qxtest::messages().beeps(), beeps + 1);
    EXPECT_EQ(trace->GetSize(), size);
    EXPECT_EQ(qx::ui::itemText(page, Id::kPoints).toStdString(), std::to_string(size));
    enter(page, Id::kOffset, QStringLiteral("-5"));
    EXPECT_EQ(qxtest::messages().beeps(), beeps + 2);
    EXPECT_EQ(trace->GetOffset(), 0);

    // The points spin steps by 11/10 and stops on the power of two it
    // crosses (the spectrum object may take a nearby size otherwise).
    enter(page, Id::kPoints, QStringLiteral("1991"));
    const std::int32_t near = trace->GetSize();
    ASSERT_LE(near, 1991);
    ASSERT_GT(near, 1024);
    qxtest::clickSpin(page, Id::kPointsSpin, true);
    EXPECT_EQ(trace->GetSize(), 2048);
    qxtest::clickSpin(page, Id::kPointsSpin, true);
    EXPECT_GT(trace->GetSize(), 2048);
    EXPECT_LE(trace->GetSize(), QxSpectrumPointsStep(2048, true));

    // A type the list does not offer shows no selection; a report for a
    // page that went meanwhile does nothing.
    trace->SetFFTType(3);
    EXPECT_EQ(qx::ui::item<QComboBox>(page, Id::kType)->currentIndex(), -1);
    page->PostHideUpdate();
    view()->RemoveTrace(trace);
    ASSERT_TRUE(spinUntil([&] { return view()->GetTraceCount() == 1u; }));
    qxtest::deliverPostedEvents();
}

TEST_F(SpectrumBarsDemo, ViewPageStepsTheDbLimitsByFiveAndTheSpanByItsDecade)
{
    EXPECT_EQ(QxSpectrumSpanStep(2500.0), 100.0);
    EXPECT_EQ(QxSpectrumSpanStep(8.0), 1.0);
    EXPECT_EQ(QxSpectrumSpanStep(11.0), 1.0);
    EXPECT_EQ(QxSpectrumSpanStep(1e6), 1e5);

    // The view fits its band when a spectrum first shows one: that first,
    // so that the steps below meet no fit (not asserted: a source without
    // data has no band and no fit either).
    spinUntil(
        [&] {
            for (std::size_t i = 0; i < view()->GetTraceCount(); ++i)
                if (view()->GetTrace(i)->GetFFTBuffer()->GetCurrentVersion() <= 0)
                    return false;
            return !view()->IsPassPosted() && !view()->IsRetryScheduled();
        },
        5000);
    QxFFTViewGeneralPrprtDlg* page = viewBar()->SpectrumPage();
    view()->SetVerticalMinimum(-93.0);
    view()->SetVerticalMaximum(-7.0);
    qxtest::clickSpin(page, Id::kMaxSpin, true);
    EXPECT_EQ(view()->GetVerticalMinimum(), -95.0);
    EXPECT_EQ(view()->GetVerticalMaximum(), -5.0);
    qxtest::clickSpin(page, Id::kBothSpin, false);
    EXPECT_EQ(view()->GetVerticalMinimum(), -100.0);
    EXPECT_EQ(view()->GetVerticalMaximum(), -10.0);

    const double span = view()->GetHorizontalSpan();
    qxtest::clickSpin(page, Id::kSpanSpin, false);
    EXPECT_EQ(view()->GetHorizontalSpan(), span - QxSpectrumSpanStep(span));
}

// Each spin shows its value in a field beside it, wide enough for it, and
// a value typed there goes to the view (Enter); text without a number is
// refused with a beep and the field shows the view's value again.
TEST_F(SpectrumBarsDemo, ViewPageFieldsShowAndTakeTheWindow)
{
    QxFFTViewGeneralPrprtDlg* page = viewBar()->SpectrumPage();
    view()->SetVerticalMinimum(-120.0);
    view()->SetVerticalMaximum(-5.0);
    page->Refresh();
    const struct {
        int field;
        int spin;
        QString text;
    } fields[] = {
        {Id::kCenterEdit, Id::kCenterSpin, QxFFTViewGeneralPrprtDlg::FrequencyText(view()->GetHorizontalCenter())},
        {Id::kSpanEdit, Id::kSpanSpin, QxFFTViewGeneralPrprtDlg::FrequencyText(view()->GetHorizontalSpan())},
        {Id::kMaxEdit, Id::kMaxSpin, "-5 dB"},
        {Id::kMinEdit, Id::kMinSpin, "-120 dB"},
    };
    for (const auto& f : fields) {
        EXPECT_EQ(qx::ui::itemText(page, f.field), f.text) << f.field;
        auto* spin = qx::ui::item<qx::ui::SpinButton>(page, f.spin);
        ASSERT_NE(spin, nullptr);
        EXPECT_EQ(static_cast<QWidget*>(spin->buddy()), qx::ui::item(page, f.field));
    }
    EXPECT_EQ(qxtest::cutTexts(page).join(", ").toStdString(), "");

    qx::ui::setItemText(page, Id::kMaxEdit, QString());
    qxtest::type(page, Id::kMaxEdit, "-20");
    qx::ui::sendCommand(page, static_cast<std::uint32_t>(qx::IDOK));  // Enter
    EXPECT_EQ(view()->GetVerticalMaximum(), -20.0);
    EXPECT_EQ(qx::ui::itemText(page, Id::kMaxEdit), "-20 dB");
    const double span = view()->GetHorizontalSpan();
    const int beeps = qxtest::messages().beeps();
    qx::ui::setItemText(page, Id::kSpanEdit, "wide");
    qx::ui::item(page, Id::kSpanEdit)->setFocus();
    qx::ui::sendCommand(page, static_cast<std::uint32_t>(qx::IDOK));
    EXPECT_EQ(qxtest::messages().beeps(), beeps + 1);
    EXPECT_EQ(view()->GetHorizontalSpan(), span);
    EXPECT_EQ(qx::ui::itemText(page, Id::kSpanEdit), QxFFTViewGeneralPrprtDlg::FrequencyText(span));
}

}  // namespace
