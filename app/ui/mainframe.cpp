/*
 * Builds the program's main window and turns menu, tool bar, keyboard, drop and close events into
 * calls on the active system. Create defines the commands first, then makes the menu, tool bar and
 * dock bars from them, attaches the handlers and publishes the frame in global slots that the
 * destructor empties again. Handlers don't keep a current system: they ask for the active document
 * or view each time and test its interfaces with dynamic_cast, so a missing system or another
 * document type shows up as null. The SuperRes combo mirrors the active system's state, and its
 * list index is the base-two logarithm of the factor sent to the card. Work that must not run
 * inside the current event is queued with a zero timer.
 */
#include "app/ui/mainframe.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <bit>
#include <cmath>

#include "app/core/displayseam.h"
#include "app/core/helpers.h"
#include "app/display/childframe.h"
#include "app/model/system.h"
#include "app/res/images.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/ui/channelfiledialogs.h"
#include "app/ui/instancechannel.h"
#include "app/ui/sigdialogs.h"
#include "app/ui/systemframe.h"
#include "platform/shell/shell.h"
#include "platform/ui/appfont.h"
#include "platform/ui/ids.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/message.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"

using qx::ui::CmdUI;

namespace {

// Commands of the menu, with their texts.
constexpr qx::ui::CommandDef kCommands[] = {
    {32966, "S&ave Setup...\tCtrl+E", -1},
    {32967, "L&oad Setup...\tCtrl+L", -1},
    {32922, "&Load Channel...\tCtrl+O", -1},
    {32927, "&Save Channel...\tCtrl+S", -1},
    {33125, "Spl&it File Save", -1},
    {57606, "P&rint Setup...", -1},
    {57607, "&Print...\tCtrl+P", -1},
    {57609, "Print Pre&view", -1},
    {57665, "E&xit", -1},
    {32937, "F&ull Screen", -1},
    {32930, "&Systems", -1},
    {32932, "&Displays", -1},
    {32931, "&Channels", -1},
    {32959, "&Info View", -1},
    {32960, "&Toolbar", -1},
    {32944, "&One Shot\tCtrl+1", -1},
    {32945, "&Continuous\tCtrl+U", -1},
    {32943, "&Stop\tCtrl+K", -1},
    {32976, "&Force Trigger\tCtrl+F", -1},
    {32974, "&Abort\tCtrl+A", -1},
    {32968, "A&utoSave Setup...", -1},
    {32970, "&Math ...", -1},
    {32992, "&SubChannel...", -1},
    {32993, "&Averaged channel ...", -1},
    {32971, "&FFT...", -1},
    {32973, "&Extended Math...", -1},
    {32972, "A&utoSave play back ...", -1},
    {33138, "S&plitFile play back ...", -1},
    {33019, "&Waveform Parameters ...", -1},
    {32975, "P&references ...", -1},
    {57648, "&New Display", -1},
    {57650, "&Cascade", -1},
    {57651, "Tile &Horizontally", -1},
    {57652, "&Tile Vertically", -1},
    {32938, "&Left Bar", -1},
    {32939, "&Status Bar", -1},
    {57667, "&Help Topics", -1},
    {57664, "&About Quillscan", -1},
    {33139, "&Launch Demo", -1},
    {33150, "Launch advanced &demo", -1},
};

// The top-level titles carry no mnemonic that an accelerator uses (Alt+A,
// Alt+C, Alt+O are commands).
constexpr qx::ui::MenuDef kMenu[] = {
    {0, "&File", 0},
    {1, "S&ave Setup...\tCtrl+E", 32966},
    {1, "L&oad Setup...\tCtrl+L", 32967},
    {1, nullptr, 0},
    {1, "&Load Channel...\tCtrl+O", 32922},
    {1, "&Save Channel...\tCtrl+S", 32927},
    {1, "Spl&it File Save", 33125},
    {1, nullptr, 0},
    {1, "P&rint Setup...", 57606},
    {1, "&Print...\tCtrl+P", 57607},
    {1, "Print Pre&view", 57609},
    {1, nullptr, 0},
    {1, "E&xit", 57665},
    {0, "&View", 0},
    {1, "F&ull Screen", 32937},
    {1, nullptr, 0},
    {1, "&Systems", 32930},
    {1, "&Displays", 32932},
    {1, "&Channels", 32931},
    {1, "&Info View", 32959},
    {1, "&Toolbar", 32960},
    {0, "Ca&pture", 0},
    {1, "&One Shot\tCtrl+1", 32944},
    {1, "&Continuous\tCtrl+U", 32945},
    {1, "&Stop\tCtrl+K", 32943},
    {1, "&Force Trigger\tCtrl+F", 32976},
    {1, "&Abort\tCtrl+A", 32974},
    {1, nullptr, 0},
    {1, "A&utoSave Setup...", 32968},
    {0, "&Tools", 0},
    {1, "&Math ...", 32970},
    {1, "&SubChannel...", 32992},
    {1, "&Averaged channel ...", 32993},
    {1, "&FFT...", 32971},
    {1, "&Extended Math...", 32973},
    {1, nullptr, 0},
    {1, "A&utoSave play back ...", 32972},
    {1, "S&plitFile play back ...", 33138},
    {1, nullptr, 0},
    {1, "&Waveform Parameters ...", 33019},
    {1, nullptr, 0},
    {1, "P&references ...", 32975},
    {0, "&Window", 0},
    {1, "&New Display", 57648},
    {1, "&Cascade", 57650},
    {1, "Tile &Horizontally", 57651},
    {1, "&Tile Vertically", 57652},
    {1, nullptr, 0},
    {1, "&Left Bar", 32938},
    {1, "&Status Bar", 32939},
    {0, "&Help", 0},
    {1, "&Help Topics", 57667},
    {1, nullptr, 0},
    {1, "&About Quillscan", 57664},
    {1, nullptr, 0},
    {1, "&Launch Demo", 33139},
    {1, "Launch advanced &demo", 33150},
};

// Several keys may share one command: Ctrl+U and F5 both give 32945, and Alt+Home and Alt+End both
// give 32925. A key should stand here once, because Qt treats a shortcut with two owners as
// ambiguous.
constexpr qx::ui::AccelDef kAccelerators[] = {
    {"Ctrl+1", 32944},   {"Ctrl+A", 32974},     {"Alt+A", 32935},     {"Alt+C", 32964},      {"Ctrl+E", 32966},
    {"Ctrl+F", 32976},   {"Ctrl+K", 32943},     {"Ctrl+L", 32967},    {"Ctrl+O", 32922},     {"Alt+O", 32934},
    {"Ctrl+P", 57607},   {"Ctrl+Alt+P", 32996}, {"Ctrl+S", 32927},    {"Ctrl+Alt+T", 33113}, {"Ctrl+U", 32945},
    {"Ctrl+End", 33147}, {"Alt+End", 32925},    {"Shift+End", 32924}, {"F1", 57667},         {"Ctrl+F1", 33143},
    {"Shift+F1", 57669}, {"F10", 32975},        {"Ctrl+F10", 33019},  {"F11", 57651},        {"F12", 57652},
    {"Ctrl+F2", 33142},  {"Ctrl+F3", 33145},    {"Ctrl+F4", 33144},   {"F5", 32945},         {"Ctrl+F5", 32970},
    {"Ctrl+F6", 32971},  {"Ctrl+F7", 32992},    {"Ctrl+F8", 32993},   {"Ctrl+F9", 32973},    {"Ctrl+Home", 33146},
    {"Alt+Home", 32925}, {"Shift+Home", 32926}, {"Ctrl+Left", 33148}, {"Ctrl+Right", 33149},
};
// Adding or dropping a row stops the build until this count is changed too, so the key table can't
// change by accident.
static_assert(std::size(kAccelerators) == 39);

// AddCommandHandlers gives each id here both a command and an update handler that forward to the
// active system, so a new acquisition command needs only its id in this list.
constexpr std::uint32_t kAcquisitionCommands[] = {32944, 32945, 32943, 32976, 32974, 33112};

// A null view gives false, because dynamic_cast of null is null. Callers can therefore pass
// activeView() or a frame's view without testing it first.
bool isDisplay(qx::ui::View* v)
{
    auto* sv = dynamic_cast<IQxSystemView*>(v);
    return sv && sv->IsScopeDisplay();
}

// The frame becomes the Qt parent and so owns the bar. The title doubles as the object name, which
// is the key Qt uses when it saves and restores dock layouts, so changing a title also changes
// that key.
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

// The advanced demo counts as a demo as well, so m_demo is true in both modes and a test for the
// plain demo must also check m_advancedDemo. The window has no bars or handlers until Create runs.
QxMainFrame::QxMainFrame(bool demo, bool advancedDemo, Services services)
    : m_demo(demo || advancedDemo), m_advancedDemo(advancedDemo), m_services(std::move(services))
{
    setObjectName(ClassName());
    // Closing only hides the window. Whoever created the frame still has to destroy it.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

QxMainFrame::~QxMainFrame()
{
    // The base closes the documents after this part is gone: activations
    // from then on must not reach this part's handlers.
    disconnect(mdiArea(), nullptr, this, nullptr);
    // The combo is a child widget that Qt deletes in the base destructor, when this class's
    // members are already gone, so its signal must be cut off here.
    if (m_superRes)
        disconnect(m_superRes, nullptr, this, nullptr);
    // Each global slot is emptied only if it still holds this frame's own object. A sink or dialog
    // service that somebody else installed stays in place.
    if (QxMainFrameSink() == this)
        QxSetMainFrameSink(nullptr);
    if (m_systemFrame && QxSystemFrame() == m_systemFrame.get())
        QxSetSystemFrame(nullptr);
    if (m_channelFileDialogs && QxChannelFileDialogs() == m_channelFileDialogs.get())
        QxSetChannelFileDialogs(nullptr);
}

QString QxMainFrame::ClassName() const { return QxMainFrameClassName(m_demo, m_advancedDemo); }

// Ids in tool bar order, with a zero between groups. The demo change below works by position, so
// inserting or removing an entry ahead of index 18 means adjusting it.
std::vector<std::uint32_t> QxMainFrame::ToolBarButtons(bool demo, bool advancedDemo)
{
    std::vector<std::uint32_t> b = {32922, 32927, 0,     57607, 0,     33112, 32944, 32945, 32943, 32976, 32974, 0,
                                    32924, 32925, 32926, 0,     32910, 32911, 33140, 0,     32935, 32934, 32964, 0,
                                    32991, 32971, 32973, 33019, 32972, 0,     32957, 32953, 32979, 32954, 32956, 32955,
                                    0,     32936, 32940, 0,     32942, 0,     32977, 32978, 0,     57648, 32937};
    if (demo && !advancedDemo) {
        // Index 18 holds 33140 and index 19 the zero after it. The plain demo turns 33140 into a
        // zero and inserts 33150 behind it, giving 32911, 0, 33150, 0, 32935: the new button forms
        // a group of its own.
        b[18] = 0;
        b.insert(b.begin() + 19, 33150);
    }
    return b;
}

namespace {

// Ctrl+F4 is an accelerator of the main frame (volts per division up): the
// frame's system menu gives it up.
qx::ui::ChildFrame* WithoutCtrlF4(qx::ui::ChildFrame* frame)
{
    if (QMenu* menu = frame->systemMenu()) {
        const QKeySequence taken(Qt::CTRL | Qt::Key_F4);
        for (QAction* a : menu->actions()) {
            QList<QKeySequence> keys = a->shortcuts();
            // Only Ctrl+F4 is taken out of each action's list; its other shortcuts are put back
            // unchanged.
            keys.removeAll(taken);
            a->setShortcuts(keys);
        }
    }
    return frame;
}

}  // namespace

qx::ui::ChildFrame* QxMainFrame::NewChildFrame() { return WithoutCtrlF4(new QxChildFrm); }

qx::ui::ChildFrame* QxMainFrame::NewPlainChildFrame() { return WithoutCtrlF4(new qx::ui::ChildFrame); }

// Requests made before the event loop runs again are merged into one tiling. The flag is cleared
// before the command is routed, so a request raised while tiling queues a new one instead of being
// lost.
void QxMainFrame::TileVertically()
{
    if (m_tilePending)
        return;
    m_tilePending = true;
    QTimer::singleShot(0, this, [this] {
        m_tilePending = false;
        routeMainCommand(kCmdTileVertically);
    });
}

// Merges requests the same way as TileVertically, but enters through onMessage, so a direct
// refresh message and this queued one end in the same signal. The timer is bound to this object
// and dies with it.
void QxMainFrame::PostInfoViewRefresh()
{
    if (m_infoRefreshPending)
        return;
    m_infoRefreshPending = true;
    QTimer::singleShot(0, this, [this] {
        m_infoRefreshPending = false;
        bool handled = true;
        onMessage(kMsgInfoViewRefresh, 0, 0, handled);
    });
}

bool QxMainFrame::CaptionLogoFits(int windowWidth, int titleWidth, int dpiX)
{
    // At 96 dpi the inset is 72 + 60 = 132, the product 60.48 being cut to 60. A title 400 wide
    // then needs a window of at least 400 + 36 + 132 = 568.
    const int inset = 72 + static_cast<int>(0.63 * dpiX);
    return windowWidth - inset >= titleWidth + 36;
}

// Entry i stands for i bits above the native resolution, which is what lets GetSuperResFactor read
// the factor as 1 << index. The list always has at least one entry, the native one.
QStringList QxMainFrame::SuperResEntries(int nativeBits, std::int64_t depth)
{
    int extra = 0;
    if (depth > 32) {
        // ceil(log2(depth / 32)) in integers.
        const auto ratioCeil = static_cast<std::uint64_t>((depth + 31) / 32);
        // For a depth of 100 the ratio rounds up to 4 and bit_width(3) is 2. A 12-bit card then
        // gets the entries 12, 13 and 14.
        extra = static_cast<int>(std::bit_width(ratioCeil - 1));
    }
    // The total is capped at 24 bits: a 22-bit card gets at most two extra entries however deep
    // the memory. Above 24 native bits this turns negative, which the loop bound below raises back
    // to zero.
    extra = std::min(extra, 24 - nativeBits);
    QStringList out;
    for (int i = 0; i <= std::max(extra, 0); ++i)
        out << qx::ui::formatQString(IDS_SUPERRES_BITS_FORMAT, nativeBits + i);
    return out;
}

// The order matters: commands are defined before the menu and tool bar that name them by id, and
// the bars exist before AddCommandHandlers, whose handlers copy the bar pointers.
bool QxMainFrame::Create()
{
    DefineCommands();
    setDockOptions(QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks | QMainWindow::AnimatedDocks);

    // Menu bar, with the caption logo in its corner.
    actions().buildMenu(menuBar(), kMenu);
    const QImage logo = qxres::captionLogo();
    if (!logo.isNull()) {
        auto* label = new QLabel(menuBar());
        label->setPixmap(QPixmap::fromImage(logo));
        menuBar()->setCornerWidget(label, Qt::TopRightCorner);
    }

    // Tool bar "MAINFRAME" with the SuperRes combo.
    m_toolBar = addToolBar(QStringLiteral("MAINFRAME"));
    m_toolBar->setObjectName(QStringLiteral("MAINFRAME"));
    m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);
    m_superRes = new QComboBox(m_toolBar);
    m_superRes->setProperty("ctrlId", kSuperResComboId);
    m_superRes->setMinimumWidth(70);
    m_superRes->setMaxVisibleItems(20);
    // The combo is registered under 32978 before the tool bar is built, because that id is in the
    // button list and marks the combo's place.
    actions().addControl(32978, m_superRes);
    const std::vector<std::uint32_t> buttons = ToolBarButtons(m_demo, m_advancedDemo);
    actions().buildToolBar(m_toolBar, buttons);
    // Filling and disabling happen before the signal is connected, so neither can send a factor to
    // a system. Without an active system the combo simply stays empty.
    FillSuperResCombo(nullptr);
    m_superRes->setEnabled(false);
    connect(m_superRes, &QComboBox::currentIndexChanged, this, [this] { OnSuperResSelChange(); });

    // Status bar: the message pane.
    statusBar()->setProperty("ctrlId", 0xE801);

    // Bars.
    m_systemsBar = makeBar(this, "System Properties", 0);
    m_displaysBar = makeBar(this, "Display Properties", 0);
    m_channelsBar = makeBar(this, "Channel Properties", 0);
    m_infoBar = makeBar(this, "Info View", kInfoViewBarId);
    setWindowTitle(QString::fromStdString(FormatVersionText(
        true, m_advancedDemo ? QxEdition::AdvancedDemo : (m_demo ? QxEdition::Demo : QxEdition::Professional))));
    // The Info View takes the left side. The other three start from one bottom bar that is split
    // twice, which puts systems, displays and channels side by side in that order.
    addDockWidget(Qt::LeftDockWidgetArea, m_infoBar);
    addDockWidget(Qt::BottomDockWidgetArea, m_systemsBar);
    splitDockWidget(m_systemsBar, m_displaysBar, Qt::Horizontal);
    splitDockWidget(m_displaysBar, m_channelsBar, Qt::Horizontal);
    // A supplied screenWidth service takes the place of the real screen's width, so the Info
    // View's size can be set without depending on the monitor.
    const int width = m_services.screenWidth ? m_services.screenWidth() : qx::ui::screenInfo().width;
    resizeDocks({m_infoBar}, {InfoViewWidth(width)}, Qt::Horizontal);
    resizeDocks({m_systemsBar, m_displaysBar, m_channelsBar}, {150, 150, 150}, Qt::Vertical);

    AddCommandHandlers();
    // Qt also emits this with a null window when no subwindow is active. The cast then fails and
    // the bars keep the view selected last.
    connect(mdiArea(), &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) {
        if (auto* f = dynamic_cast<qx::ui::ChildFrame*>(w); f && f->view()) {
            SelectViewBars(f->view());
            if (isDisplay(f->view()))
                FillSuperResCombo(nullptr);
        }
    });
    QxSetMainFrameSink(this);
    m_systemFrame = std::make_unique<QxAppSystemFrame>(*this, m_services.saveLastConfiguration,
                                                       m_services.restoreLastConfiguration);
    QxSetSystemFrame(m_systemFrame.get());
    // A dialog service installed earlier is kept. m_channelFileDialogs stays empty in that case,
    // which is how the destructor knows the slot isn't its own.
    if (!QxChannelFileDialogs()) {
        auto dialogs = std::make_unique<QxSignalFileDialogs>(this);
        dialogs->SetCommandTarget(this);
        m_channelFileDialogs = std::move(dialogs);
        QxSetChannelFileDialogs(m_channelFileDialogs.get());
    }
    return true;
}

