/*
 * Builds the main window of the program and connects its commands to whichever system and view are
 * active. Create defines the commands first, then the menu, tool bar and docked bars that use
 * their ids, then the handlers and state rules, and last registers the frame and its helpers in
 * the shared context. Most handlers ask for the active document or view at the moment they run, so
 * little about the selection is stored here. SuperRes state moves both ways between the active
 * system and the tool bar's combo, with signals blocked where the code itself sets the combo.
 * Closing may take several passes, since closeEvent refuses and tries again until no job, box or
 * refresh is left running.
 */
#include "app/ui/frame/mainframe.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "app/core/helpers.h"
#include "app/display/childframe.h"
#include "app/display/fftframe.h"
#include "app/display/fftview.h"
#include "app/display/scopeview.h"
#include "app/model/channelfiles.h"
#include "app/model/displayseam.h"
#include "app/model/system.h"
#include "app/res/images.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/ui/bars/channelsbar.h"
#include "app/ui/bars/displaysbar.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/bars/watchbar.h"
#include "app/ui/dialogs/channelfiledialogs.h"
#include "app/ui/dialogs/sigdialogs.h"
#include "app/ui/dialogs/waitdialog.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/appsystemframe.h"
#include "app/ui/frame/instancechannel.h"
#include "app/ui/frame/systemui.h"
#include "app/ui/newdialog/newdialog.h"
#include "platform/shell/shell.h"
#include "platform/ui/appfont.h"
#include "platform/ui/guithread.h"
#include "platform/ui/ids.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/message.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"

using qx::ui::CmdUI;

namespace {

// How long one close pass waits for a system's display refresh to end.
constexpr std::chrono::milliseconds kRefreshEndWait{20};

// Commands of the menu, with their texts.
constexpr qx::ui::CommandDef kCommands[] = {
    {kCmdSaveSetup, "S&ave Setup...\tCtrl+E", -1},
    {kCmdLoadSetup, "L&oad Setup...\tCtrl+L", -1},
    {kCmdLoadChannel, "&Load Channel...\tCtrl+O", -1},
    {kCmdSaveChannel, "&Save Channel...\tCtrl+S", -1},
    {kCmdSplitFileSave, "Spl&it File Save", -1},
    {kCmdPrintSetup, "P&rint Setup...", -1},
    {kCmdPrint, "&Print...\tCtrl+P", -1},
    {kCmdPrintPreview, "Print Pre&view", -1},
    {kCmdExit, "E&xit", -1},
    {kCmdFullScreen, "F&ull Screen", -1},
    {kCmdViewSystems, "&Systems", -1},
    {kCmdViewDisplays, "&Displays", -1},
    {kCmdViewChannels, "&Channels", -1},
    {kCmdViewInfoView, "&Info View", -1},
    {kCmdViewToolBar, "&Toolbar", -1},
    {kCmdOneShot, "&One Shot\tCtrl+1", -1},
    {kCmdContinuous, "&Continuous\tCtrl+U", -1},
    {kCmdStop, "&Stop\tCtrl+K", -1},
    {kCmdForceTrigger, "&Force Trigger\tCtrl+F", -1},
    {kCmdAbort, "&Abort\tCtrl+A", -1},
    {kCmdAutoSaveSetup, "A&utoSave Setup...", -1},
    {kCmdNewMath, "&Math ...", -1},
    {kCmdNewSubChannel, "&SubChannel...", -1},
    {kCmdNewAveraged, "&Averaged channel ...", -1},
    {kCmdNewFft, "&FFT...", -1},
    {kCmdNewExtendedMath, "&Extended Math...", -1},
    {kCmdAutoSavePlayback, "A&utoSave play back ...", -1},
    {kCmdSplitFilePlayback, "S&plitFile play back ...", -1},
    {kCmdWaveformParameters, "&Waveform Parameters ...", -1},
    {kCmdPreferences, "P&references ...", -1},
    {kCmdNewDisplay, "&New Display", -1},
    {kCmdCascade, "&Cascade", -1},
    {kCmdTileHorizontally, "Tile &Horizontally", -1},
    {kCmdTileVertically, "&Tile Vertically", -1},
    {kCmdLeftBar, "&Left Bar", -1},
    {kCmdStatusBar, "&Status Bar", -1},
    {kCmdHelpTopics, "&Help Topics", -1},
    {kCmdAbout, "&About Quillscan", -1},
    {kCmdLaunchDemo, "&Launch Demo", -1},
    {kCmdLaunchAdvancedDemo, "Launch advanced &demo", -1},
};

// The top-level titles carry no mnemonic that an accelerator uses (Alt+A,
// Alt+C, Alt+O are commands).
constexpr qx::ui::MenuDef kMenu[] = {
    {0, "&File", 0},
    {1, "S&ave Setup...\tCtrl+E", kCmdSaveSetup},
    {1, "L&oad Setup...\tCtrl+L", kCmdLoadSetup},
    {1, nullptr, 0},
    {1, "&Load Channel...\tCtrl+O", kCmdLoadChannel},
    {1, "&Save Channel...\tCtrl+S", kCmdSaveChannel},
    {1, "Spl&it File Save", kCmdSplitFileSave},
    {1, nullptr, 0},
    {1, "P&rint Setup...", kCmdPrintSetup},
    {1, "&Print...\tCtrl+P", kCmdPrint},
    {1, "Print Pre&view", kCmdPrintPreview},
    {1, nullptr, 0},
    {1, "E&xit", kCmdExit},
    {0, "&View", 0},
    {1, "F&ull Screen", kCmdFullScreen},
    {1, nullptr, 0},
    {1, "&Systems", kCmdViewSystems},
    {1, "&Displays", kCmdViewDisplays},
    {1, "&Channels", kCmdViewChannels},
    {1, "&Info View", kCmdViewInfoView},
    {1, "&Toolbar", kCmdViewToolBar},
    {0, "Ca&pture", 0},
    {1, "&One Shot\tCtrl+1", kCmdOneShot},
    {1, "&Continuous\tCtrl+U", kCmdContinuous},
    {1, "&Stop\tCtrl+K", kCmdStop},
    {1, "&Force Trigger\tCtrl+F", kCmdForceTrigger},
    {1, "&Abort\tCtrl+A", kCmdAbort},
    {1, nullptr, 0},
    {1, "A&utoSave Setup...", kCmdAutoSaveSetup},
    {0, "&Tools", 0},
    {1, "&Math ...", kCmdNewMath},
    {1, "&SubChannel...", kCmdNewSubChannel},
    {1, "&Averaged channel ...", kCmdNewAveraged},
    {1, "&FFT...", kCmdNewFft},
    {1, "&Extended Math...", kCmdNewExtendedMath},
    {1, nullptr, 0},
    {1, "A&utoSave play back ...", kCmdAutoSavePlayback},
    {1, "S&plitFile play back ...", kCmdSplitFilePlayback},
    {1, nullptr, 0},
    {1, "&Waveform Parameters ...", kCmdWaveformParameters},
    {1, nullptr, 0},
    {1, "P&references ...", kCmdPreferences},
    {0, "&Window", 0},
    {1, "&New Display", kCmdNewDisplay},
    {1, "&Cascade", kCmdCascade},
    {1, "Tile &Horizontally", kCmdTileHorizontally},
    {1, "&Tile Vertically", kCmdTileVertically},
    {1, nullptr, 0},
    {1, "&Left Bar", kCmdLeftBar},
    {1, "&Status Bar", kCmdStatusBar},
    {0, "&Help", 0},
    {1, "&Help Topics", kCmdHelpTopics},
    {1, nullptr, 0},
    {1, "&About Quillscan", kCmdAbout},
    {1, nullptr, 0},
    {1, "&Launch Demo", kCmdLaunchDemo},
    {1, "Launch advanced &demo", kCmdLaunchAdvancedDemo},
};

// Keys and the commands they send. Several keys may share one command (Ctrl+U and F5 both send
// kCmdContinuous), but a key should stand here once, as one key cannot choose between two
// commands.
constexpr qx::ui::AccelDef kAccelerators[] = {
    {"Ctrl+1", kCmdOneShot},
    {"Ctrl+A", kCmdAbort},
    {"Alt+A", kCmdArrangeChannels},
    {"Alt+C", kCmdEraseDisplay},
    {"Ctrl+E", kCmdSaveSetup},
    {"Ctrl+F", kCmdForceTrigger},
    {"Ctrl+K", kCmdStop},
    {"Ctrl+L", kCmdLoadSetup},
    {"Ctrl+O", kCmdLoadChannel},
    {"Alt+O", kCmdOverdrawMode},
    {"Ctrl+P", kCmdPrint},
    {"Ctrl+Alt+P", kCmdTogglePowerOn},
    {"Ctrl+S", kCmdSaveChannel},
    {"Ctrl+Alt+T", kCmdTriggerSensitivity},
    {"Ctrl+U", kCmdContinuous},
    {"Ctrl+End", kCmdScrollFarRight},
    {"Alt+End", kCmdTriggerCenterAlign},
    {"Shift+End", kCmdTriggerLeftAlign},
    {"F1", kCmdHelpTopics},
    {"Ctrl+F1", kCmdTimeBaseDown},
    {"Shift+F1", kCmdContextHelp},
    {"F10", kCmdPreferences},
    {"Ctrl+F10", kCmdWaveformParameters},
    {"F11", kCmdTileHorizontally},
    {"F12", kCmdTileVertically},
    {"Ctrl+F2", kCmdTimeBaseUp},
    {"Ctrl+F3", kCmdVoltsDown},
    {"Ctrl+F4", kCmdVoltsUp},
    {"F5", kCmdContinuous},
    {"Ctrl+F5", kCmdNewMath},
    {"Ctrl+F6", kCmdNewFft},
    {"Ctrl+F7", kCmdNewSubChannel},
    {"Ctrl+F8", kCmdNewAveraged},
    {"Ctrl+F9", kCmdNewExtendedMath},
    {"Ctrl+Home", kCmdScrollFarLeft},
    {"Alt+Home", kCmdTriggerCenterAlign},
    {"Shift+Home", kCmdTriggerRightAlign},
    {"Ctrl+Left", kCmdScrollPageLeft},
    {"Ctrl+Right", kCmdScrollPageRight},
};
// Stops the build when a key is added or dropped without changing this count, so that a change of
// the table is a deliberate one.
static_assert(std::size(kAccelerators) == 39);

// Accepts null: the cast of a null view gives null and the answer is false. A view that does not
// implement IQxSystemView is no display either, so callers may pass whatever view they have.
bool isDisplay(qx::ui::View* v)
{
    auto* sv = dynamic_cast<IQxSystemView*>(v);
    return sv && sv->IsScopeDisplay();
}

// Makes a docked bar with an empty widget inside as a placeholder. Create replaces the placeholder
// of the three property bars, and CreateInfoView that of the Info View. The object name equals the
// title, so two bars need two titles.
qx::ui::DockingBar* makeBar(QMainWindow* frame, const char* title, int id)
{
    auto* bar = new qx::ui::DockingBar(QString::fromLatin1(title), frame);
    bar->setObjectName(QString::fromLatin1(title));
    bar->setProperty("ctrlId", id);
    auto* inner = new QWidget(bar);
    bar->setInner(inner);
    bar->setAllowedAreas(Qt::AllDockWidgetAreas);
    return bar;
}

}  // namespace

