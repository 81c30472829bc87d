# The bits of an integer, most significant first.

create_binary <- function(value, nbits) {
    value <- vx_whole_number(value, "value", -.Machine$integer.max, .Machine$integer.max)
    nbits <- vx_whole_number(nbits, "nbits", 0, 32)
    .C("createBinary", value = value, nbits = nbits, bits = integer(nbits), PACKAGE = "Veltharix")$bits
}
