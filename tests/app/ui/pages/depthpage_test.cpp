// The Depth page in the demo program while the card captures continuously:
// on a deep emulated board (QUILLSCAN_EMU_MEMORY=32M) a depth beyond the
// deep-memory limit stops the capture and asks the decimation question
// once, and the user's answer stands; on the 1 M board a depth the card
// limits below that limit leaves the capture running. A setup that asks
// for the switch while it loads has the last configuration saved. On a card
// that keeps pre-trigger with multiple records, the saved pre-trigger depth
// comes back over the depth the card holds. A setup gives back its depths
// whatever the multiple-record mode before the load.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/model/card.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/model/trigger.h"
#include "app/res/commandids.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/controls/smartedit.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/depthpage.h"
#include "app/ui/pages/pagetools.h"
#include "platform/registry/registry.h"
#include "platform/ui/controls.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_home.h"

namespace {

namespace D = QxDepthPageIds;
using qxtest::spinUntil;

constexpr const char* kSwitchQuestion = "switch Quillscan to the decimation mode";
constexpr const char* kLastCard = "Software\\Tarnwell\\Quillscan\\Last configuration\\Application\\System 00\\Card";

// The demo program on an emulated board of `memory` ("" keeps the 1 M
// board), started with `args`, capturing continuously, its Depth page the
// one shown.
class DepthPageDemo : public qxtest::GuiTest {
protected:
    void Start(const char* memory, std::vector<std::string> args = {"-demo"})
    {
        if (*memory)
            ::setenv("QUILLSCAN_EMU_MEMORY", memory, 1);
        m_demo = std::make_unique<qxtest::DemoApp>(std::move(args));
        ASSERT_TRUE(m_demo->Started());
        ASSERT_TRUE(m_demo->FirstCaptureShown());
        if (!control()->GetContinuousMode()) {
            ASSERT_TRUE(m_demo->Frame()->routeMainCommand(kCmdContinuous));
        }
        ASSERT_NE(control()->GetContinuousMode(), 0);
        qxtest::select(bar(), QxSystemPrprtBar::kTabCtrlId, 2);
        ASSERT_EQ(bar()->CurrentPage(), page());
    }
    void TearDown() override
    {
        m_demo.reset();
        GuiTest::TearDown();
        ::unsetenv("QUILLSCAN_EMU_MEMORY");
    }
    QxSystemPrprtBar* bar() { return m_demo->SystemBar(); }
    QxTriggerDepthPrprtDlg* page() { return bar()->DepthPage(); }
    QxCard* card() { return m_demo->Card(); }
    QxTrigger* trigger() { return card()->GetTriggers().front().get(); }
    IDirectQuillscanControl* control() { return card()->GetControl(); }
    QxSmartEdit* edit(int id) { return qx::ui::item<QxSmartEdit>(page(), id); }

    // Types `text` into the edit as the user does (it has the focus) and
    // ends it with Enter.
    void Enter(int id, const QString& text)
    {
        QxSmartEdit* e = edit(id);
        ASSERT_NE(e, nullptr);
        qxtest::type(page(), id, QString());
        ASSERT_EQ(QApplication::focusWidget(), e);
        e->selectAll();
        QTest::keyClicks(e, text);
        ASSERT_TRUE(e->IsUnderlined());
        QTest::keyClick(e, Qt::Key_Return);
    }

