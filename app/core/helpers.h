#pragma once
// Helper functions shared by the whole program: number conversions and
// rounding, engineering-unit texts, size texts, version texts, path and
// folder handling and the signal-file probe. None of them keeps state.
//
// Texts are UTF-8. Engineering texts use '<' for the micro prefix: the
// program's display font draws it as the micro sign.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/res/resource_ids.h"
#include "platform/memory/pages.h"
#include "platform/module/moduleversion.h"

// ---------------------------------------------------------------------------
// Numbers and texts
// ---------------------------------------------------------------------------

// The largest power of two not above n; 0 below 1; 2^30 from 2^30 on.
std::int32_t FloorPowerOfTwo(std::int32_t n) noexcept;
// Nearest integer, halves away from zero; saturated, NaN gives 0.
std::int64_t RoundToInt(double x) noexcept;
// ((code - offset) x factor) >> shift (arithmetic) in 64 bits, saturated.
std::int64_t CodeToScaledValue(std::int32_t code, std::int64_t factor, std::int32_t shift,
                               std::int32_t offset) noexcept;
// (value << shift) / divisor (truncating), low 32 bits, plus offset. A
// shift that leaves 64 bits saturates; a divisor of 0 gives the offset.
std::int32_t ScaledValueToCode(std::int64_t value, std::int32_t divisor, std::int32_t shift,
                               std::int32_t offset) noexcept;
// The same with the whole 64-bit quotient plus the offset (saturated).
std::int64_t ScaledValueToCode64(std::int64_t value, std::int32_t divisor, std::int32_t shift,
                                 std::int32_t offset) noexcept;
// The leading decimal integer (after blanks and a sign); 0 without one.
std::int32_t ParseInt(std::string_view text) noexcept;
// Whether the text starts with a number as the parsers above read one:
// after blanks and one sign, a digit, or a point followed by a digit. It
// tells text without any number (empty, blanks, a sign or unit letters
// alone), which an edit refuses, from a number that reads as 0.
bool HasLeadingNumber(std::string_view text) noexcept;
// Seconds: a number followed by "ns"/"nS", "us"/"uS"/"<s"/"<S"/"µs"/"µS"
// (the micro sign as UTF-8, as U+03BC or as the single Windows-1252 byte),
// "ms"/"mS"; anything else leaves seconds.
double ParseTimeText(std::string_view text) noexcept;
// Hertz: a number followed by "ghz", "mhz" or "khz" in any letter case;
// anything else leaves hertz.
double ParseFrequencyText(std::string_view text) noexcept;
// "1.23 kHz": value with "%.0f ", "%.1f " or "%.2f " and an engineering
// prefix (p n < m - k M G T), then the unit. Infinite and NaN values give
// "inf", "-inf" or "nan", a space and the unit.
std::string FormatEngineeringValue(double value, std::string_view unit);
// FormatEngineeringValue of value x 2^n / (2^n - 1) for a positive value
// and n >= 1; the value unchanged otherwise.
std::string FormatScaledEngineeringValue(double value, std::int32_t n, std::string_view unit);
// "4096 Bytes", "4.0 kB", "1.5 MB", "0.5 GB" (the decimal truncated).
std::string FormatByteSize(std::int64_t count);
// "512", "1 k", "1 M", "1 G" (rounded to the nearest unit).
std::string FormatMemorySize(std::uint32_t count);
// Name of an FFT window code; "" for an unknown code.
std::string GetWindowFunctionName(std::int32_t code);

// ---------------------------------------------------------------------------
// Versions
// ---------------------------------------------------------------------------

// major << 16 | minor of one of the program's libraries (by module name):
// from "DllGetVersion" when it answers, else from the file-version export;
// 0 when the library cannot be loaded or has neither.
std::uint32_t GetDllVersion(std::string_view moduleName);
// "%d.%02d.%02d" of major, minor and build; false without a file version.
bool GetModuleVersionText(std::string& out, std::string_view moduleName);

enum class QxEdition { Professional, Demo, AdvancedDemo };
// The program's version line from its file-version text "a, b, c, d"
// (major, minor, build, patch); "" when the text is empty.
std::string FormatVersionText(std::string_view fileVersion, bool shortForm, QxEdition edition);
// The same for this build's version.
std::string FormatVersionText(bool shortForm, QxEdition edition = QxEdition::Professional);