// m_demo is also true for the advanced demo. Code that must tell the two apart therefore has to
// test m_advancedDemo first, as the window title in Create does.
QxMainFrame::QxMainFrame(QxAppContext& context, bool demo, bool advancedDemo, Services services)
    : m_context(context), m_demo(demo || advancedDemo), m_advancedDemo(advancedDemo), m_services(std::move(services))
{
    // ClassName reads m_demo and m_advancedDemo, which the initialiser list has set by now.
    setObjectName(ClassName());
    // Closing hides the window but does not delete it; whoever created the frame destroys it.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

// Takes down what Create set up, in an order where each step still finds what it needs: first the
// measurer, then the documents, then the entries in the shared context.
QxMainFrame::~QxMainFrame()
{
    // The measurer works on the documents' data, so it ends before closeAllDocuments, in the same
    // order as in closeEvent.
    if (m_watchBar)
        m_watchBar->StopMeasurer();
    // Documents still open (a frame destroyed without a close) go while the
    // whole frame exists.
    closeAllDocuments();
    // Each entry of the context is cleared only where it still points to this frame's own object.
    // Create leaves an interface alone that somebody else provided, and that one must survive this
    // frame.
    if (m_context.MainFrame() == this)
        m_context.SetMainFrame(nullptr);
    if (m_systemFrame && m_context.SystemFrame() == m_systemFrame.get())
        m_context.SetSystemFrame(nullptr);
    if (m_systemUi && m_context.SystemUi() == m_systemUi.get())
        m_context.SetSystemUi(nullptr);
    if (m_channelFileDialogs && m_context.ChannelFileDialogs() == m_channelFileDialogs.get())
        m_context.SetChannelFileDialogs(nullptr);
    if (m_waitRunner && m_context.WaitRunner() == m_waitRunner.get())
        m_context.SetWaitRunner(nullptr);
}

QString QxMainFrame::ClassName() const { return QxMainFrameClassName(m_demo, m_advancedDemo); }

// Lists the tool bar's commands from left to right; a 0 separates two groups. Create hands the
// list to buildToolBar, and the positions matter because the plain demo edits the list by index.
std::vector<std::uint32_t> QxMainFrame::ToolBarButtons(bool demo, bool advancedDemo)
{
    std::vector<std::uint32_t> b = {kCmdLoadChannel,
                                    kCmdSaveChannel,
                                    0,
                                    kCmdPrint,
                                    0,
                                    kCmdScopeMode,
                                    kCmdOneShot,
                                    kCmdContinuous,
                                    kCmdStop,
                                    kCmdForceTrigger,
                                    kCmdAbort,
                                    0,
                                    kCmdTriggerLeftAlign,
                                    kCmdTriggerCenterAlign,
                                    kCmdTriggerRightAlign,
                                    0,
                                    kCmdZoomIn,
                                    kCmdZoomOut,
                                    kCmdDeepMemoryZoom,
                                    0,
                                    kCmdArrangeChannels,
                                    kCmdOverdrawMode,
                                    kCmdEraseDisplay,
                                    0,
                                    kCmdNewChannel,
                                    kCmdNewFft,
                                    kCmdNewExtendedMath,
                                    kCmdWaveformParameters,
                                    kCmdAutoSavePlayback,
                                    0,
                                    kCmdAlignRecords,
                                    kCmdRunPlayer,
                                    kCmdContinuousPlay,
                                    kCmdPausePlayer,
                                    kCmdPreviousRecord,
                                    kCmdNextRecord,
                                    0,
                                    kCmdCursor1,
                                    kCmdCursor2,
                                    0,
                                    kCmdTrackMode,
                                    0,
                                    kCmdSuperRes,
                                    kCmdSuperResBits,
                                    0,
                                    kCmdNewDisplay,
                                    kCmdFullScreen};
    // Index 18 is kCmdDeepMemoryZoom. It becomes a 0, and the launch command goes in at 19, before
    // the 0 that stood there. The plain demo so shows zoom out, a gap, the launch button, a gap,
    // then kCmdArrangeChannels. Inserting or removing an entry above means changing both numbers.
    if (demo && !advancedDemo) {
        b[18] = 0;
        b.insert(b.begin() + 19, kCmdLaunchAdvancedDemo);
    }
    return b;
}

namespace {
// The program's logo at the right end of the menu bar, left of the bar's
// corner widget (the buttons of a maximised display), in the bar's text
// colour so that it reads as the menus do. It shows while it clears the
// last menu by the room the caption's rule leaves before a logo (36 pixels).
class MenuBarLogo final : public QLabel {
public:
    // Takes the image by value, as the constructor recolours it. The menu bar becomes the parent
    // and so deletes the label.
    MenuBarLogo(QMenuBar* bar, QImage logo) : QLabel(bar), m_bar(bar)
    {
        setObjectName(QStringLiteral("QxMenuBarLogo"));
        {
            // SourceIn keeps the alpha of the logo and replaces its colour, so the shape stays and
            // takes the text colour. The inner block ends the painter before the image is turned
            // into a pixmap.
            QPainter ink(&logo);
            ink.setCompositionMode(QPainter::CompositionMode_SourceIn);
            ink.fillRect(logo.rect(), bar->palette().color(QPalette::WindowText));
        }
        setPixmap(QPixmap::fromImage(logo));
        setAlignment(Qt::AlignCenter);
        // The label gets no event of its own when the bar changes its size or its menus, so it
        // watches the bar's events.
        bar->installEventFilter(this);
        PlaceLater();
    }

private:
    // Looks at the bar's events without consuming them: the base class's answer is returned, so
    // the bar handles them as before.
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        switch (e->type()) {
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::LayoutRequest:
            case QEvent::ChildAdded:
            case QEvent::ChildRemoved:
            case QEvent::ActionAdded:
            case QEvent::ActionRemoved:
            case QEvent::ActionChanged:
                PlaceLater();  // after the bar has laid out its menus and corner
                break;
            default:
                break;
        }
        return QLabel::eventFilter(watched, e);
    }
    // Bundles a burst of events, such as many ActionAdded while the menu is built, into one
    // placement on the next turn of the event loop. The timer has this label as its context, so
    // nothing runs once the label is deleted.
    void PlaceLater()
    {
        if (m_placing)
            return;
        m_placing = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before Place, so that an event raised by the placement can ask for another
            // one.
            m_placing = false;
            Place();
        });
    }
    // Puts the label at the right end and decides whether it shows. With a pixmap 100 wide the
    // label takes 108; in a bar 800 wide without a corner widget x is 692, and the logo shows
    // while the menus end at 656 or before.
    void Place()
    {
        const QSize size = pixmap().size() + QSize(8, 0);
        int right = m_bar->width();
        // A visible corner widget takes the right end, so its left edge becomes the limit. A
        // hidden one takes no room and is passed over.
        if (QWidget* corner = m_bar->cornerWidget(Qt::TopRightCorner); corner && corner->isVisible())
            right = std::min(right, corner->x());
        int menus = 0;
        // Finds where the last visible menu ends. QRect::right() is the last pixel inside the
        // rectangle, hence the 1 added to get the first free one.
        for (QAction* a : m_bar->actions())
            if (a->isVisible())
                menus = std::max(menus, m_bar->actionGeometry(a).right() + 1);
        const int x = right - size.width();
        setGeometry(x, std::max(0, (m_bar->height() - size.height()) / 2), size.width(),
                    std::min(m_bar->height(), size.height()));
        // In a narrow bar x can be negative; menus is at least 0, so the label is then hidden too.
        setVisible(x >= menus + 36);
        raise();
    }

    QMenuBar* m_bar;
    // True from the request of a placement until it runs.
    bool m_placing = false;
};

