// The build alone, repeated: get_NN's job (copy of the columns, bucket-1
// tree, leaf-order renumbering) or nn_index()'s default tree (bucket 8 over
// row pointers), on one thread or more, each repetition timed apart (wall
// and CPU seconds) and (for the index) a sum over its index array, so that runs can be
// compared.
// usage: vx_build DATA getnn|index [REPS] [THREADS]

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <memory>
#include <vector>

#include "bench_io.h"
#include "host/neighbour_job.h"
#include "veltharix.h"

namespace {

// The first figure of /proc/loadavg (the last minute's), or "?".
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string first;
    return in >> first ? first : std::string("?");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATA getnn|index [REPS] [THREADS]\n", argv[0]);
        return 2;
    }
    const bench::Data data = bench::readData(argv[1]);
    const bool getnn = std::strcmp(argv[2], "getnn") == 0;
    const int reps = bench::argInt(argc, argv, 3, 5);
    const int threads = bench::threadsArg(argc, argv, 4);
    const int n = static_cast<int>(data.n);
    const int dim = static_cast<int>(data.d);
    std::vector<double> matrix(data.n * data.d);
    for (std::size_t r = 0; r < data.n; r++)
        for (std::size_t c = 0; c < data.d; c++) matrix[c * data.n + r] = data.xyz[r * data.d + c];
    std::vector<const double *> columns;
    for (std::size_t c = 0; c < data.d; c++) columns.push_back(&matrix[c * data.n]);
    std::vector<ZELpoint> rows(data.n);
    for (std::size_t r = 0; r < data.n; r++) rows[r] = const_cast<ZELpoint>(&data.xyz[r * data.d]);

    for (int rep = 0; rep < reps; rep++) {
        long long shape = 0;
        const bench::Instant t0 = bench::mark();
        bench::Instant t1;
        if (getnn) {
            zel_host::NeighbourJob job(columns.data(), dim, n, threads);
            zel_host::NeighbourJob::TreeConfig config;
            config.threads = threads;
            job.build(config);
            t1 = bench::mark();
        } else {
            ZELbuildOptions options;
            options.threads = threads;
            std::unique_ptr<ZELkd_tree> tree(new ZELkd_tree(rows.data(), n, dim, 8, SPLIT_DEFAULT, options));
            t1 = bench::mark();
            for (int i = 0; i < n; i += 997) shape += tree->indices[i];
        }
        std::printf("{\"road\": \"%s\", \"threads\": %d, \"n\": %d, \"d\": %d, \"build_s\": %.6f, \"build_cpu_s\": %.6f, "
                    "\"shape\": %lld, \"load\": \"%s\"}\n",
                    getnn ? "getnn" : "index", threads, n, dim, t1.wall - t0.wall, t1.cpu - t0.cpu, shape,
                    loadAverage().c_str());
    }
    return 0;
}
