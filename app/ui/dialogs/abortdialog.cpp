/*
 * Asks whether to abort a running acquisition and lets other threads drive the question.
 * QxAbortDialogSink fetches the owner's options and forwards to QxAbortDialogFront, which stores
 * the values in atomics and posts the window work. OpenWindow then builds or reuses a
 * QxAbortDialog, and WindowFinished hands the answer and options back to the owner. Front and
 * posted calls share one State, whose session word settles races between Show, Close and the start
 * of the window.
 */
#include "app/ui/dialogs/abortdialog.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <algorithm>

#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "platform/text/text.h"
#include "platform/ui/command.h"
#include "platform/ui/controls.h"
#include "platform/ui/dlgtemplate.h"

namespace {

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;
namespace Id = QxAbortIds;

constexpr qx::ui::ControlDef kControls[] = {
    {Id::kQuestion, Ctl::Label, "Do you want to abort current acquisition?", 7, 7, 180, 10, 0},
    {Id::kTimeLine, Ctl::Label, "Time remaining", 7, 20, 180, 9, 0},
    {Id::kProgress, Ctl::Progress, "", 7, 31, 180, 10, 0},
    {Id::kNotThisAcquisition, Ctl::CheckBox, "Do not ask me this question for current acquisition", 7, 47, 200, 10, 0},
    {Id::kNotThisMode, Ctl::CheckBox, "Do not ask me this question for current operation mode", 7, 59, 200, 10, 0},
    {Id::kDefaultGroup, Ctl::GroupBox, "Default action", 7, 73, 180, 26, 0},
    {Id::kAlwaysWait, Ctl::RadioButton, "Always wait", 14, 84, 70, 10, F::Group},
    {Id::kAlwaysAbort, Ctl::RadioButton, "Always abort", 100, 84, 70, 10, 0},
    {Id::kAbort, Ctl::DefPushButton, "Abort", 214, 7, 50, 14, 0},
    {Id::kContinue, Ctl::PushButton, "Continue", 214, 24, 50, 14, 0},
};
constexpr qx::ui::DialogTemplate kTemplate{Id::IDD, "Acquisition in progress", 271, 106, kControls};

QString loadText(std::uint32_t id) { return QString::fromUtf8(qxres::loadString(id)); }

}  // namespace

// True for the two special totals, otherwise while at least 10 tenths of a second, one second,
// remain. With a total of 100, elapsed 90 gives true and 91 gives false. The sum is taken in 64
// bits so that a large elapsed value cannot overflow.
bool QxAbortProgressAnswer(std::int32_t total, std::int32_t elapsed)
{
    if (total == kAbortTotalPercent || total == kAbortTotalUnknown)
        return true;
    return static_cast<std::int64_t>(total) >= static_cast<std::int64_t>(elapsed) + 10;
}

QString QxAbortProgressText(std::int32_t total, std::int32_t elapsed, const QString& timePrefix)
{
    // In this mode elapsed is itself the percentage.
    if (total == kAbortTotalPercent)
        return QStringLiteral("Percent completed: ") + QString::fromStdString(qx::format("%d %%", elapsed));
    if (total == kAbortTotalUnknown)
        return timePrefix + loadText(IDS_TIME_UNDEFINED);
    // Total and elapsed are in tenths of a second, and an overrun counts as 0 left. For example,
    // 40000 - 1234 = 38766 gives 1 h, then 2766 gives 4 min, then 366 gives 37 sec. Hours and
    // minutes that are zero are left out.
    std::int64_t r = std::max<std::int64_t>(static_cast<std::int64_t>(total) - elapsed, 0);
    std::string text;
    if (const std::int64_t hours = r / 36000; hours != 0)
        text += qx::format("%d h ", hours);
    r %= 36000;
    if (const std::int64_t minutes = r / 600; minutes != 0)
        text += qx::format("%d min ", minutes);
    r %= 600;
    // Adding 5 rounds to the nearest second: 366 tenths become 371 / 10 = 37.
    text += qx::format("%d sec.", (r + 5) / 10);
    return timePrefix + QString::fromStdString(text);
}

