// Internal to the library: the distances the searches measure, each a small
// policy the searches are instantiated on. A search never takes a root: it
// compares the "powered form" of a distance, which orders points as the
// distance does and is summed one coordinate at a time:
//  * L2: the sum of squared differences (the Euclidean distance squared);
//  * L1: the sum of absolute differences (Manhattan);
//  * Linf: the largest absolute difference (maximum, Chebyshev);
//  * Lp: the Minkowski distance itself, with every p-th power taken of a
//    ratio at most 1 (see Lp).
// Each policy gives
//  * term(t): one coordinate's share of the powered form, t a difference;
//  * add(sum, term): that share joined to the rest; a NaN share or sum
//    stays NaN (the searches rely on it to notice NaN coordinates), and
//    the result is never below sum (partial sums only grow);
//  * grow(boxDist, cutDiff, boxDiff): the powered distance to a split's far
//    cell, from the distance boxDist to its parent cell, where the query's
//    offset from the cell along the cut grows from boxDiff (>= 0) to
//    |cutDiff| (never less). A sum swaps the old offset's share for the
//    new one's; a maximum cannot take a share back out, but since the
//    offset only grows the new maximum is the larger of the old one and
//    the new offset: both stay true lower bounds of every point's distance
//    in the far cell;
//  * root(d): the distance itself from its powered form;
//  * errorFactor(eps): what the powered form of a distance grows by when
//    the distance grows by (1 + eps).
// L2's arithmetic is the searches' own, operation for operation: a search
// instantiated on it is the Euclidean search.

#ifndef VELTHARIX_METRIC_H
#define VELTHARIX_METRIC_H

#include <cmath>

#include "veltharix.h"

namespace zel_metric {

struct L2 {
    ZELdist term(ZELcoord t) const { return t * t; }
    ZELdist add(ZELdist sum, ZELdist term) const { return sum + term; }
    ZELdist grow(ZELdist boxDist, ZELcoord cutDiff, ZELcoord boxDiff) const {
        return (cutDiff * cutDiff - boxDiff * boxDiff) + boxDist;
    }
    ZELdist root(ZELdist d) const { return std::sqrt(d); }
    double errorFactor(double eps) const { return (1 + eps) * (1 + eps); }
};

struct L1 {
    ZELdist term(ZELcoord t) const { return std::fabs(t); }
    ZELdist add(ZELdist sum, ZELdist term) const { return sum + term; }
    ZELdist grow(ZELdist boxDist, ZELcoord cutDiff, ZELcoord boxDiff) const {
        return (std::fabs(cutDiff) - boxDiff) + boxDist;
    }
    ZELdist root(ZELdist d) const { return d; }
    double errorFactor(double eps) const { return 1 + eps; }
};

struct Linf {
    ZELdist term(ZELcoord t) const { return std::fabs(t); }
    // A NaN on either side wins: max would drop one on the right.
    ZELdist add(ZELdist largest, ZELdist term) const { return term > largest || term != term ? term : largest; }
    ZELdist grow(ZELdist boxDist, ZELcoord cutDiff, ZELcoord) const {
        const ZELdist offset = std::fabs(cutDiff);
        return offset > boxDist ? offset : boxDist;
    }
    ZELdist root(ZELdist d) const { return d; }
    double errorFactor(double eps) const { return 1 + eps; }
};

// Minkowski for p other than 1, 2 and infinity. A plain sum of p-th powers
// leaves the doubles' range from moderate p or magnitudes on (0.075^300
// underflows to 0, (5e102)^3 overflows), so the powered form here is the
// distance itself, and a share joins it as
//     big * (1 + (small / big)^p)^(1/p),
// big and small the larger and the smaller of the two: the ratio is at most
// 1, the bracket between 1 and 2, so nothing overflows below the distance
// itself, and a power that underflows is of a share below the sum's last
// bit. A point's distance is taken in one piece the same way, relative to
// its largest difference (distance). Each rounds a few times (the root
// divides the powers' error by p), so a distance is within a few units in
// the last place of the exact one for every p, at every magnitude.
struct Lp {
    double p;
    double inverse;  // 1 / p

    static Lp of(double p) { return Lp{p, 1 / p}; }

    ZELdist term(ZELcoord t) const { return std::fabs(t); }
    ZELdist add(ZELdist sum, ZELdist term) const {
        const bool termLarger = term > sum;
        const ZELdist big = termLarger ? term : sum;
        const ZELdist small = termLarger ? sum : term;
        // A NaN sum is big, a NaN share small: either comes out as it is.
        if (!(small > 0)) return small == 0 ? big : small;
        if (big == HUGE_VAL) return big;
        const ZELdist power = std::pow(small / big, p);
        if (1 + power == 1) return big;
        return big * std::pow(1 + power, inverse);
    }
    ZELdist grow(ZELdist boxDist, ZELcoord cutDiff, ZELcoord boxDiff) const {
        const ZELdist offset = std::fabs(cutDiff);
        if (boxDiff == 0) return add(boxDist, offset);
        // (boxDist^p - boxDiff^p + offset^p)^(1/p), scaled by the larger of
        // boxDist and offset (boxDiff is below both): one of the scaled
        // powers is 1 and the rest adds at least 0, since boxDist holds
        // boxDiff's share and offset >= boxDiff.
        const ZELdist big = offset > boxDist ? offset : boxDist;
        if (offset != offset || boxDist != boxDist) return offset + boxDist;
        if (big == HUGE_VAL) return big;
        const ZELdist gone = std::pow(boxDiff / big, p);
        const ZELdist scaled = offset == big ? (std::pow(boxDist / big, p) - gone) + 1
                                             : (1 - gone) + std::pow(offset / big, p);
        return scaled == 1 ? big : big * std::pow(scaled, inverse);
    }
    ZELdist root(ZELdist d) const { return d; }
    double errorFactor(double eps) const { return 1 + eps; }

