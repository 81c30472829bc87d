// What the standard and the priority search have in common, run against
// each on kd- and bd-trees: exact answers against brute force, the error
// bound, the distance cap, the exclusion of points at the query, the order
// of ties within a leaf, pruning of a far cell at the k-th best, the globals
// left behind, the node steps on the globals, the re-entrant path and its
// refusals. What only one of them does is in its own file.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "search_cases.h"
#include "search_kinds.h"
#include "search_spy.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Every test leaves the shared visit limit as it found it: off.
template <class Search>
class BothSearches : public ::testing::Test {
protected:
    // Cleared before as well as after, since the limit is one value for the whole process.
    // GoogleTest runs TearDown even when an ASSERT has cut a test short, so a limit set halfway
    // can't reach the next test.
    void SetUp() override { zelMaxPtsVisit(0); }
    void TearDown() override { zelMaxPtsVisit(0); }
};

// The same fixture under a second name: GoogleTest runs suites whose name ends in DeathTest ahead
// of the others, so the child processes are started before the thread test below has run.
template <class Search>
using BothSearchesDeathTest = BothSearches<Search>;

// GoogleTest calls GetName with each type of the list and puts the result in the suite name in
// place of the type's number, as in BothSearches/standard.
struct SearchName {
    template <class Search>
    static std::string GetName(int) {
        // Whatever is not the standard kind is called "priority", so a third kind in the list
        // below needs its own name here.
        return std::is_same<Search, StandardSearchKind>::value ? "standard" : "priority";
    }
};

using Searches = ::testing::Types<StandardSearchKind, PrioritySearchKind>;
TYPED_TEST_SUITE(BothSearches, Searches, SearchName);
TYPED_TEST_SUITE(BothSearchesDeathTest, Searches, SearchName);

// Every tree kind, every query, the given ks: the answer must be exact.
template <class Search>
void sweepExact(Shape shape, std::uint32_t seed, int n, int dim, const std::vector<int> &ks, int stride, int extra) {
    // The brute-force answer is worked out once per query, for the largest k; smaller ks are
    // checked against the start of it. With ks {1, 7, 30} that is 30, which is also the size of
    // the reused buffers.
    int kMax = 0;
    for (int k : ks) kMax = std::max(kMax, k);
    std::vector<ZELidx> idx(kMax);
    std::vector<ZELdist> dist(kMax);
    sweepGenerated(
        shape, seed, n, dim, kMax, stride, extra,
        [&](ZELkd_tree &tree, const TreeKind &, std::size_t qi, ZELpoint q, const std::vector<Neighbour> &truth) {
            for (int k : ks) {
                Search::search(tree, q, k, idx.data(), dist.data());
                // The k nearest are the first k of the sorted truth. This needs kMax entries in
                // truth, also where kMax is beyond the point count.
                std::vector<Neighbour> want(truth.begin(), truth.begin() + k);
                // compareExact returns a description of the first thing wrong, or an empty string.
                // A failed ASSERT leaves just this lambda, not the sweep that calls it.
                ASSERT_EQ(compareExact(want, idx.data(), dist.data(), k, tree.points, dim, q), "")
                    << "query " << qi << " k=" << k;
            }
        });
}

TYPED_TEST(BothSearches, ExactOnSmallSetsForEveryK) {
    // Every k up to the point count; the priority search goes beyond it,
    // where the surplus slots stay unfilled.
    std::vector<int> everyK;
    // The 40 here must stay equal to the point count passed to the sweeps below, or k would stop
    // short of the full set or run past what the search accepts.
    for (int k = 1; k <= 40 + TypeParam::kBeyondThePoints; k++) everyK.push_back(k);
    // The bases are far enough apart that no two sweeps share a seed: 11 to 14 in the first round,
    // 111 to 114 in the second.
    for (std::uint32_t base : {10u, 110u}) {
        sweepExact<TypeParam>(Shape::Uniform, base + 1, 40, 3, everyK, 10, 4);
        sweepExact<TypeParam>(Shape::IntegerGrid, base + 2, 40, 2, everyK, 10, 4);
        sweepExact<TypeParam>(Shape::Clustered, base + 3, 40, 2, everyK, 10, 4);
        sweepExact<TypeParam>(Shape::Far, base + 4, 40, 2, everyK, 10, 4);
    }
}

