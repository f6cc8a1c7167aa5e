/*
 * Computes a math channel from one or two source buffers: sample by sample for sum, difference,
 * product and quotient, over whole records for derivative, integral and correlation. Compute holds
 * the buffer's exclusive lock and the sources' shared locks while SetupOutput derives the
 * descriptor, Prepare sizes the output and RunRoutine fills it; Publish then commits the result.
 * That order matters, because SetupOutput may swap the sources and stores lengths the later steps
 * use. The code relies on the numeric order of the operations, with kQuotient as the last
 * sample-wise one. A single source serves as both operands.
 */
#include "app/signals/mathbuffer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "app/core/helpers.h"
#include "app/signals/derivedsupport.h"

using qxderived::CodeToMicrovolts;
using qxderived::Saturate32;
using qxderived::Saturate64;
using qxderived::ValueToCode;

namespace {

constexpr std::uint32_t kOutputBits = 16;
constexpr std::uint32_t kDefaultSpan = 2000;
constexpr std::uint32_t kSpanFieldMax = std::numeric_limits<std::uint32_t>::max();

// The per-sample conversion of operations 1-4: code -> microvolts with the
// polarity sign, the operation, microvolts -> output code. 64-bit arithmetic
// where it cannot overflow, 128-bit where it could; both give the same
// numbers.
struct SampleConversion {
    // Spans are in millivolts, so these are the microvolts of the full code range. Code 16384 of a
    // 16-bit source with span 2000 gives 16384 x 2,000,000 >> 16 = 500,000 microvolts.
    std::int64_t factor1 = 0, factor2 = 0;  // span x 1000
    std::uint32_t bits1 = 0, bits2 = 0;
    std::uint32_t span1 = 0, span2 = 0;
    std::int64_t sign1 = 1, sign2 = 1;
    std::uint32_t outBits = 0;
    std::uint64_t divisor = 1;            // output span x 1000
    // While this is 0 the test in ToCode can never hold, so an unset limit leads to the wide
    // conversion and not to an overflow.
    std::int64_t shiftLimit = 0;          // |value| below it: value << outBits fits 63 bits
    std::int64_t quotientIfNegative = 0;  // m2 = 0, m1 < 0
    std::int64_t quotientIfPositive = 0;  // m2 = 0, m1 > 0

    std::int64_t Micro1(std::int32_t code) const { return Micro(code, factor1, bits1, span1); }
    std::int64_t Micro2(std::int32_t code) const { return Micro(code, factor2, bits2, span2); }

    // The right shift rounds toward minus infinity, where a division would round toward zero. The
    // shift count is capped at 63 because shifting a 64-bit value by 64 or more is undefined.
    static std::int64_t Micro(std::int32_t code, std::int64_t factor, std::uint32_t bits, std::uint32_t span)
    {
        std::int64_t p;
        if (__builtin_mul_overflow(static_cast<std::int64_t>(code), factor, &p))
            return CodeToMicrovolts(code, span, bits);
        return p >> (bits > 63 ? 63 : bits);
    }