// A folder preference in this machine's form: the backslashes of a
// Windows-style folder (".\Signal Files", a setup written on Windows)
// become slashes, so no dialog and no stored preference shows them.
std::string QxFolderPreference(std::string_view folder);
// The folder a preference names: a relative one lies below the work folder
// (the current folder of the running program, the user's Quillscan
// folder), where ".\User" lies too; empty names the work folder itself.
std::filesystem::path QxResolveFolder(std::string_view folder);
// This build's file-version text.
std::string_view ProgramFileVersionText() noexcept;

// ---------------------------------------------------------------------------
// Messages to the user
// ---------------------------------------------------------------------------

// The helpers that tell the user something (GetSignalFileVersion) hand the
// string id and the finished text to this sink; the application shows it in
// a message box. Without a sink the text is logged.
using QxMessageSink = std::function<void(std::int32_t stringId, const std::string& text)>;
void SetHelperMessageSink(QxMessageSink sink);
// Hands a text to that sink (0 for a text without a string id).
void QxTellUser(std::int32_t stringId, const std::string& text);

// While one lives on a thread, what QxTellUser tells on that thread waits
// until it goes, then is told in order: for work that holds a lock under
// which no box may wait for the user (a channel's lock bracket). Declare it
// before the lock, so that it goes after it.
class QxDeferredTelling {
public:
    QxDeferredTelling();
    ~QxDeferredTelling();
    QxDeferredTelling(const QxDeferredTelling&) = delete;
    QxDeferredTelling& operator=(const QxDeferredTelling&) = delete;
    // Keeps a text told while this is the thread's innermost deferral.
    void Keep(std::int32_t stringId, const std::string& text) { m_told.emplace_back(stringId, text); }

private:
    QxDeferredTelling* m_outer;
    std::vector<std::pair<std::int32_t, std::string>> m_told;
};

// ---------------------------------------------------------------------------
// Files and folders
// ---------------------------------------------------------------------------

// The comment a signal file gets when its channel has none.
inline constexpr const char* kQxDefaultSignalComment = "Saved from Quillscan";

// The format generation of a signal file: 1, 2, 3, or 40 for the
// "Qx Win V 1.00" / "Qx Win V.1.00" texts; 0 after telling the user that
// the file cannot be opened (33045) or is not a signal file (33044). A path
// in double quotes is taken without them.
std::int32_t GetSignalFileVersion(std::string_view path);

// Reads a signal file's header: the record count and the samples before
// and after the trigger (0 each when the header cannot be read). True when
// samples x records x 4 bytes fit in `bufferBytes`.
bool ProbeSignalFile(std::string_view path, std::int32_t& records, std::int32_t& pre, std::int32_t& post,
                     std::uint64_t bufferBytes);
// The same against the application's deep-memory buffer size.
bool ProbeSignalFile(std::string_view path, std::int32_t& records, std::int32_t& pre, std::int32_t& post);
// Samples before the trigger of a signal of `size` samples from `start` to
// `finish` seconds: -(start x size) / (finish - start), truncated, kept in
// 0..size; 0 when finish equals start or the times are no numbers.
std::int32_t ProbePreTriggerSamples(double start, double finish, std::int32_t size) noexcept;
// The application's current deep-memory buffer size in bytes, which the
// probe compares against (16 MB until the application sets it).
void SetDeepMemoryBufferBytes(std::uint64_t bytes) noexcept;
std::uint64_t DeepMemoryBufferBytes() noexcept;

// 16000 minus the number of entries in the folder ("." and ".." count);
// 16000 when the folder cannot be listed.
std::int32_t GetFreeFileSlots(std::string_view folder);
// Bytes free for this user on the file system of the path ("" = the current
// folder); -1 on failure.
std::int64_t GetDiskFreeSpace64(std::string_view path);
// Blanks trimmed, '\' turned into '/', doubled '/' collapsed, the trailing
// '/' dropped, "." and ".." resolved (a leading "." or ".." against the
// current folder).
std::string NormalizePath(std::string_view path);
// Makes sure the folder exists, creating missing levels. On success `path`
// becomes the normalised folder with a trailing '/', and `created` tells
// whether it was made now. False (and `path` empty) when it cannot be made
// or the name is a file.
bool CreateDirectoryPath(std::string& path, bool& created);
bool CreateDirectoryPath(const std::string& path);
// Shortens a path in the middle ("/one/.../file.sig") to `limit`
// characters; a file name longer than the limit gives the name (keepName)
// or "".
void ShortenPath(std::string& text, std::int32_t limit, bool keepName);

// Releases the previous block and commits a new one of `size` bytes
// (empty on failure).
bool ReallocPages(qx::PageBlock& block, std::size_t size);
