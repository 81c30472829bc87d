// Shared by the construction tests: the sweep over tree builds (tree kind x
// split rule x shrink rule x bucket size), the data cases they run on, and
// the plain step-by-step recursion that built trees are compared with.
//
//   procOf(rule)             the splitting procedure a split rule selects
//   DataCase, fillCase       a seeded data set: shape, size, dimension, seed
//   halvingDepth(n, b)       levels the median needs to bring n points down
//                            to buckets of b
//   peelingDepth(n, b)       depth of the sliding fair rule's tree over n
//                            coincident points
//   fillCoincident(...)      makes the first points of a set coincide
//   Build, everyBuild, makeTree, buildName
//                            one tree configuration, all of them for a
//                            bucket size, and the tree it builds
//   PlainTree                the plain recursion's tree, and whether it
//                            ended within the library's bounds

#ifndef VELTHARIX_TREE_SWEEP_H
#define VELTHARIX_TREE_SWEEP_H

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "veltharix.h"

namespace testsupport {

inline ZELsplitProc procOf(ZELsplitRule rule) {
    switch (rule) {
        case SPLIT_KD: return kd_split;
        case SPLIT_MIDPT: return midpt_split;
        case SPLIT_FAIR: return fair_split;
        case SPLIT_SL_MIDPT:
        case SPLIT_DEFAULT: return sl_midpt_split;
        case SPLIT_SL_FAIR: return sl_fair_split;
    }
    return nullptr;
}

const ZELsplitRule kEverySplit[] = {SPLIT_KD, SPLIT_MIDPT, SPLIT_FAIR, SPLIT_SL_MIDPT, SPLIT_SL_FAIR, SPLIT_DEFAULT};
// The five procedures, each once.
const ZELsplitRule kFiveSplits[] = {SPLIT_KD, SPLIT_MIDPT, SPLIT_FAIR, SPLIT_SL_MIDPT, SPLIT_SL_FAIR};
const ZELshrinkRule kEveryShrink[] = {SHRINK_NONE, SHRINK_SIMPLE, SHRINK_CENTROID, SHRINK_DEFAULT};

struct DataCase {
    Shape shape;
    int n, dim;
    std::uint32_t seed;
};

inline std::string caseName(const DataCase &c) {
    std::ostringstream s;
    s << shapeName(c.shape) << " seed " << c.seed << " n " << c.n << " dim " << c.dim;
    return s.str();
}

// Levels the median needs to bring n points down to buckets of at most b:
// the larger side of every cut keeps n - n / 2 of them.
inline int halvingDepth(int n, int b) {
    int depth = 0;
    for (; n > b; depth++) n -= n / 2;
    return depth;
}

// Depth of the tree over n coincident points in a cell of their own under
// the sliding fair rule: it peels one point off per level down to the
// depth bound (or to a bucket), and the median halves what is left.
inline int peelingDepth(int n, int b) {
    int peels = n - b < ZEL_MAX_RULE_DEPTH ? n - b : ZEL_MAX_RULE_DEPTH;
    if (peels < 0) peels = 0;
    return peels + halvingDepth(n - peels, b);
}

// The first count points of a two-dimensional set at (x, y).
inline void fillCoincident(PointSet &ps, int count, double x, double y) {
    for (int i = 0; i < count; i++) {
        ps[i][0] = x;
        ps[i][1] = y;
    }
}

// One tree configuration: a kd-tree when bd is false (shrink unused).
struct Build {
    ZELsplitRule split;
    bool bd;
    ZELshrinkRule shrink;
    int bucket;
};

inline std::string buildName(const Build &b) {
    std::ostringstream s;
    s << (b.bd ? "bd" : "kd") << " split=" << b.split;
    if (b.bd) s << " shrink=" << b.shrink;
    s << " bucket=" << b.bucket;
    return s.str();
}

// Every split rule as a kd-tree and as a bd-tree under every shrink rule.
// A sweep case's name: its data, then the tree built over it.
inline std::string caseName(const DataCase &c, const Build &b) { return caseName(c) + " " + buildName(b); }

inline std::vector<Build> everyBuild(int bucket) {
    std::vector<Build> all;
    for (ZELsplitRule split : kEverySplit) {
        all.push_back({split, false, SHRINK_NONE, bucket});
        for (ZELshrinkRule shrink : kEveryShrink) all.push_back({split, true, shrink, bucket});
    }
    return all;
}

inline ZELkd_tree *makeTree(const Build &b, ZELpointArray pts, int n, int dim) {
    if (b.bd) return new ZELbd_tree(pts, n, dim, b.bucket, b.split, b.shrink);
    return new ZELkd_tree(pts, n, dim, b.bucket, b.split);
}

// The construction exactly as the rules define it, step by step, written
// apart from the library's recursion and its centroid loop. Where a step
// can make no progress the plain recursion would repeat it forever; there
// it does what any construction must (and what the library documents):
//   - a cut that gives one side every point in a cell no smaller than
//     before is replaced by kd_split's;
//   - a shrink that gives its inner child every point in a box equal to
//     the cell is not made: the cell is split;
//   - the centroid loop stops at a cut that keeps every point of its run in
//     a box no smaller than before.
// Each is counted in fallbacks. Where the plain recursion goes on beyond
// the library's bounds (a cell to be cut at depth ZEL_MAX_RULE_DEPTH, or
// more than ZEL_MAX_COINCIDENT_HALVINGS cuts that narrow one coincident
// set's cell or centroid box along one dimension without separating it),
// it stops: ended is false, why says where, and the tree is not the rules'.
class PlainTree {
public:
    PlainTree(ZELpointArray pa, int n, int dim, int bucket, ZELsplitProc proc, bool bd, ZELshrinkRule shrink)
        : tree(n, dim, bucket), pa_(pa), dim_(dim), bucket_(bucket), proc_(proc), bd_(bd), shrink_(shrink) {
        tree.points = pa;
        if (n == 0) return;
        ZELorthRect cell(dim);
        zelEnclRect(pa, tree.indices, n, dim, cell);
        tree.boxLow = zelCopyPt(dim, cell.low);
        tree.boxHigh = zelCopyPt(dim, cell.high);
        tree.root = build(tree.indices, n, cell, 0, nullptr);
    }

