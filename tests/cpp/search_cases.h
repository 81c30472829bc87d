// Search tests: the generated cases both searches are swept over, and the
// checks that hold for every result whether exact or not.

#ifndef VELTHARIX_SEARCH_CASES_H
#define VELTHARIX_SEARCH_CASES_H

#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace testsupport {

const ZELsplitRule kAllSplitRules[] = {SPLIT_KD, SPLIT_MIDPT, SPLIT_FAIR, SPLIT_SL_MIDPT, SPLIT_SL_FAIR, SPLIT_DEFAULT};
const ZELshrinkRule kAllShrinkRules[] = {SHRINK_NONE, SHRINK_SIMPLE, SHRINK_CENTROID, SHRINK_DEFAULT};
const Shape kAllShapes[] = {Shape::Uniform, Shape::IntegerGrid, Shape::Clustered, Shape::Far};
const int kBucketSizes[] = {1, 3, 8};

// A tree kind: a kd-tree (shrink < 0) or a bd-tree with that shrinking rule.
struct TreeKind {
    ZELsplitRule split;
    int shrink;
    int bucket;
};

inline std::unique_ptr<ZELkd_tree> makeTree(const PointSet &ps, const TreeKind &kind) {
    if (kind.shrink < 0) return std::make_unique<ZELkd_tree>(ps.pts(), ps.n(), ps.dim(), kind.bucket, kind.split);
    return std::make_unique<ZELbd_tree>(ps.pts(), ps.n(), ps.dim(), kind.bucket, kind.split,
                                        static_cast<ZELshrinkRule>(kind.shrink));
}

// Every kd-tree and bd-tree kind over every rule and bucket size.
inline std::vector<TreeKind> allTreeKinds() {
    std::vector<TreeKind> kinds;
    for (ZELsplitRule split : kAllSplitRules)
        for (int bucket : kBucketSizes) {
            kinds.push_back({split, -1, bucket});
            for (ZELshrinkRule shrink : kAllShrinkRules) kinds.push_back({split, shrink, bucket});
        }
    return kinds;
}

inline std::string caseName(Shape shape, std::uint32_t seed, int n, int dim, const TreeKind &kind) {
    std::ostringstream out;
    out << shapeName(shape) << " seed=" << seed << " n=" << n << " dim=" << dim << " split=" << kind.split
        << (kind.shrink < 0 ? " kd-tree" : " bd-tree shrink=");
    if (kind.shrink >= 0) out << kind.shrink;
    out << " bucket=" << kind.bucket;
    return out.str();
}

// What every answer must satisfy: ascending distances, each the true
// squared distance of its index, never 0, never above FAR_DISTANCE,
// distinct indices, and unfilled slots only after the filled ones.
inline std::string checkValid(const ZELidx *idx, const ZELdist *dist, int k, ZELpointArray pts, int n, int dim,
                              const ZELcoord *q) {
    std::ostringstream why;
    std::set<ZELidx> seen;
    bool unfilled = false;
    for (int i = 0; i < k; i++) {
        if (i > 0 && dist[i] < dist[i - 1]) why << "slot " << i << " not ascending; ";
        if (idx[i] == NO_INDEX) {
            unfilled = true;
            if (dist[i] != FAR_DISTANCE) why << "slot " << i << " unfilled with distance " << dist[i] << "; ";
            continue;
        }
        if (unfilled) why << "slot " << i << " filled after an unfilled one; ";
        if (idx[i] < 0 || idx[i] >= n) {
            why << "slot " << i << " index " << idx[i] << " out of range; ";
            continue;
        }
        if (!seen.insert(idx[i]).second) why << "slot " << i << " repeats index " << idx[i] << "; ";
        const ZELdist truth = zelDist(dim, pts[idx[i]], const_cast<ZELcoord *>(q));
        if (dist[i] != truth) why << "slot " << i << " distance " << dist[i] << " but true " << truth << "; ";
        if (dist[i] == 0 || dist[i] > FAR_DISTANCE) why << "slot " << i << " distance " << dist[i] << "; ";
    }
    return why.str();
}

