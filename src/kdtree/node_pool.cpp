// Memory for tree nodes. A tree has about two nodes per point, each of 24
// to 56 bytes, so the general allocator's per-object header and scattered
// placement cost a sixth of the tree's memory and cache lines in the
// search. Nodes are instead cut from 1 MiB blocks by bumping a pointer: a
// tree's nodes lie together in the order construction makes them.
//
// Each block counts its live nodes, plus, while a thread still cuts nodes
// from it, the nodes it has yet to cut and one more (see Arena), plus one
// while a tree holds it as its own (see node_blocks.h), and goes back to
// the system when the count reaches 0; so nodes may be deleted one by one,
// in any order and on any thread, and a deleted tree's memory is returned
// once all nodes of its blocks are gone. Space freed inside a block that
// still holds live nodes is not reused.

#include <atomic>
#include <cstdint>
#include <new>

#include "kdtree/node_blocks.h"

namespace zel_pool {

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

void freeBlock(BlockHeader *block) {
    block->~BlockHeader();
    ::operator delete(static_cast<void *>(block), std::align_val_t(kBlockSize));
}

// Takes count off the block's live count, freeing it at 0.
void release(BlockHeader *block, long count) {
    if (block->live.fetch_sub(count, std::memory_order_acq_rel) == count) freeBlock(block);
}

}  // namespace

// Cuts nodes from a block of its own, into a tree's blocks when it has
// owner, so that allocation takes no lock.
class Arena {
public:
    Arena() = default;
    explicit Arena(NodeBlocks *owner) : owner_(owner), arrays_(&owner->arraysOfAnArena()) {}
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;
    ~Arena() {
        if (block_ != nullptr) retire();
    }

    NodeBlocks *owner() const { return owner_; }

    void *allocate(std::size_t size) {
        size = (size + kGrain - 1) & ~(kGrain - 1);
        if (block_ == nullptr || used_ + size > kBlockSize) refill();
        void *p = reinterpret_cast<char *>(block_) + used_;
        used_ += size;
        handedOut_++;
        return p;
    }

    void own(ZELorthHalfSpace *bounds) {
        if (arrays_ != nullptr) arrays_->push_back(bounds);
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
        fresh->live.store(kReservation + (owner_ != nullptr ? 1 : 0), std::memory_order_relaxed);
        if (owner_ != nullptr) {
            try {
                owner_->adopt(fresh);
            } catch (...) {
                freeBlock(fresh);
                throw;
            }
        }
        if (block_ != nullptr) retire();
        block_ = fresh;
        used_ = sizeof(BlockHeader);
        handedOut_ = 0;
    }
    void retire() { release(block_, kReservation - handedOut_); }

    NodeBlocks *owner_ = nullptr;
    BlockHeader *block_ = nullptr;
    std::size_t used_ = 0;
    long handedOut_ = 0;
    std::vector<ZELorthHalfSpace *> *arrays_ = nullptr;  // the owner's list for this arena
};

namespace {
thread_local Arena threadArena;
// The arena of the tree this thread builds now, if it has its own blocks.
thread_local Arena *treeArena = nullptr;
}  // namespace

NodeBlocks::~NodeBlocks() {
    for (void *block : blocks_) release(static_cast<BlockHeader *>(block), 1);
}

void NodeBlocks::freeWithNodes() {
    for (std::vector<ZELorthHalfSpace *> &arrays : arrays_)
        for (ZELorthHalfSpace *bounds : arrays) delete[] bounds;
    arrays_.clear();
    for (void *block : blocks_) freeBlock(static_cast<BlockHeader *>(block));
    blocks_.clear();
}

void NodeBlocks::adopt(void *block) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(block);
}

std::vector<ZELorthHalfSpace *> &NodeBlocks::arraysOfAnArena() {
    std::lock_guard<std::mutex> lock(mutex_);
    arrays_.emplace_back();
    return arrays_.back();
}

CuttingInto::CuttingInto(NodeBlocks *blocks) : arena_(blocks != nullptr ? new Arena(blocks) : nullptr), outer_(treeArena) {
    if (arena_ != nullptr) treeArena = arena_;
}

CuttingInto::~CuttingInto() {
    if (arena_ == nullptr) return;
    treeArena = outer_;
    delete arena_;
}

NodeBlocks *cuttingInto() { return treeArena != nullptr ? treeArena->owner() : nullptr; }

void ownedByNodes(ZELorthHalfSpace *bounds) {
    if (treeArena != nullptr) treeArena->own(bounds);
}

}  // namespace zel_pool

void *ZELkd_node::operator new(std::size_t size) {
    if (size > zel_pool::kLargestPooled) return ::operator new(size);
    zel_pool::Arena *arena = zel_pool::treeArena;
    return arena != nullptr ? arena->allocate(size) : zel_pool::threadArena.allocate(size);
}

void ZELkd_node::operator delete(void *p, std::size_t size) noexcept {
    if (p == nullptr) return;
    if (size > zel_pool::kLargestPooled) {
        ::operator delete(p);
        return;
    }
    zel_pool::release(zel_pool::headerOf(p), 1);
}
