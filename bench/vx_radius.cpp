// Veltharix fixed-radius search as nn_radius() runs it: a tree built once
// over DATA as vx_query builds it, then for every row of QUERY the data
// points within R (inclusive) by the library's driver zelQueryRadius
// (depth-first, exact, every point within R, nearest first), on THREADS
// threads; the pairs found are then read once on the same threads, as a
// caller consuming them would. usage: vx_radius DATA QUERY R THREADS [brute]   (THREADS 0: every
// usable core; brute: the scan of every point instead of the tree)
//
// vx_radius DATA DATA R THREADS open-counts: the marginal step of the
// nearest-neighbour estimators of mutual information instead, every row's
// count of the rows strictly within its own radius in the maximum norm
// (itself included, as scipy's return_length counts it), count only; row
// i's radius is bench::rowRadius(R, i), R on average.

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_io.h"
#include "veltharix.h"

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s DATA QUERY R THREADS [brute]\n", argv[0]);
        return 2;
    }
    bench::Data data = bench::readData(argv[1]);
    const bench::Data query = bench::readData(argv[2]);
    const double radius = std::atof(argv[3]);
    const int threads = bench::threadsArg(argc, argv, 4);
    if (query.d != data.d) {
        std::fprintf(stderr, "query dimension %zu, data dimension %zu\n", query.d, data.d);
        return 2;
    }
    std::vector<ZELpoint> rows(data.n);
    for (std::size_t i = 0; i < data.n; i++) rows[i] = &data.xyz[i * data.d];
    std::vector<ZELpoint> queries(query.n);
    for (std::size_t i = 0; i < query.n; i++) queries[i] = const_cast<double *>(query.row(i));

    const bool openCounts = argc > 5 && std::string(argv[5]) == "open-counts";
    const bench::Instant t0 = bench::mark();
    ZELbuildOptions building;
    building.threads = threads;
    ZELkd_tree tree(rows.data(), static_cast<int>(data.n), static_cast<int>(data.d), 8, SPLIT_DEFAULT, building);
    const bench::Instant t1 = bench::mark();
    ZELqueryOptions opt;
    opt.threads = threads;
    if (openCounts) {
        std::vector<ZELdist> radii(query.n);
        for (std::size_t i = 0; i < query.n; i++) radii[i] = bench::rowRadius(radius, i);
        opt.metric.kind = ZELmetricKind::Linf;
        opt.sqRadii = radii.data();
        opt.openBoundary = true;
        opt.reportZero = true;
        std::vector<int> counts(query.n);
        zelQueryRadius(tree, queries.data(), static_cast<int>(query.n), 0, 0, nullptr, counts.data(), opt);
        double found = 0;
        for (int c : counts) found += c;
        const bench::Instant t2 = bench::mark();
        bench::Checksum sum;
        sum.distSum = found;
        sum.idxSum = found;
        bench::printResult("veltharix", "zelQueryRadius open counts linf", threads, query, 0, t0, t1, t2, sum);
        return 0;
    }
    if (argc > 5 && std::string(argv[5]) == "brute") opt.search = ZELsearchKind::Brute;
    ZELradiusLists lists;
    zelQueryRadius(tree, queries.data(), static_cast<int>(query.n), radius * radius, 0, &lists, nullptr, opt);
    // Read on the search's threads, each its share of the pairs, as the
    // nanoflann peer sums its answers on its threads.
    std::vector<double> sums(static_cast<std::size_t>(threads));
    auto read = [&](int t) {
        const std::size_t pairs = lists.dist.size();
        const std::size_t from = pairs * t / threads, to = pairs * (t + 1) / threads;
        double sum = 0;  // in a register: sums' elements share cache lines
        for (std::size_t i = from; i < to; i++) sum += std::sqrt(lists.dist[i]);
        sums[t] = sum;
    };
    std::vector<std::thread> readers;
    for (int t = 1; t < threads; t++) readers.emplace_back(read, t);
    read(0);
    for (std::thread &reader : readers) reader.join();
    double distSum = 0;
    for (double part : sums) distSum += part;
    const bench::Instant t2 = bench::mark();

    bench::Checksum sum;
    sum.distSum = distSum;
    sum.idxSum = static_cast<double>(lists.dist.size());
    bench::printResult("veltharix", "zelQueryRadius", threads, query, 0, t0, t1, t2, sum);
    return 0;
}
