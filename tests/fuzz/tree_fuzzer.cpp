// libFuzzer target: turns the input bytes into a point set and a tree
// configuration, builds a kd-tree and a bd-tree over the points, runs both
// searches, the diagnostics (reading each dump back) and the host entry
// point, and aborts on any answer that differs from a brute-force scan.
// Every fatal report ends the process, which libFuzzer records as a finding
// too.
//
// Input layout (missing bytes read as 0):
//   header: dim, split rule, shrink rule, bucket size, point count (2
//           bytes), k for both searches, eps, visit limit, extra queries
//   points: per point a tag byte (copy an earlier point, or decode one),
//           then per coordinate a kind byte and its payload
//   queries: decoded like points

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "option_reference.h"
#include "test_support.h"
#include "veltharix.h"

namespace {

const int kMaxDim = 8;
const int kMaxPoints = 300;
const int kSmallPoints = 40;
const int kMaxExtraQueries = 4;
// Queries checked per tree: the coverage instrumentation makes every
// brute-force scan costly, and a sample of the points finds the same faults
// in large sets.
const int kCheckedRows = 24;

int stride(int n) { return n > kCheckedRows ? n / kCheckedRows : 1; }

class ByteReader {
public:
    ByteReader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    double raw() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; i++) bits |= static_cast<std::uint64_t>(byte()) << (8 * i);
        double x;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
};

// Values that stress the arithmetic: signed zeros, the extremes of the
// double range, denormals, and magnitudes whose squares overflow or vanish.
const double kSpecial[] = {0.0,     -0.0,     1e300,   -1e300,   1e-300,  -1e-300, 4.9e-324, -4.9e-324,
                           DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN, 1e154,   -1e154,  1e-160,   2.2250738585072e-309};

// One finite coordinate; `previous` is the same coordinate of the point
// decoded before, or null.
double coordinate(ByteReader &in, const double *previous) {
    const std::uint8_t kind = in.byte();
    switch (kind % 8) {
        case 0:
        case 1:  // a coarse grid: many ties and duplicates
            return static_cast<std::int8_t>(in.byte()) / 4.0;
        case 2:
            return previous != nullptr ? *previous : 0.0;
        case 3:
            return kSpecial[in.byte() % (sizeof kSpecial / sizeof kSpecial[0])];
        case 4: {
            const double x = in.raw();
            return std::isfinite(x) ? x : 0.0;
        }
        case 5:
            return static_cast<std::int16_t>(in.word()) / 100.0;
        case 6: {  // a small mantissa at any binary exponent
            const int mantissa = static_cast<std::int8_t>(in.byte());
            const int exponent = static_cast<int>(in.word() % 2098) - 1074;
            const double x = std::ldexp(static_cast<double>(mantissa), exponent);
            return std::isfinite(x) ? x : 0.0;
        }
        default:  // near the previous value: cuts between close neighbours
            return previous != nullptr ? *previous + static_cast<std::int8_t>(in.byte()) * 1e-9 : 0.0;
    }
}

void decodePoint(ByteReader &in, int dim, const double *previous, double *out) {
    for (int d = 0; d < dim; d++) out[d] = coordinate(in, previous != nullptr ? previous + d : nullptr);
}

struct Config {
    int dim;
    int split;
    int shrink;
    int bucket;
    int n;
    int k;
    int kPri;
    double eps;
    int visitLimit;
};

// Names the case in a finding's report; built only when something failed,
// since formatting it for every query would dominate the run time.
struct Where {
    const Config &c;
    const char *step;
    int query;
};

[[noreturn]] void fail(const std::string &what, const Where &w) {
    std::fprintf(stderr, "tree_fuzzer: %s (%s n=%d dim=%d split=%d shrink=%d bucket=%d k=%d kPri=%d eps=%g query=%d)\n",
                 what.c_str(), w.step, w.c.n, w.c.dim, w.c.split, w.c.shrink, w.c.bucket, w.c.k, w.c.kPri, w.c.eps,
                 w.query);
    std::abort();
}

