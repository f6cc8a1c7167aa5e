// A system's views in a setup and the decimated-view switch: views saved
// and counted by kind, opened through New Display and the templates to the
// saved counts, surplus ones closed, a decimated setup with one display, a
// foreign card, a system whose display cannot be found; entering and
// leaving the decimated view with the last configuration around it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/core/settings.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/model/trigger.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/model/support/model_fakes.h"
#include "tests/app/model/support/restore_report.h"
#include "tests/app/model/support/scripted_driver.h"
#include "tests/app/model/support/system_rig.h"
#include "tests/app/model/support/view_fakes.h"
#include "tests/support/test_home.h"

namespace {

using Kind = QxViewKind;
using qxtest::SettingsView;

// The tests put fake views into a fake frame, run a save, a restore or a view switch on the
// system, and then read what the frame and the views recorded. Setups come either from Save, which
// writes the system's real state, or from Hand, which builds one from text; Restore reads both the
// same way. The later tests call the decimated switch directly and compare the frame's log,
// because the order of opening and closing matters there. Flags on the global application object
// steer some of the switches and are reset in TearDown.
std::string slurpViews(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SystemViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        qxtest::SetRigApplication(false);
        std::int32_t board = 1;
        card = std::make_unique<QxCard>(board, 0, commandLine);
        ASSERT_TRUE(card->IsValid());
        // The system is given the same context as the frame and the view schemas, and Restore
        // passes it to DeclareSettings as well.
        system = std::make_unique<QxSystem>(&context);
        system->AttachCard(card.get());
        frame.active = system.get();
        dir = qxtest::freshDir("systemviews");
    }
    void TearDown() override
    {
        // The frame's views were added for this system, so they are cleared while it still exists;
        // the system then goes before its card.
        frame.Clear();
        system.reset();
        card.reset();
        // These flags live in the global application object and would otherwise carry over into
        // the next test.
        QxApp().starting.store(false);
        QxApp().restoreFromDeep = false;
    }

    std::filesystem::path Save()
    {
        const auto file = dir / "saved.ini";
        QxSetupConfiguration config(file.string(), "Application");
        system->SaveSettings(config.Root(), 0);
        // A function that returns a value cannot use ASSERT, so a failed write is recorded and the
        // test goes on.
        EXPECT_TRUE(config.Write());
        return file;
    }
    // A setup of this system by hand: the system's keys and further lines.
    std::filesystem::path Hand(const std::string& keys, const std::string& more = {})
    {
        const auto file = dir / "hand.ini";
        std::ofstream(file, std::ios::binary) << "[Application\\System 00]\r\n"
                                              << keys << more << "[Tarnwell]\r\nSignature=Quillscan\r\n";
        return file;
    }
    // The composite is declared with index 0 and looked up as "System 00", the section that both
    // Save and Hand write. A failed ASSERT leaves only this helper.
    void Restore(const std::filesystem::path& file)
    {
        QxSetupConfiguration config(file.string(), "Application");
        QxSystem::DeclareSettings(config.Root(), 0, &context);
        config.Read();
        QxCompositeSettingValue* c = config.Root().FindComposite("System 00");
        ASSERT_NE(c, nullptr);
        system->RestoreSettings(*c);
    }
    // Besides the card name this gives Type=0. A test that wants a setup without a type has to
    // write the card name itself.
    std::string Named() { return "CardName=" + system->GetSystemName() + "\r\nType=0\r\n"; }
    // A derived channel of the first card channel, shown nowhere.
    QxChannel* AddDerived()
    {
        auto* derived = new QxChannel(system.get(), system->GetChannelAt(0), 6, nullptr);
        // The system owns the channel after a successful add; the returned pointer is only for use
        // while the channel is still in the system.
        EXPECT_TRUE(system->AddChannel(derived, QxSystem::NoDisplay(), false));
        return derived;
    }
    std::vector<QxChannel*> CardChannels() { return {system->GetChannelAt(0), system->GetChannelAt(1)}; }

    qxtest::ModelUi ui;
    qxtest::ScriptedDriver driver{1, 1u << 20};
    QxCommandLineInfo commandLine;
    // The context is declared before the frame and the two schemas because their initialisers use
    // it; keep this order.
    QxAppContext context;
    qxtest::FakeFrame frame{context};
    std::unique_ptr<QxCard> card;
    std::unique_ptr<QxSystem> system;
    qxtest::RecordingRestoreReport report;
    qxtest::ViewSchema displays{context, Kind::ScopeDisplay};
    qxtest::ViewSchema spectra{context, Kind::SpectrumView};
    std::filesystem::path dir;
};

