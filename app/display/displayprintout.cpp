/*
 * Builds and draws the settings table under a printed scope image, and gives the channels their
 * print colours while the page is made. ApplyColors has to run before PrintTable, which takes each
 * row's colour from the channel as it is at that moment, and RestoreColors after it. PrintTable
 * collects all cell texts first, shrinks the fonts until the columns fit the page's width, settles
 * the left edges in two passes and only then draws. The column rectangles of the last table stay
 * in m_printedColumns for later readers.
 */
#include "app/display/displayprintout.h"

#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>

#include "app/core/helpers.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/channel.h"
#include "app/res/resource_ids.h"
#include "platform/gfx/font.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/strings.h"

std::int32_t QxDisplayPrintout::CountRows() const
{
    // Traces are counted without asking whether they are visible. The line with the column
    // headings is not counted.
    std::int32_t rows = static_cast<std::int32_t>(m_display.GetTraceCount());
    const bool c1 = m_display.GetCursor(0).IsShown();
    const bool c2 = m_display.GetCursor(1).IsShown();
    // The cursor block has its own heading row, a row per shown cursor and a difference row when
    // both are shown: one cursor adds 2 rows, two cursors add 4.
    if (c1 || c2)
        rows += 1 + (c1 ? 1 : 0) + (c2 ? 1 : 0) + (c1 && c2 ? 1 : 0);
    return rows;
}

// The screen colour is not kept here: RestoreColors relies on the channel to remember the colour
// that SetColor replaced.
void QxDisplayPrintout::ApplyColors(bool monochrome)
{
    for (std::size_t i = 0; i < m_display.GetTraceCount(); ++i)
        if (QxTrace* t = m_display.GetTrace(i); t->IsVisible()) {
            QxChannel* c = t->GetChannel();
            c->SetColor(monochrome ? 0u : c->GetPrintColor(), false);
        }
}

void QxDisplayPrintout::RestoreColors()
{
    // The same visibility test as in ApplyColors picks the channels, so a trace's visibility must
    // not change between the two calls, or its channel would be missed or restored without need.
    for (std::size_t i = 0; i < m_display.GetTraceCount(); ++i)
        if (QxTrace* t = m_display.GetTrace(i); t->IsVisible()) {
            QxChannel* c = t->GetChannel();
            c->SetColor(c->GetPreviousColor(), false);
        }
}

