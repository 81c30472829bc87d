// For large k the drivers keep the candidates in a heap instead of the
// sorted list; at every insertion its bound must be the sorted list's k-th
// key, and its final order the sorted list's, equal keys included.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "search/large_k_search.h"
#include "test_support.h"

using testsupport::PointSet;
using testsupport::Shape;

TEST(LargeKList, BoundAndOrderAreTheSortedLists) {
    for (int k : {1, 2, 7, 64, 300, zel_largek::kLargeK}) {
        for (int distinctKeys : {3, 50, 100000}) {
            SCOPED_TRACE(::testing::Message() << "seed " << k << " k " << k << " distinct keys " << distinctKeys);
            std::mt19937 gen(static_cast<std::uint32_t>(k));
            ZELminKList sorted(k);
            zel_largek::HeapKList heap(k);
            heap.clear();
            for (int i = 0; i < 3000; i++) {
                const ZELdist key = static_cast<ZELdist>(gen() % distinctKeys);
                sorted.insert(key, i);
                heap.insert(key, i);
                ASSERT_EQ(heap.bound(FAR_DISTANCE), sorted.kthKey()) << "after insertion " << i;
            }
            std::vector<ZELidx> idx(k + 2);
            std::vector<ZELdist> dist(k + 2);
            heap.writeSorted(k + 2, idx.data(), dist.data(), FAR_DISTANCE);
            for (int i = 0; i < k + 2; i++) {
                EXPECT_EQ(idx[i], sorted.infoAt(i)) << "slot " << i;
                EXPECT_EQ(dist[i], sorted.keyAt(i)) << "slot " << i;
            }
        }
    }
}

// NaN coordinates give NaN distances, which order nothing: the driver answers
// such a query with the sorted list, so it still matches the global search.
TEST(LargeKList, NaNDistancesGiveTheGlobalSearchsAnswer) {
    const int n = 1200, dim = 3, k = zel_largek::kLargeK;
    PointSet ps(n, dim);
    testsupport::fill(ps, Shape::Uniform, 51);
    ps[17][1] = std::numeric_limits<double>::quiet_NaN();
    ps[250][0] = std::numeric_limits<double>::quiet_NaN();
    ZELkd_tree tree(ps.pts(), n, dim, 1, SPLIT_DEFAULT);
    const std::size_t slots = static_cast<std::size_t>(n) * k;
    std::vector<ZELidx> wantIdx(slots);
    std::vector<ZELdist> wantDist(slots);
    for (int r = 0; r < n; r++) tree.zelkSearch(ps[r], k, &wantIdx[r * k], &wantDist[r * k], 0.0);
    std::vector<ZELidx> idx(slots, -7);
    std::vector<ZELdist> dist(slots, -7);
    ZELallKnnOptions opt;
    ASSERT_TRUE(zelAllKnn(tree, k, idx.data(), dist.data(), opt));
    EXPECT_EQ(idx, wantIdx);
    EXPECT_EQ(std::memcmp(dist.data(), wantDist.data(), slots * sizeof(ZELdist)), 0);
    bool anyNaN = false;
    for (ZELdist d : wantDist) anyNaN = anyNaN || std::isnan(d);
    EXPECT_TRUE(anyNaN) << "the case should report NaN distances";
}
