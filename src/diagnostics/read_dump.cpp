// Reading a tree back from its dump. The text is untrusted: every count is
// checked against what the text holds before anything is sized by it, and
// the rebuilt tree must satisfy everything construction guarantees (cells,
// containment, one leaf entry per point, bounded depth), so that its
// searches, listing, dump and statistics are as safe as a built tree's.

#include <charconv>
#include <cmath>
#include <istream>
#include <iterator>
#include <string_view>
#include <vector>

#include "veltharix.h"

namespace {

// Rebuilds a tree from dump text in one forward pass. The text is cut into lines, then the header,
// points, tree header, box and node records are read in that order, with one cursor and one field
// list shared by all steps. Node records are read recursively, each checked against the cell
// handed down from its parent, and leaves append their point indices to the tree's index array.
// The first failure stores a line number and a reason, and the callers pass it up unchanged. Tree
// and points are handed over together only after the last check.
const char *const kHeader = "#ZEL 0.1";
// No construction makes a deeper tree (see the kd-tree section of the
// header); every node operation recurses once per level.
const int kMaxDepth = ZEL_MAX_RULE_DEPTH + 31;

std::string quoted(std::string_view s) {
    // Long garbage is cut and bytes that are not printable ASCII are shown
    // as '?', so that a message stays one readable line of plain text.
    const std::size_t kMax = 40;
    std::string q = "\"";
    for (char c : s.substr(0, kMax)) q += c >= 0x20 && c < 0x7f ? c : '?';
    if (s.size() > kMax) q += "...";
    return q + "\"";
}

// Gives the shortest text that reads back as the same double, so two values that differ also look
// different in a message. The longest such text has 24 characters, which fits the buffer.
std::string real(double x) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

// KD_TRIVIAL may stand in many places of a tree, so a pointer to it must not free it. A NodePtr
// holding it is still non-null, which keeps an empty leaf distinct from a refusal.
struct NodeDeleter {
    void operator()(ZELkd_node *node) const {
        if (node != KD_TRIVIAL) delete node;
    }
};
using NodePtr = std::unique_ptr<ZELkd_node, NodeDeleter>;

struct PointsDeleter {
    void operator()(ZELpoint *pa) const { zelDeallocPts(pa); }
};

// Serves one run only, since the cursor and counters are not reset. The lines and fields are views
// into the caller's text, which must outlive the reader.
class DumpReader {
public:
    DumpReader(const std::string &text, ZELdumpReadError &error) : text_(text), error_(error) {}

    // On success: the point array and the finished tree over it.
    bool run(ZELpointArray &points, ZELkd_tree *&tree, bool &isBd);

private:
    const std::string &text_;
    ZELdumpReadError &error_;
    std::vector<std::string_view> lines_;
    std::size_t next_ = 0;             // index of the next line to read
    // Each call of nextLine replaces these, so a record's fields have to be parsed before its
    // children or bound lines are read.
    std::vector<std::string_view> f_;  // fields of the line just read

    int dim_ = 0;
    int n_ = 0;
    int bucketSize_ = 0;
    ZELpointArray pts_ = nullptr;
    ZELidxArray order_ = nullptr;  // the tree's index array, filled leaf by leaf
    // Count of entries of order_ in use. Its growth while a subtree is read is the number of
    // points in that subtree.
    int filled_ = 0;
    // One flag per point, set once a leaf has listed it.
    std::vector<bool> named_;

    int lineNo() const { return static_cast<int>(next_); }  // 1-based number of the line just read

    // Returns false so that a check can record its error and leave in one statement; refuse does
    // the same for functions that return a node.
    bool fail(int line, const std::string &why) {
        error_.line = line;
        error_.reason = why;
        return false;
    }
    bool fail(const std::string &why) { return fail(lineNo(), why); }
    NodePtr refuse(int line, const std::string &why) {
        fail(line, why);
        return nullptr;
    }
    NodePtr refuse(const std::string &why) { return refuse(lineNo(), why); }

