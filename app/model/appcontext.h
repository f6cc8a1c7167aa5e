#pragma once
// QxAppContext: the services the model reaches in the program around it.
// The application makes one at start-up and hands it to the objects that
// use a service (a system takes it at construction, and its channels,
// triggers and views reach it through the system; the main frame fills in
// the services it provides, and its channels bar takes it); tests make one
// of their own. A service not
// provided is null, and its users then behave as without that part of the
// program (a dialog answers Cancel).
//
// A slot is set by its provider before the users that need it run and
// cleared by that provider when it goes; reads and writes are atomic.
#include <atomic>

class IQxChannelFileDialogs;
class IQxMainFrameSink;
class IQxSystemFrame;
class IQxSystemUiSink;

class QxAppContext {
public:
    QxAppContext() = default;
    QxAppContext(const QxAppContext&) = delete;
    QxAppContext& operator=(const QxAppContext&) = delete;

    // The Load Channel / Save Channel / partial-load dialogs (GUI thread).
    IQxChannelFileDialogs* ChannelFileDialogs() const { return m_channelFileDialogs.load(); }
    void SetChannelFileDialogs(IQxChannelFileDialogs* dialogs) { m_channelFileDialogs.store(dialogs); }

    // The main window as a system's restore and decimated-view switch reach
    // it (GUI thread).
    IQxSystemFrame* SystemFrame() const { return m_systemFrame.load(); }
    void SetSystemFrame(IQxSystemFrame* frame) { m_systemFrame.store(frame); }

    // The main frame, the property bars and the dialogs as a system and its
    // views reach them (GUI thread).
    IQxSystemUiSink* SystemUi() const { return m_systemUi.load(); }
    void SetSystemUi(IQxSystemUiSink* ui) { m_systemUi.store(ui); }

    // The main frame as channels, triggers and displays reach it: its active
    // display, the channels bar, the SuperRes list, tiling (GUI thread).
    IQxMainFrameSink* MainFrame() const { return m_mainFrame.load(); }
    void SetMainFrame(IQxMainFrameSink* frame) { m_mainFrame.store(frame); }

private:
    std::atomic<IQxChannelFileDialogs*> m_channelFileDialogs{nullptr};
    std::atomic<IQxSystemFrame*> m_systemFrame{nullptr};
    std::atomic<IQxSystemUiSink*> m_systemUi{nullptr};
    std::atomic<IQxMainFrameSink*> m_mainFrame{nullptr};
};