TYPED_TEST(BothSearches, ExactOnLargerSets) {
    // Too many points to try every k as the small sets do, so three values stand for one
    // neighbour, a few and many.
    for (std::uint32_t base : {20u, 120u}) {
        sweepExact<TypeParam>(Shape::Uniform, base + 1, 2000, 3, {1, 7, 30}, 200, 10);
        sweepExact<TypeParam>(Shape::IntegerGrid, base + 2, 2000, 3, {1, 7, 30}, 200, 10);
        sweepExact<TypeParam>(Shape::Clustered, base + 3, 2000, 3, {1, 7, 30}, 200, 10);
        sweepExact<TypeParam>(Shape::Far, base + 4, 2000, 2, {1, 7, 30}, 200, 10);
    }
}

TYPED_TEST(BothSearches, ApproximateAnswersStayWithinTheErrorBound) {
    const Shape shapes[] = {Shape::Uniform, Shape::IntegerGrid, Shape::Clustered};
    const int kMax = 10;
    // Counts, over all shapes, seeds and trees, the slots where the approximate search gave
    // another distance than the exact one.
    int inexact = 0;
    for (std::uint32_t seed : {31u, 131u}) {
        for (Shape shape : shapes) {
            sweepGenerated(shape, seed, 500, 3, kMax, 25, 20,
                           [&](ZELkd_tree &tree, const TreeKind &, std::size_t qi, ZELpoint q,
                               const std::vector<Neighbour> &exact) {
                               // Distances are squared, so the error factor is (1 + eps) squared:
                               // 1.21, 2.25 and 16 for these three.
                               for (double eps : {0.1, 0.5, 3.0}) {
                                   for (int k : {1, 4, kMax}) {
                                       ZELidx idx[kMax];
                                       ZELdist dist[kMax];
                                       TypeParam::search(tree, q, k, idx, dist, eps);
                                       // Both checks return an empty string when content, so
                                       // joining them lets one assertion report either or both.
                                       const std::string why =
                                           checkValid(idx, dist, k, tree.points, tree.pointCount, tree.dim, q) +
                                           checkWithinEps(exact, dist, k, eps);
                                       ASSERT_EQ(why, "") << "query " << qi << " eps=" << eps << " k=" << k;
                                       // The comparison adds 1 for a slot that differs and 0 for
                                       // one that matches.
                                       for (int i = 0; i < k; i++) inexact += dist[i] != exact[i].dist;
                                   }
                               }
                           });
        }
    }
    // The bound must have been used, or this test shows nothing.
    EXPECT_GT(inexact, 0);
}

TYPED_TEST(BothSearches, DistanceCapIsInclusive) {
    FarCase fc;
    // The case rests on these two facts: point 1 lies exactly at the cap, point 2 beyond it. Were
    // rounding to move either, the expectations below would test something else.
    ASSERT_EQ(zelDist(2, fc.ps[1], fc.ps[0]), FAR_DISTANCE);
    ASSERT_GT(zelDist(2, fc.ps[2], fc.ps[0]), FAR_DISTANCE);
    std::vector<int> ks = {3};
    // With four points, k = 5 also covers a list longer than the data, for the kind that accepts
    // it.
    if (TypeParam::kBeyondThePoints > 0) ks.push_back(5);
    for (const TreeKind &kind : allTreeKinds()) {
        auto tree = makeTree(fc.ps, kind);
        for (int k : ks) {
            SCOPED_TRACE(caseName(Shape::Far, 0, 4, 2, kind) + " k=" + std::to_string(k));
            ZELidx idx[5];
            ZELdist dist[5];
            TypeParam::search(*tree, fc.ps[0], k, idx, dist);
            EXPECT_EQ(idx[0], 3);
            EXPECT_EQ(dist[0], 1.0);
            // Whether the point at the cap is found depends on the search and on the tree. The
            // index alone tells the outcomes apart, because an unfilled slot carries the cap as
            // its distance too.
            EXPECT_EQ(idx[1], TypeParam::reachesThePointAtTheCap(kind) ? 1 : NO_INDEX);
            EXPECT_EQ(dist[1], FAR_DISTANCE);
            // Nothing else may appear: point 0 is the query itself and point 2 is beyond the cap,
            // so the slots from 2 on stay unfilled.
            for (int i = 2; i < k; i++) {
                EXPECT_EQ(idx[i], NO_INDEX);
                EXPECT_EQ(dist[i], FAR_DISTANCE);
            }
        }
    }
}

