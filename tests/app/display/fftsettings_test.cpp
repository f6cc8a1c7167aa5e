// A spectrum view in setups: the keys it saves and their order, a round
// trip into a fresh view, what a restore does with partial, missing and
// damaged values, the counts of saved views and traces, and the defaults.
#include <QMdiArea>
#include <QMdiSubWindow>
#include <cfloat>
#include <cstdint>
#include <map>

#include "app/core/settings.h"
#include "app/display/framegeometry.h"
#include "tests/app/display/fft_fixture.h"
#include "tests/app/display/fft_standin.h"

namespace spectrumtest {
namespace {

// A storage in memory that remembers the order of its writes.
class MapStorage final : public QxPersistentSettingStorage {
public:
    bool Clear() override
    {
        values.clear();
        return true;
    }
    std::string Read(std::string_view section, std::string_view key) override
    {
        auto it = values.find({std::string(section), std::string(key)});
        return it == values.end() ? std::string() : it->second;
    }
    bool Write(std::string_view section, std::string_view key, std::string_view value) override
    {
        order[std::string(section)].push_back(std::string(key));
        values[{std::string(section), std::string(key)}] = value;
        return true;
    }
    bool Exists(std::string_view section, std::string_view key) override { return !Read(section, key).empty(); }
    void BeginUpdate() override {}
    bool EndUpdate() override { return true; }

    std::map<std::pair<std::string, std::string>, std::string> values;
    std::map<std::string, std::vector<std::string>> order;
};

// The restore progress and error report.
class ReportSpy final : public QxRestoreReportSink {
public:
    ReportSpy() { QxRestoreReport::SetSink(this); }
    ~ReportSpy() override { QxRestoreReport::SetSink(nullptr); }
    void ShowProgress(const std::string& line) override { lines.push_back(line); }
    std::int32_t ReportError(const std::string& text, QxCompositeSettingValue*) override
    {
        errors.push_back(text);
        return RestoreThisDefault;
    }
    std::vector<std::string> lines;
    std::vector<std::string> errors;
};

constexpr const char* kView = "Application\\System 00\\FFT View 00";

class SpectrumSettingsTest : public SpectrumTest {
protected:
    // Saves the view into the storage.
    void Save()
    {
        QxSetupConfiguration config("", "Application");
        auto owned = std::make_unique<MapStorage>();
        MapStorage* s = owned.get();
        config.SetStorage(std::move(owned));
        auto* system = new QxCompositeSettingValue("System 00", &config.Root());
        view->SaveSettings(*system, 0);
        ASSERT_TRUE(config.Write());
        stored = s->values;
        order = s->order;
    }
    // The stored values read into a declared tree, restored into the view.
    void Restore()
    {
        config = std::make_unique<QxSetupConfiguration>("", "Application");
        auto owned = std::make_unique<MapStorage>();
        owned->values = stored;
        config->SetStorage(std::move(owned));
        auto* system = new QxCompositeSettingValue("System 00", &config->Root());
        QxAxView::BuildSettingsSchema(*system, 0);
        config->Read();
        view->RestoreSettings(*system, 0);
    }
    void Put(const std::string& section, const std::string& key, const std::string& value)
    {
        stored[{section, key}] = value;
    }
    static std::string Trace(int p)
    {
        return std::string(kView) + "\\FFT Trace " + (p < 10 ? "0" : "") + std::to_string(p);
    }

