// The system document: channels, cards, acquisition commands, command
// states, views. The display-refresh thread is in systemrefresh.cpp.
#include "app/model/system.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cassert>
#include <optional>
#include <utility>

#include "app/core/settings.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/displayrefresh.h"
#include "app/model/redrawproxy.h"
#include "app/model/systemsinks.h"
#include "app/model/systemview.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/signals/cutpaste.h"
#include "hardware/include/tarncontrol.h"
#include "platform/ui/guithread.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"
#include "platform/usermsg/usermsg.h"

namespace {

// The same 32 bits as -1, which StartContinuous treats as a card without a trigger timeout.
constexpr std::uint32_t kNoTimeout = 0xFFFFFFFFu;

QxObject* AsObject(QxChannel* channel) { return channel; }

}  // namespace

// ---------------------------------------------------------------------------
// Command-state rules
// ---------------------------------------------------------------------------

QxSystemCommandState QxSystemCommandStateOf(std::uint32_t command, const QxSystemCommandInputs& in, bool* known)
{
    namespace C = QxSystemCommand;
    // Set up front, so that only the default case has to correct it.
    if (known)
        *known = true;
    // Shared by Continuous, One Shot and Stop: either kind of card will do, but a display in edit
    // mode disables all three.
    const bool acquisition = !in.editMode && (in.hasCard || in.hasGenCard);
    switch (command) {
        case C::kContinuous:
            return {acquisition, (in.continuous || in.generating) ? 1 : 0};
        case C::kOneShot:
            return {acquisition, (in.busy && !in.continuous) ? 1 : 0};
        case C::kStop:
            // Not checked beside Continuous while the generator card
            // generates.
            return {acquisition, (!in.busy && !in.continuous && !in.generating) ? 1 : 0};
        case C::kAbort:
            // A check of -1 means the command has no check mark; UpdateCommand then leaves the
            // mark alone.
            return {in.hasCard && !in.editMode && (in.continuous || in.busy || in.transferring), -1};
        case C::kForceTrigger:
            // A generator card can be triggered whenever no display is in edit mode; a capture
            // card only while a capture runs.
            return {!in.editMode && (in.hasGenCard || (in.hasCard && (in.busy || in.continuous))), -1};
        case C::kScopeMode:
            return {!in.editMode && !(in.hasGenCard && in.scopeCommandDisabled) && !in.decimatedDisplayOpen,
                    in.scopeMode ? 1 : 0};
        case C::kNewDisplay:
            // With a decimated display New Display places a zoom window on
            // it (the main frame sends it on as Deep Memory Zoom): the one
            // way to that command where the tool bar has no button for it.
            if (in.decimatedDisplayOpen)
                return {in.hasCard && in.viewCount < QxSystem::kMaxViews && !in.editMode && !in.newDisplayBlocked, -1};
            // Scope mode keeps a single scope display (SetScopeMode closes the others), so no
            // second one is offered while it is on.
            return {in.hasCard && in.viewCount < QxSystem::kMaxViews && !in.editMode && !in.scopeMode &&
                        !in.newDisplayBlocked,
                    -1};
        case C::kPrint:
        case C::kPrintSetup:
        case C::kPrintPreview:
            return {!in.busy && !in.continuous, -1};
        case C::kNewMathChannel:
            return {!in.editMode && in.channelCount >= 1, -1};
        case C::kNewChannelDisplay:
            return {!in.editMode, -1};
        default:
            // An unlisted command gets a default state. A caller that must tell this from a real
            // answer has to pass `known`.
            if (known)
                *known = false;
            return {};
    }
}

// ---------------------------------------------------------------------------
// The capture state's watches
// ---------------------------------------------------------------------------

struct QxAcquisitionStateRelay : std::enable_shared_from_this<QxAcquisitionStateRelay> {
    // A run is posted and has not yet begun: a change needs no post of its
    // own, the run reads the state after it.
    std::atomic<bool> posted{false};
    // GUI thread only.
    std::uint64_t nextId = 1;
    // The functions are held by shared pointer so that Run's copy of the list keeps each one alive
    // while it runs, even if that function ends its own watch.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const std::function<void()>>>> watches;

    // Any thread; never waits.
    void Post()
    {
        // Folds changes together: ten changes before the queued run begins lead to one run.
        if (posted.exchange(true))
            return;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            // Without an application nothing would ever run and clear the flag, and each later
            // Post would return early; so it is cleared here.
            posted.store(false);
            return;
        }
        QMetaObject::invokeMethod(
            app,
            [weak = weak_from_this()] {
                // The queued call does not keep the relay alive. If the last owner lets go first,
                // the lock fails and nothing is called.
                if (std::shared_ptr<QxAcquisitionStateRelay> relay = weak.lock())
                    relay->Run();
            },
            Qt::QueuedConnection);
    }
    // GUI thread.
    void Run()
    {
        // Changes from here on post another run.
        posted.store(false);
        const auto now = watches;  // a watch may end another
        // The copy is walked, but each id is looked up in the live list first. A watch ended by an
        // earlier one is skipped, and one added during this run is first called by the next.
        for (const auto& [id, changed] : now)
            if (std::any_of(watches.begin(), watches.end(), [id = id](const auto& w) { return w.first == id; }))
                (*changed)();
    }
    void Remove(std::uint64_t id)
    {
        std::erase_if(watches, [id](const auto& w) { return w.first == id; });
    }
};

