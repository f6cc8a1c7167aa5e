// The spectrum window in the running program on the card emulator: the
// shipped demo setup opens it, Continuous feeds it, cursors, zoom and the
// status bar follow, and a saved setup brings it back; and a spectrum
// window opened as the New dialog's FFT page opens one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "app/core/appprofile.h"
#include "app/display/fftframe.h"
#include "app/display/fftsink.h"
#include "app/display/fftview.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/res/commandids.h"
#include "app/signals/fftbuffer.h"
#include "app/ui/dialogs/printtracedlg.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "platform/gfx/gfx.h"
#include "platform/paths/paths.h"
#include "platform/ui/command.h"
#include "platform/ui/controls.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/gui_test.h"

namespace {

using qxtest::spinUntil;

class SpectrumWindowTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        qxtest::quietDemoProfile();
    }
    static QxSystem* FirstSystem(QxApplication& app)
    {
        const auto docs = app.MainFrame()->docTemplates().at(0)->documents();
        return docs.empty() ? nullptr : dynamic_cast<QxSystem*>(docs[0]);
    }
    static QxAxView* SpectrumOf(QxSystem& system)
    {
        for (qx::ui::View* v : system.views())
            if (auto* s = dynamic_cast<QxAxView*>(v))
                return s;
        return nullptr;
    }
    static void Close(QxApplication& app)
    {
        QxMainFrame* frame = app.MainFrame();
        frame->close();
        EXPECT_TRUE(spinUntil([&] { return !frame->isVisible(); }));
        app.ExitInstance();
    }
};

