// The graph builder against a dense matrix built by brute force from the
// same neighbour lists, for every symmetrization and weight and on several
// thread counts; and the lists made from the drivers' slots and radius
// lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "graph/neighbour_graph.h"
#include "graph/neighbour_lists.h"

using zel_graph::GraphBuilder;
using zel_graph::NeighbourLists;
using zel_graph::Symmetrize;
using zel_graph::Weight;

namespace {

// Random lists over n rows, up to `most` neighbours each, in search order
// (not by row). Distances are drawn from a few values, zero among them, and
// differ between the two sides of a pair, so that which side's distance an
// entry holds shows.
NeighbourLists randomLists(int n, int most, std::uint32_t seed) {
    std::mt19937 gen(seed);
    NeighbourLists lists;
    lists.start.push_back(0);
    for (int r = 0; r < n; r++) {
        std::set<int> chosen;
        const int want = static_cast<int>(gen() % static_cast<unsigned>(most + 1));
        // Mostly near rows, so that many edges are found from both sides.
        while (static_cast<int>(chosen.size()) < want) {
            const int j = gen() % 4 != 0 ? (r + 1 + static_cast<int>(gen() % 9)) % n : static_cast<int>(gen() % n);
            if (j != r) chosen.insert(j);
        }
        std::vector<int> order(chosen.begin(), chosen.end());
        std::shuffle(order.begin(), order.end(), gen);
        for (int j : order) {
            lists.row.push_back(j);
            lists.dist.push_back(static_cast<double>(gen() % 4) * 0.5 + (r < j ? 0.0 : 0.125));
        }
        lists.start.push_back(lists.row.size());
    }
    // The points are the rows in another order.
    lists.rowOf.resize(static_cast<std::size_t>(n));
    for (int p = 0; p < n; p++) lists.rowOf[static_cast<std::size_t>(p)] = p;
    std::shuffle(lists.rowOf.begin(), lists.rowOf.end(), gen);
    return lists;
}

struct Matrix {
    std::vector<int> p, i;
    std::vector<double> x;
};

// The graph by brute force: entry (row of a, row of b) for every neighbour
// b of point a, and for a symmetric graph the pairs found from either side
// (union) or both (mutual), with the lower row's distance where both found
// it.
Matrix reference(const NeighbourLists &lists, Symmetrize how, Weight weight) {
    const auto row = [&lists](int p) { return lists.rowOfPoint(p); };
    const int n = lists.rows();
    std::map<std::pair<int, int>, double> found;
    std::vector<std::set<int>> own(static_cast<std::size_t>(n));
    for (int a = 0; a < n; a++)
        for (std::size_t at = lists.begin(a); at < lists.end(a); at++) {
            found[{a, lists.row[at]}] = lists.dist[at];
            own[static_cast<std::size_t>(a)].insert(lists.row[at]);
        }
    std::map<std::pair<int, int>, double> entries;  // (column, row) -> value
    for (const auto &e : found) {
        const int a = e.first.first, b = e.first.second;
        const bool back = found.count({b, a}) != 0;
        if (how == Symmetrize::Mutual && !back) continue;
        double d = e.second;
        if (how != Symmetrize::None && back) d = row(a) < row(b) ? e.second : found[{b, a}];
        entries[{b, a}] = d;
        if (how == Symmetrize::Union) entries[{a, b}] = d;
    }
    Matrix m;
    // (column's row, row's row) -> value, in the matrix's order.
    std::map<std::pair<int, int>, double> byRow;
    for (const auto &e : entries) {
        const int b = e.first.first, a = e.first.second;
        double v = e.second;
        if (weight != Weight::Distance) {
            std::set<int> na = own[static_cast<std::size_t>(a)], nb = own[static_cast<std::size_t>(b)];
            na.insert(a);
            nb.insert(b);
            std::vector<int> common, all;
            std::set_intersection(na.begin(), na.end(), nb.begin(), nb.end(), std::back_inserter(common));
            std::set_union(na.begin(), na.end(), nb.begin(), nb.end(), std::back_inserter(all));
            v = weight == Weight::Connectivity ? 1.0
                : weight == Weight::SharedCount ? static_cast<double>(common.size())
                                                : static_cast<double>(common.size()) / static_cast<double>(all.size());
        }
        byRow[{row(b), row(a)}] = v;
    }
    m.p.assign(static_cast<std::size_t>(n) + 1, 0);
    for (const auto &e : byRow) {
        const int column = e.first.first, row = e.first.second;
        const double v = e.second;
        m.p[static_cast<std::size_t>(column) + 1]++;
        m.i.push_back(row);
        m.x.push_back(v);
    }
    for (int c = 0; c < n; c++) m.p[static_cast<std::size_t>(c) + 1] += m.p[static_cast<std::size_t>(c)];
    return m;
}

Matrix build(NeighbourLists lists, Symmetrize how, Weight weight, int threads) {
    zel_work::InterruptPacer pacer(ZELinterruptPacing(), nullptr, nullptr);
    GraphBuilder builder(lists, how, threads, pacer);
    Matrix m;
    m.p.resize(static_cast<std::size_t>(lists.rows()) + 1);
    long long entries = -1;
    EXPECT_TRUE(builder.prepare(weight));
    EXPECT_TRUE(builder.count(m.p.data(), entries));
    m.i.resize(static_cast<std::size_t>(entries));
    m.x.resize(static_cast<std::size_t>(entries));
    EXPECT_TRUE(builder.fill(m.p.data(), m.i.data(), m.x.data(), weight));
    return m;
}

const char *name(Symmetrize how) { return how == Symmetrize::None ? "none" : how == Symmetrize::Union ? "union" : "mutual"; }

}  // namespace

