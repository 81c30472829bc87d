// Private to construction: its one entry (buildInto, which every tree
// constructor and get_NN's job call), the recursions it runs, the cutting
// step they share, and the threads and interrupt check of a build.

#ifndef VELTHARIX_BUILD_INTERNAL_H
#define VELTHARIX_BUILD_INTERNAL_H

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "geometry/coord_rows.h"
#include "geometry/point_runs.h"
#include "kdtree/node_blocks.h"
#include "kdtree/shared_split.h"
#include "work/interrupt_pacer.h"
#include "work/thread_start.h"

namespace zel_build {

using zel_geom::CompactRun;
using zel_geom::CoordRows;
using zel_geom::IndirectRun;

// The procedure a split rule selects, or null for an illegal rule.
ZELsplitProc splitProcFor(ZELsplitRule rule);

// Whether proc is one of the five rules' procedures, which construction
// may run on a CompactRun.
bool isRuleProc(ZELsplitProc proc);

// Dimensions up to which a streamed kd-tree build learns each cell's
// extents while it partitions the parent cell (beyond, the rule's own pass
// over the cell finds them).
const int kKnownExtentDims = 8;

// The smallest and largest coordinate of a cell's points along each of its
// dimensions, when known. Found in any order, they equal what the rules'
// own passes would find only when no coordinate of the set is a NaN or
// -0.0 (the values are then totally ordered, and equal ones have equal
// bits): only builds over such sets learn them (see compactCopy).
struct CellExtents {
    bool known = false;
    ZELcoord low[kKnownExtentDims];
    ZELcoord high[kKnownExtentDims];
};

// A cut that learns its sides' extents: from the cell's own (when known),
// into low's and high's (known when the cut's sides are exactly those of
// its partition's first pass).
struct ExtentsFlow {
    const CellExtents &cell;
    CellExtents &low;
    CellExtents &high;
    // Threads the cut's partition may share its passes with, this one
    // included.
    int threads = 1;
};

// A split procedure applied to a run: through the procedure itself on an
// IndirectRun, and through the same rule's steps on a CompactRun (proc must
// then be one of the five, see isRuleProc).
inline void applySplit(ZELsplitProc proc, const IndirectRun &run, const ZELorthRect &cell, int n, int dim,
                       int &cutDim, ZELcoord &cutVal, int &lowCount) {
    proc(run.pa, run.idx, cell, n, dim, cutDim, cutVal, lowCount);
}
void applySplit(ZELsplitProc proc, const CompactRun &run, const ZELorthRect &cell, int n, int dim, int &cutDim,
                ZELcoord &cutVal, int &lowCount);
// The same, learning the sides' extents too where the rule allows (the
// midpoint rules; flow's sides stay unknown otherwise). The run's
// coordinates must be free of NaN and -0.0 (see CellExtents).
void applySplit(ZELsplitProc proc, const CompactRun &run, const ZELorthRect &cell, int n, int dim, int &cutDim,
                ZELcoord &cutVal, int &lowCount, const ExtentsFlow &flow);
inline void applySplit(ZELsplitProc proc, const IndirectRun &run, const ZELorthRect &cell, int n, int dim,
                       int &cutDim, ZELcoord &cutVal, int &lowCount, const ExtentsFlow &) {
    applySplit(proc, run, cell, n, dim, cutDim, cutVal, lowCount);
}

// The shrinking rules' choice (selectDecomp) on either kind of run.
template <class Run>
ZELdecompChoice chooseDecomp(const Run &run, int n, int dim, const ZELorthRect &cell, ZELsplitProc splitter,
                             ZELshrinkRule shrink, ZELorthRect &inner);

// Refuses sizes that can never build a tree (fatal).
void checkTreeSizes(int n, int dim, int bucketSize);

// The cuts of one set of coincident points that leave a side empty, so
// that the set goes whole to the other side in a narrower cell, counted
// along each dimension while the set stays the same. Once a count would
// pass ZEL_MAX_COINCIDENT_HALVINGS the run is exhausted, and so are the runs
// of every part of the set (they lie at the same place).
class CoincidentRun {
public:
    // The run every part of an exhausted set inherits.
    static CoincidentRun *exhaustedRun();

