// The scan's copy of the points (brute_force.h), and its radius search.

#include "search/brute_force.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "geometry/point_view.h"
#include "search/search_internal.h"

namespace zel_brute {

namespace {

// Holds the points of a tree in blocks, one coordinate after another, so that a query can be
// measured against many points at once in vector lanes. A Reference copies the points in row order
// and, from kFilterMinDim dimensions up, adds the centred copy and norms from which l2LowerBounds
// computes cheap lower bounds of squared distances. Both the exact sums and the bounds come in
// several instruction-set forms, chosen at run time by what the processor supports. RadiusTile
// then scans a small batch of queries against such a Reference; its scan must come before answer,
// which reads the per-query state the scan left.
typedef void (*LaneSums)(const ZELcoord *, int, int, int, const ZELcoord *, ZELdist *);

#if defined(__GNUC__)
// The lanes in vectors of four, held in registers across the coordinates
// (the compiler keeps an array of sums in memory, and then waits on every
// store). Each lane's arithmetic is L2's add(sum, term(t)).
typedef double Four __attribute__((vector_size(4 * sizeof(double))));
// The four vectors spelled out: as an array (or through a helper taking
// vectors), -O2 leaves them in memory.
__attribute__((always_inline)) inline void l2VectorSums(const ZELcoord *block, int dim, int stride, int lanesUsed, const ZELcoord *q,
                         ZELdist *out) {
    // The four accumulators and the offsets 4, 8 and 12 below are written out for exactly 16
    // lanes, so a change of kLanes must stop the build here.
    static_assert(kLanes == 16, "four vectors of four lanes");
    // Whole groups of 16 lanes are read and written even when lanesUsed is no multiple of 16: with
    // 20, the second pass fills out[16] to out[31]. The block and out need room for that.
    for (int j0 = 0; j0 < lanesUsed; j0 += kLanes) {
        Four s0 = {}, s1 = {}, s2 = {}, s3 = {};
        const ZELcoord *column = block + j0;
        for (int d = 0; d < dim; d++, column += stride) {
            // Adding a scalar to a zero vector copies it into all four lanes.
            const Four qd = Four{} + q[d];
            Four t0, t1, t2, t3;
            // memcpy loads the lanes without asking for any alignment of the block, and the same
            // holds for the stores into out.
            std::memcpy(&t0, column, sizeof t0);
            std::memcpy(&t1, column + 4, sizeof t1);
            std::memcpy(&t2, column + 8, sizeof t2);
            std::memcpy(&t3, column + 12, sizeof t3);
            t0 = qd - t0;
            t1 = qd - t1;
            t2 = qd - t2;
            t3 = qd - t3;
            s0 = s0 + t0 * t0;
            s1 = s1 + t1 * t1;
            s2 = s2 + t2 * t2;
            s3 = s3 + t3 * t3;
        }
        std::memcpy(out + j0, &s0, sizeof s0);
        std::memcpy(out + j0 + 4, &s1, sizeof s1);
        std::memcpy(out + j0 + 8, &s2, sizeof s2);
        std::memcpy(out + j0 + 12, &s3, sizeof s3);
    }
}

// The body is forced inline so that it is compiled anew for the instruction set of each function
// that calls it: the build's baseline here, AVX2 in l2SumsAvx2.
void l2Sums(const ZELcoord *block, int dim, int stride, int lanesUsed, const ZELcoord *q, ZELdist *out) {
    l2VectorSums(block, dim, stride, lanesUsed, q, out);
}
#else
// Without GCC's vector types the generic lane loop gives the sums, under the same name and
// signature, so that widestL2Sums can return it unchanged.
void l2Sums(const ZELcoord *block, int dim, int stride, int lanesUsed, const ZELcoord *q, ZELdist *out) {
    laneSums(block, dim, stride, lanesUsed, q, L2{}, out);
}
#endif

#if defined(__GNUC__) && defined(__x86_64__)
// AVX2 without FMA: a fused multiply-add would round differently from the
// tree's separate product and sum.
__attribute__((target("avx2"))) void l2SumsAvx2(const ZELcoord *block, int dim, int stride, int lanesUsed,
                                                const ZELcoord *q, ZELdist *out) {
    l2VectorSums(block, dim, stride, lanesUsed, q, out);
}

// The choice affects speed and not results: both forms do the same subtractions, products and sums
// per lane, in the same order of coordinates.
LaneSums widestL2Sums() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? l2SumsAvx2 : l2Sums;
}
#else
LaneSums widestL2Sums() { return l2Sums; }
#endif

// The dot products of the centred query with Vectors vectors of points
// at a time (eight chains of multiply-adds cover their latency; fewer
// serve a block's last lanes), made into lower bounds (l2LowerBounds).
// Vector is a GCC vector of doubles.
#if defined(__GNUC__)
template <class Vector, int Vectors>
__attribute__((always_inline)) inline void lowerBoundsOf(const ZELcoord *column, const ZELdist *norms,
                                                         const ZELdist *roots, int dim, int stride, const ZELcoord *qc,
                                                         ZELdist qn, ZELdist qr, ZELdist *out) {
    // Rests on |q - p|^2 = |q|^2 + |p|^2 - 2 q.p, where q and p are both centred and the squared
    // norms are known beforehand, so only the dot product is left to compute. For q = (3, 4) and p
    // = (3, 0) that is 25 + 9 - 2 * 9 = 16, the true squared distance, before the allowance for
    // rounding is taken off.
    const int width = static_cast<int>(sizeof(Vector) / sizeof(double));
    const Vector slack = Vector{} + l2BoundSlack(dim);
    const Vector underflow = Vector{} + l2BoundUnderflow(dim);
    Vector sum[Vectors];
#pragma GCC unroll 8
    for (int v = 0; v < Vectors; v++) sum[v] = Vector{};
    // One pass per coordinate: column moves on by stride to the next coordinate of the same
    // points, while sum[v] gathers the products of its own lanes.
    for (int d = 0; d < dim; d++, column += stride) {
        const Vector x = Vector{} + qc[d];
#pragma GCC unroll 8
        for (int v = 0; v < Vectors; v++) {
            Vector y;
            std::memcpy(&y, column + width * v, sizeof y);
            sum[v] += x * y;
        }
    }
#pragma GCC unroll 8
    for (int v = 0; v < Vectors; v++) {
        Vector norm, root;
        std::memcpy(&norm, norms + width * v, sizeof norm);
        std::memcpy(&root, roots + width * v, sizeof root);
        // The three terms can nearly cancel, so their rounding error follows their size and not
        // the size of the result. The square of |q| + |p| is at least as large as their total,
        // which makes it the right scale for the slack; in the example above it is (5 + 3)^2 = 64.
        // The underflow term is added apart because an error from underflow does not shrink with
        // the operands.
        const Vector reach = qr + root;
        const Vector bound = (qn + norm - 2 * sum[v]) - (slack * (reach * reach) + underflow);
        std::memcpy(out + width * v, &bound, sizeof bound);
    }
}

// Splits the lanes into runs of eight, then four, then two vectors. Expects lanesUsed to be a
// multiple of kLanes, as otherwise the last call would reach past it. For 48 lanes, vectors of
// four take 32 and then 16; vectors of eight skip the first loop and also take 32 and then 16, the
// latter as a pair.
template <class Vector>
__attribute__((always_inline)) inline void lowerBoundsInVectors(const ZELcoord *block, const ZELdist *norms,
                                                                const ZELdist *roots, int dim, int stride,
                                                                int lanesUsed, const ZELcoord *qc, ZELdist qn,
                                                                ZELdist qr, ZELdist *out) {
    const int width = static_cast<int>(sizeof(Vector) / sizeof(double));
    static_assert(kLanes % (2 * sizeof(Vector) / sizeof(double)) == 0, "a block's lanes fill pairs of vectors");
    int j0 = 0;
    for (; j0 + 8 * width <= lanesUsed; j0 += 8 * width)
        lowerBoundsOf<Vector, 8>(block + j0, norms + j0, roots + j0, dim, stride, qc, qn, qr, out + j0);
    if (j0 + 4 * width <= lanesUsed) {
        lowerBoundsOf<Vector, 4>(block + j0, norms + j0, roots + j0, dim, stride, qc, qn, qr, out + j0);
        j0 += 4 * width;
    }
    // At this point fewer than four vectors remain, and with whole groups of kLanes that is either
    // nothing or exactly one pair.
    if (j0 < lanesUsed) lowerBoundsOf<Vector, 2>(block + j0, norms + j0, roots + j0, dim, stride, qc, qn, qr, out + j0);
}

// Fills out with the bounds and tells whether some lane still needs its exact distance. False
// means that no point of these lanes can lie within limit.
bool lowerBounds(const ZELcoord *block, const ZELdist *norms, const ZELdist *roots, int dim, int stride,
                 int lanesUsed, const ZELcoord *qc, ZELdist qn, ZELdist qr, ZELdist limit, ZELdist *out) {
    lowerBoundsInVectors<Four>(block, norms, roots, dim, stride, lanesUsed, qc, qn, qr, out);
    bool within = false;
    // Written as "not greater" so that a NaN bound counts as within: a point whose bound says
    // nothing must not be ruled out.
    for (int j = 0; j < lanesUsed; j++) within |= !(out[j] > limit);
    return within;
}

#if defined(__x86_64__)
// Whether any of values[0 .. count-1] (count a multiple of kLanes) is
// "not greater" than limit: within it, or NaN.
__attribute__((target("avx2"))) inline bool anyWithinAvx2(const ZELdist *values, int count, ZELdist limit) {
    // The unordered comparison _CMP_NGT_UQ is true for NaN, which keeps the answer equal to that
    // of the plain loop in lowerBounds.
    const __m256d far = _mm256_set1_pd(limit);
    __m256d within = _mm256_setzero_pd();
    for (int j = 0; j < count; j += 4)
        within = _mm256_or_pd(within, _mm256_cmp_pd(_mm256_loadu_pd(values + j), far, _CMP_NGT_UQ));
    return _mm256_movemask_pd(within) != 0;
}

// The same test as anyWithinAvx2 on eight values a step; the comparison yields a bit mask, so the
// steps are joined by or-ing the bits.
__attribute__((target("avx512f"))) inline bool anyWithinAvx512(const ZELdist *values, int count, ZELdist limit) {
    const __m512d far = _mm512_set1_pd(limit);
    __mmask8 within = 0;
    for (int j = 0; j < count; j += 8)
        within = static_cast<__mmask8>(within | _mm512_cmp_pd_mask(_mm512_loadu_pd(values + j), far, _CMP_NGT_UQ));
    return within != 0;
}

// Fused multiply-adds are welcome here: the bound covers their rounding
// as well as the separate one.
__attribute__((target("avx2,fma"))) bool lowerBoundsAvx2(const ZELcoord *block, const ZELdist *norms,
                                                         const ZELdist *roots, int dim, int stride, int lanesUsed,
                                                         const ZELcoord *qc, ZELdist qn, ZELdist qr, ZELdist limit,
                                                         ZELdist *out) {
    lowerBoundsInVectors<Four>(block, norms, roots, dim, stride, lanesUsed, qc, qn, qr, out);
    return anyWithinAvx2(out, lanesUsed, limit);
}

// Where the processor has 512-bit vectors, eight lanes a vector: the same
// bounds (each lane's sum is the one above, fused or not), half the
// instructions.
typedef double Eight __attribute__((vector_size(8 * sizeof(double))));

__attribute__((target("avx512f"))) bool lowerBoundsAvx512(const ZELcoord *block, const ZELdist *norms,
                                                          const ZELdist *roots, int dim, int stride, int lanesUsed,
                                                          const ZELcoord *qc, ZELdist qn, ZELdist qr, ZELdist limit,
                                                          ZELdist *out) {
    lowerBoundsInVectors<Eight>(block, norms, roots, dim, stride, lanesUsed, qc, qn, qr, out);
    return anyWithinAvx512(out, lanesUsed, limit);
}
#endif
#endif

// The shared signature of the bound forms: block, norms, roots, dim, stride, lanes used, centred
// query, its squared norm and norm, limit, out. The order must match in each form, since several
// neighbouring parameters have the same type and a swap would compile.
typedef bool (*LowerBounds)(const ZELcoord *, const ZELdist *, const ZELdist *, int, int, int, const ZELcoord *,
                            ZELdist, ZELdist, ZELdist, ZELdist *);

// The forms of the bounds the processor has, the widest first; the plain
// one last, always.
std::vector<LowerBounds> boundFormsOfProcessor() {
    std::vector<LowerBounds> forms;
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init();
    // The order of these pushes fixes the form numbers. With AVX-512F, AVX2 and FMA all present,
    // form 0 is the 512-bit one, 1 the AVX2 one and 2 the plain one; with none of them, form 0 is
    // the plain one.
    if (__builtin_cpu_supports("avx512f")) forms.push_back(lowerBoundsAvx512);
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) forms.push_back(lowerBoundsAvx2);
#endif
    forms.push_back(lowerBounds);
    return forms;
}

