// The searches in every metric against a brute-force scan: k nearest by
// the context searches and the drivers (sorted list, heap, packed walk),
// eps-approximate answers, and radius lists and counts with one radius
// per query, closed and open.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "search/metric.h"
#include "test_support.h"
#include "veltharix.h"

namespace {

using testsupport::PointSet;
using testsupport::Shape;
using testsupport::minkowski;

// Serves as the power that stands for Linf. powered compares p with it by ==, so the Linf case has
// to pass this very value rather than some large finite p.
const double kInf = HUGE_VAL;

// The powered distance of the metric: the sum of its terms for L1, L2 and
// Linf; for any other p the distance itself as the library measures it
// (within a few units in the last place of the exact distance:
// minkowski_range_test.cpp checks that against long double).
double powered(double p, const ZELcoord *a, const ZELcoord *b, int dim) {
    // The radius test compares reported distances with this scan by ==, not within a tolerance.
    // Measuring p = 1.5 and 3 with the library's own function is what lets the last bits agree.
    if (p != 1 && p != 2 && p != kInf) return zel_metric::Lp::of(p).distance(a, b, dim);
    // For coordinate differences 3 and 4 this gives 7 for p = 1, 25 for p = 2 and 4 for Linf. The
    // square root is left out, so an L2 radius or limit compared with it must be squared too.
    double s = 0;
    for (int d = 0; d < dim; d++) {
        const double t = std::fabs(a[d] - b[d]);
        if (p == kInf)
            s = t > s ? t : s;
        else if (p == 1)
            s += t;
        else
            s += t * t;
    }
    return s;
}

// Turns a powered distance into one in the metric itself, which is where (1 + eps) applies. Only p
// = 2 needs work (25 becomes 5): the L1 sum and the Linf maximum already are the distance, and
// powered returns the distance itself for other p.
double rooted(double p, double d) { return p == 2 ? std::sqrt(d) : d; }

// Every point's powered distance from q, ascending.
std::vector<double> sortedDistances(const PointSet &ps, double p, const ZELcoord *q) {
    // Zeros and ties stay in, so a query that coincides with a point has 0 as its first entry.
    // Callers that must not count zeros drop them themselves.
    std::vector<double> all;
    for (int i = 0; i < ps.n(); i++) all.push_back(powered(p, q, ps[i], ps.dim()));
    std::sort(all.begin(), all.end());
    return all;
}

// The tolerance is relative above 1 and absolute below: for b = 100 it is 1e-10, for b = 0.01 it
// stays 1e-12. A NaN on either side makes the comparison false, so it counts as a mismatch.
bool close(double a, double b) { return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b)); }

// An answer of k slots is exact when its distances are the k smallest
// non-zero ones (within FAR_DISTANCE), ascending, and each slot names a
// distinct point at its distance; with eps, when the i-th distance is
// within (1 + eps) of the true i-th, distance taken in the metric itself.
std::string checkAnswer(const PointSet &ps, double p, const ZELcoord *q, int k, const ZELidx *idx,
                        const ZELdist *dist, double eps = 0) {
    // Dropping zeros means a query placed on a data point must not get that point, or a duplicate
    // of it, as an answer. The radius tests do expect zeros, set reportZero and do their own
    // comparison.
    std::vector<double> want;
    for (double d : sortedDistances(ps, p, q))
        if (d != 0 && d <= FAR_DISTANCE) want.push_back(d);
    // An empty string means the answer passed; the tests compare the result with "" so that a
    // failure prints the reason.
    std::ostringstream why;
    // Points at equal distance may be returned in either order, so indices are not compared with
    // the scan's. Instead each must lie at its reported distance and appear once, which this list
    // checks.
    std::vector<ZELidx> seen;
    for (int i = 0; i < k; i++) {
        // With fewer eligible points than k, the remaining slots must hold NO_INDEX. Their
        // distances are not looked at, and the continue also keeps want[i] from being read past
        // its end.
        if (i >= static_cast<int>(want.size())) {
            if (idx[i] != NO_INDEX) why << "slot " << i << " filled beyond the points there are";
            continue;
        }
        // The range check comes first because the branches below use idx[i] to index the point
        // set.
        if (idx[i] < 0 || idx[i] >= ps.n()) {
            why << "slot " << i << " is empty";
        } else if (!close(powered(p, q, ps[idx[i]], ps.dim()), dist[i])) {
            why << "slot " << i << " names a point at " << powered(p, q, ps[idx[i]], ps.dim()) << ", not " << dist[i];
        } else if (eps == 0 ? !close(dist[i], want[i]) : rooted(p, dist[i]) > (1 + eps) * rooted(p, want[i]) * (1 + 1e-12)) {
            // With eps the limit applies to rooted distances. For p = 2, eps = 0.5 and a true
            // powered distance of 4, the root may grow from 2 to 3, so a slot at 9 still passes;
            // applying 1.5 to the powered value would wrongly stop at 6.
            why << "slot " << i << ": distance " << dist[i] << ", the true one " << want[i];
        } else if (std::find(seen.begin(), seen.end(), idx[i]) != seen.end()) {
            why << "slot " << i << " repeats point " << idx[i];
        }
        if (!why.str().empty()) return why.str();
        seen.push_back(idx[i]);
        if (i > 0 && dist[i] < dist[i - 1]) return "not ascending at slot " + std::to_string(i);
    }
    return why.str();
}

