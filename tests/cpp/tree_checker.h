// Test-side structural checks of built kd- and bd-trees.
//
//   checkTree(tree)       "" when the tree is valid, otherwise the first fault
//                         found and the path of the node (root, L/H for the
//                         low/high child of a split, I/O for the inner/outer
//                         child of a shrink)
//   treeDepth(tree)       inner nodes (splits and shrinks) on the longest
//                         root-to-leaf path; 0 for a one-leaf or empty tree
//   countNodes(tree)      node counts by kind (links to KD_TRIVIAL counted
//                         once per link)
//   compareTrees(a, b)    "" when both trees have the same shape, cuts,
//                         half-spaces and leaves (the same indices in the
//                         same positions), otherwise the first difference
//   attachPoints(t, pa, c) gives a skeleton tree its points and box, for
//                         trees assembled by hand
//
// Everything is computed from the nodes, the caller's points and the tree's
// fields alone; nothing here trusts the library's own statistics.

#ifndef VELTHARIX_TREE_CHECKER_H
#define VELTHARIX_TREE_CHECKER_H

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "veltharix.h"

namespace testsupport {

namespace treecheck_detail {

// A broken tree could be cyclic or absurdly deep; stop long before the
// stack would.
const int kWalkLimit = 20000;

// The closed box a node answers for, one low and one high value per dimension. Walkers hand it
// down by const reference and copy it before narrowing, so one child's cut never shows in its
// sibling's cell.
struct Cell {
    std::vector<double> low, high;
};

// Serves a single run: covered_, path_ and why_ gather state during the walk and are not reset for
// a second one. The tree is held by reference and must outlive the checker. The first fault ends
// the walk, and its text is what run() returns.
class Checker {
public:
    // A negative pointCount is clamped to 0 here, because as a vector size it would turn into a
    // huge unsigned number and throw before run() could report it.
    explicit Checker(const ZELkd_tree &t) : tree_(t), covered_(t.pointCount > 0 ? t.pointCount : 0, 0) {}

    // The order matters: each test guards what later ones dereference. The permutation is checked
    // before coordAt goes through indices, the box and point arrays before checkBoundingBox reads
    // them, and the box it fills becomes the root's cell for the walk.
    std::string run() {
        const ZELkd_tree &t = tree_;
        // A dimension below 1 is a fault only when there are points to measure.
        if (t.dim < 1 && t.pointCount > 0) return fail("dimension " + num(t.dim) + " with points");
        if (t.bucketSize < 1) return fail("bucket size " + num(t.bucketSize));
        if (t.pointCount < 0) return fail("negative point count");
        if (!checkPermutation()) return why_.str();
        if (t.pointCount == 0) {
            if (t.root != nullptr) return fail("empty tree has a root");
            if (t.boxLow != nullptr || t.boxHigh != nullptr) return fail("empty tree has a bounding box");
            return "";
        }
        if (t.root == nullptr) return fail("no root over " + num(t.pointCount) + " points");
        // walkLeaf accepts KD_TRIVIAL as an empty subtree, so without this test such a root would
        // surface only later, as position 0 lying in no leaf.
        if (t.root == KD_TRIVIAL) return fail("root is KD_TRIVIAL");
        if (t.boxLow == nullptr || t.boxHigh == nullptr) return fail("no bounding box");
        if (t.points == nullptr) return fail("no point array");
        Cell box;
        if (!checkBoundingBox(box)) return why_.str();
        int begin = 0, end = 0;
        if (!walk(t.root, box, 0, begin, end)) return why_.str();
        // walkLeaf already stops at a position covered twice, so what this loop finds is positions
        // no leaf covers. After a successful walk path_ is back at "root", which is where these
        // faults are reported.
        for (int i = 0; i < t.pointCount; i++)
            if (covered_[i] != 1)
                return fail("index position " + num(i) + " lies in " + num(covered_[i]) + " leaves");
        if (begin != 0 || end != t.pointCount) return fail("root covers positions " + range(begin, end));
        return "";
    }

private:
    const ZELkd_tree &tree_;
    // One counter per position in tree_.indices, not per point number. walkLeaf raises it, and a
    // valid tree leaves every entry at 1.
    std::vector<int> covered_;
    // descend lengthens this on the way down and shortens it only after success, so at a fault it
    // still names the failing node, such as root.L.O.
    std::string path_ = "root";
    std::ostringstream why_;

