// k nearest and radius queries of a caller's query points, on one or many
// threads. Blocks of queries are handed out from an atomic counter; each
// thread owns its search context and writes only its queries' slots (the
// radius answers, whose sizes are not known beforehand, go to per-block
// buffers joined in query order at the end). The tree is only read.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "veltharix.h"

namespace {

// Large enough that threads rarely meet at the counter, small enough to
// balance the load and to stop soon (as zelAllKnn's blocks).
const int kQueriesPerBlock = 256;

int blockCount(int nq) { return (nq + kQueriesPerBlock - 1) / kQueriesPerBlock; }

int resolveThreads(int requested, int nq) {
    int threads = requested;
    if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
    if (threads <= 0) threads = 1;
    return std::max(1, std::min(threads, blockCount(nq)));
}

// Runs the queries 0 .. nq-1 on the threads: each thread makes its own
// worker (makeWorker()) and calls worker.answer(query, block) for the
// queries of every block it takes. Returns false when interrupted.
template <class MakeWorker>
bool runBlocks(int nq, const ZELqueryOptions &opt, bool (*interrupted)(void *), void *data,
               MakeWorker makeWorker) {
    std::atomic<int> next(0);
    std::atomic<bool> stop(false);
    std::mutex errorMutex;
    std::exception_ptr error;
    const int checkEvery = std::max(1, opt.checkEvery);

    auto work = [&](bool checking) {
        try {
            auto worker = makeWorker();
            int sinceCheck = 0;
            for (;;) {
                if (stop.load(std::memory_order_relaxed)) return;
                const int block = next.fetch_add(1, std::memory_order_relaxed);
                const int first = block * kQueriesPerBlock;
                if (first >= nq) return;
                const int last = std::min(nq, first + kQueriesPerBlock);
                for (int i = first; i < last; i++) {
                    worker.answer(i, block);
                    if (checking && interrupted != nullptr && ++sinceCheck >= checkEvery) {
                        sinceCheck = 0;
                        if (interrupted(data)) {
                            stop.store(true, std::memory_order_relaxed);
                            return;
                        }
                    }
                    if (stop.load(std::memory_order_relaxed)) return;
                }
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(errorMutex);
            if (!error) error = std::current_exception();
            stop.store(true);
        }
    };

    const int threads = resolveThreads(opt.threads, nq);
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    for (int t = 1; t < threads; t++) workers.emplace_back(work, false);
    work(true);
    for (std::thread &w : workers) w.join();
    if (error) std::rethrow_exception(error);
    return !stop.load();
}

class KnnWorker {
public:
    KnnWorker(const ZELkd_tree &tree, ZELpointArray queries, int nq, int k, ZELidxArray nnIdx, ZELdistArray dd,
              const ZELqueryOptions &opt)
        : tree_(tree), queries_(queries), nq_(nq), k_(k), nnIdx_(nnIdx), dd_(dd), opt_(opt), list_(k),
          idx_(k), dist_(k) {
        if (opt.priority) queue_.reset(new ZELboxQueue(tree.pointCount));
    }

    void answer(int i, int) {
        if (opt_.priority) {
            ZELprSearchContext ctx{};
            ctx.pointMK = &list_;
            ctx.boxPQ = queue_.get();
            ctx.maxPtsVisited = ZELmaxPtsVisited;
            ctx.reportZero = opt_.reportZero;
            ctx.maxDist = opt_.maxDist;
            tree_.zelkPriSearch(ctx, queries_[i], k_, idx_.data(), dist_.data(), opt_.eps);
        } else {
            ZELkdSearchContext ctx{};
            ctx.pointMK = &list_;
            ctx.maxPtsVisited = ZELmaxPtsVisited;
            ctx.reportZero = opt_.reportZero;
            ctx.maxDist = opt_.maxDist;
            tree_.zelkSearch(ctx, queries_[i], k_, idx_.data(), dist_.data(), opt_.eps);
        }
        const std::size_t row = static_cast<std::size_t>(i);
        for (int j = 0; j < k_; j++) {
            const std::size_t slot = opt_.columnMajor ? row + static_cast<std::size_t>(j) * nq_ : row * k_ + j;
            nnIdx_[slot] = idx_[j];
            dd_[slot] = dist_[j];
        }
    }

private:
    const ZELkd_tree &tree_;
    ZELpointArray queries_;
    const std::size_t nq_;
    const int k_;
    ZELidxArray nnIdx_;
    ZELdistArray dd_;
    const ZELqueryOptions &opt_;
    ZELminKList list_;
    std::unique_ptr<ZELboxQueue> queue_;
    std::vector<ZELidx> idx_;
    std::vector<ZELdist> dist_;
};

// One block's radius answers, in query order.
struct RadiusBlock {
    std::vector<int> counts;
    std::vector<ZELidx> idx;
    std::vector<ZELdist> dist;
};

class RadiusWorker {
public:
    RadiusWorker(const ZELkd_tree &tree, ZELpointArray queries, ZELdist sqRadius, int maxCount,
                 std::vector<RadiusBlock> *blocks, int *counts, const ZELqueryOptions &opt)
        : tree_(tree), queries_(queries), sqRadius_(sqRadius), maxCount_(maxCount), blocks_(blocks),
          counts_(counts), opt_(opt) {
        ctx_.reportZero = opt.reportZero;
        ctx_.maxPtsVisited = ZELmaxPtsVisited;
    }

    void answer(int i, int block) {
        ZELradiusResult *out = blocks_ != nullptr ? &result_ : nullptr;
        const int n = opt_.priority ? tree_.zelRadiusPriSearch(ctx_, queries_[i], sqRadius_, maxCount_, out, opt_.eps)
                                    : tree_.zelRadiusSearch(ctx_, queries_[i], sqRadius_, maxCount_, out, opt_.eps);
        if (counts_ != nullptr) counts_[i] = n;
        if (blocks_ == nullptr) return;
        RadiusBlock &b = (*blocks_)[block];
        b.counts.push_back(n);
        b.idx.insert(b.idx.end(), result_.idx.begin(), result_.idx.end());
        b.dist.insert(b.dist.end(), result_.dist.begin(), result_.dist.end());
    }

private:
    const ZELkd_tree &tree_;
    ZELpointArray queries_;
    const ZELdist sqRadius_;
    const int maxCount_;
    std::vector<RadiusBlock> *blocks_;
    int *counts_;
    const ZELqueryOptions &opt_;
    ZELrsSearchContext ctx_;
    ZELradiusResult result_;
};

}  // namespace

bool zelQueryKnn(const ZELkd_tree &tree, ZELpointArray queries, int nq, int k, ZELidxArray nnIdx, ZELdistArray dd,
                 const ZELqueryOptions &opt, bool (*interrupted)(void *), void *data) {
    if (!opt.priority && k > tree.pointCount)
        zelError("Requesting more near neighbors than data points", ERR_FATAL);
    if (k <= 0 || nq <= 0) return true;
    return runBlocks(nq, opt, interrupted, data,
                     [&] { return KnnWorker(tree, queries, nq, k, nnIdx, dd, opt); });
}

bool zelQueryRadius(const ZELkd_tree &tree, ZELpointArray queries, int nq, ZELdist sqRadius, int maxCount,
                    ZELradiusLists *lists, int *counts, const ZELqueryOptions &opt, bool (*interrupted)(void *),
                    void *data) {
    if (lists != nullptr) {
        lists->start.assign(1, 0);
        lists->idx.clear();
        lists->dist.clear();
    }
    if (nq <= 0 || (lists == nullptr && counts == nullptr)) return true;
    std::vector<RadiusBlock> blocks(lists != nullptr ? blockCount(nq) : 0);
    std::vector<RadiusBlock> *perBlock = lists != nullptr ? &blocks : nullptr;
    const bool done = runBlocks(nq, opt, interrupted, data, [&] {
        return RadiusWorker(tree, queries, sqRadius, maxCount, perBlock, counts, opt);
    });
    if (!done || lists == nullptr) return done;

    std::size_t total = 0;
    for (const RadiusBlock &b : blocks) total += b.idx.size();
    lists->start.reserve(static_cast<std::size_t>(nq) + 1);
    lists->idx.reserve(total);
    lists->dist.reserve(total);
    for (RadiusBlock &b : blocks) {
        for (int n : b.counts) lists->start.push_back(lists->start.back() + static_cast<std::size_t>(n));
        lists->idx.insert(lists->idx.end(), b.idx.begin(), b.idx.end());
        lists->dist.insert(lists->dist.end(), b.dist.begin(), b.dist.end());
        b = RadiusBlock();
    }
    return true;
}
