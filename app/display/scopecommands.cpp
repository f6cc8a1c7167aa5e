// QxDisplay: commands and their states, the cursor readouts, the three
// context menus (display, trace, cursor), the channel items of the menus,
// the update hints and Send To.
#include <QAction>
#include <QActionGroup>
#include <QMdiArea>
#include <QMenu>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/core/helpers.h"
#include "app/display/childframe.h"
#include "app/display/leftbar.h"
#include "app/display/scopedisplay.h"
#include "app/display/sendtomenu.h"
#include "app/display/statusbar.h"
#include "app/display/trace.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/modelsinks.h"
#include "app/model/sendto.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/res/commandids.h"
#include "app/res/resource_ids.h"
#include "platform/shell/sendto.h"
#include "platform/text/text.h"
#include "platform/ui/command.h"
#include "platform/ui/mdi.h"
#include "platform/ui/popupmenu.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"

using qx::ui::CmdUI;

namespace {

// With check left at -1 the item is a plain one; 0 makes it checkable and unchecked, 1 checkable
// and checked. The action is returned so that callers can change its text or insert other items
// before it.
QAction* AddItem(QMenu& menu, const char* text, std::uint32_t id, bool enabled = true, int check = -1)
{
    QAction* a = qx::ui::addMenuCommand(menu, QString::fromLatin1(text), id);
    a->setEnabled(enabled);
    if (check >= 0) {
        a->setCheckable(true);
        a->setChecked(check != 0);
    }
    return a;
}

// Two items shown with a radio mark, the first or the second checked.
void MakeRadio(QMenu& menu, QAction* first, QAction* second, bool firstOn)
{
    // The group is a child of the menu and is deleted with it. Being exclusive, it clears one
    // item's mark when the other is checked.
    auto* group = new QActionGroup(&menu);
    group->setExclusive(true);
    for (QAction* a : {first, second}) {
        a->setCheckable(true);
        group->addAction(a);
    }
    (firstOn ? first : second)->setChecked(true);
}

// Send To's messages.
constexpr const char* kSendToNotSaved = "The channel could not be sent: its file could not be written (%s).";
constexpr const char* kSendToNotStarted = "\"%s\" could not be started: %s.";

}  // namespace

// ---------------------------------------------------------------------------
// Command table
// ---------------------------------------------------------------------------

