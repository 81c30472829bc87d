/*
 * Runs a job's queries in blocks on several threads, by the scan or by one searcher per thread.
 * That choice and the tree searches' metric are settled once per job. Each thread stages its
 * answers and flushes them to the writer when a block ends. Repeated points are searched once and
 * their rows copied afterwards.
 */
#include "search/knn_engine.h"

#include <type_traits>
#include <utility>

#include "search/repeated_points.h"
#include "work/block_runner.h"

namespace zel_engine {

namespace {

// One thread's share of a job, in the job's metric.
template <class Metric>
class Worker {
public:
    Worker(const KnnPlan &plan, const KnnQueries &queries, const ZELidx *ids, const KnnWriter &writer,
           const Metric &m)
        : searcher_(plan), queries_(queries), ids_(ids), staged_(writer), m_(m) {}

    int answer(int unit, int) {
        const ZELidx id = ids_[unit];
        // The search writes straight into the stage's buffers, so add() has to come after it,
        // naming the row those values belong to.
        const int visited = searcher_.search(m_, queries_.point(id), staged_.idx(), staged_.dist());
        staged_.add(queries_.rowOf(id));
        return visited;
    }
    void endBlock() { staged_.flush(); }

private:
    KnnSearcher searcher_;
    const KnnQueries &queries_;
    const ZELidx *ids_;
    StagedAnswers staged_;
    const Metric m_;
};

}  // namespace

bool answer(const KnnPlan &plan, const KnnQueries &queries, const ZELidx *ids, int count, const KnnWriter &writer,
            int threads, zel_work::InterruptPacer &pacer) {
    if (plan.scan) return answerByScan(plan, queries, ids, count, writer, threads, pacer);
    // The metric is chosen here, once for the job (the plan checked it).
    return zel_metric::withMetric(plan.settings.metric, [&](const auto &m) {
        using Metric = std::decay_t<decltype(m)>;
        return zel_work::runBlocks(count, threads, pacer,
                                   [&] { return Worker<Metric>(plan, queries, ids, writer, m); });
    });
}

bool answerDistinct(const ZELkd_tree &tree, int k, const KnnSettings &settings, const KnnQueries &queries,
                    const ZELidx *ids, int count, const KnnWriter &writer, int threads, zel_work::InterruptPacer &pacer) {
    const zel_repeats::Repeats repeats = zel_repeats::findRepeats(queries.points, ids, count, tree.dim, threads);
    const bool anyRepeats = !repeats.copies.empty();
    const ZELidx *searched = anyRepeats ? repeats.firsts.data() : ids;
    const int searchedCount = anyRepeats ? static_cast<int>(repeats.firsts.size()) : count;
    // The plan weighs packing the tree by the searches that will really run: 1000 queries with 400
    // repeats count as 600.
    const KnnPlan plan(tree, k, settings, searchedCount);
    // A stopped job returns before any copying, as the row to copy from may not have been written.
    if (!answer(plan, queries, searched, searchedCount, writer, threads, pacer)) return false;
    for (const std::pair<ZELidx, ZELidx> &c : repeats.copies) writer.copyRow(queries.rowOf(c.first), queries.rowOf(c.second));
    return true;
}

}  // namespace zel_engine
