// The readers of a card channel's samples in the demo (the traces, both
// measurement cursors and their readouts, the drag tool tip, the left bar,
// the record commands, the Info View) while the card buffer's worker gives
// the buffer a new shape: a deeper depth or another record count moves its
// data block and unmaps the old one. No reader may touch the old block, and
// none may wait for the worker without bound. Every test process ends at
// the first read of a channel's samples or shape outside a lock bracket
// (QX_CHECK_BUFFER_BRACKETS), so these tests also catch a reader that the
// bracket rule missed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QMouseEvent>
#include <chrono>
#include <filesystem>
#include <random>

#include "app/display/childframe.h"
#include "app/display/leftbar.h"
#include "app/display/scopedisplay.h"
#include "app/display/statusbar.h"
#include "app/display/trace.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/res/commandids.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/dialogs/sigdialogs.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/depthpage.h"
#include "app/widgets/corewidgets.h"
#include "platform/sync/sync.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "tests/app/model/support/buffer_reshaper.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/app/ui/support/edits.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_home.h"
#include "tests/support/waits.h"

namespace {

using qxtest::spinUntil;
namespace DepthId = QxDepthPageIds;

using qxtest::enter;

void send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

class BufferLockDemo : public qxtest::DemoTest {
protected:
    void SetUp() override
    {
        DemoTest::SetUp();
        main = demo().Frame();
        display = demo().Display();
        system = demo().System();
        ASSERT_TRUE(main && display && system);
        ASSERT_GE(system->GetChannelCount(), 2);
        first = display->FindTrace(system->GetChannelAt(0));
        second = display->FindTrace(system->GetChannelAt(1));
        ASSERT_TRUE(first && second);
        display->SetTooltipsEnabled(true);
    }
    // Both cursors shown, on the two card traces, at a quarter and three
    // quarters of the window.
    void ShowCursors()
    {
        ASSERT_TRUE(main->routeMainCommand(kCmdCursor1));
        ASSERT_TRUE(main->routeMainCommand(kCmdCursor2));
        display->GetCursor(0).SetTrace(first);
        display->GetCursor(1).SetTrace(second);
        display->repaint();
    }
    // What a user does with the readers on the screen: drags cursor 1 (its
    // tool tip and the status bar's readouts follow), asks for the next
    // record, and the display, its left bar and the Info View paint.
    void UseTheReaders(int dx)
    {
        QxGraphicCursor& cursor = display->GetCursor(0);
        const int y = display->GetClientHeight() / 2;
        const int from = cursor.GetX();
        send(display, QEvent::MouseButtonPress, {from, y}, Qt::LeftButton, Qt::LeftButton);
        send(display, QEvent::MouseMove, {from + dx, y}, Qt::NoButton, Qt::LeftButton);
        send(display, QEvent::MouseButtonRelease, {from + dx, y}, Qt::LeftButton, Qt::NoButton);
        bool enabled = false;
        for (std::uint32_t id = kCmdCursorReadoutFirst; id <= kCmdCursorReadoutLast; ++id)
            display->Cursors().GetReadout(id, enabled);
        main->routeMainCommand(kCmdNextRecord);
        display->repaint();
        if (QxChildFrm* frame = display->GetChildFrame()) {
            if (QxDisplayBarLeft* bar = frame->LeftBar())
                bar->repaint();
            if (QxStatusBar* status = frame->StatusBar())
                status->repaint();
        }
        QCoreApplication::sendPostedEvents();
    }

    // The worker's part done by hand: the first card buffer held
    // exclusively with 16 records instead of 1 while the readers run; they
    // draw what they drew last, paint again soon, keep the cursor on its row
    // and wait out no slice. Let go, the display paints the new shape.
    void ReadersKeepOffWhileReshaped()
    {
        QxGraphicCursor& cursor = display->GetCursor(0);
        ASSERT_FALSE(cursor.IsOutside());
        const int row = cursor.GetY();
        QxChannel* channel = first->GetChannel();
        {
            qxtest::BufferReshaper worker(channel->GetBuffer(), [](ITarnBuffer& b) { b.put_Records(16); });
            ASSERT_TRUE(worker.Holding());
            qx::WaitWatch watch;
            UseTheReaders(40);
            EXPECT_TRUE(display->LastPaintWasIncomplete());
            EXPECT_TRUE(display->IsPaintAgainPending());
            EXPECT_EQ(cursor.GetY(), row);
            EXPECT_FALSE(cursor.IsOutside());
            EXPECT_LT(watch.longest(), qx::kWaitSlice) << watch.count();
        }
        ASSERT_TRUE(spinUntil([&] {
            display->repaint();
            return !display->LastPaintWasIncomplete();
        }));
        UseTheReaders(-20);
    }

