/*
 * Turns a stretch of integer samples into a level or phase spectrum with FFTW's single-precision
 * real transform. An engine is first prepared with settings, which shapes the spectrum buffers and
 * fetches a plan; a run then picks the samples, windows and scales them, transforms them, adds the
 * result to the average and writes the bins. Plans are shared between engines through a
 * process-wide table that hands out an estimate and lets a background thread measure a better one.
 * Calls that plan or destroy in FFTW go through one planner lock, while the table has its own
 * lock.
 */
#include "components/fourier/fourier_core.h"

#include <fftw3.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <sstream>
#include <thread>

#include "platform/file/atomicfile.h"
#include "platform/paths/paths.h"
#include "platform/sync/sync.h"

namespace spectro {

// Divides out the factors 2, 3, 5 and 7 and looks at what is left, so at most one factor of 11 or
// 13 is allowed. 2200 = 8 * 25 * 11 leaves 11 and passes; 121 stays 121 and fails. These are the
// lengths FFTW handles best.
bool isAllowedSize(std::int64_t n)
{
    if (n <= 0)
        return false;
    for (int f : {2, 3, 5, 7})
        while (n % f == 0)
            n /= f;
    return n == 1 || n == 11 || n == 13;
}

// Rounds down, never up, to an allowed length: between the limits, the prime 1009 becomes 1008 =
// 16 * 9 * 7. kMinSize ends the search whether or not it is an allowed length itself.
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

// The cosine windows are scaled so that their constant term is 1, and the others so that they
// average about 1; a Hanning window is therefore 1 - cos, not half of it. A tone then keeps about
// the same level whichever window is chosen.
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
    // The square root of 2 makes a bin's power the mean square of a tone. At 8 bits an amplitude
    // of 128 becomes 1.414; its bin, divided by N, is 0.707, and the square of that is 0.5, or
    // -3.01 dB.
    const double base = std::numbers::sqrt2 / fullScale;
    switch (outputType) {
        case OutDBV:
            return (max - min) / 2.0 * base;
        // The factor multiplies amplitudes, which are squared only when the bins are written, so
        // the power divisor 0.05 or 1000 enters as its square root.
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

// Moves the start back when too few samples follow it, and centres what there is when the source
// is shorter than N. With N = 256, S = 1000 and offset 900 the start becomes 744 and 256 samples
// are taken; with S = 100 it becomes 0, 100 are taken and 78 zeros lead.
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

// Keeps the weights of the last type and length only. The returned reference shows new contents
// after a call with another type or length, so it is not something to hold on to.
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

const std::vector<float>& WindowTable::scaled(int type, int M, double factor)
{
    // Compared before get() runs, because get() overwrites type_ and m_ and a changed window would
    // then look unchanged.
    const bool same = type == type_ && M == m_;
    const std::vector<double>& w = get(type, M);
    if (!same || !scaledValid_ || factor != factor_) {
        scaled_.resize(w.size());
        for (std::size_t j = 0; j < w.size(); ++j)
            scaled_[j] = float(factor * w[j]);
        factor_ = factor;
        scaledValid_ = true;
    }
    return scaled_;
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

// Works in double up to the final rounding. weights needs at least span.taken entries, and out
// needs room for N values.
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
            // 8-bit samples are unsigned with their zero at 128, so 0, 128 and 255 become -128, 0
            // and 127.
            fillScaled([p](std::int64_t k) { return int(p[k]) - 128; }, span.offset, taken, factor, weights, body);
            break;
        }
        case 12:
        case 16: {
            const auto* p = static_cast<const std::int16_t*>(src.data);
            fillScaled([p](std::int64_t k) { return p[k]; }, span.offset, taken, factor, weights, body);
            break;
        }
        // Any type not named above is read as 32-bit integers, so callers have to screen the type
        // with isSupportedSourceType() first.
        default: {
            const auto* p = static_cast<const std::int32_t*>(src.data);
            fillScaled([p](std::int64_t k) { return p[k]; }, span.offset, taken, factor, weights, body);
            break;
        }
    }
    std::fill(out + lead + taken, out + N, 0.0f);
}

namespace {

template <typename Read>
void fillScaledFloat(Read read, std::int64_t off, std::int64_t taken, const float* w, float* out)
{
    for (std::int64_t j = 0; j < taken; ++j)
        out[j] = float(read(off + j)) * w[j];
}

}  // namespace

