// The five splitting rules: the worked examples as one table, and on
// generated subsets the common contract plus a cross-check of every cut
// against a direct transcription of the rules' steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "test_support.h"

namespace {

// A splitting procedure with the name that failure traces print for it.
struct Rule {
    const char *name;
    ZELsplitProc proc;
};
// The order must match kRefs: the generated test pairs the two arrays by index and loops over
// exactly five entries.
const Rule kRules[] = {{"kd_split", kd_split},
                       {"midpt_split", midpt_split},
                       {"fair_split", fair_split},
                       {"sl_midpt_split", sl_midpt_split},
                       {"sl_fair_split", sl_fair_split}};

// Points, index array (identity) and cell of one call.
class Subset {
public:
    // The index vector starts as the identity because the rules permute it in place, so each call
    // under test needs a fresh Subset.
    Subset(const std::vector<std::vector<double>> &pts, const std::vector<double> &low,
           const std::vector<double> &high)
        : n_(static_cast<int>(pts.size())), dim_(static_cast<int>(low.size())), pa_(zelAllocPts(n_, dim_)),
          idx_(n_), cell_(dim_) {
        for (int i = 0; i < n_; i++) {
            for (int d = 0; d < dim_; d++) pa_[i][d] = pts[i][d];
            idx_[i] = i;
        }
        for (int d = 0; d < dim_; d++) {
            cell_.low[d] = low[d];
            cell_.high[d] = high[d];
        }
    }
    // The destructor frees pa_, so a copy sharing the pointer would free it twice; hence the
    // deleted copy operations.
    ~Subset() { zelDeallocPts(pa_); }
    Subset(const Subset &) = delete;
    Subset &operator=(const Subset &) = delete;

