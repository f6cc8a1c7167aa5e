/*
 * Turns a list of duration/equation segments into generator codes, and rescales codes taken from a
 * waveform file. A standard shape is first written out as two such segments, so it can pass
 * through the same computation as segments a user typed. That computation runs in passes: the
 * parser gives the lengths, the equations are evaluated into scratch memory, then the values are
 * scaled and written. Scaling needs the peak of the whole waveform, so no code can be written
 * before the last segment is evaluated. The caller's segment list is replaced only at the end, so
 * a refusal leaves it untouched.
 */
#include "app/signals/genwaveform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "components/include/eqparser.h"
#include "platform/memory/pages.h"
#include "platform/text/text.h"

namespace {

// The pattern may hold up to two %lld conversions; a spare argument is ignored. Text beyond 159
// characters is cut off.
std::string format(const char* pattern, long long a, long long b = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

std::string lower(std::string_view s) { return qx::asciiToLower(s); }

// The X the parser's message names ("... X = 12"), 0 when none.
long long xOf(const std::string& message)
{
    // The last match counts, so an earlier "X = " in the message does not matter. The 4 is the
    // length of that text.
    const auto at = message.rfind("X = ");
    return at == std::string::npos ? 0 : std::atoll(message.c_str() + at + 4);
}

// Scratch values of a computation. Fresh pages cost a fault each when they
// are first touched, which for a segment of a million samples costs several
// times the evaluation itself: a thread keeps its scratch for its next
// computation, up to kKeptScratchBytes; a larger one goes with the
// computation (`own`). Null when the memory cannot be had.
constexpr std::size_t kKeptScratchBytes = std::size_t(8) << 20;

// Kept pages are not cleared: values of an earlier computation may still be in them, so a caller
// may read only what it has written. The pointer is good until the next call on the same thread
// or, for a large request, until `own` goes. The kept limit of 8 MiB holds 1,048,576 doubles.
double* scratchFor(std::size_t bytes, qx::PageBlock& own)
{
    thread_local qx::PageBlock kept;
    if (bytes > kKeptScratchBytes) {
        own = qx::PageBlock::allocate(bytes);
        return own ? own.as<double>() : nullptr;
    }
    if (!kept || kept.size() < bytes) {
        // Released first, so that the old and the larger block are never held together. After a
        // failed allocation the next call tries again.
        kept.release();
        kept = qx::PageBlock::allocate(bytes);
    }
    return kept ? kept.as<double>() : nullptr;
}

std::int32_t clampCode(std::int64_t v, std::int64_t limit)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -limit, limit));
}

}  // namespace

const char* QxShapeName(std::int32_t shape)
{
    switch (shape) {
        case kShapeSine:
            return "Sine";
        case kShapeSquare:
            return "Square";
        case kShapeTriangle:
            return "Triangle";
        default:
            return "Unknown";
    }
}

bool QxStandardShapeSegments(std::int32_t shape, std::int32_t samples, double duty,
                             std::vector<QxEquationSegment>& segments)
{
    segments.clear();
    const std::int64_t n = samples;
    // With 1000 samples and a duty of 0.25, percent is 25, k is 25000, f is 250 and g is 750.
    // Because g is the remainder, the two parts add up to the sample count however f was rounded.
    const std::int64_t percent = static_cast<std::int64_t>(std::floor(duty * 100.0 + 0.5));
    const std::int64_t k = percent * n;
    const std::int64_t f = k / 100;
    const std::int64_t g = n - f;
    const std::string F = std::to_string(f), G = std::to_string(g), F2 = std::to_string(k / 200),
                      G2 = std::to_string(g / 2);
    auto add = [&](std::string equation, std::string duration, std::int64_t length) {
        QxEquationSegment s;
        s.equation = std::move(equation);
        s.duration = std::move(duration);
        s.length = static_cast<std::int32_t>(std::clamp<std::int64_t>(length, 0, INT32_MAX));
        segments.push_back(std::move(s));
    };
    switch (shape) {
        case kShapeSquare:
            add("-1", G, g);
            add("1", F, f);
            return true;
        case kShapeTriangle:
            add("1 - X / " + F2, "For_( " + F + " )", f);
            add("-1 + ( X / " + G2 + " )", "For_( " + G + " )", g);
            return true;
        case kShapeSine:
            // The added half length starts the sine at its crest. With f = 500, X + 250 runs from
            // 250 to 749, so the first part falls from 1 to about -1 and the second climbs back.
            add("sin( Pi * (X + " + F2 + ") / " + F + " )", F, f);
            add("-1 * sin( Pi * (X + " + G2 + ") / " + G + " )", G, g);
            return true;
        default:
            return false;
    }
}