// Safe to repeat: the exchange empties m_relay, so a second call finds nothing to remove. The
// watch shares ownership of the relay, so it can also be released after the system has gone.
void QxAcquisitionStateWatch::Release()
{
    if (std::shared_ptr<QxAcquisitionStateRelay> relay = std::exchange(m_relay, nullptr))
        relay->Remove(m_id);
    m_id = 0;
}

void QxSystem::WatchAcquisitionState(QxAcquisitionStateWatch& watch, std::function<void()> changed)
{
    QX_ASSERT_GUI_THREAD();
    // Ends what the watch followed before, so one watch object never has two entries; passing an
    // empty function just stops watching.
    watch.Release();
    if (!changed)
        return;
    watch.m_relay = m_stateRelay;
    // Ids start at 1 and only grow, so the 0 that Release leaves behind never names a live entry.
    watch.m_id = m_stateRelay->nextId++;
    m_stateRelay->watches.emplace_back(watch.m_id, std::make_shared<const std::function<void()>>(std::move(changed)));
}

// ---------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------

namespace {
// Shared by all systems of the process and raised atomically, so two systems never get the same
// serial.
std::atomic<std::uint64_t> g_nextSystemSerial{1};
}  // namespace

QxSystem::QxSystem(QxAppContext* context)
    : m_serial(g_nextSystemSerial.fetch_add(1)),
      m_context(context),
      m_refresh(std::make_shared<QxDisplayRefresh>(kNoCardStatus)),
      m_channelListMutex(qx::Mutex::create()),
      m_redrawMutex(qx::Mutex::create()),
      m_autoEvent(qx::Event::create(qx::Event::Reset::Auto)),
      m_stateRelay(std::make_shared<QxAcquisitionStateRelay>())
{
    RegisterCommands();
    // The proxy and its timer have to be created on the GUI thread with an application running. A
    // system made otherwise starts without a redraw sink.
    if (QCoreApplication::instance() && qx::ui::onGuiThread())
        UseRedrawProxy();
}

QxCutPasteBuffer& QxSystem::GetCutPasteBuffer()
{
    if (!m_cutPaste)
        m_cutPaste = std::make_unique<QxCutPasteBuffer>();
    return *m_cutPaste;
}

// The order matters: first the refresh thread ends, then redraws are cut off, then the property
// bar goes, then the cards are detached, and the remaining channels are deleted last.
QxSystem::~QxSystem()
{
    // The refresh thread never waits for this thread; its join is bounded
    // all the same, and it touches nothing of this system.
    EndRefreshThread();
    // The proxy is shared and may outlive this object. Its paint function has to be dropped before
    // the pointer is, or a late redraw could call into a system that is gone.
    if (m_proxy)
        m_proxy->Disconnect();  // a redraw still queued paints nothing
    m_proxy = nullptr;
    m_refresh->SetRedrawSink(nullptr);
    // The property bar goes while the card is still attached: no page
    // outlives its registrations or meets a detached card.
    if (IQxSystemUiSink* ui = QxSystemUiOf(this))
        ui->RemoveSystemBar(this);
    DetachCard();
    DetachGenCard();
    // What is left belongs to the list: derived, file and zoom channels,
    // dependants first.
    std::vector<QxChannel*> left;
    {
        qx::MutexLock list(m_channelListMutex);
        // Taking the list out under the lock leaves an empty one for whoever looks next, and the
        // deletes below run without holding the lock.
        left.swap(m_channels);
    }
    m_selectedChannel = nullptr;
    // Backwards, so channels added last go first. Card channels still in the list are skipped,
    // since the card owns them.
    for (auto it = left.rbegin(); it != left.rend(); ++it)
        if (IsOwnedChannel(*it))
            delete *it;
}

// Binds the new system to the first detected capture card that has no system yet, else to a free
// generator card. With neither it stays a system without a card. The result is false only when the
// user interface refuses the system bar.
bool QxSystem::onNewDocument()
{
    QxApplicationCore& app = QxApp();
    QxCard* card = nullptr;
    for (QxCard* c : app.detectedCards)
        if (c && !c->GetSystem()) {
            card = c;
            break;
        }
    if (card) {
        AttachCard(card);
        // Started after AttachCard, so the state notice is already installed when the control's
        // thread begins.
        if (IDirectQuillscanControl* control = card->GetControl())
            control->StartThread();
    } else if (IQxGenSystemCard* g = app.GetNextFreeGenCard()) {
        AttachGenCard(g);
        if (GenControl* board = g->GetBoardControl())
            board->StartThread();
    }
    IQxSystemUiSink* ui = QxSystemUiOf(this);
    return !ui || ui->AddSystemBar(this);
}

// ---------------------------------------------------------------------------
// Cards
// ---------------------------------------------------------------------------

void QxSystem::AttachCard(QxCard* card)
{
    // Attaching the same card twice does nothing, so the steps below, the start of the refresh
    // thread among them, are not repeated.
    if (!card || m_card == card)
        return;
    m_card = card;
    m_refresh->SetGeneratorSystem(false);
    m_refresh->SetControl(card->GetControl());
    // The notice holds the relay, not this system, so a call from the control's thread touches no
    // member of the system. Post never waits, so the caller is not held up.
    if (IDirectQuillscanControl* control = card->GetControl())
        control->SetStateNotice([relay = m_stateRelay] { relay->Post(); });
    card->AttachToSystem(this);
    setTitle(QString::fromStdString(card->GetName()));
    StartRefreshThread();
}

