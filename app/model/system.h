#pragma once
// QxSystem: the document of one acquisition system, either one master card
// (with its slave cards) or one generator card.
//
// It holds the system's channels (card channels are lent by the card; every
// other channel belongs to the list), runs the acquisition commands on the
// card control or the generator card, tells its views about model changes
// with a SystemViewHint, and runs the display-refresh thread that turns the
// buffers' pull pipeline into frames: new frame number, every shown buffer
// asked for it, all data-ready events awaited together, then one redraw of
// the views through the redraw sink (redrawsink.h).
//
// Threads. The user-interface (GUI) thread runs every command and every
// change of channels, traces and views. The refresh thread works only on the
// system's QxDisplayRefresh (displayrefresh.h), which it shares by counted
// reference: the registry of the buffers the views show, set by the views
// through SetShownBuffers (systemview.h), the wait set built from it, the
// frame's events and counters. It never calls a view and never touches a
// window.
//
// Lock order, for every thread:
//   live-trace token -> view mutex -> wait-set lock
//   -> a buffer handle's lock -> the buffer's request lock
// The GUI thread takes the wait-set lock only to swap a registry entry and
// the view mutex only to attach or detach a view; it never holds either (or
// the redraw mutex) across a call that can wait for a worker, and never
// waits for a live-trace token. The refresh thread holds no lock while it
// waits for data or for its redraw.
//
// Views: the system's views are the document's views; those that show data
// implement the display seam (displayseam.h).
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/model/modelsinks.h"
#include "app/model/redrawsink.h"
#include "app/res/commandids.h"
#include "platform/sync/sync.h"
#include "platform/ui/document.h"

class QxCard;
class QxChannel;
class IQxGenSystemCard;
class IDirectTarnBuffer;
class IDirectQuillscanControl;
class QxSettingComposite;
class QxCompositeSettingValue;
class IQxCardSetupPages;
class IQxSystemView;
class IQxSystemFrame;
class QxCutPasteBuffer;
class QxAppContext;
class QxDisplayRefresh;
class QxRedrawProxy;
enum class QxViewKind : std::uint8_t;
class IQxComboSink;

namespace qx::ui {
class CmdUI;
}

// Hints of the update broadcast; the object, where given, is the channel
// as a QxObject*.
namespace SystemViewHint {
inline constexpr int kCardSettingsChanged = QxViewHint::kCardSettingsChanged;  // 1
inline constexpr int kSystemRestored = 2;
inline constexpr int kChannelAdded = 3;
inline constexpr int kChannelRemoved = 4;
inline constexpr int kCardModeChanged = QxViewHint::kCardModeChanged;  // 6
inline constexpr int kAcquisitionModeChanged = 8;
inline constexpr int kChannelRenamed = QxViewHint::kChannelRenamed;            // 11
inline constexpr int kChannelColorChanged = QxViewHint::kChannelColorChanged;  // 12
inline constexpr int kTriggerDepthPageChanged = 22;
inline constexpr int kToolTipsChanged = 25;
inline constexpr int kChannelDataEdited = 28;
inline constexpr int kDecimatedViewOn = QxViewHint::kEnteredDecimation;  // 29
inline constexpr int kDecimatedViewOff = QxViewHint::kLeftDecimation;    // 30
}  // namespace SystemViewHint

// The clipboard format of copied channels.
inline constexpr const char* kQxSignalClipboardFormat = "Tarn Sig File";