    // The reverse of Micro: with 16 output bits and a divisor of 2,000,000, 500,000 microvolts
    // become 500,000 x 65536 / 2,000,000 = 16384. The divisor is cast to signed, since an unsigned
    // one would turn a negative value into a huge positive number. The result is limited to 32
    // bits, not to outBits.
    std::int32_t ToCode(std::int64_t value) const
    {
        if (value > -shiftLimit && value < shiftLimit)
            return Saturate32((value << outBits) / static_cast<std::int64_t>(divisor));
        return Saturate32(ValueToCode(value, divisor, outBits));
    }
};

// Operands and result are microvolts. The factor of minus one million in product and quotient
// keeps that unit and turns the sign round: 2 V and 3 V give -6,000,000, and 1 V over 0.5 V gives
// -2,000,000. Whatever leaves 64 bits is computed again in 128 bits and saturated.
template <std::int32_t Op>
inline std::int64_t Combine(std::int64_t m1, std::int64_t m2, const SampleConversion& c)
{
    if constexpr (Op == QxMathBuffer::kSum) {
        std::int64_t r;
        return __builtin_add_overflow(m1, m2, &r) ? Saturate64(static_cast<__int128>(m1) + m2) : r;
    } else if constexpr (Op == QxMathBuffer::kDifference) {
        std::int64_t r;
        return __builtin_sub_overflow(m1, m2, &r) ? Saturate64(static_cast<__int128>(m1) - m2) : r;
    } else if constexpr (Op == QxMathBuffer::kProduct) {
        std::int64_t r;
        if (__builtin_mul_overflow(m1, m2, &r))
            return Saturate64(static_cast<__int128>(m1) * m2 / -1000000);
        return r / -1000000;
    } else {
        // A zero divisor never reaches the division: 0 / 0 counts as 0, and otherwise the sign of
        // m1 picks one of two end values prepared by ComputeSampleWise.
        if (m2 == 0)
            return m1 == 0 ? 0 : m1 < 0 ? c.quotientIfNegative : c.quotientIfPositive;
        std::int64_t r;
        if (__builtin_mul_overflow(m1, std::int64_t{-1000000}, &r))
            return Saturate64(static_cast<__int128>(m1) * -1000000 / m2);
        // The one pair whose quotient does not fit: the lowest 64-bit number divided by -1 is
        // undefined, so the highest number is returned instead.
        if (r == std::numeric_limits<std::int64_t>::min() && m2 == -1)
            return std::numeric_limits<std::int64_t>::max();
        return r / m2;
    }
}

template <std::int32_t Op>
inline std::int32_t SampleResult(std::int32_t a, std::int32_t b, const SampleConversion& c)
{
    return c.ToCode(Combine<Op>(c.sign1 * c.Micro1(a), c.sign2 * c.Micro2(b), c));
}

// The operation is a template parameter, so it is chosen once per run and the loop itself carries
// no switch.
template <std::int32_t Op>
void CombineRun(const std::int32_t* a, const std::int32_t* b, std::int32_t* out, std::int64_t n,
                const SampleConversion& c)
{
    for (std::int64_t j = 0; j < n; ++j)
        out[j] = SampleResult<Op>(a[j], b[j], c);
}

// An operation other than the first three is taken as the quotient, so callers must pass
// sample-wise operations only; RunRoutine sees to that.
void CombineRunFor(std::int32_t op, const std::int32_t* a, const std::int32_t* b, std::int32_t* out, std::int64_t n,
                   const SampleConversion& c)
{
    switch (op) {
        case QxMathBuffer::kSum:
            return CombineRun<QxMathBuffer::kSum>(a, b, out, n, c);
        case QxMathBuffer::kDifference:
            return CombineRun<QxMathBuffer::kDifference>(a, b, out, n, c);
        case QxMathBuffer::kProduct:
            return CombineRun<QxMathBuffer::kProduct>(a, b, out, n, c);
        default:
            return CombineRun<QxMathBuffer::kQuotient>(a, b, out, n, c);
    }
}

// The one-sample counterpart of CombineRunFor, for the path that looks up each index. Both end in
// SampleResult, so the two paths compute a pair of codes identically.
std::int32_t SampleResultFor(std::int32_t op, std::int32_t a, std::int32_t b, const SampleConversion& c)
{
    switch (op) {
        case QxMathBuffer::kSum:
            return SampleResult<QxMathBuffer::kSum>(a, b, c);
        case QxMathBuffer::kDifference:
            return SampleResult<QxMathBuffer::kDifference>(a, b, c);
        case QxMathBuffer::kProduct:
            return SampleResult<QxMathBuffer::kProduct>(a, b, c);
        default:
            return SampleResult<QxMathBuffer::kQuotient>(a, b, c);
    }
}

// Picoseconds per sample of an object: round((Finish - Start) x 1e12) / Size;
// 0 for an empty object or times that are no finite numbers.
std::int64_t ObjectPeriod(double start, double finish, LONG size)
{
    if (size <= 0 || !std::isfinite(start) || !std::isfinite(finish))
        return 0;
    // A span of 1 ms with 1000 samples gives 1,000,000,000 / 1000 = 1,000,000 ps. The division
    // drops the remainder, so a spacing below one picosecond becomes 0, which Prepare treats as
    // nothing to compute.
    return RoundToInt((finish - start) * 1e12) / size;
}

// Holds the class mutex for a scope (see qxderived::LockClassMutex).
class ClassMutexScope {
public:
    ClassMutexScope(const std::shared_ptr<qx::Mutex>& mutex, const std::shared_ptr<qx::Event>& stop)
        : m_mutex(mutex), m_owns(qxderived::LockClassMutex(mutex, stop))
    {}
    ~ClassMutexScope()
    {
        // Without ownership the mutex may be held by someone else, so it must not be released
        // here.
        if (m_owns)
            m_mutex->unlock();
    }
    ClassMutexScope(const ClassMutexScope&) = delete;
    ClassMutexScope& operator=(const ClassMutexScope&) = delete;
    bool owns() const { return m_owns; }

private:
    // A reference, not a share in the ownership: the caller's pointer has to outlive the scope.
    const std::shared_ptr<qx::Mutex>& m_mutex;
    bool m_owns;
};

}  // namespace

// ---------------------------------------------------------------------------
QxMathBuffer::QxMathBuffer(std::int32_t operation, IDirectQuillscanBuffer* source1, IDirectQuillscanBuffer* source2,
                           bool startWorker)
    : QxPCBuffer(kMutexName)
{
    m_desc.sampleBits = kOutputBits;
    m_desc.bytesPerSample = 4;
    m_desc.scale = 1.0;
    m_desc.data = nullptr;
    m_desc.triggerIndex = 0;
    m_desc.samplesPerRecord = 0;
    m_desc.records = 1;
    m_desc.sampleOffset = 0;
    m_desc.impedCoupling = 1;
    m_desc.trigConfig = 0x5000000;
    m_desc.multiSampleCount = 1;
    AddProducer(source1);
    if (source2)
        AddProducer(source2);
    SelectOperation(operation);
    // Compute once when the sources can be read, so that the channel sees at
    // once whether there is data; the worker publishes it. The channel is
    // made on the GUI thread, which does not wait for a source's worker;
    // no worker holds the own lock yet.
    {
        // A buffer given as both sources is locked only once. If the first lock is not had within
        // the wait, the second source is not tried and no first computation takes place here.
        const bool two = source2 && source2 != source1;
        QxBufferLock shown1(source1, kQxLockShared, kQxGuiLockWait);
        QxBufferLock shown2(shown1 && two ? source2 : nullptr, kQxLockShared, kQxGuiLockWait);
        if (shown1 && (!two || shown2)) {
            Compute();
            // Compute has released the buffer's own lock by now, so it is taken again for the
            // update.
            if (QxBufferLock own(this, kQxLockExclusive, qx::kInfinite); own)
                UpdateHasData();
        }
    }
    // This has to stay last. The block above locks the sources before the buffer itself, while
    // Compute locks the buffer first; with a worker running, the two orders could block each
    // other.
    if (startWorker)
        StartWorker();
}

