// The program: the Qt application first, then the application object; the
// start-up; the event loop when it succeeded; the end always; the
// application object goes before the Qt application.
#include <memory>

#include "app/core/programnames.h"
#include "app/ui/frame/application.h"
#include "platform/ui/application.h"
#include "platform/ui/widgetservices.h"

int main(int argc, char** argv)
{
    quillscan::namePlatform();
    qx::ui::Application qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillscan"));
    qx::ui::installWidgetServices();
    int status = 1;
    {
        auto app = std::make_unique<QxApplication>();
        const bool started = app->InitInstance();
        if (started)
            status = QApplication::exec();
        const int exitStatus = app->ExitInstance();
        if (started && status == 0)
            status = exitStatus;
    }
    return status;
}
