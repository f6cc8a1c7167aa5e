// The "Trigger source" dialog reached as the user reaches it: the program on
// a board with two trigger engines (served by the scripted driver), the
// Trigger page's "Pattern..", the advanced dialog's Modify. OK writes what
// the dialog holds: the level as the code of its percent, the sensitivity
// from its edit, which stays hidden and empty (the board's default).
#include <gtest/gtest.h>

#include <QDialog>
#include <memory>

#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/drivertable.h"
#include "app/model/system.h"
#include "app/model/trigger.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/dialogs/triggerdialogs.h"
#include "app/ui/pages/triggerpage.h"
#include "platform/ui/controls.h"
#include "tests/app/model/support/scripted_driver.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/gui_test.h"

namespace {

namespace A = QxAdvTrigIds;
namespace S = QxAddTriggerIds;
namespace T = QxTriggerPageIds;

constexpr std::uint16_t kTwoEngineBoard = 0x1006;

class TriggerDialogs : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        m_driver = std::make_unique<qxtest::ScriptedDriver>(1, 1 << 16);
        m_driver->SetBoardType(kTwoEngineBoard);
        m_driver->SetTriggerAfterPolls(1);
        m_driver->SetBusyPollsAfterTrigger(1);
        m_table = m_driver->Table();
        m_table.tarn_driver_initialize = [](void*, std::uint16_t) -> std::int16_t { return 1; };
        m_previous = QxInstallDriverTable(&m_table);
        m_demo = std::make_unique<qxtest::DemoApp>();
        ASSERT_TRUE(m_demo->Started());
        ASSERT_NE(m_demo->Card(), nullptr);
        ASSERT_EQ(m_demo->Card()->GetTriggers().size(), 2u);
    }
    void TearDown() override
    {
        m_demo.reset();
        QxInstallDriverTable(m_previous);
        m_driver.reset();
        GuiTest::TearDown();
    }

    std::unique_ptr<qxtest::ScriptedDriver> m_driver;
    TarnDriverTable m_table{};
    const TarnDriverTable* m_previous = nullptr;
    std::unique_ptr<qxtest::DemoApp> m_demo;
};

// Modify on the first engine's row, with the level arrows clicked `steps`
// times up, then OK and Apply: the level is the code of the percent the
// dialog started from the engine's level (-99 % for level 0, which gives
// 1), the sensitivity the board's default; slope, source and bandwidth
// stay.
TEST_F(TriggerDialogs, ModifyWritesTheLevelOfItsPercentAndTheSensitivityOfItsEdit)
{
    QxCard* card = m_demo->Card();
    QxSystemPrprtBar* bar = m_demo->SystemBar();
    QxTriggerSourcePrprtDlg* page = bar->TriggerPage();
    QxTrigger* t = card->GetTriggers().front().get();
    const QxTriggerSource source = QxTriggerSource::Of(m_demo->System()->GetChannelAt(0));
    ASSERT_TRUE(t->SetSource(source));
    ASSERT_TRUE(t->SetSlope(QxTriggerCode::kFalling));
    ASSERT_TRUE(card->GetTriggerCaps() & QxTriggerCode::kCapSensitivity);
    qxtest::select(bar, QxSystemPrprtBar::kTabCtrlId, 1);
    ASSERT_EQ(bar->CurrentPage(), page);

    struct Case {
        std::int32_t level;
        int steps;  // clicks on the level's up arrow
        std::int32_t written;
    };
    const Case cases[] = {{0, 0, 1}, {200, 0, 200}, {255, 0, 255}, {128, 2, 130}, {1, 1, 3}};
    bool first = true;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "level " << k.level << ", " << k.steps << " up");
        ASSERT_TRUE(t->SetLevel(k.level));
        ASSERT_TRUE(t->SetSensitivity(13));
        ASSERT_EQ(card->GetTriggerSensitivity(t), 13);
        qxtest::expectModal([&](QDialog& advanced) {
            ASSERT_FALSE(qxtest::control(&advanced, A::kList) == nullptr);
            qxtest::expectModal([&](QDialog& d) {
                EXPECT_FALSE(qxtest::control(&d, S::kSensitivity)->isVisibleTo(&d));
                for (int i = 0; i < k.steps; ++i)
                    qxtest::clickSpin(&d, S::kLevelSpin, true);
                qxtest::click(&d, qx::IDOK);
            });
            qxtest::select(&advanced, A::kList, 0);
            qxtest::click(&advanced, A::kModify);
            qxtest::click(&advanced, qx::IDOK);
        });
        // "Pattern.." the first time, "Configure pattern" once it is on.
        qxtest::click(page, first ? T::kPattern : T::kConfigurePattern);
        first = false;
        ASSERT_EQ(qxtest::pendingModals(), 0u);
        EXPECT_EQ(card->GetTriggerLevel(t), k.written);
        EXPECT_EQ(card->GetTriggerSensitivity(t), 0);
        EXPECT_EQ(t->GetSource(), source);
        EXPECT_EQ(card->GetTriggerSlope(t), QxTriggerCode::kFalling);
        EXPECT_EQ(card->GetTriggerBandwidth(t), QxTriggerCode::kBandwidthFull);
    }
}

}  // namespace
