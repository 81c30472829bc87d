// Every way a tree constructor can throw leaves nothing behind: the
// sanitizer build (make sanitize) checks for leaks at the end of each test.
// The ways: an illegal splitting or shrinking rule (a fatal report, which
// the R module throws; here it is made to throw too), running out of memory
// at any allocation the build makes, its node blocks included, an interrupt
// (build_interrupt_test.cpp stops at every cell; here a large tree's own
// node blocks are freed after one), and the illegal sizes.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "geometry/reporting.h"
#include "test_support.h"

namespace {

// The test binary's allocation functions count the allocations while
// armed, and fail the one numbered failAt (from 1) and every one after it
// until disarmed.
std::atomic<bool> armed{false};
std::atomic<long> allocations{0};
std::atomic<long> failAt{0};

void *allocate(std::size_t size, std::size_t alignment) {
    if (armed.load(std::memory_order_relaxed)) {
        const long nth = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
        const long at = failAt.load(std::memory_order_relaxed);
        if (at > 0 && nth >= at) throw std::bad_alloc();
    }
    if (size == 0) size = 1;
    void *p = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                    : std::malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void *operator new(std::size_t size) { return allocate(size, 0); }
void *operator new[](std::size_t size) { return allocate(size, 0); }
void *operator new(std::size_t size, std::align_val_t al) { return allocate(size, static_cast<std::size_t>(al)); }
void *operator new[](std::size_t size, std::align_val_t al) { return allocate(size, static_cast<std::size_t>(al)); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return allocate(size, 0);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept { return operator new(size, tag); }
void *operator new(std::size_t size, std::align_val_t al, const std::nothrow_t &) noexcept {
    try {
        return allocate(size, static_cast<std::size_t>(al));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t &tag) noexcept {
    return operator new(size, al, tag);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

using testsupport::PointSet;

// One way of constructing a tree.
struct Construction {
    const char *name;
    bool bd;
    bool withOptions;
    int threads;
};

const Construction kConstructions[] = {
    {"kd", false, false, 1},
    {"kd with options", false, true, 1},
    {"kd on 4 threads", false, true, 4},
    {"bd", true, false, 1},
    {"bd with options", true, true, 1},
    {"bd on 4 threads", true, true, 4},
};

ZELkd_tree *construct(const Construction &c, PointSet &ps, int bucket, ZELsplitRule split, ZELshrinkRule shrink,
                      const ZELbuildOptions &opt) {
    if (c.bd) {
        if (c.withOptions) return new ZELbd_tree(ps.pts(), ps.n(), ps.dim(), bucket, split, shrink, opt);
        return new ZELbd_tree(ps.pts(), ps.n(), ps.dim(), bucket, split, shrink);
    }
    if (c.withOptions) return new ZELkd_tree(ps.pts(), ps.n(), ps.dim(), bucket, split, opt);
    return new ZELkd_tree(ps.pts(), ps.n(), ps.dim(), bucket, split);
}

ZELbuildOptions optionsFor(const Construction &c) {
    ZELbuildOptions opt;
    opt.threads = c.threads;
    opt.minPointsPerThread = 100;
    return opt;
}

std::string dumpOf(ZELkd_tree &tree) {
    std::ostringstream out;
    tree.Dump(BOOL_TRUE, out);
    return out.str();
}

// While one lives, a fatal report throws zel_report::FatalReport.
struct FatalThrows {
    bool before = zel_report::setFatalThrows(true);
    ~FatalThrows() { zel_report::setFatalThrows(before); }
};

TEST(ConstructionFailure, IllegalRulesThrowTheirReportAndFreeEverything) {
    PointSet ps(500, 3);
    testsupport::fill(ps, testsupport::Shape::Clustered, 1201);
    const FatalThrows throws;
    struct Rules {
        ZELsplitRule split;
        ZELshrinkRule shrink;
        const char *report;
    };
    // The shrinking rule is looked up only where a cell is decided, deep
    // in the recursion: some subtrees exist by then.
    const Rules table[] = {
        {static_cast<ZELsplitRule>(99), SHRINK_DEFAULT, "Illegal splitting method"},
        {static_cast<ZELsplitRule>(-1), SHRINK_DEFAULT, "Illegal splitting method"},
        {SPLIT_MIDPT, static_cast<ZELshrinkRule>(99), "Illegal shrinking rule"},
    };
    for (const Construction &c : kConstructions) {
        for (const Rules &r : table) {
            if (!c.bd && r.shrink != SHRINK_DEFAULT) continue;
            SCOPED_TRACE(::testing::Message() << c.name << ", split " << r.split << ", shrink " << r.shrink);
            try {
                delete construct(c, ps, 2, r.split, r.shrink, optionsFor(c));
                ADD_FAILURE() << "no report";
            } catch (const zel_report::FatalReport &report) {
                EXPECT_NE(std::string(report.what()).find(r.report), std::string::npos) << report.what();
            }
        }
    }
}

// Fails allocation number failAt of a construction made on a thread of its
// own (so that its first node takes a fresh node block, which can fail too);
// returns whether the construction threw std::bad_alloc, leaving the tree
// it built otherwise.
bool constructFailing(const Construction &c, PointSet &ps, int bucket, long at, std::unique_ptr<ZELkd_tree> &tree,
                      long *counted = nullptr) {
    bool threw = false;
    std::thread([&] {
        const ZELbuildOptions opt = optionsFor(c);
        allocations = 0;
        failAt = at;
        armed = true;
        try {
            tree.reset(construct(c, ps, bucket, SPLIT_DEFAULT, SHRINK_DEFAULT, opt));
        } catch (const std::bad_alloc &) {
            threw = true;
        }
        armed = false;
        if (counted != nullptr) *counted = allocations;
    }).join();
    return threw;
}

TEST(ConstructionFailure, RunningOutOfMemoryAtAnyAllocationFreesEverything) {
    // Enough points at bucket 1 for node blocks of the tree's own, two of
    // them, and a shrinking rule that shrinks on clustered data.
    // The shared empty leaf comes with the process's first tree, not with
    // the builds counted here.
    PointSet one(1, 3);
    delete new ZELkd_tree(one.pts(), 1, 3);
    for (const int bucket : {1, 3}) {
        PointSet ps(bucket == 1 ? 20000 : 900, 3);
        testsupport::fill(ps, testsupport::Shape::Clustered, 1203);
        for (const Construction &c : kConstructions) {
            SCOPED_TRACE(::testing::Message() << c.name << ", bucket " << bucket << ", n " << ps.n());
            std::unique_ptr<ZELkd_tree> reference;
            long count = 0;
            ASSERT_FALSE(constructFailing(c, ps, bucket, 0, reference, &count));
            const std::string want = dumpOf(*reference);
            ASSERT_GT(count, 4);
            // A bd build allocates at every cell: every allocation up to
            // the first node block's and a sample after.
            const long stride = count > 200 ? count / 40 : 1;
            for (long at = 1; at <= count; at += at < 32 ? 1 : stride) {
                SCOPED_TRACE(::testing::Message() << "failing allocation " << at << " of " << count);
                std::unique_ptr<ZELkd_tree> tree;
                const bool threw = constructFailing(c, ps, bucket, at, tree);
                // On several threads whether a cut gets a thread of its own,
                // and so how many allocations come, depends on the timing.
                if (c.threads == 1) {
                    ASSERT_TRUE(threw);
                } else if (!threw) {
                    EXPECT_EQ(dumpOf(*tree), want);
                }
            }
        }
    }
}

// Says stop at its stopAt-th call and after.
struct StopAt {
    int stopAt;
    int calls = 0;
    static bool ask(void *self) {
        StopAt &s = *static_cast<StopAt *>(self);
        return ++s.calls >= s.stopAt;
    }
};

TEST(ConstructionFailure, InterruptsFreeEverythingAlsoFromATreesOwnBlocks) {
    // Large enough for node blocks of the tree's own, whose nodes an
    // interrupted build leaves to them. On several threads the calling
    // thread's cells alone bring more than 60 calls.
    for (const int bucket : {1, 2}) {
        PointSet ps(40000, 3);
        testsupport::fill(ps, testsupport::Shape::Clustered, 1207);
        for (const Construction &c : kConstructions) {
            if (!c.withOptions) continue;
            for (const int stopAt : {1, 2, 7, 60}) {
                SCOPED_TRACE(::testing::Message() << c.name << ", bucket " << bucket << ", stop at call " << stopAt);
                StopAt stop{stopAt};
                ZELbuildOptions opt = optionsFor(c);
                opt.interrupted = StopAt::ask;
                opt.data = &stop;
                opt.pacing.visits = 1;
                opt.pacing.milliseconds = 0;
                EXPECT_THROW(delete construct(c, ps, bucket, SPLIT_DEFAULT, SHRINK_DEFAULT, opt), ZELbuildInterrupted);
            }
        }
    }
}

TEST(ConstructionFailure, IllegalSizesThrowTheirReportAndFreeEverything) {
    PointSet ps(10, 2);
    testsupport::fill(ps, testsupport::Shape::Uniform, 1205);
    const FatalThrows throws;
    struct Sizes {
        int n, dim, bucket;
        const char *report;
    };
    const Sizes table[] = {
        {-1, 2, 1, "Illegal point count"},
        {10, 2, 0, "Illegal bucket size"},
        {10, 0, 1, "Illegal dimension"},
    };
    for (const Construction &c : kConstructions) {
        for (const Sizes &s : table) {
            SCOPED_TRACE(::testing::Message() << c.name << ": " << s.report);
            std::string report;
            try {
                const ZELbuildOptions opt = optionsFor(c);
                if (c.bd)
                    delete (c.withOptions ? new ZELbd_tree(ps.pts(), s.n, s.dim, s.bucket, SPLIT_DEFAULT, SHRINK_DEFAULT, opt)
                                          : new ZELbd_tree(ps.pts(), s.n, s.dim, s.bucket));
                else
                    delete (c.withOptions ? new ZELkd_tree(ps.pts(), s.n, s.dim, s.bucket, SPLIT_DEFAULT, opt)
                                          : new ZELkd_tree(ps.pts(), s.n, s.dim, s.bucket));
            } catch (const zel_report::FatalReport &r) {
                report = r.what();
            }
            EXPECT_NE(report.find(s.report), std::string::npos) << report;
        }
    }
}

}  // namespace
