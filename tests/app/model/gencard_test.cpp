// The generator card object on the emulator core (installed as the
// generator driver's binding table).
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "app/core/commandline.h"
#include "app/model/channel.h"
#include "app/model/gencard.h"
#include "hardware/capabilities/boardcap.h"
#include "hardware/genctrl/sy3300ctrl.h"
#include "platform/memory/pages.h"
#include "platform/sync/sync.h"
#include "tests/app/model/support/fake_buffer.h"
#include "tests/app/model/support/model_fakes.h"
#include "tests/hardware/genemu/core_table.h"

namespace {

using qxtest::ComboSpy;
using qxtest::GenCoreBinding;

// Reads back the codes a board holds, in a vector of 65536 entries cut to the count the core
// returns. A negative count is taken as zero, so a failed read compares as an empty vector.
std::vector<uint16_t> vram(int board)
{
    std::vector<uint16_t> codes(1 << 16);
    const int32_t n = qxtest::genCore().readVram(board, codes.data(), static_cast<int32_t>(codes.size()));
    codes.resize(static_cast<size_t>(std::max(n, 0)));
    return codes;
}

TEST(QxGenCard, Systems)
{
    // Passed only by the last case. The cases with a null type list expect every board to be an
    // SY3300, as the board_type check below shows.
    const uint16_t sy7700[] = {tgen::kBoardSY7700};
    struct Case {
        const char* what;
        int boards;
        const uint16_t* types;
        int first, slaves;
        int outputs;
        const char* name;
    } cases[] = {
        {"one board", 1, nullptr, 1, 0, 1, "SY3300"},
        {"master and slave", 2, nullptr, 1, 1, 2, "SY3300(2)"},
        {"independent board 3 of 3", 3, nullptr, 3, 0, 1, "SY3300"},
        {"one SY7700", 1, sy7700, 1, 0, 1, "SY7700"},
    };
    QxCommandLineInfo info;
    for (const Case& c : cases) {
        // Built before the card, so it is also destroyed after it: the card has the emulated
        // boards for its whole life, and each case starts with fresh ones.
        GenCoreBinding binding(c.boards, c.types);
        QxGenCard card(c.first, c.slaves, info);
        ASSERT_TRUE(card.IsValid()) << c.what;
        EXPECT_EQ(card.GetOutputCount(), c.outputs) << c.what;
        EXPECT_EQ(card.GetName(), c.name) << c.what;
        EXPECT_EQ(card.GetImageIndex(), 26);
        EXPECT_EQ(card.GetRecord().board_type, c.types ? c.types[0] : tgen::kBoardSY3300)
            << c.what << ": the board type from the card's own record";
        EXPECT_FALSE(card.RateRows().empty());
        EXPECT_FALSE(card.RangeRows().empty());
        int marker = 0;
        // Only the address counts. There is no channel behind it, so the test may store and
        // compare the pointer but must not make a call that uses the object, such as a download.
        auto* channel = reinterpret_cast<QxChannel*>(&marker);
        // Outputs are indexed from 0 while boards are numbered from 1. With a master and one
        // slave, index 1 is the last valid output.
        card.SetChannel(c.outputs - 1, channel);
        EXPECT_EQ(card.GetChannel(c.outputs - 1), channel) << c.what;
        EXPECT_EQ(card.GetChannel(-1), nullptr);
        EXPECT_EQ(card.GetChannel(c.outputs), nullptr);
        card.SetChannel(c.outputs, channel);  // ignored
        if (c.slaves > 0) {
            ASSERT_EQ(card.GetSlaves().size(), 1u);
            EXPECT_EQ(card.GetSlaves()[0]->GetName(), "SY3300-2");
            EXPECT_EQ(card.GetSlaves()[0]->OwnOutput(), 2);
            EXPECT_TRUE(card.IsMultiCard());
        }
    }
}

TEST(QxGenCard, ConstructionFailures)
{
    QxCommandLineInfo info;
    {
        GenCoreBinding binding(1);
        // Only board 1 exists here, so asking for board 2 fails. The failure code stays 0, so
        // callers must test IsValid and not the code.
        QxGenCard card(2, 0, info);
        EXPECT_FALSE(card.IsValid()) << "select answered another number";
        EXPECT_EQ(card.GetControl(), nullptr);
        EXPECT_EQ(card.GetFailureCode(), 0);
    }
    {
        GenCoreBinding binding(1);
        // Armed after the binding is set up and right before the card, so the card's construction
        // meets the failure. It is reset to 0 straight afterwards so that no later allocation is
        // refused.
        qx::failNextAllocations(1);
        QxGenCard card(1, 0, info);
        qx::failNextAllocations(0);
        EXPECT_FALSE(card.IsValid());
        EXPECT_EQ(card.GetControl(), nullptr);
        EXPECT_EQ(card.GetFailureCode(), 1024) << "the control's out-of-memory code";
    }
    {
        GenCoreBinding binding(1);
        // The master's board 1 exists, but its one slave would need board 2.
        QxGenCard card(1, 1, info);
        EXPECT_FALSE(card.IsValid()) << "a failing slave makes the master invalid";
    }
}

TEST(QxGenCard, DownloadWithoutChannels)
{
    GenCoreBinding binding(2);
    QxCommandLineInfo info;
    QxGenCard card(1, 1, info);
    ASSERT_TRUE(card.IsValid());
    EXPECT_TRUE(card.Download());
    for (int board : {1, 2}) {
        // With no channel an output still gets a waveform: 40 codes of 2047, the code of a sample
        // of 0. One Download on the master loads both boards once.
        EXPECT_EQ(vram(board), std::vector<uint16_t>(40, 2047)) << board;
        EXPECT_EQ(binding.state(board).loads, 1);
    }
    EXPECT_EQ(binding.state(1).state, genemu::RunState::Running) << "running after the software trigger";
    EXPECT_EQ(binding.state(1).record.trigger_source, 1);
}

TEST(QxGenCard, EditsWriteTheRecordAndDownloadWhenGenerating)
{
    GenCoreBinding binding(1);
    QxCommandLineInfo info;
    QxGenCard card(1, 0, info);
    ASSERT_TRUE(card.IsValid());
    SY3300Control* control = card.GetControl();
    struct Edit {
        const char* what;
        std::function<void()> apply;
        std::function<bool(const tgen_driver_info_type&)> written;
    } edits[] = {
        {"gain", [&] { card.SetChannelGain(0, 5); }, [](const tgen_driver_info_type& r) { return r.output_gain == 5; }},
        {"filter", [&] { card.SetChannelFilter(0, 2); },
         [](const tgen_driver_info_type& r) { return r.output_filter == 2; }},
        {"offset", [&] { card.SetChannelOffset(0, -300); },
         [](const tgen_driver_info_type& r) { return r.output_offset == -300; }},
    };
    for (bool generating : {false, true}) {
        card.SetGenerating(generating);
        for (const Edit& e : edits) {
            // Read after SetGenerating and just before the edit, so only a load caused by this
            // edit counts: none while stopped, exactly one while generating.
            const int loads = binding.state(1).loads;
            e.apply();
            tgen_driver_info_type* r = control->GetChannelStructure(1);
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(e.written(*r)) << e.what;
            // Each structure fetched is released before the next edit, which has to write the same
            // record.
            control->ReleaseChannelStructure();
            EXPECT_EQ(binding.state(1).loads, loads + (generating ? 1 : 0)) << e.what << " generating " << generating;
        }
    }
    // An output out of range writes nothing.
    const int loads = binding.state(1).loads;
    // The loop ended with generating on, so an accepted edit would show up as another load as well
    // as in the gain, which must still be 5.
    card.SetChannelGain(3, 1);
    tgen_driver_info_type* r = control->GetChannelStructure(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->output_gain, 5);
    control->ReleaseChannelStructure();
    EXPECT_EQ(binding.state(1).loads, loads);
}

TEST(QxGenCard, Lists)
{
    struct RateCase {
        // The rate and multiplier set on the board, then those of the row the combo must select.
        // In the last case rate 7 selects the row of rate 5 with the multiplier kept.
        uint16_t type, rate, multiplier;
        int16_t selectedRate, selectedMultiplier;
    } rates[] = {
        {tgen::kBoardSY3300, 20, 3, 20, 3},
        {tgen::kBoardSY7700, 25, 3, 25, 3},
        {tgen::kBoardSY3300, 7, 3, 5, 3},
    };
    QxCommandLineInfo info;
    for (const RateCase& c : rates) {
        const uint16_t types[] = {c.type};
        GenCoreBinding binding(1, types);
        qxtest::genCore().selectBoard(1);
        // Set on the board before the card is built. The card is told no rate, so the selection
        // has to come from the board's own state.
        qxtest::genCore().generateMode(2, c.rate, c.multiplier);
        QxGenCard card(1, 0, info);
        ASSERT_TRUE(card.IsValid());
        ComboSpy combo;
        EXPECT_TRUE(card.FillSampleRateCombo(combo));
        ASSERT_GE(combo.current, 0);
        // Two lookups: the combo's current position gives an item, and that item's data is the
        // index into RateRows. The check above keeps a position of -1 from being used as an index.
        const SRTableRow row =
            card.RateRows().at(static_cast<size_t>(combo.items[static_cast<size_t>(combo.current)].second));
        EXPECT_EQ(row.rate, c.selectedRate) << c.rate;
        EXPECT_EQ(row.multiplier, c.selectedMultiplier) << c.rate;
    }
    {
        GenCoreBinding binding(1);
        qxtest::genCore().selectBoard(1);
        qxtest::genCore().generateMode(2, 0, 9);
        QxGenCard card(1, 0, info);
        ComboSpy combo;
        card.FillSampleRateCombo(combo);
        EXPECT_EQ(combo.current, 0) << "no row of the multiplier: the first";
        ComboSpy gains;
        EXPECT_TRUE(card.FillGainCombo(gains));
        EXPECT_EQ(gains.current, 0);
        ASSERT_FALSE(gains.items.empty());
        EXPECT_EQ(gains.items[0].second, 0) << "item data is the row index";
    }
}

TEST(QxGenCard, RequestDownloadServedOnce)
{
    GenCoreBinding binding(1);
    QxCommandLineInfo info;
    QxGenCard card(1, 0, info);
    std::vector<std::function<void()>> posted;
    // Tasks are collected instead of run, so the test decides when the event loop gets to them.
    card.SetPoster([&](std::function<void()> task) { posted.push_back(std::move(task)); });
    card.SetGenerating(true);
    card.RequestDownload();
    card.RequestDownload();
    card.RequestDownload();
    ASSERT_EQ(posted.size(), 1u);
    // Running the task serves all three requests with one load and lets the next request post
    // again.
    posted[0]();
    EXPECT_EQ(binding.state(1).loads, 1);
    posted.clear();
    card.RequestDownload();
    // The request was made while generating, but the task looks at the state when it runs, so the
    // load count stays at 1.
    card.SetGenerating(false);
    ASSERT_EQ(posted.size(), 1u);
    posted[0]();
    EXPECT_EQ(binding.state(1).loads, 1) << "no longer generating: nothing";
}

// An output whose channel's buffer a worker holds (new samples computed) is
// not waited for: nothing starts, and the download follows once from the
// event loop. A start or stop in between drops it.
TEST(QxGenCard, ADownloadOverABusyOutputFollowsFromTheEventLoop)
{
    qxtest::ModelUi ui;
    GenCoreBinding binding(1);
    QxCommandLineInfo info;
    QxGenCard card(1, 0, info);
    std::vector<std::function<void()>> posted;
    card.SetPoster([&](std::function<void()> task) { posted.push_back(std::move(task)); });
    qxtest::FakeBuffer buffer;
    buffer.Set({}, {1, 2, 3, 4});
    QxChannel channel;
    channel.SetBuffer(&buffer);
    card.SetChannel(0, &channel);
    // Runs the callback on the test thread while a worker holds the buffer exclusively. It returns
    // after the join, so the buffer is free again when the posted tasks are run.
    const auto hold = [&](const std::function<void()>& meanwhile) {
        const auto held = qx::Event::create(qx::Event::Reset::Manual);
        const auto release = qx::Event::create(qx::Event::Reset::Manual);
        std::thread worker([&] {
            ASSERT_TRUE(buffer.Lock(kQxLockExclusive, qx::kInfinite));
            held->set();
            // A Download that waited for the buffer would get it when this wait ends after 10 s,
            // and would then not return the expected false.
            release->wait(std::chrono::seconds(10));
            buffer.Unlock(kQxLockExclusive);
        });
        ASSERT_TRUE(held->wait(std::chrono::seconds(10)).acquired());
        meanwhile();
        release->set();
        worker.join();
    };

    card.SetGenerating(true);
    hold([&] {
        EXPECT_FALSE(card.Download());
        EXPECT_FALSE(card.Download());
    });
    EXPECT_EQ(binding.state(1).loads, 0);
    ASSERT_EQ(posted.size(), 1u) << "one retry, however often owed";
    // The buffer is free now, so the retry loads the board: 0 loads become 1.
    posted[0]();
    EXPECT_EQ(binding.state(1).loads, 1);

    hold([&] { EXPECT_FALSE(card.Download()); });
    // The list was not cleared, so the new retry is entry 1. That it was posted at all shows the
    // first retry is no longer pending.
    ASSERT_EQ(posted.size(), 2u);
    card.SetGenerating(false);  // Stop
    posted[1]();
    EXPECT_EQ(binding.state(1).loads, 1) << "the stop dropped it";
    // The card is declared before the channel and so outlives it; clearing the output leaves it no
    // pointer to a destroyed channel.
    card.SetChannel(0, nullptr);
}

}  // namespace
