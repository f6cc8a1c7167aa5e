// The deep-memory view in the running program on a deep emulated board
// (QUILLSCAN_EMU_MEMORY=32M): the shipped "Deep memory demo" switches to the
// ":Deep" display, a capture draws both channels' envelopes, Save Channel
// keeps the user's undecimated and visible-portion choices after No to
// replacing a file, a zoom window placed with New Display and the mouse
// opens the zoom dialog, whose OK opens a zoom display holding exactly the
// card memory of the window; the zoom display offers no undecimated save,
// and closing it frees its window; a zoom that no channel can take ends the
// dialog and frees its window. An undecimated save keeps the user's comment.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMouseEvent>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/helpers.h"
#include "app/display/childframe.h"
#include "app/display/decdisplay.h"
#include "app/display/fftview.h"
#include "app/display/trace.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/drivertable.h"
#include "app/model/system.h"
#include "app/res/commandids.h"
#include "app/ui/dialogs/sigdialogs.h"
#include "app/ui/dialogs/zoomdialog.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/controls.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_home.h"

namespace {

using qxtest::spinUntil;

class DeepMemoryDemoTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        ::setenv("QUILLSCAN_EMU_MEMORY", "32M", 1);
        GuiTest::SetUp();
        qxtest::quietDemoProfile();
    }
    void TearDown() override
    {
        GuiTest::TearDown();
        ::unsetenv("QUILLSCAN_EMU_MEMORY");
    }
    static QxSystem* FirstSystem(QxApplication& app)
    {
        const auto docs = app.MainFrame()->docTemplates().at(0)->documents();
        return docs.empty() ? nullptr : dynamic_cast<QxSystem*>(docs[0]);
    }
    static void Mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button = Qt::NoButton)
    {
        QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), button,
                      type == QEvent::MouseMove ? Qt::NoButton : button, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }
    static int CountColour(const QImage& img, std::uint32_t ole)
    {
        const QRgb want = qx::colorFromOle(ole).rgb();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixel(x, y) == want;
        return n;
    }
    // Load Setup "Deep memory demo", the switch asked and accepted: the
    // ":Deep" display, or null.
    static QxDecDisplay* LoadDeepSetup(QxApplication& app)
    {
        QxSystem* system = FirstSystem(app);
        qxtest::dialogs().expectOpen({QDir::current().absoluteFilePath("User/Deep memory demo.ini")});
        qxtest::messages().expect(qx::IDYES, QStringLiteral("switch Quillscan to the decimation mode"));
        if (!system || !app.MainFrame()->routeMainCommand(kCmdLoadSetup) ||
            !spinUntil([&] { return !app.IsLoadSetupRunning(); }, 60000))
            return nullptr;
        return dynamic_cast<QxDecDisplay*>(system->GetDecimatedDisplay());
    }
    // One Shot: true once both channels of the deep display hold the new
    // capture's whole records, decimated, and no transfer runs.
    static bool ShootBoth(QxMainFrame* frame, QxDecDisplay* deep, IDirectQuillscanControl* control)
    {
        IDirectQuillscanBuffer* buffers[] = {deep->GetTrace(0)->GetChannel()->GetBuffer(),
                                             deep->GetTrace(1)->GetChannel()->GetBuffer()};
        const std::uint64_t before[] = {buffers[0]->GetDataChangeCount(), buffers[1]->GetDataChangeCount()};
        const auto in = [&](int i) {
            return buffers[i]->IsDecimated() && buffers[i]->HasData() &&
                   buffers[i]->GetDataChangeCount() != before[i] && !buffers[i]->IsTransferInProgress();
        };
        return frame->routeMainCommand(kCmdOneShot) && spinUntil(
                                                           [&] {
                                                               frame->routeMainCommand(kCmdForceTrigger);
                                                               return in(0) && in(1) && !control->GetBusyState();
                                                           },
                                                           120000);
    }
};