    // A point's distance from q (distanceOf: coordinate(d) being the
    // point's d-th coordinate): the largest difference first, then the sum
    // of every difference's power relative to it, one power each and one
    // root for the point (where
    // joining one at a time takes two powers a coordinate). Every scan of
    // points measures so, the tree's and the brute-force scan's alike, so
    // that their distances agree bit for bit; the cells keep add and grow,
    // whose rounding differs by a few units in the last place, as L2's does.
    // A NaN difference makes the distance NaN.
    template <class Coordinate>
    ZELdist distanceOf(const ZELcoord *q, Coordinate coordinate, int dim) const {
        ZELdist largest = 0;
        for (int d = 0; d < dim; d++) {
            const ZELdist t = std::fabs(q[d] - coordinate(d));
            largest = t > largest || t != t ? t : largest;
        }
        if (!(largest > 0) || largest == HUGE_VAL) return largest;
        ZELdist sum = 0;
        for (int d = 0; d < dim; d++) {
            const ZELdist t = std::fabs(q[d] - coordinate(d));
            sum += t == largest ? 1 : std::pow(t / largest, p);
        }
        return sum == 1 ? largest : largest * std::pow(sum, inverse);
    }
    ZELdist distance(const ZELcoord *q, const ZELcoord *b, int dim) const {
        return distanceOf(q, [b](int d) { return b[d]; }, dim);
    }
};

// From this p on, Lp is Linf to the last bit: the Lp distance is at most
// dim^(1/p) times the largest difference, and for any int dim that factor
// rounds to 1. Linf's policy measures it there, without Lp's powers.
const double kLinfPower = 0x1p60;

// The metric as the searches take it: Minkowski's p = 1, 2 and infinity
// (or one so large it measures the same) are L1, L2 and Linf, measured by
// their own policies.
inline ZELmetric dedicated(const ZELmetric &metric) {
    if (metric.kind != ZELmetricKind::Lp) return metric;
    ZELmetric m = metric;
    if (metric.p == 1) m.kind = ZELmetricKind::L1;
    if (metric.p == 2) m.kind = ZELmetricKind::L2;
    if (metric.p >= kLinfPower) m.kind = ZELmetricKind::Linf;
    return m;
}

// Whether a search in metric is the Euclidean one.
inline bool isL2(const ZELmetric &metric) { return dedicated(metric).kind == ZELmetricKind::L2; }

// Fatal "Illegal metric" for a kind that is none of the four, or a
// Minkowski p below 1 or NaN (no norm: a cell's distance would bound
// nothing).
inline void checkMetric(const ZELmetric &metric) {
    const ZELmetricKind kind = metric.kind;
    const bool known = kind == ZELmetricKind::L2 || kind == ZELmetricKind::L1 || kind == ZELmetricKind::Linf ||
                       (kind == ZELmetricKind::Lp && metric.p >= 1);
    if (!known) zelError("Illegal metric", ERR_FATAL);
}

// Calls f with the policy of metric (checked) and returns what it returns.
template <class F>
inline auto withMetric(const ZELmetric &metric, F &&f) -> decltype(f(L2())) {
    checkMetric(metric);
    const ZELmetric m = dedicated(metric);
    switch (m.kind) {
        case ZELmetricKind::L1: return f(L1());
        case ZELmetricKind::Linf: return f(Linf());
        case ZELmetricKind::Lp: return f(Lp::of(m.p));
        case ZELmetricKind::L2: break;
    }
    return f(L2());
}

// The powered distance from q to the closed box [low, high]; 0 inside.
// For L2 exactly zelBoxDistance.
template <class Metric>
inline ZELdist boxDistance(const Metric &m, const ZELcoord *q, const ZELcoord *low, const ZELcoord *high, int dim) {
    ZELdist dist = 0;
    for (int d = 0; d < dim; d++) {
        if (q[d] < low[d])
            dist = m.add(dist, m.term(low[d] - q[d]));
        else if (q[d] > high[d])
            dist = m.add(dist, m.term(q[d] - high[d]));
    }
    return dist;
}

// The distance itself from its powered form, for the metric (checked).
inline ZELdist rootOf(const ZELmetric &metric, ZELdist d) {
    return withMetric(metric, [d](const auto &m) { return m.root(d); });
}

}  // namespace zel_metric

#endif
