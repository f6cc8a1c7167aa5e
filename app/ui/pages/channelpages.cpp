/*
 * Builds the property pages of one channel and their " All " counterparts, and turns clicks, list
 * choices and typed text into calls on channels and traces. A page for one channel keeps that
 * channel and looks its trace up in the active display at each use, so it follows a change of
 * view. A composite page keeps no channel: it walks the active display's visible traces, acts on
 * them or drives the channels' own pages, then shows the state they share or a blank. Checks and
 * list selections are set with signals blocked, so that showing a state does not come back as a
 * user command.
 */
#include "app/ui/pages/channelpages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/helpers.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/appcontext.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/modelsinks.h"
#include "app/model/multifile.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/model/systemview.h"
#include "app/ui/bars/channelsbar.h"
#include "app/ui/controls/combobox.h"
#include "app/ui/controls/controlkinds.h"
#include "app/ui/controls/label.h"
#include "app/ui/controls/smartedit.h"
#include "app/ui/dialogs/traceformatdlg.h"
#include "app/ui/pages/pagetools.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/services.h"

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;
namespace Id = QxChannelPageIds;
namespace M = QxRangeMask;

namespace {

// F::Group stands on the first radio of each pair, AC/DC and 50 Ohm/1 MOhm. The Differential box
// starts hidden; a refresh shows it when the bits call for it. The composite page uses this same
// table and swaps two of the controls after creation.
constexpr qx::ui::ControlDef kInputControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Range:", 2, 4, 26, 8, 0},
    {Id::kRange, QxCtl::OwnerDrawCombo, "", 30, 2, 56, 80, 0},
    {Id::kNullInput, Ctl::PushButton, "== 0 ==", 88, 2, 32, 12, 0},
    {Id::kInvert, Ctl::PushLikeCheck, "Invert", 122, 2, 29, 12, 0},
    {Id::kCouplingLabel, Ctl::Label, "Coupling:", 2, 18, 39, 8, 0},
    {Id::kAC, Ctl::PushLikeRadio, "AC", 42, 16, 18, 11, F::Group},
    {Id::kDC, Ctl::PushLikeRadio, "DC", 62, 16, 18, 11, 0},
    {Id::kDifferential, Ctl::ThreeState, "Differential Input", 84, 17, 66, 10, F::Hidden},
    {Id::kImpedanceLabel, Ctl::Label, "Impedance:", 2, 31, 39, 8, 0},
    {Id::kFiftyOhm, Ctl::PushLikeRadio, "50 Ohm", 42, 29, 29, 11, F::Group},
    {Id::kOneMegOhm, Ctl::PushLikeRadio, "1 MOhm", 73, 29, 29, 11, 0},
};
constexpr qx::ui::DialogTemplate kInputTemplate{Id::kInputIDD, nullptr, 152, 42, kInputControls};

// The three Record controls start hidden and appear through ShowRecordSelector. The scale and
// position texts here are placeholders until a trace is found in the active display.
constexpr qx::ui::ControlDef kTraceControls[] = {
    {1174, Ctl::GroupBox, "Vert. Scale", 2, 0, 70, 26, 0},
    {Id::kScaleLabel, QxCtl::ColorLabel, "1 V/div", 6, 10, 40, 12, F::Border | F::AlignCenter},
    {Id::kScaleDown, QxCtl::SmartButton, "-", 48, 10, 10, 12, 0},
    {Id::kScaleUp, QxCtl::SmartButton, "+", 60, 10, 10, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::GroupBox, "Position", 76, 0, 70, 26, 0},
    {Id::kPositionLabel, QxCtl::ColorLabel, "0.0 div", 80, 10, 40, 12, F::Border | F::AlignCenter},
    {Id::kPositionDown, QxCtl::SmartButton, "-", 122, 10, 10, 12, 0},
    {Id::kPositionUp, QxCtl::SmartButton, "+", 134, 10, 10, 12, 0},
    {Id::kUnits, Ctl::PushButton, "Units", 2, 28, 30, 12, 0},
    {Id::kRecordLabel, Ctl::Label, "Record:", 40, 30, 28, 8, F::Hidden},
    {Id::kRecord, QxCtl::SmartEdit, "", 70, 28, 30, 12, F::Hidden},
    {Id::kRecordSpin, Ctl::Spin, "", 102, 28, 16, 12, F::Horizontal | F::Hidden},
};
constexpr qx::ui::DialogTemplate kTraceTemplate{Id::kTraceIDD, nullptr, 152, 42, kTraceControls};

// There is no position or units control here, since those belong to one trace. The method list and
// the Connect Dots button sit on this page instead, and share their ids with the Drawing page, so
// that code can address either page with the same id.
constexpr qx::ui::ControlDef kCompositeTraceControls[] = {
    {1174, Ctl::GroupBox, "Vert. Scale", 2, 0, 70, 26, 0},
    {Id::kScaleLabel, QxCtl::ColorLabel, " ", 6, 10, 40, 12, F::Border | F::AlignCenter},
    {Id::kScaleDown, QxCtl::SmartButton, "-", 48, 10, 10, 12, 0},
    {Id::kScaleUp, QxCtl::SmartButton, "+", 60, 10, 10, 12, 0},
    {1215, Ctl::GroupBox, "Trace", 76, 0, 74, 40, 0},
    {Id::kMethod, Ctl::ComboDropList, "", 80, 10, 66, 40, 0},
    {Id::kConnectDots, Ctl::PushLikeCheck, "Connect Dots", 80, 25, 66, 12, 0},
    {Id::kRecordLabel, Ctl::Label, "Record:", 2, 30, 28, 8, F::Hidden},
    {Id::kRecord, QxCtl::SmartEdit, "", 30, 28, 24, 12, F::Hidden},
    {Id::kRecordSpin, Ctl::Spin, "", 56, 28, 16, 12, F::Horizontal | F::Hidden},
};
constexpr qx::ui::DialogTemplate kCompositeTraceTemplate{Id::kCompositeTraceIDD, nullptr, 152, 42,
                                                         kCompositeTraceControls};

// The two alignment radios form their own group; UpdateControls hides them where the choice makes
// no difference.
constexpr qx::ui::ControlDef kDrawingControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Method:", 2, 4, 28, 8, 0},
    {Id::kMethod, Ctl::ComboDropList, "", 32, 2, 50, 40, 0},
    {Id::kConnectDots, Ctl::CheckBox, "Connect Dots", 2, 17, 60, 10, 0},
    {Id::kColor, Ctl::PushButton, "Color...", 86, 2, 40, 12, 0},
    {Id::kFormat, Ctl::PushButton, "Format...", 86, 16, 40, 12, 0},
    {Id::kAlignStart, Ctl::RadioButton, "Align by start", 2, 30, 60, 10, F::Group},
    {Id::kAlignTrigger, Ctl::RadioButton, "Align by trigger", 64, 30, 64, 10, 0},
};
constexpr qx::ui::DialogTemplate kDrawingTemplate{Id::kDrawingIDD, nullptr, 152, 42, kDrawingControls};

// Hands out a page's template after registering the control kinds that the tables name through
// QxCtl. The constructors call it in their base initialiser, so the kinds are known before the
// base class has the template.
template <const qx::ui::DialogTemplate& T>
const qx::ui::DialogTemplate* Template()
{
    QxRegisterControlKinds();
    return &T;
}

// Fills the list with the draw styles in the order of their numbers: index 0 is Mean, index 1 is
// Min Max. The pages pass the index straight to SetDrawStyle, so reordering the entries would
// change what a choice means.
void FillMethods(QComboBox* list)
{
    // Null is accepted, and a list that already has entries is left alone, so a second call does
    // not double them.
    if (!list || list->count() > 0)
        return;
    // Qt selects the first entry added to an empty combo box and signals it; blocked, that does
    // not look like a choice by the user.
    const QSignalBlocker quiet(list);
    list->addItem(QStringLiteral("Mean"));
    list->addItem(QStringLiteral("Min Max"));
}

// Sets a check without its signals. `state` is 0, 1 or, for a three-state box, 2 for mixed, the
// values CommonState returns. A control that is absent or is no button is skipped.
void SetSilentCheck(const QWidget* page, int id, int state)
{
    if (auto* b = qx::ui::item<QAbstractButton>(page, id)) {
        const QSignalBlocker quiet(b);
        qx::ui::setItemCheck(page, id, state);
    }
}

// Null counts as not decimated, so callers that may have no display need no test of their own.
bool IsDecimated(const QxDisplay* display) { return display && display->GetViewKind() == QxViewKind::DecimatedDisplay; }

// The visible traces of a display, in its order.
std::vector<QxTrace*> VisibleTraces(const QxDisplay* display)
{
    std::vector<QxTrace*> out;
    if (!display)
        return out;
    // A trace gets in only with a channel, which is why the users of this list call GetChannel()->
    // without a test.
    for (std::size_t i = 0; i < display->GetTraceCount(); ++i)
        if (QxTrace* t = display->GetTrace(i); t && t->IsVisible() && t->GetChannel())
            out.push_back(t);
    return out;
}

