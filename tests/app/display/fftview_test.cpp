// The spectrum view and its traces: adding, graphics matched to traces by
// position, hiding and showing, the commands, span and centre, the update
// hints and the view's lifetime.
#include <QApplication>
#include <thread>

#include "app/model/systemsinks.h"
#include "platform/ui/command.h"
#include "tests/app/display/fft_fixture.h"
#include "tests/app/display/fft_standin.h"

namespace spectrumtest {
namespace {

// A generator card: enough to make a system a generator system.
class GenCard final : public IQxGenSystemCard {
public:
    std::string GetName() const override { return "Generator"; }
    // The card keeps a bare pointer and owns nothing, so a test that attaches it has to take the
    // system down before the card goes out of scope.
    void AttachToSystem(QxSystem* s) override { m_system = s; }
    QxSystem* GetSystem() const override { return m_system; }
    // No outputs, which fits GetOutputChannel answering null for any index.
    std::int32_t GetOutputCount() const override { return 0; }
    QxChannel* GetOutputChannel(std::int32_t) const override { return nullptr; }
    void SetOutputChannel(std::int32_t, QxChannel*) override {}
    bool IsGenerating() const override { return false; }
    void SetGenerating(bool) override {}
    void DownloadAndGenerate() override {}
    GenControl* GetBoardControl() override { return nullptr; }

private:
    QxSystem* m_system = nullptr;
};

// What a command's update handler left in the recorder. The tests read check as 0 or 1.
struct ItemState {
    bool enabled;
    int check;
};
// Goes through runUpdate and not runCommand, so a test can ask for an item's state between two
// commands without issuing one. A fresh recorder is made per call, so no state carries over from
// an earlier question.
ItemState Update(QxAxView& view, std::uint32_t id)
{
    qx::ui::RecordingCmdUI ui(id);
    view.runUpdate(ui);
    return {ui.enabled, ui.check};
}

// Reads the colour from the result object the graphic draws, not from the trace or its channel, so
// it shows whether a colour really arrived there. It asks for no lock itself, which lets a test
// call it while another holder has the buffer.
OLE_COLOR ColourOf(CAxTrace* t)
{
    OLE_COLOR c = 0;
    ResultOf(t)->get_Color(&c);
    return c;
}

TEST_F(SpectrumTest, ATraceIsAddedOnceWithItsBarItsColourAndItsShownBuffer)
{
    QxChannel* a = AddFileChannel(256);
    // The spectrum object copies the source's colour: the trace shows the
    // channel's display colour instead.
    a->GetBuffer()->SetColor(0x123456);
    OpenView();
    // Taken after the view is open, so refreshes made by opening it are not counted as the
    // trace's.
    const int pagesBefore = ui->pageRefreshes;
    CAxTrace* t = Add(a);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ui->traceBars.made, 1);
    EXPECT_GT(ui->pageRefreshes, pagesBefore);
    EXPECT_EQ(system->GetLiveTraceCount(), 0);  // a file channel is not live

    // The answer has to be queued before the second Add, which raises the message box.
    qxtest::messages().expect(qx::IDOK);
    // A duplicate channel gives null, and the checks below show that neither the trace count nor
    // the number of trace bars moves.
    EXPECT_EQ(Add(a), nullptr);
    ASSERT_EQ(qxtest::messages().shown().size(), 1u);
    EXPECT_EQ(qxtest::messages().shown()[0].text.toStdString(),
              a->GetDisplayName(false) + " is already in target window: " + a->GetDescription() +
                  " !\nSelect another channel or target window.");
    EXPECT_EQ(view->GetTraceCount(), 1u);
    EXPECT_EQ(ui->traceBars.made, 1);

