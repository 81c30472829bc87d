// Memory for tree nodes. A tree has about two nodes per point, each of 24
// to 56 bytes, so the general allocator's per-object header and scattered
// placement cost a sixth of the tree's memory and cache lines in the
// search. Nodes are instead cut from 1 MiB blocks by bumping a pointer: a
// tree's nodes lie together in the order construction makes them.
//
// Each block counts its live nodes, plus, while a thread still cuts nodes
// from it, the nodes it has yet to cut and one more (see BumpArena), and
// goes back to the system when the count reaches 0; so
// nodes may be deleted one by one, in any order and on any thread, and a
// deleted tree's memory is returned once all nodes of its blocks are gone.
// Space freed inside a block that still holds live nodes is not reused.

#include <atomic>
#include <cstdint>
#include <new>

#include "veltharix.h"

namespace {

const std::size_t kBlockSize = std::size_t(1) << 20;  // also the blocks' alignment
// Larger objects (node classes derived outside the library) go to the
// general allocator.
const std::size_t kLargestPooled = 256;
const std::size_t kGrain = alignof(std::max_align_t) < 8 ? alignof(std::max_align_t) : 8;

struct alignas(64) BlockHeader {
    std::atomic<long> live;
};

BlockHeader *headerOf(void *p) {
    return reinterpret_cast<BlockHeader *>(reinterpret_cast<std::uintptr_t>(p) & ~(kBlockSize - 1));
}

// More nodes than a block can hold, plus the arena's own hold.
const long kReservation = static_cast<long>(kBlockSize / kGrain) + 1;

// Takes count off the block's live count, freeing it at 0.
void release(BlockHeader *block, long count) {
    if (block->live.fetch_sub(count, std::memory_order_acq_rel) == count) {
        block->~BlockHeader();
        ::operator delete(static_cast<void *>(block), std::align_val_t(kBlockSize));
    }
}

// One per thread, so that allocation takes no lock.
class BumpArena {
public:
    BumpArena() = default;
    BumpArena(const BumpArena &) = delete;
    BumpArena &operator=(const BumpArena &) = delete;
    ~BumpArena() {
        if (block_ != nullptr) retire();
    }

    void *allocate(std::size_t size) {
        size = (size + kGrain - 1) & ~(kGrain - 1);
        if (block_ == nullptr || used_ + size > kBlockSize) refill();
        void *p = reinterpret_cast<char *>(block_) + used_;
        used_ += size;
        handedOut_++;
        return p;
    }

private:
    // A fresh block's count starts at kReservation, which covers every node
    // the arena could cut from it and its own hold: the count cannot reach
    // 0 while the arena cuts, and counting each node as it is cut would be
    // an atomic operation per node. Retiring the block gives back what was
    // not handed out, the hold included.
    void refill() {
        // Through the allocation function, as every other allocation of
        // construction, so that a replacement of it sees the blocks too.
        void *memory = ::operator new(kBlockSize, std::align_val_t(kBlockSize));
        BlockHeader *fresh = new (memory) BlockHeader;
        fresh->live.store(kReservation, std::memory_order_relaxed);
        if (block_ != nullptr) retire();
        block_ = fresh;
        used_ = sizeof(BlockHeader);
        handedOut_ = 0;
    }
    void retire() { release(block_, kReservation - handedOut_); }

    BlockHeader *block_ = nullptr;
    std::size_t used_ = 0;
    long handedOut_ = 0;
};

thread_local BumpArena arena;

}  // namespace

void *ZELkd_node::operator new(std::size_t size) {
    if (size > kLargestPooled) return ::operator new(size);
    return arena.allocate(size);
}

void ZELkd_node::operator delete(void *p, std::size_t size) noexcept {
    if (p == nullptr) return;
    if (size > kLargestPooled) {
        ::operator delete(p);
        return;
    }
    release(headerOf(p), 1);
}