    // Seventeen significant digits tell any two different doubles apart, so a message about bounds
    // that differ in the last bit shows two different numbers. Ints pass through double exactly
    // and print without a fraction.
    static std::string num(double x) {
        std::ostringstream s;
        s.precision(17);
        s << x;
        return s.str();
    }
    static std::string range(int b, int e) { return "[" + num(b) + ", " + num(e) + ")"; }

    // Replaces any earlier text, so why_ holds one fault, prefixed with the current path_.
    std::string fail(const std::string &what) {
        why_.str("");
        why_ << path_ << ": " << what;
        return why_.str();
    }
    // The form of fail for the bool walkers: the text stays in why_, and the false travels up
    // through every caller to run().
    bool bad(const std::string &what) {
        fail(what);
        return false;
    }

    // Takes a position in indices, not a point number: position 2 with indices[2] = 7 reads point
    // 7. It relies on checkPermutation having passed.
    double coordAt(int pos, int d) const { return tree_.points[tree_.indices[pos]][d]; }

    // With n entries all in 0..n-1 and none repeated, every point must occur exactly once, so no
    // separate search for missing points is needed. An empty tree passes before its index array is
    // looked at.
    bool checkPermutation() {
        const int n = tree_.pointCount;
        if (n == 0) return true;
        if (tree_.indices == nullptr) return bad("no index array");
        std::vector<char> seen(n, 0);
        for (int i = 0; i < n; i++) {
            const int v = tree_.indices[i];
            if (v < 0 || v >= n) return bad("indices[" + num(i) + "] = " + num(v) + " out of range");
            if (seen[v]) return bad("index " + num(v) + " appears twice in indices");
            seen[v] = 1;
        }
        return true;
    }

    // Starts from point 0, so it needs at least one point, which run() has established. The box is
    // recomputed from the caller's points and passed on to the walk.
    bool checkBoundingBox(Cell &box) {
        const int n = tree_.pointCount, dim = tree_.dim;
        box.low.assign(dim, 0);
        box.high.assign(dim, 0);
        for (int d = 0; d < dim; d++) {
            double lo = tree_.points[0][d], hi = lo;
            for (int i = 1; i < n; i++) {
                lo = std::min(lo, tree_.points[i][d]);
                hi = std::max(hi, tree_.points[i][d]);
            }
            // Equality is exact: a stored box that is merely large enough to hold the points is a
            // fault too.
            if (tree_.boxLow[d] != lo || tree_.boxHigh[d] != hi)
                return bad("bounding box along " + num(d) + " is [" + num(tree_.boxLow[d]) + ", " +
                           num(tree_.boxHigh[d]) + "], the points span [" + num(lo) + ", " + num(hi) + "]");
            box.low[d] = lo;
            box.high[d] = hi;
        }
        return true;
    }

    // Both faces belong to the cell. A point lying on a cut is therefore inside the cells of both
    // children, and a point on a face of a shrink's inner box counts as inner.
    bool inClosed(int pos, const Cell &c) const {
        for (int d = 0; d < tree_.dim; d++) {
            const double x = coordAt(pos, d);
            if (x < c.low[d] || x > c.high[d]) return false;
        }
        return true;
    }

    std::string pointText(int pos) const {
        std::ostringstream s;
        s.precision(17);
        s << "point " << tree_.indices[pos] << " (";
        for (int d = 0; d < tree_.dim; d++) s << (d ? " " : "") << coordAt(pos, d);
        s << ")";
        return s.str();
    }

