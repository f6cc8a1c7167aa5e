#pragma once
// The pages of a card system's property bar as the card's settings save and
// restore reach them: the card page (capture mode buttons, SuperRes), the
// trigger-depth page (pre-trigger check box, fine mode) and the system
// property bar (trigger timeout). The systems bar implements it; absent
// pages are normal, and a null seam means no page at all.
#include <cstdint>

class IQxCardSetupPages {
public:
    // Commands of the card page's capture-mode buttons.
    static constexpr std::uint32_t kSingleButton = 1000;
    static constexpr std::uint32_t kDualButton = 1009;

    virtual ~IQxCardSetupPages() = default;

    // --- Card page
    virtual bool HasCardPage() = 0;
    // A click on a capture-mode button (kSingleButton, kDualButton).
    virtual void ClickCaptureMode(std::uint32_t command) = 0;
    virtual void ToggleSuperRes() = 0;
    // The SuperRes bit count (mode 0 off, 1 take the nearest, 2 exact);
    // answers the count taken.
    virtual std::int32_t SetSuperResBits(std::int32_t bits, std::int32_t mode) = 0;
    virtual std::int32_t GetSuperResBits() = 0;

    // --- Trigger-depth page
    virtual bool HasTriggerDepthPage() = 0;
    // The pre-trigger check box.
    virtual bool IsPreTriggerChecked() = 0;
    virtual void EnablePreTriggerCheck(bool enable) = 0;
    virtual bool IsFineMode() = 0;
    virtual void SetFineMode(bool on) = 0;

    // --- System property bar
    virtual void SetTriggerTimeoutMode(std::int32_t mode, std::int32_t update) = 0;
};
