// Point-set utilities: the partitions against sorted copies on generated
// data, the worked examples, and the calls outside the callers' guarantees
// (which must not read outside the index array: run them under a sanitizer).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "test_support.h"

using testsupport::PointSet;

namespace {

// Values along dimension 0 of a 1-D point set.
class Line {
public:
    // The index starts as the identity, entry i naming point i, so every later change in the order
    // comes from the function under test.
    explicit Line(const std::vector<double> &v) : ps_(static_cast<int>(v.size()), 1), idx_(new ZELidx[v.size()]) {
        for (std::size_t i = 0; i < v.size(); i++) {
            ps_[static_cast<int>(i)][0] = v[i];
            idx_[i] = static_cast<ZELidx>(i);
        }
    }
    ZELpointArray pa() const { return ps_.pts(); }
    ZELidxArray idx() const { return idx_.get(); }  // exactly n entries: reads past them are errors
    int n() const { return ps_.n(); }
    // Reads through the index array, so after a split this gives the coordinate now standing at
    // that entry, not the one originally stored there.
    double v(int entry) const { return ps_[idx_[entry]][0]; }
    // Coordinates in the current index order. The points themselves stay in place, so comparing
    // this with the input shows what the index array has become.
    std::vector<double> values() const {
        std::vector<double> out;
        for (int i = 0; i < n(); i++) out.push_back(v(i));
        return out;
    }
    // Sorts a copy of the entries and expects exactly 0 to n - 1, so a lost, repeated or
    // out-of-range entry fails. With ties, comparing coordinates alone would miss one equal point
    // standing in for another.
    bool isPermutation() const {
        std::vector<ZELidx> s(idx_.get(), idx_.get() + n());
        std::sort(s.begin(), s.end());
        for (int i = 0; i < n(); i++)
            if (s[i] != i) return false;
        return true;
    }

private:
    PointSet ps_;
    std::unique_ptr<ZELidx[]> idx_;
};

// With ties, the values are whole numbers from 0 to 4, so six or more points must contain
// duplicates. Otherwise they are uniform between -1 and 1.
std::vector<double> generateValues(std::mt19937 &gen, int n, bool ties) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> v(n);
    for (double &x : v) x = ties ? static_cast<double>(gen() % 5) : unit(gen);
    return v;
}

// Uses a fully sorted copy as the reference. The split has to agree with it at the two entries
// beside the boundary and, as a set, in the part below.
TEST(PointSets, MedianSplitSelectsTheLowCountSmallest) {
    std::mt19937 gen(301);
    for (int n : {2, 3, 4, 5, 8, 31, 100}) {
        for (bool ties : {false, true}) {
            for (int rep = 0; rep < 6; rep++) {
                const std::vector<double> v = generateValues(gen, n, ties);
                // Stays within 1 to n - 1, so both sides have a point and the entries lowCount - 1
                // and lowCount both exist. For n = 2 the remainder is 0 and the count is 1.
                const int lowCount = rep == 0 ? n / 2 : 1 + static_cast<int>(gen() % (n - 1));
                SCOPED_TRACE(::testing::Message() << "seed 301 n " << n << (ties ? " ties" : " distinct") << " rep "
                                                  << rep << " lowCount " << lowCount);
                Line line(v);
                // Lies outside both ranges of generated values, so a cut that was never written
                // cannot pass for a right one.
                ZELcoord cutVal = -99;
                zelMedianSplit(line.pa(), line.idx(), n, 0, cutVal, lowCount);
                ASSERT_TRUE(line.isPermutation());
                std::vector<double> sorted = v, got = line.values();
                std::sort(sorted.begin(), sorted.end());
                // The low side is sorted before the comparison because its inner order is not
                // prescribed; only its last entry is, by the check that follows.
                std::vector<double> low(got.begin(), got.begin() + lowCount);
                std::sort(low.begin(), low.end());
                EXPECT_EQ(low, std::vector<double>(sorted.begin(), sorted.begin() + lowCount));
                EXPECT_EQ(line.v(lowCount - 1), sorted[lowCount - 1]) << "largest of the low side last";
                EXPECT_EQ(line.v(lowCount), sorted[lowCount]) << "smallest of the rest next";
                // Exact equality is meant: the expected cut is the midpoint of the two
                // neighbouring sorted values, computed from the very same doubles.
                EXPECT_EQ(cutVal, (sorted[lowCount - 1] + sorted[lowCount]) * 0.5);
            }
        }
    }
}