TEST_F(SystemViews, TheDecimatedDisplayIsSavedFirstAndSpectrumViewsApart)
{
    SettingsView* a = frame.Add(*system, Kind::ScopeDisplay);
    SettingsView* d = frame.Add(*system, Kind::DecimatedDisplay);
    SettingsView* s = frame.Add(*system, Kind::SpectrumView);
    SettingsView* b = frame.Add(*system, Kind::ScopeDisplay);
    d->tag = "dec";
    s->tag = "fft";
    const std::string text = slurpViews(Save());
    // The views were added as scope, decimated, spectrum, scope. The decimated display takes index
    // 0 although it came second, the scope displays follow as 1 and 2 in the order they were
    // added, and the spectrum view starts again at 0 in its own numbering.
    EXPECT_EQ(d->saved, std::vector<std::int32_t>{0});
    EXPECT_EQ(a->saved, std::vector<std::int32_t>{1});
    EXPECT_EQ(b->saved, std::vector<std::int32_t>{2});
    EXPECT_EQ(s->saved, std::vector<std::int32_t>{0});
    EXPECT_NE(text.find("[Application\\System 00\\Display 00]\r\nTag=dec\r\n"), std::string::npos);
    EXPECT_NE(text.find("[Application\\System 00\\FFT View 00]\r\nTag=fft\r\n"), std::string::npos);
    EXPECT_NE(text.find("DecDisplay=1\r\n"), std::string::npos);
}

TEST_F(SystemViews, AGeneratorSystemHasTypeOneAndNoCaptureMode)
{
    qxtest::FakeGenCard gen;
    QxSystem generator;
    generator.AttachGenCard(&gen);
    const auto file = dir / "generator.ini";
    QxSetupConfiguration config(file.string(), "Application");
    generator.SaveSettings(config.Root(), 0);
    ASSERT_TRUE(config.Write());
    const std::string text = slurpViews(file);
    // ChannelCnt comes straight after ScopeMode here, where a card system writes CaptureMode in
    // between.
    EXPECT_NE(text.find("CardName=Generator 1\r\nType=1\r\nScopeMode=0\r\nChannelCnt="), std::string::npos);
    EXPECT_EQ(text.find("CaptureMode"), std::string::npos);
    EXPECT_EQ(text.find("[Application\\System 00\\Card]"), std::string::npos);
    // The generator card is a local of this test, so the system lets go of it before either is
    // destroyed.
    generator.DetachGenCard();
}

