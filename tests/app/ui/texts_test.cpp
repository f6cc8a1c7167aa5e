// Every text of the program readable: one walk over the property pages, the
// bar tabs, the dialogs and the status-bar panes the program builds - a card
// system whose display shows seven channels (card, math, averaged,
// sub-channel and file channels) with both cursors, its spectrum window, and
// a generator system - asserting that no text is wider than its control and
// that every spin shows a text field wide enough for its value. The walk
// runs at the display font and again under a larger default font.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QTabWidget>
#include <functional>
#include <memory>

#include "app/display/childframe.h"
#include "app/display/fftframe.h"
#include "app/display/fftview.h"
#include "app/display/scopedisplay.h"
#include "app/display/statusbar.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/res/commandids.h"
#include "app/signals/avgbuffer.h"
#include "app/signals/subbuffer.h"
#include "app/ui/bars/channelsbar.h"
#include "app/ui/controls/tabctrl.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "platform/ui/controls.h"
#include "platform/ui/mdi.h"
#include "tests/app/ui/support/demo_app.h"

namespace {

using qxtest::spinUntil;

// The default font of the second run: larger than the display font.
constexpr int kLargeDefaultPixels = 18;

class WholeTexts : public qxtest::GuiTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        m_font = QApplication::font();
        if (GetParam() > 0) {
            QFont large(QStringLiteral("DejaVu Sans"));
            large.setPixelSize(GetParam());
            QApplication::setFont(large);
        }
        m_demo = std::make_unique<qxtest::DemoApp>(std::vector<std::string>{"-demo", "-generator"});
        ASSERT_TRUE(m_demo->Started());
        m_demo->Frame()->resize(1600, 1000);
    }
    void TearDown() override
    {
        m_demo.reset();
        QApplication::setFont(m_font);
        GuiTest::TearDown();
    }
    qxtest::DemoApp& demo() { return *m_demo; }

    // What a walk found, one line each, under `where`.
    void Collect(const QString& where, const QStringList& cut, const QStringList& spins)
    {
        for (const QString& c : cut)
            m_problems << where + QStringLiteral(": cut \"") + c + QLatin1Char('"');
        for (const QString& s : spins)
            m_problems << where + QStringLiteral(": ") + s;
    }
    void Check(const QString& where, const QWidget* root)
    {
        Collect(where, qxtest::cutTexts(root), qxtest::spinFieldProblems(root));
    }
    QStringList m_problems;

private:
    std::unique_ptr<qxtest::DemoApp> m_demo;
    QFont m_font;
};

// A channel numbered as the New dialog numbers it, shown in the display.
void Add(QxSystem& system, std::unique_ptr<QxChannel> channel)
{
    channel->SetNumber(system.GetChannelCount() + 1);
    ASSERT_TRUE(system.AddChannel(channel.get(), static_cast<qx::ui::View*>(nullptr)));
    channel.release();
}

// Every tab of the dock's outer tab rows and, under each, every tab of the
// page rows, chosen as the user chooses them. Before each outer tab `keep`
// undoes what the choices before may have activated; after it `check` looks
// at the dock.
void ChooseEveryTab(QWidget* dock, const std::function<void()>& keep, const std::function<void()>& check)
{
    for (QxMainTabCtrl* outer : dock->findChildren<QxMainTabCtrl*>()) {
        for (int i = 0; i < outer->count(); ++i) {
            keep();
            outer->selectByUser(i);
            QCoreApplication::processEvents();
            check();
            for (QxPrprtTabCtrl* pages : dock->findChildren<QxPrprtTabCtrl*>()) {
                if (!pages->isVisible())
                    continue;
                for (int j = 0; j < pages->count(); ++j) {
                    pages->selectByUser(j);
                    QCoreApplication::processEvents();
                }
            }
        }
    }
    check();
}

QStringList StatusBarProblems(QxStatusBar& bar)
{
    QStringList problems;
    qxtest::grab(&bar);  // laid out at its first paint
    for (int i = 0; i < QxStatusBar::kPaneCount; ++i) {
        const auto pane = static_cast<QxStatusBar::Pane>(i);
        const int room = QxStatusBar::TextRoom(pane, bar.PaneRect(pane)).width();
        QFont font = QxStatusBar::PaneTextFont(pane);
        QStringList texts{bar.WidestText(pane)};
        if (pane >= QxStatusBar::Cursor1Pane)
            texts << bar.GetCursorPane(pane).text;
        for (bool italic : {false, true}) {
            font.setItalic(italic);
            for (const QString& t : texts)
                if (QFontMetrics(font).horizontalAdvance(t) > room)
                    problems << QStringLiteral("pane %1: \"%2\"").arg(i).arg(t);
        }
    }
    return problems;
}

