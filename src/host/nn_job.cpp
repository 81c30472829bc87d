// The work of one get_NN call: marshal, build, search every row.

#include "host/nn_job.h"

#include <cmath>
#include <cstddef>

ZELnnJob::ZELnnJob(const double *data, const int *mask, int dim, int ncol, int nrow)
    : dim_(dim), nrow_(nrow), pts_(zelAllocPts(nrow, dim)), tree_(nullptr) {
    const std::size_t rows = static_cast<std::size_t>(nrow);
    for (std::size_t r = 0; r < rows; r++) {
        int c = 0;
        for (int i = 0; i < ncol - 1; i++)
            if (mask[i] == 1) pts_[r][c++] = data[static_cast<std::size_t>(i) * rows + r];
    }
}

ZELnnJob::~ZELnnJob() {
    delete tree_;
    zelDeallocPts(pts_);
}

void ZELnnJob::build() { tree_ = new ZELkd_tree(pts_, nrow_, dim_, 1, SPLIT_DEFAULT); }

void ZELnnJob::query(int k, int *nnIndex, double *nnDist) {
    const std::size_t width = static_cast<std::size_t>(k);
    std::vector<ZELidx> idx(width);
    std::vector<ZELdist> dist(width);
    for (int r = 0; r < nrow_; r++) {
        tree_->zelkSearch(pts_[r], k, idx.data(), dist.data(), 0.0);
        const std::size_t base = static_cast<std::size_t>(r) * width;
        for (std::size_t j = 0; j < width; j++) {
            nnDist[base + j] = std::sqrt(dist[j]);
            nnIndex[base + j] = idx[j] + 1;
        }
    }
}