void QxMainFrame::DefineCommands()
{
    // The action table receives the address of this list, so it has static storage and is built
    // only once, by the first frame.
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
        std::vector<std::string> texts;
        for (std::uint32_t id : qxres::kToolBarCommands) {
            std::string prompt = qxres::loadPrompt(id);
            // A prompt may hold two parts separated by a line break, the status text and then the
            // tool tip. "Open a file\nOpen" gives "Open"; a prompt without a break is used whole.
            const std::size_t nl = prompt.find('\n');
            texts.push_back(nl == std::string::npos ? prompt : prompt.substr(nl + 1));
        }
        return texts;
    }();
    // The tool tip definitions below point into tipTexts through c_str(), so those strings must
    // outlive this function and must not be moved. tipTexts runs parallel to kToolBarCommands, and
    // index i reads both.
    std::vector<qx::ui::CommandDef> defs;
    for (const qx::ui::CommandDef& c : kCommands)
        defs.push_back({c.id, c.menuText, qxres::toolBarImageIndex(c.id)});
    for (std::size_t i = 0; i < std::size(qxres::kToolBarCommands); ++i) {
        const std::uint32_t id = qxres::kToolBarCommands[i];
        // A command that is in the menu table keeps its menu text. Only tool bar ids that are
        // missing there are defined by their tips.
        const bool known = std::any_of(std::begin(kCommands), std::end(kCommands),
                                       [id](const qx::ui::CommandDef& c) { return c.id == id; });
        if (!known)
            defs.push_back({id, tipTexts[i].c_str(), qxres::toolBarImageIndex(id)});
    }
    actions().define(defs);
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