QStringList SpectrumBarProblems(const CAxStatusBar& bar)
{
    QStringList problems;
    for (const CAxStatusBar::Pane& p : bar.Panes()) {
        QFont font = qx::ui::applicationFont();
        font.setWeight(p.bold ? QFont::Bold : QFont::Normal);
        if (QFontMetrics(font).horizontalAdvance(p.text) > p.fill.width() + 2)
            problems << QStringLiteral("spectrum pane: \"%1\"").arg(p.text);
    }
    return problems;
}

TEST_P(WholeTexts, EveryPageTabDialogAndPaneShowsItsWholeText)
{
    QxMainFrame* frame = demo().Frame();
    QxSystem* system = demo().System();
    QxDisplay* display = demo().Display();
    ASSERT_TRUE(system && display && demo().GeneratorSystem());
    frame->activateFrame(display->GetChildFrame());  // the generator's display came last
    ASSERT_TRUE(demo().FirstCaptureShown());

    // Seven channels in the display: the two inputs, two math channels, an
    // averaged channel, a sub-channel and a signal file.
    QxChannel* in1 = system->GetChannelAt(0);
    QxChannel* in2 = system->GetChannelAt(1);
    in2->SetUnits("mA");
    Add(*system, std::make_unique<QxChannel>(system, in1, 6, nullptr));
    Add(*system, std::make_unique<QxChannel>(system, in1, 1, in2));
    QxControlVertAvgInfo average;
    average.NumAcq = 8;
    Add(*system, std::make_unique<QxChannel>(system, in2, average));
    Add(*system,
        std::make_unique<QxChannel>(
            system, in1, QxSubChannelLimit(1, QxSubChannelLimit::kRefTrigger, QxSubChannelLimit::kCondReference, -100),
            QxSubChannelLimit(1, QxSubChannelLimit::kRefTrigger, QxSubChannelLimit::kCondReference, 400)));
    ASSERT_EQ(system->LoadChannelFile((QxApplication::ShippedSetupFolder() / "Demo signal.sig").string(), display),
              QxSystem::FileLoadResult::Added);
    ASSERT_GE(display->GetTraceCount(), 7u);
    // The loaded channel's tab has its name from the start.
    QxChannel* file = system->GetChannelAt(system->GetChannelCount() - 1);
    const int fileTab = frame->ChannelsPrprtBar()->TabCtrl()->FindItem(QxChannelBarOf(file));
    ASSERT_GE(fileTab, 0);
    EXPECT_EQ(frame->ChannelsPrprtBar()->TabCtrl()->tabText(fileTab).toStdString(), file->GetName());
    EXPECT_FALSE(file->GetName().empty());

    // Its spectrum window.
    const std::string name = system->GetSystemName();
    QxAxView* spectrum = frame->OpenSpectrumView(&name);
    ASSERT_NE(spectrum, nullptr);
    for (QxChannel* c : {in1, in2})
        ASSERT_NE(spectrum->AddTrace(c->GetBuffer(), 5, 0, 1024, 0, 1, false), nullptr);
    ASSERT_TRUE(spectrum->RunPass(std::chrono::seconds(5)));

    // The display active with both cursors.
    frame->activateFrame(display->GetChildFrame());
    ASSERT_TRUE(spinUntil([&] { return frame->activeView() == display; }));
    frame->routeMainCommand(kCmdCursor1);
    frame->routeMainCommand(kCmdCursor2);
    QCoreApplication::processEvents();
    ASSERT_TRUE(display->GetCursor(0).IsShown() && display->GetCursor(1).IsShown());

    // The three property docks: every tab of every bar and page (choosing a
    // display's tab activates that display); the channel tabs of the
    // display, then of the spectrum window.
    for (qx::ui::DockingBar* dock : {frame->SystemsBar(), frame->DisplaysBar()})
        ChooseEveryTab(
            dock, [] {}, [&, dock] { Check(dock->windowTitle(), dock); });
    // The last display tab chosen activates the spectrum window (queued).
    ASSERT_TRUE(spinUntil([&] { return frame->activeView() == spectrum; }));
    for (qx::ui::View* view : {static_cast<qx::ui::View*>(display), static_cast<qx::ui::View*>(spectrum)}) {
        const auto keep = [&, view] {
            if (frame->activeView() != view)
                frame->activateFrame(view == display ? static_cast<qx::ui::ChildFrame*>(display->GetChildFrame())
                                                     : static_cast<qx::ui::ChildFrame*>(spectrum->Frame()));
            frame->ChannelsPrprtBar()->ShowView(view);
        };
        keep();
        if (view == display)
            ASSERT_GE(frame->ChannelsPrprtBar()->TabCtrl()->count(), 8);  // " All " and every channel
        const QString where = QStringLiteral("Channel Properties (%1)").arg(view == display ? "display" : "spectrum");
        ChooseEveryTab(frame->ChannelsBar(), keep, [&, where] { Check(where, frame->ChannelsBar()); });
    }

    // The status bars.
    Collect(QStringLiteral("display status bar"), StatusBarProblems(*display->GetChildFrame()->StatusBar()), {});
    Collect(QStringLiteral("spectrum status bar"), SpectrumBarProblems(*spectrum->StatusBar()), {});

    // The dialogs of the menus, each page of the tabbed ones; the
    // generator's in its system.
    frame->activateFrame(display->GetChildFrame());
    ASSERT_TRUE(spinUntil([&] { return frame->activeView() == display; }));
    QxDisplay* generatorDisplay = nullptr;
    for (qx::ui::View* v : demo().GeneratorSystem()->views())
        generatorDisplay = generatorDisplay ? generatorDisplay : dynamic_cast<QxDisplay*>(v);
    ASSERT_NE(generatorDisplay, nullptr);
    const auto inDisplay = [frame](QxDisplay* d) {
        return [frame, d] {
            frame->activateFrame(d->GetChildFrame());
            return spinUntil([&] { return frame->activeView() == d; });
        };
    };
    const auto command = [frame](std::uint32_t id) { return [frame, id] { frame->routeMainCommand(id); }; };
    const struct {
        const char* what;
        std::function<bool()> before;
        std::function<void()> open;
    } dialogs[] = {
        {"Preferences", {}, command(kCmdPreferences)},
        {"About", {}, command(kCmdAbout)},
        {"New", {}, command(kCmdNewChannel)},
        {"New FFT", {}, command(kCmdNewFft)},
        {"New extended math", {}, command(kCmdNewExtendedMath)},
        {"Waveform parameters", {}, command(kCmdWaveformParameters)},
        {"AutoSave playback", {}, command(kCmdAutoSavePlayback)},
        {"Split file playback", {}, command(kCmdSplitFilePlayback)},
        // The AutoSave dialog: its menu command has no handler yet; the
        // program's window service opens it.
        {"AutoSave", {}, [system] { QxSystemUiOf(system)->ShowAutoSaveDialog(system); }},
        {"Load channel", {}, command(kCmdLoadChannel)},
        {"Save channel",
         [system, in1] {
             system->SetSelectedChannel(in1);  // as a click on its trace chooses it
             return true;
         },
         command(kCmdSaveChannel)},
        {"Split file save", {}, command(kCmdSplitFileSave)},
        {"Generator", inDisplay(generatorDisplay), command(kCmdNewMath)},
    };
    for (const auto& [what, before, open] : dialogs) {
        const QString where = QString::fromLatin1(what);
        if (before)
            ASSERT_TRUE(before()) << what;
        qxtest::expectModal([&, where](QDialog& d) {
            Check(where, &d);
            for (QTabWidget* tabs : d.findChildren<QTabWidget*>())
                for (int i = 0; i < tabs->count(); ++i) {
                    tabs->setCurrentIndex(i);
                    QCoreApplication::processEvents();
                    Check(where + QStringLiteral(" / ") + tabs->tabText(i), &d);
                }
            qxtest::endDialog(d, qx::IDCANCEL);
        });
        open();
        EXPECT_EQ(qxtest::pendingModals(), 0u) << what << " opened no dialog";
        qxtest::verifyGuiServices();
    }

    m_problems.removeDuplicates();
    EXPECT_EQ(m_problems.join(QLatin1Char('\n')).toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(Fonts, WholeTexts, ::testing::Values(0, kLargeDefaultPixels),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("DisplayFont") : std::string("LargerDefaultFont");
                         });

}  // namespace
