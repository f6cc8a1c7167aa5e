// The program in one process on the card emulator: start, the emulator
// notice, One Shot, the scope view's first painted capture, the closing loop
// and the end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QUrl>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/core/appprofile.h"
#include "app/display/scopedisplay.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/modelsinks.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/signals/cardcontrol.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/appsystem.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/frame/startupwindows.h"
#include "app/ui/frame/systemui.h"
#include "platform/module/library.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "tests/app/model/support/view_fakes.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/gui_test.h"

namespace {

using qxtest::spinUntil;

// Runs the application object from InitInstance to ExitInstance inside the test process and checks
// that its parts work together. Commands go in through the main frame, and their effects are read
// from the system document, the card, the views and the stored profile. Answers to modal dialogs
// are queued before the call that opens them, because that call does not return until the dialog
// ends. Closing takes a fixed order: close the frame, spin until it is hidden, then call
// ExitInstance. Later tests vary the start: a file on the command line, the advanced demo, and a
// setup that is restored into a running system.
class SmokeTest : public qxtest::GuiTest {};

// A signal file of one record of 1000 two-byte samples, the trigger at
// sample 250.
void writeSignalFile(const std::filesystem::path& path)
{
    // The header is 512 zero bytes, so any field not written below reads as 0.
    std::string h(512, '\0');
    // Values are copied byte by byte because many offsets, such as 285 and 291, are odd and cannot
    // be written through a typed pointer. They land in the byte order of the machine.
    const auto put = [&h](std::size_t off, const void* v, std::size_t n) { std::memcpy(&h[off], v, n); };
    const auto put16 = [&put](std::size_t off, std::int16_t v) { put(off, &v, 2); };
    const auto put32 = [&put](std::size_t off, std::int32_t v) { put(off, &v, 4); };
    // Nine characters are copied without the terminating zero.
    std::memcpy(&h[0], "Qx V.3.00", 9);
    h[14] = '\r', h[15] = '\n', h[25] = '\r', h[26] = '\n', h[283] = '\r', h[284] = '\n';
    put16(285, 0x1A);
    put16(287, 47);
    put32(291, 1000);
    put32(301, 1000);
    put32(313, 0);
    put32(317, 250);
    put32(321, 999);
    put16(339, 1);
    put16(341, 0);
    const float interval = 1024.0f;
    put(359, &interval, 4);
    std::ofstream f(path, std::ios::binary);
    // 1000 samples of 2 bytes make 2000 zero bytes, so the file is 2512 bytes long.
    f << h << std::string(2000, '\0');
}

QxDisplay* firstView(QxMainFrame& frame)
{
    // Frames whose view is of another kind are passed over, and the result is null if no frame
    // shows a QxDisplay. Callers assert on that before they use it.
    for (qx::ui::ChildFrame* f : frame.frames())
        if (auto* v = dynamic_cast<QxDisplay*>(f->viewWidget()))
            return v;
    return nullptr;
}

TEST_F(SmokeTest, DemoStartsCapturesAndEnds)
{
    // Queued before InitInstance, which shows the notice and waits in it. The handler also checks
    // that the dialog is the expected one.
    qxtest::expectModal([](QDialog& d) {
        EXPECT_NE(dynamic_cast<CShowOpenDemoDialog*>(&d), nullptr);
        qxtest::endDialog(d, QDialog::Accepted);
    });
    std::vector<std::pair<std::uint32_t, std::uint32_t>> newDialogs;
    QxApplication::Checks checks;
    // Stands in for the "New" dialog and records its arguments, so the command further down opens
    // no modal window. The hook is set before the application is constructed, since the
    // constructor takes the checks.
    checks.openNewDialog = [&](std::uint32_t tab, std::uint32_t kind) { newDialogs.emplace_back(tab, kind); };
    QxApplication app(checks);
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    EXPECT_TRUE(QxApp().demoMode.load());
    EXPECT_FALSE(QxApp().advancedDemo.load());
    EXPECT_TRUE(qx::isLoaded("mockcard"));
    EXPECT_FALSE(qx::isLoaded("cardlink"));
    ASSERT_EQ(QxApp().detectedCards.size(), 1u);
    QxCard* card = QxApp().detectedCards[0];
    EXPECT_EQ(card->GetRecord().board_type, 0xFFFF);
    EXPECT_TRUE(app.DemoNoticeOffered());
    EXPECT_FALSE(app.RestoreRan());
    EXPECT_NE(app.Global(), nullptr);
    EXPECT_EQ(app.ObjectImages().count(), 30);
    EXPECT_EQ(app.PropertyImages().count(), 11);
    EXPECT_EQ(app.CheckImages().count(), 2);
    EXPECT_EQ(QxApp().waveformParameterCount, 21);
    // 16 fixed images and two for each of the 21 waveform parameters, 58 in total.
    EXPECT_EQ(app.TreeImages().count(), 16 + 2 * 21);
    EXPECT_EQ(QxApp().derivedLengthLimit, 2147483647);

    QxMainFrame* frame = app.MainFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isMaximized());
    EXPECT_TRUE(frame->windowTitle().contains("(Demo edition)"));
    ASSERT_EQ(frame->docTemplates().size(), 1u);
    const auto docs = frame->docTemplates()[0]->documents();
    ASSERT_EQ(docs.size(), 1u);
    auto* system = dynamic_cast<QxSystem*>(docs[0]);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->GetCard(), card);
    ASSERT_TRUE(app.InstanceServer() && app.InstanceServer()->IsListening());

    QxDisplay* view = firstView(*frame);
    ASSERT_NE(view, nullptr);
    ASSERT_GT(system->GetChannelCount(), 0);
    EXPECT_GT(system->GetLiveTraceCount(), 0);

    // One Shot through the main window's command.
    const int before = view->DataPaints();
    // The paint count is taken before the command, so the wait ends on a paint that follows it and
    // not on one from start-up. The capture arrives later, which is why the count is polled.
    EXPECT_TRUE(frame->routeMainCommand(kCmdOneShot));
    ASSERT_TRUE(spinUntil([&] { return view->DataPaints() > before; }));
    QxChannel* ch1 = system->GetChannelAt(0);
    {
        // The lengths are compared under one shared lock, so that a capture cannot change them
        // between the calls. The block lets go of the lock before the following commands use the
        // channel.
        const QxBufferBracket bracket(ch1, kQxLockShared, std::chrono::seconds(10), true);
        ASSERT_TRUE(bracket);
        EXPECT_GT(ch1->GetSamplesPerRecord(), 0);
        EXPECT_EQ(ch1->GetSamplesPerRecord(), ch1->GetPreTriggerLength() + ch1->GetPostTriggerLength());
    }
    // With QX_SMOKE_GRAB set to a file name, a picture of the window is saved there. No check
    // depends on it.
    if (const char* grab = std::getenv("QX_SMOKE_GRAB"))
        frame->grab().save(QString::fromLocal8Bit(grab));

    // Channel Color: the program's user interface opens the colour dialog
    // for the selected channel, and the chosen colour becomes the channel's.
    ASSERT_NE(dynamic_cast<QxSystemUi*>(QxSystemUiOf(system)), nullptr);
    // The colour command works on the selected channel, so the selection comes first.
    system->SetSelectedChannel(ch1);
    qxtest::dialogs().expectColor(QColor(0x12, 0x34, 0x56));
    EXPECT_TRUE(frame->routeMainCommand(kCmdChannelColor));
    // Red is in the lowest byte: 0x12, 0x34, 0x56 as red, green and blue become 0x00563412.
    EXPECT_EQ(ch1->GetColor(), 0x00563412u);
    qxtest::dialogs().expectColor(std::nullopt);  // cancelled: the colour stays
    EXPECT_TRUE(frame->routeMainCommand(kCmdChannelColor));
    EXPECT_EQ(ch1->GetColor(), 0x00563412u);

    // The SuperRes list comes from the emulated card, and a chosen entry
    // switches the card; the frame serves the model as its main window.
    EXPECT_EQ(QxMainFrameOf(system), frame);
    EXPECT_EQ(frame->SelectedBarsSystem(), system);
    frame->FillSuperResCombo(nullptr);
    QComboBox* combo = frame->SuperResCombo();
    // One operand is widened before the addition, so the sum of two large depths cannot overflow
    // 32 bits.
    const std::int64_t depth = std::int64_t{card->GetPreTriggerDepth()} + card->GetPostTriggerDepth();
    EXPECT_EQ(combo->count(), QxMainFrame::SuperResEntries(card->GetResolutionBits(), depth).size());
    ASSERT_GT(combo->count(), 1);
    // Setting the index triggers the combo box's change handling, as a user's choice would. Entry
    // 1 turns SuperRes on with factor 2, and entry 0 turns it off again, so the rest of the test
    // runs with the original setting.
    combo->setCurrentIndex(1);
    EXPECT_EQ(card->GetSuperResPair().factor, 2u);
    EXPECT_TRUE(card->GetSuperResPair().on);
    combo->setCurrentIndex(0);
    EXPECT_FALSE(card->GetSuperResPair().on);

    // New Channel, Display: every card page of the "New" dialog.
    EXPECT_TRUE(frame->routeMainCommand(kCmdNewChannelDisplay));
    // The whole list is compared, which also shows that nothing before this command asked for the
    // dialog.
    EXPECT_EQ(newDialogs, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x1F, 0x001}}));

    // File Open: a signal file opens as a new system document whose channel
    // it is, and becomes the first recent file; a dropped one becomes a
    // channel of the active display.
    const std::filesystem::path dir = qx::makeTempDir("open");
    const auto sig = dir / "one.sig";
    writeSignalFile(sig);
    const QString sigPath = QString::fromStdString(sig.string());
    // Kept for two checks: opening a file must leave this system's count alone, while dropping one
    // must raise it by one.
    const std::int32_t channels = system->GetChannelCount();
    qxtest::dialogs().expectOpen({sigPath});
    EXPECT_TRUE(frame->routeMainCommand(kCmdFileOpen));
    auto* opened = dynamic_cast<QxSystem*>(frame->GetActiveSystemDocument());
    ASSERT_NE(opened, nullptr);
    EXPECT_NE(opened, system);
    EXPECT_EQ(opened->GetChannelCount(), 1);
    EXPECT_EQ(system->GetChannelCount(), channels);
    EXPECT_EQ(app.RecentFiles(), QStringList{sigPath});
    frame->activeFrame()->close();  // the document goes with its frame
    qxtest::finishClosing();
    // Closing the file's frame does not settle which frame is active next, so the first system's
    // frame is activated by hand. The drop below goes to the active document.
    for (qx::ui::ChildFrame* f : frame->frames())
        if (f->document() == system)
            frame->activateFrame(f);
    ASSERT_EQ(frame->GetActiveSystemDocument(), system);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(sigPath)});
    // Qt delivers a drag as an enter event followed by the drop, and the test keeps that order.
    // The events hold a pointer to the mime data, which must outlive them. sendEvent is
    // synchronous, so the count can be checked straight away.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &drop);
    EXPECT_EQ(system->GetChannelCount(), channels + 1);

    // The decimated view switch replaces the system's views by a frame of
    // the decimated display's template, and back by the first template's.
    auto kinds = [&] {
        // The views are read afresh on each call, so the same lambda serves before and after a
        // switch.
        std::vector<QxViewKind> out;
        for (qx::ui::View* v : system->views())
            out.push_back(dynamic_cast<IQxSystemView*>(v)->GetViewKind());
        return out;
    };
    EXPECT_TRUE(frame->routeMainCommand(kCmdDecimatedView));
    qxtest::finishClosing();  // closed frames go
    // Comparing with a one-element list proves both that the new view is there and that the old
    // one has gone. Without finishClosing the closed frame could still be counted.
    EXPECT_EQ(kinds(), std::vector<QxViewKind>{QxViewKind::DecimatedDisplay});
    EXPECT_NE(frame->FindDecimatedDisplay(), nullptr);
    dynamic_cast<QxAppSystem*>(system)->LeaveDecimatedView();
    qxtest::finishClosing();
    EXPECT_EQ(kinds(), std::vector<QxViewKind>{QxViewKind::ScopeDisplay});
    EXPECT_EQ(frame->FindDecimatedDisplay(), nullptr);

    // The closing loop ends the refresh thread before the window goes, and
    // the documents close with the window.
    frame->close();
    // Closing does not hide the window at once, so events are processed until it has gone. The
    // frame object itself must live on, as its document list is read next.
    ASSERT_TRUE(spinUntil([&] { return !frame->isVisible(); }));
    EXPECT_TRUE(frame->docTemplates()[0]->documents().empty());
    app.ExitInstance();
    EXPECT_TRUE(QxApp().detectedCards.empty());
    // Read after ExitInstance, so these are the values the program leaves in the profile for its
    // next start.
    EXPECT_EQ(QxAppProfile::GetProfileString("Application", "AutoRestore"), "true");
    EXPECT_EQ(QxAppProfile::GetProfileString("Recent File List", "File1"), sig.string());
    std::filesystem::remove_all(dir);
}

