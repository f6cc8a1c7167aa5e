#pragma once
// QxMainFrame: the program's multiple-document main window with its menu
// bar, the "MAINFRAME" tool bar and its SuperRes combo, the status bar and
// the four docking bars (System, Display and Channel Properties, Info
// View); its commands, the private messages it answers and its closing
// loop, which ends only after every system's display-refresh thread ended.
//
// The frame reaches the system documents through IQxFrameSystem, which the
// program's system documents implement, and their views through the system
// views' interface (IQxSystemView); a document or view without them is
// simply not a system or a display to the frame.
#include <QComboBox>
#include <QPointer>
#include <QStatusBar>
#include <QToolBar>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/model/appcontext.h"
#include "app/model/channelfiledialogsink.h"
#include "app/model/modelsinks.h"
#include "app/model/systemview.h"
#include "app/res/commandids.h"
#include "platform/ui/mdi.h"

// What the frame needs of a system document.
class IQxFrameSystem {
public:
    virtual ~IQxFrameSystem() = default;
    virtual std::string GetFrameSystemName() const = 0;
    // A card system has a master card; a generator system a generator card.
    virtual bool HasMasterCard() const = 0;
    virtual bool IsGeneratorSystem() const = 0;
    // The acquisition commands: One Shot, Continuous, Stop, Force Trigger,
    // Abort and scope mode, with their state rules.
    virtual void RunAcquisitionCommand(std::uint32_t id) = 0;
    virtual void UpdateAcquisitionCommand(qx::ui::CmdUI& ui) = 0;
    // Fewer than 16 views.
    virtual bool CanOpenView() const = 0;
    virtual bool HasDecimatedDisplay() const = 0;
    virtual bool SuperResOn() const { return false; }
    // SuperRes of the master card: its native resolution, pre- plus
    // post-trigger depth and current factor; false without a master card.
    struct SuperResState {
        int nativeBits = 0;
        std::int64_t depth = 0;
        std::uint32_t factor = 1;
    };
    virtual bool GetSuperResState(SuperResState& out) const { return false; }
    // Switches the master card's SuperRes and the system's flag.
    virtual void SetCardSuperRes(bool on, std::uint32_t factor) {}
    virtual void SetSuperResFlag(bool on) {}
    // After a SuperRes change: the card page's check box follows the
    // system's SuperRes flag (`toggled`: the change switched it), its rate
    // list is refilled, its SuperRes bits follow the card's factor (`bits`:
    // the change did not come from the page's own bits), and the depth page
    // shows the depths of the new factor.
    virtual void RefreshCardPage(bool toggled, bool bits) {}
    // The card page's SuperRes arrows reach `extra` bits above the native
    // resolution (the frame's list was filled for this system).
    virtual void SetSuperResRange(int extra) {}
    // The decimated view: the card's decimation mode, whether the system is
    // leaving the view, and the switch.
    virtual bool IsDecimationMode() const { return false; }
    virtual bool IsLeavingDecimatedView() const { return false; }
    virtual void EnterDecimatedView() {}
    virtual void LeaveDecimatedView() {}
    // The system's first decimated display, or null.
    virtual qx::ui::View* DecimatedDisplayView() const { return nullptr; }
    // The preferences follow-up: true when the system has a property bar
    // with a trigger depth page and a master card.
    virtual bool HasTriggerDepthPage() const { return HasMasterCard(); }
    virtual bool IsContinuous() const { return false; }
    virtual void StopAcquisition() {}
    virtual void CheckDecimationMode(std::int32_t previousBufferSize) {}
    // A dropped signal file as a channel of `display`: false (the channel
    // deleted) when it has no record or the system refuses it.
    virtual bool AddDroppedFile(const QString& path, qx::ui::View* display) { return false; }
    // The property bar of the system refreshes its pages (code 1 at the end
    // of start-up).
    virtual void RefreshSystemBar(int code) {}
    // Closing: asks the display-refresh thread to end, then waits for it at
    // most `timeout`; true when it has ended (or there is none), after which
    // the system forgets the thread.
    virtual void SignalQuit() = 0;
    virtual bool WaitForRefreshThreadEnd(std::chrono::milliseconds timeout) = 0;
};

