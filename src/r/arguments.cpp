/*
 * Turns the R values handed to a routine into checked C++ values: options, metrics, thread counts,
 * radii and column pointers. A reader either returns a usable value or ends in `refuse`, which
 * raises an R error and does not come back, so callers test no error codes. `Options` checks the
 * names of the list first, and the readers then take its elements one at a time. The metric has to
 * be read early, because the coordinate limits, the distance cap and the radius bounds all depend
 * on it. Memory handed back comes from `R_alloc`, which R reclaims when the call ends, even
 * through an error.
 */
#include "r/arguments.h"

#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "r/boundary.h"
#include "search/metric.h"

namespace vx_r {

namespace {

// The value as the R functions' messages show it (their vx_describe). The
// value goes in quoted: a symbol or a call handed to a routine is shown,
// never evaluated.
const char *describe(SEXP value) {
    // The returned characters belong to an R string that is no longer protected, so they hold only
    // until R next allocates. `refuse` copies them into its own buffer before it builds the
    // condition.
    SEXP ns = PROTECT(R_FindNamespace(Rf_mkString("Veltharix")));
    SEXP quoted = PROTECT(Rf_lang2(Rf_install("quote"), value));
    SEXP call = PROTECT(Rf_lang2(Rf_install("vx_describe"), quoted));
    SEXP text = Rf_eval(call, ns);
    UNPROTECT(3);
    return TYPEOF(text) == STRSXP && XLENGTH(text) == 1 ? CHAR(STRING_ELT(text, 0)) : "an unknown value";
}

// One plain number of any numeric type, with no class or dim.
bool isScalarNumber(SEXP value) {
    // The `OBJECT` test keeps out factors, which are integer vectors with a class. NA and NaN
    // still pass, so callers test for them after conversion.
    return (TYPEOF(value) == INTSXP || TYPEOF(value) == REALSXP) && XLENGTH(value) == 1 && !OBJECT(value) &&
           Rf_getAttrib(value, R_DimSymbol) == R_NilValue;
}

}  // namespace

void formatCoordinate(char *out, std::size_t size, double v) {
    // NA is itself a NaN with a special payload, so it has to be tested before `std::isnan`.
    if (ISNA(v))
        std::snprintf(out, size, "NA");
    else if (std::isnan(v))
        std::snprintf(out, size, "NaN");
    else if (std::isinf(v))
        std::snprintf(out, size, v > 0 ? "Inf" : "-Inf");
    else
        std::snprintf(out, size, "%.7g", v);
}

Options::Options(SEXP list, const char *routine, const char *const *taken) : list_(list), routine_(routine) {
    // An empty list without names is refused here too, so the lookups below can rely on a names
    // attribute.
    if (TYPEOF(list) != VECSXP || Rf_getAttrib(list, R_NamesSymbol) == R_NilValue)
        refuse("%s: the options must be a named list, not %s", routine, describe(list));
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    for (R_xlen_t i = 0; i < XLENGTH(list); i++) {
        const char *name = CHAR(STRING_ELT(names, i));
        // Walks `taken` up to its closing nullptr; reaching that end means the name is unknown.
        const char *const *known = taken;
        while (*known != nullptr && std::strcmp(*known, name) != 0) known++;
        if (*known == nullptr) refuse("%s: the options have `%s`, which it does not take", routine, name);
    }
}

// A linear search in which the first match wins: a name given twice passes the constructor, and
// its second value is not seen.
SEXP Options::operator[](const char *name) const {
    SEXP names = Rf_getAttrib(list_, R_NamesSymbol);
    for (R_xlen_t i = 0; i < XLENGTH(list_); i++)
        if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list_, i);
    refuse("%s: the options have no `%s`", routine_, name);
}

bool Options::has(const char *name) const {
    SEXP names = Rf_getAttrib(list_, R_NamesSymbol);
    for (R_xlen_t i = 0; i < XLENGTH(list_); i++)
        if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return true;
    return false;
}

