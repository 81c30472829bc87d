// Internal to the library: the short steps of a threaded job that come
// between or after its searches (joining answers, finding repeated
// points), each cut into parts that need no one else's results. Done on
// the calling thread alone they would leave the other cores idle for a
// good share of the job.

#ifndef VELTHARIX_PART_RUNNER_H
#define VELTHARIX_PART_RUNNER_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "work/thread_start.h"

namespace zel_work {

// Runs body(part) for every part 0 .. parts-1 on the threads `requested`
// resolves to (no more than there are parts), the calling thread one of
// them; each part is taken whole by one thread from a shared counter. The
// steps are short, so there is no interrupt check. A failure on any
// thread (memory, a thread that will not start) stops the others from
// taking more parts and is rethrown once every started thread has joined.
template <class Body>
void runParts(int parts, int requested, Body body) {
    if (parts <= 0) return;
    std::atomic<int> next(0);
    std::atomic<bool> stop(false);
    std::mutex errorMutex;
    std::exception_ptr error;
    auto fail = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (!error) error = e;
        stop.store(true);
    };
    auto work = [&] {
        try {
            while (!stop.load(std::memory_order_relaxed)) {
                const int part = next.fetch_add(1, std::memory_order_relaxed);
                if (part >= parts) return;
                body(part);
            }
        } catch (...) {
            fail(std::current_exception());
        }
    };
    const int threads = std::max(1, std::min(zel_threads::resolveThreads(requested), parts));
    std::vector<std::thread> workers;
    try {
        workers.reserve(static_cast<std::size_t>(threads - 1));
        for (int t = 1; t < threads; t++) workers.push_back(zel_threads::startWorker(t, work));
        work();
    } catch (...) {
        fail(std::current_exception());
    }
    for (std::thread &w : workers) w.join();
    if (error) std::rethrow_exception(error);
}

// runParts for steps that may be done twice (copies): when a thread will
// not start, every part again on the calling thread, so that a refused
// thread costs time, never the job.
template <class Body>
void runRepeatableParts(int parts, int requested, Body body) {
    try {
        runParts(parts, requested, body);
    } catch (const std::system_error &) {
        for (int part = 0; part < parts; part++) body(part);
    }
}

}  // namespace zel_work

#endif
