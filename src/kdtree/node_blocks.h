// Private to construction: a large tree's own node blocks, so that its
// destructor can give them back whole instead of deleting its nodes one by
// one (tens of millions of virtual destructor calls, each a cache miss,
// are a second and more for a tree of 2e7 points).

#ifndef VELTHARIX_NODE_BLOCKS_H
#define VELTHARIX_NODE_BLOCKS_H

#include <list>
#include <mutex>
#include <vector>

#include "veltharix.h"

namespace zel_pool {

class Arena;

// Trees over fewer points per bucket than this share the threads' node
// blocks with every other tree: their walk is quick, and a block of their
// own would leave most of its megabyte unused.
const int kOwnBlocksFrom = 16384;

// The node blocks of one tree's construction and the arrays its nodes own
// (a shrinking node's bounds), handed in by the threads of the build.
// Every node cut from these blocks is the tree's.
class NodeBlocks {
public:
    NodeBlocks() = default;
    NodeBlocks(const NodeBlocks &) = delete;
    NodeBlocks &operator=(const NodeBlocks &) = delete;
    // Drops the blocks' hold: a block goes back to the system once its
    // last node is deleted, as a shared block does.
    ~NodeBlocks();

    // Frees every block at once, its nodes with it, and the arrays the
    // nodes own: only once no node of the blocks is wanted any more. The
    // builds into them delete no node of their own (see deleteSubtree).
    void freeWithNodes();

private:
    friend class Arena;
    void adopt(void *block);
    // A list of its own for each arena, which then adds to it without a lock.
    std::vector<ZELorthHalfSpace *> &arraysOfAnArena();

    std::mutex mutex_;
    std::vector<void *> blocks_;
    std::list<std::vector<ZELorthHalfSpace *>> arrays_;
};

// While one lives, the nodes made on this thread are cut from blocks of
// `blocks` (nothing changes when it is null).
class CuttingInto {
public:
    explicit CuttingInto(NodeBlocks *blocks);
    ~CuttingInto();
    CuttingInto(const CuttingInto &) = delete;
    CuttingInto &operator=(const CuttingInto &) = delete;

private:
    Arena *arena_;
    Arena *outer_;
};

// The blocks this thread cuts nodes into, or null for the thread's own.
NodeBlocks *cuttingInto();

// Hands a shrinking node's bounds to the blocks this thread cuts into,
// which free them with the nodes: once the node exists, so that every
// array listed is one a node of the blocks still owns.
void ownedByNodes(ZELorthHalfSpace *bounds);

}  // namespace zel_pool

#endif