// The card input channels the active display shows (zoom channels left
// out: the " All " input page leaves them alone).
std::vector<QxChannel*> ShownCardChannels(const QxAppContext* context)
{
    std::vector<QxChannel*> out;
    // The trace order of the display is kept. The card test comes first, so channels that have no
    // card drop out here, and later code can treat the rest as hardware inputs.
    for (QxTrace* t : VisibleTraces(QxActiveScopeDisplay(context)))
        if (QxChannel* c = t->GetChannel(); c->GetCard() && !c->IsZoom())
            out.push_back(c);
    return out;
}

// A page of the channel's own bar (`page` is the bar's getter), or null.
template <class P>
P* PageOf(const QxChannel* channel, P* (QxChannelPrprtBar::*page)() const)
{
    // The member pointer lets one template serve the input, trace and drawing pages. The result is
    // null when the channel has no bar, so callers test it before they touch the page.
    QxChannelPrprtBar* bar = QxChannelBarOf(channel);
    return bar ? (bar->*page)() : nullptr;
}

QxChannelParametersPrprtDlg* InputPageOf(const QxChannel* channel)
{
    return PageOf(channel, &QxChannelPrprtBar::InputPage);
}

// Hides the coupling and impedance radios that none of `masks` allows.
void HideDisallowed(const QWidget* page, std::uint32_t masks)
{
    // `masks` may be the union of several channels' masks: a radio then stays as long as one
    // channel allows it. If one channel allows 50 Ohm and another does not, the 50 Ohm radio is
    // not hidden.
    const std::pair<std::uint32_t, int> radios[] = {
        {M::kOneMegOhm, Id::kOneMegOhm}, {M::kFiftyOhm, Id::kFiftyOhm}, {M::kDC, Id::kDC}, {M::kAC, Id::kAC}};
    for (const auto& [mask, id] : radios)
        if (!(masks & mask))
            qx::ui::showItem(page, id, false);
}

// Checks at most one of two exclusive radios, silently; both may be clear,
// which the exclusive group refuses, so it is off meanwhile.
void SetRadioPair(const QWidget* page, int first, bool firstOn, int second, bool secondOn)
{
    QAbstractButton* buttons[] = {qx::ui::item<QAbstractButton>(page, first),
                                  qx::ui::item<QAbstractButton>(page, second)};
    // Both buttons leave the exclusive state before either is written. Qt will not uncheck the
    // checked button of an exclusive set, so clearing both would otherwise leave one on.
    for (QAbstractButton* b : buttons)
        if (b) {
            const QSignalBlocker quiet(b);
            b->setAutoExclusive(false);
        }
    SetSilentCheck(page, first, firstOn ? 1 : 0);
    SetSilentCheck(page, second, secondOn ? 1 : 0);
    // Exclusive again only after both writes: from here a click on one radio clears the other as
    // usual, even when the pair was left blank.
    for (QAbstractButton* b : buttons)
        if (b)
            b->setAutoExclusive(true);
}

// The value every channel has, or nullopt where they differ (or there are
// none).
template <class Get>
std::optional<std::uint16_t> CommonValue(const std::vector<QxChannel*>& channels, Get&& get)
{
    // Tested before front(), which must not be called on an empty vector.
    if (channels.empty())
        return std::nullopt;
    const std::uint16_t first = get(channels.front());
    // With impedances 16 and 16 the result is 16; with 16 and 0 it is nullopt, which the callers
    // show as both radios clear.
    const bool same = std::all_of(channels.begin(), channels.end(), [&](QxChannel* c) { return get(c) == first; });
    return same ? std::optional<std::uint16_t>(first) : std::nullopt;
}

// A composite page's refresh message: the page refreshes and the message is
// taken (true).
template <class P>
bool TakeRefreshComposite(P& page, std::uint32_t msg, bool& handled)
{
    // `handled` stays untouched for other messages, so the caller can pass them on to its base
    // class unchanged.
    if (msg != kQxMsgRefreshComposite)
        return false;
    handled = true;
    page.RefreshComposite();
    return true;
}

void RepaintDisplay(QxDisplay* display)
{
    // Callers may pass the active display without testing it.
    if (!display)
        return;
    display->InvalidateBackground();
    display->update();
}

// A three-state box whose click leaves the mixed state unchecked, and
// which the user never puts into the mixed state (only the page shows it).
class MixedCheck final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    // Qt calls this on a click. A tristate QCheckBox would step from unchecked to partially
    // checked; here unchecked goes to checked, and both checked and mixed go to unchecked.
    void nextCheckState() override { setCheckState(checkState() == Qt::Unchecked ? Qt::Checked : Qt::Unchecked); }
};

// A two-state box that a click leaves as it is: the page sets it from what
// the channel took.
class PageToggledCheck final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    // The click is still signalled, so the page's handler runs and finds the box in its old state.
    // Setting the state from code works as before.
    void nextCheckState() override {}
};

// Puts `box` in the place of control `id` (its text, geometry, visibility
// and id).
void ReplaceCheck(QWidget* page, int id, QCheckBox* box)
{
    // Takes `box` over: with no control of that id it is deleted, so the caller must not use the
    // pointer afterwards.
    QWidget* old = qx::ui::item<QWidget>(page, id);
    if (!old) {
        delete box;
        return;
    }
    // Read as a property because the old control may be a push button or a check box, two classes
    // that both have "text".
    box->setText(old->property("text").toString());
    box->setGeometry(old->geometry());
    // isHidden() tells the control's own flag. isVisible() would also be false for a shown control
    // while its page is not on screen yet, and the new box would then stay hidden.
    const bool shown = !old->isHidden();
    // The old control goes before the new one takes its id, so two controls never answer to the
    // same id. Pointers to the old control are invalid from here on.
    delete old;
    qx::ui::attachControl(box, id);
    box->setVisible(shown);
}

// Takes the one-based number the user sees: 3 gives "3", while 0 and below give "All".
std::string RecordText(std::int64_t record) { return record <= 0 ? std::string("All") : std::to_string(record); }

// A long-name folder-tree series shows one record at a time, never all.
bool IsFolderTree(const QxChannel* channel) { return dynamic_cast<const QxChannelLongNameTree*>(channel) != nullptr; }

}  // namespace

QxDisplay* QxActiveScopeDisplay(const QxAppContext* context)
{
    IQxSystemUiSink* ui = context ? context->SystemUi() : nullptr;
    // The active view may be of another kind; the cast then gives null, as it does for a missing
    // view. Callers take null as "nothing to show".
    auto* display = ui ? dynamic_cast<QxDisplay*>(ui->GetActiveView()) : nullptr;
    return display;
}

QxAppContext* QxContextOf(const QxChannel* channel)
{
    // A channel may be null or have no system; both give a null context, which the display lookup
    // accepts.
    IQxSystemSeam* system = channel ? channel->GetSystem() : nullptr;
    return system ? system->GetContext() : nullptr;
}

QxTrace* QxActiveTraceOf(const QxChannel* channel)
{
    // Looked up at each call and not kept, since the active view can change between two commands.
    // Null means that the active display does not show this channel.
    QxDisplay* display = QxActiveScopeDisplay(QxContextOf(channel));
    return display && channel ? display->FindTrace(channel) : nullptr;
}

// ---------------------------------------------------------------------------
// "OS Input"
// ---------------------------------------------------------------------------

QxChannelParametersPrprtDlg::QxChannelParametersPrprtDlg(QWidget* parent) : Page(Template<kInputTemplate>(), parent) {}

bool QxChannelParametersPrprtDlg::Create(QxChannel* channel)
{
    // Stored before create(), because onInitDialog reads the channel to decide which controls to
    // show.
    m_channel = channel;
    return create();
}

QComboBox* QxChannelParametersPrprtDlg::RangeList() const { return qx::ui::item<QComboBox>(this, Id::kRange); }

bool QxChannelParametersPrprtDlg::onInitDialog()
{
    Page::onInitDialog();
    // The template's box would toggle itself on a click. It is replaced before Refresh, which sets
    // the visibility and state of the box that stays.
    ReplaceCheck(this, Id::kDifferential, new PageToggledCheck(this));
    if (auto* inv = qx::ui::item<QAbstractButton>(this, Id::kInvert))
        inv->setCheckable(true);
    // The text is escaped first and its newline replaced after that; the other way round the
    // inserted break tag would be escaped too and appear as text in the tip.
    if (auto* null = qx::ui::item<QWidget>(this, Id::kNullInput))
        // Wrapped at 300 pixels, as the long tips of the program are.
        null->setToolTip(
            QStringLiteral("<div style=\"width: 300px\">%1</div>")
                .arg(QStringLiteral(
                         "This button will force recalibration of the hardware taking the average value of the "
                         "current input as a new reference for the zero level.\nN.B. Changing hardware settings such "
                         "as sample rate, acquisition mode or input range may cancel this mode. Changing impedance or "
                         "coupling will not change calibration of the card however it can affect captured data and "
                         "may require recalibration.")
                         .toHtmlEscaped()
                         .replace(QLatin1Char('\n'), QStringLiteral("<br>"))));
    // Without a channel the page still counts as started, with its controls as the template left
    // them.
    if (!m_channel)
        return true;
    HideDisallowed(this, m_channel->GetAllowedMasks());
    QxCard* card = m_channel->GetCard();
    // The button needs a card, and one that offers the function at present; it is hidden
    // otherwise.
    qx::ui::showItem(this, Id::kNullInput, card && card->IsNullInputAvailable());
    Refresh();
    return true;
}

