#pragma once
// The program's pictures: drawn for this program at build time and kept in
// its Qt resources as ":/bitmaps/<resource id>.png" (ids in resource_ids.h),
// and the image lists the windows build from them. Every picture has its own
// transparency; no mask colour is needed.
#include <QtCore/QList>
#include <QtGui/QImage>

#include <cstdint>

namespace qxres {

// One picture by resource id; a null image when the program has none.
QImage bitmap(std::uint32_t id);

// The resource path of a picture (":/bitmaps/143.png").
QString bitmapPath(std::uint32_t id);

// One icon by resource id (":/icons/<id>.png"); a null image when the
// program has none.
QImage icon(std::uint32_t id);

enum class ImageList {
    Objects,         // 16 x 16, 30 pictures: bitmaps 180..209 by index (ObjectImage)
    ChannelKinds,    // 16 x 16, 11 pictures: the New dialog's kind list (ChannelKindImage)
    Slopes,          // 13 x 13, 2 pictures: trigger slopes (SlopeImage)
    Tree,            // 16 x 16, 16 pictures: the system tree (TreeImage); the program
                     // appends two pictures per waveform parameter
    ListStates,      // 16 x 16, 3 pictures: shown/hidden check of the channel lists (StateImage)
    ChannelList,     // 16 x 16, 7 pictures: kinds of the channel lists (ChannelListImage)
    AutoSaveStates,  // 16 x 16, 3 pictures: checks of the AutoSave channel tree (StateImage)
    ToolBar,         // 17 x 16, 55 pictures: the main tool bar's buttons (toolBarImageIndex)
};

// The pictures of an image list in index order; empty for an unknown list.
QList<QImage> imageList(ImageList list);

// Indexes of the object pictures. Each is the normal picture; the picture of
// the selected state is the next index. The data model's image indexes of
// cards, channels and generator cards use these numbers.
namespace ObjectImage {
inline constexpr int kScopeDisplay = 0;
inline constexpr int kSpectrumView = 2;
inline constexpr int kCard = 4;         // also the tab of a system with a card
inline constexpr int kCardChannel = 6;  // card input, zoom and generator waveform channels; " All " tab
inline constexpr int kFileChannel = 8;  // also the tab of a system without card
inline constexpr int kMathChannel = 10;
inline constexpr int kSubChannel = 12;
inline constexpr int kAveragedChannel = 14;
inline constexpr int kPlaybackChannel = 16;
inline constexpr int kWaveformParameter = 18;
inline constexpr int kSpectrumTrace = 20;
inline constexpr int kTrigger = 22;
inline constexpr int kZoomWindow = 24;
inline constexpr int kGeneratorCard = 26;
inline constexpr int kEquation = 28;
inline constexpr int kCount = 30;
}  // namespace ObjectImage

// Indexes of the channel-kind list (the New dialog's kinds).
namespace ChannelKindImage {
inline constexpr int kChannel = 0;
inline constexpr int kMath = 1;
inline constexpr int kFft = 2;
inline constexpr int kAutoSavePlayback = 3;
inline constexpr int kExtendedMath = 4;
inline constexpr int kSubChannel = 5;
inline constexpr int kAverage = 6;
inline constexpr int kEquation = 7;
inline constexpr int kPredefined = 8;
inline constexpr int kStandard = 9;
inline constexpr int kSplitFilePlayback = 10;
inline constexpr int kCount = 11;
}  // namespace ChannelKindImage

// Indexes of the slope list: slope code 1 (rising) and 2 (falling).
namespace SlopeImage {
inline constexpr int kRising = 0;
inline constexpr int kFalling = 1;
}  // namespace SlopeImage

// Indexes of the system tree: a channel's pictures are its object image
// index - 6 (normal) and - 5 (selected); waveform parameter j has 16 + 2j
// and 17 + 2j.
namespace TreeImage {
inline constexpr int kChannelOffset = 6;
inline constexpr int kDisplay = 12;
inline constexpr int kSystem = 14;
inline constexpr int kFirstParameter = 16;
}  // namespace TreeImage

// State pictures (ListStates, AutoSaveStates): the index is the state.
namespace StateImage {
inline constexpr int kNone = 0;
inline constexpr int kUnchecked = 1;  // hidden trace, channel not saved
inline constexpr int kChecked = 2;    // shown trace, channel saved
}  // namespace StateImage

// Indexes of the channel lists: (object image index - 6) / 2, then the
// overlay that marks a shown trace.
namespace ChannelListImage {
inline constexpr int kCardChannel = 0;
inline constexpr int kFileChannel = 1;
inline constexpr int kMathChannel = 2;
inline constexpr int kSubChannel = 3;
inline constexpr int kAveragedChannel = 4;
inline constexpr int kPlaybackChannel = 5;
inline constexpr int kShownOverlay = 6;
}  // namespace ChannelListImage

// The main tool bar's button pictures stand in this order of commands.
inline constexpr std::uint32_t kToolBarCommands[] = {
    32922, 32927, 57607, 33112, 32944, 32945, 32943, 32976, 32974, 32924, 32925, 32926, 32910, 32911,
    32935, 32934, 32964, 32991, 32971, 32973, 33019, 32972, 32957, 32953, 32979, 32954, 32956, 32955,
    32936, 32940, 32942, 32977, 32978, 57648, 57652, 32937, 57609, 32968, 32970, 32992, 32993, 57650,
    57651, 57667, 57664, 57606, 32975, 32966, 32967, 32915, 33140, 33125, 33138, 33150, 33139};
// The index of a command's picture in ImageList::ToolBar; -1 when it has none.
int toolBarImageIndex(std::uint32_t commandId) noexcept;

// The caption logo (67 x 16) with transparency: bitmap 387. Bitmap 388 is its
// mask for drawing in two steps (black where the logo is, white elsewhere).
QImage captionLogo();

// The splash picture (bitmap 143).
QImage splashImage();

}  // namespace qxres
