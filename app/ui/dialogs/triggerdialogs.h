#pragma once
// The pattern-trigger dialogs of the Trigger page, both modal.
//
// QxAdvTrigCong ("Advanced Trigger Configuration", 414): the enabled trigger
//   engines of the master card (and, when its option word lets them join,
//   of its slave cards' channel-sourced engines) as rows of slope, source,
//   level, bandwidth and sensitivity; Add, Modify (or a double click) and
//   Remove; the external input's range and coupling, shown only while an
//   engine uses the external source.
// QxAddTriggerSource ("Trigger source", 416): adds an engine or modifies
//   one: source (the channels of cards that have a free engine, or the
//   engine being modified, and "External"), slope, level in percent of the
//   range (-100 .. 100), range and coupling of the external input,
//   bandwidth. OK writes every value as the dialog holds it: the level as
//   the percent's code (a modified engine's level starts the percent, which
//   does not always lead back to the same code) and the sensitivity from
//   its edit, which stays hidden and empty (the board's default, 0). The
//   external input's range and coupling are written for an external source
//   only (the engines share them).
//
// Both look their cards up through the system at each step, and the
// advanced dialog again after each nested dialog.
//
// Threads: the GUI thread only.
#include <cstdint>
#include <functional>
#include <vector>

#include "app/model/trigger.h"
#include "platform/ui/dialog.h"

class QxCard;
class QxSystem;

namespace QxAdvTrigIds {
inline constexpr int IDD = 414;
inline constexpr int kList = 1038;
inline constexpr int kAdd = 1230;
inline constexpr int kModify = 1232;
inline constexpr int kRemove = 1231;
inline constexpr int kRangeGroup = 1237;
inline constexpr int kRange5V = 1140;
inline constexpr int kRange1V = 1144;
inline constexpr int kCouplingGroup = 1027;
inline constexpr int kDc = 1148;
inline constexpr int kAc = 1150;
}  // namespace QxAdvTrigIds

namespace QxAddTriggerIds {
inline constexpr int IDD = 416;
inline constexpr int kSource = 1025;
inline constexpr int kSlope = 1026;
inline constexpr int kLevelGroup = 1234;
inline constexpr int kLevelZero = 1233;
inline constexpr int kPercent = 1236;
inline constexpr int kLevelSpin = 1063;
inline constexpr int kRange5V = 1140;
inline constexpr int kRange1V = 1144;
inline constexpr int kDc = 1148;
inline constexpr int kAc = 1150;
inline constexpr int kFull = 1374;
inline constexpr int kHighReject = 1377;
inline constexpr int kLowReject = 1378;
inline constexpr int kSensitivityLabel = 1442;
inline constexpr int kSensitivity = 1379;
inline constexpr int kSensitivitySpin = 1376;
}  // namespace QxAddTriggerIds

// The level code of a percent of the range: ((percent + 100) x 256) / 200
// (256 for +100, which the card stores as 255), and the percent a level
// shows as: (level - 127) x 100 / 128.
std::int32_t QxLevelCodeOfPercent(std::int32_t percent);
std::int32_t QxPercentOfLevelCode(std::int32_t level);

// How a dialog finds its system at each step: null once the system (or the
// page that opened the dialog) is gone.
using QxSystemLookup = std::function<QxSystem*()>;

class QxAdvTrigCong final : public qx::ui::Dialog {
    Q_OBJECT
public:
    explicit QxAdvTrigCong(QxSystemLookup system, QWidget* parent = nullptr);

    // The engines listed, in row order.
    const std::vector<QxTrigger*>& Rows() const { return m_rows; }
    int MaximumRows() const { return m_maximumRows; }

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;

private:
    QxCard* Card() const;
    void BuildList();
    QxTrigger* Selected() const;
    void OnAddOrModify(QxTrigger* modified);
    void OnRemove();
    void OnRange(int id);
    void OnCoupling(int id);

    QxSystemLookup m_system;
    std::vector<QxTrigger*> m_rows;
    QxTrigger* m_external = nullptr;
    int m_maximumRows = 0;
};

class QxAddTriggerSource final : public qx::ui::Dialog {
    Q_OBJECT
public:
    // `modified`: the engine to modify; null adds one.
    QxAddTriggerSource(QxSystemLookup system, QxTrigger* modified = nullptr, QWidget* parent = nullptr);

    QxTrigger* Target() const { return m_target; }
    std::int32_t Percent() const { return m_percent; }

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    void onOK() override;

private:
    QxCard* Card() const;
    void FillSources();
    void ShowExtControlsFor(const QxTriggerSource& source);
    void OnSourceSelected();
    void SetPercent(std::int32_t percent);
    std::int32_t Bandwidth() const;
    // The sensitivity edit's value in tenths of a percent.
    std::int32_t Sensitivity() const;
    // The engine of `card` that a new source takes: its first when free or
    // the modified one, else its second under the same test, else none.
    QxTrigger* FreeEngineOf(QxCard& card) const;

    QxSystemLookup m_system;
    QxTrigger* m_modified;
    QxTrigger* m_target = nullptr;
    std::int32_t m_percent = 0;
};
