// Veltharix fixed-radius search: a tree built once over DATA as vx_query
// builds it, then for every row of QUERY the data points within R
// (inclusive) by the re-entrant depth-first radius search, on THREADS
// threads. usage: vx_radius DATA QUERY R THREADS   (THREADS 0: every core)

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench_io.h"
#include "veltharix.h"

namespace {

const std::size_t kBlock = 1024;

// Each thread sums its rows' answers (the Euclidean distances of the pairs
// found, and their number), as a caller consuming them would.
struct Sums {
    double dist = 0;
    long long pairs = 0;
};

void answerBlocks(const ZELkd_tree &tree, const bench::Data &query, double sqRadius,
                  std::atomic<std::size_t> &next, Sums &sums) {
    ZELrsSearchContext ctx;
    ZELradiusResult found;
    for (;;) {
        const std::size_t first = next.fetch_add(kBlock);
        if (first >= query.n) return;
        const std::size_t last = std::min(query.n, first + kBlock);
        for (std::size_t r = first; r < last; r++) {
            tree.zelRadiusSearch(ctx, const_cast<double *>(query.row(r)), sqRadius, 0, &found);
            for (ZELdist dd : found.dist) sums.dist += std::sqrt(dd);
            sums.pairs += static_cast<long long>(found.dist.size());
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s DATA QUERY R THREADS\n", argv[0]);
        return 2;
    }
    bench::Data data = bench::readData(argv[1]);
    const bench::Data query = bench::readData(argv[2]);
    const double radius = std::atof(argv[3]);
    int threads = bench::argInt(argc, argv, 4, 1);
    if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
    if (query.d != data.d) {
        std::fprintf(stderr, "query dimension %zu, data dimension %zu\n", query.d, data.d);
        return 2;
    }
    std::vector<ZELpoint> rows(data.n);
    for (std::size_t i = 0; i < data.n; i++) rows[i] = &data.xyz[i * data.d];

    const double t0 = bench::now();
    ZELkd_tree tree(rows.data(), static_cast<int>(data.n), static_cast<int>(data.d), 1, SPLIT_DEFAULT);
    const double t1 = bench::now();
    std::atomic<std::size_t> next{0};
    std::vector<Sums> sums(threads);
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; t++)
        pool.emplace_back(answerBlocks, std::cref(tree), std::cref(query), radius * radius, std::ref(next),
                          std::ref(sums[t]));
    answerBlocks(tree, query, radius * radius, next, sums[0]);
    for (std::thread &th : pool) th.join();
    const double t2 = bench::now();

    bench::Checksum sum;
    for (const Sums &s : sums) {
        sum.distSum += s.dist;
        sum.idxSum += static_cast<double>(s.pairs);
    }
    bench::printResult("veltharix", "zelRadiusSearch", threads, query, 0, t1 - t0, t2 - t1, sum);
    return 0;
}