// Duplicates of the query are all left out; other duplicates are reported
// each with its own index.
TYPED_TEST(BothSearches, PointsAtTheQueryAreNeverReported) {
    struct Case {
        const char *what;
        std::vector<std::vector<double>> points;
        std::vector<double> query;  // empty: the first point itself
        std::set<ZELidx> reported;  // all at squared distance 1
    };
    const Case cases[] = {
        {"all points at a separate query", {{2, 3}, {2, 3}, {2, 3}, {2, 3}, {2, 3}}, {2, 3}, {}},
        {"all points at the query, itself a data point", {{2, 3}, {2, 3}, {2, 3}, {2, 3}}, {}, {}},
        {"the query with two duplicates, one other point", {{0, 0}, {0, 0}, {1, 0}, {0, 0}}, {}, {2}},
        {"the query with two duplicates, a pair of others", {{0, 0}, {0, 0}, {1, 0}, {0, 0}, {1, 0}}, {}, {2, 4}},
    };
    for (const Case &c : cases) {
        const int n = static_cast<int>(c.points.size());
        PointSet ps(n, 2);
        for (int i = 0; i < n; i++) ps[i][0] = c.points[i][0], ps[i][1] = c.points[i][1];
        // The zeros are mere filler when the case names no query; q then points at the first data
        // point instead of at this array.
        ZELcoord own[2] = {c.query.empty() ? 0 : c.query[0], c.query.empty() ? 0 : c.query[1]};
        ZELpoint q = c.query.empty() ? ps[0] : own;
        const int found = static_cast<int>(c.reported.size());
        for (const TreeKind &kind : allTreeKinds()) {
            SCOPED_TRACE(caseName(Shape::IntegerGrid, 0, n, 2, kind) + ": " + c.what);
            auto tree = makeTree(ps, kind);
            std::vector<ZELidx> idx(n);
            std::vector<ZELdist> dist(n);
            // Asking for as many neighbours as there are points makes every left-out point show up
            // as an unfilled slot. In the last case n is 5 and two are reported, so slots 2 to 4
            // must be empty.
            TypeParam::search(*tree, q, n, idx.data(), dist.data());
            // Compared as a set because the order of equal distances is not at issue here. An
            // index reported twice would make the set too small and fail.
            EXPECT_EQ(std::set<ZELidx>(idx.begin(), idx.begin() + found), c.reported);
            for (int i = 0; i < found; i++) EXPECT_EQ(dist[i], 1.0);
            for (int i = found; i < n; i++) {
                EXPECT_EQ(idx[i], NO_INDEX);
                EXPECT_EQ(dist[i], FAR_DISTANCE);
            }
        }
    }
}

