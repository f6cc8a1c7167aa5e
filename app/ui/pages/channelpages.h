#pragma once
// The pages of a channel's property bar and of the " All " bar.
//
// QxChannelParametersPrprtDlg ("OS Input", template 213): range list,
//   AC/DC, 50 Ohm / 1 MOhm, "Differential Input", "Invert" and the
//   null-input button "== 0 ==" of one card input. Every edit goes straight
//   to the channel, which writes the card's driver record; a refresh reads
//   the channel again (and may switch its coupling when the selected range
//   allows only one).
// QxCompositeChannelParametersPrprtDlg (the same template on " All "): each
//   edit goes to every card input channel the active scope display shows,
//   through that channel's own input page; zoom channels are skipped. The
//   page shows the common state: an empty or indeterminate control where
//   the channels differ.
// QxChannelDisplayPrprtDlg ("Trace", template 212): volts per division and
//   vertical position of the channel's trace in the active scope display,
//   the channel's units and the record a multi-record trace shows.
// QxCompositeChannelDisplayPrprtDlg ("Trace" on " All ", template 5002):
//   the scale steps over every visible trace, Method and Connect Dots.
// QxTraceStylesPrprtDlg ("Drawing", template 279): Method, Connect Dots,
//   colour, line format and alignment of the channel's trace.
//
// The pages keep no copy of the settings: each use reads the model. The
// trace of a page is the trace of its channel in the active scope display;
// without one every control does nothing.
//
// Threads: the GUI thread only.
#include <cstdint>

#include "platform/ui/dialog.h"

class QComboBox;
class QxAppContext;
class QxChannel;
class QxChannelPrprtBar;
class QxDisplay;
class QxTrace;

namespace QxChannelPageIds {
// "OS Input"
inline constexpr int kInputIDD = 213;
inline constexpr int kRange = 1052;
inline constexpr int kAC = 1104;
inline constexpr int kDC = 1105;
inline constexpr int kFiftyOhm = 1106;
inline constexpr int kOneMegOhm = 1107;
inline constexpr int kCouplingLabel = 1188;
inline constexpr int kImpedanceLabel = 1163;
inline constexpr int kDifferential = 1246;
inline constexpr int kNullInput = 1247;
inline constexpr int kInvert = 1101;
// "Trace"
inline constexpr int kTraceIDD = 212;
inline constexpr int kCompositeTraceIDD = 5002;
inline constexpr int kScaleLabel = 1100;
inline constexpr int kScaleDown = 1178;
inline constexpr int kScaleUp = 1179;
inline constexpr int kUnits = 1361;
inline constexpr int kPositionLabel = 1099;
inline constexpr int kPositionDown = 1180;
inline constexpr int kPositionUp = 1181;
inline constexpr int kRecordLabel = 1198;
inline constexpr int kRecord = 1197;
inline constexpr int kRecordSpin = 1455;
// "Drawing"
inline constexpr int kDrawingIDD = 279;
inline constexpr int kMethod = 1122;
inline constexpr int kConnectDots = 1121;
inline constexpr int kColor = 1091;
inline constexpr int kFormat = 1228;
inline constexpr int kAlignStart = 1142;
inline constexpr int kAlignTrigger = 1145;
}  // namespace QxChannelPageIds

// The scope display of the main window's active child frame, as the user
// interface of `context` names it (null when that frame shows no scope
// display, or without a context or a main window).
QxDisplay* QxActiveScopeDisplay(const QxAppContext* context);
// The context of `channel`'s system (null: none).
QxAppContext* QxContextOf(const QxChannel* channel);
// The trace of `channel` in the active scope display (of its system's
// context), or null.
QxTrace* QxActiveTraceOf(const QxChannel* channel);

class QxChannelParametersPrprtDlg : public qx::ui::Page {
    Q_OBJECT
public:
    explicit QxChannelParametersPrprtDlg(QWidget* parent);

    // Keeps the channel (null for the composite page) and builds the page.
    virtual bool Create(QxChannel* channel);
    // Reads every control from the channel.
    virtual void Refresh();
    // The Invert check, changed only when it differs (no handler runs).
    void SetInvertCheck(bool on);
    void EnableRangeCombo(bool on);
    QxChannel* Channel() const { return m_channel; }
    void ClearChannel() { m_channel = nullptr; }