// The list is built on the first call, which C++ guards against concurrent threads, and is not
// changed afterwards, so a form number keeps its meaning for the life of the process.
const std::vector<LowerBounds> &boundForms() {
    static const std::vector<LowerBounds> available = boundFormsOfProcessor();
    return available;
}

}  // namespace

int l2BoundFormCount() { return static_cast<int>(boundForms().size()); }

// The query must be centred on the same centre as ref, and ref must have had makeFilter run. The
// form is not range checked: it has to lie in 0 .. l2BoundFormCount() - 1.
bool l2LowerBounds(const Reference &ref, int b, const ZELcoord *qc, ZELdist qn, ZELdist qr, ZELdist limit,
                   ZELdist *out, int form) {
    return boundForms()[static_cast<std::size_t>(form)](ref.centred(b), ref.norms(b), ref.roots(b), ref.dim(),
                                                        ref.blockPoints(), lanesUsed(ref, b), qc, qn, qr, limit, out);
}

// Shifting points and query alike leaves distances as they are but shrinks the norms, and with
// them the slack taken off each bound. Points at 1000 and 1002 have centre 1001 and become -1 and
// 1: a query at 1002 then meets the first with a reach squared of 4 instead of 2002^2, about four
// million.
void Reference::makeFilter() {
    const std::size_t width = static_cast<std::size_t>(dim_);
    centre_.assign(width, 0.0);
    for (int d = 0; d < dim_; d++) {
        // The mean of the finite coordinates: a NaN or infinite one would
        // leave every bound NaN.
        double sum = 0;
        long long count = 0;
        for (int b = 0; b < blockCount(); b++)
            for (int j = 0; j < size(b); j++) {
                const ZELcoord x = coords(b)[static_cast<std::size_t>(d) * blockPoints_ + j];
                if (std::isfinite(x)) {
                    sum += x;
                    count++;
                }
            }
        // The centre falls back to 0 when a coordinate has no finite value, or when the sum itself
        // overflows, as two values of 1e308 do.
        centre_[static_cast<std::size_t>(d)] = count > 0 && std::isfinite(sum / count) ? sum / count : 0.0;
    }
    // Slots past the last point of a block stay zero here and in the norms. Such a lane looks like
    // a point at the centre: it can make l2LowerBounds return true needlessly, but cannot turn a
    // true into a false.
    centred_.assign(coords_.size(), 0.0);
    norms_.assign(static_cast<std::size_t>(blockCount()) * blockPoints_, 0.0);
    roots_.assign(norms_.size(), 0.0);
    for (int b = 0; b < blockCount(); b++) {
        const std::size_t at = blockStarts_[static_cast<std::size_t>(b)];
        for (int j = 0; j < size(b); j++) {
            ZELdist norm = 0;
            for (int d = 0; d < dim_; d++) {
                const std::size_t slot = at + static_cast<std::size_t>(d) * blockPoints_ + j;
                centred_[slot] = coords_[slot] - centre_[static_cast<std::size_t>(d)];
                norm += centred_[slot] * centred_[slot];
            }
            norms_[static_cast<std::size_t>(first(b) + j)] = norm;
            roots_[static_cast<std::size_t>(first(b) + j)] = std::sqrt(norm);
        }
    }
    ZELcoord largest = 0;
    // std::max keeps its first argument when compared with NaN, so NaN coordinates do not disturb
    // the largest value.
    for (const ZELcoord x : centred_) largest = std::max(largest, std::fabs(x));
    // The single-precision copy is made only when a float screen exists, the values fit it and the
    // largest is not too small for its scale. If all points coincide, the centred values are 0 and
    // no copy is made.
    if (floatScreenCount() > 0 && fitsFloatScreen(centred_.data(), centred_.size()) &&
        largest >= std::ldexp(1.0, -kFloatScreenScale))
        centredFloats_.assign(centred_.begin(), centred_.end());
}

