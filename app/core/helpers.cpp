/*
 * Converts numbers, units and version texts, and handles paths, folders, disk space and the
 * headers of signal files. The shared state is small: a message sink behind a mutex, a per-thread
 * chain of deferrals and the atomic size of the deep-memory buffer. A message for the user passes
 * through tellUser, which hands it to the thread's innermost deferral or, without one, to the
 * sink. ProbeSignalFile reads a header through a buffer object, loading the library behind it on
 * demand, and compares the size of the data with the deep-memory size.
 */
#include "app/core/helpers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <vector>

#include <QtCore/QDebug>

#include "app/core/version_config.h"
#include "app/res/strings.h"
#include "components/include/bufcore_core.h"
#include "platform/com/object.h"
#include "platform/file/regularfile.h"
#include "platform/module/library.h"
#include "platform/text/text.h"

namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// The scaling functions below compute in 128 bits and clamp here, so an intermediate result does
// not overflow before it is cut to 64 bits.
std::int64_t saturate64(__int128 v) noexcept
{
    if (v > kI64Max)
        return kI64Max;
    if (v < kI64Min)
        return kI64Min;
    return static_cast<std::int64_t>(v);
}

std::mutex g_sinkMutex;
// Guarded by g_sinkMutex. While it is empty, messages go to the Qt log as warnings.
QxMessageSink g_sink;

// The thread's innermost deferral of what it tells (none: told at once).
thread_local QxDeferredTelling* t_deferred = nullptr;

void tellUser(std::int32_t id, const std::string& text)
{
    // The deferral belongs to this thread, so no lock is needed, and the sink is not touched until
    // the deferral ends.
    if (t_deferred) {
        t_deferred->Keep(id, text);
        return;
    }
    QxMessageSink sink;
    {
        // The sink is copied under the lock and called after it is released. A sink that tells
        // something itself, or installs another sink, would otherwise deadlock on the mutex.
        std::lock_guard lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink)
        sink(id, text);
    else
        qWarning("%s", text.c_str());
}

// The application's current deep-memory buffer; 16 MB until it says otherwise.
std::atomic<std::uint64_t> g_bufferBytes{0x1000000};

}  // namespace

// ---------------------------------------------------------------------------
// Numbers and texts
// ---------------------------------------------------------------------------

std::int32_t FloorPowerOfTwo(std::int32_t n) noexcept
{
    if (n < 1)
        return 0;
    std::int32_t p = 1;
    // Comparing with n / 2 keeps the doubling from overflowing. For n = 100, p = 32 is still
    // within 50 and becomes 64, and 64 ends the loop.
    while (p <= n / 2)
        p *= 2;
    return p;
}

std::int64_t RoundToInt(double x) noexcept
{
    if (std::isnan(x))
        return 0;
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
    const double r = x >= 0 ? x + 0.5 : x - 0.5;
    // As a double this constant is 2^63, the first value that no longer fits, so the test must
    // include equality. Casting such a value to an integer would be undefined.
    if (r >= 9223372036854775807.0)
        return kI64Max;
    if (r <= -9223372036854775808.0)
        return kI64Min;
    return static_cast<std::int64_t>(r);
}

std::int64_t CodeToScaledValue(std::int32_t code, std::int64_t factor, std::int32_t shift, std::int32_t offset) noexcept
{
    // The difference has at most 33 bits and the factor 64, so the product fits in 128 bits. Code
    // 10 with offset 2, factor 3 and shift 2 gives 8 * 3 = 24, then 24 >> 2 = 6.
    __int128 v = (static_cast<__int128>(code) - offset) * factor;
    // The right shift rounds towards minus infinity, so -3 >> 1 is -2. The cap keeps the count
    // below the width of the type, beyond which a shift is undefined.
    if (shift > 0)
        v >>= (shift > 126 ? 126 : shift);
    return saturate64(v);
}

