#pragma once
// Equation files (".egg"): the segments of a generator waveform as 8-bit
// Windows-1252 text, lines ended by CR LF:
//
//   ; Equation for Quillscan Generator<CR LF>
//   <CR LF>
//   [AWG]<CR LF>
//   <duration>=<equation><CR LF>   (one line per segment, in order)
//
// Read by hand, not as a settings file: duplicate durations are kept in
// order and no key is rewritten. Texts are UTF-8 in memory.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kQxEquationFileHeader = "; Equation for Quillscan Generator";
// Larger files are not equation files.
inline constexpr std::size_t kQxEquationFileMaxBytes = 1u << 20;

struct QxEquationEntry {
    std::string duration;
    std::string equation;
    friend bool operator==(const QxEquationEntry&, const QxEquationEntry&) = default;
};

// The entries of an equation file's bytes; none when the bytes do not begin
// with the header (case counts) or are too many. The entries of the "AWG"
// section in file order, each split at its first "="; comment lines (";"),
// empty lines, other sections and lines without "=" are skipped.
std::optional<std::vector<QxEquationEntry>> QxParseEquationFile(std::string_view bytes);
// Reads a file (at most kQxEquationFileMaxBytes + 1 bytes are read); none
// when it cannot be read or is not an equation file.
std::optional<std::vector<QxEquationEntry>> QxReadEquationFile(const std::filesystem::path& file);

// The bytes of a file holding the entries; entries with an empty duration
// are not written.
std::string QxFormatEquationFile(const std::vector<QxEquationEntry>& entries);
// Replaces the file in one step; false with *error saying why (the previous
// file then stays as it was).
bool QxWriteEquationFile(const std::filesystem::path& file, const std::vector<QxEquationEntry>& entries,
                         std::string* error);