// ---------------------------------------------------------------------------
// QxAbortDialog
// ---------------------------------------------------------------------------

QxAbortDialog::QxAbortDialog(QWidget* parent) : Dialog(&kTemplate, parent), m_timePrefix(loadText(IDS_TIME_REMAINING))
{}

QxAbortDialog::~QxAbortDialog() { m_windowState = kAbortWindowClosed; }

// Only stores the values. onInitDialog sets the check boxes from the option bits, so call this
// before create().
void QxAbortDialog::SetOptions(std::uint8_t optionBits, bool defaultAbort)
{
    m_optionBits = optionBits;
    m_defaultAbort = defaultAbort;
}

bool QxAbortDialog::SetProgressTotal(std::int32_t total, std::int32_t elapsed)
{
    m_total = total;
    // Before the window is built there is no bar yet: the total is kept.
    if (auto* bar = qx::ui::findItem<QProgressBar>(this, Id::kProgress)) {
        if (total == kAbortTotalUnknown) {
            // A range of 0 to 1 at value 0 shows an empty bar; with 0 to 0 Qt would show a moving
            // busy bar.
            bar->setRange(0, 1);
            bar->setValue(0);
            bar->setEnabled(false);
        } else if (total == kAbortTotalPercent) {
            setWindowTitle(QStringLiteral("Decimation in progress"));
            qx::ui::setItemText(this, Id::kQuestion, QStringLiteral("Do you want to abort current decimation ?"));
            bar->setRange(0, 100);
            bar->setEnabled(true);
        } else {
            bar->setRange(0, std::max(total, 0));
            bar->setEnabled(true);
        }
    }
    // Also works before the window is built, because UpdateProgress then only stores elapsed and
    // returns the answer.
    return UpdateProgress(elapsed);
}

bool QxAbortDialog::UpdateProgress(std::int32_t elapsed)
{
    m_elapsed = elapsed;
    const bool answer = QxAbortProgressAnswer(m_total, elapsed);
    // The controls can be written only once onInitDialog has run. It replays the stored values
    // itself.
    if (!m_initialised)
        return answer;
    qx::ui::setItemText(this, Id::kTimeLine, QxAbortProgressText(m_total, elapsed, m_timePrefix));
    // QProgressBar ignores a value outside its range, so the clamp is what lets an overrun show as
    // a full bar.
    if (m_total != kAbortTotalUnknown)
        if (auto* bar = qx::ui::item<QProgressBar>(this, Id::kProgress))
            bar->setValue(std::clamp(elapsed, bar->minimum(), bar->maximum()));
    // Paints at once instead of waiting for the event loop to get round to it.
    repaint();
    return answer;
}

bool QxAbortDialog::onInitDialog()
{
    // Asked to close before it could start: it closes itself at once.
    if (m_windowState == kAbortWindowClosed) {
        // Posted rather than closed directly, so that the initialisation finishes first.
        // m_initialised stays false, so progress calls leave the controls alone.
        qx::ui::postMessage(this, qx::ui::WM_CLOSE);
        return true;
    }
    m_windowState = kAbortWindowShowing;
    m_initialised = true;

    if (auto* question = qx::ui::item(this, Id::kQuestion)) {
        QFont bold = font();
        bold.setWeight(QFont::Bold);
        question->setFont(bold);
    }
    qx::ui::setItemCheck(this, Id::kAlwaysWait, 0);
    // Must come before UpdateDefaultActionGroup, which reads this check into m_defaultAbort when
    // the mode bit is set.
    qx::ui::setItemCheck(this, Id::kAlwaysAbort, 1);
    qx::ui::setItemCheck(this, Id::kNotThisAcquisition, (m_optionBits & kAbortNotThisAcquisition) ? 1 : 0);
    const bool notThisMode = (m_optionBits & kAbortNotThisMode) != 0;
    qx::ui::setItemCheck(this, Id::kNotThisMode, notThisMode ? 1 : 0);
    // The mode option covers the acquisition option, so the smaller choice is locked while the
    // larger one is on.
    qx::ui::enableItem(this, Id::kNotThisAcquisition, !notThisMode);

    UpdateDefaultActionGroup();
    // Shows the total and elapsed time stored before the controls existed. m_initialised has to be
    // true by now, or the text line would stay unset.
    SetProgressTotal(m_total, m_elapsed);
    raise();
    activateWindow();
    return true;
}

