#pragma once
// Image lists: pictures of equal size addressed by index, cut from one
// strip (our own pictures, see app/res). A tab or tree item that shows a
// different picture while selected uses the next one: index + 1.
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <vector>

namespace qx::ui {

class ImageList {
public:
    ImageList() = default;
    // Cuts a horizontal strip into pictures `cellWidth` pixels wide (the
    // height of the strip); a partial cell at the end is dropped.
    ImageList(const QPixmap& strip, int cellWidth);

    int count() const { return static_cast<int>(images_.size()); }
    QSize imageSize() const { return size_; }
    void add(const QPixmap& image);

    // Null for an index out of range.
    QPixmap pixmap(int index) const;
    QIcon icon(int index) const;
    // Normal picture `index`, selected (and checked) picture `index + 1`.
    QIcon iconWithSelected(int index) const;

private:
    std::vector<QPixmap> images_;
    QSize size_;
};

}  // namespace qx::ui
