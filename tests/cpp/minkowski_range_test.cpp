// Minkowski distances at large powers and at the ends of the double range,
// where plain sums of p-th powers underflow (0.075^300) or overflow
// ((5e102)^3): every search kind and the radius searches against a scan in
// long double that scales each difference by the largest one, so that its
// own powers stay within range.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "veltharix.h"

namespace {

using testsupport::PointSet;
using testsupport::Shape;
using testsupport::minkowski;

// The exact distance to a long double's precision, rounded to double.
double reference(double p, const ZELcoord *a, const ZELcoord *b, int dim) {
    long double largest = 0;
    for (int d = 0; d < dim; d++) largest = std::max(largest, std::fabs(static_cast<long double>(a[d]) - b[d]));
    if (largest == 0) return 0;
    long double sum = 0;
    for (int d = 0; d < dim; d++) sum += std::pow(std::fabs(static_cast<long double>(a[d]) - b[d]) / largest, p);
    return static_cast<double>(largest * std::pow(sum, 1 / static_cast<long double>(p)));
}

bool close(double got, double want) { return std::fabs(got - want) <= 1e-13 * want; }

struct Scaled {
    double p;
    double scale;
    int dim;
};

std::string nameOf(const Scaled &c) {
    std::ostringstream name;
    name << "p " << c.p << " scale " << c.scale << " dim " << c.dim;
    return name.str();
}

// Uniform points and queries in [0, scale)^dim, so that the distances are
// those of the unit cube times scale; at p = 300 the nearest lie about 0.08
// apart, their powers far below the smallest double.
void fillScaled(PointSet &ps, double scale, std::uint32_t seed) {
    testsupport::fill(ps, Shape::Uniform, seed);
    for (int i = 0; i < ps.n(); i++)
        for (int d = 0; d < ps.dim(); d++) ps[i][d] *= scale;
}

std::vector<Scaled> cases() {
    std::vector<Scaled> all;
    for (double p : {1.5, 3.0, 150.0, 200.0, 300.0, 1000.0, 1e6})
        for (double scale : {1e-150, 1e-3, 1.0, 1e103, 1e150, 1e300}) all.push_back({p, scale, 3});
    // The packed walk of the drivers (from 8 dimensions).
    for (double p : {3.0, 300.0, 1e6}) all.push_back({p, 1e-150, 8});
    all.push_back({300, 1e300, 8});
    return all;
}

const ZELsearchKind kKinds[] = {ZELsearchKind::Standard, ZELsearchKind::Priority, ZELsearchKind::Brute};

TEST(MinkowskiRange, NearestAreTheExactOnesAtEveryPowerAndMagnitude) {
    const int n = 300, nq = 30, k = 5;
    for (const Scaled &c : cases()) {
        SCOPED_TRACE(nameOf(c));
        PointSet ps(n, c.dim), qs(nq, c.dim);
        fillScaled(ps, c.scale, 11);
        fillScaled(qs, c.scale, 12);
        ZELkd_tree kd(ps.pts(), n, c.dim, 1);
        ZELbd_tree bd(ps.pts(), n, c.dim, 3, SPLIT_DEFAULT, SHRINK_CENTROID);
        for (const ZELkd_tree *tree : {static_cast<const ZELkd_tree *>(&kd), static_cast<const ZELkd_tree *>(&bd)})
            for (ZELsearchKind kind : kKinds) {
                ZELqueryOptions opt;
                opt.metric = minkowski(c.p);
                opt.search = kind;
                opt.maxDist = HUGE_VAL;
                std::vector<ZELidx> idx(static_cast<std::size_t>(nq) * k);
                std::vector<ZELdist> dist(idx.size());
                ASSERT_TRUE(zelQueryKnn(*tree, qs.pts(), nq, k, idx.data(), dist.data(), opt));
                for (int q = 0; q < nq; q++) {
                    std::vector<double> all;
                    for (int i = 0; i < n; i++) all.push_back(reference(c.p, qs[q], ps[i], c.dim));
                    std::sort(all.begin(), all.end());
                    for (int j = 0; j < k; j++) {
                        const std::size_t s = static_cast<std::size_t>(q) * k + j;
                        ASSERT_GE(idx[s], 0) << "kind " << static_cast<int>(kind) << " query " << q << " rank " << j;
                        ASSERT_TRUE(close(dist[s], all[j]))
                            << "kind " << static_cast<int>(kind) << " query " << q << " rank " << j << ": " << dist[s]
                            << ", the exact one " << all[j];
                        ASSERT_TRUE(close(reference(c.p, qs[q], ps[idx[s]], c.dim), all[j]));
                    }
                }
            }
    }
}

// A radius between each query's 5th and 6th nearest (in long double) finds
// exactly those 5, in lists and counts, by every search.
TEST(MinkowskiRange, RadiusFindsTheExactBallAtEveryPowerAndMagnitude) {
    const int n = 300, nq = 20;
    for (const Scaled &c : cases()) {
        SCOPED_TRACE(nameOf(c));
        PointSet ps(n, c.dim), qs(nq, c.dim);
        fillScaled(ps, c.scale, 21);
        fillScaled(qs, c.scale, 22);
        ZELbd_tree tree(ps.pts(), n, c.dim, 2, SPLIT_DEFAULT, SHRINK_SIMPLE);
        std::vector<ZELdist> radii(nq);
        std::vector<std::vector<int>> inside(nq);
        for (int q = 0; q < nq; q++) {
            std::vector<std::pair<double, int>> all;
            for (int i = 0; i < n; i++) all.push_back({reference(c.p, qs[q], ps[i], c.dim), i});
            std::sort(all.begin(), all.end());
            ASSERT_GT(all[5].first, all[4].first * (1 + 1e-9)) << "query " << q;
            radii[q] = all[4].first + (all[5].first - all[4].first) / 2;
            for (int j = 0; j < 5; j++) inside[q].push_back(all[j].second);
            std::sort(inside[q].begin(), inside[q].end());
        }
        for (ZELsearchKind kind : kKinds) {
            ZELqueryOptions opt;
            opt.metric = minkowski(c.p);
            opt.search = kind;
            opt.sqRadii = radii.data();
            ZELradiusLists lists;
            std::vector<int> counts(nq, -1);
            ASSERT_TRUE(zelQueryRadius(tree, qs.pts(), nq, 0, 0, &lists, counts.data(), opt));
            for (int q = 0; q < nq; q++) {
                std::vector<int> found(lists.idx.begin() + lists.start[q], lists.idx.begin() + lists.start[q + 1]);
                std::sort(found.begin(), found.end());
                EXPECT_EQ(found, inside[q]) << "kind " << static_cast<int>(kind) << " query " << q;
                EXPECT_EQ(counts[q], 5) << "kind " << static_cast<int>(kind) << " query " << q;
            }
        }
    }
}

}  // namespace
