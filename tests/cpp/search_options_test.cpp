// The k-nearest context searches with their options: with the defaults they
// are the global-state searches to the visit; with zero-distance points
// reported and other caps they give the brute-force answer.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "option_reference.h"
#include "search/large_k_search.h"
#include "search_cases.h"

using namespace testsupport;

namespace {

const ZELdist kInf = std::numeric_limits<ZELdist>::infinity();

// A cap well inside the data's spread, and chosen off the squared
// distances the shape can produce exactly (the grid's are integers).
ZELdist smallCap(Shape shape) {
    switch (shape) {
        case Shape::Uniform:
            return 0.0317;
        case Shape::IntegerGrid:
            return 2.5;
        case Shape::Clustered:
            return 0.0113;
        case Shape::Far:
            return 2.1e5;
    }
    return 0;
}

}  // namespace

TEST(SearchOptions, DefaultsSearchExactlyAsTheGlobalState) {
    const int n = 160, dim = 3;
    std::uint32_t seed = 40;
    for (Shape shape : kAllShapes) {
        PointSet ps(n, dim);
        fill(ps, shape, seed);
        const auto queries = queriesFor(ps, shape, seed, 9, 8);
        for (const TreeKind &kind : allTreeKinds()) {
            std::unique_ptr<ZELkd_tree> tree = makeTree(ps, kind);
            for (bool priority : {false, true})
                for (int k : {1, 6})
                    for (double eps : {0.0, 0.7}) {
                        Searcher s(*tree, priority, k);
                        std::vector<ZELidx> wantIdx(k), idx(k);
                        std::vector<ZELdist> wantDist(k), dist(k);
                        for (std::size_t qi = 0; qi < queries.size(); qi++) {
                            ZELpoint q = const_cast<ZELpoint>(queries[qi].data());
                            if (priority)
                                tree->zelkPriSearch(q, k, wantIdx.data(), wantDist.data(), eps);
                            else
                                tree->zelkSearch(q, k, wantIdx.data(), wantDist.data(), eps);
                            s.run(q, k, idx.data(), dist.data(), eps, false, FAR_DISTANCE);
                            ASSERT_TRUE(idx == wantIdx && dist == wantDist && s.visited == ZELptsVisited)
                                << caseName(shape, seed, n, dim, kind) << (priority ? " priority" : " standard")
                                << " k=" << k << " eps=" << eps << " query " << qi;
                        }
                    }
        }
        seed++;
    }
}

// Exact searches against the brute force, and eps searches against the
// exact ones, over the option grid.
TEST(SearchOptions, ZeroDistancePointsAndCapsMatchBruteForce) {
    const int n = 220;
    std::uint32_t seed = 60;
    // Two dimensions for the grid (16 distinct points: runs of duplicates and
    // ties), more for the others.
    for (Shape shape : kAllShapes) {
        const int dim = shape == Shape::IntegerGrid ? 2 : 4;
        PointSet ps(n, dim);
        fill(ps, shape, seed);
        const auto queries = queriesFor(ps, shape, seed, 7, 12);
        for (const TreeKind &kind : allTreeKinds()) {
            std::unique_ptr<ZELkd_tree> tree = makeTree(ps, kind);
            for (bool priority : {false, true})
                for (bool reportZero : {false, true})
                    for (ZELdist cap : {FAR_DISTANCE, smallCap(shape), kInf}) {
                        const int k = 5;
                        Searcher s(*tree, priority, k);
                        std::vector<ZELidx> idx(k), approxIdx(k);
                        std::vector<ZELdist> dist(k), approx(k);
                        for (std::size_t qi = 0; qi < queries.size(); qi++) {
                            SCOPED_TRACE(::testing::Message()
                                         << caseName(shape, seed, n, dim, kind)
                                         << (priority ? " priority" : " standard") << " reportZero=" << reportZero
                                         << " cap=" << cap << " query " << qi);
                            const ZELcoord *q = queries[qi].data();
                            s.run(const_cast<ZELpoint>(q), k, idx.data(), dist.data(), 0.0, reportZero, cap);
                            std::vector<Neighbour> want = allWithin(ps.pts(), n, dim, q, cap, reportZero);
                            if (static_cast<int>(want.size()) > k) want.resize(k);
                            const int filled = static_cast<int>(want.size());
                            ASSERT_EQ(checkFound(want, idx.data(), dist.data(), filled, ps.pts(), n, dim, q), "");
                            for (int j = filled; j < k; j++)
                                ASSERT_TRUE(idx[j] == NO_INDEX && dist[j] == cap) << "unfilled slot " << j;

                            // eps = 1: the i-th reported at most 4 times the
                            // exact i-th; a slot left unfilled only where the
                            // exact i-th is beyond cap / 4.
                            s.run(const_cast<ZELpoint>(q), k, approxIdx.data(), approx.data(), 1.0, reportZero, cap);
                            for (int j = 0; j < k; j++) {
                                if (approxIdx[j] == NO_INDEX) {
                                    ASSERT_EQ(approx[j], cap);
                                    ASSERT_TRUE(j >= filled || 4 * dist[j] * (1 + 1e-12) >= cap) << "slot " << j;
                                    continue;
                                }
                                const ZELdist truth = zelDist(dim, ps[approxIdx[j]], const_cast<ZELpoint>(q));
                                ASSERT_EQ(approx[j], truth);
                                ASSERT_TRUE(truth <= cap && (truth != 0 || reportZero)) << "slot " << j;
                                ASSERT_LE(approx[j], 4 * dist[j] * (1 + 1e-12)) << "slot " << j;
                            }
                        }
                    }
        }
        seed++;
    }
}
