\name{nn_cluster_index}
\alias{nn_cluster_index}
\alias{print.nn_cluster_index}
\alias{plot.nn_cluster_index}
\title{An Index Spread over the Workers of a Cluster}
\description{
  \code{nn_index(x, cluster = cl)} and \code{nn_index(parts = f, cluster =
  cl)} cut the indexed rows into one shard per worker of a \code{parallel}
  cluster and build each shard's tree on its worker, where it stays between
  calls: no rows are sent again and no tree is built again.
  \code{\link{nn_query}}, \code{\link{nn_radius}} and
  \code{\link{nn_search}} search such an index as they search a local one,
  with the same arguments and the same answers.
}
\usage{
\method{print}{nn_cluster_index}(x, ...)
\method{plot}{nn_cluster_index}(x, ...)
}
\arguments{
  \item{x}{a cluster index.}
  \item{...}{not used.}
}
\details{
  \strong{Shards.} From a matrix or data frame on the caller, the rows are
  cut by the top cuts of a tree: each cut splits its cell's rows at the
  median of the coordinate of widest spread (in proportion to the workers
  on each side when their number is not a power of 2), so that the rows of
  one shard lie close together and a query's neighbours lie in few shards.
  Each worker is sent its shard's rows once. With fewer rows than workers,
  only as many workers as rows are used.

  From \code{parts}, a function that each worker calls as
  \code{parts(i)}, \code{i} being its position in the cluster (to read
  its own file, say), returning a matrix or data frame: the whole set is
  never on one process. By default each worker's part is its shard, as
  given: nothing is exchanged but the shards' bounding boxes, which the
  caller keeps. This costs nothing at build time, but shards that overlap
  in space (parts cut by something other than place, such as time) make a
  query visit every shard whose box comes near it: parts that each hold a
  region (tiles, or rows sorted and cut by a coordinate) keep the searches
  to about one shard. With \code{recut = TRUE} the parts are cut again by
  place: the top cuts of a tree over a sample of about 20000 rows of all
  parts (evenly spaced in each, in proportion to its rows; no random
  numbers are drawn) give one cell per worker, and every row moves to the
  worker of its cell. Workers do not reach each other, so the rows pass
  through the caller, one worker's outgoing rows at a time: the caller
  holds at most one part's rows at once, every row that moves crosses the
  network twice (about 3/4 of the rows for 4 workers: 84 MB sent for
  \eqn{4 \times 10^6}{4 x 10^6} 3-D rows, against none as given), and a
  worker holds its part and the rows it receives until its tree is built.
  A recut shard keeps its rows' numbers on its worker (4 bytes a row).
  Each part must hold at least one row. \code{columns} selects each part's columns; named columns are
  taken by name, in the order named, and every part must give the same
  columns.

  \strong{Row numbers.} Answers name rows as one process would: from a
  matrix, by their rows in it; from parts (recut or not), worker 1's rows
  first, then worker 2's, each part in its own order (without recut,
  \code{x$shards$offset} is each part's offset).

  \strong{Searches.} A query goes first to the shard whose box is nearest
  it (the one that holds it, when one does), then only to the shards whose
  box lies within its k-th distance found so far (or its radius, never
  beyond \code{max_distance}); the answers are merged by distance. The
  distances are those of one index over the same rows; rows at equal
  distance come in increasing row number (where more rows tie at the last
  distance than there are slots, which of them fill the slots is the
  shards' choice, as it is a single tree's, unless \code{ties = "row"}:
  then the lowest-numbered do, or \code{ties = "all"}: then every one is
  kept). Exclusions follow the local
  rules exactly: \code{exclude_zero} and \code{nn_search}'s \code{exclude =
  "zero"} leave out every row at distance 0, in whichever shard it lies;
  \code{exclude = "self"} and \code{nn_radius(query = NULL)} leave out the
  row itself only, so that its duplicates in other shards are found. With
  \code{eps > 0} a shard is skipped when its box lies beyond the k-th
  distance divided by \code{1 + eps}. \code{threads} are each worker's.

  \code{nn_search(x)} of a cluster index finds every indexed row's
  \code{k} nearest other rows: each worker answers its own rows and sends
  the caller those whose search must go on in other shards, which then go
  there. The columns and the tree are the index's own.

  \strong{Faults.} A worker whose process is gone, a stopped cluster, or a
  cluster index read back (\code{readRDS}) in another R session is an error
  of class \code{"veltharix_error"} naming what is gone; no partial answer
  is returned. A dead worker shows at once, its connection being closed by
  the system, however long the other workers of a socket cluster still
  take (their replies are passed over by the next call). A worker that is alive but stuck (or
  a host cut off the network) is waited for as \code{parallel} waits for
  it, unless the option \code{Veltharix.cluster_timeout} (whole seconds)
  bounds the wait for a round's replies: then it is such an error too,
  naming the worker, and the late reply is passed over by the next call
  (as is one left unread by an interrupt). A search may take long, so there is no bound by default.
  The same holds for a local index searched with \code{cluster =}.
  \code{saveRDS} of a cluster index keeps the shards' bounding boxes, row
  counts, offsets or row numbers, the tree settings and the worker's
  connections, which are of no use elsewhere: its rows stay on the workers,
  which drop them once the index is garbage collected (at their next
  call).

  \code{x$traffic} is an environment counting the bytes \code{sent} to and
  \code{received} from the workers (serialized), the \code{rounds} of
  calls, the query rows asked (\code{queries}) and their \code{visits} to
  shards.

  \strong{The replicated form.} A local index searched with \code{cluster
  =} (\code{nn_query}, \code{nn_radius}) is sent to each worker once and
  kept there; later calls send each worker its slice of the query rows
  only.
}
\value{
  An object of class \code{"nn_cluster_index"}: a list with the index's
  \code{key}, the \code{cluster} nodes holding its shards, \code{size},
  \code{dim}, \code{columns}, \code{rownames} (from a matrix), the tree
  settings and \code{shards} (\code{size}, \code{offset}, \code{rows} from
  a matrix, the boxes' \code{lower} and \code{upper} corners as shard-by-column
  matrices, \code{bytes} of each worker's index, the workers' \code{pid}
  and \code{host}). Do not change its elements: \code{print} and every
  search check them against each other first, and one that disagrees, is
  missing or is of another type is an error of class
  \code{"veltharix_error"} naming it. \code{print} shows the workers, the
  shards, their rows and each worker's memory; \code{plot} is refused (the
  trees are on the workers).
}
\seealso{
  \code{\link{nn_index}}, \code{\link{nn_query}}, \code{\link{nn_radius}},
  \code{\link{nn_search}}.
}
\examples{
\dontrun{
cl <- parallel::makePSOCKcluster(4)
index <- nn_index(x, cluster = cl)                      # rows sent once
index <- nn_index(parts = function(i) readRDS(sprintf("part\%d.rds", i)),
                  cluster = cl)                         # read on the workers
nn <- nn_query(index, queries, k = 10)                  # distances as nn_index(x)'s
}
}
\keyword{cluster}
