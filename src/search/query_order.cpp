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
    // The records of a large tree are made on up to `threads` threads: the
    // top of the tree here, the subtrees below it on the threads, each into
    // records of its own, then moved into place.
    DescentTree(const ZELkd_tree &tree, int threads) : indices_(tree.indices) {
        if (tree.root == nullptr) return;
        const int on = zel_threads::resolveThreads(threads);
        if (on < 2 || tree.pointCount < kSharedFrom) {
            record(tree.root, steps_, shrinks_);
            return;
        }
        int depth = 0;
        while ((1 << depth) < 8 * on && depth < 12) depth++;
        std::vector<const ZELkd_node *> below;
        walkTop(tree.root, depth, [&](const ZELkd_node *node) { below.push_back(node); },
                [](const Step &, const ZELkd_node *) {});
        std::vector<Records> parts(below.size());
        zel_work::runParts(static_cast<int>(below.size()), on, [&](int i) {
            Records &part = parts[static_cast<std::size_t>(i)];
            record(below[static_cast<std::size_t>(i)], part.steps, part.shrinks);
        });
        // The top has a record fewer than it has subtrees below it.
        std::size_t steps = below.size(), shrinks = below.size();
        for (const Records &part : parts) {
            steps += part.steps.size();
            shrinks += part.shrinks.size();
        }
        steps_.reserve(steps);
        shrinks_.reserve(shrinks);
        // The top's records in place, each subtree's room left for it, then
        // the subtrees moved into their room on the threads.
        std::vector<Place> places(parts.size());
        std::size_t next = 0;
        walkTop(
            tree.root, depth,
            [&](const ZELkd_node *) {
                const Records &part = parts[next];
                places[next++] = Place{steps_.size(), shrinks_.size()};
                steps_.resize(steps_.size() + part.steps.size());
                shrinks_.resize(shrinks_.size() + part.shrinks.size());
            },
            [&](const Step &step, const ZELkd_node *node) {
                if (step.kind <= kShrink) shrinks_.push_back(static_cast<const ZELbd_shrink *>(node));
                steps_.push_back(step);
            });
        zel_work::runParts(static_cast<int>(parts.size()), on,
                           [&](int i) { moveInto(parts[static_cast<std::size_t>(i)], places[static_cast<std::size_t>(i)]); });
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
    // Trees of fewer points are recorded on one thread.
    static const int kSharedFrom = 1 << 17;

    struct Records {
        std::vector<Step> steps;
        std::vector<const ZELbd_shrink *> shrinks;
    };

    // The record of node, going down the one-sided nodes below it to the
    // first that sends queries both ways; low and high are that node's
    // sides, both null for a leaf record.
    Step recordOf(const ZELkd_node *&node, const ZELkd_node *&lowNode, const ZELkd_node *&highNode,
                  int shrinksBefore) const {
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
                step.kind = kShrink - shrinksBefore;
            } else {
                step.kind = kLeaf;
                step.cut.position =
                    &kind == &typeid(ZELkd_leaf) && node != KD_TRIVIAL
                        ? static_cast<std::uint64_t>(static_cast<const ZELkd_leaf *>(node)->bucket - indices_)
                        : 0;
            }
            if (lowNode == nullptr) return step;
            if (lowNode == KD_TRIVIAL && highNode == KD_TRIVIAL) {
                step.kind = kLeaf;
                step.cut.position = 0;
                lowNode = highNode = nullptr;
                return step;
            }
            if (lowNode == KD_TRIVIAL) {
                node = highNode;
            } else if (highNode == KD_TRIVIAL) {
                node = lowNode;
            } else {
                return step;
            }
        }
    }

    // The top `depth` levels of records below node, in pre-order: each
    // record of the top to emit(step, node), each subtree below them (and
    // each leaf record within them) to below(subtree), in place of its
    // records. The high links of the records emitted are set from the
    // size of steps_ when their high side begins.
    template <class Below, class Emit>
    void walkTop(const ZELkd_node *node, int depth, Below below, Emit emit) {
        const ZELkd_node *start = node, *lowNode, *highNode;
        if (depth == 0) {
            below(start);
            return;
        }
        const Step step = recordOf(node, lowNode, highNode, static_cast<int>(shrinks_.size()));
        if (lowNode == nullptr) {
            below(start);
            return;
        }
        const std::size_t at = steps_.size();
        emit(step, node);
        walkTop(lowNode, depth - 1, below, emit);
        if (steps_.size() > at) steps_[at].high = static_cast<std::uint32_t>(steps_.size());
        walkTop(highNode, depth - 1, below, emit);
    }

    // Where a subtree's records and shrinks go among the whole tree's.
    struct Place {
        std::size_t step, shrink;
    };

    // A subtree's records into their place, their links and shrink numbers
    // moved on by what is before them.
    void moveInto(const Records &part, const Place &place) {
        const std::uint32_t offset = static_cast<std::uint32_t>(place.step);
        const int shrinkOffset = static_cast<int>(place.shrink);
        Step *to = steps_.data() + place.step;
        for (Step step : part.steps) {
            if (step.kind != kLeaf) step.high += offset;
            if (step.kind <= kShrink) step.kind -= shrinkOffset;
            *to++ = step;
        }
        std::copy(part.shrinks.begin(), part.shrinks.end(), shrinks_.begin() + static_cast<std::ptrdiff_t>(place.shrink));
    }

    // Records top and everything below it into steps and shrinks, links
    // and shrink numbers counted from their start, with an explicit stack
    // (trees of coincident points run deep). With both sides empty the
    // descent stops at the empty leaf, key 0.
    void record(const ZELkd_node *top, std::vector<Step> &steps, std::vector<const ZELbd_shrink *> &shrinks) const {
        struct Pending {
            const ZELkd_node *node;
            std::size_t linkFrom;  // the record whose high link this node is, or kNoLink
        };
        const std::size_t kNoLink = ~std::size_t(0);
        std::vector<Pending> pending{{top, kNoLink}};
        while (!pending.empty()) {
            Pending p = pending.back();
            pending.pop_back();
            const ZELkd_node *node = p.node, *lowNode, *highNode;
            const Step step = recordOf(node, lowNode, highNode, static_cast<int>(shrinks.size()));
            const std::uint32_t at = static_cast<std::uint32_t>(steps.size());
            if (p.linkFrom != kNoLink) steps[p.linkFrom].high = at;
            if (step.kind <= kShrink) shrinks.push_back(static_cast<const ZELbd_shrink *>(node));
            steps.push_back(step);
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
    const DescentTree descent(tree, threads);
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
