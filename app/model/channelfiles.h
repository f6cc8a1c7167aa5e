#pragma once
// Loading channels from signal files and saving channels to files: the
// naming rules of the save series, shared by the system's Load Channel and
// Save Channel commands (QxSystem::LoadChannels, SaveChannel and
// OnOpenDocument, implemented in channelfiles.cpp).
//
// Series names. A save of all channels or of one channel split per record
// writes several files named after the chosen one: its folder, its name
// before the last "." of the file name (never of the folder), a suffix and
// an extension. Files of a series replace files of the same names: the user
// chose the base name.
#include <cstdint>
#include <set>
#include <string>

#include "app/res/commandids.h"

// Commands of the system document.
namespace QxChannelFileCommand {
inline constexpr std::uint32_t kLoadChannel = kCmdLoadChannel;
inline constexpr std::uint32_t kSaveChannel = kCmdSaveChannel;
}  // namespace QxChannelFileCommand

// "Cannot load channel." with, on the next line, the path of the signal
// file that did not load and what is wrong with it (when the file itself
// tells).
std::string QxCannotLoadChannelText(const std::string& path);

// The chosen file name cut into folder, stem and extension ("." included;
// empty when the file name has none).
struct QxSeriesName {
    std::string folder;  // with its trailing separator, or empty
    std::string stem;
    std::string extension;

    // folder + stem + suffix + extension.
    std::string Make(const std::string& suffix, const std::string& extension) const;
    std::string Make(const std::string& suffix) const { return Make(suffix, this->extension); }
};
QxSeriesName QxSplitSeriesName(const std::string& path);

// The number of a channel in the names of a save of all channels: the
// channel's name without its first three characters ("Ch 07" -> 7), unless
// that gives no number from 1 to 60 or one already used in this save; then
// the channel's own number, and when that is used as well, the first number
// from 1 up that is not. The number returned is added to `used`.
std::int32_t QxSaveAllNumber(const std::string& name, std::int32_t ownNumber, std::set<std::int32_t>& used);