    ZELkd_tree tree;
    bool ended = true;
    std::string why;
    int fallbacks = 0;

private:
    ZELpointArray pa_;
    int dim_, bucket_;
    ZELsplitProc proc_;
    bool bd_;
    ZELshrinkRule shrink_;

    // Narrowing cuts of one coincident set, by dimension.
    using Narrowings = std::vector<int>;

    bool coincide(const ZELidx *pidx, int n) const {
        for (int i = 1; i < n; i++)
            for (int d = 0; d < dim_; d++)
                if (pa_[pidx[i]][d] != pa_[pidx[0]][d]) return false;
        return true;
    }

    void stop(const std::string &where) {
        if (ended) why = where;
        ended = false;
    }

    // Counts a cut along d that keeps a whole coincident set in a narrower
    // cell; false (and the recursion stopped) when it is one too many.
    bool narrow(Narrowings &counts, int d, const char *where) {
        if (counts.empty()) counts.assign(dim_, 0);
        if (++counts[d] <= ZEL_MAX_COINCIDENT_HALVINGS) return true;
        stop(where);
        return false;
    }

    ZELkd_node *leaf(ZELidxArray pidx, int n) {
        return n == 0 ? static_cast<ZELkd_node *>(KD_TRIVIAL) : new ZELkd_leaf(n, pidx);
    }