TEST_F(DeepMemoryDemoTest, TheDeepSetupZoomWindowAndItsDisplayOverCardMemory)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* frame = app.MainFrame();
    QxSystem* system = FirstSystem(app);
    ASSERT_NE(system, nullptr);
    IDirectQuillscanControl* control = system->GetControl();
    ASSERT_NE(control, nullptr);

    // Load Setup "Deep memory demo": the switch is asked and accepted.
    QxDecDisplay* deep = LoadDeepSetup(app);
    ASSERT_NE(deep, nullptr);
    // The only display left: numbered as the first.
    EXPECT_TRUE(deep->GetChildFrame()->windowTitle().endsWith(QStringLiteral(":YT1:Deep")))
        << qPrintable(deep->GetChildFrame()->windowTitle());
    for (qx::ui::View* v : system->views())
        EXPECT_EQ(dynamic_cast<QxDisplay*>(v), dynamic_cast<QxDisplay*>(deep)) << "only the deep display is left";
    ASSERT_EQ(deep->GetTraceCount(), 2u);
    EXPECT_EQ(system->GetCard()->GetPostTriggerDepth(), 8000000);

    // One Shot: both channels' whole records, decimated, drawn.
    QxChannel* ch1 = deep->GetTrace(0)->GetChannel();
    QxChannel* ch2 = deep->GetTrace(1)->GetChannel();
    ASSERT_TRUE(ShootBoth(frame, deep, control));
    ASSERT_TRUE(spinUntil([&] {
        const QImage img = qxtest::grab(deep);
        return CountColour(img, static_cast<std::uint32_t>(ch1->GetColor())) > 20 &&
               CountColour(img, static_cast<std::uint32_t>(ch2->GetColor())) > 20;
    }));
    // The setup opens on the whole record (160 ms at 20 ms/div), once both
    // channels' decimated images are in.
    ASSERT_TRUE(spinUntil([&] { return deep->UpdateTimeExtent() > 0.15; }));
    EXPECT_LE(deep->GetStartTime(), deep->GetTimeExtentStart());
    EXPECT_GE(deep->GetEndTime(), deep->GetTimeExtentEnd());

    // The ":Deep" frame, made while the restore's progress window kept the
    // main window disabled, is the active one once the load is over, and
    // fills the main window as the only display.
    ASSERT_TRUE(frame->isEnabled());
    EXPECT_EQ(frame->activeFrame(), deep->GetChildFrame());
    EXPECT_TRUE(deep->GetChildFrame()->isMaximized());

    // Save Channel of a decimated channel offers its undecimated data,
    // checked; the user takes the visible portion in its place, declines to
    // replace a file, and the dialog comes back as the user left it.
    {
        namespace S = QxSaveSignalIds;
        const std::filesystem::path victim = qxtest::freshDir("deep_save_choices") / "deep.sig";
        std::ofstream(victim) << "the user's earlier file";
        const QString name = QString::fromStdString(ch1->GetDisplayName(false));
        qxtest::expectModal([&](QDialog& d) {
            auto& save = dynamic_cast<QxSaveSignalDlg&>(d);
            qxtest::select(&save, S::kChannel, qx::ui::item<QComboBox>(&save, S::kChannel)->findText(name));
            ASSERT_FALSE(qx::ui::item(&save, S::kUndecimated)->isHidden());
            ASSERT_EQ(qx::ui::itemCheck(&save, S::kUndecimated), 1);
            qxtest::click(&save, S::kUndecimated);
            qxtest::click(&save, S::kVisibleOnly);
            save.fileDialog()->selectFile(QString::fromStdString(victim.string()));
            static_cast<QDialog*>(save.fileDialog())->accept();
        });
        qxtest::messages().expect(qx::IDNO, QStringLiteral("already exists"));
        qxtest::expectModal([&](QDialog& d) {
            auto& save = dynamic_cast<QxSaveSignalDlg&>(d);
            EXPECT_EQ(qx::ui::item<QComboBox>(&save, S::kChannel)->currentText(), name);
            EXPECT_FALSE(qx::ui::item(&save, S::kUndecimated)->isHidden());
            EXPECT_EQ(qx::ui::itemCheck(&save, S::kUndecimated), 0);
            EXPECT_FALSE(save.GetUndecimated());
            EXPECT_EQ(qx::ui::itemCheck(&save, S::kVisibleOnly), 1);
            EXPECT_TRUE(save.GetVisibleOnly());
            static_cast<QDialog*>(save.fileDialog())->reject();
        });
        ASSERT_TRUE(frame->routeMainCommand(kCmdSaveChannel));
        EXPECT_EQ(qxtest::pendingModals(), 0u);
        EXPECT_EQ(qxtest::messages().pending(), 0u);
    }

    // New Display (the menu item, as the user chooses it) places a window;
    // a move and a click open the dialog, which sets the first and last
    // sample and the virtual trigger.
    frame->updateCommandUI();
    QAction* newDisplay = frame->actions().action(kCmdNewDisplay);
    ASSERT_NE(newDisplay, nullptr);
    ASSERT_TRUE(newDisplay->isEnabled());
    newDisplay->trigger();
    ASSERT_TRUE(deep->IsPlacing());
    const QPoint at(deep->GetClientWidth() / 2, deep->GetClientHeight() / 2);
    Mouse(deep, QEvent::MouseMove, at);
    Mouse(deep, QEvent::MouseButtonPress, at, Qt::LeftButton);
    Mouse(deep, QEvent::MouseButtonRelease, at, Qt::LeftButton);
    constexpr std::int64_t kFirst = -1000, kLast = 3999, kTrigger = 500;
    bool ran = false;
    qxtest::expectModal([&](QDialog& d) {
        auto& zoom = dynamic_cast<QxDialogZoomDMBChannels&>(d);
        ran = true;
        EXPECT_EQ(qx::ui::itemText(&zoom, zoomdlg::kMax).toLongLong(), control->GetDmbBufferSize());
        const std::pair<int, std::int64_t> typed[] = {
            {zoomdlg::kFirst, kFirst}, {zoomdlg::kLast, kLast}, {zoomdlg::kTrigger, kTrigger}};
        for (const auto& [id, value] : typed) {
            qx::ui::setItemText(&zoom, id, QString::number(value));
            zoom.EditLeft(id);
        }
        EXPECT_EQ(zoom.First(), kFirst);
        EXPECT_EQ(zoom.Last(), kLast);
        EXPECT_EQ(zoom.Trigger(), kTrigger);
        qxtest::click(&zoom, qx::IDOK);
    });
    qxtest::clock().advance(1);
    ASSERT_TRUE(ran);
    QPointer<QxDisplay> zoomDisplay = deep->GetSlot(0).zoomDisplay;
    ASSERT_NE(zoomDisplay, nullptr);
    EXPECT_TRUE(zoomDisplay->IsZoomDisplay());
    EXPECT_EQ(zoomDisplay->GetTitle(), QStringLiteral("YT2"));
    ASSERT_EQ(zoomDisplay->GetTraceCount(), 2u);

    // Each zoom channel holds the card memory of the window, sample for
    // sample, less the zero code, with time zero at the virtual trigger.
    const tarn_driver_info_type active = control->GetActiveDesc();
    for (int channel = 1; channel <= 2; ++channel) {
        SCOPED_TRACE(channel);
        QxChannel* z = system->FindZoomChannel(channel, 0);
        ASSERT_NE(z, nullptr);
        QxBufferDescriptor d;
        ASSERT_TRUE(spinUntil([&] {
            if (!z->GetBuffer()->LockAndGetDescriptor(&d, kQxLockShared, std::chrono::milliseconds(100)))
                return false;
            z->GetBuffer()->Unlock(kQxLockShared);
            return d.samplesPerRecord == kLast - kFirst + 1;
        }));
        std::vector<std::int32_t> got;
        ASSERT_TRUE(z->GetBuffer()->LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite));
        got.assign(d.data, d.data + d.samplesPerRecord);
        const std::int64_t triggerIndex = d.triggerIndex;
        z->GetBuffer()->Unlock(kQxLockShared);
        EXPECT_EQ(triggerIndex, kTrigger - kFirst);

        const std::int64_t m = active.depth;
        const std::int64_t address = ((control->GetTriggerAddress(1, channel) + kFirst) % m + m) % m;
        std::vector<std::int16_t> raw(got.size() + 8);
        const TarnDriverTable& drv = QxDriver();
        drv.tarn_select_board(1);
        const std::int32_t first =
            drv.tarn_transfer_buffer_3(static_cast<std::uint32_t>(address), static_cast<std::int16_t>(channel),
                                       raw.data(), static_cast<std::uint32_t>(got.size() + 4));
        ASSERT_GE(first, 0);
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], std::int32_t(raw[first + i]) - active.zero_code) << i;
    }
    // Each zoom channel takes the next free number, with its name and its
    // own colour (neither the overview's nor the background's), and the
    // zoom display draws both.
    QxChannel* zoom1 = system->FindZoomChannel(1, 0);
    QxChannel* zoom2 = system->FindZoomChannel(2, 0);
    EXPECT_EQ(zoom1->GetDisplayName(false), "Ch 03");
    EXPECT_EQ(zoom2->GetDisplayName(false), "Ch 04");
    for (QxChannel* z : {zoom1, zoom2}) {
        EXPECT_NE(static_cast<std::uint32_t>(z->GetColor()), zoomDisplay->GetBackgroundColor());
        EXPECT_NE(z->GetColor(), ch1->GetColor());
        EXPECT_NE(z->GetColor(), ch2->GetColor());
    }
    EXPECT_NE(zoom1->GetColor(), zoom2->GetColor());
    ASSERT_TRUE(spinUntil([&] {
        const QImage img = qxtest::grab(zoomDisplay);
        return CountColour(img, static_cast<std::uint32_t>(zoom1->GetColor())) > 20 &&
               CountColour(img, static_cast<std::uint32_t>(zoom2->GetColor())) > 20;
    }));
    // The window's bar on the overview.
    const auto overlays = deep->ComputeOverlays();
    ASSERT_EQ(overlays.bars.size(), 1u);
    EXPECT_EQ(overlays.bars[0].slot, 0);

    // Save Channel of a channel of the active zoom display: no undecimated
    // form offered.
    frame->activateFrame(zoomDisplay->GetChildFrame());
    bool saveShown = false;
    qxtest::expectModal([&](QDialog& d) {
        saveShown = true;
        EXPECT_TRUE(qx::ui::item(&d, QxSaveSignalIds::kUndecimated)->isHidden());
        qxtest::endDialog(d, qx::IDCANCEL);
    });
    system->SaveChannel(system->FindZoomChannel(1, 0));
    EXPECT_TRUE(saveShown);

    // Closing the zoom display frees the slot and removes its channels.
    zoomDisplay->GetChildFrame()->close();
    qxtest::finishClosing();
    ASSERT_TRUE(spinUntil([&] { return zoomDisplay.isNull(); }));
    EXPECT_FALSE(deep->IsSlotInUse(0));
    EXPECT_EQ(system->FindZoomChannel(1, 0), nullptr);
    EXPECT_EQ(system->FindZoomChannel(2, 0), nullptr);
    EXPECT_EQ(control->GetZoomCondition(0)->length, 0);
    EXPECT_TRUE(deep->ComputeOverlays().bars.empty());

    // A system of 60 channels takes no zoom channel: OK in the dialog shows
    // "Cannot load channel." for each, the dialog ends, the new display goes
    // and the window's slot is free again.
    std::vector<QxChannel*> fillers;
    while (system->GetChannelCount() < QxSystem::kMaxChannels) {
        fillers.push_back(new QxChannel(system, ch1, 6, nullptr));
        ASSERT_TRUE(system->AddChannel(fillers.back(), QxSystem::NoDisplay()));
    }
    newDisplay->trigger();
    ASSERT_TRUE(deep->IsPlacing());
    Mouse(deep, QEvent::MouseMove, at);
    Mouse(deep, QEvent::MouseButtonPress, at, Qt::LeftButton);
    Mouse(deep, QEvent::MouseButtonRelease, at, Qt::LeftButton);
    qxtest::messages().expect(qx::IDOK, QStringLiteral("Cannot load channel."));
    qxtest::messages().expect(qx::IDOK, QStringLiteral("Cannot load channel."));
    bool ended = false;
    qxtest::expectModal([&](QDialog& d) {
        qxtest::click(&d, qx::IDOK);
        ended = !d.isVisible() && d.result() == qx::IDOK;
    });
    qxtest::clock().advance(1);
    EXPECT_TRUE(ended) << "the dialog ends with OK";
    qxtest::finishClosing();
    EXPECT_TRUE(spinUntil([&] { return system->views().size() == 1u; })) << "the new display is closed";
    EXPECT_FALSE(deep->IsSlotInUse(0));
    EXPECT_EQ(system->FindZoomChannel(1, 0), nullptr);
    EXPECT_EQ(system->GetChannelCount(), QxSystem::kMaxChannels);
    for (auto it = fillers.rbegin(); it != fillers.rend(); ++it)
        system->RemoveChannel(*it);

    // Load Setup "Demo setup" from the deep view: back to the normal mode.
    // Its spectrum window shows the window the setup keeps, though the
    // spectrum's first band came from data taken before the switch (half
    // as wide, too narrow to hold that window).
    qxtest::dialogs().expectOpen({QDir::current().absoluteFilePath("User/Demo setup.ini")});
    qxtest::messages().expect(qx::IDYES, QStringLiteral("switch Quillscan to the normal mode"));
    ASSERT_TRUE(frame->routeMainCommand(kCmdLoadSetup));
    ASSERT_TRUE(spinUntil([&] { return !app.IsLoadSetupRunning(); }, 60000));
    QxAxView* spectrum = nullptr;
    for (qx::ui::View* v : system->views())
        if (auto* s = dynamic_cast<QxAxView*>(v))
            spectrum = s;
    ASSERT_NE(spectrum, nullptr);
    const auto restoredWindow = [&] {
        return std::abs(spectrum->GetHorizontalCenter() - 12.5e6) < 1.0 &&
               std::abs(spectrum->GetHorizontalSpan() - 20e6) < 1.0;
    };
    EXPECT_TRUE(spinUntil([&] {
        qxtest::clock().advance(20);
        return restoredWindow();
    })) << spectrum->GetHorizontalCenter()
        << " " << spectrum->GetHorizontalSpan();

    frame->close();
    EXPECT_TRUE(spinUntil([&] { return !frame->isVisible(); }));
    app.ExitInstance();
}