IQxFrameSystem* QxMainFrame::GetActiveSystem() const { return dynamic_cast<IQxFrameSystem*>(activeDocument()); }

// Gives the same object as GetActiveSystem but typed as a document, for callers that need its
// views or runCommand. Both are null when the active document isn't a system.
qx::ui::Document* QxMainFrame::GetActiveSystemDocument() const
{
    qx::ui::Document* d = activeDocument();
    return dynamic_cast<IQxFrameSystem*>(d) ? d : nullptr;
}

IQxSystemView* QxMainFrame::GetActiveSystemView() const { return dynamic_cast<IQxSystemView*>(activeView()); }

// The active view wins. If it isn't a display, the first display in the active system's view order
// is taken, so display commands still find a target while, say, a spectrum view is active.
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

qx::ui::View* QxMainFrame::FindDisplayInEditMode() const
{
    auto inEdit = [](qx::ui::View* v) {
        auto* sv = dynamic_cast<IQxSystemView*>(v);
        // isDisplay has to come first: when it is true the same cast has succeeded, so sv can be
        // used without its own null test.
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

// Searches in the same order as GetActiveDisplay but goes by the view's kind. DecimatedActive, in
// contrast, looks at the active view alone.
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
    // as_const selects the const overload, which returns a plain view. Without it this method
    // would call itself without end.
    return dynamic_cast<IQxDisplay*>(std::as_const(*this).GetActiveDisplay());
}

bool QxMainFrame::DecimatedActive() const
{
    IQxSystemView* v = GetActiveSystemView();
    return v && v->GetViewKind() == QxViewKind::DecimatedDisplay;
}

// Index 0 is factor 1, index 3 is factor 8. A missing combo or selection counts as factor 1.
int QxMainFrame::GetSuperResFactor() const
{
    if (!m_superRes || m_superRes->currentIndex() < 0)
        return 1;
    return 1 << m_superRes->currentIndex();
}

// The last entry gives the largest factor: a list of five entries ends at index 4, factor 16.
int QxMainFrame::MaxSuperResFactor() const
{
    if (!m_superRes || m_superRes->count() == 0)
        return 1;
    return 1 << (m_superRes->count() - 1);
}

bool QxMainFrame::IsSuperResEnabled() const { return m_superRes && m_superRes->isEnabled(); }

int QxMainFrame::SuperResIndexCeil(std::uint32_t factor)
{
    // Rounds up to the next power of two: 4 gives bit_width(3) = 2, while 5 gives bit_width(4) =
    // 3, the entry for 8. Zero and one both give index 0, which also keeps factor - 1 from
    // wrapping.
    return factor <= 1 ? 0 : static_cast<int>(std::bit_width(factor - 1));
}

int QxMainFrame::SuperResIndexNearest(std::uint32_t factor)
{
    if (factor <= 1)
        return 0;
    // floor(log2) rounded up when factor >= 2^(floor + 1/2), i.e. factor^2 >= 2^(2 floor + 1).
    const int floorLog = static_cast<int>(std::bit_width(factor)) - 1;
    const std::uint64_t f = factor;
    // Compares squares to avoid floating point. For 5 the floor is 2 and 25 < 32, so index 2; for
    // 6, 36 >= 32 raises it to 3. The squares need 64 bits, and the largest shift, for a 32-bit
    // factor, is 63.
    return f * f >= (std::uint64_t{1} << (2 * floorLog + 1)) ? floorLog + 1 : floorLog;
}

// Null means the tool bar's combo; another combo can be passed to get the same list. If the active
// system can't give its state, the combo keeps its old content.
void QxMainFrame::FillSuperResCombo(QComboBox* combo)
{
    if (!combo)
        combo = m_superRes;
    IQxFrameSystem* system = GetActiveSystem();
    IQxFrameSystem::SuperResState state;
    if (!combo || !system || !system->GetSuperResState(state))
        return;
    const int current = SuperResIndexNearest(state.factor);
    const QStringList entries = SuperResEntries(state.nativeBits, state.depth);
    {
        // Clearing and refilling changes the current index several times. Unblocked, each change
        // would reach OnSuperResSelChange and overwrite the system's factor.
        const QSignalBlocker block(combo);
        combo->clear();
        combo->addItems(entries);
        combo->setCurrentIndex(entries.size() > current ? current : 0);
    }
    // The factor no longer fits the list, so the combo fell back to the first entry while the
    // system still holds the old value. With factor 16 (index 4) and three entries, this call
    // sends factor 1. It is made by hand because the signals were blocked, and only for the tool
    // bar's combo, which OnSuperResSelChange reads.
    if (entries.size() <= current && combo == m_superRes)
        OnSuperResSelChange();
}

// Pass select as true when the factor comes from elsewhere and the combo must follow it; pass
// false when the combo itself is the source. The card page then gets -1 or the index respectively.
void QxMainFrame::ApplySuperResFactor(std::uint32_t factor, IQxFrameSystem* system, bool select)
{
    if (!system || !system->HasMasterCard())
        return;
    // Zero is raised to one, and factor 1 reaches the card as SuperRes off.
    factor = std::max<std::uint32_t>(factor, 1);
    system->SetCardSuperRes(factor > 1, factor);
    if (select && m_superRes) {
        const QSignalBlocker block(m_superRes);
        // The combo can show only powers of two, so a factor of 5 goes to the card as 5 but
        // selects the entry for 8. Factors beyond the list select the last entry, and an empty
        // list gives -1, no selection.
        m_superRes->setCurrentIndex(std::min(SuperResIndexCeil(factor), m_superRes->count() - 1));
    }
    system->RefreshCardPage(select ? -1 : SuperResIndexCeil(factor));
}

// Switching off puts the combo back to its first entry and the card to factor 1. Switching on
// takes whatever entry is selected at that moment.
void QxMainFrame::ToggleSuperRes(IQxFrameSystem* system)
{
    setFocus();
    if (!system)
        return;
    // The combo shows the active system's state, so toggling another system must not enable or
    // disable it.
    const bool active = system == GetActiveSystem();
    std::uint32_t factor = 1;
    if (system->SuperResOn()) {
        if (active && m_superRes)
            m_superRes->setEnabled(false);
        system->SetSuperResFlag(false);
        if (m_superRes) {
            const QSignalBlocker block(m_superRes);
            m_superRes->setCurrentIndex(m_superRes->count() > 0 ? 0 : -1);
        }
        system->SetCardSuperRes(false, 1);
    } else {
        if (active && m_superRes)
            m_superRes->setEnabled(true);
        system->SetSuperResFlag(true);
        // An empty combo reports index -1. Raising it to zero keeps the shift below defined.
        const int index = m_superRes ? std::max(m_superRes->currentIndex(), 0) : 0;
        factor = 1u << index;
        system->SetCardSuperRes(true, factor);
    }
    system->RefreshCardPage(SuperResIndexCeil(factor));
}

void QxMainFrame::OnSuperResSelChange()
{
    IQxFrameSystem* system = GetActiveSystem();
    if (!m_superRes || !system)
        return;
    // No entry is selected, so there is no factor to apply. The selection is restored from the
    // system's own state with signals blocked, and nothing is sent to the card.
    if (m_superRes->currentIndex() < 0) {
        IQxFrameSystem::SuperResState state;
        if (system->GetSuperResState(state) && m_superRes->count() > 0) {
            const QSignalBlocker block(m_superRes);
            m_superRes->setCurrentIndex(std::min(SuperResIndexCeil(state.factor), m_superRes->count() - 1));
        }
        return;
    }
    ApplySuperResFactor(1u << m_superRes->currentIndex(), system, false);
}

bool QxMainFrame::OnFullScreen()
{
    setFocus();
    // m_remembered runs parallel to this order, and the test for index 3 below relies on the Info
    // View being last.
    qx::ui::DockingBar* bars[4] = {m_channelsBar, m_systemsBar, m_displaysBar, m_infoBar};
    if (!m_fullScreen) {
        for (int i = 0; i < 4; ++i) {
            if (!bars[i])
                continue;
            m_remembered[i] = bars[i]->isVisible();
            // The Info View stays on screen if it has rows to show, but its visibility is still
            // remembered like the others'.
            const bool keep = i == 3 && m_infoRows && m_infoRows() > 0;
            if (m_remembered[i] && !keep)
                bars[i]->hide();
        }
        showMaximized();
        m_fullScreen = true;
    } else {
        // Bars return to the state they had on entry: one hidden before full screen is hidden
        // again even if it was opened meanwhile. The window's own maximized state isn't touched
        // here.
        for (int i = 0; i < 4; ++i)
            if (bars[i])
                bars[i]->setVisible(m_remembered[i]);
        m_fullScreen = false;
    }
    return m_fullScreen;
}

// Looks for a display of the named system by really activating one frame after another, so a match
// is already active on return. The starting frame is tested last, since the first step moves away
// from it.
bool QxMainFrame::ActivateSystemDisplay(const std::string& name)
{
    qx::ui::ChildFrame* start = activeFrame();
    if (!start || !activeDocument() || name.empty())
        return false;
    const std::size_t n = frames().size();
    for (std::size_t step = 0; step < n; ++step) {
        activateNext();
        qx::ui::ChildFrame* f = activeFrame();
        if (f && isDisplay(f->view())) {
            auto* sys = dynamic_cast<IQxFrameSystem*>(f->document());
            if (sys && sys->GetFrameSystemName() == name)
                return true;
        }
        // Back at the start without a match, and the start is active again already. Only a loop
        // that runs out of steps needs the activateFrame call below.
        if (f == start)
            return false;
    }
    activateFrame(start);
    return false;
}

void QxMainFrame::RefreshInfoView() { emit infoViewRefreshRequested(); }

// Stored as a QObject and cast back in SelectedBarsView. A null view clears the selection.
void QxMainFrame::SelectViewBars(qx::ui::View* view) { m_barsView = dynamic_cast<QObject*>(view); }

qx::ui::View* QxMainFrame::SelectedBarsView() const { return dynamic_cast<qx::ui::View*>(m_barsView.data()); }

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
    // A system that is just leaving its decimated view is treated as if it had none, so it gets an
    // ordinary new window.
    if (!system->HasDecimatedDisplay() || system->IsLeavingDecimatedView()) {
        newWindow();
        return;
    }
    // With a decimated display New Display opens a deep memory zoom window.
    if (qx::ui::View* v = system->DecimatedDisplayView())
        v->runCommand(33140);
}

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