TEST_F(SpectrumWindowTest, TheDemoSetupsSpectrumWindowFollowsTheCaptureAndComesBackFromASetup)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* frame = app.MainFrame();
    QxSystem* system = FirstSystem(app);
    ASSERT_NE(system, nullptr);
    // The shipped setup's spectra span the card's band once it captured.
    ASSERT_TRUE(frame->routeMainCommand(kCmdOneShot));
    ASSERT_TRUE(spinUntil([&] {
        frame->routeMainCommand(kCmdForceTrigger);
        return system->GetChannelAt(0)->GetBuffer()->HasData();
    }));

    qxtest::dialogs().expectOpen({QDir::current().absoluteFilePath("User/Demo setup.ini")});
    ASSERT_TRUE(frame->routeMainCommand(kCmdLoadSetup));
    // The restore runs in steps from the event loop.
    ASSERT_TRUE(spinUntil([&] { return !app.IsLoadSetupRunning(); }));
    QxAxView* view = SpectrumOf(*system);
    ASSERT_NE(view, nullptr);
    QPointer<QxAxChildFrm> spectrumFrame = view->Frame();
    ASSERT_NE(spectrumFrame, nullptr);
    ASSERT_EQ(view->GetTraceCount(), 2u);
    EXPECT_EQ(spectrumFrame->windowTitle().toStdString(), system->GetSystemName() + ":FFT2");
    EXPECT_EQ(view->GetBackColor(), 0u);
    EXPECT_EQ(view->GetGridColor(), 0xFFFFu);
    // The setup's window has room for the status bar's panes.
    for (const CAxStatusBar::Pane& pane : spectrumFrame->StatusBar()->Panes())
        EXPECT_LE(pane.edge.right(), spectrumFrame->StatusBar()->width()) << pane.text.toStdString();
    const std::int32_t liveBefore = system->GetLiveTraceCount();

    // Continuous: three computed spectra of channel 1.
    CAxTrace* trace = view->GetTrace(0);
    ASSERT_TRUE(frame->routeMainCommand(kCmdContinuous));
    const std::int64_t first = trace->GetFFTBuffer()->GetCurrentVersion();
    std::int64_t last = first;
    int reports = 0;
    ASSERT_TRUE(spinUntil(
        [&] {
            const std::int64_t v = trace->GetFFTBuffer()->GetCurrentVersion();
            if (v != last) {
                last = v;
                ++reports;
            }
            return reports >= 3;
        },
        60000));
    const std::uint32_t colour = static_cast<std::uint32_t>(trace->GetChannel()->GetColor());
    ASSERT_TRUE(spinUntil([&] {
        const QImage img = qxtest::grab(view->GetControlWindow());
        int n = 0;
        const QRgb want = qx::colorFromOle(colour).rgb();
        for (int y = 25; y < img.height() - 60; ++y)
            for (int x = 45; x < img.width() - 25; ++x)
                n += img.pixel(x, y) == want;
        return n > 20;
    }));

    // Cursor 1 in the status bar; Zoom In and a band change the span.
    frame->activateFrame(spectrumFrame);
    CAxStatusBar* bar = spectrumFrame->StatusBar();
    ASSERT_TRUE(frame->routeMainCommand(kCmdCursor1));
    ASSERT_TRUE(spinUntil([&] { return bar->CursorColour(0) == colour; }));
    const QString span = bar->SpanText();
    ASSERT_TRUE(frame->routeMainCommand(kCmdZoomIn));
    QWidget* control = view->GetControlWindow();
    const int y = control->height() / 2;
    QTest::mousePress(control, Qt::LeftButton, Qt::NoModifier, QPoint(control->width() / 3, y));
    QTest::mouseMove(control, QPoint(control->width() / 2, y));
    QTest::mouseRelease(control, Qt::LeftButton, Qt::NoModifier, QPoint(control->width() / 2, y));
    EXPECT_NE(bar->SpanText(), span);
    const double zoomedSpan = view->GetHorizontalSpan();
    ASSERT_TRUE(frame->routeMainCommand(kCmdStop));

    // Saved, closed, loaded again.
    const std::string saved = (qx::settingsDir() / "spectrum.ini").string();
    ASSERT_TRUE(app.SaveConfiguration(saved));
    spectrumFrame->close();
    // The frame goes later (its close hook may have posted it).
    ASSERT_TRUE(spinUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return SpectrumOf(*system) == nullptr;
    }));
    EXPECT_EQ(system->GetLiveTraceCount(), liveBefore - 1);  // channel 1's spectrum gave its count back
    qxtest::dialogs().expectOpen({QString::fromStdString(saved)});
    ASSERT_TRUE(frame->routeMainCommand(kCmdLoadSetup));
    ASSERT_TRUE(spinUntil([&] { return !app.IsLoadSetupRunning(); }));
    view = SpectrumOf(*system);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetTraceCount(), 2u);
    EXPECT_TRUE(view->GetGridVisible());
    EXPECT_EQ(view->GetGridColor(), 0xFFFFu);
    EXPECT_NEAR(view->GetHorizontalSpan(), zoomedSpan, zoomedSpan * 1e-9);
    Close(app);
}

namespace {

// What a spectrum trace shows: how many pixels of the control's window
// carry its channel's colour (its curve; the cursors are drawn in it too),
// and what the status bar's pane of cursor 1 reads, the cursor shown.
struct Shown {
    int pixels = 0;
    QString cursor;
    std::uint32_t cursorColour = 0;
};

Shown ShownBy(QxAxView& view, CAxTrace& trace)
{
    Shown s;
    const QRgb colour = qx::colorFromOle(static_cast<std::uint32_t>(trace.GetChannel()->GetColor())).rgb();
    view.RedrawNow();
    const QImage img = qxtest::grab(view.GetControlWindow());
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            s.pixels += img.pixel(x, y) == colour;
    qx::ui::RecordingCmdUI ui(kCmdCursor1);
    view.runUpdate(ui);
    if (ui.check == 0)
        view.runCommand(kCmdCursor1);
    qxtest::grab(view.GetControlWindow());  // a paint reads the cursor
    CAxStatusBar* bar = view.Frame()->StatusBar();
    s.cursor = bar->CursorText(0);
    s.cursorColour = bar->CursorColour(0);
    view.runCommand(kCmdCursor1);  // hidden again: it never counts as curve
    return s;
}

}  // namespace

