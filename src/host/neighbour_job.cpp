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
// and each row's results go to its own slots. A row that repeats an
// earlier row's coordinates exactly gets that row's answer copied instead
// of a search of its own (search/repeated_points.h says why it is the same).

#include "host/neighbour_job.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>

#include "host/allocation_failure.h"
#include "kdtree/build_internal.h"
#include "search/knn_engine.h"
#include "search/repeated_points.h"
#include "work/interrupt_pacer.h"
#include "work/part_runner.h"

namespace zel_host {

// The index array, the copy of the coordinates the construction streams
// (kept as the points after), and per bucket a leaf and a split node (a
// bd-tree's shrinking nodes and their bounds come on top).
double treeBytes(int n, int dim, int bucketSize, bool bdTree) {
    const double buckets = static_cast<double>(n) / (bucketSize > 0 ? bucketSize : 1) + 1;
    double bytes = static_cast<double>(n) * (sizeof(ZELidx) + static_cast<double>(dim) * sizeof(ZELcoord)) +
                   buckets * (sizeof(ZELkd_leaf) + sizeof(ZELkd_split));
    if (bdTree) bytes += buckets * (sizeof(ZELbd_shrink) + 2.0 * dim * sizeof(ZELorthHalfSpace)) / 2;
    return bytes;
}

NeighbourJob::NeighbourJob(const double *const *columns, int dim, int nrow, int threads) try
    : dim_(dim),
      nrow_(nrow),
      coords_(static_cast<std::size_t>(nrow) * static_cast<std::size_t>(dim)),
      pts_(static_cast<std::size_t>(nrow)),
      tree_(nullptr) {
    const std::size_t width = static_cast<std::size_t>(dim);
    // Row by row, so that the block is written once, in order, while the
    // columns are read side by side.
    auto copyRows = [&](int part) {
        const std::size_t last = std::min(static_cast<std::size_t>(nrow), static_cast<std::size_t>(part + 1) * kRowsPerPart);
        for (std::size_t r = static_cast<std::size_t>(part) * kRowsPerPart; r < last; r++) {
            ZELcoord *point = &coords_[r * width];
            pts_[r] = point;
            for (std::size_t c = 0; c < width; c++) point[c] = columns[c][r];
        }
    };
    inParts(copyRows, threads);
} catch (const std::bad_alloc &) {
    throw AllocationFailure(static_cast<double>(nrow) * (static_cast<double>(dim) * sizeof(ZELcoord) + sizeof(ZELpoint)),
                            "the coordinates of %d points in %d dimensions", nrow, dim);
}

// Runs step(part) for the parts of kRowsPerPart rows that cover the rows,
// on the threads asked for (the steps only copy: zel_work::runRepeatableParts).
template <class Step>
void NeighbourJob::inParts(Step step, int threads) const {
    const int parts = static_cast<int>((static_cast<std::size_t>(nrow_) + kRowsPerPart - 1) / kRowsPerPart);
    zel_work::runRepeatableParts(parts, threads, step);
}

NeighbourJob::~NeighbourJob() { delete tree_; }

void NeighbourJob::build() { build(TreeConfig()); }

bool NeighbourJob::build(const TreeConfig &config, bool (*interrupted)(void *), void *data) {
    if (interrupted != nullptr && interrupted(data)) return false;
    zel_build::BuildRequest request;
    request.split = config.split;
    request.bd = config.bdTree;
    request.shrink = config.shrink;
    request.options.threads = config.threads;
    request.options.interrupted = interrupted;
    request.options.data = data;
    // A streamed build moves the coordinates with the index entries: its
    // compact copy ends in leaf order already, and is kept for the points.
    zel_geom::CoordRows leafRows;
    try {
        std::unique_ptr<ZELkd_tree> tree(
            zel_build::skeletonOf(config.bdTree, pts_.data(), nrow_, dim_, config.bucketSize, config.threads));
        leafRows = zel_build::buildInto(*tree, request);
        delete tree_;
        tree_ = tree.release();
    } catch (const ZELbuildInterrupted &) {
        return false;
    } catch (const std::bad_alloc &) {
        throw AllocationFailure(treeBytes(nrow_, dim_, config.bucketSize, config.bdTree), "the %s over %d points",
                                config.bdTree ? "bd-tree" : "kd-tree", nrow_);
    }
    const bool kept = !leafRows.empty();
    if (interrupted != nullptr && interrupted(data)) return false;
    try {
        if (kept)
            adoptLeafOrder(leafRows, config.threads);
        else
            renumberInLeafOrder();
        if (!config.pointArray) {
            // Point i is at coords_[i * dim] either way; only the form the
            // tree reads it in changes.
            tree_->points = nullptr;
            tree_->pointRows = coords_.data();
            decltype(pts_)().swap(pts_);
        }
    } catch (const std::bad_alloc &) {
        // The row of each point, and for the permutation its marks and one
        // point in hand.
        const double bytes = static_cast<double>(nrow_) * sizeof(ZELidx) +
                             (kept ? 0.0 : static_cast<double>(nrow_) * 0.125 + dim_ * sizeof(ZELcoord));
        throw AllocationFailure(bytes, "renumbering %d points in the tree's order", nrow_);
    }
    return true;
}

// Takes rows, the coordinates already in the order of the tree's index
// array, for the points, leaving what renumberInLeafOrder leaves; rows gets
// the old coordinates.
void NeighbourJob::adoptLeafOrder(zel_geom::CoordRows &rows, int threads) {
    ZELidx *order = tree_->indices;
    const std::size_t n = static_cast<std::size_t>(nrow_);
    const std::size_t w = static_cast<std::size_t>(dim_);
    rowOf_.resize(n);
    coords_.swap(rows);
    inParts(
        [&](int part) {
            const std::size_t last = std::min(n, static_cast<std::size_t>(part + 1) * kRowsPerPart);
            for (std::size_t i = static_cast<std::size_t>(part) * kRowsPerPart; i < last; i++) {
                rowOf_[i] = order[i];
                pts_[i] = &coords_[i * w];
                order[i] = static_cast<ZELidx>(i);
            }
        },
        threads);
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

ZELpointArray NeighbourJob::pointArray(std::vector<ZELpoint> &storage) const {
    if (!pts_.empty()) return const_cast<ZELpointArray>(pts_.data());
    try {
        storage.resize(static_cast<std::size_t>(nrow_));
    } catch (const std::bad_alloc &) {
        throw AllocationFailure(static_cast<double>(nrow_) * sizeof(ZELpoint), "a point array over %d points", nrow_);
    }
    for (int i = 0; i < nrow_; i++) storage[static_cast<std::size_t>(i)] = const_cast<ZELpoint>(point(i));
    return storage.data();
}

bool NeighbourJob::query(int k, int *nnIndex, double *nnDist, bool (*interrupted)(void *), void *data) {
    if (pts_.empty()) throw std::logic_error("NeighbourJob::query: the tree was built without its point array");
    const std::size_t width = static_cast<std::size_t>(k);
    std::vector<ZELidx> idx;
    std::vector<ZELdist> dist;
    try {
        idx.resize(width);
        dist.resize(width);
    } catch (const std::bad_alloc &) {
        throw AllocationFailure(static_cast<double>(width) * (sizeof(ZELidx) + sizeof(ZELdist)),
                                "the search's work arrays of k = %d neighbours", k);
    }
    // get_NN's form: rows, 1-based, Euclidean; an unfilled slot is row 0 at
    // the square root of the cap.
    ZELresultForm form;
    form.rowOfPoint = rowOf_.data();
    form.indexBase = 1;
    form.euclidean = true;
    form.unfilledIndex = NO_INDEX + 1;
    form.unfilledDist = std::sqrt(FAR_DISTANCE);
    const zel_engine::KnnWriter writer(form, form.unfilledDist, k, static_cast<std::size_t>(nrow_), nnIndex, nnDist);
    const zel_engine::KnnQueries queries{zel_geom::PointView{pts_.data(), nullptr, dim_}, rowOf_.data()};

    // The points are numbered in leaf order, so that order is 0 .. nrow-1.
    // The last row is left to the end, and is searched even when it repeats
    // another, through the interface: the search state left behind is then
    // the one a row-by-row loop leaves. Every other point that repeats none
    // before it is searched by the engine, which gives the same answer
    // (with the visit limit the global-state search reads).
    const zel_repeats::Repeats repeats = zel_repeats::findRepeats(pts_.data(), nullptr, nrow_, dim_);
    std::vector<bool> repeated(repeats.copies.empty() ? 0 : static_cast<std::size_t>(nrow_), false);
    for (const std::pair<ZELidx, ZELidx> &c : repeats.copies) repeated[static_cast<std::size_t>(c.first)] = true;
    const int lastRow = nrow_ - 1;
    int lastPoint = 0;
    std::vector<ZELidx> searched;
    searched.reserve(static_cast<std::size_t>(nrow_) - repeats.copies.size());
    for (int i = 0; i < nrow_; i++) {
        if (rowOf_[i] == lastRow)
            lastPoint = i;
        else if (repeated.empty() || !repeated[static_cast<std::size_t>(i)])
            searched.push_back(i);
    }
    zel_engine::KnnSettings settings;
    settings.maxPtsVisited = ZELmaxPtsVisited;
    zel_work::InterruptPacer pacer(ZELinterruptPacing(), interrupted, data);
    const int count = static_cast<int>(searched.size());
    if (k > nrow_) zelError("Requesting more near neighbors than data points", ERR_FATAL);
    if (k >= 1 && count > 0) {
        const zel_engine::KnnPlan plan(*tree_, k, settings, count);
        if (!zel_engine::answer(plan, queries, searched.data(), count, writer, 1, pacer)) return false;
    }
    ZELpointSet &set = *tree_;
    set.zelkSearch(pts_[static_cast<std::size_t>(lastPoint)], k, idx.data(), dist.data(), 0.0);
    writer.write(static_cast<std::size_t>(lastRow), idx.data(), dist.data());
    for (const std::pair<ZELidx, ZELidx> &c : repeats.copies) writer.copyRow(queries.rowOf(c.first), queries.rowOf(c.second));
    return true;
}

bool NeighbourJob::queryAll(int k, const ZELallKnnOptions &opt, int *nnIndex, double *nnDist,
                            bool (*interrupted)(void *), void *data) {
    if (opt.rowOfPoint != nullptr)
        throw std::invalid_argument("NeighbourJob::queryAll: the job numbers the rows itself; rowOfPoint must be null");
    ZELallKnnOptions renumbered = opt;
    renumbered.rowOfPoint = rowOf_.data();
    try {
        return zelAllKnn(*tree_, k, nnIndex, nnDist, renumbered, interrupted, data);
    } catch (const AllocationFailure &) {
        throw;
    } catch (const std::bad_alloc &) {
        // Each thread's candidate list and work arrays, and for the priority
        // search its queue of up to one entry per point.
        const double perThread = (k + 1.0) * (sizeof(ZELdist) + sizeof(ZELidx)) + k * (sizeof(ZELdist) + sizeof(ZELidx)) +
                                 (opt.priority ? (nrow_ + 1.0) * (sizeof(ZELdist) + sizeof(void *)) : 0.0);
        throw AllocationFailure(perThread, "one search thread's scratch (k = %d%s)", k,
                                opt.priority ? ", priority queue over every point" : "");
    }
}

}  // namespace zel_host
