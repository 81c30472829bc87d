// All nearest neighbours of a tree's own points, on one or many threads.
// Each thread owns its search context; the tree is only read. Rows are
// answered in the tree's leaf order, so that consecutive searches walk the
// same nodes and points while they are in cache; each row still writes to
// its own slots. A row that repeats an earlier row's coordinates exactly is
// not searched again: its answer is the earlier row's (see
// repeated_points.h), copied once every search is done.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <exception>
#include <mutex>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "search/interrupt_pacer.h"
#include "search/large_k_search.h"
#include "search/packed_tree.h"
#include "search/repeated_points.h"
#include "search/thread_start.h"
#include "veltharix.h"

namespace zel_threads {

std::atomic<int> failingWorker{0};

std::thread startWorker(int worker, std::function<void()> body) {
    if (worker == failingWorker.load())
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread start refused (test switch)");
    return std::thread(std::move(body));
}

}  // namespace zel_threads

namespace {

// Rows are handed out in blocks: large enough that threads rarely meet at
// the counter, small enough to balance the load and to stop soon.
const int kRowsPerBlock = 256;
// At most this much of a block's answers is kept before it is written.
const std::size_t kStagedBytes = std::size_t(1) << 18;

int resolveThreads(int requested, int rows) {
    int threads = requested;
    if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
    if (threads <= 0) threads = 1;
    const int blocks = (rows + kRowsPerBlock - 1) / kRowsPerBlock;
    return std::max(1, std::min(threads, blocks));
}

class AllKnnJob {
public:
    // Searches the points rows[0] .. rows[rowCount-1], in that order.
    // packed, when not null, is tree packed (zel_packed), which the
    // standard searches then walk.
    AllKnnJob(const ZELkd_tree &tree, const zel_packed::PackedTree *packed, int k, ZELidxArray nnIdx, ZELdistArray dd,
              const ZELallKnnOptions &opt, const ZELidx *rows, int rowCount)
        : tree_(tree), packed_(packed), k_(k), nnIdx_(nnIdx), dd_(dd), opt_(opt), rows_(rows), rowCount_(rowCount),
          heapList_(!opt.priority && k >= zel_largek::kLargeK && zel_largek::searchable(tree)), next_(0),
          stop_(false) {}

    // Answers blocks of rows until none is left or the job is stopped. The
    // calling thread passes its pacer (workers null) and reports the work
    // of every row to it.
    void work(zel_work::InterruptPacer *pacer) {
        const int n = rowCount_;
        ZELminKList list(k_);
        std::unique_ptr<ZELboxQueue> queue(opt_.priority ? new ZELboxQueue(tree_.pointCount) : nullptr);
        std::unique_ptr<zel_largek::HeapKList> heap(heapList_ ? new zel_largek::HeapKList(k_) : nullptr);
        std::vector<ZELidx> idx(k_);
        std::vector<ZELdist> dist(k_);
        std::vector<ZELcoord> cell;
        Staged staged(k_);
        for (;;) {
            if (stop_.load(std::memory_order_relaxed)) return;
            const int first = next_.fetch_add(kRowsPerBlock, std::memory_order_relaxed);
            if (first >= n) return;
            const int last = std::min(n, first + kRowsPerBlock);
            for (int t = first; t < last; t++) {
                const int visited =
                    answer(rows_[t], list, queue.get(), heap.get(), idx.data(), dist.data(), cell, staged);
                if (staged.full()) write(staged);
                if (pacer != nullptr && pacer->worked(visited)) {
                    write(staged);
                    stop();
                    return;
                }
                if (stop_.load(std::memory_order_relaxed)) {
                    write(staged);
                    return;
                }
            }
            write(staged);
            done_.fetch_add(last - first, std::memory_order_relaxed);
        }
    }

    // Rows answered so far, counted per block.
    const std::atomic<long long> *done() const { return &done_; }

    void stop() { stop_.store(true, std::memory_order_relaxed); }