// Equal distances within one leaf: the first in the bucket keeps the
// smaller slot, and a full list does not take an equal later one.
TYPED_TEST(BothSearches, BucketOrderDecidesTiesInALeaf) {
    // Points -1, +1, 2; query 0. One leaf, the bucket order as given.
    PointSet ps(3, 1);
    ps[0][0] = -1;
    ps[1][0] = 1;
    ps[2][0] = 2;
    // The tied points 0 and 1 come in both orders, and the last bucket puts the farther point 2
    // ahead of them.
    const std::vector<std::vector<ZELidx>> buckets = {{0, 1, 2}, {1, 0, 2}, {2, 1, 0}};
    for (const auto &bucket : buckets) {
        // Put together by hand, so that no splitting step can rearrange the indices and the bucket
        // order is exactly the one listed.
        ZELkd_tree tree(3, 1, 3);
        tree.points = ps.pts();
        for (int i = 0; i < 3; i++) tree.indices[i] = bucket[i];
        giveBox(tree);
        // The leaf is given the tree's own index array, filled above, as its bucket.
        tree.root = new ZELkd_leaf(3, tree.indices);
        ZELcoord q[1] = {0};
        ZELidx idx[3];
        ZELdist dist[3];
        TypeParam::search(tree, q, 3, idx, dist);
        // The tied point that comes first in the bucket. Point 2 is not part of the tie, so for
        // {2, 1, 0} it is passed over and the result is 1.
        const ZELidx firstTie = bucket[0] == 2 ? bucket[1] : bucket[0];
        EXPECT_EQ(idx[0], firstTie);
        // The tied points are 0 and 1, so 1 - firstTie is the other one.
        EXPECT_EQ(idx[1], 1 - firstTie);
        EXPECT_EQ(idx[2], 2);
        // With room for one, {2, 1, 0} first takes point 2 at 4, then replaces it by point 1 at 1;
        // point 0, also at 1, must not push that out.
        TypeParam::search(tree, q, 1, idx, dist);
        EXPECT_EQ(idx[0], firstTie);
    }
}

TYPED_TEST(BothSearches, FarCellWhoseScaledDistanceEqualsTheKthIsSkipped) {
    // The far cell lies at squared distance 1 from the query, the near point
    // at 4: with eps = 1 the scaled far distance is exactly 4.
    for (double eps : {1.0, 0.99}) {
        // The near point is at -2, the far one at 3 and the cut at 1. The far point's squared
        // distance is 9, so point 0 is the answer whether or not the far cell is opened.
        OneCutTree t(-2, 3, 1);
        ZELcoord q[1] = {0};
        ZELidx idx[1];
        ZELdist dist[1];
        TypeParam::search(t.tree, q, 1, idx, dist, eps);
        EXPECT_EQ(idx[0], 0);
        // The visit count shows what the answer can't. With eps = 1 the far cell scales to 1 * 4 =
        // 4, not below the k-th best, and is skipped; with 0.99 it scales to 3.9601, is below 4
        // and gets opened.
        EXPECT_EQ(ZELptsVisited, eps == 1.0 ? 1 : 2) << "eps " << eps;
    }
}

TYPED_TEST(BothSearches, FarCellIsSkippedWhenTheNearPointIsCloserThanTheCut) {
    PruneCase pc;
    ZELcoord q[1] = {4};
    ZELidx idx[1];
    ZELdist dist[1];
    TypeParam::search(pc.tree, q, 1, idx, dist);
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(dist[0], 0.25);
    // Opening the far cell would not change the nearest point, so the count is the evidence that
    // it was skipped.
    EXPECT_EQ(ZELptsVisited, 2);
}

TYPED_TEST(BothSearches, NegativeVisitLimitVisitsNothing) {
    zelMaxPtsVisit(-1);
    for (std::uint32_t seed : {42u, 142u}) {
        PointSet ps(50, 2);
        fill(ps, Shape::Uniform, seed);
        for (const TreeKind &kind : allTreeKinds()) {
            SCOPED_TRACE(caseName(Shape::Uniform, seed, 50, 2, kind));
            auto built = makeTree(ps, kind);
            SpyTree tree(*built);
            ZELidx idx[3];
            ZELdist dist[3];
            // The record of calls is shared by all spy trees, so it is emptied right before the
            // search whose steps are counted.
            spyCalls().clear();
            TypeParam::search(tree, ps[0], 3, idx, dist);
            for (int i = 0; i < 3; i++) {
                EXPECT_EQ(idx[i], NO_INDEX);
                EXPECT_EQ(dist[i], FAR_DISTANCE);
            }
            // How many node steps are made before the limit takes hold differs between the two
            // searches; that no point is examined does not.
            EXPECT_EQ(spyCalls().size(), TypeParam::stepsUnderANegativeLimit);
            EXPECT_EQ(ZELptsVisited, 0);
        }
    }
}

