#pragma once
// QxVertAvgDlg ("Averaging" of an averaged channel's bar, template 102):
// the requested averaging parameters of the channel's buffer: Count,
// Start and Depth with their spins, "Average" or "CoAdd", "MulRec",
// "Running", "Int. results" (intermediate results of a co-add), "Reset",
// and the record of a running average ("Rec.", from 1).
//
// The fields are checked against the source channel (its record count,
// pre- and post-trigger lengths and resolution) and the checked values are
// what reaches the buffer: a typed count of 0 or one beyond the sums'
// range never does. Before the source's first capture only the basic
// bounds hold (count 1 .. the application's limit, depth and record at
// least 1). Clamping is silent; a field without a number refuses the apply
// with one beep and shows the buffer's values again. The page shows the
// values the channel averages with: when its checks correct the channel's
// values while the page is shown (after every apply and whenever it is
// shown again), the corrected values are applied at once. A hidden page
// corrects nothing: until it is shown the buffer fits the window to each
// capture itself.
//
// Apply writes under the buffer's exclusive lock, tried for a few
// milliseconds; when a worker holds it, nothing is written, the typed
// values stay (edits still underlined) and the apply runs again from the
// event loop until the lock is taken or the page goes. "Reset" does the
// same. The GUI thread never waits longer.
//
// Threads: the GUI thread only (the buffer's worker reads the parameters
// under the buffer's lock).
#include <chrono>
#include <cstdint>
#include <optional>

#include "app/core/eventloopretry.h"
#include "app/model/derivedlimits.h"
#include "platform/ui/dialog.h"

class QxChannel;
class QxAvgBuffer;

namespace QxAvgPageIds {
inline constexpr int kIDD = 102;
inline constexpr int kCount = 1240;
inline constexpr int kCountSpin = 1077;
inline constexpr int kStart = 1255;
inline constexpr int kStartSpin = 1079;
inline constexpr int kDepth = 1275;
inline constexpr int kDepthSpin = 1078;
inline constexpr int kAverage = 1141;
inline constexpr int kCoAdd = 1043;
inline constexpr int kMulRec = 1007;
inline constexpr int kRunning = 1273;
inline constexpr int kIntResults = 1048;
inline constexpr int kReset = 1241;
inline constexpr int kRecLabel = 1083;
inline constexpr int kRecord = 1085;
inline constexpr int kRecordSpin = 1080;
}  // namespace QxAvgPageIds

// The controls' state the page shows for a set of averaging parameters
// (method, running, multi-record) and a source with more than one record.
struct QxAvgControls {
    bool average = true, coAdd = false, coAddEnabled = true;
    bool mulRec = false, mulRecEnabled = false;
    bool running = false, runningEnabled = true;
    bool intResults = false, intResultsEnabled = false;
    bool record = false;  // "Rec." with its edit and spin shown
    friend bool operator==(const QxAvgControls&, const QxAvgControls&) = default;
};
QxAvgControls QxAvgControlsOf(std::int32_t method, bool running, bool multiRecord, bool records);

class QxVertAvgDlg final : public qx::ui::Page {
    Q_OBJECT
public:
    QxVertAvgDlg(QWidget* parent, QxChannel* channel);

    bool Create();
    void ClearChannel();
    // Reads the buffer's requested parameters into the page (no lock: only
    // the GUI thread writes them), checks them and applies what the checks
    // corrected.
    void Refresh();
    // Clamps the four fields to the allowed ranges and makes them plain.
    void Validate();
    // An apply or a reset waits for the buffer's lock (retried from the
    // event loop).
    bool IsApplyPending() const { return m_applyPending || m_resetPending; }

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    void onOK() override { Apply(); }
    void onCancel() override {}
    void showEvent(QShowEvent* e) override;

private:
    QxAvgBuffer* Buffer() const;
    QxAvgSource Source() const;
    bool SourceHasRecords() const;
    void ShowRecord(bool show);
    // The fields clamped; none when one holds no number.
    std::optional<QxAvgFields> ReadFields() const;
    void ShowFields(const QxAvgFields& f);
    void Apply();
    void Reset();
    void Retry();
    void Step(int edit, int step);

    QxChannel* m_channel;
    QxEventLoopRetry m_retry{[this] { Retry(); }};
    bool m_applyPending = false;
    bool m_resetPending = false;
    bool m_fitting = false;  // a refresh applies the values its checks corrected
};