// Save Channel (Ctrl+S) of Ch 02 with "Save undecimated data" checked
// writes the card memory with the header's comment field (bytes 27 to 282)
// holding the comment the user typed, or the program's fixed text when the
// user left the comment empty.
TEST_F(DeepMemoryDemoTest, AnUndecimatedSaveWritesTheUsersComment)
{
    namespace S = QxSaveSignalIds;
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* frame = app.MainFrame();
    QxDecDisplay* deep = LoadDeepSetup(app);
    ASSERT_NE(deep, nullptr);
    ASSERT_EQ(deep->GetTraceCount(), 2u);
    ASSERT_TRUE(ShootBoth(frame, deep, FirstSystem(app)->GetControl()));
    QxChannel* ch2 = deep->GetTrace(1)->GetChannel();
    ASSERT_EQ(ch2->GetDisplayName(false), "Ch 02");
    frame->activateWindow();

    const std::filesystem::path dir = qxtest::freshDir("deep_save_comment");
    const struct {
        const char* typed;
        std::string header;
    } cases[] = {
        {"hello deep comment", "hello deep comment"},
        {"", kQxDefaultSignalComment},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Ctrl+S reaches Save Channel once the main window is active (again)
        // and the command enabled.
        ASSERT_TRUE(spinUntil([&] {
            return QApplication::activeWindow() == frame && QGuiApplication::focusWindow() == frame->windowHandle() &&
                   frame->actions().action(kCmdSaveChannel)->isEnabled();
        }));
        const std::filesystem::path file = dir / (std::string(c.typed).empty() ? "fixed.sig" : "typed.sig");
        qxtest::expectModal([&](QDialog& d) {
            auto& save = dynamic_cast<QxSaveSignalDlg&>(d);
            qxtest::select(&save, S::kChannel, qx::ui::item<QComboBox>(&save, S::kChannel)->findText("Ch 02"));
            ASSERT_EQ(qx::ui::itemCheck(&save, S::kUndecimated), 1);
            qx::ui::setItemText(&save, S::kComment, QString());
            qxtest::type(&save, S::kComment, QString::fromUtf8(c.typed));
            save.fileDialog()->selectFile(QString::fromStdString(file.string()));
            static_cast<QDialog*>(save.fileDialog())->accept();
        });
        qxtest::expectModalEndingItself(
            [](QDialog& wait) { EXPECT_EQ(wait.windowTitle(), "Saving Undecimated Data"); });
        QTest::keyClick(frame, Qt::Key_S, Qt::ControlModifier);
        EXPECT_EQ(qxtest::pendingModals(), 0u);

        std::ifstream in(file, std::ios::binary);
        std::string header(512, '\0');
        ASSERT_TRUE(in.read(header.data(), 512)) << file;
        std::string expected = c.header;
        expected.resize(256, '\0');
        EXPECT_EQ(header.substr(27, 256), expected);
        // The whole record of card memory follows the header.
        EXPECT_GT(std::filesystem::file_size(file), 512u + 8000000u);
    }

    frame->close();
    EXPECT_TRUE(spinUntil([&] { return !frame->isVisible(); }));
    app.ExitInstance();
}

}  // namespace
