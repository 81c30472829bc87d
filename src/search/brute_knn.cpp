// The k-nearest engine's road for the scan (brute_force.h): each thread
// gathers the queries of its block into tiles and scans a tile against the
// points block by block, so each block of points is read from memory once
// per tile and then served from cache to every query of it.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>
#include <vector>

#include "search/brute_force.h"
#include "search/knn_engine.h"
#include "search/large_k_search.h"
#include "search/search_internal.h"
#include "work/block_runner.h"

namespace zel_engine {

namespace {

// Queries scanned together: a quarter of a block of work, so that an
// interrupt is heard within a tile's scan; fewer for large k, so that a
// thread's lists stay within kTileListBytes.
const int kTileQueries = 64;
const std::size_t kTileListBytes = std::size_t(1) << 20;

int tileQueries(int k) {
    const std::size_t perQuery = (static_cast<std::size_t>(k) + 1) * 24;
    return static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(kTileQueries, kTileListBytes / perQuery)));
}

class ScanWorker {
public:
    ScanWorker(const KnnPlan &plan, const KnnQueries &queries, const ZELidx *ids, const KnnWriter &writer)
        : ref_(*plan.scan), k_(plan.k), tileQueries_(tileQueries(plan.k)), settings_(plan.settings),
          queries_(queries), ids_(ids), staged_(writer) {
        for (int t = 0; t < tileQueries_; t++) {
            if (k_ >= zel_largek::kLargeK)
                heaps_.emplace_back(new zel_largek::HeapKList(k_));
            else
                lists_.emplace_back(new ZELminKList(k_));
        }
        tile_.reserve(static_cast<std::size_t>(tileQueries_));
        points_.reserve(static_cast<std::size_t>(tileQueries_));
    }

    // A query waits for its tile; the tile's scan counts as the work of
    // the query that filled it.
    int answer(int unit, int) {
        tile_.push_back(ids_[unit]);
        return static_cast<int>(tile_.size()) == tileQueries_ ? scanTile() : 0;
    }
    void endBlock() {
        scanTile();
        staged_.flush();
    }

private:
    int scanTile() {
        const int tile = static_cast<int>(tile_.size());
        if (tile == 0) return 0;
        points_.clear();
        for (int t = 0; t < tile; t++) points_.push_back(queries_.point(tile_[static_cast<std::size_t>(t)]));
        if (heaps_.empty())
            scanInto(lists_.data(), tile);
        else
            scanInto(heaps_.data(), tile);
        tile_.clear();
        const long long visited = static_cast<long long>(tile) * ref_.pointCount();
        return visited < INT_MAX ? static_cast<int>(visited) : INT_MAX;
    }

    // The tile's scan with one list per query (the sorted list, or the heap
    // for large k: both keep the same pairs, see large_k_search.h), and its
    // answers staged.
    template <class List>
    void scanInto(std::unique_ptr<List> *lists, int tile) {
        for (int t = 0; t < tile; t++) lists[t]->clear();
        const ZELdist cap = settings_.maxDist;
        const bool reportZero = settings_.reportZero;
        zel_metric::withMetric(settings_.metric, [&](const auto &metric) {
            zel_brute::scanTile(
                ref_, points_.data(), tile, metric, [lists, cap](int t) { return kthBound(*lists[t], cap); },
                [lists, cap, reportZero](int t, int position, ZELdist dist) {
                    if (dist != 0 || reportZero) lists[t]->insert(dist, position);
                    return kthBound(*lists[t], cap);
                },
                scratch_);
        });
        for (int t = 0; t < tile; t++) {
            ZELidx *idx = staged_.idx();
            ZELdist *dist = staged_.dist();
            writeList(*lists[t], idx, dist);
            for (int j = 0; j < k_; j++)
                if (idx[j] != NO_INDEX) idx[j] = ref_.pointAt(idx[j]);
            staged_.add(queries_.rowOf(tile_[static_cast<std::size_t>(t)]));
        }
    }

    static ZELdist kthBound(const ZELminKList &list, ZELdist cap) { return zel_scan::kthBound(list, cap); }
    static ZELdist kthBound(const zel_largek::HeapKList &list, ZELdist cap) { return list.bound(cap); }
    // The list's positions and distances, unfilled slots NO_INDEX and the cap.
    void writeList(const ZELminKList &list, ZELidx *idx, ZELdist *dist) const {
        zel_scan::writeResults(list, k_, idx, dist, settings_.maxDist);
    }
    void writeList(zel_largek::HeapKList &list, ZELidx *idx, ZELdist *dist) const {
        list.writeSorted(k_, idx, dist, settings_.maxDist);
    }

    const zel_brute::Reference &ref_;
    const int k_;
    const int tileQueries_;
    const KnnSettings settings_;
    const KnnQueries &queries_;
    const ZELidx *ids_;
    StagedAnswers staged_;
    std::vector<std::unique_ptr<ZELminKList>> lists_;
    std::vector<std::unique_ptr<zel_largek::HeapKList>> heaps_;  // in lists_' place for large k
    std::vector<ZELidx> tile_;
    std::vector<const ZELcoord *> points_;
    zel_brute::ScanScratch scratch_;
};

}  // namespace

bool answerByScan(const KnnPlan &plan, const KnnQueries &queries, const ZELidx *ids, int count,
                  const KnnWriter &writer, int threads, zel_work::InterruptPacer &pacer) {
    return zel_work::runBlocks(count, threads, pacer, [&] { return ScanWorker(plan, queries, ids, writer); });
}

}  // namespace zel_engine
