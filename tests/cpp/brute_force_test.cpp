// The scan (ZELsearchKind::Brute) through the three drivers: exactly a
// naive scan's answer, ties by row included, in every result form and on
// every thread count; the same distances as the tree's exact search; and
// the scan's distance policies against a naive sum.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "search/brute_force.h"
#include "search/large_k_search.h"
#include "search_cases.h"

using namespace testsupport;

namespace {

const ZELdist kInf = std::numeric_limits<ZELdist>::infinity();
const ZELdist kNaN = std::numeric_limits<ZELdist>::quiet_NaN();

// The naive answer for q: every point p within the cap (inclusive, never
// NaN), zero distances only when asked, ordered by distance then by its
// row (rowOf[p], or p), cut to k.
std::vector<Neighbour> naive(ZELpointArray pts, int n, int dim, const ZELcoord *q, int k, ZELdist cap, bool reportZero,
                             const ZELidx *rowOf = nullptr) {
    std::vector<Neighbour> all;
    for (int i = 0; i < n; i++) {
        const ZELdist dist = zelDist(dim, const_cast<ZELpoint>(q), pts[i]);
        if (dist <= cap && (dist != 0 || reportZero)) all.push_back({dist, i});
    }
    auto row = [rowOf](ZELidx p) { return rowOf != nullptr ? rowOf[p] : p; };
    std::sort(all.begin(), all.end(), [&](const Neighbour &a, const Neighbour &b) {
        return a.dist < b.dist || (a.dist == b.dist && row(a.idx) < row(b.idx));
    });
    if (k >= 0 && static_cast<int>(all.size()) > k) all.resize(k);
    return all;
}

struct Data {
    Shape shape;
    int n, dim;
};

std::string name(const Data &d, int k, int threads) {
    std::ostringstream out;
    out << shapeName(d.shape) << " n=" << d.n << " dim=" << d.dim << " k=" << k << " threads=" << threads;
    return out.str();
}

// Data with ties and exact duplicates as well as without; n crosses the
// scan's block size, and dim is below, at and above the eight lanes.
const Data kData[] = {
    {Shape::IntegerGrid, 1500, 3},  {Shape::IntegerGrid, 1100, 17}, {Shape::Uniform, 2100, 16},
    {Shape::Clustered, 1300, 33},   {Shape::Far, 900, 2},           {Shape::Uniform, 1, 5},
    {Shape::IntegerGrid, 9, 1},
};

}  // namespace

