// Degenerate and extreme inputs: coincident points, tiny sets, one
// dimension, many dimensions, collinear points, coordinates whose squares
// overflow or vanish, denormals, and a two-million-point get_NN run whose
// recursion must stay shallow. Every tree is checked for structure and every
// exact search against brute force.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <pthread.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "tree_sweep.h"

using namespace testsupport;

namespace {

// Walks the tree without the library's help: every point index must sit in
// exactly one leaf, no leaf may exceed the bucket size, and `depth` receives
// the number of inner nodes on the longest path.
std::string checkStructure(const ZELkd_tree &tree, int &depth) {
    std::vector<int> seen(tree.pointCount, 0);
    std::string fault;
    depth = 0;
    struct Frame {
        const ZELkd_node *node;
        int level;
    };
    std::vector<Frame> stack;  // explicit, so that a broken deep tree cannot overflow the test's stack
    if (tree.root != nullptr) stack.push_back({tree.root, 0});
    while (!stack.empty() && fault.empty()) {
        const Frame f = stack.back();
        stack.pop_back();
        if (f.level > depth) depth = f.level;
        if (auto split = dynamic_cast<const ZELkd_split *>(f.node)) {
            stack.push_back({split->lowChild, f.level + 1});
            stack.push_back({split->highChild, f.level + 1});
        } else if (auto shrink = dynamic_cast<const ZELbd_shrink *>(f.node)) {
            stack.push_back({shrink->inChild, f.level + 1});
            stack.push_back({shrink->outChild, f.level + 1});
        } else if (auto leaf = dynamic_cast<const ZELkd_leaf *>(f.node)) {
            if (leaf->pointCount > tree.bucketSize) fault = "leaf over the bucket size";
            for (int i = 0; i < leaf->pointCount && fault.empty(); i++) {
                const ZELidx idx = leaf->bucket[i];
                if (idx < 0 || idx >= tree.pointCount)
                    fault = "leaf index out of range";
                else
                    seen[idx]++;
            }
        } else {
            fault = "unknown node kind";
        }
    }
    for (int i = 0; i < tree.pointCount && fault.empty(); i++)
        if (seen[i] != 1) fault = "point " + std::to_string(i) + " in " + std::to_string(seen[i]) + " leaves";
    return fault;
}

// Exact standard and priority searches from the given queries against brute
// force, with k from 1 to kMax (and one beyond the point count for the
// priority search, which allows it).
void expectExact(ZELkd_tree &tree, ZELpointArray pts, int n, int dim, const std::vector<const ZELcoord *> &queries,
                 int kMax) {
    std::vector<ZELidx> idx(kMax + 1);
    std::vector<ZELdist> dist(kMax + 1);
    for (std::size_t qi = 0; qi < queries.size(); qi++) {
        const ZELcoord *q = queries[qi];
        ZELpoint qp = const_cast<ZELpoint>(q);
        for (int k = 1; k <= kMax; k++) {
            if (k <= n) {
                tree.zelkSearch(qp, k, idx.data(), dist.data(), 0.0);
                const std::string why = compareExact(bruteForce(pts, n, dim, q, k), idx.data(), dist.data(), k, pts,
                                                     dim, q);
                ASSERT_EQ(why, "") << "standard search, query " << qi << ", k=" << k;
            }
            const int kp = k <= n ? k : n + 1;
            tree.zelkPriSearch(qp, kp, idx.data(), dist.data(), 0.0);
            const std::string why =
                compareExact(bruteForce(pts, n, dim, q, kp), idx.data(), dist.data(), kp, pts, dim, q);
            ASSERT_EQ(why, "") << "priority search, query " << qi << ", k=" << kp;
        }
    }
}

// Every tree configuration over the set: structure, statistics that agree
// with the walk, a listing and a dump, and exact searches from every `step`-th
// point plus the extra queries.
void crossCheck(ZELpointArray pts, int n, int dim, const std::vector<const ZELcoord *> &extra, int kMax,
                int step = 1, int bucket = 1) {
    std::vector<const ZELcoord *> queries(extra);
    for (int i = 0; i < n; i += step) queries.push_back(pts[i]);
    for (const Build &b : everyBuild(bucket)) {
        SCOPED_TRACE(buildName(b));
        std::unique_ptr<ZELkd_tree> tree(makeTree(b, pts, n, dim));
        int depth;
        ASSERT_EQ(checkStructure(*tree, depth), "");
        ZELkdStats st;
        tree->getStats(st);
        EXPECT_EQ(st.depth, depth);
        EXPECT_EQ(st.pointCount, n);
        std::ostringstream listing, dump;
        tree->Print(BOOL_TRUE, listing);
        tree->Dump(BOOL_TRUE, dump);
        EXPECT_EQ(dump.str().rfind("#ZEL 0.1\n", 0), 0u);
        expectExact(*tree, pts, n, dim, queries, kMax);
    }
}

int ceilLog2(int n) {
    int levels = 0;
    while ((1 << levels) < n) levels++;
    return levels;
}

// Coincident points: no query point finds a neighbour among them (all lie at
// distance 0), a query elsewhere finds them all at one distance, and the
// tree halves them, so its depth is that of a balanced tree; only the
// sliding fair rule peels them off one per level, down to the depth bound.
TEST(Degenerate, IdenticalPointsUnderEveryRule) {
    const double where[] = {0.25, -3.0, 1e6};
    for (int n : {1, 2, 1000, 100000}) {
        PointSet ps(n, 3);
        for (int i = 0; i < n; i++)
            for (int d = 0; d < 3; d++) ps[i][d] = where[d];
        double outside[] = {1.25, -3.0, 1e6};  // at squared distance 1 from them all
        const int k = n < 4 ? n : 4;
        std::vector<ZELidx> idx(k);
        std::vector<ZELdist> dist(k);
        for (const Build &b : everyBuild(1)) {
            SCOPED_TRACE(buildName(b) + " n=" + std::to_string(n));
            std::unique_ptr<ZELkd_tree> tree(makeTree(b, ps.pts(), n, 3));
            int depth;
            ASSERT_EQ(checkStructure(*tree, depth), "");
            if (b.split == SPLIT_SL_FAIR) {
                EXPECT_EQ(depth, peelingDepth(n, 1));
            } else {
                EXPECT_LE(depth, ceilLog2(n));
            }

            tree->zelkSearch(ps[n - 1], k, idx.data(), dist.data(), 0.0);
            for (int j = 0; j < k; j++) {
                EXPECT_EQ(idx[j], NO_INDEX);
                EXPECT_EQ(dist[j], FAR_DISTANCE);
            }
            tree->zelkPriSearch(outside, k, idx.data(), dist.data(), 0.0);
            for (int j = 0; j < k; j++) EXPECT_EQ(dist[j], 1.0);
            tree->zelkSearch(outside, k, idx.data(), dist.data(), 0.0);
            for (int j = 0; j < k; j++) EXPECT_EQ(dist[j], 1.0);
            for (int j = 1; j < k; j++) EXPECT_NE(idx[j], idx[j - 1]);
        }
    }
}

TEST(Degenerate, OneAndTwoPoints) {
    PointSet one(1, 2);
    one[0][0] = 1.0;
    one[0][1] = -2.0;
    double q[] = {4.0, 2.0};  // squared distance 25 from the point
    crossCheck(one.pts(), 1, 2, {q}, 1);

    PointSet two(2, 2);
    two[0][0] = 0.0;
    two[0][1] = 0.0;
    two[1][0] = 3.0;
    two[1][1] = 4.0;
    crossCheck(two.pts(), 2, 2, {q}, 2);
    // The pair, coincident in one coordinate and then in both.
    two[1][0] = 0.0;
    crossCheck(two.pts(), 2, 2, {q}, 2);
    two[1][1] = 0.0;
    crossCheck(two.pts(), 2, 2, {q}, 2);
}

TEST(Degenerate, OneDimensionalDataWithDuplicates) {
    const std::uint32_t seed = 11;
    const int n = 300;
    SCOPED_TRACE("seed=11 n=300 dim=1");
    PointSet ps(n, 1);
    std::mt19937 gen(seed);
    for (int i = 0; i < n; i++) ps[i][0] = static_cast<double>(gen() % 64) * 0.5;
    double below[] = {-10.0}, between[] = {7.25};
    crossCheck(ps.pts(), n, 1, {below, between}, 5, 7);
}

TEST(Degenerate, HundredDimensionsFiftyPoints) {
    for (std::uint32_t seed : {3u, 4u}) {
        SCOPED_TRACE("seed=" + std::to_string(seed) + " n=50 dim=100");
        PointSet ps(50, 100);
        fill(ps, seed == 3 ? Shape::Uniform : Shape::IntegerGrid, seed);
        crossCheck(ps.pts(), 50, 100, {}, 6, 3);
    }
}

TEST(Degenerate, CollinearPointsInTenDimensions) {
    const std::uint32_t seed = 5;
    const int n = 200, dim = 10;
    SCOPED_TRACE("seed=5 n=200 dim=10 on one line");
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    double origin[dim], direction[dim];
    for (int d = 0; d < dim; d++) {
        origin[d] = 10 * unit(gen);
        direction[d] = unit(gen);
    }
    PointSet ps(n, dim);
    for (int i = 0; i < n; i++) {
        const double t = (i % 3 == 0) ? std::floor(20 * unit(gen)) : 20 * unit(gen);  // some repeats
        for (int d = 0; d < dim; d++) ps[i][d] = origin[d] + t * direction[d];
    }
    crossCheck(ps.pts(), n, dim, {}, 4, 9);
    crossCheck(ps.pts(), n, dim, {}, 4, 9, 5);
}

// Squares of 1e300 overflow to infinity and squares of 1e-300 vanish: the
// former points are beyond the distance cap, the latter at distance 0, and
// no search may mistake either for a neighbour or trip over inf - inf.
TEST(Degenerate, HugeAndTinyMagnitudes) {
    const std::uint32_t seed = 17;
    const int n = 120, dim = 3;
    for (double scale : {1e300, 1e-300, 1e154, 1e-154}) {
        SCOPED_TRACE("seed=17 n=120 dim=3 scale=" + std::to_string(std::log10(scale)));
        PointSet ps(n, dim);
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        // A third on the scale, a third in the unit cube, the rest at the
        // extremes of the double range and at signed zeros.
        const double extremes[] = {DBL_MAX, -DBL_MAX, 0.0, -0.0, DBL_MIN};
        for (int i = 0; i < n; i++)
            for (int d = 0; d < dim; d++)
                ps[i][d] = i % 3 == 0 ? scale * unit(gen) : i % 3 == 1 ? unit(gen) : extremes[gen() % 5];
        double origin[] = {0.0, -0.0, 0.0};
        crossCheck(ps.pts(), n, dim, {origin}, 4, 5, 1);
        crossCheck(ps.pts(), n, dim, {origin}, 4, 5, 3);
    }
}

// Found by the fuzzer: the cut halfway between two coordinates near the top
// of the double range overflowed to infinity, so points equal to the lower
// one landed on the high side of a cut above them, where the search's lower
// bound (infinite) never let it look.
TEST(Degenerate, CutsBetweenHugeCoordinatesStayFinite) {
    const double rows[][2] = {{DBL_MAX, 0},  {DBL_MAX, 0},  {DBL_MAX, 0},         {DBL_MAX, 0},
                              {DBL_MAX, 5},  {-DBL_MAX, 0}, {-DBL_MAX, 0},        {0.75 * DBL_MAX, 1},
                              {DBL_MAX, -3}, {-DBL_MAX, 3}, {0.75 * DBL_MAX, 1.5}, {DBL_MAX, 5}};
    const int n = sizeof rows / sizeof rows[0];
    PointSet ps(n, 2);
    for (int i = 0; i < n; i++) {
        ps[i][0] = rows[i][0];
        ps[i][1] = rows[i][1];
    }
    double nearTop[] = {DBL_MAX, 2.0};
    crossCheck(ps.pts(), n, 2, {nearTop}, 6, 1, 1);
    crossCheck(ps.pts(), n, 2, {nearTop}, 6, 1, 2);
}

TEST(Degenerate, DenormalCoordinates) {
    const int n = 100, dim = 2;
    SCOPED_TRACE("seed=19 n=100 dim=2 denormals");
    PointSet ps(n, dim);
    std::mt19937 gen(19);
    for (int i = 0; i < n; i++)
        for (int d = 0; d < dim; d++) ps[i][d] = static_cast<double>(gen() % 1000) * 4.9e-324;
    // Every pair is at squared distance 0 (the squares underflow), except
    // from a query at a normal distance.
    double unit[] = {1.0, 0.0};
    crossCheck(ps.pts(), n, dim, {unit}, 3, 11);
}

// Native callers may pass any int where the library takes one of its
// enumerations: a flag other than 0 counts as true, a severity other than
// fatal as a warning, and an unnamed rule is reported. Each is well defined
// (the undefined-behaviour sanitizer checks) and behaves as documented.
TEST(DegenerateDeathTest, UnnamedEnumerationValues) {
    PointSet ps(3, 1);
    for (int i = 0; i < 3; i++) ps[i][0] = i;
    ZELkd_tree tree(ps.pts(), 3, 1);
    std::ostringstream listing;
    tree.Print(static_cast<ZELbool>(2), listing);
    EXPECT_NE(listing.str().find("    Points:\n"), std::string::npos);
    EXPECT_EXIT(
        {
            zelError("still a warning", static_cast<ZELerr>(7));
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "ZEL: WARNING----->still a warning<-------------WARNING\n");
    EXPECT_EXIT(ZELkd_tree(ps.pts(), 3, 1, 1, static_cast<ZELsplitRule>(99)), ::testing::ExitedWithCode(1),
                "Illegal splitting method");
    EXPECT_EXIT(ZELkd_tree(ps.pts(), 3, 1, 1, static_cast<ZELsplitRule>(-1)), ::testing::ExitedWithCode(1),
                "Illegal splitting method");
    EXPECT_EXIT(ZELbd_tree(ps.pts(), 3, 1, 1, SPLIT_KD, static_cast<ZELshrinkRule>(4)), ::testing::ExitedWithCode(1),
                "Illegal shrinking rule");
}

// get_NN on two million points, on a thread with a 1 MiB stack: a
// recursion whose depth grew with the point count would overflow it.
struct BigRun {
    std::vector<double> data;  // column-major, three coordinates and one unused column
    std::vector<int> nnIndex;
    std::vector<double> nnDist;
    int nrow;
};

void *runGetNN(void *arg) {
    BigRun &run = *static_cast<BigRun *>(arg);
    int mask[] = {1, 1, 1, 0};
    int dim = 3, k = 10, ncol = 4;
    get_NN(run.data.data(), mask, &dim, &k, &ncol, &run.nrow, run.nnIndex.data(), run.nnDist.data());
    return nullptr;
}

TEST(Degenerate, TwoMillionPointsThroughGetNN) {
    const std::uint32_t seed = 23;
    const int n = 2000000, k = 10;
    SCOPED_TRACE("seed=23 n=2000000 dim=3 k=10 bucket=1 split=SPLIT_DEFAULT");
    BigRun run;
    run.nrow = n;
    run.data.resize(static_cast<std::size_t>(n) * 4);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (double &x : run.data) x = unit(gen);
    run.nnIndex.assign(static_cast<std::size_t>(n) * k, -5);
    run.nnDist.assign(run.nnIndex.size(), -5.0);

    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, runGetNN, &run), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);