// A spectrum averaged over blocks of 4 captures shows nothing of a block
// still collecting: no curve, no spectrum in its result, no level at its
// cursor, no new version; the complete average is drawn. So on a fresh
// trace, and on the same trace brought back by a setup.
TEST_F(SpectrumWindowTest, ABlockAveragedSpectrumShowsNothingUntilItsAverageIsComplete)
{
    qxtest::DemoApp demo;
    ASSERT_TRUE(demo.Started());
    QxMainFrame* frame = demo.Frame();
    QxSystem* system = demo.System();
    QxChannel* ch1 = system->GetChannelAt(0);
    ASSERT_TRUE(demo.FirstCaptureShown());
    ASSERT_TRUE(demo.WaitIdle());

    // The captures a trace's spectrum object took (its source's versions).
    const auto took = [&](CAxTrace& trace) {
        const std::vector<std::int64_t> stamps = trace.GetFFTBuffer()->GetSourceStamps();
        return stamps.size() == 1 && stamps[0] == trace.GetSource()->GetCurrentVersion();
    };
    // While the block collects the trace shows nothing; then its average.
    // A block holds 4 spectra, each of a new version of the source: the
    // first of the capture held, and maybe a second of the same capture
    // read again for the window's first frame; so it is complete with the
    // third or the fourth capture, never before the third.
    const auto averageOfFour = [&](QxAxView& view, CAxTrace& trace) {
        QxFFTBuffer& fft = *trace.GetFFTBuffer();
        const std::int64_t version = fft.GetCurrentVersion();
        int capture = 1;
        for (;; ++capture) {
            if (capture > 1) {
                ASSERT_TRUE(demo.OneShot());
            }
            ASSERT_TRUE(spinUntil([&] { return !fft.IsRerunPending() && took(trace); })) << capture;
            if (fft.GetCurrentVersion() != version)
                break;
            ASSERT_LT(capture, 4);
            LONG size = -1;
            fft.GetBufferObject()->get_Size(&size);
            EXPECT_EQ(size, 0) << capture;
            const Shown s = ShownBy(view, trace);
            EXPECT_EQ(s.pixels, 0) << capture;
            EXPECT_FALSE(s.cursor.isEmpty()) << capture;
            EXPECT_FALSE(s.cursor.contains("dB")) << s.cursor.toStdString();
            EXPECT_EQ(s.cursorColour, CAxSink::kUnreadableColour) << capture;
        }
        EXPECT_GE(capture, 3);
        ASSERT_TRUE(spinUntil([&] { return ShownBy(view, trace).pixels > 20; }));
        const Shown s = ShownBy(view, trace);
        EXPECT_TRUE(s.cursor.endsWith(" dB")) << s.cursor.toStdString();
        EXPECT_FALSE(s.cursor.contains(",0.00 dB")) << s.cursor.toStdString();
        EXPECT_EQ(s.cursorColour, static_cast<std::uint32_t>(trace.GetChannel()->GetColor()));
    };

    // A fresh trace of channel 1: its first spectrum is of the capture held.
    QxAxView* view = frame->OpenSpectrumView(nullptr);
    ASSERT_NE(view, nullptr);
    CAxTrace* trace = view->AddTrace(ch1->GetBuffer(), fft_Hanning, fft_dBfs, 1024, 0, 4, false);
    ASSERT_NE(trace, nullptr);
    ASSERT_NO_FATAL_FAILURE(averageOfFour(*view, *trace));

    // Saved and loaded again while stopped: the trace comes back with its
    // average of 4, fresh.
    const std::string saved = (qx::settingsDir() / "average4.ini").string();
    ASSERT_TRUE(demo.App().SaveConfiguration(saved));
    qxtest::dialogs().expectOpen({QString::fromStdString(saved)});
    ASSERT_TRUE(frame->routeMainCommand(kCmdLoadSetup));
    ASSERT_TRUE(spinUntil([&] { return !demo.App().IsLoadSetupRunning(); }));
    view = SpectrumOf(*system);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetTraceCount(), 1u);
    trace = view->GetTrace(0);
    LONG count = 0;
    trace->GetFFTBuffer()->GetAverageCount(&count);
    ASSERT_EQ(count, 4);
    ASSERT_NO_FATAL_FAILURE(averageOfFour(*view, *trace));
}

