// Private to construction: planeSplit's partition on a compact run free of
// NaN, in passes without data-dependent branches. A cut at a cell's
// midpoint sends each point left or right at random, and the scans of the
// two-sided partition then mispredict about every other entry; here every
// entry costs the same few instructions.
//
// The permutation is planeSplit's own. Its first pass stops at the first
// entry from the left that is not below the cut and the first from the
// right that is, swaps them and goes on until they cross: it swaps the
// j-th out-of-place entry of the lower part (the first belowCount
// positions) with the j-th out-of-place entry of the upper part counted
// from the end, for every j. Knowing belowCount from a counting pass, the
// same pairs are found block by block and swapped, in any order since
// they are disjoint. Without NaN, "not below" is "at least", so both
// sides agree on what is out of place.

#ifndef VELTHARIX_ORDERED_SPLIT_H
#define VELTHARIX_ORDERED_SPLIT_H

#include <algorithm>
#include <limits>

#include "geometry/point_runs.h"

namespace zel_build {

// Entries whose positions one scan gathers before the pairs are swapped.
const int kOrderedSplitBlock = 128;

template <int Dim>
inline void swapRows(const zel_geom::CompactRun &run, int i, int j) {
    std::swap(run.idx[i], run.idx[j]);
    ZELcoord *a = run.rows + static_cast<std::ptrdiff_t>(i) * Dim;
    ZELcoord *b = run.rows + static_cast<std::ptrdiff_t>(j) * Dim;
    for (int d = 0; d < Dim; d++) std::swap(a[d], b[d]);
}

// Widens low/high to the extents of rows [from, to), two rows at a time
// into separate bounds so that the comparisons of one row need not wait
// for the previous row's (the order cannot matter without NaN and -0.0).
template <int Dim>
inline void widenOver(const ZELcoord *rows, int from, int to, ZELcoord (&low)[Dim], ZELcoord (&high)[Dim]) {
    ZELcoord low2[Dim], high2[Dim];
    for (int c = 0; c < Dim; c++) {
        low2[c] = low[c];
        high2[c] = high[c];
    }
    int i = from;
    for (; i + 1 < to; i += 2) {
        const ZELcoord *p = rows + static_cast<std::ptrdiff_t>(i) * Dim;
        for (int c = 0; c < Dim; c++) {
            low[c] = p[c] < low[c] ? p[c] : low[c];
            high[c] = p[c] > high[c] ? p[c] : high[c];
            low2[c] = p[Dim + c] < low2[c] ? p[Dim + c] : low2[c];
            high2[c] = p[Dim + c] > high2[c] ? p[Dim + c] : high2[c];
        }
    }
    if (i < to) {
        const ZELcoord *p = rows + static_cast<std::ptrdiff_t>(i) * Dim;
        for (int c = 0; c < Dim; c++) {
            low[c] = p[c] < low[c] ? p[c] : low[c];
            high[c] = p[c] > high[c] ? p[c] : high[c];
        }
    }
    for (int c = 0; c < Dim; c++) {
        low[c] = low2[c] < low[c] ? low2[c] : low[c];
        high[c] = high2[c] > high[c] ? high2[c] : high[c];
    }
}

// planeSplit over run (dim == Dim, no coordinate a NaN or -0.0), with the
// extents of the entries below cutVal in belowLow/belowHigh and of the
// others in aboveLow/aboveHigh (infinite bounds for an empty side), as its
// sides report them. Each block's extents are taken once its pairs are
// swapped, when it holds only entries of its own side.
template <int Dim>
void orderedPlaneSplit(const zel_geom::CompactRun &run, int n, int d, ZELcoord cutVal, int &belowCount,
                       int &notAboveCount, ZELcoord (&belowLow)[Dim], ZELcoord (&belowHigh)[Dim],
                       ZELcoord (&aboveLow)[Dim], ZELcoord (&aboveHigh)[Dim]) {
    const ZELcoord *rows = run.rows;
    for (int c = 0; c < Dim; c++) {
        belowLow[c] = aboveLow[c] = std::numeric_limits<ZELcoord>::infinity();
        belowHigh[c] = aboveHigh[c] = -std::numeric_limits<ZELcoord>::infinity();
    }
    int below = 0;
    int onCut = 0;
    for (int i = 0; i < n; i++) {
        const ZELcoord v = rows[static_cast<std::ptrdiff_t>(i) * Dim + d];
        below += v < cutVal;
        onCut += v == cutVal;
    }

    // The pairs: out-of-place positions of the lower part from its start,
    // of the upper part from its end. The lower block is [lowFrom, l), the
    // upper one (r, highTo].
    int lowAt[kOrderedSplitBlock], highAt[kOrderedSplitBlock];
    int l = 0, r = n - 1;
    int lowFrom = 0, highTo = n - 1;
    int lowFirst = 0, lowLeft = 0, highFirst = 0, highLeft = 0;
    for (;;) {
        if (lowLeft == 0) {
            widenOver<Dim>(rows, lowFrom, l, belowLow, belowHigh);
            if (l >= below) break;  // every pair swapped: as many on each side
            lowFrom = l;
            lowFirst = 0;
            const int end = std::min(l + kOrderedSplitBlock, below);
            for (; l < end; l++) {
                lowAt[lowLeft] = l;
                lowLeft += !(rows[static_cast<std::ptrdiff_t>(l) * Dim + d] < cutVal);
            }
        }
        if (highLeft == 0) {
            widenOver<Dim>(rows, r + 1, highTo + 1, aboveLow, aboveHigh);
            highTo = r;
            highFirst = 0;
            const int end = std::max(r - kOrderedSplitBlock, below - 1);
            for (; r > end; r--) {
                highAt[highLeft] = r;
                highLeft += rows[static_cast<std::ptrdiff_t>(r) * Dim + d] < cutVal;
            }
        }
        const int pairs = std::min(lowLeft, highLeft);
        for (int j = 0; j < pairs; j++) swapRows<Dim>(run, lowAt[lowFirst + j], highAt[highFirst + j]);
        lowFirst += pairs;
        lowLeft -= pairs;
        highFirst += pairs;
        highLeft -= pairs;
    }
    // The upper block last gathered, and the part of the upper side never
    // scanned, hold only entries of their side.
    widenOver<Dim>(rows, below, highTo + 1, aboveLow, aboveHigh);

    belowCount = below;
    if (onCut == 0) {
        notAboveCount = below;
        return;
    }
    // Entries on the cut go to the start of the upper part, by planeSplit's
    // own second pass.
    l = below;
    r = n - 1;
    for (;;) {
        while (l < n && run.at(l, d) <= cutVal) l++;
        while (r >= below && run.at(r, d) > cutVal) r--;
        if (l > r) break;
        swapRows<Dim>(run, l, r);
        l++;
        r--;
    }
    notAboveCount = l;
}

}  // namespace zel_build

#endif
