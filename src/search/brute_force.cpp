// The scan's copy of the points (brute_force.h), and its radius search.

#include "search/brute_force.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "search/search_internal.h"

namespace zel_brute {

namespace {

typedef void (*LaneSums)(const ZELcoord *, int, int, int, const ZELcoord *, ZELdist *);

#if defined(__GNUC__)
// The lanes in vectors of four, held in registers across the coordinates
// (the compiler keeps an array of sums in memory, and then waits on every
// store). Each lane's arithmetic is L2::accumulate's.
typedef double Four __attribute__((vector_size(4 * sizeof(double))));
// The four vectors spelled out: as an array (or through a helper taking
// vectors), -O2 leaves them in memory.
inline void l2VectorSums(const ZELcoord *block, int dim, int stride, int lanesUsed, const ZELcoord *q,
                         ZELdist *out) {
    static_assert(kLanes == 16, "four vectors of four lanes");
    for (int j0 = 0; j0 < lanesUsed; j0 += kLanes) {
        Four s0 = {}, s1 = {}, s2 = {}, s3 = {};
        const ZELcoord *column = block + j0;
        for (int d = 0; d < dim; d++, column += stride) {
            const Four qd = Four{} + q[d];
            Four t0, t1, t2, t3;
            std::memcpy(&t0, column, sizeof t0);
            std::memcpy(&t1, column + 4, sizeof t1);
            std::memcpy(&t2, column + 8, sizeof t2);
            std::memcpy(&t3, column + 12, sizeof t3);
            t0 = qd - t0;
            t1 = qd - t1;
            t2 = qd - t2;
            t3 = qd - t3;
            s0 = s0 + t0 * t0;
            s1 = s1 + t1 * t1;
            s2 = s2 + t2 * t2;
            s3 = s3 + t3 * t3;
        }
        std::memcpy(out + j0, &s0, sizeof s0);
        std::memcpy(out + j0 + 4, &s1, sizeof s1);
        std::memcpy(out + j0 + 8, &s2, sizeof s2);
        std::memcpy(out + j0 + 12, &s3, sizeof s3);
    }
}

void l2Sums(const ZELcoord *block, int dim, int stride, int lanesUsed, const ZELcoord *q, ZELdist *out) {
    l2VectorSums(block, dim, stride, lanesUsed, q, out);
}
#else
void l2Sums(const ZELcoord *block, int dim, int stride, int lanesUsed, const ZELcoord *q, ZELdist *out) {
    laneSums(block, dim, stride, lanesUsed, q, L2{}, out);
}
#endif

#if defined(__GNUC__) && defined(__x86_64__)
// AVX2 without FMA: a fused multiply-add would round differently from the
// tree's separate product and sum.
__attribute__((target("avx2"))) void l2SumsAvx2(const ZELcoord *block, int dim, int stride, int lanesUsed,
                                                const ZELcoord *q, ZELdist *out) {
    l2VectorSums(block, dim, stride, lanesUsed, q, out);
}

LaneSums widestL2Sums() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? l2SumsAvx2 : l2Sums;
}
#else
LaneSums widestL2Sums() { return l2Sums; }
#endif

}  // namespace

void l2LaneSums(const ZELcoord *block, int dim, int stride, int lanesUsed, const ZELcoord *q, ZELdist *out) {
    static const LaneSums sums = widestL2Sums();
    sums(block, dim, stride, lanesUsed, q, out);
}