// Commands a system serves (the program's command ids, app/res/commandids.h).
namespace QxSystemCommand {
inline constexpr std::uint32_t kOneShot = kCmdOneShot;
inline constexpr std::uint32_t kContinuous = kCmdContinuous;
inline constexpr std::uint32_t kStop = kCmdStop;
inline constexpr std::uint32_t kAbort = kCmdAbort;
inline constexpr std::uint32_t kForceTrigger = kCmdForceTrigger;
inline constexpr std::uint32_t kScopeMode = kCmdScopeMode;
inline constexpr std::uint32_t kNewDisplay = kCmdNewDisplay;
inline constexpr std::uint32_t kPrint = kCmdPrint;
inline constexpr std::uint32_t kPrintSetup = kCmdPrintSetup;
inline constexpr std::uint32_t kPrintPreview = kCmdPrintPreview;
inline constexpr std::uint32_t kDeleteChannel = kCmdDeleteChannel;
inline constexpr std::uint32_t kChannelColor = kCmdChannelColor;
inline constexpr std::uint32_t kAutoSaveSetup = kCmdAutoSaveSetup;
inline constexpr std::uint32_t kPlayAutoSave = kCmdPlayAutoSave;
inline constexpr std::uint32_t kNewMathChannel = kCmdNewMathChannel;
inline constexpr std::uint32_t kNewChannelDisplay = kCmdNewChannelDisplay;
// Main-window commands the system serves or sends.
inline constexpr std::uint32_t kTogglePowerOn = kCmdTogglePowerOn;
inline constexpr std::uint32_t kRefreshTriggerSource = kCmdTriggerSensitivity;
inline constexpr std::uint32_t kTileVertically = kCmdTileVertically;
}  // namespace QxSystemCommand

// What the command-state rules of a system look at.
struct QxSystemCommandInputs {
    bool editMode = false;      // some display is in freehand edit mode
    bool hasCard = false;       // a master card is attached
    bool hasGenCard = false;    // a generator card is attached
    bool continuous = false;    // the card control runs continuously
    bool busy = false;          // the card control's capture runs
    bool transferring = false;  // the card control transfers or decimates
    bool generating = false;    // the generator card generates continuously
    bool scopeMode = false;
    bool scopeCommandDisabled = false;  // the generator system's mark
    bool decimatedDisplayOpen = false;
    bool newDisplayBlocked = false;  // the main window's blocking flag
    std::int32_t viewCount = 0;
    std::int32_t channelCount = 0;
};

// The state of one command's item: enabled, and the check mark (-1: the
// rule leaves it alone).
struct QxSystemCommandState {
    bool enabled = false;
    int check = -1;
    bool operator==(const QxSystemCommandState&) const = default;
};

// A watch of the state of a system's capture (QxSystem::WatchAcquisitionState):
// while it is held, its function runs on the GUI thread after the state
// changed. It holds the system's relay by counted reference, so it may
// outlive the system. GUI thread.
struct QxAcquisitionStateRelay;
class QxAcquisitionStateWatch {
public:
    QxAcquisitionStateWatch() = default;
    ~QxAcquisitionStateWatch() { Release(); }
    QxAcquisitionStateWatch(const QxAcquisitionStateWatch&) = delete;
    QxAcquisitionStateWatch& operator=(const QxAcquisitionStateWatch&) = delete;
    // Ends the watch: its function is not run again. Nothing when none.
    void Release();
    bool IsWatching() const { return m_relay != nullptr; }

private:
    friend class QxSystem;
    std::shared_ptr<QxAcquisitionStateRelay> m_relay;
    std::uint64_t m_id = 0;
};

// The command-state rules, as plain functions of the inputs. False for a
// command that has no rule here (`known` tells).
QxSystemCommandState QxSystemCommandStateOf(std::uint32_t command, const QxSystemCommandInputs& in,
                                            bool* known = nullptr);

class QxSystem : public qx::ui::Document, public IQxSystemSeam {
public:
    static constexpr std::int32_t kMaxChannels = 60;
    static constexpr std::int32_t kMaxViews = 16;
    // The status word before the first frame, and of a system without card.
    static constexpr std::uint32_t kNoCardStatus = 4;
    // The marker view of AddChannel: add the channel without any display.
    static qx::ui::View* NoDisplay() { return reinterpret_cast<qx::ui::View*>(std::uintptr_t{1}); }

