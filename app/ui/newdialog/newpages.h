#pragma once
// The kind pages of the New dialog that create derived channels of the
// active system: math (basic and extended), sub-channel and averaged
// channel; the spectrum page (newfftpage.h) and the playback pages
// (newplayback.h) beside them.
//
// Every page works on the active system (QxNewDialogActiveSystem) when it
// opens and when OK reaches it; without one it stays empty and OK does
// nothing. A page keeps no model state beyond its edits: the channels its
// combos offer are looked up in the system again at OK.
//
// The road of a new channel: construct (its buffer's worker starts), no
// data -> "Cannot create channel..." and deleted; number from the result
// combo (none free -> "You can't add any more channels..."); added to the
// system (refused, or no record -> "Cannot load channel." and deleted).
//
// User-interface thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "app/signals/avgbuffer.h"
#include "app/signals/subbuffer.h"
#include "app/ui/newdialog/newdialog.h"

class QxChannel;
class QxSystem;
class QComboBox;
namespace qx::ui {
class View;
}

// The channel constructors the pages call; a member left empty is the real
// constructor. Tests put theirs in the application context to record the
// arguments.
struct QxNewChannelMakers {
    std::function<QxChannel*(QxSystem*, QxChannel*, std::int32_t, QxChannel*)> math;
    std::function<QxChannel*(QxSystem*, QxChannel*, const QxSubChannelLimit&, const QxSubChannelLimit&)> sub;
    std::function<QxChannel*(QxSystem*, QxChannel*, const QxControlVertAvgInfo&)> average;
    // Playback: (system, initial file, mask, folder) and (system, folder,
    // first file).
    std::function<QxChannel*(QxSystem*, const std::string&, const std::string&, const std::string&)> flat;
    std::function<QxChannel*(QxSystem*, const std::string&, const std::string&)> longName;
};
// The makers of `system`'s context; without any, the real constructors.
const QxNewChannelMakers& QxNewChannelMakersOf(const QxSystem& system);

// The page of one of this program's kinds, made as a child of the kind list
// (not yet created); null for a kind this build has no page for.
QxNewKindPage* QxMakeNewKindPage(std::uint32_t kind, QWidget* parent);

// The channel of a combo's selection (its item data), when it is still a
// channel of the system; null otherwise.
QxChannel* QxComboChannel(const QComboBox* combo, QxSystem* system);
// Numbers a new channel, adds it to the system and reports a failure
// (deleting the channel). `view`: a display, null (the system picks) or
// QxSystem::NoDisplay(). False when the channel was not added.
bool QxAddNewChannel(QxSystem& system, QxChannel* channel, std::int32_t number, qx::ui::View* view);

namespace QxNewMathIds {
inline constexpr int IDD = 346;
inline constexpr int kOperand1 = 1087;
inline constexpr int kOperand2 = 1033;
inline constexpr int kResult = 1088;
inline constexpr int kOperand2Group = 1249;
inline constexpr int kButton1 = 1137;
inline constexpr int kButton2 = 1151;
inline constexpr int kButton3 = 1153;
inline constexpr int kButton4 = 1155;
}  // namespace QxNewMathIds

class QxDialogNewChannelMath : public QxNewKindPage {
    Q_OBJECT
public:
    QxDialogNewChannelMath(bool extended, QWidget* parent);

    bool OnNewOK() override;

    std::int32_t Operation() const { return m_operation; }
    bool SingleOperand() const { return m_singleOperand; }
    QxChannel* Operand1() const { return m_operand1; }
    QxChannel* Operand2() const { return m_operand2; }

protected:
    bool onInitDialog() override;
    bool onCommand(std::uint32_t id, int code) override;

private:
    void OnButton(int id);
    void ShowOperand2();
    void ReadCombos(QxSystem* system);

    bool m_extended;
    bool m_singleOperand;
    std::int32_t m_operation;
    std::int32_t m_number = -1;
    QxChannel* m_operand1 = nullptr;
    QxChannel* m_operand2 = nullptr;
};

