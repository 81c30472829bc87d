// Private to construction: the cutting step shared by the kd-tree and the
// bd-tree recursions, and the checks the tree constructors share.

#ifndef VELTHARIX_BUILD_INTERNAL_H
#define VELTHARIX_BUILD_INTERNAL_H

#include "veltharix.h"

namespace zel_build {

// The procedure a split rule selects, or null for an illegal rule.
ZELsplitProc splitProcFor(ZELsplitRule rule);

// Refuses sizes that can never build a tree (fatal).
void checkTreeSizes(int n, int dim, int bucketSize);

// Cuts the cell's n points with the given procedure, unless its cut makes
// no progress the recursion can end on (see build.cpp) or the recursion is
// already ZEL_MAX_RULE_DEPTH deep: kd_split cuts those cells. bsp is the
// leaf limit.
void cutCell(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int bsp, int depth,
             ZELsplitProc splitter, int &cutDim, ZELcoord &cutVal, int &lowCount);

// The tree constructors' common steps for n >= 1: the tight bounding box of
// the tree's points into bounds, the tree's own copies of its corners, then
// the rule's procedure (fatal "Illegal splitting method" for an illegal
// rule, which is therefore examined only once the box exists).
ZELsplitProc boundTree(ZELkd_tree &tree, ZELorthRect &bounds, ZELsplitRule rule);

// True when the first n points coincide in every coordinate.
bool allCoincide(ZELpointArray pa, ZELidxArray pidx, int n, int dim);

// The split step both recursions share: cuts the cell (cutCell), builds
// the low subtree with the cell's high side narrowed to the cut, then the
// high subtree with its low side narrowed, restoring the cell after each;
// buildChild(run, count, cell, depth) builds one subtree.
template <class BuildChild>
ZELkd_node *splitCell(ZELpointArray pa, ZELidxArray pidx, int n, int dim, int bsp, ZELorthRect &cell,
                      ZELsplitProc splitter, int depth, BuildChild buildChild) {
    int cutDim, lowCount;
    ZELcoord cutVal;
    cutCell(pa, pidx, cell, n, dim, bsp, depth, splitter, cutDim, cutVal, lowCount);
    const ZELcoord lowBound = cell.low[cutDim];
    const ZELcoord highBound = cell.high[cutDim];

    cell.high[cutDim] = cutVal;
    ZELkd_node *low = buildChild(pidx, lowCount, cell, depth + 1);
    cell.high[cutDim] = highBound;

    cell.low[cutDim] = cutVal;
    ZELkd_node *high = buildChild(pidx + lowCount, n - lowCount, cell, depth + 1);
    cell.low[cutDim] = lowBound;

    return new ZELkd_split(cutDim, cutVal, lowBound, highBound, low, high);
}

// A leaf over the run, or KD_TRIVIAL for an empty one.
ZELkd_node *makeLeaf(ZELidxArray pidx, int n);

}  // namespace zel_build

#endif