// The worker must have ended before the members and overrides of this class go away.
QxMathBuffer::~QxMathBuffer() { StopWorker(); }

bool QxMathBuffer::SelectOperation(std::int32_t operation)
{
    QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
    if (!own)
        return false;
    // An operation outside the range changes nothing and is reported as false. Zero is outside it,
    // so once an operation is selected the buffer cannot return to having none.
    const bool valid = operation >= kSum && operation <= kCorrelation;
    if (valid) {
        m_operation = operation;
        if (operation == kCorrelation)
            m_desc.inputSpan = kDefaultSpan;
        SetChanged(true);
    }
    return valid;
}

// Zero stands both for no operation and for a lock that could not be taken.
std::int32_t QxMathBuffer::GetOperation()
{
    std::int32_t op = 0;
    if (QxBufferLock own(this, kQxLockShared, qx::kInfinite); own)
        op = m_operation;
    return op;
}

// Null without producers, and also when the producer is not a buffer of this interface, so callers
// have to test the result.
IDirectQuillscanBuffer* QxMathBuffer::Source1() const
{
    return m_producers.empty() ? nullptr : dynamic_cast<IDirectQuillscanBuffer*>(m_producers.front());
}

IDirectQuillscanBuffer* QxMathBuffer::Source2() const
{
    return m_producers.empty() ? nullptr : dynamic_cast<IDirectQuillscanBuffer*>(m_producers.back());
}

// True means the cycle is finished, even if it had no samples to compute. An abandoned routine
// gives false, as its output may be only partly written.
bool QxMathBuffer::Compute()
{
    QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
    if (!own)
        return false;
    bool result = false;
    IDirectQuillscanBuffer* s1 = Source1();
    IDirectQuillscanBuffer* s2 = Source2();
    const bool two = s2 && s2 != s1;
    if (QxBufferLock read1(m_operation != 0 ? s1 : nullptr, kQxLockShared, qx::kInfinite); read1) {
        // With one source there is no second lock to wait for, so its state is ignored. The source
        // locks are held until the routine returns, because it reads the sources' samples through
        // plain pointers.
        if (QxBufferLock read2(two ? s2 : nullptr, kQxLockShared, qx::kInfinite); !two || read2) {
            SetupOutput();
            Result r = Result::Nothing;
            if (Prepare())
                r = RunRoutine();
            result = r != Result::Abandoned;
        }
    }
    return result;
}

bool QxMathBuffer::Publish()
{
    QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
    if (!own)
        return false;
    // The sample-wise operations got their times from the overlap in Prepare; the others derive
    // them from the trigger index. Index 500, a period of 1 us and 995 samples give a range from
    // -500 us to +495 us. This comes before the commit, so that the times belong to the committed
    // result.
    if (m_operation >= kDerivative) {
        if (ITarnBuffer* object = GetBufferObject()) {
            const double period = double(m_desc.samplePeriod) * 1e-12;
            const double start = -double(m_desc.triggerIndex) * period;
            object->put_Start(start);
            object->put_Finish(start + double(m_desc.samplesPerRecord) * period);
        }
    }
    CommitResult();
    return true;
}

