// The pieces the pages share: the channel combo over the combo adapter and
// the page table.
#include <gtest/gtest.h>

#include <QLabel>

#include "app/model/appcontext.h"
#include "app/model/trigger.h"
#include "app/ui/controls/channelscombo.h"
#include "app/ui/controls/combobox.h"
#include "app/ui/dialogs/triggerdialogs.h"
#include "app/ui/pages/pagetable.h"
#include "tests/support/gui_test.h"

namespace {

// Adds nothing to the GUI fixture. The percent test below does plain arithmetic and goes without
// it.
class PagesTest : public qxtest::GuiTest {};

// The "Trigger source" dialog's level in percent of the range and back:
// +100 % gives 256 (the card stores 255); the two do not round-trip.
TEST(TriggerLevelPercent, CodesOfPercentsAndPercentsOfCodes)
{
    // The pairs fit (percent + 100) * 256 / 200 with the fraction dropped: 1 percent gives 129.28,
    // so 129.
    const std::pair<std::int32_t, std::int32_t> codes[] = {{-100, 0}, {-50, 64}, {0, 128}, {1, 129}, {100, 256}};
    for (const auto& [percent, code] : codes)
        EXPECT_EQ(QxLevelCodeOfPercent(percent), code) << percent;
    // 127 and 128 both read as 0 percent, so a percent doesn't lead back to one code.
    const std::pair<std::int32_t, std::int32_t> percents[] = {{0, -99}, {127, 0}, {128, 0}, {255, 100}};
    for (const auto& [code, percent] : percents)
        EXPECT_EQ(QxPercentOfLevelCode(code), percent) << code;
    EXPECT_NE(QxLevelCodeOfPercent(QxPercentOfLevelCode(0)), 0);  // 0 -> -99 % -> 1
}

TEST_F(PagesTest, ASortedChannelListKeepsTextOrderAndEachEntrysSource)
{
    // Two channels (never dereferenced: only their addresses travel).
    alignas(16) static char storage[2][16];
    auto* ch1 = reinterpret_cast<QxChannel*>(storage[0]);
    auto* ch2 = reinterpret_cast<QxChannel*>(storage[1]);
    QxChannelsComboBox combo;
    // Set before the first entry is added, so that each one is placed in text order.
    combo.setProperty("qx.sorted", true);
    QxComboBoxSink sink(&combo);
    // Deliberately out of text order, so that later entries push earlier ones down.
    const std::pair<const char*, QxTriggerSource> entries[] = {{"Ch 2", QxTriggerSource::Of(ch2)},
                                                               {"External", QxTriggerSource::External()},
                                                               {"Ch 1", QxTriggerSource::Of(ch1)},
                                                               {"Disable", QxTriggerSource::Disabled()}};
    // The model sets the data where the adapter says the entry went.
    for (const auto& [text, source] : entries)
        sink.SetItemData(sink.AddString(text), source.ToItemData());
    ASSERT_EQ(combo.count(), 4);
    EXPECT_EQ(combo.itemText(0), "Ch 1");
    EXPECT_EQ(combo.itemText(1), "Ch 2");
    EXPECT_EQ(combo.itemText(2), "Disable");
    EXPECT_EQ(combo.itemText(3), "External");
    for (const auto& [text, source] : entries) {
        // Searching by source and comparing the text shows that each source stayed with its own
        // entry through those moves.
        const int at = combo.FindSource(source);
        ASSERT_GE(at, 0) << text;
        EXPECT_EQ(combo.itemText(at), text);
        EXPECT_EQ(QxTriggerSource::FromItemData(QxComboBoxSink::ItemData(&combo, at)), source);
        EXPECT_TRUE(combo.SelectSource(source));
        EXPECT_EQ(combo.currentIndex(), at);
        EXPECT_EQ(combo.CurrentSource(), source);
    }
    EXPECT_EQ(combo.DrawText(2), "Disable");
    EXPECT_EQ(combo.DrawText(3), "External");
    EXPECT_EQ(QxChannelsComboBox::MeasureItem(), 12);
}

struct FakePage final : IQxTablePage {
    explicit FakePage(QWidget* parent) : label(new QLabel(parent)) {}
    // The label also has a Qt parent, but deleting a child takes it off the parent's list, so it
    // isn't deleted twice. The page has to go before the parent does.
    ~FakePage() override { delete label; }
    QWidget* Widget() override { return label; }
    void Refresh() override { ++refreshes; }
    QLabel* label;
    int refreshes = 0;
};

TEST_F(PagesTest, APageSlotHoldsOneFactoryForTheRegistrationsLife)
{
    QWidget parent;
    QxPageTable table;
    QxAppContext context;
    // No table at all and a table with an empty slot must look the same to the caller: no factory
    // and no page.
    EXPECT_FALSE(QxHasPageFactory(&context, QxPageSlot::GeneratorCard));
    context.SetPageTable(&table);
    EXPECT_FALSE(QxHasPageFactory(&context, QxPageSlot::GeneratorCard));
    EXPECT_EQ(QxMakeTablePage(&context, QxPageSlot::GeneratorCard, &parent, {}), nullptr);
    // Declared outside the block because the factory refers to it for as long as the registration
    // lives.
    int made = 0;
    {
        QxPageRegistration first(table, QxPageSlot::GeneratorCard, [&](QWidget* p, const QxPageOwner& owner) {
            ++made;
            // A default owner has a negative index and gets a page; an owner with index 0 gets
            // null, a refusal by the factory itself.
            return owner.index < 0 ? std::make_unique<FakePage>(p) : nullptr;
        });
        EXPECT_TRUE(first.Registered());
        {
            // The slot is taken, so this registration is refused and its factory must not be
            // called, not even to decline.
            QxPageRegistration second(table, QxPageSlot::GeneratorCard,
                                      [](QWidget*, const QxPageOwner&) -> std::unique_ptr<IQxTablePage> {
                                          ADD_FAILURE() << "a refused factory was asked";
                                          return nullptr;
                                      });
            EXPECT_FALSE(second.Registered());
        }
        // The refused registration going leaves the first in place.
        ASSERT_TRUE(QxHasPageFactory(&context, QxPageSlot::GeneratorCard));
        auto page = QxMakeTablePage(&context, QxPageSlot::GeneratorCard, &parent, {});
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->Widget()->parentWidget(), &parent);
        QxPageOwner output;
        output.index = 0;
        EXPECT_EQ(QxMakeTablePage(&context, QxPageSlot::GeneratorCard, &parent, output), nullptr);
        // The factory ran twice, once for the page and once for the owner it turned down. The
        // lookups below must not raise the count.
        EXPECT_EQ(made, 2);
        // A caller without a context, or with another one, finds no page.
        QxAppContext other;
        const QxAppContext* const contexts[] = {nullptr, &other};
        for (const QxAppContext* c : contexts) {
            EXPECT_FALSE(QxHasPageFactory(c, QxPageSlot::GeneratorCard));
            EXPECT_EQ(QxMakeTablePage(c, QxPageSlot::GeneratorCard, &parent, {}), nullptr);
        }
        EXPECT_EQ(made, 2);
        EXPECT_FALSE(QxHasPageFactory(&context, QxPageSlot::GeneratorOutput));
    }
    // The first registration ended with the block and emptied the slot, while the table and the
    // context live on.
    EXPECT_FALSE(QxHasPageFactory(&context, QxPageSlot::GeneratorCard));
}

}  // namespace