double largestCoordinate(int dim, const ZELmetric &metric) {
    // Differences reach twice the largest coordinate; 0.999999 leaves room
    // for the rounding of the sums.
    switch (metric.kind) {
        // Each of the dim differences can reach twice the coordinate, and L1 adds them up. For dim
        // = 3 the limit is DBL_MAX / 6, about 3e307.
        case ZELmetricKind::L1: return 0.999999 * (DBL_MAX / (2.0 * dim));
        case ZELmetricKind::Linf: return 0.999999 * (DBL_MAX / 2.0);
        // At p = 1 the power equals dim, which is the L1 limit; as p grows it falls towards 1, the
        // Linf limit.
        case ZELmetricKind::Lp: return 0.999999 * (DBL_MAX / (2.0 * std::pow(static_cast<double>(dim), 1 / metric.p)));
        case ZELmetricKind::L2: break;
    }
    // Euclidean distances are compared squared, so it is the sum of squares that must stay finite.
    // For dim = 4 the limit is about 3.35e153.
    return 0.999999 * std::sqrt(DBL_MAX / (4.0 * dim));
}

// The Linf limit does not shrink with the dimension and no other kind's limit exceeds it, so `dim`
// does not affect the result.
double largestCoordinateOfAny(int dim) {
    ZELmetric linf;
    linf.kind = ZELmetricKind::Linf;
    return largestCoordinate(dim, linf);
}

// Returns either a literal or `out` itself, so the caller's buffer must outlive the use of the
// result.
const char *distancesOf(const ZELmetric &metric, char *out, std::size_t size) {
    switch (metric.kind) {
        case ZELmetricKind::L1: return "manhattan distances";
        case ZELmetricKind::Linf: return "maximum distances";
        case ZELmetricKind::Lp: std::snprintf(out, size, "minkowski distances (p = %g)", metric.p); return out;
        case ZELmetricKind::L2: break;
    }
    return "squared distances";
}

int wholeNumber(SEXP value, const char *arg, double lower, double upper, const char *rangeText) {
    if (isScalarNumber(value)) {
        const double v = Rf_asReal(value);
        // The cast to int relies on callers passing bounds within int's range. 3 and 3.0 are
        // accepted; 3.5, NA and Inf are not.
        if (!std::isnan(v) && v >= lower && v <= upper && v == std::floor(v)) return static_cast<int>(v);
    }
    // Declared outside the block below because `rangeText` may still point to it when the refusal
    // is formatted.
    char range[128];
    if (rangeText == nullptr) {
        std::snprintf(range, sizeof range, "%.0f and %.0f", lower, upper);
        rangeText = range;
    }
    refuse("`%s` must be a whole number between %s, not %s", arg, rangeText, describe(value));
}

bool flag(SEXP value, const char *arg) {
    // Only a logical vector counts: the numbers 0 and 1 are refused, as is a logical NA.
    if (TYPEOF(value) != LGLSXP || XLENGTH(value) != 1 || LOGICAL(value)[0] == NA_LOGICAL ||
        Rf_getAttrib(value, R_DimSymbol) != R_NilValue)
        refuse("`%s` must be TRUE or FALSE, not %s", arg, describe(value));
    return LOGICAL(value)[0] == TRUE;
}

double bound(SEXP value, const char *arg, double lower, bool strict) {
    if (isScalarNumber(value)) {
        const double v = Rf_asReal(value);
        // `strict` decides whether `lower` itself is allowed: a `max_distance` of 0 is refused, a
        // `radius` of 0 is accepted.
        if (!std::isnan(v) && (strict ? v > lower : v >= lower)) return v;
    }
    refuse("`%s` must be a single number %s %g (Inf allowed), not %s", arg, strict ? "above" : "of at least", lower,
           describe(value));
}

double eps(SEXP value) {
    if (isScalarNumber(value)) {
        const double v = Rf_asReal(value);
        if (std::isfinite(v) && v >= 0) return v;
    }
    refuse("`eps` must be a single finite number of at least 0, not %s", describe(value));
}

int threads(SEXP value) {
    // A bare NA in R is logical, so that type is let through here for this test alone; TRUE goes
    // on to `wholeNumber`, which refuses it.
    if (XLENGTH(value) == 1 && (TYPEOF(value) == LGLSXP || isScalarNumber(value)) && std::isnan(Rf_asReal(value)))
        return 0;
    return wholeNumber(value, "threads", 0, 1024, "0 (every CPU the process may use) and 1024");
}