    // The live-trace semaphore, the events and mutexes; the redraw sink is
    // the Qt proxy when a Qt application exists, else none. `context` gives
    // the program's services (null: none, as in a system without a program
    // around it) and outlives the system.
    explicit QxSystem(QxAppContext* context = nullptr);
    // Ends the refresh thread, detaches the card, stops and deletes the
    // channels the system owns.
    ~QxSystem() override;

    // --- Document ---------------------------------------------------------------
    // Takes the application's next master card without a system (then its
    // control thread starts) or else the next generator card, and adds the
    // system's property bar; false when that bar cannot be made.
    bool onNewDocument() override;
    void onChangedViewList() override;

    // --- Channel list ---------------------------------------------------------------
    // `view`: a display, null (the first view that is not a decimated
    // display), or NoDisplay(). `show` also adds the channel as a trace.
    bool AddChannel(QxChannel* channel, qx::ui::View* view, bool show = true);
    // The model's form: a null display means no display.
    bool AddChannel(QxChannel* channel, IQxDisplay* display, bool show) override;
    void RemoveChannel(QxChannel* channel) override;
    std::int32_t GetChannelCount() const;
    QxChannel* GetChannelAt(std::int32_t index) const;
    QxChannel* FindChannel(const std::string& text) const;
    QxChannel* FindChannelByName(const std::string& name) const;
    // The channel of the list with the serial (QxChannel::GetSerial); null
    // when it is not in the list (any more).
    QxChannel* FindChannelBySerial(std::uint64_t serial) const;
    QxChannel* FindZoomChannel(std::int32_t channelNumber, std::int32_t zoomWindow) const;
    bool IsChannelNumberUsed(std::int32_t number) override;
    // Appends `channel` and every channel that depends on it, directly or
    // not (each once); returns the count appended.
    std::int32_t CollectDependentChannels(std::vector<QxChannel*>& out, QxChannel* channel) const;
    bool CanDeleteChannel(QxChannel* channel) const;
    void NotifyChannelRenamed(QxChannel* channel) override;
    void NotifyChannelChanged(QxChannel* channel);
    // The channel combos of the dialogs.
    void FillChannelCombo(IQxComboSink& combo, bool addAll, bool onlyCardDerived, bool hideCardUnderDecimated,
                          bool select, bool onlyCardChannels);
    void FillFreeChannelNumberCombo(IQxComboSink& combo);
    QxChannel* GetSelectedChannel() const { return m_selectedChannel; }
    void SetSelectedChannel(QxChannel* channel) { m_selectedChannel = channel; }

    // --- Acquisition ------------------------------------------------------------------
    void StartContinuous();
    void StartOneShot();
    void StopAcquisition();
    void AbortAcquisition();
    void ForceTrigger();
    // The control's state word with the last frame's Aborted, Forced and
    // TimedOut; 4 without card.
    std::uint32_t GetAcquisitionState() const;
    int IsBusy() const;
    void SetScopeMode(bool on) override;
    void ToggleScopeMode() { SetScopeMode(!m_scopeMode); }
    bool IsScopeMode() override { return m_scopeMode; }
    bool GetSuperRes() const { return m_superRes; }
    void SetSuperRes(bool on) { m_superRes = on; }
    void ClearSuperRes() override { m_superRes = false; }
    void AdjustLiveTraceCount(bool up);
    std::int32_t GetLiveTraceCount() const;
    // The status word of the last completed frame.
    std::uint32_t GetStatusWord() const;
    // GUI thread: `watch` (which leaves a watch it held) runs `changed` on
    // the GUI thread after the card control's state changed (a capture
    // arms, waits, triggers, ends; continuous mode goes on or off): the
    // control's state notice posts one run, and changes that come before
    // it ran go with it. Nothing is posted without a Qt application.
    void WatchAcquisitionState(QxAcquisitionStateWatch& watch, std::function<void()> changed);
    // The inputs of the command-state rules, as they are now.
    QxSystemCommandInputs GetCommandInputs() const;
    // The clipboard of freehand editing; made at its first use, it lives
    // and keeps its content as long as the system.
    QxCutPasteBuffer& GetCutPasteBuffer();

