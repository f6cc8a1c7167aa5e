/*
 * Turns a buffer snapshot into the bytes of a signal file. buildSaveHeader checks the source,
 * fills the header and picks the stored sample width; planImage adds the check that the data are
 * long enough and works out the sizes. encodeSamples then narrows any run of samples by that plan,
 * so encodeImage can fill one memory block and writeSignalFile can go chunk by chunk with the same
 * result. A plan is only good for the source it was made from, since width and offset depend on
 * it.
 */
#include "components/buffers/sigfile_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "components/buffers/bufnumeric.h"
#include "components/buffers/sigfile_rates.h"
#include "platform/file/atomicfile.h"

namespace bufcore::sig {
namespace {

// NaN becomes 0 and values out of range stick to the nearest limit. The limits are tested before
// the cast because converting an out-of-range double to an integer is undefined.
std::int32_t clampToInt32(double v)
{
    if (!(v == v))
        return 0;
    if (v <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    if (v >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

// Wraps modulo 2^16 where clamp16 saturates: 32768 becomes -32768 here but 32767 there. Header
// fields that are read back unsigned need the wrap.
std::int16_t low16(std::int64_t v)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(v)));
}

std::int16_t clamp16(std::int64_t v)
{
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, INT16_MIN, INT16_MAX));
}

// Bytes per sample of the integer types a signal file stores; 0 for the
// floating types, which it cannot hold.
int bytesOfType(std::int32_t type)
{
    return type == dtFloat || type == dtDouble ? 0 : bufcore::numeric::sampleBytes(type);
}

// Widens sample i of a block of the given type to its 32-bit code.
inline std::int32_t codeAt(const std::uint8_t* block, std::int32_t type, std::size_t i)
{
    switch (type) {
        case 8:
            // Eight-bit samples are stored with a bias of 128: byte 0 is code -128, byte 128 is 0
            // and byte 255 is 127.
            return std::int32_t{block[i]} - 128;
        case 12:
        // Twelve-bit samples take two bytes like 16-bit ones. memcpy is used because the block has
        // no guaranteed alignment.
        case 16: {
            std::int16_t v;
            std::memcpy(&v, block + 2 * i, 2);
            return v;
        }
        default: {
            std::int32_t v;
            std::memcpy(&v, block + 4 * i, 4);
            return v;
        }
    }
}

}  // namespace

std::int32_t triggerIndexFor(double start, double step)
{
    const double x = -(start / step);
    // A zero step or a NaN ends here, before the rounding.
    if (!std::isfinite(x))
        return 0;
    const double nearest = std::round(x);
    // Floating error puts 13 x 50 ns at 12.999999999999998 samples.
    if (std::fabs(x - nearest) <= 1e-6)
        return clampToInt32(nearest);
    // Truncation goes toward zero, so 12.7 samples give 12 and -0.5 gives 0.
    return clampToInt32(std::trunc(x));
}

int storedSampleWidth(std::int32_t sampleBits, double scale)
{
    std::int64_t c = sampleBits;
    // A scale above 1 needs more bits and one of 0.5 or less frees some. With 12 bits, scale 10
    // adds ceil(3.32) = 4 and the 16 bits fit two bytes; scale 20 adds 5 and the 17 bits need
    // four.
    if (std::isfinite(scale) && scale > 0.0)
        c += static_cast<std::int64_t>(std::ceil(std::log2(scale)));
    if (c > 16)
        return 4;
    if (c > 8)
        return 2;
    return 1;
}

