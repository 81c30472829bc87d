// Construction guards its recursion against cuts that make no progress.
// Those guards must never fire where the rules make progress by themselves:
// there the tree has to be exactly the one the plain recursion gives
// (tree_sweep.h), on points in general position and on data full of
// duplicates alike.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "test_support.h"
#include "tree_checker.h"
#include "tree_sweep.h"

using testsupport::PlainTree;
using testsupport::PointSet;
using testsupport::Shape;

namespace {

struct Case {
    Shape shape;
    int n, dim;
    ZELsplitRule rule;
};

// Duplicates included: the median and the sliding midpoint always give both
// sides points, and the midpoint cuts these sets without meeting a
// coincident set it cannot separate, so no fallback is ever taken.
TEST(ReferenceBuild, KdTreesAreThePlainRecursionsTrees) {
    const Case cases[] = {
        {Shape::Uniform, 3000, 3, SPLIT_SL_MIDPT},   {Shape::IntegerGrid, 2000, 3, SPLIT_SL_MIDPT},
        {Shape::IntegerGrid, 500, 1, SPLIT_DEFAULT}, {Shape::Clustered, 3000, 4, SPLIT_DEFAULT},
        {Shape::IntegerGrid, 2000, 2, SPLIT_KD},     {Shape::Clustered, 2000, 3, SPLIT_KD},
        {Shape::Uniform, 2000, 5, SPLIT_MIDPT},      {Shape::Clustered, 2000, 2, SPLIT_MIDPT},
    };
    std::uint32_t seed = 101;
    for (const Case &c : cases) {
        for (int bsp : {1, 4}) {
            SCOPED_TRACE(::testing::Message() << testsupport::shapeName(c.shape) << " seed " << seed << " n " << c.n
                                              << " dim " << c.dim << " rule " << c.rule << " bucket " << bsp);
            PointSet ps(c.n, c.dim);
            testsupport::fill(ps, c.shape, seed);
            ZELkd_tree built(ps.pts(), c.n, c.dim, bsp, c.rule);
            PlainTree plain(ps.pts(), c.n, c.dim, bsp, testsupport::procOf(c.rule), false, SHRINK_NONE);
            ASSERT_TRUE(plain.ended) << plain.why;
            EXPECT_EQ(plain.fallbacks, 0);
            EXPECT_EQ(testsupport::compareTrees(built, plain.tree), "");
        }
        seed++;
    }
}

TEST(ReferenceBuild, BdTreesAreThePlainRecursionsTrees) {
    const Case cases[] = {
        {Shape::Clustered, 3000, 3, SPLIT_SL_MIDPT},
        {Shape::Uniform, 2000, 2, SPLIT_SL_MIDPT},
        {Shape::Clustered, 2000, 4, SPLIT_KD},
    };
    std::uint32_t seed = 201;
    for (const Case &c : cases) {
        for (ZELshrinkRule rule : {SHRINK_SIMPLE, SHRINK_CENTROID}) {
            for (int bsp : {1, 5}) {
                SCOPED_TRACE(::testing::Message() << testsupport::shapeName(c.shape) << " seed " << seed << " n "
                                                  << c.n << " dim " << c.dim << " split " << c.rule << " shrink "
                                                  << rule << " bucket " << bsp);
                PointSet ps(c.n, c.dim);
                testsupport::fill(ps, c.shape, seed);
                ZELbd_tree built(ps.pts(), c.n, c.dim, bsp, c.rule, rule);
                PlainTree plain(ps.pts(), c.n, c.dim, bsp, testsupport::procOf(c.rule), true, rule);
                ASSERT_TRUE(plain.ended) << plain.why;
                EXPECT_EQ(plain.fallbacks, 0);
                EXPECT_EQ(testsupport::compareTrees(built, plain.tree), "");
            }
        }
        seed++;
    }
}

// Data with heavy duplication.
enum class Dup {
    Grid,              // every coordinate one of 0 .. 4: the box is [0, 4], where midpoints land on points
    Runs,              // copies of a few uniform points: coincident sets of ten on average
    Coincident,        // every point the same
    CoincidentInGrid,  // a grid with a third of its points at (1, ..., 1)
    DyadicPairs,       // multiples of 1/64 in [0, 16], about every other point twice
};

const char *dupName(Dup d) {
    switch (d) {
        case Dup::Grid: return "grid";
        case Dup::Runs: return "runs";
        case Dup::Coincident: return "coincident";
        case Dup::CoincidentInGrid: return "coincident-in-grid";
        case Dup::DyadicPairs: return "dyadic-pairs";
    }
    return "?";
}

void fillDuplicated(PointSet &ps, Dup shape, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int n = ps.n(), dim = ps.dim();
    std::vector<std::vector<double>> pool(n / 10 + 2, std::vector<double>(dim));
    for (auto &p : pool)
        for (double &x : p) x = unit(gen);
    for (int i = 0; i < n; i++) {
        const std::vector<double> &base = pool[gen() % pool.size()];
        const bool copy = i > 1 && i % 2 == 1 && gen() % 2 == 0;
        for (int d = 0; d < dim; d++) {
            double &x = ps[i][d];
            switch (shape) {
                case Dup::Grid: x = gen() % 5; break;
                case Dup::Runs: x = base[d]; break;
                case Dup::Coincident: x = d % 2 == 0 ? 0.25 : -3.0; break;
                case Dup::CoincidentInGrid: x = i < n / 3 ? 1.0 : gen() % 5; break;
                case Dup::DyadicPairs: x = i == 0 ? 0.0 : i == 1 ? 16.0 : copy ? ps[i - 1][d] : (gen() % 1025) / 64.0;
            }
        }
    }
}

struct DupCase {
    Dup shape;
    int n, dim;
};

// Every split rule as a kd-tree and as a bd-tree under both shrinking rules,
// buckets 1 to 5, on duplicated data in 1 to 20 dimensions: wherever the plain
// recursion ends within the library's bounds the trees are the same. Each
// split rule and tree kind must meet such data, and on all-coincident sets
// the plain recursion always ends.
TEST(ReferenceBuild, DuplicatedDataGivesThePlainRecursionsTrees) {
    const DupCase cases[] = {
        {Dup::Grid, 300, 1},          {Dup::Grid, 200, 2},          {Dup::Grid, 200, 3},
        {Dup::Grid, 150, 8},          {Dup::Grid, 120, 20},         {Dup::Runs, 44, 1},
        {Dup::Runs, 200, 1},          {Dup::Runs, 200, 3},          {Dup::Runs, 150, 5},
        {Dup::Runs, 100, 20},         {Dup::Coincident, 60, 1},     {Dup::Coincident, 300, 3},
        {Dup::Coincident, 100, 20},   {Dup::CoincidentInGrid, 200, 2}, {Dup::CoincidentInGrid, 120, 13},
        {Dup::DyadicPairs, 120, 1},   {Dup::DyadicPairs, 200, 2},   {Dup::DyadicPairs, 150, 4},
        {Dup::DyadicPairs, 100, 20},
    };
    struct Tally {
        int compared = 0, skipped = 0;
    };
    std::map<std::string, Tally> tally;  // by split rule and tree kind
    std::map<std::string, int> reasons;
    std::uint32_t seed = 301;
    for (const DupCase &c : cases) {
        PointSet ps(c.n, c.dim);
        fillDuplicated(ps, c.shape, seed);
        for (ZELsplitRule split : testsupport::kFiveSplits) {
            const testsupport::Build kinds[] = {
                {split, false, SHRINK_NONE, 0}, {split, true, SHRINK_SIMPLE, 0}, {split, true, SHRINK_CENTROID, 0}};
            for (testsupport::Build b : kinds) {
                for (b.bucket = 1; b.bucket <= 5; b.bucket++) {
                    SCOPED_TRACE(::testing::Message() << dupName(c.shape) << " seed " << seed << " n " << c.n
                                                      << " dim " << c.dim << " " << testsupport::buildName(b));
                    std::unique_ptr<ZELkd_tree> built(testsupport::makeTree(b, ps.pts(), c.n, c.dim));
                    PlainTree plain(ps.pts(), c.n, c.dim, b.bucket, testsupport::procOf(split), b.bd, b.shrink);
                    Tally &t = tally[testsupport::buildName({split, b.bd, b.shrink, 0})];
                    if (c.shape == Dup::Coincident) {
                        EXPECT_TRUE(plain.ended) << plain.why;
                    }
                    if (!plain.ended) {
                        t.skipped++;
                        reasons[plain.why]++;
                        continue;
                    }
                    t.compared++;
                    ASSERT_EQ(testsupport::compareTrees(*built, plain.tree), "");
                }
            }
        }
        seed++;
    }
    for (const auto &t : tally) {
        std::printf("[          ] %-32s compared %3d, plain recursion beyond the bounds %3d\n", t.first.c_str(),
                    t.second.compared, t.second.skipped);
        EXPECT_GT(t.second.compared, 0) << t.first;
    }
    for (const auto &r : reasons) std::printf("[          ] stopped at %s: %d\n", r.first.c_str(), r.second);
}

}  // namespace