    virtual void OnRangeChange();
    virtual void OnDifferentialInput();
    virtual void OnCouplingAC();
    virtual void OnCouplingDC();
    virtual void OnImpedance1MOhm();
    virtual void OnImpedance50Ohm();
    virtual void OnNullInput();
    virtual void OnInvert();

    bool onCommand(std::uint32_t id, int code) override;

    QComboBox* RangeList() const;

protected:
    bool onInitDialog() override;
    void ShowCouplingChecks();
    // The impedance radios, then the couplings the selected range allows
    // at that impedance (switching the channel when it allows only one).
    void ShowImpedanceChecks();
    void FillRanges();
    // A coupling or impedance the user clicked: the channel takes it, then
    // the ranges and radios show what it took.
    void TakeCoupling(bool ac);
    void TakeImpedance(bool fiftyOhm);
    void ShowInputChange();

    QxChannel* m_channel = nullptr;
};

class QxCompositeChannelParametersPrprtDlg final : public QxChannelParametersPrprtDlg {
    Q_OBJECT
public:
    // The owner's channel bars are where each channel's own input page is;
    // `context` names the active display (null: none).
    QxCompositeChannelParametersPrprtDlg(QWidget* parent, QxAppContext* context);

    bool Create(QxChannel* channel) override;
    void Refresh() override {}
    // The common state of the shown card channels.
    void RefreshComposite();

    void OnRangeChange() override;
    void OnDifferentialInput() override;
    void OnCouplingAC() override;
    void OnCouplingDC() override;
    void OnImpedance1MOhm() override;
    void OnImpedance50Ohm() override;
    // Every shown card channel's page takes the impedance; the composite
    // shows it when all took it, else the other one.
    void ApplyImpedance(bool fiftyOhm);
    // The same for the coupling, to the channels that allow it.
    void ApplyCoupling(bool ac);
    void OnNullInput() override;
    void OnInvert() override;

    void ShowDifferentialState();
    void ShowImpedanceState();
    void ShowCouplingState();
    void FillCommonRanges();
    void ShowInvertState();

    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;

protected:
    bool onInitDialog() override;

private:
    QxAppContext* m_context;
};

class QxChannelDisplayPrprtDlg final : public qx::ui::Page {
    Q_OBJECT
public:
    explicit QxChannelDisplayPrprtDlg(QWidget* parent);

    bool Create(QxChannel* channel);
    QxChannel* Channel() const { return m_channel; }
    void ClearChannel() { m_channel = nullptr; }
    void Refresh();
    void ShowRecordSelector(bool show);
    // 1.. "%d"; 0: "All" (without an active display: empty).
    void SetRecordText(std::int32_t record);
    void UpdateLabelColors();
    void UpdatePositionText();
    void UpdateScaleText();

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    // Enter: the typed record.
    void onOK() override;

private:
    void OnRecordSpin(int delta);
    void OnUnits();

    QxChannel* m_channel = nullptr;
};

class QxCompositeChannelDisplayPrprtDlg final : public qx::ui::Page {
    Q_OBJECT
public:
    // `context` names the active display (null: none).
    QxCompositeChannelDisplayPrprtDlg(QWidget* parent, QxAppContext* context);

    bool Create() { return create(); }
    // The record selector, label colours, Connect Dots, record, scale and
    // Method, from the visible traces of the active display.
    void RefreshComposite();
    void ShowScale(bool useExtreme, bool useMaximum);
    void ShowConnectDotsState();
    void ShowMethodState();
    void ShowRecord(bool useMaximum);
    void UpdateLabelColors();

    bool onCommand(std::uint32_t id, int code) override;
    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;

protected:
    bool onInitDialog() override;
    void onOK() override;

private:
    void OnScaleStep(bool up);
    void ApplyRecord(std::int64_t record);
    void OnRecordSpin(int delta);

    QxAppContext* m_context;
};

class QxTraceStylesPrprtDlg final : public qx::ui::Page {
    Q_OBJECT
public:
    explicit QxTraceStylesPrprtDlg(QWidget* parent);

    bool Create(QxChannel* channel);
    QxChannel* Channel() const { return m_channel; }
    void ClearChannel() { m_channel = nullptr; }
    // Reads Method, Connect Dots and alignment from the channel's trace.
    void UpdateControls();

    bool onCommand(std::uint32_t id, int code) override;

private:
    void OnColor();
    void OnFormat();

    QxChannel* m_channel = nullptr;
};

// The private message that asks the composite pages for a refresh.
inline constexpr std::uint32_t kQxMsgRefreshComposite = 0x8001;
