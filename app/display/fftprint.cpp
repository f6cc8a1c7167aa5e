// The printed page of a spectrum view: a header line, the control's picture
// in print colours, the table of the traces and, with a cursor shown, the
// table of the cursors. Placed in 1/100 inch with y growing upwards from the
// page's top (0); painted with upright texts.
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/core/helpers.h"
#include "app/display/fftview.h"
#include "app/model/applicationcore.h"
#include "app/model/channel.h"
#include "app/model/systemsinks.h"
#include "app/signals/fftbuffer.h"
#include "app/widgets/corewidgets.h"
#include "platform/gfx/font.h"
#include "platform/gfx/gfx.h"
#include "platform/text/text.h"

namespace {

// How long a print job waits for a spectrum buffer that computes.
constexpr std::chrono::milliseconds kPrintLockTry{100};
// The picture keeps at least one inch, however many rows follow it.
constexpr int kLeastPictureHeight = 100;

constexpr std::uint32_t kBlack = 0x000000u;
constexpr std::uint32_t kRed = 0x0000FFu;
constexpr std::uint32_t kPrintWhite = 0xFFFFFFu;
constexpr std::uint32_t kGreyGrid = 0x808080u;

// Puts back the control's and the traces' screen colours when the page is
// done, whichever way it ends.
class ColourGuard {
public:
    explicit ColourGuard(const CAxTraceletDriver& driver) : m_driver(driver)
    {
        m_back = m_driver.GetBackColor(0);
        m_grid = m_driver.GetGridColor(0);
    }
    ~ColourGuard() { Restore(); }
    ColourGuard(const ColourGuard&) = delete;
    ColourGuard& operator=(const ColourGuard&) = delete;

    void Keep(CAxTrace* trace, qx::ComPtr<ITarnBuffer> result) { m_traces.push_back({trace, std::move(result)}); }
    void Restore()
    {
        if (m_restored)
            return;
        m_restored = true;
        for (const Entry& e : m_traces) {
            QxFFTBuffer& fft = *e.trace->GetFFTBuffer();
            // The object takes the colour under its own lock; the buffer's
            // lock is taken when it can be, but the colour goes back anyway.
            const QxBufferLock shared(&fft, kQxLockShared, kPrintLockTry);
            e.result->put_Color(e.trace->GetChannelColor());
        }
        m_driver.SetGridColor(m_grid);
        m_driver.SetBackColor(m_back);
    }

private:
    struct Entry {
        CAxTrace* trace;
        qx::ComPtr<ITarnBuffer> result;
    };
    CAxTraceletDriver m_driver;
    std::int32_t m_back = 0;
    std::int32_t m_grid = 0;
    std::vector<Entry> m_traces;
    bool m_restored = false;
};

struct CursorInfo {
    qx::ComPtr<ITraceletCursor> cursor;
    bool visible = false;
};

}  // namespace

class QxAxView::PagePrinter final : public QxPrintJob::Client {
public:
    explicit PagePrinter(QxAxView& view) : m_view(view) {}

    void BeginPrinting(std::int32_t colorMode) override
    {
        m_view.m_printColorMode = colorMode;
        m_view.m_printed.clear();
        if (m_view.HasControl()) {
            m_view.m_printing = true;
            m_view.Driver().SetPrinting(1);
        }
    }
    void PrintPage(QPainter& dc, const QRect& page, std::int32_t pageNumber) override;
    void EndPrinting() override
    {
        if (m_view.HasControl()) {
            m_view.m_printing = false;
            m_view.Driver().SetPrinting(0);
        }
        m_view.InvalidateView();
    }

private:
    // Records an item and paints it (y up on the page, y down on paper).
    void Text(QPainter& dc, int x, int y, const QString& text, std::uint32_t colour, bool bold, bool centred,
              const QFont* font = nullptr);
    void Line(QPainter& dc, int x1, int y1, int x2, int y2, std::uint32_t colour, int width);
    void Logo(QPainter& dc, int left, int top, int right, int bottom, std::uint32_t colour);
    void Picture(QPainter& dc, int left, int top, int right, int bottom);