    // Walks the subtree of node with cell c; on success [begin, end) is the
    // run of index positions that its leaves cover (begin == end when it
    // holds no point).
    bool walk(const ZELkd_node *node, const Cell &c, int level, int &begin, int &end) {
        // The test comes before the node is touched, so a cycle ends in a message instead of
        // exhausting the stack.
        if (level > kWalkLimit) return bad("deeper than " + num(kWalkLimit) + " levels");
        if (node == nullptr) return bad("null child");
        // KD_TRIVIAL passes this cast as well, so walkLeaf has to tell it apart.
        if (auto leaf = dynamic_cast<const ZELkd_leaf *>(node)) return walkLeaf(leaf, c, begin, end);
        if (auto split = dynamic_cast<const ZELkd_split *>(node)) return walkSplit(split, c, level, begin, end);
        if (auto shrink = dynamic_cast<const ZELbd_shrink *>(node)) return walkShrink(shrink, c, level, begin, end);
        return bad("node of unknown kind");
    }

    bool walkLeaf(const ZELkd_leaf *leaf, const Cell &c, int &begin, int &end) {
        if (leaf == KD_TRIVIAL) {
            if (leaf->pointCount != 0) return bad("KD_TRIVIAL holds " + num(leaf->pointCount) + " points");
            // -1 marks a subtree without points. It has no position of its own, so join recognises
            // the mark and takes the sibling's run instead.
            begin = end = -1;
            return true;
        }
        const int n = leaf->pointCount;
        // An empty leaf must be the shared KD_TRIVIAL; a separate leaf object with no points is a
        // fault.
        if (n < 1) return bad("non-trivial leaf with " + num(n) + " points");
        if (n > tree_.bucketSize) return bad("leaf of " + num(n) + " points, bucket size " + num(tree_.bucketSize));
        // std::less orders pointers even when they belong to different arrays, where the built-in
        // comparison promises nothing. A stray bucket can thus be tested before the subtraction
        // below, which is defined only within one array.
        std::less<const ZELidx *> before;
        const ZELidx *first = tree_.indices, *last = tree_.indices + tree_.pointCount;
        if (before(leaf->bucket, first) || before(last, leaf->bucket + n))
            return bad("bucket is not a run of the tree's indices");
        begin = static_cast<int>(leaf->bucket - first);
        end = begin + n;
        for (int pos = begin; pos < end; pos++) {
            // The count is raised before the cell test, so two leaves sharing a position are
            // caught at the second one, with that leaf's path.
            if (++covered_[pos] > 1) return bad("index position " + num(pos) + " in two leaves");
            if (!inClosed(pos, c)) return bad(pointText(pos) + " outside its leaf's cell");
        }
        return true;
    }

    // Joins the runs of two children (first before second) into one.
    bool join(int b1, int e1, int b2, int e2, int &begin, int &end) {
        // When both sides are empty, the second one's -1 values are passed on, so emptiness
        // carries up through any number of levels.
        if (b1 < 0) {
            begin = b2;
            end = e2;
        } else if (b2 < 0) {
            begin = b1;
            end = e1;
        } else {
            // The second run must start where the first ends: [0, 3) and [3, 7) give [0, 7), while
            // [0, 3) and [4, 7), or the same two runs in reverse order, are refused.
            if (e1 != b2) return bad("children cover " + range(b1, e1) + " and " + range(b2, e2) + ", not one run");
            begin = b1;
            end = e2;
        }
        return true;
    }

    // Adds a dot and the tag for the child, walks it one level deeper, and takes both characters
    // off again only on success. After a failure the longer path is kept for the message.
    bool descend(const ZELkd_node *child, char tag, const Cell &c, int level, int &b, int &e) {
        path_.push_back('.');
        path_.push_back(tag);
        const bool ok = walk(child, c, level + 1, b, e);
        if (ok) {
            path_.pop_back();
            path_.pop_back();
        }
        return ok;
    }