void QxAbortDialog::UpdateDefaultActionGroup()
{
    // With no option bit the group is disabled and the default is to wait. With the mode bit the
    // Always abort button decides. With the acquisition bit alone the choice falls back to
    // waiting, which the user can then change.
    const bool any = m_optionBits != 0;
    qx::ui::enableItems(this, {Id::kDefaultGroup, Id::kAlwaysWait, Id::kAlwaysAbort}, any);
    if (any) {
        if (m_optionBits & kAbortNotThisMode) {
            m_defaultAbort = qx::ui::itemCheck(this, Id::kAlwaysAbort) == 1;
        } else {
            m_defaultAbort = false;
            qx::ui::setItemCheck(this, Id::kAlwaysAbort, 0);
        }
        // Written as the opposite of the abort choice, so that exactly one of the two buttons is
        // checked.
        qx::ui::setItemCheck(this, Id::kAlwaysWait, m_defaultAbort ? 0 : 1);
    } else {
        m_defaultAbort = false;
    }
}

bool QxAbortDialog::onCommand(std::uint32_t id, int code)
{
    if (code == qx::ui::BN_CLICKED) {
        switch (static_cast<int>(id)) {
            case Id::kNotThisMode: {
                // The new check state is read back from the box and copied into the option bit,
                // then the dependent controls follow.
                const bool on = qx::ui::itemCheck(this, Id::kNotThisMode) == 1;
                m_optionBits = on ? (m_optionBits | kAbortNotThisMode) : (m_optionBits & ~kAbortNotThisMode);
                qx::ui::enableItem(this, Id::kNotThisAcquisition, !on);
                UpdateDefaultActionGroup();
                return true;
            }
            case Id::kNotThisAcquisition: {
                const bool on = qx::ui::itemCheck(this, Id::kNotThisAcquisition) == 1;
                m_optionBits =
                    on ? (m_optionBits | kAbortNotThisAcquisition) : (m_optionBits & ~kAbortNotThisAcquisition);
                UpdateDefaultActionGroup();
                return true;
            }
            case Id::kAlwaysAbort:
                qx::ui::checkRadioButton(this, Id::kAlwaysWait, Id::kAlwaysAbort, Id::kAlwaysAbort);
                m_defaultAbort = true;
                return true;
            case Id::kAlwaysWait:
                qx::ui::setItemCheck(this, Id::kAlwaysWait, 1);
                qx::ui::setItemCheck(this, Id::kAlwaysAbort, 0);
                m_defaultAbort = false;
                return true;
            default:
                break;
        }
    }
    return Dialog::onCommand(id, code);
}

// WindowFinished compares the result with kAbort to tell the owner whether to abort.
void QxAbortDialog::onOK() { endDialog(Id::kAbort); }

// Close sends a Cancel as well, so a dialog closed by the program is reported as not aborted.
void QxAbortDialog::onCancel() { endDialog(Id::kContinue); }

// ---------------------------------------------------------------------------
// QxAbortDialogFront
// ---------------------------------------------------------------------------

namespace {

// A showing and its window state in one word, so that both change together:
// the showing's number above two bits of state.
constexpr std::uint64_t Session(std::uint64_t showing, std::int32_t state)
{
    // Showing 5 in state 2 packs to 5 * 4 + 2 = 22, and 22 unpacks to 5 and 2. A state must fit in
    // two bits, 0 to 3, or it would spill into the number.
    return showing << 2 | static_cast<std::uint64_t>(state);
}
constexpr std::uint64_t ShowingOf(std::uint64_t session) { return session >> 2; }
constexpr std::int32_t StateOf(std::uint64_t session) { return static_cast<std::int32_t>(session & 3); }

}  // namespace