TEST(BruteForce, QueriesGetTheNaiveAnswerInEveryForm) {
    std::uint32_t seed = 700;
    for (const Data &data : kData) {
        PointSet ps(data.n, data.dim);
        fill(ps, data.shape, seed);
        // Queries: stored points (so zero distances and ties), and others.
        const int nq = std::min(600, 3 * data.n + 5);
        PointSet qs(nq, data.dim);
        std::mt19937 gen(seed + 1);
        for (int i = 0; i < nq; i++)
            for (int d = 0; d < data.dim; d++)
                qs[i][d] = i % 2 == 0 ? ps[static_cast<int>(gen() % data.n)][d] : ps[0][d] + 0.5 * (d % 3);
        ZELkd_tree tree(ps.pts(), ps.n(), ps.dim(), 3, SPLIT_DEFAULT);
        struct Form {
            int k;
            bool reportZero, columnMajor, euclidean;
            ZELdist cap;
        } forms[] = {
            {1, false, false, false, FAR_DISTANCE},
            {7, true, true, true, kInf},
            {data.n + 3, false, false, false, 2.0},  // more than n: surplus unfilled
            {12, true, false, true, 0.0},            // only the zeros
            {zel_largek::kLargeK + 7, true, true, false, kInf},  // the heap lists, fewer queries per tile
        };
        for (const Form &f : forms)
            for (int threads : {1, 4}) {
                SCOPED_TRACE(name(data, f.k, threads));
                ZELqueryOptions opt;
                opt.search = ZELsearchKind::Brute;
                opt.priority = true;      // ignored by the scan
                opt.maxPtsVisited = 5;    // ignored too
                opt.eps = 0.5;            // exact anyway
                opt.threads = threads;
                opt.reportZero = f.reportZero;
                opt.maxDist = f.cap;
                opt.columnMajor = f.columnMajor;
                opt.euclidean = f.euclidean;
                opt.indexBase = 1;
                const std::size_t slots = static_cast<std::size_t>(nq) * f.k;
                std::vector<ZELidx> idx(slots, -7);
                std::vector<ZELdist> dist(slots, -7);
                ASSERT_TRUE(zelQueryKnn(tree, qs.pts(), nq, f.k, idx.data(), dist.data(), opt));
                for (int i = 0; i < nq; i++) {
                    const std::vector<Neighbour> want =
                        naive(ps.pts(), ps.n(), ps.dim(), qs[i], f.k, f.cap, f.reportZero);
                    for (int j = 0; j < f.k; j++) {
                        const std::size_t at = f.columnMajor ? i + static_cast<std::size_t>(j) * nq
                                                             : static_cast<std::size_t>(i) * f.k + j;
                        const bool filled = j < static_cast<int>(want.size());
                        const ZELdist d = filled ? want[j].dist : f.cap;
                        ASSERT_EQ(idx[at], filled ? want[j].idx + 1 : NO_INDEX) << "query " << i << " rank " << j;
                        ASSERT_EQ(dist[at], filled && f.euclidean ? std::sqrt(d) : d) << "query " << i << " rank " << j;
                    }
                }
            }
        seed += 10;
    }
}

TEST(BruteForce, AllKnnOrdersTiesByRowThroughARenumbering) {
    std::uint32_t seed = 800;
    for (const Data &data : kData) {
        PointSet ps(data.n, data.dim);
        fill(ps, data.shape, seed++);
        ZELkd_tree tree(ps.pts(), ps.n(), ps.dim(), 1, SPLIT_DEFAULT);
        // Point p is row rowOf[p]: a shuffle, so that row order is not the
        // order of the point array.
        std::vector<ZELidx> rowOf(static_cast<std::size_t>(data.n));
        std::iota(rowOf.begin(), rowOf.end(), 0);
        std::shuffle(rowOf.begin(), rowOf.end(), std::mt19937(seed));
        const int k = std::min(data.n, 6);
        for (int threads : {1, 4}) {
            SCOPED_TRACE(name(data, k, threads));
            ZELallKnnOptions opt;
            opt.search = ZELsearchKind::Brute;
            opt.threads = threads;
            opt.rowOfPoint = rowOf.data();
            std::vector<ZELidx> idx(static_cast<std::size_t>(data.n) * k);
            std::vector<ZELdist> dist(idx.size());
            ASSERT_TRUE(zelAllKnn(tree, k, idx.data(), dist.data(), opt));
            for (int p = 0; p < data.n; p++) {
                const std::vector<Neighbour> want =
                    naive(ps.pts(), ps.n(), ps.dim(), ps[p], k, FAR_DISTANCE, false, rowOf.data());
                const std::size_t row = static_cast<std::size_t>(rowOf[p]);
                for (int j = 0; j < k; j++) {
                    const bool filled = j < static_cast<int>(want.size());
                    ASSERT_EQ(idx[row * k + j], filled ? rowOf[want[j].idx] : NO_INDEX) << "point " << p;
                    ASSERT_EQ(dist[row * k + j], filled ? want[j].dist : FAR_DISTANCE) << "point " << p;
                }
            }
        }
    }
}