void QxMainFrame::OnPreferences()
{
    // The buffer size is read before and after the dialog, and only a change leads further.
    // Without the bufferSize service both reads are zero and the method ends after the dialog.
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
    system->CheckDecimationMode(before);
}

void QxMainFrame::PostHidePendingUpdate(QObject* page)
{
    if (page)
        qx::ui::postMessage(page, kMsgHidePendingUpdate);
}

// Several buttons below a bar can carry the same id. The first visible one is clicked, or the
// first found when none is visible. True means a button was found: Qt ignores click() on a
// disabled button, yet the result is still true.
bool QxMainFrame::ClickBarButton(QWidget* bar, int id)
{
    if (!bar)
        return false;
    QAbstractButton* found = nullptr;
    for (QAbstractButton* b : bar->findChildren<QAbstractButton*>()) {
        if (b->property("ctrlId").toInt() != id)
            continue;
        if (!found || (b->isVisible() && !found->isVisible()))
            found = b;
    }
    if (!found)
        return false;
    found->click();
    return true;
}

void QxMainFrame::ScrollActiveDisplay(int action, bool needsFocus)
{
    auto* display = dynamic_cast<QWidget*>(std::as_const(*this).GetActiveDisplay());
    if (!display)
        return;
    // Home and End pass needsFocus, so they scroll only while the display itself has the keyboard.
    // The page steps work from anywhere in the window.
    if (needsFocus && !display->hasFocus())
        return;
    for (QScrollBar* bar : display->findChildren<QScrollBar*>())
        if (bar->orientation() == Qt::Horizontal) {
            bar->triggerAction(static_cast<QAbstractSlider::SliderAction>(action));
            return;
        }
}