QxWaveformResult QxComputeSegmentWaveform(IEquationParser* parser, std::vector<QxEquationSegment>& segments,
                                          double offset, double amplitude, std::int32_t fullScaleFactor,
                                          const std::function<std::int32_t*(std::int64_t total)>& samplesFor)
{
    QxWaveformResult result;
    // 1. Lengths and valid flags, on a copy until the build succeeds.
    std::vector<QxEquationSegment> work = segments;
    std::int64_t start = 0;
    for (std::size_t i = 0; i < work.size(); ++i) {
        QxEquationSegment& s = work[i];
        s.length = 0;
        s.valid = false;
        if (!parser)
            continue;
        qx::Bstr duration = qx::Bstr::fromUtf8(s.duration);
        LONG n = 0;
        const HRESULT hr = parser->ParseDuration(duration.get(), static_cast<LONG>(start), &n);
        (void)qx::takeErrorText();
        if (FAILED(hr))
            continue;  // a duration refused (syntax or range) contributes nothing
        s.length = n;
        start += n;
        // Checked inside the loop, so that the start handed to the next ParseDuration still fits a
        // LONG.
        if (start > kQxMaxWaveformSamples) {
            result.message = format("The waveform is longer than the generator memory (%lld samples).",
                                    static_cast<long long>(kQxMaxWaveformSamples));
            return result;
        }
        BSTR normal = nullptr;
        if (SUCCEEDED(parser->GetDurationText(&normal))) {
            const std::string form = lower(qx::utf8FromBstr(normal));
            // The comparison ignores case and covers only the length of the normal form, so text
            // after it does not clear the flag.
            s.valid =
                form == lower(std::string_view(s.duration).substr(0, form.size())) && form.size() <= s.duration.size();
        }
        SysFreeString(normal);
    }
    const std::int64_t total = start;
    // 2. The values, into scratch pages (a refusal, never a crash, when
    // memory runs out); a valid segment keeps its one value.
    qx::PageBlock scratch;
    double* values = nullptr;
    if (total > 0) {
        values = scratchFor(static_cast<std::size_t>(total) * sizeof(double), scratch);
        if (!values) {
            result.message = "Not enough memory for the waveform.";
            return result;
        }
    }
    std::vector<double> rampTo(work.size(), 0.0);
    double lo = std::numeric_limits<double>::max();
    double hi = -std::numeric_limits<double>::max();
    std::int64_t at = 0, p = 0;
    for (std::size_t i = 0; i < work.size(); ++i) {
        const QxEquationSegment& s = work[i];
        if (s.length <= 0)
            continue;
        qx::Bstr equation = qx::Bstr::fromUtf8(s.equation);
        double mn = 0, mx = 0;
        HRESULT hr;
        if (s.valid) {
            // A ramp's equation is evaluated at one X only, the summed length of the valid
            // segments up to and including this one. Valid segments of 100 and 50 samples use X =
            // 100 and X = 150, even with another segment between them.
            p += s.length;
            hr = parser->EvaluateEquation(equation.get(), static_cast<LONG>(p), static_cast<LONG>(p), &mn, &mx,
                                          &rampTo[i]);
        } else {
            hr = parser->EvaluateEquation(equation.get(), 0, s.length - 1, &mn, &mx, values + at);
        }
        const std::string why = qx::takeErrorText();
        if (hr == DISP_E_OVERFLOW) {
            result.message = format("Segment %lld: the equation has no finite value at X = %lld.",
                                    static_cast<long long>(i + 1), xOf(why));
            return result;
        }
        if (FAILED(hr)) {
            result.message = "Segment " + std::to_string(i + 1) + ": " + why;
            return result;
        }
        lo = std::min(lo, mn);
        hi = std::max(hi, mx);
        // Valid segments advance this too and leave their scratch places unwritten; `r` steps over
        // the same places when the codes are written.
        at += s.length;
    }
    // Also asked for a total of 0, where null is accepted. The values may lie in the thread's kept
    // scratch at this moment, so the callback must not start another segment computation.
    std::int32_t* out = samplesFor(total);
    if (total > 0 && !out) {
        result.message = "Not enough memory for the waveform.";
        return result;
    }
    // 3. Scaling. full is negative: the generator inverts.
    const double peak = total > 0 ? std::max(hi, std::fabs(lo)) : 0.0;
    const double full = -2000.0 * fullScaleFactor;
    const std::int64_t limit = std::llabs(static_cast<long long>(full));
    const std::int64_t offsetCode = static_cast<std::int64_t>(std::trunc(full * offset));
    // With factor 1, offset 0.25, amplitude 0.5 and peak 2, y = 1 gives -500 + trunc(-1000 x 0.5)
    // = -1000. An all-zero waveform has peak 0 and yields the offset alone, without a division by
    // zero.
    auto code = [&](double y) {
        const double scaled = peak > 0.0 ? std::trunc(full * y / peak) : 0.0;
        return clampCode(offsetCode + static_cast<std::int64_t>(std::trunc(scaled * amplitude)), limit);
    };
    double previous = 0.0;
    std::int64_t w = 0, r = 0;
    for (std::size_t i = 0; i < work.size(); ++i) {
        const QxEquationSegment& s = work[i];
        const std::int64_t L = s.length;
        if (L <= 0)
            continue;
        if (s.valid) {
            // A ramp from 0 to 1 over 5 samples gives 0, 0.25, 0.5, 0.75 and 1: its first sample
            // repeats the previous value and its last reaches the target. A single sample leaves
            // no room for a step and just repeats the previous value.
            const double step = L >= 2 ? (rampTo[i] - previous) / static_cast<double>(L - 1) : 0.0;
            double y = previous;
            for (std::int64_t j = 0; j < L; ++j) {
                y = previous + static_cast<double>(j) * step;
                out[w++] = code(y);
            }
            previous = y;
        } else {
            const double* v = values + r;
            for (std::int64_t j = 0; j < L; ++j)
                out[w++] = code(v[j]);
            previous = v[L - 1];
        }
        r += L;
    }
    segments = std::move(work);
    result.ok = true;
    result.total = total;
    return result;
}

void QxScaleFileCodes(std::int32_t* codes, std::int64_t count, double offset, double amplitude)
{
    // File codes are not normalised to a peak and keep their sign; only the offset is inverted.
    // Code 1000 with amplitude 0.5 and offset 0.25 becomes 500 - 500 = 0.
    const std::int64_t offsetCode = static_cast<std::int64_t>(std::trunc(offset * -2000.0));
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t v = static_cast<std::int64_t>(std::trunc(codes[i] * amplitude)) + offsetCode;
        codes[i] = clampCode(v, 2000);
    }
}
