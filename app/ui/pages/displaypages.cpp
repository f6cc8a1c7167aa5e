/*
 * Runs two property pages for a view: one with the time base and the channel list, one with grid,
 * axes, colours, lines and persistence. Each page holds its view through m_view and looks it up on
 * each use, so a view that is gone, or is no QxDisplay where one is needed, makes the action do
 * nothing. Clicks arrive in onCommand, which changes the view or display directly; the update
 * methods carry the state back into the controls. Checks are set silently on that way back, so
 * that a refresh runs no handler. Create stores the view before the controls are built, because
 * onInitDialog already reads it.
 */
#include "app/ui/pages/displaypages.h"

#include <QAbstractButton>
#include <QMetaObject>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>
#include <cstdio>
#include <limits>

#include "app/display/childframe.h"
#include "app/display/scopedisplay.h"
#include "app/display/statusbar.h"
#include "app/display/trace.h"
#include "app/model/system.h"
#include "app/res/images.h"
#include "app/ui/controls/channelslist.h"
#include "app/ui/controls/controlkinds.h"
#include "app/ui/controls/label.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;
namespace Id = QxDisplayPageIds;

namespace {

// The two time base buttons have no caption here; onInitDialog gives them their icons.
constexpr qx::ui::ControlDef kGeneralControls[] = {
    {Id::kTimeBaseGroup, Ctl::GroupBox, "Timebase", 2, 0, 62, 40, 0},
    {Id::kTimeBaseLabel, QxCtl::ColorLabel, "", 6, 10, 54, 12, F::Border | F::AlignCenter},
    {Id::kTimeBaseDown, QxCtl::SmartButton, "", 14, 25, 18, 12, 0},
    {Id::kTimeBaseUp, QxCtl::SmartButton, "", 34, 25, 18, 12, 0},
    {Id::kChannelList, QxCtl::ChannelsList, "", 68, 2, 80, 38, 0},
};
constexpr qx::ui::DialogTemplate kGeneralTemplate{Id::kGeneralIDD, nullptr, 150, 42, kGeneralControls};

// The "1 s" caption is only a start value: ShowTime replaces it with the real time or "none". The
// persistence box and its spin are also hidden and shown at run time, while the Infinite box stays
// in place.
constexpr qx::ui::ControlDef kSettingsControls[] = {
    {Id::kGrid, Ctl::PushLikeCheck, "Grid", 2, 2, 28, 11, 0},
    {Id::kGridColor, Ctl::PushButton, "Color...", 31, 2, 26, 11, 0},
    {Id::kXAxis, Ctl::PushLikeCheck, "X Axis", 2, 15, 28, 11, 0},
    {Id::kXAxisColor, Ctl::PushButton, "Color...", 31, 15, 26, 11, 0},
    {Id::kYAxis, Ctl::PushLikeCheck, "Y Axis", 2, 28, 28, 11, 0},
    {Id::kYAxisColor, Ctl::PushButton, "Color...", 31, 28, 26, 11, 0},
    {Id::kBackColor, Ctl::PushButton, "Back Color", 59, 2, 45, 11, 0},
    {Id::kTriggerLines, Ctl::PushLikeCheck, "Trigger Lines", 59, 15, 45, 11, 0},
    {Id::kZeroLines, Ctl::PushLikeCheck, "Zero Lines", 59, 28, 45, 11, 0},
    {qx::ui::IDC_STATIC, Ctl::GroupBox, "Persistence", 106, 0, 44, 40, 0},
    {Id::kPersistence, Ctl::PushLikeCheck, "1 s", 109, 10, 26, 11, 0},
    {Id::kPersistenceSpin, Ctl::Spin, "", 136, 10, 10, 11, 0},
    {Id::kInfinite, Ctl::CheckBox, "Infinite", 109, 26, 38, 10, 0},
};
constexpr qx::ui::DialogTemplate kSettingsTemplate{Id::kSettingsIDD, nullptr, 152, 42, kSettingsControls};

// The table is a template argument by reference, which works because the tables are constants with
// static storage. Both pages share this one function, and the control kinds are registered before
// the Page constructor receives its table.
template <const qx::ui::DialogTemplate& T>
const qx::ui::DialogTemplate* Template()
{
    QxRegisterControlKinds();
    return &T;
}

// A check set by code, with no handler running.
void SetSilentCheck(const QWidget* page, int id, bool on)
{
    if (auto* b = qx::ui::item<QAbstractButton>(page, id)) {
        const QSignalBlocker quiet(b);
        qx::ui::setItemCheck(page, id, on ? 1 : 0);
    }
}

bool Checked(const QWidget* page, int id) { return qx::ui::itemCheck(page, id) == 1; }

void SetIcon(const QWidget* page, int id, std::uint32_t icon)
{
    if (auto* b = qx::ui::item<QAbstractButton>(page, id)) {
        // A missing icon gives a null image, and the style's own arrow is used instead: left for
        // 395, right for any other number.
        const QImage image = qxres::icon(icon);
        if (!image.isNull())
            b->setIcon(QIcon(QPixmap::fromImage(image)));
        else  // the arrows of the style (the application font draws '<' and '>' as other signs)
            b->setIcon(b->style()->standardIcon(icon == 395 ? QStyle::SP_ArrowLeft : QStyle::SP_ArrowRight));
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// "General"
// ---------------------------------------------------------------------------

QxDisplayGeneralPrprtDlg::QxDisplayGeneralPrprtDlg(QWidget* parent) : Page(Template<kGeneralTemplate>(), parent) {}

bool QxDisplayGeneralPrprtDlg::Create(QxView* view)
{
    m_view = view;
    return create();
}

// The cast gives null both for a view of another kind and for one that is gone, so one test in the
// callers covers the two cases.
QxDisplay* QxDisplayGeneralPrprtDlg::Display() const { return dynamic_cast<QxDisplay*>(m_view.data()); }

QxChannelsListCtrl* QxDisplayGeneralPrprtDlg::List() const
{
    return qx::ui::item<QxChannelsListCtrl>(this, Id::kChannelList);
}

bool QxDisplayGeneralPrprtDlg::onInitDialog()
{
    Page::onInitDialog();
    SetIcon(this, Id::kTimeBaseDown, 395);
    SetIcon(this, Id::kTimeBaseUp, 394);
    if (auto* label = qx::ui::item<CLabel>(this, Id::kTimeBaseLabel))
        label->SetFontBold(true);
    UpdateChannelList();
    UpdateTimebase();
    return true;
}

void QxDisplayGeneralPrprtDlg::UpdateChannelList()
{
    if (m_refreshing)
        return;  // Refresh fills the list once at its end
    if (QxChannelsListCtrl* list = List())
        list->FillFromDisplay(Display());
}

void QxDisplayGeneralPrprtDlg::UpdateTimebase()
{
    QxDisplay* display = Display();
    if (!display)
        return;
    if (auto* label = qx::ui::item<CLabel>(this, Id::kTimeBaseLabel)) {
        // The text colour is the complement of the background: black gives white, and 0x102030
        // gives 0xEFDFCF. The mask drops the top byte, so the subtraction cannot fall below 0.
        const std::uint32_t back = display->GetBackgroundColor() & 0xFFFFFFu;
        // The colours repaint the label at once: set only when they change.
        if (label->BkColor() != qx::colorFromOle(back) || label->TextColor() != qx::colorFromOle(0xFFFFFFu - back)) {
            label->SetBkColor(back);
            label->SetTextColor(0xFFFFFFu - back);
        }
        label->setText(QString::fromStdString(display->GetTimeBaseText()) + QStringLiteral("/d"));
    }
    // An item view draws its rows in the viewport, so that is the widget to repaint.
    if (QxChannelsListCtrl* list = List())
        list->viewport()->update();
    // A hidden status bar is left alone; only a visible one has its time base and position panes
    // drawn again.
    if (QxChildFrm* frame = display->GetChildFrame())
        if (QxStatusBar* status = frame->StatusBar(); status && status->isVisible()) {
            status->DrawTimeBasePane();
            status->DrawPositionPane();
        }
}

void QxDisplayGeneralPrprtDlg::PostUpdateTimebase()
{
    // Joins many requests into one: while an update is queued, further calls return here, so ten
    // calls before the event loop runs cost a single update.
    if (m_timebasePosted)
        return;
    m_timebasePosted = true;
    // With the page as the context object, Qt drops the queued call if the page is destroyed
    // first, so the lambda never runs on a dead page.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the update, so a request made while it runs is queued anew and not
            // lost.
            m_timebasePosted = false;
            UpdateTimebase();
        },
        Qt::QueuedConnection);
}

void QxDisplayGeneralPrprtDlg::Refresh()
{
    QxDisplay* display = Display();
    QxChannelsListCtrl* list = List();
    // Showing and hiding comes back here through the display's channel-list
    // notification: once is enough.
    if (!display || !list || m_refreshing)
        return;
    m_refreshing = true;
    UpdateTimebase();
    // Passes each trace's visibility on to its row and to the display. The row state is set first,
    // and a row without a trace is skipped.
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        QxTrace* trace = list->Trace(row);
        if (!trace)
            continue;
        if (trace->IsVisible()) {
            list->SetState(row, QxChannelsListCtrl::kShown);
            display->ShowTrace(trace);
        } else {
            list->SetState(row, QxChannelsListCtrl::kHidden);
            display->HideTrace(trace);
        }
    }
    // The flag is lowered for this one call, because UpdateChannelList returns at once while it is
    // set. It goes up again for the rest, since the work below could also lead back here.
    m_refreshing = false;
    UpdateChannelList();
    m_refreshing = true;
    // In edit mode the list and the time base buttons are locked, and the second time base update
    // is left out.
    const bool editing = display->IsInEditMode();
    qx::ui::enableItems(this, {Id::kChannelList, Id::kTimeBaseDown, Id::kTimeBaseUp}, !editing);
    if (!editing)
        UpdateTimebase();
    m_refreshing = false;
}