TEST_F(SpectrumWindowTest, TheFftPagesWayOpensAWindowAndAddsTraces)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* frame = app.MainFrame();
    QxSystem* system = FirstSystem(app);
    ASSERT_NE(system, nullptr);
    const std::int32_t live = system->GetLiveTraceCount();

    QxAxView* view = frame->OpenSpectrumView(nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetSystem(), system);
    EXPECT_EQ(frame->activeView(), static_cast<qx::ui::View*>(view));
    QxChannel* in1 = system->GetChannelAt(0);
    CAxTrace* t = view->AddTrace(in1->GetBuffer(), 5, 0, 1024, 0, 1, false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetWindowType(), 5);
    EXPECT_EQ(t->GetSize(), 1024);
    EXPECT_EQ(system->GetLiveTraceCount(), live + 1);  // a card channel counts
    EXPECT_EQ(system->GetShownBufferCount(*view), 1u);
    view->HideTrace(t);
    EXPECT_EQ(system->GetLiveTraceCount(), live);
    EXPECT_EQ(system->GetShownBufferCount(*view), 0u);

    // A system name that no display carries: "Command failed." and nothing.
    const std::size_t frames = frame->frames().size();
    qxtest::messages().expect(qx::IDOK, "Command failed.");
    const std::string unknown = "NoSuchCard";
    EXPECT_EQ(frame->OpenSpectrumView(&unknown), nullptr);
    EXPECT_EQ(frame->frames().size(), frames);
    Close(app);
}

// "Print Trace Colors" of a spectrum window in the running program: offered
// once a colour page was printed, it lists the window's traces and changes
// the print colour of the chosen one.
TEST_F(SpectrumWindowTest, PrintTraceColorsListsTheSpectrumTracesAndSetsTheirPrintColour)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* frame = app.MainFrame();
    QxSystem* system = FirstSystem(app);
    ASSERT_NE(system, nullptr);
    QxAxView* view = frame->OpenSpectrumView(nullptr);
    ASSERT_NE(view, nullptr);
    QxChannel* in1 = system->GetChannelAt(0);
    QxChannel* in2 = system->GetChannelAt(1);
    ASSERT_NE(view->AddTrace(in1->GetBuffer(), 5, 0, 1024, 0, 1, false), nullptr);
    ASSERT_NE(view->AddTrace(in2->GetBuffer(), 5, 0, 1024, 0, 1, false), nullptr);

    const auto enabled = [&] {
        qx::ui::RecordingCmdUI ui(kCmdPrintTraceColors);
        view->runUpdate(ui);
        return ui.enabled;
    };
    EXPECT_FALSE(enabled());  // nothing printed in colour yet
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString((qx::settingsDir() / "colours.pdf").string()));
    printer.setColorMode(QPrinter::Color);
    ASSERT_TRUE(view->PrintTo(printer));
    ASSERT_TRUE(enabled());

    std::vector<std::string> rows;
    qxtest::expectModal([&](QDialog& d) {
        auto* dlg = dynamic_cast<QxPrintTraceDlg*>(&d);
        ASSERT_NE(dlg, nullptr);
        for (int i = 0; i < dlg->List()->RowCount(); ++i)
            rows.push_back(dlg->List()->topLevelItem(i)->text(0).toStdString());
        ASSERT_EQ(dlg->List()->RowCount(), 2);
        dlg->List()->topLevelItem(1)->setSelected(true);
        qxtest::dialogs().expectColor(QColor(0x10, 0x20, 0x30));
        qx::ui::item<QPushButton>(dlg, QxPrintTraceIds::kChange)->click();
        qx::ui::item<QPushButton>(dlg, QxPrintTraceIds::kContinue)->click();
    });
    view->runCommand(kCmdPrintTraceColors);
    EXPECT_EQ(qxtest::pendingModals(), 0u);
    EXPECT_EQ(rows, (std::vector<std::string>{in1->GetDisplayName(false), in2->GetDisplayName(false)}));
    EXPECT_EQ(in2->GetPrintColor(), 0x00302010);
    Close(app);
}