    Compute(t);
    Deliver();
    EXPECT_EQ(ColourOf(t), a->GetColor());
    // The list holds the spectrum buffer of the trace, not the source buffer of its channel.
    EXPECT_EQ(view->GetShownBuffers(), std::vector<IDirectTarnBuffer*>{t->GetFFTBuffer()});
    EXPECT_EQ(system->GetShownBufferCount(*view), 1u);
    // The computed spectrum is drawn in the trace's colour.
    EXPECT_GT(CountColour(Picture(), a->GetColor()), 50);
    EXPECT_GE(ui->traceBars.hideUpdates, 1);  // the trace page's pending notice
}

TEST_F(SpectrumTest, GraphicsHoldTheTracesResultObjectsByPosition)
{
    QxChannel* a = AddFileChannel(256);
    QxChannel* b = AddFileChannel(512);
    QxChannel* u = AddUnavailableChannel();
    OpenView();
    CAxTrace* t1 = Add(a);
    CAxTrace* t2 = Add(b);
    CAxTrace* t3 = Add(u);
    Compute(t1);
    Compute(t2);
    Settle();
    // Three graphics although the third trace was not computed here: a trace without data still
    // takes its place, hidden, so that later positions keep matching.
    ASSERT_EQ(GraphicCount(), 3);
    EXPECT_EQ(GraphicBuffer(1).get(), ResultOf(t1));
    EXPECT_EQ(GraphicBuffer(2).get(), ResultOf(t2));
    EXPECT_EQ(GraphicBuffer(3).get(), ResultOf(t3));
    EXPECT_EQ(GraphicVisible(1), 1);
    EXPECT_EQ(GraphicVisible(3), 0);  // its channel is not available
    // The hidden third trace has a graphic but is left out of the shown buffers, so the two counts
    // differ: 3 graphics, 2 shown.
    EXPECT_EQ(view->GetShownBuffers(), (std::vector<IDirectTarnBuffer*>{t1->GetFFTBuffer(), t2->GetFFTBuffer()}));
    EXPECT_EQ(system->GetShownBufferCount(*view), 2u);

    // A buffer held by a worker keeps its graphic's buffer; one more pass
    // follows once it is free.
    t2->SetVisible(false, false);
    {
        ExclusiveHolder busy(*t2->GetFFTBuffer());
        // A pass that meets a busy buffer still reports success. It skips that graphic and leaves
        // a retry scheduled, which is checked below.
        ASSERT_TRUE(view->RunPass());
        EXPECT_EQ(GraphicBuffer(2).get(), ResultOf(t2));
        EXPECT_EQ(GraphicVisible(2), 1);  // not touched this pass
    }
    // Read after the holder's block has ended, so the growth seen after Settle comes from passes
    // made with the buffer free again.
    const int passes = view->PassCount();
    EXPECT_TRUE(view->IsRetryScheduled());
    Settle();
    EXPECT_GT(view->PassCount(), passes);
    EXPECT_EQ(GraphicVisible(2), 0);

    // Trace 1 goes: trace 2's object is at graphic 1 from the next pass on.
    view->RemoveTrace(t1);
    Settle();
    ASSERT_EQ(view->GetTraceCount(), 2u);
    ASSERT_EQ(GraphicCount(), 2);
    EXPECT_EQ(GraphicBuffer(1).get(), ResultOf(t2));
    EXPECT_EQ(GraphicBuffer(2).get(), ResultOf(t3));
    EXPECT_EQ(ui->traceBars.destroyed, 1);
    // Two traces are left, so removing one does not close the frame.
    EXPECT_NE(frame, nullptr);
}

TEST_F(SpectrumTest, HidingDetachesItsCursorsAndReFitsOnlyWhenTheExtentsDiffer)
{
    QxChannel* a = AddFileChannel(256);
    QxChannel* b = AddFileChannel(300);
    OpenView();
    CAxTrace* t1 = Add(a);
    CAxTrace* t2 = Add(b);
    Compute(t1);
    Compute(t2);
    Settle();
    const CAxTraceletDriver d = view->Driver();
    qx::ComPtr<ITarnGraphic> g1;
    ASSERT_EQ(Graphics()->get_Item(1, g1.put()), S_OK);
    // Cursors are counted from 0 here and graphics from 1: this puts cursor 0 on the graphic of
    // t1, the trace hidden below.
    d.EnableCursor(0, 1, g1.get());
    auto cursor = d.GetCursor(0).as<ITraceletCursor>();
    ASSERT_TRUE(cursor);
    // Asks the control anew on each call with an empty pointer, so a graphic found earlier cannot
    // be mistaken for a current one.
    const auto attached = [&] {
        qx::ComPtr<ITarnGraphic> g;
        cursor->get_Graphic(g.put());
        return g.get() != nullptr;
    };
    ASSERT_TRUE(attached());

    // Both spectra cover 0 to 500 kHz: hiding one leaves the user's zoom.
    view->SetHorizontalSpan(100000);
    // The span as the control took it is kept for the comparison after hiding. The request itself
    // is checked to within 1, the unchanged zoom to within 1e-6.
    const double zoomed = view->GetHorizontalSpan();
    ASSERT_NEAR(zoomed, 100000, 1);
    view->HideTrace(t1);
    EXPECT_FALSE(attached());
    EXPECT_NEAR(view->GetHorizontalSpan(), zoomed, 1e-6);
    view->ShowTrace(t1);
    EXPECT_FALSE(attached());  // not attached again

    // With extents that differ (another sample rate), hiding re-fits.
    t2->SetSource(nullptr);
    // Declared outside the block because the trace is added after the block's file objects are
    // gone.
    QxChannel* slow = nullptr;
    {
        const auto path = dir / "slow.sig";
        // The file is written at the usual rate, loaded, given a longer duration and saved over
        // itself. This must be finished before the channel opens the path, or the channel would
        // read the old duration.
        WriteSineFile(path, 256);
        // Twice the sample period: the spectrum ends at 250 kHz.
        qx::ComPtr<ITarnBuffer> buf;
        ASSERT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, buf.putVoid()),
                  S_OK);
        ASSERT_EQ(buf->Load(qx::Bstr::fromUtf8(path.string()).get(), 0, kAll, kAll, kAll), S_OK);
        // 4096 samples at 1 µs last 4.096 ms. Doubled to 8.192 ms they come to 500 kHz, and half
        // of that is the 250 kHz end of the spectrum.
        buf->put_Finish(kSamples * 2 * kPeriod);
        ASSERT_EQ(buf->SaveAs(qx::Bstr::fromUtf8(path.string()).get()), S_OK);
        auto c = std::make_unique<QxChannel>(system.get(), path.string(), 1, kAll, kAll, kAll);
        c->SetNumber(system->GetChannelCount() + 1);
        // Waits at most ten seconds for the first version of the data, so the channel is not added
        // before it has something to compute from.
        ASSERT_TRUE(c->GetBuffer()->RequestVersion(1)->wait(std::chrono::seconds(10)).acquired());
        ASSERT_TRUE(system->AddChannel(c.get(), QxSystem::NoDisplay(), false));
        // The pointer is given up after AddChannel has succeeded. An assertion that fails earlier
        // returns from the test with the channel still owned, and so deleted, here.
        slow = c.release();
    }
    // Leaves one trace that ends at 500 kHz and one that ends at 250 kHz, the differing extents
    // this half of the test needs.
    view->RemoveTrace(t2);
    CAxTrace* t3 = Add(slow);
    Compute(t3);
    Settle();
    ASSERT_EQ(view->GetTraceCount(), 2u);
    double f1 = 0, f3 = 0;
    ResultOf(t1)->get_Finish(&f1);
    ResultOf(t3)->get_Finish(&f3);
    // Makes sure the extents really differ: 500 kHz against 1.5 times 250 kHz, which is 375 kHz.
    // Without this the re-fit below could fail for a reason that has nothing to do with hiding.
    ASSERT_GT(f1, f3 * 1.5);
    view->SetHorizontalSpan(100000);
    ASSERT_NEAR(view->GetHorizontalSpan(), 100000, 1);
    view->HideTrace(t1);
    // Over 400 kHz although the trace still shown ends at 250 kHz: the fit takes in the hidden
    // graphic's extent as well.
    EXPECT_GT(view->GetHorizontalSpan(), 400000);  // the collection's window again
}

