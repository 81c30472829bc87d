/*
 * Turns neighbour lists into a compressed-column matrix or an edge list through parallel passes,
 * each a lambda over one point or column handed to pass(). Sorting the lists comes first, because
 * the binary searches and the merge in shared() rely on ascending order. Counting then fixes the
 * column starts and records in foundBack_ which edges run both ways, and filling depends on both
 * results. The loops go by point, whereas the matrix is numbered by row, so rowOfPoint()
 * translates wherever an index is written out. A pass that was stopped makes its step return
 * false, and the output is then incomplete.
 */
#include "graph/neighbour_graph.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "work/block_runner.h"

namespace zel_graph {

namespace {

// One thread's copy of a step over rows (or columns): each thread gets its
// own, with its own scratch. The step returns the work it did, which paces
// the interrupt check.
template <class Step>
class EachRow {
public:
    explicit EachRow(const Step &step) : step_(step) {}
    int answer(int unit, int) { return step_(unit); }
    void endBlock() {}

private:
    Step step_;
};


// The next free place of a counter that several threads raise; relaxed,
// as the places are only read once every thread has joined.
inline int claim(int *counter) { return __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED); }

// Sorts the pairs (key[first..last), value[first..last)) by key, keys
// being distinct; scratch is the thread's.
void sortPairs(int *key, double *value, std::size_t first, std::size_t last,
               std::vector<std::pair<int, double>> &scratch) {
    // Runs already in order cost one scan. Short ones are sorted by insertion within the two
    // arrays, longer ones as pairs in scratch, so that each value travels with its key.
    const std::size_t n = last - first;
    if (n < 2 || std::is_sorted(key + first, key + last)) return;
    if (n <= 32) {
        for (std::size_t a = first + 1; a < last; a++) {
            const int k = key[a];
            const double v = value[a];
            std::size_t b = a;
            for (; b > first && key[b - 1] > k; b--) {
                key[b] = key[b - 1];
                value[b] = value[b - 1];
            }
            key[b] = k;
            value[b] = v;
        }
        return;
    }
    // Resizing a vector downwards keeps its capacity, so a thread's scratch stops allocating once
    // it has met its longest run.
    scratch.resize(n);
    for (std::size_t a = 0; a < n; a++) scratch[a] = std::make_pair(key[first + a], value[first + a]);
    std::sort(scratch.begin(), scratch.end(),
              [](const std::pair<int, double> &x, const std::pair<int, double> &y) { return x.first < y.first; });
    for (std::size_t a = 0; a < n; a++) {
        key[first + a] = scratch[a].first;
        value[first + a] = scratch[a].second;
    }
}

}  // namespace

// Announces the pass, then gives the block runner a factory that makes an EachRow holding its own
// copy of the step. Whatever a step captures by value is therefore private to that copy, while
// captured references and pointers are shared between threads.
template <class Step>
bool GraphBuilder::pass(const char *name, int n, const Step &step) {
    if (step_ != nullptr) step_(stepData_, name, n);
    return zel_work::runBlocks(n, threads_, pacer_, [&step] { return EachRow<Step>(step); });
}

// Needs i's list in ascending order, so prepare() must have sorted it.
bool GraphBuilder::neighbours(int i, int j) const {
    const ZELidx *row = lists_.row.data();
    return std::binary_search(row + lists_.begin(i), row + lists_.end(i), j);
}

std::size_t GraphBuilder::placeOf(int i, int j) const {
    const ZELidx *row = lists_.row.data();
    const ZELidx *last = row + lists_.end(i);
    const ZELidx *at = std::lower_bound(row + lists_.begin(i), last, j);
    // lower_bound stops at the first neighbour not below j, which may be a larger one, hence the
    // equality test. The place returned counts from the start of the whole lists, not of row i.
    return at != last && *at == j ? static_cast<std::size_t>(at - row) : lists_.end(i);
}

// Walks the two sorted lists side by side. If point 0 has {1, 2, 3} and point 1 has {0, 2, 4}, the
// walk finds 2, and each point being in the other's list adds one more apiece: 3 shared.
int GraphBuilder::shared(int i, int j) const {
    const ZELidx *row = lists_.row.data();
    std::size_t a = lists_.begin(i), b = lists_.begin(j);
    const std::size_t aEnd = lists_.end(i), bEnd = lists_.end(j);
    int common = 0;
    while (a < aEnd && b < bEnd) {
        if (row[a] < row[b])
            a++;
        else if (row[b] < row[a])
            b++;
        else {
            common++;
            a++;
            b++;
        }
    }
    // Each row is one of its own neighbours.
    return common + (neighbours(i, j) ? 1 : 0) + (neighbours(j, i) ? 1 : 0);
}