    // --- Cards -----------------------------------------------------------------------
    // Attaching starts the refresh thread.
    void AttachCard(QxCard* card);
    void AttachGenCard(IQxGenSystemCard* card);
    void DetachCard();
    void DetachGenCard();
    QxCard* GetCard() const { return m_card; }
    IQxGenSystemCard* GetGenCard() const { return m_genCard; }
    // The master card's control, or null.
    IDirectQuillscanControl* GetControl() const;
    std::string GetSystemName() const;
    std::int32_t GetImageIndex() const;

    // --- Views -----------------------------------------------------------------------
    // The main window's active view (of any system); with `kind`, null when
    // the active view is not of that kind.
    qx::ui::View* GetActiveView(std::optional<QxViewKind> kind = std::nullopt) const;
    // The first view of this system that is a decimated display, or null.
    qx::ui::View* GetDecimatedDisplay() const;
    // The first scope display (decimated or not) of this system, or null.
    IQxSystemView* GetFirstDisplayView() const;
    IQxDisplay* GetFirstDisplay() override;
    // The update broadcast with a hint (SystemViewHint) and a model object.
    void UpdateAllViews(int hint, QxObject* object) override;
    void SwitchDecimatedView() override;
    IQxCardPage* GetCardPage() override;
    void RefreshPropertyBar(int code) override;
    bool CanOpenView() const;
    // Opens or closes a view as the GUI thread must: under the view mutex.
    // A view that leaves no longer counts for the frames.
    void AttachView(qx::ui::View* view);
    void DetachView(qx::ui::View* view);

    // --- Display refresh ---------------------------------------------------------------
    // GUI thread: the buffers `view` shows now (its visible traces'; nulls
    // and repeats are dropped, an empty list removes its entry). A frame
    // that runs takes the change at once; the wait-set lock is held only
    // for the swap of the entry. The view's registration (systemview.h)
    // removes the entry when the view goes.
    void SetShownBuffers(IQxSystemView& view, const std::vector<IDirectTarnBuffer*>& buffers);
    // Buffers in `view`'s entry, and views with an entry.
    std::size_t GetShownBufferCount(const IQxSystemView& view) const;
    std::size_t GetShownViewCount() const;
    // A view that closes (a spectrum view, any view), or drops one trace:
    // its entry, or that buffer of it, leaves the registry, and the running
    // wait no longer waits for it.
    void RemoveViewFromWaitSet(qx::ui::View* view);
    void RemoveBufferFromWaitSet(qx::ui::View* view, IDirectTarnBuffer* buffer);
    // Sets the quit event: the refresh thread ends within one slice.
    void SignalQuit();
    // Waits at most `timeout` for the refresh thread to end; true at once
    // without a thread.
    bool WaitForRefreshThread(std::chrono::milliseconds timeout);
    // GUI thread: repaints every view with a window, unless the redraw mutex
    // is held (by another thread, or by a print job of this thread):
    // skipped then; incomplete when a view drew a trace it drew before,
    // because its buffer was being written.
    QxPaintResult PaintViews();
    // The sink the refresh thread asks for redraws (null: none; frames are
    // then not painted).
    void SetRedrawSink(std::unique_ptr<IQxRedrawSink> sink);

    // The system's locks and events, for views, frames and print jobs.
    const std::shared_ptr<qx::Mutex>& GetWaitSetLock() const;
    const std::shared_ptr<qx::Mutex>& GetViewMutex() const;
    const std::shared_ptr<qx::Mutex>& GetRedrawMutex() const { return m_redrawMutex; }
    // Set after every painted frame and once when the refresh thread ends.
    const std::shared_ptr<qx::Event>& GetRedrawDoneEvent() const;
    std::uint64_t GetFrameCounter() const;
    // Entries of the wait set of the current frame besides the quit entry.
    std::size_t GetWaitSetSize() const;
    // Whether the refresh thread runs.
    bool IsRefreshThreadRunning() const;