// The result is always true. If a source cannot be read, m_desc keeps what it held before, and
// Compute goes on to Prepare all the same.
bool QxMathBuffer::SetupOutput()
{
    IDirectQuillscanBuffer* s1 = Source1();
    IDirectQuillscanBuffer* s2 = Source2();
    QxBufferDescriptor d1, d2;
    // Source 1 locked first stays the one unlocked last, whatever the swap
    // below makes of the producers.
    QxBufferLock read1(s1, kQxLockShared, qx::kInfinite);
    if (!read1 || !s1->GetDescriptor(&d1))
        return true;
    const bool two = s2 && s2 != s1;
    QxBufferLock read2(two ? s2 : nullptr, kQxLockShared, qx::kInfinite);
    if (two) {
        if (!read2 || !s2->GetDescriptor(&d2))
            return true;
    } else {
        d2 = d1;
        if (m_operation >= kDerivative) {
            // A single source is correlated with its own beginning: one record of half the length
            // serves as the reference.
            d2.records = 1;
            d2.samplesPerRecord = d1.samplesPerRecord / 2;
        }
    }
    std::uint32_t records = 1;
    if (m_operation <= kQuotient) {
        records = std::min(d1.records, d2.records);
    } else {
        // The longer source becomes source 1.
        if (two &&
            (d1.records < d2.records || (d1.records == d2.records && d1.samplesPerRecord < d2.samplesPerRecord))) {
            // The stamps move along so that each stays with its producer, and the local
            // descriptors follow for the rest of this method. The sample-wise branch does not
            // swap, since difference and quotient depend on the order of their operands.
            std::swap(m_producers.front(), m_producers.back());
            std::swap(m_stamps.front(), m_stamps.back());
            std::swap(d1, d2);
        }
        records = d1.records;
        // The window is at most half the longer record. Records of 1000 and 300 samples give a
        // window of 300; a single source of 1000 samples gives 500.
        m_correlationLength = std::max(d1.samplesPerRecord, 0);
        m_correlationWindow = std::min(std::max(d2.samplesPerRecord, 0), m_correlationLength / 2);
    }
    records = std::max<std::uint32_t>(records, 1);

    // Whatever is not overwritten below, such as the period, the date and the trigger
    // configuration, comes from source 1. The data pointer stays null until Prepare has sized the
    // memory.
    QxBufferDescriptor out = d1;
    out.size = sizeof(QxBufferDescriptor);
    out.records = records;
    out.inversionFlag = 0;
    out.data = nullptr;
    out.triggerIndex = 0;
    out.sampleBits = kOutputBits;
    out.bytesPerSample = 4;
    out.inputSpan = kDefaultSpan;
    out.timeStampFlag = 0;
    out.timeStampData = nullptr;
    const std::uint64_t span1 = d1.inputSpan, span2 = d2.inputSpan;
    switch (m_operation) {
        case kSum:
        case kDifference: {
            // The sum of both spans holds the largest possible result: 2000 and 500 give 2500. The
            // scale is the mean weighted by span, so scales of 10 and 1 give (500 x 1 + 2000 x 10)
            // / 2500 = 8.2.
            out.inputSpan = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(span1 + span2, 1, kSpanFieldMax));
            const double total = double(span1) + double(span2);
            out.scale = total > 0 ? (double(span2) * d2.scale + double(span1) * d1.scale) / total : 1.0;
            out.sampleBits = std::min(d1.sampleBits, d2.sampleBits);
            break;
        }
        case kProduct:
        case kQuotient:
            // At least 1 mV: 20 mV x 20 mV would otherwise give a span of 0.
            out.inputSpan =
                static_cast<std::uint32_t>(std::clamp<std::uint64_t>(span1 * span2 / 1000, 1, kSpanFieldMax));
            // The scale makes up for what the integer span lost. Two spans of 20 with scale 1
            // would give 0.4; the span is raised to 1 and the scale becomes 0.4, so span times
            // scale is unchanged.
            out.scale = (double(span2) * double(span1) * d2.scale * d1.scale / 1000.0) / double(out.inputSpan);
            break;
        default:
            // Provisional for these operations: a routine that computes its samples sets its own
            // span and scale.
            out.scale = d1.scale;
            break;
    }
    m_desc = out;

    if (ITarnBuffer* object = GetBufferObject()) {
        // Half the span on either side of zero, converted from millivolts to volts: a span of 2500
        // gives -1.25 to 1.25.
        object->put_Min(-double(out.inputSpan) / 2000.0);
        object->put_Max(double(out.inputSpan) / 2000.0);
        object->put_ImpedCoupling(out.impedCoupling);
        object->put_DateTime(out.dateTime);
        object->put_TrigConfig(out.trigConfig);
        object->put_Records(static_cast<LONG>(std::min<std::uint32_t>(records, qxderived::kI32Max)));
        object->put_Scale(1.0);
        object->put_Resolution(qxderived::OutputResolution(out.sampleBits, qxderived::OwnResolutionSign(*this) < 0));
        object->put_SampleBits(static_cast<LONG>(std::min<std::uint32_t>(out.sampleBits, 32)));
        object->put_Scale(out.scale);
        object->put_MultiSampleCount(static_cast<SHORT>(out.multiSampleCount ? out.multiSampleCount : 1));
    }
    return true;
}

