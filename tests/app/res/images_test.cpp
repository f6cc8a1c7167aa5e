/*
 * Loads the pictures built into the program and checks them against the sizes, counts and index
 * constants that the rest of the code relies on. Single bitmaps and icons are fetched by resource
 * id, image lists by kind, and the lists are compared with one another where they must share
 * pictures. Transparency stands for "nothing drawn" throughout, so a picture counts as present
 * only when it has at least one fully opaque pixel.
 */
#include "app/res/images.h"

#include <gtest/gtest.h>

#include <set>

#include "app/core/qxobject.h"
#include "app/res/resource_ids.h"

namespace {

using namespace qxres;

// The data model's image indexes are indexes into the object pictures.
static_assert(ObjectImage::kCard == QxImageIndex::kCard);
// Checked while compiling, so renumbering one side alone stops the build instead of showing a
// wrong picture at run time.
static_assert(ObjectImage::kCardChannel == QxImageIndex::kCardChannel);
static_assert(ObjectImage::kFileChannel == QxImageIndex::kFileChannel);
static_assert(ObjectImage::kMathChannel == QxImageIndex::kMathChannel);
static_assert(ObjectImage::kSubChannel == QxImageIndex::kSubChannel);
static_assert(ObjectImage::kAveragedChannel == QxImageIndex::kAveragedChannel);
static_assert(ObjectImage::kGeneratorCard == QxImageIndex::kGeneratorCard);

// Only an alpha of exactly 255 counts, so a picture that is translucent all over is reported as
// empty.
bool hasOpaquePixels(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                return true;
    return false;
}

TEST(Images, EveryBitmapLoadsAtItsSize)
{
    struct Case {
        std::uint32_t id;
        int width, height;
    };
    std::vector<Case> cases = {
        {IDB_SPLASH, 480, 280},        {IDB_STATE_IMAGES, 48, 16},         {IDB_SLOPE_RISING, 13, 13},
        {IDB_SLOPE_FALLING, 13, 13},   {IDB_CHANNEL_LIST_IMAGES, 112, 16}, {IDB_AUTOSAVE_TAB, 16, 16},
        {IDB_CAPTION_LOGO, 67, 16},    {IDB_CAPTION_LOGO_MASK, 67, 16},    {IDB_AUTOSAVE_UNCHECKED, 16, 16},
        {IDB_AUTOSAVE_CHECKED, 16, 16}};
    // The object pictures have consecutive ids, both ends included, so a picture added inside the
    // range is tested without a new row here.
    for (std::uint32_t id = IDB_OBJECT_FIRST; id <= IDB_OBJECT_LAST; ++id)
        cases.push_back({id, 16, 16});
    for (std::uint32_t id : {IDB_KIND_NONE, IDB_KIND_MATH, IDB_KIND_FFT, IDB_KIND_AUTOSAVE_PLAYBACK,
                             IDB_KIND_EXTENDED_MATH, IDB_KIND_SUB_CHANNEL, IDB_KIND_AVERAGE, IDB_KIND_EQUATION,
                             IDB_KIND_PREDEFINED, IDB_KIND_STANDARD, IDB_KIND_SPLITFILE_PLAYBACK})
        cases.push_back({id, 16, 16});
    for (const Case& c : cases) {
        const QImage image = bitmap(c.id);
        ASSERT_FALSE(image.isNull()) << c.id;
        EXPECT_EQ(image.size(), QSize(c.width, c.height)) << c.id;
        EXPECT_TRUE(hasOpaquePixels(image)) << c.id;
    }
    // An unknown id gives a null image. The second id lies just past the object range, so no other
    // bitmap may take it.
    EXPECT_TRUE(bitmap(1).isNull());
    EXPECT_TRUE(bitmap(IDB_OBJECT_LAST + 1).isNull());
    EXPECT_EQ(splashImage(), bitmap(IDB_SPLASH));
}

TEST(Images, ListsHaveTheirCountsAndSizes)
{
    struct Case {
        ImageList list;
        int count;
        int size;
    };
    // Where an index constant serves as the count, it marks the end of the list: kFirstParameter
    // is the first index after the tree's pictures, and kShownOverlay is the last picture of the
    // channel list.
    const Case cases[] = {{ImageList::Objects, ObjectImage::kCount, 16},
                          {ImageList::ChannelKinds, ChannelKindImage::kCount, 16},
                          {ImageList::Slopes, 2, 13},
                          {ImageList::Tree, TreeImage::kFirstParameter, 16},
                          {ImageList::ListStates, 3, 16},
                          {ImageList::ChannelList, ChannelListImage::kShownOverlay + 1, 16},
                          {ImageList::AutoSaveStates, 3, 16}};
    // (The tool bar's buttons are 17 pixels wide: below.)
    for (const Case& c : cases) {
        const QList<QImage> images = imageList(c.list);
        // Stops the test on a wrong count, before the loop judges pictures by their position.
        ASSERT_EQ(images.size(), c.count) << static_cast<int>(c.list);
        for (int i = 0; i < images.size(); ++i) {
            EXPECT_EQ(images[i].size(), QSize(c.size, c.size)) << static_cast<int>(c.list) << " #" << i;
            // Only the "no state" picture is empty.
            const bool empty =
                (c.list == ImageList::ListStates || c.list == ImageList::AutoSaveStates) && i == StateImage::kNone;
            EXPECT_EQ(hasOpaquePixels(images[i]), !empty) << static_cast<int>(c.list) << " #" << i;
        }
    }
}

TEST(Images, SelectedPicturesDifferAndKindsAreTold)
{
    const QList<QImage> objects = imageList(ImageList::Objects);
    std::set<QByteArray> normal;
    // Object pictures come in pairs, the normal one at an even index and the selected one right
    // after it, hence the step of two.
    for (int i = 0; i < ObjectImage::kCount; i += 2) {
        EXPECT_NE(objects[i], objects[i + 1]) << "object " << i;
        // The raw pixel bytes serve as the key, so two objects with the same normal picture would
        // leave the set smaller than kCount / 2.
        normal.insert(QByteArray(reinterpret_cast<const char*>(objects[i].constBits()), objects[i].sizeInBytes()));
    }
    EXPECT_EQ(normal.size(), static_cast<std::size_t>(ObjectImage::kCount / 2));

    const QList<QImage> tree = imageList(ImageList::Tree);
    // A channel's tree pictures are its object pictures (image index - 6, - 5).
    EXPECT_EQ(tree[QxImageIndex::kMathChannel - TreeImage::kChannelOffset], objects[ObjectImage::kMathChannel]);
    // One further on is the selected picture, so the pairing of the object list has to hold in the
    // tree as well.
    EXPECT_EQ(tree[QxImageIndex::kMathChannel - TreeImage::kChannelOffset + 1], objects[ObjectImage::kMathChannel + 1]);
    EXPECT_EQ(tree[TreeImage::kDisplay], objects[ObjectImage::kScopeDisplay]);
    EXPECT_EQ(tree[TreeImage::kSystem + 1], objects[ObjectImage::kCard + 1]);

    const QList<QImage> states = imageList(ImageList::ListStates);
    EXPECT_NE(states[StateImage::kUnchecked], states[StateImage::kChecked]);
    // The last check flips the rising picture left to right and expects a change: a symmetric
    // picture could not show a direction.
    const QList<QImage> slopes = imageList(ImageList::Slopes);
    EXPECT_NE(slopes[SlopeImage::kRising], slopes[SlopeImage::kFalling]);
    // Rising and falling are mirror images of each other's direction.
    EXPECT_NE(slopes[SlopeImage::kRising], slopes[SlopeImage::kRising].mirrored(true, false));
}

TEST(Images, ToolBarButtonsAndIcons)
{
    const QList<QImage> buttons = imageList(ImageList::ToolBar);
    ASSERT_EQ(buttons.size(), 55);
    // Pictures and commands are matched by position, so both must have the same length.
    ASSERT_EQ(std::size(kToolBarCommands), 55u);
    std::set<QByteArray> distinct;
    for (const QImage& b : buttons) {
        EXPECT_EQ(b.size(), QSize(17, 16));
        EXPECT_TRUE(hasOpaquePixels(b));
        distinct.insert(QByteArray(reinterpret_cast<const char*>(b.constBits()), b.sizeInBytes()));
    }
    EXPECT_EQ(distinct.size(), 55u);  // every command has a picture of its own
    // The index is the command's place in the bar: the 55 pictures run from 0 to 54, and a command
    // without a button gives -1.
    EXPECT_EQ(toolBarImageIndex(32922), 0);
    EXPECT_EQ(toolBarImageIndex(33139), 54);
    EXPECT_EQ(toolBarImageIndex(32940), 29);
    EXPECT_EQ(toolBarImageIndex(12345), -1);

    struct Case {
        std::uint32_t id;
        int size;
    };
    for (const Case& c : {Case{IDI_PROGRAM, 32}, Case{IDI_TAB_CHANNEL, 16}, Case{IDI_TAB_PARAMETER, 16},
                          Case{IDI_TAB_ANALYSIS, 16}, Case{IDI_TAB_GENERATOR, 16}, Case{IDI_SPLIT_FILE_SAVE, 16}}) {
        const QImage i = icon(c.id);
        EXPECT_EQ(i.size(), QSize(c.size, c.size)) << c.id;
        EXPECT_TRUE(hasOpaquePixels(i)) << c.id;
    }
    // A bitmap's id is not an icon's id: icon() answers it with a null image although bitmap()
    // knows it.
    EXPECT_TRUE(icon(IDB_SPLASH).isNull());
}

TEST(Images, CaptionLogoMaskCoversTheLogo)
{
    const QImage logo = captionLogo();
    const QImage mask = bitmap(IDB_CAPTION_LOGO_MASK);
    ASSERT_EQ(logo.size(), mask.size());
    int drawn = 0;
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x) {
            // The mask has no half tones, so the logo's alpha is split at 128: from there up the
            // mask must be black, below it white.
            const bool inLogo = qAlpha(logo.pixel(x, y)) >= 128;
            drawn += inLogo;
            EXPECT_EQ(mask.pixel(x, y), inLogo ? qRgb(0, 0, 0) : qRgb(255, 255, 255)) << x << "," << y;
        }
    // 67 * 16 / 10 is 107 in whole numbers, so about a tenth of the area must be drawn. A fully
    // transparent logo with an all-white mask would otherwise pass.
    EXPECT_GT(drawn, 67 * 16 / 10);
}

}  // namespace
