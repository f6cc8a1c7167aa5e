// What the parameter-file viewer makes of a waveform-parameter file: the
// text of each value, the text export and the names it derives. No window
// code: the dialog, the export and the benchmarks share it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "components/wfpfile/wfpfile.h"

namespace metrobrowse {

// A line of 77 '=' that frames the export's sections.
inline constexpr std::string_view kRule =
    "=============================================================================";
static_assert(kRule.size() == 77);

// The value as its kind says: 1 unsigned, 2 and 4 with three decimals, 8
// signed, any other kind "Unknown". Numbers in the C locale.
void appendValueText(std::string& out, const wfp::Entry& e);
// The cell of a list row or an export line: value text, a blank, the unit.
void appendCellText(std::string& out, const wfp::Entry& e);
std::string cellText(const wfp::Entry& e);
// The cell of entry `index` of a range (a blank entry beyond the file's end).
void appendCellText(std::string& out, const wfp::RecordRange& range, std::uint64_t index);

// The export's file name: a first ".wfp" that ends the name becomes ".txt",
// anything else gets ".txt" appended (letter case counts).
std::string exportFileName(std::string_view inputName);

// The file name a command line gives: none for a line of at most one
// character, else the line without its double quotes.
std::string commandLineFileName(std::string_view commandLine);

// The whole export text of a range, with CR LF line ends; outputName and
// inputName are written as given. Each record's lines follow the header
// block; parameter names come from the range's first record, measurement 0.
std::string exportText(const wfp::RecordRange& range, std::string_view outputName, std::string_view inputName);

// Writes the export text to `path` in one step (a failure leaves no
// partial file and an existing file untouched). False on failure, with the
// reason in *error.
bool writeExport(const std::filesystem::path& path, const wfp::RecordRange& range, std::string_view outputName,
                 std::string_view inputName, std::string* error = nullptr);

}  // namespace metrobrowse
