#include "tests/app/ui/support/demo_app.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "app/core/appprofile.h"
#include "app/display/scopedisplay.h"
#include "app/model/card.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/res/commandids.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/frame/mainframe.h"
#include "hardware/cardemu/mockcard_testing.h"

namespace qxtest {

void quietDemoProfile()
{
    QxAppProfile::SetRegistryKey("Tarnwell");
    QxAppProfile::SetProfileName("Quillscan");
    QxAppProfile::WriteProfileString("Application", "ShowDemoOpenDialog", "false");
}

DemoApp::DemoApp(std::vector<std::string> args, bool offerNotice) : m_app(std::make_unique<QxApplication>())
{
    quietDemoProfile();
    if (offerNotice)
        QxAppProfile::WriteProfileString("Application", "ShowDemoOpenDialog", "true");
    m_started = m_app->InitInstance(args);
}

QPoint emptyPoint(QxDisplay& display)
{
    for (int y = 20; y < display.GetClientHeight() - 20; y += 7)
        if (display.HitTest(40, y).code == QxDisplay::kHitNone)
            return {40, y};
    return {};
}

namespace {

// The emulator is loaded by the driver switcher, privately: found by name.
void forceEmulatorRandom(int value)
{
    if (void* lib = dlopen("libmockcard.so", RTLD_NOW | RTLD_NOLOAD)) {
        if (auto force = reinterpret_cast<qx_mockcard_force_random_fn>(dlsym(lib, "qx_mockcard_force_random")))
            force(value);
        dlclose(lib);
    }
}

}  // namespace

void DemoApp::NoiseFree()
{
    forceEmulatorRandom(16383);
    m_noiseFree = true;
}

DemoApp::~DemoApp()
{
    if (QxMainFrame* frame = Frame()) {
        frame->close();
        EXPECT_TRUE(spinUntil([frame] { return !frame->isVisible(); }));
    }
    if (m_noiseFree)
        forceEmulatorRandom(-1);
    m_app->ExitInstance();
}

QxMainFrame* DemoApp::Frame() const { return m_started ? m_app->MainFrame() : nullptr; }

QxSystem* DemoApp::System() const
{
    QxMainFrame* frame = Frame();
    if (!frame || frame->docTemplates().empty())
        return nullptr;
    const auto docs = frame->docTemplates()[0]->documents();
    return docs.empty() ? nullptr : dynamic_cast<QxSystem*>(docs[0]);
}

QxSystem* DemoApp::GeneratorSystem() const
{
    QxMainFrame* frame = Frame();
    if (!frame || frame->docTemplates().empty())
        return nullptr;
    for (qx::ui::Document* d : frame->docTemplates()[0]->documents())
        if (auto* s = dynamic_cast<QxSystem*>(d); s && s->GetGenCard())
            return s;
    return nullptr;
}

QxCard* DemoApp::Card() const
{
    QxSystem* s = System();
    return s ? s->GetCard() : nullptr;
}

QxDisplay* DemoApp::Display() const
{
    if (QxMainFrame* frame = Frame())
        for (qx::ui::ChildFrame* f : frame->frames())
            if (auto* v = dynamic_cast<QxDisplay*>(f->viewWidget()))
                return v;
    return nullptr;
}

QxSystemPrprtBar* DemoApp::SystemBar() const
{
    QxMainFrame* frame = Frame();
    return frame && frame->SystemsPrprtBar() ? frame->SystemsPrprtBar()->FindBar(System()) : nullptr;
}

bool DemoApp::OneShot(int ms)
{
    QxDisplay* view = Display();
    QxMainFrame* frame = Frame();
    if (!view || !frame)
        return false;
    // A capture still running (the start-up's) ends first. Then the
    // capture is in once the first card channel answered a newer version
    // (its data came from the card), and a paint follows. The control's
    // data-ready event tells nothing here: the display's next frame asks
    // the next version at once and resets it.
    if (!WaitIdle(ms))
        return false;
    QxCardBuffer* first = Card()->GetControl()->GetChannelBuffer(0);
    if (!first)
        return false;
    const std::int64_t answered = first->GetAnsweredVersion();
    const int before = view->DataPaints();
    if (!frame->routeMainCommand(kCmdOneShot))
        return false;
    // A re-read of the data sets the event as well: the capture is in once
    // the driver's record carries the card's settings.
    // The card's record keeps no record count: in multi-record mode the
    // driver holds the count the control set.
    tarn_driver_info_type want = Card()->GetRecord();
    const auto taken = [&] {
        if (want.multiple_record)
            want.record_count = static_cast<std::uint32_t>(Card()->GetControl()->GetCapturedRecordCount());
        const tarn_driver_info_type r = Captured();
        return r.mode == want.mode && r.sample_rate == want.sample_rate &&
               r.sample_multiplier == want.sample_multiplier && r.trigger_depth == want.trigger_depth &&
               r.multiple_record == want.multiple_record && r.record_count == want.record_count;
    };
    const auto in = [&] { return first->GetAnsweredVersion() > answered && taken() && view->DataPaints() > before; };
    if (spinUntil(in, ms))
        return true;
    const tarn_driver_info_type r = Captured();
    ADD_FAILURE() << "One Shot not in: answered " << first->GetAnsweredVersion() << " (before " << answered
                  << "), painted " << (view->DataPaints() > before) << ", driver/card mode " << r.mode << "/"
                  << want.mode << " rate " << r.sample_rate << "/" << want.sample_rate << " multiplier "
                  << r.sample_multiplier << "/" << want.sample_multiplier << " depth " << r.trigger_depth << "/"
                  << want.trigger_depth << " multiple record " << r.multiple_record << "/" << want.multiple_record
                  << " records " << r.record_count << "/" << want.record_count;
    IDirectQuillscanControl* control = Card()->GetControl();
    ADD_FAILURE() << "control: state 0x" << std::hex << control->GetTriggerState() << std::dec << " acquiring "
                  << control->GetFlagAcquiring() << " capturing " << control->IsCapturing() << " armed "
                  << control->__GetPerformAcqEvent()->isSet() << " data ready "
                  << control->__GetDataReadyEvent()->isSet() << " continuous " << control->GetContinuousMode()
                  << ", buffer current " << first->GetCurrentVersion() << "; configuration mutex depth "
                  << control->__GetConfigMutex()->lockCount();
    return false;
}

bool DemoApp::FirstCaptureShown(int ms)
{
    QxDisplay* view = Display();
    QxCardBuffer* first = Card() && Card()->GetControl() ? Card()->GetControl()->GetChannelBuffer(0) : nullptr;
    if (!view || !first)
        return false;
    return spinUntil(
        [&] {
            return first->GetAnsweredVersion() > IDirectTarnBuffer::kInitialCurrentVersion && view->DataPaints() > 0;
        },
        ms);
}

tarn_driver_info_type DemoApp::Captured() const
{
    tarn_driver_info_type r{};
    // Read under the configuration mutex, given back at once (the locked
    // form of GetControlDesc keeps it for an edit, which would stop the next
    // capture's preparation).
    if (QxCard* card = Card(); card && card->GetControl()) {
        IDirectQuillscanControl* control = card->GetControl();
        qx::MutexLock lock(control->__GetConfigMutex(), std::chrono::seconds(5));
        EXPECT_TRUE(lock.owns());
        control->GetControlDesc(&r, 0);
    }
    return r;
}

bool DemoApp::WaitIdle(int ms)
{
    QxCard* card = Card();
    if (!card || !card->GetControl())
        return false;
    IDirectQuillscanControl* control = card->GetControl();
    return spinUntil([&] { return !control->IsCapturing() && !System()->IsBusy(); }, ms);
}

void DemoTest::SetUp()
{
    GuiTest::SetUp();
    m_demo = std::make_unique<DemoApp>();
    ASSERT_TRUE(m_demo->Started());
    ASSERT_NE(m_demo->System(), nullptr);
    ASSERT_NE(m_demo->Card(), nullptr);
    // The program starts capturing continuously: the first capture's data
    // set the channels' spans and the traces' scales. A test starts once
    // they are in and painted, so that nothing of the start-up overwrites
    // what it sets.
    ASSERT_TRUE(m_demo->FirstCaptureShown());
}

void DemoTest::TearDown()
{
    m_demo.reset();
    GuiTest::TearDown();
}

}  // namespace qxtest