void QxChannelParametersPrprtDlg::FillRanges()
{
    if (!m_channel)
        return;
    QComboBox* list = RangeList();
    // Filling and selecting would signal an index change, and OnRangeChange would then select a
    // range on the channel in the middle of a refresh.
    const QSignalBlocker quiet(list);
    QxComboBoxSink sink(list);
    // The channel writes entries and selection through the sink. Each entry carries a number as
    // its data, which OnRangeChange hands back to SelectRange; the position in the list is not
    // that number.
    m_channel->FillRangeComboBox(sink);
}

void QxChannelParametersPrprtDlg::Refresh()
{
    QxChannel* c = m_channel;
    if (!c)
        return;
    // A channel with a card gets its ranges, and the user interface is told whether the composite
    // range list may be used: not in scope mode. A channel without a card has no ranges to choose,
    // so its list is disabled.
    if (c->GetCard()) {
        if (auto* system = dynamic_cast<QxSystem*>(c->GetSystem()))
            if (IQxSystemUiSink* ui = QxSystemUiOf(system))
                ui->EnableCompositeRange(!system->IsScopeMode());
        FillRanges();
    } else {
        qx::ui::enableItem(this, Id::kRange, false);
    }
    // Coupling before impedance: ShowImpedanceChecks may give the channel another coupling and
    // then corrects the checks set here.
    ShowCouplingChecks();
    ShowImpedanceChecks();
    // The requested state, which can be ahead of the one in effect, so the button shows what the
    // user asked for.
    SetInvertCheck(c->IsInvertRequested());
    if (const RangeTableRow* row = c->GetSelectedRange()) {
        // The upper byte of the low 16 bits decides: bits of 0x0100 show the box, bits of 0x00FF
        // hide it. With no selected range the box keeps its visibility.
        const bool differential = (row->bits & 0xFF00u) != 0;
        qx::ui::showItem(this, Id::kDifferential, differential);
        if (differential)
            SetSilentCheck(this, Id::kDifferential, c->IsDifferential() ? 1 : 0);
    }
    // Last on purpose. The steps above may have enabled some of these controls, and a zoom channel
    // displays its settings without letting the user change them here.
    if (c->IsZoom())
        qx::ui::enableItems(this,
                            {Id::kAC, Id::kDC, Id::kFiftyOhm, Id::kOneMegOhm, Id::kRange, Id::kNullInput, Id::kInvert,
                             Id::kDifferential},
                            false);
}

void QxChannelParametersPrprtDlg::ShowCouplingChecks()
{
    if (!m_channel)
        return;
    // Coupling 1 is DC; any other value shows as AC. The page itself writes 1 or 2.
    const bool dc = m_channel->GetCoupling() == 1;
    SetSilentCheck(this, Id::kDC, dc ? 1 : 0);
    SetSilentCheck(this, Id::kAC, dc ? 0 : 1);
}

// Shows the impedance and then checks the coupling against the selected range. This can write to
// the channel: a coupling that is not allowed is replaced by the other one, so even a plain
// refresh may change the channel's setting.
void QxChannelParametersPrprtDlg::ShowImpedanceChecks()
{
    QxChannel* c = m_channel;
    if (!c)
        return;
    // Any value but 0 shows as 50 Ohm; TakeImpedance writes 16 for it and 0 for 1 MOhm.
    const bool fifty = c->GetImpedance() != 0;
    SetSilentCheck(this, Id::kFiftyOhm, fifty ? 1 : 0);
    SetSilentCheck(this, Id::kOneMegOhm, fifty ? 0 : 1);
    const RangeTableRow* row = c->GetSelectedRange();
    if (!row)
        return;
    // Just the row's bits for the impedance in use are kept, so a coupling that the range allows
    // solely at the other impedance does not pass the tests below.
    const std::uint32_t bits = row->bits & (fifty ? M::kFiftyOhm : M::kOneMegOhm);
    // A coupling the range does not allow at this impedance: the channel
    // takes the other one.
    const struct {
        std::uint32_t mask;
        int id, other;
        std::uint16_t otherCoupling;
    } couplings[] = {{M::kDC, Id::kDC, Id::kAC, 2}, {M::kAC, Id::kAC, Id::kDC, 1}};
    // DC is tested first, then AC. If DC fails, the channel goes to 2 (AC) and the DC radio is
    // disabled. If both fail, the AC step has the last word: the channel ends at 1 (DC) with both
    // radios disabled.
    for (const auto& k : couplings) {
        if (bits & k.mask) {
            qx::ui::enableItem(this, k.id, !c->IsZoom());
            continue;
        }
        c->SetCoupling(k.otherCoupling);
        SetSilentCheck(this, k.other, 1);
        SetSilentCheck(this, k.id, 0);
        qx::ui::enableItem(this, k.id, false);
    }
}

// Sets the button silently and does not tell the channel. A caller that wants the channel to
// follow calls OnInvert afterwards, which reads the button.
void QxChannelParametersPrprtDlg::SetInvertCheck(bool on)
{
    if ((qx::ui::itemCheck(this, Id::kInvert) == 1) != on)
        SetSilentCheck(this, Id::kInvert, on ? 1 : 0);
}

void QxChannelParametersPrprtDlg::EnableRangeCombo(bool on) { qx::ui::enableItem(this, Id::kRange, on); }

void QxChannelParametersPrprtDlg::OnRangeChange()
{
    QxChannel* c = m_channel;
    QComboBox* list = RangeList();
    // An index of -1 means that nothing is selected, and there is no entry data to read.
    if (!c || list->currentIndex() < 0)
        return;
    c->SelectRange(static_cast<std::int32_t>(QxComboBoxSink::ItemData(list, list->currentIndex())));
    // The new range may allow other couplings and impedances, so these are shown after
    // SelectRange, in the same order as in Refresh.
    ShowCouplingChecks();
    ShowImpedanceChecks();
    // The displays of the whole system are updated, not just the active one, as others may show
    // this channel too.
    if (auto* system = dynamic_cast<QxSystem*>(c->GetSystem()))
        for (qx::ui::View* v : system->views())
            if (auto* d = dynamic_cast<QxDisplay*>(v))
                d->UpdateVerticalScrollBar();
}

// This and the next three handlers are entry points for two callers: the click table in onCommand,
// and the composite page, which calls them on a channel's page as if the user had clicked there.
void QxChannelParametersPrprtDlg::OnCouplingAC() { TakeCoupling(true); }

void QxChannelParametersPrprtDlg::OnCouplingDC() { TakeCoupling(false); }

void QxChannelParametersPrprtDlg::OnImpedance1MOhm() { TakeImpedance(false); }

void QxChannelParametersPrprtDlg::OnImpedance50Ohm() { TakeImpedance(true); }

void QxChannelParametersPrprtDlg::TakeCoupling(bool ac)
{
    if (!m_channel)
        return;
    // The opposite radio is dealt with here because the composite page calls this without a click
    // on this page.
    SetSilentCheck(this, ac ? Id::kDC : Id::kAC, 0);
    // 2 is AC and 1 is DC. What the channel made of it is read back by ShowInputChange, so the
    // radios end up on the channel's coupling and not on the wish.
    m_channel->SetCoupling(ac ? 2 : 1);
    ShowInputChange();
}

void QxChannelParametersPrprtDlg::TakeImpedance(bool fiftyOhm)
{
    QxChannel* c = m_channel;
    if (!c)
        return;
    SetSilentCheck(this, fiftyOhm ? Id::kOneMegOhm : Id::kFiftyOhm, 0);
    if (fiftyOhm) {
        // 50 Ohm inputs are DC-coupled.
        SetSilentCheck(this, Id::kAC, 0);
        SetSilentCheck(this, Id::kDC, 1);
        c->SetCoupling(1);
    }
    // A range of the driver's that allows the impedance when the selected
    // one does not.
    const std::uint16_t impedance = fiftyOhm ? 16 : 0;
    // The driver's ranges are searched only after a refusal, and the impedance is tried again only
    // if one was found. If both fail, the radios return to the impedance the channel still has,
    // through ShowInputChange.
    if (!c->SetImpedance(impedance) && c->SelectRangeFromDriver(fiftyOhm ? M::kFiftyOhm : M::kOneMegOhm))
        c->SetImpedance(impedance);
    ShowInputChange();
}

void QxChannelParametersPrprtDlg::ShowInputChange()
{
    // The list is rebuilt first because the selected range may have changed; the impedance step
    // comes last as it may correct the coupling.
    FillRanges();
    ShowCouplingChecks();
    ShowImpedanceChecks();
}

