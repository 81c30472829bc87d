// Reading a tree back from its dump: generated trees of every kind, rule
// and small bucket size come back identical (listing, dump, statistics,
// both searches); rounded dumps come back as the tree of their values; and
// malformed dumps are refused with the line and the reason.

#include <gtest/gtest.h>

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

// Precision 0 leaves the stream at its default of six significant digits, which rounds most
// non-integer coordinates. Callers pass 17 when they need every double to survive the trip through
// text unchanged.
std::string dumpOf(ZELkd_tree &tree, int precision = 0) {
    std::ostringstream out;
    if (precision > 0) out << std::setprecision(precision);
    tree.Dump(BOOL_TRUE, out);
    return out.str();
}

// Same precision convention as dumpOf, applied to the indented listing, so that the two forms of
// output can be compared at equal rounding.
std::string printOf(ZELkd_tree &tree, int precision = 0) {
    std::ostringstream out;
    if (precision > 0) out << std::setprecision(precision);
    tree.Print(BOOL_TRUE, out);
    return out.str();
}

// Reports a failed read with EXPECT rather than ASSERT, because a fatal assertion can only be used
// in a function returning void. The result may therefore be null, and callers have to ASSERT on it
// before using the tree.
std::unique_ptr<ZELdumpedTree> read(const std::string &text) {
    ZELdumpReadError error;
    std::unique_ptr<ZELdumpedTree> back = zelReadDump(text, error);
    EXPECT_TRUE(back != nullptr) << error.message() << "\nin:\n" << text;
    return back;
}

// Shape counts are compared for every caller. The aspect ratios are optional because they derive
// from the cells' coordinates and so match only when those came back without rounding.
void expectSameStats(ZELkd_tree &a, ZELkd_tree &b, bool aspectRatios) {
    ZELkdStats x, y;
    a.getStats(x);
    b.getStats(y);
    EXPECT_EQ(x.dim, y.dim);
    EXPECT_EQ(x.pointCount, y.pointCount);
    EXPECT_EQ(x.bucketSize, y.bucketSize);
    EXPECT_EQ(x.leafCount, y.leafCount);
    EXPECT_EQ(x.trivialLeafCount, y.trivialLeafCount);
    EXPECT_EQ(x.splitCount, y.splitCount);
    EXPECT_EQ(x.shrinkCount, y.shrinkCount);
    EXPECT_EQ(x.depth, y.depth);
    // These are compared with plain ==, with no tolerance, so a single coordinate that is off in
    // its last bit could fail here.
    if (aspectRatios) {
        EXPECT_EQ(x.aspectRatioSum, y.aspectRatioSum);
        EXPECT_EQ(x.aspectRatioAvg, y.aspectRatioAvg);
    }
}

// Queries: every data point (the zero-distance rule is in play) and points
// between and beyond them.
std::vector<std::vector<double>> queriesFor(const PointSet &ps) {
    std::vector<std::vector<double>> q;
    // Each query is a copy of the row's coordinates, so it does not depend on the PointSet staying
    // alive.
    for (int i = 0; i < ps.n(); i++) q.emplace_back(ps[i], ps[i] + ps.dim());
    // Takes the midpoint of every seventh pair of neighbouring rows, moved by 0.3 in the first
    // dimension and -0.1 in the others. For 90 points i runs 0, 7, ..., 84, which adds 13 queries
    // to the 90 data points. The bound i + 1 < n keeps ps[i + 1] valid and yields no midpoints for
    // fewer than two points.
    for (int i = 0; i + 1 < ps.n(); i += 7) {
        std::vector<double> mid(ps.dim());
        for (int d = 0; d < ps.dim(); d++) mid[d] = 0.5 * (ps[i][d] + ps[i + 1][d]) + (d == 0 ? 0.3 : -0.1);
        q.push_back(mid);
    }
    return q;
}

