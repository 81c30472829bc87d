// The nanoflann tree the peers build, configured as nanoflann's header
// advises: L2_Simple_Adaptor ("suitable for low-dimensionality datasets,
// like 2D or 3D point clouds") up to three dimensions and L2_Adaptor
// ("optimized for high-dimensionality data sets", it stops a distance early
// once it exceeds the worst candidate) beyond; the default index type
// (uint32_t); the tree built once, by the constructor (buildIndex() after it
// would build it a second time).

#ifndef VELTHARIX_BENCH_NANOFLANN_TREE_H
#define VELTHARIX_BENCH_NANOFLANN_TREE_H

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

// The `want` nearest of every row of `rows` into idx and dist (row r's at
// r * want), on `threads` threads taking interleaved rows, which balances
// the load without a shared counter.
template <class Tree>
void searchRows(const Tree &tree, const Data &rows, std::size_t want, int threads, std::vector<NanoflannIndex> &idx,
                std::vector<double> &dist) {
    idx.assign(rows.n * want, 0);
    dist.assign(rows.n * want, 0);
    auto work = [&](std::size_t first, std::size_t step) {
        for (std::size_t r = first; r < rows.n; r += step)
            tree.knnSearch(rows.row(r), want, &idx[r * want], &dist[r * want]);
    };
    if (threads == 1) {
        work(0, 1);
        return;
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) pool.emplace_back(work, static_cast<std::size_t>(t), static_cast<std::size_t>(threads));
    for (std::thread &th : pool) th.join();
}

}  // namespace bench

#endif