void QxSystem::AttachGenCard(IQxGenSystemCard* card)
{
    if (!card || m_genCard == card)
        return;
    m_genCard = card;
    // Counts as a generator system only without a capture card; AttachCard clears the flag. A
    // system with both is therefore treated as a capture system.
    m_refresh->SetGeneratorSystem(m_card.load() == nullptr);
    card->AttachToSystem(this);
    setTitle(QString::fromStdString(card->GetName()));
    StartRefreshThread();
}

// The refresh state loses the control before the card is told. m_card is cleared last because the
// steps before it still reach the card through it.
void QxSystem::DetachCard()
{
    if (!m_card)
        return;
    // The card takes its channels back (they stay alive with it) and stops
    // its control thread.
    m_refresh->SetControl(nullptr);
    if (IDirectQuillscanControl* control = m_card.load()->GetControl())
        control->SetStateNotice(nullptr);
    m_card.load()->AttachToSystem(nullptr);
    m_card = nullptr;
}

void QxSystem::DetachGenCard()
{
    // Unlike in DetachCard, the member is cleared before the call, so code that the card calls
    // back into already sees no generator card.
    if (IQxGenSystemCard* card = std::exchange(m_genCard, nullptr))
        card->AttachToSystem(nullptr);
}

IDirectQuillscanControl* QxSystem::GetControl() const
{
    // Loaded once into a local, so a detach on another thread cannot turn the pointer null between
    // the test and the call.
    QxCard* card = m_card.load();
    return card ? card->GetControl() : nullptr;
}

std::string QxSystem::GetSystemName() const
{
    // With both cards attached the capture card gives the name; GetImageIndex uses the same order.
    if (m_card)
        return m_card.load()->GetName();
    if (m_genCard)
        return m_genCard->GetName();
    return "NoCard";
}

std::int32_t QxSystem::GetImageIndex() const
{
    if (m_card)
        return QxImageIndex::kCard;
    if (m_genCard)
        return QxImageIndex::kGeneratorCard;
    return 8;
}

// ---------------------------------------------------------------------------
// Channel list
// ---------------------------------------------------------------------------

bool QxSystem::IsOwnedChannel(QxChannel* channel) const { return channel->GetType() != kQxChannelCard; }

// Translates a display into the view that carries it. A null or unknown display becomes NoDisplay,
// which adds the channel without a trace; the other overload reads a null view differently, as
// "pick one".
bool QxSystem::AddChannel(QxChannel* channel, IQxDisplay* display, bool show)
{
    QX_ASSERT_GUI_THREAD();
    qx::ui::View* view = NoDisplay();
    if (display)
        for (qx::ui::View* v : views())
            if (auto* sv = dynamic_cast<IQxSystemView*>(v); sv && sv->AsDisplay() == display)
                view = v;
    return AddChannel(channel, view, show);
}

// Puts the channel in the list, gives a waveform an output, gets its property bar and then draws
// its trace. False means the list is full or the bar was refused, and the channel is then not in
// the list.
bool QxSystem::AddChannel(QxChannel* channel, qx::ui::View* view, bool show)
{
    QX_ASSERT_GUI_THREAD();
    if (!channel || GetChannelCount() >= kMaxChannels)
        return false;
    // The list is changed on the GUI thread, so this thread reads it without the lock and takes
    // the lock just for the change. A channel already listed counts as success and nothing is done
    // again.
    if (std::find(m_channels.begin(), m_channels.end(), channel) != m_channels.end())
        return true;
    {
        qx::MutexLock list(m_channelListMutex);
        m_channels.push_back(channel);
    }
    // A waveform takes the first output that has no channel. When all are taken it is still added,
    // without an output.
    if (m_genCard && channel->GetType() == kQxChannelGenerator) {
        for (std::int32_t i = 0; i < m_genCard->GetOutputCount(); ++i) {
            if (!m_genCard->GetOutputChannel(i)) {
                m_genCard->SetOutputChannel(i, channel);
                break;
            }
        }
    }

    IQxSystemView* display = nullptr;
    // NoDisplay means no trace, and a given view is used as it is. For a null view the search
    // stops at the first view that is not a decimated display; if that one is no scope display, no
    // trace is made.
    if (view != NoDisplay()) {
        if (view) {
            display = dynamic_cast<IQxSystemView*>(view);
        } else {
            for (qx::ui::View* v : views()) {
                if (QxViewKindOf(v) == QxViewKind::DecimatedDisplay)
                    continue;
                auto* sv = dynamic_cast<IQxSystemView*>(v);
                display = sv && sv->IsScopeDisplay() ? sv : nullptr;
                break;
            }
        }
    }

    IQxSystemUiSink* ui = QxSystemUiOf(this);
    if (ui) {
        std::unique_ptr<IQxChannelPropertyBar> bar = ui->CreateChannelBar(channel);
        if (!bar) {
            // Refused: the list stays as it was.
            qx::MutexLock list(m_channelListMutex);
            // Undoes both earlier steps, the list entry and the output assignment, so that no
            // output keeps a pointer to a channel the system does not hold.
            std::erase(m_channels, channel);
            if (m_genCard)
                for (std::int32_t i = 0; i < m_genCard->GetOutputCount(); ++i)
                    if (m_genCard->GetOutputChannel(i) == channel)
                        m_genCard->SetOutputChannel(i, nullptr);
            return false;
        }
        channel->SetPropertyBar(std::move(bar));
    }
    // A generator system's output pages offer its channels as sources and
    // name the one each output plays (a waveform takes a free output).
    if (m_genCard)
        RefreshPropertyBar(0);
    if (!display || !show)
        return true;
    display->AddTrace(channel, true);
    // The display has drawn its trace already and is passed as the sender. The hint is not sent
    // while the user interface reports a decimated display.
    if (!(ui && ui->HasDecimatedDisplay()))
        updateAllViews(display, SystemViewHint::kChannelAdded, AsObject(channel));
    if (ui) {
        ui->SelectViewBars(display);
        ui->ShowView(display);
    }
    return true;
}

