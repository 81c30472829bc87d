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
    // coordinates move into the tree's leaf order; row r's pointer follows
    // its coordinates, so every point keeps its value and its index.
    void build();
    // One exact zelkSearch per row through the ZELpointSet interface; row
    // r's results go to nnIndex/nnDist[r * k .. r * k + k - 1], 1-based rows
    // and Euclidean distances. Fatal when k > nrow. Needs build().
    void query(int k, int *nnIndex, double *nnDist);

private:
    void layOutInLeafOrder();

    int dim_;
    int nrow_;
    std::vector<ZELcoord> coords_;  // nrow x dim, one point after the other
    std::vector<ZELpoint> rows_;    // row r's point, somewhere in coords_
    ZELkd_tree *tree_;
};

#endif
