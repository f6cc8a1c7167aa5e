/*
 * Paints each pointer shape into a 32 by 32 transparent pixmap when it is first asked for, then
 * serves the cursor from a map. On a miss, Draw returns the picture together with its hot spot,
 * the pixel Qt treats as the pointer's position. DoubleArrow supplies the arrow that three of the
 * shapes share.
 */
#include "app/display/pointers.h"

#include <QBitmap>
#include <QPainter>
#include <QPixmap>
#include <map>

namespace {

constexpr int kSize = 32;

// A double arrow along one axis through the centre.
void DoubleArrow(QPainter& p, bool vertical)
{
    const int c = kSize / 2;
    // One set of coordinates serves both directions: pt(4, 0) is (4, 16) for the horizontal arrow
    // and (16, 4) for the vertical one.
    const auto pt = [vertical](int along, int across) {
        return vertical ? QPoint(c + across, along) : QPoint(along, c + across);
    };
    p.drawLine(pt(4, 0), pt(kSize - 5, 0));
    const QPoint head1[3] = {pt(9, -5), pt(4, 0), pt(9, 5)};
    const QPoint head2[3] = {pt(kSize - 10, -5), pt(kSize - 5, 0), pt(kSize - 10, 5)};
    p.drawPolyline(head1, 3);
    p.drawPolyline(head2, 3);
}

QPixmap Draw(QxPointer pointer, QPoint& hotSpot)
{
    QPixmap pix(kSize, kSize);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    // A white outline under a black stroke keeps the shape visible on any
    // background.
    for (int pass = 0; pass < 2; ++pass) {
        // The whole shape is drawn once per pass, so no white stroke can cover a black one; widths
        // 4 and 2 leave one pixel of white on either side.
        p.setPen(QPen(pass == 0 ? Qt::white : Qt::black, pass == 0 ? 4 : 2, Qt::SolidLine, Qt::RoundCap));
        switch (pointer) {
            case QxPointer::ZoomIn:
            case QxPointer::ZoomOut:
                p.drawEllipse(QPoint(12, 12), 8, 8);
                p.drawLine(18, 18, 28, 28);
                p.drawLine(8, 12, 16, 12);
                if (pointer == QxPointer::ZoomIn)
                    p.drawLine(12, 8, 12, 16);
                hotSpot = QPoint(12, 12);
                break;
            case QxPointer::HorizontalMove:
                DoubleArrow(p, false);
                hotSpot = QPoint(kSize / 2, kSize / 2);
                break;
            case QxPointer::VerticalMove:
                DoubleArrow(p, true);
                hotSpot = QPoint(kSize / 2, kSize / 2);
                break;
            case QxPointer::TriggerLevel:
                DoubleArrow(p, true);
                p.drawLine(kSize / 2 + 4, kSize / 2, kSize - 4, kSize / 2);
                hotSpot = QPoint(kSize / 2, kSize / 2);
                break;
        }
    }
    return pix;
}

}  // namespace

QCursor QxPointerShape(QxPointer pointer)
{
    // A pixmap needs the running GUI application, so the first call must come after that object
    // exists.
    static std::map<QxPointer, QCursor> made;
    auto it = made.find(pointer);
    if (it == made.end()) {
        QPoint hot;
        const QPixmap pix = Draw(pointer, hot);
        it = made.emplace(pointer, QCursor(pix, hot.x(), hot.y())).first;
    }
    return it->second;
}
