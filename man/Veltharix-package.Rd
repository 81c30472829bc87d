\name{Veltharix-package}
\alias{Veltharix-package}
\alias{Veltharix}
\docType{package}
\title{Exact k-Nearest-Neighbour Search}
\description{
  \code{\link{nn_search}} finds the nearest other rows of every row of a
  numeric matrix or data frame with a kd-tree; \code{\link{create_binary}}
  gives the bits of an integer, which enumerate column subsets.
  The compiled library behind them offers more (box-decomposition trees,
  other splitting rules, approximate and priority search, tree diagnostics)
  to native code through its public C++ header.
}
\seealso{
  \code{\link{nn_search}}, \code{\link{nn_graph}}, \code{\link{create_binary}}.
}
\keyword{package}