// The form is picked once, on the first call, so later calls cost one indirect call and no
// processor query.
void l2LaneSums(const ZELcoord *block, int dim, int stride, int lanesUsed, const ZELcoord *q, ZELdist *out) {
    static const LaneSums sums = widestL2Sums();
    sums(block, dim, stride, lanesUsed, q, out);
}

// A block holds as many points as fit kBlockBytes, rounded down to whole groups of kLanes, within
// kMaxBlockPoints and never fewer than kLanes. If the bytes held 8000 coordinates, 30 dimensions
// would give 266 points, rounded down to 256. The inner max avoids dividing by a dimension of
// zero.
Reference::Reference(const ZELkd_tree &tree, const ZELidx *rowOfPoint)
    : dim_(tree.dim),
      n_(tree.pointCount),
      blockPoints_(std::max(kLanes, std::min(kMaxBlockPoints, kBlockBytes / static_cast<int>(sizeof(ZELcoord)) /
                                                                  std::max(1, tree.dim) / kLanes * kLanes))),
      pointAt_(static_cast<std::size_t>(tree.pointCount)) {
    if (rowOfPoint != nullptr) {
        // Inverts the permutation, so that positions in the Reference run in row order. With
        // rowOfPoint = {2, 0, 1}, pointAt_ becomes {1, 2, 0}. The rows must be distinct and lie in
        // 0 .. n_ - 1, or a position would be missed or written out of bounds.
        for (int p = 0; p < n_; p++) pointAt_[static_cast<std::size_t>(rowOfPoint[p])] = p;
    } else {
        for (int p = 0; p < n_; p++) pointAt_[static_cast<std::size_t>(p)] = p;
    }
    // Rounds up: 300 points in blocks of 256 make two blocks, the second with 44 points and zeros
    // after them. An empty tree makes none.
    const int blocks = (n_ + blockPoints_ - 1) / blockPoints_;
    const std::size_t blockSize = static_cast<std::size_t>(dim_) * blockPoints_;
    blockStarts_.resize(static_cast<std::size_t>(blocks));
    coords_.assign(static_cast<std::size_t>(blocks) * blockSize, 0.0);
    const zel_geom::PointView points = zel_geom::pointsOf(tree);
    for (int b = 0; b < blocks; b++) {
        blockStarts_[static_cast<std::size_t>(b)] = static_cast<std::size_t>(b) * blockSize;
        ZELcoord *block = &coords_[static_cast<std::size_t>(b) * blockSize];
        for (int j = 0; j < size(b); j++) {
            const ZELcoord *p = points[pointAt(first(b) + j)];
            // Turns each point's row of coordinates into columns, so that neighbouring slots hold
            // the same coordinate of neighbouring points.
            for (int d = 0; d < dim_; d++) block[static_cast<std::size_t>(d) * blockPoints_ + j] = p[d];
        }
    }
    // Has to come last, as makeFilter reads the filled coords_ and blockStarts_.
    if (dim_ >= kFilterMinDim) makeFilter();
}