struct Case {
    Shape shape;
    int dim;
    int n;
    bool bd;
    int bucket;
};

// Both kinds are owned through the base pointer, so the tests can run one body over either. Only
// bd and bucket are read from the case; the size and dimension come from the point set, which the
// callers declare before the tree so that it outlives it.
std::unique_ptr<ZELkd_tree> build(const PointSet &ps, const Case &c) {
    if (c.bd) return std::unique_ptr<ZELkd_tree>(new ZELbd_tree(ps.pts(), ps.n(), ps.dim(), c.bucket, SPLIT_DEFAULT, SHRINK_CENTROID));
    return std::unique_ptr<ZELkd_tree>(new ZELkd_tree(ps.pts(), ps.n(), ps.dim(), c.bucket));
}

const double kPowers[] = {1, 1.5, 2, 3, kInf};
const Case kCases[] = {
    {Shape::IntegerGrid, 2, 150, false, 1}, {Shape::IntegerGrid, 3, 300, true, 2}, {Shape::Clustered, 3, 300, true, 1},
    {Shape::Clustered, 2, 200, false, 4},   {Shape::Uniform, 4, 250, true, 1},
};

std::string caseName(const Case &c, double p, std::uint32_t seed) {
    std::ostringstream name;
    name << testsupport::shapeName(c.shape) << " dim " << c.dim << " n " << c.n << (c.bd ? " bd" : " kd")
         << " bucket " << c.bucket << " p " << p << " seed " << seed;
    return name.str();
}

// Queries: the data points themselves (ties and zeros) and points between.
void fillQueries(PointSet &qs, const PointSet &ps, std::uint32_t seed) {
    // The uniform draw is only raw material for the offsets. Even queries copy point i exactly,
    // while odd ones move it by the draw less 0.5 in each dimension: a coordinate of 3 with a draw
    // of 0.7 becomes 3.2.
    testsupport::fill(qs, Shape::Uniform, seed);
    for (int i = 0; i < qs.n(); i++)
        for (int d = 0; d < qs.dim(); d++)
            qs[i][d] = i % 2 == 0 ? ps[i % ps.n()][d] : ps[i % ps.n()][d] + (qs[i][d] - 0.5);
}

TEST(MetricSearch, BothContextSearchesAreExactInEveryMetric) {
    const int k = 6;
    for (const Case &c : kCases)
        for (double p : kPowers) {
            // The seed does not depend on p, so the five metrics search the same points and
            // queries. The first case gives 101 + 14 + 150 = 265, and its queries use 266.
            const std::uint32_t seed = 101 + c.dim * 7 + c.n;
            PointSet ps(c.n, c.dim), qs(40, c.dim);
            testsupport::fill(ps, c.shape, seed);
            fillQueries(qs, ps, seed + 1);
            const std::unique_ptr<ZELkd_tree> tree = build(ps, c);
            // The list and the queue are shared by successive queries, and the list by both kinds
            // of search as well, so anything left over from one search would show in the next
            // answer.
            ZELminKList list(k);
            ZELboxQueue queue(c.n);
            for (int i = 0; i < qs.n(); i++) {
                ZELidx idx[k];
                ZELdist dist[k];
                ZELkdSearchContext kd{};
                kd.pointMK = &list;
                kd.metric = minkowski(p);
                tree->zelkSearch(kd, qs[i], k, idx, dist);
                ASSERT_EQ(checkAnswer(ps, p, qs[i], k, idx, dist), "") << caseName(c, p, seed) << " standard, query " << i;
                ZELprSearchContext pr{};
                pr.pointMK = &list;
                pr.boxPQ = &queue;
                pr.metric = minkowski(p);
                tree->zelkPriSearch(pr, qs[i], k, idx, dist);
                ASSERT_EQ(checkAnswer(ps, p, qs[i], k, idx, dist), "") << caseName(c, p, seed) << " priority, query " << i;
                for (double eps : {0.5, 2.0}) {
                    tree->zelkSearch(kd, qs[i], k, idx, dist, eps);
                    ASSERT_EQ(checkAnswer(ps, p, qs[i], k, idx, dist, eps), "")
                        << caseName(c, p, seed) << " standard eps " << eps << ", query " << i;
                    tree->zelkPriSearch(pr, qs[i], k, idx, dist, eps);
                    ASSERT_EQ(checkAnswer(ps, p, qs[i], k, idx, dist, eps), "")
                        << caseName(c, p, seed) << " priority eps " << eps << ", query " << i;
                }
            }
        }
}

