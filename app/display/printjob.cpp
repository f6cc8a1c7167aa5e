/*
 * Runs a one-page print job and supplies fonts and header text for a printed page. Print prepares
 * the printer and shows the dialog; PrintTo then locks, opens the painter, scales it and calls the
 * client's hooks. Its locals are destroyed in reverse order, which puts the end hook and the
 * painter's end before the release of the mutex, so their declarations must keep this order.
 */
#include "app/display/printjob.h"

#include <QDate>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QRegularExpression>
#include <QTime>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/core/helpers.h"
#include "app/model/applicationcore.h"
#include "app/model/system.h"
#include "platform/gfx/gfx.h"
#include "platform/sync/sync.h"
#include "platform/ui/appfont.h"
#include "platform/ui/widgetservices.h"

std::int32_t QxPrintJob::ColorModeOf(const QPrinter& printer) { return printer.colorMode() == QPrinter::Color ? 2 : 1; }

bool QxPrintJob::Print(QWidget* parent, QxSystem* system, Client& client)
{
    QPrinter printer(QPrinter::HighResolution);
    qx::ui::applyPrintSetup(printer);
    printer.setFromTo(1, 1);
    // The view may go while the dialog runs.
    const QPointer<QWidget> alive(parent);
    // A null parent leaves alive null from the start, so parent is tested too; otherwise such a
    // job would count as cancelled.
    if (!qx::ui::dialogService().print(parent, printer, false) || (parent && !alive))
        return false;
    return PrintTo(printer, system, client);
}

bool QxPrintJob::PrintTo(QPrinter& printer, QxSystem* system, Client& client)
{
    std::unique_ptr<qx::MutexLock> redraw;
    if (system)
        redraw = std::make_unique<qx::MutexLock>(system->GetRedrawMutex());
    QPainter dc;
    // Failing here leaves before End exists, so the client gets neither the begin nor the end
    // hook.
    if (!dc.begin(&printer))
        return false;
    qx::prepareAliased(dc);
    // One logical unit is 1/100 inch, y downwards from the page's top left.
    const double unit = printer.resolution() / 100.0;
    dc.scale(unit, unit);
    const QRect device = printer.pageLayout().paintRectPixels(printer.resolution());
    // At 600 dots per inch unit is 6, so a printable width of 4800 pixels becomes 800.
    const QRect page(0, 0, static_cast<int>(device.width() / unit), static_cast<int>(device.height() / unit));

    struct End {
        Client& client;
        QPainter& dc;
        ~End()
        {
            client.EndPrinting();
            if (dc.isActive())
                dc.end();
        }
    };
    client.BeginPrinting(ColorModeOf(printer));
    // Built after BeginPrinting, so a begin hook that throws is not followed by the end hook.
    const End end{client, dc};
    client.PrintPage(dc, page, 1);
    return true;
}

QFont QxPrintFont(int weight)
{
    QFont f = qx::ui::applicationFont();
    // The screen font's pixel height at 96 dots per inch, in 1/100 inch.
    const QFontInfo info(f);
    // QFontInfo gives pixels even for a font set in points; 13 pixels become 13 * 100 / 96 = 13.5,
    // rounded to 14.
    const int pixels = info.pixelSize() > 0 ? info.pixelSize() : 13;
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels * 100.0 / 96.0))));
    f.setWeight(weight >= 700 ? QFont::Bold : QFont::Normal);
    return f;
}

QString QxPrintHeaderText()
{
    const QLocale locale = QLocale::system();
    // The locale's short time form, its seconds taken out where it has them.
    QString time = locale.timeFormat(QLocale::ShortFormat);
    // The separator before the seconds goes with them: "h:mm:ss AP" becomes "h:mm AP".
    time.remove(QRegularExpression(QStringLiteral("[^hHmaApAP]?s+(\\.z+)?")));
    return QString::fromStdString(FormatVersionText(false, QxRunningEdition())) + QString(13, QLatin1Char(' ')) +
           locale.toString(QDate::currentDate(), QLocale::LongFormat) + QStringLiteral("  ") +
           locale.toString(QTime::currentTime(), time);
}

QFont QxFitPrintFont(QFont font, const QString& text, int room, QPaintDevice* device)
{
    const auto width = [&] { return QFontMetrics(font, device).horizontalAdvance(text); };
    for (int size = font.pixelSize(), wide = width(); size > 1 && wide > room; wide = width()) {
        // Size 20 with text 300 wide and room for 200 gives 13. The cap of size - 1 makes each
        // round shrink the font, so the loop ends, at size 1 even if the text is still too wide.
        size = std::clamp(size * room / std::max(wide, 1), 1, size - 1);
        font.setPixelSize(size);
    }
    return font;
}