// Takes the channel out of the views, the bars and the list, then deletes it if the system owns
// it. A card channel survives and just loses its property bar. A channel that is not listed is
// ignored.
void QxSystem::RemoveChannel(QxChannel* channel)
{
    QX_ASSERT_GUI_THREAD();
    // Held to the end, the delete included, so a thread that takes this lock to walk the channels
    // cannot meet one that is half removed.
    qx::MutexLock list(m_channelListMutex);
    auto it = std::find(m_channels.begin(), m_channels.end(), channel);
    if (it == m_channels.end())
        return;
    const bool owned = IsOwnedChannel(channel);
    // The views drop their traces of the channel (and tell the registry);
    // a frame that still waits for its buffer holds only a counted handle.
    updateAllViews(nullptr, SystemViewHint::kChannelRemoved, AsObject(channel));
    IQxSystemUiSink* ui = QxSystemUiOf(this);
    if (ui) {
        ui->RemoveChannelBar(channel);
        ui->RemoveFromWatchBar(channel);
    }
    // Searched again because the view and user interface calls above may have changed the list,
    // which would make the old iterator invalid.
    it = std::find(m_channels.begin(), m_channels.end(), channel);
    if (it != m_channels.end())
        m_channels.erase(it);
    // The selection is a plain pointer and would otherwise point to a deleted channel.
    if (m_selectedChannel == channel)
        m_selectedChannel = nullptr;
    if (!owned) {
        channel->SetPropertyBar(nullptr);
        return;
    }
    // The outputs must forget the channel before it is deleted; the property bar is refreshed
    // afterwards so that its pages are rebuilt without it.
    if (m_genCard)
        for (std::int32_t i = 0; i < m_genCard->GetOutputCount(); ++i)
            if (m_genCard->GetOutputChannel(i) == channel)
                m_genCard->SetOutputChannel(i, nullptr);
    delete channel;
    RefreshPropertyBar(0);
}

std::int32_t QxSystem::GetChannelCount() const { return static_cast<std::int32_t>(m_channels.size()); }

QxChannel* QxSystem::GetChannelAt(std::int32_t index) const
{
    if (index < 0 || index >= GetChannelCount())
        return nullptr;
    return m_channels[static_cast<std::size_t>(index)];
}

QxChannel* QxSystem::FindChannel(const std::string& text) const
{
    // Either form of the display name matches; with equal names the first in list order wins.
    for (QxChannel* c : m_channels)
        if (c->GetDisplayName(false) == text || c->GetDisplayName(true) == text)
            return c;
    return nullptr;
}

QxChannel* QxSystem::FindChannelByName(const std::string& name) const
{
    for (QxChannel* c : m_channels)
        if (c->GetName() == name)
            return c;
    return nullptr;
}

QxChannel* QxSystem::FindZoomChannel(std::int32_t channelNumber, std::int32_t zoomWindow) const
{
    // Both numbers are needed, because one card channel may have a zoom channel in several zoom
    // windows.
    for (QxChannel* c : m_channels)
        if (c->GetType() == kQxChannelZoom && c->GetNumberOnCard() == channelNumber && c->GetZoomNumber() == zoomWindow)
            return c;
    return nullptr;
}

bool QxSystem::IsChannelNumberUsed(std::int32_t number)
{
    // Compares texts, not numbers: a number is used when some channel displays exactly what the
    // name format makes of it.
    const std::string name = qx::format(qxres::loadString(IDS_CHANNEL_NAME_FORMAT), number);
    for (QxChannel* c : m_channels)
        if (c->GetDisplayName(false) == name)
            return true;
    return false;
}

// Appends the channel and whatever depends on it, directly or through others, and returns how many
// were added, the channel itself included. A null channel adds nothing.
std::int32_t QxSystem::CollectDependentChannels(std::vector<QxChannel*>& out, QxChannel* channel) const
{
    if (!channel)
        return 0;
    // `out` may already hold entries from the caller; only those from here on are compared and
    // counted.
    const std::size_t first = out.size();
    out.push_back(channel);
    // Until nothing more joins: whatever depends on a collected channel.
    for (bool grown = true; grown;) {
        // One pass is not enough when a dependant is listed before its source. With C on B, B on A
        // and the list C, B, A, the first pass adds B, the second C, and the third finds nothing
        // and ends the loop. Each channel joins once, so the loop ends.
        grown = false;
        for (QxChannel* c : m_channels) {
            if (std::find(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(), c) != out.end())
                continue;
            for (std::size_t i = first; i < out.size(); ++i) {
                if (c->DependsOn(out[i])) {
                    out.push_back(c);
                    grown = true;
                    break;
                }
            }
        }
    }
    return static_cast<std::int32_t>(out.size() - first);
}

