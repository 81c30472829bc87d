\name{plot.nn_index}
\alias{plot.nn_index}
\title{A Picture of a Two-Dimensional Index}
\description{
  Draws the points of a 2-D index and the cells of its tree: each split's
  cut as a segment across its cell, each shrink's inner box as a
  rectangle, and the bounding box.
}
\usage{
\method{plot}{nn_index}(x, levels = Inf, points = TRUE, col = "grey40", pch = 20,
     cex = 0.6, col.cuts = "steelblue", col.shrink = "firebrick", lwd = 1,
     xlab = NULL, ylab = NULL, main = NULL, asp = 1, ...)
}
\arguments{
  \item{x}{an index of two columns made by \code{\link{nn_index}}.}
  \item{levels}{how many levels of the tree to draw: 1 draws the root's cut
    only, 0 no cut; \code{Inf} (the default) every one.}
  \item{points}{\code{FALSE} to draw the cells alone.}
  \item{col, pch, cex}{colour, symbol and size of the points.}
  \item{col.cuts, col.shrink}{colours of the cuts and of the inner boxes.}
  \item{lwd}{line width of the cuts (inner boxes are twice as wide).}
  \item{xlab, ylab, main}{labels; by default the column names and the tree's
    settings.}
  \item{asp}{the aspect ratio, 1 by default so that the cells keep their
    true shape (the cut rule shows as it is); \code{NA} lets each axis fill
    the plot.}
  \item{...}{further graphical parameters for \code{\link{plot.default}}.}
}
\value{
  Invisibly, a data frame of what was drawn, one row per figure:
  \code{kind} (\code{"box"}, \code{"split"} or \code{"shrink"}),
  \code{level} (the node's depth, 0 at the root; -1 for the box) and the
  corners \code{x0}, \code{y0}, \code{x1}, \code{y1}.
}
\seealso{\code{\link{nn_index}}.}
\examples{
plot(nn_index(faithful))
plot(nn_index(faithful, bucket_size = 8), levels = 4)
plot(nn_index(quakes[, c("long", "lat")], tree = "bd", bucket_size = 5))
}
\keyword{hplot}