    bool splitLines();
    bool nextLine(const char *due);
    bool toInt(std::string_view s, int &v, const char *what);
    bool toReal(std::string_view s, double &v, const char *what);
    bool readPoints(std::vector<double> &coords);
    bool readCorner(std::vector<double> &corner, const char *what);
    NodePtr node(int depth, ZELorthRect &cell);
    NodePtr leaf(ZELorthRect &cell);
    NodePtr split(int depth, ZELorthRect &cell);
    NodePtr shrink(int depth, ZELorthRect &cell);
};

// A final line without a line end is refused because it may have been cut short: "leaf 1 12" could
// be the start of "leaf 1 123". Text that ends in a line end yields no extra empty line.
bool DumpReader::splitLines() {
    if (text_.empty()) return fail(1, "empty text; a dump starts with \"" + std::string(kHeader) + "\"");
    std::string_view all(text_);
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\n', start);
        if (end == std::string_view::npos) {
            lines_.push_back(all.substr(start));
            return fail(static_cast<int>(lines_.size()), "the last line has no line end");
        }
        lines_.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// Moves to the next line and splits it into fields at single blanks. After success there is at
// least one field and none is empty, so callers may use f_[0] unchecked. The argument names the
// expected record for the error message.
bool DumpReader::nextLine(const char *due) {
    if (next_ >= lines_.size())
        return fail(static_cast<int>(lines_.size()) + 1, std::string("the dump ends where ") + due + " is due");
    // The cursor moves before the checks, so lineNo() already names this line when one of them
    // fails.
    const std::string_view s = lines_[next_++];
    f_.clear();
    if (s.empty()) return fail("empty line where " + std::string(due) + " is due");
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return fail("a tab, carriage return or other control character");
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = s.find(' ', start);
        const std::string_view field =
            s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A leading, trailing or doubled blank shows up here as an empty field. For "a " the
        // second field starts at the end of the line and has length zero.
        if (field.empty()) return fail("a blank at the start or end of the line, or two blanks in a row");
        f_.push_back(field);
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// The whole field must be consumed, so "12x" and "1.5" are refused. std::from_chars ignores the
// locale and accepts a minus sign but no plus sign.
bool DumpReader::toInt(std::string_view s, int &v, const char *what) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc::result_out_of_range) return fail(std::string(what) + " " + quoted(s) + " is out of range");
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return fail(std::string(what) + " " + quoted(s) + " is not an integer");
    return true;
}

// std::from_chars also accepts "inf" and "nan", which the isfinite test then refuses. A value too
// large for a double, such as 1e999, is refused through the error code.
bool DumpReader::toReal(std::string_view s, double &v, const char *what) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v))
        return fail(std::string(what) + " " + quoted(s) + " is not a finite number");
    return true;
}

// The points section: "points dim n" and the lines 0 .. n-1.
bool DumpReader::readPoints(std::vector<double> &coords) {
    if (!nextLine("the points header")) return false;
    if (f_[0] == "tree") return fail("no points section: only a dump written with its points can be read back");
    if (f_[0] != "points" || f_.size() != 3) return fail("expected the points header \"points dim n\"");
    if (!toInt(f_[1], dim_, "dimension") || !toInt(f_[2], n_, "point count")) return false;
    if (n_ < 0) return fail("negative point count " + std::to_string(n_));
    // A dump of no points may have dimension 0; with points it must be at least 1.
    if (dim_ < (n_ > 0 ? 1 : 0)) return fail("dimension " + std::to_string(dim_) + " is below 1");
    // Each point needs its own line, so the lines left bound the count before pts_ and the index
    // array are sized by it.
    const std::size_t left = lines_.size() - next_;
    if (static_cast<std::size_t>(n_) > left)
        return fail("the points header announces " + std::to_string(n_) + " points, but only " + std::to_string(left) +
                    " lines follow");
    // Widened before the addition, because dim_ may be the largest int.
    const std::size_t fields = static_cast<std::size_t>(dim_) + 1;
    for (int i = 0; i < n_; i++) {
        if (!nextLine("a point line")) return false;
        int idx;
        if (!toInt(f_[0], idx, "point number")) return false;
        // Points must come in order 0, 1, 2 and so on, which lets coords be addressed by row
        // without storing the numbers.
        if (idx != i) return fail("point line numbered " + quoted(f_[0]) + ", expected " + std::to_string(i));
        if (f_.size() != fields)
            return fail("point line with " + std::to_string(f_.size() - 1) + " coordinates, expected " +
                        std::to_string(dim_));
        for (std::size_t d = 1; d < fields; d++) {
            double x;
            if (!toReal(f_[d], x, "coordinate")) return false;
            coords.push_back(x);
        }
    }
    return true;
}