    // Starts counting for a set in dim dimensions.
    void start(int dim) { counts_.assign(dim, 0); }
    bool exhausted() const { return exhausted_; }
    // Counts one narrowing along d; false, and exhausted from then on, when
    // that is one too many.
    bool narrow(int d);

private:
    std::vector<int> counts_;
    bool exhausted_ = false;
};

// What a cell's points bring from their parent cell.
struct Inherited {
    // The narrowings of their set, when it is coincident and counted.
    CoincidentRun *run = nullptr;
    // At peelDim >= 0 they are a coincident set that the sliding fair rule
    // peeled one point off without changing the cell: the rule would peel
    // off the next one alike (the low side's when peelsLow), and neither
    // shrinking rule would do anything but split (see buildBd).
    int peelDim = -1;
    bool peelsLow = false;
};

// The parts a cut of a cell's set makes: an exhausted run stays exhausted,
// any other run ends.
inline Inherited partOf(const Inherited &set) {
    Inherited part;
    if (set.run != nullptr && set.run->exhausted()) part.run = set.run;
    return part;
}

// Cuts the cell's n points with the given procedure, unless its cut makes
// no progress (one side gets every point in a cell no smaller than
// before), it narrows a coincident set beyond its run's bound, or the
// recursion is already ZEL_MAX_RULE_DEPTH deep: kd_split cuts those cells.
// from is what the cell's points inherited; low and high, passed in
// default, receive what the two sides inherit, fresh being the storage for
// a run that starts here. With flow, the sides' extents are learnt where
// the cut allows (see applySplit).
template <class Run>
void cutCell(const Run &run, const ZELorthRect &cell, int n, int dim, int depth,
             ZELsplitProc splitter, const Inherited &from, CoincidentRun &fresh, Inherited &low, Inherited &high,
             int &cutDim, ZELcoord &cutVal, int &lowCount, const ExtentsFlow *flow = nullptr);

// True when the first n points coincide in every coordinate.
template <class Run>
bool allCoincide(const Run &run, int n, int dim) {
    // Compared with the first point, so that points in general position
    // answer after one or two comparisons: every cell asks this.
    if (n < 1) return true;
    const ZELcoord *first = run.row(0);
    for (int i = 1; i < n; i++) {
        const ZELcoord *p = run.row(i);
        for (int d = 0; d < dim; d++)
            if (p[d] != first[d]) return false;
    }
    return true;
}

// The threads that construction may still start for subtrees, and the
// interrupt check of options: the calling thread asks the callback, paced
// by the points of the cells it cuts; a stop is a flag that every thread
// of the build reads at its next cell.
class BuildThreads {
public:
    // threads >= 1 in all, the calling thread (this one) included.
    BuildThreads(int threads, int minPoints, const ZELbuildOptions &options)
        : spare_(threads - 1),
          minPoints_(minPoints),
          pacer_(options.pacing, options.interrupted, options.data),
          caller_(std::this_thread::get_id()) {}
    // Takes a thread for a cut into sides of lowCount and highCount points,
    // if both are large enough and one is spare.
    bool take(int lowCount, int highCount) {
        if (std::min(lowCount, highCount) < minPoints_) return false;
        int spare = spare_.load(std::memory_order_relaxed);
        while (spare > 0)
            if (spare_.compare_exchange_weak(spare, spare - 1, std::memory_order_relaxed)) return true;
        return false;
    }
    void give() { give(1); }
    // Takes up to want threads (none when want < 1), for the passes of
    // one cut; each goes back by give once the cut is made.
    int takeUpTo(int want) {
        int spare = spare_.load(std::memory_order_relaxed);
        while (spare > 0 && want > 0) {
            const int taken = std::min(spare, want);
            if (spare_.compare_exchange_weak(spare, spare - taken, std::memory_order_relaxed)) return taken;
        }
        return 0;
    }
    void give(int count) { spare_.fetch_add(count, std::memory_order_relaxed); }

    // Before a cell of n points is cut: throws ZELbuildInterrupted once the
    // build is to stop.
    void cutting(int n) {
        if (stopped()) throw ZELbuildInterrupted();
        if (onCaller() && pacer_.worked(n)) {
            stop();
            throw ZELbuildInterrupted();
        }
    }
    // On the calling thread, the wait for a worker that finish counts, still
    // asking the callback (never again once it said to stop); elsewhere, or
    // without a callback, nothing to do before the join.
    void awaitWorker(zel_work::FinishLine &finish) {
        if (onCaller() && !stopped() && finish.waitAll(pacer_)) stop();
    }
    bool stopped() const { return stop_.load(std::memory_order_relaxed); }

private:
    bool onCaller() const { return pacer_.checks() && std::this_thread::get_id() == caller_; }
    void stop() { stop_.store(true, std::memory_order_relaxed); }