// Whichever search answers, a point's distance is the same double, and
// the exact tree search finds the same points up to the order of ties.
TEST(BruteForce, DistancesAreTheTreeSearchsBitForBit) {
    std::uint32_t seed = 900;
    for (const Data &data : kData) {
        PointSet ps(data.n, data.dim);
        fill(ps, data.shape, seed++);
        const int k = std::min(data.n, 8);
        for (const TreeKind &kind : {TreeKind{SPLIT_DEFAULT, -1, 1}, TreeKind{SPLIT_KD, SHRINK_DEFAULT, 4}}) {
            SCOPED_TRACE(caseName(data.shape, seed, data.n, data.dim, kind));
            std::unique_ptr<ZELkd_tree> tree = makeTree(ps, kind);
            const std::size_t slots = static_cast<std::size_t>(data.n) * k;
            std::vector<ZELidx> treeIdx(slots), scanIdx(slots);
            std::vector<ZELdist> treeDist(slots), scanDist(slots);
            ZELallKnnOptions opt;
            opt.threads = 2;
            ASSERT_TRUE(zelAllKnn(*tree, k, treeIdx.data(), treeDist.data(), opt));
            opt.search = ZELsearchKind::Brute;
            ASSERT_TRUE(zelAllKnn(*tree, k, scanIdx.data(), scanDist.data(), opt));
            for (int p = 0; p < data.n; p++) {
                const std::size_t at = static_cast<std::size_t>(p) * k;
                for (int j = 0; j < k; j++)
                    ASSERT_EQ(std::memcmp(&treeDist[at + j], &scanDist[at + j], sizeof(ZELdist)), 0)
                        << "point " << p << " rank " << j;
                std::vector<Neighbour> want;
                for (int j = 0; j < k; j++) want.push_back({scanDist[at + j], scanIdx[at + j]});
                EXPECT_EQ(compareExact(want, &treeIdx[at], &treeDist[at], k, ps.pts(), ps.dim(), ps[p]), "")
                    << "point " << p;
            }
        }
    }
}

TEST(BruteForce, RadiusListsCountsAndCapsAreTheNaiveOnes) {
    std::uint32_t seed = 1000;
    for (const Data &data : kData) {
        PointSet ps(data.n, data.dim);
        fill(ps, data.shape, seed++);
        ZELkd_tree tree(ps.pts(), ps.n(), ps.dim(), 2, SPLIT_DEFAULT);
        const int nq = std::min(data.n, 400);
        // The radius of about the tenth point's distance from point 0, so
        // that lists hold a few points and some at exactly the radius.
        const std::vector<Neighbour> around = naive(ps.pts(), ps.n(), ps.dim(), ps[0], 10, kInf, false);
        const ZELdist radius = around.empty() ? 1.0 : around.back().dist;
        for (int maxCount : {0, 3, 1 << 30})
            for (bool reportZero : {false, true})
                for (int threads : {1, 4}) {
                    SCOPED_TRACE(name(data, maxCount, threads) + (reportZero ? " reportZero" : ""));
                    ZELqueryOptions opt;
                    opt.search = ZELsearchKind::Brute;
                    opt.threads = threads;
                    opt.reportZero = reportZero;
                    ZELradiusLists lists;
                    std::vector<int> counts(static_cast<std::size_t>(nq), -1), countsOnly(counts);
                    ASSERT_TRUE(zelQueryRadius(tree, ps.pts(), nq, radius, maxCount, &lists, counts.data(), opt));
                    ASSERT_TRUE(zelQueryRadius(tree, ps.pts(), nq, radius, maxCount, nullptr, countsOnly.data(), opt));
                    for (int i = 0; i < nq; i++) {
                        const std::vector<Neighbour> want = naive(ps.pts(), ps.n(), ps.dim(), ps[i],
                                                                  maxCount > 0 ? maxCount : -1, radius, reportZero);
                        ASSERT_EQ(counts[i], static_cast<int>(want.size())) << "query " << i;
                        ASSERT_EQ(countsOnly[i], counts[i]) << "query " << i;
                        ASSERT_EQ(lists.start[i + 1] - lists.start[i], want.size()) << "query " << i;
                        for (std::size_t j = 0; j < want.size(); j++) {
                            ASSERT_EQ(lists.idx[lists.start[i] + j], want[j].idx) << "query " << i;
                            ASSERT_EQ(lists.dist[lists.start[i] + j], want[j].dist) << "query " << i;
                        }
                    }
                }
    }
}

