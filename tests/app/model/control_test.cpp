// The card control on its own: construction and refusal, the setters'
// effects on the request word, the version requests, the data lock's stop,
// the edits and FinishInit.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/model/beepsink.h"
#include "platform/memory/pages.h"
#include "platform/paths/paths.h"
#include "platform/sync/sync.h"
#include "tests/app/model/support/capture_rig.h"

using namespace std::chrono_literals;
using qxtest::FakeCard;
using qxtest::ScriptedDriver;

namespace {

// Access to the thread objects of a control built without a card.
struct Probe : IDirectQuillscanControl {
    using IDirectQuillscanControl::m_stopEvent;
    using IDirectQuillscanControl::m_updateEvent;
};

// True when another thread can take `mutex` now (it is free).
bool FreeElsewhere(const std::shared_ptr<qx::Mutex>& mutex)
{
    return std::async(std::launch::async,
                      [&] {
                          if (!mutex->tryLock())
                              return false;
                          mutex->unlock();
                          return true;
                      })
        .get();
}

class ControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qxtest::SetRigApplication(false);
        context.SetBeepSink(&beeps);
    }

    // The request word after a preparation has taken every pending request.
    static void Settle(IDirectQuillscanControl& c)
    {
        c.ResetRequestAbort();
        c.PrepareAcquisition();
    }

    struct BeepCount final : IQxBeepSink {
        void Beep() override { ++count; }
        int count = 0;
    };

    ScriptedDriver driver{1, 1 << 16};
    QxAppContext context;
    BeepCount beeps;
    FakeCard card{1, &context};
};

}  // namespace

TEST_F(ControlTest, ConstructionMakesTheDefaultsPushesThemAndBuildsBothChannelBuffers)
{
    IDirectQuillscanControl& c = card.BuildControl();
    tarn_driver_info_type d{};
    c.GetControlDesc(&d, 0);
    EXPECT_EQ(d.trigger_source, tarn::kSourceExternal);  // the emulated master's default
    EXPECT_EQ(c.GetPreTriggerSmpl(), d.trigger_depth);
    EXPECT_EQ(driver.StartCount(), 0);
    EXPECT_FALSE(driver.CallsOf("tarn_capture_mode").empty());  // the first push
    EXPECT_EQ(c.GetTriggerState() & Configured, Configured);
    ASSERT_NE(c.GetChannelBuffer(0), nullptr);
    ASSERT_NE(c.GetChannelBuffer(1), nullptr);
    EXPECT_EQ(c.GetChannelBuffer(1)->GetCardChannel(), 2);
    EXPECT_EQ(c.GetChannelBuffer(2), nullptr);
    // The calibration table is looked for in the settings folder only.
    EXPECT_EQ(driver.LastCalTableName(), (qx::settingsDir() / "caltable.dac").string());
}

TEST_F(ControlTest, ADriverOlderThan312RefusesTheCardAndLeavesEveryLockFree)
{
    card.AddSlave();
    IDirectQuillscanControl& master = card.BuildControl();
    driver.SetDriverVersion(3, 11);
    EXPECT_THROW(card.Slave(0).BuildControl(), DriverTooOldError);
    EXPECT_FALSE(card.Slave(0).HasControl());
    EXPECT_TRUE(FreeElsewhere(qx::createNamedMutex(kDriverAccessMutexName)));
    EXPECT_TRUE(FreeElsewhere(master.__GetConfigMutex()));
    EXPECT_EQ(QxApp().driverVersionMinor.load(), 11);

    // 3.12 itself passes; a larger minor number in the high byte does not count.
    driver.SetDriverVersion(3, 12);
    EXPECT_NO_THROW(card.Slave(0).BuildControl());
    driver.SetDriverVersion(2, 0x0199);
    EXPECT_THROW(FakeCard(3).BuildControl(), DriverTooOldError);
}

