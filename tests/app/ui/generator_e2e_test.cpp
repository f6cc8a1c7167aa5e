// The generator end to end in one process ("-demo -generator"): waveforms
// made in the New dialog's Generator tab (Standard; Predefined; Equation
// with an equation file saved and loaded back), the system's acquisition
// commands, a waveform channel in the generator system's display, its "AWG
// Input" page, One Shot / Continuous / Stop, and freehand editing of the
// waveform, each checked in the emulated board's memory.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "app/display/childframe.h"
#include "app/display/editmode.h"
#include "app/display/leftbar.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/applicationcore.h"
#include "app/model/channel.h"
#include "app/model/gencard.h"
#include "app/model/system.h"
#include "app/model/tracecolors.h"
#include "app/res/commandids.h"
#include "app/signals/genbuffer.h"
#include "app/ui/bars/channelsbar.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/controls/flexgrid.h"
#include "app/ui/dialogs/eqeditdlg.h"
#include "app/ui/dialogs/sigdialogs.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/newdialog/genkindpages.h"
#include "app/ui/newdialog/newdialog.h"
#include "app/ui/newdialog/newpages.h"
#include "app/ui/pages/genpages.h"
#include "app/ui/pages/genparamspage.h"
#include "app/ui/pages/pagetable.h"
#include "hardware/genemu/mockgen_testing.h"
#include "platform/gfx/gfx.h"
#include "platform/module/library.h"
#include "platform/ui/controls.h"
#include "tests/app/model/support/signal_file.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/test_home.h"