void QxChannelParametersPrprtDlg::OnDifferentialInput()
{
    if (!m_channel)
        return;
    // The box is not toggled by the click: the channel takes the other
    // state and the box shows what it took.
    m_channel->SetDifferentialInput(qx::ui::itemCheck(this, Id::kDifferential) != 1);
    // Read back and not assumed, so a channel that keeps its old state leaves the box as it was.
    SetSilentCheck(this, Id::kDifferential, m_channel->IsDifferential() ? 1 : 0);
}

void QxChannelParametersPrprtDlg::OnNullInput()
{
    if (m_channel)
        m_channel->CorrectNullInput();
}

void QxChannelParametersPrprtDlg::OnInvert()
{
    // Unlike the Differential box, this button has already toggled when the click arrives, so its
    // check is the new wish.
    if (m_channel)
        m_channel->SetInvert(qx::ui::itemCheck(this, Id::kInvert) == 1);
}

// Routes a control's notification to its handler. For the controls known here the result is true
// whatever the code, so other notifications of theirs do not reach the base class.
bool QxChannelParametersPrprtDlg::onCommand(std::uint32_t id, int code)
{
    using Page = QxChannelParametersPrprtDlg;
    if (static_cast<int>(id) == Id::kRange) {
        if (code == qx::ui::CBN_SELCHANGE)
            OnRangeChange();
        return true;
    }
    // The buttons, each to its (overridable) handler.
    static const std::pair<int, void (Page::*)()> kButtons[] = {
        {Id::kAC, &Page::OnCouplingAC},
        {Id::kDC, &Page::OnCouplingDC},
        {Id::kOneMegOhm, &Page::OnImpedance1MOhm},
        {Id::kFiftyOhm, &Page::OnImpedance50Ohm},
        {Id::kDifferential, &Page::OnDifferentialInput},
        {Id::kNullInput, &Page::OnNullInput},
        {Id::kInvert, &Page::OnInvert},
    };
    for (const auto& [button, handler] : kButtons)
        if (static_cast<int>(id) == button) {
            // The call through the member pointer is virtual: on the " All " page it lands in the
            // composite override, which is why that page needs no command routing of its own.
            if (code == qx::ui::BN_CLICKED)
                (this->*handler)();
            return true;
        }
    return qx::ui::Page::onCommand(id, code);
}

// ---------------------------------------------------------------------------
// "OS Input" on " All "
// ---------------------------------------------------------------------------

QxCompositeChannelParametersPrprtDlg::QxCompositeChannelParametersPrprtDlg(QWidget* parent, QxAppContext* context)
    : QxChannelParametersPrprtDlg(parent), m_context(context)
{}

bool QxCompositeChannelParametersPrprtDlg::Create(QxChannel*)
{
    // The channel passed in is ignored. With m_channel null, the inherited helpers that test it do
    // nothing, and the overrides find their channels at each use.
    m_channel = nullptr;
    return create();
}

bool QxCompositeChannelParametersPrprtDlg::onInitDialog()
{
    // Calls the page base and skips the single-channel setup, which would put a box that ignores
    // clicks in the Differential box's place.
    Page::onInitDialog();
    // The common states need a third, mixed state that a click leaves
    // (unchecked); Invert's push-like button becomes such a box.
    for (const int id : {Id::kDifferential, Id::kInvert}) {
        auto* box = new MixedCheck(this);
        box->setTristate(true);
        ReplaceCheck(this, id, box);
    }
    return true;
}

std::intptr_t QxCompositeChannelParametersPrprtDlg::onMessage(std::uint32_t msg, std::uintptr_t wParam,
                                                              std::intptr_t lParam, bool& handled)
{
    // The refresh arrives as a message; it is answered with 0, and other messages go on to the
    // single-channel page.
    return TakeRefreshComposite(*this, msg, handled)
               ? 0
               : QxChannelParametersPrprtDlg::onMessage(msg, wParam, lParam, handled);
}

void QxCompositeChannelParametersPrprtDlg::RefreshComposite()
{
    // The masks are gathered over the visible traces, zoom channels included, so these decide
    // which controls exist. Whether they are enabled depends on the card channels without zoom,
    // further down.
    std::uint32_t masks = 0;
    bool nullInput = false;
    for (QxTrace* t : VisibleTraces(QxActiveScopeDisplay(m_context))) {
        masks |= t->GetChannel()->GetAllowedMasks();
        if (QxCard* card = t->GetChannel()->GetCard())
            nullInput = nullInput || card->IsNullInputAvailable();
    }
    HideDisallowed(this, masks);
    // The same bits as on a channel's own page: the box appears as soon as one channel has one of
    // them.
    qx::ui::showItem(this, Id::kDifferential, (masks & 0xFF00u) != 0);
    qx::ui::showItem(this, Id::kNullInput, nullInput);
    const bool any = !ShownCardChannels(m_context).empty();
    // With zoom or file channels alone there is nothing for these buttons to act on.
    qx::ui::enableItems(this, {Id::kAC, Id::kDC, Id::kFiftyOhm, Id::kOneMegOhm, Id::kNullInput}, any);
    ShowDifferentialState();
    ShowImpedanceState();
    ShowCouplingState();
    FillCommonRanges();
    ShowInvertState();
}

namespace {

// 1 when every channel answers true, 0 when none does, 2 when they differ.
template <class F>
int CommonState(const std::vector<QxChannel*>& channels, F&& on)
{
    // `all` starts true, so an empty list gives 1; callers answer the empty case themselves. For
    // true and false, `any` is true and `all` false, giving 2, the mixed state of a three-state
    // box.
    bool any = false, all = true;
    for (QxChannel* c : channels) {
        const bool v = on(c);
        any = any || v;
        all = all && v;
    }
    return all ? 1 : (any ? 2 : 0);
}

}  // namespace

void QxCompositeChannelParametersPrprtDlg::ShowDifferentialState()
{
    const std::vector<QxChannel*> channels = ShownCardChannels(m_context);
    qx::ui::enableItem(this, Id::kDifferential, !channels.empty());
    // With no channels the box is clear and disabled, and CommonState is not asked.
    SetSilentCheck(this, Id::kDifferential,
                   channels.empty() ? 0 : CommonState(channels, [](QxChannel* c) { return c->IsDifferential(); }));
}

void QxCompositeChannelParametersPrprtDlg::ShowImpedanceState()
{
    const std::vector<QxChannel*> channels = ShownCardChannels(m_context);
    if (channels.empty())
        return;
    const auto common = CommonValue(channels, [](QxChannel* c) { return c->GetImpedance(); });
    // Impedances 16 and 16 check 50 Ohm, 0 and 0 check 1 MOhm. With 16 and 0 there is no common
    // value, and both radios are cleared instead of favouring one channel.
    SetRadioPair(this, Id::kFiftyOhm, common && *common != 0, Id::kOneMegOhm, common && *common == 0);
}

void QxCompositeChannelParametersPrprtDlg::ShowCouplingState()
{
    const std::vector<QxChannel*> channels = ShownCardChannels(m_context);
    if (channels.empty())
        return;
    const auto common = CommonValue(channels, [](QxChannel* c) { return c->GetCoupling(); });
    // Channels with different couplings leave both radios clear.
    SetRadioPair(this, Id::kDC, common && *common == 1, Id::kAC, common && *common == 2);
    // The masks are joined, so a coupling can be chosen when some of the channels allow it;
    // ApplyCoupling passes over those that do not.
    std::uint32_t allowed = 0;
    for (QxChannel* c : channels)
        allowed |= c->GetCouplingMask();
    qx::ui::enableItem(this, Id::kAC, (allowed & M::kAC) == M::kAC);
    qx::ui::enableItem(this, Id::kDC, (allowed & M::kDC) == M::kDC);
}

