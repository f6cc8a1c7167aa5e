#pragma once
// The program's process for benchmarks that run it whole, offscreen (or on
// the platform QT_QPA_PLATFORM names): one
// QApplication, a temporary home whose settings skip the demo's open
// dialog, and a spin of the event loop until a condition holds.
#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/core/programnames.h"
#include "bench/scratch_dir.h"
#include "platform/paths/paths.h"

namespace qxbench {

// The process's application, made on the first call with the program name
// given then (also the temporary home's prefix).
inline QApplication& demoApplication(const char* name)
{
    static std::string program = name;
    static int argc = 1;
    static char* argv[] = {program.data(), nullptr};
    static QApplication* a = [] {
        // Offscreen unless the caller names a platform (e.g. "xcb" under a
        // virtual X server, to measure what a real display costs).
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Removed when the program ends, with what the program wrote there.
        const std::filesystem::path& home = scratchDir("qx" + program);
        setenv(quillscan::kHomeVariable, home.c_str(), 1);
        std::ofstream hive(home / "hkcu.ini", std::ios::binary);
        hive << "[Software\\Tarnwell\\Quillscan\\Application]\r\nShowDemoOpenDialog=\"false\"\r\n";
        return new QApplication(argc, argv);
    }();
    return *a;
}

// Runs the event loop until done() holds or the time is up; done()'s last answer.
template <class F>
bool spinUntil(F done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

}  // namespace qxbench