    std::unique_ptr<qxtest::DemoApp> m_demo;
};

// PostTrig beyond the deep-memory limit, Enter: the capture stops, the
// question comes once, and the focus stays in the edit. No restores the
// depths the card had and asks nothing more; the same edit with Yes
// switches to the decimated view.
TEST_F(DepthPageDemo, ADepthBeyondTheLimitAsksOnceAndTheAnswerStands)
{
    ASSERT_NO_FATAL_FAILURE(Start("32M"));
    const std::int32_t pre = card()->GetPreTriggerDepth();
    const std::int32_t post = card()->GetPostTriggerDepth();
    ASSERT_LT(std::int64_t(pre) + post, 4194304);

    qxtest::messages().expect(qx::IDNO, kSwitchQuestion);
    ASSERT_NO_FATAL_FAILURE(Enter(D::kPost, "5000000"));
    EXPECT_EQ(qxtest::messages().shown().size(), 1u);
    EXPECT_EQ(control()->GetContinuousMode(), 0);
    EXPECT_FALSE(card()->GetDecimationMode());
    EXPECT_EQ(m_demo->System()->GetDecimatedDisplay(), nullptr);
    EXPECT_EQ(card()->GetPreTriggerDepth(), pre);
    EXPECT_EQ(card()->GetPostTriggerDepth(), post);
    EXPECT_EQ(qx::ui::itemText(page(), D::kPost).toLongLong(), post);
    EXPECT_FALSE(edit(D::kPost)->IsUnderlined());
    EXPECT_EQ(QApplication::focusWidget(), edit(D::kPost));
    // Nothing is asked later either: leaving the edit applies what it shows.
    m_demo->Frame()->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(qxtest::messages().shown().size(), 1u);
    EXPECT_EQ(card()->GetPostTriggerDepth(), post);
    qxtest::messages().verifyAndReset();

    qxtest::messages().expect(qx::IDYES, kSwitchQuestion);
    ASSERT_NO_FATAL_FAILURE(Enter(D::kPost, "5000000"));
    EXPECT_EQ(qxtest::messages().shown().size(), 1u);
    EXPECT_TRUE(card()->GetDecimationMode());
    EXPECT_NE(m_demo->System()->GetDecimatedDisplay(), nullptr);
    EXPECT_EQ(card()->GetPostTriggerDepth(), 5000000);
}

// On the 1 M board a typed depth far beyond the memory is limited by the
// card below the deep-memory limit: the capture goes on, nothing is asked.
TEST_F(DepthPageDemo, ADepthTheCardLimitsBelowTheLimitKeepsTheCaptureRunning)
{
    ASSERT_NO_FATAL_FAILURE(Start(""));
    ASSERT_LT(card()->GetMaxDepth(true), 4194304);
    ASSERT_NO_FATAL_FAILURE(Enter(D::kPost, "999999999"));
    EXPECT_EQ(qxtest::messages().beeps(), 1);
    EXPECT_LT(card()->GetPostTriggerDepth(), 999999999);
    EXPECT_EQ(qx::ui::itemText(page(), D::kPost).toLongLong(), card()->GetPostTriggerDepth());
    EXPECT_NE(control()->GetContinuousMode(), 0);
    EXPECT_TRUE(qxtest::messages().shown().empty());
}

// Load Setup of a deep setup with Yes to the switch: the last configuration
// is saved on the way, with the depths of the normal view.
TEST_F(DepthPageDemo, ASetupThatSwitchesWhileItLoadsSavesTheLastConfiguration)
{
    ASSERT_NO_FATAL_FAILURE(Start("32M"));
    qx::Registry& registry = qx::Registry::instance();
    registry.deleteKey(qx::Hive::CurrentUser, "Software\\Tarnwell\\Quillscan\\Last configuration");
    qxtest::dialogs().expectOpen({QDir::current().absoluteFilePath("User/Deep memory demo.ini")});
    qxtest::messages().expect(qx::IDYES, kSwitchQuestion);
    ASSERT_TRUE(m_demo->Frame()->routeMainCommand(kCmdLoadSetup));
    ASSERT_TRUE(spinUntil([&] { return !m_demo->App().IsLoadSetupRunning(); }, 60000));
    ASSERT_TRUE(card()->GetDecimationMode());
    ASSERT_EQ(card()->GetPostTriggerDepth(), 8000000);
    // Demo mode saves no last configuration at close: this one is the
    // switch's.
    const auto saved = registry.getString(qx::Hive::CurrentUser, kLastCard, "PostTriggerSize");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, std::to_string(trigger()->GetSavedPostTriggerDepth()));
    EXPECT_NE(*saved, "8000000");
}

// With pre-trigger kept in multiple-record captures ("ptm"), the page's
// saved pre-trigger depth comes back when the pre-trigger step runs, also
// over a depth the card holds: here after MulRec on and off.
TEST_F(DepthPageDemo, TheSavedPreTriggerDepthComesBackOverADepthWhenMultipleRecordsKeepIt)
{
    ASSERT_NO_FATAL_FAILURE(Start("", {"-demo", "-ptm"}));
    ASSERT_TRUE(card()->GetPreTriggerInMultipleRecord());
    ASSERT_TRUE(card()->IsMultipleRecordAvailable());
    if (qx::ui::itemCheck(page(), D::kPreTrigger) != 1)
        qxtest::click(page(), D::kPreTrigger);
    ASSERT_NO_FATAL_FAILURE(Enter(D::kPre, "512"));
    ASSERT_EQ(card()->GetPreTriggerDepth(), 512);
    qxtest::click(page(), D::kPreTrigger);  // off: 512 saved
    ASSERT_EQ(page()->GetSavedPreTrigger(), 512);
    qxtest::click(page(), D::kPreTrigger);  // on: back into 0
    ASSERT_EQ(card()->GetPreTriggerDepth(), 512);
    ASSERT_NO_FATAL_FAILURE(Enter(D::kPre, "768"));
    ASSERT_EQ(card()->GetPreTriggerDepth(), 768);

    qxtest::click(page(), D::kMulRec);  // the card limits the depth anew
    ASSERT_EQ(card()->GetMultipleRecord(), 1);
    ASSERT_NE(card()->GetPreTriggerDepth(), 512);
    qxtest::click(page(), D::kMulRec);
    ASSERT_EQ(card()->GetMultipleRecord(), 0);
    EXPECT_EQ(card()->GetPreTriggerDepth(), 512);
    EXPECT_EQ(qx::ui::itemText(page(), D::kPre), "512");
}