TYPED_TEST(BothSearches, LeavesTheDocumentedGlobals) {
    const int n = 200, dim = 3;
    for (std::uint32_t seed : {51u, 151u}) {
        PointSet ps(n, dim);
        fill(ps, Shape::Clustered, seed);
        for (int shrink : {-1, static_cast<int>(SHRINK_CENTROID)}) {
            SCOPED_TRACE(caseName(Shape::Clustered, seed, n, dim, {SPLIT_DEFAULT, shrink, 3}));
            auto built = makeTree(ps, {SPLIT_DEFAULT, shrink, 3});
            SpyTree tree(*built);
            ZELcoord q[3] = {50, 50, 50};
            ZELidx idx[4];
            ZELdist dist[4];
            spyCalls().clear();
            TypeParam::search(tree, q, 4, idx, dist, 0.5);
            const SearchGlobals g = TypeParam::globals();
            EXPECT_EQ(g.dim, dim);
            EXPECT_EQ(g.q, q);
            // The squared factor for eps = 0.5 is 2.25, which a double holds exactly, so plain
            // equality will do.
            EXPECT_EQ(g.maxErr, 1.5 * 1.5);
            EXPECT_EQ(g.pts, ps.pts());
            int examined = 0;
            // Adds up the points of the leaves that were stepped on; the cast gives null for other
            // nodes, which hold no points. With the visit limit off, a leaf is examined in full,
            // so the sum must equal the visit count.
            for (const SpyCall &c : spyCalls())
                if (auto leaf = dynamic_cast<const ZELkd_leaf *>(c.node)) examined += leaf->pointCount;
            EXPECT_EQ(ZELptsVisited, examined);
            // Guards against a pass on 0 == 0, had no leaf been recorded.
            EXPECT_GT(examined, 0);
        }
    }
}

// The node steps driven through the globals by hand do what the tree's
// search does.
TYPED_TEST(BothSearches, NodeStepsOnTheGlobalsMatchTheTreeSearch) {
    const int n = 400, dim = 2, k = 5;
    for (std::uint32_t seed : {52u, 152u}) {
        PointSet ps(n, dim);
        fill(ps, Shape::IntegerGrid, seed);
        const auto queries = queriesFor(ps, Shape::IntegerGrid, seed, 40, 5);
        for (const TreeKind &kind : allTreeKinds()) {
            SCOPED_TRACE(caseName(Shape::IntegerGrid, seed, n, dim, kind));
            auto tree = makeTree(ps, kind);
            // Without a limit the whole search is compared; with 7 both ways must also stop at the
            // same place, which shows in the answer and in the visit count.
            for (int limit : {0, 7}) {
                zelMaxPtsVisit(limit);
                for (double eps : {0.0, 0.5}) {
                    for (const auto &qv : queries) {
                        // ZELpoint is a pointer to non-const coordinates, hence the cast on a
                        // const query.
                        ZELpoint q = const_cast<ZELcoord *>(qv.data());
                        ZELidx idx[k], handIdx[k];
                        ZELdist dist[k];
                        TypeParam::search(*tree, q, k, idx, dist, eps);
                        // Saved now, because the run by hand below uses the same global counter.
                        const int visited = ZELptsVisited;

                        // A new list for each run, so that no neighbour of an earlier query is
                        // left in it. Its keys are squared distances and its infos point indices.
                        ZELminKList list(k);
                        TypeParam::searchByHandOnGlobals(*tree, q, eps, limit, list);
                        for (int i = 0; i < k; i++) {
                            handIdx[i] = list.infoAt(i);
                            EXPECT_EQ(list.keyAt(i), dist[i]);
                        }
                        EXPECT_EQ(std::vector<ZELidx>(handIdx, handIdx + k), std::vector<ZELidx>(idx, idx + k));
                        EXPECT_EQ(ZELptsVisited, visited);
                    }
                }
            }
        }
    }
}

