\name{Veltharix-package}
\alias{Veltharix-package}
\alias{Veltharix}
\docType{package}
\title{Nearest-Neighbour Search: a Map of the Package}
\description{
  Veltharix finds the nearest neighbours of points in d-dimensional space:
  for every row of a numeric matrix or data frame its k nearest other rows,
  exact or within a relative error, the rows within a radius, or the
  neighbour graph, in Euclidean, Manhattan, maximum or Minkowski distance,
  on threads or on the workers of a cluster, with kd-trees and
  box-decomposition trees (or an exact scan where trees stop paying). By
  default a row is not its own neighbour, its exact duplicates are (at
  distance 0), and there is no distance bound, as in the other
  k-nearest-neighbour searches of R and Python; the rules of the package's
  \code{.C} entry point \code{get_NN} are one argument away
  (\code{exclude = "zero", max_distance = sqrt(999999.99)}).
}
\section{The functions by task}{
  \describe{
    \item{Every row's nearest other rows}{\code{\link{nn_search}}: the
      \code{k} nearest, over chosen columns, in one call.}
    \item{Search a reference set many times}{\code{\link{nn_index}} builds
      the tree once (\code{print} and \code{summary} describe it);
      \code{\link{nn_query}} answers the \code{k} nearest indexed rows of
      other points (a test set, or one point as a vector);
      \code{\link{nn_radius}} the indexed rows within a radius, or their
      counts.}
    \item{Neighbour graphs}{\code{\link{nn_graph}}: the k-nearest or radius
      graph as a sparse matrix (\pkg{Matrix}'s \code{dgCMatrix}) or an edge
      list, symmetrized and weighted as graph methods want it.}
    \item{Spread the work}{\code{cluster =} on \code{\link{nn_search}},
      \code{\link{nn_query}} and \code{\link{nn_radius}} shares the queries
      out over a \pkg{parallel} cluster; \code{\link{nn_cluster_index}}
      spreads the index itself, one shard per worker.}
    \item{Look at a tree}{\code{\link{plot.nn_index}} draws the cells of a
      2-D index; \code{\link{nn_write_dump}} and \code{\link{nn_read_dump}}
      write a tree in the library's dump format and read one back as an
      index.}
    \item{Column subsets}{\code{\link{create_binary}}: the bits of an
      integer, the 0/1 mask of a subset of columns that
      \code{nn_search(columns =)} takes.}
  }
  Every function checks its arguments first and refuses a bad one with an
  error of class \code{"veltharix_error"} that names it; the long-running
  ones take \code{progress} (a bar on the console) and \code{threads}, and
  can be interrupted. The compiled library behind them offers more to
  native code through its public C++ header.
}
\seealso{
  \code{vignette("getting-started", package = "Veltharix")} and
  \code{vignette("neighbour-graphs", package = "Veltharix")}.
}
\examples{
nn <- nn_search(iris, k = 3, columns = 1:4)
head(nn$index)
index <- nn_index(iris, columns = 1:4)
nn_query(index, c(5, 3.4, 1.5, 0.2), k = 2)
}
\keyword{package}
