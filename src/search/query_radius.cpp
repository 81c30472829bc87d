// The points within a radius of a caller's query points, on the block
// runner (work/block_runner.h) in the order of the leaves the queries fall
// into (query_order.h). The sizes of the answers are not known
// beforehand: each block's go to a buffer of its own, joined in query
// order once every search is done (work/part_runner.h).

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <system_error>
#include <type_traits>
#include <vector>

#include "search/brute_force.h"
#include "search/metric.h"
#include "search/query_order.h"
#include "search/radius_search.h"
#include "veltharix.h"
#include "work/block_runner.h"
#include "work/part_runner.h"

namespace {

// One block's radius answers, in answer order.
struct RadiusBlock {
    std::vector<int> counts;
    std::vector<ZELidx> idx;
    std::vector<ZELdist> dist;
};

// One thread's share of the job, the tree's searches in the job's metric.
template <class Metric>
class RadiusWorker {
public:
    RadiusWorker(const ZELkd_tree &tree, ZELpointArray queries, const std::vector<ZELidx> &order, ZELdist sqRadius,
                 int maxCount, std::vector<RadiusBlock> *blocks, int *counts, const ZELqueryOptions &opt,
                 const zel_brute::Reference *scan, const Metric &m)
        : tree_(tree), queries_(queries), order_(order), sqRadius_(sqRadius), maxCount_(maxCount), blocks_(blocks),
          counts_(counts), opt_(opt), scan_(scan), priority_(opt.priority || opt.search == ZELsearchKind::Priority),
          m_(m) {
        ctx_.reportZero = opt.reportZero;
        ctx_.maxPtsVisited = opt.maxPtsVisited;
        ctx_.metric = opt.metric;
        if (scan != nullptr)
            tile_.reset(new zel_brute::RadiusTile(*scan, opt.metric, maxCount, opt.reportZero, blocks != nullptr));
    }

    // The scan gathers a tile of queries (within one block) and answers
    // them together; the tile's work counts as the last query's.
    int answer(int position, int block) {
        if (tile_) {
            pending_.push_back(position);
            pendingBlock_ = block;
            return static_cast<int>(pending_.size()) == zel_brute::kRadiusTile ? scanPending() : 0;
        }
        const int i = order_[position];
        ZELradiusResult *out = blocks_ != nullptr ? &result_ : nullptr;
        const ZELdist r = radiusOf(i);
        const int n =
            priority_ ? zel_radius::search(zel_walk::BestFirst(), tree_, ctx_, queries_[i], r, maxCount_, out, opt_.eps, m_)
                      : zel_radius::search(zel_walk::DepthFirst(), tree_, ctx_, queries_[i], r, maxCount_, out, opt_.eps, m_);
        record(i, n, block);
        return ctx_.ptsVisited;
    }
    void endBlock() {
        if (tile_) scanPending();
    }

private:
    int scanPending() {
        const int tile = static_cast<int>(pending_.size());
        if (tile == 0) return 0;
        points_.clear();
        radii_.clear();
        for (int position : pending_) {
            points_.push_back(queries_[order_[position]]);
            radii_.push_back(radiusOf(order_[position]));
        }
        tile_->scan(points_.data(), radii_.data(), tile);
        ZELradiusResult *out = blocks_ != nullptr ? &result_ : nullptr;
        for (int t = 0; t < tile; t++) record(order_[pending_[static_cast<std::size_t>(t)]], tile_->answer(t, out),
                                              pendingBlock_);
        pending_.clear();
        const long long visited = static_cast<long long>(tile) * scan_->pointCount();
        return visited < INT_MAX ? static_cast<int>(visited) : INT_MAX;
    }

    // Query i's answer, n points (in result_ when listing).
    void record(int i, int n, int block) {
        if (counts_ != nullptr) counts_[i] = n;
        if (blocks_ != nullptr) {
            RadiusBlock &b = (*blocks_)[block];
            b.counts.push_back(n);
            b.idx.insert(b.idx.end(), result_.idx.begin(), result_.idx.end());
            b.dist.insert(b.dist.end(), result_.dist.begin(), result_.dist.end());
        }
    }

    // Query i's bound as the searches take it, which include their
    // boundary. The distances compared are doubles, so "below r" is
    // exactly "at most the double just below r" (nothing at all below 0).
    ZELdist radiusOf(int i) const {
        const ZELdist r = opt_.sqRadii != nullptr ? opt_.sqRadii[i] : sqRadius_;
        return opt_.openBoundary ? std::nextafter(r, -HUGE_VAL) : r;
    }

