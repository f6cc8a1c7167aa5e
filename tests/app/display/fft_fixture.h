#pragma once
// A spectrum window on a system without card: file channels over sine
// signal files written by the test, a frame holding a spectrum view with the
// real display control (or a recording stand-in), the system's user
// interface and main window as spies, and helpers that let a spectrum
// buffer compute (a version asked as the refresh thread asks it, awaited
// with a watchdog) and deliver the queued reports and passes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/display/fftframe.h"
#include "app/display/fftsink.h"
#include "app/display/fftview.h"
#include "app/model/appcontext.h"
#include "app/model/channel.h"
#include "app/model/modelsinks.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/model/tracecolors.h"
#include "app/signals/fftbuffer.h"
#include "components/include/bufcore_core.h"
#include "displaycontrol/include/tracelet.h"
#include "platform/com/dispatch.h"
#include "platform/com/object.h"
#include "platform/gfx/gfx.h"
#include "platform/paths/paths.h"
#include "platform/sync/sync.h"
#include "tests/app/model/support/fake_buffer.h"
#include "tests/support/gui_test.h"

namespace spectrumtest {

constexpr std::int32_t kAll = 2147483647;
// Sample period of the test's signal files: 1 µs, so spectra run to 500 kHz.
constexpr double kPeriod = 1e-6;
constexpr int kSamples = 4096;

// A signal file of 4096 samples (12 bits, +-1 V) of a sine with `cycles`
// periods over the record.
inline void WriteSineFile(const std::filesystem::path& path, int cycles, double amplitude = 1500.0)
{
    qx::ComPtr<ITarnBuffer> b;
    ASSERT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, b.putVoid()),
              S_OK);
    b->put_Type(dtInt32);
    b->put_SampleBits(12);
    b->put_Min(-1.0);
    b->put_Max(1.0);
    b->put_Start(0.0);
    b->put_Finish(kSamples * kPeriod);
    b->put_Resolution(2048);
    b->put_Records(1);
    b->put_Size(kSamples);
    std::intptr_t base = 0;
    b->get_BaseData(&base);
    ASSERT_NE(base, 0);
    const double pi = std::acos(-1.0);
    for (int i = 0; i < kSamples; ++i)
        reinterpret_cast<std::int32_t*>(base)[i] =
            static_cast<std::int32_t>(std::lround(amplitude * std::sin(2.0 * pi * cycles * i / kSamples)));
    ASSERT_EQ(b->SaveAs(qx::Bstr::fromUtf8(path.string()).get()), S_OK);
}

// The bar of a spectrum trace: what reached it.
struct BarLog {
    int made = 0;
    int destroyed = 0;
    int refreshes = 0;
    int pageUpdates = 0;
    int hideUpdates = 0;
};

class SpyBar final : public IQxChannelPropertyBar {
public:
    SpyBar(BarLog& log, bool page) : m_log(log), m_page(page) { ++m_log.made; }
    ~SpyBar() override { ++m_log.destroyed; }
    void Refresh() override { ++m_log.refreshes; }
    void SetInvertCheck(bool) override {}
    void RefreshDisplayPage() override {}
    bool HasTracePage() override { return m_page; }
    void UpdateFromTrace() override { ++m_log.pageUpdates; }
    void PostHideUpdate() override { ++m_log.hideUpdates; }

private:
    BarLog& m_log;
    bool m_page;
};

// The system's user interface: that of `context` while it lives.
class SpyUi final : public IQxSystemUiSink {
public:
    explicit SpyUi(QxAppContext& context) : m_context(context), m_previous(context.SystemUi())
    {
        m_context.SetSystemUi(this);
    }
    ~SpyUi() override { m_context.SetSystemUi(m_previous); }
    SpyUi(const SpyUi&) = delete;
    SpyUi& operator=(const SpyUi&) = delete;

