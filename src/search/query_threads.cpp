// k nearest and radius queries of a caller's query points, on one or many
// threads. The queries are answered in the order of the leaves they fall
// into, so that consecutive searches walk the same nodes and points while
// they are in cache (a caller's queries come in any order, and a search in
// a large tree is mostly waiting for memory otherwise). Blocks of that
// order are handed out from an atomic counter; each thread owns its search
// context and writes only its queries' slots (the radius answers, whose
// sizes are not known beforehand, go to per-block buffers joined in query
// order at the end). The tree is only read. A k nearest query that repeats
// an earlier one's coordinates exactly is not searched again: its answer is
// the earlier one's (see repeated_points.h), copied once every search is
// done.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "search/interrupt_pacer.h"
#include "search/large_k_search.h"
#include "search/packed_tree.h"
#include "search/repeated_points.h"
#include "search/thread_start.h"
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

// Where q falls in the tree: the position in the tree's index array of the
// bucket of the leaf whose cell holds it. An empty side is passed over for
// its sibling, which lies next to it. Node kinds from outside the library
// end the descent there (their queries then share one key).
std::size_t leafPosition(const ZELkd_tree &tree, const ZELcoord *q) {
    const ZELkd_node *node = tree.root;
    for (;;) {
        const std::type_info &kind = typeid(*node);
        if (&kind == &typeid(ZELkd_split)) {
            const ZELkd_split *split = static_cast<const ZELkd_split *>(node);
            const bool low = q[split->cutDim] < split->cutVal;
            const ZELkd_node *near = low ? split->lowChild : split->highChild;
            node = near != KD_TRIVIAL ? near : (low ? split->highChild : split->lowChild);
        } else if (&kind == &typeid(ZELbd_shrink)) {
            const ZELbd_shrink *shrink = static_cast<const ZELbd_shrink *>(node);
            bool inside = true;
            for (int i = 0; i < shrink->boundCount && inside; i++) inside = !shrink->bounds[i].excludes(q);
            const ZELkd_node *near = inside ? shrink->inChild : shrink->outChild;
            node = near != KD_TRIVIAL ? near : (inside ? shrink->outChild : shrink->inChild);
        } else if (&kind == &typeid(ZELkd_leaf) && node != KD_TRIVIAL) {
            return static_cast<std::size_t>(static_cast<const ZELkd_leaf *>(node)->bucket - tree.indices);
        } else {
            return 0;
        }
    }
}

// The queries sorted by leafPosition into order; equal positions keep
// query order. Finding the keys of millions of queries takes seconds on
// the calling thread alone, so it answers the pacer meanwhile (a query
// counting as one point visited); false when the callback said to stop.
bool answerOrder(const ZELkd_tree &tree, ZELpointArray queries, int nq, zel_work::InterruptPacer &pacer,
                 std::vector<int> &order) {
    std::vector<std::pair<std::size_t, int>> keyed(nq);
    for (int i = 0; i < nq; i++) {
        keyed[i] = {tree.root != nullptr ? leafPosition(tree, queries[i]) : 0, i};
        if (pacer.worked(0)) return false;
    }
    std::sort(keyed.begin(), keyed.end());
    order.resize(nq);
    for (int i = 0; i < nq; i++) order[i] = keyed[i].second;
    return true;
}

// Runs the positions 0 .. nq-1 of the answer order on the threads: each
// thread makes its own worker (makeWorker()) and calls
// worker.answer(position, block) for the positions of every block it takes;
// answer returns the points its search visited. The calling thread paces
// the interrupt check by that work (zel_work::InterruptPacer), also while
// it waits for the others, and reports the queries finished per block.
// Returns false when interrupted.
template <class MakeWorker>
bool runBlocks(int nq, const ZELqueryOptions &opt, zel_work::InterruptPacer &pacer, MakeWorker makeWorker) {
    std::atomic<int> next(0);
    std::atomic<long long> done(0);
    std::atomic<bool> stop(false);
    std::mutex errorMutex;
    std::exception_ptr error;
    auto fail = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (!error) error = e;
        stop.store(true);
    };
    pacer.track(&done, nq);

    // The calling thread passes its pacer, the workers null.
    auto work = [&](zel_work::InterruptPacer *paced) {
        try {
            auto worker = makeWorker();
            for (;;) {
                if (stop.load(std::memory_order_relaxed)) return;
                const int block = next.fetch_add(1, std::memory_order_relaxed);
                const int first = block * kQueriesPerBlock;
                if (first >= nq) return;
                const int last = std::min(nq, first + kQueriesPerBlock);
                for (int i = first; i < last; i++) {
                    const int visited = worker.answer(i, block);
                    if (paced != nullptr && paced->worked(visited)) {
                        stop.store(true, std::memory_order_relaxed);
                        return;
                    }
                    if (stop.load(std::memory_order_relaxed)) return;
                }
                done.fetch_add(last - first, std::memory_order_relaxed);
            }
        } catch (...) {
            fail(std::current_exception());
        }
    };

    // A thread that will not start (std::system_error) stops the ones
    // already running; every started thread is joined before the failure
    // is passed on.
    const int threads = resolveThreads(opt.threads, nq);
    zel_work::FinishLine finish(threads - 1);
    std::vector<std::thread> workers;
    try {
        workers.reserve(threads - 1);
        for (int t = 1; t < threads; t++)
            workers.push_back(zel_threads::startWorker(t, [&work, &finish] {
                work(nullptr);
                finish.cross();
            }));
        work(&pacer);
    } catch (...) {
        fail(std::current_exception());
    }
    for (std::size_t t = workers.size() + 1; t < static_cast<std::size_t>(threads); t++) finish.absent();
    // The others' last blocks may take long (a query among many equal
    // points costs milliseconds): the calling thread keeps answering.
    if (!stop.load() && finish.waitAll(pacer)) stop.store(true);
    for (std::thread &w : workers) w.join();
    if (error) std::rethrow_exception(error);
    return !stop.load();
}