    QxMainFrame* main = nullptr;
    QxDisplay* display = nullptr;
    QxSystem* system = nullptr;
    QxTrace* first = nullptr;
    QxTrace* second = nullptr;
};

}  // namespace

// The worker's part done by hand, deterministically, while the user drags
// cursor 1 and everything paints (ReadersKeepOffWhileReshaped).
TEST_F(BufferLockDemo, ReadersKeepOffACardBufferWhileItIsReshaped)
{
    ASSERT_TRUE(demo().OneShot());
    ASSERT_TRUE(demo().WaitIdle());
    ShowCursors();
    ReadersKeepOffWhileReshaped();
}

// The same after a Save Channel of the channel through its command: the save
// leaves no bracket of the user-interface thread behind, so the readers
// still find the buffer busy while another thread reshapes it, instead of
// counting as its holders and reading the block that is being moved.
TEST_F(BufferLockDemo, AfterASaveChannelTheReadersStillKeepOffAReshapedBuffer)
{
    namespace S = QxSaveSignalIds;
    ASSERT_TRUE(demo().OneShot());
    ASSERT_TRUE(demo().WaitIdle());
    ShowCursors();
    const std::filesystem::path file = qxtest::freshDir("bufferlock_save") / "saved.sig";
    qxtest::expectModal([&](QDialog& d) {
        auto& save = dynamic_cast<QxSaveSignalDlg&>(d);
        qxtest::select(&save, S::kChannel, qx::ui::item<QComboBox>(&save, S::kChannel)->findText("Ch 01"));
        save.fileDialog()->selectFile(QString::fromStdString(file.string()));
        static_cast<QDialog*>(save.fileDialog())->accept();
    });
    qxtest::expectModalEndingItself();
    ASSERT_TRUE(main->routeMainCommand(kCmdSaveChannel));
    EXPECT_EQ(qxtest::pendingModals(), 0u);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(first->GetChannel()->HoldsBufferLock());
    ReadersKeepOffWhileReshaped();
}

// As a user: Continuous, both cursors on the card traces, and round after
// round another post-trigger depth and Multiple records 16 switched on (off
// on odd rounds) on the Depth page, while cursor 1 is dragged and the
// readers paint until the captures come in the new shape. Every round
// moves the card buffer's data block under the readers; no reader meets
// the old block (the sanitizers' stages run this), and the GUI thread
// waits for no transfer.
TEST_F(BufferLockDemo, RecordCountsAndDepthsChangeUnderTheReadersDuringContinuous)
{
    QxSystemPrprtBar* bar = demo().SystemBar();
    ASSERT_NE(bar, nullptr);
    QxTriggerDepthPrprtDlg* depth = bar->DepthPage();
    ASSERT_NE(depth, nullptr);
    QxChannel* channel = first->GetChannel();
    ShowCursors();
    ASSERT_TRUE(main->routeMainCommand(kCmdContinuous));
    ASSERT_TRUE(spinUntil([&] { return display->DataPaints() >= 2; }));

    std::mt19937 random(58);
    qx::WaitWatch watch;
    const qxtest::StressBound bound(std::chrono::seconds(120));
    int rounds = 0;
    int stalls = 0;
    for (; rounds < 16 && !bound.passed(); ++rounds) {
        SCOPED_TRACE(rounds);
        enter(depth, DepthId::kPost, QString::number(512 << (random() % 4)));
        const bool multiple = rounds % 2 == 0;
        if ((qx::ui::itemCheck(depth, DepthId::kMulRec) != 0) != multiple)
            qxtest::click(depth, DepthId::kMulRec);
        if (multiple && qxtest::control(depth, DepthId::kCount)->isEnabled())
            enter(depth, DepthId::kCount, QStringLiteral("16"));
        // The readers go on until the captures come in the new shape, and
        // over three more transfers.
        const std::int32_t records = multiple ? 16 : 1;
        IDirectQuillscanBuffer* buffer = channel->GetBuffer();
        int k = 0;
        std::int64_t reshaped = -1;
        if (!spinUntil(
                [&] {
                    UseTheReaders(++k % 2 ? 30 : -30);
                    if (reshaped < 0 && channel->GetRecordCount() == records)
                        reshaped = buffer->GetCurrentVersion();
                    return reshaped >= 0 && buffer->GetCurrentVersion() >= reshaped + 3;
                },
                20000))
            ++stalls;
    }
    EXPECT_EQ(stalls, 0) << "rounds whose captures never came in the new shape, of " << rounds;
    EXPECT_LT(watch.longest(), qx::kWaitSlice) << watch.count();
    ASSERT_TRUE(main->routeMainCommand(kCmdStop));
    ASSERT_TRUE(demo().WaitIdle());
}