// Runs the context search for every query; results laid out query by query.
template <class Search>
void contextAnswers(const ZELkd_tree &tree, const std::vector<std::vector<double>> &queries, int k, double eps,
                    int limit, std::vector<ZELidx> &idx, std::vector<ZELdist> &dist, std::vector<int> &visited) {
    // One context serves all the queries in turn, so the comparison also fails if a search leaves
    // something behind in it that alters the next.
    typename Search::OwnContext own(tree, k, limit);
    // No index or squared distance is -7, so a slot that the search fails to write stands out.
    // Query i owns the k slots from i * k: with k = 6, query 2 starts at slot 12.
    idx.assign(queries.size() * k, -7);
    dist.assign(queries.size() * k, -7);
    visited.assign(queries.size(), -7);
    for (std::size_t i = 0; i < queries.size(); i++) {
        Search::search(tree, own.ctx, const_cast<ZELcoord *>(queries[i].data()), k, &idx[i * k], &dist[i * k], eps);
        // Read after each search, as the next one on this context counts afresh.
        visited[i] = own.ctx.ptsVisited;
    }
}

TYPED_TEST(BothSearches, ContextSearchMatchesTheGlobalOne) {
    const int n = 500, dim = 3, k = 6;
    for (std::uint32_t seed : {53u, 153u}) {
        PointSet ps(n, dim);
        fill(ps, Shape::Clustered, seed);
        const auto queries = queriesFor(ps, Shape::Clustered, seed, 25, 10);
        for (const TreeKind &kind : allTreeKinds()) {
            SCOPED_TRACE(caseName(Shape::Clustered, seed, n, dim, kind));
            auto tree = makeTree(ps, kind);
            for (int limit : {0, 10}) {
                for (double eps : {0.0, 1.0}) {
                    // The global search takes its limit from here; the context search is given the
                    // same number through its context instead.
                    zelMaxPtsVisit(limit);
                    // The plain vectors start empty and get their size in contextAnswers; those
                    // with a g are filled in place by the loop below and need it now.
                    std::vector<ZELidx> idx, gIdx(queries.size() * k);
                    std::vector<ZELdist> dist, gDist(queries.size() * k);
                    std::vector<int> visited, gVisited(queries.size());
                    for (std::size_t i = 0; i < queries.size(); i++) {
                        TypeParam::search(*tree, const_cast<ZELcoord *>(queries[i].data()), k, &gIdx[i * k],
                                          &gDist[i * k], eps);
                        gVisited[i] = ZELptsVisited;
                    }
                    // Turned off before the context runs, so that their limit can come from the
                    // context alone. A context search that read the global would run on past 10
                    // points and differ from the answers above.
                    zelMaxPtsVisit(0);
                    contextAnswers<TypeParam>(*tree, queries, k, eps, limit, idx, dist, visited);
                    EXPECT_EQ(idx, gIdx) << "limit " << limit << " eps " << eps;
                    EXPECT_EQ(dist, gDist) << "limit " << limit << " eps " << eps;
                    EXPECT_EQ(visited, gVisited) << "limit " << limit << " eps " << eps;
                }
            }
        }
    }
}

