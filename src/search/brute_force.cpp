// The scan's copy of the points (brute_force.h), and its radius search.

#include "search/brute_force.h"

#include <algorithm>
#include <memory>

#include "search/search_internal.h"

namespace zel_brute {

Reference::Reference(const ZELkd_tree &tree, const ZELidx *rowOfPoint)
    : dim_(tree.dim), n_(tree.pointCount), pointAt_(static_cast<std::size_t>(tree.pointCount)) {
    if (rowOfPoint != nullptr) {
        for (int p = 0; p < n_; p++) pointAt_[static_cast<std::size_t>(rowOfPoint[p])] = p;
    } else {
        for (int p = 0; p < n_; p++) pointAt_[static_cast<std::size_t>(p)] = p;
    }
    const int blocks = (n_ + kBlockPoints - 1) / kBlockPoints;
    const std::size_t blockSize = static_cast<std::size_t>(dim_) * kBlockPoints;
    blockStarts_.resize(static_cast<std::size_t>(blocks));
    coords_.assign(static_cast<std::size_t>(blocks) * blockSize, 0.0);
    for (int b = 0; b < blocks; b++) {
        blockStarts_[static_cast<std::size_t>(b)] = static_cast<std::size_t>(b) * blockSize;
        ZELcoord *block = &coords_[static_cast<std::size_t>(b) * blockSize];
        for (int j = 0; j < size(b); j++) {
            const ZELcoord *p = tree.points[pointAt(first(b) + j)];
            for (int d = 0; d < dim_; d++) block[static_cast<std::size_t>(d) * kBlockPoints + j] = p[d];
        }
    }
}

int radiusSearch(const Reference &ref, const ZELcoord *q, ZELdist sqRadius, int maxCount, bool reportZero,
                 ZELradiusResult *out, std::vector<ZELdist> &dists) {
    dists.resize(kBlockPoints);
    const ZELcoord *const queries[1] = {q};
    auto wanted = [reportZero](ZELdist dist) { return dist != 0 || reportZero; };
    if (maxCount > 0) {
        // Never more kept than there are points, however large the cap.
        ZELminKList list(std::min(maxCount, std::max(1, ref.pointCount())));
        scanTile(
            ref, queries, 1, L2{}, [&](int) { return zel_scan::kthBound(list, sqRadius); },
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
            ref, queries, 1, L2{}, [sqRadius](int) { return sqRadius; },
            [&](int, int, ZELdist dist) {
                if (wanted(dist)) count++;
                return sqRadius;
            },
            dists.data());
        return count;
    }
    std::vector<ZELminKList::Entry> found;
    scanTile(
        ref, queries, 1, L2{}, [sqRadius](int) { return sqRadius; },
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

}  // namespace zel_brute