// Does the same with a table that already contains the scale factor, which leaves a single float
// multiplication for each sample.
void buildRecord(const SourceSamples& src, const RecordSpan& span, int N, const std::vector<float>& scaledWeights,
                 float* out)
{
    const std::int64_t lead = span.lead;
    const std::int64_t taken = span.taken;
    std::fill(out, out + lead, 0.0f);
    float* body = out + lead;
    const float* w = scaledWeights.data();
    switch (src.type) {
        case 8: {
            const auto* p = static_cast<const std::uint8_t*>(src.data);
            fillScaledFloat([p](std::int64_t k) { return int(p[k]) - 128; }, span.offset, taken, w, body);
            break;
        }
        case 12:
        case 16: {
            const auto* p = static_cast<const std::int16_t*>(src.data);
            fillScaledFloat([p](std::int64_t k) { return p[k]; }, span.offset, taken, w, body);
            break;
        }
        default: {
            const auto* p = static_cast<const std::int32_t*>(src.data);
            fillScaledFloat([p](std::int64_t k) { return p[k]; }, span.offset, taken, w, body);
            break;
        }
    }
    // The record buffer is reused from run to run, so the tail must be zeroed or samples of an
    // earlier, longer record would stay in the transform.
    std::fill(out + lead + taken, out + N, 0.0f);
}

// --- plans ---

namespace {

qx::Mutex& plannerNamedMutex()
{
    // Never let go of: a planner left measuring at the end of the process
    // still holds it.
    static auto* m = new std::shared_ptr<qx::Mutex>(qx::createNamedMutex("QxFftwPlanner"));
    return **m;
}

}  // namespace

void R2HCPlan::PlannerLock::lock() { plannerNamedMutex().lock(); }
void R2HCPlan::PlannerLock::unlock() { plannerNamedMutex().unlock(); }
bool R2HCPlan::PlannerLock::try_lock() { return plannerNamedMutex().tryLock(); }

// In FFTW only executing a plan may run in several threads at once; making and destroying plans
// and handling wisdom share global state, and the code here does these under this lock.
R2HCPlan::PlannerLock& R2HCPlan::plannerMutex()
{
    static PlannerLock lock;
    return lock;
}

namespace {

// Plans to destroy when the planner mutex is next held: a plan let go of
// while the planner is busy waits here, so that letting go never waits.
std::mutex& graveyardMutex()
{
    // Deliberately left allocated: plans can be let go of by destructors at the end of the
    // process, when an ordinary static might be gone already.
    static auto* m = new std::mutex;
    return *m;
}

std::vector<void*>& graveyard()
{
    static auto* g = new std::vector<void*>;
    return *g;
}

// With the planner mutex held.
void buryTheDead()
{
    std::vector<void*> dead;
    {
        // The list is swapped out under its lock and emptied afterwards, so a thread adding a plan
        // waits only for the swap and not for FFTW.
        std::lock_guard<std::mutex> lock(graveyardMutex());
        dead.swap(graveyard());
    }
    for (void* p : dead)
        fftwf_destroy_plan(static_cast<fftwf_plan>(p));
}

// Takes ownership of p. When the planner is free the plan is destroyed here, together with those
// waiting; otherwise it joins the list and goes with the next buryTheDead().
void destroyPlan(void* p)
{
    if (!p)
        return;
    R2HCPlan::PlannerLock& planner = R2HCPlan::plannerMutex();
    if (planner.try_lock()) {
        buryTheDead();
        fftwf_destroy_plan(static_cast<fftwf_plan>(p));
        planner.unlock();
        return;
    }
    std::lock_guard<std::mutex> lock(graveyardMutex());
    graveyard().push_back(p);
}

}  // namespace

R2HCPlan::~R2HCPlan() { reset(); }

bool R2HCPlan::create(int n, float* in, float* out)
{
    // The old plan goes first, so a failed create leaves the object empty instead of holding a
    // plan for another length.
    reset();
    std::lock_guard<PlannerLock> lock(plannerMutex());
    buryTheDead();
    fftwf_plan p = fftwf_plan_r2r_1d(n, in, out, FFTW_R2HC, FFTW_ESTIMATE);
    if (!p)
        return false;
    plan_ = p;
    n_ = n;
    return true;
}

void R2HCPlan::reset()
{
    destroyPlan(plan_);
    plan_ = nullptr;
    n_ = 0;
}