TEST_F(SpectrumTest, ASpectrumWhoseBandChangesIsFittedAgain)
{
    // A channel without samples yet (as a card channel before its first
    // capture): its spectrum has no band, the window no width.
    QxChannel* c = AddUnavailableChannel();
    OpenView();
    CAxTrace* t = Add(c);
    Settle();
    ASSERT_EQ(GraphicCount(), 1);
    // Written as "not greater" so that a span that is not a number passes too; a plain less-than
    // would fail for it.
    EXPECT_FALSE(view->GetHorizontalSpan() > 1000.0);

    // Its first samples: 4096 at 1 µs.
    IDirectQuillscanBuffer& source = *c->GetBuffer();
    // Held over the whole rebuild, so a calculation cannot read a buffer whose size, times and
    // samples do not agree yet.
    ASSERT_TRUE(source.Lock(kQxLockExclusive, qx::kInfinite));
    ITarnBuffer* object = source.GetBufferObject();
    ASSERT_EQ(object->CreateEmpty(dtInt32, kSamples), S_OK);
    object->put_Start(0.0);
    // 4096 samples over 4.096 ms are 1 MHz, so the spectrum reaches 500 kHz, the span expected
    // below.
    object->put_Finish(kSamples * kPeriod);
    object->put_Min(-1.0);
    object->put_Max(1.0);
    object->put_SampleBits(12);
    std::intptr_t data = 0;
    // Fetched after CreateEmpty, because that call makes the storage the pointer leads to.
    object->get_Data(&data);
    // A ramp of 0, 200 up to 1400 that repeats every 8 samples. It stays inside the signed range
    // of 12 bits, which ends at 2047.
    for (int i = 0; i < kSamples; ++i)
        reinterpret_cast<std::int32_t*>(data)[i] = (i % 8) * 200;
    // Has to come before Compute, since the calculation needs the source that is locked here.
    source.Unlock(kQxLockExclusive);
    Compute(t);
    Settle();
    EXPECT_NEAR(view->GetHorizontalSpan(), 500000.0, 1e-3);

    // The same band again: the user's zoom stays.
    view->SetHorizontalSpan(100000);
    // New data with an unchanged band. What brings a re-fit is the change of the band, not the
    // arrival of a result.
    Compute(t);
    Settle();
    EXPECT_NEAR(view->GetHorizontalSpan(), 100000.0, 1e-3);
}