TEST_F(SystemViews, MissingViewsAreOpenedAndEachRestoresItsOwnComposite)
{
    for (int i = 0; i < 3; ++i)
        frame.Add(*system, Kind::ScopeDisplay);
    frame.Add(*system, Kind::SpectrumView);
    const auto file = Save();
    frame.Clear();
    frame.Add(*system, Kind::ScopeDisplay);

    Restore(file);
    // Three saved displays on a system that shows one: two New Display.
    EXPECT_EQ(frame.newDisplays, 2);
    // No spectrum view was left after Clear, so the one saved is opened through its template and
    // not through New Display.
    EXPECT_EQ(frame.opened[Kind::SpectrumView], 1);
    EXPECT_EQ(frame.activations, 1);
    EXPECT_EQ(frame.activatedName, system->GetSystemName());
    const auto scopes = frame.Live(Kind::ScopeDisplay);
    ASSERT_EQ(scopes.size(), 3u);
    // Each display restores once, from the composite whose number matches its place: the first
    // from Display 00, the third from Display 02.
    for (std::int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(scopes[std::size_t(i)]->restored, std::vector<std::int32_t>{i});
    ASSERT_EQ(frame.Live(Kind::SpectrumView).size(), 1u);
    EXPECT_EQ(frame.Live(Kind::SpectrumView)[0]->restored, std::vector<std::int32_t>{0});
    EXPECT_EQ(frame.infoRefreshes, 1);
    EXPECT_TRUE(report.errors.empty());
}

TEST_F(SystemViews, SurplusViewsAreClosedFromTheEnd)
{
    SettingsView* first = frame.Add(*system, Kind::ScopeDisplay);
    // Saved with one scope display and no spectrum view, so of the views added below both scope
    // displays and both spectrum views are surplus.
    const auto file = Save();
    SettingsView* second = frame.Add(*system, Kind::ScopeDisplay);
    SettingsView* fft1 = frame.Add(*system, Kind::SpectrumView);
    SettingsView* third = frame.Add(*system, Kind::ScopeDisplay);
    SettingsView* fft2 = frame.Add(*system, Kind::SpectrumView);

    Restore(file);
    EXPECT_EQ(frame.newDisplays, 0);
    EXPECT_FALSE(first->closed);
    // Closed views can still be inspected, because the fake frame keeps them and only marks them.
    EXPECT_TRUE(second->closed && third->closed && fft1->closed && fft2->closed);
    EXPECT_EQ(first->restored, std::vector<std::int32_t>{0});
    // A view about to be closed must not be restored first.
    EXPECT_TRUE(second->restored.empty() && fft1->restored.empty());
}

TEST_F(SystemViews, ADecimatedSetupGetsExactlyOneScopeDisplayWithDisplayZero)
{
    const std::string views =
        "[Application\\System 00\\Display 00]\r\nTag=a\r\n"
        "[Application\\System 00\\Display 01]\r\nTag=b\r\n"
        "[Application\\System 00\\Display 02]\r\nTag=c\r\n";
    // The setup lists three displays, but with DecDisplay=1 only Display 00 counts and the other
    // two are ignored.
    const auto file = Hand(Named() + "ChannelCnt=0\r\nDecDisplay=1\r\n", views);
    struct Case {
        const char* what;
        int shown;
        int newDisplays;
    };
    // With two displays shown one is closed and none opened; with none shown one is opened. Both
    // cases end with a single display.
    for (const Case& k : {Case{"two shown", 2, 0}, Case{"none shown", 0, 1}}) {
        SCOPED_TRACE(k.what);
        frame.Clear();
        // The counter adds up over the whole test, so it is set back for each case.
        frame.newDisplays = 0;
        for (int i = 0; i < k.shown; ++i)
            frame.Add(*system, Kind::ScopeDisplay);
        frame.canActivate = true;
        Restore(file);
        EXPECT_EQ(frame.newDisplays, k.newDisplays);
        const auto scopes = frame.Live(Kind::ScopeDisplay);
        ASSERT_EQ(scopes.size(), 1u);
        EXPECT_EQ(scopes[0]->restored, std::vector<std::int32_t>{0});
    }
}

TEST_F(SystemViews, AnotherCardsSetupTouchesNoViewAndSaysNothing)
{
    SettingsView* v = frame.Add(*system, Kind::ScopeDisplay);
    // The setup has two displays against one shown, so without the check of the card name a New
    // Display would follow.
    Restore(Hand("CardName=Some other card\r\nChannelCnt=0\r\n",
                 "[Application\\System 00\\Display 00]\r\nTag=a\r\n"
                 "[Application\\System 00\\Display 01]\r\nTag=b\r\n"));
    EXPECT_EQ(frame.activations, 0);
    EXPECT_EQ(frame.newDisplays, 0);
    EXPECT_TRUE(v->restored.empty());
    // The view is not even set to its defaults.
    EXPECT_EQ(v->defaults, 0);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(SystemViews, NoDisplayToActivateIsReportedAndNothingMoreIsRestored)
{
    frame.Add(*system, Kind::ScopeDisplay);
    frame.canActivate = false;
    // The card name matches, so the restore gets past the name check and stops only at the
    // activation that the frame refuses.
    Restore(Hand(Named() + "ChannelCnt=3\r\n",
                 "[Application\\System 00\\Channel 02]\r\nName=3\r\nType=3\r\n"
                 "Source1=Ch 01\r\nSource2=None\r\nOpCode=6\r\n"));
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0], "System not created - could not find card <" + system->GetSystemName() + ">.");
    // Channel 02 from the setup would have been the third channel; a count of 2 shows that the
    // restore stopped before the channels.
    EXPECT_EQ(system->GetChannelCount(), 2);
    EXPECT_EQ(frame.newDisplays, 0);
    EXPECT_FALSE(system->m_restoring);
}

