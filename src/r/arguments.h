// Reading the arguments of the .Call routines. The R functions check every
// argument before calling and explain their refusals; a direct .Call gets
// the same checks here, with the same messages (values are shown by the R
// functions' own vx_describe), so that nothing a routine is handed can make
// it read outside R's vectors, answer a question nobody asked (eps = NaN, a
// negative distance cap) or end the session. Every refusal is an R error
// of class "veltharix_error" raised on the routine's R side, before any C++
// object is alive.

#ifndef VELTHARIX_R_ARGUMENTS_H
#define VELTHARIX_R_ARGUMENTS_H

#include <Rinternals.h>

#include <cstddef>

#include "host/neighbour_job.h"
#include "veltharix.h"

namespace vx_r {

// A routine's options: one named list, each element read once, by name,
// with the readers below. Holds plain values only, so that R may jump
// over it.
class Options {
public:
    // Refuses anything but a named list of the options `taken` (a
    // null-ended list of names; a misspelt one would otherwise be ignored),
    // naming the routine.
    Options(SEXP list, const char *routine, const char *const *taken);
    // The option called name; refused when the list lacks it.
    SEXP operator[](const char *name) const;
    // Whether the list has the option called name (for options that a
    // caller may leave out).
    bool has(const char *name) const;
    // The routine named in refusals.
    const char *routine() const { return routine_; }

private:
    SEXP list_;
    const char *routine_;
};

// The largest coordinate magnitude searched in metric: with every
// coordinate within it, no distance over dim dimensions can overflow
// (differences reach twice it: 4 * dim * largest^2 for Euclidean distance,
// 2 * dim * largest for Manhattan, 2 * largest for maximum and
// 2 * dim^(1/p) * largest for Minkowski stay below DBL_MAX, with room for
// the rounding of the sums). Euclidean: about 6.7e153 for one dimension,
// 4.7e153 for two; manhattan 9e307 / dim; maximum 9e307. The R functions
// use the same values (vx_largest_coordinate).
double largestCoordinate(int dim, const ZELmetric &metric);
// The largest of them (maximum distance's): what a tree may hold, whatever
// metric searches it later; each search checks the tree's points against
// its own metric (checkTreeMagnitude).
double largestCoordinateOfAny(int dim);
// "squared distances", "manhattan distances", ... for the refusals, into
// out when it needs the text of p.
const char *distancesOf(const ZELmetric &metric, char *out, std::size_t size);

// A single whole number in lower..upper, as R's vx_whole_number takes it;
// the refusal shows the range as rangeText when given.
int wholeNumber(SEXP value, const char *arg, double lower, double upper, const char *rangeText = nullptr);
// A single TRUE or FALSE.
bool flag(SEXP value, const char *arg);
// A single number of at least lower (above it when strict), Inf allowed.
double bound(SEXP value, const char *arg, double lower, bool strict);
// The allowed relative error: finite, at least 0.
double eps(SEXP value);
// The number of threads, 0 (or NA) for every core the process may use.
int threads(SEXP value);
// The search of the option `search`, one of "standard", "priority" and
// "brute" (the exact scan) as the R functions resolve it; a routine that
// walks a tree (treeOnly) refuses "brute".
ZELsearchKind searchKind(SEXP value, bool treeOnly = false);
// The tree a routine builds, from its options bd_tree, split, shrink and
// bucket_size (the library's codes of the rules).
struct TreeOptions {
    bool bdTree;
    ZELsplitRule split;
    ZELshrinkRule shrink;
    int bucketSize;
};
TreeOptions treeOptions(const Options &options);
// The same, with threads, as the neighbour job builds it.
zel_host::NeighbourJob::TreeConfig jobTree(const Options &options);
// The distance of the options `metric` ("euclidean", "manhattan",
// "maximum" or "minkowski", as stats::dist names them) and `p` (at least
// 1, Inf allowed; other than 2 for Minkowski only).
ZELmetric metric(const Options &options);
// A distance of the metric (a radius, a cap) in the powered form the
// library compares: squared for Euclidean, the distance itself otherwise.
double powered(const ZELmetric &metric, double distance);
// The distance itself from the library's powered form.
double rooted(const ZELmetric &metric, double powered);
// get_NN's job's cap (ZELallKnnOptions::maxDist) for a max_distance in the
// metric: FAR_DISTANCE itself for get_NN's own rule (Euclidean, the points
// at distance 0 left out) at its default, sqrt(999999.99), whose square is
// one rounding above it; else the cap's powered form, as an index's
// searches take it. A cap, unlike a radius, may or may not keep a point at
// exactly its distance.
double jobCap(const ZELmetric &metric, double cap, bool reportZero);
// How a job searches its own rows, as the options say: eps, search (a
// tree's with treeOnly), report_zero and max_distance (through jobCap) in
// metric, on threads. dropSelf: drop_self, which leaves out the row itself
// and is refused without report_zero (otherwise the row, at distance 0, is
// left out already).
struct JobSearch {
    ZELallKnnOptions search;
    bool dropSelf;
};
JobSearch jobSearch(const Options &options, const ZELmetric &metric, int threads, bool treeOnly = false);
// The largest powered distance whose distance, as rooted() reports it, is
// below r (open) or at most r: the library's closed bound that finds
// exactly the points a boundary test of the reported distances would keep,
// whatever the rounding of r's powered form (-1 when nothing can be). Every
// radius a user gives becomes the library's bound here, and only here: r's
// powered form alone (a squared Euclidean radius) can fall one rounding
// short of a point whose reported distance is r.
double radiusBound(const ZELmetric &metric, double r, bool open);
// A routine's `radius` as the library's bounds: one number for every query
// row (all), or a plain double vector of one per row (each, nq of them in
// R's transient memory; nullptr for one radius). One radius is the same
// bound as that radius repeated.
struct Radii {
    ZELdist all;
    ZELdist *each;
};
Radii radii(SEXP radius, int nq, const ZELmetric &metric, bool open);

// The options' k: 1 .. n, the rows of x.
int neighbourCount(const Options &options, int n);

// Refuses rows x k result slots beyond what an R matrix made here holds;
// rows names the rows in the message ("nrow(x)").
void checkResultSize(double rows, int k, const char *rowsName);

// The coordinates a routine searches: `columns` (1-based column numbers) of
// x, a double matrix or a list of double vectors (a data frame's columns),
// each a finite number within largestCoordinate(dim, metric). values[c] is the
// column of dimension c, n values long.
struct Columns {
    const double **values;  // R's transient memory
    int dim;
    int n;
};
Columns readColumns(SEXP x, SEXP columns, const char *arg, const ZELmetric &metric);

// Refuses a search in metric of a tree whose points lie beyond the largest
// magnitude of that metric (a tree built for a looser one); `what` names
// the tree in the message ("the index").
void checkTreeMagnitude(const ZELkd_tree &tree, const ZELmetric &metric, const char *what);

// A coordinate as R's format() shows it (NA, NaN, Inf, 1e+155), into out.
void formatCoordinate(char *out, std::size_t size, double value);

// Refuses ptr unless it is the tree pointer of an index (made by
// VX_index_build or VX_index_read_dump, in r/index_call.cpp), and builds a
// restored one again, as every search of it does first.
void checkIndexPointer(SEXP ptr);

}  // namespace vx_r

#endif
