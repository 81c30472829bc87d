// Nodes of classes derived outside the library, in every search: in L2 a
// search on the public contexts hands such a node its own step (here one
// that records the call and takes the library's), so the answers and visit
// counts are those of the library's nodes; in another metric there is no
// step it could take, and every search is the same fatal report.

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "fatal_report.h"
#include "search_cases.h"
#include "search_spy.h"
#include "test_support.h"
#include "veltharix.h"

namespace {

using namespace testsupport;

const char *const kForeign = "Search in another metric than L2 met a node of a foreign kind";

// What one search gave: its answer and its visit count.
struct Answer {
    std::vector<ZELidx> idx;
    std::vector<ZELdist> dist;
    int visited;
    bool operator==(const Answer &o) const { return idx == o.idx && dist == o.dist && visited == o.visited; }
};

const int kK = 6;

// The k nearest by the tree's context search: standard on a
// ZELkdSearchContext, priority on a ZELprSearchContext.
template <class Context>
Answer knn(const ZELkd_tree &tree, const ZELcoord *q, const ZELmetric &metric) {
    ZELminKList list(kK);
    ZELboxQueue queue(tree.pointCount);
    Context ctx{};
    ctx.pointMK = &list;
    ctx.metric = metric;
    Answer a{std::vector<ZELidx>(kK), std::vector<ZELdist>(kK), 0};
    const ZELpoint p = const_cast<ZELpoint>(q);
    if constexpr (std::is_same<Context, ZELprSearchContext>::value) {
        ctx.boxPQ = &queue;
        tree.zelkPriSearch(ctx, p, kK, a.idx.data(), a.dist.data(), 0.25);
    } else {
        tree.zelkSearch(ctx, p, kK, a.idx.data(), a.dist.data(), 0.25);
    }
    a.visited = ctx.ptsVisited;
    return a;
}

Answer standard(const ZELkd_tree &tree, const ZELcoord *q, const ZELmetric &metric) {
    return knn<ZELkdSearchContext>(tree, q, metric);
}

Answer priority(const ZELkd_tree &tree, const ZELcoord *q, const ZELmetric &metric) {
    return knn<ZELprSearchContext>(tree, q, metric);
}

// A radius search keeping every point (maxCount 0), the nearest 3, or a
// count capped at 3 (no result wanted), depth-first or best-first.
Answer radius(const ZELkd_tree &tree, const ZELcoord *q, const ZELmetric &metric, bool best, int maxCount,
              bool countOnly) {
    ZELrsSearchContext ctx;
    ctx.metric = metric;
    ZELradiusResult out;
    ZELradiusResult *want = countOnly ? nullptr : &out;
    const ZELpoint p = const_cast<ZELpoint>(q);
    const int n = best ? tree.zelRadiusPriSearch(ctx, p, 0.05, maxCount, want)
                       : tree.zelRadiusSearch(ctx, p, 0.05, maxCount, want);
    Answer a{out.idx, out.dist, ctx.ptsVisited};
    a.idx.push_back(n);
    return a;
}

struct RadiusCase {
    bool best;
    int maxCount;
    bool countOnly;
};
const RadiusCase kRadiusCases[] = {{false, 0, false}, {false, 3, false}, {false, 3, true},
                                   {true, 0, false},  {true, 3, false},  {true, 3, true}};

TEST(ForeignNodes, TakeTheirOwnStepsInL2) {
    PointSet ps(300, 2);
    fill(ps, Shape::Clustered, 71);
    const ZELmetric l2;
    for (int shrink : {-1, static_cast<int>(SHRINK_CENTROID)}) {
        for (int bucket : {1, 4}) {
            const TreeKind kind{SPLIT_DEFAULT, shrink, bucket};
            SCOPED_TRACE(caseName(Shape::Clustered, 71, ps.n(), ps.dim(), kind));
            auto built = makeTree(ps, kind);
            SpyTree spy(*built);
            for (int i : {0, 151, 299}) {
                spyCalls().clear();
                EXPECT_EQ(standard(spy, ps[i], l2), standard(*built, ps[i], l2));
                EXPECT_GT(spyCalls().size(), 1u) << "the recording nodes took their own steps";
                spyCalls().clear();
                EXPECT_EQ(priority(spy, ps[i], l2), priority(*built, ps[i], l2));
                EXPECT_GT(spyCalls().size(), 1u);
                for (const RadiusCase &c : kRadiusCases) {
                    SCOPED_TRACE(::testing::Message() << "radius best=" << c.best << " maxCount=" << c.maxCount
                                                      << " countOnly=" << c.countOnly);
                    EXPECT_EQ(radius(spy, ps[i], l2, c.best, c.maxCount, c.countOnly),
                              radius(*built, ps[i], l2, c.best, c.maxCount, c.countOnly));
                }
            }
        }
    }
}

TEST(ForeignNodesDeathTest, AreTheFatalReportInAnotherMetric) {
    PointSet ps(60, 2);
    fill(ps, Shape::Uniform, 72);
    auto built = makeTree(ps, {SPLIT_DEFAULT, static_cast<int>(SHRINK_CENTROID), 2});
    SpyTree spy(*built);
    ZELmetric l1;
    l1.kind = ZELmetricKind::L1;
    EXPECT_FATAL_REPORT(standard(spy, ps[3], l1), kForeign);
    EXPECT_FATAL_REPORT(priority(spy, ps[3], l1), kForeign);
    for (const RadiusCase &c : kRadiusCases)
        EXPECT_FATAL_REPORT(radius(spy, ps[3], l1, c.best, c.maxCount, c.countOnly), kForeign);
}

}  // namespace
