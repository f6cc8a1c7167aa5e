/*
 * Keeps a list of measured points and finds the matching point some steps before or after a
 * position, for a filter of type and reference. While positions never fall along the list, lookups
 * bisect per-filter indexes of distinct positions, built on first use; once that order is broken
 * they walk the points instead. Every edit must therefore keep ordered_ truthful and drop whatever
 * the indexes no longer describe. The const lookups fill these caches and move search hints, so
 * even readers on different threads need a lock outside the list.
 */
#include "components/buffers/point_list.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace bufcore::measure {

// The indexes are not copied: recent_ points into the source's own map, and the copy builds its
// indexes when first asked.
PointList::PointList(const PointList& o)
    : sorting(o.sorting), dataId(o.dataId), record(o.record), points_(o.points_), ordered_(o.ordered_)
{}

PointList& PointList::operator=(const PointList& o)
{
    if (this != &o) {
        sorting = o.sorting;
        dataId = o.dataId;
        record = o.record;
        points_ = o.points_;
        ordered_ = o.ordered_;
        changed();
    }
    return *this;
}

// Must follow every edit that can alter which points match or where they lie. recent_ holds
// pointers into indexes_, so clearing the map without it would leave them dangling.
void PointList::changed()
{
    plainCounts_.clear();
    indexes_.clear();
    plainBuilt_ = false;
    for (Index*& r : recent_)
        r = nullptr;
}

// Can only lower ordered_: moving a point back into place does not restore it; assign, clear or
// takePoints does. The negated <= makes a NaN position count as out of order too.
void PointList::recheckOrderAround(std::size_t i)
{
    if (!ordered_)
        return;
    if (i > 0 && !(points_[i - 1].position <= points_[i].position))
        ordered_ = false;
    if (i + 1 < points_.size() && !(points_[i].position <= points_[i + 1].position))
        ordered_ = false;
}

// Inserts by the present sorting and returns the place, or npos with nothing inserted for an
// unknown sorting. Among equals, the two rising orders put the new point first and the falling one
// puts it last: 2 into positions 1, 2, 2, 3 goes to place 1, but value 3 into 5, 3, 3, 1 goes to
// place 3.
std::int64_t PointList::add(const PointRec& p)
{
    if (sorting != kSortByPosition && sorting != kSortByValueUp && sorting != kSortByValueDown)
        return npos;
    std::size_t place = 0;
    for (std::size_t i = points_.size(); i-- > 0;) {
        const PointRec& q = points_[i];
        bool after = false;
        if (sorting == kSortByPosition)
            after = q.position < p.position;
        else if (sorting == kSortByValueUp)
            after = q.value < p.value;
        else
            after = q.value >= p.value;
        if (after) {
            place = i + 1;
            break;
        }
    }
    points_.insert(points_.begin() + static_cast<std::ptrdiff_t>(place), p);
    recheckOrderAround(place);
    changed();
    return static_cast<std::int64_t>(place);
}

void PointList::assign(std::vector<PointRec> points)
{
    points_ = std::move(points);
    // Has to come before the counts are stored below, as it clears them.
    changed();
    // One walk checks the order and counts the points of each plain filter
    // (the size of its index, should it be built).
    std::array<std::uint32_t, kPlainFilters> counts{};
    bool ordered = true;
    for (std::size_t i = 0; i < points_.size(); ++i) {
        if (i > 0)
            ordered &= points_[i - 1].position <= points_[i].position;
        countPlain(points_[i], counts);
    }
    ordered_ = ordered;
    // The counts are 32-bit, so they are kept only for a list short enough that none can have
    // wrapped.
    if (points_.size() <= std::numeric_limits<std::uint32_t>::max())
        plainCounts_.assign(counts.begin(), counts.end());
}

std::vector<PointRec> PointList::takePoints()
{
    std::vector<PointRec> p = std::move(points_);
    // A moved-from vector has no promised content, so it is emptied explicitly.
    points_.clear();
    ordered_ = true;
    changed();
    return p;
}