// Reads one corner of the box; the field count must equal dim_ before the vector is sized.
bool DumpReader::readCorner(std::vector<double> &corner, const char *what) {
    if (!nextLine(what)) return false;
    if (f_.size() != static_cast<std::size_t>(dim_))
        return fail(std::string(what) + " with " + std::to_string(f_.size()) + " coordinates, expected " +
                    std::to_string(dim_));
    corner.resize(f_.size());
    for (std::size_t d = 0; d < f_.size(); d++)
        if (!toReal(f_[d], corner[d], "coordinate")) return false;
    return true;
}

// Reads one record and, through split or shrink, the whole subtree below it. Returns null once an
// error has been recorded. The cell is the region this subtree may occupy; children narrow it in
// place, and it has its old extent again on return.
NodePtr DumpReader::node(int depth, ZELorthRect &cell) {
    if (!nextLine("a node record")) return nullptr;
    const std::string_view kind = f_[0];
    if (kind == "leaf") return leaf(cell);
    if (kind == "split" || kind == "shrink") {
        // The depth is the number of inner nodes above this one. The root has depth 0, so a path
        // may hold exactly kMaxDepth inner nodes with a leaf below them.
        if (depth >= kMaxDepth)
            return refuse("more than " + std::to_string(kMaxDepth) +
                          " inner nodes on one path, deeper than any built tree");
        return kind == "split" ? split(depth, cell) : shrink(depth, cell);
    }
    if (kind == "null") return refuse("\"null\" stands only for a tree of no points");
    return refuse("expected a node record (leaf, split or shrink), found " + quoted(lines_[next_ - 1]));
}

NodePtr DumpReader::leaf(ZELorthRect &cell) {
    int count;
    if (f_.size() < 2) return refuse("malformed leaf record");
    if (!toInt(f_[1], count, "leaf size")) return nullptr;
    if (count < 0) return refuse("negative leaf size");
    // Two fields precede the indices: "leaf 2 5 7" has four fields and a count of 2. Comparing
    // them here keeps the index loop within f_.
    if (f_.size() - 2 != static_cast<std::size_t>(count))
        return refuse("leaf of " + std::to_string(count) + " points lists " + std::to_string(f_.size() - 2) +
                      " indices");
    // The library's only empty leaf.
    if (count == 0) return NodePtr(KD_TRIVIAL);
    if (count > bucketSize_)
        return refuse("leaf of " + std::to_string(count) + " points, more than the bucket size " +
                      std::to_string(bucketSize_));
    // The leaf's indices form one unbroken run of order_ beginning here. With 5 entries in use, a
    // leaf of 3 takes entries 5 to 7.
    const int start = filled_;
    for (int i = 0; i < count; i++) {
        int idx;
        if (!toInt(f_[2 + i], idx, "point index")) return nullptr;
        // The range test comes first because named_ and pts_ are indexed with this value next.
        if (idx < 0 || idx >= n_)
            return refuse("point index " + std::to_string(idx) + " out of range 0.." + std::to_string(n_ - 1));
        if (named_[idx]) return refuse("point " + std::to_string(idx) + " is in a leaf a second time");
        if (cell.inside(dim_, pts_[idx]) == BOOL_FALSE)
            return refuse("point " + std::to_string(idx) + " lies outside its leaf's cell");
        named_[idx] = true;
        order_[filled_++] = idx;
    }
    return NodePtr(new ZELkd_leaf(count, order_ + start));
}