void QxCompositeChannelParametersPrprtDlg::FillCommonRanges()
{
    QComboBox* list = RangeList();
    const QSignalBlocker quiet(list);
    // Cleared before the early returns, so that without a display or a card channel no ranges of
    // an earlier display remain.
    list->clear();
    QxDisplay* display = QxActiveScopeDisplay(m_context);
    if (!display || display->GetTraceCount() == 0)
        return;
    // The first trace whose channel has a card becomes the reference. Hidden traces and zoom
    // channels count here, unlike in ShownCardChannels, so the reference need not be among the
    // channels compared with it.
    QxChannel* reference = nullptr;
    for (std::size_t i = 0; i < display->GetTraceCount() && !reference; ++i)
        if (QxTrace* t = display->GetTrace(i); t && t->GetChannel() && t->GetChannel()->GetCard())
            reference = t->GetChannel();
    if (!reference)
        return;
    // A channel writes its ranges only into a list, so it fills a temporary one that is never
    // shown. The entry texts and the selected text are copied out before that list is destroyed.
    auto rangesOf = [](QxChannel* c) {
        QComboBox own;
        QxComboBoxSink sink(&own);
        c->FillRangeComboBox(sink);
        QStringList texts;
        for (int i = 0; i < own.count(); ++i)
            texts << own.itemText(i);
        return std::make_pair(texts, own.currentText());
    };
    const std::vector<QxChannel*> channels = ShownCardChannels(m_context);
    std::vector<std::pair<QStringList, QString>> others;
    // The reference is left out, as comparing it with itself would tell nothing.
    for (QxChannel* c : channels)
        if (c != reference)
            others.push_back(rangesOf(c));
    // Named members rather than a structured binding, which a lambda below
    // captures (clang before 16 refuses that).
    const std::pair<QStringList, QString> ref = rangesOf(reference);
    const QStringList& refTexts = ref.first;
    const QString& refCurrent = ref.second;
    // A text stays when every other channel has an entry that begins with it. If the reference has
    // "1 V" and "2 V" and another channel "1 V x" and "5 V", the list gets "1 V" alone. The test
    // runs one way: a longer reference text does not match a shorter one.
    for (const QString& text : refTexts) {
        const bool common = std::all_of(others.begin(), others.end(), [&text](const auto& o) {
            return std::any_of(o.first.begin(), o.first.end(),
                               [&text](const QString& s) { return s.startsWith(text); });
        });
        if (common)
            list->addItem(text);
    }
    // Here the selected texts must be equal, a common beginning is not enough. With no other
    // channels the test holds, and the reference's own selection is shown.
    const bool same = std::all_of(others.begin(), others.end(), [&](const auto& o) { return o.second == refCurrent; });
    // -1 leaves the list without a selection; findText also gives it when the reference's range
    // was not common and so is missing from the list.
    list->setCurrentIndex(same ? list->findText(refCurrent) : -1);
    // This can disable the list but not enable it: a list that was disabled elsewhere stays so.
    list->setEnabled(!reference->IsZoom() && list->isEnabled());
}

void QxCompositeChannelParametersPrprtDlg::ShowInvertState()
{
    const std::vector<QxChannel*> channels = ShownCardChannels(m_context);
    qx::ui::enableItem(this, Id::kInvert, !channels.empty());
    // The channels' own pages hold the requested state (the channel's flag
    // follows at the next capture); a channel without a page is skipped.
    std::vector<QxChannel*> paged;
    for (QxChannel* c : channels)
        if (InputPageOf(c))
            paged.push_back(c);
    // The state comes from the check on each channel's page, so a request that the hardware has
    // not taken yet is already counted.
    SetSilentCheck(this, Id::kInvert, paged.empty() ? 0 : CommonState(paged, [](QxChannel* c) {
                       return qx::ui::itemCheck(InputPageOf(c), Id::kInvert) == 1;
                   }));
}

void QxCompositeChannelParametersPrprtDlg::OnRangeChange()
{
    QComboBox* list = RangeList();
    if (list->currentIndex() < 0)
        return;
    // Channels are matched by text, because the entries of this list carry no data and a range's
    // number belongs to the channel's own list.
    const QString chosen = list->currentText();
    for (QxChannel* c : ShownCardChannels(m_context)) {
        QxChannelParametersPrprtDlg* page = InputPageOf(c);
        if (!page)
            continue;
        // The entry with the same text, else the first that begins with it.
        QComboBox* own = page->RangeList();
        int at = own->findText(chosen);
        for (int i = 0; at < 0 && i < own->count(); ++i)
            if (own->itemText(i).startsWith(chosen))
                at = i;
        // A channel without such a range keeps the one it has.
        if (at < 0)
            continue;
        c->SelectRange(static_cast<std::int32_t>(QxComboBoxSink::ItemData(own, at)));
        // SelectRange changes the channel alone; its page must be refreshed for the list and
        // radios to follow.
        page->Refresh();
    }
    // The new range may have changed coupling or impedance on some channels. The range list is not
    // refilled, so the user's choice stays selected.
    ShowCouplingState();
    ShowImpedanceState();
}

void QxCompositeChannelParametersPrprtDlg::OnCouplingAC() { ApplyCoupling(true); }

void QxCompositeChannelParametersPrprtDlg::OnCouplingDC() { ApplyCoupling(false); }

void QxCompositeChannelParametersPrprtDlg::ApplyCoupling(bool ac)
{
    const int chosen = ac ? Id::kAC : Id::kDC;
    SetSilentCheck(this, ac ? Id::kDC : Id::kAC, 0);
    // The channels' own pages are driven and not the channels directly, so each page's radios and
    // range list follow the change. A channel that has no page, or does not allow the coupling, is
    // passed over.
    for (QxChannel* c : ShownCardChannels(m_context))
        if (QxChannelParametersPrprtDlg* page = InputPageOf(c);
            page && (c->GetCouplingMask() & (ac ? M::kAC : M::kDC))) {
            if (ac)
                page->OnCouplingAC();
            else
                page->OnCouplingDC();
            SetSilentCheck(page, chosen, 1);
        }
    // Read from the channels again: if some kept their coupling, the values differ and both radios
    // clear, whatever was clicked.
    FillCommonRanges();
    ShowImpedanceState();
    ShowCouplingState();
}

void QxCompositeChannelParametersPrprtDlg::OnImpedance1MOhm() { ApplyImpedance(false); }

void QxCompositeChannelParametersPrprtDlg::OnImpedance50Ohm() { ApplyImpedance(true); }

void QxCompositeChannelParametersPrprtDlg::ApplyImpedance(bool fiftyOhm)
{
    const int chosen = fiftyOhm ? Id::kFiftyOhm : Id::kOneMegOhm;
    bool all = true;
    for (QxChannel* c : ShownCardChannels(m_context))
        if (QxChannelParametersPrprtDlg* page = InputPageOf(c)) {
            if (fiftyOhm)
                page->OnImpedance50Ohm();
            else
                page->OnImpedance1MOhm();
            // By now the page has read the impedance back from its channel, so its check tells
            // whether the channel took the choice.
            all = all && qx::ui::itemCheck(page, chosen) == 1;
        }
    // One channel that did not take the choice is enough to check the opposite radio. Example: 50
    // Ohm is clicked, one of two channels stays at 1 MOhm, `all` is false and 1 MOhm is checked.
    SetSilentCheck(this, all ? chosen : (fiftyOhm ? Id::kOneMegOhm : Id::kFiftyOhm), 1);
    FillCommonRanges();
    // The coupling is shown again too, since choosing 50 Ohm also sets DC on the channels.
    ShowCouplingState();
}

void QxCompositeChannelParametersPrprtDlg::OnDifferentialInput()
{
    const bool on = qx::ui::itemCheck(this, Id::kDifferential) == 1;
    for (QxChannel* c : ShownCardChannels(m_context))
        if (QxChannelParametersPrprtDlg* page = InputPageOf(c)) {
            // The page's handler asks for the opposite of what its box shows, so the box is first
            // set to the opposite of the wish. For `on` it is cleared, the handler sees a clear
            // box and turns the differential input on.
            SetSilentCheck(page, Id::kDifferential, on ? 0 : 1);
            page->OnDifferentialInput();
        }
    // Channels that did not take the change bring the box to the mixed state.
    ShowDifferentialState();
}

void QxCompositeChannelParametersPrprtDlg::OnNullInput()
{
    for (QxChannel* c : ShownCardChannels(m_context))
        if (QxChannelParametersPrprtDlg* page = InputPageOf(c))
            page->OnNullInput();
}

void QxCompositeChannelParametersPrprtDlg::OnInvert()
{
    // An indeterminate box counts as unchecked.
    const bool on = qx::ui::itemCheck(this, Id::kInvert) == 1;
    if (!on)
        SetSilentCheck(this, Id::kInvert, 0);
    for (QxChannel* c : ShownCardChannels(m_context))
        if (QxChannelParametersPrprtDlg* page = InputPageOf(c); page && c->GetType() == kQxChannelCard) {
            // The order matters: SetInvertCheck is silent, and OnInvert then passes the button's
            // state to the channel. Without the first step it would send the old state again.
            page->SetInvertCheck(on);
            page->OnInvert();
        }
    // Shown for the channels that have pages, including those the loop passed over because of
    // their type, so the box can end up mixed.
    ShowInvertState();
}

// ---------------------------------------------------------------------------
// "Trace"
// ---------------------------------------------------------------------------

QxChannelDisplayPrprtDlg::QxChannelDisplayPrprtDlg(QWidget* parent) : Page(Template<kTraceTemplate>(), parent) {}

bool QxChannelDisplayPrprtDlg::Create(QxChannel* channel)
{
    m_channel = channel;
    return create();
}

bool QxChannelDisplayPrprtDlg::onInitDialog()
{
    Page::onInitDialog();
    QxSetItemUnderline(this, Id::kRecord, false);
    // Starting values for the record and, below, the scale; they stand until Refresh finds the
    // channel's trace in the active display.
    qx::ui::setItemText(this, Id::kRecord, QStringLiteral("1"));
    for (int id : {Id::kScaleLabel, Id::kPositionLabel})
        if (auto* label = qx::ui::item<CLabel>(this, id))
            label->SetFontBold(true);
    UpdateLabelColors();
    qx::ui::setItemText(this, Id::kScaleLabel, QStringLiteral("1V/d"));
    return true;
}