    // Ends the job on a failure (out of memory, a thread that would not
    // start); the calling thread rethrows it once every worker has joined.
    void fail(std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(errorMutex_);
        if (!error_) error_ = error;
        stop_.store(true);
    }
    void rethrowFailure() {
        if (error_) std::rethrow_exception(error_);
    }

    bool stopped() const { return stop_.load(); }

    // Gives point `copy` the answer already written for point `from`.
    void copyAnswer(ZELidx copy, ZELidx from) {
        const ZELidx *rowOf = opt_.rowOfPoint;
        const std::size_t to = static_cast<std::size_t>(rowOf != nullptr ? rowOf[copy] : copy);
        const std::size_t source = static_cast<std::size_t>(rowOf != nullptr ? rowOf[from] : from);
        for (int j = 0; j < k_; j++) {
            nnIdx_[slot(to, j)] = nnIdx_[slot(source, j)];
            dd_[slot(to, j)] = dd_[slot(source, j)];
        }
    }

private:
    // Where rank j of a row's answer goes.
    std::size_t slot(std::size_t row, int j) const {
        const std::size_t n = static_cast<std::size_t>(tree_.pointCount);
        return opt_.columnMajor ? row + j * n : row * k_ + j;
    }

    // A block's answers in the order they were found. Rows come in leaf
    // order, so each row's slots lie anywhere in the results: written one
    // row after a search, each waits for its own cache lines; written a
    // block at a time, the writes overlap.
    struct Staged {
        explicit Staged(int k)
            : k(static_cast<std::size_t>(k)),
              capacity(std::max<std::size_t>(
                  1, std::min<std::size_t>(kRowsPerBlock, kStagedBytes / (this->k * (sizeof(ZELidx) + sizeof(ZELdist)))))) {
            rows.reserve(capacity);
            idx.reserve(capacity * this->k);
            dist.reserve(capacity * this->k);
        }
        bool full() const { return rows.size() == capacity; }
        std::size_t k;
        std::size_t capacity;  // rows
        std::vector<std::size_t> rows;
        std::vector<ZELidx> idx;
        std::vector<ZELdist> dist;
    };

    // The staged answers to their rows' slots.
    void write(Staged &staged) {
        for (std::size_t s = 0; s < staged.rows.size(); s++)
            for (int j = 0; j < k_; j++) {
                const std::size_t at = slot(staged.rows[s], j);
                nnIdx_[at] = staged.idx[s * staged.k + j];
                dd_[at] = staged.dist[s * staged.k + j];
            }
        staged.rows.clear();
        staged.idx.clear();
        staged.dist.clear();
    }

    // Answers point r; returns the number of points its search visited.
    int answer(int r, ZELminKList &list, ZELboxQueue *queue, zel_largek::HeapKList *heap, ZELidx *idx,
               ZELdist *dist, std::vector<ZELcoord> &cell, Staged &staged) {
        const ZELidx *rowOf = opt_.rowOfPoint;
        const std::size_t row = static_cast<std::size_t>(rowOf != nullptr ? rowOf[r] : r);
        ZELpoint q = tree_.points[r];
        int visited = 0;
        if (opt_.priority) {
            ZELprSearchContext ctx{};
            ctx.pointMK = &list;
            ctx.boxPQ = queue;
            ctx.maxPtsVisited = opt_.maxPtsVisited;
            tree_.zelkPriSearch(ctx, q, k_, idx, dist, opt_.eps);
            visited = ctx.ptsVisited;
        } else {
            zel_largek::Context heapCtx;
            heapCtx.pointMK = heap;
            heapCtx.maxPtsVisited = opt_.maxPtsVisited;
            const bool heapAnswered =
                heap != nullptr && (packed_ != nullptr
                                        ? zel_packed::heapSearch(*packed_, heapCtx, q, k_, idx, dist, opt_.eps, cell)
                                        : zel_largek::search(tree_, heapCtx, q, k_, idx, dist, opt_.eps));
            if (heapAnswered) {
                visited = heapCtx.ptsVisited;
            } else {
                ZELkdSearchContext ctx{};
                ctx.pointMK = &list;
                ctx.maxPtsVisited = opt_.maxPtsVisited;
                if (packed_ != nullptr)
                    zel_packed::knnSearch(*packed_, ctx, q, k_, idx, dist, opt_.eps, cell);
                else
                    tree_.zelkSearch(ctx, q, k_, idx, dist, opt_.eps);
                visited = ctx.ptsVisited;
            }
        }
        staged.rows.push_back(row);
        for (int j = 0; j < k_; j++) {
            if (idx[j] == NO_INDEX) {
                staged.idx.push_back(opt_.unfilledIndex);
                staged.dist.push_back(opt_.unfilledDist);
            } else {
                staged.idx.push_back((rowOf != nullptr ? rowOf[idx[j]] : idx[j]) + opt_.indexBase);
                staged.dist.push_back(opt_.euclidean ? std::sqrt(dist[j]) : dist[j]);
            }
        }
        return visited;
    }

