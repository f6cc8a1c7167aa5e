#pragma once
// QxDialogZoomDMBChannels: "Zoom Deep Memory Channels". Turns the zoom
// window the user placed on the deep-memory display into a zoom display
// (a new zoom), or edits the window of an existing one. The first and last
// sample and the virtual trigger count from the card trigger of the record;
// every change is clamped into its bounds (computed in 64 bits), shown in
// the bound fields and previewed on the deep-memory display. OK writes the
// window into the card control's zoom slot and makes (or refreshes) the zoom
// channels; Cancel puts an edited window back.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/display/decdisplay.h"
#include "platform/ui/dialog.h"

class QxChannel;
class QxSystem;
class IDirectQuillscanControl;

namespace zoomdlg {
inline constexpr int kFirst = 1392;
inline constexpr int kLast = 1393;
inline constexpr int kTrigger = 1394;
inline constexpr int kFirstSpin = 1467;
inline constexpr int kLastSpin = 1474;
inline constexpr int kTriggerSpin = 1492;
inline constexpr int kSelected = 1475;
inline constexpr int kList = 1477;
inline constexpr int kListLabel = 1478;
inline constexpr int kFirstLow = 1479;
inline constexpr int kFirstHigh = 1480;
inline constexpr int kLastLow = 1481;
inline constexpr int kLastHigh = 1482;
inline constexpr int kFirstShown = 1494;
inline constexpr int kLastShown = 1495;
inline constexpr int kMin = 1496;
inline constexpr int kMax = 1497;
inline constexpr int kTemplateId = 465;
}  // namespace zoomdlg

class QxDialogZoomDMBChannels : public qx::ui::Dialog {
    Q_OBJECT
public:
    static constexpr std::int64_t kMinLength = 256;

    QxDialogZoomDMBChannels(QxDecDisplay& display, bool edit, QWidget* parent = nullptr);

    // Template 465 (its control ids are unique).
    static const qx::ui::DialogTemplate& Template();
    // Runs the dialog modally: true for OK (QxZoomDialogService calls it).
    static bool Run(QxDecDisplay& display, bool edit);

    std::int64_t First() const { return m_first; }
    std::int64_t Last() const { return m_last; }
    std::int64_t Trigger() const { return m_trigger; }
    std::int64_t MaxLength() const { return m_maxLength; }

    // The three spin handlers (steps of 100, 100 and 10 samples).
    void SpinFirst(int delta);
    void SpinLast(int delta);
    void SpinTrigger(int delta);
    // What leaving an edit does: its number is read (a text without one
    // beeps and shows the previous value), then all three are re-clamped.
    void EditLeft(int id);

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    void onOK() override;
    void onCancel() override;

private:
    void WriteValues();
    void UpdateBounds();
    void Apply();
    bool IsEdit() const { return m_edit; }

    QPointer<QxDecDisplay> m_display;
    bool m_edit;
    QxSystem* m_system = nullptr;
    IDirectQuillscanControl* m_control = nullptr;
    std::int64_t m_pre = 0;
    std::int64_t m_depth = 0;
    std::int64_t m_maxLength = 0;
    double m_periodNs = 0.0;
    std::int64_t m_first = 0;
    std::int64_t m_last = 0;
    std::int64_t m_trigger = 0;
    QxDecDisplay::ZoomSlot m_saved;
    int m_slot = -1;
    // The listed channels by serial (they are looked up again on OK).
    std::vector<std::uint64_t> m_rows;
};

// The zoom dialog as the deep-memory display reaches it: the application
// puts one in its context.
class QxZoomDialogService final : public IQxZoomDialogRunner {
public:
    bool RunZoomDialog(QxDecDisplay& display, bool edit) override
    {
        return QxDialogZoomDMBChannels::Run(display, edit);
    }
};