// Results of an approximate or limited search still name real points at
// their true distances, in ascending order, each at most once.
void checkWellFormed(const ZELidx *idx, const ZELdist *dist, int k, ZELpointArray pts, int n, int dim,
                     const ZELcoord *q, const Where &where) {
    std::vector<bool> seen(n, false);
    for (int i = 0; i < k; i++) {
        if (idx[i] == NO_INDEX) {
            if (dist[i] != FAR_DISTANCE) fail("unfilled slot with a distance", where);
            continue;
        }
        if (idx[i] < 0 || idx[i] >= n) fail("index out of range", where);
        if (seen[idx[i]]) fail("point reported twice", where);
        seen[idx[i]] = true;
        if (dist[i] != zelDist(dim, pts[idx[i]], const_cast<ZELcoord *>(q))) fail("wrong distance", where);
        if (dist[i] == 0 || dist[i] > FAR_DISTANCE) fail("distance outside (0, FAR_DISTANCE]", where);
        if (i > 0 && dist[i] < dist[i - 1]) fail("distances not ascending", where);
    }
}

// A cell's lower bound is summed one coordinate at a time as the search
// descends, a point's distance over all coordinates in order; the two
// roundings can differ by an ulp or two, so the bound of a cell may exceed
// the distance of a point inside it, and points whose distances differ by
// that much may trade places at the cut of the k-th result. Such an answer
// still has every distance within rounding of the exact one.
bool withinRounding(const std::vector<testsupport::Neighbour> &expected, const ZELdist *dist, int k) {
    for (int i = 0; i < k; i++) {
        const double e = expected[i].dist, d = dist[i];
        const double scale = e > d ? e : d;
        if (std::fabs(e - d) > 1e-12 * scale) return false;
    }
    return true;
}

// An exact search's answer against brute force: equal, or (see above) equal
// within rounding and naming real points at their true distances.
void checkExact(const ZELidx *idx, const ZELdist *dist, int k, ZELpointArray pts, int n, int dim, const ZELcoord *q,
                const char *what, const Where &where) {
    const auto expected = testsupport::bruteForce(pts, n, dim, q, k);
    const std::string why = testsupport::compareExact(expected, idx, dist, k, pts, dim, q);
    if (why.empty()) return;
    if (!withinRounding(expected, dist, k)) fail(std::string(what) + ": " + why, where);
    checkWellFormed(idx, dist, k, pts, n, dim, q, where);
}

// The dump names every point exactly once across its leaves.
void checkDumpCoversPoints(const std::string &dump, int n, const Where &where) {
    std::istringstream lines(dump);
    std::string line;
    std::vector<int> count(n, 0);
    bool inTree = false;
    while (std::getline(lines, line)) {
        if (line.compare(0, 5, "tree ") == 0) inTree = true;
        if (!inTree || line.compare(0, 5, "leaf ") != 0) continue;
        std::istringstream fields(line.substr(5));
        int size, idx;
        fields >> size;
        for (int i = 0; i < size; i++) {
            if (!(fields >> idx) || idx < 0 || idx >= n) fail("bad leaf line in the dump: " + line, where);
            count[idx]++;
        }
    }
    for (int i = 0; i < n; i++)
        if (count[i] != 1) fail("dump names point " + std::to_string(i) + " not once", where);
}

// Every tree the library builds reads back from its dump: at 17 digits as
// the same tree, at the initial 6 as the tree of the rounded values, whose
// dump is the same text. A coordinate within a rounding step of the largest
// double may round beyond it at 6 digits; only that refusal is allowed.
void checkDumpReadsBack(ZELkd_tree &tree, const std::string &rounded, const Where &where) {
    std::ostringstream exact;
    exact.precision(17);
    tree.Dump(BOOL_TRUE, exact);
    for (int precision : {17, 6}) {
        const std::string text = precision == 17 ? exact.str() : rounded;
        ZELdumpReadError error;
        auto back = zelReadDump(text, error);
        if (!back) {
            if (precision == 6 && error.reason.find("not a finite number") != std::string::npos) continue;
            fail("dump refused by the reader: " + error.message(), where);
        }
        std::ostringstream again;
        again.precision(precision);
        back->tree().Dump(BOOL_TRUE, again);
        if (again.str() != text) fail("dump read back dumps differently", where);
    }
}