NodePtr DumpReader::split(int depth, ZELorthRect &cell) {
    // Kept now, since reading the children moves the cursor and a later error about this split
    // should name its own line.
    const int line = lineNo();
    if (f_.size() != 5) return refuse("malformed split record: expected \"split cutDim cutVal lowBound highBound\"");
    int cutDim;
    double cutVal, lowBound, highBound;
    if (!toInt(f_[1], cutDim, "cutting dimension") || !toReal(f_[2], cutVal, "cutting value") ||
        !toReal(f_[3], lowBound, "low bound") || !toReal(f_[4], highBound, "high bound"))
        return nullptr;
    if (cutDim < 0 || cutDim >= dim_)
        return refuse("cutting dimension " + std::to_string(cutDim) + " out of range 0.." + std::to_string(dim_ - 1));
    const double cellLow = cell.low[cutDim], cellHigh = cell.high[cutDim];
    // The comparison is exact: the bounds must be the very values that the box and the cuts above
    // gave this cell.
    if (lowBound != cellLow || highBound != cellHigh)
        return refuse("split bounds " + real(lowBound) + " " + real(highBound) + " differ from its cell's extent " +
                      real(cellLow) + " " + real(cellHigh));
    // A cut on the edge of the cell is allowed, which leaves one child a cell of zero width.
    if (!(lowBound <= cutVal && cutVal <= highBound))
        return refuse("cutting value " + real(cutVal) + " outside the cell's extent");

    const int start = filled_;
    // The cell is narrowed in place for one child at a time. With extent 0 to 10 and a cut at 4,
    // the low child gets 0 to 4 and the high child 4 to 10. Each side is restored before the null
    // check, so the caller's cell is whole even after a refusal.
    cell.high[cutDim] = cutVal;
    NodePtr low = node(depth + 1, cell);
    cell.high[cutDim] = cellHigh;
    if (!low) return nullptr;
    cell.low[cutDim] = cutVal;
    NodePtr high = node(depth + 1, cell);
    cell.low[cutDim] = cellLow;
    if (!high) return nullptr;
    // Counts the points of both subtrees by the growth of filled_. This also refuses a split over
    // nothing but empty leaves.
    if (filled_ - start <= bucketSize_)
        return refuse(line, "split over " + std::to_string(filled_ - start) + " points, which fit one leaf");
    return NodePtr(new ZELkd_split(cutDim, cutVal, lowBound, highBound, low.release(), high.release()));
}