// --- Commands -----------------------------------------------------------------

TEST_F(SpectrumTest, ZoomCommandsStepTheMouseModeAndCheckTheirItems)
{
    OpenView();
    // Zoom in switches between normal and zoom. Zoom out steps from zoom to normal, from normal to
    // dragging, and stays there when asked again.
    const struct {
        std::int32_t before;
        std::uint32_t command;
        std::int32_t after;
    } rows[] = {
        {ModeNormal, kCmdZoomIn, ModeZoom},
        {ModeZoom, kCmdZoomIn, ModeNormal},
        {ModeNormal, kCmdZoomOut, ModeDragScreen},
        {ModeZoom, kCmdZoomOut, ModeNormal},
        {ModeDragScreen, kCmdZoomOut, ModeDragScreen},
    };
    for (const auto& r : rows) {
        // Set on the control directly, so a row does not depend on where the row before it ended.
        view->Driver().SetMouseMode(r.before);
        view->runCommand(r.command);
        EXPECT_EQ(view->Driver().GetMouseMode(), r.after) << r.before << " " << r.command;
        // Both items follow the one mouse mode, so at most one of them is checked, and neither in
        // normal mode.
        EXPECT_EQ(Update(*view, kCmdZoomIn).check, r.after == ModeZoom ? 1 : 0);
        EXPECT_EQ(Update(*view, kCmdZoomOut).check, r.after == ModeDragScreen ? 1 : 0);
    }
}

TEST_F(SpectrumTest, CursorCommandsToggleAndTrackModeNeedsBoth)
{
    QxChannel* a = AddFileChannel(256);
    OpenView();
    Compute(Add(a));
    Settle();
    EXPECT_FALSE(Update(*view, kCmdTrackMode).enabled);
    view->runCommand(kCmdCursor1);
    EXPECT_EQ(Update(*view, kCmdCursor1).check, 1);
    EXPECT_EQ(Update(*view, kCmdCursor2).check, 0);
    EXPECT_FALSE(Update(*view, kCmdTrackMode).enabled);
    view->runCommand(kCmdCursor2);
    EXPECT_TRUE(Update(*view, kCmdTrackMode).enabled);
    view->runCommand(kCmdTrackMode);
    EXPECT_EQ(Update(*view, kCmdTrackMode).check, 1);
    // Switches the first cursor off while the second stays on, which is enough to disable track
    // mode.
    view->runCommand(kCmdCursor1);
    EXPECT_EQ(Update(*view, kCmdCursor1).check, 0);
    EXPECT_FALSE(Update(*view, kCmdTrackMode).enabled);
    EXPECT_EQ(Update(*view, kCmdTrackMode).check, 0);  // hiding a cursor ends track mode
}

TEST_F(SpectrumTest, OverdrawAndEraseTellTheControlInOrder)
{
    OpenView(CLSID_StandInTracelet);
    ASSERT_TRUE(view->HasControl());
    EXPECT_TRUE(Update(*view, kCmdOverdrawMode).enabled);
    // Erasing needs accumulated drawing, so its item stays disabled until overdraw is on.
    EXPECT_FALSE(Update(*view, kCmdEraseDisplay).enabled);
    StandInLog().clear();
    view->runCommand(kCmdOverdrawMode);
    EXPECT_EQ(view->GetPersistenceMode(), -1);
    EXPECT_EQ(Update(*view, kCmdOverdrawMode).check, 1);
    ASSERT_TRUE(Update(*view, kCmdEraseDisplay).enabled);
    EXPECT_EQ(StandInLog(), std::vector<std::string>{"persist -1"});

    StandInLog().clear();
    view->runCommand(kCmdEraseDisplay);
    // The paint has to fall between the two mode changes: it is the one drawing made with
    // persistence off, and it replaces what had accumulated. The second change resumes overdraw.
    EXPECT_EQ(StandInLog(), (std::vector<std::string>{"persist 0", "paint", "persist -1"}));
    EXPECT_EQ(view->GetPersistenceMode(), -1);

    StandInLog().clear();
    view->runCommand(kCmdOverdrawMode);
    EXPECT_EQ(StandInLog(), std::vector<std::string>{"persist 0"});
    EXPECT_EQ(Update(*view, kCmdOverdrawMode).check, 0);

    // A generator system has neither.
    GenCard gen;
    system->AttachGenCard(&gen);
    EXPECT_FALSE(Update(*view, kCmdOverdrawMode).enabled);
    view->runCommand(kCmdOverdrawMode);  // the route would not reach it; the view refuses nothing itself
    // The command above ran in spite of the disabled item and toggled overdraw from its off state,
    // so it is the generator system and not the mode that disables erasing here.
    EXPECT_FALSE(Update(*view, kCmdEraseDisplay).enabled);
    // The view and then the system are taken down by hand because the system was given a pointer
    // to the local card, which is destroyed when this body ends, before the fixture.
    CloseFrame();
    system.reset();
}