void exercise(ZELkd_tree &tree, const Config &c, bool bd, const std::vector<const double *> &queries,
              ZELpointArray pts) {
    std::ostringstream listing, dump;
    tree.Print(BOOL_TRUE, listing);
    tree.Dump(BOOL_TRUE, dump);
    checkDumpCoversPoints(dump.str(), c.n, Where{c, bd ? "bd dump" : "kd dump", -1});
    checkDumpReadsBack(tree, dump.str(), Where{c, bd ? "bd read back" : "kd read back", -1});

    ZELkdStats st;
    tree.getStats(st);
    if (st.pointCount != c.n || st.leafCount < 1 || st.depth > ZEL_MAX_RULE_DEPTH + 31 ||
        (!bd && st.shrinkCount != 0))
        fail("implausible statistics, depth " + std::to_string(st.depth), Where{c, bd ? "bd stats" : "kd stats", -1});

    const std::size_t slots = static_cast<std::size_t>(c.k > c.kPri ? c.k : c.kPri);
    std::vector<ZELidx> idx(slots);
    std::vector<ZELdist> dist(slots);
    for (std::size_t qi = 0; qi < queries.size(); qi++) {
        const double *q = queries[qi];
        const int query = static_cast<int>(qi);
        ZELpoint qp = const_cast<ZELpoint>(q);

        tree.zelkSearch(qp, c.k, idx.data(), dist.data(), 0.0);
        checkExact(idx.data(), dist.data(), c.k, pts, c.n, c.dim, q, "standard search",
                   Where{c, bd ? "bd standard" : "kd standard", query});
        tree.zelkPriSearch(qp, c.kPri, idx.data(), dist.data(), 0.0);
        checkExact(idx.data(), dist.data(), c.kPri, pts, c.n, c.dim, q, "priority search",
                   Where{c, bd ? "bd priority" : "kd priority", query});

        // The radius search at the k-th distance just found, so that points
        // lie exactly on the boundary: every point within it, exactly.
        const ZELdist radius = dist[c.k - 1];
        ZELrsSearchContext rs;
        rs.reportZero = qi % 2 == 1;
        const auto within = testsupport::allWithin(pts, c.n, c.dim, q, radius, rs.reportZero);
        for (bool priority : {false, true}) {
            ZELradiusResult found;
            const int count = priority ? tree.zelRadiusPriSearch(rs, qp, radius, 0, &found)
                                       : tree.zelRadiusSearch(rs, qp, radius, 0, &found);
            const std::string why =
                testsupport::checkFound(within, found.idx.data(), found.dist.data(), count, pts, c.n, c.dim, q);
            if (!why.empty())
                fail("radius search: " + why, Where{c, priority ? "radius priority" : "radius standard", query});
        }

        if (c.eps > 0) {
            tree.zelkSearch(qp, c.k, idx.data(), dist.data(), c.eps);
            checkWellFormed(idx.data(), dist.data(), c.k, pts, c.n, c.dim, q,
                            Where{c, bd ? "bd eps standard" : "kd eps standard", query});
            tree.zelkPriSearch(qp, c.kPri, idx.data(), dist.data(), c.eps);
            checkWellFormed(idx.data(), dist.data(), c.kPri, pts, c.n, c.dim, q,
                            Where{c, bd ? "bd eps priority" : "kd eps priority", query});
        }
        if (c.visitLimit > 0) {
            zelMaxPtsVisit(c.visitLimit);
            tree.zelkSearch(qp, c.k, idx.data(), dist.data(), 0.0);
            checkWellFormed(idx.data(), dist.data(), c.k, pts, c.n, c.dim, q,
                            Where{c, bd ? "bd limited standard" : "kd limited standard", query});
            tree.zelkPriSearch(qp, c.kPri, idx.data(), dist.data(), 0.0);
            checkWellFormed(idx.data(), dist.data(), c.kPri, pts, c.n, c.dim, q,
                            Where{c, bd ? "bd limited priority" : "kd limited priority", query});
            zelMaxPtsVisit(0);
        }
    }
}

