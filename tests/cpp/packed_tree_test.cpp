// The drivers' packed copy of a kd-tree must search exactly as the node
// objects do: the same answers bit for bit, in the same order, with the
// same visit count, under every option; and trees it cannot mirror must not
// be packed.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "search/packed_tree.h"
#include "test_support.h"

using testsupport::PointSet;
using testsupport::Shape;
using zel_packed::PackedTree;

namespace {

struct Options {
    const char *name;
    double eps;
    int maxPtsVisited;
    bool reportZero;
    ZELdist maxDist;
};

const Options kOptions[] = {
    {"exact", 0.0, 0, false, FAR_DISTANCE},
    {"eps 0.5", 0.5, 0, false, FAR_DISTANCE},
    {"visit limit 7", 0.0, 7, false, FAR_DISTANCE},
    {"zeros reported", 0.0, 0, true, FAR_DISTANCE},
    {"max distance 0.01", 0.0, 0, false, 0.01},
};

// Data points, points between them, far outside, and with NaN coordinates.
std::vector<std::vector<double>> queriesFor(const PointSet &ps, std::uint32_t seed) {
    std::vector<std::vector<double>> qs;
    for (int i = 0; i < ps.n(); i++) qs.emplace_back(ps[i], ps[i] + ps.dim());
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> around(-0.5, 4.5);
    for (int i = 0; i < 40; i++) {
        std::vector<double> q(ps.dim());
        for (double &x : q) x = around(gen);
        qs.push_back(q);
    }
    std::vector<double> far(ps.dim(), 1e6);
    qs.push_back(far);
    std::vector<double> nan(ps[0], ps[0] + ps.dim());
    nan[0] = std::numeric_limits<double>::quiet_NaN();
    qs.push_back(nan);
    return qs;
}

bool sameBits(const std::vector<ZELdist> &a, const std::vector<ZELdist> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(ZELdist)) == 0;
}

// Every query of qs through the node objects and through the packed copy,
// with the sorted list and the heap list (which turns away searches that
// meet a NaN distance).
void expectSameSearches(const ZELkd_tree &tree, const std::vector<std::vector<double>> &qs, int k,
                        bool dataHasNaN = false) {
    std::unique_ptr<PackedTree> packed = PackedTree::make(tree);
    ASSERT_TRUE(packed != nullptr);
    PackedTree::Scratch scratch;
    ZELminKList list(k), packedList(k);
    zel_largek::HeapKList heap(k);
    std::vector<ZELidx> wantIdx(k), idx(k);
    std::vector<ZELdist> wantDist(k), dist(k);
    int heapAnswers = 0;
    for (const Options &o : kOptions) {
        for (std::size_t i = 0; i < qs.size(); i++) {
            SCOPED_TRACE(::testing::Message() << o.name << ", query " << i);
            ZELpoint q = const_cast<ZELpoint>(qs[i].data());
            ZELkdSearchContext want{};
            want.pointMK = &list;
            want.maxPtsVisited = o.maxPtsVisited;
            want.reportZero = o.reportZero;
            want.maxDist = o.maxDist;
            tree.zelkSearch(want, q, k, wantIdx.data(), wantDist.data(), o.eps);

            ZELkdSearchContext got = want;
            got.pointMK = &packedList;
            got.ptsVisited = -1;
            zel_packed::knnSearch(*packed, got, q, k, idx.data(), dist.data(), o.eps, scratch);
            ASSERT_EQ(idx, wantIdx);
            ASSERT_TRUE(sameBits(dist, wantDist));
            ASSERT_EQ(got.ptsVisited, want.ptsVisited);

            ZELkdSearchContext heapCtx = want;
            heapCtx.pointMK = &packedList;
            heapCtx.ptsVisited = -1;
            std::fill(idx.begin(), idx.end(), -7);
            if (zel_packed::heapSearch(*packed, heapCtx, heap, q, k, idx.data(), dist.data(), o.eps, scratch)) {
                ASSERT_EQ(idx, wantIdx);
                ASSERT_TRUE(sameBits(dist, wantDist));
                ASSERT_EQ(heapCtx.ptsVisited, want.ptsVisited);
                heapAnswers++;
            } else {
                ASSERT_TRUE(dataHasNaN || std::isnan(q[0])) << "only NaN distances turn the heap away";
            }
        }
    }
    EXPECT_GT(heapAnswers, 0);
}

// Renumbers the tree's points in its index order, as the drivers' jobs do:
// coords receives them one after the other and pts points into it.
void renumber(ZELkd_tree &tree, std::vector<ZELcoord> &coords, std::vector<ZELpoint> &pts) {
    const int n = tree.pointCount, dim = tree.dim;
    coords.resize(static_cast<std::size_t>(n) * dim);
    pts.resize(n);
    for (int i = 0; i < n; i++) {
        std::copy_n(tree.points[tree.indices[i]], dim, &coords[static_cast<std::size_t>(i) * dim]);
        pts[i] = &coords[static_cast<std::size_t>(i) * dim];
        tree.indices[i] = i;
    }
    tree.points = pts.data();
}

}  // namespace

