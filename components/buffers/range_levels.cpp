#include "components/buffers/range_levels.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace bufcore::measure {

RangeStats computeStats(const SampleView& view, double start, double finish)
{
    RangeStats s;
    if (!view.hasSamples())
        return s;
    const std::int64_t l = view.indexOf(start);
    const std::int64_t m = view.indexOf(finish);
    if (m <= l)
        return s;
    withValueReader(view, [&](auto value) {
        double mn = DBL_MAX;
        double mx = -DBL_MAX;
        double sum = 0.0;
        double sq = 0.0;
        for (std::int64_t i = l; i < m; ++i) {
            const double v = value(i);
            if (v <= mn)
                mn = v;
            if (v >= mx)
                mx = v;
            sum += v;
            sq += v * v;
        }
        s.min = mn;
        s.max = mx;
        const double n = static_cast<double>(m - l);
        s.mean = sum / n;
        s.rms = std::sqrt(sq / n);
        s.count = m - l;
        return 0;
    });
    return s;
}

void buildHistogram(const SampleView& view, double start, double finish, std::vector<double>& counts, bool* refused)
{
    counts.clear();
    if (refused)
        *refused = false;
    // The histogram uses the resolution as the buffer reports it: truncated.
    const double res = std::trunc(std::fabs(view.resolution));
    if (!(res >= 1.0))
        return;
    if (res * 2.0 > static_cast<double>(kMaxHistogramBins)) {
        if (refused)
            *refused = true;
        return;
    }
    const auto n = static_cast<std::int64_t>(res) * 2;
    counts.assign(static_cast<std::size_t>(n), 0.0);
    if (!view.hasSamples())
        return;
    const double width = (view.max - view.min) * view.scale / static_cast<double>(n);
    const double base = view.scale * view.min;
    const std::int64_t l = view.indexOf(start);
    const std::int64_t m = view.indexOf(finish);
    if (!(width != 0.0) || !std::isfinite(width))
        return;
    withRawReader(view, [&](auto raw) {
        // Values beyond the scale go into the end bins, as the buffer's own
        // value histogram does: a sample at full scale (a clipped signal)
        // lies half a bin past the last bin and must still count there.
        const double half = width / 2.0;
        const double last = static_cast<double>(n - 1);
        for (std::int64_t k = l; k < m; ++k) {
            const double bin = std::floor((half + raw(k) - base) / width);
            if (std::isnan(bin))
                continue;
            counts[static_cast<std::size_t>(std::clamp(bin, 0.0, last))] += 1.0;
        }
        return 0;
    });
}

namespace {

// Index and position rules of the histogram seen as a buffer of n bins
// spanning x0 .. x1.
SampleView histogramView(std::int64_t n, double x0, double x1)
{
    SampleView h;
    h.size = static_cast<std::int32_t>(n);
    h.start = x0;
    h.finish = x1;
    return h;
}

}  // namespace

FlatResult flatLevelsFromHistogram(const std::vector<double>& c, double x0, double x1, std::int32_t polarity,
                                   FlatLevels& out)
{
    const auto n = static_cast<std::int64_t>(c.size());
    if (n == 0) {
        out = FlatLevels{};
        return FlatResult::TooFewPeaks;
    }
    const SampleView h = histogramView(n, x0, x1);
    const std::int64_t a = h.indexOf(x0);
    const std::int64_t b = h.indexOf(x1);
    const std::int64_t w = (b - a + 1) / 64 + 1;

    std::array<std::int64_t, 64> coarse{};
    for (std::int64_t k = 0; k < 64; ++k) {
        double sum = 0.0;
        for (std::int64_t j = k * w; j <= k * w + w - 1 && j <= b; ++j)
            sum += c[static_cast<std::size_t>(j)];
        coarse[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(std::trunc(sum));
    }
    std::array<std::int64_t, 64> smooth{};
    for (std::size_t k = 1; k <= 62; ++k)
        smooth[k] = coarse[k - 1] + coarse[k] + coarse[k + 1];

    std::int64_t g = 0, g2 = 0, kk = 0, ll = 0;
    for (std::size_t k = 0; k < 64; ++k) {
        std::int64_t height = 0;
        if (k >= 1 && k <= 62 && smooth[k] >= smooth[k - 1] && smooth[k] > smooth[k + 1])
            height = smooth[k];
        if (height > g) {
            g2 = g;
            ll = kk;
            g = height;
            kk = static_cast<std::int64_t>(k);
        } else if (height > g2) {
            g2 = height;
            ll = static_cast<std::int64_t>(k);
        }
    }
    if (kk < 1 || kk > 62 || ll < 1 || ll > 62) {
        out = FlatLevels{};
        return FlatResult::TooFewPeaks;
    }

    // Level of one peak: the fine bin that stands out most near it.
    auto levelOf = [&](std::int64_t p, std::int64_t height, bool second) {
        std::int64_t lowBar = std::max<std::int64_t>(2 * height / (3 * w), 1);
        std::int64_t highBar = std::max<std::int64_t>(4 * height / (3 * w), 2);
        double upper = static_cast<double>(highBar);
        const double lower = static_cast<double>(lowBar);
        const std::int64_t stop = std::min((p + 2) * w - 1, second ? b - 1 : b);
        std::int64_t best = -1, first = -1, last = 0;
        for (std::int64_t j = (p - 1) * w; j <= stop; ++j) {
            const double cj = c[static_cast<std::size_t>(j)];
            if (cj >= upper) {
                upper = cj;
                best = j;
            } else if (cj > lower) {
                last = j;
                if (first < 0)
                    first = j;
            }
        }
        std::int64_t idx;
        if (best >= 0 && (!second || best > 0))
            idx = best;
        else if (last > 0)
            idx = (first + last) / 2;
        else
            idx = (p * w + stop) / 2;
        return h.positionOf(static_cast<double>(idx));
    };
    const double l1 = levelOf(kk, g, false);
    const double l2 = levelOf(ll, g2, true);
    if (l1 == l2) {
        out.minFlat = l1;
        out.maxFlat = l1;
    } else {
        out.minFlat = std::min(l1, l2);
        out.maxFlat = std::max(l1, l2);
    }
    // An inverted channel reads every value negated: its levels are the
    // negated ones in swapped order, the lower one still first.
    if (polarity == 0) {
        const double lower = -out.maxFlat;
        out.maxFlat = -out.minFlat;
        out.minFlat = lower;
    }
    return FlatResult::Found;
}

FlatResult computeFlatLevels(const SampleView& view, double start, double finish, FlatLevels& out)
{
    std::vector<double> counts;
    bool refused = false;
    buildHistogram(view, start, finish, counts, &refused);
    if (refused)
        return FlatResult::Refused;
    return flatLevelsFromHistogram(counts, view.scale * view.min, view.scale * view.max, view.polarity, out);
}

}  // namespace bufcore::measure