void QxChannelDisplayPrprtDlg::UpdateLabelColors()
{
    QxDisplay* display = QxActiveScopeDisplay(QxContextOf(m_channel));
    if (!display || !m_channel)
        return;
    // The labels imitate the display: its background colour with the channel's colour as text, so
    // they can be matched to the trace by eye.
    for (int id : {Id::kScaleLabel, Id::kPositionLabel})
        if (auto* label = qx::ui::item<CLabel>(this, id)) {
            label->SetBkColor(display->GetBackgroundColor());
            label->SetTextColor(m_channel->GetColor());
        }
}

void QxChannelDisplayPrprtDlg::UpdateScaleText()
{
    // Without a trace in the active display the last text stays.
    if (QxTrace* t = QxActiveTraceOf(m_channel))
        qx::ui::setItemText(this, Id::kScaleLabel, QString::fromStdString(t->GetVerticalScaleText()));
}

void QxChannelDisplayPrprtDlg::UpdatePositionText()
{
    if (QxTrace* t = QxActiveTraceOf(m_channel))
        qx::ui::setItemText(this, Id::kPositionLabel, QString::fromStdString(t->GetVerticalPositionText()));
}

void QxChannelDisplayPrprtDlg::Refresh()
{
    QxTrace* t = QxActiveTraceOf(m_channel);
    if (!t)
        return;
    UpdateLabelColors();
    UpdateScaleText();
    UpdatePositionText();
    // The trace counts records from 0 and uses a negative number for all of them; the text counts
    // from 1 and uses 0 for all. A current record of 4 shows as 5, and -1 becomes 0, which shows
    // as "All".
    SetRecordText(t->GetCurrentRecord() < 0 ? 0 : t->GetCurrentRecord() + 1);
    // Needs no null test: a trace was found above, and it came from this display.
    QxDisplay* display = QxActiveScopeDisplay(QxContextOf(m_channel));
    display->UpdateVerticalScrollBar();
    RepaintDisplay(display);
}

void QxChannelDisplayPrprtDlg::ShowRecordSelector(bool show)
{
    // Label, edit and spin go together, so that no stray part of the selector remains.
    qx::ui::showItems(this, {Id::kRecordLabel, Id::kRecord, Id::kRecordSpin}, show);
    if (QxChannelsPrprtBar* bar = QxChannelsPrprtBar::Of(this))
        bar->RefreshCompositeBar();
}

void QxChannelDisplayPrprtDlg::SetRecordText(std::int32_t record)
{
    // With no record and no active display there is nothing that "All" could stand for, so the
    // edit goes blank.
    if (record <= 0 && !QxActiveScopeDisplay(QxContextOf(m_channel))) {
        QxShowItemText(this, Id::kRecord, QString());
        return;
    }
    // For a folder tree "All" is replaced by the first record.
    if (record <= 0 && IsFolderTree(m_channel))
        record = 1;
    QxShowItemText(this, Id::kRecord, QString::fromStdString(RecordText(record)));
}

void QxChannelDisplayPrprtDlg::onOK()
{
    QxTrace* t = QxActiveTraceOf(m_channel);
    if (!t)
        return;
    // Brings the scale label up to date even if the record text is refused below.
    UpdateScaleText();
    const std::string text = QxItemText(this, Id::kRecord);
    // "All" in any letter case and "0" mean every record; other text
    // without a number is refused.
    std::int64_t n = 0;
    if (QString::fromStdString(text).trimmed().compare(QStringLiteral("all"), Qt::CaseInsensitive) != 0) {
        // A text that gives no number changes nothing: after the beep the edit shows the trace's
        // record again.
        const std::optional<std::int64_t> typed = QxReadItemInt(this, Id::kRecord);
        if (!typed) {
            qx::ui::beep();
            SetRecordText(t->GetCurrentRecord() < 0 ? 0 : t->GetCurrentRecord() + 1);
            return;
        }
        // Negative input becomes 0 and so means all records: -3 acts like "All". The upper limit
        // keeps n - 1 within 32 bits for the cast below.
        n = std::clamp<std::int64_t>(*typed, 0, std::numeric_limits<std::int32_t>::max());
    }
    if (n == 0 && IsFolderTree(m_channel))
        n = 1;
    // From the user's count to the trace's: 5 selects record 4, and 0 gives -1, all records.
    t->SetCurrentRecord(static_cast<std::int32_t>(n - 1));
    // Shows what the trace reports and not what was typed, in case it settled on another record.
    SetRecordText(t->GetCurrentRecord() < 0 ? 0 : t->GetCurrentRecord() + 1);
    if (QxDisplay* d = QxActiveScopeDisplay(QxContextOf(m_channel))) {
        d->InvalidateLeftBar();
        RepaintDisplay(d);
    }
}

// `delta` has the opposite sign of the step, because onCommand negates it. A step of 1 from record
// 5 arrives as -1 and gives 5 + 1 = 6; a step of -1 gives 4.
void QxChannelDisplayPrprtDlg::OnRecordSpin(int delta)
{
    QxTrace* t = QxActiveTraceOf(m_channel);
    if (!t)
        return;
    // A text without a number, such as "All", counts as 0: one step forward leads to record 1, one
    // step back to -1, which the test below turns into a beep and record 1.
    const std::int64_t shown = QxReadItemInt(this, Id::kRecord).value_or(0);
    std::int64_t n = shown - delta;
    // The arrows stop at record 1; all records can be chosen only by typing.
    if (n <= 0) {
        qx::ui::beep();
        n = 1;
    }
    // The sum is made in 64 bits, so stepping at the largest 32-bit number cannot overflow before
    // it is limited here.
    n = std::min<std::int64_t>(n, std::numeric_limits<std::int32_t>::max());
    t->SetCurrentRecord(static_cast<std::int32_t>(n - 1));
    SetRecordText(t->GetCurrentRecord() + 1);
    if (QxDisplay* d = QxActiveScopeDisplay(QxContextOf(m_channel))) {
        d->InvalidateLeftBar();
        RepaintDisplay(d);
    }
}

void QxChannelDisplayPrprtDlg::OnUnits()
{
    if (!m_channel)
        return;
    if (!QxRunEngUnitsDialog(*m_channel))
        return;
    // Reached only when the dialog reports a change to keep; the scale text includes the units.
    UpdateScaleText();
}

bool QxChannelDisplayPrprtDlg::onCommand(std::uint32_t id, int code)
{
    QxTrace* t = nullptr;
    switch (static_cast<int>(id)) {
        case Id::kScaleDown:
        case Id::kScaleUp:
        case Id::kPositionDown:
        case Id::kPositionUp:
            if (code != qx::ui::BN_CLICKED)
                return true;
            // Looked up after the code test, so other notifications cost no search. Without a
            // trace the click is taken and does nothing.
            t = QxActiveTraceOf(m_channel);
            if (!t)
                return true;
            if (static_cast<int>(id) == Id::kScaleDown)
                t->DecreaseVerticalScale();
            else if (static_cast<int>(id) == Id::kScaleUp)
                t->IncreaseVerticalScale();
            else if (static_cast<int>(id) == Id::kPositionDown)
                t->StepVerticalPositionDown();
            else
                t->StepVerticalPositionUp();
            // Both texts are read again after either kind of step, so neither can lag behind the
            // trace.
            UpdateScaleText();
            UpdatePositionText();
            return true;
        case Id::kUnits:
            if (code == qx::ui::BN_CLICKED)
                OnUnits();
            return true;
        case Id::kRecordSpin:
            // The page moves the record itself.
            if (code == qx::ui::UDN_DELTAPOS)
                if (const int step = QxTakeSpinStep(*this))
                    OnRecordSpin(-step);
            return true;
        default:
            return Page::onCommand(id, code);
    }
}

// ---------------------------------------------------------------------------
// "Trace" on " All "
// ---------------------------------------------------------------------------

QxCompositeChannelDisplayPrprtDlg::QxCompositeChannelDisplayPrprtDlg(QWidget* parent, QxAppContext* context)
    : Page(Template<kCompositeTraceTemplate>(), parent), m_context(context)
{}

bool QxCompositeChannelDisplayPrprtDlg::onInitDialog()
{
    Page::onInitDialog();
    FillMethods(qx::ui::item<QComboBox>(this, Id::kMethod));
    QxSetItemUnderline(this, Id::kRecord, false);
    if (auto* label = qx::ui::item<CLabel>(this, Id::kScaleLabel))
        label->SetFontBold(true);
    UpdateLabelColors();
    return true;
}

std::intptr_t QxCompositeChannelDisplayPrprtDlg::onMessage(std::uint32_t msg, std::uintptr_t wParam,
                                                           std::intptr_t lParam, bool& handled)
{
    return TakeRefreshComposite(*this, msg, handled) ? 0 : Page::onMessage(msg, wParam, lParam, handled);
}

void QxCompositeChannelDisplayPrprtDlg::UpdateLabelColors()
{
    QxDisplay* display = QxActiveScopeDisplay(m_context);
    auto* label = qx::ui::item<CLabel>(this, Id::kScaleLabel);
    if (!display || !label)
        return;
    const std::uint32_t back = display->GetBackgroundColor();
    label->SetBkColor(back);
    // There is no single channel colour to use here, so the text is the complement of the
    // background: 0x000000 gives 0xFFFFFF and 0xFFFFFF gives 0. The background must not exceed
    // 0xFFFFFF, or the unsigned subtraction would wrap.
    label->SetTextColor(0xFFFFFFu - back);
}