TEST(PackedTree, SearchesAsTheNodeObjectsDo) {
    const Shape shapes[] = {Shape::Uniform, Shape::IntegerGrid, Shape::Clustered, Shape::Far};
    const ZELsplitRule rules[] = {SPLIT_KD, SPLIT_MIDPT, SPLIT_FAIR, SPLIT_SL_MIDPT, SPLIT_SL_FAIR};
    std::uint32_t seed = 900;
    for (Shape shape : shapes) {
        for (int dim : {1, 3, 8}) {
            for (ZELsplitRule rule : rules) {
                for (int bucket : {1, 4}) {
                    for (bool renumbered : {false, true}) {
                        seed++;
                        SCOPED_TRACE(::testing::Message() << testsupport::shapeName(shape) << " seed " << seed
                                                          << " dim " << dim << " rule " << rule << " bucket "
                                                          << bucket << (renumbered ? " renumbered" : ""));
                        const int n = 150;
                        PointSet ps(n, dim);
                        testsupport::fill(ps, shape, seed);
                        ZELkd_tree tree(ps.pts(), n, dim, bucket, rule);
                        std::vector<ZELcoord> coords;
                        std::vector<ZELpoint> pts;
                        if (renumbered) renumber(tree, coords, pts);
                        for (int k : {1, 5}) expectSameSearches(tree, queriesFor(ps, seed), k);
                    }
                }
            }
        }
    }
}

// k at the heap's size and NaN coordinates among the data.
TEST(PackedTree, LargeKAndNaNDataSearchAsTheNodeObjectsDo) {
    const int n = 700, dim = 3;
    PointSet ps(n, dim);
    testsupport::fill(ps, Shape::IntegerGrid, 77);
    ps[5][2] = std::numeric_limits<double>::quiet_NaN();
    ps[400][0] = -0.0;
    ZELkd_tree tree(ps.pts(), n, dim, 1, SPLIT_DEFAULT);
    std::vector<std::vector<double>> qs = queriesFor(ps, 78);
    qs.erase(qs.begin() + 30, qs.end() - 20);
    expectSameSearches(tree, qs, zel_largek::kLargeK, true);
}

// A chain as deep as the points are many: on the line of x = 2^-i each
// midpoint cut takes one point off, so every split on the way down leaves
// a step pending at once.
TEST(PackedTree, DeepTreesSearchAsTheNodeObjectsDo) {
    const int n = 400, dim = 8;
    PointSet ps(n, dim);
    for (int i = 0; i < n; i++) {
        for (int d = 0; d < dim; d++) ps[i][d] = 0;
        ps[i][0] = std::ldexp(1.0, -i);
    }
    for (ZELsplitRule rule : {SPLIT_MIDPT, SPLIT_SL_MIDPT}) {
        SCOPED_TRACE(::testing::Message() << "rule " << rule);
        ZELkd_tree tree(ps.pts(), n, dim, 1, rule);
        ZELkdStats stats;
        tree.getStats(stats);
        ASSERT_GT(stats.depth, n / 2);
        std::vector<std::vector<double>> qs = queriesFor(ps, 51);
        qs.push_back(std::vector<double>(dim, 0.0));
        for (int k : {1, 5}) expectSameSearches(tree, qs, k);
    }
}

// A tree read back from its dump is the same tree, and packs.
TEST(PackedTree, DumpedTreesPack) {
    const int n = 200, dim = 2;
    PointSet ps(n, dim);
    testsupport::fill(ps, Shape::Clustered, 31);
    ZELkd_tree built(ps.pts(), n, dim, 2, SPLIT_FAIR);
    std::ostringstream text;
    text.precision(17);
    built.Dump(BOOL_TRUE, text);
    ZELdumpReadError error;
    std::unique_ptr<ZELdumpedTree> read = zelReadDump(text.str(), error);
    ASSERT_TRUE(read != nullptr) << error.message();
    expectSameSearches(read->tree(), queriesFor(ps, 32), 4);
}

namespace {

// A split node of a kind the library does not know.
class OwnSplit : public ZELkd_split {
public:
    using ZELkd_split::ZELkd_split;
};

}  // namespace

TEST(PackedTree, TreesItCannotMirrorAreNotPacked) {
    const int n = 300, dim = 3;
    PointSet ps(n, dim);
    testsupport::fill(ps, Shape::Clustered, 41);

    ZELbd_tree shrunk(ps.pts(), n, dim, 1, SPLIT_DEFAULT, SHRINK_SIMPLE);
    EXPECT_TRUE(PackedTree::make(shrunk) == nullptr) << "shrinking nodes";

    ZELkd_tree tree(ps.pts(), n, dim, 1, SPLIT_DEFAULT);
    ASSERT_TRUE(PackedTree::make(tree) != nullptr);
    ZELkd_split *root = dynamic_cast<ZELkd_split *>(tree.root);
    ASSERT_TRUE(root != nullptr);
    const ZELcoord stored = root->highBound;
    root->highBound = stored + 1;
    EXPECT_TRUE(PackedTree::make(tree) == nullptr) << "a stored extent that is not the cell's";
    root->highBound = stored;

    // A hand-made root of another kind over the same children.
    OwnSplit *own = new OwnSplit(root->cutDim, root->cutVal, root->lowBound, root->highBound, root->lowChild,
                                 root->highChild);
    root->lowChild = root->highChild = nullptr;
    delete root;
    tree.root = own;
    EXPECT_TRUE(PackedTree::make(tree) == nullptr) << "a node kind of its own";

    ZELkd_tree empty(ps.pts(), 0, dim, 1, SPLIT_DEFAULT);
    EXPECT_TRUE(PackedTree::make(empty) == nullptr) << "no points";
}
