#pragma once
// QxTriggerDepthPrprtDlg: the "Depth" page of a card system's property bar.
// It edits the master card's pre-trigger depth (with its on/off switch),
// post-trigger depth, multiple-record mode with its record count, the
// trigger timeout ("Auto" with a time, or "Normal" = wait for ever) and the
// step of its arrows ("Fine" 1, "Coarse" 10), and shows the maximum depth.
//
// An apply (Enter, or an edit losing the focus) reads every field first: a
// field without a number refuses the whole apply (one beep, that field
// shows the card's value again, the others keep their typed text, nothing
// reaches the card); values outside the card's limits are limited, with
// one beep however many were. Depths and the timeout are computed in 64
// bits and saturate. An apply asked for while one runs (an edit losing the
// focus to a question the running one raised) does nothing.
//
// The page keeps a saved pre-trigger depth of its own (-1: none), which
// carries the depth across switching pre-trigger off and on, and a flag
// that lets the record count follow the maximum.
//
// Threads: the GUI thread only.
#include <cstdint>
#include <optional>

#include "platform/ui/dialog.h"

class QxCard;
class QxSystem;
class QxSystemPrprtBar;
class QxTrigger;

namespace QxDepthPageIds {
inline constexpr int IDD = 215;
inline constexpr int kTotal = 1112;
inline constexpr int kUnit = 1111;
inline constexpr int kFine = 1116;
inline constexpr int kPreTrigger = 1200;
inline constexpr int kPre = 1110;
inline constexpr int kPreSpin = 1060;
inline constexpr int kPost = 1115;
inline constexpr int kPostSpin = 1066;
inline constexpr int kTimeout = 1201;
inline constexpr int kTimeoutEdit = 1051;
inline constexpr int kMulRec = 1120;
inline constexpr int kCount = 1190;
inline constexpr int kCountSpin = 1071;
}  // namespace QxDepthPageIds

class QxTriggerDepthPrprtDlg final : public qx::ui::Page {
    Q_OBJECT
public:
    static constexpr std::int32_t kFineStep = 1;
    static constexpr std::int32_t kCoarseStep = 10;
    // The board whose post-trigger depths are powers of two.
    static constexpr std::uint16_t kPowerOfTwoBoard = 512;

    QxTriggerDepthPrprtDlg(QxSystemPrprtBar& bar, QWidget* parent);

    bool Create() { return create(); }

    QxCard* Card() const;
    // The card's first trigger.
    QxTrigger* Trigger() const;

    // Refreshes the page from the card.
    void UpdateFromCard();
    // "Auto" (checked, box enabled, edit enabled) or "Normal" (unchecked,
    // the box enabled as asked, edit disabled).
    void SetTimeoutMode(bool on, bool enable);
    bool IsFineMode() const;
    void SetFineMode(bool on);
    // After the card page's real-time switch: pre-trigger off while on.
    void SetRealTimeMode(bool on);
    // Shows the depths again, then applies (after SuperRes changes).
    void RefreshDepths();
    // The apply step: every field read, then written to the card; false
    // when a field held no number (nothing was written).
    bool Apply();

    std::int32_t GetSavedPreTrigger() const { return m_savedPre; }
    bool IsCountAtMaximum() const { return m_countAtMaximum; }

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    void onOK() override { Apply(); }

private:
    QxSystem* System() const;
    void OnUnitSelected();
    void PreTriggerStep(bool on);
    void MultipleRecordStep();
    void OnDepthDelta(bool post, int delta);
    void OnCountDelta(int delta);
    void OnFine();
    void OnTimeout();
    void ShowPre();
    void ShowPost();
    void ShowCount();
    void ShowTimeout();
    void SetTimeoutText(bool on);
    bool AcqCountAvailable() const;

    QxSystemPrprtBar& m_bar;
    std::int32_t m_unit = 0;
    std::int32_t m_arrowStep = kFineStep;
    std::int32_t m_savedPre = -1;
    bool m_countAtMaximum = true;
    bool m_applying = false;
};
