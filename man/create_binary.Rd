\name{create_binary}
\alias{create_binary}
\title{Bits of an Integer}
\description{
  The \code{nbits} lowest bits of an integer, most significant first, as an
  integer vector of 0s and 1s. With \code{nbits} equal to the number of
  columns of a matrix, the values 1 to \code{2^nbits - 1} give every
  non-empty column subset as a mask for the \code{columns} argument of
  \code{\link{nn_search}}.
}
\usage{
create_binary(value, nbits)
}
\arguments{
  \item{value}{a single whole number between -2147483647 and 2147483647 (the
    range of R's integers). Negative values give their 32-bit two's-complement
    bits.}
  \item{nbits}{the number of bits wanted: a single whole number between 0 and
    32.}
}
\value{
  An integer vector of length \code{nbits}: element 1 is bit \code{nbits - 1}
  of \code{value} and the last element is bit 0. Bits of \code{value} above
  bit \code{nbits - 1} are dropped; \code{nbits = 0} gives
  \code{integer(0)}.
}
\section{Calling createBinary directly}{
  \code{create_binary} calls the package's \code{.C} routine
  \code{createBinary} (integer \code{value}, \code{nbits} and
  \code{bits}). A \code{.C} routine cannot see how long its vectors are:
  a direct \code{.C("createBinary", value, nbits, bits, PACKAGE =
  "Veltharix")} must pass \code{bits} of \code{nbits} entries, or it
  writes past them. \code{nbits} above 32 (more bits than a value has) is
  refused with a warning of class \code{"veltharix_warning"} and nothing
  written. \code{create_binary} makes the vector itself and is the safe
  road.
}
\seealso{
  \code{\link{nn_search}}.
}
\examples{
create_binary(5, 4)   # 0 1 0 1
create_binary(5, 2)   # 0 1: bit 2 is dropped
create_binary(-2, 3)  # 1 1 0

## every non-empty subset of the four iris measurements
masks <- t(sapply(1:15, create_binary, nbits = 4))
colnames(masks) <- names(iris)[1:4]
masks
}
