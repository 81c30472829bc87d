// Seeded point sets shared by the micro-benchmarks.

#ifndef VELTHARIX_MICRO_DATA_H
#define VELTHARIX_MICRO_DATA_H

#include <random>

#include "veltharix.h"

namespace micro {

// n uniform points in the unit cube of dim dimensions, fixed seed; the
// coordinates are the same for every benchmark asking for (n, dim).
class Points {
public:
    Points(int n, int dim, unsigned seed = 20240611u) : n_(n), dim_(dim), pts_(zelAllocPts(n, dim)) {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (int i = 0; i < n; i++)
            for (int d = 0; d < dim; d++) pts_[i][d] = u(rng);
    }
    ~Points() { zelDeallocPts(pts_); }
    Points(const Points &) = delete;
    Points &operator=(const Points &) = delete;

    ZELpointArray pts() const { return pts_; }
    int n() const { return n_; }
    int dim() const { return dim_; }

private:
    int n_;
    int dim_;
    ZELpointArray pts_;
};

}  // namespace micro

#endif