// The program's accelerators come before the child frame's own Ctrl+F4
// (volts per division up).
void GiveUpCtrlF4(qx::ui::ChildFrame* frame)
{
    // Qt treats one key on two active shortcuts as ambiguous and triggers neither action, so the
    // key has to leave the frame's system menu for the program's accelerator to work.
    if (QMenu* menu = frame->systemMenu()) {
        const QKeySequence taken(Qt::CTRL | Qt::Key_F4);
        for (QAction* a : menu->actions()) {
            // Only the one key is taken out; other shortcuts of the same action stay in place.
            QList<QKeySequence> keys = a->shortcuts();
            keys.removeAll(taken);
            a->setShortcuts(keys);
        }
    }
}
}  // namespace

// Each new child frame has to pass through GiveUpCtrlF4, here and in NewSpectrumFrame; otherwise
// Ctrl+F4 would meet a second owner while that frame is open.
qx::ui::ChildFrame* QxMainFrame::NewChildFrame()
{
    auto* frame = new QxChildFrm;
    GiveUpCtrlF4(frame);
    return frame;
}

qx::ui::ChildFrame* QxMainFrame::NewSpectrumFrame()
{
    auto* frame = new QxAxChildFrm;
    GiveUpCtrlF4(frame);
    return frame;
}

// Says whether a caption has room for the logo beside its title. At 96 dpi the inset is 72 + 60 =
// 132 (0.63 * 96 = 60.48, cut to 60), so a title 200 wide needs a window of at least 132 + 200 +
// 36 = 368.
bool QxMainFrame::CaptionLogoFits(int windowWidth, int titleWidth, int dpiX)
{
    const int inset = 72 + static_cast<int>(0.63 * dpiX);
    return windowWidth - inset >= titleWidth + 36;
}

// Lists the bit depths the combo offers, starting with the native one. Entry k stands for a factor
// of 2^k, which is what GetSuperResFactor and the SuperResIndex methods rely on, so no step may be
// left out.
QStringList QxMainFrame::SuperResEntries(int nativeBits, std::int64_t depth)
{
    int extra = 0;
    // Up to a depth of 32 there is no extra bit. For 1000 the rounded-up ratio is 1031 / 32 = 32
    // and bit_width(31) = 5, so 8 native bits give the six entries 8 to 13.
    if (depth > 32) {
        // ceil(log2(depth / 32)) in integers.
        const auto ratioCeil = static_cast<std::uint64_t>((depth + 31) / 32);
        extra = static_cast<int>(std::bit_width(ratioCeil - 1));
    }
    // Caps the sum at 24 bits: 16 native bits allow 8 extra ones however deep the memory is. A
    // native depth above 24 makes this negative, and the loop's max then still leaves the native
    // entry.
    extra = std::min(extra, 24 - nativeBits);
    QStringList out;
    for (int i = 0; i <= std::max(extra, 0); ++i)
        out << qx::ui::formatQString(IDS_SUPERRES_BITS_FORMAT, nativeBits + i);
    return out;
}

// Builds the window once, before it is used; the constructor leaves the bars and helpers unset.
// The steps depend on each other: commands before the menu and tool bar, the bars before the code
// that fills them, and the context entries at the end.
bool QxMainFrame::Create()
{
    // The menu and tool bar below are built from command ids, so the commands need their texts and
    // pictures first.
    DefineCommands();
    setDockOptions(QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks | QMainWindow::AnimatedDocks);

    // Menu bar, with the caption logo at its right end.
    actions().buildMenu(menuBar(), kMenu);
    // Without a logo image no label is made. The menu is already built here, and later changes
    // reach the label through its event filter.
    if (const QImage logo = qxres::captionLogo(); !logo.isNull())
        new MenuBarLogo(menuBar(), logo);

    // Tool bar "MAINFRAME" with the SuperRes combo.
    m_toolBar = addToolBar(QStringLiteral("MAINFRAME"));
    m_toolBar->setObjectName(QStringLiteral("MAINFRAME"));
    m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);
    m_superRes = new QComboBox(m_toolBar);
    qx::ui::setCtrlId(m_superRes, kIdSuperResCombo);
    m_superRes->setMinimumWidth(70);
    m_superRes->setMaxVisibleItems(20);
    // The combo is registered under its command before buildToolBar comes to that id in the list,
    // so the tool bar can place the control there instead of a button.
    actions().addControl(kCmdSuperResBits, m_superRes);
    const std::vector<std::uint32_t> buttons = ToolBarButtons(m_demo, m_advancedDemo);
    actions().buildToolBar(m_toolBar, buttons);
    FillSuperResCombo(nullptr);
    m_superRes->setEnabled(false);
    // Qt sends this signal also when code changes the index. Code that only shows a state in the
    // combo therefore blocks signals first, or it would write the factor back to the system.
    connect(m_superRes, &QComboBox::currentIndexChanged, this, [this] { OnSuperResSelChange(); });

    // Status bar: the message pane.
    qx::ui::setCtrlId(statusBar(), kIdStatusBar);

    // Bars.
    m_systemsBar = makeBar(this, "System Properties", 0);
    // The placeholder from makeBar goes before the real page is set, as nothing else would use it
    // again.
    delete m_systemsBar->inner();
    m_systemsPrprtBar = new QxSystemsPrprtBar(this, m_systemsBar);
    m_systemsBar->setInner(m_systemsPrprtBar);
    m_displaysBar = makeBar(this, "Display Properties", 0);
    delete m_displaysBar->inner();
    m_displaysPrprtBar = new QxDisplaysPrprtBar(this, m_displaysBar);
    m_displaysBar->setInner(m_displaysPrprtBar);
    m_channelsBar = makeBar(this, "Channel Properties", 0);
    delete m_channelsBar->inner();
    m_channelsPrprtBar = new QxChannelsPrprtBar(m_channelsBar, &m_context);
    m_channelsBar->setInner(m_channelsPrprtBar);
    m_infoBar = makeBar(this, "Info View", kIdInfoViewBar);
    // The advanced demo is asked for first because m_demo is true for it as well.
    setWindowTitle(QString::fromStdString(FormatVersionText(
        true, m_advancedDemo ? QxEdition::AdvancedDemo : (m_demo ? QxEdition::Demo : QxEdition::Professional))));
    addDockWidget(Qt::LeftDockWidgetArea, m_infoBar);
    // The two splits that follow divide the bottom area, so systems, displays and channels stand
    // there from left to right.
    addDockWidget(Qt::BottomDockWidgetArea, m_systemsBar);
    splitDockWidget(m_systemsBar, m_displaysBar, Qt::Horizontal);
    splitDockWidget(m_displaysBar, m_channelsBar, Qt::Horizontal);
    // A service may supply the screen width in place of the real screen's; without one the real
    // width is taken.
    const int width = m_services.screenWidth ? m_services.screenWidth() : qx::ui::screenInfo().width;
    resizeDocks({m_infoBar}, {InfoViewWidth(width)}, Qt::Horizontal);
    CreateInfoView();
    resizeDocks({m_systemsBar, m_displaysBar, m_channelsBar}, {150, 150, 150}, Qt::Vertical);

    // Comes after CreateInfoView, which adds the handler of kCmdWaveformParameters; the table
    // supplies the state rule for that command.
    AddCommandHandlers();
    // Keeps the property bars on the view of the window that becomes active. Qt also sends this
    // signal with null when no window is active; the cast then fails and the bars keep what they
    // show. The combo is filled again only for a display, as its entries depend on the system
    // behind it.
    connect(mdiArea(), &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) {
        if (auto* f = dynamic_cast<qx::ui::ChildFrame*>(w); f && f->view()) {
            SelectViewBars(f->view());
            if (m_channelsPrprtBar)
                m_channelsPrprtBar->ShowView(f->view());
            if (isDisplay(f->view()))
                FillSuperResCombo(nullptr);
        }
    });
    m_context.SetMainFrame(this);
    m_systemFrame = std::make_unique<QxAppSystemFrame>(*this, m_services.saveLastConfiguration,
                                                       m_services.restoreLastConfiguration);
    m_context.SetSystemFrame(m_systemFrame.get());
    // Made in any case but registered only into an empty slot. The destructor compares pointers
    // for this reason.
    m_systemUi = std::make_unique<QxSystemUi>(this);
    // A user interface provided before (a test's) is kept.
    if (!m_context.SystemUi())
        m_context.SetSystemUi(m_systemUi.get());
    if (!m_context.ChannelFileDialogs()) {
        // Built in a local variable of the concrete type, since the command target is set on it
        // before the pointer moves into the member.
        auto dialogs = std::make_unique<QxSignalFileDialogs>(this);
        dialogs->SetCommandTarget(this);
        m_channelFileDialogs = std::move(dialogs);
        m_context.SetChannelFileDialogs(m_channelFileDialogs.get());
    }
    // The long saves show the wait dialog.
    if (!m_context.WaitRunner()) {
        m_waitRunner = std::make_unique<QxHaldenWaitRunner>(this);
        m_context.SetWaitRunner(m_waitRunner.get());
    }
    return true;
}

