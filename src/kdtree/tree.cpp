// The kd-tree class, its skeleton, the shared empty leaf and node lifetimes.

#include <new>

#include "kdtree/build_internal.h"

namespace {
ZELidx trivialBucket[1] = {0};
}

ZELkd_leaf *KD_TRIVIAL = nullptr;

void ZELkd_tree::SkeletonTree(int n, int dd, int bs) {
    root = nullptr;
    dim = dd;
    pointCount = n;
    points = nullptr;
    bucketSize = bs;
    indices = new ZELidx[n > 0 ? n : 0];
    for (int i = 0; i < n; i++) indices[i] = i;
    boxHigh = nullptr;
    boxLow = nullptr;
    // Outside the node pool: the leaf lives as long as the process, and in
    // the pool it would keep a whole block alive with it.
    if (KD_TRIVIAL == nullptr) KD_TRIVIAL = ::new (::operator new(sizeof(ZELkd_leaf))) ZELkd_leaf(0, trivialBucket);
}

ZELkd_tree::ZELkd_tree(int n, int dd, int bs) {
    zel_build::checkTreeSizes(n, dd, bs);
    SkeletonTree(n, dd, bs);
}

// The building constructors start from the skeleton constructor: once it
// has run the tree is whole, so its destructor frees the skeleton, the box
// and whatever was built should the rest of the build throw (a fatal
// report in the R build, memory, an interrupt).
ZELkd_tree::ZELkd_tree(ZELpointArray pa, int n, int dd, int bs, ZELsplitRule split)
    : ZELkd_tree(pa, n, dd, bs, split, ZELbuildOptions()) {}

ZELkd_tree::ZELkd_tree(ZELpointArray pa, int n, int dd, int bs, ZELsplitRule split, const ZELbuildOptions &opt)
    : ZELkd_tree(n, dd, bs) {  // makes KD_TRIVIAL before any thread starts
    points = pa;
    if (n == 0) return;
    zel_build::BuildRequest request;
    request.split = split;
    request.options = opt;
    zel_build::buildInto(*this, request);
}

// A tree still holding the nodes its constructor cut into blocks of its
// own gives the blocks back whole: no walk over its nodes. So does one
// whose construction failed (root and builtRoot are both null then), whose
// recursion left whatever it had built to the blocks.
ZELkd_tree::~ZELkd_tree() {
    if (ownBlocks != nullptr && root == builtRoot)
        ownBlocks->freeWithNodes();
    else if (root != nullptr)
        delete root;
    delete ownBlocks;
    delete[] indices;
    zelDeallocPt(boxLow);
    zelDeallocPt(boxHigh);
}

ZELkd_split::~ZELkd_split() {
    if (lowChild != nullptr && lowChild != KD_TRIVIAL) delete lowChild;
    if (highChild != nullptr && highChild != KD_TRIVIAL) delete highChild;
}