double GraphBuilder::value(int i, std::size_t at, Weight weight) const {
    const int j = lists_.row[at];
    switch (weight) {
    case Weight::Distance:
        // Both directions of an edge must give one value, so when j has the lower row its own
        // distance to i is looked up. Before count() foundBack_ is empty and placeOf() alone
        // decides; afterwards the flag saves the search where j did not find i.
        if (how_ != Symmetrize::None && lists_.rowOfPoint(j) < lists_.rowOfPoint(i) &&
            (foundBack_.empty() || foundBack_[at])) {
            const std::size_t back = placeOf(j, i);
            if (back != lists_.end(j)) return lists_.dist[back];
        }
        return lists_.dist[at];
    case Weight::Connectivity:
        return 1.0;
    case Weight::SharedCount:
        return shared(i, j);
    case Weight::SharedJaccard:
        break;
    }
    const int common = shared(i, j);
    // The 2 adds each point to its own neighbourhood. Two lists of 3 with 3 shared give 3 / (3 + 3
    // + 2 - 3) = 0.6.
    return static_cast<double>(common) / static_cast<double>(lists_.size(i) + lists_.size(j) + 2 - common);
}

bool GraphBuilder::prepare(Weight weight) {
    // These cases never search a list, and fill() orders the columns itself, so the sort can be
    // left out.
    if (how_ == Symmetrize::None && (weight == Weight::Distance || weight == Weight::Connectivity)) return true;
    NeighbourLists &lists = lists_;
    std::vector<std::pair<int, double>> scratch;
    return pass("sorting", lists.rows(), [&lists, scratch](int p) mutable {
        sortPairs(lists.row.data(), lists.dist.data(), lists.begin(p), lists.end(p), scratch);
        return lists.size(p);
    });
}

bool GraphBuilder::count(int *columnStart, long long &entries) {
    const int n = lists_.rows();
    std::fill(columnStart, columnStart + n + 1, 0);
    // Tallies go one place to the right, so that the running sum below turns them into starts:
    // columns of 2, 0 and 3 entries are stored as 0, 2, 0, 3 and become 0, 2, 2, 5.
    int *counts = columnStart + 1;
    const NeighbourLists &lists = lists_;
    // Whether each edge was found from the other side too, for the fill.
    if (how_ != Symmetrize::None) foundBack_.assign(lists.row.size(), 0);
    unsigned char *found = foundBack_.data();
    bool done = false;
    switch (how_) {
    case Symmetrize::None:
        done = pass("counting", n, [&](int p) {
            for (std::size_t at = lists.begin(p); at < lists.end(p); at++) claim(&counts[lists.rowOfPoint(lists.row[at])]);
            return lists.size(p);
        });
        break;
    case Symmetrize::Union:
        // Each edge p -> q is entry (p, q); entry (q, p) too unless q
        // found p, whose own edge makes that one.
        done = pass("counting", n, [&](int p) {
            for (std::size_t at = lists.begin(p); at < lists.end(p); at++) {
                const int q = lists.row[at];
                // An edge found from one side claims two entries here, one in each column. Found
                // from both sides, each point claims one, which again makes two.
                claim(&counts[lists.rowOfPoint(q)]);
                found[at] = neighbours(q, p);
                if (!found[at]) claim(&counts[lists.rowOfPoint(p)]);
            }
            return lists.size(p);
        });
        break;
    case Symmetrize::Mutual:
        done = pass("counting", n, [&](int p) {
            int kept = 0;
            for (std::size_t at = lists.begin(p); at < lists.end(p); at++) {
                found[at] = neighbours(lists.row[at], p);
                kept += found[at];
            }
            // Only point p writes this column's tally, so a plain store does where the other cases
            // need claim().
            counts[lists.rowOfPoint(p)] = kept;
            return lists.size(p);
        });
        break;
    }
    if (!done) return false;
    long long total = 0;
    for (int c = 0; c <= n; c++) {
        total += columnStart[c];
        // Past INT_MAX the sum goes on in long long but is no longer stored, so the caller learns
        // the true size without an int overflowing.
        if (total <= INT_MAX) columnStart[c] = static_cast<int>(total);
    }
    entries = total;
    return true;
}