    // --- Setup save and restore (systemsettings.cpp) -------------------------------------
    // The composite "System %02d" with the card, the channels and the keys
    // "CardName", "Type", "ScopeMode", "CaptureMode", "ChannelCnt", "DecDisplay".
    void SaveSettings(QxCompositeSettingValue& parent, std::int32_t index);
    // Declares that composite for a restore; the views' part comes from the
    // view schemas of `context` (none without one).
    static void DeclareSettings(QxCompositeSettingValue& parent, std::int32_t index, const QxAppContext* context);
    void StopForRestore();
    void ClearChannelsForRestore();
    // Restores the composite at once: BeginRestore, then RestoreStep until
    // it is done.
    void RestoreSettings(QxCompositeSettingValue& composite);
    // The same restore in bounded steps, for a restore that lets the user
    // interface run between two of them: BeginRestore takes the card and
    // the system's keys; each RestoreStep then restores one channel
    // composite, the pending channels, or the views, and answers whether
    // steps remain. The composite must outlive the steps; EndRestore drops
    // what is left (a stopped restore). A stop choice of the restore error
    // dialog leaves as QxRestoreCfgException.
    void BeginRestore(QxCompositeSettingValue& composite);
    bool RestoreStep();
    void EndRestore();
    bool IsRestoring() const { return m_restoring; }
    // An id no other system of this process has had: what code that let
    // the user interface run (a modal call, a step) looks the system up by.
    std::uint64_t GetSerial() const { return m_serial; }
    // The program's services this system was made with (null: none).
    QxAppContext* GetContext() const override { return m_context; }
    // Expires when the system is destroyed: what a member that made a modal
    // call checks before it touches the system again.
    std::weak_ptr<const void> GetLiveness() const { return m_liveness; }
    void RestoreChannelDefaults();
    void ResumeCapture();
    // The decimated deep-memory view (systemdecim.cpp), card systems only:
    // entering opens a decimated display for the card channels and closes
    // the other views; leaving opens a scope display and closes the
    // decimated one. A switch asked for while one runs returns at once.
    virtual void EnterDecimatedView();
    virtual void LeaveDecimatedView();
    bool IsDecimatedSwitchRunning() const { return m_decimatedSwitchRunning; }
    // The views of a restored composite: opened or closed to the saved
    // counts, then each restores its own composite.
    void RestoreViews(QxCompositeSettingValue& composite, IQxSystemFrame& frame);
    // The property-bar pages the card's settings reach; null: none.
    void SetCardSetupPages(IQxCardSetupPages* pages) { m_cardSetupPages = pages; }
    IQxCardSetupPages* GetCardSetupPages() const { return m_cardSetupPages; }

    // --- Channel files (channelfiles.cpp) -------------------------------------------------
    // Opening a signal file as a document: a new document whose one channel
    // is the file. False when the document cannot be made or the file's
    // channel cannot be loaded or added (33056); a file that is no signal
    // file gives a document without channel.
    bool OnOpenDocument(const std::string& path);
    bool onOpenDocument(const QString& path) override { return OnOpenDocument(path.toStdString()); }
    // Load Channel: one or several signal files as file channels of the
    // system; a generator system opens the New dialog's generator pages.
    void LoadChannels();
    // Save Channel for `channel` (null: the selected channel; without one
    // the dialog preselects FirstShownChannel and says so): one channel or
    // all of them, as text, signal or waveform-parameter files, optionally
    // one file per record.
    void SaveChannel(QxChannel* channel);
    // The first active channel of the visible traces of the active display
    // (this system's), else of the first display; null when none shows one.
    QxChannel* FirstShownChannel() const;
    // One signal file as a file channel shown in `view` (null: the first
    // display that is not decimated; NoDisplay()). Only regular files are
    // probed; a file too large for the memory limit is offered for a
    // partial load. Tells the user nothing.
    enum class FileLoadResult : std::uint8_t { Added, NotSignalFile, PartialLoadRefused, Failed };
    FileLoadResult LoadChannelFile(const std::string& path, qx::ui::View* view);
    // While a save runs (its wait dialog pumps events), Save Channel is
    // disabled.
    bool IsSavingChannels() const { return m_savingChannels; }