    int n_, dim_;  // before pa_, which is made from them
    ZELpointArray pa_;
    std::vector<ZELidx> idx_;
    ZELorthRect cell_;
};

// The examples give only the values v: two coordinates, v first, the second
// 3 for every point (no spread), in the cell [0, 6] x [0, 6] unless stated.
std::vector<std::vector<double>> onV(std::initializer_list<double> v) {
    std::vector<std::vector<double>> pts;
    for (double x : v) pts.push_back({x, 3});
    return pts;
}

// One row of the table: the input of a call and the three outputs expected. cutVal is compared
// exactly, so an expected value that is not a round number has to be written with arithmetic that
// gives the same double.
struct Example {
    const char *what;
    ZELsplitProc proc;
    std::vector<double> low, high;
    std::vector<std::vector<double>> pts;
    int cutDim;
    double cutVal;
    int lowCount;
};

TEST(SplitRules, WorkedExamples) {
    const std::vector<double> lo6 = {0, 0}, hi6 = {6, 6}, hi10x6 = {10, 6}, hi10 = {10, 10};
    // A third of the side 10, computed rather than typed in decimals so that it equals the cut the
    // fair rules derive from a neighbouring side of 10.
    const double third = 10.0 / 3.0;
    const Example examples[] = {
        {"median of two points", kd_split, lo6, hi6, {{1, 0}, {4, 1}}, 0, 2.5, 1},
        {"midpoint, two points on the cut", midpt_split, lo6, hi10x6, onV({0, 5, 5, 10}), 0, 5, 2},
        {"midpoint, empty high side", midpt_split, lo6, hi10x6, onV({1, 2, 3}), 0, 5, 3},
        {"sliding midpoint slides down", sl_midpt_split, lo6, hi10x6, onV({1, 2, 3}), 0, 3, 2},
        {"sliding midpoint slides up", sl_midpt_split, lo6, hi10x6, onV({6, 7}), 0, 6, 1},
        {"midpoint, both long, larger spread", midpt_split, lo6, hi10, {{1, 1}, {2, 5}, {3, 9}}, 1, 5, 1},
        {"midpoint, both long, equal spread", midpt_split, lo6, hi10, {{1, 1}, {3, 3}}, 0, 5, 2},
        {"midpoint, 9.98 is not long", midpt_split, lo6, {10, 9.98}, {{4, 1}, {5, 9}}, 0, 5, 1},
        {"sliding midpoint, 9.98 is not long", sl_midpt_split, lo6, {10, 9.98}, {{4, 1}, {5, 9}}, 0, 5, 1},
        {"fair, 2 x 9 / 6 = 3 is eligible", fair_split, lo6, {9, 6}, {{4, 0.5}, {4.5, 5.5}}, 1, 3, 1},
        {"fair, 5.9 is not eligible", fair_split, lo6, {9, 5.9}, {{4, 0.5}, {4.5, 5.5}}, 0, 4.25, 1},
        {"fair at loCut", fair_split, lo6, hi6, onV({0.5, 1, 1.5, 5}), 0, 2, 3},
        {"fair at the median", fair_split, lo6, hi6, onV({1, 2.5, 3.5, 5}), 0, 3, 2},
        {"fair at hiCut", fair_split, lo6, hi6, onV({3, 4.5, 5, 5.5}), 0, 4, 1},
        {"sliding fair slides down to the highest point", sl_fair_split, lo6, hi6, onV({0.5, 1, 1.5, 1.8}), 0,
         1.8, 3},
        {"sliding fair slides up to the lowest point", sl_fair_split, lo6, hi6, onV({4.5, 5, 5.5, 6}), 0, 4.5, 1},
        {"sliding fair at loCut", sl_fair_split, lo6, hi6, onV({0.5, 1, 1.5, 5}), 0, 2, 3},
        {"sliding fair in one dimension, on the high face", sl_fair_split, {0}, {1}, {{0}, {1}, {1}}, 0, 1, 3},
        {"fair, no eligible spread: dimension 0 at its face", fair_split, {0, -5}, {third, 5},
         {{0, 0}, {1, 0}, {2, 0}}, 0, third, 3},
        {"sliding fair, no eligible spread: slides to 2", sl_fair_split, {0, -5}, {third, 5},
         {{0, 0}, {1, 0}, {2, 0}}, 0, 2, 2},
        // Equal spreads go to the lowest dimension in every rule.
        {"tie, kd", kd_split, lo6, hi10, {{1, 1}, {3, 3}}, 0, 2, 1},
        {"tie, midpoint", midpt_split, lo6, hi10, {{1, 1}, {3, 3}}, 0, 5, 2},
        {"tie, sliding midpoint", sl_midpt_split, lo6, hi10, {{1, 1}, {3, 3}}, 0, 3, 1},
        {"tie, fair", fair_split, lo6, hi10, {{1, 1}, {3, 3}}, 0, third, 2},
        {"tie, sliding fair", sl_fair_split, lo6, hi10, {{1, 1}, {3, 3}}, 0, 3, 1},
    };
    for (const Example &e : examples) {
        SCOPED_TRACE(e.what);
        Subset s(e.pts, e.low, e.high);
        // No row expects -1 for any of the three outputs, so a rule that leaves one unset fails.
        int cutDim = -1, lowCount = -1;
        ZELcoord cutVal = -1;
        e.proc(s.pa_, s.idx_.data(), s.cell_, s.n_, s.dim_, cutDim, cutVal, lowCount);
        EXPECT_EQ(cutDim, e.cutDim);
        EXPECT_EQ(cutVal, e.cutVal);
        EXPECT_EQ(lowCount, e.lowCount);
    }
}

// --- The rules' steps, transcribed on plain value arrays --------------------

struct Cut {
    int cutDim;
    double cutVal;
    int lowCount;
};

// The input of one call in plain vectors. Its helpers rescan the points each time and never
// reorder them, so a reference result cannot depend on how a rule permuted its own index array.
struct Call {
    std::vector<std::vector<double>> pts;
    std::vector<double> low, high;
    int n() const { return static_cast<int>(pts.size()); }
    int dim() const { return static_cast<int>(low.size()); }
    double side(int d) const { return high[d] - low[d]; }
    std::vector<double> values(int d) const {
        std::vector<double> v;
        for (const auto &p : pts) v.push_back(p[d]);
        return v;
    }
    double spread(int d) const {
        const std::vector<double> v = values(d);
        return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
    }
    // Strictly below, while countNotAbove includes points on the cut; the difference is the number
    // of points that may go to either side. For {0, 5, 5, 10} and a cut at 5 the two counts are 1
    // and 3.
    int countBelow(int d, double c) const {
        int k = 0;
        for (const auto &p : pts) k += p[d] < c;
        return k;
    }
    int countNotAbove(int d, double c) const {
        int k = 0;
        for (const auto &p : pts) k += p[d] <= c;
        return k;
    }
    // The mean of the two sorted values on either side of position n/2, for odd n too, so that n/2
    // points fit on the low side. It needs at least two points, as n = 1 would index before the
    // start. {1, 2.5, 3.5, 5} gives 3.
    double median(int d) const {
        std::vector<double> v = values(d);
        std::sort(v.begin(), v.end());
        return (v[n() / 2 - 1] + v[n() / 2]) * 0.5;
    }
    double longest() const {
        double l = side(0);
        for (int d = 1; d < dim(); d++)
            if (side(d) > l) l = side(d);
        return l;
    }
};

// The low count closest to n/2 that the points on the cut allow: those below must go low and those
// above must go high. {0, 5, 5, 10} cut at 5 has 1 below and 3 not above, so 2 is possible; {1, 2,
// 3} cut at 5 has all 3 below, so 3 is returned.
int balanced(int n, int below, int notAbove) {
    if (below > n / 2) return below;
    if (notAbove < n / 2) return notAbove;
    return n / 2;
}

Cut refKd(const Call &c) {
    int cutDim = 0;
    // Starting at 0 with a strict comparison sends ties to the lowest dimension, and leaves
    // dimension 0 when all points coincide.
    double best = 0;
    for (int d = 0; d < c.dim(); d++)
        if (c.spread(d) > best) {
            best = c.spread(d);
            cutDim = d;
        }
    return {cutDim, c.median(cutDim), c.n() / 2};
}

// Picks the largest spread among the sides within 0.1% of the longest. With a longest side of 10
// the threshold is 9.99, so a side of 9.98 is left out however wide its points are spread.
int refMidpointDim(const Call &c) {
    const double threshold = 0.999 * c.longest();
    // Below any spread, so that a long side on which the points have no spread is still chosen;
    // starting at 0 could leave the result at a short dimension 0.
    double best = -1.0;
    int cutDim = 0;
    for (int d = 0; d < c.dim(); d++)
        if (c.side(d) >= threshold && c.spread(d) > best) {
            best = c.spread(d);
            cutDim = d;
        }
    return cutDim;
}

// Cuts at the middle of the cell wherever the points are, so one side may stay empty.
Cut refMidpt(const Call &c) {
    const int d = refMidpointDim(c);
    const double cv = (c.low[d] + c.high[d]) * 0.5;
    return {d, cv, balanced(c.n(), c.countBelow(d, cv), c.countNotAbove(d, cv))};
}

Cut refSlMidpt(const Call &c) {
    const int d = refMidpointDim(c);
    const double ideal = (c.low[d] + c.high[d]) * 0.5;
    const std::vector<double> v = c.values(d);
    const double mn = *std::min_element(v.begin(), v.end()), mx = *std::max_element(v.begin(), v.end());
    // All points lie above the middle, so the cut moves up to the lowest one, which alone goes
    // low: {6, 7} in [0, 10] is cut at 6 with a low count of 1. The next line mirrors this for the
    // highest point. With two or more points neither side ends up empty.
    if (mn > ideal) return {d, mn, 1};
    if (mx < ideal) return {d, mx, c.n() - 1};
    return {d, ideal, balanced(c.n(), c.countBelow(d, ideal), c.countNotAbove(d, ideal))};
}

// Chooses the cut dimension and the range of cuts shared by both fair rules. If no eligible side
// has any spread, dimension 0 is used even when it is not eligible itself.
void refFairRange(const Call &c, int &cutDim, double &loCut, double &hiCut) {
    const double longest = c.longest();
    cutDim = 0;
    double best = 0;
    for (int d = 0; d < c.dim(); d++)
        if (c.side(d) > 0 && (2 * longest) / c.side(d) <= 3.0 && c.spread(d) > best) {
            best = c.spread(d);
            cutDim = d;
        }
    double other = 0;
    for (int d = 0; d < c.dim(); d++)
        if (d != cutDim && c.side(d) > other) other = c.side(d);
    // Each part keeps at least a third of the longest other side: a 6 x 6 cell gives the range 2
    // to 4. In one dimension other is 0 and the range is the whole cell. For an ineligible
    // dimension 0 the range can be reversed: sides 10/3 and 10 give loCut 10/3 and hiCut 0.
    const double small = other / 3.0;
    loCut = c.low[cutDim] + small;
    hiCut = c.high[cutDim] - small;
}

Cut refFair(const Call &c) {
    int d;
    double loCut, hiCut;
    refFairRange(c, d, loCut, hiCut);
    const int n = c.n();
    // At least half the points lie below loCut, so the median would be too low or at the limit:
    // {0.5, 1, 1.5, 5} with loCut 2 puts 3 points low. This test comes first, which decides the
    // result when the range is reversed.
    if (c.countBelow(d, loCut) - n / 2 >= 0) return {d, loCut, c.countBelow(d, loCut)};
    // Points exactly on hiCut are counted low, whereas those on loCut stay high. {3, 4.5, 5, 5.5}
    // with hiCut 4 puts 1 point low.
    if (c.countBelow(d, hiCut) - n / 2 <= 0) return {d, hiCut, c.countNotAbove(d, hiCut)};
    // Here fewer than n/2 points are below loCut and more than n/2 below hiCut, so the median lies
    // within the range.
    return {d, c.median(d), n / 2};
}

Cut refSlFair(const Call &c) {
    int d;
    double loCut, hiCut;
    refFairRange(c, d, loCut, hiCut);
    const int n = c.n();
    const std::vector<double> v = c.values(d);
    const double mn = *std::min_element(v.begin(), v.end()), mx = *std::max_element(v.begin(), v.end());
    if (c.countBelow(d, loCut) - n / 2 >= 0)
        return mx > loCut ? Cut{d, loCut, c.countBelow(d, loCut)} : Cut{d, mx, n - 1};
    if (c.countBelow(d, hiCut) - n / 2 <= 0)
        return mn < hiCut ? Cut{d, hiCut, c.countNotAbove(d, hiCut)} : Cut{d, mn, 1};
    return {d, c.median(d), n / 2};
}

// Same order as kRules, with fair before sliding midpoint.
Cut (*const kRefs[])(const Call &) = {refKd, refMidpt, refFair, refSlMidpt, refSlFair};

// Subsets with ties (values on a coarse grid), with constant dimensions,
// and cells that are the tight box, a wider box, or flat along some sides.
Call generate(std::mt19937 &gen, int n, int dim, int flavour) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Call c;
    c.pts.assign(n, std::vector<double>(dim));
    for (auto &p : c.pts)
        for (int d = 0; d < dim; d++) {
            switch (flavour) {
                case 0: p[d] = unit(gen); break;
                case 1: p[d] = static_cast<double>(gen() % 4); break;  // ties and duplicates
                default: p[d] = d % 2 ? 0.5 : 10 * unit(gen); break;   // flat odd dimensions
            }
        }
    c.low.resize(dim);
    c.high.resize(dim);
    for (int d = 0; d < dim; d++) {
        // The cell starts as the tight box and each face moves outward by up to 3 about half the
        // time, so it always contains the points. A constant dimension whose faces both stay put
        // gives a flat side.
        const std::vector<double> v = c.values(d);
        c.low[d] = *std::min_element(v.begin(), v.end());
        c.high[d] = *std::max_element(v.begin(), v.end());
        if (gen() % 2) c.low[d] -= 3 * unit(gen);
        if (gen() % 2) c.high[d] += 3 * unit(gen);
    }
    return c;
}