TEST(PointSets, MedianSplitExamples) {
    // In sorted order the values divide as 1, 2 and 3, 4, 5, so the cut is (2 + 3) / 2 = 2.5 and
    // the entries at the boundary are 2 and 3.
    Line line({5, 1, 4, 2, 3});
    ZELcoord cutVal = 0;
    zelMedianSplit(line.pa(), line.idx(), 5, 0, cutVal, 2);
    EXPECT_EQ(cutVal, 2.5);
    EXPECT_EQ(std::min(line.v(0), line.v(1)), 1);
    EXPECT_EQ(line.v(1), 2);
    EXPECT_EQ(line.v(2), 3);
    EXPECT_TRUE(line.isPermutation());

    // With all values equal, every arrangement is a right answer, so only the cut and the
    // integrity of the index array can be checked.
    Line same({7, 7, 7, 7, 7, 7});
    zelMedianSplit(same.pa(), same.idx(), 6, 0, cutVal, 3);
    EXPECT_EQ(cutVal, 7);
    EXPECT_TRUE(same.isPermutation());
}

TEST(PointSets, PlaneSplitOrdersBelowOnAbove) {
    std::mt19937 gen(302);
    for (int n : {1, 2, 3, 7, 50}) {
        for (bool ties : {false, true}) {
            for (int rep = 0; rep < 5; rep++) {
                const std::vector<double> v = generateValues(gen, n, ties);
                // The first two cuts lie below and above all generated values, giving counts of 0
                // and n. Later ones fall on v[0], so that at least one point is on the cut, or for
                // ties on a value from 0 to 4 that a small set may not contain.
                const double cut = rep == 0 ? -5 : rep == 1 ? 5 : ties ? static_cast<double>(gen() % 5) : v[0];
                SCOPED_TRACE(::testing::Message() << "seed 302 n " << n << (ties ? " ties" : " distinct") << " rep "
                                                  << rep << " cut " << cut);
                Line line(v);
                int below = -1, notAbove = -1;
                zelPlaneSplit(line.pa(), line.idx(), n, 0, cut, below, notAbove);
                ASSERT_TRUE(line.isPermutation());
                // Counted on the input vector, which the split does not touch, so the expected
                // numbers do not depend on the permutation.
                EXPECT_EQ(below, std::count_if(v.begin(), v.end(), [&](double x) { return x < cut; }));
                EXPECT_EQ(notAbove, std::count_if(v.begin(), v.end(), [&](double x) { return x <= cut; }));
                for (int i = 0; i < n; i++) {
                    if (i < below)
                        EXPECT_LT(line.v(i), cut) << "entry " << i;
                    else if (i < notAbove)
                        EXPECT_EQ(line.v(i), cut) << "entry " << i;
                    else
                        EXPECT_GT(line.v(i), cut) << "entry " << i;
                }
                // The balance is the number of points strictly below the cut minus n / 2 in
                // integer division: with n = 7 and all points below it is 7 - 3 = 4. Here it is
                // taken on the already split index.
                EXPECT_EQ(zelSplitBalance(line.pa(), line.idx(), n, 0, cut), below - n / 2);
            }
        }
    }
}

