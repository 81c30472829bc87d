// The query drivers answer in the order of the leaves the queries fall
// into: every query exactly once, sorted by its leaf's bucket position in
// the tree's index array, equal positions in query order. Checked against
// a descent over the node objects themselves, on every thread count, for
// trees whose empty sides and coincident points make long one-sided runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <typeinfo>
#include <vector>

#include "search/query_order.h"
#include "test_support.h"

using testsupport::PointSet;
using testsupport::Shape;

namespace {

std::size_t referencePosition(const ZELkd_tree &tree, const ZELcoord *q) {
    const ZELkd_node *node = tree.root;
    for (;;) {
        if (const ZELkd_split *split = dynamic_cast<const ZELkd_split *>(node)) {
            const bool low = q[split->cutDim] < split->cutVal;
            const ZELkd_node *near = low ? split->lowChild : split->highChild;
            node = near != KD_TRIVIAL ? near : (low ? split->highChild : split->lowChild);
        } else if (const ZELbd_shrink *shrink = dynamic_cast<const ZELbd_shrink *>(node)) {
            bool inside = true;
            for (int i = 0; i < shrink->boundCount && inside; i++) inside = !shrink->bounds[i].excludes(q);
            const ZELkd_node *near = inside ? shrink->inChild : shrink->outChild;
            node = near != KD_TRIVIAL ? near : (inside ? shrink->outChild : shrink->inChild);
        } else if (node != KD_TRIVIAL) {
            return static_cast<std::size_t>(static_cast<const ZELkd_leaf *>(node)->bucket - tree.indices);
        } else {
            return 0;
        }
    }
}

std::vector<ZELidx> referenceOrder(const ZELkd_tree &tree, const PointSet &queries) {
    std::vector<std::pair<std::size_t, int>> keyed;
    for (int i = 0; i < queries.n(); i++) keyed.emplace_back(referencePosition(tree, queries[i]), i);
    std::sort(keyed.begin(), keyed.end());
    std::vector<ZELidx> order;
    for (const auto &k : keyed) order.push_back(k.second);
    return order;
}

}  // namespace

TEST(QueryOrder, LeafOrderOfTheQueriesOnEveryThreadCount) {
    struct Case {
        Shape shape;
        int n, dim, bucket;
        ZELsplitRule split;
        bool bd;
        // The simple rule's shrinks leave their outside empty, so that the
        // descent goes past them; the centroid rule's send queries both ways.
        ZELshrinkRule shrink = SHRINK_SIMPLE;
    } cases[] = {{Shape::Uniform, 3000, 3, 1, SPLIT_SL_MIDPT, false},
                 {Shape::Uniform, 3000, 2, 8, SPLIT_KD, false},
                 {Shape::IntegerGrid, 2000, 2, 1, SPLIT_FAIR, false},
                 {Shape::IntegerGrid, 2000, 3, 2, SPLIT_MIDPT, false},
                 {Shape::Clustered, 2500, 3, 3, SPLIT_SL_FAIR, true},
                 {Shape::IntegerGrid, 1500, 2, 1, SPLIT_SL_MIDPT, true},
                 {Shape::Clustered, 2500, 3, 2, SPLIT_SL_MIDPT, true, SHRINK_CENTROID},
                 // Large enough that the descent's records are made on the threads.
                 {Shape::Uniform, (1 << 17) + 77, 3, 4, SPLIT_SL_MIDPT, false},
                 {Shape::Clustered, (1 << 17) + 5, 3, 2, SPLIT_SL_MIDPT, true, SHRINK_CENTROID}};
    std::uint32_t seed = 21;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << testsupport::shapeName(c.shape) << " seed " << seed << " n " << c.n
                                          << " dim " << c.dim << " bucket " << c.bucket << " split " << c.split
                                          << (c.bd ? " bd" : " kd"));
        PointSet data(c.n, c.dim), queries(c.n + 500, c.dim);
        testsupport::fill(data, c.shape, seed++);
        testsupport::fill(queries, c.shape, seed++);
        // Queries on the data points themselves, where cuts and coincident
        // runs lie.
        for (int i = 0; i < 500; i++)
            for (int d = 0; d < c.dim; d++) queries[c.n + i][d] = data[(i * 7) % c.n][d];
        std::unique_ptr<ZELkd_tree> tree(c.bd ? new ZELbd_tree(data.pts(), c.n, c.dim, c.bucket, c.split, c.shrink)
                                              : new ZELkd_tree(data.pts(), c.n, c.dim, c.bucket, c.split));
        const std::vector<ZELidx> want = referenceOrder(*tree, queries);
        for (int threads : {1, 3}) {
            zel_work::InterruptPacer pacer(ZELinterruptPacing(), nullptr, nullptr);
            std::vector<ZELidx> got;
            ASSERT_TRUE(zel_query::answerOrder(*tree, queries.pts(), queries.n(), threads, pacer, got));
            EXPECT_EQ(got, want) << threads << " threads";
        }
    }
}

// Enough queries for the sort to cut its keys into ranges on several
// threads; grid queries share their leaves, so query order among equal
// keys is tested with them.
TEST(QueryOrder, ManyQueriesSortedOnThreadsAsOnOne) {
    const Shape shapes[] = {Shape::Uniform, Shape::IntegerGrid};
    std::uint32_t seed = 41;
    for (Shape shape : shapes) {
        SCOPED_TRACE(::testing::Message() << testsupport::shapeName(shape) << " seed " << seed);
        PointSet data(5000, 3), queries(70000, 3);
        testsupport::fill(data, shape, seed++);
        testsupport::fill(queries, shape, seed++);
        ZELkd_tree tree(data.pts(), data.n(), 3, shape == Shape::Uniform ? 8 : 1, SPLIT_DEFAULT);
        const std::vector<ZELidx> want = referenceOrder(tree, queries);
        for (int threads : {2, 5}) {
            zel_work::InterruptPacer pacer(ZELinterruptPacing(), nullptr, nullptr);
            std::vector<ZELidx> got;
            ASSERT_TRUE(zel_query::answerOrder(tree, queries.pts(), queries.n(), threads, pacer, got));
            EXPECT_EQ(got, want) << threads << " threads";
        }
    }
}
