#pragma once
// One print job of a view: the print dialog through the dialog service, the
// system's redraw mutex held from the start of the job to its end (so that
// the display refresh does not redraw meanwhile), one page, and the view's
// hooks in the framework's order: begin, page, end. The end hook runs on
// every way out of a started job, also when the page throws.
//
// The page is given in 1/100 inch with y growing downwards from the top left
// of the printable area; the painter is scaled to it. Colour mode: 2 on a
// colour printer, else 1.
//
// Threads: the GUI thread. Only the GUI thread takes the redraw mutex, so
// waiting for it cannot deadlock.
#include <QFont>
#include <QRect>
#include <QString>
#include <cstdint>

class QPainter;
class QPrinter;
class QWidget;
class QxSystem;

class QxPrintJob {
public:
    class Client {
    public:
        virtual ~Client() = default;
        // The job has the redraw mutex; nothing is painted yet.
        virtual void BeginPrinting(std::int32_t colorMode) {}
        virtual void PrintPage(QPainter& dc, const QRect& page, std::int32_t pageNumber) = 0;
        // The page is done (or failed); the redraw mutex is released after it.
        virtual void EndPrinting() {}
    };

    // The print dialog on a printer of the program's kind, then the job; false
    // when cancelled, when `parent` (the view) went meanwhile, or when the
    // printer cannot be painted on.
    static bool Print(QWidget* parent, QxSystem* system, Client& client);
    // One job on `printer` (a PDF printer in tests).
    static bool PrintTo(QPrinter& printer, QxSystem* system, Client& client);
    static std::int32_t ColorModeOf(const QPrinter& printer);
};

// The application font at `weight` (400 normal, 700 bold), sized in 1/100
// inch as the screen shows it at 96 dots per inch.
QFont QxPrintFont(int weight);
// A page header's text: the long version text of the running edition, 13
// blanks, the user's long date, 2 blanks and the time without seconds.
QString QxPrintHeaderText();
// `font`, set smaller when `text` would be wider than `room` on `device`
// (the header runs beside the word mark).
QFont QxFitPrintFont(QFont font, const QString& text, int room, QPaintDevice* device);
