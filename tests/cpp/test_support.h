// Shared by the C++ tests: seeded data generators, an owned point set, and
// the brute-force reference every search is checked against.

#ifndef VELTHARIX_TEST_SUPPORT_H
#define VELTHARIX_TEST_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "veltharix.h"

namespace testsupport {

// A point array made by zelAllocPts, freed on destruction.
class PointSet {
public:
    PointSet(int n, int dim) : n_(n), dim_(dim), pts_(zelAllocPts(n, dim)) {}
    ~PointSet() { zelDeallocPts(pts_); }
    PointSet(const PointSet &) = delete;
    PointSet &operator=(const PointSet &) = delete;

    ZELpointArray pts() const { return pts_; }
    ZELpoint operator[](int i) const { return pts_[i]; }
    int n() const { return n_; }
    int dim() const { return dim_; }

private:
    int n_;
    int dim_;
    ZELpointArray pts_;
};

enum class Shape { Uniform, IntegerGrid, Clustered, Far };

// The Minkowski metric of order p, as a search's options take it.
inline ZELmetric minkowski(double p) {
    ZELmetric m;
    m.kind = ZELmetricKind::Lp;
    m.p = p;
    return m;
}

inline const char *shapeName(Shape s) {
    switch (s) {
        case Shape::Uniform: return "uniform";
        case Shape::IntegerGrid: return "integer-grid";
        case Shape::Clustered: return "clustered";
        case Shape::Far: return "far";
    }
    return "?";
}

// Uniform: [0, 1)^dim. IntegerGrid: coordinates in {0..3}, so many exact
// duplicates and ties. Clustered: a few tight gaussian clusters in [0, 100)^dim
// (where shrinking pays). Far: uniform in [0, 3000)^dim, so that many pairs
// lie beyond the distance cap.
inline void fill(PointSet &ps, Shape shape, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int n = ps.n(), dim = ps.dim();
    std::vector<std::vector<double>> centres;
    if (shape == Shape::Clustered) {
        for (int c = 0; c < 4; c++) {
            std::vector<double> centre(dim);
            for (double &x : centre) x = 100.0 * unit(gen);
            centres.push_back(centre);
        }
    }
    std::normal_distribution<double> gauss(0.0, 0.05);
    for (int i = 0; i < n; i++) {
        const std::vector<double> *centre = centres.empty() ? nullptr : &centres[gen() % centres.size()];
        for (int d = 0; d < dim; d++) {
            double &x = ps[i][d];
            switch (shape) {
                case Shape::Uniform: x = unit(gen); break;
                case Shape::IntegerGrid: x = static_cast<double>(gen() % 4); break;
                case Shape::Clustered: x = (*centre)[d] + gauss(gen); break;
                case Shape::Far: x = 3000.0 * unit(gen); break;
            }
        }
    }
}

struct Neighbour {
    ZELdist dist;
    ZELidx idx;
};

// The exact answer: every point at non-zero squared distance not above
// FAR_DISTANCE, ascending by distance (ties by index), cut to k and padded
// with (FAR_DISTANCE, NO_INDEX).
inline std::vector<Neighbour> bruteForce(ZELpointArray pts, int n, int dim, const ZELcoord *q, int k) {
    std::vector<Neighbour> all;
    for (int i = 0; i < n; i++) {
        ZELdist dist = 0;
        for (int d = 0; d < dim; d++) {
            const double t = q[d] - pts[i][d];
            dist += t * t;
        }
        if (dist != 0 && dist <= FAR_DISTANCE) all.push_back({dist, i});
    }
    std::sort(all.begin(), all.end(), [](const Neighbour &a, const Neighbour &b) {
        return a.dist < b.dist || (a.dist == b.dist && a.idx < b.idx);
    });
    if (static_cast<int>(all.size()) > k) all.resize(k);
    while (static_cast<int>(all.size()) < k) all.push_back({FAR_DISTANCE, NO_INDEX});
    return all;
}

// Compares a search result with the brute-force answer: the distances must
// be equal slot by slot, and every run of equal distances must name the
// same set of points (except for the last run, which the cut at k may
// split: there the search's indices must merely lie at that distance).
// Returns an empty string on success, otherwise what differs.
inline std::string compareExact(const std::vector<Neighbour> &expected, const ZELidx *idx, const ZELdist *dist,
                                int k, ZELpointArray pts, int dim, const ZELcoord *q) {
    std::ostringstream why;
    for (int i = 0; i < k; i++) {
        if (dist[i] != expected[i].dist) {
            why << "slot " << i << ": distance " << dist[i] << " expected " << expected[i].dist;
            return why.str();
        }
    }
    int i = 0;
    while (i < k) {
        int j = i;
        while (j < k && dist[j] == dist[i]) j++;
        std::vector<ZELidx> got(idx + i, idx + j), want;
        for (int s = i; s < j; s++) want.push_back(expected[s].idx);
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        if (got != want) {
            const bool lastRun = j == k && dist[i] != FAR_DISTANCE;
            for (ZELidx g : got) {
                const bool distinct = std::adjacent_find(got.begin(), got.end()) == got.end();
                if (!lastRun || g < 0 || !distinct || zelDist(dim, pts[g], const_cast<ZELcoord *>(q)) != dist[i]) {
                    why << "slots " << i << ".." << j - 1 << " name other points at distance " << dist[i];
                    return why.str();
                }
            }
        }
        i = j;
    }
    return std::string();
}

}  // namespace testsupport

#endif