namespace {

namespace Id = QxGenParamsIds;

class GeneratorEndToEnd : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        qxtest::GuiTest::SetUp();
        demo = std::make_unique<qxtest::DemoApp>(std::vector<std::string>{"-demo", "-generator"});
        ASSERT_TRUE(demo->Started());
        system = demo->GeneratorSystem();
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
        if (!c->GetBuffer()->LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite))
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
    QxGenCard* GenCard() { return dynamic_cast<QxGenCard*>(system->GetGenCard()); }

    // Tools > Generator... with the generator system's display active: the
    // New dialog on its Generator tab; `drive` works the kind pages and ends
    // the dialog.
    void GeneratorDialog(const std::function<void(QxDialogNew&, QxDialogNewChannel&)>& drive)
    {
        ASSERT_TRUE(demo->Frame()->ActivateSystemDisplay(system->GetSystemName()));
        qxtest::expectModal([&](QDialog& d) {
            auto* dialog = dynamic_cast<QxDialogNew*>(&d);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->TabMask(), QxNewTab::kGenerator);
            ASSERT_NE(dialog->GeneratorPage(), nullptr);
            drive(*dialog, *dialog->GeneratorPage());
        });
        ASSERT_TRUE(demo->Frame()->routeMainCommand(kCmdNewMath));
        EXPECT_EQ(qxtest::pendingModals(), 0u);
    }
    // The user's click on a kind of the list.
    static void ChooseKind(QxDialogNewChannel& kinds, const QString& text)
    {
        auto* list = qx::ui::item<QListWidget>(&kinds, QxNewIds::kKindList);
        ASSERT_NE(list, nullptr);
        const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchContains);
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        qxtest::select(&kinds, QxNewIds::kKindList, list->row(found.front()));
    }
    // A double-click on a grid cell, answered in the parser's editor with
    // `text` and OK.
    static void EditCell(CMSFlexGrid* grid, int row, int col, const QString& text)
    {
        qxtest::expectModal([text](QDialog& editor) {
            qx::ui::setItemText(&editor, QxEquationEditIds::kText, text);
            qxtest::click(&editor, qx::IDOK);
        });
        const QRect cell = grid->visualRect(grid->model()->index(row, col));
        // The second press of a double-click arrives as the double-click
        // event.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        EXPECT_EQ(qxtest::pendingModals(), 0u) << "the editor of cell " << row << ", " << col;
    }
    static std::string Bytes(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Samples of a channel as the buffer published them.
    static std::vector<std::int32_t> Samples(QxChannel* c)
    {
        std::vector<std::int32_t> out;
        QxBufferDescriptor d;
        if (!c->GetBuffer()->LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite))
            return out;
        if (d.data)
            out.assign(d.data, d.data + d.samplesPerRecord);
        c->GetBuffer()->Unlock(kQxLockShared);
        return out;
    }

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
    // A left-button drag on the display.
    void Drag(QPoint from, QPoint to)
    {
        Mouse(QEvent::MouseButtonPress, from);
        MoveTo(to);
        Mouse(QEvent::MouseButtonRelease, to);
    }
    // 100 samples of 10 ns on the display's width, from time zero: the
    // edit mode's markers apart.
    void SpreadHundredSamples()
    {
        display->ResizeClient(500, 400);
        display->SetTimeBase(100e-9f);
        display->ApplyTimeBase(0.0, false, false);
        display->SetStartTime(0.0);
    }
    // The middle one of the edit mode's markers.
    static std::int32_t MiddleOf(const std::set<std::int32_t>& markers)
    {
        return *std::next(markers.begin(), static_cast<std::ptrdiff_t>(markers.size() / 2));
    }
    // Where the trace draws sample `i` of its channel `c`.
    static void PointOf(QxChannel* c, QxTrace* trace, std::int32_t i, QPoint& at)
    {
        const QxBufferBracket bracket(c, kQxLockShared, QxChannel::kLockBufferWait);
        ASSERT_TRUE(bracket);
        std::int32_t y = 0;
        trace->GetSampleY(i, y);
        at = QPoint(trace->SampleToX(i), y);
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

TEST_F(GeneratorEndToEnd, AcquisitionCommandsAndTheChannelListOnTheBoard)
{
    EXPECT_EQ(system->GetSystemName(), "SY3300") << "named as its card";
    EXPECT_EQ(system->GetImageIndex(), 26);
    QxChannel* sine = AddWaveform(kShapeSine, 1600);
    ASSERT_TRUE(Settled(sine));
    ASSERT_EQ(GenCard()->GetChannel(0), sine) << "the first free output";
    ASSERT_TRUE(demo->Frame()->ActivateSystemDisplay(system->GetSystemName()));
    const auto run = [&](std::uint32_t command) { ASSERT_TRUE(demo->Frame()->routeMainCommand(command)); };
    const qx_mockgen_state start = Board();

    // The board waits for an external trigger (the card page's "Ext").
    QxSystemPrprtBar* bar = demo->Frame()->SystemsPrprtBar()->FindBar(system);
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(bar->GeneratorPage(), nullptr);
    qxtest::click(bar->GeneratorPage()->Widget(), QxGenCardPageIds::kExt);

    // Continuous: generating, one load, armed for the trigger.
    run(kCmdContinuous);
    EXPECT_TRUE(GenCard()->IsGenerating());
    EXPECT_EQ(Board().loads, start.loads + 1);
    EXPECT_EQ(Board().state, 1);
    // A channel that feeds an output while the board generates stays.
    EXPECT_FALSE(system->CanDeleteChannel(sine));
    // Force Trigger starts the waiting board (through the board control's
    // worker).
    run(kCmdForceTrigger);
    EXPECT_TRUE(qxtest::spinUntil([&] { return Board().triggers == start.triggers + 1; }, 10000));
    EXPECT_EQ(Board().state, 2);

    // Stop: stopped, no longer generating; the channel may go.
    run(kCmdStop);
    EXPECT_FALSE(GenCard()->IsGenerating());
    EXPECT_EQ(Board().state, 0);
    EXPECT_TRUE(system->CanDeleteChannel(sine));

    // One Shot: one load and a start, not generating.
    run(kCmdOneShot);
    EXPECT_EQ(Board().loads, start.loads + 2);
    EXPECT_FALSE(GenCard()->IsGenerating());
    run(kCmdStop);

    // Removing the channel frees its output.
    system->RemoveChannel(sine);
    EXPECT_EQ(GenCard()->GetChannel(0), nullptr);
}

TEST_F(GeneratorEndToEnd, FreehandEditedSamplesReachTheBoard)
{
    QxChannel* square = AddWaveform(kShapeSquare, 100);
    ASSERT_TRUE(Settled(square));
    QxTrace* trace = display->FindTrace(square);
    ASSERT_NE(trace, nullptr);
    SpreadHundredSamples();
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
    QPoint at;
    ASSERT_NO_FATAL_FAILURE(PointOf(square, trace, MiddleOf(markers), at));
    Drag(at, at + QPoint(0, 60));
    Command(kCmdEdit);  // leaves: the edited samples are published again
    ASSERT_FALSE(display->IsInEditMode());
    ASSERT_TRUE(Settled(square));
    const std::vector<std::uint16_t> edited = Codes(square);
    ASSERT_EQ(edited.size(), before.size());
    EXPECT_NE(edited, before) << "the drag changed samples";

    system->StartOneShot();
    EXPECT_EQ(Vram(), edited) << "the board holds the edited samples";
}

// A marker dragged by mouse above the waveform's full range (-1 .. 1 V, the
// screen showing twice that): the sample takes the row's code beyond the
// 12-bit resolution, the Scale rises to the next integer that covers the
// values, the display draws the point where it was dropped, and the board
// gets the samples limited to its codes.
TEST_F(GeneratorEndToEnd, AMarkerDraggedBeyondTheFullRangeRaisesTheScale)
{
    QxChannel* square = AddWaveform(kShapeSquare, 100);
    ASSERT_TRUE(Settled(square));
    QxTrace* trace = display->FindTrace(square);
    ASSERT_NE(trace, nullptr);
    SpreadHundredSamples();
    trace->SetVerticalScale(0.5);
    trace->SetVerticalPosition(0.0f);
    display->SetCommandTrace(trace);
    qxtest::grab(display);
    ITarnBuffer* object = square->GetBuffer()->GetBufferObject();
    double min = 0, max = 0, scale = 0;
    object->get_Min(&min);
    object->get_Max(&max);
    object->get_Scale(&scale);
    ASSERT_LT(min, max);
    ASSERT_EQ(scale, 1.0);

    Command(kCmdEdit);
    ASSERT_TRUE(display->IsInEditMode());
    const std::set<std::int32_t> markers = display->GetEditMode().Markers();
    ASSERT_GE(markers.size(), 3u);
    const std::int32_t marker = MiddleOf(markers);
    QPoint at;
    ASSERT_NO_FATAL_FAILURE(PointOf(square, trace, marker, at));
    const QPoint top(at.x(), 2);  // a row near the screen's top edge
    Drag(at, top);

    const std::vector<std::int32_t> samples = Samples(square);
    ASSERT_GT(samples.size(), static_cast<std::size_t>(marker));
    EXPECT_EQ(samples[marker], -trace->YToCode(top.y(), square->GetSampleBits()));
    EXPECT_GT(std::abs(samples[marker]), 2048) << "beyond the 12-bit resolution";
    double lowest = max, highest = min;
    {
        const QxBufferBracket bracket(square, kQxLockShared, QxChannel::kLockBufferWait);
        ASSERT_TRUE(bracket);
        for (std::int32_t code : samples) {
            const double volts = -static_cast<double>(square->CodeToValue(code)) / 1e6;
            lowest = std::min(lowest, volts);
            highest = std::max(highest, volts);
        }
    }
    EXPECT_GT(highest, max);
    const double covering = std::ceil((std::max(highest, max) - std::min(lowest, min)) / (max - min));
    ASSERT_GE(covering, 2.0);
    object->get_Scale(&scale);
    EXPECT_EQ(scale, covering);

    // The point is drawn where it was dropped (the trace or its marker
    // square, both in the channel's colour).
    const QImage img = qxtest::grab(display);
    const QRgb colour = qx::colorFromOle(square->GetColor()).rgb();
    int near = 0;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
            near += img.valid(top.x() + dx, top.y() + dy) && img.pixel(top.x() + dx, top.y() + dy) == colour;
    EXPECT_GT(near, 0);

    // Leaving publishes the edited samples with their Scale; the board
    // holds them limited to its codes.
    Command(kCmdEdit);
    ASSERT_FALSE(display->IsInEditMode());
    ASSERT_TRUE(Settled(square));
    object->get_Scale(&scale);
    EXPECT_EQ(scale, covering);
    EXPECT_EQ(Samples(square), samples);
    system->StartOneShot();
    EXPECT_EQ(Vram(), Codes(square));
}

TEST_F(GeneratorEndToEnd, StandardWaveformFromTheNewDialogReachesTheBoard)
{
    namespace S = QxNewAwgStandardIds;
    const std::int32_t before = system->GetChannelCount();
    GeneratorDialog([](QxDialogNew& d, QxDialogNewChannel& kinds) {
        ChooseKind(kinds, "Standard");
        ASSERT_EQ(kinds.ShownKind(), QxNewKind::kStandard);
        QWidget* page = kinds.KindPage(QxNewKind::kStandard);
        ASSERT_NE(page, nullptr);
        qxtest::select(page, S::kShape, qx::ui::item<QComboBox>(page, S::kShape)->findText("Square"));
        for (const auto& [id, text] : {std::pair{S::kDuty, "25"}, {S::kSamples, "1000"}, {S::kAmplitude, "50"}}) {
            qx::ui::setItemText(page, id, text);
            qx::ui::sendCommand(page, id, qx::ui::EN_KILLFOCUS);
        }
        qxtest::click(&d, qx::IDOK);
    });
    ASSERT_EQ(system->GetChannelCount(), before + 1);
    QxChannel* square = GenCard()->GetChannel(0);
    ASSERT_NE(square, nullptr) << "the waveform feeds the first output";
    EXPECT_NE(display->FindTrace(square), nullptr) << "a trace of the generator display";
    ASSERT_TRUE(Settled(square));
    // The display counts samples: its left bar shows no sample rate (the
    // waveform's period is no rate of the board).
    qxtest::grab(display);
    ASSERT_TRUE(qxtest::spinUntil([&] { return display->GetShownSamplePeriod() > 0.0; }));
    ASSERT_NE(display->GetChildFrame(), nullptr);
    ASSERT_NE(display->GetChildFrame()->LeftBar(), nullptr);
    EXPECT_EQ(display->GetChildFrame()->LeftBar()->GetSamplePeriod(), 0.0);
    // A square of duty 25 %, half amplitude: 750 samples low, 250 high, the
    // generator inverting.
    std::vector<std::uint16_t> expected(750, 2047 + 1000);
    expected.insert(expected.end(), 250, 2047 - 1000);
    ASSERT_EQ(Codes(square), expected);

    ASSERT_TRUE(demo->Frame()->routeMainCommand(kCmdOneShot));
    EXPECT_EQ(Vram(), expected);
    EXPECT_EQ(Board().state, 2) << "running";
    ASSERT_TRUE(demo->Frame()->routeMainCommand(kCmdStop));
    EXPECT_EQ(Board().state, 0);
}

TEST_F(GeneratorEndToEnd, PredefinedSignalFileFromTheNewDialogReachesTheBoard)
{
    namespace P = QxNewAwgPredefinedIds;
    const std::filesystem::path file = std::filesystem::current_path() / "e2e-wave.sig";
    qxtest::WriteSignalFile(file, 1, 1000);  // codes (i * 37) % 2048 - 1024
    const std::int32_t before = system->GetChannelCount();
    GeneratorDialog([&](QxDialogNew& d, QxDialogNewChannel& kinds) {
        ChooseKind(kinds, "Predefined");
        auto* page = dynamic_cast<QxDialogNewAwgPredefined*>(kinds.KindPage(QxNewKind::kPredefined));
        ASSERT_NE(page, nullptr);
        qxtest::expectModal([&](QDialog& open) {
            auto& dialog = dynamic_cast<QxSigOpenDialog&>(open);
            dialog.fileDialog()->selectFile(QString::fromStdString(file.string()));
            static_cast<QDialog*>(dialog.fileDialog())->accept();
        });
        qxtest::click(page, P::kSelect);
        EXPECT_EQ(page->FileName().toStdString(), file.string());
        qx::ui::setItemText(page, P::kAmplitude, "50");
        qx::ui::sendCommand(page, P::kAmplitude, qx::ui::EN_KILLFOCUS);
        qxtest::click(&d, qx::IDOK);
    });
    ASSERT_EQ(system->GetChannelCount(), before + 1);
    QxChannel* wave = GenCard()->GetChannel(0);
    ASSERT_NE(wave, nullptr);
    ASSERT_TRUE(Settled(wave));
    // The file's codes at half amplitude.
    std::vector<std::int32_t> expected;
    for (std::int32_t i = 0; i < 1000; ++i)
        expected.push_back(((i * 37) % 2048 - 1024) / 2);
    EXPECT_EQ(Samples(wave), expected);

    ASSERT_TRUE(demo->Frame()->routeMainCommand(kCmdOneShot));
    EXPECT_EQ(Vram(), Codes(wave));
    std::filesystem::remove(file);
}

// A signal file dropped on the generator system's display becomes a
// generator waveform of its first record (offset 0, full amplitude) that
// feeds an output, which its Out page names, and reaches the board; a file
// that is no signal file adds nothing.
TEST_F(GeneratorEndToEnd, ASignalFileDroppedOnTheGeneratorDisplayBecomesAWaveform)
{
    const std::filesystem::path dir = qxtest::freshDir("gen-drop");
    const std::filesystem::path file = dir / "dropped.sig", other = dir / "notes.txt";
    qxtest::WriteSignalFile(file, 2, 600);  // codes (i * 37) % 2048 - 1024
    std::ofstream(other) << "not a signal file";
    QxChildFrm* frame = display->GetChildFrame();
    ASSERT_NE(frame, nullptr);
    demo->Frame()->activateFrame(frame);
    const std::int32_t before = system->GetChannelCount();
    const auto drop = [&](const std::filesystem::path& path) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(frame, &enter);
        QDropEvent e(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(frame, &e);
    };
    qxtest::messages().expect(qx::IDOK, "notes.txt");
    drop(other);
    EXPECT_EQ(system->GetChannelCount(), before);

    // Out 01 reads "None" before the drop.
    QxSystemPrprtBar* bar = demo->Frame()->SystemsPrprtBar()->FindBar(system);
    ASSERT_NE(bar, nullptr);
    ASSERT_FALSE(bar->OutputPages().empty());
    auto* out = dynamic_cast<QxGenChannelPage*>(bar->OutputPages().at(0)->Widget());
    ASSERT_NE(out, nullptr);
    auto* source = qx::ui::item<QComboBox>(out, QxGenOutputPageIds::kSource);
    ASSERT_EQ(source->currentText(), "None");

    drop(file);
    ASSERT_EQ(system->GetChannelCount(), before + 1);
    QxChannel* wave = system->GetChannelAt(before);
    // The output page names the channel output 1 plays now.
    EXPECT_EQ(out->Source(), wave);
    EXPECT_EQ(source->currentText().toStdString(), wave->GetDisplayName(false));
    QxGenBuffer* buffer = BufferOf(wave);
    ASSERT_NE(buffer, nullptr) << "a generator waveform, not a file channel";
    const QxGenWaveformInfo info = buffer->GetDescription();
    EXPECT_EQ(info.waveformType, kWaveformFile);
    EXPECT_EQ(info.waveformFile, file.string());
    EXPECT_EQ(info.offset, 0.0);
    EXPECT_EQ(info.amplitude, 1.0);
    EXPECT_NE(display->FindTrace(wave), nullptr);
    EXPECT_EQ(GenCard()->GetChannel(0), wave);
    ASSERT_TRUE(Settled(wave));
    std::vector<std::int32_t> expected;
    for (std::int32_t i = 0; i < 600; ++i)
        expected.push_back((i * 37) % 2048 - 1024);
    EXPECT_EQ(Samples(wave), expected);

    ASSERT_TRUE(demo->Frame()->routeMainCommand(kCmdOneShot));
    EXPECT_EQ(Vram(), Codes(wave));
}

// Several equation segments made in the generator's dialog: every one is
// published (each evaluated from X = 0 and scaled by the largest magnitude
// of all: X over 1000 samples rises to full scale, 1 and 0.5 are a
// thousandth and half of one, -X over 300 falls to 30 % of full scale), and
// the display draws every one once its window covers the waveform (Trigger
// Left Align; with the trigger centred the last one starts at the right
// edge).
TEST_F(GeneratorEndToEnd, EveryEquationSegmentIsPublishedAndDrawn)
{
    GeneratorDialog([&](QxDialogNew& d, QxDialogNewChannel& kinds) {
        auto* page = dynamic_cast<QxDialogNewAwgFormula*>(kinds.KindPage(QxNewKind::kEquation));
        ASSERT_NE(page, nullptr);
        const char* segments[][2] = {{"1000", "X"}, {"500", "1"}, {"1000", "0.5"}, {"300", "-X"}};
        for (int row = 1; row <= 4; ++row) {
            EditCell(page->Grid(), row, 1, segments[row - 1][0]);
            EditCell(page->Grid(), row, 2, segments[row - 1][1]);
        }
        qxtest::click(&d, qx::IDOK);
    });
    QxChannel* wave = GenCard()->GetChannel(0);
    ASSERT_NE(wave, nullptr);
    ASSERT_TRUE(Settled(wave));
    const std::vector<std::int32_t> samples = Samples(wave);
    ASSERT_EQ(samples.size(), 2800u);
    const auto code = [](double y) { return static_cast<std::int32_t>(std::trunc(-2000.0 * y / 999.0)); };
    const std::pair<int, double> expected[] = {{0, 0},      {999, 999},  {1000, 1}, {1499, 1},
                                               {1500, 0.5}, {2499, 0.5}, {2500, 0}, {2799, -299}};
    for (const auto& [i, y] : expected)
        EXPECT_EQ(samples[std::size_t(i)], code(y)) << "sample " << i;

    ASSERT_TRUE(demo->Frame()->routeMainCommand(kCmdTriggerLeftAlign));
    ASSERT_GE(display->GetEndTime(), 2800 * 1e-8);
    QImage screen(display->GetClientWidth(), display->GetClientHeight(), QImage::Format_RGB32);
    {
        QPainter p(&screen);
        display->OnDraw(p);
    }
    const QRgb colour = qx::colorFromOle(wave->GetColor()).rgb();
    // The zero row: the row the trace's colour fills most (the zero line
    // and the two small levels).
    int zero = 0, most = -1;
    for (int y = 0; y < screen.height(); ++y) {
        int n = 0;
        for (int x = 0; x < screen.width(); ++x)
            n += screen.pixel(x, y) == colour ? 1 : 0;
        if (n > most)
            std::tie(most, zero) = std::tie(n, y);
    }
    // The farthest the trace gets from the zero row over the columns of
    // samples first .. last.
    const auto reach = [&](int first, int last) {
        int far = 0;
        for (int x = display->Time().TimeToX(first * 1e-8); x <= display->Time().TimeToX(last * 1e-8); ++x)
            for (int y = 0; y < screen.height(); ++y)
                if (screen.pixel(x, y) == colour)
                    far = std::max(far, std::abs(y - zero));
        return far;
    };
    const int fullScale = reach(950, 990);
    EXPECT_GT(fullScale, 20);
    EXPECT_LE(reach(1050, 2450), 2) << "the levels 1 and 0.5";
    EXPECT_GE(reach(2700, 2790), fullScale / 5) << "the last segment, 29 % of full scale at its end";
}

TEST_F(GeneratorEndToEnd, EquationFileSavedLoadedAndMadeIntoTheWaveform)
{
    namespace E = QxNewAwgFormulaIds;
    const std::filesystem::path first = std::filesystem::current_path() / "e2e-first.egg";
    const std::filesystem::path second = std::filesystem::current_path() / "e2e-second.egg";
    const std::int32_t before = system->GetChannelCount();
    GeneratorDialog([&](QxDialogNew& d, QxDialogNewChannel& kinds) {
        ASSERT_EQ(kinds.ShownKind(), QxNewKind::kEquation) << "the first kind shown";
        auto* page = dynamic_cast<QxDialogNewAwgFormula*>(kinds.KindPage(QxNewKind::kEquation));
        ASSERT_NE(page, nullptr);
        CMSFlexGrid* grid = page->Grid();
        EditCell(grid, 1, 1, "1000");
        EditCell(grid, 1, 2, "sin(2*Pi*X/1000)");
        EditCell(grid, 2, 1, "Until_( 1500 )");
        EditCell(grid, 2, 2, "0");
        ASSERT_EQ(grid->GetRows(), 4) << "two segments and the entry row";

        qxtest::dialogs().expectSave(QString::fromStdString(first.string()));
        qxtest::click(page, E::kSave);
        EXPECT_EQ(Bytes(first),
                  "; Equation for Quillscan Generator\r\n\r\n[AWG]\r\n"
                  "1000=sin(2*Pi*X/1000)\r\nUntil_( 1500 )=0\r\n");

        // Loaded back over a changed grid, then saved again: the same bytes.
        EditCell(grid, 1, 2, "X");
        qxtest::dialogs().expectOpen({QString::fromStdString(first.string())});
        qxtest::click(page, E::kLoad);
        ASSERT_EQ(grid->GetRows(), 4);
        qxtest::dialogs().expectSave(QString::fromStdString(second.string()));
        qxtest::click(page, E::kSave);
        EXPECT_EQ(Bytes(second), Bytes(first));

        qxtest::click(&d, qx::IDOK);
    });
    ASSERT_EQ(system->GetChannelCount(), before + 1);
    QxChannel* wave = GenCard()->GetChannel(0);
    ASSERT_NE(wave, nullptr);
    ASSERT_TRUE(Settled(wave));
    // One period of the sine over 1000 samples at full scale (the generator
    // inverts), then 500 samples of 0.
    const std::vector<std::int32_t> samples = Samples(wave);
    ASSERT_EQ(samples.size(), 1500u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double y = i < 1000 ? -2000.0 * std::sin(2.0 * M_PI * static_cast<double>(i) / 1000.0) : 0.0;
        ASSERT_NEAR(samples[i], y, 1.0) << "sample " << i;
    }

    ASSERT_TRUE(demo->Frame()->routeMainCommand(kCmdOneShot));
    EXPECT_EQ(Vram(), Codes(wave));
    std::filesystem::remove(first);
    std::filesystem::remove(second);
}

}  // namespace

