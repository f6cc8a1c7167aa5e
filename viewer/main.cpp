// The parameter-file viewer: one dialog, run modally; the program ends with it.
//   metrobrowse [file.wfp]
#include <QApplication>
#include <QStringList>

#include "platform/ui/widgetservices.h"
#include "viewer/metrobrowsedlg.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Metrobrowse"));
    qx::ui::installWidgetServices();
    metrobrowse::registerViewerStrings();
    // The command line after the program's name, as one text.
    QStringList args = QApplication::arguments();
    if (!args.isEmpty())
        args.removeFirst();
    metrobrowse::MetroBrowseDlg dlg(args.join(QLatin1Char(' ')));
    dlg.doModal();
    return 0;
}
