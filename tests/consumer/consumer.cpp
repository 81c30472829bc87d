// A program built against an installed Veltharix: a few searches over five
// points whose answers are worked out by hand. Exits 1 on any mismatch.

#include <cstdio>

#include "veltharix.h"

namespace {

int failures = 0;

void expect(const char *what, ZELidx idx, ZELdist dist, ZELidx wantIdx, ZELdist wantDist) {
    if (idx != wantIdx || dist != wantDist) {
        std::printf("%s: got point %d at %g, want point %d at %g\n", what, idx, dist, wantIdx, wantDist);
        failures++;
    }
}

}  // namespace

int main() {
    const double coords[5][2] = {{0, 0}, {4, 0}, {0, 3}, {5, 5}, {1, 4}};
    ZELpointArray pts = zelAllocPts(5, 2);
    for (int i = 0; i < 5; i++) {
        pts[i][0] = coords[i][0];
        pts[i][1] = coords[i][1];
    }
    double q[2] = {1, 1};
    ZELidx idx[2];
    ZELdist dist[2];
    {
        ZELkd_tree kd(pts, 5, 2);
        kd.zelkSearch(q, 2, idx, dist);
        expect("kd-tree, nearest to (1, 1)", idx[0], dist[0], 0, 2);
        expect("kd-tree, second nearest to (1, 1)", idx[1], dist[1], 2, 5);

        // Each point's nearest other point, on two threads.
        ZELallKnnOptions opt;
        opt.threads = 2;
        ZELidx all[5];
        ZELdist allDist[5];
        zelAllKnn(kd, 1, all, allDist, opt);
        const ZELidx wantIdx[5] = {2, 0, 4, 4, 2};
        const ZELdist wantDist[5] = {9, 16, 2, 17, 2};
        for (int r = 0; r < 5; r++) expect("all-kNN row", all[r], allDist[r], wantIdx[r], wantDist[r]);
    }
    {
        ZELbd_tree bd(pts, 5, 2, 1, SPLIT_DEFAULT, SHRINK_CENTROID);
        bd.zelkPriSearch(q, 1, idx, dist);
        expect("bd-tree priority search, nearest to (1, 1)", idx[0], dist[0], 0, 2);
    }
    zelDeallocPts(pts);
    if (failures == 0) std::printf("installed Veltharix: all answers right\n");
    return failures == 0 ? 0 : 1;
}