// Held by shared pointer in the front and in the calls it posts, so a call that runs after the
// front is gone still finds it and sees alive cleared.
struct QxAbortDialogFront::State {
    Owner owner;
    QPointer<QWidget> parent;
    Poster post;

    std::atomic<std::int32_t> total{kAbortTotalUnknown};
    std::atomic<std::int32_t> elapsed{0};
    std::atomic<std::uint8_t> optionBits{0};
    std::atomic<bool> defaultAbort{false};
    std::atomic<std::uint64_t> showings{0};  // numbers the Show calls
    std::atomic<std::uint64_t> session{Session(0, kAbortWindowNotShown)};
    // True while an Update call is posted but has not started, which keeps at most one in the
    // queue.
    std::atomic<bool> updatePending{false};
    std::atomic<bool> alive{true};

    // User-interface thread only.
    QPointer<QxAbortDialog> window;
    // Kept so that the front's destructor can cut the link before it deletes the window.
    QMetaObject::Connection finished;
    std::uint64_t windowShowing = 0;  // the showing the window serves

    // Moves the session of `showing` from one state to another; false when
    // it is in another state or a later showing has begun.
    bool Move(std::uint64_t showing, std::int32_t from, std::int32_t to)
    {
        // A single compare and exchange tests number and state together, so a late call for an old
        // showing cannot change a newer one.
        std::uint64_t expected = Session(showing, from);
        return session.compare_exchange_strong(expected, Session(showing, to));
    }
};

QxAbortDialogFront::QxAbortDialogFront(Owner owner, QWidget* parent, Poster poster) : m_state(std::make_shared<State>())
{
    m_state->owner = std::move(owner);
    m_state->parent = parent;
    // The default queues the call to the application object's thread and drops it when there is no
    // application. A poster passed in must also run the calls on the user-interface thread,
    // because they touch the window.
    m_state->post = poster ? std::move(poster) : Poster([](std::function<void()> fn) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    });
}

QxAbortDialogFront::~QxAbortDialogFront()
{
    // Cleared first, so that posted calls still waiting do nothing when they run.
    m_state->alive.store(false);
    QPointer<QxAbortDialog> window = m_state->window;
    m_state->window = nullptr;
    if (!window)
        return;
    // Without this, a finish between here and a queued delete would still run WindowFinished.
    QObject::disconnect(m_state->finished);
    // A widget must be deleted in its own thread, so from another thread the delete is queued
    // there. The QPointer it captures is null if the window has gone by then, and the delete does
    // nothing.
    if (window->thread() == QThread::currentThread())
        delete window.data();
    else
        QMetaObject::invokeMethod(
            window, [window] { delete window.data(); }, Qt::QueuedConnection);
}

void QxAbortDialogFront::Show(std::int32_t total, std::int32_t elapsed)
{
    m_state->total.store(total);
    m_state->elapsed.store(elapsed);
    // Numbers start at 1, above the 0 of the initial session, so the first Show replaces it. Total
    // and elapsed are stored before the post because OpenWindow reads them from the state.
    const std::uint64_t showing = m_state->showings.fetch_add(1) + 1;
    // A new showing, unless an even later one has begun meanwhile.
    std::uint64_t current = m_state->session.load();
    // A failed exchange reloads current and the test runs again. If showings 4 and 5 race and 5 is
    // written first, 4 sees the higher number and leaves it.
    while (ShowingOf(current) < showing &&
           !m_state->session.compare_exchange_weak(current, Session(showing, kAbortWindowNotShown))) {}
    std::shared_ptr<State> state = m_state;
    m_state->post([state, showing] { OpenWindow(state, showing); });
}

