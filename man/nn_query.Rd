\name{nn_query}
\alias{nn_query}
\title{Nearest Indexed Rows of Other Points}
\description{
  For every row of \code{query}, finds its \code{k} nearest rows of an
  index made by \code{\link{nn_index}}: the k-nearest-neighbour search of a
  test set against a training set.
}
\usage{
nn_query(index, query, k = 1, eps = 0,
         search = c("auto", "standard", "priority", "brute"),
         threads = getOption("Veltharix.threads", 1L),
         exclude = c("none", "zero"), max_distance = Inf, cluster = NULL,
         progress = getOption("Veltharix.progress", interactive()),
         metric = c("euclidean", "manhattan", "maximum", "minkowski"), p = 2,
         ties = c("tree", "row", "all"), na = c("fail", "omit"), exclude_zero)
}
\arguments{
  \item{index}{an index made by \code{\link{nn_index}}, also one spread
    over a cluster (\code{\link{nn_cluster_index}}), which is searched on
    its workers.}
  \item{query}{a numeric matrix or data frame of the points to search for,
    or one point as a numeric vector of the index's number of columns
    (matched by name when it has names, as a one-row matrix would be).
    When the index and \code{query} have column names, the index's columns
    are found in \code{query} by name (in any order, other columns may be
    present); otherwise (an index without names, or a matrix without column
    names as matrix-based searches take it) \code{query} must have exactly
    the index's columns, in its order, and is read by position. The columns
    used must hold finite numbers no larger in magnitude than for
    \code{\link{nn_index}} in the search's \code{metric}. It may have no
    rows: the result then has none either, with \code{k} columns.}
  \item{k}{the number of neighbours of each query row: a whole number
    between 1 and the number of indexed rows.}
  \item{eps}{the allowed relative error, as for \code{\link{nn_search}}.}
  \item{search}{\code{"auto"} (the default), \code{"standard"}
    (depth-first), \code{"priority"} (best-first) or \code{"brute"} (an
    exact scan of every indexed row instead of the tree; not with
    \code{cluster}), as for \code{\link{nn_search}}: \code{"auto"} scans
    by the same rule, with the index's rows and columns, and searches the
    tree otherwise. May be abbreviated.}
  \item{threads}{the number of threads, as for \code{\link{nn_search}}
    (0 or \code{NA}: every CPU the process may use). The result does not depend on it.}
  \item{exclude}{which indexed rows at distance 0 from a query point are
    left out: \code{"none"} (the default) reports indexed rows equal to a
    query point, at distance 0; \code{"zero"} leaves out every one, as
    \code{get_NN} and \code{nn_search(exclude = "zero")} do. The query
    points are not the indexed rows, so there is no row of their own to
    leave out: \code{"self"}, \code{\link{nn_search}}'s default, is
    refused here (\code{nn_search} of the indexed rows, or
    \code{\link{nn_radius}} without \code{query}, searches the rows
    themselves). May be abbreviated.}
  \item{na}{what a row with a missing coordinate (\code{NA} or \code{NaN})
    in the searched columns does: \code{"fail"} (the default) refuses the
    data, naming the first such value; \code{"omit"} answers them with \code{NA} rows, and says in one
    warning (of class \code{"veltharix_warning"}) how many it left out.
    The result has a row for every row of \code{query}. Values
    that are not finite otherwise (\code{Inf}) are refused either way.}
  \item{exclude_zero}{deprecated: the earlier name of \code{exclude}, as a
    flag (\code{TRUE} for \code{exclude = "zero"}, \code{FALSE} for
    \code{"none"}); still taken, with a warning of class
    \code{"deprecatedWarning"}. Not together with \code{exclude}.}
  \item{max_distance}{the largest distance reported: \code{Inf} (the
    default) or a positive number; rows farther away are not reported and
    leave their slots \code{NA}. A row at exactly \code{max_distance} may or
    may not be reported.}
  \item{cluster}{\code{NULL} (the default), or a cluster made by
    \code{parallel::makeCluster()} (PSOCK, on this or other hosts, or FORK),
    or any other that \code{parallel} takes (\code{parallelly}'s,
    \code{mirai}'s), whose workers have the package installed. The index (its coordinates)
    goes to each worker once and stays there for later calls; each worker
    builds the same tree at its first search and answers one contiguous
    slice of the query rows on \code{threads} threads of its own, and the
    slices are joined in order, so the result is identical to that of one
    process. Each worker holds the whole index: this spreads the queries,
    not the index (\code{\link{nn_cluster_index}} spreads the index). Not
    for a cluster index, which has its own workers.}
  \item{progress}{\code{TRUE} or \code{FALSE}: whether a search that
    runs longer than about two seconds shows a progress bar (the share of
    query rows answered), as for \code{\link{nn_search}}; by default in an
    interactive session only, or as the option \code{Veltharix.progress}
    says. The searches of a \code{cluster} show none.}
  \item{metric, p}{the distance, as \code{\link[stats]{dist}} names it:
    \code{"euclidean"} (the default), \code{"manhattan"} (the sum of the
    absolute differences), \code{"maximum"} (the largest absolute
    difference) or \code{"minkowski"} (the \code{p}-th root of the sum of
    the \code{p}-th powers of the absolute differences), abbreviations
    allowed. \code{p}, a number of at least 1 (\code{Inf} allowed), is
    given with \code{"minkowski"} only; \code{p = 1}, \code{2} and
    \code{Inf} are the manhattan, euclidean and maximum searches themselves.
    Distances, \code{max_distance} and \code{eps} are in the chosen metric. Left out, the
    index's own metric (see \code{\link{nn_index}}), on a \code{cluster}
    and on a cluster index too.}
  \item{ties}{\code{"tree"} (the default), \code{"row"} or \code{"all"}:
    how rows at equal distances are listed, as for
    \code{\link{nn_search}}; \code{"row"} and \code{"all"} need
    \code{eps = 0}.}
}
\details{
  \code{nn_query} reports exact matches and has no distance bound by
  default, as \code{\link{nn_search}}: a query point that is also a
  training point finds it, and data on any scale need no rescaling. Slots
  are \code{NA} only when \code{max_distance} is finite, or
  \code{exclude = "zero"} leaves fewer than \code{k} rows.

  Among rows at the same distance, the one the tree search met first comes
  first; the scan lists them by row number. With \code{ties = "row"} they
  come by row number whatever the index's tree, the search, the threads,
  \code{cluster} or the shards of a cluster index, and the
  lowest-numbered of the rows tied at the \code{k}-th distance fill the
  last slots, and \code{max_distance} is applied as the scan applies it,
  inclusive. \code{ties = "all"} keeps every row at the \code{k}-th
  distance too. Their cost is as for
  \code{\link{nn_search}}. A long search can be
  interrupted.
}
\value{
  A list with two matrices of \code{nrow(query)} rows and \code{k} columns,
  nearest first, as \code{\link{nn_search}} gives: \code{index} (integer
  row numbers of the indexed data) and \code{distance} (Euclidean
  distances), \code{NA} in unfilled slots, with the row names of
  \code{query}. With \code{ties = "all"}, \code{index} and
  \code{distance} are lists, one element per query row, as
  \code{\link{nn_radius}} gives them: the \code{k} nearest and every
  other indexed row at the \code{k}-th distance.
}
\seealso{
  \code{\link{nn_index}}, \code{\link{nn_radius}}.
}
\examples{
## train/test classification of iris by the majority of 5 neighbours
set.seed(1)
train <- sample(nrow(iris), 100)
index <- nn_index(iris[train, ], columns = -5)
nn <- nn_query(index, iris[-train, ], k = 5)
votes <- matrix(as.character(iris$Species[train][nn$index]), ncol = 5)
predicted <- apply(votes, 1, function(v) names(which.max(table(v))))
mean(predicted == iris$Species[-train])

## columns are matched by name
nn_query(index, iris[1:3, c(4, 3, 2, 1)], k = 2)

## large-scale data need no rescaling
nn_query(nn_index(state.x77), state.x77[1:3, ], k = 2, exclude = "zero")
}
\keyword{multivariate}