// Both searches, exact and approximate, give the same slots on both trees.
void expectSameSearches(ZELkd_tree &a, ZELkd_tree &b, const std::vector<std::vector<double>> &queries) {
    // The standard search is never asked for more neighbours than there are points. The priority
    // search below asks for k + 2, which is why the buffers are two entries longer than k.
    const int k = a.pointCount < 4 ? a.pointCount : 4;
    std::vector<ZELidx> ia(k + 2), ib(k + 2);
    std::vector<ZELdist> da(k + 2), db(k + 2);
    for (double eps : {0.0, 0.5}) {
        for (std::size_t qi = 0; qi < queries.size(); qi++) {
            // The searches take a non-const point, while the queries are shared by both trees and
            // all rounds and are held const.
            ZELpoint q = const_cast<ZELpoint>(queries[qi].data());
            a.zelkSearch(q, k, ia.data(), da.data(), eps);
            b.zelkSearch(q, k, ib.data(), db.data(), eps);
            // Whole vectors are compared although this search is asked for only k of the k + 2
            // entries. Whatever the last two hold from the previous priority search was already
            // asserted equal, and before the first round both sides are zero. A fatal failure
            // leaves only this helper, so the calling test goes on.
            ASSERT_EQ(ia, ib) << "standard search, query " << qi << " eps " << eps;
            ASSERT_EQ(da, db) << "standard search, query " << qi << " eps " << eps;
            a.zelkPriSearch(q, k + 2, ia.data(), da.data(), eps);
            b.zelkPriSearch(q, k + 2, ib.data(), db.data(), eps);
            ASSERT_EQ(ia, ib) << "priority search, query " << qi << " eps " << eps;
            ASSERT_EQ(da, db) << "priority search, query " << qi << " eps " << eps;
        }
    }
}

// Goes down through splits and stops at the first shrink, whose children need no visit as the
// answer is then known. Leaves give false, and so does a null root, because dynamic_cast of a null
// pointer is null.
bool hasShrink(const ZELkd_node *node) {
    if (auto split = dynamic_cast<const ZELkd_split *>(node))
        return hasShrink(split->lowChild) || hasShrink(split->highChild);
    return dynamic_cast<const ZELbd_shrink *>(node) != nullptr;
}

TEST(ReadDump, EveryKindRuleAndBucketSizeComesBackIdentical) {
    const Shape shapes[] = {Shape::Uniform, Shape::Clustered, Shape::IntegerGrid};
    int bdTrees = 0, exactAtSixDigits = 0;
    std::uint32_t seed = 1400;
    for (Shape shape : shapes)
        for (int bs = 1; bs <= 5; bs++)
            for (const Build &b : everyBuild(bs)) {
                // The dimension is taken before the seed is advanced, so 1400 gives dimension 2,
                // 1401 gives 3, and so on alternately. The points are filled from the advanced
                // seed, which is also the one named in the trace.
                const int n = 90, dim = 2 + (seed % 2);
                seed++;
                SCOPED_TRACE(caseName(DataCase{shape, n, dim, seed}, b));
                PointSet ps(n, dim);
                fill(ps, shape, seed);
                std::unique_ptr<ZELkd_tree> tree(makeTree(b, ps.pts(), n, dim));
                // Seventeen significant digits identify every double uniquely, so this text can
                // serve as the reference for exact equality below.
                const std::string exact = dumpOf(*tree, 17);
                auto back = read(exact);
                ASSERT_TRUE(back != nullptr);
                ZELkd_tree &copy = back->tree();
                // The kind of the rebuilt tree follows from the records in the dump, not from how
                // the original was constructed: a tree built as a bd-tree that happens to contain
                // no shrink is expected back as a plain kd-tree.
                EXPECT_EQ(back->isBdTree(), hasShrink(tree->root));
                EXPECT_EQ(back->isBdTree(), dynamic_cast<ZELbd_tree *>(&copy) != nullptr);
                bdTrees += back->isBdTree();
                // The independent reader of the tests sees the rebuilt tree in the original's dump.
                ParsedDump parsed;
                // Both helpers return an empty string on success and a description of the problem
                // otherwise. This check does not go through the library's own reader, so an error
                // made alike in reading and writing would still show.
                ASSERT_EQ(parseDump(exact, parsed), "");
                EXPECT_EQ(compareDump(parsed, copy), "");

                EXPECT_EQ(dumpOf(copy, 17), exact);
                EXPECT_EQ(dumpOf(copy), dumpOf(*tree));
                EXPECT_EQ(printOf(copy), printOf(*tree));
                EXPECT_EQ(printOf(copy, 17), printOf(*tree, 17));
                expectSameStats(*tree, copy, true);
                expectSameSearches(*tree, copy, queriesFor(ps));

                // A dump at six digits holding only numbers exact there is exact too.
                const std::string six = dumpOf(*tree);
                // Holds when every number in the dump prints the same at both precisions: 0.5
                // does, whereas 0.1 becomes 0.10000000000000001 at 17 digits.
                if (six == exact) {
                    exactAtSixDigits++;
                    auto again = read(six);
                    ASSERT_TRUE(again != nullptr);
                    expectSameStats(*tree, again->tree(), true);
                    expectSameSearches(*tree, again->tree(), queriesFor(ps));
                }
            }
    // These two counts keep the sweep from passing without having met its interesting cases,
    // namely trees with shrinks and six-digit dumps that lose nothing.
    EXPECT_GT(bdTrees, 50);
    EXPECT_GT(exactAtSixDigits, 5);
}