Reference::Reference(const ZELkd_tree &tree, const ZELidx *rowOfPoint)
    : dim_(tree.dim),
      n_(tree.pointCount),
      blockPoints_(std::max(kLanes, std::min(kMaxBlockPoints, kBlockBytes / static_cast<int>(sizeof(ZELcoord)) /
                                                                  std::max(1, tree.dim) / kLanes * kLanes))),
      pointAt_(static_cast<std::size_t>(tree.pointCount)) {
    if (rowOfPoint != nullptr) {
        for (int p = 0; p < n_; p++) pointAt_[static_cast<std::size_t>(rowOfPoint[p])] = p;
    } else {
        for (int p = 0; p < n_; p++) pointAt_[static_cast<std::size_t>(p)] = p;
    }
    const int blocks = (n_ + blockPoints_ - 1) / blockPoints_;
    const std::size_t blockSize = static_cast<std::size_t>(dim_) * blockPoints_;
    blockStarts_.resize(static_cast<std::size_t>(blocks));
    coords_.assign(static_cast<std::size_t>(blocks) * blockSize, 0.0);
    for (int b = 0; b < blocks; b++) {
        blockStarts_[static_cast<std::size_t>(b)] = static_cast<std::size_t>(b) * blockSize;
        ZELcoord *block = &coords_[static_cast<std::size_t>(b) * blockSize];
        for (int j = 0; j < size(b); j++) {
            const ZELcoord *p = tree.points[pointAt(first(b) + j)];
            for (int d = 0; d < dim_; d++) block[static_cast<std::size_t>(d) * blockPoints_ + j] = p[d];
        }
    }
}

namespace {

template <class Metric>
int radiusScan(const Reference &ref, const ZELcoord *q, ZELdist sqRadius, int maxCount, bool reportZero,
               const Metric &metric, ZELradiusResult *out, std::vector<ZELdist> &dists) {
    dists.resize(kMaxBlockPoints);
    const ZELcoord *const queries[1] = {q};
    auto wanted = [reportZero](ZELdist dist) { return dist != 0 || reportZero; };
    if (maxCount > 0) {
        // Never more kept than there are points, however large the cap.
        ZELminKList list(std::min(maxCount, std::max(1, ref.pointCount())));
        scanTile(
            ref, queries, 1, metric, [&](int) { return zel_scan::kthBound(list, sqRadius); },
            [&](int, int position, ZELdist dist) {
                if (wanted(dist)) list.insert(dist, position);
                return zel_scan::kthBound(list, sqRadius);
            },
            dists.data());
        if (out != nullptr) {
            out->idx.resize(static_cast<std::size_t>(list.count));
            out->dist.resize(static_cast<std::size_t>(list.count));
            for (int i = 0; i < list.count; i++) {
                out->idx[static_cast<std::size_t>(i)] = ref.pointAt(list.entries[i].info);
                out->dist[static_cast<std::size_t>(i)] = list.entries[i].key;
            }
        }
        return list.count;
    }
    if (out == nullptr) {
        int count = 0;
        scanTile(
            ref, queries, 1, metric, [sqRadius](int) { return sqRadius; },
            [&](int, int, ZELdist dist) {
                if (wanted(dist)) count++;
                return sqRadius;
            },
            dists.data());
        return count;
    }
    std::vector<ZELminKList::Entry> found;
    scanTile(
        ref, queries, 1, metric, [sqRadius](int) { return sqRadius; },
        [&](int, int position, ZELdist dist) {
            if (wanted(dist)) found.push_back({dist, position});
            return sqRadius;
        },
        dists.data());
    // Found in row order: a stable sort by distance leaves equal ones so.
    std::stable_sort(found.begin(), found.end(),
                     [](const ZELminKList::Entry &a, const ZELminKList::Entry &b) { return a.key < b.key; });
    out->idx.resize(found.size());
    out->dist.resize(found.size());
    for (std::size_t i = 0; i < found.size(); i++) {
        out->idx[i] = ref.pointAt(found[i].info);
        out->dist[i] = found[i].key;
    }
    return static_cast<int>(found.size());
}

}  // namespace

int radiusSearch(const Reference &ref, const ZELcoord *q, ZELdist sqRadius, int maxCount, bool reportZero,
                 const ZELmetric &metric, ZELradiusResult *out, std::vector<ZELdist> &dists) {
    return withScanMetric(metric, [&](const auto &m) {
        return radiusScan(ref, q, sqRadius, maxCount, reportZero, m, out, dists);
    });
}

}  // namespace zel_brute
