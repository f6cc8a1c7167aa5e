#pragma once
// QxSystemUi: the program's one implementation of the model's user-interface
// sink. A system document reaches the main frame, its bars and pages and
// the program's dialogs only through it. Each call goes to the window that
// serves it when that window exists and otherwise does nothing; the bars,
// pages and dialogs fill their calls here as they are built.
//
// The main frame provides one in its application context for its lifetime;
// a sink provided there before (a test's) is kept.
//
// Threads: the GUI thread only, as every caller of the sink.
#include <QPointer>
#include <memory>
#include <vector>

#include "app/model/systemsinks.h"
#include "platform/ui/widgetservices.h"

class QxChannelsPrprtBar;
class QxDisplayPrprtBar;
class QxDisplaysPrprtBar;
class QxMainFrame;
class QxSystemPrprtBar;
class QxSystemsPrprtBar;

class QxSystemUi final : public IQxSystemUiSink {
public:
    explicit QxSystemUi(QxMainFrame* frame);

    QxMainFrame* Frame() const;

    // --- Main frame
    bool IsAnyDisplayInEditMode() override;
    bool HasDecimatedDisplay() override;
    qx::ui::View* GetActiveView() override;
    void FocusMainWindow() override;
    void ShowWaitCursor(bool on) override;
    void SelectViewBars(qx::ui::View* view) override;

    // --- Channels bar and watch bar
    // Without a channels bar (no main frame) the channel is accepted and its
    // bar's calls do nothing.
    QxChannelsPrprtBar* ChannelsBar() const;
    std::unique_ptr<IQxChannelPropertyBar> CreateChannelBar(QxChannel* channel) override;
    // A spectrum trace's bar (null without a channels bar or when it cannot
    // be made: the trace then has no page).
    std::unique_ptr<IQxChannelPropertyBar> CreateChannelBar(CAxTrace* trace) override;
    void RemoveChannelBar(QxChannel* channel) override;
    void ShowView(qx::ui::View* view) override;
    void EnableCompositeRange(bool on) override;
    void EnableRangeCombo(QxChannel* channel, bool on) override;
    void RemoveFromWatchBar(QxChannel* channel) override;
    void RemoveViewFromWatchBar(qx::ui::View* view) override;
    void RemoveBufferEntries(ITarnBuffer* buffer) override;
    void SelectChannelBar(QxChannel* channel) override;
    void UpdateCompositeColors() override;
    void ShowRecordSelector(QxChannel* channel, bool show) override;
    void SetRecordText(QxChannel* channel, std::int32_t record) override;
    void UpdatePositionText(QxChannel* channel) override;
    void UpdateDrawingPage(QxChannel* channel) override;
    // The channel's "AWG Input" page, when it has one, shows its notice.
    void ShowFreehandNotice(QxChannel* channel) override;

    // --- A view's bar in the Display Properties bar (scope displays).
    QxDisplaysPrprtBar* DisplaysBar() const;
    QxDisplayPrprtBar* ViewBar(const qx::ui::View* view) const;
    void AddViewBar(qx::ui::View* view) override;
    void RemoveViewBar(qx::ui::View* view) override;
    void UpdateViewTitle(qx::ui::View* view, const std::string& title) override;
    void UpdateTimebase(qx::ui::View* view) override;
    void UpdateChannelList(qx::ui::View* view) override;
    void UpdateSettingsFromView(qx::ui::View* view) override;
    void UpdateViewPages(qx::ui::View* view) override;

    // --- The system's property bar (the main frame's systems bar); without
    // a main frame a system is accepted without a bar.
    QxSystemsPrprtBar* SystemsBar() const;
    QxSystemPrprtBar* SystemBar(const QxSystem* system) const;
    bool AddSystemBar(QxSystem* system) override;
    void RemoveSystemBar(QxSystem* system) override;
    void SetTriggerTimeoutMode(QxSystem* system, bool checked, bool enabled) override;
    void EnableSampleRateCombo(QxSystem* system, bool on) override;
    void RefreshSystemBar(QxSystem* system, int code) override;
    IQxCardPage* GetCardPage(QxSystem* system) override;
    void TogglePowerOnCheck(QxSystem* system) override;
    void RefreshTriggerSourcePage(QxSystem* system) override;

    // --- Send To: the targets of the Send To folder (its list); a target
    // starts through the application's launcher.
    bool StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& workingFolder, std::string* error) override;

    // --- Dialogs
    // The colour dialog (the layer's dialog service), opened on the main
    // frame with the initial colour.
    std::optional<std::uint32_t> ChooseColor(std::uint32_t initial) override;
    void ShowAutoSaveDialog(QxSystem* system) override;
    void ShowNewDialog(QxSystem* system, int firstPage, int pageMask, int flag) override;
    // "Print Trace Colors" for a view's traces, on the main frame.
    bool HasPrintTraceColorsDialog() override { return true; }
    void ShowPrintTraceColors(qx::ui::View* view) override;

private:
    QPointer<QxMainFrame> m_frame;
    std::vector<std::unique_ptr<qx::ui::WaitCursor>> m_waitCursors;
};