void QxDisplay::RegisterCommands()
{
    // Zoom and the time window.
    addCommand(kCmdZoomIn, [this] { SetMouseMode(kModeZoomIn); });
    addCommand(kCmdZoomOut, [this] { SetMouseMode(kModeZoomOut); });
    // Rubber-band mode counts as zooming in here, so the Zoom In button keeps its mark while a
    // band is drawn.
    addUpdate(kCmdZoomIn, [this](CmdUI& ui) {
        ui.enable(!IsInEditMode());
        ui.setCheck(GetMouseMode() == kModeZoomIn || GetMouseMode() == kModeRubberBand ? 1 : 0);
    });
    addUpdate(kCmdZoomOut, [this](CmdUI& ui) {
        ui.enable(!IsInEditMode());
        ui.setCheck(GetMouseMode() == kModeZoomOut ? 1 : 0);
    });
    for (const std::uint32_t id : {kCmdTriggerLeftAlign, kCmdTriggerCenterAlign, kCmdTriggerRightAlign}) {
        addCommand(id, [this, id] { m_time.AlignTrigger(id); });
        addUpdate(id, [this, id](CmdUI& ui) {
            // The check mark is worked out from the time window, not stored. A time base value of
            // 100 over 10 divisions gives a duration of 1000, so the start times for left, centre
            // and right are 0, -500 and -1000. The comparison is exact: at any other start time
            // none of the three is checked.
            const double duration = static_cast<double>(m_time.TimeBase().GetValue()) * GetHorizontalDivisions();
            const double wanted = id == kCmdTriggerLeftAlign     ? 0.0
                                  : id == kCmdTriggerCenterAlign ? -duration / 2.0
                                                                 : -duration;
            ui.enable(!IsInEditMode());
            ui.setCheck(m_time.GetStartTime() == wanted ? 1 : 0);
        });
    }

    // Cursors and their readouts.
    m_cursors.RegisterCommands(*this);
    // m_cursorMenu is 0 or 1 after a cursor's menu was opened and -1 otherwise, so without such a
    // menu this command changes no cursor. It is set back to -1 so that a later command does not
    // act on the same cursor again.
    addCommand(kCmdCursorHide, [this] {
        if (m_cursorMenu == 0 || m_cursorMenu == 1)
            GetCursor(m_cursorMenu).Show(false);
        m_cursorMenu = -1;
        update();
    });
    // Unlike Hide, this takes the cursor off its trace and does not touch whether it is shown.
    addCommand(kCmdCursorNone, [this] {
        if (m_cursorMenu == 0 || m_cursorMenu == 1)
            GetCursor(m_cursorMenu).SetTrace(nullptr);
        m_cursorMenu = -1;
        update();
    });
    // The command trace's channel.
    addCommand(kCmdChannelColor, [this] { ChooseChannelColor(); });
    // Toggles the requested inversion, the same value BuildTraceMenu shows as the check mark, so
    // the menu and the command agree before the next capture.
    addCommand(kCmdInvert, [this] {
        if (QxChannel* c = CommandChannel()) {
            c->SetInvert(!c->IsInvertRequested());
            c->UpdatePropertyBar();
        }
    });
    // The codes are 2 for AC and 1 for DC, as GetInputChoices and the radio marks in
    // BuildTraceMenu expect them. The capture with an initialiser copies the value into the
    // handler, because C++17 does not allow a structured binding to be captured directly.
    for (const auto& [id, coupling] : {std::pair{kCmdCouplingAc, 2}, std::pair{kCmdCouplingDc, 1}})
        addCommand(id, [this, coupling = coupling] {
            if (QxChannel* c = CommandChannel()) {
                c->SetCoupling(static_cast<std::uint16_t>(coupling));
                c->UpdatePropertyBar();
            }
        });
    // 16 stands for 50 Ohm and 0 for 1 MOhm; GetInputChoices and the Impedance submenu test for 16
    // in the same way.
    for (const auto& [id, impedance] : {std::pair{kCmdImpedance50, 16}, std::pair{kCmdImpedance1M, 0}})
        addCommand(id, [this, impedance = impedance] {
            if (QxChannel* c = CommandChannel()) {
                c->SetImpedance(static_cast<std::uint16_t>(impedance));
                c->UpdatePropertyBar();
            }
        });
    addCommand(kCmdDisplayTimeStamp, [this] {
        if (m_commandTrace)
            m_commandTrace->SetShowTimeStamps(!m_commandTrace->GetShowTimeStamps());
        update();
    });
    addCommand(kCmdReferenceLines, [this] {
        if (m_commandTrace)
            m_commandTrace->SetShowReferenceLines(!m_commandTrace->GetShowReferenceLines());
        update();
    });
    addCommand(kCmdSaveChannel, [this] {
        if (QxSystem* s = GetSystem())
            s->SaveChannel(CommandChannel());
    });
    addCommand(kCmdHideTrace, [this] {
        if (m_commandTrace)
            HideTrace(m_commandTrace);
        UpdateChannelList();
        update();
    });
    // The display menu already disables this item in a decimated window; the test here covers the
    // command when it arrives by another way, and tells the user why nothing is loaded.
    addCommand(kCmdLoadChannel, [this] {
        if (GetViewKind() == QxViewKind::DecimatedDisplay) {
            qx::ui::messageBox(static_cast<std::int32_t>(IDS_LOAD_NEEDS_NORMAL_WINDOW));
            return;
        }
        if (QxSystem* s = GetSystem())
            s->LoadChannels();
    });

    // The screen.
    addCommand(kCmdArrangeChannels, [this] { OnArrangeChannels(); });
    // Arranging needs at least one visible trace, the same condition BuildDisplayMenu applies to
    // its own item.
    addUpdate(kCmdArrangeChannels, [this](CmdUI& ui) {
        const bool any = std::any_of(m_traces.begin(), m_traces.end(), [](const auto& t) { return t->IsVisible(); });
        ui.enable(!IsInEditMode() && any);
    });
    // The grid state is switched before the background is drawn again, so that the new background
    // already has it; update() then brings it to the screen.
    addCommand(kCmdGrid, [this] {
        SetGridOn(!IsGridOn());
        DrawBackground(nullptr);
        UpdateSettingsPage();
        update();
    });
    addCommand(kCmdTriggerLine, [this] {
        SetTriggerLines(!m_triggerLines);
        UpdateSettingsPage();
    });
    addCommand(kCmdZeroLine, [this] {
        SetZeroLines(!m_zeroLines);
        UpdateSettingsPage();
    });
    addUpdate(kCmdGrid, [this](CmdUI& ui) {
        ui.enable(true);
        ui.setCheck(IsGridOn() ? 1 : 0);
    });
    addUpdate(kCmdTriggerLine, [this](CmdUI& ui) {
        ui.enable(true);
        ui.setCheck(m_triggerLines ? 1 : 0);
    });
    addUpdate(kCmdZeroLine, [this](CmdUI& ui) {
        ui.enable(true);
        ui.setCheck(m_zeroLines ? 1 : 0);
    });
    addCommand(kCmdBackgroundColor, [this] { ChooseColor(BackgroundColor); });
    addCommand(kCmdGridColor, [this] { ChooseColor(GridColor); });
    addCommand(kCmdOverdrawMode, [this] { OnOverdrawMode(); });
    // The mark stands for a persistence of exactly -1, the value OnOverdrawMode sets to switch
    // overdraw on.
    addUpdate(kCmdOverdrawMode, [this](CmdUI& ui) {
        ui.enable(!IsGeneratorSystem());
        ui.setCheck(GetPersistence() == -1 ? 1 : 0);
    });
    addCommand(kCmdEraseDisplay, [this] { OnEraseDisplay(); });
    // A persistence of 0 keeps nothing to erase, so the command is disabled then, as it is for a
    // generator system.
    addUpdate(kCmdEraseDisplay, [this](CmdUI& ui) { ui.enable(!IsGeneratorSystem() && GetPersistence() != 0); });

    // The record player.
    addCommand(kCmdRunPlayer, [this] { m_player.SetMode(QxRecordPlayer::kRun); });
    addCommand(kCmdContinuousPlay, [this] { m_player.SetMode(QxRecordPlayer::kContinuous); });
    addCommand(kCmdPausePlayer, [this] { m_player.SetMode(QxRecordPlayer::kStopped); });
    // The refresh is run directly after the step, whereas the player posts it to the event queue.
    addCommand(kCmdNextRecord, [this] {
        StepAllRecords(true);
        runCommand(kCmdRefreshRecords);
    });
    addCommand(kCmdPreviousRecord, [this] {
        StepAllRecords(false);
        runCommand(kCmdRefreshRecords);
    });
    addCommand(kCmdAlignRecords, [this] { m_player.AlignAllRecords(); });
    addCommand(kCmdRefreshRecords, [this] {
        if (IQxMainFrameSink* main = MainFrameSink())
            main->RefreshChannelsBar();
        update();
        InvalidateLeftBar();
    });
    // Builds the state handler for one of the three player buttons. The modes exclude each other,
    // so at most one button is checked; when the player is stopped, that is Pause.
    const auto playerRule = [this](std::int32_t mode) {
        return [this, mode](CmdUI& ui) {
            // Edit mode disables all three buttons. A decimated display disables Run and
            // Continuous, while Pause goes on to the tests below.
            if (IsInEditMode() || (mode != QxRecordPlayer::kStopped && GetViewKind() == QxViewKind::DecimatedDisplay)) {
                ui.enable(false);
                return;
            }
            if (!HasMultiRecordTrace()) {
                ui.enable(false);
                ui.setCheck(0);
                return;
            }
            ui.enable(!IsCardContinuousOrBusy());
            ui.setCheck(m_player.GetMode() == mode ? 1 : 0);
        };
    };
    addUpdate(kCmdRunPlayer, playerRule(QxRecordPlayer::kRun));
    addUpdate(kCmdContinuousPlay, playerRule(QxRecordPlayer::kContinuous));
    addUpdate(kCmdPausePlayer, playerRule(QxRecordPlayer::kStopped));
    for (const std::uint32_t id : {kCmdNextRecord, kCmdPreviousRecord, kCmdAlignRecords})
        addUpdate(id, [this](CmdUI& ui) {
            ui.enable(!IsInEditMode() && HasMultiRecordTrace());
            ui.setCheck(0);
        });

    // Menu items.
    addCommandRange(kCmdChannelItemFirst, kCmdChannelItemLast, [this](std::uint32_t id) { OnChannelItem(id); });
    addCommandRange(kCmdSendToFirst, kCmdSendToLast, [this](std::uint32_t id) { OnSendTo(id); });
}