// Gives the action table its pictures, texts, prompts and keys. Create calls it before anything is
// built from command ids.
void QxMainFrame::DefineCommands()
{
    // Static, because setImages is given its address: the list is loaded once, on the first call,
    // and the address stays good until the program ends.
    static const qx::ui::ImageList images = [] {
        qx::ui::ImageList list;
        for (const QImage& img : qxres::imageList(qxres::ImageList::ToolBar))
            list.add(QPixmap::fromImage(img));
        return list;
    }();
    actions().setImages(&images);
    // Menu commands with their pictures, then the tool bar's other commands
    // named by their tool tips.
    static const std::vector<std::string> tipTexts = [] {
        // The tool tip is the part of a prompt after its line break: "Prints the display\nPrint"
        // gives "Print". A prompt without a break is used whole.
        std::vector<std::string> texts;
        for (std::uint32_t id : qxres::kToolBarCommands) {
            std::string prompt = qxres::loadPrompt(id);
            const std::size_t nl = prompt.find('\n');
            texts.push_back(nl == std::string::npos ? prompt : prompt.substr(nl + 1));
        }
        return texts;
    }();
    std::vector<qx::ui::CommandDef> defs;
    for (const qx::ui::CommandDef& c : kCommands)
        defs.push_back({c.id, c.menuText, qxres::toolBarImageIndex(c.id)});
    // tipTexts was filled in the order of kToolBarCommands, so index i names the same command in
    // both. The texts are static as well, since the definitions hold pointers into them.
    for (std::size_t i = 0; i < std::size(qxres::kToolBarCommands); ++i) {
        const std::uint32_t id = qxres::kToolBarCommands[i];
        // A command that stands in the menu table is already defined with its menu text. Defining
        // it again here would compete with that text, so it is skipped.
        const bool known = std::any_of(std::begin(kCommands), std::end(kCommands),
                                       [id](const qx::ui::CommandDef& c) { return c.id == id; });
        if (!known)
            defs.push_back({id, tipTexts[i].c_str(), qxres::toolBarImageIndex(id)});
    }
    actions().define(defs);
    // Collects prompts from both tables. A command in both is entered twice with the same text,
    // and one whose prompt is null or empty gets no entry.
    std::vector<qx::ui::PromptDef> prompts;
    for (std::uint32_t id : qxres::kToolBarCommands) {
        if (const char* p = qxres::loadPrompt(id); p && *p)
            prompts.push_back({id, p});
    }
    for (const qx::ui::CommandDef& c : kCommands) {
        if (const char* p = qxres::loadPrompt(c.id); p && *p)
            prompts.push_back({c.id, p});
    }
    actions().setPrompts(prompts);
    actions().setAccelerators(kAccelerators);
}

// Null when no document is active or the active one is not a system. Nearly every command starts
// here, so handlers must expect null.
IQxFrameSystem* QxMainFrame::GetActiveSystem() const { return dynamic_cast<IQxFrameSystem*>(activeDocument()); }

// The same document as GetActiveSystem, but typed as a document, for callers that need its views
// or want to run a command on it.
qx::ui::Document* QxMainFrame::GetActiveSystemDocument() const
{
    qx::ui::Document* d = activeDocument();
    return dynamic_cast<IQxFrameSystem*>(d) ? d : nullptr;
}

IQxSystemView* QxMainFrame::GetActiveSystemView() const { return dynamic_cast<IQxSystemView*>(activeView()); }

// Prefers the active view and otherwise takes the first display in the active system's list of
// views. A command for a display so still finds one while a spectrum view of the same system is
// active.
qx::ui::View* QxMainFrame::GetActiveDisplay() const
{
    if (qx::ui::View* v = activeView(); isDisplay(v))
        return v;
    if (qx::ui::Document* d = GetActiveSystemDocument()) {
        for (qx::ui::View* v : d->views())
            if (isDisplay(v))
                return v;
    }
    return nullptr;
}

// Searches in the order of GetActiveDisplay, but for a display that is being edited.
qx::ui::View* QxMainFrame::FindDisplayInEditMode() const
{
    auto inEdit = [](qx::ui::View* v) {
        auto* sv = dynamic_cast<IQxSystemView*>(v);
        // isDisplay comes first: it is true only where the cast to IQxSystemView works, so sv is
        // not null when it is used.
        return isDisplay(v) && sv->IsInEditMode();
    };
    if (qx::ui::View* v = activeView(); inEdit(v))
        return v;
    if (qx::ui::Document* d = GetActiveSystemDocument()) {
        for (qx::ui::View* v : d->views())
            if (inEdit(v))
                return v;
    }
    return nullptr;
}

// Finds a decimated display even while another view of the system is active; DecimatedActive asks
// about the active view alone.
qx::ui::View* QxMainFrame::FindDecimatedDisplay() const
{
    auto decimated = [](qx::ui::View* v) {
        auto* sv = dynamic_cast<IQxSystemView*>(v);
        return sv && sv->GetViewKind() == QxViewKind::DecimatedDisplay;
    };
    if (qx::ui::View* v = activeView(); decimated(v))
        return v;
    if (qx::ui::Document* d = GetActiveSystemDocument()) {
        for (qx::ui::View* v : d->views())
            if (decimated(v))
                return v;
    }
    return nullptr;
}

IQxDisplay* QxMainFrame::GetActiveDisplay()
{
    // The const view picks the other overload. Without as_const this method would call itself
    // without end.
    return dynamic_cast<IQxDisplay*>(std::as_const(*this).GetActiveDisplay());
}

// State rules use this to switch commands off while the decimated display itself is the active
// view. One that is merely open in the system does not count.
bool QxMainFrame::DecimatedActive() const
{
    IQxSystemView* v = GetActiveSystemView();
    return v && v->GetViewKind() == QxViewKind::DecimatedDisplay;
}

// Entry k of the combo means a factor of 2^k: index 3 gives 8. No combo or no selection gives 1,
// that is, no SuperRes.
int QxMainFrame::GetSuperResFactor() const
{
    if (!m_superRes || m_superRes->currentIndex() < 0)
        return 1;
    return 1 << m_superRes->currentIndex();
}

// The factor of the last entry: six entries end at index 5 and give 32. An empty combo gives 1.
int QxMainFrame::MaxSuperResFactor() const
{
    if (!m_superRes || m_superRes->count() == 0)
        return 1;
    return 1 << (m_superRes->count() - 1);
}

bool QxMainFrame::IsSuperResEnabled() const { return m_superRes && m_superRes->isEnabled(); }

// The smallest index whose factor is not below the given one: 5 gives bit_width(4) = 3, so 8; 8
// gives bit_width(7) = 3, so exactly 8. Factors 0 and 1 give index 0.
int QxMainFrame::SuperResIndexCeil(std::uint32_t factor)
{
    return factor <= 1 ? 0 : static_cast<int>(std::bit_width(factor - 1));
}

// The index whose factor is nearest on a logarithmic scale. For 5 the floor is 2, and 25 is below
// 2^5 = 32, so the index stays 2 (factor 4); for 6, 36 reaches 32 and the index becomes 3 (factor
// 8).
int QxMainFrame::SuperResIndexNearest(std::uint32_t factor)
{
    if (factor <= 1)
        return 0;
    // floor(log2) rounded up when factor >= 2^(floor + 1/2), i.e. factor^2 >= 2^(2 floor + 1).
    const int floorLog = static_cast<int>(std::bit_width(factor)) - 1;
    // Widened to 64 bits before squaring, since the square of a 32-bit factor may not fit into 32.
    // The largest shift is 2 * 31 + 1 = 63, which still fits.
    const std::uint64_t f = factor;
    return f * f >= (std::uint64_t{1} << (2 * floorLog + 1)) ? floorLog + 1 : floorLog;
}

// Fills a combo with the steps of the active system and selects its present factor. Null means the
// tool bar's combo. Without an active system, or when it reports no state, the old entries stay.
void QxMainFrame::FillSuperResCombo(QComboBox* combo)
{
    if (!combo)
        combo = m_superRes;
    // Asked anew at each call, because the native bits and the depth belong to the system and
    // change with the active one.
    IQxFrameSystem* system = GetActiveSystem();
    IQxFrameSystem::SuperResState state;
    if (!combo || !system || !system->GetSuperResState(state))
        return;
    const int current = SuperResIndexNearest(state.factor);
    const QStringList entries = SuperResEntries(state.nativeBits, state.depth);
    {
        // clear, addItems and setCurrentIndex each may change the index. Unblocked, every change
        // would reach OnSuperResSelChange and write a passing value into the system.
        const QSignalBlocker block(combo);
        combo->clear();
        combo->addItems(entries);
        // With six entries a factor of 64 asks for index 6, which does not exist, so index 0 is
        // selected instead.
        combo->setCurrentIndex(entries.size() > current ? current : 0);
    }
    // The system's card page offers the same steps on its arrows: its range
    // set at the page's start (before the list was first filled) follows.
    if (combo == m_superRes)
        system->SetSuperResRange(static_cast<int>(entries.size()) - 1);
    // The system still holds the factor that no longer fits, and the blocked signal did not tell
    // it. This call writes the selected one, factor 1 at index 0. Another combo than the tool
    // bar's leaves the system untouched.
    if (entries.size() <= current && combo == m_superRes)
        OnSuperResSelChange();
}