TEST(NeighbourGraph, EveryFormIsTheBruteForceMatrixOnEveryThreadCount) {
    const Symmetrize forms[] = {Symmetrize::None, Symmetrize::Union, Symmetrize::Mutual};
    const Weight weights[] = {Weight::Distance, Weight::Connectivity, Weight::SharedCount, Weight::SharedJaccard};
    struct Case {
        int n, most;
    } cases[] = {{1, 0}, {2, 1}, {40, 3}, {700, 12}, {300, 60}};  // 60: past the short-column sort
    std::uint32_t seed = 40;
    for (const Case &c : cases) {
        const NeighbourLists lists = randomLists(c.n, std::min(c.most, c.n - 1), ++seed);
        for (Symmetrize how : forms)
            for (Weight weight : weights) {
                SCOPED_TRACE(::testing::Message() << "seed " << seed << ", n " << c.n << ", up to " << c.most << ", "
                                                  << name(how) << ", weight " << static_cast<int>(weight));
                const Matrix want = reference(lists, how, weight);
                for (int threads : {1, 4}) {
                    const Matrix got = build(lists, how, weight, threads);
                    EXPECT_EQ(got.p, want.p);
                    EXPECT_EQ(got.i, want.i);
                    EXPECT_EQ(got.x, want.x);
                }
            }
    }
}

