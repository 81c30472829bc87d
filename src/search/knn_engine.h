// Internal to the library: the k-nearest engine that zelAllKnn,
// zelQueryKnn and get_NN's job (host/neighbour_job.h) are thin callers of.
// A job is a list of queries, named by id: query id i is the point
// points[i] and its answer goes to row rowOfQuery[i] (null: row i). The
// engine answers them in the list's order, in blocks on the threads asked
// for (work/block_runner.h), each thread searching with its own
// KnnSearcher (knn_searcher.h) and keeping its answers back in a stage
// before the writer puts them in their rows (result_writer.h).

#ifndef VELTHARIX_KNN_ENGINE_H
#define VELTHARIX_KNN_ENGINE_H

#include <cstddef>

#include "geometry/point_view.h"
#include "search/knn_searcher.h"
#include "search/result_writer.h"
#include "work/interrupt_pacer.h"

namespace zel_engine {

struct KnnQueries {
    zel_geom::PointView points;
    const ZELidx *rowOfQuery = nullptr;

    // The searches take a ZELpoint, and only read it.
    ZELpoint point(ZELidx id) const { return const_cast<ZELpoint>(points[id]); }

    std::size_t rowOf(ZELidx id) const { return static_cast<std::size_t>(rowOfQuery != nullptr ? rowOfQuery[id] : id); }
};

// Answers the queries ids[0] .. ids[count-1] of the plan's job. False when
// the pacer's callback said to stop (the answers written are whole).
bool answer(const KnnPlan &plan, const KnnQueries &queries, const ZELidx *ids, int count, const KnnWriter &writer,
            int threads, zel_work::InterruptPacer &pacer);

// answer() for a plan of the scan (plan.scan): the queries in tiles, each
// tile scanned block by block (brute_knn.cpp).
bool answerByScan(const KnnPlan &plan, const KnnQueries &queries, const ZELidx *ids, int count,
                  const KnnWriter &writer, int threads, zel_work::InterruptPacer &pacer);

// The same for every query of ids[0] .. ids[count-1], where a query that
// repeats an earlier one's coordinates exactly (repeated_points.h) is not
// searched again: its row gets that one's answer, copied once every search
// is done. The plan is made here, for the queries searched.
bool answerDistinct(const ZELkd_tree &tree, int k, const KnnSettings &settings, const KnnQueries &queries,
                    const ZELidx *ids, int count, const KnnWriter &writer, int threads, zel_work::InterruptPacer &pacer);

}  // namespace zel_engine

#endif