TEST(PointSets, PlaneSplitAndBalanceExamples) {
    // First row traced: of 2, 1, 2, 3 one value is below 2 and two are on it, so the counts are 1
    // and 3 and the balance is 1 - 4 / 2 = -1.
    const struct {
        std::vector<double> v;
        double cut;
        int below, notAbove, balance;
    } cases[] = {
        {{2, 1, 2, 3}, 2, 1, 3, -1},
        {{2, 1, 2, 3}, 0.5, 0, 0, -2},
        {{2, 1, 2, 3}, 9, 4, 4, 2},
        {{1, 2, 3, 4, 5}, 2.5, 2, 2, 0},  // 2 of 5 below: balance 0
        {{1, 2, 2, 2}, 2, 1, 4, -1},      // points on the cut are not below
    };
    for (const auto &c : cases) {
        Line line(c.v);
        // Taken before the split, on the identity order, whereas the generated test asks after it;
        // the balance must not depend on the order of the entries.
        EXPECT_EQ(zelSplitBalance(line.pa(), line.idx(), line.n(), 0, c.cut), c.balance) << "cut " << c.cut;
        int below, notAbove;
        zelPlaneSplit(line.pa(), line.idx(), line.n(), 0, c.cut, below, notAbove);
        EXPECT_EQ(below, c.below) << "cut " << c.cut;
        EXPECT_EQ(notAbove, c.notAbove) << "cut " << c.cut;
    }
}

TEST(PointSets, SpreadExtentAndMaxSpread) {
    std::mt19937 gen(303);
    for (int n : {1, 2, 9, 40}) {
        for (int dim : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << "seed 303 n " << n << " dim " << dim);
            PointSet ps(n, dim);
            testsupport::fill(ps, testsupport::Shape::Uniform, gen());
            std::vector<ZELidx> idx(n);
            for (int i = 0; i < n; i++) idx[i] = i;
            ZELorthRect box(dim);
            zelEnclRect(ps.pts(), idx.data(), n, dim, box);
            // Starting from dimension 0 with spread 0 and replacing only on a strictly larger
            // spread gives the tie rule expected of zelMaxSpread: the lowest dimension wins, and
            // one point, having no spread, gives 0.
            int widest = 0;
            double widestSpread = 0;
            for (int d = 0; d < dim; d++) {
                double lo = ps[0][d], hi = lo;
                for (int i = 0; i < n; i++) {
                    lo = std::min(lo, ps[i][d]);
                    hi = std::max(hi, ps[i][d]);
                }
                EXPECT_EQ(zelSpread(ps.pts(), idx.data(), n, d), hi - lo);
                double mn, mx;
                zelMinMax(ps.pts(), idx.data(), n, d, mn, mx);
                EXPECT_EQ(mn, lo);
                EXPECT_EQ(mx, hi);
                EXPECT_EQ(box.low[d], lo);
                EXPECT_EQ(box.high[d], hi);
                if (hi - lo > widestSpread) {
                    widestSpread = hi - lo;
                    widest = d;
                }
            }
            EXPECT_EQ(zelMaxSpread(ps.pts(), idx.data(), n, dim), widest);
        }
    }
    // Ties go to the lowest dimension; no spread at all gives 0.
    PointSet ps(3, 3);
    // The spreads are 2, 2 and 0, so dimensions 0 and 1 tie and 0 is expected.
    const double xyz[3][3] = {{0, 5, 1}, {2, 7, 1}, {1, 6, 1}};
    for (int i = 0; i < 3; i++)
        for (int d = 0; d < 3; d++) ps[i][d] = xyz[i][d];
    ZELidx idx[3] = {0, 1, 2};
    EXPECT_EQ(zelMaxSpread(ps.pts(), idx, 3, 3), 0);
    // All entries name the same point, so every spread is 0 although the point set itself has
    // some: the extent belongs to the indexed entries, not to the whole set.
    ZELidx twice[3] = {2, 2, 2};
    EXPECT_EQ(zelMaxSpread(ps.pts(), twice, 3, 3), 0);
    EXPECT_EQ(zelMaxSpread(ps.pts(), idx, 3, 0), 0);
    EXPECT_EQ(zelSpread(ps.pts(), idx, 1, 1), 0);
}