// The property bars' side of the systems, recorded.
struct RecordingUiSink final : IQxSystemUiSink {
    // Does nothing; it exists so that CreateChannelBar can hand out a real object, which the
    // caller then owns.
    struct Bar final : IQxChannelPropertyBar {
        void Refresh() override {}
        void SetInvertCheck(bool) override {}
        void RefreshDisplayPage() override {}
    };
    // Codes are kept in call order, so back() is the latest refresh.
    std::vector<int> barRefreshes;
    int powerOnToggles = 0;
    std::unique_ptr<IQxChannelPropertyBar> CreateChannelBar(QxChannel*) override { return std::make_unique<Bar>(); }
    void RefreshSystemBar(QxSystem*, int code) override { barRefreshes.push_back(code); }
    void TogglePowerOnCheck(QxSystem*) override { ++powerOnToggles; }
};

TEST_F(SmokeTest, CommandLineSignalFileBecomesAChannel)
{
    // Declared before the application and therefore destroyed after it, because the context holds
    // a plain pointer to this sink.
    RecordingUiSink ui;
    qxtest::quietDemoProfile();
    const auto sig = qx::settingsDir() / "start.sig";
    // The file has to exist before InitInstance, which opens it from the command line.
    writeSignalFile(sig);
    QxApplication app;
    // The main frame keeps a user interface its context has already.
    app.Context().SetSystemUi(&ui);
    ASSERT_TRUE(app.InitInstance({"-demo", sig.string()}));
    auto* system = dynamic_cast<QxSystem*>(app.MainFrame()->docTemplates()[0]->documents().at(0));
    ASSERT_NE(system, nullptr);
    // The system has the card's own channels plus one for the file.
    EXPECT_EQ(system->GetChannelCount(), system->GetCard()->GetTotalChannelCount() + 1);
    ASSERT_FALSE(app.RecentFiles().isEmpty());
    EXPECT_EQ(app.RecentFiles().front(), QString::fromStdString(sig.string()));
    // The end of start-up refreshes the active system's bar (code 1); the
    // PowerOn shortcut reaches the system's card page.
    ASSERT_FALSE(ui.barRefreshes.empty());
    EXPECT_EQ(ui.barRefreshes.back(), 1);
    EXPECT_TRUE(app.MainFrame()->routeMainCommand(kCmdTogglePowerOn));
    EXPECT_EQ(ui.powerOnToggles, 1);
    app.MainFrame()->close();
    ASSERT_TRUE(spinUntil([&] { return !app.MainFrame()->isVisible(); }));
    app.ExitInstance();
    // Shutting down must leave a sink that the application did not create in place. The test then
    // takes it out itself, before its local objects are destroyed.
    EXPECT_EQ(app.Context().SystemUi(), &ui);
    app.Context().SetSystemUi(nullptr);
}

