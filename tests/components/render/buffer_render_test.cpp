// The buffer's own drawing (Draw, GetPicture) and Render (resampling and the
// value histogram).
#include <cmath>
#include <vector>

#include "tests/components/render/render_fixture.h"

using namespace rendertest;

namespace {

std::vector<std::int32_t> ramp(int n, int from, int step)
{
    std::vector<std::int32_t> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[std::size_t(i)] = from + i * step;
    return v;
}

template <typename T>
T sampleAt(ITarnBuffer* b, int i)
{
    std::intptr_t d = 0;
    EXPECT_EQ(b->get_BaseData(&d), S_OK);
    return reinterpret_cast<const T*>(d)[i];
}

// Topmost row of a colour in column x, or -1.
int topRow(const QImage& img, int x, QRgb c)
{
    for (int y = 0; y < img.height(); ++y)
        if (img.pixel(x, y) == c)
            return y;
    return -1;
}

}  // namespace

TEST(BufferDraw, ColoursAndPolarity)
{
    // OLE 0x00BBGGRR: yellow 0x0000FFFF is red+green, blue 0x00FF8000 is
    // (0, 128, 255).
    struct Case {
        OLE_COLOR ole;
        QRgb rgb;
    } cases[] = {{0x0000FFFF, 0xFFFFFF00}, {0x00FF8000, 0xFF0080FF}};
    for (const Case& c : cases) {
        auto b = int32Buffer(ramp(4000, -2000, 1), 0.0, 4000.0);  // rising codes: falling values
        b->put_Color(c.ole);
        QImage img = blankImage(200, 100);
        {
            QPainter p(&img);
            EXPECT_EQ(b->Draw(&p, 0, 0, 200, 100, 0), S_OK);
        }
        EXPECT_GT(columnsWith(img, c.rgb, img.rect()), 180) << std::hex << c.ole;
        // Values fall left to right: high on the left with Max at the top.
        EXPECT_LT(topRow(img, 5, c.rgb), topRow(img, 190, c.rgb));

        b->put_Polarity(0);  // flipped: Min at the top
        QImage flipped = blankImage(200, 100);
        {
            QPainter p(&flipped);
            b->Draw(&p, 0, 0, 200, 100, 0);
        }
        EXPECT_GT(topRow(flipped, 5, c.rgb), topRow(flipped, 190, c.rgb));
    }
}

TEST(BufferDraw, StaysInItsRectangleAndSkipsEmptyBuffers)
{
    auto b = int32Buffer(ramp(4000, -4000, 2), 0.0, 4000.0);  // also beyond full scale
    b->put_Color(0x00FFFFFF);
    QImage img = blankImage(300, 200);
    const QRect r(40, 30, 200, 100);
    {
        QPainter p(&img);
        b->Draw(&p, r.x(), r.y(), r.width(), r.height(), 0);
        b->Draw(&p, r.x(), r.y(), r.width(), r.height(), 1);  // the preview variant
    }
    EXPECT_GT(countPixels(img, 0xFFFFFFFF, r), 100);
    EXPECT_EQ(pixelsOutside(img, 0xFF000000, r), 0);

    auto empty = newBuffer();  // no sample memory
    QImage untouched = blankImage(50, 50);
    {
        QPainter p(&untouched);
        EXPECT_EQ(empty->Draw(&p, 0, 0, 50, 50, 0), S_OK);
        EXPECT_EQ(b->Draw(&p, 0, 0, 0, 50, 0), S_OK);                 // zero width
        EXPECT_EQ(b->Draw(&p, 0, 0, 1 << 30, 50, 0), S_OK);           // no device is that wide
        EXPECT_EQ(b->Draw(&p, INT32_MAX - 10, 0, 100, 50, 0), S_OK);  // past the coordinate range
    }
    EXPECT_EQ(countPixels(untouched, 0xFF000000, untouched.rect()), 2500);
}

