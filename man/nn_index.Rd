\name{nn_index}
\alias{nn_index}
\alias{print.nn_index}
\alias{summary.nn_index}
\alias{print.summary.nn_index}
\title{An Index Built Once and Searched Many Times}
\description{
  Builds a search tree over the rows of a numeric matrix or data frame, over
  a chosen set of columns, and keeps it for \code{\link{nn_query}} and
  \code{\link{nn_radius}}. The index holds its own copy of the coordinates
  and can be saved and loaded like any R object.
}
\usage{
nn_index(x, columns = NULL, tree = c("kd", "bd"),
         split = c("sl_midpt", "kd", "midpt", "fair", "sl_fair"),
         shrink = c("simple", "none", "centroid"), bucket_size = 8,
         threads = getOption("Veltharix.threads", 1L), cluster = NULL,
         parts = NULL, recut = FALSE,
         metric = c("euclidean", "manhattan", "maximum", "minkowski"), p = 2,
         progress = getOption("Veltharix.progress", interactive()),
         na = c("fail", "omit"))

\method{print}{nn_index}(x, ...)
\method{summary}{nn_index}(object, ...)
}
\arguments{
  \item{x}{a numeric matrix or data frame, as for \code{\link{nn_search}}:
    rows are the points; the selected columns must hold finite numbers within
    the magnitude \code{\link{nn_search}} describes for the index's
    \code{metric} (for \code{"euclidean"} about 6.7e153 for one column,
    for \code{"maximum"} about 9e307; scale larger data). A query in another
    metric than the index's is refused when the index holds coordinates
    beyond that metric's magnitude.
    In \code{print}, the index.}
  \item{columns}{the coordinate columns, as for \code{\link{nn_search}}:
    \code{NULL} for all, column numbers, column names, a 0/1 mask, or
    negative column numbers to leave those columns out.}
  \item{tree, split, shrink}{the tree and its rules, as for
    \code{\link{nn_search}}; choices may be abbreviated.}
  \item{bucket_size}{the largest number of rows a leaf holds, a whole
    number of at least 1; 8 by default (see Details).}
  \item{threads}{threads that build the tree, as for
    \code{\link{nn_search}}: a whole number, 0 (or \code{NA}) for every
    core. The tree is the same for every count.}
  \item{metric, p}{the index's metric, as for \code{\link{nn_search}}:
    the distance its queries (\code{\link{nn_query}},
    \code{\link{nn_radius}}) measure unless they name one. The tree itself
    does not depend on it. \code{print} shows it (when it is not
    \code{"euclidean"}), and a saved index keeps
    it; an index saved before indexes had a metric measures Euclidean
    distance. A cluster index keeps its metric as well, and routes its
    queries by the distances to its shards' boxes in that metric.}
  \item{cluster}{\code{NULL} (the default) for an index in this process,
    or a cluster made by \code{parallel::makeCluster()} whose workers have
    the package installed: the rows are cut into one shard per worker and
    each shard's tree is built and kept on its worker (see
    \code{\link{nn_cluster_index}}). \code{threads} are then each
    worker's. Each node must be one process (PSOCK, FORK and
    \code{parallelly}'s clusters): a \code{mirai} cluster, whose nodes hand
    each call to any free daemon, is refused.}
  \item{parts}{\code{NULL}, or with \code{cluster} (and without
    \code{x}) a function each worker calls as \code{parts(i)}, \code{i}
    its position in the cluster, for its shard's rows (a matrix or data
    frame), so that the rows are never all on one process.}
  \item{recut}{with \code{parts}: \code{FALSE} (the default) keeps each
    part as its worker's shard; \code{TRUE} cuts the parts again by place
    and moves the rows to the workers of their cells (see
    \code{\link{nn_cluster_index}}).}
  \item{progress}{\code{TRUE} or \code{FALSE}: whether a build that runs
    longer than about two seconds shows a progress bar (\code{"building
    tree"}), as for \code{\link{nn_search}}; by default in an interactive
    session only, or as the option \code{Veltharix.progress} says. The
    builds of a \code{cluster} show none.}
  \item{na}{what a row with a missing coordinate (\code{NA} or \code{NaN})
    in the searched columns does: \code{"fail"} (the default) refuses the
    data, naming the first such value; \code{"omit"} leaves those rows out
    of the search, indexes the others only, and says in one
    warning (of class \code{"veltharix_warning"}) how many it left out.
    The index answers by the rows of \code{x} all the same: \code{\link{nn_query}} and \code{\link{nn_radius}} name its rows by their numbers in \code{x}, a search of the indexed rows themselves (\code{nn_radius} without \code{query}, \code{\link{nn_graph}}) answers every row of \code{x}, those left out with \code{NA} (no edges). Not with \code{cluster}. Values
    that are not finite otherwise (\code{Inf}) are refused either way.}
  \item{object}{an index made by \code{nn_index}.}
  \item{...}{not used.}
}
\details{
  The coordinates of the selected columns are copied once into the index
  (a double matrix in R's memory, in the order of the tree's leaves, which
  keeps the searches' memory accesses close together); the tree itself
  lives in compiled code, behind an external pointer, and is freed when the
  index is garbage collected. The index keeps the selected columns' names:
  queries are matched to them by name.

  \code{saveRDS}, \code{serialize} and sending the index to another R
  process keep the coordinates; the tree is not saved but built again, the
  first time the loaded index is used (on one thread). Construction is deterministic, so the
  rebuilt tree, and every answer, is the same as the original's.

  The default bucket size is 8, not the 1 of \code{nn_search}: measured on
  uniform and clustered data in 2, 3 and 8 dimensions (\eqn{10^5} and
  \eqn{10^6} rows, 10 neighbours), queries ran 9 to 30 percent faster with
  it, and the tree is smaller. With \code{bucket_size = 1} the index holds
  the tree \code{nn_search} builds by default, and ties come in its order.
}
\value{
  \code{nn_index} returns an object of class \code{"nn_index"}: a list with
  the tree's pointer and what the index was built with (\code{size}, the
  number of rows; \code{dim}, of columns; \code{columns}, their names or
  \code{NULL}; \code{rownames}; \code{tree}, \code{split}, \code{shrink},
  \code{bucket_size}; \code{metric}, a list of \code{name} and \code{p},
  when it is not \code{"euclidean"}). Do not change its elements: every
  function that takes an index checks them against its tree first, and one
  that disagrees, is missing or is of another type is an error of class
  \code{"veltharix_error"} naming it ("\code{`index` is damaged: ...}"). With
  \code{cluster}, a cluster index of class \code{"nn_cluster_index"} (see
  \code{\link{nn_cluster_index}}).

  \code{print} shows the size, the columns, the tree and its rules, the
  metric when it is not \code{"euclidean"}, its depth and about how much
  memory the index takes.

  \code{summary} returns the tree statistics, a list of class
  \code{"summary.nn_index"} with \code{tree}, \code{split}, \code{shrink},
  \code{dim}, \code{points}, \code{bucket_size}, \code{leaves} (non-empty
  leaves), \code{trivial_leaves} (links to the shared empty leaf),
  \code{splits}, \code{shrinks} (shrinking nodes), \code{depth} (inner nodes
  on the longest root-to-leaf path), \code{aspect_ratio} (the mean aspect
  ratio of the leaf cells, each capped at 100) and \code{bytes} (the
  estimated memory of the index).
}
\seealso{
  \code{\link{nn_query}}, \code{\link{nn_radius}}, \code{\link{nn_search}};
  \code{\link{plot.nn_index}} draws a 2-D index.
}
\examples{
index <- nn_index(iris, columns = -5)   # every column but Species
index
summary(index)

## the index of a box-decomposition tree with buckets of 8
nn_index(quakes, tree = "bd", bucket_size = 8)

## saved and loaded, it answers as before
file <- tempfile(fileext = ".rds")
saveRDS(index, file)
loaded <- readRDS(file)
identical(nn_query(loaded, iris[1:5, ], k = 3), nn_query(index, iris[1:5, ], k = 3))
unlink(file)
}
\keyword{multivariate}
