#include "search/query_order.h"

#include <algorithm>
#include <cstddef>
#include <typeinfo>
#include <utility>

namespace zel_query {

namespace {

// Where q falls in the tree: the position in the tree's index array of the
// bucket of the leaf whose cell holds it. An empty side is passed over for
// its sibling, which lies next to it. Node kinds from outside the library
// end the descent there (their queries then share one key).
std::size_t leafPosition(const ZELkd_tree &tree, const ZELcoord *q) {
    const ZELkd_node *node = tree.root;
    for (;;) {
        const std::type_info &kind = typeid(*node);
        if (&kind == &typeid(ZELkd_split)) {
            const ZELkd_split *split = static_cast<const ZELkd_split *>(node);
            const bool low = q[split->cutDim] < split->cutVal;
            const ZELkd_node *near = low ? split->lowChild : split->highChild;
            node = near != KD_TRIVIAL ? near : (low ? split->highChild : split->lowChild);
        } else if (&kind == &typeid(ZELbd_shrink)) {
            const ZELbd_shrink *shrink = static_cast<const ZELbd_shrink *>(node);
            bool inside = true;
            for (int i = 0; i < shrink->boundCount && inside; i++) inside = !shrink->bounds[i].excludes(q);
            const ZELkd_node *near = inside ? shrink->inChild : shrink->outChild;
            node = near != KD_TRIVIAL ? near : (inside ? shrink->outChild : shrink->inChild);
        } else if (&kind == &typeid(ZELkd_leaf) && node != KD_TRIVIAL) {
            return static_cast<std::size_t>(static_cast<const ZELkd_leaf *>(node)->bucket - tree.indices);
        } else {
            return 0;
        }
    }
}

}  // namespace

bool answerOrder(const ZELkd_tree &tree, ZELpointArray queries, int nq, zel_work::InterruptPacer &pacer,
                 std::vector<ZELidx> &order) {
    std::vector<std::pair<std::size_t, int>> keyed(nq);
    for (int i = 0; i < nq; i++) {
        keyed[i] = {tree.root != nullptr ? leafPosition(tree, queries[i]) : 0, i};
        if (pacer.worked(0)) return false;
    }
    std::sort(keyed.begin(), keyed.end());
    order.resize(nq);
    for (int i = 0; i < nq; i++) order[i] = keyed[i].second;
    return true;
}

}  // namespace zel_query