ZELsearchKind searchKind(SEXP value, bool treeOnly) {
    static const char *const names[] = {"standard", "priority", "brute"};
    static const ZELsearchKind kinds[] = {ZELsearchKind::Standard, ZELsearchKind::Priority, ZELsearchKind::Brute};
    // "brute" must stay last in both tables, since a tree-only caller is cut off from it by
    // searching just the first two entries. The tables are matched by position.
    const int offered = treeOnly ? 2 : 3;
    if (TYPEOF(value) == STRSXP && XLENGTH(value) == 1 && STRING_ELT(value, 0) != NA_STRING)
        for (int i = 0; i < offered; i++)
            if (std::strcmp(CHAR(STRING_ELT(value, 0)), names[i]) == 0) return kinds[i];
    if (treeOnly)
        refuse("`search` must be one of \"standard\", \"priority\" (a tree's search), not %s", describe(value));
    refuse("`search` must be one of \"standard\", \"priority\", \"brute\", not %s", describe(value));
}

ZELmetric metric(const Options &options) {
    static const char *const names[] = {"euclidean", "manhattan", "maximum", "minkowski"};
    static const ZELmetricKind kinds[] = {ZELmetricKind::L2, ZELmetricKind::L1, ZELmetricKind::Linf,
                                          ZELmetricKind::Lp};
    SEXP given = options["metric"];
    int which = -1;
    if (TYPEOF(given) == STRSXP && XLENGTH(given) == 1 && STRING_ELT(given, 0) != NA_STRING)
        for (int i = 0; i < 4; i++)
            if (std::strcmp(CHAR(STRING_ELT(given, 0)), names[i]) == 0) which = i;
    if (which < 0)
        refuse("`metric` must be one of \"euclidean\", \"manhattan\", \"maximum\", \"minkowski\", not %s",
               describe(given));
    ZELmetric m;
    m.kind = kinds[which];
    // `p` is read and checked for every metric, so the list must hold it even where only 2 is
    // acceptable.
    m.p = bound(options["p"], "p", 1, false);
    if (m.kind != ZELmetricKind::Lp && m.p != 2)
        refuse("`p` applies to metric = \"minkowski\" only, not \"%s\"", names[which]);
    if (m.kind != ZELmetricKind::Lp) m.p = 2;
    return zel_metric::dedicated(m);
}

double powered(const ZELmetric &metric, double distance) {
    return metric.kind == ZELmetricKind::L2 ? distance * distance : distance;
}

double jobCap(const ZELmetric &metric, double cap, bool reportZero) {
    // The comparison is exact: a cap one rounding away from this root is squared like any other. A
    // Euclidean cap of 5 becomes 25, while a maximum-distance cap of 5 stays 5.
    if (metric.kind == ZELmetricKind::L2 && !reportZero && cap == std::sqrt(FAR_DISTANCE)) return FAR_DISTANCE;
    return powered(metric, cap);
}

// `threads` is a count the caller has already read; inside this function it hides the reader of
// the same name.
JobSearch jobSearch(const Options &options, const ZELmetric &metric, int threads, bool treeOnly) {
    JobSearch job{ZELallKnnOptions(), false};
    ZELallKnnOptions &search = job.search;
    search.eps = eps(options["eps"]);
    search.search = searchKind(options["search"], treeOnly);
    search.threads = threads;
    search.metric = metric;
    // Must be read before the `drop_self` check and before the cap, both of which depend on it.
    search.reportZero = flag(options["report_zero"], "report_zero");
    job.dropSelf = flag(options["drop_self"], "drop_self");
    if (job.dropSelf && !search.reportZero)
        refuse("%s: `drop_self` leaves out the row itself, which only `report_zero` reports", options.routine());
    search.maxDist = jobCap(metric, bound(options["max_distance"], "max_distance", 0, true), search.reportZero);
    return job;
}

double rooted(const ZELmetric &metric, double powered) { return zel_metric::rootOf(metric, powered); }

double radiusBound(const ZELmetric &metric, double r, bool open) {
    // An open infinite radius must still leave out an infinite distance, so its closed bound is
    // the largest finite double.
    if (std::isinf(r)) return open ? DBL_MAX : HUGE_VAL;
    auto inside = [&](double s) {
        const double d = rooted(metric, s);
        return open ? d < r : d <= r;
    };
    // Distance 0 itself fails when r is 0 and the ball is open; -1 then lies below every powered
    // distance.
    if (!inside(0)) return -1;
    // r's powered form is within a few roundings of the bound: step down
    // to a powered distance inside, then up while the next one is.
    double s = powered(metric, r);
    // With a correctly rounded square root, Euclidean r = 5 starts from 25. Closed, it ends one
    // double above 25, whose root still rounds to 5; open, it ends two doubles below. If squaring
    // r overflows to infinity, the first step down gives DBL_MAX.
    for (int step = 0; step < 64 && s > 0 && !inside(s); step++) s = std::nextafter(s, 0.0);
    // 0 was shown to be inside above, so it is a valid fallback if the limited steps find nothing
    // nearer.
    if (!inside(s)) s = 0;
    for (int step = 0; step < 64 && inside(std::nextafter(s, HUGE_VAL)); step++) s = std::nextafter(s, HUGE_VAL);
    return s;
}