// Null when no trace was picked or the trace has no channel, so handlers that use the channel
// themselves test it first.
QxChannel* QxDisplay::CommandChannel() const { return m_commandTrace ? m_commandTrace->GetChannel() : nullptr; }

void QxDisplay::ChooseChannelColor()
{
    // The command trace's channel; without one (the command came from the
    // main window) the system's selected channel, as the main window does.
    const auto target = [this]() -> QxChannel* {
        if (QxChannel* c = CommandChannel())
            return c;
        return GetSystem() ? GetSystem()->GetSelectedChannel() : nullptr;
    };
    QxChannel* c = target();
    IQxSystemUiSink* ui = SystemUi();
    if (!c || !ui)
        return;
    // The colour dialog can process events, so this view may be deleted before it returns. self
    // has to be tested before target(), which reads the view's members.
    const QPointer<QxDisplay> self(this);
    const std::uint32_t initial = c->GetColor();
    const std::optional<std::uint32_t> chosen = ui->ChooseColor(initial);
    // The channel is looked up again after the dialog: it may have gone.
    if (!self || target() != c)
        return;
    // An empty result means that no colour was picked, and the channel keeps its own.
    if (chosen)
        c->SetColor(*chosen, true);
}

void QxDisplay::OnOverdrawMode()
{
    // Any persistence other than 0 is switched off, and 0 becomes -1. The background is drawn
    // again only on switching off, after the new value is set.
    if (GetPersistence() != 0) {
        SetPersistence(0);
        DrawBackground(nullptr);
    } else {
        SetPersistence(-1);
    }
    UpdateSettingsPage();
    update();
}

