#pragma once
// The abort window of long captures, card-memory transfers and decimations.
//
// QxAbortDialog is the window (dialog 400 "Acquisition in progress"): the
// question, the time line and progress bar, the two "do not ask me" check
// boxes and the default action. "Abort" ends it with 1, "Continue" (and
// Escape or the close box) with 2. It lives on the user-interface thread,
// over the main window and modeless: the program's commands and their keys
// (Force Trigger, Abort, Stop) work while it is up.
//
// QxAbortDialogFront is what the acquisition thread talks to: Show, Update
// and Close may be called from any thread and return at once - each only
// stores numbers and posts the work to the user-interface thread, where the
// window is made, updated and closed. No thread ever waits for the window.
// When the window closes, its answer goes back on the user-interface thread:
// the option bits and the default action are copied into the front's atomics
// and the application's preferences, and the owner (the card control) hears
// that the window is gone, whether the user chose Abort, and the choices.
//
// Each Show starts a new showing of the window. A Close belongs to the
// showing it was called in: one that comes before the window could start
// closes it as soon as it starts, and one still on its way when the next
// Show came never closes that next showing. The owner hears when a showing
// opens and may refuse it (it closed the showing meanwhile): the window
// then closes at once.
//
// QxAbortDialogSink is the window as a card control sees it (the model's
// IQxAbortDialogSink over the front): each showing starts from the options
// the control set for the capture, tells the control that it opens, and
// hands the answer back to it.
//
// Progress values are tenths of a second; a total of -1 means an unknown
// duration, -100 percent mode (decimation, card-memory transfer; values are
// then percent).
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/model/abortdialogsink.h"
#include "platform/ui/dialog.h"

namespace QxAbortIds {
inline constexpr int IDD = 400;
inline constexpr int kAbort = 1;     // IDOK
inline constexpr int kContinue = 2;  // IDCANCEL
inline constexpr int kNotThisAcquisition = 1004;
inline constexpr int kNotThisMode = 1011;
inline constexpr int kAlwaysWait = 1138;
inline constexpr int kAlwaysAbort = 1143;
inline constexpr int kProgress = 1216;
inline constexpr int kTimeLine = 1217;
inline constexpr int kQuestion = 1218;
inline constexpr int kDefaultGroup = 1219;
}  // namespace QxAbortIds

// Option bits of the abort window.
inline constexpr std::uint8_t kAbortNotThisAcquisition = 0x01;  // do not ask again during this acquisition
inline constexpr std::uint8_t kAbortNotThisMode = 0x10;         // do not ask again in this operation mode

inline constexpr std::int32_t kAbortTotalUnknown = -1;
inline constexpr std::int32_t kAbortTotalPercent = -100;

// Window states.
inline constexpr std::int32_t kAbortWindowNotShown = 0;
inline constexpr std::int32_t kAbortWindowClosed = 1;  // closed, or asked to close before it started
inline constexpr std::int32_t kAbortWindowShowing = 2;

// Whether the window is worth offering for this progress: false when less
// than a second is left (total < elapsed + 10), true in percent mode and
// for an unknown total (a capture that may never end).
bool QxAbortProgressAnswer(std::int32_t total, std::int32_t elapsed);
// The time line for this progress: "Percent completed: 37 %", the prefix
// and "Undefined", or the prefix and the remaining time ("1 h 1 min 0 sec.").
QString QxAbortProgressText(std::int32_t total, std::int32_t elapsed, const QString& timePrefix);

class QxAbortDialog : public qx::ui::Dialog {
    Q_OBJECT
public:
    explicit QxAbortDialog(QWidget* parent = nullptr);
    ~QxAbortDialog() override;

    // Before the window opens: the options it starts from.
    void SetOptions(std::uint8_t optionBits, bool defaultAbort);
    std::uint8_t OptionBits() const { return m_optionBits; }
    bool DefaultAbort() const { return m_defaultAbort; }
    // 0 not yet shown, 1 closed (a window set to 1 before it starts closes
    // itself at once), 2 initialised and showing.
    std::int32_t WindowState() const { return m_windowState; }
    void SetWindowState(std::int32_t state) { m_windowState = state; }