class KnnWorker {
public:
    // Answers the queries order[position]; the standard searches walk
    // packed, tree's packed copy, when it is not null.
    KnnWorker(const ZELkd_tree &tree, const zel_packed::PackedTree *packed, ZELpointArray queries, int nq,
              const std::vector<int> &order, int k, ZELidxArray nnIdx, ZELdistArray dd, const ZELqueryOptions &opt)
        : tree_(tree), packed_(packed), queries_(queries), order_(order), nq_(static_cast<std::size_t>(nq)), k_(k), nnIdx_(nnIdx), dd_(dd), opt_(opt), list_(k),
          idx_(k), dist_(k) {
        if (opt.priority) queue_.reset(new ZELboxQueue(tree.pointCount));
        if (!opt.priority && k >= zel_largek::kLargeK && zel_largek::searchable(tree))
            heap_.reset(new zel_largek::HeapKList(k));
    }

    int answer(int position, int) {
        const int i = order_[position];
        int visited = 0;
        if (opt_.priority) {
            ZELprSearchContext ctx{};
            ctx.pointMK = &list_;
            ctx.boxPQ = queue_.get();
            ctx.maxPtsVisited = ZELmaxPtsVisited;
            ctx.reportZero = opt_.reportZero;
            ctx.maxDist = opt_.maxDist;
            tree_.zelkPriSearch(ctx, queries_[i], k_, idx_.data(), dist_.data(), opt_.eps);
            visited = ctx.ptsVisited;
        } else if (!heapSearch(queries_[i], visited)) {
            ZELkdSearchContext ctx{};
            ctx.pointMK = &list_;
            ctx.maxPtsVisited = ZELmaxPtsVisited;
            ctx.reportZero = opt_.reportZero;
            ctx.maxDist = opt_.maxDist;
            if (packed_ != nullptr)
                zel_packed::knnSearch(*packed_, ctx, queries_[i], k_, idx_.data(), dist_.data(), opt_.eps, cell_);
            else
                tree_.zelkSearch(ctx, queries_[i], k_, idx_.data(), dist_.data(), opt_.eps);
            visited = ctx.ptsVisited;
        }
        const std::size_t row = static_cast<std::size_t>(i);
        const ZELidx *rowOf = opt_.rowOfPoint;
        const ZELdist unfilledDist = opt_.unfilledIsMaxDist ? opt_.maxDist : opt_.unfilledDist;
        for (int j = 0; j < k_; j++) {
            const std::size_t slot = opt_.columnMajor ? row + static_cast<std::size_t>(j) * nq_ : row * k_ + j;
            if (idx_[j] == NO_INDEX) {
                nnIdx_[slot] = opt_.unfilledIndex;
                dd_[slot] = unfilledDist;
            } else {
                nnIdx_[slot] = (rowOf != nullptr ? rowOf[idx_[j]] : idx_[j]) + opt_.indexBase;
                dd_[slot] = opt_.euclidean ? std::sqrt(dist_[j]) : dist_[j];
            }
        }
        return visited;
    }

private:
    // The standard search with the list for large k, when it is made; false
    // when the query is still to be answered. Sets the points it visited.
    bool heapSearch(ZELpoint q, int &visited) {
        if (!heap_) return false;
        zel_largek::Context ctx;
        ctx.pointMK = heap_.get();
        ctx.maxPtsVisited = ZELmaxPtsVisited;
        ctx.reportZero = opt_.reportZero;
        ctx.maxDist = opt_.maxDist;
        const bool answered = packed_ != nullptr
                                  ? zel_packed::heapSearch(*packed_, ctx, q, k_, idx_.data(), dist_.data(), opt_.eps, cell_)
                                  : zel_largek::search(tree_, ctx, q, k_, idx_.data(), dist_.data(), opt_.eps);
        if (!answered) return false;
        visited = ctx.ptsVisited;
        return true;
    }