class QxAppSystemFrame;
class QxSystemsPrprtBar;
class QxChannelsPrprtBar;
class QxDisplaysPrprtBar;
class QxWatchControlBar;
class QxAxView;
class QxSystemUi;
class QxHaldenWaitRunner;

class QxMainFrame : public qx::ui::MainFrame, public IQxMainFrameSink {
    Q_OBJECT
public:
    // The application's part in the frame's work; every member may be null.
    struct Services {
        // The closing notice (shown once) and the save of the last
        // configuration, at the start of the closing.
        std::function<void()> showClosingDialog;
        std::function<void()> saveLastConfiguration;
        // The restore of the last configuration (leaving the decimated view).
        std::function<void()> restoreLastConfiguration;
        // Asked first when the frame is to close: true keeps the close for
        // later (the application closes the frame itself then).
        std::function<bool()> deferClose;
        // The "New" dialog with its tab and kind masks.
        std::function<void(std::uint32_t tabMask, std::uint32_t kindMask)> openNewDialog;
        // Preferences dialog (modal).
        std::function<void()> runPreferences;
        // The application's deep-memory buffer size (bytes), read before and
        // after the Preferences dialog.
        std::function<std::int32_t()> bufferSize;
        // The full-screen client width (the screen query by default).
        std::function<int()> screenWidth;
    };

    // `context` is the program's (it outlives the frame): Create provides
    // the frame itself (as the model's main frame sink) and its system frame
    // there, and the channel-file dialogs and the systems' user interface
    // unless the context has them; each goes with the frame.
    QxMainFrame(QxAppContext& context, bool demo, bool advancedDemo, Services services = {});
    ~QxMainFrame() override;

    // Builds menus, tool bar, status bar and bars; false on failure.
    bool Create();

    bool IsDemo() const { return m_demo; }
    bool IsAdvancedDemo() const { return m_advancedDemo; }
    QString ClassName() const;

    // --- Queries ------------------------------------------------------------
    IQxFrameSystem* GetActiveSystem() const;
    qx::ui::Document* GetActiveSystemDocument() const;
    IQxSystemView* GetActiveSystemView() const;
    // The active view when it is a scope or decimated display, else the
    // first such view of the active system.
    qx::ui::View* GetActiveDisplay() const;
    qx::ui::View* FindDisplayInEditMode() const;
    QToolBar* GetCustomToolBar() const { return m_toolBar; }
    QComboBox* SuperResCombo() const { return m_superRes; }
    int GetSuperResFactor() const;
    int MaxSuperResFactor() const;
    bool IsSuperResEnabled() const;
    bool IsFullScreen() const override { return m_fullScreen; }
    // The first decimated display of the active system (the active view when
    // it is one).
    qx::ui::View* FindDecimatedDisplay() const;

    // --- SuperRes ---------------------------------------------------------------
    // Refills the combo (null: the frame's) from the active system's card;
    // nothing without card.
    void FillSuperResCombo(QComboBox* combo);
    // Switches the system's master card to `factor`; `select` selects its
    // entry in the combo, else the card page's bits are refreshed.
    void ApplySuperResFactor(std::uint32_t factor, IQxFrameSystem* system, bool select);
    void ToggleSuperRes(IQxFrameSystem* system);
    void OnSuperResSelChange();
    // The combo entry of a factor: ceil(log2(factor)); the nearest entry of
    // a factor (trunc(log2(factor) + 0.5)).
    static int SuperResIndexCeil(std::uint32_t factor);
    static int SuperResIndexNearest(std::uint32_t factor);

