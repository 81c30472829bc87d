// Test-side reader of the dump format, and a comparison of what it read with
// the live tree that wrote it.
//
//   parseDump(text, dump)          "" when text is a well-formed dump (every
//                                  line ended by "\n", fields separated by
//                                  exactly one blank, no blank at either end
//                                  of a line), otherwise the first fault and
//                                  its line number
//   compareDump(dump, tree)        "" when the dump holds exactly the tree's
//                                  header, points, box and nodes, otherwise
//                                  the first difference and the node's path
//                                  (root, L/H below a split, I/O below a
//                                  shrink)
//
// The library only writes dumps; reading one back is a check of the writer,
// so the reader is strict about layout and trusts nothing it has not read.
// Compare exactly only dumps written at precision 17.

#ifndef VELTHARIX_DUMP_PARSER_H
#define VELTHARIX_DUMP_PARSER_H

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "veltharix.h"

namespace testsupport {

// Turns dump text into a tree of DumpNode records and then walks that tree in step with a live
// one. The reader splits the text into lines first and consumes them through one cursor, so every
// record is read where the previous one ended. A fault is stored as text with its line number, and
// false travels up until the run ends. The comparison should follow a parse that returned "",
// because it follows child pointers without testing them and a failed parse can leave them null.
struct DumpBound {
    int cutDim;
    double cutVal;
    int side;
};

// One node record; first/second are low/high below a split and inner/outer
// below a shrink.
struct DumpNode {
    // The kind decides which fields carry data: bucket for Leaf; cutDim, cutVal, lowBound and
    // highBound for Split; bounds for Shrink. After a successful parse, first and second are both
    // set below a split or shrink and both null in a leaf.
    enum Kind { Leaf, Split, Shrink } kind = Leaf;
    std::vector<int> bucket;
    int cutDim = 0;
    double cutVal = 0, lowBound = 0, highBound = 0;
    std::vector<DumpBound> bounds;
    std::unique_ptr<DumpNode> first, second;
};

// Start each parse with a fresh object: run() appends to points and never resets the two flags.
// The dimension and count appear twice because the points header and the tree header each state
// them; the reader does not compare the two, and compareDump checks each against the tree.
struct ParsedDump {
    bool hasPoints = false;
    int pointsDim = 0, pointsCount = 0;
    std::vector<std::vector<double>> points;  // the point lines actually present
    int dim = 0, pointCount = 0, bucketSize = 0;
    bool hasBox = false;
    std::vector<double> boxLow, boxHigh;
    std::unique_ptr<DumpNode> root;  // null for a "null" record
};

namespace dump_detail {

// A broken writer could emit a record stream that never closes; real trees
// are far shallower than this.
const int kNestingLimit = 5000;

// Good for one run, since neither the lines nor the cursor are reset. It keeps a reference to the
// text, which must outlive it.
class Reader {
public:
    explicit Reader(const std::string &text) : text_(text) {}

    std::string run(ParsedDump &d) {
        if (!splitLines()) return why_;
        std::vector<std::string> f;
        if (!need(f, "empty dump")) return why_;
        // Compares the raw line, not the fields, so the whole header must match character for
        // character. The need() call before it guarantees that line_[0] exists.
        if (line_[0] != "#ZEL 0.1") return fault("expected the header \"#ZEL 0.1\"");
        if (!need(f, "dump ends after the header")) return why_;
        if (f[0] == "points") {
            d.hasPoints = true;
            if (f.size() != 3 || !toInt(f[1], d.pointsDim) || !toInt(f[2], d.pointsCount))
                return fault("malformed points header");
            // The loop ends at the tree header, not after pointsCount lines, so a points header
            // with no point lines below it still parses. compareDump decides whether the number of
            // lines is right.
            for (;;) {
                if (!need(f, "no tree header after the points")) return why_;
                if (f[0] == "tree") break;
                int idx;
                // The index must equal the number of points already read: the third point line has
                // to start with 2. Gaps, repeats and reordering all stop here.
                if (!toInt(f[0], idx) || idx != static_cast<int>(d.points.size()))
                    return fault("point line with index " + f[0] + ", expected " + num(d.points.size()));
                std::vector<double> p;
                if (!toReals(f, 1, d.pointsDim, p)) return why_;
                d.points.push_back(p);
            }
        }
        if (f[0] != "tree" || f.size() != 4 || !toInt(f[1], d.dim) || !toInt(f[2], d.pointCount) ||
            !toInt(f[3], d.bucketSize))
            return fault("expected the tree header \"tree dim n bucketSize\"");
        if (!need(f, "dump ends after the tree header")) return why_;
        // A "null" line directly after the tree header stands for no box and no root at once: f
        // still holds that line at the next isNull test, so the root stays null too.
        if (!isNull(f)) {
            d.hasBox = true;
            if (!toReals(f, 0, d.dim, d.boxLow)) return why_;
            if (!need(f, "dump ends after the box low corner") || !toReals(f, 0, d.dim, d.boxHigh)) return why_;
            if (!need(f, "dump ends after the box")) return why_;
        }
        if (!isNull(f)) {
            // Puts the line back, because node() fetches the first line of its record itself.
            --at_;
            d.root.reset(new DumpNode);
            if (!node(*d.root, 0)) return why_;
        }
        if (at_ != line_.size()) {
            ++at_;
            return fault("text after the last node record");
        }
        return "";
    }

private:
    const std::string &text_;
    std::vector<std::string> line_;
    std::size_t at_ = 0;  // lines consumed; the current line is at_ - 1
    std::string why_;

