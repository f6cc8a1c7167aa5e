#pragma once
// QxAppSystem: the system document as the program makes it: the model's
// QxSystem, seen by the main frame through IQxFrameSystem.
#include "app/core/model/system.h"
#include "app/ui/mainframe.h"

class QxAppSystem final : public QxSystem, public IQxFrameSystem {
public:
    std::string GetFrameSystemName() const override { return GetSystemName(); }
    bool HasMasterCard() const override { return GetCard() != nullptr; }
    bool IsGeneratorSystem() const override { return GetGenCard() != nullptr; }
    void RunAcquisitionCommand(std::uint32_t id) override { runCommand(id); }
    void UpdateAcquisitionCommand(qx::ui::CmdUI& ui) override
    {
        if (!runUpdate(ui))
            ui.enable(hasCommandHandler(ui.id()));
    }
    bool CanOpenView() const override { return QxSystem::CanOpenView(); }
    bool HasDecimatedDisplay() const override { return GetDecimatedDisplay() != nullptr; }
    void SignalQuit() override { QxSystem::SignalQuit(); }
    bool WaitForRefreshThreadEnd(std::chrono::milliseconds timeout) override { return WaitForRefreshThread(timeout); }
};