bool QxSystem::CanDeleteChannel(QxChannel* channel) const
{
    if (!channel)
        return false;
    // In a system with just a generator card, a channel is held only while the card generates and
    // one of its outputs plays that channel.
    if (m_genCard && !m_card) {
        if (!m_genCard->IsGenerating())
            return true;
        for (std::int32_t i = 0; i < m_genCard->GetOutputCount(); ++i)
            if (m_genCard->GetOutputChannel(i) == channel)
                return false;
        return true;
    }
    // A system of neither kind (a document of signal files) captures
    // nothing: its channels go whenever the user asks.
    if (!m_card && !m_genCard)
        return true;
    if (GetLiveTraceCount() <= 0)
        return false;
    // During continuous capture no channel can go, not even one that does not come from the card.
    if (IDirectQuillscanControl* control = GetControl(); control && control->GetContinuousMode())
        return false;
    if (!channel->IsFromCard())
        return true;
    if (channel->GetType() == kQxChannelCard)
        return false;
    // What is left is a channel derived from the card. It may go only if some scope display still
    // shows another card-derived channel that does not depend on it, since its dependants are
    // removed with it. If it is the last such trace, the answer is false.
    std::vector<QxChannel*> shown;
    for (qx::ui::View* v : views()) {
        auto* sv = dynamic_cast<IQxSystemView*>(v);
        if (!sv || !sv->IsScopeDisplay())
            continue;
        shown.clear();
        sv->CollectVisibleChannels(shown);
        for (QxChannel* c : shown)
            if (c != channel && c->IsFromCard() && !c->DependsOn(channel))
                return true;
    }
    return false;
}

void QxSystem::NotifyChannelRenamed(QxChannel* channel)
{
    updateAllViews(nullptr, SystemViewHint::kChannelRenamed, AsObject(channel));
}

void QxSystem::NotifyChannelChanged(QxChannel* channel)
{
    updateAllViews(nullptr, SystemViewHint::kChannelDataEdited, AsObject(channel));
}

// Fills the box with the active channels that pass the chosen filters. The item data is the
// channel's address, or -1 for "All", so the box has to be filled again once a channel is deleted.
void QxSystem::FillChannelCombo(IQxComboSink& combo, bool addAll, bool onlyCardDerived, bool hideCardUnderDecimated,
                                bool select, bool onlyCardChannels)
{
    combo.ResetContent();
    const bool hideCard = hideCardUnderDecimated && GetDecimatedDisplay();
    int selected = -1;
    for (QxChannel* c : m_channels) {
        if (!c->IsActive())
            continue;
        if (onlyCardDerived && !c->IsFromCard())
            continue;
        if (onlyCardChannels && c->GetType() != kQxChannelCard)
            continue;
        if (hideCard && c->GetType() == kQxChannelCard)
            continue;
        const int index = combo.AddString(c->GetDisplayName(false));
        combo.SetItemData(index, reinterpret_cast<std::intptr_t>(c));
        if (c == m_selectedChannel)
            selected = index;
    }
    if (addAll) {
        const int all = combo.AddString("All");
        combo.SetItemData(all, -1);
        // The box decides where "All" goes. If it lands at or before the selected channel, that
        // one moves down: selected 2 and "All" at 0 make the selection 3.
        if (selected >= 0 && all <= selected)
            ++selected;
    }
    if (select && selected >= 0)
        combo.SetCurSel(selected);
}

void QxSystem::FillFreeChannelNumberCombo(IQxComboSink& combo)
{
    combo.ResetContent();
    const char* format = qxres::loadString(IDS_CHANNEL_NAME_FORMAT);
    int count = 0;
    // Starts at 2, so number 1 is not offered even when it is free. The item data is the number
    // itself; the position in the box does not tell it, since used numbers are left out.
    for (std::int32_t n = 2; n <= kMaxChannels; ++n) {
        if (IsChannelNumberUsed(n))
            continue;
        const int index = combo.AddString(qx::format(format, n));
        combo.SetItemData(index, n);
        ++count;
    }
    if (count > 0)
        combo.SetCurSel(0);
}

// ---------------------------------------------------------------------------
// Acquisition
// ---------------------------------------------------------------------------

void QxSystem::FocusMainWindow()
{
    if (IQxSystemUiSink* ui = QxSystemUiOf(this))
        ui->FocusMainWindow();
}

// Abort request, mode and timeout are dealt with before StartAcquisition, so the first capture
// already runs with them. A capture card takes precedence; the generator card is used only when
// there is no control.
void QxSystem::StartContinuous()
{
    FocusMainWindow();
    if (IDirectQuillscanControl* control = GetControl()) {
        control->ResetRequestAbort();
        control->SetContinuousMode(1);
        const std::int32_t timeout = m_card.load()->GetTriggerTimeout();
        // A timeout of -1 becomes 0xFFFFFFFF in the cast, equal to kNoTimeout. The property bar
        // then shows the timeout as off.
        control->_SetTriggerTimeout(static_cast<std::uint32_t>(timeout));
        if (IQxSystemUiSink* ui = QxSystemUiOf(this))
            ui->SetTriggerTimeoutMode(this, timeout != -1, true);
        m_card.load()->StartAcquisition();
    } else if (m_genCard) {
        // This flag is the one difference from a one-shot on the generator card. It is set before
        // the download, and GetCommandInputs reads it back to check Continuous.
        m_genCard->SetGenerating(true);
        m_genCard->DownloadAndGenerate();
    }
    updateAllViews(nullptr, SystemViewHint::kAcquisitionModeChanged, nullptr);
}

