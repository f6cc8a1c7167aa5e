// The generator system's pages on "-demo -generator": the card page and
// the output pages in the system's property bar, driven by control id,
// checked against output 1's record and the emulated board.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <cstring>

#include "app/model/applicationcore.h"
#include "app/model/gencard.h"
#include "app/model/system.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/controls/combobox.h"
#include "app/ui/controls/tabctrl.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/genpages.h"
#include "hardware/capabilities/boardcap.h"
#include "hardware/genctrl/sy3300ctrl.h"
#include "hardware/genemu/mockgen_testing.h"
#include "platform/module/library.h"
#include "platform/ui/controls.h"
#include "tests/app/ui/support/demo_app.h"

namespace {

namespace C = QxGenCardPageIds;
namespace O = QxGenOutputPageIds;

// Drives the generator system's card and output pages as a user would and checks what reaches
// output 1's record and the emulated board. Set-up starts the demo program and walks from the one
// detected generator card to its system, its property bar and the two pages, so each step needs
// the one before it. The tests act on a page by control id, then read the record through Record()
// or the board through Board(). A page action shows in the record at once, while the board's copy
// is checked after a start or while generating.
class GenPagesTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        m_demo = std::make_unique<qxtest::DemoApp>(std::vector<std::string>{"-demo", "-generator"});
        ASSERT_TRUE(m_demo->Started());
        ASSERT_EQ(QxApp().detectedGenCards.size(), 1u);
        m_card = dynamic_cast<QxGenCard*>(QxApp().detectedGenCards[0]);
        ASSERT_NE(m_card, nullptr);
        ASSERT_NE(m_card->GetSystem(), nullptr) << "the generator system opened its document";
        m_bar = m_demo->Frame()->SystemsPrprtBar()->FindBar(m_card->GetSystem());
        ASSERT_NE(m_bar, nullptr);
        // The bar hands out general page objects; the casts give the concrete types, and a null
        // result ends the set-up before a test can use it.
        m_page = dynamic_cast<QxGenPrptPage*>(m_bar->GeneratorPage()->Widget());
        ASSERT_NE(m_page, nullptr);
        ASSERT_EQ(m_bar->OutputPages().size(), 1u);
        m_output = dynamic_cast<QxGenChannelPage*>(m_bar->OutputPages()[0]->Widget());
        ASSERT_NE(m_output, nullptr);
    }
    void TearDown() override
    {
        // The program goes before the base class cleans up. The plain pointers below still hold
        // their old values afterwards, so nothing may use them from here on.
        m_demo.reset();
        GuiTest::TearDown();
    }

    tgen_driver_info_type Record() const
    {
        // The guard lives until the function returns, so the record is copied out while it is
        // still held. Without a record the test is marked failed and a zeroed one comes back; an
        // ASSERT can't stand here because the function returns a value.
        QxGenRecordGuard record(m_card->GetBoardControl(), 1);
        EXPECT_TRUE(record);
        return record ? *record.get() : tgen_driver_info_type{};
    }
    static qx_mockgen_state Board()
    {
        // Zeroed first, so a lookup that fails returns defined values along with the reported
        // failure.
        qx_mockgen_state s{};
        qx::Library lib = qx::Library::attach("Mockgen");
        const auto fn = lib.function<qx_mockgen_board_state_fn>("qx_mockgen_board_state");
        EXPECT_TRUE(fn);
        if (fn) {
            EXPECT_EQ(fn(1, &s), 0);
        }
        return s;
    }
    // Text typed (or pasted) into an edit, then Enter.
    static void Enter(QWidget* page, int id, const QString& text)
    {
        // Replaces the whole text without needing the focus; the OK command is then what makes the
        // page read the edit.
        qx::ui::setItemText(page, id, text);
        qx::ui::sendCommand(page, qx::IDOK);
    }

    // Owns the running program; the pointers after it only borrow from it.
    std::unique_ptr<qxtest::DemoApp> m_demo;
    QxGenCard* m_card = nullptr;
    QxSystemPrprtBar* m_bar = nullptr;
    QxGenPrptPage* m_page = nullptr;
    QxGenChannelPage* m_output = nullptr;
};