    QxAxView& m_view;
    QFont m_bold;
    QFont m_normal;
};

void QxAxView::PagePrinter::Text(QPainter& dc, int x, int y, const QString& text, std::uint32_t colour, bool bold,
                                 bool centred, const QFont* font)
{
    dc.setFont(font ? *font : bold ? m_bold : m_normal);
    const QFontMetrics fm = dc.fontMetrics();
    const int width = fm.horizontalAdvance(text);
    QxPrintedItem item;
    item.kind = QxPrintedItem::Kind::Text;
    item.x = x;
    item.y = y;
    item.text = text;
    item.colour = colour;
    item.bold = bold;
    item.centred = centred;
    item.x2 = (centred ? x - width / 2 : x) + width;
    item.y2 = y - fm.height();
    m_view.m_printed.push_back(item);
    dc.setPen(qx::colorFromOle(colour));
    qx::drawTextAt(dc, x, -y, text, qx::TA_TOP | (centred ? qx::TA_CENTER : qx::TA_LEFT));
}

void QxAxView::PagePrinter::Line(QPainter& dc, int x1, int y1, int x2, int y2, std::uint32_t colour, int width)
{
    QxPrintedItem item;
    item.kind = QxPrintedItem::Kind::Line;
    item.x = x1;
    item.y = y1;
    item.x2 = x2;
    item.y2 = y2;
    item.colour = colour;
    item.width = width;
    m_view.m_printed.push_back(item);
    QPen pen(qx::colorFromOle(colour), width);
    pen.setCapStyle(Qt::FlatCap);
    dc.setPen(pen);
    dc.drawLine(x1, -y1, x2, -y2);
}

void QxAxView::PagePrinter::Logo(QPainter& dc, int left, int top, int right, int bottom, std::uint32_t colour)
{
    QxPrintedItem item;
    item.kind = QxPrintedItem::Kind::Logo;
    item.x = left;
    item.y = top;
    item.x2 = right;
    item.y2 = bottom;
    item.colour = colour;
    m_view.m_printed.push_back(item);
    DrawLogoMark(colour, left, -top, right, -bottom, &dc);
}

void QxAxView::PagePrinter::Picture(QPainter& dc, int left, int top, int right, int bottom)
{
    QxPrintedItem item;
    item.kind = QxPrintedItem::Kind::Picture;
    item.x = left;
    item.y = top;
    item.x2 = right;
    item.y2 = bottom;
    m_view.m_printed.push_back(item);
    const int w = right - left;
    const int h = top - bottom;
    if (w <= 0 || h <= 0)
        return;
    // The control paints one pixel per 1/100 inch, as a window of that size
    // on the screen, and the image is stretched onto the page. Drawn in a
    // printer's own pixels its lines would be one device pixel wide (1/1200
    // inch), which a preview or any smaller copy of the page breaks up into
    // scattered dots.
    QImage image(w, h, QImage::Format_RGB32);
    if (image.isNull())
        return;
    constexpr int kDotsPerMeter = 3937;  // 100 per inch
    image.setDotsPerMeterX(kDotsPerMeter);
    image.setDotsPerMeterY(kDotsPerMeter);
    image.fill(Qt::white);
    {
        QPainter picture(&image);
        qx::prepareAliased(picture);
        m_view.m_item.Draw(picture, image.rect());
    }
    dc.save();
    dc.setRenderHint(QPainter::SmoothPixmapTransform, true);
    dc.drawImage(QRect(left, -top, w, h), image);
    dc.restore();
}