bool QxDisplayGeneralPrprtDlg::onCommand(std::uint32_t id, int code)
{
    switch (static_cast<int>(id)) {
        case Id::kTimeBaseUp:
        case Id::kTimeBaseDown:
            if (code == qx::ui::BN_CLICKED) {
                if (QxDisplay* display = Display()) {
                    if (static_cast<int>(id) == Id::kTimeBaseUp)
                        display->TimeBaseUp();
                    else
                        display->TimeBaseDown();
                    UpdateTimebase();
                }
            }
            return true;
        default:
            return Page::onCommand(id, code);
    }
}

// ---------------------------------------------------------------------------
// "Settings"
// ---------------------------------------------------------------------------

QxDisplaySettingPrprtDlg::QxDisplaySettingPrprtDlg(QWidget* parent) : Page(Template<kSettingsTemplate>(), parent) {}

bool QxDisplaySettingPrprtDlg::Create(QxView* view)
{
    m_view = view;
    return create();
}

QxDisplay* QxDisplaySettingPrprtDlg::Display() const { return dynamic_cast<QxDisplay*>(m_view.data()); }

bool QxDisplaySettingPrprtDlg::onInitDialog()
{
    Page::onInitDialog();
    // Reset before UpdateFromView, which leaves m_shownMs untouched when the view's persistence is
    // infinite. Unchecking Infinite then starts from 0, shown as "none".
    m_shownMs = 0;
    UpdateFromView();
    return true;
}

