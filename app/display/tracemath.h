#pragma once
// Small numeric helpers of the trace's coordinate transforms.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qxtrace {

// Pixel coordinates stay well inside 32 bits so that shifts and
// differences of two of them cannot overflow.
inline constexpr double kPixelLimit = 1073741824.0;  // 2^30

// Truncates toward zero; a value that is no number gives 0, values beyond
// the pixel limit are held at it.
inline std::int32_t TruncToPixel(double v) noexcept
{
    if (std::isnan(v))
        return 0;
    return static_cast<std::int32_t>(std::clamp(v, -kPixelLimit, kPixelLimit));
}

// Shift widths of sample codes: 1..32 bits.
inline std::int32_t SafeBits(std::int32_t bits) noexcept { return std::clamp(bits, 1, 32); }

}  // namespace qxtrace