TEST(BufferDraw, GetPictureDrawsIntoItsOwnImage)
{
    auto b = int32Buffer(ramp(1000, -1000, 2), 0.0, 1000.0);
    b->put_Color(0x000000FF);
    qx::ComPtr<IPictureDisp> pic;
    ASSERT_EQ(b->GetPicture(120, 60, 0.0, 1000.0, 1.0, -1.0, 1, 0, pic.put()), S_OK);
    const QImage* img = nullptr;
    ASSERT_EQ(pic->get_Image(&img), S_OK);
    EXPECT_EQ(img->size(), QSize(120, 60));
    EXPECT_GT(columnsWith(*img, 0xFFFF0000, img->rect()), 100);

    // Another size gives a picture of that size; OpCode 0 draws nothing.
    qx::ComPtr<IPictureDisp> small;
    ASSERT_EQ(b->GetPicture(40, 20, 0.0, 1000.0, 1.0, -1.0, 0, 0, small.put()), S_OK);
    LONG w = 0, h = 0;
    small->get_Width(&w);
    small->get_Height(&h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 20);
    small->get_Image(&img);
    EXPECT_EQ(countPixels(*img, 0xFFFF0000, img->rect()), 0);
    // The first picture stays valid after the buffer moved on, and after it
    // is gone.
    b = nullptr;
    pic->get_Image(&img);
    EXPECT_EQ(img->width(), 120);

    qx::ComPtr<IPictureDisp> none;
    auto c = int32Buffer(ramp(10, 0, 1), 0.0, 1.0);
    EXPECT_EQ(c->GetPicture(0, 10, 0, 1, 1, -1, 1, 0, none.put()), E_FAIL);
}

TEST(BufferRender, SetsTheDestinationByOpCode)
{
    auto src = int32Buffer(ramp(2048, -1024, 1), -1.0, 1.0, -2.0, 2.0, 12);
    src->put_Resolution(-2048);  // magnitude 2048

    // Derivative family: only Start, Finish, Min, Max and Resolution.
    auto d = int32Buffer(ramp(16, 0, 1), 5.0, 6.0);
    ASSERT_EQ(src->Render(-0.5, 0.5, rgDerivative, d.get()), S_OK);
    double v = 0;
    d->get_Start(&v);
    EXPECT_EQ(v, -0.5);
    d->get_Finish(&v);
    EXPECT_EQ(v, 0.5);
    d->get_Max(&v);
    EXPECT_EQ(v, 2.0);
    LONG l = 0;
    d->get_Resolution(&l);
    EXPECT_EQ(l, 2048);
    d->get_Size(&l);
    EXPECT_EQ(l, 16);
    EXPECT_EQ(sampleAt<std::int32_t>(d.get(), 3), 3);  // samples untouched

    // Mean into an empty destination: 1024 float values.
    auto m = newBuffer();
    ASSERT_EQ(src->Render(-1.0, 1.0, rgMean, m.get()), S_OK);
    m->get_Type(&l);
    EXPECT_EQ(l, dtFloat);
    m->get_Size(&l);
    EXPECT_EQ(l, 1024);
    // The offset: trunc(-1 x 1024 / 2 + 0.5) + trunc(1 x 2048 / 2 + 0.5) =
    // 513, so sample 0 is source code -511, valued with the resampling rule
    // (Min - Max) x r / (2^12 - 1) + 0.
    EXPECT_NEAR(sampleAt<float>(m.get(), 0), -4.0 * -511 / 4095.0, 1e-6);
    EXPECT_NEAR(sampleAt<float>(m.get(), 1023), -4.0 * 512 / 4095.0, 1e-6);
    // An offset past the end is clamped to S.Size - D.Size - 1: 4000
    // samples into 1024 from 3990 (offset 3994) start at sample 2975.
    auto late = int32Buffer(ramp(4000, 0, 1), 0.0, 4000.0, -2.0, 2.0, 12);
    auto tail = newBuffer();
    ASSERT_EQ(late->Render(3990.0, 5013.0, rgMean, tail.get()), S_OK);
    EXPECT_NEAR(sampleAt<float>(tail.get(), 0), -4.0 * 2975 / 4095.0, 1e-5);
    EXPECT_NEAR(sampleAt<float>(tail.get(), 1023), -4.0 * 3998 / 4095.0, 1e-5);

    // Original into an integer destination: codes unchanged, scale from its bits.
    auto o = int32Buffer(std::vector<std::int32_t>(64, 0), 0.0, 1.0);
    o->put_SampleBits(8);
    ASSERT_EQ(src->Render(-1.0, 1.0, rgOriginal, o.get()), S_OK);
    o->get_SampleBits(&l);
    EXPECT_EQ(l, 12);  // from the source
    o->get_Resolution(&l);
    EXPECT_EQ(l, 2048);
    o->get_Min(&v);
    EXPECT_EQ(v, -2048.0);
    o->get_Max(&v);
    EXPECT_EQ(v, 2048.0);
    // Offset 993 in the destination's own index space lies past its end: the
    // time is its Finish, the source's last sample, whose code is kept.
    EXPECT_EQ(sampleAt<std::int32_t>(o.get(), 0), 1023);

    // An integer destination that cannot take the source's bits (8-bit
    // samples, 12-bit source) keeps its own: codes are re-expressed in its
    // scale. As long as the source, it reads from offset 0 (the offset is
    // clamped to S.Size - D.Size - 1, then to 0): index 0 reads code -1024 (value 1.0),
    // 8-bit code -64, stored as the byte -64 + 128; index 16 reads code
    // -1008 (value 0.984), 8-bit code -63.
    auto bytes = newBuffer();
    ASSERT_EQ(bytes->CreateEmpty(dtInt8, 2048), S_OK);
    ASSERT_EQ(bytes->put_SampleBits(8), S_OK);
    ASSERT_EQ(src->Render(-1.0, 1.0, rgMinMax, bytes.get()), S_OK);
    bytes->get_SampleBits(&l);
    EXPECT_EQ(l, 8);
    EXPECT_EQ(sampleAt<std::uint8_t>(bytes.get(), 0), 64);
    EXPECT_EQ(sampleAt<std::uint8_t>(bytes.get(), 16), 65);

    // A destination longer than the source reads no further than its end;
    // where it has no samples the destination gets 0.
    auto shortSrc = int32Buffer(ramp(10, 100, 1), 0.0, 1.0);
    auto longDst = newBuffer();
    longDst->CreateEmpty(dtFloat, 50);
    ASSERT_EQ(shortSrc->Render(0.0, 1.0, rgMean, longDst.get()), S_OK);
    EXPECT_NE(sampleAt<float>(longDst.get(), 9), 0.0f);
    EXPECT_EQ(sampleAt<float>(longDst.get(), 10), 0.0f);
    EXPECT_EQ(sampleAt<float>(longDst.get(), 49), 0.0f);

    // Failures: an empty source, a null destination, the source itself.
    auto empty = newBuffer();
    EXPECT_EQ(empty->Render(0, 1, rgMean, m.get()), E_FAIL);
    EXPECT_EQ(src->Render(0, 1, rgMean, nullptr), E_POINTER);
    EXPECT_EQ(src->Render(0, 1, rgMean, src.get()), E_FAIL);
}

