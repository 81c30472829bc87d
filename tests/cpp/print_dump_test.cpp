// The readable listing and the dump: exact text for small trees of every
// node kind, trees without a root, the stream's number format, and a dump of
// generated kd- and bd-trees read back and compared with the live tree.

#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dump_parser.h"
#include "test_support.h"
#include "tree_sweep.h"

using namespace testsupport;

namespace {

// Small trees are built from literal points or by hand, their text is captured through string
// streams, and the result is compared character for character with the expected listing and dump.
// Larger generated trees go through the dump parser instead and are compared with the live tree.
// The listing writes a node between its children, high or outer side first, while the dump writes
// the node before them, low or inner side first. Hand-built nodes use the shared KD_TRIVIAL leaf,
// so a tree must have been constructed before them, which is all this helper does.
void ensureTrivialLeaf() { ZELkd_tree skeleton(0, 1, 1); }

// The dimension comes from the first row, so later rows need at least as many coordinates. With no
// rows the set has dimension 1 and no points; the rootless-tree cases pass it to trees of
// dimension 2 and 3, which have no coordinates to read.
std::unique_ptr<PointSet> makePoints(const std::vector<std::vector<double>> &coords) {
    const int dim = coords.empty() ? 1 : static_cast<int>(coords[0].size());
    std::unique_ptr<PointSet> ps(new PointSet(static_cast<int>(coords.size()), dim));
    for (std::size_t i = 0; i < coords.size(); i++)
        for (int d = 0; d < dim; d++) (*ps)[i][d] = coords[i][d];
    return ps;
}

// A precision of 0 means the stream keeps its initial six significant digits, so a precision of
// zero itself can't be requested here.
std::string dumpOf(ZELkd_tree &tree, ZELbool withPts, int precision = 0) {
    std::ostringstream out;
    if (precision > 0) out << std::setprecision(precision);
    tree.Dump(withPts, out);
    return out.str();
}

std::string printOf(ZELkd_tree &tree, ZELbool withPts, int precision = 0) {
    std::ostringstream out;
    if (precision > 0) out << std::setprecision(precision);
    tree.Print(withPts, out);
    return out.str();
}

// Takes a bare node, so no version line, point list or tree header comes before the text; level
// sets how deep the node is indented.
std::string printNode(ZELkd_node &node, int level) {
    std::ostringstream out;
    node.print(level, out);
    return out.str();
}

std::string dumpNode(ZELkd_node &node) {
    std::ostringstream out;
    node.dump(out);
    return out.str();
}

const std::vector<std::vector<double>> kSquare = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

// The simple shrinking rule's example: three points on a diagonal in the
// cell [0, 10]^2, built with leaf limit 2 below a tree that owns the result.
class SimpleShrinkTree {
public:
    // The tree starts as a skeleton for 3 points, dimension 2 and leaf limit 2, and the body fills
    // in the rest. Members are destroyed in reverse order of declaration, so pts_ must stay
    // declared before tree_ for the coordinates to outlive the tree that points at them.
    SimpleShrinkTree() : pts_(makePoints({{4, 4}, {5, 5}, {6, 6}})), tree_(3, 2, 2) {
        tree_.points = pts_->pts();
        tree_.boxLow = zelAllocPt(2, 0);
        tree_.boxHigh = zelAllocPt(2, 10);
        // The cell is built from the tree's own corners, so both must be set first. It is wider
        // than the points' bounding box [4, 6]^2, and that slack is what gives the shrinking rule
        // something to cut away.
        ZELorthRect cell(2, tree_.boxLow, tree_.boxHigh);
        // Three points exceed the leaf limit of 2, so the builder has to make an inner node. It
        // works on the skeleton's index array, to which the leaves' index lists refer.
        tree_.root = rbd_tree(tree_.points, tree_.indices, 3, 2, 2, cell, kd_split, SHRINK_SIMPLE);
    }
    ZELkd_tree &tree() { return tree_; }

private:
    std::unique_ptr<PointSet> pts_;
    ZELkd_tree tree_;
};

TEST(TreeDump, WorkedExampleWritesTwelveLines) {
    auto ps = makePoints(kSquare);
    ZELkd_tree tree(ps->pts(), 4, 2, 2, SPLIT_KD);
    // With four points the cut on dimension 0 falls halfway between the two middle x values, 0 and
    // 1, giving 0.5. Points 0 and 2 go low and 1 and 3 go high, and each pair fits the leaf limit
    // of 2. The tree line gives dimension, point count and leaf limit, followed by the low and
    // high corners of the box.
    EXPECT_EQ(dumpOf(tree, BOOL_TRUE),
              "#ZEL 0.1\n"
              "points 2 4\n"
              "0 0 0\n"
              "1 1 0\n"
              "2 0 1\n"
              "3 1 1\n"
              "tree 2 4 2\n"
              "0 0\n"
              "1 1\n"
              "split 0 0.5 0 1\n"
              "leaf 2 0 2\n"
              "leaf 2 1 3\n");
    // Without the points the dump goes straight from its header to the tree.
    EXPECT_EQ(dumpOf(tree, BOOL_FALSE),
              "#ZEL 0.1\n"
              "tree 2 4 2\n"
              "0 0\n"
              "1 1\n"
              "split 0 0.5 0 1\n"
              "leaf 2 0 2\n"
              "leaf 2 1 3\n");
    // Any value other than false asks for the points.
    EXPECT_EQ(dumpOf(tree, static_cast<ZELbool>(7)), dumpOf(tree, BOOL_TRUE));
}

TEST(TreePrint, WorkedExampleListsTheHighSideAboveTheSplit) {
    auto ps = makePoints(kSquare);
    ZELkd_tree tree(ps->pts(), 4, 2, 2, SPLIT_KD);
    EXPECT_EQ(printOf(tree, BOOL_TRUE),
              "ZEL Version 0.1\n"
              "    Points:\n"
              "\t0: 0 0\n"
              "\t1: 1 0\n"
              "\t2: 0 1\n"
              "\t3: 1 1\n"
              "    ..Leaf n=2 <1,3>\n"
              "    Split cd=0 cv=0.5 lbnd=0 hbnd=1\n"
              "    ..Leaf n=2 <0,2>\n");
    EXPECT_EQ(printOf(tree, BOOL_FALSE),
              "ZEL Version 0.1\n"
              "    ..Leaf n=2 <1,3>\n"
              "    Split cd=0 cv=0.5 lbnd=0 hbnd=1\n"
              "    ..Leaf n=2 <0,2>\n");
    EXPECT_EQ(printOf(tree, static_cast<ZELbool>(-1)), printOf(tree, BOOL_TRUE));
}

TEST(TreeDump, ShrinkOfTheSimpleRuleExample) {
    SimpleShrinkTree example;
    // The tree's box stays 0 to 10, but the split's last two numbers are 4 and 6 because it cuts
    // the shrunken cell. Its cut 4.5 lies midway between the lowest two x values, 4 and 5, leaving
    // one point low and two high. The final "leaf 0" is the empty outer side of the shrink.
    EXPECT_EQ(dumpOf(example.tree(), BOOL_TRUE),
              "#ZEL 0.1\n"
              "points 2 3\n"
              "0 4 4\n"
              "1 5 5\n"
              "2 6 6\n"
              "tree 2 3 2\n"
              "0 0\n"
              "10 10\n"
              "shrink 4\n"
              "0 4 1\n"
              "0 6 -1\n"
              "1 4 1\n"
              "1 6 -1\n"
              "split 0 4.5 4 6\n"
              "leaf 1 0\n"
              "leaf 2 1 2\n"
              "leaf 0\n");
}

TEST(TreePrint, ShrinkOfTheSimpleRuleExample) {
    SimpleShrinkTree example;
    // The same tree as in the dump test, with the order turned round: the outer leaf comes first
    // and the inner subtree last. Each bound's side sign shows up as a comparison, 1 as ">=" and
    // -1 as "<".
    EXPECT_EQ(printOf(example.tree(), BOOL_FALSE),
              "ZEL Version 0.1\n"
              "    ..Leaf (trivial)\n"
              "    Shrink\n"
              "      ([0]>=4)  ([0]< 6)\n"
              "      ([1]>=4)  ([1]< 6)\n"
              "    ....Leaf n=2 <1,2>\n"
              "    ..Split cd=0 cv=4.5 lbnd=4 hbnd=6\n"
              "    ....Leaf n=1 <0>\n");
}

// Hand-built shrinks: the outer side is the trivial leaf, the inner side a
// leaf holding the single index 7.
class HandShrink : public ::testing::Test {
protected:
    // KD_TRIVIAL is read when make() runs, so the leaf has to exist before a test body starts.
    void SetUp() override { ensureTrivialLeaf(); }

