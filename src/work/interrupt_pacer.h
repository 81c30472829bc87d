// Internal to the library: when a multi-threaded job's calling thread asks
// its caller's `interrupted` callback whether to stop (ZELinterruptPacing in
// veltharix.h), and how it waits for its worker threads while still
// answering. The searches' block runner (block_runner.h) and the parallel
// build (kdtree/build_internal.h) both use these two, so that Ctrl-C lands
// in about the same time on every road:
//
//   zel_work::InterruptPacer pacer(opt.pacing, interrupted, data);
//   zel_work::FinishLine finish(workerCount);
//   // each worker thread, as its last act (also after a failure):
//   finish.cross();
//   // the calling thread, after each of its own queries:
//   if (pacer.worked(pointsVisited)) { stop = true; ... }
//   // the calling thread, once its own share is done:
//   if (finish.waitAll(pacer)) stop = true;   // then join
//
// The pacer's hot path is a counter and a compare; the clock is read once
// per opt.pacing.visits points visited. A driver whose caller may want
// progress (opt.pacing.progress) gives the pacer a counter of the queries
// finished, which its threads raise once per block:
//
//   std::atomic<long long> done(0);
//   pacer.track(&done, nq);
//   // any thread, after each block of queries:
//   done.fetch_add(blockSize, std::memory_order_relaxed);
//
// and the pacer reports it just before each call of the callback.

#ifndef VELTHARIX_INTERRUPT_PACER_H
#define VELTHARIX_INTERRUPT_PACER_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "veltharix.h"

namespace zel_work {

class InterruptPacer {
public:
    InterruptPacer(const ZELinterruptPacing &pacing, bool (*interrupted)(void *), void *data)
        : interrupted_(interrupted),
          data_(data),
          visitsPerRead_(std::max(1, pacing.visits)),
          interval_(std::chrono::milliseconds(std::max(0, pacing.milliseconds))),
          waitStep_(std::chrono::milliseconds(std::max(1, pacing.milliseconds))),
          last_(Clock::now()),
          progress_(pacing.progress),
          progressData_(pacing.progressData) {}

    // The work to report to pacing.progress: *done of total units.
    void track(const std::atomic<long long> *done, long long total) {
        done_ = done;
        total_ = total;
    }

    // After one unit of work (a query) that visited `points` points. True
    // when the callback said to stop; false always without a callback.
    bool worked(long long points) {
        if (interrupted_ == nullptr) return false;
        pending_ += points + 1;
        if (pending_ < visitsPerRead_) return false;
        pending_ = 0;
        const Clock::time_point now = Clock::now();
        if (now - last_ < interval_) return false;
        return askNow(now);
    }

    // Calls the callback now. True when it said to stop.
    bool askNow() { return interrupted_ != nullptr && askNow(Clock::now()); }

    // Reports the work finished so far, without asking the callback.
    void report() const {
        if (interrupted_ != nullptr && progress_ != nullptr && done_ != nullptr)
            progress_(progressData_, std::min(total_, done_->load(std::memory_order_relaxed)), total_);
    }

    bool checks() const { return interrupted_ != nullptr; }
    std::chrono::milliseconds waitStep() const { return waitStep_; }

private:
    using Clock = std::chrono::steady_clock;

    bool askNow(Clock::time_point now) {
        last_ = now;
        if (progress_ != nullptr && done_ != nullptr)
            progress_(progressData_, std::min(total_, done_->load(std::memory_order_relaxed)), total_);
        return interrupted_(data_);
    }

    bool (*interrupted_)(void *);
    void *data_;
    long long visitsPerRead_;
    long long pending_ = 0;
    Clock::duration interval_;
    std::chrono::milliseconds waitStep_;
    Clock::time_point last_;
    void (*progress_)(void *, long long, long long);
    void *progressData_;
    const std::atomic<long long> *done_ = nullptr;
    long long total_ = 0;
};

// Lets the calling thread wait for its workers and still answer the
// callback.
class FinishLine {
public:
    explicit FinishLine(int workers) : running_(workers) {}

    // A worker's last act.
    void cross() {
        std::lock_guard<std::mutex> lock(mutex_);
        running_--;
        if (running_ <= 0) done_.notify_all();
    }
    // For a worker that was never started.
    void absent() { cross(); }

    // Blocks until every worker has crossed, asking the pacer's callback
    // every pacing interval meanwhile. True when it said to stop: then the
    // caller tells the workers, and waits (join) for them to cross.
    // The calling thread may have answered nothing of its own (the workers
    // took every block first), so the work finished is reported on arrival
    // and after every step: the bar moves whoever does the work.
    bool waitAll(InterruptPacer &pacer) {
        pacer.report();
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (running_ <= 0) return false;
            if (!pacer.checks()) {
                done_.wait(lock, [this] { return running_ <= 0; });
                return false;
            }
            if (done_.wait_for(lock, pacer.waitStep(), [this] { return running_ <= 0; })) return false;
            lock.unlock();
            const bool stop = pacer.askNow();
            lock.lock();
            if (stop) return true;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int running_;
};

}  // namespace zel_work

#endif
