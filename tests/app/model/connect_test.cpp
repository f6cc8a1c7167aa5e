// Connection and detection over a fake card driver and a fake builder: the
// question to run on the emulator, the demo start, the board-entry second
// initialisation, independent boards and the 16-system limit, a refused
// driver version, a failed card, the memory budget and unique names.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstring>
#include <string>
#include <vector>

#include "app/core/commandline.h"
#include "app/model/applicationcore.h"
#include "app/model/detection.h"
#include "app/model/drivertable.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "platform/registry/registry.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"

namespace {

// A 64-bit constant, so that products such as 1024 * kMB, which is 2 to the power of 30 bytes, and
// larger ones are calculated without overflowing an int.
constexpr std::int64_t kMB = 1024 * 1024;

// The fake card driver: `boards` boards; `entryBits` written into the
// board entries on the first initialisation.
struct FakeDriver {
    // The driver table holds plain function pointers, which carry no object with them, so the
    // state of the fake has to be static. Tests change it directly, even in the middle of a
    // connection.
    static inline int boards = 0;
    // A negative value means no special answer: later calls then return the same number as the
    // first.
    static inline int boardsOnSecondCall = -1;
    static inline bool independent = false;
    static inline std::uint8_t entryBits = 0;
    static inline int initCalls = 0;
    static inline int removeCalls = 0;

    // Counts the call before it decides on the answer, so the first call sees 1 and returns
    // boards. From the second call on, boardsOnSecondCall takes over if it isn't negative.
    static std::int16_t init(void* config, std::uint16_t)
    {
        ++initCalls;
        auto* bytes = static_cast<std::uint8_t*>(config);
        // Offset 64 + 4 * 5 + 2 is 86, so the caller's buffer needs at least 87 bytes. The rest of
        // the buffer is left as the caller passed it.
        bytes[64 + 4 * 5 + 2] = entryBits;
        if (initCalls > 1 && boardsOnSecondCall >= 0)
            return static_cast<std::int16_t>(boardsOnSecondCall);
        return static_cast<std::int16_t>(boards);
    }
    static std::int16_t remove()
    {
        ++removeCalls;
        return 0;
    }
    static std::int16_t readConfig(const char*, void*) { return -1; }
    // Accepts the request without acting on it. What the getter reports depends solely on the flag
    // set by the test.
    static std::int16_t setIndependent(std::int16_t) { return 0; }
    static std::int16_t getIndependent() { return independent ? 1 : 0; }

    // Resets the static state, which would otherwise carry over from the previous test, and then
    // installs its own table. The installed pointer leads into this object, so the object has to
    // stay in place until the destructor has put the previous table back.
    FakeDriver()
    {
        boards = 0;
        boardsOnSecondCall = -1;
        independent = false;
        entryBits = 0;
        initCalls = 0;
        removeCalls = 0;
        table.tarn_driver_initialize = &init;
        table.tarn_driver_remove = &remove;
        table.tarn_read_config_file = &readConfig;
        table.tarn_set_independant_operation = &setIndependent;
        table.tarn_get_independant_operation = &getIndependent;
        previous = QxInstallDriverTable(&table);
    }
    ~FakeDriver() { QxInstallDriverTable(previous); }
    TarnDriverTable table;
    const TarnDriverTable* previous;
};

// Records the requested cards without building any. The two failure indexes are compared with a
// counter starting at 0, so their default of -1 never matches.
struct FakeBuilder : IQxSystemBuilder {
    struct Card {
        std::int32_t first, slaves;
        std::string name;
    };
    std::vector<Card> cards;
    std::string boardName = "Ostrasense N";
    // Build attempt (0-based) that throws / fails.
    int tooOldAt = -1;
    int failAt = -1;
    bool failWithControl = true;
    int attempts = 0;
    int finishCalls = 0;
    std::int64_t memory = 512 * kMB;
    std::int32_t channels = 2;