TEST(BufferRender, ValueHistogram)
{
    // 12-bit codes -2048..2047, Min -1, Max 1, Resolution 2048: 4096 bins of
    // width 2 / 4096 from Scale x Min. Code r has the value -r / 2048 and
    // lands in bin 2048 - r; code -2048 (value 1, the end of the range)
    // would be bin 4096 and is clamped into the last bin.
    auto src = int32Buffer(ramp(4096, -2048, 1), 0.0, 4096.0, -1.0, 1.0, 12);
    src->put_Resolution(2048);
    auto h = newBuffer();
    h->put_Start(0.0);
    h->put_Finish(4096.0);
    ASSERT_EQ(src->Render(0.0, 4096.0, rgHistogram, h.get()), S_OK);
    LONG l = 0;
    h->get_Type(&l);
    EXPECT_EQ(l, dtDouble);
    h->get_Size(&l);
    ASSERT_EQ(l, 4096);
    double v = 0;
    h->get_Start(&v);
    EXPECT_EQ(v, -1.0);  // Scale x Min
    h->get_Finish(&v);
    EXPECT_EQ(v, 1.0);
    double sum = 0;
    for (int i = 0; i < 4096; ++i)
        sum += sampleAt<double>(h.get(), i);
    // Samples 0..4094 of the span (its last index is excluded).
    EXPECT_EQ(sum, 4095.0);
    EXPECT_EQ(sampleAt<double>(h.get(), 4095), 2.0);  // codes -2048 and -2047
    EXPECT_EQ(sampleAt<double>(h.get(), 2048), 1.0);  // code 0
    EXPECT_EQ(sampleAt<double>(h.get(), 1), 0.0);     // code 2047 is not in the span
    // Min and Max are the smallest and largest counts a bin had before it
    // was raised.
    h->get_Min(&v);
    EXPECT_EQ(v, 0.0);
    h->get_Max(&v);
    EXPECT_EQ(v, 1.0);
    h->get_Resolution(&l);
    EXPECT_EQ(l, 1);  // largest - smallest

    // The scale widens the value axis.
    src->put_Scale(2.0);
    ASSERT_EQ(src->Render(0.0, 4096.0, rgHistogram, h.get()), S_OK);
    h->get_Finish(&v);
    EXPECT_EQ(v, 2.0);

    src->put_Resolution(0);
    EXPECT_EQ(src->Render(0.0, 4096.0, rgHistogram, h.get()), E_FAIL);
    src->put_Resolution(2048);
    src->put_Max(-1.0);  // no span: no bin width
    EXPECT_EQ(src->Render(0.0, 4096.0, rgHistogram, h.get()), E_FAIL);
}