    // run: the narrowings of this cell's set, when it came whole from its
    // parent; null for a set that starts here.
    ZELkd_node *build(ZELidxArray pidx, int n, ZELorthRect &cell, int depth, Narrowings *run) {
        if (n <= bucket_ || !ended) return leaf(pidx, n);
        if (depth >= ZEL_MAX_RULE_DEPTH) {
            stop("a cell to cut at the depth bound");
            return leaf(pidx, n);
        }
        Narrowings fresh;
        if (run == nullptr) run = &fresh;
        if (bd_) {
            ZELorthRect inner(dim_);
            if (decide(pidx, n, cell, inner) == CHOICE_SHRINK) {
                int inCount;
                zelBoxSplit(pa_, pidx, n, dim_, inner, inCount);
                bool same = inCount == n;
                for (int d = 0; d < dim_; d++) same = same && inner.low[d] == cell.low[d] && inner.high[d] == cell.high[d];
                if (inCount > 0 && !same) {
                    ZELkd_node *in = build(pidx, inCount, inner, depth + 1, inCount == n ? run : nullptr);
                    ZELkd_node *out = build(pidx + inCount, n - inCount, cell, depth + 1, nullptr);
                    int count;
                    ZELorthHalfSpace *bounds;
                    zelBox2Bnds(inner, cell, dim_, count, bounds);
                    return new ZELbd_shrink(count, bounds, in, out);
                }
                fallbacks++;
            }
        }
        int cd, lowCount;
        ZELcoord cv;
        proc_(pa_, pidx, cell, n, dim_, cd, cv, lowCount);
        bool whole = lowCount == 0 || lowCount == n;
        if (whole) {
            const bool narrows = lowCount == n ? cv < cell.high[cd] : cv > cell.low[cd];
            if (!narrows) {
                fallbacks++;
                kd_split(pa_, pidx, cell, n, dim_, cd, cv, lowCount);
                whole = false;
            } else if (coincide(pidx, n) && !narrow(*run, cd, "a coincident set's cell narrowed too often")) {
                return leaf(pidx, n);
            }
        }
        const ZELcoord lo = cell.low[cd], hi = cell.high[cd];
        cell.high[cd] = cv;
        ZELkd_node *low = build(pidx, lowCount, cell, depth + 1, whole ? run : nullptr);
        cell.high[cd] = hi;
        cell.low[cd] = cv;
        ZELkd_node *high = build(pidx + lowCount, n - lowCount, cell, depth + 1, whole ? run : nullptr);
        cell.low[cd] = lo;
        return new ZELkd_split(cd, cv, lo, hi, low, high);
    }

    ZELdecompChoice decide(ZELidxArray pidx, int n, const ZELorthRect &cell, ZELorthRect &inner) {
        switch (shrink_) {
            case SHRINK_NONE: return CHOICE_SPLIT;
            case SHRINK_SIMPLE:
            case SHRINK_DEFAULT: return trySimpleShrink(pa_, pidx, n, dim_, cell, inner);
            case SHRINK_CENTROID: return centroid(pidx, n, cell, inner);
        }
        stop("an illegal shrink rule");
        return CHOICE_SPLIT;
    }

    // The centroid rule's loop as written: cut, keep the low side if it has
    // at least half of the points, until at most half of them are kept.
    ZELdecompChoice centroid(ZELidxArray pidx, int n, const ZELorthRect &cell, ZELorthRect &inner) {
        const int goal = n / 2;
        zelAssignRect(dim_, inner, cell);
        if (n <= goal) return CHOICE_SPLIT;
        int splits = 0, m = n;
        ZELidxArray run = pidx;
        Narrowings counts;
        do {
            splits++;
            int cd, lowCount;
            ZELcoord cv;
            proc_(pa_, run, inner, m, dim_, cd, cv, lowCount);
            if (lowCount >= m / 2) {
                if (lowCount == m) {
                    if (!(cv < inner.high[cd])) {
                        fallbacks++;
                        break;
                    }
                    if (coincide(run, m) && !narrow(counts, cd, "a coincident run's centroid box narrowed too often"))
                        break;
                } else {
                    counts.clear();
                }
                m = lowCount;
                inner.high[cd] = cv;
            } else {
                if (lowCount == 0) {
                    if (!(cv > inner.low[cd])) {
                        fallbacks++;
                        break;
                    }
                    if (coincide(run, m) && !narrow(counts, cd, "a coincident run's centroid box narrowed too often"))
                        break;
                } else {
                    counts.clear();
                }
                run += lowCount;
                m -= lowCount;
                inner.low[cd] = cv;
            }
        } while (m > goal);
        return splits > 4 ? CHOICE_SHRINK : CHOICE_SPLIT;
    }
};

}  // namespace testsupport

#endif