void R2HCPlan::execute(float* in, float* out) const { fftwf_execute_r2r(static_cast<fftwf_plan>(plan_), in, out); }

Plan::~Plan() { destroyPlan(plan_); }

// The plan was made on scratch arrays that no longer exist, and FFTW lets it run on others only if
// they are aligned alike and in and out are likewise separate. Buffers from allocFloats() meet the
// alignment rule.
void Plan::execute(float* in, float* out) const { fftwf_execute_r2r(static_cast<fftwf_plan>(plan_), in, out); }

namespace plans {
namespace {

// The wisdom file is read only up to this size; a larger one is not ours.
constexpr std::uintmax_t kMaxWisdomBytes = 16u << 20;

// The estimate is held weakly and dies with its last user, while a measured plan, being costly, is
// kept until the table is reset.
struct Entry {
    std::weak_ptr<const Plan> estimated;
    std::shared_ptr<const Plan> measured;
    bool asked = false;  // queued for, or given to, the background planner
};

// Everything the planner keeps. Made once and never destroyed: the
// background thread may outlive the end of main().
struct State {
    std::mutex lock;  // the fields below; never held while FFTW plans
    std::condition_variable changed;
    std::map<int, Entry> entries;
    std::deque<int> queue;
    bool stopped = false;
    bool busy = false;  // the background thread is measuring
    bool threadStarted = false;
    // Goes up when the background thread is let go of (stopped): a thread
    // of an earlier epoch publishes nothing and ends.
    std::uint64_t epoch = 0;
    std::thread thread;
    // Counts the measured plans published so far. An engine compares it with the number it last
    // saw, and so learns of news without taking the lock.
    std::atomic<std::uint64_t> generation{0};
    // Settings.
    bool measuring = true;
    bool wisdomFileSet = false;
    std::filesystem::path wisdomFile;
    bool wisdomLoaded = false;
    std::function<void(const std::string&)> log;
    std::function<void*(int, float*, float*)> measure;
};

State& state()
{
    static auto* s = new State;
    return *s;
}

// Copies the sink and calls it with the lock let go, so a sink may use this module's setters. For
// the same reason no caller may hold the state lock here, as it is not recursive.
void logLine(const std::string& text)
{
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> g(state().lock);
        sink = state().log;
    }
    if (sink)
        sink(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

std::filesystem::path wisdomFile()
{
    State& st = state();
    {
        std::lock_guard<std::mutex> g(st.lock);
        // A path that was set wins even when it is empty, and an empty path means that no file is
        // read or written.
        if (st.wisdomFileSet)
            return st.wisdomFile;
    }
    try {
        return qx::settingsDir() / "spectrum-plans.wisdom";
    } catch (const std::exception&) {
        return {};  // the program named no settings folder: no file
    }
}

// Reads the wisdom file into the planner once, before the first plan. A file
// that FFTW does not take (damaged, or written by another FFTW) is ignored.
void loadWisdom()
{
    State& st = state();
    {
        std::lock_guard<std::mutex> g(st.lock);
        if (st.wisdomLoaded)
            return;
        // Set before the reading starts, so a file that fails is not tried again. Another thread
        // that comes by meanwhile goes on without waiting for the wisdom.
        st.wisdomLoaded = true;
    }
    const std::filesystem::path file = wisdomFile();
    if (file.empty())
        return;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec)
        return;  // no file yet
    if (size > kMaxWisdomBytes) {
        logLine("Spectrum plans: " + file.string() + " is too large to be plan wisdom; it is ignored.");
        return;
    }
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        return;
    bool taken;
    {
        std::lock_guard<R2HCPlan::PlannerLock> lock(R2HCPlan::plannerMutex());
        buryTheDead();
        // FFTW sees the text only up to the first zero byte, so a file with such a byte inside is
        // refused instead of being read in part.
        taken =
            !text.empty() && text.find('\0') == std::string::npos && fftwf_import_wisdom_from_string(text.c_str()) != 0;
        if (!taken)
            fftwf_forget_wisdom();  // nothing half-read stays
    }
    if (!taken)
        logLine("Spectrum plans: " + file.string() +
                " is damaged or was written by another FFTW build; it is ignored and will be replaced.");
}

void saveWisdom(const std::string& text)
{
    const std::filesystem::path file = wisdomFile();
    if (file.empty() || text.empty())
        return;
    std::string why;
    if (!qx::writeFileAtomically(file, text, &why))
        logLine("Spectrum plans: " + file.string() + " could not be written: " + why);
}

std::shared_ptr<const Plan> wrap(void* p, int n, bool measured) { return std::make_shared<const Plan>(p, n, measured); }

void backgroundLoop(std::uint64_t epoch)
{
    State& st = state();
    for (;;) {
        int n = 0;
        std::function<void*(int, float*, float*)> measure;
        {
            std::unique_lock<std::mutex> g(st.lock);
            // Wakes for a stop, a newer epoch or work. The first two are looked at before the
            // queue, so a thread that was let go of takes no further length.
            st.changed.wait(g, [&] { return st.stopped || st.epoch != epoch || !st.queue.empty(); });
            if (st.stopped || st.epoch != epoch)
                return;
            n = st.queue.front();
            st.queue.pop_front();
            // Set under the same lock as the pop, so stopBackground() cannot see an empty queue
            // and an idle thread while a length is on its way to the planner.
            st.busy = true;
            measure = st.measure;
        }
        // FFTW_MEASURE overwrites the arrays while it tries out algorithms, so it gets scratch
        // buffers and not those of an engine.
        float* in = allocFloats(std::size_t(n) + 1);
        float* out = allocFloats(std::size_t(n) + 1);
        void* p = nullptr;
        std::string wisdom;
        if (in && out) {
            std::lock_guard<R2HCPlan::PlannerLock> lock(R2HCPlan::plannerMutex());
            buryTheDead();
            p = measure ? measure(n, in, out) : fftwf_plan_r2r_1d(n, in, out, FFTW_R2HC, FFTW_MEASURE);
            if (p) {
                // Exported while the planner lock is still held, so no other planning changes the
                // wisdom halfway. The text covers the lengths known so far, not just n, and
                // therefore can replace the whole file.
                if (char* text = fftwf_export_wisdom_to_string()) {
                    wisdom = text;
                    std::free(text);
                }
            }
            // Plans let go of during the long measurement found the planner busy and went on the
            // waiting list; this clears them now instead of at the next planning.
            buryTheDead();
        }
        freeFloats(in);
        freeFloats(out);
        bool save = false;
        {
            std::lock_guard<std::mutex> g(st.lock);
            // With an older epoch this thread has been given up, and busy may already speak for
            // its successor, so it leaves both the table and the flag alone.
            const bool current = st.epoch == epoch;
            if (p && current && !st.stopped) {
                st.entries[n].measured = wrap(p, n, true);
                st.generation.fetch_add(1, std::memory_order_release);
                save = true;
                // The table owns the plan now. Clearing p turns the destroyPlan() below into a
                // no-op; a plan that was not published is still destroyed there.
                p = nullptr;
            }
            if (current)
                st.busy = false;
        }
        destroyPlan(p);  // a result nobody wants any more
        st.changed.notify_all();
        if (save)
            saveWisdom(wisdom);
    }
}

// Asks the background planner for the measured plan of n (once).
void ask(int n)
{
    State& st = state();
    std::lock_guard<std::mutex> g(st.lock);
    Entry& e = st.entries[n];
    // asked stays set even if the measurement fails, so a length is queued once and then keeps to
    // estimates.
    if (e.asked || e.measured || !st.measuring || st.stopped)
        return;
    e.asked = true;
    st.queue.push_back(n);
    if (!st.threadStarted) {
        st.threadStarted = true;
        // The new thread begins by taking the state lock, so it waits until this function returns
        // and then finds n in the queue.
        st.thread = std::thread(backgroundLoop, st.epoch);
    }
    st.changed.notify_all();
}

// Stops the background planner at the end of the process (bounded).
struct StopAtExit {
    ~StopAtExit() { stopBackground(std::chrono::milliseconds(200)); }
} stopAtExit;

}  // namespace

// Looks in the table, then asks FFTW for a plan from wisdom, and last makes an estimate. Returns
// null for n <= 0, when memory runs out or when FFTW refuses. A length not in the table can wait
// here for a background measurement to end, since both need the planner lock.
std::shared_ptr<const Plan> acquire(int n)
{
    if (n <= 0)
        return nullptr;
    loadWisdom();
    State& st = state();
    {
        std::lock_guard<std::mutex> g(st.lock);
        Entry& e = st.entries[n];
        if (e.measured)
            return e.measured;
        if (auto p = e.estimated.lock()) {
            // (asked already when it was made)
            return p;
        }
    }
    float* in = allocFloats(std::size_t(n) + 1);
    float* out = allocFloats(std::size_t(n) + 1);
    if (!in || !out) {
        freeFloats(in);
        freeFloats(out);
        return nullptr;
    }
    void* p = nullptr;
    bool measuredNow = false;
    {
        std::lock_guard<R2HCPlan::PlannerLock> lock(R2HCPlan::plannerMutex());
        buryTheDead();
        // Measured wisdom of this length gives its plan at once.
        p = fftwf_plan_r2r_1d(n, in, out, FFTW_R2HC, FFTW_MEASURE | FFTW_WISDOM_ONLY);
        measuredNow = p != nullptr;
        if (!p)
            p = fftwf_plan_r2r_1d(n, in, out, FFTW_R2HC, FFTW_ESTIMATE);
    }
    freeFloats(in);
    freeFloats(out);
    if (!p)
        return nullptr;
    std::shared_ptr<const Plan> plan = wrap(p, n, measuredNow);
    {
        std::lock_guard<std::mutex> g(st.lock);
        // The table was unlocked while FFTW planned, so the entry is looked up again and a plan
        // that another thread stored meanwhile wins. The surplus one is destroyed on return, after
        // both locks are free.
        Entry& e = st.entries[n];
        if (measuredNow) {
            if (!e.measured) {
                e.measured = plan;
                st.generation.fetch_add(1, std::memory_order_release);
            }
            return e.measured;
        }
        if (e.measured)
            return e.measured;  // the background planner was quicker
        if (auto other = e.estimated.lock())
            return other;  // another thread made one meanwhile
        e.estimated = plan;
    }
    // Comes after the block above because ask() takes the state lock itself.
    if (!measuredNow)
        ask(n);
    return plan;
}

std::shared_ptr<const Plan> measured(int n)
{
    State& st = state();
    std::lock_guard<std::mutex> g(st.lock);
    const auto it = st.entries.find(n);
    return it == st.entries.end() ? nullptr : it->second.measured;
}

std::uint64_t generation() { return state().generation.load(std::memory_order_acquire); }

std::shared_ptr<const Plan> waitMeasured(int n, std::chrono::milliseconds timeout)
{
    // Called for its side effect of queueing n; the plan it returns is dropped at once. After a
    // timeout or a stop the result is null unless a measured plan was there already.
    acquire(n);
    State& st = state();
    std::unique_lock<std::mutex> g(st.lock);
    st.changed.wait_for(g, timeout, [&] {
        const auto it = st.entries.find(n);
        return st.stopped || (it != st.entries.end() && it->second.measured);
    });
    const auto it = st.entries.find(n);
    return it == st.entries.end() ? nullptr : it->second.measured;
}

// Clears the queue and waits up to the given time for a measurement in progress. The epoch then
// goes up, so a thread still measuring cannot publish later. The lock is released before join(),
// because the thread needs it to see the stop.
void stopBackground(std::chrono::milliseconds wait)
{
    State& st = state();
    std::unique_lock<std::mutex> g(st.lock);
    st.stopped = true;
    st.queue.clear();
    st.changed.notify_all();
    if (!st.threadStarted || !st.thread.joinable())
        return;
    const bool idle = st.changed.wait_for(g, wait, [&] { return !st.busy; });
    std::thread t = std::move(st.thread);
    ++st.epoch;  // whatever it still measures is dropped
    st.busy = false;
    g.unlock();
    if (idle)
        t.join();  // it sees `stopped` and returns at once
    else
        t.detach();  // still measuring: it finishes on its own; its state stays alive
}

// For loading, the path has to be set before the first acquire(), since wisdom is read once; set
// later, it only changes where wisdom is saved.
void setWisdomFile(const std::filesystem::path& file)
{
    std::lock_guard<std::mutex> g(state().lock);
    state().wisdomFileSet = true;
    state().wisdomFile = file;
}

void setLogSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard<std::mutex> g(state().lock);
    state().log = std::move(sink);
}

