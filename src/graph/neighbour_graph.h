// Internal to the library: a neighbour graph as an n x n sparse matrix in
// compressed-column form (column starts, then each column's rows in
// ascending order with their values), row i holding i's neighbours, built
// straight from the neighbour lists (neighbour_lists.h) in three steps that
// the caller runs one after the other, allocating the matrix in between:
//
//   GraphBuilder graph(lists, Symmetrize::Union, threads, pacer);
//   graph.prepare(Weight::Distance);      // each point's neighbours in order
//   long long entries;
//   graph.count(columnStart, entries);    // columnStart: n + 1 ints
//   // ... allocate rows and values of `entries` each ...
//   graph.fill(columnStart, rows, values, Weight::Distance);
//
// Each step runs on the threads asked for through the block runner
// (work/block_runner.h), which also paces the caller's interrupt check;
// a step returns false when it said to stop. The lists themselves are the
// only copy of the graph the builder keeps besides the matrix: the fill
// scatters each neighbour straight to its place, claiming places by atomic
// counters, and then puts each column in row order, so the matrix is the
// same for every thread count.
//
// Symmetrize::Union keeps an edge found from either side, Mutual one found
// from both, None each row's own. A symmetric entry's value is the same
// from both sides: where both rows found the edge, the lower-numbered
// row's distance is the entry's (the two are computed alike, but only one
// of them is kept).

#ifndef VELTHARIX_NEIGHBOUR_GRAPH_H
#define VELTHARIX_NEIGHBOUR_GRAPH_H

#include <vector>

#include "graph/neighbour_lists.h"
#include "work/interrupt_pacer.h"

namespace zel_graph {

enum class Symmetrize { None, Union, Mutual };

// What an entry (i, j) holds: the distance, 1, or the neighbours rows i
// and j share, each row counted among its own neighbours (so two adjacent
// rows share at least one), as a count or as the Jaccard index of the two
// neighbourhoods (the shared count over the size of their union).
enum class Weight { Distance, Connectivity, SharedCount, SharedJaccard };

class GraphBuilder {
public:
    GraphBuilder(NeighbourLists &lists, Symmetrize how, int threads, zel_work::InterruptPacer &pacer)
        : lists_(lists), how_(how), threads_(threads), pacer_(pacer) {}

    // Tells `step` (when not null) the name of each pass over the rows or
    // columns before it starts, and how many it goes over, so that a
    // progress display can show the passes one by one.
    void onStep(void (*step)(void *data, const char *name, long long total), void *data) {
        step_ = step;
        stepData_ = data;
    }

    // Puts each point's neighbours in their order, with their distances,
    // where the symmetrization or the weight looks neighbours up.
    bool prepare(Weight weight);
    // Writes the column starts into columnStart (n + 1 entries) and the
    // number of entries into `entries`. When that is above INT_MAX the
    // starts are not complete: no compressed-column matrix indexed by ints
    // holds the graph.
    bool count(int *columnStart, long long &entries);
    // Writes each column's rows (ascending) and values (after count, by
    // the same builder: the count keeps which edges both sides found).
    bool fill(const int *columnStart, int *rows, double *values, Weight weight);

    // The value of the edge from point i to its neighbour at place `at` of
    // the lists (after prepare).
    double value(int i, std::size_t at, Weight weight) const;

    // The edges of an unsymmetrized graph, row by row in row order: from
    // row i to each of its neighbours' rows, ascending (from, to and values
    // hold as many as the lists; rows are written plus base).
    bool listEdges(int *from, int *to, double *values, Weight weight, int base);

private:
    template <class Step>
    bool pass(const char *name, int n, const Step &step);
    bool neighbours(int i, int j) const;
    std::size_t placeOf(int i, int j) const;  // j's place among i's neighbours; end(i) when absent
    int shared(int i, int j) const;

    NeighbourLists &lists_;
    const Symmetrize how_;
    const int threads_;
    zel_work::InterruptPacer &pacer_;
    std::vector<unsigned char> foundBack_;  // by count(): edge at place `at` found from the other side too
    void (*step_)(void *, const char *, long long) = nullptr;
    void *stepData_ = nullptr;
};

// The edges of a symmetric matrix (columnStart, rows, values of n
// columns), each pair once, from the lower row to the higher (the entries
// below the diagonal, column by column), written plus base. Returns how
// many; from, to and values need room for half the entries.
std::size_t lowerEdges(int n, const int *columnStart, const int *rows, const double *values, int *from, int *to,
                       double *edgeValues, int base);

}  // namespace zel_graph

#endif
