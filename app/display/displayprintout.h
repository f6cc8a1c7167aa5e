#pragma once
// QxDisplayPrintout: what a scope display adds to its printed page: the
// settings table below the image (one row per visible trace, then the
// cursor rows), the number of its rows, and the traces' print colours for
// the time of the print.
//
// It reads the display's traces, cursors, time window and page rectangle.
//
// Threads: the user-interface thread only.
#include <QRect>
#include <cstdint>
#include <vector>

class QPainter;
class QxDisplay;

class QxDisplayPrintout {
public:
    explicit QxDisplayPrintout(const QxDisplay& display) : m_display(display) {}
    QxDisplayPrintout(const QxDisplayPrintout&) = delete;
    QxDisplayPrintout& operator=(const QxDisplayPrintout&) = delete;

    // The rows of the settings table.
    std::int32_t CountRows() const;
    // Every visible trace's channel takes its print colour (black when
    // monochrome), and its screen colour again after the print.
    void ApplyColors(bool monochrome);
    void RestoreColors();
    // The settings table under the printed image, its lines in
    // `lineColour` (0x00BBGGRR).
    void PrintTable(QPainter& dc, const QRect& image, std::uint32_t lineColour);
    // The columns of the table last printed, in 1/100 inch: each the
    // rectangle its heading and its cells took (the cursor rows' cells in
    // the columns they share).
    const std::vector<QRect>& PrintedColumns() const { return m_printedColumns; }

private:
    const QxDisplay& m_display;
    std::vector<QRect> m_printedColumns;
};