// The drivers' searches: the sorted list and the heap (k from 512), the
// packed walk (8 dimensions), on two threads, distances reported rooted.
TEST(MetricSearch, AllKnnAndQueryKnnAreExactInEveryMetric) {
    struct DriverCase {
        int dim, n, k;
        bool priority, bd;
    };
    // With k = 520 the heap is used in both 3 and 8 dimensions; k = 5 in 8 dimensions pairs the
    // packed walk with the sorted list. The last case is the one that takes the priority search.
    const DriverCase cases[] = {{3, 700, 520, false, false}, {3, 700, 520, false, true}, {8, 700, 520, false, false},
                                {8, 700, 5, false, false},   {3, 400, 7, true, true}};
    for (const DriverCase &c : cases)
        for (double p : kPowers) {
            PointSet ps(c.n, c.dim);
            testsupport::fill(ps, c.bd ? Shape::Clustered : Shape::IntegerGrid, 7 + c.dim);
            // The shape in this Case has no effect, since build does not read it; the points were
            // already filled above.
            const std::unique_ptr<ZELkd_tree> built = build(ps, Case{Shape::IntegerGrid, c.dim, c.n, c.bd, 2});
            const ZELkd_tree &tree = *built;
            // Row r holds its k slots from r * k on. The query search below reuses both buffers,
            // which works because its 60 rows are fewer than the smallest n, 400.
            std::vector<ZELidx> idx(static_cast<std::size_t>(c.n) * c.k);
            std::vector<ZELdist> dist(idx.size());
            ZELallKnnOptions all;
            all.metric = minkowski(p);
            all.threads = 2;
            all.priority = c.priority;
            all.euclidean = true;
            ASSERT_TRUE(zelAllKnn(tree, c.k, idx.data(), dist.data(), all));
            std::ostringstream name;
            name << "dim " << c.dim << " n " << c.n << " k " << c.k << " p " << p << (c.priority ? " priority" : "")
                 << (c.bd ? " bd" : " kd");
            for (int r = 0; r < c.n; r++) {
                // Distances come back rooted here, whereas checkAnswer expects powered ones, so
                // each row is converted in a copy. Unfilled slots are left alone, as they have no
                // point to measure.
                std::vector<ZELdist> powers(dist.begin() + r * c.k, dist.begin() + (r + 1) * c.k);
                for (std::size_t j = 0; j < powers.size(); j++)
                    if (idx[r * c.k + j] != NO_INDEX)
                        powers[j] = p == 2 ? powers[j] * powers[j] : powers[j];
                // Rooted and powered again: within rounding of the exact ones.
                for (std::size_t j = 0; j < powers.size(); j++)
                    if (idx[r * c.k + j] != NO_INDEX) {
                        const double exact = powered(p, ps[r], ps[idx[r * c.k + j]], c.dim);
                        ASSERT_NEAR(powers[j], exact, 1e-9 * std::max(1.0, exact)) << name.str() << " row " << r;
                        // Once the reported value is known to be within 1e-9, the exact one
                        // replaces it, so that checkAnswer judges the choice and order of the
                        // points without the rounding of the root and the square.
                        powers[j] = exact;
                    }
                ASSERT_EQ(checkAnswer(ps, p, ps[r], c.k, &idx[r * c.k], powers.data()), "") << name.str() << " row " << r;
            }

            PointSet qs(60, c.dim);
            fillQueries(qs, ps, 3);
            ZELqueryOptions opt;
            opt.metric = minkowski(p);
            opt.threads = 2;
            opt.priority = c.priority;
            // These options leave euclidean unset, so the distances arrive powered and go to
            // checkAnswer unconverted.
            ASSERT_TRUE(zelQueryKnn(tree, qs.pts(), qs.n(), c.k, idx.data(), dist.data(), opt));
            for (int r = 0; r < qs.n(); r++)
                ASSERT_EQ(checkAnswer(ps, p, qs[r], c.k, &idx[r * c.k], &dist[r * c.k]), "") << name.str() << " query " << r;
        }
}

