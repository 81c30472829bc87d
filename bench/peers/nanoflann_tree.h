// The nanoflann tree the peers build, configured as nanoflann's header
// advises: L2_Simple_Adaptor ("suitable for low-dimensionality datasets,
// like 2D or 3D point clouds") up to three dimensions and L2_Adaptor
// ("optimized for high-dimensionality data sets", it stops a distance early
// once it exceeds the worst candidate) beyond; the default index type
// (uint32_t); the tree built once, by the constructor (buildIndex() after it
// would build it a second time).

#ifndef VELTHARIX_BENCH_NANOFLANN_TREE_H
#define VELTHARIX_BENCH_NANOFLANN_TREE_H

#include <algorithm>
#include <atomic>
#include <nanoflann.hpp>
#include <thread>
#include <vector>

#include "bench_io.h"

namespace bench {

// The points as nanoflann reads them, without a copy.
struct Cloud {
    const Data &data;
    std::size_t kdtree_get_point_count() const { return data.n; }
    double kdtree_get_pt(std::size_t i, std::size_t dim) const { return data.xyz[i * data.d + dim]; }
    template <class Box>
    bool kdtree_get_bbox(Box &) const {
        return false;
    }
};

template <class Distance>
using NanoflannTree = nanoflann::KDTreeSingleIndexAdaptor<Distance, Cloud>;
using NanoflannIndex = uint32_t;  // the adaptors' default index type

// Calls run(tree, adaptorName) with the tree built over cloud.
template <class Run>
void withNanoflannTree(const Cloud &cloud, int leaf, const Run &run) {
    const nanoflann::KDTreeSingleIndexAdaptorParams params(static_cast<std::size_t>(leaf));
    const int dim = static_cast<int>(cloud.data.d);
    if (dim <= 3) {
        NanoflannTree<nanoflann::L2_Simple_Adaptor<double, Cloud>> tree(dim, cloud, params);
        run(tree, "L2_Simple_Adaptor");
    } else {
        NanoflannTree<nanoflann::L2_Adaptor<double, Cloud>> tree(dim, cloud, params);
        run(tree, "L2_Adaptor");
    }
}

// The same with nanoflann's L1_Adaptor, its Manhattan distance (which its
// result sets report as it is, not squared).
template <class Run>
void withNanoflannL1Tree(const Cloud &cloud, int leaf, const Run &run) {
    const nanoflann::KDTreeSingleIndexAdaptorParams params(static_cast<std::size_t>(leaf));
    NanoflannTree<nanoflann::L1_Adaptor<double, Cloud>> tree(static_cast<int>(cloud.data.d), cloud, params);
    run(tree, "L1_Adaptor");
}

// Runs work(first, last) over runs of kRowsPerTake consecutive rows of
// 0 .. rows-1, on `threads` threads each taking the next run from a shared
// counter: a thread's writes stay in its own runs, so no two threads share
// a cache line but at a run's ends, and a slow thread takes fewer runs.
const std::size_t kRowsPerTake = 256;
template <class Work>
void inRuns(std::size_t rows, int threads, const Work &work) {
    if (threads == 1) {
        work(std::size_t(0), rows, 0);
        return;
    }
    std::atomic<std::size_t> next(0);
    auto take = [&](int t) {
        for (std::size_t first; (first = next.fetch_add(kRowsPerTake)) < rows;)
            work(first, std::min(rows, first + kRowsPerTake), t);
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) pool.emplace_back(take, t);
    for (std::thread &th : pool) th.join();
}

// The `want` nearest of every row of `rows` into idx and dist (row r's at
// r * want), on `threads` threads (inRuns).
template <class Tree>
void searchRows(const Tree &tree, const Data &rows, std::size_t want, int threads, std::vector<NanoflannIndex> &idx,
                std::vector<double> &dist) {
    idx.assign(rows.n * want, 0);
    dist.assign(rows.n * want, 0);
    inRuns(rows.n, threads, [&](std::size_t first, std::size_t last, int) {
        for (std::size_t r = first; r < last; r++) tree.knnSearch(rows.row(r), want, &idx[r * want], &dist[r * want]);
    });
}

}  // namespace bench

#endif