// All refusals come before the first write to h, so on false both h and width are as the caller
// left them.
bool buildSaveHeader(const SaveSource& src, disk_file_header& h, int& width)
{
    if (bytesOfType(src.type) == 0)
        return false;
    if (src.size < 1 || src.records < 1)
        return false;
    const double step = (src.finish - src.start) / src.size;
    // Refuses a Finish equal to or before Start; the interval and the rate below both rely on a
    // positive step.
    if (!std::isfinite(step) || !(step > 0.0))
        return false;
    // Multiplied in 64 bits because the result goes into a signed 32-bit header field: 65536
    // records of 32768 samples are 2^31, one too many.
    const std::int64_t total = std::int64_t{src.records} * src.size;
    if (total > INT32_MAX)
        return false;

    const std::int32_t trig = triggerIndexFor(src.start, step);
    const double intervalNs = step * 1e9;
    const int w = storedSampleWidth(src.sampleBits, src.scale);

    h = makeHeader();
    setFieldText(h.name, src.name);
    setFieldText(h.comment, src.comment);
    h.rate_index = static_cast<std::int16_t>(rateIndexFor(intervalNs));
    h.channel_mode = 2;
    // Samples after the trigger: size 1000 with trigger index 13 gives 987. A start after the
    // trigger makes trig negative, so the difference is taken in double and clamped instead of
    // overflowing.
    h.depth = clampToInt32(static_cast<double>(src.size) - trig);
    // TrigConfig is spread over four fields. For 0x000E8002 bit 31 is clear, so trigger1 is 2;
    // trigger2 is 0, trigger3 is 14, and board_type below gets 0x8002.
    h.trigger1 = (src.trigConfig & 0x80000000u) ? 1 : 2;
    h.trigger2 = static_cast<std::int16_t>((src.trigConfig >> 24) & 0x7Fu);
    h.trigger3 = static_cast<std::int16_t>((src.trigConfig >> 16) & 0xFFu);
    h.memory_size = static_cast<std::int32_t>(total);
    const RangeCode range = rangeCodeFor((src.max - src.min) / 2.0);
    h.range_code = range.code;
    h.coupling_code = (src.impedCoupling & 0x10000u) ? 2 : 1;
    h.pretrigger_depth = trig;
    h.start_address = 0;
    h.trigger_address = trig;
    // The last index within one record, whereas memory_size counts the samples of all records.
    h.end_address = src.size - 1;
    h.datetime_low = static_cast<std::uint16_t>(src.dateTime & 0xFFFFu);
    h.datetime_high = static_cast<std::uint16_t>(src.dateTime >> 16);
    h.card_setting1 = 1;
    h.card_setting2 = 3;
    {
        double p = static_cast<double>(range.factor) * src.scale * static_cast<double>(src.impedCoupling & 0xFFFFu);
        // NaN has to go before the clamp, which would pass it through; the clamp then keeps the
        // value within what the integer cast can hold.
        if (!std::isfinite(p))
            p = 0.0;
        p = std::clamp(std::trunc(p), -1e9, 1e9);
        h.probe_code = probeCodeFor(static_cast<std::int64_t>(p));
    }
    h.inversion_code = 0;
    h.board_type = static_cast<std::uint16_t>(src.trigConfig & 0xFFFFu);
    h.sample_width = static_cast<std::int16_t>(w - 1);
    h.record_layout = src.records > 1 ? 2 : 0;
    const bool negative = src.resolution < 0.0;
    std::int64_t magnitude = 0;  // the resolution the code scale stands for
    // Four-byte samples are written as plain 32-bit codes, and encodeSamples adds no offset to
    // them. Offset and scale therefore follow the source type and not sampleBits.
    if (w == 4) {
        switch (src.type) {
            case 8:
                h.sample_offset = 127;
                h.code_scale = 128;
                break;
            case 12:
                h.sample_offset = -1;
                h.code_scale = 2048;
                break;
            case 16:
                h.sample_offset = -1;
                h.code_scale = -32768;
                break;
            default:
                h.sample_offset = 0;
                h.code_scale = 1;
                break;
        }
        // Through the unsigned cast the -32768 of the 16-bit case counts as 32768.
        magnitude = static_cast<std::uint16_t>(h.code_scale);
    } else {
        // encodeSamples adds this offset to each one- or two-byte code, so the header and the
        // samples must use the same value.
        h.sample_offset = w == 1 ? 127 : -1;
        // 2^(bits - 1), written modulo 2^16: 32768 reads back as such because
        // the reader takes this field as unsigned.
        std::int64_t half = 0;
        // The bounds keep the shift defined, and zero or negative bits leave half at 0. Twelve
        // bits give 2048.
        if (src.sampleBits >= 1)
            half = src.sampleBits <= 33 ? (std::int64_t{1} << (src.sampleBits - 1)) : 0;
        h.code_scale = low16(negative ? -half : half);
        magnitude = half;
    }
    // Saturates, because a wrapped bit count would be a different, plausible number.
    h.sample_bits = clamp16(src.sampleBits);
    h.impedance_code = (src.impedCoupling & 0x20000u) ? 16 : 0;
    h.reserved357 = 16;
    h.sample_interval = static_cast<float>(intervalNs);
    h.sample_rate = static_cast<float>(1.0 / step);
    h.resolution32 = src.type == 32 ? clampToInt32(src.resolution) : 0;
    // The code scale is read back unsigned, so it cannot carry the sign of a
    // negative polarity: such a file also gets the negated resolution in the
    // 32-bit field, which the reader takes when it is set. Files of positive
    // polarity stay as they were.
    if (negative && h.resolution32 >= 0)
        h.resolution32 = static_cast<std::int32_t>(-std::clamp<std::int64_t>(magnitude, 1, INT32_MAX));
    width = w;
    return true;
}

