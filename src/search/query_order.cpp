#include "search/query_order.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <typeinfo>
#include <utility>

#include "work/block_runner.h"

namespace zel_query {

namespace {

// The tree's nodes as the descent needs them, one small record each in an
// array: millions of descents then read no node object and ask no node its
// kind. An empty side is replaced by its sibling when the array is made,
// so the descent never meets one.
class DescentTree {
public:
    explicit DescentTree(const ZELkd_tree &tree) : indices_(tree.indices) {
        if (tree.root != nullptr) add(tree.root);
    }

    // Where q falls in the tree: the position in the tree's index array of
    // the bucket of the leaf whose cell holds it. Node kinds from outside
    // the library end the descent there (their queries then share one key).
    std::size_t leafPosition(const ZELcoord *q) const {
        if (steps_.empty()) return 0;
        const Step *step = &steps_[0];
        for (;;) {
            if (step->kind >= 0) {
                step = &steps_[q[step->kind] < step->cutVal ? step->low : step->high];
            } else if (step->kind == kLeaf) {
                return step->position;
            } else {
                const ZELbd_shrink *shrink = shrinks_[static_cast<std::size_t>(kShrink - step->kind)];
                bool inside = true;
                for (int i = 0; i < shrink->boundCount && inside; i++) inside = !shrink->bounds[i].excludes(q);
                step = &steps_[inside ? step->low : step->high];
            }
        }
    }

private:
    // kind: a split's cut dimension (low, high: where each side's descent
    // goes on), kLeaf (position), or kShrink - i for shrinks_[i] (low: the
    // inside's step, high: the outside's).
    struct Step {
        ZELcoord cutVal;
        std::size_t position;
        int kind;
        std::uint32_t low, high;
    };
    static const int kLeaf = -1;
    static const int kShrink = -2;

    // Records node and everything below it, in pre-order, with an explicit
    // stack (trees of coincident points run deep). A side whose node is
    // the shared empty leaf descends into its sibling, which lies next to
    // it: both links then name the sibling's one record. With both sides
    // empty the descent stops at the empty leaf, key 0.
    void add(const ZELkd_node *top) {
        enum Link { kNone, kLow, kHigh, kBoth };
        struct Pending {
            const ZELkd_node *node;
            std::size_t step;  // the step waiting for its link
            Link link;
        };
        std::vector<Pending> pending{{top, 0, kNone}};
        while (!pending.empty()) {
            const Pending p = pending.back();
            pending.pop_back();
            const std::uint32_t at = static_cast<std::uint32_t>(steps_.size());
            if (p.link == kLow || p.link == kBoth) steps_[p.step].low = at;
            if (p.link == kHigh || p.link == kBoth) steps_[p.step].high = at;
            Step step{0, 0, kLeaf, 0, 0};
            const ZELkd_node *lowNode = nullptr, *highNode = nullptr;
            const std::type_info &kind = typeid(*p.node);
            if (&kind == &typeid(ZELkd_split)) {
                const ZELkd_split *split = static_cast<const ZELkd_split *>(p.node);
                step.kind = split->cutDim;
                step.cutVal = split->cutVal;
                lowNode = split->lowChild;
                highNode = split->highChild;
            } else if (&kind == &typeid(ZELbd_shrink)) {
                const ZELbd_shrink *shrink = static_cast<const ZELbd_shrink *>(p.node);
                step.kind = kShrink - static_cast<int>(shrinks_.size());
                shrinks_.push_back(shrink);
                lowNode = shrink->inChild;
                highNode = shrink->outChild;
            } else if (&kind == &typeid(ZELkd_leaf) && p.node != KD_TRIVIAL) {
                step.position = static_cast<std::size_t>(static_cast<const ZELkd_leaf *>(p.node)->bucket - indices_);
            }
            steps_.push_back(step);
            if (lowNode == nullptr) continue;
            if (lowNode == KD_TRIVIAL) {
                pending.push_back({highNode, at, kBoth});
            } else if (highNode == KD_TRIVIAL) {
                pending.push_back({lowNode, at, kBoth});
            } else {
                pending.push_back({highNode, at, kHigh});
                pending.push_back({lowNode, at, kLow});
            }
        }
    }

    const ZELidx *indices_;
    std::vector<Step> steps_;
    std::vector<const ZELbd_shrink *> shrinks_;
};

// Finds the keys of a block of queries (block_runner.h's worker).
class KeyWorker {
public:
    KeyWorker(const DescentTree &descent, ZELpointArray queries, std::vector<std::size_t> &keys)
        : descent_(descent), queries_(queries), keys_(keys) {}
    int answer(int query, int) {
        keys_[static_cast<std::size_t>(query)] = descent_.leafPosition(queries_[query]);
        return 0;
    }
    void endBlock() {}

private:
    const DescentTree &descent_;
    ZELpointArray queries_;
    std::vector<std::size_t> &keys_;
};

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
        std::vector<int> start(bound + 1, 0);
        for (std::size_t key : keys) start[key + 1]++;
        for (std::size_t key = 0; key < bound; key++) start[key + 1] += start[key];
        for (int i = 0; i < nq; i++) order[static_cast<std::size_t>(start[keys[static_cast<std::size_t>(i)]]++)] = i;
    } else {
        for (int i = 0; i < nq; i++) order[static_cast<std::size_t>(i)] = i;
        std::stable_sort(order.begin(), order.end(), [&](ZELidx a, ZELidx b) {
            return keys[static_cast<std::size_t>(a)] < keys[static_cast<std::size_t>(b)];
        });
    }
    return true;
}

}  // namespace zel_query
