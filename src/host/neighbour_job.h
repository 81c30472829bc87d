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
    // Copies the coordinates into the job's own points: coordinate c of row
    // r is columns[c][r], for c < dim and r < nrow. The columns may lie
    // anywhere (R's matrix columns, a data frame's vectors). nrow >= 1.
    NeighbourJob(const double *const *columns, int dim, int nrow);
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
    // Every row's search by zelAllKnn with opt as the caller set it, results
    // written once in the layout and form opt asks for; only the numbering
    // is the job's: rows, not its renumbered points, are reported and own
    // the slots. opt.rowOfPoint must be null (std::invalid_argument
    // otherwise). False when `interrupted` stopped it (see zelAllKnn).
    // Needs build().
    bool queryAll(int k, const ZELallKnnOptions &opt, int *nnIndex, double *nnDist,
                  bool (*interrupted)(void *) = nullptr, void *data = nullptr);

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