    // IQxMainFrameSink
    IQxDisplay* GetActiveDisplay() override;
    void RefreshChannelsBar() override;
    void FillSuperResCombo() override { FillSuperResCombo(nullptr); }
    std::uint32_t GetMaxSuperResFactor() override { return static_cast<std::uint32_t>(MaxSuperResFactor()); }
    // Tile Vertically (57652) and 0x8002 to this frame, each posted once
    // however often it is asked for before it runs.
    void TileVertically() override;
    void PostInfoViewRefresh() override;
    bool ToggleFullScreen() override { return OnFullScreen(); }

    qx::ui::DockingBar* SystemsBar() const { return m_systemsBar; }
    // The content of the "System Properties" dock: a tab per system.
    QxSystemsPrprtBar* SystemsPrprtBar() const { return m_systemsPrprtBar; }
    // The content of the "Channel Properties" dock: a tab per shown channel.
    QxChannelsPrprtBar* ChannelsPrprtBar() const { return m_channelsPrprtBar; }
    qx::ui::DockingBar* DisplaysBar() const { return m_displaysBar; }
    QxDisplaysPrprtBar* DisplaysPrprtBar() const { return m_displaysPrprtBar; }
    qx::ui::DockingBar* ChannelsBar() const { return m_channelsBar; }
    qx::ui::DockingBar* InfoViewBar() const { return m_infoBar; }
    // The Info View's inside (null before Create).
    QxWatchControlBar* InfoView() const;
    // The Info View's rows (its tree); the full screen keeps a bar that shows
    // rows. Until the Info View exists it has none.
    void SetInfoViewRowsQuery(std::function<int()> rows) { m_infoRows = std::move(rows); }
    // Fills a SuperRes combo: native bits and record depth give the entries.
    static QStringList SuperResEntries(int nativeBits, std::int64_t depth);
    // The Info View's width for a full-screen client width.
    static int InfoViewWidth(int screenWidth) { return screenWidth <= 800 ? 180 : 240; }
    // Whether the caption logo fits: width - inset >= title width + 36, the
    // inset 72 + trunc(0.63 x dpi).
    static bool CaptionLogoFits(int windowWidth, int titleWidth, int dpiX);
    // A child frame for the program's documents. Its system menu gives up
    // Ctrl+F4, which is an accelerator of the main frame (volts per division
    // up): Ctrl+F4 stays the main frame's accelerator, because the program's
    // accelerators come first.
    static qx::ui::ChildFrame* NewChildFrame();
    // The frame of a spectrum view (view above its status bar), made as the
    // others.
    static qx::ui::ChildFrame* NewSpectrumFrame();
    // The tool bar's button list of a mode (0 = separator).
    static std::vector<std::uint32_t> ToolBarButtons(bool demo, bool advancedDemo);