TEST_F(ControlTest, SettersChangeTheRequestWordTimeoutAndBeepAsTheTableSays)
{
    card.AddSlave();
    IDirectQuillscanControl& c = card.BuildAll();
    IDirectQuillscanControl& slave = card.Slave(0).Control();
    tarn_driver_info_type d{};
    c.GetControlDesc(&d, 1);
    d.multiple_record = 1;
    c.SetControlDesc(&d);
    c.RecalculateNumAcq();
    const std::int32_t most = c.GetMaxAcq();
    ASSERT_EQ(most, 16);  // what the driver says fits

    struct Case {
        const char* what;
        std::function<void()> act;
        std::uint32_t request;  // request bits expected afterwards
        std::uint32_t timeout;  // expected trigger timeout
        int beeps;
    };
    const std::uint32_t kForever = 0xFFFFFFFF;
    const std::vector<Case> cases = {
        {"acq 0", [&] { c.SetAcqNum(0); }, ConfigChanged | StopRequest, 10, 1},
        {"acq above max", [&] { c.SetAcqNum(most + 5); }, ConfigChanged | StopRequest, 10, 1},
        {"acq in range", [&] { c.SetAcqNum(1); }, ConfigChanged | StopRequest, 10, 0},
        {"continuous off when off", [&] { c.SetContinuousMode(0); }, 0, 10, 0},
        {"continuous off when on",
         [&] {
             c.SetContinuousMode(1);
             c.SetContinuousMode(0);
         },
         StopRequest, kForever, 0},
        {"timeout -1", [&] { c._SetTriggerTimeout(kForever); }, 0, kForever, 0},
        {"timeout 10", [&] { c._SetTriggerTimeout(10); }, ConfigChanged | StopRequest, 10, 0},
        {"slave change", [&] { slave.ConfChanged(); }, ConfigChanged | StopRequest, 10, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c.SetContinuousMode(0);
        c._SetTriggerTimeout(10);
        Settle(c);
        beeps.count = 0;
        k.act();
        EXPECT_EQ(c.GetRequestWord() & 0x1F, k.request);
        EXPECT_EQ(c._GetTriggerTimeout(), k.timeout);
        EXPECT_EQ(beeps.count, k.beeps);
    }
    c.SetAcqNum(0);
    EXPECT_EQ(c.GetAcq(), 1);
    c.SetAcqNum(most + 5);
    EXPECT_EQ(c.GetAcq(), most);
}

TEST(ControlRequests, ASecondRequestOfTheSameVersionLeavesDataReadyAloneANewOneResetsItAndWakesTheThread)
{
    Probe c;
    auto ready = c.RequestVersion(7);
    EXPECT_FALSE(ready->isSet());
    EXPECT_TRUE(c.m_updateEvent->tryWait());
    c.SignalDataReady();
    EXPECT_EQ(c.RequestVersion(7), ready);
    EXPECT_TRUE(ready->isSet());
    EXPECT_FALSE(c.m_updateEvent->isSet());
    c.RequestVersion(8);
    EXPECT_FALSE(ready->isSet());
    EXPECT_TRUE(c.m_updateEvent->isSet());
}

TEST(ControlRequests, TheStopEventEndsTheDataLock)
{
    Probe c;
    ASSERT_TRUE(c.LockData(kQxLockShared));
    c.m_stopEvent->set();
    qx::WaitWatch watch;
    EXPECT_FALSE(c.LockData(kQxLockShared, 5s));
    EXPECT_FALSE(c.LockData(kQxLockExclusive, 5s));  // a reader holds it: ends with the stop
    EXPECT_EQ(watch.count(), 0u);                    // neither waited
    EXPECT_TRUE(c.UnlockData(kQxLockShared));
    EXPECT_TRUE(c.LockData(0));
}

// Edits take nothing the acquisition thread holds: with the configuration
// mutex held elsewhere (as across a push and the buffers' reallocation),
// nested edits of the master and its slave read, write and close without a
// wait and show at once; they count as open until the outer one closes, and
// a close without an open edit closes nothing.
TEST_F(ControlTest, EditsNeverWaitForTheConfigurationMutexAndCountUntilTheyClose)
{
    card.AddSlave();
    IDirectQuillscanControl& master = card.BuildAll();
    IDirectQuillscanControl& slave = card.Slave(0).Control();
    const auto held = qx::Event::create(qx::Event::Reset::Manual);
    const auto release = qx::Event::create(qx::Event::Reset::Manual);
    std::thread push([&] {
        qx::MutexLock config(master.__GetConfigMutex());
        held->set();
        release->wait(10s);
    });
    ASSERT_TRUE(held->wait(10s).acquired());

    qx::WaitWatch watch;
    tarn_driver_info_type m{}, s{};
    master.GetControlDesc(&m, 1);
    slave.GetControlDesc(&s, 1);
    EXPECT_EQ(master.GetOpenEditCount(), 2);
    EXPECT_EQ(slave.GetOpenEditCount(), 2);  // the card system's count
    s.trigger_level = 77;
    slave.SetControlDesc(&s);
    EXPECT_EQ(master.GetOpenEditCount(), 1);  // the master's edit still runs
    m.trigger_level = 66;
    master.NotReleaseSetControlDesc(&m);
    EXPECT_EQ(master.GetOpenEditCount(), 1);
    master.ReleaseControlDecs();
    EXPECT_EQ(master.GetOpenEditCount(), 0);
    master.ReleaseControlDecs();  // nothing open: nothing closed
    master.SetControlDesc(nullptr);
    EXPECT_EQ(master.GetOpenEditCount(), 0);
    EXPECT_EQ(watch.count(), 0u);  // not one blocking wait
    tarn_driver_info_type back{};
    slave.GetControlDesc(&back, 0);
    EXPECT_EQ(back.trigger_level, 77);
    master.GetControlDesc(&back, 0);
    EXPECT_EQ(back.trigger_level, 66);
    EXPECT_NE(master.GetRequestWord() & ConfigChanged, 0u);
    release->set();
    push.join();
    EXPECT_TRUE(FreeElsewhere(master.__GetConfigMutex()));
}

TEST_F(ControlTest, FinishInitOutOfMemoryThrowsAndMakesNothingThenSucceeds)
{
    // A deep card: its memory is above a quarter of the sample-buffer limit.
    QxApp().maxBufferSize.store(4 * 4096);
    IDirectQuillscanControl& c = card.BuildControl();
    qx::failNextAllocations(1);
    EXPECT_THROW(c.FinishInit(), std::bad_alloc);
    qx::failNextAllocations(0);
    EXPECT_EQ(c.GetMemModeMaxSamples(), 0u);
    EXPECT_EQ(c.GetZoomBuffer(1, 0), nullptr);

    c.FinishInit();
    EXPECT_EQ(c.GetMemModeMaxSamples(), 4u * 4096u);
    for (int w = 0; w < IDirectQuillscanControl::kZoomSlots; ++w) {
        ASSERT_NE(c.GetZoomBuffer(1, w), nullptr);
        ASSERT_NE(c.GetZoomBuffer(2, w), nullptr);
        EXPECT_EQ(c.GetZoomBuffer(1, w)->GetZoom(), c.GetZoomCondition(w));
    }
    EXPECT_EQ(c.GetZoomBuffer(1, 4), nullptr);
    EXPECT_EQ(c.GetZoomCondition(4), nullptr);
    EXPECT_FALSE(c.SetZoomCondition(QxZoomCondition(), -1));
}

TEST_F(ControlTest, ReadTablesOfTheSmallSetters)
{
    IDirectQuillscanControl& c = card.BuildControl();
    c.SetPowerOn(0);
    EXPECT_EQ(c.GetRequestWord() & PowerChanged, PowerChanged);
    EXPECT_EQ(c.GetPowerOn(), 0);
    c.SetPreTriggerSize(-5);
    EXPECT_EQ(c.GetPreTriggerSmpl(), 0u);
    c.SetPreTriggerSize(300);
    EXPECT_EQ(c.GetPreTriggerSmpl(), 300u);
    EXPECT_FALSE(c.IsCalTableExist());
    c.UseCaltable(true);
    EXPECT_FALSE(c.IsCalTableInUse());  // no table, no use
    c.ForceIndTrig();
    tarn_driver_info_type d{};
    c.GetControlDesc(&d, 0);
    EXPECT_EQ(d.options & tarn::kOptionSlavePatternTrigger, tarn::kOptionSlavePatternTrigger);
    EXPECT_EQ(c._GetMaxPreTrig(), 0xFFFFu);  // no hardware driver loaded
}

TEST_F(ControlTest, ADriverRecordShorterThanTheRecordIsCopiedOnlyThatFar)
{
    driver.EditRecord(1, [](tarn_driver_info_type& r) { r.zero_code = 4242; });
    driver.SetStructureSize(0x60);  // the record up to the option word
    IDirectQuillscanControl& c = card.BuildControl();
    tarn_driver_info_type d{};
    c.GetControlDesc(&d, 0);
    EXPECT_NE(d.zero_code, 4242);  // beyond the declared size: not the driver's
    EXPECT_EQ(d.board_type, tarn::kBoardTypeEmulated);
}

TEST_F(ControlTest, EntriesOfALoadedHardwareDriverAreBoundByName)
{
    // Only a hardware driver already in the process is asked; the test's
    // stand-in of it is loaded here by hand.
    void* cardlink = dlopen(QX_TESTDRIVERS_DIR "/libcardlink.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(cardlink, nullptr) << dlerror();
    card.realTimeAllowed.store(true);
    IDirectQuillscanControl& c = card.BuildControl();
    EXPECT_EQ(c._GetMaxPreTrig(), 0xFFFFFFFFu);           // the 32-bit delay is there
    EXPECT_EQ(c.GetRTModeMaxSamples(), 2u * (1u << 16));  // read while real-time mode was on
    driver.ClearCalls();
    c.SetPreTriggerSize(100);
    c.PrepareAcquisition();
    // The delay and the record count went to the hardware driver's own entries.
    EXPECT_TRUE(driver.CallsOf("tarn_set_delay_trigger").empty());
    EXPECT_TRUE(driver.CallsOf("tarn_multiple_record_acquisitions").empty());
    card.DestroyControls();
    dlclose(cardlink);
}
