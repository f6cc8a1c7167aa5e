// The characteristic points of a stretch: a list kept in one of three sort
// orders, with the searches that every measurement is built on.
//
// The searches are defined as list walks (first match after a position from
// the front, last match before a position from the back). While the list is
// in ascending position order, which is the normal case, they are answered
// from a per-filter index of distinct positions, so that the k-th point after
// a position costs a binary search instead of k walks over the list.
#pragma once

#include <bit>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace bufcore::measure {

enum PointTypeCode : std::int32_t {
    kPtTop = 1,
    kPtBottom = 2,
    kPtPeak = 3,
    kPtUp = 4,
    kPtDown = 8,
    kPtCross = 12,
    kPtStart = 4096,
    kPtTrig = 8192,
    kPtEnd = 16384,
};

enum RefTypeCode : std::int32_t {
    kRtNone = 0,
    kRtLow = 1,
    kRtMiddle = 2,
    kRtHigh = 3,
    kRtLowHigh = 4,
    kRtLowMiddleHigh = 5,
};

enum SortCode : std::int32_t { kSortByPosition = 0, kSortByValueUp = 1, kSortByValueDown = 2 };

struct PointRec {
    double position = 0.0;
    double value = 0.0;
    std::int32_t type = 0;
    std::int32_t ref = 0;
};

// Type and reference filter of the searches.
constexpr bool pointMatches(const PointRec& p, std::int32_t type, std::int32_t ref) noexcept
{
    if ((p.type & type) == 0)
        return false;
    if (p.ref == ref)
        return true;
    if (ref == kRtLowHigh)
        return p.ref == kRtLow || p.ref == kRtHigh;
    if (ref == kRtLowMiddleHigh)
        return p.ref == kRtLow || p.ref == kRtMiddle || p.ref == kRtHigh;
    return false;
}

class PointList {
public:
    static constexpr std::int64_t npos = -1;

    std::int32_t sorting = kSortByPosition;
    std::int32_t dataId = 0;
    std::int32_t record = -2;

    PointList() = default;
    // A copy builds its own search indexes: the recent-index cache points
    // into the list it belongs to.
    PointList(const PointList& o);
    PointList& operator=(const PointList& o);
    PointList(PointList&&) noexcept = default;
    PointList& operator=(PointList&&) noexcept = default;

    std::size_t size() const noexcept { return points_.size(); }
    bool empty() const noexcept { return points_.empty(); }
    const PointRec& at(std::size_t i) const { return points_[i]; }
    const std::vector<PointRec>& points() const noexcept { return points_; }

    // Inserts by the current sort order, scanning from the back: after the
    // first point with a smaller position (or value; for descending value, a
    // value greater or equal), else at the front. Returns the place, or npos
    // when the sort order is not one of the three (nothing is stored).
    std::int64_t add(const PointRec& p);

    // Replaces the contents with points already in the order wanted.
    void assign(std::vector<PointRec> points);
    // Hands the points (and their memory) over, leaving the list empty.
    std::vector<PointRec> takePoints();

    void erase(std::size_t i);
    void clear();
    void setPosition(std::size_t i, double position);
    void setValue(std::size_t i, double value);
    void setType(std::size_t i, std::int32_t type);
    void setRef(std::size_t i, std::int32_t ref);

    // First matching point in list order with a position strictly after p.
    std::int64_t findByPosition(double p, std::int32_t type, std::int32_t ref) const;
    // Last matching point in list order with a position strictly before p.
    std::int64_t rfindByPosition(double p, std::int32_t type, std::int32_t ref) const;
    // Repeats findByPosition k times (k > 0) or rfindByPosition -k times
    // (k < 0), each search starting at the position found before: the point
    // at the k-th distinct matching position. k = 0 finds nothing.
    std::int64_t stepByPosition(double p, std::int64_t k, std::int32_t type, std::int32_t ref) const;
    // The index-th point (from 1) among the points at place start (from 1;
    // 0 counts as 1) or later that match (type, rtNone).
    std::int64_t findNth(std::int32_t start, std::int32_t index, std::int32_t type) const;

    // The points that stepByPosition(p, 1, 2, ...) reaches in turn: at each
    // distinct matching position after p, ascending, the first matching
    // point there (positions[i] is the position of points()[first[i]]).
    // False when the list is out of position order (nothing is given).
    struct Run {
        const double* positions = nullptr;
        const std::uint32_t* first = nullptr;
        // The values of those points, for the filters of one point type
        // and no reference (tops, bottoms); null for the others.
        const double* values = nullptr;
        std::size_t size = 0;
    };
    bool runAfter(double p, std::int32_t type, std::int32_t ref, Run& out) const;

    bool positionOrdered() const noexcept { return ordered_; }

private:
    struct Index {
        std::vector<double> positions;     // distinct matching positions, ascending
        std::vector<std::uint32_t> first;  // first matching point at each position
        std::vector<std::uint32_t> last;   // last matching point at each position
        std::vector<double> values;        // see Run::values (empty for other filters)
        // The search asked last (the measurements step through the cycles
        // in turn: the next search starts near it).
        double hintPosition = 0.0;
        std::int64_t hintAfter = -1;  // the first position after hintPosition

        // Point i of the list, which matches, taken in list order.
        void add(const PointRec& p, std::size_t i)
        {
            if (!positions.empty() && positions.back() == p.position) {
                last.back() = static_cast<std::uint32_t>(i);
            } else {
                positions.push_back(p.position);
                first.push_back(static_cast<std::uint32_t>(i));
                last.push_back(static_cast<std::uint32_t>(i));
            }
        }
    };
    // The first place in idx.positions after p (strictly greater).
    static std::int64_t placeAfter(Index& idx, double p);
    Index& indexFor(std::int32_t type, std::int32_t ref) const;
    // One point type and one plain reference: the filters that one walk
    // over the list builds together.
    static bool isPlainFilter(std::int32_t type, std::int32_t ref);
    static constexpr int kPlainFilters = 16;
    // Counts p in each plain filter it matches.
    template <class Counts>
    static void countPlain(const PointRec& p, Counts& counts)
    {
        if (p.ref < kRtNone || p.ref > kRtHigh)
            return;
        for (unsigned bits = static_cast<unsigned>(p.type) & 0xFu; bits != 0; bits &= bits - 1)
            ++counts[static_cast<std::size_t>(std::countr_zero(bits) * (kRtHigh + 1) + p.ref)];
    }
    // Several point types (of the plain ones) and one plain reference.
    static bool isPlainUnion(std::int32_t type, std::int32_t ref);
    // findByPosition for such a filter from the plain filters' indexes.
    std::int64_t firstOfPlainAfter(double p, std::int32_t type, std::int32_t ref) const;
    void buildPlainIndexes() const;
    void changed();
    void recheckOrderAround(std::size_t i);

    std::vector<PointRec> points_;
    bool ordered_ = true;
    // The points of each plain filter (type bit t, reference r at t * 4 + r),
    // counted by assign(); valid until the list changes.
    std::vector<std::uint32_t> plainCounts_;
    mutable std::map<std::pair<std::int32_t, std::int32_t>, Index> indexes_;
    // The indexes of every plain filter are among indexes_.
    mutable bool plainBuilt_ = false;
    // The indexes found last (the measurements go back and forth between
    // a few filters).
    static constexpr int kRecent = 4;
    mutable std::pair<std::int32_t, std::int32_t> recentKey_[kRecent] = {};
    mutable Index* recent_[kRecent] = {};
    mutable int recentNext_ = 0;
};

}  // namespace bufcore::measure
