// The viewer's file operations with their messages: reading a parameter
// file's header or a range of its records, and the text export. Every
// failure is told to the user in a message box before the call returns.
#pragma once

#include <QString>
#include <cstdint>
#include <limits>

#include "components/wfpfile/wfpfile.h"

namespace metrobrowse {

// Message texts of the file operations.
inline constexpr const char kMsgOpenFailed[] = "Failed to create file:";
inline constexpr const char kMsgReadFailed[] = "Failed to read from file:";
inline constexpr const char kMsgShortHeader[] = "Failed to read number of bytes to match the size of WfpHeader";
inline constexpr const char kMsgBadRange[] = "Incorrect records range !";
inline constexpr const char kMsgTooMany[] = "Too many values in the chosen records !";
inline constexpr const char kMsgExportReadFailed[] = "Failed !";
inline constexpr const char kMsgSavedIn[] = "Saved in ";

// How many cells a caller can take: the rows of the range (records x
// measurements) times (parameters + extraColumns) may not exceed maxCells.
struct CellLimit {
    std::uint64_t maxCells = std::numeric_limits<std::uint64_t>::max();
    std::uint32_t extraColumns = 0;
};

// Cells the list may hold: the list shows two columns besides the values.
inline constexpr CellLimit kListLimit{std::uint64_t{1} << 22, 2};
// Cells an export may write: one record column besides the values, as many
// cells as the largest entry block has entries.
inline constexpr CellLimit kExportLimit{wfp::kMaxEntryBytes / wfp::kEntrySize, 1};

// Reads the header into *header and, with `entries`, the records
// first..last into it (the header then also in entries->header). 0 on
// success, 1 on failure (shown). Without a header buffer: 1, nothing shown.
int ReadWfpFile(const QString& fileName, wfp::Header* header, wfp::RecordRange* entries, std::uint32_t first,
                std::uint32_t last, const CellLimit& limit = {});

// Writes records first..last of the file as text beside it (see
// exportFileName). 0 on success ("Saved in ..." shown), positive on failure
// (told, except a file that cannot be created or written).
int ExportWfpText(const QString& fileName, std::uint32_t first, std::uint32_t last);

// A box with the prefix and the system's text for the error number.
void ShowLastError(const QString& prefix, int error);

}  // namespace metrobrowse