void QxDisplay::OnEraseDisplay()
{
    InvalidateBackground();
    // repaint() paints at once, while update() would leave the erasing to a later paint event.
    repaint();
}

// ---------------------------------------------------------------------------
// Context menus
// ---------------------------------------------------------------------------

std::vector<QxTrace*> QxDisplay::MenuTraces(bool visibleOnly) const
{
    // The position in this list is what a channel item's command id encodes, so the menu builders
    // and OnChannelItem must call this with the same filter. The order is that of the system's
    // channels, not that of m_traces. Channels without a trace here and inactive channels are left
    // out.
    std::vector<QxTrace*> out;
    const QxSystem* system = GetSystem();
    if (!system)
        return out;
    for (std::int32_t i = 0; i < system->GetChannelCount(); ++i) {
        QxChannel* c = system->GetChannelAt(i);
        QxTrace* t = c ? FindTrace(c) : nullptr;
        if (!t || !c->IsActive() || (visibleOnly && !t->IsVisible()))
            continue;
        out.push_back(t);
        // Stops when every id of the range is in use. For a range from 100 to 109 the difference
        // is 9, so the loop ends once the list holds 10 traces and the last one gets id 109.
        if (out.size() > kCmdChannelItemLast - kCmdChannelItemFirst)
            break;
    }
    return out;
}

// Lists None, the visible traces and Hide for one cursor. The marks work as a choice of one:
// either None or the trace the cursor sits on is checked.
std::unique_ptr<QMenu> QxDisplay::BuildCursorMenu(std::int32_t cursor)
{
    auto menu = std::make_unique<QMenu>();
    const QxGraphicCursor& c = GetCursor(cursor);
    QAction* none = AddItem(*menu, "&None", kCmdCursorNone, true, c.GetTrace() == nullptr ? 1 : 0);
    (void)none;
    std::uint32_t k = 0;
    // Only visible traces are offered. OnChannelItem applies the same filter when m_cursorMenu is
    // 0 or 1, so OnContextMenu has to set that member before the menu is used.
    for (QxTrace* t : MenuTraces(true)) {
        QAction* a =
            qx::ui::addMenuCommand(*menu, QString::fromStdString(t->GetChannelName(false)), kCmdChannelItemFirst + k++);
        a->setCheckable(true);
        a->setChecked(c.GetTrace() == t);
    }
    AddItem(*menu, "&Hide", kCmdCursorHide);
    return menu;
}

// Tells which of the two input settings can be changed while the other one stays as it is. In the
// mask, even bits are combinations with DC and odd bits those with AC; 0x0F0F covers 1 MOhm and
// 0xF0F0 covers 50 Ohm.
QxDisplay::InputChoices QxDisplay::GetInputChoices(std::uint32_t word, std::uint16_t coupling, std::uint16_t impedance)
{
    const std::uint32_t atImpedance = word & (impedance == 16 ? 0xF0F0u : 0x0F0Fu);
    const std::uint32_t atCoupling = word & (coupling == 1 ? 0x55555555u : 0xAAAAAAAAu);
    InputChoices out;
    // Example with DC (1) and 1 MOhm (0): the word 0x13 gives atImpedance 0x03, which has an even
    // and an odd bit, so coupling is a choice; atCoupling is 0x11, with a bit in both halves, so
    // impedance is one too. For the word 0x03 atCoupling is 0x01 and only coupling can be chosen.
    out.couplings = (atImpedance & 0xAAAAAAAAu) && (atImpedance & 0x55555555u);
    out.impedances = (atCoupling & 0x0F0Fu) && (atCoupling & 0xF0F0u);
    return out;
}