    const ZELkd_tree &tree_;
    const zel_packed::PackedTree *packed_;
    const int k_;
    ZELidxArray nnIdx_;
    ZELdistArray dd_;
    const ZELallKnnOptions opt_;
    const ZELidx *rows_;
    const int rowCount_;
    const bool heapList_;  // the standard search with the list for large k
    std::atomic<int> next_;
    std::atomic<long long> done_{0};
    std::atomic<bool> stop_;
    std::mutex errorMutex_;
    std::exception_ptr error_;
};

}  // namespace

bool zelAllKnn(const ZELkd_tree &tree, int k, ZELidxArray nnIdx, ZELdistArray dd, const ZELallKnnOptions &opt,
               bool (*interrupted)(void *), void *data) {
    if (!opt.priority && k > tree.pointCount)
        zelError("Requesting more near neighbors than data points", ERR_FATAL);
    if (k <= 0 || tree.pointCount == 0) return true;

    const zel_repeats::Repeats repeats = zel_repeats::findRepeats(tree.points, tree.indices, tree.pointCount, tree.dim);
    const bool anyRepeats = !repeats.copies.empty();
    const ZELidx *rows = anyRepeats ? repeats.firsts.data() : tree.indices;
    const int rowCount = anyRepeats ? static_cast<int>(repeats.firsts.size()) : tree.pointCount;
    std::unique_ptr<zel_packed::PackedTree> packed;
    if (!opt.priority && zel_packed::PackedTree::pays(tree, rowCount)) packed = zel_packed::PackedTree::make(tree);
    AllKnnJob job(tree, packed.get(), k, nnIdx, dd, opt, rows, rowCount);
    const int threads = resolveThreads(opt.threads, rowCount);
    zel_work::InterruptPacer pacer(opt.pacing, interrupted, data);
    pacer.track(job.done(), rowCount);
    zel_work::FinishLine finish(threads - 1);
    // Whatever fails here (a thread that will not start, memory), every
    // worker already started is stopped and joined before the failure goes
    // on: a joinable std::thread destroyed would end the process.
    std::vector<std::thread> workers;
    try {
        workers.reserve(threads - 1);
        for (int t = 1; t < threads; t++) {
            workers.push_back(zel_threads::startWorker(t, [&job, &finish] {
                try {
                    job.work(nullptr);
                } catch (...) {
                    job.fail(std::current_exception());
                }
                finish.cross();
            }));
        }
        job.work(&pacer);
    } catch (...) {
        job.fail(std::current_exception());
    }
    for (std::size_t t = workers.size() + 1; t < static_cast<std::size_t>(threads); t++) finish.absent();
    // The workers' last blocks may take long (a row among many equal points
    // costs milliseconds): the calling thread keeps answering meanwhile.
    if (!job.stopped() && finish.waitAll(pacer)) job.stop();
    for (std::thread &w : workers) w.join();
    job.rethrowFailure();
    if (job.stopped()) return false;
    for (const std::pair<ZELidx, ZELidx> &c : repeats.copies) job.copyAnswer(c.first, c.second);
    return true;
}