// Compares the whole record, so a write to a field that the test does not name shows up too.
bool SameBytes(const tgen_driver_info_type& a, const tgen_driver_info_type& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(GenPagesTest, CardPageStartsContinuousInternalAndApplies)
{
    EXPECT_EQ(m_bar->TabCtrl()->tabText(0), "SY3300");
    EXPECT_EQ(m_bar->TabCtrl()->tabText(1), "Out 01");
    EXPECT_EQ(qx::ui::itemCheck(m_page, C::kContinuous), 1);
    EXPECT_EQ(qx::ui::itemCheck(m_page, C::kInt), 1);
    EXPECT_EQ(qx::ui::itemText(m_page, C::kBurstCount), "0");
    EXPECT_FALSE(qx::ui::item(m_page, C::kBurstCount)->isEnabled());
    EXPECT_TRUE(qx::ui::item(m_page, C::kAt)->isHidden());
    const tgen_driver_info_type r = Record();
    EXPECT_EQ(r.generation_kind, 3) << "opening the system applied once";
    EXPECT_EQ(r.trigger_source, 1);
    EXPECT_EQ(r.outer_loop_count, 0);
    // The list shows the record's rate (the 20 MHz row of the descending
    // table), and that row was written back.
    auto* rates = qx::ui::item<QComboBox>(m_page, C::kSampleRate);
    const auto rows = m_card->RateRows();
    // The item data, not the position in the list, is the index into RateRows(); it is checked
    // against the size before use.
    const auto row = static_cast<std::size_t>(QxComboBoxSink::ItemData(rates, rates->currentIndex()));
    ASSERT_LT(row, rows.size());
    EXPECT_EQ(r.sample_rate, rows[row].rate);
    EXPECT_EQ(r.sample_multiplier, rows[row].multiplier);
}

TEST_F(GenPagesTest, CardPageUserActionsWriteTheRecord)
{
    // One user action and what must hold after it: the loop count, trigger source and generation
    // kind in the record, and the text of the burst edit. The steps share one page and build on
    // each other, so their order matters. For example, 70000 must end as 65535, not wrap to 4464
    // in the 16-bit count, and Int brings back kind 4 because the burst mode outlasts Ext.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::uint16_t burst, trigger, kind;
        const char* edit;
    } steps[] = {
        {"Triggered", [&] { qxtest::click(m_page, C::kTriggered); }, 1, 1, 0, "1"},
        {"Burst with 1 in the edit", [&] { qxtest::click(m_page, C::kBurst); }, 2, 1, 4, "2"},
        {"70000 clamped", [&] { Enter(m_page, C::kBurstCount, "70000"); }, 65535, 1, 4, "65535"},
        {"Ext: mode word 0 whatever the mode", [&] { qxtest::click(m_page, C::kExt); }, 65535, 0, 0, "65535"},
        {"arrow down: the edit only", [&] { qxtest::clickSpin(m_page, C::kBurstSpin, false); }, 65535, 0, 0, "65534"},
        {"the arrow's value applied by OK", [&] { qx::ui::sendCommand(m_page, qx::IDOK); }, 65534, 0, 0, "65534"},
        {"Int again", [&] { qxtest::click(m_page, C::kInt); }, 65534, 1, 4, "65534"},
        {"Continuous", [&] { qxtest::click(m_page, C::kContinuous); }, 0, 1, 3, "0"},
    };
    for (const Step& s : steps) {
        s.act();
        const tgen_driver_info_type r = Record();
        EXPECT_EQ(r.outer_loop_count, s.burst) << s.what;
        EXPECT_EQ(r.trigger_source, s.trigger) << s.what;
        EXPECT_EQ(r.generation_kind, s.kind) << s.what;
        EXPECT_EQ(qx::ui::itemText(m_page, C::kBurstCount), s.edit) << s.what;
    }
}

TEST_F(GenPagesTest, CardPageRefusesTextWithoutNumber)
{
    // Burst chosen from the continuous start stores 2, a count that differs from the initial 0, so
    // the text put back below can be recognised.
    qxtest::click(m_page, C::kBurst);
    const tgen_driver_info_type before = Record();
    const int beeps = qxtest::messages().beeps();
    Enter(m_page, C::kBurstCount, "abc");
    EXPECT_EQ(qxtest::messages().beeps(), beeps + 1);
    EXPECT_EQ(qx::ui::itemText(m_page, C::kBurstCount), "2") << "the stored count shown";
    EXPECT_TRUE(SameBytes(Record(), before));
}

