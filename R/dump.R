# Trees exchanged with native programs in the library's dump format.

nn_write_dump <- function(index, file) {
    vx_check_index(index)
    text <- .Call("VX_index_dump", index$tree_pointer, PACKAGE = "Veltharix")
    con <- vx_connection(file, "w")
    if (attr(con, "opened_here")) on.exit(close(con))
    writeLines(text, con, sep = "")
    invisible(index)
}

nn_read_dump <- function(file) {
    con <- vx_connection(file, "r")
    if (attr(con, "opened_here")) on.exit(close(con))
    lines <- readLines(con, warn = FALSE)
    if (length(lines) == 0L) vx_stop("`file` holds no dump: it is empty")
    read <- .Call("VX_index_read_dump", paste0(lines, "\n", collapse = ""), PACKAGE = "Veltharix")
    shape <- read$shape
    structure(list(tree_pointer = read$pointer, size = shape[1L], dim = shape[2L], columns = NULL, rownames = NULL,
                   tree = if (shape[3L] == 1L) "bd" else "kd", split = NA_character_, shrink = NA_character_,
                   bucket_size = shape[4L]),
              class = "nn_index")
}

# `file` as an open connection: a file name is opened in `mode`, and so is
# a connection not open yet; an open connection is used as it is. The
# attribute "opened_here" says whether the caller must close it.
vx_connection <- function(file, mode) {
    if (is.character(file) && length(file) == 1L && !is.na(file) && nzchar(file))
        return(structure(file(file, mode), opened_here = TRUE))
    if (inherits(file, "connection")) {
        opened <- !isOpen(file)
        if (opened) open(file, mode)
        return(structure(file, opened_here = opened))
    }
    vx_stop("`file` must be a file name or a connection, not ", vx_describe(file))
}