// A dump at six digits rounds: the rebuilt tree is the tree of the rounded
// values. Its listing and dump at six digits are the original's, its shape
// counts too, and its searches are exact over the rounded points.
TEST(ReadDump, RoundedDumpGivesTheTreeOfItsValues) {
    std::uint32_t seed = 1700;
    // The value -1 stands for a plain kd-tree, and 0 to 2 are cast to the shrinking rule of a
    // bd-tree. The trace is built before fill advances the seed, so it names the seed really used.
    for (int shrink = -1; shrink <= 2; shrink++) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " shrink rule " + std::to_string(shrink));
        const int n = 200, dim = 3;
        PointSet ps(n, dim);
        fill(ps, Shape::Clustered, seed++);
        std::unique_ptr<ZELkd_tree> tree(
            shrink < 0 ? new ZELkd_tree(ps.pts(), n, dim, 2, SPLIT_MIDPT)
                       : new ZELbd_tree(ps.pts(), n, dim, 2, SPLIT_MIDPT, static_cast<ZELshrinkRule>(shrink)));
        const std::string six = dumpOf(*tree);
        // Without this the test could pass on data that six digits represent exactly, and rounding
        // would never be exercised.
        ASSERT_NE(six, dumpOf(*tree, 17)) << "the data must need more than six digits";
        auto back = read(six);
        ASSERT_TRUE(back != nullptr);
        ZELkd_tree &copy = back->tree();
        // Rounding a second time changes nothing: a six-digit decimal read into a double prints as
        // the same six digits again.
        EXPECT_EQ(dumpOf(copy), six);
        EXPECT_EQ(printOf(copy), printOf(*tree));
        // Aspect ratios are left out, since the copy's cells have rounded sides.
        expectSameStats(*tree, copy, false);
        for (int i = 0; i < n; i++) {
            // Queries and the brute-force reference both use the points held by the rebuilt tree,
            // not ps. Against the original coordinates the exact comparison would fail through
            // rounding alone.
            ZELpoint q = back->points()[i];
            const int k = 5;
            ZELidx idx[k];
            ZELdist dist[k];
            const auto want = bruteForce(back->points(), n, dim, q, k);
            copy.zelkSearch(q, k, idx, dist);
            EXPECT_EQ(compareExact(want, idx, dist, k, back->points(), dim, q), "") << "standard, query " << i;
            copy.zelkPriSearch(q, k, idx, dist);
            EXPECT_EQ(compareExact(want, idx, dist, k, back->points(), dim, q), "") << "priority, query " << i;
        }
    }
}

TEST(ReadDump, EmptyTreeAndStreamInput) {
    auto none = std::unique_ptr<PointSet>(new PointSet(0, 2));
    ZELkd_tree empty(none->pts(), 0, 2, 3);
    // Uses the reader's stream overload, where the other tests pass a string.
    std::istringstream in(dumpOf(empty));
    ZELdumpReadError error;
    auto back = zelReadDump(in, error);
    ASSERT_TRUE(back != nullptr) << error.message();
    EXPECT_EQ(back->tree().root, nullptr);
    // With no points, the tree header (dimension 2, 0 points, bucket size 3) is followed directly
    // by the null root, with no bounding box lines between them.
    EXPECT_EQ(dumpOf(back->tree()), "#ZEL 0.1\npoints 2 0\ntree 2 0 3\nnull\n");
    EXPECT_EQ(printOf(back->tree()), printOf(empty));
    expectSameStats(empty, back->tree(), true);
    ZELidx idx[2];
    ZELdist dist[2];
    // Two neighbours are requested from a tree that has none, and the second slot must still be
    // filled with the marker for no point.
    back->tree().zelkPriSearch(none->pts()[0], 2, idx, dist);
    EXPECT_EQ(idx[1], NO_INDEX);
}