    // The same tree, for its depth: the recursion of the build and of the
    // search goes exactly this deep.
    PointSet ps(n, 3);
    for (int r = 0; r < n; r++)
        for (int d = 0; d < 3; d++) ps[r][d] = run.data[static_cast<std::size_t>(d) * n + r];
    {
        ZELkd_tree tree(ps.pts(), n, 3, 1, SPLIT_DEFAULT);
        ZELkdStats st;
        tree.getStats(st);
        RecordProperty("tree_depth", st.depth);
        std::printf("[          ] kd-tree depth for n=%d uniform 3-D points: %d\n", n, st.depth);
        EXPECT_LE(st.depth, 3 * ceilLog2(n));
    }

    std::mt19937 pick(seed + 1);
    for (int s = 0; s < 40; s++) {
        const int r = static_cast<int>(pick() % n);
        SCOPED_TRACE("row " + std::to_string(r));
        const auto expected = bruteForce(ps.pts(), n, 3, ps[r], k);
        for (int j = 0; j < k; j++) {
            const std::size_t slot = static_cast<std::size_t>(r) * k + j;
            ASSERT_EQ(run.nnDist[slot], std::sqrt(expected[j].dist)) << "rank " << j;
            const int row = run.nnIndex[slot];
            ASSERT_TRUE(row == expected[j].idx + 1 || zelDist(3, ps[row - 1], ps[r]) == expected[j].dist)
                << "rank " << j;
        }
    }
}

}  // namespace