    std::unique_ptr<IQxChannelPropertyBar> CreateChannelBar(QxChannel*) override
    {
        return std::make_unique<SpyBar>(channelBars, false);
    }
    std::unique_ptr<IQxChannelPropertyBar> CreateChannelBar(CAxTrace* trace) override
    {
        if (onTraceBar)
            onTraceBar(trace);
        return std::make_unique<SpyBar>(traceBars, tracePages);
    }
    qx::ui::View* GetActiveView() override { return activeView; }
    void ShowView(qx::ui::View*) override { ++shownViews; }
    void SelectViewBars(qx::ui::View*) override {}
    void AddViewBar(qx::ui::View*) override { ++viewBarsAdded; }
    void RemoveViewBar(qx::ui::View*) override { ++viewBarsRemoved; }
    void UpdateViewTitle(qx::ui::View*, const std::string& title) override { titles.push_back(title); }
    void UpdateViewPages(qx::ui::View*) override { ++pageRefreshes; }
    void RemoveBufferEntries(ITarnBuffer*) override { ++watchRemovals; }
    bool HasPrintTraceColorsDialog() override { return printColorsDialog; }
    void ShowPrintTraceColors(qx::ui::View*) override { ++printColorsShown; }

    BarLog channelBars;
    BarLog traceBars;
    // Called as a trace is added, before the view hands its graphic over.
    std::function<void(CAxTrace*)> onTraceBar;
    bool tracePages = true;
    qx::ui::View* activeView = nullptr;
    int shownViews = 0;
    int viewBarsAdded = 0;
    int viewBarsRemoved = 0;
    std::vector<std::string> titles;
    int pageRefreshes = 0;
    int watchRemovals = 0;
    bool printColorsDialog = false;
    int printColorsShown = 0;

private:
    QxAppContext& m_context;
    IQxSystemUiSink* m_previous;
};

// The main window as the model reaches it: that of `context` while it lives.
class SpyMainFrame final : public IQxMainFrameSink {
public:
    explicit SpyMainFrame(QxAppContext& context) : m_context(context), m_previous(context.MainFrame())
    {
        m_context.SetMainFrame(this);
    }
    ~SpyMainFrame() override { m_context.SetMainFrame(m_previous); }
    SpyMainFrame(const SpyMainFrame&) = delete;
    SpyMainFrame& operator=(const SpyMainFrame&) = delete;
    IQxDisplay* GetActiveDisplay() override { return nullptr; }
    void RefreshChannelsBar() override {}
    void FillSuperResCombo() override {}
    std::uint32_t GetMaxSuperResFactor() override { return 1; }
    void TileVertically() override { ++tiles; }
    void PostInfoViewRefresh() override { ++infoRefreshes; }

    int tiles = 0;
    int infoRefreshes = 0;

private:
    QxAppContext& m_context;
    IQxMainFrameSink* m_previous;
};

