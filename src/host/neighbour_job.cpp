// The work of one get_NN call: marshal, build, search every row.
//
// At a million points the searches are bound by cache misses, not by
// arithmetic: a row's neighbours lie in nearby leaves, and nearby leaves
// hold rows scattered all over the input. So once the tree is built, its
// points are renumbered in the leaves' order: point i becomes the i-th
// point of the tree's index array, its coordinates move to the i-th place
// of the storage, and the index array becomes the identity. The nodes are
// untouched, every leaf still holds the same coordinates, so every search
// takes the same path, examines the same points and keeps the same
// candidates in the same order; only their numbers change, and are mapped
// back to rows on output. The rows are then searched in leaf order, so
// that each search finds the previous one's points and nodes in cache,
// and each row's results go to its own slots.

#include "host/neighbour_job.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace zel_host {

NeighbourJob::NeighbourJob(const double *const *columns, int dim, int nrow)
    : dim_(dim),
      nrow_(nrow),
      coords_(static_cast<std::size_t>(nrow) * static_cast<std::size_t>(dim)),
      pts_(static_cast<std::size_t>(nrow)),
      tree_(nullptr) {
    const std::size_t rows = static_cast<std::size_t>(nrow);
    const std::size_t width = static_cast<std::size_t>(dim);
    for (std::size_t r = 0; r < rows; r++) pts_[r] = &coords_[r * width];
    for (std::size_t c = 0; c < width; c++) {
        const double *column = columns[c];
        for (std::size_t r = 0; r < rows; r++) pts_[r][c] = column[r];
    }
}

NeighbourJob::~NeighbourJob() { delete tree_; }

void NeighbourJob::build() { build(TreeConfig()); }

void NeighbourJob::build(const TreeConfig &config) {
    if (config.bdTree)
        tree_ = new ZELbd_tree(pts_.data(), nrow_, dim_, config.bucketSize, config.split, config.shrink);
    else
        tree_ = new ZELkd_tree(pts_.data(), nrow_, dim_, config.bucketSize, config.split);
    renumberInLeafOrder();
}

// Permutes the coordinate blocks in place, one cycle at a time, so that
// block i holds row indices[i]; the point array already points at block i
// for point i.
void NeighbourJob::renumberInLeafOrder() {
    ZELidx *order = tree_->indices;
    const std::size_t n = static_cast<std::size_t>(nrow_);
    const std::size_t w = static_cast<std::size_t>(dim_);
    std::vector<bool> placed(n, false);
    std::vector<ZELcoord> held(w);
    for (std::size_t start = 0; start < n; start++) {
        if (placed[start]) continue;
        std::copy_n(&coords_[start * w], w, held.begin());
        std::size_t to = start;
        for (;;) {
            placed[to] = true;
            const std::size_t from = static_cast<std::size_t>(order[to]);
            if (from == start) {
                std::copy_n(held.begin(), w, &coords_[to * w]);
                break;
            }
            std::copy_n(&coords_[from * w], w, &coords_[to * w]);
            to = from;
        }
    }
    rowOf_.assign(order, order + n);
    for (std::size_t i = 0; i < n; i++) order[i] = static_cast<ZELidx>(i);
}

void NeighbourJob::query(int k, int *nnIndex, double *nnDist) {
    ZELpointSet &set = *tree_;
    const std::size_t width = static_cast<std::size_t>(k);
    std::vector<ZELidx> idx(width);
    std::vector<ZELdist> dist(width);
    auto answer = [&](int point) {
        set.zelkSearch(pts_[static_cast<std::size_t>(point)], k, idx.data(), dist.data(), 0.0);
        const std::size_t base = static_cast<std::size_t>(rowOf_[point]) * width;
        for (std::size_t j = 0; j < width; j++) {
            nnDist[base + j] = std::sqrt(dist[j]);
            nnIndex[base + j] = (idx[j] == NO_INDEX ? NO_INDEX : rowOf_[idx[j]]) + 1;
        }
    };
    // The last row goes last, so that the search state left behind is the
    // one a row-by-row loop leaves.
    const int lastRow = nrow_ - 1;
    int lastPoint = 0;
    for (int i = 0; i < nrow_; i++) {
        if (rowOf_[i] == lastRow)
            lastPoint = i;
        else
            answer(i);
    }
    answer(lastPoint);
}

bool NeighbourJob::queryAll(int k, const ZELallKnnOptions &opt, int *nnIndex, double *nnDist,
                            bool (*interrupted)(void *), void *data) {
    if (opt.rowOfPoint != nullptr)
        throw std::invalid_argument("NeighbourJob::queryAll: the job numbers the rows itself; rowOfPoint must be null");
    ZELallKnnOptions renumbered = opt;
    renumbered.rowOfPoint = rowOf_.data();
    return zelAllKnn(*tree_, k, nnIndex, nnDist, renumbered, interrupted, data);
}

}  // namespace zel_host
