#pragma once
// The abort window of long captures and card-memory reads, seen from both
// sides.
//
// The card control (owner) decides when the window is offered and feeds it
// progress from its acquisition thread or a buffer worker; the window itself
// lives on the user-interface thread behind IQxAbortDialogSink. Every sink
// call only posts to that thread and returns at once: no worker ever waits
// for the user interface. The window answers through IQxAbortDialogOwner on
// the user-interface thread.
//
// Progress values are tenths of a second; a total of -1 means an unknown
// duration, -100 percent mode (the values are then percent).
#include <cstdint>
#include <memory>

// Implemented by the card control; called by the window on the
// user-interface thread.
class IQxAbortDialogOwner {
public:
    // The window is about to show. False: the owner asked for it to close
    // before it could show; the window then closes at once.
    virtual bool AbortDialogOpened() = 0;
    // The window closed. `abort`: the user chose Abort. `optionBits` and
    // `defaultAbort` are the window's choices (0x01 do not ask again during
    // this acquisition, 0x10 do not ask again in this operation mode;
    // default action abort instead of wait).
    virtual void AbortDialogClosed(bool abort, std::uint8_t optionBits, bool defaultAbort) = 0;
    // What the window starts from: the option bits and the default action.
    virtual std::uint8_t GetAbortDialogOptionBits() = 0;
    virtual bool GetAbortDialogDefaultAbort() = 0;

protected:
    ~IQxAbortDialogOwner() = default;
};

// Implemented by the user interface; called from any thread.
class IQxAbortDialogSink {
public:
    // Destroying the sink closes a window still shown; afterwards the
    // window never calls its owner again.
    virtual ~IQxAbortDialogSink() = default;
    // Shows the window with the expected total and the progress so far.
    virtual void Show(std::int32_t total, std::int32_t elapsed) = 0;
    // New progress for a shown window.
    virtual void Update(std::int32_t elapsed) = 0;
    // Closes a shown window as if Continue had been chosen.
    virtual void Close() = 0;
};

// Makes the abort window of a card system: the user interface provides it
// through the application context, and each master card control asks it
// once, when it is built (user-interface thread).
class IQxAbortDialogFactory {
public:
    virtual std::unique_ptr<IQxAbortDialogSink> CreateAbortDialog(IQxAbortDialogOwner& owner) = 0;

protected:
    ~IQxAbortDialogFactory() = default;
};