void PointList::erase(std::size_t i)
{
    if (i >= points_.size())
        return;
    points_.erase(points_.begin() + static_cast<std::ptrdiff_t>(i));
    changed();
}

void PointList::clear()
{
    points_.clear();
    ordered_ = true;
    changed();
}

// Neither checks i nor sorts again; a point moved past a neighbour stays in its place and turns
// later lookups into plain walks.
void PointList::setPosition(std::size_t i, double position)
{
    points_[i].position = position;
    recheckOrderAround(i);
    changed();
}

void PointList::setValue(std::size_t i, double value)
{
    points_[i].value = value;
    // The positions are as they were; the values the indexes carry are not.
    for (auto& entry : indexes_)
        entry.second.values.clear();
}

void PointList::setType(std::size_t i, std::int32_t type)
{
    points_[i].type = type;
    changed();
}

void PointList::setRef(std::size_t i, std::int32_t ref)
{
    points_[i].ref = ref;
    changed();
}

// Looks in the few latest answers, then in the map, and builds only as a last resort. The returned
// reference lasts until changed().
PointList::Index& PointList::indexFor(std::int32_t type, std::int32_t ref) const
{
    const auto key = std::make_pair(type, ref);
    for (int r = 0; r < kRecent; ++r)
        if (recent_[r] && recentKey_[r] == key)
            return *recent_[r];
    auto remember = [&](Index& idx) -> Index& {
        recentKey_[recentNext_] = key;
        recent_[recentNext_] = &idx;
        recentNext_ = (recentNext_ + 1) % kRecent;
        return idx;
    };
    auto it = indexes_.find(key);
    // The first plain filter asked for builds all of them, empty ones included, so later plain
    // filters are found in the map.
    if (it == indexes_.end() && !plainBuilt_ && isPlainFilter(type, ref)) {
        buildPlainIndexes();
        it = indexes_.find(key);
    }
    if (it != indexes_.end())
        return remember(it->second);
    Index idx;
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const PointRec& p = points_[i];
        if (pointMatches(p, type, ref))
            idx.add(p, i);
    }
    return remember(indexes_.emplace(key, std::move(idx)).first->second);
}

bool PointList::isPlainFilter(std::int32_t type, std::int32_t ref)
{
    const bool oneType = type == kPtTop || type == kPtBottom || type == kPtUp || type == kPtDown;
    return oneType && ref >= kRtNone && ref <= kRtHigh;
}

// Two or more of the low four type bits: type 5 is the union of 1 and 4, while 4 alone is no
// union.
bool PointList::isPlainUnion(std::int32_t type, std::int32_t ref)
{
    return (type & ~0xF) == 0 && std::popcount(static_cast<unsigned>(type)) > 1 && ref >= kRtNone && ref <= kRtHigh;
}

std::int64_t PointList::firstOfPlainAfter(double p, std::int32_t type, std::int32_t ref) const
{
    // The first matching point after p is at the lowest of the first
    // positions after p of the plain filters; at one position, the first
    // in list order.
    // (NaN positions, which sort last, leave it to the filter's own index.)
    Index* plain[4];
    int count = 0;
    // Clearing the lowest set bit each turn visits one type at a time: 5 gives 1, then 4.
    // isPlainUnion admits four bits at most, which is what plain has room for.
    for (unsigned bits = static_cast<unsigned>(type); bits != 0; bits &= bits - 1) {
        Index& idx = indexFor(static_cast<std::int32_t>(1u << std::countr_zero(bits)), ref);
        if (!idx.positions.empty() && std::isnan(idx.positions.back())) {
            Index& own = indexFor(type, ref);
            const std::int64_t from = placeAfter(own, p);
            return from < static_cast<std::int64_t>(own.first.size()) ? own.first[static_cast<std::size_t>(from)]
                                                                      : npos;
        }
        plain[count++] = &idx;
    }
    std::int64_t best = npos;
    double at = 0.0;
    for (int k = 0; k < count; ++k) {
        Index& idx = *plain[k];
        const std::int64_t from = placeAfter(idx, p);
        if (from >= static_cast<std::int64_t>(idx.positions.size()))
            continue;
        const double q = idx.positions[static_cast<std::size_t>(from)];
        const std::int64_t i = idx.first[static_cast<std::size_t>(from)];
        if (best == npos || q < at || (q == at && i < best)) {
            best = i;
            at = q;
        }
    }
    return best;
}