TEST_F(SystemViews, DefaultsAndClearingReachTheViews)
{
    SettingsView* scope = frame.Add(*system, Kind::ScopeDisplay);
    SettingsView* fft = frame.Add(*system, Kind::SpectrumView);
    scope->channels = CardChannels();
    fft->channels = CardChannels();
    system->ClearChannelsForRestore();
    // Scope displays lose their traces; spectrum views keep theirs.
    EXPECT_TRUE(scope->channels.empty());
    EXPECT_EQ(fft->channels.size(), 2u);

    // A composite without "Type": the system's defaults, the views' too.
    Restore(Hand("CardName=" + system->GetSystemName() + "\r\nChannelCnt=0\r\n"));
    EXPECT_EQ(scope->defaults, 1);
    EXPECT_EQ(fft->defaults, 1);
}

// --- The decimated view ------------------------------------------------------------

TEST_F(SystemViews, EnterShowsTheCardChannelsInANewDecimatedDisplayAndClosesTheRest)
{
    ASSERT_TRUE(card->SetPostTriggerDepth(2048));
    const std::int32_t pre = card->GetPreTriggerDepth();
    // The saved depths differ from the card's current post-trigger depth, 1024 against 2048, so
    // the checks below can tell which pair was in force when the configuration was saved.
    card->GetTriggers()[0]->SetSavedDepths(pre, 1024);
    QxChannel* derived = AddDerived();
    SettingsView* scope = frame.Add(*system, Kind::ScopeDisplay);
    scope->channels = {system->GetChannelAt(0), derived};
    frame.Add(*system, Kind::SpectrumView);
    // Set beforehand so that the check further down proves that entering clears it.
    system->m_restoreFinished = true;

    // The card asks before it changes its mode: not yet decimated, so enter.
    ASSERT_FALSE(card->GetDecimationMode());
    system->SwitchDecimatedView();

    // The derived channel is gone although a scope display was showing it; only the card's two
    // channels remain.
    EXPECT_EQ(system->GetChannelCount(), 2);
    const auto decimated = frame.Live(Kind::DecimatedDisplay);
    ASSERT_EQ(decimated.size(), 1u);
    EXPECT_EQ(decimated[0]->channels, CardChannels());
    EXPECT_EQ(decimated[0]->arranged, 1);
    EXPECT_EQ(decimated[0]->paints, 1);
    // The last configuration is saved while the old views still exist, and the decimated display
    // opens before the others close, so the system keeps a display throughout.
    EXPECT_EQ(frame.log, (std::vector<std::string>{"save last", "open decimated", "close scope", "close spectrum"}));
    // Saved with the normal view's depths, which are set back afterwards.
    EXPECT_EQ(frame.savedDepths, (std::vector<std::pair<std::int32_t, std::int32_t>>{{pre, 1024}}));
    EXPECT_EQ(card->GetPostTriggerDepth(), 2048);
    EXPECT_FALSE(system->m_restoreFinished);
    EXPECT_EQ(frame.superResFactors, std::vector<std::uint32_t>{1});
    EXPECT_FALSE(system->IsDecimatedSwitchRunning());
    EXPECT_EQ(system->GetStatusWord(), 0u);
}

// Only the start-up's entry saves no last configuration; a setup being
// restored has it saved.
TEST_F(SystemViews, EnteringWhileStartingSavesNoLastConfiguration)
{
    struct Case {
        const char* what;
        bool starting;
        bool restoring;
        bool saves;
    };
    // Only the starting flag suppresses the save; the restoring flag alone does not.
    for (const Case& k : {Case{"normal", false, false, true}, Case{"starting", true, false, false},
                          Case{"restoring", false, true, true}}) {
        SCOPED_TRACE(k.what);
        frame.Clear();
        frame.log.clear();
        frame.Add(*system, Kind::ScopeDisplay);
        QxApp().starting.store(k.starting);
        system->m_restoring = k.restoring;
        system->EnterDecimatedView();
        system->m_restoring = false;
        // If nothing is saved the log starts with the opening of the display, so looking at the
        // first entry is enough to tell the cases apart.
        EXPECT_EQ(frame.log.front() == "save last", k.saves);
        EXPECT_EQ(frame.Live(Kind::DecimatedDisplay).size(), 1u);
    }
}

