#pragma once
// QxAppContext: the services the model and the views reach in the program
// around them. The application makes one at start-up and hands it to the
// objects that use a service (a system takes it at construction, and the
// system's channels, triggers, views and bars reach it through their
// system; the main frame fills in the services it provides, and its
// channels bar takes it; the card builder hands it to the cards it builds,
// and a card to its control); tests make one of their own. Some services
// are the user interface's own (the page table, the zoom dialog): the model
// only carries them, as opaque pointers. A service not provided is null,
// and its users then behave as without that part of the program (a dialog
// answers Cancel).
//
// A slot is set by its provider before the users that need it run and
// cleared by that provider when it goes; reads and writes are atomic.
#include <atomic>

class IQxAbortDialogFactory;
class IQxBeepSink;
class IQxChannelFileDialogs;
class IQxMainFrameSink;
class IQxSystemFrame;
class IQxSystemUiSink;
class IQxViewSettingsSchema;
class IQxWaitRunner;
class IQxZoomDialogRunner;
class QxPageTable;
struct QxNewChannelMakers;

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

    // The property pages that bars show but other parts of the program
    // build (the generator's pages, the New dialog's generator kinds, the
    // generator channels' page; GUI thread).
    QxPageTable* PageTable() const { return m_pageTable.load(); }
    void SetPageTable(QxPageTable* table) { m_pageTable.store(table); }

    // The channel constructors the New dialog's pages call in place of the
    // real ones (a seam for tests; the program leaves it null).
    QxNewChannelMakers* NewChannelMakers() const { return m_newChannelMakers.load(); }
    void SetNewChannelMakers(QxNewChannelMakers* makers) { m_newChannelMakers.store(makers); }

    // The settings schemas of the view classes, through which a system's
    // setup declares, counts and restores its views: the scope displays'
    // (the deep-memory display shares it) and the spectrum views'. Without
    // one a setup declares no view of that class and counts none.
    IQxViewSettingsSchema* DisplaySettingsSchema() const { return m_displaySchema.load(); }
    void SetDisplaySettingsSchema(IQxViewSettingsSchema* schema) { m_displaySchema.store(schema); }
    IQxViewSettingsSchema* SpectrumViewSchema() const { return m_spectrumSchema.load(); }
    void SetSpectrumViewSchema(IQxViewSettingsSchema* schema) { m_spectrumSchema.store(schema); }

    // The window that shows long work (saves from card memory, split
    // saves) while it runs; the model hands it to the work it starts.
    IQxWaitRunner* WaitRunner() const { return m_waitRunner.load(); }
    void SetWaitRunner(IQxWaitRunner* runner) { m_waitRunner.store(runner); }

    // The deep-memory display's zoom dialog (GUI thread; the display
    // declares the interface).
    IQxZoomDialogRunner* ZoomDialogRunner() const { return m_zoomDialogRunner.load(); }
    void SetZoomDialogRunner(IQxZoomDialogRunner* runner) { m_zoomDialogRunner.store(runner); }

    // The abort window of long captures and card-memory reads, made for each
    // master card control when it is built; without a factory a control
    // shows no abort window.
    IQxAbortDialogFactory* AbortDialogFactory() const { return m_abortDialogFactory.load(); }
    void SetAbortDialogFactory(IQxAbortDialogFactory* factory) { m_abortDialogFactory.store(factory); }

    // The beep of a clamped value (a card control's acquisition count).
    IQxBeepSink* BeepSink() const { return m_beepSink.load(); }
    void SetBeepSink(IQxBeepSink* sink) { m_beepSink.store(sink); }

private:
    std::atomic<IQxAbortDialogFactory*> m_abortDialogFactory{nullptr};
    std::atomic<IQxBeepSink*> m_beepSink{nullptr};
    std::atomic<IQxChannelFileDialogs*> m_channelFileDialogs{nullptr};
    std::atomic<IQxSystemFrame*> m_systemFrame{nullptr};
    std::atomic<IQxSystemUiSink*> m_systemUi{nullptr};
    std::atomic<IQxMainFrameSink*> m_mainFrame{nullptr};
    std::atomic<QxPageTable*> m_pageTable{nullptr};
    std::atomic<QxNewChannelMakers*> m_newChannelMakers{nullptr};
    std::atomic<IQxViewSettingsSchema*> m_displaySchema{nullptr};
    std::atomic<IQxViewSettingsSchema*> m_spectrumSchema{nullptr};
    std::atomic<IQxWaitRunner*> m_waitRunner{nullptr};
    std::atomic<IQxZoomDialogRunner*> m_zoomDialogRunner{nullptr};
};
