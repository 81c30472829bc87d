#include "search/query_order.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <typeinfo>
#include <utility>

#include "work/block_runner.h"
#include "work/part_runner.h"
#include "work/thread_start.h"

namespace zel_query {

namespace {

// The tree's nodes as the descent needs them, one record of 16 bytes each
// in an array, in pre-order: millions of descents then read no node object
// and ask no node its kind. A node with an empty side sends every query to
// its other side, so it gets no record: its other side's stands in its
// place, and the descent never meets an empty side.
class DescentTree {
public:
    explicit DescentTree(const ZELkd_tree &tree) : indices_(tree.indices) {
        if (tree.root != nullptr) add(tree.root);
    }

    // Where each of the queries q[0] .. q[count-1] (count <= kGroup) falls
    // in the tree: the position in the tree's index array of the bucket of
    // the leaf whose cell holds it. Node kinds from outside the library end
    // the descent there (their queries then share one key). The queries
    // descend side by side, one level at a time, each step's record asked
    // for before the others' steps are taken: a large tree's records come
    // from memory, and the waits then overlap.
    void leafPositions(const ZELcoord *const *q, int count, std::size_t *keys) const {
        std::uint32_t at[kGroup];
        for (int g = 0; g < count; g++) at[g] = 0;
        if (steps_.empty()) {
            for (int g = 0; g < count; g++) keys[g] = 0;
            return;
        }
        for (int left = count; left > 0;) {
            left = 0;
            for (int g = 0; g < count; g++) {
                if (at[g] == kDone) continue;
                const Step &step = steps_[at[g]];
                std::uint32_t next;
                if (step.kind >= 0) {
                    next = q[g][step.kind] < step.cut.value ? at[g] + 1 : step.high;
                } else if (step.kind == kLeaf) {
                    keys[g] = static_cast<std::size_t>(step.cut.position);
                    at[g] = kDone;
                    continue;
                } else {
                    const ZELbd_shrink *shrink = shrinks_[static_cast<std::size_t>(kShrink - step.kind)];
                    bool inside = true;
                    for (int i = 0; i < shrink->boundCount && inside; i++) inside = !shrink->bounds[i].excludes(q[g]);
                    next = inside ? at[g] + 1 : step.high;
                }
                __builtin_prefetch(&steps_[next]);
                at[g] = next;
                left++;
            }
        }
    }

    static const int kGroup = 8;

private:
    // kind: a split's cut dimension (cut.value; the low side's record is
    // the next one, the high side's at high), kLeaf (cut.position), or
    // kShrink - i for shrinks_[i] (the inside's record next, the
    // outside's at high).
    struct Step {
        union {
            ZELcoord value;
            std::uint64_t position;
        } cut;
        std::int32_t kind;
        std::uint32_t high;
    };
    static const int kLeaf = -1;
    static const int kShrink = -2;
    static const std::uint32_t kDone = 0xffffffffu;