TEST_F(SpectrumTest, EraseClearsAccumulatedSpectraOnceAndKeepsAccumulating)
{
    OpenView();
    // Grid lines would cover green pixels where they cross the trace and disturb the counts.
    view->SetGridVisible(false);
    // One spectrum whose level the test sets, drawn by the control itself.
    std::vector<std::int32_t> codes(256, 1500);
    qx::ComPtr<ITarnBuffer> buffer;
    ASSERT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, buffer.putVoid()),
              S_OK);
    buffer->CreateEmpty(dtInt32, 256);
    buffer->put_Start(0);
    buffer->put_Finish(1000);
    buffer->put_Min(-1.0);
    buffer->put_Max(1.0);
    buffer->put_SampleBits(12);
    qx::ComPtr<ITarnGraphic> g;
    // Added straight to the control's collection without a trace, so the view's passes have no
    // trace to match it with and the test alone sets its level.
    ASSERT_EQ(Graphics()->Add(buffer.get(), g.put()), S_OK);
    g->put_Color(0x00FF00);
    const auto level = [&](std::int32_t code) {
        std::intptr_t data = 0;
        buffer->get_Data(&data);
        std::fill(reinterpret_cast<std::int32_t*>(data), reinterpret_cast<std::int32_t*>(data) + 256, code);
        // The samples are written behind the object's back through the raw pointer, so it has to
        // be told that they changed.
        buffer->BufferChanged();
    };
    const auto green = [&] { return CountColour(Picture(), 0x00FF00); };
    view->runCommand(kCmdOverdrawMode);
    // The pixels of one flat line, the unit for the comparisons below. At 300, for example, two
    // accumulated lines must give at least 596 and a cleared picture at most 304.
    const int one = green();
    ASSERT_GT(one, 100);
    level(-1500);
    EXPECT_GE(green(), 2 * one - 4);  // two levels accumulated
    qxtest::clock().advance(5);
    view->runCommand(kCmdEraseDisplay);
    EXPECT_LE(green(), one + 4);  // cleared once
    level(0);
    // The new level differs from the one still on screen, so its line adds to the count. Had
    // erasing left persistence off, the old line would be gone and the count would stay near one
    // line.
    EXPECT_GE(green(), 2 * one - 4);  // and accumulating again
}

// --- Span and centre ----------------------------------------------------------

