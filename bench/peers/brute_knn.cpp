// Plain brute-force scan with the library's rules (zero distances skipped,
// ties kept in index order): the reference for small n.
// usage: brute_knn DATA K

#include <vector>

#include "bench_io.h"

// Compares every row with every row, keeps the k smallest squared distances in a list sorted by
// insertion, and adds each row's list to the checksum. The work grows with n squared times the
// dimension.
int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATA K\n", argv[0]);
        return 2;
    }
    const bench::Data data = bench::readData(argv[1]);
    const std::size_t k = static_cast<std::size_t>(bench::argInt(argc, argv, 2, 10));
    std::vector<double> dist(k + 1);
    std::vector<long long> idx(k + 1);
    bench::Checksum sum;

    const bench::Instant t0 = bench::mark();
    for (std::size_t r = 0; r < data.n; r++) {
        std::size_t held = 0;
        const double *q = data.row(r);
        for (std::size_t i = 0; i < data.n; i++) {
            const double *p = data.row(i);
            double dd = 0;
            for (std::size_t c = 0; c < data.d; c++) dd += (q[c] - p[c]) * (q[c] - p[c]);
            if (dd == 0 || dd > bench::kFarDistance) continue;
            // A full list turns away a tie with its last entry, so the lower index, scanned first,
            // stays.
            if (held == k && dd >= dist[k - 1]) continue;
            // With k 3 and 1, 4, 9 held, a distance of 2 overwrites the 9: the 4 moves along one
            // slot and the list becomes 1, 2, 4.
            std::size_t j = held < k ? held++ : k - 1;
            for (; j > 0 && dist[j - 1] > dd; --j) {
                dist[j] = dist[j - 1];
                idx[j] = idx[j - 1];
            }
            dist[j] = dd;
            idx[j] = static_cast<long long>(i);
        }
        sum.addRow(dist.data(), idx.data(), held, k);
    }
    const bench::Instant t1 = bench::mark();
    // Nothing is built here, so t0 is passed twice and the build time prints as 0.
    bench::printResult("brute", "scan", 1, data, static_cast<int>(k), t0, t0, t1, sum);
    return 0;
}
