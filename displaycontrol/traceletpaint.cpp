// Painting: the background (colour, grid, axis labels) kept between paints,
// the traces drawn by the graphics collection, the cursors and the zoom
// band drawn on a copy, all composed off screen and copied in one block.
#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "displaycontrol/traceletctrl.h"
#include "platform/gfx/font.h"
#include "platform/gfx/gfx.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

namespace tracelet {

namespace {

// Paints of every control of the process (shown only in failure messages).
std::atomic<int> paintCounter{0};

// Divisions used for drawing: fewer than one draws no grid or labels, and
// absurd counts are capped so that a paint stays bounded.
constexpr int kMaxDivisions = 1000;
int drawableDivisions(LONG n) { return n < 1 ? 0 : int(std::min<LONG>(n, kMaxDivisions)); }

// The value is cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Not-a-number gives 0 and
// infinities end at the clamp limits.
int truncInt(double v)
{
    // Only not-a-number differs from itself. It has to go before the cast, since converting it to
    // int is undefined.
    if (!(v == v))
        return 0;
    // The limits of 1e9 fit an int, so the cast is defined for huge values and leaves room for
    // adding an offset.
    return int(std::clamp(std::trunc(v), -1e9, 1e9));
}

// Rounds up for positive arguments: ceilDiv(10, 3) is 12 / 3 = 4. The label layouts call it only
// with n of at least 2, so n - 1 is never zero as a divisor.
int ceilDiv(int a, int b) { return (a + b - 1) / b; }

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

std::string fixed2(double v) { return qx::formatFixed(v, 2); }

// ---------------------------------------------------------------------------
// Label layouts.

std::vector<Label> verticalLabels(const GRect& s, double max, double min, int numVertDiv, int h)
{
    std::vector<Label> out;
    const int nv = drawableDivisions(numVertDiv);
    // A label takes its text height plus a third of it as a gap. The check below also keeps a zero
    // out of the division for n.
    const int perLabel = 4 * h / 3;
    if (nv < 1 || perLabel < 1)
        return out;
    const int n = s.height() / perLabel;
    int k = 0, c = 0;
    // Room for more labels than divisions: each division line gets one, which makes nv + 1 with
    // both ends.
    if (n > nv) {
        k = 1;
        c = nv + 1;
    } else if (n < 2) {
        return out;
    } else {
        // Otherwise every k-th division is labelled. With a height of 200, h of 15 and 10
        // divisions, perLabel is 20, n is 10, k is ceilDiv(10, 9) = 2 and c is 6, so labels stand
        // 40 pixels apart.
        k = ceilDiv(nv, n - 1);
        c = nv / k + 1;
    }
    const double pixelStep = double(s.height()) * k / nv;
    const double valueStep = (max - min) * k / nv;
    // The last of the c labels is left to the push after the loop. When k does not divide nv, as
    // with 10 divisions and k of 3, the loop labels divisions 0, 3 and 6, and the minimum follows
    // at the bottom instead of a label at 9.
    for (int i = 0; i <= c - 2; ++i) {
        const int top = s.top + truncInt(i * pixelStep) - (h + 1) / 2;
        out.push_back({{s.left, top, s.right - 3, top + h}, fixed2(max - i * valueStep)});
    }
    // The minimum sits on the lower edge of the strip instead of being centred on its line, so it
    // does not reach below the strip.
    out.push_back({{s.left, s.bottom - h, s.right - 3, s.bottom}, fixed2(min)});
    return out;
}

// Lays out the labels for an assumed slot width, measures the real texts and starts again with a
// wider slot if they come too close. Labels are spread evenly over the whole width, with values
// spaced to match, so they need not fall on division lines when the step does not divide the
// count. An empty result means that fewer than two labels fit.
std::vector<Label> horizontalLabels(const GRect& s, double start, double finish, int numHorDiv, int h,
                                    const std::function<int(const std::string&)>& width)
{
    // Neighbouring labels keep at least this many pixels between them.
    constexpr int kGap = 4;
    const int nh = drawableDivisions(numHorDiv);
    // Room per label: first the width of the last value's text; a label
    // text wider than that (more digits) widens it and fewer labels are
    // laid out, so that no two labels touch.
    int slot = width(engineeringText(finish, "Hz"));
    if (nh < 1 || slot < 1)
        return {};
    for (;;) {
        // One more label than slots, since the outer labels are centred on the ends of the strip.
        const int n = s.width() / slot + 1;
        if (n < 2)
            return {};
        // With a width of 400, 10 divisions and a slot of 60, n is 7, the step is ceilDiv(10, 6) =
        // 2 and c is 6, giving 80 pixels per label.
        const int c = n >= nh + 1 ? nh + 1 : nh / ceilDiv(nh, n - 1) + 1;
        const double pixelStep = double(s.width()) / (c - 1);
        // A start below a thousandth of the span is labelled as 0: from 0.5 to 1000 the limit is
        // 0.9995, so the first label reads zero.
        const double first = (finish - start) * 0.001 > start ? 0.0 : start;
        const double valueStep = (finish - first) / (c - 1);
        std::vector<Label> out;
        int widest = 0;
        for (int i = 0; i <= c - 1; ++i) {
            std::string text = engineeringText(first + i * valueStep, "Hz");
            const int wi = width(text);
            widest = std::max(widest, wi);
            const int left = s.left + truncInt(i * pixelStep) - (wi + 1) / 2;
            out.push_back({{left, s.top + 2, left + wi, s.top + 2 + h}, std::move(text)});
        }
        if (widest + kGap <= pixelStep)
            return out;
        // The slot grows by at least 1 each round, so the loop ends, at the latest when no slot
        // fits the width. In the example above a widest text of 78 needs 82 pixels, more than 80,
        // so the next round uses a slot of 82 and gets c = 4.
        slot = std::max(slot + 1, widest + kGap);
    }
}

// ---------------------------------------------------------------------------
// Grid.

void drawScreenGrid(QImage& img, const GRect& p, int numHorDiv, int numVertDiv, QRgb color)
{
    const int nh = drawableDivisions(numHorDiv);
    const int nv = drawableDivisions(numVertDiv);
    if (nh < 1 || nv < 1)
        return;
    const int iw = img.width(), ih = img.height();
    // Writes whole 32-bit pixels, so the image must have a 32-bit format. The bounds check is
    // needed because the crossings set dots one pixel outside the plot.
    auto set = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < iw && y < ih)
            reinterpret_cast<QRgb*>(img.scanLine(y))[x] = color;
    };
    // Five dot steps per division, measured to the last pixel inside the plot. A width of 501 with
    // 10 divisions gives a dot every 10 pixels, a line every 50 and the last one at offset 500.
    const double dx = double(p.width() - 1) / nh / 5;
    const double dy = double(p.height() - 1) / nv / 5;
    // Division lines: every row of dots along each vertical line, every
    // column of dots along each horizontal line.
    for (int i = 0; i <= 5 * nh; ++i) {
        const int x = p.left + truncInt(i * dx);
        for (int j = 0; j <= 5 * nv; ++j) {
            const bool iDiv = i % 5 == 0, jDiv = j % 5 == 0;
            if (!iDiv && !jDiv)
                continue;
            const int y = p.top + truncInt(j * dy);
            // A crossing of two division lines is marked by a small plus of five dots.
            if (iDiv && jDiv) {
                set(p.left + truncInt(i * dx - 1), y);
                set(p.left + truncInt(i * dx + 1), y);
                set(x, y);
                set(x, p.top + truncInt(j * dy - 1));
                set(x, p.top + truncInt(j * dy + 1));
            } else {
                set(x, y);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Paint.

QFont TraceletCtrl::labelFont(QPaintDevice* device)
{
    // The smallest size from 7 up, in steps of 2, whose text is at least
    // 2.95 mm high on the device. Kept per device resolution.
    const int dpi = device && device->logicalDpiY() > 0 ? device->logicalDpiY() : 96;
    // The search below creates a font per step, so its result is kept until a device with another
    // resolution is painted.
    if (dpi != labelDpi_) {
        // The test counts in hundredths of a millimetre, 2540 to the inch. At 96 dpi a text height
        // of 11 pixels gives 291 and fails, 12 gives 317 and passes. If no size passes, the loop
        // ends with 2001 and that size is used.
        int height = 7;
        for (; height < 2000; height += 2) {
            const QFont f = qx::fontFromLogFont({QStringLiteral("QxArial"), height, 400});
            const QFontMetrics fm(f, device);
            if (std::int64_t(fm.height()) * 2540 / dpi >= 295)
                break;
        }
        labelFont_ = qx::fontFromLogFont({QStringLiteral("QxArial"), height, 400});
        labelDpi_ = dpi;
    }
    return labelFont_;
}

// Depends on margins_, so recomputeMargins has to run first when the graphics values have changed.
// Background, traces and cursors use this same calculation and so line up.
GRect TraceletCtrl::plotRect(const GRect& r) const
{
    return GRect{r.left + margins_.left, r.top + margins_.top, r.right - margins_.right, r.bottom - margins_.bottom}
        .normalized();
}

// Needs graphics_ to be set; paint checks that before the call. Without graphics the earlier
// margins stay in force.
void TraceletCtrl::recomputeMargins(const QFont& font, QPaintDevice* device)
{
    double max = 1, min = -1, finish = 1;
    graphics_->get_Max(&max);
    graphics_->get_Min(&min);
    graphics_->get_Finish(&finish);
    const QFontMetrics fm(font, device);
    margins_.top = fm.height();
    margins_.bottom = 3 * margins_.top / 2 + 16;
    // Fits the wider of the two end values; verticalLabels keeps 3 pixels free at the right of its
    // strip, which the extra 4 cover.
    margins_.left = std::max(fm.horizontalAdvance(qs(fixed2(max))), fm.horizontalAdvance(qs(fixed2(min)))) + 4;
    // The last horizontal label is centred on the right edge of the plot, so half its width must
    // fit beside it.
    margins_.right = (fm.horizontalAdvance(qs(engineeringText(finish, "Hz"))) + 3) / 2;
}

void TraceletCtrl::paintFailed(const char* what)
{
    // The text must hold one integer conversion, which takes the paint count.
    qx::ui::messageBox(QString::fromStdString(qx::format(what, paintCounter.load())));
}

void TraceletCtrl::paint(QPainter& target, const QRect& bounds)
{
    ++paintCounter;
    if (bounds.width() <= 0 || bounds.height() <= 0)
        return;
    // Drawing happens in images with their origin at 0,0; the position of bounds matters only in
    // the final copy.
    const GRect r{0, 0, bounds.width(), bounds.height()};
    QPaintDevice* device = target.device();
    const QFont font = labelFont(device);
    if (graphics_)
        recomputeMargins(font, device);

    const auto tick = static_cast<std::uint32_t>(qx::ui::clock().nowMs());
    // A persistence of -1 never expires. With 500 and a last redraw at 10000, the background
    // expires once the clock reaches 10501.
    const bool expired = persistence_ != -1 && std::uint32_t(lastRedraw_ + std::uint32_t(persistence_)) < tick;
    // A background of another size (a paint at other bounds) is redrawn too.
    if (expired || dirty_ || background_.size() != bounds.size()) {
        if (!redrawBackground(target, r)) {
            paintFailed("Tracelet: BackgroundDC failed\nNCount = %d");
            return;
        }
        // Cleared only after success, so a failed redraw is tried again at the next paint.
        dirty_ = false;
    }

    const GRect plot = plotRect(r);
    auto copyBackground = [this]() {
        // The work image is kept between paints. Equal size and format are what make the plain
        // memory copy below valid.
        if (work_.size() != background_.size() || work_.format() != background_.format())
            work_ = QImage(background_.size(), background_.format());
        if (work_.isNull())
            return false;
        std::memcpy(work_.bits(), background_.constBits(), std::size_t(background_.sizeInBytes()));
        return true;
    };
    // Without persistence the traces go on the copy and the background stays free of them.
    // Otherwise they are drawn into the background itself and pile up there until redrawBackground
    // fills it again.
    if (persistence_ == 0) {
        if (!copyBackground()) {
            paintFailed("Tracelet: bitmap-1 failed\nNCount = %d");
            return;
        }
        QPainter p(&work_);
        qx::prepareAliased(p);
        drawTraces(p, plot);
    } else {
        {
            // The painter's scope must end before the background's pixels are copied.
            QPainter p(&background_);
            qx::prepareAliased(p);
            drawTraces(p, plot);
        }
        if (!copyBackground()) {
            paintFailed("Tracelet: bitmat-2 failed\nNCount = %d");
            return;
        }
    }
    {
        // Cursors go on the copy only, so a moved cursor leaves no trail in the background. This
        // painter too must end before drawBand writes to the pixels directly.
        QPainter p(&work_);
        qx::prepareAliased(p);
        for (auto& c : cursors_)
            if (c->visible())
                drawCursor(p, *c);
    }
    if (gesture_ == Gesture::Banding)
        drawBand(work_, r);
    target.drawImage(bounds.topLeft(), work_);
}

bool TraceletCtrl::redrawBackground(QPainter& target, const GRect& r)
{
    if (background_.width() != r.width() || background_.height() != r.height()) {
        background_ = QImage(r.width(), r.height(), QImage::Format_RGB32);
        if (background_.isNull())
            return false;
    }
    // The fill also wipes the traces gathered under persistence.
    background_.fill(qx::translateOleColor(backColor_));
    const GRect plot = plotRect(r);
    const QColor grid = qx::translateOleColor(gridColor_);
    // The screen grid writes pixels directly and therefore comes before the painter is opened; the
    // printed grid goes through the painter.
    if (gridVisible_ && !printing_)
        drawScreenGrid(background_, plot, numHorDiv_, numVertDiv_, grid.rgb());
    QPainter p(&background_);
    qx::prepareAliased(p);
    if (gridVisible_ && printing_)
        drawGrid(background_, p, plot);
    const QFont font = labelFont(target.device());
    drawHorLabels(p, font, {r.left + margins_.left, r.bottom - margins_.bottom, r.right - margins_.right, r.bottom});
    drawVertLabels(p, font, {r.left, r.top + margins_.top, r.left + margins_.left, r.bottom - margins_.bottom});
    // Starts the persistence period anew.
    lastRedraw_ = static_cast<std::uint32_t>(qx::ui::clock().nowMs());
    return true;
}

// The printed grid: dotted division lines.
void TraceletCtrl::drawGrid(QImage&, QPainter& p, const GRect& plot)
{
    const int nh = drawableDivisions(numHorDiv_);
    const int nv = drawableDivisions(numVertDiv_);
    if (nh < 1 || nv < 1)
        return;
    p.setPen(qx::cosmeticPen(gridColor_, qx::PenStyle::Dot));
    const int w = plot.width(), h = plot.height();
    for (int i = 0; i <= nh; ++i) {
        // Adding 0.5 rounds to the nearest pixel: a width of 101 with 3 divisions puts lines at
        // offsets 0, 33, 67 and 100.
        const int x = plot.left + truncInt(double(i) * (w - 1) / nh + 0.5);
        const QPoint line[2] = {{x, plot.top}, {x, plot.bottom}};
        qx::drawPolyline(p, line, 2);
    }
    for (int j = 0; j <= nv; ++j) {
        const int y = plot.top + truncInt(double(j) * (h - 1) / nv + 0.5);
        const QPoint line[2] = {{plot.left, y}, {plot.right, y}};
        qx::drawPolyline(p, line, 2);
    }
}

void TraceletCtrl::drawVertLabels(QPainter& p, const QFont& font, const GRect& s)
{
    // These values stand when there are no graphics, so the scale then runs from 1.00 to -1.00.
    double max = 1, min = -1;
    if (graphics_) {
        graphics_->get_Max(&max);
        graphics_->get_Min(&min);
    }
    p.setFont(font);
    const QFontMetrics fm(font, p.device());
    p.setPen(qx::translateOleColor(gridColor_));
    for (const Label& l : verticalLabels(s, max, min, numVertDiv_, fm.height()))
        p.drawText(l.rect.toQRect(), qx::qtTextFlags(qx::DT_RIGHT | qx::DT_NOCLIP), qs(l.text));
}

void TraceletCtrl::drawHorLabels(QPainter& p, const QFont& font, const GRect& s)
{
    double start = -1, finish = 1;
    if (graphics_) {
        graphics_->get_Start(&start);
        graphics_->get_Finish(&finish);
    }
    p.setFont(font);
    const QFontMetrics fm(font, p.device());
    p.setPen(qx::translateOleColor(gridColor_));
    const auto width = [&fm](const std::string& t) { return fm.horizontalAdvance(qs(t)); };
    for (const Label& l : horizontalLabels(s, start, finish, numHorDiv_, fm.height(), width))
        p.drawText(l.rect.toQRect(), qx::qtTextFlags(qx::DT_CENTER | qx::DT_NOCLIP), qs(l.text));
}

void TraceletCtrl::drawTraces(QPainter& p, const GRect& plot)
{
    if (!graphics_)
        return;
    qx::ComPtr<IViewObject> view;
    if (SUCCEEDED(graphics_->QueryInterface(qx::uuid_of<IViewObject>(), view.putVoid())) && view)
        view->Draw(&p, plot.toQRect());
    view.reset();
    setHorPosition(0);
    setVertPosition(0);
}

// The zoom band: a dotted frame that inverts what lies below it.
void TraceletCtrl::drawBand(QImage& img, const GRect& bounds)
{
    // The top of -1 puts the upper edge of the frame outside the image, so only the sides and the
    // bottom edge show.
    GRect b = GRect{press_.x(), -1, current_.x(), bounds.bottom}.normalized();
    const int iw = img.width(), ih = img.height();
    int n = 0;
    auto flip = [&](int x, int y) {
        // The count advances for clipped pixels too and runs on around the corners, which keeps
        // the dots alternating. The mask inverts the colour and leaves the top byte alone.
        if ((n++ & 1) == 0 && x >= 0 && y >= 0 && x < iw && y < ih) {
            QRgb& px = reinterpret_cast<QRgb*>(img.scanLine(y))[x];
            px ^= 0x00FFFFFF;
        }
    };
    if (b.width() <= 0 || b.height() <= 0)
        return;
    for (int x = b.left; x < b.right; ++x)
        flip(x, b.top);
    // Each side starts past the corner already visited, because a second visit could invert a
    // pixel back. This holds for bands at least two pixels wide.
    for (int y = b.top + 1; y < b.bottom; ++y)
        flip(b.right - 1, y);
    for (int x = b.right - 2; x >= b.left; --x)
        flip(x, b.bottom - 1);
    for (int y = b.bottom - 2; y > b.top; --y)
        flip(b.left, y);
}

// ---------------------------------------------------------------------------
// Cursors.

void TraceletCtrl::drawCursor(QPainter& p, TraceletCursor& c)
{
    const QColor color = qx::translateOleColor(c.colorValue());
    // The starting values serve a cursor on a hidden graphic: the plot area and the marker kept
    // from before. The branches below replace them for a visible graphic or for none.
    GRect R = plotRect(clientRect());
    bool attachedVisible = false;
    int x = c.markerX(), y = c.markerY();
    ITarnGraphic* g = c.graphic();
    LONG gVisible = 0;
    if (g && SUCCEEDED(g->get_Visible(&gVisible)) && gVisible) {
        qx::ComPtr<IViewObjectEx> view;
        QRect q;
        if (FAILED(g->QueryInterface(qx::uuid_of<IViewObjectEx>(), view.putVoid())) || !view ||
            FAILED(view->GetRect(&q)))
            return;
        R = GRect::fromQRect(q);
        attachedVisible = true;
        double s = 0, f = 0;
        g->get_Start(&s);
        g->get_Finish(&f);
        if (c.beyondBufferFinish()) {
            // Past the end of the data: on the window's scale, at the
            // bottom of the plot.
            x = R.left + (f != s ? truncInt((c.position() - s) * R.width() / (f - s)) : 0);
            y = R.bottom;
        } else {
            LONG px = 0, py = 0;
            if (FAILED(g->HorzValueToCoords(c.position(), &px, &py))) {
                // No trace there: not drawn this time, and its readout
                // told that it reads nothing.
                c.setOffTrace();
                fireCursorPositionChanged(c);
                return;
            }
            x = px;
            y = py;
        }
        // The marker is stored so that it is still there if the graphic is hidden later.
        c.setMarker(x, y);
    } else if (!g) {
        // A cursor without a graphic is placed on the horizontal scale of the first graphic, item
        // 1. With a range of 0 to 1000 and a width of 400, position 250 lies 100 pixels from the
        // left.
        LONG count = 0;
        qx::ComPtr<ITarnGraphic> first;
        qx::ComPtr<IViewObjectEx> view;
        QRect q;
        if (graphics_ && SUCCEEDED(graphics_->get_Count(&count)) && count >= 1 &&
            SUCCEEDED(graphics_->get_Item(1, first.put())) && first &&
            SUCCEEDED(first->QueryInterface(qx::uuid_of<IViewObjectEx>(), view.putVoid())) && view &&
            SUCCEEDED(view->GetRect(&q))) {
            R = GRect::fromQRect(q);
            double s = 0, f = 0;
            first->get_Start(&s);
            first->get_Finish(&f);
            x = R.left + (f != s ? truncInt((c.position() - s) * R.width() / (f - s) + 0.5) : 0);
        } else {
            // With no usable graphic there is no scale, so the cursor stands in the middle of the
            // client area.
            x = clientRect().width() / 2;
        }
        c.setMarkerX(x);
    }
    // (A cursor on a hidden graphic keeps its marker and uses the plot.)

    const int s2 = (R.height() + 199) / 200;
    // s2 is a two-hundredth of the height, rounded up, and t is half as much again: a height of
    // 300 gives 2 and 3.
    const int t = 3 * s2 / 2;
    p.save();
    // The square marks a point on a trace, so it is left out when y was not taken from a visible
    // graphic.
    if (attachedVisible) {
        p.setPen(qx::cosmeticPen(color));
        p.setBrush(Qt::NoBrush);
        const QPoint square[5] = {
            {x - s2, y - s2}, {x - s2, y + s2}, {x + s2, y + s2}, {x + s2, y - s2}, {x - s2, y - s2}};
        qx::drawPolyline(p, square, 5);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The triangle points down, and the cursor line starts at its tip.
    const QPoint triangle[3] = {{x - t, R.top}, {x, R.top + t}, {x + t, R.top}};
    p.drawPolygon(triangle, 3);
    p.setBrush(Qt::NoBrush);
    p.setPen(qx::cosmeticPen(color, c.index() == 0 ? qx::PenStyle::Dash : qx::PenStyle::Dot));
    const QPoint line[2] = {{x, R.top + t}, {x, R.bottom}};
    qx::drawPolyline(p, line, 2);
    p.restore();
    fireCursorPositionChanged(c);
}

}  // namespace tracelet
