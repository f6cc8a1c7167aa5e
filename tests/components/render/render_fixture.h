/*
 * Builds library objects through CoCreateInstance and checks their drawing by counting pixels. A
 * test fills a buffer with codes, puts it into a graphic or collection, paints that into a blank
 * image and then counts exact colours. Nearly all checks here are non-fatal, so a failed step is
 * reported but the test carries on with what it got.
 */
#pragma once
// Small buffers and images for the drawing tests.
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "components/include/bufcore_graphics.h"
#include "platform/com/object.h"
#include "tests/support/test_home.h"

namespace rendertest {

inline qx::ComPtr<ITarnBuffer> newBuffer()
{
    qx::ComPtr<ITarnBuffer> b;
    EXPECT_EQ(
        CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<ITarnBuffer>(), b.putVoid()),
        S_OK);
    return b;
}

// A dtInt32 buffer holding `codes`, spanning start..finish, values min..max.
inline qx::ComPtr<ITarnBuffer> int32Buffer(const std::vector<std::int32_t>& codes, double start, double finish,
                                           double min = -1.0, double max = 1.0, LONG bits = 12)
{
    auto b = newBuffer();
    EXPECT_EQ(b->CreateEmpty(dtInt32, LONG(codes.size())), S_OK);
    b->put_Start(start);
    b->put_Finish(finish);
    b->put_Min(min);
    b->put_Max(max);
    // The bit count sets the scale of the codes, and larger codes give lower values: at 12 bits
    // and -1..1, code -1024 reads 0.5.
    b->put_SampleBits(bits);
    std::intptr_t data = 0;
    // An empty vector may have a null data pointer, which must not reach memcpy.
    if (!codes.empty()) {
        EXPECT_EQ(b->get_Data(&data), S_OK);
        // The buffer hands out its sample memory as an integer address. Four bytes a code matches
        // dtInt32, and CreateEmpty has already sized the array for them.
        std::memcpy(reinterpret_cast<void*>(data), codes.data(), codes.size() * 4);
    }
    return b;
}

inline qx::ComPtr<ITarnGraphic> newGraphic()
{
    qx::ComPtr<ITarnGraphic> g;
    EXPECT_EQ(CoCreateInstance(CLSID_TarnGraphic, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<ITarnGraphic>(),
                               g.putVoid()),
              S_OK);
    return g;
}

inline qx::ComPtr<ITarnGraphics> newGraphics()
{
    qx::ComPtr<ITarnGraphics> g;
    EXPECT_EQ(CoCreateInstance(CLSID_TarnGraphics, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<ITarnGraphics>(),
                               g.putVoid()),
              S_OK);
    return g;
}

inline QImage blankImage(int w, int h, QRgb fill = 0xFF000000)
{
    QImage img(w, h, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so it must be filled before anything is counted.
    // Format_RGB32 reads back with alpha FF, so the colours compared need it too.
    img.fill(fill);
    return img;
}

// Draws a view object into an image at bounds.
inline void drawView(IUnknown* obj, QImage& img, const QRect& bounds)
{
    qx::ComPtr<IViewObject> view;
    // ASSERT_EQ leaves only this function, which must return void for it; the calling test goes
    // on.
    ASSERT_EQ(obj->QueryInterface(qx::uuid_of<IViewObject>(), view.putVoid()), S_OK);
    // The painter ends with this function, so the image is complete when the caller reads it.
    QPainter p(&img);
    EXPECT_EQ(view->Draw(&p, bounds), S_OK);
}

inline int countPixels(const QImage& img, QRgb colour, const QRect& area)
{
    int n = 0;
    // QRect's bottom and right are the last row and column inside, hence <=. The area must lie
    // within the image.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (img.pixel(x, y) == colour)
                ++n;
    return n;
}

// Columns (of area) with at least one pixel of the colour.
inline int columnsWith(const QImage& img, QRgb colour, const QRect& area)
{
    int n = 0;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (img.pixel(x, y) == colour) {
                ++n;
                // Stopping at the first match counts a column once, however many of its rows are
                // painted: a flat trace two pixels thick gives two pixels but one column.
                break;
            }
    return n;
}

// Pixels that differ from `background` outside `inside`.
inline int pixelsOutside(const QImage& img, QRgb background, const QRect& inside)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (!inside.contains(x, y) && img.pixel(x, y) != background)
                ++n;
    return n;
}

}  // namespace rendertest
