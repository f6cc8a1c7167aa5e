#pragma once
// QxCardGeneralPrprtDlg: the card page of a card system's property bar (tab:
// the card's name). It edits the master card's sample rate (a row of the
// card's table), the capture mode (Single / Dual), the external clock with
// its frequency and divider, the real-time switch of boards that have one,
// SuperRes and, on request, the board's power-on setting. Every change goes
// straight to the card; after a rate or mode change the Depth page applies
// its values and the Channel Properties bar is rebuilt for the active scope
// display.
//
// The page keeps no copy of the card's settings beyond what the card hands
// it to keep: the external clock's frequency and divider (which the card's
// restore writes here) and the SuperRes bit count (which the card saves).
// It looks its card up through its bar's system at each use.
//
// Threads: the GUI thread only.
#include <cstdint>

#include "app/model/modelsinks.h"
#include "platform/ui/dialog.h"

class QComboBox;
class QxCard;
class QxSystem;
class QxSystemPrprtBar;

namespace QxCardPageIds {
inline constexpr int IDD = 214;
inline constexpr int kSampleRateLabel = 1263;
inline constexpr int kDsoSwitch = 1260;
inline constexpr int kSampleRate = 1046;
inline constexpr int kExtRateLabel = 1210;
inline constexpr int kExtClock = 1002;
inline constexpr int kSingle = 1000;
inline constexpr int kDual = 1009;
inline constexpr int kPowerOn = 32995;
inline constexpr int kExtClockGroup = 1204;
inline constexpr int kExtFrequency = 1205;
inline constexpr int kDivByLabel = 1202;
inline constexpr int kDivider = 1208;
inline constexpr int kDividerSpin = 1062;
inline constexpr int kSuperRes = 1075;
inline constexpr int kSuperResBits = 1238;
inline constexpr int kSuperResSpin = 1239;
}  // namespace QxCardPageIds

class QxCardGeneralPrprtDlg final : public qx::ui::Page, public IQxCardPage {
    Q_OBJECT
public:
    // The external clock's frequency when the page starts.
    static constexpr double kStartFrequency = 1'000'000.0;

    QxCardGeneralPrprtDlg(QxSystemPrprtBar& bar, QWidget* parent);

    // Builds template 214 and starts the page.
    bool Create() { return create(); }

    QxCard* Card() const;

    // --- IQxCardPage
    // Selects the entry with the card's rate text, shows the external clock
    // when the card runs on the external row, and the capture mode (all
    // silently).
    void UpdateSampleRate(int code = 0) override;
    void SetExternalRate(double hertz) override { m_frequency = hertz; }
    void SetSkipCount(std::int16_t thousandths) override { m_divider = thousandths; }
    // The SuperRes arrows' range: native bits .. native bits + extra.
    void SetSuperResRange(int extra) override;
    void ShowDsoSwitch() override;
    void EnableSuperRes(bool enable) override;

    // --- SuperRes, as the main frame and the card's settings reach them
    // Takes a bit count (how 2: `bits` when lower < bits <= upper, else -1;
    // 1: the range's upper end; 0: its lower end), applies the factor
    // 2^(bits - native) to the system and shows "%dbit".
    std::int32_t SetSuperResBits(std::int32_t bits, std::int32_t how);
    std::int32_t GetSuperResBits() const { return m_superResBits; }
    // Shows the card's resolution and takes it as exact bits.
    void UpdateSuperResBits();
    void SetSuperResCheck(bool on);
    // As a click on the SuperRes check box.
    void ToggleSuperRes();
    // Refills the rate list for the card's capture mode.
    void RefillRates();

    // --- The rest of what others ask
    // Shows the PowerOn box (checked with the board's default), or gives
    // the card that default and hides it.
    void ShowPowerOn(bool show);
    bool IsPowerOnShown() const { return m_powerOnShown; }
    // A click on a capture-mode button (QxCardPageIds::kSingle, kDual).
    void ClickCaptureMode(int id);
    void EnableSampleRateCombo(bool on);

    double GetExternalFrequency() const { return m_frequency; }
    std::int32_t GetDivider() const { return m_divider; }

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    // Enter, or the frequency edit losing the focus: the frequency applied.
    void onOK() override;

private:
    QComboBox* RateList() const;
    QxSystem* System() const;
    // The selection step: the list's entry to the card, then the Depth page
    // and the Channel Properties bar.
    void OnRateSelected();
    // Shows or hides the external clock for a row; true when the external
    // row's value or period changed. A row the user chose that is not the
    // card's current one first gets the external-clock notice; `current`
    // says the row is the card's (a refresh).
    bool ShowExtClock(std::int32_t row, bool current);
    // The card's row: the external row while the record runs on the
    // external clock, else the selected row.
    std::int32_t CurrentRow() const;
    void ShowDivider();
    bool UpdateExtClock(std::int32_t row);
    void OnLeaveExternalClock();
    void OnDividerDelta(int delta);
    void OnCaptureMode(std::int32_t mode);
    void OnDsoSwitch();
    void OnSuperResDelta(int delta);
    void OnPowerOn();
    void AfterRateChange();
    void ShowFrequency();
    // Applies the factor of `bits` and shows them.
    void TakeSuperResBits(std::int32_t bits);
    int NativeBits() const;

    QxSystemPrprtBar& m_bar;
    double m_frequency = kStartFrequency;
    std::int32_t m_divider = 1000;  // thousandths
    int m_lastSelected = -1;
    std::int32_t m_rememberedDual = -1;
    std::int32_t m_rememberedSingle = -1;
    std::int32_t m_superResBits = 0;
    bool m_powerOnShown = false;
    bool m_busy = false;
};
