// Private to construction: orderedPlaneSplit's partition with its passes
// shared out on a team of threads, for the few cells at the top of a large
// tree, which every thread of a build would otherwise wait for.
//
// The permutation is the one-thread partition's: both of its passes swap
// the j-th out-of-place entry of a lower part with the j-th out-of-place
// entry of the upper part counted from the end (see ordered_split.h).
// Each chunk of the lower part knows the ranks of its out-of-place
// entries from the counts of the chunks before it, finds where the upper
// entry of its first rank lies while nothing moves yet, and then swaps its
// pairs; the pairs are disjoint, and so are the stretches of the upper part
// the chunks walk. The extents are minima and maxima over each side, the
// same values in any order on a run free of NaN and -0.0.

#ifndef VELTHARIX_SHARED_SPLIT_H
#define VELTHARIX_SHARED_SPLIT_H

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "kdtree/ordered_split.h"
#include "work/team.h"

namespace zel_build {

// Cells of fewer points are partitioned on one thread: their passes take
// less time than starting the threads.
const int kSharedSplitFrom = 1 << 17;
// Entries per chunk of a shared pass.
const int kSharedSplitChunk = 1 << 14;

// One pairing pass over entries [lo, hi) of a run: the entries that go low
// (goesLow of coordinate d) to [lo, lo + lowCount), lowCount being how many
// there are. The team's threads share one object; set() is for one of them
// in a pass of its own, swap() for all of them.
template <int Dim, class GoesLow>
class SharedPairSwap {
public:
    SharedPairSwap(const zel_geom::CompactRun &run, int n, int d, GoesLow goesLow, int chunk)
        : run_(run), d_(d), goesLow_(goesLow), chunk_(chunk) {
        const std::size_t most = static_cast<std::size_t>(n / chunk) + 2;
        lowerRank_.resize(most + 1);
        upperRank_.resize(most + 1);
        partnerFrom_.resize(most);
    }

    void set(int lo, int hi, int lowCount) {
        lo_ = lo;
        hi_ = hi;
        split_ = lo + lowCount;
        lowerChunks_ = (split_ - lo + chunk_ - 1) / chunk_;
        upperChunks_ = (hi - split_ + chunk_ - 1) / chunk_;
    }

    void swap(zel_work::TeamMember &m) {
        m.pass(lowerChunks_ + upperChunks_, [&](int part) {
            int count = 0;
            if (part < lowerChunks_) {
                for (int i = lo_ + part * chunk_; i < lowerEnd(part); i++) count += !low(i);
                lowerRank_[static_cast<std::size_t>(part) + 1] = count;
            } else {
                const int u = part - lowerChunks_;
                for (int i = upperStart(u); i < hi_ - u * chunk_; i++) count += low(i);
                upperRank_[static_cast<std::size_t>(u) + 1] = count;
            }
        });
        m.pass(1, [&](int) {
            lowerRank_[0] = upperRank_[0] = 0;
            for (int c = 0; c < lowerChunks_; c++) lowerRank_[c + 1] += lowerRank_[c];
            for (int u = 0; u < upperChunks_; u++) upperRank_[u + 1] += upperRank_[u];
        });
        // Where each lower chunk's first partner lies, found before any swap.
        m.pass(lowerChunks_, [&](int c) {
            const int rank = lowerRank_[static_cast<std::size_t>(c)];
            if (rank == lowerRank_[static_cast<std::size_t>(c) + 1]) return;
            const auto ranks = upperRank_.begin();
            const int u = static_cast<int>(std::upper_bound(ranks, ranks + upperChunks_ + 1, rank) - ranks) - 1;
            int skip = rank - upperRank_[static_cast<std::size_t>(u)];
            int j = hi_ - u * chunk_ - 1;
            for (;; j--) {
                if (!low(j)) continue;
                if (skip == 0) break;
                skip--;
            }
            partnerFrom_[static_cast<std::size_t>(c)] = j;
        });
        m.pass(lowerChunks_, [&](int c) {
            if (lowerRank_[static_cast<std::size_t>(c)] == lowerRank_[static_cast<std::size_t>(c) + 1]) return;
            int j = partnerFrom_[static_cast<std::size_t>(c)];
            for (int i = lo_ + c * chunk_; i < lowerEnd(c); i++) {
                if (low(i)) continue;
                while (!low(j)) j--;
                swapRows<Dim>(run_, i, j);
                j--;
            }
        });
    }

private:
    bool low(int i) const { return goesLow_(run_.rows[static_cast<std::ptrdiff_t>(i) * Dim + d_]); }
    // Lower chunks count from lo upwards, upper chunks from hi downwards.
    int lowerEnd(int c) const { return std::min(split_, lo_ + (c + 1) * chunk_); }
    int upperStart(int u) const { return std::max(split_, hi_ - (u + 1) * chunk_); }