// True only when there is at least one sample to compute and memory to put it in; otherwise
// Compute skips the routine. The descriptor is brought up to date in either case, so an empty
// result has a size of 0.
bool QxMathBuffer::Prepare()
{
    IDirectQuillscanBuffer* s1 = Source1();
    IDirectQuillscanBuffer* s2 = Source2();
    ITarnBuffer* object = GetBufferObject();
    if (!s1 || !s2 || !object || !s1->GetBufferObject() || !s2->GetBufferObject()) {
        m_desc.samplesPerRecord = 0;
        m_desc.data = nullptr;
        return false;
    }
    const bool two = s2 != s1;
    bool ok = true;
    std::int64_t samples = 0;
    std::int32_t triggerShift = 0;
    m_halfWindow = 0;

    // Leaves an output of one record without samples, in the descriptor and in the object alike.
    auto noOverlap = [&] {
        samples = 0;
        ok = false;
        m_desc.records = 1;
        object->put_Records(1);
    };

    if (m_operation <= kQuotient) {
        double start1 = 0, finish1 = 0, start2 = 0, finish2 = 0;
        LONG size1 = 0, size2 = 0;
        ITarnBuffer* o1 = s1->GetBufferObject();
        o1->get_Start(&start1);
        o1->get_Finish(&finish1);
        o1->get_Size(&size1);
        std::int64_t period1 = ObjectPeriod(start1, finish1, size1);
        std::int64_t period2 = period1;
        start2 = start1;
        finish2 = finish1;
        if (two) {
            ITarnBuffer* o2 = s2->GetBufferObject();
            o2->get_Start(&start2);
            o2->get_Finish(&finish2);
            o2->get_Size(&size2);
            period2 = ObjectPeriod(start2, finish2, size2);
        } else {
            size2 = size1;
        }
        // The output covers the time both sources share, at the coarser of the two periods.
        // Sources from 0 to 1 ms at 1 us and from 0.5 to 2 ms at 0.5 us give 0.5 to 1 ms at 1 us,
        // which is 500 samples.
        const double start = std::max(start1, start2);
        const double finish = std::min(finish1, finish2);
        const std::int64_t period = std::max(period1, period2);
        // Nothing to compute: an empty source, no overlap, or a period or
        // times that are no usable numbers (nothing is divided by them).
        if (size1 <= 0 || size2 <= 0 || !(start < finish) || period1 <= 0 || period2 <= 0 || !std::isfinite(start) ||
            !std::isfinite(finish)) {
            noOverlap();
        } else {
            object->put_Start(start);
            object->put_Finish(finish);
            const double ps = double(period) * 1e-12;
            // The added half rounds to the nearest count. An overlap shorter than half a period
            // gives 0 samples, which the return value reports as nothing to compute.
            const double n = (finish - start) / ps + 0.5;
            samples = n >= double(qxderived::kI32Max) ? qxderived::kI32Max : static_cast<std::int64_t>(n);
            m_desc.samplePeriod = period;
            // The index of time zero counted from the first output sample: a start at -500.25
            // periods gives 500, and a start after the trigger gives a negative index. The clamp
            // keeps the quotient within 64 bits, so neither the conversion nor the negation can
            // overflow.
            m_desc.triggerIndex = -Saturate64(static_cast<__int128>(std::trunc(std::clamp(start / ps, -9e18, 9e18))));
        }
    } else if (m_operation == kDerivative) {
        // A slope reads five samples from its own index onward. The last one starts at length - 6
        // and ends at length - 2, inside the record; short records give 0 instead of a negative
        // count.
        samples = std::max(m_correlationLength - 5, 0);
        triggerShift = 2;  // the slope at the centre of its five samples
    } else if (m_operation == kIntegral) {
        // This has to equal the source's record length, because ComputeIntegral uses the output
        // length as its step from one source record to the next.
        samples = m_correlationLength;
    } else {
        // A record of 1000 and a window of 300 give 700 positions. The shift of 150 places each
        // result at the middle of its window, so a trigger at source index 400 moves to 250.
        samples = std::max(m_correlationLength - m_correlationWindow, 0);
        m_halfWindow = m_correlationWindow / 2;
        triggerShift = m_halfWindow;
    }

    std::int32_t* data = nullptr;
    // The routines write records x samples values into this memory; the record count was put on
    // the object before the size. If the size is refused or no data pointer comes back, the output
    // is left empty.
    if (SUCCEEDED(object->put_Size(static_cast<LONG>(samples))))
        data = qxderived::ObjectData(object);
    if (!data) {
        samples = 0;
        ok = false;
    }
    m_desc.samplesPerRecord = static_cast<std::int32_t>(samples);
    m_desc.data = data;
    if (m_operation >= kDerivative) {
        // Read after SetupOutput has possibly swapped the sources, so this is the descriptor of
        // the longer one.
        QxBufferDescriptor d1;
        if (s1->GetDescriptor(&d1))
            m_desc.triggerIndex = d1.triggerIndex - triggerShift;
    }
    return ok && samples > 0;
}

// Runs one routine while holding the class mutex. Failing to get the mutex counts as abandoned and
// not as an empty result, so Compute reports the cycle as unfinished.
QxMathBuffer::Result QxMathBuffer::RunRoutine()
{
    ClassMutexScope classMutex(GetClassMutex(), m_stopEvent);
    if (!classMutex.owns())
        return Result::Abandoned;
    switch (m_operation) {
        case kSum:
        case kDifference:
        case kProduct:
        case kQuotient:
            return ComputeSampleWise();
        case kDerivative:
            return ComputeDerivative();
        case kIntegral:
            return ComputeIntegral();
        case kCorrelation:
            return ComputeCorrelation();
        default:
            return Result::Nothing;
    }
}