    // The attempt is counted before it can fail, so attempts includes the failed one. On both
    // failure paths no card is added and first stays where it was. On success first moves past the
    // master and its slaves: from 1 with one slave to 3.
    bool BuildCard(std::int32_t& first, std::int32_t slaves, const QxCommandLineInfo&, bool& hadControl) override
    {
        const int attempt = attempts++;
        if (attempt == tooOldAt)
            throw DriverTooOldError(3, 11);
        if (attempt == failAt) {
            // Written on failure only; it tells the caller which kind of failure this was, and the
            // tests expect a message box for true and none for false.
            hadControl = failWithControl;
            return false;
        }
        cards.push_back({first, slaves, boardName});
        first += slaves + 1;
        return true;
    }
    std::size_t CardCount() const override { return cards.size(); }
    std::vector<std::string> Names() const override
    {
        std::vector<std::string> n;
        for (const Card& c : cards)
            n.push_back(c.name);
        return n;
    }
    // Names are matched to cards by position, in build order, so there may be no more names than
    // cards.
    void SetNames(const std::vector<std::string>& names) override
    {
        for (std::size_t i = 0; i < names.size(); ++i)
            cards[i].name = names[i];
    }
    std::vector<QxMemoryCard> MemoryCards() const override
    {
        return std::vector<QxMemoryCard>(cards.size(), QxMemoryCard{memory, channels});
    }
    void FinishInit() override { ++finishCalls; }
    void BufferSizeChanged() override { ++bufferSizeChanges; }
    int bufferSizeChanges = 0;
};

// Message boxes answered from a list and recorded.
struct Boxes : qx::ui::MessageService {
    std::vector<int> answers;
    std::vector<qx::ui::MessageBoxRequest> shown;
    // Records the request before answering. With no answers left it returns OK, so an unplanned
    // box doesn't stop the test; it is found through the size of shown.
    int show(const qx::ui::MessageBoxRequest& r) override
    {
        shown.push_back(r);
        if (answers.empty())
            return qx::IDOK;
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    void beep() override {}
};

// The driver fake is a member, so its static state is reset before SetUp runs. The hooks describe
// a machine with plenty of memory and no generator driver, and single tests replace just the hook
// they are about.
class ConnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qx::ui::registerStrings(qxres::stringTable());
        previous_ = qx::ui::setMessageService(&boxes_);
        hooks_.isDllUsed = [this](const char* file) {
            dllQueries_.push_back(file);
            return dllCode_;
        };
        hooks_.setDllMode = [this](bool emulator, bool two) { dllModes_.push_back({emulator, two}); };
        hooks_.canCreateBuffer = [] { return true; };
        // The cast comes before the shift because 8 << 30, that is 8589934592, doesn't fit into a
        // 32-bit int.
        hooks_.memoryStatus = [] { return QxMemoryStatus{std::int64_t(8) << 30, std::nullopt}; };
        // Grants the whole size asked for, so the working set equals the maximum buffer size
        // unless a test replaces this hook.
        hooks_.workingSet = [](std::int32_t max) { return max; };
        hooks_.generatorDriverAvailable = [] { return false; };
    }
    // The message service points at a member of the fixture and has to be replaced before that
    // member is destroyed.
    void TearDown() override { qx::ui::setMessageService(previous_); }

    // Also copies the two demo flags into the shared application state, which outlives a single
    // test. Tests call it first so that they don't start with the mode an earlier test left
    // behind.
    QxCommandLineInfo parse(std::vector<std::string> args)
    {
        QxCommandLineInfo info;
        QxParseCommandLine(info, args);
        QxApp().demoMode = info.IsEmulatorMode();
        QxApp().advancedDemo = info.m_bAdvancedDemo;
        return info;
    }

    FakeDriver driver_;
    FakeBuilder builder_;
    Boxes boxes_;
    qx::ui::MessageService* previous_ = nullptr;
    QxConnectHooks hooks_;
    std::int32_t dllCode_ = 0;
    std::vector<std::string> dllQueries_;
    std::vector<std::pair<bool, bool>> dllModes_;
};

TEST_F(ConnectTest, NoHardwareAsksForTheEmulator)
{
    const QxCommandLineInfo info = parse({});
    boxes_.answers = {qx::IDYES};
    // The emulator answers one board once it is switched on.
    hooks_.setDllMode = [this](bool emulator, bool two) {
        dllModes_.push_back({emulator, two});
        // The board appears only when the mode is switched, so the first search finds nothing and
        // the one after the question succeeds.
        FakeDriver::boards = 1;
    };
    EXPECT_TRUE(QxConnectSystems(info, builder_, hooks_));
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text.toStdString(),
              "Could not connect to hardware:\n\nOstrasense: \tDevice not found.\nSynthora: \tSystem is disabled.   "
              "\n \nDo you want to run in demo mode?");
    // The low four bits of the style hold the button set; icon and other flags lie above them and
    // are masked out.
    EXPECT_EQ(boxes_.shown[0].style & 0xF, qx::MB_YESNO);
    EXPECT_EQ(dllModes_, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_TRUE(QxApp().demoMode.load());
    EXPECT_EQ(builder_.cards.size(), 1u);
    EXPECT_EQ(builder_.finishCalls, 1);
    // A single entry shows that the library was asked about once, for the hardware search, and not
    // again for the emulator.
    EXPECT_EQ(dllQueries_, std::vector<std::string>{"Cardlink.dll"});
}

