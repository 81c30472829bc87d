// All nearest neighbours of a tree's own points, on one or many threads.
// Each thread owns its search context; the tree is only read. Rows are
// answered in the tree's leaf order, so that consecutive searches walk the
// same nodes and points while they are in cache; each row still writes to
// its own slots.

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

int resolveThreads(int requested, int rows) {
    int threads = requested;
    if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
    if (threads <= 0) threads = 1;
    const int blocks = (rows + kRowsPerBlock - 1) / kRowsPerBlock;
    return std::max(1, std::min(threads, blocks));
}

class AllKnnJob {
public:
    AllKnnJob(const ZELkd_tree &tree, int k, ZELidxArray nnIdx, ZELdistArray dd, const ZELallKnnOptions &opt)
        : tree_(tree), k_(k), nnIdx_(nnIdx), dd_(dd), opt_(opt), next_(0), stop_(false) {}

    // Answers blocks of rows until none is left or the job is stopped. The
    // calling thread passes its pacer (workers null) and reports the work
    // of every row to it.
    void work(zel_work::InterruptPacer *pacer) {
        const int n = tree_.pointCount;
        ZELminKList list(k_);
        std::unique_ptr<ZELboxQueue> queue(opt_.priority ? new ZELboxQueue(n) : nullptr);
        std::vector<ZELidx> idx(k_);
        std::vector<ZELdist> dist(k_);
        for (;;) {
            if (stop_.load(std::memory_order_relaxed)) return;
            const int first = next_.fetch_add(kRowsPerBlock, std::memory_order_relaxed);
            if (first >= n) return;
            const int last = std::min(n, first + kRowsPerBlock);
            for (int t = first; t < last; t++) {
                const int visited = answer(tree_.indices[t], list, queue.get(), idx.data(), dist.data());
                if (pacer != nullptr && pacer->worked(visited)) {
                    stop();
                    return;
                }
                if (stop_.load(std::memory_order_relaxed)) return;
            }
        }
    }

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

private:
    // Answers point r; returns the number of points its search visited.
    int answer(int r, ZELminKList &list, ZELboxQueue *queue, ZELidx *idx, ZELdist *dist) {
        const std::size_t n = static_cast<std::size_t>(tree_.pointCount);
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
            ZELkdSearchContext ctx{};
            ctx.pointMK = &list;
            ctx.maxPtsVisited = opt_.maxPtsVisited;
            tree_.zelkSearch(ctx, q, k_, idx, dist, opt_.eps);
            visited = ctx.ptsVisited;
        }
        for (int j = 0; j < k_; j++) {
            const std::size_t slot = opt_.columnMajor ? row + j * n : row * k_ + j;
            if (idx[j] == NO_INDEX) {
                nnIdx_[slot] = opt_.unfilledIndex;
                dd_[slot] = opt_.unfilledDist;
            } else {
                nnIdx_[slot] = (rowOf != nullptr ? rowOf[idx[j]] : idx[j]) + opt_.indexBase;
                dd_[slot] = opt_.euclidean ? std::sqrt(dist[j]) : dist[j];
            }
        }
        return visited;
    }

    const ZELkd_tree &tree_;
    const int k_;
    ZELidxArray nnIdx_;
    ZELdistArray dd_;
    const ZELallKnnOptions opt_;
    std::atomic<int> next_;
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

    AllKnnJob job(tree, k, nnIdx, dd, opt);
    const int threads = resolveThreads(opt.threads, tree.pointCount);
    zel_work::InterruptPacer pacer(opt.pacing, interrupted, data);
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
    return !job.stopped();
}
