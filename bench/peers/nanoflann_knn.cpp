// nanoflann peer: all k nearest neighbours of every row, exact, with the
// tree of nanoflann_tree.h.
// usage: nanoflann_knn DATA K LEAF_SIZE THREADS [l1]   (THREADS 0: every usable core;
// l1: the L1_Adaptor tree, Manhattan distance)

#include <algorithm>
#include <string>
#include <vector>

#include "nanoflann_tree.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATA K [LEAF_SIZE] [THREADS]\n", argv[0]);
        return 2;
    }
    const bench::Data data = bench::readData(argv[1]);
    const int k = bench::argInt(argc, argv, 2, 10);
    const int leaf = bench::argInt(argc, argv, 3, 10);
    const int threads = bench::threadsArg(argc, argv, 4);
    // The query itself comes back at distance 0: one candidate more.
    const std::size_t want = std::min<std::size_t>(k + 1, data.n);

    const bool l1 = argc > 5 && std::string(argv[5]) == "l1";

    const bench::Cloud cloud{data};
    const bench::Instant t0 = bench::mark();
    const auto run = [&](const auto &tree, const char *adaptor) {
        const bench::Instant t1 = bench::mark();
        std::vector<bench::NanoflannIndex> idx;
        std::vector<double> dist;
        bench::searchRows(tree, data, want, threads, idx, dist);
        const bench::Instant t2 = bench::mark();

        // The checksum takes squared distances; L1's come as they are.
        if (l1)
            for (double &d : dist) d *= d;
        bench::Checksum sum;
        for (std::size_t r = 0; r < data.n; r++) sum.addRow(&dist[r * want], &idx[r * want], want, k);
        bench::printResult("nanoflann", "leaf" + std::to_string(leaf) + " " + adaptor, threads, data, k, t0, t1, t2,
                           sum);
    };
    if (l1)
        bench::withNanoflannL1Tree(cloud, leaf, run);
    else
        bench::withNanoflannTree(cloud, leaf, run);
    return 0;
}
