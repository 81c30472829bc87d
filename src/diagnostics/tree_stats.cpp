// Tree-shape statistics: a walk that hands every node its cell, so that
// leaves can measure their cells' aspect ratios.

#include <memory>

#include "veltharix.h"

namespace {

// Aspect ratios at or above this (and infinite or undefined ones) count as
// exactly this, so one degenerate cell cannot swamp the average.
const float kAspectRatioCap = 100.0f;

}  // namespace

void ZELkdStats::reset(int d, int n, int bs) {
    dim = d;
    pointCount = n;
    bucketSize = bs;
    leafCount = 0;
    trivialLeafCount = 0;
    splitCount = 0;
    shrinkCount = 0;
    depth = 0;
    aspectRatioSum = 0;
    aspectRatioAvg = 0;
}

void ZELkdStats::merge(const ZELkdStats &st) {
    leafCount += st.leafCount;
    trivialLeafCount += st.trivialLeafCount;
    splitCount += st.splitCount;
    shrinkCount += st.shrinkCount;
    if (st.depth > depth) depth = st.depth;
    aspectRatioSum += st.aspectRatioSum;
}

void ZELkd_tree::getStats(ZELkdStats &st) {
    st.reset(dim, pointCount, bucketSize);
    if (root == nullptr) return;
    // The rectangle's destructor releases the corners even when an
    // allocation failure passes through.
    ZELorthRect cell(dim, boxLow, boxHigh);
    root->getStats(dim, st, cell);
    st.dim = dim;
    st.pointCount = pointCount;
    st.bucketSize = bucketSize;
    st.aspectRatioAvg = st.aspectRatioSum / static_cast<float>(st.leafCount);
}

void ZELkd_leaf::getStats(int dim, ZELkdStats &st, ZELorthRect &cell) {
    st.reset();
    if (this == KD_TRIVIAL)
        st.trivialLeafCount = 1;
    else
        st.leafCount = 1;
    const double ratio = zelAspectRatio(dim, cell);
    // A NaN ratio fails the comparison and is capped too.
    if (ratio < kAspectRatioCap)
        st.aspectRatioSum += static_cast<float>(ratio);
    else
        st.aspectRatioSum += kAspectRatioCap;
}

void ZELkd_split::getStats(int dim, ZELkdStats &st, ZELorthRect &cell) {
    ZELkdStats child;

    const ZELcoord savedHigh = cell.high[cutDim];
    cell.high[cutDim] = cutVal;
    child.reset();
    lowChild->getStats(dim, child, cell);
    st.merge(child);
    cell.high[cutDim] = savedHigh;

    const ZELcoord savedLow = cell.low[cutDim];
    cell.low[cutDim] = cutVal;
    child.reset();
    highChild->getStats(dim, child, cell);
    st.merge(child);
    cell.low[cutDim] = savedLow;

    st.depth++;
    st.splitCount++;
}

void ZELbd_shrink::getStats(int dim, ZELkdStats &st, ZELorthRect &cell) {
    ZELorthRect inner(dim);
    zelBnds2Box(cell, dim, boundCount, bounds, inner);

    ZELkdStats child;
    child.reset();
    inChild->getStats(dim, child, inner);
    st.merge(child);

    child.reset();
    outChild->getStats(dim, child, cell);
    st.merge(child);

    st.depth++;
    st.shrinkCount++;
}
