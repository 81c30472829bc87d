// The three multi-threaded drivers as the digest table calls them. The
// table says what it wants in DriverSettings, the tool's own terms; the
// functions here are the only code that knows the library's option
// structs, so a change in those structs' shape is met here alone, and must
// keep the meaning each field has below.

#ifndef VELTHARIX_DRIVER_CALLS_H
#define VELTHARIX_DRIVER_CALLS_H

#include "veltharix.h"

struct DriverSettings {
    double eps = 0.0;
    bool priority = false;
    int threads = 1;
    ZELinterruptPacing pacing;
    // zelAllKnn only: the visit limit of one search (0: none).
    int maxPtsVisited = 0;
    // Queries only: report points at distance 0; the squared distance cap.
    bool reportZero = false;
    ZELdist maxDist = FAR_DISTANCE;
    // The result form of the k-nearest drivers: slot (i, j) at i + j * rows
    // instead of i * k + j; a point p reported as (rowOfPoint ? rowOfPoint[p]
    // : p) + indexBase with its squared distance or, when euclidean, its
    // square root; an unfilled slot gets unfilledIndex and unfilledDist
    // (for queries: maxDist instead, while unfilledIsMaxDist).
    bool columnMajor = false;
    const ZELidx *rowOfPoint = nullptr;
    ZELidx indexBase = 0;
    bool euclidean = false;
    ZELidx unfilledIndex = NO_INDEX;
    bool unfilledIsMaxDist = true;
    ZELdist unfilledDist = FAR_DISTANCE;
};

inline bool runAllKnn(const ZELkd_tree &tree, int k, ZELidxArray nnIdx, ZELdistArray dd, const DriverSettings &s,
                      bool (*interrupted)(void *) = nullptr, void *data = nullptr) {
    ZELallKnnOptions opt;
    opt.eps = s.eps;
    opt.priority = s.priority;
    opt.threads = s.threads;
    opt.maxPtsVisited = s.maxPtsVisited;
    opt.columnMajor = s.columnMajor;
    opt.pacing = s.pacing;
    opt.rowOfPoint = s.rowOfPoint;
    opt.indexBase = s.indexBase;
    opt.euclidean = s.euclidean;
    opt.unfilledIndex = s.unfilledIndex;
    opt.unfilledDist = s.unfilledDist;
    return zelAllKnn(tree, k, nnIdx, dd, opt, interrupted, data);
}

inline ZELqueryOptions queryOptions(const DriverSettings &s) {
    ZELqueryOptions opt;
    opt.eps = s.eps;
    opt.priority = s.priority;
    opt.threads = s.threads;
    opt.pacing = s.pacing;
    opt.reportZero = s.reportZero;
    opt.maxDist = s.maxDist;
    opt.columnMajor = s.columnMajor;
    opt.rowOfPoint = s.rowOfPoint;
    opt.indexBase = s.indexBase;
    opt.euclidean = s.euclidean;
    opt.unfilledIndex = s.unfilledIndex;
    opt.unfilledIsMaxDist = s.unfilledIsMaxDist;
    opt.unfilledDist = s.unfilledDist;
    return opt;
}

inline bool runQueryKnn(const ZELkd_tree &tree, ZELpointArray queries, int nq, int k, ZELidxArray nnIdx,
                        ZELdistArray dd, const DriverSettings &s, bool (*interrupted)(void *) = nullptr,
                        void *data = nullptr) {
    return zelQueryKnn(tree, queries, nq, k, nnIdx, dd, queryOptions(s), interrupted, data);
}

// The radius driver reads eps, priority, threads, pacing and reportZero.
inline bool runQueryRadius(const ZELkd_tree &tree, ZELpointArray queries, int nq, ZELdist sqRadius, int maxCount,
                           ZELradiusLists *lists, int *counts, const DriverSettings &s,
                           bool (*interrupted)(void *) = nullptr, void *data = nullptr) {
    return zelQueryRadius(tree, queries, nq, sqRadius, maxCount, lists, counts, queryOptions(s), interrupted, data);
}

#endif  // VELTHARIX_DRIVER_CALLS_H
