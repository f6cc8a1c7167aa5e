#pragma once
// QxTriggerSourcePrprtDlg: the "Trigger" page of a card system's property
// bar. It edits the master card's first trigger engine: its source (a
// channel, "External" or "Disable"), slope, 8-bit level (a vertical track
// bar, top = 255, with a coloured voltage label), the external input's
// range and coupling, the bandwidth filter and the sensitivity. Boards with
// several engines, or master cards whose slave cards may join, offer the
// pattern configuration instead ("Pattern..", the advanced dialog).
//
// Which controls show follows the board's capability bits and the source:
// a disabled source hides every setting; an external one shows what the
// external input offers; a channel shows slope and level. The page is its
// trigger's source page: the card refreshes its source list after a rate
// change and its level after a range change of the source channel.
//
// Threads: the GUI thread only.
#include <cstdint>
#include <optional>

#include "app/model/modelsinks.h"
#include "app/model/trigger.h"
#include "platform/ui/dialog.h"

class QxCard;
class QxChannelsComboBox;
class QxSystem;
class QxSystemPrprtBar;

namespace QxTriggerPageIds {
inline constexpr int IDD = 210;
inline constexpr int kSource = 1036;
inline constexpr int kRising = 1102;
inline constexpr int kFalling = 1103;
inline constexpr int kLevel = 1113;
inline constexpr int kLevelLabel = 1044;
inline constexpr int kLevelReset = 1092;
inline constexpr int kAc = 1056;
inline constexpr int kDc = 1059;
inline constexpr int kRange1V = 1053;
inline constexpr int kRange5V = 1054;
inline constexpr int kLowReject = 1060;
inline constexpr int kHighReject = 1057;
inline constexpr int kFull = 1374;
inline constexpr int kSensitivityLabel = 1380;
inline constexpr int kSensitivity = 1371;
inline constexpr int kSensitivitySpin = 1372;
inline constexpr int kPattern = 1006;
inline constexpr int kConfigurePattern = 1235;
}  // namespace QxTriggerPageIds

// "%d.%d%%" of a sensitivity in tenths of a percent; "default" for 0.
QString QxSensitivityText(std::int32_t tenths);
// The colour of the level label: green at zero (128), blue below, red above.
QColor QxLevelColor(std::int32_t level);

class QxTriggerSourcePrprtDlg final : public qx::ui::Page, public IQxTriggerSourcePage {
    Q_OBJECT
public:
    QxTriggerSourcePrprtDlg(QxSystemPrprtBar& bar, QWidget* parent);
    ~QxTriggerSourcePrprtDlg() override;

    // Builds template 210, starts the page and registers it as its
    // trigger's source page.
    bool Create();
    // The trigger forgets the page (the bar leaves its system).
    void Unregister();

    QxCard* Card() const;
    // The card's first trigger.
    QxTrigger* Trigger() const;

    // Refreshes every control from the card.
    void UpdateFromTrigger();
    // Shows the sensitivity controls when the source is enabled, the
    // program allows them ("trig_sense") and the board has them.
    void UpdateSensitivity();
    void SetSensitivityAllowed(bool on) { m_sensitivityAllowed = on; }
    bool IsPatternFlag() const { return m_patternFlag; }

    // --- IQxTriggerSourcePage
    void UpdateLevel() override;
    void UpdateSourceCombo() override;
    void SetPatternFlag(bool on) override { m_patternFlag = on; }

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    void onOK() override;
    void onCancel() override;

private:
    QxSystem* System() const;
    QxChannelsComboBox* SourceList() const;
    // The trigger whose slope and level show: for a channel source, the
    // engine with the page trigger's index on the channel's card.
    QxTrigger* ShownTrigger() const;
    void ShowLevelControls(bool on);
    void ShowExtControls(bool on);
    void SetSourceEnabled(bool on);
    void ShowGroupsFor(const QxTriggerSource& source);
    void HideForPattern();
    void OnSourceSelected();
    void OnLevelScrolled(int scrollCode, int pos);
    void OnSensitivityEntered();
    void OnSensitivityDelta(int delta);
    void OnPatternClicked();
    void LeavePatternMode();
    void ShowLevelLabel(QxTrigger* trigger);
    void ShowBandwidth(std::int32_t code);
    void ShowSensitivity();
    std::int32_t ClampSensitivity(std::int32_t tenths, bool* clamped = nullptr) const;
    bool RunAdvancedDialog();

    QxSystemPrprtBar& m_bar;
    std::int32_t m_bandwidth = 0;
    std::int32_t m_sensitivity = 0;
    int m_lastSource = -1;
    bool m_sensitivityAllowed = false;
    // Whether the source is a channel or external; none after the groups
    // were hidden for pattern mode (the next choice shows them again).
    std::optional<bool> m_sourceEnabled;
    bool m_patternFlag = false;
};
