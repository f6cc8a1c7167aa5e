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
    bool SuperResOn() const override { return GetSuperRes(); }
    bool GetSuperResState(SuperResState& out) const override;
    void SetCardSuperRes(bool on, std::uint32_t factor) override;
    void SetSuperResFlag(bool on) override { SetSuperRes(on); }
    void RefreshCardPage(int bits) override;
    bool IsDecimationMode() const override;
    bool IsLeavingDecimatedView() const override { return m_viewSwitchInProgress; }
    // The switch opens the other display kind's frame from its document
    // template and closes the frames of the other views; a template that
    // makes no frame leaves the views as they are.
    void EnterDecimatedView() override;
    void LeaveDecimatedView() override;
    qx::ui::View* DecimatedDisplayView() const override { return GetDecimatedDisplay(); }
    bool IsContinuous() const override;
    void StopAcquisition() override { QxSystem::StopAcquisition(); }
    void CheckDecimationMode(std::int32_t previousBufferSize) override;
    bool AddDroppedFile(const QString& path, qx::ui::View* display) override;
    void RefreshSystemBar(int code) override { RefreshPropertyBar(code); }
    void SignalQuit() override { QxSystem::SignalQuit(); }
    bool WaitForRefreshThreadEnd(std::chrono::milliseconds timeout) override { return WaitForRefreshThread(timeout); }

private:
    // Opens a frame of `t` on this document and closes every other view's
    // frame; false when the template made none.
    bool SwitchViews(qx::ui::DocTemplate* t);
};