    // --- AutoSave ---------------------------------------------------------------------------
    // The AutoSave settings last applied in the AutoSave dialog: a
    // composite "AutoSave" with the control file's keys (autosave.h); null
    // until the dialog first makes one.
    QxCompositeSettingValue* GetAutoSaveSettings() const { return m_autoSaveSettings.get(); }
    void SetAutoSaveSettings(std::unique_ptr<QxCompositeSettingValue> settings);

    // --- Setup restore (the restore keeps these) -----------------------------------------
    bool m_resumeContinuous = true;
    bool m_decimatedEntered = true;
    bool m_viewSwitchInProgress = false;  // while leaving the decimated view
    bool m_decimatedSwitchRunning = false;
    bool m_restoreFinished = false;
    bool m_restoring = false;
    // The restore in steps (systemsettings.cpp); null when none runs.
    struct RestoreSteps;
    std::shared_ptr<RestoreSteps> m_restoreSteps;
    const std::uint64_t m_serial;
    QxAppContext* const m_context;
    const std::shared_ptr<const void> m_liveness = std::make_shared<int>(0);
    bool m_scopeCommandDisabled = false;
    QString m_lastSaveFolder;
    QString m_lastLoadFolder;

protected:
    // Starts the refresh thread (AttachCard and AttachGenCard call it).
    void StartRefreshThread();

private:
    friend class QxSystemTestAccess;

    // --- Refresh thread
    // Quit, then a bounded wait for the thread (logged when it does not end
    // in time: it holds only the refresh state and ends on its own).
    void EndRefreshThread();
    // The Qt proxy as the redraw sink (a Qt application exists).
    void UseRedrawProxy();

    // --- Commands
    void RegisterCommands();
    void UpdateCommand(qx::ui::CmdUI& ui);
    void OnDeleteChannel();
    void OnChannelColor();
    void OnConfigureAutoSave();
    void OnNewMathChannel();
    void FocusMainWindow();
    bool IsOwnedChannel(QxChannel* channel) const;
    void RegisterChannelFileCommands();

    // --- Fields
    std::map<std::string, QxSettingComposite*> m_pendingChannelSetups;
    // What the refresh thread shares (counted: the thread keeps its own).
    const std::shared_ptr<QxDisplayRefresh> m_refresh;
    bool m_scopeMode = false;
    bool m_superRes = false;
    std::shared_ptr<qx::Mutex> m_channelListMutex;
    std::shared_ptr<qx::Mutex> m_redrawMutex;
    std::shared_ptr<qx::Thread> m_refreshThread;
    std::atomic<QxCard*> m_card{nullptr};
    IQxGenSystemCard* m_genCard = nullptr;
    QxChannel* m_selectedChannel = nullptr;
    std::vector<QxChannel*> m_channels;
    std::shared_ptr<qx::Event> m_autoEvent;
    QxRedrawProxy* m_proxy = nullptr;  // the sink while it is the Qt proxy
    // Posts the card control's state changes to the watches (shared with
    // the control's state notice and with the watches).
    const std::shared_ptr<QxAcquisitionStateRelay> m_stateRelay;
    IQxCardSetupPages* m_cardSetupPages = nullptr;
    bool m_savingChannels = false;
    std::unique_ptr<QxCompositeSettingValue> m_autoSaveSettings;
    std::unique_ptr<QxCutPasteBuffer> m_cutPaste;
};