void QxDisplaySettingPrprtDlg::ShowTime(std::uint32_t ms)
{
    // The box shows the time with one decimal: 1500 ms reads "1.5 s". A time of 0 reads "none",
    // unchecks the box and hides the spin, so the box is then the way to switch persistence on
    // again.
    if (ms > 0) {
        char caption[32];
        std::snprintf(caption, sizeof caption, "%.1f s", static_cast<double>(ms) / 1000.0);
        qx::ui::setItemText(this, Id::kPersistence, QString::fromLatin1(caption));
    } else {
        qx::ui::setItemText(this, Id::kPersistence, QStringLiteral("none"));
    }
    SetSilentCheck(this, Id::kPersistence, ms > 0);
    qx::ui::showItem(this, Id::kPersistenceSpin, ms > 0);
}

void QxDisplaySettingPrprtDlg::SetPersistence(std::int32_t ms)
{
    // The value carries the mode: negative is infinite, 0 is none, and above 0 it is a time in
    // milliseconds.
    if (QxView* view = m_view.data()) {
        view->SetPersistence(ms);
        view->update();
    }
}

void QxDisplaySettingPrprtDlg::EraseDisplay()
{
    if (QxDisplay* display = Display())
        display->OnEraseDisplay();
}

void QxDisplaySettingPrprtDlg::UpdateFromView()
{
    QxView* view = m_view.data();
    if (!view)
        return;
    SetSilentCheck(this, Id::kGrid, view->IsGridOn());
    SetSilentCheck(this, Id::kXAxis, view->IsXAxisOn());
    SetSilentCheck(this, Id::kYAxis, view->IsYAxisOn());
    if (QxDisplay* display = Display()) {
        SetSilentCheck(this, Id::kTriggerLines, display->GetTriggerLines());
        SetSilentCheck(this, Id::kZeroLines, display->GetZeroLines());
    } else {
        // Trigger and zero lines belong to a QxDisplay; for another kind of view the two boxes are
        // disabled, though grid and axes still work.
        qx::ui::enableItems(this, {Id::kTriggerLines, Id::kZeroLines}, false);
    }
    const QxSystem* system = view->GetSystem();
    // With a generator card, persistence cannot be changed here: Infinite is unchecked and both
    // boxes are disabled. The code below still shows the view's present value.
    const bool generator = system && system->GetGenCard();
    if (generator) {
        SetSilentCheck(this, Id::kInfinite, false);
        qx::ui::enableItems(this, {Id::kInfinite, Id::kPersistence}, false);
    }
    const std::int32_t persistence = view->GetPersistence();
    // For infinite persistence the time controls are hidden and the method ends early, which keeps
    // the last finite time in m_shownMs for OnInfinite to bring back.
    if (persistence < 0) {
        SetSilentCheck(this, Id::kInfinite, true);
        qx::ui::showItems(this, {Id::kPersistenceSpin, Id::kPersistence}, false);
        return;
    }
    SetSilentCheck(this, Id::kInfinite, false);
    qx::ui::showItem(this, Id::kPersistence, true);
    m_shownMs = static_cast<std::uint32_t>(persistence);
    ShowTime(m_shownMs);
}