TEST_F(ConnectTest, DecliningTheEmulatorEndsTheStart)
{
    const QxCommandLineInfo info = parse({});
    dllCode_ = 126;  // no hardware driver beside the program
    boxes_.answers = {qx::IDNO};
    EXPECT_FALSE(QxConnectSystems(info, builder_, hooks_));
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_TRUE(boxes_.shown[0].text.contains("Ostrasense: \tDriver not found.   \n"));
    EXPECT_EQ(FakeDriver::initCalls, 0);  // nothing to look for
    EXPECT_TRUE(dllModes_.empty());
}

TEST_F(ConnectTest, DemoStartsWithoutQuestion)
{
    const QxCommandLineInfo info = parse({"-demo"});
    FakeDriver::boards = 1;
    EXPECT_TRUE(QxConnectSystems(info, builder_, hooks_));
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_TRUE(dllQueries_.empty());
    EXPECT_EQ(builder_.cards.size(), 1u);
    // No board even on the emulator: told, never a silent end.
    FakeBuilder empty;
    // Set after the first start succeeded, and tried with a fresh builder so that the card built
    // above doesn't count.
    FakeDriver::boards = 0;
    EXPECT_FALSE(QxConnectSystems(info, empty, hooks_));
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_TRUE(boxes_.shown[0].text.startsWith("One or more components missing."));
}

TEST_F(ConnectTest, BoardEntriesAskForASecondInitialisation)
{
    const QxCommandLineInfo info = parse({"-demo"});
    // No boards and empty entry bits on the first call lead to a second one, which reports 2. The
    // boards are not independent, so they form one system: one master and 2 - 1 = 1 slave.
    FakeDriver::boards = 0;
    FakeDriver::boardsOnSecondCall = 2;
    EXPECT_TRUE(QxDetectSystems(info, kDetectCards, builder_));
    EXPECT_EQ(FakeDriver::initCalls, 2);
    ASSERT_EQ(builder_.cards.size(), 1u);
    EXPECT_EQ(builder_.cards[0].slaves, 1);  // master and slave
    // A board entry with bits set: no second call.
    FakeBuilder other;
    // Makes the next call count as the first again. Otherwise it would answer with the 2 boards
    // meant for a second call.
    FakeDriver::initCalls = 0;
    FakeDriver::entryBits = 0x01;
    EXPECT_FALSE(QxDetectSystems(info, kDetectCards, other));
    EXPECT_EQ(FakeDriver::initCalls, 1);
}

TEST_F(ConnectTest, IndependentBoardsAndTheLimit)
{
    const QxCommandLineInfo info = parse({"-demo"});
    FakeDriver::independent = true;
    FakeDriver::boards = 3;
    EXPECT_TRUE(QxDetectSystems(info, kDetectCards, builder_));
    ASSERT_EQ(builder_.cards.size(), 3u);
    // Each independent board is a system without slaves, so the number of the first board goes 1,
    // 2, 3.
    EXPECT_EQ(builder_.cards[2].first, 3);
    // The builder gives the same name three times, so the numbers are added afterwards, in build
    // order, starting with the first card.
    EXPECT_EQ(builder_.cards[0].name, "Ostrasense N-1");
    EXPECT_EQ(builder_.cards[1].name, "Ostrasense N-2");
    EXPECT_EQ(builder_.cards[2].name, "Ostrasense N-3");
    EXPECT_TRUE(QxApp().independentOperation.load());
    FakeBuilder many;
    FakeDriver::boards = 17;
    // One board above the limit of 16 refuses the whole search; the first 16 aren't built either.
    // The driver still counts as loaded afterwards, which is why the way to the emulator has to
    // remove it.
    EXPECT_FALSE(QxDetectSystems(info, kDetectCards, many));
    EXPECT_TRUE(many.cards.empty());
    EXPECT_TRUE(QxApp().cardDriverLoaded);
}

