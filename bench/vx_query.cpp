// Veltharix answering queries by other points: a tree built once over DATA
// with get_NN's configuration (kd-tree, the default splitting rule, one
// point per leaf), then every row of QUERY searched for its k nearest data
// points through the re-entrant context search, on THREADS threads.
// usage: vx_query DATA QUERY K THREADS   (THREADS 0: every core)
//
// Our whole query side is in this file, so that switching it to a library
// driver for queries by other points touches nothing else.

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "bench_io.h"
#include "veltharix.h"

namespace {

// Rows are handed out in blocks from a shared counter, so a slow region of
// the query set does not hold up one thread alone.
const std::size_t kBlock = 1024;

void answerBlocks(const ZELkd_tree &tree, const bench::Data &query, int k, std::atomic<std::size_t> &next,
                  std::vector<int> &idx, std::vector<double> &dist) {
    ZELminKList list(k);
    ZELkdSearchContext ctx{};
    ctx.pointMK = &list;
    ctx.maxPtsVisited = 0;
    for (;;) {
        const std::size_t first = next.fetch_add(kBlock);
        if (first >= query.n) return;
        const std::size_t last = std::min(query.n, first + kBlock);
        for (std::size_t r = first; r < last; r++)
            tree.zelkSearch(ctx, const_cast<double *>(query.row(r)), k, &idx[r * k], &dist[r * k]);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s DATA QUERY K THREADS\n", argv[0]);
        return 2;
    }
    bench::Data data = bench::readData(argv[1]);
    const bench::Data query = bench::readData(argv[2]);
    const int k = bench::argInt(argc, argv, 3, 10);
    int threads = bench::argInt(argc, argv, 4, 1);
    if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
    if (query.d != data.d) {
        std::fprintf(stderr, "query dimension %zu, data dimension %zu\n", query.d, data.d);
        return 2;
    }
    std::vector<ZELpoint> rows(data.n);
    for (std::size_t i = 0; i < data.n; i++) rows[i] = &data.xyz[i * data.d];
    std::vector<int> idx(query.n * k);
    std::vector<double> dist(query.n * k);

    const double t0 = bench::now();
    ZELkd_tree tree(rows.data(), static_cast<int>(data.n), static_cast<int>(data.d), 1, SPLIT_DEFAULT);
    const double t1 = bench::now();
    std::atomic<std::size_t> next{0};
    if (threads == 1) {
        answerBlocks(tree, query, k, next, idx, dist);
    } else {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++)
            pool.emplace_back(answerBlocks, std::cref(tree), std::cref(query), k, std::ref(next), std::ref(idx),
                              std::ref(dist));
        for (std::thread &th : pool) th.join();
    }
    const double t2 = bench::now();

    // Unfilled slots hold FAR_DISTANCE, which addRow counts as unfilled.
    bench::Checksum sum;
    for (std::size_t r = 0; r < query.n; r++) sum.addRow(&dist[r * k], &idx[r * k], k, k);
    bench::printResult("veltharix", "context search", threads, query, k, t1 - t0, t2 - t1, sum);
    return 0;
}