// The leaf gives a point up at the first partial sum of squared differences
// beyond the current bound. With infinite and NaN coordinates the whole sum
// no longer tells that on its own (infinity, then NaN, was given up at the
// infinity; NaN first is never given up and is inserted with key NaN): the
// scan must still decide as the coordinate-by-coordinate rule does.
TEST(Degenerate, LeafGivesAPointUpAtItsFirstPartialSumBeyondTheBound) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> rows = {
        {1, 1, 1}, {inf, nan, 0}, {nan, 1, 1}, {2, 2, 2}, {0.5, inf, nan}, {0, 0, 0}, {1, 2, nan},
        {-inf, 0, 0}, {3, 0, 0}, {0.25, 0.25, 0.25}, {nan, nan, nan}, {1, 1, 1}};
    const int n = static_cast<int>(rows.size()), dim = 3;
    std::vector<double> coords;
    for (const std::vector<double> &r : rows) coords.insert(coords.end(), r.begin(), r.end());
    std::vector<ZELpoint> pts(n);
    for (int i = 0; i < n; i++) pts[i] = &coords[static_cast<std::size_t>(i) * dim];
    ZELkd_tree tree(pts.data(), n, dim, n, SPLIT_DEFAULT);  // one leaf: bucket order 0 .. n-1
    double query[dim] = {0, 0, 0};
    for (int k = 1; k <= n; k++) {
        ZELminKList want(k);
        for (int i = 0; i < n; i++) {
            const ZELdist bound = want.kthKey();
            ZELdist dist = 0;
            int d = 0;
            for (; d < dim; d++) {
                const double t = query[d] - pts[i][d];
                dist += t * t;
                if (dist > bound) break;
            }
            if (d == dim && dist != 0) want.insert(dist, i);
        }
        std::vector<ZELidx> idx(k);
        std::vector<ZELdist> dd(k);
        tree.zelkSearch(query, k, idx.data(), dd.data(), 0.0);
        for (int j = 0; j < k; j++) {
            EXPECT_EQ(idx[j], want.infoAt(j)) << "k " << k << " slot " << j;
            const ZELdist w = want.keyAt(j);
            EXPECT_EQ(std::memcmp(&dd[j], &w, sizeof w), 0) << "k " << k << " slot " << j << ": " << dd[j] << " vs " << w;
        }
    }
}