TEST_F(ConnectTest, SeventeenBoardsOnHardwareRemoveTheDriverBeforeTheEmulator)
{
    const QxCommandLineInfo info = parse({});
    FakeDriver::independent = true;
    FakeDriver::boards = 17;
    boxes_.answers = {qx::IDYES};
    // Switching to the emulator also changes what the driver reports: one board that isn't
    // independent, in place of the 17 that were refused.
    hooks_.setDllMode = [this](bool emulator, bool two) {
        dllModes_.push_back({emulator, two});
        FakeDriver::boards = 1;
        FakeDriver::independent = false;
    };
    EXPECT_TRUE(QxConnectSystems(info, builder_, hooks_));
    EXPECT_EQ(FakeDriver::removeCalls, 1);
    EXPECT_EQ(builder_.cards.size(), 1u);
}

TEST_F(ConnectTest, RefusedDriverAndFailedCardsStopTheSearch)
{
    const QxCommandLineInfo info = parse({"-demo"});
    FakeDriver::independent = true;
    FakeDriver::boards = 4;
    // Attempts 0 and 1 succeed and attempt 2 throws, so the fourth board is never tried. The
    // search still returns true because two systems exist.
    builder_.tooOldAt = 2;
    EXPECT_TRUE(QxDetectSystems(info, kDetectCards, builder_));
    EXPECT_EQ(builder_.cards.size(), 2u);  // the earlier systems stay
    EXPECT_EQ(builder_.attempts, 3);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "This program requires Ostrasense Driver version 3.12 or higher.");
    EXPECT_EQ(boxes_.shown[0].style & qx::MB_ICONMASK, qx::MB_ICONERROR);
    EXPECT_TRUE(boxes_.shown[0].ownerless);

    struct Case {
        bool withControl;
        std::size_t boxes;
    };
    // The four independent boards from above are still set. Card 0 is built and card 1 fails,
    // which ends the search after two attempts in both cases; the cases differ in whether a box is
    // shown.
    for (const Case c : {Case{true, 1}, Case{false, 0}}) {
        boxes_.shown.clear();
        FakeBuilder failing;
        failing.failAt = 1;
        failing.failWithControl = c.withControl;
        EXPECT_TRUE(QxDetectSystems(info, kDetectCards, failing));
        EXPECT_EQ(failing.cards.size(), 1u);
        EXPECT_EQ(failing.attempts, 2);
        ASSERT_EQ(boxes_.shown.size(), c.boxes);
        // Without a box there is no first element to look at.
        if (c.boxes) {
            EXPECT_TRUE(boxes_.shown[0].text.startsWith("There is not enough memory"));
        }
    }
}

TEST_F(ConnectTest, MemoryBudgetAndWorkingSet)
{
    const QxCommandLineInfo info = parse({"-demo"});
    FakeDriver::boards = 1;
    builder_.channels = 16;
    hooks_.memoryStatus = [] { return QxMemoryStatus{256 * kMB, 1024 * kMB}; };
    QxApp().bufferSize = 64 * kMB;  // above the budget: clamped, and the built cards are told once
    EXPECT_TRUE(QxConnectSystems(info, builder_, hooks_));
    // 1004 * 1048576 / 32 is 32899072 bytes. The 67108864 bytes requested above lie over that, so
    // the buffer size is lowered to the maximum.
    EXPECT_EQ(QxApp().maxBufferSize.load(), 1004 * kMB / 32);
    EXPECT_EQ(QxApp().bufferSize.load(), QxApp().maxBufferSize.load());
    EXPECT_EQ(builder_.bufferSizeChanges, 1);
    EXPECT_EQ(QxApp().workingSetSize.load(), QxApp().maxBufferSize.load());
    // A working set below the minimum buffer ends the start.
    FakeBuilder second;
    // Replaces the generous hook, so that 1024 bytes come back whatever was asked for. The start
    // then fails before FinishInit is called.
    hooks_.workingSet = [](std::int32_t) { return 1024; };
    EXPECT_FALSE(QxConnectSystems(info, second, hooks_));
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_TRUE(boxes_.shown[0].text.startsWith("There is not enough memory"));
    EXPECT_EQ(second.finishCalls, 0);
}

TEST_F(ConnectTest, MissingSignalBufferLibrary)
{
    const QxCommandLineInfo info = parse({"-demo"});
    hooks_.canCreateBuffer = [] { return false; };
    EXPECT_FALSE(QxConnectSystems(info, builder_, hooks_));
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_TRUE(boxes_.shown[0].text.startsWith("One or more components missing."));
    // The buffer check comes before the search for cards, so the driver isn't touched when it
    // fails.
    EXPECT_EQ(FakeDriver::initCalls, 0);
}

}  // namespace
