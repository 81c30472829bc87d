\name{nn_search}
\alias{nn_search}
\title{Nearest Neighbours of Every Row}
\description{
  For every row of a numeric matrix or data frame, finds its \code{k} nearest
  other rows by Euclidean distance over a chosen set of columns, with an exact
  search in a kd-tree built over all rows.
}
\usage{
nn_search(x, k = 1, columns = NULL, threads = getOption("Veltharix.threads", 1L),
          eps = 0, tree = c("kd", "bd"),
          split = c("sl_midpt", "kd", "midpt", "fair", "sl_fair"),
          shrink = c("simple", "none", "centroid"), bucket_size = 1,
          search = c("auto", "standard", "priority", "brute"),
          exclude = c("self", "zero"),
          max_distance = Inf, cluster = NULL,
          progress = getOption("Veltharix.progress", interactive()),
          metric = c("euclidean", "manhattan", "maximum", "minkowski"), p = 2,
          ties = c("tree", "row", "all"), na = c("fail", "omit"))
}
\arguments{
  \item{x}{a numeric (double, integer or logical) matrix, or a data frame. Every
    column is a candidate coordinate; rows are the points. The selected
    columns must hold finite numbers (no \code{NA}, \code{NaN} or \code{Inf})
    within the largest magnitude at which no distance of the \code{metric}
    can overflow, for \eqn{d} selected columns and the largest double
    \eqn{M} (\code{.Machine$double.xmax}), each times 0.999999:
    \eqn{\sqrt{M / (4 d)}}{sqrt(M / (4 d))} for \code{"euclidean"} (about
    6.7e153 for one column, 4.7e153 for two), \eqn{M / (2 d)} for
    \code{"manhattan"}, \eqn{M / 2} (about 9e307) for \code{"maximum"} and
    \eqn{M / (2 d^{1/p})}{M / (2 d^(1/p))} for \code{"minkowski"}. Larger
    values are refused with the advice to scale the data;
    in a data frame they must be numeric or logical, while columns that are
    not selected may be of any type (a factor of class labels, for example).
    Or a cluster index (\code{\link{nn_cluster_index}}): its rows' own
    searches run on its workers, with its columns and tree (\code{columns},
    \code{tree}, \code{split}, \code{shrink}, \code{bucket_size} and
    \code{cluster} are then not given).}
  \item{k}{the number of neighbours wanted for each row: a single whole number
    between 1 and \code{nrow(x)}.}
  \item{columns}{the coordinate columns: \code{NULL} (the default) for all
    columns; a vector of column numbers; a vector of column names; or a mask
    of length \code{ncol(x)}, either logical or numeric holding only 0 and 1
    (the form \code{\link{create_binary}} gives). A numeric vector is taken
    as a mask when it contains a 0 or when it is all ones of length
    \code{ncol(x)}; otherwise it holds column numbers. A column may be
    selected only once. The order in which columns are given does not
    matter. Negative column numbers leave those columns out and select the
    others, as in R's indexing (\code{columns = -5}).}
  \item{threads}{the number of threads that build the tree and answer the rows' queries: a
    whole number, 1 (the default, unless the option
    \code{Veltharix.threads} says otherwise) to search on R's own thread,
    or 0 or \code{NA} for every CPU the process may use (those its CPU
    affinity allows, no more than its container's or cgroup's CPU quota).
    The result does not depend on it.
    The tree is the same for every count. A long build or search can be
    interrupted.}
  \item{eps}{the allowed relative error, a number of at least 0: each
    reported distance is at most \code{1 + eps} times the true distance of
    that rank. 0 (the default) gives the exact neighbours.}
  \item{tree}{\code{"kd"} (the default) for a kd-tree, \code{"bd"} for a
    box-decomposition tree, which may also shrink a cell to the box of its
    points and pays off on clustered data.}
  \item{split}{the rule that cuts a cell in two: \code{"sl_midpt"} (the
    default: the midpoint of a long side, slid to the nearest point when
    one side would be empty), \code{"kd"} (the median along the dimension
    of largest spread), \code{"midpt"} (the midpoint of a long side),
    \code{"fair"} (a cut that keeps cells' aspect ratio bounded, as close
    to the median as that allows) or \code{"sl_fair"} (the fair cut, slid
    to the nearest point).}
  \item{shrink}{for \code{tree = "bd"} only: when to shrink a cell instead
    of splitting it. \code{"simple"} (the default) shrinks to the box of
    the cell's points when at least two of its sides leave a wide gap,
    \code{"centroid"} when splitting toward the bulk of the points takes
    more than four cuts, \code{"none"} never. Giving it with
    \code{tree = "kd"} is an error.}
  \item{bucket_size}{the largest number of rows a leaf of the tree holds: a
    whole number of at least 1 (the default, get_NN's tree;
    \code{search = "auto"} gives the tree leaves of 16 rows when no tree
    argument is given, see Details).}
  \item{search}{\code{"auto"} (the default) picks \code{"brute"} where
    that was measured faster (see Details) and \code{"standard"} otherwise;
    \code{"standard"} for a depth-first search of the tree,
    \code{"priority"} for a best-first search that visits cells in order of
    their distance, \code{"brute"} for an exact scan of every row instead
    of the tree (\code{eps} does not apply to it, and it runs in this R
    process only: not with \code{cluster}).}
  \item{exclude}{which rows at distance 0 are left out of a row's
    neighbours: \code{"self"} (the default) only the row itself, so that
    its exact duplicates are neighbours at distance 0; \code{"zero"} every
    one, the row and its exact duplicates, as \code{get_NN} does (see
    Details).}
  \item{max_distance}{the largest distance reported: \code{Inf} (the
    default) for none, or any positive number; rows farther away leave
    their slots \code{NA}. \code{sqrt(999999.99)}, just under 1000, is the
    bound of the package's \code{.C} entry point \code{get_NN}.}
  \item{cluster}{\code{NULL} (the default) to search in this R process, or a
    cluster made by \code{parallel::makeCluster()} (PSOCK, on this or other
    hosts, or FORK), or any other that \code{parallel} takes
    (\code{parallelly}'s, \code{mirai}'s), whose workers have the package
    installed. The selected
    columns go to each worker once; every worker builds the same tree and
    answers one contiguous slice of the rows on \code{threads} threads of
    its own, and the slices are joined in order: the result is identical to
    that of one process. Each worker holds all rows. A worker that cannot
    load the package is an error of class \code{"veltharix_error"} naming
    the worker, its host and its library paths; so are a worker whose
    process is gone (before the call or during it) and a stopped cluster,
    as for \code{\link{nn_cluster_index}}.}
  \item{progress}{\code{TRUE} or \code{FALSE}: whether a job that runs
    longer than about two seconds shows a progress bar on the console
    (standard error, where messages go). By default it does in an
    interactive session and does not otherwise; the option
    \code{Veltharix.progress} sets the default. The bar names the phase
    (\code{"building tree"}, then \code{"searching"} with the share of
    rows answered) and ends its line when the job ends.
    The result does
    not depend on it. The searches of a \code{cluster} show none.}
  \item{metric, p}{the distance, as \code{\link[stats]{dist}} names it:
    \code{"euclidean"} (the default), \code{"manhattan"} (the sum of the
    absolute differences), \code{"maximum"} (the largest absolute
    difference) or \code{"minkowski"} (the \code{p}-th root of the sum of
    the \code{p}-th powers of the absolute differences), abbreviations
    allowed. \code{p}, a number of at least 1 (\code{Inf} allowed), is
    given with \code{"minkowski"} only; \code{p = 1}, \code{2} and
    \code{Inf} are the manhattan, euclidean and maximum searches themselves.
    Distances, \code{max_distance} and \code{eps} are in the chosen metric. A \code{cluster} searches
    Euclidean distance only. A Minkowski distance is summed scaled, each
    difference joined as \eqn{b (1 + (s / b)^p)^{1/p}}{b * (1 + (s / b)^p)^(1/p)}
    for the larger \eqn{b} and the smaller \eqn{s} of it and the sum so
    far, so that no \code{p}-th power underflows or overflows: distances
    are within a few units in the last place of the exact ones for every
    \code{p} and at every magnitude the search takes; from \eqn{2^{60}} on,
    \code{p} measures the maximum distance, which it equals to the last
    bit.}
  \item{ties}{how rows at equal distances are listed: \code{"tree"} (the
    default) in the order the search met them, which depends on the tree,
    split rule, bucket size and search (and is get_NN's order);
    \code{"row"} by row number, and where more rows tie at the \code{k}-th
    distance than there are slots left, the lowest-numbered of them fill
    the slots, so that the result is the same whatever the tree, split
    rule, bucket size, search, threads, \code{cluster} or shards found it;
    \code{"all"} every row at the \code{k}-th distance as well, so that a
    row may have more than \code{k} neighbours: the result is then lists,
    as \code{\link{nn_radius}} returns them (see Value). \code{"row"} and
    \code{"all"} need an exact search and are refused with \code{eps > 0}.
    See Details for their cost. May be abbreviated.}
  \item{na}{what a row with a missing coordinate (\code{NA} or \code{NaN})
    in the searched columns does: \code{"fail"} (the default) refuses the
    data, naming the first such value; \code{"omit"} leaves those rows out
    of the search, answers them with \code{NA} rows (never anyone's neighbour), and says in one
    warning (of class \code{"veltharix_warning"}) how many it left out.
    Every row number in the result is still a row of \code{x}. Values
    that are not finite otherwise (\code{Inf}) are refused either way.}
}
\details{
  By default a row is not its own neighbour, and nothing else is left
  out: an exact duplicate of a row (in the selected columns) is among its
  neighbours at distance 0, at any distance there is no bound, and each of
  the \code{k} slots is filled whenever \code{x} has \code{k} other rows.
  \code{k = nrow(x)} leaves the last slot of every row \code{NA}, and a
  one-row \code{x} gives \code{NA}. These are the rules of the other
  k-nearest-neighbour searches of R and Python.

  \code{exclude = "zero", max_distance = sqrt(999999.99)} gives instead
  the rules of the package's \code{.C} entry point \code{get_NN} (see
  below), which every result of it depends on:
  \itemize{
    \item Rows at distance 0 from a row are never its neighbours: a row is
      not its own neighbour, and neither is any exact duplicate of it in the
      selected columns. Each row's list holds its nearest rows at non-zero
      distance. The test is on the squared distance in double precision, so
      rows whose coordinates differ by less than about \code{1e-162} count as
      duplicates too.
    \item Rows farther than \code{sqrt(999999.99)} (just under 1000) in the
      selected columns are never reported. Data on a large scale (areas,
      incomes, depths in metres) should be scaled first, for example with
      \code{\link{scale}}. When that bound, given as \code{max_distance},
      leaves slots empty that other rows could have filled, one warning (of
      class \code{"veltharix_warning"}) says how many; any other bound is
      the caller's own choice and does not warn.
    \item Slots that no row filled, because fewer than \code{k} other rows
      are at a non-zero distance within that bound, are \code{NA} in both
      matrices.
    \item Among rows at the same distance, the one the tree search met first
      comes first. That order is deterministic for given data and columns,
      but it is not the order of row numbers. The scan
      (\code{search = "brute"}) lists them by row number instead.
      \code{ties = "row"} lists them by row number on every road, and
      \code{ties = "all"} keeps every row tied at the \code{k}-th
      distance.
  }
  \code{search = "auto"} scans every row where the scan was measured faster
  than the tree (bench/README.md of the sources): with \code{eps = 0},
  without \code{cluster}, in 16 or more selected columns, and in 12 to 15
  columns for at most 200000 rows; everywhere else it searches the tree as
  \code{"standard"} does, with \code{eps = 0} on a tree with leaves of 16
  rows instead of get_NN's one (a search then steps through far fewer
  nodes; the larger leaves were measured 1.5 to 3 times faster, more in
  more columns). Whenever \code{tree}, \code{split}, \code{shrink} or
  \code{bucket_size} is given it searches the tree they describe, and
  keeps that tree's order of tied rows, as \code{search = "standard"}
  always does. The distances are the same
  double-precision numbers whichever search runs; only rows at exactly
  equal distances may come in another order.
  The search inside the library works with squared distances; the
  distances returned are their square roots.

  With \code{search = "standard"}, \code{exclude = "zero"},
  \code{max_distance = sqrt(999999.99)} and every other argument after
  \code{columns} at its default the result is exactly that of the
  package's \code{.C} entry point \code{get_NN}; with \code{search} at
  its default too it holds the same neighbours at the same distances, up
  to the order of tied rows. To search the
  same rows many times, or other points, build an index with
  \code{\link{nn_index}} and search it with \code{\link{nn_query}}. Any other
  tree, rule, bucket size or search gives the same neighbours when
  \code{eps = 0} (ties between equal distances may come in another order,
  since that order is the tree's), and any number of threads gives exactly
  the result of one thread.

  \code{ties = "row"} and \code{"all"} complete the ordinary search,
  which is asked for one neighbour more than \code{k}: where that one lies
  farther than the \code{k}-th, no other row ties with the \code{k}-th and
  the neighbours are only put in row order; otherwise every row within the
  \code{k}-th distance is gathered by a radius search at exactly that
  distance (one for each distinct point), and the first by distance and
  row are kept. A row short of \code{k} neighbours under a finite
  \code{max_distance} is completed the same way at the bound, which the
  rules apply as the scan does, inclusive (the tree's walk may miss a row
  at exactly the bound). On data without
  ties this costs a few per cent (one neighbour more, and the reordering);
  where every row ties at its \code{k}-th distance (a grid) the radius
  searches cost about as much as the search itself, and the call takes two
  to three times as long (bench/ties.R of the sources). \code{"tree"}
  stays the default: it is get_NN's order and costs nothing.

  The choice arguments (\code{tree}, \code{split}, \code{shrink},
  \code{search}, \code{exclude}, \code{ties}) may be abbreviated, as long as the
  abbreviation is not ambiguous.

  Every argument is checked before any compiled code runs, and a bad one
  gives an error (of class \code{"veltharix_error"}) that names it. Running
  out of memory is an error of that class too, saying how much was asked
  for and what for. An interrupt (Ctrl-C) is answered within a fraction of
  a second, while the tree is built as well as while the rows are searched
  (however costly a single row is), and leaves nothing behind.
}
\section{Calling get_NN directly}{
  \code{.C("get_NN", data, mask, dim, k, ncol, nrow, nnIndex, nnDist,
  PACKAGE = "Veltharix")} runs the library's entry point itself (double
  \code{data} of \code{nrow * ncol} values, integer \code{mask} of
  \code{ncol - 1} entries, integer scalars \code{dim}, \code{k},
  \code{ncol}, \code{nrow}, integer \code{nnIndex} and double
  \code{nnDist} of \code{nrow * k} entries each; results row by row,
  unfilled slots row 0 at distance \code{sqrt(999999.99)}). A \code{.C}
  routine cannot see how long its vectors are: callers must pass vectors
  of these lengths, or it reads and writes past them. What the scalars
  alone show to be wrong is refused before anything is read: \code{k},
  \code{ncol} or \code{nrow} out of range, or \code{dim} not the number
  of ones in \code{mask}, with a warning of class
  \code{"veltharix_warning"} and nothing written; \code{k > nrow} with an
  error of class \code{"veltharix_error"}. \code{nn_search} makes the
  vectors itself and is the safe road.
}
\value{
  A list with two matrices of \code{nrow(x)} rows and \code{k} columns, row
  \code{i} for row \code{i} of \code{x}, nearest neighbour first:
  \item{index}{integer: the row numbers (1-based) of the neighbours.}
  \item{distance}{double: their Euclidean distances.}
  Both carry the row names of \code{x} when it has any (a data frame's
  automatic row names are not carried, as in \code{\link{as.matrix}}).
  Unfilled slots are \code{NA} in both.

  With \code{ties = "all"}, \code{index} and \code{distance} are lists
  instead, one element per row of \code{x} (named by its row names): the
  row's neighbours by distance and row number, its \code{k} nearest and
  every other row at the \code{k}-th distance (fewer than \code{k} where
  fewer are within \code{max_distance}).
}
\seealso{
  \code{\link{create_binary}} to enumerate column subsets as masks;
  \code{\link{nn_index}}, \code{\link{nn_query}} and \code{\link{nn_radius}}
  to search other points and radii; \code{\link{nn_graph}} for the
  neighbours as a sparse matrix or an edge list.
}
\examples{
## the three nearest flowers of the first rows, over the four measurements
nn <- nn_search(iris, k = 3, columns = 1:4)
head(nn$index)
head(nn$distance)
## the species of each flower's nearest neighbour
table(iris$Species, iris$Species[nn$index[, 1]])

## petal measurements only, by name or by mask
nn_petal <- nn_search(iris, k = 2, columns = c("Petal.Length", "Petal.Width"))
identical(nn_petal, nn_search(iris, k = 2, columns = c(0, 0, 1, 1, 0)))

## no distance bound by default: every state has its nearest neighbour
sum(is.na(nn_search(state.x77)$index))
## get_NN's rules drop distances above 1000 (with a warning): scale first
sum(is.na(suppressWarnings(nn_search(state.x77, exclude = "zero",
                                     max_distance = sqrt(999999.99)))$index))
nn_states <- nn_search(scale(state.x77), k = 2)
head(nn_states$index)

## duplicates are neighbours at distance 0: rows 102 and 143 are equal
nn_search(iris, k = 2, columns = -5)$index[c(102, 143), ]
## get_NN's rule leaves them out
nn_search(iris, k = 2, columns = -5, exclude = "zero")$index[c(102, 143), ]

## two threads, and a box-decomposition tree with priority search
nn_all <- nn_search(iris, k = 3, columns = 1:4, threads = 2)
identical(nn_all, nn_search(iris, k = 3, columns = 1:4))
nn_bd <- nn_search(quakes, k = 3, tree = "bd", search = "pri")
all.equal(nn_bd$distance, nn_search(quakes, k = 3)$distance)
}
\keyword{multivariate}
