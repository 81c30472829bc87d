// Shared by the benchmark programs: the data file, the clocks, the thread
// count, and the one line of JSON that each run prints for the driver.

#ifndef VELTHARIX_BENCH_IO_H
#define VELTHARIX_BENCH_IO_H

#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// n * d coordinates, row-major, as gen_data.py writes them.
struct Data {
    std::size_t n = 0;
    std::size_t d = 0;
    std::vector<double> xyz;
    const double *row(std::size_t i) const { return xyz.data() + i * d; }
};

inline Data readData(const char *path) {
    Data data;
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", path);
        std::exit(2);
    }
    std::uint64_t header[2];
    if (std::fread(header, sizeof header, 1, f) != 1) {
        std::fprintf(stderr, "%s: short header\n", path);
        std::exit(2);
    }
    data.n = header[0];
    data.d = header[1];
    data.xyz.resize(data.n * data.d);
    if (std::fread(data.xyz.data(), sizeof(double), data.xyz.size(), f) != data.xyz.size()) {
        std::fprintf(stderr, "%s: short data\n", path);
        std::exit(2);
    }
    std::fclose(f);
    return data;
}

inline double now() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// User + system time of the whole process, every thread included: on one
// thread it is the work done, free of the waits a loaded machine adds to
// the wall clock.
inline double cpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// Both clocks at one moment; a phase is the difference of two.
struct Instant {
    double wall = 0;
    double cpu = 0;
};

inline Instant mark() {
    return {now(), cpuSeconds()};
}

// The CPUs this process may run on (its affinity, as taskset or a
// container's cpuset limit it), which is what "every core" means for every
// program alike; hardware_concurrency() counts the machine's CPUs instead.
inline int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
}

// A THREADS argument: 0 or less for every usable core.
inline int threadsArg(int argc, char **argv, int i) {
    const int threads = argc > i ? std::atoi(argv[i]) : 1;
    return threads > 0 ? threads : usableCores();
}

// The library's answer for a row: its k nearest points at non-zero squared
// distance not above this bound; unfilled slots count as the bound.
const double kFarDistance = 999999.99;

// Sums that identify an answer independently of the order among equal
// distances: the Euclidean distances, and (informative only, ties can swap
// them) the 1-based indices. Peers that report the query itself pass
// k + extra candidates per row; zero distances are dropped and the first k
// others are kept, which on duplicate-free data is exactly the library's
// answer.
// Row i's radius in the per-row radius rows: between 0.5 and 1.5 times
// mean, spread by the golden ratio's fractions, which every peer computes
// to the same double (peer_io.row_radii).
inline double rowRadius(double mean, std::size_t i) {
    const double t = static_cast<double>(i) * 0.6180339887498949;
    return mean * (0.5 + (t - std::floor(t)));
}

struct Checksum {
    double distSum = 0;
    double idxSum = 0;
    long long unfilled = 0;

    // sqDist/idx hold `have` candidates of one row, ascending.
    template <class Dist, class Idx>
    void addRow(const Dist *sqDist, const Idx *idx, std::size_t have, std::size_t k) {
        std::size_t taken = 0;
        for (std::size_t j = 0; j < have && taken < k; j++) {
            const double dd = static_cast<double>(sqDist[j]);
            if (dd == 0 || dd > kFarDistance) continue;
            distSum += std::sqrt(dd);
            idxSum += static_cast<double>(idx[j]) + 1;
            taken++;
        }
        for (; taken < k; taken++) {
            distSum += std::sqrt(kFarDistance);
            unfilled++;
        }
    }
};

inline void printResult(const char *lib, const std::string &variant, int threads, const Data &data, int k,
                        double buildSeconds, double querySeconds, const Checksum &sum, double teardownSeconds = 0) {
    std::printf(
        "{\"lib\": \"%s\", \"variant\": \"%s\", \"threads\": %d, \"n\": %zu, \"d\": %zu, \"k\": %d, "
        "\"build_s\": %.6f, \"query_s\": %.6f, \"teardown_s\": %.6f, \"dist_sum\": %.12e, \"idx_sum\": %.1f, "
        "\"unfilled\": %lld}\n",
        lib, variant.c_str(), threads, data.n, data.d, k, buildSeconds, querySeconds, teardownSeconds, sum.distSum,
        sum.idxSum, sum.unfilled);
    std::fflush(stdout);
}

// The same line with the CPU time of the build (start .. built) and of the
// queries (built .. done) beside the wall times.
inline void printResult(const char *lib, const std::string &variant, int threads, const Data &data, int k,
                        const Instant &start, const Instant &built, const Instant &done, const Checksum &sum,
                        double teardownSeconds = 0) {
    std::printf(
        "{\"lib\": \"%s\", \"variant\": \"%s\", \"threads\": %d, \"n\": %zu, \"d\": %zu, \"k\": %d, "
        "\"build_s\": %.6f, \"query_s\": %.6f, \"build_cpu_s\": %.6f, \"query_cpu_s\": %.6f, "
        "\"teardown_s\": %.6f, \"dist_sum\": %.12e, \"idx_sum\": %.1f, \"unfilled\": %lld}\n",
        lib, variant.c_str(), threads, data.n, data.d, k, built.wall - start.wall, done.wall - built.wall,
        built.cpu - start.cpu, done.cpu - built.cpu, teardownSeconds, sum.distSum, sum.idxSum, sum.unfilled);
    std::fflush(stdout);
}

inline int argInt(int argc, char **argv, int i, int fallback) {
    return argc > i ? std::atoi(argv[i]) : fallback;
}

// A BUCKET argument (the largest leaf); anything below 1 ends the program.
inline int bucketArg(int argc, char **argv, int i, int fallback) {
    const int bucket = argInt(argc, argv, i, fallback);
    if (bucket < 1) {
        std::fprintf(stderr, "BUCKET must be at least 1\n");
        std::exit(2);
    }
    return bucket;
}

}  // namespace bench

#endif
