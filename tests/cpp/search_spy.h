// Search tests: a copy of a built tree whose nodes record every search step
// (node, depth of the call, visit count on entry, the boxDist it was given)
// before doing the ordinary step, so that a test can see which nodes a
// search entered and in which order.

#ifndef VELTHARIX_SEARCH_SPY_H
#define VELTHARIX_SEARCH_SPY_H

#include <memory>
#include <vector>

#include "test_support.h"

namespace testsupport {

struct SpyCall {
    const ZELkd_node *node;  // the recording node that was called
    int depth;               // 0 for a call from outside any recording node
    int visitedAtEntry;      // the search's visit count when the step began
    ZELdist boxDist;
};

// The calls of the running test; only one spy tree searches at a time.
inline std::vector<SpyCall> &spyCalls() {
    static std::vector<SpyCall> calls;
    return calls;
}

inline int &spyDepth() {
    static int depth = 0;
    return depth;
}

// Records the call, runs the node's own step one level deeper.
template <class Context, class Step>
inline void spyRecord(const ZELkd_node *node, Context &ctx, ZELdist boxDist, Step step) {
    spyCalls().push_back({node, spyDepth(), ctx.ptsVisited, boxDist});
    ++spyDepth();
    step();
    --spyDepth();
}

class SpyLeaf : public ZELkd_leaf {
public:
    using ZELkd_leaf::ZELkd_leaf;
    using ZELkd_leaf::zel_search;
    using ZELkd_leaf::zel_pri_search;
    void zel_search(ZELkdSearchContext &ctx, ZELdist boxDist) override {
        spyRecord(this, ctx, boxDist, [&] { ZELkd_leaf::zel_search(ctx, boxDist); });
    }
    void zel_pri_search(ZELprSearchContext &ctx, ZELdist boxDist) override {
        spyRecord(this, ctx, boxDist, [&] { ZELkd_leaf::zel_pri_search(ctx, boxDist); });
    }
};

class SpySplit : public ZELkd_split {
public:
    using ZELkd_split::ZELkd_split;
    using ZELkd_split::zel_search;
    using ZELkd_split::zel_pri_search;
    void zel_search(ZELkdSearchContext &ctx, ZELdist boxDist) override {
        spyRecord(this, ctx, boxDist, [&] { ZELkd_split::zel_search(ctx, boxDist); });
    }
    void zel_pri_search(ZELprSearchContext &ctx, ZELdist boxDist) override {
        spyRecord(this, ctx, boxDist, [&] { ZELkd_split::zel_pri_search(ctx, boxDist); });
    }
};

class SpyShrink : public ZELbd_shrink {
public:
    using ZELbd_shrink::ZELbd_shrink;
    using ZELbd_shrink::zel_search;
    using ZELbd_shrink::zel_pri_search;
    void zel_search(ZELkdSearchContext &ctx, ZELdist boxDist) override {
        spyRecord(this, ctx, boxDist, [&] { ZELbd_shrink::zel_search(ctx, boxDist); });
    }
    void zel_pri_search(ZELprSearchContext &ctx, ZELdist boxDist) override {
        spyRecord(this, ctx, boxDist, [&] { ZELbd_shrink::zel_pri_search(ctx, boxDist); });
    }
};

// Copies the subtree below node; buckets are moved from the source index
// array to the same run of dest. KD_TRIVIAL stays shared (and silent).
inline ZELkd_node *spyCopy(const ZELkd_node *node, const ZELidx *source, ZELidx *dest) {
    if (node == KD_TRIVIAL) return KD_TRIVIAL;
    if (auto shrink = dynamic_cast<const ZELbd_shrink *>(node)) {
        ZELorthHalfSpace *bounds = new ZELorthHalfSpace[shrink->boundCount > 0 ? shrink->boundCount : 1];
        for (int i = 0; i < shrink->boundCount; i++) bounds[i] = shrink->bounds[i];
        return new SpyShrink(shrink->boundCount, bounds, spyCopy(shrink->inChild, source, dest),
                             spyCopy(shrink->outChild, source, dest));
    }
    if (auto split = dynamic_cast<const ZELkd_split *>(node)) {
        return new SpySplit(split->cutDim, split->cutVal, split->lowBound, split->highBound,
                            spyCopy(split->lowChild, source, dest), spyCopy(split->highChild, source, dest));
    }
    auto leaf = dynamic_cast<const ZELkd_leaf *>(node);
    return new SpyLeaf(leaf->pointCount, dest + (leaf->bucket - source));
}

// A tree with the same points, box, index order and node structure as the
// one it copies, made of recording nodes. Independent of the original.
class SpyTree : public ZELkd_tree {
public:
    explicit SpyTree(const ZELkd_tree &original) : ZELkd_tree(original.pointCount, original.dim, original.bucketSize) {
        points = original.points;
        for (int i = 0; i < pointCount; i++) indices[i] = original.indices[i];
        if (original.root != nullptr) {
            boxLow = zelCopyPt(dim, original.boxLow);
            boxHigh = zelCopyPt(dim, original.boxHigh);
            root = spyCopy(original.root, original.indices, indices);
        }
    }
};

// A shrinking node built by hand: the inner box [4,6]x[4,6] carved out of
// its cell, with the point (5,5) in a recording inner leaf and (0,0) in a
// recording outer leaf (either side may be KD_TRIVIAL instead).
struct SpyShrinkCase {
    PointSet ps{2, 2};
    ZELidx buckets[2] = {0, 1};
    SpyLeaf *in = nullptr;
    SpyLeaf *out = nullptr;
    std::unique_ptr<ZELbd_shrink> node;

    explicit SpyShrinkCase(bool trivialIn = false, bool trivialOut = false) {
        ZELkd_tree makesTrivial(0, 2);
        ps[0][0] = 5, ps[0][1] = 5;
        ps[1][0] = 0, ps[1][1] = 0;
        if (!trivialIn) in = new SpyLeaf(1, buckets);
        if (!trivialOut) out = new SpyLeaf(1, buckets + 1);
        ZELorthHalfSpace *bounds = new ZELorthHalfSpace[4]{{0, 4, +1}, {0, 6, -1}, {1, 4, +1}, {1, 6, -1}};
        node = std::make_unique<ZELbd_shrink>(4, bounds, in ? static_cast<ZELkd_node *>(in) : KD_TRIVIAL,
                                              out ? static_cast<ZELkd_node *>(out) : KD_TRIVIAL);
    }
};

// A split node built by hand: the cell [2,9] along dimension 0 cut at 5,
// with the point (3,0) in a recording low leaf and (7,0) in a recording
// high leaf (either side may be KD_TRIVIAL instead).
struct SpySplitCase {
    PointSet ps{2, 2};
    ZELidx buckets[2] = {0, 1};
    SpyLeaf *low = nullptr;
    SpyLeaf *high = nullptr;
    std::unique_ptr<ZELkd_split> node;

    explicit SpySplitCase(bool trivialLow = false, bool trivialHigh = false) {
        ZELkd_tree makesTrivial(0, 2);
        ps[0][0] = 3, ps[0][1] = 0;
        ps[1][0] = 7, ps[1][1] = 0;
        if (!trivialLow) low = new SpyLeaf(1, buckets);
        if (!trivialHigh) high = new SpyLeaf(1, buckets + 1);
        node = std::make_unique<ZELkd_split>(0, 5.0, 2.0, 9.0, low ? static_cast<ZELkd_node *>(low) : KD_TRIVIAL,
                                             high ? static_cast<ZELkd_node *>(high) : KD_TRIVIAL);
    }
};

}  // namespace testsupport

#endif