// Tools > SubChannel with the generator system's display active: the New
// dialog's Sub Channel page cuts a piece of a waveform (by default from the
// trigger to 100 samples after it) into a channel of the generator system, which
// an output plays once the user chooses it on the output's page.
TEST_F(GeneratorEndToEnd, SubChannelCutsAPieceOfAWaveformThatAnOutputPlays)
{
    QxChannel* sine = AddWaveform(kShapeSine, 1600);
    ASSERT_TRUE(Settled(sine));
    const std::vector<std::int32_t> whole = Samples(sine);
    ASSERT_EQ(whole.size(), 1600u);
    const std::int32_t before = system->GetChannelCount();
    ASSERT_TRUE(demo->Frame()->ActivateSystemDisplay(system->GetSystemName()));
    qxtest::expectModal([&](QDialog& d) {
        auto* dialog = dynamic_cast<QxDialogNew*>(&d);
        ASSERT_NE(dialog, nullptr);
        ASSERT_NE(dialog->ChannelPage(), nullptr);
        QWidget* page = dialog->ChannelPage()->KindPage(QxNewKind::kSubChannel);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(qx::ui::itemText(page, QxNewSubIds::kSource).toStdString(), sine->GetDisplayName(false));
        qxtest::click(&d, qx::IDOK);
    });
    ASSERT_TRUE(demo->Frame()->routeMainCommand(kCmdNewSubChannel));
    EXPECT_EQ(qxtest::pendingModals(), 0u);
    ASSERT_EQ(system->GetChannelCount(), before + 1);
    QxChannel* piece = system->GetChannelAt(before);
    EXPECT_EQ(piece->GetType(), kQxChannelSub);
    EXPECT_NE(display->FindTrace(piece), nullptr);
    // The trigger sample and the 100 after it.
    ASSERT_TRUE(qxtest::spinUntil([&] { return Samples(piece).size() == 101; }));
    EXPECT_EQ(Samples(piece), std::vector<std::int32_t>(whole.begin(), whole.begin() + 101));

    // Out 01 plays the piece.
    QxSystemPrprtBar* bar = demo->Frame()->SystemsPrprtBar()->FindBar(system);
    ASSERT_NE(bar, nullptr);
    auto* out = dynamic_cast<QxGenChannelPage*>(bar->OutputPages().at(0)->Widget());
    ASSERT_NE(out, nullptr);
    auto* sources = qx::ui::item<QComboBox>(out, QxGenOutputPageIds::kSource);
    const int at = sources->findText(QString::fromStdString(piece->GetDisplayName(false)));
    ASSERT_GE(at, 0);
    qxtest::select(out, QxGenOutputPageIds::kSource, at);
    EXPECT_EQ(GenCard()->GetChannel(0), piece);
    ASSERT_TRUE(demo->Frame()->routeMainCommand(kCmdOneShot));
    // The first board loads whole pairs of samples: 100 of the 101.
    std::vector<std::uint16_t> played = Codes(piece);
    played.resize(played.size() & ~std::size_t{1});
    EXPECT_EQ(Vram(), played);
    ASSERT_TRUE(demo->Frame()->routeMainCommand(kCmdStop));
}