// Switching off keeps new lengths from being queued; those already in the queue are still
// measured.
void setBackgroundMeasuring(bool on)
{
    std::lock_guard<std::mutex> g(state().lock);
    state().measuring = on;
}

void setMeasureForTests(std::function<void*(int n, float* in, float* out)> measure)
{
    std::lock_guard<std::mutex> g(state().lock);
    state().measure = std::move(measure);
}

// The log sink and the measure function stay as they are, and neither epoch nor generation goes
// back, so engines and old threads that remember a number cannot mistake a later state for theirs.
void resetForTests()
{
    State& st = state();
    {
        std::lock_guard<std::mutex> g(st.lock);
        st.entries.clear();
        st.queue.clear();
        st.wisdomLoaded = false;
        st.wisdomFileSet = false;
        st.wisdomFile.clear();
        st.measuring = true;
        st.stopped = false;
        if (!st.thread.joinable())
            st.threadStarted = false;  // stopped: the next length starts one
    }
    std::lock_guard<R2HCPlan::PlannerLock> lock(R2HCPlan::plannerMutex());
    buryTheDead();
    fftwf_forget_wisdom();
}

}  // namespace plans

// fftwf_malloc gives the alignment that FFTW's vector code wants, so the result must go back
// through freeFloats(). Returns null when memory runs out, otherwise zeros.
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
    // One buffer without averaging; a sum and the current spectrum for block averaging; a sum and
    // a ring of avgCount spectra for running averaging. An average of 4 thus takes 2 buffers, or 5
    // when running.
    const std::size_t wanted = avgCount <= 1 ? 1 : running ? std::size_t(avgCount) + 1 : 2;
    if (restarted)
        *restarted = false;
    if (n != n_) {
        for (float* b : bufs_)
            freeFloats(b);
        bufs_.clear();
        n_ = n;
    }
    // An unchanged shape returns here with the collected spectra intact; past this point the
    // average starts again.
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
    // Block averaging adds to the sum from run to run and needs it at zero. Running averaging
    // rebuilds the sum each time, so it is left alone.
    if (bufs_.size() > 1 && !running_)
        std::fill(bufs_[0], bufs_[0] + n_ + 1, 0.0f);
}