TEST(PointSets, EnclosingCubeBoxDistanceAndSideRatio) {
    PointSet ps(2, 2);
    ps[0][0] = 0;
    ps[0][1] = 0;
    ps[1][0] = 2;
    ps[1][1] = 1;
    ZELidx idx[2] = {0, 1};
    // The points span 2 by 1. The cube takes the longer side, 2, and widens dimension 1 by 0.5 at
    // both ends, from 0..1 to -0.5..1.5.
    ZELorthRect cube(2);
    zelEnclCube(ps.pts(), idx, 2, 2, cube);
    EXPECT_EQ(cube.low[0], 0);
    EXPECT_EQ(cube.low[1], -0.5);
    EXPECT_EQ(cube.high[0], 2);
    EXPECT_EQ(cube.high[1], 1.5);

    double lo[2] = {0, 0}, hi[2] = {1, 1};
    // Distances are squared: q1 is 2 beyond one side, giving 4, and q3 misses by 1 and 2, giving 1
    // + 4 = 5. q2 on the corner and q4 inside give 0.
    double q1[2] = {3, 0}, q2[2] = {1, 1}, q3[2] = {-1, 3}, q4[2] = {0.5, 0.25};
    EXPECT_EQ(zelBoxDistance(q1, lo, hi, 2), 4);
    EXPECT_EQ(zelBoxDistance(q2, lo, hi, 2), 0);
    EXPECT_EQ(zelBoxDistance(q3, lo, hi, 2), 5);
    EXPECT_EQ(zelBoxDistance(q4, lo, hi, 2), 0);
    EXPECT_EQ(zelBoxDistance(q1, lo, hi, 0), 0);

    // The ratio is longest side over shortest, here 2 / 1. The box up to flat has a side of length
    // 0 and gives infinity; the box from l2 to itself has only such sides, and 0 / 0 gives NaN.
    double l2[3] = {0, 0, 0}, h2[3] = {2, 1, 1}, flat[3] = {2, 0, 1};
    EXPECT_EQ(zelAspectRatio(2, ZELorthRect(2, l2, h2)), 2);
    EXPECT_EQ(zelAspectRatio(3, ZELorthRect(3, l2, h2)), 2);
    EXPECT_TRUE(std::isinf(zelAspectRatio(3, ZELorthRect(3, l2, flat))));
    EXPECT_TRUE(std::isnan(zelAspectRatio(3, ZELorthRect(3, l2, l2))));
}

TEST(PointSets, BoxSplitCountsFacesInside) {
    std::mt19937 gen(304);
    const int n = 200;
    PointSet ps(n, 2);
    for (int i = 0; i < n; i++) {
        ps[i][0] = static_cast<double>(gen() % 7);  // many points on the faces at 2 and 4
        ps[i][1] = static_cast<double>(gen() % 7);
    }
    double lo[2] = {2, 2}, hi[2] = {4, 4};
    ZELorthRect box(2, lo, hi);
    std::vector<ZELidx> idx(n);
    for (int i = 0; i < n; i++) idx[i] = i;
    int inCount = -1;
    zelBoxSplit(ps.pts(), idx.data(), n, 2, box, inCount);
    // The box is closed: a point on a face counts as inside, hence >= and <= here.
    int want = 0;
    for (int i = 0; i < n; i++) want += ps[i][0] >= 2 && ps[i][0] <= 4 && ps[i][1] >= 2 && ps[i][1] <= 4;
    EXPECT_EQ(inCount, want);
    for (int i = 0; i < n; i++) EXPECT_EQ(box.inside(2, ps[idx[i]]), i < inCount ? BOOL_TRUE : BOOL_FALSE) << i;
    // The loop above would accept an inside point listed twice in place of another, so the entries
    // are also checked to be a permutation.
    std::vector<ZELidx> sorted = idx;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < n; i++) ASSERT_EQ(sorted[i], i);
}

