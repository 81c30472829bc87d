// The priority search's cell queue: the exact heap layout its push and
// popMin rules give, including equal keys, order on random keys, overflow.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "veltharix.h"

namespace {

// Distinct nodes to tell the entries apart; the queue never calls them.
struct Names {
    std::vector<ZELkd_leaf> leaves;
    Names() : leaves(8, ZELkd_leaf(0, nullptr)) {}
    ZELkd_node *node(char name) { return &leaves[name - 'a']; }
    char name(const ZELkd_node *node) const {
        return static_cast<char>('a' + (static_cast<const ZELkd_leaf *>(node) - &leaves[0]));
    }
};

// The heap as "key name" pairs from position 1 to count.
std::string layout(const ZELboxQueue &pq, const Names &names) {
    std::string s;
    for (int i = 1; i <= pq.count; i++) {
        if (i > 1) s += ' ';
        s += std::to_string(static_cast<int>(pq.heap[i].key)) + names.name(pq.heap[i].node);
    }
    return s;
}

TEST(BoxQueue, HeapLayoutFollowsThePushAndPopRules) {
    struct Step {
        bool push;
        int key;    // pushed, or expected from popMin
        char name;  // likewise
        const char *heap;
    };
    const Step steps[] = {
        {true, 5, 'a', "5a"},
        {true, 3, 'b', "3b 5a"},
        {true, 3, 'c', "3b 5a 3c"},  // no move past an equal parent
        {true, 5, 'd', "3b 5a 3c 5d"},
        {true, 1, 'e', "1e 3b 3c 5d 5a"},
        {true, 3, 'f', "1e 3b 3c 5d 5a 3f"},
        {false, 1, 'e', "3f 3b 3c 5d 5a"},  // the last entry stops below no equal child
        {false, 3, 'f', "3b 5a 3c 5d"},     // equal children: the left one moves up
        {false, 3, 'b', "3c 5a 5d"},
        {true, 2, 'g', "2g 3c 5d 5a"},
        {false, 2, 'g', "3c 5a 5d"},
        {false, 3, 'c', "5d 5a"},  // d, pushed after a, comes out first
        {false, 5, 'd', "5a"},
        {false, 5, 'a', ""},
    };
    Names names;
    ZELboxQueue pq(6);
    for (std::size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
        const Step &s = steps[i];
        if (s.push) {
            pq.push(s.key, names.node(s.name));
        } else {
            ZELdist key;
            ZELkd_node *node;
            pq.popMin(key, node);
            EXPECT_EQ(key, s.key) << "step " << i;
            EXPECT_EQ(names.name(node), s.name) << "step " << i;
        }
        EXPECT_EQ(layout(pq, names), s.heap) << "step " << i;
    }
    EXPECT_FALSE(pq.nonEmpty());
}

TEST(BoxQueue, PopsRandomKeysInOrderKeepingTheHeap) {
    const std::uint32_t seed = 61;
    std::mt19937 gen(seed);
    Names names;
    ZELboxQueue pq(300);
    std::vector<ZELdist> pushed;
    // Pushes and pops interleaved, keys from a small range so many repeat.
    for (int round = 0; round < 600; round++) {
        if (pushed.size() < 300 && (gen() % 3 != 0 || pq.count == 0)) {
            const ZELdist key = gen() % 20;
            pq.push(key, names.node('a'));
            pushed.push_back(key);
        } else {
            ZELdist key;
            ZELkd_node *node;
            const ZELdist least = *std::min_element(pushed.begin(), pushed.end());
            pq.popMin(key, node);
            ASSERT_EQ(key, least) << "seed " << seed << " round " << round;
            pushed.erase(std::find(pushed.begin(), pushed.end(), least));
        }
        ASSERT_EQ(pq.count, static_cast<int>(pushed.size()));
        ASSERT_EQ(pq.nonEmpty(), !pushed.empty());
        for (int i = 2; i <= pq.count; i++)
            ASSERT_LE(pq.heap[i / 2].key, pq.heap[i].key) << "seed " << seed << " round " << round << " pos " << i;
    }
}

TEST(BoxQueueDeathTest, PushBeyondCapacityIsFatal) {
    Names names;
    ZELboxQueue one(1);
    one.push(1, names.node('a'));
    EXPECT_EXIT(one.push(2, names.node('b')), ::testing::ExitedWithCode(1),
                "^ZEL: ERROR------->Priority queue overflow.<-------------ERROR\n$");
    ZELboxQueue none(0);
    EXPECT_EXIT(none.push(1, names.node('a')), ::testing::ExitedWithCode(1), "Priority queue overflow\\.");
}

}  // namespace