    const zel_geom::CompactRun &run_;
    const int d_;
    const GoesLow goesLow_;
    const int chunk_;
    int lo_ = 0, hi_ = 0, split_ = 0, lowerChunks_ = 0, upperChunks_ = 0;
    std::vector<int> lowerRank_, upperRank_, partnerFrom_;
};

// orderedPlaneSplit on up to `threads` threads, with the same results.
template <int Dim>
void sharedPlaneSplit(const zel_geom::CompactRun &run, int n, int d, ZELcoord cutVal, int &belowCount,
                      int &notAboveCount, ZELcoord (&belowLow)[Dim], ZELcoord (&belowHigh)[Dim],
                      ZELcoord (&aboveLow)[Dim], ZELcoord (&aboveHigh)[Dim], int threads,
                      int chunk = kSharedSplitChunk) {
    const ZELcoord *rows = run.rows;
    const int chunks = (n + chunk - 1) / chunk;
    auto chunkEnd = [&](int c) { return std::min(n, (c + 1) * chunk); };
    auto below = [cutVal](ZELcoord v) { return v < cutVal; };
    auto notAbove = [cutVal](ZELcoord v) { return v <= cutVal; };
    SharedPairSwap<Dim, decltype(below)> first(run, n, d, below, chunk);
    SharedPairSwap<Dim, decltype(notAbove)> second(run, n, d, notAbove, chunk);

    // Each chunk's counts, then its extents on the side its entries lie on
    // once swapped (a chunk across the boundary has entries of both).
    struct Chunk {
        int below, onCut;
        ZELcoord belowLow[Dim], belowHigh[Dim], aboveLow[Dim], aboveHigh[Dim];
    };
    std::vector<Chunk> each(static_cast<std::size_t>(chunks));
    int belowAll = 0, onCutAll = 0;
    const ZELcoord inf = std::numeric_limits<ZELcoord>::infinity();
    zel_work::Team::run(threads, [&](zel_work::TeamMember &m) {
        m.pass(chunks, [&](int c) {
            int b = 0, o = 0;
            for (int i = c * chunk; i < chunkEnd(c); i++) {
                const ZELcoord v = rows[static_cast<std::ptrdiff_t>(i) * Dim + d];
                b += v < cutVal;
                o += v == cutVal;
            }
            each[static_cast<std::size_t>(c)].below = b;
            each[static_cast<std::size_t>(c)].onCut = o;
        });
        m.pass(1, [&](int) {
            for (const Chunk &c : each) {
                belowAll += c.below;
                onCutAll += c.onCut;
            }
            first.set(0, n, belowAll);
            second.set(belowAll, n, onCutAll);
        });
        first.swap(m);
        m.pass(chunks, [&](int c) {
            Chunk &e = each[static_cast<std::size_t>(c)];
            for (int k = 0; k < Dim; k++) {
                e.belowLow[k] = e.aboveLow[k] = inf;
                e.belowHigh[k] = e.aboveHigh[k] = -inf;
            }
            const int from = c * chunk, to = chunkEnd(c);
            const int middle = std::max(from, std::min(to, belowAll));
            widenOver<Dim>(rows, from, middle, e.belowLow, e.belowHigh);
            widenOver<Dim>(rows, middle, to, e.aboveLow, e.aboveHigh);
        });
        // Entries on the cut to the start of the upper part, as the second
        // pass of the one-thread partition moves them.
        if (onCutAll > 0) second.swap(m);
    });

    for (int k = 0; k < Dim; k++) {
        belowLow[k] = aboveLow[k] = inf;
        belowHigh[k] = aboveHigh[k] = -inf;
    }
    for (const Chunk &e : each) {
        for (int k = 0; k < Dim; k++) {
            belowLow[k] = std::min(belowLow[k], e.belowLow[k]);
            belowHigh[k] = std::max(belowHigh[k], e.belowHigh[k]);
            aboveLow[k] = std::min(aboveLow[k], e.aboveLow[k]);
            aboveHigh[k] = std::max(aboveHigh[k], e.aboveHigh[k]);
        }
    }
    belowCount = belowAll;
    notAboveCount = belowAll + onCutAll;
}

}  // namespace zel_build

#endif