TEST_F(SpectrumTest, SpanAndCentreStayInsideTheDataWithOneBeepPerClamp)
{
    QxChannel* a = AddFileChannel(256);
    OpenView();
    CAxTrace* t = Add(a, 1024);
    Compute(t);
    Settle();
    double hi = 0;  // the spectrum ends at half the sample rate
    ResultOf(t)->get_Finish(&hi);
    ASSERT_NEAR(hi, 500000.0, 1e-3);
    // Ten steps of the spectrum: 500000 * 10 / 1024 = 4882.8125 Hz. The next value is half of it,
    // 2441.40625 Hz, the nearest a centre may come to either end.
    const double least = hi * 10 / 1024;
    const double m = hi * 5 / 1024;
    // The window over the whole spectrum, then `span` round `centre`.
    const auto start = [&](double span, double centre) {
        // Goes back to the full window so that each case starts alike. The span is set before the
        // centre: with 500 kHz still shown, a centre of 200 kHz would reach below zero and be
        // clamped.
        Graphics()->Revise();
        view->SetHorizontalSpan(span);
        view->SetHorizontalCenter(centre);
        // A failed assertion leaves this lambda, not the test, so the caller carries on with its
        // own checks.
        ASSERT_NEAR(view->GetHorizontalSpan(), span, 1e-3);
        ASSERT_NEAR(view->GetHorizontalCenter(), centre, 1e-3);
    };
    // The span shrinks round its centre. In the first row 2 MHz round 200 kHz is cut at the 500
    // kHz end to 600 kHz, which starts at -100 kHz, and then at zero to 400 kHz: two beeps. In the
    // second, 300 kHz round 400 kHz would end at 550 kHz, so it becomes 200 kHz with one beep.
    const struct {
        double span, centre;  // before
        double askSpan;       // NaN: none asked
        double askCentre;     // NaN: none asked
        double wantSpan, wantCentre;
        int beeps;
    } rows[] = {
        // Wider than the data: fitted to the data's end, then to its start.
        {100000, 200000, 2e6, NAN, 400000, 200000, 2},
        // Past the end only: fitted to the end.
        {100000, 400000, 300000, NAN, 200000, 400000, 1},
        // Below ten steps of the spectrum: ten steps.
        {100000, 200000, 1000, NAN, least, 200000, 1},
        // Inside: as asked.
        {100000, 200000, 50000, NAN, 50000, 200000, 0},
        {100000, 200000, NAN, 300000, 100000, 300000, 0},
        // Not a number: nothing changes.
        {100000, 200000, NAN, NAN, 100000, 200000, 0},
    };
    for (const auto& r : rows) {
        start(r.span, r.centre);
        const int beeps = qxtest::messages().beeps();
        // NaN in one column means that nothing is asked there. The row with NaN in both is the one
        // that really passes it on, along with an infinite span.
        if (std::isnan(r.askSpan) && std::isnan(r.askCentre)) {
            view->SetHorizontalSpan(NAN);
            view->SetHorizontalCenter(NAN);
            view->SetHorizontalSpan(INFINITY);
        }
        if (!std::isnan(r.askSpan))
            view->SetHorizontalSpan(r.askSpan);
        if (!std::isnan(r.askCentre))
            view->SetHorizontalCenter(r.askCentre);
        EXPECT_NEAR(view->GetHorizontalSpan(), r.wantSpan, 1e-3) << r.askSpan << " " << r.askCentre;
        EXPECT_NEAR(view->GetHorizontalCenter(), r.wantCentre, 1e-3) << r.askSpan << " " << r.askCentre;
        EXPECT_EQ(qxtest::messages().beeps() - beeps, r.beeps) << r.askSpan << " " << r.askCentre;
    }

    // A centre too near either end keeps half of the least span inside the
    // data: a beep, and the span then fits there.
    for (const double asked : {100.0, 499900.0}) {
        start(50000, 250000);
        const int beeps = qxtest::messages().beeps();
        view->SetHorizontalCenter(asked);
        // Asked for 100 Hz, the centre goes to 2441.40625 Hz and the window covers 0 to 4882.8125
        // Hz. Asked for 499900 Hz, it goes to 497558.59375 Hz, the same window at the other end.
        EXPECT_NEAR(view->GetHorizontalCenter(), asked < hi / 2 ? m : hi - m, 1e-3) << asked;
        EXPECT_NEAR(view->GetHorizontalSpan(), 2 * m, 1e-3) << asked;
        EXPECT_GE(qxtest::messages().beeps() - beeps, 2) << asked;
    }

    // No shown spectrum: no step to keep, nothing undefined.
    t->SetVisible(false, false);
    start(100000, 200000);
    const int beeps = qxtest::messages().beeps();
    // Far below the ten-step minimum of the rows above, yet taken as asked, because the step comes
    // from a shown spectrum.
    view->SetHorizontalSpan(100);
    EXPECT_NEAR(view->GetHorizontalSpan(), 100, 1e-6);
    // With a span of 100 the window runs from 0 to 100, so it just fits at the start of the data
    // and no clamp beeps.
    view->SetHorizontalCenter(50);
    EXPECT_NEAR(view->GetHorizontalCenter(), 50, 1e-6);
    EXPECT_EQ(qxtest::messages().beeps(), beeps);
}

TEST_F(SpectrumTest, SpanAndCentreOfAnEmptyCollectionChangeNothing)
{
    OpenView();
    // The values are read first and compared exactly afterwards: a request on an empty collection
    // is ignored, not clamped to something near.
    const double span = view->GetHorizontalSpan();
    const double centre = view->GetHorizontalCenter();
    view->SetHorizontalSpan(1000);
    view->SetHorizontalCenter(5);
    EXPECT_EQ(view->GetHorizontalSpan(), span);
    EXPECT_EQ(view->GetHorizontalCenter(), centre);
    EXPECT_EQ(qxtest::messages().beeps(), 0);
}

// --- Hints ----------------------------------------------------------------------

TEST_F(SpectrumTest, ARemovedChannelTakesItsTraceEvenWhenItsBufferCannotBeLocked)
{
    QxChannel* a = AddFileChannel(256);
    QxChannel* b = AddFileChannel(512);
    OpenView();
    CAxTrace* t1 = Add(a);
    CAxTrace* t2 = Add(b);
    Compute(t1);
    Compute(t2);
    Settle();
    ASSERT_EQ(GraphicCount(), 2);
    const CAxTraceletDriver d = view->Driver();
    qx::ComPtr<ITarnGraphic> g1;
    ASSERT_EQ(Graphics()->get_Item(1, g1.put()), S_OK);
    // Puts a cursor on the graphic that is about to go, to see that the removal lets go of it.
    d.EnableCursor(0, 1, g1.get());
    // Its buffer refuses every lock (a stopped buffer).
    t1->GetFFTBuffer()->GetStopEvent()->set();
    system->RemoveChannel(a);
    // Checked without Settle or Deliver in between: the trace and its graphic are gone by the time
    // RemoveChannel returns. Waiting for a lock or a retry would not help, since this buffer
    // refuses them all.
    ASSERT_EQ(view->GetTraceCount(), 1u);
    EXPECT_EQ(view->GetTrace(0), t2);
    ASSERT_EQ(GraphicCount(), 1);
    EXPECT_EQ(GraphicBuffer(1).get(), ResultOf(t2));
    qx::ComPtr<ITarnGraphic> held;
    d.GetCursor(0).as<ITraceletCursor>()->get_Graphic(held.put());
    // A cursor still holding the removed graphic would keep it alive outside the collection.
    EXPECT_EQ(held.get(), nullptr);
}

