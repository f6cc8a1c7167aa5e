// QxChannel over a buffer whose data and geometry the test sets: sample
// access, time conversions, code conversion, texts, numbering and the text
// export.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <QCoreApplication>

#include "app/core/helpers.h"
#include "app/core/settings.h"
#include "app/model/appcontext.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/freehandedit.h"
#include "app/model/gencard.h"
#include "app/model/tracecolors.h"
#include "app/signals/cutpaste.h"
#include "platform/file/atomicfile.h"
#include "platform/text/text.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/model/support/fake_buffer.h"
#include "tests/app/model/support/model_fakes.h"
#include "tests/hardware/genemu/core_table.h"
#include "tests/support/waits.h"

namespace {

using qxtest::ModelUi;

constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);

using qxtest::FakeBuffer;

struct ChannelFixture : ::testing::Test {
    ChannelFixture() { channel.SetBuffer(&buffer); }
    ~ChannelFixture() override { QxResetTraceColors(); }
    void Load(const FakeBuffer::Shape& s, std::vector<std::int32_t> v)
    {
        buffer.Set(s, std::move(v));
        ASSERT_TRUE(QxBufferBracket(&channel, kQxLockShared, QxChannel::kLockBufferWait));
    }
    ModelUi ui;
    FakeBuffer buffer;
    QxChannel channel;
};