TEST(PointSets, BoxAndHalfSpacesRoundTrip) {
    std::mt19937 gen(305);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 200; round++) {
        const int dim = 1 + round % 4;
        SCOPED_TRACE(::testing::Message() << "seed 305 round " << round << " dim " << dim);
        ZELorthRect outer(dim), inner(dim), back(dim);
        int sides = 0;
        for (int d = 0; d < dim; d++) {
            // The outer box reaches at least from 0 to 1, and the inner low and high stay on their
            // own sides of 0.5, so the inner box is never inverted and never sticks out.
            outer.low[d] = -unit(gen);
            outer.high[d] = 1 + unit(gen);
            // Each side of the inner box touches the outer one half the time.
            inner.low[d] = gen() % 2 ? outer.low[d] : unit(gen) * 0.5;
            inner.high[d] = gen() % 2 ? outer.high[d] : 0.5 + unit(gen) * 0.5;
            // Only a side strictly within the outer box needs a half-space; a touching side is
            // already bounded by the outer box.
            sides += (inner.low[d] > outer.low[d]) + (inner.high[d] < outer.high[d]);
        }
        int count = -1;
        ZELorthHalfSpace *bounds = nullptr;
        zelBox2Bnds(inner, outer, dim, count, bounds);
        // Must hold before the loop below, which indexes bounds by the same comparisons and would
        // otherwise run past the array.
        ASSERT_EQ(count, sides);
        ASSERT_NE(bounds, nullptr);
        // Follows the expected order of the array: dimensions ascending, and within one the low
        // side (+1, keep what is above) before the high side (-1, keep what is below).
        int j = 0;
        for (int d = 0; d < dim; d++) {
            if (inner.low[d] > outer.low[d]) {
                EXPECT_EQ(bounds[j].cutDim, d);
                EXPECT_EQ(bounds[j].cutVal, inner.low[d]);
                EXPECT_EQ(bounds[j].side, +1);
                j++;
            }
            if (inner.high[d] < outer.high[d]) {
                EXPECT_EQ(bounds[j].cutDim, d);
                EXPECT_EQ(bounds[j].cutVal, inner.high[d]);
                EXPECT_EQ(bounds[j].side, -1);
                j++;
            }
        }
        // Sides without a half-space can only be recovered from the outer box, so the comparison
        // below covers touching sides as well.
        zelBnds2Box(outer, dim, count, bounds, back);
        for (int d = 0; d < dim; d++) {
            EXPECT_EQ(back.low[d], inner.low[d]);
            EXPECT_EQ(back.high[d], inner.high[d]);
        }
        // The array passes to the caller, who frees it with delete[], also when the count is 0.
        delete[] bounds;
    }
}

TEST(PointSets, BoxAndHalfSpacesExamples) {
    // Dimension 0 narrows 0..3 to 1..2 and yields both half-spaces; dimension 1 is 0..5 in both
    // boxes and yields none.
    double ol[2] = {0, 0}, oh[2] = {3, 5}, il[2] = {1, 0}, ih[2] = {2, 5};
    ZELorthRect outer(2, ol, oh), inner(2, il, ih), back(2);
    int count;
    ZELorthHalfSpace *bounds;
    zelBox2Bnds(inner, outer, 2, count, bounds);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(bounds[0].cutDim, 0);
    EXPECT_EQ(bounds[0].cutVal, 1);
    EXPECT_EQ(bounds[0].side, +1);
    EXPECT_EQ(bounds[1].cutDim, 0);
    EXPECT_EQ(bounds[1].cutVal, 2);
    EXPECT_EQ(bounds[1].side, -1);
    zelBnds2Box(outer, 2, count, bounds, back);
    EXPECT_EQ(back.low[0], 1);
    EXPECT_EQ(back.high[0], 2);
    EXPECT_EQ(back.low[1], 0);
    EXPECT_EQ(back.high[1], 5);
    delete[] bounds;

    zelBox2Bnds(outer, outer, 2, count, bounds);  // itself: no half-space, still an array to free
    EXPECT_EQ(count, 0);
    EXPECT_NE(bounds, nullptr);
    delete[] bounds;
    zelBox2Bnds(outer, outer, 0, count, bounds);
    EXPECT_EQ(count, 0);
    delete[] bounds;
}

