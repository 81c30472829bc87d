// The scan's first screen in single precision (brute_force.h): twice the
// lanes of the double bounds for the same instructions, for every block of
// points a query meets; the double bounds then judge only the few blocks
// this one cannot rule out.

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <vector>

#include "search/brute_force.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zel_brute {

namespace {

// The single-precision dot products of a block with the query differ from
// the double ones by at most (dim + 4) units of float rounding (half of
// FLT_EPSILON) of |x| |y| <= (|x| + |y|)^2 / 4, twice that in the bound:
// a quarter of floatSlack's first term. Its second term is the double
// bounds' own slack (l2LowerBounds), the third the numbers that underflow
// (a float below FLT_MIN keeps an absolute error of at most 2^-150).
struct FloatSlack {
    ZELdist relative;
    ZELdist absolute;
};

FloatSlack floatSlack(int dim) {
    return {(dim + 4) * FLT_EPSILON + l2BoundSlack(dim),
            l2BoundUnderflow(dim) + 64.0 * (dim + 4) * std::ldexp(1.0, -149)};
}

#if defined(__GNUC__) && defined(__x86_64__)
// Vectors vectors of sixteen floats (eight chains of multiply-adds cover
// their latency; fewer serve a block's last lanes): whether any bound is
// "not greater" than limit (within it, or NaN).
template <int Vectors>
__attribute__((target("avx512f"), always_inline)) inline bool mayBeWithin512(
    const float *column, const ZELdist *norms, const ZELdist *roots, int dim, int stride, const float *qf, ZELdist qn,
    ZELdist qr, ZELdist limit, FloatSlack slack) {
    __m512 sum[Vectors];
#pragma GCC unroll 8
    for (int v = 0; v < Vectors; v++) sum[v] = _mm512_setzero_ps();
    for (int d = 0; d < dim; d++, column += stride) {
        const __m512 x = _mm512_set1_ps(qf[d]);
#pragma GCC unroll 8
        for (int v = 0; v < Vectors; v++) sum[v] = _mm512_fmadd_ps(x, _mm512_loadu_ps(column + 16 * v), sum[v]);
    }
    const __m512d far = _mm512_set1_pd(limit), query = _mm512_set1_pd(qn), reachOfQuery = _mm512_set1_pd(qr);
    const __m512d relative = _mm512_set1_pd(slack.relative), absolute = _mm512_set1_pd(slack.absolute);
    const __m512d one = _mm512_set1_pd(1.0), two = _mm512_set1_pd(2.0);
    __mmask8 within = 0;
#pragma GCC unroll 8
    for (int v = 0; v < Vectors; v++) {
        // The masked forms with every lane set: the plain ones start from
        // an undefined vector, which GCC 12 takes for an uninitialized one.
        const __m512d both = _mm512_castps_pd(sum[v]);
        const __m256 low = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, both, 0));
        const __m256 high = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, both, 1));
        const __m512d halves[2] = {_mm512_maskz_cvtps_pd(0xFF, low), _mm512_maskz_cvtps_pd(0xFF, high)};
        for (int h = 0; h < 2; h++) {
            const int at = 16 * v + 8 * h;
            const __m512d reach = _mm512_add_pd(reachOfQuery, _mm512_loadu_pd(roots + at));
            const __m512d form =
                _mm512_sub_pd(_mm512_add_pd(query, _mm512_loadu_pd(norms + at)), _mm512_mul_pd(two, halves[h]));
            const __m512d error = _mm512_add_pd(_mm512_mul_pd(relative, _mm512_mul_pd(reach, reach)),
                                                _mm512_mul_pd(absolute, _mm512_add_pd(one, reach)));
            within = static_cast<__mmask8>(within |
                                           _mm512_cmp_pd_mask(_mm512_sub_pd(form, error), far, _CMP_NGT_UQ));
        }
    }
    return within != 0;
}

__attribute__((target("avx512f"))) bool mayBeWithinAvx512(const float *block, const ZELdist *norms,
                                                          const ZELdist *roots, int dim, int stride, int lanesUsed,
                                                          const float *qf, ZELdist qn, ZELdist qr, ZELdist limit) {
    const FloatSlack slack = floatSlack(dim);
    bool within = false;
    int j0 = 0;
    for (; j0 + 128 <= lanesUsed; j0 += 128)
        within |= mayBeWithin512<8>(block + j0, norms + j0, roots + j0, dim, stride, qf, qn, qr, limit, slack);
    if (j0 + 64 <= lanesUsed) {
        within |= mayBeWithin512<4>(block + j0, norms + j0, roots + j0, dim, stride, qf, qn, qr, limit, slack);
        j0 += 64;
    }
    if (j0 + 32 <= lanesUsed) {
        within |= mayBeWithin512<2>(block + j0, norms + j0, roots + j0, dim, stride, qf, qn, qr, limit, slack);
        j0 += 32;
    }
    if (j0 < lanesUsed)
        within |= mayBeWithin512<1>(block + j0, norms + j0, roots + j0, dim, stride, qf, qn, qr, limit, slack);
    return within;
}