void QxAbortDialogFront::Update(std::int32_t elapsed)
{
    m_state->elapsed.store(elapsed);
    if (m_state->updatePending.exchange(true))
        return;  // the update already posted shows the latest value
    std::shared_ptr<State> state = m_state;
    m_state->post([state] {
        // Cleared before elapsed is read. An Update arriving after the read then posts again; in
        // the reverse order its value could stay unshown.
        state->updatePending.store(false);
        if (state->alive.load() && state->window)
            state->window->UpdateProgress(state->elapsed.load());
    });
}

void QxAbortDialogFront::Close()
{
    std::uint64_t current = m_state->session.load();
    // A failed exchange means the session changed meanwhile, for instance because the window
    // started. The next round looks at the new state and may post the Cancel instead.
    for (;;) {
        const std::uint64_t showing = ShowingOf(current);
        switch (StateOf(current)) {
            case kAbortWindowNotShown:
                // Not started yet: it closes itself when it starts.
                if (m_state->session.compare_exchange_weak(current, Session(showing, kAbortWindowClosed)))
                    return;
                continue;
            case kAbortWindowShowing: {
                // A Cancel for this showing's window, which a later showing
                // never takes.
                std::shared_ptr<State> state = m_state;
                m_state->post([state, showing] {
                    if (state->alive.load() && state->window && state->windowShowing == showing)
                        qx::ui::sendCommand(state->window, static_cast<std::uint32_t>(qx::IDCANCEL));
                });
                return;
            }
            // Already closed, so nothing is left to do.
            default:
                return;
        }
    }
}

std::atomic<std::uint8_t>& QxAbortDialogFront::OptionBits() { return m_state->optionBits; }
std::atomic<bool>& QxAbortDialogFront::DefaultAbort() { return m_state->defaultAbort; }
std::int32_t QxAbortDialogFront::WindowState() const { return StateOf(m_state->session.load()); }
std::int32_t QxAbortDialogFront::Total() const { return m_state->total.load(); }
std::int32_t QxAbortDialogFront::Elapsed() const { return m_state->elapsed.load(); }
QxAbortDialog* QxAbortDialogFront::Window() const { return m_state->window.data(); }

void QxAbortDialogFront::OpenWindow(const std::shared_ptr<State>& state, std::uint64_t showing)
{
    if (!state->alive.load() || ShowingOf(state->session.load()) != showing)
        return;  // gone, or a later Show follows and opens the window
    // The owner hears that the showing opens; one it closed before that
    // closes as soon as it starts, as a Close before the start does.
    if (state->owner.opened && !state->owner.opened())
        state->Move(showing, kAbortWindowNotShown, kAbortWindowClosed);
    QxAbortDialog* window = state->window;
    if (window && window->isVisible()) {
        // The window of an earlier showing is still up: it serves this one.
        if (state->Move(showing, kAbortWindowNotShown, kAbortWindowShowing)) {
            // From here on a Close for the new showing matches this window, and one still queued
            // for the earlier showing no longer does.
            state->windowShowing = showing;
            window->SetProgressTotal(state->total.load(), state->elapsed.load());
        } else if (StateOf(state->session.load()) == kAbortWindowClosed) {
            // This showing was closed before it could open, and the window still up takes its
            // Cancel. If a later showing holds the session instead, its own call deals with the
            // window.
            state->windowShowing = showing;
            qx::ui::sendCommand(window, static_cast<std::uint32_t>(qx::IDCANCEL));
        }
        return;
    }
    // Over the main window, and modeless: it offers to end a wait, and the
    // commands that end a wait otherwise (Force, Abort, Stop and their
    // keys) stay with the user while it is up.
    QWidget* parent = state->parent;
    // The parent is null when none was given or when it has been destroyed. If the main router is
    // not a widget either, the dialog has no parent.
    if (!parent)
        parent = dynamic_cast<QWidget*>(qx::ui::mainRouter());
    window = new QxAbortDialog(parent);
    window->setWindowModality(Qt::NonModal);
    // Options and progress go in before create(), since onInitDialog fills the controls from them.
    window->SetOptions(state->optionBits.load(), state->defaultAbort.load());
    window->SetProgressTotal(state->total.load(), state->elapsed.load());
    if (!state->Move(showing, kAbortWindowNotShown, kAbortWindowShowing)) {
        if (ShowingOf(state->session.load()) != showing) {
            delete window;  // a later Show came in between: it opens its own
            return;
        }
        window->SetWindowState(kAbortWindowClosed);  // closed before it could start
    }
    // Set before create(), because the dialog may finish during it and WindowFinished relies on
    // both fields.
    state->window = window;
    state->windowShowing = showing;
    // A weak pointer, so that the connection does not keep the state alive.
    std::weak_ptr<State> weak = state;
    state->finished = QObject::connect(window, &QDialog::finished, window, [weak, window](int result) {
        if (std::shared_ptr<State> s = weak.lock())
            WindowFinished(s, window, result);
    });
    // A window that cannot be created still ends through the finished signal, so the owner hears
    // of a close without an abort.
    if (!window->create())
        window->done(QxAbortIds::kContinue);
}

