// The generated point sets the digests are taken over. Every value comes
// from a fixed seed through integer arithmetic only (splitmix64, and exact
// conversions to doubles), so the same sets come out on every machine and
// every compiler: a digest that moves means the library's answer moved.

#ifndef VELTHARIX_DIGEST_DATA_H
#define VELTHARIX_DIGEST_DATA_H

#include <cstdint>
#include <string>
#include <vector>

#include "veltharix.h"

// splitmix64: a tiny generator whose sequence is fixed by its definition.
class SeededStream {
public:
    explicit SeededStream(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1) on 53 bits: exact.
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

private:
    std::uint64_t state_;
};

// How a set's coordinates are drawn.
enum class Shape {
    Grid,       // whole numbers 0..5: exact duplicates and ties in every distance
    Uniform,    // the unit cube
    Clustered,  // tight clusters about a few centres, some points repeated exactly
    Far         // spread over 0..20000: many neighbours lie beyond FAR_DISTANCE
};

inline const char *shapeName(Shape s) {
    switch (s) {
    case Shape::Grid: return "grid";
    case Shape::Uniform: return "uniform";
    case Shape::Clustered: return "clustered";
    case Shape::Far: return "far";
    }
    return "?";
}

// n points of dim coordinates in one zelAllocPts block, freed with the set.
class PointData {
public:
    PointData(Shape shape, int n, int dim, std::uint64_t seed) : n_(n), dim_(dim), pts_(zelAllocPts(n, dim)) {
        SeededStream s(seed);
        std::vector<double> centre;
        for (int i = 0; i < n; i++) {
            double *p = pts_[i];
            switch (shape) {
            case Shape::Grid:
                for (int d = 0; d < dim; d++) p[d] = s.below(6);
                break;
            case Shape::Uniform:
                for (int d = 0; d < dim; d++) p[d] = s.unit();
                break;
            case Shape::Far:
                for (int d = 0; d < dim; d++) p[d] = 20000.0 * s.unit();
                break;
            case Shape::Clustered:
                if (i > 0 && s.below(8) == 0) {
                    const int from = s.below(i);
                    for (int d = 0; d < dim; d++) p[d] = pts_[from][d];
                } else {
                    const int c = s.below(5);
                    for (int d = 0; d < dim; d++) p[d] = 10.0 * ((c * 7 + d * 3) % 5) + 0.01 * s.unit();
                }
                break;
            }
        }
    }
    ~PointData() { zelDeallocPts(pts_); }
    PointData(const PointData &) = delete;
    PointData &operator=(const PointData &) = delete;

    int size() const { return n_; }
    int dim() const { return dim_; }
    ZELpointArray points() const { return pts_; }
    ZELpoint operator[](int i) const { return pts_[i]; }

private:
    int n_, dim_;
    ZELpointArray pts_;
};

// Query points for a set: copies of some stored points (so that zero
// distances and exact ties occur) followed by fresh ones of the same shape,
// and halfway points on the grid (equidistant from many points).
inline std::vector<std::vector<double>> makeQueries(const PointData &data, Shape shape, int stored, int fresh,
                                                    std::uint64_t seed) {
    SeededStream s(seed);
    std::vector<std::vector<double>> q;
    for (int i = 0; i < stored; i++) {
        const ZELpoint p = data[s.below(data.size())];
        q.emplace_back(p, p + data.dim());
    }
    PointData extra(shape, fresh, data.dim(), seed ^ 0x5bd1e995u);
    for (int i = 0; i < fresh; i++) {
        std::vector<double> p(extra[i], extra[i] + data.dim());
        if (shape == Shape::Grid && i % 2 == 1)
            for (double &c : p) c += 0.5;
        q.push_back(p);
    }
    return q;
}

#endif  // VELTHARIX_DIGEST_DATA_H
