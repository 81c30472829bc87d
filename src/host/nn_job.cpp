// The work of one get_NN call: marshal, build, search every row.
//
// At a million points the searches are bound by cache misses, not by
// arithmetic: a row's neighbours lie in nearby leaves, and nearby leaves
// hold rows scattered all over the input. So the coordinates are stored in
// the leaves' order and the rows are searched in that order, which keeps
// each search's points, and the next search's, in cache. Neither changes a
// result: every search sees the same tree, the same point values under the
// same indices, and writes to its own row's slots.

#include "host/nn_job.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

ZELnnJob::ZELnnJob(const double *data, const int *mask, int dim, int ncol, int nrow)
    : dim_(dim),
      nrow_(nrow),
      coords_(static_cast<std::size_t>(nrow) * static_cast<std::size_t>(dim)),
      rows_(static_cast<std::size_t>(nrow)),
      tree_(nullptr) {
    const std::size_t rows = static_cast<std::size_t>(nrow);
    for (std::size_t r = 0; r < rows; r++) rows_[r] = &coords_[r * static_cast<std::size_t>(dim)];
    int c = 0;
    for (int i = 0; i < ncol - 1; i++) {
        if (mask[i] != 1) continue;
        const double *column = data + static_cast<std::size_t>(i) * rows;
        for (std::size_t r = 0; r < rows; r++) rows_[r][c] = column[r];
        c++;
    }
}

ZELnnJob::~ZELnnJob() { delete tree_; }

void ZELnnJob::build() {
    tree_ = new ZELkd_tree(rows_.data(), nrow_, dim_, 1, SPLIT_DEFAULT);
    layOutInLeafOrder();
}

// Permutes the coordinate blocks in place, one cycle at a time, so that
// block i holds row indices[i]; then points each row at its block.
void ZELnnJob::layOutInLeafOrder() {
    const ZELidx *order = tree_->indices;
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
    for (std::size_t i = 0; i < n; i++) rows_[static_cast<std::size_t>(order[i])] = &coords_[i * w];
}

void ZELnnJob::query(int k, int *nnIndex, double *nnDist) {
    ZELpointSet &set = *tree_;
    const std::size_t width = static_cast<std::size_t>(k);
    std::vector<ZELidx> idx(width);
    std::vector<ZELdist> dist(width);
    auto answer = [&](int r) {
        set.zelkSearch(rows_[static_cast<std::size_t>(r)], k, idx.data(), dist.data(), 0.0);
        const std::size_t base = static_cast<std::size_t>(r) * width;
        for (std::size_t j = 0; j < width; j++) {
            nnDist[base + j] = std::sqrt(dist[j]);
            nnIndex[base + j] = idx[j] + 1;
        }
    };
    // Leaf order; the last row goes last, so that the search state left
    // behind is the one a row-by-row loop leaves.
    const int last = nrow_ - 1;
    for (int i = 0; i < nrow_; i++)
        if (tree_->indices[i] != last) answer(tree_->indices[i]);
    answer(last);
}
