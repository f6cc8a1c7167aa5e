// Display frames in a main window, for the tests of titles, activation and
// the close rules: systems with or without a generator card (a capturing
// system needs no hardware here), scope displays and a stand-in of the
// decimated display in QxChildFrm frames, and a main-frame sink that counts
// Tile Vertically.
#pragma once

#include <memory>
#include <vector>

#include "app/display/childframe.h"
#include "app/display/scopedisplay.h"
#include "app/model/appcontext.h"
#include "app/model/modelsinks.h"
#include "app/model/system.h"
#include "app/res/strings.h"
#include "platform/ui/mdi.h"
#include "platform/ui/strings.h"
#include "tests/app/model/support/system_rig.h"
#include "tests/support/gui_test.h"

namespace qxtest {

// A scope display of the decimated kind (the close rules and the title
// look at the kind only).
class DecimatedStandIn final : public QxDisplay {
public:
    using QxDisplay::QxDisplay;
    QxViewKind GetViewKind() const override { return QxViewKind::DecimatedDisplay; }
};

// The main frame of `context` while it lives.
class TileCounter final : public IQxMainFrameSink {
public:
    explicit TileCounter(QxAppContext& context) : m_context(context), m_previous(context.MainFrame())
    {
        m_context.SetMainFrame(this);
    }
    ~TileCounter() override { m_context.SetMainFrame(m_previous); }
    TileCounter(const TileCounter&) = delete;
    TileCounter& operator=(const TileCounter&) = delete;
    IQxDisplay* GetActiveDisplay() override { return nullptr; }
    void RefreshChannelsBar() override {}
    void FillSuperResCombo() override {}
    std::uint32_t GetMaxSuperResFactor() override { return 1; }
    void TileVertically() override { ++tiles; }
    int tiles = 0;

private:
    QxAppContext& m_context;
    IQxMainFrameSink* m_previous;
};

class DisplayFrameTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        qx::ui::registerStrings(qxres::stringTable());
        main = std::make_unique<qx::ui::MainFrame>();
        main->resize(1000, 700);
        main->show();
    }
    void TearDown() override
    {
        // Frames first (their views detach from the systems), then systems;
        // hidden before it goes, so that no activation change reaches a
        // main window half destroyed.
        main->hide();
        main.reset();
        finishClosing();
        systems.clear();
        GuiTest::TearDown();
    }
    // A system with a generator card (`capturing`) or without any card.
    QxSystem& NewSystem(bool capturing)
    {
        systems.push_back(std::make_unique<QxSystem>(&context));
        gens.push_back(std::make_unique<FakeGenCard>());
        if (capturing)
            systems.back()->AttachGenCard(gens.back().get());
        return *systems.back();
    }
    // A display of the system in its own frame, shown in the main window.
    QxChildFrm* Open(QxSystem& system, bool decimated = false)
    {
        QxDisplay* d = decimated ? new DecimatedStandIn(&system) : new QxDisplay(&system);
        system.AttachView(d);
        auto* frame = new QxChildFrm;
        frame->setView(d);
        main->addFrame(frame);
        for (qx::ui::View* v : system.views())
            if (auto* f = QxChildFrm::Of(dynamic_cast<QWidget*>(v)))
                f->updateFrameTitle();
        return frame;
    }
    // The frames of the system's displays that are still open.
    int OpenDisplays(const QxSystem& system) const { return QxCountSystemDisplays(system); }

    QxAppContext context;
    std::unique_ptr<qx::ui::MainFrame> main;
    TileCounter tileCounter{context};
    std::vector<std::unique_ptr<FakeGenCard>> gens;
    std::vector<std::unique_ptr<QxSystem>> systems;
};

}  // namespace qxtest