// Callers pass the values for both kinds of system and the active one decides. For 32971 the
// dialog gets 0x08 and 0x001 with a card system or with none, but 0x20 and 0x380 with a generator
// system, whose tab argument is ignored.
void QxMainFrame::NewDialog(std::uint32_t tab, std::uint32_t cardKinds, std::uint32_t generatorKinds)
{
    IQxFrameSystem* sys = GetActiveSystem();
    const bool generator = sys && sys->IsGeneratorSystem();
    if (m_services.openNewDialog)
        m_services.openNewDialog(generator ? 0x20 : tab, generator ? generatorKinds : cardKinds);
}

void QxMainFrame::OnHelpTopics()
{
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(qx::ui::loadQString(IDS_MANUAL_FILE));
    // Any result other than Opened shows the same message, whatever the cause.
    if (qx::openUrl(QUrl::fromLocalFile(path)) != qx::OpenUrlResult::Opened)
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_NO_PDF_READER));
}

void QxMainFrame::AddCommandHandlers()
{
    // Bars and the tool bar.
    auto toggle = [this](std::uint32_t id, qx::ui::DockingBar* bar) {
        // The bar pointer is copied into the handlers, so the bar must exist when toggle is called
        // and must live as long as the frame.
        addCommand(id, [bar] { bar->toggleVisible(); });
        addUpdate(id, [bar](CmdUI& ui) { ui.setCheck(bar->isVisible() ? 1 : 0); });
    };
    toggle(32930, m_systemsBar);
    toggle(32931, m_channelsBar);
    toggle(32932, m_displaysBar);
    toggle(32959, m_infoBar);
    addCommand(32960, [this] {
        if (m_toolBar)
            m_toolBar->setVisible(!m_toolBar->isVisible());
    });
    addUpdate(32960, [this](CmdUI& ui) { ui.setCheck(m_toolBar && m_toolBar->isVisible() ? 1 : 0); });
    addCommand(32937, [this] { OnFullScreen(); });
    addUpdate(32937, [this](CmdUI& ui) {
        ui.enable(!DecimatedActive());
        ui.setCheck(m_fullScreen ? 1 : 0);
    });

    // Split File Save: the card memory of the active system's channels as
    // file series.
    addCommand(kQxSplitFileSaveCommand, [this] {
        auto* system = dynamic_cast<QxSystem*>(GetActiveSystemDocument());
        if (!system || !system->GetCard())
            return;
        // Static, so the folder is remembered for the whole program run and shared by all frames.
        // It changes only when the dialog ends with OK, and it then replaces the folder the model
        // suggests.
        static std::string lastFolder;
        QxSplitSaveModel model = QxSplitSaveModel::FromSystem(system);
        if (!lastFolder.empty())
            model.folder = lastFolder;
        QxSplitFileSave dialog(std::move(model), this);
        if (dialog.doModal() == qx::ui::IDOK)
            lastFolder = dialog.GetFolder();
    });
    addUpdate(kQxSplitFileSaveCommand, [this](CmdUI& ui) {
        auto* system = dynamic_cast<QxSystem*>(GetActiveSystemDocument());
        ui.enable(system && system->GetCard() && !DecimatedActive());
    });

    // Acquisition commands go to the active system.
    for (std::uint32_t id : kAcquisitionCommands) {
        // The id is captured by value, so each handler keeps its own. Without an active system the
        // command does nothing, and its update handler shows it disabled.
        addCommand(id, [this, id] {
            if (IQxFrameSystem* s = GetActiveSystem())
                s->RunAcquisitionCommand(id);
        });
        addUpdate(id, [this](CmdUI& ui) {
            if (IQxFrameSystem* s = GetActiveSystem())
                s->UpdateAcquisitionCommand(ui);
            else
                ui.enable(false);
        });
    }

    // "New" dialog commands.
    addCommand(32970, [this] { NewDialog(0x01, 0x001, 0x380); });
    addCommand(32991, [this] { NewDialog(0x01, 0x051, 0x380); });
    addCommand(32992, [this] { NewDialog(0x01, 0x010, 0x380); });
    addCommand(32993, [this] { NewDialog(0x01, 0x040, 0x380); });
    addCommand(32971, [this] { NewDialog(0x08, 0x001, 0x380); });
    addCommand(32973, [this] { NewDialog(0x10, 0x001, 0x380); });
    addCommand(32972, [this] { NewDialog(0x02, 0x001, 0x380); });
    addCommand(33138, [this] { NewDialog(0x40, 0x001, 0x380); });
    addUpdate(32970, [this](CmdUI& ui) {
        if (InEditMode()) {
            ui.enable(false);
            return;
        }
        IQxFrameSystem* s = GetActiveSystem();
        if (!s) {
            ui.enable(true);
            return;
        }
        // The entry is named after the active system's type on each update. Without a system the
        // method returns above, and the text keeps its last value.
        ui.setText(qx::ui::loadQString(s->IsGeneratorSystem() ? IDS_MENU_GENERATOR : IDS_MENU_MATH));
        ui.enable(!DecimatedActive());
    });
    auto allowGenerators = [this](CmdUI& ui) { ui.enable(!InEditMode() && !DecimatedActive()); };
    addUpdate(32991, allowGenerators);
    addUpdate(32992, allowGenerators);
    // For commands that make sense only with a card: off for a generator system and while a
    // decimated display is active, but on without a system. Edit mode overrules all of this.
    auto cardOnly = [this](CmdUI& ui) {
        if (InEditMode()) {
            ui.enable(false);
            return;
        }
        IQxFrameSystem* s = GetActiveSystem();
        ui.enable(!s || (!s->IsGeneratorSystem() && !DecimatedActive()));
    };
    for (std::uint32_t id : {32993u, 32971u, 32973u, 32972u, 33138u})
        addUpdate(id, cardOnly);
    addUpdate(33019, [this](CmdUI& ui) {
        IQxFrameSystem* s = GetActiveSystem();
        IQxSystemView* v = GetActiveSystemView();
        // The active view itself has to be the scope display. Unlike GetActiveDisplay, this
        // doesn't fall back to another view of the system.
        ui.enable(s && s->HasMasterCard() && v && v->GetViewKind() == QxViewKind::ScopeDisplay);
    });
    addCommand(33019, [] {});  // the Info View opens the parameter page once it exists
    addCommand(32975, [this] { OnPreferences(); });
    addUpdate(32975, [this](CmdUI& ui) { ui.enable(!InEditMode()); });
    addUpdate(33125, [this](CmdUI& ui) {
        IQxFrameSystem* s = GetActiveSystem();
        ui.enable(!(s && s->IsGeneratorSystem()));
    });
    addUpdate(32922, [this](CmdUI& ui) {
        if (InEditMode()) {
            ui.enable(false);
            return;
        }
        IQxSystemView* v = GetActiveSystemView();
        ui.enable(!GetActiveSystem() || !(v && v->GetViewKind() == QxViewKind::SpectrumView));
    });
    // Setups can be saved and loaded in the demo modes too (the last
    // configuration is what demo mode leaves alone).
    auto setupRule = [this](CmdUI& ui) { ui.enable(!InEditMode()); };
    addUpdate(32966, setupRule);
    addUpdate(32967, setupRule);
    addUpdate(32968, [this](CmdUI& ui) {
        IQxFrameSystem* s = GetActiveSystem();
        ui.enable(!InEditMode() && !(s && s->IsGeneratorSystem()));
    });
    addUpdate(33140, [this](CmdUI& ui) {
        IQxFrameSystem* s = GetActiveSystem();
        if (s && !s->CanOpenView()) {
            ui.enable(false);
            return;
        }
        ui.setCheck(0);
        ui.enable(false);  // the decimated display handles it once it exists
    });
    addUpdate(32977, [this](CmdUI& ui) {
        IQxFrameSystem* s = GetActiveSystem();
        if (InEditMode() || (s && (!s->HasMasterCard() || s->HasDecimatedDisplay()))) {
            ui.enable(false);
            if (m_superRes)
                m_superRes->setEnabled(false);
            return;
        }
        if (s && m_superRes)
            m_superRes->setEnabled(s->SuperResOn());
        ui.setCheck(IsSuperResEnabled() ? 1 : 0);
        ui.enable(m_superResAllowed);
    });
    addCommand(32977, [this] { ToggleSuperRes(GetActiveSystem()); });
    addCommand(57648, [this] { OnNewDisplay(); });
    addCommand(33130, [this] { OnDecimatedView(); });
    addCommand(33141, [this] {
        // The decimated display raises its time base to its minimum.
        if (IQxFrameSystem* s = GetActiveSystem(); s && s->HasDecimatedDisplay())
            if (qx::ui::View* v = s->DecimatedDisplayView())
                v->runCommand(33141);
    });
    // The card page's PowerOn box and the trigger-source page's sensitivity
    // are the active system's.
    for (std::uint32_t id : {32996u, 33113u})
        addCommand(id, [this, id] {
            if (qx::ui::Document* d = GetActiveSystemDocument())
                d->runCommand(id);
        });
    // Buttons of the active display's General page and of the selected
    // channel's Trace page.
    addCommand(33142, [this] {
        // The display is only a condition here. Which page's button is pressed is decided by
        // ClickBarButton, through visibility.
        if (std::as_const(*this).GetActiveDisplay())
            ClickBarButton(m_displaysBar, 1177);
    });
    addCommand(33143, [this] {
        if (std::as_const(*this).GetActiveDisplay())
            ClickBarButton(m_displaysBar, 1176);
    });
    addCommand(33144, [this] { ClickBarButton(m_channelsBar, 1179); });
    addCommand(33145, [this] { ClickBarButton(m_channelsBar, 1178); });
    addCommand(33146, [this] { ScrollActiveDisplay(QAbstractSlider::SliderToMinimum, true); });
    addCommand(33147, [this] { ScrollActiveDisplay(QAbstractSlider::SliderToMaximum, true); });
    addCommand(33148, [this] { ScrollActiveDisplay(QAbstractSlider::SliderPageStepSub, false); });
    addCommand(33149, [this] { ScrollActiveDisplay(QAbstractSlider::SliderPageStepAdd, false); });
    addCommand(57667, [this] { OnHelpTopics(); });
    addUpdate(57669, [](CmdUI& ui) { ui.enable(false); });
    addUpdate(57670, [](CmdUI& ui) { ui.enable(false); });
    addUpdate(57671, [](CmdUI& ui) { ui.enable(false); });
    // Exit goes through closeEvent like the window's close button, so both share one shutdown
    // path.
    addCommand(57665, [this] { close(); });
    addUpdate(57609, [](CmdUI& ui) { ui.enable(false); });
    addUpdate(57607, [](CmdUI& ui) { ui.enable(false); });
}