Radii radii(SEXP radius, int nq, const ZELmetric &metric, bool open) {
    Radii out{0, nullptr};
    // With a single query row, a radius of length one goes to the single-radius path below, so
    // `each` stays null.
    if (TYPEOF(radius) == REALSXP && XLENGTH(radius) == nq && nq != 1 && !OBJECT(radius) &&
        Rf_getAttrib(radius, R_DimSymbol) == R_NilValue) {
        out.each = reinterpret_cast<ZELdist *>(R_alloc(static_cast<std::size_t>(nq), sizeof(ZELdist)));
        for (int i = 0; i < nq; i++) {
            const double r = REAL(radius)[i];
            // Written as a negation so that NA and NaN, for which comparisons are false, are
            // refused along with negative numbers.
            if (!(r >= 0))
                refuse("`radius` must hold numbers of at least 0 (Inf allowed), but element %d is %s", i + 1,
                       ISNA(r) ? "NA" : std::isnan(r) ? "NaN" : "negative");
            out.each[i] = radiusBound(metric, r, open);
        }
        return out;
    }
    // Catches numeric vectors of the wrong length; other types go on to `bound`, whose message
    // shows the value.
    if (XLENGTH(radius) != 1 && (TYPEOF(radius) == REALSXP || TYPEOF(radius) == INTSXP))
        refuse("`radius` must be one number or one per query row (%d), not %lld numbers", nq,
               static_cast<long long>(XLENGTH(radius)));
    out.all = radiusBound(metric, bound(radius, "radius", 0, false), open);
    return out;
}

TreeOptions treeOptions(const Options &options) {
    TreeOptions tree;
    tree.bdTree = flag(options["bd_tree"], "bd_tree");
    // The cast rests on the range check, so the rules' codes must lie between these two ends; a
    // rule numbered outside them would be refused.
    tree.split = static_cast<ZELsplitRule>(wholeNumber(options["split"], "split", SPLIT_KD, SPLIT_DEFAULT));
    tree.shrink = static_cast<ZELshrinkRule>(wholeNumber(options["shrink"], "shrink", SHRINK_NONE, SHRINK_DEFAULT));
    tree.bucketSize = wholeNumber(options["bucket_size"], "bucket_size", 1, INT_MAX);
    return tree;
}

zel_host::NeighbourJob::TreeConfig jobTree(const Options &options) {
    // Going through `treeOptions` gives both forms of the tree settings the same checks and
    // messages.
    const TreeOptions rules = treeOptions(options);
    zel_host::NeighbourJob::TreeConfig tree;
    tree.bdTree = rules.bdTree;
    tree.split = rules.split;
    tree.shrink = rules.shrink;
    tree.bucketSize = rules.bucketSize;
    tree.threads = threads(options["threads"]);
    // Every routine's job is searched by the drivers.
    tree.pointArray = false;
    return tree;
}

// k may equal n. `n` must be at least 1, which `readColumns` ensures for the rows it returns;
// otherwise no k would fit.
int neighbourCount(const Options &options, int n) {
    char range[64];
    std::snprintf(range, sizeof range, "1 and nrow(x) = %d", n);
    return wholeNumber(options["k"], "k", 1, n, range);
}

void checkResultSize(double rows, int k, const char *rowsName) {
    // `rows` is a double, so the product cannot wrap as an int would: 1000000 rows with k = 3000
    // gives 3e9, above INT_MAX, and is refused.
    if (rows * k > INT_MAX)
        refuse("`k` = %d is too large for %s = %.0f: the result would have %.0f slots, more than %d", k, rowsName, rows,
               rows * k, INT_MAX);
}

