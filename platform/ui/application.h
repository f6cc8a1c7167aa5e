#pragma once
// The program's Qt application: QApplication that runs the event check
// (eventcheck.h) around each event it delivers.
#include <QApplication>

namespace qx::ui {

class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace qx::ui