    const ZELkd_tree &tree_;
    ZELpointArray queries_;
    const std::vector<ZELidx> &order_;
    const ZELdist sqRadius_;
    const int maxCount_;
    std::vector<RadiusBlock> *blocks_;
    int *counts_;
    const ZELqueryOptions &opt_;
    const zel_brute::Reference *scan_;  // the scan's points, or null for the tree's search
    const bool priority_;
    const Metric m_;
    std::unique_ptr<zel_brute::RadiusTile> tile_;  // the scan's searches
    std::vector<int> pending_;                     // positions waiting for the tile
    int pendingBlock_ = 0;
    std::vector<const ZELcoord *> points_;
    std::vector<ZELdist> radii_;
    ZELrsSearchContext ctx_;
    ZELradiusResult result_;
};

// Sizes v to size, its storage first written on the threads: a fill of
// millions of answers on one thread spends most of its time taking fresh
// pages, which many cores then take at once. A thread that will not start
// only leaves its pages to the fill.
template <class T>
void sizeOnThreads(std::vector<T> &v, std::size_t size, int threads) {
    v.clear();
    v.reserve(size);
    char *storage = reinterpret_cast<char *>(v.data());
    const std::size_t bytes = size * sizeof(T);
    const std::size_t perPart = std::size_t(1) << 20;
    const int parts = static_cast<int>((bytes + perPart - 1) / perPart);
    try {
        zel_work::runParts(parts, threads, [&](int part) {
            const std::size_t from = static_cast<std::size_t>(part) * perPart;
            std::memset(storage + from, 0, std::min(perPart, bytes - from));
        });
    } catch (const std::system_error &) {
    }
    v.resize(size);
}

}  // namespace

bool zelQueryRadius(const ZELkd_tree &tree, ZELpointArray queries, int nq, ZELdist sqRadius, int maxCount,
                    ZELradiusLists *lists, int *counts, const ZELqueryOptions &opt, bool (*interrupted)(void *),
                    void *data) {
    zel_metric::checkMetric(opt.metric);
    if (lists != nullptr) {
        lists->start.assign(1, 0);
        lists->idx.clear();
        lists->dist.clear();
    }
    if (nq <= 0 || (lists == nullptr && counts == nullptr)) return true;
    std::vector<RadiusBlock> blocks(lists != nullptr ? zel_work::blockCount(nq) : 0);
    std::vector<RadiusBlock> *perBlock = lists != nullptr ? &blocks : nullptr;
    zel_work::InterruptPacer pacer(opt.pacing, interrupted, data);
    std::vector<ZELidx> order;
    if (!zel_query::answerOrder(tree, queries, nq, opt.threads, pacer, order)) return false;
    std::unique_ptr<zel_brute::Reference> scan;
    if (opt.search == ZELsearchKind::Brute) scan.reset(new zel_brute::Reference(tree, opt.rowOfPoint));
    // The metric is chosen here, once for the job.
    const bool done = zel_metric::withMetric(opt.metric, [&](const auto &m) {
        using Metric = std::decay_t<decltype(m)>;
        return zel_work::runBlocks(nq, opt.threads, pacer, [&] {
            return RadiusWorker<Metric>(tree, queries, order, sqRadius, maxCount, perBlock, counts, opt, scan.get(), m);
        });
    });
    if (!done || lists == nullptr) return done;

    // Each query's run goes to its place in query order, the blocks shared
    // out in parts on the threads: first the counts, then (once the starts
    // are summed) the runs.
    const int perPart = 16;
    const int parts = (static_cast<int>(blocks.size()) + perPart - 1) / perPart;
    auto eachBlock = [&](int part, auto step) {
        const std::size_t last = std::min(blocks.size(), static_cast<std::size_t>(part + 1) * perPart);
        for (std::size_t b = static_cast<std::size_t>(part) * perPart; b < last; b++)
            step(blocks[b], b * static_cast<std::size_t>(zel_work::kUnitsPerBlock));
    };
    std::vector<std::size_t> &start = lists->start;
    start.assign(static_cast<std::size_t>(nq) + 1, 0);
    zel_work::runParts(parts, opt.threads, [&](int part) {
        eachBlock(part, [&](const RadiusBlock &b, std::size_t position) {
            for (int n : b.counts) start[static_cast<std::size_t>(order[position++]) + 1] = static_cast<std::size_t>(n);
        });
    });
    for (int i = 0; i < nq; i++) start[i + 1] += start[i];
    sizeOnThreads(lists->idx, start[nq], opt.threads);
    sizeOnThreads(lists->dist, start[nq], opt.threads);
    zel_work::runParts(parts, opt.threads, [&](int part) {
        eachBlock(part, [&](RadiusBlock &b, std::size_t position) {
            std::size_t from = 0;
            for (int n : b.counts) {
                const std::size_t to = start[static_cast<std::size_t>(order[position++])];
                std::copy(b.idx.begin() + from, b.idx.begin() + from + n, lists->idx.begin() + to);
                std::copy(b.dist.begin() + from, b.dist.begin() + from + n, lists->dist.begin() + to);
                from += n;
            }
            b = RadiusBlock();
        });
    });
    return true;
}