    const ZELkd_tree &tree_;
    const zel_packed::PackedTree *packed_;
    ZELpointArray queries_;
    const std::vector<int> &order_;
    const std::size_t nq_;
    const int k_;
    ZELidxArray nnIdx_;
    ZELdistArray dd_;
    const ZELqueryOptions &opt_;
    ZELminKList list_;
    std::unique_ptr<ZELboxQueue> queue_;
    std::unique_ptr<zel_largek::HeapKList> heap_;
    std::vector<ZELidx> idx_;
    std::vector<ZELdist> dist_;
    std::vector<ZELcoord> cell_;
};

// One block's radius answers, in answer order.
struct RadiusBlock {
    std::vector<int> counts;
    std::vector<ZELidx> idx;
    std::vector<ZELdist> dist;
};

class RadiusWorker {
public:
    RadiusWorker(const ZELkd_tree &tree, ZELpointArray queries, const std::vector<int> &order, ZELdist sqRadius,
                 int maxCount, std::vector<RadiusBlock> *blocks, int *counts, const ZELqueryOptions &opt)
        : tree_(tree), queries_(queries), order_(order), sqRadius_(sqRadius), maxCount_(maxCount), blocks_(blocks),
          counts_(counts), opt_(opt) {
        ctx_.reportZero = opt.reportZero;
        ctx_.maxPtsVisited = ZELmaxPtsVisited;
    }

    int answer(int position, int block) {
        const int i = order_[position];
        ZELradiusResult *out = blocks_ != nullptr ? &result_ : nullptr;
        const int n = opt_.priority ? tree_.zelRadiusPriSearch(ctx_, queries_[i], sqRadius_, maxCount_, out, opt_.eps)
                                    : tree_.zelRadiusSearch(ctx_, queries_[i], sqRadius_, maxCount_, out, opt_.eps);
        if (counts_ != nullptr) counts_[i] = n;
        if (blocks_ != nullptr) {
            RadiusBlock &b = (*blocks_)[block];
            b.counts.push_back(n);
            b.idx.insert(b.idx.end(), result_.idx.begin(), result_.idx.end());
            b.dist.insert(b.dist.end(), result_.dist.begin(), result_.dist.end());
        }
        return ctx_.ptsVisited;
    }

private:
    const ZELkd_tree &tree_;
    ZELpointArray queries_;
    const std::vector<int> &order_;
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
    zel_work::InterruptPacer pacer(opt.pacing, interrupted, data);
    std::vector<int> order;
    if (!answerOrder(tree, queries, nq, pacer, order)) return false;
    const zel_repeats::Repeats repeats = zel_repeats::findRepeats(queries, order.data(), nq, tree.dim);
    const std::vector<int> &searched = repeats.copies.empty() ? order : repeats.firsts;
    std::unique_ptr<zel_packed::PackedTree> packed;
    if (!opt.priority && zel_packed::PackedTree::pays(tree, static_cast<long long>(searched.size())))
        packed = zel_packed::PackedTree::make(tree);
    const bool done = runBlocks(static_cast<int>(searched.size()), opt, pacer, [&] {
        return KnnWorker(tree, packed.get(), queries, nq, searched, k, nnIdx, dd, opt);
    });
    if (!done) return false;
    const std::size_t rows = static_cast<std::size_t>(nq);
    for (const std::pair<ZELidx, ZELidx> &c : repeats.copies) {
        const std::size_t to = static_cast<std::size_t>(c.first), from = static_cast<std::size_t>(c.second);
        for (int j = 0; j < k; j++) {
            const std::size_t rank = static_cast<std::size_t>(j);
            const std::size_t target = opt.columnMajor ? to + rank * rows : to * k + rank;
            const std::size_t source = opt.columnMajor ? from + rank * rows : from * k + rank;
            nnIdx[target] = nnIdx[source];
            dd[target] = dd[source];
        }
    }
    return true;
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
    zel_work::InterruptPacer pacer(opt.pacing, interrupted, data);
    std::vector<int> order;
    if (!answerOrder(tree, queries, nq, pacer, order)) return false;
    const bool done = runBlocks(nq, opt, pacer, [&] {
        return RadiusWorker(tree, queries, order, sqRadius, maxCount, perBlock, counts, opt);
    });
    if (!done || lists == nullptr) return done;

    // Each query's run goes to its place in query order.
    std::vector<std::size_t> &start = lists->start;
    start.assign(static_cast<std::size_t>(nq) + 1, 0);
    int position = 0;
    for (const RadiusBlock &b : blocks)
        for (int n : b.counts) start[order[position++] + 1] = static_cast<std::size_t>(n);
    for (int i = 0; i < nq; i++) start[i + 1] += start[i];
    lists->idx.resize(start[nq]);
    lists->dist.resize(start[nq]);
    position = 0;
    for (RadiusBlock &b : blocks) {
        std::size_t from = 0;
        for (int n : b.counts) {
            const std::size_t to = start[order[position++]];
            std::copy(b.idx.begin() + from, b.idx.begin() + from + n, lists->idx.begin() + to);
            std::copy(b.dist.begin() + from, b.dist.begin() + from + n, lists->dist.begin() + to);
            from += n;
        }
        b = RadiusBlock();
    }
    return true;
}
