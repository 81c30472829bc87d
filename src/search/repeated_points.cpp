// Repeated points by hashing their coordinates' bits into an open-addressing
// table: one pass, one table probe per point in the usual case, so data
// without repeats pays little beside a search per point.

#include "search/repeated_points.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace zel_repeats {

namespace {

std::uint64_t coordinateHash(const ZELcoord *p, int dim) {
    std::uint64_t h = 0x243F6A8885A308D3ull;
    for (int d = 0; d < dim; d++) {
        std::uint64_t bits;
        std::memcpy(&bits, &p[d], sizeof bits);
        h = (h ^ bits) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    return h * 0xBF58476D1CE4E5B9ull;
}

// Slots for n points: a power of two at least 2n, so probe runs stay short.
int tableBits(int n) {
    int bits = 1;
    while ((std::uint64_t{1} << bits) < 2 * static_cast<std::uint64_t>(n)) bits++;
    return bits;
}

// The tables are far larger than the caches: while one point is probed, the
// slot of the point kPrefetch places ahead is already being fetched.
const int kPrefetch = 16;

// True when two of the points have the same 32-bit hash tag: the quick test
// that data without repeats passes in one pass over a table of 4 bytes a slot.
template <class PointAt>
bool anyTagRepeats(PointAt pointAt, int n, int dim) {
    const int bits = tableBits(n);
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    std::vector<std::uint32_t> table(mask + 1, 0);
    std::uint64_t hashes[kPrefetch];
    for (int i = 0; i < n && i < kPrefetch; i++) hashes[i] = coordinateHash(pointAt(i), dim);
    for (int i = 0; i < n; i++) {
        const std::uint64_t h = hashes[i % kPrefetch];
        if (i + kPrefetch < n) {
            const std::uint64_t ahead = coordinateHash(pointAt(i + kPrefetch), dim);
            hashes[i % kPrefetch] = ahead;
            __builtin_prefetch(&table[(ahead >> 32) & mask], 1);
        }
        const std::uint32_t tag = static_cast<std::uint32_t>(h) | 1u;  // 0 marks an empty slot
        for (std::uint64_t slot = (h >> 32) & mask;; slot = (slot + 1) & mask) {
            if (table[slot] == tag) return true;
            if (table[slot] == 0) {
                table[slot] = tag;
                break;
            }
        }
    }
    return false;
}

Repeats repeatsOf(const ZELpointArray pts, const ZELidx *order, int n, int dim) {
    Repeats found;
    if (n < 2) return found;
    auto pointAt = [&](int i) -> const ZELcoord * { return pts[order != nullptr ? order[i] : i]; };
    if (!anyTagRepeats(pointAt, n, dim)) return found;

    const int bits = tableBits(n);
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    const std::size_t rowBytes = static_cast<std::size_t>(dim) * sizeof(ZELcoord);
    // A slot holds the hash's low 32 bits and the position in order plus 1
    // (0: empty), so that most probes are settled without reading a second
    // point's coordinates. Only first occurrences are entered.
    std::vector<std::uint64_t> table(mask + 1, 0);
    // first[i]: the position of the first point with position i's coordinates.
    std::vector<int> first(n);
    for (int i = 0; i < n; i++) {
        const ZELcoord *p = pointAt(i);
        const std::uint64_t h = coordinateHash(p, dim);
        const std::uint64_t tag = h & 0xFFFFFFFFull;
        first[i] = i;
        for (std::uint64_t slot = (h >> 32) & mask;; slot = (slot + 1) & mask) {
            const std::uint64_t entry = table[slot];
            if (entry == 0) {
                table[slot] = tag << 32 | static_cast<std::uint64_t>(i + 1);
                break;
            }
            if (entry >> 32 != tag) continue;
            const int j = static_cast<int>(entry & 0xFFFFFFFFull) - 1;
            if (std::memcmp(pointAt(j), p, rowBytes) == 0) {
                first[i] = j;
                break;
            }
        }
    }
    for (int i = 0; i < n; i++) {
        const ZELidx point = order != nullptr ? order[i] : i;
        if (first[i] == i)
            found.firsts.push_back(point);
        else
            found.copies.emplace_back(point, order != nullptr ? order[first[i]] : first[i]);
    }
    if (found.copies.empty()) found.firsts.clear();
    return found;
}

}  // namespace

Repeats findRepeats(const ZELpointArray pts, const ZELidx *order, int n, int dim) {
    // Copying answers only saves searches: without the memory for the
    // tables every point is searched, with the same answers.
    try {
        return repeatsOf(pts, order, n, dim);
    } catch (const std::bad_alloc &) {
        return Repeats();
    }
}

}  // namespace zel_repeats