// A valid dump of four points in one dimension (bucket size 1) with a
// shrink, and edits of it that the reader must refuse.
const char *const kGood =
    "#ZEL 0.1\n"         // 1
    "points 1 4\n"       // 2
    "0 0\n"              // 3
    "1 1\n"              // 4
    "2 8\n"              // 5
    "3 9\n"              // 6
    "tree 1 4 1\n"       // 7
    "0\n"                // 8
    "9\n"                // 9
    "split 0 4 0 9\n"    // 10
    "split 0 0.5 0 4\n"  // 11
    "leaf 1 0\n"         // 12
    "leaf 1 1\n"         // 13
    "shrink 1\n"         // 14
    "0 8 1\n"            // 15
    "split 0 8.5 8 9\n"  // 16
    "leaf 1 2\n"         // 17
    "leaf 1 3\n"         // 18
    "leaf 0\n";          // 19

// kGood with line `line` (1-based) replaced by `with` (nullptr: removed).
std::string edit(int line, const char *with) {
    std::istringstream in(kGood);
    std::string out, l;
    for (int n = 1; std::getline(in, l); n++) {
        if (n != line)
            out += l + "\n";
        else if (with != nullptr)
            out += std::string(with) + "\n";
    }
    return out;
}

// Each malformed text must give a null result, the exact line blamed and a message containing the
// expected fragment.
TEST(ReadDump, MalformedDumpsAreRefusedWithLineAndReason) {
    {
        // The points are 0, 1, 8 and 9 in the box [0, 9]. The cut at 4 leaves [0, 4], cut again at
        // 0.5, and [4, 9], which a bound at 8 shrinks to the inner box [8, 9], cut at 8.5. The
        // last leaf is the empty outer part. Records come parent first, low child before high and
        // inner before outer. Reading and dumping this text unchanged shows that the refusals
        // below come from the edits.
        auto back = read(kGood);
        ASSERT_TRUE(back != nullptr);
        EXPECT_TRUE(back->isBdTree());
        EXPECT_EQ(dumpOf(back->tree()), kGood);
    }
    const std::string good(kGood);
    const struct {
        std::string text;
        int line;
        // A fragment of the expected message, so the surrounding wording can change without
        // touching the table.
        const char *reason;
    } cases[] = {
        {"", 1, "empty text"},
        {"#ZEL 0.2\n", 1, "dump version \"0.2\""},
        {"ZEL Version 0.1\n", 1, "not a dump"},
        {good.substr(0, good.size() - 1), 19, "no line end"},
        {good.substr(0, good.find("leaf 1 3")), 18, "the dump ends where a node record is due"},
        {good.substr(0, good.find("3 9")), 2, "announces 4 points, but only 3 lines follow"},
        {good + "leaf 0\n", 20, "text after the last node record"},
        {good + "\n", 20, "text after the last node record"},
        {edit(2, "points 1 99999999999"), 2, "point count \"99999999999\" is out of range"},
        {edit(2, "points 1 2000000000"), 2, "announces 2000000000 points"},
        {edit(2, "points 1 -1"), 2, "negative point count"},
        {edit(2, "points 0 4"), 2, "dimension 0 is below 1"},
        {edit(2, nullptr), 2, "expected the points header"},
        {"#ZEL 0.1\ntree 1 0 1\nnull\n", 2, "no points section"},
        {edit(4, "1 1 1"), 4, "point line with 2 coordinates, expected 1"},
        {edit(4, "2 1"), 4, "point line numbered \"2\", expected 1"},
        {edit(4, "1 nan"), 4, "coordinate \"nan\" is not a finite number"},
        {edit(4, "1 inf"), 4, "coordinate \"inf\" is not a finite number"},
        {edit(4, "1 1e999"), 4, "coordinate \"1e999\" is not a finite number"},
        {edit(4, "1 0x1p3"), 4, "coordinate \"0x1p3\" is not a finite number"},
        {edit(4, "1 1,5"), 4, "not a finite number"},
        {edit(4, "1 \xff\xfe"), 4, "coordinate \"??\" is not a finite number"},
        {edit(4, "1  1"), 4, "two blanks in a row"},
        {edit(4, "1 1 "), 4, "blank at the start or end"},
        {edit(4, "1 1\r"), 4, "carriage return"},
        {edit(4, ""), 4, "empty line"},
        {edit(7, "tree 1 3 1"), 7, "tree header for 3 points of dimension 1, the points section holds 4"},
        {edit(7, "tree 1 4 0"), 7, "bucket size 0 is below 1"},
        {edit(7, "tree 1 4"), 7, "expected the tree header"},
        {edit(8, "-1"), 8, "not the points' bounding box"},
        {edit(9, "9 9"), 9, "the box's high corner with 2 coordinates, expected 1"},
        {edit(10, "split 1 4 0 9"), 10, "cutting dimension 1 out of range 0..0"},
        {edit(10, "split 0 4 0 8"), 10, "split bounds 0 8 differ from its cell's extent 0 9"},
        {edit(10, "split 0 10 0 9"), 10, "cutting value 10 outside"},
        {edit(10, "split 0 nan 0 9"), 10, "cutting value \"nan\" is not a finite number"},
        {edit(10, "split 0 4 0"), 10, "malformed split record"},
        {edit(11, "split 0 0.5 0 9"), 11, "split bounds 0 9 differ from its cell's extent 0 4"},
        {edit(11, "leaf 2 0 1"), 11, "more than the bucket size 1"},
        {edit(13, "leaf 1 0"), 13, "point 0 is in a leaf a second time"},
        {edit(12, "leaf 1 4"), 12, "point index 4 out of range 0..3"},
        {edit(12, "leaf 1 -1"), 12, "point index -1 out of range"},
        {edit(12, "leaf 2 0"), 12, "leaf of 2 points lists 1 indices"},
        {edit(12, "leaf 1000000000 0"), 12, "leaf of 1000000000 points lists 1 indices"},
        {edit(12, "leaf 0"), 11, "split over 1 points, which fit one leaf"},
        {edit(12, "leaf 1 2"), 12, "point 2 lies outside its leaf's cell"},
        {edit(12, "0 8 1"), 12, "expected a node record (leaf, split or shrink), found \"0 8 1\""},
        {edit(12, "null"), 12, "\"null\" stands only for a tree of no points"},
        {edit(13, "leaf 1 1 1"), 13, "leaf of 1 points lists 2 indices"},
        {edit(14, "shrink 2"), 16, "malformed bound line"},
        {edit(14, "shrink 3"), 14, "bound count 3 outside 0..2"},
        {edit(14, "shrink 2147483647"), 14, "bound count 2147483647 outside"},
        {edit(15, "0 8 0"), 15, "bound side 0, not 1 or -1"},
        {edit(15, "1 8 1"), 15, "bound dimension 1 out of range"},
        {edit(15, "0 10 1"), 15, "bound value 10 outside the shrink's cell"},
        {edit(15, "0 8"), 15, "malformed bound line"},
        {edit(14, "shrink 2\n0 8 1\n0 8.5 1"), 16, "bounds out of order or repeated"},
        {edit(14, "shrink 2\n0 9 1\n0 8.5 -1"), 16, "empty inner box along dimension 0"},
        {edit(14, "shrink 2\n0 8.5 -1\n0 8 1"), 16, "bounds out of order or repeated"},
        {edit(16, "split 0 8.5 4 9"), 16, "split bounds 4 9 differ from its cell's extent 8 9"},
        {edit(19, "leaf 2 0 1"), 19, "more than the bucket size"},
        {edit(18, "leaf 0"), 16, "split over 1 points"},
        {"#ZEL 0.1\npoints 1 2\n0 0\n1 1\ntree 1 2 1\n0\n1\nleaf 1 0\n", 5, "the leaves hold 1 of the 2 points"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh error for every case, so that no line or reason can carry over from the one
        // before.
        ZELdumpReadError error;
        EXPECT_EQ(zelReadDump(c.text, error), nullptr);
        EXPECT_EQ(error.line, c.line) << error.message();
        EXPECT_NE(error.reason.find(c.reason), std::string::npos) << error.message();
    }
}

// A path of more inner nodes than construction ever makes is refused before
// the recursion of the reader (or of the tree's operations) goes deeper.
TEST(ReadDump, DeepChainsAreRefused) {
    // The cut at 1 lies on the high side of the cell [0, 1], so the low child keeps the whole cell
    // and the same record is valid at every depth. No leaves are needed, because the reader has to
    // give up on the way down.
    const int chain = ZEL_MAX_RULE_DEPTH + 32;
    std::ostringstream text;
    text << "#ZEL 0.1\npoints 1 2\n0 0\n1 1\ntree 1 2 1\n0\n1\n";
    for (int i = 0; i < chain; i++) text << "split 0 1 0 1\n";
    ZELdumpReadError error;
    EXPECT_EQ(zelReadDump(text.str(), error), nullptr);
    EXPECT_EQ(error.line, 8 + ZEL_MAX_RULE_DEPTH + 31);
    // The text also ends at that point, so checking the reason tells the depth limit apart from a
    // complaint about a missing node record.
    EXPECT_NE(error.reason.find("inner nodes on one path"), std::string::npos) << error.message();
}

}  // namespace