    // --- Actions ----------------------------------------------------------------
    bool OnFullScreen();
    // Cycles the child frames once looking for a display of the named
    // system; false (the start frame active again) when none.
    bool ActivateSystemDisplay(const std::string& name);
    // A new spectrum window on the document of the active child frame; with
    // a system name, on that system's display, activated first. Its view
    // (after its initial update and Tile Vertically), or null after "Command
    // failed." when there is no such display, active child, document or
    // frame.
    QxAxView* OpenSpectrumView(const std::string* systemName);
    // Sends 33117 to the Info View (nothing until it exists).
    void RefreshInfoView();
    // A view became active: the systems bar shows its system's bar (the
    // displays bar its display bar, once it exists).
    void SelectViewBars(qx::ui::View* view);
    // The view whose bars are shown (null once it is gone) and its system.
    qx::ui::View* SelectedBarsView() const;
    qx::ui::Document* SelectedBarsSystem() const;
    // New Display, the decimated view switch, Preferences.
    void OnNewDisplay();
    void OnDecimatedView();
    void OnPreferences();
    // Posts "hide the pending update" to a spectrum-trace page; nothing
    // arrives when the page is gone before the message.
    static void PostHidePendingUpdate(QObject* page);
    // Closing passes so far (tests).
    int ClosePasses() const { return m_closePasses; }

    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;

signals:
    // The Info View is rebuilt (33117).
    void infoViewRefreshRequested();
    // The Info View's values are stale (0x8002): they are read again.
    void infoViewValuesRequested();

protected:
    void closeEvent(QCloseEvent* e) override;
    void onDropFiles(const QStringList& paths) override;

private:
    // What a command of the frame's table needs of the application.
    enum class Needs { Nothing, NewDialog, Preferences };
    struct FrameCommand {
        std::uint32_t id;
        void (*run)(QxMainFrame&, std::uint32_t id);   // null: handled elsewhere
        void (*update)(QxMainFrame&, qx::ui::CmdUI&);  // null: the auto-enable rule
        bool stateRule = false;                        // the rule only while handled on the route
        Needs needs = Needs::Nothing;
    };
    static std::span<const FrameCommand> CommandTable();
    bool HasService(Needs needs) const;
    void DefineCommands();
    void AddCommandHandlers();
    void OnSplitFileSave();
    void UpdateSuperRes(qx::ui::CmdUI& ui);
    void RunOnActiveSystem(std::uint32_t id);
    void NewDialog(std::uint32_t tab, std::uint32_t cardKinds, std::uint32_t generatorKinds);
    void OnHelpTopics();
    // Clicks the visible button `id` of a bar's pages (the first when none is
    // visible); false without one.
    static bool ClickBarButton(QWidget* bar, int id);
    // Scrolls the active display: SliderToMinimum and so on.
    void ScrollActiveDisplay(int action, bool needsFocus);
    // The Info View's inside, its commands and caption band.
    void CreateInfoView();
    bool InEditMode() const { return FindDisplayInEditMode() != nullptr; }
    bool DecimatedActive() const;

    QxAppContext& m_context;
    bool m_demo;
    bool m_advancedDemo;
    Services m_services;
    bool m_fullScreen = false;
    bool m_superResAllowed = true;
    bool m_closingStarted = false;
    // A close waits for the modal box or dialog open now (one close).
    bool m_closeAfterModal = false;
    bool m_tilePosted = false;
    bool m_infoRefreshPosted = false;
    int m_closePasses = 0;
    // Visibility remembered on entering full screen: channels, systems,
    // displays, Info View.
    bool m_remembered[4] = {false, false, false, false};
    QPointer<QToolBar> m_toolBar;
    QPointer<QComboBox> m_superRes;
    qx::ui::DockingBar* m_systemsBar = nullptr;
    QxSystemsPrprtBar* m_systemsPrprtBar = nullptr;
    QxChannelsPrprtBar* m_channelsPrprtBar = nullptr;
    qx::ui::DockingBar* m_displaysBar = nullptr;
    QxDisplaysPrprtBar* m_displaysPrprtBar = nullptr;
    qx::ui::DockingBar* m_channelsBar = nullptr;
    qx::ui::DockingBar* m_infoBar = nullptr;
    QPointer<QxWatchControlBar> m_watchBar;
    std::function<int()> m_infoRows;
    QPointer<QObject> m_barsView;
    // The systems' side of the frame, provided in the context while the
    // frame exists.
    std::unique_ptr<QxAppSystemFrame> m_systemFrame;
    // The dialogs of Load Channel and Save Channel, provided in the context
    // by Create when it has none.
    std::unique_ptr<IQxChannelFileDialogs> m_channelFileDialogs;
    // The wait dialog of long saves, provided by Create when none is.
    std::unique_ptr<QxHaldenWaitRunner> m_waitRunner;
    // The systems' user interface, provided in the context by Create when it
    // has none.
    std::unique_ptr<QxSystemUi> m_systemUi;
    // The folder the last split save went to.
    std::string m_splitSaveFolder;
};
