#include "components/fourier/fourier_core.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace spectro {

bool isAllowedSize(std::int64_t n)
{
    if (n <= 0)
        return false;
    for (int f : {2, 3, 5, 7})
        while (n % f == 0)
            n /= f;
    return n == 1 || n == 11 || n == 13;
}

int clampSize(std::int64_t v, bool running)
{
    const int maxSize = running ? kMaxSizeRunning : kMaxSize;
    if (v <= kMinSize)
        return kMinSize;
    std::int64_t n = std::min<std::int64_t>(v, maxSize);
    while (n > kMinSize && !isAllowedSize(n))
        --n;
    return int(n);
}

int clampAvgCount(std::int64_t v, bool running)
{
    const int maxCount = running ? kMaxAvgCountRunning : kMaxAvgCount;
    if (v < 2)
        return 1;
    return int(std::min<std::int64_t>(v, maxCount));
}

double windowWeight(int type, int i, int M)
{
    constexpr double pi = std::numbers::pi;
    const double d = double(M - 1);
    const double a = 2.0 * pi * i / d;
    switch (type) {
        case WinRect:
            return 1.0;
        case WinParzen:
            return 2.0 - std::fabs(4.0 * i / d - 2.0);
        case WinHanning:
            return 1.0 - std::cos(a);
        case WinWelch: {
            const double x = (i - 0.5 * d) / (0.5 * (M + 1));
            return 1.5 * (1.0 - x * x);
        }
        case WinHamming:
            return 1.0 - 0.852 * std::cos(a);
        case WinExactBlackman:
            return 1.0 - 1.19 * std::cos(a) + 0.19 * std::cos(2.0 * a);
        case WinBlackmanHarris:
            return 1.0 - 1.363 * std::cos(a) + 0.394 * std::cos(2.0 * a) - 0.0327 * std::cos(3.0 * a);
        default:
            return 1.0;
    }
}

double scaleFactor(int outputType, int sampleBits, double min, double max, std::uint32_t impedCoupling)
{
    const double fullScale = std::ldexp(1.0, sampleBits - 1);
    const double base = std::numbers::sqrt2 / fullScale;
    switch (outputType) {
        case OutDBV:
            return (max - min) / 2.0 * base;
        case OutDBm: {
            const double r = (impedCoupling & 0x20000u) ? std::sqrt(0.05) : std::sqrt(1000.0);
            return (max - min) / (2.0 * r) * base;
        }
        default:
            return base;
    }
}

double levelOf(double power) { return 10.0 * std::log10(power); }

bool isSupportedSourceType(std::int32_t type) { return type == 8 || type == 12 || type == 16 || type == 32; }

RecordSpan recordSpan(std::int64_t S, std::int64_t offsetSet, int N)
{
    RecordSpan r;
    r.offset = std::max<std::int64_t>(offsetSet, 0);
    if (S - r.offset < N)
        r.offset = std::max<std::int64_t>(S - N, 0);
    r.taken = std::max<std::int64_t>(std::min<std::int64_t>(N, S - r.offset), 0);
    r.lead = (N - r.taken) / 2;
    return r;
}

const std::vector<double>& WindowTable::get(int type, int M)
{
    if (type != type_ || M != m_) {
        w_.resize(std::size_t(std::max(M, 0)));
        for (int j = 0; j < M; ++j)
            w_[std::size_t(j)] = windowWeight(type, j + 1, M);
        type_ = type;
        m_ = M;
    }
    return w_;
}

namespace {
template <typename Read>
void fillScaled(Read read, std::int64_t off, std::int64_t taken, double factor, const std::vector<double>& w,
                float* out)
{
    for (std::int64_t j = 0; j < taken; ++j)
        out[j] = float(double(read(off + j)) * factor * w[std::size_t(j)]);
}
}  // namespace

void buildRecord(const SourceSamples& src, const RecordSpan& span, int N, double factor,
                 const std::vector<double>& weights, float* out)
{
    const std::int64_t lead = span.lead;
    const std::int64_t taken = span.taken;
    std::fill(out, out + lead, 0.0f);
    float* body = out + lead;
    switch (src.type) {
        case 8: {
            const auto* p = static_cast<const std::uint8_t*>(src.data);
            fillScaled([p](std::int64_t k) { return int(p[k]) - 128; }, span.offset, taken, factor, weights, body);
            break;
        }
        case 12:
        case 16: {
            const auto* p = static_cast<const std::int16_t*>(src.data);
            fillScaled([p](std::int64_t k) { return p[k]; }, span.offset, taken, factor, weights, body);
            break;
        }
        default: {
            const auto* p = static_cast<const std::int32_t*>(src.data);
            fillScaled([p](std::int64_t k) { return p[k]; }, span.offset, taken, factor, weights, body);
            break;
        }
    }
    std::fill(out + lead + taken, out + N, 0.0f);
}

