#pragma once
// The names of numbered signal-file series, as AutoSave writes them and the
// playback channels find them again. Pure functions, besides the folder
// reader at the end.
//
// AutoSave series (record counter c, counted from 0):
//   8.3 names    <prefix><c as 4 digits><channel as 2 digits>.sig
//                (AS000101.sig: record 1 of channel 1), all in the series
//                folder;
//   long names   <prefix>_CH<channel as 2 digits>-<c + 1 with the digits of
//                Records>.sig (AS_CH01-0001.sig of 1000 records), in
//                sub-folders Folder.00001, Folder.00002, ... of the series
//                folder, `files per folder` in each.
//   Without a channel the channel part is left out of both forms.
//   The series folder is <directory prefix>_CH<channel as 2 digits>.
// Split-file series (the card-memory writer): <prefix>-<n>.sig in
// Folder.NNNNN sub-folders; the long-name reader plays both.
//
// Names are compared ignoring ASCII case: series written elsewhere may end
// in ".Sig" where AutoSave writes ".sig".
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The number of decimal digits of n (1 for 0; the sign not counted).
std::int32_t QxDecimalDigits(std::int64_t n);

// The channel number that names a channel's series: its display name
// without the first two characters read as a decimal integer ("Ch 03" gives
// 3); when that gives no number from 1 to 60 (a renamed channel, a name
// shorter than three characters) the channel's own number, so that two
// channels never share a series.
std::int32_t QxAutoSaveChannelNumber(std::string_view displayName, std::int32_t ownNumber);

// How one AutoSave series names its files. `channel` is -1 for a series
// without channel.
struct QxAutoSaveNaming {
    std::string prefix;
    std::int32_t channel = -1;
    bool longNames = false;
    std::int64_t records = 0;  // the digits of the long-name numbers
    std::int64_t filesPerFolder = 10000;
};
// The file name of record `counter` (0-based), without folder.
std::string QxAutoSaveFileName(const QxAutoSaveNaming& naming, std::int64_t counter);
// The series folder's name: <directory prefix>_CH<nn>, or the prefix alone
// without channel.
std::string QxAutoSaveDirectoryName(std::string_view directoryPrefix, std::int32_t channel);
// The sub-folder of record `counter` with a trailing '/': "Folder.00001/"
// for the first `files per folder` records of a long-name series; empty
// for 8.3 names.
std::string QxAutoSaveFolderName(const QxAutoSaveNaming& naming, std::int64_t counter);
// The numbered sub-folder name "Folder.%05d" of `number` (1-based).
std::string QxSeriesFolderName(std::int64_t number);

// A text that names one file or folder and nothing else: not empty, no '/'
// or '\', not "." or "..", no control character (AutoSave prefixes and
// directory prefixes from files and edits).
bool QxIsSingleNameComponent(std::string_view text);

// ---------------------------------------------------------------------------
// Matching

bool QxEqualsIgnoreAsciiCase(std::string_view a, std::string_view b);
// Windows wildcard matching: '*' any run of characters, '?' one character,
// everything else itself ignoring ASCII case.
bool QxWildcardMatch(std::string_view mask, std::string_view name);

// A flat series (8.3 names in one folder), found by a mask with one '*':
// each name of the listing that matches the mask and is long enough has its
// number in the four characters at the '*' (their leading digits; 0 and
// below count as 0, above 15999 as 15999). The series runs from number 0 to
// the first gap; names[i] is the existing name of number i (the first one
// listed when two differ only in case).
struct QxFlatSeries {
    std::vector<std::string> names;
    std::int64_t Count() const { return static_cast<std::int64_t>(names.size()); }
};
inline constexpr std::int32_t kQxFlatSeriesLimit = 16000;
// False for a mask without exactly one '*' or with a separator.
bool QxIsFlatSeriesMask(std::string_view mask);
QxFlatSeries QxIndexFlatSeries(const std::vector<std::string>& listing, std::string_view mask);
// The name of number i composed from the mask: the text before the '*', i
// zero-padded to four digits, the text after it (the mask itself without '*').
std::string QxFlatSeriesName(std::string_view mask, std::int64_t number);

// A long name "<prefix><channel part>-<number>.sig": the number is the text
// after the last '-' (decimal digits only), the channel part runs from the
// last '_' before that '-' (empty without one), the prefix is the rest.
struct QxLongName {
    std::string prefix;
    std::string channelPart;
    std::int32_t digits = 0;
    std::int64_t number = 0;
};
std::optional<QxLongName> QxParseLongName(std::string_view fileName);
// The file name of `number` in the form of `form` (its prefix, channel part
// and digits).
std::string QxComposeLongName(const QxLongName& form, std::int64_t number);
// Whether `fileName` is number `number`'s name in that form (ASCII case
// ignored).
bool QxMatchesLongName(const QxLongName& form, std::string_view fileName);

// ---------------------------------------------------------------------------
// The folder reader: the names of a folder's entries, files or
// sub-folders, sorted by their ASCII-lower-case form; empty when the folder
// cannot be listed. Every call counts one listing (tests and benchmarks
// check that stepping through a series lists nothing).
enum class QxFolderEntries { Files, Folders };
std::vector<std::string> QxListFolder(const std::string& folder, QxFolderEntries which = QxFolderEntries::Files);
std::uint64_t QxFolderListingCount();