void QxDisplaySettingPrprtDlg::OnInfinite()
{
    if (Checked(this, Id::kInfinite)) {
        SetPersistence(-1);
        qx::ui::showItems(this, {Id::kPersistenceSpin, Id::kPersistence}, false);
        return;
    }
    // Back from infinite to the time kept in m_shownMs. The spin shows up only if that time is
    // above 0, in line with ShowTime.
    qx::ui::showItem(this, Id::kPersistenceSpin, m_shownMs > 0);
    qx::ui::showItem(this, Id::kPersistence, true);
    SetPersistence(static_cast<std::int32_t>(m_shownMs));
    // Erased after the new persistence is set, so that what was kept on screen under the infinite
    // setting does not stay.
    EraseDisplay();
}

void QxDisplaySettingPrprtDlg::OnSpin(int delta)
{
    // The spin keeps its reversed default range: the increase arrow reports
    // -1. It adds 500 ms (saturating at the view's signed limit); the
    // decrease arrow takes 500 ms away, down to 0.
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    // Widened to signed 64 bits first: m_shownMs is unsigned, and taking a step from 0 would wrap
    // to a huge time. From 1000 ms, two decreases give 500 and then 0.
    std::int64_t ms = m_shownMs;
    ms = delta < 0 ? std::min<std::int64_t>(ms + kStepMs, kMax) : std::max<std::int64_t>(ms - kStepMs, 0);
    m_shownMs = static_cast<std::uint32_t>(ms);
    SetPersistence(static_cast<std::int32_t>(m_shownMs));
    ShowTime(m_shownMs);
    // Reaching 0 switches persistence off, so the display is erased just as it is when the box is
    // unchecked.
    if (m_shownMs == 0)
        EraseDisplay();
}