// A save and a split save reach the buffer with the wait window of the
// channel's system's context; without a context they get none (the save
// then runs at once, as without that window).
TEST(ChannelSaves, TheWaitWindowComesFromTheSystemsContext)
{
    struct Runner final : IQxWaitRunner {
        bool RunWithWaitDialog(const std::string&, const std::string&, const QxWaitJob&) override { return false; }
    } runner, sentinel;
    ModelUi ui;
    QxAppContext context;
    context.SetWaitRunner(&runner);
    QxAppContext empty;
    const struct {
        const char* name;
        QxAppContext* context;
        IQxWaitRunner* expected;
    } cases[] = {
        {"context", &context, &runner}, {"context without runner", &empty, nullptr}, {"none", nullptr, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qxtest::FakeSystem system;
        system.context = c.context;
        auto owned = std::make_unique<FakeBuffer>();
        FakeBuffer* buffer = owned.get();
        buffer->interceptSaves = true;
        buffer->savedWith = buffer->splitWith = &sentinel;  // overwritten by each save
        QxChannel channel(&system, std::move(owned));
        buffer->Set({}, {1, 2, 3, 4});
        QxChannelSaveRequest r;
        r.fileName = "unused.sig";
        EXPECT_EQ(channel.SaveToFile(r), 1);
        EXPECT_EQ(buffer->savedWith, c.expected);
        QxSplitFileSaveParam p;
        p.numberOfFiles = 1;
        EXPECT_EQ(channel.SaveSplitFiles(p), 1);
        EXPECT_EQ(buffer->splitWith, c.expected);
    }
    EXPECT_TRUE(ui.shown.empty());
}

// A save of the channel that fails (Send To writes through it) tells the
// user once its exclusive bracket has ended: no box waits for the user
// while the buffer is held, and the bracket is gone when the box shows.
TEST(ChannelSaves, AFailedSaveIsToldAfterItsBracketEnded)
{
    ModelUi ui;
    auto owned = std::make_unique<FakeBuffer>();
    FakeBuffer* buffer = owned.get();
    QxChannel channel(nullptr, std::move(owned));
    buffer->Set({}, {1, 2, 3, 4});
    std::vector<bool> heldWhenTold;
    SetHelperMessageSink([&](std::int32_t, const std::string&) { heldWhenTold.push_back(channel.HoldsBufferLock()); });
    QxChannelSaveRequest r;
    r.fileName = (std::filesystem::temp_directory_path() / "no such folder" / "x.sig").string();
    EXPECT_EQ(channel.SaveToFile(r), 0);
    SetHelperMessageSink(nullptr);
    EXPECT_EQ(heldWhenTold, std::vector<bool>{false});
}

// The text export tells a file that cannot be written once its bracket
// has ended, as the other saves do: no box waits for the user while the
// buffer is held.
TEST(ChannelSaves, AFailedTextExportIsToldAfterItsBracketEnded)
{
    ModelUi ui;
    auto owned = std::make_unique<FakeBuffer>();
    FakeBuffer* buffer = owned.get();
    QxChannel channel(nullptr, std::move(owned));
    buffer->Set({}, {1, 2, 3, 4});
    std::vector<bool> heldWhenTold;
    ui.Expect(qx::IDOK, [&] { heldWhenTold.push_back(channel.HoldsBufferLock()); });
    const auto file = std::filesystem::temp_directory_path() / "no such folder" / "x.txt";
    EXPECT_EQ(channel.SaveAsAscii(file.string(), 1.0, -1.0, 1, 0), 0);
    EXPECT_EQ(heldWhenTold, std::vector<bool>{false});
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_NE(ui.shown[0].find(file.string()), std::string::npos) << ui.shown[0];
}

// A split save only reads the buffer: it starts while another reader holds
// the buffer shared (a derived channel's worker computing from it, the
// Info View measuring it), instead of telling the user that the data are
// being updated.
TEST(ChannelSaves, ASplitSaveStartsWhileAReaderHoldsTheBuffer)
{
    ModelUi ui;
    auto owned = std::make_unique<FakeBuffer>();
    FakeBuffer* buffer = owned.get();
    buffer->interceptSaves = true;
    QxChannel channel(nullptr, std::move(owned));
    buffer->Set({}, {1, 2, 3, 4});
    auto reading = qx::Event::create(qx::Event::Reset::Manual);
    auto done = qx::Event::create(qx::Event::Reset::Manual);
    std::thread reader([&] {
        ASSERT_TRUE(buffer->Lock(kQxLockShared, qx::kInfinite));
        reading->set();
        done->wait(qxtest::kWatchdog);
        buffer->Unlock(kQxLockShared);
    });
    ASSERT_TRUE(reading->wait(qxtest::kWatchdog).acquired());
    QxSplitFileSaveParam p;
    p.numberOfFiles = 1;
    EXPECT_EQ(channel.SaveSplitFiles(p), 1);
    done->set();
    reader.join();
    EXPECT_TRUE(ui.shown.empty());
}

// The GUI thread's paths into a channel, and into what reads it or edits
// the card, while other threads hold for 2 s what a worker holds for long:
// the channel's buffer exclusively (a card buffer's whole transfer, which
// may itself wait for a trigger), an averaged channel's own buffer (its
// worker's computation) and the card's configuration mutex (the
// acquisition thread across a configuration push). None waits out a wait
// slice (qx::WaitWatch). Texts come with the values read last, saves with
// nothing written and the user told, card edits with the record changed at
// once; new derived channels come without the data held, the units and
// the generator's download follow from the event loop once the lock is
// free.
TEST_F(ChannelFixture, GuiPathsReturnWithinAWaitSliceWhileTheBufferIsHeld)
{
    using namespace std::chrono_literals;
    int argc = 1;
    char name[] = "channel_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);  // the event loop that retries come from
    FakeBuffer::Shape s;
    s.span = 4000;
    s.dateTime = ((44u << 9 | 3u << 5 | 15u) << 16) | (13u << 11 | 45u << 5 | 29u);  // 15/03/2024 13:45:58
    Load(s, {1, 2, 3, 4});
    const auto dir = std::filesystem::temp_directory_path() / ("qx_busy_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    // The card on the scripted driver, an averaged channel over this
    // channel, and a generator whose first output plays it.
    qxtest::SetRigApplication(false);
    qxtest::ScriptedDriver driver(1, 1u << 20);
    QxCommandLineInfo commandLine;
    std::int32_t board = 1;
    QxCard card(board, 0, commandLine, nullptr);
    ASSERT_TRUE(card.IsValid());
    QxChannel& input = *card.GetChannels()[0];
    QxTrigger& trigger = *card.GetTriggers()[0];
    qxtest::FakeSystem system;
    QxControlVertAvgInfo parameters;
    parameters.NumAcq = 8;
    QxChannel average(&system, &channel, parameters);
    ASSERT_NE(average.GetBuffer(), nullptr);
    qxtest::GenCoreBinding generatorCore(1);
    QxGenCard generator(1, 0, commandLine);
    ASSERT_TRUE(generator.IsValid());
    std::vector<std::function<void()>> posted;
    generator.SetPoster([&](std::function<void()> task) { posted.push_back(std::move(task)); });
    generator.SetChannel(0, &channel);
    QxCutPasteBuffer clip;
    std::vector<std::unique_ptr<QxChannel>> made;  // kept until the locks are free

    auto taken = qx::Event::create(qx::Event::Reset::Manual);
    auto release = qx::Event::create(qx::Event::Reset::Manual);
    std::thread holder([&] {
        const std::shared_ptr<qx::Mutex> config = card.GetControl()->__GetConfigMutex();
        ASSERT_TRUE(buffer.Lock(kQxLockExclusive, qx::kInfinite));
        ASSERT_TRUE(average.GetBuffer()->Lock(kQxLockExclusive, qx::kInfinite));
        config->lock();
        taken->set();
        release->wait(2000ms);
        config->unlock();
        average.GetBuffer()->Unlock(kQxLockExclusive);
        buffer.Unlock(kQxLockExclusive);
    });
    ASSERT_TRUE(taken->wait(10s));

    const QxSubChannelLimit start, finish;
    const struct {
        const char* path;
        std::function<bool()> run;  // what the path answered is right
        bool tellsUser;
    } paths[] = {
        {"range text (trace tool tip, printed table)", [&] { return channel.GetRangeText() == "> 2V"; }, false},
        {"Trig at: (trace tool tip)", [&] { return channel.GetAcquisitionTimeText(3) == "15/03/2024 13:45:58"; },
         false},
        {"date and time (printed table)",
         [&] {
             return channel.GetAcquisitionTimeText(130) == "15/03/2024" &&
                    channel.GetAcquisitionTimeText(129) == "13:45";
         },
         false},
        {"acquisition time", [&] { return channel.GetAcquisitionTime() == s.dateTime; }, false},
        {"description", [&] { return !channel.GetDescription().empty(); }, false},
        {"units (passed from the event loop)",
         [&] {
             channel.SetUnits("mV");
             return channel.GetUnits() == "mV" && channel.IsUnitsPending();
         },
         false},
        {"Save Channel",
         [&] {
             QxChannelSaveRequest r;
             r.fileName = (dir / "saved.sig").string();
             return channel.SaveToFile(r) == 0 && !std::filesystem::exists(dir / "saved.sig");
         },
         true},
        {"text export",
         [&] {
             return channel.SaveAsAscii((dir / "saved.txt").string(), 1.0, -1.0, 1, 0) == 0 &&
                    !std::filesystem::exists(dir / "saved.txt");
         },
         true},
        {"split save",
         [&] {
             QxSplitFileSaveParam p;
             p.baseFolder = (dir / "split").string() + "/";
             p.numberOfFiles = 2;
             p.samplesPerFile = 2;
             return channel.SaveSplitFiles(p) == 0 && !std::filesystem::exists(dir / "split");
         },
         true},
        {"lock bracket", [&] { return !QxBufferBracket(&channel, kQxLockShared, QxChannel::kLockBufferWait); }, false},
        {"Copy between the cursors", [&] { return QxFreehandEdit::Copy(channel, clip, 0, 2) != QxEditOutcome::Done; },
         false},
        {"Cut between the cursors", [&] { return QxFreehandEdit::Cut(channel, clip, 0, 2) != QxEditOutcome::Done; },
         false},
        {"averaged channel's setup (its worker computes)",
         [&] {
             QxCompositeSettingValue root("Application", nullptr);
             average.SaveSettings(root, 2);
             const QxCompositeSettingValue* p = root.FindComposite("Channel 02")->FindComposite("AvgParam");
             return p && QxControlVertAvgInfo(*p).NumAcq == 8;
         },
         false},
        {"new averaged channel",
         [&] {
             made.push_back(std::make_unique<QxChannel>(&system, &channel, parameters));
             return made.back()->GetBuffer() != nullptr;
         },
         false},
        {"new sub-channel",
         [&] {
             made.push_back(std::make_unique<QxChannel>(&system, &channel, start, finish));
             return made.back()->GetBuffer() != nullptr;
         },
         false},
        {"new math channel",
         [&] {
             made.push_back(std::make_unique<QxChannel>(&system, &channel, 1, &channel));
             return made.back()->GetBuffer() != nullptr;
         },
         false},
        {"generator download (after the computation)", [&] { return !generator.Download() && posted.size() == 1; },
         false},
        {"card input range", [&] { return input.SelectRange(0) && card.RefreshRecord().chan1_range == 1; }, false},
        {"card input coupling", [&] { return input.SetCoupling(1) && card.RefreshRecord().chan1_coupling == 1; },
         false},
        {"null input",
         [&] {
             input.CorrectNullInput();
             return true;
         },
         false},
        {"trigger level", [&] { return trigger.SetLevel(200) && card.RefreshRecord().trigger_level == 200; }, false},
        {"post-trigger depth",
         [&] { return card.SetPostTriggerDepth(1000) && card.RefreshRecord().trigger_depth == 1024; }, false},
        {"SuperRes",
         [&] {
             card.SetSuperRes(true, 4);
             return card.GetSuperRes().factor == 4;
         },
         false},
    };
    qx::WaitWatch watch;
    for (const auto& p : paths) {
        SCOPED_TRACE(p.path);
        const std::size_t boxes = ui.shown.size();
        if (p.tellsUser)
            ui.Expect(qx::IDOK);
        watch.reset();
        EXPECT_TRUE(p.run());
        EXPECT_LT(watch.longest(), qx::kWaitSlice);  // no path waited out a slice on what is held
        ASSERT_EQ(ui.shown.size(), boxes + (p.tellsUser ? 1 : 0));
        if (p.tellsUser) {
            EXPECT_NE(ui.shown.back().find("being updated"), std::string::npos) << ui.shown.back();
        }
    }
    EXPECT_TRUE(buffer.Lock(kQxLockShared, 0ms) == false);  // still held: the table ran inside the 2 s
    release->set();
    holder.join();

    // Once the locks are free, what waited for them follows from the event
    // loop: the units reach the buffer, the download starts the generator.
    const qxtest::StressBound bound;
    while (channel.IsUnitsPending() && !bound.passed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(channel.IsUnitsPending());
    const std::int32_t loads = generatorCore.state(1).loads;
    ASSERT_EQ(posted.size(), 1u);
    posted[0]();
    EXPECT_GT(generatorCore.state(1).loads, loads);
    made.clear();
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
TEST_F(ChannelFixture, SampleAccessClampsIndexesAndAddressesRecords)
{
    FakeBuffer::Shape s;
    s.records = 2;
    Load(s, {10, -5, 7, 3, 100, 50, -20, 0});
    const QxBufferBracket bracket(&channel, kQxLockShared, QxChannel::kLockBufferWait);
    ASSERT_TRUE(bracket);
    struct Case {
        const char* name;
        std::int32_t record, first, last, min, max, mean;
    };
    const Case cases[] = {
        {"whole record 0", 0, 0, 3, -5, 10, 4},  // mean excludes the last index
        {"record 1 inside", 1, 1, 3, -20, 50, 15}, {"all records", -1, 0, 7, -20, 100, 20},  // 145 / 7, truncated
        {"first = last", 0, 2, 2, 7, 7, 7},        {"negative first", 0, -3, 1, -5, 10, 10},
        {"last past the end", 0, 2, 99, 3, 7, 7},  // mean of index 2 alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t lo = 0, hi = 0, mean = 0;
        EXPECT_EQ(channel.GetMinMax(c.record, c.first, c.last, lo, hi), 0);
        EXPECT_EQ(lo, c.min);
        EXPECT_EQ(hi, c.max);
        EXPECT_EQ(channel.GetMean(c.record, c.first, c.last, mean), 0);
        EXPECT_EQ(mean, c.mean);
    }
    std::int32_t code = 0;
    EXPECT_EQ(channel.GetSample(1, 2, code), 0);
    EXPECT_EQ(code, -20);
    EXPECT_EQ(channel.GetSample(0, 99, code), 0);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(channel.GetSample(-1, 5, code), 0);
    EXPECT_EQ(code, 50);
    EXPECT_EQ(channel.GetSample(2, 0, code), kFail);  // no such record
}

TEST_F(ChannelFixture, MeanTruncatesTowardZero)
{
    Load({}, {-5, -6, 0, 0});
    const QxBufferBracket bracket(&channel, kQxLockShared, QxChannel::kLockBufferWait);
    ASSERT_TRUE(bracket);
    std::int32_t mean = 0;
    EXPECT_EQ(channel.GetMean(0, 0, 2, mean), 0);
    EXPECT_EQ(mean, -5);
}

TEST_F(ChannelFixture, SetSampleChecksTheIndexAndClampsToTheSignedRange)
{
    FakeBuffer::Shape s;
    s.records = 2;
    Load(s, std::vector<std::int32_t>(8, 0));
    const QxBufferBracket bracket(&channel, kQxLockExclusive, QxChannel::kLockBufferWait);
    ASSERT_TRUE(bracket);
    EXPECT_EQ(channel.SetSample(0, 0, 5000), 0);
    EXPECT_EQ(channel.SetSample(0, 1, -5000), 0);
    EXPECT_EQ(channel.SetSample(-1, 7, 12), 0);
    EXPECT_EQ(channel.SetSample(0, 4, 1), kFail);
    EXPECT_EQ(channel.SetSample(0, -1, 1), kFail);
    EXPECT_EQ(channel.SetSample(-1, 8, 1), kFail);
    std::int32_t c = 0;
    channel.GetSample(0, 0, c);
    EXPECT_EQ(c, 2047);  // 2^11 - 1: a 12-bit code that keeps its sign
    channel.GetSample(0, 1, c);
    EXPECT_EQ(c, -2048);
    channel.GetSample(-1, 7, c);
    EXPECT_EQ(c, 12);
}

// The display's column reads answer as the plain scans, before and after
// their per-block summary is built, at block edges, across records, and
// after the channel's own write.
TEST_F(ChannelFixture, ColumnReadsEqualThePlainScansOverADeepBuffer)
{
    FakeBuffer::Shape s;
    constexpr std::int32_t kPer = 100003;  // no multiple of a block
    s.records = 3;
    s.samples = kPer;
    std::vector<std::int32_t> v(std::size_t(kPer) * 3);
    std::uint32_t x = 12345;
    for (auto& c : v) {
        x = x * 1103515245u + 12345u;
        c = static_cast<std::int32_t>((x >> 8) % 2001) - 1000;  // never 2047
    }
    Load(s, std::move(v));
    struct Range {
        std::int32_t record, first, last;
    };
    const Range ranges[] = {{-1, 0, 3 * kPer - 1}, {-1, 63, 4096 * 3 + 64},           {0, 4095, 4096 * 2},
                            {1, 1, kPer},          {2, 64 * 5 + 1, 64 * 70 - 1},      {2, kPer - 300, kPer + 5},
                            {0, 5000, 4000},       {-1, kPer - 1000, 2 * kPer + 1000}};
    auto check = [&] {
        for (const Range& r : ranges) {
            SCOPED_TRACE(testing::Message() << r.record << " " << r.first << ".." << r.last);
            std::int32_t lo = 0, hi = 0, mean = 0, clo = 1, chi = 1, cmean = 1;
            ASSERT_EQ(channel.GetMinMax(r.record, r.first, r.last, lo, hi), 0);
            ASSERT_EQ(channel.GetColumnMinMax(r.record, r.first, r.last, clo, chi), 0);
            EXPECT_EQ(clo, lo);
            EXPECT_EQ(chi, hi);
            ASSERT_EQ(channel.GetMean(r.record, r.first, r.last, mean), 0);
            ASSERT_EQ(channel.GetColumnMean(r.record, r.first, r.last, cmean), 0);
            EXPECT_EQ(cmean, mean);
        }
    };
    {
        const QxBufferBracket bracket(&channel, kQxLockShared, QxChannel::kLockBufferWait);
        ASSERT_TRUE(bracket);
        for (int pass = 0; pass < 4; ++pass)  // plain at first, then summarised
            check();
    }
    // The channel's own write is seen at once.
    {
        const QxBufferBracket bracket(&channel, kQxLockExclusive, QxChannel::kLockBufferWait);
        ASSERT_TRUE(bracket);
        ASSERT_EQ(channel.SetSample(1, 7000, 2047), 0);
    }
    const QxBufferBracket bracket(&channel, kQxLockShared, QxChannel::kLockBufferWait);
    ASSERT_TRUE(bracket);
    std::int32_t lo = 0, hi = 0;
    ASSERT_EQ(channel.GetColumnMinMax(1, 4096, 3 * 4096, lo, hi), 0);
    EXPECT_EQ(hi, 2047);
    for (int pass = 0; pass < 3; ++pass)
        check();
}

TEST_F(ChannelFixture, WithoutDataEveryAccessFails)
{
    QxChannel bare;  // no buffer at all
    std::int32_t a = 0, b = 0;
    EXPECT_FALSE(QxBufferBracket(&bare, kQxLockShared, QxChannel::kLockBufferWait));
    EXPECT_FALSE(bare.HasData());
    EXPECT_EQ(bare.GetMinMax(0, 0, 1, a, b), kFail);
    EXPECT_EQ(bare.GetMean(0, 0, 1, a), kFail);
    EXPECT_EQ(bare.GetSample(0, 0, a), kFail);
    EXPECT_EQ(bare.SetSample(0, 0, 1), kFail);
    EXPECT_EQ(bare.GetRecordCount(), 1);
    EXPECT_EQ(bare.SaveAsAscii((std::filesystem::temp_directory_path() / "x.txt").string(), 1, -1, 1, 0), 0);
    EXPECT_EQ(ui.shown.size(), 1u);  // "Sorry, there is no data to save."
}

// Samples and their shape are read only inside a lock bracket of the
// calling thread: outside one (never taken, already ended, or held by
// another thread) a reader ends the process with its name, as every test
// process has the checks on.
TEST_F(ChannelFixture, ReadsOutsideALockBracketEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Load({}, {1, 2, 3, 4});
    std::int32_t a = 0, b = 0;
    const struct {
        const char* name;
        std::function<void()> read;
    } readers[] = {
        {"GetSample", [&] { channel.GetSample(0, 0, a); }},
        {"GetMinMax", [&] { channel.GetMinMax(0, 0, 3, a, b); }},
        {"GetMean", [&] { channel.GetMean(0, 0, 3, a); }},
        {"GetColumnMinMax", [&] { channel.GetColumnMinMax(0, 0, 3, a, b); }},
        {"SetSample", [&] { channel.SetSample(0, 0, 1); }},
        {"GetData", [&] { channel.GetData(); }},
        {"GetRecords", [&] { channel.GetRecords(); }},
        {"GetSamplesPerRecord", [&] { channel.GetSamplesPerRecord(); }},
        {"GetPreTriggerLength", [&] { channel.GetPreTriggerLength(); }},
        {"TimeToSampleIndex", [&] { channel.TimeToSampleIndex(0.0); }},
        {"SampleToTime", [&] { channel.SampleToTime(1); }},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.name);
        EXPECT_DEATH(r.read(), std::string(r.name) + ".*without holding a lock bracket");
        // Another thread's bracket is not this thread's.
        const QxBufferBracket bracket(&channel, kQxLockShared, QxChannel::kLockBufferWait);
        ASSERT_TRUE(bracket);
        EXPECT_DEATH(std::thread(r.read).join(), "without holding a lock bracket");
    }
    // Readers that take a bracket of their own answer anywhere.
    EXPECT_EQ(channel.GetRecordCount(), 1);
    EXPECT_EQ(channel.GetShape().samplesPerRecord, 4);
    EXPECT_EQ(channel.GetShape().preTrigger, 1);
}

// A bracket taken again by the thread that holds one only counts: it needs
// no lock (a writer queued behind the outer bracket does not hold it up),
// and its end leaves the outer bracket, and the lock, held. A thread's
// exclusive bracket covers shared ones inside it.
TEST_F(ChannelFixture, NestedBracketsCountInsideTheOuterOne)
{
    Load({}, {1, 2, 3, 4});
    const auto lockedByAnother = [&](int flag) {
        bool taken = false;
        std::thread([&] {
            taken = buffer.Lock(flag, std::chrono::milliseconds::zero());
            if (taken)
                buffer.Unlock(flag);
        }).join();
        return !taken;
    };
    {
        const QxBufferBracket outer(&channel, kQxLockShared, QxChannel::kLockBufferWait);
        ASSERT_TRUE(outer);
        ASSERT_TRUE(QxBufferBracket(&channel, kQxLockShared, std::chrono::milliseconds::zero()));
        EXPECT_TRUE(channel.HoldsBufferLock());
        EXPECT_TRUE(lockedByAnother(kQxLockExclusive));
        std::int32_t code = 0;
        EXPECT_EQ(channel.GetSample(0, 2, code), 0);
        EXPECT_EQ(code, 3);
    }
    EXPECT_FALSE(channel.HoldsBufferLock());
    EXPECT_FALSE(lockedByAnother(kQxLockExclusive));

    {
        const QxBufferBracket outer(&channel, kQxLockExclusive, QxChannel::kLockBufferWait);
        ASSERT_TRUE(outer);
        {
            const QxBufferBracket inner(&channel, kQxLockShared, std::chrono::milliseconds::zero());
            ASSERT_TRUE(inner);
            EXPECT_EQ(channel.SetSample(0, 2, 9), 0);
        }
        EXPECT_TRUE(lockedByAnother(kQxLockShared));
    }
    EXPECT_FALSE(lockedByAnother(kQxLockShared));
}

TEST_F(ChannelFixture, TimeAndIndexConversions)
{
    Load({}, {1, 2, 3, 4});  // 4 samples, 1 before the trigger, 1 ms apart
    {
        const QxBufferBracket bracket(&channel, kQxLockShared, QxChannel::kLockBufferWait);
        ASSERT_TRUE(bracket);
        EXPECT_EQ(channel.GetPreTriggerLength(), 1);
        EXPECT_EQ(channel.GetPostTriggerLength(), 3);
        EXPECT_DOUBLE_EQ(channel.SampleToTime(0), -0.001);
        EXPECT_EQ(channel.TimeToSampleIndex(-1.0), 0);
        EXPECT_EQ(channel.TimeToSampleIndex(1.0), 3);
        EXPECT_EQ(channel.TimeToSampleIndex(0.0015), 2);
        EXPECT_EQ(channel.TimeToSampleUnclamped(0.005), 6);  // into the next record
        EXPECT_EQ(channel.TimeToSampleUnclamped(1e300), 1);  // outside 64 bits: adds nothing
    }

    FakeBuffer::Shape pairs;
    pairs.msc = 2;
    pairs.pre = 1;
    pairs.periodPs = 0;  // a period of 0 adds nothing either
    Load(pairs, std::vector<std::int32_t>(8, 0));
    {
        const QxBufferBracket bracket(&channel, kQxLockShared, QxChannel::kLockBufferWait);
        ASSERT_TRUE(bracket);
        EXPECT_EQ(channel.GetPreTriggerLength(), 1);
        EXPECT_EQ(channel.GetPostTriggerLength(), 3);
        EXPECT_EQ(channel.TimeToSampleUnclamped(0.5), 1);
    }

    // A trigger further from the data than 32 bits reach (a window far
    // from its trigger): the lengths are held at the 32-bit ends.
    const struct {
        std::int64_t pre;
        std::int32_t preLength, postLength;
    } far[] = {
        {std::int64_t(1) << 40, 2147483647, 4 - 2147483647},
        {-(std::int64_t(1) << 40), -2147483647 - 1, 2147483647},
    };
    for (const auto& c : far) {
        FakeBuffer::Shape s;
        s.pre = c.pre;
        Load(s, {1, 2, 3, 4});
        const QxBufferBracket bracket(&channel, kQxLockShared, QxChannel::kLockBufferWait);
        ASSERT_TRUE(bracket);
        EXPECT_EQ(channel.GetPreTriggerLength(), c.preLength) << c.pre;
        EXPECT_EQ(channel.GetPostTriggerLength(), c.postLength) << c.pre;
    }
}

TEST_F(ChannelFixture, CodeToValueSignInversionFactorAndRounding)
{
    struct Case {
        std::int32_t code;
        std::uint32_t inversion;
        double factor;
        std::int64_t value;
    };
    // span 2000 mV, 12 bits: M = 2,000,000; (100 x M) >> 12 = 48828.
    const Case cases[] = {
        {100, 0, 1.0, 48828},  {-100, 0, 1.0, -48829},                          // arithmetic shift floors
        {100, 1, 1.0, -48828}, {100, 0, 2.5, 122070},  {-100, 0, 0.5, -24415},  // half away from zero
        {0, 0, 1.0, 0},        {2047, 0, 1.0, 999511},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        FakeBuffer::Shape s;
        s.inversion = c.inversion;
        Load(s, {0, 0, 0, 0});
        channel.SetUnitFactor(c.factor);
        const QxBufferBracket bracket(&channel, kQxLockShared, QxChannel::kLockBufferWait);
        ASSERT_TRUE(bracket);
        EXPECT_EQ(channel.CodeToValue(c.code), c.value);
    }
}

TEST_F(ChannelFixture, RangeAndSampleRateTexts)
{
    const std::pair<std::uint32_t, const char*> spans[] = {
        {1999, "> 999mV"}, {2000, "> 1V"}, {20000, "> 10V"}, {400, "> 200mV"}};
    for (const auto& [span, text] : spans) {
        FakeBuffer::Shape s;
        s.span = span;
        Load(s, {0, 0, 0, 0});
        EXPECT_EQ(channel.GetRangeText(), text);
    }
    const std::pair<std::int64_t, const char*> periods[] = {
        {1000000000, "1.00 kHz"}, {2000000000000, "Rate"}, {1, "1000.00 GHz"},        {250, "4.00 GHz"},
        {10000, "100 MHz"},       {50000, "20.0 MHz"},     {1000000, "1.00 MHz"},     {10000000, "100 kHz"},
        {50000000, "20.0 kHz"},   {10000000000, "100 Hz"}, {500000000000, "2.00 Hz"}, {1000000000000, "1.00 Hz"},
    };
    for (const auto& [ps, text] : periods) {
        FakeBuffer::Shape s;
        s.periodPs = ps;
        Load(s, {0, 0, 0, 0});
        EXPECT_EQ(channel.GetSampleRateText(), text) << ps;
    }
    // A buffer whose lock fails: the range read last.
    buffer.FailLocks();
    EXPECT_EQ(channel.GetRangeText(), "> 1V");
}

TEST_F(ChannelFixture, AcquisitionTimeTexts)
{
    Load({}, {0, 0, 0, 0});
    EXPECT_EQ(channel.GetAcquisitionTimeText(3), "Not even once !");
    EXPECT_EQ(channel.GetAcquisitionTimeText(0), "Not even once !");

    FakeBuffer::Shape s;
    const std::uint32_t date = (44u << 9) | (3u << 5) | 15u;    // 15/03/2024
    const std::uint32_t time = (13u << 11) | (45u << 5) | 29u;  // 13:45:58
    s.dateTime = date << 16 | time;
    Load(s, {0, 0, 0, 0});
    EXPECT_EQ(channel.GetAcquisitionTime(), s.dateTime);
    EXPECT_EQ(channel.GetAcquisitionTimeText(1), "13:45:58");
    EXPECT_EQ(channel.GetAcquisitionTimeText(2), "15/03/2024");
    EXPECT_EQ(channel.GetAcquisitionTimeText(3), "15/03/2024 13:45:58");
    EXPECT_EQ(channel.GetAcquisitionTimeText(0x83), "15/03/2024 13:45");
    EXPECT_EQ(channel.GetAcquisitionTimeText(0), "");

    // A lock that fails: the time read last; none ever read: "N/A".
    buffer.FailLocks();
    EXPECT_EQ(channel.GetAcquisitionTimeText(3), "15/03/2024 13:45:58");
    EXPECT_EQ(channel.GetAcquisitionTime(), s.dateTime);
    FakeBuffer stopped;
    stopped.FailLocks();
    QxChannel never;
    never.SetBuffer(&stopped);
    EXPECT_EQ(never.GetAcquisitionTimeText(3), "N/A N/A");
    EXPECT_EQ(never.GetAcquisitionTime(), 0u);
}

TEST_F(ChannelFixture, NumberNamesAndColours)
{
    qxtest::FakeSystem system;
    QxChannel numbered(&system, &channel, 5, nullptr);  // a derivative: it has a system
    numbered.SetNumber(7);
    EXPECT_EQ(numbered.GetName(), "Ch 07");
    EXPECT_EQ(numbered.GetColor(), 0xFFFF00u);       // entry 6 of the four colours repeated
    EXPECT_EQ(numbered.GetPrintColor(), 0x000080u);  // entry 2 of the print colours
    ASSERT_EQ(system.renamed.size(), 1u);
    EXPECT_EQ(system.HintCount(QxViewHint::kChannelColorChanged), 1);

    QxChooseTraceColors(16);
    numbered.SetNumber(7);
    EXPECT_EQ(numbered.GetColor(), 0x51EEEAu);  // entry 6 of the six colours repeated
    EXPECT_EQ(numbered.GetPreviousColor(), 0xFFFF00u);
    QxChooseTraceColors(8);
    numbered.SetNumber(0);  // a bad number from a setup still gets a colour
    EXPECT_EQ(numbered.GetColor(), 0x0000FFu);
    EXPECT_EQ(numbered.GetPrintColor(), 0x800080u);
}

TEST_F(ChannelFixture, DisplayNameDecorationsAndDescriptions)
{
    channel.SetNumber(3);
    FakeBuffer::Shape s;
    s.impedCoupling = 1u << 19;  // null-input corrected data
    Load(s, {0, 0, 0, 0});
    EXPECT_EQ(channel.GetDisplayName(false), "Ch 03");
    EXPECT_EQ(channel.GetDisplayName(true), "=Ch 03=");

    FakeBuffer second;
    second.Set({}, {0, 0, 0, 0});
    QxChannel other;
    other.SetBuffer(&second);
    other.SetNumber(4);
    qxtest::FakeSystem system;
    {
        QxChannel sum(&system, &channel, 1, &other);
        EXPECT_EQ(sum.GetDescription(), "Ch 03 + Ch 04");
        QxChannel corr(&system, &channel, 7, &other);
        EXPECT_EQ(corr.GetDescription(), "Ch 03 # Ch 04");
        QxChannel deriv(&system, &channel, 5, &other);  // the second source is dropped
        EXPECT_EQ(deriv.GetSource2(), nullptr);
        EXPECT_EQ(deriv.GetDescription(), "Derivative of Ch 03");
        EXPECT_EQ(deriv.GetUnits(), "");
        QxChannel avg(&system, &channel, QxControlVertAvgInfo{});
        EXPECT_EQ(avg.GetDescription(), "Average of Ch 03");
        QxChannel sub(&system, &channel, QxSubChannelLimit{}, QxSubChannelLimit{});
        EXPECT_EQ(sub.GetDescription(), "Subset of the Ch 03");
        QxChannel bad(&system, &channel, 9, nullptr);  // no such operation: no buffer
        EXPECT_EQ(bad.GetBuffer(), nullptr);
        EXPECT_FALSE(bad.HasData());
    }
    QxChannel unknown;
    EXPECT_EQ(unknown.GetDescription(), "Unknown");
    EXPECT_EQ(unknown.GetZoomTriggerText(), " ");
}

TEST_F(ChannelFixture, AFileChannelWithoutAFileHasNoRecords)
{
    qxtest::FakeSystem system;
    const std::string path = (std::filesystem::temp_directory_path() / "qx_no_such_file.sig").string();
    QxChannel file(&system, "\"" + path + "\"", 0, 1, 0, 0);
    EXPECT_EQ(file.GetFileName(), path);  // the quotes are gone
    EXPECT_EQ(file.GetType(), kQxChannelFile);
    EXPECT_EQ(file.GetImageIndex(), QxImageIndex::kFileChannel);
    EXPECT_FALSE(file.HasData());
    EXPECT_EQ(file.GetRecordCount(), 0);
    EXPECT_TRUE(file.IsActive());
    EXPECT_EQ(file.SaveToFile({path + ".copy"}), 0);  // "Sorry, there is no data to save."
    EXPECT_EQ(ui.shown.size(), 1u);
}

TEST_F(ChannelFixture, CommentAndReferenceLevelTexts)
{
    Load({}, {0, 0, 0, 0});
    channel.SetBufferComment("probe A");
    EXPECT_EQ(channel.GetBufferComment(), "probe A");
    qxtest::FakeDisplay display;  // no range registered under its key
    EXPECT_EQ(channel.GetReferenceLevelText(1, &display), "Low: ");
    EXPECT_EQ(channel.GetReferenceLevelText(2, nullptr), "Mid: ");
    EXPECT_EQ(channel.GetReferenceLevelText(3, &display), "High: ");
    EXPECT_GE(display.GetRangeKey(), 0x10000u);
}

TEST_F(ChannelFixture, DependsOnFollowsTheSources)
{
    qxtest::FakeSystem system;
    FakeBuffer second;
    second.Set({}, {0, 0, 0, 0});
    QxChannel other;
    other.SetBuffer(&second);
    QxChannel sum(&system, &channel, 1, &other);
    QxChannel avg(&system, &sum, QxControlVertAvgInfo{});
    EXPECT_TRUE(avg.DependsOn(&avg));
    EXPECT_TRUE(avg.DependsOn(&sum));
    EXPECT_TRUE(avg.DependsOn(&other));
    EXPECT_FALSE(sum.DependsOn(&avg));
    EXPECT_FALSE(other.DependsOn(&channel));
}

// ---------------------------------------------------------------------------
// Text export

struct AsciiExport : ChannelFixture {
    AsciiExport()
    {
        dir = std::filesystem::temp_directory_path() / ("qx_ascii_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    ~AsciiExport() override
    {
        qx::setAtomicWriteFailureHookForTests(nullptr);
        std::setlocale(LC_ALL, "C");
        std::filesystem::remove_all(dir);
    }
    static std::string Read(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void LoadFour()
    {
        FakeBuffer::Shape s;
        s.offset = 5;
        Load(s, {100, -100, 1, 2047});
    }
    std::filesystem::path dir;
};

TEST_F(AsciiExport, GoldenLinesOfEveryMode)
{
    LoadFour();
    struct Case {
        std::int32_t mode, options;
        const char* text;
    };
    const Case cases[] = {
        {0, 2,
         "-0.001000000\t-0.048828\r\n0.000000000\t+0.048829\r\n0.001000000\t-0.000488\r\n"
         "0.002000000\t-0.999511\r\n"},
        {0, 1, "-0.048828\r\n+0.048829\r\n-0.000488\r\n-0.999511\r\n"},
        {1, 1, "105\r\n-95\r\n6\r\n2052\r\n"},
        {1, 2, "-0.001000000\t105\r\n0.000000000\t-95\r\n0.001000000\t6\r\n0.002000000\t2052\r\n"},
        {2, 1, "00000069\r\nFFFFFFA1\r\n00000006\r\n00000804\r\n"},
        {3, 1, "100\r\n-100\r\n1\r\n2047\r\n"},
        {4, 1, "00000064\r\nFFFFFF9C\r\n00000001\r\n000007FF\r\n"},
        {4, 2, "-0.001000000\t00000064\r\n0.000000000\tFFFFFF9C\r\n0.001000000\t00000001\r\n0.002000000\t000007FF\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 10 + c.options);
        const auto file = dir / "out.txt";
        ASSERT_EQ(channel.SaveAsAscii(file.string(), 1.0, -1.0, c.options | kQxAsciiCurrentRecord, c.mode), 1);
        EXPECT_EQ(Read(file), c.text);
    }
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(AsciiExport, WindowsClampToTheRecord)
{
    LoadFour();
    const auto file = dir / "w.txt";
    // A window inside the record: from the trigger on.
    ASSERT_EQ(channel.SaveAsAscii(file.string(), 0.0, 0.002, 1, 3), 1);
    EXPECT_EQ(Read(file), "-100\r\n1\r\n");
    // A window that ends before the record starts: nothing, no file.
    const auto none = dir / "none.txt";
    EXPECT_EQ(channel.SaveAsAscii(none.string(), -1.0, -0.5, 1, 3), 0);
    EXPECT_FALSE(std::filesystem::exists(none));
    // A window past the end is cut at the record end.
    ASSERT_EQ(channel.SaveAsAscii(file.string(), 0.001, 5.0, 1, 3), 1);
    EXPECT_EQ(Read(file), "1\r\n2047\r\n");
}

// A deep export in volts keeps each 16-bit code's text once made: the text
// of every line is still that of the code's own value, for codes at the
// table's edges, beyond it, met once or again and again.
TEST_F(AsciiExport, DeepVoltsExportWritesEachCodesOwnText)
{
    const std::int32_t specials[] = {0, 1, -1, 32767, -32768, 32768, -32769, 40000, -40000, 12345, -2};
    std::vector<std::int32_t> codes(70001);
    std::uint32_t noise = 99;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        codes[i] =
            i % 7 == 0 ? specials[(i / 7) % std::size(specials)] : static_cast<std::int32_t>(noise >> 16) - 32768;
    }
    FakeBuffer::Shape s;
    s.samples = static_cast<std::int32_t>(codes.size());
    s.pre = 0;
    s.bits = 16;
    s.span = 2500;
    Load(s, codes);
    std::string want;
    char text[qx::kFixedRoom];
    for (const std::int32_t c : codes) {
        want.append(text, qx::writeMillionths(text, channel.CodeToValue(c), true, true));
        want += "\r\n";
    }
    const auto file = dir / "deep.txt";
    ASSERT_EQ(channel.SaveAsAscii(file.string(), 1.0, -1.0, 1, 0), 1);
    EXPECT_TRUE(Read(file) == want);
}

TEST_F(AsciiExport, SeveralRecordsCarryRecordLines)
{
    FakeBuffer::Shape s;
    s.records = 3;
    s.samples = 2;
    s.pre = 0;
    Load(s, {1, 2, 3, 4, 5, 6});
    const auto file = dir / "r.txt";
    ASSERT_EQ(channel.SaveAsAscii(file.string(), 1.0, -1.0, 1, 3), 1);
    EXPECT_EQ(Read(file),
              "\t ===== Record 1 =====\r\n1\r\n2\r\n\t ===== Record 2 =====\r\n3\r\n4\r\n"
              "\t ===== Record 3 =====\r\n5\r\n6\r\n");
}

TEST_F(AsciiExport, APeriodOfZeroOrNoSamplesExportNothing)
{
    FakeBuffer::Shape s;
    s.periodPs = 0;
    Load(s, {1, 2, 3, 4});
    const auto file = dir / "zero.txt";
    EXPECT_EQ(channel.SaveAsAscii(file.string(), 1.0, -1.0, 2, 0), 0);
    FakeBuffer::Shape empty;
    empty.samples = 0;
    Load(empty, {1});
    EXPECT_EQ(channel.SaveAsAscii(file.string(), 1.0, -1.0, 2, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(AsciiExport, NumbersIgnoreACommaDecimalLocale)
{
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "no comma-decimal locale on this machine";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    ASSERT_STREQ(probe, "0,5");  // the locale is in force
    LoadFour();
    const auto file = dir / "de.txt";
    ASSERT_EQ(channel.SaveAsAscii(file.string(), 1.0, -1.0, 2, 0), 1);
    EXPECT_EQ(Read(file).substr(0, 24), "-0.001000000\t-0.048828\r\n");
}

TEST_F(AsciiExport, AFailedWriteKeepsThePreviousFileAndSaysWhere)
{
    LoadFour();
    const auto file = dir / "keep.txt";
    {
        std::ofstream(file, std::ios::binary) << "previous";
    }
    qx::setAtomicWriteFailureHookForTests([](const std::filesystem::path&) { return true; });
    EXPECT_EQ(channel.SaveAsAscii(file.string(), 1.0, -1.0, 2, 0), 0);
    EXPECT_EQ(Read(file), "previous");
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_NE(ui.shown[0].find(file.string()), std::string::npos);
    // Nothing else is left in the folder.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++entries;
    EXPECT_EQ(entries, 1u);

    // A folder that does not exist: failure with the path as well.
    const auto missing = dir / "no" / "such.txt";
    qx::setAtomicWriteFailureHookForTests(nullptr);
    EXPECT_EQ(channel.SaveAsAscii(missing.string(), 1.0, -1.0, 1, 3), 0);
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_NE(ui.shown[1].find(missing.string()), std::string::npos);
}

}  // namespace
