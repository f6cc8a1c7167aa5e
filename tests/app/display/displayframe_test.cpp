// The display frame: its title, its first activation, and the rules that
// keep the last display of a capturing system and the decimated display.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <vector>

#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "platform/ui/strings.h"
#include "tests/app/display/displayframe_fixture.h"

namespace {

using qxtest::DisplayFrameTest;
using qxtest::messages;

TEST_F(DisplayFrameTest, TitlesCountTheSystemsDisplays)
{
    QxSystem& gen = NewSystem(true);
    QxChildFrm* first = Open(gen);
    EXPECT_EQ(first->windowTitle(), "Generator 1:YT1");
    EXPECT_EQ(first->Display()->GetTitle(), "YT1");

    QxChildFrm* second = Open(gen);
    EXPECT_EQ(first->windowTitle(), "Generator 1:YT1");
    EXPECT_EQ(second->windowTitle(), "Generator 1:YT2");
    EXPECT_EQ(second->Display()->GetTitle(), "YT2");
    // The view keeps the frame's title.
    EXPECT_EQ(second->Display()->GetTitleText(), "Generator 1:YT2");

    QxChildFrm* deep = Open(gen, true);
    EXPECT_EQ(deep->windowTitle(), "Generator 1:YT3:Deep");

    // Another system counts its own displays; a system without card is
    // "NoCard".
    QxSystem& file = NewSystem(false);
    EXPECT_EQ(Open(file)->windowTitle(), "NoCard:YT1");
}

TEST_F(DisplayFrameTest, FirstActivationMaximisesTheOnlyDisplayAndTilesOnceOtherwise)
{
    QxSystem& gen = NewSystem(true);
    QxChildFrm* first = Open(gen);
    main->activateFrame(first);
    EXPECT_TRUE(first->IsArranged());
    EXPECT_TRUE(first->isMaximized());
    EXPECT_EQ(tileCounter.tiles, 0);

    QxChildFrm* second = Open(gen);
    main->activateFrame(second);
    EXPECT_TRUE(second->IsArranged());
    EXPECT_EQ(tileCounter.tiles, 1);
    // Activated again: arranged already, no further tiling.
    main->activateFrame(first);
    main->activateFrame(second);
    EXPECT_EQ(tileCounter.tiles, 1);
}

// Which display closes, and what a refusal says.
TEST_F(DisplayFrameTest, CloseRules)
{
    enum class Setup { Only, OneOfTwo, DecimatedBeside, ScopeBesideDecimated };
    struct Case {
        const char* name;
        bool capturing;
        Setup setup;
        bool restoring;
        bool leavingDecimated;
        bool closes;
        std::uint32_t refusal;  // 0: no message
    };
    const Case cases[] = {
        {"last display of a capturing system", true, Setup::Only, false, false, false, IDS_CANT_CLOSE_LAST_DISPLAY},
        {"one of two displays", true, Setup::OneOfTwo, false, false, true, 0},
        {"only display of a system without card", false, Setup::Only, false, false, true, 0},
        {"the decimated display", true, Setup::DecimatedBeside, false, false, false, IDS_CANT_CLOSE_DECIMATED_DISPLAY},
        {"the decimated display while restoring", true, Setup::DecimatedBeside, true, false, true, 0},
        {"the decimated display while leaving it", true, Setup::DecimatedBeside, false, true, true, 0},
        // The decimated display counts as a display.
        {"the scope display beside a decimated one", true, Setup::ScopeBesideDecimated, false, false, true, 0},
        // Leaving the decimated view lets any display go.
        {"the last display while leaving the decimated view", true, Setup::Only, false, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QxSystem& system = NewSystem(c.capturing);
        QxChildFrm* target = nullptr;
        switch (c.setup) {
            case Setup::Only:
                target = Open(system);
                break;
            case Setup::OneOfTwo:
                Open(system);
                target = Open(system);
                break;
            case Setup::DecimatedBeside:
                Open(system);
                target = Open(system, true);
                break;
            case Setup::ScopeBesideDecimated:
                target = Open(system);
                Open(system, true);
                break;
        }
        const int before = OpenDisplays(system);
        system.m_restoring = c.restoring;
        system.m_viewSwitchInProgress = c.leavingDecimated;
        if (c.refusal)
            messages().expect(qx::IDOK, qx::ui::loadQString(c.refusal));
        const QPointer<QxChildFrm> frame(target);
        frame->close();
        qxtest::finishClosing();
        EXPECT_EQ(frame.isNull(), c.closes);
        EXPECT_EQ(OpenDisplays(system), c.closes ? before - 1 : before);
        if (c.refusal) {
            ASSERT_EQ(messages().shown().size(), 1u);
            EXPECT_EQ(messages().shown()[0].icon(), static_cast<std::uint32_t>(qx::MB_ICONWARNING));
        }
        system.m_restoring = false;
        system.m_viewSwitchInProgress = false;
        messages().verifyAndReset();
        EXPECT_FALSE(frame && frame->IsClosePending());
    }
}

// The main window closing closes every document with its displays without
// asking their frames: no "last display" message, even for systems whose
// own frames refuse to close their one display.
TEST_F(DisplayFrameTest, TheMainWindowClosesEverySystemsLastDisplayWithoutAMessage)
{
    auto made = std::make_unique<qx::ui::DocTemplate>(
        QStringLiteral("\nSys"),
        [this] {
            auto system = std::make_unique<QxSystem>(&context);
            gens.push_back(std::make_unique<qxtest::FakeGenCard>());
            system->AttachGenCard(gens.back().get());
            return system;
        },
        [] { return static_cast<qx::ui::ChildFrame*>(new QxChildFrm); },
        [](qx::ui::Document& d) -> QWidget* { return new QxDisplay(&dynamic_cast<QxSystem&>(d)); });
    qx::ui::DocTemplate* templ = made.get();
    main->addDocTemplate(std::move(made));
    std::vector<QPointer<QxChildFrm>> frames;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto* system = dynamic_cast<QxSystem*>(templ->openNewDocument(*main));
        ASSERT_NE(system, nullptr);
        ASSERT_EQ(OpenDisplays(*system), 1);
        ASSERT_EQ(system->views().size(), 1u);
        QxChildFrm* frame = QxChildFrm::Of(dynamic_cast<QWidget*>(system->views().front()));
        ASSERT_NE(frame, nullptr);
        // The user's own close of it is refused.
        messages().expect(qx::IDOK, qx::ui::loadQString(IDS_CANT_CLOSE_LAST_DISPLAY));
        frame->close();
        qxtest::finishClosing();
        messages().verifyAndReset();
        ASSERT_EQ(OpenDisplays(*system), 1);
        frames.emplace_back(frame);
    }
    ASSERT_EQ(templ->documents().size(), 2u);

    EXPECT_TRUE(main->close());
    qxtest::finishClosing();
    EXPECT_FALSE(main->isVisible());
    EXPECT_TRUE(templ->documents().empty());
    for (const QPointer<QxChildFrm>& f : frames)
        EXPECT_TRUE(f.isNull());
    EXPECT_TRUE(messages().shown().empty());
}

// An open preview keeps view and painter: the close is asked again later,
// once however often the user asks meanwhile, and goes through after the
// preview closed.
TEST_F(DisplayFrameTest, ADisplayWithItsPreviewOpenClosesOnALaterPass)
{
    QxSystem& gen = NewSystem(true);
    Open(gen);
    QxChildFrm* frame = Open(gen);
    const QPointer<QxChildFrm> alive(frame);
    qxtest::expectModal([&](QDialog& preview) {
        frame->close();
        EXPECT_TRUE(frame->IsClosePending());
        frame->close();  // refused: one close is queued already
        qxtest::deliverPostedEvents();
        EXPECT_TRUE(alive);
        EXPECT_TRUE(frame->IsClosePending());
        qxtest::click(&preview, 58112);
    });
    EXPECT_TRUE(frame->Display()->OnPrintPreview());
    ASSERT_TRUE(qxtest::spinUntil([&] { return alive.isNull(); }, 5000));
    EXPECT_EQ(OpenDisplays(gen), 1);
}

}  // namespace
