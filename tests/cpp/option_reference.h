// The brute-force answers the searches with options are checked against:
// every point within a squared distance bound, the zero-distance points
// kept or left out, ascending by distance (ties by index).

#ifndef VELTHARIX_OPTION_REFERENCE_H
#define VELTHARIX_OPTION_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace testsupport {

inline std::vector<Neighbour> allWithin(ZELpointArray pts, int n, int dim, const ZELcoord *q, ZELdist bound,
                                        bool reportZero) {
    std::vector<Neighbour> all;
    for (int i = 0; i < n; i++) {
        const ZELdist dist = zelDist(dim, pts[i], const_cast<ZELcoord *>(q));
        if ((dist != 0 || reportZero) && dist <= bound) all.push_back({dist, i});
    }
    std::sort(all.begin(), all.end(), [](const Neighbour &a, const Neighbour &b) {
        return a.dist < b.dist || (a.dist == b.dist && a.idx < b.idx);
    });
    return all;
}

// The k nearest within the cap, padded to k with (cap, NO_INDEX).
inline std::vector<Neighbour> nearestWithin(ZELpointArray pts, int n, int dim, const ZELcoord *q, int k, ZELdist cap,
                                            bool reportZero) {
    std::vector<Neighbour> all = allWithin(pts, n, dim, q, cap, reportZero);
    if (static_cast<int>(all.size()) > k) all.resize(k);
    while (static_cast<int>(all.size()) < k) all.push_back({cap, NO_INDEX});
    return all;
}

// A list of found points that is what an exact search must give when the
// true answer is `want` (cut to the same length): ascending, distinct
// points, each at its true distance, and slot by slot the reference's
// distances. Among points at the distance where the cut falls, any may be
// the ones kept. Empty string on success.
inline std::string checkFound(const std::vector<Neighbour> &want, const ZELidx *idx, const ZELdist *dist, int count,
                              ZELpointArray pts, int n, int dim, const ZELcoord *q) {
    std::ostringstream why;
    if (count != static_cast<int>(want.size())) {
        why << count << " found, " << want.size() << " expected";
        return why.str();
    }
    std::set<ZELidx> seen;
    for (int i = 0; i < count; i++) {
        if (idx[i] < 0 || idx[i] >= n || !seen.insert(idx[i]).second) {
            why << "slot " << i << ": index " << idx[i] << " out of range or repeated";
            return why.str();
        }
        const ZELdist truth = zelDist(dim, pts[idx[i]], const_cast<ZELcoord *>(q));
        if (dist[i] != truth || dist[i] != want[i].dist) {
            why << "slot " << i << ": index " << idx[i] << " distance " << dist[i] << " (true " << truth
                << ") expected " << want[i].dist;
            return why.str();
        }
    }
    return std::string();
}

// Query points drawn apart from the data, every third one a copy of a data
// point (so some queries coincide with stored points, most do not).
inline void fillQueries(PointSet &qs, const PointSet &data, std::uint32_t seed) {
    fill(qs, Shape::Uniform, seed);
    for (int i = 0; i < qs.n(); i += 3)
        for (int d = 0; d < data.dim(); d++) qs[i][d] = data[(i * 7) % data.n()][d];
}

// An interrupt callback for the query drivers that says stop at its first
// call, or with searchesOnly at the second call that follows a progress
// report (the drivers report progress once their searches run, not while
// they put the queries in order); calls counts the calls it took.
struct StopAtCall {
    bool searchesOnly = false;
    bool reported = false;
    int calls = 0;

    void hook(ZELinterruptPacing &pacing) {
        pacing.progress = [](void *data, long long, long long) { static_cast<StopAtCall *>(data)->reported = true; };
        pacing.progressData = this;
    }
    static bool ask(void *data) {
        StopAtCall &self = *static_cast<StopAtCall *>(data);
        if (self.searchesOnly && !self.reported) return false;
        self.reported = false;
        return ++self.calls >= (self.searchesOnly ? 2 : 1);
    }
};

// One context search (standard or priority) per query, with the options
// the drivers pass on: the answer every driver's search must give.
struct Searcher {
    const ZELkd_tree &tree;
    bool priority;
    ZELminKList list;
    ZELboxQueue queue;
    int visited = 0;
    int maxPtsVisited = 0;
    Searcher(const ZELkd_tree &t, bool pri, int k) : tree(t), priority(pri), list(k), queue(t.pointCount) {}

    void run(ZELpoint q, int k, ZELidx *idx, ZELdist *dist, double eps, bool reportZero, ZELdist cap) {
        if (priority) {
            ZELprSearchContext ctx{};
            ctx.pointMK = &list;
            ctx.boxPQ = &queue;
            ctx.reportZero = reportZero;
            ctx.maxDist = cap;
            ctx.maxPtsVisited = maxPtsVisited;
            tree.zelkPriSearch(ctx, q, k, idx, dist, eps);
            visited = ctx.ptsVisited;
        } else {
            ZELkdSearchContext ctx{};
            ctx.pointMK = &list;
            ctx.reportZero = reportZero;
            ctx.maxDist = cap;
            ctx.maxPtsVisited = maxPtsVisited;
            tree.zelkSearch(ctx, q, k, idx, dist, eps);
            visited = ctx.ptsVisited;
        }
    }
};

}  // namespace testsupport

#endif