    template <class T>
    static std::string num(T x) {
        std::ostringstream s;
        s << x;
        return s.str();
    }

    // Since at_ counts consumed lines, it is also the one-based number of the current line.
    // Outside the text there is nothing to quote and the message carries the number alone.
    std::string fault(const std::string &what) {
        std::ostringstream s;
        s << "line " << at_ << ": " << what;
        if (at_ >= 1 && at_ <= line_.size()) s << " in \"" << line_[at_ - 1] << "\"";
        why_ = s.str();
        return why_;
    }
    bool bad(const std::string &what) {
        fault(what);
        return false;
    }

    bool splitLines() {
        if (!text_.empty() && text_.back() != '\n') return bad("the last line has no line end");
        std::size_t start = 0;
        while (start < text_.size()) {
            // Cannot miss, because the text was just checked to end in a line end. Without that
            // check npos + 1 would wrap to 0 and the loop would start over.
            const std::size_t end = text_.find('\n', start);
            line_.push_back(text_.substr(start, end - start));
            start = end + 1;
        }
        return true;
    }

    // Reads the next line into single-blank-separated fields; false at the
    // end of the text (with why_ saying what was due) or on a malformed line.
    bool need(std::vector<std::string> &f, const std::string &due) {
        f.clear();
        if (at_ >= line_.size()) {
            at_ = line_.size() + 1;
            return bad(due);
        }
        const std::string &s = line_[at_++];
        if (s.empty()) return bad("empty line");
        std::size_t start = 0;
        // A trailing blank leaves start equal to the line's length, where substr gives an empty
        // field, so it is caught by the same test as a leading or double blank. On success f has
        // at least one field, which lets callers read f[0] unchecked.
        for (;;) {
            const std::size_t end = s.find(' ', start);
            const std::string field = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (field.empty()) return bad("a blank at the start or end of the line, or two blanks in a row");
            // strtol and strtod skip leading white space, so a tab before a number would otherwise
            // go unnoticed.
            if (field.find_first_of("\t\r") != std::string::npos) return bad("a tab or carriage return");
            f.push_back(field);
            if (end == std::string::npos) return true;
            start = end + 1;
        }
    }

    static bool isNull(const std::vector<std::string> &f) { return f.size() == 1 && f[0] == "null"; }

    // Takes the field only if all of it is a number that fits an int, so "12x" fails. The explicit
    // range matters where long is wider than int; errno catches what overflows long itself. On
    // failure v is left alone.
    static bool toInt(const std::string &s, int &v) {
        char *end = nullptr;
        errno = 0;
        const long x = std::strtol(s.c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || x < -2147483647L - 1 || x > 2147483647L) return false;
        v = static_cast<int>(x);
        return true;
    }
    // Does not look at errno, unlike toInt: strtod may report a range error for a denormal it has
    // read correctly. Infinities and NaN in strtod's spelling are accepted.
    static bool toReal(const std::string &s, double &v) {
        char *end = nullptr;
        v = std::strtod(s.c_str(), &end);
        return !s.empty() && *end == '\0';
    }
    // Requires exactly count numbers after the first `from` fields: a 3-D point line, read from
    // field 1, must have 4 fields. The negative test comes first because the cast would turn such
    // a count into a huge one.
    bool toReals(const std::vector<std::string> &f, std::size_t from, int count, std::vector<double> &out) {
        if (count < 0 || f.size() != from + static_cast<std::size_t>(count))
            return bad("expected " + num(count) + " coordinates");
        out.clear();
        for (std::size_t i = from; i < f.size(); i++) {
            double v;
            if (!toReal(f[i], v)) return bad("not a number: " + f[i]);
            out.push_back(v);
        }
        return true;
    }

