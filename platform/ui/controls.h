#pragma once
// Controls by numeric id, and the notifications they send to the window
// that hosts them.
//
// Every control carries its id in the property "ctrlId"; item(parent, id)
// is the one lookup of the program (depth first, in creation order). A
// lookup of an id that is not there is a fault of the caller: it warns in
// the layer's log category (command.h), which fails the test in test
// builds. findItem is the lookup for a control that may be absent.
//
// Notifications follow the rules below. A control's host is its
// nearest ancestor that is a ControlHost (a dialog, a page, a frame):
// - onCommand(id, code): BN_CLICKED (user clicks only), CBN_SELCHANGE (the
//   user's choice, never a selection set by code), CBN_EDITCHANGE,
//   EN_CHANGE (also when code sets the text), EN_SETFOCUS, EN_KILLFOCUS;
//   and commands (menu, accelerator, sendCommand) with code 0.
// - onCommand(id, code) with data (notifyData<T>() during the call): code
//   NM_CLICK, NM_DBLCLK, LVN_ITEMCHANGED (NotifyItem: a check or selection
//   changed by the user), TVN_SELCHANGED (also by code), TCN_SELCHANGING
//   (NotifyTab; a result of 1 vetoes), TCN_SELCHANGE, UDN_DELTAPOS
//   (NotifyUpDown; a result of 1 refuses the move), WM_HSCROLL / WM_VSCROLL
//   (NotifyScroll: track bar and spin button moves, a TB_* code and the
//   position).
// Exceptions from a handler are reported (command.h) and go no further.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "platform/ui/ids.h"

class QComboBox;

namespace qx::ui {

class DataExchange;

inline constexpr const char* kCtrlIdProperty = "ctrlId";
// A label whose text is a caption, a run of tabs and a value, and that
// shows the value at a column shared with its neighbours, carries that
// column (pixels from its left edge) in this property.
inline constexpr const char* kTabColumnProperty = "qx.tabColumn";
inline constexpr int IDC_STATIC = -1;

void setCtrlId(QWidget* control, int id);
// The control's id; IDC_STATIC when it has none.
int ctrlId(const QObject* control);

// The control with the id below `parent`; null, with a warning, when none.
QWidget* item(const QWidget* parent, int id);
template <class T>
T* item(const QWidget* parent, int id)
{
    return dynamic_cast<T*>(item(parent, id));
}
// The same without the warning: for a control that may not be there.
QWidget* findItem(const QWidget* parent, int id);
template <class T>
T* findItem(const QWidget* parent, int id)
{
    return dynamic_cast<T*>(findItem(parent, id));
}

// ---------------------------------------------------------------------------
// Notifications
// ---------------------------------------------------------------------------

// The data of a control notification. Its kind follows from the code, and
// a host reads it typed with as<T>() (null when the notification carries
// other data), never by a cast chosen by the code.
struct Notify {
    Notify() = default;
    Notify(const Notify&) = default;
    Notify& operator=(const Notify&) = default;
    virtual ~Notify() = default;
    template <class T>
    T* as()
    {
        return dynamic_cast<T*>(this);
    }
    template <class T>
    const T* as() const
    {
        return dynamic_cast<const T*>(this);
    }

    int code = 0;
    std::intptr_t result = 0;
};
struct NotifyUpDown : Notify {
    int pos = 0;    // position before the move
    int delta = 0;  // proposed change
};
struct NotifyScroll : Notify {
    int scrollCode = 0;  // TB_*
    int pos = 0;
};
struct NotifyTab : Notify {
    int from = -1;  // selected tab before
    int to = -1;    // tab asked for (changing) or selected (change)
};
struct NotifyItem : Notify {
    int row = -1;  // item row (list), or -1
    int column = -1;
};

class ControlHost {
public:
    virtual ~ControlHost() = default;
    // The widget whose controls this host exchanges and looks up.
    virtual QWidget* hostWidget() = 0;
    // Commands and every control notification; true when handled. A
    // notification that carries data (NM_, LVN_, TVN_, TCN_, UDN_ codes and
    // the scroll codes) arrives here too, with notifyData() set to it for
    // the time of the call; its answer goes to setNotifyResult().
    virtual bool onCommand(std::uint32_t id, int code) { return false; }
    // The data of the notification being handled, typed (null outside a
    // notification, or when it carries other data).
    template <class T>
    T* notifyData() const
    {
        return currentNotify_ ? currentNotify_->as<T>() : nullptr;
    }
    // The answer of the notification being handled (vetoes, refusals).
    void setNotifyResult(std::intptr_t result)
    {
        if (currentNotify_)
            currentNotify_->result = result;
    }
    // Delivers a notification with data: onCommand(id, data.code) with the
    // data at hand; the layer calls it.
    bool deliverNotify(int id, Notify& data);

