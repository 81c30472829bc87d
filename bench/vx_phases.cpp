// The phases of our threaded roads, timed one by one, to find what runs on
// one thread while the others wait. Each phase is the library's own step,
// called as its driver calls it, so the sum is about the driver's time.
// usage: vx_phases DATA QUERY K THREADS   (THREADS 0: every usable core)
//   QUERY a data file: zelQueryKnn's road (nn_query() over nn_index()'s
//     tree): the tree, the leaf order of the queries, the repeated
//     queries, the searches.
//   QUERY "-": the all-kNN road of nn_search() (get_NN's job on the
//     threads): the copy of the columns, the tree and its leaf-order
//     renumbering, the repeated rows, the searches.
// Prints one line: each phase's wall and CPU seconds, and cpu/wall.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_io.h"
#include "host/neighbour_job.h"
#include "search/knn_engine.h"
#include "search/query_order.h"
#include "search/repeated_points.h"
#include "veltharix.h"

namespace {

struct Phases {
    std::vector<std::pair<std::string, std::pair<bench::Instant, bench::Instant>>> done;
    bench::Instant started = bench::mark();
    void end(const char *name) {
        const bench::Instant now = bench::mark();
        done.push_back({name, {started, now}});
        started = bench::mark();
    }
    void print(const char *road, int threads, std::size_t n, std::size_t d, int k) const {
        std::printf("{\"road\": \"%s\", \"threads\": %d, \"n\": %zu, \"d\": %zu, \"k\": %d", road, threads, n, d, k);
        for (const auto &p : done) {
            const double wall = p.second.second.wall - p.second.first.wall;
            const double cpu = p.second.second.cpu - p.second.first.cpu;
            std::printf(", \"%s_s\": %.6f, \"%s_cpu_s\": %.6f, \"%s_cpu_per_wall\": %.2f", p.first.c_str(), wall,
                        p.first.c_str(), cpu, p.first.c_str(), wall > 0 ? cpu / wall : 0.0);
        }
        std::printf("}\n");
    }
};

// The job's answers for ids (repeats copied afterwards, as the engine does).
void search(const ZELkd_tree &tree, int k, const zel_engine::KnnSettings &settings, const zel_engine::KnnQueries &queries,
            const std::vector<ZELidx> &ids, const zel_repeats::Repeats &repeats, const zel_engine::KnnWriter &writer,
            int threads, zel_work::InterruptPacer &pacer) {
    const bool any = !repeats.copies.empty();
    const std::vector<ZELidx> &searched = any ? repeats.firsts : ids;
    const zel_engine::KnnPlan plan(tree, k, settings, static_cast<long long>(searched.size()));
    zel_engine::answer(plan, queries, searched.data(), static_cast<int>(searched.size()), writer, threads, pacer);
    for (const auto &c : repeats.copies) writer.copyRow(queries.rowOf(c.first), queries.rowOf(c.second));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s DATA QUERY|- K THREADS\n", argv[0]);
        return 2;
    }
    bench::Data data = bench::readData(argv[1]);
    const bool allKnn = std::strcmp(argv[2], "-") == 0;
    const int k = bench::argInt(argc, argv, 3, 10);
    const int threads = bench::threadsArg(argc, argv, 4);
    const int n = static_cast<int>(data.n), dim = static_cast<int>(data.d);
    zel_work::InterruptPacer pacer(ZELinterruptPacing(), nullptr, nullptr);

    if (allKnn) {
        // As R holds it: column-major.
        std::vector<double> matrix(data.n * data.d);
        for (std::size_t i = 0; i < data.n; i++)
            for (std::size_t c = 0; c < data.d; c++) matrix[c * data.n + i] = data.xyz[i * data.d + c];
        data.xyz = std::vector<double>();
        std::vector<const double *> columns;
        for (std::size_t c = 0; c < data.d; c++) columns.push_back(&matrix[c * data.n]);
        std::unique_ptr<int[]> idx(new int[data.n * k]);
        std::unique_ptr<double[]> dist(new double[data.n * k]);
        Phases phases;
        zel_host::NeighbourJob job(columns.data(), dim, n, threads);
        phases.end("copy");
        zel_host::NeighbourJob::TreeConfig config;
        config.threads = threads;
        config.pointArray = false;  // as the package's routines build it
        job.build(config);
        phases.end("build");
        const ZELkd_tree &tree = job.tree();
        const std::vector<ZELidx> ids(tree.indices, tree.indices + n);
        const zel_repeats::Repeats repeats = zel_repeats::findRepeats(zel_geom::pointsOf(tree), ids.data(), n, dim, threads);
        phases.end("repeats");
        ZELallKnnOptions form;
        form.columnMajor = true;
        form.rowOfPoint = job.rowOf().data();
        form.indexBase = 1;
        form.euclidean = true;
        const zel_engine::KnnWriter writer(form, form.unfilledDist, k, data.n, idx.get(), dist.get());
        const zel_engine::KnnQueries queries{zel_geom::pointsOf(tree), job.rowOf().data()};
        search(tree, k, zel_engine::KnnSettings(), queries, ids, repeats, writer, threads, pacer);
        phases.end("search");
        phases.print("all-kNN", threads, data.n, data.d, k);
        return 0;
    }

    const bench::Data query = bench::readData(argv[2]);
    if (query.d != data.d) {
        std::fprintf(stderr, "query dimension %zu, data dimension %zu\n", query.d, data.d);
        return 2;
    }
    std::vector<ZELpoint> rows(data.n);
    for (std::size_t i = 0; i < data.n; i++) rows[i] = &data.xyz[i * data.d];
    std::vector<ZELpoint> qs(query.n);
    for (std::size_t i = 0; i < query.n; i++) qs[i] = const_cast<double *>(query.row(i));
    const int nq = static_cast<int>(query.n);
    std::unique_ptr<int[]> idx(new int[query.n * k]);
    std::unique_ptr<double[]> dist(new double[query.n * k]);
    Phases phases;
    ZELbuildOptions building;
    building.threads = threads;
    ZELkd_tree tree(rows.data(), n, dim, 8, SPLIT_DEFAULT, building);
    phases.end("build");
    std::vector<ZELidx> order;
    zel_query::answerOrder(tree, qs.data(), nq, threads, pacer, order);
    phases.end("order");
    const zel_repeats::Repeats repeats = zel_repeats::findRepeats(qs.data(), order.data(), nq, dim, threads);
    phases.end("repeats");
    zel_engine::KnnSettings settings;
    settings.reportZero = true;
    settings.maxDist = std::numeric_limits<double>::infinity();
    const ZELresultForm form;
    const zel_engine::KnnWriter writer(form, settings.maxDist, k, query.n, idx.get(), dist.get());
    search(tree, k, settings, zel_engine::KnnQueries{zel_geom::PointView(qs.data(), nullptr, dim), nullptr}, order, repeats, writer, threads, pacer);
    phases.end("search");
    phases.print("queries", threads, query.n, query.d, k);
    return 0;
}