NodePtr DumpReader::shrink(int depth, ZELorthRect &cell) {
    const int line = lineNo();
    int count;
    if (f_.size() != 2) return refuse("malformed shrink record: expected \"shrink boundCount\"");
    if (!toInt(f_[1], count, "bound count")) return nullptr;
    // A box has at most a low and a high side per dimension. The product is formed in long long
    // because twice a large dim_ would overflow an int.
    if (count < 0 || static_cast<long long>(count) > 2LL * dim_)
        return refuse("bound count " + std::to_string(count) + " outside 0.." + std::to_string(2LL * dim_));
    std::unique_ptr<ZELorthHalfSpace[]> bounds(new ZELorthHalfSpace[count]);
    int lastKey = -1;
    for (int i = 0; i < count; i++) {
        if (!nextLine("a bound line")) return nullptr;
        ZELorthHalfSpace &b = bounds[i];
        if (f_.size() != 3) return refuse("malformed bound line: expected \"cutDim cutVal side\"");
        if (!toInt(f_[0], b.cutDim, "bound dimension") || !toReal(f_[1], b.cutVal, "bound value") ||
            !toInt(f_[2], b.side, "bound side"))
            return nullptr;
        if (b.cutDim < 0 || b.cutDim >= dim_)
            return refuse("bound dimension " + std::to_string(b.cutDim) + " out of range 0.." +
                          std::to_string(dim_ - 1));
        if (b.side != 1 && b.side != -1) return refuse("bound side " + std::to_string(b.side) + ", not 1 or -1");
        // The writer's order: ascending dimension, the low side first. A
        // repeated side would count its distance twice in the searches.
        const int key = 2 * b.cutDim + (b.side > 0 ? 0 : 1);
        // The key is 2 * cutDim for a low side and one more for a high side, so dimension 3 gives
        // 6 and 7. Requiring keys to rise enforces the order and rules out repeats in one test.
        if (key <= lastKey) return refuse("bounds out of order or repeated");
        lastKey = key;
        if (!(cell.low[b.cutDim] <= b.cutVal && b.cutVal <= cell.high[b.cutDim]))
            return refuse("bound value " + real(b.cutVal) + " outside the shrink's cell");
        // zelBnds2Box would clamp crossed sides to a box that holds none of
        // the inner child's points.
        if (i > 0 && b.side < 0 && bounds[i - 1].cutDim == b.cutDim && bounds[i - 1].cutVal > b.cutVal)
            return refuse("the bounds leave an empty inner box along dimension " + std::to_string(b.cutDim));
    }
    // The inner child gets a box of its own, because the outer child still needs the whole cell.
    ZELorthRect inner(dim_);
    zelBnds2Box(cell, dim_, count, bounds.get(), inner);

    const int start = filled_;
    // Inner before outer, as the dump writes them.
    NodePtr in = node(depth + 1, inner);
    if (!in) return nullptr;
    NodePtr out = node(depth + 1, cell);
    if (!out) return nullptr;
    if (filled_ - start <= bucketSize_)
        return refuse(line, "shrink over " + std::to_string(filled_ - start) + " points, which fit one leaf");
    return NodePtr(new ZELbd_shrink(count, bounds.release(), in.release(), out.release()));
}