TYPED_TEST(BothSearches, ThreadsWithTheirOwnContextsShareOneTree) {
    const int n = 3000, dim = 3, k = 8, threads = 6;
    for (std::uint32_t seed : {54u, 154u}) {
        PointSet ps(n, dim);
        fill(ps, Shape::Uniform, seed);
        const auto queries = queriesFor(ps, Shape::Uniform, seed, 10, 100);
        for (int shrink : {-1, static_cast<int>(SHRINK_SIMPLE), static_cast<int>(SHRINK_CENTROID)}) {
            SCOPED_TRACE(caseName(Shape::Uniform, seed, n, dim, {SPLIT_DEFAULT, shrink, 2}));
            auto tree = makeTree(ps, {SPLIT_DEFAULT, shrink, 2});
            std::vector<ZELidx> want(queries.size() * k);
            std::vector<ZELdist> wantDist(queries.size() * k);
            // The reference answers come from the search on the globals, so they are worked out on
            // this thread before any other starts.
            for (std::size_t i = 0; i < queries.size(); i++)
                TypeParam::search(*tree, const_cast<ZELcoord *>(queries[i].data()), k, &want[i * k], &wantDist[i * k]);
            // Sized before the threads start: each thread then writes to its own element and the
            // outer vectors never move.
            std::vector<std::vector<ZELidx>> idx(threads);
            std::vector<std::vector<ZELdist>> dist(threads);
            std::vector<std::vector<int>> visited(threads);
            std::vector<std::thread> pool;
            // t is captured by value because the loop goes on changing it while threads run. The
            // rest is captured by reference and outlives them, thanks to the join below. Each
            // thread builds its own context inside contextAnswers; the tree is what they share.
            for (int t = 0; t < threads; t++)
                pool.emplace_back(
                    [&, t] { contextAnswers<TypeParam>(*tree, queries, k, 0.0, 0, idx[t], dist[t], visited[t]); });
            // All threads must have ended before their results are read.
            for (std::thread &th : pool) th.join();
            for (int t = 0; t < threads; t++) {
                EXPECT_EQ(idx[t], want) << "thread " << t << " shrink " << shrink;
                EXPECT_EQ(dist[t], wantDist) << "thread " << t << " shrink " << shrink;
            }
        }
    }
}

TYPED_TEST(BothSearches, NonPositiveKWritesNothing) {
    PointSet ps(10, 2);
    fill(ps, Shape::Uniform, 55);
    ZELkd_tree tree(ps.pts(), 10, 2);
    // A tree without points must leave the arrays alone too, rather than fill them as unfound.
    ZELkd_tree empty(nullptr, 0, 2);
    typename TypeParam::OwnContext own(tree, 1, 0);
    for (int k : {0, -3}) {
        // Marks that no search would write, so any write for k = 0 or -3 shows.
        ZELidx idx[2] = {-7, -7};
        ZELdist dist[2] = {-7, -7};
        TypeParam::search(tree, ps[0], k, idx, dist);
        TypeParam::search(tree, own.ctx, ps[0], k, idx, dist);
        TypeParam::search(empty, ps[0], k, idx, dist);
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(idx[i], -7) << "k=" << k;
            EXPECT_EQ(dist[i], -7) << "k=" << k;
        }
    }
}

TYPED_TEST(BothSearchesDeathTest, ContextWithoutAListForKIsFatal) {
    PointSet ps(10, 2);
    fill(ps, Shape::Uniform, 57);
    ZELkd_tree tree(ps.pts(), 10, 2);
    ZELidx idx[3];
    ZELdist dist[3];
    // One short of the k = 3 asked for below. The contexts keep pointers to this list and to the
    // queue, so both must outlive them.
    ZELminKList two(2);
    ZELboxQueue roomy(10);  // the priority search's queue, large enough
    using Context = typename TypeParam::Context;
    const Context contexts[] = {
        TypeParam::contextWith(nullptr, &roomy),  // no list
        TypeParam::contextWith(&two, &roomy),     // list too small for k
    };
    // EXPECT_EXIT runs the search in a child process, so the exit with code 1 doesn't end the test
    // program. The pattern is matched against what the child writes to stderr, which must begin
    // with the library's error prefix.
    for (Context ctx : contexts)
        EXPECT_EXIT(TypeParam::search(tree, ctx, ps[0], 3, idx, dist), ::testing::ExitedWithCode(1),
                    "^ZEL: ERROR------->");
}

}  // namespace