void QxDisplayPrintout::PrintTable(QPainter& dc, const QRect& image, std::uint32_t lineColour)
{
    // The columns and where the settings table would centre them; the
    // cursor rows use the columns 1 to 4.
    static const struct {
        int x;
        const char* text;
    } kHeadings[] = {{50, "Name"},         {110, "Time Base"}, {185, "Sample Rate"}, {260, "Input Range"},
                     {335, "Vert. Scale"}, {410, "Coupling"},  {485, "Impedance"},   {570, "Source"},
                     {655, "Trig. Date"},  {740, "Trig. Time"}};
    constexpr std::size_t kColumns = std::size(kHeadings);
    constexpr int kGap = 10;  // between two columns
    const int left = image.left() - 30;
    // Without a valid page rectangle the layout falls back to a width of 800 units, starting where
    // the table's own left edge lies.
    const QRect page = m_display.PrintPageRect().isValid() ? m_display.PrintPageRect() : QRect(left, 0, 800, 1000);

    // The rows' texts come first: the columns are laid out to hold them.
    struct Row {
        std::array<QString, kColumns> cells;
        QxTrace* trace = nullptr;  // a trace row
        const QxGraphicCursor* cursor = nullptr;
        bool heading = false;
        bool strikeOut = false;
        bool italic = false;
        QColor colour;
    };
    std::vector<Row> traceRows;
    // Time per division: a visible duration of 50 us over 10 divisions gives 5 us, shown with
    // "/div" in every trace row.
    const double timeBase = m_display.GetVisibleDuration() / m_display.GetHorizontalDivisions();
    for (std::size_t i = 0; i < m_display.GetTraceCount(); ++i) {
        QxTrace& t = *m_display.GetTrace(i);
        QxChannel* c = t.GetChannel();
        if (!c->IsActive() || !t.IsVisible())
            continue;
        Row r;
        r.trace = &t;
        r.colour = qx::colorFromOle(c->GetColor());
        r.strikeOut = !c->HasData();
        // Italic marks a shift whose low byte is not zero: 3 is italic, 256 is not. The value -1
        // also has a non-zero low byte (0xFF), so it has to be excluded by name.
        r.italic = (t.GetAlignmentShift() & 0xFF) != 0 && t.GetAlignmentShift() != -1;
        // The order must follow kHeadings, since texts and headings are matched by index alone.
        const std::string texts[kColumns] = {c->GetDisplayName(false),
                                             FormatEngineeringValue(timeBase, "s") + "/div",
                                             c->GetSampleRateText(),
                                             c->GetRangeText(),
                                             t.GetVerticalScaleText() + "/div",
                                             c->GetInputText(false),
                                             c->GetInputText(true),
                                             c->GetDescription(),
                                             c->GetAcquisitionTimeText(130),
                                             c->GetAcquisitionTimeText(129)};
        for (std::size_t i = 0; i < kColumns; ++i)
            r.cells[i] = QString::fromStdString(texts[i]);
        traceRows.push_back(std::move(r));
    }
    // Cursor rows fill only the cells 1 to 4. The others stay empty, so they add nothing to the
    // widths and are skipped when drawing.
    std::vector<Row> cursorRows;
    if (m_display.Cursors().AnyShown()) {
        Row h;
        h.heading = true;
        h.cells[1] = QStringLiteral("Cursors");
        h.cells[2] = QStringLiteral("Channel");
        h.cells[3] = QStringLiteral("Time");
        h.cells[4] = QStringLiteral("Voltage");
        cursorRows.push_back(h);
        for (const QxGraphicCursor* cur : {&m_display.GetCursor(0), &m_display.GetCursor(1)}) {
            if (!cur->IsShown())
                continue;
            Row r;
            r.cursor = cur;
            QxTrace* t = cur->GetTrace();
            r.colour = t ? qx::colorFromOle(t->GetChannel()->GetColor()) : QColor(Qt::black);
            r.cells[1] = QString::number(cur->GetIndex() + 1);
            if (t) {
                r.cells[2] = QString::fromStdString(t->GetChannel()->GetDisplayName(true));
                // A voltage is shown only if the channel has data. The time does not depend on a
                // trace and is filled in below in either case.
                if (t->GetChannel()->HasData())
                    r.cells[4] = QString::fromStdString(cur->GetVoltageText());
            }
            r.cells[3] = QString::fromStdString(cur->GetTimeText());
            cursorRows.push_back(std::move(r));
        }
        if (m_display.Cursors().BothShown()) {
            const QxGraphicCursor& cursor1 = m_display.GetCursor(0);
            const QxGraphicCursor& cursor2 = m_display.GetCursor(1);
            Row r;
            QxTrace* t1 = cursor1.GetTrace();
            QxTrace* t2 = cursor2.GetTrace();
            // The difference row takes the colour of the first cursor's channel when both cursors
            // sit on a trace, and lineColour otherwise.
            r.colour = t1 && t2 ? qx::colorFromOle(t1->GetChannel()->GetColor()) : qx::colorFromOle(lineColour);
            r.cells[1] = QString::fromStdString(qx::ui::loadString(IDS_PRINT_DELTA));
            // The sign is kept: the result is negative when the first cursor is the earlier one.
            r.cells[3] = QString::fromStdString(FormatEngineeringValue(cursor1.GetTime() - cursor2.GetTime(), "s"));
            if (t1 && t2 && t1->GetChannel()->HasData() && t2->GetChannel()->HasData()) {
                const double dv = cursor1.GetVoltage() - cursor2.GetVoltage();
                char text[64];
                // The voltages are in millivolts, and the limit is where two decimals would round
                // up to 1000: 999.99 prints as "1.00 V", 250 as "250.00 mV" and -1500 as "-1.50
                // V".
                if (std::fabs(dv) >= 999.99)
                    std::snprintf(text, sizeof text, "%.2f V", dv / 1000.0);
                else
                    std::snprintf(text, sizeof text, "%.2f mV", dv);
                r.cells[4] = QString::fromLatin1(text);
            }
            cursorRows.push_back(std::move(r));
        }
    }

    // Column widths at a font size; the fonts shrink until the columns fit
    // the page's width side by side (A4 or Letter, either way round).
    const QFont boldBase = QxView::PrintFont(dc, 700);
    const QFont normalBase = QxView::PrintFont(dc, 400);
    QFont bold = boldBase;
    QFont normal = normalBase;
    // Captures bold and normal by reference, so it follows the sizes chosen in each pass of the
    // loop below and the final ones when drawing.
    const auto rowFont = [&](const Row& r) {
        QFont f = r.heading ? bold : normal;
        f.setStrikeOut(r.strikeOut);
        f.setItalic(r.italic);
        return f;
    };
    std::array<int, kColumns> widths{};
    // Each pass measures every heading and cell at the current scale. It ends when the columns and
    // their nine gaps fit, or at a bold size of 4 pixels or less even if they do not.
    for (double scale = 1.0;;) {
        const auto sized = [scale](const QFont& base) {
            QFont f = base;
            // Always scaled from the base font, so rounding errors do not add up over the passes.
            // The size never falls below 1, as a pixel size must be positive.
            f.setPixelSize(std::max(1, static_cast<int>(std::lround(base.pixelSize() * scale))));
            return f;
        };
        bold = sized(boldBase);
        normal = sized(normalBase);
        widths.fill(0);
        // The painter's metrics belong to its current font, so the font is set before each
        // measurement.
        dc.setFont(bold);
        for (std::size_t i = 0; i < kColumns; ++i)
            widths[i] = dc.fontMetrics().horizontalAdvance(QString::fromLatin1(kHeadings[i].text));
        for (const std::vector<Row>* rows : {&traceRows, &cursorRows})
            for (const Row& r : *rows) {
                dc.setFont(rowFont(r));
                for (std::size_t i = 0; i < kColumns; ++i)
                    widths[i] = std::max(widths[i], dc.fontMetrics().horizontalAdvance(r.cells[i]));
            }
        int total = kGap * static_cast<int>(kColumns - 1);
        for (int w : widths)
            total += w;
        if (total <= page.width() || bold.pixelSize() <= 4)
            break;
        // Text width does not shrink exactly with the rounded pixel size, hence the extra 3
        // percent. A total of 1000 on a page of 800 multiplies the scale by 0.776. As total
        // exceeds the page here, the scale falls in every pass.
        scale *= 0.97 * page.width() / total;
    }

    // Each column centred where the table puts it, moved right as far as
    // the column before it needs, then left as far as the page's right
    // edge and the column after it need.
    std::array<int, kColumns> from{};  // left edges
    // One gap left of the page, so that the first column may start exactly at the page's edge.
    int previousEnd = page.left() - kGap;
    for (std::size_t i = 0; i < kColumns; ++i) {
        // With left at 0, a 60 wide "Name" spans 20 to 80. A 90 wide "Time Base" would like to
        // start at 65 but is moved to 90, one gap after it.
        from[i] = std::max(left + kHeadings[i].x - widths[i] / 2, previousEnd + kGap);
        previousEnd = from[i] + widths[i];
    }
    int nextFrom = page.left() + page.width() + kGap;
    // Runs from the last column to the first; the decrement inside the test keeps the unsigned
    // index from wrapping. If the total fits the page, this pass cannot push the first column past
    // the left edge.
    for (std::size_t i = kColumns; i-- > 0;) {
        from[i] = std::min(from[i], nextFrom - kGap - widths[i]);
        nextFrom = from[i];
    }

    const auto centred = [&](std::size_t column, int y, const QString& text) {
        if (!text.isEmpty())
            qx::drawTextAt(dc, from[column] + widths[column] / 2, y, text, qx::TA_CENTER | qx::TA_TOP);
    };
    const int top = image.bottom() + 1 + 36;
    dc.setFont(bold);
    dc.setPen(Qt::black);
    for (std::size_t i = 0; i < kColumns; ++i)
        centred(i, top, QString::fromLatin1(kHeadings[i].text));
    // Starts as the bottom of the headings, so the rectangles are right even when no row follows.
    int bottom = top + dc.fontMetrics().height();
    int y = image.bottom() + 1 + 56;
    for (const Row& r : traceRows) {
        QxTrace& t = *r.trace;
        QxChannel* c = t.GetChannel();
        // The trace's name level with its zero, at the image's left edge.
        dc.setFont(normal);
        dc.setPen(r.colour);
        // CodeToY counts from the top of the image, so the image's own offset on the page is
        // added.
        const int zeroY = image.top() + t.CodeToY(0, c->GetSampleBits());
        qx::drawTextAt(dc, image.left(), zeroY, r.cells[0], qx::TA_LEFT | qx::TA_BOTTOM);
        dc.setFont(rowFont(r));
        for (std::size_t i = 0; i < kColumns; ++i)
            centred(i, y, r.cells[i]);
        bottom = y + dc.fontMetrics().height();
        y += 20;
    }
    if (!cursorRows.empty()) {
        // Trace rows are 20 apart and the cursor block starts 10 further down: after three traces
        // its heading is 126 below the image.
        y = image.bottom() + 1 + 56 + 20 * static_cast<int>(traceRows.size()) + 10;
        for (std::size_t k = 0; k < cursorRows.size(); ++k) {
            const Row& r = cursorRows[k];
            if (k > 0)
                y += 20;
            dc.setFont(rowFont(r));
            dc.setPen(r.heading ? QColor(Qt::black) : r.colour);
            for (std::size_t i = 0; i < kColumns; ++i)
                centred(i, y, r.cells[i]);
            bottom = y + dc.fontMetrics().height();
        }
    }
    // Cleared first, so only the latest table is described. All columns get the same top and
    // height, down to the last row drawn.
    m_printedColumns.clear();
    for (std::size_t i = 0; i < kColumns; ++i)
        m_printedColumns.emplace_back(from[i], top, widths[i], bottom - top);
}
