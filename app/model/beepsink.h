#pragma once
// The short beep with which the model answers a value it had to clamp. The
// user interface provides it through the application context; without one
// nothing sounds. Called from the user-interface thread.
class IQxBeepSink {
public:
    virtual void Beep() = 0;

protected:
    ~IQxBeepSink() = default;
};
