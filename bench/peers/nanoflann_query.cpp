// nanoflann peer for queries by other points: every row of QUERY's k
// nearest rows of DATA, exact, with the tree of nanoflann_tree.h.
// usage: nanoflann_query DATA QUERY K LEAF_SIZE THREADS   (THREADS 0: every usable core)

#include <vector>

#include "nanoflann_tree.h"

int main(int argc, char **argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s DATA QUERY K LEAF_SIZE THREADS\n", argv[0]);
        return 2;
    }
    const bench::Data data = bench::readData(argv[1]);
    const bench::Data query = bench::readData(argv[2]);
    const int k = bench::argInt(argc, argv, 3, 10);
    const int leaf = bench::argInt(argc, argv, 4, 10);
    const int threads = bench::threadsArg(argc, argv, 5);
    if (query.d != data.d || static_cast<std::size_t>(k) > data.n) {
        std::fprintf(stderr, "query dimension %zu, data dimension %zu, k %d, n %zu\n", query.d, data.d, k, data.n);
        return 2;
    }
    const std::size_t want = static_cast<std::size_t>(k);

    const bench::Cloud cloud{data};
    const bench::Instant t0 = bench::mark();
    bench::withNanoflannTree(cloud, leaf, [&](const auto &tree, const char *adaptor) {
        const bench::Instant t1 = bench::mark();
        std::vector<bench::NanoflannIndex> idx;
        std::vector<double> dist;
        bench::searchRows(tree, query, want, threads, idx, dist);
        const bench::Instant t2 = bench::mark();

        bench::Checksum sum;
        for (std::size_t r = 0; r < query.n; r++) sum.addRow(&dist[r * want], &idx[r * want], want, k);
        bench::printResult("nanoflann", "query leaf" + std::to_string(leaf) + " " + adaptor, threads, query, k, t0,
                           t1, t2, sum);
    });
    return 0;
}
