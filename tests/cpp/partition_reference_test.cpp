// The plane split and the midpoint rules read the points in fewer passes
// than their steps describe. The permutation they leave in the index array
// is observable (it orders every bucket), so it must be exactly the one of
// the plain steps; these tests run the plain steps beside them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kdtree/ordered_split.h"
#include "kdtree/shared_split.h"
#include "test_support.h"

using testsupport::PointSet;

namespace {

double v(ZELpointArray pa, const std::vector<ZELidx> &idx, int i, int d) { return pa[idx[i]][d]; }

// The two passes exactly as written down.
void plainPlaneSplit(ZELpointArray pa, std::vector<ZELidx> &idx, int n, int d, double cv, int &br1, int &br2) {
    int l = 0, r = n - 1;
    for (;;) {
        while (l < n && v(pa, idx, l, d) < cv) l++;
        while (r >= 0 && v(pa, idx, r, d) >= cv) r--;
        if (l > r) break;
        std::swap(idx[l], idx[r]);
        l++;
        r--;
    }
    br1 = l;
    r = n - 1;
    for (;;) {
        while (l < n && v(pa, idx, l, d) <= cv) l++;
        while (r >= br1 && v(pa, idx, r, d) > cv) r--;
        if (l > r) break;
        std::swap(idx[l], idx[r]);
        l++;
        r--;
    }
    br2 = l;
}

// The midpoint dimension choice with one zelSpread per long side.
int plainMidpointDim(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim) {
    double longest = cell.high[0] - cell.low[0];
    for (int d = 1; d < dim; d++)
        if (cell.high[d] - cell.low[d] > longest) longest = cell.high[d] - cell.low[d];
    const double threshold = 0.999 * longest;
    double best = -1.0;
    int cutDim = 0;
    for (int d = 0; d < dim; d++) {
        if (cell.high[d] - cell.low[d] >= threshold) {
            const double spr = zelSpread(pa, pidx, n, d);
            if (spr > best) {
                best = spr;
                cutDim = d;
            }
        }
    }
    return cutDim;
}

void plainSlMidpt(ZELpointArray pa, std::vector<ZELidx> &idx, const ZELorthRect &cell, int n, int dim, int &cd,
                  double &cv, int &lowCount) {
    cd = plainMidpointDim(pa, idx.data(), cell, n, dim);
    const double ideal = (cell.low[cd] + cell.high[cd]) * 0.5;
    double min, max;
    zelMinMax(pa, idx.data(), n, cd, min, max);
    cv = min > ideal ? min : max < ideal ? max : ideal;
    int br1, br2;
    plainPlaneSplit(pa, idx, n, cd, cv, br1, br2);
    if (min > ideal)
        lowCount = 1;
    else if (max < ideal)
        lowCount = n - 1;
    else
        lowCount = br1 > n / 2 ? br1 : br2 < n / 2 ? br2 : n / 2;
}

// Coordinates from a few values, so that ties and points on the cut are
// common; some NaNs when asked.
void fillCoarse(PointSet &ps, std::mt19937 &gen, bool withNaN) {
    for (int i = 0; i < ps.n(); i++)
        for (int d = 0; d < ps.dim(); d++) {
            ps[i][d] = static_cast<double>(gen() % 7) * 0.5;
            if (withNaN && gen() % 23 == 0) ps[i][d] = std::numeric_limits<double>::quiet_NaN();
        }
}

// The build's branch-free split on a compact copy against the plain steps:
// the permutation, the counts, the rows moved with their entries and each
// side's extents. Sizes span several of its blocks; coarse values put many
// points on the cut, fine ones almost none.
template <int Dim, class Split>
void checkOrderedSplit(std::mt19937 &gen, int trials, Split split) {
    for (int trial = 0; trial < trials; trial++) {
        const int n = 1 + static_cast<int>(gen() % 700);
        PointSet ps(n, Dim);
        const bool coarse = trial % 2 == 0;
        for (int i = 0; i < n; i++)
            for (int d = 0; d < Dim; d++)
                ps[i][d] = coarse ? static_cast<double>(gen() % 7) * 0.5 : std::uniform_real_distribution<>(-1, 1)(gen);
        const int d = static_cast<int>(gen() % Dim);
        // Cuts below, inside and above the values.
        const double cv = coarse ? static_cast<double>(gen() % 9) * 0.5 - 0.5 : static_cast<double>(gen() % 5) * 0.6 - 1.2;
        std::vector<ZELidx> want(n);
        for (int i = 0; i < n; i++) want[i] = i;
        std::shuffle(want.begin(), want.end(), gen);
        std::vector<ZELidx> got = want;
        std::vector<double> rows(static_cast<std::size_t>(n) * Dim);
        for (int i = 0; i < n; i++) std::copy_n(ps[got[i]], Dim, &rows[static_cast<std::size_t>(i) * Dim]);
        const zel_geom::CompactRun run{rows.data(), Dim, got.data()};
        int g1, g2, w1, w2;
        double bl[Dim], bh[Dim], al[Dim], ah[Dim];
        split(run, n, d, cv, g1, g2, bl, bh, al, ah);
        plainPlaneSplit(ps.pts(), want, n, d, cv, w1, w2);
        SCOPED_TRACE(::testing::Message() << "dim " << Dim << " trial " << trial << " n " << n << " cut " << cv);
        ASSERT_EQ(got, want);
        ASSERT_EQ(g1, w1);
        ASSERT_EQ(g2, w2);
        for (int i = 0; i < n; i++)
            for (int c = 0; c < Dim; c++) ASSERT_EQ(rows[static_cast<std::size_t>(i) * Dim + c], ps[got[i]][c]);
        for (int c = 0; c < Dim; c++) {
            double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
            for (int i = 0; i < n; i++) {
                const int side = i < w1 ? 0 : 1;
                lo[side] = std::min(lo[side], ps[got[i]][c]);
                hi[side] = std::max(hi[side], ps[got[i]][c]);
            }
            ASSERT_EQ(bl[c], lo[0]);
            ASSERT_EQ(bh[c], hi[0]);
            ASSERT_EQ(al[c], lo[1]);
            ASSERT_EQ(ah[c], hi[1]);
        }
    }
}

}  // namespace