TEST(NeighbourGraph, EdgesAreTheEntriesRowByRowAndEachSymmetricPairOnce) {
    zel_work::InterruptPacer pacer(ZELinterruptPacing(), nullptr, nullptr);
    // The distance needs no sorted lists, the shared count does.
    for (Weight weight : {Weight::Distance, Weight::SharedCount}) {
        NeighbourLists lists = randomLists(200, 8, 7);
        const Matrix none = reference(lists, Symmetrize::None, weight);
        GraphBuilder builder(lists, Symmetrize::None, 3, pacer);
        ASSERT_TRUE(builder.prepare(weight));
        const std::size_t count = lists.row.size();
        std::vector<int> from(count), to(count);
        std::vector<double> value(count);
        ASSERT_TRUE(builder.listEdges(from.data(), to.data(), value.data(), weight, 1));
        std::vector<std::pair<std::pair<int, int>, double>> want, got;
        for (int c = 0; c < lists.rows(); c++)
            for (int at = none.p[static_cast<std::size_t>(c)]; at < none.p[static_cast<std::size_t>(c) + 1]; at++)
                want.push_back({{none.i[static_cast<std::size_t>(at)] + 1, c + 1}, none.x[static_cast<std::size_t>(at)]});
        std::sort(want.begin(), want.end());
        for (std::size_t e = 0; e < count; e++) got.push_back({{from[e], to[e]}, value[e]});
        EXPECT_EQ(got, want);  // already in row order, ascending within each row
    }

    NeighbourLists lists = randomLists(200, 8, 7);
    const Matrix sym = reference(lists, Symmetrize::Union, Weight::Distance);
    std::vector<int> f(sym.i.size() / 2), t(f.size());
    std::vector<double> v(f.size());
    ASSERT_EQ(zel_graph::lowerEdges(lists.rows(), sym.p.data(), sym.i.data(), sym.x.data(), f.data(), t.data(),
                                    v.data(), 0),
              f.size());
    for (std::size_t e = 0; e < f.size(); e++) {
        EXPECT_LT(f[e], t[e]);
        if (e > 0) {
            EXPECT_TRUE(std::make_pair(f[e - 1], t[e - 1]) < std::make_pair(f[e], t[e]));
        }
    }
}

TEST(NeighbourGraph, AnInterruptStopsAStep) {
    NeighbourLists lists = randomLists(5000, 10, 3);
    ZELinterruptPacing pacing;
    pacing.visits = 1;
    pacing.milliseconds = 0;
    zel_work::InterruptPacer pacer(pacing, [](void *) { return true; }, nullptr);
    GraphBuilder builder(lists, Symmetrize::Union, 1, pacer);
    EXPECT_FALSE(builder.prepare(Weight::Distance));
}

TEST(NeighbourLists, SlotsLoseTheirUnfilledEndsAndTheRowsOwnRow) {
    const ZELidx X = NO_INDEX;
    // Three rows of three slots: row 1 finds itself second, row 2 is not
    // among its own (more rows at 0 than were asked for), row 0 has a gap.
    std::vector<ZELidx> idx = {4, 7, X, 3, 1, 5, 6, 8, 9};
    std::vector<double> dist = {1, 2, 0, 0, 0, 3, 0, 0, 0};
    NeighbourLists plain = zel_graph::fromSlots(std::vector<ZELidx>(idx), std::vector<double>(dist), 3, 3);
    EXPECT_EQ(plain.start, (std::vector<std::size_t>{0, 2, 5, 8}));
    EXPECT_EQ(plain.row, (std::vector<ZELidx>{4, 7, 3, 1, 5, 6, 8, 9}));
    NeighbourLists without = zel_graph::fromSlotsWithoutSelf(std::move(idx), std::move(dist), 3, 3, 2);
    EXPECT_EQ(without.start, (std::vector<std::size_t>{0, 1, 3, 5}));
    EXPECT_EQ(without.row, (std::vector<ZELidx>{4, 3, 5, 6, 8}));
    EXPECT_EQ(without.dist, (std::vector<double>{1, 0, 3, 0, 0}));

    // Radius lists, squared: point 0 finds itself first, point 2 last,
    // point 1 nothing.
    ZELradiusLists radius;
    radius.start = {0, 2, 2, 5};
    radius.idx = {0, 2, 0, 1, 2};
    radius.dist = {0, 4, 1, 9, 0};
    NeighbourLists points = zel_graph::fromRadius(std::move(radius), true);
    EXPECT_EQ(points.start, (std::vector<std::size_t>{0, 1, 1, 3}));
    EXPECT_EQ(points.row, (std::vector<ZELidx>{2, 0, 1}));
    EXPECT_EQ(points.dist, (std::vector<double>{2, 1, 3}));
}
