// Internal to the library, not part of its public header: the work of one
// get_NN call, split into the steps that the benchmarks time one by one
// (bench/ drives this same class). The package's .Call routines (src/r/)
// run the same job.

#ifndef VELTHARIX_NEIGHBOUR_JOB_H
#define VELTHARIX_NEIGHBOUR_JOB_H

#include <vector>

#include "veltharix.h"

namespace zel_host {

class NeighbourJob {
public:
    // Copies the selected columns of the column-major nrow x ncol matrix into
    // the job's own points, row r into point r. dim must equal the number of
    // entries equal to 1 among mask[0 .. ncol - 2]; nrow >= 1.
    NeighbourJob(const double *data, const int *mask, int dim, int ncol, int nrow);
    ~NeighbourJob();
    NeighbourJob(const NeighbourJob &) = delete;
    NeighbourJob &operator=(const NeighbourJob &) = delete;

    // Which tree build() makes; the defaults are get_NN's.
    struct TreeConfig {
        bool bdTree = false;
        ZELsplitRule split = SPLIT_DEFAULT;
        ZELshrinkRule shrink = SHRINK_DEFAULT;
        int bucketSize = 1;
    };

    // The tree over all rows. Then the points are renumbered in the tree's
    // leaf order (see neighbour_job.cpp).
    void build();
    void build(const TreeConfig &config);
    // One exact zelkSearch per row through the ZELpointSet interface; row
    // r's results go to nnIndex/nnDist[r * k .. r * k + k - 1], 1-based rows
    // and Euclidean distances. Fatal when k > nrow. Needs build().
    void query(int k, int *nnIndex, double *nnDist);
    // Every row's search by zelAllKnn, with opt's search, error bound and
    // threads: row r's j-th neighbour at nnIndex/nnDist[r + j * nrow]
    // (column-major, as R stores a matrix), 1-based rows and Euclidean
    // distances; unfilled slots get unfilledIndex and unfilledDist. False
    // when `interrupted` stopped it (see zelAllKnn). Needs build().
    bool queryAll(int k, ZELallKnnOptions opt, int *nnIndex, double *nnDist, int unfilledIndex,
                  double unfilledDist, bool (*interrupted)(void *), void *data);

private:
    void renumberInLeafOrder();

    int dim_;
    int nrow_;
    std::vector<ZELcoord> coords_;  // nrow x dim, one point after the other
    std::vector<ZELpoint> pts_;     // the tree's point array: point i at coords_[i * dim]
    std::vector<ZELidx> rowOf_;     // after build(): the row that point i is
    ZELkd_tree *tree_;
};

}  // namespace zel_host

#endif