// Holds a buffer's lock exclusively on a thread of its own until released
// (the lock belongs to its thread, so the test's thread cannot hold it).
class ExclusiveHolder {
public:
    explicit ExclusiveHolder(IDirectQuillscanBuffer& buffer)
        : m_held(qx::Event::create(qx::Event::Reset::Manual)), m_release(qx::Event::create(qx::Event::Reset::Manual))
    {
        m_thread = std::thread([this, &buffer] {
            m_ok = buffer.Lock(kQxLockExclusive, qx::kInfinite);
            m_held->set();
            m_release->wait(std::chrono::seconds(30));
            if (m_ok)
                buffer.Unlock(kQxLockExclusive);
        });
        EXPECT_TRUE(m_held->wait(std::chrono::seconds(10)).acquired());
        EXPECT_TRUE(m_ok);
    }
    ~ExclusiveHolder() { Release(); }
    void Release()
    {
        m_release->set();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::shared_ptr<qx::Event> m_held;
    std::shared_ptr<qx::Event> m_release;
    std::thread m_thread;
    bool m_ok = false;
};

// The spectrum buffer's result object, which a trace's graphic shows.
inline ITarnBuffer* ResultOf(CAxTrace* t) { return t->GetFFTBuffer()->GetBufferObject(); }

class SpectrumTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        qxtest::GuiTest::SetUp();
        dir = qx::makeTempDir("spectrum");
        ui = std::make_unique<SpyUi>(context);
        main = std::make_unique<SpyMainFrame>(context);
        system = std::make_unique<QxSystem>(&context);
    }
    void TearDown() override
    {
        CloseFrame();
        system.reset();
        fakes.clear();
        main.reset();
        ui.reset();
        QxResetTraceColors();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        qxtest::GuiTest::TearDown();
    }

    // A file channel of the system: a sine of `cycles` periods per record.
    QxChannel* AddFileChannel(int cycles)
    {
        const auto path = dir / ("s" + std::to_string(fileCount++) + ".sig");
        WriteSineFile(path, cycles);
        auto c = std::make_unique<QxChannel>(system.get(), path.string(), 1, kAll, kAll, kAll);
        c->SetNumber(system->GetChannelCount() + 1);
        EXPECT_TRUE(c->GetBuffer()->RequestVersion(1)->wait(std::chrono::seconds(10)).acquired());
        EXPECT_TRUE(system->AddChannel(c.get(), QxSystem::NoDisplay(), false));
        return c.release();  // the system owns it
    }
    // A channel that delivers nothing (no file, no source, no card): it is
    // not available.
    QxChannel* AddUnavailableChannel()
    {
        fakes.push_back(std::make_unique<qxtest::FakeBuffer>());
        auto c = std::make_unique<QxChannel>();
        c->SetBuffer(fakes.back().get());
        c->SetNumber(system->GetChannelCount() + 1);
        EXPECT_FALSE(c->IsActive());
        EXPECT_TRUE(system->AddChannel(c.get(), QxSystem::NoDisplay(), false));
        return c.release();  // the system owns it, the fixture its buffer
    }

    // A spectrum frame on the system, as the spectrum template makes it.
    QxAxView* OpenView(const CLSID& clsid = CLSID_Tracelet)
    {
        frame = new QxAxChildFrm;
        auto* v = new QxAxView(system.get());
        v->SetControlClassId(clsid);
        system->AttachView(v);
        frame->setView(v);
        frame->resize(720, 480);
        frame->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frame.data()));
        v->onInitialUpdate();
        view = v;
        return v;
    }
    void CloseFrame()
    {
        delete frame.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The trace's spectrum, as the refresh thread asks for it.
    void Compute(CAxTrace* trace)
    {
        ASSERT_TRUE(trace);
        auto ready = trace->GetFFTBuffer()->RequestVersion(++version);
        ASSERT_TRUE(ready->wait(std::chrono::seconds(20)).acquired()) << "no spectrum in time";
    }
    // Queued reports, coalesced passes and posted closes.
    static void Deliver()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents();
    }
    // Delivers and lets the passes that waited for a busy buffer run (the
    // test's clock), until none waits. A spectrum worker may hold its buffer
    // for a while on a loaded machine: the retries go on for up to 20 s.
    void Settle()
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 20000) {
            Deliver();
            if (!view || !view->IsRetryScheduled())
                return;
            qxtest::clock().advance(20);
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "a spectrum buffer stays busy";
    }

    CAxTrace* Add(QxChannel* channel, std::int32_t points = 1024, std::int32_t window = 5)
    {
        return view->AddTrace(channel->GetBuffer(), window, 0, points, 0, 1, false);
    }

    ITarnGraphics* Graphics()
    {
        graphics = view->Driver().GetGraphics();
        return graphics.get();
    }
    LONG GraphicCount()
    {
        LONG n = 0;
        if (ITarnGraphics* g = Graphics())
            g->get_Count(&n);
        return n;
    }
    qx::ComPtr<ITarnBuffer> GraphicBuffer(LONG index)
    {
        qx::ComPtr<ITarnGraphic> g;
        qx::ComPtr<ITarnBuffer> b;
        if (Graphics() && SUCCEEDED(Graphics()->get_Item(index, g.put())) && g)
            g->get_Buffer(b.put());
        return b;
    }
    LONG GraphicVisible(LONG index)
    {
        qx::ComPtr<ITarnGraphic> g;
        LONG v = -5;
        if (Graphics() && SUCCEEDED(Graphics()->get_Item(index, g.put())) && g)
            g->get_Visible(&v);
        return v;
    }
    QImage Picture() { return qxtest::grab(view->GetControlWindow()); }
    static int CountColour(const QImage& img, std::uint32_t ole)
    {
        const QRgb want = qx::colorFromOle(ole).rgb();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixel(x, y) == want;
        return n;
    }

    std::filesystem::path dir;
    QxAppContext context;
    std::unique_ptr<SpyUi> ui;
    std::unique_ptr<SpyMainFrame> main;
    std::vector<std::unique_ptr<qxtest::FakeBuffer>> fakes;
    std::unique_ptr<QxSystem> system;
    QPointer<QxAxChildFrm> frame;
    QPointer<QxAxView> view;
    qx::ComPtr<ITarnGraphics> graphics;
    std::int64_t version = 100;
    int fileCount = 0;
};

}  // namespace spectrumtest
