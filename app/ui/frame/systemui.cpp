/*
 * Carries requests from the systems, channels and displays to the main frame's property bars, its
 * Info View and the application. A typical call goes from the frame to a bar container, then to
 * one bar and one page, and ends quietly at the first link that is null, so callers need not know
 * which windows exist. Requests that come from inside a display's drawing are queued on the
 * channel's bar instead of run at once. Most methods assert that they run on the GUI thread.
 */
#include "app/ui/frame/systemui.h"

#include <QMetaObject>

#include "app/model/modelsinks.h"
#include "app/ui/bars/channelsbar.h"
#include "app/ui/bars/displaysbar.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/bars/watchbar.h"
#include "app/ui/dialogs/autosavedlg.h"
#include "app/ui/dialogs/printtracedlg.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/cardpage.h"
#include "app/ui/pages/channelpages.h"
#include "app/ui/pages/displaypages.h"
#include "app/ui/pages/genparamspage.h"
#include "app/ui/pages/triggerpage.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/guithread.h"
#include "platform/ui/widgetservices.h"

namespace {

// The bar of a channel while the channels bar is not there.
class QxDetachedChannelBar final : public IQxChannelPropertyBar {
public:
    // The empty bodies let a caller use this bar like a real one, without testing whether the
    // channels bar exists.
    void Refresh() override {}
    void SetInvertCheck(bool) override {}
    void RefreshDisplayPage() override {}
};

}  // namespace

QxSystemUi::QxSystemUi(QxMainFrame* frame) : m_frame(frame) {}

// Callers fetch the frame again for each request and test it, because null is an expected answer
// here.
QxMainFrame* QxSystemUi::Frame() const { return m_frame.data(); }

bool QxSystemUi::IsAnyDisplayInEditMode()
{
    QX_ASSERT_GUI_THREAD();
    QxMainFrame* f = Frame();
    return f && f->FindDisplayInEditMode() != nullptr;
}

// The search covers the active system only, so a decimated display of another system does not make
// this true.
bool QxSystemUi::HasDecimatedDisplay()
{
    QX_ASSERT_GUI_THREAD();
    QxMainFrame* f = Frame();
    return f && f->FindDecimatedDisplay() != nullptr;
}

qx::ui::View* QxSystemUi::GetActiveView()
{
    QX_ASSERT_GUI_THREAD();
    QxMainFrame* f = Frame();
    return f ? f->activeView() : nullptr;
}

void QxSystemUi::FocusMainWindow()
{
    QX_ASSERT_GUI_THREAD();
    if (QxMainFrame* f = Frame())
        f->setFocus();
}

// Requests nest: each "on" adds a cursor object and each "off" drops the newest. On, on, off
// therefore still holds one object, and the second "off" releases it. An "off" with nothing held
// is ignored.
void QxSystemUi::ShowWaitCursor(bool on)
{
    QX_ASSERT_GUI_THREAD();
    if (on)
        m_waitCursors.push_back(std::make_unique<qx::ui::WaitCursor>());
    else if (!m_waitCursors.empty())
        m_waitCursors.pop_back();
}

void QxSystemUi::SelectViewBars(qx::ui::View* view)
{
    QX_ASSERT_GUI_THREAD();
    if (QxMainFrame* f = Frame())
        f->SelectViewBars(view);
}

QxChannelsPrprtBar* QxSystemUi::ChannelsBar() const
{
    QX_ASSERT_GUI_THREAD();
    QxMainFrame* f = Frame();
    return f ? f->ChannelsPrprtBar() : nullptr;
}

// Null means that an existing channels bar could not make the bar. When there is no channels bar
// at all, the caller gets a working object whose methods do nothing. The trace overload below
// differs: it returns null in both cases.
std::unique_ptr<IQxChannelPropertyBar> QxSystemUi::CreateChannelBar(QxChannel* channel)
{
    QX_ASSERT_GUI_THREAD();
    QxChannelsPrprtBar* bars = ChannelsBar();
    if (!bars)
        return std::make_unique<QxDetachedChannelBar>();
    QxChannelPrprtBar* bar = bars->CreateChannelBar(channel);
    if (!bar)
        return nullptr;
    return std::make_unique<QxChannelBarHandle>(bar);
}

std::unique_ptr<IQxChannelPropertyBar> QxSystemUi::CreateChannelBar(CAxTrace* trace)
{
    QX_ASSERT_GUI_THREAD();
    QxChannelsPrprtBar* bars = ChannelsBar();
    QxChannelPrprtBar* bar = bars ? bars->CreateChannelBar(trace) : nullptr;
    if (!bar)
        return nullptr;
    return std::make_unique<QxChannelBarHandle>(bar);
}

