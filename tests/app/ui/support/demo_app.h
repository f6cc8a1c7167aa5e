#pragma once
// The program in one process on the card emulator, as `quillscan -demo`
// starts it: the driver switcher loads the emulator, its one board becomes a
// system document with its display and its bars. Tests that need the main
// frame with the emulated card system start it through this fixture.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPoint>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/frame/application.h"
#include "hardware/include/tarn_driver_api.h"
#include "tests/support/gui_test.h"

class QxCard;
class QxDisplay;
class QxMainFrame;
class QxSystem;
class QxSystemPrprtBar;

namespace qxtest {

// qxtest::spinUntil (gui_test.h) runs the event loop until a condition holds.

// Writes the profile entries that keep the demo start from asking anything.
void quietDemoProfile();

// A point of the display's client area that hits nothing (no trace, cursor
// or mark): where a context menu is the display's or the highlighted
// trace's. Null when there is none.
QPoint emptyPoint(QxDisplay& display);

class DemoApp {
public:
    // Starts the program with `args`; the demo notice is offered only when
    // `offerNotice` is set (its modal run is then the caller's to answer).
    explicit DemoApp(std::vector<std::string> args = {"-demo"}, bool offerNotice = false);
    // Closes the main window (its documents with it) and ends the program.
    ~DemoApp();
    DemoApp(const DemoApp&) = delete;
    DemoApp& operator=(const DemoApp&) = delete;

    bool Started() const { return m_started; }
    QxApplication& App() { return *m_app; }
    QxMainFrame* Frame() const;
    // The first system document, its master card and its first display.
    QxSystem* System() const;
    QxCard* Card() const;
    QxDisplay* Display() const;
    // The system document of the emulated generator ("-generator"), if any.
    QxSystem* GeneratorSystem() const;
    // The system's property bar in the "System Properties" dock.
    QxSystemPrprtBar* SystemBar() const;

    // One Shot through the main window's command; true once the first card
    // buffer answered a newer version and the first display painted it.
    // That answer may still be a redraw's re-read of the previous capture:
    // a test that checks the new capture's data waits for them to arrive.
    bool OneShot(int ms = 10000);
    // Noise-free emulated signals with reproducible trigger positions (until
    // the program ends).
    void NoiseFree();
    // Waits until the first card channel holds the start-up capture and the
    // display painted data.
    bool FirstCaptureShown(int ms = 10000);
    // The driver's record of the last capture.
    tarn_driver_info_type Captured() const;
    // Waits until no capture runs (the last one's data are in; the thread
    // may already wait for the next start).
    bool WaitIdle(int ms = 10000);

private:
    std::unique_ptr<QxApplication> m_app;
    bool m_started = false;
    bool m_noiseFree = false;
};

// A GUI test on the demo program, started in SetUp.
class DemoTest : public GuiTest {
protected:
    void SetUp() override;
    void TearDown() override;
    DemoApp& demo() { return *m_demo; }

private:
    std::unique_ptr<DemoApp> m_demo;
};

}  // namespace qxtest