// Adds up the transform values themselves, before any power is taken, so parts that change phase
// from record to record tend to cancel. *a receives the number of spectra in the result, by which
// the levels are divided later.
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
        // Null tells the caller that the block is not full yet; the sum itself appears with
        // spectrum number A.
        return acc_ < A ? nullptr : sum;
    }
    if (acc_ == 1)
        return bufs_[pos_];
    // Summed afresh from the ring, not by adding the newest and subtracting the oldest, so
    // rounding errors do not build up. The ring fills from slot 1, so slots 1 to acc_ are the ones
    // in use.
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
        // Slot 0 holds the sum and is skipped. With an average of 4 the position goes 1, 2, 3, 4,
        // 1, and the next spectrum replaces the oldest.
        ++pos_;
        if (pos_ >= bufs_.size())
            pos_ = 1;
    }
}

// --- output ---

namespace {

typedef float F8 __attribute__((vector_size(32)));
typedef std::int32_t I8 __attribute__((vector_size(32)));

// 10 log10(p) of eight powers p, each a normal float: the exponent and
// mantissa apart, ln of the mantissa from the series of atanh, |u| <= 0.172,
// to u^9; the exponent's share, e times 10 log10(2), from a part that e
// multiplies exactly and a small rest. The level is within a few units in
// the last place of a float of the exact one (about 1e-5 dB at 100 dB).
inline F8 decibels(F8 p) noexcept
{
    I8 bits;
    __builtin_memcpy(&bits, &p, sizeof bits);
    // Keeps the 23 mantissa bits and puts the exponent of 1.0 over them, giving a value from 1 up
    // to 2. For p = 1.5 this is 1.5, then halved to 0.75 with e = 1, as 2 * 0.75 is p again.
    const I8 mbits = (bits & 0x007FFFFF) | 0x3F800000;
    F8 m;
    __builtin_memcpy(&m, &mbits, sizeof m);
    // Mantissa in [sqrt(1/2), sqrt(2)).
    const auto big = m > 1.41421356f;
    m = big ? m * 0.5f : m;
    const I8 e = ((bits >> 23) & 0xFF) - 127 - big;  // big is -1 in its lanes
    const F8 ef = __builtin_convertvector(e, F8);
    const F8 u = (m - 1.0f) / (m + 1.0f);
    const F8 u2 = u * u;
    const F8 series = 1.0f + u2 * (1.0f / 3 + u2 * (1.0f / 5 + u2 * (1.0f / 7 + u2 * (1.0f / 9))));
    constexpr float kDbPerNeper2 = 8.68588963806503655f;  // 2 * 10 / ln 10
    // 10 log10(2) = kDbPerOctaveHi + kDbPerOctaveLo; the first has 14
    // significant bits, so that e * kDbPerOctaveHi is exact.
    constexpr float kDbPerOctaveHi = 12330.0f / 4096.0f;
    // The difference, about 0.000046, is taken in double and only then rounded; in float most of
    // its digits would be lost.
    constexpr float kDbPerOctaveLo = float(3.0102999566398120 - 12330.0 / 4096.0);
    return ef * kDbPerOctaveHi + (ef * kDbPerOctaveLo + kDbPerNeper2 * u * series);
}

inline bool allLanes(decltype(F8{} < F8{}) m) noexcept
{
    return (m[0] & m[1] & m[2] & m[3] & m[4] & m[5] & m[6] & m[7]) != 0;
}

struct Levels {
    // Start values beyond any level, so the first bin replaces both. They mean nothing until any
    // is set.
    double mn = std::numeric_limits<double>::max();
    double mx = -std::numeric_limits<double>::max();
    bool any = false;
    bool empty = false;  // some bin without power, filled at the end

