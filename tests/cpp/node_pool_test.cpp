// Nodes live in pooled blocks: they must not overlap however they are
// created and deleted, and deleting them one by one, in any order or on
// another thread, must work.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

using namespace testsupport;

namespace {

// Every live leaf carries its own number; a node placed over another one
// would overwrite it.
void expectIntact(const std::vector<ZELkd_leaf *> &leaves) {
    for (std::size_t i = 0; i < leaves.size(); i++) {
        if (leaves[i] == nullptr) continue;
        ASSERT_EQ(leaves[i]->pointCount, static_cast<int>(i)) << "leaf " << i;
    }
}

TEST(NodePool, NodesDeletedInAnyOrderNeverOverlapTheLiveOnes) {
    const std::uint32_t seed = 31;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 gen(seed);
    // Enough leaves and splits for many blocks.
    std::vector<ZELkd_leaf *> leaves;
    std::vector<ZELkd_split *> splits;
    for (int i = 0; i < 120000; i++) {
        leaves.push_back(new ZELkd_leaf(i, nullptr));
        if (i % 3 == 0) splits.push_back(new ZELkd_split(i % 7, i, -i, i, nullptr, nullptr));
    }
    std::vector<std::size_t> order(leaves.size());
    for (std::size_t i = 0; i < order.size(); i++) order[i] = i;
    std::shuffle(order.begin(), order.end(), gen);
    for (std::size_t j = 0; j < order.size() / 2; j++) {
        delete leaves[order[j]];
        leaves[order[j]] = nullptr;
    }
    for (int i = 0; i < 60000; i++) leaves.push_back(new ZELkd_leaf(static_cast<int>(leaves.size()), nullptr));
    expectIntact(leaves);
    for (std::size_t i = 0; i < splits.size(); i++) {
        ASSERT_EQ(splits[i]->cutVal, static_cast<double>(3 * i)) << "split " << i;
        delete splits[i];
    }
    for (ZELkd_leaf *leaf : leaves) delete leaf;
}

TEST(NodePool, NodesMadeOnOneThreadAreDeletedOnAnother) {
    std::vector<ZELkd_leaf *> leaves;
    std::thread maker([&leaves] {
        for (int i = 0; i < 50000; i++) leaves.push_back(new ZELkd_leaf(i, nullptr));
    });
    maker.join();
    expectIntact(leaves);
    std::thread deleter([&leaves] {
        for (ZELkd_leaf *leaf : leaves) delete leaf;
    });
    deleter.join();
    ZELkd_leaf *after = new ZELkd_leaf(7, nullptr);
    EXPECT_EQ(after->pointCount, 7);
    delete after;
}

// A node kind defined outside the library, larger than any of the library's.
class BigNode : public ZELkd_leaf {
public:
    BigNode() : ZELkd_leaf(0, nullptr) { std::fill(std::begin(payload), std::end(payload), 1.5); }
    double payload[100];
};

TEST(NodePool, LargerNodeKindsAreAllocatedToo) {
    std::unique_ptr<ZELkd_node> big(new BigNode);
    EXPECT_EQ(static_cast<BigNode *>(big.get())->payload[99], 1.5);
}

TEST(NodePool, TreesWithInterleavedLifetimesStillSearchRight) {
    const int dim = 3, k = 4;
    std::vector<std::unique_ptr<PointSet>> sets;
    std::vector<std::unique_ptr<ZELkd_tree>> trees;
    for (int t = 0; t < 6; t++) {
        const int n = 500 + 300 * t;
        sets.emplace_back(new PointSet(n, dim));
        fill(*sets.back(), Shape::Uniform, 40 + t);
        trees.emplace_back(new ZELkd_tree(sets.back()->pts(), n, dim, 1 + t % 3, SPLIT_DEFAULT));
        if (t % 2 == 1) trees[t - 1].reset();  // every other tree dies while later ones are built
    }
    std::vector<ZELidx> idx(k);
    std::vector<ZELdist> dist(k);
    for (int t = 1; t < 6; t += 2) {
        const PointSet &ps = *sets[t];
        SCOPED_TRACE(::testing::Message() << "seed " << 40 + t << " n " << ps.n() << " dim " << dim << " bucket "
                                          << 1 + t % 3 << " rule SPLIT_DEFAULT");
        for (int q = 0; q < ps.n(); q += 37) {
            trees[t]->zelkSearch(ps[q], k, idx.data(), dist.data(), 0.0);
            const std::string why =
                compareExact(bruteForce(ps.pts(), ps.n(), dim, ps[q], k), idx.data(), dist.data(), k, ps.pts(), dim,
                             ps[q]);
            ASSERT_TRUE(why.empty()) << "query " << q << ": " << why;
        }
    }
}

// Checks a sample of the tree's answers against the brute-force ones.
void expectSearchesRight(ZELkd_tree &tree, const PointSet &ps, int step) {
    const int k = 3;
    std::vector<ZELidx> idx(k);
    std::vector<ZELdist> dist(k);
    for (int q = 0; q < ps.n(); q += step) {
        tree.zelkSearch(ps[q], k, idx.data(), dist.data(), 0.0);
        const std::string why =
            compareExact(bruteForce(ps.pts(), ps.n(), ps.dim(), ps[q], k), idx.data(), dist.data(), k, ps.pts(),
                         ps.dim(), ps[q]);
        ASSERT_TRUE(why.empty()) << "query " << q << ": " << why;
    }
}

// Large trees get node blocks of their own and give them back whole (the
// sanitizer build sees a block or a shrinking node's bounds freed twice or
// never); a small tree built between them keeps the shared blocks, and a
// large tree whose root was replaced frees its nodes one by one.
TEST(NodePool, LargeTreesGiveTheirOwnBlocksBackWhole) {
    const int n = 40000, dim = 3;
    PointSet ps(n, dim);
    fill(ps, Shape::Clustered, 61);
    PointSet few(300, dim);
    fill(few, Shape::Uniform, 62);
    ZELbuildOptions threaded;
    threaded.threads = 4;
    threaded.minPointsPerThread = 2000;
    for (int replaceRoot = 0; replaceRoot < 2; replaceRoot++) {
        std::vector<std::unique_ptr<ZELkd_tree>> large;
        large.emplace_back(new ZELkd_tree(ps.pts(), n, dim, 1, SPLIT_DEFAULT));
        std::unique_ptr<ZELkd_tree> small(new ZELkd_tree(few.pts(), few.n(), dim, 1, SPLIT_DEFAULT));
        large.emplace_back(new ZELkd_tree(ps.pts(), n, dim, 1, SPLIT_DEFAULT, threaded));
        large.emplace_back(new ZELbd_tree(ps.pts(), n, dim, 1, SPLIT_DEFAULT, SHRINK_CENTROID));
        large.emplace_back(new ZELbd_tree(ps.pts(), n, dim, 1, SPLIT_DEFAULT, SHRINK_CENTROID, threaded));
        for (std::unique_ptr<ZELkd_tree> &tree : large) {
            SCOPED_TRACE(::testing::Message() << "seed 61 n " << n << " tree " << (&tree - &large[0])
                                              << (replaceRoot ? ", root replaced" : ""));
            if (replaceRoot) {
                ZELkd_split *root = dynamic_cast<ZELkd_split *>(tree->root);
                ASSERT_TRUE(root != nullptr);
                tree->root = new ZELkd_split(root->cutDim, root->cutVal, root->lowBound, root->highBound,
                                             root->lowChild, root->highChild);
                root->lowChild = root->highChild = nullptr;
                delete root;
            }
            expectSearchesRight(*tree, ps, 997);
            tree.reset();
            expectSearchesRight(*small, few, 7);
        }
    }
}

}  // namespace
