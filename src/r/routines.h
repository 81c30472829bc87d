// The routines R registers (src/init.cpp). Each R-facing function runs
// the library through the boundary (r/boundary.h).

#ifndef VELTHARIX_R_ROUTINES_H
#define VELTHARIX_R_ROUTINES_H

#include <Rinternals.h>

extern "C" {
// .C: the library's get_NN and createBinary, same arguments.
void VX_get_NN(double *data, int *mask, int *dim, int *k, int *ncol, int *nrow, int *nnIndex, double *nnDist);
void VX_createBinary(int *value, int *nbits, int *bits);

// .Call routines take their data and one named list of options, read by
// r/arguments.h (each option checked as the R functions check it). The
// option `search` is the search the R function resolved: "standard",
// "priority" or, where the routine offers the exact scan, "brute".
//
// Every row's k nearest other rows over the selected columns of x
// (src/r/all_knn_call.cpp); options k, eps, bd_tree, split, shrink,
// bucket_size, search, threads, progress (the seconds before a progress
// bar shows; negative: none), count_zeros (see all_knn_call.cpp),
// report_zero, drop_self (with report_zero: the row itself left out),
// max_distance, metric and p (as VX_index_knn's). This one, VX_index_knn,
// VX_all_knn_rows and VX_index_graph also take `ties` (r/tie_rule.h; 0,
// the tree's order, when left out), whose "all" answers lists.
SEXP VX_all_knn(SEXP x, SEXP columns, SEXP options);

// An index built once and searched many times (src/r/index_call.cpp).
// VX_index_build returns the index's external pointer (options bd_tree,
// split, shrink, bucket_size, threads, progress); the others search it (a
// NULL query: the indexed rows themselves), with a progress bar as
// VX_all_knn's. Both take metric and p (the distance, as nn_query() names
// it; distances and radii are in it), eps, search, threads, report_zero,
// drop_self and progress. VX_index_knn: also k and max_distance.
// VX_index_radius: also radius (one, or one per query row), max (0:
// none), count, open (the rows strictly within the radius) and first_row
// (0-based) when a query's rows are indexed rows from there on (-1: they
// are not).
SEXP VX_index_build(SEXP x, SEXP columns, SEXP options);
SEXP VX_index_knn(SEXP ptr, SEXP query, SEXP columns, SEXP options);
SEXP VX_index_radius(SEXP ptr, SEXP query, SEXP columns, SEXP options);
SEXP VX_index_stats(SEXP ptr);
// What the index's tree is, cheaply (no walk of its nodes), for checking
// an index's fields against it: points, dim, bd_tree, bucket_size, split
// and shrink (NA for a tree read from a dump).
SEXP VX_index_shape(SEXP ptr);
// The index's dump text; an index read from dump text.
SEXP VX_index_dump(SEXP ptr);
SEXP VX_index_read_dump(SEXP text);

// .Call (src/r/tree_parts_call.cpp): the rows' coordinates of an index
// made by nn_index() (NULL for one read from a dump); rows first .. first +
// count - 1 (0-based) of nn_search()'s problem, with VX_all_knn's tree
// options and k, eps, search (a tree's), threads, report_zero,
// max_distance (Euclidean), drop_self and count_zeros (as VX_all_knn's,
// for the slice).
SEXP VX_index_points(SEXP ptr);
SEXP VX_all_knn_rows(SEXP x, SEXP columns, SEXP options, SEXP first, SEXP count);

// .Call (src/r/graph_call.cpp): the neighbour graph of nn_graph(), as
// list(p, i, x) of its compressed-column matrix or list(from, to, value)
// of its edges. VX_graph_knn: nn_search()'s rows over the selected columns
// of x, with VX_all_knn's tree and search options but count_zeros (the
// search a tree's); VX_index_graph: an index's own rows, the k nearest
// (options k, eps, search (a tree's), threads, report_zero, max_distance,
// drop_self, metric and p as VX_index_knn's) or, with k = 0, those within
// `radius` (closed, as VX_index_radius's). Both take progress and the
// graph's symmetrize, weight, output and max_entries (see graph_call.cpp).
// A k-nearest graph's result has the attribute "capped": the neighbours
// the distance bound kept from the rows.
SEXP VX_graph_knn(SEXP x, SEXP columns, SEXP options);
SEXP VX_index_graph(SEXP ptr, SEXP options);
// The same graph of lists given: row r's counts[r] neighbours (1-based
// rows) and distances, one row's after the other; options threads,
// progress and the graph's.
SEXP VX_graph_lists(SEXP counts, SEXP rows, SEXP dist, SEXP options);

#ifdef VELTHARIX_TEST_HOOKS
// .Call, in the test build only (src/r/test_hooks.cpp): makes the start of
// the n-th worker thread of every search fail (0: none), as at the
// process's thread limit.
SEXP VX_fail_thread_start(SEXP n);
#endif

// The position in columns (from 1) of the first selected column of x (as
// VX_all_knn's) holding a value that is not finite or beyond largest (the
// metric's largestCoordinate), or 0 (src/r/column_check_call.cpp).
SEXP VX_first_unfit_column(SEXP x, SEXP columns, SEXP largest);
}

#endif
