// The generator end to end in one process ("-demo -generator"): a waveform
// channel in the generator system's display, its "AWG Input" page, One
// Shot / Continuous / Stop, and freehand editing of the waveform, each
// checked in the emulated board's memory.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/display/editmode.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/application.h"
#include "app/model/channel.h"
#include "app/model/gencard.h"
#include "app/model/system.h"
#include "app/model/tracecolors.h"
#include "app/res/commandids.h"
#include "app/signals/genbuffer.h"
#include "app/ui/channelsbar.h"
#include "app/ui/genparamspage.h"
#include "app/ui/mainframe.h"
#include "app/ui/pagetable.h"
#include "hardware/genemu/mockgen_testing.h"
#include "platform/module/library.h"
#include "platform/ui/controls.h"
#include "tests/app/ui/support/demo_app.h"

namespace {

namespace Id = QxGenParamsIds;

class GeneratorEndToEnd : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        qxtest::GuiTest::SetUp();
        demo = std::make_unique<qxtest::DemoApp>(std::vector<std::string>{"-demo", "-generator"});
        ASSERT_TRUE(demo->Started());
        for (qx::ui::Document* d : demo->Frame()->docTemplates()[0]->documents())
            if (auto* s = dynamic_cast<QxSystem*>(d); s && s->GetGenCard())
                system = s;
        ASSERT_NE(system, nullptr) << "the generator system's document";
        display = dynamic_cast<QxDisplay*>(system->GetFirstDisplay());
        ASSERT_NE(display, nullptr);
        mockgen = qx::Library::attach("Mockgen");
        ASSERT_TRUE(mockgen);
    }
    void TearDown() override
    {
        demo.reset();
        qxtest::GuiTest::TearDown();
    }

    // A standard waveform channel added to the generator system's display
    // (it feeds the first free output).
    QxChannel* AddWaveform(std::int32_t shape, std::int32_t samples)
    {
        QxGenWaveformInfo info;
        info.waveformType = kWaveformStandard;
        info.shape = shape;
        info.sampleCount = samples;
        auto channel = std::make_unique<QxChannel>(system, std::make_unique<QxGenBuffer>(std::move(info)));
        EXPECT_TRUE(system->AddChannel(channel.get(), static_cast<qx::ui::View*>(display), true));
        return channel.release();  // the system owns it
    }
    QxGenBuffer* BufferOf(QxChannel* c) { return dynamic_cast<QxGenBuffer*>(c->GetBuffer()); }
    // The buffer's samples as the board holds them.
    std::vector<std::uint16_t> Codes(QxChannel* c)
    {
        std::vector<std::uint16_t> out;
        QxBufferDescriptor d;
        if (!c->GetBuffer()->LockAndGetDescriptor(&d, kQxLockShared))
            return out;
        for (std::int32_t i = 0; d.data && i < d.samplesPerRecord; ++i)
            out.push_back(static_cast<std::uint16_t>(std::clamp(d.data[i] + 2047, 0, 4095)));
        c->GetBuffer()->Unlock(kQxLockShared);
        return out;
    }
    std::vector<std::uint16_t> Vram()
    {
        const auto read = mockgen.function<qx_mockgen_read_vram_fn>("qx_mockgen_read_vram");
        std::vector<std::uint16_t> codes(1 << 20);
        const std::int32_t n = read ? read(1, codes.data(), static_cast<std::int32_t>(codes.size())) : -1;
        codes.resize(static_cast<std::size_t>(std::max(n, 0)));
        return codes;
    }
    qx_mockgen_state Board()
    {
        qx_mockgen_state s{};
        const auto fn = mockgen.function<qx_mockgen_board_state_fn>("qx_mockgen_board_state");
        EXPECT_TRUE(fn && fn(1, &s) == 0);
        return s;
    }
    // Waits until the buffer has published what was asked of it.
    bool Settled(QxChannel* c)
    {
        return qxtest::spinUntil([&] { return !BufferOf(c)->IsChanged(); });
    }
    void Command(std::uint32_t id) { display->runCommand(id); }

    void Mouse(QEvent::Type type, QPoint at)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(at), display->mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(display, &e);
    }
    void MoveTo(QPoint at)
    {
        QMouseEvent e(QEvent::MouseMove, QPointF(at), display->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(display, &e);
    }

    std::unique_ptr<qxtest::DemoApp> demo;
    QxSystem* system = nullptr;
    QxDisplay* display = nullptr;
    qx::Library mockgen;
};