// Builds the menu of one trace, which must have a channel, as the channel is read from the start.
// Items stay in the menu but are disabled when they do not apply, while Send To, Coupling,
// Impedance and the time stamp item are left out altogether.
std::unique_ptr<QMenu> QxDisplay::BuildTraceMenu(QxTrace& trace)
{
    auto menu = std::make_unique<QMenu>();
    QxChannel* c = trace.GetChannel();
    QxSystem* system = GetSystem();
    const bool edit = IsInEditMode();
    // Zoom channels count as card channels here: they cannot be deleted from this menu, and they
    // may get the input submenus.
    const bool card = c->GetType() == kQxChannelCard || c->GetType() == kQxChannelZoom;
    IDirectQuillscanControl* control = c->GetCard() ? c->GetCard()->GetControl() : nullptr;

    AddItem(*menu, "&Save Channel...", kCmdSaveChannel);
    menu->addSeparator();
    AddItem(*menu, "&Hide", kCmdHideTrace, !edit);
    const bool deletable = !edit && !card && system && system->CanDeleteChannel(c);
    AddItem(*menu, "D&elete channel", kCmdDeleteChannel, deletable);
    menu->addSeparator();
    // Send To (position 5): the user's targets, or no submenu at all.
    QMenu* sendTo = menu->addMenu(QStringLiteral("Send &To"));
    QAction* sendToSeparator = menu->addSeparator();
    // A Send To command id carries just the position of the target, so the channel is kept here
    // for OnSendTo.
    m_sendToChannel = c;
    BuildSendToMenu(*sendTo, QxApp().sendToList);
    // An empty submenu is taken out together with its separator, since otherwise two separators
    // would follow each other.
    if (sendTo->actions().isEmpty()) {
        menu->removeAction(sendTo->menuAction());
        menu->removeAction(sendToSeparator);
        sendToSeparator = nullptr;
    }
    // Inversion is a setting of the card's input: a card channel shows it as
    // last set (the data follow at the next capture); a channel without one
    // (a file, math or generator channel) shows the inversion its data were
    // captured with, and cannot change it.
    const bool invertible = c->GetCard() && c->GetCard()->GetControl();
    QAction* invert = AddItem(*menu, "&Invert", kCmdInvert, invertible, c->IsInvertRequested() ? 1 : 0);
    AddItem(*menu, "&Reference Lines", kCmdReferenceLines, true, trace.GetShowReferenceLines() ? 1 : 0);
    AddItem(*menu, "C&olor...", kCmdChannelColor);
    menu->addSeparator();
    // Edit needs a generator system outside continuous capture.
    const bool editable = IsGeneratorSystem() && !(control && control->GetContinuousMode());
    AddItem(*menu, "&Edit", kCmdEdit, editable, edit ? 1 : 0);

    if (card && !edit) {
        // The submenus appear for settings that really offer two values; an input with one
        // coupling and one impedance gets neither, nor the separator.
        const auto [couplings, impedances] = GetInputChoices(c->GetAllowedMasks(), c->GetCoupling(), c->GetImpedance());
        if ((couplings || impedances) && !m_zoomDisplay) {
            // After Send To (or where it would stand), with a separator.
            QAction* before = invert;
            if (couplings) {
                auto* sub = new QMenu(QStringLiteral("&Coupling"), menu.get());
                QAction* ac = qx::ui::addMenuCommand(*sub, QStringLiteral("AC"), kCmdCouplingAc);
                QAction* dc = qx::ui::addMenuCommand(*sub, QStringLiteral("DC"), kCmdCouplingDc);
                MakeRadio(*sub, ac, dc, c->GetCoupling() == 2);
                menu->insertMenu(before, sub);
            }
            if (impedances) {
                auto* sub = new QMenu(QStringLiteral("I&mpedance"), menu.get());
                QAction* fifty = qx::ui::addMenuCommand(*sub, QStringLiteral("50 Ohm"), kCmdImpedance50);
                QAction* mega = qx::ui::addMenuCommand(*sub, QStringLiteral("1 MOhm"), kCmdImpedance1M);
                MakeRadio(*sub, fifty, mega, c->GetImpedance() == 16);
                menu->insertMenu(before, sub);
            }
            // Everything is inserted before Invert, so the calls appear in the order they are
            // made: Coupling, Impedance, the separator, then Invert.
            menu->insertSeparator(before);
        }
        if (control && control->HasTimeStampBoard()) {
            // The item is added with an empty text and named afterwards, because AddItem takes a
            // Latin-1 literal while this title comes from the string resources as a QString.
            menu->addSeparator();
            AddItem(*menu, "", kCmdDisplayTimeStamp, true, trace.GetShowTimeStamps() ? 1 : 0)
                ->setText(qx::ui::loadQString(IDS_TIME_STAMP));
        }
    }
    return menu;
}