// get_NN over the points as a matrix with one unused last column: each
// row's answer is the brute-force one, as row numbers and square roots.
void exerciseHost(const Config &c, ZELpointArray pts) {
    const int ncol = c.dim + 1;
    std::vector<double> data(static_cast<std::size_t>(c.n) * ncol, -7.0);
    for (int r = 0; r < c.n; r++)
        for (int d = 0; d < c.dim; d++) data[static_cast<std::size_t>(d) * c.n + r] = pts[r][d];
    std::vector<int> mask(ncol, 1);
    std::vector<int> nnIndex(static_cast<std::size_t>(c.n) * c.k);
    std::vector<double> nnDist(nnIndex.size());
    int dim = c.dim, k = c.k, n = c.n, nc = ncol;
    get_NN(data.data(), mask.data(), &dim, &k, &nc, &n, nnIndex.data(), nnDist.data());
    for (int r = 0; r < c.n; r += stride(c.n)) {
        const auto expected = testsupport::bruteForce(pts, c.n, c.dim, pts[r], c.k);
        for (int j = 0; j < c.k; j++) {
            const std::size_t s = static_cast<std::size_t>(r) * c.k + j;
            const int row = nnIndex[s];
            if (row < 0 || row > c.n) fail("row number out of range", Where{c, "get_NN", r});
            const ZELdist at = row == 0 ? FAR_DISTANCE : zelDist(c.dim, pts[row - 1], pts[r]);
            if (nnDist[s] != std::sqrt(at)) fail("distance of the row named", Where{c, "get_NN", r});
            // Equal distances may come in another order than the scan's, and
            // nearly equal ones trade places within rounding (see above).
            const double want = std::sqrt(expected[j].dist);
            if (std::fabs(nnDist[s] - want) > 1e-12 * std::fmax(nnDist[s], want))
                fail("distance", Where{c, "get_NN", r});
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    ByteReader in(data, size);
    Config c;
    c.dim = 1 + in.byte() % kMaxDim;
    c.split = in.byte() % 6;
    c.shrink = in.byte() % 4;
    c.bucket = 1 + in.byte() % 8;
    // Mostly small sets, where the fuzzer can steer every coordinate; the
    // count's top bit asks for up to kMaxPoints.
    const std::uint16_t count = in.word();
    c.n = 1 + (count & 0x8000 ? count % kMaxPoints : count % kSmallPoints);
    const std::uint8_t kByte = in.byte();
    c.k = 1 + kByte % c.n;
    c.kPri = 1 + kByte % (c.n + 3);
    const double epsChoices[] = {0.0, 0.1, 1.0, 3.0};
    c.eps = epsChoices[in.byte() % 4];
    c.visitLimit = in.byte() % 8;
    const int extra = in.byte() % (kMaxExtraQueries + 1);

    testsupport::PointSet points(c.n, c.dim);
    for (int i = 0; i < c.n; i++) {
        const std::uint8_t tag = in.byte();
        if (i > 0 && tag % 4 == 0) {
            const double *source = points[tag / 4 % i];
            std::memcpy(points[i], source, sizeof(double) * c.dim);
        } else {
            decodePoint(in, c.dim, i > 0 ? points[i - 1] : nullptr, points[i]);
        }
    }
    testsupport::PointSet extraQueries(extra, c.dim);
    for (int i = 0; i < extra; i++) decodePoint(in, c.dim, points[c.n - 1], extraQueries[i]);

    std::vector<const double *> queries;
    for (int i = 0; i < c.n; i += stride(c.n)) queries.push_back(points[i]);
    for (int i = 0; i < extra; i++) queries.push_back(extraQueries[i]);

    {
        ZELkd_tree kd(points.pts(), c.n, c.dim, c.bucket, static_cast<ZELsplitRule>(c.split));
        exercise(kd, c, false, queries, points.pts());
    }
    {
        ZELbd_tree bd(points.pts(), c.n, c.dim, c.bucket, static_cast<ZELsplitRule>(c.split),
                      static_cast<ZELshrinkRule>(c.shrink));
        exercise(bd, c, true, queries, points.pts());
    }
    exerciseHost(c, points.pts());
    return 0;
}
