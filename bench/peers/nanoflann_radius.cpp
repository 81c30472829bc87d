// nanoflann peer for fixed-radius search: every data point within distance
// R of each row of QUERY (radiusSearch, sorted), exact.
// usage: nanoflann_radius DATA QUERY R LEAF_SIZE THREADS   (THREADS 0: every core)

#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include <nanoflann.hpp>

#include "bench_io.h"

namespace {

struct Cloud {
    const bench::Data &data;
    std::size_t kdtree_get_point_count() const { return data.n; }
    double kdtree_get_pt(std::size_t i, std::size_t dim) const { return data.xyz[i * data.d + dim]; }
    template <class Box>
    bool kdtree_get_bbox(Box &) const {
        return false;
    }
};

using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>, Cloud, -1,
                                                 std::size_t>;

}  // namespace

int main(int argc, char **argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s DATA QUERY R LEAF_SIZE THREADS\n", argv[0]);
        return 2;
    }
    const bench::Data data = bench::readData(argv[1]);
    const bench::Data query = bench::readData(argv[2]);
    const double radius = std::atof(argv[3]);
    const int leaf = bench::argInt(argc, argv, 4, 10);
    int threads = bench::argInt(argc, argv, 5, 1);
    if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());

    Cloud cloud{data};
    const double t0 = bench::now();
    Tree tree(static_cast<int>(data.d), cloud, nanoflann::KDTreeSingleIndexAdaptorParams(leaf));
    tree.buildIndex();
    const double t1 = bench::now();

    // Each thread keeps its rows' sums; the answers themselves are dropped
    // after being summed, as a caller consuming them would.
    struct Sums {
        double dist = 0;
        long long pairs = 0;
    };
    std::vector<Sums> sums(threads);
    const double r2 = radius * radius;  // the L2 adaptor works in squared distances
    auto work = [&](int t) {
        std::vector<std::pair<std::size_t, double>> found;
        nanoflann::SearchParams params;
        params.sorted = true;
        for (std::size_t r = t; r < query.n; r += threads) {
            tree.radiusSearch(query.row(r), r2, found, params);
            for (const auto &f : found)
                if (f.second > 0) {
                    sums[t].dist += std::sqrt(f.second);
                    sums[t].pairs++;
                }
        }
    };
    if (threads == 1) {
        work(0);
    } else {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++) pool.emplace_back(work, t);
        for (std::thread &th : pool) th.join();
    }
    const double t2 = bench::now();

    bench::Checksum sum;
    for (const Sums &s : sums) {
        sum.distSum += s.dist;
        sum.idxSum += static_cast<double>(s.pairs);
    }
    bench::printResult("nanoflann", "radiusSearch leaf" + std::to_string(leaf), threads, query, 0, t1 - t0, t2 - t1,
                       sum);
    return 0;
}