void PointList::buildPlainIndexes() const
{
    // A measurement asks for several of these filters in turn; one walk
    // over a long list fills them all (each exactly as its own walk would).
    constexpr int kTypes = 4, kRefs = kRtHigh + 1;
    std::array<Index, kPlainFilters> idx;
    // Each index sized once (at most a place per matching point), so
    // that no index is copied as it grows.
    std::array<std::uint32_t, kPlainFilters> most{};
    if (plainCounts_.size() == most.size()) {
        std::copy(plainCounts_.begin(), plainCounts_.end(), most.begin());
    } else {
        for (const PointRec& p : points_)
            countPlain(p, most);
    }
    for (std::size_t f = 0; f < idx.size(); ++f) {
        idx[f].positions.reserve(most[f]);
        idx[f].first.reserve(most[f]);
        idx[f].last.reserve(most[f]);
        if (static_cast<int>(f) % kRefs == kRtNone)
            idx[f].values.reserve(most[f]);
    }
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const PointRec& p = points_[i];
        if (p.ref < kRtNone || p.ref > kRtHigh)
            continue;
        // A point with several type bits goes into the index of each one; the slot is the bit
        // number times kRefs plus the reference.
        for (unsigned bits = static_cast<unsigned>(p.type) & 0xFu; bits != 0; bits &= bits - 1) {
            Index& x = idx[static_cast<std::size_t>(std::countr_zero(bits) * kRefs + p.ref)];
            const std::size_t had = x.positions.size();
            x.add(p, i);
            // add() may fold a point into an existing position, so a value is stored only when a
            // position was added. That keeps values parallel to positions, each holding the first
            // point's value.
            if (p.ref == kRtNone && x.positions.size() != had)
                x.values.push_back(p.value);
        }
    }
    for (int t = 0; t < kTypes; ++t)
        for (int r = 0; r < kRefs; ++r)
            indexes_.try_emplace(std::make_pair(std::int32_t{1} << t, r),
                                 std::move(idx[static_cast<std::size_t>(t * kRefs + r)]));
    plainBuilt_ = true;
}

// Returns the place of the first position greater than p, or the size when there is none. The
// answer is kept as a hint, so rising requests do not bisect the whole index again.
std::int64_t PointList::placeAfter(Index& idx, double p)
{
    const auto& pos = idx.positions;
    const auto n = static_cast<std::int64_t>(pos.size());
    std::int64_t at;
    if (idx.hintAfter >= 0 && p == idx.hintPosition) {
        at = idx.hintAfter;
    } else if (idx.hintAfter >= 0 && p > idx.hintPosition) {
        // Galloping on from the last answer: positions asked in turn lie
        // close together.
        std::int64_t lo = idx.hintAfter, step = 1, hi = lo;
        // Everything before lo is at or below p. With positions 1..8, a hint of place 1 and p =
        // 5.5, hi goes 1, 3, 6, and the bisection of places 4 and 5 gives 5.
        while (hi < n && !(p < pos[static_cast<std::size_t>(hi)])) {
            lo = hi + 1;
            hi = lo + step;
            step *= 2;
        }
        hi = std::min(hi, n);
        at = static_cast<std::int64_t>(std::upper_bound(pos.begin() + lo, pos.begin() + hi, p) - pos.begin());
    } else {
        at = static_cast<std::int64_t>(std::upper_bound(pos.begin(), pos.end(), p) - pos.begin());
    }
    idx.hintPosition = p;
    idx.hintAfter = at;
    return at;
}

std::int64_t PointList::findByPosition(double p, std::int32_t type, std::int32_t ref) const
{
    return stepByPosition(p, 1, type, ref);
}