    std::unique_ptr<ZELbd_shrink> make(const std::vector<ZELorthHalfSpace> &bounds) {
        // The array is allocated separately because the node is given a raw pointer and a count.
        // An empty list is fine, since new with size zero is legal and the copy loop does nothing.
        // Neither the array nor the leaf is deleted here once handed over.
        ZELorthHalfSpace *array = new ZELorthHalfSpace[bounds.size()];
        for (std::size_t i = 0; i < bounds.size(); i++) array[i] = bounds[i];
        return std::unique_ptr<ZELbd_shrink>(new ZELbd_shrink(static_cast<int>(bounds.size()), array,
                                                              new ZELkd_leaf(1, seven_), KD_TRIVIAL));
    }

    // The leaf is built on this array, so it belongs to the fixture, which outlives the node held
    // by a test's local pointer.
    ZELidx seven_[1] = {7};
    // Each entry is cutting dimension, cutting value and side. Three bounds are an odd number on
    // purpose of the layout: two fill the first listing line and the third stands alone on the
    // next.
    const std::vector<ZELorthHalfSpace> three_ = {{0, 0.5, 1}, {1, 0.75, -1}, {2, 3, 1}};
};

TEST_F(HandShrink, WithoutBoundsIsOneLineAndACountOfZero) {
    auto shrink = make({});
    EXPECT_EQ(printNode(*shrink, 0),
              "    ..Leaf (trivial)\n"
              "    Shrink\n"
              "    ..Leaf n=1 <7>\n");
    EXPECT_EQ(dumpNode(*shrink),
              "shrink 0\n"
              "leaf 1 7\n"
              "leaf 0\n");
}

TEST_F(HandShrink, ThreeBoundsTakeTwoLinesIndentedByTheLevel) {
    auto shrink = make(three_);
    // At level 0 the node has no dots and its children have two. At level 2 it has four dots, its
    // children six, and the bound lines start after 6 + 2 * 2 = 10 blanks.
    EXPECT_EQ(printNode(*shrink, 0),
              "    ..Leaf (trivial)\n"
              "    Shrink\n"
              "      ([0]>=0.5)  ([1]< 0.75)\n"
              "      ([2]>=3)\n"
              "    ..Leaf n=1 <7>\n");
    // Two blanks per level below the root on top of the root's six.
    EXPECT_EQ(printNode(*shrink, 2),
              "    ......Leaf (trivial)\n"
              "    ....Shrink\n"
              "          ([0]>=0.5)  ([1]< 0.75)\n"
              "          ([2]>=3)\n"
              "    ......Leaf n=1 <7>\n");
    EXPECT_EQ(dumpNode(*shrink),
              "shrink 3\n"
              "0 0.5 1\n"
              "1 0.75 -1\n"
              "2 3 1\n"
              "leaf 1 7\n"
              "leaf 0\n");
}

TEST(NodePrint, TrivialLeafIsWrittenOncePerReference) {
    ensureTrivialLeaf();
    // Both children are the same leaf object, yet it must appear under each side; a writer that
    // skipped nodes already seen would lose a record and the dump could not be read back.
    ZELkd_split split(1, 2, 0, 4, KD_TRIVIAL, KD_TRIVIAL);
    EXPECT_EQ(printNode(split, 1),
              "    ....Leaf (trivial)\n"
              "    ..Split cd=1 cv=2 lbnd=0 hbnd=4\n"
              "    ....Leaf (trivial)\n");
    EXPECT_EQ(dumpNode(split),
              "split 1 2 0 4\n"
              "leaf 0\n"
              "leaf 0\n");
}

TEST(TreeDump, TreesWithoutARoot) {
    auto none = makePoints({});
    struct Case {
        const char *name;
        // Construction is deferred to the loop, so each run gets a fresh tree, and kd- and
        // bd-trees share one table through the base pointer.
        std::function<ZELkd_tree *()> build;
        ZELbool withPts;
        const char *print;
        const char *dump;
    };
    // A size-only tree has a point count but no point array: its points
    // header keeps the count and no point lines follow.
    const std::vector<Case> cases = {
        {"no points, points wanted", [&] { return new ZELkd_tree(none->pts(), 0, 2, 1); }, BOOL_TRUE,
         "ZEL Version 0.1\n    Points:\n    Null tree.\n", "#ZEL 0.1\npoints 2 0\ntree 2 0 1\nnull\n"},
        {"no points, points not wanted", [&] { return new ZELkd_tree(none->pts(), 0, 2, 1); }, BOOL_FALSE,
         "ZEL Version 0.1\n    Null tree.\n", "#ZEL 0.1\ntree 2 0 1\nnull\n"},
        {"empty bd-tree", [&] { return new ZELbd_tree(none->pts(), 0, 3, 4, SPLIT_FAIR, SHRINK_CENTROID); },
         BOOL_TRUE, "ZEL Version 0.1\n    Points:\n    Null tree.\n", "#ZEL 0.1\npoints 3 0\ntree 3 0 4\nnull\n"},
        {"size only, points wanted", [] { return new ZELkd_tree(5, 3, 2); }, BOOL_TRUE,
         "ZEL Version 0.1\n    Points:\n    Null tree.\n", "#ZEL 0.1\npoints 3 5\ntree 3 5 2\nnull\n"},
        {"size only, points not wanted", [] { return new ZELkd_tree(5, 3, 2); }, BOOL_FALSE,
         "ZEL Version 0.1\n    Null tree.\n", "#ZEL 0.1\ntree 3 5 2\nnull\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ZELkd_tree> tree(c.build());
        EXPECT_EQ(printOf(*tree, c.withPts), c.print);
        EXPECT_EQ(dumpOf(*tree, c.withPts), c.dump);
        ParsedDump parsed;
        // The parser must accept these dumps too, including "points 3 5" with no point lines after
        // it.
        EXPECT_EQ(parseDump(dumpOf(*tree, c.withPts), parsed), "");
    }
}

TEST(TreeDump, NumbersTakeTheStreamsPrecision) {
    auto ps = makePoints({{0, 0}, {1.23456789, 0.5}});
    ZELkd_tree tree(ps->pts(), 2, 2, 1, SPLIT_KD);
    // The cut is half of 1.23456789, which is 0.617283945. Six digits round it to 0.617284, while
    // ten digits are enough to write both numbers in full.
    const std::string dump6 = dumpOf(tree, BOOL_TRUE), dump10 = dumpOf(tree, BOOL_TRUE, 10);
    EXPECT_EQ(dump6,
              "#ZEL 0.1\npoints 2 2\n0 0 0\n1 1.23457 0.5\ntree 2 2 1\n0 0\n1.23457 0.5\n"
              "split 0 0.617284 0 1.23457\nleaf 1 0\nleaf 1 1\n");
    EXPECT_EQ(dump10,
              "#ZEL 0.1\npoints 2 2\n0 0 0\n1 1.23456789 0.5\ntree 2 2 1\n0 0\n1.23456789 0.5\n"
              "split 0 0.617283945 0 1.23456789\nleaf 1 0\nleaf 1 1\n");
    EXPECT_EQ(printOf(tree, BOOL_TRUE),
              "ZEL Version 0.1\n    Points:\n\t0: 0 0\n\t1: 1.23457 0.5\n    ..Leaf n=1 <1>\n"
              "    Split cd=0 cv=0.617284 lbnd=0 hbnd=1.23457\n    ..Leaf n=1 <0>\n");
    EXPECT_EQ(printOf(tree, BOOL_TRUE, 10),
              "ZEL Version 0.1\n    Points:\n\t0: 0 0\n\t1: 1.23456789 0.5\n    ..Leaf n=1 <1>\n"
              "    Split cd=0 cv=0.617283945 lbnd=0 hbnd=1.23456789\n    ..Leaf n=1 <0>\n");
}

TEST(TreeDump, StreamSettingsAreLeftAlone) {
    SimpleShrinkTree example;
    const std::function<void(std::ostream &)> ops[] = {
        [&](std::ostream &o) { example.tree().Dump(BOOL_TRUE, o); },
        [&](std::ostream &o) { example.tree().Print(BOOL_TRUE, o); },
    };
    for (int op = 0; op < 2; op++) {
        SCOPED_TRACE(op == 0 ? "Dump" : "Print");
        std::ostringstream out;
        // The settings differ from a new stream's, so a writer that reset them to defaults would
        // be caught as well as one that left its own behind.
        out.precision(11);
        out.setf(std::ios::uppercase | std::ios::boolalpha);
        out.fill('*');
        const std::ios::fmtflags flags = out.flags();
        ops[op](out);
        EXPECT_EQ(out.precision(), 11);
        EXPECT_EQ(out.flags(), flags);
        // A width still pending would pad whatever the caller writes next.
        EXPECT_EQ(out.width(), 0);
        EXPECT_EQ(out.fill(), '*');
        // The fill character turns padding into visible stars, which exposes a field width that
        // was set and used up during the call and so left no trace in width().
        EXPECT_EQ(out.str().find('*'), std::string::npos) << "a field was padded:\n" << out.str();
    }
}

// Every inner node of a subtree, counted by kind.
void countInner(const ZELkd_node *node, int &splits, int &shrinks) {
    if (auto split = dynamic_cast<const ZELkd_split *>(node)) {
        splits++;
        countInner(split->lowChild, splits, shrinks);
        countInner(split->highChild, splits, shrinks);
    } else if (auto shrink = dynamic_cast<const ZELbd_shrink *>(node)) {
        shrinks++;
        countInner(shrink->inChild, splits, shrinks);
        countInner(shrink->outChild, splits, shrinks);
    }
}

void expectNoTrailingBlank(const std::string &text, const char *what) {
    std::istringstream lines(text);
    std::string line;
    for (int n = 1; std::getline(lines, line); n++) {
        // back() on an empty string is undefined, so blank lines are passed over. Line numbers
        // still advance, which keeps the failure message accurate.
        if (line.empty()) continue;
        EXPECT_NE(line.back(), ' ') << what << " line " << n << ": \"" << line << "\"";
    }
}

TEST(TreeDump, GeneratedTreesReadBackAsTheLiveTree) {
    const Shape shapes[] = {Shape::Uniform, Shape::Clustered, Shape::IntegerGrid};
    const int bucketSizes[] = {1, 4};
    int shrinksSeen = 0;
    std::uint32_t seed = 6100;
    for (Shape shape : shapes)
        for (int dim = 2; dim <= 3; dim++)
            for (int bs : bucketSizes)
                for (const Build &b : everyBuild(bs)) {
                    const int n = 150;
                    // Each combination gets its own seed, starting at 6101, so a failure can be
                    // reproduced from the traced case name alone.
                    seed++;
                    SCOPED_TRACE(caseName(DataCase{shape, n, dim, seed}, b));
                    PointSet ps(n, dim);
                    fill(ps, shape, seed);
                    std::unique_ptr<ZELkd_tree> tree(makeTree(b, ps.pts(), n, dim));
                    int splits = 0, shrinks = 0;
                    countInner(tree->root, splits, shrinks);
                    shrinksSeen += shrinks;

                    ParsedDump exact;
                    // Seventeen significant digits are enough for a double to survive the trip
                    // through text unchanged, so the comparison with the live tree can rely on
                    // exact values.
                    const std::string text = dumpOf(*tree, BOOL_TRUE, 17);
                    // A dump that failed to parse would leave nothing meaningful to compare, so
                    // the test stops here.
                    ASSERT_EQ(parseDump(text, exact), "");
                    EXPECT_EQ(compareDump(exact, *tree), "");
                    // At the initial precision the values are rounded but the layout is the same.
                    ParsedDump rounded;
                    const std::string defaultText = dumpOf(*tree, BOOL_TRUE);
                    // Rounded values no longer match the tree exactly, so this text is only
                    // parsed, not compared.
                    EXPECT_EQ(parseDump(defaultText, rounded), "");
                    expectNoTrailingBlank(defaultText, "dump");
                    expectNoTrailingBlank(printOf(*tree, BOOL_TRUE), "listing");
                }
    // The comparison must have met shrinking nodes, not only splits.
    EXPECT_GT(shrinksSeen, 20);
}

// The reader itself must reject what the format forbids, or the round trip
// above would prove little.
TEST(DumpReader, RejectsMalformedDumps) {
    const std::string good = "#ZEL 0.1\ntree 1 2 1\n0\n1\nsplit 0 0.5 0 1\nleaf 1 0\nleaf 1 1\n";
    ParsedDump ok;
    // The well-formed dump is the control: without it, a reader that refused everything would pass
    // all the cases below.
    ASSERT_EQ(parseDump(good, ok), "");
    const struct {
        const char *text;
        const char *fault;
    } cases[] = {
        {"#ZEL 0.1\ntree 1 2 1\n0\n1\nsplit 0 0.5 0 1 \nleaf 1 0\nleaf 1 1\n", "trailing blank"},
        {"#ZEL 0.1\ntree 1 2 1\n0\n1\nsplit 0  0.5 0 1\nleaf 1 0\nleaf 1 1\n", "two blanks"},
        {"#ZEL 0.1\ntree 1 2 1\n0\n1\nsplit 0 0.5 0 1\nleaf 1 0\n", "missing subtree"},
        {"#ZEL 0.1\ntree 1 2 1\n0\n1\nsplit 0 0.5 0 1\nleaf 1 0\nleaf 1 1\nleaf 0\n", "extra record"},
        {"#ZEL 0.1\ntree 1 2 1\n0\n1\nsplit 0 0.5 0 1\nleaf 2 0\nleaf 1 1\n", "short bucket"},
        {"#ZEL 0.1\ntree 1 2 1\n0\n1\nsplit 0 0.5 0 1\nleaf 1 0\nleaf 1 1", "no final line end"},
        {"#ZEL 0.1\ntree 1 2 1\n0 0\n1\nsplit 0 0.5 0 1\nleaf 1 0\nleaf 1 1\n", "box of the wrong dimension"},
        {"#ZEL 0.1\npoints 1 2\n1 0\n0 1\ntree 1 2 1\nnull\n", "points out of order"},
        {"#ZEL 0.1\ntree 1 2 1\n0\n1\nshrink 2\n0 0.5 1\nleaf 1 0\nleaf 1 1\n", "bound line missing"},
        {"#ZEL 0.2\ntree 1 0 1\nnull\n", "wrong version"},
    };
    for (const auto &c : cases) {
        ParsedDump parsed;
        // Only a non-empty message is required, so the reader may word its complaint freely.
        EXPECT_NE(parseDump(c.text, parsed), "") << c.fault;
    }
}

}  // namespace
