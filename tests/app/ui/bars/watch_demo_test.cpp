// The Info View in the program on the card emulator: channel 1's checked
// parameters with values that follow Continuous, a measurement held while
// the display keeps painting, and Delete pruning the rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QKeyEvent>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/res/commandids.h"
#include "app/ui/bars/watchbar.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/frame/startupwindows.h"
#include "platform/sync/sync.h"
#include "platform/ui/message.h"
#include "tests/app/model/support/parameters.h"
#include "tests/support/gui_test.h"

namespace {

using qxtest::parameterOf;

using qxtest::spinUntil;

QxDisplay* firstView(QxMainFrame& frame)
{
    for (qx::ui::ChildFrame* f : frame.frames())
        if (auto* v = dynamic_cast<QxDisplay*>(f->viewWidget()))
            return v;
    return nullptr;
}

std::vector<QString> valueTexts(QxWatchWnd& w)
{
    std::vector<QString> out;
    for (QTreeWidgetItem* item : w.Rows())
        if (QxWatchWnd::Depth(item) >= 4)
            out.push_back(item->text(1));
    return out;
}

class WatchDemo : public qxtest::GuiTest {
protected:
    // The start-up checks of the demo: its notice accepted, no New dialog.
    static QxApplication::Checks DemoChecks()
    {
        qxtest::expectModal([](QDialog& d) { qxtest::endDialog(d, QDialog::Accepted); });
        QxApplication::Checks checks;
        checks.openNewDialog = [](std::uint32_t, std::uint32_t) {};
        return checks;
    }
    // The program started on the card emulator: its main frame, its first
    // display and that display's system.
    void Start(QxApplication& app)
    {
        ASSERT_TRUE(app.InitInstance({"-demo"}));
        frame = app.MainFrame();
        ASSERT_NE(frame, nullptr);
        view = firstView(*frame);
        ASSERT_NE(view, nullptr);
        system = dynamic_cast<QxSystem*>(view->document());
        ASSERT_NE(system, nullptr);
    }
    // One Shot, until the display painted its data.
    void OneShot()
    {
        const int paints = view->DataPaints();
        ASSERT_TRUE(frame->routeMainCommand(kCmdOneShot));
        ASSERT_TRUE(spinUntil([&] { return view->DataPaints() > paints; }));
    }

    QxMainFrame* frame = nullptr;
    QxDisplay* view = nullptr;
    QxSystem* system = nullptr;
};

}  // namespace