// Writes a factor to the system's card and brings its card page up to date. With select the combo
// follows the factor; OnSuperResSelChange passes false, as there the combo is where the factor
// came from.
void QxMainFrame::ApplySuperResFactor(std::uint32_t factor, IQxFrameSystem* system, bool select)
{
    if (!system || !system->HasMasterCard())
        return;
    // Raises 0 to 1. The switch in the next call is derived from the factor, so a factor of 1
    // means off.
    factor = std::max<std::uint32_t>(factor, 1);
    system->SetCardSuperRes(factor > 1, factor);
    if (select && m_superRes) {
        // Blocked, or the new index would come back through OnSuperResSelChange and apply a factor
        // a second time. A factor above the list selects the last entry, and an empty combo gives
        // -1, no selection.
        const QSignalBlocker block(m_superRes);
        m_superRes->setCurrentIndex(std::min(SuperResIndexCeil(factor), m_superRes->count() - 1));
    }
    system->RefreshCardPage(false, !select);
}

// Switches SuperRes of one system on or off. Off puts the combo back to its first entry and the
// card to factor 1; on takes the factor from the combo's present entry.
void QxMainFrame::ToggleSuperRes(IQxFrameSystem* system)
{
    setFocus();
    if (!system)
        return;
    // The combo's enabled state belongs to the active system, so a toggle of another system must
    // not change it.
    const bool active = system == GetActiveSystem();
    std::uint32_t factor = 1;
    if (system->SuperResOn()) {
        if (active && m_superRes)
            m_superRes->setEnabled(false);
        system->SetSuperResFlag(false);
        if (m_superRes) {
            // The card is set just below; an unblocked change of the index would set it once more
            // through OnSuperResSelChange.
            const QSignalBlocker block(m_superRes);
            m_superRes->setCurrentIndex(m_superRes->count() > 0 ? 0 : -1);
        }
        system->SetCardSuperRes(false, 1);
    } else {
        if (active && m_superRes)
            m_superRes->setEnabled(true);
        system->SetSuperResFlag(true);
        // No combo, or one without a selection, counts as index 0 and gives factor 1.
        const int index = m_superRes ? std::max(m_superRes->currentIndex(), 0) : 0;
        factor = 1u << index;
        system->SetCardSuperRes(true, factor);
    }
    system->RefreshCardPage(true, true);
}

// Runs when the user picks an entry, and from FillSuperResCombo when the old factor no longer
// fits.
void QxMainFrame::OnSuperResSelChange()
{
    IQxFrameSystem* system = GetActiveSystem();
    if (!m_superRes || !system)
        return;
    // An index of -1 names no factor. The entry that matches the system's own factor is selected
    // again, with signals blocked so that this does not start over, and the system is left as it
    // is.
    if (m_superRes->currentIndex() < 0) {
        IQxFrameSystem::SuperResState state;
        if (system->GetSuperResState(state) && m_superRes->count() > 0) {
            const QSignalBlocker block(m_superRes);
            m_superRes->setCurrentIndex(std::min(SuperResIndexCeil(state.factor), m_superRes->count() - 1));
        }
        return;
    }
    // Index 2 gives factor 4. The last argument keeps the combo as it stands.
    ApplySuperResFactor(1u << m_superRes->currentIndex(), system, false);
}

// Toggles between the bars hidden and the bars as they were. Returns the new state, true while
// full screen is on.
bool QxMainFrame::OnFullScreen()
{
    setFocus();
    qx::ui::DockingBar* bars[4] = {m_channelsBar, m_systemsBar, m_displaysBar, m_infoBar};
    if (!m_fullScreen) {
        for (int i = 0; i < 4; ++i) {
            if (!bars[i])
                continue;
            m_remembered[i] = bars[i]->isVisible();
            // Index 3 is the Info View. It stays on screen while it has rows, as the user then
            // reads values from it.
            const bool keep = i == 3 && m_infoRows && m_infoRows() > 0;
            if (m_remembered[i] && !keep)
                bars[i]->hide();
        }
        showMaximized();
        m_fullScreen = true;
    } else {
        // Visibility goes back to what was noted on entering, so a bar shown or hidden by hand in
        // between returns to its earlier state.
        for (int i = 0; i < 4; ++i)
            if (bars[i])
                bars[i]->setVisible(m_remembered[i]);
        m_fullScreen = false;
    }
    return m_fullScreen;
}

// Makes a display of the named system active by stepping through the windows. Activation is how it
// searches, so each step also moves the property bars along. True leaves the found window active;
// false leaves the starting one active.
bool QxMainFrame::ActivateSystemDisplay(const std::string& name)
{
    qx::ui::ChildFrame* start = activeFrame();
    if (!start || !activeDocument() || name.empty())
        return false;
    // Taken once before the loop as a bound, so the search ends even if the starting window is not
    // met again.
    const std::size_t n = frames().size();
    for (std::size_t step = 0; step < n; ++step) {
        activateNext();
        qx::ui::ChildFrame* f = activeFrame();
        // Tested before the check for the starting window, which is reached last after a full
        // round; a match there so still counts.
        if (f && isDisplay(f->view())) {
            auto* sys = dynamic_cast<IQxFrameSystem*>(f->document());
            if (sys && sys->GetFrameSystemName() == name)
                return true;
        }
        if (f == start)
            return false;
    }
    // Reached when the steps ran out without coming back to the start, so the starting window is
    // activated explicitly.
    activateFrame(start);
    return false;
}

void QxMainFrame::RefreshInfoView() { emit infoViewRefreshRequested(); }

QxWatchControlBar* QxMainFrame::InfoView() const { return m_watchBar; }

// Puts the Info View into its bar. The view knows nothing of this frame and reaches it through the
// functions given here, which ask for the active system and view at each call.
void QxMainFrame::CreateInfoView()
{
    QxWatchControlBar::Services s;
    s.activeSystem = [this] { return dynamic_cast<QxSystem*>(GetActiveSystemDocument()); };
    s.activeViewIsScope = [this] {
        IQxSystemView* v = GetActiveSystemView();
        return v && v->GetViewKind() == QxViewKind::ScopeDisplay;
    };
    s.openNewDialog = m_services.openNewDialog;
    s.newDialogOpen = [] { return QxDialogNew::IsOpen(); };
    s.sendCommand = [this](std::uint32_t id) { routeMainCommand(id); };
    s.displayTitle = [](qx::ui::View* view) { return QxWatchDisplayTitle(view); };
    // The docked bar grows to show its columns, up to half the window. Its
    // width for the inner one comes from its border, not from the widths
    // the layout has given so far, so that the same columns ask the same.
    s.widen = [this](int inner) {
        // Applies to a docked bar only; a floating one keeps the size the user gave it.
        if (!m_infoBar || m_infoBar->isFloating() || !m_watchBar)
            return;
        // In a window 1200 wide the bar gets at most 600. The test that follows makes the bar grow
        // but not shrink.
        const int bar = std::min(qx::ui::DockingBar::barSize(QSize(inner, 0)).width(), width() / 2);
        if (bar > m_infoBar->width())
            resizeDocks({m_infoBar}, {bar}, Qt::Horizontal);
    };
    m_watchBar = new QxWatchControlBar(std::move(s));
    m_infoBar->setInner(m_watchBar);
    SetInfoViewRowsQuery([this] { return m_watchBar ? m_watchBar->RowCount() : 0; });
    // Two separate signals: this one rebuilds the rows, the next one asks for new values in the
    // existing rows. m_watchBar is the context of both, so the connections end with it.
    connect(this, &QxMainFrame::infoViewRefreshRequested, m_watchBar, [this] { m_watchBar->Rebuild(); });
    connect(this, &QxMainFrame::infoViewValuesRequested, m_watchBar, [this] { m_watchBar->RequestValues(); });
    addCommand(kCmdRefreshInfoView, [this] { RefreshInfoView(); });
    // Without the New dialog the command gets no handler, and its state rule in CommandTable keeps
    // it disabled, since that rule needs a handler on the route.
    if (m_services.openNewDialog)
        addCommand(kCmdWaveformParameters, [this] {
            if (m_watchBar)
                m_watchBar->EditWaveformParameters();
        });
    // The caption band while docked; floating, the window title.
    auto* caption = new QxWatchCaption(m_infoBar);
    m_infoBar->setTitleBarWidget(caption);
    // Passing null gives the floating bar its normal window title. Qt removes the caption widget
    // then but does not delete it, so the same one can be put back when the bar docks again.
    connect(m_infoBar, &QDockWidget::topLevelChanged, this, [this, caption](bool floating) {
        m_infoBar->setTitleBarWidget(floating ? nullptr : caption);
        caption->setVisible(!floating);
    });
}

// Queues the tiling for the next turn of the event loop, so that several requests in a row tile
// the windows once.
void QxMainFrame::TileVertically()
{
    if (m_tilePosted)
        return;
    m_tilePosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the command runs, so a request made during the tiling is queued and
            // not lost.
            m_tilePosted = false;
            routeMainCommand(qx::ui::ID_WINDOW_TILE_VERT);
        },
        Qt::QueuedConnection);
}

// Posts at most one refresh at a time. The flag is cleared in onMessage, so a hundred calls before
// the message arrives lead to one update of the values.
void QxMainFrame::PostInfoViewRefresh()
{
    if (m_infoRefreshPosted)
        return;
    m_infoRefreshPosted = true;
    qx::ui::postMessage(this, kMsgInfoViewRefresh);
}

