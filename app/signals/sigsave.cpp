/*
 * Writes .sig files whose samples come straight from card memory, and names the numbered folders
 * and files of a split save. BuildSignalFileHeader fills a header from the driver record; each of
 * the three card writers takes a copy, sets the geometry fields and streams header and samples
 * through a CardFileWriter. The header's channel_mode decides between one contiguous run and two
 * halves, so it must be set before the range and record writers run. A failed transfer, a failed
 * write or a Cancel makes Commit discard the file. The split names share a base-folder cache that
 * the caller holds.
 */
#include "app/signals/sigsave.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>
#include <vector>

#include "app/core/helpers.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "components/buffers/sigfile_writer.h"
#include "hardware/capabilities/boardcap.h"
#include "platform/file/atomicfile.h"

namespace sig = bufcore::sig;

namespace {

constexpr std::int64_t kRangeChunk = 614400;
constexpr std::int64_t kAllRecordsChunk = 0x100000;

// Bytes per stored sample of a record: (bits + 7) / 8, at least 1.
int BytesPerSample(const tarn_driver_info_type& record) { return std::max(1, (int(record.sample_bits) + 7) / 8); }

std::int64_t RoundUp(std::int64_t v, std::int64_t step) { return (v + step - 1) / step * step; }

// Folds a negative value into 0 to m - 1: Mod(-50, 1000) is 950, where % alone gives -50. An m of
// 0 or less gives 0 instead of a division by zero.
std::int64_t Mod(std::int64_t v, std::int64_t m) { return m > 0 ? ((v % m) + m) % m : 0; }

void CopyText(char* field, std::size_t width, const std::string& text)
{
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

// One streamed file: the transfer buffer, the atomic file and the user's
// Cancel. Nothing reaches the target until Commit succeeds.
class CardFileWriter {
public:
    CardFileWriter(const std::string& fileName, std::int64_t bufferSamples, int bytesPerSample,
                   const QxCardWriteSource& source)
        : m_name(sig::signalFileName(fileName)),
          m_file(m_name),
          m_noReplace(source.noReplace),
          m_failure(source.failure),
          m_told(source.told)
    {
        // Room for the samples asked for plus the driver's four extra, in
        // 16-bit words whatever the sample width.
        const std::size_t words = std::size_t(bufferSamples + 4) * std::size_t(std::max(bytesPerSample, 2)) / 2 + 2;
        try {
            m_buffer.assign(words, 0);
        } catch (const std::bad_alloc&) {
            m_buffer.clear();
        }
        if (m_buffer.empty()) {
            Tell("Cannot get access to memory.  Cancelling this save procedure.");
            m_ok = false;
        } else if (!m_file.isOpen()) {
            Tell("Failed to create the file:\n" + m_name + ": " + m_file.error());
            m_ok = false;
        }
    }

    bool ok() const { return m_ok; }
    std::int16_t* buffer() { return m_buffer.data(); }
    std::size_t bufferBytes() const { return m_buffer.size() * sizeof(std::int16_t); }

    bool Write(const void* data, std::size_t bytes)
    {
        if (m_ok && bytes && !m_file.write(data, bytes))
            Fail();
        return m_ok;
    }
    bool WriteHeader(const sig::disk_file_header& header)
    {
        const sig::HeaderBytes bytes = sig::encodeHeader(header);
        return Write(bytes.data(), bytes.size());
    }
    bool WriteZeros(std::int64_t bytes)
    {
        static const std::vector<char> zeros(65536, 0);
        while (m_ok && bytes > 0) {
            const std::size_t n = std::size_t(std::min<std::int64_t>(bytes, std::int64_t(zeros.size())));
            Write(zeros.data(), n);
            bytes -= std::int64_t(n);
        }
        return m_ok;
    }
    // Writes `bytes` starting at `first` when that lies inside the buffer.
    bool WriteFromBuffer(const void* first, std::size_t bytes)
    {
        // The transfer returns a pointer of its own, so the whole span is checked against the
        // buffer before it is read; a null or outside pointer ends the save.
        const auto* begin = reinterpret_cast<const char*>(m_buffer.data());
        const auto* at = static_cast<const char*>(first);
        if (!first || at < begin || at + bytes > begin + bufferBytes()) {
            m_ok = false;
            return false;
        }
        return Write(at, bytes);
    }
    // A failed transfer or a Cancel: the file is never written.
    void Abandon() { m_ok = false; }

    bool Commit()
    {
        // The writers return Commit() on their failure paths too, once this object exists, and
        // that is what discards the partial file.
        if (!m_ok) {
            m_file.discard();
            return false;
        }
        if (!(m_noReplace ? m_file.commitNoReplace() : m_file.commit())) {
            Fail();
            return false;
        }
        return true;
    }

private:
    void Fail()
    {
        if (m_ok)
            Tell("Failed to write the file:\n" + m_name + ": " + m_file.error());
        m_ok = false;
    }
    // The user is told, unless the caller (AutoSave) takes the failure.
    void Tell(const std::string& text)
    {
        if (m_told)
            *m_told = true;
        if (m_failure)
            *m_failure = m_file.error().empty() ? text : m_file.error();
        else
            QxTellUser(0, text);
    }

    // Declared before m_file, which is constructed from it; members are built in declaration
    // order.
    const std::string m_name;
    qx::AtomicFile m_file;
    const bool m_noReplace;
    std::string* const m_failure;
    bool* const m_told;
    std::vector<std::int16_t> m_buffer;
    bool m_ok = true;
};

bool StepProgress(IQxWaitDialog* progress, std::int64_t percent)
{
    if (!progress)
        return true;
    progress->SetPercent(static_cast<std::int32_t>(std::clamp<std::int64_t>(percent, 0, 100)));
    return progress->PumpMessages();
}

// The streaming loops shared by the range and record writers. `base` is
// the card address of the first sample; `wrap` takes addresses modulo the
// channel memory.
bool StreamSamples(CardFileWriter& out, const QxCardWriteSource& src, std::int64_t base, bool oddTrigger,
                   std::int64_t n, bool wrap, bool demuxed, std::int64_t padBytesPerHalf, bool fromReturnedAddress,
                   IQxWaitDialog* progress)
{
    const int b = BytesPerSample(src.record);
    const std::int64_t memory = std::int64_t(src.record.depth);
    // At least 1, so a chunkLimit of 0 still advances the loops, and at most kRangeChunk, which
    // with the 4 extra samples is what the buffer was sized for.
    const std::int64_t cap = std::max<std::int64_t>(1, std::min<std::int64_t>(src.chunkLimit, kRangeChunk));
    const auto address = [&](std::int64_t a) -> std::uint32_t {
        return static_cast<std::uint32_t>(wrap ? Mod(a, memory) : a);
    };
    if (demuxed) {
        for (std::int64_t u = 0; u < n;) {
            const std::int64_t k = std::min(n - u, cap);
            std::int16_t* got = src.memory->TransferBuffer2(address(base + u), std::int16_t(src.channel), out.buffer(),
                                                            std::uint32_t(k + 4));
            // Four samples more than needed are requested but only k are written.
            // WriteRecordFromCard has them taken from the returned address, WriteRangeFromCard
            // from the start of the buffer.
            if (!got || !out.WriteFromBuffer(fromReturnedAddress ? got : out.buffer(), std::size_t(k * b)))
                return false;
            u += k;
            if (!StepProgress(progress, u * 100 / n))
                return false;
        }
        return true;
    }
    // Interleaved memory: the two halves, one after the other.
    for (int pass = 0; pass < 2; ++pass) {
        // The driver call numbers the halves from 1. An even trigger sends half 1 and then 2, an
        // odd one half 2 and then 1.
        const std::int16_t half = std::int16_t(1 + (int(oddTrigger) ^ pass));
        // An odd n rounds up, so both halves have the same length: n = 5 gives 3 samples each. In
        // the loop u counts card addresses, two for each sample of a half, while remaining counts
        // the samples themselves.
        std::int64_t remaining = (n + 1) / 2;
        for (std::int64_t u = 0; u < n && remaining > 0;) {
            const std::int64_t k = std::min(remaining, cap);
            std::int16_t* got =
                src.memory->TransferBuffer2(address(base + u), half, out.buffer(), std::uint32_t(k + 4));
            if (!got || !out.WriteFromBuffer(got, std::size_t(k * b)))
                return false;
            u += 2 * k;
            remaining -= k;
            // Each half takes about half of the bar: the first runs up to 50, the second from 49
            // to 99.
            if (!StepProgress(progress, std::min(u, n) * 100 / (2 * n) + (pass ? 49 : 0)))
                return false;
        }
        // Zeros follow each half, not just the last, so the second half starts at a rounded offset
        // behind the header.
        if (padBytesPerHalf > 0 && !out.WriteZeros(padBytesPerHalf))
            return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
std::string QxFormatChannelConversion(const std::string& text, std::int32_t number)
{
    // The text is searched, never used as a format, so other percent signs stay as they are. Only
    // the first %02d is replaced: AS%02d with 3 gives AS03.
    const std::size_t at = text.find("%02d");
    if (at == std::string::npos)
        return text;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", number);
    return text.substr(0, at) + digits + text.substr(at + 4);
}

void QxSplitFileSaveParam::FormatForChannel(std::int32_t channel)
{
    // The conversions are replaced in place, so the number sticks: a second call with another
    // channel finds no %02d where a text had just one. Formatting for several channels needs a
    // fresh copy of the parameters each time.
    filePrefix = QxFormatChannelConversion(filePrefix, channel);
    directoryPrefix = QxFormatChannelConversion(directoryPrefix, channel);
    baseFolder = QxFormatChannelConversion(baseFolder, channel);
}

// ---------------------------------------------------------------------------
std::int16_t QxHeaderGainCode(const QxBufferDescriptor& d)
{
    // Scales half the span down by tens until it is at most 998001, gathering the factor in m,
    // then looks up m times the low word of impedCoupling. A span of 20000000 has the half
    // 10000000, which takes two steps (m = 100); with a low word of 1 the product is 100 and the
    // code 4.
    std::int64_t half = std::llround(double(d.inputSpan) / 2.0);
    std::int64_t m = 1;
    while (half > 998001) {
        half /= 10;
        m *= 10;
    }
    const std::int64_t product = m * std::int64_t(d.impedCoupling & 0xFFFFu);
    static constexpr std::int64_t kProducts[] = {1, 10, 20, 50, 100, 200, 500, 1000};
    for (std::int16_t code = 0; code < 8; ++code)
        if (kProducts[code] == product)
            return code;
    // A product outside the table is stored negated instead of as a code from 0 to 7: 40 gives
    // -40.
    return static_cast<std::int16_t>(-product);
}

std::uint16_t QxCardHeaderFlags(const tarn_driver_info_type& r)
{
    // The bits add up independently, the last two only when board_type has the 4 bit: options
    // 0x4000, board_type 4 and version 513 give 8 + 16 + 32 = 56.
    std::uint16_t flags = 0;
    if (r.options & 0x4000)
        flags |= 8;
    if ((r.board_type & 4) && (r.version & 1))
        flags |= 16;
    if ((r.board_type & 4) && r.version >= 512)
        flags |= 32;
    return flags;
}

bool BuildSignalFileHeader(sig::disk_file_header& h, const tarn_driver_info_type& r, const QxBufferDescriptor& d,
                           const std::string& channelName, int channel, const std::string& comment)
{
    h = sig::makeHeader();
    CopyText(h.version.data(), h.version.size(), sig::kWriterVersion);
    CopyText(h.name.data(), h.name.size(), channelName);
    CopyText(h.comment.data(), h.comment.size(), comment.empty() ? std::string(kQxDefaultSignalComment) : comment);
    h.marker = sig::kHeaderMarker;
    h.rate_index = 47;
    // 2 stands for one contiguous run of the channel, 1 for the two halves; the range and record
    // writers choose their transfer path and padding from this field.
    h.channel_mode = IsBufferDemuxed(r.board_type, r.options, r.version, r.mode) ? 2 : 1;
    h.depth = static_cast<std::int32_t>(r.trigger_depth);
    h.trigger1 = static_cast<std::int16_t>(r.trigger_slope);
    h.trigger2 = static_cast<std::int16_t>(r.trigger_source);
    h.trigger3 = static_cast<std::int16_t>(r.trigger_level);
    // Left at 0 here: each writer works out the number of samples itself and sets it together with
    // the addresses.
    h.memory_size = 0;
    h.range_code = static_cast<std::int16_t>(channel == 2 ? r.chan2_range : r.chan1_range);
    h.coupling_code = static_cast<std::int16_t>(channel == 2 ? r.chan2_coupling : r.chan1_coupling);
    h.datetime_low = static_cast<std::uint16_t>(d.dateTime & 0xFFFFu);
    h.datetime_high = static_cast<std::uint16_t>(d.dateTime >> 16);
    h.card_setting1 = static_cast<std::int16_t>(r.ext_coupling);
    h.card_setting2 = static_cast<std::int16_t>(r.ext_gain);
    h.probe_code = QxHeaderGainCode(d);
    h.board_type = r.board_type;
    h.sample_width = static_cast<std::int16_t>((r.sample_bits + 7) / 8 - 1);
    h.record_layout = r.multiple_record ? 1 : 0;
    h.sample_offset = r.sample_offset;
    h.code_scale = static_cast<std::int16_t>(r.sample_resolution);
    h.sample_bits = static_cast<std::int16_t>(r.sample_bits);
    h.impedance_code = static_cast<std::int16_t>(r.chan1_range_bit);
    h.reserved357 = static_cast<std::int16_t>(r.chan2_range_bit);
    h.sample_interval = static_cast<float>(double(d.samplePeriod) * 0.001);
    h.sample_rate = h.sample_interval != 0.0f ? 1.0f / h.sample_interval : 0.0f;
    h.board_options = r.version;
    h.record_flags = r.options;
    return true;
}

std::string QxFormatSaveSize(std::uint64_t bytes)
{
    char text[32];
    // Shifts cut off the remainder, so 1536 bytes read as 1 k. The text ends in a unit letter or a
    // space because the progress text appends the B.
    if (bytes >= (std::uint64_t(1) << 30))
        std::snprintf(text, sizeof text, "%llu G", static_cast<unsigned long long>(bytes >> 30));
    else if (bytes >= (std::uint64_t(1) << 20))
        std::snprintf(text, sizeof text, "%llu M", static_cast<unsigned long long>(bytes >> 20));
    else if (bytes >= (std::uint64_t(1) << 10))
        std::snprintf(text, sizeof text, "%llu k", static_cast<unsigned long long>(bytes >> 10));
    else
        std::snprintf(text, sizeof text, "%llu ", static_cast<unsigned long long>(bytes));
    return text;
}

// ---------------------------------------------------------------------------
bool WriteRangeFromCard(std::int64_t n, std::int64_t first, const std::string& fileName, const QxCardWriteSource& src,
                        sig::disk_file_header h, IQxWaitDialog* progress)
{
    if (!src.memory)
        return false;
    h.record_layout = 0;
    const int b = BytesPerSample(src.record);
    std::uint32_t trigger = 0, start = 0, end = 0;
    if (!src.memory->CalculateAddresses(std::int16_t(src.channel), std::uint32_t(src.record.mode) | src.flags,
                                        src.periodNs, &trigger, &start, &end))
        return false;
    const std::int64_t memory = std::int64_t(src.record.depth);
    if (memory <= 0)
        return false;
    // Both ends count. When the recorded stretch runs over the end of memory it has two pieces:
    // memory 1000, start 900 and end 99 give 1000 - 900 + 1 + 99 = 200 samples.
    const std::int64_t available =
        start < end ? std::int64_t(end) - start + 1 : memory - std::int64_t(start) + 1 + std::int64_t(end);
    const std::int64_t requested = n;
    n = std::min(n, available);
    // The distance from trigger to end around the ring: with memory 1000, trigger 950 and end 99
    // it is 149. A request of 300 samples from first = -50 goes past that and is cut to 149 + 50 =
    // 199.
    const std::int64_t post = Mod(memory - std::int64_t(trigger) + std::int64_t(end), memory);
    if (first + requested > post)
        n = post - first;
    // Nothing is left when, for example, first lies at or beyond post. No file has been opened
    // yet, so returning here leaves none behind.
    if (n <= 0)
        return false;

    const bool demuxed = h.channel_mode == 2;
    // Counted in bytes, each half rounded on its own: n = 5000 with 2-byte samples has 5000 bytes
    // a half, rounded to 8192, so used is 16384 and each half gets 3192 zero bytes. A demuxed file
    // gets no zeros.
    std::int64_t used = 0;
    if (h.channel_mode == 2)
        used = RoundUp(n * b, 4096);
    else if (h.channel_mode == 1)
        used = RoundUp(((n + 1) / 2) * b, 4096) * 2;
    const std::int64_t padded = RoundUp(used, 8192);

    h.memory_size = static_cast<std::int32_t>(n);
    h.pretrigger_depth = 0;
    h.start_address = 0;
    // File positions count from the first sample written, so first = -50 puts the trigger at 50;
    // with n = 199, depth is then the 149 samples from the trigger on.
    h.trigger_address = static_cast<std::int32_t>(-first);
    h.end_address = static_cast<std::int32_t>(n - 1);
    h.depth = static_cast<std::int32_t>(std::max<std::int64_t>(0, n + first));

    CardFileWriter out(fileName, kRangeChunk, b, src);
    if (!out.ok())
        return out.Commit();
    if (progress)
        progress->SetText("Click 'Cancel' to abort this " + QxFormatSaveSize(std::uint64_t(padded) + 512) +
                          "B file save.");
    if (out.WriteHeader(h)) {
        const std::int64_t pad = padded / 2 - ((n + 1) / 2) * b;
        if (!StreamSamples(out, src, std::int64_t(trigger) + first, (trigger & 1) != 0, n, true, demuxed,
                           demuxed ? 0 : pad, false, progress))
            out.Abandon();
    }
    return out.Commit();
}

bool WriteRecordFromCard(std::int32_t recordNumber, const std::string& fileName, const QxCardWriteSource& src,
                         sig::disk_file_header h, IQxWaitDialog* progress)
{
    if (!src.memory || !src.triggerAddress)
        return false;
    h.record_layout = 0;
    const int b = BytesPerSample(src.record);
    const std::int64_t d = src.recordDepth;
    if (d <= 0)
        return false;
    const std::int64_t trigger = src.triggerAddress(recordNumber);
    if (trigger < 0)
        return false;
    h.memory_size = static_cast<std::int32_t>(d);
    h.start_address = 0;
    h.depth = static_cast<std::int32_t>(d - src.usablePre);
    // With a record depth of 1000 and a usablePre of 100 the trigger sits at 100, and h.depth
    // holds the other 900 samples.
    h.trigger_address = src.usablePre;
    h.pretrigger_depth = 0;
    h.end_address = static_cast<std::int32_t>(d - 1);
    const bool demuxed = h.channel_mode == 2;
    // Counted in samples, unlike in WriteRangeFromCard; bytes come in only where pad is multiplied
    // by b. For d = 5000 in two halves used is 16384, so with 2-byte samples pad is (8192 - 2500)
    // * 2 = 11384 bytes per half.
    std::int64_t used = 0;
    if (h.channel_mode == 2)
        used = RoundUp(d, 4096);
    else if (h.channel_mode == 1)
        used = RoundUp(d, 4096) * 2;
    const std::int64_t padded = RoundUp(used, 8192);

    CardFileWriter out(fileName, kRangeChunk, b, src);
    if (!out.ok())
        return out.Commit();
    if (out.WriteHeader(h)) {
        const std::int64_t pad = (padded / 2 - (d + 1) / 2) * b;
        if (!StreamSamples(out, src, trigger, (trigger & 1) != 0, d, false, demuxed, demuxed ? 0 : pad, true, progress))
            out.Abandon();
    }
    return out.Commit();
}

bool WriteAllRecordsFromCard(const std::string& fileName, const QxCardWriteSource& src, sig::disk_file_header h,
                             IQxWaitDialog* progress)
{
    if (!src.memory || !src.triggerAddress)
        return false;
    h.record_layout = 1;
    const int b = BytesPerSample(src.record);
    const std::int64_t lastTrigger = src.triggerAddress(std::max(src.records, 1));
    const std::int64_t last = std::min<std::int64_t>(
        lastTrigger + 2 * std::int64_t(src.recordDepthStep) + src.recordDepth, std::int64_t(src.record.depth));
    const std::int64_t total = last + 1;
    if (total <= 0 || lastTrigger < 0)
        return false;
    // Replaces the mode taken from the driver record, since the samples go out here as one run
    // without halves or padding.
    h.channel_mode = 2;
    h.pretrigger_depth = 0;
    h.trigger_address = 0;
    h.start_address = 0;
    h.memory_size = static_cast<std::int32_t>(total);
    h.end_address = static_cast<std::int32_t>(last);
    h.depth = src.recordDepth;

    CardFileWriter out(fileName, kAllRecordsChunk, b, src);
    if (!out.ok())
        return out.Commit();
    if (out.WriteHeader(h)) {
        for (std::int64_t done = 0; done < total;) {
            const std::int64_t k = std::min(total - done, kAllRecordsChunk);
            // The result is a byte offset into the buffer where the samples begin; a negative one
            // counts as a failed transfer.
            const std::int32_t offset = src.memory->TransferBuffer3(std::uint32_t(done), std::int16_t(src.channel),
                                                                    out.buffer(), std::uint32_t(k + 4));
            if (offset < 0 ||
                !out.WriteFromBuffer(reinterpret_cast<const char*>(out.buffer()) + offset, std::size_t(k * b))) {
                out.Abandon();
                break;
            }
            done += k;
            if (!StepProgress(progress, done * 100 / total)) {
                out.Abandon();
                break;
            }
        }
    }
    return out.Commit();
}

// ---------------------------------------------------------------------------
namespace {

// A leading "./" (or ".\") made absolute with the current folder; double
// separators made single; backslashes become the platform's separator.
std::string TidyPath(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.rfind("./", 0) == 0) {
        std::error_code ec;
        const std::string cwd = std::filesystem::current_path(ec).string();
        if (!ec)
            path = cwd + "/" + path.substr(2);
    }
    std::string out;
    out.reserve(path.size());
    for (char c : path)
        if (!(c == '/' && !out.empty() && out.back() == '/'))
            out.push_back(c);
    return out;
}

int DigitsOf(std::int64_t v)
{
    int digits = 1;
    for (v = v < 0 ? -v : v; v >= 10; v /= 10)
        ++digits;
    return digits;
}

}  // namespace

std::string ComposeSplitName(QxSplitName kind, const QxSplitFileSaveParam& p, const std::string& folder,
                             std::int32_t number, std::string* fileNumberText, std::string& lastBase,
                             std::string& lastBaseSep)
{
    std::string result;
    switch (kind) {
        case QxSplitName::Base:
            // lastBase and lastBaseSep belong to the caller and must travel together from call to
            // call: the form with separator is rebuilt only when the base changes.
            if (p.baseFolder != lastBase) {
                lastBase = p.baseFolder;
                lastBaseSep = lastBase;
                if (lastBaseSep.empty() || (lastBaseSep.back() != '/' && lastBaseSep.back() != '\\'))
                    lastBaseSep += '/';
            }
            result = lastBaseSep;
            break;
        case QxSplitName::Folder: {
            char text[32];
            std::snprintf(text, sizeof text, "Folder.%05d", number);
            // Reads lastBaseSep and not p.baseFolder, so a Base call must come first, as
            // CreateSplitFolder does it.
            result = lastBaseSep + text;
            break;
        }
        case QxSplitName::File: {
            // The total sets the width: of 250 files number 7 becomes 007, shown as File 007 of
            // 250. The folder passed in must already end in a separator.
            const int w = DigitsOf(std::max(p.numberOfFiles, 1));
            char n[32], m[32];
            std::snprintf(n, sizeof n, "%0*d", w, number);
            std::snprintf(m, sizeof m, "%0*d", w, p.numberOfFiles);
            if (fileNumberText)
                *fileNumberText = std::string("File ") + n + " of " + m;
            result = folder + p.filePrefix + "-" + n + ".sig";
            break;
        }
    }
    return TidyPath(result);
}

std::string CreateSplitFolder(const QxSplitFileSaveParam& p, std::int32_t number, std::string& lastBase,
                              std::string& lastBaseSep, std::string* reason)
{
    std::error_code ec;
    const std::string base = ComposeSplitName(QxSplitName::Base, p, {}, 0, nullptr, lastBase, lastBaseSep);
    // An error here needs no check of its own: without the base folder the next step fails too and
    // supplies the reason.
    std::filesystem::create_directories(base, ec);
    const std::string sub = ComposeSplitName(QxSplitName::Folder, p, {}, number, nullptr, lastBase, lastBaseSep);
    ec.clear();
    // Only a folder made now is used: one that exists already holds an
    // earlier series (of this base and prefix), which is never replaced.
    const bool made = std::filesystem::create_directory(sub, ec);
    std::error_code st;
    if (made && std::filesystem::is_directory(sub, st))
        return sub + "/";
    if (reason) {
        // Looks at the disk before ec, because create_directory returns false without an error for
        // a folder that exists already.
        if (std::filesystem::is_directory(sub, st))
            *reason = "it exists already (an earlier series, which is kept)";
        else if (std::filesystem::exists(sub, st))
            *reason = "a file of that name is in the way";
        else
            *reason = ec ? ec.message() : "the folder cannot be made";
    }
    return {};
}