bool GraphBuilder::fill(const int *columnStart, int *rows, double *values, Weight weight) {
    const int n = lists_.rows();
    const NeighbourLists &lists = lists_;
    bool scattered;
    if (how_ == Symmetrize::Mutual) {
        // Row p's column holds the neighbours of p that found p: its own
        // list, filtered.
        scattered = pass("filling", n, [&](int p) {
            // The column belongs to this point alone, so its places are taken in sequence without
            // atomics.
            std::size_t to = static_cast<std::size_t>(columnStart[lists.rowOfPoint(p)]);
            for (std::size_t at = lists.begin(p); at < lists.end(p); at++) {
                const int q = lists.row[at];
                if (!foundBack_[at]) continue;
                rows[to] = lists.rowOfPoint(q);
                values[to] = value(p, at, weight);
                to++;
            }
            return lists.size(p);
        });
    } else {
        // A copy, because claiming moves the cursors on while the ordering pass still needs the
        // original starts.
        std::vector<int> cursor(columnStart, columnStart + n);
        int *next = cursor.data();
        const bool both = how_ == Symmetrize::Union;
        // In the points' order: the columns a point's neighbours fill are
        // those its near points fill too, still in cache.
        scattered = pass("filling", n, [&](int p) {
            const int rowP = lists.rowOfPoint(p);
            for (std::size_t at = lists.begin(p); at < lists.end(p); at++) {
                const int q = lists.row[at];
                const int rowQ = lists.rowOfPoint(q);
                const double v = value(p, at, weight);
                const int place = claim(&next[rowQ]);
                rows[place] = rowP;
                values[place] = v;
                // Has to mirror the second claim in count(): the mirrored entry is written only
                // where q did not find p. Otherwise a column would receive more entries than it
                // has room for.
                if (both && !foundBack_[at]) {
                    const int back = claim(&next[rowP]);
                    rows[back] = rowQ;
                    values[back] = v;
                }
            }
            return lists.size(p);
        });
    }
    if (!scattered) return false;
    // The places were claimed in no fixed order: each column is put in row
    // order, which makes the matrix the same on every thread count.
    std::vector<std::pair<int, double>> scratch;
    return pass("ordering", n, [columnStart, rows, values, scratch](int c) mutable {
        const std::size_t first = static_cast<std::size_t>(columnStart[c]);
        const std::size_t last = static_cast<std::size_t>(columnStart[c + 1]);
        sortPairs(rows, values, first, last, scratch);
        return static_cast<int>(last - first);
    });
}

bool GraphBuilder::listEdges(int *from, int *to, double *edgeValues, Weight weight, int base) {
    const NeighbourLists &lists = lists_;
    const int n = lists.rows();
    // Each row's edges in one run, in row order.
    std::vector<std::size_t> rowStart(static_cast<std::size_t>(n) + 1, 0);
    // Sizes are stored one place on, by row and not by point, then summed into the offset at which
    // each row's run begins. Threads thus write to separate ranges.
    for (int p = 0; p < n; p++) rowStart[static_cast<std::size_t>(lists.rowOfPoint(p)) + 1] = static_cast<std::size_t>(lists.size(p));
    for (int r = 0; r < n; r++) rowStart[static_cast<std::size_t>(r) + 1] += rowStart[static_cast<std::size_t>(r)];
    std::vector<std::pair<int, double>> scratch;
    return pass("listing edges", n, [&lists, &rowStart, from, to, edgeValues, weight, base, scratch, this](int p) mutable {
        const int rowP = lists.rowOfPoint(p);
        const std::size_t first = rowStart[static_cast<std::size_t>(rowP)];
        std::size_t e = first;
        for (std::size_t at = lists.begin(p); at < lists.end(p); at++, e++) {
            from[e] = rowP + base;
            to[e] = lists.rowOfPoint(lists.row[at]) + base;
            edgeValues[e] = value(p, at, weight);
        }
        // The lists ascend by point, which need not be the order of the rows. The from entries are
        // equal throughout the run, so only the other two arrays are sorted.
        sortPairs(to, edgeValues, first, e, scratch);
        return lists.size(p);
    });
}

std::size_t lowerEdges(int n, const int *columnStart, const int *rows, const double *values, int *from, int *to,
                       double *edgeValues, int base) {
    std::size_t e = 0;
    for (int c = 0; c < n; c++)
        for (int at = columnStart[c]; at < columnStart[c + 1]; at++) {
            // Leaves out the diagonal and what lies above it. The pair 1 and 3 is taken in column
            // 1 at row 3 and passed over in column 3 at row 1.
            if (rows[at] <= c) continue;
            from[e] = c + base;
            to[e] = rows[at] + base;
            edgeValues[e] = values[at];
            e++;
        }
    return e;
}

}  // namespace zel_graph