// Opens a spectrum view on the document of the active window; with a name, a display of that
// system is activated first. Returns null when no frame came about or when it has gone by the end.
QxAxView* QxMainFrame::OpenSpectrumView(const std::string* systemName)
{
    // A guarded pointer, because a box shown during the frame's first update runs an event loop in
    // which the frame can be closed. It is null then, and is tested again after the tiling.
    QPointer<qx::ui::ChildFrame> frame;
    if (!systemName || ActivateSystemDisplay(*systemName)) {
        qx::ui::ChildFrame* child = activeFrame();
        qx::ui::Document* document = child ? child->document() : nullptr;
        QxApplication* app = QxGetApp();
        qx::ui::DocTemplate* spectra = app ? app->SpectrumTemplate() : nullptr;
        // The frame's initial update runs inside (it may show a box).
        if (document && spectra)
            frame = spectra->createFrame(*this, *document);
    }
    // One message covers all reasons: no window, no such system, no template or no frame.
    if (!frame) {
        qx::ui::messageBox(QString::fromLatin1(qxres::loadString(IDS_COMMAND_FAILED)));
        return nullptr;
    }
    routeMainCommand(qx::ui::ID_WINDOW_TILE_VERT);
    return frame ? dynamic_cast<QxAxView*>(frame->view()) : nullptr;
}

// Turns the property bars to a view and notes it as the bars' own selection, which
// SelectedBarsView returns. A null view clears the note and leaves the tabs as they are.
void QxMainFrame::SelectViewBars(qx::ui::View* view)
{
    m_barsView = dynamic_cast<QObject*>(view);
    if (m_displaysPrprtBar) {
        if (auto* scope = dynamic_cast<QxView*>(view))
            m_displaysPrprtBar->SelectTab(scope->GetTabIndex());
        else if (auto* spectrum = dynamic_cast<QxAxView*>(view))
            m_displaysPrprtBar->SelectTab(spectrum->GetTabIndex());
    }
    if (m_systemsPrprtBar && view)
        if (auto* system = dynamic_cast<QxSystem*>(view->document()))
            m_systemsPrprtBar->SelectSystemBar(m_systemsPrprtBar->FindBar(system));
}

void QxMainFrame::RefreshChannelsBar()
{
    if (m_channelsPrprtBar)
        m_channelsPrprtBar->RefreshCompositeBar();
}

qx::ui::View* QxMainFrame::SelectedBarsView() const { return dynamic_cast<qx::ui::View*>(m_barsView.data()); }

// The system whose view the bars show, as noted by SelectViewBars. It is not taken from the active
// document, so the two can differ; null when the view's document is no system.
qx::ui::Document* QxMainFrame::SelectedBarsSystem() const
{
    qx::ui::View* v = SelectedBarsView();
    qx::ui::Document* d = v ? v->document() : nullptr;
    return dynamic_cast<IQxFrameSystem*>(d) ? d : nullptr;
}

void QxMainFrame::OnNewDisplay()
{
    IQxFrameSystem* system = GetActiveSystem();
    if (!system)
        return;
    // A decimated view that is just being left counts as gone, so an ordinary window opens then.
    if (!system->HasDecimatedDisplay() || system->IsLeavingDecimatedView()) {
        newWindow();
        return;
    }
    // With a decimated display New Display opens a deep memory zoom window.
    if (qx::ui::View* v = system->DecimatedDisplayView())
        v->runCommand(kCmdDeepMemoryZoom);
}

// Toggles the decimated view of the active system. It needs a master card and an open window, and
// reports a failed command otherwise.
void QxMainFrame::OnDecimatedView()
{
    IQxFrameSystem* system = GetActiveSystem();
    if (!system || !system->HasMasterCard() || !activeFrame()) {
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_COMMAND_FAILED));
        return;
    }
    if (system->IsDecimationMode())
        system->LeaveDecimatedView();
    else
        system->EnterDecimatedView();
}

// Runs the preferences and acts only if they changed the buffer size. Without the size service
// both readings are 0, so nothing follows.
void QxMainFrame::OnPreferences()
{
    const std::int32_t before = m_services.bufferSize ? m_services.bufferSize() : 0;
    if (m_services.runPreferences)
        m_services.runPreferences();
    const std::int32_t after = m_services.bufferSize ? m_services.bufferSize() : 0;
    IQxFrameSystem* system = GetActiveSystem();
    if (after == before || !system || !system->HasTriggerDepthPage())
        return;
    // Only the active system is stopped and checked, although the size
    // applies to every card.
    if (system->IsContinuous())
        system->StopAcquisition();
    // Receives the old size, so the system can compare it with the one now in force. The
    // acquisition was stopped first, as its buffers depend on that size.
    system->CheckDecimationMode(before);
}

void QxMainFrame::PostHidePendingUpdate(QObject* page)
{
    if (page)
        qx::ui::postMessage(page, kMsgHidePendingUpdate);
}

// Presses the button with the given control id as if the user had done so, so the page's own
// handler does the work. False means that no such button exists; a disabled one is found, but Qt's
// click() then does nothing.
bool QxMainFrame::ClickBarButton(QWidget* bar, int id)
{
    if (!bar)
        return false;
    QAbstractButton* found = nullptr;
    for (QAbstractButton* b : bar->findChildren<QAbstractButton*>()) {
        if (b->property("ctrlId").toInt() != id)
            continue;
        // The same id can occur on several pages of a bar. The first match is kept as a fallback,
        // and the first visible one replaces it; once a visible one is held, later matches do not.
        if (!found || (b->isVisible() && !found->isVisible()))
            found = b;
    }
    if (!found)
        return false;
    found->click();
    return true;
}

// Scrolls the horizontal bar of the active display. With needsFocus the display itself must have
// the keyboard focus, so that the keys do not scroll it while the user works elsewhere.
void QxMainFrame::ScrollActiveDisplay(int action, bool needsFocus)
{
    auto* display = dynamic_cast<QWidget*>(std::as_const(*this).GetActiveDisplay());
    if (!display)
        return;
    if (needsFocus && !display->hasFocus())
        return;
    for (QScrollBar* bar : display->findChildren<QScrollBar*>())
        if (bar->orientation() == Qt::Horizontal) {
            bar->triggerAction(static_cast<QAbstractSlider::SliderAction>(action));
            // Stops at the first horizontal bar found, so one command makes one step.
            return;
        }
}

// Opens the New dialog on a page with the kinds of channel it may offer. kCmdNewMath passes 0x01,
// 0x001 and 0x380: a generator system gets page 0x20 with 0x380, other systems get page 0x01 with
// 0x001.
void QxMainFrame::NewDialog(std::uint32_t tab, std::uint32_t cardKinds, std::uint32_t generatorKinds)
{
    // No generator kinds: the same pages in a generator system.
    IQxFrameSystem* sys = GetActiveSystem();
    // kCmdNewSubChannel passes 0 for the generator kinds, so this is false for it and a generator
    // system gets 0x01 and 0x010 as well.
    const bool generator = generatorKinds != 0 && sys && sys->IsGeneratorSystem();
    if (m_services.openNewDialog)
        m_services.openNewDialog(generator ? 0x20 : tab, generator ? generatorKinds : cardKinds);
}

void QxMainFrame::OnHelpTopics()
{
    // Beside the program in the build tree, with the shipped files in an
    // installed tree (where the setups are).
    const QString name = qx::ui::loadQString(IDS_MANUAL_FILE);
    // Starts with the place beside the program and changes only if the other place really holds
    // the file. When neither does, the message below therefore names the first place.
    QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    if (!QFileInfo(path).isFile()) {
        const QString shipped =
            QDir(QString::fromStdString(QxApplication::ShippedSetupFolder().parent_path().string())).filePath(name);
        if (QFileInfo(shipped).isFile())
            path = shipped;
    }
    // A missing manual is said as such, with the path where it belongs.
    if (!QFileInfo(path).isFile()) {
        qx::ui::messageBox(QString::fromStdString(qx::ui::formatText(qx::ui::loadString(IDS_HELP_FILE_MISSING),
                                                                     QDir::toNativeSeparators(path).toStdString())));
        return;
    }
    if (qx::openUrl(QUrl::fromLocalFile(path)) != qx::OpenUrlResult::Opened)
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_NO_PDF_READER));
}