// The same in vectors of eight floats.
template <int Vectors>
__attribute__((target("avx2,fma"), always_inline)) inline bool mayBeWithin256(
    const float *column, const ZELdist *norms, const ZELdist *roots, int dim, int stride, const float *qf, ZELdist qn,
    ZELdist qr, ZELdist limit, FloatSlack slack) {
    __m256 sum[Vectors];
#pragma GCC unroll 8
    for (int v = 0; v < Vectors; v++) sum[v] = _mm256_setzero_ps();
    for (int d = 0; d < dim; d++, column += stride) {
        const __m256 x = _mm256_set1_ps(qf[d]);
#pragma GCC unroll 8
        for (int v = 0; v < Vectors; v++) sum[v] = _mm256_fmadd_ps(x, _mm256_loadu_ps(column + 8 * v), sum[v]);
    }
    const __m256d far = _mm256_set1_pd(limit), query = _mm256_set1_pd(qn), reachOfQuery = _mm256_set1_pd(qr);
    const __m256d relative = _mm256_set1_pd(slack.relative), absolute = _mm256_set1_pd(slack.absolute);
    const __m256d one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0);
    __m256d within = _mm256_setzero_pd();
#pragma GCC unroll 8
    for (int v = 0; v < Vectors; v++) {
        const __m256d halves[2] = {_mm256_cvtps_pd(_mm256_castps256_ps128(sum[v])),
                                   _mm256_cvtps_pd(_mm256_extractf128_ps(sum[v], 1))};
        for (int h = 0; h < 2; h++) {
            const int at = 8 * v + 4 * h;
            const __m256d reach = _mm256_add_pd(reachOfQuery, _mm256_loadu_pd(roots + at));
            const __m256d form =
                _mm256_sub_pd(_mm256_add_pd(query, _mm256_loadu_pd(norms + at)), _mm256_mul_pd(two, halves[h]));
            const __m256d error = _mm256_add_pd(_mm256_mul_pd(relative, _mm256_mul_pd(reach, reach)),
                                                _mm256_mul_pd(absolute, _mm256_add_pd(one, reach)));
            within = _mm256_or_pd(within, _mm256_cmp_pd(_mm256_sub_pd(form, error), far, _CMP_NGT_UQ));
        }
    }
    return _mm256_movemask_pd(within) != 0;
}

__attribute__((target("avx2,fma"))) bool mayBeWithinAvx2(const float *block, const ZELdist *norms,
                                                         const ZELdist *roots, int dim, int stride, int lanesUsed,
                                                         const float *qf, ZELdist qn, ZELdist qr, ZELdist limit) {
    const FloatSlack slack = floatSlack(dim);
    bool within = false;
    int j0 = 0;
    for (; j0 + 64 <= lanesUsed; j0 += 64)
        within |= mayBeWithin256<8>(block + j0, norms + j0, roots + j0, dim, stride, qf, qn, qr, limit, slack);
    if (j0 + 32 <= lanesUsed) {
        within |= mayBeWithin256<4>(block + j0, norms + j0, roots + j0, dim, stride, qf, qn, qr, limit, slack);
        j0 += 32;
    }
    if (j0 < lanesUsed)
        within |= mayBeWithin256<2>(block + j0, norms + j0, roots + j0, dim, stride, qf, qn, qr, limit, slack);
    return within;
}
#endif

typedef bool (*MayBeWithin)(const float *, const ZELdist *, const ZELdist *, int, int, int, const float *, ZELdist,
                            ZELdist, ZELdist);

// The screens the processor has, the widest first; none without vectors
// of floats, where the screen would cost more than it saves.
std::vector<MayBeWithin> screensOfProcessor() {
    std::vector<MayBeWithin> screens;
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) screens.push_back(mayBeWithinAvx512);
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) screens.push_back(mayBeWithinAvx2);
#endif
    return screens;
}

const std::vector<MayBeWithin> &screens() {
    static const std::vector<MayBeWithin> available = screensOfProcessor();
    return available;
}

}  // namespace

int floatScreenCount() { return static_cast<int>(screens().size()); }

bool fitsFloatScreen(const ZELcoord *values, std::size_t count) {
    const ZELcoord most = std::ldexp(1.0, kFloatScreenScale);
    for (std::size_t i = 0; i < count; i++)
        if (!(std::fabs(values[i]) <= most)) return false;
    return true;
}

bool l2MayBeWithin(const Reference &ref, int b, const float *qf, ZELdist qn, ZELdist qr, ZELdist limit, int screen) {
    return screens()[static_cast<std::size_t>(screen)](ref.centredFloats(b), ref.norms(b), ref.roots(b), ref.dim(),
                                                       ref.blockPoints(), lanesUsed(ref, b), qf, qn, qr, limit);
}

}  // namespace zel_brute