TEST(SplitRules, ContractAndStepsOnGeneratedSubsets) {
    // One generator feeds all rounds in sequence, so adding, removing or reordering a draw or a
    // loop value changes every later case.
    std::mt19937 gen(2024);
    const int sizes[] = {2, 3, 4, 5, 17, 64};
    const int dims[] = {1, 2, 3, 7};
    int round = 0;
    for (int n : sizes)
        for (int dim : dims)
            for (int flavour = 0; flavour < 3; flavour++)
                for (int rep = 0; rep < 4; rep++, round++) {
                    const Call call = generate(gen, n, dim, flavour);
                    for (int r = 0; r < 5; r++) {
                        SCOPED_TRACE(::testing::Message() << "seed 2024 round " << round << " n " << n << " dim "
                                                          << dim << " flavour " << flavour << " rule "
                                                          << kRules[r].name);
                        Subset s(call.pts, call.low, call.high);
                        const int sentinel = 12345;
                        // Appended before data() is taken, since growing the vector may move its
                        // storage; the rule is still told n.
                        s.idx_.push_back(sentinel);  // the entry after the subset must stay untouched
                        int cutDim = -1, lowCount = -1;
                        ZELcoord cutVal = 0;
                        kRules[r].proc(s.pa_, s.idx_.data(), s.cell_, n, dim, cutDim, cutVal, lowCount);

                        // Fatal checks, because cutDim is used as an index below.
                        ASSERT_TRUE(cutDim >= 0 && cutDim < dim) << cutDim;
                        ASSERT_TRUE(lowCount >= 0 && lowCount <= n) << lowCount;
                        EXPECT_EQ(s.idx_[n], sentinel);
                        std::vector<ZELidx> sorted(s.idx_.begin(), s.idx_.begin() + n);
                        std::sort(sorted.begin(), sorted.end());
                        // Also fatal: the entries index the point array next, and a bad one would
                        // read outside it.
                        for (int i = 0; i < n; i++) ASSERT_EQ(sorted[i], i) << "not a permutation";
                        for (int i = 0; i < n; i++) {
                            const double v = s.pa_[s.idx_[i]][cutDim];
                            // Both comparisons admit equality, as points on the cut may go to
                            // either side.
                            if (i < lowCount)
                                EXPECT_LE(v, cutVal) << "entry " << i;
                            else
                                EXPECT_GE(v, cutVal) << "entry " << i;
                        }
                        for (int d = 0; d < dim; d++) {
                            EXPECT_EQ(s.cell_.low[d], call.low[d]);
                            EXPECT_EQ(s.cell_.high[d], call.high[d]);
                        }
                        for (int i = 0; i < n; i++)
                            for (int d = 0; d < dim; d++) ASSERT_EQ(s.pa_[i][d], call.pts[i][d]);
                        if (kRules[r].proc == kd_split || kRules[r].proc == sl_midpt_split) {
                            EXPECT_TRUE(lowCount >= 1 && lowCount <= n - 1) << lowCount;
                        }
                        // Only the low side is guaranteed a point here; a cut on the high face can
                        // take all n low.
                        if (kRules[r].proc == sl_fair_split) {
                            EXPECT_GE(lowCount, 1);
                        }

                        const Cut want = kRefs[r](call);
                        EXPECT_EQ(cutDim, want.cutDim);
                        // Exact equality on doubles: the references must keep the same order of
                        // operations as the rules, since an algebraically equal rewrite can differ
                        // in the last bit.
                        EXPECT_EQ(cutVal, want.cutVal);
                        EXPECT_EQ(lowCount, want.lowCount);
                    }
                }
}

TEST(SplitRules, MedianRuleIgnoresTheCell) {
    std::mt19937 gen(77);
    const Call call = generate(gen, 33, 3, 0);
    Subset tight(call.pts, call.low, call.high);
    // The points lie in [0, 1), outside this cell in dimensions 0 and 1, and its third side is
    // flat.
    Subset odd(call.pts, {-100, 5, 0}, {-99, 6, 0});  // a cell unrelated to the points
    int d1, d2, l1, l2;
    ZELcoord v1, v2;
    kd_split(tight.pa_, tight.idx_.data(), tight.cell_, 33, 3, d1, v1, l1);
    kd_split(odd.pa_, odd.idx_.data(), odd.cell_, 33, 3, d2, v2, l2);
    EXPECT_EQ(d1, d2);
    EXPECT_EQ(v1, v2);
    EXPECT_EQ(l1, l2);
    // The whole index order is compared, so the partitioning too must be independent of the cell,
    // not just the cut.
    EXPECT_EQ(tight.idx_, odd.idx_);
}

}  // namespace