namespace {
// (value << shift) / divisor, truncating, in 64 bits; a shifted value beyond
// 64 bits saturates. The divisor is not 0.
std::int64_t shiftedQuotient(std::int64_t value, std::int32_t divisor, std::int32_t shift) noexcept
{
    __int128 v = value;
    if (shift > 0) {
        // From 63 bits on, any nonzero value reaches or passes the 64-bit limits, so the limit is
        // taken directly instead of building a power of two that may not fit.
        if (shift >= 63 && value != 0)
            v = value > 0 ? kI64Max : kI64Min;
        else
            v = saturate64(v * (static_cast<__int128>(1) << shift));
    }
    // The division stays in 128 bits because the smallest 64-bit value divided by -1 is 2^63,
    // which has to be clamped.
    return saturate64(v / divisor);
}
}  // namespace

std::int64_t ScaledValueToCode64(std::int64_t value, std::int32_t divisor, std::int32_t shift,
                                 std::int32_t offset) noexcept
{
    // A zero divisor gives the offset, the same code that a value of zero has.
    if (divisor == 0)
        return offset;
    // Reverses CodeToScaledValue when the divisor is its factor: value 6, divisor 3, shift 2 and
    // offset 2 give 24 / 3 + 2 = 10. The sum is clamped as well, since quotient plus offset can
    // pass 64 bits.
    return saturate64(static_cast<__int128>(shiftedQuotient(value, divisor, shift)) + offset);
}

std::int32_t ScaledValueToCode(std::int64_t value, std::int32_t divisor, std::int32_t shift,
                               std::int32_t offset) noexcept
{
    if (divisor == 0)
        return offset;
    const std::int64_t q = shiftedQuotient(value, divisor, shift);
    // Keeps the low 32 bits and wraps, unlike ScaledValueToCode64, which clamps. A quotient of
    // 2^32 + 5 with offset 0 gives 5 here. The addition is unsigned because signed overflow is
    // undefined.
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(q));
    return static_cast<std::int32_t>(low + static_cast<std::uint32_t>(offset));
}

std::int32_t ParseInt(std::string_view text) noexcept { return qx::parseLeadingInt32(text); }