    // The window the busy-restore tests save and expect back.
    void ZoomSaveAndReopen()
    {
        view->SetVerticalMinimum(-90);
        view->SetVerticalMaximum(-10);
        view->SetHorizontalSpan(100000);
        view->SetHorizontalCenter(200000);
        Save();
        CloseFrame();
        OpenView();
    }
    void ExpectZoomedWindow()
    {
        EXPECT_NEAR(view->GetVerticalMinimum(), -90, 1e-9);
        EXPECT_NEAR(view->GetVerticalMaximum(), -10, 1e-9);
        EXPECT_NEAR(view->GetHorizontalSpan(), 100000, 1e-3);
        EXPECT_NEAR(view->GetHorizontalCenter(), 200000, 1e-3);
    }
    // Restores with the source of channel's spectrum held: that spectrum
    // buffer's first calculation waits for it. Answers whether the buffer
    // was seen busy; the caller lets the source go.
    bool RestoreWithBusySpectrumOf(QxChannel* channel)
    {
        IDirectQuillscanBuffer* source = channel->GetBuffer();
        EXPECT_TRUE(source->Lock(kQxLockExclusive, qx::kInfinite));
        bool busy = false;
        ui->onTraceBar = [&](CAxTrace* trace) {
            if (trace->GetChannel() != channel)
                return;
            // Until the new spectrum buffer's worker holds it, waiting for the source.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!busy && std::chrono::steady_clock::now() < until) {
                if (trace->GetFFTBuffer()->Lock(kQxLockShared, std::chrono::milliseconds::zero()))
                    trace->GetFFTBuffer()->Unlock(kQxLockShared);
                else
                    busy = true;
            }
        };
        Restore();
        ui->onTraceBar = nullptr;
        return busy;
    }

