// The readable tree listing and the dump format. Both write through the
// caller's stream and leave its settings alone.

#include <ostream>

#include "geometry/point_view.h"
#include "veltharix.h"

namespace {

// Writes a tree in two forms: an indented listing for people and a line-based dump that can be
// read back. The tree writes the version, the optional points and, for a dump, its header and box,
// then hands over to the root, and inner nodes call their children recursively. The dump is in
// preorder, low child before high and inner before outer, and the reader relies on that order. The
// version here must agree with the header line the reader expects.
const char *const kVersion = "0.1";

void indent(int level, std::ostream &out) {
    out << "    ";
    for (int i = 0; i < level; i++) out << "..";
}

}  // namespace

void ZELkd_tree::Print(ZELbool withPts, std::ostream &out) {
    out << "ZEL Version " << kVersion << "\n";
    if (withPts != BOOL_FALSE) {
        out << "    Points:\n";
        if (zel_geom::hasPoints(*this)) {
            const zel_geom::PointView pts = zel_geom::pointsOf(*this);
            for (int i = 0; i < pointCount; i++) {
                out << "\t" << i << ": ";
                zelPrintPt(const_cast<ZELpoint>(pts[i]), dim, out);
                out << "\n";
            }
        }
    }
    if (root == nullptr)
        out << "    Null tree.\n";
    else
        root->print(0, out);
}

void ZELkd_tree::Dump(ZELbool withPts, std::ostream &out) {
    out << "#ZEL " << kVersion << "\n";
    if (withPts != BOOL_FALSE) {
        out << "points " << dim << " " << pointCount << "\n";
        if (zel_geom::hasPoints(*this)) {
            const zel_geom::PointView pts = zel_geom::pointsOf(*this);
            for (int i = 0; i < pointCount; i++) {
                out << i << " ";
                zelPrintPt(const_cast<ZELpoint>(pts[i]), dim, out);
                out << "\n";
            }
        }
    }
    out << "tree " << dim << " " << pointCount << " " << bucketSize << "\n";
    if (boxLow != nullptr && boxHigh != nullptr) {
        zelPrintPt(boxLow, dim, out);
        out << "\n";
        zelPrintPt(boxHigh, dim, out);
        out << "\n";
    }
    if (root == nullptr)
        out << "null\n";
    else
        root->dump(out);
}

void ZELkd_leaf::print(int level, std::ostream &out) {
    indent(level, out);
    if (this == KD_TRIVIAL) {
        out << "Leaf (trivial)\n";
        return;
    }
    out << "Leaf n=" << pointCount << " <";
    for (int i = 0; i < pointCount; i++) {
        if (i > 0) out << ",";
        out << bucket[i];
    }
    out << ">\n";
}

void ZELkd_leaf::dump(std::ostream &out) {
    // The empty leaf is recognised by its address, and the reader turns "leaf 0" back into
    // KD_TRIVIAL.
    if (this == KD_TRIVIAL) {
        out << "leaf 0\n";
        return;
    }
    out << "leaf " << pointCount;
    for (int i = 0; i < pointCount; i++) out << " " << bucket[i];
    out << "\n";
}

// The high child is listed above this node and the low child below it, both one level deeper, so
// the listing shows the tree turned on its side.
void ZELkd_split::print(int level, std::ostream &out) {
    highChild->print(level + 1, out);
    indent(level, out);
    out << "Split cd=" << cutDim << " cv=" << cutVal << " lbnd=" << lowBound << " hbnd=" << highBound << "\n";
    lowChild->print(level + 1, out);
}

void ZELkd_split::dump(std::ostream &out) {
    out << "split " << cutDim << " " << cutVal << " " << lowBound << " " << highBound << "\n";
    lowChild->dump(out);
    highChild->dump(out);
}

void ZELbd_shrink::print(int level, std::ostream &out) {
    outChild->print(level + 1, out);
    indent(level, out);
    out << "Shrink";
    for (int i = 0; i < boundCount; i++) {
        // Bounds go two to a line: with three of them, a new line starts before bounds 0 and 2.
        if (i % 2 == 0) {
            out << "\n";
            for (int j = 0; j < level + 2; j++) out << "  ";
        }
        out << "  ([" << bounds[i].cutDim << "]" << (bounds[i].side > 0 ? ">=" : "< ") << bounds[i].cutVal << ")";
    }
    out << "\n";
    inChild->print(level + 1, out);
}

void ZELbd_shrink::dump(std::ostream &out) {
    out << "shrink " << boundCount << "\n";
    for (int i = 0; i < boundCount; i++)
        out << bounds[i].cutDim << " " << bounds[i].cutVal << " " << bounds[i].side << "\n";
    inChild->dump(out);
    outChild->dump(out);
}