void QxDisplaySettingPrprtDlg::OnTimeCheck()
{
    // The box has already changed when this runs, so checked means just switched on. The time
    // remembered at the last switch-off comes back: 2000 ms unchecked and checked again is 2000
    // ms. With none remembered, one step is used.
    if (Checked(this, Id::kPersistence)) {
        m_shownMs = m_rememberedMs > 0 ? m_rememberedMs : kStepMs;
        SetPersistence(static_cast<std::int32_t>(std::min<std::uint32_t>(m_shownMs, 0x7FFFFFFFu)));
        ShowTime(m_shownMs);
        return;
    }
    // Saved before the next line clears it. Only this path fills m_rememberedMs; stepping down to
    // 0 with the spin leaves the older value in place.
    m_rememberedMs = m_shownMs;
    m_shownMs = 0;
    SetPersistence(0);
    ShowTime(0);
    EraseDisplay();
}

bool QxDisplaySettingPrprtDlg::onCommand(std::uint32_t id, int code)
{
    QxView* view = m_view.data();
    const int control = static_cast<int>(id);
    // Handled ahead of the click filter below, which would pass the spin's own notification code
    // on to the base class.
    if (control == Id::kPersistenceSpin) {
        if (code == qx::ui::UDN_DELTAPOS) {
            if (auto* n = notifyData<qx::ui::NotifyUpDown>(); n && view)
                OnSpin(n->delta);
            // A nonzero answer to UDN_DELTAPOS refuses the change of the spin's own position. The
            // position therefore stays put, and the arrows do not run into the end of the spin's
            // range.
            setNotifyResult(1);  // the page keeps the time itself
        }
        return true;
    }
    if (code != qx::ui::BN_CLICKED)
        return Page::onCommand(id, code);
    // Without a view a click is still reported as handled, but nothing changes.
    if (!view)
        return true;
    switch (control) {
        case Id::kGrid:
            view->SetGridOn(Checked(this, id));
            view->update();
            return true;
        case Id::kXAxis:
            view->SetXAxisOn(Checked(this, id));
            view->update();
            return true;
        case Id::kYAxis:
            view->SetYAxisOn(Checked(this, id));
            view->update();
            return true;
        case Id::kTriggerLines:
        case Id::kZeroLines:
            if (QxDisplay* display = Display()) {
                if (control == Id::kTriggerLines)
                    display->SetTriggerLines(Checked(this, id));
                else
                    display->SetZeroLines(Checked(this, id));
                // Reads both line switches back from the display, so the boxes show what it holds
                // after the change.
                UpdateFromView();
                display->update();
            }
            return true;
        // The four colour buttons differ only in the colour they name; the choice and what follows
        // from it are left to the view.
        case Id::kGridColor:
            view->ChooseColor(QxView::GridColor);
            return true;
        case Id::kXAxisColor:
            view->ChooseColor(QxView::XAxisColor);
            return true;
        case Id::kYAxisColor:
            view->ChooseColor(QxView::YAxisColor);
            return true;
        case Id::kBackColor:
            view->ChooseColor(QxView::BackgroundColor);
            return true;
        // These two handlers read their box themselves and set the persistence together with the
        // controls that depend on it.
        case Id::kInfinite:
            OnInfinite();
            return true;
        case Id::kPersistence:
            OnTimeCheck();
            return true;
        default:
            return Page::onCommand(id, code);
    }
}
