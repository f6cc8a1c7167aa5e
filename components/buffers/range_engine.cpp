/*
 * Derives the measurements of the stretch from start to finish of a buffer and keeps each result
 * until its inputs change. Statistics or flat levels give a base and a top, the fractions turn
 * these into three reference values, the crossings of those values form a point list, and the
 * cycles are read from that list. Results are stored with a key of their inputs, so setters need
 * not clear anything: a key that no longer matches causes the rebuild. A Scope holds one buffer
 * state for the whole of a request, however deeply the methods call each other. The last part lets
 * a second engine work on copies, whose results adopt() brings back.
 */
#include "components/buffers/range_engine.h"

#include <algorithm>
#include <cmath>

#include "components/buffers/crossing_engine.h"

namespace bufcore::measure {

namespace {

bool sameFractions(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return sameBits(a[0], b[0]) && sameBits(a[1], b[1]) && sameBits(a[2], b[2]);
}

}  // namespace

// The outermost Scope reads the state and installs its own request record; a nested one finds
// request_ set and leaves it alone. All steps of one call therefore see the same state, even if
// the source moves on meanwhile.
RangeEngine::Scope::Scope(RangeEngine& e) : e_(e)
{
    if (!e_.request_) {
        e_.source_.state(own_.state);
        e_.request_ = &own_;
        outer_ = true;
    }
}

RangeEngine::Scope::~Scope()
{
    // request_ points into the outermost Scope object, so only that one may clear it, and it must
    // do so before it disappears.
    if (outer_)
        e_.request_ = nullptr;
}

bool RangeEngine::sameStatsKey(const StatsKey& a, const StatsKey& b)
{
    return sameBits(a.start, b.start) && sameBits(a.finish, b.finish) && a.dataId == b.dataId && a.record == b.record;
}

bool RangeEngine::sameCrossKey(const CrossKey& a, const CrossKey& b)
{
    return sameBits(a.start, b.start) && sameBits(a.finish, b.finish) && sameFractions(a.fr, b.fr) &&
           a.method == b.method;
}

// Without a buffer state the value passes unchanged. For a view from 0 to 10, -2 becomes 0 and 12
// becomes 10; a NaN fails both comparisons and stays NaN.
double RangeEngine::clampToBuffer(double v)
{
    BufferState st;
    if (source_.state(st)) {
        if (v < st.view.start)
            v = st.view.start;
        if (v > st.view.finish)
            v = st.view.finish;
    }
    return v;
}

void RangeEngine::putStart(double v)
{
    start = clampToBuffer(v);
    // Keeps start <= finish by swapping instead of refusing. With a stretch of 2 to 5, putting the
    // start at 8 (inside the buffer) gives 5 to 8, so the value just put ends up as the finish.
    if (start > finish)
        std::swap(start, finish);
}

void RangeEngine::putFinish(double v)
{
    finish = clampToBuffer(v);
    if (start > finish)
        std::swap(start, finish);
}

// The result refers to stats_ itself and is overwritten by the next computation for another key;
// copy it if it has to outlive that.
const RangeStats& RangeEngine::statsFor(const BufferState& st)
{
    const StatsKey key{start, finish, st.dataId, st.record};
    if (statsValid_ && sameStatsKey(key, statsKey_))
        return stats_;
    statsKey_ = key;
    statsValid_ = true;
    stats_ = computeStats(st.view, start, finish);
    return stats_;
}

RangeStats RangeEngine::stats()
{
    const Scope scope(*this);
    return statsFor(scope.state());
}

const FlatLevels& RangeEngine::flatLevelsFor(const BufferState& st)
{
    // The record is part of the key: the levels come from the current
    // record's samples.
    const StatsKey key{start, finish, st.dataId, st.record};
    if (flatValid_ && sameStatsKey(key, flatKey_))
        return flat_;
    // The computation works on a copy, so a refusal cannot leave flat_ partly changed. As the key
    // is not updated in that case either, the levels returned may belong to earlier inputs.
    FlatLevels levels = flat_;
    // The pass over the samples gives the statistics (same key) as well.
    RangeStats stats;
    bool statsDone = false;
    if (computeFlatLevels(st.view, start, finish, levels, &stats, &statsDone) == FlatResult::Refused)
        return flat_;  // keep what was there; the next request tries again
    flatKey_ = key;
    flatValid_ = true;
    flat_ = levels;
    // Statistics already held for this key are left as they are; otherwise the by-product is
    // stored, which spares statsFor() a pass of its own.
    if (statsDone && !(statsValid_ && sameStatsKey(key, statsKey_))) {
        statsKey_ = key;
        statsValid_ = true;
        stats_ = stats;
    }
    return flat_;
}

FlatLevels RangeEngine::flatLevels()
{
    const Scope scope(*this);
    return flatLevelsFor(scope.state());
}

std::int32_t RangeEngine::getFraction(std::int32_t refType, double& out) const
{
    if (refType < 1 || refType > 3)
        return kFail;
    out = fractions[static_cast<std::size_t>(refType - 1)];
    return kOk;
}

std::int32_t RangeEngine::putFraction(std::int32_t refType, double v)
{
    if (refType < 1 || refType > 3)
        return kFail;
    fractions[static_cast<std::size_t>(refType - 1)] = v;
    return kOk;
}

// Base -1 and top 3 with a fraction of 0.5 give -1 + 4 * 0.5 = 1. storeValidFor() compares
// references made here with stored ones through sameBits(), so both sides must keep using this one
// formula.
void RangeEngine::referencesFrom(double base, double top, double& r1, double& r2, double& r3) const
{
    r1 = base + (top - base) * fractions[0];
    r2 = base + (top - base) * fractions[1];
    r3 = base + (top - base) * fractions[2];
}

void RangeEngine::referenceValues(const BufferState& st, double& r1, double& r2, double& r3)
{
    // The references are remembered for the length of a request. The address test limits this to
    // the request's own state, since a different state passed in may have other levels.
    if (request_ && request_->refsValid && &st == &request_->state) {
        r1 = request_->r1;
        r2 = request_->r2;
        r3 = request_->r3;
        return;
    }
    double base, top;
    if (method == kCrmMinMax) {
        const RangeStats& s = statsFor(st);
        base = s.min;
        top = s.max;
    } else {
        const FlatLevels& f = flatLevelsFor(st);
        base = f.minFlat;
        top = f.maxFlat;
    }
    referencesFrom(base, top, r1, r2, r3);
    if (request_ && &st == &request_->state) {
        request_->refsValid = true;
        request_->r1 = r1;
        request_->r2 = r2;
        request_->r3 = r3;
    }
}

std::int32_t RangeEngine::referenceValue(std::int32_t refType, double& out)
{
    if (refType < 1 || refType > 3)
        return kFail;
    const Scope scope(*this);
    double r[3];
    referenceValues(scope.state(), r[0], r[1], r[2]);
    out = r[refType - 1];
    return kOk;
}

std::int32_t RangeEngine::refreshCrossPoints(bool* rebuilt)
{
    const Scope scope(*this);
    const BufferState& st = scope.state();
    if (rebuilt)
        *rebuilt = false;
    // Three stages, cheapest first: already checked in this request, kept list still matching its
    // key, full rebuild. The first two answer kOk whatever the list holds; kFalse and kFail come
    // only from the call that rebuilds, so look into the list to learn whether it has points.
    if (request_->crossCurrent)
        return kOk;
    if (kept_ && kept_->dataId == static_cast<std::int32_t>(st.dataId) && kept_->record == st.record &&
        sameCrossKey(crossKey(), keptKey_)) {
        request_->crossCurrent = true;
        return kOk;
    }
    double l1 = 0, l2 = 0, l3 = 0;
    referenceValues(st, l1, l2, l3);
    // A list that nobody else holds any more lends its memory to the new one.
    std::vector<PointRec> pts;
    // A use count of 1 means that no client shares the list, so its points may be taken; clear()
    // drops them but keeps the allocated memory. A shared list is left untouched for its holders,
    // and the new points go into a fresh PointList either way.
    if (kept_ && kept_.use_count() == 1) {
        pts = kept_->takePoints();
        pts.clear();
    }
    auto list = std::make_shared<PointList>();
    const CrossResult r = findCrossPoints(st.view, l1, l2, l3, start, finish, pts, scratch_);
    list->sorting = kSortByPosition;
    list->assign(std::move(pts));
    // The new list is kept even if the search failed or found nothing, so the same inputs are not
    // searched again on every request.
    kept_ = list;
    keptKey_ = crossKey();
    kept_->dataId = static_cast<std::int32_t>(st.dataId);
    kept_->record = st.record;
    request_->crossCurrent = true;
    if (rebuilt)
        *rebuilt = true;
    switch (r) {
        case CrossResult::Ok:
            return kOk;
        case CrossResult::NoCrossing:
            return kFalse;
        default:
            return kFail;
    }
}

// The caller shares the kept list rather than getting a copy. While it holds on, the next rebuild
// leaves that list alone and allocates anew.
std::int32_t RangeEngine::crossPoints(std::shared_ptr<PointList>& out, bool* rebuilt)
{
    const std::int32_t hr = refreshCrossPoints(rebuilt);
    out = kept_;
    return hr;
}

std::int32_t RangeEngine::invalidateCrossPoints()
{
    if (!kept_)
        return kFalse;
    const Scope scope(*this);
    const BufferState& st = scope.state();
    request_->crossCurrent = false;
    // Marks the list as stale by giving it an id that differs from the current one; the points
    // stay for whoever holds them. The unsigned subtraction wraps, so id 0 becomes -1 and still
    // differs. crossCurrent is cleared as well, or a request in progress would skip the
    // comparison.
    kept_->dataId = static_cast<std::int32_t>(st.dataId - 1u);
    return kOk;
}

std::int32_t RangeEngine::findPoint(std::int32_t k, std::int32_t type, std::int32_t ref, const double* startPos,
                                    PointRec& out, std::int64_t* where)
{
    if (where)
        *where = PointList::npos;
    // Start, trigger and end are made up on the spot from the range, with value 0 and no place in
    // the list, and k plays no part. The types must match exactly: 4096 + 1 lands in this branch
    // and fails.
    if (type >= kPtStart) {
        double pos;
        if (type == kPtStart)
            pos = start;
        else if (type == kPtTrig)
            pos = 0.0;
        else if (type == kPtEnd)
            pos = finish;
        else
            return kFail;
        out = PointRec{pos, 0.0, type, kRtNone};
        return kOk;
    }
    const double p = startPos ? *startPos : start;
    // The result is not needed: without crossings the list has nothing to match and the search
    // below gives npos. A positive k steps forward from p and a negative one backward.
    refreshCrossPoints(nullptr);
    if (k == 0)
        return kFail;
    const PointList& list = *kept_;
    const std::int64_t i = list.stepByPosition(p, k, type, ref);
    if (i == PointList::npos)
        return kFail;
    out = list.at(static_cast<std::size_t>(i));
    if (where)
        *where = i;
    return kOk;
}

RangeEngine::CyclesResult RangeEngine::cycles()
{
    const Scope scope(*this);
    const BufferState& st = scope.state();
    // Keyed like the crossings they are built from.
    if (cyclesValid_ && cyclesDataId_ == st.dataId && cyclesRecord_ == st.record &&
        sameCrossKey(crossKey(), cyclesKey_))
        return CyclesResult{&cycles_, cyclesHr_, false};
    cyclesValid_ = true;
    // The generation rises whenever cycles_ is rebuilt here or replaced in adopt(), so a changed
    // number tells that the contents may differ.
    ++cyclesGeneration_;
    cyclesKey_ = crossKey();
    cyclesDataId_ = st.dataId;
    cyclesRecord_ = st.record;
    cycles_.clear();
    cyclesHr_ = kFail;
    refreshCrossPoints(nullptr);
    const PointList* list = kept_.get();
    // kPtCross is 12, the bits of kPtUp (4) and kPtDown (8), so the first middle crossing after
    // start in either direction sets the direction for all cycles. With up at 1, down at 2, up at
    // 3, down at 4 and up at 5, the cycles are 1 to 3 and 3 to 5. A lone crossing gives none, and
    // cyclesHr_ stays kFail.
    const std::int64_t first = list->findByPosition(start, kPtCross, kRtMiddle);
    if (first != PointList::npos) {
        const std::int32_t dir = list->at(static_cast<std::size_t>(first)).type;
        double cur = list->at(static_cast<std::size_t>(first)).position;
        // Each search finds the next distinct position of the direction's
        // crossings: while the list is in position order those are the
        // run of its index, walked without a search per cycle (as far as
        // the positions are numbers).
        PointList::Run run;
        if (list->runAfter(start, dir, kRtMiddle, run) && run.size > 0 && sameBits(run.positions[0], cur)) {
            cycles_.reserve(run.size - 1);
            std::size_t i = 1;
            for (; i < run.size && !std::isnan(run.positions[i]) && !std::isnan(cur); ++i) {
                cycles_.emplace_back(cur, run.positions[i]);
                cur = run.positions[i];
            }
        }
        // Carries on from cur. After a complete run it finds nothing more and ends at once; for a
        // list out of position order it does the whole walk.
        for (;;) {
            const std::int64_t next = list->findByPosition(cur, dir, kRtMiddle);
            if (next == PointList::npos)
                break;
            const double pos = list->at(static_cast<std::size_t>(next)).position;
            cycles_.emplace_back(cur, pos);
            cur = pos;
        }
        if (!cycles_.empty())
            cyclesHr_ = kOk;
    }
    return CyclesResult{&cycles_, cyclesHr_, true};
}

// --- Measuring outside the object lock ----------------------------------------

bool RangeEngine::sameInputs(const Inputs& a, const Inputs& b)
{
    return sameBits(a.start, b.start) && sameBits(a.finish, b.finish) && sameFractions(a.fractions, b.fractions) &&
           a.method == b.method && a.dataId == b.dataId && a.record == b.record;
}

// The same test as in refreshCrossPoints(), without a request. The two have to change together, as
// do cyclesValidFor() and the test in cycles().
bool RangeEngine::keptValidFor(const BufferState& st) const
{
    return kept_ && kept_->dataId == static_cast<std::int32_t>(st.dataId) && kept_->record == st.record &&
           sameCrossKey(crossKey(), keptKey_);
}

bool RangeEngine::cyclesValidFor(const BufferState& st) const
{
    return cyclesValid_ && cyclesDataId_ == st.dataId && cyclesRecord_ == st.record &&
           sameCrossKey(crossKey(), cyclesKey_);
}

bool RangeEngine::storeValidFor(const ParamStore& ps, const BufferState& st) const
{
    // The references from the kept levels only: nothing is computed here.
    const StatsKey key{start, finish, st.dataId, st.record};
    // If the levels for the current inputs are not held, the store counts as invalid even though
    // its values might still be right. The method is not compared itself: it matters only through
    // the references it leads to.
    double base, top;
    if (method == kCrmMinMax) {
        if (!statsValid_ || !sameStatsKey(key, statsKey_))
            return false;
        base = stats_.min;
        top = stats_.max;
    } else {
        if (!flatValid_ || !sameStatsKey(key, flatKey_))
            return false;
        base = flat_.minFlat;
        top = flat_.maxFlat;
    }
    double r1, r2, r3;
    referencesFrom(base, top, r1, r2, r3);
    return ps.valid && ps.dataId == st.dataId && ps.record == st.record && sameBits(ps.r3, r3) && sameBits(ps.r2, r2) &&
           sameBits(ps.r1, r1) && sameBits(ps.start, start) && sameBits(ps.finish, finish);
}

RangeEngine::RangeEngine(MeasureSource& source, const RangeEngine& from, const BufferState& st, int index)
    : start(from.start),
      finish(from.finish),
      cookie(from.cookie),
      fractions(from.fractions),
      method(from.method),
      source_(source)
{
    // Statistics and levels are small; a failed level computation keeps
    // the previous levels, so they come along whatever their key.
    statsValid_ = from.statsValid_;
    statsKey_ = from.statsKey_;
    stats_ = from.stats_;
    flatValid_ = from.flatValid_;
    flatKey_ = from.flatKey_;
    flat_ = from.flat_;
    if (from.keptValidFor(st)) {
        // A deep copy, so that the working engine never touches a list that clients of the first
        // one may be using.
        kept_ = std::make_shared<PointList>(*from.kept_);
        keptKey_ = from.keptKey_;
    }
    // Remembers which list was merely copied. adopt() takes a list only if it differs from this
    // one; if nothing was copied this is null, and any list built later counts as new.
    keptOrigin_ = kept_.get();
    if (from.cyclesValidFor(st)) {
        cyclesValid_ = true;
        cyclesKey_ = from.cyclesKey_;
        cyclesDataId_ = from.cyclesDataId_;
        cyclesRecord_ = from.cyclesRecord_;
        cyclesHr_ = from.cyclesHr_;
        cycles_ = from.cycles_;
    }
    cyclesGeneration_ = from.cyclesGeneration_;
    // The values kept for these inputs: all of them while they are few
    // (parameters build on each other), else those of the one asked for.
    constexpr std::size_t kCopyAll = std::size_t{1} << 16;
    // Up to 65536 values in total, every valid store is copied; with one more, only the store of
    // the parameter asked for comes along.
    std::size_t total = 0;
    for (const ParamStore& ps : from.params_)
        total += ps.valid ? ps.values.size() : 0;
    for (int i = 1; i <= kParamCount; ++i) {
        const ParamStore& ps = from.params_[static_cast<std::size_t>(i - 1)];
        if ((i == index || total <= kCopyAll) && from.storeValidFor(ps, st))
            params_[static_cast<std::size_t>(i - 1)] = ps;
    }
}

bool RangeEngine::holdsValue(int index, std::int32_t kind, std::int32_t cycle, const BufferState& st) const
{
    if (index < 1 || index > kParamCount)
        return true;  // answered at once
    const ParamStore& ps = params_[static_cast<std::size_t>(index - 1)];
    if (!storeValidFor(ps, st))
        return false;
    // Any other kind is treated as the standard one. Average and deviation do not depend on the
    // cycle and are looked up under cycle 1.
    if (kind != kPvAverage && kind != kPvDeviation)
        kind = kPvStandard;
    return ps.values.holds(kind == kPvStandard ? cycle : 1, kind);
}

void RangeEngine::adopt(RangeEngine& work, const BufferState& st, int index)
{
    // The key is built from this engine's present range, so statistics and levels measured for a
    // range that has since been changed are dropped. These two go first because the store checks
    // at the end read them. Parts are moved out of work, so it should not be used for measuring
    // afterwards.
    const StatsKey key{start, finish, st.dataId, st.record};
    if (work.statsValid_ && sameStatsKey(work.statsKey_, key) && !(statsValid_ && sameStatsKey(statsKey_, key))) {
        statsValid_ = true;
        statsKey_ = work.statsKey_;
        stats_ = work.stats_;
    }
    if (work.flatValid_ && sameStatsKey(work.flatKey_, key) && !(flatValid_ && sameStatsKey(flatKey_, key))) {
        flatValid_ = true;
        flatKey_ = work.flatKey_;
        flat_ = work.flat_;
    }
    // A list this engine already keeps for these inputs stays: clients may
    // hold its points.
    if (work.kept_ && work.kept_.get() != work.keptOrigin_ && work.keptValidFor(st) && !keptValidFor(st)) {
        kept_ = std::move(work.kept_);
        keptKey_ = work.keptKey_;
    }
    if (work.cyclesValidFor(st) && !cyclesValidFor(st)) {
        cyclesValid_ = true;
        cyclesKey_ = work.cyclesKey_;
        cyclesDataId_ = work.cyclesDataId_;
        cyclesRecord_ = work.cyclesRecord_;
        cyclesHr_ = work.cyclesHr_;
        cycles_ = std::move(work.cycles_);
        // This engine's own counter is advanced instead of taking over that of work, as it may
        // have moved on since the copy was made.
        ++cyclesGeneration_;
    }
    for (std::size_t i = 0; i < params_.size(); ++i) {
        ParamStore& mine = params_[i];
        ParamStore& theirs = work.params_[i];
        // The asked parameter's store started as a copy of this one's, so
        // it holds at least what this one did.
        const bool asked = static_cast<int>(i) + 1 == index;
        // The other stores are taken only where this engine has no valid one, so values gathered
        // here in the meantime are not lost.
        if (theirs.valid && work.storeValidFor(theirs, st) && (asked || !storeValidFor(mine, st)))
            mine = std::move(theirs);
    }
}

}  // namespace bufcore::measure