// The two messages taken here leave handled as the caller set it, which is why PostInfoViewRefresh
// starts it as true. Everything else goes to the base.
std::intptr_t QxMainFrame::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled)
{
    if (msg == kMsgInfoViewRefresh) {
        emit infoViewRefreshRequested();
        return 0;
    }
    if (msg == kMsgHidePendingUpdate)
        return 0;  // posted to the page itself: nothing to do here
    return qx::ui::MainFrame::onMessage(msg, wParam, lParam, handled);
}

void QxMainFrame::onDropFiles(const QStringList& paths)
{
    activateWindow();
    IQxFrameSystem* system = GetActiveSystem();
    qx::ui::ChildFrame* frame = activeFrame();
    // The active frame must itself show a display, with no fallback to another view of the system.
    // A drop onto anything else is ignored without a message.
    qx::ui::View* display = frame && isDisplay(frame->view()) ? frame->view() : nullptr;
    if (!system || !display)
        return;
    int added = 0;
    for (const QString& path : paths) {
        // Names of any length: the file names come whole from the drop.
        if (GetSignalFileVersion(path.toStdString()) == 0)
            continue;  // already reported
        if (system->AddDroppedFile(path, display))
            ++added;
        else
            qx::ui::messageBox(static_cast<std::int32_t>(IDS_CANNOT_LOAD_CHANNEL));
    }
    // The traces are arranged once after the whole drop, and only if at least one file was added.
    // A file that fails doesn't stop the ones after it.
    if (added > 0)
        display->runCommand(32935);  // arrange the traces
}