// The match is case-sensitive and looks at the first occurrence: "run.wfp" becomes "run.sig",
// while "a.sig.sig" becomes "a.sig.sig.sig".
std::string signalFileName(std::string_view name)
{
    std::string out(name);
    const auto endsAt = [&](std::string_view ext) {
        const std::size_t pos = out.find(ext);
        return pos != std::string::npos && pos + ext.size() == out.size();
    };
    if (endsAt(".sig"))
        return out;
    if (endsAt(".wfp")) {
        out.replace(out.size() - 4, 4, ".sig");
        return out;
    }
    return out + ".sig";
}

bool planImage(const SaveSource& src, ImagePlan& plan)
{
    int w = 0;
    if (!buildSaveHeader(src, plan.header, w))
        return false;
    // This is the width in the source block, which can differ from plan.width: 12-bit samples take
    // two bytes here but four in the file when the scale is large.
    const std::size_t inBytes = static_cast<std::size_t>(bytesOfType(src.type));
    const std::uint64_t count = std::uint64_t(src.records) * std::uint64_t(src.size);
    if (!src.data || count * inBytes > src.dataBytes)
        return false;
    plan.width = w;
    plan.sampleCount = count;
    // For example, 1000 samples of two bytes make 512 + 2000 = 2512 bytes.
    plan.bytes = kHeaderSize + count * std::uint64_t(w);
    return true;
}

// The caller keeps first + count within plan.sampleCount, the count planImage checked the source
// against.
void encodeSamples(const SaveSource& src, const ImagePlan& plan, std::uint64_t first, std::uint64_t count,
                   std::uint8_t* out)
{
    const auto* block = static_cast<const std::uint8_t*>(src.data);
    const int w = plan.width;
    if (w == 4 && src.type == 32) {
        std::memcpy(out, block + 4 * first, std::size_t(count) * 4);
        return;
    }
    // Held unsigned so that adding a negative offset wraps by rule instead of overflowing. With
    // offset -1, code 0 is stored as 0xFFFF in two bytes; with 127, it is stored as 127 in one.
    const auto off = static_cast<std::uint32_t>(static_cast<std::int32_t>(plan.header.sample_offset));
    if (w == 4) {
        for (std::uint64_t j = 0; j < count; ++j) {
            const std::int32_t v = codeAt(block, src.type, std::size_t(first + j));
            std::memcpy(out + 4 * j, &v, 4);
        }
    } else if (w == 2) {
        for (std::uint64_t j = 0; j < count; ++j) {
            const auto v = static_cast<std::uint16_t>(
                static_cast<std::uint32_t>(codeAt(block, src.type, std::size_t(first + j))) + off);
            std::memcpy(out + 2 * j, &v, 2);
        }
    } else {
        for (std::uint64_t j = 0; j < count; ++j)
            out[j] = static_cast<std::uint8_t>(
                static_cast<std::uint32_t>(codeAt(block, src.type, std::size_t(first + j))) + off);
    }
}

void encodeImage(const SaveSource& src, const ImagePlan& plan, std::uint8_t* out)
{
    encodeHeader(plan.header, std::span<std::uint8_t, kHeaderSize>(out, kHeaderSize));
    encodeSamples(src, plan, 0, plan.sampleCount, out + kHeaderSize);
}

bool writeSignalFile(const std::filesystem::path& path, const SaveSource& src)
{
    ImagePlan plan;
    if (!planImage(src, plan))
        return false;
    // Replace the target in one step: a failure never leaves a partial file.
    qx::AtomicFile file(path);
    bool ok = file.write(encodeHeader(plan.header).data(), kHeaderSize);
    // These samples are already in file form, so they go out straight from the source without a
    // buffer.
    if (ok && plan.width == 4 && src.type == 32) {
        ok = file.write(src.data, plan.sampleCount * 4);
    } else if (ok) {
        // Bounds the extra memory to 262144 samples, 1 MiB at four bytes each, whatever the size
        // of the source.
        constexpr std::size_t kChunk = std::size_t{1} << 18;
        std::vector<std::uint8_t> buf(kChunk * std::size_t(plan.width));
        for (std::uint64_t i = 0; ok && i < plan.sampleCount; i += kChunk) {
            // The last chunk is the remainder: 300000 samples go out as 262144 and then 37856.
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, plan.sampleCount - i));
            encodeSamples(src, plan, i, k, buf.data());
            ok = file.write(buf.data(), k * std::size_t(plan.width));
        }
    }
    // Commit runs only when each write succeeded; until then the target is untouched.
    return ok && file.commit();
}

}  // namespace bufcore::sig