// Fills the output for operations 1 to 4. The constants of the conversion are worked out once
// here, then each record is combined either in one straight run or by searching the source index
// of each output time.
QxMathBuffer::Result QxMathBuffer::ComputeSampleWise()
{
    IDirectQuillscanBuffer& s1 = *Source1();
    IDirectQuillscanBuffer& s2 = *Source2();
    QxBufferDescriptor d1, d2;
    if (!s1.GetDescriptor(&d1) || !s2.GetDescriptor(&d2) || !d1.data || !d2.data)
        return Result::Nothing;
    const std::int64_t n = m_desc.samplesPerRecord;
    const std::int64_t period = m_desc.samplePeriod;
    std::int32_t* out = m_desc.data;
    if (n <= 0 || period <= 0 || !out)
        return Result::Nothing;

    SampleConversion c;
    c.span1 = d1.inputSpan;
    c.span2 = d2.inputSpan;
    c.factor1 = std::int64_t(d1.inputSpan) * 1000;
    c.factor2 = std::int64_t(d2.inputSpan) * 1000;
    c.bits1 = d1.sampleBits;
    c.bits2 = d2.sampleBits;
    c.sign1 = qxderived::PolaritySign(s1, d1);
    c.sign2 = qxderived::PolaritySign(s2, d2);
    // Sixty-two is the most for which the shift limit below can still be formed. The divisor is
    // kept at 1 or more because ToCode divides by it.
    c.outBits = std::min<std::uint32_t>(m_desc.sampleBits, 62);
    c.divisor = std::max<std::uint64_t>(std::uint64_t(m_desc.inputSpan) * 1000, 1);
    c.shiftLimit = std::int64_t(1) << (62 - c.outBits);
    const std::uint32_t extremeBits = std::clamp<std::uint32_t>(m_desc.sampleBits, 1, 32);
    // For 16 output bits the end codes are 32767 and -32768. They are turned into microvolts with
    // source 1's span and bits, and go through ToCode like any other result.
    const std::int64_t highCode = (std::int64_t(1) << (extremeBits - 1)) - 1;
    c.quotientIfNegative = CodeToMicrovolts(Saturate32(highCode), d1.inputSpan, d1.sampleBits);
    c.quotientIfPositive = CodeToMicrovolts(Saturate32(-highCode - 1), d1.inputSpan, d1.sampleBits);

    double start = 0;
    GetBufferObject()->get_Start(&start);
    const std::int64_t t0 = RoundToInt(start * 1e12);
    const std::int64_t spr1 = std::max(d1.samplesPerRecord, 0), spr2 = std::max(d2.samplesPerRecord, 0);
    const std::int64_t values1 = d1.valueCount(), values2 = d2.valueCount();
    if (values1 <= 0 || values2 <= 0)
        return Result::Nothing;

    // Fast path: both sources on the output's period, with every index of
    // the record inside record 0's data; then the index of output sample j
    // is the index of sample 0 plus j, exactly what the per-sample search
    // gives.
    auto linearStart = [&](const QxBufferDescriptor& d, std::int64_t spr, std::int64_t& base) {
        if (d.samplePeriod != period || d.multiSampleCount != 1 || spr <= 0)
            return false;
        // The position of the first output sample within the record, in picoseconds. With trigger
        // index 100, a period of 1000 and t0 = -20,000 it is 80,000, so the base index is 80.
        // Testing the first and last sample is enough, since those between lie at equal steps. The
        // products are 128 bits wide because index times period can exceed 64.
        const __int128 first = static_cast<__int128>(d.triggerIndex) * period + t0;
        const __int128 last = first + static_cast<__int128>(n - 1) * period;
        if (first < 0 || last >= static_cast<__int128>(spr) * period)
            return false;
        base = static_cast<std::int64_t>(first / period);
        return true;
    };
    std::int64_t base1 = 0, base2 = 0;
    const bool fast = m_fastPathEnabled.load(std::memory_order_acquire) && linearStart(d1, spr1, base1) &&
                      linearStart(d2, spr2, base2);
    // Records which path was taken. It is atomic, so it can be read without the buffer's lock.
    m_lastFast.store(fast, std::memory_order_release);

    const std::int64_t records = m_desc.records;
    if (fast) {
        for (std::int64_t r = 0; r < records; ++r)
            CombineRunFor(m_operation, d1.data + r * spr1 + base1, d2.data + r * spr2 + base2, out + r * n, n, c);
        return Result::Computed;
    }
    for (std::int64_t j = 0; j < n; ++j) {
        const std::int64_t t = Saturate64(static_cast<__int128>(t0) + static_cast<__int128>(j) * period);
        // The index is looked up for record 0 only; the other records reach the same position by
        // adding whole record lengths.
        const std::int64_t i1 = s1.TimeToSampleIndex(t);
        const std::int64_t i2 = s2.TimeToSampleIndex(t);
        for (std::int64_t r = 0; r < records; ++r) {
            // A source whose object times do not match its data could point
            // past its records: the index stays inside the data.
            const std::int64_t k1 = std::min(i1 + r * spr1, values1 - 1);
            const std::int64_t k2 = std::min(i2 + r * spr2, values2 - 1);
            out[r * n + j] = SampleResultFor(m_operation, d1.data[k1], d2.data[k2], c);
        }
    }
    return Result::Computed;
}

// Works in two passes, because the span depends on the steepest slope and the codes depend on the
// span. Source and output are separate memory, so a slope can be computed again in the second
// pass.
QxMathBuffer::Result QxMathBuffer::ComputeDerivative()
{
    IDirectQuillscanBuffer& s1 = *Source1();
    QxBufferDescriptor d1;
    if (!s1.GetDescriptor(&d1) || !d1.data)
        return Result::Nothing;
    const std::int64_t n = m_desc.samplesPerRecord;
    const std::int64_t stride = m_correlationLength;
    const std::int64_t records = m_desc.records;
    std::int32_t* out = m_desc.data;
    // Everything the loops read lies within this many values, so a descriptor that promises more
    // than its data holds ends here.
    if (n <= 0 || !out || stride * records > d1.valueCount())
        return Result::Nothing;

    // The least-squares slope through x = 0..4 (denominator 5 Sxx - Sx^2 =
    // 50), times 16.
    auto slope16 = [](const std::int32_t* y) {
        // Samples 0, 10, 20, 30 and 40 give sy = 100 and sxy = 300, so the numerator is 16 x (1500
        // - 1000) = 8000 and the result 160, sixteen times the slope of 10. The factor keeps
        // fractions of a slope that integers would lose.
        const std::int64_t sy = std::int64_t(y[0]) + y[1] + y[2] + y[3] + y[4];
        const std::int64_t sxy =
            std::int64_t(y[1]) + 2 * std::int64_t(y[2]) + 3 * std::int64_t(y[3]) + 4 * std::int64_t(y[4]);
        const std::int64_t numerator = 16 * (5 * sxy - 10 * sy);
        return static_cast<std::int64_t>(double(numerator) / 50.0);
    };
    // Pass 1: the slopes (kept in the output while they fit) and their
    // extremes.
    std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
    std::int64_t highest = std::numeric_limits<std::int64_t>::min();
    for (std::int64_t r = 0; r < records; ++r) {
        const std::int32_t* in = d1.data + r * stride;
        std::int32_t* o = out + r * n;
        for (std::int64_t p = 0; p < n; ++p) {
            const std::int64_t s = slope16(in + p);
            o[p] = Saturate32(s);
            lowest = std::min(lowest, s);
            highest = std::max(highest, s);
        }
    }
    // Full-range 32-bit input can give slopes up to 9.6 times what 32 bits hold. If any slope was
    // clipped when stored, the second pass computes all of them again from the source.
    const bool kept = lowest >= qxderived::kI32Min && highest <= qxderived::kI32Max;
    const std::int64_t magnitude =
        std::max(lowest == std::numeric_limits<std::int64_t>::min() ? 0 : std::abs(lowest), std::abs(highest));
    // The span in sixteenths, to match the slopes: a steepest slope of 10 is held as 160 and gives
    // d = 320, hence a span of 20. The limit makes d / 16 fit the span field.
    std::int64_t d = std::min<std::int64_t>(2 * magnitude, std::int64_t(kSpanFieldMax) * 16);
    // A flat source has only zero slopes; a fixed span of 2000 / 16 = 125 avoids dividing by zero.
    if (d == 0)
        d = 2000;
    // Pass 2: the slopes as codes of the span.
    for (std::int64_t r = 0; r < records; ++r) {
        const std::int32_t* in = d1.data + r * stride;
        std::int32_t* o = out + r * n;
        for (std::int64_t p = 0; p < n; ++p) {
            const std::int64_t s = kept ? o[p] : slope16(in + p);
            o[p] = Saturate32(qxderived::ValueToCodeFast(s, std::uint64_t(d), kOutputBits));
        }
    }
    // At least 1: a math channel on top of this one divides by the span.
    m_desc.inputSpan = static_cast<std::uint32_t>(std::max<std::int64_t>(d / 16, 1));
    m_desc.scale = 1.0;
    if (ITarnBuffer* object = GetBufferObject()) {
        // The 32000 is the usual 2000 times the factor of 16 still contained in d: 320 gives -0.01
        // to 0.01, half of a span of 20 mV on either side.
        object->put_Min(-double(d) / 32000.0);
        object->put_Max(double(d) / 32000.0);
        object->put_Scale(1.0);
    }
    return Result::Computed;
}

