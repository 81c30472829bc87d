// Private to the host: the work of one get_NN call, split into the steps
// that the benchmarks time one by one (bench/ drives this same class).

#ifndef VELTHARIX_NN_JOB_H
#define VELTHARIX_NN_JOB_H

#include <vector>

#include "veltharix.h"

class ZELnnJob {
public:
    // Copies the selected columns of the column-major nrow x ncol matrix into
    // the job's own points, row r into point r. dim must equal the number of
    // entries equal to 1 among mask[0 .. ncol - 2]; nrow >= 1.
    ZELnnJob(const double *data, const int *mask, int dim, int ncol, int nrow);
    ~ZELnnJob();
    ZELnnJob(const ZELnnJob &) = delete;
    ZELnnJob &operator=(const ZELnnJob &) = delete;

    // The kd-tree over all rows: bucket size 1, SPLIT_DEFAULT. Then the
    // points are renumbered in the tree's leaf order (see nn_job.cpp).
    void build();
    // One exact zelkSearch per row through the ZELpointSet interface; row
    // r's results go to nnIndex/nnDist[r * k .. r * k + k - 1], 1-based rows
    // and Euclidean distances. Fatal when k > nrow. Needs build().
    void query(int k, int *nnIndex, double *nnDist);

private:
    void renumberInLeafOrder();

    int dim_;
    int nrow_;
    std::vector<ZELcoord> coords_;  // nrow x dim, one point after the other
    std::vector<ZELpoint> pts_;     // the tree's point array: point i at coords_[i * dim]
    std::vector<ZELidx> rowOf_;     // after build(): the row that point i is
    ZELkd_tree *tree_;
};

#endif