void QxSystem::StartOneShot()
{
    FocusMainWindow();
    if (IDirectQuillscanControl* control = GetControl()) {
        control->ResetRequestAbort();
        control->SetContinuousMode(0);
        // A single capture waits for its trigger without limit, whatever timeout the card is set
        // to; StartContinuous reads the card's value again.
        control->_SetTriggerTimeout(kNoTimeout);
        // The depth page's Timeout box is for continuous capture only.
        if (IQxSystemUiSink* ui = QxSystemUiOf(this))
            ui->SetTriggerTimeoutMode(this, false, false);
        m_card.load()->StartAcquisition();
        updateAllViews(nullptr, SystemViewHint::kAcquisitionModeChanged, nullptr);
    } else if (m_genCard) {
        m_genCard->SetGenerating(false);
        m_genCard->DownloadAndGenerate();
    }
}

void QxSystem::StopAcquisition()
{
    FocusMainWindow();
    if (IDirectQuillscanControl* control = GetControl()) {
        // Cleared before Stop, so that the control does not get the stop while it is still set to
        // continuous capture.
        control->SetContinuousMode(0);
        control->Stop();
        control->_SetTriggerTimeout(kNoTimeout);
        if (IQxSystemUiSink* ui = QxSystemUiOf(this))
            ui->SetTriggerTimeoutMode(this, false, false);
        updateAllViews(nullptr, SystemViewHint::kAcquisitionModeChanged, nullptr);
    } else if (m_genCard) {
        m_genCard->SetGenerating(false);
        if (GenControl* board = m_genCard->GetBoardControl())
            board->StopGeneration();
    }
}

// Ends a capture through Abort instead of Stop. Unlike StopAcquisition it leaves the trigger
// timeout and the property bar as they are and sends the views no hint. With a generator card
// alone it does nothing beyond the focus change.
void QxSystem::AbortAcquisition()
{
    FocusMainWindow();
    if (IDirectQuillscanControl* control = GetControl()) {
        control->SetContinuousMode(0);
        control->Abort();
    }
}

void QxSystem::ForceTrigger()
{
    FocusMainWindow();
    // The capture card's control comes first, so with both cards attached the generator board is
    // not triggered.
    if (IDirectQuillscanControl* control = GetControl())
        control->ForceTrig();
    else if (m_genCard)
        // The board control's worker triggers (it takes the driver's access
        // lock); the GUI thread only leaves the request.
        if (GenControl* board = m_genCard->GetBoardControl())
            board->RequestAction(GenControl::ActionForceTrigger);
}

std::uint32_t QxSystem::GetAcquisitionState() const
{
    IDirectQuillscanControl* control = GetControl();
    if (!control)
        return kNoCardStatus;
    // Joins the trigger state with three flags of the status word; its other bits are masked out
    // so they cannot be mistaken for a state.
    return control->GetTriggerState() | (GetStatusWord() & (Aborted | Forced | TimedOut));
}

int QxSystem::IsBusy() const
{
    IDirectQuillscanControl* control = GetControl();
    return control ? control->GetBusyState() : 0;
}

// Gathers the facts that QxSystemCommandStateOf decides from. The rules themselves never touch the
// system, so a new condition needs a field here and a rule there.
QxSystemCommandInputs QxSystem::GetCommandInputs() const
{
    QxSystemCommandInputs in;
    IQxSystemUiSink* ui = QxSystemUiOf(this);
    if (ui) {
        // The user interface answers for any display; without one, only this system's own views
        // are asked.
        in.editMode = ui->IsAnyDisplayInEditMode();
    } else {
        for (qx::ui::View* v : views())
            if (auto* sv = dynamic_cast<IQxSystemView*>(v); sv && sv->IsInEditMode())
                in.editMode = true;
    }
    in.hasCard = m_card != nullptr;
    in.hasGenCard = m_genCard != nullptr;
    if (IDirectQuillscanControl* control = GetControl()) {
        in.continuous = control->GetContinuousMode() != 0;
        in.busy = control->GetBusyState() != 0;
        in.transferring = control->GetDecimatingState() != 0;
    }
    in.generating = m_genCard && m_genCard->IsGenerating();
    in.scopeMode = m_scopeMode;
    in.scopeCommandDisabled = m_scopeCommandDisabled;
    in.decimatedDisplayOpen = GetDecimatedDisplay() != nullptr;
    in.newDisplayBlocked = QxApp().newDisplayBlocked.load();
    in.viewCount = static_cast<std::int32_t>(views().size());
    in.channelCount = GetChannelCount();
    return in;
}