namespace QxNewSubIds {
inline constexpr int IDD = 429;
inline constexpr int kSource = 1250;
inline constexpr int kResult = 1274;
inline constexpr int kStartRef = 1288;
inline constexpr int kFinishRef = 1293;
inline constexpr int kStartFeature = 1255;
inline constexpr int kFinishFeature = 1272;
inline constexpr int kStartCount = 1251;
inline constexpr int kStartCountSpin = 1252;
inline constexpr int kFinishCount = 1253;
inline constexpr int kFinishCountSpin = 1254;
inline constexpr int kStartOffset = 1289;
inline constexpr int kStartOffsetSpin = 1290;
inline constexpr int kFinishOffset = 1291;
inline constexpr int kFinishOffsetSpin = 1292;
inline constexpr int kStartPeak = 1262;
inline constexpr int kFinishPeak = 1270;
inline constexpr int kStartTrough = 1256;
inline constexpr int kFinishTrough = 1265;
inline constexpr int kStartUp = 1257;
inline constexpr int kFinishUp = 1267;
inline constexpr int kStartDown = 1259;
inline constexpr int kFinishDown = 1269;
inline constexpr int kStartAny = 1276;
inline constexpr int kFinishAny = 1277;
// The controls of one limit (start or finish); both groups have the same
// shape.
struct LimitIds {
    int ref, feature, count, countSpin, offset, offsetSpin, peak, trough, up, down, any;
};
inline constexpr LimitIds kLimits[2] = {
    {kStartRef, kStartFeature, kStartCount, kStartCountSpin, kStartOffset, kStartOffsetSpin, kStartPeak, kStartTrough,
     kStartUp, kStartDown, kStartAny},
    {kFinishRef, kFinishFeature, kFinishCount, kFinishCountSpin, kFinishOffset, kFinishOffsetSpin, kFinishPeak,
     kFinishTrough, kFinishUp, kFinishDown, kFinishAny},
};
}  // namespace QxNewSubIds

class QxDialogNewSubChannel : public QxNewKindPage {
    Q_OBJECT
public:
    explicit QxDialogNewSubChannel(QWidget* parent);

    bool OnNewOK() override;

    const QxSubChannelLimit& StartLimit() const { return m_limits[0].limit; }
    const QxSubChannelLimit& FinishLimit() const { return m_limits[1].limit; }

protected:
    bool onInitDialog() override;
    bool onCommand(std::uint32_t id, int code) override;

private:
    using Ids = QxNewSubIds::LimitIds;
    struct Limit {
        QxSubChannelLimit limit;
        std::int32_t min = 1;
        std::int32_t max = 2147483647;
    };
    static const Ids& IdsOf(int which);
    void SetRange(int which);
    void EnableFeature(int which, bool on);
    void OnFeature(int which);
    void OnRef(int which);
    void ReadCount(int which);
    void ReadOffset(int which);
    void ShowCount(int which);
    void CheckCondRadio(int which);

    Limit m_limits[2];
    QxChannel* m_source = nullptr;
    std::int32_t m_number = -1;
};

namespace QxNewAvgIds {
inline constexpr int IDD = 435;
inline constexpr int kSource = 1250;
inline constexpr int kResult = 1274;
inline constexpr int kCount = 1240;
inline constexpr int kCountSpin = 1077;
inline constexpr int kStart = 1255;
inline constexpr int kStartSpin = 1079;
inline constexpr int kDepth = 1275;
inline constexpr int kDepthSpin = 1078;
inline constexpr int kRecord = 1085;
inline constexpr int kRecordSpin = 1080;
inline constexpr int kRecordLabel = 1198;
inline constexpr int kCountMax = 1279;
inline constexpr int kStartMin = 1280;
inline constexpr int kStartMax = 1281;
inline constexpr int kDepthMax = 1278;
inline constexpr int kRecordMin = 1282;
inline constexpr int kRecordMax = 1283;
inline constexpr int kAverage = 1141;
inline constexpr int kCoAdd = 1043;
inline constexpr int kMultiRecord = 1007;
inline constexpr int kRunning = 1273;
inline constexpr int kIntermediate = 1048;
}  // namespace QxNewAvgIds

class QxDialogNewAvgChannel : public QxNewKindPage {
    Q_OBJECT
public:
    explicit QxDialogNewAvgChannel(QWidget* parent);

    bool OnNewOK() override;
    void RecalcAverageLimits();

protected:
    bool onInitDialog() override;
    bool onCommand(std::uint32_t id, int code) override;

private:
    QxChannel* Source() const;
    void ShowRecordNumber(bool show);
    void WriteLimits(std::int32_t countMax, std::int32_t depthMax, std::int32_t startMin, std::int32_t startMax);
    void Spin(int edit);

    QxControlVertAvgInfo m_parameters;
    bool m_okInProgress = false;
    std::int32_t m_appLimit = 32768;
};