// Minkowski's p = 2 is the Euclidean search itself: the same answers and
// visits, bit for bit.
TEST(MetricSearch, MinkowskiTwoIsTheEuclideanSearch) {
    PointSet ps(300, 3);
    testsupport::fill(ps, Shape::Clustered, 5);
    ZELbd_tree tree(ps.pts(), ps.n(), ps.dim(), 1, SPLIT_DEFAULT, SHRINK_CENTROID);
    ZELminKList list(4);
    for (int i = 0; i < ps.n(); i += 7) {
        ZELidx idx[2][4];
        ZELdist dist[2][4];
        int visits[2];
        for (int way = 0; way < 2; way++) {
            // A new context for each way keeps the visit counts separate. Way 0 leaves the metric
            // at its default and way 1 sets p = 2, the sole difference between the two searches.
            ZELkdSearchContext ctx{};
            ctx.pointMK = &list;
            if (way == 1) ctx.metric = minkowski(2);
            tree.zelkSearch(ctx, ps[i], 4, idx[way], dist[way], 0.1);
            visits[way] = ctx.ptsVisited;
        }
        EXPECT_EQ(visits[0], visits[1]);
        for (int j = 0; j < 4; j++) {
            EXPECT_EQ(idx[0][j], idx[1][j]);
            EXPECT_EQ(dist[0][j], dist[1][j]);
        }
    }
}

// One radius per query, each the distance of one of its points, so that
// points lie on every boundary: closed and open, lists, counts and capped
// lists, both searches, kd and bd, every metric.
TEST(MetricSearch, RadiusPerQueryClosedAndOpenInEveryMetric) {
    for (const Case &c : kCases)
        for (double p : kPowers) {
            const std::uint32_t seed = 31 + c.n;
            PointSet ps(c.n, c.dim), qs(30, c.dim);
            testsupport::fill(ps, c.shape, seed);
            fillQueries(qs, ps, seed + 1);
            const std::unique_ptr<ZELkd_tree> tree = build(ps, c);
            std::vector<ZELdist> radii(static_cast<std::size_t>(qs.n()));
            // The index runs from 3 to 11, within the smallest set of 150 points. Query 10 takes
            // index 4, its fifth smallest distance with zeros counted. The radius is copied from
            // the scan in powered form, so at least one point lies exactly on the boundary.
            for (int i = 0; i < qs.n(); i++) radii[i] = sortedDistances(ps, p, qs[i])[3 + i % 9];
            // Query 0 is a copy of point 0, so a closed search of radius 0 must find that point
            // and its duplicates, and an open one must find nothing.
            radii[0] = 0;
            for (bool open : {false, true})
                for (bool priority : {false, true}) {
                    ZELqueryOptions opt;
                    opt.metric = minkowski(p);
                    opt.sqRadii = radii.data();
                    opt.openBoundary = open;
                    opt.priority = priority;
                    // The expected lists below keep zero distances, and half the queries sit on
                    // data points.
                    opt.reportZero = true;
                    opt.threads = 2;
                    ZELradiusLists lists, capped;
                    std::vector<int> counts(static_cast<std::size_t>(qs.n()));
                    // No distance is at or below the common radius of -1, so the expected matches
                    // can come only from sqRadii. The three calls ask for full lists, counts alone
                    // and lists capped at 3.
                    ASSERT_TRUE(zelQueryRadius(*tree, qs.pts(), qs.n(), -1, 0, &lists, nullptr, opt));
                    ASSERT_TRUE(zelQueryRadius(*tree, qs.pts(), qs.n(), -1, 0, nullptr, counts.data(), opt));
                    ASSERT_TRUE(zelQueryRadius(*tree, qs.pts(), qs.n(), -1, 3, &capped, nullptr, opt));
                    const std::string name =
                        caseName(c, p, seed) + (open ? " open" : " closed") + (priority ? " priority" : " standard");
                    for (int i = 0; i < qs.n(); i++) {
                        std::vector<double> want;
                        for (double d : sortedDistances(ps, p, qs[i]))
                            if (open ? d < radii[i] : d <= radii[i]) want.push_back(d);
                        const std::size_t from = lists.start[i], to = lists.start[i + 1];
                        // The sizes must agree before the loop below, which indexes want by
                        // position in the list.
                        ASSERT_EQ(to - from, want.size()) << name << " query " << i;
                        EXPECT_EQ(counts[i], static_cast<int>(want.size())) << name << " query " << i;
                        for (std::size_t j = from; j < to; j++) {
                            // Exact equality is intended: the radius is itself one of these
                            // distances, so a difference in the last bit could move a point across
                            // the boundary.
                            ASSERT_EQ(lists.dist[j], want[j - from]) << name << " query " << i;
                            ASSERT_EQ(powered(p, qs[i], ps[lists.idx[j]], c.dim), lists.dist[j]) << name;
                        }
                        const std::size_t kept = capped.start[i + 1] - capped.start[i];
                        // A cap keeps the nearest matches, not just any three: five matches leave
                        // the first three of the scan, two leave both.
                        ASSERT_EQ(kept, std::min<std::size_t>(3, want.size())) << name << " capped, query " << i;
                        for (std::size_t j = 0; j < kept; j++)
                            ASSERT_EQ(capped.dist[capped.start[i] + j], want[j]) << name << " capped, query " << i;
                    }
                }
        }
}