    // Checks the node's own fields against the cell before descending, and the points of each side
    // after it, when the children's runs are known.
    bool walkSplit(const ZELkd_split *s, const Cell &c, int level, int &begin, int &end) {
        const int d = s->cutDim;
        if (d < 0 || d >= tree_.dim) return bad("cutDim " + num(d));
        // The stored bounds must be the cell's extent along cutDim before the cut, exactly. For a
        // cell spanning [0, 10] cut at 4 they are 0 and 10 in this node.
        if (s->lowBound != c.low[d] || s->highBound != c.high[d])
            return bad("bounds [" + num(s->lowBound) + ", " + num(s->highBound) + "] but the cell spans [" +
                       num(c.low[d]) + ", " + num(c.high[d]) + "] along " + num(d));
        // Written as a negated conjunction so that a NaN cutVal, for which both comparisons are
        // false, is rejected. A cut on a face of the cell is allowed and leaves one side with zero
        // width.
        if (!(s->cutVal >= c.low[d] && s->cutVal <= c.high[d]))
            return bad("cutVal " + num(s->cutVal) + " outside the cell [" + num(c.low[d]) + ", " + num(c.high[d]) +
                       "] along " + num(d));
        Cell lo = c, hi = c;
        lo.high[d] = s->cutVal;
        hi.low[d] = s->cutVal;
        int lb, le, hb, he;
        if (!descend(s->lowChild, 'L', lo, level, lb, le)) return false;
        if (!descend(s->highChild, 'H', hi, level, hb, he)) return false;
        // Points equal to cutVal may be on either side. With a cut at 4, the low child may hold 4
        // but not 4.5, and the high child 4 but not 3.5.
        for (int pos = std::max(lb, 0); pos < le; pos++)
            if (coordAt(pos, d) > s->cutVal) return bad("low child has " + pointText(pos) + " above cutVal");
        for (int pos = std::max(hb, 0); pos < he; pos++)
            if (coordAt(pos, d) < s->cutVal) return bad("high child has " + pointText(pos) + " below cutVal");
        return join(lb, le, hb, he, begin, end);
    }