    std::map<std::pair<std::string, std::string>, std::string> stored;
    std::map<std::string, std::vector<std::string>> order;
    std::unique_ptr<QxSetupConfiguration> config;
    ReportSpy report;
};

TEST_F(SpectrumSettingsTest, AViewAndItsTracesComeBackAsSaved)
{
    QxChannel* a = AddFileChannel(256);
    QxChannel* u = AddUnavailableChannel();
    OpenView();
    CAxTrace* t1 = view->AddTrace(a->GetBuffer(), 3, 1, 2048, 16, 4, true);
    CAxTrace* t2 = view->AddTrace(u->GetBuffer(), 5, 0, 1024, 0, 1, false);
    Compute(t1);
    Settle();
    view->SetGridColor(0x00FF00);
    view->SetBackColor(0x202020);
    view->SetGridVisible(false);
    view->runCommand(kCmdOverdrawMode);
    view->SetVerticalMinimum(-90);
    view->SetVerticalMaximum(-10);
    view->SetHorizontalSpan(100000);
    view->SetHorizontalCenter(200000);
    ASSERT_NEAR(view->GetHorizontalCenter(), 200000, 1e-3);
    Save();

    EXPECT_EQ(order[kView],
              (std::vector<std::string>{"Persist", "GridLines", "GridColor", "BackgroundColor", "WindowRect",
                                        "VerticalMinimum", "VerticalMaximum", "HorizontalSpan", "HorizontalCenter"}));
    const std::vector<std::string> traceKeys{"ChannelName",     "NumPoint",          "Offset", "FFT_Type", "WindowType",
                                             "FftAverageCount", "FftRunningAverage", "Visible"};
    EXPECT_EQ(order[Trace(0)], traceKeys);
    EXPECT_EQ(order[Trace(1)], traceKeys);
    const auto value = [&](const std::string& section, const char* key) { return stored[{section, key}]; };
    EXPECT_EQ(value(Trace(0), "Visible"), "1");
    EXPECT_EQ(value(Trace(1), "Visible"), "0");  // its channel is not available
    EXPECT_EQ(value(kView, "Persist"), "-1");
    EXPECT_EQ(t2->GetSize(), 1024);

    // Into a fresh spectrum view of the same system.
    CloseFrame();
    OpenView();
    const int beeps = qxtest::messages().beeps();
    Restore();
    EXPECT_EQ(qxtest::messages().beeps() - beeps, 1);
    ASSERT_EQ(view->GetTraceCount(), 2u);
    CAxTrace* r1 = view->GetTrace(0);
    CAxTrace* r2 = view->GetTrace(1);
    EXPECT_EQ(r1->GetChannel(), a);
    EXPECT_EQ(r1->GetSize(), 2048);
    EXPECT_EQ(r1->GetOffset(), 16);
    EXPECT_EQ(r1->GetFFTType(), 1);
    EXPECT_EQ(r1->GetWindowType(), 3);
    LONG count = 0, running = 0;
    r1->GetFFTBuffer()->GetAverageCount(&count);
    r1->GetFFTBuffer()->GetAverageRunning(&running);
    EXPECT_EQ(count, 4);
    EXPECT_NE(running, 0);
    EXPECT_TRUE(r1->IsVisible());
    EXPECT_FALSE(r2->IsVisible());
    EXPECT_EQ(view->GetGridColor(), 0x00FF00u);
    EXPECT_EQ(view->GetBackColor(), 0x202020u);
    EXPECT_EQ(frame->StatusBar()->PaneColour(), 0x202020u);
    EXPECT_FALSE(view->GetGridVisible());
    EXPECT_EQ(view->GetPersistenceMode(), -1);
    Compute(r1);
    Settle();
    EXPECT_NEAR(view->GetVerticalMinimum(), -90, 1e-9);
    EXPECT_NEAR(view->GetVerticalMaximum(), -10, 1e-9);
    EXPECT_NEAR(view->GetHorizontalSpan(), 100000, 1e-3);
    EXPECT_NEAR(view->GetHorizontalCenter(), 200000, 1e-3);
    EXPECT_TRUE(report.errors.empty());
}

// The restored trace's spectrum buffer is still busy (its first calculation
// waits for its source) when the view keys are applied: the graphic comes
// later, the control fits its window to it, and the restored window still
// wins.
TEST_F(SpectrumSettingsTest, ARestoreWhoseSpectrumIsBusyKeepsTheRestoredWindow)
{
    QxChannel* a = AddFileChannel(256);
    OpenView();
    Compute(view->AddTrace(a->GetBuffer(), 3, 1, 2048, 16, 1, false));
    Settle();
    ZoomSaveAndReopen();

    const bool busy = RestoreWithBusySpectrumOf(a);
    // Saved while the spectrum is still busy: the restored window, not the
    // window of a control without the graphic.
    const auto saved = stored;
    Save();
    const auto number = [&](const char* key) { return std::stod(stored[{kView, key}]); };
    EXPECT_NEAR(number("HorizontalSpan"), 100000, 1e-3);
    EXPECT_NEAR(number("HorizontalCenter"), 200000, 1e-3);
    EXPECT_NEAR(number("VerticalMinimum"), -90, 1e-9);
    stored = saved;
    a->GetBuffer()->Unlock(kQxLockExclusive);
    ASSERT_TRUE(busy) << "the spectrum buffer never computed";
    ASSERT_EQ(view->GetTraceCount(), 1u);
    Compute(view->GetTrace(0));
    Settle();
    ExpectZoomedWindow();
}

// Only the first restored trace's spectrum is busy: the second's graphic
// waits until the first has its own (graphics and traces are matched by
// position), and the restored window still wins over the fit that the
// passes run while it is applied make.
TEST_F(SpectrumSettingsTest, AFirstTraceBusyInARestoreKeepsPositionsAndTheRestoredWindow)
{
    QxChannel* a = AddFileChannel(256);
    QxChannel* b = AddFileChannel(300);
    OpenView();
    Compute(view->AddTrace(a->GetBuffer(), 3, 1, 2048, 16, 1, false));
    Compute(view->AddTrace(b->GetBuffer(), 5, 0, 1024, 0, 1, false));
    Settle();
    ZoomSaveAndReopen();

    const bool busy = RestoreWithBusySpectrumOf(a);
    ASSERT_EQ(view->GetTraceCount(), 2u);
    Compute(view->GetTrace(1));
    for (int i = 0; i < 5; ++i)
        view->RedrawNow();
    EXPECT_EQ(GraphicCount(), 0) << "the second trace's graphic took the first one's place";
    a->GetBuffer()->Unlock(kQxLockExclusive);
    ASSERT_TRUE(busy) << "the spectrum buffer never computed";
    Compute(view->GetTrace(0));
    Settle();
    ASSERT_EQ(GraphicCount(), 2);
    EXPECT_EQ(GraphicBuffer(1).get(), ResultOf(view->GetTrace(0)));
    EXPECT_EQ(GraphicBuffer(2).get(), ResultOf(view->GetTrace(1)));
    ExpectZoomedWindow();
}

// A restored trace whose channel delivers nothing yet has a graphic without
// a band: the window has no width to place the restored span and centre in,
// and a save (a setup saved right after a load, before the first capture)
// writes the restored window, not the control's empty one.
TEST_F(SpectrumSettingsTest, ARestoredSpectrumWithoutABandKeepsTheRestoredWindow)
{
    QxChannel* a = AddFileChannel(256);
    QxChannel* u = AddUnavailableChannel();
    OpenView();
    Compute(view->AddTrace(a->GetBuffer(), 3, 1, 2048, 16, 1, false));
    Settle();
    ZoomSaveAndReopen();
    Put(Trace(0), "ChannelName", u->GetName());

    Restore();
    ASSERT_EQ(view->GetTraceCount(), 1u);
    for (int i = 0; i < 3; ++i)
        view->RedrawNow();
    Settle();
    Save();
    const auto number = [&](const char* key) { return std::stod(stored[{kView, key}]); };
    EXPECT_NEAR(number("HorizontalSpan"), 100000, 1e-3);
    EXPECT_NEAR(number("HorizontalCenter"), 200000, 1e-3);
    EXPECT_NEAR(number("VerticalMinimum"), -90, 1e-9);
    EXPECT_NEAR(number("VerticalMaximum"), -10, 1e-9);
}

// A restored window wider than the spectrum's first band (data taken at a
// lower rate before the restore) is kept inside that band for a while and
// placed whole once a band holds it; a window the user sets meanwhile stays.
TEST_F(SpectrumSettingsTest, ARestoredWindowWaitsForABandThatHoldsItUnlessTheUserSetsOne)
{
    QxChannel* a = AddFileChannel(256);
    OpenView();
    Compute(view->AddTrace(a->GetBuffer(), 3, 1, 2048, 16, 1, false));
    Settle();
    ZoomSaveAndReopen();  // 150 to 250 kHz
    // The channel's samples as taken at another rate, and the spectrum
    // calculated again.
    const auto samplePeriod = [&](double seconds) {
        IDirectQuillscanBuffer* source = a->GetBuffer();
        ASSERT_TRUE(source->Lock(kQxLockExclusive, qx::kInfinite));
        source->GetBufferObject()->put_Finish(kSamples * seconds);
        source->Unlock(kQxLockExclusive);
        if (view->GetTraceCount() > 0) {
            LONG offset = 0;
            view->GetTrace(0)->GetFFTBuffer()->GetOffset(&offset);
            view->GetTrace(0)->GetFFTBuffer()->SetOffset(offset);
        }
    };
    const auto pass = [&] {
        Compute(view->GetTrace(0));
        for (int i = 0; i < 3; ++i)
            view->RedrawNow();
        Settle();
    };
    for (const bool userSetsOne : {false, true}) {
        SCOPED_TRACE(userSetsOne ? "the user sets a window" : "restored window only");
        samplePeriod(8 * kPeriod);  // a band up to 62.5 kHz
        Restore();
        ASSERT_EQ(view->GetTraceCount(), 1u);
        pass();
        EXPECT_LT(view->GetHorizontalSpan(), 62500.0);
        if (userSetsOne)
            view->SetHorizontalSpan(20000);
        const double span = view->GetHorizontalSpan(), centre = view->GetHorizontalCenter();

        samplePeriod(kPeriod);  // a band up to 500 kHz
        pass();
        if (userSetsOne) {
            EXPECT_NEAR(view->GetHorizontalSpan(), span, 1e-3);
            EXPECT_NEAR(view->GetHorizontalCenter(), centre, 1e-3);
        } else {
            ExpectZoomedWindow();
        }
    }
}

TEST_F(SpectrumSettingsTest, PersistenceFromASetupReachesTheControl)
{
    const struct {
        const char* stored;  // null: absent
        std::int32_t before, after;
        std::vector<std::string> told;
    } rows[] = {
        {nullptr, -1, -1, {}},
        {"0", -1, -1, {}},
        {"-1", 0, -1, {"persist -1"}},
    };
    for (const auto& r : rows) {
        OpenView(CLSID_StandInTracelet);
        if (r.before == -1)
            view->runCommand(kCmdOverdrawMode);
        stored.clear();
        Put(kView, "GridLines", "1");
        if (r.stored)
            Put(kView, "Persist", r.stored);
        StandInLog().clear();
        Restore();
        EXPECT_EQ(view->GetPersistenceMode(), r.after) << (r.stored ? r.stored : "absent");
        std::vector<std::string> told;
        for (const auto& line : StandInLog())
            if (line.rfind("persist", 0) == 0)
                told.push_back(line);
        EXPECT_EQ(told, r.told) << (r.stored ? r.stored : "absent");
        CloseFrame();
    }
}

TEST_F(SpectrumSettingsTest, PartialMissingAndDamagedValues)
{
    QxChannel* a = AddFileChannel(256);
    OpenView();
    Compute(Add(a));
    Settle();

    // No trace composites: no traces, the frame stays, one beep.
    Put(kView, "GridLines", "0");
    int beeps = qxtest::messages().beeps();
    Restore();
    Settle();
    EXPECT_EQ(view->GetTraceCount(), 0u);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(qxtest::messages().beeps() - beeps, 1);
    EXPECT_FALSE(view->GetGridVisible());

    // A saved channel that no longer exists is skipped without a message.
    Put(Trace(0), "ChannelName", a->GetDisplayName(false));
    Put(Trace(1), "ChannelName", "Ch 42");
    Restore();
    Settle();
    ASSERT_EQ(view->GetTraceCount(), 1u);
    const double span = view->GetHorizontalSpan();

    // Values that are no numbers: reported, the values as they were.
    Put(kView, "VerticalMinimum", "nan");
    Put(kView, "HorizontalSpan", "inf");
    Restore();
    Settle();
    EXPECT_TRUE(std::isfinite(view->GetVerticalMinimum()));
    EXPECT_LT(view->GetVerticalMinimum(), view->GetVerticalMaximum());
    EXPECT_EQ(view->GetHorizontalSpan(), span);
    EXPECT_EQ(report.errors, (std::vector<std::string>{"FFT View 00 - could not reset HorizontalSpan.",
                                                       "FFT View 00 - could not reset VerticalMinimum."}));

    // The channel shown already: the view's own message, one trace.
    const int dropped = ui->traceBars.destroyed;
    stored.clear();
    Put(Trace(0), "ChannelName", a->GetDisplayName(false));
    Put(Trace(1), "ChannelName", a->GetDisplayName(false));
    qxtest::messages().expect(qx::IDOK, "is already in target window");
    Restore();
    Settle();
    EXPECT_EQ(view->GetTraceCount(), 1u);
    EXPECT_EQ(ui->traceBars.destroyed, dropped + 1);  // the restore replaced it
}

TEST_F(SpectrumSettingsTest, AFrameFromFarOffComesBackInsideTheArea)
{
    OpenView();
    QMdiArea area;
    area.resize(800, 600);
    area.show();
    area.addSubWindow(frame);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    Put(kView, "WindowRect", QxSettingText::FormatRect({5000, 4000, 5400, 4300}));
    Restore();
    const QRect g = frame->geometry();
    const QSize viewport = area.viewport()->size();
    EXPECT_EQ(g.size(), QSize(400, 300));
    EXPECT_EQ(g.right() + 1, viewport.width());
    EXPECT_EQ(g.bottom() + 1, viewport.height());
    const QxRect kept = QxFrameRectOf(view);
    EXPECT_EQ(kept.right - kept.left, 400);
    area.removeSubWindow(frame);

    const struct {
        QxRect in;
        QxRect out;
    } rows[] = {
        {{10, 20, 110, 220}, {10, 20, 110, 220}},      // inside: as it is
        {{-50, -10, 50, 90}, {0, 0, 100, 100}},        // off the top left
        {{700, 500, 900, 700}, {600, 400, 800, 600}},  // off the bottom right
        {{0, 0, 2000, 100}, {0, 0, 800, 100}},         // wider than the area
        {{0, 0, 0, 0}, {0, 0, 800, 600}},              // no size: the area's
        // The 32-bit ends, whose differences do not fit in 32 bits.
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, 800, 600}},
        {{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}, {0, 0, 800, 600}},
        {{INT32_MAX - 10, INT32_MIN, INT32_MAX, INT32_MIN + 20}, {790, 0, 800, 20}},
        {{INT32_MIN, 5, INT32_MIN + 100, 55}, {0, 5, 100, 55}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(QxClampFrameRect(r.in, 800, 600), r.out) << r.in.left << "," << r.in.top;
}

TEST_F(SpectrumSettingsTest, SavedViewsAndTracesAreCountedToTheHighestPresentOne)
{
    QxSetupConfiguration setup("", "Application");
    auto owned = std::make_unique<MapStorage>();
    owned->values[{"Application\\System 00\\FFT View 00", "GridLines"}] = "1";
    owned->values[{"Application\\System 00\\FFT View 03", "GridLines"}] = "1";
    owned->values[{"Application\\System 00\\FFT View 03\\FFT Trace 00", "Visible"}] = "1";
    owned->values[{"Application\\System 00\\FFT View 03\\FFT Trace 60", "Visible"}] = "1";
    owned->values[{"Application\\System 00\\FFT View 03\\FFT Trace 61", "Visible"}] = "1";
    owned->values[{"Application\\System 00\\FFT View 16", "GridLines"}] = "1";
    setup.SetStorage(std::move(owned));
    auto* system = new QxCompositeSettingValue("System 00", &setup.Root());
    QxSpectrumViewSchema schema;
    for (std::int32_t i = 0; i < 16; ++i)
        schema.Declare(*system, i);
    setup.Read();
    EXPECT_EQ(schema.CountSaved(*system), 4);
    EXPECT_EQ(CAxTrace::CountSavedTraces(*system->FindComposite("FFT View 03")), 61);
    EXPECT_EQ(CAxTrace::CountSavedTraces(*system->FindComposite("FFT View 00")), 0);
    EXPECT_EQ(system->FindComposite("FFT View 03")->FindComposite("FFT Trace 61"), nullptr);
    // "StartPos" is declared for restores.
    EXPECT_NE(system->FindComposite("FFT View 00")->FindComposite("FFT Trace 00")->Find("StartPos"), nullptr);
}

TEST_F(SpectrumSettingsTest, DefaultsWithoutAChannelKeepTheViewAndWithOneShowIt)
{
    OpenView();
    view->SetGridColor(0x123456);
    view->SetBackColor(0x654321);
    view->SetGridVisible(false);
    view->runCommand(kCmdOverdrawMode);
    view->RestoreDefaultSettings();
    EXPECT_EQ(view->GetTraceCount(), 0u);
    EXPECT_EQ(view->GetGridColor(), 0x123456u);
    EXPECT_EQ(view->GetBackColor(), 0x654321u);
    EXPECT_FALSE(view->GetGridVisible());
    EXPECT_EQ(view->GetPersistenceMode(), -1);
    EXPECT_TRUE(report.lines.empty());

    QxChannel* a = AddFileChannel(256);
    view->runCommand(kCmdCursor1);
    view->RestoreDefaultSettings();
    ASSERT_EQ(view->GetTraceCount(), 1u);
    CAxTrace* t = view->GetTrace(0);
    EXPECT_EQ(t->GetChannel(), a);
    EXPECT_EQ(t->GetWindowType(), 5);
    EXPECT_EQ(t->GetFFTType(), 0);
    EXPECT_EQ(t->GetSize(), 1024);
    LONG count = 0;
    t->GetFFTBuffer()->GetAverageCount(&count);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(view->Driver().IsCursorEnabled(0));
    EXPECT_TRUE(view->GetGridVisible());
    EXPECT_EQ(view->GetGridColor(), 0xFFFFu);
    EXPECT_EQ(view->GetBackColor(), 0u);
    EXPECT_EQ(view->GetPersistenceMode(), 0);
    std::vector<std::string> want{"Trace: Restoring default value for All"};
    for (int i = 0; i < 7; ++i)
        want.push_back("View: Restoring default value for All");
    EXPECT_EQ(report.lines, want);

    // A composite absent from the setup: its defaults, said twice.
    report.lines.clear();
    stored.clear();
    Restore();
    ASSERT_FALSE(report.lines.empty());
    EXPECT_EQ(report.lines.front(), "FFT View 00: Restoring Restoring default values.");
    EXPECT_EQ(view->GetTraceCount(), 1u);
}

}  // namespace
}  // namespace spectrumtest