    // Reads one record and, recursively, everything below it, parent first. Testing the depth
    // before reading keeps a runaway record stream from exhausting the stack.
    bool node(DumpNode &n, int nesting) {
        if (nesting > kNestingLimit) return bad("node records nested deeper than " + num(kNestingLimit));
        std::vector<std::string> f;
        if (!need(f, "dump ends where a node record is due")) return false;
        int count = 0;
        if (f[0] == "leaf") {
            n.kind = DumpNode::Leaf;
            // The count must agree with the fields present: "leaf 2 7 4" has 2 + 2 fields. Whether
            // the indices belong to the tree is left to compareNode.
            if (f.size() < 2 || !toInt(f[1], count) || count < 0 || f.size() != 2 + static_cast<std::size_t>(count))
                return bad("malformed leaf record");
            for (std::size_t i = 2; i < f.size(); i++) {
                int idx;
                if (!toInt(f[i], idx)) return bad("not an index: " + f[i]);
                n.bucket.push_back(idx);
            }
            return true;
        }
        if (f[0] == "split") {
            n.kind = DumpNode::Split;
            if (f.size() != 5 || !toInt(f[1], n.cutDim) || !toReal(f[2], n.cutVal) || !toReal(f[3], n.lowBound) ||
                !toReal(f[4], n.highBound))
                return bad("malformed split record");
        } else if (f[0] == "shrink") {
            n.kind = DumpNode::Shrink;
            // The bounds follow on lines of their own, so "shrink 2" is followed by two lines of
            // three fields before the inner child's record.
            if (f.size() != 2 || !toInt(f[1], count) || count < 0) return bad("malformed shrink record");
            for (int i = 0; i < count; i++) {
                DumpBound b;
                if (!need(f, "dump ends inside the bounds of a shrink")) return false;
                if (f.size() != 3 || !toInt(f[0], b.cutDim) || !toReal(f[1], b.cutVal) || !toInt(f[2], b.side))
                    return bad("malformed bound line");
                n.bounds.push_back(b);
            }
        } else {
            return bad("unknown record \"" + f[0] + "\"");
        }
        n.first.reset(new DumpNode);
        n.second.reset(new DumpNode);
        // The low or inner child comes first in the text. If it fails, the second is not read, so
        // the first fault is the one reported.
        return node(*n.first, nesting + 1) && node(*n.second, nesting + 1);
    }
};

// 17 significant digits tell any two different doubles apart, so a reported difference also shows
// in the message.
inline std::string text(double x) {
    std::ostringstream s;
    s.precision(17);
    s << x;
    return s.str();
}

// The live node's type picks the branch and the dumped kind must match it before any child is
// visited, so the recursion goes no deeper than the parsed tree.
inline std::string compareNode(const DumpNode &got, const ZELkd_node *live, const std::string &path) {
    const std::string at = path + ": ";
    // Tested here because a dynamic_cast of null gives null, and the node would end up reported as
    // one of unknown kind.
    if (live == nullptr) return at + "the live tree has a null child";
    if (auto leaf = dynamic_cast<const ZELkd_leaf *>(live)) {
        if (got.kind != DumpNode::Leaf) return at + "dumped as an inner node, the tree has a leaf";
        // The trivial leaf is dumped as an empty bucket, whatever its array holds.
        const std::vector<int> want =
            live == KD_TRIVIAL ? std::vector<int>() : std::vector<int>(leaf->bucket, leaf->bucket + leaf->pointCount);
        if (got.bucket != want) {
            std::ostringstream s;
            s << at << "leaf dumped with " << got.bucket.size() << " indices, the tree's has " << want.size()
              << " (or they differ in value or order)";
            return s.str();
        }
        return "";
    }
    if (auto split = dynamic_cast<const ZELkd_split *>(live)) {
        if (got.kind != DumpNode::Split) return at + "the tree has a split here";
        // Exact comparison, which relies on 17 digits reading back to the same double. A NaN
        // counts as a difference even against a NaN; 0 and -0 count as equal.
        if (got.cutDim != split->cutDim || got.cutVal != split->cutVal || got.lowBound != split->lowBound ||
            got.highBound != split->highBound)
            return at + "split dumped as (" + std::to_string(got.cutDim) + ", " + text(got.cutVal) + ", " +
                   text(got.lowBound) + ", " + text(got.highBound) + "), the tree's is (" +
                   std::to_string(split->cutDim) + ", " + text(split->cutVal) + ", " + text(split->lowBound) + ", " +
                   text(split->highBound) + ")";
        std::string why = compareNode(*got.first, split->lowChild, path + "L");
        return why.empty() ? compareNode(*got.second, split->highChild, path + "H") : why;
    }
    auto shrink = dynamic_cast<const ZELbd_shrink *>(live);
    if (shrink == nullptr) return at + "the tree has a node of unknown kind";
    if (got.kind != DumpNode::Shrink) return at + "the tree has a shrink here";
    // Equal counts must be established before the loop, which indexes the dumped bounds by the
    // live count.
    if (static_cast<int>(got.bounds.size()) != shrink->boundCount)
        return at + "shrink dumped with " + std::to_string(got.bounds.size()) + " bounds, the tree's has " +
               std::to_string(shrink->boundCount);
    for (int i = 0; i < shrink->boundCount; i++) {
        const DumpBound &b = got.bounds[i];
        const ZELorthHalfSpace &h = shrink->bounds[i];
        if (b.cutDim != h.cutDim || b.cutVal != h.cutVal || b.side != h.side)
            return at + "bound " + std::to_string(i) + " dumped as (" + std::to_string(b.cutDim) + ", " +
                   text(b.cutVal) + ", " + std::to_string(b.side) + "), the tree's is (" + std::to_string(h.cutDim) +
                   ", " + text(h.cutVal) + ", " + std::to_string(h.side) + ")";
    }
    std::string why = compareNode(*got.first, shrink->inChild, path + "I");
    return why.empty() ? compareNode(*got.second, shrink->outChild, path + "O") : why;
}

// Indexes both sides up to dim without a size check. This holds because toReals fixed the length
// from the dumped dimension and compareDump has matched that to the tree's before calling.
inline std::string compareCorner(const std::vector<double> &got, const ZELpoint want, int dim, const char *what) {
    for (int d = 0; d < dim; d++)
        if (got[d] != want[d])
            return std::string(what) + " coordinate " + std::to_string(d) + " dumped as " + text(got[d]) +
                   ", the tree's is " + text(want[d]);
    return "";
}

}  // namespace dump_detail

inline std::string parseDump(const std::string &text, ParsedDump &dump) {
    dump_detail::Reader reader(text);
    return reader.run(dump);
}

// Expects a dump written with the points section and precision 17.
inline std::string compareDump(const ParsedDump &dump, const ZELkd_tree &tree) {
    using dump_detail::compareCorner;
    if (dump.dim != tree.dim || dump.pointCount != tree.pointCount || dump.bucketSize != tree.bucketSize)
        return "tree header differs from the tree's dim, pointCount, bucketSize";
    if (!dump.hasPoints || dump.pointsDim != tree.dim || dump.pointsCount != tree.pointCount)
        return "points header missing or differs from the tree's dim and pointCount";
    // A tree without a point array expects no point lines, although the header above must still
    // state its pointCount. For other trees this is where a list shorter or longer than announced
    // is found.
    if (static_cast<int>(dump.points.size()) != (tree.points == nullptr ? 0 : tree.pointCount))
        return "dump holds " + std::to_string(dump.points.size()) + " point lines";
    for (std::size_t i = 0; i < dump.points.size(); i++) {
        const std::string why = compareCorner(dump.points[i], tree.points[i], tree.dim, "point");
        if (!why.empty()) return "point " + std::to_string(i) + ": " + why;
    }
    if (dump.hasBox != (tree.boxLow != nullptr)) return "box lines present in the dump but not in the tree, or back";
    if (dump.hasBox) {
        std::string why = compareCorner(dump.boxLow, tree.boxLow, tree.dim, "box low");
        if (why.empty()) why = compareCorner(dump.boxHigh, tree.boxHigh, tree.dim, "box high");
        if (!why.empty()) return why;
    }
    // Past this test both roots are null or both are set, so the last line needs to look at one of
    // them only.
    if ((dump.root == nullptr) != (tree.root == nullptr)) return "one of dump and tree has a root, the other not";
    return dump.root == nullptr ? "" : dump_detail::compareNode(*dump.root, tree.root, "root");
}

}  // namespace testsupport

#endif