    // Value exchange between the host's members and its controls
    // (ddx.h); updateData(false) fills the controls, updateData(true)
    // reads them and answers false when a strict field refused its text.
    virtual void doDataExchange(DataExchange& dx) {}
    bool updateData(bool save);

private:
    Notify* currentNotify_ = nullptr;
};

// The nearest ancestor of a control that hosts it.
ControlHost* hostOf(const QWidget* control);
// Sends a control's notification to its host (guarded); the host's answer.
bool notifyCommand(QWidget* control, int code);
std::intptr_t notifyHost(QWidget* control, Notify& data);

// Sets the id and connects the standard notifications of the control's
// kind (buttons, edits, combos, the layer's lists, trees and common
// controls). The template builder does this for each control it makes.
void attachControl(QWidget* control, int id);

// WM_COMMAND to a window: a ControlHost gets onCommand(id, code) at once on
// its own thread, from another thread the command is posted. False when
// the window is no host or did not handle it (or it was posted).
bool sendCommand(QObject* window, std::uint32_t id, int code = 0);
void postCommand(QObject* window, std::uint32_t id, int code = 0);

// ---------------------------------------------------------------------------
// Single controls and groups
// ---------------------------------------------------------------------------

void showItem(const QWidget* parent, int id, bool show);
void enableItem(const QWidget* parent, int id, bool enable);
void showItems(const QWidget* parent, std::initializer_list<int> ids, bool show);
void enableItems(const QWidget* parent, std::initializer_list<int> ids, bool enable);
// Moves each control by (dx, dy) pixels.
void moveItems(const QWidget* parent, std::initializer_list<int> ids, int dx, int dy);

// The text of a control of any kind (edit, label, button, group box, combo,
// text box; a window's title for a top-level window). Setting it on an edit
// notifies EN_CHANGE as typing does; on a drop-down list it selects the item
// with that text, silently.
QString controlText(const QWidget* control);
void setControlText(QWidget* control, const QString& text);
QString itemText(const QWidget* parent, int id);
void setItemText(const QWidget* parent, int id, const QString& text);

// Numbers in controls, always decimal and in the C locale.
void setItemInt(const QWidget* parent, int id, std::int64_t value);
void setItemUInt(const QWidget* parent, int id, std::uint64_t value);
// Lenient: the leading integer after blanks and a sign, 0 without one,
// saturated at the 64-bit range (nullopt only without such a control).
std::optional<std::int64_t> itemInt(const QWidget* parent, int id);
// Strict: the whole text (blanks around allowed) must be an integer within
// [lo, hi]; nullopt otherwise.
std::optional<std::int64_t> itemIntStrict(const QWidget* parent, int id, std::int64_t lo, std::int64_t hi);

// Check boxes and radio buttons: 0 unchecked, 1 checked, 2 indeterminate.
// Setting a check is silent (no BN_CLICKED).
int itemCheck(const QWidget* parent, int id);
void setItemCheck(const QWidget* parent, int id, int state);
// Adds an entry to a combo box: at the end, or in place (letter case
// ignored) for a combo made with the Sorted flag. Returns its index.
int addComboString(QComboBox* combo, const QString& text);

// Checks `checkId` and unchecks the others of [firstId, lastId].
void checkRadioButton(const QWidget* parent, int firstId, int lastId, int checkId);

}  // namespace qx::ui
