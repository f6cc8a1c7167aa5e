/*
 * Passes the core's user-interface requests on to the main frame, its channel and system bars, and
 * a few dialogs. Requests for a bar or page start at the frame or at the channel and step down one
 * level at a time; where a level is missing, the request is dropped or gets a neutral answer, so
 * the core can run without a window. Bars are looked up anew on each call and not kept here. The
 * installer at the end registers a sink for the whole program and takes it out again when it is
 * destroyed.
 */
#include "app/ui/systemui.h"

#include <QLoggingCategory>

#include "app/core/modelsinks.h"
#include "app/ui/application.h"
#include "app/ui/autosavedlg.h"
#include "app/ui/cardpage.h"
#include "app/ui/channelpages.h"
#include "app/ui/channelsbar.h"
#include "app/ui/mainframe.h"
#include "app/ui/printtracedlg.h"
#include "app/ui/sendto.h"
#include "app/ui/systemsbar.h"
#include "app/ui/triggerpage.h"
#include "app/ui/watchbar.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/widgetservices.h"

namespace {

// The bar of a channel while the channels bar is not there.
class QxDetachedChannelBar final : public IQxChannelPropertyBar {
public:
    void Refresh() override {}
    void SetInvertCheck(bool) override {}
    void RefreshDisplayPage() override {}
};

const QLoggingCategory& systemUiLog()
{
    // Built on the first call, which C++ makes safe between threads, so no global constructor has
    // to run before the first message.
    static const QLoggingCategory category("qx.ui");
    return category;
}

}  // namespace

QxSystemUi::QxSystemUi(QxMainFrame* frame) : m_frame(frame) {}

// May be null. Methods that call into the frame read it once into a local and test that; the
// dialogs get it as their parent as it is, null included.
QxMainFrame* QxSystemUi::Frame() const { return m_frame.data(); }

bool QxSystemUi::IsAnyDisplayInEditMode()
{
    QxMainFrame* f = Frame();
    return f && f->FindDisplayInEditMode() != nullptr;
}

bool QxSystemUi::HasDecimatedDisplay()
{
    QxMainFrame* f = Frame();
    return f && f->FindDecimatedDisplay() != nullptr;
}

qx::ui::View* QxSystemUi::GetActiveView()
{
    QxMainFrame* f = Frame();
    return f ? f->activeView() : nullptr;
}

void QxSystemUi::FocusMainWindow()
{
    if (QxMainFrame* f = Frame())
        f->setFocus();
}

// Calls nest: every "on" adds a cursor object and every "off" drops the newest. After on, on, off
// one is still held, and an "off" with none held is ignored.
void QxSystemUi::ShowWaitCursor(bool on)
{
    if (on)
        m_waitCursors.push_back(std::make_unique<qx::ui::WaitCursor>());
    else if (!m_waitCursors.empty())
        m_waitCursors.pop_back();
}

void QxSystemUi::SelectViewBars(qx::ui::View* view)
{
    if (QxMainFrame* f = Frame())
        f->SelectViewBars(view);
}

QxChannelsPrprtBar* QxSystemUi::ChannelsBar() const
{
    QxMainFrame* f = Frame();
    return f ? f->ChannelsPrprtBar() : nullptr;
}

// Null means that the bars exist but gave no bar for the channel. With no bars at all the caller
// gets an object whose methods do nothing, so it can go on calling it without a test.
std::unique_ptr<IQxChannelPropertyBar> QxSystemUi::CreateChannelBar(QxChannel* channel)
{
    QxChannelsPrprtBar* bars = ChannelsBar();
    if (!bars)
        return std::make_unique<QxDetachedChannelBar>();
    QxChannelPrprtBar* bar = bars->CreateChannelBar(channel);
    if (!bar)
        return nullptr;
    return std::make_unique<QxChannelBarHandle>(bar);
}

void QxSystemUi::RemoveChannelBar(QxChannel* channel)
{
    if (QxChannelsPrprtBar* bars = ChannelsBar())
        bars->RemoveChannelBar(QxChannelBarOf(channel));
}

void QxSystemUi::ShowView(qx::ui::View* view)
{
    if (QxChannelsPrprtBar* bars = ChannelsBar())
        bars->ShowView(view);
}

void QxSystemUi::EnableCompositeRange(bool on)
{
    if (QxChannelsPrprtBar* bars = ChannelsBar())
        bars->EnableCompositeRange(on);
}

// Starts from the channel's own bar instead of the frame. Both the bar and its input page may be
// absent, and then nothing is switched.
void QxSystemUi::EnableRangeCombo(QxChannel* channel, bool on)
{
    if (QxChannelPrprtBar* bar = QxChannelBarOf(channel))
        if (QxChannelParametersPrprtDlg* page = bar->InputPage())
            page->EnableRangeCombo(on);
}

void QxSystemUi::RemoveFromWatchBar(QxChannel* channel)
{
    if (QxMainFrame* f = Frame())
        if (QxWatchControlBar* bar = f->InfoView())
            bar->RemoveChannel(channel);
}

QxSystemsPrprtBar* QxSystemUi::SystemsBar() const
{
    QxMainFrame* f = Frame();
    return f ? f->SystemsPrprtBar() : nullptr;
}