// Sums each record from zero, in two passes, since the span is known only after the last sum. The
// sums are kept in the output itself and converted there in place.
QxMathBuffer::Result QxMathBuffer::ComputeIntegral()
{
    IDirectQuillscanBuffer& s1 = *Source1();
    QxBufferDescriptor d1;
    if (!s1.GetDescriptor(&d1) || !d1.data)
        return Result::Nothing;
    const std::int64_t n = m_desc.samplesPerRecord;
    const std::int64_t records = m_desc.records;
    std::int32_t* out = m_desc.data;
    if (n <= 0 || !out || n * records > d1.valueCount())
        return Result::Nothing;
    const std::int64_t sign = qxderived::PolaritySign(s1, d1);

    // Pass 1: the running sums, saturated when stored (the sum itself runs
    // on unclipped), and their extremes.
    std::int64_t lowest = qxderived::kI32Max, highest = qxderived::kI32Min;
    for (std::int64_t r = 0; r < records; ++r) {
        const std::int32_t* in = d1.data + r * n;
        std::int32_t* o = out + r * n;
        // At most 2^31 samples of at most 2^31: the sum needs 62 bits.
        std::int64_t sum = 0;
        for (std::int64_t p = 0; p < n; ++p) {
            // The polarity sign goes into each term, so the stored sums and their extremes already
            // have it. Clipping only the stored copy lets a sum that left the 32-bit range come
            // back to its true value.
            sum += sign * in[p];
            const std::int32_t stored = Saturate32(sum);
            o[p] = stored;
            lowest = std::min<std::int64_t>(lowest, stored);
            highest = std::max<std::int64_t>(highest, stored);
        }
    }
    // The span in 64 bits (the extremes widened by one), limited to the
    // span field.
    const std::int64_t magnitude = std::max(std::abs(lowest - 1), std::abs(highest + 1));
    std::int64_t span = std::min<std::int64_t>(2 * magnitude, kSpanFieldMax);
    if (span == 0)
        span = 2000;
    // Pass 2: the stored sums as codes of that span (divisor: the span).
    for (std::int64_t i = 0; i < n * records; ++i)
        out[i] = Saturate32(qxderived::ValueToCodeFast(out[i], std::uint64_t(span), kOutputBits));
    m_desc.inputSpan = static_cast<std::uint32_t>(span);
    m_desc.scale = 1.0;
    if (ITarnBuffer* object = GetBufferObject()) {
        object->put_Min(-double(span) / 2000.0);
        object->put_Max(double(span) / 2000.0);
        object->put_Scale(1.0);
    }
    return Result::Computed;
}