    // One bin by the plain rule.
    void bin(float* out, int k, double re, double im, double div2) noexcept
    {
        const double P = (re * re + im * im) / div2;
        if (P > 0.0) {
            const double y = levelOf(P);
            out[k] = float(y);
            mn = std::min(mn, y);
            mx = std::max(mx, y);
            any = true;
        } else {
            // NaN marks the bin for writeMagnitude(), which fills it once the lowest level is
            // known. A power that is itself NaN fails the test above and ends here too.
            out[k] = std::numeric_limits<float>::quiet_NaN();
            empty = true;
        }
    }
};

// Bins 1 .. inner in one sweep, eight at a time: bin k has re = X[k] and
// im = X[N - k]. Powers that are no normal float (none, tiny, huge, or no
// number) go by the plain rule.
template <int Level>
void innerLevels(const float* X, int N, int inner, double div2, float* out, Levels& lv) noexcept
{
    const auto inv2 = float(1.0 / div2);
    const bool scaled = std::isnormal(inv2);
    F8 vmn = F8{} + FLT_MAX, vmx = F8{} - FLT_MAX;
    bool any = false;
    int k = 1;
    for (; scaled && k + 7 <= inner; k += 8) {
        F8 re, im;
        __builtin_memcpy(&re, X + k, sizeof re);
        // Imaginary parts lie backwards from the end. With N = 1024 and k = 1 this loads X[1016]
        // to X[1023], and the reversal puts X[1023], the partner of X[1], in the first lane.
        __builtin_memcpy(&im, X + N - k - 7, sizeof im);
        im = __builtin_shufflevector(im, im, 7, 6, 5, 4, 3, 2, 1, 0);
        const F8 P = (re * re + im * im) * inv2;
        // Comparisons with NaN are false, so one odd lane is enough to send its whole group of
        // eight through the plain rule.
        if (!allLanes((P >= FLT_MIN) & (P <= FLT_MAX))) {
            for (int j = 0; j < 8; ++j)
                lv.bin(out, k + j, X[k + j], X[N - k - j], div2);
            continue;
        }
        const F8 y = decibels(P);
        __builtin_memcpy(out + k, &y, sizeof y);
        vmn = y < vmn ? y : vmn;
        vmx = y > vmx ? y : vmx;
        any = true;
    }
    if (any) {
        lv.any = true;
        for (int j = 0; j < 8; ++j) {
            lv.mn = std::min(lv.mn, double(vmn[j]));
            lv.mx = std::max(lv.mx, double(vmx[j]));
        }
    }
    // Takes the bins that fill no group of eight, or all of them when inv2 is not a normal float.
    // With inner = 511 the sweep above covers 1 to 504 and this loop 505 to 511.
    for (; k <= inner; ++k)
        lv.bin(out, k, X[k], double(X[N - k]), div2);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The template argument is not read inside; different values give each wrapper its own copy of the
// sweep, inlined and built for that wrapper's instruction set.
__attribute__((target("avx2,fma"), flatten)) void innerLevelsAvx2(const float* X, int N, int inner, double div2,
                                                                  float* out, Levels& lv) noexcept
{
    innerLevels<1>(X, N, inner, div2, out, lv);
}
#endif

__attribute__((flatten)) void innerLevelsBaseline(const float* X, int N, int inner, double div2, float* out,
                                                  Levels& lv) noexcept
{
    innerLevels<0>(X, N, inner, div2, out, lv);
}

}  // namespace

// Writes N / 2 + 1 levels. The sum of a spectra is divided by a * N, squared because powers are
// compared, so the level depends on neither the averaging count nor the length.
OutputRange writeMagnitude(const float* X, int N, int a, float* out)
{
    const int half = N / 2;
    const double div = double(a) * double(N);
    const double div2 = div * div;
    Levels lv;
    // The edge bins have no imaginary part.
    lv.bin(out, 0, X[0], 0.0, div2);
    // For even N the bin at N / 2 is real and is handled apart; for odd N there is no such bin,
    // and with N = 7 bin 3 still has its partner X[4].
    const int inner = N % 2 == 0 ? half - 1 : half;
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2)
        innerLevelsAvx2(X, N, inner, div2, out, lv);
    else
        innerLevelsBaseline(X, N, inner, div2, out, lv);
#else
    innerLevelsBaseline(X, N, inner, div2, out, lv);
#endif
    if (N % 2 == 0 && half > 0)
        lv.bin(out, half, X[half], 0.0, div2);
    double mn = lv.mn, mx = lv.mx;
    if (!lv.any)
        mn = mx = kFloorLevel;
    // Bins without power get the lowest level found, so they neither leave gaps nor widen the
    // returned range.
    if (lv.empty) {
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
        // D is a multiple of a full turn, and it moves when that brings the phase nearer to zero.
        // An angle e of 270 degrees with D = 0 gives D = -360 and a phase of -90; a following 45
        // degrees brings D back to 0.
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
    plan_.reset();  // never waits: a busy planner destroys it later
    store_.clear();
    freeFloats(in_);
    in_ = nullptr;
}

// Compares the settings with those in effect and redoes only what changed. Anything but Ready
// leaves the engine released, and run() needs a Ready first because it uses the plan without a
// test.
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
        // Read before the plan is acquired: if a measurement ends in between, the number kept here
        // is old and the next run looks again. The other way round that news could be missed.
        planGeneration_ = plans::generation();
        plan_ = plans::acquire(s.size);
        if (!plan_) {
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
    // Spectra taken with another window, output or offset do not belong in one average, so a
    // change starts it over while the plan and buffers stay.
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
    const std::function<float*()> given = [out] { return out; };
    return run(src, factor, given, range);
}

SpectrumEngine::RunStatus SpectrumEngine::run(const SourceSamples& src, double factor,
                                              const std::function<float*()>& output, OutputRange* range)
{
    const int N = plan_->size();
    // The measured plan, once the background planner has it.
    if (!plan_->measured()) {
        // Costs one atomic read per run; the table's lock is taken only after the number has
        // moved. The new plan does the same transform, so the average goes on undisturbed.
        const std::uint64_t g = plans::generation();
        if (g != planGeneration_) {
            planGeneration_ = g;
            if (auto m = plans::measured(N))
                plan_ = std::move(m);
        }
    }
    const RecordSpan span = recordSpan(src.size, eff_.offset, N);
    offsetUsed_ = span.offset;
    if (span.taken < kMinSize)
        return RunStatus::TooShort;
    // The window spans the samples really taken, not N, so a short record still fades at its own
    // ends and not somewhere in the zeros around it.
    buildRecord(src, span, N, window_.scaled(eff_.window, int(span.taken), factor), in_);
    plan_->execute(in_, store_.current());
    int a = 0;
    const float* X = store_.accumulate(&a);
    if (!X)
        return RunStatus::Collecting;
    // The caller's buffer is asked for only once a result is ready, so runs that are too short or
    // still collecting never call output().
    float* out = output ? output() : nullptr;
    if (!out) {
        // Nothing to write into: this spectrum is dropped with the average.
        store_.restart();
        return RunStatus::NoOutput;
    }
    const OutputRange r = (eff_.output == OutRad || eff_.output == OutDeg)
                              ? writePhase(X, N, eff_.output == OutDeg, out)
                              : writeMagnitude(X, N, a, out);
    if (range)
        *range = r;
    // Must follow the writing, since X can point into the sum, which this call zeroes in block
    // averaging.
    store_.advance();
    return RunStatus::Done;
}

}  // namespace spectro
