#include "r/tie_rule.h"

#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "r/pointers.h"
#include "r/results.h"
#include "search/repeated_points.h"

namespace vx_r {

namespace {

// Query q's neighbours from the search, without the one it leaves out.
// Returns how many slots the search filled.
int candidates(const ZELidx *ids, const double *dist, int width, ZELidx self, std::vector<Neighbour> &out) {
    out.clear();
    int filled = 0;
    for (; filled < width && ids[filled] != NO_INDEX; filled++)
        if (ids[filled] != self) out.push_back(Neighbour{ids[filled], dist[filled]});
    return filled;
}

// Orders neighbours by distance, then row; the rows are all distinct.
template <class Iterator>
void byDistanceAndRow(Iterator first, Iterator last, const ZELidx *rowOfId) {
    const auto row = [rowOfId](ZELidx id) { return rowOfId != nullptr ? rowOfId[id] : id; };
    std::sort(first, last, [&](const Neighbour &a, const Neighbour &b) {
        return a.dist < b.dist || (a.dist == b.dist && row(a.id) < row(b.id));
    });
}

void byDistanceAndRow(std::vector<Neighbour> &list, const ZELidx *rowOfId) {
    byDistanceAndRow(list.begin(), list.end(), rowOfId);
}

// Puts the first `count` of a list that is nearest first in row order among
// equal distances; most lists have none, and are only looked at.
void orderEqualRuns(std::vector<Neighbour> &list, std::size_t count, const ZELidx *rowOfId) {
    for (std::size_t j = 1; j < count; j++) {
        if (list[j].dist != list[j - 1].dist) continue;
        byDistanceAndRow(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(count), rowOfId);
        return;
    }
}

// How many of a list ordered by distance and row the rule keeps.
int kept(const std::vector<Neighbour> &list, int k, Ties rule) {
    const int n = static_cast<int>(list.size());
    if (n <= k) return n;
    if (rule == Ties::Row) return k;
    int last = k;
    while (last < n && list[static_cast<std::size_t>(last)].dist == list[static_cast<std::size_t>(k) - 1].dist) last++;
    return last;
}

}  // namespace

Ties ties(const Options &options) {
    if (!options.has("ties")) return Ties::Tree;
    return static_cast<Ties>(wholeNumber(options["ties"], "ties", 0, 2));
}

bool resolveTies(const TieSearch &with, Ties rule, int nq, int k, int width, const ZELidx *ids, const double *dist,
                 const std::function<ZELpoint(int)> &queryPoint, const std::function<ZELidx(int)> &selfOf,
                 const TieEmit &emit, bool (*interrupted)(void *), void *data) {
    const ZELkd_tree &tree = *with.tree;
    // Asked for every point, a search has found each one it could report.
    const bool everyPoint = width >= tree.pointCount;
    std::vector<Neighbour> list;
    // The queries the radius search completes, with their powered bounds:
    // those whose probe ties with their k-th neighbour (that distance,
    // within the cap), and those short of their slots within a cap.
    std::vector<int> tiedAt(static_cast<std::size_t>(nq), -1);
    std::vector<ZELpoint> tiedPoints;
    std::vector<ZELdist> bounds;
    // A search short of its slots within a finite cap may have left out a
    // row at exactly the cap: the tree's walk skips a cell at exactly its
    // bound. Those queries gather the rows within the cap.
    const bool capped = with.search.maxDist < std::numeric_limits<ZELdist>::infinity();
    for (int q = 0; q < nq; q++) {
        const std::size_t at = static_cast<std::size_t>(q) * static_cast<std::size_t>(width);
        const int filled = candidates(ids + at, dist + at, width, selfOf(q), list);
        ZELdist bound;
        if (filled < width) {
            if (!capped) continue;
            bound = with.search.maxDist;
        } else {
            if (everyPoint || static_cast<int>(list.size()) <= k) continue;
            const double kth = list[static_cast<std::size_t>(k) - 1].dist;
            if (list[static_cast<std::size_t>(k)].dist > kth) continue;
            bound = std::min(radiusBound(with.search.metric, kth, false), with.search.maxDist);
        }
        tiedAt[static_cast<std::size_t>(q)] = static_cast<int>(tiedPoints.size());
        tiedPoints.push_back(queryPoint(q));
        bounds.push_back(bound);
    }

    // Repeats of a point with the same bound have the same points within
    // it (each leaves out its own id afterwards): one search answers them
    // all, as the k-nearest engine answers repeated queries once. A row
    // repeated ten thousand times is then one search, not ten thousand.
    const int tiedCount = static_cast<int>(tiedPoints.size());
    std::vector<int> searchOf(static_cast<std::size_t>(tiedCount));
    std::vector<ZELpoint> searchedPoints;
    std::vector<ZELdist> searchedBounds;
    if (tiedCount > 0) {
        const zel_repeats::Repeats repeats =
            zel_repeats::findRepeats(tiedPoints.data(), nullptr, tiedCount, tree.dim, with.search.threads);
        const auto search = [&](ZELidx t) {
            searchOf[static_cast<std::size_t>(t)] = static_cast<int>(searchedPoints.size());
            searchedPoints.push_back(tiedPoints[static_cast<std::size_t>(t)]);
            searchedBounds.push_back(bounds[static_cast<std::size_t>(t)]);
        };
        if (repeats.firsts.empty()) {
            for (int t = 0; t < tiedCount; t++) search(t);
        } else {
            for (const ZELidx first : repeats.firsts) search(first);
            for (const std::pair<ZELidx, ZELidx> &c : repeats.copies) {
                if (bounds[static_cast<std::size_t>(c.first)] == bounds[static_cast<std::size_t>(c.second)])
                    searchOf[static_cast<std::size_t>(c.first)] = searchOf[static_cast<std::size_t>(c.second)];
                else
                    search(c.first);
            }
        }
    }

    // Each search's points as ids, by distance and row, ordered once.
    ZELradiusLists within;
    std::vector<Neighbour> gathered;
    if (!searchedPoints.empty()) {
        ZELqueryOptions radius;
        radius.metric = with.search.metric;
        radius.threads = with.search.threads;
        radius.reportZero = with.search.reportZero;
        radius.maxPtsVisited = 0;
        radius.pacing = with.search.pacing;
        radius.sqRadii = searchedBounds.data();
        if (!zelQueryRadius(tree, searchedPoints.data(), static_cast<int>(searchedPoints.size()), 0, 0, &within,
                            nullptr, radius, interrupted, data))
            return false;
        gathered.resize(within.idx.size());
        for (std::size_t j = 0; j < within.idx.size(); j++) {
            const ZELidx point = within.idx[j];
            gathered[j] = Neighbour{with.idOfPoint != nullptr ? with.idOfPoint[point] : point,
                                    rooted(with.search.metric, within.dist[j])};
        }
        std::vector<ZELidx>().swap(within.idx);
        std::vector<ZELdist>().swap(within.dist);
        for (std::size_t s = 0; s + 1 < within.start.size(); s++)
            byDistanceAndRow(gathered.begin() + static_cast<std::ptrdiff_t>(within.start[s]),
                             gathered.begin() + static_cast<std::ptrdiff_t>(within.start[s + 1]), with.rowOfId);
    }

    std::vector<Neighbour> found;
    for (int q = 0; q < nq; q++) {
        const std::size_t at = static_cast<std::size_t>(q) * static_cast<std::size_t>(width);
        const ZELidx self = selfOf(q);
        const int filled = candidates(ids + at, dist + at, width, self, list);
        const int tied = tiedAt[static_cast<std::size_t>(q)];
        if (tied >= 0) {
            const std::size_t s = static_cast<std::size_t>(searchOf[static_cast<std::size_t>(tied)]);
            found.clear();
            for (std::size_t j = within.start[s]; j < within.start[s + 1]; j++) {
                if (gathered[j].id == self) continue;
                found.push_back(gathered[j]);
                // Beyond the k-th only "all" keeps any, and only at the k-th distance.
                if (rule == Ties::Row && found.size() == static_cast<std::size_t>(k)) break;
            }
            // Every neighbour the search kept lies within the bound.
            if (found.size() < std::min(list.size(), static_cast<std::size_t>(k)))
                throw std::logic_error("the radius search of a tied k-th distance found fewer rows than the k-nearest "
                                       "search: their distances differ");
            list.swap(found);
        } else if (filled < width || everyPoint) {
            // Every row the search could report is here.
            byDistanceAndRow(list, with.rowOfId);
        } else {
            // The probe lies beyond the k-th: only the first k are answers.
            orderEqualRuns(list, std::min(list.size(), static_cast<std::size_t>(k)), with.rowOfId);
            if (list.size() > static_cast<std::size_t>(k)) list.resize(static_cast<std::size_t>(k));
        }
        emit(q, list.data(), kept(list, k, rule));
    }
    return true;
}

bool queryKnnByRule(const ZELkd_tree &tree, ZELpointArray queries, int nq, int k, bool self, int firstRow, int n,
                    ZELqueryOptions opt, Ties rule, const TieEmit &emit, bool (*interrupted)(void *), void *data) {
    const int width = std::min(k + (self ? 2 : 1), n);
    opt.columnMajor = false;
    opt.indexBase = 0;
    opt.euclidean = true;
    opt.unfilledIndex = NO_INDEX;
    opt.unfilledIsMaxDist = false;
    const std::size_t slots = static_cast<std::size_t>(nq) * static_cast<std::size_t>(width);
    std::vector<ZELidx> ids(slots);
    std::vector<double> dist(slots);
    if (!zelQueryKnn(tree, queries, nq, width, ids.data(), dist.data(), opt, interrupted, data)) return false;
    const TieSearch with{&tree, opt, opt.rowOfPoint, nullptr};
    return resolveTies(
        with, rule, nq, k, width, ids.data(), dist.data(), [queries](int q) { return queries[q]; },
        [self, firstRow](int q) { return self ? static_cast<ZELidx>(firstRow + q) : NO_INDEX; }, emit, interrupted,
        data);
}

namespace {
void finalizeTieLists(SEXP holder) { delete static_cast<TieLists *>(takeAddress(holder)); }
}  // namespace

SEXP tieListsHolder() {
    SEXP holder = PROTECT(makePointer(PointerKind::TieLists, R_NilValue, finalizeTieLists));
    std::unique_ptr<TieLists> lists(new TieLists);
    setAddress(holder, lists.get());
    lists.release();
    UNPROTECT(1);
    return holder;
}

TieLists &tieListsOf(SEXP holder) { return *static_cast<TieLists *>(R_ExternalPtrAddr(holder)); }

SEXP tieListsResult(SEXP holder) {
    const TieLists &lists = tieListsOf(holder);
    const int nq = static_cast<int>(lists.start.size()) - 1;
    SEXP indexOut = PROTECT(Rf_allocVector(VECSXP, nq));
    SEXP distanceOut = PROTECT(Rf_allocVector(VECSXP, nq));
    for (int q = 0; q < nq; q++) {
        const std::size_t first = lists.start[static_cast<std::size_t>(q)];
        const int count = static_cast<int>(lists.start[static_cast<std::size_t>(q) + 1] - first);
        SEXP rows = Rf_allocVector(INTSXP, count);
        SET_VECTOR_ELT(indexOut, q, rows);
        SEXP distances = Rf_allocVector(REALSXP, count);
        SET_VECTOR_ELT(distanceOut, q, distances);
        for (int j = 0; j < count; j++) {
            INTEGER(rows)[j] = lists.id[first + static_cast<std::size_t>(j)] + 1;
            REAL(distances)[j] = lists.dist[first + static_cast<std::size_t>(j)];
        }
    }
    finalizeTieLists(holder);
    SEXP result = namedList(indexOut, "index", distanceOut, "distance");
    UNPROTECT(2);
    return result;
}

TieEmit appendTo(TieLists &lists) {
    return [&lists](int, const Neighbour *answer, int count) {
        for (int j = 0; j < count; j++) {
            lists.id.push_back(answer[j].id);
            lists.dist.push_back(answer[j].dist);
        }
        lists.start.push_back(lists.id.size());
    };
}

TieEmit writeSlots(int nq, int k, int *idx, double *distOut) {
    return [=](int q, const Neighbour *answer, int count) {
        const std::size_t rows = static_cast<std::size_t>(nq);
        for (int j = 0; j < k; j++) {
            const std::size_t slot = static_cast<std::size_t>(q) + static_cast<std::size_t>(j) * rows;
            idx[slot] = j < count ? answer[j].id + 1 : NA_INTEGER;
            distOut[slot] = j < count ? answer[j].dist : NA_REAL;
        }
    };
}

}  // namespace vx_r