// The frame's commands as one table: per command its handler and its state
// rule, either of which may be absent. A rule marked `stateRule` applies only
// while some target on the route handles the command (the handler may be
// another target's, or a window not built yet), so a command that nobody
// serves stays disabled. `needs` names a service of the application without
// which the command has neither handler nor rule here.
std::span<const QxMainFrame::FrameCommand> QxMainFrame::CommandTable()
{
    using F = QxMainFrame;
    // Rules shared by several commands.
    static constexpr auto newChannelRule = +[](F& f, CmdUI& ui) { ui.enable(!f.InEditMode() && !f.DecimatedActive()); };
    // For pages that only a card's system offers. Without any system the command is enabled, since
    // the dialog can open with none; a generator system or an active decimated display disables
    // it.
    static constexpr auto cardOnlyRule = +[](F& f, CmdUI& ui) {
        if (f.InEditMode()) {
            ui.enable(false);
            return;
        }
        IQxFrameSystem* s = f.GetActiveSystem();
        ui.enable(!s || (!s->IsGeneratorSystem() && !f.DecimatedActive()));
    };
    // One handler serves the six acquisition commands; the id tells the system which one was
    // meant.
    static constexpr auto acquisitionRun = +[](F& f, std::uint32_t id) {
        if (IQxFrameSystem* s = f.GetActiveSystem())
            s->RunAcquisitionCommand(id);
    };
    // The system decides about its own commands; without one they are disabled.
    static constexpr auto acquisitionRule = +[](F& f, CmdUI& ui) {
        if (IQxFrameSystem* s = f.GetActiveSystem())
            s->UpdateAcquisitionCommand(ui);
        else
            ui.enable(false);
    };
    static constexpr auto setupRule = +[](F& f, CmdUI& ui) { ui.enable(!f.InEditMode()); };
    // A missing bar shows as unchecked, so the rule also holds before the bars exist.
    static constexpr auto barCheck =
        +[](qx::ui::DockingBar* bar, CmdUI& ui) { ui.setCheck(bar && bar->isVisible() ? 1 : 0); };
    static constexpr auto toggleBar = +[](qx::ui::DockingBar* bar) {
        if (bar)
            bar->toggleVisible();
    };
    // Static, as the method returns a span over it. The entries are plain function pointers that
    // get the frame as an argument; a lambda that captures would not convert, so shared rules are
    // static too.
    static const FrameCommand table[] = {
        // View: bars, tool bar, full screen.
        {kCmdViewSystems, [](F& f, std::uint32_t) { toggleBar(f.m_systemsBar); },
         [](F& f, CmdUI& ui) { barCheck(f.m_systemsBar, ui); }},
        {kCmdViewChannels, [](F& f, std::uint32_t) { toggleBar(f.m_channelsBar); },
         [](F& f, CmdUI& ui) { barCheck(f.m_channelsBar, ui); }},
        {kCmdViewDisplays, [](F& f, std::uint32_t) { toggleBar(f.m_displaysBar); },
         [](F& f, CmdUI& ui) { barCheck(f.m_displaysBar, ui); }},
        {kCmdViewInfoView, [](F& f, std::uint32_t) { toggleBar(f.m_infoBar); },
         [](F& f, CmdUI& ui) { barCheck(f.m_infoBar, ui); }},
        {kCmdViewToolBar,
         [](F& f, std::uint32_t) {
             if (f.m_toolBar)
                 f.m_toolBar->setVisible(!f.m_toolBar->isVisible());
         },
         [](F& f, CmdUI& ui) { ui.setCheck(f.m_toolBar && f.m_toolBar->isVisible() ? 1 : 0); }},
        {kCmdFullScreen, [](F& f, std::uint32_t) { f.OnFullScreen(); },
         [](F& f, CmdUI& ui) {
             ui.enable(!f.DecimatedActive());
             ui.setCheck(f.m_fullScreen ? 1 : 0);
         }},
        // Acquisition: the active system's.
        {kCmdOneShot, acquisitionRun, acquisitionRule},
        {kCmdContinuous, acquisitionRun, acquisitionRule},
        {kCmdStop, acquisitionRun, acquisitionRule},
        {kCmdForceTrigger, acquisitionRun, acquisitionRule},
        {kCmdAbort, acquisitionRun, acquisitionRule},
        {kCmdScopeMode, acquisitionRun, acquisitionRule},
        // The "New" dialog on its pages.
        {kCmdNewMath, [](F& f, std::uint32_t) { f.NewDialog(0x01, 0x001, 0x380); },
         [](F& f, CmdUI& ui) {
             // The text changes with the kind of system, so the order matters: editing disables
             // and leaves the text as it is, no system enables with the present text, and a system
             // sets both.
             if (f.InEditMode()) {
                 ui.enable(false);
                 return;
             }
             IQxFrameSystem* s = f.GetActiveSystem();
             if (!s) {
                 ui.enable(true);
                 return;
             }
             ui.setText(qx::ui::loadQString(s->IsGeneratorSystem() ? IDS_MENU_GENERATOR : IDS_MENU_MATH));
             ui.enable(!f.DecimatedActive());
         },
         true, Needs::NewDialog},
        {kCmdNewChannel, [](F& f, std::uint32_t) { f.NewDialog(0x01, 0x051, 0x380); }, newChannelRule, true,
         Needs::NewDialog},
        // A sub-channel cuts a piece of any channel, a generator system's
        // waveforms too (an output can play the piece).
        {kCmdNewSubChannel, [](F& f, std::uint32_t) { f.NewDialog(0x01, 0x010, 0); }, newChannelRule, true,
         Needs::NewDialog},
        {kCmdNewAveraged, [](F& f, std::uint32_t) { f.NewDialog(0x01, 0x040, 0x380); }, cardOnlyRule, true,
         Needs::NewDialog},
        {kCmdNewFft, [](F& f, std::uint32_t) { f.NewDialog(0x08, 0x001, 0x380); }, cardOnlyRule, true,
         Needs::NewDialog},
        {kCmdNewExtendedMath, [](F& f, std::uint32_t) { f.NewDialog(0x10, 0x001, 0x380); }, cardOnlyRule, true,
         Needs::NewDialog},
        {kCmdAutoSavePlayback, [](F& f, std::uint32_t) { f.NewDialog(0x02, 0x001, 0x380); }, cardOnlyRule, true,
         Needs::NewDialog},
        {kCmdSplitFilePlayback, [](F& f, std::uint32_t) { f.NewDialog(0x40, 0x001, 0x380); }, cardOnlyRule, true,
         Needs::NewDialog},
        // The Info View opens the waveform-parameter page: its handler comes
        // with the Info View; disabled while the New dialog has no such page.
        {kCmdWaveformParameters, nullptr,
         [](F& f, CmdUI& ui) {
             IQxFrameSystem* s = f.GetActiveSystem();
             IQxSystemView* v = f.GetActiveSystemView();
             ui.enable(kNewDialogHasParameterPage && s && s->HasMasterCard() && v &&
                       v->GetViewKind() == QxViewKind::ScopeDisplay);
         },
         true},
        {kCmdPreferences, [](F& f, std::uint32_t) { f.OnPreferences(); }, setupRule, true, Needs::Preferences},
        // Split File Save: the card memory of the active system's channels
        // as file series.
        {kCmdSplitFileSave, [](F& f, std::uint32_t) { f.OnSplitFileSave(); },
         [](F& f, CmdUI& ui) {
             // A generator system has no card memory to save; without a
             // system there is nothing to save either.
             IQxFrameSystem* s = f.GetActiveSystem();
             ui.enable(s && s->HasMasterCard());
         }},
        // Rules of commands that others handle.
        {kCmdLoadChannel, nullptr,
         [](F& f, CmdUI& ui) {
             // Loading works without a system. With one it is refused while a spectrum view is
             // active or a display is in edit mode.
             if (f.InEditMode()) {
                 ui.enable(false);
                 return;
             }
             IQxSystemView* v = f.GetActiveSystemView();
             ui.enable(!f.GetActiveSystem() || !(v && v->GetViewKind() == QxViewKind::SpectrumView));
         },
         true},
        // Setups can be saved and loaded in the demo modes too (the last
        // configuration is what demo mode leaves alone).
        {kCmdSaveSetup, nullptr, setupRule, true},
        {kCmdLoadSetup, nullptr, setupRule, true},
        {kCmdAutoSaveSetup, nullptr,
         [](F& f, CmdUI& ui) {
             IQxFrameSystem* s = f.GetActiveSystem();
             ui.enable(!f.InEditMode() && !(s && s->IsGeneratorSystem()));
         },
         true},
        // Deep Memory Zoom: an active decimated display decides it with its
        // own rule (the view comes first on the route); elsewhere it is off.
        {kCmdDeepMemoryZoom, nullptr,
         [](F&, CmdUI& ui) {
             ui.setCheck(0);
             ui.enable(false);
         }},
        // SuperRes.
        {kCmdSuperRes, [](F& f, std::uint32_t) { f.ToggleSuperRes(f.GetActiveSystem()); },
         [](F& f, CmdUI& ui) { f.UpdateSuperRes(ui); }},
        // The bits combo is a control of its own: it follows the SuperRes
        // rule (enabled exactly while the system's SuperRes is on).
        {kCmdSuperResBits, nullptr,
         [](F& f, CmdUI& ui) {
             IQxFrameSystem* s = f.GetActiveSystem();
             if (f.InEditMode() || (s && (!s->HasMasterCard() || s->HasDecimatedDisplay())))
                 ui.enable(false);
             else
                 ui.enable(s ? s->SuperResOn() : f.IsSuperResEnabled());
         }},
        // Windows and switches the model sends.
        {kCmdNewDisplay, [](F& f, std::uint32_t) { f.OnNewDisplay(); }, nullptr},
        {kCmdDecimatedView, [](F& f, std::uint32_t) { f.OnDecimatedView(); }, nullptr},
        {kCmdDecimatedMinimumTimeBase,
         [](F& f, std::uint32_t id) {
             // The decimated display raises its time base to its minimum.
             if (IQxFrameSystem* s = f.GetActiveSystem(); s && s->HasDecimatedDisplay())
                 if (qx::ui::View* v = s->DecimatedDisplayView())
                     v->runCommand(id);
         },
         nullptr},
        // The card page's PowerOn box and the trigger-source page's
        // sensitivity are the active system's.
        {kCmdTogglePowerOn, [](F& f, std::uint32_t id) { f.RunOnActiveSystem(id); }, nullptr},
        {kCmdTriggerSensitivity, [](F& f, std::uint32_t id) { f.RunOnActiveSystem(id); }, nullptr},
        // Buttons of the active display's General page and of the selected
        // channel's Trace page.
        {kCmdTimeBaseUp,
         [](F& f, std::uint32_t) {
             // The button belongs to the page of a display, so nothing is pressed while the active
             // system has none.
             if (std::as_const(f).GetActiveDisplay())
                 ClickBarButton(f.m_displaysBar, kIdTimeBaseUpButton);
         },
         nullptr},
        {kCmdTimeBaseDown,
         [](F& f, std::uint32_t) {
             if (std::as_const(f).GetActiveDisplay())
                 ClickBarButton(f.m_displaysBar, kIdTimeBaseDownButton);
         },
         nullptr},
        {kCmdVoltsUp, [](F& f, std::uint32_t) { ClickBarButton(f.m_channelsBar, kIdVoltsUpButton); }, nullptr},
        {kCmdVoltsDown, [](F& f, std::uint32_t) { ClickBarButton(f.m_channelsBar, kIdVoltsDownButton); }, nullptr},
        // Scrolling the active display: far left and right need its focus.
        {kCmdScrollFarLeft, [](F& f, std::uint32_t) { f.ScrollActiveDisplay(QAbstractSlider::SliderToMinimum, true); },
         nullptr},
        {kCmdScrollFarRight, [](F& f, std::uint32_t) { f.ScrollActiveDisplay(QAbstractSlider::SliderToMaximum, true); },
         nullptr},
        {kCmdScrollPageLeft,
         [](F& f, std::uint32_t) { f.ScrollActiveDisplay(QAbstractSlider::SliderPageStepSub, false); }, nullptr},
        {kCmdScrollPageRight,
         [](F& f, std::uint32_t) { f.ScrollActiveDisplay(QAbstractSlider::SliderPageStepAdd, false); }, nullptr},
        // Help and exit.
        {kCmdHelpTopics, [](F& f, std::uint32_t) { f.OnHelpTopics(); }, nullptr},
        {kCmdExit, [](F& f, std::uint32_t) { f.close(); }, nullptr},
    };
    return table;
}

