/*
 * Cuts a strip into cells or takes pictures singly; lookups by index answer null out of range, and
 * the icons build on that.
 */
#include "platform/ui/imagelist.h"

namespace qx::ui {

ImageList::ImageList(const QPixmap& strip, int cellWidth)
{
    if (strip.isNull() || cellWidth <= 0)
        return;
    size_ = QSize(cellWidth, strip.height());
    // A 50-pixel strip with 16-pixel cells is cut at x = 0, 16 and 32.
    for (int x = 0; x + cellWidth <= strip.width(); x += cellWidth)
        images_.push_back(strip.copy(x, 0, cellWidth, strip.height()));
}

void ImageList::add(const QPixmap& image)
{
    if (images_.empty())
        size_ = image.size();
    images_.push_back(image);
}

QPixmap ImageList::pixmap(int index) const
{
    return index >= 0 && index < count() ? images_[static_cast<std::size_t>(index)] : QPixmap();
}

QIcon ImageList::icon(int index) const
{
    const QPixmap p = pixmap(index);
    return p.isNull() ? QIcon() : QIcon(p);
}

QIcon ImageList::iconWithSelected(int index) const
{
    QIcon icon = this->icon(index);
    // For the last index this is null, and the icon keeps its normal picture alone.
    const QPixmap selected = pixmap(index + 1);
    if (!icon.isNull() && !selected.isNull()) {
        icon.addPixmap(selected, QIcon::Selected);
        icon.addPixmap(selected, QIcon::Normal, QIcon::On);
    }
    return icon;
}

}  // namespace qx::ui