// On: closes all scope displays but one, tiles the windows, and lets the sample rate and the
// ranges be chosen automatically. Off: gives the controls back, while the rate and ranges stay as
// they were last chosen. Without a capture card the call is ignored and the flag keeps its value.
void QxSystem::SetScopeMode(bool on)
{
    if (!m_card)
        return;
    m_scopeMode = on;
    IQxSystemUiSink* ui = QxSystemUiOf(this);
    if (on) {
        // One scope display stays: the active one of this system, else the
        // first.
        IQxSystemView* keep = nullptr;
        // The active view may belong to another system or be of another kind, so both are tested
        // before it is kept.
        if (ui)
            if (auto* active = dynamic_cast<IQxSystemView*>(ui->GetActiveView());
                active && active->document() == this && active->GetViewKind() == QxViewKind::ScopeDisplay)
                keep = active;
        // Collected first and closed afterwards: closing a frame can take its view out of the list
        // that the loop is walking.
        std::vector<IQxSystemView*> close;
        for (qx::ui::View* v : views()) {
            auto* sv = dynamic_cast<IQxSystemView*>(v);
            if (!sv || sv->GetViewKind() != QxViewKind::ScopeDisplay)
                continue;
            if (!keep)
                keep = sv;
            else if (sv != keep)
                close.push_back(sv);
        }
        for (IQxSystemView* v : close)
            v->CloseFrame();
        qx::ui::sendMainCommand(QxSystemCommand::kTileVertically);
        // The user's rate and range boxes are locked, as scope mode sets these values itself.
        if (ui)
            ui->EnableSampleRateCombo(this, false);
        m_card.load()->SelectAutoSampleRate();
        // Walks a copy, so a change to the channel list during these calls cannot invalidate the
        // loop.
        for (QxChannel* c : std::vector<QxChannel*>(m_channels)) {
            c->AutoSelectRange();
            if (ui)
                ui->EnableRangeCombo(c, false);
        }
    } else if (ui) {
        ui->EnableSampleRateCombo(this, true);
        for (QxChannel* c : m_channels)
            ui->EnableRangeCombo(c, true);
    }
    if (ui)
        ui->EnableCompositeRange(!on);
}

// ---------------------------------------------------------------------------
// Views
// ---------------------------------------------------------------------------

void QxSystem::onChangedViewList() {}

void QxSystem::AttachView(qx::ui::View* view)
{
    // The mutex belongs to the state shared with the refresh thread, so the list does not change
    // under a thread that holds it.
    qx::MutexLock lock(GetViewMutex());
    addView(view);
}

void QxSystem::DetachView(qx::ui::View* view)
{
    // Done before the view mutex is taken, so a lock that this call needs is not nested inside it;
    // keep the two apart.
    RemoveViewFromWaitSet(view);
    qx::MutexLock lock(GetViewMutex());
    removeView(view);
}

// These locks and the event live in the shared refresh state, not in the system. A caller that may
// outlast the system has to copy the shared pointer, not keep the reference.
const std::shared_ptr<qx::Mutex>& QxSystem::GetWaitSetLock() const { return m_refresh->waitSetLock; }
const std::shared_ptr<qx::Mutex>& QxSystem::GetViewMutex() const { return m_refresh->viewMutex; }
const std::shared_ptr<qx::Event>& QxSystem::GetRedrawDoneEvent() const { return m_refresh->redrawDone; }

qx::ui::View* QxSystem::GetActiveView(std::optional<QxViewKind> kind) const
{
    IQxSystemUiSink* ui = QxSystemUiOf(this);
    qx::ui::View* active = ui ? ui->GetActiveView() : nullptr;
    // If the active view is of another kind the answer is null; no other view is searched. The
    // view may belong to another system, which is why SetScopeMode compares its document.
    if (active && kind && QxViewKindOf(active) != *kind)
        return nullptr;
    return active;
}

qx::ui::View* QxSystem::GetDecimatedDisplay() const
{
    for (qx::ui::View* v : views())
        if (QxViewKindOf(v) == QxViewKind::DecimatedDisplay)
            return v;
    return nullptr;
}

IQxSystemView* QxSystem::GetFirstDisplayView() const
{
    // The first in view order, whether or not it is active; null when no scope display is open.
    for (qx::ui::View* v : views())
        if (auto* sv = dynamic_cast<IQxSystemView*>(v); sv && sv->IsScopeDisplay())
            return sv;
    return nullptr;
}

IQxDisplay* QxSystem::GetFirstDisplay()
{
    IQxSystemView* v = GetFirstDisplayView();
    return v ? v->AsDisplay() : nullptr;
}

bool QxSystem::CanOpenView() const { return views().size() < static_cast<std::size_t>(kMaxViews); }

void QxSystem::UpdateAllViews(int hint, QxObject* object) { updateAllViews(nullptr, hint, object); }

IQxCardPage* QxSystem::GetCardPage()
{
    IQxSystemUiSink* ui = QxSystemUiOf(this);
    return ui ? ui->GetCardPage(this) : nullptr;
}