TEST_F(GenPagesTest, CardPageRateAndOneShotReachTheBoard)
{
    auto* rates = qx::ui::item<QComboBox>(m_page, C::kSampleRate);
    ASSERT_GT(rates->count(), 2);
    const auto rows = m_card->RateRows();
    // The last row; with more than two rows it can't be row 0, which the list is set back to
    // before the user's selection.
    const int pick = rates->count() - 1;
    const auto row = rows[static_cast<std::size_t>(QxComboBoxSink::ItemData(rates, pick))];
    // A selection by code applies nothing.
    const tgen_driver_info_type before = Record();
    rates->setCurrentIndex(pick);
    EXPECT_TRUE(SameBytes(Record(), before));
    rates->setCurrentIndex(0);
    qxtest::select(m_page, C::kSampleRate, pick);
    EXPECT_EQ(Record().sample_rate, static_cast<std::uint16_t>(row.rate));
    // Gives the trigger source 1 and loop count 1 that the board's record must show after the
    // start.
    qxtest::click(m_page, C::kTriggered);

    // Loads are counted from here, since earlier actions may have loaded the board already.
    const int loads = Board().loads;
    m_card->GetSystem()->StartOneShot();
    const qx_mockgen_state board = Board();
    EXPECT_EQ(board.loads, loads + 1);
    EXPECT_EQ(board.record.sample_rate, static_cast<std::uint16_t>(row.rate));
    EXPECT_EQ(board.record.sample_multiplier, static_cast<std::uint16_t>(row.multiplier));
    EXPECT_EQ(board.record.trigger_source, 1);
    EXPECT_EQ(board.record.outer_loop_count, 1);

    // Generating: every apply downloads once.
    m_card->GetSystem()->StartContinuous();
    ASSERT_TRUE(m_card->IsGenerating());
    // Read after the start, so that a download made by the start itself is not counted for the
    // click.
    const int generating = Board().loads;
    qxtest::click(m_page, C::kBurst);
    EXPECT_EQ(Board().loads, generating + 1);
    m_card->GetSystem()->StopAcquisition();
}

TEST_F(GenPagesTest, OutputPageSourceGainFilterOffset)
{
    auto* gains = qx::ui::item<QComboBox>(m_output, O::kGain);
    auto* filters = qx::ui::item<QComboBox>(m_output, O::kFilter);
    auto* sources = qx::ui::item<QComboBox>(m_output, O::kSource);
    const auto ranges = m_card->RangeRows();
    const auto filterRows = m_card->FilterRows();
    ASSERT_GT(gains->count(), 1);
    EXPECT_TRUE(gains->isEnabled());
    EXPECT_EQ(filters->isEnabled(), filterRows.size() > 1);
    // The landed control answers the offset range (0, 0): no offset edit.
    EXPECT_FALSE(qx::ui::item(m_output, O::kOffset)->isEnabled());
    EXPECT_FALSE(qx::ui::item(m_output, O::kOffsetSpin)->isEnabled());
    // The filter check below relies on there being no source.
    ASSERT_EQ(m_output->Source(), nullptr);
    EXPECT_EQ(sources->currentText(), "None");

    // A selection by code changes no record.
    tgen_driver_info_type before = Record();
    gains->setCurrentIndex(gains->count() - 1);
    EXPECT_TRUE(SameBytes(Record(), before));

    // The user's gain: its row's range code; "None" leaves the filter.
    qxtest::select(m_output, O::kGain, gains->count() - 1);
    const auto gainRow = static_cast<std::size_t>(QxComboBoxSink::ItemData(gains, gains->count() - 1));
    EXPECT_EQ(Record().output_gain, static_cast<std::uint16_t>(ranges[gainRow].index));
    // With a single filter row there is no other one to choose.
    if (filters->count() > 1) {
        before = Record();
        qxtest::select(m_output, O::kFilter, filters->count() - 1);
        EXPECT_EQ(Record().output_filter, before.output_filter) << "no filter without a source";
    }

    // Offset: clamped to +-1000 where the board has a range; text without a
    // number refused.
    qx::ui::enableItems(m_output, {O::kOffset, O::kOffsetSpin}, true);
    Enter(m_output, O::kOffset, "1500");
    EXPECT_EQ(qx::ui::itemText(m_output, O::kOffset), "1000");
    EXPECT_EQ(Record().output_offset, 1000);
    before = Record();
    const int beeps = qxtest::messages().beeps();
    Enter(m_output, O::kOffset, "abc");
    EXPECT_EQ(qxtest::messages().beeps(), beeps + 1);
    EXPECT_EQ(qx::ui::itemText(m_output, O::kOffset), "1000");
    EXPECT_TRUE(SameBytes(Record(), before));
    // Within the limits, so it is stored unchanged and with its sign.
    Enter(m_output, O::kOffset, "-250");
    EXPECT_EQ(Record().output_offset, -250);

    // One Shot configures the board with the output's record.
    m_card->GetSystem()->StartOneShot();
    // The gain chosen at the start of the test must have survived the filter and offset edits in
    // between.
    EXPECT_EQ(Board().record.output_gain, static_cast<std::uint16_t>(ranges[gainRow].index));
}
}  // namespace