bool HasLeadingNumber(std::string_view text) noexcept
{
    std::size_t i = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (i < text.size() && blank(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    // "-3" and ".5" count as numbers; "-", "." and "+.x" do not, since a digit must follow the
    // sign or the point directly.
    return digit(i) || (i < text.size() && text[i] == '.' && digit(i + 1));
}

namespace {

// The number and what follows it after blanks.
double leadingNumber(std::string_view text, std::string_view& rest) noexcept
{
    std::size_t used = 0;
    const double v = qx::parseLeadingDouble(text, &used);
    rest = text.substr(used);
    // Only spaces are skipped. After a tab the rest matches no unit, and the callers then return
    // the bare number.
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    return v;
}

}  // namespace

double ParseTimeText(std::string_view text) noexcept
{
    std::string_view rest;
    const double v = leadingNumber(text, rest);
    // The first letter of the unit is case-sensitive: "250 ns" gives 2.5e-7, but "NS" is no known
    // unit.
    if (rest == "ns" || rest == "nS")
        return v / 1e9;
    // The micro sign: '<' of the display font, 'u', U+00B5 or U+03BC in
    // UTF-8, or the Windows-1252 byte 0xB5.
    static constexpr std::string_view kMicro[] = {"<", "u", "\xC2\xB5", "\xCE\xBC", "\xB5"};
    for (std::string_view m : kMicro) {
        // The length test makes the match exact: "5 us" gives 5e-6, while "5 usec" falls through.
        if (rest.size() == m.size() + 1 && rest.substr(0, m.size()) == m && (rest.back() == 's' || rest.back() == 'S'))
            return v / 1e6;
    }
    if (rest == "ms" || rest == "mS")
        return v / 1e3;
    // Text without a unit, with "s" or with an unknown unit is taken as seconds.
    return v;
}

double ParseFrequencyText(std::string_view text) noexcept
{
    std::string_view rest;
    const double v = leadingNumber(text, rest);
    // Case does not matter here, unlike in ParseTimeText, so "mHz" and "MHz" both multiply by 1e6.
    // "Hz", no unit and an unknown unit leave the number as it is.
    const std::string unit = qx::asciiToLower(rest);
    if (unit == "ghz")
        return v * 1e9;
    if (unit == "mhz")
        return v * 1e6;
    if (unit == "khz")
        return v * 1e3;
    return v;
}

std::string FormatEngineeringValue(double value, std::string_view unit)
{
    // Infinities and NaN are written out here, because the logarithm below would give no usable
    // index for them.
    if (!std::isfinite(value)) {
        std::string s = std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
        s += ' ';
        s += unit;
        return s;
    }
    // One prefix per three powers of ten, from 1e-12 to 1e12, with index 4 for none. '<' stands
    // for micro, as in ParseTimeText.
    static constexpr const char* kPrefix[] = {"p", "n", "<", "m", "", "k", "M", "G", "T"};
    int index = 4;
    if (value != 0.0) {
        int e = static_cast<int>(std::floor(std::log10(std::fabs(value))));
        // The floor at -12 keeps the index from going negative; smaller values appear as fractions
        // of "p". The cap at 8 likewise shows larger values as many "T".
        if (e < -12)
            e = -12;
        // For 0.0025 the exponent is -3, the index (−3 + 12) / 3 = 3, or "m", and the shown value
        // 2.5.
        index = (e + 12) / 3;
        if (index > 8)
            index = 8;
    }
    const double shown = value / std::pow(10.0, 3 * (index - 4));
    const double mag = std::fabs(shown);
    // Keeps about three significant digits: 2.50, 47.0, 470.
    const int decimals = mag >= 100 ? 0 : (mag >= 10 ? 1 : 2);
    std::string s = qx::formatFixed(shown, decimals);
    s += ' ';
    s += kPrefix[index];
    s += unit;
    return s;
}

std::string FormatScaledEngineeringValue(double value, std::int32_t n, std::string_view unit)
{
    // Multiplies by 2^n / (2^n - 1), so with n = 8 a value of 2.55 becomes 2.56. Zero, negative
    // values and n below 1 pass unchanged.
    if (n >= 1 && value > 0) {
        const double p = std::ldexp(1.0, n);
        value = value * p / (p - 1.0);
    }
    return FormatEngineeringValue(value, unit);
}

std::string FormatByteSize(std::int64_t count)
{
    if (count <= 4096)
        return qx::formatInt(count) + " Bytes";
    int k;
    const char* unit;
    // The limits are inclusive: exactly 1048576 bytes still shows as "1024.0 kB". Negative counts
    // have already left as plain bytes.
    if (count <= 1048576) {
        k = 10;
        unit = " kB";
    } else if (count <= 0x20000000) {
        k = 20;
        unit = " MB";
    } else {
        k = 30;
        unit = " GB";
    }
    const std::int64_t whole = count >> k;
    // One decimal, cut off and not rounded. For 1572864 bytes, whole is 1 and the remainder 524288
    // * 10 >> 20 is 5, giving "1.5 MB".
    const std::int64_t decimal = ((count - (whole << k)) * 10) >> k;
    return qx::formatInt(whole) + "." + qx::formatInt(decimal) + unit;
}

std::string FormatMemorySize(std::uint32_t count)
{
    // Widened first, because adding the rounding term to a large 32-bit count would wrap.
    const std::uint64_t c = count;
    // The added term is one less than half a unit, so an exact half rounds down. 0x20000000 bytes
    // gives 0 here and goes on to "512 M", while one byte more gives "1 G".
    if (const std::uint64_t g = (c + 0x1FFFFFFF) >> 30)
        return qx::formatInt(static_cast<std::int64_t>(g)) + " G";
    if (const std::uint64_t m = (c + 0x7FFFF) >> 20)
        return qx::formatInt(static_cast<std::int64_t>(m)) + " M";
    if (const std::uint64_t k = (c + 0x1FF) >> 10)
        return qx::formatInt(static_cast<std::int64_t>(k)) + " k";
    return qx::formatInt(static_cast<std::int64_t>(c));
}

std::string GetWindowFunctionName(std::int32_t code)
{
    static constexpr const char* kNames[] = {"Rectangle", "Parzen",         "Hanning",        "Welch",
                                             "HaMMing",   "Exact Blackman", "Blackman-Harris"};
    if (code < 0 || code > 6)
        return {};
    return kNames[code];
}

// ---------------------------------------------------------------------------
// Versions
// ---------------------------------------------------------------------------

std::uint32_t GetDllVersion(std::string_view moduleName)
{
    qx::Library lib = qx::Library::load(moduleName);
    if (!lib)
        return 0;
    if (auto fn = lib.function<QxDllGetVersionFn>("DllGetVersion")) {
        QxDllVersionInfo info{};
        // By the DllGetVersion convention the caller states the size of the structure before the
        // call.
        info.cbSize = sizeof info;
        // Major goes into the high 16 bits and minor into the low ones: 5 and 80 give 0x00050050.
        if (fn(&info) >= 0)
            return (info.dwMajorVersion << 16) | (info.dwMinorVersion & 0xFFFF);
    }
    // Reached when DllGetVersion is absent or reports a failure. Both functions are called while
    // `lib` is still in scope, as the code they point to belongs to it.
    if (auto fileVersion = lib.function<QxFileVersionFn>(kQxFileVersionSymbol))
        if (const std::uint16_t* v = fileVersion())
            return (static_cast<std::uint32_t>(v[0]) << 16) | v[1];
    return 0;
}

bool GetModuleVersionText(std::string& out, std::string_view moduleName)
{
    qx::Library lib = qx::Library::load(moduleName);
    if (!lib)
        return false;
    const auto fileVersion = lib.function<QxFileVersionFn>(kQxFileVersionSymbol);
    const std::uint16_t* v = fileVersion ? fileVersion() : nullptr;
    if (!v)
        return false;
    // Written only on success, so the caller's text survives a failure. The numbers 3, 5 and 12
    // give "3.05.12".
    out = qx::format("%d.%02d.%02d", v[0], v[1], v[2]);
    return true;
}

std::string_view ProgramFileVersionText() noexcept { return QX_FILE_VERSION_TEXT; }

std::string FormatVersionText(std::string_view fileVersion, bool shortForm, QxEdition edition)
{
    if (fileVersion.empty())
        return {};
    // Split at the commas from the end: patch, build, then "major, minor".
    std::string_view rest = fileVersion;
    // For "3, 1, 204, 0" the patch is "0", the build "204" and the rest "3, 1". Without a comma
    // the whole text counts as the patch.
    std::size_t c = rest.rfind(',');
    const std::string_view patchText = qx::trimBlanks(c == std::string_view::npos ? rest : rest.substr(c + 1));
    rest = c == std::string_view::npos ? std::string_view{} : rest.substr(0, c);
    c = rest.rfind(',');
    const std::string_view buildText = qx::trimBlanks(c == std::string_view::npos ? rest : rest.substr(c + 1));
    rest = c == std::string_view::npos ? std::string_view{} : rest.substr(0, c);
    std::string majorMinor;
    // Blanks go and commas become points, so "3, 1" and "3.1" both end up as "3.1".
    for (char ch : rest) {
        if (ch == ' ')
            continue;
        majorMinor += ch == ',' ? '.' : ch;
    }
    const std::int32_t major = qx::parseLeadingInt32(majorMinor);
    const std::size_t dot = majorMinor.find('.');
    std::int32_t minor =
        dot == std::string::npos ? 0 : qx::parseLeadingInt32(std::string_view(majorMinor).substr(dot + 1));
    std::int32_t patch = qx::parseLeadingInt32(patchText);

    std::string beta;
    // An odd minor or patch number marks a beta, which is shown under the next even number. Only
    // one of them is raised, the minor first: 3.01 with patch 0 appears as "3.02" with the beta
    // mark.
    if ((minor & 1) || (patch & 1)) {
        beta = " (Beta) ";
        if (minor & 1)
            ++minor;
        else
            ++patch;
    }
    const std::string version = qx::format("%d.%02d", major, minor);
    // Uses the patch number after it was raised, so patch 1 is shown as 2. Patch 0 leaves a single
    // space in place of the patch text.
    std::string patchPart =
        patch != 0 ? qx::format(qxres::loadString(IDS_VERSION_PATCH_FORMAT), patch) : std::string(" ");
    patchPart += beta;

    const char* editionWord = qxres::loadString(edition == QxEdition::AdvancedDemo ? IDS_EDITION_ADVANCED_DEMO
                                                : edition == QxEdition::Demo       ? IDS_EDITION_DEMO
                                                                                   : IDS_EDITION_PROFESSIONAL);
    const char* programName = qxres::loadString(IDS_PROGRAM_NAME);
    if (shortForm)
        return qx::format(qxres::loadString(IDS_VERSION_SHORT_FORMAT), programName, editionWord, version, patchPart);
    return qx::format(qxres::loadString(IDS_VERSION_LONG_FORMAT), programName, editionWord, version, patchPart,
                      buildText);
}

std::string QxFolderPreference(std::string_view folder)
{
    std::string out(folder);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::filesystem::path QxResolveFolder(std::string_view folder)
{
    std::error_code ec;
    // With the error code a failure does not throw; it leaves an empty path, and a relative folder
    // then stays relative.
    const std::filesystem::path work = std::filesystem::current_path(ec);
    const std::filesystem::path given(QxFolderPreference(folder));
    if (given.empty())
        return work;
    // Normalises the text only: the folder need not exist, and symbolic links are not followed.
    return (given.is_absolute() ? given : work / given).lexically_normal();
}

std::string FormatVersionText(bool shortForm, QxEdition edition)
{
    return FormatVersionText(ProgramFileVersionText(), shortForm, edition);
}

// ---------------------------------------------------------------------------
// Files and folders
// ---------------------------------------------------------------------------

void SetHelperMessageSink(QxMessageSink sink)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

void QxTellUser(std::int32_t stringId, const std::string& text) { tellUser(stringId, text); }

// Puts this object on top of the thread's chain and remembers the one below. Deferrals must
// therefore end in reverse order, on the thread that made them.
QxDeferredTelling::QxDeferredTelling() : m_outer(std::exchange(t_deferred, this)) {}

QxDeferredTelling::~QxDeferredTelling()
{
    // The outer deferral must be back in place before the loop. The kept texts then move out one
    // level, or reach the sink when this was the outermost; otherwise they would be handed to this
    // object again while its list is being walked.
    t_deferred = m_outer;
    for (const auto& [id, text] : m_told)
        QxTellUser(id, text);
}

namespace {
// A path given in double quotes: the text after the first quote up to the
// last one, or the rest when there is no closing quote.
std::string_view unquotePath(std::string_view path)
{
    if (path.empty() || path.front() != '"')
        return path;
    path.remove_prefix(1);
    const std::size_t last = path.rfind('"');
    return last == std::string_view::npos ? path : path.substr(0, last);
}
}  // namespace

// Gives 1, 2, 3 or 40 for the version text at the start of the file. 0 means failure, and the user
// has been told by then.
std::int32_t GetSignalFileVersion(std::string_view pathText)
{
    const std::string path(unquotePath(pathText));
    // Opened without blocking; a FIFO or a device is no signal file.
    qx::OpenStatus status = qx::OpenStatus::Failed;
    const int fd = qx::openRegularFile(std::filesystem::path(path), &status);
    const auto notSignal = [&path] {
        tellUser(IDS_NOT_A_SIGNAL_FILE, qx::format(qxres::loadString(IDS_NOT_A_SIGNAL_FILE), path));
        return 0;
    };
    if (fd < 0) {
        if (status == qx::OpenStatus::NotRegular)
            return notSignal();
        std::string text = qxres::loadString(IDS_CANNOT_OPEN_FILE);
        // Replaced by hand and only once, so a "%1" inside the path itself stays as it is.
        if (const std::size_t at = text.find("%1"); at != std::string::npos)
            text.replace(at, 2, path);
        tellUser(IDS_CANNOT_OPEN_FILE, text);
        return 0;
    }
    char bytes[14] = {};
    std::size_t got = 0;
    // A read may deliver fewer bytes than asked for or be interrupted by a signal, so it repeats
    // until the field is full, the file ends or an error occurs.
    while (got < sizeof bytes) {
        const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // A file too short for the whole field is rejected, even if its few bytes look like a version.
    if (got < sizeof bytes)
        return notSignal();
    // The version field is 14 bytes; its text ends at the first zero byte or
    // at the end of the field.
    std::size_t n = 0;
    // The whole text up to the zero byte is compared, so "Qx V.2.00" followed by a blank does not
    // match.
    while (n < sizeof bytes && bytes[n] != '\0')
        ++n;
    const std::string_view version(bytes, n);
    static constexpr std::string_view kGen2[] = {"Qx V.2.00", "Qx V.2.05", "Qx V.2.10", "Qx V.2.15", "Qx V.2.20",
                                                 "Qx V.2.25", "Qx V.2.50", "Qx V.2.60", "Qx V.2.65", "Qx V.2.70",
                                                 "Qx V.2.75", "Qx V.2.80", "Qx V.2.85", "Qx V.2.95"};
    if (version == "Qx V.1.20")
        return 1;
    for (std::string_view v : kGen2)
        if (version == v)
            return 2;
    if (version == "Qx V.3.00")
        return 3;
    if (version == "Qx Win V 1.00" || version == "Qx Win V.1.00")
        return 40;
    return notSignal();
}

void SetDeepMemoryBufferBytes(std::uint64_t bytes) noexcept { g_bufferBytes.store(bytes); }

std::uint64_t DeepMemoryBufferBytes() noexcept { return g_bufferBytes.load(); }

namespace {
// The signal-buffer library fills the class table when it is loaded; a
// process that has not loaded it yet loads it once, from the program's
// library folder, and keeps it.
bool loadBufferLibrary()
{
    static std::mutex mutex;
    static qx::Library* library = new qx::Library();  // never unloaded
    std::lock_guard lock(mutex);
    // Loads only while nothing is open, so a failed attempt is repeated on the next call. The
    // mutex keeps two threads from loading at once.
    if (!*library)
        *library = qx::Library::load("bufcore");
    return library->isOpen();
}
}  // namespace

std::int32_t ProbePreTriggerSamples(double start, double finish, std::int32_t size) noexcept
{
    if (size <= 0)
        return 0;
    // A damaged header with Finish = Start (or times that are no numbers)
    // gives no pre-trigger part instead of a division by zero.
    const double span = finish - start;
    double p = 0.0;
    // The share of the samples that lies before time zero: start -0.25, finish 0.75 and size 1000
    // give 250.
    if (span != 0.0 && std::isfinite(span) && std::isfinite(start))
        p = std::trunc(-(start * size) / span);
    // Written as a negation so that NaN ends here too, along with a start at or after zero.
    if (!(p > 0.0))
        return 0;
    // Clamped before the cast, which would be undefined for a value out of range. Start -2, finish
    // -1 and size 100 give 200, cut to 100.
    if (p > size)
        return size;
    return static_cast<std::int32_t>(p);
}

bool ProbeSignalFile(std::string_view path, std::int32_t& records, std::int32_t& pre, std::int32_t& post,
                     std::uint64_t bufferBytes)
{
    // Cleared first, so a failure to read the header leaves zeros. False together with counts
    // above zero means that the data is larger than the buffer.
    records = pre = post = 0;
    ITarnBuffer* buffer = nullptr;
    HRESULT created = CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer,
                                       reinterpret_cast<void**>(&buffer));
    // Only an unregistered class is worth a second attempt, since loading the library is what
    // fills the class table.
    if (created == REGDB_E_CLASSNOTREG && loadBufferLibrary())
        created = CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer,
                                   reinterpret_cast<void**>(&buffer));
    if (FAILED(created) || !buffer)
        return false;
    BufferDesc desc;
    const qx::Bstr name = qx::Bstr::fromUtf8(unquotePath(path));
    const HRESULT hr = buffer->GetBufferDescFromHeader(name.get(), &desc);
    // Released before the result is checked, so that both ways out give the object back.
    buffer->Release();
    if (FAILED(hr))
        return false;

    // The header comes from a file, so negative counts are taken as zero before they enter the
    // unsigned product below.
    const std::int32_t size = desc.Size > 0 ? desc.Size : 0;
    records = desc.Records > 0 ? desc.Records : 0;
    pre = ProbePreTriggerSamples(desc.Start, desc.Finish, size);
    post = size - pre;
    // Four bytes for each sample of each record. Even two counts of 2^31 - 1 stay just below 2^64,
    // so the product cannot wrap; 1000 samples in 100 records need 400000 bytes.
    const std::uint64_t bytes = static_cast<std::uint64_t>(size) * static_cast<std::uint64_t>(records) * 4u;
    return bytes <= bufferBytes;
}

bool ProbeSignalFile(std::string_view path, std::int32_t& records, std::int32_t& pre, std::int32_t& post)
{
    return ProbeSignalFile(path, records, pre, post, DeepMemoryBufferBytes());
}

std::int32_t GetFreeFileSlots(std::string_view folder)
{
    const std::string name(folder.empty() ? std::string_view(".") : folder);
    DIR* dir = ::opendir(name.c_str());
    // A folder that cannot be opened counts as having every slot free.
    if (!dir)
        return 16000;
    std::int64_t count = 0;
    // "." and ".." are counted when readdir reports them, so a folder that looks empty usually
    // gives 15998. An overfull folder gives a negative result.
    while (::readdir(dir))
        ++count;
    ::closedir(dir);
    const std::int64_t freeSlots = 16000 - count;
    return static_cast<std::int32_t>(freeSlots < INT32_MIN ? INT32_MIN : freeSlots);
}

std::int64_t GetDiskFreeSpace64(std::string_view path)
{
    const std::string name(path.empty() ? std::string_view(".") : path);
    struct statvfs st {};
    // -1 marks a failed query and stays distinct from 0, a full disk.
    if (::statvfs(name.c_str(), &st) != 0)
        return -1;
    // f_bavail is the space open to unprivileged users, counted in units of f_frsize. The product
    // is taken in 128 bits so that it can be clamped instead of wrapping.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
    return bytes > static_cast<unsigned __int128>(kI64Max) ? kI64Max : static_cast<std::int64_t>(bytes);
}

std::string NormalizePath(std::string_view text)
{
    const std::string_view t = qx::trimBlanks(text);
    if (t.empty())
        return {};
    std::string s(t);
    for (char& ch : s)
        if (ch == '\\')
            ch = '/';
    const bool absolute = s.front() == '/';

    // Split into components; empty ones ("//", trailing '/') vanish.
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= s.size()) {
        const std::size_t slash = s.find('/', pos);
        const std::size_t end = slash == std::string::npos ? s.size() : slash;
        if (end > pos)
            parts.emplace_back(s.substr(pos, end - pos));
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }

    std::vector<std::string> out;
    bool outAbsolute = absolute;
    // A leading "." or ".." is taken from the current folder.
    if (!absolute && !parts.empty() && (parts.front() == "." || parts.front() == "..")) {
        // Only a leading "." or ".." brings in the current folder; "a/b" stays relative. In "/w/p"
        // the text "../q" starts from w and p, loses p and ends as "/w/q".
        std::error_code ec;
        const std::string cwd = std::filesystem::current_path(ec).string();
        // If the current folder cannot be read the path stays relative, and its leading ".." is
        // kept below.
        if (!ec && !cwd.empty()) {
            outAbsolute = cwd.front() == '/';
            std::size_t p = 0;
            while (p < cwd.size()) {
                const std::size_t sl = cwd.find('/', p);
                const std::size_t e = sl == std::string::npos ? cwd.size() : sl;
                if (e > p)
                    out.emplace_back(cwd.substr(p, e - p));
                if (sl == std::string::npos)
                    break;
                p = sl + 1;
            }
        }
    }
    for (std::string& part : parts) {
        if (part == ".")
            continue;
        if (part == "..") {
            // Only a real name is taken back. In a relative path "../.." keeps both steps, because
            // the second must not cancel the first. This works on the text, without regard to
            // symbolic links.
            if (!out.empty() && out.back() != "..")
                out.pop_back();
            else if (!outAbsolute)
                out.emplace_back("..");
            continue;  // above the root stays the root
        }
        out.push_back(std::move(part));
    }
    std::string result = outAbsolute ? "/" : "";
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i)
            result += '/';
        result += out[i];
    }
    // A relative path that cancels itself out, such as "a/..", means the current folder and must
    // not look like the empty result for blank input.
    if (result.empty())
        result = ".";
    return result;
}