TEST(BruteForce, EmptyTreesAndNaNs) {
    // No points: every slot unfilled, every radius empty.
    PointSet none(0, 3);
    ZELkd_tree empty(none.pts(), 0, 3, 1, SPLIT_DEFAULT);
    PointSet q(2, 3);
    fill(q, Shape::Uniform, 5);
    ZELqueryOptions opt;
    opt.search = ZELsearchKind::Brute;
    std::vector<ZELidx> idx(6, -7);
    std::vector<ZELdist> dist(6, -7);
    ASSERT_TRUE(zelQueryKnn(empty, q.pts(), 2, 3, idx.data(), dist.data(), opt));
    EXPECT_EQ(idx, std::vector<ZELidx>(6, NO_INDEX));
    EXPECT_EQ(dist, std::vector<ZELdist>(6, FAR_DISTANCE));
    std::vector<int> counts(2, -1);
    ASSERT_TRUE(zelQueryRadius(empty, q.pts(), 2, kInf, 0, nullptr, counts.data(), opt));
    EXPECT_EQ(counts, std::vector<int>(2, 0));

    // A point with a NaN coordinate is never reported, a NaN query finds
    // nothing, a NaN radius nothing.
    PointSet ps(5, 2);
    for (int i = 0; i < 5; i++) ps[i][0] = ps[i][1] = i;
    ps[2][1] = kNaN;
    ZELkd_tree tree(ps.pts(), 5, 2, 1, SPLIT_DEFAULT);
    PointSet qs(2, 2);
    qs[0][0] = qs[0][1] = 2.0;
    qs[1][0] = 1.0;
    qs[1][1] = kNaN;
    opt.maxDist = kInf;
    std::vector<ZELidx> nIdx(8);
    std::vector<ZELdist> nDist(8);
    ASSERT_TRUE(zelQueryKnn(tree, qs.pts(), 2, 4, nIdx.data(), nDist.data(), opt));
    EXPECT_EQ(nIdx, (std::vector<ZELidx>{1, 3, 0, 4, NO_INDEX, NO_INDEX, NO_INDEX, NO_INDEX}));
    EXPECT_EQ(nDist, (std::vector<ZELdist>{2, 2, 8, 8, kInf, kInf, kInf, kInf}));
    ASSERT_TRUE(zelQueryRadius(tree, qs.pts(), 2, kNaN, 0, nullptr, counts.data(), opt));
    EXPECT_EQ(counts, std::vector<int>(2, 0));
}

TEST(BruteForce, AStopLeavesEveryWrittenAnswerWhole) {
    PointSet ps(3000, 16);
    fill(ps, Shape::Uniform, 44);
    ZELkd_tree tree(ps.pts(), ps.n(), ps.dim(), 8, SPLIT_DEFAULT);
    const int k = 4;
    ZELallKnnOptions opt;
    opt.search = ZELsearchKind::Brute;
    opt.pacing.visits = 1;
    opt.pacing.milliseconds = 0;
    int calls = 0;
    auto stopAtThird = [](void *data) { return ++*static_cast<int *>(data) >= 3; };
    std::vector<ZELidx> idx(static_cast<std::size_t>(ps.n()) * k, -7);
    std::vector<ZELdist> dist(idx.size(), -7);
    ASSERT_FALSE(zelAllKnn(tree, k, idx.data(), dist.data(), opt, stopAtThird, &calls));
    int answered = 0;
    for (int p = 0; p < ps.n(); p++) {
        const std::size_t at = static_cast<std::size_t>(p) * k;
        if (idx[at] == -7) {
            for (int j = 1; j < k; j++) ASSERT_EQ(idx[at + j], -7) << "point " << p;
            continue;
        }
        answered++;
        const std::vector<Neighbour> want = naive(ps.pts(), ps.n(), ps.dim(), ps[p], k, FAR_DISTANCE, false);
        for (int j = 0; j < k; j++) ASSERT_EQ(idx[at + j], want[j].idx) << "point " << p;
    }
    EXPECT_GT(answered, 0);
    EXPECT_LT(answered, ps.n());
}

