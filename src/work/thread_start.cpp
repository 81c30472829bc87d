// Starting the library's threads, and what threads = 0 resolves to. A
// container or `taskset` gives the process fewer CPUs than the machine has,
// and a thread per core of the machine would then only wait its turn.

#include "work/thread_start.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#ifdef __linux__
#include <sched.h>
#endif

namespace zel_threads {

std::atomic<int> failingWorker{0};

std::thread startWorker(int worker, std::function<void()> body) {
    if (worker == failingWorker.load())
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread start refused (test switch)");
    return std::thread(std::move(body));
}

namespace {

// A whole number of at least 1 alone on its text (blanks around it
// allowed), or 0.
long long positiveNumber(const std::string &text) {
    std::istringstream in(text);
    long long value = 0;
    std::string rest;
    if (!(in >> value) || value < 1 || (in >> rest)) return 0;
    return value;
}

int cpusOf(long long quota, long long period) {
    if (quota < 1 || period < 1) return 0;
    const long long cpus = (quota + period - 1) / period;
    return cpus < 1 ? 1 : (cpus > 1 << 20 ? 1 << 20 : static_cast<int>(cpus));
}

std::string fileText(const char *path) {
    std::ifstream in(path);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return text.str();
}

int affinityCpus() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count >= 1) return count;
    }
#endif
    return static_cast<int>(std::thread::hardware_concurrency());
}

int quotaCpus() {
    const int v2 = cpusOfQuota(fileText("/sys/fs/cgroup/cpu.max"));
    if (v2 > 0) return v2;
    for (const char *dir : {"/sys/fs/cgroup/cpu/", "/sys/fs/cgroup/cpu,cpuacct/"}) {
        const std::string base(dir);
        const int v1 = cpusOfQuota(fileText((base + "cpu.cfs_quota_us").c_str()),
                                   fileText((base + "cpu.cfs_period_us").c_str()));
        if (v1 > 0) return v1;
    }
    return 0;
}

}  // namespace

int cpusOfQuota(const std::string &cpuMax) {
    std::istringstream in(cpuMax);
    std::string quota, period, rest;
    if (!(in >> quota >> period) || (in >> rest)) return 0;
    return cpusOf(positiveNumber(quota), positiveNumber(period));
}

int cpusOfQuota(const std::string &cfsQuota, const std::string &cfsPeriod) {
    return cpusOf(positiveNumber(cfsQuota), positiveNumber(cfsPeriod));
}

int usableCpus() {
    int cpus = affinityCpus();
    const int quota = quotaCpus();
    if (quota > 0 && (cpus < 1 || quota < cpus)) cpus = quota;
    return cpus < 1 ? 1 : cpus;
}

int resolveThreads(int requested) { return requested >= 1 ? requested : usableCpus(); }

}  // namespace zel_threads