TEST_F(SystemViews, LeaveClosesSpectrumViewsFirstAndTheDecimatedDisplayLast)
{
    // Without this preference the last configuration would not be restored and the callback below
    // would not run.
    QxApp().restoreFromDeep = true;
    SettingsView* decimated = frame.Add(*system, Kind::DecimatedDisplay);
    frame.Add(*system, Kind::ScopeDisplay);
    frame.Add(*system, Kind::SpectrumView);
    AddDerived();
    // The restore of the last configuration switches again: that returns
    // at once.
    bool leaving = false;
    // Runs in the middle of the outer switch. It notes the progress flag and then calls both
    // switches; if either did any work, the log and the open counts below would have extra
    // entries.
    frame.onRestore = [&] {
        leaving = system->m_viewSwitchInProgress;
        system->LeaveDecimatedView();
        system->EnterDecimatedView();
    };

    system->LeaveDecimatedView();
    // The existing scope display is closed and a new one opened in its place. The decimated
    // display closes only after that, and the restore comes last, when the views are already in
    // their normal arrangement.
    EXPECT_EQ(frame.log, (std::vector<std::string>{"close spectrum", "close scope", "open scope", "close decimated",
                                                   "restore last"}));
    EXPECT_TRUE(leaving);
    EXPECT_EQ(frame.opened[Kind::ScopeDisplay], 1);
    // Proves that the nested call to EnterDecimatedView opened nothing.
    EXPECT_EQ(frame.opened[Kind::DecimatedDisplay], 0);
    EXPECT_TRUE(decimated->closed);
    EXPECT_EQ(system->GetChannelCount(), 2);
    const auto scopes = frame.Live(Kind::ScopeDisplay);
    ASSERT_EQ(scopes.size(), 1u);
    EXPECT_EQ(scopes[0]->channels, CardChannels());
    EXPECT_EQ(scopes[0]->arranged, 1);
    // The flag was true inside the callback and must be down again here, or later switches would
    // return at once.
    EXPECT_FALSE(system->m_viewSwitchInProgress);
    EXPECT_FALSE(system->IsDecimatedSwitchRunning());
}

TEST_F(SystemViews, LeaveRestoresTheLastConfigurationOnlyWhenAskedAndNeverInsideARestore)
{
    struct Case {
        const char* what;
        bool preference;
        bool restoring;
        bool restores;
    };
    // The restore needs both conditions: the preference is set and no restore is running. The
    // third case has the preference set and still restores nothing, because the switch is itself
    // part of a restore.
    for (const Case& k : {Case{"asked", true, false, true}, Case{"not asked", false, false, false},
                          Case{"inside a restore", true, true, false}}) {
        SCOPED_TRACE(k.what);
        frame.Clear();
        frame.log.clear();
        frame.Add(*system, Kind::DecimatedDisplay);
        QxApp().restoreFromDeep = k.preference;
        system->m_restoring = k.restoring;
        system->LeaveDecimatedView();
        system->m_restoring = false;
        // The restore of the last configuration is the final step of leaving, so the last log
        // entry decides.
        EXPECT_EQ(frame.log.back() == "restore last", k.restores);
    }
}

TEST_F(SystemViews, LeaveWithoutANewScopeDisplayKeepsTheDecimatedOne)
{
    SettingsView* decimated = frame.Add(*system, Kind::DecimatedDisplay);
    // The frame now refuses to open views, so the replacement for the decimated display cannot be
    // made. The old display must then stay, or the system would be left without one.
    frame.refuseOpen = true;
    system->LeaveDecimatedView();
    EXPECT_FALSE(decimated->closed);
}

TEST_F(SystemViews, SwitchingWithNoVisibleTraceNeverHangs)
{
    // No view shows anything and no decimated display can be made: the
    // refresh thread keeps going and ends when asked.
    frame.Add(*system, Kind::ScopeDisplay);
    frame.refuseOpen = true;
    system->EnterDecimatedView();
    system->LeaveDecimatedView();
    // With no visible trace there is nothing in the wait set, so the refresh thread has no view to
    // wait for.
    EXPECT_EQ(system->GetWaitSetSize(), 0u);
    // The quit signal must come before the wait, as it is what ends the thread. The bound of five
    // seconds turns a hang into a failed test.
    system->SignalQuit();
    EXPECT_TRUE(system->WaitForRefreshThread(std::chrono::seconds(5)));
}

}  // namespace
