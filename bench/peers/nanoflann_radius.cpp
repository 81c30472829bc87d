// nanoflann peer for fixed-radius search: every data point within distance
// R of each row of QUERY (radiusSearch, sorted), exact, with the tree of
// nanoflann_tree.h.
// usage: nanoflann_radius DATA QUERY R LEAF_SIZE THREADS   (THREADS 0: every usable core)

#include <cstdlib>
#include <utility>
#include <vector>

#include "nanoflann_tree.h"

int main(int argc, char **argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s DATA QUERY R LEAF_SIZE THREADS\n", argv[0]);
        return 2;
    }
    const bench::Data data = bench::readData(argv[1]);
    const bench::Data query = bench::readData(argv[2]);
    const double radius = std::atof(argv[3]);
    const int leaf = bench::argInt(argc, argv, 4, 10);
    const int threads = bench::threadsArg(argc, argv, 5);

    const bench::Cloud cloud{data};
    const bench::Instant t0 = bench::mark();
    bench::withNanoflannTree(cloud, leaf, [&](const auto &tree, const char *adaptor) {
        const bench::Instant t1 = bench::mark();
        // Each thread keeps its rows' sums, added up in registers and stored
        // once; the answers themselves are dropped after being summed, as a
        // caller consuming them would.
        struct Sums {
            double dist = 0;
            long long pairs = 0;
        };
        std::vector<Sums> sums(threads);
        const double r2 = radius * radius;  // the L2 adaptors work in squared distances
        bench::inRuns(query.n, threads, [&](std::size_t first, std::size_t last, int t) {
            std::vector<std::pair<bench::NanoflannIndex, double>> found;
            nanoflann::SearchParams params;
            params.sorted = true;
            Sums run;
            for (std::size_t r = first; r < last; r++) {
                tree.radiusSearch(query.row(r), r2, found, params);
                for (const auto &f : found)
                    if (f.second > 0) {
                        run.dist += std::sqrt(f.second);
                        run.pairs++;
                    }
            }
            sums[t].dist += run.dist;
            sums[t].pairs += run.pairs;
        });
        const bench::Instant t2 = bench::mark();

        bench::Checksum sum;
        for (const Sums &s : sums) {
            sum.distSum += s.dist;
            sum.idxSum += static_cast<double>(s.pairs);
        }
        bench::printResult("nanoflann", "radiusSearch leaf" + std::to_string(leaf) + " " + adaptor, threads, query,
                           0, t0, t1, t2, sum);
    });
    return 0;
}