// Paint events of a widget (the control's window: its own paint draws the
// spectra).
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* root) : m_root(root) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int Count() const { return m_count; }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && o->isWidgetType() && m_root && o == m_root)
            ++m_count;
        return false;
    }

private:
    QPointer<QWidget> m_root;
    int m_count = 0;
};

// Opened as a user opens it (Tools > FFT..., OK) and fed by Continuous, a
// spectrum window repaints when its data or a setting changes, and only
// then: a stopped system's window runs no pass and paints nothing.
TEST_F(SpectrumWindowTest, ASpectrumWindowPaintsOnlyWhatChanged)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* frame = app.MainFrame();
    QxSystem* system = FirstSystem(app);
    ASSERT_NE(system, nullptr);
    qxtest::expectModal([](QDialog& d) { qx::ui::item<QPushButton>(&d, qx::IDOK)->click(); });
    ASSERT_TRUE(frame->routeMainCommand(kCmdNewFft));
    EXPECT_EQ(qxtest::pendingModals(), 0u);
    QxAxView* view = SpectrumOf(*system);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetTraceCount(), 1u);
    QxFFTBuffer* fft = view->GetTrace(0)->GetFFTBuffer();
    ASSERT_NE(view->GetControlWindow(), nullptr);
    const PaintCounter paints(view->GetControlWindow());

    // Continuous: no more paints of the control than spectra came in (and
    // a few for the first one's band and fit).
    ASSERT_TRUE(frame->routeMainCommand(kCmdContinuous));
    ASSERT_TRUE(spinUntil([&] { return fft->GetCurrentVersion() > 0; }, 60000));
    ASSERT_TRUE(spinUntil([&] { return !view->IsPassPosted(); }));
    // The spectra are counted by versions: on a loaded machine two may come
    // between two looks.
    const int livePaints = paints.Count();
    const std::int64_t first = fft->GetCurrentVersion();
    ASSERT_TRUE(spinUntil([&] { return fft->GetCurrentVersion() >= first + 20; }, 60000));
    const int painted = paints.Count() - livePaints;
    const std::int64_t spectra = fft->GetCurrentVersion() - first;
    EXPECT_GT(painted, 0);
    EXPECT_LE(painted, spectra + 4);

    // Stopped, once the last capture's spectrum is in and passed: a second
    // without any pass or paint.
    ASSERT_TRUE(frame->routeMainCommand(kCmdStop));
    IDirectQuillscanControl* control = system->GetCard()->GetControl();
    ASSERT_TRUE(spinUntil([&] { return !control->IsCapturing() && !system->IsBusy(); }));
    IDirectQuillscanBuffer* source = view->GetTrace(0)->GetSource();
    // The refresh thread painted that frame once it asks for the next one.
    ASSERT_TRUE(spinUntil([&] {
        return fft->GetCurrentVersion() == source->GetCurrentVersion() &&
               system->GetFrameCounter() > static_cast<std::uint64_t>(fft->GetCurrentVersion()) &&
               !view->IsPassPosted();
    }));
    const int passes = view->PassCount();
    const int stoppedPaints = paints.Count();
    const std::int64_t version = fft->GetCurrentVersion();
    QTest::qWait(1000);
    EXPECT_EQ(fft->GetCurrentVersion(), version);
    EXPECT_EQ(view->PassCount(), passes);
    EXPECT_EQ(paints.Count(), stoppedPaints);

    // A setting (the grid) paints once more, and the window is idle again.
    const int changed = view->ChangedPassCount();
    ASSERT_TRUE(frame->routeMainCommand(kCmdFftGrid));
    ASSERT_TRUE(spinUntil([&] { return paints.Count() > stoppedPaints; }));
    EXPECT_EQ(view->ChangedPassCount(), changed + 1);
    ASSERT_TRUE(spinUntil([&] { return !view->IsPassPosted(); }));
    const int afterGrid = paints.Count();
    const int passesAfterGrid = view->PassCount();
    QTest::qWait(300);
    EXPECT_EQ(view->PassCount(), passesAfterGrid);
    EXPECT_EQ(paints.Count(), afterGrid);
    Close(app);
}

}  // namespace