Columns readColumns(SEXP x, SEXP columns, const char *arg, const ZELmetric &metric) {
    const bool matrix = TYPEOF(x) == REALSXP && Rf_isMatrix(x);
    if (!matrix && TYPEOF(x) != VECSXP) refuse("`%s` must be a double matrix or a list of double columns, not %s", arg, describe(x));
    if (TYPEOF(columns) != INTSXP || XLENGTH(columns) < 1)
        refuse("the columns of `%s` to search must be column numbers (an integer vector), not %s", arg, describe(columns));
    const int ncol = matrix ? Rf_ncols(x) : Rf_length(x);
    // For a list, -1 means no column has been seen yet; the first one then sets the length the
    // others must match.
    R_xlen_t nrow = matrix ? Rf_nrows(x) : -1;
    if (!matrix)
        for (int j = 0; j < ncol; j++) {
            // Checks the whole list, including columns not asked for, so that any number in
            // `columns` can later be followed without another type or length test.
            SEXP v = VECTOR_ELT(x, j);
            if (TYPEOF(v) != REALSXP || (nrow >= 0 && XLENGTH(v) != nrow)) {
                char rows[64];
                std::snprintf(rows, sizeof rows, "nrow(%s)", arg);
                refuse("column %d of `%s` must be a double vector of %s values, not %s", j + 1, arg,
                       nrow >= 0 ? rows : "the same number of", describe(v));
            }
            nrow = XLENGTH(v);
        }
    // A list without columns still has -1 here and is reported as 0 rows. This test must precede
    // the cast of `nrow` to int.
    if (nrow < 1 || nrow > INT_MAX) refuse("`%s` must have 1 to %d rows, not %lld", arg, INT_MAX, static_cast<long long>(nrow < 0 ? 0 : nrow));
    if (XLENGTH(columns) > INT_MAX) refuse("`%s` has too many columns to search", arg);
    const int dim = static_cast<int>(XLENGTH(columns));
    // The limit follows the number of columns searched, not the width of `x`; a column listed
    // twice counts as two dimensions.
    const double largest = largestCoordinate(dim, metric);
    Columns read{reinterpret_cast<const double **>(R_alloc(static_cast<std::size_t>(dim), sizeof(double *))), dim,
                 static_cast<int>(nrow)};
    for (int c = 0; c < dim; c++) {
        const int j = INTEGER(columns)[c];
        if (j == NA_INTEGER) refuse("column number NA is not a column of `%s`", arg);
        if (j < 1 || j > ncol) refuse("column number %d is not a column of `%s`, which has %d", j, arg, ncol);
        // Points into R's own vector without copying, so `x` must stay protected while the result
        // is used. Matrices are stored column by column, and the wide type matters: column 4 of
        // 1e9 rows starts at 3e9, beyond int.
        const double *values = matrix ? REAL(x) + static_cast<R_xlen_t>(j - 1) * nrow : REAL(VECTOR_ELT(x, j - 1));
        for (R_xlen_t r = 0; r < nrow; r++) {
            // NaN and NA fail this comparison as well, so one test sends both oversized and
            // missing values to the refusals below.
            if (std::fabs(values[r]) <= largest) continue;
            char shown[64];
            formatCoordinate(shown, sizeof shown, values[r]);
            char distances[64];
            if (std::isfinite(values[r]))
                refuse("column %d of `%s` holds %s in row %lld, beyond %.2g, the largest magnitude whose %s "
                       "over %d dimension%s cannot overflow: scale the data (e.g. with scale())",
                       j, arg, shown, static_cast<long long>(r + 1), largest,
                       distancesOf(metric, distances, sizeof distances), dim, dim == 1 ? "" : "s");
            refuse("column %d of `%s` must hold finite numbers, but row %lld is %s", j, arg, static_cast<long long>(r + 1),
                   shown);
        }
        read.values[c] = values;
    }
    return read;
}

void checkTreeMagnitude(const ZELkd_tree &tree, const ZELmetric &metric, const char *what) {
    // Without a bounding box there are no extents to compare, and the tree is accepted.
    if (tree.boxLow == nullptr) return;
    double held = 0;
    // Uses the corners of the bounding box instead of visiting the points: sides from -5 to 2 give
    // a magnitude of 5.
    for (int d = 0; d < tree.dim; d++) held = std::max({held, std::fabs(tree.boxLow[d]), std::fabs(tree.boxHigh[d])});
    const double largest = largestCoordinate(tree.dim, metric);
    if (held <= largest) return;
    char shown[64], distances[64];
    formatCoordinate(shown, sizeof shown, held);
    refuse("%s holds a coordinate of magnitude %s, beyond %.2g, the largest magnitude whose %s over %d dimension%s "
           "cannot overflow: search it in another metric, or index scaled data (e.g. with scale())",
           what, shown, largest, distancesOf(metric, distances, sizeof distances), tree.dim, tree.dim == 1 ? "" : "s");
}

}  // namespace vx_r
