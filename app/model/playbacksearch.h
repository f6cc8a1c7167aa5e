#pragma once
// The search of the New dialog's playback pages: which file series lie in a
// folder, with their record counts, and what the checked lines become.
// Qt-free; the pages show the lines and make the channels.
//
// Flat series (AutoSave's 8.3 names, <prefix><4 digits><channel as 2
// digits>.sig) are looked for in the folder itself and in each of its
// sub-folders: one line per channel number, "<folder>/Ch nn". Long-name
// series (numbered sub-folders, as AutoSave's long names and the split-file
// writer make them) are found through a probe playback channel on each
// sub-folder: one line per sub-folder whose first file begins with the
// prefix.
//
// The prefix is literal text, matched ignoring ASCII case (so are ".sig"
// and ".Sig"); a prefix holding '*' or '/' names no series and is refused
// (QxIsPlaybackPrefix). Each folder is listed once per search: "." is
// skipped by name, the folder itself comes first, then its entries in
// case-insensitive name order, files and folders told apart by the
// listing's entry types.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A series line of the list.
struct QxSeriesLine {
    std::string text;         // "<folder>/Ch nn" or the sub-folder's name
    std::int64_t count = 0;   // records
    std::int32_t number = 0;  // the last two characters of the text as a number (0 without)
    bool flat = false;
};

// What a probe of a long-name folder tells: its first file with folder
// (empty: none) and its record count.
struct QxSeriesProbe {
    std::string firstFile;
    std::int64_t count = 0;
};
using QxSeriesProber = std::function<QxSeriesProbe(const std::string& folder)>;

// False for a prefix holding '*' or '/'.
bool QxIsPlaybackPrefix(const std::string& prefix);

// The channel numbers of the flat series files among `names` (file names
// without folder): for each name "<prefix>...nn.sig" long enough to hold
// the two digits after the prefix, nn as a number; flags of at least 65
// entries.
std::vector<bool> ScanChannelNumbers(const std::vector<std::string>& names, const std::string& prefix);
// The length of the flat series of channel `number` among `names` (from
// file 0 to the first gap).
std::int64_t CountChannelFiles(const std::vector<std::string>& names, const std::string& prefix, std::int32_t number);

// The lines of a search. `folder` ends with '/'; `flatSeries` is the
// AutoSave page's (the split-file page looks for long names only); a
// folder that does not exist gives none.
std::vector<QxSeriesLine> FillSeriesList(const std::string& folder, const std::string& prefix, bool flatSeries,
                                         const QxSeriesProber& probe);

// What a checked flat line becomes: the playback channel's initial file (the
// existing name of file 0 when there is one), mask and folder.
struct QxFlatPlayback {
    std::string initialFile;
    std::string mask;
    std::string folder;
    std::int32_t number = 0;
};
// None (empty folder) for a line that is not flat.
QxFlatPlayback QxFlatPlaybackOf(const QxSeriesLine& line, const std::string& prefix);

// The number a new playback channel gets: the line's number when it lies in
// 1..60 and `used` says no channel bears it, else the first free one;
// -1 when none is free.
std::int32_t QxPlaybackNumber(std::int32_t lineNumber, const std::function<bool(std::int32_t)>& used);
