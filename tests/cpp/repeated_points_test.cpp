// The drivers search only the first of the rows that share their
// coordinates bit for bit; every other such row must be found, and no row
// that differs in any bit (0.0 against -0.0 included) may be taken for one.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "search/repeated_points.h"
#include "test_support.h"

using testsupport::PointSet;
using testsupport::Shape;

namespace {

// Position by position, the first earlier-or-same position with the same bits.
std::vector<int> firstByScan(const PointSet &ps, const std::vector<ZELidx> &order) {
    const std::size_t bytes = static_cast<std::size_t>(ps.dim()) * sizeof(double);
    std::vector<int> first(order.size());
    for (std::size_t i = 0; i < order.size(); i++) {
        std::size_t j = 0;
        while (std::memcmp(ps[order[j]], ps[order[i]], bytes) != 0) j++;
        first[i] = static_cast<int>(j);
    }
    return first;
}

}  // namespace

TEST(RepeatedPoints, FindsExactlyTheRowsThatRepeatAnEarlierOne) {
    struct Case {
        Shape shape;
        int n, dim;
    } cases[] = {{Shape::IntegerGrid, 700, 1}, {Shape::IntegerGrid, 900, 3}, {Shape::IntegerGrid, 600, 6},
                 {Shape::Uniform, 800, 3}};
    std::uint32_t seed = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << testsupport::shapeName(c.shape) << " seed " << seed << " n " << c.n
                                          << " dim " << c.dim);
        PointSet ps(c.n, c.dim);
        testsupport::fill(ps, c.shape, seed++);
        // Values equal under == but not in their bits, and NaNs of one
        // pattern (uniform data stays without repeats).
        if (c.shape == Shape::IntegerGrid) {
            ps[1][0] = 0.0;
            ps[2][0] = -0.0;
            ps[3][0] = std::numeric_limits<double>::quiet_NaN();
            ps[4][0] = std::numeric_limits<double>::quiet_NaN();
            for (int d = 1; d < c.dim; d++) ps[1][d] = ps[2][d] = ps[3][d] = ps[4][d] = 0.5;
        }
        // A scrambled order, as the tree's leaf order is.
        std::vector<ZELidx> order(c.n);
        for (int i = 0; i < c.n; i++) order[i] = static_cast<ZELidx>((static_cast<long long>(i) * 37) % c.n);
        const std::vector<int> first = firstByScan(ps, order);

        for (bool identity : {false, true}) {
            std::vector<ZELidx> given = order;
            if (identity)
                for (int i = 0; i < c.n; i++) given[i] = i;
            const std::vector<int> want = identity ? firstByScan(ps, given) : first;
            std::vector<ZELidx> wantFirsts;
            std::vector<std::pair<ZELidx, ZELidx>> wantCopies;
            for (int i = 0; i < c.n; i++) {
                if (want[i] == i)
                    wantFirsts.push_back(given[i]);
                else
                    wantCopies.emplace_back(given[i], given[want[i]]);
            }
            if (wantCopies.empty()) wantFirsts.clear();
            const zel_repeats::Repeats got =
                zel_repeats::findRepeats(ps.pts(), identity ? nullptr : order.data(), c.n, c.dim);
            EXPECT_EQ(got.firsts, wantFirsts) << (identity ? "identity order" : "scrambled order");
            EXPECT_EQ(got.copies, wantCopies) << (identity ? "identity order" : "scrambled order");
            if (c.shape == Shape::IntegerGrid) {
                EXPECT_FALSE(got.copies.empty());
            }
        }
    }
}

// Large enough to be shared out over threads: the same answer as on one,
// which the scan above checks, for data with many repeats, with none, and
// with one repeat pair at each end of the order.
TEST(RepeatedPoints, ThreadsFindWhatOneThreadFinds) {
    struct Case {
        Shape shape;
        int n, dim;
    } cases[] = {{Shape::IntegerGrid, 60000, 2}, {Shape::IntegerGrid, 50000, 3}, {Shape::Uniform, 70000, 3}};
    std::uint32_t seed = 11;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << testsupport::shapeName(c.shape) << " seed " << seed << " n " << c.n
                                          << " dim " << c.dim);
        PointSet ps(c.n, c.dim);
        testsupport::fill(ps, c.shape, seed++);
        std::vector<ZELidx> order(c.n);
        for (int i = 0; i < c.n; i++) order[i] = static_cast<ZELidx>((static_cast<long long>(i) * 7919) % c.n);
        for (int variant = 0; variant < 2; variant++) {
            if (variant == 1) {
                // One repeat, of the first point by the last.
                for (int d = 0; d < c.dim; d++) ps[order[c.n - 1]][d] = ps[order[0]][d];
            }
            const zel_repeats::Repeats one = zel_repeats::findRepeats(ps.pts(), order.data(), c.n, c.dim, 1);
            for (int threads : {2, 5}) {
                const zel_repeats::Repeats many = zel_repeats::findRepeats(ps.pts(), order.data(), c.n, c.dim, threads);
                EXPECT_EQ(many.firsts, one.firsts) << threads << " threads, variant " << variant;
                EXPECT_EQ(many.copies, one.copies) << threads << " threads, variant " << variant;
            }
            EXPECT_EQ(one.copies.empty(), c.shape == Shape::Uniform && variant == 0);
        }
    }
}