    // Rebuilds the inner box from the half-spaces, checks that they describe it in canonical form,
    // then walks both children and checks on which side of the box their points lie.
    bool walkShrink(const ZELbd_shrink *s, const Cell &c, int level, int &begin, int &end) {
        const int dim = tree_.dim;
        // A box has two sides per dimension, so more half-spaces than 2 * dim cannot all be
        // distinct sides.
        if (s->boundCount < 0 || s->boundCount > 2 * dim) return bad("boundCount " + num(s->boundCount));
        if (s->bounds == nullptr) return bad("null bounds");
        for (int i = 0; i < s->boundCount; i++) {
            const ZELorthHalfSpace &h = s->bounds[i];
            if (h.cutDim < 0 || h.cutDim >= dim || (h.side != 1 && h.side != -1))
                return bad("half-space " + num(i) + " (" + num(h.cutDim) + ", " + num(h.cutVal) + ", " +
                           num(h.side) + ")");
        }
        // The library's box routines take ZELorthRect, so the cell is moved into that form and the
        // inner box is copied back to a Cell for the walk.
        ZELorthRect cell(dim), inner(dim);
        for (int d = 0; d < dim; d++) {
            cell.low[d] = c.low[d];
            cell.high[d] = c.high[d];
        }
        zelBnds2Box(cell, dim, s->boundCount, s->bounds, inner);
        Cell in;
        in.low.assign(inner.low, inner.low + dim);
        in.high.assign(inner.high, inner.high + dim);
        // An inner box of zero width passes, an inverted one does not, and NaN fails as well
        // because the whole condition is negated.
        for (int d = 0; d < dim; d++)
            if (!(in.low[d] >= c.low[d] && in.high[d] <= c.high[d] && in.low[d] <= in.high[d]))
                return bad("inner box [" + num(in.low[d]) + ", " + num(in.high[d]) + "] along " + num(d) +
                           " not inside the cell [" + num(c.low[d]) + ", " + num(c.high[d]) + "]");
        // The half-spaces must be exactly the inner box's sides that lie
        // strictly inside the cell, in their canonical order.
        int count = 0;
        // zelBox2Bnds sets this to an array that is released below, after the comparison and
        // before any return.
        ZELorthHalfSpace *canonical = nullptr;
        zelBox2Bnds(inner, cell, dim, count, canonical);
        // A different count makes same false at once, so the loop never reads past the shorter
        // array.
        bool same = count == s->boundCount;
        for (int i = 0; same && i < count; i++)
            same = canonical[i].cutDim == s->bounds[i].cutDim && canonical[i].cutVal == s->bounds[i].cutVal &&
                   canonical[i].side == s->bounds[i].side;
        delete[] canonical;
        if (!same) return bad("half-spaces are not the inner box's sides strictly inside the cell");

        int ib, ie, ob, oe;
        if (!descend(s->inChild, 'I', in, level, ib, ie)) return false;
        // The region outside the inner box is not itself a box, so the outer child is walked with
        // the whole cell. Only the later test of its points against the inner box can show one
        // that belongs inside.
        if (!descend(s->outChild, 'O', c, level, ob, oe)) return false;
        for (int pos = std::max(ib, 0); pos < ie; pos++)
            if (!inClosed(pos, in)) return bad("inner child has " + pointText(pos) + " outside the inner box");
        for (int pos = std::max(ob, 0); pos < oe; pos++)
            if (inClosed(pos, in)) return bad("outer child has " + pointText(pos) + " inside the inner box");
        // The inner child's points come first in indices, the outer child's after them.
        return join(ib, ie, ob, oe, begin, end);
    }
};

// Leaves, KD_TRIVIAL and null count 0, and each split or shrink adds 1 to its deeper child: a
// split over a leaf and a second split of two leaves gives 2. Descent stops past kWalkLimit.
inline int depthOf(const ZELkd_node *node, int level) {
    if (node == nullptr || level > kWalkLimit) return 0;
    if (auto s = dynamic_cast<const ZELkd_split *>(node))
        return 1 + std::max(depthOf(s->lowChild, level + 1), depthOf(s->highChild, level + 1));
    if (auto s = dynamic_cast<const ZELbd_shrink *>(node))
        return 1 + std::max(depthOf(s->inChild, level + 1), depthOf(s->outChild, level + 1));
    return 0;
}

// Walks both trees in step and stops at the first difference, which it writes to why with the
// path. When it returns true, why is untouched and path is as it was on entry.
inline bool sameNodes(const ZELkd_tree &ta, const ZELkd_node *a, const ZELkd_tree &tb, const ZELkd_node *b,
                      std::string &path, std::string &why) {
    auto differ = [&](const std::string &what) {
        why = path + ": " + what;
        return false;
    };
    if (a == nullptr || b == nullptr) return a == b ? true : differ("only one node is null");
    // Each link is compared with the shared pointer before any cast, since KD_TRIVIAL would
    // otherwise be taken for an ordinary leaf.
    if ((a == KD_TRIVIAL) != (b == KD_TRIVIAL)) return differ("only one node is KD_TRIVIAL");
    if (a == KD_TRIVIAL) return true;
    if (auto la = dynamic_cast<const ZELkd_leaf *>(a)) {
        auto lb = dynamic_cast<const ZELkd_leaf *>(b);
        if (lb == nullptr) return differ("leaf against another kind");
        if (la->pointCount != lb->pointCount) return differ("leaf sizes differ");
        // The trees have separate index arrays, so buckets are compared by their offset into their
        // own array, not by address.
        if (la->bucket - ta.indices != lb->bucket - tb.indices) return differ("buckets start at other positions");
        if (!std::equal(la->bucket, la->bucket + la->pointCount, lb->bucket)) return differ("buckets differ");
        return true;
    }
    // Both kinds of inner node fill these child pointers and tags, so the descent below is written
    // once for splits and shrinks.
    const ZELkd_node *a1, *a2, *b1, *b2;
    char t1, t2;
    if (auto sa = dynamic_cast<const ZELkd_split *>(a)) {
        auto sb = dynamic_cast<const ZELkd_split *>(b);
        if (sb == nullptr) return differ("split against another kind");
        if (sa->cutDim != sb->cutDim || sa->cutVal != sb->cutVal || sa->lowBound != sb->lowBound ||
            sa->highBound != sb->highBound)
            return differ("cuts differ");
        a1 = sa->lowChild, a2 = sa->highChild, b1 = sb->lowChild, b2 = sb->highChild, t1 = 'L', t2 = 'H';
    } else if (auto ha = dynamic_cast<const ZELbd_shrink *>(a)) {
        auto hb = dynamic_cast<const ZELbd_shrink *>(b);
        if (hb == nullptr) return differ("shrink against another kind");
        if (ha->boundCount != hb->boundCount) return differ("half-space counts differ");
        // Half-spaces are compared slot by slot: the same set in another order counts as a
        // difference.
        for (int i = 0; i < ha->boundCount; i++)
            if (ha->bounds[i].cutDim != hb->bounds[i].cutDim || ha->bounds[i].cutVal != hb->bounds[i].cutVal ||
                ha->bounds[i].side != hb->bounds[i].side)
                return differ("half-spaces differ");
        a1 = ha->inChild, a2 = ha->outChild, b1 = hb->inChild, b2 = hb->outChild, t1 = 'I', t2 = 'O';
    } else {
        return differ("node of unknown kind");
    }
    // Each level adds two characters to path, so its length stands in for a level counter.
    if (path.size() > 2 * static_cast<std::size_t>(kWalkLimit)) return differ("too deep");
    const std::size_t keep = path.size();
    path += '.';
    path += t1;
    if (!sameNodes(ta, a1, tb, b1, path, why)) return false;
    // Cutting back to the kept length removes everything the first child added before the second
    // child's tag goes on.
    path.resize(keep);
    path += '.';
    path += t2;
    if (!sameNodes(ta, a2, tb, b2, path, why)) return false;
    path.resize(keep);
    return true;
}

}  // namespace treecheck_detail

inline std::string checkTree(const ZELkd_tree &tree) { return treecheck_detail::Checker(tree).run(); }

inline int treeDepth(const ZELkd_tree &tree) { return treecheck_detail::depthOf(tree.root, 0); }

struct NodeCounts {
    int leaves = 0;   // non-trivial leaves
    int trivial = 0;  // links to KD_TRIVIAL
    int splits = 0;
    int shrinks = 0;
};

// Adds to c without clearing it, so the caller starts from a fresh record. There is no level limit
// here, so the tree must be free of cycles.
inline void countNodes(const ZELkd_node *node, NodeCounts &c) {
    if (node == nullptr) return;
    // Tested first, because KD_TRIVIAL is a leaf too and would otherwise be counted under leaves
    // by the last branch.
    if (node == KD_TRIVIAL) {
        c.trivial++;
    } else if (auto s = dynamic_cast<const ZELkd_split *>(node)) {
        c.splits++;
        countNodes(s->lowChild, c);
        countNodes(s->highChild, c);
    } else if (auto s = dynamic_cast<const ZELbd_shrink *>(node)) {
        c.shrinks++;
        countNodes(s->inChild, c);
        countNodes(s->outChild, c);
    } else {
        c.leaves++;
    }
}

inline NodeCounts countNodes(const ZELkd_tree &tree) {
    NodeCounts c;
    countNodes(tree.root, c);
    return c;
}

// For trees assembled by hand on a skeleton ZELkd_tree(n, dim, bs): points
// become pa and the box the points' tight bounding box, as the constructor
// would set them; returns the box as a working cell for rkd_tree/rbd_tree.
inline void attachPoints(ZELkd_tree &tree, ZELpointArray pa, ZELorthRect &cell) {
    // The points are set even for an empty tree, but its box is left as it was and cell is not
    // filled; checkTree requires an empty tree to have no box.
    tree.points = pa;
    if (tree.pointCount < 1) return;
    zelEnclRect(pa, tree.indices, tree.pointCount, tree.dim, cell);
    tree.boxLow = zelCopyPt(tree.dim, cell.low);
    tree.boxHigh = zelCopyPt(tree.dim, cell.high);
}

inline std::string compareTrees(const ZELkd_tree &a, const ZELkd_tree &b) {
    // Equal counts have to be established first, since std::equal below reads a.pointCount entries
    // from both index arrays.
    if (a.pointCount != b.pointCount || a.dim != b.dim || a.bucketSize != b.bucketSize)
        return "trees differ in point count, dimension or bucket size";
    if (!std::equal(a.indices, a.indices + a.pointCount, b.indices)) return "index arrays differ";
    std::string path = "root", why;
    // The returned bool can be dropped, because why stays empty exactly when the nodes agree.
    treecheck_detail::sameNodes(a, a.root, b, b.root, path, why);
    return why;
}

}  // namespace testsupport

#endif