void QxMainFrame::closeEvent(QCloseEvent* e)
{
    ++m_closePasses;
    // A close can take several passes through this handler. The flag limits the closing dialog and
    // the saving of the configuration to the first, before any system is told to quit.
    if (!m_closingStarted) {
        m_closingStarted = true;
        if (m_services.showClosingDialog)
            m_services.showClosingDialog();
        // Both demo modes leave the stored configuration alone, since m_demo is true in each.
        if (!m_demo && m_services.saveLastConfiguration)
            m_services.saveLastConfiguration();
    }
    for (const auto& t : docTemplates()) {
        for (qx::ui::Document* d : t->documents()) {
            auto* sys = dynamic_cast<IQxFrameSystem*>(d);
            if (!sys)
                continue;
            sys->SignalQuit();
            // The wait is short so the window doesn't freeze. If the thread is still running, this
            // close is refused and a new one is queued, which lets pending events run before the
            // next pass. Systems already finished are signalled and checked again on that pass, so
            // both calls must bear repetition.
            if (!sys->WaitForRefreshThreadEnd(std::chrono::milliseconds(200))) {
                e->ignore();
                QTimer::singleShot(0, this, [this] { close(); });
                return;
            }
            // Reached only once this system's refresh thread has ended. Clearing the flag leaves
            // the document with nothing marked as unsaved when the frame goes.
            d->setModified(false);
        }
    }
    e->accept();
}