TEST_F(WatchDemo, ValuesFollowContinuousAndDeleteRemovesTheRows)
{
    QxApplication app(DemoChecks());
    ASSERT_NO_FATAL_FAILURE(Start(app));
    QxWatchControlBar* bar = frame->InfoView();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->Measurer().IsRunning());
    QxChannel* ch1 = system->GetChannelAt(0);

    // A first capture registers the display's range; then channel 1's
    // frequency, peak-to-peak and rise time are checked (all three with
    // statistics) and the Info View is refreshed.
    ASSERT_NO_FATAL_FAILURE(OneShot());
    QxTrace* trace = view->FindTrace(ch1);
    ASSERT_NE(trace, nullptr);
    qx::ComPtr<IRange> range = trace->GetDisplayRange();
    ASSERT_TRUE(range);
    for (const char16_t* n : {u"Frequency", u"PeakToPeak", u"RiseTime"})
        parameterOf(range.get(), n)->put_Checked(1);
    frame->RefreshInfoView();
    QxWatchWnd& tree = *bar->Wnd();
    std::vector<std::string> names;
    for (QTreeWidgetItem* item : tree.Rows())
        names.push_back(std::string(static_cast<std::size_t>(QxWatchWnd::Depth(item) - 1), '.') +
                        item->text(0).toStdString());
    ASSERT_EQ(names.size(), 3u + 3u * 3u);
    EXPECT_EQ(names[0], system->GetSystemName());
    EXPECT_EQ(names[2], "..Ch 01");
    EXPECT_EQ(names[3], "...PeakToPeak");  // collection order
    EXPECT_EQ(names[4], "....Average");
    ASSERT_TRUE(spinUntil([&] {
        for (const QString& t : valueTexts(tree))
            if (t.isEmpty())
                return false;
        return true;
    }));

    // Continuous: after each redraw the display asks for new values (the
    // display's own request stands in for now); the texts change.
    ASSERT_TRUE(frame->routeMainCommand(kCmdContinuous));
    std::set<std::vector<QString>> seen{valueTexts(tree)};
    for (int redraw = 0; redraw < 3; ++redraw) {
        const int paints = view->DataPaints();
        ASSERT_TRUE(spinUntil([&] { return view->DataPaints() > paints; }));
        qx::ui::sendMessage(frame, kMsgInfoViewRefresh);
        const auto before = valueTexts(tree);
        spinUntil([&] { return valueTexts(tree) != before; }, 5000);
        seen.insert(valueTexts(tree));
    }
    EXPECT_GT(seen.size(), 1u);

    // Liveness: with channel 1's measurement held, the display paints,
    // 0x8002 is handled and the event loop runs, each at once.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool inside = false, released = false;
    };
    auto gate = std::make_shared<Gate>();
    bar->Measurer().SetEngineHook([gate](std::uint64_t) {
        std::unique_lock g(gate->m);
        gate->inside = true;
        gate->cv.notify_all();
        gate->cv.wait(g, [&] { return gate->released; });
    });
    ch1->GetBuffer()->GetBufferObject()->BufferChanged();  // something to measure
    qx::ui::sendMessage(frame, kMsgInfoViewRefresh);
    ASSERT_TRUE(spinUntil([&] {
        std::lock_guard g(gate->m);
        return gate->inside;
    }));
    qx::WaitWatch watch;
    for (int i = 0; i < 3; ++i) {
        view->repaint();
        qx::ui::sendMessage(frame, kMsgInfoViewRefresh);
        QCoreApplication::processEvents();
    }
    // The gate opens only below: a GUI thread that waited for the
    // measurement would hang, one that waited with a time-out shows here.
    EXPECT_LT(watch.longest(), qx::kWaitSlice);
    {
        std::lock_guard g(gate->m);
        gate->released = true;
        gate->cv.notify_all();
    }
    bar->Measurer().SetEngineHook(nullptr);
    ASSERT_TRUE(frame->routeMainCommand(kCmdStop));

    // Delete on the three parameters: the channel, display and system rows go.
    tree.clearSelection();
    for (QTreeWidgetItem* item : tree.Rows())
        if (QxWatchWnd::Depth(item) == 4)
            item->setSelected(true);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(&tree, &del);
    EXPECT_EQ(bar->RowCount(), 0);
    LONG checked = 1;
    parameterOf(range.get(), u"RiseTime")->get_Checked(&checked);
    EXPECT_EQ(checked, 0);

    frame->close();
    ASSERT_TRUE(spinUntil([&] { return !frame->isVisible(); }));
    EXPECT_FALSE(bar->Measurer().IsRunning());
    app.ExitInstance();
}

// The docked Info View takes the width its texts need, and only that: the
// same rows, filled again, collapsed and expanded, keep the same width; it
// grows for wider texts, up to half the main window.
TEST_F(WatchDemo, TheBarIsAsWideAsItsTextsHoweverOftenTheyAreShown)
{
    QxApplication app(DemoChecks());
    ASSERT_NO_FATAL_FAILURE(Start(app));
    QxWatchControlBar* bar = frame->InfoView();
    QxWatchWnd& tree = *bar->Wnd();
    QDockWidget* dock = nullptr;
    for (QWidget* w = bar; w && !dock; w = w->parentWidget())
        dock = qobject_cast<QDockWidget*>(w);
    ASSERT_NE(dock, nullptr);
    ASSERT_NO_FATAL_FAILURE(OneShot());
    qx::ComPtr<IRange> range = view->FindTrace(system->GetChannelAt(0))->GetDisplayRange();
    ASSERT_TRUE(range);
    // The dock's width once every value is shown and the frame laid out.
    const auto settled = [&] {
        EXPECT_TRUE(spinUntil([&] {
            for (const QString& t : valueTexts(tree))
                if (t.isEmpty())
                    return false;
            return true;
        }));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return dock->width();
    };
    // Channel 1's row collapsed and expanded again, as a click on its sign does.
    const auto collapseAndExpand = [&] {
        QTreeWidgetItem* channel = tree.Rows().at(2);
        ASSERT_EQ(QxWatchWnd::Depth(channel), 3);
        channel->setExpanded(false);
        QCoreApplication::processEvents();
        channel->setExpanded(true);
    };
    const auto sameRowsAgain = [&](int width) {
        for (int round = 0; round < 3; ++round) {
            frame->RefreshInfoView();
            EXPECT_EQ(settled(), width) << "filled again, round " << round;
            ASSERT_NO_FATAL_FAILURE(collapseAndExpand());
            EXPECT_EQ(settled(), width) << "expanded again, round " << round;
        }
    };

    parameterOf(range.get(), u"Top")->put_Checked(1);
    frame->RefreshInfoView();
    const int one = settled();
    ASSERT_NO_FATAL_FAILURE(sameRowsAgain(one));

    // Every parameter, with its statistics: longer names, deeper rows.
    qx::ComPtr<ITarnParameters> parameters;
    ASSERT_EQ(range->get_Parameters(parameters.put()), S_OK);
    LONG count = 0;
    parameters->get_Count(&count);
    for (LONG i = 1; i <= count; ++i) {
        qx::ComPtr<ITarnParameter> p;
        ASSERT_EQ(parameters->get_Item(qx::Variant::i4(i), p.put()), S_OK);
        p->put_Checked(1);
    }
    frame->RefreshInfoView();
    const int all = settled();
    EXPECT_GT(all, one);
    EXPECT_LE(all, frame->width() / 2);
    ASSERT_NO_FATAL_FAILURE(sameRowsAgain(all));

    // A name wider than half the window: the bar stops at half of it.
    tree.Rows().at(2)->setText(0, QString(300, QLatin1Char('W')));
    ASSERT_NO_FATAL_FAILURE(collapseAndExpand());
    const int widest = settled();
    EXPECT_GT(widest, all);
    EXPECT_LE(widest, frame->width() / 2);
    app.ExitInstance();
}