namespace {

// The extreme scales of a set of traces with their texts. The limits start reversed, so the first
// trace sets both ends; -max() is needed because min() of a double is the smallest positive value.
struct ScaleSummary {
    double smallest = std::numeric_limits<double>::max();
    double largest = -std::numeric_limits<double>::max();
    std::string smallestText, largestText;
};

ScaleSummary SummariseScales(const std::vector<QxTrace*>& traces)
{
    ScaleSummary s;
    bool sameUnits = true;
    for (QxTrace* t : traces) {
        // The text is taken from the trace that holds the extreme. Of equal scales the first trace
        // wins, as the comparisons are strict.
        const double v = t->GetVerticalScale();
        if (v < s.smallest) {
            s.smallest = v;
            s.smallestText = t->GetVerticalScaleText();
        }
        if (v > s.largest) {
            s.largest = v;
            s.largestText = t->GetVerticalScaleText();
        }
        sameUnits = sameUnits && t->GetChannel()->GetUnits() == traces.front()->GetChannel()->GetUnits();
    }
    // With different units one text would mislead, so both become "---". The numbers stay valid,
    // and OnScaleStep still steps by them.
    if (!sameUnits)
        s.smallestText = s.largestText = "---";
    return s;
}

std::pair<std::int64_t, std::int64_t> RecordRange(const std::vector<QxTrace*>& traces)
{
    // Returns the lowest and highest record in the user's count, where 0 means all records:
    // current records -1 and 4 give 0 and 5. An empty list would return the reversed limits, so
    // both callers leave before that.
    std::int64_t lo = std::numeric_limits<std::int32_t>::max(), hi = std::numeric_limits<std::int32_t>::min();
    for (QxTrace* t : traces) {
        const std::int64_t r = std::int64_t(t->GetCurrentRecord()) + 1;
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    return {lo, hi};
}

}  // namespace

// After a step (`useExtreme`) the label shows the largest or smallest scale. Otherwise it shows
// the common scale, or a blank when the scales differ; `useMaximum` then has no effect.
void QxCompositeChannelDisplayPrprtDlg::ShowScale(bool useExtreme, bool useMaximum)
{
    const std::vector<QxTrace*> traces = VisibleTraces(QxActiveScopeDisplay(m_context));
    if (traces.empty())
        return;
    const ScaleSummary s = SummariseScales(traces);
    std::string text;
    if (useExtreme)
        text = useMaximum ? s.largestText : s.smallestText;
    else
        text = s.smallest != s.largest ? std::string(" ") : s.largestText;
    qx::ui::setItemText(this, Id::kScaleLabel, QString::fromStdString(text));
}

void QxCompositeChannelDisplayPrprtDlg::OnScaleStep(bool up)
{
    const std::vector<QxTrace*> traces = VisibleTraces(QxActiveScopeDisplay(m_context));
    if (traces.empty())
        return;
    const ScaleSummary s = SummariseScales(traces);
    // The traces are stepped in one call with a common starting scale: the largest for up, the
    // smallest for down. With scales 1 and 5, up passes 5 and down passes 1. The display exists,
    // since the traces came from it.
    QxActiveScopeDisplay(m_context)->StepVerticalScales(traces, up, up ? s.largest : s.smallest);
    for (QxTrace* t : traces) {
        if (QxChannelDisplayPrprtDlg* page = PageOf(t->GetChannel(), &QxChannelPrprtBar::TracePage))
            page->UpdateScaleText();
    }
    // The scales are summed up again after the step, so the label shows the new extreme in the
    // direction of the step.
    ShowScale(true, up);
}

void QxCompositeChannelDisplayPrprtDlg::ShowConnectDotsState()
{
    QxDisplay* display = QxActiveScopeDisplay(m_context);
    const std::vector<QxTrace*> traces = VisibleTraces(display);
    qx::ui::enableItem(this, Id::kConnectDots, !traces.empty() && !IsDecimated(display));
    // all_of is true for an empty range, hence the separate test: with no traces the button shows
    // unchecked.
    const bool all =
        !traces.empty() && std::all_of(traces.begin(), traces.end(), [](QxTrace* t) { return t->GetConnectDots(); });
    SetSilentCheck(this, Id::kConnectDots, all ? 1 : 0);
}

void QxCompositeChannelDisplayPrprtDlg::ShowMethodState()
{
    QxDisplay* display = QxActiveScopeDisplay(m_context);
    const std::vector<QxTrace*> traces = VisibleTraces(display);
    auto* list = qx::ui::item<QComboBox>(this, Id::kMethod);
    list->setEnabled(!IsDecimated(display));
    // -1 means that no trace has been seen, -2 that styles differ. Styles 0 and 1 lead from -1 to
    // 0 to -2, and -2 then stays, since it equals no style. Both negative values leave the list
    // without a selection.
    int common = -1;
    for (QxTrace* t : traces) {
        const int m = t->GetDrawStyle() == 1 ? 1 : 0;
        common = (common == -1 || common == m) ? m : -2;
    }
    const QSignalBlocker quiet(list);
    list->setCurrentIndex(common >= 0 ? common : -1);
}

void QxCompositeChannelDisplayPrprtDlg::ShowRecord(bool useMaximum)
{
    const std::vector<QxTrace*> traces = VisibleTraces(QxActiveScopeDisplay(m_context));
    if (traces.empty())
        return;
    const auto [lo, hi] = RecordRange(traces);
    const std::int64_t shown = useMaximum ? hi : lo;
    // A folder tree among the traces never shows all records, so for 0 the text is a blank instead
    // of "All".
    const bool tree =
        std::any_of(traces.begin(), traces.end(), [](QxTrace* t) { return IsFolderTree(t->GetChannel()); });
    QxShowItemText(this, Id::kRecord,
                   shown <= 0 && tree ? QStringLiteral(" ") : QString::fromStdString(RecordText(shown)));
}

// Puts every visible trace on record `n` in the user's count, 0 for all records, then refreshes
// the channels' pages and this page's text.
void QxCompositeChannelDisplayPrprtDlg::ApplyRecord(std::int64_t n)
{
    QxDisplay* display = QxActiveScopeDisplay(m_context);
    const std::vector<QxTrace*> traces = VisibleTraces(display);
    // Limited before use, so that a negative number means all records and n - 1 fits into 32 bits.
    n = std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::int32_t>::max());
    // Gathers the record the traces report after the change. If a trace settles below `n`, the
    // highest one reached is shown, not the number asked for.
    std::int32_t highest = -1;
    bool tree = false;
    for (QxTrace* t : traces) {
        if (n == 0 && IsFolderTree(t->GetChannel())) {
            t->SetCurrentRecord(0);  // a folder tree never shows all records
            tree = true;
        } else {
            t->SetCurrentRecord(static_cast<std::int32_t>(n - 1));
            highest = std::max(highest, t->GetCurrentRecord());
        }
        if (QxChannelDisplayPrprtDlg* page = PageOf(t->GetChannel(), &QxChannelPrprtBar::TracePage))
            page->Refresh();
    }
    if (!traces.empty()) {
        display->InvalidateLeftBar();
        RepaintDisplay(display);
    }
    // "All" is shown only if it holds for the whole set; with a folder tree in it the text is a
    // blank. A number without any trace leaves the edit empty.
    QString text = n == 0 ? (tree ? QStringLiteral(" ") : QStringLiteral("All")) : QString();
    if (n != 0 && !traces.empty())
        text = QString::number(highest + 1);
    QxShowItemText(this, Id::kRecord, text);
}

void QxCompositeChannelDisplayPrprtDlg::onOK()
{
    // Ends the display of an extreme left by the scale buttons: the label returns to the common
    // scale or a blank.
    ShowScale(false, false);
    const std::string text = QxItemText(this, Id::kRecord);
    if (QString::fromStdString(text).trimmed().compare(QStringLiteral("all"), Qt::CaseInsensitive) == 0) {
        ApplyRecord(0);
        return;
    }
    const std::optional<std::int64_t> typed = QxReadItemInt(this, Id::kRecord);
    if (!typed) {
        qx::ui::beep();
        // The typed text is dropped and the highest record among the traces shown instead.
        ShowRecord(true);
        return;
    }
    ApplyRecord(*typed);
}

void QxCompositeChannelDisplayPrprtDlg::OnRecordSpin(int delta)
{
    const std::vector<QxTrace*> traces = VisibleTraces(QxActiveScopeDisplay(m_context));
    if (traces.empty())
        return;
    const auto [lo, hi] = RecordRange(traces);
    // Forward starts from the highest record and back from the lowest. With traces at 3 and 7, a
    // forward step (delta -1) puts them at 7 + 1 = 8, a step back (delta 1) at 3 - 1 = 2. A single
    // step thus brings them to one record.
    std::int64_t n = (delta < 0 ? hi : lo) - delta;
    if (n < 1) {
        qx::ui::beep();
        n = 1;
    }
    ApplyRecord(n);
    // Shows the end of the range that the step moved towards, read from the traces after the
    // change.
    ShowRecord(delta < 0);
}

