// Private to the library: the measuring and partitioning steps of
// point_sets.cpp, written once for two ways of reaching a subset's points.
//
// IndirectRun reads point i of the subset through the index array and the
// row pointers, as the exported functions do. CompactRun keeps a copy of
// the subset's coordinates, row i of the copy being the point that index
// entry i names, and moves the row with every swap of index entries: the
// same comparisons and swaps, so the same permutation, but the passes over
// a cell read memory in order instead of jumping across the input.

#ifndef VELTHARIX_POINT_RUNS_H
#define VELTHARIX_POINT_RUNS_H

#include <cstddef>
#include <utility>

#include "geometry/halfway.h"

namespace zel_geom {

struct IndirectRun {
    ZELpointArray pa;
    ZELidxArray idx;

    ZELcoord at(int i, int d) const { return pa[idx[i]][d]; }
    ZELpoint row(int i) const { return pa[idx[i]]; }
    void swap(int i, int j) const { std::swap(idx[i], idx[j]); }
    IndirectRun operator+(int k) const { return {pa, idx + k}; }
};

struct CompactRun {
    ZELcoord *rows;  // dim coordinates per entry of idx
    int dim;
    ZELidxArray idx;

    ZELcoord at(int i, int d) const { return rows[offset(i) + d]; }
    ZELpoint row(int i) const { return rows + offset(i); }
    void swap(int i, int j) const {
        std::swap(idx[i], idx[j]);
        ZELcoord *a = rows + offset(i);
        ZELcoord *b = rows + offset(j);
        for (int d = 0; d < dim; d++) std::swap(a[d], b[d]);
    }
    CompactRun operator+(int k) const { return {rows + offset(k), dim, idx + k}; }

private:
    std::ptrdiff_t offset(int i) const { return static_cast<std::ptrdiff_t>(i) * dim; }
};

template <class Run>
void minMax(const Run &run, int n, int d, ZELcoord &min, ZELcoord &max) {
    if (n < 1) return;
    min = run.at(0, d);
    max = min;
    for (int i = 1; i < n; i++) {
        const ZELcoord c = run.at(i, d);
        if (min > c)
            min = c;
        else if (c > max)
            max = c;
    }
}

template <class Run>
ZELcoord spread(const Run &run, int n, int d) {
    if (n < 1) return 0;
    ZELcoord min, max;
    minMax(run, n, d, min, max);
    return max - min;
}

template <class Run>
int maxSpread(const Run &run, int n, int dim) {
    int maxDim = 0;
    if (n == 0 || dim <= 0) return maxDim;
    ZELcoord maxSpr = 0;
    for (int d = 0; d < dim; d++) {
        const ZELcoord spr = spread(run, n, d);
        if (spr > maxSpr) {
            maxSpr = spr;
            maxDim = d;
        }
    }
    return maxDim;
}

template <class Run>
void enclRect(const Run &run, int n, int dim, ZELorthRect &box) {
    if (n < 1) return;
    for (int d = 0; d < dim; d++) {
        ZELcoord lo = run.at(0, d);
        ZELcoord hi = lo;
        for (int i = 0; i < n; i++) {
            const ZELcoord c = run.at(i, d);
            if (lo > c)
                lo = c;
            else if (c > hi)
                hi = c;
        }
        box.low[d] = lo;
        box.high[d] = hi;
    }
}

template <class Run>
void medianSplit(const Run &run, int n, int d, ZELcoord &cutVal, int lowCount) {
    if (lowCount < 1 || lowCount > n - 1) return;
    int l = 0;
    int r = n - 1;
    while (l < r) {
        int m = (l + r) / 2;
        if (run.at(m, d) > run.at(r, d)) run.swap(m, r);
        run.swap(l, m);
        const ZELcoord pivot = run.at(l, d);
        int i = l;
        int k = r;
        for (;;) {
            while (run.at(++i, d) < pivot) {
            }
            while (run.at(--k, d) > pivot) {
            }
            if (i < k)
                run.swap(i, k);
            else
                break;
        }
        run.swap(l, k);
        if (k > lowCount)
            r = k - 1;
        else if (k < lowCount)
            l = k + 1;
        else
            break;
    }
    int maxAt = 0;
    for (int i = 1; i < lowCount; i++)
        if (run.at(i, d) > run.at(maxAt, d)) maxAt = i;
    run.swap(maxAt, lowCount - 1);
    cutVal = halfway(run.at(lowCount - 1, d), run.at(lowCount, d));
}

// What planeSplit's first pass reports of each entry it places: nothing.
struct IgnoreSides {
    void below(int) {}
    void notBelow(int) {}
};

// The first pass calls sides.below(i) or sides.notBelow(i) once for each
// position i, as it settles the entry there in the lower part (coordinate
// below cutVal) or in the upper one (every other entry); the second pass
// only reorders the upper part.
template <class Run, class Sides = IgnoreSides>
void planeSplit(const Run &run, int n, int d, ZELcoord cutVal, int &belowCount, int &notAboveCount,
                Sides &&sides = Sides()) {
    // The first pass visits every position of the upper part once, through
    // r; it also counts the values there that are not above cutVal (equal
    // to it, or not a number). Without any, the second pass would only read
    // the upper part and move nothing.
    int l = 0;
    int r = n - 1;
    int onCut = 0;
    for (;;) {
        while (l < n && run.at(l, d) < cutVal) sides.below(l++);
        while (r >= 0) {
            const ZELcoord v = run.at(r, d);
            if (!(v >= cutVal)) break;
            onCut += !(v > cutVal);
            sides.notBelow(r--);
        }
        if (l > r) break;
        onCut += !(run.at(l, d) > cutVal);
        run.swap(l, r);
        sides.below(l++);
        sides.notBelow(r--);
    }
    belowCount = l;
    if (onCut == 0) {
        notAboveCount = l;
        return;
    }
    r = n - 1;
    for (;;) {
        while (l < n && run.at(l, d) <= cutVal) l++;
        while (r >= belowCount && run.at(r, d) > cutVal) r--;
        if (l > r) break;
        run.swap(l, r);
        l++;
        r--;
    }
    notAboveCount = l;
}

template <class Run>
int splitBalance(const Run &run, int n, int d, ZELcoord cutVal) {
    int below = 0;
    for (int i = 0; i < n; i++)
        if (run.at(i, d) < cutVal) below++;
    return below - n / 2;
}

template <class Run>
void boxSplit(const Run &run, int n, int dim, ZELorthRect &box, int &inCount) {
    int l = 0;
    int r = n - 1;
    for (;;) {
        while (l < n && box.inside(dim, run.row(l))) l++;
        while (r >= 0 && !box.inside(dim, run.row(r))) r--;
        if (l > r) break;
        run.swap(l, r);
        l++;
        r--;
    }
    inCount = l;
}

}  // namespace zel_geom

#endif