TEST_F(GeneratorEndToEnd, OneShotContinuousAndTheAwgInputPageReachTheBoard)
{
    QxChannel* sine = AddWaveform(kShapeSine, 1600);
    ASSERT_TRUE(Settled(sine));
    ASSERT_EQ(Codes(sine).size(), 1600u);
    // Named and coloured after its number (a black trace would not show).
    EXPECT_EQ(sine->GetName(), "Ch 01");
    EXPECT_EQ(sine->GetColor(), QxTraceColorOf(1));

    // One Shot: the board holds the buffer's samples + 2047 and runs.
    system->StartOneShot();
    EXPECT_EQ(Vram(), Codes(sine));
    EXPECT_EQ(Board().state, 2);
    const int loads = Board().loads;

    // Continuous, then an amplitude change on "AWG Input": one more load,
    // with the new codes.
    system->StartContinuous();
    ASSERT_EQ(Board().loads, loads + 1);
    QxChannelPrprtBar* bar = QxChannelBarOf(sine);
    ASSERT_NE(bar, nullptr);
    QWidget* page = bar->AwgInputPage() ? bar->AwgInputPage()->Widget() : nullptr;
    ASSERT_NE(page, nullptr);
    auto* amplitude = dynamic_cast<QLineEdit*>(qxtest::control(page, Id::kAmplitude));
    ASSERT_NE(amplitude, nullptr);
    qxtest::type(page, Id::kAmplitude, QString());
    amplitude->setText("50");
    QTest::keyClick(amplitude, Qt::Key_Return);
    ASSERT_TRUE(Settled(sine));
    ASSERT_TRUE(qxtest::spinUntil([&] { return Board().loads == loads + 2; }));
    const std::vector<std::uint16_t> halved = Vram();
    EXPECT_EQ(halved, Codes(sine));
    ASSERT_FALSE(halved.empty());
    EXPECT_EQ(*std::max_element(halved.begin(), halved.end()), 2047 + 1000) << "half the amplitude";

    // Stop: the board stops.
    system->StopAcquisition();
    EXPECT_EQ(Board().state, 0);
}

TEST_F(GeneratorEndToEnd, FreehandEditedSamplesReachTheBoard)
{
    QxChannel* square = AddWaveform(kShapeSquare, 100);
    ASSERT_TRUE(Settled(square));
    QxTrace* trace = display->FindTrace(square);
    ASSERT_NE(trace, nullptr);
    // 100 samples of 10 ns on the width: the markers apart.
    display->ResizeClient(500, 400);
    display->SetTimeBase(100e-9f);
    display->ApplyTimeBase(0.0, false, false);
    display->SetStartTime(0.0);
    display->SetCommandTrace(trace);
    qxtest::grab(display);

    Command(kCmdEdit);
    ASSERT_TRUE(display->IsInEditMode());
    EXPECT_EQ(BufferOf(square)->GetWaveformType(), kWaveformEdited);
    // The display's hint reaches the channel's "AWG Input" page.
    QxGenChannelParametersPrprtDlg* page = QxGenParametersPageOf(square);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(qxtest::control(page, Id::kNotice)->isVisibleTo(page));
    EXPECT_FALSE(qxtest::control(page, Id::kShape)->isVisibleTo(page));
    const std::vector<std::uint16_t> before = Codes(square);
    // A marker dragged down: the samples around it follow.
    const std::set<std::int32_t> markers = display->GetEditMode().Markers();
    ASSERT_FALSE(markers.empty());
    const std::int32_t marker = *std::next(markers.begin(), static_cast<std::ptrdiff_t>(markers.size() / 2));
    ASSERT_TRUE(square->LockBuffer(kQxLockShared));
    std::int32_t y = 0;
    trace->GetSampleY(marker, y);
    const QPoint at(trace->SampleToX(marker), y);
    square->UnlockBuffer(kQxLockShared);
    Mouse(QEvent::MouseButtonPress, at);
    MoveTo(at + QPoint(0, 60));
    Mouse(QEvent::MouseButtonRelease, at + QPoint(0, 60));
    Command(kCmdEdit);  // leaves: the edited samples are published again
    ASSERT_FALSE(display->IsInEditMode());
    ASSERT_TRUE(Settled(square));
    const std::vector<std::uint16_t> edited = Codes(square);
    ASSERT_EQ(edited.size(), before.size());
    EXPECT_NE(edited, before) << "the drag changed samples";

    system->StartOneShot();
    EXPECT_EQ(Vram(), edited) << "the board holds the edited samples";
}

}  // namespace