void QxCompositeChannelDisplayPrprtDlg::RefreshComposite()
{
    QxDisplay* display = QxActiveScopeDisplay(m_context);
    // One trace with more than a single record is enough to show the selector. Hidden traces count
    // as well, unlike in the texts set below.
    bool records = false;
    if (display)
        for (std::size_t i = 0; i < display->GetTraceCount(); ++i)
            if (QxTrace* t = display->GetTrace(i); t && t->GetChannel() && t->GetChannel()->GetRecordCount() > 1)
                records = true;
    qx::ui::showItems(this, {Id::kRecordLabel, Id::kRecord, Id::kRecordSpin}, records);
    UpdateLabelColors();
    ShowConnectDotsState();
    ShowRecord(true);
    ShowScale(false, false);
    ShowMethodState();
}

bool QxCompositeChannelDisplayPrprtDlg::onCommand(std::uint32_t id, int code)
{
    const std::vector<QxTrace*> traces = VisibleTraces(QxActiveScopeDisplay(m_context));
    switch (static_cast<int>(id)) {
        case Id::kScaleDown:
        case Id::kScaleUp:
            if (code == qx::ui::BN_CLICKED)
                OnScaleStep(static_cast<int>(id) == Id::kScaleUp);
            return true;
        case Id::kConnectDots:
            if (code == qx::ui::BN_CLICKED) {
                const bool on = qx::ui::itemCheck(this, Id::kConnectDots) == 1;
                for (QxTrace* t : traces) {
                    // The trace takes the setting here; the Drawing page's box is then set
                    // silently, as its own command would apply the same value again.
                    t->SetConnectDots(on);
                    if (QxTraceStylesPrprtDlg* page = PageOf(t->GetChannel(), &QxChannelPrprtBar::DrawingPage))
                        SetSilentCheck(page, Id::kConnectDots, on ? 1 : 0);
                }
            }
            return true;
        case Id::kMethod:
            if (code == qx::ui::CBN_SELCHANGE) {
                const int method = qx::ui::item<QComboBox>(this, Id::kMethod)->currentIndex();
                // No selection, as when the traces differ: nothing is applied to them.
                if (method < 0)
                    return true;
                for (QxTrace* t : traces) {
                    t->SetDrawStyle(method);
                    if (QxTraceStylesPrprtDlg* page = PageOf(t->GetChannel(), &QxChannelPrprtBar::DrawingPage)) {
                        auto* list = qx::ui::item<QComboBox>(page, Id::kMethod);
                        // Blocked so that the other page does not answer with a style change of
                        // its own.
                        const QSignalBlocker quiet(list);
                        list->setCurrentIndex(method);
                    }
                }
            }
            return true;
        case Id::kRecordSpin:
            if (code == qx::ui::UDN_DELTAPOS)
                if (const int step = QxTakeSpinStep(*this))
                    OnRecordSpin(-step);
            return true;
        default:
            return Page::onCommand(id, code);
    }
}

// ---------------------------------------------------------------------------
// "Drawing"
// ---------------------------------------------------------------------------

QxTraceStylesPrprtDlg::QxTraceStylesPrprtDlg(QWidget* parent) : Page(Template<kDrawingTemplate>(), parent)
{
    FillMethods(nullptr);
}

bool QxTraceStylesPrprtDlg::Create(QxChannel* channel)
{
    m_channel = channel;
    if (!create())
        return false;
    // The list must be filled before UpdateControls, which selects an entry by index; in an empty
    // list that would select nothing.
    FillMethods(qx::ui::item<QComboBox>(this, Id::kMethod));
    UpdateControls();
    return true;
}

void QxTraceStylesPrprtDlg::UpdateControls()
{
    QxDisplay* display = QxActiveScopeDisplay(QxContextOf(m_channel));
    QxTrace* t = QxActiveTraceOf(m_channel);
    if (!display || !t)
        return;
    auto* list = qx::ui::item<QComboBox>(this, Id::kMethod);
    {
        const QSignalBlocker quiet(list);
        // Any style but 1 shows as Mean.
        list->setCurrentIndex(t->GetDrawStyle() == 1 ? 1 : 0);
    }
    SetSilentCheck(this, Id::kConnectDots, t->GetConnectDots() ? 1 : 0);
    const bool decimated = IsDecimated(display);
    qx::ui::enableItems(this, {Id::kMethod, Id::kConnectDots}, !decimated);
    // The alignment choice shows for data wholly on one side of the
    // trigger, and for sub-channels.
    const QxChannelShape shape = m_channel->GetShape();
    std::int64_t n = shape.samplesPerRecord;
    // A trace that shows all records spans their joint length; max() keeps at least one record's
    // length when the channel reports none.
    if (t->GetCurrentRecord() < 0)
        n *= std::max(shape.records, 1);
    const double first = -static_cast<double>(shape.preTrigger) * shape.samplePeriod;
    const double end = static_cast<double>(n - shape.preTrigger) * shape.samplePeriod;
    // The start and end times, relative to the trigger, have the same sign when the data lies on
    // one side. With 1000 samples and 100 before the trigger they are -100 and 900 periods, and
    // the product is negative. With -50 before it they are 50 and 1050: positive. Data starting
    // exactly at the trigger gives 0 and does not count.
    const bool oneSide = first * end > 0;
    const bool align = oneSide || m_channel->GetType() == kQxChannelSub;
    qx::ui::showItems(this, {Id::kAlignStart, Id::kAlignTrigger}, align);
    // A shift other than 0 is taken as alignment by start.
    const bool byStart = t->GetAlignmentShift() != 0;
    SetSilentCheck(this, Id::kAlignStart, byStart ? 1 : 0);
    SetSilentCheck(this, Id::kAlignTrigger, byStart ? 0 : 1);
}

void QxTraceStylesPrprtDlg::OnColor()
{
    if (!m_channel)
        return;
    IQxSystemUiSink* ui = QxSystemUiOf(m_channel->GetSystem());
    const std::uint32_t old = m_channel->GetColor();
    // Without a user interface to ask, this is the same as a cancelled choice: the old colour is
    // used.
    const std::optional<std::uint32_t> chosen = ui ? ui->ChooseColor(old) : std::nullopt;
    // The colour is set (and announced) also after Cancel.
    m_channel->SetColor(chosen.value_or(old), true);
}

void QxTraceStylesPrprtDlg::OnFormat()
{
    QxDisplay* display = QxActiveScopeDisplay(QxContextOf(m_channel));
    QxTrace* t = QxActiveTraceOf(m_channel);
    if (!display || !t)
        return;
    QxTraceFormatDlg dlg(this);
    dlg.m_background = display->GetBackgroundColor();
    dlg.m_penColor = m_channel->GetColor();
    // A pen width of 0 is offered as 1, so accepting the dialog unchanged stores 1.
    dlg.m_width = t->GetPenWidth() == 0 ? 1 : t->GetPenWidth();
    // Styles 1 to 4 pass and any other number becomes 0. The same limit applies to the dialog's
    // answer below.
    dlg.m_style = t->GetPenStyle() >= 1 && t->GetPenStyle() <= 4 ? t->GetPenStyle() : 0;
    // The dialog works on its own copies, so after Cancel the trace has not been touched.
    if (dlg.doModal() != qx::ui::IDOK)
        return;
    t->SetPenWidth(dlg.m_width);
    t->SetPenStyle(dlg.m_style >= 1 && dlg.m_style <= 4 ? dlg.m_style : 0);
    RepaintDisplay(display);
}

bool QxTraceStylesPrprtDlg::onCommand(std::uint32_t id, int code)
{
    // Found once for the cases below. Without a trace the clicks and choices that need one are
    // taken but have no effect.
    QxTrace* t = QxActiveTraceOf(m_channel);
    switch (static_cast<int>(id)) {
        case Id::kMethod:
            if (code == qx::ui::CBN_SELCHANGE && t)
                t->SetDrawStyle(qx::ui::item<QComboBox>(this, Id::kMethod)->currentIndex());
            return true;
        case Id::kConnectDots:
            if (code == qx::ui::BN_CLICKED && t)
                t->SetConnectDots(qx::ui::itemCheck(this, Id::kConnectDots) == 1);
            return true;
        case Id::kAlignStart:
        case Id::kAlignTrigger:
            if (code == qx::ui::BN_CLICKED && t) {
                // 1 aligns by start and 0 by trigger; the display is repainted here because the
                // alignment moves the drawn data.
                t->SetAlignment(static_cast<int>(id) == Id::kAlignStart ? 1 : 0);
                RepaintDisplay(QxActiveScopeDisplay(QxContextOf(m_channel)));
            }
            return true;
        case Id::kColor:
            if (code == qx::ui::BN_CLICKED)
                OnColor();
            return true;
        case Id::kFormat:
            if (code == qx::ui::BN_CLICKED)
                OnFormat();
            return true;
        default:
            return Page::onCommand(id, code);
    }
}
