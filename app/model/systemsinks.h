#pragma once
// What a system document reaches above the model: the main frame, the
// property bars and the dialogs (IQxSystemUiSink), and the generator card
// (IQxGenSystemCard). The main frame provides the sink in the application's
// context (appcontext.h), which a system and its views reach; without one
// the calls are skipped (no window: tests of the model, the headless
// program).
//
// Threads: the GUI thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/modelsinks.h"

class CAxTrace;
class GenControl;
struct ITarnBuffer;
class IQxCardPage;
class QxChannel;
class QxSystem;

namespace qx::ui {
class View;
}

class IQxSystemUiSink {
public:
    virtual ~IQxSystemUiSink() = default;

    // --- Main frame
    // Some display of the main window is in freehand edit mode.
    virtual bool IsAnyDisplayInEditMode() { return false; }
    // The main window shows a decimated display (of any system).
    virtual bool HasDecimatedDisplay() { return false; }
    // The main window's active view (of any system), or null.
    virtual qx::ui::View* GetActiveView() { return nullptr; }
    virtual void FocusMainWindow() {}
    // The wait cursor on or off (a search through folders).
    virtual void ShowWaitCursor(bool on) {}
    virtual void SelectViewBars(qx::ui::View* view) {}

    // --- Channels bar and watch bar
    // The property bar of a new channel; null when it cannot be made.
    virtual std::unique_ptr<IQxChannelPropertyBar> CreateChannelBar(QxChannel* channel) = 0;
    virtual void RemoveChannelBar(QxChannel* channel) {}
    virtual void ShowView(qx::ui::View* view) {}
    // The range of the channels bar's "All" page.
    virtual void EnableCompositeRange(bool on) {}
    // The range list (control 1052) of a channel's input page.
    virtual void EnableRangeCombo(QxChannel* channel, bool on) {}
    virtual void RemoveFromWatchBar(QxChannel* channel) {}

    // --- The system's property bar
    // Adds the system's tab to the systems bar; false when it cannot be made.
    virtual bool AddSystemBar(QxSystem* system) { return true; }
    virtual void RemoveSystemBar(QxSystem* system) {}
    // The trigger-depth page's timeout check.
    virtual void SetTriggerTimeoutMode(QxSystem* system, bool checked, bool enabled) {}
    // The sample-rate list (control 1046) of the card page.
    virtual void EnableSampleRateCombo(QxSystem* system, bool on) {}
    virtual void RefreshSystemBar(QxSystem* system, int code) {}
    // The card page of the system's property bar, or null.
    virtual IQxCardPage* GetCardPage(QxSystem* system) { return nullptr; }
    virtual void TogglePowerOnCheck(QxSystem* system) {}
    virtual void RefreshTriggerSourcePage(QxSystem* system) {}

    // --- A view's bars and pages (the display calls them; each does nothing
    // until the bar or page it serves exists)
    // The view's own property bar in the Display Properties bar.
    virtual void AddViewBar(qx::ui::View* view) {}
    virtual void RemoveViewBar(qx::ui::View* view) {}
    // The view's title changed (its tab in the Display Properties bar).
    virtual void UpdateViewTitle(qx::ui::View* view, const std::string& title) {}
    // The General page's time-base label and channel list; the Settings
    // page reads the view again; every page of the view's bar does.
    virtual void UpdateTimebase(qx::ui::View* view) {}
    virtual void UpdateChannelList(qx::ui::View* view) {}
    virtual void UpdateSettingsFromView(qx::ui::View* view) {}
    virtual void UpdateViewPages(qx::ui::View* view) {}
    // The channel's page comes forward in the Channel Properties bar; the
    // "All" page repaints its labels (a new background colour).
    virtual void SelectChannelBar(QxChannel* channel) {}
    virtual void UpdateCompositeColors() {}
    // The Trace page of a channel: its record selector shown or hidden, the
    // record number it shows (1-based), its position text; the Drawing page.
    virtual void ShowRecordSelector(QxChannel* channel, bool show) {}
    virtual void SetRecordText(QxChannel* channel, std::int32_t record) {}
    virtual void UpdatePositionText(QxChannel* channel) {}
    virtual void UpdateDrawingPage(QxChannel* channel) {}
    // A generator channel's parameters page shows its freehand-edit notice.
    virtual void ShowFreehandNotice(QxChannel* channel) {}
    // The watch bar forgets a view's entries.
    virtual void RemoveViewFromWatchBar(qx::ui::View* view) {}
    // The channel property bar of a spectrum trace (its FFT trace page);
    // null: none. The bar goes when the trace drops it.
    virtual std::unique_ptr<IQxChannelPropertyBar> CreateChannelBar(CAxTrace* trace) { return nullptr; }
    // The watch bar forgets the entries of a buffer object.
    virtual void RemoveBufferEntries(ITarnBuffer* buffer) {}
    // The print-trace-colours dialog: whether it exists, and shown for a
    // view.
    virtual bool HasPrintTraceColorsDialog() { return false; }
    virtual void ShowPrintTraceColors(qx::ui::View* view) {}

    // --- Send To (the targets are the application's list, sendto.h)
    // Starts a program detached, from an argument vector (never a shell),
    // in `workingFolder` (empty: the current one); false when it did not
    // start, with the system's text of the failure in `error` when given.
    virtual bool StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& workingFolder, std::string* error = nullptr)
    {
        return false;
    }

    // --- Dialogs
    // The colour dialog; the chosen colour (0x00BBGGRR) or none.
    virtual std::optional<std::uint32_t> ChooseColor(std::uint32_t initial) { return std::nullopt; }
    virtual void ShowAutoSaveDialog(QxSystem* system) {}
    // The New dialog on its pages (first page, page mask, flag).
    virtual void ShowNewDialog(QxSystem* system, int firstPage, int pageMask, int flag) {}
};

// The sink of `system`'s context; null without a system, a context or a
// sink there.
IQxSystemUiSink* QxSystemUiOf(const IQxSystemSeam* system);

// The generator card of a generator system, as the system document drives it.
class IQxGenSystemCard {
public:
    virtual ~IQxGenSystemCard() = default;
    virtual std::string GetName() const = 0;
    // The system the card is attached to (null: none).
    virtual void AttachToSystem(QxSystem* system) = 0;
    virtual QxSystem* GetSystem() const = 0;
    virtual std::int32_t GetOutputCount() const = 0;
    virtual QxChannel* GetOutputChannel(std::int32_t output) const = 0;
    virtual void SetOutputChannel(std::int32_t output, QxChannel* channel) = 0;
    // Continuous generation (the system's Continuous command sets it).
    virtual bool IsGenerating() const = 0;
    virtual void SetGenerating(bool on) = 0;
    virtual void DownloadAndGenerate() = 0;
    // The board control (StartThread, StopGeneration, ForceTrigger).
    virtual GenControl* GetBoardControl() = 0;
    // Asks for DownloadAndGenerate on the GUI thread (any thread may ask;
    // requests before it runs are served once).
    virtual void RequestDownload() {}
};