    // Records top and everything below it with an explicit stack (trees of
    // coincident points run deep). With both sides empty the descent stops
    // at the empty leaf, key 0.
    void add(const ZELkd_node *top) {
        struct Pending {
            const ZELkd_node *node;
            std::size_t linkFrom;  // the record whose high link this node is, or kNoLink
        };
        const std::size_t kNoLink = ~std::size_t(0);
        std::vector<Pending> pending{{top, kNoLink}};
        while (!pending.empty()) {
            Pending p = pending.back();
            pending.pop_back();
            // Down the one-sided nodes to the first that sends queries both ways.
            const ZELkd_node *node = p.node;
            const ZELkd_node *lowNode = nullptr, *highNode = nullptr;
            Step step{};
            step.kind = kLeaf;
            for (;;) {
                lowNode = highNode = nullptr;
                const std::type_info &kind = typeid(*node);
                if (&kind == &typeid(ZELkd_split)) {
                    const ZELkd_split *split = static_cast<const ZELkd_split *>(node);
                    lowNode = split->lowChild;
                    highNode = split->highChild;
                    step.kind = split->cutDim;
                    step.cut.value = split->cutVal;
                } else if (&kind == &typeid(ZELbd_shrink)) {
                    const ZELbd_shrink *shrink = static_cast<const ZELbd_shrink *>(node);
                    lowNode = shrink->inChild;
                    highNode = shrink->outChild;
                    step.kind = kShrink - static_cast<int>(shrinks_.size());
                } else {
                    step.kind = kLeaf;
                    step.cut.position =
                        &kind == &typeid(ZELkd_leaf) && node != KD_TRIVIAL
                            ? static_cast<std::uint64_t>(static_cast<const ZELkd_leaf *>(node)->bucket - indices_)
                            : 0;
                }
                if (lowNode == nullptr) break;
                if (lowNode == KD_TRIVIAL && highNode == KD_TRIVIAL) {
                    step.kind = kLeaf;
                    step.cut.position = 0;
                    lowNode = nullptr;
                    break;
                }
                if (lowNode == KD_TRIVIAL) {
                    node = highNode;
                } else if (highNode == KD_TRIVIAL) {
                    node = lowNode;
                } else {
                    break;
                }
            }
            const std::uint32_t at = static_cast<std::uint32_t>(steps_.size());
            if (p.linkFrom != kNoLink) steps_[p.linkFrom].high = at;
            if (step.kind <= kShrink) shrinks_.push_back(static_cast<const ZELbd_shrink *>(node));
            steps_.push_back(step);
            if (lowNode == nullptr) continue;
            pending.push_back({highNode, at});
            pending.push_back({lowNode, kNoLink});
        }
    }

