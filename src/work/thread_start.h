// Internal to the library: the one place where its threads are started
// (the threaded searches and the parallel build), and how a thread count
// asked for becomes the count started. A switch lets tests make a start
// fail the way it fails when the process is at its thread limit.

#ifndef VELTHARIX_THREAD_START_H
#define VELTHARIX_THREAD_START_H

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace zel_threads {

// When n >= 1, starting the n-th worker of every threaded job (the calling
// thread is not one) throws std::system_error; 0, the default, never. A
// build's threads are each its job's worker 1.
extern std::atomic<int> failingWorker;

// Starts worker number `worker` (from 1) running body.
std::thread startWorker(int worker, std::function<void()> body);

// The threads a job asked for `requested` runs on in all, the calling
// thread included: requested itself when it is 1 or more, else (0) the
// CPUs this process may use (usableCpus).
int resolveThreads(int requested);

// The CPUs the process may run on (its affinity mask), no more than its
// cgroup's CPU quota allows where it has one; at least 1.
int usableCpus();

// The CPUs a cgroup quota allows, rounded up (at least 1), or 0 for no
// quota: cgroup v2's cpu.max ("max 100000", or "<quota> <period>"), or
// cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us (quota -1: none).
// Text that does not parse is no quota.
int cpusOfQuota(const std::string &cpuMax);
int cpusOfQuota(const std::string &cfsQuota, const std::string &cfsPeriod);

}  // namespace zel_threads

#endif