    std::atomic<int> spare_;
    int minPoints_;
    zel_work::InterruptPacer pacer_;  // the calling thread's only
    std::thread::id caller_;
    std::atomic<bool> stop_{false};
};

// The threads and interrupt check of options, or null for one thread
// without a callback (owned by the caller).
BuildThreads *threadsFor(const ZELbuildOptions &options);

// Frees what an abandoned build made. A build into a tree's own node
// blocks leaves its nodes to them: the blocks are freed whole once it has
// ended (see ZELkd_tree's destructor), much faster than node by node.
inline void deleteSubtree(ZELkd_node *node) {
    if (node != nullptr && node != KD_TRIVIAL && zel_pool::cuttingInto() == nullptr) delete node;
}

// make(), freeing the subtrees first and second (either may be null) when
// it throws: they would belong to the node it makes.
template <class Make>
ZELkd_node *joined(ZELkd_node *first, ZELkd_node *second, Make make) {
    try {
        return make();
    } catch (...) {
        deleteSubtree(first);
        deleteSubtree(second);
        throw;
    }
}

// low() on this thread and high() on one taken from threads (given back
// here), or both here when no thread starts. The two build disjoint parts
// of the index array (and of its compact copy) in cells of their own, so
// the subtrees are those of the one-thread recursion. An exception from
// either is passed on once both have ended, with both subtrees freed; so is
// a stop of the build that came while they ran.
template <class Low, class High>
void buildApart(BuildThreads &threads, Low low, High high, ZELkd_node *&lowNode, ZELkd_node *&highNode) {
    lowNode = highNode = nullptr;
    std::exception_ptr lowError, highError;
    std::thread worker;
    zel_work::FinishLine finish(1);
    zel_pool::NodeBlocks *blocks = zel_pool::cuttingInto();
    try {
        worker = zel_threads::startWorker(1, [&, blocks] {
            try {
                const zel_pool::CuttingInto cutting(blocks);
                highNode = high();
            } catch (...) {
                highError = std::current_exception();
            }
            finish.cross();
        });
    } catch (const std::system_error &) {
        threads.give();
        lowNode = low();
        try {
            highNode = high();
        } catch (...) {
            deleteSubtree(lowNode);
            throw;
        }
        return;
    }
    try {
        lowNode = low();
    } catch (...) {
        lowError = std::current_exception();
    }
    // This thread only waits from here on: another cut may start a thread
    // in its place meanwhile.
    threads.give();
    threads.awaitWorker(finish);
    worker.join();
    if (!lowError && !highError && threads.stopped()) lowError = std::make_exception_ptr(ZELbuildInterrupted());
    if (lowError || highError) {
        deleteSubtree(lowNode);
        deleteSubtree(highNode);
        std::rethrow_exception(lowError ? lowError : highError);
    }
}

// The split step both recursions share: cuts the cell (cutCell), builds
// the low subtree with the cell's high side narrowed to the cut, then the
// high subtree with its low side narrowed, restoring the cell after each;
// buildChild(run, count, cell, depth, inherited, extents) builds one
// subtree. With extents (the cell's, when known), the cut learns its sides'
// where it can and hands them to buildChild; without, buildChild gets null.
// With threads, a cut of two large sides builds its high side on a thread
// of its own, in a copy of the cell.
template <class Run, class BuildChild>
ZELkd_node *splitCell(const Run &run, int n, int dim, ZELorthRect &cell, ZELsplitProc splitter,
                      int depth, const Inherited &from, BuildThreads *threads, BuildChild buildChild,
                      const CellExtents *extents = nullptr) {
    int cutDim, lowCount;
    ZELcoord cutVal;
    CoincidentRun fresh;
    Inherited lowFrom, highFrom;
    CellExtents lowExtents, highExtents;
    if (extents != nullptr) {
        // A cut of many points shares its partition with the threads that
        // are spare meanwhile (at the top of the tree, every other one).
        struct Helpers {
            BuildThreads *threads;
            int count;
            ~Helpers() {
                if (count > 0) threads->give(count);
            }
        } helpers{threads, 0};
        if (threads != nullptr && n >= kSharedSplitFrom)
            helpers.count = threads->takeUpTo(n / (2 * kSharedSplitChunk) - 1);
        const ExtentsFlow flow{*extents, lowExtents, highExtents, 1 + helpers.count};
        cutCell(run, cell, n, dim, depth, splitter, from, fresh, lowFrom, highFrom, cutDim, cutVal, lowCount, &flow);
    } else {
        cutCell(run, cell, n, dim, depth, splitter, from, fresh, lowFrom, highFrom, cutDim, cutVal, lowCount);
    }
    const CellExtents *lowKnown = extents != nullptr ? &lowExtents : nullptr;
    const CellExtents *highKnown = extents != nullptr ? &highExtents : nullptr;
    const ZELcoord lowBound = cell.low[cutDim];
    const ZELcoord highBound = cell.high[cutDim];

    ZELkd_node *low, *high;
    if (threads != nullptr && threads->take(lowCount, n - lowCount)) {
        ZELorthRect highCell(dim);
        zelAssignRect(dim, highCell, cell);
        highCell.low[cutDim] = cutVal;
        cell.high[cutDim] = cutVal;
        buildApart(
            *threads, [&] { return buildChild(run, lowCount, cell, depth + 1, lowFrom, lowKnown); },
            [&] { return buildChild(run + lowCount, n - lowCount, highCell, depth + 1, highFrom, highKnown); },
            low, high);
        cell.high[cutDim] = highBound;
        return joined(low, high, [&] { return new ZELkd_split(cutDim, cutVal, lowBound, highBound, low, high); });
    }

    // An exception (a stopped build, memory) leaves the cell as it is: the
    // whole construction is abandoned then.
    cell.high[cutDim] = cutVal;
    low = buildChild(run, lowCount, cell, depth + 1, lowFrom, lowKnown);
    cell.high[cutDim] = highBound;

    cell.low[cutDim] = cutVal;
    high = joined(low, nullptr,
                  [&] { return buildChild(run + lowCount, n - lowCount, cell, depth + 1, highFrom, highKnown); });
    cell.low[cutDim] = lowBound;

    return joined(low, high, [&] { return new ZELkd_split(cutDim, cutVal, lowBound, highBound, low, high); });
}

// The coordinates of the n points pidx names, one point after the other,
// for a CompactRun over pidx, copied in parts on the threads `threads`
// resolves to. With extents, also their extents, known when no coordinate
// is a NaN or -0.0 and dim <= kKnownExtentDims.
CoordRows compactCopy(ZELpointArray pa, ZELidxArray pidx, int n, int dim, CellExtents *extents = nullptr,
                      int threads = 1);

// The rules of one recursion and the threads it may use (null: this one
// only, without an interrupt check).
struct Recursion {
    int dim;
    int bucketSize;
    ZELsplitProc splitter;
    bool bd = false;
    ZELshrinkRule shrink = SHRINK_NONE;
    BuildThreads *threads = nullptr;
};

// The recursion over the first n entries of run's index array, all inside
// cell (narrowed in place and restored). An IndirectRun reads the points
// through the index array; a CompactRun reads them from a compact copy
// that moves with the index entries (one of the five rules' procedures
// only, see isRuleProc), and with extents (the copy's, when known) learns
// its cells' as it cuts them. Both make the same tree and leave the same
// permutation.
template <class Run>
ZELkd_node *buildRoot(const Run &run, int n, ZELorthRect &cell, const Recursion &r,
                      const CellExtents *extents = nullptr);
// The bd-tree's recursion, which buildRoot runs for r.bd (bd_tree.cpp).
template <class Run>
ZELkd_node *buildBdRoot(const Run &run, int n, ZELorthRect &cell, const Recursion &r);

// The recursion over the first n entries of pidx, streamed (through a
// compact copy made here) or not.
ZELkd_node *buildOver(ZELpointArray pa, ZELidxArray pidx, int n, ZELorthRect &cell, const Recursion &r,
                      bool streamed);

// Whether rkd_tree and rbd_tree stream: for the rules' own procedures, when
// the set is cut at all (a copy for one leaf would be wasted).
inline bool streams(ZELsplitProc splitter, int n, int bsp) { return isRuleProc(splitter) && n > bsp; }

// What construction is asked to build beyond the tree's size: its rules,
// and its threads and interrupt check.
struct BuildRequest {
    ZELsplitRule split = SPLIT_DEFAULT;
    bool bd = false;
    ZELshrinkRule shrink = SHRINK_NONE;
    ZELbuildOptions options;
};

// Construction's one entry: builds what request asks over tree, a
// skeleton of at least one point of the kind wanted (see skeletonOf) with
// its point array: the tight box, then the rule's procedure (fatal
// "Illegal splitting method" for an illegal rule, which is therefore
// examined only once the box exists), then the root, in node blocks of the
// tree's own when it is large (see node_blocks.h). A build that streams
// makes its compact copy of the coordinates first, and the box is the
// copy's extents when known (the very values zelEnclRect would find); the
// copy is returned, in the order the build leaves the index array (row i
// being point indices[i]). Otherwise nothing is returned (no rows). On a
// throw the tree holds what its destructor frees.
CoordRows buildInto(ZELkd_tree &tree, const BuildRequest &request);

// A skeleton tree over n points of pa (a ZELbd_tree when bd): identity
// indices, written in parts on the threads `threads` resolves to, no root,
// no box. Fatal for the sizes checkTreeSizes refuses.
ZELkd_tree *skeletonOf(bool bd, ZELpointArray pa, int n, int dim, int bucketSize, int threads = 1);

// Blocks of its own for the nodes of a tree over n points in buckets of
// bsp when it is large enough for them (see node_blocks.h), or null.
zel_pool::NodeBlocks *ownBlocksFor(int n, int bsp);

// A leaf over the run, or KD_TRIVIAL for an empty one.
ZELkd_node *makeLeaf(ZELidxArray pidx, int n);

}  // namespace zel_build

#endif
