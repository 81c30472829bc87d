// Internal to the library, not part of its public header: the work of one
// get_NN call, split into the steps that the benchmarks time one by one
// (bench/ drives this same class). The package's .Call routines (src/r/)
// build the same job and answer it by zelAllKnn (queryAll).

#ifndef VELTHARIX_NEIGHBOUR_JOB_H
#define VELTHARIX_NEIGHBOUR_JOB_H

#include <cstddef>
#include <vector>

#include "geometry/coord_rows.h"
#include "veltharix.h"

namespace zel_host {

// About the bytes a tree over n points asks for, as its construction's
// refusal for want of memory says.
double treeBytes(int n, int dim, int bucketSize, bool bdTree);

class NeighbourJob {
public:
    // Copies the coordinates into the job's own points: coordinate c of row
    // r is columns[c][r], for c < dim and r < nrow. The columns may lie
    // anywhere (R's matrix columns, a data frame's vectors). nrow >= 1.
    // The copy is shared out over the threads `threads` asks for (one
    // thread when they will not start). Running out of memory here, in
    // build() and in the queries throws zel_host::AllocationFailure
    // (host/allocation_failure.h), a std::bad_alloc that says how much the
    // step asked for.
    NeighbourJob(const double *const *columns, int dim, int nrow, int threads = 1);
    ~NeighbourJob();
    NeighbourJob(const NeighbourJob &) = delete;
    NeighbourJob &operator=(const NeighbourJob &) = delete;

    // Which tree build() makes; the defaults are get_NN's.
    struct TreeConfig {
        bool bdTree = false;
        ZELsplitRule split = SPLIT_DEFAULT;
        ZELshrinkRule shrink = SHRINK_DEFAULT;
        int bucketSize = 1;
        // Threads that build it (ZELbuildOptions::threads); the tree is
        // the same for every count.
        int threads = 1;
        // Whether the tree keeps its point array, which query()'s last
        // search through the interface reads. Without it the tree reads
        // the job's rows (ZELkd_tree::pointRows), 8 bytes a point less,
        // and is searched by queryAll() and the drivers only.
        bool pointArray = true;
    };

    // The tree over all rows. Then the points are renumbered in the tree's
    // leaf order (see neighbour_job.cpp).
    void build();
    // The same, asking `interrupted` (when not null; on the calling thread
    // only) before the tree, during its construction (ZELbuildOptions, paced
    // by the points it partitions) and after it. False when it said to stop;
    // the job is then only fit to be destroyed.
    bool build(const TreeConfig &config, bool (*interrupted)(void *) = nullptr, void *data = nullptr);
    // Every row's k nearest other rows, exactly as one zelkSearch per row
    // through the ZELpointSet interface gives them (under the global visit
    // limit ZELmaxPtsVisited): row r's results go to nnIndex/nnDist[r * k ..
    // r * k + k - 1], 1-based rows and Euclidean distances. The last row is
    // searched last, through the interface, so the global search state left
    // behind is a row-by-row loop's; the others by the k-nearest engine
    // (search/knn_engine.h) on the calling thread. Fatal when k > nrow.
    // Needs build(). `interrupted` (when not null) is asked as zelAllKnn
    // asks it, paced by the points visited (ZELinterruptPacing's defaults);
    // false when it said to stop, the rows not yet answered left as they
    // were.
    bool query(int k, int *nnIndex, double *nnDist, bool (*interrupted)(void *) = nullptr, void *data = nullptr);
    // Every row's search by zelAllKnn with opt as the caller set it, results
    // written once in the layout and form opt asks for; only the numbering
    // is the job's: rows, not its renumbered points, are reported and own
    // the slots. opt.rowOfPoint must be null (std::invalid_argument
    // otherwise). False when `interrupted` stopped it (see zelAllKnn).
    // Needs build().
    bool queryAll(int k, const ZELallKnnOptions &opt, int *nnIndex, double *nnDist,
                  bool (*interrupted)(void *) = nullptr, void *data = nullptr);

    // The row of each point. Sized without a value, like the coordinates:
    // the threads that fill it touch its pages first.
    using Rows = std::vector<ZELidx, zel_geom::UninitializedAllocator<ZELidx>>;

    // What build() leaves, for inspection: the points (point i at
    // point(i), and at points()[i] unless the tree was built without its
    // point array, when points() is null), the row each point is, and the
    // tree over them.
    const ZELcoord *point(int i) const { return &coords_[static_cast<std::size_t>(i) * static_cast<std::size_t>(dim_)]; }
    const ZELpoint *points() const { return pts_.empty() ? nullptr : pts_.data(); }
    const Rows &rowOf() const { return rowOf_; }
    ZELkd_tree &tree() const { return *tree_; }
    // A point array over the points, for searches of the job's own points
    // as queries (zelQueryRadius, zelQueryKnn): points() where the tree
    // kept it, else one made in storage.
    ZELpointArray pointArray(std::vector<ZELpoint> &storage) const;

private:
    // Rows copied as one part of work on the threads.
    static const std::size_t kRowsPerPart = 1 << 15;
    template <class Step>
    void inParts(Step step, int threads) const;
    void renumberInLeafOrder();
    void adoptLeafOrder(zel_geom::CoordRows &rows, int threads);

    int dim_;
    int nrow_;
    zel_geom::CoordRows coords_;  // nrow x dim, one point after the other
    // The tree's point array: point i at coords_[i * dim]. Emptied after
    // a build without it.
    std::vector<ZELpoint, zel_geom::UninitializedAllocator<ZELpoint>> pts_;
    Rows rowOf_;  // after build(): the row that point i is
    ZELkd_tree *tree_;
};

// get_NN itself, with its arguments as .C passes them, asking `interrupted`
// (when not null) as NeighbourJob::build and query do. False when it said to
// stop: the rows not yet answered are left as they were. searching, when
// not null, is called with interruptData once the tree is built, before
// the searches (a progress report's phase).
bool getNN(double *data, int *mask, int *dim, int *k, int *ncol, int *nrow, int *nnIndex, double *nnDist,
           bool (*interrupted)(void *), void *interruptData, void (*searching)(void *) = nullptr);

}  // namespace zel_host

#endif