std::int64_t PointList::rfindByPosition(double p, std::int32_t type, std::int32_t ref) const
{
    return stepByPosition(p, -1, type, ref);
}

// Steps over distinct positions: forward gives the first point at the position reached, backward
// the last. For positions 1, 2, 2, 5, two steps on from 1 give point 3, and one step back from 5
// gives point 2. Too few positions, k = 0 or a NaN p give npos.
std::int64_t PointList::stepByPosition(double p, std::int64_t k, std::int32_t type, std::int32_t ref) const
{
    if (k == 0)
        return npos;
    if (ordered_) {
        // A single step over a union is answered from the plain indexes, which spares building one
        // for the union; if it already exists, it is used.
        if (k == 1 && !std::isnan(p) && isPlainUnion(type, ref) && !indexes_.count(std::make_pair(type, ref)))
            return firstOfPlainAfter(p, type, ref);
        Index& idx = indexFor(type, ref);
        const auto& pos = idx.positions;
        if (k > 0) {
            const std::int64_t from = std::isnan(p) ? static_cast<std::int64_t>(pos.size()) : placeAfter(idx, p);
            // Compared by subtraction, since from + k could overflow for a huge k.
            if (k - 1 >= static_cast<std::int64_t>(pos.size()) - from)
                return npos;
            return idx.first[static_cast<std::size_t>(from + k - 1)];
        }
        const auto below = static_cast<std::int64_t>(std::lower_bound(pos.begin(), pos.end(), p) - pos.begin());
        if (-k > below)
            return npos;
        return idx.last[static_cast<std::size_t>(below + k)];
    }
    // List out of position order (points moved or sorted by value): the
    // plain walks, one per step.
    std::int64_t found = npos;
    double at = p;
    for (std::int64_t step = 0; step < (k > 0 ? k : -k); ++step) {
        found = npos;
        if (k > 0) {
            for (std::size_t i = 0; i < points_.size(); ++i)
                if (points_[i].position > at && pointMatches(points_[i], type, ref)) {
                    found = static_cast<std::int64_t>(i);
                    break;
                }
        } else {
            for (std::size_t i = points_.size(); i-- > 0;)
                if (points_[i].position < at && pointMatches(points_[i], type, ref)) {
                    found = static_cast<std::int64_t>(i);
                    break;
                }
        }
        if (found == npos)
            return npos;
        at = points_[static_cast<std::size_t>(found)].position;
    }
    return found;
}

// Gives all matching positions after p as pointers into the index, good only until the next edit.
// False means the list is out of order and the caller must step instead; an empty run still
// returns true.
bool PointList::runAfter(double p, std::int32_t type, std::int32_t ref, Run& out) const
{
    out = Run{};
    if (!ordered_)
        return false;
    Index& idx = indexFor(type, ref);
    const auto n = static_cast<std::int64_t>(idx.positions.size());
    const std::int64_t from = std::isnan(p) ? n : placeAfter(idx, p);
    out.positions = idx.positions.data() + from;
    out.first = idx.first.data() + from;
    // setValue empties the stored values, and this size test then withholds them.
    if (idx.values.size() == idx.positions.size() && isPlainFilter(type, ref) && ref == kRtNone)
        out.values = idx.values.data() + from;
    out.size = static_cast<std::size_t>(n - from);
    return true;
}

// start and index count from 1 but the result counts from 0: start 3, index 2 gives the second
// match from points_[2] on. An index below 1 is never reached and gives npos.
std::int64_t PointList::findNth(std::int32_t start, std::int32_t index, std::int32_t type) const
{
    const std::int64_t from = start <= 0 ? 1 : start;
    std::int64_t count = 0;
    for (std::size_t i = static_cast<std::size_t>(from - 1); i < points_.size(); ++i) {
        if (pointMatches(points_[i], type, kRtNone) && ++count == index)
            return static_cast<std::int64_t>(i);
    }
    return npos;
}

}  // namespace bufcore::measure