// The (1 + eps) guarantee in squared form: the i-th reported squared
// distance is at most (1 + eps)^2 times the true i-th one.
inline std::string checkWithinEps(const std::vector<Neighbour> &exact, const ZELdist *dist, int k, double eps) {
    std::ostringstream why;
    const double factor = (1 + eps) * (1 + eps) * (1 + 1e-12);
    for (int i = 0; i < k; i++)
        if (dist[i] > factor * exact[i].dist)
            why << "slot " << i << ": " << dist[i] << " exceeds (1+eps)^2 x " << exact[i].dist << "; ";
    return why.str();
}

// Queries for a point set: every stride-th data point (so duplicates and
// the exclusion of distance 0 are exercised) and extra points drawn like
// the data.
inline std::vector<std::vector<double>> queriesFor(const PointSet &ps, Shape shape, std::uint32_t seed, int stride,
                                                   int extra) {
    std::vector<std::vector<double>> qs;
    for (int i = 0; i < ps.n(); i += stride) qs.emplace_back(ps[i], ps[i] + ps.dim());
    PointSet more(extra, ps.dim());
    fill(more, shape, seed + 7919);
    for (int i = 0; i < extra; i++) qs.emplace_back(more[i], more[i] + ps.dim());
    return qs;
}

// Origin, a point at squared distance exactly FAR_DISTANCE from it, one just
// beyond, and a near one.
struct FarCase {
    PointSet ps{4, 2};
    FarCase() {
        const ZELcoord a = 999.0;
        const ZELcoord b = std::sqrt(FAR_DISTANCE - a * a);
        ps[0][0] = 0, ps[0][1] = 0;
        ps[1][0] = a, ps[1][1] = b;
        // The first coordinate above b that moves the sum past the cap.
        ZELcoord above = b;
        while (a * a + above * above <= FAR_DISTANCE) above = std::nextafter(above, 2000.0);
        ps[2][0] = a, ps[2][1] = above;
        ps[3][0] = 1, ps[3][1] = 0;
    }
};

// Copies the points' bounding box into a tree assembled by hand.
inline void giveBox(ZELkd_tree &tree) {
    ZELorthRect box(tree.dim);
    zelEnclRect(tree.points, tree.indices, tree.pointCount, tree.dim, box);
    tree.boxLow = zelCopyPt(tree.dim, box.low);
    tree.boxHigh = zelCopyPt(tree.dim, box.high);
}

// Two 1-d points lo (index 0) and hi (index 1) under one cut at cutVal,
// one point per leaf.
struct OneCutTree {
    PointSet ps{2, 1};
    ZELkd_tree tree{2, 1, 1};
    OneCutTree(ZELcoord lo, ZELcoord hi, ZELcoord cutVal) {
        ps[0][0] = lo;
        ps[1][0] = hi;
        tree.points = ps.pts();
        giveBox(tree);
        tree.root = new ZELkd_split(0, cutVal, lo, hi, new ZELkd_leaf(1, tree.indices),
                                    new ZELkd_leaf(1, tree.indices + 1));
    }
};

// Points 0 and 3.5 in the low leaf and 6 in the high leaf of a cut at 5
// whose cell reaches down to 0. From the query 4 the nearest point, 3.5, is
// closer than the cut, so the high leaf must be skipped: the query's
// distance below the cell (negative here) is taken as 0.
struct PruneCase {
    PointSet ps{3, 1};
    ZELkd_tree tree{3, 1, 2};
    PruneCase() {
        ps[0][0] = 0;
        ps[1][0] = 3.5;
        ps[2][0] = 6;
        tree.points = ps.pts();
        giveBox(tree);
        tree.root = new ZELkd_split(0, 5.0, 0.0, 6.0, new ZELkd_leaf(2, tree.indices),
                                    new ZELkd_leaf(1, tree.indices + 2));
    }
};

}  // namespace testsupport

#endif