// The mode is fixed here: a positive maxCount keeps the nearest few per query, whatever listing
// says; otherwise listing collects all points found, and without it they are merely counted.
// Storage for kRadiusTile queries is made once and reused by later scans.
RadiusTile::RadiusTile(const Reference &ref, const ZELmetric &metric, int maxCount, bool reportZero, bool listing)
    : ref_(ref), metric_(metric), maxCount_(maxCount), reportZero_(reportZero), listing_(listing) {
    for (int t = 0; t < kRadiusTile; t++) {
        // Never more kept than there are points, however large the cap.
        if (maxCount > 0) lists_.emplace_back(new ZELminKList(std::min(maxCount, std::max(1, ref.pointCount()))));
    }
    if (maxCount <= 0 && listing) found_.resize(kRadiusTile);
    counts_.assign(kRadiusTile, 0);
}

// Answers the first `tile` queries, at most kRadiusTile of them, and replaces the results of the
// scan before. The radii are compared with distances in the metric's unrooted form, so a Euclidean
// radius of 3 is given as 9.
void RadiusTile::scan(const ZELcoord *const *queries, const ZELdist *radii, int tile) {
    zel_metric::withMetric(metric_, [&](const auto &metric) { scanIn(metric, queries, radii, tile); });
}

template <class Metric>
void RadiusTile::scanIn(const Metric &metric, const ZELcoord *const *queries, const ZELdist *radii, int tile) {
    const bool reportZero = reportZero_;
    if (maxCount_ > 0) {
        std::unique_ptr<ZELminKList> *lists = lists_.data();
        for (int t = 0; t < tile; t++) lists[t]->clear();
        // The first callback gives a query's starting bound; the second takes a candidate and
        // returns the bound to go on with. Here that bound is asked for again after each
        // candidate, because an insert can tighten it.
        scanTile(
            ref_, queries, tile, metric, [lists, radii](int t) { return zel_scan::kthBound(*lists[t], radii[t]); },
            [lists, radii, reportZero](int t, int position, ZELdist dist) {
                // Without reportZero this drops all points at distance zero, so duplicates of the
                // query go as well as the query's own point.
                if (dist != 0 || reportZero) lists[t]->insert(dist, position);
                return zel_scan::kthBound(*lists[t], radii[t]);
            },
            scratch_);
    } else if (listing_) {
        std::vector<ZELminKList::Entry> *found = found_.data();
        for (int t = 0; t < tile; t++) found[t].clear();
        // Nothing is displaced from an uncapped list, so the bound stays at the radius throughout.
        // The callback itself does not compare dist with the radius and relies on scanTile for
        // that.
        scanTile(
            ref_, queries, tile, metric, [radii](int t) { return radii[t]; },
            [found, radii, reportZero](int t, int position, ZELdist dist) {
                if (dist != 0 || reportZero) found[t].push_back({dist, position});
                return radii[t];
            },
            scratch_);
    } else {
        int *counts = counts_.data();
        for (int t = 0; t < tile; t++) counts[t] = 0;
        scanTile(
            ref_, queries, tile, metric, [radii](int t) { return radii[t]; },
            [counts, radii, reportZero](int t, int, ZELdist dist) {
                if (dist != 0 || reportZero) counts[t]++;
                return radii[t];
            },
            scratch_);
    }
}