// The container removes bars, not channels, so the channel's bar is looked up first.
void QxSystemUi::RemoveChannelBar(QxChannel* channel)
{
    QX_ASSERT_GUI_THREAD();
    if (QxChannelsPrprtBar* bars = ChannelsBar())
        bars->RemoveChannelBar(QxChannelBarOf(channel));
}

void QxSystemUi::ShowView(qx::ui::View* view)
{
    QX_ASSERT_GUI_THREAD();
    if (QxChannelsPrprtBar* bars = ChannelsBar())
        bars->ShowView(view);
}

void QxSystemUi::EnableCompositeRange(bool on)
{
    QX_ASSERT_GUI_THREAD();
    if (QxChannelsPrprtBar* bars = ChannelsBar())
        bars->EnableCompositeRange(on);
}

// Goes from the channel straight to its bar, so neither the frame nor the channels bar is
// consulted. A channel without a bar or without an input page is left alone.
void QxSystemUi::EnableRangeCombo(QxChannel* channel, bool on)
{
    QX_ASSERT_GUI_THREAD();
    if (QxChannelPrprtBar* bar = QxChannelBarOf(channel))
        if (QxChannelParametersPrprtDlg* page = bar->InputPage())
            page->EnableRangeCombo(on);
}

void QxSystemUi::SelectChannelBar(QxChannel* channel)
{
    QX_ASSERT_GUI_THREAD();
    if (QxChannelsPrprtBar* bars = ChannelsBar())
        bars->SelectChannelBar(QxChannelBarOf(channel));
}

void QxSystemUi::UpdateCompositeColors()
{
    QX_ASSERT_GUI_THREAD();
    if (QxChannelsPrprtBar* bars = ChannelsBar())
        bars->UpdateCompositeColors();
}

namespace {

// The display asks for these from inside its drawing, where no other widget
// may paint: the page follows after this turn of the event loop.
template <class F>
void PostToChannelBar(QxChannel* channel, F&& call)
{
    // Looked up at the time of the request: a channel without a bar queues nothing, and a bar made
    // later does not receive the request.
    QxChannelPrprtBar* bar = QxChannelBarOf(channel);
    if (!bar)
        return;
    // The bar may be destroyed before the queued call runs. The guarded pointer then reads null,
    // and Qt also drops calls queued for a destroyed receiver.
    QPointer<QxChannelPrprtBar> guarded(bar);
    QMetaObject::invokeMethod(
        bar,
        [guarded, call = std::forward<F>(call)] {
            // The bar can outlive its tie to the channel, so Channel() is tested again here and
            // not just when the call was queued.
            if (guarded && guarded->Channel())
                call(*guarded);
        },
        Qt::QueuedConnection);
}

}  // namespace

void QxSystemUi::ShowRecordSelector(QxChannel* channel, bool show)
{
    QX_ASSERT_GUI_THREAD();
    // `show` is captured by value because the lambda runs after this method has returned. The page
    // is fetched inside the lambda, so the one present at that later moment is used.
    PostToChannelBar(channel, [show](QxChannelPrprtBar& bar) {
        if (QxChannelDisplayPrprtDlg* page = bar.TracePage())
            page->ShowRecordSelector(show);
    });
}

void QxSystemUi::SetRecordText(QxChannel* channel, std::int32_t record)
{
    QX_ASSERT_GUI_THREAD();
    // Calls queued for one bar run in the order they were posted. Requests for records 3, 4 and 5
    // in one drawing are all carried out, and the text ends at 5.
    PostToChannelBar(channel, [record](QxChannelPrprtBar& bar) {
        if (QxChannelDisplayPrprtDlg* page = bar.TracePage())
            page->SetRecordText(record);
    });
}

void QxSystemUi::UpdatePositionText(QxChannel* channel)
{
    QX_ASSERT_GUI_THREAD();
    PostToChannelBar(channel, [](QxChannelPrprtBar& bar) {
        if (QxChannelDisplayPrprtDlg* page = bar.TracePage())
            page->UpdatePositionText();
    });
}

void QxSystemUi::UpdateDrawingPage(QxChannel* channel)
{
    QX_ASSERT_GUI_THREAD();
    // Queued like the trace page requests, but for the drawing page. No value travels with it.
    PostToChannelBar(channel, [](QxChannelPrprtBar& bar) {
        if (QxTraceStylesPrprtDlg* page = bar.DrawingPage())
            page->UpdateControls();
    });
}

void QxSystemUi::ShowFreehandNotice(QxChannel* channel) { QxShowGenFreehandNotice(channel); }