std::unique_ptr<QMenu> QxDisplay::BuildDisplayMenu()
{
    auto menu = std::make_unique<QMenu>();
    const bool edit = IsInEditMode();
    const bool decimated = GetViewKind() == QxViewKind::DecimatedDisplay;
    // Enabled here by mode and window kind; outside edit mode it is disabled again further down if
    // the display has no channel to list.
    QAction* newMath = AddItem(*menu, "&New math channel...", kCmdNewMathChannel, !edit && !decimated);
    AddItem(*menu, "&Load Channel...", kCmdLoadChannel, !edit && !decimated);
    menu->addSeparator();
    const bool anyVisible = std::any_of(m_traces.begin(), m_traces.end(), [](const auto& t) { return t->IsVisible(); });
    AddItem(*menu, "&Arrange Traces", kCmdArrangeChannels, !edit && anyVisible);
    menu->addSeparator();
    if (!edit) {
        // From position 5: the channels shown here, checked while visible.
        const std::vector<QxTrace*> traces = MenuTraces(false);
        // Hidden traces are listed too, so that they can be brought back. The ids count from the
        // first channel item just as in the cursor menu, and OnChannelItem tells the two menus
        // apart by m_cursorMenu.
        std::uint32_t k = 0;
        for (QxTrace* t : traces) {
            QAction* a = qx::ui::addMenuCommand(*menu, QString::fromStdString(t->GetChannelName(false)),
                                                kCmdChannelItemFirst + k++);
            a->setCheckable(true);
            a->setChecked(t->IsVisible());
        }
        if (!traces.empty())
            menu->addSeparator();
        else
            newMath->setEnabled(false);
    }
    AddItem(*menu, "&Grid", kCmdGrid, true, IsGridOn() ? 1 : 0);
    AddItem(*menu, "&Zero Line", kCmdZeroLine, true, m_zeroLines ? 1 : 0);
    AddItem(*menu, "&Trigger Line", kCmdTriggerLine, true, m_triggerLines ? 1 : 0);
    menu->addSeparator();
    QxChildFrm* frame = GetChildFrame();
    // isHidden() reports whether the bar itself was hidden. isVisible() would also be false while
    // the frame around it is not shown, and the mark would be lost.
    const bool leftBar = frame && frame->LeftBar() && !frame->LeftBar()->isHidden();
    const bool statusBar = frame && frame->StatusBar() && !frame->StatusBar()->isHidden();
    AddItem(*menu, "L&eft Bar", kCmdLeftBar, frame && frame->LeftBar(), leftBar ? 1 : 0);
    AddItem(*menu, "Status &Bar", kCmdStatusBar, frame && frame->StatusBar(), statusBar ? 1 : 0);
    menu->addSeparator();
    QMenu* colour = menu->addMenu(QStringLiteral("Color"));
    AddItem(*colour, "Background...", kCmdBackgroundColor);
    AddItem(*colour, "Grid...", kCmdGridColor);
    menu->addSeparator();
    const IQxMainFrameSink* main = MainFrameSink();
    AddItem(*menu, "F&ull Screen", kCmdFullScreen, true, main && main->IsFullScreen() ? 1 : 0);
    if (edit)
        AppendEditMenu(*menu);
    return menu;
}

void QxDisplay::OnContextMenu(std::int32_t x, std::int32_t y)
{
    // No menu opens while a mouse mode such as zooming is active.
    if (GetMouseMode() != kModeNone)
        return;
    const Hit hit = HitTest(x, y);
    // In edit mode a click on an edit marker or a sample opens no menu.
    if (IsInEditMode() && (hit.code == kHitEditMarker || hit.code == kHitEditSample))
        return;
    std::unique_ptr<QMenu> menu;
    // A cursor under the mouse wins over the highlighted trace, and that wins over the display
    // itself. The branches also set m_cursorMenu, which decides whether a channel item moves a
    // cursor or shows and hides a trace.
    if (hit.code == kHitCursor) {
        m_cursorMenu = hit.cursor;
        menu = BuildCursorMenu(hit.cursor);
    } else if (m_highlighted) {
        m_cursorMenu = -1;
        // Kept after the menu has closed: the handlers in RegisterCommands find their trace
        // through this member.
        m_commandTrace = m_highlighted;
        menu = BuildTraceMenu(*m_highlighted);
    } else {
        m_cursorMenu = -1;
        menu = BuildDisplayMenu();
    }
    // The menu runs its own event loop, in which this view may be deleted, so no member is touched
    // before the pointer is tested.
    const QPointer<QxDisplay> self(this);
    const std::uint32_t chosen = qx::ui::popupMenu(*menu, mapToGlobal(QPoint(x, y)), qx::ui::MenuAlign::Right);
    if (!self)
        return;
    update();
    // 0 means that the menu was dismissed. The cursor is forgotten, so that a later command does
    // not take it for the chosen one.
    if (chosen == 0) {
        m_cursorMenu = -1;
        return;
    }
    // The chosen command goes the way of every command of the view: the
    // view, its document, its frame, the main window, the application.
    qx::ui::ChildFrame* frame = GetChildFrame();
    // The window around the MDI area is a QWidget; the dynamic_cast finds its command target side
    // and gives null when it has none or when the frame is missing.
    auto* main =
        frame ? dynamic_cast<qx::ui::CmdTarget*>(frame->mdiArea() ? frame->mdiArea()->window() : nullptr) : nullptr;
    qx::ui::CmdTarget* const route[] = {this, document(), frame, main, qx::ui::appTarget()};
    qx::ui::routeCommand(route, chosen);
}