// Each distance policy against the naive sum in coordinate order.
TEST(BruteForce, DistancePoliciesMatchANaiveSum) {
    PointSet ps(1100, 11);
    fill(ps, Shape::Clustered, 61);
    ZELkd_tree tree(ps.pts(), ps.n(), ps.dim(), 1, SPLIT_DEFAULT);
    const zel_brute::Reference ref(tree, nullptr);
    std::vector<ZELdist> out(zel_brute::kMaxBlockPoints);
    auto check = [&](const auto &metric, auto naiveTerm, auto combine, const char *what) {
        SCOPED_TRACE(what);
        for (int qi : {0, 517, 1099})
            for (int b = 0; b < ref.blockCount(); b++) {
                zel_brute::blockDistances(ref, b, ps[qi], metric, out.data());
                for (int j = 0; j < ref.size(b); j++) {
                    const ZELpoint p = ps[ref.pointAt(ref.first(b) + j)];
                    ZELdist want = 0;
                    for (int d = 0; d < ps.dim(); d++) want = combine(want, naiveTerm(ps[qi][d] - p[d]));
                    ASSERT_EQ(out[j], want) << "query " << qi << " point " << ref.first(b) + j;
                }
            }
    };
    auto sum = [](ZELdist a, ZELdist t) { return a + t; };
    check(zel_brute::L2{}, [](ZELdist t) { return t * t; }, sum, "L2");
    check(zel_brute::L1{}, [](ZELdist t) { return std::fabs(t); }, sum, "L1");
    check(zel_brute::Linf{}, [](ZELdist t) { return std::fabs(t); },
          [](ZELdist a, ZELdist t) { return std::max(a, t); }, "Linf");
    // Minkowski's joins round a few times each: against the sum of powers
    // in long double, within a few units in the last place.
    const zel_brute::Lp lp{zel_metric::Lp::of(3.5)};
    for (int qi : {0, 517, 1099})
        for (int b = 0; b < ref.blockCount(); b++) {
            zel_brute::blockDistances(ref, b, ps[qi], lp, out.data());
            for (int j = 0; j < ref.size(b); j++) {
                const ZELpoint p = ps[ref.pointAt(ref.first(b) + j)];
                long double powers = 0;
                for (int d = 0; d < ps.dim(); d++) powers += std::pow(std::fabs((long double)ps[qi][d] - p[d]), 3.5L);
                const double want = static_cast<double>(std::pow(powers, 1 / 3.5L));
                ASSERT_NEAR(out[j], want, 16 * DBL_EPSILON * want) << "Lp query " << qi << " point " << ref.first(b) + j;
            }
        }
}

