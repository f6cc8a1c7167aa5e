/*
 * Turns resource ids into pictures and puts them together as the image lists the windows index
 * into. Single pictures are loaded from the resources and brought to one pixel format; lists are
 * built either from separate bitmaps or by cutting a strip. The order in which a list is filled is
 * its contract, because the index constants in the header count on it. Nothing is cached, so each
 * call builds its pictures anew.
 */
#include "app/res/images.h"

#include <QtCore/QString>

#include <iterator>

#include "app/res/resource_ids.h"

namespace qxres {

QString bitmapPath(std::uint32_t id) { return QStringLiteral(":/bitmaps/%1.png").arg(id); }

QImage bitmap(std::uint32_t id)
{
    QImage image(bitmapPath(id));
    if (!image.isNull() && image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return image;
}

QImage icon(std::uint32_t id)
{
    QImage image(QStringLiteral(":/icons/%1.png").arg(id));
    if (!image.isNull() && image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return image;
}

int toolBarImageIndex(std::uint32_t commandId) noexcept
{
    // The table follows the order of the pictures, not of the ids, so it has to be searched from
    // the front. Command 32910 is found at index 12, command 32939 is not in it and gives -1.
    for (std::size_t i = 0; i < std::size(kToolBarCommands); ++i)
        if (kToolBarCommands[i] == commandId)
            return static_cast<int>(i);
    return -1;
}

namespace {

// A strip of pictures of one width side by side, cut into its pictures.
QList<QImage> fromStrip(std::uint32_t id, int width)
{
    const QImage strip = bitmap(id);
    QList<QImage> out;
    // A rest narrower than one picture is left out, and a strip that failed to load has width 0
    // and gives an empty list. In the tool bar's strip picture 12 starts at x = 12 * 17 = 204.
    for (int x = 0; x + width <= strip.width(); x += width)
        out.append(strip.copy(x, 0, width, strip.height()));
    return out;
}

QList<QImage> fromBitmaps(std::initializer_list<std::uint32_t> ids)
{
    QList<QImage> out;
    out.reserve(static_cast<qsizetype>(ids.size()));
    // A picture that fails to load still takes its place as a null image, so the indexes after it
    // do not shift.
    for (std::uint32_t id : ids)
        out.append(bitmap(id));
    return out;
}

}  // namespace

QList<QImage> imageList(ImageList list)
{
    switch (list) {
        case ImageList::Objects: {
            QList<QImage> out;
            for (std::uint32_t id = IDB_OBJECT_FIRST; id <= IDB_OBJECT_LAST; ++id)
                out.append(bitmap(id));
            return out;
        }
        case ImageList::ChannelKinds:
            return fromBitmaps({IDB_KIND_NONE, IDB_KIND_MATH, IDB_KIND_FFT, IDB_KIND_AUTOSAVE_PLAYBACK,
                                IDB_KIND_EXTENDED_MATH, IDB_KIND_SUB_CHANNEL, IDB_KIND_AVERAGE, IDB_KIND_EQUATION,
                                IDB_KIND_PREDEFINED, IDB_KIND_STANDARD, IDB_KIND_SPLITFILE_PLAYBACK});
        case ImageList::Slopes:
            return fromBitmaps({IDB_SLOPE_RISING, IDB_SLOPE_FALLING});
        case ImageList::Tree: {
            // The channel kinds' pairs, then the display's and the system's.
            QList<QImage> out;
            // Object indexes 6 to 17 land on tree indexes 0 to 11, which is what kChannelOffset =
            // 6 stands for. The display's pair then takes 12 and 13 and the system's pair 14 and
            // 15.
            for (int i = 0; i < 12; ++i)
                out.append(bitmap(IDB_OBJECT_FIRST + ObjectImage::kCardChannel + i));
            for (int i = 0; i < 2; ++i)
                out.append(bitmap(IDB_OBJECT_FIRST + ObjectImage::kScopeDisplay + i));
            for (int i = 0; i < 2; ++i)
                out.append(bitmap(IDB_OBJECT_FIRST + ObjectImage::kCard + i));
            return out;
        }
        case ImageList::ListStates:
            return fromStrip(IDB_STATE_IMAGES, 16);
        case ImageList::ChannelList:
            return fromStrip(IDB_CHANNEL_LIST_IMAGES, 16);
        case ImageList::AutoSaveStates: {
            // State 0 has no bitmap; the clear picture fills its place so that unchecked is 1 and
            // checked is 2.
            QImage none(16, 16, QImage::Format_ARGB32_Premultiplied);
            none.fill(Qt::transparent);
            QList<QImage> out{none};
            out.append(fromBitmaps({IDB_AUTOSAVE_UNCHECKED, IDB_AUTOSAVE_CHECKED}));
            return out;
        }
        case ImageList::ToolBar:
            return fromStrip(IDR_MAINFRAME, 17);
    }
    return {};
}

QImage captionLogo() { return bitmap(IDB_CAPTION_LOGO); }

QImage splashImage() { return bitmap(IDB_SPLASH); }

}  // namespace qxres