void QxAxView::PagePrinter::PrintPage(QPainter& dc, const QRect& paper, std::int32_t pageNumber)
{
    if (!m_view.HasControl())
        return;
    const bool colour = m_view.m_printColorMode == 2;
    m_bold = QxPrintFont(700);
    m_normal = QxPrintFont(400);
    const int right = paper.width();
    int top = 0;
    const int bottom = -paper.height();

    // 1. Header.
    dc.save();
    dc.setFont(m_bold);
    const int c = QFontMetrics(m_bold).height();
    const int f = (5 * c + 25) / 2;
    const std::uint32_t headerColour = colour ? kRed : kBlack;
    const int markLeft = right - 9 * f / 2 - 10;
    Logo(dc, markLeft, top, right - 10, top - f, headerColour);
    Line(dc, 0, top - f - 4, right, top - f - 4, headerColour, 2);
    // The text runs beside the word mark: a text wider than the room left of
    // the mark (a long date form, a narrow page) is set smaller.
    const QString header = QxPrintHeaderText();
    const QFont headerFont = QxFitPrintFont(m_bold, header, markLeft - 10, dc.device());
    Text(dc, 0, top - f + c + 3, header, headerColour, true, false, &headerFont);
    dc.restore();
    top = top - f - 4;

    // 2. One page.
    if (pageNumber == 2)
        return;

    // 3. Print colours; put back on every way out.
    const CAxTraceletDriver d = m_view.Driver();
    ColourGuard guard(d);
    d.SetBackColor(static_cast<std::int32_t>(kPrintWhite));
    d.SetGridColor(static_cast<std::int32_t>(colour ? kGreyGrid : kBlack));
    int counted = 0;
    for (const auto& t : m_view.m_traces) {
        QxFFTBuffer& fft = *t->GetFFTBuffer();
        QxBufferLock shared(&fft, kQxLockShared, kPrintLockTry);
        if (!shared || !fft.GetDescriptor(nullptr))
            continue;
        if (qx::ComPtr<ITarnBuffer> result = m_view.ResultObject(*t)) {
            const QxChannel* channel = t->GetChannel();
            result->put_Color(colour && channel ? static_cast<std::uint32_t>(channel->GetPrintColor()) : kBlack);
            guard.Keep(t.get(), result);
            ++counted;
        }
    }

    // 4. Layout and picture.
    const int c2 = c;
    const int r = c2 + 5;
    const int width = right;
    const int height = top - bottom;
    int a = height - r * (counted + 1);
    const int g = (3 * c2 + 15) / 2;
    CursorInfo cursors[2];
    for (int i = 0; i < 2; ++i) {
        if (qx::ComPtr<IDispatch> disp = d.GetCursor(static_cast<std::int16_t>(i))) {
            cursors[i].cursor = disp.as<ITraceletCursor>();
            VARIANT_BOOL visible = VARIANT_FALSE;
            if (cursors[i].cursor && SUCCEEDED(cursors[i].cursor->get_Visible(&visible)))
                cursors[i].visible = visible != 0;
        }
    }
    if (cursors[0].visible || cursors[1].visible) {
        a -= g;
        for (const CursorInfo& ci : cursors)
            if (ci.visible)
                a -= r;
    }
    a = std::max(a, kLeastPictureHeight);
    const int w = static_cast<int>(std::min(a * 1.25, static_cast<double>(width)));
    const int h = static_cast<int>(std::min(static_cast<double>(a), w / 1.25));
    Picture(dc, 0, top, w, top - h);

    // 5. Screen colours back.
    guard.Restore();

    // 6. The traces.
    const int y0 = top - r / 2 - h;
    static const std::pair<int, const char*> kHeadings[] = {{50, "Channel"}, {140, "Window"}, {230, "# Points"},
                                                            {300, "Min"},    {365, "Max"},    {460, "Center Frequency"},
                                                            {580, "Span"}};
    for (const auto& [x, text] : kHeadings)
        Text(dc, x, y0, QString::fromLatin1(text), kBlack, true, true);
    const QString vmin = QString::fromStdString(qx::format("%.1f dB", m_view.GetVerticalMinimum()));
    const QString vmax = QString::fromStdString(qx::format("%.1f dB", m_view.GetVerticalMaximum()));
    const QString centre = QString::fromStdString(FormatEngineeringValue(m_view.GetHorizontalCenter(), "Hz"));
    const QString span = QString::fromStdString(FormatEngineeringValue(m_view.GetHorizontalSpan(), "Hz"));
    int y = y0 - r / 2;
    for (const auto& t : m_view.m_traces) {
        y -= r;
        const QxChannel* channel = t->GetChannel();
        const std::uint32_t ink = colour && channel ? static_cast<std::uint32_t>(channel->GetPrintColor()) : kBlack;
        Text(dc, 50, y, QString::fromStdString(channel ? channel->GetDisplayName(false) : std::string()), ink, false,
             true);
        Text(dc, 140, y, QString::fromStdString(GetWindowFunctionName(t->GetWindowType())), ink, false, true);
        Text(dc, 230, y, QString::number(t->GetSize()), ink, false, true);
        Text(dc, 300, y, vmin, ink, false, true);
        Text(dc, 365, y, vmax, ink, false, true);
        Text(dc, 460, y, centre, ink, false, true);
        Text(dc, 580, y, span, ink, false, true);
    }
    if (m_view.m_traces.empty())
        y = y0;

    // 7. The cursors.
    if (!(cursors[0].visible || cursors[1].visible))
        return;
    const int y1 = y - g;
    static const std::pair<int, const char*> kCursorHeadings[] = {
        {140, "Cursors"}, {230, "Channel"}, {300, "Frequency"}, {365, "dB"}};
    for (const auto& [x, text] : kCursorHeadings)
        Text(dc, x, y1, QString::fromLatin1(text), kBlack, true, true);
    int last = y1;
    for (int i = 0; i < 2; ++i) {
        if (!cursors[i].visible)
            continue;
        last -= r;
        ITraceletCursor& cursor = *cursors[i].cursor;
        std::uint32_t ink = kBlack;
        if (colour) {
            OLE_COLOR oc = 0;
            cursor.get_Color(&oc);
            ink = qx::oleFromColor(qx::translateOleColor(oc));
        }
        Text(dc, 140, last, QString::number(i + 1), ink, false, true);
        qx::ComPtr<ITarnGraphic> graphic;
        const bool hasGraphic = cursor.get_Graphic(graphic.put()) == S_OK && graphic;
        if (hasGraphic) {
            qx::Bstr name;
            graphic->get_Name(name.out());
            Text(dc, 230, last, QString::fromStdString(name.utf8()), ink, false, true);
        }
        double position = 0.0;
        cursor.get_Position(&position);
        Text(dc, 300, last, QString::fromStdString(FormatEngineeringValue(position, "Hz")), ink, false, true);
        // A cursor with no trace to read at its place prints no level.
        if (double value = 0.0; hasGraphic && SUCCEEDED(cursor.get_Value(&value)))
            Text(dc, 365, last, QString::fromStdString(qx::format("%.2f db", value)), ink, false, true);
    }
}

void QxAxView::PrintView()
{
    PagePrinter printer(*this);
    QxPrintJob::Print(this, m_system, printer);
}

void QxAxView::PrintPageOnto(QPainter& dc, const QRect& page, bool colour)
{
    PagePrinter client(*this);
    struct End {
        PagePrinter& client;
        ~End() { client.EndPrinting(); }
    };
    client.BeginPrinting(colour ? 2 : 1);
    const End end{client};
    qx::prepareAliased(dc);
    client.PrintPage(dc, page, 1);
}

bool QxAxView::PrintTo(QPrinter& printer)
{
    PagePrinter client(*this);
    return QxPrintJob::PrintTo(printer, m_system, client);
}
