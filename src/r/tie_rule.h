// The tie rules of the R functions' k-nearest searches (their option
// `ties`). A search lists equal distances in the order its walk met them,
// so another tree, split rule, bucket size, search or thread layout of the
// same query may list them in another order, and fill the k-th slot with
// another of the rows tied there. The row rule lists equal distances by
// row number and fills the last slots with the lowest-numbered rows tied
// at the k-th distance; the "all" rule keeps every row at the k-th
// distance. Both answer the same question whatever walked the tree.
//
// They are completed after an ordinary exact search asked for one
// neighbour more than it keeps (the probe). When the probe lies farther
// than the k-th neighbour, no row outside the answer ties with it, and the
// answer is only put in row order among its equal distances. Otherwise the
// rows within the k-th distance are gathered by the closed radius search
// of that reported distance (radiusBound: exactly the rows whose reported
// distance is at most it, never beyond the search's cap), whose distances
// are computed as the k-nearest searches compute them, bit for bit; those
// ordered by distance and row give the answer. A search that filled fewer
// slots than it was asked for under a finite cap is completed the same
// way at the cap: its walk skips a cell at exactly its bound, and with it
// a row at exactly the cap that the radius search (which enters such a
// cell) and the scan report. Only an exact search has
// one answer to complete: the R functions refuse the rules with eps > 0.

#ifndef VELTHARIX_R_TIE_RULE_H
#define VELTHARIX_R_TIE_RULE_H

#include <cstddef>
#include <functional>
#include <vector>

#include "r/arguments.h"
#include "veltharix.h"

namespace vx_r {

enum class Ties { Tree = 0, Row = 1, All = 2 };

// The option `ties` (0 the tree's order, 1 the row rule, 2 all tied);
// the tree's order when the options lack it.
Ties ties(const Options &options);

// One neighbour as the rules hand it on: its id (a row, or a tree point,
// as the search numbered them) and its reported distance.
struct Neighbour {
    ZELidx id;
    double dist;
};

// What completes a search's answers: the tree it searched, the options of
// that search (metric, reportZero, maxDist, threads), how a tree point
// found by the radius search is named among the answers' ids (null: by
// itself) and the row an id is ordered by (null: the id is the row).
struct TieSearch {
    const ZELkd_tree *tree;
    ZELqueryOptions search;
    const ZELidx *idOfPoint = nullptr;
    const ZELidx *rowOfId = nullptr;
};

// Query q's answer under the rule: `count` neighbours, by distance and row.
using TieEmit = std::function<void(int q, const Neighbour *answer, int count)>;

// The answers of nq queries under rule (Row or All) from a search that
// was asked for `width` neighbours each (k + 1, one more for a query that
// finds itself, never more than the tree's points): query q's are ids[q *
// width ..] (NO_INDEX after the last found) at the reported distances
// dist[q * width ..], nearest first. queryPoint(q) is query q's point,
// selfOf(q) the id it leaves out of its answer (NO_INDEX: none). emit is
// called for each query in order. False when `interrupted` stopped the
// radius searches.
bool resolveTies(const TieSearch &with, Ties rule, int nq, int k, int width, const ZELidx *ids, const double *dist,
                 const std::function<ZELpoint(int)> &queryPoint, const std::function<ZELidx(int)> &selfOf,
                 const TieEmit &emit, bool (*interrupted)(void *), void *data);

// The neighbours each of a run of queries keeps, one query's after the
// other: query q's are id[start[q]] .. id[start[q + 1] - 1].
struct TieLists {
    std::vector<std::size_t> start{0};
    std::vector<ZELidx> id;
    std::vector<double> dist;
};

// zelQueryKnn's answers under rule (Row or All) for the nq queries, as
// queryKnn (r/results.h) takes them: opt's rowOfPoint names the rows
// (null: the points are the rows), and when self query q is indexed row
// firstRow + q (of the n), left out of its own answer. The ids emitted are
// 0-based rows. False when `interrupted` stopped the search.
bool queryKnnByRule(const ZELkd_tree &tree, ZELpointArray queries, int nq, int k, bool self, int firstRow, int n,
                    ZELqueryOptions opt, Ties rule, const TieEmit &emit, bool (*interrupted)(void *), void *data);

// Lists made in C++ wait for R's behind an external pointer, freed by its
// finalizer should an R error come between: a new holder (protect it),
// its lists (made in runInCpp), and R's list(index, distance) of them,
// ids as 1-based rows; the lists are freed then.
SEXP tieListsHolder();
TieLists &tieListsOf(SEXP holder);
SEXP tieListsResult(SEXP holder);

// An emit that appends each answer to lists.
TieEmit appendTo(TieLists &lists);
// An emit that writes each answer into R's column-major nq x k matrices,
// ids (rows) as 1-based rows, NA in the slots left.
TieEmit writeSlots(int nq, int k, int *idx, double *distOut);

}  // namespace vx_r

#endif