    const ZELidx *indices_;
    std::vector<Step> steps_;
    std::vector<const ZELbd_shrink *> shrinks_;
};

// Finds the keys of a block of queries (block_runner.h's worker), a group
// of DescentTree::kGroup at a time.
class KeyWorker {
public:
    KeyWorker(const DescentTree &descent, ZELpointArray queries, std::vector<std::size_t> &keys)
        : descent_(descent), queries_(queries), keys_(keys) {}
    int answer(int query, int) {
        if (held_ == 0) first_ = query;
        held_++;
        if (held_ == DescentTree::kGroup) endBlock();
        return 0;
    }
    void endBlock() {
        if (held_ == 0) return;
        descent_.leafPositions(queries_ + first_, held_, &keys_[static_cast<std::size_t>(first_)]);
        held_ = 0;
    }

private:
    const DescentTree &descent_;
    ZELpointArray queries_;
    std::vector<std::size_t> &keys_;
    int first_ = 0;
    int held_ = 0;
};

// The queries 0 .. n-1 into order by their keys, each below bound, equal
// keys in query order. On several threads the keys are first cut into
// ranges of keys: each chunk of queries counts its own per range, and
// puts its queries in their range's run in query order; then each range
// is sorted by a counting sort of its own. The ranges follow each other
// in key order and each keeps query order among equal keys, so the order
// is the one thread's.
void countingSort(const std::vector<std::size_t> &keys, std::size_t bound, int threads, std::vector<ZELidx> &order) {
    const int n = static_cast<int>(keys.size());
    const int kChunk = 1 << 14;
    const int chunks = (n + kChunk - 1) / kChunk;
    const int on = chunks > 1 ? std::min(zel_threads::resolveThreads(threads), chunks) : 1;
    auto sortRun = [&](const ZELidx *ids, int count, std::size_t lowKey, std::size_t highKey, ZELidx *out) {
        std::vector<int> start(highKey - lowKey + 1, 0);
        for (int i = 0; i < count; i++) start[keys[static_cast<std::size_t>(ids[i])] - lowKey + 1]++;
        for (std::size_t key = 0; key + 1 < start.size(); key++) start[key + 1] += start[key];
        for (int i = 0; i < count; i++) out[start[keys[static_cast<std::size_t>(ids[i])] - lowKey]++] = ids[i];
    };
    if (on < 2) {
        std::vector<ZELidx> all(static_cast<std::size_t>(n));
        for (int i = 0; i < n; i++) all[static_cast<std::size_t>(i)] = i;
        sortRun(all.data(), n, 0, bound, order.data());
        return;
    }
    const int ranges = 4 * on;
    auto rangeOf = [&](std::size_t key) {
        return static_cast<int>(static_cast<unsigned long long>(key) * ranges / bound);
    };
    // The smallest key of range r.
    auto lowKeyOf = [&](int r) {
        return static_cast<std::size_t>((static_cast<unsigned long long>(r) * bound + ranges - 1) / ranges);
    };
    std::vector<int> at(static_cast<std::size_t>(chunks) * ranges, 0);
    auto eachQuery = [&](int chunk, auto step) {
        for (int i = chunk * kChunk; i < std::min(n, (chunk + 1) * kChunk); i++) step(i);
    };
    zel_work::runParts(chunks, on, [&](int c) {
        int *count = &at[static_cast<std::size_t>(c) * ranges];
        eachQuery(c, [&](int i) { count[rangeOf(keys[static_cast<std::size_t>(i)])]++; });
    });
    std::vector<int> rangeStart(static_cast<std::size_t>(ranges) + 1, 0);
    int placed = 0;
    for (int r = 0; r < ranges; r++) {
        rangeStart[static_cast<std::size_t>(r)] = placed;
        for (int c = 0; c < chunks; c++) {
            int &slot = at[static_cast<std::size_t>(c) * ranges + r];
            const int count = slot;
            slot = placed;
            placed += count;
        }
    }
    rangeStart[static_cast<std::size_t>(ranges)] = placed;
    std::vector<ZELidx> byRange(static_cast<std::size_t>(n));
    zel_work::runParts(chunks, on, [&](int c) {
        int *next = &at[static_cast<std::size_t>(c) * ranges];
        eachQuery(c, [&](int i) { byRange[static_cast<std::size_t>(next[rangeOf(keys[static_cast<std::size_t>(i)])]++)] = i; });
    });
    zel_work::runParts(ranges, on, [&](int r) {
        const int from = rangeStart[static_cast<std::size_t>(r)];
        const int count = rangeStart[static_cast<std::size_t>(r) + 1] - from;
        const std::size_t highKey = r + 1 < ranges ? lowKeyOf(r + 1) : bound;
        sortRun(&byRange[static_cast<std::size_t>(from)], count, lowKeyOf(r), highKey, &order[static_cast<std::size_t>(from)]);
    });
}

}  // namespace

bool answerOrder(const ZELkd_tree &tree, ZELpointArray queries, int nq, int threads, zel_work::InterruptPacer &pacer,
                 std::vector<ZELidx> &order) {
    // The calling thread may take none of the blocks when the others are
    // quick: it answers the pacer for the first query itself, so that a
    // stop already asked for lands before any work.
    if (pacer.worked(0)) return false;
    const DescentTree descent(tree);
    std::vector<std::size_t> keys(static_cast<std::size_t>(nq));
    if (!zel_work::runBlocks(nq, threads, pacer, [&] { return KeyWorker(descent, queries, keys); }, false))
        return false;
    order.resize(static_cast<std::size_t>(nq));
    // The keys of the library's own trees are positions in the index
    // array: a counting sort, which keeps query order among equal keys.
    const std::size_t bound = static_cast<std::size_t>(std::max(tree.pointCount, 0)) + 1;
    if (std::all_of(keys.begin(), keys.end(), [&](std::size_t key) { return key < bound; })) {
        countingSort(keys, bound, threads, order);
    } else {
        for (int i = 0; i < nq; i++) order[static_cast<std::size_t>(i)] = i;
        std::stable_sort(order.begin(), order.end(), [&](ZELidx a, ZELidx b) {
            return keys[static_cast<std::size_t>(a)] < keys[static_cast<std::size_t>(b)];
        });
    }
    return true;
}

}  // namespace zel_query