bool CreateDirectoryPath(std::string& path, bool& created)
{
    created = false;
    const std::string dir = NormalizePath(path);
    // `path` is output from here on: empty on failure, the normalised folder with a closing '/' on
    // success. `created` becomes true only when the last level was made by this call.
    path.clear();
    if (dir.empty())
        return false;

    const auto isDirectory = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    bool ok = false;
    // The common case needs a single call; the levels are walked only when a parent is missing.
    if (::mkdir(dir.c_str(), 0777) == 0) {
        ok = created = true;
    } else if (errno == EEXIST) {
        ok = isDirectory(dir);  // a file of that name is not a folder
    } else if (errno == ENOENT) {
        // Create every missing level, from the shortest to the whole path;
        // levels that cannot be made are passed over, the last one decides.
        std::vector<std::string> levels;
        std::string p = dir;
        // For "/a/b/c" this collects "/a/b/c", "/a/b" and "/a", and the loop below goes through
        // them backwards.
        while (p.size() > 1) {
            levels.push_back(p);
            const std::size_t slash = p.rfind('/');
            if (slash == std::string::npos || slash == 0)
                break;
            p.resize(slash);
        }
        for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
            if (::mkdir(it->c_str(), 0777) == 0) {
                // The base of the reverse iteration is reached only at the whole path, so
                // intermediate levels do not affect the result.
                if (std::next(it) == levels.rend())
                    ok = created = true;
            } else if (std::next(it) == levels.rend() && errno == EEXIST) {
                ok = isDirectory(*it);
            }
        }
    }
    if (!ok)
        return false;
    path = dir;
    // The root already ends in '/', so it does not get a second one.
    if (path.back() != '/')
        path += '/';
    return true;
}