TEST(PointSets, OutsideTheGuaranteesNothingIsReadBeyondTheIndexArray) {
    // Index arrays of exactly n entries (none for n = 0): a sanitizer build
    // reports any read past them. Results left unwritten keep their values.
    PointSet ps(3, 2);
    for (int i = 0; i < 3; i++) {
        ps[i][0] = 3 - i;
        ps[i][1] = i;
    }
    // An array of length zero has a valid, non-null address but no element that may be read.
    std::unique_ptr<ZELidx[]> none(new ZELidx[0]);
    // No coordinate of the set equals -7, so finding it afterwards shows that an empty set leaves
    // the results unwritten.
    double mn = -7, mx = -7;
    EXPECT_EQ(zelSpread(ps.pts(), none.get(), 0, 0), 0);
    zelMinMax(ps.pts(), none.get(), 0, 0, mn, mx);
    EXPECT_EQ(mn, -7);
    EXPECT_EQ(mx, -7);
    EXPECT_EQ(zelMaxSpread(ps.pts(), none.get(), 0, 2), 0);
    ZELorthRect box(2);
    box.low[0] = -7;
    zelEnclRect(ps.pts(), none.get(), 0, 2, box);
    zelEnclCube(ps.pts(), none.get(), 0, 2, box);
    EXPECT_EQ(box.low[0], -7);
    // Unlike the extremes above, the counts are written for an empty set too: each must go from -1
    // to 0.
    int below = -1, notAbove = -1, inCount = -1;
    zelPlaneSplit(ps.pts(), none.get(), 0, 0, 1.5, below, notAbove);
    EXPECT_EQ(below, 0);
    EXPECT_EQ(notAbove, 0);
    EXPECT_EQ(zelSplitBalance(ps.pts(), none.get(), 0, 0, 1.5), 0);
    zelBoxSplit(ps.pts(), none.get(), 0, 2, box, inCount);
    EXPECT_EQ(inCount, 0);

    // For three points the regular counts are 1 and 2. Here 0 and 3 leave one side empty, while -1
    // and 4 lie beyond the array. Only the permutation is checked; what becomes of cutVal is left
    // open.
    for (int lowCount : {0, 3, -1, 4}) {
        SCOPED_TRACE(::testing::Message() << "n 3 lowCount " << lowCount);
        std::unique_ptr<ZELidx[]> idx(new ZELidx[3]{0, 1, 2});
        ZELcoord cutVal = -7;
        zelMedianSplit(ps.pts(), idx.get(), 3, 0, cutVal, lowCount);
        std::vector<ZELidx> s(idx.get(), idx.get() + 3);
        std::sort(s.begin(), s.end());
        EXPECT_EQ(s, (std::vector<ZELidx>{0, 1, 2}));
    }
    // With a single point no count leaves both sides filled, so 0 and 1 are both outside the
    // guarantee. The entry holds 1 rather than 0, so an overwrite with zero would show.
    std::unique_ptr<ZELidx[]> one(new ZELidx[1]{1});
    ZELcoord cutVal = -7;
    zelMedianSplit(ps.pts(), one.get(), 1, 0, cutVal, 0);
    zelMedianSplit(ps.pts(), one.get(), 1, 0, cutVal, 1);
    EXPECT_EQ(one[0], 1);
}

}  // namespace