TEST(PartitionReference, OrderedSplitLeavesThePlainPermutationAndSideExtents) {
    std::mt19937 gen(41);
    auto ordered = [](auto &&...args) { zel_build::orderedPlaneSplit(args...); };
    checkOrderedSplit<1>(gen, 200, ordered);
    checkOrderedSplit<3>(gen, 200, ordered);
    checkOrderedSplit<8>(gen, 60, ordered);
}

// The same split with its passes shared out: chunks of a few entries, so
// that the pairs of a chunk reach across many chunks of the other part,
// and more threads than some sets have chunks.
TEST(PartitionReference, SharedSplitLeavesThePlainPermutationAndSideExtents) {
    std::mt19937 gen(43);
    for (int threads : {1, 2, 5}) {
        for (int chunk : {1, 3, 64}) {
            SCOPED_TRACE(::testing::Message() << "threads " << threads << " chunk " << chunk);
            auto shared = [&](auto &&...args) { zel_build::sharedPlaneSplit(args..., threads, chunk); };
            checkOrderedSplit<1>(gen, 40, shared);
            checkOrderedSplit<3>(gen, 40, shared);
            checkOrderedSplit<8>(gen, 10, shared);
        }
    }
}

TEST(PartitionReference, PlaneSplitLeavesThePlainPermutation) {
    std::mt19937 gen(31);
    for (int trial = 0; trial < 400; trial++) {
        const int n = 1 + static_cast<int>(gen() % 60);
        const bool withNaN = trial % 4 == 3;
        PointSet ps(n, 1);
        fillCoarse(ps, gen, withNaN);
        const double cv = static_cast<double>(gen() % 9) * 0.5 - 0.5;
        std::vector<ZELidx> got(n), want(n);
        for (int i = 0; i < n; i++) got[i] = want[i] = i;
        std::shuffle(got.begin(), got.end(), gen);
        want = got;
        int g1, g2, w1, w2;
        zelPlaneSplit(ps.pts(), got.data(), n, 0, cv, g1, g2);
        plainPlaneSplit(ps.pts(), want, n, 0, cv, w1, w2);
        ASSERT_EQ(got, want) << "trial " << trial << " n " << n << " cut " << cv << " NaN " << withNaN;
        ASSERT_EQ(g1, w1) << "trial " << trial;
        ASSERT_EQ(g2, w2) << "trial " << trial;
    }
}

// Dimensions up to 40, beyond the number of sides gathered in one pass.
TEST(PartitionReference, SlidingMidpointLeavesThePlainCutAndPermutation) {
    std::mt19937 gen(37);
    for (int trial = 0; trial < 300; trial++) {
        const int dim = 1 + static_cast<int>(gen() % 40);
        const int n = 2 + static_cast<int>(gen() % 50);
        PointSet ps(n, dim);
        fillCoarse(ps, gen, false);
        std::vector<ZELidx> got(n);
        for (int i = 0; i < n; i++) got[i] = i;
        ZELorthRect cell(dim);
        zelEnclRect(ps.pts(), got.data(), n, dim, cell);
        // Widen some sides so that the choice among long sides varies.
        for (int d = 0; d < dim; d++)
            if (gen() % 3 == 0) cell.high[d] += static_cast<double>(gen() % 3);
        std::vector<ZELidx> want = got;
        int gd, gl, wd, wl;
        double gv, wv;
        sl_midpt_split(ps.pts(), got.data(), cell, n, dim, gd, gv, gl);
        plainSlMidpt(ps.pts(), want, cell, n, dim, wd, wv, wl);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << " n " << n << " dim " << dim);
        ASSERT_EQ(gd, wd);
        ASSERT_EQ(gv, wv);
        ASSERT_EQ(gl, wl);
        ASSERT_EQ(got, want);
        std::vector<ZELidx> plain(n), fast(n);
        for (int i = 0; i < n; i++) plain[i] = fast[i] = i;
        midpt_split(ps.pts(), fast.data(), cell, n, dim, gd, gv, gl);
        ASSERT_EQ(gd, plainMidpointDim(ps.pts(), plain.data(), cell, n, dim));
    }
}
