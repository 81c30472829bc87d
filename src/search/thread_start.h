// Internal to the library: how the threaded drivers (zelAllKnn, zelQueryKnn,
// zelQueryRadius) start their worker threads, with a
// switch that lets tests make a start fail the way it fails when the
// process is at its thread limit.

#ifndef VELTHARIX_THREAD_START_H
#define VELTHARIX_THREAD_START_H

#include <atomic>
#include <functional>
#include <thread>

namespace zel_threads {

// When n >= 1, starting the n-th worker of every threaded job (the calling
// thread is not one) throws std::system_error; 0, the default, never.
extern std::atomic<int> failingWorker;

// Starts worker number `worker` (from 1) running body.
std::thread startWorker(int worker, std::function<void()> body);

}  // namespace zel_threads

#endif