// --- plan ---

std::mutex& R2HCPlan::plannerMutex()
{
    static std::mutex m;
    return m;
}

R2HCPlan::~R2HCPlan() { reset(); }

bool R2HCPlan::create(int n, float* in, float* out)
{
    reset();
    std::lock_guard<std::mutex> lock(plannerMutex());
    fftwf_plan p = fftwf_plan_r2r_1d(n, in, out, FFTW_R2HC, FFTW_ESTIMATE);
    if (!p)
        return false;
    plan_ = p;
    n_ = n;
    return true;
}

void R2HCPlan::reset()
{
    if (!plan_)
        return;
    std::lock_guard<std::mutex> lock(plannerMutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
    plan_ = nullptr;
    n_ = 0;
}

void R2HCPlan::execute(float* in, float* out) const { fftwf_execute_r2r(static_cast<fftwf_plan>(plan_), in, out); }

float* allocFloats(std::size_t n)
{
    auto* p = static_cast<float*>(fftwf_malloc(n * sizeof(float)));
    if (p)
        std::memset(p, 0, n * sizeof(float));
    return p;
}

void freeFloats(float* p)
{
    if (p)
        fftwf_free(p);
}

// --- store ---

SpectrumStore::~SpectrumStore() { clear(); }

void SpectrumStore::clear()
{
    for (float* b : bufs_)
        freeFloats(b);
    bufs_.clear();
    n_ = 0;
    avgEff_ = 0;
    acc_ = 0;
    pos_ = 0;
}

bool SpectrumStore::shape(int avgCount, bool running, int n, bool* restarted)
{
    if (avgCount < 1)
        avgCount = 1;
    const std::size_t wanted = avgCount <= 1 ? 1 : running ? std::size_t(avgCount) + 1 : 2;
    if (restarted)
        *restarted = false;
    if (n != n_) {
        for (float* b : bufs_)
            freeFloats(b);
        bufs_.clear();
        n_ = n;
    }
    if (wanted == bufs_.size() && avgCount == avgEff_ && running == running_)
        return true;
    while (bufs_.size() > wanted) {
        freeFloats(bufs_.back());
        bufs_.pop_back();
    }
    while (bufs_.size() < wanted) {
        float* b = allocFloats(std::size_t(n) + 1);
        if (!b)
            return false;
        bufs_.push_back(b);
    }
    avgEff_ = avgCount;
    running_ = running;
    restart();
    if (restarted)
        *restarted = true;
    return true;
}

void SpectrumStore::restart()
{
    acc_ = 0;
    pos_ = bufs_.size() > 1 ? 1 : 0;
    if (bufs_.size() > 1 && !running_)
        std::fill(bufs_[0], bufs_[0] + n_ + 1, 0.0f);
}

const float* SpectrumStore::accumulate(int* a)
{
    const int A = avgEff_;
    acc_ = std::min(acc_ + 1, A);
    *a = acc_;
    if (A <= 1 || bufs_.size() < 2)
        return bufs_[0];
    float* sum = bufs_[0];
    const std::size_t len = std::size_t(n_) + 1;
    if (!running_) {
        const float* x = bufs_[1];
        for (std::size_t k = 0; k < len; ++k)
            sum[k] += x[k];
        return acc_ < A ? nullptr : sum;
    }
    if (acc_ == 1)
        return bufs_[pos_];
    std::copy(bufs_[1], bufs_[1] + len, sum);
    for (int j = 2; j <= acc_; ++j) {
        const float* x = bufs_[std::size_t(j)];
        for (std::size_t k = 0; k < len; ++k)
            sum[k] += x[k];
    }
    return sum;
}

void SpectrumStore::advance()
{
    if (avgEff_ <= 1 || bufs_.size() < 2) {
        restart();
    } else if (!running_) {
        restart();  // zeroes the sum
    } else {
        ++pos_;
        if (pos_ >= bufs_.size())
            pos_ = 1;
    }
}

// --- output ---

OutputRange writeMagnitude(const float* X, int N, int a, float* out)
{
    const int half = N / 2;
    const double div = double(a) * double(N);
    const double div2 = div * div;
    double mn = std::numeric_limits<double>::max();
    double mx = -std::numeric_limits<double>::max();
    bool any = false;
    bool empty = false;  // some bin without power, filled below
    // One sweep: the edge bins have no imaginary part.
    auto bin = [&](int k, double re, double im) {
        const double P = (re * re + im * im) / div2;
        if (P > 0.0) {
            const double y = levelOf(P);
            out[k] = float(y);
            mn = std::min(mn, y);
            mx = std::max(mx, y);
            any = true;
        } else {
            out[k] = std::numeric_limits<float>::quiet_NaN();
            empty = true;
        }
    };
    bin(0, X[0], 0.0);
    const int inner = N % 2 == 0 ? half - 1 : half;
    for (int k = 1; k <= inner; ++k)
        bin(k, X[k], double(X[N - k]));
    if (N % 2 == 0 && half > 0)
        bin(half, X[half], 0.0);
    if (!any) {
        mn = mx = kFloorLevel;
    }
    if (empty) {
        const float fill = float(mn);
        for (int k = 0; k <= half; ++k)
            if (std::isnan(out[k]))
                out[k] = fill;
    }
    return {mn, mx};
}

OutputRange writePhase(const float* X, int N, bool degrees, float* out)
{
    constexpr double pi = std::numbers::pi;
    constexpr double twoPi = 2.0 * pi;
    const double u = degrees ? 57.29577951308232 : 1.0;
    double D = 0.0, mn = 0.0, mx = 0.0;
    out[0] = 0.0f;
    const int last = (N + 1) / 2 - 1;
    for (int k = 1; k <= last; ++k) {
        const double re = X[k];
        const double im = X[N - k];
        double e;
        if (re == 0.0)
            e = im > 0.0 ? pi / 2 : im < 0.0 ? 3.0 * pi / 2 : 0.0;
        else {
            e = std::atan2(im, re);
            if (e < 0.0)
                e += twoPi;
        }
        const double g = e + D;
        const double up = std::fabs(g + twoPi), here = std::fabs(g), down = std::fabs(g - twoPi);
        if (up < here && up < down)
            D += twoPi;
        else if (down < here && down <= up)
            D -= twoPi;
        const double y = (e + D) * u;
        out[k] = float(y);
        mn = std::min(mn, y);
        mx = std::max(mx, y);
    }
    if (N % 2 == 0) {
        const double y = D * u;
        out[N / 2] = float(y);
        mn = std::min(mn, y);
        mx = std::max(mx, y);
    }
    return {mn, mx};
}

// --- engine ---

SpectrumEngine::~SpectrumEngine() { release(); }

void SpectrumEngine::release()
{
    plan_.reset();
    store_.clear();
    freeFloats(in_);
    in_ = nullptr;
}

SpectrumEngine::PlanStatus SpectrumEngine::prepare(const Settings& s)
{
    if (s.size < kMinSize) {
        release();
        return PlanStatus::Refused;
    }
    if (needsPlan(s.size)) {
        release();
        in_ = allocFloats(std::size_t(s.size) + 1);
        if (!in_ || !store_.shape(s.avgCount, s.running, s.size, nullptr)) {
            release();
            return PlanStatus::NoMemory;
        }
        if (!plan_.create(s.size, in_, store_.current())) {
            release();
            return PlanStatus::Refused;
        }
        store_.restart();
        eff_.size = s.size;
    } else if (!store_.shape(s.avgCount, s.running, s.size, nullptr)) {
        release();
        return PlanStatus::NoMemory;
    }
    eff_.avgCount = store_.averaging();
    eff_.running = store_.running();
    if (s.window != eff_.window || s.output != eff_.output || s.offset != eff_.offset) {
        eff_.window = s.window;
        eff_.output = s.output;
        eff_.offset = s.offset;
        store_.restart();
    }
    return PlanStatus::Ready;
}

SpectrumEngine::RunStatus SpectrumEngine::run(const SourceSamples& src, double factor, float* out, OutputRange* range)
{
    const int N = plan_.size();
    const RecordSpan span = recordSpan(src.size, eff_.offset, N);
    offsetUsed_ = span.offset;
    if (span.taken < kMinSize)
        return RunStatus::TooShort;
    buildRecord(src, span, N, factor, window_.get(eff_.window, int(span.taken)), in_);
    plan_.execute(in_, store_.current());
    int a = 0;
    const float* X = store_.accumulate(&a);
    if (!X)
        return RunStatus::Collecting;
    const OutputRange r = (eff_.output == OutRad || eff_.output == OutDeg)
                              ? writePhase(X, N, eff_.output == OutDeg, out)
                              : writeMagnitude(X, N, a, out);
    if (range)
        *range = r;
    store_.advance();
    return RunStatus::Done;
}

}  // namespace spectro