// Every caller tests the result, since it is null without a systems bar and otherwise just what
// FindBar answers.
QxSystemPrprtBar* QxSystemUi::SystemBar(const QxSystem* system) const
{
    QxSystemsPrprtBar* bars = SystemsBar();
    return bars ? bars->FindBar(system) : nullptr;
}

// Having no systems bar counts as success, because a system can exist without a window. False is
// left for a bar that could not be added.
bool QxSystemUi::AddSystemBar(QxSystem* system)
{
    QxSystemsPrprtBar* bars = SystemsBar();
    return !bars || bars->AddSystemBar(system) != nullptr;
}

void QxSystemUi::RemoveSystemBar(QxSystem* system)
{
    if (QxSystemsPrprtBar* bars = SystemsBar())
        bars->RemoveSystemBar(system);
}

void QxSystemUi::SetTriggerTimeoutMode(QxSystem* system, bool checked, bool enabled)
{
    if (QxSystemPrprtBar* bar = SystemBar(system))
        bar->SetTriggerTimeoutMode(checked, enabled);
}

void QxSystemUi::EnableSampleRateCombo(QxSystem* system, bool on)
{
    if (QxSystemPrprtBar* bar = SystemBar(system))
        if (QxCardGeneralPrprtDlg* page = bar->CardPage())
            page->EnableSampleRateCombo(on);
}

void QxSystemUi::RefreshSystemBar(QxSystem* system, int code)
{
    if (QxSystemPrprtBar* bar = SystemBar(system))
        bar->UpdatePages(code);
}

// The caller gets the live page, not a copy, or null when there is no bar or no page.
IQxCardPage* QxSystemUi::GetCardPage(QxSystem* system)
{
    QxSystemPrprtBar* bar = SystemBar(system);
    return bar ? bar->CardPage() : nullptr;
}

// The new state is the opposite of what the page shows now; the system itself is not asked.
void QxSystemUi::TogglePowerOnCheck(QxSystem* system)
{
    if (QxSystemPrprtBar* bar = SystemBar(system))
        if (QxCardGeneralPrprtDlg* page = bar->CardPage())
            page->ShowPowerOn(!page->IsPowerOnShown());
}

void QxSystemUi::RefreshTriggerSourcePage(QxSystem* system)
{
    if (QxSystemPrprtBar* bar = SystemBar(system))
        if (QxTriggerSourcePrprtDlg* page = bar->TriggerPage())
            page->UpdateFromTrigger();
}

// No choice and an invalid colour both answer nullopt, which keeps 0 free as a real colour. The
// value is converted on the way in and back on the way out, so callers deal only in packed
// numbers.
std::optional<std::uint32_t> QxSystemUi::ChooseColor(std::uint32_t initial)
{
    const std::optional<QColor> chosen = qx::ui::dialogService().color(Frame(), qx::colorFromOle(initial));
    if (!chosen || !chosen->isValid())
        return std::nullopt;
    return qx::oleFromColor(*chosen);
}

void QxSystemUi::ShowAutoSaveDialog(QxSystem* system)
{
    // The dialog gets a function rather than a finished list, so the open systems are read
    // whenever it calls, and without an application it sees an empty list.
    QxShowAutoSaveDialog(
        system,
        [] {
            QxApplication* app = QxGetApp();
            return app ? app->OpenSystems() : std::vector<QxSystem*>{};
        },
        Frame());
}

// A list that cannot be built and a list without entries both give an empty result.
std::vector<IQxSystemUiSink::SendToTarget> QxSystemUi::GetSendToTargets()
{
    std::vector<SendToTarget> out;
    QxSendToList list;
    if (!list.Build())
        return out;
    // The index has no known upper bound here; the first null entry ends the loop.
    for (int i = 0; const SendToEntry* e = list.FindByIndex(i); ++i)
        out.push_back({e->Name(), e->TargetPath(), e->WorkingDirectory()});
    return out;
}

// The reason is written only when the application tried to start the process and failed, and only
// if the caller passed a place for it. Without an application the answer is false and *error stays
// as it was.
bool QxSystemUi::StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& workingFolder, std::string* error)
{
    QxApplication* app = QxGetApp();
    if (!app)
        return false;
    // Each argument stays an entry of its own and is not joined into one command line here, so one
    // with spaces needs no quoting at this point.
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

void QxSystemUi::ShowNewDialog(QxSystem*, int, int, int) {}

void QxSystemUi::ShowPrintTraceColors(qx::ui::View* view) { QxShowPrintTraceColors(view, Frame()); }

// The first sink wins: a different one is logged and turned down, and a null one is ignored.
// m_sink is set only after the sink is registered, which is how the destructor knows whether there
// is anything to undo.
QxSystemUiInstall::QxSystemUiInstall(IQxSystemUiSink* sink)
{
    if (!sink)
        return;
    if (IQxSystemUiSink* present = QxSystemUiSink(); present && present != sink) {
        qCInfo(systemUiLog) << "a user-interface sink is installed already; the new one is not";
        return;
    }
    QxSetSystemUiSink(sink);
    m_sink = sink;
}

QxSystemUiInstall::~QxSystemUiInstall()
{
    // Clears the registration only while it still names this object's sink, so one registered by
    // someone else in the meantime stays.
    if (m_sink && QxSystemUiSink() == m_sink)
        QxSetSystemUiSink(nullptr);
}