// Load Setup gives back the multiple-record mode and the depths a setup
// saved, whatever the card's mode before the load: a setup of single
// records with a pre-trigger depth of 4096 over 16 records (which limit
// that depth), and the setup of 16 records over single records.
TEST_F(DepthPageDemo, ASetupGivesBackItsDepthsWhateverTheMultipleRecordModeBefore)
{
    ASSERT_NO_FATAL_FAILURE(Start(""));
    ASSERT_TRUE(card()->IsMultipleRecordAvailable());
    const std::filesystem::path dir = qxtest::freshDir("depthpage_mulrec");
    const QString single = QString::fromStdString((dir / "single.ini").string());
    const QString records = QString::fromStdString((dir / "records.ini").string());
    const auto save = [&](const QString& file) {
        qxtest::dialogs().expectSave(file);
        ASSERT_TRUE(m_demo->Frame()->routeMainCommand(kCmdSaveSetup));
        ASSERT_TRUE(QFileInfo::exists(file));
    };
    const auto load = [&](const QString& file) {
        qxtest::dialogs().expectOpen({file});
        ASSERT_TRUE(m_demo->Frame()->routeMainCommand(kCmdLoadSetup));
        ASSERT_TRUE(spinUntil([&] { return !m_demo->App().IsLoadSetupRunning(); }, 60000));
        QCoreApplication::processEvents();
    };
    struct State {
        std::int32_t mulRec, count, pre, post;
    };
    const auto now = [&] {
        return State{card()->GetMultipleRecord(), card()->GetAcquisitionCount(), card()->GetPreTriggerDepth(),
                     card()->GetPostTriggerDepth()};
    };
    // The card and the page (made again by the load) show the state.
    const auto shows = [&](const State& st) {
        EXPECT_EQ(card()->GetMultipleRecord(), st.mulRec);
        EXPECT_EQ(card()->GetPreTriggerDepth(), st.pre);
        EXPECT_EQ(card()->GetPostTriggerDepth(), st.post);
        EXPECT_EQ(qx::ui::itemCheck(page(), D::kMulRec), st.mulRec);
        EXPECT_EQ(qx::ui::itemText(page(), D::kPost).toLongLong(), st.post);
        if (st.pre != 0) {
            EXPECT_EQ(qx::ui::itemCheck(page(), D::kPreTrigger), 1);
            EXPECT_EQ(qx::ui::itemText(page(), D::kPre).toLongLong(), st.pre);
        }
        if (st.mulRec == 1) {
            EXPECT_EQ(card()->GetAcquisitionCount(), st.count);
            EXPECT_EQ(qx::ui::itemText(page(), D::kCount).toLongLong(), st.count);
        }
    };

    if (qx::ui::itemCheck(page(), D::kPreTrigger) != 1)
        qxtest::click(page(), D::kPreTrigger);
    ASSERT_NO_FATAL_FAILURE(Enter(D::kPre, "4096"));
    ASSERT_EQ(card()->GetPreTriggerDepth(), 4096);
    ASSERT_EQ(card()->GetMultipleRecord(), 0);
    const State singleState = now();
    ASSERT_NO_FATAL_FAILURE(save(single));

    qxtest::click(page(), D::kMulRec);
    ASSERT_EQ(card()->GetMultipleRecord(), 1);
    if (card()->GetAcquisitionCount() != 16) {
        ASSERT_NO_FATAL_FAILURE(Enter(D::kCount, "16"));
    }
    ASSERT_EQ(card()->GetAcquisitionCount(), 16);
    ASSERT_LT(card()->GetPreTriggerDepth(), 4096);  // multiple records limit it
    const State recordsState = now();
    ASSERT_NO_FATAL_FAILURE(save(records));

    ASSERT_NO_FATAL_FAILURE(load(single));
    shows(singleState);
    EXPECT_EQ(qx::ui::itemText(page(), D::kPre), "4096");
    ASSERT_NO_FATAL_FAILURE(load(records));
    shows(recordsState);
    // And back once more, now from a state that a load made.
    ASSERT_NO_FATAL_FAILURE(load(single));
    shows(singleState);
    EXPECT_TRUE(qxtest::messages().shown().empty());
}

}  // namespace