TEST_F(SpectrumTest, TheLastTraceClosesTheFrameUnlessARestoreReplacesIt)
{
    QxChannel* a = AddFileChannel(256);
    OpenView();
    // Holds for one emptying of the view: the check below finds the flag back at true once the
    // last trace has gone.
    view->SetCloseWhenEmpty(false);
    view->RemoveTrace(Add(a));
    Settle();
    EXPECT_EQ(view->GetTraceCount(), 0u);
    EXPECT_TRUE(view->GetCloseWhenEmpty());
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());

    // The same removal with the flag back at its usual value now closes the frame.
    view->RemoveTrace(Add(a));
    Settle();
    // Qt leaves a deferred deletion to the event loop, so it is flushed by hand before the frame
    // is looked for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frame, nullptr);
}

TEST_F(SpectrumTest, ColourAndRemovalAskedWhileTheBufferIsBusyHappenAtTheNextPass)
{
    QxChannel* a = AddFileChannel(256);
    QxChannel* b = AddFileChannel(512);
    OpenView();
    CAxTrace* t1 = Add(a);
    CAxTrace* t2 = Add(b);
    Compute(t1);
    Compute(t2);
    Settle();
    constexpr std::uint32_t kNew = 0xCC6633;
    // The new colour has to differ from the present one, or the checks below would pass without
    // any change.
    ASSERT_NE(ColourOf(t2), kNew);
    {
        // Both buffers are held, so neither the colour nor the removal can be carried out at once.
        // The two requests have to survive until a later pass.
        ExclusiveHolder busy1(*t1->GetFFTBuffer());
        ExclusiveHolder busy2(*t2->GetFFTBuffer());
        b->SetColor(kNew, true);  // hint 12
        view->RemoveTrace(t1);    // hint 10 to this view
        Deliver();
        EXPECT_EQ(view->GetTraceCount(), 2u);
        EXPECT_NE(ColourOf(t2), kNew);
        // The retry is what carries the postponed requests on. Without it they would wait for some
        // unrelated redraw.
        EXPECT_TRUE(view->IsRetryScheduled());
    }
    Settle();
    ASSERT_EQ(view->GetTraceCount(), 1u);
    EXPECT_EQ(view->GetTrace(0), t2);
    EXPECT_EQ(ColourOf(t2), kNew);
    // Looks at the drawn picture as well, because the colour in the result object alone does not
    // show that the control repainted.
    EXPECT_GT(CountColour(Picture(), kNew), 50);
}

// --- Lifetime ---------------------------------------------------------------------

TEST_F(SpectrumTest, TheTitleFollowsTheWindowNumbers)
{
    OpenView();
    frame->UpdateTitle();
    EXPECT_EQ(frame->windowTitle(), "NoCard:FFT1");
    EXPECT_EQ(view->GetTitle(), "NoCard:FFT1");
    EXPECT_EQ(view->GetShortTitle(), "FFT1");
    // OpenView points the fixture's frame and view at the new window, so the first pair is kept to
    // go back to.
    QPointer<QxAxChildFrm> first = frame;
    QPointer<QxAxView> firstView = view;
    OpenView();  // a second view of the system
    frame->UpdateTitle();
    EXPECT_EQ(frame->windowTitle(), "NoCard:FFT2");
    EXPECT_EQ(ui->titles.back(), "NoCard:FFT2");
    CloseFrame();
    frame = first;
    view = firstView;
    // The first window keeps its number after the second one has closed.
    frame->UpdateTitle();
    EXPECT_EQ(frame->windowTitle(), "NoCard:FFT1");
}

