#pragma once
// The pages of spectrum windows.
//
// QxFFTTracePrprtDlg ("Trace" of a spectrum trace's bar, template 360):
//   output type, window, points (a spin that steps by 11/10 and stops on
//   powers of two), start offset, averaging on/off with its count (the
//   check's caption) and "Running". Every change applies at once; until the
//   spectrum is computed again with it, "Update" and the "*" button (compute
//   now) show. The spectrum view's report of each computation reaches the
//   page as message 0x8003 posted to the page itself (PostHideUpdate), so a
//   page that went meanwhile gets nothing.
// QxFFTViewGeneralPrprtDlg ("General" of a spectrum view's bar, template
//   381): the horizontal centre and span and the vertical dB limits, each in
//   a field that shows the view's value and takes a typed one (Enter or
//   leaving the field applies it) with a spin beside it: the dB limits step
//   by 5 (a third spin moves both), the span and centre by the decade below
//   them; and the check list of the view's traces.
//
// Bad input loses nothing: points or offset without a number are refused
// with one beep before anything is applied; values out of range are
// clamped with one beep.
//
// Threads: the GUI thread only.
#include <QPointer>
#include <QString>
#include <cstdint>

#include "platform/ui/dialog.h"

class CAxTrace;
class QxAxView;
class QxChannelsListCtrl;

namespace QxFFTPageIds {
// Spectrum trace page
inline constexpr int kTraceIDD = 360;
inline constexpr int kType = 1170;
inline constexpr int kWindow = 1171;
inline constexpr int kPoints = 1169;
inline constexpr int kPointsSpin = 1168;
inline constexpr int kOffset = 1518;
inline constexpr int kOffsetSpin = 1174;
inline constexpr int kAverage = 1173;
inline constexpr int kCountSpin = 1175;
inline constexpr int kRunning = 1367;
inline constexpr int kComputeNow = 1081;
inline constexpr int kUpdate = 1515;
// Spectrum view page
inline constexpr int kViewIDD = 381;
inline constexpr int kCenterSpin = 1191;
inline constexpr int kSpanSpin = 1069;
inline constexpr int kMaxSpin = 1185;
inline constexpr int kMinSpin = 1068;
inline constexpr int kBothSpin = 1248;
inline constexpr int kTraceList = 1261;
// The fields of the spins above.
inline constexpr int kCenterEdit = 1192;
inline constexpr int kSpanEdit = 1193;
inline constexpr int kMaxEdit = 1186;
inline constexpr int kMinEdit = 1187;
}  // namespace QxFFTPageIds

// The step of the span and centre spins for a value s: 10^(digits of the
// integer part - 2) for s > 10, else 1 (2500 -> 100, 8 -> 1).
double QxSpectrumSpanStep(double s);

class QxFFTTracePrprtDlg final : public qx::ui::Page {
    Q_OBJECT
public:
    explicit QxFFTTracePrprtDlg(QWidget* parent);

    bool Create(CAxTrace* trace);
    CAxTrace* Trace() const { return m_trace; }
    // The trace is gone: the page does nothing any more.
    void ClearTrace() { m_trace = nullptr; }

    // Reads every control from the trace.
    void UpdateFromTrace();
    // Posts 0x8003 to the page itself.
    void PostHideUpdate();
    // Clears the pending state: "*" disabled and hidden, "Update" hidden.
    void HideUpdate();
    bool IsPending() const { return m_pending; }
    // Whether a value of the page differs from the trace.
    bool Differs() const;
    std::string GetChannelName() const;

    bool onCommand(std::uint32_t id, int code) override;
    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;

protected:
    bool onInitDialog() override;
    void onOK() override;
    void onCancel() override {}

private:
    void Apply();
    void OnPointsSpin(bool up);
    void ShowPending();

    CAxTrace* m_trace = nullptr;
    std::int32_t m_shownOffset = 0;
    std::int32_t m_shownPoints = -1;
    std::int32_t m_averageCount = -1;
    bool m_pending = true;
    std::int32_t m_type = -1;
    std::int32_t m_window = -1;
};

class QxFFTViewGeneralPrprtDlg final : public qx::ui::Page {
    Q_OBJECT
public:
    explicit QxFFTViewGeneralPrprtDlg(QWidget* parent);

    bool Create(QxAxView* view);
    QxAxView* View() const { return m_guard ? m_view : nullptr; }
    QxChannelsListCtrl* List() const;
    // Refills the list and the fields from the view.
    void Refresh();
    // The fields' texts for the view's window (Hz, dB).
    static QString FrequencyText(double hertz);
    static QString DecibelText(double decibels);

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    // Enter applies the field that has the focus.
    void onOK() override;
    void onCancel() override {}

private:
    void StepVertical(int id, bool up);
    void StepHorizontal(int id, bool up);
    // The view's window into the fields; a field with the focus keeps its
    // text unless it is `typedField`, whose text was just applied or
    // stepped (kBothSpin: both dB fields).
    void ShowWindow(int typedField = 0);
    // The value typed into a field goes to the view; text without a number
    // is refused with a beep and the field shows the view's value again.
    void ApplyField(int id);

    QxAxView* m_view = nullptr;
    QPointer<QWidget> m_guard;  // the view's widget
};