void QxDisplay::OnChannelItem(std::uint32_t id)
{
    const std::uint32_t k = id - kCmdChannelItemFirst;
    const bool cursorMenu = m_cursorMenu == 0 || m_cursorMenu == 1;
    // Counted again with the filter the menu was built with.
    const std::vector<QxTrace*> traces = MenuTraces(cursorMenu);
    // Channels may have gone since the menu was built, so a position past the end of the list is
    // dropped.
    if (k >= traces.size()) {
        m_cursorMenu = -1;
        return;
    }
    QxTrace* t = traces[k];
    // From the display menu an item toggles its trace and the channel list follows. From a cursor
    // menu it puts the cursor on the trace, and the cursor choice is used up.
    if (!cursorMenu) {
        if (t->GetActiveFlag())
            HideTrace(t);
        else
            ShowTrace(t);
        UpdateChannelList();
    } else {
        GetCursor(m_cursorMenu).SetTrace(t);
        m_cursorMenu = -1;
    }
    update();
}

// ---------------------------------------------------------------------------
// Update hints
// ---------------------------------------------------------------------------

void QxDisplay::onActivateView(bool active)
{
    // Reported on activation only; losing the activation sends nothing.
    if (active)
        if (IQxSystemUiSink* ui = SystemUi())
            ui->ShowView(this);
}

void QxDisplay::onUpdate(qx::ui::View* sender, std::intptr_t hint, void* object)
{
    // The object arrives as void*, so senders must pass a QxObject pointer: it is cast back to
    // that type first, and the dynamic_cast then gives null for anything but a channel.
    QxChannel* channel = object ? dynamic_cast<QxChannel*>(static_cast<QxObject*>(object)) : nullptr;
    // Redrawing the left bar is the default, also for unknown hints. Cases that do not need it
    // clear the flag.
    bool leftBar = true;
    switch (hint) {
        case SystemViewHint::kSystemRestored:
            update();
            break;
        case SystemViewHint::kChannelAdded:
            // The second argument is true when the update has no sending view.
            if (channel)
                AddChannelTrace(channel, sender == nullptr);
            leftBar = false;
            break;
        case SystemViewHint::kChannelRemoved:
            if (channel)
                RemoveTrace(channel);
            leftBar = false;
            break;
        case SystemViewHint::kCardModeChanged:
            UpdateChannelList();
            update();
            break;
        case SystemViewHint::kAcquisitionModeChanged:
            // Without a card the hint changes nothing here. With one, the player is stopped before
            // the card page shows its switch.
            if (QxSystem* s = GetSystem(); s && s->GetCard()) {
                m_player.Stop();
                if (IQxCardPage* page = s->GetCardPage())
                    page->ShowDsoSwitch();
            }
            break;
        case SystemViewHint::kChannelRenamed:
            UpdateChannelList();
            break;
        case SystemViewHint::kChannelColorChanged:
            update();
            break;
        case SystemViewHint::kTriggerDepthPageChanged:
            // AlignAllRecords ends with the refresh command, whose handler redraws the left bar
            // already, so the flag is cleared.
            m_player.AlignAllRecords();
            leftBar = false;
            break;
        case SystemViewHint::kToolTipsChanged:
            SetTooltipsEnabled(QxApp().showToolTips);
            leftBar = false;
            break;
        case SystemViewHint::kChannelDataEdited:
            if (IQxSystemUiSink* ui = SystemUi(); ui && channel)
                ui->ShowFreehandNotice(channel);
            leftBar = false;
            break;
        // Both hints share one branch: the page's super resolution is disabled when the decimated
        // view goes on and enabled when it goes off.
        case SystemViewHint::kDecimatedViewOn:
        case SystemViewHint::kDecimatedViewOff:
            if (QxSystem* s = GetSystem())
                if (IQxCardPage* page = s->GetCardPage())
                    page->EnableSuperRes(hint == SystemViewHint::kDecimatedViewOff);
            break;
        default:
            break;
    }
    // A channel's activity follows its card's settings and mode: whatever
    // the change, the shown buffers are told again (nothing happens when
    // they are the same).
    PublishShownBuffers();
    if (leftBar)
        InvalidateLeftBar();
}

