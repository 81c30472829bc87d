// Internal to the library: how the threaded searches share out their work.
// The units of a job (rows of a tree, queries) are handed out in blocks
// from one shared counter; each thread makes its own worker and answers the
// units of every block it takes. The calling thread is one of the threads:
// it answers blocks too, paces the interrupt check by the work it does
// (InterruptPacer), and once no block is left waits for the others while
// still asking (FinishLine). A unit's answer never depends on which thread
// took it, so the results are the same for every thread count.

#ifndef VELTHARIX_BLOCK_RUNNER_H
#define VELTHARIX_BLOCK_RUNNER_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "work/interrupt_pacer.h"
#include "work/thread_start.h"

namespace zel_work {

// Large enough that threads rarely meet at the counter, small enough to
// balance the load and to stop soon.
const int kUnitsPerBlock = 256;

inline int blockCount(int units) { return (units + kUnitsPerBlock - 1) / kUnitsPerBlock; }

// Runs the units 0 .. count-1 on the threads `requested` resolves to (no
// more than there are blocks). makeWorker() makes each thread's worker;
// worker.answer(unit, block) answers one unit and returns the points its
// search visited (the pacing's measure of work); worker.endBlock() is
// called after the last unit a thread answers of each block, also when it
// stops early, so a worker that keeps its answers back writes them there.
// The units finished are reported to the pacer per block. A failure on any
// thread (memory, a thread that will not start) stops the others and is
// rethrown once every started thread has joined. False when the pacer's
// callback said to stop. A job that only prepares the one whose progress
// the caller follows (reportsProgress false) leaves the pacer's count
// alone.
template <class MakeWorker>
bool runBlocks(int count, int requested, InterruptPacer &pacer, MakeWorker makeWorker, bool reportsProgress = true) {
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
    if (reportsProgress) pacer.track(&done, count);

    // The calling thread passes its pacer, the workers null.
    auto work = [&](InterruptPacer *paced) {
        try {
            auto worker = makeWorker();
            for (;;) {
                if (stop.load(std::memory_order_relaxed)) return;
                const int block = next.fetch_add(1, std::memory_order_relaxed);
                const int first = block * kUnitsPerBlock;
                if (first >= count) return;
                const int last = std::min(count, first + kUnitsPerBlock);
                for (int unit = first; unit < last; unit++) {
                    const int visited = worker.answer(unit, block);
                    if (paced != nullptr && paced->worked(visited)) {
                        stop.store(true, std::memory_order_relaxed);
                        worker.endBlock();
                        return;
                    }
                    if (stop.load(std::memory_order_relaxed)) {
                        worker.endBlock();
                        return;
                    }
                }
                worker.endBlock();
                done.fetch_add(last - first, std::memory_order_relaxed);
            }
        } catch (...) {
            fail(std::current_exception());
        }
    };

    // Whatever fails here (a thread that will not start, memory), every
    // worker already started is stopped and joined before the failure goes
    // on: a joinable std::thread destroyed would end the process.
    const int threads = std::max(1, std::min(zel_threads::resolveThreads(requested), blockCount(count)));
    FinishLine finish(threads - 1);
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

}  // namespace zel_work

#endif
