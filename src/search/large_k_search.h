// Internal to the library: the standard search for large k. The sorted
// candidate list inserts in time linear in k, which at k in the thousands
// is most of a search; this list is a binary max-heap instead, keyed on the
// squared distance and then on the order of insertion, and sorted once when
// the search is done. Among equal distances the sorted list keeps the one
// inserted first ahead, and a full list drops its last entry: in both lists
// that is the largest (distance, insertion) pair, so the heap holds the
// same pairs at every moment, its bound (the largest kept distance) is the
// same, and the search takes the same path, visits the same points and
// ends with the same answer in the same order. A NaN distance (from NaN
// coordinates) orders nothing in either list, so a search that meets one
// says so and its caller answers that query with the sorted list.

#ifndef VELTHARIX_LARGE_K_SEARCH_H
#define VELTHARIX_LARGE_K_SEARCH_H

#include <vector>

#include "veltharix.h"

namespace zel_largek {

// From this k on the drivers search with the heap. Measured on uniform 3-D
// points (n = 10^5): up to k = 256 the two lists are within the noise of
// each other, at 512 the heap is about 1.25 times as fast, at 1024 about
// 1.4 times, at 5000 (n = 10^4) five times.
const int kLargeK = 512;

class HeapKList {
public:
    explicit HeapKList(int k) : capacity(k), count(0), heap_(static_cast<std::size_t>(k)) {}

    void clear() {
        count = 0;
        inserted_ = 0;
        sawNaN = false;
    }
    ZELdist bound(ZELdist cap) const { return count == capacity ? heap_[0].key : cap; }
    void insert(ZELdist key, ZELidx info) {
        if (key != key) sawNaN = true;
        const Entry e{key, info, inserted_++};
        if (count < capacity) {
            siftUp(count++, e);
        } else if (key < heap_[0].key) {
            siftDown(e);
        }
    }
    // Sorts the kept pairs ascending and writes them as the sorted list's
    // keyAt/infoAt would, unfilled slots holding `unfilled` and NO_INDEX.
    void writeSorted(int k, ZELidxArray nnIdx, ZELdistArray dd, ZELdist unfilled);

    const int capacity;
    int count;
    bool sawNaN = false;

private:
    struct Entry {
        ZELdist key;
        ZELidx info;
        unsigned seq;  // insertion number: the order among equal keys
    };
    // Written without short circuits: the heap's comparisons are as good as
    // random, and the branches they would take are the costly part.
    static bool before(const Entry &a, const Entry &b) {
        return (a.key < b.key) | ((a.key == b.key) & (a.seq < b.seq));
    }
    void siftUp(int hole, const Entry &e) {
        while (hole > 0) {
            const int parent = (hole - 1) / 2;
            if (!before(heap_[parent], e)) break;
            heap_[hole] = heap_[parent];
            hole = parent;
        }
        heap_[hole] = e;
    }
    // Replaces the top by e, which is below it.
    void siftDown(const Entry &e) {
        int hole = 0;
        for (;;) {
            int child = 2 * hole + 1;
            if (child >= count) break;
            if (child + 1 < count) child += before(heap_[child], heap_[child + 1]);
            if (!before(e, heap_[child])) break;
            heap_[hole] = heap_[child];
            hole = child;
        }
        heap_[hole] = e;
    }

    std::vector<Entry> heap_;
    unsigned inserted_ = 0;
};

inline ZELdist kthBound(const HeapKList &list, ZELdist cap) { return list.bound(cap); }

// True when every node of the tree is a leaf, split or shrinking node of the
// library's own (a node class from elsewhere may have steps of its own,
// which only the virtual search calls).
bool searchable(const ZELkd_tree &tree);

// What tree.zelkSearch(ctx, q, k, nnIdx, dd, eps) gives for a context with
// the same options, in the metric of the policy m, visit count included;
// heap has capacity k and takes ctx.pointMK's place. False (results
// unusable) when a NaN distance was met. Needs searchable(tree), a
// non-empty tree and 1 <= k <= its pointCount.
template <class Metric>
bool search(const ZELkd_tree &tree, ZELkdSearchContext &ctx, HeapKList &heap, ZELpoint q, int k, ZELidxArray nnIdx,
            ZELdistArray dd, double eps, const Metric &m);

}  // namespace zel_largek

#endif