QxDisplaysPrprtBar* QxSystemUi::DisplaysBar() const
{
    QX_ASSERT_GUI_THREAD();
    QxMainFrame* f = Frame();
    return f ? f->DisplaysPrprtBar() : nullptr;
}

// Null when there is no displays bar or it holds no bar for the view. The methods that refresh a
// view's pages rely on this and then do nothing.
QxDisplayPrprtBar* QxSystemUi::ViewBar(const qx::ui::View* view) const
{
    QX_ASSERT_GUI_THREAD();
    QxDisplaysPrprtBar* bars = DisplaysBar();
    return bars ? bars->FindBar(view) : nullptr;
}

void QxSystemUi::AddViewBar(qx::ui::View* view)
{
    QX_ASSERT_GUI_THREAD();
    if (QxDisplaysPrprtBar* bars = DisplaysBar())
        bars->AddViewBar(view);
}

void QxSystemUi::RemoveViewBar(qx::ui::View* view)
{
    QX_ASSERT_GUI_THREAD();
    if (QxDisplaysPrprtBar* bars = DisplaysBar())
        bars->RemoveViewBar(view);
}

void QxSystemUi::UpdateViewTitle(qx::ui::View* view, const std::string& title)
{
    QX_ASSERT_GUI_THREAD();
    if (QxDisplaysPrprtBar* bars = DisplaysBar())
        bars->UpdateViewTitle(view, title);
    // Independent of the step above: the Info View refreshes its titles even when there is no
    // displays bar.
    if (QxMainFrame* f = Frame())
        if (QxWatchControlBar* info = f->InfoView())
            info->RefreshViewTitles();
}

void QxSystemUi::UpdateTimebase(qx::ui::View* view)
{
    QX_ASSERT_GUI_THREAD();
    if (QxDisplayPrprtBar* bar = ViewBar(view))
        if (QxDisplayGeneralPrprtDlg* page = bar->GeneralPage())
            page->PostUpdateTimebase();
}

void QxSystemUi::UpdateChannelList(qx::ui::View* view)
{
    QX_ASSERT_GUI_THREAD();
    if (QxDisplayPrprtBar* bar = ViewBar(view))
        if (QxDisplayGeneralPrprtDlg* page = bar->GeneralPage())
            page->UpdateChannelList();
}

void QxSystemUi::UpdateSettingsFromView(qx::ui::View* view)
{
    QX_ASSERT_GUI_THREAD();
    if (QxDisplayPrprtBar* bar = ViewBar(view))
        if (QxDisplaySettingPrprtDlg* page = bar->SettingsPage())
            page->UpdateFromView();
}

void QxSystemUi::UpdateViewPages(qx::ui::View* view)
{
    QX_ASSERT_GUI_THREAD();
    if (QxDisplayPrprtBar* bar = ViewBar(view))
        bar->UpdatePages();
}

// The Info View has its own null test because the frame exists before its Info View is created.
void QxSystemUi::RemoveFromWatchBar(QxChannel* channel)
{
    QX_ASSERT_GUI_THREAD();
    if (QxMainFrame* f = Frame())
        if (QxWatchControlBar* bar = f->InfoView())
            bar->RemoveChannel(channel);
}

void QxSystemUi::RemoveViewFromWatchBar(qx::ui::View* view)
{
    if (QxMainFrame* f = Frame())
        if (QxWatchControlBar* bar = f->InfoView())
            bar->RemoveView(view);
}

void QxSystemUi::RemoveBufferEntries(ITarnBuffer* buffer)
{
    if (QxMainFrame* f = Frame())
        if (QxWatchControlBar* bar = f->InfoView())
            bar->RemoveBufferEntries(buffer);
}

QxSystemsPrprtBar* QxSystemUi::SystemsBar() const
{
    QX_ASSERT_GUI_THREAD();
    QxMainFrame* f = Frame();
    return f ? f->SystemsPrprtBar() : nullptr;
}

QxSystemPrprtBar* QxSystemUi::SystemBar(const QxSystem* system) const
{
    QX_ASSERT_GUI_THREAD();
    QxSystemsPrprtBar* bars = SystemsBar();
    return bars ? bars->FindBar(system) : nullptr;
}

// Having no systems bar counts as success, since there is nothing to add to. False is returned
// only when the bar exists and could not add the system.
bool QxSystemUi::AddSystemBar(QxSystem* system)
{
    QX_ASSERT_GUI_THREAD();
    QxSystemsPrprtBar* bars = SystemsBar();
    return !bars || bars->AddSystemBar(system) != nullptr;
}