TEST_F(SpectrumTest, AFrameClosedDuringAPrintJobClosesOnceTheJobEnds)
{
    OpenView();
    {
        // The close finds the redraw mutex taken, so the frame stays open and remembers the
        // request as pending.
        qx::MutexLock job(system->GetRedrawMutex());  // a print job of this thread
        frame->close();
        EXPECT_TRUE(frame->IsClosePending());
        Deliver();  // the close asked again at once is refused: no loop
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->isVisible());
        // Lets the time for another attempt pass while the job still holds the mutex: that attempt
        // must be refused as well.
        qxtest::clock().advance(60);
        Deliver();
        ASSERT_NE(frame, nullptr);
    }
    // The mutex is free now, so the next attempt goes through without anyone calling close again.
    qxtest::clock().advance(60);
    Deliver();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frame, nullptr);
}

TEST_F(SpectrumTest, DestroyingTheViewLetsGoOfEverythingInOrder)
{
    QxChannel* a = AddFileChannel(256);
    QxChannel* b = AddFileChannel(512);
    OpenView();
    CAxTrace* t1 = Add(a);
    Add(b);
    Compute(t1);  // its report stays queued
    // A reference of the test's own keeps the control alive past the view, so its connection point
    // can still be asked afterwards.
    qx::ComPtr<IDispatch> control(view->GetControlItem().Dispatch());
    QPointer<QWidget> window = view->GetControlWindow();
    ASSERT_TRUE(control && window);
    qx::ComPtr<IConnectionPoint> point;
    ASSERT_EQ(control.as<IConnectionPointContainer>()->FindConnectionPoint(DIID__DTraceletEvents, point.put()), S_OK);
    // Counts the event sinks connected to the control, up to four. Next hands out each sink with a
    // reference added, which has to be released, or the count itself would keep the view's sink
    // alive.
    const auto sinks = [&] {
        qx::ComPtr<IEnumConnections> e;
        point->EnumConnections(e.put());
        CONNECTDATA cd[4];
        ULONG n = 0;
        e->Next(4, cd, &n);
        for (ULONG i = 0; i < n; ++i)
            cd[i].pUnk->Release();
        return n;
    };
    EXPECT_EQ(sinks(), 1u);
    EXPECT_EQ(ui->viewBarsAdded, 1);

    CloseFrame();
    Deliver();  // the queued report finds no view
    // The control is still alive through the test's reference, so the empty list means that the
    // view disconnected its sink and did not just lose the control.
    EXPECT_EQ(sinks(), 0u);
    EXPECT_EQ(window, nullptr);
    EXPECT_TRUE(system->views().empty());
    EXPECT_EQ(system->GetShownViewCount(), 0u);
    // One bar and one watch removal for each of the two traces, including the one that was not
    // computed here.
    EXPECT_EQ(ui->traceBars.destroyed, 2);
    EXPECT_EQ(ui->watchRemovals, 2);
    EXPECT_EQ(ui->viewBarsRemoved, 1);
    EXPECT_EQ(main->tiles, 1);
}

TEST_F(SpectrumTest, WithoutItsControlTheViewIsEmptyAndHarmless)
{
    // Queued before the view opens, because opening it is what raises the message.
    qxtest::messages().expect(qx::IDOK, "Fatal error: Tracelet ActiveX control was not registered.");
    OpenView(qx::guid("0D3E2A11-9B77-4C6E-8E01-2F5A6B7C8D90"));
    EXPECT_FALSE(view->HasControl());
    EXPECT_EQ(view->GetControlWindow(), nullptr);
    EXPECT_EQ(view->GetBackColor(), 0u);
    EXPECT_EQ(view->GetGridColor(), 0u);
    EXPECT_TRUE(view->GetGridVisible());
    // Without a control the window answers as 0 to 1 in both directions, hence a span of 1 and a
    // centre of 0.5.
    EXPECT_EQ(view->GetHorizontalSpan(), 1.0);
    EXPECT_EQ(view->GetHorizontalCenter(), 0.5);
    EXPECT_EQ(view->GetVerticalMinimum(), 0.0);
    EXPECT_EQ(view->GetVerticalMaximum(), 1.0);
    // Issued without a control, these commands must do nothing. Overdraw is among them, and the
    // persistence mode still reads 0 afterwards.
    for (std::uint32_t id : {kCmdZoomIn, kCmdZoomOut, kCmdFftGrid, kCmdCursor1, kCmdCursor2, kCmdTrackMode,
                             kCmdOverdrawMode, kCmdEraseDisplay})
        view->runCommand(id);
    EXPECT_EQ(view->GetPersistenceMode(), 0);
    // A second initial update must not raise the message again, as one answer was queued above.
    view->onInitialUpdate();  // told once
    QxChannel* a = AddFileChannel(256);
    CAxTrace* t = Add(a);
    // Traces do not depend on the control: one can be added, and a pass still succeeds with
    // nothing to draw on.
    ASSERT_NE(t, nullptr);
    view->HideTrace(t);
    EXPECT_TRUE(t->IsVisible());  // without a control it stays as it is
    EXPECT_TRUE(view->RunPass());
}

}  // namespace
}  // namespace spectrumtest