bool CreateDirectoryPath(const std::string& path)
{
    // A copy, because the other overload rewrites its argument.
    std::string p = path;
    bool created = false;
    return CreateDirectoryPath(p, created);
}

void ShortenPath(std::string& text, std::int32_t limitIn, bool keepName)
{
    const std::size_t limit = limitIn < 0 ? 0 : static_cast<std::size_t>(limitIn);
    const std::size_t len = text.size();
    if (len <= limit)
        return;
    const std::size_t lastSlash = text.rfind('/');
    const std::string name = lastSlash == std::string::npos ? text : text.substr(lastSlash + 1);
    // When the name alone is too long, keepName decides between going over the limit and returning
    // nothing.
    if (name.size() > limit) {
        text = keepName ? name : std::string();
        return;
    }
    // The kept head is the first folder ("/one"), when the folder part is
    // longer than three characters.
    std::string head;
    const std::size_t folderLen = lastSlash == std::string::npos ? 0 : lastSlash;
    if (folderLen > 3) {
        const std::size_t from = text.front() == '/' ? 1 : 0;
        const std::size_t next = text.find('/', from);
        if (next != std::string::npos && next < lastSlash)
            head = text.substr(0, next);
    }
    // The 5 is "/..." plus the slash before the name. Past this check the shortest form fits, so
    // the loop below stops at the last slash at the latest.
    if (head.size() + name.size() + 5 > limit) {
        text = name;
        return;
    }
    std::size_t tail = head.size();
    // Moves the tail one folder on until the result fits. "/one/two/three/file.txt" has 23
    // characters; with limit 20 the tail moves from 4 over 8 to 14, giving "/one/.../file.txt"
    // with 17.
    while (tail != std::string::npos && (len - tail) + head.size() + 4 > limit)
        tail = text.find('/', tail + 1);
    if (tail == std::string::npos)
        tail = lastSlash;
    text = head + "/..." + text.substr(tail);
}

bool ReallocPages(qx::PageBlock& block, std::size_t size)
{
    // The old pages go before the new ones are requested, so both are not held at once. Nothing is
    // copied, and after a failed allocation the old contents are gone too.
    block.release();
    block = qx::PageBlock::allocate(size);
    return !block.empty();
}