// Valid for a query t of the latest scan. Returns the number of points found and, unless out is
// null, fills it nearest first with distances left unrooted. In counting mode out is not touched.
int RadiusTile::answer(int t, ZELradiusResult *out) {
    const std::size_t at = static_cast<std::size_t>(t);
    if (maxCount_ <= 0 && !listing_) return counts_[at];
    const ZELminKList::Entry *entries;
    std::size_t count;
    if (maxCount_ > 0) {
        entries = lists_[at]->entries;
        count = static_cast<std::size_t>(lists_[at]->count);
    } else {
        // Found in row order: a stable sort by distance leaves equal ones so.
        std::vector<ZELminKList::Entry> &found = found_[at];
        std::stable_sort(found.begin(), found.end(),
                         [](const ZELminKList::Entry &a, const ZELminKList::Entry &b) { return a.key < b.key; });
        entries = found.data();
        count = found.size();
    }
    if (out != nullptr) {
        out->idx.resize(count);
        out->dist.resize(count);
        for (std::size_t i = 0; i < count; i++) {
            // Entries carry positions in the Reference, which are rows; pointAt turns them back
            // into the tree's own point numbers.
            out->idx[i] = ref_.pointAt(entries[i].info);
            out->dist[i] = entries[i].key;
        }
    }
    return static_cast<int>(count);
}

}  // namespace zel_brute
