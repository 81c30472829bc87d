// Repeated points by hashing their coordinates' bits into an open-addressing
// table: one pass, one table probe per point in the usual case, so data
// without repeats pays little beside a search per point.

#include "search/repeated_points.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "geometry/coord_rows.h"
#include "work/part_runner.h"
#include "work/thread_start.h"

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

// True when two of the hashes hashAt(0) .. hashAt(n-1) have the same 32-bit
// tag: the quick test that data without repeats passes in one pass over a
// table of 4 bytes a slot, mask + 1 empty slots (mask + 1 = 2^tableBits(n)).
template <class HashAt>
bool anyTagRepeatsOf(HashAt hashAt, int n, std::uint32_t *table, std::uint64_t mask) {
    std::uint64_t hashes[kPrefetch];
    for (int i = 0; i < n && i < kPrefetch; i++) hashes[i] = hashAt(i);
    for (int i = 0; i < n; i++) {
        const std::uint64_t h = hashes[i % kPrefetch];
        if (i + kPrefetch < n) {
            const std::uint64_t ahead = hashAt(i + kPrefetch);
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

// Position i (hash h) in a table of first occurrences: a slot holds the
// hash's low 32 bits and the position plus 1 (0: empty), so that most
// probes are settled without reading a second point's coordinates. The
// earlier position j with i's coordinates (same(j)) when there is one, else
// i, entered.
template <class Same>
int firstOccurrence(std::uint64_t *table, std::uint64_t mask, std::uint64_t h, int i, Same same) {
    const std::uint64_t tag = h & 0xFFFFFFFFull;
    for (std::uint64_t slot = (h >> 32) & mask;; slot = (slot + 1) & mask) {
        const std::uint64_t entry = table[slot];
        if (entry == 0) {
            table[slot] = tag << 32 | static_cast<std::uint64_t>(i + 1);
            return i;
        }
        if (entry >> 32 != tag) continue;
        const int j = static_cast<int>(entry & 0xFFFFFFFFull) - 1;
        if (same(j)) return j;
    }
}

// The points to search and the copies, from first[i]: the position of the
// first point with position i's coordinates.
Repeats collect(const std::vector<int> &first, const ZELidx *order) {
    Repeats found;
    const int n = static_cast<int>(first.size());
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

Repeats repeatsOf(const zel_geom::PointView &pts, const ZELidx *order, int n, int dim) {
    Repeats found;
    if (n < 2) return found;
    auto pointAt = [&](int i) -> const ZELcoord * { return pts[order != nullptr ? order[i] : i]; };
    const int bits = tableBits(n);
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    {
        std::vector<std::uint32_t> tags(mask + 1, 0);
        if (!anyTagRepeatsOf([&](int i) { return coordinateHash(pointAt(i), dim); }, n, tags.data(), mask))
            return found;
    }

    const std::size_t rowBytes = static_cast<std::size_t>(dim) * sizeof(ZELcoord);
    // Only first occurrences are entered.
    std::vector<std::uint64_t> table(mask + 1, 0);
    // first[i]: the position of the first point with position i's coordinates.
    std::vector<int> first(n);
    for (int i = 0; i < n; i++) {
        const ZELcoord *p = pointAt(i);
        first[i] = firstOccurrence(table.data(), mask, coordinateHash(p, dim), i,
                                   [&](int j) { return std::memcmp(pointAt(j), p, rowBytes) == 0; });
    }
    return collect(first, order);
}

// On several threads the points are shared out by their hash's top bits
// into shards, each with tables of its own: points with the same
// coordinates have the same hash, so a shard holds every point of each of
// its coordinates, in the order given, and finds the same first point as
// the one table does.
const int kChunk = 8192;  // points hashed and sorted into shards as one part

// The shards' hash tables: one for each thread, each as large as the
// largest shard's, as slices of one block allocated on the calling
// thread; a part takes one while it runs. A table allocated on a worker
// thread comes from that thread's arena, and glibc keeps the top of a
// thread's arena once it is freed: on 15 threads over 10^7 points that
// left 2 MB a thread resident through the searches that follow. A slice
// is emptied by the thread that takes it, which so touches its pages
// first.
template <class Slot>
class TablePool {
public:
    TablePool(int tables, int largestShard) {
        const std::size_t each = std::size_t{1} << tableBits(largestShard);
        slots_.resize(static_cast<std::size_t>(tables) * each);
        free_.reserve(static_cast<std::size_t>(tables));
        for (std::size_t t = 0; t < static_cast<std::size_t>(tables); t++) free_.push_back(&slots_[t * each]);
    }

    // A table of empty slots for a shard of count points, held while the
    // lease lives: mask + 1 = 2^tableBits(count) slots.
    class Lease {
    public:
        Lease(TablePool &pool, int count) : pool_(pool) {
            {
                std::lock_guard<std::mutex> lock(pool.mutex_);
                table_ = pool.free_.back();
                pool.free_.pop_back();
            }
            const std::size_t size = std::size_t{1} << tableBits(count);
            std::fill_n(table_, size, Slot(0));
            mask_ = size - 1;
        }
        ~Lease() {
            std::lock_guard<std::mutex> lock(pool_.mutex_);
            pool_.free_.push_back(table_);
        }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        Slot *table() const { return table_; }
        std::uint64_t mask() const { return mask_; }

    private:
        TablePool &pool_;
        Slot *table_;
        std::uint64_t mask_;
    };

private:
    std::vector<Slot, zel_geom::UninitializedAllocator<Slot>> slots_;
    std::mutex mutex_;
    std::vector<Slot *> free_;
};

Repeats repeatsOnThreads(const zel_geom::PointView &pts, const ZELidx *order, int n, int dim, int threads) {
    auto pointAt = [&](int i) -> const ZELcoord * { return pts[order != nullptr ? order[i] : i]; };
    int shardBits = 0;
    while ((1 << shardBits) < 4 * threads && shardBits < 8) shardBits++;
    const int shards = 1 << shardBits;
    auto shardOf = [&](std::uint64_t h) { return static_cast<int>(h >> (64 - shardBits)); };
    const int chunks = (n + kChunk - 1) / kChunk;
    const std::size_t un = static_cast<std::size_t>(n);

    // The hashes, and how many of each chunk's points fall in each shard.
    std::vector<std::uint64_t> hashes(un);
    std::vector<int> place(static_cast<std::size_t>(chunks) * shards, 0);
    zel_work::runParts(chunks, threads, [&](int c) {
        int *count = &place[static_cast<std::size_t>(c) * shards];
        for (int i = c * kChunk; i < std::min(n, (c + 1) * kChunk); i++) {
            hashes[static_cast<std::size_t>(i)] = coordinateHash(pointAt(i), dim);
            count[shardOf(hashes[static_cast<std::size_t>(i)])]++;
        }
    });
    // Each shard's positions, in the order given: chunk by chunk.
    std::vector<int> shardStart(static_cast<std::size_t>(shards) + 1, 0);
    int at = 0;
    for (int s = 0; s < shards; s++) {
        shardStart[static_cast<std::size_t>(s)] = at;
        for (int c = 0; c < chunks; c++) {
            int &slot = place[static_cast<std::size_t>(c) * shards + s];
            const int count = slot;
            slot = at;
            at += count;
        }
    }
    shardStart[static_cast<std::size_t>(shards)] = at;
    std::vector<int> byShard(un);
    zel_work::runParts(chunks, threads, [&](int c) {
        int *next = &place[static_cast<std::size_t>(c) * shards];
        for (int i = c * kChunk; i < std::min(n, (c + 1) * kChunk); i++) byShard[static_cast<std::size_t>(next[shardOf(hashes[static_cast<std::size_t>(i)])]++)] = i;
    });
    auto shardPositions = [&](int s, const int *&from, int &count) {
        from = &byShard[static_cast<std::size_t>(shardStart[static_cast<std::size_t>(s)])];
        count = shardStart[static_cast<std::size_t>(s) + 1] - shardStart[static_cast<std::size_t>(s)];
    };
    int largestShard = 0;
    for (int s = 0; s < shards; s++) {
        const int *positions;
        int count;
        shardPositions(s, positions, count);
        largestShard = std::max(largestShard, count);
    }
    // runParts runs no more parts at once than this.
    const int tables = std::max(1, std::min(threads, shards));

    // The quick test of the tags, shard by shard.
    std::atomic<bool> tagRepeats(false);
    {
        TablePool<std::uint32_t> tags(tables, largestShard);
        zel_work::runParts(shards, threads, [&](int s) {
            const int *positions;
            int count;
            shardPositions(s, positions, count);
            if (tagRepeats.load(std::memory_order_relaxed)) return;
            auto hashAt = [&](int i) { return hashes[static_cast<std::size_t>(positions[i])]; };
            const TablePool<std::uint32_t>::Lease lease(tags, count);
            if (anyTagRepeatsOf(hashAt, count, lease.table(), lease.mask())) tagRepeats.store(true);
        });
    }
    if (!tagRepeats.load()) return Repeats();

    std::vector<int> first(un);
    const std::size_t rowBytes = static_cast<std::size_t>(dim) * sizeof(ZELcoord);
    TablePool<std::uint64_t> firsts(tables, largestShard);
    zel_work::runParts(shards, threads, [&](int s) {
        const int *positions;
        int count;
        shardPositions(s, positions, count);
        const TablePool<std::uint64_t>::Lease lease(firsts, count);
        for (int p = 0; p < count; p++) {
            const int i = positions[p];
            first[static_cast<std::size_t>(i)] =
                firstOccurrence(lease.table(), lease.mask(), hashes[static_cast<std::size_t>(i)], i,
                                [&](int j) { return std::memcmp(pointAt(j), pointAt(i), rowBytes) == 0; });
        }
    });
    return collect(first, order);
}

}  // namespace

Repeats findRepeats(const zel_geom::PointView &pts, const ZELidx *order, int n, int dim, int threads) {
    // Copying answers only saves searches: without the memory for the
    // tables every point is searched, with the same answers.
    try {
        const int on = n > kChunk ? zel_threads::resolveThreads(threads) : 1;
        return on > 1 ? repeatsOnThreads(pts, order, n, dim, on) : repeatsOf(pts, order, n, dim);
    } catch (const std::bad_alloc &) {
        return Repeats();
    }
}

}  // namespace zel_repeats
