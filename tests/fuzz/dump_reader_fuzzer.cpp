// libFuzzer target for the dump reader: the input bytes are the dump text.
// A refused text must come with a line inside the text (or just past it)
// and a reason. An accepted one must give a tree that behaves as a built
// tree: its dump at full precision reads back to the very same tree, its
// statistics add up, and both searches agree with a brute-force scan over
// the points it read. Any fatal report ends the process, which libFuzzer
// records as a finding too.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "veltharix.h"

namespace {

// Queries checked per tree: the coverage instrumentation makes every
// brute-force scan costly, and a sample finds the same faults.
const int kCheckedRows = 16;

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "dump_reader_fuzzer: %s\n", what.c_str());
    std::abort();
}

std::string dumpOf(ZELkd_tree &tree, int precision) {
    std::ostringstream out;
    out << std::setprecision(precision);
    tree.Dump(BOOL_TRUE, out);
    return out.str();
}

std::string printOf(ZELkd_tree &tree, int precision) {
    std::ostringstream out;
    out << std::setprecision(precision);
    tree.Print(BOOL_TRUE, out);
    return out.str();
}

// A cell's lower bound is summed one coordinate at a time, a point's
// distance over all coordinates at once; the roundings can differ by an ulp
// or two, so nearly equal distances may trade places at the k-th slot.
void checkSearch(const ZELidx *idx, const ZELdist *dist, int k, ZELpointArray pts, int n, int dim, const ZELcoord *q,
                 const char *what) {
    const auto expected = testsupport::bruteForce(pts, n, dim, q, k);
    const std::string why = testsupport::compareExact(expected, idx, dist, k, pts, dim, q);
    if (why.empty()) return;
    for (int i = 0; i < k; i++) {
        const double e = expected[i].dist, d = dist[i];
        if (std::fabs(e - d) > 1e-12 * std::max(e, d)) fail(std::string(what) + ": " + why);
        if (idx[i] != NO_INDEX && (idx[i] < 0 || idx[i] >= n)) fail(std::string(what) + ": index out of range");
    }
}

void exercise(const ZELdumpedTree &back) {
    ZELkd_tree &tree = back.tree();
    const int n = tree.pointCount, dim = tree.dim;

    // Full precision carries every value: the dump reads back to itself.
    const std::string exact = dumpOf(tree, 17);
    ZELdumpReadError error;
    auto again = zelReadDump(exact, error);
    if (!again) fail("the reader refuses the dump of a tree it read: " + error.message());
    if (dumpOf(again->tree(), 17) != exact) fail("dump changed on a second round trip");
    if (printOf(again->tree(), 17) != printOf(tree, 17)) fail("listing changed on a round trip");
    if (again->isBdTree() != back.isBdTree()) fail("tree kind changed on a round trip");

    ZELkdStats st;
    tree.getStats(st);
    if (st.pointCount != n || st.dim != dim ||
        (n > 0 && st.leafCount + st.trivialLeafCount != st.splitCount + st.shrinkCount + 1) ||
        st.depth > ZEL_MAX_RULE_DEPTH + 31 || (!back.isBdTree() && st.shrinkCount != 0))
        fail("implausible statistics");

    if (n == 0) return;
    ZELpointArray pts = back.points();
    const int k = std::min(n, 3);
    std::vector<ZELidx> idx(n + 1);
    std::vector<ZELdist> dist(n + 1);
    const int stride = n > kCheckedRows ? n / kCheckedRows : 1;
    for (int i = 0; i < n; i += stride) {
        // The point itself, and a query between it and its successor.
        std::vector<double> mid(pts[i], pts[i] + dim);
        const ZELcoord *next = pts[(i + 1) % n];
        for (int d = 0; d < dim; d++) mid[d] = mid[d] * 0.5 + next[d] * 0.5;
        for (const ZELcoord *q : {static_cast<const ZELcoord *>(pts[i]), static_cast<const ZELcoord *>(mid.data())}) {
            ZELpoint qp = const_cast<ZELpoint>(q);
            tree.zelkSearch(qp, k, idx.data(), dist.data(), 0.0);
            checkSearch(idx.data(), dist.data(), k, pts, n, dim, q, "standard search");
            tree.zelkPriSearch(qp, n + 1, idx.data(), dist.data(), 0.0);
            checkSearch(idx.data(), dist.data(), n + 1, pts, n, dim, q, "priority search");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    ZELdumpReadError error;
    auto back = zelReadDump(text, error);
    if (!back) {
        const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n'));
        if (error.line < 1 || error.line > lines + 1 || error.reason.empty())
            fail("refused without a line inside the text or a reason: " + error.message());
        return 0;
    }
    exercise(*back);
    return 0;
}
