// The library's searches in other metrics, with per-query and open radii
// and by the brute-force scan, at the edges of their input: powers next to
// 1 and near the largest double, radii that are NaN, infinite, negative or
// zero, more neighbours than points, no points, one dimension, more threads
// than points. Each either answers as a scan written here does or, for a
// radius that bounds nothing, finds nothing; under the sanitizer build
// none reads or writes outside its arrays.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "search/metric.h"
#include "test_support.h"
#include "veltharix.h"

namespace {

using testsupport::PointSet;
using testsupport::Shape;
using testsupport::minkowski;

ZELmetric kindOf(ZELmetricKind kind) {
    ZELmetric m;
    m.kind = kind;
    return m;
}

const ZELsearchKind kKinds[] = {ZELsearchKind::Standard, ZELsearchKind::Priority, ZELsearchKind::Brute};

// The k nearest of each query by every search kind, reportZero and no cap,
// as (squared or powered) distances, unfilled slots as +infinity.
std::vector<ZELdist> knnDistances(const ZELkd_tree &tree, const PointSet &qs, int k, ZELmetric metric,
                                  ZELsearchKind kind, int threads = 1) {
    ZELqueryOptions opt;
    opt.metric = metric;
    opt.search = kind;
    opt.threads = threads;
    opt.reportZero = true;
    opt.maxDist = HUGE_VAL;
    std::vector<ZELidx> idx(static_cast<std::size_t>(qs.n()) * k, -7);
    std::vector<ZELdist> dist(idx.size(), -7);
    EXPECT_TRUE(zelQueryKnn(tree, qs.pts(), qs.n(), k, idx.data(), dist.data(), opt));
    for (std::size_t s = 0; s < idx.size(); s++) {
        if (idx[s] == NO_INDEX) {
            EXPECT_EQ(dist[s], HUGE_VAL) << "slot " << s;
        } else {
            EXPECT_GE(idx[s], 0) << "slot " << s;
            EXPECT_LT(idx[s], tree.pointCount) << "slot " << s;
        }
    }
    return dist;
}

// A p next to 1 measures the Manhattan distance up to a rounding or two;
// every search kind agrees with the L1 scan.
TEST(HostileMetric, PowerJustAboveOneMeasuresManhattan) {
    PointSet ps(200, 3), qs(20, 3);
    testsupport::fill(ps, Shape::Uniform, 5);
    testsupport::fill(qs, Shape::Uniform, 6);
    ZELkd_tree tree(ps.pts(), ps.n(), ps.dim(), 2);
    const int k = 7;
    const std::vector<ZELdist> l1 = knnDistances(tree, qs, k, kindOf(ZELmetricKind::L1), ZELsearchKind::Brute);
    for (ZELsearchKind kind : kKinds) {
        const std::vector<ZELdist> lp = knnDistances(tree, qs, k, minkowski(1 + 1e-15), kind);
        for (std::size_t s = 0; s < l1.size(); s++) EXPECT_NEAR(lp[s], l1[s], 1e-12) << "slot " << s;
    }
}

// From p = 2^60 on the Minkowski distance is the largest difference to the
// last bit, and is measured so: with p near the largest double a powered
// form would make every difference below 1 count 0 and every one above 1
// infinite.
TEST(HostileMetric, HugePowersMeasureTheLargestDifference) {
    PointSet ps(60, 2), qs(10, 2);
    testsupport::fill(ps, Shape::Uniform, 8);
    testsupport::fill(qs, Shape::Uniform, 9);
    ZELkd_tree tree(ps.pts(), ps.n(), ps.dim(), 1);
    const std::vector<ZELdist> linf = knnDistances(tree, qs, 60, kindOf(ZELmetricKind::Linf), ZELsearchKind::Brute);
    for (double p : {0x1p60, 1e308, 1.7976931348623157e308}) {
        for (ZELsearchKind kind : kKinds) EXPECT_EQ(knnDistances(tree, qs, 60, minkowski(p), kind), linf) << "p " << p;
    }
    ZELqueryOptions opt;
    opt.metric = minkowski(1e308);
    opt.reportZero = true;
    opt.maxDist = HUGE_VAL;
    ZELresultForm &form = opt;
    form.euclidean = true;
    std::vector<ZELidx> idx(qs.n());
    std::vector<ZELdist> dist(qs.n());
    ASSERT_TRUE(zelQueryKnn(tree, qs.pts(), qs.n(), 1, idx.data(), dist.data(), opt));
    for (int i = 0; i < qs.n(); i++) EXPECT_EQ(dist[i], linf[i * 60]) << "query " << i;
}

// More neighbours than points: the surplus slots are unfilled for the scan
// and the best-first search alike, on every metric; no points at all
// leaves every slot unfilled; more threads than queries change nothing.
TEST(HostileMetric, ScanWithMoreNeighboursThanPointsNoPointsAndSpareThreads) {
    const ZELmetric metrics[] = {kindOf(ZELmetricKind::L2), kindOf(ZELmetricKind::L1), kindOf(ZELmetricKind::Linf),
                                 minkowski(3)};
    for (int dim : {1, 3}) {
        PointSet ps(5, dim), qs(3, dim), none(0, dim);
        testsupport::fill(ps, Shape::Uniform, 10 + dim);
        testsupport::fill(qs, Shape::Uniform, 20 + dim);
        ZELkd_tree tree(ps.pts(), ps.n(), dim, 1);
        ZELkd_tree empty(none.pts(), 0, dim, 1);
        for (const ZELmetric &metric : metrics) {
            const std::vector<ZELdist> scan = knnDistances(tree, qs, 8, metric, ZELsearchKind::Brute);
            EXPECT_EQ(knnDistances(tree, qs, 8, metric, ZELsearchKind::Priority), scan) << "dim " << dim;
            EXPECT_EQ(knnDistances(tree, qs, 8, metric, ZELsearchKind::Brute, 16), scan) << "dim " << dim;
            for (int q = 0; q < qs.n(); q++) {
                for (int j = 0; j < 8; j++) EXPECT_EQ(std::isinf(scan[q * 8 + j]), j >= 5) << "rank " << j;
            }
            for (ZELdist d : knnDistances(empty, qs, 2, metric, ZELsearchKind::Brute, 4)) EXPECT_EQ(d, HUGE_VAL);
        }
    }
}

// Counts of the points within each query's own radius, by the radius
// searches and the scan, open or closed.
std::vector<int> radiusCounts(const ZELkd_tree &tree, const PointSet &qs, const std::vector<ZELdist> &radii,
                              ZELmetric metric, ZELsearchKind kind, bool open, int threads = 1) {
    ZELqueryOptions opt;
    opt.metric = metric;
    opt.search = kind;
    opt.reportZero = true;
    opt.sqRadii = radii.data();
    opt.openBoundary = open;
    opt.threads = threads;
    ZELradiusLists lists;
    std::vector<int> counts(qs.n(), -1);
    EXPECT_TRUE(zelQueryRadius(tree, qs.pts(), qs.n(), 0, 0, &lists, counts.data(), opt));
    EXPECT_EQ(lists.start.size(), static_cast<std::size_t>(qs.n()) + 1);
    for (int i = 0; i < qs.n(); i++) {
        EXPECT_EQ(static_cast<std::size_t>(counts[i]), lists.start[i + 1] - lists.start[i]) << "query " << i;
        for (std::size_t j = lists.start[i]; j < lists.start[i + 1]; j++) {
            EXPECT_GE(lists.idx[j], 0);
            EXPECT_LT(lists.idx[j], tree.pointCount);
            EXPECT_TRUE(open ? lists.dist[j] < radii[i] : lists.dist[j] <= radii[i]) << "query " << i;
        }
    }
    return counts;
}

// Per-query radii that are NaN, negative, zero or infinite, next to
// ordinary ones: a NaN or negative radius finds nothing, an open radius of
// 0 finds nothing, a closed one the query's duplicates, an infinite one
// every point; the other queries' answers are not disturbed.
TEST(HostileMetric, PerQueryRadiiAtTheirEdges) {
    PointSet ps(50, 2), qs(7, 2);
    testsupport::fill(ps, Shape::IntegerGrid, 30);
    for (int i = 0; i < qs.n(); i++)
        for (int d = 0; d < 2; d++) qs[i][d] = ps[i][d];  // every query on a point
    ZELkd_tree tree(ps.pts(), ps.n(), ps.dim(), 3);
    const std::vector<ZELdist> radii = {std::nan(""), -1, 0, HUGE_VAL, -HUGE_VAL, 1, 4};
    const ZELmetric metrics[] = {kindOf(ZELmetricKind::L2), kindOf(ZELmetricKind::L1), kindOf(ZELmetricKind::Linf),
                                 minkowski(2.5)};
    for (const ZELmetric &metric : metrics) {
        for (bool open : {false, true}) {
            // What the scan of this file finds, from the metric's powered distances.
            std::vector<int> expected(qs.n(), 0);
            for (int i = 0; i < qs.n(); i++) {
                for (int j = 0; j < ps.n(); j++) {
                    double s = 0;
                    if (metric.kind == ZELmetricKind::Lp) s = zel_metric::Lp::of(metric.p).distance(qs[i], ps[j], 2);
                    for (int d = 0; d < 2 && metric.kind != ZELmetricKind::Lp; d++) {
                        const double t = std::fabs(qs[i][d] - ps[j][d]);
                        switch (metric.kind) {
                            case ZELmetricKind::L2: s += t * t; break;
                            case ZELmetricKind::L1: s += t; break;
                            case ZELmetricKind::Linf: s = std::max(s, t); break;
                            case ZELmetricKind::Lp: break;
                        }
                    }
                    expected[i] += open ? s < radii[i] : s <= radii[i];
                }
            }
            EXPECT_EQ(expected[0] + expected[1] + expected[4], 0);
            EXPECT_EQ(expected[3], ps.n());
            for (ZELsearchKind kind : kKinds) {
                EXPECT_EQ(radiusCounts(tree, qs, radii, metric, kind, open), expected)
                    << "kind " << static_cast<int>(kind) << " open " << open;
                EXPECT_EQ(radiusCounts(tree, qs, radii, metric, kind, open, 32), expected);
            }
        }
    }
}

}  // namespace
