// Internal to the library: a team of threads that runs a few short passes
// one after the other, each pass's parts shared out among them and every
// thread going on to the next pass once the last part of this one is
// done. The threads start once for all the passes: starting and joining a
// dozen threads costs a few milliseconds on some systems, more than one
// pass over a million points takes on them.

#ifndef VELTHARIX_TEAM_H
#define VELTHARIX_TEAM_H

#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "work/thread_start.h"

namespace zel_work {

class Team;

// One thread's view of the team: the passes it has gone through.
class TeamMember {
public:
    // Runs body(part) for the parts 0 .. parts-1 of the next pass, each on
    // whichever thread of the team takes it first, and returns once every
    // part is done, its writes then seen by this thread. Every thread of the
    // team must go through the same passes in the same order, with the
    // same part counts (decided from what earlier passes wrote).
    template <class Body>
    void pass(int parts, Body body);

private:
    friend class Team;
    explicit TeamMember(Team &team) : team_(team) {}
    Team &team_;
    int passes_ = 0;
};

class Team {
public:
    // The passes a team can go through.
    static const int kMaxPasses = 16;

    // Runs plan(member) on up to `threads` threads at once (at least the
    // calling thread; fewer when a thread will not start), each with a
    // member of its own. An exception from a part is rethrown here once
    // every thread has ended; the passes after it still run.
    template <class Plan>
    static void run(int threads, Plan plan) {
        Team team;
        auto work = [&] {
            TeamMember member(team);
            plan(member);
        };
        std::vector<std::thread> started;
        try {
            started.reserve(static_cast<std::size_t>(threads > 1 ? threads - 1 : 0));
            for (int t = 1; t < threads; t++) started.push_back(zel_threads::startWorker(t, work));
        } catch (const std::system_error &) {
            // The passes get done by the threads that did start.
        }
        work();
        for (std::thread &thread : started) thread.join();
        if (team.error_) std::rethrow_exception(team.error_);
    }

private:
    friend class TeamMember;
    Team() = default;

    struct Pass {
        std::atomic<int> next{0};
        std::atomic<int> done{0};
    };

    void fail(std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(errorMutex_);
        if (!error_) error_ = e;
    }

    Pass passes_[kMaxPasses];
    std::mutex errorMutex_;
    std::exception_ptr error_;
};

template <class Body>
void TeamMember::pass(int parts, Body body) {
    if (passes_ >= Team::kMaxPasses) std::terminate();  // a plan longer than any in the library
    Team::Pass &p = team_.passes_[passes_++];
    for (int part; (part = p.next.fetch_add(1, std::memory_order_relaxed)) < parts;) {
        try {
            body(part);
        } catch (...) {
            team_.fail(std::current_exception());
        }
        p.done.fetch_add(1, std::memory_order_release);
    }
    while (p.done.load(std::memory_order_acquire) < parts) std::this_thread::yield();
}

}  // namespace zel_work

#endif