    // Stores the total (and sets up the bar and, in percent mode, the
    // caption and question once the controls exist), then UpdateProgress.
    bool SetProgressTotal(std::int32_t total, std::int32_t elapsed);
    // Stores the progress and answers QxAbortProgressAnswer; once the window
    // is initialised also shows it (time line, bar) at once.
    bool UpdateProgress(std::int32_t elapsed);
    std::int32_t Total() const { return m_total; }
    std::int32_t Elapsed() const { return m_elapsed; }

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    void onOK() override;
    void onCancel() override;

private:
    // Enables the default-action group and sets the default action from
    // the option bits.
    void UpdateDefaultActionGroup();

    std::int32_t m_windowState = kAbortWindowNotShown;
    std::int32_t m_total = kAbortTotalUnknown;
    std::int32_t m_elapsed = 0;
    QString m_timePrefix;
    std::uint8_t m_optionBits = 0;
    bool m_defaultAbort = false;
    bool m_initialised = false;
};

class QxAbortDialogFront {
public:
    // What the window tells its owner, on the user-interface thread.
    struct Owner {
        // A showing's window is about to open (user-interface thread).
        // False: the owner closed that showing before it could open; the
        // window then closes at once (and `closed` follows). Null: it opens.
        std::function<bool()> opened;
        // The window has closed. `abort`: the user chose Abort (the owner
        // aborts the capture on every card of the system); `optionBits` and
        // `defaultAbort`: the window's choices, already copied into the
        // front's atomics and the preferences below.
        std::function<void(bool abort, std::uint8_t optionBits, bool defaultAbort)> closed;
        // The application's preferences that the window's choices set: "do
        // not display" (option bit 0x10) and "always abort" (the default
        // action). Read by the acquisition thread; may be null.
        std::atomic<bool>* noAbortDialog = nullptr;
        std::atomic<bool>* alwaysAbort = nullptr;
    };
    // Runs a function later on the user-interface thread (any thread may
    // call it, it never waits). The default posts to the application object.
    using Poster = std::function<void(std::function<void()>)>;

    explicit QxAbortDialogFront(Owner owner, QWidget* parent = nullptr, Poster poster = {});
    // Closes a window still shown; afterwards the owner hears nothing more.
    // Destroy it on the user-interface thread.
    ~QxAbortDialogFront();
    QxAbortDialogFront(const QxAbortDialogFront&) = delete;
    QxAbortDialogFront& operator=(const QxAbortDialogFront&) = delete;

    // --- Any thread; each returns at once -------------------------------------
    // Shows the window with the expected total and the progress so far.
    void Show(std::int32_t total, std::int32_t elapsed);
    // New progress for a shown window (updates are coalesced).
    void Update(std::int32_t elapsed);
    // Closes a shown window as Continue does; a window not yet started closes
    // itself as soon as it starts.
    void Close();

    // The owner's copies: set before a capture (the options the window
    // starts from), read afterwards. Any thread.
    std::atomic<std::uint8_t>& OptionBits();
    std::atomic<bool>& DefaultAbort();
    // The state of the latest showing (kAbortWindow...). Any thread.
    std::int32_t WindowState() const;
    std::int32_t Total() const;
    std::int32_t Elapsed() const;

    // --- User-interface thread ---------------------------------------------------
    // The window while it exists (tests drive it by control id).
    QxAbortDialog* Window() const;

private:
    struct State;
    static void OpenWindow(const std::shared_ptr<State>& state, std::uint64_t showing);
    static void WindowFinished(const std::shared_ptr<State>& state, QxAbortDialog* window, int result);

    std::shared_ptr<State> m_state;
};

class QxAbortDialogSink final : public IQxAbortDialogSink {
public:
    // The window of `owner`'s card system; its choices also go to the
    // preferences given (either may be null).
    QxAbortDialogSink(IQxAbortDialogOwner& owner, std::atomic<bool>* noAbortDialog, std::atomic<bool>* alwaysAbort,
                      QWidget* parent = nullptr, QxAbortDialogFront::Poster poster = {});

    // Any thread. Show takes the owner's options for the capture first.
    void Show(std::int32_t total, std::int32_t elapsed) override;
    void Update(std::int32_t elapsed) override;
    void Close() override;

    QxAbortDialogFront& Front() { return m_front; }

private:
    IQxAbortDialogOwner& m_owner;
    QxAbortDialogFront m_front;
};