void QxAbortDialogFront::WindowFinished(const std::shared_ptr<State>& state, QxAbortDialog* window, int result)
{
    // Fails without effect when a later showing has begun or the session is already closed; the
    // session then stays as it is.
    state->Move(state->windowShowing, kAbortWindowShowing, kAbortWindowClosed);
    if (state->window == window)
        state->window = nullptr;
    // The call comes from the window's own signal, so it cannot be deleted here. Deferring also
    // keeps it valid for the option reads below.
    window->deleteLater();
    // Once the front is gone the owner may be too, so neither its flags nor its callbacks are
    // touched.
    if (!state->alive.load())
        return;
    const Owner& owner = state->owner;
    const std::uint8_t bits = window->OptionBits();
    const bool defaultAbort = window->DefaultAbort();
    state->optionBits.store(bits);
    state->defaultAbort.store(defaultAbort);
    // Both flags are written before the closed callback, so the owner finds them up to date there.
    if (owner.noAbortDialog)
        owner.noAbortDialog->store((bits & kAbortNotThisMode) != 0);
    if (owner.alwaysAbort)
        owner.alwaysAbort->store(defaultAbort);
    if (owner.closed)
        owner.closed(result == QxAbortIds::kAbort, bits, defaultAbort);
}

// ---------------------------------------------------------------------------
// QxAbortDialogSink
// ---------------------------------------------------------------------------

QxAbortDialogSink::QxAbortDialogSink(IQxAbortDialogOwner& owner, std::atomic<bool>* noAbortDialog,
                                     std::atomic<bool>* alwaysAbort, QWidget* parent, QxAbortDialogFront::Poster poster)
    : m_owner(owner),
      m_front(QxAbortDialogFront::Owner{[&owner] { return owner.AbortDialogOpened(); },
                                        [&owner](bool abort, std::uint8_t bits, bool defaultAbort) {
                                            // The callbacks capture the owner by reference, so it
                                            // must outlive the sink.
                                            owner.AbortDialogClosed(abort, bits, defaultAbort);
                                        },
                                        noAbortDialog, alwaysAbort},
              parent, std::move(poster))
{}

void QxAbortDialogSink::Show(std::int32_t total, std::int32_t elapsed)
{
    // Fetched anew for each showing and stored before the front's Show, whose posted call takes
    // the options from the state.
    m_front.OptionBits().store(m_owner.GetAbortDialogOptionBits());
    m_front.DefaultAbort().store(m_owner.GetAbortDialogDefaultAbort());
    m_front.Show(total, elapsed);
}

void QxAbortDialogSink::Update(std::int32_t elapsed) { m_front.Update(elapsed); }

void QxAbortDialogSink::Close() { m_front.Close(); }
