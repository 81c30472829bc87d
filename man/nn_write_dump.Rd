\name{nn_write_dump}
\alias{nn_write_dump}
\alias{nn_read_dump}
\title{Trees Exchanged with Native Programs as Dumps}
\description{
  Writes the tree of an index, with its points, in the library's dump
  format, and reads such a dump back as an index, so that trees can be
  exchanged with native programs that use the library.
}
\usage{
nn_write_dump(index, file)
nn_read_dump(file)
}
\arguments{
  \item{index}{an index made by \code{\link{nn_index}} or
    \code{nn_read_dump}.}
  \item{file}{a file name, or a connection (an open one is used as it is
    and left open; one not yet open is opened and closed again). A file that
    is missing or cannot be opened is an error of class
    \code{"veltharix_error"} naming it and the reason.}
}
\details{
  The dump is text: the header \code{"#ZEL 0.1"}, the points (one line per
  indexed row, in row order, numbered from 0), the tree's bounding box and
  one line per node in pre-order; leaves name the rows they hold (0-based).
  Numbers are written with 17 significant digits, so the dump carries every
  coordinate exactly and the tree read back answers every query exactly as
  the original does.

  \code{nn_read_dump} refuses text that is not a dump the library could have
  written (truncated, wrong counts, numbers that do not parse, indices out
  of range, a node out of place), with an error that gives the line and the
  reason. The dump holds no column names and no splitting or shrinking rule:
  the index read back matches query columns by position, and reports its
  rules as unknown. Such an index can be saved with \code{saveRDS} as any
  other; it keeps the dump's text for that.
}
\value{
  \code{nn_write_dump} returns \code{index} invisibly. \code{nn_read_dump}
  returns an index (class \code{"nn_index"}) whose tree is the dump's.
}
\seealso{
  \code{\link{nn_index}}.
}
\examples{
index <- nn_index(quakes, columns = 1:3, tree = "bd", bucket_size = 4)
file <- tempfile(fileext = ".dump")
nn_write_dump(index, file)
readLines(file, n = 3)
back <- nn_read_dump(file)
back
all.equal(nn_query(back, as.matrix(quakes[1:5, 1:3]), k = 3),
          nn_query(index, quakes[1:5, ], k = 3), check.attributes = FALSE)
unlink(file)
}
\keyword{multivariate}
