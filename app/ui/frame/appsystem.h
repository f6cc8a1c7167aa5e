/*
 * Adapts the system document to the interface the main frame drives. Most overrides forward to the
 * QxSystem base or test one of its pointers, and the class adds no data of its own. The longer
 * ones, which reach into the card, its control or its setup pages, are defined out of line.
 */
#pragma once
// QxAppSystem: the system document as the program makes it: the model's
// QxSystem, seen by the main frame through IQxFrameSystem.
#include "app/model/system.h"
#include "app/ui/frame/mainframe.h"

// Both bases are needed: QxAppSystemFrame::ApplySuperResFactor gets from a QxSystem reference to
// IQxFrameSystem by a dynamic_cast across them.
class QxAppSystem final : public QxSystem, public IQxFrameSystem {
public:
    explicit QxAppSystem(QxAppContext* context) : QxSystem(context) {}
    std::string GetFrameSystemName() const override { return GetSystemName(); }
    bool HasMasterCard() const override { return GetCard() != nullptr; }
    bool IsGeneratorSystem() const override { return GetGenCard() != nullptr; }
    void RunAcquisitionCommand(std::uint32_t id) override { runCommand(id); }
    void UpdateAcquisitionCommand(qx::ui::CmdUI& ui) override
    {
        // runUpdate goes first; only when it returns false is the item enabled or greyed by
        // whether its id has a handler.
        if (!runUpdate(ui))
            ui.enable(hasCommandHandler(ui.id()));
    }
    // The QxSystem:: qualifier, here and in the overrides below, is required: an unqualified call
    // would pick this override and recurse without end.
    bool CanOpenView() const override { return QxSystem::CanOpenView(); }
    bool HasDecimatedDisplay() const override { return GetDecimatedDisplay() != nullptr; }
    bool SuperResOn() const override { return GetSuperRes(); }
    bool GetSuperResState(SuperResState& out) const override;
    void SetCardSuperRes(bool on, std::uint32_t factor) override;
    // Goes through the system's SetSuperRes, whereas SetCardSuperRes calls the card directly and
    // does nothing without one.
    void SetSuperResFlag(bool on) override { SetSuperRes(on); }
    void RefreshCardPage(bool toggled, bool bits) override;
    void SetSuperResRange(int extra) override;
    bool IsDecimationMode() const override;
    bool IsLeavingDecimatedView() const override { return m_viewSwitchInProgress; }
    // The system's switch (through the main window's system frame).
    void EnterDecimatedView() override { QxSystem::EnterDecimatedView(); }
    void LeaveDecimatedView() override { QxSystem::LeaveDecimatedView(); }
    qx::ui::View* DecimatedDisplayView() const override { return GetDecimatedDisplay(); }
    bool IsContinuous() const override;
    void StopAcquisition() override { QxSystem::StopAcquisition(); }
    void CheckDecimationMode(std::int32_t previousBufferSize) override;
    bool AddDroppedFile(const QString& path, qx::ui::View* display) override;
    void RefreshSystemBar(int code) override { RefreshPropertyBar(code); }
    void SignalQuit() override { QxSystem::SignalQuit(); }
    bool WaitForRefreshThreadEnd(std::chrono::milliseconds timeout) override { return WaitForRefreshThread(timeout); }
};