// ---------------------------------------------------------------------------
// Send To
// ---------------------------------------------------------------------------

void QxDisplay::OnSendTo(std::uint32_t command)
{
    QxChannel* channel = m_sendToChannel;
    if (!channel || command < kCmdSendToFirst || command >= kCmdSendToLast)
        return;
    // The entry the menu showed: the list is kept for the whole run.
    const int index = static_cast<int>(command - kCmdSendToFirst);
    const QxSendToList& list = QxApp().sendToList;
    std::string program, workingFolder;
    // A position without a target path ends the command here, before any file is written.
    if (!list.GetTargetPath(index, program))
        return;
    list.GetWorkingDirectory(index, workingFolder);
    const auto fail = [](const std::string& text) { qx::ui::messageBox(QString::fromStdString(text)); };

    // The channel's file: written under a name of its own in the private
    // folder (ending in ".sig", which the writer keeps), then renamed into
    // place, so a program still reading an earlier copy never meets a
    // half-written file.
    const std::filesystem::path folder = QxSendToFileFolder();
    if (folder.empty()) {
        fail(qx::format(kSendToNotSaved, "no temporary folder"));
        return;
    }
    const std::string fileName = qx::sendToFileName(channel->GetDisplayName(false));
    const std::filesystem::path file = folder / fileName;
    // The counter gives each send of this run its own partial name, such as "~part1.sig" and then
    // "~part2.sig".
    static std::uint64_t parts = 0;
    // "~" never occurs in a channel's file name: the two never meet.
    const std::filesystem::path partial = folder / ("~part" + std::to_string(++parts) + ".sig");
    std::error_code ec;
    QxChannelSaveRequest request;
    request.fileName = partial.string();
    // A result of 0 is a failed save; whatever was written of the partial file is removed.
    if (channel->SaveToFile(request) == 0) {
        std::filesystem::remove(partial, ec);
        return;  // the save told the user already
    }
    std::filesystem::rename(partial, file, ec);
    if (ec) {
        // The text is taken before the clean-up, because remove() reuses ec and would overwrite
        // the reason for the failed rename.
        const std::string why = ec.message();
        std::filesystem::remove(partial, ec);
        fail(qx::format(kSendToNotSaved, why));
        return;
    }

    // The path is compared without letter case; it is used as given.
    const std::string lower = qx::asciiToLower(program);
    // Drops the four characters of ".sig": "Ch1.sig" becomes "Ch1". The file name must therefore
    // end in that extension.
    const std::string stem = fileName.substr(0, fileName.size() - 4);
    // Copies over an existing file of the same name. An error is reported to the user, and the
    // file in the private folder stays.
    const auto copyTo = [&](const std::filesystem::path& destination) {
        std::error_code copyError;
        std::filesystem::copy_file(file, destination, std::filesystem::copy_options::overwrite_existing, copyError);
        if (copyError)
            fail(copyError.message());
    };
    // This target is a drive, not a program. Its path ends in a backslash, so plain joining is
    // enough: "a:\" and "Ch1" give "a:\Ch1.sig".
    if (lower == "a:\\") {
        copyTo(std::filesystem::path(program + stem + ".sig"));
        return;
    }
    // A path with this text anywhere in it is taken as a folder to copy into, so the separator is
    // added by the path operator.
    if (lower.find("my briefcase") != std::string::npos) {
        copyTo(std::filesystem::path(program) / (stem + ".sig"));
        return;
    }
    // The target starts from an argument vector in its working folder; the
    // file is its one argument. A target that does not start leaves no file.
    IQxSystemUiSink* ui = SystemUi();
    std::string error;
    // Without a system sink nothing can be started, which is reported like a failed start. After a
    // successful start the file is kept, because the program may open it at any later time.
    if (!ui || !ui->StartProcess(program, {file.string()}, workingFolder, &error)) {
        std::filesystem::remove(file, ec);
        fail(qx::format(kSendToNotStarted, program, error.empty() ? std::string("it could not be run") : error));
    }
}