// With eps the radius search reports nothing beyond the radius and every
// point within radius / (1 + eps), the radius taken in the metric itself.
TEST(MetricSearch, RadiusWithEpsKeepsItsGuaranteeInEveryMetric) {
    const double eps = 1.0;
    PointSet ps(400, 3), qs(30, 3);
    testsupport::fill(ps, Shape::Uniform, 77);
    fillQueries(qs, ps, 78);
    ZELkd_tree tree(ps.pts(), ps.n(), ps.dim(), 1);
    const double r = 0.3;
    for (double p : kPowers) {
        // The radius is passed powered, 0.09 for p = 2 and 0.3 otherwise.
        const double poweredRadius = p == 2 ? r * r : r;
        ZELqueryOptions opt;
        opt.metric = minkowski(p);
        opt.eps = eps;
        opt.reportZero = true;
        ZELradiusLists lists;
        ASSERT_TRUE(zelQueryRadius(tree, qs.pts(), qs.n(), poweredRadius, 0, &lists, nullptr, opt));
        for (int i = 0; i < qs.n(); i++) {
            int inner = 0;
            // Counts the points that must be found, those within 0.3 / 2 = 0.15. Points between
            // 0.15 and 0.3 may be reported or left out, so the list size is checked only from
            // below.
            for (double d : sortedDistances(ps, p, qs[i])) inner += rooted(p, d) <= r / (1 + eps);
            const std::size_t from = lists.start[i], to = lists.start[i + 1];
            for (std::size_t j = from; j < to; j++) EXPECT_LE(lists.dist[j], poweredRadius) << "p " << p;
            EXPECT_GE(static_cast<int>(to - from), inner) << "p " << p << " query " << i;
        }
    }
}

TEST(MetricSearchDeathTest, AMinkowskiPowerBelowOneIsRefused) {
    PointSet ps(10, 2);
    testsupport::fill(ps, Shape::Uniform, 1);
    ZELkd_tree tree(ps.pts(), ps.n(), ps.dim(), 1);
    std::vector<ZELidx> idx(10);
    std::vector<ZELdist> dist(10);
    // NaN is tried as well because it compares false with everything, so a plain test for p < 1
    // would not catch it.
    for (double p : {0.5, std::nan("")}) {
        ZELallKnnOptions opt;
        opt.metric = minkowski(p);
        // The call runs in a child process, so its exit leaves this process and its tree intact
        // for the next power. Both the exit code 1 and the message on standard error must match.
        EXPECT_EXIT(zelAllKnn(tree, 1, idx.data(), dist.data(), opt), ::testing::ExitedWithCode(1), "Illegal metric");
    }
}

}  // namespace