TEST_F(SmokeTest, AdvancedDemoMakesOneSystemWithASlave)
{
    qxtest::DemoApp demo({"-advdemo"});
    ASSERT_TRUE(demo.Started());
    EXPECT_TRUE(QxApp().advancedDemo.load());
    ASSERT_EQ(QxApp().detectedCards.size(), 1u);
    // The second board hangs below the first as its slave and is not listed as a detected card.
    // That is why two boards still give one document.
    EXPECT_EQ(QxApp().detectedCards[0]->GetSlaves().size(), 1u);
    EXPECT_EQ(QxApp().detectedCards[0]->GetTotalChannelCount(), 4);
    EXPECT_EQ(demo.Frame()->docTemplates()[0]->documents().size(), 1u);
    EXPECT_TRUE(demo.Frame()->windowTitle().contains("Advanced")) << demo.Frame()->windowTitle().toStdString();
}

TEST_F(SmokeTest, ASetupWithThreeDisplaysOpensTwoMoreThroughNewDisplay)
{
    qxtest::DemoApp demo;
    ASSERT_TRUE(demo.Started());
    qxtest::ViewSchema displays(demo.App().Context(), QxViewKind::ScopeDisplay);
    QxSystem* system = demo.System();
    ASSERT_NE(system, nullptr);
    // The starting point of one view matters: the three found after the restore then mean that two
    // were opened.
    ASSERT_EQ(system->views().size(), 1u);

    const auto file = qx::settingsDir() / "three.ini";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is read. There are sections for displays 00 and 02 but none for 01, and three
    // views are still expected. CardName is taken from the running system.
    std::ofstream(file, std::ios::binary) << "[Application\\System 00]\r\nCardName=" << system->GetSystemName()
                                          << "\r\nType=0\r\nChannelCnt=0\r\n"
                                             "[Application\\System 00\\Display 00]\r\nTag=a\r\n"
                                             "[Application\\System 00\\Display 02]\r\nTag=c\r\n"
                                             "[Tarnwell]\r\nSignature=Quillscan\r\n";
    QxSetupConfiguration config(file.string(), "Application");
    // The order is fixed: declare the settings tree, read the file into it, then restore from it.
    // Index 0 creates the composite "System 00", which is looked up by that name below and matches
    // the section names in the file.
    QxSystem::DeclareSettings(config.Root(), 0, system->GetContext());
    config.Read();
    system->RestoreSettings(*config.Root().FindComposite("System 00"));
    ASSERT_EQ(system->views().size(), 3u);
    for (qx::ui::View* v : system->views()) {
        auto* view = dynamic_cast<IQxSystemView*>(v);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->GetViewKind(), QxViewKind::ScopeDisplay);
        // Every display shows the card channels again.
        std::vector<QxChannel*> shown;
        view->CollectVisibleChannels(shown);
        // The file says ChannelCnt=0, yet the comparison is with the system's current count, so
        // new views have to pick up the channels that are already there.
        EXPECT_EQ(static_cast<std::int32_t>(shown.size()), system->GetChannelCount());
    }
    // The restoring flag must be down again once RestoreSettings has returned.
    EXPECT_FALSE(system->m_restoring);
}

}  // namespace