void QxSystem::RefreshPropertyBar(int code)
{
    if (IQxSystemUiSink* ui = QxSystemUiOf(this))
        ui->RefreshSystemBar(this, code);
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

void QxSystem::RegisterCommands()
{
    namespace C = QxSystemCommand;
    addCommand(C::kContinuous, [this] { StartContinuous(); });
    addCommand(C::kOneShot, [this] { StartOneShot(); });
    addCommand(C::kStop, [this] { StopAcquisition(); });
    addCommand(C::kAbort, [this] { AbortAcquisition(); });
    addCommand(C::kForceTrigger, [this] { ForceTrigger(); });
    addCommand(C::kScopeMode, [this] { ToggleScopeMode(); });
    addCommand(C::kDeleteChannel, [this] { OnDeleteChannel(); });
    addCommand(C::kChannelColor, [this] { OnChannelColor(); });
    addCommand(C::kAutoSaveSetup, [this] { OnConfigureAutoSave(); });
    addCommand(C::kNewMathChannel, [this] { OnNewMathChannel(); });
    addCommand(C::kTogglePowerOn, [this] {
        if (IQxSystemUiSink* ui = QxSystemUiOf(this))
            ui->TogglePowerOnCheck(this);
    });
    addCommand(C::kRefreshTriggerSource, [this] {
        if (IQxSystemUiSink* ui = QxSystemUiOf(this))
            ui->RefreshTriggerSourcePage(this);
    });
    // For these the system supplies the state itself. New Display is among them although this
    // function adds no handler for it.
    for (std::uint32_t id : {C::kContinuous, C::kOneShot, C::kStop, C::kAbort, C::kForceTrigger, C::kScopeMode,
                             C::kNewDisplay, C::kNewMathChannel})
        addUpdate(id, [this](qx::ui::CmdUI& ui) { UpdateCommand(ui); });
    // The print commands and New Channel, Display are served by the views and
    // the application: the rule applies only while one serves them.
    for (std::uint32_t id : {C::kPrint, C::kPrintSetup, C::kPrintPreview, C::kNewChannelDisplay})
        addStateRule(id, [this](qx::ui::CmdUI& ui) { UpdateCommand(ui); });
    RegisterChannelFileCommands();
}

void QxSystem::UpdateCommand(qx::ui::CmdUI& ui)
{
    QxSystemCommandInputs in = GetCommandInputs();
    // Latched at the first state update of a system with just a generator card, and not reset
    // here. The local copy is set as well, so that this same update already shows the command as
    // disabled.
    if (ui.id() == QxSystemCommand::kScopeMode && in.hasGenCard && !in.hasCard)
        m_scopeCommandDisabled = in.scopeCommandDisabled = true;
    const QxSystemCommandState state = QxSystemCommandStateOf(ui.id(), in);
    ui.enable(state.enabled);
    if (state.check >= 0)
        ui.setCheck(state.check);
}

// Finds a channel again after the event loop has run. A kept pointer would not do: the channel may
// be deleted and a new one may get the same address.
QxChannel* QxSystem::FindChannelBySerial(std::uint64_t serial) const
{
    for (QxChannel* c : m_channels)
        if (c && c->GetSerial() == serial)
            return c;
    return nullptr;
}

void QxSystem::OnDeleteChannel()
{
    QxChannel* channel = m_selectedChannel;
    if (!channel)
        return;
    if (channel->GetType() == kQxChannelCard) {
        qx::ui::messageBox(QString::fromUtf8(qxres::loadString(IDS_CANT_DELETE_HARDWARE_CHANNEL)), {},
                           qx::MB_OK | qx::MB_ICONWARNING);
        return;
    }
    std::vector<QxChannel*> doomed;
    // This first collection only chooses the question: one entry means the channel alone, two or
    // more mean that dependants go too.
    CollectDependentChannels(doomed, channel);
    const std::string name = channel->GetDisplayName(false);
    // The serial and the liveness handle are taken before the box opens, because neither the
    // channel pointer nor this object can be relied on after it closes.
    const std::uint64_t serial = channel->GetSerial();
    const std::weak_ptr<const void> alive = GetLiveness();
    const auto textId =
        static_cast<std::int32_t>(doomed.size() == 1 ? IDS_REMOVE_CHANNEL : IDS_REMOVE_DEPENDENT_CHANNELS);
    const std::string text = qx::ui::formatText(qxres::loadString(static_cast<std::uint32_t>(textId)), name);
    if (qx::ui::messageBox(QString::fromStdString(text), {}, qx::MB_YESNO | qx::MB_ICONWARNING) != qx::IDYES)
        return;
    // The box let the user interface run: the system or the channel may
    // have gone, and what depends on the channel may have changed. Each
    // removal tells the views, which drop their traces and tell the refresh.
    if (alive.expired())
        return;
    channel = FindChannelBySerial(serial);
    if (!channel)
        return;
    doomed.clear();
    CollectDependentChannels(doomed, channel);
    // Backwards, so the chosen channel, which was collected first, is removed last.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        RemoveChannel(*it);
}

void QxSystem::OnChannelColor()
{
    QxChannel* channel = m_selectedChannel;
    IQxSystemUiSink* ui = QxSystemUiOf(this);
    if (!channel || !ui)
        return;
    // An empty answer means that no colour was chosen, and the channel keeps its own.
    const std::optional<std::uint32_t> color = ui->ChooseColor(channel->GetColor());
    // The dialog ran the event loop: the channel may have been deleted (or
    // another selected) meanwhile, so it is looked up again.
    if (!color || m_selectedChannel != channel ||
        std::find(m_channels.begin(), m_channels.end(), channel) == m_channels.end())
        return;
    channel->SetColor(*color, true);
}

void QxSystem::SetAutoSaveSettings(std::unique_ptr<QxCompositeSettingValue> settings)
{
    // Takes ownership and frees the settings held before; null leaves the system without any.
    m_autoSaveSettings = std::move(settings);
}

void QxSystem::OnConfigureAutoSave()
{
    if (IQxSystemUiSink* ui = QxSystemUiOf(this))
        ui->ShowAutoSaveDialog(this);
}

void QxSystem::OnNewMathChannel()
{
    if (GetChannelCount() >= kMaxChannels + 1) {
        qx::ui::messageBox(QString::fromUtf8(qxres::loadString(IDS_TOO_MANY_CHANNELS)), {},
                           qx::MB_OK | qx::MB_ICONWARNING);
        return;
    }
    if (IQxSystemUiSink* ui = QxSystemUiOf(this))
        ui->ShowNewDialog(this, 1, 1, 0);
}
