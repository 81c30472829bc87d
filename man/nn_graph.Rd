\name{nn_graph}
\alias{nn_graph}
\title{Neighbour Graphs as Sparse Matrices or Edge Lists}
\description{
  The graph of every row's nearest neighbours (or of the rows within a
  radius of each row), as an \eqn{n \times n}{n x n} sparse matrix of class
  \code{dgCMatrix} (package \pkg{Matrix}) or as an edge list that
  \code{igraph::graph_from_data_frame()} and \pkg{tidygraph} take as it is.
  The graph is built in compiled code straight from the searches' answers,
  which are those of \code{\link{nn_search}} (for \code{k}) and
  \code{\link{nn_radius}} (for \code{radius}) with the same arguments.
}
\usage{
nn_graph(x, k = NULL, radius = NULL, ...,
         symmetrize = c("none", "union", "mutual"),
         weight = c("distance", "connectivity", "snn"),
         output = c("sparse", "edges"), jaccard = FALSE)
}
\arguments{
  \item{x}{a numeric matrix or data frame (its rows are the points, as in
    \code{\link{nn_search}}), or an index made by \code{\link{nn_index}},
    whose own rows are then searched on its tree, also a cluster index
    (\code{\link{nn_cluster_index}}), whose rows are searched on its
    workers as \code{nn_search} and \code{nn_radius} of it search them
    (equal distances by row number), the graph then made in this process.}
  \item{k}{the number of neighbours of each row, a whole number between 1
    and the number of rows; or \code{NULL} for a radius graph.}
  \item{radius}{for a radius graph, the largest distance of a neighbour
    (inclusive, at least 0); \code{NULL} for a k-nearest graph. Exactly one
    of \code{k} and \code{radius} is given.}
  \item{...}{the search arguments of \code{\link{nn_search}}, by name:
    \code{columns}, \code{threads}, \code{eps}, \code{tree}, \code{split},
    \code{shrink}, \code{bucket_size}, \code{search}, \code{exclude},
    \code{max_distance}, \code{progress}, \code{metric}, \code{p} and
    \code{ties}, \code{na} (\code{"omit"}: rows with a missing coordinate have no edges,
    and the matrix keeps a row and a column for each row of \code{x}), with
    \code{nn_search}'s defaults (an index brings its own columns and tree,
    so these five and \code{na} are refused for one, and its own metric unless one is
    named). The graph takes a tree's neighbours: \code{search} is
    \code{"standard"} (also for the default \code{"auto"}) or
    \code{"priority"}, and \code{"brute"} is refused; ties at a row's
    k-th distance are therefore those of \code{nn_search(search =
    "standard")}, unless \code{ties = "row"} (the lowest-numbered rows
    tied at the k-th distance, whatever the tree) or \code{"all"} (every
    row tied there: a row may then have more than \code{k} neighbours) is
    given, for k-nearest graphs. \code{exclude = "self"} (the default) leaves only the
    row itself out of its neighbours, so that exact duplicates are
    neighbours at distance 0, \code{"zero"} every row at distance 0, in
    radius graphs too. \code{max_distance} bounds k-nearest graphs only
    (\code{Inf}, none, by default, as for \code{nn_search}: rows whose
    neighbours lie beyond it have fewer, and get_NN's bound
    \code{sqrt(999999.99)} warns, as \code{nn_search} does, how many it
    kept out); a radius graph is bounded by \code{radius}. \code{cluster}
    is not taken.}
  \item{symmetrize}{\code{"none"} (the default): row \eqn{i} holds
    \eqn{i}'s own neighbours; \code{"union"}: an edge found from either
    side is kept in both rows; \code{"mutual"}: only an edge found from
    both sides is kept. A symmetric graph's entry is the same from both
    sides (its distance is the distance of the pair).}
  \item{weight}{what an entry holds: \code{"distance"} (the default), the
    Euclidean distance; \code{"connectivity"}, 1; \code{"snn"}, the number
    of neighbours the two rows share, each row counting as one of its own
    neighbours (so two rows joined by an edge share at least one), as
    graph-based clustering weights a shared-nearest-neighbour graph. The
    shared neighbours are counted over the rows' own neighbour lists,
    before symmetrizing.}
  \item{output}{\code{"sparse"} (the default) for the \code{dgCMatrix};
    \code{"edges"} for a data frame of the graph's edges. \pkg{Matrix}
    (a recommended package, which comes with R) is loaded by the first
    sparse graph, not with this package, whose session it would otherwise
    grow by some 150 MB; without it only the edges can be had.}
  \item{jaccard}{for \code{weight = "snn"} only: \code{TRUE} gives the
    Jaccard index of the two neighbourhoods (the shared count over the
    size of their union, in (0, 1]) instead of the count.}
}
\details{
  Zero distances stay in the graph: with \code{exclude = "self"} (the
  default) a duplicate row is a neighbour at distance 0, an edge of the edge list and
  a stored entry of the matrix, whose value is 0. Matrix operations that
  drop stored zeros (\code{Matrix::drop0()}, and arithmetic that makes
  them) remove those edges; the pattern of the matrix (\code{G@i},
  \code{G@p}, or \code{weight = "connectivity"}) keeps them.

  The matrix's row and column names are \code{x}'s row names, if it has
  any. The edge list has columns \code{from} and \code{to} (row numbers,
  from 1) and the weight: \code{distance} for \code{weight = "distance"},
  else \code{weight} (the name \pkg{igraph}'s community detection reads).
  Its edges are the matrix's entries row by row (\code{from} ascending,
  then \code{to}); for \code{"union"} and \code{"mutual"} each pair
  appears once, from the lower row to the higher, for
  \code{igraph::graph_from_data_frame(edges, directed = FALSE)} (give
  \code{vertices = data.frame(name = seq_len(nrow(x)))} to keep rows
  without edges, and their order).

  A graph whose matrix would have more than \code{.Machine$integer.max}
  entries (or edge list more rows) is refused: a \code{dgCMatrix} indexes
  its entries by R's integers. The work holds each row's neighbours once
  besides the result, and a long build can be interrupted, with a
  progress bar as for \code{\link{nn_search}}.
}
\value{
  For \code{output = "sparse"} an \eqn{n \times n}{n x n} \code{dgCMatrix};
  for \code{output = "edges"} a data frame with columns \code{from},
  \code{to} and \code{distance} or \code{weight}.
}
\seealso{
  \code{\link{nn_search}}, \code{\link{nn_radius}}, \code{\link{nn_index}}.
}
\examples{
x <- as.matrix(iris[, 1:4])
G <- nn_graph(x, k = 5, symmetrize = "union")
dim(G)
# Exact duplicates of iris rows are neighbours at distance 0:
G0 <- nn_graph(x, k = 5)
sum(G0@x == 0)
# unless every row at distance 0 is left out, as get_NN does:
sum(nn_graph(x, k = 5, exclude = "zero")@x == 0)
head(nn_graph(x, k = 5, weight = "snn", symmetrize = "mutual", output = "edges"))
nn_graph(nn_index(x), radius = 0.2, output = "edges")[1:3, ]
}