// Tells whether the application supplied the function a command depends on; an empty std::function
// counts as absent.
bool QxMainFrame::HasService(Needs needs) const
{
    switch (needs) {
        case Needs::Nothing:
            return true;
        case Needs::NewDialog:
            return static_cast<bool>(m_services.openNewDialog);
        case Needs::Preferences:
            return static_cast<bool>(m_services.runPreferences);
    }
    return false;
}

// Enters the table into the command routing. Runs once from Create, after the services are set:
// whether a service exists is asked here and not again later.
void QxMainFrame::AddCommandHandlers()
{
    for (const FrameCommand& c : CommandTable()) {
        if (!HasService(c.needs))
            continue;
        const std::uint32_t id = c.id;
        // The function pointer and the id are captured by value, as they must outlive the loop;
        // the frame itself owns the handlers and so outlives them.
        if (c.run)
            addCommand(id, [this, run = c.run, id] { run(*this, id); });
        // The two ways of registering differ in effect: a state rule counts only where some target
        // handles the command, while an update rule decides by itself. Choosing the wrong one
        // would enable a command nobody serves.
        if (c.update) {
            auto rule = [this, update = c.update](CmdUI& ui) { update(*this, ui); };
            if (c.stateRule)
                addStateRule(id, rule);
            else
                addUpdate(id, rule);
        }
    }
}

// Needs a system with a card and does nothing otherwise. The folder is remembered for the next
// time only when the dialog ends with OK, so a cancelled one leaves the earlier choice.
void QxMainFrame::OnSplitFileSave()
{
    auto* system = dynamic_cast<QxSystem*>(GetActiveSystemDocument());
    if (!system || !system->GetCard())
        return;
    QxSplitSaveModel model = QxSplitSaveModel::FromSystem(system);
    if (!m_splitSaveFolder.empty())
        model.folder = m_splitSaveFolder;
    QxSplitFileSave dialog(std::move(model), this);
    if (dialog.doModal() == qx::ui::IDOK)
        m_splitSaveFolder = dialog.GetFolder();
}

// Sets the state of the SuperRes button and, along with it, that of the combo, so both follow the
// active system at each update.
void QxMainFrame::UpdateSuperRes(CmdUI& ui)
{
    IQxFrameSystem* s = GetActiveSystem();
    if (InEditMode() || (s && (!s->HasMasterCard() || s->HasDecimatedDisplay()))) {
        ui.enable(false);
        if (m_superRes)
            m_superRes->setEnabled(false);
        return;
    }
    // Must come before the check mark, which reads the combo's enabled state. In the other order
    // the button would show the state of the previous update or the previous system.
    if (s && m_superRes)
        m_superRes->setEnabled(s->SuperResOn());
    ui.setCheck(IsSuperResEnabled() ? 1 : 0);
    ui.enable(m_superResAllowed);
}

void QxMainFrame::RunOnActiveSystem(std::uint32_t id)
{
    if (qx::ui::Document* d = GetActiveSystemDocument())
        d->runCommand(id);
}

// Takes the messages posted to this frame and hands the rest to the base class.
std::intptr_t QxMainFrame::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled)
{
    if (msg == kMsgInfoViewRefresh) {
        // Cleared before the signal, so that a change made while the values are being updated can
        // post the next refresh.
        m_infoRefreshPosted = false;
        emit infoViewValuesRequested();
        return 0;
    }
    if (msg == kMsgHidePendingUpdate)
        return 0;  // posted to the page itself: nothing to do here
    return qx::ui::MainFrame::onMessage(msg, wParam, lParam, handled);
}

// Adds dropped files as channels to the window in front. That window's own view must be a display;
// unlike GetActiveDisplay, no other display of the system is taken instead.
void QxMainFrame::onDropFiles(const QStringList& paths)
{
    activateWindow();
    IQxFrameSystem* system = GetActiveSystem();
    qx::ui::ChildFrame* frame = activeFrame();
    qx::ui::View* display = frame && isDisplay(frame->view()) ? frame->view() : nullptr;
    if (!system || !display)
        return;
    int added = 0;
    for (const QString& path : paths) {
        // Names of any length: the file names come whole from the drop.
        if (GetSignalFileVersion(path.toStdString()) == 0)
            continue;  // already reported
        // A file that fails is reported and the loop goes on, so one bad file does not keep the
        // others out.
        if (system->AddDroppedFile(path, display))
            ++added;
        else
            qx::ui::messageBox(QString::fromStdString(QxCannotLoadChannelText(path.toStdString())));
    }
    // Run once after all files and only if one was added, so the traces are arranged for the final
    // number of channels.
    if (added > 0)
        display->runCommand(kCmdArrangeChannels);  // arrange the traces
}

// One pass of closing. Each obstacle refuses the event and the close is tried again later, so
// every step here must stand being run more than once. Documents are closed only in the pass that
// finds nothing left running.
void QxMainFrame::closeEvent(QCloseEvent* e)
{
    QX_ASSERT_GUI_THREAD();
    // A long job under the wait dialog stops at its next step; the close
    // runs again once it has returned.
    if (QxHaldenWaitDialog::StopRunning([frame = QPointer<QxMainFrame>(this)] {
            // The job may return after the frame has been destroyed, so the callback holds a
            // guarded pointer.
            if (frame)
                frame->close();
        })) {
        e->ignore();
        return;
    }
    if (m_services.deferClose && m_services.deferClose()) {
        e->ignore();
        return;
    }
    // A box or dialog open now (a question, an error of a save) is answered
    // first: it stays usable and on top, and what its command was doing
    // ends as the answer says; then the close runs, once.
    if (qx::ui::modalDepth() > 0) {
        e->ignore();
        // The exchange returns the old value: the first attempt queues the close, and further ones
        // while the box is open are refused without queuing another.
        if (!std::exchange(m_closeAfterModal, true))
            qx::ui::afterModal(this, [this] {
                // Cleared before close, so that another box found open in that pass can queue
                // again.
                m_closeAfterModal = false;
                close();
            });
        return;
    }
    ++m_closePasses;
    // These steps belong to the start of closing and run once, however many passes follow. The
    // configuration is saved here while all documents are still open.
    if (!m_closingStarted) {
        m_closingStarted = true;
        // The Info View's measurer ends before any document closes.
        if (m_watchBar)
            m_watchBar->StopMeasurer();
        if (m_services.showClosingDialog)
            m_services.showClosingDialog();
        if (!m_demo && m_services.saveLastConfiguration)
            m_services.saveLastConfiguration();
    }
    // Goes through all systems in every pass. One that has already ended is signalled and asked
    // again.
    for (const auto& t : docTemplates()) {
        for (qx::ui::Document* d : t->documents()) {
            auto* sys = dynamic_cast<IQxFrameSystem*>(d);
            if (!sys)
                continue;
            sys->SignalQuit();
            // The refresh ends at its next wait, well within a frame: the
            // GUI thread waits that long at most, then the close runs again.
            if (!sys->WaitForRefreshThreadEnd(kRefreshEndWait)) {
                // Returns to the event loop between two waits, so the window still handles its
                // events while a refresh takes longer than one wait.
                e->ignore();
                QTimer::singleShot(0, this, [this] { close(); });
                return;
            }
        }
    }
    // Reached once every system's refresh has ended, so closing the documents takes no data away
    // from a running one.
    e->accept();
    // The documents close with the frame's close, not in its destructor.
    closeAllDocuments();
}