// Reads the sections in the order of the dump. The points and tree arguments are set only after
// all checks have passed, so on failure the caller has nothing to free.
bool DumpReader::run(ZELpointArray &points, ZELkd_tree *&tree, bool &isBd) {
    if (!splitLines()) return false;
    if (!nextLine("the header")) return false;
    const std::string_view header = lines_[0];
    if (header != kHeader) {
        if (header.substr(0, 5) == "#ZEL ")
            return fail("dump version " + quoted(header.substr(5)) + "; this library reads 0.1");
        return fail("not a dump: the first line must be \"" + std::string(kHeader) + "\"");
    }

    std::vector<double> coords;
    if (!readPoints(coords)) return false;

    if (!nextLine("the tree header")) return false;
    const int treeLine = lineNo();
    // Read into locals so that they can be compared with the values from the points section, which
    // already sized coords.
    int dim, n;
    if (f_[0] != "tree" || f_.size() != 4) return fail("expected the tree header \"tree dim n bucketSize\"");
    if (!toInt(f_[1], dim, "dimension") || !toInt(f_[2], n, "point count") || !toInt(f_[3], bucketSize_, "bucket size"))
        return false;
    if (dim != dim_ || n != n_)
        return fail("tree header for " + std::to_string(n) + " points of dimension " + std::to_string(dim) +
                    ", the points section holds " + std::to_string(n_) + " of dimension " + std::to_string(dim_));
    if (bucketSize_ < 1) return fail("bucket size " + std::to_string(bucketSize_) + " is below 1");

    // Declared before the tree, so an early return destroys the tree first and the points it
    // refers to afterwards.
    std::unique_ptr<ZELpoint, PointsDeleter> pts(zelAllocPts(n_, dim_));
    // The coordinates lie point after point: in three dimensions, coordinate 1 of point 2 is entry
    // 2 * 3 + 1 = 7.
    for (int i = 0; i < n_; i++)
        for (int d = 0; d < dim_; d++) pts.get()[i][d] = coords[static_cast<std::size_t>(i) * dim_ + d];
    pts_ = pts.get();

    if (n_ == 0) {
        if (!nextLine("\"null\"")) return false;
        if (f_.size() != 1 || f_[0] != "null")
            return fail("a tree of no points has no box and no nodes: expected \"null\"");
        if (next_ < lines_.size()) return fail(lineNo() + 1, "text after the last record");
        tree = new ZELkd_tree(pts_, 0, dim_, bucketSize_);
        points = pts.release();
        isBd = false;
        return true;
    }

    std::vector<double> low, high;
    if (!readCorner(low, "the box's low corner") || !readCorner(high, "the box's high corner")) return false;
    // Recomputes the bounding box from the points, starting with point 0, which exists because the
    // empty case has returned. The corners must match exactly.
    for (int d = 0; d < dim_; d++) {
        double lo = pts_[0][d], hi = pts_[0][d];
        for (int i = 1; i < n_; i++) {
            if (pts_[i][d] < lo) lo = pts_[i][d];
            if (pts_[i][d] > hi) hi = pts_[i][d];
        }
        // The high corner was read last, so an error in the low corner belongs to the line before
        // it.
        if (low[d] != lo || high[d] != hi)
            return fail(lineNo() - (low[d] != lo ? 1 : 0),
                        "the box is not the points' bounding box along dimension " + std::to_string(d));
    }

    // The kind of tree decides which class to make; a bd-tree and a kd-tree
    // differ in nothing else.
    isBd = false;
    for (std::size_t i = next_; i < lines_.size() && !isBd; i++) isBd = lines_[i].substr(0, 7) == "shrink ";
    // A bd-tree has no skeleton constructor of its own: it starts as an
    // empty tree and is given its size here. Either skeleton makes
    // KD_TRIVIAL, which the leaves below need.
    std::unique_ptr<ZELkd_tree> t(isBd ? static_cast<ZELkd_tree *>(new ZELbd_tree(pts_, 0, dim_, bucketSize_))
                                       : new ZELkd_tree(n_, dim_, bucketSize_));
    delete[] t->indices;
    // Cleared first: if the allocation below throws, the tree's destructor must not find the array
    // just freed.
    t->indices = nullptr;
    t->indices = new ZELidx[n_];
    t->pointCount = n_;
    t->points = pts_;
    order_ = t->indices;
    named_.assign(n_, false);

    // The root's cell is the bounding box just checked, and the cells further down are cut from
    // it.
    ZELorthRect cell(dim_, low.data(), high.data());
    NodePtr root = node(0, cell);
    if (!root) return false;
    if (next_ < lines_.size()) return fail(lineNo() + 1, "text after the last node record");
    // No point can be listed twice, so a full count means that every point is in exactly one leaf.
    if (filled_ != n_)
        return fail(treeLine,
                    "the leaves hold " + std::to_string(filled_) + " of the " + std::to_string(n_) + " points");
    t->root = root.release();
    // The corners are local vectors, so the tree is given copies of its own.
    t->boxLow = zelCopyPt(dim_, low.data());
    t->boxHigh = zelCopyPt(dim_, high.data());
    tree = t.release();
    points = pts.release();
    return true;
}

}  // namespace

std::string ZELdumpReadError::message() const {
    return "line " + std::to_string(line) + ": " + reason;
}

// The tree holds pointers into the points, so it is deleted before them.
ZELdumpedTree::~ZELdumpedTree() {
    delete tree_;
    zelDeallocPts(points_);
}

// The error is cleared first, so after success it holds its default state. A null result means
// that it has been filled in.
std::unique_ptr<ZELdumpedTree> zelReadDump(const std::string &text, ZELdumpReadError &error) {
    error = ZELdumpReadError();
    ZELpointArray points = nullptr;
    ZELkd_tree *tree = nullptr;
    bool isBd = false;
    DumpReader reader(text, error);
    if (!reader.run(points, tree, isBd)) return nullptr;
    return std::unique_ptr<ZELdumpedTree>(new ZELdumpedTree(points, tree, isBd));
}

std::unique_ptr<ZELdumpedTree> zelReadDump(std::istream &in, ZELdumpReadError &error) {
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return zelReadDump(text, error);
}