// Every row of the Info View but the statistics shows its picture of the
// application's tree pictures, normal and selected: the system's (14), the
// display's (12), the channel's by its kind (its image index - 6) and each
// checked parameter's by its place p in the range's collection (16 + 2p).
TEST_F(WatchDemo, EveryRowShowsItsPicture)
{
    QxApplication app(DemoChecks());
    ASSERT_NO_FATAL_FAILURE(Start(app));
    QxChannel* ch1 = system->GetChannelAt(0);
    ASSERT_NO_FATAL_FAILURE(OneShot());
    qx::ComPtr<IRange> range = view->FindTrace(ch1)->GetDisplayRange();
    ASSERT_TRUE(range);
    // The places of two parameters in the collection.
    qx::ComPtr<ITarnParameters> parameters;
    ASSERT_EQ(range->get_Parameters(parameters.put()), S_OK);
    std::map<QString, int> place;
    LONG count = 0;
    parameters->get_Count(&count);
    for (LONG i = 1; i <= count; ++i) {
        qx::ComPtr<ITarnParameter> p;
        ASSERT_EQ(parameters->get_Item(qx::Variant::i4(i), p.put()), S_OK);
        BSTR name = nullptr;
        p->get_Name(&name);
        place[QString::fromStdString(qx::Bstr::attach(name).utf8())] = static_cast<int>(i - 1);
    }
    for (const char16_t* n : {u"Frequency", u"RiseTime"})
        parameterOf(range.get(), n)->put_Checked(1);
    frame->RefreshInfoView();

    const qx::ui::ImageList& pictures = app.TreeImages();
    const auto shows = [&](const QTreeWidgetItem* row, int picture, QIcon::Mode mode) {
        const QImage want = pictures.pixmap(picture).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage shown =
            row->icon(0).pixmap(want.size(), mode).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        return !want.isNull() && shown == want;
    };
    int parameterRows = 0;
    for (QTreeWidgetItem* row : frame->InfoView()->Wnd()->Rows()) {
        int picture = -1;
        switch (QxWatchWnd::Depth(row)) {
            case 1:
                picture = 14;
                break;
            case 2:
                picture = 12;
                break;
            case 3:
                picture = ch1->GetImageIndex() - 6;
                break;
            case 4:
                ASSERT_TRUE(place.count(row->text(0))) << row->text(0).toStdString();
                picture = 16 + 2 * place[row->text(0)];
                ++parameterRows;
                break;
            default:
                continue;  // "Average" and "Deviation" have none
        }
        EXPECT_TRUE(shows(row, picture, QIcon::Normal)) << row->text(0).toStdString();
        EXPECT_TRUE(shows(row, picture + 1, QIcon::Selected)) << row->text(0).toStdString();
    }
    EXPECT_EQ(parameterRows, 2);
    app.ExitInstance();
}