// Slides the reference along each record and stores the normalised correlation coefficient at
// every position. The sums over the window are updated step by step, while the products with the
// reference are summed anew each time.
QxMathBuffer::Result QxMathBuffer::ComputeCorrelation()
{
    IDirectQuillscanBuffer& s1 = *Source1();
    IDirectQuillscanBuffer& s2 = *Source2();
    // The coefficient lies between -1 and 1 whatever the sources, so the range is fixed. It is set
    // before the checks and therefore holds for an empty result too.
    m_desc.inputSpan = kDefaultSpan;
    m_desc.scale = 1.0;
    if (ITarnBuffer* object = GetBufferObject()) {
        object->put_Min(-1.0);
        object->put_Max(1.0);
        object->put_Scale(1.0);
    }
    QxBufferDescriptor d1, d2;
    if (!s1.GetDescriptor(&d1) || !s2.GetDescriptor(&d2) || !d1.data || !d2.data)
        return Result::Nothing;
    const std::int64_t length = m_correlationLength;
    const std::int64_t g = m_correlationWindow;
    const std::int64_t n = m_desc.samplesPerRecord;
    const std::int64_t records = m_desc.records;
    std::int32_t* out = m_desc.data;
    if (length <= 0 || g <= 0 || n <= 0 || !out || length * records > d1.valueCount() || g > d2.valueCount())
        return Result::Nothing;
    const std::int64_t sign1 = qxderived::PolaritySign(s1, d1);
    const std::int64_t sign2 = qxderived::PolaritySign(s2, d2);

    // The reference: the first g codes of source 2, with its sign.
    std::vector<std::int64_t> ref(static_cast<std::size_t>(g));
    __int128 sy = 0, syy = 0;
    std::int64_t refMax = 0;
    for (std::int64_t k = 0; k < g; ++k) {
        const std::int64_t y = sign2 * d2.data[k];
        ref[std::size_t(k)] = y;
        sy += y;
        syy += static_cast<__int128>(y) * y;
        refMax = std::max(refMax, std::abs(y));
    }
    const double g2 = double(g) * double(g);
    // The variance of the reference, from exact integer sums: values 1 and 3 give sy = 4 and syy =
    // 10, hence (2 x 10 - 16) / 4 = 1. It is the same for every window and computed once.
    const double varRef = double(static_cast<__int128>(g) * syy - sy * sy) / g2;
    std::int64_t srcMax = 0;
    for (std::int64_t i = 0; i < length * records; ++i)
        srcMax = std::max<std::int64_t>(srcMax, std::abs(std::int64_t(d1.data[i])));
    // 64-bit products and sums when no sum can leave 63 bits (every code
    // of a 16-bit source); 128-bit sums otherwise.
    const double bound = double(g) * double(std::max(srcMax, refMax)) * double(std::max(srcMax, refMax));
    // The bound, window length times the largest code squared, stays well below the 64-bit limit
    // of about 9.2e18. It also means no code exceeds 2e9, which is why the reference fits 32 bits
    // in the copy below.
    const bool narrow = bound < 4.0e18;
    std::vector<std::int32_t> ref32;
    if (narrow) {
        ref32.resize(std::size_t(g));
        for (std::int64_t k = 0; k < g; ++k)
            ref32[std::size_t(k)] = static_cast<std::int32_t>(ref[std::size_t(k)]);
    }

    std::int64_t work = 0;
    constexpr std::int64_t kWorkBetweenStopChecks = std::int64_t(1) << 20;
    for (std::int64_t r = 0; r < records; ++r) {
        const std::int32_t* x = d1.data + r * length;
        std::int32_t* o = out + r * n;
        // Sums over the first window, without the polarity sign: the squares do not need it, and
        // it is applied to sx and the products further down.
        __int128 sx = 0, sxx = 0;
        for (std::int64_t k = 0; k < g; ++k) {
            sx += x[k];
            sxx += static_cast<__int128>(x[k]) * x[k];
        }
        for (std::int64_t pos = 0; pos < n; ++pos) {
            // Counts multiplications rather than positions, so the time between two looks at the
            // stop event hardly depends on the window length. With a window of 300 it is looked at
            // every 3496 positions.
            work += g;
            if (work >= kWorkBetweenStopChecks) {
                work = 0;
                if (m_stopEvent->isSet())
                    return Result::Abandoned;  // the buffer is being stopped
            }
            const std::int32_t* w = x + pos;
            __int128 sxyRaw = 0;
            if (narrow) {
                std::int64_t acc = 0;
                for (std::int64_t k = 0; k < g; ++k)
                    acc += std::int64_t(w[k]) * ref32[std::size_t(k)];
                sxyRaw = acc;
            } else {
                for (std::int64_t k = 0; k < g; ++k)
                    sxyRaw += static_cast<__int128>(w[k]) * ref[std::size_t(k)];
            }
            const __int128 sxSigned = sign1 * sx;
            const __int128 sxy = sign1 * sxyRaw;
            // The numerator is formed in whole numbers, so two large and nearly equal terms cancel
            // exactly before the conversion to double.
            const double varX = double(static_cast<__int128>(g) * sxx - sx * sx) / g2;
            const double cov = double(static_cast<__int128>(g) * sxy - sxSigned * sy) / g2;
            const double product = varX * varRef;
            double q;
            // A constant window or reference has no variance and would divide by zero. Two
            // constants count as fully correlated, 1000, and a constant against a varying signal
            // as 0.
            if (product != 0.0)
                q = 1000.0 * cov / std::sqrt(product);
            else
                q = varX != varRef ? 0.0 : 1000.0;
            // The coefficient times 1000 is negated and stored as a code of span 2000. Window 2, 6
            // against reference 1, 3 has covariance 2 and variances 4 and 1, so q = 1000 and the
            // code is -1000 x 65536 / 2000 = -32768.
            o[pos] = Saturate32(ValueToCode(-static_cast<std::int64_t>(q), 2000, kOutputBits));
            // Slide the window by one sample.
            if (pos + g < length) {
                // One sample enters and one leaves, so the cost of these sums does not grow with
                // the window. Being integers, they gather no rounding error over a long record.
                sx += x[pos + g] - std::int64_t(x[pos]);
                sxx += static_cast<__int128>(x[pos + g]) * x[pos + g] - static_cast<__int128>(x[pos]) * x[pos];
            }
        }
    }
    return Result::Computed;
}