void QxSystemUi::RemoveSystemBar(QxSystem* system)
{
    QX_ASSERT_GUI_THREAD();
    if (QxSystemsPrprtBar* bars = SystemsBar())
        bars->RemoveSystemBar(system);
}

void QxSystemUi::SetTriggerTimeoutMode(QxSystem* system, bool checked, bool enabled)
{
    QX_ASSERT_GUI_THREAD();
    if (QxSystemPrprtBar* bar = SystemBar(system))
        bar->SetTriggerTimeoutMode(checked, enabled);
}

void QxSystemUi::EnableSampleRateCombo(QxSystem* system, bool on)
{
    QX_ASSERT_GUI_THREAD();
    if (QxSystemPrprtBar* bar = SystemBar(system))
        if (QxCardGeneralPrprtDlg* page = bar->CardPage())
            page->EnableSampleRateCombo(on);
}

void QxSystemUi::RefreshSystemBar(QxSystem* system, int code)
{
    QX_ASSERT_GUI_THREAD();
    if (QxSystemPrprtBar* bar = SystemBar(system))
        bar->UpdatePages(code);
}

// Null when the systems bar, the system's bar or its card page is missing, so the caller has to
// test the result.
IQxCardPage* QxSystemUi::GetCardPage(QxSystem* system)
{
    QX_ASSERT_GUI_THREAD();
    QxSystemPrprtBar* bar = SystemBar(system);
    return bar ? bar->CardPage() : nullptr;
}

// Flips what the page shows now, so two calls bring back the first state. Without a card page
// there is no state to flip and nothing happens.
void QxSystemUi::TogglePowerOnCheck(QxSystem* system)
{
    QX_ASSERT_GUI_THREAD();
    if (QxSystemPrprtBar* bar = SystemBar(system))
        if (QxCardGeneralPrprtDlg* page = bar->CardPage())
            page->ShowPowerOn(!page->IsPowerOnShown());
}

void QxSystemUi::RefreshTriggerSourcePage(QxSystem* system)
{
    QX_ASSERT_GUI_THREAD();
    if (QxSystemPrprtBar* bar = SystemBar(system))
        if (QxTriggerSourcePrprtDlg* page = bar->TriggerPage())
            page->UpdateFromTrigger();
}

// Colours cross this interface as OLE colour numbers and are converted to QColor and back around
// the dialog. A cancelled or invalid choice returns nullopt and not 0, because 0 is a real colour,
// black.
std::optional<std::uint32_t> QxSystemUi::ChooseColor(std::uint32_t initial)
{
    QX_ASSERT_GUI_THREAD();
    const std::optional<QColor> chosen = qx::ui::dialogService().color(Frame(), qx::colorFromOle(initial));
    if (!chosen || !chosen->isValid())
        return std::nullopt;
    return qx::oleFromColor(*chosen);
}

void QxSystemUi::ShowAutoSaveDialog(QxSystem* system)
{
    QX_ASSERT_GUI_THREAD();
    // The dialog receives a function instead of a finished list, so each call of it reads the
    // systems open at that moment. Without an application the list is empty.
    QxShowAutoSaveDialog(
        system,
        [] {
            QxApplication* app = QxGetApp();
            return app ? app->OpenSystems() : std::vector<QxSystem*>{};
        },
        Frame());
}

// `error` may be null. It is written only when the application tried and failed: after a success,
// or when there is no application, it keeps its old content. A caller that shows it should
// therefore clear it first.
bool QxSystemUi::StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& workingFolder, std::string* error)
{
    QX_ASSERT_GUI_THREAD();
    QxApplication* app = QxGetApp();
    if (!app)
        return false;
    // Each argument stays an entry of its own, so one that contains spaces is not joined with its
    // neighbours here. fromStdString() reads the bytes as UTF-8.
    QStringList args;
    for (const std::string& a : arguments)
        args << QString::fromStdString(a);
    QString why;
    const bool started =
        app->StartProcess(QString::fromStdString(program), args, QString::fromStdString(workingFolder), &why);
    if (!started && error)
        *error = why.toStdString();
    return started;
}

// The system and the last number are not used; the two masks alone choose what the dialog offers.
// The casts keep the bit pattern, so a mask of -1 becomes 0xFFFFFFFF, with all bits set.
void QxSystemUi::ShowNewDialog(QxSystem*, int tabMask, int kindMask, int)
{
    QX_ASSERT_GUI_THREAD();
    if (QxApplication* app = QxGetApp())
        app->OpenNewDialog(static_cast<std::uint32_t>(tabMask), static_cast<std::uint32_t>(kindMask));
}

void QxSystemUi::ShowPrintTraceColors(qx::ui::View* view) { QxShowPrintTraceColors(view, Frame()); }