// The Euclidean scan filters by a dot-product form whose rounding grows
// with the coordinates' magnitude: with ties far from the origin,
// distances that underflow and squares that overflow, the answers must
// stay the exact ones.
TEST(BruteForce, ExtremeScalesKeepTheExactAnswer) {
    // The last case puts every other point on the far side of the centre:
    // the float screen's error there (of |x| |y|, about 10^6) dwarfs the
    // distances within each cluster (about 10^-6).
    struct Case {
        double offset, scale;
        bool twoSides;
        const char *what;
    } cases[] = {
        {1e9, 1.0, false, "ties far from the origin"},
        {0.0, 1e-160, false, "distances that underflow"},
        {0.0, 1e150, false, "squares that overflow"},
        {-3e5, 1e-9, false, "a tiny spread far out"},
        {1e3, 1e-3, true, "two tight clusters far from their centre"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PointSet ps(700, 12);
        fill(ps, Shape::IntegerGrid, 17);
        for (int i = 0; i < ps.n(); i++)
            for (int d = 0; d < ps.dim(); d++)
                ps[i][d] = (c.twoSides && i % 2 == 1 ? -c.offset : c.offset) + c.scale * ps[i][d];
        ZELkd_tree tree(ps.pts(), ps.n(), ps.dim(), 4, SPLIT_DEFAULT);
        const int k = 9;
        ZELqueryOptions opt;
        opt.search = ZELsearchKind::Brute;
        opt.maxDist = kInf;
        opt.reportZero = true;
        std::vector<ZELidx> idx(static_cast<std::size_t>(ps.n()) * k);
        std::vector<ZELdist> dist(idx.size());
        ASSERT_TRUE(zelQueryKnn(tree, ps.pts(), ps.n(), k, idx.data(), dist.data(), opt));
        for (int i = 0; i < ps.n(); i++) {
            const std::vector<Neighbour> want = naive(ps.pts(), ps.n(), ps.dim(), ps[i], k, kInf, true);
            for (int j = 0; j < static_cast<int>(want.size()); j++) {
                ASSERT_EQ(idx[static_cast<std::size_t>(i) * k + j], want[j].idx) << "query " << i << " rank " << j;
                ASSERT_EQ(dist[static_cast<std::size_t>(i) * k + j], want[j].dist) << "query " << i << " rank " << j;
            }
        }
    }
}

// Each form of the double bounds the processor has stays at or below
// every point's distance by the tree's own sum, and each float screen
// keeps every block that holds a point within the limit, with the limit
// set to the block's nearest distance exactly: on uniform and grid data,
// and on two tight clusters far from their centre, where the floats' error
// is far larger than the distances.
TEST(BruteForce, BoundsAndScreensNeverRuleOutANearPoint) {
    struct Case {
        Shape shape;
        int dim;
        double offset, scale;
    } cases[] = {{Shape::Uniform, 16, 0.0, 1.0},
                 {Shape::IntegerGrid, 33, 0.0, 1.0},
                 {Shape::IntegerGrid, 12, 1e3, 1e-3},
                 {Shape::Clustered, 9, -5.0, 1e3}};
    std::mt19937 gen(91);
    for (const Case &c : cases) {
        PointSet ps(300, c.dim);
        fill(ps, c.shape, 23);
        for (int i = 0; i < ps.n(); i++)
            for (int d = 0; d < ps.dim(); d++) ps[i][d] = (i % 2 == 1 ? -c.offset : c.offset) + c.scale * ps[i][d];
        ZELkd_tree tree(ps.pts(), ps.n(), ps.dim(), 4, SPLIT_DEFAULT);
        const zel_brute::Reference ref(tree, nullptr);
        ASSERT_EQ(ref.floatScreened(), zel_brute::floatScreenCount() > 0) << shapeName(c.shape) << " dim=" << c.dim;
        std::vector<ZELdist> bounds(zel_brute::kMaxBlockPoints);
        std::vector<ZELcoord> q(static_cast<std::size_t>(c.dim)), qc(q.size());
        std::vector<float> qf(q.size());
        for (int query = 0; query < 60; query++) {
            // A point of the set, or one between two of them.
            const int a = static_cast<int>(gen() % ps.n()), b = static_cast<int>(gen() % ps.n());
            ZELdist qn = 0;
            for (int d = 0; d < c.dim; d++) {
                q[d] = query % 2 == 0 ? ps[a][d] : 0.5 * (ps[a][d] + ps[b][d]);
                qc[d] = q[d] - ref.centre()[d];
                qn += qc[d] * qc[d];
                qf[d] = static_cast<float>(qc[d]);
            }
            const ZELdist qr = std::sqrt(qn);
            for (int block = 0; block < ref.blockCount(); block++) {
                ZELdist nearest = kInf;
                for (int j = 0; j < ref.size(block); j++)
                    nearest = std::min(nearest, zel_brute::exactL2(ref, block, j, q.data()));
                for (int form = 0; form < zel_brute::l2BoundFormCount(); form++) {
                    ASSERT_TRUE(zel_brute::l2LowerBounds(ref, block, qc.data(), qn, qr, nearest, bounds.data(), form))
                        << shapeName(c.shape) << " dim=" << c.dim << " query " << query << " block " << block
                        << " form " << form;
                    for (int j = 0; j < ref.size(block); j++)
                        ASSERT_FALSE(bounds[j] > zel_brute::exactL2(ref, block, j, q.data()))
                            << shapeName(c.shape) << " dim=" << c.dim << " query " << query << " block " << block
                            << " point " << j << " form " << form;
                }
                for (int screen = 0; screen < zel_brute::floatScreenCount(); screen++)
                    ASSERT_TRUE(zel_brute::l2MayBeWithin(ref, block, qf.data(), qn, qr, nearest, screen))
                        << shapeName(c.shape) << " dim=" << c.dim << " query " << query << " block " << block
                        << " screen " << screen;
            }
        }
    }
}

// In every metric the scan gives the tree's distances bit for bit, and the
// tree's counts for one radius per query with either boundary.
TEST(BruteForce, EveryMetricGivesTheTreesDistancesAndCounts) {
    const ZELmetric metrics[] = {{ZELmetricKind::L1, 1}, {ZELmetricKind::Linf, 2}, {ZELmetricKind::Lp, 1.5},
                                 {ZELmetricKind::Lp, 3}, {ZELmetricKind::Lp, HUGE_VAL}};
    std::uint32_t seed = 1300;
    for (const Data &data : {Data{Shape::IntegerGrid, 1500, 3}, Data{Shape::Clustered, 1300, 17}}) {
        PointSet ps(data.n, data.dim);
        fill(ps, data.shape, seed++);
        ZELkd_tree tree(ps.pts(), ps.n(), ps.dim(), 2, SPLIT_DEFAULT);
        const int k = 6;
        const std::size_t slots = static_cast<std::size_t>(data.n) * k;
        for (const ZELmetric &metric : metrics) {
            SCOPED_TRACE(name(data, k, 3) + " metric " + std::to_string(static_cast<int>(metric.kind)) + " p " +
                         std::to_string(metric.p));
            std::vector<ZELidx> treeIdx(slots), scanIdx(slots);
            std::vector<ZELdist> treeDist(slots), scanDist(slots);
            ZELallKnnOptions opt;
            opt.metric = metric;
            opt.threads = 3;
            ASSERT_TRUE(zelAllKnn(tree, k, treeIdx.data(), treeDist.data(), opt));
            opt.search = ZELsearchKind::Brute;
            ASSERT_TRUE(zelAllKnn(tree, k, scanIdx.data(), scanDist.data(), opt));
            for (std::size_t s = 0; s < slots; s++)
                ASSERT_EQ(std::memcmp(&treeDist[s], &scanDist[s], sizeof(ZELdist)), 0) << "slot " << s;

            // Each query's radius is its own third-nearest distance, so
            // that the open and the closed boundary differ.
            std::vector<ZELdist> radii(static_cast<std::size_t>(data.n));
            for (int i = 0; i < data.n; i++) radii[i] = treeDist[static_cast<std::size_t>(i) * k + 2];
            for (bool open : {false, true}) {
                ZELqueryOptions q;
                q.metric = metric;
                q.threads = 2;
                q.sqRadii = radii.data();
                q.openBoundary = open;
                std::vector<int> treeCounts(static_cast<std::size_t>(data.n)), scanCounts(treeCounts);
                ASSERT_TRUE(zelQueryRadius(tree, ps.pts(), data.n, 0, 0, nullptr, treeCounts.data(), q));
                q.search = ZELsearchKind::Brute;
                ASSERT_TRUE(zelQueryRadius(tree, ps.pts(), data.n, 0, 0, nullptr, scanCounts.data(), q));
                EXPECT_EQ(treeCounts, scanCounts) << (open ? "open" : "closed");
            }
        }
    }
}
