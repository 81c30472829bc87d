\name{nn_radius}
\alias{nn_radius}
\title{Indexed Rows Within a Radius}
\description{
  For every query row, or every indexed row, finds the rows of an index made
  by \code{\link{nn_index}} within a given distance, nearest first, or only
  counts them.
}
\usage{
nn_radius(index, query = NULL, radius, max = NULL, count = FALSE, eps = 0,
          search = c("auto", "standard", "priority", "brute"),
          threads = getOption("Veltharix.threads", 1L), cluster = NULL,
          progress = getOption("Veltharix.progress", interactive()),
          metric = c("euclidean", "manhattan", "maximum", "minkowski"), p = 2,
          boundary = c("closed", "open"), na = c("fail", "omit"), exclude = NULL)
}
\arguments{
  \item{index}{an index made by \code{\link{nn_index}}, also one spread
    over a cluster (\code{\link{nn_cluster_index}}).}
  \item{query}{\code{NULL} (the default) to search around every indexed row,
    or a numeric matrix or data frame of query points (or one point as a
    vector), matched to the index's columns as in \code{\link{nn_query}}.
    A query of no rows gives empty lists (or no counts).}
  \item{radius}{the largest distance: a number of at least 0 (\code{Inf}
    gives every row), or one such number per query row (per indexed row
    when \code{query} is \code{NULL}), each row then searched within its
    own. A row at exactly the radius is found with the closed boundary and
    left out with the open one. The boundary is decided on the distances
    as reported, so a distance that \code{nn_search} or \code{nn_query}
    returned, given as a radius, finds its row exactly when the boundary is
    closed, and one radius for all rows finds what that radius repeated
    for each row finds.}
  \item{max}{\code{NULL} (the default) for no limit, or a whole number of
    at least 1: each list keeps only its \code{max} nearest rows (and
    each count is at most \code{max}).}
  \item{count}{\code{TRUE} to return only the numbers of rows found.}
  \item{eps}{the allowed relative error, at least 0: no row farther than
    \code{radius} is ever reported, and every row within
    \code{radius / (1 + eps)} is; rows in between may be missing. 0 (the
    default) gives the exact answer.}
  \item{search}{\code{"auto"} (the default), \code{"standard"},
    \code{"priority"} or \code{"brute"} (an exact scan of every indexed
    row; not with \code{cluster}); all find the same rows, and
    \code{"auto"} chooses as \code{\link{nn_query}} does. May be
    abbreviated.}
  \item{threads}{the number of threads, as for \code{\link{nn_search}}.
    The result does not depend on it.}
  \item{cluster}{\code{NULL} (the default), or a cluster made by
    \code{parallel::makeCluster()}, as for \code{\link{nn_query}}: the
    index stays on each worker between calls, each worker answers one
    contiguous slice of the query rows (of the indexed rows when
    \code{query} is \code{NULL}) and the result is identical to that of
    one process. Not for a cluster index (\code{\link{nn_cluster_index}}),
    which has its own workers.}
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
    and on a cluster index too; these search one closed radius for all
    queries.}
  \item{exclude}{which indexed rows at distance 0 are left out, as
    \code{\link{nn_search}} and \code{\link{nn_query}} name it. When
    \code{query} is \code{NULL}: \code{"self"} (the default) leaves out
    each row's own entry only, \code{"zero"} every row at distance 0 (its
    exact duplicates too). For a \code{query}: \code{"none"} (the
    default) reports the indexed rows equal to a query point, at distance
    0, \code{"zero"} leaves them out. \code{NULL} is the default of
    either.}
  \item{na}{for a \code{query}: \code{"fail"} (the default) refuses a
    query row with a missing coordinate (\code{NA} or \code{NaN}),
    \code{"omit"} answers it with \code{NA} (a list element of one
    \code{NA}, or an \code{NA} count), saying in one warning how many. The
    rows of an index made with \code{nn_index(na = "omit")} that it left
    out are answered so when \code{query} is \code{NULL}; a radius per
    row then is one per row of the index's data.}
  \item{boundary}{\code{"closed"} (the default) counts the rows at exactly
    the radius in, \code{"open"} leaves them out: the rows strictly within
    it, as nearest-neighbour estimators of entropy and mutual information
    count them. For lists, counts and \code{max} alike.}
}
\details{
  Rows at distance 0 are reported unless \code{exclude = "zero"}:
  duplicates of a row are within any radius of it. When \code{query} is
  \code{NULL}, each indexed row's own entry is left out, and only that one (with \code{max}, when there are more
  duplicates at distance 0 than \code{max}, one of them is left out
  instead).

  Rows at equal distance come in the order the search met them (the
  scan's: by row number). A long search can be interrupted.
}
\value{
  With \code{count = FALSE}, a list of two lists with one element per query
  row (per indexed row when \code{query} is \code{NULL}), named by the row
  names: \item{index}{integer vectors of row numbers of the indexed data,
    nearest first.} \item{distance}{double vectors of their Euclidean
    distances.}
  With \code{count = TRUE}, an integer vector of the counts.
}
\seealso{
  \code{\link{nn_index}}, \code{\link{nn_query}}.
}
\examples{
index <- nn_index(quakes, columns = c("lat", "long"))
## the earthquakes within one degree of each earthquake
near <- nn_radius(index, radius = 1)
near$index[[1]]
near$distance[[1]]
summary(nn_radius(index, radius = 1, count = TRUE))

## the three nearest within two degrees of some places
places <- data.frame(long = c(180, 170), lat = c(-20, -30))
nn_radius(index, places, radius = 2, max = 3)
}
\keyword{multivariate}
